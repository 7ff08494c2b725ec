// Rig constraints: operators that pose one dag node, the slave, from weighted target nodes. Where the
// targets' total weight is below 1 the result is blended with the slave's base pose, which the slave
// element keeps in its parent's space.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/geometry/dmedag.h"
#include "elements/operators/dmeoperator.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"

class CDmeClip;
class CDmeRigBaseConstraintOperator;

enum EConstraintType : int
{
    CONSTRAINT_TYPE_NONE = 0,
    CONSTRAINT_TYPE_POINT = 1,
    CONSTRAINT_TYPE_ORIENT = 2,
    CONSTRAINT_TYPE_AIM = 3,
    CONSTRAINT_TYPE_IK = 4,
    CONSTRAINT_TYPE_PARENT = 5,
    CONSTRAINT_TYPE_ROTATION = 6,
};

// Bits of the input and output masks: which transform attributes of a dag a constraint reads or
// writes.
enum EConstraintAttributeMask : int
{
    CONSTRAINT_ATTRIBUTE_POSITION = 1,
    CONSTRAINT_ATTRIBUTE_ORIENTATION = 2,
};

// One target of a constraint: its dag, its weight and the offsets applied to its pose.
class CDmeConstraintTarget : public CDmElement
{
    DEFINE_ELEMENT(CDmeConstraintTarget, CDmElement);

public:
    void OnConstruction() override;

    CDmeDag* GetDag() const { return m_Dag.Get(); }
    float GetWeight() const { return m_flWeight; }
    CDmAttribute* GetWeightAttribute() const { return m_flWeight.GetAttribute(); }
    const Vector& GetPositionOffset() const { return m_vecOffset; }
    const Quaternion& GetOrientationOffset() const { return m_qOffset; }
    void SetPositionOffset(const Vector& offset) { m_vecOffset.Set(offset); }
    void SetOrientationOffset(const Quaternion& offset) { m_qOffset.Set(offset); }

private:
    CDmaElement<CDmeDag> m_Dag;
    CDmaVar<float> m_flWeight;
    CDmaVar<Vector> m_vecOffset;
    CDmaVar<Quaternion> m_qOffset;
};

// The constrained dag with its base pose in its parent's space, and the constraint that owns it.
class CDmeConstraintSlave : public CDmElement
{
    DEFINE_ELEMENT(CDmeConstraintSlave, CDmElement);

public:
    void OnConstruction() override;

    CDmeDag* GetDag() const { return m_Dag.Get(); }
    const Vector& GetBasePosition() const { return m_BasePosition; }
    const Quaternion& GetBaseOrientation() const { return m_BaseOrientation; }
    CDmAttribute* GetBasePositionAttribute() const { return m_BasePosition.GetAttribute(); }
    CDmAttribute* GetBaseOrientationAttribute() const { return m_BaseOrientation.GetAttribute(); }
    void SetBasePosition(const Vector& position) { m_BasePosition.Set(position); }
    void SetBaseOrientation(const Quaternion& orientation) { m_BaseOrientation.Set(orientation); }
    void SetConstraint(CDmeRigBaseConstraintOperator* pConstraint);

    // The base pose in world space; the identity without a dag.
    void GetBaseWorldTransform(Matrix3x4& out) const;

private:
    CDmaElement<CDmeDag> m_Dag;
    CDmaVar<Vector> m_BasePosition;
    CDmaVar<Quaternion> m_BaseOrientation;
    CDmaElement<CDmeRigBaseConstraintOperator> m_Constraint;
};

// Rotations whose Z axis turns toward the up vector and whose Y (LookAtQuaternionY) or X
// (LookAtQuaternionX) axis points along the direction.
void LookAtQuaternionY(const Vector& direction, const Vector& up, Quaternion& out);
void LookAtQuaternionX(const Vector& direction, const Vector& up, Quaternion& out);

