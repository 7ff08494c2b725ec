/*
 * Runs the converter as a child process, catches its standard output in a file and reads the
 * written model back. ConvertFile picks a new output name, passes the arguments to RunScenepress,
 * checks exit code and last line, and restores the file through g_pDataModel. SetUp must have run
 * first, as it makes the directory that holds these files.
 */
#include "tests/utils/scenepressrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

RunResult RunScenepress(const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<std::string> all = {SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of "all", which must not change until the child is
    // started.
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string outPath = dir + "/stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        // A failed start or a child killed by a signal leaves -1. An exit status has eight bits,
        // so a program ending with -1 reads as 255 here.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.m_nExitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    result.m_Output = text.str();
    return result;
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

size_t CountOccurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search resumes behind the match: "aa" occurs once in "aaa". The part must not be empty,
    // or the search would not advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

void ScenepressTest::SetUp()
{
    ElementTest::SetUp();
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    // Names of parameterized tests hold '/'.
    std::string name = pInfo->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps test processes running side by side apart.
    m_Dir = ::testing::TempDir() + "scenepress_" + name + "_" + std::to_string(getpid());
    mkdir(m_Dir.c_str(), 0755);
}

CDmElement* ScenepressTest::ConvertFile(const std::string& input, const std::vector<std::string>& options,
                                        std::string* pHeader, std::string* pOutput)
{
    // Counting up keeps the files of earlier conversions in the same test.
    const std::string output = m_Dir + "/" + std::to_string(++m_nRuns) + ".zef";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-i", input, "-o", output});
    const RunResult run = RunScenepress(args, m_Dir);
    EXPECT_EQ(run.m_nExitCode, 1) << run.m_Output;
    // The written name is the last line.
    EXPECT_TRUE(run.m_Output.ends_with("\n" + output + "\n") || run.m_Output == output + "\n") << run.m_Output;
    if (pHeader)
        *pHeader = FirstLine(output);
    if (pOutput)
        *pOutput = run.m_Output;
    CDmElement* pRoot = nullptr;
    if (g_pDataModel->RestoreFromFile(output.c_str(), nullptr, nullptr, &pRoot) == DMFILEID_INVALID)
        return nullptr;
    return pRoot;
}
