/*
 * Builds small trees of nodes, binds rig constraints to them, runs the operators and compares the
 * resulting poses with values worked out by hand. The base fixture makes the node tree and gives
 * helpers to bind a constraint, gather and run operators, and read world poses; the IK fixture
 * adds a two-bone chain on top. Most tests walk a table of cases and build a new slave or a new
 * rig for each, so that no pose or target carries over. Later tests leave poses aside for
 * attribute lists, kinds and masks, destruction and undo, cyclic dependencies, and animation
 * channels that move between a node and its constraint.
 */
#include <cmath>
#include <string>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmetrack.h"
#include "elements/geometry/dmedag.h"
#include "elements/rig/dmerigconstraintoperators.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

namespace
{

// Serves as a distance, as a difference from a quaternion dot product of 1, and as a difference
// from unit length. It is looser for rotations: the dot is the cosine of half the angle between
// them, and 1 - cos(0.81 degrees) is about 1e-4, so turns up to about 1.6 degrees apart still
// match.
constexpr float kTolerance = 1e-4f;

::testing::AssertionResult VectorsNear(const Vector& a, const Vector& b)
{
    if ((a - b).Length() <= kTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") against (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

// The same rotation: q or -q.
::testing::AssertionResult RotationsNear(const Quaternion& a, const Quaternion& b)
{
    // For unit quaternions the dot is 1 or -1 exactly when both give the same turn, hence the
    // inner fabs below. Lengths are not normalised, so a value left at (9, 9, 9, 9) scores 9
    // against the identity and fails.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (std::fabs(std::fabs(dot) - 1.0f) <= kTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") against ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// Returns the out-parameter by value so that a turn can be written inside a case table or a const
// initialiser. The angle is in degrees.
Quaternion AxisAngle(const Vector& axis, float degrees)
{
    Quaternion q;
    AxisAngleToQuaternion(axis, degrees, q);
    return q;
}

const Vector kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

// A small rig: a root, a parent node moved and turned, the slave under it, and target nodes beside.
class ConstraintTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        // The parent is moved and turned so that local and world values cannot be confused: the
        // slave's local (1, 0, 0) turns to (0, 1, 0) and, raised by 5, lies at (0, 1, 5) in the
        // world. That point is the base pose many expectations below start from.
        m_pRoot = Dag("root", nullptr, Vector(0, 0, 0));
        m_pParent = Dag("parent", m_pRoot, Vector(0, 0, 5), AxisAngle(kZ, 90));
        m_pSlave = Dag("slave", m_pParent, Vector(1, 0, 0));
    }

    // Position and orientation are relative to pParent. The root is at the origin and unturned, so
    // for nodes put directly under it, as the targets are, local and world values agree. Names
    // need not be unique; the case loops make many nodes called "slave".
    CDmeDag* Dag(const char* pName, CDmeDag* pParent, const Vector& position,
                 const Quaternion& orientation = Quaternion(0, 0, 0, 1))
    {
        CDmeDag* pDag = Make<CDmeDag>(pName);
        pDag->GetTransform()->SetPosition(position);
        pDag->GetTransform()->SetOrientation(orientation);
        if (pParent)
            pParent->AddChild(pDag);
        return pDag;
    }

    // A constraint of the type on the slave, whose base pose is the slave's current local pose.
    template <class C>
    C* Constrain(CDmeDag* pSlave)
    {
        // The base pose is copied at the time of the call, so the slave must already be placed;
        // moving it afterwards leaves the base pose alone. The "target" attribute set here is the
        // node being driven, not one of the nodes the constraint follows, which the caller adds
        // with AddTarget.
        C* pConstraint = Make<C>("constraint");
        CDmeConstraintSlave* pSlaveElement = pConstraint->GetSlave();
        EXPECT_NE(pSlaveElement, nullptr);
        pSlaveElement->SetValue<DmElementHandle_t>("target", pSlave->GetHandle());
        pSlaveElement->SetBasePosition(pSlave->GetTransform()->GetPosition());
        pSlaveElement->SetBaseOrientation(pSlave->GetTransform()->GetOrientation());
        return pConstraint;
    }

    // Gathers what drives the dag, as an application would, and runs it through the framework.
    CUtlVector<CDmeOperator*> Run(CDmeDag* pDag)
    {
        // Nothing is handed to the framework directly: a constraint runs here if gathering from
        // pDag finds it, so targets and attributes must be set before the call. The list is
        // returned so that a test can check that its constraint was found.
        CUtlVector<CDmeOperator*> operators;
        pDag->GatherAncestryOperators(operators);
        RunOperators(operators);
        return operators;
    }

    static Vector WorldPosition(const CDmeDag* pDag)
    {
        Vector v;
        pDag->GetAbsPosition(v);
        return v;
    }
    static Quaternion WorldOrientation(const CDmeDag* pDag)
    {
        Quaternion q;
        pDag->GetAbsOrientation(q);
        return q;
    }

    CDmeDag* m_pRoot = nullptr;
    CDmeDag* m_pParent = nullptr;
    CDmeDag* m_pSlave = nullptr;
};

TEST_F(ConstraintTest, PointConstraintWeights)
{
    struct Case
    {
        const char* pName;
        // A negative second weight is a marker for this table and is never given to the
        // constraint. A second weight of 0 does add a target, so the first case has two targets
        // whose weights sum to 0.
        float flWeights[2];  // of targets at (10, 0, 0) and (0, 10, 0); negative: no second target
        Vector offset;       // of the first target
        Vector expected;
    };
    // While the weights sum to less than 1, the base pose takes the rest: 0.5 * (10, 0, 0) + 0.5 *
    // (0, 1, 5) = (5, 0.5, 2.5). From 1 upward the base drops out and the weights are divided by
    // their sum: 1.5 and 0.5 become 0.75 and 0.25, giving (7.5, 2.5, 0).
    const Vector base(0, 1, 5);
    const Case cases[] = {
        {"total 0 keeps the base pose", {0.0f, 0.0f}, Vector(0, 0, 0), base},
        {"one target of weight 1 with an offset", {1.0f, -1.0f}, Vector(0, 0, 1), Vector(10, 0, 1)},
        {"half weight lands halfway", {0.5f, -1.0f}, Vector(0, 0, 0), Vector(5, 0.5f, 2.5f)},
        {"two full targets average", {1.0f, 1.0f}, Vector(0, 0, 0), Vector(5, 5, 0)},
        {"more than 1 is normalised", {1.5f, 0.5f}, Vector(0, 0, 0), Vector(7.5f, 2.5f, 0)},
    };
    for (const Case& c : cases)
    {
        // A node of its own for each case: constraints from earlier cases still exist, and a
        // shared slave would be driven by all of them.
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0));
        auto* pConstraint = Constrain<CDmeRigPointConstraintOperator>(pSlave);
        CDmeConstraintTarget* pFirst = pConstraint->AddTarget(Dag("a", m_pRoot, Vector(10, 0, 0)), c.flWeights[0]);
        pFirst->SetPositionOffset(c.offset);
        if (c.flWeights[1] >= 0)
            pConstraint->AddTarget(Dag("b", m_pRoot, Vector(0, 10, 0)), c.flWeights[1]);
        const CUtlVector<CDmeOperator*> operators = Run(pSlave);
        // Checked apart from the pose, because a constraint that was never gathered would also
        // leave the slave at its base pose and so pass the first case.
        EXPECT_TRUE(operators.HasElement(pConstraint)) << c.pName;
        EXPECT_TRUE(VectorsNear(WorldPosition(pSlave), c.expected)) << c.pName;
        // Only the position moves.
        EXPECT_TRUE(RotationsNear(pSlave->GetTransform()->GetOrientation(), Quaternion(0, 0, 0, 1))) << c.pName;
    }
}

