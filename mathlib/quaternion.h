// Rotation quaternions. q and -q are the same rotation; many operations first bring the second
// operand into the first one's hemisphere.
#pragma once
#include <type_traits>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"

// Four floats stored as x, y, z, w, with the scalar part last. A default-constructed one has
// length 0 and is therefore no rotation; start from kIdentityQuaternion where "no turn" is meant.
struct Quaternion
{
    // Zero to start, also in new container slots (see vector.h).
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    Quaternion() = default;
    // Stores the components as given, without normalising them.
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Indexing walks from the start of the struct, so it depends on the members staying four
    // adjacent floats in this order. i must be 0 to 3 and is not checked; 3 gives w.
    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* Base() { return &x; }
    const float* Base() const { return &x; }

    // Compares components exactly, not rotations: (0, 0, 0, 1) and (0, 0, 0, -1) differ here
    // although they turn alike. A NaN component makes a quaternion unequal even to itself.
    bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Quaternion& o) const { return !(*this == o); }
};

// Guards the layout that operator[] and Base() count on: 16 bytes leave no room for padding, and
// byte copies remain valid. A virtual function or a fifth member stops the build here.
static_assert(sizeof(Quaternion) == 16 && std::is_trivially_copyable_v<Quaternion> && std::is_standard_layout_v<Quaternion>);

inline constexpr Quaternion kIdentityQuaternion(0.0f, 0.0f, 0.0f, 1.0f);

// Alignment and blends.
void AlignQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out);
void BlendQuaternionsNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
void BlendQuaternions(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
void BlendQuaternionToIdentity(const Quaternion& p, float t, Quaternion& out);
void SlerpQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
void SlerpQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
void ScaleQuaternion(const Quaternion& p, float t, Quaternion& out);

// Products and norms.
void MultiplyQuaternions(const Quaternion& p, const Quaternion& q, Quaternion& out);
// AfterTupleRead in valueforms.cpp calls this just for squared lengths from FLT_MIN to FLT_MAX
// that are not already near 1; outside that range it divides in double itself.
float NormalizeQuaternion(Quaternion& q);
void InvertQuaternion(const Quaternion& q, Quaternion& out);
float AngleBetweenQuaternions(const Quaternion& p, const Quaternion& q);

// Conversions.
void AnglesToQuaternion(const QAngle& angles, Quaternion& out);
void RadianAnglesToQuaternion(const RadianAngles& angles, Quaternion& out);
void AxisAngleQuaternion(const Vector& axis, float degrees, Quaternion& out);
inline void AxisAngleToQuaternion(const Vector& axis, float degrees, Quaternion& out) { AxisAngleQuaternion(axis, degrees, out); }
void QuaternionToMatrix(const Quaternion& q, Matrix3x4& out);
void QuaternionPositionToMatrix(const Quaternion& q, const Vector& position, Matrix3x4& out);
void QuaternionToAngles(const Quaternion& q, QAngle& out);
void QuaternionToRadianAngles(const Quaternion& q, RadianAngles& out);
void MatrixToQuaternion(const Matrix3x4& m, Quaternion& out);
void BasisVectorsToQuaternion(const Vector& forward, const Vector& left, const Vector& up, Quaternion& out);
void MatrixToQuaternionPosition(const Matrix3x4& m, Quaternion& out, Vector& position);

// Averages and splines. weights may be null (all 1); count 0 gives the identity.
void AverageQuaternions(Quaternion& out, int count, const Quaternion* values, const float* weights);
void HermiteSplineQuaternion(const Quaternion& q0, const Quaternion& q1, const Quaternion& q2, float t, Quaternion& out);
