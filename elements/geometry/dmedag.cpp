/*
 * Builds and evaluates the scene hierarchy: nodes hold a local transform and a list of children,
 * and world matrices are worked out on demand by walking up to the root and multiplying back down.
 * Parents are not stored but found through the "children" lists that refer to a node, so no world
 * matrix or parent link has to be refreshed after an edit. Models add a joint list with a hash
 * index that speeds up AddJoint, and named base states that capture the joints' local transforms
 * by position in that list. Joints and attachments add only their attributes and wireframe
 * materials.
 */
#include "elements/geometry/dmedag.h"

#include <unordered_set>

#include "elements/operators/dmeoperator.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"

IMPLEMENT_LISTED_ELEMENT(DmeTransform, CDmeTransform)
IMPLEMENT_LISTED_ELEMENT(DmeTransformList, CDmeTransformList)
IMPLEMENT_LISTED_ELEMENT(DmeDag, CDmeDag)
IMPLEMENT_LISTED_ELEMENT(DmeModel, CDmeModel)
IMPLEMENT_LISTED_ELEMENT(DmeJoint, CDmeJoint)
IMPLEMENT_LISTED_ELEMENT(DmeAttachment, CDmeAttachment)

namespace
{
// Joints and attachments draw as vertex-coloured wireframes; joints show through geometry.
void CreateWireframeMaterial(CMaterialRef& material, bool bIgnoreZ)
{
    // Without a material system the reference stays as it was, and ReleaseMaterial makes the same
    // test.
    if (!g_pShadeKit)
        return;
    KeyValues* pDescription = new KeyValues("wireframe");
    pDescription->SetInt("$vertexcolor", 1);
    pDescription->SetInt("$ignorez", bIgnoreZ ? 1 : 0);
    material.CreateFromKeyValues("__DmeJointMaterial", pDescription);
}

void ReleaseMaterial(CMaterialRef& material)
{
    if (g_pShadeKit)
        material.Release(true);
}
}  // namespace

// CDmeTransform ----------------------------------------------------------------------------------

void CDmeTransform::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Position.Init(this, "position", Vector(0, 0, 0), FATTRIB_HAS_CALLBACK);
    m_Orientation.Init(this, "orientation", Quaternion(0, 0, 0, 1), FATTRIB_HAS_CALLBACK);
}

void CDmeTransform::OnAttributeChanged(CDmAttribute* pAttribute)
{
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}

void CDmeTransform::SetTransform(const Matrix3x4& transform)
{
    Quaternion orientation;
    Vector position;
    // Only rotation and translation are kept, so a scale in the matrix does not come back from
    // GetTransform. The two setters below are separate attribute changes.
    MatrixToQuaternionPosition(transform, orientation, position);
    SetOrientation(orientation);
    SetPosition(position);
}

void CDmeTransform::GetTransform(Matrix3x4& out) const
{
    QuaternionPositionToMatrix(m_Orientation, m_Position, out);
}

// CDmeTransformList ------------------------------------------------------------------------------

void CDmeTransformList::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeTransform>(m_Transforms, this, "transforms");
}

CDmeTransform* CDmeTransformList::GetTransform(int i) const
{
    return ElementAt<CDmeTransform>(m_Transforms, i);
}

void CDmeTransformList::SetTransform(int i, const Matrix3x4& transform)
{
    if (CDmeTransform* pTransform = GetTransform(i))
        pTransform->SetTransform(transform);
}

// CDmeDag ----------------------------------------------------------------------------------------

void CDmeDag::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeDag::OnConstructionStep()
{
    m_Transform.Init(this, "transform", FATTRIB_MUSTCOPY);
    m_Shape.Init(this, "shape");
    m_Visible.Init(this, "visible", true, FATTRIB_HAS_CALLBACK);
    InitElementArray<CDmeDag>(m_Children, this, "children");
    // A file being read supplies the transform.
    if (!g_pDataModel->IsUnserializing())
        m_Transform.Set(g_pDataModel->CreateElement("DmeTransform", "unnamed", GetFileId()));
}

