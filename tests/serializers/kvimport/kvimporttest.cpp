/*
 * Runs importers on text held in memory and turns the resulting elements into strings that tests
 * can compare. Read parses text into an element tree, Write serializes a tree back, and the
 * lookups walk it from a root. The lookups accept a null element, so they can be nested and a
 * missing step surfaces as null or "missing" at the end.
 */
#include "tests/serializers/kvimport/kvimporttest.h"

#include <stdlib.h>

#include <filesystem>

#include "foundation/connectlists.h"
#include "modules/vaultio/vaultio.h"
#include "platform/public/ifilesystem.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/elementtrees.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/filetext.h"

namespace
{
// Initializing this pointer registers the environment before main runs; googletest then owns and
// deletes it.
[[maybe_unused]] ::testing::Environment* const s_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new CDataModelEnvironment(CDataModelEnvironment::CreateUntypedElements));
}  // namespace

void KvImportTest::SetUp()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kvimportXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
}

void KvImportTest::UnloadAll()
{
    CDataModelEnvironment::UnloadAllFiles();
}

void KvImportTest::TearDown()
{
    UnloadAll();
    g_pFullFileSystem->RemoveAllSearchPaths();
    // With an error code, a failed removal doesn't throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

CDmElement* KvImportTest::Read(const std::string& text, const char* pEncoding, const char* pFileName)
{
    CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, Path(pFileName).c_str(), CR_DELETE_NEW, hRoot))
        return nullptr;
    return g_pDataModel->GetElement(hRoot);
}

std::string KvImportTest::Write(CDmElement* pRoot, const char* pEncoding)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    // A failed write returns "", dropping whatever the buffer already holds.
    if (!g_pDataModel->Serialize(buf, pEncoding, pEncoding, pRoot ? pRoot->GetHandle() : DMELEMENT_HANDLE_INVALID))
        return "";
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

std::string KvImportTest::Fixture(const char* pName)
{
    return ReadFileText(std::filesystem::path(SP_FIXTURES_DIR) / "kvimport" / pName);
}

CDmElement* KvImportTest::Entry(const CDmElement* pElement, const char* pArray, int nIndex)
{
    const CDmAttribute* pAttribute = pElement ? pElement->FindAttribute(pArray) : nullptr;
    if (!pAttribute || pAttribute->GetType() != AT_ELEMENT_ARRAY)
        return nullptr;
    const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pAttribute);
    // An index past the end gives null; a negative one isn't checked for.
    return nIndex < entries.Count() ? g_pDataModel->GetElement(entries[nIndex]) : nullptr;
}

CDmElement* KvImportTest::Child(const CDmElement* pElement, const char* pAttribute)
{
    const CDmAttribute* p = pElement ? pElement->FindAttribute(pAttribute) : nullptr;
    return p && p->GetType() == AT_ELEMENT ? g_pDataModel->GetElement(p->GetValue<DmElementHandle_t>()) : nullptr;
}

std::string KvImportTest::TypedValue(const CDmElement* pElement, const char* pAttribute)
{
    const CDmAttribute* p = pElement ? pElement->FindAttribute(pAttribute) : nullptr;
    if (!p)
        return "missing";
    // The type prefix keeps equal texts apart: "int 1" is not "string 1".
    return std::string(p->GetTypeString()) + " " + ValueText(p);
}
