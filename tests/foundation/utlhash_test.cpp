#include "foundation/utlhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/fakes/limitedmemalloc.h"

namespace
{
// The text in a heap block of exactly its size, so reading past the terminator is caught.
std::unique_ptr<char[]> ExactCopy(const char* pText)
{
    size_t n = std::strlen(pText) + 1;
    std::unique_ptr<char[]> p(new char[n]);
    std::memcpy(p.get(), pText, n);
    return p;
}
} // namespace

TEST(HashString16, SpotValues)
{
    struct Case_t
    {
        const char* m_pText;
        uint16_t m_nHash;
        uint16_t m_nNoCase;
    };
    const Case_t cases[] = {
        {"", 0, 0},
        {"a", 181 * 256, 205 * 256}, // one character c: P[c] * 256
        {"\xff", 165 * 256, 165 * 256},
        {"ab", 46502, 52554},
        {"abc", 29350, 54858},
        {"Name", 10044, 16143},
        {"NAME", 16143, 16143},
        {"name", 22574, 16143},
        {"position", 49391, 14317},
        {"DmeModel", 59158, 35930},
    };
    for (const Case_t& c : cases)
    {
        SCOPED_TRACE(c.m_pText);
        auto pText = ExactCopy(c.m_pText);
        EXPECT_EQ(HashString16(pText.get()), c.m_nHash);
        EXPECT_EQ(HashString16NoCase(pText.get()), c.m_nNoCase);
    }
}

TEST(HashString16, StopsAtTerminatorInEitherPosition)
{
    // What follows the terminator must not change the hash.
    const char a[] = {'a', 'b', '\0', 'X', 'Y', '\0'};
    const char b[] = {'a', 'b', '\0', 'Q', '\0', '\0'};
    EXPECT_EQ(HashString16(a), HashString16(b));
    EXPECT_EQ(HashString16NoCase(a), HashString16NoCase(b));
    EXPECT_EQ(HashString16(a), 46502);
}

TEST(CUtlMaskedHash, BucketCountMustBeAPowerOfTwo)
{
    CUtlMaskedHash hash;
    for (unsigned n : {0u, 3u, 6u, 1000u})
        EXPECT_FALSE(hash.Init(n)) << n;
    for (unsigned n : {1u, 4u, 1024u})
    {
        EXPECT_TRUE(hash.Init(n)) << n;
        EXPECT_EQ(hash.BucketMask(), n - 1);
    }
}

TEST(CUtlMaskedHash, SharedBucketAndDuplicateInsert)
{
    CUtlMaskedHash hash;
    ASSERT_TRUE(hash.Init(4));
    auto* p1 = hash.Insert(1, 100);
    auto* p5 = hash.Insert(5, 500);
    ASSERT_TRUE(p1 && p5);
    EXPECT_NE(p1, p5);
    EXPECT_EQ(hash.Find(1), p1);
    EXPECT_EQ(hash.Find(5), p5);
    EXPECT_EQ(hash.Find(9), nullptr);

    // The second insert finds the first node and leaves its data alone.
    EXPECT_EQ(hash.Insert(5, 999), p5);
    EXPECT_EQ(p5->m_nData, 500u);
    EXPECT_EQ(hash.Find(5)->m_nData, 500u);

    // Init empties the set.
    ASSERT_TRUE(hash.Init(4));
    EXPECT_EQ(hash.Find(1), nullptr);
    EXPECT_EQ(hash.Find(5), nullptr);
}

TEST(CUtlMaskedHash, NodesStayPutAcrossManyBlocks)
{
    CUtlMaskedHash hash;
    ASSERT_TRUE(hash.Init(4)); // blocks of 8 nodes
    std::vector<CUtlMaskedHash::Node_t*> nodes;
    for (uint32_t key = 0; key < 1000; ++key)
        nodes.push_back(hash.Insert(key * 7919u, key));
    for (uint32_t key = 0; key < 1000; ++key)
    {
        ASSERT_EQ(hash.Find(key * 7919u), nodes[key]);
        ASSERT_EQ(nodes[key]->m_nKey, key * 7919u);
        ASSERT_EQ(nodes[key]->m_nData, key);
    }
}

TEST(CUtlMaskedHash, UninitialisedSetHoldsNothing)
{
    CUtlMaskedHash hash;
    EXPECT_EQ(hash.Find(3), nullptr);
    EXPECT_EQ(hash.Insert(3, 1), nullptr);
}

// A node block the allocator refuses gives no node, and the key is not found; with memory back the
// same insert succeeds.
TEST(CUtlMaskedHash, RefusedNodeBlockInsertsNothing)
{
    CUtlMaskedHash hash;
    ASSERT_TRUE(hash.Init(4));
    {
        CLimitedMemAlloc limit(64);
        EXPECT_EQ(hash.Insert(3, 30), nullptr);
    }
    EXPECT_EQ(hash.Find(3), nullptr);
    CUtlMaskedHash::Node_t* pNode = hash.Insert(3, 30);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(hash.Find(3), pNode);
    EXPECT_EQ(pNode->m_nData, 30u);
}