TEST_F(ConstraintTest, OrientConstraintWeights)
{
    struct Case
    {
        const char* pName;
        float flWeight;
        Quaternion offset;
        Quaternion expectedWorld;
    };
    // The base pose is the parent's turn of 90 degrees about z; the target is turned 90 about x.
    const Quaternion base = AxisAngle(kZ, 90), target = AxisAngle(kX, 90);
    // The blend is expected in world space, between the slave's base orientation as seen through
    // its parent and the target's world orientation.
    Quaternion halfway;
    SlerpQuaternion(base, target, 0.5f, halfway);
    Quaternion withOffset;
    // The right-hand factor turns first, so the offset is a turn within the target's own axes and
    // the target's orientation is then applied to it. Swapping the factors would give another
    // rotation, as turns about x and y do not commute.
    MultiplyQuaternions(target, AxisAngle(kY, 30), withOffset);
    const Case cases[] = {
        {"weight 0 keeps the base pose", 0.0f, Quaternion(0, 0, 0, 1), base},
        {"weight 1 takes the target", 1.0f, Quaternion(0, 0, 0, 1), target},
        {"weight 1 with an offset", 1.0f, AxisAngle(kY, 30), withOffset},
        {"weight 0.5 is halfway along the arc", 0.5f, Quaternion(0, 0, 0, 1), halfway},
        {"weight 3 counts as 1", 3.0f, Quaternion(0, 0, 0, 1), target},
    };
    for (const Case& c : cases)
    {
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0));
        auto* pConstraint = Constrain<CDmeRigOrientConstraintOperator>(pSlave);
        pConstraint->AddTarget(Dag("target", m_pRoot, Vector(3, 0, 0), target), c.flWeight)
            ->SetOrientationOffset(c.offset);
        Run(pSlave);
        EXPECT_TRUE(RotationsNear(WorldOrientation(pSlave), c.expectedWorld)) << c.pName;
        // Exact equality instead of a tolerance: an orient constraint has no business with the
        // position, so not even rounding may show in it.
        EXPECT_EQ(pSlave->GetTransform()->GetPosition(), Vector(1, 0, 0)) << c.pName;
    }
}

TEST_F(ConstraintTest, OrientationOfSeveralTargetsIsTheirWeightedMean)
{
    auto* pConstraint = Constrain<CDmeRigOrientConstraintOperator>(m_pSlave);
    // Turns of 20 and 60 degrees about one axis with equal weights have their mean at 40. The
    // weights sum to 2, so the slave's base turn of 90 degrees has no share.
    pConstraint->AddTarget(Dag("a", m_pRoot, Vector(0, 0, 0), AxisAngle(kZ, 20)), 1.0f);
    pConstraint->AddTarget(Dag("b", m_pRoot, Vector(0, 0, 0), AxisAngle(kZ, 60)), 1.0f);
    // The large weight makes a mistake visible: if a target without a node counted in the total or
    // added an orientation, the result would move well away from 40 degrees.
    pConstraint->AddTarget(nullptr, 5.0f);  // no dag: skipped
    Run(m_pSlave);
    EXPECT_TRUE(RotationsNear(WorldOrientation(m_pSlave), AxisAngle(kZ, 40)));
}

