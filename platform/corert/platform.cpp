/*
 * Answers time, processor and thread-id queries and passes module-load notices to a watcher. The
 * clock and the watcher are each one atomic function pointer, null by default. Readers load the
 * pointer once and use the real clock, or do nothing, when it is null.
 */
#include "platform/corert/platform.h"
#include "platform/corert/threadtools.h"

#include <chrono>
#include <functional>
#include <thread>

namespace
{
std::atomic<PlatTimeFunc_t> g_TimeFunc{nullptr};

double RealFloatTime()
{
    using Clock = std::chrono::steady_clock;
    // Taken before the second clock read, so the first call returns about 0 and no result is
    // negative.
    static const Clock::time_point s_Start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - s_Start).count();
}
}  // namespace

double Plat_FloatTime()
{
    // One load into a local: a reset to null between the test and the call cannot lead to a null
    // call.
    PlatTimeFunc_t f = g_TimeFunc.load(std::memory_order_relaxed);
    return f ? f() : RealFloatTime();
}

void Plat_SetFloatTimeFunc(PlatTimeFunc_t pFunc)
{
    g_TimeFunc.store(pFunc, std::memory_order_relaxed);
}

const CPUInformation& GetCPUInformation()
{
    static const CPUInformation s_Info = [] {
        CPUInformation info{};
        info.m_Size = sizeof(CPUInformation);
        unsigned n = std::thread::hardware_concurrency();
        // Clamped before narrowing, since 256 would wrap to 0. An unknown count, reported as 0,
        // becomes 1 and 300 becomes 255.
        info.m_nLogicalProcessors = static_cast<uint8_t>(n > 255 ? 255 : (n ? n : 1));
        info.m_nPhysicalProcessors = info.m_nLogicalProcessors;
        // Every x86-64 processor has these.
        info.m_bRDTSC = info.m_bCMOV = info.m_bFCMOV = info.m_bSSE = info.m_bSSE2 = info.m_bMMX = true;
        return info;
    }();
    return s_Info;
}

uint64_t ThreadGetCurrentId()
{
    // Equal for the same running thread; an id may be reused once its thread has ended.
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
}

namespace
{
std::atomic<LoadedLibraryNotifyFunc_t> g_LoadedLibraryNotify{nullptr};
}

void StackToolsNotify_LoadedLibrary(const char* pFileName)
{
    // Symbols of loaded modules resolve through the dynamic linker here; only a watcher needs telling.
    if (LoadedLibraryNotifyFunc_t f = g_LoadedLibraryNotify.load(std::memory_order_relaxed))
        f(pFileName);
}

void Plat_SetLoadedLibraryNotifyFunc(LoadedLibraryNotifyFunc_t pFunc)
{
    g_LoadedLibraryNotify.store(pFunc, std::memory_order_relaxed);
}
