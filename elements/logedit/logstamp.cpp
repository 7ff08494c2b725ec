// Time-selection stamping: an edited value written into a layer of its log, fully in the selection's
// hold and fading into the layers below over the falloffs; or, while a head-only recording is under
// way, one key at the head at a time.
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmelogtransform.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/logedit/logeditshared.h"
#include "foundation/saturate.h"
#include "mathlib/interpolatortypes.h"

namespace
{
// The types that blend stamped values by weight; the others take the stamped value only where the
// weight is full, so that an edit is never dropped in the hold.
template <class T>
constexpr bool kBlends = std::is_same_v<T, float> || std::is_same_v<T, Vector> || std::is_same_v<T, Vector2D> ||
                         std::is_same_v<T, DmeTime_t> || std::is_same_v<T, Quaternion> ||
                         std::is_same_v<T, Color> || std::is_same_v<T, QAngle>;

// The types whose stamp delta is a plain difference, added back by a plain sum.
template <class T>
constexpr bool kHasArithmetic = std::is_same_v<T, float> || std::is_same_v<T, Vector> || std::is_same_v<T, QAngle> ||
                                std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector4D> ||
                                std::is_same_v<T, DmeTime_t>;

// What a stamp adds to the value below: value - base by the type's difference; the types without
// one carry the value itself.
template <class T>
T StampDelta(const T& value, const T& base)
{
    // The differences pair with the sums in AddDelta: applying a delta to the base it was measured
    // from gives the value back. A change to one function needs the matching change in the other.
    // The int difference is taken in 64 bits, so that 2000000000 against -2000000000 gives
    // 4000000000, which saturates at 2147483647 instead of wrapping.
    if constexpr (kHasArithmetic<T>)
        return value - base;
    else if constexpr (std::is_same_v<T, int>)
        return SaturateToInt32(int64_t(value) - base);
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        // The delta is value times inverse base, with the inverse on the right. AddDelta
        // multiplies the delta on the left of the base, so the inverse and the base cancel;
        // swapping the factors in one place would break that for rotations about different axes.
        Quaternion inverse, out;
        InvertQuaternion(base, inverse);
        MultiplyQuaternions(value, inverse, out);
        return out;
    }
    else if constexpr (std::is_same_v<T, Color> || std::is_same_v<T, KMatrix>)
    {
        T out;
        SubtractValues(out, value, base);
        return out;
    }
    else
    {
        (void)base;
        // No difference exists for these types, so the whole value travels as the delta, and
        // AddDelta returns it without looking at the base.
        return value;
    }
}

// The base moved by a delta (already carried through the attached transform).
template <class T>
T AddDelta(const T& base, const T& delta)
{
    if constexpr (kHasArithmetic<T>)
        return base + delta;
    else if constexpr (std::is_same_v<T, int>)
        return SaturateToInt32(int64_t(base) + delta);
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        // Quaternion products depend on order: the delta stands on the left, because StampDelta
        // built it as value times inverse base.
        Quaternion out;
        MultiplyQuaternions(delta, base, out);
        return out;
    }
    else if constexpr (std::is_same_v<T, Color> || std::is_same_v<T, KMatrix>)
    {
        T out;
        AddValues(out, base, delta);
        return out;
    }
    else
    {
        (void)base;
        return delta;
    }
}

// The key value between base (w = 0) and the stamped value t (w = 1).
template <class T>
T BlendStamp(const T& base, const T& t, float w, int nMask = LOG_COMPONENT_ALL)
{
    // The component mask takes effect in the interpolating branch alone. The int branch scales the
    // difference and cuts off the fraction: base 10, stamped 13 and weight 0.5 give 10 + 1 = 11.
    // The remaining types switch in one step, so a weight of 0.99 still gives the base.
    if constexpr (kBlends<T>)
        return Interpolated(base, t, w, nMask);
    else if constexpr (std::is_same_v<T, int>)
        return SaturateToInt32(int64_t(base) + TruncateToInt32(float(int64_t(t) - base) * w));
    else
        return w >= 1.0f ? t : base;
}

// An attribute's value as T: a scalar converted, or an element of an array of T. False for an
// attribute that gives none (no attribute, unknown type, another array type, an index outside).
template <class T>
bool ReadAttributeValue(const CDmAttribute* pAttribute, int nArrayIndex, T& out)
{
    // Each failing path returns before out is written, so a caller must not use out after false.
    if (!pAttribute)
        return false;
    const int type = pAttribute->GetType();
    // A scalar attribute ignores nArrayIndex.
    if (IsValueType(type))
    {
        out = pAttribute->GetValue<T>();
        return true;
    }
    if (!IsArrayType(type))
        return false;
    const CDmArrayConstRef<T> array(pAttribute);
    // Validity is tested before the count and the index, so that an array of another element type
    // is refused before any element is touched.
    if (!array.IsValid() || nArrayIndex < 0 || nArrayIndex >= array.Count())
        return false;
    out = array[nArrayIndex];
    return true;
}

