// 3x4 affine transforms, 4x4 matrices and the Euler-angle conversions.
// Columns 0, 1, 2 are the images of the X (forward), Y (left) and Z (up) axes; column 3 is the
// translation. A Matrix3x4 has the implicit fourth row (0, 0, 0, 1).
#pragma once
#include <cstring>
#include <type_traits>

#include "mathlib/vector.h"

struct Matrix3x4
{
    float m[3][4] = {};

    Matrix3x4() = default;
    Matrix3x4(float m00, float m01, float m02, float m03,
              float m10, float m11, float m12, float m13,
              float m20, float m21, float m22, float m23)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}}
    {
    }

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }
    float* Base() { return &m[0][0]; }
    const float* Base() const { return &m[0][0]; }

    bool operator==(const Matrix3x4& o) const { return std::memcmp(m, o.m, sizeof(m)) == 0; }
    bool operator!=(const Matrix3x4& o) const { return !(*this == o); }
};

struct KMatrix
{
    // Zero to start, also in new container slots (see vector.h).
    float m[4][4] = {};

    KMatrix() = default;
    KMatrix(float m00, float m01, float m02, float m03,
            float m10, float m11, float m12, float m13,
            float m20, float m21, float m22, float m23,
            float m30, float m31, float m32, float m33)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
    {
    }

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }
    float* Base() { return &m[0][0]; }
    const float* Base() const { return &m[0][0]; }

    // Bitwise: 0.0 and -0.0 differ, identical NaN patterns are equal.
    bool operator==(const KMatrix& o) const { return std::memcmp(m, o.m, sizeof(m)) == 0; }
    bool operator!=(const KMatrix& o) const { return !(*this == o); }
};

static_assert(sizeof(Matrix3x4) == 48 && std::is_trivially_copyable_v<Matrix3x4> && std::is_standard_layout_v<Matrix3x4>);
static_assert(sizeof(KMatrix) == 64 && std::is_trivially_copyable_v<KMatrix> && std::is_standard_layout_v<KMatrix>);

// Angle conversions between the two Euler conventions.
QAngle RadianAnglesToQAngle(const RadianAngles& in);
RadianAngles QAngleToRadianAngles(const QAngle& in);

void VectorToAngles(const Vector& dir, QAngle& out);
void AnglesToMatrix(const QAngle& angles, Matrix3x4& out);
void AnglesPositionToMatrix(const QAngle& angles, const Vector& position, Matrix3x4& out);
void RadianAnglesToMatrix(const RadianAngles& angles, Matrix3x4& out);
void RadianAnglesPositionToMatrix(const RadianAngles& angles, const Vector& position, Matrix3x4& out);
void MatrixToAngles(const Matrix3x4& m, QAngle& out);
void AxisAngleToMatrix(const Vector& axis, float degrees, Matrix3x4& out);

// 3x4 transforms.
void SetIdentityMatrix(Matrix3x4& m);
void CopyMatrix(const Matrix3x4& src, Matrix3x4& dst);
void GetMatrixColumn(const Matrix3x4& m, int column, Vector& out);
void SetMatrixColumn(const Vector& in, int column, Matrix3x4& m);
void TransformPoint(const Vector& in, const Matrix3x4& m, Vector& out);
void TransformPoint(const Matrix3x4& m, const Vector& in, Vector& out);
void RotateVector(const Vector& in, const Matrix3x4& m, Vector& out);
// out = a x b; out may be a or b.
void ConcatenateTransforms(const Matrix3x4& a, const Matrix3x4& b, Matrix3x4& out);
// As ConcatenateTransforms; all three matrices must lie on 16-byte boundaries.
void ConcatenateTransformsAligned(const Matrix3x4& a, const Matrix3x4& b, Matrix3x4& out);
// Inverse of a rotation without scale plus translation; out may be in.
void InvertOrthonormalMatrix(const Matrix3x4& in, Matrix3x4& out);
void TransformAABB(const Matrix3x4& m, const Vector& mins, const Vector& maxs, Vector& outMins, Vector& outMaxs);
// For a singular input out is left unchanged.
void InverseTransposeMatrix(const Matrix3x4& in, Matrix3x4& out);

// 4x4 matrices.
KMatrix& IdentityKMatrix(KMatrix& out);
void TransposeKMatrix(const KMatrix& in, KMatrix& out);
void MultiplyKMatrices(const KMatrix& a, const KMatrix& b, KMatrix& out);
KMatrix& TranslationKMatrix(KMatrix& out, float x, float y, float z);
KMatrix& ScaleKMatrix(KMatrix& out, float x, float y, float z);
KMatrix& RotationZKMatrix(KMatrix& out, float degrees);
KMatrix& AxisAngleKMatrix(KMatrix& out, const Vector& axis, float degrees);
// Gauss-Jordan with partial pivoting; false (out untouched) when a pivot is not above 0.001.
bool InvertKMatrixGeneral(const KMatrix& in, KMatrix& out);
