/*
 * Scales a vector in place to about unit length, with the factor held in float or in double; the
 * added epsilon keeps a zero length from dividing by zero.
 */
#include "mathlib/vector.h"

#include <cfloat>

float NormalizeVector(Vector& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float factor = 1.0f / (length + FLT_EPSILON);
    v.x *= factor;
    v.y *= factor;
    v.z *= factor;
    return length;
}

void NormalizeVectorExact(Vector& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Each product is also formed in double, so a component is rounded to float only once.
    const double factor = 1.0 / (double(length) + double(FLT_EPSILON));
    v.x = float(v.x * factor);
    v.y = float(v.y * factor);
    v.z = float(v.z * factor);
}
