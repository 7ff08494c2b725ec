// Resampling: a layer rebuilt on the grid of a frame rate, and a layer sampled at the key times of
// another.
#include <cstdint>

#include "elements/logedit/logeditshared.h"
#include "platform/corert/dbg.h"

namespace
{
// A grid this fine over the span of the layer is refused: marker keys at the ends of the time range
// would ask for hundreds of millions of samples.
constexpr int64_t kMaxResampleCount = int64_t(1) << 20;
}  // namespace

template <class T>
void CDmeTypedLogLayer<T>::Resample(DmeFrameRateSpec rate)
{
    const int nKeys = GetKeyCount();
    // Without keys there is no span; without frames the grid never advances.
    if (nKeys == 0 || rate.frames == 0 || rate.base == 0)
        return;
    const DmeTime_t first = m_Times[0];
    const DmeTime_t last = m_Times[nKeys - 1];
    const int64_t nSpan = int64_t(last.GetTenthsOfMS()) - first.GetTenthsOfMS();
    const int64_t nCount = nSpan > INT32_MAX ? INT64_MAX : 2 + int64_t(FrameContainingTime(DmeTime_t(int32_t(nSpan)), rate));
    if (nCount < 1)
        return;
    if (nCount > kMaxResampleCount)
    {
        Warning("Resample: more than %d samples; the layer is left unchanged\n", int(kMaxResampleCount));
        return;
    }

    // The three arrays are exchanged one by one: all of them, or none.
    const bool bCurveTypes = OwnerHasCurveInfo();
    if (!KeyArraysTakeEdits(bCurveTypes))
        return;
    const int n = int(nCount);
    CUtlVector<DmeTime_t> times;
    CUtlVector<T> values;
    CUtlVector<int> curveTypes;
    times.EnsureCapacity(n);
    values.EnsureCapacity(n);
    if (bCurveTypes)
        curveTypes.EnsureCapacity(n);
    DmeTime_t t = first;
    for (int i = 0; i < n; ++i)
    {
        times.AddToTail(t);
        values.AddToTail(GetValue(t));
        if (bCurveTypes)
            curveTypes.AddToTail(0);
        t = t.TimeOfNextFrame(rate);
    }
    m_Times.SwapArray(times);
    m_Values.SwapArray(values);
    if (bCurveTypes)
        m_CurveTypes.SwapArray(curveTypes);
}

template <class T>
void CDmeTypedLog<T>::ResampleLayers(DmeFrameRateSpec rate)
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        if (CDmeTypedLogLayer<T>* pLayer = GetLayer(i))
            pLayer->Resample(rate);
    }
}

template <class T>
void CDmeTypedLog<T>::ResampleLayerAtKeyTimes(CDmeLogLayer* pTimesLayer, CDmeLogLayer* pInput, CDmeLogLayer* pOutput)
{
    const CDmeTypedLogLayer<T>* pTimes = CastLogLayer<T>(pTimesLayer);
    const CDmeTypedLogLayer<T>* pFrom = CastLogLayer<T>(pInput);
    CDmeTypedLogLayer<T>* pTo = CastLogLayer<T>(pOutput);
    if (!pTimes || !pFrom || !pTo)
        return;
    const CDmeLog* pTimesLog = pTimes->GetOwnerLog();
    const int nCurveType = pTimesLog && pTimesLog->HasCurveInfo() ? GetDefaultCurveType() : 0;

    // Sampled before the output is cleared: it may be the input or the times layer.
    const int n = pTimes->GetKeyCount();
    CUtlVector<DmeTime_t> times;
    CUtlVector<T> values;
    times.EnsureCapacity(n);
    values.EnsureCapacity(n);
    for (int i = 0; i < n; ++i)
    {
        times.AddToTail(pTimes->GetKeyTime(i));
        values.AddToTail(pFrom->GetValue(times.Tail()));
    }
    pTo->ClearKeys();
    for (int i = 0; i < n; ++i)
        pTo->SetKey(times[i], values[i], nCurveType);
}

#define INSTANTIATE_RESAMPLING(T, ...)                                                                \
    template void CDmeTypedLogLayer<T>::Resample(DmeFrameRateSpec);                                   \
    template void CDmeTypedLog<T>::ResampleLayers(DmeFrameRateSpec);                                  \
    template void CDmeTypedLog<T>::ResampleLayerAtKeyTimes(CDmeLogLayer*, CDmeLogLayer*, CDmeLogLayer*);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_RESAMPLING)
#undef INSTANTIATE_RESAMPLING
