// Key editing of one layer: sampling another layer, copying values from and to attributes, ending
// and clipping a layer at times.
#include "elements/anim/dmelog.h"

// Turns values a layer or an attribute holds into keys, and keys back into attribute values. The
// layer methods do the work: most read through GetValue and write through SetKey or AppendKey,
// while ClipToRange rewrites the time and value arrays itself. The log methods choose a layer, the
// top one for writing and one covering the time for reading, then forward to the layer method of
// the same purpose. Sources of another value type are turned away rather than converted.
template <class T>
DmeTime_t CDmeTypedLogLayer<T>::CopyResampledLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end,
                                                   bool bRelativeTimes, DmeTime_t step)
{
    // Clearing comes before the checks below, so a source that fails the cast or a step that is
    // not positive does not bring the old keys back.
    ClearKeys();
    const CDmeTypedLogLayer* pFrom = CastLogLayer<T>(pSource);
    // A step that does not advance would never end.
    if (!pFrom || step <= DmeTime_t(0))
        return end;
    // The default curve type is used only when both logs have curve info; otherwise the keys get
    // type 0. The owner log is reached only after OwnerHasCurveInfo has answered true.
    const bool bSourceCurves = pFrom->OwnerHasCurveInfo();
    const int nCurveType = bSourceCurves && OwnerHasCurveInfo() ? GetOwnerLog()->GetDefaultCurveType() : 0;
    // The 64-bit counter can step past the largest 32-bit time and still end the loop. The end is
    // included only when a step lands on it: 0 to 25 by 10 samples 0, 10 and 20.
    for (int64_t t = start.GetTenthsOfMS(); t <= end.GetTenthsOfMS(); t += step.GetTenthsOfMS())
    {
        const DmeTime_t sampleTime(static_cast<int32_t>(t));
        const T value = pFrom->GetValue(sampleTime);
        // Relative times count from the start: with start 100, the sample at 110 is stored at 10.
        SetKey(bRelativeTimes ? sampleTime - start : sampleTime, value, nCurveType);
    }
    // Becomes -1 when the layer has no keys, as after a start later than the end.
    m_nCachedKey = GetKeyCount() - 1;
    return end;
}

template <class T>
void CDmeTypedLogLayer<T>::InsertKeyFromLayer(DmeTime_t time, const CDmeLogLayer* pSource, DmeTime_t sourceTime)
{
    if (const CDmeTypedLogLayer* pFrom = CastLogLayer<T>(pSource))
        SetKey(time, pFrom->GetValue(sourceTime), 0);
}

// Answers the index of the layer's last key after the append, or -1 with nothing appended when the
// attribute is null, has another type or has no element nIndex. The index matters only for array
// attributes.
template <class T>
int CDmeTypedLogLayer<T>::AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex,
                                                 int nCurveType)
{
    if (!pAttribute)
        return -1;
    const int type = pAttribute->GetType();
    T value;
    if (IsValueType(type))
    {
        value = pAttribute->GetValue<T>();
    }
    else if (IsArrayType(type))
    {
        // Only an element of an array of this value type, inside the array.
        const CDmArrayConstRef<T> array(pAttribute);
        if (!array.IsValid() || nIndex < 0 || nIndex >= array.Count())
            return -1;
        value = array[nIndex];
    }
    else
    {
        return -1;
    }
    AppendKey(time, value, nCurveType, true);
    return GetKeyCount() - 1;
}

// Ends the layer with a key holding the value it already gives at that time. False means nothing
// was appended: the layer is empty, or its last key is at that time already.
template <class T>
bool CDmeTypedLogLayer<T>::TruncateAtTime(DmeTime_t time)
{
    const int n = GetKeyCount();
    if (n == 0 || m_Times[n - 1] == time)
        return false;
    // Sampled before the append, so the value comes from the existing keys alone.
    const T value = GetValue(time);
    AppendKey(time, value, 0, true);
    return true;
}

template <class T>
int CDmeTypedLogLayer<T>::InsertKeyAtTime(DmeTime_t time, int nCurveType)
{
    const T value = GetValue(time);
    return SetKey(time, value, nCurveType);
}

// Relies on FindKey giving the last key at or before a time. Keys at 0, 10, 20, 30 and 40 clipped
// to 15..25: key 10 moves to 15 and key 0 goes, then key 30 moves to 25 and key 40 goes, leaving
// 15, 20 and 25.
template <class T>
void CDmeTypedLogLayer<T>::ClipToRange(DmeTime_t start, DmeTime_t end)
{
    // A moved key takes its time and value together, or nothing is clipped.
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return;
    const int i = FindKey(start);
    if (i >= 0)
    {
        if (m_Times[i] != start)
        {
            // Read before the key moves, since moving it changes what the layer gives at the
            // start.
            const T value = GetValue(start);
            m_Times.Set(i, start);
            m_Values.Set(i, value);
        }
        RemoveKeys(0, i);
    }

    // Counted again, because the removal above shifts the indices.
    const int n = GetKeyCount();
    int j = FindKey(end);
    // With no key after the end there is nothing to cut, and no key is added at the end. This also
    // keeps the ++j below inside the arrays.
    if (j < 0 || j == n - 1)
        return;
    if (m_Times[j] != end)
    {
        const T value = GetValue(end);
        ++j;
        m_Times.Set(j, end);
        m_Values.Set(j, value);
    }
    RemoveKeys(j + 1, n - j - 1);
}