TEST_F(ConstraintTest, ParentConstraintWeightsAndOffsets)
{
    const Quaternion turn = AxisAngle(kX, 90);
    struct Case
    {
        const char* pName;
        float flWeight;
        Vector expectedPosition;
        Quaternion expectedOrientation;
    };
    Quaternion halfway;
    // Position and orientation blend by the same weight but separately: the position runs straight
    // from (0, 1, 5) to (4, 0, 0), with (2, 0.5, 2.5) halfway, while the orientation follows the
    // arc.
    SlerpQuaternion(AxisAngle(kZ, 90), turn, 0.5f, halfway);
    const Case cases[] = {
        {"weight 1 takes the target's transform", 1.0f, Vector(4, 0, 0), turn},
        {"weight 0 keeps the base pose", 0.0f, Vector(0, 1, 5), AxisAngle(kZ, 90)},
        {"weight 0.5 halfway", 0.5f, Vector(2, 0.5f, 2.5f), halfway},
    };
    for (const Case& c : cases)
    {
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0));
        auto* pConstraint = Constrain<CDmeRigParentConstraintOperator>(pSlave);
        pConstraint->AddTarget(Dag("target", m_pRoot, Vector(4, 0, 0), turn), c.flWeight);
        Run(pSlave);
        EXPECT_TRUE(VectorsNear(WorldPosition(pSlave), c.expectedPosition)) << c.pName;
        EXPECT_TRUE(RotationsNear(WorldOrientation(pSlave), c.expectedOrientation)) << c.pName;
    }

    // The offset it computes brings a full-weight target back to the slave's base pose.
    auto* pConstraint = Constrain<CDmeRigParentConstraintOperator>(m_pSlave);
    // The target stands apart from the slave and is turned differently, so without an offset a
    // weight of 1 would carry the slave away from its base pose.
    CDmeConstraintTarget* pTarget = pConstraint->AddTarget(Dag("target", m_pRoot, Vector(4, 2, 0), turn), 1.0f);
    Vector position;
    Quaternion orientation;
    // Fills position and orientation without touching the target; the two setters below must store
    // them before they have any effect. The test checks the round trip to the base pose and not
    // the offset's own numbers.
    pConstraint->ComputeTargetOffset(position, orientation, pTarget, true);
    pTarget->SetPositionOffset(position);
    pTarget->SetOrientationOffset(orientation);
    Run(m_pSlave);
    EXPECT_TRUE(VectorsNear(WorldPosition(m_pSlave), Vector(0, 1, 5)));
    EXPECT_TRUE(RotationsNear(WorldOrientation(m_pSlave), AxisAngle(kZ, 90)));
}

TEST_F(ConstraintTest, TargetOffsetsNeedADagAndTheAsking)
{
    auto* pConstraint = Constrain<CDmeRigPointConstraintOperator>(m_pSlave);
    CDmeConstraintTarget* pTarget = pConstraint->AddTarget(Dag("target", m_pRoot, Vector(4, 0, 0)), 1.0f);
    CDmeConstraintTarget* pNoDag = pConstraint->AddTarget(nullptr, 1.0f);
    struct Case
    {
        CDmeConstraintTarget* pTarget;
        bool bCompute;
        Vector position;
    };
    // With no request or no node the result is a zero offset. Otherwise it is the slave's base
    // position less the target's: (0, 1, 5) - (4, 0, 0) = (-4, 1, 5).
    const Case cases[] = {
        {pTarget, false, Vector(0, 0, 0)},
        {pNoDag, true, Vector(0, 0, 0)},
        {pTarget, true, Vector(-4, 1, 5)},
    };
    for (const Case& c : cases)
    {
        // Filled with values no case expects, so that a call which returns without writing its
        // outputs fails, above all in the two cases that expect zero and identity.
        Vector position(9, 9, 9);
        Quaternion orientation(9, 9, 9, 9);
        pConstraint->ComputeTargetOffset(position, orientation, c.pTarget, c.bCompute);
        EXPECT_TRUE(VectorsNear(position, c.position));
        // The target is unturned, so the orientation offset that leads to the slave is the slave's
        // whole world turn, the parent's 90 degrees about z.
        EXPECT_TRUE(RotationsNear(orientation, c.bCompute && c.pTarget == pTarget ? AxisAngle(kZ, 90)
                                                                                 : Quaternion(0, 0, 0, 1)));
    }
}

