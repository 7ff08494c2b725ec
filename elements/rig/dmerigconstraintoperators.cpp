/*
 * Evaluates rig constraints, which pose a slave dag, or the upper two joints of a three-joint
 * chain, from weighted targets or stored rotations. The base class owns the slave and the targets,
 * reports input and output attributes, and computes weighted averages that the derived Operate
 * methods blend with a base pose. That base pose lives on the slave element, apart from the dag's
 * transform, which the constraint overwrites. The RouteChannels methods move animation channels
 * between the two, so that a channel and a constraint don't both write the same transform. Weights
 * below 1 in total leave the rest to the base pose.
 */
#include "elements/rig/dmerigconstraintoperators.h"

#include <algorithm>
#include <cmath>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

IMPLEMENT_LISTED_ELEMENT(DmeConstraintTarget, CDmeConstraintTarget)
IMPLEMENT_LISTED_ELEMENT(DmeConstraintSlave, CDmeConstraintSlave)
IMPLEMENT_LISTED_ELEMENT(DmeRigBaseConstraintOperator, CDmeRigBaseConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigPointConstraintOperator, CDmeRigPointConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigOrientConstraintOperator, CDmeRigOrientConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigAimConstraintOperator, CDmeRigAimConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigRotationConstraintOperator, CDmeRigRotationConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigParentConstraintOperator, CDmeRigParentConstraintOperator)
IMPLEMENT_LISTED_ELEMENT(DmeRigIKConstraintOperator, CDmeRigIKConstraintOperator)

namespace
{
// A plain base constraint read from a file has no kind: it says so and does nothing.
void ReportMissingKind()
{
    Warning("Derived must implement\n");
}

// The rotation whose matrix has the three columns, as a unit quaternion.
void BasisToQuaternion(const Vector& x, const Vector& y, const Vector& z, Quaternion& out)
{
    // m[row][column]: column 0 is x, column 1 y, column 2 z.
    out = Quaternion(y.z - z.y, z.x - x.z, x.y - y.x, 1.0f + x.x + y.y + z.z);
    // The four numbers are the wanted quaternion scaled by four times its w. An unturned basis
    // gives (0, 0, 0, 4), which normalises to (0, 0, 0, 1); at a half turn w is 0 and so are all
    // four, leaving nothing to normalise.
    if (out.x * out.x + out.y * out.y + out.z * out.z + out.w * out.w > 1.1920929e-7f)
    {
        NormalizeQuaternion(out);
        return;
    }
    // Near a half turn the short form vanishes; the full conversion still has an answer.
    Matrix3x4 m;
    // The axes go in as columns 0 to 2 and a zero translation as column 3, the same layout the
    // short form above assumes.
    SetMatrixColumn(x, 0, m);
    SetMatrixColumn(y, 1, m);
    SetMatrixColumn(z, 2, m);
    SetMatrixColumn(Vector(0.0f, 0.0f, 0.0f), 3, m);
    MatrixToQuaternion(m, out);
}

// The direction normalised and the up vector made perpendicular to it and normalised.
void LookAtBasis(const Vector& direction, const Vector& up, Vector& forward, Vector& upward)
{
    forward = direction;
    NormalizeVector(forward);
    // Takes away the part of up that lies along forward. With forward (0, 1, 0) and up (0, 1, 1)
    // the dot product is 1 and (0, 0, 1) remains. The up vector must not be parallel to the
    // direction, or no length is left to normalise.
    upward = up - forward * up.Dot(forward);
    NormalizeVector(upward);
}
}  // namespace

void LookAtQuaternionY(const Vector& direction, const Vector& up, Quaternion& out)
{
    Vector forward, upward;
    LookAtBasis(direction, up, forward, upward);
    // Y runs along the direction and Z along the up vector, so X has to be Y cross Z to keep the
    // basis right-handed. Direction (0, 1, 0) with up (0, 0, 1) gives side (1, 0, 0), which is no
    // rotation at all.
    Vector side = forward.Cross(upward);
    NormalizeVector(side);
    BasisToQuaternion(side, forward, upward, out);
}

void LookAtQuaternionX(const Vector& direction, const Vector& up, Quaternion& out)
{
    Vector forward, upward;
    LookAtBasis(direction, up, forward, upward);
    // Here X runs along the direction, so the side is Y and comes from Z cross X. Swapping the
    // operands would mirror the basis, and a mirrored basis has no quaternion.
    Vector side = upward.Cross(forward);
    NormalizeVector(side);
    BasisToQuaternion(forward, side, upward, out);
}

// CDmeConstraintTarget ---------------------------------------------------------------------------

void CDmeConstraintTarget::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Dag.Init(this, "target");
    // A target made without a weight pulls on nothing until one is set, because the averages
    // multiply by this value.
    m_flWeight.Init(this, "targetWeight", 0.0f);
    m_vecOffset.Init(this, "vecOffset", Vector(0.0f, 0.0f, 0.0f));
    m_qOffset.Init(this, "oOffset", kIdentityQuaternion);
}

// CDmeConstraintSlave ----------------------------------------------------------------------------

void CDmeConstraintSlave::OnConstruction()
{
    BaseClass::OnConstruction();
    // The dag that the constraint poses; the two attributes below hold its unconstrained pose in
    // the space of its parent.
    m_Dag.Init(this, "target");
    // "position" and "orientation" must match the attribute names on the transform: the channel
    // routing looks up one side and writes the other with the same string.
    m_BasePosition.Init(this, "position", Vector(0.0f, 0.0f, 0.0f));
    m_BaseOrientation.Init(this, "orientation", kIdentityQuaternion);
    // Refers back to the owning constraint, which fills it in through SetConstraint once the slave
    // exists.
    m_Constraint.Init(this, "constraint");
}

