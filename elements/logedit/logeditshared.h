// Small pieces shared by the editing operations of elements/logedit/.
#pragma once
#include <cstdint>

#include "elements/anim/dmelog.h"

// The span between two times in seconds: the tick difference first, then one float product, so that
// equal spans give equal fractions wherever they lie.
inline float SpanSeconds(DmeTime_t from, DmeTime_t to)
{
    return float(int64_t(to.GetTenthsOfMS()) - int64_t(from.GetTenthsOfMS())) * 0.0001f;
}

// InterpolateValue as a result: a (f = 0) toward b (f = 1).
template <class T>
T Interpolated(const T& a, const T& b, float f, int nMask = LOG_COMPONENT_ALL)
{
    T out;
    InterpolateValue(out, f, a, b, nMask);
    return out;
}

// The value with the components outside the mask taken from the layer's value at the time (Vector
// components, Quaternion Euler angles); every other type keeps the value.
template <class T>
T MaskFromLayer(const CDmeTypedLogLayer<T>* pLayer, DmeTime_t time, const T& value, int nMask)
{
    T out = value;
    if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>)
        pLayer->ApplyComponentMask(out, time, value, nMask);
    else
        (void)pLayer, (void)time, (void)nMask;
    return out;
}

// A time moved by a tick offset; past either end of the tick range it stops at MINTIME or MAXTIME
// instead of wrapping around to the other end.
inline DmeTime_t OffsetTime(DmeTime_t time, int64_t nOffset)
{
    const int64_t t = time.GetTenthsOfMS() + nOffset;
    if (t > DMETIME_MAXTIME.GetTenthsOfMS())
        return DMETIME_MAXTIME;
    if (t < DMETIME_MINTIME.GetTenthsOfMS())
        return DMETIME_MINTIME;
    return DmeTime_t(int32_t(t));
}
