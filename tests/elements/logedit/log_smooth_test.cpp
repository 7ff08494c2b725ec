#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogSmooth = LogTest;

TEST_F(LogSmooth, MovingAverageOfFloats)
{
    const struct
    {
        std::vector<float> values;
        int nHalfWidth;
        std::vector<float> expected;
    } cases[] = {
        {{0.0f, 3.0f, 6.0f, 0.0f}, 1, {0.0f, 3.0f, 3.0f, 0.0f}},
        {{0.0f, 3.0f, 6.0f, 0.0f}, 0, {0.0f, 3.0f, 6.0f, 0.0f}},
        // The window shrinks toward the ends.
        {{0.0f, 4.0f, 8.0f, 0.0f, 8.0f}, 5, {0.0f, 4.0f, 4.0f, 16.0f / 3.0f, 8.0f}},
        {{1.0f, 9.0f}, 3, {1.0f, 9.0f}},
        {{5.0f}, 3, {5.0f}},
        // A negative half width smooths nothing.
        {{0.0f, 3.0f, 6.0f, 0.0f}, -2, {0.0f, 3.0f, 6.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
        for (size_t i = 0; i < c.values.size(); ++i)
            pLayer->SetKey(DmeTime_t(int(10 * i)), c.values[i], 0);
        pLayer->SmoothMovingAverage(c.nHalfWidth);
        EXPECT_EQ(KeyValues(pLayer), c.expected) << "half width " << c.nHalfWidth;
        EXPECT_EQ(pLayer->GetKeyCount(), int(c.values.size()));
    }
}

TEST_F(LogSmooth, MovingAverageOfOtherTypes)
{
    // The types that do not blend take the first value of each window.
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}})->GetTopLayer();
    pInts->SmoothMovingAverage(2);
    EXPECT_EQ(KeyValues(pInts), (std::vector<int>{1, 1, 1, 3, 5}));

    CDmeTypedLogLayer<Vector>* pVectors =
        LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {1, Vector(3, 3, 3)}, {2, Vector(6, 0, 0)}})->GetTopLayer();
    pVectors->SmoothMovingAverage(1);
    EXPECT_EQ(pVectors->GetKeyValue(1), Vector(3, 1, 1));

    CDmeTypedLogLayer<Quaternion>* pRotations =
        LogWithKeys<Quaternion>({{0, RotationZ(0)}, {1, RotationZ(90)}, {2, RotationZ(0)}})->GetTopLayer();
    pRotations->SmoothMovingAverage(1);
    EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(30), 1e-2f));
}

TEST_F(LogSmooth, ThreeTapOfFloats)
{
    // Offset 0 averages each inner value with itself in single precision.
    CDmeTypedLogLayer<float>* pLayer =
        LogWithKeys<float>({{0, 0.5f}, {10, 0.1f}, {20, 0.7f}, {30, 3.0f}, {40, 9.0f}})->GetTopLayer();
    pLayer->SmoothThreeTap(DmeTime_t(0));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{0.5f, 0.100000009f, 0.7f, 3.0f, 9.0f}));
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10, 20, 30, 40}));

    // Reads see the unfiltered layer; before the first key the first value stands.
    pLayer = LogWithKeys<float>({{0, 0.0f}, {10, 3.0f}, {20, 6.0f}, {30, 0.0f}})->GetTopLayer();
    pLayer->SmoothThreeTap(DmeTime_t(10));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{0.0f, 3.0f, 3.0f, 0.0f}));
    pLayer = LogWithKeys<float>({{0, 6.0f}, {10, 0.0f}, {40, 0.0f}})->GetTopLayer();
    pLayer->SmoothThreeTap(DmeTime_t(20));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{6.0f, 6.0f * 0.33333334f, 0.0f}));
}

TEST_F(LogSmooth, ThreeTapOfOtherTypes)
{
    // bool takes the value one offset earlier (the first value before the first key).
    const struct
    {
        int nOffset;
        std::vector<bool> expected;
    } bools[] = {{10, {true, true, false, false}}, {15, {true, true, true, false}}, {0, {true, false, true, false}}};
    for (const auto& c : bools)
    {
        CDmeTypedLogLayer<bool>* pLayer =
            LogWithKeys<bool>({{0, true}, {10, false}, {20, true}, {30, false}})->GetTopLayer();
        pLayer->SmoothThreeTap(DmeTime_t(c.nOffset));
        EXPECT_EQ(KeyValues(pLayer), c.expected) << c.nOffset;
    }

    // Times average in double precision and truncate toward zero.
    CDmeTypedLogLayer<DmeTime_t>* pTimes = LogWithKeys<DmeTime_t>({{0, DmeTime_t(0)},
                                                                   {10, DmeTime_t(10)},
                                                                   {20, DmeTime_t(-31)},
                                                                   {30, DmeTime_t(-2)},
                                                                   {40, DmeTime_t(7)}})
                                               ->GetTopLayer();
    pTimes->SmoothThreeTap(DmeTime_t(0));
    EXPECT_EQ(KeyValues(pTimes), (std::vector<DmeTime_t>{DmeTime_t(0), DmeTime_t(10), DmeTime_t(-31), DmeTime_t(-2),
                                                         DmeTime_t(7)}));
    pTimes->SmoothThreeTap(DmeTime_t(10));
    EXPECT_EQ(KeyValues(pTimes), (std::vector<DmeTime_t>{DmeTime_t(0), DmeTime_t(-7), DmeTime_t(-7), DmeTime_t(-8),
                                                         DmeTime_t(7)}));

    CDmeTypedLogLayer<Quaternion>* pRotations =
        LogWithKeys<Quaternion>({{0, RotationZ(0)}, {10, RotationZ(30)}, {20, RotationZ(60)}})->GetTopLayer();
    pRotations->SmoothThreeTap(DmeTime_t(10));
    EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(30)));
}

TEST_F(LogSmooth, LogSmoothsEveryLayer)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 3.0f}, {20, 6.0f}, {30, 0.0f}});
    CDmeTypedLogLayer<float>* pTop = AddLayerWithKeys<float>(pLog, {{0, 9.0f}, {10, 0.0f}, {20, 0.0f}});
    pLog->SmoothLayersMovingAverage(1);
    EXPECT_EQ(KeyValues(pLog->GetLayer(0)), (std::vector<float>{0.0f, 3.0f, 3.0f, 0.0f}));
    EXPECT_EQ(KeyValues(pTop), (std::vector<float>{9.0f, 3.0f, 0.0f}));
    pLog->SmoothLayersThreeTap(DmeTime_t(10));
    EXPECT_EQ(KeyValues(pTop), (std::vector<float>{9.0f, (9.0f + 3.0f + 0.0f) * 0.33333334f, 0.0f}));
}

TEST_F(LogSmooth, EmptyLayerRecordsNothing)
{
    CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
    AsOneUndoStep([&] {
        pLayer->SmoothMovingAverage(2);
        pLayer->SmoothThreeTap(DmeTime_t(10));
    });
    EXPECT_EQ(pLayer->GetKeyCount(), 0);
    CUtlVector<DmUndoRecordInfo> records;
    g_pDataModel->GetUndoInfo(records);
    EXPECT_EQ(records.Count(), 0);
}

}  // namespace