// Edge times of a stamp: a falloff of zero width grows outward by a tick, or with bInner the hold
// shrinks by a tick instead.
void StampEdges(const DmeTimeSelectionParams_t& params, bool bInner, DmeTime_t (&e)[4])
{
    for (int i = 0; i < 4; ++i)
        e[i] = params.times[i];
    // Either way a falloff of zero width gets two distinct edge times, so the jump has one key on
    // each side of it. Times 100, 100, 200, 200 become 100, 101, 199, 200 with bInner set.
    if (bInner)
    {
        if (e[0] == e[1])
            e[1] = e[1] + DmeTime_t(1);
        if (e[3] == e[2])
            e[2] = e[2] - DmeTime_t(1);
        return;
    }
    // Growing outward leaves the hold untouched: times 100, 100, 200, 200 become 99, 100, 200,
    // 201. A falloff that already has a width keeps its edges.
    if (e[0] == e[1])
        e[0] = e[0] - DmeTime_t(1);
    if (e[3] == e[2])
        e[3] = e[3] + DmeTime_t(1);
}

// The first resample time of a falloff from start over span ticks, centred so that the leftovers at
// both ends are equal; MAXTIME for no grid (linear without resampling forced, a falloff not longer
// than the interval, or no interval).
DmeTime_t FirstResampleTime(DmeTime_t start, DmeTime_t end, int nInterpolator, const DmeTimeSelectionParams_t& params)
{
    // The span is computed in 64 bits, because the difference of two 32-bit times may not fit in
    // 32 bits.
    const int64_t span = int64_t(end.GetTenthsOfMS()) - start.GetTenthsOfMS();
    const int64_t interval = params.resampleInterval.GetTenthsOfMS();
    const bool bForced = (params.flags & TIMESELECTION_TRANSFORM_RELATIVE) != 0;
    // The interval test also guards the division below against zero. A result of MAXTIME needs no
    // special case in the walk's choice of the next key, since the region's edge is then the
    // earlier time.
    if ((nInterpolator == INTERPOLATE_LINEAR_INTERP && !bForced) || interval <= 0 || span <= interval)
        return DMETIME_MAXTIME;
    // The first sample lies half the remainder after start, rounded up. A span of 1050 with an
    // interval of 100 leaves 50, so the samples fall at start + 25, 125 and so on up to 1025, with
    // 25 ticks left at the far end.
    const int64_t remainder = span - interval * (span / interval);
    return DmeTime_t(SaturateToInt32(start.GetTenthsOfMS() + (remainder + 1) / 2));
}

// Where a stamp walk reads the layers below the stamped one: a layer, the index and time of its next
// key, and the time after which the walk hands over to the next layer down.
template <class T>
struct UnderlyingCursor
{
    // Borrowed from the log and replaced by each Seek; it is null after a Seek that found no
    // layer.
    const CDmeTypedLogLayer<T>* pLayer = nullptr;
    int nLayer = -1;
    int nNextKey = 0;
    DmeTime_t nextKeyTime = DMETIME_MAXTIME;
    // Time of the layer's final key, or MAXTIME when the walk has no handover to wait for in this
    // layer.
    DmeTime_t last = DMETIME_MAXTIME;

    // The layer that covers the cover time among the lowest nCount layers, its keys after keyTime.
    bool Seek(const CDmeTypedLog<T>* pLog, DmeTime_t coverTime, DmeTime_t keyTime, int nCount)
    {
        // Cover time and key time are separate so that a handover can ask for the layer covering
        // the next tick while still picking up its keys from directly after the current one.
        nLayer = pLog->FindLayerForTimeBelow(coverTime, nCount);
        pLayer = pLog->GetLayer(nLayer);
        if (!pLayer)
            return false;
        const int n = pLayer->GetKeyCount();
        nNextKey = pLayer->FindKey(keyTime) + 1;
        last = n > 0 ? pLayer->GetKeyTime(n - 1) : DMETIME_MAXTIME;
        // A layer without keys, or one whose keys all lie at or before keyTime, has no end ahead
        // of the walk. MAXTIME then keeps the walk in it for the rest of the selection.
        if (n == 0 || last <= keyTime)
            last = DMETIME_MAXTIME;
        // When no key is left, the next key time falls back to last, so that the walk still stops
        // at the handover time, or is not limited at all if last is MAXTIME.
        nextKeyTime = nNextKey < n ? pLayer->GetKeyTime(nNextKey) : last;
        if (nextKeyTime > last)
            nextKeyTime = last;
        return true;
    }
    void Advance()
    {
        // After the final key the next time equals last, which is the current time. The caller
        // must therefore test for the handover right after advancing, or the walk would choose the
        // same time again.
        ++nNextKey;
        nextKeyTime = nNextKey < pLayer->GetKeyCount() ? pLayer->GetKeyTime(nNextKey) : last;
    }
};
}  // namespace

// Per-key stamp values -------------------------------------------------------------------------------

template <class T>
void LogStampHelper<T>::SetValueRangeFromLog(const CDmeLog* pLog)
{
    // Without a curve info the range reads 0 to 1 but clampToRange stays false, so these two
    // numbers restrict nothing. Code that uses the range must test clampToRange first.
    const CDmeCurveInfo* pCurveInfo = pLog ? pLog->GetCurveInfo() : nullptr;
    minValue = pCurveInfo ? pCurveInfo->GetMinValue() : 0.0f;
    maxValue = pCurveInfo ? pCurveInfo->GetMaxValue() : 1.0f;
    clampToRange = pCurveInfo != nullptr;
}

