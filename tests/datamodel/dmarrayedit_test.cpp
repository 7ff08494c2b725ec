// The edit order of every array edit, for every array type: preconditions, gate, undo record, removed
// callback, storage change, added callback, changed callback, notification bit.
#include <cstdio>
#include <functional>

#include "datamodel/dmarrayundo.h"
#include "tests/datamodel/arraytest.h"

namespace
{

// Four samples per element type, s[0] != s[1], s[2] != s[3] by the type's ==.
template <class T>
T Sample(int k);
// Starts at 1, so no int sample equals 0 and a default-filled slot cannot pass for a sample.
template <> int Sample(int k) { return k + 1; }
template <> float Sample(int k) { return float(k) + 0.5f; }
// Only two values exist, so the samples run true, false, true, false. s[0] equals s[2], which is
// why only the two neighbouring pairs are promised to differ.
template <> bool Sample(int k) { return k % 2 == 0; }
template <> CUtlString Sample(int k) { char t[16]; snprintf(t, sizeof(t), "s%d", k); return CUtlString(t); }
// Both bytes count towards the block's value, but only the first changes with k, so blocks of
// equal length still compare unequal.
template <>
CUtlBinaryBlock Sample(int k)
{
    const unsigned char bytes[] = {static_cast<unsigned char>(k), 7};
    CUtlBinaryBlock b;
    b.Set(bytes, 2);
    return b;
}
template <> DmeTime_t Sample(int k) { return DmeTime_t(k * 100 + 1); }
template <> Color Sample(int k) { return Color(k, 1, 2, 3); }
template <> Vector2D Sample(int k) { return Vector2D(float(k), 1); }
template <> Vector Sample(int k) { return Vector(float(k), 1, 2); }
template <> Vector4D Sample(int k) { return Vector4D(float(k), 1, 2, 3); }
template <> QAngle Sample(int k) { return QAngle(float(k), 1, 2); }
template <> Quaternion Sample(int k) { return Quaternion(float(k), 0, 0, 1); }
// One entry of the identity is replaced. Using k + 1 keeps sample 0 different from the plain
// identity too.
template <>
KMatrix Sample(int k)
{
    KMatrix m;
    IdentityKMatrix(m);
    m.Base()[3] = float(k + 1);
    return m;
}

// Reads the count and the dirty flag at the moment the maker is asked. A count of 3 therefore
// proves that storage is still untouched, and a record asked for before the attribute is marked
// gets the suffix " before-gate", which no row expects, so the comparison fails.
template <class T>
std::string UndoLine(CDmAttribute* pAttribute, const char* pWhat, int a, int b)
{
    char text[96];
    snprintf(text, sizeof(text), "undo %s %d,%d n=%d%s", pWhat, a, b, CDmUntypedArrayRef(pAttribute).Count(),
             pAttribute->IsFlagSet(FATTRIB_DIRTY) ? "" : " before-gate");
    return text;
}

// Makers that log when they are asked and what the array held then; they record nothing.
template <class T>
void InstallLoggingUndoMakers()
{
    // Taken by reference, so the assignments below replace the makers for the whole process. The
    // fixture has to save the old set before calling this and put it back afterwards.
    DmArrayUndoMakers_t<T>& m = g_ArrayUndoMakers<T>;
    m.pfnSetMultiple = [](CDmAttribute* p, int i, int n, const T*) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, "SetMultiple", i, n));
        return nullptr;
    };
    // This maker gets no count, so 1 is logged to keep the "start,count" form of the other lines:
    // Set(1, x) gives "undo Set 1,1".
    m.pfnSet = [](CDmAttribute* p, int i, const T&) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, "Set", i, 1));
        return nullptr;
    };
    m.pfnInsertCopyBefore = [](CDmAttribute* p, int i, const T&) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, "InsertCopyBefore", i, 1));
        return nullptr;
    };
    m.pfnInsertBefore = [](CDmAttribute* p, int i, int n) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, "InsertBefore", i, n));
        return nullptr;
    };
    // Whole-array edits share this maker. The start is fixed at 0 and n is the number of new
    // elements: 0 for RemoveAll and Purge, 2 for a CopyArray of two values, 1 for a swap with a
    // one-element vector.
    m.pfnCopyAll = [](CDmAttribute* p, const T*, int n, bool bPurge) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, bPurge ? "CopyAll purge" : "CopyAll", 0, n));
        return nullptr;
    };
    // The fast and the ordered removal share one maker; bFast must reach it correctly, since the
    // two leave the survivors in a different order.
    m.pfnRemove = [](CDmAttribute* p, bool bFast, int i, int n) -> IUndoElement* {
        ArrayTestLog().push_back(UndoLine<T>(p, bFast ? "FastRemove" : "Remove", i, n));
        return nullptr;
    };
}

