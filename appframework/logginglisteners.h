// Console logging listeners, the listener the shutdown stages register, and the crash handler.
#pragma once
#include "platform/corert/dbg.h"

// Prints every message to stdout and, when a debugger is attached, to the debugger.
class CSimpleLoggingListener : public ILoggingListener
{
public:
    explicit CSimpleLoggingListener(bool bQuietPrintf = false, bool bQuietDebugger = false)
        : m_bQuietPrintf(bQuietPrintf), m_bQuietDebugger(bQuietDebugger)
    {
    }
    void Log(const LoggingContext_t* pContext, const char* pMessage) override;

    static CSimpleLoggingListener s_SimpleLoggingListener;

private:
    bool m_bQuietPrintf;
    bool m_bQuietDebugger;
};

// Debugger output only; errors also stop in an attached debugger. This program never registers it.
class CSimpleWindowsLoggingListener : public ILoggingListener
{
public:
    void Log(const LoggingContext_t* pContext, const char* pMessage) override;

    static CSimpleWindowsLoggingListener s_SimpleWindowsLoggingListener;
};

// The listener the shutdown stages register after they reset the platform's logging state.
ILoggingListener* GetCurrentLoggingListener();
void SetCurrentLoggingListener(ILoggingListener* pListener);

enum AppCrashKind_t
{
    APP_CRASH_PURE_CALL = 0,
    APP_CRASH_INVALID_PARAMETER = 1,
};

// Ends the process with the fatal status (255), the same as Error, after the fatal-error context
// line; with a debugger attached it breaks into it instead.
void AppCrashHandler(int nKind);
// Routes the run time's last-resort handlers (pure virtual calls end in std::terminate here) to
// AppCrashHandler.
void InstallAppCrashHandlers();
