// Exact evaluation of the FBX layer: curve segments of every interpolation and tangent kind, and
// the node transform chain with pivots, offsets, pre/post rotation, rotation orders, inherit types
// and geometric offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "importers/fbx/layer/fbximporter.h"

namespace
{
// Short names for the flag bits that the key tables below combine. One interpolation kind is
// joined by bitwise or with a tangent kind, and with kWeighted where the stored weights are to
// count.
constexpr uint32_t kConstant = FbxAnimCurve::eInterpolationConstant;
constexpr uint32_t kLinear = FbxAnimCurve::eInterpolationLinear;
constexpr uint32_t kCubic = FbxAnimCurve::eInterpolationCubic;
constexpr uint32_t kUser = FbxAnimCurve::eTangentUser;
constexpr uint32_t kAuto = FbxAnimCurve::eTangentAuto;
constexpr uint32_t kBreak = FbxAnimCurve::eTangentGenericBreak;
// Both ends of a segment are marked at once: the right side of the key that starts it and the left
// side of the key that ends it, because the starting key stores the data for both.
constexpr uint32_t kWeighted = FbxAnimCurve::eWeightedRight | FbxAnimCurve::eWeightedNextLeft;

// Rounds to the nearest tick instead of truncating. A product that lands just below a whole
// number, as 0.594 seconds might, would otherwise lose one tick.
int64_t Ticks(double seconds)
{
    return int64_t(std::llround(seconds * double(FbxTime::kTicksPerSecond)));
}

// One key in seconds, with the tangent data of the segment that starts at it. m_Right is the slope
// leaving this key and m_NextLeft the slope arriving at the next one, both in value per second, so
// the next key need not repeat the arriving slope. The default weights of one third make time run
// evenly along the Bezier, which is what lets Hermite() serve as the expected value.
struct Key
{
    double m_Seconds;
    double m_Value;
    uint32_t m_Flags;
    float m_Right = 0, m_NextLeft = 0;
    double m_WeightRight = 1.0 / 3.0, m_WeightNextLeft = 1.0 / 3.0;
};

// The cubic with third weights in Hermite form, which the Bezier of the segment equals.
double Hermite(double v0, double v1, double sR, double sL, double dt, double u)
{
    const double u2 = u * u, u3 = u2 * u;
    // The slopes are per second while u runs from 0 to 1, so dt scales them. Hermite(0, 10, 10, 0,
    // 1, 0.5) weighs both values by 0.5 and the leaving slope by 0.125: 0.125 * 10 + 0.5 * 10 =
    // 6.25.
    return (2 * u3 - 3 * u2 + 1) * v0 + (u3 - 2 * u2 + u) * dt * sR + (-2 * u3 + 3 * u2) * v1 + (u3 - u2) * dt * sL;
}

// Gives each test an empty scene and two builders, Curve() and Node(), that turn plain tables into
// layer objects. The tests evaluate those objects directly, without reading a file.
class FbxEvaluationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager = FbxManager::Create();
        m_pScene = FbxScene::Create(m_pManager, "");
    }
    void TearDown() override { m_pManager->Destroy(); }

    // Builds a curve in the scene from the table, passing the keys on in the order given, without
    // sorting them. CurveEdges depends on this to hand over a key that goes back in time.
    FbxAnimCurve* Curve(const std::vector<Key>& keys)
    {
        CUtlVector<FbxAnimCurveKey> out;
        for (const Key& k : keys)
        {
            FbxAnimCurveKey key;
            key.m_Time = Ticks(k.m_Seconds);
            key.m_Value = k.m_Value;
            key.m_Flags = k.m_Flags;
            key.m_Data[0] = k.m_Right;
            key.m_Data[1] = k.m_NextLeft;
            // The two weights share one slot of the key data, so they go in as a pair.
            key.m_Data[2] = FbxAnimCurve::PackWeights(k.m_WeightRight, k.m_WeightNextLeft);
            out.AddToTail(key);
        }
        FbxAnimCurve* pCurve = m_pScene->CreateAnimCurve("");
        pCurve->SetKeys(out);
        return pCurve;
    }
    // A null parent hangs the node under the scene's root. Nodes all get the same name, so tests
    // must tell them apart by pointer.
    FbxNode* Node(FbxNode* pParent, const FbxNodeTransform& t)
    {
        FbxNode* pNode = m_pScene->CreateNode("n");
        (pParent ? pParent : m_pScene->GetRootNode())->AddChild(pNode);
        pNode->SetTransform(t);
        return pNode;
    }

    FbxManager* m_pManager = nullptr;
    FbxScene* m_pScene = nullptr;
};

