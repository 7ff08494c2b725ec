// The version-control client.
#pragma once
#include "platform/public/iappsystem.h"

#define P4_INTERFACE_VERSION "KP4002"

class IP4 : public IAppSystem
{
public:
    virtual bool OpenFileForAdd(const char* pFullPath) = 0;
    virtual bool OpenFileForEdit(const char* pFullPath) = 0;
    // Whether the depot knows the file.
    virtual bool IsFileInPerforce(const char* pFullPath) = 0;
    // Description of the changelist later opens go into.
    virtual void SetChangelistDescription(const char* pDescription) = 0;

protected:
    ~IP4() = default;
};
