// Plain geometry value types: two-, three- and four-component vectors and Euler angles.
// They are stored in element attributes and written to files, so their layouts are exactly
// their floats and they stay trivially copyable.
//
// Components start at 0, also in the slots a container adds when it grows (an array attribute's
// new entries, a vector's SetCount), where leaving them unset would keep whatever the memory held:
// an entry read before it is written is then 0 rather than stale bytes, and a file saved from it
// is the same on every run. Quaternion and KMatrix do the same.
#pragma once
#include <cmath>
#include <type_traits>

struct Vector2D
{
    float x = 0.0f, y = 0.0f;

    Vector2D() = default;
    constexpr Vector2D(float x_, float y_) : x(x_), y(y_) {}

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* Base() { return &x; }
    const float* Base() const { return &x; }

    bool operator==(const Vector2D& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2D& o) const { return !(*this == o); }
    Vector2D operator+(const Vector2D& o) const { return Vector2D(x + o.x, y + o.y); }
    Vector2D operator-(const Vector2D& o) const { return Vector2D(x - o.x, y - o.y); }
    Vector2D operator-() const { return Vector2D(-x, -y); }
    Vector2D operator*(float s) const { return Vector2D(x * s, y * s); }
    Vector2D operator/(float s) const { return Vector2D(x / s, y / s); }
    Vector2D& operator+=(const Vector2D& o) { x += o.x; y += o.y; return *this; }
    Vector2D& operator-=(const Vector2D& o) { x -= o.x; y -= o.y; return *this; }
    Vector2D& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2D& operator/=(float s) { x /= s; y /= s; return *this; }

    float Dot(const Vector2D& o) const { return x * o.x + y * o.y; }
    float LengthSqr() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSqr()); }
};

struct Vector
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Vector() = default;
    constexpr Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* Base() { return &x; }
    const float* Base() const { return &x; }

    bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector& o) const { return !(*this == o); }
    Vector operator+(const Vector& o) const { return Vector(x + o.x, y + o.y, z + o.z); }
    Vector operator-(const Vector& o) const { return Vector(x - o.x, y - o.y, z - o.z); }
    Vector operator-() const { return Vector(-x, -y, -z); }
    Vector operator*(float s) const { return Vector(x * s, y * s, z * s); }
    Vector operator*(const Vector& o) const { return Vector(x * o.x, y * o.y, z * o.z); }
    Vector operator/(float s) const { return Vector(x / s, y / s, z / s); }
    Vector& operator+=(const Vector& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector& operator-=(const Vector& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    float Dot(const Vector& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector Cross(const Vector& o) const { return Vector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    float LengthSqr() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSqr()); }
};

inline Vector operator*(float s, const Vector& v) { return v * s; }
inline float DotProduct(const Vector& a, const Vector& b) { return a.Dot(b); }
inline Vector CrossProduct(const Vector& a, const Vector& b) { return a.Cross(b); }

struct Vector4D
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    Vector4D() = default;
    constexpr Vector4D(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* Base() { return &x; }
    const float* Base() const { return &x; }

    bool operator==(const Vector4D& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vector4D& o) const { return !(*this == o); }
    Vector4D operator+(const Vector4D& o) const { return Vector4D(x + o.x, y + o.y, z + o.z, w + o.w); }
    Vector4D operator-(const Vector4D& o) const { return Vector4D(x - o.x, y - o.y, z - o.z, w - o.w); }
    Vector4D operator-() const { return Vector4D(-x, -y, -z, -w); }
    Vector4D operator*(float s) const { return Vector4D(x * s, y * s, z * s, w * s); }
    Vector4D operator/(float s) const { return Vector4D(x / s, y / s, z / s, w / s); }
    Vector4D& operator+=(const Vector4D& o) { x += o.x; y += o.y; z += o.z; w += o.w; return *this; }
    Vector4D& operator-=(const Vector4D& o) { x -= o.x; y -= o.y; z -= o.z; w -= o.w; return *this; }
    Vector4D& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    Vector4D& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }

    float Dot(const Vector4D& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float LengthSqr() const { return x * x + y * y + z * z + w * w; }
    float Length() const { return std::sqrt(LengthSqr()); }
};

// Euler angles in degrees: x = pitch, y = yaw, z = roll.
struct QAngle
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    QAngle() = default;
    constexpr QAngle(float pitch, float yaw, float roll) : x(pitch), y(yaw), z(roll) {}

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* Base() { return &x; }
    const float* Base() const { return &x; }

    bool operator==(const QAngle& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const QAngle& o) const { return !(*this == o); }
    QAngle operator+(const QAngle& o) const { return QAngle(x + o.x, y + o.y, z + o.z); }
    QAngle operator-(const QAngle& o) const { return QAngle(x - o.x, y - o.y, z - o.z); }
    QAngle operator-() const { return QAngle(-x, -y, -z); }
    QAngle operator*(float s) const { return QAngle(x * s, y * s, z * s); }
    QAngle& operator+=(const QAngle& o) { x += o.x; y += o.y; z += o.z; return *this; }
    QAngle& operator-=(const QAngle& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    QAngle& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
};

// Euler angles in radians, in another order: x = roll, y = pitch, z = yaw.
struct RadianAngles
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    RadianAngles() = default;
    constexpr RadianAngles(float roll, float pitch, float yaw) : x(roll), y(pitch), z(yaw) {}

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }

    bool operator==(const RadianAngles& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const RadianAngles& o) const { return !(*this == o); }
};

static_assert(sizeof(Vector2D) == 8 && std::is_trivially_copyable_v<Vector2D> && std::is_standard_layout_v<Vector2D>);
static_assert(sizeof(Vector) == 12 && std::is_trivially_copyable_v<Vector> && std::is_standard_layout_v<Vector>);
static_assert(sizeof(Vector4D) == 16 && std::is_trivially_copyable_v<Vector4D> && std::is_standard_layout_v<Vector4D>);
static_assert(sizeof(QAngle) == 12 && std::is_trivially_copyable_v<QAngle> && std::is_standard_layout_v<QAngle>);
static_assert(sizeof(RadianAngles) == 12 && std::is_trivially_copyable_v<RadianAngles>);

// Scales by 1 / (length + FLT_EPSILON) computed in float; returns the former length. A zero vector stays zero.
float NormalizeVector(Vector& v);
// The same scaling with the factor computed in double precision; returns nothing.
void NormalizeVectorExact(Vector& v);
