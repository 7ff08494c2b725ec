/*
 * Fills the lookup tables for sine, gamma conversion and random streams, and guards the
 * process-wide set against a second fill. InitMathLibrary passes the processor report on, the SSE
 * check follows, and BuildMathLookupTables then does the work. That builder can also fill a
 * caller's own tables with other settings. Readers get the shared set by reference and should
 * start up first.
 */
#include "mathlib/mathlib.h"

#include <algorithm>
#include <cmath>

#include "foundation/saturate.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"

namespace
{
bool s_bMathLibInitialized = false;
// Static storage, so the tables read as zeros until start-up has filled them.
MathLookupTables_t s_Tables;

constexpr float kOneOver255 = 0.003921569f;
constexpr double kOneOver1023 = 0.0009775171065493646;
constexpr double kOneOver1024 = 0.0009765625;

inline int ClampByte(double v)
{
    const double truncated = std::trunc(v);
    // Written as a negated test so that NaN also becomes 0.
    if (!(truncated >= 0.0))
        return 0;
    return truncated > 255.0 ? 255 : int(truncated);
}

void BuildGammaTables(MathLookupTables_t& t, float gamma, float texGamma, float brightness, int overbright)
{
    // The cap applies to textureGamma and brightnessRamp; the screen tables below use gamma as
    // given.
    const float g = std::min(gamma, 3.0f);

    for (int i = 0; i < 256; ++i)
    {
        const float x = float(i) * kOneOver255;
        t.textureGamma[i] = uint8_t(ClampByte(std::pow(double(x), double(texGamma / g)) * 255.0));
        t.textureToLinear[i] = float(std::pow(double(x), double(texGamma)));
        t.linearToGamma22[i] = float(std::pow(double(x), double(0.45454544f)));
        t.gamma22ToLinear[i] = float(std::pow(double(x), double(2.2f)));
    }

    float ramp;
    if (brightness <= 0.0f)
        ramp = 0.125f;
    else if (brightness > 1.0f)
        ramp = 0.05f;
    else
        ramp = 0.125f - brightness * brightness * 0.075f;
    for (int i = 0; i < 1024; ++i)
    {
        float f = float(i) / 1023.0f;
        if (brightness > 1.0f)
            f *= brightness;
        // Two straight pieces that meet at 0.125 when f equals ramp. A smaller ramp lifts dark
        // inputs more; at brightness 1 it is 0.125 - 0.075 = 0.05.
        const float v = f <= ramp ? f / ramp * 0.125f : (f - ramp) / (1.0f - ramp) * 0.875f + 0.125f;
        t.brightnessRamp[i] = ClampByte(std::pow(double(v), double(1.0f / g)) * 255.0);
    }

    // Not clamped to a byte; only values beyond the int range (a texture gamma of 0 or below) are held at its ends.
    for (int i = 0; i < 1024; ++i)
        t.linearToTexture[i] = TruncateToInt32(std::pow(double(i) * kOneOver1023, 1.0 / double(texGamma)) * 255.0);

    const float o = overbright == 2 ? 0.5f : (overbright == 4 ? 0.25f : 1.0f);
    for (int i = 0; i < 4096; ++i)
    {
        // Index 1024 stands for 1.0, so the table covers inputs up to just under 4.
        const double screen = std::pow(double(i) * kOneOver1024, 1.0 / double(gamma));
        t.linearToScreen[i] = std::min(float(screen * double(o)), 1.0f);
        // Rounded to nearest, unlike the truncating ClampByte.
        const double byte = std::nearbyint(screen * 255.0 * double(o));
        t.linearToScreenBytes[i] = uint8_t(byte < 0.0 ? 0 : (byte > 255.0 ? 255 : int(byte)));
    }
}

void BuildRandomStreams(MathLookupTables_t& t, uint32_t seed)
{
    for (uint32_t k = 0; k < 32; ++k)
    {
        MathRandomStream_t& stream = t.randomStreams[k];
        uint32_t state = seed + k;
        for (float& value : stream.values)
        {
            value = float(state >> 16) / 65536.0f;
            // Unsigned arithmetic wraps modulo 2^32. The value takes only the upper 16 bits, which
            // keeps it below 1.
            state = 0xbb40e62du - state * 0x44bf19d3u;
        }
        // These point into the stream itself, so a plain copy of the tables would still refer to
        // the source's values.
        stream.pGroup23 = &stream.values[23 * 4];
        stream.pGroup54 = &stream.values[54 * 4];
    }
}
} // namespace

float RemapValue(float val, float a, float b, float c, float d)
{
    if (a == b)
        return val >= b ? d : c;
    return c + (val - a) * (d - c) / (b - a);
}

void BuildMathLookupTables(MathLookupTables_t& tables, float gamma, float texGamma, float brightness, int overbright)
{
    for (int i = 0; i < 256; ++i)
        tables.sine[i] = float(std::sin(double(i) * 2.0 * 3.14159265358979323846 / 256.0));
    BuildGammaTables(tables, gamma, texGamma, brightness, overbright);
    BuildRandomStreams(tables, 0x31415926u);
}

void InitMathLibraryForProcessor(const CPUInformation& cpu, float gamma, float texGamma, float brightness, int overbright)
{
    // The first caller's settings win; later ones are ignored, even if they differ.
    if (s_bMathLibInitialized)
        return;
    if (!cpu.m_bSSE)
        Error("SSE is required.");
    s_bMathLibInitialized = true;
    BuildMathLookupTables(s_Tables, gamma, texGamma, brightness, overbright);
}

void InitMathLibrary(float gamma, float texGamma, float brightness, int overbright, bool, bool, bool, bool)
{
    InitMathLibraryForProcessor(GetCPUInformation(), gamma, texGamma, brightness, overbright);
}

bool IsMathLibraryInitialized()
{
    return s_bMathLibInitialized;
}

const MathLookupTables_t& GetMathLookupTables()
{
    return s_Tables;
}