void CDmeConstraintSlave::SetConstraint(CDmeRigBaseConstraintOperator* pConstraint)
{
    m_Constraint.Set(static_cast<const CDmElement*>(pConstraint));
}

void CDmeConstraintSlave::GetBaseWorldTransform(Matrix3x4& out) const
{
    const CDmeDag* pDag = GetDag();
    // A slave with no dag has no parent to be placed under, so callers get the identity and need
    // no check of their own.
    if (!pDag)
    {
        SetIdentityMatrix(out);
        return;
    }
    Matrix3x4 local, parent;
    // Built from the stored base values and not from the dag's transform. The transform holds the
    // last constrained result, and blending with that would make each evaluation depend on the one
    // before.
    QuaternionPositionToMatrix(m_BaseOrientation, m_BasePosition, local);
    pDag->GetParentWorldMatrix(parent);
    ConcatenateTransforms(parent, local, out);
}

// CDmeRigBaseConstraintOperator ------------------------------------------------------------------

void CDmeRigBaseConstraintOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeConstraintTarget>(m_Targets, this, "targets");
    // The slave element is created along with the constraint, while its dag is left to be set
    // later. Methods here therefore test for a missing dag as well as a missing slave.
    m_Slave.InitAndCreate(this, "slave");
    m_nMode.Init(this, "mode", 0);
    if (CDmeConstraintSlave* pSlave = m_Slave.Get())
        pSlave->SetConstraint(this);
}

void CDmeRigBaseConstraintOperator::OnDestruction()
{
    // The slave and the targets belong to the constraint.
    g_pDataModel->DestroyElement(m_Slave.GetHandle());
    // Destroys the target elements while the array still lists them; clearing it first would lose
    // the handles needed to find them. The dags that they point at are not destroyed here.
    DestroyElementsOfType<CDmeConstraintTarget>(m_Targets);
    m_Targets.RemoveAll();
    BaseClass::OnDestruction();
}

void CDmeRigBaseConstraintOperator::Operate()
{
    ReportMissingKind();
}

EConstraintType CDmeRigBaseConstraintOperator::GetConstraintKind() const
{
    ReportMissingKind();
    return CONSTRAINT_TYPE_NONE;
}

int CDmeRigBaseConstraintOperator::GetTargetInputMask() const
{
    // A zero mask makes AddTransformAttributes add nothing for the target itself, though
    // GetInputAttributes still lists its ancestors and its weight.
    ReportMissingKind();
    return 0;
}

int CDmeRigBaseConstraintOperator::GetSlaveOutputMask() const
{
    // With a zero mask no output is reported and the routing methods move no channel.
    ReportMissingKind();
    return 0;
}

CDmeDag* CDmeRigBaseConstraintOperator::GetSlaveElementDag() const
{
    const CDmeConstraintSlave* pSlave = m_Slave.Get();
    return pSlave ? pSlave->GetDag() : nullptr;
}

void CDmeRigBaseConstraintOperator::GetSlaveBaseWorldPose(Quaternion& orientation, Vector& position) const
{
    // Gives the unconstrained pose in world space, the same space as the weighted target results,
    // so the two can be blended directly. A missing slave yields the identity pose.
    Matrix3x4 base;
    if (const CDmeConstraintSlave* pSlave = m_Slave.Get())
        pSlave->GetBaseWorldTransform(base);
    else
        SetIdentityMatrix(base);
    MatrixToQuaternionPosition(base, orientation, position);
}

CDmeDag* CDmeRigBaseConstraintOperator::GetSlaveDag() const
{
    // CDmeRigIKConstraintOperator has its own version that gives the start joint's dag. Code that
    // means m_Slave itself calls GetSlaveElementDag.
    return GetSlaveElementDag();
}

bool CDmeRigBaseConstraintOperator::IsSlaveNamed(const char* pName) const
{
    const CDmeDag* pDag = GetSlaveElementDag();
    // The comparison ignores case and returns zero on a match. A missing dag or a null name
    // matches nothing.
    return pDag && pName && !K_CompareStringsNoCase(pDag->GetName(), pName);
}

CDmeConstraintTarget* CDmeRigBaseConstraintOperator::GetTarget(int i) const
{
    return ElementAt<CDmeConstraintTarget>(m_Targets, i);
}

CDmeConstraintTarget* CDmeRigBaseConstraintOperator::AddTarget(CDmeDag* pDag, float flWeight)
{
    // The target is created in the same file as the constraint. Nothing looks for an existing
    // target on the same dag, so adding a dag twice gives two entries whose weights both count.
    CDmeConstraintTarget* pTarget = CreateElement<CDmeConstraintTarget>(nullptr, GetFileId());
    if (!pTarget)
        return nullptr;
    // The values are set by attribute name, so these strings must stay the same as those in
    // CDmeConstraintTarget::OnConstruction. A null dag is stored as an invalid handle.
    pTarget->SetValue<DmElementHandle_t>("target", pDag ? pDag->GetHandle() : DMELEMENT_HANDLE_INVALID);
    pTarget->SetValue<float>("targetWeight", flWeight);
    m_Targets.AddToTail(pTarget->GetHandle());
    return pTarget;
}

