// Key times moved, values kept: the hold of a time selection shifted with its falloffs stretched to
// meet it, keys redistributed along the falloff curves, and keys spaced by how much the value
// changes between them. Each copies an input layer's keys into an output layer at new times.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "elements/logedit/logeditshared.h"
#include "foundation/saturate.h"

namespace
{
// The input's keys and the cleared output of a key-time operation; no output when either layer is
// missing or of another value type. The keys are taken before the output is cleared: the two may be
// one layer.
template <class T>
struct KeyTimeCopy
{
    KeyTimeCopy(CDmeLogLayer* pInput, CDmeLogLayer* pOutput)
    {
        const CDmeTypedLogLayer<T>* pFrom = CastLogLayer<T>(pInput);
        CDmeTypedLogLayer<T>* pTo = CastLogLayer<T>(pOutput);
        if (!pFrom || !pTo || !pTo->TakesKeyEdits())
            return;
        const int n = pFrom->GetKeyCount();
        times.CopyArray(pFrom->GetTimes().Base(), n);
        values.CopyArray(pFrom->GetValues().Base(), n);
        pTo->ClearKeys();
        pTarget = pTo;
    }

    CDmeTypedLogLayer<T>* pTarget = nullptr;
    CUtlVector<DmeTime_t> times;
    CUtlVector<T> values;
};

// A tick count scaled by a float and rounded, floor(ticks x scale + 0.5), as time scaling does.
int64_t ScaleTicks(int64_t nTicks, float flScale)
{
    return int64_t(std::floor(double(nTicks) * double(flScale) + 0.5));
}

// How much the value changes from one key to the next; never negative, so that keys spaced by the
// running sum stay in order between the first and the last key. Matrices and strings have no
// measure and are copied as they are.
template <class T>
float ValueChange(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, float>)
        return std::fabs(a - b);
    else if constexpr (std::is_same_v<T, int>)
        return float(std::llabs(int64_t(a) - b));
    else if constexpr (std::is_same_v<T, DmeTime_t>)
        return float(std::llabs(int64_t(a.GetTenthsOfMS()) - b.GetTenthsOfMS())) * 0.0001f;
    else if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector4D>)
        return (a - b).Length();
    else if constexpr (std::is_same_v<T, QAngle>)
        return Vector(a.x - b.x, a.y - b.y, a.z - b.z).Length();
    else if constexpr (std::is_same_v<T, Quaternion>)
        return AngleBetweenQuaternions(a, b);
    else if constexpr (std::is_same_v<T, bool>)
        return a != b ? 1.0f : 0.0f;
    else if constexpr (std::is_same_v<T, Color>)
    {
        float flSum = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            const float d = float(std::abs(int(a[i]) - int(b[i])));
            flSum = flSum + d * d;
        }
        return std::sqrt(flSum);
    }
    else
        return 0.0f;
}
}  // namespace

template <class T>
void CDmeTypedLog<T>::TimeShiftLayerInSelection(const DmeTimeSelectionParams_t& params, DmeTime_t shift,
                                                CDmeLogLayer* pInput, CDmeLogLayer* pOutput)
{
    const KeyTimeCopy<T> keys(pInput, pOutput);
    CDmeTypedLogLayer<T>* pTo = keys.pTarget;
    if (!pTo)
        return;

    const DmeTime_t t0 = params.times[0], t1 = params.times[1], t2 = params.times[2], t3 = params.times[3];
    const int64_t nInWidth = int64_t(t1.GetTenthsOfMS()) - t0.GetTenthsOfMS();
    const int64_t nOutWidth = int64_t(t3.GetTenthsOfMS()) - t2.GetTenthsOfMS();
    // The hold moves at most to the outer edge of a falloff: further, the falloff's keys would
    // turn around and pass each other.
    int64_t nShift = shift.GetTenthsOfMS();
    if (nInWidth > 0 && nShift < -nInWidth)
        nShift = -nInWidth;
    if (nOutWidth > 0 && nShift > nOutWidth)
        nShift = nOutWidth;
    const float flInScale = nInWidth > 0 ? float(nInWidth + nShift) / float(nInWidth) : 1.0f;
    const float flOutScale = nOutWidth > 0 ? float(nOutWidth - nShift) / float(nOutWidth) : 1.0f;

    const int nCurveType = GetDefaultCurveType();
    for (int i = 0; i < keys.times.Count(); ++i)
    {
        const DmeTime_t t = keys.times[i];
        // Keys outside the selection keep their times.
        DmeTime_t moved = t;
        if (t >= t0 && t <= t3)
        {
            if (t <= t1)
                moved = OffsetTime(t0, ScaleTicks(int64_t(t.GetTenthsOfMS()) - t0.GetTenthsOfMS(), flInScale));
            else if (t < t2)
                moved = OffsetTime(t, nShift);
            else
                moved = OffsetTime(t3, -ScaleTicks(int64_t(t3.GetTenthsOfMS()) - t.GetTenthsOfMS(), flOutScale));
        }
        pTo->SetKey(moved, keys.values[i], nCurveType);
    }
}

