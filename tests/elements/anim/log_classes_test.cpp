/*
 * Checks that a log made for a value type has the right element names, attributes and first layer,
 * and that logs, layers and curve infos still agree after edits, destruction and reloading. The
 * expected facts for each value type sit in one table that the creation test walks. The other
 * tests build small logs in the fixture's file, change them through the log or directly through
 * their attributes, then read the result back through the log and its layers. The reload tests
 * send each log through both encodings and compare what returns with what was stored.
 */
#include <string>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogClasses = LogTest;

// One row of expectations for a value type. The value type is also what a log created from the
// matching array type must report.
struct LogKind
{
    int nType;
    // Middle part of three type names: "Float" gives DmeFloatLog, DmeFloatLogLayer and
    // DmeFloatCurveInfo.
    const char* pWord;
    const char* pElementName;
    // Expected bookmark attributes in the order they follow "defaultvalue"; their number is also
    // the expected bookmark component count.
    std::vector<std::string> bookmarks;
};

// The bookmark count does not simply follow the size of the value: a quaternion has three and a
// qangle one. The matrix row is also the one whose word, KMatrix, differs from its type constant.
const LogKind kLogKinds[] = {
    {AT_INT, "Int", "int log", {"bookmarks"}},
    {AT_FLOAT, "Float", "float log", {"bookmarks"}},
    {AT_BOOL, "Bool", "bool log", {"bookmarks"}},
    {AT_STRING, "String", "string log", {"bookmarks"}},
    {AT_TIME, "Time", "time log", {"bookmarks"}},
    {AT_COLOR, "Color", "color log", {"bookmarks"}},
    {AT_VECTOR2, "Vector2", "vector2 log", {"bookmarksX", "bookmarksY"}},
    {AT_VECTOR3, "Vector3", "vector3 log", {"bookmarksX", "bookmarksY", "bookmarksZ"}},
    {AT_VECTOR4, "Vector4", "vector4 log", {"bookmarksX", "bookmarksY", "bookmarksZ", "bookmarksW"}},
    {AT_QANGLE, "QAngle", "qangle log", {"bookmarks"}},
    {AT_QUATERNION, "Quaternion", "quaternion log", {"bookmarksX", "bookmarksY", "bookmarksZ"}},
    {AT_VMATRIX, "KMatrix", "kmatrix log", {"bookmarks"}},
};

TEST_F(LogClasses, EveryValueTypeCreatesItsLogWithOneLayer)
{
    for (const LogKind& kind : kLogKinds)
    {
        const std::string word = kind.pWord;
        // Each kind is created twice, from its value type and from the array type a fixed distance
        // above it. Both must give the same log, so the checks below compare with kind.nType and
        // not with the loop's nType.
        for (const int nType : {kind.nType, kind.nType + (AT_FIRST_ARRAY_TYPE - AT_FIRST_VALUE_TYPE)})
        {
            SCOPED_TRACE(word + " from type " + std::to_string(nType));
            CDmeLog* pLog = CreateLogForAttributeType(nType, m_File);
            ASSERT_NE(pLog, nullptr);
            EXPECT_STREQ(pLog->GetTypeString(), ("Dme" + word + "Log").c_str());
            EXPECT_STREQ(pLog->GetName(), kind.pElementName);
            EXPECT_EQ(pLog->GetFileId(), m_File);
            EXPECT_EQ(pLog->GetDataType(), kind.nType);
            EXPECT_EQ(pLog->GetBookmarkComponentCount(), int(kind.bookmarks.size()));

            // Compared as a vector, so a missing, extra or reordered attribute fails.
            std::vector<std::string> expected = {"name", "layers", "curveinfo", "usedefaultvalue", "defaultvalue"};
            expected.insert(expected.end(), kind.bookmarks.begin(), kind.bookmarks.end());
            EXPECT_EQ(AttributeNames(pLog), expected);
            EXPECT_EQ(pLog->FindAttribute("defaultvalue")->GetType(), kind.nType);
            for (const std::string& bookmark : kind.bookmarks)
                EXPECT_EQ(pLog->FindAttribute(bookmark.c_str())->GetType(), AT_TIME_ARRAY) << bookmark;
            // Comparing with the whole mask requires both bits; a plain non-zero test would pass
            // with one of them.
            for (const char* pOwned : {"layers", "curveinfo"})
                EXPECT_EQ(pLog->FindAttribute(pOwned)->GetFlags() & 0x900, 0x900) << pOwned;

            ASSERT_EQ(pLog->GetNumLayers(), 1);
            const CDmeLogLayer* pLayer = pLog->GetLayer(0);
            ASSERT_NE(pLayer, nullptr);
            EXPECT_STREQ(pLayer->GetTypeString(), ("Dme" + word + "LogLayer").c_str());
            EXPECT_STREQ(pLayer->GetName(), kind.pElementName);
            EXPECT_EQ(pLayer->GetOwnerLog(), pLog);
            EXPECT_EQ(pLayer->GetDataType(), kind.nType);
            EXPECT_EQ(AttributeNames(pLayer), (std::vector<std::string>{"name", "times", "curvetypes", "values"}));
            EXPECT_EQ(pLayer->FindAttribute("values")->GetType(), kind.nType + 14);

            // Asked for last because the call may create the curve info, while the checks above
            // look at the log as it was created.
            const CDmeCurveInfo* pCurveInfo = pLog->GetOrCreateCurveInfo();
            ASSERT_NE(pCurveInfo, nullptr);
            EXPECT_STREQ(pCurveInfo->GetTypeString(), ("Dme" + word + "CurveInfo").c_str());
        }
    }
}

