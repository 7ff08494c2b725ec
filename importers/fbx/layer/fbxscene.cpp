/*
 * Holds the scene that an FBX import fills: nodes, meshes, shapes, materials, textures and
 * animation, with the matrix, curve and time arithmetic they rest on. The scene's Create methods
 * hand each new object to Adopt, and the scene deletes them all at its end. Transforms are asked
 * of a node, which passes the question to the scene's evaluator. The first question after a Reset
 * runs Prepare, which numbers the nodes and sorts channels and curves into slots; global
 * transforms are then combined from the top of the hierarchy down and cached per node. Calls that
 * change the hierarchy, the links or the bindings must therefore Reset the evaluator.
 */
#include "importers/fbx/layer/fbxscene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "importers/fbx/layer/fbximporter.h"

// ---------------------------------------------------------------------------------------------
// Matrices and quaternions in double precision.

namespace
{
// Expects a unit quaternion stored x, y, z, w; any other length would add scale to the result.
// Matrices act on column vectors: (0, 0, 0.7071, 0.7071), a quarter turn about Z, gives r[1][0] =
// 1 and r[0][1] = -1, so X turns to Y.
void QuaternionToRotation(const FbxQuaternion& q, double r[3][3])
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    r[0][0] = 1 - 2 * (y * y + z * z);
    r[0][1] = 2 * (x * y - z * w);
    r[0][2] = 2 * (x * z + y * w);
    r[1][0] = 2 * (x * y + z * w);
    r[1][1] = 1 - 2 * (x * x + z * z);
    r[1][2] = 2 * (y * z - x * w);
    r[2][0] = 2 * (x * z - y * w);
    r[2][1] = 2 * (y * z + x * w);
    r[2][2] = 1 - 2 * (x * x + y * y);
}

// Expects a pure rotation, which is why GetQ strips scale and mirroring first. Each branch takes
// the component that is sure to be well away from zero and divides by four times it, since
// dividing by a tiny one would magnify rounding. A half turn about X has the diagonal 1, -1, -1
// and trace -1: the second branch gives s = 4 and the quaternion (1, 0, 0, 0).
FbxQuaternion RotationToQuaternion(const double r[3][3])
{
    FbxQuaternion q;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0)
    {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = FbxQuaternion((r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25 * s);
    }
    else if (r[0][0] > r[1][1] && r[0][0] > r[2][2])
    {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        q = FbxQuaternion(0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s);
    }
    else if (r[1][1] > r[2][2])
    {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        q = FbxQuaternion((r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s);
    }
    else
    {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        q = FbxQuaternion((r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s);
    }
    return q;
}

// The scale along axis c, because the constructor multiplies column c of the rotation by s[c].
double ColumnLength(const FbxAMatrix& m, int c)
{
    return std::sqrt(m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c]);
}

FbxQuaternion Slerp(const FbxQuaternion& p, FbxQuaternion q, double t)
{
    double cosom = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
    // q and -q are the same rotation, so negating one end makes the blend take the shorter way
    // round. It also leaves cosom at zero or more, which keeps omega within a quarter circle.
    if (cosom < 0)
    {
        cosom = -cosom;
        for (int i = 0; i < 4; ++i)
            q[i] = -q[i];
    }
    double sclp = 1.0 - t, sclq = t;
    // For nearly equal rotations sin(omega) goes to zero and the division would break down, so the
    // plain linear weights set above stay in use.
    if (1.0 - cosom > 1e-6)
    {
        const double omega = std::acos(cosom);
        const double sinom = std::sin(omega);
        sclp = std::sin((1.0 - t) * omega) / sinom;
        sclq = std::sin(t * omega) / sinom;
    }
    FbxQuaternion out;
    double len = 0;
    for (int i = 0; i < 4; ++i)
    {
        out[i] = sclp * p[i] + sclq * q[i];
        len += out[i] * out[i];
    }
    // The linear weights give a result slightly shorter than one, and QuaternionToRotation needs
    // unit length.
    len = std::sqrt(len);
    if (len > 0)
        for (int i = 0; i < 4; ++i)
            out[i] /= len;
    return out;
}

// Index of the last key at or before t, -1 when t is before the first key.
template <class K>
int KeyBefore(const CUtlVector<K>& keys, FbxTime t)
{
    // Binary search over keys sorted by time. A match moves on to the right, so among keys of
    // equal time the last is found: with times 0, 10, 10, 20 and t = 10 the result is index 2.
    int lo = 0, hi = keys.Count() - 1, found = -1;
    while (lo <= hi)
    {
        const int mid = lo + (hi - lo) / 2;
        if (keys[mid].m_Time <= t)
        {
            found = mid;
            lo = mid + 1;
        }
        else
        {
            hi = mid - 1;
        }
    }
    return found;
}

// Position of t between keys i and i + 1, with both clamped to the key range.
template <class K>
bool Bracket(const CUtlVector<K>& keys, FbxTime t, int& i0, int& i1, double& frac)
{
    // Without keys the outputs stay unset, so callers must test the result before they use the
    // indices.
    if (keys.IsEmpty())
        return false;
    const int i = KeyBefore(keys, t);
    i0 = i < 0 ? 0 : i;
    // Before the first key and from the last one on, both indices name the same key and frac stays
    // 0, so the end value is held and nothing is extrapolated.
    i1 = (i < 0 || i + 1 >= keys.Count()) ? i0 : i + 1;
    frac = 0;
    if (i1 != i0)
    {
        const double span = double(keys[i1].m_Time.Get() - keys[i0].m_Time.Get());
        frac = span > 0 ? double(t.Get() - keys[i0].m_Time.Get()) / span : 0;
    }
    return true;
}

// Linear between the two keys around t. The fourth component of an interpolated value is 0; the
// fallback comes back as it was given.
FbxVector4 SampleVector(const CUtlVector<FbxVectorKey>& keys, FbxTime t, const FbxVector4& fallback)
{
    int i0, i1;
    double f;
    if (!Bracket(keys, t, i0, i1, f))
        return fallback;
    const FbxVector4& a = keys[i0].m_Value;
    const FbxVector4& b = keys[i1].m_Value;
    return FbxVector4(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, 0);
}

FbxQuaternion SampleRotation(const CUtlVector<FbxQuaternionKey>& keys, FbxTime t, const FbxQuaternion& fallback)
{
    int i0, i1;
    double f;
    if (!Bracket(keys, t, i0, i1, f))
        return fallback;
    // Outside the key range, or on the last key, the stored rotation is returned untouched,
    // without the normalising that Slerp does.
    if (i0 == i1)
        return keys[i0].m_Value;
    return Slerp(keys[i0].m_Value, keys[i1].m_Value, f);
}

// Each of the three parts falls back to the rest matrix by itself: a channel with rotation keys
// only keeps the translation and scale of the rest pose.
FbxAMatrix SampleChannel(const FbxNodeChannel& channel, FbxTime t, const FbxAMatrix& rest)
{
    return FbxAMatrix(SampleVector(channel.m_Translation, t, rest.GetT()), SampleRotation(channel.m_Rotation, t, rest.GetQ()),
                      SampleVector(channel.m_Scale, t, rest.GetS()));
}
} // namespace

// Builds translation * rotation * scale, so a point is scaled first, then turned, then moved. Only
// the top three rows are written; the bottom row stays as default construction leaves it.
FbxAMatrix::FbxAMatrix(const FbxVector4& t, const FbxQuaternion& q, const FbxVector4& s)
{
    double r[3][3];
    QuaternionToRotation(q, r);
    for (int row = 0; row < 3; ++row)
    {
        for (int c = 0; c < 3; ++c)
            m[row][c] = r[row][c] * s[c];
        m[row][3] = t[row];
    }
}