void CDmeDag::OnDestruction()
{
    // The step reads the transform's handle from this node's attribute, so it runs before the base
    // class tears the element down.
    OnDestructionStep();
    BaseClass::OnDestruction();
}

void CDmeDag::OnDestructionStep()
{
    // Only the transform goes with the node; the shape and the children are not destroyed here.
    g_pDataModel->DestroyElement(m_Transform.GetHandle());
}

CDmeDag* CDmeDag::GetChild(int i) const
{
    return ElementAt<CDmeDag>(m_Children, i);
}

// Searches the attributes that refer to this node for one named "children", so listing the node
// under another one is all that makes it a child. A root gives null.
CDmeDag* CDmeDag::GetParent() const
{
    // Asked for every node of every walk up the hierarchy: the symbol is looked up once.
    static const DmSymbol_t s_ChildrenSymbol = g_pDataModel->GetSymbol("children");
    return FindReferringElement<CDmeDag>(this, s_ChildrenSymbol, false);
}

void CDmeDag::GetAncestors(CUtlVector<CDmeDag*>& ancestors) const
{
    // "children" read from a file may loop: the walk ends at the first node met twice.
    std::unordered_set<const CDmeDag*> seen{this};
    // Nearest first: if A lists B and B lists C, C yields B, A. The set starts with this node, so
    // if C also lists A, the walk from C stops on returning to C and never reports it as its own
    // ancestor.
    for (CDmeDag* pParent = GetParent(); pParent && seen.insert(pParent).second; pParent = pParent->GetParent())
        ancestors.AddToTail(pParent);
}

// A node without a transform counts as the identity, so it passes its parent's placement on
// unchanged.
void CDmeDag::GetLocalTransform(Matrix3x4& out) const
{
    if (const CDmeTransform* pTransform = GetTransform())
        pTransform->GetTransform(out);
    else
        SetIdentityMatrix(out);
}

void CDmeDag::ConcatenateFromRoot(const CUtlVector<CDmeDag*>& ancestors, Matrix3x4& out)
{
    SetIdentityMatrix(out);
    Matrix3x4 local;
    // The list runs from parent to root, so it is read backwards: for B, A the result is A times
    // B. Each product is written over its own left operand, which ConcatenateTransforms has to
    // allow.
    for (int i = ancestors.Count() - 1; i >= 0; --i)
    {
        ancestors[i]->GetLocalTransform(local);
        ConcatenateTransforms(out, local, out);
    }
}

void CDmeDag::GetParentWorldMatrix(Matrix3x4& out) const
{
    CUtlVector<CDmeDag*> ancestors;
    GetAncestors(ancestors);
    ConcatenateFromRoot(ancestors, out);
}

void CDmeDag::GetAbsTransform(Matrix3x4& out) const
{
    Matrix3x4 parent, local;
    GetParentWorldMatrix(parent);
    GetLocalTransform(local);
    // The parent stands on the left: with an unrotated parent at (10, 0, 0), a local position of
    // (1, 2, 0) becomes (11, 2, 0). Swapping the operands would turn the parent's offset by the
    // child's rotation.
    ConcatenateTransforms(parent, local, out);
}

void CDmeDag::SetAbsTransform(const Matrix3x4& world)
{
    CDmeTransform* pTransform = GetTransform();
    if (!pTransform)
        return;
    CUtlVector<CDmeDag*> ancestors;
    GetAncestors(ancestors);
    if (ancestors.IsEmpty())
    {
        // With no parent, world and local space are the same.
        pTransform->SetTransform(world);
        return;
    }
    Matrix3x4 parentInverse, local;
    ConcatenateFromRoot(ancestors, parentInverse);
    // The short inverse for orthonormal matrices fits because the chain is made of rotations and
    // translations; a scale added to local transforms would need a general inverse. For an
    // unrotated parent at (10, 0, 0), world (11, 2, 0) gives local (1, 2, 0).
    InvertOrthonormalMatrix(parentInverse, parentInverse);
    ConcatenateTransforms(parentInverse, world, local);
    pTransform->SetTransform(local);
}

