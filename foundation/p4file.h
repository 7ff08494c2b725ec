// Version-control file objects: one path whose add and edit requests go to the client.
#pragma once
#include "foundation/utlstring.h"

class CP4File
{
public:
    explicit CP4File(const char* pFileName);
    virtual ~CP4File() = default;

    // Without a connected client: Edit and Add answer true, IsFileInPerforce false.
    virtual bool Edit();
    virtual bool Add();
    virtual bool IsFileInPerforce();

    bool OpenForEdit() { return Edit(); }
    bool OpenForAdd() { return Add(); }
    bool IsUnderVersionControl() { return IsFileInPerforce(); }

protected:
    CUtlString m_sFileName;
};

// Answers as if every file were new to the depot and every request succeeded.
class CP4File_Dummy final : public CP4File
{
public:
    using CP4File::CP4File;
    bool Edit() override { return true; }
    bool Add() override { return true; }
    bool IsFileInPerforce() override { return false; }
};

class CP4FileFactory
{
public:
    // Caller owns the object; null only when it could not be allocated.
    CP4File* CreateP4File(const char* pFileName);
    // Returns the previous setting.
    bool SetDummyMode(bool bDummyMode);
    void SetChangelistDescription(const char* pDescription);

private:
    bool m_bDummyMode = false;
};

extern CP4FileFactory* g_p4factory;
