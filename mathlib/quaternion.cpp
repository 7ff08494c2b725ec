/*
 * Blends, multiplies and averages rotations held as quaternions, and converts them to and from
 * Euler angles, axis and angle, and matrices. A quaternion and its negation are the same rotation,
 * so the blending, product and averaging code first passes one operand through AlignQuaternion;
 * the NoAlign versions leave that to the caller. Conversions to angles go through a matrix. Most
 * formulas expect unit length, and only some functions normalize their result.
 */
#include "mathlib/quaternion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mathlib/spline.h"

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr double kHalfPi = 1.5707963267948966;

inline void SinCos(float radians, float& s, float& c)
{
    s = float(std::sin(double(radians)));
    c = float(std::cos(double(radians)));
}

inline float Dot4(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The rotation of the half angles, shared by the degree and radian forms.
void HalfAnglesToQuaternion(float halfPitch, float halfYaw, float halfRoll, Quaternion& out)
{
    float sp, cp, sy, cy, sr, cr;
    SinCos(halfYaw, sy, cy);
    SinCos(halfPitch, sp, cp);
    SinCos(halfRoll, sr, cr);

    // This is the product yaw * pitch * roll, the same order as AnglesToMatrix. Yaw 90 alone gives
    // (0, 0, 0.7071, 0.7071).
    out.x = sr * cp * cy - cr * sp * sy;
    out.y = sr * cp * sy + cr * sp * cy;
    out.z = cr * cp * sy - sr * sp * cy;
    out.w = cr * cp * cy + sr * sp * sy;
}
} // namespace

// Compares the squared distances from p to q and from p to -q, and returns the nearer one. A blend
// then takes the short way round. On a tie q keeps its sign.
void AlignQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out)
{
    float a = 0.0f, b = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        a += (p[i] - q[i]) * (p[i] - q[i]);
        b += (p[i] + q[i]) * (p[i] + q[i]);
    }
    if (a > b)
    {
        const Quaternion src = q;
        for (int i = 0; i < 4; ++i)
            out[i] = -src[i];
    }
    else if (&out != &q)
    {
        out = q;
    }
}

void BlendQuaternionsNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out)
{
    const float sclp = 1.0f - t;
    const float sclq = t;
    Quaternion r;
    for (int i = 0; i < 4; ++i)
        r[i] = sclp * p[i] + sclq * q[i];
    const float lengthSqr = Dot4(r, r);
    // Opposite inputs at t = 0.5 cancel to zero; the result then stays zero instead of becoming
    // NaN.
    if (lengthSqr != 0.0f)
    {
        const float inv = 1.0f / std::sqrt(lengthSqr);
        for (int i = 0; i < 4; ++i)
            r[i] *= inv;
    }
    out = r;
}

void BlendQuaternions(const Quaternion& p, const Quaternion& q, float t, Quaternion& out)
{
    Quaternion aligned;
    AlignQuaternion(p, q, aligned);
    BlendQuaternionsNoAlign(p, aligned, t, out);
}

void BlendQuaternionToIdentity(const Quaternion& p, float t, Quaternion& out)
{
    const float sclp = 1.0f - t;
    Quaternion r;
    r.x = p.x * sclp;
    r.y = p.y * sclp;
    r.z = p.z * sclp;
    // The identity's w is given the sign of p.w, which aligns it with p without a call to
    // AlignQuaternion.
    r.w = p.w < 0.0f ? p.w * sclp - t : p.w * sclp + t;
    NormalizeQuaternion(r);
    out = r;
}

void SlerpQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out)
{
    const Quaternion a = p;
    const Quaternion b = q;
    const float cosom = Dot4(a, b);
    // The two tests also guard the math below: acos only sees values inside -1..1, even when
    // rounding pushes the dot product past 1, and the sine is not near zero. Nearly equal inputs
    // use linear weights instead. After alignment, unit inputs do not reach the opposite branch.
    if (1.0f + cosom > 1e-6f)
    {
        float sclp, sclq;
        if (1.0f - cosom > 1e-6f)
        {
            const float omega = float(std::acos(double(cosom)));
            const float s = 1.0f / float(std::sin(double(omega)));
            sclp = float(std::sin(double((1.0f - t) * omega))) * s;
            sclq = float(std::sin(double(t * omega))) * s;
        }
        else
        {
            sclp = 1.0f - t;
            sclq = t;
        }
        for (int i = 0; i < 4; ++i)
            out[i] = sclp * a[i] + sclq * b[i];
    }
    else
    {
        // Opposite rotations: go through a perpendicular one, all four components alike.
        const Quaternion perp(-b.y, b.x, -b.w, b.z);
        const float sclp = float(std::sin(double(1.0f - t) * kHalfPi));
        const float sclq = float(std::sin(double(t) * kHalfPi));
        for (int i = 0; i < 4; ++i)
            out[i] = sclp * a[i] + sclq * perp[i];
    }
}

void SlerpQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out)
{
    Quaternion aligned;
    AlignQuaternion(p, q, aligned);
    SlerpQuaternionNoAlign(p, aligned, t, out);
}

// Scales the rotation angle by t. The vector part has length sin(half angle), so asin recovers the
// half angle: a 90 degree turn with t = 0.5 goes from 0.7071 to 45 degrees, then to sin 22.5 =
// 0.3827.
void ScaleQuaternion(const Quaternion& p, float t, Quaternion& out)
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float s = std::min(r, 1.0f);
    const float a = float(std::asin(double(s)));
    const float sinat = float(std::sin(double(a * t)));
    // The epsilon avoids 0/0 for the identity, whose vector part is zero.
    const float denom = s + FLT_EPSILON;
    const bool negative = p.w < 0.0f;
    out.x = p.x * sinat / denom;
    out.y = p.y * sinat / denom;
    out.z = p.z * sinat / denom;
    out.w = std::sqrt(std::max(0.0f, 1.0f - sinat * sinat));
    if (negative)
        out.w = -out.w;
}

// q is aligned to p first, so the result can be the negation of the plain product, which is the
// same rotation. The copies let out be p or q.
void MultiplyQuaternions(const Quaternion& p, const Quaternion& q, Quaternion& out)
{
    const Quaternion a = p;
    Quaternion b;
    AlignQuaternion(a, q, b);
    out.x = a.x * b.w + a.y * b.z - a.z * b.y + a.w * b.x;
    out.y = -a.x * b.z + a.y * b.w + a.z * b.x + a.w * b.y;
    out.z = a.x * b.y - a.y * b.x + a.z * b.w + a.w * b.z;
    out.w = a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z);
}

float NormalizeQuaternion(Quaternion& q)
{
    const float length = std::sqrt(Dot4(q, q));
    if (length != 0.0f)
    {
        q.x /= length;
        q.y /= length;
        q.z /= length;
        q.w /= length;
    }
    return length;
}

void InvertQuaternion(const Quaternion& q, Quaternion& out)
{
    const Quaternion conj(-q.x, -q.y, -q.z, q.w);
    const float lengthSqr = Dot4(q, q);
    // The squared length is taken before this write, since out may be q.
    out = conj;
    if (lengthSqr != 0.0f)
    {
        for (int i = 0; i < 4; ++i)
            out[i] /= lengthSqr;
    }
}

// Multiplies p by the conjugate of q, which is its inverse at unit length. The vector part of the
// product has length sin(half angle): 0.7071 gives 45, doubled to 90. The result lies in 0..180,
// and the sign of either input does not matter.
float AngleBetweenQuaternions(const Quaternion& p, const Quaternion& q)
{
    const Quaternion conj(-q.x, -q.y, -q.z, q.w);
    Quaternion r;
    MultiplyQuaternions(p, conj, r);
    const float sinHalf = std::min(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), 1.0f);
    return 2.0f * float(std::asin(double(sinHalf))) * kRadToDeg;
}

