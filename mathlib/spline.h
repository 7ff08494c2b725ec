// Cubic splines through four points; every component of a Vector is computed alike.
#pragma once
#include "mathlib/vector.h"

// Weights of the Hermite blend: h00 = 2t^3 - 3t^2 + 1, h10 = t^3 - 2t^2 + t, h11 = t^3 - t^2.
void HermiteSplineWeights(float t, float& h00, float& h10, float& h11);
// The point between p1 and p2 with tangents p1 - p0 and p2 - p1.
void HermiteSpline(const Vector& p0, const Vector& p1, const Vector& p2, float t, Vector& out);

void CatmullRomSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void CatmullRomTangentSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void CatmullRomNormalizedSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void CatmullRomNormalizeXSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void KochanekBartelsSpline(float tension, float bias, float continuity,
                           const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void KochanekBartelsNormalizeXSpline(float tension, float bias, float continuity,
                                     const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void SimpleCubicSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
void BSpline(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t, Vector* out);
