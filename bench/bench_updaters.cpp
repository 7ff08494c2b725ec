// Upgrade steps over lists of n entries, at 20,000 and 40,000, each against a plain walk of the same
// tree in the same rounds (the walker with a step that does nothing): the ratio stays flat from one
// size to the next, and the time at most triples, when a step does not search or edit a list once
// per entry.
//
// The shapes, one per step: version 2, a set of n transform controls that one selection group names
// from the last to the first (a control found by name per entry, and taken out of the set's list);
// version 3, n two-sided controls whose channels one channels clip lists (two channels taken out of
// it per control); version 8, a set of n controls and n selection groups that each name one (a
// control found by name per entry, each group given up); version 13, a film clip of n animation-set
// groups, each with a set of its own or all with one set (the groups given up as their sets move to
// the clip).
//
// The data model runs untyped, as the converter program upgrades files.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchratio.h"
#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelementframework.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"
#include "tests/fakes/nullfilesystem.h"

namespace
{
DmFileId_t s_File = DMFILEID_INVALID;

CDmElement* Make(const char* pType, const std::string& name)
{
    return CreateUpdateElement(pType, name.c_str(), s_File);
}

void Append(CDmElement* pOwner, const char* pName, const CDmElement* pEntry)
{
    CDmElementArrayRef<>(FindOrAddTyped(pOwner, pName, AT_ELEMENT_ARRAY)).AddToTail(pEntry);
}

CDmElement* Channel(const char* pName, std::initializer_list<int> times, std::initializer_list<float> values)
{
    CDmElement* pChannel = Make("DmeChannel", pName);
    CDmElement* pLog = Make("DmeFloatLog", "log");
    CDmElement* pLayer = Make("DmeFloatLogLayer", "layer");
    CDmArrayRef<int> layerTimes(FindOrAddTyped(pLayer, "times", AT_INT_ARRAY));
    for (const int t : times)
        layerTimes.AddToTail(t);
    CDmArrayRef<float> layerValues(FindOrAddTyped(pLayer, "values", AT_FLOAT_ARRAY));
    for (const float v : values)
        layerValues.AddToTail(v);
    Append(pLog, "layers", pLayer);
    SetElementValue(pChannel, "log", pLog);
    return pChannel;
}

// The entries name the controls from the last to the first, so none is found at the front.
CDmElement* TransformSplitTree(int n)
{
    CDmElement* pSet = Make("DmeAnimationSet", "set");
    CDmElement* pGroup = Make("DmElement", "group");
    CDmArrayRef<CUtlString> names(FindOrAddTyped(pGroup, "selectedControls", AT_STRING_ARRAY));
    for (int i = 0; i < n; ++i)
    {
        CDmElement* pControl = Make("DmElement", "control" + std::to_string(i));
        SetTypedValue<bool>(pControl, "transform", true);
        Append(pSet, "controls", pControl);
        names.AddToTail(CUtlString(("control" + std::to_string(n - 1 - i)).c_str()));
    }
    Append(pSet, "selectionGroups", pGroup);
    return pSet;
}

CDmElement* BalanceTree(int n)
{
    CDmElement* pClip = Make("DmeFilmClip", "clip");
    CDmElement* pSet = Make("DmeAnimationSet", "set");
    CDmElement* pChannels = Make("DmeChannelsClip", "channels");
    Append(pClip, "animationSets", pSet);
    SetElementValue(pClip, "channelsClip", pChannels);
    for (int i = 0; i < n; ++i)
    {
        CDmElement* pControl = Make("DmElement", "control" + std::to_string(i));
        SetTypedValue<bool>(pControl, "combo", true);
        SetTypedValue<float>(pControl, "value", 0.5f);
        SetTypedValue<float>(pControl, "balance", 0.25f);
        CDmElement* pCalc = Make("DmeBalanceToStereoCalculatorOperator", "calc");
        CDmElement* pValue = Channel("value", {0, 100}, {0, 1});
        SetElementValue(pValue, "toElement", pCalc);
        CDmElement* pBalance = Channel("balance", {50}, {0.5f});
        CDmElement* pLeft = Channel("left", {}, {});
        SetElementValue(pLeft, "fromElement", pCalc);
        SetStringValue(pLeft, "fromAttribute", "result_left");
        CDmElement* pRight = Channel("right", {}, {});
        SetElementValue(pRight, "fromElement", pCalc);
        SetStringValue(pRight, "fromAttribute", "result_right");
        SetElementValue(pControl, "valuechannel", pValue);
        SetElementValue(pControl, "balancechannel", pBalance);
        for (CDmElement* p : {pLeft, pValue, pBalance, pRight})
            Append(pChannels, "channels", p);
        Append(pSet, "controls", pControl);
        Append(pSet, "operators", pCalc);
    }
    return pClip;
}

CDmElement* SelectionGroupsTree(int n)
{
    CDmElement* pSet = Make("DmeAnimationSet", "set");
    for (int i = 0; i < n; ++i)
    {
        const std::string name = "control" + std::to_string(i);
        Append(pSet, "controls", Make("DmElement", name));
        CDmElement* pGroup = Make("DmElement", "group" + std::to_string(i));
        SetTypedValue<bool>(pGroup, "isGroup", true);
        CDmElement* pEntry = Make("DmElement", "Control" + std::to_string(i));
        SetTypedValue<bool>(pEntry, "isGroup", false);
        Append(pGroup, "controls", pEntry);
        Append(pSet, "selectionGroups", pGroup);
    }
    return pSet;
}

CDmElement* SetGroupsTree(int n, bool bOneSet)
{
    CDmElement* pClip = Make("DmeFilmClip", "clip");
    CDmElement* pShared = Make("DmeAnimationSet", "set");
    for (int i = 0; i < n; ++i)
    {
        CDmElement* pGroup = Make("DmeAnimationSetGroup", "group" + std::to_string(i));
        Append(pGroup, "animationSets", bOneSet ? pShared : Make("DmeAnimationSet", "set" + std::to_string(i)));
        FindOrAddTyped(pGroup, "children", AT_ELEMENT_ARRAY);
        Append(pClip, "animationSetGroups", pGroup);
    }
    return pClip;
}

bool NoStep(CDmElement*)
{
    return true;
}

void Walk(DmElementUpdateFn_t pfnStep, CDmElement* pRoot)
{
    ClearMarksOfTree(pRoot);
    if (!ApplyUpdateToElementTree(pfnStep, &pRoot, true))
        abort();
}

void UnloadAll()
{
    g_pDataModel->UnloadFile(s_File);
    g_pDmElementFramework->BeginEdit();
}

// The step over a fresh tree each round against the plain walk over it first.
void MeasureStep(benchmark::State& state, DmElementUpdateFn_t pfnStep, CDmElement* (*pfnTree)(int))
{
    const int n = int(state.range(0));
    CDmElement* pRoot = pfnTree(n);
    MeasureAgainstReference(
        state, "walk", [&] { Walk(pfnStep, pRoot); }, [&] { Walk(NoStep, pRoot); },
        [&] {
            UnloadAll();
            pRoot = pfnTree(n);
        });
    UnloadAll();
    state.counters["entries/s"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SplitTransformControls(benchmark::State& state)
{
    MeasureStep(state, SplitTransformControls, TransformSplitTree);
}

void BM_ConvertBalanceToStereo(benchmark::State& state)
{
    MeasureStep(state, ConvertBalanceToStereo, BalanceTree);
}

void BM_SelectionGroupsToControlGroups(benchmark::State& state)
{
    MeasureStep(state, ConvertSelectionGroupsToControlGroups, SelectionGroupsTree);
}

void BM_FlattenAnimationSetGroups(benchmark::State& state)
{
    MeasureStep(state, FlattenAnimationSetGroups, [](int n) { return SetGroupsTree(n, false); });
}

void BM_FlattenGroupsOfOneSet(benchmark::State& state)
{
    MeasureStep(state, FlattenAnimationSetGroups, [](int n) { return SetGroupsTree(n, true); });
}

#define SIZES Arg(20000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)
BENCHMARK(BM_SplitTransformControls)->SIZES;
BENCHMARK(BM_ConvertBalanceToStereo)->SIZES;
BENCHMARK(BM_SelectionGroupsToControlGroups)->SIZES;
BENCHMARK(BM_FlattenAnimationSetGroups)->SIZES;
BENCHMARK(BM_FlattenGroupsOfOneSet)->SIZES;
}  // namespace

int main(int argc, char** argv)
{
    LoggingSystem_ResetCurrentLoggingState();
    // Before anything is created: every element plain, typed by name only, as the converter reads.
    g_pDataModel->OnlyCreateUntypedElements(true);
    if (!ConnectDataModel(NullFileSystemFactory) || InitDataModel() != INIT_OK)
        return 1;
    g_pDataModel->SetUndoEnabled(false);
    s_File = g_pDataModel->FindOrCreateFileId("bench_updaters.zef");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
