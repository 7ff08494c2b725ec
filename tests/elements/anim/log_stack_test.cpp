/*
 * Checks how a log answers from its stack of layers, how adding a layer is undone, and how curve
 * info shapes the values between and around keys. A query goes to the topmost layer whose keys
 * span the time, with the base layer answering where none does; that layer then interpolates,
 * holds a key or follows its curve types. Curve info belongs to the log, but each layer keeps its
 * own array of curve types, so attaching, replacing or detaching it has to update them all. The
 * undo tests share a fixture whose history starts empty, because they count records and elements.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

using LogStack = LogTest;

// A curve type packs two interpolators: the high byte shapes the segment arriving at the key, the
// low byte the segment leaving it. Here both sides are linear.
constexpr int kLinear = (INTERPOLATE_LINEAR_INTERP << 8) | INTERPOLATE_LINEAR_INTERP;

// Puts a layer on top of the stack and fills it. Keys are set without forcing, so a time given
// twice would keep only its last value. The cast relies on a float log making float layers.
CDmeTypedLogLayer<float>* AddFloatLayer(CDmeTypedLog<float>* pLog, const std::vector<std::pair<int, float>>& keys)
{
    auto* pLayer = static_cast<CDmeTypedLogLayer<float>*>(pLog->AddNewLayer());
    for (const auto& key : keys)
        pLayer->SetKey(DmeTime_t(key.first), key.second, 0);
    return pLayer;
}

TEST_F(LogStack, TopmostCoveringLayerAnswers)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {100, 100.0f}});
    AddFloatLayer(pLog, {{40, 1000.0f}, {60, 2000.0f}});
    const struct
    {
        int nTime;
        int nLayer;
        float flValue;
        float flBelowTop;
    } cases[] = {
        {39, 0, 39.0f, 39.0f},     {40, 1, 1000.0f, 40.0f}, {50, 1, 1500.0f, 50.0f},
        {60, 1, 2000.0f, 60.0f},   {61, 0, 61.0f, 61.0f},   {200, 0, 100.0f, 100.0f},
        {-10, 0, 0.0f, 0.0f},
    };
    // The upper layer covers 40 to 60, both ends included, so 39 and 61 fall through to the base.
    // At 50 it gives 1500, halfway from 1000 to 2000, while the query skipping the top gives the
    // base's 50. Times outside every layer, such as 200 and -10, still go to layer 0, which holds
    // its end value.
    for (const auto& c : cases)
    {
        EXPECT_EQ(pLog->FindLayerForTime(DmeTime_t(c.nTime)), c.nLayer) << c.nTime;
        EXPECT_FLOAT_EQ(pLog->GetValue(DmeTime_t(c.nTime)), c.flValue) << c.nTime;
        EXPECT_FLOAT_EQ(pLog->GetValueSkippingTopLayer(DmeTime_t(c.nTime)), c.flBelowTop) << c.nTime;
    }
    EXPECT_EQ(pLog->GetBeginTime(), DmeTime_t(0));
    EXPECT_EQ(pLog->GetEndTime(), DmeTime_t(100));

    // A layer reaching MINTIME or MAXTIME never covers a time, nor bounds the log.
    AddFloatLayer(pLog, {{DMETIME_MINTIME.GetTenthsOfMS(), 7.0f}, {55, 7.0f}});
    AddFloatLayer(pLog, {{45, 9.0f}, {DMETIME_MAXTIME.GetTenthsOfMS(), 9.0f}});
    // Time 50 lies within the spans of both new layers, 2 and 3, yet layer 1 still answers.
    EXPECT_EQ(pLog->FindLayerForTime(DmeTime_t(50)), 1);
    EXPECT_FLOAT_EQ(pLog->GetValue(DmeTime_t(50)), 1500.0f);
    EXPECT_EQ(pLog->GetBeginTime(), DmeTime_t(0));
    EXPECT_EQ(pLog->GetEndTime(), DmeTime_t(100));
    // The second argument is an exclusive upper index: 1 leaves only layer 0 to search, 0 leaves
    // nothing, and a number past the stack searches all of it.
    EXPECT_EQ(pLog->FindLayerForTimeBelow(DmeTime_t(50), 1), 0);
    EXPECT_EQ(pLog->FindLayerForTimeBelow(DmeTime_t(50), 100), 1);
    EXPECT_EQ(pLog->FindLayerForTimeBelow(DmeTime_t(50), 0), -1);
}

TEST_F(LogStack, ValuesOfALogWithoutLayers)
{
    CDmeTypedLog<Quaternion>* pQuats = NewLog<Quaternion>();
    CDmeTypedLog<Color>* pColors = NewLog<Color>();
    // A new log starts with one layer, so the first removal returns it and the next, on an empty
    // stack, returns null.
    EXPECT_NE(pQuats->RemoveLastLayer(), nullptr);
    EXPECT_NE(pColors->RemoveLastLayer(), nullptr);
    EXPECT_EQ(pQuats->RemoveLastLayer(), nullptr);
    // Without layers the answer is the type's zero value, which for a rotation is the identity and
    // for a colour is opaque black rather than all zeros.
    EXPECT_EQ(pQuats->GetValue(DmeTime_t(5)), kIdentityQuaternion);
    EXPECT_EQ(pColors->GetValue(DmeTime_t(5)), Color(0, 0, 0, 255));
    EXPECT_EQ(pQuats->GetValueSkippingTopLayer(DmeTime_t(5)), kIdentityQuaternion);
    EXPECT_EQ(pQuats->FindLayerForTime(DmeTime_t(5)), -1);
    // With nothing to bound it, the log spans the whole time range.
    EXPECT_EQ(pQuats->GetBeginTime(), DMETIME_MINTIME);
    EXPECT_EQ(pQuats->GetEndTime(), DMETIME_MAXTIME);
    EXPECT_TRUE(pQuats->IsEmpty());
    EXPECT_TRUE(pQuats->IsConstantValued());
    // Edits on a log without layers report that nothing was done, through false or index -1.
    EXPECT_FALSE(pQuats->TruncateAtTime(DmeTime_t(0)));
    EXPECT_EQ(pQuats->InsertKeyAtTime(DmeTime_t(0), 0), -1);

    CDmElement* pTarget = Create("DmElement", "target");
    pTarget->SetValue("color", Color(1, 2, 3, 4));
    // The zero value is really written, replacing the old colour; the attribute is not left as it
    // was. Index -1 goes with an attribute that is not an array.
    pColors->CopyValueToAttribute(DmeTime_t(0), pTarget->FindAttribute("color"), -1);
    EXPECT_EQ(pTarget->GetValue<Color>("color"), Color(0, 0, 0, 255));
}

TEST_F(LogStack, DefaultValueAnswersOnlyForALayerWithoutKeys)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    pLog->SetValue("defaultvalue", 4.0f);
    // The default is set but not switched on, so a layer without keys still answers zero.
    EXPECT_EQ(pLog->GetValue(DmeTime_t(3)), 0.0f);
    pLog->SetValue("usedefaultvalue", true);
    EXPECT_EQ(pLog->GetValue(DmeTime_t(3)), 4.0f);
    // One key is enough to end the use of the default: time 3 lies before the key at 10, yet it
    // answers that key's 2.0.
    pLog->GetTopLayer()->SetKey(DmeTime_t(10), 2.0f, 0);
    EXPECT_EQ(pLog->GetValue(DmeTime_t(3)), 2.0f);

    // A layer without a log answers the zero value.
    CDmeTypedLogLayer<float>* pFree = CreateElement<CDmeTypedLogLayer<float>>("free", m_File);
    ASSERT_NE(pFree, nullptr);
    EXPECT_EQ(pFree->GetValue(DmeTime_t(3)), 0.0f);
}

// Halfway between two keys, per value type.
template <class T>
class LogHalfway : public LogTest
{
};
// Runs the test below once for each type in the shared list of value types.
TYPED_TEST_SUITE(LogHalfway, LogValueTypes);

// Gives each type a pair of keys and the check for the value halfway between them. The general
// template is only declared, so a type added to the list without its own specialization fails to
// compile.
template <class T>
struct Halfway;
template <>
struct Halfway<float>
{
    static std::pair<float, float> Keys() { return {0.0f, 10.0f}; }
    static bool Check(float v) { return v == 5.0f; }
};
template <>
struct Halfway<Vector>
{
    static std::pair<Vector, Vector> Keys() { return {Vector(0, 0, 0), Vector(2, 4, 6)}; }
    static bool Check(const Vector& v) { return v == Vector(1, 2, 3); }
};
template <>
struct Halfway<Vector2D>
{
    static std::pair<Vector2D, Vector2D> Keys() { return {Vector2D(0, 0), Vector2D(2, 4)}; }
    static bool Check(const Vector2D& v) { return v == Vector2D(1, 2); }
};
// The earlier key's value is expected here, not the midpoint (1, 2, 3, 4).
template <>
struct Halfway<Vector4D>
{
    static std::pair<Vector4D, Vector4D> Keys() { return {Vector4D(0, 0, 0, 0), Vector4D(2, 4, 6, 8)}; }
    static bool Check(const Vector4D& v) { return v == Vector4D(0, 0, 0, 0); }
};
// Integers hold the earlier key: 3, not the midpoint 6.
template <>
struct Halfway<int>
{
    static std::pair<int, int> Keys() { return {3, 9}; }
    static bool Check(int v) { return v == 3; }
};
// Times interpolate in whole ticks, so half of 3 is cut from 1.5 to 1.
template <>
struct Halfway<DmeTime_t>
{
    static std::pair<DmeTime_t, DmeTime_t> Keys() { return {DmeTime_t(0), DmeTime_t(3)}; }
    static bool Check(DmeTime_t v) { return v == DmeTime_t(1); }
};
// Compared as rotations, since q and -q describe the same turn and rounding may differ.
template <>
struct Halfway<Quaternion>
{
    static std::pair<Quaternion, Quaternion> Keys() { return {RotationZ(0), RotationZ(90)}; }
    static bool Check(const Quaternion& v) { return SameRotation(v, RotationZ(45)); }
};
template <>
struct Halfway<bool>
{
    static std::pair<bool, bool> Keys() { return {false, true}; }
    static bool Check(bool v) { return !v; }
};
// Each channel is cut to a whole number: 127.5 gives 127, 100 gives 50 and 0.5 gives 0.
template <>
struct Halfway<Color>
{
    static std::pair<Color, Color> Keys() { return {Color(0, 0, 0, 0), Color(255, 100, 1, 255)}; }
    static bool Check(const Color& v) { return v == Color(127, 50, 0, 127); }
};
// The small tolerance allows for rounding in the interpolated angles.
template <>
struct Halfway<QAngle>
{
    static std::pair<QAngle, QAngle> Keys() { return {QAngle(0, 0, 0), QAngle(0, 90, 0)}; }
    static bool Check(const QAngle& v) { return std::abs(v.x) < 1e-3f && std::abs(v.y - 45.0f) < 1e-3f; }
};
// Matrices are not blended; the first key's matrix holds until the next key.
template <>
struct Halfway<KMatrix>
{
    static std::pair<KMatrix, KMatrix> Keys() { return {Sample<KMatrix>(0), Sample<KMatrix>(1)}; }
    static bool Check(const KMatrix& v) { return v == Sample<KMatrix>(0); }
};
template <>
struct Halfway<CUtlString>
{
    static std::pair<CUtlString, CUtlString> Keys() { return {CUtlString("early"), CUtlString("late")}; }
    static bool Check(const CUtlString& v) { return v == CUtlString("early"); }
};

TYPED_TEST(LogHalfway, InterpolatesOrHolds)
{
    const auto keys = Halfway<TypeParam>::Keys();
    // The fixture is a dependent base class inside a typed test, so the member template has to be
    // called through this with the template keyword.
    CDmeTypedLog<TypeParam>* pLog = this->template LogWithKeys<TypeParam>({{0, keys.first}, {20, keys.second}});
    EXPECT_TRUE(Halfway<TypeParam>::Check(pLog->GetValue(DmeTime_t(10))));
    // Outside the keys the nearest end key's value holds, for types that interpolate and types
    // that do not.
    EXPECT_TRUE(pLog->GetValue(DmeTime_t(-5)) == keys.first);
    EXPECT_TRUE(pLog->GetValue(DmeTime_t(25)) == keys.second);
    // The answer is a value of its own: a second query does not change the first.
    const TypeParam first = pLog->GetValue(DmeTime_t(10));
    // This query lands exactly on the last key, which gives a different answer from the one kept
    // in first.
    const TypeParam second = pLog->GetValue(DmeTime_t(20));
    EXPECT_TRUE(Halfway<TypeParam>::Check(first));
    EXPECT_TRUE(second == keys.second);
}

TEST_F(LogStack, ComponentsAndAttributeWrites)
{
    CDmeTypedLog<Vector> * pLog = LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {10, Vector(2, 4, 6)}});
    // Component 1 is y, halfway from 0 to 4. A string has no numeric components, so the next query
    // answers 0.
    EXPECT_FLOAT_EQ(pLog->GetComponent(DmeTime_t(5), 1), 2.0f);
    EXPECT_EQ(LogWithKeys<CUtlString>({{0, CUtlString("x")}})->GetComponent(DmeTime_t(0), 0), 0.0f);

    // Components outside the mask come from the layer's value at the time.
    Vector masked;
    // Mask 5 sets bits 0 and 2, so x and z come from the given vector, while y is the layer's 2 at
    // time 5.
    pLog->GetTopLayer()->ApplyComponentMask(masked, DmeTime_t(5), Vector(7, 8, 9), 5);
    EXPECT_EQ(masked, Vector(7, 2, 9));
    CDmeTypedLog<Quaternion>* pTurns = LogWithKeys<Quaternion>({{0, RotationZ(40)}});
    Quaternion turned;
    // For a rotation the mask picks angles, with bit 1 standing for yaw. Mask 7 takes all three
    // and must give the rotation back exactly, while 5 leaves yaw to the layer's 40 degrees and 2
    // takes only yaw from the given 10.
    pTurns->GetTopLayer()->ApplyComponentMask(turned, DmeTime_t(0), RotationZ(10), 7);
    EXPECT_EQ(turned, RotationZ(10));
    pTurns->GetTopLayer()->ApplyComponentMask(turned, DmeTime_t(0), RotationZ(10), 5);  // yaw from the layer
    EXPECT_TRUE(SameRotation(turned, RotationZ(40)));
    pTurns->GetTopLayer()->ApplyComponentMask(turned, DmeTime_t(0), RotationZ(10), 2);
    EXPECT_TRUE(SameRotation(turned, RotationZ(10)));

    CDmElement* pTarget = Create("DmElement", "target");
    pTarget->SetValue("position", Vector(9, 9, 9));
    CUtlVector<Vector> positions;
    positions.AddToTail(Vector(0, 0, 0));
    positions.AddToTail(Vector(0, 0, 0));
    // An array attribute takes the log's value at one index, so the element beside it must stay
    // unchanged and the array must not grow.
    CDmAttribute* pArray = pTarget->AddAttribute("positions", AT_VECTOR3_ARRAY);
    pArray->SetValue(AT_VECTOR3_ARRAY, &positions);

    pLog->CopyValueToAttribute(DmeTime_t(5), pTarget->FindAttribute("position"), -1);
    EXPECT_EQ(pTarget->GetValue<Vector>("position"), Vector(1, 2, 3));
    pLog->CopyValueToAttribute(DmeTime_t(10), pArray, 1);
    pLog->CopyValueToAttribute(DmeTime_t(10), pArray, 2);  // outside the array: ignored
    const CUtlVector<Vector>& written = pArray->GetValue<CUtlVector<Vector>>();
    ASSERT_EQ(written.Count(), 2);
    EXPECT_EQ(written[0], Vector(0, 0, 0));
    EXPECT_EQ(written[1], Vector(2, 4, 6));

    // Below the top: the topmost covering layer under the top layer.
    CDmeTypedLog<float>* pStack = LogWithKeys<float>({{0, 1.0f}, {100, 1.0f}});
    AddFloatLayer(pStack, {{10, 2.0f}, {90, 2.0f}});
    AddFloatLayer(pStack, {{20, 3.0f}, {80, 3.0f}});
    pTarget->SetValue("weight", 0.0f);
    // The top layer is left out even though it covers 50, so the middle layer's 2.0 is written. At
    // 15 the middle layer still covers the time, and at 5 only the base remains.
    pStack->CopyValueBelowTopToAttribute(DmeTime_t(50), pTarget->FindAttribute("weight"), -1);
    EXPECT_EQ(pTarget->GetValue<float>("weight"), 2.0f);
    pStack->CopyValueBelowTopToAttribute(DmeTime_t(15), pTarget->FindAttribute("weight"), -1);
    EXPECT_EQ(pTarget->GetValue<float>("weight"), 2.0f);
    pStack->CopyValueBelowTopToAttribute(DmeTime_t(5), pTarget->FindAttribute("weight"), -1);
    EXPECT_EQ(pTarget->GetValue<float>("weight"), 1.0f);
}

// Layer-added undo ---------------------------------------------------------------------------------

class LogLayerUndo : public LogTest
{
protected:
    // The log is made before undo is switched on and the history is cleared last, so each test
    // starts with no records and a log holding one layer.
    void SetUp() override
    {
        LogTest::SetUp();
        m_pLog = NewLog<float>();
        g_pDataModel->SetFileRoot(m_File, m_pLog->GetHandle());
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
    }

    // Adds a layer inside a single undo step. It returns a handle rather than a pointer, because
    // the tests look the layer up again after undo has taken it away, when a pointer could not
    // tell whether it still resolves.
    DmElementHandle_t AddLayerAsOneStep()
    {
        g_pDataModel->PushUndo("add layer", "add layer");
        const CDmeLogLayer* pLayer = m_pLog->AddNewLayer();
        g_pDataModel->PopUndo();
        return pLayer ? pLayer->GetHandle() : DMELEMENT_HANDLE_INVALID;
    }

    CDmeTypedLog<float>* m_pLog = nullptr;
};

TEST_F(LogLayerUndo, OneRecordUndoneAndRedone)
{
    const DmElementHandle_t hLayer = AddLayerAsOneStep();
    ASSERT_EQ(m_pLog->GetNumLayers(), 2);
    CUtlVector<DmUndoRecordInfo> records;
    g_pDataModel->GetUndoInfo(records);
    // Adding the layer must leave exactly one record; separate records for the attribute changes
    // it makes would show up here.
    ASSERT_EQ(records.Count(), 1);
    EXPECT_STREQ(records[0].m_pDesc, "AddNewLayer");

    g_pDataModel->Undo();
    EXPECT_EQ(m_pLog->GetNumLayers(), 1);
    // While the step is undone the handle resolves to nothing, and redo must bring back the same
    // layer under the same handle instead of making a new one.
    EXPECT_EQ(g_pDataModel->GetElement(hLayer), nullptr);
    g_pDataModel->Redo();
    ASSERT_EQ(m_pLog->GetNumLayers(), 2);
    EXPECT_EQ(m_pLog->GetTopLayer()->GetHandle(), hLayer);
    EXPECT_EQ(m_pLog->GetTopLayer()->GetOwnerLog(), m_pLog);
}

TEST_F(LogLayerUndo, ClearingTheHistoryDestroysOnlyAnUndoneLayer)
{
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    AddLayerAsOneStep();
    // The added layer is still in use by the log, so dropping its record must not destroy it.
    g_pDataModel->ClearUndo();
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements + 1);
    EXPECT_EQ(m_pLog->GetNumLayers(), 2);

    AddLayerAsOneStep();
    g_pDataModel->Undo();
    // The undone layer still counts among the file's elements, since redo may need it: two layers
    // were added, hence nElements + 2. Clearing the history ends that need, so the count falls by
    // one.
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements + 2);
    g_pDataModel->ClearUndo();
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements + 1);
    EXPECT_EQ(m_pLog->GetNumLayers(), 2);
}

// The record holds its log weakly: once the log is gone undo and redo do nothing.
TEST_F(LogLayerUndo, UndoAfterTheLogIsGoneDoesNothing)
{
    const DmElementHandle_t hLayer = AddLayerAsOneStep();
    // With undo off, destroying the log leaves no record of its own, so the Undo below meets the
    // layer record first.
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->DestroyElement(m_pLog->GetHandle());
    // The element is destroyed, so the fixture's pointer must not be used again.
    m_pLog = nullptr;
    g_pDataModel->Undo();
    // The layer still resolves, which shows that undo did not detach it and redo changed nothing.
    EXPECT_NE(g_pDataModel->GetElement(hLayer), nullptr);
    g_pDataModel->Redo();
    EXPECT_NE(g_pDataModel->GetElement(hLayer), nullptr);
}

TEST_F(LogLayerUndo, DescriptionNamesLogCountAndTopLayer)
{
    // The record is built by hand below, so the layers are added without creating records of their
    // own.
    g_pDataModel->SetUndoEnabled(false);
    m_pLog->AddNewLayer();
    m_pLog->AddNewLayer();
    // The log now has three layers, the initial one and the two just added, so the text must say
    // lc[3] and name the layer at index 2.
    const CUndoLayerAdded<float> record("AddNewLayer", m_pLog);
    char expected[512];
    snprintf(expected, sizeof(expected), "addlayer: log %p lc[3], layer %p", static_cast<void*>(m_pLog),
             static_cast<void*>(m_pLog->GetLayer(2)));
    EXPECT_STREQ(record.GetDescriptionText(), expected);
    // The C library decides how %p prints; this pattern expects a 0x prefix and lowercase hex
    // digits.
    EXPECT_THAT(record.GetDescriptionText(), ::testing::MatchesRegex("addlayer: log 0x[0-9a-f]+ lc\\[3\\], layer 0x[0-9a-f]+"));

    while (m_pLog->GetNumLayers() > 0)
        m_pLog->RemoveLastLayer();
    // The text is put together from the log's present state, so the same record now reports no
    // layers and NULL.
    EXPECT_THAT(record.GetDescriptionText(), ::testing::MatchesRegex("addlayer: log 0x[0-9a-f]+ lc\\[0\\], layer NULL"));
}

// Curve info ---------------------------------------------------------------------------------------

TEST_F(LogStack, CurveInfoAttachAndDetach)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}, {20, 0.0f}});
    CDmeCurveInfo* pCurveInfo = pLog->GetOrCreateCurveInfo();
    ASSERT_NE(pCurveInfo, nullptr);
    EXPECT_STREQ(pCurveInfo->GetName(), "curveinfo");
    EXPECT_EQ(pCurveInfo->GetFileId(), m_File);
    // A second call must return the curve info already attached, not replace it.
    EXPECT_EQ(pLog->GetOrCreateCurveInfo(), pCurveInfo);
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0, 0, 0}));

    pLog->GetTopLayer()->SetKey(DmeTime_t(10), 1.0f, 0x0707);
    CDmeTypedCurveInfo<float>* pOther = CreateElement<CDmeTypedCurveInfo<float>>("other", m_File);
    pOther->SetValue("defaultCurveType", 0x0203);
    // Attaching another curve info resets every key to its default, including the key that was
    // just given 0x0707.
    pLog->SetCurveInfo(pOther);
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0x0203, 0x0203, 0x0203}));
    EXPECT_EQ(pLog->GetDefaultCurveType(), 0x0203);

    pLog->SetCurveInfo(nullptr);
    EXPECT_FALSE(pLog->HasCurveInfo());
    EXPECT_TRUE(CurveTypes(pLog->GetTopLayer()).empty());
    // The handle belongs to the first curve info, which was replaced and then left with no log; it
    // must still exist.
    EXPECT_NE(g_pDataModel->GetElement(pCurveInfo->GetHandle()), nullptr) << "detaching does not destroy";

    // An edit of the attribute itself refreshes the layers too.
    pLog->SetValue("curveinfo", pOther->GetHandle());
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0x0203, 0x0203, 0x0203}));
}

// Loading a file leaves the curve types the file holds, even where they differ from the default.
TEST_F(LogStack, CurveTypesReadFromAFileStay)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}});
    // The default differs from both key types, so a refresh of the layers during loading would
    // show up as 0x0606 on both keys.
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", 0x0606);
    pLog->GetTopLayer()->SetKey(DmeTime_t(0), 0.0f, 0x0101);
    pLog->GetTopLayer()->SetKey(DmeTime_t(10), 1.0f, 0x0202);
    auto* pRead = dynamic_cast<CDmeTypedLog<float>*>(SaveAndReload(pLog, "keyvalues2"));
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(CurveTypes(pRead->GetTopLayer()), (std::vector<int>{0x0101, 0x0202}));
}

TEST_F(LogStack, EdgeValues)
{
    CDmeTypedCurveInfo<Vector>* pVectors = CreateElement<CDmeTypedCurveInfo<Vector>>("v", m_File);
    CDmeTypedCurveInfo<Quaternion>* pQuats = CreateElement<CDmeTypedCurveInfo<Quaternion>>("q", m_File);
    // Both the names and their order are checked, so adding, renaming or moving an attribute fails
    // here.
    EXPECT_EQ(AttributeNames(pVectors),
              (std::vector<std::string>{"name", "defaultCurveType", "minvalue", "maxvalue", "useEdgeInfo",
                                        "defaultEdgeZeroValue", "rightEdgeTime", "leftEdgeActive", "leftEdgeValue",
                                        "leftEdgeCurveType", "rightEdgeActive", "rightEdgeValue",
                                        "rightEdgeCurveType"}));
    // Edge values take the type of the log's values, not a plain float.
    for (const char* pName : {"defaultEdgeZeroValue", "leftEdgeValue", "rightEdgeValue"})
        EXPECT_EQ(pVectors->FindAttribute(pName)->GetType(), AT_VECTOR3) << pName;
    EXPECT_EQ(pVectors->GetMaxValue(), 1.0f);

    Vector v;
    Quaternion q;
    pVectors->SetValue("defaultEdgeZeroValue", Vector(1, 1, 1));
    pVectors->SetValue("rightEdgeValue", Vector(2, 2, 2));
    pVectors->SetValue("rightEdgeActive", true);
    // The right edge is marked active, but useEdgeInfo is off and overrides it.
    pVectors->GetEdgeValue(LOG_EDGE_RIGHT, v);
    EXPECT_EQ(v, Vector(0, 0, 0)) << "edge info off";
    pQuats->GetEdgeValue(LOG_EDGE_LEFT, q);
    EXPECT_EQ(q, kIdentityQuaternion) << "edge info off: a rotation, not all zeros";

    pVectors->SetValue("useEdgeInfo", true);
    // With edge info on, an inactive edge gives the default edge value and an active one gives its
    // own, so left is 1 and right is 2.
    pVectors->GetEdgeValue(LOG_EDGE_LEFT, v);
    EXPECT_EQ(v, Vector(1, 1, 1));
    pVectors->GetEdgeValue(LOG_EDGE_RIGHT, v);
    EXPECT_EQ(v, Vector(2, 2, 2));

    CDmeTypedLog<float>* pLog = NewLog<float>();
    CDmeCurveInfo* pFloats = pLog->GetOrCreateCurveInfo();
    pFloats->SetValue("useEdgeInfo", true);
    pFloats->SetValue("leftEdgeActive", true);
    pFloats->SetValue("leftEdgeValue", 0.25f);
    float f = 0.0f;
    // The log and its layer both pass the question on to the log's curve info, so they must agree.
    pLog->GetEdgeValue(LOG_EDGE_LEFT, f);
    EXPECT_EQ(f, 0.25f);
    pLog->GetTopLayer()->GetEdgeValue(LOG_EDGE_LEFT, f);
    EXPECT_EQ(f, 0.25f);
}

// Curve-typed evaluation: with and without a curve info, on and between keys, and around both ends.
TEST_F(LogStack, CurveEvaluationAroundTheKeys)
{
    const std::vector<std::pair<int, float>> keys = {{100, 0.2f}, {200, 0.6f}, {300, 0.4f}};
    CDmeTypedLog<float>* pPlain = LogWithKeys<float>(keys);
    CDmeTypedLog<float>* pCurved = LogWithKeys<float>(keys);
    CDmeCurveInfo* pCurveInfo = pCurved->GetOrCreateCurveInfo();
    pCurveInfo->SetValue("defaultCurveType", kLinear);
    const struct
    {
        int nTime;
        float flPlain, flCurved;
    } cases[] = {
        {100, 0.2f, 0.2f}, {150, 0.4f, 0.4f}, {250, 0.5f, 0.5f},
        {50, 0.2f, 0.1f},  // before the first key the curve starts at the left edge key (0 at time 0)
        {400, 0.4f, 0.4f},  // without a right edge time the last key holds
    };
    // At 50 the plain log holds its first key's 0.2, while the curved one is halfway from 0 at
    // time 0 to 0.2 at time 100, giving 0.1.
    for (const auto& c : cases)
    {
        EXPECT_NEAR(pPlain->GetValue(DmeTime_t(c.nTime)), c.flPlain, 1e-6f) << c.nTime;
        EXPECT_NEAR(pCurved->GetValue(DmeTime_t(c.nTime)), c.flCurved, 1e-6f) << c.nTime;
    }

    pCurveInfo->SetValue("rightEdgeTime", DmeTime_t(500));
    pCurveInfo->SetValue("useEdgeInfo", true);
    pCurveInfo->SetValue("rightEdgeActive", true);
    pCurveInfo->SetValue("rightEdgeValue", 1.0f);
    // The right edge now acts as a key of 1.0 at 500, so 400 is halfway from 0.4 to 1.0. Past 500
    // the edge value holds.
    EXPECT_NEAR(pCurved->GetValue(DmeTime_t(400)), 0.7f, 1e-6f);
    EXPECT_EQ(pCurved->GetValue(DmeTime_t(600)), 1.0f);

    // Past the right edge a vector log holds the edge value as a float log does.
    CDmeTypedLog<Vector>* pVectors = LogWithKeys<Vector>({{100, Vector(1, 1, 1)}, {200, Vector(2, 2, 2)}});
    CDmeCurveInfo* pVectorCurve = pVectors->GetOrCreateCurveInfo();
    pVectorCurve->SetValue("defaultCurveType", kLinear);
    pVectorCurve->SetValue("rightEdgeTime", DmeTime_t(300));
    pVectorCurve->SetValue("useEdgeInfo", true);
    pVectorCurve->SetValue("defaultEdgeZeroValue", Vector(5, 5, 5));
    // The right edge is not active here, so the default edge value of 5 stands at 300, and 250 is
    // halfway from 2 to 5.
    EXPECT_NEAR(pVectors->GetValue(DmeTime_t(250)).y, 3.5f, 1e-5f);
    EXPECT_EQ(pVectors->GetValue(DmeTime_t(400)), Vector(5, 5, 5));
}

TEST_F(LogStack, CurveTypesOfKeysAndHolds)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}, {20, 0.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    // A short array: key 0 holds, the keys it does not reach take the default.
    CUtlVector<int> types;
    types.AddToTail((INTERPOLATE_HOLD << 8) | INTERPOLATE_HOLD);
    pLayer->FindAttribute("curvetypes")->SetValue(AT_INT_ARRAY, &types);
    // Key 0 leaves with a hold, so its 0.0 stays until time 10; the segment after it is linear,
    // and 15 is halfway from 1.0 down to 0.0.
    EXPECT_EQ(pLog->GetValue(DmeTime_t(5)), 0.0f);
    EXPECT_NEAR(pLog->GetValue(DmeTime_t(15)), 0.5f, 1e-6f);

    // An incoming hold on the later key gives that key's value over the whole segment.
    pLayer->SetKey(DmeTime_t(20), 0.0f, (INTERPOLATE_HOLD << 8) | INTERPOLATE_LINEAR_INTERP);
    // A linear segment would still be near 0.9 just after the key at 10; the hold arriving at key
    // 20 makes it 0.0 already.
    EXPECT_EQ(pLog->GetValue(DmeTime_t(11)), 0.0f);
}

TEST_F(LogStack, CurvesOfRotationsAndTimes)
{
    // Before the first key a rotation curve starts from the identity, so every answer is a rotation.
    CDmeTypedLog<Quaternion>* pQuats = LogWithKeys<Quaternion>({{100, RotationZ(80)}, {200, RotationZ(90)}});
    pQuats->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    const Quaternion q = pQuats->GetValue(DmeTime_t(50));
    // Blending from an all-zero start would shrink the quaternion, so its length is checked as
    // well as its angle. Time 50 is halfway from no turn at 0 to 80 degrees at 100.
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    EXPECT_TRUE(SameRotation(q, RotationZ(40)));

    // Times have no curves: without a curve info they interpolate, with one every time answers the
    // invalid time.
    CDmeTypedLog<DmeTime_t>* pTimes = LogWithKeys<DmeTime_t>({{0, DmeTime_t(0)}, {10, DmeTime_t(100)}});
    EXPECT_EQ(pTimes->GetValue(DmeTime_t(5)), DmeTime_t(50));
    pTimes->GetOrCreateCurveInfo();
    // The times lie before, on, between and after the keys, so no position escapes the rule.
    for (const int nTime : {-5, 0, 5, 10, 20})
        EXPECT_EQ(pTimes->GetValue(DmeTime_t(nTime)), DMETIME_INVALID) << nTime;
}

}  // namespace
