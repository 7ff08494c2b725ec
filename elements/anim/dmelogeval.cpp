// Values of a layer at a time: held, interpolated or curve-typed, with the curve info's edges.
#include <type_traits>

#include "elements/anim/dmelog.h"

// The value a layer gives when it holds no keys: the owner log's default if the log is set to use
// one, otherwise the type's zero. A layer without an owner log also gets the zero.
template <class T>
T CDmeTypedLogLayer<T>::GetValueWithoutKeys() const
{
    const CDmeTypedLog<T>* pLog = GetTypedOwnerLog();
    return pLog && pLog->IsUsingDefaultValue() ? pLog->GetDefaultValue() : LogZeroValue<T>();
}

// Lets a curve info take over evaluation. False means that none applies, with out left unwritten,
// and the caller goes on with its plain hold or interpolation. A negative nSkipKey means no key is
// skipped; otherwise the curve is evaluated as if that key were absent.
template <class T>
bool CDmeTypedLogLayer<T>::GetValueFromCurveInfo(DmeTime_t time, int nSkipKey, T& out) const
{
    // Times have to pass this test although they are no curve type, so that they reach the
    // invalid-time answer below.
    if constexpr (!std::is_same_v<T, DmeTime_t> && !Traits::HAS_CURVE)
        return false;
    if (!OwnerHasCurveInfo())
        return false;
    // Times have no curve evaluation: under a curve info they answer the invalid time, which stored
    // files and callers take as "no value".
    if constexpr (std::is_same_v<T, DmeTime_t>)
        out = DMETIME_INVALID;
    else if (nSkipKey >= 0)
        out = GetValueUsingCurve(time, nSkipKey, true);
    else
        out = GetValueUsingCurve(time, FindKey(time), false);
    return true;
}

// A curve info answers first. Without one, a time before the first key takes the first value, a
// time between keys is interpolated if the type allows it, and from the last key on the last value
// holds.
template <class T>
T CDmeTypedLogLayer<T>::GetValue(DmeTime_t time) const
{
    if (T out; GetValueFromCurveInfo(time, -1, out))
        return out;
    const int n = GetKeyCount();
    const int k = FindKey(time);
    if (k < 0)
        return n > 0 ? m_Values[0] : GetValueWithoutKeys();
    // Types that don't interpolate keep key k's value until the next key is reached.
    if constexpr (Traits::INTERPOLATES)
    {
        if (k < n - 1)
        {
            const float x = TimeFractionBetween(time, m_Times[k], m_Times[k + 1], false);
            T out;
            InterpolateValue(out, x, m_Values[k], m_Values[k + 1]);
            return out;
        }
    }
    return m_Values[k];
}

// Reads a key by index and turns any index outside 0..n-1 into an edge, so callers can ask for
// neighbours without range checks. With 3 keys, -2 and -1 both give the left edge, and 3 and 4
// both give the right. If the log has no curve info, nCurveType keeps what the caller put in it,
// so set it beforehand.
template <class T>
void CDmeTypedLogLayer<T>::GetKeyWithEdges(int nKey, DmeTime_t& time, T& value, int& nCurveType) const
{
    const CDmeLog* pLog = GetOwnerLog();
    if (!pLog)
    {
        time = DmeTime_t(0);
        value = LogZeroValue<T>();
        nCurveType = 0;
        return;
    }
    const CDmeCurveInfo* pCurveInfo = pLog->GetCurveInfo();
    const int n = GetKeyCount();
    if (nKey >= 0 && nKey < n)
    {
        time = m_Times[nKey];
        value = m_Values[nKey];
        if (pCurveInfo)
        {
            const int nStored = GetStoredCurveType(nKey);
            // A stored type of 0 means the key has none of its own and takes the curve info's
            // default.
            nCurveType = nStored ? nStored : pCurveInfo->GetDefaultCurveType();
        }
        return;
    }

    const CDmeTypedCurveInfo<T>* pEdges = GetTypedCurveInfo();
    const int nEdge = nKey < 0 ? LOG_EDGE_LEFT : LOG_EDGE_RIGHT;
    if (nEdge == LOG_EDGE_LEFT)
    {
        time = DmeTime_t(0);
    }
    else
    {
        // A right edge time of 0 counts as not set. The edge then sits one DmeTime_t step past the
        // last key, which keeps it later than every key.
        const DmeTime_t rightEdge = pEdges ? pEdges->GetRightEdgeTime() : DmeTime_t(0);
        if (rightEdge != DmeTime_t(0))
            time = rightEdge;
        else
            time = n > 0 ? m_Times[n - 1] + DmeTime_t(1) : DmeTime_t(0);
    }
    if (pCurveInfo)
    {
        // An inactive edge gives 0 here and so falls back to the default type, as a key without
        // its own type does.
        const int nEdgeType = pEdges && pEdges->IsEdgeActive(nEdge) ? pEdges->GetEdgeCurveType(nEdge) : 0;
        nCurveType = nEdgeType ? nEdgeType : pCurveInfo->GetDefaultCurveType();
    }
    if constexpr (Traits::HAS_CURVE)
    {
        if (pEdges)
            pEdges->GetEdgeValue(nEdge, value);
        else
            value = LogZeroValue<T>();
    }
}

