/*
 * Checks quaternion interpolation, algebra and conversions against results that can be worked out
 * by hand or reached by a second route, such as a matrix product. Inputs mostly come from angles
 * or an axis through the small helpers, and results are compared by component where the sign
 * matters and as rotations where q and -q are equally good. Several tests pass the output as one
 * of the inputs, because callers may do the same. Opposite, zero and tied inputs get their own
 * cases, since a plain formula would divide by zero or pick a side at random there.
 */
#include <cmath>

#include "mathlib/mathlib.h"
#include "mathlib/spline.h"
#include "tests/mathlib/mathtest.h"

namespace
{
const Quaternion kIdentity(0, 0, 0, 1);

// Turns the output parameter into a return value, so that rotations can be written inside case
// tables.
Quaternion FromAngles(float pitch, float yaw, float roll)
{
    Quaternion q;
    AnglesToQuaternion(QAngle(pitch, yaw, roll), q);
    return q;
}

Quaternion AboutAxis(Vector axis, float degrees)
{
    Quaternion q;
    AxisAngleQuaternion(axis, degrees, q);
    return q;
}

float Length(const Quaternion& q)
{
    return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}
} // namespace

TEST(MathQuaternion, Slerp)
{
    // sin 45 = cos 45 = 0.7071, so (0, 0, h, h) is the quarter turn about z that lies half way to
    // the half turn (0, 0, 1, 0).
    const float h = 0.70710677f;
    const Quaternion a = FromAngles(10, 20, 30);
    const Quaternion b = FromAngles(-40, 100, 5);
    const Quaternion negA(-a.x, -a.y, -a.z, -a.w);
    struct Case { Quaternion p, q; float t; Quaternion expected; };
    const Case cases[] = {
        {kIdentity, Quaternion(0, 0, 1, 0), 0.5f, Quaternion(0, 0, h, h)},
        {kIdentity, AboutAxis(Vector(0, 0, 1), 90), 0.5f, AboutAxis(Vector(0, 0, 1), 45)},
        {a, b, 0.0f, a},
        {a, b, 1.0f, b},
        // -p is aligned to p first, so every t gives p.
        {a, negA, 0.0f, a},
        {a, negA, 0.3f, a},
        {a, negA, 1.0f, a},
        // Nearly equal inputs take the linear weights.
        {kIdentity, kIdentity, 0.25f, kIdentity},
    };
    for (const Case& c : cases)
    {
        Quaternion out;
        SlerpQuaternion(c.p, c.q, c.t, out);
        ExpectNear(out, c.expected);
    }

    // Shorter arc: slerp towards -b equals slerp towards b.
    Quaternion toB, toNegB;
    // The dot products of a with b and with -b have opposite signs, so one of these two calls has
    // to flip its second input to give the common result.
    SlerpQuaternion(a, b, 0.4f, toB);
    SlerpQuaternion(a, Quaternion(-b.x, -b.y, -b.z, -b.w), 0.4f, toNegB);
    ExpectNear(toB, toNegB);

    // Aliased output.
    Quaternion inOut = a;
    SlerpQuaternion(inOut, b, 0.4f, inOut);
    // The tolerance is zero: writing in place must give the very same values, which needs the
    // inputs to be read before the output is stored.
    ExpectNear(inOut, toB, 0.0f);
}

TEST(MathQuaternion, SlerpNoAlignOppositeInputs)
{
    const Quaternion ps[] = {kIdentity, FromAngles(30, 60, 90), Quaternion(0.5f, 0.5f, 0.5f, 0.5f)};
    for (const Quaternion& p : ps)
    {
        const Quaternion q(-p.x, -p.y, -p.z, -p.w);
        // Swapping components in pairs with one sign changed makes the dot product with q cancel:
        // -xy + yx - zw + wz = 0. Opposite quaternions define no single arc between them, so the
        // path runs from p to this vector and ends there at t = 1, not at q. For the identity it
        // is (0, 0, 1, 0).
        const Quaternion perpendicular(-q.y, q.x, -q.w, q.z);
        struct Case { float t; Quaternion expected; };
        const Case cases[] = {{0.0f, p}, {1.0f, perpendicular}};
        for (const Case& c : cases)
        {
            Quaternion out;
            SlerpQuaternionNoAlign(p, q, c.t, out);
            ExpectNear(out, c.expected, 1e-6f);
        }
        // Half way between two perpendicular unit quaternions is still unit length.
        Quaternion mid;
        // The weights are both sin 45, so the length is 0.7071 * sqrt(1 + 1) = 1.
        SlerpQuaternionNoAlign(p, q, 0.5f, mid);
        EXPECT_NEAR(Length(mid), 1.0f, 1e-5f);
    }
}

