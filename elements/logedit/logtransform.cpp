// Values a stamp writes: values carried between times while held fixed to a moving transform, and
// positions rotated about a pivot.
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmelogtransform.h"
#include "elements/anim/dmetimeselection.h"

// Transform key tracks -----------------------------------------------------------------------------

int TransformKeyTrack::FindKey(DmeTime_t time) const
{
    // Key times must ascend: the answer is the last key at or before the time, found by walking
    // from the key of the previous call, so nearby queries in sequence take few steps. With times
    // 0, 10, 20 and cached key 0, time 15 steps to key 1 and stops because 20 is later.
    const int n = times.Count();
    int c = cachedKey;
    if (c >= 0 && c < n && times[c] <= time)
    {
        while (c + 1 < n && times[c + 1] <= time)
            ++c;
        cachedKey = c;
        return c;
    }
    // The cached key is too late, so the walk goes down from the one before it. A cache outside
    // the array, as after keys were removed, starts at the last key instead.
    for (int i = (c >= 0 && c < n) ? c - 1 : n - 1; i >= 0; --i)
    {
        if (times[i] <= time)
        {
            cachedKey = i;
            return i;
        }
    }
    // Earlier than the first key, or no keys at all. The cache keeps its old value.
    return -1;
}

// Holds the first and last transforms outside the keyed range and blends between neighbours inside
// it.
void TransformKeyTrack::GetTransform(DmeTime_t time, Matrix3x4& out) const
{
    // A track whose arrays disagree answers from the keys both hold.
    const int n = times.Count() < transforms.Count() ? times.Count() : transforms.Count();
    if (n == 0)
    {
        SetIdentityMatrix(out);
        return;
    }
    const int i = FindKey(time);
    if (i < 0)
    {
        out = transforms[0];
        return;
    }
    // This also catches an index past the shorter array, since FindKey searches all of times and
    // may answer a key that has no transform.
    if (i >= n - 1)
    {
        out = transforms[n - 1];
        return;
    }
    // Rotation and translation are blended apart, because a straight blend of matrix entries would
    // not stay a rotation. Here i + 1 is below n, so both keys exist in both arrays.
    const float f = TimeFractionBetween(time, times[i], times[i + 1], false);
    Quaternion qa, qb, q;
    MatrixToQuaternion(transforms[i], qa);
    MatrixToQuaternion(transforms[i + 1], qb);
    SlerpQuaternion(qa, qb, f, q);
    Vector pa, pb;
    GetMatrixColumn(transforms[i], 3, pa);
    GetMatrixColumn(transforms[i + 1], 3, pb);
    const Vector p = pa * (1.0f - f) + pb * f;
    QuaternionPositionToMatrix(q, p, out);
}

// Attached-mode transforms ---------------------------------------------------------------------------

namespace
{
// The four steps that carry a value from the reference time to the key time: A1, inv(A2), B2,
// inv(B1). False when the value is not to be transformed.
bool AttachedSteps(const DmeLogTransformParams_t& transform, const DmeTimeSelectionParams_t& params,
                   DmeTime_t referenceTime, DmeTime_t keyTime, Matrix3x4 (&steps)[4])
{
    // Without both tracks there is no frame to hold the value in: it stays as it is.
    if (!transform.enable || !transform.tracks[0] || !transform.tracks[1])
        return false;
    // Modes 1 and 2 replace the caller's reference time with the first or last of the four
    // selection times; other modes keep it.
    if (transform.mode == 1)
        referenceTime = params.times[0];
    else if (transform.mode == 2)
        referenceTime = params.times[3];
    static const DmeClipStack_t s_NoClips;
    const DmeClipStack_t& stack = transform.clipStack ? *transform.clipStack : s_NoClips;
    const DmeTime_t r = ClipStackToParentTime(stack, referenceTime, false);
    const DmeTime_t k = ClipStackToParentTime(stack, keyTime, false);
    Matrix3x4 a2, b1;
    // Applied in index order, the steps take a value out of track 0's space at the reference time,
    // into track 1's, and back the same way at the key time. With track 0 at the origin and track
    // 1 moving from x = 10 to x = 15, a position at 12 becomes 2 relative to track 1 and ends at
    // 17.
    transform.tracks[0]->GetTransform(r, steps[0]);
    transform.tracks[1]->GetTransform(r, a2);
    transform.tracks[1]->GetTransform(k, steps[2]);
    transform.tracks[0]->GetTransform(k, b1);
    InvertOrthonormalMatrix(a2, steps[1]);
    InvertOrthonormalMatrix(b1, steps[3]);
    return true;
}
}  // namespace