// Prepares a helper for one region of the selection: nSide is -1 for the falloff before the hold,
// 0 for the hold and 1 for the falloff after it. Values at the stamp time and the outer edge are
// read here once, before any key is stamped, and StampKey then reuses them for each key of the
// region.
template <class T>
void LogStampHelper<T>::Init(CDmeTypedLog<T>* pLog, DmeTime_t time, const T& stampDelta, bool bAbsolute, int nSide,
                             const DmeTimeSelectionParams_t& params, const DmeLogTransformParams_t& transform)
{
    absolute = bAbsolute;
    side = nSide;
    stampTime = time;
    stampValue = pLog->GetValueSkippingTopLayer(time);
    if constexpr (std::is_same_v<T, float>)
        SetValueRangeFromLog(pLog);
    delta = stampDelta;
    if (side != 0)
    {
        // The outer edge is the end of the selection and the inner edge touches the hold. These
        // are the selection's own times, without the one-tick widening of StampEdges.
        outerTime = params.times[side < 0 ? 0 : 3];
        innerTime = params.times[side < 0 ? 1 : 2];
        // The width is signed and negative after the hold, so an offset from the outer edge times
        // inverseWidth runs from 0 to 1 on both sides. With outer 4 s and inner 2 s the inverse is
        // -0.5, and 3 s gives -1 * -0.5 = 0.5. A zero width gives 0 rather than a division by
        // zero.
        const float flWidth = innerTime.GetSeconds() - outerTime.GetSeconds();
        inverseWidth = flWidth != 0.0f ? 1.0f / flWidth : 0.0f;
        outerValue = pLog->GetValueSkippingTopLayer(outerTime);
        interpolator = params.interpolators[side < 0 ? 0 : 1];
        if constexpr (std::is_same_v<T, float>)
        {
            // The falloffs end at the hold edge inside the range (a range exists only with a curve
            // info: an ordinary float channel is not confined to [0, 1]).
            if (clampToRange)
            {
                const float inner = pLog->GetValueSkippingTopLayer(innerTime);
                // The delta is cut to the room left at the hold edge. With 0.8 below, a maximum of
                // 1 and a delta of 0.5, it becomes 0.2; a negative delta is limited against the
                // minimum in the same way. The hold's helper keeps the full delta, so the two can
                // give different values at the shared edge.
                if (delta > 0.0f)
                    delta = delta < maxValue - inner ? delta : maxValue - inner;
                else
                    delta = delta > minValue - inner ? delta : minValue - inner;
            }
        }
    }
    else
    {
        // The hold has no outer edge; outerValue takes the value at the stamp time so that it is
        // still defined.
        outerTime = DMETIME_INVALID;
        innerTime = DMETIME_INVALID;
        inverseWidth = 0.0f;
        outerValue = stampValue;
        interpolator = 0;
    }
    defaultCurveType = pLog->GetDefaultCurveType();
    stampRotation = kIdentityQuaternion;
    outerRotation = kIdentityQuaternion;
    if (transform.rotationLog)
    {
        stampRotation = transform.rotationLog->GetValueSkippingTopLayer(stampTime);
        outerRotation = transform.rotationLog->GetValueSkippingTopLayer(outerTime);
    }
    // For positions this matrix is the frame at the stamp time, built from the rotation log's
    // rotation and the position below the top layer. Other types keep the identity.
    SetIdentityMatrix(stampTransform);
    if constexpr (std::is_same_v<T, Vector>)
    {
        RadianAngles angles;
        QuaternionToRadianAngles(stampRotation, angles);
        RadianAnglesPositionToMatrix(angles, stampValue, stampTransform);
    }
    // The inverse for orthonormal matrices is enough, since the matrix holds a rotation and a
    // translation without scale.
    InvertOrthonormalMatrix(stampTransform, stampTransformInverse);
}

