/*
 * Checks an index-linked list by building small lists and comparing whole walks with the expected
 * values. Forward and Backward both return the elements in head-to-tail order, so comparing the
 * two shows whether the next and previous links agree. Other tests watch which indices are handed
 * out again after removal, and what an add returns once indices or memory run out. The exhaustion
 * tests also read the list's warnings through a log capture.
 */
#include "foundation/utllinkedlist.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/fakes/limitedmemalloc.h"
#include "tests/logcapture.h"

namespace
{
template <class List>
std::vector<int> Forward(const List& list)
{
    std::vector<int> out;
    for (auto i = list.Head(); i != list.InvalidIndex(); i = list.Next(i))
        out.push_back(list[i]);
    return out;
}

// Walks from the tail but puts each element in front, so the result reads head to tail and
// compares directly with Forward.
template <class List>
std::vector<int> Backward(const List& list)
{
    std::vector<int> out;
    for (auto i = list.Tail(); i != list.InvalidIndex(); i = list.Previous(i))
        out.insert(out.begin(), list[i]);
    return out;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}
} // namespace

TEST(UtlLinkedList, InsertionsAndRemovalsKeepBothDirections)
{
    CUtlLinkedList<int, int> list;
    int b = list.AddToTail(2);
    list.AddToHead(1);
    int d = list.AddToTail(4);
    list.InsertBefore(d, 3);
    list.InsertAfter(d, 5);
    list.InsertAfter(list.InvalidIndex(), 0); // no node to follow: goes to the head
    EXPECT_EQ(Forward(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Backward(list), Forward(list));
    EXPECT_EQ(list.Count(), 6);

    // b holds 2, the head 0 and the tail 5, so one middle node and both ends are removed and 1, 3,
    // 4 remain.
    list.Remove(b);
    list.Remove(list.Head());
    list.Remove(list.Tail());
    EXPECT_EQ(Forward(list), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Backward(list), Forward(list));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_FALSE(list.IsValidIndex(b));

    // Freed nodes are reused, the most recently freed first.
    int last = list.Tail();
    list.Remove(last);
    EXPECT_EQ(list.AddToTail(9), last);
}

TEST(UtlLinkedList, UnlinkTwiceChangesNothingTheSecondTime)
{
    CUtlLinkedList<int> list;
    list.AddToTail(1);
    auto mid = list.AddToTail(2);
    list.AddToTail(3);
    list.Unlink(mid);
    EXPECT_EQ(Forward(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Count(), 2);
    // An unlinked node leaves the count but stays allocated: its index is still valid and can be
    // linked again, whereas an index given to Remove is not.
    EXPECT_TRUE(list.IsValidIndex(mid));
    EXPECT_FALSE(list.IsInList(mid));
    list.Unlink(mid);
    EXPECT_EQ(Forward(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Count(), 2);

    // Indices beyond anything allocated are ignored too.
    list.Unlink(200);
    EXPECT_EQ(list.Count(), 2);

    // With no node to precede, the node goes to the tail.
    list.LinkBefore(list.InvalidIndex(), mid);
    EXPECT_EQ(Forward(list), (std::vector<int>{1, 3, 2}));
    list.LinkBefore(list.Head(), mid); // relinking moves it
    EXPECT_EQ(Forward(list), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(Backward(list), Forward(list));
    // The moved node is still counted once.
    EXPECT_EQ(list.Count(), 3);
}

TEST(UtlLinkedList, MultiListNodesLinkLikeOthers)
{
    CUtlLinkedList<int> list;
    for (int n = 0; n < 3; ++n)
    {
        auto i = list.Alloc(true);
        EXPECT_FALSE(list.IsInList(i));
        list[i] = n;
        list.LinkToTail(i);
    }
    EXPECT_EQ(Forward(list), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.Count(), 3);
}

TEST(UtlLinkedList, RemoveAllHandsOutLowIndicesFirst)
{
    CUtlLinkedList<int> list;
    for (int n = 0; n < 5; ++n)
        list.AddToTail(n);
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), list.InvalidIndex());
    // All five nodes are free now, and reuse starts again from index 0 rather than from the node
    // added last.
    EXPECT_EQ(list.AddToTail(7), 0);
    EXPECT_EQ(list.AddToTail(8), 1);
    EXPECT_EQ(Forward(list), (std::vector<int>{7, 8}));
}

TEST(UtlLinkedList, InsertOfOwnElementSurvivesGrowth)
{
    CUtlLinkedList<std::array<int, 16>> list;
    std::array<int, 16> value{};
    value[15] = 77;
    list.AddToTail(value);
    for (int n = 0; n < 40; ++n)
    {
        // The argument refers to the list's own storage, which may move when the list grows, so
        // the value must come through that move intact.
        auto i = list.AddToTail(list[list.Head()]);
        ASSERT_EQ(list[i][15], 77);
    }
}

TEST(UtlLinkedList, IndexRangeExhaustionWarnsAtMostTenTimes)
{
    CLogCapture log;
    CUtlLinkedList<char> list;
    for (int n = 0; n < 65535; ++n)
        ASSERT_NE(list.AddToTail('x'), list.InvalidIndex());
    EXPECT_TRUE(log.Warnings().empty());
    // Twelve refusals exceed the ten warnings expected, so the cap is reached; the adds beyond it
    // still return the invalid index.
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(list.AddToTail('y'), list.InvalidIndex());
    EXPECT_EQ(list.Count(), 65535);
    EXPECT_EQ(Occurrences(log.Warnings(), "CUtlLinkedList overflow! (exhausted index range)\n"), 10u);
}

// A node the allocator refuses is no node: the list says so and stays as it was.
TEST(UtlLinkedList, RefusedNodeIsReportedAndChangesNothing)
{
    CLogCapture log;
    CUtlLinkedList<int> list;
    list.AddToTail(1);
    {
        // The limit ends with this block, so the add at the end of the test has memory again.
        CLimitedMemAlloc limit(64);
        int n = 2;
        while (list.AddToTail(n) != list.InvalidIndex())
            ++n;
        EXPECT_LT(n, 64);
    }
    // The first 1 and each accepted n make up the values 1 to nKept: if 5 is refused, four nodes
    // hold 1, 2, 3, 4.
    const int nKept = list.Count();
    std::vector<int> expected;
    for (int i = 1; i <= nKept; ++i)
        expected.push_back(i);
    EXPECT_EQ(Forward(list), expected);
    EXPECT_EQ(Backward(list), expected);
    EXPECT_NE(log.Warnings().find("CUtlLinkedList overflow! (exhausted memory allocator)\n"), std::string::npos);
    EXPECT_NE(list.AddToTail(99), list.InvalidIndex());
    EXPECT_EQ(list.Count(), nKept + 1);
}
