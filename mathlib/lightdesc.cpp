/*
 * Recomputes the derived light fields from the plain ones, so it must run again after any of its
 * inputs change.
 */
#include "mathlib/lightdesc.h"

#include <cmath>

void LightDescription::UpdateDerivedValues()
{
    flags = 8;
    if (attenuation0 != 0.0f)
        flags |= 1;
    if (attenuation1 != 0.0f)
        flags |= 2;
    if (attenuation2 != 0.0f)
        flags |= 4;

    if (type == LIGHT_SPOT)
    {
        cosTheta = float(std::cos(double(theta)));
        cosPhi = float(std::cos(double(phi)));
        const float difference = cosTheta - cosPhi;
        // Equal or swapped cone angles would divide by zero or turn negative; the scale is then 1.
        spotScale = difference > 1e-10f ? 1.0f / difference : 1.0f;
    }
    else if (type == LIGHT_DIRECTIONAL)
    {
        // Stands in for a light at infinity.
        position = direction * 2000000.0f;
    }
    rangeSquared = range * range;
}