TEST(MathQuaternion, Blends)
{
    const Quaternion a = FromAngles(0, 30, 0);
    const Quaternion b = FromAngles(0, 90, 0);
    const Quaternion negB(-b.x, -b.y, -b.z, -b.w);
    Quaternion out;

    struct Case { Quaternion p, q; float t; Quaternion expected; };
    // Equal weights on two unit quaternions give a sum that bisects their angle, so yaw 30 and yaw
    // 90 meet exactly at 60 once normalized. The row with negB reaches the same result only if it
    // is flipped towards a first.
    const Case aligned[] = {
        {a, b, 0.0f, a},
        {a, b, 1.0f, b},
        {a, negB, 0.5f, FromAngles(0, 60, 0)},
        {a, b, 0.5f, FromAngles(0, 60, 0)},
    };
    for (const Case& c : aligned)
    {
        BlendQuaternions(c.p, c.q, c.t, out);
        ExpectNear(out, c.expected);
    }

    // Without alignment the opposite quaternions cancel and the zero result stays.
    BlendQuaternionsNoAlign(kIdentity, Quaternion(0, 0, 0, -1), 0.5f, out);
    // 0.5 * 1 + 0.5 * -1 leaves length zero; dividing by that length would turn the components
    // into NaN.
    EXPECT_EQ(out, Quaternion(0, 0, 0, 0));
    BlendQuaternionsNoAlign(a, b, 0.5f, out);
    EXPECT_NEAR(Length(out), 1.0f, 1e-6f);

    struct IdCase { Quaternion p; float t; Quaternion expected; };
    // The target is whichever of (0, 0, 0, 1) and (0, 0, 0, -1) has the sign of the input's w, so
    // the negated input ends at w = -1. A zero quaternion has to come through as zero.
    const IdCase toIdentity[] = {
        {a, 0.0f, a},
        {a, 1.0f, kIdentity},
        {Quaternion(-a.x, -a.y, -a.z, -a.w), 1.0f, Quaternion(0, 0, 0, -1)},
        {AboutAxis(Vector(1, 0, 0), 90), 0.5f, AboutAxis(Vector(1, 0, 0), 45)},
        {Quaternion(0, 0, 0, 0), 0.0f, Quaternion(0, 0, 0, 0)},
    };
    for (const IdCase& c : toIdentity)
    {
        BlendQuaternionToIdentity(c.p, c.t, out);
        ExpectNear(out, c.expected, 2e-3f);
    }
}

TEST(MathQuaternion, AlignQuaternion)
{
    const Quaternion p = FromAngles(0, 10, 0);
    Quaternion out;
    AlignQuaternion(p, Quaternion(-p.x, -p.y, -p.z, -p.w), out);
    EXPECT_EQ(out, p);
    AlignQuaternion(p, p, out);
    EXPECT_EQ(out, p);
    // A tie keeps q.
    AlignQuaternion(Quaternion(1, 0, 0, 0), Quaternion(0, 1, 0, 0), out);
    // Both (0, 1, 0, 0) and its negative are at squared distance 2 from (1, 0, 0, 0), so the flip
    // may happen only when the negative is strictly nearer.
    EXPECT_EQ(out, Quaternion(0, 1, 0, 0));
    Quaternion inOut(-p.x, -p.y, -p.z, -p.w);
    AlignQuaternion(p, inOut, inOut);
    EXPECT_EQ(inOut, p);
}

TEST(MathQuaternion, MultiplyMatchesMatrixProductAndAliases)
{
    const Quaternion p = FromAngles(20, 30, 40);
    const Quaternion q = FromAngles(-50, 60, 10);
    Quaternion pq;
    MultiplyQuaternions(p, q, pq);

    Matrix3x4 mp, mq, mpq, expected;
    QuaternionToMatrix(p, mp);
    QuaternionToMatrix(q, mq);
    QuaternionToMatrix(pq, mpq);
    // The factors stand in the same order in both products; swapping one pair would give a
    // different rotation, as these two do not share an axis.
    ConcatenateTransforms(mp, mq, expected);
    ExpectNear(mpq, expected);

    // Each component of a product needs all four components of both factors, so storing one early
    // would spoil the rest. The first factor, the second and both at once are tried as the output.
    Quaternion outP = p, outQ = q;
    MultiplyQuaternions(outP, q, outP);
    EXPECT_EQ(outP, pq);
    MultiplyQuaternions(p, outQ, outQ);
    EXPECT_EQ(outQ, pq);
    Quaternion self = p, selfExpected;
    MultiplyQuaternions(p, p, selfExpected);
    MultiplyQuaternions(self, self, self);
    EXPECT_EQ(self, selfExpected);
}