// The base of the constraint kinds; it owns its slave and its targets. A plain element of this type
// (files can hold one) warns when asked what only a kind can answer and changes nothing.
class CDmeRigBaseConstraintOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeRigBaseConstraintOperator, CDmeOperator);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    // The operators that place the targets and their ancestors, then the feeders of the inputs.
    void GatherInputOperators(CUtlVector<CDmeOperator*>& operators) override;

    virtual EConstraintType GetConstraintKind() const;
    virtual int GetTargetInputMask() const;
    virtual int GetSlaveOutputMask() const;
    virtual bool AlwaysTrue() const { return true; }
    virtual void ClearTargetOffsets(int /*nUnused*/) {}
    // The slave dag's name, ignoring ASCII case.
    virtual bool IsSlaveNamed(const char* pName) const;
    // Redirects the clip's channels of the slave dag's transform (by the output mask) to the slave
    // element, which first takes the transform's current values.
    virtual void RouteChannelsToSlave(CDmeClip* pClip);
    // The reverse: the slave element's channels go back to the dag's transform.
    virtual void RouteChannelsToDag(CDmeClip* pClip);
    virtual CDmeDag* GetSlaveDag() const;
    // The offsets that make the target reproduce the slave's current pose; (0, 0, 0) and the identity
    // unless bCompute is set and both dags exist.
    virtual void ComputeTargetOffset(Vector& position, Quaternion& orientation, CDmeConstraintTarget* pTarget,
                                     bool bCompute) const;

    CDmeConstraintSlave* GetSlave() const { return m_Slave.Get(); }
    int NumTargets() const { return m_Targets.Count(); }
    // Null for an index out of range or an entry that is no target.
    CDmeConstraintTarget* GetTarget(int i) const;
    // Appends a new target of the dag in the constraint's file; null when none was made.
    CDmeConstraintTarget* AddTarget(CDmeDag* pDag, float flWeight);

protected:
    // The slave element's dag (not the kind's GetSlaveDag).
    CDmeDag* GetSlaveElementDag() const;
    // The slave's base pose in world space, split.
    void GetSlaveBaseWorldPose(Quaternion& orientation, Vector& position) const;
    // The targets' ancestry operators, then the feeders of the inputs; the caller has entered the
    // operator's gather scope.
    void GatherTargetAndFeedingOperators(CUtlVector<CDmeOperator*>& operators);

    // Weighted mean of the targets' world positions plus their position offsets. The weight is the
    // total, at most 1; with a total of 0 or below the position is (0, 0, 0).
    float ComputeWeightedTargetPosition(Vector& position) const;
    // Weighted mean of the targets' world orientations times their orientation offsets. A lone entry
    // without a dag gives weight 0 and leaves the orientation alone.
    float ComputeWeightedTargetOrientation(Quaternion& orientation) const;
    // The weighted mean of the targets' world transforms times their offset transforms.
    float ComputeWeightedTargetTransform(Vector& position, Quaternion& orientation) const;

    // The slave dag's transform attributes of the mask, and its ancestors' position and orientation.
    static void AddTransformAttributes(const CDmeDag* pDag, int nMask, CUtlVector<CDmAttribute*>& attrs);
    static void AddAncestorAttributes(const CDmeDag* pDag, CUtlVector<CDmAttribute*>& attrs);
    static void RouteChannelsFromDagToSlave(CDmeClip* pClip, CDmeConstraintSlave* pSlave, int nMask);
    static void RouteChannelsFromSlaveToDag(CDmeClip* pClip, CDmeConstraintSlave* pSlave, int nMask);
    // Every "targets" entry that is a target with a dag, in order.
    template <class F>
    void ForEachTargetWithDag(F&& f) const
    {
        for (int i = 0; i < m_Targets.Count(); ++i)
        {
            const CDmeConstraintTarget* pTarget = m_Targets.Element<CDmeConstraintTarget>(i);
            if (CDmeDag* pDag = pTarget ? pTarget->GetDag() : nullptr)
                f(*pTarget, *pDag);
        }
    }

    CDmElementArrayVar m_Targets;
    CDmaElement<CDmeConstraintSlave> m_Slave;
    CDmaVar<int> m_nMode;
};

// Moves the slave to the weighted position of its targets.
class CDmeRigPointConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigPointConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void Operate() override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_POINT; }
    int GetTargetInputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION | CONSTRAINT_ATTRIBUTE_ORIENTATION; }
    int GetSlaveOutputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION; }
};

