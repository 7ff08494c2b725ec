// Filters of a layer over a time selection: smoothing, jitter, falloff reshapes and a ramp across the
// hold, faded in and out by the selection's falloffs.
#include <cmath>
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/logedit/logeditshared.h"
#include "foundation/saturate.h"
#include "mathlib/interpolatortypes.h"

namespace
{
// Rewrites the keys of one typed layer from the values of another, inside a time selection of four
// times and two falloff curves. Control enters at FilterIntoTopLayer, which hands the bottom and
// top layers to FilterLayer; that checks both, empties the target and branches on the mode.
// FilterWalk supplies the times to visit, a weight from 0 to 1 says how far the filter applies
// there, and the per-type helpers compute the new value. Jitter, ease and ramp finish in one pass,
// while smoothing copies, smooths, fades and then reduces, in that order.
enum FilterMode_t
{
    FILTER_SMOOTH = 0,
    FILTER_JITTER = 1,
    FILTER_EASE_IN = 2,
    FILTER_EASE_OUT = 3,
    FILTER_RAMP = 4,
};

// The types the jitter adds noise to; the others copy their keys.
template <class T>
constexpr bool kHasNoise = std::is_same_v<T, float> || std::is_same_v<T, Vector> || std::is_same_v<T, Vector2D> ||
                           std::is_same_v<T, Vector4D> || std::is_same_v<T, int> || std::is_same_v<T, DmeTime_t> ||
                           std::is_same_v<T, Quaternion>;

// The jitter's amplitude from the stored values: 0.05 x amount x the type's average.
template <class T>
T JitterAmplitude(const CDmeTypedLogLayer<T>* pLayer, float flAmount)
{
    const float s = 0.05f * flAmount;
    // The count serves the int branch, which scales the first stored value instead of the average
    // and gives 0 for a layer without keys. With an amount of 1 and a first value of 200 the
    // amplitude is 0.05 x 200 = 10, so the noise runs from -10 to 10.
    const int n = pLayer->GetKeyCount();
    const T* pValues = pLayer->GetValues().Base();
    T average;
    AverageValues(average, pValues, n);
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, Vector> || std::is_same_v<T, Vector2D> ||
                  std::is_same_v<T, Vector4D>)
        return average * s;
    else if constexpr (std::is_same_v<T, int>)
        return n > 0 ? TruncateToInt32(s * float(pValues[0])) : 0;
    else if constexpr (std::is_same_v<T, DmeTime_t>)
        return DmeTime_t(TruncateToInt32(s * float(average.GetTenthsOfMS())));
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        Quaternion scaled;
        ScaleQuaternion(average, s, scaled);
        return scaled;
    }
    else
        return average;
}

// Bounds from the amplitude's size: a negative average or amount must not reverse them.
template <class T>
T AddJitter(ILogNoiseGenerator* pGenerator, const T& amplitude, const T& value)
{
    // Starting from the value lets a type without a noise branch come back unchanged.
    T out = value;
    if constexpr (std::is_same_v<T, float>)
        AddNoise(pGenerator, std::fabs(amplitude), value, out);
    else if constexpr (std::is_same_v<T, int>)
    {
        // Negated in 64 bits because the lowest int has no positive counterpart in 32 bits. An
        // amplitude of -10 gives the same bounds as 10.
        const int a = amplitude < 0 ? SaturateToInt32(-int64_t(amplitude)) : amplitude;
        // The sum is made in 64 bits, so a value near the end of the int range stops there instead
        // of wrapping.
        out = SaturateToInt32(int64_t(value) + pGenerator->DrawInt(-a, a));
    }
    else if constexpr (std::is_same_v<T, DmeTime_t>)
    {
        const int32_t n = amplitude.GetTenthsOfMS();
        const int a = n < 0 ? SaturateToInt32(-int64_t(n)) : n;
        out = DmeTime_t(SaturateToInt32(int64_t(value.GetTenthsOfMS()) + pGenerator->DrawInt(-a, a)));
    }
    else if constexpr (kHasNoise<T>)
        AddNoise(pGenerator, amplitude, value, out);
    return out;
}

