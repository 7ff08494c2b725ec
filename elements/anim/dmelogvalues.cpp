/*
 * Supplies the per-type arithmetic that log algorithms reach through LogValueTraits: blending,
 * averaging, threshold matching, component access and printing, with free functions for sums,
 * noise, four-key curves and stamping rotations. Helpers in the unnamed namespace hold the shared
 * loops; the trait methods pick the helper that suits their type or keep the first operand. Times
 * and colours are blended in floating point and truncated toward zero, not rounded. Templates that
 * the header only declares are instantiated here over LOG_VALUE_TYPE_TABLE, so a type added to
 * that table also needs its trait methods defined. Nothing here keeps state between calls.
 */
#include "elements/anim/dmelogvalues.h"

#include <cmath>
#include <type_traits>

#include "foundation/saturate.h"
#include "mathlib/interpolatortypes.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "platform/corert/dbg.h"

namespace
{

// Ticks blended in extended precision, truncated toward zero and pinned to the tick range.
int32_t TruncateTicks(long double ticks)
{
    // A NaN fails both range tests below and would reach the cast, whose result is then undefined,
    // so it is answered with 0 first.
    if (ticks != ticks)
        return 0;
    // Both limits are tested before the cast because converting an out-of-range floating value to
    // an integer is undefined in C++.
    if (ticks >= 2147483647.0L)
        return INT32_MAX;
    if (ticks <= -2147483648.0L)
        return INT32_MIN;
    // The cast drops the fraction: 12.9 gives 12 and -12.9 gives -12.
    return static_cast<int32_t>(ticks);
}

// A blend of bytes, stored back as a byte the way an int store of it would.
uint8_t TruncateToByte(double v)
{
    // The value goes through a 32-bit integer and then keeps its low eight bits: 254.9 gives 254,
    // while 256 would wrap to 0. Callers stay in range as long as the fraction lies in 0 to 1.
    return static_cast<uint8_t>(TruncateToInt32(v));
}

// Per-component blend, (1 - t) a + t b, in the precision of the fraction.
template <class V, int N, class S>
void LerpComponents(V& out, S t, const V& a, const V& b)
{
    // S sets the working precision: with a double fraction the float components are widened, and
    // the result is rounded to float once. Weighting both ends, rather than adding t(b - a) to a,
    // gives exactly a at t = 0 and exactly b at t = 1 for finite values.
    V result;
    for (int i = 0; i < N; ++i)
        result[i] = float((S(1) - t) * S(a[i]) + t * S(b[i]));
    out = result;
}

// Works on whole tenths of a millisecond. Halfway between 10 and 15 the blend is 12.5, which is
// stored as 12.
DmeTime_t BlendTicks(long double t, DmeTime_t a, DmeTime_t b)
{
    return DmeTime_t(TruncateTicks((1.0L - t) * a.GetTenthsOfMS() + t * b.GetTenthsOfMS()));
}

// Per channel, truncated; in the precision of the fraction.
template <class S>
Color BlendChannels(S t, const Color& a, const Color& b)
{
    // Alpha is blended like the other three channels. From 100 to 201 at t = 0.5 a channel comes
    // to 150.5 and is stored as 150.
    Color result;
    for (int i = 0; i < 4; ++i)
        result[i] = TruncateToByte(S(a[i]) * (S(1) - t) + S(b[i]) * t);
    return result;
}

// Running spherical blend: the i-th value weighs 1/i against the blend of those before it.
void AverageQuaternionsRunning(Quaternion& out, const Quaternion* pValues, int nCount)
{
    // Needs at least one value, since the first is read unconditionally; callers handle an empty
    // input. For rotations of 0, 30 and 60 degrees about one axis, the second step gives 15 and
    // the third moves a third of the way to 60, giving 30, the plain mean. With differing axes the
    // result can depend on the order of the values.
    Quaternion q = pValues[0];
    for (int i = 2; i <= nCount; ++i)
        SlerpQuaternion(q, pValues[i - 1], 1.0f / float(i), q);
    // Written last, so out may be one of the input values without disturbing the loop.
    out = q;
}

// Answers 0 for an index outside the type's components, so callers can ask for any component
// number without a range check.
template <class V, int N>
float FloatComponent(const V& value, int nComponent)
{
    return nComponent >= 0 && nComponent < N ? value[nComponent] : 0.0f;
}

// One draw is made per component in index order, even where the amplitude is 0, so the number of
// draws taken from the generator does not depend on the data. Taking the absolute value keeps the
// lower bound from exceeding the upper one.
template <class V, int N>
void AddComponentNoise(ILogNoiseGenerator* pGenerator, const V& amplitude, const V& value, V& out)
{
    V result = value;
    for (int i = 0; i < N; ++i)
    {
        const float a = std::fabs(amplitude[i]);
        result[i] = value[i] + pGenerator->DrawFloat(-a, a);
    }
    out = result;
}

// Curve-kind evaluation shared by the three curve types: hold on either side, one kind, or two kinds
// blended by the fraction.
template <class T, class Eval, class Blend>
T CurveBetweenKeys(const T* pValues, const int* pCurveTypes, Eval&& eval, Blend&& blend)
{
    // Only the middle two curve types matter: the side of key 1 facing the span and the side of
    // key 2 facing it. in1 and out2 belong to the neighbouring spans and are ignored.
    int in1, out1, in2, out2;
    Interpolator_SplitCurveType(pCurveTypes[1], in1, out1);
    Interpolator_SplitCurveType(pCurveTypes[2], in2, out2);
    // Holds are settled before any evaluation, and key 1's comes first: if both sides hold, the
    // value of key 1 wins. An incoming hold on key 2 gives key 2's value over the whole span.
    if (out1 == INTERPOLATE_HOLD)
        return pValues[1];
    if (in2 == INTERPOLATE_HOLD)
        return pValues[2];
    // Equal kinds need a single evaluation; otherwise both curves are evaluated at the same t and
    // mixed, so the result leaves key 1 along its own kind and arrives at key 2 along the other.
    if (out1 == in2)
        return eval(out1);
    return blend(eval(out1), eval(in2));
}

// One float curve: points (time in seconds, value, 0) through the normalised splines; the y answers.
float EvaluateFloatCurve(int kind, float t, const DmeTime_t* pTimes, const float* pValues)
{
    // Reads all four times and values, so callers must supply neighbours on both sides even at the
    // ends of a log. t remains the fraction between keys 1 and 2, not a time.
    Vector p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = Vector(pTimes[i].GetSeconds(), pValues[i], 0.0f);
    Vector result;
    Interpolator_CurveInterpolate(kind, &p[0], &p[1], &p[2], &p[3], t, &result);
    return result.y;
}

Vector InterpolateVectorCurveOfKind(int kind, float t, const DmeTime_t* pTimes, const Vector* pValues)
{
    // The normalised spline uses x for time, which leaves no room for a three-component value in
    // one point. Each component is therefore run as its own float curve against the key times.
    // Other kinds take the vectors directly and ignore the times.
    if (kind == INTERPOLATE_CATMULLROM_NORMALIZE_X)
    {
        Vector result;
        for (int c = 0; c < 3; ++c)
        {
            const float values[4] = {pValues[0][c], pValues[1][c], pValues[2][c], pValues[3][c]};
            result[c] = EvaluateFloatCurve(kind, t, pTimes, values);
        }
        return result;
    }
    Vector result;
    Interpolator_CurveInterpolateNonNormalized(kind, &pValues[0], &pValues[1], &pValues[2], &pValues[3], t, &result);
    return result;
}

}  // namespace

