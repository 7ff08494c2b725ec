// The process utilities module: programs start through posix_spawn with an argument vector.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/interface.h"
#include "platform/public/iprocessutils.h"

extern char** environ;

namespace
{
// A handle is an index into m_Processes plus one, so slots are never erased while the service
// runs; closing one only frees it for reuse.
class CProcessUtils final : public IProcessUtils
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override
    {
        return pInterfaceName && strcmp(pInterfaceName, PROCESS_UTILS_INTERFACE_VERSION) == 0
                   ? static_cast<IProcessUtils*>(this)
                   : nullptr;
    }
    int Init() override { return INIT_OK; }
    void Shutdown() override
    {
        // Reap what finished so no zombie outlives the service; running programs go on alone.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (Process_t& process : m_Processes)
            if (process.m_bInUse && !process.m_bDone)
                Poll(process, false);
        // Handles given out earlier now fall outside the table, so Find returns null for them.
        m_Processes.clear();
    }

    // ppArgs must end with a null pointer, as posix_spawn requires; its first entry is both the
    // program and the child's argv[0].
    ProcessHandle_t StartProcess(const char* const* ppArgs) override
    {
        if (!ppArgs || !ppArgs[0] || !ppArgs[0][0])
            return PROCESS_HANDLE_INVALID;
        pid_t pid = 0;
        char* const* argv = const_cast<char* const*>(ppArgs);
        // A name with a slash, such as "./tool", is taken as a path; a bare "tool" is looked up in
        // PATH. Both calls return the error number directly, so errno is not consulted.
        const int nError = strchr(ppArgs[0], '/') ? posix_spawn(&pid, ppArgs[0], nullptr, nullptr, argv, environ)
                                                   : posix_spawnp(&pid, ppArgs[0], nullptr, nullptr, argv, environ);
        if (nError != 0)
            return PROCESS_HANDLE_INVALID;

        std::lock_guard<std::mutex> lock(m_Mutex);
        // The first free slot is taken, so a closed handle's number can come back: with 1 to 3
        // open, closing 2 makes the next start return 2.
        for (size_t i = 0; i < m_Processes.size(); ++i)
        {
            if (!m_Processes[i].m_bInUse)
            {
                m_Processes[i] = Process_t{pid, true, false, -1};
                return static_cast<ProcessHandle_t>(i + 1);
            }
        }
        m_Processes.push_back(Process_t{pid, true, false, -1});
        return static_cast<ProcessHandle_t>(m_Processes.size());
    }

    void CloseProcess(ProcessHandle_t hProcess) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (Process_t* pProcess = Find(hProcess))
        {
            if (!pProcess->m_bDone)
                Poll(*pProcess, false);
            pProcess->m_bInUse = false;
        }
    }

    // An unknown or closed handle counts as complete, so a loop polling it ends.
    bool IsProcessComplete(ProcessHandle_t hProcess) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Process_t* pProcess = Find(hProcess);
        if (!pProcess)
            return true;
        if (!pProcess->m_bDone)
            Poll(*pProcess, false);
        return pProcess->m_bDone;
    }

    void WaitUntilProcessCompletes(ProcessHandle_t hProcess) override
    {
        // The pid is copied out so that the blocking wait runs without the mutex and other calls
        // can proceed meanwhile.
        pid_t pid = 0;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            Process_t* pProcess = Find(hProcess);
            if (!pProcess || pProcess->m_bDone)
                return;
            pid = pProcess->m_Pid;
        }
        int nStatus = 0;
        pid_t nResult;
        // A signal handler can interrupt waitpid before the child ends; only that error is
        // retried.
        do
            nResult = waitpid(pid, &nStatus, 0);
        while (nResult < 0 && errno == EINTR);

        // The entry is looked up again because, while unlocked, the slot may have been closed,
        // reused or finished by a poll, and the table may have been reallocated.
        std::lock_guard<std::mutex> lock(m_Mutex);
        Process_t* pProcess = Find(hProcess);
        if (pProcess && pProcess->m_Pid == pid && !pProcess->m_bDone)
            Finish(*pProcess, nResult == pid, nStatus);
    }

    // Does not wait: -1 stands for a bad handle, a program still running, or one that gave no
    // normal exit status.
    int GetProcessExitCode(ProcessHandle_t hProcess) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Process_t* pProcess = Find(hProcess);
        if (!pProcess)
            return -1;
        if (!pProcess->m_bDone)
            Poll(*pProcess, false);
        return pProcess->m_bDone ? pProcess->m_nExitCode : -1;
    }

private:
    struct Process_t
    {
        pid_t m_Pid;
        bool m_bInUse;
        bool m_bDone;
        int m_nExitCode;
    };

    // Call with m_Mutex held, and keep the pointer no longer than the lock, since a push_back can
    // move the entries.
    Process_t* Find(ProcessHandle_t hProcess)
    {
        if (hProcess <= 0 || static_cast<size_t>(hProcess) > m_Processes.size())
            return nullptr;
        Process_t& process = m_Processes[static_cast<size_t>(hProcess) - 1];
        return process.m_bInUse ? &process : nullptr;
    }

    static void Finish(Process_t& process, bool bReaped, int nStatus)
    {
        process.m_bDone = true;
        // WEXITSTATUS has meaning only after a normal exit: exit(3) gives 3, while death by a
        // signal gives -1.
        process.m_nExitCode = bReaped && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

    // With WNOHANG, waitpid returns 0 for a running child and the entry stays as it is. ECHILD
    // means there is no such child left to wait for, so the entry is finished with -1 rather than
    // polled forever.
    static void Poll(Process_t& process, bool bBlock)
    {
        int nStatus = 0;
        const pid_t nResult = waitpid(process.m_Pid, &nStatus, bBlock ? 0 : WNOHANG);
        if (nResult == process.m_Pid)
            Finish(process, true, nStatus);
        else if (nResult < 0 && errno == ECHILD)
            Finish(process, false, 0);
    }

    // Guards m_Processes and the entries in it; Find, Poll and Finish do not lock it themselves.
    std::mutex m_Mutex;
    std::vector<Process_t> m_Processes;
};

CProcessUtils s_ProcessUtils;

void* CreateProcessUtils()
{
    return static_cast<IProcessUtils*>(&s_ProcessUtils);
}

InterfaceRegistration s_Registration(CreateProcessUtils, PROCESS_UTILS_INTERFACE_VERSION);
}  // namespace
