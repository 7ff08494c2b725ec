// Layer flattening of animation logs, and the key-time set of retiming.
#include "elements/logedit/logflatten.h"

#include "mathlib/interpolatortypes.h"
#include "platform/corert/dbg.h"

// Retime time set -------------------------------------------------------------------------------------

template <class T>
bool LogRetimeTimeSet<T>::AddTime(DmeTime_t time)
{
    // The lookup comes before the test for room, so a time already in a full set still counts as
    // added.
    if (times.Find(time) != times.InvalidIndex())
        return true;
    if (times.IsFull())
    {
        Warning("LogRetimeTimeSet: more than %d distinct key times, time %d not added\n", int(times.MaxNodeCount()),
                time.GetTenthsOfMS());
        return false;
    }
    times.Insert(time);
    return true;
}

template <class T>
bool LogRetimeTimeSet<T>::AddLayerTimes(const CDmeTypedLogLayer<T>* pLayer, DmeTime_t offset)
{
    // No layer means no times to add, which is a success. Otherwise the first time that finds no
    // room ends the call, and the times added before it stay in the set.
    if (!pLayer)
        return true;
    for (int i = 0; i < pLayer->GetKeyCount(); ++i)
    {
        if (!AddTime(pLayer->GetKeyTime(i) - offset))
            return false;
    }
    return true;
}

// Values through the layer windows -----------------------------------------------------------------

template <class T>
T GetLayerStackValue(const CUtlVector<FlattenLayerInfo>& layerInfos, int topIndex, DmeTime_t time)
{
    // An index past the end means the topmost entry. An index of -1, as asked for below the base
    // layer, skips the loop and goes straight to the fallback.
    if (topIndex >= layerInfos.Count())
        topIndex = layerInfos.Count() - 1;
    // Entries were added from the base upward, so walking down finds the highest layer whose
    // window holds the time. Both ends of a window belong to it.
    for (int i = topIndex; i >= 0; --i)
    {
        const FlattenLayerInfo& info = layerInfos[i];
        const CDmeTypedLogLayer<T>* pLayer = CastLogLayer<T>(info.layer);
        if (pLayer && info.startTime <= time && time <= info.endTime)
            return pLayer->GetValue(time);
    }
    // Where no layer answers, the log's default value stands in if it is in use, reached through
    // the base entry's owner; otherwise the type's zero value.
    if (layerInfos.Count() > 0)
    {
        const CDmeTypedLogLayer<T>* pBase = CastLogLayer<T>(layerInfos[0].layer);
        const CDmeTypedLog<T>* pLog = pBase ? pBase->GetTypedOwnerLog() : nullptr;
        if (pLog && pLog->IsUsingDefaultValue())
            return pLog->GetDefaultValue();
    }
    return LogZeroValue<T>();
}

template <class T>
void DumpFlattenEvents(const CUtlRBTree<FlattenEvent<T>, unsigned short>& eventTree)
{
    // Walks the tree in the order in which the merge takes the events.
    for (unsigned short i = eventTree.FirstInorder(); i != eventTree.InvalidIndex(); i = eventTree.NextInorder(i))
    {
        const FlattenEvent<T>& event = eventTree[i];
        Msg("Event %u layer %i at time %i type %s\n", unsigned(i), event.layerInfoIndex, event.time.GetTenthsOfMS(),
            event.type == FLATTEN_EVENT_START ? "start" : "end");
    }
}

// Events and the active-layer stack ------------------------------------------------------------------

