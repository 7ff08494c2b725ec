/*
 * Checks how elements manage their attributes, their types and their links to each other. The
 * first tests work on single elements: adding, shadowing, renaming and removing attributes, class
 * checks, and attributes bound to class members. The graph tests then build linked elements and
 * follow the links forward for marking and destruction, and backward, through the registered
 * referrers, for ancestor paths. The fixture turns undo off; tests about undo turn it on for the
 * steps they record and off again after.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/datamodel/dmtestelements.h"
#include "tests/logcapture.h"

namespace
{

using ElementTest = DataModelTest;

TEST_F(ElementTest, NewElementHasOnlyItsName)
{
    CDmElement* pElement = CreateElement("DmElement", "first");
    ASSERT_NE(pElement, nullptr);
    // A plain element starts with one attribute, the name, which is why the counts further down
    // are one more than the attributes a test or class adds.
    EXPECT_EQ(pElement->AttributeCount(), 1);
    const CDmAttribute* pName = pElement->FirstAttribute();
    EXPECT_STREQ(pName->GetName(), "name");
    EXPECT_EQ(pName->GetType(), AT_STRING);
    EXPECT_TRUE(pName->IsFlagSet(FATTRIB_TOPOLOGICAL));
    EXPECT_TRUE(pName->IsFlagSet(FATTRIB_EXTERNAL));
    EXPECT_TRUE(pName->IsNameAttribute());
    EXPECT_STREQ(pName->GetValue<CUtlString>().Get(), "first");
    EXPECT_STREQ(pElement->GetName(), "first");
    EXPECT_TRUE(pElement->AreChangeCallbacksEnabled());

    // Names match exactly; "name" is external and cannot be removed.
    EXPECT_EQ(pElement->FindAttribute("Name"), nullptr);
    pElement->RemoveAttribute("name");
    EXPECT_EQ(pElement->AttributeCount(), 1);
}

TEST_F(ElementTest, AddShadowRemoveRename)
{
    CDmElement* pElement = CreateElement();
    CDmAttribute* pFirst = pElement->AddAttribute("value", AT_INT);
    // A second attribute of the same name and type is not refused but shadows the first: lookups
    // give the newest, and removing it by name uncovers the older one.
    CDmAttribute* pSecond = pElement->AddAttribute("value", AT_INT);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pElement->AttributeCount(), 3);
    EXPECT_EQ(pElement->FindAttribute("value"), pSecond);  // newest first
    EXPECT_EQ(pElement->FirstAttribute(), pSecond);
    pElement->RemoveAttribute("value");
    EXPECT_EQ(pElement->FindAttribute("value"), pFirst);

    EXPECT_EQ(pElement->FindOrAddAttribute("value", AT_INT), pFirst);
    // The name is taken by an int, so asking for a float gives null; no second attribute is made
    // and the existing one is not converted.
    EXPECT_EQ(pElement->FindOrAddAttribute("value", AT_FLOAT), nullptr);
    EXPECT_TRUE(pElement->HasAttribute("value", AT_INT));
    EXPECT_FALSE(pElement->HasAttribute("value", AT_FLOAT));
    EXPECT_EQ(pElement->AddAttribute("nothing", AT_UNKNOWN), nullptr);

    // A taken name: external attributes refuse it but the element is marked dirty.
    int nMember = 0;
    pElement->SetDirty(false);
    EXPECT_EQ(pElement->AddExternalAttribute("value", AT_INT, &nMember), nullptr);
    EXPECT_TRUE(pElement->IsDirty());

    // Renames: an exact name of another attribute is refused, a new spelling is not.
    CDmAttribute* pOther = pElement->AddAttribute("other", AT_FLOAT);
    CLogCapture log;
    pElement->RenameAttribute("other", "value");
    EXPECT_EQ(log.Warnings(), "Tried to rename from 'other' to 'value', but 'value' already exists\n");
    EXPECT_STREQ(pOther->GetName(), "other");
    log.Clear();
    pElement->RenameAttribute("other", "Other");
    EXPECT_EQ(log.Warnings(), "");
    EXPECT_STREQ(pOther->GetName(), "Other");
    EXPECT_EQ(pElement->FindAttribute("other"), nullptr);
    // Names are compared with case, so 'Value' is free while 'value' exists, and both attributes
    // now stand side by side.
    pElement->RenameAttribute("Other", "Value");
    EXPECT_STREQ(pOther->GetName(), "Value");
    // Another attribute has the new name exactly: refused, though the two differ only in case.
    log.Clear();
    pElement->RenameAttribute("Value", "value");
    EXPECT_EQ(log.Warnings(), "Tried to rename from 'Value' to 'value', but 'value' already exists\n");
    EXPECT_STREQ(pOther->GetName(), "Value");
    // Its own name: nothing to do, so the element is not marked.
    pElement->SetDirty(false);
    pOther->RemoveFlag(FATTRIB_DIRTY);
    pElement->RenameAttribute("Value", "Value");
    EXPECT_FALSE(pElement->IsDirty());
    EXPECT_FALSE(pOther->IsFlagSet(FATTRIB_DIRTY));
    pElement->RenameAttribute("missing", "x");
}

TEST_F(ElementTest, LookupsDoNotAddNames)
{
    CDmElement* pElement = CreateElement();
    EXPECT_EQ(pElement->FindAttribute("neverSeenAttributeName17"), nullptr);
    EXPECT_FALSE(pElement->HasAttribute("neverSeenAttributeName17"));
    // Asked last, because the two lookups above must not have added the string to the symbol
    // table. The name must stay unique to this test, since any other use that adds it would make
    // the check fail.
    EXPECT_EQ(g_pDataModel->FindSymbol("neverSeenAttributeName17"), DM_INVALID_SYMBOL);
}

TEST_F(ElementTest, IsAAndInheritanceDepth)
{
    const DmSymbol_t element = CDmElement::GetStaticTypeSymbol();
    const DmSymbol_t base = CDmeTestBase::GetStaticTypeSymbol();
    const DmSymbol_t derived = CDmeTestDerived::GetStaticTypeSymbol();
    const DmSymbol_t op = CDmeTestOperator::GetStaticTypeSymbol();
    ASSERT_STREQ(g_pDataModel->GetString(element), "DmElement");
    ASSERT_STREQ(g_pDataModel->GetString(derived), "DmeTestDerived");

    CDmElement* pPlain = CreateElement("DmElement");
    CDmElement* pBase = CreateElement("DmeTestBase");
    CDmElement* pDerived = CreateElement("DmeTestDerived");
    struct Case
    {
        CDmElement* pElement;
        DmSymbol_t type;
        bool bIsA;
        // Steps from the element's class up to the asked type, -1 when that type is not among its
        // ancestors. DM_INVALID_SYMBOL matches each element here and gives the full distance to
        // the root: a DmeTestDerived is 0 from itself, 1 from DmeTestBase and 2 from DmElement, so
        // 2 for the invalid symbol too.
        int nDepth;
    };
    const Case cases[] = {
        {pPlain, element, true, 0},          {pPlain, DM_INVALID_SYMBOL, true, 0}, {pPlain, base, false, -1},
        {pBase, element, true, 1},           {pBase, base, true, 0},               {pBase, derived, false, -1},
        {pBase, DM_INVALID_SYMBOL, true, 1}, {pDerived, element, true, 2},         {pDerived, base, true, 1},
        {pDerived, derived, true, 0},        {pDerived, op, false, -1},            {pDerived, DM_INVALID_SYMBOL, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pElement->GetTypeString()) + " / " + g_pDataModel->GetString(c.type));
        EXPECT_EQ(c.pElement->IsA(c.type), c.bIsA);
        EXPECT_EQ(c.pElement->GetInheritanceDepth(c.type), c.nDepth);
    }

    // Both levels declared their attributes, base first.
    EXPECT_EQ(pDerived->AttributeCount(), 3);
    // The typed lookup checks the class: a derived element is found as its base, but a base
    // element asked for as the derived class gives null instead of a wrongly cast pointer.
    EXPECT_EQ(GetElement<CDmeTestBase>(pDerived->GetHandle()), pDerived);
    EXPECT_EQ(GetElement<CDmeTestDerived>(pBase->GetHandle()), nullptr);
    EXPECT_EQ(pDerived->AllocatedSize(), int(sizeof(CDmeTestDerived)));

    CLogCapture log;
    pBase->SetType("DmeSomethingElse");
    EXPECT_EQ(log.Warnings(), "Unable to set type unless you're creating untyped elements!\n");
    EXPECT_STREQ(pBase->GetTypeString(), "DmeTestBase");
}

TEST_F(ElementTest, MemberBoundAttributesReadTheirMembers)
{
    CDmeTestDerived* pElement = GetElement<CDmeTestDerived>(Create("DmeTestDerived"));
    ASSERT_NE(pElement, nullptr);
    pElement->m_pDerivedValue->SetValue(2.5f);
    EXPECT_EQ(pElement->m_flDerivedValue, 2.5f);
    // The flag asks for OnAttributeChanged calls. It is set right before the one edit that is
    // counted, so the callback count must be exactly 1.
    pElement->m_pBaseValue->AddFlag(FATTRIB_HAS_CALLBACK);
    pElement->SetValue("baseValue", 9);
    EXPECT_EQ(pElement->m_nBaseValue, 9);
    EXPECT_EQ(pElement->m_nChangeCallbacks, 1);
    EXPECT_EQ(pElement->GetValue<int>("baseValue"), 9);
    EXPECT_EQ(pElement->GetValue<int>("missing"), 0);
    EXPECT_EQ(pElement->GetValueOrDefault<int>("missing", 4), 4);
    // External attributes are neither removable nor retypeable.
    pElement->RemoveAttribute("baseValue");
    EXPECT_TRUE(pElement->HasAttribute("baseValue"));
    EXPECT_FALSE(pElement->m_pBaseValue->ChangeType(AT_FLOAT));
}

// An attribute the class declares is its member's storage: a rename is refused, as a removal is, so
// the attribute of that name stays the one the class reads.
TEST_F(ElementTest, DeclaredAttributesKeepTheirNames)
{
    CDmeTestDerived* pElement = GetElement<CDmeTestDerived>(Create("DmeTestDerived"));
    ASSERT_NE(pElement, nullptr);
    pElement->SetValue("baseValue", 3);
    // Undo is on just for the rename, so that the check for undo data below can show the refused
    // call recorded nothing; an opened and closed block with no record in it leaves none either.
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("rename", "rename");
    CLogCapture log;
    pElement->RenameAttribute("baseValue", "oldBaseValue");
    g_pDataModel->PopUndo();
    g_pDataModel->SetUndoEnabled(false);
    EXPECT_EQ(log.Warnings(),
              "Tried to rename from 'baseValue' to 'oldBaseValue', but 'baseValue' belongs to its element's class\n");
    EXPECT_FALSE(g_pDataModel->HasUndoData());
    EXPECT_EQ(pElement->FindAttribute("oldBaseValue"), nullptr);

    // Had the rename gone through, FindOrAddAttribute would make a new attribute here with storage
    // of its own, and the 9 would never reach m_nBaseValue.
    pElement->FindOrAddAttribute("baseValue", AT_INT)->SetValue(9);
    EXPECT_EQ(pElement->m_nBaseValue, 9);
    EXPECT_EQ(pElement->FindAttribute("baseValue"), pElement->m_pBaseValue);
    // Attributes added by hand are renamed as before.
    pElement->AddAttribute("extra", AT_INT);
    pElement->RenameAttribute("extra", "renamed");
    EXPECT_TRUE(pElement->HasAttribute("renamed"));
}

// An element destroyed while undo keeps it gains and loses no attribute, as its values take no edit:
// undo brings it back as it was.
TEST_F(ElementTest, AnElementHiddenByUndoGainsAndLosesNoAttributes)
{
    struct Case
    {
        const char* pName;
        std::function<void(CDmElement*)> edit;
    };
    const Case cases[] = {
        {"removed", [](CDmElement* p) { p->RemoveAttribute("kept"); }},
        {"removed by pointer", [](CDmElement* p) { p->RemoveAttributeByPtr(p->FindAttribute("kept")); }},
        {"added", [](CDmElement* p) { EXPECT_EQ(p->AddAttribute("added", AT_INT), nullptr); }},
        {"found or added", [](CDmElement* p) { EXPECT_EQ(p->FindOrAddAttribute("added", AT_INT), nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmElement* pElement = CreateElement();
        // Set while undo is still off, so the history holds the destruction and the edit but not
        // the making of the element.
        pElement->SetValue("kept", 3);
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(pElement->GetHandle());
        g_pDataModel->PopUndo();
        g_pDataModel->PushUndo("edit", "edit");
        // The raw pointer still works after DestroyElement because undo keeps the element alive,
        // which is what lets the case edit a destroyed element.
        c.edit(pElement);
        g_pDataModel->PopUndo();
        // Two steps reach back past the destruction whether or not the refused edit left a block
        // in the history.
        g_pDataModel->Undo();
        g_pDataModel->Undo();
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        ASSERT_EQ(g_pDataModel->GetElement(pElement->GetHandle()), pElement);
        EXPECT_EQ(pElement->GetValueOrDefault<int>("kept", -1), 3);
        EXPECT_FALSE(pElement->HasAttribute("added"));
        EXPECT_EQ(pElement->AttributeCount(), 2);
    }
}

// An attribute that is not there reads as its type's default, where that is not all zero bits too.
TEST_F(ElementTest, MissingAttributesReadAsTheDefaultOfTheirType)
{
    const CDmElement* pElement = g_pDataModel->GetElement(Create("DmElement"));
    ASSERT_NE(pElement, nullptr);
    EXPECT_EQ(pElement->GetValue<DmElementHandle_t>("missing"), DMELEMENT_HANDLE_INVALID);
    // Zeroed memory would give alpha 0 here and a quaternion with w 0 below, so a plain zero fill
    // is not enough for missing values.
    EXPECT_EQ(pElement->GetValue<Color>("missing"), Color(0, 0, 0, 255));
    EXPECT_EQ(pElement->GetValue<Quaternion>("missing"), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(pElement->GetValue<DmeTime_t>("missing"), DmeTime_t(0));
}

// a -> b -> c -> a, plus a -> c twice.
class ElementGraphTest : public DataModelTest
{
protected:
    void SetUp() override
    {
        DataModelTest::SetUp();
        const char* const names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i)
        {
            m_h[i] = Create("DmElement", names[i]);
            m_p[i] = g_pDataModel->GetElement(m_h[i]);
        }
        m_p[0]->AddAttribute("next", AT_ELEMENT)->SetValue(m_h[1]);
        m_p[1]->AddAttribute("next", AT_ELEMENT)->SetValue(m_h[2]);
        m_p[2]->AddAttribute("next", AT_ELEMENT)->SetValue(m_h[0]);
        // The order of adding matters: referrers are listed newest first, so 'again', then 'also',
        // come before b's 'next' when a search looks for who refers to c.
        m_p[0]->AddAttribute("also", AT_ELEMENT)->SetValue(m_h[2]);
        m_p[0]->AddAttribute("again", AT_ELEMENT)->SetValue(m_h[2]);
    }

    DmElementHandle_t m_h[3] = {};
    CDmElement* m_p[3] = {};
};

TEST_F(ElementGraphTest, MarkingEndsOnCycles)
{
    // From b the walk goes to c, then a, and comes back to b, where it has to stop because b has
    // been visited. c is reached again over 'also' and 'again'.
    m_p[1]->SetMarkedRecursive(true, TD_ALL);
    for (CDmElement* p : m_p)
        EXPECT_TRUE(p->IsMarked());
    // TD_DEEP does not follow attributes with this flag. Starting at b, unmarking goes over b's
    // 'next' to c and halts at c's 'next', so a keeps its mark.
    m_p[0]->FindAttribute("next")->AddFlag(FATTRIB_NEVERCOPY);
    m_p[2]->FindAttribute("next")->AddFlag(FATTRIB_NEVERCOPY);
    m_p[1]->SetMarkedRecursive(false, TD_DEEP);
    EXPECT_TRUE(m_p[0]->IsMarked());
    EXPECT_FALSE(m_p[1]->IsMarked());
    EXPECT_FALSE(m_p[2]->IsMarked());
}

TEST_F(ElementGraphTest, RecursiveDestroyEndsOnCycles)
{
    g_pDataModel->SetUndoEnabled(false);
    // a holds three links, two of them to c, and c links back to a, so the walk meets elements it
    // has already reached and must destroy each just once.
    DestroyElementRecursive(m_p[0], TD_ALL);
    for (DmElementHandle_t h : m_h)
        EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
}

TEST_F(ElementGraphTest, ReferrersAndAncestorPaths)
{
    // c is referred to by b.next, a.also and a.again (newest first in the list).
    int nReferrers = 0;
    for (DmAttributeList_t* p = g_pDataModel->FirstAttributeReferencingElement(m_h[2]); p;
         p = g_pDataModel->NextAttributeReferencingElement(p))
        ++nReferrers;
    EXPECT_EQ(nReferrers, 3);

    CUtlVector<ElementPathItem_t> path;
    // a refers to c directly, so the path is a single step; it could also go through b, but the
    // newest referrer, a's 'again', is tried first.
    ASSERT_TRUE(m_p[2]->FindAncestorPath(m_h[0], path));
    ASSERT_EQ(path.Count(), 1);
    EXPECT_EQ(path[0].hElement, m_h[0]);
    EXPECT_EQ(g_pDataModel->GetAttribute(path[0].hAttribute), m_p[0]->FindAttribute("again"));
    EXPECT_EQ(path[0].nIndex, -1);

    // Only the cycle leads from b back to b's referrers' referrers; a path to a missing ancestor
    // leaves the path as it was.
    path.RemoveAll();
    EXPECT_FALSE(m_p[1]->FindAncestorPath(DMELEMENT_HANDLE_INVALID, path));
    EXPECT_EQ(path.Count(), 0);
    // The path runs from the nearest referrer outward: b is held by a's 'next' and a by c's
    // 'next', so it reads a, then c, without b itself.
    ASSERT_TRUE(m_p[1]->FindAncestorPath(m_h[2], path));
    ASSERT_EQ(path.Count(), 2);
    EXPECT_EQ(path[0].hElement, m_h[0]);
    EXPECT_EQ(path[1].hElement, m_h[2]);

    // Owners of referring attributes hear about changes of the element.
    CDmeTestBase* pWatcher = GetElement<CDmeTestBase>(Create("DmeTestBase", "watcher"));
    pWatcher->AddAttribute("watched", AT_ELEMENT)->SetValue(m_h[1]);
    InvokeOnAttributeChangedOnReferrers(m_h[1], m_p[1]->FindAttribute("next"));
    EXPECT_EQ(pWatcher->m_nChangeCallbacks, 1);
}

TEST_F(ElementGraphTest, ElementTypeRestrictsWhatAnAttributeTakes)
{
    CDmAttribute* pTyped = m_p[0]->AddAttribute("typed", AT_ELEMENT);
    pTyped->SetElementTypeSymbol(CDmeTestBase::GetStaticTypeSymbol());
    const DmElementHandle_t hDerived = Create("DmeTestDerived");
    // Cleared after the setup, so the flags read below come from the SetValue calls alone.
    g_DataModel.ClearNotifyFlags();
    pTyped->SetValue(m_h[1]);  // a plain element is not a DmeTestBase
    EXPECT_EQ(pTyped->GetValue<DmElementHandle_t>(), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.GetNotifyFlags(), 0);
    pTyped->SetValue(hDerived);
    EXPECT_EQ(pTyped->GetValue<DmElementHandle_t>(), hDerived);
    EXPECT_EQ(g_DataModel.GetNotifyFlags(), NOTIFY_CHANGE_TOPOLOGICAL);
    EXPECT_EQ(g_DataModel.GetAttribute(g_DataModel.FirstAttributeReferencingElement(hDerived)), pTyped);
    pTyped->SetValue(DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hDerived), nullptr);
}

}  // namespace

namespace
{

// A chain far longer than any call stack would take one frame per element of.
TEST_F(ElementTest, WalksOverLongChainsNeedNoDeepStack)
{
    constexpr int kLength = 100000;
    CUtlVector<DmElementHandle_t> chain;
    for (int i = 0; i < kLength; ++i)
        chain.AddToTail(Create("DmElement", "link"));
    for (int i = 0; i + 1 < kLength; ++i)
        g_pDataModel->GetElement(chain[i])->AddAttribute("next", AT_ELEMENT)->SetValue(chain[i + 1]);
    CDmElement* pHead = g_pDataModel->GetElement(chain[0]);
    CDmElement* pTail = g_pDataModel->GetElement(chain[kLength - 1]);

    // Links 1 to 99998 have the same name and kind of attributes, so one stands for them all. The
    // last has no 'next' and is measured apart, as is the head: head + 99998 equal links + last
    // makes 100000 elements.
    const int nOne = g_pDataModel->EstimateMemoryUsage(chain[1], TD_NONE);
    const int nLast = g_pDataModel->EstimateMemoryUsage(chain[kLength - 1], TD_NONE);
    EXPECT_EQ(g_pDataModel->EstimateMemoryUsage(chain[0], TD_ALL),
              g_pDataModel->EstimateMemoryUsage(chain[0], TD_NONE) + (kLength - 2) * nOne + nLast);

    pHead->SetMarkedRecursive(true, TD_ALL);
    EXPECT_TRUE(pTail->IsMarked());

    CUtlVector<ElementPathItem_t> path;
    EXPECT_TRUE(pTail->FindAncestorPath(chain[0], path));
    // One step per ancestor from the tail up to the head, 99999 for 100000 elements.
    EXPECT_EQ(path.Count(), kLength - 1);

    DestroyElementRecursive(pHead, TD_ALL);
    EXPECT_EQ(g_pDataModel->GetElement(chain[kLength - 1]), nullptr);
}

}  // namespace
