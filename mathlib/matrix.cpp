/*
 * Builds, combines and inverts affine transforms as 3x4 and 4x4 matrices, and converts between
 * matrices and Euler angles. Matrices act on column vectors, so in a product a x b the transform b
 * is applied first. AnglesToMatrix defines the Euler rotation; the radian versions reorder their
 * angles and go through it. A 3x4 matrix that needs a general inverse is widened to 4x4, inverted
 * and narrowed again. No state is shared: results go to reference arguments.
 */
#include "mathlib/matrix.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <utility>

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr double kDegToRadExact = 0.017453292519943295;
constexpr float kRadToDeg = 57.29578f;

// Trigonometry runs in double and is stored back as float.
inline void SinCos(float radians, float& s, float& c)
{
    s = float(std::sin(double(radians)));
    c = float(std::cos(double(radians)));
}

// The angle is stored back as float first; the conversion is float arithmetic.
inline float RadToDeg(double radians)
{
    return float(radians) * kRadToDeg;
}

void ToKMatrix(const Matrix3x4& in, KMatrix& out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = in.m[r][c];
    out.m[3][0] = 0.0f;
    out.m[3][1] = 0.0f;
    out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
}

// Row r of the result is a[r][0]*b0 + a[r][1]*b1 + a[r][2]*b2, four columns at once. b's implicit
// fourth row is not passed in; its effect is that a's own translation is added in lane 3. With a
// shifting X by 5 and b by 2, that lane is 1*2 + 5 = 7.
inline void ConcatenateRows(__m128 a0, __m128 a1, __m128 a2, __m128 b0, __m128 b1, __m128 b2, __m128 out[3])
{
    // _mm_set_epi32 takes the highest lane first, so the set bits land in lane 3, the translation
    // column.
    const __m128 lastLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 rows[3] = {a0, a1, a2};
    for (int r = 0; r < 3; ++r)
    {
        const __m128 a = rows[r];
        __m128 sum = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 0, 0)), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1)), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2)), b2));
        out[r] = _mm_add_ps(sum, _mm_and_ps(a, lastLane));
    }
}
} // namespace

// RadianAngles holds roll, pitch, yaw in x, y, z, while QAngle holds pitch, yaw, roll. A quarter
// turn of yaw, (0, 0, 1.5708), becomes (0, 90, 0).
QAngle RadianAnglesToQAngle(const RadianAngles& in)
{
    return QAngle(in.y * kRadToDeg, in.z * kRadToDeg, in.x * kRadToDeg);
}

RadianAngles QAngleToRadianAngles(const QAngle& in)
{
    return RadianAngles(in.z * kDegToRad, in.x * kDegToRad, in.y * kDegToRad);
}

// dir need not have unit length. Pitch grows downwards and negative angles get 360 added: (1, 0,
// 1) gives atan2(-1, 1) = -45, so 315. The zero vector takes the vertical branch and gets pitch
// 90.
void VectorToAngles(const Vector& dir, QAngle& out)
{
    float yaw, pitch;
    if (dir.x == 0.0f && dir.y == 0.0f)
    {
        yaw = 0.0f;
        pitch = dir.z > 0.0f ? 270.0f : 90.0f;
    }
    else
    {
        yaw = float(std::atan2(double(dir.y), double(dir.x)) * 180.0 * 0.3183098861837907);
        if (yaw < 0.0f)
            yaw += 360.0f;
        const float horizontal = std::sqrt(dir.x * dir.x + dir.y * dir.y);
        pitch = float(std::atan2(double(-dir.z), double(horizontal)) * 180.0 * 0.3183098861837907);
        if (pitch < 0.0f)
            pitch += 360.0f;
    }
    out.x = pitch;
    out.y = yaw;
    out.z = 0.0f;
}

// Yaw about Z times pitch about Y times roll about X, so a vector is rolled first and yawed last.
// Yaw 90 alone turns forward to (0, 1, 0); pitch 90 alone turns it to (0, 0, -1), straight down.
void AnglesToMatrix(const QAngle& angles, Matrix3x4& out)
{
    float sy, cy, sp, cp, sr, cr;
    SinCos(angles.y * kDegToRad, sy, cy);
    SinCos(angles.x * kDegToRad, sp, cp);
    SinCos(angles.z * kDegToRad, sr, cr);

    out.m[0][0] = cp * cy;
    out.m[1][0] = cp * sy;
    out.m[2][0] = -sp;
    out.m[0][1] = sr * sp * cy - cr * sy;
    out.m[1][1] = sr * sp * sy + cr * cy;
    out.m[2][1] = sr * cp;
    out.m[0][2] = cr * sp * cy + sr * sy;
    out.m[1][2] = cr * sp * sy - sr * cy;
    out.m[2][2] = cr * cp;
    out.m[0][3] = 0.0f;
    out.m[1][3] = 0.0f;
    out.m[2][3] = 0.0f;
}

