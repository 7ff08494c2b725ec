// A file system that only records the search-path calls made on it.
#pragma once
#include <string>
#include <vector>

#include "tests/fakes/nullfilesystem.h"

// Turns each search-path call into one line of text appended to calls, so that a test can compare
// the whole sequence, order included, with a list of strings.
class CRecordingFileSystem final : public CNullFileSystem
{
public:
    void AddSearchPath(const char* pPath, const char* pathID, SearchPathAdd_t addType, int flags) override
    {
        std::string call = std::string("add ") + pathID + " " + pPath;
        // Only departures from a plain add at the tail are marked: "add game /x" against "add game
        // /x head flags=2".
        if (addType != PATH_ADD_TO_TAIL)
            call += " head";
        if (flags)
            call += " flags=" + std::to_string(flags);
        calls.push_back(call);
    }
    void RemoveSearchPaths(const char* pathID) override { calls.push_back(std::string("remove ") + pathID); }
    void SetPathIdRequestOnly(const char* pPathID, bool bRequestOnly) override
    {
        calls.push_back(std::string("request-only ") + pPathID + (bRequestOnly ? "" : " off"));
    }

    std::vector<std::string> calls;
};
