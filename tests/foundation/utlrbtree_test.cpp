/*
 * Checks a red-black tree kept in index-addressed nodes, where equal keys are allowed.
 * ValidateTree checks the structure through the recursive CheckSubtree and then compares in-order
 * walks in both directions. RandomInsertRemove applies the same random steps to the tree and to a
 * std::multimap and compares the contents at the end. The other tests cover the reuse of freed
 * nodes, inserting an element that already lives in the tree, and the process exit when no node
 * can be had.
 */
#include "foundation/utlrbtree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tests/fakes/limitedmemalloc.h"

namespace
{
struct KeyValue_t
{
    int m_nKey;
    int m_nSerial;
};

// Ignores the serial, so entries with the same key count as equal to the tree while the tests can
// still tell them apart.
bool KeyLess(const KeyValue_t& a, const KeyValue_t& b)
{
    return a.m_nKey < b.m_nKey;
}

bool IntLess(const int& a, const int& b)
{
    return a < b;
}

// Walks the whole tree and checks every red-black and link invariant; returns the black height.
template <class Tree>
int CheckSubtree(const Tree& tree, typename Tree::IndexType_t i, typename Tree::IndexType_t parent, int& nNodes)
{
    using I = typename Tree::IndexType_t;
    // A missing child counts as one black node. A lone black root therefore returns 1 + 1 = 2, and
    // a lone red node would return 1.
    if (i == Tree::InvalidIndex())
        return 1;
    EXPECT_TRUE(tree.IsValidIndex(i));
    EXPECT_EQ(tree.Parent(i), parent) << "parent link of node " << int64_t(i);
    ++nNodes;
    I left = tree.LeftChild(i), right = tree.RightChild(i);
    if (tree.IsRed(i))
    {
        // A missing child must also report black, or a red leaf would fail here.
        EXPECT_TRUE(tree.IsBlack(left)) << "red node " << int64_t(i) << " with red child";
        EXPECT_TRUE(tree.IsBlack(right)) << "red node " << int64_t(i) << " with red child";
    }
    if (left != Tree::InvalidIndex())
    {
        // Asks only that the parent is not less than its left child, because equal keys may sit on
        // either side after rotations.
        EXPECT_FALSE(tree.LessFunc()(tree[i], tree[left]));
    }
    if (right != Tree::InvalidIndex())
    {
        EXPECT_FALSE(tree.LessFunc()(tree[right], tree[i]));
    }
    int nLeft = CheckSubtree(tree, left, i, nNodes);
    int nRight = CheckSubtree(tree, right, i, nNodes);
    EXPECT_EQ(nLeft, nRight) << "black heights differ under node " << int64_t(i);
    return nLeft + (tree.IsBlack(i) ? 1 : 0);
}

template <class Tree>
void ValidateTree(const Tree& tree)
{
    // Also reached with an empty tree, where the invalid index has to count as black.
    EXPECT_TRUE(tree.IsBlack(tree.Root()));
    int nNodes = 0;
    CheckSubtree(tree, tree.Root(), Tree::InvalidIndex(), nNodes);
    // A node that is counted but cannot be reached from the root, or the reverse, shows up as a
    // difference here.
    EXPECT_EQ(unsigned(nNodes), tree.Count());

    // In-order walks in both directions agree and are sorted.
    std::vector<typename Tree::IndexType_t> forward, backward;
    for (auto i = tree.FirstInorder(); i != Tree::InvalidIndex(); i = tree.NextInorder(i))
        forward.push_back(i);
    for (auto i = tree.LastInorder(); i != Tree::InvalidIndex(); i = tree.PrevInorder(i))
        backward.push_back(i);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), size_t(tree.Count()));
    // Comparing neighbours in the walk covers the order of the whole tree; CheckSubtree compares
    // only parents with their direct children.
    for (size_t n = 1; n < forward.size(); ++n)
        EXPECT_FALSE(tree.LessFunc()(tree[forward[n]], tree[forward[n - 1]]));
}

