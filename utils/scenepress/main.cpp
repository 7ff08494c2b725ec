#include <climits>
#include <malloc.h>

#include "appframework/appsystemgroup.h"
#include "appframework/logginglisteners.h"
#include "platform/corert/memalloc.h"
#include "utils/scenepress/scenepressapp.h"

namespace
{
// Before main: the crash handlers, then the converter's group and the outer group that runs it.
struct CInstallCrashHandlers
{
    CInstallCrashHandlers() { InstallAppCrashHandlers(); }
} s_InstallCrashHandlers;

CScenepressApp s_ScenepressApp;
CNimboApplication s_NimboApplication(&s_ScenepressApp);
}  // namespace

int main(int argc, char** argv)
{
    // A conversion fills large arrays: each gets a mapping of its own, asked for as huge pages, and
    // goes back to the system when freed. Everything smaller stays in the heap, which is never
    // trimmed: later blocks reuse it instead of faulting pages in afresh.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMemAllocHugePagesFrom));
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    return RunAppGroup(argc, argv, &s_NimboApplication);
}
