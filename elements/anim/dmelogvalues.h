// The twelve value types of animation logs: one traits table, and the per-type value math that the
// log algorithms are written against once. Types without a meaningful form of an operation keep
// their first operand; the filters, blends and stamps inherit those forms.
#pragma once
#include <cmath>
#include <type_traits>

#include "datamodel/dmattributetypes.h"
#include "mathlib/quaternion.h"

struct Matrix3x4;

// Caller-supplied random source of the jitter filter.
class ILogNoiseGenerator
{
public:
    virtual ~ILogNoiseGenerator() = default;
    // Uniform between the bounds.
    virtual float DrawFloat(float flLo, float flHi) = 0;
    virtual int DrawInt(int nLo, int nHi) = 0;
};

// Component masks: only Vector values and the Euler angles of Quaternion values are masked.
enum : int
{
    LOG_COMPONENT_X = 1,
    LOG_COMPONENT_Y = 2,
    LOG_COMPONENT_Z = 4,
    LOG_COMPONENT_ALL = 7,
};

template <class T>
struct LogValueTraits;

// X(T, type word, element name, bookmark arrays, interpolates between keys, curve evaluation,
//   redundancy threshold at start-up)
#define LOG_VALUE_TYPE_TABLE(X)                                              \
    X(float, Float, "float log", 1, true, true, 0.0f)                        \
    X(Vector, Vector3, "vector3 log", 3, true, true, 0.01f)                  \
    X(Vector2D, Vector2, "vector2 log", 2, true, false, 0.0f)                \
    X(Vector4D, Vector4, "vector4 log", 4, false, false, 0.0f)               \
    X(int, Int, "int log", 1, false, false, 0.0f)                            \
    X(DmeTime_t, Time, "time log", 1, true, false, 0.0f)                     \
    X(Quaternion, Quaternion, "quaternion log", 3, true, true, 0.001f)       \
    X(bool, Bool, "bool log", 1, false, false, 0.0f)                         \
    X(Color, Color, "color log", 1, true, false, 0.0f)                       \
    X(QAngle, QAngle, "qangle log", 1, true, false, 0.001f)                  \
    X(KMatrix, KMatrix, "kmatrix log", 1, false, false, 0.0f)                \
    X(CUtlString, String, "string log", 1, false, false, 0.0f)

#define DECLARE_LOG_VALUE_TYPE(T, word, elementName, bookmarks, interpolates, curves, threshold)   \
    template <>                                                                                 \
    struct LogValueTraits<T>                                                                    \
    {                                                                                           \
        static constexpr DmAttributeTypeId_t TYPE = CDmAttributeInfo<T>::ATTRIBUTE_TYPE;         \
        static constexpr const char* ELEMENT_NAME = elementName;                                \
        static constexpr const char* LOG_POOL = "CDme" #word "Log pool";                        \
        static constexpr const char* LAYER_POOL = "CDme" #word "LogLayer pool";                 \
        static constexpr const char* CURVE_INFO_POOL = "CDme" #word "CurveInfo pool";           \
        static constexpr int BOOKMARK_COUNT = bookmarks;                                        \
        static constexpr bool INTERPOLATES = interpolates;                                      \
        static constexpr bool HAS_CURVE = curves;                                               \
        static constexpr float INITIAL_THRESHOLD = threshold;                                   \
        static void Interpolate(T& out, float t, const T& a, const T& b, int mask);             \
        static void Average(T& out, const T* pValues, int nCount);                              \
        /* Within the redundancy threshold: the reduction and constant tests share it. */       \
        static bool Match(const T& a, const T& b, float flThreshold);                           \
        static float Component(const T& value, int nComponent);                                 \
        static void Print(const T& value);                                                      \
    };
LOG_VALUE_TYPE_TABLE(DECLARE_LOG_VALUE_TYPE)
#undef DECLARE_LOG_VALUE_TYPE

// Inline: the reduction test of every appended key runs them.
inline void LogValueTraits<float>::Interpolate(float& out, float t, const float& a, const float& b, int)
{
    out = (1.0f - t) * a + t * b;
}

inline void LogValueTraits<Vector>::Interpolate(Vector& out, float t, const Vector& a, const Vector& b, int mask)
{
    Vector result;
    for (int i = 0; i < 3; ++i)
    {
        const bool bBlend = (mask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL || (mask & (1 << i)) != 0;
        result[i] = bBlend ? a[i] * (1.0f - t) + b[i] * t : a[i];
    }
    out = result;
}

inline bool LogValueTraits<float>::Match(const float& a, const float& b, float flThreshold)
{
    return std::fabs(a - b) <= flThreshold;
}

template <class V, int N>
float LogDistanceSqr(const V& a, const V& b)
{
    float flSum = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        const float d = a[i] - b[i];
        flSum = flSum + d * d;
    }
    return flSum;
}