void CDmeRigBaseConstraintOperator::AddTransformAttributes(const CDmeDag* pDag, int nMask,
                                                           CUtlVector<CDmAttribute*>& attrs)
{
    const CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    // The bits are tested separately, so a mask can ask for one attribute, both or neither. A null
    // dag or one without a transform has already returned, which lets callers pass an unchecked
    // dag.
    if (nMask & CONSTRAINT_ATTRIBUTE_POSITION)
        attrs.AddToTail(pTransform->GetPositionAttribute());
    if (nMask & CONSTRAINT_ATTRIBUTE_ORIENTATION)
        attrs.AddToTail(pTransform->GetOrientationAttribute());
}

void CDmeRigBaseConstraintOperator::AddAncestorAttributes(const CDmeDag* pDag, CUtlVector<CDmAttribute*>& attrs)
{
    if (!pDag)
        return;
    // A dag's world pose depends on the position and orientation of each ancestor, whatever the
    // constraint itself reads, so both bits are passed here and not the mask of the kind.
    CUtlVector<CDmeDag*> ancestors;
    pDag->GetAncestors(ancestors);
    for (const CDmeDag* pAncestor : ancestors)
        AddTransformAttributes(pAncestor, CONSTRAINT_ATTRIBUTE_POSITION | CONSTRAINT_ATTRIBUTE_ORIENTATION, attrs);
}

void CDmeRigBaseConstraintOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    // The mask limits only what is listed of the target's own transform, so a kind that needs just
    // positions doesn't depend on target orientations.
    const int nMask = GetTargetInputMask();
    ForEachTargetWithDag([&](const CDmeConstraintTarget& target, const CDmeDag& dag) {
        AddTransformAttributes(&dag, nMask, attrs);
        AddAncestorAttributes(&dag, attrs);
        attrs.AddToTail(target.GetWeightAttribute());
    });
    const CDmeConstraintSlave* pSlave = m_Slave.Get();
    if (!pSlave)
        return;
    // The slave's ancestors count as inputs because results are converted to or from its parent
    // space. Its own transform is left out, being what the constraint writes; the base pose is
    // listed in its place.
    AddAncestorAttributes(pSlave->GetDag(), attrs);
    attrs.AddToTail(pSlave->GetBasePositionAttribute());
    attrs.AddToTail(pSlave->GetBaseOrientationAttribute());
}

void CDmeRigBaseConstraintOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    AddTransformAttributes(GetSlaveElementDag(), GetSlaveOutputMask(), attrs);
}

void CDmeRigBaseConstraintOperator::GatherInputOperators(CUtlVector<CDmeOperator*>& operators)
{
    // The scope is opened here and not in the helper below, so that the IK constraint can gather
    // its pole target and then the rest within a single scope of its own.
    COperatorGatherScope scope(this);
    if (scope.Entered())
        GatherTargetAndFeedingOperators(operators);
}

void CDmeRigBaseConstraintOperator::GatherTargetAndFeedingOperators(CUtlVector<CDmeOperator*>& operators)
{
    // Operators that pose the targets and their ancestors are gathered before those that feed this
    // constraint's own attributes.
    ForEachTargetWithDag([&](const CDmeConstraintTarget&, CDmeDag& dag) { dag.GatherAncestryOperators(operators); });
    GatherFeedingOperators(operators);
}

void CDmeRigBaseConstraintOperator::RouteChannelsFromDagToSlave(CDmeClip* pClip, CDmeConstraintSlave* pSlave,
                                                                int nMask)
{
    CDmeDag* pDag = pSlave ? pSlave->GetDag() : nullptr;
    CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    // Copies the current local pose before any channel is moved, so the base pose starts where the
    // dag stands even if no channel drives it. Both values are copied whatever the mask says.
    pSlave->SetBasePosition(pTransform->GetPosition());
    pSlave->SetBaseOrientation(pTransform->GetOrientation());
    const auto route = [&](int nBit, const char* pName) {
        // Looks for the channel that writes this attribute of the transform. From then on it
        // writes the attribute of the same name on the slave, which leaves the transform to the
        // constraint. A bit missing from the mask leaves its channel alone.
        CDmeChannel* pChannel = (nMask & nBit) ? FindChannelTargetingElement(pClip, pTransform, pName) : nullptr;
        if (pChannel)
            pChannel->SetOutput(pSlave, pName, 0);
    };
    route(CONSTRAINT_ATTRIBUTE_POSITION, "position");
    route(CONSTRAINT_ATTRIBUTE_ORIENTATION, "orientation");
}

void CDmeRigBaseConstraintOperator::RouteChannelsFromSlaveToDag(CDmeClip* pClip, CDmeConstraintSlave* pSlave,
                                                                int nMask)
{
    CDmeDag* pDag = pSlave ? pSlave->GetDag() : nullptr;
    CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    const auto route = [&](int nBit, const char* pName, const char* pValueName, const auto& value) {
        // The reverse of the routing above: the search is for a channel that writes the slave, and
        // its output goes back to the transform. The base pose is not copied back, so the
        // transform keeps its constrained values.
        CDmeChannel* pChannel = (nMask & nBit) ? FindChannelTargetingElement(pClip, pSlave, pName) : nullptr;
        if (!pChannel)
            return;
        pChannel->SetOutput(pTransform, pName, 0);
        // A control that passes its value through takes the transform's current value.
        CDmElement* pFrom = pChannel->GetMode() == CDmeChannel::MODE_PASS ? pChannel->GetFromElement() : nullptr;
        // Without this the control would still hold its older value, and the channel would pass
        // that on and move the dag away from the pose it has now.
        if (CDmAttribute* pValue = pFrom ? pFrom->FindAttribute(pValueName) : nullptr)
            pValue->SetValue(value);
    };
    route(CONSTRAINT_ATTRIBUTE_POSITION, "position", "valuePosition", pTransform->GetPosition());
    route(CONSTRAINT_ATTRIBUTE_ORIENTATION, "orientation", "valueOrientation", pTransform->GetOrientation());
}

