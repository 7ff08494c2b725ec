// Drawing of DAG nodes, models, joints and attachments through the material system's render
// context, and the draw-time matrices that meshes use.
#include <unordered_set>

#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmedraw.h"
#include "foundation/connectlists.h"
#include "platform/corert/dbg.h"
#include "platform/public/irendercontext.h"
#include "platform/public/ishadekit.h"

namespace
{
// An entry's world matrix holds nothing usable until bComputed is set. The computed entries form
// an unbroken run from the bottom: pushes add uncomputed ones at the tail, and GetDrawWorldMatrix
// fills from the first uncomputed entry up to the tail.
struct DrawTransform_t
{
    const CDmeTransform* pTransform;  // null: the identity
    Matrix3x4 world;
    bool bComputed;
};

// The draw-time state of the process: empty between draws.
CUtlVector<DrawTransform_t>& DrawTransformStack()
{
    static CUtlVector<DrawTransform_t> s_Stack;
    return s_Stack;
}

// The nodes being drawn, outermost first.
CUtlVector<const CDmeDag*>& DrawingNodes()
{
    static CUtlVector<const CDmeDag*> s_Nodes;
    return s_Nodes;
}

// The models being drawn, innermost last. LoadModelDrawMatrices skins a mesh against the tail, so
// a model nested in another supplies its own joints.
CUtlVector<CDmeModel*>& ModelDrawStack()
{
    static CUtlVector<CDmeModel*> s_Stack;
    return s_Stack;
}

// One buffer shared by all draws. LoadModelDrawMatrices answers a pointer into it, which is good
// only until the next set-up refills the buffer.
CUtlVector<Matrix3x4>& JointDrawMatrices()
{
    static CUtlVector<Matrix3x4> s_Matrices;
    return s_Matrices;
}

// Switches nothing in the system turns on.
constexpr bool kDrawJointMarkers = false;
constexpr bool kConvertDrawRoot = false;

// "children" read from a file may loop or nest deeper than the stack allows.
constexpr int kMaxDrawDepth = 512;

const Matrix3x4& kIdentity = kDrawIdentity;

// A node without a transform counts as identity, so it takes its parent's placement unchanged.
void GetLocalMatrix(const CDmeTransform* pTransform, Matrix3x4& out)
{
    if (pTransform)
        pTransform->GetTransform(out);
    else
        SetIdentityMatrix(out);
}

RenderLineVertex_t LineVertex(const Vector& position, uint32_t color)
{
    return RenderLineVertex_t{{position.x, position.y, position.z}, color};
}

// The three axis lines of the given length from the origin: X red, Y green, Z blue.
void DrawAxes(IRenderContext* pContext, float flLength)
{
    const Vector origin(0, 0, 0);
    // Two vertices make one line, and the colours are 0xAARRGGBB: 0xffff0000u is opaque red.
    const RenderLineVertex_t lines[6] = {
        LineVertex(origin, 0xffff0000u), LineVertex(Vector(flLength, 0, 0), 0xffff0000u),
        LineVertex(origin, 0xff00ff00u), LineVertex(Vector(0, flLength, 0), 0xff00ff00u),
        LineVertex(origin, 0xff0000ffu), LineVertex(Vector(0, 0, flLength), 0xff0000ffu),
    };
    pContext->DrawLines(lines, 6);
}

// Keeps a node's transform on the stack for the length of a block. The destructor removes whatever
// entry is last, so scopes must end in the reverse order of their start; a copy would pop a second
// entry.
class CDrawTransformScope
{
public:
    explicit CDrawTransformScope(const CDmeTransform* pTransform)
    {
        // The world matrix is left for GetDrawWorldMatrix to compute, so a branch without shapes
        // costs no matrix products.
        DrawTransformStack().AddToTail(DrawTransform_t{pTransform, kIdentity, false});
    }
    ~CDrawTransformScope() { DrawTransformStack().Remove(DrawTransformStack().Count() - 1); }
    CDrawTransformScope(const CDrawTransformScope&) = delete;
    CDrawTransformScope& operator=(const CDrawTransformScope&) = delete;
};

// Calls onJoint(index, skin) for every joint of the model reached through its children, parents
// before children: skin = world x inverse(bind world), world and bind world concatenated from
// modelToWorld and the identity down the joint chain. Nodes outside "jointList" end their branch.
// False when a joint's index lay past the bind state's transforms.
template <class F>
bool WalkJointSkinning(const CDmeModel* pModel, const Matrix3x4& modelToWorld, F&& onJoint)
{
    const CDmeTransformList* pBind = pModel->FindBaseState("bind");
    std::unordered_set<const CDmeDag*> visited;
    bool bConsistent = true;

    auto walk = [&](auto&& self, const CDmeDag* pNode, const Matrix3x4& parentWorld, const Matrix3x4& parentBind,
                    int nDepth) -> void {
        // The visited set handles a node reached by two paths once, under the parent that got
        // there first, and also ends loops. The model's direct children have depth 1.
        if (!pNode || nDepth > kMaxDrawDepth || !visited.insert(pNode).second)
            return;
        const int nJoint = pModel->GetJointIndex(pNode);
        if (nJoint < 0)
            return;
        Matrix3x4 local, world, bindLocal, bindWorld, inverseBind, skin;
        GetLocalMatrix(pNode->GetTransform(), local);
        ConcatenateTransforms(parentWorld, local, world);
        if (pBind)
        {
            // The index must be below the count: with 10 bind transforms, joint 10 fails. That
            // joint gets no onJoint call and its children are not walked, so callers fill in a
            // default matrix beforehand; its siblings still go on.
            if (nJoint >= pBind->GetTransformCount())
            {
                Warning("Model is in an invalid state! There are different numbers of bones in the bind pose and "
                        "joint transform list!\n");
                bConsistent = false;
                return;
            }
            // An entry that is no transform counts as missing: the joint's own transform stands in.
            GetLocalMatrix(pBind->GetTransform(nJoint) ? pBind->GetTransform(nJoint) : pNode->GetTransform(),
                           bindLocal);
        }
        else
        {
            // Without a bind state the joint's present pose serves as its bind pose. The joint
            // chain then cancels out and skin comes to modelToWorld, so the mesh is placed
            // rigidly.
            bindLocal = local;
        }
        ConcatenateTransforms(parentBind, bindLocal, bindWorld);
        InvertOrthonormalMatrix(bindWorld, inverseBind);
        // Takes a vertex from its bind position to its posed one. With modelToWorld identity, a
        // joint bound at x = 10 and now at x = 12 gives a shift of 12 - 10 = 2, so a vertex bound
        // at x = 11 lands at 13.
        ConcatenateTransforms(world, inverseBind, skin);
        onJoint(nJoint, skin);
        for (int i = 0; i < pNode->GetChildCount(); ++i)
            self(self, pNode->GetChild(i), world, bindWorld, nDepth + 1);
    };
    for (int i = 0; i < pModel->GetChildCount(); ++i)
        walk(walk, pModel->GetChild(i), modelToWorld, kIdentity, 1);
    return bConsistent;
}
}  // namespace

