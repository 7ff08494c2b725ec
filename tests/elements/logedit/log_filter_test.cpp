/*
 * Runs the layer filters, which read the keys of a base layer inside a time selection and write
 * the filtered keys to the top layer. The tests go through the modes in turn: ramp, jitter, the
 * two ease reshapes and smoothing. Expected values are mostly worked out by hand from small key
 * sets, while smoothing is compared with a copy-then-smooth sequence built in the test. A fake
 * noise generator records the bounds it is asked for, so jitter has a predictable result. The last
 * test covers the calls that must leave the top layer alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

// These are passed as plain integers, so the numbers have to agree with the modes the filter calls
// expect.
enum
{
    SMOOTH = 0,
    JITTER = 1,
    EASE_IN = 2,
    EASE_OUT = 3,
    RAMP = 4,
};

class LogFilter : public LogTest
{
protected:
    // Base layer keys every 5000 ticks from -5000 to 35000 with the given values; an empty top layer.
    template <class T>
    CDmeTypedLog<T>* FilterLog(const std::vector<T>& values)
    {
        // Nine values reach from -5000 to 35000, which leaves one key outside the selection on
        // each side. Those two must not show up in the filtered result.
        std::vector<std::pair<int, T>> keys;
        for (size_t i = 0; i < values.size(); ++i)
            keys.emplace_back(-5000 + 5000 * int(i), values[i]);
        return LogWithTwoLayers<T>(keys);
    }

    // In-falloff 0 to 10000, hold 10000 to 20000, out-falloff 20000 to 30000, so the standard keys
    // fall on every edge and in the middle of every part.
    DmeTimeSelectionParams_t m_Params = Selection(0, 10000, 20000, 30000);
};

TEST_F(LogFilter, RampAcrossTheHold)
{
    CDmeTypedLog<float>* pLog = FilterLog<float>({9.0f, 0.0f, 7.0f, 1.0f, 5.0f, 3.0f, 8.0f, 6.0f, 9.0f});
    FakeNoiseGenerator noise;
    // The first flag asks for resampling and the second for the falloff. Here the source keys keep
    // their times, and only the one strictly inside the hold changes: 5 at 15000 becomes 1 + (3 -
    // 1) / 2 = 2.
    pLog->FilterIntoTopLayer(&noise, m_Params, RAMP, false, true);
    // Only keys inside the selection; the hold becomes a line from 1 to 3.
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{0.0f, 7.0f, 1.0f, 2.0f, 3.0f, 8.0f, 6.0f}));

    pLog->FilterIntoTopLayer(&noise, m_Params, RAMP, true, true);
    // Resampling steps by 250 ticks across 30000, which gives 30000 / 250 + 1 = 121 keys with both
    // ends included. Time 12500 is a quarter of the way through the hold, so its value is 1 + 2 *
    // 0.25 = 1.5.
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyCount(), 121);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyTime(1).GetTenthsOfMS(), 250);
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(12500)), 1.5f);

    // An empty hold leaves the target cleared.
    DmeTimeSelectionParams_t empty = Selection(0, 10000, 10000, 30000);
    // The top layer still holds the 121 keys of the previous call, so a count of 0 proves that the
    // old result was removed.
    pLog->FilterIntoTopLayer(&noise, empty, RAMP, false, true);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyCount(), 0);
    // The generator was passed to all three ramps, and none of them may draw from it.
    EXPECT_TRUE(noise.m_FloatBounds.empty());
}

TEST_F(LogFilter, JitterAmplitudeFromTheMean)
{
    // The amplitude is 5 percent of the mean's magnitude: a mean of 2 gives bounds of -0.1 and
    // 0.1. The fake draws the upper bound, so keys become 2.1. With the falloff on, 5000 and 25000
    // have weight 0.5 and get 2.05, while the outer edges have weight 0 and stay at 2.
    const struct
    {
        float flValue;
        bool bApplyFalloff;
        std::vector<float> values;  // at 0, 5000, 10000, 15000, 20000, 25000, 30000
    } cases[] = {
        {0.0f, false, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {2.0f, false, {2.1f, 2.1f, 2.1f, 2.1f, 2.1f, 2.1f, 2.1f}},
        {2.0f, true, {2.0f, 2.05f, 2.1f, 2.1f, 2.1f, 2.05f, 2.0f}},
        // A negative mean still gives ordered bounds.
        {-2.0f, false, {-1.9f, -1.9f, -1.9f, -1.9f, -1.9f, -1.9f, -1.9f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = FilterLog<float>(std::vector<float>(9, c.flValue));
        FakeNoiseGenerator noise;
        pLog->FilterIntoTopLayer(&noise, m_Params, JITTER, false, c.bApplyFalloff);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_FLOAT_EQ(pLog->GetTopLayer()->GetKeyValue(int(i)), c.values[i]) << c.flValue << " " << i;
        // One draw for each key written, even when the amplitude is 0. The fatal check also
        // protects the indexing that follows.
        ASSERT_EQ(noise.m_FloatBounds.size(), 7u);
        EXPECT_LE(noise.m_FloatBounds[0].first, noise.m_FloatBounds[0].second);
        EXPECT_FLOAT_EQ(noise.m_FloatBounds[0].second, 0.05f * std::fabs(c.flValue));
    }
}

TEST_F(LogFilter, JitterOfOtherTypes)
{
    // int: the amplitude from the first value, noise from DrawInt.
    CDmeTypedLog<int>* pInt = FilterLog<int>(std::vector<int>(9, 40));
    FakeNoiseGenerator noise;
    // 5 percent of 40 is 2, so the bounds are -2 and 2, and every key becomes 42.
    pInt->FilterIntoTopLayer(&noise, m_Params, JITTER, false, false);
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), std::vector<int>(7, 42));
    ASSERT_FALSE(noise.m_IntBounds.empty());
    EXPECT_EQ(noise.m_IntBounds[0], (std::pair<int, int>(-2, 2)));

    // Types without noise copy their keys; a missing generator adds none.
    CDmeTypedLog<Color>* pColor = FilterLog<Color>(std::vector<Color>(9, Color(255, 7, 9, 255)));
    pColor->FilterIntoTopLayer(&noise, m_Params, JITTER, true, true);
    EXPECT_EQ(pColor->GetTopLayer()->GetKeyValue(0), Color(255, 7, 9, 255));
    CDmeTypedLog<Vector>* pVector = FilterLog<Vector>(std::vector<Vector>(9, Vector(1.0f, 2.0f, 3.0f)));
    pVector->FilterIntoTopLayer(nullptr, m_Params, JITTER, false, false);
    EXPECT_EQ(KeyValues(pVector->GetTopLayer()), std::vector<Vector>(7, Vector(1.0f, 2.0f, 3.0f)));

    // The resampled walk appends, so equal values reduce to the ends.
    pVector->FilterIntoTopLayer(&noise, m_Params, JITTER, true, false);
    EXPECT_EQ(KeyTimes(pVector->GetTopLayer()), (std::vector<int>{0, 30000}));
    // The components have separate amplitudes, 0.05, 0.1 and 0.15 for means of 1, 2 and 3. One
    // shared amplitude would fail at least two of the checks below.
    const Vector jittered = pVector->GetTopLayer()->GetKeyValue(0);
    EXPECT_FLOAT_EQ(jittered.x, 1.05f);
    EXPECT_FLOAT_EQ(jittered.y, 2.1f);
    EXPECT_FLOAT_EQ(jittered.z, 3.15f);
}

TEST_F(LogFilter, ReshapesIgnoreResamplingAndScaleEveryType)
{
    // The values are 0 at both outer edges, 50 halfway through each falloff and 100 across the
    // hold. The falloffs are thus already linear, and any change comes from the ease curve alone.
    const std::vector<float> ramp = {0.0f, 0.0f, 50.0f, 100.0f, 100.0f, 100.0f, 50.0f, 0.0f, 0.0f};
    for (const int nMode : {EASE_IN, EASE_OUT})
    {
        CDmeTypedLog<float>* pFloat = FilterLog<float>(ramp);
        // Resampling is requested, yet the seven source key times must come back unchanged.
        pFloat->FilterIntoTopLayer(nullptr, m_Params, nMode, true, true);
        ASSERT_EQ(KeyTimes(pFloat->GetTopLayer()), (std::vector<int>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
        // The hold and the outer edges keep their values; the falloffs move toward the ease curve.
        EXPECT_EQ(pFloat->GetTopLayer()->GetKeyValue(2), 100.0f);
        EXPECT_EQ(pFloat->GetTopLayer()->GetKeyValue(0), 0.0f);
        const float flIn = pFloat->GetTopLayer()->GetKeyValue(1);
        // For ease-in u is 0.7071 and the key drops to 50 - 20.71 = 29.29. For ease-out u is
        // 0.2929 and it rises to 70.71.
        const float u = UnitFalloffCurve(0.5f, nMode == EASE_IN ? INTERPOLATE_EASE_IN : INTERPOLATE_EASE_OUT);
        EXPECT_FLOAT_EQ(flIn, 50.0f + (0.5f - u) * 100.0f);

        // A Color channel moves by the same scaled difference, not by the whole of it.
        std::vector<Color> colors;
        for (float v : ramp)
            colors.push_back(Color(uint8_t(v), 0, 0, 255));
        CDmeTypedLog<Color>* pColor = FilterLog<Color>(colors);
        pColor->FilterIntoTopLayer(nullptr, m_Params, nMode, false, true);
        // The difference is truncated toward zero before it is added: -20.71 becomes -20 and gives
        // 30, and 20.71 becomes 20 and gives 70. Truncating the sum instead would give 29 in the
        // ease-in case.
        EXPECT_EQ(pColor->GetTopLayer()->GetKeyValue(1).r(), 50 + int((0.5f - u) * 100.0f));
        EXPECT_EQ(pColor->GetTopLayer()->GetKeyValue(2).r(), 100);
    }
}

TEST_F(LogFilter, SmoothingWithAWindowOf95PercentOfTheInterval)
{
    // Irregular keys, so that another window would average other values.
    std::vector<std::pair<int, float>> keys;
    // Times begin -600, -390, -180, -90, with gaps repeating as 210, 210, 90, and they run past
    // both ends of the selection.
    for (int i = 0; i < 40; ++i)
        keys.emplace_back(-600 + 170 * i + (i % 3) * 40, float((i * 7) % 5) - 0.25f * float(i));
    const DmeTimeSelectionParams_t params = Selection(0, 1500, 4000, 5000);
    for (const bool bApplyFalloff : {false, true})
    {
        CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>(keys);
        pLog->FilterIntoTopLayer(nullptr, params, SMOOTH, false, bApplyFalloff);

        CDmeTypedLogLayer<float>* pExpected = CreateLogLayer<float>(pLog);
        // The copy comes before the smoothing, so the three taps see only keys between the outer
        // edges. Smoothing the whole base first would let keys outside the selection affect those
        // near its ends.
        pExpected->CopyPartialLayer(pLog->GetLayer(0), params.times[0], params.times[3], false);
        pExpected->SmoothThreeTap(DmeTime_t(475));
        const CDmeTypedLogLayer<float>* pTop = pLog->GetTopLayer();
        ASSERT_EQ(KeyTimes(pTop), KeyTimes(pExpected));
        for (int i = 0; i < pTop->GetKeyCount(); ++i)
        {
            const DmeTime_t t = pTop->GetKeyTime(i);
            const float w = bApplyFalloff ? ComputeTimeSelectionWeight(t, params.times, params.interpolators) : 1.0f;
            const float input = pLog->GetLayer(0)->GetValue(t);
            // Weight 0 gives the unfiltered input and weight 1 the smoothed value. The comparison
            // is exact, so rewriting this blend in another algebraic form could fail through
            // rounding alone.
            EXPECT_EQ(pTop->GetKeyValue(i), (1.0f - w) * input + w * pExpected->GetKeyValue(i)) << t.GetTenthsOfMS();
        }
    }
}

TEST_F(LogFilter, SmoothingOnTheGrid)
{
    // Samples that never line up, so the appends on the grid keep every one.
    std::vector<std::pair<int, float>> keys;
    for (int i = 0; i <= 20; ++i)
        keys.emplace_back(125 * i, float((i * i) % 7));
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>(keys);
    DmeTimeSelectionParams_t params = Selection(0, 500, 1500, 2000);
    // No deviation is below a negative threshold, so the reduction can't drop a key and the whole
    // 250-tick grid stays visible.
    params.threshold = -1.0f;
    pLog->FilterIntoTopLayer(nullptr, params, SMOOTH, true, false);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), TickRange(0, 2000, 250));

    // The reduction with the record's threshold leaves one key of a flat input.
    CDmeTypedLog<float>* pFlat = FilterLog<float>(std::vector<float>(9, 2.0f));
    pFlat->FilterIntoTopLayer(nullptr, Selection(0, 500, 1500, 2000), SMOOTH, true, true);
    EXPECT_EQ(KeyTimes(pFlat->GetTopLayer()), (std::vector<int>{0}));
}

TEST_F(LogFilter, NothingWithoutLayersOrInterval)
{
    // With a single layer the top layer is also the base, so filtering must leave its two keys in
    // place.
    CDmeTypedLog<float>* pOne = LogWithKeys<float>({{0, 1.0f}, {10000, 2.0f}});
    pOne->FilterIntoTopLayer(nullptr, m_Params, RAMP, false, true);
    EXPECT_EQ(pOne->GetTopLayer()->GetKeyCount(), 2);

    CDmeTypedLog<float>* pLog = FilterLog<float>({1.0f, 2.0f, 3.0f});
    // A lone marker key at 1 reveals any write: a filter that ran would clear or replace it.
    SetKeys(pLog->GetTopLayer(), {{1, 4.0f}});
    DmeTimeSelectionParams_t params = m_Params;
    // A zero interval is refused even though this call doesn't ask for resampling.
    params.resampleInterval = DmeTime_t(0);
    pLog->FilterIntoTopLayer(nullptr, params, RAMP, false, true);
    // Source and output are the same layer here, and the call must return without touching it,
    // since clearing the output would destroy the keys still to be read.
    pLog->FilterLayer(nullptr, 1.0f, m_Params, RAMP, false, true, pLog->GetTopLayer(), pLog->GetTopLayer());
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{1}));
}

}  // namespace