template <class T>
bool BuildFlattenEvents(CUtlRBTree<FlattenEvent<T>, unsigned short>& eventTree, CDmeTypedLog<T>* log,
                        CUtlVector<FlattenLayerInfo>& layerInfos, int baseLayer)
{
    // Nothing to build counts as success; false is kept for running out of room.
    if (!log || baseLayer < 0)
        return true;
    if (!eventTree.LessFunc())
        eventTree.SetLessFunc(FlattenEventLess<T>);
    const int nLayers = log->GetNumLayers();
    for (int i = baseLayer; i < nLayers; ++i)
    {
        CDmeTypedLogLayer<T>* pLayer = log->GetLayer(i);
        if (!pLayer)
            continue;
        // The base layer keeps this window over the whole of time, so the merge has a layer to
        // copy from before, between and after the windows of the others.
        DmeTime_t start = DMETIME_MINTIME;
        DmeTime_t end = DMETIME_MAXTIME;
        if (i > baseLayer)
        {
            // A higher layer covers the span from its first key to its last. Without keys it has
            // no span and gets no entry, so positions in layerInfos can differ from layer numbers.
            const int nKeys = pLayer->GetKeyCount();
            if (nKeys == 0)
                continue;
            // Keys at the extremes of time still count; the window stays where the step past its end
            // is a time and its events fall inside the base layer's.
            start = pLayer->GetKeyTime(0);
            start.Clamp(DMETIME_MINTIME, DMETIME_MAXTIME - DmeTime_t(1));
            end = pLayer->GetKeyTime(nKeys - 1);
            end.Clamp(DMETIME_MINTIME, DMETIME_MAXTIME - DmeTime_t(1));
        }
        // A layer needs room for both of its events, so that a start is not inserted without its
        // end.
        if (int64_t(eventTree.Count()) + 2 > eventTree.MaxNodeCount())
        {
            Warning("FlattenLayers: no room for the events of layer %d, a flatten takes at most %d layers\n", i,
                    FLATTEN_MAX_LAYERS);
            return false;
        }

        const int d = layerInfos.AddToTail(FlattenLayerInfo{i, true, start, end, pLayer});
        FlattenEvent<T> event;
        // The event points to the list rather than to an entry in it, so it stays valid while the
        // list grows.
        event.layerInfos = &layerInfos;
        event.type = FLATTEN_EVENT_START;
        event.layerInfoIndex = d;
        event.time = start;
        // What the layers below show one tick before the window opens. For a window from 500 to
        // 800 this is their value at 499, and the end event takes theirs at 801. At the limits of
        // time the step is left out.
        event.outsideValue =
            GetLayerStackValue<T>(layerInfos, d - 1, start == DMETIME_MINTIME ? start : start - DmeTime_t(1));
        eventTree.Insert(event);

        event.type = FLATTEN_EVENT_END;
        event.time = end;
        event.outsideValue =
            GetLayerStackValue<T>(layerInfos, d - 1, end == DMETIME_MAXTIME ? end : end + DmeTime_t(1));
        eventTree.Insert(event);
    }
    return true;
}

template <class T>
void AddFlattenHelperKey(const char* label, const T& value, CDmeTypedLogLayer<T>* workingLayer,
                         CDmeTypedLog<T>* log, DmeTime_t time)
{
    // Helper keys take the log's default curve type, or 0 for a log without curve info.
    const CDmeCurveInfo* pCurveInfo = log ? log->GetCurveInfo() : nullptr;
    const int nCurveType = pCurveInfo ? pCurveInfo->GetDefaultCurveType() : 0;
    if (label)
    {
        Msg("Adding %s helper key at %d value ", label, time.GetTenthsOfMS());
        LogValueTraits<T>::Print(value);
        if (pCurveInfo)
            Msg(" [curvetype %s]\n", Interpolator_NameForCurveType(nCurveType, false));
        else
            Msg("\n");
    }
    // Appended without reduction: a helper key marks an edge and has to stay even where it looks
    // redundant beside its neighbours.
    workingLayer->AppendKey(time, value, nCurveType, false);
}

namespace
{

// The event's entry; a stack made without an order gets the stack's.
template <class T>
FlattenLayerInfo* StackEntry(CUtlRBTree<FlattenLayerInfo*, unsigned short>& stack, const FlattenEvent<T>& event,
                             CUtlVector<FlattenLayerInfo>& layerInfos)
{
    if (!stack.LessFunc())
        stack.SetLessFunc(ActiveLayerLess<T>);
    // The stack stores this address, so layerInfos must not grow while the stack holds entries.
    return &layerInfos[event.layerInfoIndex];
}

}  // namespace

