// Element arrays: only elements of the array's type are stored, and the attribute is registered as a
// referrer exactly once per stored handle.
#include <functional>
#include <map>

#include "foundation/utlbuffer.h"
#include "tests/datamodel/arraytest.h"

namespace
{

// The array takes CArrayTestElement, so a, b and the derived d can be stored while x and y, of
// another class, are refused. Members are public because the lambdas in the edit table reach them
// through an ElementArrayTest reference, which protected access would not allow from the classes
// TEST_F derives.
class ElementArrayTest : public ArrayTestBase
{
public:
    void SetUp() override
    {
        ArrayTestBase::SetUp();
        m_pOwner = Create<CArrayTestElement>("ArrayTestElement", "owner");
        a = Create<CArrayTestElement>("ArrayTestElement", "a")->GetHandle();
        b = Create<CArrayTestElement>("ArrayTestElement", "b")->GetHandle();
        d = Create<CArrayTestDerived>("ArrayTestDerived", "d")->GetHandle();
        x = Create<CArrayTestOther>("ArrayTestOther", "x")->GetHandle();
        y = Create<CArrayTestOther>("ArrayTestOther", "y")->GetHandle();
        m_pAttribute = m_pOwner->AddAttribute("children", AT_ELEMENT_ARRAY);
        m_pAttribute->SetElementTypeSymbol(CArrayTestElement::GetStaticTypeSymbol());
    }

    CDmArrayAttributeOp<DmElementHandle_t> Op() { return CDmArrayAttributeOp<DmElementHandle_t>(m_pAttribute); }
    // Gives the attribute's own vector, not a copy, so each call shows the current slots and
    // Base() points into the array's storage, which the two CopyArray cases on its own memory
    // depend on.
    const CUtlVector<DmElementHandle_t>& Handles() { return m_pAttribute->GetValue<CUtlVector<DmElementHandle_t>>(); }

    void Fill(std::initializer_list<DmElementHandle_t> handles)
    {
        std::vector<DmElementHandle_t> v(handles);
        Op().CopyArray(v.data(), int(v.size()));
    }

    // Registrations of the attribute equal the stored handles, one per slot.
    void ExpectReferencesMatchSlots()
    {
        std::map<DmElementHandle_t, int> stored;
        for (DmElementHandle_t h : Handles())
            ++stored[h];
        // Looking up stored[h] gives 0 for an element that is in no slot, so a registration left
        // behind after a removal fails as well as a missing one. With {a, b, a} stored, a must
        // count 2, b 1 and the others 0. Empty slots are tallied under the invalid handle, which
        // this loop does not ask for.
        for (DmElementHandle_t h : {a, b, d, x, y})
            EXPECT_EQ(CountReferences(h, m_pAttribute), stored[h]) << "element " << g_pDataModel->GetElementName(h);
    }