// v pushed by k x (inner - outer), k = (w - u) x amount.
template <class T>
T Reshape(const T& v, const T& inner, const T& outer, float k)
{
    // The push is added to v, so what a key has of its own between outer and inner survives. With
    // v = 10, inner = 20, outer = 0 and k = 0.2 the result is 10 + 0.2 x 20 = 14; a negative k
    // moves v the other way.
    if constexpr (std::is_same_v<T, float>)
        return v + k * (inner - outer);
    else if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, QAngle>)
    {
        T out = v;
        for (int i = 0; i < 3; ++i)
            out[i] = v[i] + k * (inner[i] - outer[i]);
        return out;
    }
    else if constexpr (std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector4D>)
    {
        T out = v;
        for (int i = 0; i < (std::is_same_v<T, Vector2D> ? 2 : 4); ++i)
            out[i] = v[i] + k * (inner[i] - outer[i]);
        return out;
    }
    else if constexpr (std::is_same_v<T, int>)
        return SaturateToInt32(int64_t(v) + TruncateToInt32(k * float(int64_t(inner) - outer)));
    else if constexpr (std::is_same_v<T, DmeTime_t>)
    {
        const float d = float(int64_t(inner.GetTenthsOfMS()) - outer.GetTenthsOfMS());
        return DmeTime_t(SaturateToInt32(int64_t(v.GetTenthsOfMS()) + TruncateToInt32(k * d)));
    }
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        // Here the difference is a rotation: delta x outer = inner. Quaternion products depend on
        // their order, so the scaled delta has to be multiplied onto v from the left, as it would
        // be onto outer.
        Quaternion inverseOuter, delta, scaled, out;
        InvertQuaternion(outer, inverseOuter);
        MultiplyQuaternions(inner, inverseOuter, delta);
        ScaleQuaternion(delta, k, scaled);
        MultiplyQuaternions(scaled, v, out);
        return out;
    }
    else if constexpr (std::is_same_v<T, Color>)
    {
        // The signed difference, scaled like every other type's, within the byte range.
        Color out = v;
        for (int i = 0; i < 4; ++i)
        {
            // Worked in int so that the result can leave the byte range before it is clamped: 250
            // pushed by 0.2 x (255 - 55) = 40 gives 290, which is stored as 255.
            const int n = int(v[i]) + TruncateToInt32(k * float(int(inner[i]) - int(outer[i])));
            out[i] = uint8_t(n < 0 ? 0 : (n > 255 ? 255 : n));
        }
        return out;
    }
    else if constexpr (std::is_same_v<T, KMatrix>)
    {
        KMatrix out = v;
        for (int i = 0; i < 16; ++i)
            out.Base()[i] = v.Base()[i] + k * (inner.Base()[i] - outer.Base()[i]);
        return out;
    }
    else
    {
        (void)inner, (void)outer, (void)k;
        // Types without a usable difference keep their value, so the ease filters copy their keys.
        return v;
    }
}

// The times a filter visits: the input's keys in [t0, t3], or a grid of half the resample interval
// from t0 whose last time is t3.
class FilterWalk
{
public:
    FilterWalk(const DmeTimeSelectionParams_t& params) : m_Params(params)
    {
        // Half the interval puts two grid steps into one resample interval.
        m_Step = params.resampleInterval;
        m_Step *= 0.5f;
    }

    template <class T, class Fn>
    void Keys(const CDmeTypedLogLayer<T>* pLayer, Fn&& fn) const
    {
        for (int i = 0; i < pLayer->GetKeyCount(); ++i)
        {
            const DmeTime_t t = pLayer->GetKeyTime(i);
            if (t >= m_Params.times[0] && t <= m_Params.times[3])
                fn(i, t);
        }
    }

    template <class Fn>
    void Grid(Fn&& fn) const
    {
        // The bound t3 + step lets one time at or past t3 through, and that one is pulled back to
        // t3. From 0 to 100 with a step of 30 the times are 0, 30, 60, 90 and 100; from 0 to 90
        // they are 0, 30, 60 and 90, with t3 visited once. The 64-bit sums keep t3 + step from
        // overflowing.
        const int64_t t3 = m_Params.times[3].GetTenthsOfMS();
        const int64_t step = m_Step.GetTenthsOfMS();
        for (int64_t t = m_Params.times[0].GetTenthsOfMS(); t < t3 + step; t += step)
            fn(DmeTime_t(int32_t(t < t3 ? t : t3)));
    }

private:
    // Held by reference: the parameters must outlive the walk.
    const DmeTimeSelectionParams_t& m_Params;
    DmeTime_t m_Step;
};
}  // namespace