// Interpolation --------------------------------------------------------------------------------------

void LogValueTraits<Vector2D>::Interpolate(Vector2D& out, float t, const Vector2D& a, const Vector2D& b, int)
{
    // The component mask is not consulted: both components blend.
    LerpComponents<Vector2D, 2>(out, t, a, b);
}

void LogValueTraits<DmeTime_t>::Interpolate(DmeTime_t& out, float t, const DmeTime_t& a, const DmeTime_t& b, int)
{
    out = BlendTicks(t, a, b);
}

void LogValueTraits<Quaternion>::Interpolate(Quaternion& out, float t, const Quaternion& a, const Quaternion& b, int)
{
    SlerpQuaternion(a, b, t, out);
}

void LogValueTraits<QAngle>::Interpolate(QAngle& out, float t, const QAngle& a, const QAngle& b, int)
{
    // Blends as rotations rather than angle by angle, so the three angles need not each change
    // linearly. The result is converted back to angles and may be a different triple for the same
    // rotation, even at t = 0 or 1.
    Quaternion qa, qb, q;
    AnglesToQuaternion(a, qa);
    AnglesToQuaternion(b, qb);
    SlerpQuaternion(qa, qb, t, q);
    QuaternionToAngles(q, out);
}

void LogValueTraits<Color>::Interpolate(Color& out, float t, const Color& a, const Color& b, int)
{
    out = BlendChannels(t, a, b);
}

