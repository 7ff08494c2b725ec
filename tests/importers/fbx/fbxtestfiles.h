// Fixture files of the FBX layer tests: reading them, and their binary forms written from the
// hand-written ASCII files.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

std::string FbxFixturePath(const char* pName);
std::vector<uint8_t> FbxReadBytes(const std::string& path);
// The ASCII fixture as a binary file of that version; arrays of compressFrom bytes or more are
// deflated (none for 0). Empty when the ASCII file does not parse.
std::vector<uint8_t> FbxAsciiToBinary(const std::vector<uint8_t>& ascii, int version, size_t compressFrom);
// Writes bytes to a fresh file in the test's temporary directory and returns its path.
std::string FbxWriteTemp(const char* pName, const std::vector<uint8_t>& bytes);

// Each fixture in every form: ASCII as written, binary 7.4 with plain arrays, binary 7.5 deflated.
struct FbxFileForm
{
    const char* m_pName;
    int m_nVersion; // 0: ASCII
    size_t m_nCompressFrom;
};
inline constexpr FbxFileForm kFbxFileForms[] = {{"ascii", 0, 0}, {"bin7400", 7400, 0}, {"bin7500z", 7500, 1}};
void PrintTo(const FbxFileForm& form, std::ostream* pOut);
// The fixture's path in the form: the ASCII file itself, or its binary form written under the
// fixture's own name into a temporary directory of the form's.
std::string FbxFixtureInForm(const char* pName, const FbxFileForm& form);