void CDmeRigBaseConstraintOperator::RouteChannelsToSlave(CDmeClip* pClip)
{
    RouteChannelsFromDagToSlave(pClip, m_Slave.Get(), GetSlaveOutputMask());
}

void CDmeRigBaseConstraintOperator::RouteChannelsToDag(CDmeClip* pClip)
{
    RouteChannelsFromSlaveToDag(pClip, m_Slave.Get(), GetSlaveOutputMask());
}

void CDmeRigBaseConstraintOperator::ComputeTargetOffset(Vector& position, Quaternion& orientation,
                                                        CDmeConstraintTarget* pTarget, bool bCompute) const
{
    // Neutral offsets are written first, so a caller that asks for no offset, or has no slave or
    // target dag, still gets usable values.
    position = Vector(0.0f, 0.0f, 0.0f);
    orientation = kIdentityQuaternion;
    const CDmeDag* pSlaveDag = GetSlaveDag();
    const CDmeDag* pTargetDag = pTarget ? pTarget->GetDag() : nullptr;
    if (!bCompute || !pSlaveDag || !pTargetDag)
        return;
    Matrix3x4 slaveWorld, targetWorld;
    pSlaveDag->GetAbsTransform(slaveWorld);
    pTargetDag->GetAbsTransform(targetWorld);
    Quaternion slaveOrientation, targetOrientation, inverse;
    Vector slavePosition, targetPosition;
    MatrixToQuaternionPosition(slaveWorld, slaveOrientation, slavePosition);
    MatrixToQuaternionPosition(targetWorld, targetOrientation, targetPosition);
    // The position offset is a difference along world axes, because ComputeWeightedTargetPosition
    // adds it to the world position unrotated. A slave at x = 5 and a target at x = 2 give 3, and
    // 2 + 3 puts the slave back at 5.
    position = slavePosition - targetPosition;
    InvertQuaternion(targetOrientation, inverse);
    // The orientation offset is relative to the target. Multiplying the target's orientation by it
    // on the right, as ComputeWeightedTargetOrientation does, returns the slave's present
    // orientation.
    MultiplyQuaternions(inverse, slaveOrientation, orientation);
}

float CDmeRigBaseConstraintOperator::ComputeWeightedTargetPosition(Vector& position) const
{
    float flSum = 0.0f;
    Vector sum(0.0f, 0.0f, 0.0f);
    ForEachTargetWithDag([&](const CDmeConstraintTarget& target, const CDmeDag& dag) {
        const float flWeight = target.GetWeight();
        Vector world;
        dag.GetAbsPosition(world);
        // The offset does not turn with the target here, unlike in ComputeWeightedTargetTransform.
        sum += (world + target.GetPositionOffset()) * flWeight;
        flSum += flWeight;
    });
    // Dividing by the sum makes only the ratio of the weights matter for the position. Targets at
    // x = 0 and x = 10 with weights 1 and 3 give 30 / 4 = 7.5. The test also avoids a division by
    // zero when there are no targets.
    if (flSum > 0.0f)
        position = sum * (1.0f / flSum);
    else
        position = Vector(0.0f, 0.0f, 0.0f);
    // The capped sum is how far the constraint overrides the base pose. Two weights of 0.25 return
    // 0.5, so half of the result comes from the base; weights 1 and 3 return 1 and the base has no
    // part.
    return std::min(flSum, 1.0f);
}

float CDmeRigBaseConstraintOperator::ComputeWeightedTargetOrientation(Quaternion& orientation) const
{
    // One target needs no averaging. If it has no dag, the orientation is left as the caller set
    // it and the returned 0 makes the blend use the base pose alone.
    if (m_Targets.Count() == 1)
    {
        const CDmeConstraintTarget* pTarget = m_Targets.Element<CDmeConstraintTarget>(0);
        const CDmeDag* pDag = pTarget ? pTarget->GetDag() : nullptr;
        if (!pDag)
            return 0.0f;
        Quaternion world;
        pDag->GetAbsOrientation(world);
        MultiplyQuaternions(world, pTarget->GetOrientationOffset(), orientation);
        return std::min(pTarget->GetWeight(), 1.0f);
    }

    // Sized by the targets met, on the heap: the count comes from the file.
    CUtlVector<Quaternion> orientations;
    CUtlVector<float> weights;
    float flSum = 0.0f;
    ForEachTargetWithDag([&](const CDmeConstraintTarget& target, const CDmeDag& dag) {
        Quaternion world, offset;
        dag.GetAbsOrientation(world);
        // Despite its name, the result is the target's full world orientation with its offset
        // applied, ready to be averaged.
        MultiplyQuaternions(world, target.GetOrientationOffset(), offset);
        orientations.AddToTail(offset);
        weights.AddToTail(target.GetWeight());
        flSum += target.GetWeight();
    });
    // The two arrays run in parallel, one entry for each target visited, so they must be filled
    // together. The weights are passed as they stand, without being divided by their sum.
    AverageQuaternions(orientation, orientations.Count(), orientations.Base(), weights.Base());
    return std::min(flSum, 1.0f);
}