template <class T>
void CDmeTypedLog<T>::FilterIntoTopLayer(ILogNoiseGenerator* pGenerator, const DmeTimeSelectionParams_t& params,
                                         int nMode, bool bResample, bool bApplyFalloff)
{
    // With a single layer the input and the target would be the same one, so at least two are
    // needed.
    const int nCount = GetNumLayers();
    if (nCount < 2 || !GetLayer(0) || !GetLayer(nCount - 1))
        return;
    FilterLayer(pGenerator, 1.0f, params, nMode, bResample, bApplyFalloff, GetLayer(0), GetLayer(nCount - 1));
}

template <class T>
void CDmeTypedLog<T>::FilterLayer(ILogNoiseGenerator* pGenerator, float flAmount,
                                  const DmeTimeSelectionParams_t& params, int nMode, bool bResample,
                                  bool bApplyFalloff, const CDmeLogLayer* pInput, CDmeLogLayer* pTarget)
{
    const CDmeTypedLogLayer<T>* pIn = CastLogLayer<T>(pInput);
    CDmeTypedLogLayer<T>* pOut = CastLogLayer<T>(pTarget);
    // Filtering a layer into itself would clear the keys it reads.
    // The value passes below rework the output's keys: an output that takes no key edits stays.
    if (params.resampleInterval <= DMETIME_ZERO || !pIn || !pOut || pIn == pOut || !pOut->TakesKeyEdits())
        return;
    // Cleared after the checks, so a refused call leaves the target's keys as they were. From here
    // on an early return leaves it empty.
    pOut->ClearKeys();

    const DmeTime_t t1 = params.times[1];
    const DmeTime_t t2 = params.times[2];
    const int nCurveType = GetDefaultCurveType();
    const FilterWalk walk(params);
    auto weight = [&](DmeTime_t t) {
        // Without falloff the weight is 1 at the times visited, and the filter applies in full
        // right up to the selection's outer ends.
        return bApplyFalloff ? ComputeTimeSelectionWeight(t, params.times, params.interpolators) : 1.0f;
    };

    switch (nMode)
    {
    case FILTER_JITTER:
    {
        // Taken once from the whole input layer, including keys outside the selection, so the
        // noise has one size throughout the pass.
        const T amplitude = JitterAmplitude(pIn, flAmount);
        auto jitter = [&](DmeTime_t t) {
            const T v = pIn->GetValue(t);
            const float w = weight(t);
            if constexpr (!kHasNoise<T>)
                return v;
            if (!pGenerator)
                return v;
            T n = AddJitter(pGenerator, amplitude, v);
            // The weight fades the finished noisy value rather than the amplitude: at w = 0.25 the
            // key keeps three quarters of its old value.
            if (w != 1.0f)
                n = Interpolated(v, n, w);
            return n;
        };
        if (bResample)
            walk.Grid([&](DmeTime_t t) { pOut->AppendKey(t, jitter(t), nCurveType, true); });
        else
            walk.Keys(pIn, [&](int, DmeTime_t t) { pOut->SetKey(t, jitter(t), nCurveType); });
        return;
    }
    // The ease modes visit the input's keys even when resampling is asked for. A key of weight 1
    // is copied, so without falloff these modes change nothing.
    case FILTER_EASE_IN:
    case FILTER_EASE_OUT:
    {
        const int nKind = nMode == FILTER_EASE_IN ? INTERPOLATE_EASE_IN : INTERPOLATE_EASE_OUT;
        walk.Keys(pIn, [&](int, DmeTime_t t) {
            const T v = pIn->GetValue(t);
            T out = v;
            const float w = weight(t);
            if (w != 1.0f)
            {
                // Equal ends make the push zero; the branches below replace them with the input's
                // values at the two ends of the falloff that holds t.
                T outer = v;
                T inner = v;
                if (t <= t1)
                {
                    outer = pIn->GetValue(params.times[0]);
                    inner = pIn->GetValue(t1);
                }
                else if (t >= t2)
                {
                    outer = pIn->GetValue(params.times[3]);
                    inner = pIn->GetValue(t2);
                }
                // The selection's weight is fed through the ease curve, and the gap between the
                // two sets the push. If the curve gives u = 0.3 at w = 0.5, an amount of 1 makes k
                // = 0.2.
                float u = UnitFalloffCurve(w, nKind);
                u = u > 1.0f ? 1.0f : (u < 0.0f ? 0.0f : u);
                out = Reshape(v, inner, outer, (w - u) * flAmount);
            }
            pOut->SetKey(t, out, nCurveType);
        });
        return;
    }
    case FILTER_RAMP:
    {
        // A hold of no width has no span to ramp across.
        if (t1 == t2)
            return;
        const T a = pIn->GetValue(t1);
        const T b = pIn->GetValue(t2);
        // Within the hold the values follow a line between those at t1 and t2; outside it the
        // input shows through. Neither the falloff weight nor the amount plays a part.
        auto ramp = [&](DmeTime_t t) {
            if (t < t1 || t > t2)
                return pIn->GetValue(t);
            return Interpolated(a, b, TimeFractionBetween(t, t1, t2, true));
        };
        if (bResample)
            walk.Grid([&](DmeTime_t t) { pOut->SetKey(t, ramp(t), nCurveType); });
        else
            walk.Keys(pIn, [&](int, DmeTime_t t) { pOut->SetKey(t, ramp(t), nCurveType); });
        return;
    }
    // Smoothing, and also a mode number not listed here, goes on below the switch.
    default:
        break;
    }

    // Smoothing: copy, smooth with a window, fade back toward the input over the falloffs.
    if (bResample)
        walk.Grid([&](DmeTime_t t) { pOut->AppendKey(t, pIn->GetValue(t), nCurveType, true); });
    else
        walk.Keys(pIn, [&](int i, DmeTime_t t) { pOut->SetKey(t, pIn->GetKeyValue(i), nCurveType); });
    // The window scales with the amount: an interval of 1000 ticks and an amount of 1 give about
    // 950 ticks.
    DmeTime_t window = params.resampleInterval;
    window *= 0.95f;
    window *= flAmount;
    pOut->SmoothThreeTap(window);

    if (bApplyFalloff)
    {
        // The hold keeps the smoothed values. In the falloffs a weight of 0.25 gives a quarter of
        // the smoothed value and three quarters of the input's.
        auto fade = [&](DmeTime_t t) {
            if (t >= t1 && t <= t2)
                return;
            pOut->SetKey(t, Interpolated(pIn->GetValue(t), pOut->GetValue(t), weight(t)), nCurveType);
        };
        if (bResample)
        {
            walk.Grid(fade);
        }
        else
        {
            // The smoothed target's keys; fades only rewrite values at existing times.
            CUtlVector<DmeTime_t> times;
            // The times are copied first so that the loop does not run over the array of a layer
            // it is writing to.
            times.CopyArray(pOut->GetTimes().Base(), pOut->GetKeyCount());
            for (int i = 0; i < times.Count(); ++i)
            {
                if (times[i] >= params.times[0] && times[i] <= params.times[3])
                    fade(times[i]);
            }
        }
    }
    // The fade sets keys at the grid times of the falloffs, so the reduction has to come after it.
    if (bResample)
        pOut->RemoveRedundantKeysWithThreshold(params.threshold, false);
}

// The template bodies live in this source file, so the versions other files link against must be
// instantiated here for the value types of the table.
#define INSTANTIATE_FILTERS(T, ...)                                                                              \
    template void CDmeTypedLog<T>::FilterIntoTopLayer(ILogNoiseGenerator*, const DmeTimeSelectionParams_t&, int, \
                                                      bool, bool);                                               \
    template void CDmeTypedLog<T>::FilterLayer(ILogNoiseGenerator*, float, const DmeTimeSelectionParams_t&, int,  \
                                               bool, bool, const CDmeLogLayer*, CDmeLogLayer*);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_FILTERS)
#undef INSTANTIATE_FILTERS