TEST_F(ConstraintTest, RotationConstraintAxes)
{
    struct Case
    {
        const char* pName;
        // Axes and angles are paired by index and the shorter list decides how many turns there
        // are, so the lists may differ in length.
        std::vector<Vector> axes;
        std::vector<float> angles;
        Quaternion expected;
    };
    Quaternion two;
    // The right factor is applied first: 90 degrees about x, then 90 about the parent's y and not
    // about the y axis already turned.
    MultiplyQuaternions(AxisAngle(kY, 90), AxisAngle(kX, 90), two);
    // (0, 0, 2) sin 45 against cos 45, normalised: a turn of 2 atan(2) about z.
    const float longAxisDegrees = float(2.0 * std::atan(2.0) * 180.0 / M_PI);
    const Case cases[] = {
        {"no entries: identity", {}, {}, Quaternion(0, 0, 0, 1)},
        {"one turn", {kZ}, {45}, AxisAngle(kZ, 45)},
        {"three axes, two angles: two turns, later about the parent axes", {kX, kY, kZ}, {90, 90}, two},
        {"a long axis turns further", {Vector(0, 0, 2)}, {90}, AxisAngle(kZ, longAxisDegrees)},
    };
    // Guards the expectation itself. The axis is not normalised before use, so the half angle has
    // tangent 2 * sin 45 / cos 45 = 2, and the whole turn is 2 * 63.43 = 126.87 degrees instead of
    // 90.
    EXPECT_NEAR(longAxisDegrees, 126.87f, 0.01f);
    for (const Case& c : cases)
    {
        // The 33 degrees about x must vanish in each case. With empty lists the result is the
        // identity, so this constraint replaces the orientation and does not fall back on the base
        // pose.
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0), AxisAngle(kX, 33));
        auto* pConstraint = Constrain<CDmeRigRotationConstraintOperator>(pSlave);
        // The string has to match the operator's attribute name as it is spelled here; the arrays
        // are filled through the attribute and not through a setter.
        CDmArrayRef<Vector> axes(pConstraint->FindAttribute("axies"));
        CDmArrayRef<float> angles(pConstraint->FindAttribute("rotations"));
        for (const Vector& axis : c.axes)
            axes.AddToTail(axis);
        for (float angle : c.angles)
            angles.AddToTail(angle);
        Run(pSlave);
        EXPECT_TRUE(RotationsNear(pSlave->GetTransform()->GetOrientation(), c.expected)) << c.pName;
        EXPECT_EQ(pSlave->GetTransform()->GetPosition(), Vector(1, 0, 0)) << c.pName;
    }
}

TEST_F(ConstraintTest, AimConstraint)
{
    struct Case
    {
        const char* pName;
        Vector target;  // world
        float flWeight;
        // Given in world space like the target, so it too passes through the parent's turn: world
        // +Y is the parent's +X.
        Vector up;
        Quaternion expectedLocal;
    };
    // The slave sits at (0, 1, 5) in the world, its parent turned 90 about z: the parent's +Y is world -X.
    const Case cases[] = {
        {"along the parent's +Y with up z: identity", Vector(-4, 1, 5), 1.0f, kZ, Quaternion(0, 0, 0, 1)},
        {"along the parent's +X", Vector(0, 5, 5), 1.0f, kZ, AxisAngle(kZ, -90)},
        {"weight 0 keeps the slave's own orientation", Vector(0, 5, 5), 0.0f, kZ, AxisAngle(kX, 10)},
        {"up along the parent's +X turns about y", Vector(-4, 1, 5), 1.0f, Vector(0, 1, 0), AxisAngle(kY, 90)},
    };
    // The slave's +Y is the axis that is aimed and its +Z follows the up vector. For the target at
    // (0, 5, 5) the direction is world +Y, the parent's +X, and -90 degrees about z carries +Y
    // there. In the last case the aim is already right, and +90 about y carries +Z onto the
    // parent's +X.
    for (const Case& c : cases)
    {
        // The 10 degrees about x tell the weight 0 case, which must keep them, from the first
        // case, which must end at the identity.
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0), AxisAngle(kX, 10));
        auto* pConstraint = Constrain<CDmeRigAimConstraintOperator>(pSlave);
        pConstraint->SetValue<Vector>("upVector", c.up);
        pConstraint->AddTarget(Dag("target", m_pRoot, c.target), c.flWeight);
        Run(pSlave);
        EXPECT_TRUE(RotationsNear(pSlave->GetTransform()->GetOrientation(), c.expectedLocal)) << c.pName;
    }
}

// An up vector along the aim direction leaves no plane to turn in; the result is still a rotation.
TEST_F(ConstraintTest, DegenerateLookAtsStayRotations)
{
    struct Case
    {
        Vector direction, up;
    };
    // Besides up vectors parallel to the aim, the third pair has a proper up vector but a
    // direction straight back along -Y, the half-turn case.
    const Case cases[] = {{kY, kY}, {Vector(0, -1, 0), Vector(0, -1, 0)}, {Vector(0, -1, 0), kZ}, {kZ, kZ}};
    for (const Case& c : cases)
    {
        for (auto lookAt : {LookAtQuaternionY, LookAtQuaternionX})
        {
            Quaternion q;
            lookAt(c.direction, c.up, q);
            // A zero cross product or a division by a vanishing length would show here as a length
            // of 0 or as NaN, and EXPECT_NEAR fails on both.
            const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            EXPECT_NEAR(length, 1.0f, kTolerance);
        }
    }
    Quaternion q;
    // Aiming +Y at -Y can be done about many axes; the up vector z singles out the half turn about
    // z, which leaves +Z where it was.
    LookAtQuaternionY(Vector(0, -1, 0), kZ, q);
    EXPECT_TRUE(RotationsNear(q, AxisAngle(kZ, 180)));
}

// A two-bone chain of unit bones along the start joint's x axis, under the root.
class IKTest : public ConstraintTest
{
protected:
    void SetUp() override
    {
        ConstraintTest::SetUp();
        // The local positions of the middle and end nodes are the bones, so their lengths are the
        // bone lengths, both 1 here. A test can change a bone by moving a node before it runs the
        // operators.
        m_pStart = Dag("start", m_pRoot, Vector(0, 0, 0));
        m_pMid = Dag("mid", m_pStart, Vector(1, 0, 0));
        m_pEnd = Dag("end", m_pMid, Vector(1, 0, 0));
        m_pIK = Make<CDmeRigIKConstraintOperator>("ik");
        Joint(m_pIK->GetStartJoint(), m_pStart);
        Joint(m_pIK->GetMidJoint(), m_pMid);
        Joint(m_pIK->GetEndJoint(), m_pEnd);
    }
    static void Joint(CDmeConstraintSlave* pJoint, CDmeDag* pDag)
    {
        ASSERT_NE(pJoint, nullptr);
        pJoint->SetValue<DmElementHandle_t>("target", pDag->GetHandle());
        // The joints themselves are made unturned, so the 5 degrees appear in a result when the
        // solver has written the base orientation, and not when it has done nothing.
        pJoint->SetBaseOrientation(AxisAngle(kZ, 5));
    }