inline bool LogValueTraits<Vector>::Match(const Vector& a, const Vector& b, float flThreshold)
{
    return LogDistanceSqr<Vector, 3>(a, b) <= flThreshold * flThreshold;
}

// The value answered where no layer or key answers: 0, false, zero vectors and angles, the identity
// quaternion and matrix, opaque black, the empty string.
template <class T>
T LogZeroValue()
{
    T value{};
    CDmAttributeInfo<T>::SetDefaultValue(value);
    if constexpr (std::is_same_v<T, CUtlString>)
        value.Set("");  // the form every stored copy takes
    return value;
}

// The value between a (t = 0) and b (t = 1); types that do not blend give a. out may be a or b.
template <class T>
void InterpolateValue(T& out, float t, const T& a, const T& b, int mask = LOG_COMPONENT_ALL)
{
    LogValueTraits<T>::Interpolate(out, t, a, b, mask);
}

// InterpolateValue with the fraction kept in double through the blend, for fractions of spans too
// long for a float to place exactly (the ramp of a stretch of keys). Quaternion and QAngle slerp at the
// float nearest the fraction; the types that do not blend give a.
template <class T>
void InterpolateValueDouble(T& out, double t, const T& a, const T& b);

template <class T>
void AverageValues(T& out, const T* pValues, int nCount)
{
    LogValueTraits<T>::Average(out, pValues, nCount);
}

// The components the mask selects from masked, the others from other: Vector components, and the
// Euler angles of a Quaternion. Every other type, and a full mask, gives masked.
template <class T>
T MaskComponents(const T& masked, const T& other, int nMask)
{
    if constexpr (std::is_same_v<T, Vector>)
    {
        if ((nMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
            return masked;
        Vector result = masked;
        for (int i = 0; i < 3; ++i)
        {
            if (!(nMask & (1 << i)))
                result[i] = other[i];
        }
        return result;
    }
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        if ((nMask & LOG_COMPONENT_ALL) == LOG_COMPONENT_ALL)
            return masked;
        QAngle angles, otherAngles;
        QuaternionToAngles(masked, angles);
        QuaternionToAngles(other, otherAngles);
        for (int i = 0; i < 3; ++i)
        {
            if (!(nMask & (1 << i)))
                angles[i] = otherAngles[i];
        }
        Quaternion result;
        AnglesToQuaternion(angles, result);
        return result;
    }
    else
    {
        (void)other;
        (void)nMask;
        return masked;
    }
}

// Channels of Color are capped at 255 and floored at 0; matrices add entry by entry.
void AddValues(Color& out, const Color& a, const Color& b);
void SubtractValues(Color& out, const Color& a, const Color& b);
void AddValues(KMatrix& out, const KMatrix& a, const KMatrix& b);
void SubtractValues(KMatrix& out, const KMatrix& a, const KMatrix& b);

// out = value plus one draw per component within the amplitude.
void AddNoise(ILogNoiseGenerator* pGenerator, float amplitude, float value, float& out);
void AddNoise(ILogNoiseGenerator* pGenerator, const Vector& amplitude, const Vector& value, Vector& out);
void AddNoise(ILogNoiseGenerator* pGenerator, const Vector2D& amplitude, const Vector2D& value, Vector2D& out);
void AddNoise(ILogNoiseGenerator* pGenerator, const Vector4D& amplitude, const Vector4D& value, Vector4D& out);
void AddNoise(ILogNoiseGenerator* pGenerator, const Quaternion& amplitude, const Quaternion& value, Quaternion& out);

// The value between keys 1 and 2 of four keys under key 1's outgoing and key 2's incoming curve kind,
// t being the fraction from key 1 to key 2. Only the float form keeps its result within [min, max].
float InterpolateCurve(float t, const DmeTime_t* pTimes, const float* pValues, const int* pCurveTypes, float flMin,
                       float flMax);
Vector InterpolateCurve(float t, const DmeTime_t* pTimes, const Vector* pValues, const int* pCurveTypes, float flMin,
                        float flMax);
Quaternion InterpolateCurve(float t, const DmeTime_t* pTimes, const Quaternion* pValues, const int* pCurveTypes,
                            float flMin, float flMax);

// q with its (x, y, z) part rotated by the rotation of m, its length and w kept.
void RotateQuaternionVectorPart(Quaternion& out, const Matrix3x4& m, const Quaternion& q);
// The rotation of q about the same axis with its angle times the factor.
void ScaleRotationAngle(const Quaternion& q, float flFactor, Quaternion& out);

// The verbose key line of layer flattening.
template <class T>
void PrintFlattenKey(int nLayerIndex, DmeTime_t startTime, DmeTime_t endTime, const T& value, DmeTime_t time);