    CArrayTestElement* m_pOwner = nullptr;
    CDmAttribute* m_pAttribute = nullptr;
    DmElementHandle_t a, b, d, x, y;
};

TEST_F(ElementArrayTest, ReferencesFollowEveryEdit)
{
    const DmElementHandle_t none = DMELEMENT_HANDLE_INVALID;
    struct Case
    {
        const char* name;
        std::function<void(ElementArrayTest&)> edit;
        std::vector<const char*> after;  // element names, "-" for an empty slot
    };
    using T = ElementArrayTest;
    // Each case edits {a, b, d}. SetMultiple skips just the refused slot, so {b, y} at 0 changes
    // slot 0 and leaves b in slot 1; a range running past the end, slots 2 and 3 of three, changes
    // nothing. A refused insert returns -1 and an accepted one its index. Remove keeps the order,
    // while FastRemove fills the hole with the last entry, giving {d, b}.
    const Case cases[] = {
        {"Set of the same element twice",
         [](T& t) { t.Op().Set(2, t.a); }, {"a", "b", "a"}},
        {"Set of an element of another type", [](T& t) { t.Op().Set(0, t.x); }, {"a", "b", "d"}},
        {"Set of a derived element", [](T& t) { t.Op().Set(0, t.d); }, {"d", "b", "d"}},
        {"Set of none", [none](T& t) { t.Op().Set(1, none); }, {"a", "-", "d"}},
        {"SetMultiple with one wrong-typed handle",
         [](T& t) { const DmElementHandle_t v[] = {t.b, t.y}; t.Op().SetMultiple(0, 2, v); }, {"b", "b", "d"}},
        {"SetMultiple past the end",
         [](T& t) { const DmElementHandle_t v[] = {t.b, t.b}; t.Op().SetMultiple(2, 2, v); }, {"a", "b", "d"}},
        {"InsertBefore of a wrong-typed element", [](T& t) { EXPECT_EQ(t.Op().InsertBefore(0, t.x), -1); },
         {"a", "b", "d"}},
        {"InsertBefore of an element already stored", [](T& t) { EXPECT_EQ(t.Op().InsertBefore(1, t.a), 1); },
         {"a", "a", "b", "d"}},
        {"InsertBefore of none", [none](T& t) { EXPECT_EQ(t.Op().InsertBefore(3, none), 3); }, {"a", "b", "d", "-"}},
        {"InsertMultipleBefore", [](T& t) { t.Op().InsertMultipleBefore(0, 2); }, {"-", "-", "a", "b", "d"}},
        {"Remove", [](T& t) { t.Op().Remove(1); }, {"a", "d"}},
        {"FastRemove", [](T& t) { t.Op().FastRemove(0); }, {"d", "b"}},
        {"RemoveMultiple", [](T& t) { t.Op().RemoveMultiple(1, 2); }, {"a"}},
        {"RemoveAll", [](T& t) { t.Op().RemoveAll(); }, {}},
        {"Purge", [](T& t) { t.Op().Purge(); }, {}},
        {"CopyArray dropping a wrong-typed handle",
         [](T& t) { const DmElementHandle_t v[] = {t.b, t.x, t.b, t.d}; t.Op().CopyArray(v, 4); }, {"b", "b", "d"}},
        {"CopyArray of its own memory, shorter", [](T& t) { t.Op().CopyArray(t.Handles().Base(), 1); }, {"a"}},
        {"CopyArray of its own tail", [](T& t) { t.Op().CopyArray(t.Handles().Base() + 1, 2); }, {"b", "d"}},
        {"SetValue of a vector with a wrong-typed handle",
         [](T& t) {
             // The refused y comes first, so a must end up in slot 0: a wrong-typed handle is
             // dropped, not kept as an empty slot.
             CUtlVector<DmElementHandle_t> v;
             v.AddToTail(t.y);
             v.AddToTail(t.a);
             GetAttributeOp(AT_ELEMENT_ARRAY)->SetValue(t.m_pAttribute, AT_ELEMENT_ARRAY, &v);
         },
         {"a"}},
        {"Set through the table with a handle", [](T& t) {
             // The value is one handle, so its type is given as AT_ELEMENT and not as the array
             // type. Slot 1 turns from b to a, which takes b's registration away and gives a
             // second one to a.
             GetAttributeOp(AT_ELEMENT_ARRAY)->Set(t.m_pAttribute, 1, AT_ELEMENT, &t.a);
         },
         {"a", "a", "d"}},
        {"Unserialize of an empty array", [](T& t) {
             const unsigned char bytes[] = {0, 0, 0, 0};
             CUtlByteBuffer buf(bytes, 4, CUtlByteBuffer::READ_ONLY);
             EXPECT_TRUE(GetAttributeOp(AT_ELEMENT_ARRAY)->Unserialize(t.m_pAttribute, buf));
         },
         {}},
        {"ResetToDefault", [](T& t) { GetAttributeOp(AT_ELEMENT_ARRAY)->ResetToDefault(t.m_pAttribute); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fill({a, b, d});
        ExpectReferencesMatchSlots();
        // Cleared after Fill, whose own changes would otherwise show up in the flags read after
        // the edit.
        g_DataModel.ClearNotifyFlags();
        c.edit(*this);
        std::vector<std::string> names;
        for (DmElementHandle_t h : Handles())
            names.push_back(h == DMELEMENT_HANDLE_INVALID ? "-" : g_DataModel.GetElementName(h));
        EXPECT_EQ(names, std::vector<std::string>(c.after.begin(), c.after.end()));
        ExpectReferencesMatchSlots();
        // Element arrays announce every change, a pure resize included, as a structure change.
        const int flags = g_DataModel.GetNotifyFlags();
        // Zero is allowed because refused edits change nothing and so announce nothing; a value
        // with any other bit set fails.
        EXPECT_TRUE(flags == 0 || flags == NOTIFY_CHANGE_TOPOLOGICAL) << std::hex << flags;
    }
}

TEST_F(ElementArrayTest, AnyTypeArraysAcceptEveryElement)
{
    m_pAttribute->SetElementTypeSymbol(DM_INVALID_SYMBOL);
    Fill({x, a, d});
    EXPECT_EQ(Handles().Count(), 3);
    ExpectReferencesMatchSlots();
}

TEST_F(ElementArrayTest, RefusedHandlesLeaveTheAttributeUnmarked)
{
    Fill({a});
    // Fill wrote to the attribute, so both flags are cleared here; a dirty flag found below can
    // then come only from the refused calls.
    m_pAttribute->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);
    Op().Set(0, x);
    EXPECT_EQ(Op().InsertBefore(0, x), -1);
    EXPECT_FALSE(m_pAttribute->IsFlagSet(FATTRIB_DIRTY));
    EXPECT_FALSE(Op().CanSetElement(x));
    EXPECT_TRUE(Op().CanSetElement(b));
    EXPECT_TRUE(Op().CanSetElement(DMELEMENT_HANDLE_INVALID));
}

TEST_F(ElementArrayTest, DestroyingTheAttributeDropsItsReferences)
{
    // Storing a twice gives it two registrations, and both have to go along with the attribute.
    Fill({a, a, b});
    m_pOwner->RemoveAttributeByPtr(m_pAttribute);
    for (DmElementHandle_t h : {a, b})
    {
        for (DmAttributeList_t* p = g_pDataModel->FirstAttributeReferencingElement(h); p;
             p = g_pDataModel->NextAttributeReferencingElement(p))
            ADD_FAILURE() << "a reference is left";
    }
}

// Removing the last reference of an element with undo off lets the data model delete it.
TEST_F(ElementArrayTest, RemovingTheOnlyReferenceReleasesTheElement)
{
    const DmElementHandle_t hLoose = g_DataModel.CreateElement("ArrayTestElement", "loose", m_FileId);
    Fill({hLoose});
    Op().Remove(0);
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_EQ(g_DataModel.GetElement(hLoose), nullptr);
}

TEST_F(ElementArrayTest, OperationsThatReadOrWriteHandleValuesRefuse)
{
    Fill({a});
    IDmAttributeOp* pOp = GetAttributeOp(AT_ELEMENT_ARRAY);
    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_FALSE(pOp->SerializeElement(m_pAttribute, 0, text));
    EXPECT_EQ(text.TellPut(), 0);
    // The text holds a plausible value, and slot 0 exists, so neither an empty buffer nor a bad
    // index explains the refusals.
    CUtlByteBuffer one("1", 1, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    EXPECT_FALSE(pOp->UnserializeAppend(m_pAttribute, one));
    EXPECT_FALSE(pOp->UnserializeElement(m_pAttribute, 0, one));
    // A count of one with no data behind it, against the zero count that Unserialize accepts in
    // the edit table.
    const unsigned char count1[] = {1, 0, 0, 0};
    CUtlByteBuffer bin(count1, 4, CUtlByteBuffer::READ_ONLY);
    EXPECT_FALSE(pOp->Unserialize(m_pAttribute, bin));
    EXPECT_EQ(Handles().Count(), 1);
    CUtlByteBuffer empty("", 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    EXPECT_FALSE(pOp->MatchesSerializedValue(m_pAttribute, empty));
}

}  // namespace
