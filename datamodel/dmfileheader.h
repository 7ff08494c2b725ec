// The ZEF header line: "<!-- zef encoding <name> <version> format <name> <version> -->", and the
// legacy "<!-- ZEFVersion <text> -->" header of old files.
#pragma once

inline constexpr int DMX_MAX_HEADER_NAME = 64;

// The header line of a file as read.
struct DmFileHeader_t
{
    char encodingName[DMX_MAX_HEADER_NAME] = "";
    int nEncodingVersion = -1;
    char formatName[DMX_MAX_HEADER_NAME] = "";
    int nFormatVersion = -1;
};

class CUtlByteBuffer;

// Enough for the enclosed text of a current header line (two 63-character names and the numbers).
inline constexpr int DMX_MAX_HEADER_LENGTH = 168;

// Writes the header line (with its terminating zero in a binary buffer).
void WriteFileHeader(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pFormatName, int nFormatVersion);

// Fills pHeader from the start of the buffer. The buffer's text and CRLF flags come back unchanged.
// A current header fills all four fields; a legacy header with a known version text gives the mapped
// encoding, version 0, the text as format name and format version -1.
bool ReadFileHeader(CUtlByteBuffer& buf, DmFileHeader_t* pHeader);

// The encoding a legacy version text stands for, by prefix; null when none matches.
const char* LegacyVersionToEncoding(const char* pVersionText);
inline bool IsLegacyFormatName(const char* pFormatName) { return LegacyVersionToEncoding(pFormatName) != nullptr; }
