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
    // One conversion builds and drops many arrays in turn. Left to trimming, the heap would return
    // them to the system and fault them in afresh; kept, later arrays reuse it. Arrays from the
    // allocator's huge-page size on have mappings of their own (platform/corert/memalloc.cpp).
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    return RunAppGroup(argc, argv, &s_NimboApplication);
}
