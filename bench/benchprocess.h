// Programs run from a benchmark: wall and CPU time and peak resident memory of one run.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun
{
    bool m_bOk = false;
    int m_nExitStatus = -1; // -1 when a signal ended it
    double m_Seconds = 0;
    double m_CpuSeconds = 0;
    double m_PeakMB = 0;
};

// Runs a program (looked up on PATH) with its output thrown away; its exit status must be okStatus.
inline ProgramRun RunProgram(const std::vector<std::string>& args, int okStatus)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid)
        {
            run.m_Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.m_bOk = run.m_nExitStatus == okStatus;
            run.m_CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            run.m_PeakMB = double(usage.ru_maxrss) / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}
