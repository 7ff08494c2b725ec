/*
 * Exercises resampling, which replaces a layer's keys with the values its old curve had at new
 * times. Resample and ResampleLayers take those times from a frame grid, ResampleLayerAtKeyTimes
 * from the keys of another layer. Expected values come from literals or from a second log with the
 * same keys, since the resampled layer is overwritten. Some tests also check the curve types
 * stored with the new keys, which depend on the curve infos of the logs involved.
 */
#include <utility>
#include <vector>

#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

using LogResample = LogTest;

// Uses DmeTime_t's own frame conversion, so the long grids share its rounding. The short rows
// spell out ticks such as 333 and -334, which fix that rounding as down to the earlier tick.
std::vector<int> FrameStarts(int nFirstFrame, int nCount, DmeFrameRateSpec rate)
{
    std::vector<int> times;
    for (int i = 0; i < nCount; ++i)
        times.push_back(DmeTime_t(nFirstFrame + i, rate).GetTenthsOfMS());
    return times;
}

TEST_F(LogResample, FrameGrid)
{
    const DmeFrameRateSpec fps30(30, 10000);
    const DmeFrameRateSpec ntsc30(30, 10010);
    // In these rows the number of samples is the whole frames between first and last key plus two:
    // 10000 ticks hold 30 frames and give 32 samples, 900 ticks hold two and give four. The grid
    // that starts at 100 therefore ends on the last key at 1000, not a frame past it.
    const struct
    {
        std::vector<int> keys;
        DmeFrameRateSpec rate;
        std::vector<int> expected;
    } cases[] = {
        // From the first key to one frame past the last.
        {{0, 10000}, fps30, FrameStarts(0, 32, fps30)},
        {{0, 10010}, ntsc30, FrameStarts(0, 32, ntsc30)},
        {{5000}, fps30, {5000, 5333}},
        // The first sample is the first key even between frames; the others are frame starts.
        {{100, 1000}, fps30, {100, 333, 666, 1000}},
        {{-500, 0}, fps30, {-500, -334, 0}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
        for (size_t i = 0; i < c.keys.size(); ++i)
            pLayer->SetKey(DmeTime_t(c.keys[i]), float(i), 0);
        pLayer->Resample(c.rate);
        EXPECT_EQ(KeyTimes(pLayer), c.expected) << c.keys.front() << " " << c.rate.base;
        // The log has no curve info, and the new keys store no curve types.
        EXPECT_TRUE(pLayer->GetCurveTypes().Count() == 0);
    }
}

TEST_F(LogResample, SamplesAreTheOldValues)
{
    const std::vector<std::pair<int, Vector>> keys = {{0, Vector(0, 0, 0)}, {10000, Vector(30, 60, 90)}};
    const CDmeTypedLog<Vector>* pReference = LogWithKeys<Vector>(keys);
    CDmeTypedLogLayer<Vector>* pLayer = LogWithKeys<Vector>(keys)->GetTopLayer();
    pLayer->Resample(DmeFrameRateSpec(30, 10000));
    ASSERT_EQ(pLayer->GetKeyCount(), 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(pLayer->GetKeyValue(i), pReference->GetValue(pLayer->GetKeyTime(i))) << i;
    // The last sample lies at 10333, past the last old key, and holds that key's value.
    EXPECT_EQ(pLayer->GetKeyValue(31), Vector(30, 60, 90));

    // One key gives two, both holding its value.
    CDmeTypedLogLayer<CUtlString>* pStrings = LogWithKeys<CUtlString>({{7, CUtlString("a")}})->GetTopLayer();
    pStrings->Resample(DmeFrameRateSpec(24, 10000));
    // Frame 1 at 24 frames per second starts at 416.67 ticks, cut to 416.
    EXPECT_EQ(KeyTimes(pStrings), (std::vector<int>{7, 416}));
    EXPECT_EQ(KeyValues(pStrings), (std::vector<CUtlString>{CUtlString("a"), CUtlString("a")}));
}

TEST_F(LogResample, CurveTypesBecomeDefault)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {1000, 1.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", Interpolator_MakeCurveType(6, 6));
    pLog->GetTopLayer()->SetKey(DmeTime_t(0), 0.0f, Interpolator_MakeCurveType(4, 4));
    pLog->ResampleLayers(DmeFrameRateSpec(30, 10000));
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 333, 666, 1000, 1333}));
    // Neither the first key's own type nor the log's default is written out; the new keys store 0.
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(LogResample, RefusedGrids)
{
    ::testing::internal::CaptureStdout();
    const struct
    {
        std::vector<int> keys;
        DmeFrameRateSpec rate;
    } cases[] = {
        {{}, DmeFrameRateSpec(30, 10000)},
        {{0, 10000}, DmeFrameRateSpec(0, 10000)},
        // Marker keys at the ends of the time range would ask for millions of samples.
        {{DMETIME_MINTIME.GetTenthsOfMS(), 0, DMETIME_MAXTIME.GetTenthsOfMS()}, DmeFrameRateSpec(30, 10000)},
        {{0, DMETIME_MAXTIME.GetTenthsOfMS()}, DmeFrameRateSpec(30, 10000)},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<int>* pLayer = NewLog<int>()->GetTopLayer();
        for (size_t i = 0; i < c.keys.size(); ++i)
            pLayer->SetKey(DmeTime_t(c.keys[i]), int(i), 0);
        pLayer->Resample(c.rate);
        EXPECT_EQ(KeyTimes(pLayer), c.keys);
    }
    // Two messages for four rows: the empty layer and the zero rate are refused silently.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Resample: more than 1048576 samples; the layer is left unchanged\n"
              "Resample: more than 1048576 samples; the layer is left unchanged\n");
}