CRenderContextScope::CRenderContextScope() : m_pContext(g_pShadeKit ? g_pShadeKit->GetRenderContext() : nullptr)
{
}

// CDmeDag ----------------------------------------------------------------------------------------

void CDmeDag::Draw(const CDmeDrawSettings* pDrawSettings)
{
    // Children are reached only through DrawDag, so an invisible node hides its whole branch.
    if (!g_pShadeKit || !m_Visible)
        return;
    DrawDag(pDrawSettings);
}

void CDmeDag::DrawDag(const CDmeDrawSettings* pDrawSettings)
{
    // A node already being drawn is met again only through a loop in "children".
    CWalkScope<CDmeDag> walk(DrawingNodes(), this, kMaxDrawDepth);
    if (!walk.Entered())
        return;
    // Pushed before the shape and the children are drawn, since both need this transform in their
    // world matrix, and popped on return so that the next sibling does not inherit it.
    CDrawTransformScope scope(GetTransform());
    if (CDmeShape* pShape = GetShape())
    {
        Matrix3x4 world;
        GetDrawWorldMatrix(world);
        pShape->Draw(world, pDrawSettings);
    }
    for (int i = 0; i < GetChildCount(); ++i)
    {
        if (CDmeDag* pChild = GetChild(i))
            pChild->Draw(pDrawSettings);
    }
}

