#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"
#include "platform/corert/platform.h"
#include "tests/logcapture.h"

TEST(CorertLogging, CaptureSeesMessagesAndWarnings)
{
    CLogCapture log;
    Msg("hello %d\n", 5);
    Warning("careful %s\n", "now");
    EXPECT_EQ(log.Text(), "hello 5\ncareful now\n");
    EXPECT_EQ(log.Warnings(), "careful now\n");
}

TEST(CorertLogging, DevMessagesNeedDeveloperLevel)
{
    CLogCapture log;
    DevMsg("hidden\n");
    SetDeveloperLevel(1);
    DevMsg("shown\n");
    SetDeveloperLevel(0);
    EXPECT_EQ(log.Text(), "shown\n");
}

TEST(CorertLogging, LongMessagesAreNotCut)
{
    CLogCapture log;
    std::string big(5000, 'x');
    Msg("%s", big.c_str());
    EXPECT_EQ(log.Text(), big);
}

TEST(CorertDeathTest, ErrorExitsWith255)
{
    EXPECT_EXIT(Error("fatal %d\n", 1), ::testing::ExitedWithCode(255), "");
}

// A fatal error prints the context line last, after its own message, so that a run that memory
// ran out in names its input; a cleared context prints nothing more.
TEST(CorertDeathTest, FatalErrorEndsWithTheContextLine)
{
    const struct
    {
        const char* m_pContext;
        const char* m_pTail; // what the output ends with
    } kCases[] = {
        {"Error! Stopped while converting file: /models/big.fbx",
         "^CUtlVector: out of memory for 11184810 more elements\nError! Stopped while converting file: /models/big\\.fbx\n$"},
        {nullptr, "^CUtlVector: out of memory for 11184810 more elements\n$"},
        {"", "^CUtlVector: out of memory for 11184810 more elements\n$"},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EXIT(
            {
                // Messages go to stdout; the death test reads stderr.
                dup2(STDERR_FILENO, STDOUT_FILENO);
                SetFatalErrorContext("Error! Stopped while converting file: stale.fbx");
                SetFatalErrorContext(c.m_pContext);
                Error("CUtlVector: out of memory for %d more elements\n", 11184810);
            },
            ::testing::ExitedWithCode(255), c.m_pTail);
    }
}

TEST(CorertCommandLine, FindsOptionsWithoutRegardToCase)
{
    char a0[] = "prog", a1[] = "-I", a2[] = "in.fbx", a3[] = "-binary", a4[] = "-fps", a5[] = "-24";
    char* argv[] = {a0, a1, a2, a3, a4, a5};
    ICommandLine* cl = CommandLine_Corert();
    cl->CreateCmdLine(6, argv);
    EXPECT_EQ(cl->ParmCount(), 6);
    EXPECT_EQ(cl->FindParm("-i"), 1);
    EXPECT_EQ(cl->FindParm("-BINARY"), 3);
    EXPECT_EQ(cl->FindParm("-o"), 0);
    EXPECT_STREQ(cl->ParmValue("-i", "none"), "in.fbx");
    EXPECT_STREQ(cl->ParmValue("-binary", "none"), "none");
    EXPECT_EQ(cl->ParmValue("-fps", 30), -24);
    EXPECT_STREQ(cl->GetCmdLine(), "prog -I in.fbx -binary -fps -24");
}

namespace
{
double FixedClock() { return 42.5; }
}

TEST(CorertPlatform, ClockCanBeReplaced)
{
    Plat_SetFloatTimeFunc(&FixedClock);
    EXPECT_EQ(Plat_FloatTime(), 42.5);
    Plat_SetFloatTimeFunc(nullptr);
    double a = Plat_FloatTime();
    double b = Plat_FloatTime();
    EXPECT_LE(a, b);
    EXPECT_TRUE(GetCPUInformation().m_bSSE);
}

TEST(CorertPlatform, AllocatorKeepsContentsOnRealloc)
{
    auto* p = static_cast<char*>(g_pMemAlloc->Alloc(16));
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<char>(i);
    p = static_cast<char*>(g_pMemAlloc->Realloc(p, 4096));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], i);
    g_pMemAlloc->Free(p);
}

namespace
{
// The mapping of the process that holds [p, p + n) whole, or false when a mapping boundary falls
// inside the block.
bool OneMappingHolds(const void* p, size_t n)
{
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(p);
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f)
        return false;
    bool bHeld = false;
    char line[512];
    while (!bHeld && fgets(line, sizeof(line), f))
    {
        unsigned long long nLow = 0, nHigh = 0;
        if (sscanf(line, "%llx-%llx", &nLow, &nHigh) == 2)
            bHeld = nLow <= nStart && nStart + n <= nHigh;
    }
    fclose(f);
    return bHeld;
}
}  // namespace

