/*
 * Checks how an animation log's layers find, insert, overwrite, scale and copy their keys. A layer
 * keeps key times in ascending order, with values and optional curve types in step with them by
 * index, and it remembers the last index found to speed up the next search. Each test builds a log
 * through the shared fixture, edits its top layer, then reads back times, values and curve types
 * as plain vectors. The tables of cases hold the boundary inputs, and the row's time or scale is
 * printed when a check fails.
 */
#include <algorithm>
#include <random>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogKeys = LogTest;

// Queries run in order on one layer, so the cached index carries from row to row.
TEST_F(LogKeys, FindKeyFollowsTheCachedIndexBothWays)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    EXPECT_EQ(pLayer->FindKey(DmeTime_t(0)), -1);

    SetKeys<float>(pLayer, {{10, 1.0f}, {20, 2.0f}, {30, 3.0f}});
    // The last argument forces a new key, so a second key at 20 goes in after the standing one
    // instead of overwriting it.
    pLayer->SetKey(DmeTime_t(20), 2.5f, 0, true);
    ASSERT_EQ(KeyTimes(pLayer), (std::vector<int>{10, 20, 20, 30}));
    const struct
    {
        int nTime;
        int nKey;
    } queries[] = {
        {5, -1},   // before the first key
        {10, 0},   // exactly on a key
        {25, 2},   // the later of two keys at one time
        {20, 2},
        {100, 3},  // after the last key
        {15, 0},   // backward after a forward walk
        {5, -1},
        {30, 3},
        {20, 2},
    };
    for (const auto& q : queries)
        EXPECT_EQ(pLayer->FindKey(DmeTime_t(q.nTime)), q.nKey) << q.nTime;

    // A cached index left beyond the keys by a removal is not used.
    EXPECT_EQ(pLayer->FindKey(DmeTime_t(100)), 3);
    // The arguments are a first index and a count: keys 1, 2 and 3 go, leaving the key at 10 as
    // index 0 while the search before had ended on index 3.
    pLayer->RemoveKeys(1, 3);
    EXPECT_EQ(pLayer->FindKey(DmeTime_t(100)), 0);
    EXPECT_EQ(pLayer->FindKey(DmeTime_t(9)), -1);
}

// Long jumps bisect; every answer matches the last key at or before the time.
TEST_F(LogKeys, FindKeyAnswersRandomJumps)
{
    CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
    std::vector<int> times;
    // Every positive multiple of 30 appears twice: i = 2 gives 20 + 10 = 30 and i = 3 gives 30 + 0
    // = 30. The list stays ascending, running 0, 20, 30, 30, 50, 60, 60 and so on up to 5000.
    for (int i = 0; i < 500; ++i)
        times.push_back(10 * i + (i % 3 == 0 ? 0 : 10));  // some times repeat
    // Without the forced insert, the repeated times would overwrite each other and the indices
    // would no longer match the vector.
    for (size_t i = 0; i < times.size(); ++i)
        pLayer->SetKey(DmeTime_t(times[i]), float(i), 0, true);
    ASSERT_EQ(KeyTimes(pLayer), times);

    // A fixed seed gives the same jumps on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The range reaches past both ends of the keys, so answers of -1 and of the last index both
    // occur.
    std::uniform_int_distribution<int> pick(-20, 5030);
    for (int n = 0; n < 2000; ++n)
    {
        const int t = pick(random);
        // upper_bound gives the first entry later than t, so one less is the last key at or before
        // it. For t = 30 it gives index 4, hence 3, the later of the two keys at 30; for t below 0
        // it gives 0, hence -1.
        const int expected = int(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
        ASSERT_EQ(pLayer->FindKey(DmeTime_t(t)), expected) << t;
    }
}

TEST_F(LogKeys, FindKeyWithinTolerance)
{
    CDmeTypedLogLayer<float>* pLayer = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}})->GetTopLayer();
    const struct
    {
        int nTime, nTolerance, nKey;
    } cases[] = {
        {10, 0, 1}, {10, -1, 1}, {11, 1, 1}, {11, 0, -1},
        {5, 5, 0},  // equally near: the first key the bisection probes
        {5, 4, -1}, {-3, 3, 0}, {2000000000, 2147483647, 1},
    };
    // A negative tolerance acts as an exact match. In the last row the time plus the tolerance
    // would not fit in an int, yet key 1, which is 1999999990 ticks away, must still be found.
    for (const auto& c : cases)
        EXPECT_EQ(pLayer->FindKeyWithinTolerance(DmeTime_t(c.nTime), c.nTolerance), c.nKey) << c.nTime;
    EXPECT_EQ(NewLog<float>()->GetTopLayer()->FindKeyWithinTolerance(DmeTime_t(0), 100), -1);
    EXPECT_EQ(NewLog<float>()->FindKeyWithinTolerance(DmeTime_t(0), 100), -1);
}