// The types that do not blend keep their first operand.
#define HOLD_INTERPOLATION(T)                                                      \
    void LogValueTraits<T>::Interpolate(T& out, float, const T& a, const T&, int) \
    {                                                                              \
        out = a;                                                                   \
    }
// Even at t = 1 these give a, so b appears only once the caller makes it the first operand.
HOLD_INTERPOLATION(Vector4D)
HOLD_INTERPOLATION(int)
HOLD_INTERPOLATION(bool)
HOLD_INTERPOLATION(KMatrix)
HOLD_INTERPOLATION(CUtlString)
#undef HOLD_INTERPOLATION

template <class T>
void InterpolateValueDouble(T& out, double t, const T& a, const T& b)
{
    // The branch is chosen at compile time. There is no mask here, so a Vector blends in all three
    // components, unlike InterpolateValue with a partial mask.
    if constexpr (std::is_same_v<T, float>)
        out = float((1.0 - t) * a + t * b);
    else if constexpr (std::is_same_v<T, Vector>)
        LerpComponents<Vector, 3>(out, t, a, b);
    else if constexpr (std::is_same_v<T, Vector2D>)
        LerpComponents<Vector2D, 2>(out, t, a, b);
    else if constexpr (std::is_same_v<T, DmeTime_t>)
        out = BlendTicks(t, a, b);
    else if constexpr (std::is_same_v<T, Color>)
        out = BlendChannels(t, a, b);
    else  // the spherical blends take a float fraction; the types that do not blend keep a
        InterpolateValue(out, float(t), a, b);
}

// The template's body is visible only here, so each table type is instantiated for callers
// elsewhere to link against.
#define INSTANTIATE_INTERPOLATE_DOUBLE(T, ...) template void InterpolateValueDouble<T>(T&, double, const T&, const T&);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_INTERPOLATE_DOUBLE)
#undef INSTANTIATE_INTERPOLATE_DOUBLE

// Averages ---------------------------------------------------------------------------------------

void LogValueTraits<float>::Average(float& out, const float* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = 0.0f;
        return;
    }
    // Summed in float in array order, then divided once.
    float flSum = 0.0f;
    for (int i = 0; i < nCount; ++i)
        flSum = flSum + pValues[i];
    out = flSum / float(nCount);
}

void LogValueTraits<Vector>::Average(Vector& out, const Vector* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = Vector(0.0f, 0.0f, 0.0f);
        return;
    }
    Vector sum(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < nCount; ++i)
        sum += pValues[i];
    out = sum * (1.0f / float(nCount));
}