    CDmeDag* m_pStart = nullptr;
    CDmeDag* m_pMid = nullptr;
    CDmeDag* m_pEnd = nullptr;
    CDmeRigIKConstraintOperator* m_pIK = nullptr;
};

TEST_F(IKTest, ReachAndBend)
{
    struct Case
    {
        const char* pName;
        Vector goal;
        Vector end;  // where the end joint lands
        Vector mid;
    };
    // Two unit bones spanning 1.5 form an isosceles triangle, so the middle joint is above the
    // midpoint 0.75 at a height of sqrt(1 - 0.5625), about 0.661. Here the bend goes toward +z.
    const float h = std::sqrt(1.0f - 0.75f * 0.75f);
    const Case cases[] = {
        {"beyond reach: straight toward the goal", Vector(0, 3, 0), Vector(0, 2, 0), Vector(0, 1, 0)},
        {"within reach: the end on the goal, bent toward the pole", Vector(0, 1.5f, 0), Vector(0, 1.5f, 0),
         Vector(0, 0.75f, h)},
    };
    for (const Case& c : cases)
    {
        // The framework has already run SetUp once; running it again points the members at a new
        // chain and a new operator, without the goal or the bends of the case before.
        SetUp();
        m_pIK->AddTarget(Dag("goal", m_pRoot, c.goal), 1.0f);
        // Gathering starts at the middle joint, which the operator drives together with the start
        // joint. The end joint is carried along by its parents, so its world position can be read
        // afterwards.
        const CUtlVector<CDmeOperator*> operators = Run(m_pMid);
        EXPECT_TRUE(operators.HasElement(m_pIK)) << c.pName;
        EXPECT_TRUE(VectorsNear(WorldPosition(m_pEnd), c.end)) << c.pName;
        EXPECT_TRUE(VectorsNear(WorldPosition(m_pMid), c.mid)) << c.pName;
        // Positions are never written.
        EXPECT_EQ(m_pMid->GetTransform()->GetPosition(), Vector(1, 0, 0)) << c.pName;
    }
}

// A goal nearer than the bones' difference folds the chain onto the line to the goal.
TEST_F(IKTest, NearGoalsFold)
{
    // The first bone is now 2 long and the second 1, so the end cannot come closer to the start
    // than 1, while the goal is 0.5 away. The first bone then points straight at the goal, and the
    // middle joint lands at (0, 2, 0).
    m_pMid->GetTransform()->SetPosition(Vector(2, 0, 0));
    m_pIK->AddTarget(Dag("goal", m_pRoot, Vector(0, 0.5f, 0)), 1.0f);
    Run(m_pMid);
    const Vector mid = WorldPosition(m_pMid);
    EXPECT_NEAR(mid.x, 0.0f, kTolerance);
    EXPECT_NEAR(mid.z, 0.0f, kTolerance);
    EXPECT_NEAR(mid.y, 2.0f, kTolerance);
}

TEST_F(IKTest, WithoutWeightOrDirectionTheJointsKeepTheirBaseOrientations)
{
    struct Case
    {
        const char* pName;
        Vector goal;
        float flWeight;
    };
    // Two ways to have no solution: no weight at all, or full weight with a goal at distance 0,
    // which gives no direction to turn the chain in.
    const Case cases[] = {
        {"weight 0", Vector(0, 1.5f, 0), 0.0f},
        {"goal on the start joint", Vector(0, 0, 0), 1.0f},
    };
    for (const Case& c : cases)
    {
        SetUp();
        m_pIK->AddTarget(Dag("goal", m_pRoot, c.goal), c.flWeight);
        Run(m_pMid);
        EXPECT_TRUE(RotationsNear(m_pStart->GetTransform()->GetOrientation(), AxisAngle(kZ, 5))) << c.pName;
        EXPECT_TRUE(RotationsNear(m_pMid->GetTransform()->GetOrientation(), AxisAngle(kZ, 5))) << c.pName;
    }
}