TEST_F(LogKeys, InsertKeyWithinTolerance)
{
    const struct
    {
        int nTime, nTolerance, nResult;
        std::vector<int> times;
    } cases[] = {
        {0, 0, 0, {0, 100}},         // the key at the time stands
        {0, -1, 1, {0, 0, 100}},     // inserted after it
        {105, 10, 1, {0, 100}},      // near enough
        {111, 10, 2, {0, 100, 111}},
        {50, 0, 1, {0, 50, 100}},
        {-5, 0, 0, {-5, 0, 100}},
    };
    // The result is the index of the key that stands or was inserted. Time 105 is 5 from the key
    // at 100, so nothing is added, while 111 is 11 away, beyond the tolerance of 10, and becomes
    // key 2.
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<float>* pLayer = LogWithKeys<float>({{0, 1.0f}, {100, 2.0f}})->GetTopLayer();
        EXPECT_EQ(pLayer->InsertKey(DmeTime_t(c.nTime), c.nTolerance, 9.0f, 0), c.nResult) << c.nTime;
        EXPECT_EQ(KeyTimes(pLayer), c.times) << c.nTime;
        EXPECT_EQ(pLayer->GetValues().Count(), int(c.times.size()));
        // Only the row at -5 puts the new 9.0 in front; a twin inserted at 0 lands at index 1,
        // behind the original.
        EXPECT_EQ(pLayer->GetKeyValue(0), c.nTime < 0 ? 9.0f : 1.0f) << "a standing key keeps its value";
    }
}

TEST_F(LogKeys, SetKeyOverwritesOrForcesANewKey)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 1.0f}, {10, 2.0f}});
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    EXPECT_EQ(pLayer->SetKey(DmeTime_t(10), 5.0f, 0x0606), 1);
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{1.0f, 5.0f}));
    EXPECT_TRUE(CurveTypes(pLayer).empty()) << "no curve types without a curve info";

    // From here on the layer keeps one curve type per key, with 0 for the key whose type was never
    // given.
    pLog->GetOrCreateCurveInfo();
    EXPECT_EQ(pLayer->SetKey(DmeTime_t(10), 6.0f, 0x0606), 1);
    EXPECT_EQ(pLayer->SetKey(DmeTime_t(10), 7.0f, 0x0303, true), 2);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10, 10}));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{1.0f, 6.0f, 7.0f}));
    EXPECT_EQ(CurveTypes(pLayer), (std::vector<int>{0, 0x0606, 0x0303}));

    // Removal has to drop times, values and curve types together; the survivor is the forced key,
    // still with its own 0x0303.
    pLayer->RemoveKeys(0, 2);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{10}));
    EXPECT_EQ(CurveTypes(pLayer), (std::vector<int>{0x0303}));
}

// A "curvetypes" array out of step with the keys is brought in step before an edit uses it.
TEST_F(LogKeys, CurveTypeEditsStayAlignedWithShortArrays)
{
    CDmeTypedLog<float>* pSource = LogWithKeys<float>({{0, 1.0f}, {10, 2.0f}, {20, 3.0f}});
    CDmeTypedLog<float>* pLog = NewLog<float>();
    pLog->GetOrCreateCurveInfo();
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    // The source has no curve info, so the copy brings three keys and no curve types into a log
    // that does have one.
    pLayer->CopyLayer(pSource->GetTopLayer());
    EXPECT_TRUE(CurveTypes(pLayer).empty());
    // The missing types are first filled with the default 0, then 0x0707 goes in at index 1 beside
    // the new key.
    pLayer->SetKey(DmeTime_t(5), 1.5f, 0x0707);
    EXPECT_EQ(CurveTypes(pLayer), (std::vector<int>{0, 0x0707, 0, 0}));
}

TEST_F(LogKeys, ScaleKeyTimesKeepsKeysAscending)
{
    const int kMax = DMETIME_MAXTIME.GetTenthsOfMS();
    const struct
    {
        std::vector<int> times;
        float flScale;
        std::vector<int> expected;
    } cases[] = {
        {{0, 10, 20}, 0.5f, {0, 5, 10}},
        {{0, 1, 2, 3}, 0.5f, {0, 1, 2, 3}},
        {{-10, 10}, 2.0f, {-20, 20}},
        // Collapsed at the last tick: pinned there, never wrapped to the invalid time.
        {{kMax - 1, kMax}, 2.0f, {kMax, kMax}},
    };
    // Halving 0, 1, 2, 3 would make neighbours collide, so they are kept one tick apart. At the
    // last tick there is no room for that, and equal times are accepted.
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = NewLog<float>();
        for (int t : c.times)
            pLog->GetTopLayer()->SetKey(DmeTime_t(t), 1.0f, 0);
        pLog->ScaleKeyTimes(c.flScale);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.expected) << c.flScale;
    }
}