void LogValueTraits<Vector2D>::Average(Vector2D& out, const Vector2D* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = Vector2D(0.0f, 0.0f);
        return;
    }
    Vector2D sum(0.0f, 0.0f);
    for (int i = 0; i < nCount; ++i)
        sum += pValues[i];
    out = sum * (1.0f / float(nCount));
}

// The sum is floating point so that many large times cannot overflow an integer. Ticks 10 and 11
// average to 10.5 and are stored as 10.
void LogValueTraits<DmeTime_t>::Average(DmeTime_t& out, const DmeTime_t* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = DmeTime_t(0);
        return;
    }
    long double sum = 0.0L;
    for (int i = 0; i < nCount; ++i)
        sum += pValues[i].GetTenthsOfMS();
    out = DmeTime_t(TruncateTicks(sum / nCount));
}

// An empty input gives the identity, since the running blend needs a first value to start from.
void LogValueTraits<Quaternion>::Average(Quaternion& out, const Quaternion* pValues, int nCount)
{
    if (nCount <= 0)
        out = kIdentityQuaternion;
    else
        AverageQuaternionsRunning(out, pValues, nCount);
}

void LogValueTraits<QAngle>::Average(QAngle& out, const QAngle* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = QAngle(0.0f, 0.0f, 0.0f);
        return;
    }
    // The same running blend as AverageQuaternionsRunning, converting each angle triple as it is
    // reached so no temporary array is needed.
    Quaternion q;
    AnglesToQuaternion(pValues[0], q);
    for (int i = 2; i <= nCount; ++i)
    {
        Quaternion next;
        AnglesToQuaternion(pValues[i - 1], next);
        SlerpQuaternion(q, next, 1.0f / float(i), q);
    }
    QuaternionToAngles(q, out);
}

void LogValueTraits<Color>::Average(Color& out, const Color* pValues, int nCount)
{
    if (nCount <= 0)
    {
        out = Color(0, 0, 0, 0);
        return;
    }
    Color result;
    for (int c = 0; c < 4; ++c)
    {
        // Channels are summed as floats, so the total may pass 255 before the division: 255 and
        // 254 average to 254.5, stored as 254.
        float flSum = 0.0f;
        for (int i = 0; i < nCount; ++i)
            flSum = flSum + float(pValues[i][c]);
        result[c] = TruncateToByte(flSum / float(nCount));
    }
    out = result;
}

// The types without an average take the first value.
#define FIRST_VALUE_AVERAGE(T)                                                      \
    void LogValueTraits<T>::Average(T& out, const T* pValues, int nCount)           \
    {                                                                               \
        out = nCount > 0 ? T(pValues[0]) : LogZeroValue<T>();                       \
    }
// With no values these give LogZeroValue, which for KMatrix is the identity rather than a matrix
// of zeros.
FIRST_VALUE_AVERAGE(Vector4D)
FIRST_VALUE_AVERAGE(int)
FIRST_VALUE_AVERAGE(bool)
FIRST_VALUE_AVERAGE(KMatrix)
FIRST_VALUE_AVERAGE(CUtlString)
#undef FIRST_VALUE_AVERAGE

// Matching within the threshold ----------------------------------------------------------------------

bool LogValueTraits<QAngle>::Match(const QAngle& a, const QAngle& b, float flThreshold)
{
    // Squared lengths are compared to avoid a square root: with a threshold of 5, differences of
    // (3, 4, 0) give 25 against 25 and still match.
    return LogDistanceSqr<QAngle, 3>(a, b) <= flThreshold * flThreshold;
}

// The threshold here is an angle between rotations, not a distance between components.
bool LogValueTraits<Quaternion>::Match(const Quaternion& a, const Quaternion& b, float flThreshold)
{
    return AngleBetweenQuaternions(a, b) <= flThreshold;
}

// The other types compare exactly; the threshold does not apply to them.
#define EXACT_MATCH(T)                                            \
    bool LogValueTraits<T>::Match(const T& a, const T& b, float) \
    {                                                             \
        return a == b;                                            \
    }