// The four keys gather around the time (or, skipping a key, around that key's time); the fraction
// runs from key 1 to key 2 in single-precision seconds.
template <class T>
T CDmeTypedLogLayer<T>::GetValueUsingCurve(DmeTime_t time, int nKey, bool bSkipKey) const
{
    const CDmeLog* pLog = GetOwnerLog();
    if (!pLog)
        return LogZeroValue<T>();
    const CDmeTypedCurveInfo<T>* pEdges = GetTypedCurveInfo();
    const DmeTime_t rightEdge = pEdges ? pEdges->GetRightEdgeTime() : DmeTime_t(0);
    if (rightEdge != DmeTime_t(0) && time > rightEdge)
    {
        // Past the right edge every type holds the edge value, as float curves always did.
        T out = LogZeroValue<T>();
        if (pEdges)
            pEdges->GetEdgeValue(LOG_EDGE_RIGHT, out);
        return out;
    }
    const int n = GetKeyCount();
    // With no right edge set, there is nothing to curve towards after the last key, so its value
    // holds. An empty layer also ends here, since FindKey's negative result is not below n - 1 =
    // -1.
    if (!bSkipKey && rightEdge == DmeTime_t(0) && nKey >= n - 1)
        return n > 0 ? m_Values[nKey] : GetValueWithoutKeys();

    // For nKey 5 this gives 4, 5, 6, 7, or 3, 4, 6, 7 when key 5 is skipped. Indexes that run off
    // either end are resolved to edges by GetKeyWithEdges.
    const int keys[4] = {bSkipKey ? nKey - 2 : nKey - 1, bSkipKey ? nKey - 1 : nKey, nKey + 1, nKey + 2};
    DmeTime_t times[4];
    T values[4];
    int curveTypes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        GetKeyWithEdges(keys[i], times[i], values[i], curveTypes[i]);

    // Stays 0 when keys 1 and 2 are not in rising time order, which also avoids dividing by an
    // empty span. With keys at 2 s and 6 s, a time of 3 s gives (3 - 2) / 4 = 0.25.
    float f = 0.0f;
    if (times[1] < times[2])
    {
        const float flStart = times[1].GetSeconds();
        const float flSpan = times[2].GetSeconds() - flStart;
        // Two ticks far from 0 can round to one float; the span is then empty.
        if (flSpan != 0.0f)
            f = (time.GetSeconds() - flStart) / flSpan;
    }
    const CDmeCurveInfo* pCurveInfo = pLog->GetCurveInfo();
    // Without a curve info the value range passed on is 0 to 1.
    const float flMin = pCurveInfo ? pCurveInfo->GetMinValue() : 0.0f;
    const float flMax = pCurveInfo ? pCurveInfo->GetMaxValue() : 1.0f;
    if constexpr (Traits::HAS_CURVE)
        return InterpolateCurve(f, times, values, curveTypes, flMin, flMax);
    else
        return LogZeroValue<T>();  // only the curve types get here
}

// Unlike GetValue, this doesn't ask whether the owner has a curve info: curve types go straight to
// the curve code, where a missing one means curve types of 0 and the 0 to 1 range. Without an
// owner log they yield zero even if the layer has keys.
template <class T>
void CDmeTypedLogLayer<T>::GetValueUsingCurveInfo(DmeTime_t time, T& out) const
{
    if constexpr (Traits::HAS_CURVE)
        out = GetValueUsingCurve(time, FindKey(time), false);
    else
        out = GetValue(time);
}

// Gives the value the curve would have at key nKey's time if that key were gone. An index out of
// range yields zero for curve types here, and for the others in GetValueSkippingKey.
template <class T>
void CDmeTypedLogLayer<T>::GetValueUsingCurveInfoSkippingKey(int nKey, T& out) const
{
    if constexpr (Traits::HAS_CURVE)
    {
        if (nKey < 0 || nKey >= GetKeyCount())
            out = LogZeroValue<T>();
        else
            out = GetValueUsingCurve(m_Times[nKey], nKey, true);
    }
    else
    {
        out = GetValueSkippingKey(nKey);
    }
}