// Helper keys come only from the layer on top of the stack. A layer that starts or ends under a
// higher one is not what the log shows there: keys of its own or of the layers below would cut into
// the keys copied from the higher layer.
template <class T>
DmeTime_t PushFlattenLayer(CUtlRBTree<FlattenLayerInfo*, unsigned short>& stack, const FlattenEvent<T>& event,
                           bool verbose, bool addHelperKeys, CDmeTypedLog<T>* log,
                           CUtlVector<FlattenLayerInfo>& layerInfos, CDmeTypedLogLayer<T>* workingLayer)
{
    // The returned time is where copying from the new top of the stack begins.
    FlattenLayerInfo* pEntry = StackEntry(stack, event, layerInfos);
    if (stack.Find(pEntry) != stack.InvalidIndex())
        return event.time;
    if (verbose)
        Msg("adding layer %d to stack\n", pEntry->layerIndex);
    stack.Insert(pEntry);

    // The stack is ordered by layer, so its last entry is the one the log shows.
    const bool bTop = stack[stack.LastInorder()] == pEntry;
    if (addHelperKeys && bTop && event.time != DMETIME_MINTIME)
    {
        const char* pLabel = verbose ? "start" : nullptr;
        // This pair of keys makes a hard edge. For a layer starting at 500 over the base, the
        // base's value is pinned at 499 and the layer's own at 500; without the first key the
        // curve would slope from the last base key up to the layer. With nothing below, there is
        // no value to pin.
        if (stack.Count() >= 2)
            AddFlattenHelperKey<T>(pLabel, event.outsideValue, workingLayer, log, event.time - DmeTime_t(1));
        AddFlattenHelperKey<T>(pLabel, GetLayerStackValue<T>(layerInfos, event.layerInfoIndex, event.time),
                               workingLayer, log, event.time);
    }
    return event.time;
}

template <class T>
DmeTime_t PopFlattenLayer(CUtlRBTree<FlattenLayerInfo*, unsigned short>& stack, const FlattenEvent<T>& event,
                          bool verbose, bool addHelperKeys, CDmeTypedLog<T>* log,
                          CUtlVector<FlattenLayerInfo>& layerInfos, CDmeTypedLogLayer<T>* workingLayer)
{
    FlattenLayerInfo* pEntry = StackEntry(stack, event, layerInfos);
    if (verbose)
        Msg("removing layer %d from stack\n", pEntry->layerIndex);
    // The place in the stack is looked up before the removal, because the helper keys depend on
    // whether this layer was on top.
    const unsigned short node = stack.Find(pEntry);
    const bool bTop = node != stack.InvalidIndex() && node == stack.LastInorder();
    if (addHelperKeys && bTop && event.time != DMETIME_MAXTIME)
    {
        const char* pLabel = verbose ? "end" : nullptr;
        AddFlattenHelperKey<T>(pLabel, GetLayerStackValue<T>(layerInfos, event.layerInfoIndex, event.time),
                               workingLayer, log, event.time);
        // The mirror of the start: a layer ending at 800 gets its own value there and the value
        // from below at 801. The count still includes the layer being removed, so two entries mean
        // that one remains below.
        if (stack.Count() >= 2)
            AddFlattenHelperKey<T>(pLabel, event.outsideValue, workingLayer, log, event.time + DmeTime_t(1));
    }
    // Removed after the helper keys, whose test counts this layer.
    if (node != stack.InvalidIndex())
        stack.RemoveAt(node);

    // Under a higher layer nothing was added at the end time, and that layer's keys there are still
    // to be copied.
    if (!bTop || event.time == DMETIME_MAXTIME)
        return event.time;
    return stack.Count() >= 2 ? event.time + DmeTime_t(1) : event.time;
}

// Flattening ----------------------------------------------------------------------------------------

namespace
{

// The keys of the layer in [copyStart, stretchEnd), appended to the working layer with reduction.
template <class T>
void CopyStretch(const FlattenLayerInfo& top, DmeTime_t copyStart, DmeTime_t stretchEnd, bool bVerbose,
                 CDmeTypedLogLayer<T>* pWorking)
{
    const CDmeTypedLogLayer<T>* pLayer = CastLogLayer<T>(top.layer);
    if (!pLayer)
        return;
    // Stored curve types mean something only when the owning log has curve info; otherwise the
    // copies get type 0.
    const CDmeLog* pOwner = pLayer->GetOwnerLog();
    const bool bCurveTypes = pOwner && pOwner->HasCurveInfo();
    const CUtlVector<DmeTime_t>& times = pLayer->GetTimes();
    const CUtlVector<int>& curveTypes = pLayer->GetCurveTypes();
    const int nKeys = pLayer->GetKeyCount();
    // Keys before the copy start are skipped; times ascend, so the first one kept is found by bisection.
    int i = 0;
    // With times 0, 100, 200, 300 and a copy start of 150, the middle key 200 lowers hi to 2, then
    // 100 raises i to 2, and copying begins at 200.
    for (int hi = nKeys; i < hi;)
    {
        const int mid = i + (hi - i) / 2;
        if (times[mid] < copyStart)
            i = mid + 1;
        else
            hi = mid;
    }
    // The end is left out because the next event decides what the log shows from that time on.
    for (; i < nKeys && times[i] < stretchEnd; ++i)
    {
        const DmeTime_t time = times[i];
        const T& value = pLayer->GetKeyValue(i);
        int nCurveType = 0;
        // The list of curve types can be shorter than the list of keys; keys past its end take the
        // log's default.
        if (bCurveTypes)
            nCurveType = i < curveTypes.Count() ? curveTypes[i] : pOwner->GetDefaultCurveType();
        if (bVerbose)
            PrintFlattenKey<T>(top.layerIndex, top.startTime, top.endTime, value, time);
        pWorking->AppendKey(time, value, nCurveType, true);
    }
}

// Every edit the merge makes, asked of the edit gate before any is made: the removal of the layers
// above the base and the base layer's three arrays.
template <class T>
bool CanRewriteLayers(CDmeTypedLog<T>* pLog, CDmeTypedLogLayer<T>* pBase)
{
    for (CDmAttribute* pAttribute : {pLog->FindAttribute("layers"), pBase->FindAttribute("times"),
                                     pBase->FindAttribute("values"), pBase->FindAttribute("curvetypes")})
    {
        // A missing attribute counts as a refusal, just like one that cannot be modified.
        if (!pAttribute || !pAttribute->CanModify())
            return false;
    }
    return true;
}

}  // namespace