void AnglesPositionToMatrix(const QAngle& angles, const Vector& position, Matrix3x4& out)
{
    AnglesToMatrix(angles, out);
    // Has to follow AnglesToMatrix, which zeroes column 3.
    SetMatrixColumn(position, 3, out);
}

void RadianAnglesToMatrix(const RadianAngles& angles, Matrix3x4& out)
{
    AnglesToMatrix(RadianAnglesToQAngle(angles), out);
}

void RadianAnglesPositionToMatrix(const RadianAngles& angles, const Vector& position, Matrix3x4& out)
{
    AnglesPositionToMatrix(RadianAnglesToQAngle(angles), position, out);
}

// Reads back the terms AnglesToMatrix writes. d is the horizontal length of the forward column,
// |cos pitch|, so pitch stays within -90..90. The same factor sits in both arguments of the yaw
// and of the roll and cancels in atan2, until it gets too close to zero.
void MatrixToAngles(const Matrix3x4& m, QAngle& out)
{
    const float d = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0]);
    const float pitch = RadToDeg(std::atan2(double(-m.m[2][0]), double(d)));
    float yaw, roll;
    if (d > 0.001f)
    {
        yaw = RadToDeg(std::atan2(double(m.m[1][0]), double(m.m[0][0])));
        roll = RadToDeg(std::atan2(double(m.m[2][1]), double(m.m[2][2])));
    }
    else
    {
        // Looking straight up or down: roll and yaw are one degree of freedom, kept in the yaw.
        yaw = RadToDeg(std::atan2(double(-m.m[0][1]), double(m.m[1][1])));
        // Looking down, the yaw above holds yaw minus roll: pitch 90, yaw 30, roll 10 reads back
        // as yaw 20, roll 0, which gives the same rotation.
        roll = 0.0f;
    }
    out.x = pitch;
    out.y = yaw;
    out.z = roll;
}

// Rodrigues' rotation formula. The axis must have unit length, as it is not normalized here. Axis
// (0, 0, 1) and 90 degrees give m[1][0] = 1, so X turns to Y.
void AxisAngleToMatrix(const Vector& axis, float degrees, Matrix3x4& out)
{
    const double radians = double(degrees) * kDegToRadExact;
    const float s = float(std::sin(radians));
    const float c = float(std::cos(radians));
    const float x = axis.x, y = axis.y, z = axis.z;
    const float xx = x * x, yy = y * y, zz = z * z;
    const float oneMinusC = 1.0f - c;

    out.m[0][0] = (1.0f - xx) * c + xx;
    out.m[1][1] = (1.0f - yy) * c + yy;
    out.m[2][2] = (1.0f - zz) * c + zz;
    out.m[1][0] = x * y * oneMinusC + z * s;
    out.m[0][1] = x * y * oneMinusC - z * s;
    out.m[2][0] = x * z * oneMinusC - y * s;
    out.m[0][2] = x * z * oneMinusC + y * s;
    out.m[2][1] = y * z * oneMinusC + x * s;
    out.m[1][2] = y * z * oneMinusC - x * s;
    out.m[0][3] = 0.0f;
    out.m[1][3] = 0.0f;
    out.m[2][3] = 0.0f;
}

void SetIdentityMatrix(Matrix3x4& m)
{
    for (auto& row : m.m)
        for (float& v : row)
            v = 0.0f;
    m.m[0][0] = 1.0f;
    m.m[1][1] = 1.0f;
    m.m[2][2] = 1.0f;
}

void CopyMatrix(const Matrix3x4& src, Matrix3x4& dst)
{
    std::memmove(dst.m, src.m, sizeof(dst.m));
}

void GetMatrixColumn(const Matrix3x4& m, int column, Vector& out)
{
    out.x = m.m[0][column];
    out.y = m.m[1][column];
    out.z = m.m[2][column];
}

void SetMatrixColumn(const Vector& in, int column, Matrix3x4& m)
{
    m.m[0][column] = in.x;
    m.m[1][column] = in.y;
    m.m[2][column] = in.z;
}

