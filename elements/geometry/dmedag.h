// Transforms, transform lists, DAG nodes, models, joints and attachments: the scene hierarchy the
// readers build.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/geometry/dmemesh.h"
#include "foundation/materialref.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"

class CDmeDrawSettings;
class CDmeOperator;

// One local position and orientation.
class CDmeTransform : public CDmElement
{
    DEFINE_ELEMENT(CDmeTransform, CDmElement);

public:
    void OnConstruction() override;
    // Referrers (the node or operator holding the transform) hear of every change.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    // Orientation first, then position; the orientation is the one derived from the rotation.
    void SetTransform(const Matrix3x4& transform);
    void GetTransform(Matrix3x4& out) const;
    void SetPosition(const Vector& position) { m_Position.Set(position); }
    void SetOrientation(const Quaternion& orientation) { m_Orientation.Set(orientation); }
    const Vector& GetPosition() const { return m_Position; }
    const Quaternion& GetOrientation() const { return m_Orientation; }
    CDmAttribute* GetPositionAttribute() const { return m_Position.GetAttribute(); }
    CDmAttribute* GetOrientationAttribute() const { return m_Orientation.GetAttribute(); }

private:
    CDmaVar<Vector> m_Position;
    CDmaVar<Quaternion> m_Orientation;
};

// One captured pose: entry i is the local transform of joint i of the owning model.
class CDmeTransformList : public CDmElement
{
    DEFINE_ELEMENT(CDmeTransformList, CDmElement);

public:
    void OnConstruction() override;

    int GetTransformCount() const { return m_Transforms.Count(); }
    // Null for an index out of range or an entry that is no transform.
    CDmeTransform* GetTransform(int i) const;
    // Nothing for an index out of range or an entry that is no transform.
    void SetTransform(int i, const Matrix3x4& transform);

private:
    friend class CDmeModel;
    CDmElementArrayVar m_Transforms;
};

// A node of the hierarchy. It owns its transform; its parent is the first node that lists it under
// "children".
class CDmeDag : public CDmElement
{
    DEFINE_ELEMENT(CDmeDag, CDmElement);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    CDmeTransform* GetTransform() const { return m_Transform.Get(); }
    CDmeShape* GetShape() const { return m_Shape.Get(); }
    void SetShape(CDmeShape* pShape) { m_Shape.Set(pShape); }
    bool IsVisible() const { return m_Visible; }

    // No test for duplicates or cycles.
    void AddChild(CDmeDag* pChild) { m_Children.AddToTail(pChild ? pChild->GetHandle() : DMELEMENT_HANDLE_INVALID); }
    int GetChildCount() const { return m_Children.Count(); }
    // Null for an index out of range or an entry that is no node.
    CDmeDag* GetChild(int i) const;
    CDmeDag* GetParent() const;

    // Ancestry walks stop where "children" loops back to a node already met.
    void GetParentWorldMatrix(Matrix3x4& out) const;
    void GetAbsTransform(Matrix3x4& out) const;
    // Nothing is written when the node has no transform.
    void SetAbsTransform(const Matrix3x4& world);
    void GetAbsPosition(Vector& out) const;
    void SetAbsPosition(const Vector& position);
    void GetAbsOrientation(Quaternion& out) const;

    // Parent, grandparent ... up to the root, each node once (this one excluded).
    void GetAncestors(CUtlVector<CDmeDag*>& ancestors) const;

    // The operators that drive this node's transform, each after its feeders: those that refer to
    // the transform, then the constraints whose slaves refer to the node.
    void GatherTransformOperators(CUtlVector<CDmeOperator*>& operators);
    // Those of every ancestor, root first, then this node's.
    void GatherAncestryOperators(CUtlVector<CDmeOperator*>& operators);

    // Draws the shape and the children of a visible node through the material system.
    virtual void Draw(const CDmeDrawSettings* pDrawSettings = nullptr);
    // The world matrix of the node being drawn (identity outside a draw); each node's is computed
    // once per draw.
    static void GetDrawWorldMatrix(Matrix3x4& out);
    // Turns a model's own axes into the scene's: zUp -90 degrees about Z, else -90 about X then
    // -90 about Y; the inverse turns back.
    static void BuildUpAxisConversion(Matrix3x4& out, bool zUp);
    static void BuildInverseUpAxisConversion(Matrix3x4& out, bool zUp);

protected:
    void OnConstructionStep();
    void OnDestructionStep();
    // Draws the shape (placed by the node's world matrix) and the children, with the node's
    // transform on the draw-transform stack.
    void DrawDag(const CDmeDrawSettings* pDrawSettings);

private:
    // The absolute transform of ancestors[0]: the local transforms concatenated from the root down;
    // the identity for no ancestors.
    static void ConcatenateFromRoot(const CUtlVector<CDmeDag*>& ancestors, Matrix3x4& out);
    void GetLocalTransform(Matrix3x4& out) const;

