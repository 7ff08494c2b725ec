/*
 * Checks how a curve type, an integer packing an incoming and an outgoing interpolation kind into
 * one byte each, is named, split and evaluated. Most tests loop over a table of cases: four keys
 * p0 to p3 go in and the curve is sampled between p1 and p2 at a fraction t. Keys carry time in x
 * and the value in y, so unevenly spaced x values separate the normalizing kinds from the plain
 * ones. Expected results are literals or come from calling the spline functions directly.
 */
#include <cstring>
#include <string>

#include "mathlib/interpolatortypes.h"
#include "mathlib/spline.h"
#include "tests/logcapture.h"
#include "tests/mathlib/mathtest.h"

TEST(MathCurveTypes, Naming)
{
    // The high byte is the incoming kind and is named first: 0x0206 gives kind 2, ease in, then
    // kind 6, linear. A byte past the table, such as 0x10, is named as the default.
    struct Case { int curveType; bool display; const char* expected; };
    const Case cases[] = {
        {0x0000, false, "curve_default_to_curve_default"},
        {0x0f0f, false, "curve_hold_to_curve_hold"},
        {0x0206, false, "curve_easein_to_curve_linear_interp"},
        {0x0e01, true, "Exponential Decay <-> Catmull-Rom (Norm X)"},
        {0x1010, false, "curve_default_to_curve_default"},
        {0x0d10, true, "Catmull-Rom (Tangent) <-> Default"},
        {0x0c0b, false, "curve_catmullrom_normalize_to_curve_catmullrom"},
        {0x0908, true, "Kochanek-Bartels Late <-> Kochanek-Bartels Early"},
        {0x10405, true, "Ease In/Out <-> B-Spline"}, // bits above 15 are not part of the curve type
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Interpolator_NameForCurveType(c.curveType, c.display), c.expected) << std::hex << c.curveType;

    // Indexing the table by kind works only while each row's id equals its position, so that is
    // checked along with the name.
    for (int kind = 0; kind < NUM_INTERPOLATE_TYPES; ++kind)
    {
        EXPECT_EQ(g_InterpolatorKinds[kind].id, kind);
        const std::string expected = std::string("curve_") + g_InterpolatorKinds[kind].name + "_to_curve_hold";
        EXPECT_EQ(Interpolator_NameForCurveType(Interpolator_MakeCurveType(kind, INTERPOLATE_HOLD), false), expected);
    }
}

TEST(MathCurveTypes, Split)
{
    // Only the low 16 bits count: 0x12345 splits into 0x23 and 0x45. For -1 both parts are 0xff
    // and not a sign-extended -1.
    struct Case { int curveType, incoming, outgoing; };
    const Case cases[] = {{0x0206, 2, 6}, {0x0101, 1, 1}, {0, 0, 0}, {0x12345, 0x23, 0x45}, {-1, 0xff, 0xff}};
    for (const Case& c : cases)
    {
        int in = -7, out = -7;
        Interpolator_SplitCurveType(c.curveType, in, out);
        EXPECT_EQ(in, c.incoming);
        EXPECT_EQ(out, c.outgoing);
    }
}

