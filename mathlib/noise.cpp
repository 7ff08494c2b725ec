/*
 * Computes a smooth pseudo-random value for a point in space. The point is split into an integer
 * cell and a fraction; the cell is hashed through the permutation table into one gradient for each
 * of the eight cell corners, and the corner values are blended along x, then y, then z. The result
 * depends on the point alone.
 */
#include "mathlib/noise.h"

#include <cmath>
#include <cstdint>

namespace
{
// Permutation of the improved-noise reference paper (2002).
const int32_t s_Permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// The mask wraps sums such as Y + A + 1, which can reach 511, so the table need not be stored
// twice.
inline int Perm(int i)
{
    return s_Permutation[i & 255];
}

// Low 8 bits of the integer cell; no float-to-int conversion of values that do not fit an int.
inline int CellIndex(float cell)
{
    // fmod keeps the sign, so cell -1 gives -1 and then 255, next to cell 0. An infinite or NaN
    // cell gives NaN and maps to 0, which keeps the index in range.
    double m = std::fmod(double(cell), 256.0);
    if (!(m == m))
        return 0;
    if (m < 0.0)
        m += 256.0;
    return int(m) & 255;
}

// 6f^5 - 15f^4 + 10f^3. Its first and second derivatives are 0 at f = 0 and f = 1, so neighbouring
// cells join without a crease.
inline float Fade(float f)
{
    return ((6.0f * f - 15.0f) * f + 10.0f) * (f * f * f);
}

inline float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// The low four bits choose two coordinates and their signs, which is a dot product with a
// cube-edge direction. Hash 5 gives -x + z. Values 12 to 15 repeat four of the twelve directions.
float Gradient(int hash, float x, float y, float z)
{
    const int g = hash & 15;
    const float first = g < 8 ? x : y;
    const float second = g < 4 ? y : (g == 12 || g == 14 ? x : z);
    return ((g & 1) ? -first : first) + ((g & 2) ? -second : second);
}
} // namespace

float ImprovedNoise(const Vector& point)
{
    const float cx = std::floor(point.x), cy = std::floor(point.y), cz = std::floor(point.z);
    const float x = point.x - cx, y = point.y - cy, z = point.z - cz;
    const float u = Fade(x), v = Fade(y), w = Fade(z);
    const int X = CellIndex(cx), Y = CellIndex(cy), Z = CellIndex(cz);

    // Hashes x, then y, then z. X + 1 for cell 255 wraps to entry 0, which makes the pattern
    // repeat.
    const int A = Perm(X), B = Perm(X + 1);
    const int AA = Perm(Y + A), AB = Perm(Y + A + 1);
    const int BA = Perm(Y + B), BB = Perm(Y + B + 1);

    return Lerp(w,
                Lerp(v,
                     Lerp(u, Gradient(Perm(Z + AA), x, y, z), Gradient(Perm(Z + BA), x - 1.0f, y, z)),
                     Lerp(u, Gradient(Perm(Z + AB), x, y - 1.0f, z), Gradient(Perm(Z + BB), x - 1.0f, y - 1.0f, z))),
                Lerp(v,
                     Lerp(u, Gradient(Perm(Z + AA + 1), x, y, z - 1.0f),
                          Gradient(Perm(Z + BA + 1), x - 1.0f, y, z - 1.0f)),
                     Lerp(u, Gradient(Perm(Z + AB + 1), x, y - 1.0f, z - 1.0f),
                          Gradient(Perm(Z + BB + 1), x - 1.0f, y - 1.0f, z - 1.0f))));
}