    CDmaElement<CDmeTransform> m_Transform;
    CDmaElement<CDmeShape> m_Shape;
    CDmaVar<bool> m_Visible;
    CDmElementArrayVar m_Children;
};

// A node that lists the joints of a skeleton and keeps named captures of their transforms.
class CDmeModel : public CDmeDag
{
    DEFINE_ELEMENT(CDmeModel, CDmeDag);

public:
    void OnConstruction() override;
    // Any change of "jointList" (an edit, undo, redo, a copy or a load) outdates the joint index.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    // The joint's index; a joint not listed yet is appended first (an empty entry for null).
    int AddJoint(CDmeDag* pJoint);
    // Slots the joint index has looked at so far: the work AddJoint does, for tests of its growth.
    int64_t JointIndexProbes() const { return m_nJointIndexProbes; }
    // -1 when not listed.
    int GetJointIndex(const CDmeDag* pJoint) const;
    int GetJointCount() const { return m_JointList.Count(); }
    CDmeDag* GetJoint(int i) const;
    // By element name, ignoring ASCII case.
    CDmeTransformList* FindBaseState(const char* pName) const;
    // Writes the joints' local transforms into the named base state, made and sized as needed.
    void CaptureJointsIntoBaseState(const char* pName);
    const char* GetUpAxis() const { return m_UpAxis; }

    // Drawn with its joints skinning the meshes below it.
    void Draw(const CDmeDrawSettings* pDrawSettings = nullptr) override;
    enum JointDrawMode_t
    {
        JOINT_DRAW_NONE,      // no joints
        JOINT_DRAW_HARDWARE,  // the skinning matrices went to the renderer
        JOINT_DRAW_SOFTWARE,  // vertices are to be skinned on the CPU
    };
    // Fills the draw-time joint matrices (and the renderer's bone matrices when it can take them
    // all and forceSoftware is off).
    JointDrawMode_t SetupJointDrawMatrices(const Matrix3x4& modelToWorld, bool bForceSoftware);
    // The skinning matrix of every joint: its world matrix under modelToWorld times the inverse of
    // its world matrix in the "bind" base state (its local transform without one). Entries of
    // joints not reached from the model stay identity. False, after the warning, when the bind
    // state holds fewer transforms than a joint's index needs.
    bool ComputeJointSkinningMatrices(const Matrix3x4& modelToWorld, CUtlVector<Matrix3x4>& matrices) const;

private:
    // The first index of h in "jointList" by the index, or -1.
    int FindIndexedJoint(DmElementHandle_t h);
    void IndexJoint(DmElementHandle_t h, int nIndex);
    void RebuildJointIndex();

    CDmElementArrayVar m_JointList;
    CDmElementArrayVar m_BaseStates;
    CDmaString m_UpAxis;

    // Beside "jointList": open addressing over list positions (-1 empty), covering the first
    // m_nIndexedJoints entries. AddJoint asks once per joint; a search of the whole list each time
    // made long chains quadratic. Only AddJoint's own appends keep it current: any other change of
    // the list, wherever in it, has it rebuilt on the next AddJoint.
    CUtlVector<int> m_JointSlots;
    int m_nIndexedJoints = 0;
    bool m_bJointIndexCurrent = false;
    int64_t m_nJointIndexProbes = 0;
};

// A node used as a skeleton joint.
class CDmeJoint : public CDmeDag
{
    DEFINE_ELEMENT(CDmeJoint, CDmeDag);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    void Draw(const CDmeDrawSettings* pDrawSettings = nullptr) override;
    // Lines to the child joints and the three axes, placed by the joint's draw world matrix.
    void DrawJoints();

private:
    CMaterialRef m_JointMaterial;
};

// A shape marking a point on a skeleton.
class CDmeAttachment : public CDmeShape
{
    DEFINE_ELEMENT(CDmeAttachment, CDmeShape);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    // The three axes.
    void Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings* pDrawSettings = nullptr) override;

private:
    CDmaVar<bool> m_bIsRigid;
    CDmaVar<bool> m_bIsWorldAligned;
    CMaterialRef m_AttachmentMaterial;
};