TEST_F(LogClasses, KindsWithoutALogCreateNothing)
{
    // Counted before the failed creations, so that the comparison at the end shows they left no
    // stray element in the file.
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    // 1 and 15, like 6 and 20, are 14 apart, the same step that separates a log's type from its
    // layer's "values" above.
    for (const int nType : {0, 1, 6, 15, 20, 29, -1})
        EXPECT_EQ(CreateLogForAttributeType(nType, m_File), nullptr) << nType;
    for (const char* pAbstract : {"DmeLog", "DmeLogLayer", "DmeCurveInfo"})
        EXPECT_EQ(Create(pAbstract), nullptr) << pAbstract;
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements);
}

TEST_F(LogClasses, TypedLogIsALogAndAnElement)
{
    CDmeTypedLog<Vector>* pLog = NewLog<Vector>();
    ASSERT_NE(pLog, nullptr);
    // nDepth is the number of steps from the log's own type up to the asked one, and -1 when that
    // type is no ancestor. The invalid symbol is accepted and answers with the same depth as
    // DmElement, the root.
    const struct
    {
        DmSymbol_t type;
        bool bIsA;
        int nDepth;
    } cases[] = {
        {g_pDataModel->GetSymbol("DmeVector3Log"), true, 0},
        {g_pDataModel->GetSymbol("DmeLog"), true, 1},
        {g_pDataModel->GetSymbol("DmElement"), true, 2},
        {DM_INVALID_SYMBOL, true, 2},
        {g_pDataModel->GetSymbol("DmeFloatLog"), false, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(pLog->IsA(c.type), c.bIsA) << c.type;
        EXPECT_EQ(pLog->GetInheritanceDepth(c.type), c.nDepth) << c.type;
    }
}

// A layer two logs hold belongs to the log that took it last; when that log is destroyed the other
// takes it over, as in a copy or a reload of what stays. Destroyed with undo on, the history then
// cleared, alike.
TEST_F(LogClasses, ALayerPassesToTheOtherLogHoldingItWhenItsLogGoes)
{
    for (const bool bUndo : {false, true})
    {
        SCOPED_TRACE(bUndo ? "destroyed with undo on" : "destroyed");
        CDmeTypedLog<float>* pStays = NewLog<float>("stays");
        CDmeTypedLog<float>* pGoes = NewLog<float>("goes");
        CDmeLogLayer* pShared = pStays->GetLayer(0);
        // Adding the handle to the second log's array moves the ownership but leaves the entry in
        // the first log's array, which is what lets that log take the layer back.
        CDmElementArrayRef<>(pGoes->FindAttribute("layers")).AddToTail(pShared->GetHandle());
        ASSERT_EQ(pShared->GetOwnerLog(), pGoes);

        g_pDataModel->SetUndoEnabled(bUndo);
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(pGoes->GetHandle());
        g_pDataModel->PopUndo();
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        // Read after the history is cleared, because with undo on a destroyed log is merely hidden
        // while an undo could still bring it back.
        EXPECT_EQ(pShared->GetOwnerLog(), pStays);
    }
}

TEST_F(LogClasses, ClampValueUsesTheCurveInfoRange)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    // Until bounds are set the range is 0 to 1, so 2.5 gives 1 and -0.5 gives 0.
    EXPECT_EQ(pLog->ClampValue(2.5f), 1.0f);
    EXPECT_EQ(pLog->ClampValue(-0.5f), 0.0f);
    CDmeCurveInfo* pCurveInfo = pLog->GetOrCreateCurveInfo();
    pCurveInfo->SetValue("minvalue", -1.0f);
    pCurveInfo->SetValue("maxvalue", 3.0f);
    // The same 2.5 now passes unchanged, since the range has become -1 to 3.
    EXPECT_EQ(pLog->ClampValue(2.5f), 2.5f);
    EXPECT_EQ(pLog->ClampValue(4.0f), 3.0f);
    EXPECT_EQ(pLog->ClampValue(-2.0f), -1.0f);
}

