// Element classes and a fixture shared by the data model tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datamodel/datamodel.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"

// Two levels under CDmElement, with a member-bound attribute at each level.
class CDmeTestBase : public CDmElement
{
    DEFINE_ELEMENT(CDmeTestBase, CDmElement);

public:
    void OnConstruction() override;
    void Resolve() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    int m_nBaseValue;
    CDmAttribute* m_pBaseValue = nullptr;
    int m_nChangeCallbacks = 0;
    // Runs in Resolve, which the element framework calls during its resolve phases.
    static std::function<void(CDmeTestBase*)> s_OnResolve;
};

class CDmeTestDerived : public CDmeTestBase
{
    DEFINE_ELEMENT(CDmeTestDerived, CDmeTestBase);

public:
    void OnConstruction() override;

    float m_flDerivedValue;
    CDmAttribute* m_pDerivedValue = nullptr;
};

// Passes each change of its own attributes on to the elements that refer to it, as element classes
// whose referrers derive state from them do.
class CDmeTestRelay : public CDmElement
{
    DEFINE_ELEMENT(CDmeTestRelay, CDmElement);

public:
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
};

// An operator element: writes its input + 1 into its output.
class CDmeTestOperator : public CDmElement, public IDmeOperator
{
    DEFINE_ELEMENT(CDmeTestOperator, CDmElement);

public:
    void OnConstruction() override;
    bool IsDirty() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void SetSortKey(int nKey) override { m_nSortKey = nKey; }

    // Where this operator reads and writes; default its own "in" / "out".
    CDmAttribute* m_pInput = nullptr;
    CDmAttribute* m_pOutput = nullptr;
    bool m_bDirty = false;
    int m_nSortKey = -1;
    static std::string s_RunLog;
    static std::function<void(CDmeTestOperator*)> s_OnIsDirty;
    static std::function<void(CDmeTestOperator*)> s_OnOperate;
};

// Installs the factories once; every test gets its own file id, removed afterwards with its elements.
class DataModelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    DmElementHandle_t Create(const char* pType = "DmElement", const char* pName = "e");
    CDmElement* CreateElement(const char* pType = "DmElement", const char* pName = "e")
    {
        return g_pDataModel->GetElement(Create(pType, pName));
    }
    // Elements outside any file are destroyed at tear-down too.
    DmElementHandle_t CreateLoose(const char* pType = "DmElement", const char* pName = "e");

    DmFileId_t m_File = DMFILEID_INVALID;
    CUtlVector<DmElementHandle_t> m_Loose;
};
