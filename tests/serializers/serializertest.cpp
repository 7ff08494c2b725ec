#include "serializertest.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "datamodel/dmattributevar.h"
#include "foundation/connectlists.h"
#include "foundation/uniqueid.h"
#include "platform/vaultio/vaultio.h"
#include "serializers/dmserializers.h"
#include "serializers/dmserializerutils.h"
#include "testformats.h"

namespace
{
IVaultFileSystem* s_pFileSystem = nullptr;

void* TestFactory(const char* pName, int* pReturnCode)
{
    if (pReturnCode)
        *pReturnCode = IFACE_OK;
    if (!strcmp(pName, FILESYSTEM_INTERFACE_VERSION))
        return s_pFileSystem;
    if (pReturnCode)
        *pReturnCode = IFACE_FAILED;
    return nullptr;
}

class DataModelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        s_pFileSystem = CreateVaultFileSystem();
        g_pFullFileSystem = s_pFileSystem;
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
    ::testing::AddGlobalTestEnvironment(new DataModelEnvironment);
}  // namespace

void SerializerTest::SetUp()
{
    RegisterTestFormats();
    TestUpdaterCalls().calls.clear();
    SetDeterministicObjectIds(1234);
    char tmpl[] = "/tmp/zeftestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
}

void SerializerTest::TearDown()
{
    // Every file the test made goes, with its elements.
    for (int i = g_pDataModel->NumFileIds() - 1; i >= 0; --i)
    {
        const DmFileId_t fileid = g_pDataModel->GetFileId(i);
        if (fileid == DMFILEID_INVALID)
            continue;
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
    }
    ClearDeterministicObjectIds();
    std::error_code ec;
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

std::string ValueText(const CDmAttribute* pAttribute)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    pAttribute->Serialize(buf);
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

namespace
{
class CTreeMatcher
{
public:
    explicit CTreeMatcher(bool bCompareIds) : m_bCompareIds(bCompareIds) {}

    bool Match(const CDmElement* a, const CDmElement* b, std::string& why)
    {
        if (!a || !b)
        {
            if (a != b)
                why = "null against non-null element";
            return a == b;
        }
        auto it = m_Pairs.find(a);
        if (it != m_Pairs.end())
        {
            if (it->second != b)
                why = std::string("element '") + a->GetName() + "' matched twice differently";
            return it->second == b;
        }
        m_Pairs[a] = b;
        const std::string where = std::string(a->GetTypeString()) + " '" + a->GetName() + "'";
        if (strcmp(a->GetTypeString(), b->GetTypeString()) || strcmp(a->GetName(), b->GetName()))
        {
            why = where + " against " + b->GetTypeString() + " '" + b->GetName() + "'";
            return false;
        }
        if (m_bCompareIds && !IsObjectIdEqual(a->GetId(), b->GetId()))
        {
            why = where + ": ids differ";
            return false;
        }
        if (a->AttributeCount() != b->AttributeCount())
        {
            why = where + ": attribute counts " + std::to_string(a->AttributeCount()) + " and " +
                  std::to_string(b->AttributeCount());
            return false;
        }
        for (const CDmAttribute* pA = a->FirstAttribute(); pA; pA = pA->NextAttribute())
        {
            const CDmAttribute* pB = b->FindAttribute(pA->GetName());
            const std::string attr = where + "." + pA->GetName();
            if (!pB || pB->GetType() != pA->GetType())
            {
                why = attr + ": missing or of another type";
                return false;
            }
            if (pA->GetType() == AT_ELEMENT)
            {
                if (!Match(pA->GetValueElement<CDmElement>(), pB->GetValueElement<CDmElement>(), why))
                {
                    why = attr + " -> " + why;
                    return false;
                }
                continue;
            }
            if (pA->GetType() == AT_ELEMENT_ARRAY)
            {
                const CUtlVector<DmElementHandle_t>& va = ElementArrayValues(pA);
                const CUtlVector<DmElementHandle_t>& vb = ElementArrayValues(pB);
                if (va.Count() != vb.Count())
                {
                    why = attr + ": array sizes differ";
                    return false;
                }
                for (int i = 0; i < va.Count(); ++i)
                {
                    if (!Match(g_pDataModel->GetElement(va[i]), g_pDataModel->GetElement(vb[i]), why))
                    {
                        why = attr + "[" + std::to_string(i) + "] -> " + why;
                        return false;
                    }
                }
                continue;
            }
            if (ValueText(pA) != ValueText(pB))
            {
                why = attr + ": '" + ValueText(pA) + "' against '" + ValueText(pB) + "'";
                return false;
            }
        }
        return true;
    }

private:
    bool m_bCompareIds;
    std::map<const CDmElement*, const CDmElement*> m_Pairs;
};
}  // namespace

::testing::AssertionResult TreesMatch(const CDmElement* a, const CDmElement* b, bool bCompareIds)
{
    std::string why;
    CTreeMatcher matcher(bCompareIds);
    if (matcher.Match(a, b, why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

std::string SlurpFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
}