// Large blocks grow by realloc; one split into differently advised mappings could no longer be moved
// or grown in place, and every growth would copy the whole block. Blocks from 32 MiB on get a
// mapping of their own from the C library whatever it served before.
TEST(CorertPlatform, LargeBlocksStayInOneMappingAsTheyGrow)
{
    constexpr size_t kMiB = size_t(1) << 20;
    const struct
    {
        size_t m_nFirst;
        size_t m_nStep;
        int m_nSteps;
    } cases[] = {
        {33 * kMiB, 4096, 8},            // page steps
        {33 * kMiB + 100, 2 * kMiB, 4},  // odd sizes over huge-page boundaries
        {41 * kMiB - 16, 16, 4},         // sizes at the end of a page
    };
    for (const auto& c : cases)
    {
        // A neighbour allocated after the block, which realloc then has to move past.
        size_t n = c.m_nFirst;
        auto* p = static_cast<char*>(g_pMemAlloc->Alloc(n));
        void* pNeighbour = g_pMemAlloc->Alloc(c.m_nFirst);
        ASSERT_TRUE(p && pNeighbour);
        p[0] = 7;
        p[n - 1] = 7;
        EXPECT_TRUE(OneMappingHolds(p, n)) << c.m_nFirst << " bytes";
        EXPECT_TRUE(OneMappingHolds(pNeighbour, c.m_nFirst)) << c.m_nFirst << " bytes, neighbour";
        for (int i = 0; i < c.m_nSteps; ++i)
        {
            n += c.m_nStep;
            p = static_cast<char*>(g_pMemAlloc->Realloc(p, n));
            ASSERT_TRUE(p);
            EXPECT_TRUE(OneMappingHolds(p, n)) << c.m_nFirst << " bytes grown to " << n;
            EXPECT_TRUE(OneMappingHolds(pNeighbour, c.m_nFirst)) << c.m_nFirst << " bytes, neighbour at " << n;
        }
        EXPECT_EQ(p[0], 7);
        EXPECT_EQ(p[c.m_nFirst - 1], 7);
        g_pMemAlloc->Free(pNeighbour);
        g_pMemAlloc->Free(p);
    }
}

namespace
{

struct Mapping_t
{
    uintptr_t m_nLow = 0;
    uintptr_t m_nHigh = 0;
    bool m_bHeap = false;     // the C library's brk heap
    bool m_bAdvised = false;  // asked for as huge pages
};

// The mapping that holds the address, from /proc/self/smaps; false when none does.
bool FindMapping(const void* p, Mapping_t& out)
{
    const uintptr_t nAddress = reinterpret_cast<uintptr_t>(p);
    FILE* f = fopen("/proc/self/smaps", "r");
    if (!f)
        return false;
    bool bInside = false, bFound = false;
    char line[512];
    while (fgets(line, sizeof(line), f))
    {
        unsigned long long nLow = 0, nHigh = 0;
        char dash = 0;
        if (sscanf(line, "%llx%c%llx", &nLow, &dash, &nHigh) == 3 && dash == '-')
        {
            if (bInside)
                break;
            bInside = nLow <= nAddress && nAddress < nHigh;
            if (bInside)
                out = Mapping_t{uintptr_t(nLow), uintptr_t(nHigh), strstr(line, "[heap]") != nullptr, false};
        }
        else if (bInside && strncmp(line, "VmFlags:", 8) == 0)
        {
            out.m_bAdvised = strstr(line, " hg") != nullptr;
            bFound = true;
        }
    }
    fclose(f);
    return bFound;
}
}  // namespace

// Whether any part of the C library's break heap is asked for as huge pages.
bool BreakHeapAdvised()
{
    FILE* f = fopen("/proc/self/smaps", "r");
    if (!f)
        return false;
    bool bHeap = false, bAdvised = false;
    char line[512];
    while (!bAdvised && fgets(line, sizeof(line), f))
    {
        unsigned long long nLow = 0, nHigh = 0;
        char dash = 0;
        if (sscanf(line, "%llx%c%llx", &nLow, &dash, &nHigh) == 3 && dash == '-')
            bHeap = strstr(line, "[heap]") != nullptr;
        else if (bHeap && strncmp(line, "VmFlags:", 8) == 0)
            bAdvised = strstr(line, " hg") != nullptr;
    }
    fclose(f);
    return bAdvised;
}

// The C library serves blocks from its heap once it has freed a mapped block of their size, and
// carves them from free space there; advice on such a block would split the heap, cover its
// neighbours and stay after the block is freed. A block that gets advice has a mapping of its own.
TEST(CorertPlatform, AdvisedBlocksHaveMappingsOfTheirOwn)
{
    constexpr size_t kMiB = size_t(1) << 20;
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

// A freed large block is handed out again, its pages in memory already; until then it is off limits.
TEST(CorertPlatform, FreedLargeBlocksAreTakenAgain)
{
    constexpr size_t kMiB = size_t(1) << 20;
    auto* p = static_cast<char*>(g_pMemAlloc->Alloc(6 * kMiB));
    ASSERT_TRUE(p);
    p[0] = 1;
    g_pMemAlloc->Free(p);
    auto* pAgain = static_cast<char*>(g_pMemAlloc->Alloc(5 * kMiB));
    EXPECT_EQ(pAgain, p);
    pAgain[5 * kMiB - 1] = 2;
    g_pMemAlloc->Free(pAgain);
    // Larger than any kept block: a new one.
    auto* pLarger = static_cast<char*>(g_pMemAlloc->Alloc(100 * kMiB));
    ASSERT_TRUE(pLarger);
    EXPECT_NE(pLarger, p);
    g_pMemAlloc->Free(pLarger);
}

// g++ names the address sanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SP_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SP_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef SP_TEST_ADDRESS_SANITIZER
TEST(CorertPlatformDeathTest, AKeptBlockIsOffLimits)
{
    auto* p = static_cast<volatile char*>(g_pMemAlloc->Alloc(size_t(6) << 20));
    ASSERT_TRUE(p);
    g_pMemAlloc->Free(const_cast<char*>(p));
    EXPECT_DEATH(p[100] = 1, "use-after-poison");
}
#endif
