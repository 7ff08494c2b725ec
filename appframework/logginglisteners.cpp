#include "appframework/logginglisteners.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

CSimpleLoggingListener CSimpleLoggingListener::s_SimpleLoggingListener;
CSimpleWindowsLoggingListener CSimpleWindowsLoggingListener::s_SimpleWindowsLoggingListener;

namespace
{
ILoggingListener* g_pCurrentLoggingListener = &CSimpleLoggingListener::s_SimpleLoggingListener;

[[noreturn]] void TerminateHandler()
{
    AppCrashHandler(APP_CRASH_PURE_CALL);
    // A debugger that lets the process go on must not return into the run time.
    std::abort();
}
}  // namespace

void CSimpleLoggingListener::Log(const LoggingContext_t*, const char* pMessage)
{
    if (!m_bQuietPrintf)
    {
        printf("%s", pMessage);
        // Error ends the process with _Exit; what was printed must reach the console first.
        fflush(stdout);
    }
    if (!m_bQuietDebugger && Plat_IsInDebugSession())
        Plat_DebugString(pMessage);
}

void CSimpleWindowsLoggingListener::Log(const LoggingContext_t* pContext, const char* pMessage)
{
    if (!Plat_IsInDebugSession())
        return;
    Plat_DebugString(pMessage);
    if (pContext && pContext->m_Severity == LS_ERROR)
        raise(SIGTRAP);
}

ILoggingListener* GetCurrentLoggingListener()
{
    return g_pCurrentLoggingListener;
}

void SetCurrentLoggingListener(ILoggingListener* pListener)
{
    g_pCurrentLoggingListener = pListener;
}

void AppCrashHandler(int)
{
    if (Plat_IsInDebugSession())
    {
        raise(SIGTRAP);
        return;
    }
    RunFatalErrorCleanups();
    PrintFatalErrorContext();
    fflush(stdout);
    fflush(stderr);
    // 1 would read as "output written".
    _Exit(kFatalExitCode);
}

void InstallAppCrashHandlers()
{
    std::set_terminate(TerminateHandler);
}
