// One edit of each family of layer edits, undone and redone as one step.
#include <functional>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogEditUndo = LogTest;

// Snapshot by value, taken before and after an edit, so a later undo or redo can't change what it
// is compared with. The defaulted comparison is exact on every time and value, with no float
// tolerance, and it doesn't cover curve types.
struct LayerState
{
    std::vector<int> times;
    std::vector<float> values;
    bool operator==(const LayerState&) const = default;
};

LayerState StateOf(const CDmeTypedLogLayer<float>* pLayer)
{
    return LayerState{KeyTimes(pLayer), KeyValues(pLayer)};
}

TEST_F(LogEditUndo, EachFamilyUndoesAndRedoes)
{
    // In-falloff 0 to 10, hold 10 to 20, out-falloff 20 to 40. The shift and retime entries
    // capture this object by reference, so it has to outlive the loop below.
    DmeTimeSelectionParams_t params;
    params.times[0] = DmeTime_t(0);
    params.times[1] = DmeTime_t(10);
    params.times[2] = DmeTime_t(20);
    params.times[3] = DmeTime_t(40);
    const struct
    {
        const char* pName;
        std::function<void(CDmeTypedLog<float>*, CDmeTypedLogLayer<float>*)> edit;
    } edits[] = {
        {"smooth", [](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>*) { pLog->SmoothLayersMovingAverage(1); }},
        {"ramp",
         [](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>*) {
             pLog->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(40), 7, false, false);
         }},
        {"resample",
         [](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>*) { pLog->ResampleLayers(DmeFrameRateSpec(600, 10000)); }},
        {"shift",
         [&](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>* pOutput) {
             pLog->TimeShiftLayerInSelection(params, DmeTime_t(5), pLog->GetLayer(0), pOutput);
         }},
        {"retime",
         [&](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>* pOutput) {
             pLog->RetimeKeysByValueChange(params, pLog->GetLayer(0), pOutput);
         }},
        {"normalise",
         [](CDmeTypedLog<float>* pLog, CDmeTypedLogLayer<float>* pOutput) {
             pLog->BuildNormalizedLayer(1, &pOutput, 0);
         }},
    };
    for (const auto& e : edits)
    {
        // Each edit starts from fresh layers, so one family's result can't feed the next.
        CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 9.0f}, {20, 1.0f}, {40, 4.0f}});
        // The output layer belongs to a second log and already holds a key at 5, so undo has to
        // bring back old content and not just empty the layer.
        CDmeTypedLogLayer<float>* pOutput = LogWithKeys<float>({{5, 5.0f}})->GetTopLayer();
        const LayerState base = StateOf(pLog->GetLayer(0));
        const LayerState output = StateOf(pOutput);

        // Both layers may change inside this one step, so a single Undo has to restore both of
        // them.
        AsOneUndoStep([&] { e.edit(pLog, pOutput); });
        const LayerState editedBase = StateOf(pLog->GetLayer(0));
        const LayerState editedOutput = StateOf(pOutput);
        // Some edits work on the log in place and others write only to the output, so a change in
        // either layer counts. Without this check an edit that did nothing would pass every
        // comparison below.
        EXPECT_FALSE(editedBase == base && editedOutput == output) << e.pName << " changed nothing";

        g_pDataModel->Undo();
        EXPECT_TRUE(StateOf(pLog->GetLayer(0)) == base) << e.pName;
        EXPECT_TRUE(StateOf(pOutput) == output) << e.pName;
        g_pDataModel->Redo();
        EXPECT_TRUE(StateOf(pLog->GetLayer(0)) == editedBase) << e.pName;
        EXPECT_TRUE(StateOf(pOutput) == editedOutput) << e.pName;
        // Undo is switched off again so that building the logs for the next pass isn't recorded.
        g_pDataModel->SetUndoEnabled(false);
    }
}

}  // namespace
