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

#if defined(__SANITIZE_ADDRESS__)
#define SP_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SP_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace
{
#ifdef SP_TEST_ADDRESS_SANITIZER
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
}  // namespace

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

// The allocator keeps no blocks of its own: what the program does wrong with a large block reaches
// the allocator underneath, which under AddressSanitizer reports it.
TEST(CorertPlatformDeathTest, LargeBlockFaultsReachTheAllocatorUnderneath)
{
    constexpr size_t kMiB = size_t(1) << 20;
    // Freed twice.
    EXPECT_DEATH(
        {
            void* p = g_pMemAlloc->Alloc(6 * kMiB);
            g_pMemAlloc->Free(p);
            g_pMemAlloc->Free(p);
        },
        kUnderSanitizer ? "attempting double-free" : "");
    // Written one byte past the requested size of a block asked for after a larger one was freed; an
    // odd size shows a request rounded up.
    if (kUnderSanitizer)
    {
        for (const size_t nSize : {5 * kMiB, 5 * kMiB + 100})
        {
            EXPECT_DEATH(
                {
                    g_pMemAlloc->Free(g_pMemAlloc->Alloc(6 * kMiB));
                    auto* p = static_cast<volatile char*>(g_pMemAlloc->Alloc(nSize));
                    p[nSize] = 1;
                },
                "heap-buffer-overflow")
                << nSize << " bytes";
        }
        // Used after the free.
        EXPECT_DEATH(
            {
                auto* p = static_cast<volatile char*>(g_pMemAlloc->Alloc(6 * kMiB));
                g_pMemAlloc->Free(const_cast<char*>(p));
                p[100] = 1;
            },
            "heap-use-after-free");
    }
}
