// Conversions to a 32-bit int that are defined for every input: values beyond the int range stop
// at its ends instead of being undefined.
#pragma once
#include <cstdint>

inline int32_t SaturateToInt32(int64_t n)
{
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

// Truncation toward 0; NaN gives 0. Every float is exact as a double, so floats go through here too.
inline int32_t TruncateToInt32(double v)
{
    if (v != v)
        return 0;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v >= 2147483648.0)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}