TEST_F(LogResample, AtKeyTimesOfAnotherLayer)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 10.0f}});
    CDmeTypedLogLayer<float>* pInput = pLog->GetTopLayer();
    CDmeTypedLogLayer<float>* pTimes = LogWithKeys<float>({{0, 5.0f}, {5, 5.0f}, {20, 5.0f}})->GetTopLayer();
    CDmeTypedLogLayer<float>* pOutput = LogWithKeys<float>({{3, 1.0f}})->GetTopLayer();

    // The values in the times layer play no part. At 20 the input holds its last value 10, and the
    // output's old key at 3 is removed.
    pLog->ResampleLayerAtKeyTimes(pTimes, pInput, pOutput);
    EXPECT_EQ(KeyTimes(pOutput), (std::vector<int>{0, 5, 20}));
    EXPECT_EQ(KeyValues(pOutput), (std::vector<float>{0.0f, 5.0f, 10.0f}));

    // The input as its own times layer, and as the output too: every key keeps its value.
    pLog->ResampleLayerAtKeyTimes(pInput, pInput, pInput);
    EXPECT_EQ(KeyTimes(pInput), (std::vector<int>{0, 10}));
    EXPECT_EQ(KeyValues(pInput), (std::vector<float>{0.0f, 10.0f}));

    // A missing layer or one of another type: nothing.
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{1, 1}})->GetTopLayer();
    // The times layer must have the log's type as well, although just its key times are used.
    pLog->ResampleLayerAtKeyTimes(pInts, pInput, pOutput);
    pLog->ResampleLayerAtKeyTimes(pTimes, nullptr, pOutput);
    pLog->ResampleLayerAtKeyTimes(pTimes, pInput, pInts);
    EXPECT_EQ(KeyTimes(pOutput), (std::vector<int>{0, 5, 20}));
    EXPECT_EQ(KeyTimes(pInts), (std::vector<int>{1}));
}

TEST_F(LogResample, AtKeyTimesWithCurveInfo)
{
    // The curve type is the performing log's default when the times layer's log has a curve info.
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 10.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", Interpolator_MakeCurveType(4, 4));
    CDmeTypedLog<float>* pOutputLog = NewLog<float>();
    // Gives the output log a curve info but sets no default type, so the 0x0404 below comes from
    // pLog: 4 in both bytes.
    pOutputLog->GetOrCreateCurveInfo();
    CDmeTypedLogLayer<float>* pPlainTimes = LogWithKeys<float>({{0, 0.0f}, {5, 0.0f}})->GetTopLayer();

    pLog->ResampleLayerAtKeyTimes(pLog->GetTopLayer(), pLog->GetTopLayer(), pOutputLog->GetTopLayer());
    EXPECT_EQ(CurveTypes(pOutputLog->GetTopLayer()), (std::vector<int>{0x0404, 0x0404}));
    // The performing log still has its curve info, but the times layer's log has none, so the new
    // keys get 0.
    pLog->ResampleLayerAtKeyTimes(pPlainTimes, pLog->GetTopLayer(), pOutputLog->GetTopLayer());
    EXPECT_EQ(CurveTypes(pOutputLog->GetTopLayer()), (std::vector<int>{0, 0}));
}

}  // namespace
