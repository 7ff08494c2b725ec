// Runs of the built converter for the tests that read its files back through the data model.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tests/elements/elementtest.h"

struct RunResult
{
    int m_nExitCode = -1;
    std::string m_Output;
};

// Runs the converter with the example game directory, without version control, and the
// arguments; its standard output is kept in the directory.
RunResult RunScenepress(const std::vector<std::string>& args, const std::string& dir);

std::string FirstLine(const std::string& path);

// How often the part occurs in the text, without overlaps.
size_t CountOccurrences(const std::string& text, const std::string& part);

// A scratch directory per test; conversions whose written files are read back.
class ScenepressTest : public ElementTest
{
protected:
    void SetUp() override;

    // Converts the input, expecting a written file; the root read back from it, or null. The
    // converter's output goes to pOutput and the file's first line to pHeader when given.
    CDmElement* ConvertFile(const std::string& input, const std::vector<std::string>& options,
                            std::string* pHeader = nullptr, std::string* pOutput = nullptr);

    std::string m_Dir;
    int m_nRuns = 0;
};
