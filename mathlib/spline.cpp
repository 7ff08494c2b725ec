/*
 * Evaluates cubic curves over the segment from p1 to p2, where t runs from 0 to 1 and the outer
 * points p0 and p3 at most shape the tangents. The functions keep no state and do not clamp t, so
 * values outside that range extrapolate. The normalizing variants first move the outer points to
 * suit the middle segment, then hand over to the plain evaluator. Results are built in a local
 * Vector and stored last, so the output may be one of the input points. BSpline alone does not
 * generally pass through p1 and p2.
 */
#include "mathlib/spline.h"

#include <cfloat>

namespace
{
inline float Distance(const Vector& a, const Vector& b)
{
    return (a - b).Length();
}

// Moves an outer point so that its time step matches the segment's (p1 -> p2) time step.
void NormalizeOuterPointsX(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, Vector& q0, Vector& q3)
{
    // Copied first, so that a side skipped below keeps its original point.
    q0 = p0;
    q3 = p3;
    const float dt = p2.x - p1.x;
    // A zero step would scale both outer points onto p1 and p2 and lose their tangents.
    if (dt == 0.0f)
        return;
    if (p0.x != p1.x)
    {
        // Scaling the whole offset keeps the slope per unit of x. With x of 0, 1 and 3 for p0, p1
        // and p2, dt is 2 and denom 1, so q0.x = 1 + (0 - 1) * 2 / 1 = -1, two units before p1.
        const float denom = p1.x - p0.x;
        for (int i = 0; i < 3; ++i)
            q0[i] = p1[i] + (p0[i] - p1[i]) * dt / denom;
    }
    if (p3.x != p2.x)
    {
        const float denom = p3.x - p2.x;
        for (int i = 0; i < 3; ++i)
            q3[i] = p2[i] + (p3[i] - p2[i]) * dt / denom;
    }
}
} // namespace

// At t = 0 h00 is 1 and the others 0; at t = 1 all three are 0. The weight of the end point is not
// returned, as it is 1 - h00. At t = 0.5 they are 0.5, 0.125 and -0.125.
void HermiteSplineWeights(float t, float& h00, float& h10, float& h11)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    h10 = t3 - 2.0f * t2 + t;
    h11 = t3 - t2;
}

void HermiteSpline(const Vector& p0, const Vector& p1, const Vector& p2, float t, Vector& out)
{
    float h00, h10, h11;
    HermiteSplineWeights(t, h00, h10, h11);
    Vector r;
    for (int i = 0; i < 3; ++i)
        r[i] = h00 * p1[i] + (1.0f - h00) * p2[i] + h10 * (p1[i] - p0[i]) + h11 * (p2[i] - p1[i]);
    out = r;
}

void CatmullRomSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    Vector r;
    for (int i = 0; i < 3; ++i)
    {
        const float a = -p0[i] + 3.0f * p1[i] - 3.0f * p2[i] + p3[i];
        const float b = 2.0f * p0[i] - 5.0f * p1[i] + 4.0f * p2[i] - p3[i];
        const float c = p2[i] - p0[i];
        // At t = 1, a + b + c comes to 2 * (p2 - p1), so the half of it added to p1 lands on p2.
        r[i] = 0.5f * (a * t3 + b * t2 + c * t) + p1[i];
    }
    *out = r;
}

// The derivative of CatmullRomSpline by t, not scaled to unit length. Its a, b and c must stay the
// same as there.
void CatmullRomTangentSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    const float t2 = t * t;
    Vector r;
    for (int i = 0; i < 3; ++i)
    {
        const float a = -p0[i] + 3.0f * p1[i] - 3.0f * p2[i] + p3[i];
        const float b = 2.0f * p0[i] - 5.0f * p1[i] + 4.0f * p2[i] - p3[i];
        const float c = p2[i] - p0[i];
        r[i] = 1.5f * t2 * a + t * b + 0.5f * c;
    }
    *out = r;
}

void CatmullRomNormalizedSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    const float d = Distance(p2, p1);
    // The epsilon keeps the division below defined when an outer point coincides with its
    // neighbour; q0 is then simply p1.
    const float d0 = Distance(p0, p1) + FLT_EPSILON;
    const float d3 = Distance(p3, p2) + FLT_EPSILON;
    Vector q0, q3;
    for (int i = 0; i < 3; ++i)
    {
        q0[i] = p1[i] + (p0[i] - p1[i]) * d / d0;
        q3[i] = p2[i] + (p3[i] - p2[i]) * d / d3;
    }
    CatmullRomSpline(q0, p1, p2, q3, t, out);
}

void CatmullRomNormalizeXSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    Vector q0, q3;
    NormalizeOuterPointsX(p0, p1, p2, p3, q0, q3);
    CatmullRomSpline(q0, p1, p2, q3, t, out);
}

// With all three parameters 0 the factors u, v, w and z are 1 and the curve is the Catmull-Rom
// one. A tension of 1 zeroes both tangents, which leaves the SimpleCubicSpline curve.
void KochanekBartelsSpline(float tension, float bias, float continuity,
                           const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    const float oneMinusT = 1.0f - tension;
    const float u = oneMinusT * (1.0f + bias) * (1.0f + continuity);
    const float v = oneMinusT * (1.0f - bias) * (1.0f - continuity);
    const float w = oneMinusT * (1.0f + bias) * (1.0f - continuity);
    const float z = oneMinusT * (1.0f - bias) * (1.0f + continuity);

    const float t2 = t * t;
    const float t3 = t2 * t;
    const float h1 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h2 = t3 - 2.0f * t2 + t;
    const float h3 = -2.0f * t3 + 3.0f * t2;
    const float h4 = t3 - t2;

    Vector r;
    for (int i = 0; i < 3; ++i)
    {
        // Tangent leaving p1; the next line has the one arriving at p2. A nonzero continuity makes
        // u differ from w and v from z, so neighbouring segments can meet in a corner.
        const float outgoing = (u * (p1[i] - p0[i]) + v * (p2[i] - p1[i])) / 2.0f;
        const float incoming = (w * (p2[i] - p1[i]) + z * (p3[i] - p2[i])) / 2.0f;
        r[i] = h1 * p1[i] + h2 * outgoing + h3 * p2[i] + h4 * incoming;
    }
    *out = r;
}

void KochanekBartelsNormalizeXSpline(float tension, float bias, float continuity,
                                     const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    Vector q0, q3;
    NormalizeOuterPointsX(p0, p1, p2, p3, q0, q3);
    KochanekBartelsSpline(tension, bias, continuity, q0, p1, p2, q3, t, out);
}

// The outer points are ignored. The ease factor has zero slope at both ends, so motion stops at
// each point; t = 0.25 gives 0.1875 - 0.03125 = 0.15625.
void SimpleCubicSpline(const Vector&, const Vector& p1, const Vector& p2, const Vector&, float t, Vector* out)
{
    const float t2 = t * t;
    const float f = 3.0f * t2 - 2.0f * t2 * t;
    Vector r;
    for (int i = 0; i < 3; ++i)
        r[i] = p1[i] + (p2[i] - p1[i]) * f;
    *out = r;
}

void BSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out)
{
    constexpr float kOneSixth = 0.16666667f;
    constexpr float kTwoThirds = 0.6666667f;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float w3 = t3 * kOneSixth;
    const float w2 = t2 * kOneSixth;
    const float w1 = t * kOneSixth;
    Vector r;
    for (int i = 0; i < 3; ++i)
    {
        const float a = -p0[i] + 3.0f * p1[i] - 3.0f * p2[i] + p3[i];
        const float b = 3.0f * p0[i] - 6.0f * p1[i] + 3.0f * p2[i];
        const float c = -3.0f * p0[i] + 3.0f * p2[i];
        // At t = 0 just the last three terms remain: values 0, 6, 0 for p0, p1, p2 give 4, not 6.
        r[i] = a * w3 + b * w2 + c * w1 + p0[i] * kOneSixth + p1[i] * kTwoThirds + p2[i] * kOneSixth;
    }
    *out = r;
}