template <class T>
void CDmeTypedLog<T>::WarpKeyTimesInFalloff(const DmeTimeSelectionParams_t& params, bool bSquareWeight,
                                            CDmeLogLayer* pInput, CDmeLogLayer* pOutput)
{
    const KeyTimeCopy<T> keys(pInput, pOutput);
    CDmeTypedLogLayer<T>* pTo = keys.pTarget;
    if (!pTo)
        return;

    const DmeTime_t t0 = params.times[0], t1 = params.times[1], t2 = params.times[2], t3 = params.times[3];
    const int nCurveType = GetDefaultCurveType();
    DmeTime_t previous = DMETIME_INVALID;
    for (int i = 0; i < keys.times.Count(); ++i)
    {
        const DmeTime_t t = keys.times[i];
        DmeTime_t from = t, to = t;
        if (t0 < t && t < t1)
        {
            from = t0;
            to = t1;
        }
        else if (t2 < t && t < t3)
        {
            from = t3;
            to = t2;
        }
        const float w = ComputeTimeSelectionWeight(t, params.times, params.interpolators);
        const float f = bSquareWeight ? w * w : std::sqrt(w);
        DmeTime_t moved =
            OffsetTime(from, ScaleTicks(int64_t(to.GetTenthsOfMS()) - from.GetTenthsOfMS(), f));
        // Keys stay in input order, one tick apart at least.
        if (i > 0 && moved <= previous)
            moved = DmeTime_t(SaturateToInt32(int64_t(previous.GetTenthsOfMS()) + 1));
        pTo->SetKey(moved, keys.values[i], nCurveType);
        previous = moved;
    }
}

template <class T>
void CDmeTypedLog<T>::RetimeKeysByValueChange(const DmeTimeSelectionParams_t&, CDmeLogLayer* pInput,
                                              CDmeLogLayer* pOutput)
{
    const KeyTimeCopy<T> keys(pInput, pOutput);
    CDmeTypedLogLayer<T>* pTo = keys.pTarget;
    if (!pTo)
        return;

    const int n = keys.times.Count();
    const int nCurveType = GetDefaultCurveType();
    float flTotal = 0.0f;
    for (int i = 1; i < n; ++i)
        flTotal = flTotal + ValueChange(keys.values[i - 1], keys.values[i]);
    if (n < 3 || flTotal == 0.0f)
    {
        for (int i = 0; i < n; ++i)
            pTo->SetKey(keys.times[i], keys.values[i], nCurveType);
        return;
    }

    const DmeTime_t first = keys.times[0];
    const int64_t nSpan = int64_t(keys.times[n - 1].GetTenthsOfMS()) - first.GetTenthsOfMS();
    const float flInverseTotal = 1.0f / flTotal;
    pTo->SetKey(first, keys.values[0], nCurveType, true);
    float flSum = 0.0f;
    for (int i = 1; i < n - 1; ++i)
    {
        flSum = flSum + ValueChange(keys.values[i - 1], keys.values[i]);
        // Rounding of the running sum must not carry a key past the last one.
        float f = flSum * flInverseTotal;
        if (!(f >= 0.0f))
            f = 0.0f;
        else if (f > 1.0f)
            f = 1.0f;
        pTo->SetKey(OffsetTime(first, ScaleTicks(nSpan, f)), keys.values[i], nCurveType, true);
    }
    pTo->SetKey(keys.times[n - 1], keys.values[n - 1], nCurveType, true);
}

#define INSTANTIATE_KEY_TIMES(T, ...)                                                                          \
    template void CDmeTypedLog<T>::TimeShiftLayerInSelection(const DmeTimeSelectionParams_t&, DmeTime_t,      \
                                                             CDmeLogLayer*, CDmeLogLayer*);                   \
    template void CDmeTypedLog<T>::WarpKeyTimesInFalloff(const DmeTimeSelectionParams_t&, bool, CDmeLogLayer*, \
                                                         CDmeLogLayer*);                                      \
    template void CDmeTypedLog<T>::RetimeKeysByValueChange(const DmeTimeSelectionParams_t&, CDmeLogLayer*,    \
                                                           CDmeLogLayer*);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_KEY_TIMES)
#undef INSTANTIATE_KEY_TIMES