TEST_F(LogClasses, LayersCoveringTime)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    // Reused for three queries expecting 1, 2 and 0 entries, so each call must replace the old
    // contents and not add to them.
    CUtlVector<int> covering;
    SetKeys<float>(pLog->GetTopLayer(), {{0, 0.0f}, {100, 1.0f}});
    // 500 lies far beyond the last key at 100, yet the log's single layer still counts as covering
    // it.
    pLog->GetLayersCoveringTime(DmeTime_t(500), covering);
    EXPECT_EQ(covering.Count(), 1);

    SetKeys<float>(static_cast<CDmeTypedLogLayer<float>*>(pLog->AddNewLayer()), {{40, 0.0f}, {60, 1.0f}});
    // By its key times this third layer also spans 50, but a first key at DMETIME_MINTIME keeps it
    // out of the result, which is layers 0 and 1.
    SetKeys<float>(static_cast<CDmeTypedLogLayer<float>*>(pLog->AddNewLayer()),
                   {{DMETIME_MINTIME.GetTenthsOfMS(), 0.0f}, {60, 1.0f}});
    pLog->GetLayersCoveringTime(DmeTime_t(50), covering);
    ASSERT_EQ(covering.Count(), 2);
    EXPECT_EQ(covering[0], 0);
    EXPECT_EQ(covering[1], 1);

    while (pLog->GetNumLayers() > 0)
        pLog->RemoveLastLayer();
    pLog->GetLayersCoveringTime(DmeTime_t(50), covering);
    EXPECT_EQ(covering.Count(), 0);
}

// A log of each value type keeps its layers, keys, curve info and default value through both encodings,
// and a log read back gets no extra layer.
template <class T>
class LogRoundTrip : public LogTest
{
};
TYPED_TEST_SUITE(LogRoundTrip, LogValueTypes);