TEST(MathQuaternion, NormalizeAndInvert)
{
    Quaternion q(0, 3, 0, 4);
    // The return value is the length before scaling: sqrt(9 + 16) = 5, which leaves 3 / 5 and 4 /
    // 5. For a zero quaternion it is 0 and nothing is divided.
    EXPECT_FLOAT_EQ(NormalizeQuaternion(q), 5.0f);
    ExpectNear(q, Quaternion(0, 0.6f, 0, 0.8f));
    Quaternion zero(0, 0, 0, 0);
    EXPECT_EQ(NormalizeQuaternion(zero), 0.0f);
    EXPECT_EQ(zero, Quaternion(0, 0, 0, 0));

    Quaternion inv;
    InvertQuaternion(Quaternion(0, 0, 0, 0), inv);
    // The inverse of zero is its conjugate without the division, so x, y and z become -0 and w
    // stays +0. The signs need signbit because -0 == 0 holds in the comparison that follows.
    EXPECT_TRUE(std::signbit(inv.x) && std::signbit(inv.y) && std::signbit(inv.z));
    EXPECT_FALSE(std::signbit(inv.w));
    EXPECT_EQ(inv, Quaternion(0, 0, 0, 0));

    const Quaternion scaled(0, 0, 2, 0); // |q|^2 = 4
    // The conjugate is divided by the squared length, not the length: -2 / 4 = -0.5.
    InvertQuaternion(scaled, inv);
    ExpectNear(inv, Quaternion(0, 0, -0.5f, 0));

    const Quaternion r = FromAngles(12, 34, 56);
    Quaternion product;
    InvertQuaternion(r, inv);
    MultiplyQuaternions(inv, r, product);
    ExpectSameRotation(product, kIdentity);
}

TEST(MathQuaternion, AngleBetween)
{
    const Quaternion a = FromAngles(10, 20, 30);
    struct Case { Quaternion p, q; float degrees; };
    // The angle is that of the rotation leading from p to q, at most 180 degrees, and the sign of
    // either quaternion does not count. A turn of 270 gives a dot product of cos 135, which is
    // negative, and so comes out as 360 - 270 = 90.
    const Case cases[] = {
        {a, a, 0.0f},
        {a, Quaternion(-a.x, -a.y, -a.z, -a.w), 0.0f},
        {kIdentity, AboutAxis(Vector(0, 0, 1), 90), 90.0f},
        {AboutAxis(Vector(1, 0, 0), 10), AboutAxis(Vector(1, 0, 0), 130), 120.0f},
        {kIdentity, AboutAxis(Vector(0, 1, 0), 270), 90.0f}, // the shorter way round
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AngleBetweenQuaternions(c.p, c.q), c.degrees, 1e-2f);
}

TEST(MathQuaternion, ScaleQuaternion)
{
    struct Case { Quaternion p; float t; Quaternion expected; };
    // The factor multiplies the rotation angle and is not limited to 0..1: 90 * 0.5 = 45 and 40 *
    // 2 = 80. With factor 0 the vector part vanishes but w keeps its sign, so an input with w =
    // -0.8 ends at -1.
    const Case cases[] = {
        {AboutAxis(Vector(0, 0, 1), 90), 0.0f, kIdentity},
        {Quaternion(0.6f, 0, 0, -0.8f), 0.0f, Quaternion(0, 0, 0, -1)},
        {AboutAxis(Vector(0, 0, 1), 90), 0.5f, AboutAxis(Vector(0, 0, 1), 45)},
        {AboutAxis(Vector(1, 0, 0), 60), 1.0f, AboutAxis(Vector(1, 0, 0), 60)},
        {AboutAxis(Vector(0, 1, 0), 40), 2.0f, AboutAxis(Vector(0, 1, 0), 80)},
    };
    for (const Case& c : cases)
    {
        Quaternion out;
        ScaleQuaternion(c.p, c.t, out);
        ExpectNear(out, c.expected, 1e-5f);
    }
}