TEST_F(FbxEvaluationTest, CurveSegments)
{
    // x(u) of the weighted segment 0.9 / 0.1 at u = 0.3: 3 * 0.49 * 0.3 * 0.9 + 3 * 0.7 * 0.09 * 0.9
    // + 0.027 = 0.594, where the value with flat ends is 3 * 0.7 * 0.09 * 10 + 0.027 * 10 = 2.16.
    const struct
    {
        const char* m_pName;
        std::vector<Key> m_Keys;
        // Time on the curve, not the segment's u. In the two-second user case 0.5 seconds is u =
        // 0.25, which is why that case passes 0.25 to Hermite().
        double m_Seconds;
        // In the auto cases the inner key's slope is the chord between its neighbours: (0 - 0) / 2
        // = 0 in the first and (30 - 0) / 3 = 10 in the second. In the middle weighted case the
        // control values are 0 + 30 * 0.5 = 15 and 10 - 0 * 0.5 = 10, and equal weights put time
        // 0.5 at u = 0.5, giving 85 / 8 = 10.625. The same key without the weighted flags must
        // give 8.75.
        double m_Expected;
    } kCases[] = {
        {"before the first key", {{1, 5, kLinear}, {2, 7, kLinear}}, 0, 5},
        {"after the last key", {{1, 5, kLinear}, {2, 7, kLinear}}, 3, 7},
        {"on a key", {{1, 5, kLinear}, {2, 7, kLinear}}, 2, 7},
        {"linear", {{1, 5, kLinear}, {2, 7, kLinear}}, 1.25, 5.5},
        {"constant", {{1, 5, kConstant}, {2, 7, kLinear}}, 1.75, 5},
        {"constant next", {{1, 5, kConstant | FbxAnimCurve::eConstantNext}, {2, 7, kLinear}}, 1.25, 7},
        {"cubic user", {{0, 0, kCubic | kUser, 10, 0}, {1, 10, kCubic | kUser}}, 0.5, Hermite(0, 10, 10, 0, 1, 0.5)},
        {"cubic user over two seconds", {{0, 0, kCubic | kUser, 10, -4}, {2, 10, kCubic | kUser}}, 0.5, Hermite(0, 10, 10, -4, 2, 0.25)},
        {"cubic break", {{0, 0, kCubic | kBreak, 0, 20}, {1, 10, kCubic | kBreak}}, 0.5, Hermite(0, 10, 0, 20, 1, 0.5)},
        // Stored slopes of auto keys are stale: the chords decide (one-sided at the ends).
        {"cubic auto", {{0, 0, kCubic | kAuto, 99, 99}, {1, 10, kCubic | kAuto, 99, 99}, {2, 0, kCubic | kAuto}}, 0.5,
         Hermite(0, 10, 10, 0, 1, 0.5)},
        {"cubic auto, second segment", {{0, 0, kCubic | kAuto}, {1, 10, kCubic | kAuto}, {3, 30, kCubic | kAuto}}, 2,
         Hermite(10, 30, 10, 10, 2, 0.5)},
        {"weighted, middle", {{0, 0, kCubic | kUser | kWeighted, 30, 0, 0.5, 0.5}, {1, 10, kCubic | kUser}}, 0.5,
         (0 + 3 * 15.0 + 3 * 10.0 + 10) / 8},
        {"weighted, time solved", {{0, 0, kCubic | kUser | kWeighted, 0, 0, 0.9, 0.1}, {1, 10, kCubic | kUser}}, 0.594, 2.16},
        {"unweighted flags ignore the weights", {{0, 0, kCubic | kUser, 30, 0, 0.5, 0.5}, {1, 10, kCubic | kUser}}, 0.5,
         Hermite(0, 10, 30, 0, 1, 0.5)},
    };
    for (const auto& c : kCases)
        EXPECT_NEAR(Curve(c.m_Keys)->Evaluate(FbxTime(Ticks(c.m_Seconds))), c.m_Expected, 1e-9) << c.m_pName;
}

