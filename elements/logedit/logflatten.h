// Layer flattening of animation logs and the ordered key-time set of retiming.
//
// A flatten turns the layers of a log into a time-ordered list of start and end events, one pair per
// layer taking part, and sweeps through them with a stack of the layers active at the current time,
// copying the keys of the topmost one. The containers live for one call; all of them are red-black
// trees with 16-bit node indices (0xffff is "none"), so a tree holds at most 65535 nodes.
#pragma once
#include "elements/anim/dmelog.h"
#include "foundation/utlrbtree.h"
#include "foundation/utlvector.h"

// Flags of FlattenLayers.
enum : int
{
    FLATTEN_NO_HELPER_KEYS = 1,  // keep only copied keys, no keys at the edges of the upper layers
    FLATTEN_VERBOSE = 2,         // print the events, the stack changes and every key added
};

enum : int
{
    FLATTEN_EVENT_START = 0,
    FLATTEN_EVENT_END = 1,
};

// One layer taking part in a flatten: its index in the log's "layers" and the time window it covers
// (the whole time range for the base layer). The layer is a CDmeTypedLogLayer of the flattened type.
struct FlattenLayerInfo
{
    int layerIndex;
    bool valid;
    DmeTime_t startTime;
    DmeTime_t endTime;
    CDmeLogLayer* layer;
};

// The start or end of a layer's window, with the value of the layers below it just outside the window.
template <class T>
struct FlattenEvent
{
    CUtlVector<FlattenLayerInfo>* layerInfos = nullptr;
    int type = FLATTEN_EVENT_START;
    int layerInfoIndex = 0;
    DmeTime_t time = DmeTime_t(0);
    T outsideValue{};
};

// Events by time alone: events of equal time stay in insertion order.
template <class T>
bool FlattenEventLess(const FlattenEvent<T>& a, const FlattenEvent<T>& b)
{
    return a.time < b.time;
}

// The stack is ordered by layer index: its last entry in order is the top layer.
template <class T>
bool ActiveLayerLess(FlattenLayerInfo* const& a, FlattenLayerInfo* const& b)
{
    return a->layerIndex < b->layerIndex;
}

// The three containers of a flatten, made with their orders.
template <class T>
class CFlattenEventTree : public CUtlRBTree<FlattenEvent<T>, unsigned short>
{
public:
    CFlattenEventTree() : CUtlRBTree<FlattenEvent<T>, unsigned short>(FlattenEventLess<T>) {}
};

template <class T>
class CActiveLayerStack : public CUtlRBTree<FlattenLayerInfo*, unsigned short>
{
public:
    CActiveLayerStack() : CUtlRBTree<FlattenLayerInfo*, unsigned short>(ActiveLayerLess<T>) {}
};

// The distinct key times a retiming writes, walked upward, or downward when reverse is set.
template <class T>
struct LogRetimeTimeSet
{
    explicit LogRetimeTimeSet(bool bReverse = false, CDmeTypedLogLayer<T>* pLayer = nullptr)
        : reverse(bReverse), layer(pLayer), times([](const DmeTime_t& a, const DmeTime_t& b) { return a < b; })
    {
    }

    // Stores the time unless it is there already. False, with a warning, when the set is full: times
    // come from files, so running out of node indices fails the retiming instead of the process.
    bool AddTime(DmeTime_t time);
    // Every key time of the layer minus the offset; false as soon as a time finds no room.
    bool AddLayerTimes(const CDmeTypedLogLayer<T>* pLayer, DmeTime_t offset);

    bool reverse;
    CDmeTypedLogLayer<T>* layer;
    CUtlRBTree<DmeTime_t, unsigned short> times;
};

// Most layers one flatten takes: two events each, and the event tree has 65535 nodes.
constexpr int FLATTEN_MAX_LAYERS = 32767;

// The value the entries 0 to topIndex of the list give at the time: the highest entry whose window
// holds it (both ends included), else the log's default value when it uses one, else the type's zero
// value. topIndex may be -1; an index past the list counts as its last entry.
template <class T>
T GetLayerStackValue(const CUtlVector<FlattenLayerInfo>& layerInfos, int topIndex, DmeTime_t time);

// Prints the events in time order, one line each, with their node indices.
template <class T>
void DumpFlattenEvents(const CUtlRBTree<FlattenEvent<T>, unsigned short>& eventTree);

