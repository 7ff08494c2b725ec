/*
 * Defines element classes whose hooks let a test step into callbacks, and the fixture that keeps
 * tests apart from each other. The hooks and the run log are static, so they reach elements made
 * by type name but also outlive them, and TearDown has to reset them. SetUp opens a file id for
 * the test, Create puts elements in it and CreateLoose records those made outside it, so that
 * TearDown can destroy both kinds.
 */
#include "tests/datamodel/dmtestelements.h"

IMPLEMENT_ELEMENT_FACTORY(DmeTestBase, CDmeTestBase)
IMPLEMENT_ELEMENT_FACTORY(DmeTestDerived, CDmeTestDerived)
IMPLEMENT_ELEMENT_FACTORY(DmeTestOperator, CDmeTestOperator)
IMPLEMENT_ELEMENT_FACTORY(DmeTestRelay, CDmeTestRelay)

std::function<void(CDmeTestBase*)> CDmeTestBase::s_OnResolve;
std::string CDmeTestOperator::s_RunLog;
std::function<void(CDmeTestOperator*)> CDmeTestOperator::s_OnIsDirty;
std::function<void(CDmeTestOperator*)> CDmeTestOperator::s_OnOperate;

void CDmeTestBase::OnConstruction()
{
    BaseClass::OnConstruction();
    m_pBaseValue = AddExternalAttribute("baseValue", AT_INT, &m_nBaseValue);
}

void CDmeTestBase::Resolve()
{
    // Calling an empty std::function throws, so the hook is optional.
    if (s_OnResolve)
        s_OnResolve(this);
}

void CDmeTestBase::OnAttributeChanged(CDmAttribute*)
{
    ++m_nChangeCallbacks;
}

void CDmeTestRelay::OnAttributeChanged(CDmAttribute* pAttribute)
{
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}

void CDmeTestDerived::OnConstruction()
{
    BaseClass::OnConstruction();
    m_pDerivedValue = AddExternalAttribute("derivedValue", AT_FLOAT, &m_flDerivedValue);
}

void CDmeTestOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_pInput = AddAttribute("in", AT_INT);
    m_pOutput = AddAttribute("out", AT_INT);
}

bool CDmeTestOperator::IsDirty()
{
    // The hook runs before the flag is read, so it can set m_bDirty for this same query.
    if (s_OnIsDirty)
        s_OnIsDirty(this);
    return m_bDirty;
}

void CDmeTestOperator::Operate()
{
    s_RunLog += GetName();
    if (s_OnOperate)
        s_OnOperate(this);
    // Goes through the pointers, so a test can aim them at other attributes; an input of 4 gives
    // 5.
    m_pOutput->SetValue(m_pInput->GetValue<int>() + 1);
}

void CDmeTestOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    attrs.AddToTail(m_pInput);
}

void CDmeTestOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    attrs.AddToTail(m_pOutput);
}

void DataModelTest::SetUp()
{
    CDmFactoryRegistration::InstallFactories();
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together keep the file ids of different tests apart.
    const std::string name = std::string("/dmtests/") + pInfo->test_suite_name() + "/" + pInfo->name() + ".zef";
    // Undo has tests of its own; here records would keep elements alive and warn about missing blocks.
    g_pDataModel->SetUndoEnabled(false);
    m_File = g_pDataModel->FindOrCreateFileId(name.c_str());
    ASSERT_NE(m_File, DMFILEID_INVALID);
}

void DataModelTest::TearDown()
{
    CDmeTestBase::s_OnResolve = nullptr;
    CDmeTestOperator::s_OnIsDirty = nullptr;
    CDmeTestOperator::s_OnOperate = nullptr;
    CDmeTestOperator::s_RunLog.clear();
    // The operator list is emptied before the elements behind it are destroyed below.
    g_pDmElementFramework->SetOperators(CUtlVector<IDmeOperator*>());
    g_pDmElementFramework->BeginEdit();  // back to the edit phase whatever a test left
    g_DataModel.SetUndoEnabled(true);
    g_DataModel.RemoveFileId(m_File);
    for (int i = 0; i < m_Loose.Count(); ++i)
        g_DataModel.DestroyElement(m_Loose[i]);
    g_DataModel.DeleteUnreferencedElements();
}

DmElementHandle_t DataModelTest::Create(const char* pType, const char* pName)
{
    return g_pDataModel->CreateElement(pType, pName, m_File);
}

DmElementHandle_t DataModelTest::CreateLoose(const char* pType, const char* pName)
{
    const DmElementHandle_t h = g_pDataModel->CreateElement(pType, pName);
    m_Loose.AddToTail(h);
    return h;
}
