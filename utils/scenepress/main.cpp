#include <climits>
#include <malloc.h>

#include "appframework/appsystemgroup.h"
#include "appframework/logginglisteners.h"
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
    // One conversion builds and drops many large arrays in turn. Left to mmap and trimming, each
    // one is returned to the system and faulted in afresh; kept in the heap, later arrays reuse it.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    return RunAppGroup(argc, argv, &s_NimboApplication);
}
