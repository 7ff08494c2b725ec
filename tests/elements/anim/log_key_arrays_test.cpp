// A layer's "times" and "values" are two arrays that array edits of the attribute API change one at a
// time: readers stop at the keys both hold, key edits write whole keys or nothing, and a layer taken
// off its log's "layers" no longer answers to that log.
#include <vector>

#include "datamodel/dmattributetypes.h"
#include "tests/elements/logtest.h"

namespace
{

using LogKeyArrays = LogTest;

const std::vector<std::pair<int, float>> kBase = {{0, 1.0f}, {100, 1.0f}};
const std::vector<std::pair<int, float>> kTop = {{0, 0.0f}, {10, 4.0f}, {20, 2.0f}};

// What the layer and the log read of a layer out of step, and what key edits of the layer and its
// log make of it.
TEST_F(LogKeyArrays, LayerAndLogEditsSeeOnlyWholeKeys)
{
    const int sampleTimes[] = {-5, 0, 5, 15, 20, 25, 30, 35};
    auto sample = [&](auto&& valueAt, std::vector<float>& read)
    {
        for (const int t : sampleTimes)
            read.push_back(valueAt(DmeTime_t(t)));
    };
    using Log = CDmeTypedLog<float>*;
    using Layer = CDmeTypedLogLayer<float>*;
    ExpectSkewedAsWhole<float>(
        {
            {"layer values", [&](Log pLog, Layer, std::vector<float>& read)
             { sample([&](DmeTime_t t) { return pLog->GetTopLayer()->GetValue(t); }, read); }},
            {"log values",
             [&](Log pLog, Layer, std::vector<float>& read)
             {
                 sample([&](DmeTime_t t) { return pLog->GetValue(t); }, read);
                 read.push_back(pLog->GetEndTime().GetSeconds());
             }},
            {"top layer keys",
             [](Log pLog, Layer, std::vector<float>& read)
             {
                 for (int i = 0; i < 4; ++i)
                     read.push_back(pLog->GetKeyValue(i)), read.push_back(float(pLog->GetKeyTime(i).GetTenthsOfMS()));
                 read.push_back(float(pLog->FindKeyWithinTolerance(DmeTime_t(28), 5)));
                 read.push_back(pLog->IsConstantValued() ? 1.0f : 0.0f);
             }},
            {"curve values",
             [&](Log pLog, Layer, std::vector<float>& read)
             {
                 pLog->GetOrCreateCurveInfo();
                 sample([&](DmeTime_t t) { return pLog->GetTopLayer()->GetValue(t); }, read);
             }},
            {"append", [](Log pLog, Layer, std::vector<float>&) { pLog->AppendKey(DmeTime_t(40), 7.0f, 0); }},
            {"append before the end",
             [](Log pLog, Layer, std::vector<float>&) { pLog->AppendKey(DmeTime_t(15), 7.0f, 0); }},
            {"set key",
             [](Log pLog, Layer, std::vector<float>&) { pLog->GetTopLayer()->SetKey(DmeTime_t(15), 3.0f, 0); }},
            {"insert key", [](Log pLog, Layer, std::vector<float>& read)
             { read.push_back(float(pLog->GetTopLayer()->InsertKey(DmeTime_t(40), 0, 3.0f, 0))); }},
            {"remove keys", [](Log pLog, Layer, std::vector<float>&) { pLog->RemoveKeys(0, 1); }},
            {"scale times", [](Log pLog, Layer, std::vector<float>&) { pLog->ScaleKeyTimes(2.0f); }},
            {"copy", [](Log pLog, Layer pOutput, std::vector<float>&) { pOutput->CopyLayer(pLog->GetTopLayer()); }},
            {"partial copy", [](Log pLog, Layer pOutput, std::vector<float>&)
             { pOutput->CopyPartialLayer(pLog->GetTopLayer(), DmeTime_t(5), DmeTime_t(40), false); }},
            {"curve info", [](Log pLog, Layer, std::vector<float>&) { pLog->GetOrCreateCurveInfo(); }},
        },
        kBase, kTop, 9.0f);
}

// Each key edit on a layer whose array refuses edits: nothing of it is written.
TEST_F(LogKeyArrays, KeyEditsRefusedByOneArrayWriteNothing)
{
    const struct
    {
        const char* pName;
        std::function<void(CDmeTypedLogLayer<float>*, const CDmeTypedLogLayer<float>*)> edit;
    } edits[] = {
        {"insert", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*)
         { EXPECT_EQ(p->InsertKey(DmeTime_t(15), 0, 3.0f, 0), -1); }},
        {"set", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*)
         { EXPECT_EQ(p->SetKey(DmeTime_t(10), 3.0f, 0x0101), -1); }},
        {"set new", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*)
         { EXPECT_EQ(p->SetKey(DmeTime_t(15), 3.0f, 0), -1); }},
        {"append", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*)
         { p->AppendKey(DmeTime_t(40), 3.0f, 0, true); }},
        {"append inside", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*)
         { p->AppendKey(DmeTime_t(5), 3.0f, 0, true); }},
        {"remove", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*) { p->RemoveKeys(1, 1); }},
        {"clear", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>*) { p->ClearKeys(); }},
        {"copy", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>* pOther) { p->CopyLayer(pOther); }},
        {"partial copy", [](CDmeTypedLogLayer<float>* p, const CDmeTypedLogLayer<float>* pOther)
         { p->CopyPartialLayer(pOther, DmeTime_t(0), DmeTime_t(100), false); }},
    };
    const char* const arrays[] = {"times", "values", "curvetypes"};
    for (const auto& e : edits)
    {
        for (const char* pArray : arrays)
        {
            SCOPED_TRACE(std::string(e.pName) + ", " + pArray + " read-only");
            CDmeTypedLog<float>* pLog = LogWithKeys<float>(kTop);
            // Curve types are kept only under a curve info.
            pLog->GetOrCreateCurveInfo();
            CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
            const CDmeTypedLogLayer<float>* pOther = LogWithKeys<float>({{3, 5.0f}, {7, 6.0f}})->GetTopLayer();
            const KeyArrays<float> before = ArraysOf(pLayer);
            pLayer->FindAttribute(pArray)->AddFlag(FATTRIB_READONLY);
            AsOneUndoStep([&] { e.edit(pLayer, pOther); });
            EXPECT_TRUE(ArraysOf(pLayer) == before);
            g_pDataModel->SetUndoEnabled(false);
        }
    }
}