// Clamping two neighbouring keys separately would bend the line between them away from the clamped
// curve. This adds a key where the straight line from the previous unclamped value to the new one
// meets a bound. It must receive the value before clamping, because clamped values would show no
// crossing.
template <class T>
void LogStampHelper<T>::InsertClampCrossingKeys(CDmeTypedLogLayer<T>* pStamped, DmeTime_t time,
                                                ClampCrossingRecord& crossing, const T& value) const
{
    if constexpr (std::is_same_v<T, float>)
    {
        // The record moves on to the new key before any return, so that the next call compares
        // neighbouring keys even when this one adds nothing. MINTIME marks a record without a
        // previous key.
        const DmeTime_t p = crossing.time;
        const float pv = crossing.value;
        crossing.time = time;
        crossing.value = value;
        if (p == DMETIME_MINTIME)
            return;
        const bool bWasBelow = minValue > pv;
        const bool bBelow = minValue > value;
        const bool bWasAbove = pv > maxValue;
        const bool bAbove = value > maxValue;
        // Staying on the same side of both bounds needs no extra key. Past this test the two
        // values differ, so the division in crossingTime has a nonzero divisor.
        if (bWasBelow == bBelow && bWasAbove == bAbove)
            return;
        // Linear in time: from 0.5 at 100 to 1.5 at 200 with a maximum of 1, the share is 0.5 /
        // 1.0, which puts the crossing at 150.
        auto crossingTime = [&](float bound, DmeTime_t lo, DmeTime_t hi) {
            DmeTime_t t = time - p;
            t *= (bound - pv) / (value - pv);
            t = p + t;
            t.Clamp(lo, hi);
            return t;
        };
        // On the way back into the range the crossing key must stay before time, where the caller
        // is about to set its own key. It may land on the previous time, because the clamped value
        // there is this same bound.
        if (bWasBelow && !bBelow)
            pStamped->SetKey(crossingTime(minValue, p, time - DmeTime_t(1)), minValue, defaultCurveType);
        else if (bWasAbove && !bAbove)
            pStamped->SetKey(crossingTime(maxValue, p, time - DmeTime_t(1)), maxValue, defaultCurveType);
        // On the way out of the range the limits are mirrored: the key must stay after the
        // previous one, whose value lies inside, and may land on time, where the clamped value is
        // the bound. This is a separate test because one step can cross both bounds: from -1 to 3
        // in a range of 0 to 1, keys fall at a quarter and at half of the step.
        if (!bWasBelow && bBelow)
            pStamped->SetKey(crossingTime(minValue, p + DmeTime_t(1), time), minValue, defaultCurveType);
        else if (!bWasAbove && bAbove)
            pStamped->SetKey(crossingTime(maxValue, p + DmeTime_t(1), time), maxValue, defaultCurveType);
    }
    else
    {
        (void)pStamped, (void)time, (void)crossing, (void)value;
    }
}

