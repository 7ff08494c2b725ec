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
    // A conversion builds and drops many large arrays in turn.
    MemAlloc_GiveLargeBlocksMappingsOfTheirOwn();
    return RunAppGroup(argc, argv, &s_NimboApplication);
}
