/*
 * Supplies the element types and the fixture for tests of array attributes. The change callbacks
 * of CArrayTestElement append lines to one shared log, which SetUp empties, so a test can check
 * which callbacks ran, in what order and with what range.
 */
#include "tests/datamodel/arraytest.h"

#include <cstdio>

// The log is created on first use and shared by all elements, so its lines show the order of
// callbacks across elements too.
std::vector<std::string>& ArrayTestLog()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}

namespace
{
// Callbacks run before the notification bit is raised; a bit seen here would be out of order.
std::string Suffix(CDmAttribute* pAttribute)
{
    char text[64];
    // The count is read while the callback runs, so it shows the array's size at that moment, as
    // in "added 0,1 n=2".
    snprintf(text, sizeof(text), " n=%d%s", CDmUntypedArrayRef(pAttribute).Count(),
             g_DataModel.GetNotifyFlags() ? " notified-early" : "");
    return text;
}

std::string Range(const char* pWhat, int nFirst, int nLast)
{
    char text[64];
    snprintf(text, sizeof(text), "%s %d,%d", pWhat, nFirst, nLast);
    return text;
}
}  // namespace

void CArrayTestElement::OnAttributeChanged(CDmAttribute*)
{
    ArrayTestLog().push_back(g_DataModel.GetNotifyFlags() ? "changed notified-early" : "changed");
}

void CArrayTestElement::OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    ArrayTestLog().push_back(Range("added", nFirst, nLast) + Suffix(pAttribute));
}

void CArrayTestElement::OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    ArrayTestLog().push_back(Range("removed", nFirst, nLast) + Suffix(pAttribute));
}

void CArrayTestMembers::OnConstruction()
{
    m_Ints.Init(this, "ints");
    m_Floats.Init(this, "floats");
    m_Vectors.Init(this, "vectors", FATTRIB_HAS_CALLBACK);
    m_Names.Init(this, "names");
    // The element type is restricted only when Init reports success, since the attribute is needed
    // for it.
    if (m_Children.Init(this, "children"))
        m_Children.GetAttribute()->SetElementTypeSymbol(CArrayTestElement::GetStaticTypeSymbol());
}

IMPLEMENT_ELEMENT_FACTORY(ArrayTestElement, CArrayTestElement)
IMPLEMENT_ELEMENT_FACTORY(ArrayTestDerived, CArrayTestDerived)
IMPLEMENT_ELEMENT_FACTORY(ArrayTestOther, CArrayTestOther)
IMPLEMENT_ELEMENT_FACTORY(ArrayTestMembers, CArrayTestMembers)

void ArrayTestBase::SetUp()
{
    CDmFactoryRegistration::InstallFactories();
    m_FileId = g_pDataModel->FindOrCreateFileId("arraytest.zef");
    g_pDataModel->SetUndoEnabled(false);
    ArrayTestLog().clear();
}

void ArrayTestBase::TearDown()
{
    // A test may have switched undo on; it goes off before the elements are destroyed, and the
    // file id they may use is removed after them.
    g_DataModel.SetUndoEnabled(false);
    for (DmElementHandle_t h : m_Created)
        g_DataModel.DestroyElement(h);
    g_DataModel.RemoveFileId(m_FileId);
    g_DataModel.ClearNotifyFlags();
}

// Counts how many times pAttribute appears in the element's list of referencing attributes; 0
// means it is not listed.
int ArrayTestBase::CountReferences(DmElementHandle_t hElement, const CDmAttribute* pAttribute)
{
    int n = 0;
    for (DmAttributeList_t* p = g_pDataModel->FirstAttributeReferencingElement(hElement); p;
         p = g_pDataModel->NextAttributeReferencingElement(p))
    {
        if (g_pDataModel->GetAttribute(p) == pAttribute)
            ++n;
    }
    return n;
}
