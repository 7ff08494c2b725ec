// Retiming: the keys of a layer inside an old four-time window are moved region by region onto the
// current time selection, optionally mirrored, with the falloffs optionally blended into a base layer.
#include <algorithm>
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/logedit/logeditshared.h"

// Maps keys from the window pFromTimes onto params.times, writing into a target layer and reading
// a base layer for whatever the edit must not change. It pins the outer edges to the base, gathers
// source times, then walks them so that output times ascend, placing each by its fraction of a
// region. With a partial component mask, a last pass puts the base's own keys back.
// RetimeTopLayerIntoSelection runs this with layer 0 as base and the top layer as target.
template <class T>
void CDmeTypedLog<T>::RetimeIntoSelection(const CDmeLogLayer* pBaseLayer, const CDmeLogLayer* pRetimedLayer,
                                          CDmeLogLayer* pTargetLayer, const DmeTime_t* pFromTimes,
                                          const DmeTimeSelectionParams_t& params, bool bBlendFalloffs, bool bMirror)
{
    const CDmeTypedLogLayer<T>* pRetimed = CastLogLayer<T>(pRetimedLayer);
    const CDmeTypedLogLayer<T>* pBase = CastLogLayer<T>(pBaseLayer);
    CDmeTypedLogLayer<T>* pTarget = CastLogLayer<T>(pTargetLayer);
    // With a single layer, layer 0 would also be the top layer, so the wrapper would read its base
    // from the layer being written.
    if (GetNumLayers() < 2 || !pRetimed || !pBase || !pTarget || !pFromTimes)
        return;

    const DmeTime_t* t = params.times;
    const DmeTime_t* F = pFromTimes;
    const int nMask = params.componentMask;
    // An edge without falloff is pinned one tenth of a millisecond outside, leaving the corner
    // free for a retimed key: times 100, 100, 300, 400 give start 99 and end 400.
    const DmeTime_t start = t[0] == t[1] ? t[0] - DmeTime_t(1) : t[0];
    const DmeTime_t end = t[3] == t[2] ? t[3] + DmeTime_t(1) : t[3];
    pTarget->SetKey(start, pBase->GetValue(start), 0);
    pTarget->SetKey(end, pBase->GetValue(end), 0);

    // The distinct times to write, in the old window's time: the retimed keys and the places that
    // land on the base layer's keys. A sorted vector: a long take holds more times than a tree with
    // 16-bit node indices can.
    CUtlVector<DmeTime_t> times;
    times.EnsureCapacity(pRetimed->GetKeyCount() + pBase->GetKeyCount());
    for (int i = 0; i < pRetimed->GetKeyCount(); ++i)
        times.AddToTail(pRetimed->GetKeyTime(i));
    for (int i = 0; i < pBase->GetKeyCount(); ++i)
    {
        DmeTime_t m;
        RemapTimeThroughSelection(t, m, pBase->GetKeyTime(i), F);
        if (m >= F[0] && m <= F[3])
            times.AddToTail(m);
    }
    std::sort(times.begin(), times.end(), CompareTimesLess);
    // Duplicates are left past nTimes, not removed, so the loop must stop at nTimes and not at
    // times.Count().
    const int nTimes = int(std::unique(times.begin(), times.end()) - times.begin());

    DmeTime_t prev = start;
    for (int n = 0; n < nTimes; ++n)
    {
        // Mirroring reverses time, so walking backwards keeps R ascending, as the prev clamp
        // needs.
        const DmeTime_t N = times[bMirror ? nTimes - 1 - n : n];
        const T v = pRetimed->GetValue(N);
        if (N <= F[0] || N >= F[3])
            continue;
        const int P = N < F[1] ? 0 : (N <= F[2] ? 1 : 2);
        // P is the source region (falloff, hold, falloff) and j the destination; mirroring swaps
        // the falloffs. Keys bound for an empty falloff are dropped.
        const int j = bMirror ? 2 - P : P;
        if (P != 1 && t[j] == t[j + 1])
            continue;

        DmeTime_t R;
        T value = v;
        // Corners land exactly on the selection's corners, bypassing the clamps below.
        if (N == F[1])
        {
            R = bMirror ? t[2] : t[1];
        }
        else if (N == F[2])
        {
            R = bMirror ? t[1] : t[2];
        }
        else
        {
            // N lies strictly inside its region here, so the divisor is not zero. Take F = 0, 100,
            // 200, 300 and t = 1000, 1100, 1300, 1500: N = 25 gives f = 0.25 and R = 1025, or
            // mirrored f = 0.75 and R = 1300 + 150 = 1450.
            float f = SpanSeconds(F[P], N) / SpanSeconds(F[P], F[P + 1]);
            if (f > 1.0f)
                f = 1.0f;
            if (bMirror)
                f = 1.0f - f;
            DmeTime_t span = t[j + 1] - t[j];
            span *= f;
            R = t[j] + span;
            if (R < prev + DmeTime_t(1))
                R = prev + DmeTime_t(1);
            // Applied last, so it overrides the spacing from prev: keys crowding a short region
            // share its final unit rather than reach the next corner.
            if (R > t[j + 1] - DmeTime_t(1))
                R = t[j + 1] - DmeTime_t(1);
            if (bBlendFalloffs && P != 1)
            {
                const float c = UnitFalloffCurve(f, j == 0 ? params.interpolators[0] : params.interpolators[1]);
                // z is the share of the retimed value against the base. The right falloff takes
                // the complement because f there runs away from the hold region.
                const float z = j == 0 ? c : 1.0f - c;
                InterpolateValue(value, z, pBase->GetValue(R), v);
            }
        }
        value = MaskFromLayer(pBase, R, value, nMask);
        pTarget->SetKey(R, value, 0);
        prev = R;
    }

    if ((nMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
        return;
    // Retimed keys sample the unselected components only at R, so the base's keys are added to
    // keep their shape. Inside the window, selected components take what the target already gives
    // at b.
    for (int i = 0; i < pBase->GetKeyCount(); ++i)
    {
        const DmeTime_t b = pBase->GetKeyTime(i);
        DmeTime_t m;
        RemapTimeThroughSelection(t, m, b, F);
        const T value = m > F[0] && m < F[3] ? pTarget->GetValue(b) : pBase->GetValue(b);
        pTarget->SetKey(b, MaskFromLayer(pBase, b, value, nMask), 0);
    }
}

template <class T>
void CDmeTypedLog<T>::RetimeTopLayerIntoSelection(const CDmeLogLayer* pRetimedLayer, const DmeTime_t* pFromTimes,
                                                  const DmeTimeSelectionParams_t& params, bool bBlendFalloffs,
                                                  bool bMirror)
{
    RetimeIntoSelection(GetLayer(0), pRetimedLayer, GetTopLayer(), pFromTimes, params, bBlendFalloffs, bMirror);
}

#define INSTANTIATE_RETIME(T, ...)                                                                               \
    template void CDmeTypedLog<T>::RetimeIntoSelection(const CDmeLogLayer*, const CDmeLogLayer*, CDmeLogLayer*,  \
                                                       const DmeTime_t*, const DmeTimeSelectionParams_t&, bool,  \
                                                       bool);                                                    \
    template void CDmeTypedLog<T>::RetimeTopLayerIntoSelection(const CDmeLogLayer*, const DmeTime_t*,            \
                                                               const DmeTimeSelectionParams_t&, bool, bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_RETIME)
#undef INSTANTIATE_RETIME