void CDmeDag::GetAbsPosition(Vector& out) const
{
    Matrix3x4 world;
    GetAbsTransform(world);
    GetMatrixColumn(world, 3, out);
}

void CDmeDag::SetAbsPosition(const Vector& position)
{
    Matrix3x4 world;
    // The current world matrix is read first so that the orientation survives; only the
    // translation in column 3 is replaced before it is turned back into a local transform.
    GetAbsTransform(world);
    SetMatrixColumn(position, 3, world);
    SetAbsTransform(world);
}

void CDmeDag::GetAbsOrientation(Quaternion& out) const
{
    Matrix3x4 world;
    GetAbsTransform(world);
    MatrixToQuaternion(world, out);
}

void CDmeDag::GatherTransformOperators(CUtlVector<CDmeOperator*>& operators)
{
    GatherOperatorsForElement(GetTransform(), operators);
    // Constraint slaves live on a floor above this one: they are known by their type name, and their
    // constraint by its attribute.
    const DmSymbol_t slaveType = g_pDataModel->FindSymbol("DmeConstraintSlave");
    // If the type name has no symbol there can be no slave of that type, so the referrers need not
    // be scanned.
    if (slaveType == DM_INVALID_SYMBOL)
        return;
    ForEachReferringAttribute(this, [&](CDmAttribute* pReferrer) {
        const CDmElement* pSlave = pReferrer->GetOwner();
        if (!pSlave->IsA(slaveType))
            return false;
        const CDmAttribute* pConstraint = pSlave->FindAttribute("constraint");
        AppendOperatorWithFeeders(pConstraint ? CastToOperator(pConstraint->GetValueElement<CDmElement>()) : nullptr,
                                  operators);
        return false;
    });
}

void CDmeDag::GatherAncestryOperators(CUtlVector<CDmeOperator*>& operators)
{
    CUtlVector<CDmeDag*> ancestors;
    GetAncestors(ancestors);
    // Ancestors are listed nearest first, so counting down puts the root's operators ahead of
    // those of the nodes that depend on it.
    for (int i = ancestors.Count() - 1; i >= 0; --i)
        ancestors[i]->GatherTransformOperators(operators);
    GatherTransformOperators(operators);
}

void CDmeDag::BuildUpAxisConversion(Matrix3x4& out, bool zUp)
{
    if (zUp)
    {
        AxisAngleToMatrix(Vector(0, 0, 1), -90.0f, out);
        return;
    }
    Matrix3x4 aboutX, aboutY;
    AxisAngleToMatrix(Vector(1, 0, 0), -90.0f, aboutX);
    AxisAngleToMatrix(Vector(0, 1, 0), -90.0f, aboutY);
    // The right-hand matrix acts first, so this turns about X and then about Y; the other order
    // gives a different orientation.
    ConcatenateTransforms(aboutY, aboutX, out);
}

void CDmeDag::BuildInverseUpAxisConversion(Matrix3x4& out, bool zUp)
{
    if (zUp)
    {
        AxisAngleToMatrix(Vector(0, 0, 1), 90.0f, out);
        return;
    }
    Matrix3x4 aboutX, aboutY;
    AxisAngleToMatrix(Vector(1, 0, 0), 90.0f, aboutX);
    AxisAngleToMatrix(Vector(0, 1, 0), 90.0f, aboutY);
    // Undoing a product reverses its order as well as its angles: Y is undone first, then X. Any
    // change to BuildUpAxisConversion needs its mirror image here.
    ConcatenateTransforms(aboutX, aboutY, out);
}

// CDmeModel --------------------------------------------------------------------------------------

void CDmeModel::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeDag>(m_JointList, this, "jointList", FATTRIB_HAS_CALLBACK);
    InitElementArray<CDmeTransformList>(m_BaseStates, this, "baseStates");
    m_UpAxis.Init(this, "upAxis", "Y");
}

