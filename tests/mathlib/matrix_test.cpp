/*
 * Checks the scalar, vector, angle and matrix functions of the math library against known values
 * and against each other. Matrix3x4 holds a rotation in its first three columns and a translation
 * in the fourth, while KMatrix is a full 4x4 matrix; both are indexed by row and then column. Many
 * tests build a transform from angles, push it through an operation and compare with the
 * definition, a round trip or the identity. Results that must not depend on whether output and
 * input share storage are compared for equality, the others within a tolerance.
 */
#include <cmath>

#include "mathlib/mathlib.h"
#include "tests/mathlib/mathtest.h"

namespace
{
// A rigid transform with a non-trivial rotation and translation.
Matrix3x4 SampleTransform(float pitch, float yaw, float roll, Vector position)
{
    Matrix3x4 m;
    AnglesPositionToMatrix(QAngle(pitch, yaw, roll), position, m);
    return m;
}

Matrix3x4 Identity3x4()
{
    Matrix3x4 m;
    SetIdentityMatrix(m);
    return m;
}
} // namespace

TEST(MathScalars, RemapValue)
{
    struct Case { float val, a, b, c, d, expected; };
    // With a == b there is no range to divide by, so the result is a step: d from b upwards and c
    // below it. Otherwise the scale is linear: 3 in 2..4 is halfway and gives 15, while 6 is twice
    // the range past 2 and gives 10 + 2 * 10 = 30.
    const Case cases[] = {
        {5, 2, 2, 0, 1, 1},   // a == b, val above
        {2, 2, 2, 0, 1, 1},   // a == b, val equal
        {1, 2, 2, 0, 1, 0},   // a == b, val below
        {3, 2, 4, 10, 20, 15},
        {6, 2, 4, 10, 20, 30}, // not clamped
        {3, 4, 2, 10, 20, 15}, // reversed range
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(RemapValue(c.val, c.a, c.b, c.c, c.d), c.expected) << c.val << " " << c.a << " " << c.b;
}

TEST(MathVectors, NormalizeVector)
{
    Vector zero(0, 0, 0);
    // The return value is the length before scaling. A zero vector has no direction, so it stays
    // zero, with no division that would fill it with NaN.
    EXPECT_EQ(NormalizeVector(zero), 0.0f);
    EXPECT_EQ(zero, Vector(0, 0, 0));

    Vector v(3, 4, 0);
    EXPECT_EQ(NormalizeVector(v), 5.0f);
    ExpectNear(v, Vector(0.6f, 0.8f, 0.0f));

    Vector w(0, 0, -2);
    NormalizeVectorExact(w);
    ExpectNear(w, Vector(0, 0, -1));
    Vector z(0, 0, 0);
    NormalizeVectorExact(z);
    EXPECT_EQ(z, Vector(0, 0, 0));
}

TEST(MathAngles, VectorToAngles)
{
    struct Case { Vector dir; QAngle expected; };
    // Positive pitch looks down and results lie in 0 to 360, so straight up is 270 and not -90. A
    // vector without x and y has no yaw and gets 0; the zero vector is then treated like straight
    // down.
    const Case cases[] = {
        {Vector(0, 0, 1), QAngle(270, 0, 0)},
        {Vector(0, 0, -1), QAngle(90, 0, 0)},
        {Vector(0, 0, 0), QAngle(90, 0, 0)},
        {Vector(1, 0, 0), QAngle(0, 0, 0)},
        {Vector(-1, 0, 0), QAngle(0, 180, 0)},
        {Vector(0, -1, 0), QAngle(0, 270, 0)},
        {Vector(1, 1, 0), QAngle(0, 45, 0)},
        {Vector(1, 0, 1), QAngle(315, 0, 0)},
        {Vector(1, 0, -1), QAngle(45, 0, 0)},
    };
    for (const Case& c : cases)
    {
        QAngle out(7, 7, 7);
        VectorToAngles(c.dir, out);
        ExpectNear(out, c.expected, 1e-4f);
    }
}

TEST(MathAngles, MatrixRoundTrip)
{
    // The pitches stay inside -90 to 90, where the angles are unique. At the poles yaw and roll
    // turn about the same axis and cannot be told apart, which the next test covers.
    const QAngle cases[] = {
        QAngle(30, 40, 50), QAngle(0, 0, 0), QAngle(-45, 170, -120), QAngle(10, -90, 179), QAngle(-89, 5, 5),
    };
    for (const QAngle& in : cases)
    {
        Matrix3x4 m;
        AnglesToMatrix(in, m);
        QAngle out;
        MatrixToAngles(m, out);
        ExpectNear(out, in);
        EXPECT_EQ(m.m[0][3], 0.0f);

        // The rotation part is orthonormal: its inverse is its transpose.
        Matrix3x4 inv, product;
        InvertOrthonormalMatrix(m, inv);
        ConcatenateTransforms(m, inv, product);
        ExpectNear(product, Identity3x4());
    }
}

TEST(MathAngles, PitchNinetyFoldsRollIntoYaw)
{
    struct Case { QAngle in; QAngle expected; };
    // At pitch 90 only yaw minus roll survives, at -90 only their sum: 30 - 20 = 10 and 30 + 20 =
    // 50. Roll is reported as 0.
    const Case cases[] = {
        {QAngle(90, 30, 20), QAngle(90, 10, 0)},
        {QAngle(90, 0, 45), QAngle(90, -45, 0)},
        {QAngle(-90, 30, 20), QAngle(-90, 50, 0)},
    };
    for (const Case& c : cases)
    {
        Matrix3x4 m, back;
        AnglesToMatrix(c.in, m);
        QAngle out;
        MatrixToAngles(m, out);
        ExpectNear(out, c.expected);
        // The folded angles describe the same rotation.
        AnglesToMatrix(out, back);
        ExpectNear(back, m);
    }
}

// Each angle is the arc tangent stored as a float, then times the float 57.29578.
TEST(MathAngles, MatrixToAnglesConvertsInFloat)
{
    // The order of rounding matters, because the results are compared exactly: the angle is
    // rounded to float before it is multiplied. Multiplying in double and rounding once can differ
    // in the last bit.
    auto degrees = [](float y, float x) { return float(std::atan2(double(y), double(x))) * 57.29578f; };
    struct Case { Matrix3x4 m; QAngle expected; };
    // These are not rotation matrices; they only fill the entries that the conversion reads. Pitch
    // comes from -m20 against the length of (m00, m10).
    const Case cases[] = {
        // yaw from m10 / m00, roll from m21 / m22
        {Matrix3x4(0.5f, 0, 0, 0, 0.09f, 0, 0, 0, 0, 0.13f, 0.5f, 0),
         QAngle(degrees(-0.0f, std::sqrt(0.5f * 0.5f + 0.09f * 0.09f)), degrees(0.09f, 0.5f), degrees(0.13f, 0.5f))},
        {Matrix3x4(0.5f, 0, 0, 0, 0.24f, 0, 0, 0, -0.31f, 0.27f, 0.5f, 0),
         QAngle(degrees(0.31f, std::sqrt(0.5f * 0.5f + 0.24f * 0.24f)), degrees(0.24f, 0.5f), degrees(0.27f, 0.5f))},
        // looking straight along z: yaw from m01 / m11
        {Matrix3x4(0, -0.38f, 0, 0, 0, 0.5f, 0, 0, -1, 0, 0, 0), QAngle(degrees(1, 0), degrees(0.38f, 0.5f), 0)},
    };
    for (const Case& c : cases)
    {
        QAngle out;
        MatrixToAngles(c.m, out);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
    }
}

TEST(MathAngles, RadianAnglesMapToQAngle)
{
    // The two types order their parts differently: roll, pitch, yaw here against pitch, yaw, roll
    // in QAngle. So 0.25 radians of pitch, about 14.32 degrees, lands in x.
    const RadianAngles r(0.5f, 0.25f, -1.0f); // roll, pitch, yaw
    const QAngle q = RadianAnglesToQAngle(r);
    ExpectNear(q, QAngle(0.25f * 57.29578f, -57.29578f, 0.5f * 57.29578f), 1e-5f);

    Matrix3x4 a, b;
    RadianAnglesPositionToMatrix(r, Vector(1, 2, 3), a);
    AnglesPositionToMatrix(q, Vector(1, 2, 3), b);
    // Both builders must agree exactly, so the radian version has to round its angles just as the
    // conversion to QAngle does.
    EXPECT_EQ(a, b);
    Vector t;
    GetMatrixColumn(a, 3, t);
    EXPECT_EQ(t, Vector(1, 2, 3));
}

TEST(MathAngles, AxisAngleMatchesEulerRotation)
{
    struct Case { Vector axis; float degrees; QAngle angles; };
    // Roll turns about x, pitch about y and yaw about z, each with the same sign as the axis-angle
    // form.
    const Case cases[] = {
        {Vector(0, 0, 1), 30, QAngle(0, 30, 0)},
        {Vector(0, 1, 0), 25, QAngle(25, 0, 0)},
        {Vector(1, 0, 0), -60, QAngle(0, 0, -60)},
    };
    for (const Case& c : cases)
    {
        Matrix3x4 a, b;
        AxisAngleToMatrix(c.axis, c.degrees, a);
        AnglesToMatrix(c.angles, b);
        ExpectNear(a, b);

        KMatrix k;
        AxisAngleKMatrix(k, c.axis, c.degrees);
        EXPECT_EQ(k.m[3][3], 1.0f);
        EXPECT_EQ(k.m[3][0], 0.0f);
        EXPECT_NEAR(k.m[0][1], a.m[0][1], 1e-7f);
    }
}

TEST(MathTransforms, TransformPointAndRotateVector)
{
    // Yaw 90 turns +x into +y, so (1, 0, 0) becomes (0, 1, 0) and, with the translation added,
    // (10, 21, 30). RotateVector leaves the translation out.
    const Matrix3x4 m = SampleTransform(0, 90, 0, Vector(10, 20, 30));
    struct Case { Vector in, point, rotated; };
    const Case cases[] = {
        {Vector(1, 0, 0), Vector(10, 21, 30), Vector(0, 1, 0)},
        {Vector(0, 1, 0), Vector(9, 20, 30), Vector(-1, 0, 0)},
        {Vector(0, 0, 2), Vector(10, 20, 32), Vector(0, 0, 2)},
    };
    for (const Case& c : cases)
    {
        Vector out;
        TransformPoint(c.in, m, out);
        ExpectNear(out, c.point);
        TransformPoint(m, c.in, out);
        ExpectNear(out, c.point);
        RotateVector(c.in, m, out);
        ExpectNear(out, c.rotated);

        // Output aliasing the input.
        Vector inOut = c.in;
        TransformPoint(inOut, m, inOut);
        ExpectNear(inOut, c.point);
        inOut = c.in;
        RotateVector(inOut, m, inOut);
        ExpectNear(inOut, c.rotated);
    }
}

TEST(MathTransforms, ConcatenateAliasedOutputs)
{
    const Matrix3x4 a = SampleTransform(10, 20, 30, Vector(1, 2, 3));
    const Matrix3x4 b = SampleTransform(-40, 50, 60, Vector(-4, 5, 6));

    Matrix3x4 expected;
    ConcatenateTransforms(a, b, expected);

    // Against the definition: rotation Ra Rb, translation Ra tb + ta.
    Vector tb, t;
    GetMatrixColumn(b, 3, tb);
    TransformPoint(tb, a, t);
    Vector col;
    GetMatrixColumn(expected, 3, col);
    ExpectNear(col, t);
    Vector x;
    GetMatrixColumn(b, 0, x);
    // The first column of the product is the first column of b turned by a. Input and output are
    // the same vector here, which RotateVector has to allow.
    RotateVector(x, a, x);
    GetMatrixColumn(expected, 0, col);
    ExpectNear(col, x);

    // Each input element feeds several output elements, so writing results straight into an
    // operand would spoil values still needed. Both operands are tried as the output.
    Matrix3x4 outA = a;
    ConcatenateTransforms(outA, b, outA);
    EXPECT_EQ(outA, expected);
    Matrix3x4 outB = b;
    ConcatenateTransforms(a, outB, outB);
    EXPECT_EQ(outB, expected);

    // Matrix3x4 holds floats, whose natural alignment is only 4 bytes, so the 16-byte alignment is
    // requested explicitly for the aligned variant.
    alignas(16) Matrix3x4 alignedA = a;
    alignas(16) Matrix3x4 alignedB = b;
    alignas(16) Matrix3x4 alignedOut;
    ConcatenateTransformsAligned(alignedA, alignedB, alignedOut);
    EXPECT_EQ(alignedOut, expected);
    ConcatenateTransformsAligned(alignedA, alignedB, alignedA);
    EXPECT_EQ(alignedA, expected);
}

TEST(MathTransforms, InvertOrthonormalInPlaceAndSeparate)
{
    const Matrix3x4 m = SampleTransform(15, -75, 40, Vector(7, -3, 12));
    Matrix3x4 separate, inPlace = m, product;
    InvertOrthonormalMatrix(m, separate);
    // The rotation part is transposed, so in place each pair of mirrored elements must be read
    // before either is overwritten.
    InvertOrthonormalMatrix(inPlace, inPlace);
    EXPECT_EQ(separate, inPlace);
    // Multiplying in both orders also tests the translation, which the inverse must turn as well
    // as negate.
    ConcatenateTransforms(separate, m, product);
    ExpectNear(product, Identity3x4());
    ConcatenateTransforms(m, separate, product);
    ExpectNear(product, Identity3x4());
}

TEST(MathTransforms, CopyAndColumns)
{
    const Matrix3x4 m = SampleTransform(1, 2, 3, Vector(4, 5, 6));
    Matrix3x4 c;
    CopyMatrix(m, c);
    EXPECT_EQ(c, m);
    CopyMatrix(c, c);
    EXPECT_EQ(c, m);

    Matrix3x4 s = Identity3x4();
    for (int i = 0; i < 4; ++i)
    {
        // The three parts differ for each column, so mixed-up rows or columns show. Column 3 is
        // the translation.
        const Vector v{float(i), float(i) + 0.5f, -float(i)};
        SetMatrixColumn(v, i, s);
        Vector back;
        GetMatrixColumn(s, i, back);
        EXPECT_EQ(back, v);
        EXPECT_EQ(s.m[1][i], v.y);
    }
}

TEST(MathTransforms, TransformAABB)
{
    struct Case { Matrix3x4 m; Vector mins, maxs, outMins, outMaxs; };
    // The result is again aligned to the axes and has to enclose the turned box. With yaw 90 and a
    // shift of 10, x becomes 10 - y and y becomes x, so y in 0..1 gives x in 9..10 and x in 0..2
    // gives y in 0..2.
    const Case cases[] = {
        {Identity3x4(), Vector(-1, -2, -3), Vector(1, 2, 3), Vector(-1, -2, -3), Vector(1, 2, 3)},
        {SampleTransform(0, 90, 0, Vector(10, 0, 0)), Vector(0, 0, 0), Vector(2, 1, 1), Vector(9, 0, 0), Vector(10, 2, 1)},
        // 45 degrees about Z: a unit square grows to its diagonal.
        {SampleTransform(0, 45, 0, Vector(0, 0, 0)), Vector(-1, -1, 0), Vector(1, 1, 0),
         Vector(-std::sqrt(2.0f), -std::sqrt(2.0f), 0), Vector(std::sqrt(2.0f), std::sqrt(2.0f), 0)},
    };
    for (const Case& c : cases)
    {
        Vector lo, hi;
        TransformAABB(c.m, c.mins, c.maxs, lo, hi);
        ExpectNear(lo, c.outMins);
        ExpectNear(hi, c.outMaxs);
    }
}

TEST(MathTransforms, InverseTranspose)
{
    // For a pure rotation the inverse is the transpose, so transposing the inverse gives the
    // rotation back. A scale shows the inversion itself: 2, 4 and 8 become 0.5, 0.25 and 0.125.
    const Matrix3x4 rotation = SampleTransform(-90, 90, 0, Vector(0, 0, 0));
    Matrix3x4 out;
    InverseTransposeMatrix(rotation, out);
    ExpectNear(out, rotation);

    const Matrix3x4 scale(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0);
    InverseTransposeMatrix(scale, out);
    ExpectNear(out, Matrix3x4(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0));

    // A singular input leaves the output as it was.
    Matrix3x4 kept = Identity3x4();
    InverseTransposeMatrix(Matrix3x4(), kept);
    EXPECT_EQ(kept, Identity3x4());
}

TEST(MathKMatrix, EqualityIsBitwise)
{
    KMatrix a, b, id;
    IdentityKMatrix(id);
    EXPECT_EQ(id, KMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    a = id;
    b = id;
    EXPECT_TRUE(a == b);
    b.m[2][3] = -0.0f; // equal as floats, different bits
    EXPECT_FALSE(a == b);
    // NaN never equals itself as a float, but the same bits in both matrices must compare equal.
    // The -0.0 set above has to go back to 0.0 first, or that entry would still differ.
    a.m[1][1] = b.m[1][1] = std::nanf("");
    b.m[2][3] = 0.0f;
    EXPECT_TRUE(a == b);
}

TEST(MathKMatrix, BuildersMultiplyAndTranspose)
{
    KMatrix t, s, r, out;
    TranslationKMatrix(t, 1, 2, 3);
    ScaleKMatrix(s, 2, 3, 4);
    RotationZKMatrix(r, 90);
    EXPECT_EQ(t.m[0][3], 1.0f);
    EXPECT_EQ(t.m[2][3], 3.0f);
    EXPECT_EQ(s.m[1][1], 3.0f);
    EXPECT_EQ(s.m[3][3], 1.0f);
    EXPECT_NEAR(r.m[0][1], -1.0f, 1e-7f);
    EXPECT_NEAR(r.m[1][0], 1.0f, 1e-7f);

    // T x S: scale first, then translate.
    MultiplyKMatrices(t, s, out);
    ExpectNear(out, KMatrix(2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1));

    KMatrix aliasA = t, aliasB = s;
    MultiplyKMatrices(aliasA, s, aliasA);
    EXPECT_EQ(aliasA, out);
    MultiplyKMatrices(t, aliasB, aliasB);
    EXPECT_EQ(aliasB, out);
    // The hardest case of aliasing: both operands and the output are one matrix.
    KMatrix sq = r, sqExpected;
    MultiplyKMatrices(r, r, sqExpected);
    MultiplyKMatrices(sq, sq, sq);
    EXPECT_EQ(sq, sqExpected);

    KMatrix tr, trInPlace = out;
    TransposeKMatrix(out, tr);
    // In place, each pair across the diagonal has to be swapped; plain assignment would lose one
    // of the two values.
    TransposeKMatrix(trInPlace, trInPlace);
    EXPECT_EQ(tr, trInPlace);
    EXPECT_EQ(tr.m[3][0], 1.0f);
    EXPECT_EQ(tr.m[0][3], 0.0f);
}

TEST(MathKMatrix, InverseTimesInputIsIdentity)
{
    const KMatrix cases[] = {
        KMatrix(2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1),
        // Zero in the first pivot position: needs a row exchange.
        KMatrix(0, 1, 2, 3, 1, 0, 4, 1, 2, 5, 0, 2, 1, 1, 1, 0),
        KMatrix(4, -2, 1, 0.5f, 3, 6, -4, 2, 2, 1, 8, -1, 0.25f, 3, 1, 5),
    };
    KMatrix id;
    IdentityKMatrix(id);
    for (const KMatrix& m : cases)
    {
        KMatrix inv, product;
        ASSERT_TRUE(InvertKMatrixGeneral(m, inv));
        // The inverse is tried on both sides, so a result that is right on one side only through
        // rounding or a misplaced row does not pass.
        MultiplyKMatrices(inv, m, product);
        ExpectNear(product, id, 1e-5f);
        MultiplyKMatrices(m, inv, product);
        ExpectNear(product, id, 1e-5f);
    }
}

TEST(MathKMatrix, InvertRefusesSmallPivots)
{
    // A failed inversion must leave the output alone, so it starts with a value that no inverse
    // here would produce.
    KMatrix sentinel(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    // In the second matrix row 1 is twice row 0, so elimination leaves a row of zeros. The third
    // has an inverse with 2000 on the diagonal, but its pivots of 0.0005 fall under the cut-off
    // and it is refused as well.
    const KMatrix cases[] = {
        KMatrix(),                                            // zero
        KMatrix(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1), // two dependent rows
        KMatrix(0.0005f, 0, 0, 0, 0, 0.0005f, 0, 0, 0, 0, 0.0005f, 0, 0, 0, 0, 0.0005f), // invertible but tiny
    };
    for (const KMatrix& m : cases)
    {
        KMatrix out = sentinel;
        EXPECT_FALSE(InvertKMatrixGeneral(m, out));
        EXPECT_EQ(out, sentinel);
    }
}
