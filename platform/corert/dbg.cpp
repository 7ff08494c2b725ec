/*
 * Formats messages and hands them to the registered listeners, and carries out the fatal end of
 * the process. The message functions meet in Dispatch, which expands the text once and passes it
 * on under the lock, stdout first and the others in order of registration. Error sends its message
 * the same way, then runs the registered cleanups, prints the context line and exits. The context
 * and the cleanups live in fixed storage with atomics, apart from the logging lock.
 */
#include "platform/corert/dbg.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace
{
struct LoggingState
{
    // Guards bStdout and listeners, and is held while listeners run. It is not recursive, so a
    // listener must not log, register or unregister from inside Log.
    std::mutex mutex;
    bool bStdout = true;  // the default listener, on until the state is reset
    // Not owned: a listener has to be unregistered before it is destroyed.
    std::vector<ILoggingListener*> listeners;  // the others, in the order they came
    int developerLevel = 0;
};

// Both made before any code runs and never destroyed: the first message may be the one saying that
// memory ran out, when nothing can be allocated, and statics may log while the process exits.
union CNeverDestroyedStdout
{
    constexpr CNeverDestroyedStdout() : listener() {}
    // A union whose member has a non-trivial destructor needs one of its own; leaving it empty is
    // what keeps the listener alive through process exit.
    ~CNeverDestroyedStdout() {}
    CStdoutLoggingListener listener;
};
constinit CNeverDestroyedStdout s_Stdout;

union CNeverDestroyedState
{
    constexpr CNeverDestroyedState() : state() {}
    ~CNeverDestroyedState() {}
    LoggingState state;
};
constinit CNeverDestroyedState s_State;

CStdoutLoggingListener& StdoutListener()
{
    return s_Stdout.listener;
}

LoggingState& State()
{
    return s_State.state;
}

void Dispatch(LoggingSeverity_t severity, Color32_t color, const char* pFmt, va_list args)
{
    char stackBuf[1024];
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // a second pass into the heap buffer.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(stackBuf, sizeof(stackBuf), pFmt, copy);
    va_end(copy);
    const char* text = stackBuf;
    char* pHeapBuf = nullptr;
    // n leaves out the terminator: 1023 characters still fit the stack buffer, while 1024 need a
    // heap block of 1025 bytes.
    if (n >= static_cast<int>(sizeof(stackBuf)))
    {
        // Without the memory for the whole text, its start is printed.
        pHeapBuf = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (pHeapBuf)
        {
            vsnprintf(pHeapBuf, static_cast<size_t>(n) + 1, pFmt, args);
            text = pHeapBuf;
        }
    }
    else if (n < 0)
    {
        // Formatting failed, so the raw format string is logged instead of nothing.
        text = pFmt;
    }
    LoggingContext_t ctx{severity, color};
    LoggingState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.bStdout)
            StdoutListener().Log(&ctx, text);
        for (ILoggingListener* l : s.listeners)
            l->Log(&ctx, text);
    }
    free(pHeapBuf);
}

constexpr Color32_t kWhite{255, 255, 255, 255};

// Fixed storage: the line must be there when nothing more can be allocated.
char g_FatalErrorContext[8192];
std::atomic<bool> g_bFatalErrorContext{false};

constexpr int kMaxFatalErrorCleanups = 8;
std::atomic<void (*)()> g_FatalErrorCleanups[kMaxFatalErrorCleanups];
}  // namespace

void CStdoutLoggingListener::Log(const LoggingContext_t*, const char* pMessage)
{
    // The text is already formatted, so fputs prints any percent sign as it stands. Flushing each
    // message keeps it from being lost in the buffer if the process dies abruptly.
    fputs(pMessage, stdout);
    fflush(stdout);
}

// Turns stdout off too: messages go nowhere until a listener is registered.
void LoggingSystem_ResetCurrentLoggingState()
{
    LoggingState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.bStdout = false;
    s.listeners.clear();
}

