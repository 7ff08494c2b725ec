/*
 * Checks the arithmetic that logs apply to their value types: averaging, blending, sums, noise,
 * curve segments, rotations, matching and printing. The tests call free functions and
 * LogValueTraits directly with small literals, so no elements or data model are involved. Much of
 * what is pinned down is where types differ: some blend, some hold the first value, some clamp or
 * truncate. DmeTime_t literals count tenths of a millisecond, so 10000 is one second. Results that
 * pass through trigonometry are compared with a tolerance or SameRotation, others exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "elements/anim/dmelogvalues.h"
#include "mathlib/interpolatortypes.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "tests/elements/logtest.h"
#include "tests/logcapture.h"

namespace
{

// Draws fixed values and records the bounds it was asked for.
class FakeNoise : public ILogNoiseGenerator
{
public:
    float DrawFloat(float flLo, float flHi) override
    {
        // Bounds are kept in call order, so a test can check how many draws were made and in which
        // order.
        m_Bounds.emplace_back(flLo, flHi);
        // Half the upper bound is predictable yet not zero: a draw from -1 to 1 gives 0.5.
        return flHi * 0.5f;
    }
    int DrawInt(int nLo, int) override { return nLo; }

    std::vector<std::pair<float, float>> m_Bounds;
};

// A turn by a about z has z = sin(a/2) and w = cos(a/2), so atan2 gives half the angle in radians;
// doubling and 57.29578 turn that into degrees. x and y are ignored, so the result means nothing
// for other axes.
float AngleAboutZ(const Quaternion& q)
{
    return 2.0f * std::atan2(q.z, q.w) * 57.29578f;
}

TEST(LogValueMath, Averages)
{
    const Color colors[] = {Color(10, 20, 30, 255), Color(20, 40, 50, 255)};
    Color color;
    AverageValues(color, colors, 2);
    EXPECT_EQ(color, Color(15, 30, 40, 255));
    // A count of zero overwrites the earlier result with zeros instead of leaving it alone.
    AverageValues(color, colors, 0);
    EXPECT_EQ(color, Color(0, 0, 0, 0));

    // Each value weighs 1/i against the running blend: the mean of 0, 60 and 120 degrees is 60.
    const Quaternion quats[] = {RotationZ(0), RotationZ(60), RotationZ(120)};
    // Traced: 0 and 60 blended by 1/2 give 30, then 30 and 120 blended by 1/3 give 60.
    Quaternion q;
    AverageValues(q, quats, 3);
    EXPECT_NEAR(AngleAboutZ(q), 60.0f, 1e-3f);
    AverageValues(q, quats, 0);
    EXPECT_EQ(q, kIdentityQuaternion);

    const DmeTime_t times[] = {DmeTime_t(0), DmeTime_t(1), DmeTime_t(1)};
    DmeTime_t time;
    AverageValues(time, times, 3);
    EXPECT_EQ(time, DmeTime_t(0));  // 2/3 truncated

    const Vector vectors[] = {Vector(1, 2, 3), Vector(3, 4, 5)};
    Vector v;
    AverageValues(v, vectors, 2);
    EXPECT_EQ(v, Vector(2, 3, 4));

    // This type is not averaged: the first value comes back unchanged.
    const Vector4D held[] = {Vector4D(1, 2, 3, 4), Vector4D(5, 6, 7, 8)};
    Vector4D v4;
    AverageValues(v4, held, 2);
    EXPECT_EQ(v4, held[0]);

    const QAngle angles[] = {QAngle(0, 10, 0), QAngle(0, 30, 0)};
    QAngle angle;
    AverageValues(angle, angles, 2);
    EXPECT_NEAR(angle.y, 20.0f, 1e-3f);
}

TEST(LogValueMath, InterpolationMasksAndHeldTypes)
{
    // Bits 0, 1 and 2 let x, y and z through. Mask 5 is binary 101, so x and z reach the midpoint
    // 1 while y stays 0.
    const struct
    {
        int nMask;
        Vector expected;
    } masks[] = {{5, Vector(1, 0, 1)}, {7, Vector(1, 1, 1)}, {0, Vector(0, 0, 0)}, {2, Vector(0, 1, 0)}};
    for (const auto& m : masks)
    {
        Vector v;
        InterpolateValue(v, 0.5f, Vector(0, 0, 0), Vector(2, 2, 2), m.nMask);
        EXPECT_EQ(v, m.expected) << m.nMask;
    }

    // Integers hold the first value even at 0.9 of the way; strings below do the same.
    int n;
    InterpolateValue(n, 0.9f, 3, 9);
    EXPECT_EQ(n, 3);
    // Times do blend, but the fraction is cut off: 1.5 becomes 1. Colour channels follow suit,
    // with 127.5 giving 127 and 0.5 giving 0.
    DmeTime_t t;
    InterpolateValue(t, 0.5f, DmeTime_t(0), DmeTime_t(3));
    EXPECT_EQ(t, DmeTime_t(1));
    Color c;
    InterpolateValue(c, 0.5f, Color(0, 0, 0, 0), Color(255, 100, 1, 255));
    EXPECT_EQ(c, Color(127, 50, 0, 127));
    CUtlString s;
    InterpolateValue(s, 0.5f, CUtlString("a"), CUtlString("b"));
    EXPECT_STREQ(s.Get(), "a");
    // The mask of 0 has no effect on a rotation, which still reaches the halfway angle.
    Quaternion q;
    InterpolateValue(q, 0.5f, RotationZ(0), RotationZ(90), 0);
    EXPECT_TRUE(SameRotation(q, RotationZ(45)));
}

TEST(LogValueMath, ColorAndMatrixSums)
{
    // Channels saturate instead of wrapping: 200 + 100 stops at 255, and 10 - 20 below stops at 0.
    Color c;
    AddValues(c, Color(200, 10, 0, 255), Color(100, 10, 0, 1));
    EXPECT_EQ(c, Color(255, 20, 0, 255));
    SubtractValues(c, Color(10, 20, 0, 0), Color(20, 10, 0, 0));
    EXPECT_EQ(c, Color(0, 10, 0, 0));

    KMatrix a, b, m;
    IdentityKMatrix(a);
    IdentityKMatrix(b);
    AddValues(m, a, b);
    EXPECT_EQ(m.m[2][2], 2.0f);
    SubtractValues(m, a, b);
    EXPECT_EQ(m, KMatrix());
}

TEST(LogValueMath, NoiseDrawsOncePerComponentInOrder)
{
    // A scale of zero still costs one draw, so the generator advances by the same amount whatever
    // the scale.
    FakeNoise noise;
    float f = 0.0f;
    AddNoise(&noise, 0.0f, 4.0f, f);
    EXPECT_EQ(f, 4.0f);
    ASSERT_EQ(noise.m_Bounds.size(), 1u);

    noise.m_Bounds.clear();
    Vector v;
    // The scale's sign is dropped when the bounds are formed: -1 asks for -1 to 1. The draws 0.5,
    // 1 and 0 are then added to 10, 20 and 30.
    AddNoise(&noise, Vector(-1, 2, 0), Vector(10, 20, 30), v);
    EXPECT_EQ(v, Vector(10.5f, 21, 30));
    EXPECT_EQ(noise.m_Bounds, (std::vector<std::pair<float, float>>{{-1, 1}, {-2, 2}, {-0.0f, 0}}));

    noise.m_Bounds.clear();
    Quaternion q;
    // An identity scale adds no turn, yet three draws are made, so the base rotation must come
    // back.
    AddNoise(&noise, kIdentityQuaternion, RotationZ(30), q);
    EXPECT_EQ(noise.m_Bounds.size(), 3u);
    EXPECT_TRUE(SameRotation(q, RotationZ(30)));
}

TEST(LogValueMath, CurvesHoldBlendAndClamp)
{
    // The curve runs between keys 1 and 2, and the outer keys serve only as neighbours. Halfway
    // between 0.25 and 0.75 the linear result is 0.5.
    const DmeTime_t times[] = {DmeTime_t(0), DmeTime_t(10000), DmeTime_t(20000), DmeTime_t(30000)};
    const float values[] = {0.0f, 0.25f, 0.75f, 1.0f};
    const int kLinear = Interpolator_MakeCurveType(INTERPOLATE_LINEAR_INTERP, INTERPOLATE_LINEAR_INTERP);
    const int kHold = Interpolator_MakeCurveType(INTERPOLATE_HOLD, INTERPOLATE_HOLD);
    const struct
    {
        int nType1, nType2;
        float flMin, flMax;
        float expected;
    } cases[] = {
        {kLinear, kLinear, 0.0f, 1.0f, 0.5f},
        {kHold, kLinear, 0.0f, 1.0f, 0.25f},             // key 1 holds its value
        {kLinear, kHold, 0.0f, 1.0f, 0.75f},             // key 2 holds its value
        {kHold, kLinear, 0.5f, 1.0f, 0.5f},              // the hold is still clamped
        {kLinear, kLinear, 0.0f, 0.3f, 0.3f},
    };
    for (const auto& c : cases)
    {
        const int types[] = {0, c.nType1, c.nType2, 0};
        EXPECT_FLOAT_EQ(InterpolateCurve(0.5f, times, values, types, c.flMin, c.flMax), c.expected);
    }

    // Overshooting splines stay in range.
    const float bouncy[] = {1.0f, 0.0f, 1.0f, 0.0f};
    const int catmull = Interpolator_MakeCurveType(INTERPOLATE_CATMULLROM, INTERPOLATE_CATMULLROM);
    const int types[] = {catmull, catmull, catmull, catmull};
    for (int i = 0; i <= 20; ++i)
    {
        const float r = InterpolateCurve(float(i) / 20.0f, times, bouncy, types, 0.0f, 1.0f);
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
    }

    const Vector points[] = {Vector(0, 0, 0), Vector(0, 0, 0), Vector(2, 4, 6), Vector(2, 4, 6)};
    const int linear[] = {kLinear, kLinear, kLinear, kLinear};
    // The limits 0 and 0 do not clamp a vector, otherwise the result would be zero.
    EXPECT_EQ(InterpolateCurve(0.5f, times, points, linear, 0.0f, 0.0f), Vector(1, 2, 3));
    const Quaternion quats[] = {RotationZ(0), RotationZ(10), RotationZ(50), RotationZ(60)};
    // Only the second half of key 1's curve type is a hold, and that is enough: the result is
    // exactly key 1's 10 degrees, where a blend would give 30.
    const int holdOut[] = {0, Interpolator_MakeCurveType(0, INTERPOLATE_HOLD), kLinear, 0};
    EXPECT_EQ(InterpolateCurve(0.5f, times, quats, holdOut, 0.0f, 0.0f), RotationZ(10));
}

TEST(LogValueMath, QuaternionOperationsOfStamping)
{
    Quaternion q;
    ScaleRotationAngle(RotationZ(90), 0.5f, q);
    EXPECT_TRUE(SameRotation(q, RotationZ(45)));
    // A w rounded past 1 is still a rotation (by nothing), not a non-number.
    ScaleRotationAngle(Quaternion(0, 0, 0, 1.0000001f), 2.0f, q);
    EXPECT_FALSE(std::isnan(q.w));
    EXPECT_TRUE(SameRotation(q, kIdentityQuaternion));

    Quaternion aboutX;
    AxisAngleToQuaternion(Vector(1, 0, 0), 40.0f, aboutX);
    Matrix3x4 turn;
    AxisAngleToMatrix(Vector(0, 0, 1), 90.0f, turn);
    // The quarter turn about z carries the x axis onto y. Only the vector part is turned, so the
    // 40 degree angle stays and w must be equal to the last bit.
    RotateQuaternionVectorPart(q, turn, aboutX);
    Quaternion aboutY;
    AxisAngleToQuaternion(Vector(0, 1, 0), 40.0f, aboutY);
    EXPECT_TRUE(SameRotation(q, aboutY));
    EXPECT_EQ(q.w, aboutX.w);
}

TEST(LogValueMath, MatchingAndComponents)
{
    using VT = LogValueTraits<Vector>;
    // The tolerance is inclusive: a difference of exactly 0.01 matches and 0.0101 does not.
    EXPECT_TRUE(VT::Match(Vector(0.01f, 0, 0), Vector(0, 0, 0), 0.01f));
    EXPECT_FALSE(VT::Match(Vector(0.0101f, 0, 0), Vector(0, 0, 0), 0.01f));
    const Quaternion q = RotationZ(33);
    // A quaternion and its negative are the same rotation, so they match even with no tolerance.
    EXPECT_TRUE(LogValueTraits<Quaternion>::Match(Quaternion(-q.x, -q.y, -q.z, -q.w), q, 0.0f));
    EXPECT_TRUE(LogValueTraits<float>::Match(1.0f, 1.5f, 0.5f));
    // Integers ignore the tolerance and must be equal.
    EXPECT_FALSE(LogValueTraits<int>::Match(1, 2, 10.0f));

    EXPECT_EQ(LogValueTraits<Color>::Component(Color(1, 2, 3, 4), 2), 3.0f);
    // An index past the last component reads as 0, here for colours and below for matrices and
    // vectors.
    EXPECT_EQ(LogValueTraits<Color>::Component(Color(1, 2, 3, 4), 4), 0.0f);
    EXPECT_EQ(LogValueTraits<bool>::Component(true, 0), 1.0f);
    // Times are given in seconds: 25000 ticks are 2.5.
    EXPECT_FLOAT_EQ(LogValueTraits<DmeTime_t>::Component(DmeTime_t(25000), 0), 2.5f);
    KMatrix m;
    IdentityKMatrix(m);
    // Index 5 of the 16 entries lies on the diagonal, in the second row and column.
    EXPECT_EQ(LogValueTraits<KMatrix>::Component(m, 5), 1.0f);
    EXPECT_EQ(LogValueTraits<KMatrix>::Component(m, 16), 0.0f);
    EXPECT_EQ(LogValueTraits<Vector>::Component(Vector(1, 2, 3), 3), 0.0f);
}

TEST(LogValueMath, FlattenKeyLines)
{
    CLogCapture capture;
    // Times are printed as raw ticks, not seconds. Numeric components get six decimals inside
    // brackets, while a string is printed bare.
    PrintFlattenKey(1, DmeTime_t(0), DmeTime_t(10), Vector(1, 2, 3), DmeTime_t(5));
    PrintFlattenKey(2, DmeTime_t(-5), DmeTime_t(5), CUtlString("pose"), DmeTime_t(0));
    PrintFlattenKey(0, DmeTime_t(1), DmeTime_t(2), Quaternion(0, 0, 0, 1), DmeTime_t(1));
    EXPECT_EQ(capture.Text(),
              "Layer 1:  adding key at time 5 [0 -> 10], value [1.000000 2.000000 3.000000]\n"
              "Layer 2:  adding key at time 0 [-5 -> 5], value pose\n"
              "Layer 0:  adding key at time 1 [1 -> 2], value [0.000000 0.000000 0.000000 1.000000]\n");
}

}  // namespace