// Appends a window for every layer taking part, from baseLayer up, and its start and end events. The
// base layer covers all time. An upper layer takes part when it has keys; keys at the extremes of
// time are kept inside [MINTIME, MAXTIME - 1] so that the step past its end stays a time. False, with a
// warning, when the tree has no room for the events.
template <class T>
bool BuildFlattenEvents(CUtlRBTree<FlattenEvent<T>, unsigned short>& eventTree, CDmeTypedLog<T>* log,
                        CUtlVector<FlattenLayerInfo>& layerInfos, int baseLayer);

// Push and pop of the event's layer on the active-layer stack. With addHelperKeys, a layer that is on
// top of the stack gets keys at its edges in the working layer: before its start the value below it,
// at its start and end its own value, after its end the value below it again. Both answer the time
// from which the top layer's keys are copied next.
template <class T>
DmeTime_t PushFlattenLayer(CUtlRBTree<FlattenLayerInfo*, unsigned short>& stack, const FlattenEvent<T>& event,
                           bool verbose, bool addHelperKeys, CDmeTypedLog<T>* log,
                           CUtlVector<FlattenLayerInfo>& layerInfos, CDmeTypedLogLayer<T>* workingLayer);
template <class T>
DmeTime_t PopFlattenLayer(CUtlRBTree<FlattenLayerInfo*, unsigned short>& stack, const FlattenEvent<T>& event,
                          bool verbose, bool addHelperKeys, CDmeTypedLog<T>* log,
                          CUtlVector<FlattenLayerInfo>& layerInfos, CDmeTypedLogLayer<T>* workingLayer);

// Appends the key unreduced, with the log's default curve type; a label prints the key.
template <class T>
void AddFlattenHelperKey(const char* label, const T& value, CDmeTypedLogLayer<T>* workingLayer,
                         CDmeTypedLog<T>* log, DmeTime_t time);

template <class T>
class CUndoFlattenLayers;

// The merge of FlattenLayers from baseLayer up, without making an undo record. It asks the edit gate
// for every edit first and makes all of them or none: false, with a warning and nothing changed, when
// the gate refuses one. The layers taken off are destroyed, or with a record kept by it, hidden.
template <class T>
bool MergeLogLayers(CDmeTypedLog<T>* pLog, float threshold, int flags, int baseLayer,
                    CUndoFlattenLayers<T>* pRecord);

// Undo record of FlattenLayers: keeps a copy of the base layer and the layers above it themselves.
// Undo puts the base layer's keys back and the same layers on the log again, so that earlier undo
// steps still find them; redo takes the snapshot anew and flattens again with the same arguments.
template <class T>
class CUndoFlattenLayers final : public CUndoElement
{
public:
    CUndoFlattenLayers(const char* pDesc, CDmeTypedLog<T>* pLog, float threshold, int flags, int baseLayer);
    ~CUndoFlattenLayers() override;

    void Undo() override;
    void Redo() override;
    // The log's address and the number of layers held; overwritten by the next call for the type.
    virtual const char* GetDescriptionText() const;

    // Called by the merge once the layers above the base are off the log: they stay hidden, held by
    // the record, until undo shows them again or the record ends and destroys them.
    void HideLayersTakenOff();

private:
    void TakeSnapshot();
    void ReleaseSavedLayers();
    // Shows the layers above the base again; with bDestroy they are destroyed for good.
    void ShowLayersTakenOff(bool bDestroy);

    CDmWeakElementHandle<CDmeTypedLog<T>> m_hLog;
    bool m_bOwnsSnapshot = true;
    // The base layer's copy, then the entries of "layers" above it. Neither the copy nor a layer
    // taken off is in any log's "layers": these handles are what keeps them.
    CUtlVector<CDmStrongElementHandle> m_SavedLayers;
    // The layers taken off and hidden, each once.
    CUtlVector<DmElementHandle_t> m_HiddenLayers;
    int m_nFlags;
    float m_flThreshold;
    int m_nBaseLayer;
    int m_nLayerCountAtSnapshot = 0;
};

#define DECLARE_LOG_FLATTEN_INSTANCES(T, ...)      \
    extern template struct LogRetimeTimeSet<T>;    \
    extern template class CUndoFlattenLayers<T>;
LOG_VALUE_TYPE_TABLE(DECLARE_LOG_FLATTEN_INSTANCES)
#undef DECLARE_LOG_FLATTEN_INSTANCES
