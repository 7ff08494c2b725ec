/*
 * Exercises the containers that flattening a log relies on: a set of distinct key times, an event
 * tree sorted by time, and a stack of active layers sorted by layer index. All three are walked by
 * 16-bit node index, from the first or last node until the end marker comes back. The helpers turn
 * such a walk into a plain vector, so one comparison covers both the order and the number of
 * entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "elements/logedit/logflatten.h"
#include "tests/elements/logtest.h"
#include "tests/logcapture.h"

namespace
{

// Ends a walk and is also what Find returns on a miss. With 0xffff reserved, 65535 indices (0 to
// 65534) remain for nodes, which is the limit the full-set test reaches.
constexpr unsigned short kNone = 0xffff;

// Returns node indices, not values, so the caller can read any field through tree[node].
template <class Tree>
std::vector<int> WalkUp(const Tree& tree)
{
    std::vector<int> nodes;
    for (unsigned short i = tree.FirstInorder(); i != kNone; i = tree.NextInorder(i))
        nodes.push_back(i);
    return nodes;
}

std::vector<int> TimesUp(const CUtlRBTree<DmeTime_t, unsigned short>& times)
{
    std::vector<int> out;
    for (unsigned short i = times.FirstInorder(); i != kNone; i = times.NextInorder(i))
        out.push_back(times[i].GetTenthsOfMS());
    return out;
}

// Uses the predecessor walk, so a tree that is right only in the forward direction still fails.
std::vector<int> TimesDown(const CUtlRBTree<DmeTime_t, unsigned short>& times)
{
    std::vector<int> out;
    for (unsigned short i = times.LastInorder(); i != kNone; i = times.PrevInorder(i))
        out.push_back(times[i].GetTenthsOfMS());
    return out;
}

TEST(FlattenTrees, RetimeSetHoldsEachTimeOnceInSignedOrder)
{
    const std::vector<std::vector<int>> orders = {
        {-5, 0, 3}, {3, 0, -5}, {0, 3, -5, 0}, {3, 3, -5, 0, -5},
    };
    for (const auto& order : orders)
    {
        LogRetimeTimeSet<float> set;
        // True means the time is in the set, not that it was new: the repeated 3 and -5 of the
        // last order also return true.
        for (int t : order)
            EXPECT_TRUE(set.AddTime(DmeTime_t(t)));
        EXPECT_EQ(set.times.Count(), 3u);
        EXPECT_EQ(TimesUp(set.times), (std::vector<int>{-5, 0, 3}));
        EXPECT_EQ(TimesDown(set.times), (std::vector<int>{3, 0, -5}));
    }

    LogRetimeTimeSet<CUtlString> set;
    // An unsigned compare would sort -1 after 0.
    for (DmeTime_t t : {DMETIME_MAXTIME, DmeTime_t(0), DMETIME_MINTIME, DmeTime_t(-1)})
        set.AddTime(t);
    EXPECT_EQ(TimesUp(set.times),
              (std::vector<int>{DMETIME_MINTIME.GetTenthsOfMS(), -1, 0, DMETIME_MAXTIME.GetTenthsOfMS()}));
}

using FlattenTreesLog = LogTest;

TEST_F(FlattenTreesLog, RetimeSetTakesLayerTimesMinusOffset)
{
    CDmeTypedLog<Vector>* pLog = LogWithKeys<Vector>({{10, Vector(1, 0, 0)}, {20, Vector(2, 0, 0)}, {35, Vector(3, 0, 0)}});
    LogRetimeTimeSet<Vector> set(true, pLog->GetTopLayer());
    set.AddTime(DmeTime_t(5));
    EXPECT_TRUE(set.AddLayerTimes(set.layer, DmeTime_t(5)));
    // 10, 20 and 35 less the offset 5 give 5, 15 and 30; the 5 merges with the one added by hand.
    EXPECT_EQ(TimesUp(set.times), (std::vector<int>{5, 15, 30}));
    // A null layer counts as success and adds nothing.
    EXPECT_TRUE(set.AddLayerTimes(nullptr, DmeTime_t(0)));
    EXPECT_EQ(set.times.Count(), 3u);
}

// Times come from files: a full set refuses the next time with a warning and keeps what it holds.
TEST(FlattenTrees, FullRetimeSetRefusesAnotherTime)
{
    LogRetimeTimeSet<int> set;
    for (int t = 0; t < 65535; ++t)
        ASSERT_TRUE(set.AddTime(DmeTime_t(t)));
    CLogCapture capture;
    // A time already present needs no node, so it succeeds even when the set is full, and without
    // a warning.
    EXPECT_TRUE(set.AddTime(DmeTime_t(100)));
    EXPECT_FALSE(set.AddTime(DmeTime_t(-1)));
    EXPECT_EQ(capture.Warnings(), "LogRetimeTimeSet: more than 65535 distinct key times, time -1 not added\n");
    EXPECT_EQ(set.times.Count(), 65535u);
    // -1 would have become the new minimum, so a first time of 0 shows it was not inserted.
    EXPECT_EQ(set.times[set.times.FirstInorder()].GetTenthsOfMS(), 0);
    EXPECT_EQ(set.times[set.times.LastInorder()].GetTenthsOfMS(), 65534);
}

FlattenEvent<float> Event(int type, int layerInfoIndex, int time)
{
    FlattenEvent<float> event;
    event.type = type;
    event.layerInfoIndex = layerInfoIndex;
    event.time = DmeTime_t(time);
    return event;
}

// Equal times keep insertion order through every rebalancing; freed nodes come back highest first.
TEST(FlattenTrees, EventTreeKeepsTiesInInsertionOrderAndReusesNodes)
{
    CFlattenEventTree<float> tree;
    EXPECT_EQ(tree.FirstInorder(), kNone);
    EXPECT_TRUE(WalkUp(tree).empty());

    const int times[] = {20, 10, 20, 10, 20, 5, 10, 20};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tree.Insert(Event(i % 2, i, times[i])), i);
    std::vector<int> order;
    for (int node : WalkUp(tree))
        order.push_back(tree[node].layerInfoIndex);
    // Time 5 is event 5, time 10 is events 1, 3, 6, and time 20 is events 0, 2, 4, 7. The types
    // are mixed within the ties, so they have no say in the order.
    EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 6, 0, 2, 4, 7}));

    tree.RemoveAll();
    EXPECT_EQ(tree.FirstInorder(), kNone);
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_EQ(tree.Insert(Event(0, 0, 1)), 7);
    EXPECT_EQ(tree.Insert(Event(0, 0, 1)), 6);
}

TEST(FlattenTrees, ActiveLayerStackTopIsTheHighestLayerIndex)
{
    CActiveLayerStack<float> stack;
    EXPECT_EQ(stack.LastInorder(), kNone);
    FlattenLayerInfo infos[] = {{0, true, DMETIME_MINTIME, DMETIME_MAXTIME, nullptr},
                                {4, true, DmeTime_t(1), DmeTime_t(2), nullptr},
                                {2, true, DmeTime_t(1), DmeTime_t(2), nullptr}};
    // Layer 4 goes in before layer 2, so the top cannot simply be the latest insert.
    for (FlattenLayerInfo& info : infos)
        stack.Insert(&info);
    EXPECT_EQ(stack[stack.LastInorder()], &infos[1]);
    EXPECT_EQ(stack[stack.FirstInorder()], &infos[0]);
    // Differs from infos[2] in address and times; the match rests on layerIndex alone.
    FlattenLayerInfo probe = {2, true, DmeTime_t(0), DmeTime_t(0), nullptr};
    EXPECT_EQ(stack[stack.Find(&probe)], &infos[2]);
    stack.RemoveAt(stack.Find(&infos[1]));
    EXPECT_EQ(stack[stack.LastInorder()], &infos[2]);
    probe.layerIndex = 4;
    EXPECT_EQ(stack.Find(&probe), kNone);
}

}  // namespace
