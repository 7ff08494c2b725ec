#include "tests/serializers/updaters/updatertest.h"

#include "datamodel/dmattributevar.h"
#include "foundation/connectlists.h"
#include "modules/vaultio/vaultio.h"
#include "serializers/dmserializers.h"

namespace
{
IVaultFileSystem* s_pFileSystem = nullptr;

void* TestFactory(const char* pName, int* pReturnCode)
{
    const bool bFound = !strcmp(pName, FILESYSTEM_INTERFACE_VERSION);
    if (pReturnCode)
        *pReturnCode = bFound ? IFACE_OK : IFACE_FAILED;
    return bFound ? s_pFileSystem : nullptr;
}

class UntypedEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        s_pFileSystem = CreateVaultFileSystem();
        g_pFullFileSystem = s_pFileSystem;
        g_pDataModel->OnlyCreateUntypedElements(true);
        ASSERT_TRUE(ConnectDataModel(TestFactory));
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
};

[[maybe_unused]] ::testing::Environment* const s_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new UntypedEnvironment);
}  // namespace

void UpdaterTest::SetUp()
{
    m_File = NewFile("updater.zef");
}

void UpdaterTest::TearDown()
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

DmFileId_t UpdaterTest::NewFile(const char* pName)
{
    return g_pDataModel->FindOrCreateFileId((std::string("/tmp/updaters/") + pName).c_str());
}

CDmElement* UpdaterTest::E(const char* pType, const char* pName, DmFileId_t fileid)
{
    return CreateUpdateElement(pType, pName, fileid);
}

void UpdaterTest::Arr(CDmElement* pOwner, const char* pName, std::initializer_list<const CDmElement*> entries)
{
    CDmElementArrayRef<> array(FindOrAddTyped(pOwner, pName, AT_ELEMENT_ARRAY));
    for (const CDmElement* p : entries)
        array.AddToTail(p);
}

bool UpdaterTest::Run(DmElementUpdateFn_t pfnStep, CDmElement* pRoot)
{
    ClearMarksOfTree(pRoot);
    return ApplyUpdateToElementTree(pfnStep, &pRoot, true);
}