float CDmeRigBaseConstraintOperator::ComputeWeightedTargetTransform(Vector& position, Quaternion& orientation) const
{
    CUtlVector<Quaternion> orientations;
    CUtlVector<float> weights;
    Vector sum(0.0f, 0.0f, 0.0f);
    float flSum = 0.0f;
    ForEachTargetWithDag([&](const CDmeConstraintTarget& target, const CDmeDag& dag) {
        const float flWeight = target.GetWeight();
        RadianAngles angles;
        // The offset is turned into a matrix by way of angles, so that rotation and translation
        // can be applied in one step.
        QuaternionToRadianAngles(target.GetOrientationOffset(), angles);
        Matrix3x4 offset, world, targetWorld;
        RadianAnglesPositionToMatrix(angles, target.GetPositionOffset(), offset);
        dag.GetAbsTransform(world);
        // World times offset puts the offset in the target's own space, where it turns with the
        // target. For a target at the origin turned 90 degrees about Z, an offset of (1, 0, 0)
        // lands at (0, 1, 0).
        ConcatenateTransforms(world, offset, targetWorld);
        Quaternion q;
        Vector p;
        MatrixToQuaternionPosition(targetWorld, q, p);
        sum += p * flWeight;
        orientations.AddToTail(q);
        weights.AddToTail(flWeight);
        flSum += flWeight;
    });
    // With no weight the sum stays undivided. The value doesn't matter then, because the returned
    // 0 makes Operate take the base position.
    position = flSum > 0.0f ? sum * (1.0f / flSum) : sum;
    AverageQuaternions(orientation, orientations.Count(), orientations.Base(), weights.Base());
    return std::min(flSum, 1.0f);
}

// CDmeRigPointConstraintOperator -----------------------------------------------------------------

void CDmeRigPointConstraintOperator::Operate()
{
    CDmeDag* pDag = GetSlaveElementDag();
    if (!pDag)
        return;
    Vector position;
    const float flWeight = ComputeWeightedTargetPosition(position);
    // At full weight the base pose has no say, so working it out is skipped. Otherwise, with
    // weight 0.25, target x = 8 and base x = 4, the result is 8 * 0.25 + 4 * 0.75 = 5.
    if (flWeight < 1.0f)
    {
        Quaternion baseOrientation;
        Vector basePosition;
        GetSlaveBaseWorldPose(baseOrientation, basePosition);
        const float flRest = 1.0f - flWeight;
        for (int i = 0; i < 3; ++i)
            position[i] = position[i] * flWeight + basePosition[i] * flRest;
    }
    // The position is still in world space at this point; the dag takes it in that form, so no
    // parent conversion is needed as it is for orientation below.
    pDag->SetAbsPosition(position);
}

// CDmeRigOrientConstraintOperator ----------------------------------------------------------------

void CDmeRigOrientConstraintOperator::Operate()
{
    CDmeDag* pDag = GetSlaveElementDag();
    CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    // Needs a starting value, since the averaging can return 0 without writing one and the blend
    // below still reads it.
    Quaternion orientation = kIdentityQuaternion;
    const float flWeight = ComputeWeightedTargetOrientation(orientation);
    if (flWeight < 1.0f)
    {
        Quaternion baseOrientation, blended;
        Vector basePosition;
        GetSlaveBaseWorldPose(baseOrientation, basePosition);
        // Goes from the base towards the targets: 0 gives the base orientation and 1 the target
        // orientation. Both are in world space.
        SlerpQuaternion(baseOrientation, orientation, flWeight, blended);
        orientation = blended;
    }
    // The transform stores its orientation relative to the parent, so the parent's rotation has to
    // be taken out first. A parent turned 90 degrees about Z and a wanted 120 degrees leave a
    // local turn of 30.
    Matrix3x4 parent;
    pDag->GetParentWorldMatrix(parent);
    Quaternion parentOrientation, inverse, local;
    MatrixToQuaternion(parent, parentOrientation);
    InvertQuaternion(parentOrientation, inverse);
    MultiplyQuaternions(inverse, orientation, local);
    pTransform->SetOrientation(local);
}

// CDmeRigParentConstraintOperator ----------------------------------------------------------------

void CDmeRigParentConstraintOperator::Operate()
{
    CDmeDag* pDag = GetSlaveElementDag();
    if (!pDag)
        return;
    Vector position;
    Quaternion orientation;
    // Position and orientation come back with one shared weight, so both are blended by the same
    // amount below.
    const float flWeight = ComputeWeightedTargetTransform(position, orientation);
    if (flWeight < 1.0f)
    {
        Quaternion baseOrientation, blended;
        Vector basePosition;
        GetSlaveBaseWorldPose(baseOrientation, basePosition);
        // Starts at the base and moves by the weight towards the target: base 4, target 8 and
        // weight 0.25 give (8 - 4) * 0.25 + 4 = 5.
        for (int i = 0; i < 3; ++i)
            position[i] = (position[i] - basePosition[i]) * flWeight + basePosition[i];
        SlerpQuaternion(baseOrientation, orientation, flWeight, blended);
        orientation = blended;
    }
    RadianAngles angles;
    QuaternionToRadianAngles(orientation, angles);
    Matrix3x4 world;
    RadianAnglesPositionToMatrix(angles, position, world);
    // Sets position and orientation together from a world matrix, which leaves the conversion to
    // parent space to the dag.
    pDag->SetAbsTransform(world);
}

void CDmeRigParentConstraintOperator::ComputeTargetOffset(Vector& position, Quaternion& orientation,
                                                          CDmeConstraintTarget* pTarget, bool bCompute) const
{
    position = Vector(0.0f, 0.0f, 0.0f);
    orientation = kIdentityQuaternion;
    const CDmeDag* pTargetDag = pTarget ? pTarget->GetDag() : nullptr;
    // The slave's dag is tested for another reason too: if it exists, so does the slave that is
    // dereferenced below.
    if (!bCompute || !GetSlaveElementDag() || !pTargetDag)
        return;
    Matrix3x4 targetWorld, inverse, base, offset;
    pTargetDag->GetAbsTransform(targetWorld);
    InvertOrthonormalMatrix(targetWorld, inverse);
    m_Slave.Get()->GetBaseWorldTransform(base);
    // The offset is the slave's base pose seen from the target, inverse(target) * base, so that
    // target * offset gives the base pose again. For unrotated poses, a target at x = 10 and a
    // base at x = 12 give an offset of 2. The base class measures from the dag's present pose
    // instead.
    ConcatenateTransforms(inverse, base, offset);
    MatrixToQuaternionPosition(offset, orientation, position);
}

