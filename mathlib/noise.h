// Three-dimensional gradient noise.
#pragma once
#include "mathlib/vector.h"

// Improved Perlin noise at the point, roughly in -1..1; 0 at every lattice point, period 256 on each axis.
float ImprovedNoise(const Vector& point);