// Computes and sets one key of the helper's region. With the relative-transform flag and a
// relative stamp the value comes from the manipulation rotations; otherwise it is a blend between
// the value below and a target or a moved base. Float values are then brought into the channel's
// range.
template <class T>
void LogStampHelper<T>::StampKey(CDmeTypedLogLayer<T>* pStamped, DmeTime_t time,
                                 const CDmeTypedLogLayer<T>* pUnderlying, float flIntensity,
                                 ClampCrossingRecord& crossing, const T* pTarget,
                                 const CDmeTypedLogLayer<Quaternion>* pRotationLayer,
                                 const DmeTimeSelectionParams_t& params, const DmeLogTransformParams_t& transform) const
{
    T base = pUnderlying->GetValue(time);
    T value;
    if ((params.flags & TIMESELECTION_TRANSFORM_RELATIVE) && !absolute)
    {
        // The weight here is the falloff alone; flIntensity and pTarget enter in the other branch.
        const float w = GetFalloffWeight(time);
        const Vector& pivot = transform.manipulationPivot;
        if constexpr (std::is_same_v<T, Quaternion> || std::is_same_v<T, Vector>)
        {
            // The manipulation rotation carried from the stamp time to the key, scaled by the weight.
            auto scaledManipulation = [&](const Quaternion& rotation) {
                Quaternion attached, scaled;
                TransformAttachedValue(attached, transform, params, stampTime, time, rotation, false);
                ScaleRotationAngle(attached, w, scaled);
                return scaled;
            };
            if (params.mode == 2)
            {
                // Mode 2 replaces the curve in the falloff by a path from the outer edge's value
                // to the stamp value. d is the turn from the outer rotation to the stamp rotation,
                // and r combines the weighted part of that turn with the weighted manipulation.
                const Quaternion s = scaledManipulation(transform.manipulationRotationA);
                Quaternion inverseOuter, d, scaledD, r;
                InvertQuaternion(outerRotation, inverseOuter);
                MultiplyQuaternions(inverseOuter, stampRotation, d);
                ScaleQuaternion(d, w, scaledD);
                MultiplyQuaternions(scaledD, s, r);
                if constexpr (std::is_same_v<T, Quaternion>)
                {
                    // In the hold every key is the stamp value turned by the manipulation. In a
                    // falloff the turn starts from outerValue; if that equals outerRotation, full
                    // weight yields stampRotation times s, which meets the hold.
                    if (side == 0)
                        MultiplyQuaternions(stampValue, s, value);
                    else
                        MultiplyQuaternions(outerValue, r, value);
                }
                else
                {
                    // The stamp position is first turned back by the whole of d, then interpolated
                    // with the outer position, then turned forward by r. Interpolating with the
                    // turn removed makes the path follow an arc about the pivot instead of cutting
                    // straight across.
                    Quaternion inverseD;
                    InvertQuaternion(d, inverseD);
                    Vector p;
                    RotatePositionAboutPivot(p, inverseD, pivot, stampValue, stampRotation, true);
                    InterpolateValue(p, w, outerValue, p);
                    RotatePositionAboutPivot(value, r, pivot, p, outerRotation, true);
                }
            }
            else if (std::is_same_v<T, Vector> && params.mode == 3)
            {
                // The enclosing condition is an ordinary if, so its body is compiled for
                // Quaternion too. This inner constexpr test removes the Vector code there; a
                // Quaternion in mode 3 takes the last branch instead.
                if constexpr (std::is_same_v<T, Vector>)
                {
                    Quaternion x;
                    ScaleRotationAngle(transform.manipulationRotationA, w, x);
                    RadianAngles angles;
                    QuaternionToRadianAngles(x, angles);
                    Matrix3x4 m, toPivot, fromPivot, aboutPivot, q;
                    RadianAnglesToMatrix(angles, m);
                    AnglesPositionToMatrix(QAngle(0.0f, 0.0f, 0.0f), pivot, toPivot);
                    AnglesPositionToMatrix(QAngle(0.0f, 0.0f, 0.0f), -pivot, fromPivot);
                    // Read from right to left: move the pivot to the origin, rotate, move back. A
                    // pivot of (10, 0, 0) goes to the origin, is left there by the rotation and
                    // returns to (10, 0, 0).
                    ConcatenateTransforms(toPivot, m, aboutPivot);
                    ConcatenateTransforms(aboutPivot, fromPivot, aboutPivot);
                    // Wrapping the rotation between the stamp frame and its inverse applies it in
                    // the frame of the stamp time, so the pivot is taken relative to that frame.
                    // The result is then carried to the key's time and applied to the position
                    // below.
                    ConcatenateTransforms(stampTransform, aboutPivot, q);
                    ConcatenateTransforms(q, stampTransformInverse, q);
                    Matrix3x4 attached;
                    TransformAttachedMatrix(attached, transform, params, stampTime, time, q, false);
                    TransformPoint(base, attached, value);
                }
            }
            else
            {
                const Quaternion a = scaledManipulation(transform.manipulationRotationB);
                if constexpr (std::is_same_v<T, Quaternion>)
                {
                    MultiplyQuaternions(a, base, value);
                }
                else
                {
                    // Without a rotation layer the pivot is used with an identity rotation.
                    const Quaternion r = pRotationLayer ? pRotationLayer->GetValue(time) : kIdentityQuaternion;
                    RotatePositionAboutPivot(value, a, pivot, base, r, false);
                }
            }
        }
        else
        {
            (void)pivot, (void)pRotationLayer;
            // Types that cannot be rotated take no manipulation: mode 2 flattens them to the value
            // at the stamp time or the outer edge, and other modes copy the value below.
            value = params.mode == 2 ? (side != 0 ? outerValue : stampValue) : base;
        }
    }
    else
    {
        // For a relative stamp in mode 2, falloff keys start from the outer edge's value instead
        // of the value below each key, so detail below does not show through the falloff.
        if (side != 0 && !absolute && params.mode == 2)
            base = outerValue;
        // Falloff and intensity multiply: halfway at 0.5 with an intensity of 0.5 moves the key by
        // a quarter of the full change.
        const float w = GetFalloffWeight(time) * flIntensity;
        T moved;
        if (pTarget)
        {
            TransformAttachedValue(moved, transform, params, stampTime, time, *pTarget, true);
        }
        else if constexpr (std::is_same_v<T, Vector>)
        {
            if (params.mode == 3)
            {
                Matrix3x4 attached;
                TransformAttachedMatrix(attached, transform, params, stampTime, time, transform.manipulationTransform,
                                        false);
                TransformPoint(base, attached, moved);
            }
            else
            {
                // The delta, not the final value, is carried through the attached transform, and
                // is then added to the value below at this key's own time.
                T attachedDelta;
                TransformAttachedValue(attachedDelta, transform, params, stampTime, time, delta, false);
                moved = AddDelta(base, attachedDelta);
            }
        }
        else
        {
            T attachedDelta;
            TransformAttachedValue(attachedDelta, transform, params, stampTime, time, delta, false);
            moved = AddDelta(base, attachedDelta);
        }
        value = BlendStamp(base, moved, w);
    }

    if constexpr (std::is_same_v<T, float>)
    {
        if (clampToRange)
        {
            // The order matters: the crossing keys need the raw value, and the key itself needs
            // the clamped one.
            InsertClampCrossingKeys(pStamped, time, crossing, value);
            value = value > maxValue ? maxValue : (value < minValue ? minValue : value);
        }
    }
    pStamped->SetKey(time, value, defaultCurveType);
}

// The stamp walk's own rule for one key, so that both give the same value: for these types the
// attached transform leaves target and delta as they are.
template <class T>
void LogStampHelper<T>::ComputeStampedKey(DmeTime_t time, const CDmeTypedLogLayer<T>* pLayer, float flScale,
                                          LogStampKey<T>& out, const T* pTarget) const
{
    const T base = pLayer->GetValue(time);
    const float w = GetFalloffWeight(time) * flScale;
    out.time = time;
    // With an int base of 10, a delta of 4, a falloff weight of 0.5 and a scale of 1, the moved
    // value is 14 and the key becomes 12.
    out.value = BlendStamp(base, pTarget ? *pTarget : AddDelta(base, delta), w);
}

// Stamping ---------------------------------------------------------------------------------------------

