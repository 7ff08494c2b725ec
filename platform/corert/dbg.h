// Logging and fatal errors of the base platform.
#pragma once
#include <cstdint>

#include "platform/corert/exitcodes.h"

enum LoggingSeverity_t
{
    LS_MESSAGE = 0,
    LS_WARNING = 1,
    LS_ASSERT = 2,
    LS_ERROR = 3,
};

struct Color32_t
{
    uint8_t r, g, b, a;
};

struct LoggingContext_t
{
    LoggingSeverity_t m_Severity;
    Color32_t m_Color;
};

class ILoggingListener
{
public:
    virtual ~ILoggingListener() = default;
    virtual void Log(const LoggingContext_t* pContext, const char* pMessage) = 0;
};

// Listener that prints every message to stdout; the default until another is registered.
class CStdoutLoggingListener : public ILoggingListener
{
public:
    void Log(const LoggingContext_t* pContext, const char* pMessage) override;
};

void LoggingSystem_ResetCurrentLoggingState();
void LoggingSystem_RegisterLoggingListener(ILoggingListener* pListener);
void LoggingSystem_UnregisterLoggingListener(ILoggingListener* pListener);
ILoggingListener* LoggingSystem_GetDefaultListener();

// Developer messages print only while the developer level is above 0.
void SetDeveloperLevel(int level);
int GetDeveloperLevel();

void Msg(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void DevMsg(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void DevWarning(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void ConMsg(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void ConColorMsg(const Color32_t& color, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void Error(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));

// A line (without its line end) that a fatal end of the process prints last, after Error's message
// or from the crash handler: what the program was working on, so that a run that memory ran out in
// still names its input. Null or empty clears it; a line longer than 8 KB is cut.
void SetFatalErrorContext(const char* pLine);
// Prints that line, when there is one, straight to stdout: a fatal path may have no memory left or
// hold the logging lock.
void PrintFatalErrorContext();
// Functions that a fatal end of the process (Error, the crash handlers) runs before it exits, such
// as a file system removing the temporary files of saves it will never finish. They must not
// allocate. A function is added once; room is kept for 8.
void AddFatalErrorCleanup(void (*pfnCleanup)());
void RunFatalErrorCleanups();

bool Plat_IsInDebugSession();
void Plat_DebugString(const char* pText);