// The owner of a layer is the log whose "layers" hold it: taking it off by an array edit, by undoing
// its addition or by replacing its entry leaves it without one, as does the log's destruction under
// undo; putting it back restores it.
TEST_F(LogKeyArrays, LayerTakenOffItsLogHasNoOwner)
{
    auto inOneStep = [](auto&& edit)
    {
        g_pDataModel->PushUndo("edit", "edit");
        edit();
        g_pDataModel->PopUndo();
    };
    const struct
    {
        const char* pName;
        // Takes layer 1, added in the last undo step, off the log; and puts it back.
        std::function<void(CDmeTypedLog<float>*)> takeOff;
        std::function<void()> putBack;
    } ways[] = {
        {"entry removed",
         [&](CDmeTypedLog<float>* pLog)
         { inOneStep([&] { CDmElementArrayRef<>(pLog->FindAttribute("layers")).Remove(1); }); },
         [] { g_pDataModel->Undo(); }},
        {"entry replaced",
         [&](CDmeTypedLog<float>* pLog)
         {
             inOneStep(
                 [&]
                 {
                     CDmeTypedLogLayer<float>* pOther = CreateElement<CDmeTypedLogLayer<float>>("other", m_File);
                     CDmElementArrayRef<>(pLog->FindAttribute("layers")).Set(1, pOther->GetHandle());
                     EXPECT_EQ(pOther->GetOwnerLog(), pLog);
                 });
         },
         [] { g_pDataModel->Undo(); }},
        {"addition undone", [](CDmeTypedLog<float>*) { g_pDataModel->Undo(); }, [] { g_pDataModel->Redo(); }},
        {"log destroyed",
         [&](CDmeTypedLog<float>* pLog) { inOneStep([&] { g_pDataModel->DestroyElement(pLog->GetHandle()); }); },
         [] { g_pDataModel->Undo(); }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.pName);
        CDmeTypedLog<float>* pLog = NewLog<float>();
        pLog->GetOrCreateCurveInfo();
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        CDmeLogLayer* pAdded = nullptr;
        inOneStep([&] { pAdded = pLog->AddNewLayer(); });
        CDmeTypedLogLayer<float>* pLayer = CastLogLayer<float>(pAdded);
        ASSERT_NE(pLayer, nullptr);
        ASSERT_EQ(pLayer->GetOwnerLog(), pLog);

        const DmElementHandle_t hLog = pLog->GetHandle();
        way.takeOff(pLog);
        // A destroyed log is only hidden while undo can bring it back, its layers still in place.
        const bool bLogHidden = g_pDataModel->GetElement(hLog) == nullptr;
        EXPECT_TRUE(bLogHidden || pLog->GetLayer(1) != pLayer);
        EXPECT_EQ(pLayer->GetOwnerLog(), nullptr);

        // Edits into it reach no log: no default value written into one, no curve types kept.
        g_pDataModel->SetUndoEnabled(false);
        CDmeTypedLog<float>* pSource = LogWithKeys<float>({{0, 2.0f}, {10, 4.0f}});
        pSource->SetValue("usedefaultvalue", true);
        pSource->GetOrCreateCurveInfo();
        pSource->BuildNormalizedLayer(1, &pLayer, 0);
        EXPECT_FALSE(pLog->IsUsingDefaultValue());
        pSource->TimeShiftLayerInSelection(Selection(0, 5, 5, 10), DmeTime_t(1), pSource->GetLayer(0), pLayer);
        // A layer whose creation was undone is hidden itself and takes no keys at all.
        const bool bLayerHidden = g_pDataModel->GetElement(pLayer->GetHandle()) == nullptr;
        EXPECT_EQ(pLayer->GetKeyCount(), bLayerHidden ? 0 : 2);
        EXPECT_TRUE(CurveTypes(pLayer).empty());

        g_pDataModel->SetUndoEnabled(true);
        way.putBack();
        EXPECT_EQ(pLog->GetLayer(1), pLayer);
        EXPECT_EQ(pLayer->GetOwnerLog(), pLog);
        g_pDataModel->SetUndoEnabled(false);
    }
}

// A layer in two entries of one log stays that log's while one entry is left.
TEST_F(LogKeyArrays, LayerHeldTwiceKeepsItsOwner)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    CDmElementArrayRef<> layers(pLog->FindAttribute("layers"));
    layers.AddToTail(pLayer);
    layers.Remove(0);
    EXPECT_EQ(pLayer->GetOwnerLog(), pLog);
    layers.Remove(0);
    EXPECT_EQ(pLayer->GetOwnerLog(), nullptr);
}

}  // namespace
