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
        : reverse(bReverse), layer(pLayer), times(CompareTimesLess)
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

#define DECLARE_LOG_FLATTEN_INSTANCES(T, ...) extern template struct LogRetimeTimeSet<T>;
LOG_VALUE_TYPE_TABLE(DECLARE_LOG_FLATTEN_INSTANCES)
#undef DECLARE_LOG_FLATTEN_INSTANCES
