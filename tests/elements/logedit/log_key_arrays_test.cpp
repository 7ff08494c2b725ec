// The editing operations on layers whose "times" and "values" array edits left out of step: each
// reads only the keys both arrays hold, and writes whole keys into its output or nothing.
#include <string>
#include <vector>

#include "datamodel/dmattributetypes.h"
#include "elements/anim/dmelogtransform.h"
#include "tests/elements/logtest.h"

namespace
{

using LogEditKeyArrays = LogTest;

using Log = CDmeTypedLog<float>*;
using Layer = CDmeTypedLogLayer<float>*;

// The base is flat at 1, so any influence it has on a blend is easy to tell from the uneven values
// of the top layer.
const std::vector<std::pair<int, float>> kBase = {{0, 1.0f}, {100, 1.0f}};
const std::vector<std::pair<int, float>> kTop = {{0, 0.0f}, {10, 4.0f}, {20, 2.0f}};

// In-falloff 0 to 5, hold 5 to 15, out-falloff 15 to 30. The three top keys fall on the outer
// edge, in the hold and in the out-falloff. The interval of 4 doesn't divide the key spacing of
// 10, so resampled times mostly differ from key times.
DmeTimeSelectionParams_t EditSelection()
{
    DmeTimeSelectionParams_t params = Selection(0, 5, 15, 30);
    params.resampleInterval = DmeTime_t(4);
    params.threshold = 0.0f;
    return params;
}

// Runs each operation of the table on a layer whose arrays disagree in length and expects the
// result that the same whole keys give in step. Operations either change the log in place or write
// to the separate output layer, and the two flat lists at the end supply the base and top keys.
// The last argument is the value used for entries that belong to no whole key.
TEST_F(LogEditKeyArrays, EditsOfALayerOutOfStepSeeOnlyWholeKeys)
{
    const DmeTimeSelectionParams_t sel = EditSelection();
    // Shared by reference with the jitter entry, so the generator has to live as long as the table
    // is in use.
    FakeNoiseGenerator noise(0.75f);
    // The source hold, 5 to 25, is twice as long as the target hold, 5 to 15, and the ends differ
    // too. The retime therefore has to move keys and can't pass as a plain copy.
    const DmeTime_t fromTimes[4] = {DmeTime_t(0), DmeTime_t(5), DmeTime_t(25), DmeTime_t(40)};
    ExpectSkewedAsWhole<float>(
        {
            {"reduce",
             [](Log pLog, Layer, std::vector<float>&) { pLog->RemoveRedundantKeysWithThreshold(0.5f, false); }},
            {"reduce keeping ends", [](Log pLog, Layer, std::vector<float>&) { pLog->RemoveRedundantKeys(true); }},
            {"truncate", [](Log pLog, Layer, std::vector<float>&) { pLog->TruncateAtTime(DmeTime_t(15)); }},
            {"truncate after", [](Log pLog, Layer, std::vector<float>&) { pLog->TruncateAtTime(DmeTime_t(45)); }},
            {"insert at time", [](Log pLog, Layer, std::vector<float>&) { pLog->InsertKeyAtTime(DmeTime_t(25), 0); }},
            {"clip", [](Log pLog, Layer, std::vector<float>&)
             { pLog->GetTopLayer()->ClipToRange(DmeTime_t(5), DmeTime_t(15)); }},
            {"resample", [](Log pLog, Layer, std::vector<float>&) { pLog->ResampleLayers(DmeFrameRateSpec(1000, 1)); }},
            {"moving average", [](Log pLog, Layer, std::vector<float>&) { pLog->SmoothLayersMovingAverage(1); }},
            {"three taps", [](Log pLog, Layer, std::vector<float>&) { pLog->SmoothLayersThreeTap(DmeTime_t(5)); }},
            {"ramp", [](Log pLog, Layer, std::vector<float>&)
             { pLog->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(40), 7, false, false); }},
            {"resampled copy", [](Log pLog, Layer pOutput, std::vector<float>&)
             { pOutput->CopyResampledLayer(pLog->GetTopLayer(), DmeTime_t(0), DmeTime_t(40), false, DmeTime_t(5)); }},
            {"key from layer", [](Log pLog, Layer pOutput, std::vector<float>&)
             { pOutput->InsertKeyFromLayer(DmeTime_t(7), pLog->GetTopLayer(), DmeTime_t(28)); }},
            {"time range moved",
             [](Log pLog, Layer pOutput, std::vector<float>&) {
                 // The range 5 to 15 contains only the key at 10, so the keys at 0 and 20 lie
                 // outside it, one on each side.
                 pOutput->ShiftTimeRange(pLog->GetTopLayer(), DmeTime_t(5), DmeTime_t(15), DmeTime_t(2), DmeTime_t(3),
                                         7);
             }},
            {"shift", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->TimeShiftLayerInSelection(sel, DmeTime_t(3), pLog->GetTopLayer(), pOutput); }},
            {"warp", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->WarpKeyTimesInFalloff(sel, false, pLog->GetTopLayer(), pOutput); }},
            {"retime", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->RetimeKeysByValueChange(sel, pLog->GetTopLayer(), pOutput); }},
            {"normalise",
             [](Log pLog, Layer pOutput, std::vector<float>&) { pLog->BuildNormalizedLayer(1, &pOutput, 1); }},
            {"sample at key times", [](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->ResampleLayerAtKeyTimes(pLog->GetTopLayer(), pLog->GetTopLayer(), pOutput); }},
            {"refit",
             [&](Log pLog, Layer pOutput, std::vector<float>&)
             {
                 // The points are spaced 8 apart, so of the top keys only the one at 0 coincides
                 // with a point. The last point, 32, lies beyond the selection's end at 30.
                 CUtlVector<DmeTime_t> points;
                 for (const int t : {0, 8, 16, 24, 32})
                     points.AddToTail(DmeTime_t(t));
                 pLog->RefitLayerThroughTimes(sel, points, pLog->GetTopLayer(), pOutput);
             }},
            {"key-time blend", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->BlendKeyTimes(pLog->GetTopLayer(), pLog->GetTopLayer(), pOutput, sel, DmeTime_t(0), true); }},
            {"smooth filter", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->FilterLayer(nullptr, 1.0f, sel, 0, false, true, pLog->GetTopLayer(), pOutput); }},
            {"jitter", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->FilterLayer(&noise, 1.0f, sel, 1, false, false, pLog->GetTopLayer(), pOutput); }},
            {"filter into the top layer",
             [&](Log pLog, Layer, std::vector<float>&) { pLog->FilterIntoTopLayer(nullptr, sel, 4, true, true); }},
            {"blend into the top layer",
             [&](Log pLog, Layer pOutput, std::vector<float>&) { pLog->BlendLayerIntoTop(sel, pOutput); }},
            {"two-layer blend", [&](Log pLog, Layer pOutput, std::vector<float>&)
             { pLog->BlendTwoLayers(pLog->GetTopLayer(), pLog->GetLayer(0), pOutput, sel, true, true, true, 0); }},
            {"three-layer blend",
             [&](Log pLog, Layer pOutput, std::vector<float>&) {
                 // The top layer is passed as both the first and the third input, so a single
                 // skewed layer is read in two roles during one call.
                 pLog->BlendThreeLayers(pLog->GetTopLayer(), pLog->GetLayer(0), pLog->GetTopLayer(), pOutput, sel, true,
                                        0);
             }},
            {"blend top with base", [&](Log pLog, Layer, std::vector<float>&) { pLog->BlendTopWithLayer(sel, 0); }},
            {"retime into selection",
             [&](Log pLog, Layer pOutput, std::vector<float>&) {
                 pLog->RetimeIntoSelection(pLog->GetLayer(0), pLog->GetTopLayer(), pOutput, fromTimes, sel, true,
                                           false);
             }},
            {"stamp",
             [&](Log pLog, Layer, std::vector<float>&)
             {
                 // The call works on its own copy. sel is const and shared by the other entries,
                 // so nothing done to the parameters here can carry over to a later operation.
                 DmeTimeSelectionParams_t params = sel;
                 DmeLogTransformParams_t transform;
                 pLog->StampValueAcrossTimeSelection(DmeTime_t(10), params, transform, 3.0f, false, false, -1);
             }},
            {"stamp finished",
             [&](Log pLog, Layer, std::vector<float>&)
             {
                 DmeTimeSelectionParams_t params = sel;
                 // Set by hand because no earlier stamp runs in this entry, so the finishing call
                 // is exercised on its own against the skewed layer.
                 params.stampPending = 1;
                 pLog->FinishTimeSelectionStamp(DmeTime_t(10), params);
             }},
            {"stamp at the head",
             [&](Log pLog, Layer, std::vector<float>&)
             {
                 // A fresh copy again, for the same reason as in the other stamps: the shared
                 // selection stays as it was built.
                 DmeTimeSelectionParams_t params = sel;
                 pLog->StampValueAtHead(DmeTime_t(12), DmeTime_t(2), params, 3.0f, true, -1);
             }},
        },
        kBase, kTop, 9.0f);
}

