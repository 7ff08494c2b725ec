/*
 * Evaluates one segment of an animation curve, between the second and third of four keys, by a
 * numbered interpolation kind. The two public curve functions pass a flag to the shared
 * CurveInterpolate, which picks a spline, a reshaped linear blend, a decay or a hold. Rotations
 * take a separate path that reduces nearly all kinds to a slerp, at most with a reshaped fraction.
 * The naming functions split a packed curve type into two kinds and look both up in
 * g_InterpolatorKinds.
 */
#include "mathlib/interpolatortypes.h"

#include <cmath>

#include "foundation/strtools.h"
#include "mathlib/spline.h"
#include "platform/corert/dbg.h"

// Rows must stay in enum order, because lookups use the kind as the index and do not search the
// id.
const InterpolatorKindInfo_t g_InterpolatorKinds[NUM_INTERPOLATE_TYPES] = {
    {INTERPOLATE_DEFAULT, "default", "Default"},
    {INTERPOLATE_CATMULLROM_NORMALIZE_X, "catmullrom_normalize_x", "Catmull-Rom (Norm X)"},
    {INTERPOLATE_EASE_IN, "easein", "Ease In"},
    {INTERPOLATE_EASE_OUT, "easeout", "Ease Out"},
    {INTERPOLATE_EASE_INOUT, "easeinout", "Ease In/Out"},
    {INTERPOLATE_BSPLINE, "bspline", "B-Spline"},
    {INTERPOLATE_LINEAR_INTERP, "linear_interp", "Linear Interp."},
    {INTERPOLATE_KOCHANEK_BARTELS, "kochanek", "Kochanek-Bartels"},
    {INTERPOLATE_KOCHANEK_BARTELS_EARLY, "kochanek_early", "Kochanek-Bartels Early"},
    {INTERPOLATE_KOCHANEK_BARTELS_LATE, "kochanek_late", "Kochanek-Bartels Late"},
    {INTERPOLATE_SIMPLE_CUBIC, "simple_cubic", "Simple Cubic"},
    {INTERPOLATE_CATMULLROM, "catmullrom", "Catmull-Rom"},
    {INTERPOLATE_CATMULLROM_NORMALIZE, "catmullrom_normalize", "Catmull-Rom (Norm)"},
    {INTERPOLATE_CATMULLROM_TANGENT, "catmullrom_tangent", "Catmull-Rom (Tangent)"},
    {INTERPOLATE_EXPONENTIAL_DECAY, "exponential_decay", "Exponential Decay"},
    {INTERPOLATE_HOLD, "hold", "Hold"},
};

namespace
{
constexpr double kPi = 3.14159265358979323846;

const InterpolatorKindInfo_t& KindInfo(int kind)
{
    // A kind outside the table reads as row 0, so a damaged curve type still gets a name.
    return g_InterpolatorKinds[kind >= 0 && kind < NUM_INTERPOLATE_TYPES ? kind : 0];
}

// The reshaped fraction of the ease kinds and the linear kind.
float ReshapeFraction(int kind, float t)
{
    switch (kind)
    {
    case INTERPOLATE_EASE_IN:
        // A quarter sine wave, quick at first and slow at the end: t = 0.5 gives about 0.707.
        return float(std::sin(double(t) * kPi / 2.0));
    case INTERPOLATE_EASE_OUT:
        // The mirror case, 1 - cos(t * pi / 2), slow at first: t = 0.5 gives about 0.293.
        return 1.0f - float(std::sin(double(t) * kPi / 2.0 + kPi / 2.0));
    case INTERPOLATE_EASE_INOUT:
    {
        const float t2 = t * t;
        // Slow at both ends and symmetric about the middle: 0.25 gives 0.15625 and 0.5 stays 0.5.
        return 3.0f * t2 - 2.0f * t2 * t;
    }
    default:
        return t;
    }
}

// Blends all three components, time included, and does not limit f. It writes out while still
// reading the points, so out must be a separate object; CurveInterpolate passes its copies.
void Lerp(const Vector& p1, const Vector& p2, float f, Vector& out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = p1[i] + (p2[i] - p1[i]) * f;
}

// Writes only y; the x and z that CurveInterpolate zeroed stay zero.
void ExponentialDecay(const Vector& p1, const Vector& p2, float t, Vector& out)
{
    const float span = p2.x - p1.x;
    // Keys at the same time or in reverse order hold the first value, which also avoids dividing
    // by a zero span.
    if (span > 0.0f)
    {
        // The span cancels out, leaving 0.001 to the power t. At t = 0.5 about 0.032 of the
        // distance remains, and at t = 1 still 0.001, so the curve stops just short of the second
        // value.
        const double remaining = std::exp(std::log(0.001) / double(span) * double(span * t));
        out.y = p1.y + float(1.0 - remaining) * (p2.y - p1.y);
    }
    else
    {
        out.y = p1.y;
    }
}

// The time step from the curve-normalised form; the two forms differ only in the spline they pick.
void CurveInterpolate(bool normalized, int kind, const Vector* p0, const Vector* p1, const Vector* p2,
                      const Vector* p3, float t, Vector* out)
{
    // Copies first: out may be one of the points.
    const Vector a = *p0, b = *p1, c = *p2, d = *p3;
    *out = Vector(0.0f, 0.0f, 0.0f);

    // An unknown kind is reported but still produces a curve, through the default branch below.
    if (kind < 0 || kind >= NUM_INTERPOLATE_TYPES)
    {
        Warning("Unknown interpolation type %d\n", kind);
        kind = INTERPOLATE_DEFAULT;
    }

    switch (kind)
    {
    case INTERPOLATE_EASE_IN:
    case INTERPOLATE_EASE_OUT:
    case INTERPOLATE_EASE_INOUT:
    case INTERPOLATE_LINEAR_INTERP:
        Lerp(b, c, ReshapeFraction(kind, t), *out);
        break;
    case INTERPOLATE_BSPLINE:
        BSpline(a, b, c, d, t, out);
        break;
    case INTERPOLATE_SIMPLE_CUBIC:
        SimpleCubicSpline(a, b, c, d, t, out);
        break;
    case INTERPOLATE_KOCHANEK_BARTELS:
    case INTERPOLATE_KOCHANEK_BARTELS_EARLY:
    case INTERPOLATE_KOCHANEK_BARTELS_LATE:
    {
        float tension, bias, continuity;
        GetKochanekBartelsPreset(kind, tension, bias, continuity);
        if (normalized)
            KochanekBartelsNormalizeXSpline(tension, bias, continuity, a, b, c, d, t, out);
        else
            KochanekBartelsSpline(tension, bias, continuity, a, b, c, d, t, out);
        break;
    }
    case INTERPOLATE_EXPONENTIAL_DECAY:
        ExponentialDecay(b, c, t, *out);
        break;
    case INTERPOLATE_HOLD:
        // Only the value is held; x and z keep the zeros set above.
        out->y = b.y;
        break;
    // This kind ignores the flag. Without normalisation the other Catmull-Rom kinds and the
    // default fall back to this same spline.
    case INTERPOLATE_CATMULLROM:
        CatmullRomSpline(a, b, c, d, t, out);
        break;
    case INTERPOLATE_CATMULLROM_NORMALIZE:
        if (normalized)
            CatmullRomNormalizedSpline(a, b, c, d, t, out);
        else
            CatmullRomSpline(a, b, c, d, t, out);
        break;
    case INTERPOLATE_CATMULLROM_TANGENT:
        if (normalized)
            CatmullRomTangentSpline(a, b, c, d, t, out);
        else
            CatmullRomSpline(a, b, c, d, t, out);
        break;
    default: // INTERPOLATE_DEFAULT, INTERPOLATE_CATMULLROM_NORMALIZE_X
        if (normalized)
            CatmullRomNormalizeXSpline(a, b, c, d, t, out);
        else
            CatmullRomSpline(a, b, c, d, t, out);
        break;
    }
}
} // namespace

