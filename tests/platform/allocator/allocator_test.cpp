// The allocator over the C library's own heap, as the release programs run it. This program is built
// without the sanitizers, whose allocator would stand in for the C library's.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/corert/memalloc.h"

namespace
{
constexpr size_t kMiB = size_t(1) << 20;

// Whether the C library gave the block a mapping of its own: such a block alone starts 16 bytes into
// a page and ends its usable bytes at a page's end.
bool HasMappingOfItsOwn(const void* p)
{
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(p);
    return nStart % 4096 == 16 && (nStart + malloc_usable_size(const_cast<void*>(p))) % 4096 == 0;
}

// Resident bytes of the process, from /proc/self/statm.
size_t ResidentBytes()
{
    unsigned long nSize = 0, nResident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%lu %lu", &nSize, &nResident) != 2)
            nResident = 0;
        fclose(f);
    }
    return size_t(nResident) * size_t(sysconf(_SC_PAGESIZE));
}

struct Mapping_t
{
    uintptr_t m_nLow = 0;
    uintptr_t m_nHigh = 0;
    bool m_bHeap = false;     // the C library's brk heap
    bool m_bAdvised = false;  // asked for as huge pages
};

// Calls visit(mapping) for each mapping of the process, from /proc/self/smaps, until it returns true;
// true when one did.
template <class Visit>
bool VisitMappings(Visit&& visit)
{
    FILE* f = fopen("/proc/self/smaps", "r");
    if (!f)
        return false;
    Mapping_t mapping;
    bool bStopped = false;
    char line[512];
    while (!bStopped && fgets(line, sizeof(line), f))
    {
        unsigned long long nLow = 0, nHigh = 0;
        char dash = 0;
        if (sscanf(line, "%llx%c%llx", &nLow, &dash, &nHigh) == 3 && dash == '-')
            mapping = Mapping_t{uintptr_t(nLow), uintptr_t(nHigh), strstr(line, "[heap]") != nullptr, false};
        else if (strncmp(line, "VmFlags:", 8) == 0)
        {
            // The last field of a mapping's entry.
            mapping.m_bAdvised = strstr(line, " hg") != nullptr;
            bStopped = visit(mapping);
        }
    }
    fclose(f);
    return bStopped;
}

// The mapping that holds the address; false when none does.
bool FindMapping(const void* p, Mapping_t& out)
{
    const uintptr_t nAddress = reinterpret_cast<uintptr_t>(p);
    return VisitMappings([&](const Mapping_t& m) {
        out = m;
        return m.m_nLow <= nAddress && nAddress < m.m_nHigh;
    });
}

// Whether any part of the C library's break heap is asked for as huge pages.
bool BreakHeapAdvised()
{
    return VisitMappings([](const Mapping_t& m) { return m.m_bHeap && m.m_bAdvised; });
}

}  // namespace