TEST_F(FbxEvaluationTest, CurveEdges)
{
    // The third key lies before the second in time and is dropped, which leaves two. At one second
    // the line from 1 to 3 then gives 2; had the key been kept, its 100 would show there.
    FbxAnimCurve* pCurve = Curve({{0, 1, kLinear}, {2, 3, kLinear}, {1, 100, kLinear}});
    EXPECT_EQ(pCurve->KeyGetCount(), 2);
    EXPECT_DOUBLE_EQ(pCurve->Evaluate(FbxTime(Ticks(1))), 2);
    // A curve without keys evaluates to 0.
    EXPECT_EQ(Curve({})->Evaluate(FbxTime(0)), 0);
    // Key times at the ends of the tick range: no overflow between them.
    CUtlVector<FbxAnimCurveKey> keys;
    keys.SetCount(3);
    // The distance from the first key to the last does not fit in int64_t, and the middle key's
    // auto tangent needs just that distance between its neighbours. A plain signed subtraction
    // would overflow.
    keys[0].m_Time = INT64_MIN;
    keys[1].m_Time = 0;
    keys[2].m_Time = INT64_MAX;
    keys[1].m_Value = 1;
    for (FbxAnimCurveKey& k : keys)
        k.m_Flags = kCubic | kAuto;
    FbxAnimCurve* pWide = m_pScene->CreateAnimCurve("");
    pWide->SetKeys(keys);
    // One time in each segment. Only finiteness is asked for, since the point is that the huge
    // spans give no infinity or NaN.
    EXPECT_TRUE(std::isfinite(pWide->Evaluate(FbxTime(INT64_MIN / 2))));
    EXPECT_TRUE(std::isfinite(pWide->Evaluate(FbxTime(INT64_MAX / 2))));
}

// Rotates v about an axis (0 x, 1 y, 2 z) by degrees.
FbxVector4 Turn(int axis, double degrees, const FbxVector4& v)
{
    const double r = degrees * 3.14159265358979323846 / 180.0;
    // The two axes that turn, in cyclic order, so that a positive angle is right-handed: about z
    // (2) they are x and y, and 90 degrees takes x to y; about y (1) they are z and x.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    FbxVector4 out = v;
    // Both lines read from v and write to out. Turning in place would feed the new first component
    // into the second. The component along the axis keeps its copied value.
    out[a] = std::cos(r) * v[a] - std::sin(r) * v[b];
    out[b] = std::sin(r) * v[a] + std::cos(r) * v[b];
    return out;
}

void ExpectPoint(const FbxVector4& got, const FbxVector4& want, const std::string& what)
{
    // Only x, y and z are compared; the fourth component is ignored. The tolerance is absolute,
    // which suits the small coordinates used here.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], 1e-12) << what << " axis " << k;
}

