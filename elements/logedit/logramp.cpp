// Reshaping a stretch of keys: a straight ramp between the values at two times, and a copy of a
// layer with a time range's ends moved and its inside bridged by a ramp.
#include <cstdint>

#include "elements/logedit/logeditshared.h"

// Ramps and shifts the keys of a layer over a span of time. InterpolateKeysInRange rewrites
// existing keys in place and adds none; the log's method of that name forwards to the top layer.
// ShiftTimeRange reads another layer and writes into this one without clearing it first. Keys
// outside its range move with the nearer end, while keys inside stay put and take new values. Both
// mask their results, so unselected components keep their old values.
template <class T>
bool CDmeTypedLogLayer<T>::InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask,
                                                  bool bUseEndValue, bool bUseStartValue)
{
    // Both ends are read before the loop, because it overwrites keys that these reads depend on.
    T a = GetValue(start);
    T b = GetValue(end);
    // The start value wins if both flags are set. The ramp becomes flat in the selected components
    // only.
    if (bUseStartValue)
        b = MaskComponents(a, b, nComponentMask);
    else if (bUseEndValue)
        a = MaskComponents(b, a, nComponentMask);

    // Widened to 64 bits so the subtraction cannot overflow. An empty or reversed range leaves
    // before the division below.
    const int64_t nLength = int64_t(end.GetTenthsOfMS()) - start.GetTenthsOfMS();
    if (nLength < 1)
        return false;

    bool bChanged = false;
    for (int i = 0; i < GetKeyCount(); ++i)
    {
        const DmeTime_t t = m_Times[i];
        if (t < start)
            continue;
        if (t > end)
            break;
        // With start 100 and end 300, a key at 150 gets f = 0.25.
        const double f = double(int64_t(t.GetTenthsOfMS()) - start.GetTenthsOfMS()) / double(nLength);
        T ramp;
        InterpolateValueDouble(ramp, f, a, b);
        m_Values.Set(i, MaskComponents(ramp, m_Values[i], nComponentMask));
        bChanged = true;
    }
    return bChanged;
}

template <class T>
void CDmeTypedLogLayer<T>::ShiftTimeRange(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end,
                                          DmeTime_t startShift, DmeTime_t endShift, int nComponentMask)
{
    const CDmeTypedLogLayer* pFrom = CastLogLayer<T>(pSource);
    // Writing into the layer read from would move keys it has yet to visit.
    if (!pFrom || pFrom == this)
        return;

    const DmeTime_t newStart = OffsetTime(start, startShift.GetTenthsOfMS());
    const DmeTime_t newEnd = OffsetTime(end, endShift.GetTenthsOfMS());
    const T a = pFrom->GetValue(start);
    const T b = pFrom->GetValue(end);
    // Joins the values at the old ends across the moved ends. Both uses require newStart < t <
    // newEnd, so the span is never empty.
    auto ramp = [&](DmeTime_t t) {
        T value;
        InterpolateValue(value, TimeFractionBetween(t, newStart, newEnd, false), a, b);
        return value;
    };

    for (int i = 0; i < pFrom->GetKeyCount(); ++i)
    {
        const DmeTime_t t = pFrom->m_Times[i];
        const T v = pFrom->m_Values[i];
        if (t <= start || t >= end)
        {
            const DmeTime_t shift = t <= start ? startShift : endShift;
            if (shift == DmeTime_t(0))
            {
                SetKey(t, v, 0);
                continue;
            }
            const int64_t nShift = shift.GetTenthsOfMS();
            const DmeTime_t moved = OffsetTime(t, nShift);
            // A moved key can land on another: with start 100 and startShift 10, key 80 goes to
            // 90, where key 90 later writes the source's value at 80, the same value.
            SetKey(moved, MaskComponents(v, pFrom->GetValue(moved), nComponentMask), 0);
            // A key left behind inside the moved range lies on its ramp, like the keys inside.
            const T behind = newStart < t && t < newEnd ? ramp(t) : pFrom->GetValue(OffsetTime(t, -nShift));
            SetKey(t, MaskComponents(behind, v, nComponentMask), 0);
            continue;
        }

        T inside;
        // Outside the ramp, the key reads the source curve moved with that end. If the shifts make
        // the ends cross, the first test wins.
        if (t <= newStart)
            inside = pFrom->GetValue(OffsetTime(t, -int64_t(startShift.GetTenthsOfMS())));
        else if (t < newEnd)
            inside = ramp(t);
        else
            inside = pFrom->GetValue(OffsetTime(t, -int64_t(endShift.GetTenthsOfMS())));
        SetKey(t, MaskComponents(inside, v, nComponentMask), 0);
    }
}

template <class T>
bool CDmeTypedLog<T>::InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask, bool bUseEndValue,
                                             bool bUseStartValue)
{
    CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    return pTop ? pTop->InterpolateKeysInRange(start, end, nComponentMask, bUseEndValue, bUseStartValue) : false;
}

#define INSTANTIATE_RAMPS(T, ...)                                                                                \
    template bool CDmeTypedLogLayer<T>::InterpolateKeysInRange(DmeTime_t, DmeTime_t, int, bool, bool);           \
    template void CDmeTypedLogLayer<T>::ShiftTimeRange(const CDmeLogLayer*, DmeTime_t, DmeTime_t, DmeTime_t,      \
                                                       DmeTime_t, int);                                          \
    template bool CDmeTypedLog<T>::InterpolateKeysInRange(DmeTime_t, DmeTime_t, int, bool, bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_RAMPS)
#undef INSTANTIATE_RAMPS
