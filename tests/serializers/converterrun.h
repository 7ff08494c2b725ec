// Runs of the converter program built beside the tests.
#pragma once
#include <chrono>
#include <string>
#include <vector>

struct ConverterRun_t
{
    bool m_bFinished = false;
    int m_nExitCode = -1;
    std::string m_Log;  // standard output and error
};

// Runs the converter with the arguments, its output going to a log in dir; one that outlasts the
// limit is killed.
ConverterRun_t RunConverter(const std::string& dir, std::vector<std::string> args, std::chrono::seconds limit);