// Only vectors and quaternions are carried through the steps; other value types are copied.
// Working on a local copy lets out and value be the same object.
template <class T>
void TransformAttachedValue(T& out, const DmeLogTransformParams_t& transform, const DmeTimeSelectionParams_t& params,
                            DmeTime_t referenceTime, DmeTime_t keyTime, const T& value, bool bComposeAsPosition)
{
    T result = value;
    if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>)
    {
        Matrix3x4 steps[4];
        if (AttachedSteps(transform, params, referenceTime, keyTime, steps))
        {
            for (const Matrix3x4& m : steps)
            {
                if constexpr (std::is_same_v<T, Vector>)
                {
                    Vector v;
                    // A position takes the translation of the step too, while an offset or
                    // direction is only turned.
                    if (bComposeAsPosition)
                        TransformPoint(result, m, v);
                    else
                        RotateVector(result, m, v);
                    result = v;
                }
                else if (bComposeAsPosition)
                {
                    // An orientation is multiplied from the left by the rotation of the step; the
                    // other branch re-expresses a rotation offset in turned axes instead.
                    Quaternion q;
                    MatrixToQuaternion(m, q);
                    MultiplyQuaternions(q, result, result);
                }
                else
                {
                    RotateQuaternionVectorPart(result, m, result);
                }
            }
        }
    }
    else
    {
        (void)transform, (void)params, (void)referenceTime, (void)keyTime, (void)bComposeAsPosition;
    }
    out = result;
}

// Matrix counterpart of TransformAttachedValue, using the same four steps.
void TransformAttachedMatrix(Matrix3x4& out, const DmeLogTransformParams_t& transform,
                             const DmeTimeSelectionParams_t& params, DmeTime_t referenceTime, DmeTime_t keyTime,
                             const Matrix3x4& value, bool bCompose)
{
    Matrix3x4 steps[4];
    if (!AttachedSteps(transform, params, referenceTime, keyTime, steps))
    {
        out = value;
        return;
    }
    Matrix3x4 result = value;
    for (const Matrix3x4& m : steps)
    {
        ConcatenateTransforms(m, result, result);
        // Without composing, the value is a change and not a placement, so the step is applied as
        // m * value * inverse(m). An identity value therefore stays identity whatever the tracks
        // do.
        if (!bCompose)
        {
            Matrix3x4 inverse;
            InvertOrthonormalMatrix(m, inverse);
            ConcatenateTransforms(result, inverse, result);
        }
    }
    out = result;
}

// Answers only the new position; the caller's orientation is used to build the frame and is not
// changed. The pivot is given in the coordinates of that frame.
void RotatePositionAboutPivot(Vector& out, const Quaternion& rotation, const Vector& pivot, const Vector& position,
                              const Quaternion& orientation, bool bRotationInParentSpace)
{
    Matrix3x4 frame;
    QuaternionPositionToMatrix(orientation, position, frame);
    Quaternion r = rotation;
    if (!bRotationInParentSpace)
    {
        Vector axis(r.x, r.y, r.z);
        // The length of the vector part carries the size of the angle. It is taken out for the
        // turn and multiplied back in, so that it still matches r.w.
        const float flLength = NormalizeVector(axis);
        Matrix3x4 inverse;
        InvertOrthonormalMatrix(frame, inverse);
        Vector local;
        RotateVector(axis, inverse, local);
        local *= flLength;
        r = Quaternion(local.x, local.y, local.z, r.w);
    }
    RadianAngles angles;
    QuaternionToRadianAngles(r, angles);
    Matrix3x4 rotate;
    RadianAnglesToMatrix(angles, rotate);
    // Together with toPivot this maps x to R(x - pivot) + pivot. With pivot (1,0,0) and 90 degrees
    // about z, the frame's origin goes to (-1,0,0), then (0,-1,0), then (1,-1,0); a frame at
    // (5,0,0) with no rotation thus ends at (6,-1,0).
    SetMatrixColumn(pivot, 3, rotate);
    Matrix3x4 toPivot;
    SetIdentityMatrix(toPivot);
    SetMatrixColumn(-pivot, 3, toPivot);
    Matrix3x4 aboutPivot, moved;
    ConcatenateTransforms(rotate, toPivot, aboutPivot);
    ConcatenateTransforms(frame, aboutPivot, moved);
    GetMatrixColumn(moved, 3, out);
}

// The template body is in this source file, so each type in the table needs an explicit
// instantiation for other files to link against. The variadic part takes up further table columns.
#define INSTANTIATE_ATTACHED_VALUE(T, ...)                                                                       \
    template void TransformAttachedValue<T>(T&, const DmeLogTransformParams_t&, const DmeTimeSelectionParams_t&, \
                                            DmeTime_t, DmeTime_t, const T&, bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_ATTACHED_VALUE)
#undef INSTANTIATE_ATTACHED_VALUE