// The incoming kind is written first: 0x0203 gives "curve_easein_to_curve_easeout".
const char* Interpolator_NameForCurveType(int curveType, bool displayName)
{
    static char s_Text[256];
    int incoming, outgoing;
    Interpolator_SplitCurveType(curveType, incoming, outgoing);
    const InterpolatorKindInfo_t& in = KindInfo(incoming);
    const InterpolatorKindInfo_t& out = KindInfo(outgoing);
    if (displayName)
        K_FormatString(s_Text, int(sizeof(s_Text)), "%s <-> %s", in.displayName, out.displayName);
    else
        K_FormatString(s_Text, int(sizeof(s_Text)), "curve_%s_to_curve_%s", in.name, out.name);
    return s_Text;
}

void Interpolator_SplitCurveType(int curveType, int& incoming, int& outgoing)
{
    // The masks drop bits above 15 and keep each part in 0..255, which can still exceed the known
    // kinds, so users of the parts need their own range check.
    incoming = (curveType >> 8) & 0xff;
    outgoing = curveType & 0xff;
}

void GetKochanekBartelsPreset(int kind, float& tension, float& bias, float& continuity)
{
    // Zeroed first so that each output is set for every kind, including those without a preset.
    // The three presets share tension and continuity and differ only in bias: 0, -1 or 1.
    tension = 0.0f;
    bias = 0.0f;
    continuity = 0.0f;
    switch (kind)
    {
    case INTERPOLATE_KOCHANEK_BARTELS:
        tension = 0.77f;
        continuity = 0.77f;
        break;
    case INTERPOLATE_KOCHANEK_BARTELS_EARLY:
        tension = 0.77f;
        bias = -1.0f;
        continuity = 0.77f;
        break;
    case INTERPOLATE_KOCHANEK_BARTELS_LATE:
        tension = 0.77f;
        bias = 1.0f;
        continuity = 0.77f;
        break;
    default:
        break;
    }
}

void Interpolator_CurveInterpolate(int kind, const Vector* p0, const Vector* p1, const Vector* p2, const Vector* p3,
                                   float t, Vector* out)
{
    CurveInterpolate(true, kind, p0, p1, p2, p3, t, out);
}

void Interpolator_CurveInterpolateNonNormalized(int kind, const Vector* p0, const Vector* p1, const Vector* p2,
                                                const Vector* p3, float t, Vector* out)
{
    CurveInterpolate(false, kind, p0, p1, p2, p3, t, out);
}

void Interpolator_CurveInterpolateQuaternion(int kind, const Quaternion*, const Quaternion* q1, const Quaternion* q2,
                                             const Quaternion*, float t, Quaternion* out)
{
    // Copied before out is cleared, since out may be one of the inputs.
    const Quaternion a = *q1, b = *q2;
    *out = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    if (kind >= NUM_INTERPOLATE_TYPES)
        Warning("Unknown interpolation type %d\n", kind);

    switch (kind)
    {
    case INTERPOLATE_EASE_IN:
    case INTERPOLATE_EASE_OUT:
    case INTERPOLATE_EASE_INOUT:
        // Only the fraction changes; the rotation still follows the slerp at the end.
        t = ReshapeFraction(kind, t);
        break;
    case INTERPOLATE_EXPONENTIAL_DECAY:
        return;
    case INTERPOLATE_HOLD:
        *out = a;
        return;
    // Spline, linear and unknown kinds all use t as given, so the outer keys have no influence on
    // a rotation.
    default:
        break;
    }
    SlerpQuaternion(a, b, t, *out);
}