FbxQuaternion FbxAMatrix::GetQ() const
{
    double r[3][3];
    for (int c = 0; c < 3; ++c)
    {
        // Dividing each column by its length removes the scale. A column of length zero has no
        // direction left and is replaced by its unit axis, which avoids a division by zero.
        const double len = ColumnLength(*this, c);
        for (int row = 0; row < 3; ++row)
            r[row][c] = len > 0 ? m[row][c] / len : (row == c ? 1.0 : 0.0);
    }
    // A mirrored basis has no rotation quaternion: flip one axis back.
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (det < 0)
        for (int row = 0; row < 3; ++row)
            r[row][2] = -r[row][2];
    return RotationToQuaternion(r);
}

// Lengths are never negative, so the sign of a mirrored axis is not kept: a matrix built with
// scale (-2, 1, 1) gives (2, 1, 1) here.
FbxVector4 FbxAMatrix::GetS() const
{
    return FbxVector4(ColumnLength(*this, 0), ColumnLength(*this, 1), ColumnLength(*this, 2), 0);
}

// In a * b, b is applied to a point first; hence a global transform is the parent's global times
// the node's local.
FbxAMatrix FbxAMatrix::operator*(const FbxAMatrix& o) const
{
    FbxAMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = m[r][0] * o.m[0][c] + m[r][1] * o.m[1][c] + m[r][2] * o.m[2][c] + m[r][3] * o.m[3][c];
    return out;
}

