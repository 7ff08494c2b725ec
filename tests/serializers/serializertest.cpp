/*
 * Fixture behind the serializer tests. SetUp registers the test updaters, fixes the object ids and
 * makes a scratch directory; TearDown unloads the files before it removes that directory. Write
 * and Read go through in-memory buffers, and the file names given to Read and NewFile only become
 * paths that identify files in the data model.
 */
#include "tests/serializers/serializertest.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "datamodel/dmattributevar.h"
#include "foundation/uniqueid.h"
#include "serializers/dmserializers.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/serializers/testformats.h"

namespace
{
// Initialising this static registers the environment before main runs, as gtest requires; gtest
// owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const s_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new CDataModelEnvironment);
}  // namespace

void SerializerTest::SetUp()
{
    RegisterTestFormats();
    // The call list is shared by the whole process, so calls from an earlier test would still be
    // in it.
    TestUpdaterCalls().calls.clear();
    SetDeterministicObjectIds(1234);
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/zeftestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
}

void SerializerTest::TearDown()
{
    CDataModelEnvironment::UnloadAllFiles();
    ClearDeterministicObjectIds();
    std::error_code ec;
    // Restoring the owner's rights lets remove_all work even if a test took them away from the
    // directory; errors go into ec instead of throwing.
    std::filesystem::permissions(m_Dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_Dir, ec);
}

DmFileId_t SerializerTest::NewFile(const char* pName)
{
    return g_pDataModel->FindOrCreateFileId(Path(pName).c_str());
}

CDmElement* SerializerTest::Make(const char* pName, DmFileId_t fileid, const char* pType)
{
    return g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, pName, fileid));
}

std::string SerializerTest::Write(CDmElement* pRoot, const char* pEncoding, const char* pFormat)
{
    const bool bBinary = g_pDataModel->IsEncodingBinary(pEncoding);
    CUtlByteBuffer buf(0, 0, bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_TRUE(g_pDataModel->Serialize(buf, pEncoding, pFormat, pRoot ? pRoot->GetHandle() : DMELEMENT_HANDLE_INVALID));
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

CDmElement* SerializerTest::Read(const std::string& data, const char* pEncoding, const char* pFileName,
                                 DmIdConflictMode_t mode)
{
    const bool bBinary = g_pDataModel->IsEncodingBinary(pEncoding);
    CUtlByteBuffer buf(data.data(), int(data.size()),
                       CUtlByteBuffer::READ_ONLY | (bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER));
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, Path(pFileName).c_str(), mode, hRoot))
        return nullptr;
    return g_pDataModel->GetElement(hRoot);
}