TEST_F(IKTest, AttributesAndDestruction)
{
    m_pIK->AddTarget(Dag("goal", m_pRoot, Vector(0, 1, 0)), 1.0f);
    CUtlVector<CDmAttribute*> inputs, outputs;
    m_pIK->GetInputAttributes(inputs);
    m_pIK->GetOutputAttributes(outputs);
    // Must be an ASSERT, since the lines below index the list. The end joint is an input alone:
    // its position gives the length of the second bone, and its orientation is not written.
    ASSERT_EQ(outputs.Count(), 2);
    EXPECT_EQ(outputs[0], m_pStart->GetTransform()->GetOrientationAttribute());
    EXPECT_EQ(outputs[1], m_pMid->GetTransform()->GetOrientationAttribute());
    // The joint positions come last: start, middle, end.
    ASSERT_GE(inputs.Count(), 3);
    EXPECT_EQ(inputs[inputs.Count() - 3], m_pStart->GetTransform()->GetPositionAttribute());
    EXPECT_EQ(inputs[inputs.Count() - 1], m_pEnd->GetTransform()->GetPositionAttribute());
    // The start joint stands in as the slave node. IsSlaveNamed does not follow that: the general
    // slave element from GetSlave was never bound in this fixture, so even the start joint's name
    // is refused.
    EXPECT_EQ(m_pIK->GetSlaveDag(), m_pStart);
    EXPECT_FALSE(m_pIK->IsSlaveNamed("start"));

    // Handles are taken before the destruction because pointers could not be used afterwards; a
    // handle can still be looked up and gives null once its element is gone.
    const DmElementHandle_t joints[] = {m_pIK->GetStartJoint()->GetHandle(), m_pIK->GetMidJoint()->GetHandle(),
                                        m_pIK->GetEndJoint()->GetHandle(), m_pIK->GetSlave()->GetHandle(),
                                        m_pIK->GetTarget(0)->GetHandle()};
    EXPECT_EQ(m_pIK->GetStartJoint()->FindAttribute("constraint")->GetValue<DmElementHandle_t>(), m_pIK->GetHandle());
    g_pDataModel->DestroyElement(m_pIK->GetHandle());
    for (DmElementHandle_t h : joints)
        EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
    // The constraint owns its joint elements, slave element and targets, but not the nodes they
    // refer to.
    EXPECT_NE(g_pDataModel->GetElement(m_pStart->GetHandle()), nullptr);
}

// What a point constraint reads and writes, on a target two levels down.
TEST_F(ConstraintTest, InputsAndOutputs)
{
    CDmeDag* pArm = Dag("arm", m_pRoot, Vector(1, 0, 0));
    CDmeDag* pHand = Dag("hand", pArm, Vector(1, 0, 0));
    auto* pConstraint = Constrain<CDmeRigPointConstraintOperator>(m_pSlave);
    CDmeConstraintTarget* pTarget = pConstraint->AddTarget(pHand, 1.0f);
    pConstraint->AddTarget(nullptr, 1.0f);

    const auto position = [](CDmeDag* p) { return p->GetTransform()->GetPositionAttribute(); };
    const auto orientation = [](CDmeDag* p) { return p->GetTransform()->GetOrientationAttribute(); };
    // The order is part of the check. Ancestors run from the nearest up to the root, and the
    // root's attributes appear twice, once for the target and once for the slave, as duplicates
    // are not merged. The target without a node adds nothing, not even its weight.
    const CDmAttribute* const expected[] = {
        position(pHand),    orientation(pHand),  // the target's transform, by the input mask
        position(pArm),     orientation(pArm),     position(m_pRoot), orientation(m_pRoot),  // its ancestors
        pTarget->GetWeightAttribute(),
        position(m_pParent), orientation(m_pParent), position(m_pRoot), orientation(m_pRoot),  // the slave's
        pConstraint->GetSlave()->GetBasePositionAttribute(), pConstraint->GetSlave()->GetBaseOrientationAttribute(),
    };
    CUtlVector<CDmAttribute*> inputs, outputs;
    pConstraint->GetInputAttributes(inputs);
    // Also protects the loop, which indexes the expected array by the number of inputs found.
    ASSERT_EQ(inputs.Count(), int(std::size(expected)));
    for (int i = 0; i < inputs.Count(); ++i)
        EXPECT_EQ(inputs[i], expected[i]) << i;
    pConstraint->GetOutputAttributes(outputs);
    ASSERT_EQ(outputs.Count(), 1);
    EXPECT_EQ(outputs[0], position(m_pSlave));

    // The comparison ignores case, and it is the slave's own name that counts, not its parent's. A
    // constraint bound to no node matches no name.
    EXPECT_TRUE(pConstraint->IsSlaveNamed("SLAVE"));
    EXPECT_FALSE(pConstraint->IsSlaveNamed("parent"));
    EXPECT_FALSE(Make<CDmeRigPointConstraintOperator>("unbound")->IsSlaveNamed("slave"));
}

struct KindCase
{
    const char* pType;
    // In the masks 1 stands for the position and 2 for the orientation, so 3 is both. The IK
    // constraint has output mask 0 although it writes two joint orientations, because it lists
    // those itself and not through the general slave.
    int nKind, nInputMask, nOutputMask;
};

TEST_F(ConstraintTest, KindsAndMasks)
{
    const KindCase cases[] = {
        {"DmeRigPointConstraintOperator", 1, 3, 1},  {"DmeRigOrientConstraintOperator", 2, 2, 2},
        {"DmeRigAimConstraintOperator", 3, 1, 2},    {"DmeRigIKConstraintOperator", 4, 1, 0},
        {"DmeRigParentConstraintOperator", 5, 3, 3}, {"DmeRigRotationConstraintOperator", 6, 0, 2},
    };
    for (const KindCase& c : cases)
    {
        // Created by type name, as when loading a file, so a type missing from the factory shows
        // up here as null.
        auto* pConstraint = Create<CDmeRigBaseConstraintOperator>(c.pType);
        ASSERT_NE(pConstraint, nullptr) << c.pType;
        EXPECT_EQ(pConstraint->GetConstraintKind(), c.nKind) << c.pType;
        EXPECT_EQ(pConstraint->GetTargetInputMask(), c.nInputMask) << c.pType;
        EXPECT_EQ(pConstraint->GetSlaveOutputMask(), c.nOutputMask) << c.pType;
        EXPECT_TRUE(pConstraint->AlwaysTrue());
        // The slave made with the constraint points back at it.
        EXPECT_EQ(pConstraint->GetSlave()->FindAttribute("constraint")->GetValue<DmElementHandle_t>(),
                  pConstraint->GetHandle());
    }
}