// Treats p as a point: the translation is added in full and p[3] is ignored.
FbxVector4 FbxAMatrix::MultT(const FbxVector4& p) const
{
    FbxVector4 out;
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
    out[3] = 1;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Node transform properties.

namespace
{
// A sign of -1 gives the inverse translation, which BuildLocal uses to step back from a pivot.
FbxAMatrix Translation(const FbxVector4& t, double sign = 1.0)
{
    FbxAMatrix m;
    for (int r = 0; r < 3; ++r)
        m.m[r][3] = sign * t[r];
    return m;
}

FbxAMatrix Scaling(const FbxVector4& s)
{
    FbxAMatrix m;
    for (int r = 0; r < 3; ++r)
        m.m[r][r] = s[r];
    return m;
}

// For a pure rotation the transpose is the inverse, which is what BuildLocal and Combine use it
// for. Translation is dropped.
FbxAMatrix Transposed3(const FbxAMatrix& a)
{
    FbxAMatrix m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = a.m[c][r];
    return m;
}

// Fills in four cells only and relies on a default matrix being the identity. The pair a, b
// follows the axis in cyclic order, so positive angles turn the same way about each: for Z, a = 0
// and b = 1, and 90 degrees takes X to Y.
FbxAMatrix AxisRotation(int axis, double degrees)
{
    const double rad = degrees * (3.14159265358979323846 / 180.0);
    const double c = std::cos(rad), s = std::sin(rad);
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    FbxAMatrix m;
    m.m[a][a] = c;
    m.m[a][b] = -s;
    m.m[b][a] = s;
    m.m[b][b] = c;
    return m;
}

// The 3x3 part only, translation dropped.
FbxAMatrix Linear(const FbxAMatrix& a)
{
    FbxAMatrix m = a;
    for (int r = 0; r < 3; ++r)
        m.m[r][3] = 0;
    return m;
}

// Combine needs the rotation separately from the scale, to put the parent's scale between the two.
struct LocalParts
{
    FbxAMatrix m_Local;
    FbxAMatrix m_Rotation; // Rpre * R * Rpost^-1
};

// Reads the vectors by the FbxNodeTransform indices and leaves the geometric ones alone. The
// product applies from right to left: scale about the scaling pivot, then turn about the rotation
// pivot, then translate. With a rotation pivot of (1, 0, 0), 90 degrees about Z, unit scale and
// the rest zero, the origin goes to (-1, 0, 0), then (0, -1, 0), and ends at (1, -1, 0).
LocalParts BuildLocal(const FbxVector4* v, int order, bool bRotationActive)
{
    using T = FbxNodeTransform;
    LocalParts out;
    FbxAMatrix rotation = FbxNodeTransform::EulerMatrix(v[T::eRotation], order);
    // Pre- and post-rotation are read in XYZ order whatever the node's own order is. When rotation
    // is inactive both are ignored, while the given order still applies to the main rotation.
    if (bRotationActive)
        rotation = FbxNodeTransform::EulerMatrix(v[T::ePreRotation], T::eEulerXYZ) * rotation *
                   Transposed3(FbxNodeTransform::EulerMatrix(v[T::ePostRotation], T::eEulerXYZ));
    out.m_Rotation = rotation;
    out.m_Local = Translation(v[T::eTranslation]) * Translation(v[T::eRotationOffset]) * Translation(v[T::eRotationPivot]) *
                  rotation * Translation(v[T::eRotationPivot], -1.0) * Translation(v[T::eScalingOffset]) *
                  Translation(v[T::eScalingPivot]) * Scaling(v[T::eScaling]) * Translation(v[T::eScalingPivot], -1.0);
    return out;
}
} // namespace

FbxAMatrix FbxNodeTransform::EulerMatrix(const FbxVector4& d, int order)
{
    const FbxAMatrix x = AxisRotation(0, d[0]), y = AxisRotation(1, d[1]), z = AxisRotation(2, d[2]);
    // The first axis of the order's name is applied first.
    switch (order)
    {
    case eEulerXZY: return y * z * x;
    case eEulerYZX: return x * z * y;
    case eEulerYXZ: return z * x * y;
    case eEulerZXY: return y * x * z;
    case eEulerZYX: return x * y * z;
    // Takes eEulerXYZ and any value that is none of the orders above.
    default: return z * y * x;
    }
}

FbxAMatrix FbxNodeTransform::Local(const FbxVector4* pVectors, int order, bool bRotationActive)
{
    return BuildLocal(pVectors, order, bRotationActive).m_Local;
}

// Local does not read these three vectors, so a caller that wants the geometry in place has to
// apply this matrix as well. Its rotation is in XYZ order whatever the node's order.
FbxAMatrix FbxNodeTransform::Geometric() const
{
    return Translation(m_Vectors[eGeometricTranslation]) * EulerMatrix(m_Vectors[eGeometricRotation], eEulerXYZ) *
           Scaling(m_Vectors[eGeometricScaling]);
}

// ---------------------------------------------------------------------------------------------
// Curves.

float FbxAnimCurve::PackWeights(double right, double nextLeft)
{
    // A weight is kept as a whole number of ten-thousandths in 16 bits, clamped to 0 to 65535.
    const auto half = [](double w) {
        const double v = std::round(w * 10000.0);
        return uint32_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
    };
    // The right weight takes the low half and the next key's left weight the high half: 1/3 and
    // 0.5 become 3333 and 5000, together 5000 * 65536 + 3333 = 327683333.
    const uint32_t bits = half(right) | half(nextLeft) << 16;
    float f;
    // The float only carries the bits and its numeric value means nothing. Evaluate copies them
    // back out of m_Data[2] with the same layout, so the two must change together.
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

void FbxAnimCurve::SetKeys(CUtlVector<FbxAnimCurveKey>& keys)
{
    // Takes over the caller's storage instead of copying it and leaves the caller's vector empty.
    m_Keys.Swap(keys);
    keys.Purge();
    for (int i = 1; i < m_Keys.Count(); ++i)
    {
        // Evaluate's binary search needs times that never go back, so the keys are cut at the
        // first one earlier than its predecessor: times 0, 5, 3, 8 leave 0 and 5. Equal times are
        // kept.
        if (m_Keys[i].m_Time < m_Keys[i - 1].m_Time)
        {
            m_Keys.RemoveMultiple(i, m_Keys.Count() - i);
            break;
        }
    }
}

// Decides whether Slope reads the slopes stored with the keys or works them out from the
// neighbours. A break flag counts only without the auto flag.
bool FbxAnimCurve::StoredSlopes(uint32_t flags)
{
    return (flags & eTangentUser) || ((flags & eTangentGenericBreak) && !(flags & eTangentAuto));
}

// The last key starts no segment. Whatever is neither constant nor linear counts as cubic, as in
// the default case of Evaluate's switch.
bool FbxAnimCurve::StartsCubic(int key) const
{
    const uint32_t interpolation = m_Keys[key].m_Flags & eInterpolationMask;
    return key + 1 < m_Keys.Count() && interpolation != eInterpolationConstant && interpolation != eInterpolationLinear;
}

// Slope treats TCB tangents as auto ones, so this tells whether that can affect the curve: a TCB
// key counts only if it has no stored slopes and touches a cubic segment on either side.
bool FbxAnimCurve::HasTCBKeys() const
{
    for (int i = 0; i < m_Keys.Count(); ++i)
    {
        const uint32_t f = m_Keys[i].m_Flags;
        if ((f & eTangentTCB) && !StoredSlopes(f) && (StartsCubic(i) || (i > 0 && StartsCubic(i - 1))))
            return true;
    }
    return false;
}

// The slope in value per second on one side of a key.
double FbxAnimCurve::Slope(int key, bool bLeft) const
{
    const FbxAnimCurveKey& k = m_Keys[key];
    const uint32_t f = k.m_Flags;
    if (StoredSlopes(f))
    {
        // The slope entering a key is stored on the key before it.
        if (!bLeft)
            return k.m_Data[0];
        // The first key has no key before it to hold its left slope, so its right slope serves for
        // both sides.
        return key > 0 ? m_Keys[key - 1].m_Data[1] : k.m_Data[0];
    }
    // Auto (and TCB, read as auto): the neighbours' chord, one-sided at the ends.
    const int n = m_Keys.Count();
    // At an end of the curve the key stands in for its missing neighbour. With values 0, 1 and 4
    // at 0, 1 and 3 seconds, the middle slope is 4 / 3 and the first is 1.
    const int a = key > 0 ? key - 1 : key, b = key + 1 < n ? key + 1 : key;
    // Key times are the file's: differences are taken in double, never in overflowing integers.
    const double dt = (double(m_Keys[b].m_Time) - double(m_Keys[a].m_Time)) / double(FbxTime::kTicksPerSecond);
    // A lone key, or neighbours at the same time, would divide by zero; the tangent is flat
    // instead.
    if (a == b || !(dt > 0))
        return 0;
    // With clamping, a key at or beyond both neighbours gets a flat tangent, so that the curve
    // does not overshoot there: 5 between 0 and 3 gives slope 0. End keys are left out because
    // they have only one neighbour.
    if ((f & eTangentGenericClamp) && a != key && b != key)
    {
        const double v = k.m_Value, p = m_Keys[a].m_Value, q = m_Keys[b].m_Value;
        if ((v >= p && v >= q) || (v <= p && v <= q))
            return 0;
    }
    return (m_Keys[b].m_Value - m_Keys[a].m_Value) / dt;
}

double FbxAnimCurve::Evaluate(FbxTime time) const
{
    const int n = m_Keys.Count();
    if (n == 0)
        return 0;
    const int64_t t = time.Get();
    // Outside the keys the nearest end value is held. These two returns also give the search below
    // its starting condition: t lies strictly between the first and last times, so there are at
    // least two keys.
    if (t <= m_Keys[0].m_Time)
        return m_Keys[0].m_Value;
    if (t >= m_Keys[n - 1].m_Time)
        return m_Keys[n - 1].m_Value;
    // The last key at or before t; it starts the segment.
    int lo = 0, hi = n - 1;
    // The time of key lo is at or before t and that of key hi is after it, all through the loop,
    // so lo + 1 is a valid index afterwards.
    while (hi - lo > 1)
    {
        const int mid = lo + (hi - lo) / 2;
        if (m_Keys[mid].m_Time <= t)
            lo = mid;
        else
            hi = mid;
    }
    const FbxAnimCurveKey& k0 = m_Keys[lo];
    const FbxAnimCurveKey& k1 = m_Keys[lo + 1];
    const double span = double(k1.m_Time) - double(k0.m_Time);
    // Very large tick counts lose their low digits as doubles, so two different key times can
    // still come out with no distance between them.
    if (!(span > 0))
        return k1.m_Value;
    const double frac = std::min(1.0, (double(t) - double(k0.m_Time)) / span);
    const double v0 = k0.m_Value, v1 = k1.m_Value;
    switch (k0.m_Flags & eInterpolationMask)
    {
    // A constant segment holds its own key's value, or with eConstantNext the next key's value,
    // over its whole length.
    case eInterpolationConstant: return (k0.m_Flags & eConstantNext) ? v1 : v0;
    case eInterpolationLinear: return v0 + (v1 - v0) * frac;
    default: break;
    }
    const double dt = span / double(FbxTime::kTicksPerSecond);
    // Slopes are per second, so the segment's length is taken in seconds too. The segment leaves
    // its first key by the right slope and enters the second by the left one.
    const double sR = Slope(lo, false), sL = Slope(lo + 1, true);
    uint32_t bits;
    std::memcpy(&bits, &k0.m_Data[2], sizeof(bits));
    // The cap at 1 keeps both inner control points of the time curve within the segment, so time
    // never runs backwards along it and the search below has one crossing to find.
    const auto weight = [](uint32_t half) { return std::min(1.0, double(half) * 0.0001); };
    const double wR = (k0.m_Flags & eWeightedRight) ? weight(bits & 0xffff) : 1.0 / 3.0;
    const double wL = (k0.m_Flags & eWeightedNextLeft) ? weight(bits >> 16) : 1.0 / 3.0;
    // The Bezier's time runs 0, wR, 1 - wL, 1: with both weights a third it is the parameter
    // itself, otherwise it is solved for.
    double u = frac;
    // The exact comparison is meant for the unweighted default. A stored 3333 unpacks to 0.3333,
    // which is not exactly a third, and goes through the solver.
    if (wR != 1.0 / 3.0 || wL != 1.0 / 3.0)
    {
        const auto x = [&](double s) {
            const double r = 1 - s;
            return 3 * r * r * s * wR + 3 * r * s * s * (1 - wL) + s * s * s;
        };
        double a = 0, b = 1;
        // Newton's method inside a shrinking bracket: x(u) grows with u, so the sign of the error
        // tells which end of [a, b] to move. Sixty halvings alone would narrow the bracket to the
        // limits of a double, so the loop gets there even if no Newton step is accepted.
        for (int i = 0; i < 60; ++i)
        {
            const double r = 1 - u;
            const double d = 3 * r * r * wR + 6 * r * u * (1 - wL - wR) + 3 * u * u * wL;
            const double e = x(u) - frac;
            if (std::fabs(e) < 1e-14)
                break;
            if (e > 0)
                b = u;
            else
                a = u;
            // A nearly flat time curve gives no usable Newton step, as at u = 0.5 when both
            // weights are 1 and the derivative is 0. The -1 then lies outside the bracket, and the
            // next line takes the midpoint.
            const double next = d > 1e-12 ? u - e / d : -1;
            u = next > a && next < b ? next : 0.5 * (a + b);
        }
    }
    const double r = 1 - u;
    // The inner control values lie on the tangents, a weight's share of the segment away from each
    // end. With v0 = 0, sR = 3, wR = 1/3 and dt = 2, p1 is 2.
    const double p1 = v0 + sR * wR * dt, p2 = v1 - sL * wL * dt;
    return r * r * r * v0 + 3 * r * r * u * p1 + 3 * r * u * u * p2 + u * u * u * v1;
}

// ---------------------------------------------------------------------------------------------
// Time.

namespace
{
// Shared by the whole process: setting it changes what eCustom means for every later conversion,
// whichever scene asks.
double g_CustomFrameRate = 30.0;
}

double FbxTime::GetFrameRate(EMode mode)
{
    switch (mode)
    {
    case eFrames120: return 120.0;
    case eFrames100: return 100.0;
    case eFrames60: return 60.0;
    case eFrames50: return 50.0;
    case eFrames48: return 48.0;
    case eFrames30:
    case eFrames30Drop: return 30.0;
    case eNTSCDropFrame:
    case eNTSCFullFrame: return 30000.0 / 1001.0;
    case ePAL: return 25.0;
    case eFrames24: return 24.0;
    case eFrames1000: return 1000.0;
    case eFilmFullFrame: return 24000.0 / 1001.0;
    case eCustom: return g_CustomFrameRate;
    case eFrames96: return 96.0;
    case eFrames72: return 72.0;
    case eFrames59dot94: return 60000.0 / 1001.0;
    default: return 30.0;
    }
}

// Only the custom rate is remembered. The mode is not stored, and a call with any other mode
// changes nothing. Zero, negative and non-finite rates are ignored because the frame conversions
// divide by this value.
void FbxTime::SetGlobalTimeMode(EMode mode, double customFrameRate)
{
    if (mode == eCustom && customFrameRate > 0 && std::isfinite(customFrameRate))
        g_CustomFrameRate = customFrameRate;
}

namespace
{
// A whole number of ticks or frames, held at the ends of the range (0 for no number): custom
// rates can be anything a file writes.
int64_t Saturated(double v)
{
    // INT64_MAX has no exact double and would round up to this value, so the upper test has to be
    // against 2^63 itself. Converting a double outside the range to an integer is undefined, hence
    // the tests before the cast.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!(v == v))
        return 0;
    if (v >= kLimit)
        return INT64_MAX;
    if (v <= -kLimit)
        return INT64_MIN;
    return int64_t(v);
}
} // namespace

void FbxTime::SetSecondDouble(double seconds)
{
    m_Ticks = Saturated(std::round(seconds * double(kTicksPerSecond)));
}

namespace
{
// Ticks per frame as a whole number when the rate divides a second exactly.
bool WholeTicksPerFrame(FbxTime::EMode mode, int64_t& ticks)
{
    const double rate = FbxTime::GetFrameRate(mode);
    // Fractional rates such as 30000 / 1001 leave here and are converted in double arithmetic by
    // the callers. The lower bound also keeps the division below away from zero.
    if (rate != std::floor(rate) || rate < 1 || rate > double(FbxTime::kTicksPerSecond))
        return false;
    const int64_t r = int64_t(rate);
    if (FbxTime::kTicksPerSecond % r != 0)
        return false;
    ticks = FbxTime::kTicksPerSecond / r;
    return true;
}
} // namespace

void FbxTime::SetFrame(int64_t frame, EMode mode)
{
    int64_t perFrame;
    // The two limits make sure the product fits in 64 bits. Frames beyond them take the other
    // branch, which holds at the ends of the range instead of overflowing.
    if (WholeTicksPerFrame(mode, perFrame) && frame <= INT64_MAX / perFrame && frame >= INT64_MIN / perFrame)
        m_Ticks = frame * perFrame;
    else
        m_Ticks = Saturated(std::round(double(frame) * double(kTicksPerSecond) / GetFrameRate(mode)));
}

int64_t FbxTime::GetFrameCount(EMode mode) const
{
    int64_t perFrame;
    // Integer division drops the part frame towards zero: at 100 ticks per frame, 250 ticks are
    // frame 2 and -250 ticks are frame -2.
    if (WholeTicksPerFrame(mode, perFrame))
        return m_Ticks / perFrame;
    return Saturated(GetFrameNumber(mode));
}

double FbxTime::GetFrameNumber(EMode mode) const
{
    int64_t perFrame;
    if (WholeTicksPerFrame(mode, perFrame))
        return double(m_Ticks / perFrame);
    double frames = double(m_Ticks) * GetFrameRate(mode) / double(kTicksPerSecond);
    // Absurd rates pass the double range on the way: seconds first then.
    if (std::isinf(frames))
        frames = double(m_Ticks) / double(kTicksPerSecond) * GetFrameRate(mode);
    // Frames that land a hair below a whole number through rounding still count whole.
    const double nearest = std::round(frames);
    // SetFrame rounds to a whole tick, so at a fractional rate a frame's time can fall just short
    // of its boundary. A result of 11.9999999 is thus read as 12, while 11.9 is still 11.
    if (std::fabs(frames - nearest) < 1e-6)
        return nearest;
    return std::trunc(frames);
}

// ---------------------------------------------------------------------------------------------
// Materials.

template <>
int FbxProperty::GetSrcObjectCount<FbxLayeredTexture>() const
{
    // A null m_pData stands for a property that was not found; the counts are then 0 and the
    // getters give null.
    return m_pData ? m_pData->m_Layered.Count() : 0;
}

template <>
FbxLayeredTexture* FbxProperty::GetSrcObject<FbxLayeredTexture>(int i) const
{
    return m_pData && m_pData->m_Layered.IsValidIndex(i) ? m_pData->m_Layered[i] : nullptr;
}

// Plain textures are listed apart from layered ones, so an index counts within its own kind only.
template <>
int FbxProperty::GetSrcObjectCount<FbxTexture>() const
{
    return m_pData ? m_pData->m_Textures.Count() : 0;
}

template <>
FbxTexture* FbxProperty::GetSrcObject<FbxTexture>(int i) const
{
    return m_pData && m_pData->m_Textures.IsValidIndex(i) ? m_pData->m_Textures[i] : nullptr;
}

FbxSurfaceMaterial::~FbxSurfaceMaterial()
{
    for (FbxProperty::Data* p : m_Properties)
        delete p;
}

FbxProperty FbxSurfaceMaterial::FindProperty(const char* pName) const
{
    for (const FbxProperty::Data* p : m_Properties)
        if (pName && !std::strcmp(p->m_Name.Get(), pName))
            return FbxProperty(p);
    return FbxProperty();
}

FbxProperty::Data* FbxSurfaceMaterial::FindOrAddProperty(const char* pName)
{
    for (FbxProperty::Data* p : m_Properties)
        if (!std::strcmp(p->m_Name.Get(), pName))
            return p;
    // Each entry has its own allocation, so the pointer inside a handle from FindProperty stays
    // valid while m_Properties grows.
    FbxProperty::Data* p = new FbxProperty::Data;
    p->m_Name.Set(pName);
    m_Properties.AddToTail(p);
    return p;
}

void FbxSurfaceMaterial::ConnectTexture(const char* pProperty, FbxTexture* pTexture)
{
    FbxProperty::Data* p = FindOrAddProperty(pProperty ? pProperty : "");
    // The property has been added by now even without a texture, so FindProperty finds it with a
    // texture count of 0.
    if (!pTexture)
        return;
    // A layered texture goes into its own list only, so no texture is counted under both kinds.
    if (FbxLayeredTexture* pLayered = FbxCast<FbxLayeredTexture>(pTexture))
        p->m_Layered.AddToTail(pLayered);
    else
        p->m_Textures.AddToTail(pTexture);
}

// ---------------------------------------------------------------------------------------------
// Node attributes and geometry.

FbxNodeAttribute::EType FbxNodeAttribute::TypeFromName(const char* pTypeName)
{
    // Names are matched exactly, case included, and several map to eSkeleton. Null and unlisted
    // names give eUnknown; CreateNodeAttribute keeps the given name beside the type.
    static const struct
    {
        const char* m_pName;
        EType m_Type;
    } kTypes[] = {
        {"Null", eNull}, {"Marker", eMarker}, {"LimbNode", eSkeleton}, {"Root", eSkeleton}, {"Limb", eSkeleton},
        {"Skeleton", eSkeleton}, {"Mesh", eMesh}, {"Nurbs", eNurbs}, {"Patch", ePatch}, {"Camera", eCamera},
        {"CameraStereo", eCameraStereo}, {"CameraSwitcher", eCameraSwitcher}, {"Light", eLight},
        {"NurbsCurve", eNurbsCurve}, {"TrimNurbsSurface", eTrimNurbsSurface}, {"Boundary", eBoundary},
        {"NurbsSurface", eNurbsSurface}, {"Shape", eShape}, {"LodGroup", eLODGroup}, {"SubDiv", eSubDiv},
        {"CachedEffect", eCachedEffect}, {"Line", eLine},
    };
    if (pTypeName)
        for (const auto& t : kTypes)
            if (!std::strcmp(t.m_pName, pTypeName))
                return t.m_Type;
    return eUnknown;
}

FbxGeometry::~FbxGeometry() = default;

// Takes over both vectors. Each index needs three offsets, so whichever list is too long is cut: 4
// indices with 10 numbers leave 3 indices and 9 numbers. pBase is kept as a pointer and is read
// when the points are asked for, so it must still exist then.
void FbxShape::SetControlPointOffsets(const FbxGeometryBase* pBase, CUtlVector<int>& indices, CUtlVector<double>& xyz)
{
    m_pBase = pBase;
    m_Indices.Swap(indices);
    m_Offsets.Swap(xyz);
    const int n = std::min(m_Indices.Count(), m_Offsets.Count() / 3);
    m_Indices.SetCount(n);
    m_Offsets.SetCount(n * 3);
    m_Full.Purge();
}

const FbxVector4* FbxShape::GetControlPoints() const
{
    const int count = GetControlPointsCount();
    // The full points are built at the first request and then kept. Only a changed count or new
    // offsets cause a rebuild, so moving the base's points without changing their number is not
    // picked up.
    if (m_Full.Count() != count)
    {
        const FbxVector4* pBase = m_pBase->GetControlPoints();
        m_Full.CopyArray(pBase, count);
        for (int j = 0; j < m_Indices.Count(); ++j)
        {
            const int cp = m_Indices[j];
            if (cp < 0 || cp >= count)
                continue;
            // Adds to the base point and not to the current one, so if an index occurs twice the
            // last offset counts and the two do not add up.
            for (int k = 0; k < 3; ++k)
                m_Full[cp][k] = pBase[cp][k] + m_Offsets[j * 3 + k];
        }
    }
    return m_Full.Base();
}

FbxVector4* FbxShape::GetControlPoints()
{
    // The cast to const selects the overload above; without it this method would call itself.
    return const_cast<FbxVector4*>(std::as_const(*this).GetControlPoints());
}

int FbxGeometry::GetDeformerCount(FbxDeformer::EDeformerType type) const
{
    int n = 0;
    for (const FbxDeformer* d : m_Deformers)
        n += d->GetDeformerType() == type;
    return n;
}

FbxDeformer* FbxGeometry::GetDeformer(int i, FbxDeformer::EDeformerType type) const
{
    for (FbxDeformer* d : m_Deformers)
        if (d->GetDeformerType() == type && i-- == 0)
            return d;
    return nullptr;
}

// Layer elements belong to the mesh: the CreateElement methods do not pass them through the
// scene's Adopt.
FbxMesh::~FbxMesh()
{
    for (FbxLayerElementUV* p : m_UVs)
        delete p;
    for (FbxLayerElementNormal* p : m_Normals)
        delete p;
    for (FbxLayerElementMaterial* p : m_Materials)
        delete p;
}

// m_PolygonEnd holds, for each polygon, the position just past its last corner. Ends of 3 and 7
// mean that polygon 1 starts at corner 3 and has 4 corners.
int FbxMesh::GetPolygonVertexIndex(int polygon) const
{
    if (polygon < 0 || polygon >= m_PolygonEnd.Count())
        return -1;
    return polygon ? m_PolygonEnd[polygon - 1] : 0;
}

int FbxMesh::GetPolygonSize(int polygon) const
{
    const int start = GetPolygonVertexIndex(polygon);
    return start < 0 ? -1 : m_PolygonEnd[polygon] - start;
}

int FbxMesh::GetPolygonVertex(int polygon, int corner) const
{
    const int size = GetPolygonSize(polygon);
    if (size < 0 || corner < 0 || corner >= size)
        return -1;
    return m_Corners[GetPolygonVertexIndex(polygon) + corner];
}

// Looks at the first UV set only and ignores the element type. Gives -1 when there is no such set,
// when its mapping is not by polygon vertex, or when the corner is out of range.
int FbxMesh::GetTextureUVIndex(int polygon, int corner, FbxLayerElement::EType) const
{
    const FbxLayerElementUV* pUV = GetElementUV(0);
    const int size = GetPolygonSize(polygon);
    if (!pUV || pUV->GetMappingMode() != FbxLayerElement::eByPolygonVertex || size < 0 || corner < 0 || corner >= size)
        return -1;
    const int c = GetPolygonVertexIndex(polygon) + corner;
    // With direct reference the UV values are stored in corner order, so the corner's position is
    // itself the index.
    if (pUV->GetReferenceMode() == FbxLayerElement::eDirect)
        return c;
    const FbxLayerElementArrayTemplate<int>& index = pUV->GetIndexArray();
    return c < index.GetCount() ? index.GetAt(c) : -1;
}

void FbxMesh::BeginPolygon()
{
    m_bInPolygon = true;
}

void FbxMesh::AddPolygon(int controlPoint)
{
    // A corner added outside a polygon opens one, so BeginPolygon may be left out; EndPolygon is
    // still needed to record the polygon.
    if (!m_bInPolygon)
        BeginPolygon();
    m_Corners.AddToTail(controlPoint);
}

void FbxMesh::EndPolygon()
{
    // A polygon without corners is not recorded, so the polygon count grows only when corners were
    // added.
    if (m_bInPolygon && m_Corners.Count() > (m_PolygonEnd.IsEmpty() ? 0 : m_PolygonEnd.Tail()))
        m_PolygonEnd.AddToTail(m_Corners.Count());
    m_bInPolygon = false;
}

void FbxMesh::SetPolygons(const int* pSizes, int polygonCount, const int* pCorners, int cornerCount)
{
    CUtlVector<int> corners;
    corners.CopyArray(pCorners, cornerCount);
    SetPolygons(pSizes, polygonCount, corners);
}

void FbxMesh::SetPolygons(const int* pSizes, int polygonCount, CUtlVector<int>& corners)
{
    m_Corners.Swap(corners);
    corners.Purge();
    const int cornerCount = m_Corners.Count();
    m_PolygonEnd.RemoveAll();
    m_PolygonEnd.EnsureCapacity(polygonCount);
    int end = 0;
    // Stops once the corners are used up, so the mesh can end with fewer polygons than asked for.
    // Sizes 3, 4, 3 over 5 corners give the ends 3 and 5, the second polygon cut to 2 corners and
    // the third dropped. Negative sizes count as 0.
    for (int p = 0; p < polygonCount && end < cornerCount; ++p)
    {
        end += pSizes[p] > 0 ? pSizes[p] : 0;
        if (end > cornerCount)
            end = cornerCount;
        m_PolygonEnd.AddToTail(end);
    }
}

// Takes over both vectors without checking them. The ends must not decrease or exceed the number
// of corners, because GetPolygonVertex indexes the corners by them directly.
void FbxMesh::SetPolygonEnds(CUtlVector<int>& ends, CUtlVector<int>& corners)
{
    m_Corners.Swap(corners);
    m_PolygonEnd.Swap(ends);
    corners.Purge();
    ends.Purge();
}

FbxLayerElementUV* FbxMesh::CreateElementUV(const char* pName)
{
    FbxLayerElementUV* p = new FbxLayerElementUV;
    p->SetName(pName);
    m_UVs.AddToTail(p);
    return p;
}

FbxLayerElementNormal* FbxMesh::CreateElementNormal()
{
    FbxLayerElementNormal* p = new FbxLayerElementNormal;
    m_Normals.AddToTail(p);
    return p;
}

FbxLayerElementMaterial* FbxMesh::CreateElementMaterial()
{
    FbxLayerElementMaterial* p = new FbxLayerElementMaterial;
    m_Materials.AddToTail(p);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Nodes.

FbxAMatrix FbxNode::EvaluateGlobalTransform(FbxTime time)
{
    // A node outside a scene has no evaluator and gets a default matrix.
    return m_pScene ? m_pScene->GetEvaluator()->GetNodeGlobalTransform(this, time) : FbxAMatrix();
}

FbxAMatrix FbxNode::EvaluateLocalTransform(FbxTime time)
{
    return m_pScene ? m_pScene->GetEvaluator()->GetNodeLocalTransform(this, time) : FbxAMatrix();
}

bool FbxNode::AddChild(FbxNode* pChild)
{
    // A node hangs under one parent, never under itself or its own descendant.
    if (!pChild || pChild->m_pParent || pChild == this)
        return false;
    // Only a node with children can be an ancestor of this one.
    if (!pChild->m_Children.IsEmpty())
        for (FbxNode* p = m_pParent; p; p = p->m_pParent)
            if (p == pChild)
                return false;
    pChild->m_pParent = this;
    m_Children.AddToTail(pChild);
    // A new parent changes the global transform of the child and of everything below it, so the
    // cached ones must go.
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
    return true;
}

void FbxNode::SetNodeAttribute(FbxNodeAttribute* pAttribute)
{
    m_pAttribute = pAttribute;
    // The attribute remembers one node only: if several nodes share it, it points at the one set
    // last.
    if (pAttribute)
        pAttribute->m_pNode = this;
}

// The returned index is what AddChannel takes as nLink. Links multiply in the order they are
// added, and Prepare sets aside one channel slot per link, hence the Reset.
int FbxNode::AddTransformLink(const FbxAMatrix& rest, bool bGeometric)
{
    FbxTransformLink link;
    link.m_Rest = rest;
    link.m_bGeometric = bGeometric;
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
    return m_Links.AddToTail(link);
}

void FbxNode::SetTransform(const FbxNodeTransform& transform)
{
    m_Transform = transform;
    // From here on the evaluator builds the node from these vectors and takes no account of its
    // links or channels.
    m_bHasTransform = true;
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
}

void FbxNode::SetTransformLinkRest(int i, const FbxAMatrix& rest)
{
    if (!m_Links.IsValidIndex(i))
        return;
    m_Links[i].m_Rest = rest;
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
}

// ---------------------------------------------------------------------------------------------
// Animation.

FbxAnimStack::~FbxAnimStack()
{
    // Channels and curve bindings are owned by the stack, while layers made by the scene are
    // deleted with the scene.
    for (FbxNodeChannel* p : m_Channels)
        delete p;
    for (FbxPropertyCurves* p : m_PropertyCurves)
        delete p;
}

void FbxAnimStack::AddLayer(FbxAnimLayer* pLayer)
{
    m_Layers.AddToTail(pLayer);
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
}

template <>
int FbxAnimStack::GetSrcObjectCount<FbxAnimLayer>() const
{
    return m_Layers.Count();
}

template <>
FbxAnimLayer* FbxAnimStack::GetSrcObject<FbxAnimLayer>(int i) const
{
    return m_Layers.IsValidIndex(i) ? m_Layers[i] : nullptr;
}

namespace
{
// The new binding is returned empty for the caller to fill. Its curves and values should be set
// before the next evaluation, because later edits to it do not clear global transforms already
// cached.
FbxPropertyCurves* AddBinding(CUtlVector<FbxPropertyCurves*>& bindings, FbxScene* pScene, FbxNode* pNode, int nProperty)
{
    FbxPropertyCurves* p = new FbxPropertyCurves;
    p->m_pNode = pNode;
    p->m_nProperty = nProperty;
    bindings.AddToTail(p);
    if (pScene)
        pScene->GetEvaluator()->Reset();
    return p;
}
} // namespace

FbxPropertyCurves* FbxAnimStack::AddPropertyCurves(FbxNode* pNode, int nProperty)
{
    return AddBinding(m_PropertyCurves, m_pScene, pNode, nProperty);
}

FbxAnimLayer::~FbxAnimLayer()
{
    for (FbxPropertyCurves* p : m_PropertyCurves)
        delete p;
}

FbxPropertyCurves* FbxAnimLayer::AddPropertyCurves(FbxNode* pNode, int nProperty)
{
    return AddBinding(m_PropertyCurves, m_pScene, pNode, nProperty);
}

// A negative nLink makes the channel drive the node's whole local transform; otherwise it drives
// the link of that index.
FbxNodeChannel* FbxAnimStack::AddChannel(FbxNode* pNode, int nLink)
{
    FbxNodeChannel* p = new FbxNodeChannel;
    p->m_pNode = pNode;
    p->m_nLink = nLink;
    m_Channels.AddToTail(p);
    if (m_pScene)
        m_pScene->GetEvaluator()->Reset();
    return p;
}

void FbxAnimEvaluator::SetContext(FbxAnimStack* pStack)
{
    m_pStack = pStack;
    Reset();
}

void FbxAnimEvaluator::Reset()
{
    // Only marks the prepared state as stale, so a long run of scene edits costs a single rebuild
    // at the next question.
    m_bPrepared = false;
}

// The order matters: nodes are numbered and given empty slots first, then channels and curves are
// put into the slots, and MarkChangingNodes reads them last. Replacing m_States also drops every
// cached global transform.
void FbxAnimEvaluator::Prepare()
{
    const int nodeCount = m_pScene->GetNodeCount();
    m_States.RemoveAll();
    m_States.SetCount(nodeCount);
    m_LinkChannels.RemoveAll();
    m_Properties.RemoveAll();
    for (int i = 0; i < nodeCount; ++i)
    {
        FbxNode* pNode = m_pScene->GetNode(i);
        pNode->m_nIndex = i;
        m_States[i].m_nFirstLinkChannel = m_LinkChannels.Count();
        // One flat array holds the link slots of all nodes. If a node's slots start at 5, its link
        // 2 uses slot 7.
        m_LinkChannels.AddMultipleToTail(pNode->m_Links.Count());
        for (int k = m_States[i].m_nFirstLinkChannel; k < m_LinkChannels.Count(); ++k)
            m_LinkChannels[k] = nullptr;
        if (pNode->m_bHasTransform)
        {
            m_States[i].m_nFirstProperty = m_Properties.Count();
            m_Properties.AddMultipleToTail(FbxNodeTransform::eVectorCount);
            for (int k = m_States[i].m_nFirstProperty; k < m_Properties.Count(); ++k)
                m_Properties[k] = nullptr;
        }
    }
    if (m_pStack)
    {
        for (int c = 0; c < m_pStack->GetChannelCount(); ++c)
        {
            const FbxNodeChannel* pChannel = m_pStack->GetChannel(c);
            FbxNode* pNode = pChannel->m_pNode;
            // A stack may name nodes of another scene, whose index would point into the wrong
            // entry here.
            if (!pNode || pNode->GetScene() != m_pScene || pNode->m_nIndex < 0)
                continue;
            NodeState& state = m_States[pNode->m_nIndex];
            // The first channel of a target wins, as the back ends list them.
            if (pChannel->m_nLink < 0)
            {
                if (!state.m_pWhole)
                    state.m_pWhole = pChannel;
            }
            else if (pChannel->m_nLink < pNode->m_Links.Count())
            {
                const FbxNodeChannel*& slot = m_LinkChannels[state.m_nFirstLinkChannel + pChannel->m_nLink];
                if (!slot)
                    slot = pChannel;
            }
        }
    }
    if (m_pStack)
    {
        m_pStack->ForEachPropertyCurves([this](const FbxPropertyCurves* pCurves) {
            FbxNode* pNode = pCurves->m_pNode;
            if (!pNode || pNode->GetScene() != m_pScene || pNode->m_nIndex < 0 || pCurves->m_nProperty < 0 ||
                pCurves->m_nProperty >= FbxNodeTransform::eVectorCount)
                return;
            const NodeState& state = m_States[pNode->m_nIndex];
            // Curves on a node that never had SetTransform have no slots to go to and are left
            // out.
            if (state.m_nFirstProperty < 0)
                return;
            const FbxPropertyCurves*& slot = m_Properties[state.m_nFirstProperty + pCurves->m_nProperty];
            if (!slot)
                slot = pCurves;
        });
    }
    MarkChangingNodes();
    m_bPrepared = true;
}

bool FbxAnimEvaluator::DrivesOwnTransform(const FbxNode* pNode) const
{
    const NodeState& state = m_States[pNode->m_nIndex];
    // Geometric parts place the node's own geometry only: they never reach a global transform.
    if (pNode->m_bHasTransform)
    {
        // Relies on the geometric vectors coming last in the enum: a new vector that affects the
        // node's transform must be placed before eGeometricTranslation to be noticed here.
        for (int k = 0; k < FbxNodeTransform::eGeometricTranslation; ++k)
            if (m_Properties[state.m_nFirstProperty + k])
                return true;
        return false;
    }
    if (state.m_pWhole)
        return true;
    for (int k = 0; k < pNode->m_Links.Count(); ++k)
        if (!pNode->m_Links[k].m_bGeometric && m_LinkChannels[state.m_nFirstLinkChannel + k])
            return true;
    return false;
}

void FbxAnimEvaluator::MarkChangingNodes()
{
    // Nodes come in creation order, not parents first: each unmarked node's chain of unmarked
    // ancestors is marked from the top down, so every node is marked once.
    const int nodeCount = m_pScene->GetNodeCount();
    CUtlVector<bool> marked;
    marked.SetCount(nodeCount);
    for (bool& b : marked)
        b = false;
    CUtlVector<FbxNode*>& chain = m_Chain;
    for (int i = 0; i < nodeCount; ++i)
    {
        chain.RemoveAll();
        for (FbxNode* p = m_pScene->GetNode(i); p && !marked[p->m_nIndex]; p = p->GetParent())
            chain.AddToTail(p);
        for (int k = chain.Count() - 1; k >= 0; --k)
        {
            FbxNode* p = chain[k];
            const FbxNode* pParent = p->GetParent();
            // A node can change if it is driven itself or if its parent can change, so the
            // parent's flag has to be final before the child's is worked out.
            m_States[p->m_nIndex].m_bCanChange =
                (m_pStack && DrivesOwnTransform(p)) || (pParent && m_States[pParent->m_nIndex].m_bCanChange);
            marked[p->m_nIndex] = true;
        }
    }
}

// False means the node's global transform is the same at all times; GetNodeGlobalTransform relies
// on this to reuse one cached result for any time.
bool FbxAnimEvaluator::CanChange(FbxNode* pNode)
{
    if (!m_bPrepared)
        Prepare();
    return pNode && pNode->m_nIndex >= 0 && pNode->GetScene() == m_pScene && m_States[pNode->m_nIndex].m_bCanChange;
}

void FbxAnimEvaluator::Vectors(const FbxNode* pNode, FbxTime time, FbxVector4* pOut) const
{
    for (int k = 0; k < FbxNodeTransform::eVectorCount; ++k)
        pOut[k] = pNode->m_Transform.m_Vectors[k];
    const NodeState& state = m_States[pNode->m_nIndex];
    // Without a stack, at infinite time or without slots the rest values copied above are the
    // answer.
    if (!m_pStack || time == FBXSDK_TIME_INFINITE || state.m_nFirstProperty < 0)
        return;
    for (int k = 0; k < FbxNodeTransform::eVectorCount; ++k)
    {
        const FbxPropertyCurves* pCurves = m_Properties[state.m_nFirstProperty + k];
        if (!pCurves)
            continue;
        // Every axis at the time first: a rotation is built from the evaluated angles.
        for (int a = 0; a < 3; ++a)
            pOut[k][a] = pCurves->m_pCurves[a] ? pCurves->m_pCurves[a]->Evaluate(time) : pCurves->m_Values[a];
    }
}

FbxAMatrix FbxAnimEvaluator::Combine(const FbxAMatrix& parentGlobal, FbxNode* pNode, FbxTime time)
{
    FbxNode* pParent = pNode->GetParent();
    // The plain product serves nodes without a parent or without transform vectors, the
    // eInheritRSrs type, and inherit types outside the known range.
    if (!pNode->m_bHasTransform || !pParent || pNode->m_Transform.m_nInheritType == FbxNodeTransform::eInheritRSrs ||
        pNode->m_Transform.m_nInheritType < 0 || pNode->m_Transform.m_nInheritType > FbxNodeTransform::eInheritRrs)
        return parentGlobal * GetNodeLocalTransform(pNode, time);
    FbxVector4 v[FbxNodeTransform::eVectorCount];
    Vectors(pNode, time, v);
    const LocalParts local = BuildLocal(v, pNode->m_Transform.m_nRotationOrder, pNode->m_Transform.m_bRotationActive);
    // The parent's global split into rotation and what remains (its scale, with any shear).
    const FbxAMatrix parentRotation(FbxVector4(), parentGlobal.GetQ(), FbxVector4(1, 1, 1));
    // The parent's linear part is its rotation times the rest, so multiplying by the inverse
    // rotation leaves the rest: a parent turned by 90 degrees and scaled by (2, 1, 1) gives the
    // diagonal 2, 1, 1.
    FbxAMatrix parentScale = Transposed3(parentRotation) * Linear(parentGlobal);
    // This type does not inherit the parent's own scaling, but scale from further up still comes
    // through: a parent global scale of 6, made of 3 from above and 2 of its own, leaves 3.
    if (pNode->m_Transform.m_nInheritType == FbxNodeTransform::eInheritRrs && pParent->m_bHasTransform)
    {
        FbxVector4 pv[FbxNodeTransform::eVectorCount];
        Vectors(pParent, time, pv);
        FbxVector4 inverse(1, 1, 1);
        // A parent scaled to zero cannot be divided out; 0 is used so that no infinity enters the
        // matrix.
        for (int a = 0; a < 3; ++a)
            inverse[a] = pv[FbxNodeTransform::eScaling][a] != 0 ? 1.0 / pv[FbxNodeTransform::eScaling][a] : 0.0;
        parentScale = parentScale * Scaling(inverse);
    }
    // The parent's scale is applied before the node's rotation, not after it as in the plain
    // product, so an uneven parent scale does not shear a turned child.
    FbxAMatrix global = parentRotation * local.m_Rotation * parentScale * Scaling(v[FbxNodeTransform::eScaling]);
    // The position still goes through the parent's full matrix, scale included, whatever the
    // inherit type. It comes from the whole local matrix, so pivots and offsets are counted in.
    const FbxVector4 t = parentGlobal.MultT(local.m_Local.GetT());
    for (int r = 0; r < 3; ++r)
        global.m[r][3] = t[r];
    return global;
}

FbxAMatrix FbxAnimEvaluator::GetNodeLocalTransform(FbxNode* pNode, FbxTime time)
{
    if (!m_bPrepared)
        Prepare();
    FbxAMatrix local;
    if (!pNode || pNode->m_nIndex < 0 || pNode->GetScene() != m_pScene)
        return local;
    if (pNode->m_bHasTransform)
    {
        FbxVector4 v[FbxNodeTransform::eVectorCount];
        Vectors(pNode, time, v);
        return FbxNodeTransform::Local(v, pNode->m_Transform.m_nRotationOrder, pNode->m_Transform.m_bRotationActive);
    }
    const bool bAnimated = m_pStack && !(time == FBXSDK_TIME_INFINITE);
    const NodeState& state = m_States[pNode->m_nIndex];
    if (bAnimated && state.m_pWhole)
    {
        // The product of the links' rest matrices is needed only for the parts the channel has no
        // keys for; geometric links stay out, as below.
        FbxAMatrix rest;
        for (const FbxTransformLink& link : pNode->m_Links)
            if (!link.m_bGeometric)
                rest = rest * link.m_Rest;
        return SampleChannel(*state.m_pWhole, time, rest);
    }
    for (int k = 0; k < pNode->m_Links.Count(); ++k)
    {
        const FbxTransformLink& link = pNode->m_Links[k];
        if (link.m_bGeometric)
            continue;
        const FbxNodeChannel* pChannel = bAnimated ? m_LinkChannels[state.m_nFirstLinkChannel + k] : nullptr;
        // Each link is taken from its channel if it has one and from its rest matrix otherwise, so
        // a partly animated node keeps its other links in place.
        local = local * (pChannel ? SampleChannel(*pChannel, time, link.m_Rest) : link.m_Rest);
    }
    return local;
}

FbxAMatrix FbxAnimEvaluator::GetNodeGlobalTransform(FbxNode* pNode, FbxTime time)
{
    if (!m_bPrepared)
        Prepare();
    if (!pNode || pNode->m_nIndex < 0 || pNode->GetScene() != m_pScene)
        return FbxAMatrix();
    // Walk up to the nearest ancestor already known at this time, then down again.
    CUtlVector<FbxNode*>& chain = m_Chain;
    // Prepare uses m_Chain too, so it has to run before the chain is built here. Nothing called in
    // the loops below touches it again.
    chain.RemoveAll();
    for (FbxNode* p = pNode; p; p = p->GetParent())
    {
        const NodeState& state = m_States[p->m_nIndex];
        // One time is cached per node. A node that cannot change is served from the cache whatever
        // time is asked.
        if (state.m_bCached && (state.m_CachedTime == time.Get() || !state.m_bCanChange))
            break;
        chain.AddToTail(p);
    }
    FbxAMatrix global;
    // An empty chain means that the search stopped at the node itself, so its cached matrix is the
    // answer.
    if (chain.IsEmpty())
        return m_States[pNode->m_nIndex].m_Global;
    FbxNode* pTop = chain.Tail()->GetParent();
    if (pTop)
        global = m_States[pTop->m_nIndex].m_Global;
    for (int i = chain.Count() - 1; i >= 0; --i)
    {
        global = Combine(global, chain[i], time);
        NodeState& state = m_States[chain[i]->m_nIndex];
        // Every node on the way down is cached, so siblings asked for at the same time start from
        // their shared parent.
        state.m_Global = global;
        state.m_bCached = true;
        state.m_CachedTime = time.Get();
    }
    return global;
}

// ---------------------------------------------------------------------------------------------
// Scene.

FbxScene::FbxScene(FbxManager* pManager) : m_pManager(pManager), m_Evaluator(this)
{
    m_pScene = this;
    // The root is the first node created, ahead of any the import adds.
    m_pRoot = CreateNode("RootNode");
}

FbxScene::~FbxScene()
{
    for (FbxObject* p : m_Objects)
        delete p;
}

FbxScene* FbxScene::Create(FbxManager* pManager, const char* pName)
{
    // Gives null without a manager or when the back end cannot create scenes, so callers must
    // check the result.
    if (!pManager || !pManager->GetBackEnd()->CanCreate(EFbxLayerObject::Scene))
        return nullptr;
    FbxScene* pScene = new FbxScene(pManager);
    pScene->SetName(pName);
    // The manager keeps the scene as an untyped pointer, so the function that deletes it with its
    // real type is handed over too.
    pManager->Own(pScene, [](void* p) { delete static_cast<FbxScene*>(p); });
    return pScene;
}

void FbxScene::Destroy()
{
    // The manager must let go of the scene first, or it would delete it a second time. The pointer
    // and everything the scene created are invalid after this call.
    m_pManager->Disown(this);
    delete this;
}

template <class T>
T* FbxScene::Adopt(T* pObject, const char* pName)
{
    pObject->m_Name.Set(pName ? pName : "");
    pObject->m_pScene = this;
    m_Objects.AddToTail(pObject);
    return pObject;
}

FbxNode* FbxScene::CreateNode(const char* pName)
{
    FbxNode* p = Adopt(new FbxNode, pName);
    m_Nodes.AddToTail(p);
    // The evaluator has no state entry for the new node until it prepares again.
    m_Evaluator.Reset();
    return p;
}

FbxMesh* FbxScene::CreateMesh(const char* pName)
{
    FbxMesh* p = Adopt(new FbxMesh, pName);
    p->m_Type = FbxNodeAttribute::eMesh;
    p->m_TypeName.Set("Mesh");
    return p;
}

FbxNodeAttribute* FbxScene::CreateNodeAttribute(FbxNodeAttribute::EType type, const char* pTypeName, const char* pName)
{
    FbxNodeAttribute* p = Adopt(new FbxNodeAttribute, pName);
    p->m_Type = type;
    p->m_TypeName.Set(pTypeName ? pTypeName : "");
    return p;
}

FbxSurfaceMaterial* FbxScene::CreateMaterial(const char* pName) { return Adopt(new FbxSurfaceMaterial, pName); }
FbxFileTexture* FbxScene::CreateFileTexture(const char* pName) { return Adopt(new FbxFileTexture, pName); }
FbxTexture* FbxScene::CreateTexture(const char* pName) { return Adopt(new FbxTexture, pName); }
FbxLayeredTexture* FbxScene::CreateLayeredTexture(const char* pName) { return Adopt(new FbxLayeredTexture, pName); }
FbxSkin* FbxScene::CreateSkin(const char* pName) { return Adopt(new FbxSkin, pName); }
FbxCluster* FbxScene::CreateCluster(const char* pName) { return Adopt(new FbxCluster, pName); }
FbxBlendShape* FbxScene::CreateBlendShape(const char* pName) { return Adopt(new FbxBlendShape, pName); }
FbxBlendShapeChannel* FbxScene::CreateBlendShapeChannel(const char* pName) { return Adopt(new FbxBlendShapeChannel, pName); }
FbxAnimLayer* FbxScene::CreateAnimLayer(const char* pName) { return Adopt(new FbxAnimLayer, pName); }
FbxAnimCurve* FbxScene::CreateAnimCurve(const char* pName) { return Adopt(new FbxAnimCurve, pName); }

void FbxScene::AddConversionError(const char* pText)
{
    // The set filters out repeats, and the list keeps the distinct messages in the order they
    // first came.
    if (m_ConversionErrorTexts.insert(pText).second)
        m_ConversionErrors.AddToTail(CUtlString(pText));
}

FbxShape* FbxScene::CreateShape(const char* pName)
{
    FbxShape* p = Adopt(new FbxShape, pName);
    p->m_Type = FbxNodeAttribute::eShape;
    p->m_TypeName.Set("Shape");
    return p;
}

FbxAnimStack* FbxScene::CreateAnimStack(const char* pName)
{
    FbxAnimStack* p = Adopt(new FbxAnimStack, pName);
    m_Stacks.AddToTail(p);
    return p;
}

template <>
int FbxScene::GetSrcObjectCount<FbxAnimStack>() const
{
    return m_Stacks.Count();
}

template <>
FbxAnimStack* FbxScene::GetSrcObject<FbxAnimStack>(int i) const
{
    return m_Stacks.IsValidIndex(i) ? m_Stacks[i] : nullptr;
}

void FbxScene::FillAnimStackNameArray(CUtlVector<CUtlString>& names) const
{
    names.RemoveAll();
    for (const FbxAnimStack* p : m_Stacks)
        names.AddToTail(CUtlString(p->GetName()));
}

// Returns the scene's single take record, filled anew by each successful call: copy what is needed
// before asking for another take. If two stacks share a name, the first is used; null or unknown
// names give null.
FbxTakeInfo* FbxScene::GetTakeInfo(const char* pName)
{
    for (const FbxAnimStack* p : m_Stacks)
    {
        if (pName && !std::strcmp(p->GetName(), pName))
        {
            m_Take.mName.Set(p->GetName());
            m_Take.mLocalTimeSpan = p->GetLocalTimeSpan();
            return &m_Take;
        }
    }
    return nullptr;
}