void TransformPoint(const Vector& in, const Matrix3x4& m, Vector& out)
{
    // The copy lets out be in; otherwise the new x would feed into y and z.
    const Vector v = in;
    out.x = v.x * m.m[0][0] + v.y * m.m[0][1] + v.z * m.m[0][2] + m.m[0][3];
    out.y = v.x * m.m[1][0] + v.y * m.m[1][1] + v.z * m.m[1][2] + m.m[1][3];
    out.z = v.x * m.m[2][0] + v.y * m.m[2][1] + v.z * m.m[2][2] + m.m[2][3];
}

void TransformPoint(const Matrix3x4& m, const Vector& in, Vector& out)
{
    TransformPoint(in, m, out);
}

void RotateVector(const Vector& in, const Matrix3x4& m, Vector& out)
{
    const Vector v = in;
    out.x = v.x * m.m[0][0] + v.y * m.m[0][1] + v.z * m.m[0][2];
    out.y = v.x * m.m[1][0] + v.y * m.m[1][1] + v.z * m.m[1][2];
    out.z = v.x * m.m[2][0] + v.y * m.m[2][1] + v.z * m.m[2][2];
}

void ConcatenateTransforms(const Matrix3x4& a, const Matrix3x4& b, Matrix3x4& out)
{
    // Nothing is stored until all six input rows are loaded and combined, which is why out may be
    // an input.
    __m128 rows[3];
    ConcatenateRows(_mm_loadu_ps(a.m[0]), _mm_loadu_ps(a.m[1]), _mm_loadu_ps(a.m[2]),
                    _mm_loadu_ps(b.m[0]), _mm_loadu_ps(b.m[1]), _mm_loadu_ps(b.m[2]), rows);
    _mm_storeu_ps(out.m[0], rows[0]);
    _mm_storeu_ps(out.m[1], rows[1]);
    _mm_storeu_ps(out.m[2], rows[2]);
}

// The aligned loads and stores fault on a misaligned address. The type itself only has the
// alignment of float, so the caller must provide the 16 bytes.
void ConcatenateTransformsAligned(const Matrix3x4& a, const Matrix3x4& b, Matrix3x4& out)
{
    __m128 rows[3];
    ConcatenateRows(_mm_load_ps(a.m[0]), _mm_load_ps(a.m[1]), _mm_load_ps(a.m[2]),
                    _mm_load_ps(b.m[0]), _mm_load_ps(b.m[1]), _mm_load_ps(b.m[2]), rows);
    _mm_store_ps(out.m[0], rows[0]);
    _mm_store_ps(out.m[1], rows[1]);
    _mm_store_ps(out.m[2], rows[2]);
}

// The inverse of rotation R with translation t is R transposed, with translation -(R transposed *
// t). Yaw 90 with t = (10, 0, 0) gives the translation (0, 10, 0), which the original transform
// carries back to the origin.
void InvertOrthonormalMatrix(const Matrix3x4& in, Matrix3x4& out)
{
    const Vector t(in.m[0][3], in.m[1][3], in.m[2][3]);
    if (&in == &out)
    {
        std::swap(out.m[0][1], out.m[1][0]);
        std::swap(out.m[0][2], out.m[2][0]);
        std::swap(out.m[1][2], out.m[2][1]);
    }
    else
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out.m[r][c] = in.m[c][r];
    }
    for (int r = 0; r < 3; ++r)
        out.m[r][3] = -(t.x * out.m[r][0] + t.y * out.m[r][1] + t.z * out.m[r][2]);
}

// Moves the centre as a point and sums absolute values for the new half sizes, so no corners are
// transformed. Half sizes of 1 under a 45 degree yaw become 0.7071 + 0.7071 = 1.414 in x and y.
void TransformAABB(const Matrix3x4& m, const Vector& mins, const Vector& maxs, Vector& outMins, Vector& outMaxs)
{
    const Vector center = (mins + maxs) * 0.5f;
    const Vector extent = maxs - center;
    Vector newCenter;
    TransformPoint(center, m, newCenter);
    Vector half;
    for (int i = 0; i < 3; ++i)
        half[i] = std::fabs(m.m[i][0] * extent.x) + std::fabs(m.m[i][1] * extent.y) + std::fabs(m.m[i][2] * extent.z);
    outMins = newCenter - half;
    outMaxs = newCenter + half;
}

void InverseTransposeMatrix(const Matrix3x4& in, Matrix3x4& out)
{
    KMatrix full, inverse;
    ToKMatrix(in, full);
    if (!InvertKMatrixGeneral(full, inverse))
        return;
    // With scale 2 and translation 5 in x, the inverse's first row is (0.5, 0, 0, -2.5).
    // Transposing keeps the 0.5 in place, moves -2.5 to the dropped fourth row and leaves column 3
    // of out zero.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = inverse.m[c][r];
}