// The flatten merges only the keys both arrays of each layer hold. The base layer is copied up to
// the end of time, so that its arrays' extra entries lie inside what the copy reads.
TEST_F(LogEditKeyArrays, FlattenOfALayerOutOfStep)
{
    // Either layer may be the damaged one, so each is skewed in turn while the other keeps
    // matching arrays.
    for (const int nSkewed : {0, 1})
    {
        for (const KeySkew skew : kKeySkews)
        {
            SCOPED_TRACE(std::string(nSkewed ? "upper layer, " : "base layer, ") + KeySkewName(skew));
            // The reference is flattened from the same keys with nothing skewed. Flattening
            // changes the log itself, so both logs are rebuilt for every combination.
            CDmeTypedLog<float>* pWhole = LogWithTwoLayers<float>(kBase, kTop);
            pWhole->FlattenLayers(0.0f, 0, 0);
            CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>(kBase, kTop);
            // The skew has to follow the building of the log and come before the flatten, with 9
            // as the value that must not reach the result.
            SkewKeyArrays(pLog->GetLayer(nSkewed), skew, 9.0f);
            g_pDataModel->SetUndoEnabled(false);
            pLog->FlattenLayers(0.0f, 0, 0);
            // A fatal check: layer 0 is the merged result only once a single layer is left.
            // Otherwise the comparison below would look at an unmerged base.
            ASSERT_EQ(pLog->GetNumLayers(), 1);
            EXPECT_EQ(Keys(pLog->GetLayer(0)), Keys(pWhole->GetLayer(0)));
        }
    }
}