void CDmeModel::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // Other attributes leave the index valid. AddJoint's own append comes through here too, which
    // is why AddJoint sets the flag again afterwards.
    if (pAttribute && pAttribute == m_JointList.GetAttribute())
        m_bJointIndexCurrent = false;
    BaseClass::OnAttributeChanged(pAttribute);
}

namespace
{
uint32_t JointSlotHash(DmElementHandle_t h)
{
    // The product's upper half depends on all the lower bits of the handle, so neighbouring
    // handles scatter over the table instead of forming long runs.
    return uint32_t((uint64_t(h) * 0x9E3779B97F4A7C15ull) >> 32);
}
}  // namespace

void CDmeModel::RebuildJointIndex()
{
    const int n = m_JointList.Count();
    int nSlots = 64;
    // The size stays a power of two, so a mask can replace the modulo, and at least twice the
    // joint count, so a probe always meets an empty slot. 100 joints give 256 slots. This room
    // also keeps IndexJoint from calling back into the rebuild during the loop below.
    while (nSlots < n * 2)
        nSlots *= 2;
    m_JointSlots.SetCount(nSlots);
    for (int& slot : m_JointSlots)
        slot = -1;
    m_nIndexedJoints = 0;
    const CUtlVector<DmElementHandle_t>& list = m_JointList.Get();
    for (int i = 0; i < n; ++i)
    {
        // The first of equal entries is the one the list search finds.
        if (FindIndexedJoint(list[i]) < 0)
            IndexJoint(list[i], i);
        // Repeated entries take no slot but are still counted, since AddJoint compares this number
        // with the list's length. For A, B, A the slots hold 0 and 1, and the count is 3.
        m_nIndexedJoints = i + 1;
    }
    m_bJointIndexCurrent = true;
}

int CDmeModel::FindIndexedJoint(DmElementHandle_t h)
{
    const CUtlVector<DmElementHandle_t>& list = m_JointList.Get();
    const uint32_t nMask = uint32_t(m_JointSlots.Count() - 1);
    // Linear probing that ends at a match or an empty slot. The table must have been built
    // already, which AddJoint sees to; with no slots the mask would be meaningless.
    for (uint32_t i = JointSlotHash(h) & nMask;; i = (i + 1) & nMask)
    {
        ++m_nJointIndexProbes;
        const int nIndex = m_JointSlots[int(i)];
        if (nIndex < 0)
            return -1;
        // Slots hold positions, not handles, so the match is made against the live list. Moving or
        // removing entries therefore makes the slots stale.
        if (list[nIndex] == h)
            return nIndex;
    }
}

void CDmeModel::IndexJoint(DmElementHandle_t h, int nIndex)
{
    // Keeps the table at most half full: 64 slots take 32 entries, and the 33rd leads to a rebuild
    // with 128. The handle is already in the list by then, so the rebuild indexes it and nothing
    // is left to insert.
    if ((m_nIndexedJoints + 1) * 2 > m_JointSlots.Count())
    {
        RebuildJointIndex();
        return;
    }
    const uint32_t nMask = uint32_t(m_JointSlots.Count() - 1);
    uint32_t i = JointSlotHash(h) & nMask;
    // No test for an equal handle is made here; both callers search first, which keeps the
    // earliest position as the one found.
    while (m_JointSlots[int(i)] >= 0)
        i = (i + 1) & nMask;
    m_JointSlots[int(i)] = nIndex;
    m_nIndexedJoints = nIndex + 1;
}

int CDmeModel::AddJoint(CDmeDag* pJoint)
{
    // The list may have been edited, loaded, copied into or undone since: the index is made anew.
    // Callbacks turned off while the list changed leave no mark, but a changed count still shows.
    if (!m_bJointIndexCurrent || m_nIndexedJoints != m_JointList.Count())
        RebuildJointIndex();
    const DmElementHandle_t h = pJoint ? pJoint->GetHandle() : DMELEMENT_HANDLE_INVALID;
    // Null is always appended, as a search for it never finds it.
    if (pJoint)
    {
        const int nFound = FindIndexedJoint(h);
        if (nFound >= 0)
            return nFound;
    }
    // A negative result means that nothing was appended; it goes to the caller, and the index is
    // not extended.
    const int nIndex = m_JointList.AddToTail(h);
    if (nIndex < 0)
        return nIndex;
    // The append's own change callback outdated the index; the new entry brings it up to date.
    if (pJoint)
        IndexJoint(h, nIndex);
    else
        m_nIndexedJoints = nIndex + 1;
    m_bJointIndexCurrent = true;
    return nIndex;
}