template <class I>
void RandomInsertRemove(unsigned seed)
{
    using Tree = CUtlRBTree<KeyValue_t, I>;
    Tree tree(0, 0, KeyLess);
    std::multimap<int, int> reference; // key -> serial
    std::vector<I> live;
    std::mt19937 rng(seed);
    int nSerial = 0;
    for (int step = 0; step < 4000; ++step)
    {
        // An empty tree has nothing to remove. Otherwise about two steps in three insert, so the
        // tree grows while removals keep hitting it.
        bool bInsert = live.empty() || rng() % 3 != 0;
        if (bInsert)
        {
            // A small key range forces many duplicates.
            KeyValue_t kv{int(rng() % 50), nSerial++};
            live.push_back(tree.Insert(kv));
            reference.emplace(kv.m_nKey, kv.m_nSerial);
        }
        else
        {
            size_t pick = rng() % live.size();
            I i = live[pick];
            // Copied before the removal, because the key and serial are needed afterwards to find
            // the same entry in the reference.
            KeyValue_t kv = tree[i];
            tree.RemoveAt(i);
            live.erase(live.begin() + long(pick));
            // The key alone may match several entries; the serial picks out the one that was
            // removed, and erasing another would spoil the final comparison.
            auto range = reference.equal_range(kv.m_nKey);
            for (auto it = range.first; it != range.second; ++it)
            {
                if (it->second == kv.m_nSerial)
                {
                    reference.erase(it);
                    break;
                }
            }
        }
        // A full validation visits every node, so it runs only on every 97th step and once after
        // the loop.
        if (step % 97 == 0)
            ValidateTree(tree);
        // Stops at the first broken state, before further steps work on a damaged tree and bury
        // the cause.
        if (::testing::Test::HasFailure())
            return;
    }
    ValidateTree(tree);

    // Removal keeps other nodes' indices: every remembered index still holds its element, and
    // equal keys stay in insertion order.
    std::vector<std::pair<int, int>> walked;
    for (I i = tree.FirstInorder(); i != Tree::InvalidIndex(); i = tree.NextInorder(i))
        walked.emplace_back(tree[i].m_nKey, tree[i].m_nSerial);
    // std::multimap keeps equal keys in insertion order, so this comparison checks the order of
    // duplicates as well as the contents.
    std::vector<std::pair<int, int>> expected(reference.begin(), reference.end());
    EXPECT_EQ(walked, expected);
    // With duplicates Find may return another node of the same key, so the test asks only for a
    // hit, not for index i.
    for (I i : live)
        EXPECT_NE(tree.Find(tree[i]), Tree::InvalidIndex());
}
} // namespace

TEST(UtlRBTree, RandomInsertsAndRemovalsKeepInvariants)
{
    for (unsigned seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        RandomInsertRemove<unsigned short>(seed);
        RandomInsertRemove<int>(seed);
    }
}

TEST(UtlRBTree, EqualKeysAreAllKeptInInsertionOrder)
{
    CUtlRBTree<KeyValue_t> tree(0, 0, KeyLess);
    // Keys alternate between 0 and 1, so key 0 gets the ten serials 0, 2, up to 18, and the walk
    // below must meet them rising before the first key 1.
    for (int n = 0; n < 20; ++n)
        tree.Insert(KeyValue_t{n % 2, n});
    ASSERT_EQ(tree.Count(), 20u);
    ValidateTree(tree);
    int nPrevSerial = -1;
    int nZeros = 0;
    for (auto i = tree.FirstInorder(); i != tree.InvalidIndex(); i = tree.NextInorder(i))
    {
        if (tree[i].m_nKey != 0)
            break;
        EXPECT_GT(tree[i].m_nSerial, nPrevSerial);
        nPrevSerial = tree[i].m_nSerial;
        ++nZeros;
    }
    EXPECT_EQ(nZeros, 10);
    // No entry has serial -1; the search still succeeds because KeyLess reads only the key.
    auto found = tree.Find(KeyValue_t{1, -1});
    ASSERT_NE(found, tree.InvalidIndex());
    EXPECT_EQ(tree[found].m_nKey, 1);
    EXPECT_EQ(tree.Find(KeyValue_t{2, -1}), tree.InvalidIndex());
}

