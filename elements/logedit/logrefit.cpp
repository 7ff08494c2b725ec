// Layers rebuilt key by key into an output layer: values refitted along a curve through time points,
// and key times moved toward the keys of a target layer.
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/logedit/logeditshared.h"
#include "platform/corert/dbg.h"

namespace
{
// Curve type 257: "catmullrom_normalize_x" on both sides of every key of the refit curve.
constexpr int kRefitCurveType = (1 << 8) | 1;

template <class T>
constexpr bool kHasRefitCurve = std::is_same_v<T, float> || std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>;

// Types that interpolate between keys but have no curve: they warn once per process.
template <class T>
constexpr bool kWarnsWithoutCurve = std::is_same_v<T, Color> || std::is_same_v<T, QAngle> ||
                                    std::is_same_v<T, Vector2D> || std::is_same_v<T, DmeTime_t>;

template <class T>
void WarnNoInterpolationFunction()
{
    static bool s_bWarn = true;
    if (!s_bWarn)
        return;
    s_bWarn = false;
    Warning("CDmeLog: interpolable type %s doesn't have an interpolation function!",
            AttributeTypeName(LogValueTraits<T>::TYPE));
}

}  // namespace

template <class T>
void CDmeTypedLog<T>::RefitLayerThroughTimes(const DmeTimeSelectionParams_t& params,
                                             const CUtlVector<DmeTime_t>& timePoints, const CDmeLogLayer* pInput,
                                             CDmeLogLayer* pOutput)
{
    const CDmeTypedLogLayer<T>* pIn = CastLogLayer<T>(pInput);
    CDmeTypedLogLayer<T>* pOut = CastLogLayer<T>(pOutput);
    // Refitting a layer onto itself would clear the keys it reads.
    if (params.resampleInterval <= DMETIME_ZERO || !pIn || !pOut || pIn == pOut || timePoints.Count() == 0)
        return;

    // The input's keys, read before the output is cleared.
    CUtlVector<DmeTime_t> times;
    times.CopyArray(pIn->GetTimes().Base(), pIn->GetKeyCount());
    pOut->ClearKeys();
    const int m = timePoints.Count();
    int nFirstAtOrAfter = 0;
    for (int i = 0; i < times.Count(); ++i)
    {
        const DmeTime_t t = times[i];
        // Key times ascend, so the first point at or after t only moves forward.
        while (nFirstAtOrAfter < m && timePoints[nFirstAtOrAfter] < t)
            ++nFirstAtOrAfter;
        const int d = nFirstAtOrAfter - 1;
        if (d < 0 || d > m - 2)
        {
            pOut->SetKey(t, pIn->GetValue(t), 0);
            continue;
        }
        DmeTime_t pointTimes[4];
        pointTimes[1] = timePoints[d];
        pointTimes[2] = timePoints[d + 1];
        pointTimes[0] = d >= 1 ? timePoints[d - 1] : pointTimes[1] - DmeTime_t(1);
        pointTimes[3] = d <= m - 3 ? timePoints[d + 2] : pointTimes[2] + DmeTime_t(1);
        T values[4];
        for (int k = 0; k < 4; ++k)
            values[k] = pIn->GetValue(pointTimes[k]);
        const float f = TimeFractionBetween(t, pointTimes[1], pointTimes[2], false);
        T value = values[1];
        if constexpr (kHasRefitCurve<T>)
        {
            static const int s_CurveTypes[4] = {kRefitCurveType, kRefitCurveType, kRefitCurveType, kRefitCurveType};
            value = InterpolateCurve(f, pointTimes, values, s_CurveTypes, -3.4028235e38f, 3.4028235e38f);
        }
        else if constexpr (kWarnsWithoutCurve<T>)
        {
            WarnNoInterpolationFunction<T>();
        }
        pOut->SetKey(t, value, 0);
    }
}

template <class T>
void CDmeTypedLog<T>::BlendKeyTimes(const CDmeLogLayer* pInput, const CDmeLogLayer* pTarget, CDmeLogLayer* pOutput,
                                    const DmeTimeSelectionParams_t& params, DmeTime_t offset, bool bUseFalloff)
{
    const CDmeTypedLogLayer<T>* pIn = CastLogLayer<T>(pInput);
    const CDmeTypedLogLayer<T>* pTo = CastLogLayer<T>(pTarget);
    CDmeTypedLogLayer<T>* pOut = CastLogLayer<T>(pOutput);
    if (!pIn || !pTo || !pOut || pOut == pIn || pOut == pTo)
        return;

    pOut->ClearKeys();
    const DmeTime_t t0 = params.times[0];
    const DmeTime_t t3 = params.times[3];
    // Keys pair by index: input keys past the target's last have no time to move toward.
    const int nPaired = pIn->GetKeyCount() < pTo->GetKeyCount() ? pIn->GetKeyCount() : pTo->GetKeyCount();
    for (int i = 0; i < nPaired; ++i)
    {
        const DmeTime_t t = pIn->GetKeyTime(i);
        const DmeTime_t c = t + offset;
        if (c < t0)
            continue;
        if (c > t3)
            break;
        float w = params.intensity;
        if (bUseFalloff)
            w = ComputeTimeSelectionWeight(c, params.times, params.interpolators) * params.intensity;
        DmeTime_t delta = pTo->GetKeyTime(i) - t;
        delta *= w;
        const T value = MaskFromLayer(pIn, t + delta, pIn->GetKeyValue(i), params.componentMask);
        pOut->SetKey(t + delta + offset, value, 0);
    }

    if ((params.componentMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
        return;
    for (int i = 0; i < pIn->GetKeyCount(); ++i)
    {
        const DmeTime_t c = pIn->GetKeyTime(i) + offset;
        if (c < t0)
            continue;
        if (c > t3)
            break;
        T value;
        if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>)
        {
            // The selected components from the blended keys, the others from the unmoved key.
            value = MaskFromLayer<T>(pOut, c, pIn->GetKeyValue(i), ~params.componentMask & LOG_COMPONENT_ALL);
        }
        else
        {
            value = pOut->GetValue(c);
        }
        pOut->SetKey(c, value, 0);
    }
}

#define INSTANTIATE_REFIT(T, ...)                                                                                  \
    template void CDmeTypedLog<T>::RefitLayerThroughTimes(const DmeTimeSelectionParams_t&,                         \
                                                          const CUtlVector<DmeTime_t>&, const CDmeLogLayer*,       \
                                                          CDmeLogLayer*);                                          \
    template void CDmeTypedLog<T>::BlendKeyTimes(const CDmeLogLayer*, const CDmeLogLayer*, CDmeLogLayer*,          \
                                                 const DmeTimeSelectionParams_t&, DmeTime_t, bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_REFIT)
#undef INSTANTIATE_REFIT
