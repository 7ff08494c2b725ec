/*
 * Checks how strongly an edit acts at a given time, starting from the curve and working outwards.
 * The curve of each interpolation kind is pinned on the unit interval first, and then the
 * two-sided selection weight and the one-sided stamp weight are tested as uses of that curve. The
 * two differ in their edge rules: the selection weight is clamped and evaluates the curve at the
 * outer edge, while the stamp weight is unclamped and is 0 there. The last test covers the
 * piecewise mapping of times from one selection onto another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "elements/anim/dmelog.h"
#include "mathlib/interpolatortypes.h"

namespace
{

// The closed forms the evaluator gives over the unit square, at 0, 0.5 and 1.
TEST(LogFalloff, UnitCurveOfEveryKind)
{
    // Ease-in and ease-out mirror each other about the diagonal at the midpoint: 0.7071 for one
    // and 1 - 0.7071 = 0.2929 for the other.
    const float kSqrtHalf = 0.70710678f;
    // Not every kind runs from 0 to 1. The B-spline goes from 1/6 to 5/6, hold stays at 0 even at
    // the end, the tangent kind starts and ends at 0.5, and exponential decay stops at 0.999. Code
    // that uses these curves can't rely on the end values.
    const struct
    {
        int nKind;
        float y0, yHalf, y1;
    } cases[] = {
        {INTERPOLATE_DEFAULT, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_CATMULLROM_NORMALIZE_X, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_EASE_IN, 0.0f, kSqrtHalf, 1.0f},
        {INTERPOLATE_EASE_OUT, 0.0f, 1.0f - kSqrtHalf, 1.0f},
        {INTERPOLATE_EASE_INOUT, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_BSPLINE, 1.0f / 6.0f, 0.5f, 5.0f / 6.0f},
        {INTERPOLATE_LINEAR_INTERP, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_KOCHANEK_BARTELS, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_KOCHANEK_BARTELS_EARLY, 0.0f, 0.5066125f, 1.0f},
        {INTERPOLATE_KOCHANEK_BARTELS_LATE, 0.0f, 0.4933875f, 1.0f},
        {INTERPOLATE_SIMPLE_CUBIC, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_CATMULLROM, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_CATMULLROM_NORMALIZE, 0.0f, 0.5f, 1.0f},
        {INTERPOLATE_CATMULLROM_TANGENT, 0.5f, 1.25f, 0.5f},
        {INTERPOLATE_EXPONENTIAL_DECAY, 0.0f, 1.0f - std::sqrt(0.001f), 0.999f},
        {INTERPOLATE_HOLD, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(UnitFalloffCurve(0.0f, c.nKind), c.y0, 2e-5f) << c.nKind;
        EXPECT_NEAR(UnitFalloffCurve(0.5f, c.nKind), c.yHalf, 2e-5f) << c.nKind;
        EXPECT_NEAR(UnitFalloffCurve(1.0f, c.nKind), c.y1, 2e-5f) << c.nKind;
    }
    // The linear kind is exact.
    EXPECT_EQ(UnitFalloffCurve(0.25f, INTERPOLATE_LINEAR_INTERP), 0.25f);
}

TEST(LogFalloff, UnknownKindWarnsAndUsesTheDefaultCurve)
{
    ::testing::internal::CaptureStdout();
    // 16 is none of the kinds in the table above. The call has to run while stdout is captured,
    // because the warning is compared as exact text, newline included.
    const float y = UnitFalloffCurve(0.25f, 16);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown interpolation type 16\n");
    EXPECT_EQ(y, UnitFalloffCurve(0.25f, INTERPOLATE_DEFAULT));
}

TEST(LogFalloff, WeightOfATime)
{
    // Both falloffs are 10000 ticks wide, so 5000 and 25000 each lie halfway through one. With the
    // linear kind, 25000 gives (30000 - 25000) / 10000 = 0.5.
    const DmeTime_t times[4] = {DmeTime_t(0), DmeTime_t(10000), DmeTime_t(20000), DmeTime_t(30000)};
    const struct
    {
        int nKind;
        int nTime;
        float flWeight;
    } cases[] = {
        {INTERPOLATE_LINEAR_INTERP, -1, 0.0f},
        {INTERPOLATE_LINEAR_INTERP, 0, 0.0f},
        {INTERPOLATE_LINEAR_INTERP, 5000, 0.5f},
        {INTERPOLATE_LINEAR_INTERP, 10000, 1.0f},
        {INTERPOLATE_LINEAR_INTERP, 20000, 1.0f},
        {INTERPOLATE_LINEAR_INTERP, 25000, 0.5f},
        {INTERPOLATE_LINEAR_INTERP, 30000, 0.0f},
        {INTERPOLATE_LINEAR_INTERP, 30001, 0.0f},
        // The curve is evaluated at the outer edge itself.
        {INTERPOLATE_BSPLINE, 0, 1.0f / 6.0f},
        {INTERPOLATE_BSPLINE, 30000, 1.0f / 6.0f},
        {INTERPOLATE_BSPLINE, 10000, 1.0f},
        {INTERPOLATE_HOLD, 5000, 0.0f},
        {INTERPOLATE_HOLD, 25000, 0.0f},
        {INTERPOLATE_HOLD, 15000, 1.0f},
        // Clamped: the tangent curve rises to 1.25 mid-falloff.
        {INTERPOLATE_CATMULLROM_TANGENT, 5000, 1.0f},
        {INTERPOLATE_CATMULLROM_TANGENT, 0, 0.5f},
        // The out falloff mirrors the in falloff.
        {INTERPOLATE_EASE_IN, 2500, UnitFalloffCurve(0.25f, INTERPOLATE_EASE_IN)},
        {INTERPOLATE_EASE_IN, 27500, UnitFalloffCurve(0.25f, INTERPOLATE_EASE_IN)},
    };
    for (const auto& c : cases)
    {
        // The first entry shapes the in-falloff and the second the out-falloff. The table uses one
        // kind for both, and the mixed case further down tells the two apart.
        const int kinds[2] = {c.nKind, c.nKind};
        EXPECT_NEAR(ComputeTimeSelectionWeight(DmeTime_t(c.nTime), times, kinds), c.flWeight, 1e-6f)
            << c.nKind << " at " << c.nTime;
    }
    const int linear[2] = {INTERPOLATE_LINEAR_INTERP, INTERPOLATE_LINEAR_INTERP};
    const int bspline[2] = {INTERPOLATE_BSPLINE, INTERPOLATE_BSPLINE};
    // One tick before the hold the B-spline is still near 5/6, yet at 10000 the weight is 1. The
    // jump at the inner edge is expected, since the hold doesn't evaluate the curve.
    EXPECT_NEAR(ComputeTimeSelectionWeight(DmeTime_t(9999), times, bspline), 5.0f / 6.0f, 1e-4f);
    // Exact where the description gives exact floats.
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(5000), times, linear), 0.5f);
    // Different kinds on the two sides.
    const int mixed[2] = {INTERPOLATE_HOLD, INTERPOLATE_LINEAR_INTERP};
    // Hold applies to the left side only, so its midpoint gives 0 while the linear right side
    // gives 0.5. Swapped indices would exchange the two results.
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(5000), times, mixed), 0.0f);
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(25000), times, mixed), 0.5f);
}

TEST(LogFalloff, ZeroWidthFalloffsNeverDivide)
{
    // Outer and inner edges coincide on both sides, so a fraction of the width would be 0 / 0. The
    // shared edge belongs to the hold and weighs 1, and one tick beyond it the weight is 0.
    const DmeTime_t times[4] = {DmeTime_t(10000), DmeTime_t(10000), DmeTime_t(20000), DmeTime_t(20000)};
    const int kinds[2] = {INTERPOLATE_BSPLINE, INTERPOLATE_BSPLINE};
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(10000), times, kinds), 1.0f);
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(20000), times, kinds), 1.0f);
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(9999), times, kinds), 0.0f);
    EXPECT_EQ(ComputeTimeSelectionWeight(DmeTime_t(20001), times, kinds), 0.0f);
}

// Fills in a helper by hand for one side of a selection: -1 for the in-falloff, 1 for the
// out-falloff, 0 for neither.
LogStampHelper<float> FalloffHelper(int side, int outer, int inner, int nKind)
{
    LogStampHelper<float> helper;
    helper.side = side;
    helper.outerTime = DmeTime_t(outer);
    helper.innerTime = DmeTime_t(inner);
    helper.interpolator = nKind;
    // The width is signed, and negative on the right side. With outer 30000 and inner 20000 it is
    // -1 second, so time 25000 lies -0.5 second from the outer edge, and multiplying by the
    // inverse -1 gives the fraction 0.5.
    const float flWidth = DmeTime_t(inner).GetSeconds() - DmeTime_t(outer).GetSeconds();
    // A zero width is stored as an inverse of 0, which keeps infinity out of the helper.
    helper.inverseWidth = flWidth != 0.0f ? 1.0f / flWidth : 0.0f;
    return helper;
}

TEST(LogFalloff, OneSidedWeightOfAStampRegion)
{
    const struct
    {
        LogStampHelper<float> helper;
        int nTime;
        float flWeight;
    } cases[] = {
        // Not clamped, and 0 at the outer edge whatever the kind.
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_CATMULLROM_TANGENT), 5000, 1.25f},
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_CATMULLROM_TANGENT), 0, 0.0f},
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_BSPLINE), 0, 0.0f},
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_LINEAR_INTERP), -5, 0.0f},
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_LINEAR_INTERP), 2500, 0.25f},
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_LINEAR_INTERP), 10000, 1.0f},
        // A helper does not look at the other side of the selection.
        {FalloffHelper(-1, 0, 10000, INTERPOLATE_LINEAR_INTERP), 50000, 1.0f},
        {FalloffHelper(1, 30000, 20000, INTERPOLATE_LINEAR_INTERP), 25000, 0.5f},
        {FalloffHelper(1, 30000, 20000, INTERPOLATE_LINEAR_INTERP), 27500, 0.25f},
        {FalloffHelper(1, 30000, 20000, INTERPOLATE_LINEAR_INTERP), 20000, 1.0f},
        {FalloffHelper(1, 30000, 20000, INTERPOLATE_LINEAR_INTERP), 30000, 0.0f},
        {FalloffHelper(1, 30000, 20000, INTERPOLATE_LINEAR_INTERP), 0, 1.0f},
        {FalloffHelper(0, 0, 0, INTERPOLATE_HOLD), 12345, 1.0f},
        // A zero-width falloff: its inner edge is 1, anything outside it 0.
        {FalloffHelper(-1, 10000, 10000, INTERPOLATE_BSPLINE), 10000, 1.0f},
        {FalloffHelper(-1, 10000, 10000, INTERPOLATE_BSPLINE), 9999, 0.0f},
        // Times far apart compare without wrapping.
        {FalloffHelper(-1, -2000000000, -1999990000, INTERPOLATE_LINEAR_INTERP), 2000000000, 1.0f},
        {FalloffHelper(1, 2000000000, 1999990000, INTERPOLATE_LINEAR_INTERP), -2000000000, 1.0f},
    };
    // The comparison is exact, unlike the tolerant ones above. In the far-apart cases the distance
    // from -2000000000 to 2000000000 is 4000000000, which doesn't fit a signed 32-bit integer, so
    // a plain int subtraction would give the wrong side.
    for (const auto& c : cases)
        EXPECT_EQ(c.helper.GetFalloffWeight(DmeTime_t(c.nTime)), c.flWeight)
            << "side " << c.helper.side << " at " << c.nTime;
}

TEST(LogFalloff, RemapThroughSelection)
{
    // Each segment is scaled on its own. Time 50 is halfway through 0 to 100 and lands halfway
    // through 0 to 50, at 25. Time 250 is halfway through 200 to 300 and lands at 275. Both
    // selections share their ends, so times outside stay put.
    const DmeTime_t from[4] = {DmeTime_t(0), DmeTime_t(100), DmeTime_t(200), DmeTime_t(300)};
    const DmeTime_t to[4] = {DmeTime_t(0), DmeTime_t(50), DmeTime_t(250), DmeTime_t(300)};
    const struct
    {
        int nTime, nMapped;
    } cases[] = {
        {50, 25}, {100, 50}, {150, 150}, {200, 250}, {250, 275}, {300, 300}, {400, 400}, {-10, -10}, {0, 0},
    };
    for (const auto& c : cases)
    {
        // -99 is not an expected result in either table, so a call that left the output unwritten
        // would fail.
        DmeTime_t out(-99);
        RemapTimeThroughSelection(from, out, DmeTime_t(c.nTime), to);
        EXPECT_EQ(out.GetTenthsOfMS(), c.nMapped) << c.nTime;
    }

    // Shifted ends keep their offset; an empty target falloff maps onto its start; an empty hold
    // maps onto the target hold start.
    const DmeTime_t fromNoHold[4] = {DmeTime_t(0), DmeTime_t(100), DmeTime_t(100), DmeTime_t(300)};
    // Before the start the offset is +1000, so -5 becomes 995. After the end it is 1400 - 300 =
    // 1100, so 301 becomes 1401. Time 200 is halfway through the source out-falloff, 100 to 300,
    // and lands halfway through 1200 to 1400, at 1300.
    const DmeTime_t toShifted[4] = {DmeTime_t(1000), DmeTime_t(1000), DmeTime_t(1200), DmeTime_t(1400)};
    const struct
    {
        int nTime, nMapped;
    } degenerate[] = {{-5, 995}, {50, 1000}, {100, 1000}, {200, 1300}, {301, 1401}};
    for (const auto& c : degenerate)
    {
        DmeTime_t out(-99);
        RemapTimeThroughSelection(fromNoHold, out, DmeTime_t(c.nTime), toShifted);
        EXPECT_EQ(out.GetTenthsOfMS(), c.nMapped) << c.nTime;
    }
}

}  // namespace
