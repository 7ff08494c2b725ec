// The operation-table side of array attributes: sizes, type-matched sets, reading and matching values,
// load notifications and the typed getters.
#include <cstring>
#include <memory>

#include "foundation/utlbuffer.h"
#include "tests/datamodel/arraytest.h"

namespace
{

// Calls the operation table directly on attributes of one owner element. Edits show up in the
// shared log and in the global notify flags, so the helpers and tests clear both before the step
// they check.
class ArrayOpsTest : public ArrayTestBase
{
protected:
    void SetUp() override
    {
        ArrayTestBase::SetUp();
        m_pOwner = Create<CArrayTestElement>("ArrayTestElement", "owner");
    }

    // The callback flag is what lets edits reach the log; without it the log checks would see
    // nothing.
    CDmAttribute* Add(const char* pName, DmAttributeTypeId_t type, bool bCallbacks = true)
    {
        CDmAttribute* p = m_pOwner->AddAttribute(pName, type);
        if (bCallbacks)
            p->AddFlag(FATTRIB_HAS_CALLBACK);
        return p;
    }
    // Fills the array first and clears the log and flags after, so a test sees only its own
    // effects. The name is the same each time, so loops remove the attribute before the next round
    // adds it again.
    CDmAttribute* Ints(std::initializer_list<int> values)
    {
        CDmAttribute* p = Add("ints", AT_INT_ARRAY);
        std::vector<int> v(values);
        CDmArrayAttributeOp<int>(p).CopyArray(v.data(), int(v.size()));
        ArrayTestLog().clear();
        g_DataModel.ClearNotifyFlags();
        return p;
    }
    static std::vector<int> IntsOf(const CDmAttribute* p)
    {
        const CUtlVector<int>& v = p->GetValue<CUtlVector<int>>();
        return std::vector<int>(v.begin(), v.end());
    }
    // The caller owns the returned buffer. The length leaves out the terminating zero, so reading
    // stops at the last character of the text.
    static CUtlByteBuffer* Text(const char* pText)
    {
        return new CUtlByteBuffer(pText, int(strlen(pText)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    }

    CArrayTestElement* m_pOwner = nullptr;
};

TEST_F(ArrayOpsTest, TableEntriesNamesAndSizes)
{
    for (int type = AT_FIRST_ARRAY_TYPE; type < AT_TYPE_COUNT; ++type)
    {
        IDmAttributeOp* pOp = GetAttributeOp(type);
        ASSERT_NE(pOp, nullptr) << type;
        // Shifts an array type down to its scalar type by the distance between the two ranges.
        // This works only while both ranges list their types in the same order.
        const std::string scalar = GetAttributeOp(type - (AT_FIRST_ARRAY_TYPE - AT_FIRST_VALUE_TYPE))->TypeName();
        EXPECT_EQ(std::string(pOp->TypeName()), scalar + "_array");
        EXPECT_FALSE(pOp->IsMultiLineValue());
        // A vector's own size does not depend on what it holds, so the int vector stands in for
        // the rest. Element arrays are measured separately because they also carry m_ElementType.
        const int nExpected = type == AT_ELEMENT_ARRAY ? int(sizeof(DmElementArray_t)) : int(sizeof(CUtlVector<int>));
        EXPECT_EQ(pOp->DataSize(), nExpected);
        EXPECT_EQ(pOp->ValueSize(), nExpected);
        void* pStorage = pOp->CreateStorage();
        ASSERT_NE(pStorage, nullptr);
        EXPECT_EQ(static_cast<CUtlVector<int>*>(pStorage)->Count(), 0);
        if (type == AT_ELEMENT_ARRAY)
        {
            EXPECT_EQ(static_cast<DmElementArray_t*>(pStorage)->m_ElementType, DM_INVALID_SYMBOL);
        }
        pOp->DestroyStorage(pStorage);
        // Destroying null storage must be accepted.
        pOp->DestroyStorage(nullptr);
    }
    // Array names end in lower-case "_array", so finding this one shows that the lookup ignores
    // case.
    EXPECT_EQ(g_pDataModel->GetAttributeTypeForName("Matrix_Array"), AT_VMATRIX_ARRAY);
}

TEST_F(ArrayOpsTest, SetsActOnlyOnTheirOwnValueType)
{
    struct Case
    {
        const char* name;
        DmAttributeTypeId_t valueType;
        bool bWhole;  // SetValue of a vector, else Set of one element
        std::vector<int> after;
    };
    // Starting from {7, 8}, a matching type gives {1, 2, 3} for the whole vector or {7, 5} for
    // element 1. A mismatch leaves {7, 8}, so whole sets need the array type and single sets the
    // element type.
    const Case cases[] = {
        {"SetValue of an int vector", AT_INT_ARRAY, true, {1, 2, 3}},
        {"SetValue of a scalar int", AT_INT, true, {7, 8}},
        {"SetValue of a float vector", AT_FLOAT_ARRAY, true, {7, 8}},
        {"Set of an int", AT_INT, false, {7, 5}},
        {"Set of a float", AT_FLOAT, false, {7, 8}},
        {"Set of an int vector", AT_INT_ARRAY, false, {7, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmAttribute* p = Ints({7, 8});
        // The data passed is the same ints in every case; only the type id changes, so a refusal
        // can come from the id alone.
        CUtlVector<int> v;
        v.AddToTail(1);
        v.AddToTail(2);
        v.AddToTail(3);
        const int five = 5;
        if (c.bWhole)
            GetAttributeOp(AT_INT_ARRAY)->SetValue(p, c.valueType, &v);
        else
            GetAttributeOp(AT_INT_ARRAY)->Set(p, 1, c.valueType, &five);
        EXPECT_EQ(IntsOf(p), c.after);
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayOpsTest, SetMultipleThroughTheTableAndTheUntypedReference)
{
    CDmAttribute* p = Ints({1, 2, 3});
    const int values[] = {8, 9};
    CDmUntypedArrayRef ref(p);
    // Wrong element type: nothing is written, although the range 1 to 2 is valid.
    ref.SetMultiple(1, 2, AT_FLOAT, values);
    EXPECT_EQ(IntsOf(p), (std::vector<int>{1, 2, 3}));
    ref.SetMultiple(1, 2, AT_INT, values);
    EXPECT_EQ(IntsOf(p), (std::vector<int>{1, 8, 9}));
    // Passes a pointer to the second value, 9, so {1, 8, 9} becomes {9, 8, 9}.
    ref.Set(0, AT_INT, &values[1]);
    EXPECT_EQ(IntsOf(p), (std::vector<int>{9, 8, 9}));
}

TEST_F(ArrayOpsTest, Unserialize)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool bReadOnly;
        bool ok;
        std::vector<int> after;
        bool bMarked;
    };
    // Reading is all or nothing. The failed parse comes after the attribute was marked as edited,
    // so it ends up dirty with its old contents, whereas a read-only one is turned away before any
    // mark is set.
    const Case cases[] = {
        {"numbers", " 4 5\n6 ", false, true, {4, 5, 6}, true},
        {"a letter after two numbers keeps the old contents", "1 2 x", false, false, {7, 8}, true},
        {"read-only refuses before reading", "4", true, false, {7, 8}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmAttribute* p = Ints({7, 8});
        // Filling the array marks it as edited, which would hide whether Unserialize sets the
        // mark.
        p->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);
        if (c.bReadOnly)
            p->AddFlag(FATTRIB_READONLY);
        std::unique_ptr<CUtlByteBuffer> buf(Text(c.text));
        EXPECT_EQ(GetAttributeOp(AT_INT_ARRAY)->Unserialize(p, *buf), c.ok);
        EXPECT_EQ(IntsOf(p), c.after);
        EXPECT_EQ(p->IsFlagSet(FATTRIB_DIRTY), c.bMarked);
        if (c.bReadOnly)
        {
            // The refusal must not consume input, so the read position stays at the start.
            EXPECT_EQ(buf->TellGet(), 0);
        }
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayOpsTest, UnserializeElementOverwritesInPlaceWithoutCallbacksForTheRange)
{
    struct Case
    {
        const char* name;
        int index;
        const char* text;
        bool ok;
        std::vector<int> after;
    };
    // Only existing elements can be overwritten: with two elements, index 2 is refused and does
    // not append. Text that cannot be read leaves the element as it was.
    const Case cases[] = {
        {"valid index", 1, "7", true, {1, 7}},
        {"index at the count", 2, "7", false, {1, 2}},
        {"negative index", -1, "7", false, {1, 2}},
        {"not a number", 0, "x", false, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmAttribute* p = Ints({1, 2});
        std::unique_ptr<CUtlByteBuffer> buf(Text(c.text));
        EXPECT_EQ(GetAttributeOp(AT_INT_ARRAY)->UnserializeElement(p, c.index, *buf), c.ok);
        EXPECT_EQ(IntsOf(p), c.after);
        if (c.ok)
        {
            // A lone "changed" shows that no removed or added callback ran for the overwritten
            // element.
            EXPECT_EQ(ArrayTestLog(), std::vector<std::string>{"changed"});
            EXPECT_EQ(g_DataModel.GetNotifyFlags(), NOTIFY_CHANGE_ATTRIBUTE_VALUE);
        }
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayOpsTest, UnserializeAppendAddsOneValueThroughTheInsert)
{
    CDmAttribute* p = Add("names", AT_STRING_ARRAY);
    g_DataModel.ClearNotifyFlags();
    std::unique_ptr<CUtlByteBuffer> buf(Text("hello"));
    EXPECT_TRUE(GetAttributeOp(AT_STRING_ARRAY)->UnserializeAppend(p, *buf));
    const CUtlVector<CUtlString>& names = p->GetValue<CUtlVector<CUtlString>>();
    ASSERT_EQ(names.Count(), 1);
    EXPECT_STREQ(names[0].Get(), "hello");
    // One append gives two changed callbacks: the first belongs to the insert, the second comes
    // after it.
    EXPECT_EQ(ArrayTestLog(), (std::vector<std::string>{"added 0,0 n=1", "changed", "changed notified-early"}));
    EXPECT_EQ(g_DataModel.GetNotifyFlags(), NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE);

    // The value is read before anything is inserted, or the failure would leave a second element
    // behind.
    std::unique_ptr<CUtlByteBuffer> bad(Text("x"));
    CDmAttribute* q = Ints({1});
    EXPECT_FALSE(GetAttributeOp(AT_INT_ARRAY)->UnserializeAppend(q, *bad));
    EXPECT_EQ(IntsOf(q), std::vector<int>{1});
}

TEST_F(ArrayOpsTest, OnLoadFinishedAnnouncesTheWholeArray)
{
    // An empty array has no range to announce, so the added line is missing, but the changed
    // callback and the topology bit are still due.
    for (int n : {3, 0})
    {
        SCOPED_TRACE(n);
        CDmAttribute* p = Ints({});
        CDmArrayAttributeOp<int>(p).InsertMultipleBefore(0, n);
        ArrayTestLog().clear();
        g_DataModel.ClearNotifyFlags();
        GetAttributeOp(AT_INT_ARRAY)->OnLoadFinished(p);
        std::vector<std::string> expected;
        if (n)
            expected.push_back("added 0,2 n=3");
        expected.push_back("changed");
        EXPECT_EQ(ArrayTestLog(), expected);
        EXPECT_EQ(g_DataModel.GetNotifyFlags(), NOTIFY_CHANGE_TOPOLOGICAL);
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayOpsTest, MatchesSerializedValue)
{
    struct Case
    {
        const char* name;
        std::vector<float> stored;
        const char* text;
        bool match;
    };
    // Values are compared, not spellings, so "-0" matches a stored 0. The text must also hold
    // exactly as many values, and in "1 q" the unreadable rest spoils the match although the 1
    // agrees.
    const Case cases[] = {
        {"zero against minus zero", {0.0f}, "-0", true},
        {"fewer values in the text", {1.5f, 2.0f}, "1.5", false},
        {"equal", {1.5f, 2.0f}, "1.5 2", true},
        {"unreadable", {1.0f}, "1 q", false},
        {"empty against empty", {}, "  ", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmAttribute* p = Add("floats", AT_FLOAT_ARRAY);
        CDmArrayAttributeOp<float>(p).CopyArray(c.stored.data(), int(c.stored.size()));
        std::unique_ptr<CUtlByteBuffer> buf(Text(c.text));
        EXPECT_EQ(GetAttributeOp(AT_FLOAT_ARRAY)->MatchesSerializedValue(p, *buf), c.match);
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayOpsTest, SerializeSkipAndSerializeElement)
{
    CDmAttribute* p = Ints({1, 2, 3});
    CUtlByteBuffer bin;
    EXPECT_TRUE(p->Serialize(bin));
    // A 4-byte count and three 4-byte ints: 4 + 3 * 4 = 16.
    EXPECT_EQ(bin.TellPut(), 16);
    // Skipping needs only the type, not an attribute, and must end exactly where the written data
    // ends.
    EXPECT_TRUE(CDmAttribute::SkipUnserialize(bin, AT_INT_ARRAY));
    EXPECT_EQ(bin.TellGet(), 16);

    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_TRUE(GetAttributeOp(AT_INT_ARRAY)->SerializeElement(p, 2, text));
    // The string is built from the put position, so it does not rely on a terminating zero in the
    // buffer.
    EXPECT_EQ(std::string(static_cast<const char*>(text.Base()), size_t(text.TellPut())), "3");
    // Index 3 equals the count and is therefore out of range.
    EXPECT_FALSE(GetAttributeOp(AT_INT_ARRAY)->SerializeElement(p, 3, text));
}

TEST_F(ArrayOpsTest, ResetToDefaultEmptiesThroughTheEdit)
{
    CDmAttribute* p = Add("vectors", AT_VECTOR3_ARRAY);
    const Vector v[] = {Vector(1, 2, 3), Vector(4, 5, 6)};
    CDmArrayAttributeOp<Vector>(p).CopyArray(v, 2);
    ArrayTestLog().clear();
    g_DataModel.ClearNotifyFlags();
    p->SetToDefaultValue();
    EXPECT_EQ(p->GetValue<CUtlVector<Vector>>().Count(), 0);
    // The reset behaves like setting an empty array, not like RemoveAll: an added callback follows
    // with the empty range 0 to -1.
    EXPECT_EQ(ArrayTestLog(), (std::vector<std::string>{"removed 0,1 n=2", "added 0,-1 n=0", "changed"}));
}

// Asking for the wrong vector type is no error. GetValue returns a reference to one shared empty
// vector, and GetValueOrDefault returns the caller's own fallback.
TEST_F(ArrayOpsTest, GettersOfAnotherTypeGiveOneSharedEmptyVector)
{
    CDmAttribute* p = Add("floats", AT_FLOAT_ARRAY);
    const float f = 2.0f;
    CDmArrayAttributeOp<float>(p).InsertBefore(0, f);
    const CUtlVector<int>& a = p->GetValue<CUtlVector<int>>();
    const CUtlVector<int>& b = p->GetValue<CUtlVector<int>>();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(p->GetValue<CUtlVector<float>>().Count(), 1);

    CUtlVector<float> fallbackF;
    CUtlVector<DmeTime_t> fallbackT;
    // Addresses are compared because both vectors involved could be equal in content: on a type
    // match the stored vector itself comes back, not a copy.
    EXPECT_EQ(&p->GetValueOrDefault(fallbackF), &p->GetValue<CUtlVector<float>>());
    EXPECT_EQ(&p->GetValueOrDefault(fallbackT), &fallbackT);
}

}  // namespace