// Estimates what the layer would give at key nKey's time without that key, from the neighbours on
// both sides. Comparing the result with the stored value shows how much the key matters.
template <class T>
T CDmeTypedLogLayer<T>::GetValueSkippingKey(int nKey) const
{
    const int n = GetKeyCount();
    if (nKey < 0 || nKey >= n)
        return LogZeroValue<T>();
    if (T out; GetValueFromCurveInfo(m_Times[nKey], nKey, out))
        return out;
    // Neighbours that are keys are read directly, so a layer without a log compares with them too.
    DmeTime_t timeA, timeB;
    T a, b;
    // Needed only for the GetKeyWithEdges calls; the plain interpolation below makes no use of
    // curve types.
    int nCurveType = 0;
    if (nKey > 0)
    {
        timeA = m_Times[nKey - 1];
        a = m_Values[nKey - 1];
    }
    else
    {
        GetKeyWithEdges(nKey - 1, timeA, a, nCurveType);
    }
    if (nKey < n - 1)
    {
        timeB = m_Times[nKey + 1];
        b = m_Values[nKey + 1];
    }
    else
    {
        GetKeyWithEdges(nKey + 1, timeB, b, nCurveType);
    }
    // The skipped key's own time sets the fraction: a key at 3 s between neighbours at 2 s and 6 s
    // lies a quarter of the way from a to b.
    const float f = TimeFractionBetween(m_Times[nKey], timeA, timeB, false);
    T out;
    InterpolateValue(out, f, a, b);
    return out;
}

template <class T>
void CDmeTypedLogLayer<T>::GetEdgeValue(int nEdge, T& out) const
{
    const CDmeTypedCurveInfo<T>* pEdges = GetTypedCurveInfo();
    if (pEdges)
        pEdges->GetEdgeValue(nEdge, out);
    else
        out = LogZeroValue<T>();
}

// Combines a new value with the layer's present value at that time, as the mask directs. Only
// Vector and Quaternion are masked; other types take the new value whole, even with a mask of 0.
template <class T>
void CDmeTypedLogLayer<T>::ApplyComponentMask(T& out, DmeTime_t time, const T& value, int nMask) const
{
    constexpr bool bMasked = std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>;
    // Bits outside LOG_COMPONENT_ALL are ignored, and a full mask saves evaluating the layer.
    if (!bMasked || (nMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
    {
        out = value;
        return;
    }
    out = MaskComponents(value, GetValue(time), nMask);
}

template <class T>
float CDmeTypedLogLayer<T>::GetComponent(DmeTime_t time, int nComponent) const
{
    return Traits::Component(GetValue(time), nComponent);
}

// The template bodies live in this source file, so other files can link only to what is
// instantiated here. A method added above needs its own line in this list, with a matching
// signature.
#define INSTANTIATE_LAYER_VALUES(T, ...)                                                                 \
    template T CDmeTypedLogLayer<T>::GetValueWithoutKeys() const;                                        \
    template T CDmeTypedLogLayer<T>::GetValue(DmeTime_t) const;                                          \
    template void CDmeTypedLogLayer<T>::GetKeyWithEdges(int, DmeTime_t&, T&, int&) const;                \
    template T CDmeTypedLogLayer<T>::GetValueUsingCurve(DmeTime_t, int, bool) const;                     \
    template bool CDmeTypedLogLayer<T>::GetValueFromCurveInfo(DmeTime_t, int, T&) const;                 \
    template void CDmeTypedLogLayer<T>::GetValueUsingCurveInfo(DmeTime_t, T&) const;                     \
    template void CDmeTypedLogLayer<T>::GetValueUsingCurveInfoSkippingKey(int, T&) const;                \
    template T CDmeTypedLogLayer<T>::GetValueSkippingKey(int) const;                                     \
    template void CDmeTypedLogLayer<T>::GetEdgeValue(int, T&) const;                                     \
    template void CDmeTypedLogLayer<T>::ApplyComponentMask(T&, DmeTime_t, const T&, int) const;          \
    template float CDmeTypedLogLayer<T>::GetComponent(DmeTime_t, int) const;
// Expands the list once for each value type in the table; the macro's variadic part absorbs any
// further table columns.
LOG_VALUE_TYPE_TABLE(INSTANTIATE_LAYER_VALUES)
#undef INSTANTIATE_LAYER_VALUES