int CDmeModel::GetJointIndex(const CDmeDag* pJoint) const
{
    // Searches the list itself rather than the index, so it works at any time without a rebuild.
    // Null gives -1 even if the list has empty entries.
    return pJoint ? m_JointList.Find(pJoint->GetHandle()) : -1;
}

CDmeDag* CDmeModel::GetJoint(int i) const
{
    return ElementAt<CDmeDag>(m_JointList, i);
}

CDmeTransformList* CDmeModel::FindBaseState(const char* pName) const
{
    return ElementAt<CDmeTransformList>(m_BaseStates, FindElementByName<CDmeTransformList>(m_BaseStates, pName));
}

// Finds or creates the named list, matches its length to the joint list, then overwrites its
// transforms in place. Capturing again under the same name therefore updates the existing elements
// instead of adding a second state.
void CDmeModel::CaptureJointsIntoBaseState(const char* pName)
{
    CDmeTransformList* pList = FindBaseState(pName);
    if (!pList)
    {
        const DmElementHandle_t hList = g_pDataModel->CreateElement("DmeTransformList", pName, GetFileId());
        m_BaseStates.AddToTail(hList);
        pList = GetElement<CDmeTransformList>(hList);
        if (!pList)
            return;
    }

    const int nJoints = m_JointList.Count();
    CDmElementArrayVar& transforms = pList->m_Transforms;
    const int nTransforms = transforms.Count();
    // Entry and joint are paired by position, so the lengths must agree before the copy. With 5
    // joints, a list of 3 gains entries 3 and 4 named after their joints, while a list of 8 loses
    // the 3 from index 5 on.
    if (nTransforms < nJoints)
    {
        for (int i = nTransforms; i < nJoints; ++i)
        {
            const CDmeDag* pJoint = GetJoint(i);
            transforms.AddToTail(
                g_pDataModel->CreateElement("DmeTransform", pJoint ? pJoint->GetName() : nullptr, pList->GetFileId()));
        }
    }
    else if (nTransforms > nJoints)
    {
        transforms.RemoveMultiple(nJoints, nTransforms - nJoints);
    }

    // Empty joint entries and joints without a transform leave their entry as it is.
    Matrix3x4 local;
    for (int j = 0; j < nJoints; ++j)
    {
        const CDmeDag* pJoint = GetJoint(j);
        const CDmeTransform* pTransform = pJoint ? pJoint->GetTransform() : nullptr;
        if (!pTransform)
            continue;
        // The pose is stored relative to each joint's parent, not in world space.
        pTransform->GetTransform(local);
        pList->SetTransform(j, local);
    }
}

// CDmeJoint --------------------------------------------------------------------------------------

void CDmeJoint::OnConstruction()
{
    BaseClass::OnConstruction();
    CreateWireframeMaterial(m_JointMaterial, true);
}

void CDmeJoint::OnDestruction()
{
    // Released while the joint is still whole, before the base destroys its transform and the
    // element itself.
    ReleaseMaterial(m_JointMaterial);
    BaseClass::OnDestruction();
}

// CDmeAttachment ---------------------------------------------------------------------------------

void CDmeAttachment::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bIsRigid.Init(this, "isRigid", false);
    m_bIsWorldAligned.Init(this, "isWorldAligned", false);
    // Unlike a joint's material, this one is made with "$ignorez" at 0.
    CreateWireframeMaterial(m_AttachmentMaterial, false);
}

void CDmeAttachment::OnDestruction()
{
    ReleaseMaterial(m_AttachmentMaterial);
    BaseClass::OnDestruction();
}
