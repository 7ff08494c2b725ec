/*
 * Spawns the converter, captures its output in a log file and polls for its end until a deadline.
 * The result starts as unfinished with exit code -1, and only a child that ends by itself sets
 * m_bFinished. A failed spawn returns that default with an empty log, while a killed child still
 * returns what it had logged.
 */
#include "tests/serializers/converterrun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/filetext.h"
extern "C" char** environ;

ConverterRun_t RunConverter(const std::string& dir, std::vector<std::string> args, std::chrono::seconds limit)
{
    args.insert(args.begin(), (std::filesystem::canonical("/proc/self/exe").parent_path() / "zefconvert").string());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // posix_spawn needs a null-terminated vector. The pointers lead into the strings of args,
    // which must not change from here on.
    argv.push_back(nullptr);
    const std::string logPath = dir + "/converter.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ConverterRun_t run;
    pid_t pid = 0;
    const bool bStarted = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!bStarted)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind.
            waitpid(pid, &status, 0);
            run.m_Log = ReadFileText(logPath);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.m_bFinished = true;
    // A child ended by a signal has no exit status and reports -1.
    run.m_nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.m_Log = ReadFileText(logPath);
    return run;
}
