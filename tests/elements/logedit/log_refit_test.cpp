/*
 * Checks two log operations that read one layer and write another: RefitLayerThroughTimes keeps
 * the key times and gives new values to keys between given points, and BlendKeyTimes moves key
 * times toward those of a target layer. A log is built from literal keys, the operation usually
 * reads its top layer and writes pOut, and the result is compared as plain lists of times and
 * values. Tests that need other parameters change a local copy of m_Params.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/elements/logtest.h"

namespace
{

class LogRefit : public LogTest
{
protected:
    static CUtlVector<DmeTime_t> Points(const std::vector<int>& ticks)
    {
        CUtlVector<DmeTime_t> points;
        for (int t : ticks)
            points.AddToTail(DmeTime_t(t));
        return points;
    }

    // Falloffs run from 0 to 1000 and from 3000 to 4000 around a hold; the times expected from the
    // blend cases depend on these edges.
    DmeTimeSelectionParams_t m_Params = Selection(0, 1000, 3000, 4000);
};

TEST_F(LogRefit, KeysFollowTheCurveThroughThePoints)
{
    // A line through the points with a bump between two of them; keys outside the points keep their
    // values, keys on a point keep theirs as the curve passes through it.
    CDmeTypedLog<float>* pLog = LogWithKeys<float>(
        {{-500, 7.0f}, {0, 0.0f}, {1000, 10.0f}, {1500, 99.0f}, {2000, 20.0f}, {3000, 30.0f}, {3500, 3.0f}});
    CDmeTypedLogLayer<float>* pOut = CreateLogLayer<float>(pLog);
    pLog->RefitLayerThroughTimes(m_Params, Points({0, 1000, 2000, 3000}), pLog->GetTopLayer(), pOut);
    EXPECT_EQ(KeyTimes(pOut), KeyTimes(pLog->GetTopLayer()));
    const std::vector<float> values = KeyValues(pOut);
    EXPECT_EQ(values[0], 7.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_FLOAT_EQ(values[2], 10.0f);  // fraction 1 of the segment before it
    // The points give 10 at 1000 and 20 at 2000, so halfway between them the curve has 15 and the
    // bump of 99 is gone.
    EXPECT_NEAR(values[3], 15.0f, 1e-3f);
    EXPECT_FLOAT_EQ(values[4], 20.0f);
    EXPECT_FLOAT_EQ(values[5], 30.0f);
    EXPECT_EQ(values[6], 3.0f);
}

TEST_F(LogRefit, NothingToRefit)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {1000, 9.0f}, {2000, 10.0f}});
    CDmeTypedLogLayer<float>* pOut = FreeLayer<float>(pLog, {{5, 1.0f}});
    // One point puts every key outside: all keep their values.
    pLog->RefitLayerThroughTimes(m_Params, Points({1000}), pLog->GetTopLayer(), pOut);
    // Three values without the 1.0 show that the output's old key at 5 was replaced, so a refit
    // with a single point still writes.
    EXPECT_EQ(KeyValues(pOut), (std::vector<float>{0.0f, 9.0f, 10.0f}));

    // SetKeys adds to the three keys already there. The top layer has no key at 5, so a call that
    // wrote its keys would lose that one; a zero interval, an empty point list and one layer as
    // both input and output must leave it.
    SetKeys(pOut, {{5, 1.0f}});
    DmeTimeSelectionParams_t params = m_Params;
    params.resampleInterval = DmeTime_t(0);
    pLog->RefitLayerThroughTimes(params, Points({0, 2000}), pLog->GetTopLayer(), pOut);
    pLog->RefitLayerThroughTimes(m_Params, Points({}), pLog->GetTopLayer(), pOut);
    pLog->RefitLayerThroughTimes(m_Params, Points({0, 2000}), pOut, pOut);
    EXPECT_EQ(KeyTimes(pOut), (std::vector<int>{0, 5, 1000, 2000}));
}

TEST_F(LogRefit, TypesWithoutACurveTakeThePointBeforeAndWarnOnce)
{
    CDmeTypedLog<Color>* pLog = LogWithKeys<Color>(
        {{0, Color(0, 0, 0, 255)}, {1000, Color(90, 0, 0, 255)}, {2000, Color(100, 0, 0, 255)}});
    CDmeTypedLogLayer<Color>* pOut = CreateLogLayer<Color>(pLog);
    ::testing::internal::CaptureStdout();
    pLog->RefitLayerThroughTimes(m_Params, Points({0, 2000}), pLog->GetTopLayer(), pOut);
    pLog->RefitLayerThroughTimes(m_Params, Points({0, 2000}), pLog->GetTopLayer(), pOut);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "CDmeLog: interpolable type color doesn't have an interpolation function!");
    // The key at 1000 gets the colour of the point at 0, not its old 90 and not the 50 halfway to
    // 100.
    EXPECT_EQ(pOut->GetKeyValue(1), Color(0, 0, 0, 255));
}

TEST_F(LogRefit, KeyTimesBlendTowardTheTarget)
{
    // The stop test uses the key time plus the offset, before the blend: 4000 + 10 lies past 4000
    // and drops that key, while intensity 0.5 still carries the key at 4000 to 4050. With the
    // falloff the weight is 0 at 0 and 4000, so those keys stay, and 1 from 1000 to 3000, so those
    // move the full 100 ticks.
    const struct
    {
        float flIntensity;
        bool bUseFalloff;
        int nOffset;
        std::vector<int> times;
    } cases[] = {
        // Keys before t0 are skipped and the walk stops after t3.
        {0.0f, false, 0, {0, 1000, 2000, 3000, 4000}},
        {0.0f, false, 10, {10, 1010, 2010, 3010}},
        {0.5f, false, 0, {50, 1050, 2050, 3050, 4050}},
        {1.0f, true, 0, {0, 1100, 2100, 3100, 4000}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithKeys<float>(
            {{-1000, 1.0f}, {0, 2.0f}, {1000, 3.0f}, {2000, 4.0f}, {3000, 5.0f}, {4000, 6.0f}, {5000, 7.0f}});
        // The target's keys lie 100 ticks later.
        std::vector<std::pair<int, float>> target;
        for (int i = 0; i < pLog->GetTopLayer()->GetKeyCount(); ++i)
            target.emplace_back(pLog->GetTopLayer()->GetKeyTime(i).GetTenthsOfMS() + 100, 0.0f);
        CDmeTypedLogLayer<float>* pOut = CreateLogLayer<float>(pLog);
        DmeTimeSelectionParams_t params = m_Params;
        params.intensity = c.flIntensity;
        pLog->BlendKeyTimes(pLog->GetTopLayer(), FreeLayer<float>(pLog, target), pOut, params, DmeTime_t(c.nOffset),
                            c.bUseFalloff);
        EXPECT_EQ(KeyTimes(pOut), c.times) << c.flIntensity << " " << c.nOffset;
        // Values stay with their keys.
        EXPECT_EQ(pOut->GetKeyValue(0), 2.0f);
    }
}

TEST_F(LogRefit, KeyTimeBlendStopsAtTheTargetsLastKey)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 2.0f}, {1000, 3.0f}, {2000, 4.0f}});
    CDmeTypedLogLayer<float>* pOut = CreateLogLayer<float>(pLog);
    // The key at 0 moves the whole way to 100. The keys at 1000 and 2000 find no target key left
    // and are dropped, not copied unmoved.
    pLog->BlendKeyTimes(pLog->GetTopLayer(), FreeLayer<float>(pLog, {{100, 0.0f}}), pOut, m_Params, DmeTime_t(0),
                        false);
    EXPECT_EQ(KeyTimes(pOut), (std::vector<int>{100}));
}

TEST_F(LogRefit, KeyTimeBlendOfSomeComponents)
{
    CDmeTypedLog<Vector>* pLog =
        LogWithKeys<Vector>({{0, Vector(0.0f, 0.0f, 0.0f)}, {1000, Vector(10.0f, 10.0f, 10.0f)}});
    CDmeTypedLogLayer<Vector>* pTarget = CreateLogLayer<Vector>(pLog);
    SetKeys(pTarget, {{500, Vector(0.0f, 0.0f, 0.0f)}, {1500, Vector(0.0f, 0.0f, 0.0f)}});
    for (const int nMask : {LOG_COMPONENT_ALL, LOG_COMPONENT_X})
    {
        CDmeTypedLogLayer<Vector>* pOut = CreateLogLayer<Vector>(pLog);
        DmeTimeSelectionParams_t params = m_Params;
        params.componentMask = nMask;
        pLog->BlendKeyTimes(pLog->GetTopLayer(), pTarget, pOut, params, DmeTime_t(0), false);
        if (nMask == LOG_COMPONENT_ALL)
        {
            EXPECT_EQ(KeyTimes(pOut), (std::vector<int>{500, 1500}));
            EXPECT_EQ(pOut->GetKeyValue(1), Vector(10.0f, 10.0f, 10.0f));
            continue;
        }
        // x moves with the key; y and z stay at the unmoved key times.
        EXPECT_EQ(KeyTimes(pOut), (std::vector<int>{0, 500, 1000, 1500}));
        EXPECT_EQ(pOut->GetValue(DmeTime_t(1500)).x, 10.0f);
        EXPECT_EQ(pOut->GetValue(DmeTime_t(1000)).y, 10.0f);
        // x now runs from 0 at 500 to 10 at 1500, which gives 5 at 1000.
        EXPECT_EQ(pOut->GetValue(DmeTime_t(1000)).x, 5.0f);
    }
}

}  // namespace
