// Layer flattening of animation logs, and the key-time set of retiming.
#include "elements/logedit/logflatten.h"

#include "platform/corert/dbg.h"

// Retime time set -------------------------------------------------------------------------------------

template <class T>
bool LogRetimeTimeSet<T>::AddTime(DmeTime_t time)
{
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
    if (!pLayer)
        return true;
    for (int i = 0; i < pLayer->GetKeyCount(); ++i)
    {
        if (!AddTime(pLayer->GetKeyTime(i) - offset))
            return false;
    }
    return true;
}

#define INSTANTIATE_LOG_FLATTEN(T, ...) template struct LogRetimeTimeSet<T>;
LOG_VALUE_TYPE_TABLE(INSTANTIATE_LOG_FLATTEN)
#undef INSTANTIATE_LOG_FLATTEN