TEST(MathQuaternion, AngleAndMatrixConversions)
{
    // The pitches stay away from 90 degrees either way, where yaw and roll turn about the same
    // axis and could not be told apart when the angles are read back.
    const QAngle cases[] = {QAngle(30, 40, 50), QAngle(0, 0, 0), QAngle(-60, 135, -20), QAngle(5, -170, 100)};
    for (const QAngle& angles : cases)
    {
        Quaternion q;
        AnglesToQuaternion(angles, q);
        EXPECT_NEAR(Length(q), 1.0f, 1e-6f);

        Matrix3x4 fromQ, fromAngles;
        QuaternionToMatrix(q, fromQ);
        AnglesToMatrix(angles, fromAngles);
        ExpectNear(fromQ, fromAngles);

        QAngle back;
        QuaternionToAngles(q, back);
        ExpectNear(back, angles);

        Quaternion viaMatrix, viaTrace;
        Vector position;
        MatrixToQuaternion(fromAngles, viaMatrix);
        ExpectSameRotation(viaMatrix, q);
        // The translation goes into column 3 and leaves the rotation columns alone, so the same
        // quaternion is expected again together with this position.
        SetMatrixColumn(Vector(1, 2, 3), 3, fromAngles);
        MatrixToQuaternionPosition(fromAngles, viaTrace, position);
        ExpectSameRotation(viaTrace, q);
        EXPECT_EQ(position, Vector(1, 2, 3));

        RadianAngles radians;
        QuaternionToRadianAngles(q, radians);
        Quaternion fromRadians;
        RadianAnglesToQuaternion(radians, fromRadians);
        ExpectSameRotation(fromRadians, q);
        // The radian form has roll in x, whereas QAngle has it in z; 0.017453292 is pi / 180, so a
        // roll of 50 gives about 0.8727.
        EXPECT_NEAR(radians.x, angles.z * 0.017453292f, 1e-4f);
    }
}

TEST(MathQuaternion, MatrixToQuaternionPositionBranches)
{
    // Half turns have trace 0 and take the largest-diagonal branches.
    struct Case { Vector axis; float degrees; };
    // With a fourth diagonal element of 1 the trace is 2 + 2 cos(angle): 0 for 180 degrees and
    // about 0.03 for 170, just above zero. The half turns about x, y and z make each diagonal
    // element the largest in turn.
    const Case cases[] = {
        {Vector(1, 0, 0), 180}, {Vector(0, 1, 0), 180}, {Vector(0, 0, 1), 180}, {Vector(0, 0, 1), 170},
        {Vector(0.6f, 0.8f, 0), 200},
    };
    for (const Case& c : cases)
    {
        Matrix3x4 m;
        AxisAngleToMatrix(c.axis, c.degrees, m);
        Quaternion q;
        // Filled with nines so that the zeros expected below must have been written by the call.
        Vector position(9, 9, 9);
        MatrixToQuaternionPosition(m, q, position);
        ExpectSameRotation(q, AboutAxis(c.axis, c.degrees), 1e-5f);
        EXPECT_EQ(position, Vector(0, 0, 0));
    }
    Quaternion q;
    Vector position;
    // No particular rotation is expected of a default-constructed matrix, only that x and w come
    // out finite.
    MatrixToQuaternionPosition(Matrix3x4(), q, position);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w));
}

TEST(MathQuaternion, BasisVectorsNegateTheSecondVector)
{
    // forward x up is the second vector that direction-to-rotation callers pass in.
    const Vector forward(0, 1, 0), up(0, 0, 1);
    // (0, 1, 0) x (0, 0, 1) = (1, 0, 0), which points right when facing along forward. A rotation
    // matrix needs left, (-1, 0, 0), as its second column; using the vector as it is would
    // describe a mirror image, which no quaternion can represent.
    const Vector second = forward.Cross(up);
    Quaternion q;
    BasisVectorsToQuaternion(forward, second, up, q);
    ExpectSameRotation(q, AboutAxis(Vector(0, 0, 1), 90));

    BasisVectorsToQuaternion(Vector(1, 0, 0), Vector(0, -1, 0), Vector(0, 0, 1), q);
    ExpectSameRotation(q, kIdentity);
}