// The C library serves blocks from its heap once it has freed a mapped block of their size, and
// carves them from free space there; advice on such a block would split the heap, cover its
// neighbours and stay after the block is freed. A block that gets advice has a mapping of its own.
TEST(Allocator, AdvisedBlocksHaveMappingsOfTheirOwn)
{
    const struct
    {
        const char* m_pWhat;
        size_t m_nFreedFirst;  // a block allocated and freed before, 0 for none
        int m_nFreedMiBs;      // blocks of 1 MiB freed before, under a block that stays
        size_t m_nFirst;
        size_t m_nGrownTo;     // realloc'd to this size, 0 for none
    } cases[] = {
        {"after a larger block was freed", 6 * kMiB, 0, 5 * kMiB, 0},
        {"after a 30 MiB block was freed", 30 * kMiB, 0, 8 * kMiB, 0},
        {"grown from a heap block", 6 * kMiB, 0, 1 * kMiB, 5 * kMiB},
        {"grown a page at a time across the threshold", 6 * kMiB, 0, 4 * kMiB - 8192, 4 * kMiB + 4096},
        {"in free space of the heap", 0, 12, 5 * kMiB, 0},
        {"grown in free space of the heap", 0, 12, 1 * kMiB, 6 * kMiB},
    };
    for (const auto& c : cases)
    {
        if (c.m_nFreedFirst)
        {
            auto* pFreed = static_cast<char*>(g_pMemAlloc->Alloc(c.m_nFreedFirst));
            ASSERT_TRUE(pFreed);
            pFreed[0] = 1;
            g_pMemAlloc->Free(pFreed);
        }
        std::vector<void*> freed;
        for (int i = 0; i < c.m_nFreedMiBs; ++i)
            freed.push_back(malloc(kMiB - 64));
        void* pStays = malloc(64);
        for (void* pFreed : freed)
            free(pFreed);

        size_t n = c.m_nFirst;
        auto* p = static_cast<char*>(g_pMemAlloc->Alloc(n));
        ASSERT_TRUE(p) << c.m_pWhat;
        p[0] = 7;
        if (c.m_nGrownTo)
        {
            n = c.m_nGrownTo;
            p = static_cast<char*>(g_pMemAlloc->Realloc(p, n));
            ASSERT_TRUE(p) << c.m_pWhat;
        }
        p[n - 1] = 7;
        EXPECT_EQ(p[0], 7) << c.m_pWhat;

        EXPECT_FALSE(BreakHeapAdvised()) << c.m_pWhat;
        Mapping_t m;
        ASSERT_TRUE(FindMapping(p, m)) << c.m_pWhat;
        if (m.m_bAdvised)
        {
            // Its own: the mapping starts in the page before the block's data and ends within a
            // page after its usable bytes.
            EXPECT_FALSE(m.m_bHeap) << c.m_pWhat;
            EXPECT_LE(reinterpret_cast<uintptr_t>(p) - m.m_nLow, 4096u) << c.m_pWhat;
            EXPECT_LE(m.m_nHigh - (reinterpret_cast<uintptr_t>(p) + malloc_usable_size(p)), 4096u) << c.m_pWhat;
        }
        else
        {
            // Only a block of the heap goes without.
            EXPECT_TRUE(m.m_bHeap) << c.m_pWhat;
        }

        const uintptr_t nWasAt = reinterpret_cast<uintptr_t>(p);
        g_pMemAlloc->Free(p);
        free(pStays);
        // Gone with the block, or kept as a mapping of its own: no advice is left on the heap.
        EXPECT_FALSE(BreakHeapAdvised()) << c.m_pWhat << ": advice left after the free";
        if (FindMapping(reinterpret_cast<void*>(nWasAt), m) && m.m_bAdvised)
        {
            EXPECT_FALSE(m.m_bHeap) << c.m_pWhat;
        }
    }
}

// A large block that has a mapping of its own is asked for as huge pages, the whole mapping and no
// more; the C library places blocks from 32 MiB on in mappings of their own whatever it freed before.
TEST(Allocator, LargeBlocksOfTheirOwnMappingAreAdvised)
{
    for (const size_t n : {40 * kMiB, 40 * kMiB + 100, 64 * kMiB - 16})
    {
        auto* p = static_cast<char*>(g_pMemAlloc->Alloc(n));
        ASSERT_TRUE(p);
        p[0] = 1;
        Mapping_t m;
        ASSERT_TRUE(FindMapping(p, m)) << n;
        EXPECT_TRUE(m.m_bAdvised) << n;
        EXPECT_EQ(m.m_nLow, reinterpret_cast<uintptr_t>(p) - 16) << n;
        EXPECT_EQ(m.m_nHigh, reinterpret_cast<uintptr_t>(p) + malloc_usable_size(p)) << n;
        g_pMemAlloc->Free(p);
    }
}