// A plain base constraint, as a file can hold one, says what it lacks and leaves the rig alone.
TEST_F(ConstraintTest, ThePlainBaseWarnsAndDoesNothing)
{
    auto* pConstraint = Constrain<CDmeRigBaseConstraintOperator>(m_pSlave);
    pConstraint->AddTarget(Dag("target", m_pRoot, Vector(7, 7, 7)), 1.0f);
    // Capturing starts after the constraint is set up, so the text holds the messages of the calls
    // below: one line each from GetConstraintKind, GetTargetInputMask and Operate.
    CLogCapture log;
    EXPECT_EQ(pConstraint->GetConstraintKind(), 0);
    EXPECT_EQ(pConstraint->GetTargetInputMask(), 0);
    pConstraint->Operate();
    EXPECT_EQ(log.Warnings(), "Derived must implement\nDerived must implement\nDerived must implement\n");
    EXPECT_TRUE(VectorsNear(WorldPosition(m_pSlave), Vector(0, 1, 5)));
}

// With undo on the constraint is only hidden, with its slave and targets, until the history that can
// bring it back is dropped.
TEST_F(ConstraintTest, DestroyingAConstraintDestroysItsSlaveAndTargets)
{
    for (const bool bUndo : {false, true})
    {
        SCOPED_TRACE(bUndo ? "undo on" : "undo off");
        auto* pConstraint = Constrain<CDmeRigPointConstraintOperator>(m_pSlave);
        CDmeDag* pTargetDag = Dag("target", m_pRoot, Vector(7, 7, 7));
        // The second target has no node. It is still an element the constraint owns and must go
        // with it.
        const DmElementHandle_t handles[] = {pConstraint->GetSlave()->GetHandle(),
                                             pConstraint->AddTarget(pTargetDag, 1.0f)->GetHandle(),
                                             pConstraint->AddTarget(nullptr, 1.0f)->GetHandle()};
        g_pDataModel->SetUndoEnabled(bUndo);
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(pConstraint->GetHandle());
        g_pDataModel->PopUndo();
        // The pointer to the constraint is used after the destruction in this branch alone: with
        // undo on the hidden object still exists, while with undo off it has been freed.
        if (bUndo)
        {
            EXPECT_EQ(g_pDataModel->GetElement(pConstraint->GetHandle()), nullptr);
            EXPECT_NE(g_pDataModel->GetElement(handles[0]), nullptr);
            // Dropping the history is what finally destroys the hidden constraint, and the slave
            // element and targets with it; the loop below then expects the same for both passes.
            g_pDataModel->ClearUndo();
            g_pDataModel->SetUndoEnabled(false);
        }
        for (DmElementHandle_t h : handles)
            EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
        // Both nodes outlive the constraint, whichever way it was destroyed.
        EXPECT_NE(g_pDataModel->GetElement(pTargetDag->GetHandle()), nullptr);
        EXPECT_NE(g_pDataModel->GetElement(m_pSlave->GetHandle()), nullptr);
    }
}