KMatrix& IdentityKMatrix(KMatrix& out)
{
    out = KMatrix(1.0f, 0.0f, 0.0f, 0.0f,
                  0.0f, 1.0f, 0.0f, 0.0f,
                  0.0f, 0.0f, 1.0f, 0.0f,
                  0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

void TransposeKMatrix(const KMatrix& in, KMatrix& out)
{
    if (&in == &out)
    {
        // Visits only pairs above the diagonal; a full loop would swap each pair back.
        for (int r = 0; r < 4; ++r)
            for (int c = r + 1; c < 4; ++c)
                std::swap(out.m[r][c], out.m[c][r]);
        return;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = in.m[c][r];
}

void MultiplyKMatrices(const KMatrix& a, const KMatrix& b, KMatrix& out)
{
    KMatrix copyA, copyB;
    const KMatrix* pa = &a;
    const KMatrix* pb = &b;
    if (&a == &out)
    {
        copyA = a;
        pa = &copyA;
    }
    if (&b == &out)
    {
        copyB = b;
        pb = &copyB;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = pa->m[r][0] * pb->m[0][c] + pa->m[r][1] * pb->m[1][c] +
                          pa->m[r][2] * pb->m[2][c] + pa->m[r][3] * pb->m[3][c];
}

KMatrix& TranslationKMatrix(KMatrix& out, float x, float y, float z)
{
    IdentityKMatrix(out);
    out.m[0][3] = x;
    out.m[1][3] = y;
    out.m[2][3] = z;
    return out;
}

KMatrix& ScaleKMatrix(KMatrix& out, float x, float y, float z)
{
    out = KMatrix(x, 0.0f, 0.0f, 0.0f,
                  0.0f, y, 0.0f, 0.0f,
                  0.0f, 0.0f, z, 0.0f,
                  0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

KMatrix& RotationZKMatrix(KMatrix& out, float degrees)
{
    const double radians = double(degrees) * kDegToRadExact;
    const float c = float(std::cos(radians));
    const float s = float(std::sin(radians));
    out = KMatrix(c, -s, 0.0f, 0.0f,
                  s, c, 0.0f, 0.0f,
                  0.0f, 0.0f, 1.0f, 0.0f,
                  0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

KMatrix& AxisAngleKMatrix(KMatrix& out, const Vector& axis, float degrees)
{
    Matrix3x4 m;
    AxisAngleToMatrix(axis, degrees, m);
    ToKMatrix(m, out);
    return out;
}

// Reduces the block [in | identity] until its left half is the identity; the right half is then
// the inverse. The work is done on a local copy, so out may be in.
bool InvertKMatrixGeneral(const KMatrix& in, KMatrix& out)
{
    float work[4][8];
    int rows[4] = {0, 1, 2, 3};
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            work[r][c] = in.m[r][c];
            work[r][c + 4] = r == c ? 1.0f : 0.0f;
        }
    }

    for (int col = 0; col < 4; ++col)
    {
        // The limit is absolute: a uniform scale of 0.0005 counts as singular. NaN fails the
        // comparison and is never chosen.
        float best = 0.001f;
        int chosen = -1;
        for (int i = col; i < 4; ++i)
        {
            const float v = std::fabs(work[rows[i]][col]);
            if (v > best)
            {
                best = v;
                chosen = i;
            }
        }
        if (chosen < 0)
            return false;
        // Swaps row numbers, not data. If column 0 is largest in row 1, rows becomes {1, 0, 2, 3}
        // and work[1] serves as row 0 from here on.
        std::swap(rows[chosen], rows[col]);

        float* pivot = work[rows[col]];
        const float scale = 1.0f / pivot[col];
        for (int c = 0; c < 8; ++c)
            pivot[c] *= scale;
        pivot[col] = 1.0f;

        // Clears the column above the pivot as well as below, so no back substitution is needed.
        for (int i = 0; i < 4; ++i)
        {
            if (i == col)
                continue;
            float* row = work[rows[i]];
            const float factor = row[col];
            for (int c = 0; c < 8; ++c)
                row[c] -= pivot[c] * factor;
            row[col] = 0.0f;
        }
    }

    // rows[r] names the row that held the pivot of column r, so reading through it restores the
    // order.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = work[rows[r]][c + 4];
    return true;
}
