/*
 * Exercises single attributes of a data model element: type names, storage sizes and defaults,
 * conversion on set, read and type change, change detection, and text input and output. The
 * fixture makes an owner element for each test and hangs freshly named attributes on it. Most
 * tests are tables whose rows hold small functions that edit an attribute and check what it then
 * stores. Side effects are seen through two shared signals, the owner's callback counter and the
 * data model's notify flags, so a test samples or clears them just before the edit it judges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "datamodel/dmattributeop.h"
#include "datamodel/dmattributevar.h"
#include "foundation/utlbuffer.h"
#include "tests/datamodel/dmtestelements.h"

namespace
{

// Stands for input with no sensible number. The tests expect 0 from it as an int, true as a bool
// and an invalid time, and expect a second set of the same NaN to be skipped.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// gtest builds a new fixture object for each test, so the owner, its callback counter and the name
// counter start afresh and tests do not depend on their order.
class AttributeTest : public DataModelTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, before an element is created for the owner.
        DataModelTest::SetUp();
        m_pOwner = GetElement<CDmeTestBase>(Create("DmeTestBase", "owner"));
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // m_pOwner without checking it.
        ASSERT_NE(m_pOwner, nullptr);
    }
    // A fresh attribute that calls its owner back on changes.
    CDmAttribute* Add(DmAttributeTypeId_t type)
    {
        // The counter gives a0, a1, a2 and so on, so attributes added through here in one test do
        // not share a name and table rows cannot disturb each other.
        CDmAttribute* pAttr = m_pOwner->AddAttribute(("a" + std::to_string(m_nNext++)).c_str(), type);
        // The tests that compare m_nChangeCallbacks before and after an edit depend on this flag.
        // A test that wants an attribute without it calls AddAttribute on the owner directly.
        pAttr->AddFlag(FATTRIB_HAS_CALLBACK);
        return pAttr;
    }

    CDmeTestBase* m_pOwner = nullptr;
    // Number in the next attribute's name; it goes up with each Add and is not reset within a
    // test.
    int m_nNext = 0;
};

TEST_F(AttributeTest, TypeNames)
{
    // Indexed by type id, so the order must follow the enum. An enum that grows leaves null
    // entries at the end, which do not compare equal to a name; one that shrinks makes the
    // initializer too long to compile.
    const char* const names[AT_TYPE_COUNT] = {
        "unknown",       "element",       "int",           "float",          "bool",         "string",
        "binary",        "time",          "color",         "vector2",        "vector3",      "vector4",
        "qangle",        "quaternion",    "matrix",        "element_array",  "int_array",    "float_array",
        "bool_array",    "string_array",  "binary_array",  "time_array",     "color_array",  "vector2_array",
        "vector3_array", "vector4_array", "qangle_array",  "quaternion_array", "matrix_array",
    };
    // Checks the round trip: id to name, then the same name back to the id.
    for (int i = 0; i < AT_TYPE_COUNT; ++i)
    {
        EXPECT_STREQ(g_pDataModel->GetAttributeNameForType(i), names[i]);
        EXPECT_EQ(g_pDataModel->GetAttributeTypeForName(names[i]), i);
        // A type without an operation object is still tested through the two name lookups above.
        if (GetAttributeOp(i))
        {
            EXPECT_STREQ(GetAttributeOp(i)->TypeName(), names[i]);
        }
    }
    // Lookup by name ignores case, and both a name that is not in the table and a null pointer
    // give AT_UNKNOWN instead of failing.
    EXPECT_EQ(g_pDataModel->GetAttributeTypeForName("VeCtOr3"), AT_VECTOR3);
    EXPECT_EQ(g_pDataModel->GetAttributeTypeForName("no_such_type"), AT_UNKNOWN);
    EXPECT_EQ(g_pDataModel->GetAttributeTypeForName(nullptr), AT_UNKNOWN);
    // The table has 29 names for ids 0 to 28, so 29 is the first id past the end and must still
    // give a printable name.
    EXPECT_STREQ(CDmAttribute::GetTypeString(29), "unknown");
}

TEST_F(AttributeTest, NewAttributesAndStorage)
{
    // The flag comes from the type when the attribute is created: an element attribute links
    // elements and so is part of the structure, while an int is not.
    EXPECT_TRUE(Add(AT_ELEMENT)->IsFlagSet(FATTRIB_TOPOLOGICAL));
    EXPECT_FALSE(Add(AT_INT)->IsFlagSet(FATTRIB_TOPOLOGICAL));
    // Creation is refused with null for AT_UNKNOWN even though the owner and the name are good.
    EXPECT_EQ(CDmAttribute::CreateAttribute(m_pOwner, AT_UNKNOWN, "x"), nullptr);

    struct Case
    {
        DmAttributeTypeId_t type;
        // Size of what the attribute stores, which can be more than the value handed in and out.
        // An element attribute stores a DmElementAttribute_t, a handle with an element type, but
        // its value is just the 4-byte handle.
        int nDataSize;
        int nValueSize;
        bool bMultiLine;
    };
    const Case cases[] = {
        {AT_UNKNOWN, 1, 1, false},
        {AT_ELEMENT, int(sizeof(DmElementAttribute_t)), 4, false},
        {AT_INT, 4, 4, false},
        {AT_BOOL, 1, 1, false},
        {AT_VOID, int(sizeof(CUtlBinaryBlock)), int(sizeof(CUtlBinaryBlock)), true},
        {AT_VMATRIX, 64, 64, true},
    };
    for (const Case& c : cases)
    {
        IDmAttributeOp* pOp = GetAttributeOp(c.type);
        EXPECT_EQ(pOp->DataSize(), c.nDataSize) << c.type;
        EXPECT_EQ(pOp->ValueSize(), c.nValueSize) << c.type;
        EXPECT_EQ(pOp->IsMultiLineValue(), c.bMultiLine) << c.type;
    }
    // The unknown type reports a size of 1 above and yet gives no storage, so a nonzero DataSize
    // does not promise a block.
    EXPECT_EQ(GetAttributeOp(AT_UNKNOWN)->CreateStorage(), nullptr);
    // Storage from CreateStorage belongs to the caller and goes back through DestroyStorage of the
    // same type's operation object.
    void* pBool = GetAttributeOp(AT_BOOL)->CreateStorage();
    EXPECT_FALSE(*static_cast<bool*>(pBool));
    GetAttributeOp(AT_BOOL)->DestroyStorage(pBool);
    void* pColor = GetAttributeOp(AT_COLOR)->CreateStorage();
    // New storage holds the type's default, not zero bytes: a color starts as opaque black, with
    // alpha 255.
    EXPECT_EQ(*static_cast<Color*>(pColor), Color(0, 0, 0, 255));
    GetAttributeOp(AT_COLOR)->DestroyStorage(pColor);

    DmElementAttribute_t external{1234, 0x0012};
    // InitStorage works on memory the caller already has. It resets the handle from 1234 to
    // invalid but must leave the element type 0x0012 alone, so the attribute keeps its type
    // restriction when its value is reset.
    GetAttributeOp(AT_ELEMENT)->InitStorage(&external);
    EXPECT_EQ(external.m_Handle, DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(external.m_ElementType, 0x0012);
}

// Sets through the typed setter of one type into an attribute of another and reads what was stored.
TEST_F(AttributeTest, ConvertingSets)
{
    struct Case
    {
        const char* pWhat;
        DmAttributeTypeId_t type;
        std::function<void(CDmAttribute*)> set;
        std::function<bool(const CDmAttribute*)> check;
    };
    // Time is stored in tenths of a millisecond, 10000 to the second, so 1.5 s reads as 15000
    // here.
    auto ticks = [](const CDmAttribute* p) { return p->GetValue<DmeTime_t>().GetTenthsOfMS(); };
    // Floats truncate toward zero (-2.9 gives -2) and clamp at the int limits. Time meets an int
    // as raw ticks but a float or a bool as seconds: 25000 ticks read as int 25000 or float 2.5,
    // while true becomes 10000 ticks. Where no conversion exists, as from Vector2D to vector3, the
    // set leaves the old value. The qangle and vector3 rows store a nonzero value first, so that a
    // conversion can be told from a set that did nothing.
    const Case cases[] = {
        {"int <- 2.9", AT_INT, [](CDmAttribute* p) { p->SetValue(2.9f); }, [](const CDmAttribute* p) { return p->GetValue<int>() == 2; }},
        {"int <- -2.9", AT_INT, [](CDmAttribute* p) { p->SetValue(-2.9f); }, [](const CDmAttribute* p) { return p->GetValue<int>() == -2; }},
        {"int <- NaN", AT_INT, [](CDmAttribute* p) { p->SetValue(kNaN); }, [](const CDmAttribute* p) { return p->GetValue<int>() == 0; }},
        {"int <- 1e20", AT_INT, [](CDmAttribute* p) { p->SetValue(1e20f); }, [](const CDmAttribute* p) { return p->GetValue<int>() == INT32_MAX; }},
        {"int <- -1e20", AT_INT, [](CDmAttribute* p) { p->SetValue(-1e20f); }, [](const CDmAttribute* p) { return p->GetValue<int>() == INT32_MIN; }},
        {"int <- true", AT_INT, [](CDmAttribute* p) { p->SetValue(true); }, [](const CDmAttribute* p) { return p->GetValue<int>() == 1; }},
        {"int <- 25000 ticks", AT_INT, [](CDmAttribute* p) { p->SetValue(DmeTime_t(25000)); }, [](const CDmAttribute* p) { return p->GetValue<int>() == 25000; }},
        {"float <- 7", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(7); }, [](const CDmAttribute* p) { return p->GetValue<float>() == 7.0f; }},
        {"float <- 25000 ticks", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(DmeTime_t(25000)); }, [](const CDmAttribute* p) { return p->GetValue<float>() == 2.5f; }},
        {"float <- true", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(true); }, [](const CDmAttribute* p) { return p->GetValue<float>() == 1.0f; }},
        {"bool <- NaN", AT_BOOL, [](CDmAttribute* p) { p->SetValue(kNaN); }, [](const CDmAttribute* p) { return p->GetValue<bool>(); }},
        {"bool <- 3", AT_BOOL, [](CDmAttribute* p) { p->SetValue(3); }, [](const CDmAttribute* p) { return p->GetValue<bool>(); }},
        {"bool <- 0 ticks", AT_BOOL, [](CDmAttribute* p) { p->SetValue(DmeTime_t(0)); }, [](const CDmAttribute* p) { return !p->GetValue<bool>(); }},
        {"time <- 1.5 s", AT_TIME, [](CDmAttribute* p) { p->SetValue(1.5f); }, [&](const CDmAttribute* p) { return ticks(p) == 15000; }},
        {"time <- 7", AT_TIME, [](CDmAttribute* p) { p->SetValue(7); }, [&](const CDmAttribute* p) { return ticks(p) == 7; }},
        {"time <- true", AT_TIME, [](CDmAttribute* p) { p->SetValue(true); }, [&](const CDmAttribute* p) { return ticks(p) == 10000; }},
        {"time <- NaN", AT_TIME, [](CDmAttribute* p) { p->SetValue(kNaN); }, [](const CDmAttribute* p) { return !p->GetValue<DmeTime_t>().IsValid(); }},
        {"time <- 1e10 s", AT_TIME, [](CDmAttribute* p) { p->SetValue(1e10f); }, [](const CDmAttribute* p) { return p->GetValue<DmeTime_t>() == DMETIME_MAXTIME; }},
        {"qangle <- identity", AT_QANGLE, [](CDmAttribute* p) { p->SetValue(QAngle(1, 2, 3)); p->SetValue(Quaternion(0, 0, 0, 1)); },
         [](const CDmAttribute* p) { return p->GetValue<QAngle>() == QAngle(0, 0, 0); }},
        {"vector3 <- vector2", AT_VECTOR3, [](CDmAttribute* p) { p->SetValue(Vector(1, 2, 3)); p->SetValue(Vector2D(5, 6)); },
         [](const CDmAttribute* p) { return p->GetValue<Vector>() == Vector(1, 2, 3); }},
        {"color <- int", AT_COLOR, [](CDmAttribute* p) { p->SetValue(42); },
         [](const CDmAttribute* p) { return p->GetValue<Color>() == Color(0, 0, 0, 255); }},
        {"string <- int", AT_STRING, [](CDmAttribute* p) { p->SetValue(42); },
         [](const CDmAttribute* p) { return p->GetValue<CUtlString>().StoredLength() == 0; }},
    };
    for (const Case& c : cases)
    {
        // A new attribute per row, so the color and string rows can expect the untouched default
        // after a set that does not convert.
        CDmAttribute* pAttr = Add(c.type);
        c.set(pAttr);
        EXPECT_TRUE(c.check(pAttr)) << c.pWhat;
    }
}

TEST_F(AttributeTest, ConvertingReads)
{
    CDmAttribute* pTime = Add(AT_TIME);
    // The setter takes seconds, so 1.0 is stored as 10000 ticks; the reads below then give 1.0 as
    // a float but 10000 as an int.
    pTime->SetValue(1.0f);
    EXPECT_EQ(pTime->GetValue<DmeTime_t>().GetTenthsOfMS(), 10000);
    EXPECT_EQ(pTime->GetValue<float>(), 1.0f);
    EXPECT_EQ(pTime->GetValue<int>(), 10000);
    EXPECT_TRUE(pTime->GetValue<bool>());

    CDmAttribute* pFloat = Add(AT_FLOAT);
    pFloat->SetValue(-2.9f);
    EXPECT_EQ(pFloat->GetValue<int>(), -2);
    // Reading converts as setting does: -2.9 seconds times 10000 is -29000 ticks, whereas the int
    // read drops the fraction and gives -2.
    EXPECT_EQ(pFloat->GetValue<DmeTime_t>().GetTenthsOfMS(), -29000);

    CDmAttribute* pQuat = Add(AT_QUATERNION);
    pQuat->SetValue(QAngle(0, 90, 0));
    Quaternion expected;
    AnglesToQuaternion(QAngle(0, 90, 0), expected);
    // Exact equality works because the expected value comes from the same angle conversion that
    // the set must use. The way back to angles goes through rounding, hence the tolerance on the
    // next check.
    EXPECT_EQ(pQuat->GetValue<Quaternion>(), expected);
    EXPECT_NEAR(pQuat->GetValue<QAngle>().y, 90.0f, 1e-3f);

    // Types that do not convert read as the default, or as the caller's fallback.
    EXPECT_EQ(pFloat->GetValue<Vector>(), Vector(0, 0, 0));
    // The default of a quaternion is the identity, with w at 1, and not four zeros.
    EXPECT_EQ(pFloat->GetValue<Quaternion>(), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(pFloat->GetValueOrDefault<CUtlString>(CUtlString("fallback")), CUtlString("fallback"));
    EXPECT_EQ(pFloat->GetValue<DmElementHandle_t>(), DMELEMENT_HANDLE_INVALID);
}

// Whether a set of the same value is skipped: no owner callback, no notification.
TEST_F(AttributeTest, UnchangedValuesAreSkipped)
{
    KMatrix zero{};
    KMatrix negativeZero{};
    // The two matrices are equal under the == operator and differ in one sign bit, so just a
    // bitwise comparison can see the change.
    negativeZero.m[1][2] = -0.0f;
    struct Case
    {
        const char* pWhat;
        DmAttributeTypeId_t type;
        // Brings the attribute to its starting state and is not judged; the second function is the
        // set under test.
        std::function<void(CDmAttribute*)> first;
        std::function<void(CDmAttribute*)> second;
        bool bSkipped;
    };
    // NaN over NaN is skipped because the bits match, although NaN == NaN is false. An int 5 set
    // into a float that holds 5.0 still counts as a change, so a converting set is announced even
    // when the result is equal. Setting "" on a string that was never set is also a change, since
    // the two states are distinct. The quaternion row starts from the default identity, so its
    // first function does nothing.
    const Case cases[] = {
        {"same int", AT_INT, [](CDmAttribute* p) { p->SetValue(5); }, [](CDmAttribute* p) { p->SetValue(5); }, true},
        // Floats compare bit for bit: a file's -0 must not read back as 0.
        {"-0.0 over 0.0", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(0.5f); p->SetValue(0.0f); }, [](CDmAttribute* p) { p->SetValue(-0.0f); }, false},
        {"NaN over NaN", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(kNaN); }, [](CDmAttribute* p) { p->SetValue(kNaN); }, true},
        {"vector -0.0", AT_VECTOR3, [](CDmAttribute* p) { p->SetValue(Vector(1, 0, 3)); }, [](CDmAttribute* p) { p->SetValue(Vector(1, -0.0f, 3)); }, false},
        {"quaternion -0.0", AT_QUATERNION, [](CDmAttribute*) {}, [](CDmAttribute* p) { p->SetValue(Quaternion(-0.0f, 0, 0, 1)); }, false},
        {"array entry -0.0", AT_FLOAT_ARRAY, [](CDmAttribute* p) { CDmArrayRef<float>(p).AddToTail(0.0f); }, [](CDmAttribute* p) { CDmArrayRef<float>(p).Set(0, -0.0f); }, false},
        {"array entries -0.0", AT_VECTOR3_ARRAY, [](CDmAttribute* p) { CDmArrayRef<Vector>(p).AddToTail(Vector()); }, [](CDmAttribute* p) { const Vector v(0, 0, -0.0f); CDmArrayRef<Vector>(p).SetMultiple(0, 1, &v); }, false},
        {"int into float", AT_FLOAT, [](CDmAttribute* p) { p->SetValue(5.0f); }, [](CDmAttribute* p) { p->SetValue(5); }, false},
        {"matrix -0.0", AT_VMATRIX, [&](CDmAttribute* p) { p->SetValue(zero); }, [&](CDmAttribute* p) { p->SetValue(negativeZero); }, false},
        {"same vector", AT_VECTOR3, [](CDmAttribute* p) { p->SetValue(Vector(1, 2, 3)); }, [](CDmAttribute* p) { p->SetValue(Vector(1, 2, 3)); }, true},
        {"empty over never set", AT_STRING, [](CDmAttribute*) {}, [](CDmAttribute* p) { p->SetStringValue(""); }, false},
        {"same text", AT_STRING, [](CDmAttribute* p) { p->SetStringValue("t"); }, [](CDmAttribute* p) { p->SetValue(CUtlString("t")); }, true},
    };
    for (const Case& c : cases)
    {
        CDmAttribute* pAttr = Add(c.type);
        c.first(pAttr);
        // Sampled after the first set, together with clearing the notify flags, so that what
        // follows comes from the second set alone.
        const int nCallbacks = m_pOwner->m_nChangeCallbacks;
        g_DataModel.ClearNotifyFlags();
        c.second(pAttr);
        // The callback counter and the notify flags must agree: a skipped set moves neither, and a
        // real one raises the value flag and no other.
        EXPECT_EQ(m_pOwner->m_nChangeCallbacks == nCallbacks, c.bSkipped) << c.pWhat;
        EXPECT_EQ(g_DataModel.GetNotifyFlags(), c.bSkipped ? 0 : NOTIFY_CHANGE_ATTRIBUTE_VALUE) << c.pWhat;
    }
}

TEST_F(AttributeTest, ChangeType)
{
    // Computed with the function the conversion is expected to use, so the table can compare
    // quaternions exactly.
    Quaternion quarterTurn;
    AnglesToQuaternion(QAngle(0, 90, 0), quarterTurn);
    struct Case
    {
        const char* pWhat;
        DmAttributeTypeId_t from, to;
        std::function<void(CDmAttribute*)> set;
        bool bResult;
        std::function<bool(const CDmAttribute*)> check;
    };
    // A value that converts is carried over: float 2.5 becomes int 2, and 15000 ticks become 1.5.
    // One that does not convert is reset, yet the change still succeeds. The color row shows that
    // the new type can reuse the storage: the int's four bytes are reset to 0, so alpha is 0 and
    // not the 255 of a new color. Going from a single value to an array, or changing a read-only
    // attribute, fails and must keep both type and value.
    const Case cases[] = {
        {"int 7 to float", AT_INT, AT_FLOAT, [](CDmAttribute* p) { p->SetValue(7); }, true,
         [](const CDmAttribute* p) { return p->GetValue<float>() == 7.0f; }},
        {"float 2.5 to int", AT_FLOAT, AT_INT, [](CDmAttribute* p) { p->SetValue(2.5f); }, true,
         [](const CDmAttribute* p) { return p->GetValue<int>() == 2; }},
        {"time to float", AT_TIME, AT_FLOAT, [](CDmAttribute* p) { p->SetValue(DmeTime_t(15000)); }, true,
         [](const CDmAttribute* p) { return p->GetValue<float>() == 1.5f; }},
        {"int to vector3", AT_INT, AT_VECTOR3, [](CDmAttribute* p) { p->SetValue(7); }, true,
         [](const CDmAttribute* p) { return p->GetValue<Vector>() == Vector(0, 0, 0); }},
        {"int to color keeps the reset int's bytes", AT_INT, AT_COLOR, [](CDmAttribute* p) { p->SetValue(7); }, true,
         [](const CDmAttribute* p) { return p->GetValue<Color>() == Color(0, 0, 0, 0); }},
        {"qangle to quaternion", AT_QANGLE, AT_QUATERNION, [](CDmAttribute* p) { p->SetValue(QAngle(0, 90, 0)); }, true,
         [&](const CDmAttribute* p) { return p->GetValue<Quaternion>() == quarterTurn; }},
        {"string to int", AT_STRING, AT_INT, [](CDmAttribute* p) { p->SetStringValue("seven"); }, true,
         [](const CDmAttribute* p) { return p->GetValue<int>() == 0; }},
        {"int to int_array", AT_INT, AT_INT_ARRAY, [](CDmAttribute* p) { p->SetValue(7); }, false,
         [](const CDmAttribute* p) { return p->GetType() == AT_INT && p->GetValue<int>() == 7; }},
        {"read-only int to float", AT_INT, AT_FLOAT, [](CDmAttribute* p) { p->SetValue(7); p->AddFlag(FATTRIB_READONLY); }, false,
         [](const CDmAttribute* p) { return p->GetType() == AT_INT && p->GetValue<int>() == 7; }},
        {"same type", AT_INT, AT_INT, [](CDmAttribute* p) { p->SetValue(7); }, true,
         [](const CDmAttribute* p) { return p->GetValue<int>() == 7; }},
    };
    for (const Case& c : cases)
    {
        CDmAttribute* pAttr = Add(c.from);
        c.set(pAttr);
        EXPECT_EQ(pAttr->ChangeType(c.to), c.bResult) << c.pWhat;
        // The refused rows check in their own function that the old type is still there.
        if (c.bResult)
        {
            EXPECT_EQ(pAttr->GetType(), c.to) << c.pWhat;
        }
        EXPECT_TRUE(c.check(pAttr)) << c.pWhat;
    }

    // An element attribute gives up its reference when it becomes something else.
    const DmElementHandle_t hTarget = Create();
    CDmAttribute* pElement = Add(AT_ELEMENT);
    // From here the target's reference list names this attribute. The type change must take it off
    // again, or the list would point at an attribute that no longer holds an element.
    pElement->SetValue(hTarget);
    EXPECT_TRUE(pElement->ChangeType(AT_VECTOR2));
    EXPECT_EQ(pElement->GetValue<Vector2D>(), Vector2D(0, 0));
    EXPECT_EQ(g_pDataModel->FirstAttributeReferencingElement(hTarget), nullptr);

    // Refused by the edit phase: nothing changes.
    CDmAttribute* pInt = Add(AT_INT);
    // The value is stored before Resolve, while edits are still accepted. Int 7 to float succeeds
    // in the table above, so the refusal below comes from the phase alone.
    pInt->SetValue(7);
    g_pDmElementFramework->Resolve();
    EXPECT_FALSE(pInt->ChangeType(AT_FLOAT));
    EXPECT_EQ(pInt->GetType(), AT_INT);
    EXPECT_EQ(pInt->GetValue<int>(), 7);
}

// A rename and an array relabel pass the gate but never call the owner's change callback; only the
// rename announces itself.
TEST_F(AttributeTest, RenamesAndArrayRelabelsSkipTheOwnerCallback)
{
    struct Case
    {
        const char* pWhat;
        DmAttributeTypeId_t type;
        // Makes the edit and returns whether it took hold. The rename row compares the name itself
        // for this, while the relabel row passes on the result of ChangeType.
        std::function<bool(CDmAttribute*)> edit;
        // The exact flags expected after the edit; 0 means the edit stays silent.
        int nNotifyFlags;
    };
    const Case cases[] = {
        {"rename", AT_INT, [](CDmAttribute* p) { p->SetName("renamed"); return std::strcmp(p->GetName(), "renamed") == 0; },
         NOTIFY_CHANGE_TOPOLOGICAL},
        {"int_array to time_array", AT_INT_ARRAY, [](CDmAttribute* p) { return p->ChangeType(AT_TIME_ARRAY); }, 0},
    };
    for (const Case& c : cases)
    {
        CDmAttribute* pAttr = Add(c.type);
        // Cleared first so that the check after the edit proves the edit itself marked the
        // attribute dirty.
        pAttr->RemoveFlag(FATTRIB_DIRTY);
        g_DataModel.ClearNotifyFlags();
        const int nCallbacks = m_pOwner->m_nChangeCallbacks;
        EXPECT_TRUE(c.edit(pAttr)) << c.pWhat;
        EXPECT_TRUE(pAttr->IsFlagSet(FATTRIB_DIRTY)) << c.pWhat;
        EXPECT_EQ(g_DataModel.GetNotifyFlags(), c.nNotifyFlags) << c.pWhat;
        EXPECT_EQ(m_pOwner->m_nChangeCallbacks, nCallbacks) << c.pWhat;
    }
}

TEST_F(AttributeTest, SetValueFromString)
{
    struct Case
    {
        DmAttributeTypeId_t type;
        const char* pText;
        bool bResult;
        std::function<bool(const CDmAttribute*)> check;
    };
    // Empty and null text reset the value and count as success, while text that does not parse,
    // such as "abc" for a float, resets it too but reports failure. An element cannot be set from
    // text: it fails and ends up with an invalid handle.
    const Case cases[] = {
        {AT_FLOAT, "1.5", true, [](const CDmAttribute* p) { return p->GetValue<float>() == 1.5f; }},
        {AT_FLOAT, "abc", false, [](const CDmAttribute* p) { return p->GetValue<float>() == 0.0f; }},
        {AT_INT, "12", true, [](const CDmAttribute* p) { return p->GetValue<int>() == 12; }},
        {AT_INT, "", true, [](const CDmAttribute* p) { return p->GetValue<int>() == 0; }},
        {AT_INT, nullptr, true, [](const CDmAttribute* p) { return p->GetValue<int>() == 0; }},
        {AT_BOOL, "1", true, [](const CDmAttribute* p) { return p->GetValue<bool>(); }},
        {AT_VECTOR3, "1 2 3", true, [](const CDmAttribute* p) { return p->GetValue<Vector>() == Vector(1, 2, 3); }},
        {AT_STRING, "hello", true, [](const CDmAttribute* p) { return !std::strcmp(p->GetValue<CUtlString>().Get(), "hello"); }},
        {AT_ELEMENT, "anything", false, [](const CDmAttribute* p) { return p->GetValue<DmElementHandle_t>() == DMELEMENT_HANDLE_INVALID; }},
    };
    const DmElementHandle_t hTarget = Create();
    for (const Case& c : cases)
    {
        CDmAttribute* pAttr = Add(c.type);
        // Start from a non-default value, so a reset shows.
        pAttr->SetValue(7);
        // Gives the element row a valid handle to lose, as the 7 does for the int and float rows.
        pAttr->SetValue(hTarget);
        const bool bResult = pAttr->SetValueFromString(c.pText);
        // For a string the stored text is checked below, but not the returned flag.
        if (c.type != AT_STRING)
        {
            // Null text is replaced for the message, since streaming a null char pointer is
            // undefined.
            EXPECT_EQ(bResult, c.bResult) << pAttr->GetTypeString() << " '" << (c.pText ? c.pText : "(null)") << "'";
        }
        EXPECT_TRUE(c.check(pAttr)) << pAttr->GetTypeString() << " '" << (c.pText ? c.pText : "(null)") << "'";
    }
}

TEST_F(AttributeTest, SerializedValues)
{
    auto text = [](const char* p) {
        // The length leaves out the terminating zero, so the buffer ends at the last character of
        // the text.
        return CUtlByteBuffer(p, int(std::strlen(p)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    };
    CDmAttribute* pReadOnly = Add(AT_INT);
    pReadOnly->AddFlag(FATTRIB_READONLY);
    CUtlByteBuffer five = text("5");
    // Reading into a read-only attribute reports success but must not store the 5. A true result
    // therefore does not tell a caller that the value was taken.
    EXPECT_TRUE(pReadOnly->Unserialize(five));
    EXPECT_EQ(pReadOnly->GetValue<int>(), 0);

    CDmAttribute* pFloat = Add(AT_FLOAT);
    CUtlByteBuffer negativeZero = text("-0");
    // The new attribute holds 0.0, and the text "-0" counts as identical to it. This is looser
    // than a set, which treats -0.0 over 0.0 as a change.
    EXPECT_TRUE(pFloat->IsIdenticalToSerializedValue(negativeZero));
    CUtlByteBuffer garbage = text("x");
    // Text that cannot be parsed matches no value, so the answer is false and not an error.
    EXPECT_FALSE(pFloat->IsIdenticalToSerializedValue(garbage));

    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    pFloat->SetValue(2.5f);
    EXPECT_TRUE(pFloat->Serialize(out));
    CUtlByteBuffer skip = text("1 2 3 rest");
    // Skipping goes by the type passed in and needs no attribute. It works for a vector3 but is
    // refused for the unknown and element types.
    EXPECT_TRUE(CDmAttribute::SkipUnserialize(skip, AT_VECTOR3));
    EXPECT_FALSE(CDmAttribute::SkipUnserialize(skip, AT_UNKNOWN));
    EXPECT_FALSE(CDmAttribute::SkipUnserialize(skip, AT_ELEMENT));

    // Finishing a load announces a structure change even without a callback flag.
    CDmAttribute* pPlain = m_pOwner->AddAttribute("plain", AT_INT);
    // Cleared after the attribute is added, so that the flags seen below come from
    // OnUnserializationFinished alone.
    g_DataModel.ClearNotifyFlags();
    const int nCallbacks = m_pOwner->m_nChangeCallbacks;
    pPlain->OnUnserializationFinished();
    EXPECT_EQ(g_DataModel.GetNotifyFlags(), NOTIFY_CHANGE_TOPOLOGICAL);
    // The announcement goes to the data model's flags; the owner is not called back.
    EXPECT_EQ(m_pOwner->m_nChangeCallbacks, nCallbacks);
}

}  // namespace
