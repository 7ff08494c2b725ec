// Light parameters that the light elements fill for shading.
#pragma once
#include <cstdint>
#include <type_traits>

#include "mathlib/vector.h"

enum LightType_t : int32_t
{
    LIGHT_POINT = 1,
    LIGHT_DIRECTIONAL = 2,
    LIGHT_SPOT = 3,
};

struct LightDescription
{
    int32_t type;
    Vector color;
    Vector position;
    Vector direction;
    float range;
    float falloff;
    float attenuation0; // constant
    float attenuation1; // linear
    float attenuation2; // quadratic
    float theta;        // inner half-angle of a spot, radians
    float phi;          // outer half-angle of a spot, radians
    // Derived by UpdateDerivedValues.
    float cosTheta;
    float cosPhi;
    float spotScale; // 1 / (cosTheta - cosPhi)
    int32_t flags;
    float rangeSquared;

    void UpdateDerivedValues();
};

static_assert(std::is_trivially_copyable_v<LightDescription> && sizeof(LightDescription) == 88);