template <class T>
bool MergeLogLayers(CDmeTypedLog<T>* pLog, float threshold, int flags, int baseLayer, CUndoFlattenLayers<T>* pRecord)
{
    // False tells the caller that the log is unchanged, so that it can drop its undo record.
    CDmeTypedLogLayer<T>* pBase = pLog->GetLayer(baseLayer);
    if (!pBase || pLog->GetNumLayers() <= baseLayer + 1)
        return false;
    if (!CanRewriteLayers(pLog, pBase))
    {
        Warning("FlattenLayers: the layers of log \"%s\" cannot be edited now, nothing is flattened\n",
                pLog->GetName());
        return false;
    }
    const bool bVerbose = (flags & FLATTEN_VERBOSE) != 0;
    const bool bAddHelperKeys = (flags & FLATTEN_NO_HELPER_KEYS) == 0;

    // The record stands for everything from here on.
    CUndoSuspendGuard undoOff;
    // The result is collected in a separate layer because the base is itself a source of keys
    // until the last stretch is copied.
    CDmeTypedLogLayer<T>* pWorking = CreateLogLayer<T>(pLog);
    if (!pWorking)
        return false;

    // Declared ahead of the events and the stack, which hold pointers into it, so it is destroyed
    // after them. All events are built before the first push, so the entries do not move.
    CUtlVector<FlattenLayerInfo> layerInfos;
    CFlattenEventTree<T> events;
    CActiveLayerStack<T> stack;
    BuildFlattenEvents<T>(events, pLog, layerInfos, baseLayer);
    if (bVerbose)
        DumpFlattenEvents<T>(events);

    {
        CLogThresholdScope<T> thresholdScope(threshold);
        // Between two neighbouring events the top layer does not change, so the log is rebuilt one
        // stretch at a time. With a layer from 500 to 800 over the base, the base supplies keys up
        // to 500, the layer up to 800, and the base again afterwards. Events at the same time have
        // an empty stretch between them.
        for (unsigned short e = events.FirstInorder(); e != events.InvalidIndex();)
        {
            const FlattenEvent<T>& event = events[e];
            const DmeTime_t copyStart =
                event.type == FLATTEN_EVENT_START
                    ? PushFlattenLayer<T>(stack, event, bVerbose, bAddHelperKeys, pLog, layerInfos, pWorking)
                    : PopFlattenLayer<T>(stack, event, bVerbose, bAddHelperKeys, pLog, layerInfos, pWorking);
            // The last event closes the base layer and has no stretch after it.
            const unsigned short next = events.NextInorder(e);
            if (next == events.InvalidIndex())
                break;
            const unsigned short top = stack.LastInorder();
            if (top == stack.InvalidIndex())
                break;
            CopyStretch<T>(*stack[top], copyStart, events[next].time, bVerbose, pWorking);
            e = next;
        }
    }

    // Undo is off: without a record the layers are deleted, not recorded as destroyed.
    CUtlVector<DmElementHandle_t> removed;
    // Layers come off from the top until the base is the last one. The test at the end of the loop
    // stops it when a removal did not lower the count, which would otherwise repeat forever.
    while (pLog->GetNumLayers() > baseLayer + 1)
    {
        const int nBefore = pLog->GetNumLayers();
        const CDmeLogLayer* pRemoved = pLog->RemoveLastLayer();
        if (pRemoved)
            removed.AddToTail(pRemoved->GetHandle());
        if (pLog->GetNumLayers() >= nBefore)
            break;
    }
    // With a record the removed layers must survive for undo, so they are handed to it; without
    // one they are destroyed here through the handles collected above.
    if (pRecord)
    {
        pRecord->HideLayersTakenOff();
    }
    else
    {
        for (const DmElementHandle_t hRemoved : removed)
            g_pDataModel->DestroyElement(hRemoved);
    }
    // The reduction runs on the finished working layer, so the base receives its keys in one copy.
    // The working layer can be destroyed only after that copy.
    pWorking->RemoveRedundantKeysWithThreshold(threshold, true);
    pBase->CopyLayer(pWorking);
    g_pDataModel->DestroyElement(pWorking->GetHandle());
    return true;
}

