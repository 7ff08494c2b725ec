// A version-control client for tests: records every request and answers from a set of depot files.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/public/ip4.h"
#include "tests/fakes/fakeappsystem.h"

// Requests do not change the depot: a path opened for add is still not found by IsFileInPerforce
// unless the test puts it in depot itself. Paths are matched as exact strings, case and slashes
// included.
class CFakeP4 final : public CFakeAppSystem<IP4>
{
public:
    bool OpenFileForAdd(const char* pFullPath) override
    {
        calls.push_back(std::string("add ") + pFullPath);
        return addResult;
    }
    bool OpenFileForEdit(const char* pFullPath) override
    {
        calls.push_back(std::string("edit ") + pFullPath);
        return editResult;
    }
    bool IsFileInPerforce(const char* pFullPath) override
    {
        calls.push_back(std::string("query ") + pFullPath);
        return depot.count(pFullPath) != 0;
    }
    void SetChangelistDescription(const char* pDescription) override
    {
        calls.push_back(std::string("changelist ") + pDescription);
    }

    std::set<std::string> depot;
    // Returned after the request was logged, so a request that a test makes fail shows in calls
    // too.
    bool addResult = true;
    bool editResult = true;
    std::vector<std::string> calls;
};
