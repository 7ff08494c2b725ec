// Starting and waiting for outside programs. Programs are started from an argument vector,
// never through a shell.
#pragma once
#include "platform/public/iappsystem.h"

#define PROCESS_UTILS_INTERFACE_VERSION "KProcessUtils001"

using ProcessHandle_t = int;
inline constexpr ProcessHandle_t PROCESS_HANDLE_INVALID = 0;

class IProcessUtils : public IAppSystem
{
public:
    // ppArgs[0] is the program (a bare name is looked for in PATH), the vector ends with null.
    // PROCESS_HANDLE_INVALID when it could not be started.
    virtual ProcessHandle_t StartProcess(const char* const* ppArgs) = 0;
    // Forgets the handle; a process still running goes on alone.
    virtual void CloseProcess(ProcessHandle_t hProcess) = 0;
    virtual bool IsProcessComplete(ProcessHandle_t hProcess) = 0;
    virtual void WaitUntilProcessCompletes(ProcessHandle_t hProcess) = 0;
    // The exit status of a completed process; -1 while it runs, for a bad handle, or when a
    // signal ended it.
    virtual int GetProcessExitCode(ProcessHandle_t hProcess) = 0;

protected:
    ~IProcessUtils() = default;
};
