#include <utility>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogRamp = LogTest;

TEST_F(LogRamp, InterpolateFloatKeys)
{
    const struct
    {
        int nStart, nEnd;
        bool bUseEnd, bUseStart;
        bool bChanged;
        std::vector<float> expected;
    } cases[] = {
        {0, 10, false, false, true, {0.0f, 5.0f, 10.0f}},
        {0, 10, false, true, true, {0.0f, 0.0f, 0.0f}},
        {0, 10, true, false, true, {10.0f, 10.0f, 10.0f}},
        {0, 10, true, true, true, {0.0f, 0.0f, 0.0f}},  // the start value wins
        // The ramp runs between the layer's values at the two times, not at keys.
        {-10, 5, false, false, true, {float(10.0 / 15.0) * 7.0f, 7.0f, 10.0f}},
        {1, 4, false, false, false, {0.0f, 7.0f, 10.0f}},  // no key inside
        {10, 10, false, false, false, {0.0f, 7.0f, 10.0f}},
        {10, 0, false, false, false, {0.0f, 7.0f, 10.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {5, 7.0f}, {10, 10.0f}});
        EXPECT_EQ(pLog->InterpolateKeysInRange(DmeTime_t(c.nStart), DmeTime_t(c.nEnd), 0, c.bUseEnd, c.bUseStart),
                  c.bChanged)
            << c.nStart << ".." << c.nEnd;
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.expected) << c.nStart << ".." << c.nEnd;
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 5, 10}));
    }
}

TEST_F(LogRamp, InterpolateMaskedAndHeldTypes)
{
    // Only the masked components change.
    CDmeTypedLogLayer<Vector>* pVectors =
        LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {5, Vector(7, 7, 7)}, {10, Vector(10, 10, 10)}})->GetTopLayer();
    EXPECT_TRUE(pVectors->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), LOG_COMPONENT_Y, false, false));
    EXPECT_EQ(KeyValues(pVectors), (std::vector<Vector>{Vector(0, 0, 0), Vector(7, 5, 7), Vector(10, 10, 10)}));

    // With the start value only the masked components of the end value are replaced.
    pVectors = LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {5, Vector(7, 7, 7)}, {10, Vector(10, 10, 10)}})->GetTopLayer();
    pVectors->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), LOG_COMPONENT_X | LOG_COMPONENT_Z, false, true);
    EXPECT_EQ(KeyValues(pVectors), (std::vector<Vector>{Vector(0, 0, 0), Vector(0, 7, 0), Vector(0, 10, 0)}));

    // Quaternions are masked on their Euler angles (yaw is the angle about z).
    for (const auto& [nMask, flDegrees] : {std::pair{LOG_COMPONENT_ALL, 10.0f}, std::pair{LOG_COMPONENT_Y, 10.0f},
                                           std::pair{LOG_COMPONENT_X, 80.0f}})
    {
        CDmeTypedLogLayer<Quaternion>* pRotations =
            LogWithKeys<Quaternion>({{0, RotationZ(0)}, {5, RotationZ(80)}, {10, RotationZ(20)}})->GetTopLayer();
        pRotations->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), nMask, false, false);
        EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(flDegrees))) << nMask;
    }

    // Types that do not blend take the start value, or the end value with useEndValue alone.
    for (const auto& [bUseEnd, bExpected] : {std::pair{false, true}, std::pair{true, false}})
    {
        CDmeTypedLogLayer<bool>* pBools =
            LogWithKeys<bool>({{0, true}, {5, false}, {10, false}, {20, true}})->GetTopLayer();
        pBools->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), 0, bUseEnd, false);
        EXPECT_EQ(KeyValues(pBools), (std::vector<bool>{bExpected, bExpected, bExpected, true})) << bUseEnd;
    }
}

TEST_F(LogRamp, InterpolateWithoutLayers)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    pLog->RemoveLastLayer();
    EXPECT_FALSE(pLog->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), 7, false, false));
}