// A block of its own mapping grown a page at a time is remapped a few times, not once per page: each
// remapping adds a quarter, and requests the added pages hold keep the mapping. A block shrunk well
// below its mapping is shrunk. Blocks from 32 MiB on have mappings of their own whatever was freed.
TEST(Allocator, ABlockGrownAPageAtATimeIsRemappedAFewTimes)
{
    size_t n = 40 * kMiB;
    auto* p = static_cast<char*>(g_pMemAlloc->Alloc(n));
    ASSERT_TRUE(p);
    p[0] = 3;
    size_t nMapped = malloc_usable_size(p);
    int nRemappings = 0;
    for (int i = 0; i < 4096; ++i)
    {
        n += 4096;
        p = static_cast<char*>(g_pMemAlloc->Realloc(p, n));
        ASSERT_TRUE(p);
        p[n - 1] = 3;
        nRemappings += malloc_usable_size(p) != nMapped;
        nMapped = malloc_usable_size(p);
    }
    EXPECT_LE(nRemappings, 3) << "growing from 40 to 56 MiB";
    EXPECT_GE(nMapped, n);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[n - 1], 3);

    p = static_cast<char*>(g_pMemAlloc->Realloc(p, 20 * kMiB));
    ASSERT_TRUE(p);
    EXPECT_LT(malloc_usable_size(p), 21 * kMiB);
    EXPECT_EQ(p[0], 3);
    g_pMemAlloc->Free(p);
}

