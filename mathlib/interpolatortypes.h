// Interpolator kinds of animation keys and the evaluation of one curve segment per kind.
#pragma once
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

// An int 0..15; stored as a 32-bit int in element attributes.
using DmeInterpolatorKind_t = int;
enum : int
{
    INTERPOLATE_DEFAULT = 0,
    INTERPOLATE_CATMULLROM_NORMALIZE_X,
    INTERPOLATE_EASE_IN,
    INTERPOLATE_EASE_OUT,
    INTERPOLATE_EASE_INOUT,
    INTERPOLATE_BSPLINE,
    INTERPOLATE_LINEAR_INTERP,
    INTERPOLATE_KOCHANEK_BARTELS,
    INTERPOLATE_KOCHANEK_BARTELS_EARLY,
    INTERPOLATE_KOCHANEK_BARTELS_LATE,
    INTERPOLATE_SIMPLE_CUBIC,
    INTERPOLATE_CATMULLROM,
    INTERPOLATE_CATMULLROM_NORMALIZE,
    INTERPOLATE_CATMULLROM_TANGENT,
    INTERPOLATE_EXPONENTIAL_DECAY,
    INTERPOLATE_HOLD,
    NUM_INTERPOLATE_TYPES,
};

// Incoming kind in bits 8-15, outgoing kind in bits 0-7.
using DmeCurveType_t = int;
inline constexpr DmeCurveType_t Interpolator_MakeCurveType(int incoming, int outgoing)
{
    return (incoming << 8) | outgoing;
}

struct InterpolatorKindInfo_t
{
    int id;
    const char* name;
    const char* displayName;
};
extern const InterpolatorKindInfo_t g_InterpolatorKinds[NUM_INTERPOLATE_TYPES];

// The text lives in one static buffer that the next call overwrites; kinds of 16 or more read as "default".
const char* Interpolator_NameForCurveType(int curveType, bool displayName);
void Interpolator_SplitCurveType(int curveType, int& incoming, int& outgoing);
void GetKochanekBartelsPreset(int kind, float& tension, float& bias, float& continuity);

// Points are (x = time in seconds, y = value, z = a third component); the segment runs p1 -> p2.
void Interpolator_CurveInterpolate(int kind, const Vector* p0, const Vector* p1, const Vector* p2, const Vector* p3,
                                   float t, Vector* out);
void Interpolator_CurveInterpolateNonNormalized(int kind, const Vector* p0, const Vector* p1, const Vector* p2,
                                                const Vector* p3, float t, Vector* out);
// Only q1 and q2 take part.
void Interpolator_CurveInterpolateQuaternion(int kind, const Quaternion* q0, const Quaternion* q1, const Quaternion* q2,
                                             const Quaternion* q3, float t, Quaternion* out);