void AnglesToQuaternion(const QAngle& angles, Quaternion& out)
{
    HalfAnglesToQuaternion(angles.x * kDegToRad * 0.5f, angles.y * kDegToRad * 0.5f, angles.z * kDegToRad * 0.5f, out);
}

void RadianAnglesToQuaternion(const RadianAngles& angles, Quaternion& out)
{
    HalfAnglesToQuaternion(angles.y * 0.5f, angles.z * 0.5f, angles.x * 0.5f, out);
}

void AxisAngleQuaternion(const Vector& axis, float degrees, Quaternion& out)
{
    float s, c;
    SinCos(degrees * kDegToRad * 0.5f, s, c);
    out.x = axis.x * s;
    out.y = axis.y * s;
    out.z = axis.z * s;
    out.w = c;
}

// Holds for unit length only; q is not normalized here.
void QuaternionToMatrix(const Quaternion& q, Matrix3x4& out)
{
    out.m[0][0] = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    out.m[0][1] = 2.0f * (q.x * q.y - q.w * q.z);
    out.m[0][2] = 2.0f * (q.x * q.z + q.w * q.y);
    out.m[1][0] = 2.0f * (q.x * q.y + q.w * q.z);
    out.m[1][1] = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    out.m[1][2] = 2.0f * (q.y * q.z - q.w * q.x);
    out.m[2][0] = 2.0f * (q.x * q.z - q.w * q.y);
    out.m[2][1] = 2.0f * (q.y * q.z + q.w * q.x);
    out.m[2][2] = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    out.m[0][3] = 0.0f;
    out.m[1][3] = 0.0f;
    out.m[2][3] = 0.0f;
}

void QuaternionPositionToMatrix(const Quaternion& q, const Vector& position, Matrix3x4& out)
{
    QuaternionToMatrix(q, out);
    SetMatrixColumn(position, 3, out);
}

void QuaternionToAngles(const Quaternion& q, QAngle& out)
{
    Matrix3x4 m;
    QuaternionToMatrix(q, m);
    MatrixToAngles(m, out);
}

// Reorders pitch, yaw, roll into roll, pitch, yaw, the reverse of RadianAnglesToQuaternion.
void QuaternionToRadianAngles(const Quaternion& q, RadianAngles& out)
{
    QAngle angles;
    QuaternionToAngles(q, angles);
    out.x = angles.z * kDegToRad;
    out.y = angles.x * kDegToRad;
    out.z = angles.y * kDegToRad;
}

void MatrixToQuaternion(const Matrix3x4& m, Quaternion& out)
{
    QAngle angles;
    MatrixToAngles(m, angles);
    AnglesToQuaternion(angles, out);
}

void BasisVectorsToQuaternion(const Vector& forward, const Vector& left, const Vector& up, Quaternion& out)
{
    Matrix3x4 m;
    SetMatrixColumn(forward, 0, m);
    SetMatrixColumn(-left, 1, m);
    SetMatrixColumn(up, 2, m);
    MatrixToQuaternion(m, out);
}