// Computes world matrices on demand and keeps them in the stack. With four entries of which two
// are computed, nFirst is 2, the product starts from entry 1's world, and entries 2 and 3 are
// filled. Ancestors stay computed while their children are drawn, so a later sibling adds only its
// own transform.
void CDmeDag::GetDrawWorldMatrix(Matrix3x4& out)
{
    CUtlVector<DrawTransform_t>& stack = DrawTransformStack();
    if (stack.IsEmpty())
    {
        SetIdentityMatrix(out);
        return;
    }
    if (!stack.Tail().bComputed)
    {
        int nFirst = 0;
        // Needs no bounds check: the tail is known to be uncomputed, so the loop stops there at
        // the latest.
        while (stack[nFirst].bComputed)
            ++nFirst;
        Matrix3x4 previous;
        if (nFirst > 0)
            previous = stack[nFirst - 1].world;
        else if (kConvertDrawRoot)
            BuildUpAxisConversion(previous, false);
        else
            SetIdentityMatrix(previous);
        for (int i = nFirst; i < stack.Count(); ++i)
        {
            Matrix3x4 local;
            GetLocalMatrix(stack[i].pTransform, local);
            ConcatenateTransforms(previous, local, stack[i].world);
            // From here on the entry is not read from its transform again; a transform changed in
            // mid-draw has no effect until the node is pushed anew.
            stack[i].bComputed = true;
            previous = stack[i].world;
        }
    }
    out = stack.Tail().world;
}

// CDmeModel --------------------------------------------------------------------------------------

void CDmeModel::Draw(const CDmeDrawSettings* pDrawSettings)
{
    if (!g_pShadeKit)
        return;
    // Must precede CDmeDag::Draw, because the meshes drawn inside it look for their model on this
    // stack.
    ModelDrawStack().AddToTail(this);
    CDmeDag::Draw(pDrawSettings);
    ModelDrawStack().Remove(ModelDrawStack().Count() - 1);
}

bool CDmeModel::ComputeJointSkinningMatrices(const Matrix3x4& modelToWorld, CUtlVector<Matrix3x4>& matrices) const
{
    matrices.RemoveAll();
    // Joints that the walk does not reach keep the identity, and every joint index has a slot for
    // the callback to write.
    for (int i = 0; i < GetJointCount(); ++i)
        matrices.AddToTail(kIdentity);
    return WalkJointSkinning(this, modelToWorld, [&](int nJoint, const Matrix3x4& skin) { matrices[nJoint] = skin; });
}

CDmeModel::JointDrawMode_t CDmeModel::SetupJointDrawMatrices(const Matrix3x4& modelToWorld, bool bForceSoftware)
{
    const int nJoints = GetJointCount();
    if (nJoints == 0)
        return JOINT_DRAW_NONE;
    CRenderContextScope scope;
    IRenderContext* pContext = scope.Get();
    // The renderer takes the joints only when it has room for all of them: 60 joints with a limit
    // of 53 go to the CPU, a limit of exactly 60 does not.
    const bool bHardware = !bForceSoftware && pContext && pContext->GetMaxBoneMatrices() >= nJoints;

    CUtlVector<Matrix3x4>& matrices = JointDrawMatrices();
    matrices.RemoveAll();
    for (int i = 0; i < nJoints; ++i)
        matrices.AddToTail(kIdentity);
    WalkJointSkinning(this, modelToWorld, [&](int nJoint, const Matrix3x4& skin) {
        if (bHardware)
            pContext->LoadBoneMatrix(nJoint, skin.Base());
        // The CPU copy is filled in both modes, though LoadModelDrawMatrices hands it out only for
        // software skinning.
        matrices[nJoint] = skin;
    });
    return bHardware ? JOINT_DRAW_HARDWARE : JOINT_DRAW_SOFTWARE;
}