// When the address space has no room for the added quarter, the block grows by what was asked.
TEST(AllocatorDeathTest, AGrowthRefusedItsQuarterGetsTheSizeAskedFor)
{
    EXPECT_EXIT(
        {
            auto* p = static_cast<char*>(g_pMemAlloc->Alloc(40 * kMiB));
            if (!p)
                _exit(2);
            p[0] = 5;
            // Room for 2 MiB more, not for 10.
            unsigned long nPages = 0;
            if (FILE* f = fopen("/proc/self/statm", "r"))
            {
                if (fscanf(f, "%lu", &nPages) != 1)
                    nPages = 0;
                fclose(f);
            }
            const rlim_t nLimit = rlim_t(nPages) * rlim_t(sysconf(_SC_PAGESIZE)) + 2 * kMiB;
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = nLimit;
            if (nPages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(3);
            p = static_cast<char*>(g_pMemAlloc->Realloc(p, 41 * kMiB));
            fprintf(stderr, "grown %d\n", p != nullptr && p[0] == 5);
            _exit(p ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "grown 1");
}

// A heap block whose chunk starts a page would take advice (on one that starts mid-page the kernel
// refuses it): it gets none, and the heap stays unadvised after the free. In a fresh process, whose
// heap has no holes: the block is carved from the top, which the pad moves to a page boundary.
TEST(AllocatorDeathTest, AHeapBlockStartingAPageIsNotAdvised)
{
    EXPECT_EXIT(
        {
            // Raises the C library's threshold: 5 MiB then come from the heap.
            g_pMemAlloc->Free(g_pMemAlloc->Alloc(30 * kMiB));
            // A pad may come from a hole rather than the top: pad again until the probe moves there.
            std::vector<void*> pads;
            for (int nTry = 0; nTry < 16; ++nTry)
            {
                void* pProbe = malloc(5 * kMiB);
                const uintptr_t nOffset = (reinterpret_cast<uintptr_t>(pProbe) - 16) % 4096;
                free(pProbe);
                if (nOffset == 0)
                    break;
                // Past the sizes the C library keeps per thread.
                pads.push_back(malloc(8192 - nOffset - 8));
            }
            auto* p = static_cast<char*>(g_pMemAlloc->Alloc(5 * kMiB));
            Mapping_t m;
            const bool bAtPage = p && (reinterpret_cast<uintptr_t>(p) - 16) % 4096 == 0 && FindMapping(p, m) && m.m_bHeap;
            const bool bAdvised = BreakHeapAdvised();
            g_pMemAlloc->Free(p);
            const bool bAdvisedAfter = BreakHeapAdvised();
            for (void* pPad : pads)
                free(pPad);
            fprintf(stderr, "at a page %d advised %d after the free %d\n", bAtPage, bAdvised, bAdvisedAfter);
            _exit(bAtPage && !bAdvised && !bAdvisedAfter ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "at a page 1 advised 0 after the free 0");
}

// Loading the library sets no allocator option: the C library's own threshold stays, mapping a 1 MiB
// block in a fresh process and, once it has freed a mapped block, serving blocks of that size from its
// heap. A fixed threshold would map neither or both.
TEST(AllocatorDeathTest, TheCLibrarysThresholdIsLeftAsItIs)
{
    EXPECT_EXIT(
        {
            void* pSmall = malloc(kMiB);
            const bool bSmallMapped = HasMappingOfItsOwn(pSmall);
            free(pSmall);
            void* pFirst = g_pMemAlloc->Alloc(6 * kMiB);
            const bool bFirstMapped = HasMappingOfItsOwn(pFirst);
            g_pMemAlloc->Free(pFirst);
            void* pSecond = g_pMemAlloc->Alloc(5 * kMiB);
            const bool bSecondMapped = HasMappingOfItsOwn(pSecond);
            g_pMemAlloc->Free(pSecond);
            fprintf(stderr, "small %d first %d second %d\n", bSmallMapped, bFirstMapped, bSecondMapped);
            _exit(bSmallMapped && bFirstMapped && !bSecondMapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "small 1 first 1 second 0");
}

// A program that fills large arrays asks for them to be mapped: then every block from the huge-page
// size on has a mapping of its own, advised, even after a larger one was freed, and smaller blocks
// stay in the heap.
TEST(AllocatorDeathTest, ProgramsThatFillLargeArraysGetThemMapped)
{
    EXPECT_EXIT(
        {
            MemAlloc_GiveLargeBlocksMappingsOfTheirOwn();
            g_pMemAlloc->Free(g_pMemAlloc->Alloc(6 * kMiB));
            void* pLarge = g_pMemAlloc->Alloc(5 * kMiB);
            Mapping_t m;
            const bool bAdvised = FindMapping(pLarge, m) && m.m_bAdvised && HasMappingOfItsOwn(pLarge);
            void* pSmall = g_pMemAlloc->Alloc(kMiB);
            const bool bSmallMapped = HasMappingOfItsOwn(pSmall);
            g_pMemAlloc->Free(pSmall);
            g_pMemAlloc->Free(pLarge);
            fprintf(stderr, "large advised %d small mapped %d\n", bAdvised, bSmallMapped);
            _exit(bAdvised && !bSmallMapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "large advised 1 small mapped 0");
}

// Freed large blocks go back to the system, and a later request gets a block of its own size, not
// one kept from before. In a fresh process, where the C library has raised no threshold yet.
TEST(AllocatorDeathTest, FreedLargeBlocksAreGivenBack)
{
    EXPECT_EXIT(
        {
            constexpr size_t kBlock = 15 * kMiB;
            const size_t nBefore = ResidentBytes();
            std::vector<char*> blocks;
            for (int i = 0; i < 4; ++i)
            {
                blocks.push_back(static_cast<char*>(g_pMemAlloc->Alloc(kBlock)));
                if (!blocks.back())
                    _exit(2);
                memset(blocks.back(), 1, kBlock);
            }
            const size_t nHeld = ResidentBytes();
            for (char* p : blocks)
                g_pMemAlloc->Free(p);
            const size_t nAfter = ResidentBytes();
            void* p = g_pMemAlloc->Alloc(4 * kMiB);
            const size_t nUsable = p ? malloc_usable_size(p) : 0;
            g_pMemAlloc->Free(p);
            fprintf(stderr, "held %lld MiB, kept %lld MiB, usable %zu MiB\n", (long long)(nHeld - nBefore) / (long long)kMiB,
                    ((long long)nAfter - (long long)nBefore) / (long long)kMiB, nUsable / kMiB);
            _exit(nHeld >= nBefore + 4 * kBlock - 4 * kMiB && nAfter <= nBefore + 8 * kMiB && nUsable < 5 * kMiB ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "held .* MiB, kept .* MiB, usable 4 MiB");
}

// A large block freed twice reaches the C library, which stops the program.
TEST(AllocatorDeathTest, ALargeBlockFreedTwiceStopsTheProgram)
{
    EXPECT_DEATH(
        {
            void* p = g_pMemAlloc->Alloc(6 * kMiB);
            g_pMemAlloc->Free(p);
            g_pMemAlloc->Free(p);
        },
        "");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
