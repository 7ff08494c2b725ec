/*
 * Checks DmeTime_t, a time held as a 32-bit count of ticks of a tenth of a millisecond, and
 * DmeFrameRateSpec, a frame rate given as a number of frames per base ticks. The tables follow a
 * time from seconds to ticks, between ticks and frames, and through scaling, clamping and
 * fractions. Conversions and scaling stop at the ends of the tick range, while plain addition and
 * subtraction wrap around.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/dmetime.h"

namespace
{

constexpr int32_t kMax = INT32_MAX;
// One above INT32_MIN, which is the value of DMETIME_INVALID. A time pinned to the low end
// therefore stays a valid time.
constexpr int32_t kMin = INT32_MIN + 1;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(DmeTime, DefaultIsInvalid)
{
    DmeTime_t t;
    EXPECT_EQ(t.GetTenthsOfMS(), INT32_MIN);
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t, DMETIME_INVALID);
}

TEST(DmeTime, SecondsToTicksFloat)
{
    struct Case { float seconds; int32_t ticks; };
    const Case cases[] = {
        // Single-precision halves go toward plus infinity on both sides.
        {-0.00005f, 0},    {0.00005f, 1},    {-0.00025f, -2}, {0.00025f, 3},  {1.0f, 10000},
        {1.23456f, 12346},
        {0.05f, 500},      {0.083333336f, 833}, {0.0f, 0},  {-1.5f, -15000},
        // Out of the tick range: pinned to the ends instead of an undefined conversion.
        {214748.4f, kMax}, {1e9f, kMax},     {-1e9f, kMin}, {kInf, kMax},     {-kInf, kMin}, {kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

// Rounds halves as the float form does. -214748.3648 s would be exactly INT32_MIN, the invalid
// time, so it is pinned to kMin instead.
TEST(DmeTime, SecondsToTicksDouble)
{
    struct Case { double seconds; int32_t ticks; };
    const Case cases[] = {
        {1.23456, 12346},         {-0.00015, -1},       {0.00025, 3},          {-0.00025, -2},
        {2.0, 20000},         {-0.25, -2500},        {214748.3647, kMax},
        {-214748.3647, -kMax},    {214748.3648, kMax},  {-214748.3648, kMin},  {1e300, kMax},
        {-1e300, kMin},           {std::nan(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
    // The argument's type decides its meaning: floating-point values are seconds, an int32_t is a
    // count of ticks.
    EXPECT_EQ(DmeTime_t(0.5).GetTenthsOfMS(), 5000);
    EXPECT_EQ(DmeTime_t(0.5f).GetTenthsOfMS(), 5000);
}

// The time is frame * base / frames, rounded toward minus infinity. Frame 1 at 30 per 10000 ticks
// is 333.3 and gives 333; frame -1 is -333.3 and gives -334.
TEST(DmeTime, FrameToTime)
{
    struct Case { int frame; DmeFrameRateSpec rate; int32_t ticks; };
    const Case cases[] = {
        {1, {30, 10000}, 333},   {-1, {30, 10000}, -334}, {1, {30, 10010}, 333},  {30, {30, 10010}, 10010},
        {0, {30, 10000}, 0},     {-30, {30, 10000}, -10000}, {-2, {30, 10000}, -667},
        // Products beyond the tick range stop at the ends; a rate without frames has no frame times.
        {INT32_MAX, {1, 10010}, kMax}, {INT32_MIN, {1, 10010}, kMin}, {5, {0, 10000}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DmeTime_t(c.frame, c.rate).GetTenthsOfMS(), c.ticks) << c.frame << " @ " << c.rate.frames;
}

TEST(DmeTime, ToFrameRoundingBySign)
{
    // Expected frames for modes 0, 1 and 2, and for a mode outside these. Down follows the rounded
    // start times of FrameToTime: frame 1 starts at tick 333, so 333 gives 1, although plain
    // division makes it 0.999 and cuts it to 0. Likewise -335 lies before frame -1, which starts
    // at -334, and so gives -2.
    struct Case { int32_t ticks; DmeFrameRateSpec rate; int nearest, down, up, plain; };
    const Case cases[] = {
        {0, {30, 10000}, 0, 0, 0, 0},
        {166, {30, 10000}, 0, 0, 1, 0},
        {167, {30, 10000}, 1, 0, 1, 0},
        {332, {30, 10000}, 1, 0, 1, 0},
        {333, {30, 10000}, 1, 1, 1, 0},
        {334, {30, 10000}, 1, 1, 1, 1},
        {-1, {30, 10000}, 0, -1, 0, 0},
        {-167, {30, 10000}, 0, -1, 0, 0},
        {-168, {30, 10000}, -1, -1, 0, 0},
        {-334, {30, 10000}, -1, -1, -1, -1},
        {-335, {30, 10000}, -1, -2, -1, -1},
        {10010, {30, 10010}, 30, 30, 30, 30},
        // Half a frame: up on the positive side, but the negative nearest term is not a mirror image.
        {5005, {1, 10010}, 1, 0, 1, 0},
        {-5005, {1, 10010}, 0, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        DmeTime_t t(c.ticks);
        EXPECT_EQ(t.ToFrame(c.rate, 0), c.nearest) << c.ticks;
        EXPECT_EQ(t.ToFrame(c.rate, 1), c.down) << c.ticks;
        EXPECT_EQ(t.ToFrame(c.rate, 2), c.up) << c.ticks;
        // A mode other than 0, 1 and 2 cuts the quotient toward zero.
        EXPECT_EQ(t.ToFrame(c.rate, 7), c.plain) << c.ticks;
        EXPECT_EQ(FrameContainingTime(t, c.rate), c.down) << c.ticks;
    }
    // A base of 0 ticks gives frame 0 instead of a division by zero.
    EXPECT_EQ(DmeTime_t(5).ToFrame({30, 0}, 0), 0);
    // 65535 frames per tick takes the product far beyond 32 bits, and the frame number stops at
    // INT32_MAX.
    EXPECT_EQ(DMETIME_MAXTIME.ToFrame({65535, 1}, 3), INT32_MAX);
}

// Gives the start of the frame after the one that contains the time. Tick 333 already starts frame
// 1, so its next frame is at 666, while tick 332 is still in frame 0 and gets 333.
TEST(DmeTime, TimeOfNextFrame)
{
    const DmeFrameRateSpec rate(30, 10000);
    EXPECT_EQ(DmeTime_t(0).TimeOfNextFrame(rate).GetTenthsOfMS(), 333);
    EXPECT_EQ(DmeTime_t(332).TimeOfNextFrame(rate).GetTenthsOfMS(), 333);
    EXPECT_EQ(DmeTime_t(333).TimeOfNextFrame(rate).GetTenthsOfMS(), 666);
    EXPECT_EQ(DmeTime_t(-1).TimeOfNextFrame(rate).GetTenthsOfMS(), 0);
    EXPECT_EQ(DMETIME_MAXTIME.TimeOfNextFrame({1, 1}).GetTenthsOfMS(), kMax);
}

TEST(DmeTime, FrameRateFromFloat)
{
    struct Case { float fps; uint16_t frames, base; };
    // Rates just under a whole number, as in NTSC video, take the base 10010: 30 frames in 10010
    // ticks is about 29.97 per second. Others round to a whole number of frames per 10000 ticks,
    // halves to the even one: 12.5 gives 12 and 13.5 gives 14. The count is held between 0 and
    // 65535, and NaN gives 0.
    const Case cases[] = {
        {30.0f, 30, 10000}, {29.97f, 30, 10010}, {23.976f, 24, 10010}, {59.94f, 60, 10010},
        {12.5f, 12, 10000}, {13.5f, 14, 10000},  {24.0005f, 24, 10000}, {0.0f, 0, 10000},
        {-5.0f, 0, 10000},  {1e6f, 65535, 10000}, {kNaN, 0, 10000},
    };
    for (const Case& c : cases)
    {
        DmeFrameRateSpec rate(c.fps);
        EXPECT_EQ(rate.frames, c.frames) << c.fps;
        EXPECT_EQ(rate.base, c.base) << c.fps;
    }
}

TEST(DmeTime, ScaleAndDivide)
{
    struct Case { int32_t ticks; float factor; bool divide; int32_t result; };
    // Results round like seconds do: 3 * 0.5 is 1.5 and gives 2, -3 * 0.5 gives -1. Division by
    // zero goes to the end that matches the sign of the time, and 0 / 0 gives 0.
    const Case cases[] = {
        {10000, 1.5f, false, 15000}, {3, 0.5f, false, 2},      {-3, 0.5f, false, -1},
        {2000000000, 2.0f, false, kMax}, {-2000000000, 2.0f, false, kMin}, {100, kNaN, false, 0},
        {10000, 3.0f, true, 3333},   {-5, 2.0f, true, -2},      {5, 0.0f, true, kMax},
        {-5, 0.0f, true, kMin},      {0, 0.0f, true, 0},        {1000000000, 0.25f, true, kMax},
    };
    for (const Case& c : cases)
    {
        DmeTime_t t(c.ticks);
        DmeTime_t& r = c.divide ? (t /= c.factor) : (t *= c.factor);
        // The compound operators return the object itself, so they can be chained.
        EXPECT_EQ(&r, &t);
        EXPECT_EQ(t.GetTenthsOfMS(), c.result) << c.ticks << (c.divide ? " / " : " * ") << c.factor;
    }
}

TEST(DmeTime, ClampAndRange)
{
    DmeTime_t t(150);
    t.Clamp(DmeTime_t(0), DmeTime_t(100));
    EXPECT_EQ(t.GetTenthsOfMS(), 100);
    t = DmeTime_t(-5);
    t.Clamp(DmeTime_t(0), DmeTime_t(100));
    EXPECT_EQ(t.GetTenthsOfMS(), 0);
    // Crossed bounds: above hi still ends at hi.
    t = DmeTime_t(50);
    t.Clamp(DmeTime_t(100), DmeTime_t(20));
    EXPECT_EQ(t.GetTenthsOfMS(), 20);

    // The range includes its start and excludes its end.
    EXPECT_TRUE(DmeTime_t(0).IsInRange(DmeTime_t(0), DmeTime_t(100)));
    EXPECT_TRUE(DmeTime_t(99).IsInRange(DmeTime_t(0), DmeTime_t(100)));
    EXPECT_FALSE(DmeTime_t(100).IsInRange(DmeTime_t(0), DmeTime_t(100)));
    EXPECT_FALSE(DmeTime_t(-1).IsInRange(DmeTime_t(0), DmeTime_t(100)));
}

TEST(DmeTime, ArithmeticWrapsWithoutTrapping)
{
    EXPECT_EQ((DmeTime_t(7) + DmeTime_t(5)).GetTenthsOfMS(), 12);
    EXPECT_EQ((DmeTime_t(7) - DmeTime_t(10)).GetTenthsOfMS(), -3);
    // Wraps onto INT32_MIN, so the sum of two valid times can be the invalid one.
    EXPECT_EQ((DMETIME_MAXTIME + DmeTime_t(1)).GetTenthsOfMS(), INT32_MIN);
    // The true difference is 4294967294, which is -2 in 32 bits.
    EXPECT_EQ((DMETIME_MAXTIME - DMETIME_MINTIME).GetTenthsOfMS(), -2);
    EXPECT_EQ((-DMETIME_INVALID).GetTenthsOfMS(), INT32_MIN);
    EXPECT_LT(DMETIME_MINTIME, DMETIME_ZERO);
}

// The fraction is (t - start) / (end - start), and 0 for an empty range. In the reversed range 100
// to 0, time 50 has offset -50 and length -100: unclamped that is 0.5, but clamping cuts the
// offset to -100 and gives 1. In the last row the length, 4294967294, needs more than 32 signed
// bits.
TEST(DmeTime, TimeFractionBetween)
{
    struct Case { int32_t t, start, end; bool clamp; float fraction; };
    const Case cases[] = {
        {12345, 100, 100, false, 0.0f}, {12345, 100, 100, true, 0.0f},
        {50, 0, 100, false, 0.5f},      {150, 0, 100, false, 1.5f},   {150, 0, 100, true, 1.0f},
        {-50, 0, 100, false, -0.5f},    {-50, 0, 100, true, 0.0f},
        // Reversed range: an offset above the (negative) length is limited to it.
        {50, 100, 0, true, 1.0f},       {50, 100, 0, false, 0.5f},
        // The ends of open ranges are a full 32-bit span apart.
        {0, kMin, kMax, false, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TimeFractionBetween(DmeTime_t(c.t), DmeTime_t(c.start), DmeTime_t(c.end), c.clamp),
                        c.fraction)
            << c.t << " in " << c.start << ".." << c.end;
}

}  // namespace