// CDmeRigRotationConstraintOperator --------------------------------------------------------------

void CDmeRigRotationConstraintOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    // The two arrays are read in pairs: rotation i is an angle in degrees about axis i.
    m_Rotations.Init(this, "rotations");
    m_Axes.Init(this, "axies");
}

void CDmeRigRotationConstraintOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    // The base class version is not called, because Operate here reads neither targets nor the
    // base pose.
    attrs.AddToTail(m_Axes.GetAttribute());
    attrs.AddToTail(m_Rotations.GetAttribute());
}

void CDmeRigRotationConstraintOperator::Operate()
{
    CDmeDag* pDag = GetSlaveElementDag();
    CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    Quaternion orientation = kIdentityQuaternion;
    // Entries without a partner in the other array are ignored. If either array is empty, the loop
    // doesn't run and the slave gets the identity orientation.
    const int nCount = std::min(m_Axes.Count(), m_Rotations.Count());
    for (int i = 0; i < nCount; ++i)
    {
        // Converts degrees to radians and halves the result, as a quaternion takes the sine and
        // cosine of half the angle. An entry of 90 becomes about 0.785, whose sine and cosine are
        // both about 0.707.
        const float flHalfAngle = m_Rotations[i] * 0.017453292f * 0.5f;
        const float flSin = float(std::sin(double(flHalfAngle)));
        const Vector& axis = m_Axes[i];
        // The axis as stored: one longer than a unit turns further once the whole is normalised.
        Quaternion rotation(axis.x * flSin, axis.y * flSin, axis.z * flSin, float(std::cos(double(flHalfAngle))));
        NormalizeQuaternion(rotation);
        // The new rotation goes on the left, so it acts after the earlier ones and about the fixed
        // axes of the parent space. The order of the entries therefore changes the result.
        MultiplyQuaternions(rotation, orientation, orientation);
        NormalizeQuaternion(orientation);
    }
    pTransform->SetOrientation(orientation);
}

// CDmeRigAimConstraintOperator -------------------------------------------------------------------

void CDmeRigAimConstraintOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    // This offset is applied after aiming and belongs to the constraint as a whole, not to one
    // target.
    m_AimOffset.Init(this, "aimOffset", kIdentityQuaternion);
    m_UpVector.Init(this, "upVector", Vector(0.0f, 0.0f, 1.0f));
    m_UpSpaceTarget.Init(this, "upSpaceTarget");
}

void CDmeRigAimConstraintOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    BaseClass::GetInputAttributes(attrs);
    // The aim direction starts at the slave's own position, so that counts as an input here
    // although the base class leaves it out. Operate writes only the orientation, so this doesn't
    // feed back into itself.
    AddTransformAttributes(GetSlaveElementDag(), CONSTRAINT_ATTRIBUTE_POSITION, attrs);
}

void CDmeRigAimConstraintOperator::ClearTargetOffsets(int)
{
    // Resets every target whatever index is passed, as the argument is not used. Empty slots are
    // skipped.
    for (int i = 0; i < m_Targets.Count(); ++i)
    {
        if (CDmeConstraintTarget* pTarget = m_Targets.Element<CDmeConstraintTarget>(i))
        {
            pTarget->SetPositionOffset(Vector(0.0f, 0.0f, 0.0f));
            pTarget->SetOrientationOffset(kIdentityQuaternion);
        }
    }
}

float CDmeRigAimConstraintOperator::ComputeAimOrientation(Quaternion& orientation) const
{
    const CDmeDag* pDag = GetSlaveElementDag();
    const CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return 0.0f;
    Vector goal;
    const float flWeight = ComputeWeightedTargetPosition(goal);

    Matrix3x4 parent, toParent;
    // The aim is worked out in the slave's parent space, where the transform keeps its values, so
    // the result can be stored without a further conversion.
    pDag->GetParentWorldMatrix(parent);
    InvertOrthonormalMatrix(parent, toParent);

    Vector up = m_UpVector;
    // With an up-space dag the up vector is read along that dag's axes and turned into world
    // space. Without one it is taken as a world vector already.
    if (const CDmeDag* pUpSpace = m_UpSpaceTarget.Get())
    {
        Matrix3x4 upSpace;
        pUpSpace->GetAbsTransform(upSpace);
        // Holds the vector before it is rotated, so that the input and the output of the call are
        // separate objects.
        const Vector world = up;
        RotateVector(world, upSpace, up);
    }
    Vector localUp, localGoal;
    // The up vector is a direction and is only rotated, while the goal is a point and also needs
    // the parent's translation taken out.
    RotateVector(up, toParent, localUp);
    TransformPoint(toParent, goal, localGoal);
    // For an unrotated parent at (10, 0, 0), a goal at (10, 5, 0) becomes (0, 5, 0). From a slave
    // at its parent's origin the direction is then (0, 1, 0), and with up along Z the slave is not
    // turned.
    Vector direction = localGoal - pTransform->GetPosition();
    NormalizeVector(direction);
    // It is the slave's Y axis that points at the goal, with Z kept as near to the up vector as
    // that allows.
    LookAtQuaternionY(direction, localUp, orientation);
    return flWeight;
}

