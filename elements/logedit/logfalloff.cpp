// Time-selection weights: the unit falloff curves, the weight of a time under a selection, the
// one-sided weight of a stamp region and the remapping of times between two selections.
#include <cstdint>

#include "elements/anim/dmelog.h"
#include "mathlib/interpolatortypes.h"

namespace
{
// Ticks to seconds the way every weight computes them: the tick difference first, then one float
// product, so that equal spans give equal fractions wherever they lie.
float SpanSeconds(DmeTime_t from, DmeTime_t to)
{
    return float(int64_t(to.GetTenthsOfMS()) - int64_t(from.GetTenthsOfMS())) * 0.0001f;
}
}  // namespace

float UnitFalloffCurve(float t, int nInterpolator)
{
    static const Vector s_Points[4] = {Vector(0.0f, 0.0f, 0.0f), Vector(0.0f, 0.0f, 0.0f), Vector(1.0f, 1.0f, 0.0f),
                                       Vector(1.0f, 1.0f, 0.0f)};
    Vector out;
    Interpolator_CurveInterpolate(nInterpolator, &s_Points[0], &s_Points[1], &s_Points[2], &s_Points[3], t, &out);
    return out.y;
}

float ComputeTimeSelectionWeight(DmeTime_t time, const DmeTime_t* pTimes, const int* pInterpolators)
{
    if (time < pTimes[0] || time > pTimes[3])
        return 0.0f;
    // The hold test comes before any division, so zero-width falloffs never divide by zero.
    float w;
    if (time < pTimes[1])
        w = UnitFalloffCurve(SpanSeconds(pTimes[0], time) / SpanSeconds(pTimes[0], pTimes[1]), pInterpolators[0]);
    else if (time <= pTimes[2])
        return 1.0f;
    else
        w = UnitFalloffCurve(SpanSeconds(time, pTimes[3]) / SpanSeconds(pTimes[2], pTimes[3]), pInterpolators[1]);
    if (w > 1.0f)
        return 1.0f;
    if (w < 0.0f)
        return 0.0f;
    return w;
}

template <class T>
float LogStampHelper<T>::GetFalloffWeight(DmeTime_t time) const
{
    if (side == 0)
        return 1.0f;
    // Signed distances in 64 bits: times far apart must not wrap into the other side.
    const int64_t nToInner = (int64_t(time.GetTenthsOfMS()) - innerTime.GetTenthsOfMS()) * -side;
    if (nToInner >= 0)
        return 1.0f;
    const int64_t nFromOuter = (int64_t(time.GetTenthsOfMS()) - outerTime.GetTenthsOfMS()) * -side;
    if (nFromOuter <= 0)
        return 0.0f;
    const long double f =
        ((long double)time.GetSeconds() - (long double)outerTime.GetSeconds()) * (long double)inverseWidth;
    return UnitFalloffCurve(float(f), interpolator);
}

void RemapTimeThroughSelection(const DmeTime_t* pFrom, DmeTime_t& out, DmeTime_t time, const DmeTime_t* pTo)
{
    int k;
    if (time < pFrom[1])
    {
        if (time < pFrom[0])
        {
            out = time - pFrom[0] + pTo[0];
            return;
        }
        k = 0;
    }
    else if (time <= pFrom[2])
    {
        k = 1;
    }
    else
    {
        if (time > pFrom[3])
        {
            out = time - pFrom[3] + pTo[3];
            return;
        }
        k = 2;
    }

    if (k != 1 && pTo[k + 1] == pTo[k])
    {
        out = pTo[k];
        return;
    }
    if (time == pFrom[1])
    {
        out = pTo[1];
        return;
    }
    if (time == pFrom[2])
    {
        out = pTo[2];
        return;
    }
    // Each segment reached here has a positive width: the tests above take its empty cases.
    float f = SpanSeconds(pFrom[k], time) / SpanSeconds(pFrom[k], pFrom[k + 1]);
    if (f > 1.0f)
        f = 1.0f;
    DmeTime_t offset = pTo[k + 1] - pTo[k];
    offset *= f;
    out = pTo[k] + offset;
}

#define INSTANTIATE_FALLOFF_WEIGHT(T, ...) template float LogStampHelper<T>::GetFalloffWeight(DmeTime_t) const;
LOG_VALUE_TYPE_TABLE(INSTANTIATE_FALLOFF_WEIGHT)
#undef INSTANTIATE_FALLOFF_WEIGHT
