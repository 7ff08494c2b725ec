/*
 * Gives the log tests repeatable input and plain copies of layer contents to compare. Each sample
 * value depends on its index alone, so two logs filled from the same indices hold equal keys. Key
 * times and curve types are copied into int vectors, which later edits of the layer leave
 * unchanged. The noise source computes its draws from a fixed fraction and records the bounds in
 * call order.
 */
#include "tests/elements/logtest.h"

#include <cmath>

template <>
float Sample<float>(int k) { return 1.5f + float(k); }
template <>
Vector Sample<Vector>(int k) { return Vector(float(k) + 1.0f, 2.0f * float(k), -3.0f); }
template <>
Vector2D Sample<Vector2D>(int k) { return Vector2D(float(k) + 1.0f, 4.0f); }
template <>
Vector4D Sample<Vector4D>(int k) { return Vector4D(float(k) + 1.0f, 2.0f, 3.0f, 4.0f); }
template <>
int Sample<int>(int k) { return 7 + 3 * k; }
template <>
DmeTime_t Sample<DmeTime_t>(int k) { return DmeTime_t(100 + 40 * k); }
// Unit length exactly in floats: the readers normalise the quaternions they read.
template <>
Quaternion Sample<Quaternion>(int k)
{
    const Quaternion samples[] = {Quaternion(0, 0, 1, 0), Quaternion(1, 0, 0, 0), Quaternion(0.5f, 0.5f, 0.5f, 0.5f),
                                  Quaternion(0, 1, 0, 0), Quaternion(-0.5f, 0.5f, -0.5f, 0.5f), Quaternion(0, 0, 0, -1)};
    // Samples repeat after six, so k = 7 gives the same value as k = 1; k must not be negative, as
    // the remainder would then index before the array.
    return samples[k % 6];
}
// Only two values exist, so k and k + 2 give equal samples.
template <>
bool Sample<bool>(int k) { return k % 2 == 0; }
template <>
Color Sample<Color>(int k) { return Color(10 + k, 20, 30 * k, 200); }
template <>
QAngle Sample<QAngle>(int k) { return QAngle(10.0f, 20.0f + 5.0f * float(k), 0.0f); }
template <>
KMatrix Sample<KMatrix>(int k)
{
    KMatrix m;
    IdentityKMatrix(m);
    // The offset starts at 1, so even sample 0 differs from the identity matrix.
    m.m[0][3] = float(k + 1);
    return m;
}
template <>
CUtlString Sample<CUtlString>(int k) { return CUtlString(("text" + std::to_string(k)).c_str()); }

std::vector<int> KeyTimes(const CDmeLogLayer* pLayer)
{
    std::vector<int> times;
    for (int i = 0; i < pLayer->GetKeyCount(); ++i)
        times.push_back(pLayer->GetKeyTime(i).GetTenthsOfMS());
    return times;
}

std::vector<int> TickRange(int nFirst, int nLast, int nStep)
{
    std::vector<int> times;
    // nStep must be positive for the loop to end. nLast appears only if a step lands on it: 0 to
    // 25 by 10 gives 0, 10, 20.
    for (int t = nFirst; t <= nLast; t += nStep)
        times.push_back(t);
    return times;
}

const char* KeySkewName(KeySkew skew)
{
    switch (skew)
    {
    case KeySkew::TIME_ADDED: return "time added";
    case KeySkew::VALUE_REMOVED: return "value removed";
    case KeySkew::VALUE_ADDED: return "value added";
    }
    return "?";
}

std::vector<int> CurveTypes(const CDmeLogLayer* pLayer)
{
    std::vector<int> types;
    // Bounded by the curve type array's own count, not the key count, so a length mismatch stays
    // visible.
    for (int i = 0; i < pLayer->GetCurveTypes().Count(); ++i)
        types.push_back(pLayer->GetCurveTypes()[i]);
    return types;
}

::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float flDegrees)
{
    const float flAngle = AngleBetweenQuaternions(a, b);
    // A NaN angle fails this comparison and is reported as a difference.
    if (flAngle <= flDegrees)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rotations differ by " << flAngle << " degrees: (" << a.x << ", " << a.y
                                         << ", " << a.z << ", " << a.w << ") and (" << b.x << ", " << b.y << ", "
                                         << b.z << ", " << b.w << ")";
}

DmeTimeSelectionParams_t Selection(int t0, int t1, int t2, int t3, int nKindIn, int nKindOut)
{
    DmeTimeSelectionParams_t params;
    params.times[0] = DmeTime_t(t0);
    params.times[1] = DmeTime_t(t1);
    params.times[2] = DmeTime_t(t2);
    params.times[3] = DmeTime_t(t3);
    params.interpolators[0] = nKindIn;
    params.interpolators[1] = nKindOut;
    return params;
}

float FakeNoiseGenerator::DrawFloat(float flLo, float flHi)
{
    m_FloatBounds.emplace_back(flLo, flHi);
    return flLo + (flHi - flLo) * m_flFraction;
}

int FakeNoiseGenerator::DrawInt(int nLo, int nHi)
{
    m_IntBounds.emplace_back(nLo, nHi);
    // Rounds to nearest, halves away from zero: bounds 0 and 5 at fraction 0.5 give 2.5, so 3.
    return nLo + int(std::lround(double(nHi - nLo) * m_flFraction));
}