// Floating-point types in this group must be equal in every component, so even a tiny rounding
// difference counts as a change.
EXACT_MATCH(Vector2D)
EXACT_MATCH(Vector4D)
EXACT_MATCH(int)
EXACT_MATCH(DmeTime_t)
EXACT_MATCH(bool)
EXACT_MATCH(Color)
EXACT_MATCH(KMatrix)
EXACT_MATCH(CUtlString)
#undef EXACT_MATCH

// Components -------------------------------------------------------------------------------------

float LogValueTraits<float>::Component(const float& value, int) { return value; }
// Integers beyond 2^24 in magnitude may lose their lowest digits as floats: 16777217 becomes
// 16777216.
float LogValueTraits<int>::Component(const int& value, int) { return float(value); }
float LogValueTraits<bool>::Component(const bool& value, int) { return value ? 1.0f : 0.0f; }
// Given in seconds, whereas Print shows the same time in tenths of a millisecond: 10000 there is
// 1.0 here.
float LogValueTraits<DmeTime_t>::Component(const DmeTime_t& value, int) { return value.GetSeconds(); }
float LogValueTraits<CUtlString>::Component(const CUtlString&, int) { return 0.0f; }

// Channels keep their 0 to 255 scale and are not normalised to 1.
float LogValueTraits<Color>::Component(const Color& value, int nComponent)
{
    return nComponent >= 0 && nComponent < 4 ? float(value[nComponent]) : 0.0f;
}

float LogValueTraits<Vector2D>::Component(const Vector2D& v, int n) { return FloatComponent<Vector2D, 2>(v, n); }
float LogValueTraits<Vector>::Component(const Vector& v, int n) { return FloatComponent<Vector, 3>(v, n); }
float LogValueTraits<Vector4D>::Component(const Vector4D& v, int n) { return FloatComponent<Vector4D, 4>(v, n); }
float LogValueTraits<QAngle>::Component(const QAngle& v, int n) { return FloatComponent<QAngle, 3>(v, n); }
float LogValueTraits<Quaternion>::Component(const Quaternion& v, int n) { return FloatComponent<Quaternion, 4>(v, n); }

// Entries are numbered 0 to 15 in the order Base() lays them out.
float LogValueTraits<KMatrix>::Component(const KMatrix& value, int nComponent)
{
    return nComponent >= 0 && nComponent < 16 ? value.Base()[nComponent] : 0.0f;
}

// Value text of the verbose flatten lines ----------------------------------------------------------

void LogValueTraits<float>::Print(const float& value) { Msg("%f", value); }
void LogValueTraits<int>::Print(const int& value) { Msg("%d", value); }
void LogValueTraits<bool>::Print(const bool& value) { Msg("%s", value ? "true" : "false"); }
void LogValueTraits<DmeTime_t>::Print(const DmeTime_t& value) { Msg("%d", value.GetTenthsOfMS()); }
void LogValueTraits<CUtlString>::Print(const CUtlString& value) { Msg("%s", value.Get()); }
void LogValueTraits<Color>::Print(const Color& v) { Msg("[%d %d %d %d]", v.r(), v.g(), v.b(), v.a()); }
void LogValueTraits<Vector2D>::Print(const Vector2D& v) { Msg("[%f %f]", v.x, v.y); }
void LogValueTraits<Vector>::Print(const Vector& v) { Msg("[%f %f %f]", v.x, v.y, v.z); }
void LogValueTraits<Vector4D>::Print(const Vector4D& v) { Msg("[%f %f %f %f]", v.x, v.y, v.z, v.w); }
void LogValueTraits<QAngle>::Print(const QAngle& v) { Msg("[%f %f %f]", v.x, v.y, v.z); }
void LogValueTraits<Quaternion>::Print(const Quaternion& v) { Msg("[%f %f %f %f]", v.x, v.y, v.z, v.w); }

