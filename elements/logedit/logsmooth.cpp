// Smoothing filters of a layer: a moving average over neighbouring keys and a three-tap average over
// the layer's values at a time offset. Key times and curve types stay; the new values replace the
// old in one exchange, so every read sees the unfiltered layer and undo records one step.
#include <cstdint>
#include <type_traits>

#include "elements/logedit/logeditshared.h"
#include "mathlib/quaternion.h"

namespace
{
constexpr float kOneThird = 0.33333334f;

// The average of three values; the types that do not blend take the earliest.
template <class T>
T ThreeTapValue(const T& prev, const T& cur, const T& next)
{
    if constexpr (std::is_same_v<T, float>)
    {
        return (prev + cur + next) * kOneThird;
    }
    else if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Vector2D>)
    {
        constexpr int N = std::is_same_v<T, Vector> ? 3 : 2;
        T result = prev;
        for (int c = 0; c < N; ++c)
            result[c] = (prev[c] + cur[c] + next[c]) * kOneThird;
        return result;
    }
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        Quaternion r = prev;
        SlerpQuaternion(r, cur, 1.0f / 2.0f, r);
        SlerpQuaternion(r, next, 1.0f / 3.0f, r);
        return r;
    }
    else if constexpr (std::is_same_v<T, QAngle> || std::is_same_v<T, Color>)
    {
        const T values[3] = {prev, cur, next};
        T result;
        AverageValues(result, values, 3);
        return result;
    }
    else if constexpr (std::is_same_v<T, DmeTime_t>)
    {
        const double sum = double(prev.GetTenthsOfMS()) + double(cur.GetTenthsOfMS()) + double(next.GetTenthsOfMS());
        return DmeTime_t(int32_t(sum * (1.0 / 3.0)));
    }
    else
    {
        return prev;
    }
}
}  // namespace

template <class T>
void CDmeTypedLogLayer<T>::SmoothMovingAverage(int nHalfWidth)
{
    const int n = GetKeyCount();
    if (n == 0)
        return;
    // A negative half width has no window; it smooths nothing.
    if (nHalfWidth < 0)
        nHalfWidth = 0;
    CUtlVector<T> smoothed;
    smoothed.EnsureCapacity(n);
    for (int i = 0; i < n; ++i)
    {
        int w = nHalfWidth;
        if (i < w)
            w = i;
        if (n - 1 - i < w)
            w = n - 1 - i;
        T value;
        AverageValues(value, m_Values.Base() + (i - w), 2 * w + 1);
        smoothed.AddToTail(value);
    }
    m_Values.SwapArray(smoothed);
}

template <class T>
void CDmeTypedLogLayer<T>::SmoothThreeTap(DmeTime_t offset)
{
    const int n = GetKeyCount();
    if (n == 0)
        return;
    const DmeTime_t first = m_Times[0];
    CUtlVector<T> smoothed;
    smoothed.EnsureCapacity(n);
    smoothed.AddToTail(m_Values[0]);
    for (int i = 1; i < n - 1; ++i)
    {
        const DmeTime_t t = m_Times[i];
        const DmeTime_t before = OffsetTime(t, -int64_t(offset.GetTenthsOfMS()));
        const T prev = before < first ? m_Values[0] : GetValue(before);
        const T cur = GetValue(t);
        const T next = GetValue(OffsetTime(t, offset.GetTenthsOfMS()));
        smoothed.AddToTail(ThreeTapValue(prev, cur, next));
    }
    if (n > 1)
        smoothed.AddToTail(m_Values[n - 1]);
    m_Values.SwapArray(smoothed);
}

template <class T>
void CDmeTypedLog<T>::SmoothLayersMovingAverage(int nHalfWidth)
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        if (CDmeTypedLogLayer<T>* pLayer = GetLayer(i))
            pLayer->SmoothMovingAverage(nHalfWidth);
    }
}

template <class T>
void CDmeTypedLog<T>::SmoothLayersThreeTap(DmeTime_t offset)
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        if (CDmeTypedLogLayer<T>* pLayer = GetLayer(i))
            pLayer->SmoothThreeTap(offset);
    }
}

#define INSTANTIATE_SMOOTHING(T, ...)                                   \
    template void CDmeTypedLogLayer<T>::SmoothMovingAverage(int);       \
    template void CDmeTypedLogLayer<T>::SmoothThreeTap(DmeTime_t);      \
    template void CDmeTypedLog<T>::SmoothLayersMovingAverage(int);      \
    template void CDmeTypedLog<T>::SmoothLayersThreeTap(DmeTime_t);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_SMOOTHING)
#undef INSTANTIATE_SMOOTHING