// An array attribute changes only at nIndex, and only if that element exists; the array is never
// grown. An attribute of another type is left alone.
template <class T>
void CDmeTypedLogLayer<T>::CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const
{
    if (!pAttribute)
        return;
    const int type = pAttribute->GetType();
    if (IsValueType(type))
    {
        pAttribute->SetValue<T>(GetValue(time));
    }
    else if (IsArrayType(type))
    {
        CDmArrayRef<T> array(pAttribute);
        if (array.IsValid() && nIndex >= 0 && nIndex < array.Count())
            array.Set(nIndex, GetValue(time));
    }
}

// Answers -1 also when the log has no top layer.
template <class T>
int CDmeTypedLog<T>::AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex,
                                            int nCurveType)
{
    CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    return pTop ? pTop->AppendKeyFromAttribute(time, pAttribute, nIndex, nCurveType) : -1;
}

template <class T>
bool CDmeTypedLog<T>::TruncateAtTime(DmeTime_t time)
{
    CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    return pTop ? pTop->TruncateAtTime(time) : false;
}

template <class T>
int CDmeTypedLog<T>::InsertKeyAtTime(DmeTime_t time, int nCurveType)
{
    CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    return pTop ? pTop->InsertKeyAtTime(time, nCurveType) : -1;
}

template <class T>
void CDmeTypedLog<T>::CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const
{
    if (!pAttribute)
        return;
    // The layer is chosen by time, so it need not be the top one.
    const CDmeTypedLogLayer<T>* pLayer = GetLayer(FindLayerForTime(time));
    if (pLayer)
    {
        pLayer->CopyValueToAttribute(time, pAttribute, nIndex);
        return;
    }
    // Without a layer for the time, the attribute gets the type's zero value and nIndex plays no
    // part.
    const T zero = LogZeroValue<T>();
    pAttribute->SetValue(Traits::TYPE, &zero);
}

template <class T>
void CDmeTypedLog<T>::CopyValueBelowTopToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const
{
    CUtlVector<int> covering;
    GetLayersCoveringTime(time, covering);
    // With fewer than two covering layers there is none beneath to choose, so the ordinary lookup
    // answers.
    if (covering.Count() < 2)
    {
        CopyValueToAttribute(time, pAttribute, nIndex);
        return;
    }
    // The last covering entry is skipped only if it is the log's top layer. With four layers,
    // covering {0, 2, 3} gives 2, while {0, 1} gives 1.
    int k = covering.Tail();
    if (k == GetNumLayers() - 1)
        k = covering[covering.Count() - 2];
    if (const CDmeTypedLogLayer<T>* pLayer = GetLayer(k))
        pLayer->CopyValueToAttribute(time, pAttribute, nIndex);
}

// The bodies live in this source file, so a template method added here needs a line in this list,
// or callers in other source files fail to link.
#define INSTANTIATE_KEY_EDITING(T, ...)                                                                             \
    template DmeTime_t CDmeTypedLogLayer<T>::CopyResampledLayer(const CDmeLogLayer*, DmeTime_t, DmeTime_t, bool,    \
                                                                DmeTime_t);                                         \
    template void CDmeTypedLogLayer<T>::InsertKeyFromLayer(DmeTime_t, const CDmeLogLayer*, DmeTime_t);              \
    template int CDmeTypedLogLayer<T>::AppendKeyFromAttribute(DmeTime_t, const CDmAttribute*, int, int);            \
    template bool CDmeTypedLogLayer<T>::TruncateAtTime(DmeTime_t);                                                  \
    template int CDmeTypedLogLayer<T>::InsertKeyAtTime(DmeTime_t, int);                                             \
    template void CDmeTypedLogLayer<T>::ClipToRange(DmeTime_t, DmeTime_t);                                          \
    template void CDmeTypedLogLayer<T>::CopyValueToAttribute(DmeTime_t, CDmAttribute*, int) const;                  \
    template int CDmeTypedLog<T>::AppendKeyFromAttribute(DmeTime_t, const CDmAttribute*, int, int);                 \
    template bool CDmeTypedLog<T>::TruncateAtTime(DmeTime_t);                                                       \
    template int CDmeTypedLog<T>::InsertKeyAtTime(DmeTime_t, int);                                                  \
    template void CDmeTypedLog<T>::CopyValueToAttribute(DmeTime_t, CDmAttribute*, int) const;                       \
    template void CDmeTypedLog<T>::CopyValueBelowTopToAttribute(DmeTime_t, CDmAttribute*, int) const;
LOG_VALUE_TYPE_TABLE(INSTANTIATE_KEY_EDITING)
#undef INSTANTIATE_KEY_EDITING