void CDmeRigAimConstraintOperator::Operate()
{
    CDmeDag* pDag = GetSlaveElementDag();
    CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
    if (!pTransform)
        return;
    Quaternion aim = kIdentityQuaternion, offsetAim, result;
    const float flWeight = ComputeAimOrientation(aim);
    // Placed on the right, the offset turns the slave within the frame that has already been
    // aimed.
    MultiplyQuaternions(aim, m_AimOffset, offsetAim);
    // The stored base orientation is relative to the parent, as the aim is, so the two blend
    // without going through world space. The slave must exist here, since its dag was found above.
    SlerpQuaternion(m_Slave.Get()->GetBaseOrientation(), offsetAim, flWeight, result);
    pTransform->SetOrientation(result);
}

// CDmeRigIKConstraintOperator --------------------------------------------------------------------

void CDmeRigIKConstraintOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_StartOffset.Init(this, "startOffset", kIdentityQuaternion);
    m_MidOffset.Init(this, "midOffset", kIdentityQuaternion);
    m_PoleVector.Init(this, "poleVector", Vector(0.0f, 0.0f, 1.0f));
    // When set, this dag's position decides which way the chain bends and the pole vector is not
    // used.
    m_PoleVectorTarget.Init(this, "pvTarget");
    m_StartJoint.InitAndCreate(this, "startJoint");
    m_MidJoint.InitAndCreate(this, "midJoint");
    m_EndJoint.InitAndCreate(this, "endJoint");
    // The base class has already linked its own slave; the three joints are further slaves and
    // need the same link back to the constraint.
    for (CDmaElement<CDmeConstraintSlave>* pJoint : {&m_StartJoint, &m_MidJoint, &m_EndJoint})
    {
        if (CDmeConstraintSlave* pSlave = pJoint->Get())
            pSlave->SetConstraint(this);
    }
}

void CDmeRigIKConstraintOperator::OnDestruction()
{
    // The joints were created by this class, so they are destroyed here before the base class
    // deals with its slave and targets. The pole target is only referred to and is left alone.
    g_pDataModel->DestroyElement(m_StartJoint.GetHandle());
    g_pDataModel->DestroyElement(m_MidJoint.GetHandle());
    g_pDataModel->DestroyElement(m_EndJoint.GetHandle());
    BaseClass::OnDestruction();
}

CDmeDag* CDmeRigIKConstraintOperator::GetSlaveDag() const
{
    const CDmeConstraintSlave* pStart = m_StartJoint.Get();
    return pStart ? pStart->GetDag() : nullptr;
}

void CDmeRigIKConstraintOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    BaseClass::GetInputAttributes(attrs);
    // The solve converts the goal into the start joint's parent space, so the ancestors of that
    // joint affect the result.
    AddAncestorAttributes(GetSlaveDag(), attrs);
    for (const CDmaElement<CDmeConstraintSlave>* pJoint : {&m_StartJoint, &m_MidJoint, &m_EndJoint})
    {
        const CDmeConstraintSlave* pSlave = pJoint->Get();
        // Only positions are read from the joints: the start position anchors the chain, and the
        // local positions of the other two give the bone lengths.
        AddTransformAttributes(pSlave ? pSlave->GetDag() : nullptr, CONSTRAINT_ATTRIBUTE_POSITION, attrs);
    }
}

void CDmeRigIKConstraintOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    // The end joint isn't listed, because the solve turns only the two joints above it. No joint
    // position is written either, so the bones keep their lengths.
    for (const CDmaElement<CDmeConstraintSlave>* pJoint : {&m_StartJoint, &m_MidJoint})
    {
        const CDmeConstraintSlave* pSlave = pJoint->Get();
        AddTransformAttributes(pSlave ? pSlave->GetDag() : nullptr, CONSTRAINT_ATTRIBUTE_ORIENTATION, attrs);
    }
}

void CDmeRigIKConstraintOperator::GatherInputOperators(CUtlVector<CDmeOperator*>& operators)
{
    COperatorGatherScope scope(this);
    if (!scope.Entered())
        return;
    // The pole target isn't in the target list, so the shared helper would not reach the operators
    // that pose it.
    if (CDmeDag* pPoleTarget = m_PoleVectorTarget.Get())
        pPoleTarget->GatherAncestryOperators(operators);
    GatherTargetAndFeedingOperators(operators);
}

void CDmeRigIKConstraintOperator::RouteChannelsToSlave(CDmeClip* pClip)
{
    // Covers the same two orientations that Operate writes. Channels on the end joint and on joint
    // positions keep writing to their transforms.
    RouteChannelsFromDagToSlave(pClip, m_StartJoint.Get(), CONSTRAINT_ATTRIBUTE_ORIENTATION);
    RouteChannelsFromDagToSlave(pClip, m_MidJoint.Get(), CONSTRAINT_ATTRIBUTE_ORIENTATION);
}

void CDmeRigIKConstraintOperator::RouteChannelsToDag(CDmeClip* pClip)
{
    RouteChannelsFromSlaveToDag(pClip, m_StartJoint.Get(), CONSTRAINT_ATTRIBUTE_ORIENTATION);
    RouteChannelsFromSlaveToDag(pClip, m_MidJoint.Get(), CONSTRAINT_ATTRIBUTE_ORIENTATION);
}

void CDmeRigIKConstraintOperator::ComputeTargetOffset(Vector& position, Quaternion& orientation,
                                                      CDmeConstraintTarget*, bool) const
{
    // The goal is where the end joint should arrive, so targets of this kind get neutral offsets
    // whatever the caller asks for.
    position = Vector(0.0f, 0.0f, 0.0f);
    orientation = kIdentityQuaternion;
}