TEST_F(FbxEvaluationTest, LocalTransformChain)
{
    using T = FbxNodeTransform;
    // One entry to override in the node's transform: the index into m_Vectors and its value.
    // Entries that a case does not list keep the defaults of FbxNodeTransform.
    struct Vec
    {
        int m_nVector;
        FbxVector4 m_Value;
    };
    const struct
    {
        const char* m_pName;
        std::vector<Vec> m_Vectors;
        // Switches pre- and post-rotation on. The same pre-rotation of 90 degrees moves (1, 0, 0)
        // to (0, 1, 0) when this is set and leaves it alone when it is not; the plain rotation
        // works either way.
        bool m_bRotationActive;
        // The point is in the node's own space and the expected value in its parent's. About the
        // pivot (1, 0, 0), the point (2, 0, 0) becomes (1, 0, 0) relative to it, turns to (0, 1,
        // 0) and ends at (1, 1, 0). For the pre-rotation outside the rotation, (1, 0, 0) turns
        // about z to (0, 1, 0) and then about x to (0, 0, 1); the reverse order would end at (0,
        // 1, 0).
        FbxVector4 m_Point, m_Expected;
    } kCases[] = {
        {"translation", {{T::eTranslation, {1, 2, 3}}}, false, {0, 0, 0}, {1, 2, 3}},
        {"rotation", {{T::eRotation, {0, 0, 90}}}, false, {1, 0, 0}, {0, 1, 0}},
        {"rotation pivot stays", {{T::eRotation, {0, 0, 90}}, {T::eRotationPivot, {1, 0, 0}}}, false, {1, 0, 0}, {1, 0, 0}},
        {"rotation about the pivot", {{T::eRotation, {0, 0, 90}}, {T::eRotationPivot, {1, 0, 0}}}, false, {2, 0, 0}, {1, 1, 0}},
        {"rotation offset", {{T::eRotation, {0, 0, 90}}, {T::eRotationOffset, {5, 0, 0}}}, false, {1, 0, 0}, {5, 1, 0}},
        {"scaling pivot", {{T::eScaling, {2, 2, 2}}, {T::eScalingPivot, {1, 0, 0}}}, false, {2, 0, 0}, {3, 0, 0}},
        {"scaling offset", {{T::eScalingOffset, {0, 5, 0}}}, false, {0, 0, 0}, {0, 5, 0}},
        {"scale then rotate then translate", {{T::eScaling, {2, 1, 1}}, {T::eRotation, {0, 0, 90}}, {T::eTranslation, {0, 0, 1}}},
         false, {1, 0, 0}, {0, 2, 1}},
        {"pre-rotation", {{T::ePreRotation, {0, 0, 90}}}, true, {1, 0, 0}, {0, 1, 0}},
        {"pre-rotation inactive", {{T::ePreRotation, {0, 0, 90}}}, false, {1, 0, 0}, {1, 0, 0}},
        {"post-rotation is inverted", {{T::ePostRotation, {0, 0, 90}}}, true, {1, 0, 0}, {0, -1, 0}},
        {"pre-rotation outside the rotation", {{T::ePreRotation, {90, 0, 0}}, {T::eRotation, {0, 0, 90}}}, true, {1, 0, 0}, {0, 0, 1}},
        {"geometric offsets leave the node", {{T::eGeometricTranslation, {0, 0, 5}}, {T::eGeometricScaling, {3, 3, 3}}}, false,
         {1, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : kCases)
    {
        FbxNodeTransform t;
        for (const Vec& v : c.m_Vectors)
            t.m_Vectors[v.m_nVector] = v.m_Value;
        t.m_bRotationActive = c.m_bRotationActive;
        FbxNode* pNode = Node(nullptr, t);
        ExpectPoint(pNode->EvaluateLocalTransform().MultT(c.m_Point), c.m_Expected, c.m_pName);
        // The node hangs directly under the root, so its global placement must equal the local
        // one.
        ExpectPoint(pNode->EvaluateGlobalTransform().MultT(c.m_Point), c.m_Expected, c.m_pName);
    }
}

TEST_F(FbxEvaluationTest, RotationOrders)
{
    // The order's first axis turns first.
    const struct
    {
        int m_nOrder;
        // Axes in the order in which they are applied to the point, 0 for x to 2 for z.
        int m_Axes[3];
    } kOrders[] = {{0, {0, 1, 2}}, {1, {0, 2, 1}}, {2, {1, 2, 0}}, {3, {1, 0, 2}}, {4, {2, 0, 1}}, {5, {2, 1, 0}}};
    // Three different angles and a point with no equal coordinates keep the six orders apart.
    // Order 0 takes (1, 2, 3) to about (-0.232, 3.616, 0.933).
    const FbxVector4 angles(30, 60, 90);
    const FbxVector4 p(1, 2, 3);
    for (const auto& o : kOrders)
    {
        FbxNodeTransform t;
        t.m_Vectors[FbxNodeTransform::eRotation] = angles;
        t.m_nRotationOrder = o.m_nOrder;
        FbxVector4 want = p;
        // Angles are looked up by axis, not by place in the order: the rotation vector holds x, y,
        // z whatever the order is.
        for (int axis : o.m_Axes)
            want = Turn(axis, angles[axis], want);
        ExpectPoint(Node(nullptr, t)->EvaluateLocalTransform().MultT(p), want, "order " + std::to_string(o.m_nOrder));
    }
}

TEST_F(FbxEvaluationTest, InheritTypes)
{
    // Grandparent scaled 3, parent scaled (2, 1, 1), child turned 90 degrees about z at x = 1.
    // What the child's axes become: RSrs takes the parent's whole matrix, RrSs scales after the
    // child's turn, Rrs drops the parent's own scale but keeps the grandparent's.
    const struct
    {
        int m_nType;
        // Images of the child's x and y unit vectors. With RSrs, y turns to (-1, 0, 0) and is then
        // scaled by 2 and 3 along x, giving -6. With RrSs the scales act along the child's own
        // axes before its turn, so x grows by 6 and then points along y. With Rrs only the
        // grandparent's 3 is left on both.
        FbxVector4 m_X, m_Y;
    } kCases[] = {
        {FbxNodeTransform::eInheritRSrs, {0, 3, 0}, {-6, 0, 0}},
        {FbxNodeTransform::eInheritRrSs, {0, 6, 0}, {-3, 0, 0}},
        {FbxNodeTransform::eInheritRrs, {0, 3, 0}, {-3, 0, 0}},
    };
    for (const auto& c : kCases)
    {
        FbxNodeTransform grand, parent, child;
        grand.m_Vectors[FbxNodeTransform::eScaling] = FbxVector4(3, 3, 3);
        parent.m_Vectors[FbxNodeTransform::eScaling] = FbxVector4(2, 1, 1);
        child.m_Vectors[FbxNodeTransform::eRotation] = FbxVector4(0, 0, 90);
        child.m_Vectors[FbxNodeTransform::eTranslation] = FbxVector4(1, 0, 0);
        child.m_nInheritType = c.m_nType;
        // The innermost call runs first, so the chain is built from the grandparent down and each
        // result is the parent of the next.
        FbxNode* pChild = Node(Node(Node(nullptr, grand), parent), child);
        const FbxAMatrix g = pChild->EvaluateGlobalTransform();
        const std::string what = "inherit type " + std::to_string(c.m_nType);
        // The child's origin is the parent's placement of its translation in every type.
        ExpectPoint(g.GetT(), FbxVector4(6, 0, 0), what);
        // Subtracting the image of the origin removes the translation, so the checks below see
        // only rotation and scale.
        const FbxVector4 o = g.MultT(FbxVector4(0, 0, 0));
        const FbxVector4 x = g.MultT(FbxVector4(1, 0, 0)), y = g.MultT(FbxVector4(0, 1, 0));
        ExpectPoint(FbxVector4(x[0] - o[0], x[1] - o[1], x[2] - o[2]), c.m_X, what + " x");
        ExpectPoint(FbxVector4(y[0] - o[0], y[1] - o[1], y[2] - o[2]), c.m_Y, what + " y");
    }
}

// Binds a curve to a single axis of a property and checks that the other axes hold their bound
// values, while the pivot, which has no curves, still comes from the node.
TEST_F(FbxEvaluationTest, PartialChannelsKeepTheirStaticAxes)
{
    FbxNodeTransform t;
    t.m_Vectors[FbxNodeTransform::eTranslation] = FbxVector4(10, 0, 3);
    t.m_Vectors[FbxNodeTransform::eRotationPivot] = FbxVector4(1, 2, 0);
    FbxNode* pNode = Node(nullptr, t);
    FbxAnimStack* pStack = m_pScene->CreateAnimStack("take");
    FbxPropertyCurves* pCurves = pStack->AddPropertyCurves(pNode, FbxNodeTransform::eTranslation);
    // Axes without a curve take their value from here. The numbers repeat the node's own x and z
    // translation, so only y moves while the stack is in use.
    pCurves->m_Values[0] = 10;
    pCurves->m_Values[2] = 3;
    pCurves->m_pCurves[1] = Curve({{0, 0, kLinear}, {1, 4, kLinear}});
    FbxPropertyCurves* pRotation = pStack->AddPropertyCurves(pNode, FbxNodeTransform::eRotation);
    pRotation->m_pCurves[2] = Curve({{0, 0, kLinear}, {1, 180, kLinear}});
    // The evaluator reads curves from the stack set as its context, so this must come before the
    // timed evaluations below.
    m_pScene->GetEvaluator()->SetContext(pStack);
    // Half a turn about the pivot (1, 2) moves the origin to (2, 4).
    ExpectPoint(pNode->EvaluateGlobalTransform(FbxTime(Ticks(0.5))).MultT(FbxVector4(1, 2, 0)), FbxVector4(11, 4, 3), "pivot");
    // At one second the origin has turned to (2, 4, 0), and the translation (10, 4, 3) is added:
    // (12, 8, 3). Halfway, the pivot point itself stays put under the rotation and gets only the
    // translation (10, 2, 3).
    ExpectPoint(pNode->EvaluateGlobalTransform(FbxTime(Ticks(1))).GetT(), FbxVector4(12, 8, 3), "turned");
    // The rest placement ignores the curves.
    ExpectPoint(pNode->EvaluateGlobalTransform().GetT(), FbxVector4(10, 0, 3), "rest");
}

// A node can change when a curve or channel drives a part of the transform that its global
// transform reads, on it or on an ancestor; such a node is evaluated anew at each time, the others
// once for all times. A curve whose keys are all equal still counts.
TEST_F(FbxEvaluationTest, NodesThatCanChange)
{
    using T = FbxNodeTransform;
    // The ways a stack can drive a node in the table below. The three channel kinds need nodes
    // built with transform links; the others use nodes with a plain transform.
    enum Driver
    {
        NONE,
        CURVE,
        EQUAL_KEYS,
        AXIS_VALUES, // bound without curves: the bound values replace the rest values
        WHOLE_CHANNEL,
        LINK_CHANNEL,
        GEOMETRIC_LINK_CHANNEL,
    };
    const struct
    {
        const char* m_pWhat;
        Driver m_Driver;
        // Read only by the drivers that bind property curves; the other rows put 0 here as a
        // filler.
        int m_nProperty;
        bool m_bOnParent;
        // Expected answer for the child. It is true for parts that the global transform reads, on
        // the child or its parent, and false for the geometric ones, which place the node's
        // geometry but not the node.
        bool m_bChanges;
    } kCases[] = {
        {"nothing bound", NONE, 0, false, false},
        {"translation", CURVE, T::eTranslation, false, true},
        {"rotation", CURVE, T::eRotation, false, true},
        {"scaling", CURVE, T::eScaling, false, true},
        {"rotation offset", CURVE, T::eRotationOffset, false, true},
        {"rotation pivot", CURVE, T::eRotationPivot, false, true},
        {"scaling offset", CURVE, T::eScalingOffset, false, true},
        {"scaling pivot", CURVE, T::eScalingPivot, false, true},
        {"pre-rotation", CURVE, T::ePreRotation, false, true},
        {"post-rotation", CURVE, T::ePostRotation, false, true},
        {"equal keys", EQUAL_KEYS, T::eTranslation, false, true},
        {"axis values", AXIS_VALUES, T::eTranslation, false, true},
        {"geometric translation", CURVE, T::eGeometricTranslation, false, false},
        {"geometric rotation", CURVE, T::eGeometricRotation, false, false},
        {"geometric scaling", CURVE, T::eGeometricScaling, false, false},
        {"curve on the parent", CURVE, T::eRotation, true, true},
        {"geometric curve on the parent", CURVE, T::eGeometricScaling, true, false},
        {"whole-node channel", WHOLE_CHANNEL, 0, false, true},
        {"link channel", LINK_CHANNEL, 0, false, true},
        {"geometric link channel", GEOMETRIC_LINK_CHANNEL, 0, false, false},
        {"channel on the parent", WHOLE_CHANNEL, 0, true, true},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        // Starts each case with a new manager, scene and evaluator, so no stack, node or cached
        // placement carries over. The framework's own TearDown then destroys the last pair.
        TearDown();
        SetUp();
        const bool bLinks = c.m_Driver == WHOLE_CHANNEL || c.m_Driver == LINK_CHANNEL || c.m_Driver == GEOMETRIC_LINK_CHANNEL;
        // Makes a node of the kind the driver needs. With links it gets an ordinary one at index 0
        // and a geometric one at index 1, the indices that the link channel cases bind to.
        const auto make = [&](FbxNode* pParent) {
            if (!bLinks)
                return Node(pParent, FbxNodeTransform());
            FbxNode* pNode = m_pScene->CreateNode("n");
            (pParent ? pParent : m_pScene->GetRootNode())->AddChild(pNode);
            pNode->AddTransformLink(FbxAMatrix(FbxVector4(1, 0, 0), FbxQuaternion(), FbxVector4(1, 1, 1)));
            pNode->AddTransformLink(FbxAMatrix(), true);
            return pNode;
        };
        FbxNode* pParent = make(nullptr);
        FbxNode* pChild = make(pParent);
        // Stands beside the driven branch and is never bound, so it must stay still in every case.
        FbxNode* pSibling = make(nullptr);
        FbxNode* pDriven = c.m_bOnParent ? pParent : pChild;
        FbxAnimStack* pStack = m_pScene->CreateAnimStack("take");
        switch (c.m_Driver)
        {
        case NONE: break;
        case CURVE:
        case EQUAL_KEYS:
            // Only the x axis gets a curve, from 1 to 2 or, for equal keys, from 1 to 1. One
            // driven axis must be enough for the node to count.
            pStack->AddPropertyCurves(pDriven, c.m_nProperty)->m_pCurves[0] =
                Curve({{0, 1, kLinear}, {1, c.m_Driver == CURVE ? 2.0 : 1.0, kLinear}});
            break;
        case AXIS_VALUES: pStack->AddPropertyCurves(pDriven, c.m_nProperty)->m_Values[0] = 5; break;
        case WHOLE_CHANNEL: pStack->AddChannel(pDriven)->m_Translation.AddToTail(FbxVectorKey{FbxTime(0), FbxVector4(0, 1, 0)}); break;
        case LINK_CHANNEL:
        case GEOMETRIC_LINK_CHANNEL:
            pStack->AddChannel(pDriven, c.m_Driver == LINK_CHANNEL ? 0 : 1)
                ->m_Translation.AddToTail(FbxVectorKey{FbxTime(0), FbxVector4(0, 1, 0)});
            break;
        }
        FbxAnimEvaluator* pEvaluator = m_pScene->GetEvaluator();
        pEvaluator->SetContext(pStack);
        EXPECT_EQ(pEvaluator->CanChange(pChild), c.m_bChanges);
        // Change passes down the hierarchy, not up: the parent can change only when it is driven
        // itself, not when its child is.
        EXPECT_EQ(pEvaluator->CanChange(pParent), c.m_bChanges && c.m_bOnParent);
        EXPECT_FALSE(pEvaluator->CanChange(pSibling));
        EXPECT_FALSE(pEvaluator->CanChange(m_pScene->GetRootNode()));
        // A node that cannot change is placed the same at the rest time and at any other. The cache
        // would hand a still node's first placement back at every time: each time is evaluated on
        // its own.
        const auto placed = [&](FbxNode* pNode, FbxTime time) {
            pEvaluator->Reset();
            return pNode->EvaluateGlobalTransform(time);
        };
        for (FbxNode* pNode : {pChild, pSibling})
        {
            // A child that can change may be placed differently at the two times, so only still
            // nodes are compared.
            if (pNode == pChild && c.m_bChanges)
                continue;
            const FbxAMatrix rest = placed(pNode, FBXSDK_TIME_INFINITE), later = placed(pNode, FbxTime(Ticks(0.5)));
            // Compares bytes, without a tolerance: a still node must go through the same
            // arithmetic at any time, not merely end up close.
            EXPECT_EQ(std::memcmp(rest.m, later.m, sizeof(rest.m)), 0) << (pNode == pChild ? "child" : "sibling");
        }
        // Without a stack nothing changes.
        pEvaluator->SetContext(nullptr);
        EXPECT_FALSE(pEvaluator->CanChange(pChild));
    }
}
} // namespace