TEST(UtlRBTree, EmptyTreeHasNoEnds)
{
    CUtlRBTree<int> tree(IntLess);
    EXPECT_EQ(tree.FirstInorder(), tree.InvalidIndex());
    EXPECT_EQ(tree.LastInorder(), tree.InvalidIndex());
    EXPECT_EQ(tree.Find(1), tree.InvalidIndex());
    tree.RemoveAll();
    EXPECT_EQ(tree.Count(), 0u);
}

TEST(UtlRBTree, RemoveAllReusesHighestIndicesFirst)
{
    CUtlRBTree<int> tree(IntLess);
    for (int n = 0; n < 6; ++n)
        tree.Insert(n * 10);
    tree.RemoveAll();
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_EQ(tree.Root(), tree.InvalidIndex());
    for (unsigned short i = 0; i < 6; ++i)
        EXPECT_FALSE(tree.IsValidIndex(i));

    std::vector<unsigned short> used;
    for (int n = 0; n < 3; ++n)
        used.push_back(tree.Insert(100 + n));
    // The six nodes had indices 0 to 5, and after RemoveAll they are handed out from the top down.
    EXPECT_EQ(used, (std::vector<unsigned short>{5, 4, 3}));
    ValidateTree(tree);

    // A removed node is the next one reused.
    tree.RemoveAt(used[1]);
    EXPECT_EQ(tree.Insert(7), used[1]);
    ValidateTree(tree);
}

TEST(UtlRBTree, InsertOfOwnElementSurvivesGrowth)
{
    struct Big_t
    {
        int m_nKey;
        char m_Pad[60];
    };
    CUtlRBTree<Big_t> tree(0, 0, [](const Big_t& a, const Big_t& b) { return a.m_nKey < b.m_nKey; });
    Big_t first{};
    first.m_nKey = 42;
    tree.Insert(first);
    // Each insert of an element already in the tree grows the node block while reading it.
    for (int n = 0; n < 40; ++n)
    {
        // The argument refers to an element inside the node block, so its value must survive the
        // block being moved by this very insert.
        auto i = tree.Insert(tree[tree.FirstInorder()]);
        ASSERT_EQ(tree[i].m_nKey, 42);
    }
    EXPECT_EQ(tree.Count(), 41u);
}

TEST(UtlRBTree, NodeSlotsStartDefaultConstructed)
{
    struct Marked_t
    {
        int m_nKey = -5;
    };
    CUtlRBTree<Marked_t> tree(0, 0, [](const Marked_t& a, const Marked_t& b) { return a.m_nKey < b.m_nKey; });
    auto i = tree.AllocateNode();
    // The slot is read before anything is assigned to it, so -5 can only come from the member's
    // default initializer.
    EXPECT_EQ(tree[i].m_nKey, -5);
}

TEST(UtlRBTree, FullTreeReportsFullThenOverflowIsFatal)
{
    CUtlRBTree<int> tree(IntLess);
    for (int n = 0; n < 65535; ++n)
        tree.Insert(n);
    EXPECT_EQ(tree.Count(), 65535u);
    EXPECT_TRUE(tree.IsFull());
    // Keys went in as 0, 1, 2 and so on with no removals, so each key equals the index of its
    // node.
    EXPECT_EQ(tree.Find(65534), 65534);
    // The insert runs in a child process, so its exit leaves this process and its full tree
    // untouched for the checks that follow.
    EXPECT_EXIT(tree.Insert(65535), ::testing::ExitedWithCode(255), "");

    // A freed node makes room again.
    tree.RemoveAt(tree.Find(100));
    EXPECT_FALSE(tree.IsFull());
}

// A node the allocator refuses ends the process, never a write past the node block.
TEST(UtlRBTreeDeathTest, RefusedNodeEndsTheProcess)
{
    CUtlRBTree<int> tree(IntLess);
    // The redirected output and the memory limit exist only in the child process. If all 1000
    // inserts succeeded, the child would not exit with 255 and the test would fail.
    EXPECT_EXIT(
        {
            // Messages go to stdout; the death test reads stderr.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CLimitedMemAlloc limit(256);
            for (int n = 0; n < 1000; ++n)
                tree.Insert(n);
        },
        ::testing::ExitedWithCode(255), "CUtlRBTree: out of memory");
}