float CDmeRigIKConstraintOperator::SolveTwoBoneIK(Quaternion& start, Quaternion& mid) const
{
    // Dereferences all three joints, their dags and transforms without a test; Operate makes those
    // checks before it calls this.
    const CDmeDag* pStart = m_StartJoint.Get()->GetDag();
    const CDmeTransform* pStartTransform = pStart->GetTransform();
    const CDmeTransform* pMidTransform = m_MidJoint.Get()->GetDag()->GetTransform();
    const CDmeTransform* pEndTransform = m_EndJoint.Get()->GetDag()->GetTransform();

    // The solve works in the start joint's parent space.
    Matrix3x4 parent, toParent;
    pStart->GetParentWorldMatrix(parent);
    InvertOrthonormalMatrix(parent, toParent);

    Vector goalWorld, goal;
    const float flWeight = ComputeWeightedTargetPosition(goalWorld);
    TransformPoint(toParent, goalWorld, goal);

    const Vector& s = pStartTransform->GetPosition();
    Vector v = goal - s;
    // The distance has to be taken before the next line reduces v to a unit direction.
    float D = v.Length();
    NormalizeVector(v);

    // A joint's local position is its offset from its parent, so its length is the bone length.
    // This relies on the mid joint being a child of the start joint and the end joint a child of
    // the mid joint.
    const float L1 = pMidTransform->GetPosition().Length();
    const float L2 = pEndTransform->GetPosition().Length();
    // A goal out of reach is pulled in to the full length of the chain: bones of 4 and 3 with a
    // goal at 10 use D = 7. Written as a negation, the test also catches a distance that is not a
    // number.
    if (!(D < L1 + L2))
        D = L1 + L2;
    // A goal on the start joint (or bones of no length) gives no direction to reach along.
    if (!(D > 0.0f))
        return 0.0f;
    const Vector clampedGoal = s + v * D;

    Vector pole;
    if (const CDmeDag* pPoleTarget = m_PoleVectorTarget.Get())
    {
        Vector poleWorld, poleLocal;
        pPoleTarget->GetAbsPosition(poleWorld);
        TransformPoint(toParent, poleWorld, poleLocal);
        // Makes the pole a direction from the start joint. The pole vector in the other branch is
        // a direction already, so it is only rotated.
        pole = poleLocal - s;
    }
    else
    {
        RotateVector(m_PoleVector.Get(), toParent, pole);
    }
    // Keeps only the part of the pole at right angles to the reach, the direction in which the
    // middle joint is pushed out. A reach along X and a pole of (1, 0, 1) give (0, 0, 1).
    Vector n = pole - v * pole.Dot(v);
    NormalizeVector(n);

    // The law of cosines gives the distance along the reach to the point level with the mid joint,
    // and h is how far the joint stands off that line. Bones of 3 and 4 with D = 5 give a = 18 /
    // 10 = 1.8 and h = sqrt(9 - 3.24) = 2.4.
    const float a = (L1 * L1 - L2 * L2 + D * D) / (2.0f * D);
    // The floor of 0 matters when the goal is nearer than the bones can fold. Lengths 5 and 1 with
    // D = 2 give a = 7 and 25 - 49 = -24, which has no square root; h becomes 0 and the second
    // bone points straight back.
    const float h = std::sqrt(std::max(L1 * L1 - a * a, 0.0f));
    const Vector upper = v * a + n * h;
    const Vector m = s + upper;

    Quaternion q1, q2, inverse, r;
    // The X axis of each joint is laid along its bone. Both calls take n as the up vector, so the
    // two joints are turned to the same bend plane.
    LookAtQuaternionX(upper, n, q1);
    MultiplyQuaternions(q1, m_StartOffset, start);
    LookAtQuaternionX(clampedGoal - m, n, q2);
    InvertQuaternion(start, inverse);
    // The lower bone's orientation is still in the start joint's parent space, while the mid joint
    // stores its own relative to the start joint. The inverse is taken after m_StartOffset is
    // applied, because that is the frame the mid joint will sit in.
    MultiplyQuaternions(inverse, q2, r);
    MultiplyQuaternions(r, m_MidOffset, mid);
    return flWeight;
}

void CDmeRigIKConstraintOperator::Operate()
{
    CDmeConstraintSlave* pJoints[3] = {m_StartJoint.Get(), m_MidJoint.Get(), m_EndJoint.Get()};
    // All three joints are checked before anything is written, so an incomplete chain is left as
    // it was and not half solved.
    for (const CDmeConstraintSlave* pJoint : pJoints)
    {
        const CDmeDag* pDag = pJoint ? pJoint->GetDag() : nullptr;
        if (!pDag || !pDag->GetTransform())
            return;
    }
    // The solve can return 0 without writing these, so they need valid values for the blends
    // below.
    Quaternion start = kIdentityQuaternion, mid = kIdentityQuaternion, blended;
    const float flWeight = SolveTwoBoneIK(start, mid);
    // Each joint is blended from its own base orientation in its own parent's space. At weight 0
    // the chain takes its base pose, and at 1 the solved one; in between, the end joint isn't held
    // to a straight line towards the goal.
    SlerpQuaternion(pJoints[0]->GetBaseOrientation(), start, flWeight, blended);
    pJoints[0]->GetDag()->GetTransform()->SetOrientation(blended);
    SlerpQuaternion(pJoints[1]->GetBaseOrientation(), mid, flWeight, blended);
    pJoints[1]->GetDag()->GetTransform()->SetOrientation(blended);
}