TEST(MathCurveTypes, KochanekBartelsPresets)
{
    // The three presets differ only in bias. A kind without a preset, even 40 from outside the
    // table, must still overwrite the starting 9s with zeros.
    struct Case { int kind; float tension, bias, continuity; };
    const Case cases[] = {
        {INTERPOLATE_KOCHANEK_BARTELS, 0.77f, 0, 0.77f},
        {INTERPOLATE_KOCHANEK_BARTELS_EARLY, 0.77f, -1, 0.77f},
        {INTERPOLATE_KOCHANEK_BARTELS_LATE, 0.77f, 1, 0.77f},
        {INTERPOLATE_LINEAR_INTERP, 0, 0, 0},
        {40, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        float t = 9, b = 9, k = 9;
        GetKochanekBartelsPreset(c.kind, t, b, k);
        EXPECT_EQ(t, c.tension);
        EXPECT_EQ(b, c.bias);
        EXPECT_EQ(k, c.continuity);
    }
}

// Four evenly timed keys: the time-normalized and plain forms agree on them.
TEST(MathCurveInterpolate, ValuesPerKind)
{
    // The y values double from key to key, so the weight of the outer keys shows. Catmull-Rom at
    // 0.5 gives y = (-1 + 9 * 2 + 9 * 4 - 8) / 16 = 2.8125.
    const Vector p0(-1, 1, 0), p1(0, 2, 0), p2(1, 4, 0), p3(2, 8, 0);
    struct Case { int kind; float t; Vector expected; };
    // Catmull-Rom passes through p1 at t = 0, but the B-spline does not: its y there is (1 + 4 * 2
    // + 4) / 6 = 13/6. The ease kinds bend t and then blend p1 to p2: ease in/out at 0.25 uses 3 *
    // 0.0625 - 2 * 0.015625 = 0.15625, so y = 2 + 2 * 0.15625 = 2.3125.
    const Case cases[] = {
        {INTERPOLATE_DEFAULT, 0.5f, Vector(0.5f, 2.8125f, 0)},
        {INTERPOLATE_CATMULLROM_NORMALIZE_X, 0.5f, Vector(0.5f, 2.8125f, 0)},
        {INTERPOLATE_CATMULLROM, 0.5f, Vector(0.5f, 2.8125f, 0)},
        {INTERPOLATE_CATMULLROM, 0.0f, p1},
        {INTERPOLATE_CATMULLROM, 1.0f, p2},
        {INTERPOLATE_EASE_IN, 0.5f, Vector(0.70710677f, 2 + 2 * 0.70710677f, 0)},
        {INTERPOLATE_EASE_IN, 0.0f, p1},
        {INTERPOLATE_EASE_OUT, 1.0f, p2},
        {INTERPOLATE_EASE_OUT, 0.5f, Vector(0.29289323f, 2 + 2 * 0.29289323f, 0)},
        {INTERPOLATE_EASE_INOUT, 0.25f, Vector(0.15625f, 2.3125f, 0)},
        {INTERPOLATE_LINEAR_INTERP, 0.25f, Vector(0.25f, 2.5f, 0)},
        {INTERPOLATE_BSPLINE, 0.0f, Vector(0, 13.0f / 6.0f, 0)},
        {INTERPOLATE_BSPLINE, 1.0f, Vector(1, 26.0f / 6.0f, 0)},
        {INTERPOLATE_SIMPLE_CUBIC, 0.5f, Vector(0.5f, 3, 0)},
        {INTERPOLATE_KOCHANEK_BARTELS, 0.0f, p1},
        {INTERPOLATE_KOCHANEK_BARTELS, 1.0f, p2},
        {INTERPOLATE_KOCHANEK_BARTELS, 0.5f, Vector(0.5f, 2.92366875f, 0)},
        {INTERPOLATE_KOCHANEK_BARTELS_EARLY, 0.5f, Vector(0.455725f, 2.809675f, 0)},
        {INTERPOLATE_KOCHANEK_BARTELS_LATE, 0.5f, Vector(0.544275f, 3.0376625f, 0)},
        {INTERPOLATE_CATMULLROM_TANGENT, 0.0f, Vector(1, 1.5f, 0)}, // (p2 - p0) / 2
        {INTERPOLATE_HOLD, 0.7f, Vector(0, 2, 0)},
    };
    for (const Case& c : cases)
    {
        Vector out(9, 9, 9);
        Interpolator_CurveInterpolate(c.kind, &p0, &p1, &p2, &p3, c.t, &out);
        ExpectNear(out, c.expected, 2e-5f);
    }
}

// Ease in/out and the simple cubic are the same smooth step, rounded the same way (3t² - 2t²t).
TEST(MathCurveInterpolate, EaseInOutMatchesTheSimpleCubicExactly)
{
    // Since y runs from 0 at p1 to 1 at p2, the output y is the eased fraction itself and can be
    // compared without a tolerance.
    const Vector p0(-1, 0, 0), p1(0, 0, 0), p2(1, 1, 1), p3(2, 1, 1);
    for (float t : {0.001f, 0.002f, 0.003f, 0.25f, 0.6f})
    {
        Vector ease, cubic;
        Interpolator_CurveInterpolate(INTERPOLATE_EASE_INOUT, &p0, &p1, &p2, &p3, t, &ease);
        Interpolator_CurveInterpolate(INTERPOLATE_SIMPLE_CUBIC, &p0, &p1, &p2, &p3, t, &cubic);
        const float t2 = t * t;
        EXPECT_EQ(ease.y, 3.0f * t2 - 2.0f * t2 * t) << t;
        EXPECT_EQ(ease.y, cubic.y) << t;
    }
}

TEST(MathCurveInterpolate, ExponentialDecay)
{
    const Vector p0(-1, 0, 5), p1(0, 0, 5), p2(1, 10, 5), p3(2, 10, 5);
    struct Case { Vector a, b; float t; float y; };
    // At t = 1 a thousandth of the step is still left, so 0 to 10 ends at 9.99 and not on the key.
    // Halfway the rest is sqrt(0.001), about 0.032, which takes a rise from 1 to 3 to about 2.94.
    const Case cases[] = {
        {p1, p2, 1.0f, 9.99f},
        {p1, p2, 0.0f, 0.0f},
        {Vector(2, 1, 0), Vector(4, 3, 0), 0.5f, 1 + 2 * (1 - std::sqrt(0.001f))},
        {Vector(2, 1, 0), Vector(2, 3, 0), 0.5f, 1.0f}, // no time span holds the start
        {Vector(3, 1, 0), Vector(2, 3, 0), 0.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Vector out(9, 9, 9);
        Interpolator_CurveInterpolate(INTERPOLATE_EXPONENTIAL_DECAY, &p0, &c.a, &c.b, &p3, c.t, &out);
        EXPECT_NEAR(out.y, c.y, 1e-4f);
        // The keys have z = 5, yet x and z must come out as 0: this kind yields a value only in y.
        EXPECT_EQ(out.x, 0.0f);
        EXPECT_EQ(out.z, 0.0f);
    }
}

// The first key twice as far (in time) as the segment: the normalizing kinds pull it in.
TEST(MathCurveInterpolate, NormalizedAgainstPlainForms)
{
    // The gap before p1 is two time units and the segment one, so normalizing moves p0 to (-1,
    // -1). The midpoint is then (1 + 9 - 2) / 16 = 0.5, against (2 + 9 - 2) / 16 = 0.5625 for the
    // points as given.
    const Vector p0(-2, -2, 0), p1(0, 0, 0), p2(1, 1, 0), p3(2, 2, 0);
    const Vector plain(0.5625f, 0.5625f, 0); // Catmull-Rom on the points as given
    const Vector normalized(0.5f, 0.5f, 0);
    struct Case { int kind; Vector normalizedForm, plainForm; };
    // In the non-normalized call the tangent kind gives the position 0.5625, not the slope 0.875.
    const Case cases[] = {
        {INTERPOLATE_DEFAULT, normalized, plain},
        {INTERPOLATE_CATMULLROM_NORMALIZE_X, normalized, plain},
        {INTERPOLATE_CATMULLROM_NORMALIZE, normalized, plain},
        {INTERPOLATE_CATMULLROM, plain, plain},
        {INTERPOLATE_CATMULLROM_TANGENT, Vector(0.875f, 0.875f, 0), plain}, // the tangent takes the points as given
    };
    for (const Case& c : cases)
    {
        Vector out;
        Interpolator_CurveInterpolate(c.kind, &p0, &p1, &p2, &p3, 0.5f, &out);
        ExpectNear(out, c.normalizedForm, 1e-5f);
        Interpolator_CurveInterpolateNonNormalized(c.kind, &p0, &p1, &p2, &p3, 0.5f, &out);
        ExpectNear(out, c.plainForm, 1e-5f);
    }

    Vector kbNorm, kbPlain, kbExpected;
    Interpolator_CurveInterpolate(INTERPOLATE_KOCHANEK_BARTELS, &p0, &p1, &p2, &p3, 0.5f, &kbNorm);
    Interpolator_CurveInterpolateNonNormalized(INTERPOLATE_KOCHANEK_BARTELS, &p0, &p1, &p2, &p3, 0.5f, &kbPlain);
    // This is p0 after normalizing, so the plain spline fed with it must match the normalized
    // call.
    const Vector q0(-1, -1, 0);
    KochanekBartelsSpline(0.77f, 0, 0.77f, q0, p1, p2, p3, 0.5f, &kbExpected);
    ExpectNear(kbNorm, kbExpected, 1e-6f);
    // Shows that moving p0 changes the result; without this the match above could hold for a curve
    // that ignores p0.
    EXPECT_NE(kbNorm.y, kbPlain.y);

    // A segment without a time step leaves the outer points as they are.
    const Vector s0(-2, -2, 0), s1(1, 0, 0), s2(1, 1, 0), s3(5, 3, 0);
    Vector a, b;
    CatmullRomNormalizeXSpline(s0, s1, s2, s3, 0.3f, &a);
    CatmullRomSpline(s0, s1, s2, s3, 0.3f, &b);
    EXPECT_EQ(a, b);
}

TEST(MathCurveInterpolate, UnknownKindWarnsAndFallsBack)
{
    const Vector p0(-2, -2, 0), p1(0, 0, 0), p2(1, 1, 0), p3(3, 3, 0);
    const int kinds[] = {16, 20, -1};
    for (int kind : kinds)
    {
        CLogCapture log;
        Vector out, expected;
        // The two entry points have different fallbacks: this one the default kind, the
        // non-normalized one plain Catmull-Rom.
        Interpolator_CurveInterpolate(kind, &p0, &p1, &p2, &p3, 0.5f, &out);
        Interpolator_CurveInterpolate(INTERPOLATE_DEFAULT, &p0, &p1, &p2, &p3, 0.5f, &expected);
        EXPECT_EQ(out, expected);
        Interpolator_CurveInterpolateNonNormalized(kind, &p0, &p1, &p2, &p3, 0.5f, &out);
        CatmullRomSpline(p0, p1, p2, p3, 0.5f, &expected);
        EXPECT_EQ(out, expected);
        const std::string line = "Unknown interpolation type " + std::to_string(kind) + "\n";
        // One warning for each of the two calls with the bad kind; the calls that compute the
        // expected values add none.
        EXPECT_EQ(log.Warnings(), line + line);
    }
}

TEST(MathCurveInterpolate, OutputMayBeAnInput)
{
    const Vector p0(-1, 1, 0), p2(1, 4, 0), p3(2, 8, 0);
    // p1 is both start key and output, so clearing the output before reading the keys would lose
    // the value that hold returns.
    Vector p1(0, 2, 0);
    Interpolator_CurveInterpolate(INTERPOLATE_HOLD, &p0, &p1, &p2, &p3, 0.5f, &p1);
    EXPECT_EQ(p1, Vector(0, 2, 0));
    Vector q2 = p2;
    const Vector q1(0, 2, 0);
    Interpolator_CurveInterpolate(INTERPOLATE_LINEAR_INTERP, &p0, &q1, &q2, &p3, 0.5f, &q2);
    ExpectNear(q2, Vector(0.5f, 3, 0));
}

TEST(MathCurveInterpolate, Quaternions)
{
    // q1 is no rotation and q2 a half turn about z, so halfway lies a quarter turn, with z and w
    // both 0.7071.
    const Quaternion q0(0, 0, 0, 1), q1(0, 0, 0, 1), q2(0, 0, 1, 0), q3(0, 0, 0, 1);
    const float h = 0.70710677f;
    struct Case { int kind; float t; Quaternion expected; bool warns; };
    // Exponential decay writes an all-zero quaternion, which is not a rotation, and does so
    // without a warning. Kind 20 does warn, and then gives the same midpoint as linear.
    const Case cases[] = {
        {INTERPOLATE_EXPONENTIAL_DECAY, 0.5f, Quaternion(0, 0, 0, 0), false},
        {INTERPOLATE_HOLD, 0.9f, q1, false},
        {INTERPOLATE_LINEAR_INTERP, 0.5f, Quaternion(0, 0, h, h), false},
        {INTERPOLATE_CATMULLROM, 0.0f, q1, false},
        {INTERPOLATE_CATMULLROM, 1.0f, q2, false},
        {INTERPOLATE_EASE_INOUT, 0.5f, Quaternion(0, 0, h, h), false},
        {INTERPOLATE_EASE_IN, 0.5f, Quaternion(0, 0, float(std::sin(0.70710677 * M_PI / 2)), float(std::cos(0.70710677 * M_PI / 2))), false},
        {20, 0.5f, Quaternion(0, 0, h, h), true},
    };
    for (const Case& c : cases)
    {
        CLogCapture log;
        Quaternion out(9, 9, 9, 9);
        Interpolator_CurveInterpolateQuaternion(c.kind, &q0, &q1, &q2, &q3, c.t, &out);
        ExpectNear(out, c.expected, 1e-6f);
        EXPECT_EQ(log.Warnings(), c.warns ? "Unknown interpolation type 20\n" : "");
    }
}