// A target node or the slave node destroyed with undo on is hidden, not gone: the constraint leaves it
// out (and writes nothing into it) until undo brings it back.
TEST_F(ConstraintTest, NodesHiddenByUndoTakeNoPartUntilBroughtBack)
{
    const Vector base(0, 1, 5), target(10, 0, 0);
    for (const bool bSlave : {false, true})
    {
        SCOPED_TRACE(bSlave ? "slave" : "target");
        CDmeDag* pSlave = Dag("slave", m_pParent, Vector(1, 0, 0));
        auto* pConstraint = Constrain<CDmeRigPointConstraintOperator>(pSlave);
        CDmeDag* pTarget = Dag("target", m_pRoot, target);
        pConstraint->AddTarget(pTarget, 1.0f);
        CUtlVector<CDmeOperator*> operators;
        // Listed by hand and not gathered from the slave, because the constraint must also run
        // while the slave node itself is hidden.
        operators.AddToTail(pConstraint);
        int nMode = 0;
        // A new mode makes the constraint run again.
        const auto run = [&] {
            g_pDataModel->PushUndo("run", "run");
            pConstraint->SetValue<int>("mode", ++nMode);
            RunOperators(operators);
            g_pDataModel->PopUndo();
        };
        run();
        ASSERT_TRUE(VectorsNear(WorldPosition(pSlave), target));
        // Puts the slave back at its base pose, so that the next run has to produce its own result
        // and the target position cannot be left over from this one.
        pSlave->GetTransform()->SetPosition(Vector(1, 0, 0));

        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement((bSlave ? pSlave : pTarget)->GetHandle());
        g_pDataModel->PopUndo();
        run();
        // With the target hidden the total weight is 0, so the slave gets its base pose. With the
        // slave hidden there is no pose to read until it has been brought back.
        if (!bSlave)
        {
            EXPECT_TRUE(VectorsNear(WorldPosition(pSlave), base));
        }
        // Two groups to take back, newest first: the run, then the destruction. This also returns
        // the mode to 1.
        g_pDataModel->Undo();
        g_pDataModel->Undo();
        EXPECT_TRUE(VectorsNear(WorldPosition(pSlave), base));
        // The counter is not undone with the attribute, so this run sets the mode to 3 over the
        // restored 1, and the change is enough to make the constraint run.
        run();
        EXPECT_TRUE(VectorsNear(WorldPosition(pSlave), target));
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

// Constraints that read each other's slaves make a cycle a file can hold: gathering ends, each
// constraint listed once.
TEST_F(ConstraintTest, ConstraintCyclesEndGathering)
{
    CDmeDag* pOther = Dag("other", m_pRoot, Vector(3, 0, 0));
    auto* pFirst = Constrain<CDmeRigPointConstraintOperator>(m_pSlave);
    pFirst->AddTarget(pOther, 1.0f);
    auto* pSecond = Constrain<CDmeRigPointConstraintOperator>(pOther);
    pSecond->AddTarget(m_pSlave, 1.0f);
    CUtlVector<CDmeOperator*> operators;
    m_pSlave->GatherAncestryOperators(operators);
    // The inputs of a constraint come before it: the first constraint reads the other node, which
    // the second one writes, so the second is listed first. Its own input, the slave, leads back
    // to the first constraint, and there the walk stops.
    ASSERT_EQ(operators.Count(), 2);
    EXPECT_EQ(operators[0], pSecond);
    EXPECT_EQ(operators[1], pFirst);

    // A constraint whose target is its own slave.
    auto* pSelf = Constrain<CDmeRigOrientConstraintOperator>(pOther);
    pSelf->AddTarget(pOther, 1.0f);
    operators.RemoveAll();
    // Its input is the node it writes, so the walk meets the constraint itself at once; it must
    // not be listed among its own inputs.
    pSelf->GatherInputOperators(operators);
    EXPECT_FALSE(operators.HasElement(pSelf));
}

// Target counts come from files: many targets are averaged without trouble.
TEST_F(ConstraintTest, ManyTargets)
{
    auto* pConstraint = Constrain<CDmeRigParentConstraintOperator>(m_pSlave);
    constexpr int kTargets = 500;
    // Half the targets lie at x = 0 and half at x = 2, so equal weights average to x = 1. The
    // weights sum to 500, which leaves the base pose no share.
    for (int i = 0; i < kTargets; ++i)
        pConstraint->AddTarget(Dag("t", m_pRoot, Vector(float(i % 2) * 2.0f, 0, 0)), 1.0f);
    Run(m_pSlave);
    EXPECT_TRUE(VectorsNear(WorldPosition(m_pSlave), Vector(1, 0, 0)));
    EXPECT_TRUE(RotationsNear(WorldOrientation(m_pSlave), Quaternion(0, 0, 0, 1)));
}

// Channels of a clip that animate the slave dag go to the slave element and back.
TEST_F(ConstraintTest, ChannelsRouteToTheSlaveAndBack)
{
    auto* pConstraint = Constrain<CDmeRigParentConstraintOperator>(m_pSlave);
    CDmeTransform* pTransform = m_pSlave->GetTransform();
    CDmeFilmClip* pFilm = Make<CDmeFilmClip>("film");
    CDmeTrackGroup* pGroup = Make<CDmeTrackGroup>("group");
    // Routing is given the film clip alone, so the channels must be reachable from it through the
    // track group, the track and the channels clip.
    pFilm->AddTrackGroup(pGroup);
    CDmeChannelsClip* pClip = Make<CDmeChannelsClip>("anim");
    pGroup->AddTrack("channels", DMECLIP_CHANNEL)->AddClip(pClip);
    CDmElement* pControl = Create("DmeTransformControl", "control");
    pControl->SetValue<Vector>("valuePosition", Vector(0, 0, 0));
    CDmeChannel* pPosition = Make<CDmeChannel>("position");
    pPosition->SetValue<DmElementHandle_t>("fromElement", pControl->GetHandle());
    pPosition->SetValue<CUtlString>("fromAttribute", CUtlString("valuePosition"));
    pPosition->SetOutput(pTransform, "position");
    pPosition->SetMode(CDmeChannel::MODE_PASS);
    // This channel has no source element, unlike the position channel. It must be redirected both
    // ways all the same.
    CDmeChannel* pOrientation = Make<CDmeChannel>("orientation");
    pOrientation->SetOutput(pTransform, "orientation");
    pClip->AddChannel(pPosition);
    pClip->AddChannel(pOrientation);

    pTransform->SetPosition(Vector(1, 2, 3));
    CDmeConstraintSlave* pSlave = pConstraint->GetSlave();
    // Two effects: the slave element takes the node's current position as its base position, and
    // both channels write to the slave element from then on, which leaves the node itself to the
    // constraint.
    pConstraint->RouteChannelsToSlave(pFilm);
    EXPECT_EQ(pSlave->GetBasePosition(), Vector(1, 2, 3));
    EXPECT_EQ(pPosition->GetToElement(), pSlave);
    EXPECT_EQ(pOrientation->GetToElement(), pSlave);

    // Differs from the base position (1, 2, 3) and from the control's (0, 0, 0), so the last check
    // can tell which of them was copied.
    pTransform->SetPosition(Vector(4, 5, 6));
    pConstraint->RouteChannelsToDag(pFilm);
    EXPECT_EQ(pPosition->GetToElement(), pTransform);
    EXPECT_EQ(pOrientation->GetToElement(), pTransform);
    // Routing back also stores the node's present position in the control the channel reads from,
    // so that source and node agree.
    EXPECT_EQ(pControl->GetValue<Vector>("valuePosition"), Vector(4, 5, 6));
}

}  // namespace