void LogValueTraits<KMatrix>::Print(const KMatrix& value)
{
    Msg("[");
    // The separating space goes before every entry but the first, keeping the bracketed form of
    // the vector types.
    for (int i = 0; i < 16; ++i)
        Msg(i ? " %f" : "%f", value.Base()[i]);
    Msg("]");
}

template <class T>
void PrintFlattenKey(int nLayerIndex, DmeTime_t startTime, DmeTime_t endTime, const T& value, DmeTime_t time)
{
    // The line is built from three parts because only the traits know how to format the value. All
    // times are in tenths of a millisecond.
    Msg("Layer %d:  adding key at time %d [%d -> %d], value ", nLayerIndex, time.GetTenthsOfMS(),
        startTime.GetTenthsOfMS(), endTime.GetTenthsOfMS());
    LogValueTraits<T>::Print(value);
    Msg("\n");
}

#define INSTANTIATE_PRINT_FLATTEN_KEY(T, ...) template void PrintFlattenKey<T>(int, DmeTime_t, DmeTime_t, const T&, DmeTime_t);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_PRINT_FLATTEN_KEY)
#undef INSTANTIATE_PRINT_FLATTEN_KEY

// Sums and differences -------------------------------------------------------------------------------

void AddValues(Color& out, const Color& a, const Color& b)
{
    Color result;
    for (int i = 0; i < 4; ++i)
    {
        // The sum is taken as an int, so 200 + 100 is seen as 300 and capped at 255 instead of
        // wrapping to 44.
        const int n = a[i] + b[i];
        result[i] = uint8_t(n > 255 ? 255 : n);
    }
    out = result;
}

void SubtractValues(Color& out, const Color& a, const Color& b)
{
    Color result;
    for (int i = 0; i < 4; ++i)
    {
        // Taken as an int as well, so 50 - 80 is seen as -30 and floored at 0. Because of the
        // caps, subtracting does not always reverse an earlier AddValues.
        const int n = a[i] - b[i];
        result[i] = uint8_t(n < 0 ? 0 : n);
    }
    out = result;
}

void AddValues(KMatrix& out, const KMatrix& a, const KMatrix& b)
{
    KMatrix result;
    for (int i = 0; i < 16; ++i)
        result.Base()[i] = a.Base()[i] + b.Base()[i];
    out = result;
}

void SubtractValues(KMatrix& out, const KMatrix& a, const KMatrix& b)
{
    KMatrix result;
    for (int i = 0; i < 16; ++i)
        result.Base()[i] = a.Base()[i] - b.Base()[i];
    out = result;
}

// Noise ------------------------------------------------------------------------------------------

void AddNoise(ILogNoiseGenerator* pGenerator, float amplitude, float value, float& out)
{
    // The amplitude's sign is kept: a negative one gives reversed bounds.
    out = value + pGenerator->DrawFloat(-amplitude, amplitude);
}

void AddNoise(ILogNoiseGenerator* pGenerator, const Vector& amplitude, const Vector& value, Vector& out)
{
    AddComponentNoise<Vector, 3>(pGenerator, amplitude, value, out);
}

void AddNoise(ILogNoiseGenerator* pGenerator, const Vector2D& amplitude, const Vector2D& value, Vector2D& out)
{
    AddComponentNoise<Vector2D, 2>(pGenerator, amplitude, value, out);
}

void AddNoise(ILogNoiseGenerator* pGenerator, const Vector4D& amplitude, const Vector4D& value, Vector4D& out)
{
    AddComponentNoise<Vector4D, 4>(pGenerator, amplitude, value, out);
}

