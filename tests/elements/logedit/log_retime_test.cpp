/*
 * Tests how the keys of a retimed layer move from the source times m_From into a time selection.
 * The four times on either side bound a falloff, a hold and a falloff; a key keeps its fraction
 * within its region, and mirroring reverses the order. The keys go to the top layer, together with
 * a key at each outer edge of the selection that holds the base layer's value. That is why the
 * tests build a log of two layers and pass the retimed layer separately.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/elements/logtest.h"

namespace
{

class LogRetime : public LogTest
{
protected:
    // Source regions of 100 ticks each, with the hold from 100 to 200.
    const DmeTime_t m_From[4] = {DmeTime_t(0), DmeTime_t(100), DmeTime_t(200), DmeTime_t(300)};
};

TEST_F(LogRetime, KeysMoveRegionByRegion)
{
    // The hold is stretched from 100 to 200 ticks, so the key at 150 goes to 1100 + 0.5 * 200 =
    // 1200. Mirrored, the key at 50 is placed like one at 250 and lands on 1350. In the third row
    // the key at 50 has no region to go to and is dropped.
    const struct
    {
        std::vector<int> selection;
        bool bMirror;
        std::vector<int> times;
        std::vector<float> values;
    } cases[] = {
        {{1000, 1100, 1300, 1400}, false, {1000, 1050, 1200, 1350, 1400}, {-1.0f, 1.0f, 2.0f, 3.0f, -1.0f}},
        {{1000, 1100, 1300, 1400}, true, {1000, 1050, 1200, 1350, 1400}, {-1.0f, 3.0f, 2.0f, 1.0f, -1.0f}},
        // An empty destination falloff receives nothing; the start key moves a tick out.
        {{1000, 1000, 1300, 1400}, false, {999, 1150, 1350, 1400}, {-1.0f, 2.0f, 3.0f, -1.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{-5000, -1.0f}, {9000, -1.0f}});
        // Keys on F0 and F3 are skipped.
        const CDmeTypedLogLayer<float>* pRetimed =
            FreeLayer<float>(pLog, {{0, 9.0f}, {50, 1.0f}, {150, 2.0f}, {250, 3.0f}, {300, 9.0f}});
        const DmeTimeSelectionParams_t params =
            Selection(c.selection[0], c.selection[1], c.selection[2], c.selection[3]);
        pLog->RetimeTopLayerIntoSelection(pRetimed, m_From, params, false, c.bMirror);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times) << c.bMirror;
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.values) << c.bMirror;
    }
}

// Keys gather on the last tick of a region too narrow for them, the latest one winning.
TEST_F(LogRetime, NarrowRegionsKeepTheirEnd)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{-5000, -1.0f}, {9000, -1.0f}});
    const CDmeTypedLogLayer<float>* pRetimed = FreeLayer<float>(pLog, {{25, 1.0f}, {50, 2.0f}, {75, 3.0f}});
    // The falloff is two ticks wide, so the keys at 50 and 75 map to 1001 and 1001.5 and share
    // tick 1001, where 3 wins. The edge at 1000 keeps the base value, and no key spills onto the
    // hold edge at 1002.
    pLog->RetimeTopLayerIntoSelection(pRetimed, m_From, Selection(1000, 1002, 1300, 1400), false, false);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{1000, 1001, 1400}));
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{-1.0f, 3.0f, -1.0f}));
}

TEST_F(LogRetime, HoldEdgesLandExactly)
{
    for (const bool bMirror : {false, true})
    {
        CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{-5000, -1.0f}, {9000, -1.0f}});
        // The key one tick outside the hold must not displace the one on its edge: unmirrored, 99
        // and 100 go to 1099 and 1100; mirrored, to 1301 and 1300.
        const CDmeTypedLogLayer<float>* pRetimed = FreeLayer<float>(pLog, {{99, 5.0f}, {100, 6.0f}, {200, 7.0f}});
        pLog->RetimeTopLayerIntoSelection(pRetimed, m_From, Selection(1000, 1100, 1300, 1400), false, bMirror);
        const CDmeTypedLogLayer<float>* pTop = pLog->GetTopLayer();
        EXPECT_EQ(pTop->GetValue(DmeTime_t(bMirror ? 1300 : 1100)), 6.0f);
        EXPECT_EQ(pTop->GetValue(DmeTime_t(bMirror ? 1100 : 1300)), 7.0f);
    }
}

TEST_F(LogRetime, BlendedFalloffsStartFromTheBase)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{-5000, 0.0f}, {9000, 0.0f}});
    const CDmeTypedLogLayer<float>* pRetimed = FreeLayer<float>(pLog, {{10, 8.0f}, {50, 8.0f}, {150, 8.0f}});
    pLog->RetimeTopLayerIntoSelection(pRetimed, m_From, Selection(1000, 1100, 1300, 1400), true, false);
    const CDmeTypedLogLayer<float>* pTop = pLog->GetTopLayer();
    // A tenth of the way into the falloff the weight is 0.1, which gives 0.1 * 8 over a base of 0.
    EXPECT_FLOAT_EQ(pTop->GetValue(DmeTime_t(1010)), 0.8f);
    EXPECT_EQ(pTop->GetValue(DmeTime_t(1050)), 4.0f);
    EXPECT_EQ(pTop->GetValue(DmeTime_t(1200)), 8.0f);

    CDmeTypedLog<int>* pInt = LogWithTwoLayers<int>({{-5000, 1}, {9000, 1}});
    pInt->RetimeTopLayerIntoSelection(FreeLayer<int>(pInt, {{50, 8}, {150, 8}}), m_From,
                                      Selection(1000, 1100, 1300, 1400), true, false);
    // An int does not blend: the falloff key at 1050 takes the base's 1, not a value between 1 and
    // 8.
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), (std::vector<int>{1, 1, 8, 1}));
}

TEST_F(LogRetime, ComponentMaskWritesTheBaseKeys)
{
    CDmeTypedLog<Vector>* pLog =
        LogWithTwoLayers<Vector>({{-5000, Vector(1.0f, 1.0f, 1.0f)}, {1200, Vector(1.0f, 1.0f, 1.0f)},
                                  {9000, Vector(1.0f, 1.0f, 1.0f)}});
    // The key at 150 maps to 1200, where the base has a key too, so the two become one.
    const CDmeTypedLogLayer<Vector>* pRetimed = FreeLayer<Vector>(pLog, {{150, Vector(5.0f, 5.0f, 5.0f)}});
    DmeTimeSelectionParams_t params = Selection(1000, 1100, 1300, 1400);
    params.componentMask = LOG_COMPONENT_Y;
    pLog->RetimeTopLayerIntoSelection(pRetimed, m_From, params, false, false);
    // The base layer's keys are written too; only y comes from the retimed layer.
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{-5000, 1000, 1200, 1400, 9000}));
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(1200)), Vector(1.0f, 5.0f, 1.0f));
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(9000)), Vector(1.0f, 1.0f, 1.0f));
}

// A long take has more distinct key times than a tree with 16-bit node indices holds.
TEST_F(LogRetime, MoreThan65535Times)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{-5000, 0.0f}, {200000, 0.0f}});
    CDmeTypedLogLayer<float>* pRetimed = CreateLogLayer<float>(pLog);
    const int nKeys = 70000;
    for (int i = 1; i <= nKeys; ++i)
        pRetimed->AppendKey(DmeTime_t(i), float(i % 3), 0, false);
    // Empty falloffs and the same range on both sides leave a key at tick i where it is.
    const DmeTime_t from[4] = {DmeTime_t(0), DmeTime_t(0), DmeTime_t(100000), DmeTime_t(100000)};
    pLog->RetimeTopLayerIntoSelection(pRetimed, from, Selection(0, 0, 100000, 100000), false, false);
    // The two extra keys are the selection's edges. The start edge takes index 0, so the key of
    // tick nKeys sits at index nKeys.
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyCount(), nKeys + 2);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyTime(nKeys).GetTenthsOfMS(), nKeys);
}

TEST_F(LogRetime, NothingWithoutTheLayers)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{0, 0.0f}}, {{7, 1.0f}});
    const CDmeTypedLogLayer<float>* pRetimed = FreeLayer<float>(pLog, {{150, 2.0f}});
    const DmeTimeSelectionParams_t params = Selection(1000, 1100, 1300, 1400);
    pLog->RetimeIntoSelection(nullptr, pRetimed, pLog->GetTopLayer(), m_From, params, false, false);
    pLog->RetimeIntoSelection(pLog->GetLayer(0), nullptr, pLog->GetTopLayer(), m_From, params, false, false);
    pLog->RetimeIntoSelection(pLog->GetLayer(0), pRetimed, nullptr, m_From, params, false, false);
    pLog->RetimeIntoSelection(pLog->GetLayer(0), pRetimed, pLog->GetTopLayer(), nullptr, params, false, false);
    // With a single layer there is no base beneath the top layer, so the call changes nothing.
    CDmeTypedLog<float>* pOne = LogWithKeys<float>({{0, 0.0f}});
    pOne->RetimeTopLayerIntoSelection(pRetimed, m_From, params, false, false);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{7}));
    EXPECT_EQ(KeyTimes(pOne->GetTopLayer()), (std::vector<int>{0}));
}

}  // namespace
