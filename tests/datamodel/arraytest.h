// Element classes and a fixture for the array attribute tests: owners that log their callbacks,
// element classes of related and unrelated types, and sample values of every array element type.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

// What the owners' callbacks (and the tests' undo makers) saw, in order.
std::vector<std::string>& ArrayTestLog();

class CArrayTestElement : public CDmElement
{
    DEFINE_ELEMENT(CArrayTestElement, CDmElement)

public:
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    void OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast) override;
    void OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast) override;
};

// IsA CArrayTestElement.
class CArrayTestDerived : public CArrayTestElement
{
    DEFINE_ELEMENT(CArrayTestDerived, CArrayTestElement)
};

// Unrelated to CArrayTestElement.
class CArrayTestOther : public CDmElement
{
    DEFINE_ELEMENT(CArrayTestOther, CDmElement)
};

// An element class that declares its arrays as members.
class CArrayTestMembers : public CDmElement
{
    DEFINE_ELEMENT(CArrayTestMembers, CDmElement)

public:
    void OnConstruction() override;

    CDmArrayVar<int> m_Ints;
    CDmArrayVar<float> m_Floats;
    CDmArrayVar<Vector> m_Vectors;
    CDmStringArrayVar m_Names;
    CDmElementArrayVar m_Children;
};

class ArrayTestBase : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template <class E>
    E* Create(const char* pType, const char* pName = "e")
    {
        const DmElementHandle_t h = g_pDataModel->CreateElement(pType, pName, m_FileId);
        m_Created.push_back(h);
        return static_cast<E*>(g_pDataModel->GetElement(h));
    }
    // How many times the element's reference list names the attribute.
    static int CountReferences(DmElementHandle_t hElement, const CDmAttribute* pAttribute);

    DmFileId_t m_FileId = DMFILEID_INVALID;
    std::vector<DmElementHandle_t> m_Created;
};