template <class T>
void CDmeTypedLog<T>::FlattenLayers(float threshold, int flags, int baseLayer)
{
    // A negative base would index below the layers.
    if (baseLayer < 0 || GetNumLayers() - baseLayer - 1 <= 0)
        return;
    // The base layer receives the result: without one, the layers above must not be removed.
    if (!GetLayer(baseLayer))
        return;
    // The base layer counts too: with 5 layers and a base of 3, layers 3 and 4 make two.
    if (GetNumLayers() - baseLayer > FLATTEN_MAX_LAYERS)
    {
        Warning("FlattenLayers: %d layers from layer %d up, a flatten takes at most %d layers\n",
                GetNumLayers() - baseLayer, baseLayer, FLATTEN_MAX_LAYERS);
        return;
    }

    // The record takes its snapshot before the merge changes anything, and joins the undo history
    // only when the merge was made.
    CUndoFlattenLayers<T>* pRecord = nullptr;
    // Without undo the record stays null, and the merge then destroys the layers it removes.
    if (g_pDataModel->IsUndoEnabledForElement(this))
        pRecord = new CUndoFlattenLayers<T>("FlattenLayers", this, threshold, flags, baseLayer);
    if (!MergeLogLayers<T>(this, threshold, flags, baseLayer, pRecord))
    {
        // A record that never reached the undo history still belongs to this method, which has to
        // release it.
        if (pRecord)
            pRecord->Release();
        return;
    }
    // From here on the data model holds the record.
    if (pRecord)
        g_pDataModel->AddUndoElement(pRecord);
}

// The flatten templates are defined in this source file, so each function that other files may
// call is instantiated here for the value types of the table. A new one has to be added to this
// list, or those callers fail to link.
#define INSTANTIATE_LOG_FLATTEN(T, ...)                                                                                \
    template struct LogRetimeTimeSet<T>;                                                                              \
    template T GetLayerStackValue<T>(const CUtlVector<FlattenLayerInfo>&, int, DmeTime_t);                            \
    template void DumpFlattenEvents<T>(const CUtlRBTree<FlattenEvent<T>, unsigned short>&);                           \
    template bool BuildFlattenEvents<T>(CUtlRBTree<FlattenEvent<T>, unsigned short>&, CDmeTypedLog<T>*,               \
                                        CUtlVector<FlattenLayerInfo>&, int);                                          \
    template DmeTime_t PushFlattenLayer<T>(CUtlRBTree<FlattenLayerInfo*, unsigned short>&, const FlattenEvent<T>&,    \
                                           bool, bool, CDmeTypedLog<T>*, CUtlVector<FlattenLayerInfo>&,               \
                                           CDmeTypedLogLayer<T>*);                                                    \
    template DmeTime_t PopFlattenLayer<T>(CUtlRBTree<FlattenLayerInfo*, unsigned short>&, const FlattenEvent<T>&,     \
                                          bool, bool, CDmeTypedLog<T>*, CUtlVector<FlattenLayerInfo>&,                \
                                          CDmeTypedLogLayer<T>*);                                                     \
    template void AddFlattenHelperKey<T>(const char*, const T&, CDmeTypedLogLayer<T>*, CDmeTypedLog<T>*, DmeTime_t);  \
    template bool MergeLogLayers<T>(CDmeTypedLog<T>*, float, int, int, CUndoFlattenLayers<T>*);                       \
    template void CDmeTypedLog<T>::FlattenLayers(float, int, int);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_LOG_FLATTEN)
#undef INSTANTIATE_LOG_FLATTEN