// Adds to the current listeners without switching stdout off. Registering one twice has no further
// effect, and the stdout listener is only a flag, so turning it back on allocates nothing.
void LoggingSystem_RegisterLoggingListener(ILoggingListener* pListener)
{
    if (!pListener)
        return;
    LoggingState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (pListener == &StdoutListener())
    {
        s.bStdout = true;
        return;
    }
    for (ILoggingListener* l : s.listeners)
        if (l == pListener)
            return;
    s.listeners.push_back(pListener);
}

void LoggingSystem_UnregisterLoggingListener(ILoggingListener* pListener)
{
    LoggingState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (pListener == &StdoutListener())
        s.bStdout = false;
    std::erase(s.listeners, pListener);
}

ILoggingListener* LoggingSystem_GetDefaultListener()
{
    return &StdoutListener();
}

void SetDeveloperLevel(int level)
{
    State().developerLevel = level;
}

int GetDeveloperLevel()
{
    return State().developerLevel;
}

// Works only inside a variadic function whose last named parameter is pFmt. Braced colours need
// parentheses around them, or their commas would split the macro's arguments.
#define SP_DISPATCH(sev, color)               \
    do                                        \
    {                                         \
        va_list args;                         \
        va_start(args, pFmt);                 \
        Dispatch(sev, color, pFmt, args);     \
        va_end(args);                         \
    } while (0)

void Msg(const char* pFmt, ...)
{
    SP_DISPATCH(LS_MESSAGE, kWhite);
}

void Warning(const char* pFmt, ...)
{
    SP_DISPATCH(LS_WARNING, (Color32_t{255, 100, 100, 255}));
}

void DevMsg(const char* pFmt, ...)
{
    // Checked before Dispatch, so a silenced message costs no formatting and no lock.
    if (GetDeveloperLevel() <= 0)
        return;
    SP_DISPATCH(LS_MESSAGE, kWhite);
}

void DevWarning(const char* pFmt, ...)
{
    if (GetDeveloperLevel() <= 0)
        return;
    SP_DISPATCH(LS_WARNING, (Color32_t{255, 100, 100, 255}));
}

void ConMsg(const char* pFmt, ...)
{
    SP_DISPATCH(LS_MESSAGE, kWhite);
}

void ConColorMsg(const Color32_t& color, const char* pFmt, ...)
{
    SP_DISPATCH(LS_MESSAGE, color);
}

void SetFatalErrorContext(const char* pLine)
{
    // Lowered before the copy and raised after it, so a crash handler that interrupts the copy
    // prints no half-written line.
    g_bFatalErrorContext = false;
    if (!pLine || !*pLine)
        return;
    snprintf(g_FatalErrorContext, sizeof(g_FatalErrorContext), "%s", pLine);
    g_bFatalErrorContext = true;
}

void PrintFatalErrorContext()
{
    if (!g_bFatalErrorContext)
        return;
    fputs(g_FatalErrorContext, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void AddFatalErrorCleanup(void (*pfnCleanup)())
{
    for (std::atomic<void (*)()>& slot : g_FatalErrorCleanups)
    {
        void (*pfnEmpty)() = nullptr;
        // A failed exchange loads the slot's occupant into pfnEmpty, so the second test spots a
        // function that was already added. Slots fill from the front and are never emptied, so no
        // duplicate can sit beyond the first free one.
        if (slot.compare_exchange_strong(pfnEmpty, pfnCleanup) || pfnEmpty == pfnCleanup)
            return;
    }
}

void RunFatalErrorCleanups()
{
    for (std::atomic<void (*)()>& slot : g_FatalErrorCleanups)
    {
        if (void (*pfn)() = slot.load())
            pfn();
    }
}

void Error(const char* pFmt, ...)
{
    SP_DISPATCH(LS_ERROR, (Color32_t{255, 0, 0, 255}));
    RunFatalErrorCleanups();
    PrintFatalErrorContext();
    // _Exit runs no exit handlers or static destructors and need not flush stdio, so both streams
    // are flushed by hand first.
    fflush(stdout);
    fflush(stderr);
    _Exit(kFatalExitCode);
}

bool Plat_IsInDebugSession()
{
    return false;
}

void Plat_DebugString(const char* pText)
{
    // Goes straight to stderr, past the listeners and their lock, with no format expansion.
    fputs(pText, stderr);
}