TEST(MathQuaternion, AxisAngleAndPositionMatrix)
{
    Quaternion q;
    AxisAngleToQuaternion(Vector(0, 0, 1), 180, q);
    ExpectNear(q, Quaternion(0, 0, 1, 0), 1e-6f);

    Matrix3x4 m;
    QuaternionPositionToMatrix(AboutAxis(Vector(0, 0, 1), 90), Vector(4, 5, 6), m);
    Vector p;
    // The rotation comes before the translation: (1, 0, 0) turns to (0, 1, 0), and adding (4, 5,
    // 6) gives (4, 6, 6).
    TransformPoint(Vector(1, 0, 0), m, p);
    ExpectNear(p, Vector(4, 6, 6));
}

TEST(MathQuaternion, AverageQuaternions)
{
    const Quaternion a = FromAngles(10, 20, 30);
    const Quaternion b = FromAngles(-30, 80, 0);
    const Quaternion twiceA(a.x * 2, a.y * 2, a.z * 2, a.w * 2);
    Quaternion out;

    // The count, not the array, says how many values take part, and the weights may be null. No
    // values at all give the identity; a single one is returned as it is.
    struct Case { int count; Quaternion values[2]; const float* weights; Quaternion expected; };
    const float firstOnly[] = {1.0f, 0.0f};
    const float unnormalized[] = {3.0f, 3.0f};
    const Case cases[] = {
        {0, {a, b}, nullptr, kIdentity},
        {1, {b, a}, nullptr, b},
        {2, {a, a}, nullptr, a},
        {2, {twiceA, twiceA}, nullptr, twiceA}, // the length is kept
        {2, {a, b}, firstOnly, a},
        {2, {a, Quaternion(-a.x, -a.y, -a.z, -a.w)}, nullptr, a},
    };
    for (const Case& c : cases)
    {
        AverageQuaternions(out, c.count, c.values, c.weights);
        ExpectNear(out, c.expected, 1e-5f);
    }

    // Two rotations about one axis average to the middle angle; weights are normalised.
    const Quaternion pair[] = {AboutAxis(Vector(0, 0, 1), 20), AboutAxis(Vector(0, 0, 1), 60)};
    // Weights 3 and 3 add up to 6 and so count as one half each, giving (20 + 60) / 2 = 40
    // degrees.
    AverageQuaternions(out, 2, pair, unnormalized);
    ExpectNear(out, AboutAxis(Vector(0, 0, 1), 40), 1e-5f);
}

TEST(MathQuaternion, HermiteSplines)
{
    // The curve runs from the second key to the third, with the differences q1 - q0 and q2 - q1 as
    // tangents. That is where the weights below come from: q1 gets 0.5 + 0.125 + 0.125 = 0.75, q2
    // gets 0.5 - 0.125 = 0.375 and q0 gets -0.125.
    const Quaternion q0 = FromAngles(0, 0, 0), q1 = FromAngles(0, 30, 0), q2 = FromAngles(0, 60, 0);
    struct Case { float t; Quaternion expected; };
    // At t = 0.5 the weights are h00 = 0.5, h10 = 0.125, h11 = -0.125: 0.375 q2 + 0.75 q1 - 0.125 q0, normalised.
    Quaternion mid(0.375f * q2.x + 0.75f * q1.x - 0.125f * q0.x, 0.375f * q2.y + 0.75f * q1.y - 0.125f * q0.y,
                   0.375f * q2.z + 0.75f * q1.z - 0.125f * q0.z, 0.375f * q2.w + 0.75f * q1.w - 0.125f * q0.w);
    NormalizeQuaternion(mid);
    const Case cases[] = {{0.0f, q1}, {1.0f, q2}, {0.5f, mid}};
    for (const Case& c : cases)
    {
        Quaternion out;
        // The middle key goes in negated while the expected values use it unnegated, so the keys
        // have to be brought to one sign before weighting; otherwise its share would be
        // subtracted.
        HermiteSplineQuaternion(q0, Quaternion(-q1.x, -q1.y, -q1.z, -q1.w), q2, c.t, out);
        ExpectNear(out, c.expected, 1e-5f);
    }

    const Vector p0(0, 0, 0), p1(1, 1, 0), p2(2, 2, 0);
    struct VCase { float t; Vector expected; };
    // The same weights give 0.375 * 2 + 0.75 * 1 - 0.125 * 0 = 1.5 in x and y.
    const VCase points[] = {{0.0f, p1}, {1.0f, p2}, {0.5f, Vector(1.5f, 1.5f, 0)}};
    for (const VCase& c : points)
    {
        Vector out;
        HermiteSpline(p0, p1, p2, c.t, out);
        ExpectNear(out, c.expected);
    }
}