const Matrix3x4* LoadModelDrawMatrices(IRenderContext* pRenderContext, const Matrix3x4& shapeToWorld, bool bSkinned,
                                       bool bForceSoftware, int* pnMatrices, bool* pbJointSkinned)
{
    *pnMatrices = 0;
    *pbJointSkinned = false;
    CUtlVector<Matrix3x4>& matrices = JointDrawMatrices();
    CDmeModel* pModel = ModelDrawStack().IsEmpty() ? nullptr : ModelDrawStack().Tail();
    if (bSkinned && pModel)
    {
        switch (pModel->SetupJointDrawMatrices(shapeToWorld, bForceSoftware))
        {
        case CDmeModel::JOINT_DRAW_SOFTWARE:
            // The joint matrices already contain shapeToWorld, passed in as the root of the walk;
            // a model matrix other than identity would place the mesh twice.
            pRenderContext->LoadModelMatrix(kIdentity.Base());
            *pnMatrices = matrices.Count();
            *pbJointSkinned = true;
            return matrices.Base();
        case CDmeModel::JOINT_DRAW_HARDWARE:
            // The bone matrices went to the renderer during the set-up, so there is nothing for
            // the caller to apply and the count stays 0.
            return nullptr;
        case CDmeModel::JOINT_DRAW_NONE:
            // A model without joints is drawn like an unskinned mesh by the code below.
            break;
        }
    }
    if (!bForceSoftware)
    {
        pRenderContext->LoadModelMatrix(shapeToWorld.Base());
        return nullptr;
    }
    pRenderContext->LoadModelMatrix(kIdentity.Base());
    // Only the first slot is used. The buffer may still hold the joints of an earlier draw, which
    // is why the count answered is 1 and not the buffer's length.
    if (matrices.IsEmpty())
        matrices.AddToTail(shapeToWorld);
    else
        matrices[0] = shapeToWorld;
    *pnMatrices = 1;
    return matrices.Base();
}

void ResetModelDrawMatrix(IRenderContext* pRenderContext)
{
    pRenderContext->LoadModelMatrix(kIdentity.Base());
}

// CDmeJoint --------------------------------------------------------------------------------------

void CDmeJoint::Draw(const CDmeDrawSettings* pDrawSettings)
{
    // Visibility is tested here because DrawJoints runs ahead of the test in CDmeDag::Draw.
    if (kDrawJointMarkers && g_pShadeKit && IsVisible())
        DrawJoints();
    CDmeDag::Draw(pDrawSettings);
}

void CDmeJoint::DrawJoints()
{
    CRenderContextScope scope;
    IRenderContext* pContext = scope.Get();
    if (!pContext)
        return;
    // DrawDag has not pushed this joint yet, so its transform is added here for the markers. It is
    // popped before CDmeDag::Draw pushes it again, and so is not applied twice.
    CDrawTransformScope transform(GetTransform());
    Matrix3x4 world;
    GetDrawWorldMatrix(world);
    pContext->LoadModelMatrix(world.Base());
    pContext->Bind(m_JointMaterial);

    CUtlVector<RenderLineVertex_t> lines;
    for (int i = 0; i < GetChildCount(); ++i)
    {
        const CDmeDag* pChild = GetChild(i);
        if (!pChild || !pChild->IsA<CDmeJoint>())
            continue;
        const CDmeTransform* pTransform = pChild->GetTransform();
        // A child's position is relative to this joint, whose world matrix is loaded, so the line
        // runs from the local origin to that position. A child without a transform gives a line of
        // no length.
        lines.AddToTail(LineVertex(Vector(0, 0, 0), 0xff808080u));
        lines.AddToTail(LineVertex(pTransform ? pTransform->GetPosition() : Vector(0, 0, 0), 0xff808080u));
    }
    if (!lines.IsEmpty())
        pContext->DrawLines(lines.Base(), lines.Count());
    DrawAxes(pContext, 3.0f);
}

// CDmeAttachment ---------------------------------------------------------------------------------

void CDmeAttachment::Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings*)
{
    CRenderContextScope scope;
    IRenderContext* pContext = scope.Get();
    if (!pContext)
        return;
    // DrawAxes works around the local origin; this matrix is what puts the axes at the attachment.
    pContext->LoadModelMatrix(shapeToWorld.Base());
    pContext->Bind(m_AttachmentMaterial);
    DrawAxes(pContext, 6.0f);
}
