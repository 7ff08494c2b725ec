#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "foundation/mempool.h"
#include "tests/fakes/limitedmemalloc.h"
#include "tests/logcapture.h"

namespace
{
TEST(FixedBlockPool, BlockSizeAndAlignment)
{
    struct Case
    {
        int size;
        int alignment;
        int blockSize;
        int effectiveAlignment;
    } cases[] = {
        {1, 0, 16, 16},  {6, 8, 8, 8},     {20, 0, 32, 16},  {32, 0, 32, 16},
        {1, 1, 8, 8},    {12, 4, 16, 8},   {24, 8, 24, 8},   {40, 64, 64, 64},
    };
    for (const Case& c : cases)
    {
        CUtlFixedBlockPool pool(c.size, 5, CUtlFixedBlockPool::GROW_SLOW, nullptr, c.alignment);
        EXPECT_EQ(pool.BlockSize(), c.blockSize) << c.size << "/" << c.alignment;
        EXPECT_EQ(pool.Alignment(), c.effectiveAlignment) << c.size << "/" << c.alignment;
        // Two blobs' worth, so blocks of a later blob are checked too.
        std::vector<void*> blocks;
        for (int i = 0; i < 10; ++i)
        {
            void* p = pool.Alloc();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.effectiveAlignment, 0u) << c.size << "/" << c.alignment;
            blocks.push_back(p);
        }
        // Blocks are distinct and do not overlap: the highest byte of each is written and read back.
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memset(blocks[i], int(i), c.blockSize);
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[c.blockSize - 1], i);
        for (void* p : blocks)
            pool.Free(p);
    }
}

// Objects of stricter alignment than the old 4-byte default, under UBSan's alignment checks.
TEST(FixedBlockPool, HoldsStructsOfDoubles)
{
    struct alignas(16) Sample
    {
        double a, b, c;
    };
    CUtlFixedBlockPool pool(sizeof(Sample), 3, CUtlFixedBlockPool::GROW_FAST, "Sample pool", 0);
    std::vector<Sample*> samples;
    for (int i = 0; i < 20; ++i)
    {
        Sample* s = new (pool.Alloc(sizeof(Sample))) Sample{double(i), i * 2.0, i * 3.0};
        samples.push_back(s);
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(samples[i]->a + samples[i]->b + samples[i]->c, i * 6.0);
    for (Sample* s : samples)
        pool.Free(s);
}

TEST(FixedBlockPool, NoGrowthHandsOutOneBlob)
{
    CUtlFixedBlockPool pool(20, 4, CUtlFixedBlockPool::GROW_NONE);
    EXPECT_STREQ(pool.Name(), "mempool");
    std::set<void*> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.insert(pool.Alloc());
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks.count(nullptr), 0u);
    EXPECT_EQ(pool.Alloc(), nullptr);
    void* freed = *blocks.begin();
    pool.Free(freed);
    EXPECT_EQ(pool.Alloc(), freed);
    EXPECT_EQ(pool.BlobCount(), 1);

    // After Clear even a pool that may not grow makes a first blob again.
    pool.Clear();
    EXPECT_EQ(pool.BlobCount(), 0);
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.BlobCount(), 1);
}

// A pool that goes while blocks are still handed out says how many; one whose blocks all came
// back, or were cleared, says nothing.
TEST(FixedBlockPool, DestroyedWithBlocksInUseReportsTheLeak)
{
    CLogCapture log;
    {
        CUtlFixedBlockPool pool(20, 4, CUtlFixedBlockPool::GROW_SLOW, "leaky pool");
        pool.Alloc();
        pool.Alloc();
        pool.Free(pool.Alloc());
    }
    EXPECT_EQ(log.Warnings(), "Memory leak: mempool blocks left in memory: 2\n");
    log.Clear();
    {
        CUtlFixedBlockPool pool(20, 4, CUtlFixedBlockPool::GROW_SLOW);
        pool.Free(pool.Alloc());
        CUtlFixedBlockPool cleared(20, 4, CUtlFixedBlockPool::GROW_SLOW);
        cleared.Alloc();
        cleared.Clear();
    }
    EXPECT_EQ(log.Text(), "");
}

// A blob the allocator refuses gives no block; the pool asks again on the next request.
TEST(FixedBlockPool, RefusedBlobGivesNoBlock)
{
    std::optional<CUtlFixedBlockPool> pool;
    {
        CLimitedMemAlloc limit(1024);
        pool.emplace(64, 32, CUtlFixedBlockPool::GROW_SLOW);
        EXPECT_EQ(pool->BlobCount(), 0);
        EXPECT_EQ(pool->Alloc(), nullptr);
        EXPECT_EQ(pool->Count(), 0);
    }
    void* pBlock = pool->Alloc();
    EXPECT_NE(pBlock, nullptr);
    EXPECT_EQ(pool->BlobCount(), 1);
    pool->Free(pBlock);
}

TEST(FixedBlockPool, BlobSizesPerGrowMode)
{
    struct Case
    {
        int growMode;
        std::vector<int64_t> totals;  // blocks held after each new blob
    } cases[] = {
        {CUtlFixedBlockPool::GROW_FAST, {4, 12, 24, 40}},
        {CUtlFixedBlockPool::GROW_SLOW, {4, 8, 12, 16}},
    };
    for (const Case& c : cases)
    {
        CUtlFixedBlockPool pool(20, 4, c.growMode);
        std::vector<int64_t> totals{pool.BlocksAllocated()};
        int blobs = pool.BlobCount();
        while (totals.size() < c.totals.size())
        {
            ASSERT_NE(pool.Alloc(), nullptr);
            if (pool.BlobCount() != blobs)
            {
                blobs = pool.BlobCount();
                totals.push_back(pool.BlocksAllocated());
            }
        }
        EXPECT_EQ(totals, c.totals) << "grow mode " << c.growMode;
    }
}

TEST(FixedBlockPool, SizeLimitCountsAndPeak)
{
    CUtlFixedBlockPool pool(24, 8, CUtlFixedBlockPool::GROW_SLOW, "test pool");
    EXPECT_EQ(pool.Alloc(33), nullptr);
    EXPECT_EQ(pool.Count(), 0);
    void* a = pool.Alloc(32);
    void* b = pool.Alloc(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.Count(), 2);
    pool.Free(nullptr);
    EXPECT_EQ(pool.Count(), 2);
    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.PeakCount(), 2);
    // Last freed, first handed out.
    EXPECT_EQ(pool.Alloc(), b);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.PeakCount(), 2);
}

TEST(FixedBlockPoolDeathTest, RefusesBadAlignment)
{
    EXPECT_EXIT(CUtlFixedBlockPool(8, 4, 0, nullptr, 12), ::testing::ExitedWithCode(255), "");
}
}  // namespace
