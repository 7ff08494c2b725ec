/*
 * Checks that array edits made through CDmArrayAttributeOp can be undone and redone for the
 * element types listed in ArrayTypes. The fixture prepares four sample values per type, MakeArray
 * builds a three-element attribute with recording off, and Cases pairs an edit with the contents
 * it must leave. A test runs the edit inside Block, then drives Undo and Redo on the global data
 * model and compares snapshots taken by Contents. The remaining tests look at positions that no
 * longer fit, attributes replaced under the same name, element lifetime and edits that touch no
 * elements.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datamodel/dmattributearray.h"
#include "tests/datamodel/undotest.h"

namespace
{
// Distinct, non-default sample values of each array element type.
template <class T>
T Sample(int k);
template <>
int Sample<int>(int k) { return 10 + k; }
template <>
float Sample<float>(int k) { return 0.5f + float(k); }
// With two values to choose from, the samples alternate: V(0) and V(2) are true, V(1) and V(3) are
// false. For bool the Set case therefore writes the value slot 1 already holds.
template <>
bool Sample<bool>(int k) { return (k & 1) == 0; }
template <>
CUtlString Sample<CUtlString>(int k) { return CUtlString(std::string("text" + std::to_string(k)).c_str()); }
template <>
CUtlBinaryBlock Sample<CUtlBinaryBlock>(int k)
{
    const unsigned char bytes[] = {uint8_t(k), 0xab, uint8_t(k * 3)};
    CUtlBinaryBlock block;
    // The length cycles through 1, 2 and 3, so a replay has to restore sizes as well as bytes: k =
    // 1 gives {1, 0xab} and k = 2 gives {2, 0xab, 6}. k = 3 is one byte long like k = 0 and
    // differs from it by value.
    block.Set(bytes, 1 + k % 3);
    return block;
}
// k + 1 keeps sample 0 away from zero: the four times are 100, 200, 300 and 400.
template <>
DmeTime_t Sample<DmeTime_t>(int k) { return DmeTime_t(100 * (k + 1)); }
template <>
Color Sample<Color>(int k) { return Color(k, 2 * k, 3 * k, 200); }
template <>
Vector2D Sample<Vector2D>(int k) { return Vector2D(float(k), 1.0f); }
template <>
Vector Sample<Vector>(int k) { return Vector(float(k), 2.0f, 3.0f); }
template <>
Vector4D Sample<Vector4D>(int k) { return Vector4D(float(k), 2.0f, 3.0f, 4.0f); }
template <>
QAngle Sample<QAngle>(int k) { return QAngle(float(k), 5.0f, 6.0f); }
template <>
Quaternion Sample<Quaternion>(int k) { return Quaternion(float(k), 0.0f, 0.0f, 1.0f); }
template <>
KMatrix Sample<KMatrix>(int k)
{
    KMatrix m;
    m.m[0][0] = float(k + 1);
    m.m[3][3] = 1.0f;
    return m;
}

template <class T>
class ArrayUndoTest : public UndoTest
{
protected:
    using Op = CDmArrayAttributeOp<T>;
    static constexpr DmAttributeTypeId_t ARRAY_TYPE = Op::ARRAY_TYPE;

    void SetUp() override
    {
        // The base setup comes first because the lines below already use the file, the owner and
        // Create inherited from UndoTest.
        UndoTest::SetUp();
        // The owner must stay reachable when unreferenced elements are collected.
        g_pDataModel->SetFileRoot(m_File, Owner()->GetHandle());
        // Three values fill the array and the fourth, V(3), is the newcomer that edits write or
        // insert.
        for (int k = 0; k < 4; ++k)
        {
            // A handle has to name an element that exists in the data model, so these samples are
            // created here instead of computed by Sample.
            if constexpr (std::is_same_v<T, DmElementHandle_t>)
                m_Values.push_back(Create("DmElement", ("v" + std::to_string(k)).c_str()));
            else
                m_Values.push_back(Sample<T>(k));
        }
        // Drops whatever the setup recorded, so that the first Undo in a test meets the test's own
        // block.
        g_pDataModel->ClearUndo();
    }

    T V(int k) const { return m_Values[k]; }
    // The value that InsertMultipleBefore must leave in its new slots. It comes from the attribute
    // type's own default, which need not be what value-initialisation of T gives.
    static T Default()
    {
        T value{};
        CDmAttributeInfo<T>::SetDefaultValue(value);
        return value;
    }

    // A fresh attribute holding [v0, v1, v2], made with recording off.
    CDmAttribute* MakeArray()
    {
        CUndoSuspendGuard guard;
        // The counter gives each call its own name, a0, a1 and so on. Replays look attributes up
        // by name, so a reused name would let one case's records reach another case's array.
        const std::string name = "a" + std::to_string(m_nArrays++);
        CDmAttribute* pAttribute = Owner()->AddAttribute(name.c_str(), ARRAY_TYPE);
        for (int k = 0; k < 3; ++k)
            Op(pAttribute).InsertBefore(k, V(k));
        return pAttribute;
    }

    // Copies the elements out, so a snapshot stays as it was when the attribute is edited or
    // replayed later.
    static std::vector<T> Contents(CDmAttribute* pAttribute)
    {
        Op op(pAttribute);
        std::vector<T> out;
        for (int i = 0; i < op.Count(); ++i)
            out.push_back(op.Array()[i]);
        return out;
    }

    static bool Same(const std::vector<T>& a, const std::vector<T>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Written with == alone, which is the one comparison asked of an element type here.
            if (!(a[i] == b[i]))
                return false;
        }
        return true;
    }

    struct Case
    {
        const char* name;
        std::function<void(Op&)> edit;
        std::vector<T> expected;
    };

    // The expected lists assume the start [v0, v1, v2] from MakeArray. The edits capture their
    // values by copy because they run after this method has returned. FastRemove(1) fills the gap
    // with the last element, which for three elements gives {v0, v2}, the same as an ordered
    // removal would.
    std::vector<Case> Cases() const
    {
        const T v0 = V(0), v1 = V(1), v2 = V(2), v3 = V(3), d = Default();
        std::vector<Case> cases = {
            {"Set", [=](Op& op) { op.Set(1, v3); }, {v0, v3, v2}},
            {"SetMultiple", [=](Op& op) { const T values[] = {v3, v3}; op.SetMultiple(0, 2, values); }, {v3, v3, v2}},
            {"InsertMultipleBefore", [](Op& op) { op.InsertMultipleBefore(1, 2); }, {v0, d, d, v1, v2}},
            {"InsertMultipleBefore none", [](Op& op) { op.InsertMultipleBefore(1, 0); }, {v0, v1, v2}},
            {"InsertBefore", [=](Op& op) { op.InsertBefore(1, v3); }, {v0, v3, v1, v2}},
            {"FastRemove middle", [](Op& op) { op.FastRemove(1); }, {v0, v2}},
            {"FastRemove last", [](Op& op) { op.FastRemove(2); }, {v0, v1}},
            {"Remove", [](Op& op) { op.Remove(0); }, {v1, v2}},
            {"RemoveMultiple", [](Op& op) { op.RemoveMultiple(0, 2); }, {v2}},
            {"RemoveAll", [](Op& op) { op.RemoveAll(); }, {}},
            {"Purge", [](Op& op) { op.Purge(); }, {}},
            {"CopyArray", [=](Op& op) { const T values[] = {v3, v1}; op.CopyArray(values, 2); }, {v3, v1}},
        };
        // The condition depends on T, so for element arrays the SwapArray call is not even
        // instantiated.
        if constexpr (!Op::IS_ELEMENT_ARRAY)
        {
            cases.push_back({"SwapArray",
                             [=](Op& op) {
                                 // This vector dies when the edit returns, so undo cannot get the
                                 // old contents from it and must rely on what the record saved.
                                 CUtlVector<T> other;
                                 other.AddToTail(v3);
                                 op.SwapArray(other);
                             },
                             {v3}});
        }
        return cases;
    }

    std::vector<T> m_Values;
    int m_nArrays = 0;
};

using ArrayTypes = ::testing::Types<DmElementHandle_t, int, float, bool, CUtlString, CUtlBinaryBlock, DmeTime_t,
                                    Color, Vector2D, Vector, Vector4D, QAngle, Quaternion, KMatrix>;
TYPED_TEST_SUITE(ArrayUndoTest, ArrayTypes);

TYPED_TEST(ArrayUndoTest, EveryEditUndoesAndRedoes)
{
    using Op = typename TestFixture::Op;
    for (const auto& c : this->Cases())
    {
        SCOPED_TRACE(c.name);
        CDmAttribute* pAttribute = this->MakeArray();
        const auto initial = this->Contents(pAttribute);
        this->Block(c.name, [&] {
            Op op(pAttribute);
            c.edit(op);
        });
        EXPECT_TRUE(this->Same(this->Contents(pAttribute), c.expected));
        g_pDataModel->Undo();
        EXPECT_TRUE(this->Same(this->Contents(pAttribute), initial));
        g_pDataModel->Redo();
        EXPECT_TRUE(this->Same(this->Contents(pAttribute), c.expected));
        // The second undo shows that the redo left the record with enough state to go back once
        // more.
        g_pDataModel->Undo();
        EXPECT_TRUE(this->Same(this->Contents(pAttribute), initial));
    }
}

// Positions recorded against an array that was then changed with recording off: replays stay inside
// the array (the sanitizer would see anything else) and the array keeps a sane size.
TYPED_TEST(ArrayUndoTest, StalePositionsStayInsideTheArray)
{
    using Op = typename TestFixture::Op;
    for (const auto& c : this->Cases())
    {
        // Keeping 0 makes the recorded positions refer to an empty array; keeping 1 leaves at most
        // position 0 valid.
        for (int nKeep : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << c.name << " keeping " << nKeep);
            CDmAttribute* pAttribute = this->MakeArray();
            this->Block(c.name, [&] {
                Op op(pAttribute);
                c.edit(op);
            });
            {
                // With recording off the truncation adds no record, so the Undo below replays the
                // edit itself against an array it does not expect.
                CUndoSuspendGuard guard;
                Op op(pAttribute);
                op.RemoveMultiple(nKeep, op.Count() - nKeep);
            }
            g_pDataModel->Undo();
            // Five is the largest size a case reaches: three elements plus the two of
            // InsertMultipleBefore. Contents are not compared, since a stale replay has no single
            // right result.
            EXPECT_LE(Op(pAttribute).Count(), 5);
            g_pDataModel->Redo();
            EXPECT_LE(Op(pAttribute).Count(), 5);
            g_pDataModel->Undo();
            EXPECT_LE(Op(pAttribute).Count(), 5);
        }
    }
}

TYPED_TEST(ArrayUndoTest, ReplayFollowsTheAttributeByNameAndType)
{
    using Op = typename TestFixture::Op;
    CDmAttribute* pAttribute = this->MakeArray();
    // Copied into a string because the attribute is removed before the name is used again.
    const std::string name = pAttribute->GetName();
    this->Block("set", [&] { Op(pAttribute).Set(0, this->V(3)); });
    {
        // Replaced by an attribute of another type: the replay must leave it alone.
        CUndoSuspendGuard guard;
        this->Owner()->RemoveAttribute(name.c_str());
        // An int array is replaced by a float array and the other types by an int array, so the
        // new type differs from T's in each instantiation.
        this->Owner()->AddAttribute(name.c_str(), TestFixture::ARRAY_TYPE == AT_INT_ARRAY ? AT_FLOAT_ARRAY : AT_INT_ARRAY);
    }
    g_pDataModel->Undo();
    g_pDataModel->Redo();
    EXPECT_EQ(Op(this->Owner()->FindAttribute(name.c_str())).Count(), 0);
}

using ElementArrayUndoTest = ArrayUndoTest<DmElementHandle_t>;

TEST_F(ElementArrayUndoTest, RemovedElementsLiveUntilTheirRecordsAreWiped)
{
    CDmAttribute* pAttribute = MakeArray();
    const DmElementHandle_t hRemoved = V(1);
    // Only the array refers to the element now.
    Block("remove", [&] { Op(pAttribute).Remove(1); });
    // The collection would destroy the element if the removal record did not hold on to it, and
    // the undo would then put back a dead handle.
    g_DataModel.DeleteUnreferencedElements();
    ASSERT_NE(g_DataModel.GetElement(hRemoved), nullptr);

    g_DataModel.Undo();
    EXPECT_EQ(Op(pAttribute).Array()[1], hRemoved);
    // Redo takes the element out of the array again. Clearing the history next drops its last
    // holder, so the second collection destroys it, while V(0) survives through the array.
    g_DataModel.Redo();
    g_DataModel.ClearUndo();
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_EQ(g_DataModel.GetElement(hRemoved), nullptr);
    EXPECT_NE(g_DataModel.GetElement(V(0)), nullptr);
}
}  // namespace

namespace
{
using IntArrayUndoTest = ArrayUndoTest<int>;

TEST_F(IntArrayUndoTest, PurgeRedoReleasesStorageAndRemoveAllOfNothingKeepsNothing)
{
    CDmAttribute* pAttribute = MakeArray();
    Block("purge", [&] { Op(pAttribute).Purge(); });
    g_pDataModel->Undo();
    EXPECT_EQ(Op(pAttribute).Count(), 3);
    g_pDataModel->Redo();
    EXPECT_EQ(Op(pAttribute).Count(), 0);
    // A count of 0 would also fit a redo that merely emptied the array; the allocation shows that
    // the storage was given back too.
    EXPECT_EQ(Op(pAttribute).Array().NumAllocated(), 0);

    Block("clear", [&] { Op(pAttribute).RemoveAll(); });
    // Clearing the empty array still has to count as a step of its own. Were it not recorded, this
    // undo would take back the purge and the count would be 3.
    g_pDataModel->Undo();
    EXPECT_EQ(Op(pAttribute).Count(), 0);
    g_pDataModel->Redo();
    EXPECT_EQ(Op(pAttribute).Count(), 0);
}
}  // namespace

namespace
{
using IntArrayUndoTest = ArrayUndoTest<int>;

// Gathers the flags of successive calls with OR, so a bit raised in one call is still seen after a
// later call without it.
struct CFlagListener final : IDmChangeListener
{
    void OnDataChanged(const char*, int, int nFlags) override { m_nFlags |= nFlags; }
    int m_nFlags = 0;
};

// An insertion or removal of no elements is still an edit (the owner is told, the attribute marked,
// the size-change bit raised); its replay is too, apart from the undo of a removal, which puts back
// each removed element and so has nothing to do.
TEST_F(IntArrayUndoTest, EditsOfNoElementsReplayInFull)
{
    auto* pOwner = static_cast<CDmeTestBase*>(CreateElement("DmeTestBase", "counted"));
    CDmAttribute* pArray = pOwner->AddAttribute("values", AT_INT_ARRAY);
    pArray->AddFlag(FATTRIB_HAS_CALLBACK);
    // Three elements make position 1 valid for the edits of no elements and give a size that must
    // not change.
    Op(pArray).InsertMultipleBefore(0, 3);
    g_pDataModel->ClearUndo();
    CFlagListener listener;
    g_pDataModel->InstallNotificationCallback(&listener);

    struct Case
    {
        const char* name;
        std::function<void(Op&)> edit;
        bool bUndoEdits;
        bool bRedoEdits;
    };
    const Case cases[] = {
        {"insert none", [](Op& op) { op.InsertMultipleBefore(1, 0); }, true, true},
        {"remove none", [](Op& op) { op.RemoveMultiple(1, 0); }, false, true},
    };
    for (const Case& c : cases)
    {
        Block(c.name, [&] {
            Op op(pArray);
            c.edit(op);
        });
        // Runs one replay and checks its side effects. The dirty flags, the callback count and the
        // gathered flags are reset first, so what is measured comes from this replay and not from
        // the edit or the replay before it.
        auto replay = [&](const char* pWhat, void (IDataModel::*pfnReplay)(), bool bEdits) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << pWhat);
            pArray->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);
            pOwner->m_nChangeCallbacks = 0;
            listener.m_nFlags = 0;
            (g_pDataModel->*pfnReplay)();
            EXPECT_EQ(pOwner->m_nChangeCallbacks, bEdits ? 1 : 0);
            EXPECT_EQ(pArray->IsFlagSet(FATTRIB_DIRTY), bEdits);
            EXPECT_EQ(pArray->IsFlagSet(FATTRIB_OPERATOR_DIRTY), bEdits);
            // Masked to the size bit, since other notification bits do not matter here.
            EXPECT_EQ(listener.m_nFlags & NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE, bEdits ? NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE : 0);
            EXPECT_EQ(Op(pArray).Count(), 3);
        };
        replay("undo", &IDataModel::Undo, c.bUndoEdits);
        replay("redo", &IDataModel::Redo, c.bRedoEdits);
    }
    // The listener lives on the stack, so it must be taken out before the test returns. The checks
    // since its installation are EXPECTs, which do not return early and so cannot skip this line.
    g_pDataModel->RemoveNotificationCallback(&listener);
}
}  // namespace