// Vector stamps mask the stamped keys against the layer below after the walk.
TEST_F(LogEditKeyArrays, MaskedStampOfALayerOutOfStep)
{
    DmeTimeSelectionParams_t sel = EditSelection();
    // The mask is 5: bits 0 and 2 are set and bit 1 is clear. One stamp therefore covers both
    // selected components and one that is masked out.
    sel.componentMask = 1 | 4;
    ExpectSkewedAsWhole<Vector>(
        {
            {"stamp finished",
             [&](CDmeTypedLog<Vector>* pLog, CDmeTypedLogLayer<Vector>*, std::vector<Vector>&)
             {
                 DmeTimeSelectionParams_t params = sel;
                 // As in the float table, the flag is set on a local copy, so the finishing step
                 // runs without a stamp before it.
                 params.stampPending = 1;
                 pLog->FinishTimeSelectionStamp(DmeTime_t(10), params);
             }},
            {"per-component view",
             [this](CDmeTypedLog<Vector>* pLog, CDmeTypedLogLayer<Vector>*, std::vector<Vector>& read)
             {
                 // The normalised view writes one float layer per vector component, so the Vector
                 // output layer offered by the harness can't take the result and three layers are
                 // created here instead.
                 CDmeTypedLogLayer<float>* outputs[3];
                 // The loop variable is a reference to the pointer, so each new layer is stored in
                 // the array. A plain copy would leave the array uninitialised.
                 for (CDmeTypedLogLayer<float>*& pOutput : outputs)
                     pOutput = CreateElement<CDmeTypedLogLayer<float>>("view", m_File);
                 pLog->BuildNormalizedLayer(3, outputs, 1);
                 // The components are put back together as vectors in the read list, which makes
                 // results outside the log comparable. The key count comes from the first layer
                 // and indexes all three, so they must hold equally many keys.
                 for (int i = 0; i < outputs[0]->GetKeyCount(); ++i)
                     read.emplace_back(outputs[0]->GetKeyValue(i), outputs[1]->GetKeyValue(i),
                                       outputs[2]->GetKeyValue(i));
             }},
        },
        {{0, Vector(1, 1, 1)}, {100, Vector(1, 1, 1)}},
        {{0, Vector(0, 0, 0)}, {10, Vector(4, 5, 6)}, {20, Vector(2, 2, 2)}}, Vector(9, 9, 9));
}

