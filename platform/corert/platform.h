// Time and processor queries of the base platform.
#pragma once
#include <cstdint>

// Seconds from a monotonic clock.
double Plat_FloatTime();

// Tests replace the clock; nullptr restores the real one.
using PlatTimeFunc_t = double (*)();
void Plat_SetFloatTimeFunc(PlatTimeFunc_t pFunc);

struct CPUInformation
{
    int m_Size;
    uint8_t m_nLogicalProcessors;
    uint8_t m_nPhysicalProcessors;
    bool m_bRDTSC : 1, m_bCMOV : 1, m_bFCMOV : 1, m_bSSE : 1, m_bSSE2 : 1, m_b3DNow : 1, m_bMMX : 1, m_bHT : 1;
    int64_t m_Speed;
};

const CPUInformation& GetCPUInformation();

// Told the file name of every module the loader brings in.
void StackToolsNotify_LoadedLibrary(const char* pFileName);
// Tests watch the notifications; nullptr removes the watcher.
using LoadedLibraryNotifyFunc_t = void (*)(const char* pFileName);
void Plat_SetLoadedLibraryNotifyFunc(LoadedLibraryNotifyFunc_t pFunc);
