/*
 * Supplies the fixture behind the upgrade-step tests. A global environment sets up the data model
 * once, each test creates its elements in a file of its own making, and TearDown unloads every
 * file so that no elements leak into the next test. Run clears the marks and then walks the tree
 * with one step.
 */
#include "tests/serializers/updaters/updatertest.h"

#include "datamodel/dmattributevar.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/datamodelenvironment.h"

namespace
{
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const s_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new CDataModelEnvironment(CDataModelEnvironment::CreateUntypedElements));
}  // namespace

void UpdaterTest::SetUp()
{
    m_File = NewFile("updater.zef");
}

void UpdaterTest::TearDown()
{
    CDataModelEnvironment::UnloadAllFiles();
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
    // The walker skips elements that already carry the mark it is given, here true, so marks left
    // by an earlier run would hide parts of the tree.
    ClearMarksOfTree(pRoot);
    return ApplyUpdateToElementTree(pfnStep, &pRoot, true);
}