// An output whose array refuses edits keeps its keys as they were: no operation leaves times without
// values, or keys without their curve types.
TEST_F(LogEditKeyArrays, OutputThatRefusesEditsKeepsItsKeys)
{
    const DmeTimeSelectionParams_t sel = EditSelection();
    // The first entries write their result to the output layer, while the last five edit the
    // output's own keys and ignore the log. The key insertion must also report the refusal by
    // returning -1, which its lambda checks itself.
    const struct
    {
        const char* pName;
        std::function<void(Log pLog, Layer pOutput)> edit;
    } edits[] = {
        {"shift", [&](Log pLog, Layer pOutput)
         { pLog->TimeShiftLayerInSelection(sel, DmeTime_t(3), pLog->GetTopLayer(), pOutput); }},
        {"warp",
         [&](Log pLog, Layer pOutput) { pLog->WarpKeyTimesInFalloff(sel, true, pLog->GetTopLayer(), pOutput); }},
        {"retime", [&](Log pLog, Layer pOutput) { pLog->RetimeKeysByValueChange(sel, pLog->GetTopLayer(), pOutput); }},
        {"refit",
         [&](Log pLog, Layer pOutput)
         {
             // The two points are the outer edges of the selection, the shortest list that still
             // spans all of it.
             CUtlVector<DmeTime_t> points;
             points.AddToTail(DmeTime_t(0));
             points.AddToTail(DmeTime_t(30));
             pLog->RefitLayerThroughTimes(sel, points, pLog->GetTopLayer(), pOutput);
         }},
        {"key-time blend", [&](Log pLog, Layer pOutput)
         { pLog->BlendKeyTimes(pLog->GetTopLayer(), pLog->GetTopLayer(), pOutput, sel, DmeTime_t(0), false); }},
        {"sample at key times", [](Log pLog, Layer pOutput)
         { pLog->ResampleLayerAtKeyTimes(pLog->GetTopLayer(), pLog->GetTopLayer(), pOutput); }},
        {"normalise", [](Log pLog, Layer pOutput) { pLog->BuildNormalizedLayer(1, &pOutput, 1); }},
        {"smooth filter", [&](Log pLog, Layer pOutput)
         { pLog->FilterLayer(nullptr, 1.0f, sel, 0, true, true, pLog->GetTopLayer(), pOutput); }},
        {"resampled copy", [](Log pLog, Layer pOutput)
         { pOutput->CopyResampledLayer(pLog->GetTopLayer(), DmeTime_t(0), DmeTime_t(30), true, DmeTime_t(5)); }},
        {"two-layer blend", [&](Log pLog, Layer pOutput)
         { pLog->BlendTwoLayers(pLog->GetTopLayer(), pLog->GetLayer(0), pOutput, sel, true, true, true, 0); }},
        {"resample", [](Log, Layer pOutput) { pOutput->Resample(DmeFrameRateSpec(1000, 1)); }},
        {"reduce", [](Log, Layer pOutput) { pOutput->RemoveRedundantKeysWithThreshold(0.5f, false); }},
        {"truncate", [](Log, Layer pOutput) { pOutput->TruncateAtTime(DmeTime_t(12)); }},
        {"clip", [](Log, Layer pOutput) { pOutput->ClipToRange(DmeTime_t(3), DmeTime_t(12)); }},
        {"key at time", [](Log, Layer pOutput) { EXPECT_EQ(pOutput->InsertKeyAtTime(DmeTime_t(7), 0), -1); }},
    };
    // Only one array is locked at a time. A write that reached the other two before noticing the
    // refusal would leave them out of step, and the comparison below would catch it.
    const char* const arrays[] = {"times", "values", "curvetypes"};
    for (const auto& e : edits)
    {
        for (const char* pArray : arrays)
        {
            SCOPED_TRACE(std::string(e.pName) + ", " + pArray + " read-only");
            // Logs are rebuilt for every pair of edit and array, so a flag set in one pass can't
            // block a later one.
            CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>(kBase, kTop);
            // The keys are chosen so that the in-place edits would have work to do: truncating at
            // 12 affects the key at 16, clipping to 3 through 12 affects those at 2 and 16, and
            // the equal values at 9 and 16 form a flat stretch.
            CDmeTypedLog<float>* pOutputLog = LogWithKeys<float>({{2, 5.0f}, {6, 1.0f}, {9, 5.0f}, {16, 5.0f}});
            // Curve types are kept only under a curve info.
            pOutputLog->GetOrCreateCurveInfo();
            CDmeTypedLogLayer<float>* pOutput = pOutputLog->GetTopLayer();
            // The flag is set only after the keys and the curve info exist, because a locked array
            // couldn't be filled.
            pOutput->FindAttribute(pArray)->AddFlag(FATTRIB_READONLY);
            // Taken before the edit and compared in full afterwards, so partial writes show up as
            // well as a completed one.
            const KeyArrays<float> before = ArraysOf(pOutput);
            // The edit runs inside an undo step, so the refusal is tested with undo recording in
            // play, and undo is switched off again before the next logs are built.
            AsOneUndoStep([&] { e.edit(pLog, pOutput); });
            EXPECT_TRUE(ArraysOf(pOutput) == before);
            g_pDataModel->SetUndoEnabled(false);
        }
    }
}

}  // namespace
