/*
 * Checks the lookup tables of the math library, both the shared set filled by InitMathLibrary and
 * private sets built with other settings. The shared set is filled once per process and later
 * calls leave it alone, so tests that touch it pass the same settings first. Tests that need
 * another gamma, brightness or overbright go through Build, which leaves the shared set out of
 * play. The last test runs the start-up check for a processor without SSE in a child process.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mathlib/mathlib.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"
#include "tests/mathlib/mathtest.h"

namespace
{
// Death-test output is matched on stderr; the default listener prints to stdout.
class CStderrListener : public ILoggingListener
{
public:
    void Log(const LoggingContext_t*, const char* pMessage) override { fputs(pMessage, stderr); }
};

// Gives each caller its own tables on the heap, so settings can vary between tests although the
// shared tables cannot be refilled.
std::unique_ptr<MathLookupTables_t> Build(float gamma, float texGamma, float brightness, int overbright)
{
    auto tables = std::make_unique<MathLookupTables_t>();
    BuildMathLookupTables(*tables, gamma, texGamma, brightness, overbright);
    return tables;
}
} // namespace

TEST(MathInit, TablesAfterInit)
{
    // The converter's settings; every test here uses the same so the order of tests does not matter.
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2);
    ASSERT_TRUE(IsMathLibraryInitialized());
    const MathLookupTables_t& t = GetMathLookupTables();

    EXPECT_EQ(t.sine[0], 0.0f);
    // The sine table covers a full turn in 256 steps: entry 64 is 90 degrees, 192 is 270 and 32 is
    // 45.
    EXPECT_FLOAT_EQ(t.sine[64], 1.0f);
    EXPECT_NEAR(t.sine[192], -1.0f, 1e-7f);
    EXPECT_NEAR(t.sine[32], 0.70710677f, 1e-7f);

    EXPECT_EQ(t.textureGamma[0], 0);
    EXPECT_EQ(t.brightnessRamp[0], 0);
    EXPECT_EQ(t.textureToLinear[0], 0.0f);
    EXPECT_EQ(t.linearToGamma22[0], 0.0f);
    EXPECT_EQ(t.gamma22ToLinear[0], 0.0f);
    EXPECT_EQ(t.linearToTexture[0], 0);
    EXPECT_EQ(t.linearToScreen[0], 0.0f);
    EXPECT_EQ(t.linearToScreenBytes[0], 0);

    EXPECT_EQ(t.textureGamma[255], 255);
    EXPECT_EQ(t.linearToTexture[1023], 255);
    EXPECT_NEAR(t.gamma22ToLinear[128], std::pow(128 / 255.0, 2.2), 1e-6);
    EXPECT_NEAR(t.linearToGamma22[64], std::pow(64 / 255.0, 1 / 2.2), 1e-6);

    // Overbright 2 halves the screen ramp.
    EXPECT_FLOAT_EQ(t.linearToScreen[1024], 0.5f);
    // Index 1024 stands for linear 1.0, so the last entry is just under 4.0: 4^(1 / 2.2) is about
    // 1.88, halved to 0.94.
    EXPECT_NEAR(t.linearToScreen[4095], 0.94f, 0.005f);
    EXPECT_EQ(t.linearToScreenBytes[1024], 128); // round(127.5)

    EXPECT_EQ(t.randomStreams[0].values[0], float(0x3141) / 65536.0f);
    EXPECT_EQ(t.randomStreams[1].values[0], float(0x3141) / 65536.0f); // seed + 1 keeps the top bits
    EXPECT_EQ(t.randomStreams[0].pGroup23, &t.randomStreams[0].values[92]);
    EXPECT_EQ(t.randomStreams[5].pGroup54, &t.randomStreams[5].values[216]);
    for (const MathRandomStream_t& stream : t.randomStreams)
        for (float v : stream.values)
            ASSERT_TRUE(v >= 0.0f && v < 1.0f);
    // Unsigned arithmetic wraps modulo 2^32, and the step depends on that. The table value is the
    // top 16 bits of the state divided by 65536, which keeps it below 1.
    const uint32_t second = 0xbb40e62du - 0x31415926u * 0x44bf19d3u;
    EXPECT_EQ(t.randomStreams[0].values[1], float(second >> 16) / 65536.0f);
}

TEST(MathInit, SecondCallChangesNothing)
{
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2);
    const auto before = std::make_unique<MathLookupTables_t>(GetMathLookupTables());
    InitMathLibrary(1.0f, 4.0f, 0.5f, 1, true, true, true, true);
    // The comparison covers every byte, pointers included, so the pGroup members of the copy must
    // still hold the addresses found in the shared tables.
    EXPECT_EQ(std::memcmp(before.get(), &GetMathLookupTables(), sizeof(MathLookupTables_t)), 0);
}

TEST(MathInit, GammaClampAppliesToSmallTablesOnly)
{
    // Gammas 3 and 4 must give identical small tables, so the limit applied to those is no higher
    // than 3. The screen tables use the gamma as passed and differ.
    const auto g3 = Build(3.0f, 2.2f, 0.0f, 2);
    const auto g4 = Build(4.0f, 2.2f, 0.0f, 2);
    EXPECT_EQ(std::memcmp(g3->textureGamma, g4->textureGamma, sizeof(g3->textureGamma)), 0);
    EXPECT_EQ(std::memcmp(g3->brightnessRamp, g4->brightnessRamp, sizeof(g3->brightnessRamp)), 0);
    EXPECT_NE(std::memcmp(g3->linearToScreen, g4->linearToScreen, sizeof(g3->linearToScreen)), 0);
    EXPECT_NE(std::memcmp(g3->linearToScreenBytes, g4->linearToScreenBytes, sizeof(g3->linearToScreenBytes)), 0);
}

TEST(MathInit, OverbrightScalesTheScreenRamp)
{
    struct Case { int overbright; float at1024; };
    // Only 2 and 4 scale the ramp; 3 behaves like 1. Unscaled, linear 1.0 already reaches full
    // output, so the entries above it are held at 1.
    const Case cases[] = {{1, 1.0f}, {2, 0.5f}, {3, 1.0f}, {4, 0.25f}};
    for (const Case& c : cases)
    {
        const auto t = Build(2.2f, 2.2f, 0.0f, c.overbright);
        EXPECT_FLOAT_EQ(t->linearToScreen[1024], c.at1024) << c.overbright;
        if (c.at1024 == 1.0f)
        {
            for (int i = 1024; i < 4096; ++i)
                ASSERT_EQ(t->linearToScreen[i], 1.0f) << i;
            EXPECT_EQ(t->linearToScreenBytes[4095], 255);
        }
    }
}

TEST(MathInit, BrightnessRamp)
{
    // Gamma 1 leaves the ramp itself: below f = 0.125 it is linear in f.
    const auto t = Build(1.0f, 1.0f, 0.0f, 1);
    // The loop stops at 127 because 127 / 1023 = 0.1241 is still below 0.125 while 128 / 1023 =
    // 0.1251 is not. Entry 127 is 31.66 cut down to 31.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(t->brightnessRamp[i], int(std::trunc(double(float(i) / 1023.0f) * 255.0))) << i;
    EXPECT_EQ(t->brightnessRamp[1023], 255);

    // A brightness above 1 scales the input and the ramp clamps at 255.
    const auto bright = Build(2.2f, 2.2f, 2.0f, 2);
    EXPECT_EQ(bright->brightnessRamp[600], 255);
    EXPECT_GT(bright->brightnessRamp[100], t->brightnessRamp[100]);
}

TEST(MathInit, LinearToTextureHoldsOutOfRangeValuesAtTheIntEnds)
{
    // A negative texture gamma sends pow(0, 1 / texGamma) to infinity.
    const auto t = Build(2.2f, -1.0f, 0.0f, 1);
    // Converting an infinite value to int is undefined in C++, so the result has to be limited
    // before the cast.
    EXPECT_EQ(t->linearToTexture[0], INT32_MAX);
    EXPECT_EQ(t->linearToTexture[341], 765);  // 255 / (341 / 1023), not clamped to a byte
}

TEST(MathInitDeathTest, MissingSseIsFatal)
{
    // This style runs the binary again for the child process, so the child does not inherit tables
    // that earlier tests have filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A copy, so that clearing the SSE flag does not reach the real processor information; the
    // last line of the test checks this.
    CPUInformation cpu = GetCPUInformation();
    cpu.m_bSSE = false;
    EXPECT_EXIT(
        {
            CStderrListener listener;
            LoggingSystem_RegisterLoggingListener(&listener);
            InitMathLibraryForProcessor(cpu, 2.2f, 2.2f, 0.0f, 2);
        },
        ::testing::ExitedWithCode(255), "SSE is required\\.");
    EXPECT_TRUE(GetCPUInformation().m_bSSE);
}