// Turns the slave to the weighted orientation of its targets.
class CDmeRigOrientConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigOrientConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void Operate() override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_ORIENT; }
    int GetTargetInputMask() const override { return CONSTRAINT_ATTRIBUTE_ORIENTATION; }
    int GetSlaveOutputMask() const override { return CONSTRAINT_ATTRIBUTE_ORIENTATION; }
};

// Gives the slave the weighted full transform of its targets.
class CDmeRigParentConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigParentConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void Operate() override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_PARENT; }
    int GetTargetInputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION | CONSTRAINT_ATTRIBUTE_ORIENTATION; }
    int GetSlaveOutputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION | CONSTRAINT_ATTRIBUTE_ORIENTATION; }
    // The offset transform, in the target's space, that brings a lone full-weight target to the
    // slave's base pose.
    void ComputeTargetOffset(Vector& position, Quaternion& orientation, CDmeConstraintTarget* pTarget,
                             bool bCompute) const override;
};

// Sets the slave's orientation from a list of axis rotations, without targets.
class CDmeRigRotationConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigRotationConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void OnConstruction() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_ROTATION; }
    int GetTargetInputMask() const override { return 0; }
    int GetSlaveOutputMask() const override { return CONSTRAINT_ATTRIBUTE_ORIENTATION; }

private:
    CDmArrayVar<float> m_Rotations;  // degrees
    CDmArrayVar<Vector> m_Axes;
};

// Turns the slave's Y axis toward the weighted target position, its Z axis toward the up vector.
class CDmeRigAimConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigAimConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void OnConstruction() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_AIM; }
    int GetTargetInputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION; }
    int GetSlaveOutputMask() const override { return CONSTRAINT_ATTRIBUTE_ORIENTATION; }
    void ClearTargetOffsets(int nUnused) override;

private:
    // The look-at orientation in the slave's parent space and the targets' weight; weight 0, and the
    // orientation left alone, without a slave dag or transform.
    float ComputeAimOrientation(Quaternion& orientation) const;

    CDmaVar<Quaternion> m_AimOffset;
    CDmaVar<Vector> m_UpVector;
    CDmaElement<CDmeDag> m_UpSpaceTarget;
};

// Poses a chain of three joints so that the end reaches toward the weighted target position, bending
// toward the pole; writes the orientations of the start and middle joints.
class CDmeRigIKConstraintOperator : public CDmeRigBaseConstraintOperator
{
    DEFINE_ELEMENT(CDmeRigIKConstraintOperator, CDmeRigBaseConstraintOperator);

public:
    void OnConstruction() override;
    void OnDestruction() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GatherInputOperators(CUtlVector<CDmeOperator*>& operators) override;
    EConstraintType GetConstraintKind() const override { return CONSTRAINT_TYPE_IK; }
    int GetTargetInputMask() const override { return CONSTRAINT_ATTRIBUTE_POSITION; }
    int GetSlaveOutputMask() const override { return 0; }
    bool IsSlaveNamed(const char*) const override { return false; }
    void RouteChannelsToSlave(CDmeClip* pClip) override;
    void RouteChannelsToDag(CDmeClip* pClip) override;
    CDmeDag* GetSlaveDag() const override;
    void ComputeTargetOffset(Vector& position, Quaternion& orientation, CDmeConstraintTarget* pTarget,
                             bool bCompute) const override;

    CDmeConstraintSlave* GetStartJoint() const { return m_StartJoint.Get(); }
    CDmeConstraintSlave* GetMidJoint() const { return m_MidJoint.Get(); }
    CDmeConstraintSlave* GetEndJoint() const { return m_EndJoint.Get(); }

private:
    // The start and middle joints' local orientations and the targets' weight; weight 0 when the goal
    // lies on the start joint, where no bend plane exists.
    float SolveTwoBoneIK(Quaternion& start, Quaternion& mid) const;

    CDmaVar<Quaternion> m_StartOffset;
    CDmaVar<Quaternion> m_MidOffset;
    CDmaVar<Vector> m_PoleVector;
    CDmaElement<CDmeDag> m_PoleVectorTarget;
    CDmaElement<CDmeConstraintSlave> m_StartJoint;
    CDmaElement<CDmeConstraintSlave> m_MidJoint;
    CDmaElement<CDmeConstraintSlave> m_EndJoint;
};