template <class T>
void CDmeTypedLog<T>::MaskStampedLayer(CDmeTypedLogLayer<T>* pStamped, const CDmeTypedLogLayer<T>* pUnderlying,
                                       int nMask)
{
    // Only Vector and Quaternion values are masked; every other value stays as stamped.
    if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>)
    {
        // A full mask keeps every stamped component, so there is nothing to restore. A walk that
        // ran out of layers passes a null layer here, and the keys then stay as stamped.
        if (!pStamped || !pUnderlying || (nMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
            return;
        for (int i = 0; i < pStamped->GetKeyCount(); ++i)
        {
            // Times and key count stay the same, so the index remains valid while values are
            // rewritten.
            const T masked = MaskFromLayer(pUnderlying, pStamped->GetKeyTime(i), pStamped->GetKeyValue(i), nMask);
            pStamped->SetKeyValue(i, masked);
        }
    }
    else
    {
        (void)pStamped, (void)pUnderlying, (void)nMask;
    }
}

// Ends a head-only recording by spreading its last recorded value over the rest of the selection.
// The pending state is cleared on each call, even when the flag asks for no final stamp, so the
// next attribute stamp goes across the selection again.
template <class T>
void CDmeTypedLog<T>::FinishTimeSelectionStamp(DmeTime_t time, DmeTimeSelectionParams_t& params)
{
    const bool bPending = params.stampPending;
    params.stampPending = 0;
    if (!(params.flags & TIMESELECTION_FINISH_PENDING_STAMP) || !bPending)
        return;
    // At least two layers are needed, because the bottom layer is not a stamping target.
    const CDmeTypedLogLayer<T>* pTop = GetNumLayers() >= 2 ? GetTopLayer() : nullptr;
    if (!pTop || pTop->GetKeyCount() == 0)
        return;
    const T value = pTop->GetKeyValue(pTop->GetKeyCount() - 1);
    DmeLogTransformParams_t transform;
    // Keys before time hold what was recorded, so the layer is not cleared and the walk writes
    // from time onward. The index -1 selects the top layer.
    StampValueAcrossTimeSelection(time, params, transform, value, true, false, -1);
}

// Picks one of two ways by stampPending: while a recording is pending, keys go in around the head
// and the layer's earlier keys stay; otherwise the layer is cleared and stamped again over the
// whole selection. An unreadable attribute leaves the layer untouched.
template <class T>
void CDmeTypedLog<T>::StampValueFromAttribute(DmeTime_t time, DmeTime_t previousTime,
                                              DmeTimeSelectionParams_t& params, DmeLogTransformParams_t& transform,
                                              const CDmAttribute* pAttribute, int nArrayIndex,
                                              bool bLimitToSelection, int nLayerIndex)
{
    T value;
    if (!ReadAttributeValue(pAttribute, nArrayIndex, value))
        return;
    if (params.stampPending)
        StampValueAtHead(time, previousTime, params, value, bLimitToSelection, nLayerIndex);
    else
        StampValueAcrossTimeSelection(time, params, transform, value, false, true, nLayerIndex);
}

// Walks the selection from its first edge to its last, stamping a key at each edge, resample time
// and key of the layers below. With edges 0, 100, 200, 300, a nonlinear falloff, an interval of 40
// and a key below at 150, the keys fall at 0, 10, 50, 90, 100, 150, 200, 210, 250, 290 and 300.
template <class T>
void CDmeTypedLog<T>::StampValueAcrossTimeSelection(DmeTime_t time, DmeTimeSelectionParams_t& params,
                                                    DmeLogTransformParams_t& transform, const T& value,
                                                    bool bOnlyFromTime, bool bClearLayer, int nLayerIndex)
{
    if (params.resampleInterval < DMETIME_ZERO)
        return;
    const int nCount = GetNumLayers();
    // An index outside 1 to nCount - 1 means the top layer: with three layers, 1 stays 1, while
    // -1, 0 and 3 become 2. A log with a single layer yields index 0 and stamps nothing.
    const int nStamped = nLayerIndex >= 1 && nLayerIndex < nCount ? nLayerIndex : nCount - 1;
    CDmeTypedLogLayer<T>* pStamped = nStamped >= 1 ? GetLayer(nStamped) : nullptr;
    if (!pStamped)
        return;

    // The value at the head the stamp is measured from; an unreadable head attribute stamps nothing.
    T base;
    if (!params.headAttribute)
    {
        base = GetValueSkippingTopLayer(time);
    }
    else if (params.headArrayIndex < 0)
    {
        if (!IsValueType(params.headAttribute->GetType()))
            return;
        base = params.headAttribute->GetValue<T>();
    }
    else
    {
        const CDmArrayConstRef<T> array(params.headAttribute);
        if (!array.IsValid() || params.headArrayIndex >= array.Count())
            return;
        base = array[params.headArrayIndex];
    }
    // Clearing waits until the base has been read, so that the returns above leave the existing
    // keys in place.
    if (bClearLayer)
        pStamped->ClearKeys();

    const T delta = StampDelta(value, base);
    const bool bAbsolute = params.relative == 0;
    // A target is written as a value, whereas without one the delta shifts the curve below and
    // keeps its shape. Mode 2 uses the target even for a relative stamp.
    const bool bUseTarget = bAbsolute || params.mode == 2;
    const DmeTime_t stampTime =
        !bAbsolute && (params.flags & TIMESELECTION_TRANSFORM_RELATIVE) ? params.headTime : time;
    T target = value;
    if (bAbsolute && params.presetAttribute && params.presetAttribute->GetType() == Traits::TYPE)
        target = params.presetAttribute->GetValue<T>();

    // Index i serves side i - 1, which is why region r of the walk below uses helpers[r - 1]. All
    // three are set up before the first key is written.
    LogStampHelper<T> helpers[3];
    for (int i = 0; i < 3; ++i)
        helpers[i].Init(this, stampTime, delta, bAbsolute, i - 1, params, transform);

    DmeTime_t e[4];
    StampEdges(params, params.innerAdjust[0] && params.innerAdjust[1], e);
    const DmeTime_t interval = params.resampleInterval;
    // The hold gets no resample grid; its keys come from the edges and the layers below.
    const DmeTime_t firstResample[3] = {
        FirstResampleTime(params.times[0], params.times[1], params.interpolators[0], params), DMETIME_MAXTIME,
        FirstResampleTime(params.times[2], params.times[3], params.interpolators[1], params)};

    UnderlyingCursor<T> under;
    // The search starts at times[0] even when e[0] was moved a tick earlier. No key is lost,
    // because e[1] is then times[0] itself and gets a key as an edge.
    if (!under.Seek(this, params.times[0], params.times[0], nCount - 1))
        return;
    const CDmeTypedLogLayer<Quaternion>* pRotationLayer = nullptr;
    // The rotation log may have fewer layers than this one; the pointer then stays null and
    // StampKey uses an identity rotation.
    if (transform.rotationLog && transform.rotationLog->GetNumLayers() > under.nLayer)
        pRotationLayer = transform.rotationLog->GetLayer(under.nLayer);

    ClampCrossingRecord crossing;
    const T* pTarget = bUseTarget ? &target : nullptr;
    DmeTime_t K = e[0];
    // r is the index of the edge that closes the current region: 1 for the first falloff, 2 for
    // the hold, 3 for the second falloff.
    int r = 1;
    DmeTime_t nextResample = firstResample[0];
    for (;;)
    {
        // Times before the stamp time are still walked when they are not written, so that the
        // cursor, region and resample time are right once writing begins.
        if (!bOnlyFromTime || K >= stampTime)
            helpers[r - 1].StampKey(pStamped, K, under.pLayer, params.intensity, crossing, pTarget, pRotationLayer,
                                    params, transform);
        if (K == under.nextKeyTime)
            under.Advance();
        // The last tick has no later time to hand over to.
        if (K == under.last && K != DMETIME_MAXTIME)
        {
            // The new layer must cover the tick after K, since the current one ends at K. Its keys
            // are sought from K, so one at K + 1 is still found.
            if (!under.Seek(this, K + DmeTime_t(1), K, nCount - 1))
                break;
        }
        if (K == e[r])
        {
            if constexpr (std::is_same_v<T, float>)
            {
                // A limited falloff delta can differ from the hold's at their shared edge. With
                // 0.8 below, a maximum of 1, and deltas of 0.2 and 0.5, the falloff gives 1.0 but
                // the hold 1.3. If the next hold key is 0.9, the crossing back into the range is
                // found from 1.3 and would be missed from 1.0.
                if (r <= 2)
                {
                    // The crossing test of the next region starts from the value it gives here.
                    const LogStampHelper<T>& next = helpers[r];
                    const float w = next.GetFalloffWeight(K) * params.intensity;
                    const float b = under.pLayer->GetValue(K);
                    crossing.time = K;
                    crossing.value = pTarget ? (1.0f - w) * b + w * *pTarget : b + w * next.delta;
                }
            }
            ++r;
            if (r == 4)
                break;
            // Each falloff has its own centred grid, so the resample time restarts here instead of
            // running on from the previous region.
            nextResample = firstResample[r - 1];
        }
        // Moves on once the sample has been used. The sum is taken in 64 bits and saturated, so
        // that near the end of the time range it cannot wrap to a time before K.
        if (K == nextResample && nextResample != DMETIME_MAXTIME)
            nextResample = DmeTime_t(SaturateToInt32(int64_t(nextResample.GetTenthsOfMS()) + interval.GetTenthsOfMS()));
        // The earliest of the three candidates wins. Candidates at the same time become a single
        // step, because each of them is tested against K after the key is set.
        DmeTime_t next = e[r];
        if (nextResample < next)
            next = nextResample;
        if (under.nextKeyTime < next)
            next = under.nextKeyTime;
        K = next;
    }

    if ((params.componentMask & LOG_COMPONENT_ALL) != LOG_COMPONENT_ALL)
        MaskStampedLayer(pStamped, under.pLayer, params.componentMask);
}

// Sets one key during a head-only recording, blending from the value below the top layer by the
// intensity alone. With 2 below, a target of 6 and an intensity of 0.5, a float key becomes 4. The
// component mask goes straight into the blend here, while the stamp across the selection masks its
// keys afterwards.
template <class T>
void CDmeTypedLog<T>::StampKeyAtTime(CDmeTypedLogLayer<T>* pLayer, DmeTime_t time, DmeTimeSelectionParams_t& params,
                                     const T& value)
{
    const T below = GetValueSkippingTopLayer(time);
    T target = value;
    if (params.relative == 0 && params.presetAttribute)
        target = params.presetAttribute->GetValue<T>();
    T key = BlendStamp(below, target, params.intensity, params.componentMask);
    if constexpr (std::is_same_v<T, float>)
    {
        // Only a curve info gives a float channel a range to stay in.
        if (HasCurveInfo())
            key = ClampValue(key);
    }
    pLayer->SetKey(time, key, GetDefaultCurveType());
}

// Keys the head during a recording. Since the head can jump past selection edges between two
// calls, a limited stamp also keys each edge between the previous time and the new one.
template <class T>
void CDmeTypedLog<T>::StampValueAtHead(DmeTime_t time, DmeTime_t previousTime, DmeTimeSelectionParams_t& params,
                                       const T& value, bool bLimitToSelection, int nLayerIndex)
{
    const int nCount = GetNumLayers();
    const int nStamped = nLayerIndex >= 1 && nLayerIndex < nCount ? nLayerIndex : nCount - 1;
    CDmeTypedLogLayer<T>* pLayer = nStamped >= 1 ? GetLayer(nStamped) : nullptr;
    if (!pLayer)
        return;

    DmeTime_t e[4];
    StampEdges(params, false, e);
    // Numbers the stretches from 0 before the selection to 4 after it, with the hold as 2 and
    // closed at both ends. Edge j separates regions j and j + 1.
    auto region = [&](DmeTime_t x) {
        if (x < e[0])
            return 0;
        if (x < e[1])
            return 1;
        if (x <= e[2])
            return 2;
        if (x <= e[3])
            return 3;
        return 4;
    };
    const int a = region(previousTime);
    const int b = region(time);
    // Sorting the two regions makes the edge loop work for a head moving backwards as well.
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    if (bLimitToSelection)
    {
        // With edges 0, 100, 200, 300, a move from 90 to 250 goes from region 1 to region 3 and
        // keys 100 and 200 before the head's own key. Within one region the loop does nothing.
        for (int j = lo; j < hi; ++j)
            StampKeyAtTime(pLayer, e[j], params, value);
        // A head with no weight gets no key of its own, but the edges it passed on the way have
        // been keyed by now.
        if (ComputeTimeSelectionWeight(time, params.times, params.interpolators) * params.intensity <= 0.0f)
            return;
    }
    StampKeyAtTime(pLayer, time, params, value);
}

// The templates are defined in a source file, so each value type must be instantiated here for
// other sources to link against them. The variadic part absorbs further columns of the type table.
#define INSTANTIATE_STAMPING(T, ...)                                                                                \
    template void LogStampHelper<T>::Init(CDmeTypedLog<T>*, DmeTime_t, const T&, bool, int,                       \
                                          const DmeTimeSelectionParams_t&, const DmeLogTransformParams_t&);       \
    template void LogStampHelper<T>::StampKey(CDmeTypedLogLayer<T>*, DmeTime_t, const CDmeTypedLogLayer<T>*, float, \
                                              ClampCrossingRecord&, const T*, const CDmeTypedLogLayer<Quaternion>*, \
                                              const DmeTimeSelectionParams_t&, const DmeLogTransformParams_t&)      \
        const;                                                                                                      \
    template void LogStampHelper<T>::InsertClampCrossingKeys(CDmeTypedLogLayer<T>*, DmeTime_t,                     \
                                                             ClampCrossingRecord&, const T&) const;                \
    template void CDmeTypedLog<T>::MaskStampedLayer(CDmeTypedLogLayer<T>*, const CDmeTypedLogLayer<T>*, int);       \
    template void CDmeTypedLog<T>::FinishTimeSelectionStamp(DmeTime_t, DmeTimeSelectionParams_t&);                \
    template void CDmeTypedLog<T>::StampValueFromAttribute(DmeTime_t, DmeTime_t, DmeTimeSelectionParams_t&,         \
                                                           DmeLogTransformParams_t&, const CDmAttribute*, int,      \
                                                           bool, int);                                              \
    template void CDmeTypedLog<T>::StampValueAcrossTimeSelection(DmeTime_t, DmeTimeSelectionParams_t&,              \
                                                                 DmeLogTransformParams_t&, const T&, bool, bool,    \
                                                                 int);                                              \
    template void CDmeTypedLog<T>::StampKeyAtTime(CDmeTypedLogLayer<T>*, DmeTime_t, DmeTimeSelectionParams_t&,     \
                                                  const T&);                                                        \
    template void CDmeTypedLog<T>::StampValueAtHead(DmeTime_t, DmeTime_t, DmeTimeSelectionParams_t&, const T&, bool, \
                                                    int);
// A new value type gets its stamping code by being added to the table.
LOG_VALUE_TYPE_TABLE(INSTANTIATE_STAMPING)
#undef INSTANTIATE_STAMPING

template void LogStampHelper<float>::SetValueRangeFromLog(const CDmeLog*);

// ComputeStampedKey is instantiated for the five types below; using it with another type from a
// different source file would fail at link time.
#define INSTANTIATE_STAMPED_KEY(T)                                                                               \
    template void LogStampHelper<T>::ComputeStampedKey(DmeTime_t, const CDmeTypedLogLayer<T>*, float, LogStampKey<T>&, \
                                                       const T*) const;
INSTANTIATE_STAMPED_KEY(int)
INSTANTIATE_STAMPED_KEY(DmeTime_t)
INSTANTIATE_STAMPED_KEY(Color)
INSTANTIATE_STAMPED_KEY(QAngle)
INSTANTIATE_STAMPED_KEY(KMatrix)
#undef INSTANTIATE_STAMPED_KEY
