// Math library entry: scalar helpers, the one-time start-up and the lookup tables it fills.
#pragma once
#include <cstdint>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

struct CPUInformation;

// c + (val - a) * (d - c) / (b - a), not clamped; when a == b: d for val >= b, else c.
float RemapValue(float val, float a, float b, float c, float d);

struct MathRandomStream_t
{
    float values[220]; // 55 groups of four, each in [0, 1)
    const float* pGroup23;
    const float* pGroup54;
};

struct MathLookupTables_t
{
    float sine[256];
    uint8_t textureGamma[256];
    int32_t brightnessRamp[1024];
    float textureToLinear[256];
    float linearToGamma22[256];
    float gamma22ToLinear[256];
    int32_t linearToTexture[1024];
    float linearToScreen[4096];
    uint8_t linearToScreenBytes[4096];
    MathRandomStream_t randomStreams[32];
};

// Fills every table from the given settings (what InitMathLibrary does once for the process tables).
void BuildMathLookupTables(MathLookupTables_t& tables, float gamma, float texGamma, float brightness, int overbright);

// One-time set-up; later calls return at once. A processor without SSE is fatal.
// The four flags are accepted from callers and change nothing.
void InitMathLibrary(float gamma, float texGamma, float brightness, int overbright,
                     bool = false, bool = false, bool = false, bool = false);
// The same with the processor report given (InitMathLibrary passes GetCPUInformation()).
void InitMathLibraryForProcessor(const CPUInformation& cpu, float gamma, float texGamma, float brightness, int overbright);
bool IsMathLibraryInitialized();
// The process-wide tables; filled by InitMathLibrary, read-only afterwards.
const MathLookupTables_t& GetMathLookupTables();
