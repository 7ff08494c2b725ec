/*
 * Gives each test its own file id in the global data model, named after suite and test, and
 * unloads every file when the test ends. Operators run on that file through the element framework,
 * trees pass through a memory buffer into a new file id, and two free functions turn an element's
 * attributes into text for comparison. SetUp must come first, since elements are created in m_File
 * and looked up by it.
 */
#include "tests/elements/elementtest.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelementframework.h"
#include "elements/elementregistry.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/utlbuffer.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/datamodelenvironment.h"

namespace
{
// Static initialisation registers the environment before the tests run. Googletest takes ownership
// of the pointer and deletes it.
[[maybe_unused]] ::testing::Environment* const s_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new CDataModelEnvironment(RegisterElementClasses));
}  // namespace

void ElementTest::SetUp()
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("/elementtests/") + pInfo->test_suite_name() + "/" + pInfo->name() + ".zef";
    m_File = g_pDataModel->FindOrCreateFileId(name.c_str());
    ASSERT_NE(m_File, DMFILEID_INVALID);
}

void ElementTest::TearDown()
{
    CDataModelEnvironment::UnloadAllFiles();
    // The data model outlives the test, so undo left on by a test that returned early would carry
    // over to the next.
    g_pDataModel->SetUndoEnabled(false);
}

void ElementTest::RunOperators(const CUtlVector<CDmeOperator*>& operators)
{
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->GetFileRoot(m_File));
    // A second call in the same test finds the root made here and goes on filling its "kept"
    // array.
    if (!pRoot)
    {
        pRoot = Create("DmElement", "root");
        g_pDataModel->SetFileRoot(m_File, pRoot->GetHandle());
    }
    CDmElementArrayRef<> kept(pRoot->FindOrAddAttribute("kept", AT_ELEMENT_ARRAY));
    // The walk covers the elements of all files, hence the test on the file id. Find keeps a
    // repeated call from listing an element twice.
    for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
         h = g_pDataModel->NextAllocatedElement(h))
    {
        const CDmElement* pElement = g_pDataModel->GetElement(h);
        if (pElement && pElement != pRoot && pElement->GetFileId() == m_File && kept.Find(h) < 0)
            kept.AddToTail(h);
    }

    CUtlVector<IDmeOperator*> list;
    for (CDmeOperator* pOperator : operators)
        list.AddToTail(pOperator);
    g_pDmElementFramework->SetOperators(list);
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
    // The operators go away with the test's file, so the framework must not keep pointers to them.
    g_pDmElementFramework->SetOperators(CUtlVector<IDmeOperator*>());
}

CDmElement* ElementTest::SaveAndReload(CDmElement* pRoot, const char* pEncoding)
{
    const bool bBinary = g_pDataModel->IsEncodingBinary(pEncoding);
    CUtlByteBuffer out(0, 0, bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER);
    if (!g_pDataModel->Serialize(out, pEncoding, "model", pRoot->GetHandle()))
        return nullptr;
    CUtlByteBuffer in(out.Base(), out.TellPut(), CUtlByteBuffer::READ_ONLY | (bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER));
    // The counter is raised before use: the first copy is "reloaded1", the next "reloaded2", and
    // reloads within a test never share a file name.
    const std::string name = "/elementtests/reloaded" + std::to_string(++m_nReloads) + ".zef";
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(in, pEncoding, "", nullptr, name.c_str(), CR_FORCE_COPY, hRoot))
        return nullptr;
    return g_pDataModel->GetElement(hRoot);
}

std::vector<std::string> AttributeNames(const CDmElement* pElement)
{
    // The element keeps its newest attribute first.
    std::vector<std::string> names;
    for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        names.push_back(p->GetName());
    std::reverse(names.begin(), names.end());
    return names;
}

std::string DescribeDefaults(const CDmElement* pElement)
{
    std::string text;
    for (const std::string& name : AttributeNames(pElement))
    {
        if (name == "name")
            continue;
        const CDmAttribute* pAttribute = pElement->FindAttribute(name.c_str());
        std::string value = ValueText(pAttribute);
        // The cast matters because isspace is undefined for negative char values.
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        // The separator goes only before the second and later entries, as in "a(int)=3 b(int)=4".
        text += (text.empty() ? "" : " ") + name + "(" + g_pDataModel->GetAttributeNameForType(pAttribute->GetType()) +
                ")=" + value;
    }
    return text;
}