TYPED_TEST(LogRoundTrip, SavesAndReloads)
{
    // The fixture depends on TypeParam, so inherited members need this->, and the member template
    // also needs the template keyword to parse.
    CDmeTypedLog<TypeParam>* pLog = this->template NewLog<TypeParam>();
    this->SetKeys(pLog->GetTopLayer(), {{0, Sample<TypeParam>(0)}, {10, Sample<TypeParam>(1)}});
    auto* pTop = static_cast<CDmeTypedLogLayer<TypeParam>*>(pLog->AddNewLayer());
    // Must come before the SetKey calls below: a layer keeps curve types only while its log has a
    // curve info.
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", 0x0606);
    pTop->SetKey(DmeTime_t(3), Sample<TypeParam>(2), 0x0101);
    pTop->SetKey(DmeTime_t(5), Sample<TypeParam>(3), 0x0202);
    pTop->SetKey(DmeTime_t(8), Sample<TypeParam>(4), 0x0303);
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", Sample<TypeParam>(5));

    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        SCOPED_TRACE(pEncoding);
        CDmElement* pRead = this->SaveAndReload(pLog, pEncoding);
        ASSERT_NE(pRead, nullptr);
        EXPECT_TRUE(TreesMatch(pLog, pRead, false));
        auto* pReadLog = dynamic_cast<CDmeTypedLog<TypeParam>*>(pRead);
        ASSERT_NE(pReadLog, nullptr);
        ASSERT_EQ(pReadLog->GetNumLayers(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(pReadLog->GetLayer(i)->GetOwnerLog(), pReadLog);
        EXPECT_EQ(KeyTimes(pReadLog->GetLayer(1)), (std::vector<int>{3, 5, 8}));
        EXPECT_EQ(CurveTypes(pReadLog->GetLayer(1)), (std::vector<int>{0x0101, 0x0202, 0x0303}));
        EXPECT_TRUE(pReadLog->IsUsingDefaultValue());
        EXPECT_EQ(AttributeNames(pReadLog), AttributeNames(pLog));
        EXPECT_EQ(AttributeNames(pReadLog->GetCurveInfo()), AttributeNames(pLog->GetCurveInfo()));
    }
}

// File data is outside input: arrays of different lengths, short curve types and layers of the wrong
// value type are repaired or treated as absent when read.
TEST_F(LogClasses, MalformedLayersAreRepairedOnLoad)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 0.5f}, {20, 1.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", 0x0606);
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    const float extra[] = {5.0f, 6.0f};
    CDmArrayRef<float> values(pLayer->FindAttribute("values"));
    // Grows "values" to five entries while "times" stays at three, then fills entries 3 and 4. The
    // reload must drop 5.0 and 6.0, which have no time.
    values.EnsureCount(5);
    values.SetMultiple(3, 2, extra);
    CUtlVector<int> shortTypes;
    shortTypes.AddToTail(0x0f0f);
    // Written through the attribute, past the layer's own key edits, to leave one curve type for
    // three keys.
    pLayer->FindAttribute("curvetypes")->SetValue(AT_INT_ARRAY, &shortTypes);

    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        SCOPED_TRACE(pEncoding);
        auto* pRead = dynamic_cast<CDmeTypedLog<float>*>(SaveAndReload(pLog, pEncoding));
        ASSERT_NE(pRead, nullptr);
        const CDmeTypedLogLayer<float>* pReadLayer = pRead->GetTopLayer();
        EXPECT_EQ(KeyTimes(pReadLayer), (std::vector<int>{0, 10, 20}));
        EXPECT_EQ(KeyValues(pReadLayer), (std::vector<float>{0.0f, 0.5f, 1.0f}));
        // The stored hold stays; the keys the file gave no curve type take the default.
        EXPECT_EQ(CurveTypes(pReadLayer), (std::vector<int>{0x0f0f, 0, 0}));
        // The hold on the key at 0 keeps its value until the key at 10, so 5 reads 0.0 and not a
        // blend.
        EXPECT_EQ(pRead->GetValue(DmeTime_t(5)), 0.0f);
        // Halfway between 0.5 at 10 and 1.0 at 20, which gives 0.75.
        EXPECT_FLOAT_EQ(pRead->GetValue(DmeTime_t(15)), 0.75f);
    }
}

TEST_F(LogClasses, LayerOfAnotherValueTypeIsTreatedAsAbsent)
{
    CDmeTypedLog<Vector>* pLog = LogWithKeys<Vector>({{0, Vector(1, 2, 3)}});
    CDmeTypedLog<float>* pFloatLog = LogWithKeys<float>({{0, 7.0f}, {100, 8.0f}});
    CDmeLogLayer* pForeign = pFloatLog->GetTopLayer();
    // Only a file or a raw array edit can put it there: the log itself refuses it.
    EXPECT_EQ(pLog->AddLayer(pForeign), -1);
    CDmElementArrayRef<>(pLog->FindAttribute("layers")).AddToTail(pForeign);

    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        SCOPED_TRACE(pEncoding);
        auto* pRead = dynamic_cast<CDmeTypedLog<Vector>*>(SaveAndReload(pLog, pEncoding));
        ASSERT_NE(pRead, nullptr);
        ASSERT_EQ(pRead->GetNumLayers(), 2);
        // The entry still counts as a layer, but the typed getter returns null for it. The
        // qualified call on the next line uses the base class getter, which does return it.
        EXPECT_EQ(pRead->GetLayer(1), nullptr);
        EXPECT_NE(pRead->CDmeLog::GetLayer(1), nullptr);
        // The foreign layer covers 50, so the answer is the zero value, never its floats.
        EXPECT_EQ(pRead->GetValue(DmeTime_t(50)), Vector(0, 0, 0));
        // Without the foreign layer the vector layer answers, and its single key at 0 still gives
        // its value at 50.
        EXPECT_EQ(pRead->GetValueSkippingTopLayer(DmeTime_t(50)), Vector(1, 2, 3));
        // Key calls on the log go to the top layer. As that one is treated as absent, the key time
        // is the minimum time and the append returns -1.
        EXPECT_EQ(pRead->GetKeyTime(0), DMETIME_MINTIME);
        EXPECT_EQ(pRead->AppendKeyFromAttribute(DmeTime_t(0), pRead->FindAttribute("defaultvalue"), -1, 0), -1);
    }
}

}  // namespace