// What an edit is expected to announce. NONE also stands for an edit that was refused or changed
// nothing, and the tests then expect the attribute to stay unmarked.
enum NotifyKind
{
    NONE,
    VALUE,
    SIZE
};

// One edit with all its expected effects. The edit gets the operation object and the sample array,
// and those without a result of their own return 0.
template <class T>
struct EditRow
{
    const char* name;
    std::function<int(CDmArrayAttributeOp<T>&, const T*)> edit;
    int result;                     // what edit returns when the edit runs
    std::vector<std::string> log;   // with undo on for the owner
    std::vector<int> contents;      // sample indices; -1 is the type's default
    NotifyKind notify;
    // Set for the swap row, which the order test leaves out when T is an element handle.
    bool bNotForElementArrays = false;
};

// Every edit starts from [s0, s1, s2].
template <class T>
std::vector<EditRow<T>> EditRows()
{
    using Op = CDmArrayAttributeOp<T>;
    // Undo lines hold start and count, callback lines first and last index: SetMultiple(0, 3) logs
    // "undo 0,3" and then "removed 0,2". An empty range ends one before its start, so inserting
    // none at 2 logs "added 2,1" and still counts as a size change. n is the count at that moment:
    // removed callbacks see the old 3, added callbacks the new count. CopyArray from the array's
    // own start turns into a tail removal or an insert of defaults, while a copy from its middle
    // is a full copy.
    return {
        {"SetMultiple where only the last differs",
         [](Op& op, const T* s) { const T v[] = {s[0], s[1], s[3]}; op.SetMultiple(0, 3, v); return 0; }, 0,
         {"undo SetMultiple 0,3 n=3", "removed 0,2 n=3", "added 0,2 n=3", "changed"}, {0, 1, 3}, VALUE},
        {"SetMultiple of the stored values",
         [](Op& op, const T* s) { const T v[] = {s[1], s[2]}; op.SetMultiple(1, 2, v); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"SetMultiple past the end",
         [](Op& op, const T* s) { const T v[] = {s[3], s[3]}; op.SetMultiple(2, 2, v); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"SetMultiple from the array itself",
         [](Op& op, const T*) { op.SetMultiple(1, 2, op.Array().Base()); return 0; }, 0,
         {"undo SetMultiple 1,2 n=3", "removed 1,2 n=3", "added 1,2 n=3", "changed"}, {0, 0, 1}, VALUE},
        {"Set", [](Op& op, const T* s) { op.Set(1, s[0]); return 0; }, 0,
         {"undo Set 1,1 n=3", "removed 1,1 n=3", "added 1,1 n=3", "changed"}, {0, 0, 2}, VALUE},
        {"Set of the stored value", [](Op& op, const T* s) { op.Set(1, s[1]); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"Set at the count", [](Op& op, const T* s) { op.Set(3, s[3]); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"InsertBefore at the count", [](Op& op, const T* s) { return op.InsertBefore(3, s[3]); }, 3,
         {"undo InsertCopyBefore 3,1 n=3", "added 3,3 n=4", "changed"}, {0, 1, 2, 3}, SIZE},
        {"InsertBefore of an own element", [](Op& op, const T*) { return op.InsertBefore(0, op.Array()[2]); }, 0,
         {"undo InsertCopyBefore 0,1 n=3", "added 0,0 n=4", "changed"}, {2, 0, 1, 2}, SIZE},
        {"InsertBefore past the count", [](Op& op, const T* s) { return op.InsertBefore(4, s[3]); }, -1, {}, {0, 1, 2}, NONE},
        {"InsertBefore at -1", [](Op& op, const T* s) { return op.InsertBefore(-1, s[3]); }, -1, {}, {0, 1, 2}, NONE},
        {"InsertMultipleBefore", [](Op& op, const T*) { return op.InsertMultipleBefore(1, 2); }, 1,
         {"undo InsertBefore 1,2 n=3", "added 1,2 n=5", "changed"}, {0, -1, -1, 1, 2}, SIZE},
        {"InsertMultipleBefore of none", [](Op& op, const T*) { return op.InsertMultipleBefore(2, 0); }, 2,
         {"undo InsertBefore 2,0 n=3", "added 2,1 n=3", "changed"}, {0, 1, 2}, SIZE},
        {"InsertMultipleBefore past the count", [](Op& op, const T*) { return op.InsertMultipleBefore(4, 1); }, -1,
         {}, {0, 1, 2}, NONE},
        {"InsertMultipleBefore of a negative count", [](Op& op, const T*) { return op.InsertMultipleBefore(0, -1); },
         -1, {}, {0, 1, 2}, NONE},
        {"RemoveAll", [](Op& op, const T*) { op.RemoveAll(); return 0; }, 0,
         {"undo CopyAll 0,0 n=3", "removed 0,2 n=3", "changed"}, {}, SIZE},
        {"Purge", [](Op& op, const T*) { op.Purge(); return 0; }, 0,
         {"undo CopyAll purge 0,0 n=3", "removed 0,2 n=3", "changed"}, {}, SIZE},
        {"FastRemove of the first", [](Op& op, const T*) { op.FastRemove(0); return 0; }, 0,
         {"undo FastRemove 0,1 n=3", "removed 0,0 n=3", "changed"}, {2, 1}, SIZE},
        {"FastRemove at the count", [](Op& op, const T*) { op.FastRemove(3); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"Remove of the first", [](Op& op, const T*) { op.Remove(0); return 0; }, 0,
         {"undo Remove 0,1 n=3", "removed 0,0 n=3", "changed"}, {1, 2}, SIZE},
        {"Remove at -1", [](Op& op, const T*) { op.Remove(-1); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"Remove at the count", [](Op& op, const T*) { op.Remove(3); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"RemoveMultiple", [](Op& op, const T*) { op.RemoveMultiple(0, 2); return 0; }, 0,
         {"undo Remove 0,2 n=3", "removed 0,1 n=3", "changed"}, {2}, SIZE},
        {"RemoveMultiple past the end", [](Op& op, const T*) { op.RemoveMultiple(2, 2); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"RemoveMultiple at -1", [](Op& op, const T*) { op.RemoveMultiple(-1, 1); return 0; }, 0, {}, {0, 1, 2}, NONE},
        {"CopyArray", [](Op& op, const T* s) { const T v[] = {s[3], s[0]}; op.CopyArray(v, 2); return 0; }, 0,
         {"undo CopyAll 0,2 n=3", "removed 0,2 n=3", "added 0,1 n=2", "changed"}, {3, 0}, SIZE},
        {"CopyArray of its own memory, shorter",
         [](Op& op, const T*) { op.CopyArray(op.Array().Base(), 1); return 0; }, 0,
         {"undo Remove 1,2 n=3", "removed 1,2 n=3", "changed"}, {0}, SIZE},
        {"CopyArray of its own memory, longer",
         [](Op& op, const T*) { op.CopyArray(op.Array().Base(), 4); return 0; }, 0,
         {"undo InsertBefore 3,1 n=3", "added 3,3 n=4", "changed"}, {0, 1, 2, -1}, SIZE},
        {"CopyArray of its own tail", [](Op& op, const T*) { op.CopyArray(op.Array().Base() + 1, 2); return 0; }, 0,
         {"undo CopyAll 0,2 n=3", "removed 0,2 n=3", "added 0,1 n=2", "changed"}, {1, 2}, SIZE},
        {"SwapArray",
         [](Op& op, const T* s) {
             // The vector handed in must come back holding the old three elements. If it does not,
             // 99 is returned, which cannot match the row's expected 0.
             CUtlVector<T> other;
             other.AddToTail(s[3]);
             op.SwapArray(other);
             return other.Count() == 3 && other[0] == s[0] ? 0 : 99;
         },
         0, {"undo CopyAll 0,1 n=3", "removed 0,2 n=3", "added 0,0 n=1", "changed"}, {3}, SIZE, true},
    };
}

// Gives each test one owner element, four samples of T and logging undo makers. A test calls
// MakeAttribute for a known start, runs one edit and then compares the log, the notify flags and
// the contents.
template <class T>
class ArrayEditOrderTest : public ArrayTestBase
{
protected:
    void SetUp() override
    {
        ArrayTestBase::SetUp();
        m_pOwner = this->template Create<CArrayTestElement>("ArrayTestElement", "owner");
        for (int k = 0; k < 4; ++k)
        {
            // Handles have no Sample specialization, so the choice has to be made at compile time;
            // a plain if would still instantiate Sample for them. Four separate elements give four
            // different handles.
            if constexpr (std::is_same_v<T, DmElementHandle_t>)
                m_Samples.AddToTail(this->template Create<CArrayTestElement>("ArrayTestElement")->GetHandle());
            else
                m_Samples.AddToTail(Sample<T>(k));
        }
        // The copy must be taken before the logging makers go in, or TearDown would restore the
        // logging ones and later tests would run with them.
        m_SavedMakers = g_ArrayUndoMakers<T>;
        InstallLoggingUndoMakers<T>();
    }
    void TearDown() override
    {
        // Puts the global makers back before the base class cleans up, so that nothing after this
        // point writes to the log through them.
        g_ArrayUndoMakers<T> = m_SavedMakers;
        ArrayTestBase::TearDown();
    }

    // A fresh attribute holding [s0, s1, s2] that wants callbacks, with no edit marks and no bits.
    CDmAttribute* MakeAttribute()
    {
        // A running number gives a0, a1, a2 and so on, because all rows of a test add their
        // attribute to the same owner.
        char name[16];
        snprintf(name, sizeof(name), "a%d", m_nAttributes++);
        CDmAttribute* pAttribute = m_pOwner->AddAttribute(name, CDmArrayAttributeOp<T>::ARRAY_TYPE);
        // The fill is an edit like any other, so it comes before the callback flag is set. The
        // marks, notify bits and log lines it may leave are wiped below; otherwise they would be
        // counted against the edit under test.
        CDmArrayAttributeOp<T>(pAttribute).CopyArray(m_Samples.Base(), 3);
        pAttribute->AddFlag(FATTRIB_HAS_CALLBACK);
        pAttribute->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);
        g_DataModel.ClearNotifyFlags();
        ArrayTestLog().clear();
        return pAttribute;
    }

    // Compares element by element through sample indices: {0, -1, -1, 1, 2} means s0, two
    // defaults, s1, s2. The assertion on the count leaves this helper early, so a wrong size does
    // not lead to reads past the end.
    void ExpectContents(CDmAttribute* pAttribute, const std::vector<int>& expected)
    {
        const CUtlVector<T>& array = pAttribute->GetValue<CUtlVector<T>>();
        ASSERT_EQ(array.Count(), int(expected.size()));
        for (int i = 0; i < array.Count(); ++i)
        {
            T want = m_Samples[0];
            if (expected[size_t(i)] < 0)
                CDmAttributeInfo<T>::SetDefaultValue(want);
            else
                want = m_Samples[expected[size_t(i)]];
            EXPECT_TRUE(array[i] == want) << "element " << i;
        }
    }

    // Arrays of elements report a topology change for value and size edits alike, as either one
    // alters which elements are linked. Other types tell the two apart.
    static int ExpectedBit(NotifyKind kind)
    {
        if (kind == NONE)
            return 0;
        if (CDmArrayAttributeOp<T>::IS_ELEMENT_ARRAY)
            return NOTIFY_CHANGE_TOPOLOGICAL;
        return kind == VALUE ? NOTIFY_CHANGE_ATTRIBUTE_VALUE : NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE;
    }

    CArrayTestElement* m_pOwner = nullptr;
    CUtlVector<T> m_Samples;
    // The makers as they were before SetUp, held for TearDown.
    DmArrayUndoMakers_t<T> m_SavedMakers;
    int m_nAttributes = 0;
};

using AllArrayElementTypes = ::testing::Types<DmElementHandle_t, int, float, bool, CUtlString, CUtlBinaryBlock, DmeTime_t,
                                              Color, Vector2D, Vector, Vector4D, QAngle, Quaternion, KMatrix>;
// Each typed test below is run once for every type in the list, so a new array type needs an entry
// here and, unless it is the handle type, a Sample specialization.
TYPED_TEST_SUITE(ArrayEditOrderTest, AllArrayElementTypes);

// Runs the table twice, with undo on and off, and expects the same result, callbacks and contents
// both times; only the undo lines may differ.
TYPED_TEST(ArrayEditOrderTest, EveryEditRunsTheOneOrder)
{
    for (bool bUndo : {true, false})
    {
        for (const EditRow<TypeParam>& row : EditRows<TypeParam>())
        {
            if (row.bNotForElementArrays && CDmArrayAttributeOp<TypeParam>::IS_ELEMENT_ARRAY)
                continue;
            SCOPED_TRACE(testing::Message() << row.name << (bUndo ? ", undo on" : ", undo off"));
            CDmAttribute* pAttribute = this->MakeAttribute();
            // Switched on just around the edit, so neither the fill in MakeAttribute nor the
            // checks afterwards run with undo enabled.
            g_DataModel.SetUndoEnabled(bUndo);
            CDmArrayAttributeOp<TypeParam> op(pAttribute);
            EXPECT_EQ(row.edit(op, this->m_Samples.Base()), row.result);
            g_DataModel.SetUndoEnabled(false);

            std::vector<std::string> expected;
            for (const std::string& line : row.log)
            {
                // With undo off no maker may be asked, so the lines starting with "undo" are
                // dropped and the rest must match in the same order.
                if (bUndo || line.compare(0, 4, "undo") != 0)
                    expected.push_back(line);
            }
            EXPECT_EQ(ArrayTestLog(), expected);
            // Compares the whole flag word, so an extra bit fails the test just as a missing one
            // does.
            EXPECT_EQ(g_DataModel.GetNotifyFlags(), this->ExpectedBit(row.notify));
            // Only edits past their preconditions pass the gate, which marks the attribute edited.
            EXPECT_EQ(pAttribute->IsFlagSet(FATTRIB_DIRTY), row.notify != NONE);
            this->ExpectContents(pAttribute, row.contents);
        }
    }
}

// Runs the same rows on a read-only attribute, where even a valid edit must leave no undo record,
// no callback, no notify bit and no change in the contents.
TYPED_TEST(ArrayEditOrderTest, ReadOnlyAttributesRefuseEveryEdit)
{
    for (const EditRow<TypeParam>& row : EditRows<TypeParam>())
    {
        SCOPED_TRACE(row.name);
        CDmAttribute* pAttribute = this->MakeAttribute();
        pAttribute->AddFlag(FATTRIB_READONLY);
        g_DataModel.SetUndoEnabled(true);
        CDmArrayAttributeOp<TypeParam> op(pAttribute);
        // Compared below for inserts only. The other rows return a fixed 0, except the swap row,
        // whose vector stays unswapped here and so yields 99.
        const int result = row.edit(op, this->m_Samples.Base());
        g_DataModel.SetUndoEnabled(false);
        // rfind with position 0 is a prefix test. Refused inserts must return -1, including the
        // insert of none at 2, which returns 2 on a writable attribute.
        if (std::string(row.name).rfind("Insert", 0) == 0)
        {
            EXPECT_EQ(result, -1);
        }
        EXPECT_TRUE(ArrayTestLog().empty());
        EXPECT_EQ(g_DataModel.GetNotifyFlags(), 0);
        this->ExpectContents(pAttribute, {0, 1, 2});
    }
}

// Without callbacks wanted (FATTRIB_HAS_CALLBACK clear, or the owner's callbacks off) the edit still runs.
TYPED_TEST(ArrayEditOrderTest, CallbacksOnlyWhenWantedAndEnabled)
{
    // The first pass clears the attribute's flag and leaves the owner alone; the second keeps the
    // flag and switches the owner's callbacks off. Either one must be enough to silence the log.
    for (bool bFlag : {false, true})
    {
        CDmAttribute* pAttribute = this->MakeAttribute();
        if (!bFlag)
            pAttribute->RemoveFlag(FATTRIB_HAS_CALLBACK);
        else
            this->m_pOwner->DisableChangeCallbacks();
        CDmArrayAttributeOp<TypeParam>(pAttribute).Set(1, this->m_Samples[0]);
        this->m_pOwner->EnableChangeCallbacks();
        EXPECT_TRUE(ArrayTestLog().empty());
        this->ExpectContents(pAttribute, {0, 0, 2});
        // Notify bits do not depend on callbacks: the change is still announced to the data model.
        EXPECT_NE(g_DataModel.GetNotifyFlags(), 0);
    }
}

}  // namespace