// Reads the quaternion straight from the matrix, unlike MatrixToQuaternion, which goes through
// Euler angles. Each branch builds it times four of its own components, and normalizing removes
// that factor. The branch is picked so the factor is not near zero: a half turn about X has trace
// 0 and takes the second one, giving (4, 0, 0, 0) and then (1, 0, 0, 0).
void MatrixToQuaternionPosition(const Matrix3x4& m, Quaternion& out, Vector& position)
{
    const float trace = m.m[0][0] + m.m[1][1] + m.m[2][2] + 1.0f;
    Quaternion q;
    if (trace > 1.0000001f)
    {
        q = Quaternion(m.m[2][1] - m.m[1][2], m.m[0][2] - m.m[2][0], m.m[1][0] - m.m[0][1], trace);
    }
    else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2])
    {
        q = Quaternion(m.m[0][0] + 1.0f - m.m[1][1] - m.m[2][2], m.m[1][0] + m.m[0][1],
                       m.m[2][0] + m.m[0][2], m.m[2][1] - m.m[1][2]);
    }
    else if (m.m[1][1] > m.m[2][2])
    {
        q = Quaternion(m.m[1][0] + m.m[0][1], m.m[1][1] + 1.0f - m.m[0][0] - m.m[2][2],
                       m.m[2][1] + m.m[1][2], m.m[0][2] - m.m[2][0]);
    }
    else
    {
        q = Quaternion(m.m[2][0] + m.m[0][2], m.m[2][1] + m.m[1][2],
                       m.m[2][2] + 1.0f - m.m[0][0] - m.m[1][1], m.m[1][0] - m.m[0][1]);
    }
    const float lengthSqr = Dot4(q, q);
    if (lengthSqr != 0.0f)
    {
        const float inv = 1.0f / std::sqrt(lengthSqr);
        for (int i = 0; i < 4; ++i)
            q[i] *= inv;
    }
    GetMatrixColumn(m, 3, position);
    out = q;
}

// Averages in logarithm space: each quaternion becomes its axis times its half angle, the weighted
// sum is taken, and the exponential turns it back. Half turns of 10 and 30 degrees about one axis
// with equal weights give 20. Lengths are averaged as logarithms too, so unit inputs give a unit
// result. Null weights count as 1 each.
void AverageQuaternions(Quaternion& out, int count, const Quaternion* values, const float* weights)
{
    if (count <= 0)
    {
        out = kIdentityQuaternion;
        return;
    }
    if (count == 1)
    {
        out = values[0];
        return;
    }

    float total = 0.0f;
    for (int i = 0; i < count; ++i)
        total += weights ? weights[i] : 1.0f;

    Vector sumLog(0.0f, 0.0f, 0.0f);
    float sumLogLength = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        float weight = weights ? weights[i] : 1.0f;
        if (total > 0.0f)
            weight /= total;

        Quaternion q;
        // Without a common sign, q and -q would give different logarithms for one rotation and
        // pull the sum apart.
        AlignQuaternion(values[0], values[i], q);
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        Vector logq(0.0f, 0.0f, 0.0f);
        if (length > 0.00001f)
        {
            const float angle = float(std::atan2(double(length), double(q.w)));
            logq = Vector(q.x * angle / length, q.y * angle / length, q.z * angle / length);
        }
        sumLog += logq * weight;
        sumLogLength += weight * (0.5f * float(std::log(double(Dot4(q, q)))));
    }

    const float angle = sumLog.Length();
    const double e = std::exp(double(sumLogLength));
    if (angle >= 0.00001f)
    {
        const float scale = float(e * std::sin(double(angle)) / double(angle));
        out.x = sumLog.x * scale;
        out.y = sumLog.y * scale;
        out.z = sumLog.z * scale;
    }
    else
    {
        out.x = out.y = out.z = 0.0f;
    }
    out.w = float(e * std::cos(double(angle)));
}

// Blends from q1 to q2, with q1 - q0 and q2 - q1 as the tangents at the two ends. q0 and q1 are
// both aligned to q2, so the differences are not distorted by a flipped sign. The componentwise
// sum leaves unit length and is normalized at the end.
void HermiteSplineQuaternion(const Quaternion& q0, const Quaternion& q1, const Quaternion& q2, float t, Quaternion& out)
{
    Quaternion a0, a1;
    AlignQuaternion(q2, q0, a0);
    AlignQuaternion(q2, q1, a1);
    const Quaternion end = q2;

    float h00, h10, h11;
    HermiteSplineWeights(t, h00, h10, h11);
    Quaternion r;
    for (int i = 0; i < 4; ++i)
        r[i] = (1.0f - h00) * end[i] + h00 * a1[i] + h10 * (a1[i] - a0[i]) + h11 * (end[i] - a1[i]);
    NormalizeQuaternion(r);
    out = r;
}