// The jitter is applied to Euler angles, since noise on raw quaternion components would not keep a
// unit length. The amplitude is itself a quaternion whose angles give the range of each axis: 10
// degrees about one of them allows a shift of up to 10 either way.
void AddNoise(ILogNoiseGenerator* pGenerator, const Quaternion& amplitude, const Quaternion& value, Quaternion& out)
{
    QAngle angles, amplitudeAngles;
    QuaternionToAngles(value, angles);
    QuaternionToAngles(amplitude, amplitudeAngles);
    for (int i = 0; i < 3; ++i)
    {
        const float a = std::fabs(amplitudeAngles[i]);
        angles[i] = angles[i] + pGenerator->DrawFloat(-a, a);
    }
    AnglesToQuaternion(angles, out);
}

// Curves -------------------------------------------------------------------------------------------

float InterpolateCurve(float t, const DmeTime_t* pTimes, const float* pValues, const int* pCurveTypes, float flMin,
                       float flMax)
{
    // The two lambdas run before CurveBetweenKeys returns, so capturing the arguments by reference
    // is enough. Differing kinds are mixed linearly: 2 and 4 at t = 0.25 give 2.5.
    float r = CurveBetweenKeys<float>(
        pValues, pCurveTypes, [&](int kind) { return EvaluateFloatCurve(kind, t, pTimes, pValues); },
        [&](float r1, float r2) { return r1 + (r2 - r1) * t; });
    // Splines can overshoot their keys, so with bounds 0 and 1 a result of 1.2 becomes 1. Held key
    // values pass through the same limits.
    if (r > flMax)
        r = flMax;
    else if (r < flMin)
        r = flMin;
    return r;
}

Vector InterpolateCurve(float t, const DmeTime_t* pTimes, const Vector* pValues, const int* pCurveTypes, float,
                        float)
{
    return CurveBetweenKeys<Vector>(
        pValues, pCurveTypes, [&](int kind) { return InterpolateVectorCurveOfKind(kind, t, pTimes, pValues); },
        [&](const Vector& r1, const Vector& r2) { return r1 + (r2 - r1) * t; });
}

// Key times are unused: every kind is evaluated from the four rotations and t alone. Differing
// kinds are joined by a slerp, because a componentwise mix would not stay at unit length.
Quaternion InterpolateCurve(float t, const DmeTime_t*, const Quaternion* pValues, const int* pCurveTypes, float,
                            float)
{
    return CurveBetweenKeys<Quaternion>(
        pValues, pCurveTypes,
        [&](int kind) {
            Quaternion q;
            Interpolator_CurveInterpolateQuaternion(kind, &pValues[0], &pValues[1], &pValues[2], &pValues[3], t, &q);
            return q;
        },
        [&](const Quaternion& r1, const Quaternion& r2) {
            Quaternion q;
            SlerpQuaternion(r1, r2, t, q);
            return q;
        });
}

// Quaternion operations of stamping ------------------------------------------------------------------

void RotateQuaternionVectorPart(Quaternion& out, const Matrix3x4& m, const Quaternion& q)
{
    // For a unit q the vector part points along the rotation axis and w fixes the angle, so
    // turning only the vector part gives the same angle about a turned axis. The length is taken
    // off before the rotation and put back after it.
    Vector v(q.x, q.y, q.z);
    const float flLength = NormalizeVector(v);
    Vector rotated;
    RotateVector(v, m, rotated);
    rotated *= flLength;
    out = Quaternion(rotated.x, rotated.y, rotated.z, q.w);
}

void ScaleRotationAngle(const Quaternion& q, float flFactor, Quaternion& out)
{
    Vector axis(q.x, q.y, q.z);
    NormalizeVector(axis);
    // w a hair outside [-1, 1] (rounding) would make acos a non-number.
    const float w = q.w > 1.0f ? 1.0f : (q.w < -1.0f ? -1.0f : q.w);
    // w is the cosine of half the angle, so the full angle is twice acos(w), converted from
    // radians to degrees. With w near 0.7071 that is 90 degrees, and a factor of 0.5 gives a turn
    // of 45 about the same axis.
    const float flDegrees = 2.0f * std::acos(w) * 57.29578f * flFactor;
    AxisAngleToQuaternion(axis, flDegrees, out);
}