struct ShiftCase
{
    int nStart, nEnd, nStartShift, nEndShift;
    std::vector<std::pair<int, float>> keys;
    std::vector<std::pair<int, float>> expected;
};

TEST_F(LogRamp, ShiftTimeRange)
{
    const ShiftCase cases[] = {
        // The end moves in: the key inside lies on the ramp to the moved end, the end key keeps the
        // value the source has past its end.
        {0, 20, 0, -5, {{0, 0}, {10, 10}, {20, 20}}, {{0, 0}, {10, 13.333334f}, {15, 20}, {20, 20}}},
        // No shifts: times copied, outside values kept, inside keys on the ramp.
        {0, 10, 0, 0, {{0, 0}, {5, 9}, {10, 10}, {20, 20}}, {{0, 0}, {5, 5}, {10, 10}, {20, 20}}},
        // The start moves out: keys before it follow, each leaving a key behind that holds the
        // source's value one shift earlier.
        {10, 20, 5, 0, {{0, 0}, {10, 10}, {20, 20}, {30, 30}},
         {{0, 0}, {5, 0}, {10, 5}, {15, 10}, {20, 20}, {30, 30}}},
        // A key left behind inside the moved range lies on the ramp like the keys inside.
        {10, 30, -10, 0, {{0, 0}, {10, 10}, {20, 20}, {30, 30}},
         {{-10, 0}, {0, 10}, {10, 10 + 20.0f * (1.0f / 3.0f)}, {20, 10 + 20.0f * (2.0f / 3.0f)}, {30, 30}}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithKeys<float>(c.keys);
        CDmeTypedLogLayer<float>* pTarget = NewLog<float>()->GetTopLayer();
        pTarget->ShiftTimeRange(pLog->GetTopLayer(), DmeTime_t(c.nStart), DmeTime_t(c.nEnd), DmeTime_t(c.nStartShift),
                                DmeTime_t(c.nEndShift), LOG_COMPONENT_ALL);
        std::vector<int> times;
        for (const auto& key : c.expected)
            times.push_back(key.first);
        ASSERT_EQ(KeyTimes(pTarget), times) << c.nStart << " " << c.nStartShift << " " << c.nEndShift;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(pTarget->GetKeyValue(int(i)), c.expected[i].second) << "key at " << times[i];
    }
}

TEST_F(LogRamp, ShiftTimeRangeMasksVectors)
{
    CDmeTypedLog<Vector>* pLog = LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {10, Vector(10, 10, 10)}, {20, Vector(20, 20, 20)}});
    CDmeTypedLogLayer<Vector>* pTarget = NewLog<Vector>()->GetTopLayer();
    pTarget->ShiftTimeRange(pLog->GetTopLayer(), DmeTime_t(0), DmeTime_t(20), DmeTime_t(0), DmeTime_t(-5),
                            LOG_COMPONENT_X);
    ASSERT_EQ(KeyTimes(pTarget), (std::vector<int>{0, 10, 15, 20}));
    EXPECT_FLOAT_EQ(pTarget->GetKeyValue(1).x, 13.333334f);
    EXPECT_EQ(pTarget->GetKeyValue(1).y, 10.0f);
    EXPECT_EQ(pTarget->GetKeyValue(2), Vector(20, 15, 15));
    EXPECT_EQ(pTarget->GetKeyValue(3), Vector(20, 20, 20));
}

TEST_F(LogRamp, ShiftTimeRangeNeedsAnotherLayerOfItsType)
{
    CDmeTypedLogLayer<float>* pLayer = LogWithKeys<float>({{0, 0.0f}, {10, 10.0f}})->GetTopLayer();
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{5, 1}})->GetTopLayer();
    pLayer->ShiftTimeRange(pInts, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    pLayer->ShiftTimeRange(nullptr, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    pLayer->ShiftTimeRange(pLayer, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10}));
}

}  // namespace