TEST_F(LogKeys, CopyLayerAndPartialCopy)
{
    CDmeTypedLog<float>* pSource = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}, {20, 2.0f}, {30, 3.0f}});
    pSource->GetOrCreateCurveInfo()->SetValue("defaultCurveType", 0x0505);
    // Writes the changed default into the layer's array, so the copies below have a nonzero type
    // to carry.
    pSource->RefreshLayerCurveTypes();
    CDmeTypedLogLayer<float>* pFrom = pSource->GetTopLayer();
    // Leaves the cached index at 2, which the full copy must take over with the keys.
    pFrom->FindKey(DmeTime_t(25));

    CDmeTypedLogLayer<float>* pCopy = NewLog<float>()->GetTopLayer();
    pCopy->CopyLayer(pFrom);
    EXPECT_EQ(KeyTimes(pCopy), KeyTimes(pFrom));
    EXPECT_EQ(KeyValues(pCopy), KeyValues(pFrom));
    EXPECT_EQ(CurveTypes(pCopy), CurveTypes(pFrom));
    EXPECT_EQ(pCopy->GetCachedKeyIndex(), 2);

    // Both ends of the range are included, and the final true shifts the copied times so that 10
    // and 20 become 0 and 10.
    pCopy->CopyPartialLayer(pFrom, DmeTime_t(10), DmeTime_t(20), true);
    EXPECT_EQ(KeyTimes(pCopy), (std::vector<int>{0, 10}));
    EXPECT_EQ(KeyValues(pCopy), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(CurveTypes(pCopy), (std::vector<int>{0x0505, 0x0505}));
    EXPECT_EQ(pCopy->GetCachedKeyIndex(), 1);

    pCopy->CopyPartialLayer(pFrom, DmeTime_t(5), DmeTime_t(30), false);
    EXPECT_EQ(KeyTimes(pCopy), (std::vector<int>{10, 20, 30}));

    // Source and destination are the same layer, so its keys must be read before they are
    // replaced.
    pCopy->CopyPartialLayer(pCopy, DmeTime_t(20), DmeTime_t(30), false);
    EXPECT_EQ(KeyTimes(pCopy), (std::vector<int>{20, 30}));

    // No key lies in this range: the old keys go all the same and the cached index returns to -1.
    pCopy->CopyPartialLayer(pFrom, DmeTime_t(11), DmeTime_t(19), false);
    EXPECT_EQ(pCopy->GetKeyCount(), 0);
    EXPECT_EQ(pCopy->GetCachedKeyIndex(), -1);
    EXPECT_EQ(pCopy->FindKey(DmeTime_t(0)), -1);

    // A layer of another value type is not read as this one.
    CDmeTypedLogLayer<Vector>* pVectors = LogWithKeys<Vector>({{0, Vector(1, 2, 3)}})->GetTopLayer();
    pVectors->CopyLayer(pFrom);
    EXPECT_EQ(KeyTimes(pVectors), (std::vector<int>{0}));
}

TEST_F(LogKeys, ConstantLayers)
{
    const struct
    {
        std::vector<std::pair<int, float>> keys;
        bool bConstant;
    } cases[] = {
        {{}, true},
        {{{0, 1.0f}}, true},
        {{{0, 1.0f}, {10, 1.0f}}, true},
        {{{0, 1.0f}, {10, 1.25f}}, false},
        {{{0, 1.0f}, {10, 1.0f}, {20, 1.0f}}, false},  // three keys are never constant
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogWithKeys<float>(c.keys)->IsConstantValued(), c.bConstant) << c.keys.size();

    CDmeTypedLog<float>* pNear = LogWithKeys<float>({{0, 1.0f}, {10, 1.25f}});
    {
        // The threshold applies until the block ends. A difference equal to it still counts as
        // constant, and the same log stops being constant once the scope is left.
        CLogThresholdScope<float> threshold(0.25f);
        EXPECT_TRUE(pNear->IsConstantValued());
    }
    EXPECT_FALSE(pNear->IsConstantValued());
    EXPECT_TRUE(LogWithKeys<Quaternion>({{0, RotationZ(10)}, {5, RotationZ(10.0005f)}})->IsConstantValued());
    EXPECT_FALSE(LogWithKeys<Vector2D>({{0, Vector2D(1, 1)}, {5, Vector2D(1, 1.0001f)}})->IsConstantValued());
}

TEST_F(LogKeys, KeyAccessThroughTheLog)
{
    CDmeTypedLog<Quaternion>* pLog = LogWithKeys<Quaternion>({{0, RotationZ(10)}, {10, RotationZ(20)}});
    EXPECT_EQ(pLog->GetKeyTime(1), DmeTime_t(10));
    EXPECT_EQ(pLog->GetKeyValue(1), RotationZ(20));
    pLog->SetKeyTime(1, DmeTime_t(15));
    EXPECT_EQ(pLog->GetKeyTime(1), DmeTime_t(15));
    // An index past the last key answers the minimum time, and a value read without a layer or key
    // gives the type's zero value.
    EXPECT_EQ(pLog->GetKeyTime(2), DMETIME_MINTIME);

    pLog->RemoveLastLayer();
    EXPECT_EQ(pLog->GetKeyTime(0), DMETIME_MINTIME);
    EXPECT_EQ(pLog->GetKeyValue(0), kIdentityQuaternion);
    EXPECT_EQ(NewLog<Vector>()->GetKeyValue(0), Vector(0, 0, 0));
}

}  // namespace
