// Tolerant comparisons of math values for the math library tests.
#pragma once
#include <gtest/gtest.h>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

inline void ExpectNear(const Vector& a, const Vector& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The looser default suits values in degrees. Angles are not wrapped, so 359.9999 and 0 count as
// different although they point the same way.
inline void ExpectNear(const QAngle& a, const QAngle& b, float tol = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Compares component by component, so q and -q fail here; ExpectSameRotation accepts them.
inline void ExpectNear(const Quaternion& a, const Quaternion& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

// q and -q are the same rotation.
inline void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float tol = 1e-5f)
{
    // A negative dot product means that b lies on the opposite side, so it is negated first: (0,
    // 0, 0, 1) against (0, 0, 0, -1) gives -1 and then matches.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    const Quaternion c = dot < 0.0f ? Quaternion(-b.x, -b.y, -b.z, -b.w) : b;
    ExpectNear(a, c, tol);
}

inline void ExpectNear(const Matrix3x4& a, const Matrix3x4& b, float tol = 1e-5f)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "row " << r << " column " << c;
}

inline void ExpectNear(const KMatrix& a, const KMatrix& b, float tol = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "row " << r << " column " << c;
}

// GoogleTest finds these overloads by argument type and uses them in failure messages, so they
// must stay in the namespace of the types they print.
inline void PrintTo(const Vector& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const QAngle& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const Quaternion& q, std::ostream* os)
{
    *os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}
