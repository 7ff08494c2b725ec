// Fixture files of the FBX layer tests: reading them, and their binary forms written from the
// hand-written ASCII files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::string FbxFixturePath(const char* pName);
std::vector<uint8_t> FbxReadBytes(const std::string& path);
// The ASCII fixture as a binary file of that version; arrays of compressFrom bytes or more are
// deflated (none for 0). Empty when the ASCII file does not parse.
std::vector<uint8_t> FbxAsciiToBinary(const std::vector<uint8_t>& ascii, int version, size_t compressFrom);
// Writes bytes to a fresh file in the test's temporary directory and returns its path.
std::string FbxWriteTemp(const char* pName, const std::vector<uint8_t>& bytes);
