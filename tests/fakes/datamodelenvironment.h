// The data model of a whole test program, connected to the real file system: set up once before
// the first test and shut down after the last. The hook runs before the connect, which installs
// the registered factories (element registrations, untyped mode).
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "datamodel/idatamodel.h"
#include "foundation/connectlists.h"
#include "modules/vaultio/vaultio.h"
#include "serializers/dmserializers.h"

class CDataModelEnvironment : public ::testing::Environment
{
public:
    explicit CDataModelEnvironment(void (*pBeforeConnect)() = nullptr) : m_pBeforeConnect(pBeforeConnect) {}

    void SetUp() override
    {
        if (m_pBeforeConnect)
            m_pBeforeConnect();
        s_pFileSystem = CreateVaultFileSystem();
        g_pFullFileSystem = s_pFileSystem;
        ASSERT_TRUE(ConnectDataModel(Factory));
        ASSERT_EQ(InitDataModel(), INIT_OK);
        g_pDataModel->SetUndoEnabled(false);
    }
    void TearDown() override
    {
        ShutdownDataModel();
        DisconnectDataModel();
        g_pFullFileSystem = nullptr;
        delete s_pFileSystem;
        s_pFileSystem = nullptr;
    }

    // A hook for test programs that read as the converter does: every element untyped.
    static void CreateUntypedElements() { g_pDataModel->OnlyCreateUntypedElements(true); }

    // Every file a test made goes, with its elements.
    static void UnloadAllFiles()
    {
        for (int i = g_pDataModel->NumFileIds() - 1; i >= 0; --i)
        {
            const DmFileId_t fileid = g_pDataModel->GetFileId(i);
            if (fileid == DMFILEID_INVALID)
                continue;
            g_pDataModel->UnloadFile(fileid);
            g_pDataModel->RemoveFileId(fileid);
        }
    }

private:
    static void* Factory(const char* pName, int* pReturnCode)
    {
        const bool bFound = !std::strcmp(pName, FILESYSTEM_INTERFACE_VERSION);
        if (pReturnCode)
            *pReturnCode = bFound ? IFACE_OK : IFACE_FAILED;
        return bFound ? s_pFileSystem : nullptr;
    }

    void (*m_pBeforeConnect)();
    static inline IVaultFileSystem* s_pFileSystem = nullptr;
};
