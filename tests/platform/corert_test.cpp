#include <gtest/gtest.h>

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
