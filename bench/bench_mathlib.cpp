// Hot math paths of pose building and log evaluation: transform products, quaternion blends,
// curve segments, noise and the expression calculator.
#include <benchmark/benchmark.h>

#include "mathlib/expressioncalculator.h"
#include "mathlib/interpolatortypes.h"
#include "mathlib/matrix.h"
#include "mathlib/noise.h"
#include "mathlib/quaternion.h"

// The matrices are built once before the loop, so only the product is timed.
static void BM_ConcatenateTransforms(benchmark::State& state)
{
    Matrix3x4 a, b, out;
    AnglesPositionToMatrix(QAngle(10, 20, 30), Vector(1, 2, 3), a);
    AnglesPositionToMatrix(QAngle(-40, 50, 60), Vector(4, 5, 6), b);
    for (auto _ : state)
    {
        ConcatenateTransforms(a, b, out);
        benchmark::DoNotOptimize(out);
        // Makes the compiler assume that memory is read and written here, so the stores to out
        // have to be carried out in every iteration.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConcatenateTransforms);

static void BM_SlerpQuaternion(benchmark::State& state)
{
    Quaternion p, q, out;
    AnglesToQuaternion(QAngle(10, 20, 30), p);
    AnglesToQuaternion(QAngle(-40, 50, 60), q);
    float t = 0.0f;
    for (auto _ : state)
    {
        SlerpQuaternion(p, q, t, out);
        // Sweeps the blend factor in steps of 0.001 and restarts at 0 after about a thousand
        // iterations, so the cost is averaged over the whole range. The last value before the
        // restart can lie slightly above 1 through rounding.
        t = t < 1.0f ? t + 0.001f : 0.0f;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SlerpQuaternion);

static void BM_MatrixToQuaternionPosition(benchmark::State& state)
{
    Matrix3x4 m;
    AnglesPositionToMatrix(QAngle(10, 20, 30), Vector(1, 2, 3), m);
    Quaternion q;
    Vector pos;
    for (auto _ : state)
    {
        MatrixToQuaternionPosition(m, q, pos);
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_MatrixToQuaternionPosition);

static void BM_CurveInterpolate(benchmark::State& state)
{
    const int kind = int(state.range(0));
    // The points are evenly spaced in x while y doubles (1, 2, 4, 8), so they don't lie on a
    // straight line.
    const Vector p0(-1, 1, 0), p1(0, 2, 0), p2(1, 4, 0), p3(2, 8, 0);
    Vector out;
    float t = 0.0f;
    for (auto _ : state)
    {
        Interpolator_CurveInterpolate(kind, &p0, &p1, &p2, &p3, t, &out);
        t = t < 1.0f ? t + 0.001f : 0.0f;
        benchmark::DoNotOptimize(out);
    }
}
// Each Arg registers a separate run of the same function, with the interpolation type passed
// through state.range(0).
BENCHMARK(BM_CurveInterpolate)->Arg(INTERPOLATE_CATMULLROM_NORMALIZE_X)->Arg(INTERPOLATE_LINEAR_INTERP)->Arg(INTERPOLATE_KOCHANEK_BARTELS);

static void BM_ImprovedNoise(benchmark::State& state)
{
    float x = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ImprovedNoise(Vector(x, 1.5f, -2.25f)));
        // Moves the sample point, so successive calls don't repeat one input.
        x += 0.01f;
    }
}
BENCHMARK(BM_ImprovedNoise);

static void BM_ExpressionEvaluate(benchmark::State& state)
{
    CExprEvaluator eval;
    // The variables and the expression are set once, so the loop times repeated Evaluate calls on
    // the same input.
    eval.SetVariable("value", 0.25f);
    eval.SetVariable("lo", -1.0f);
    eval.SetVariable("hi", 3.0f);
    eval.m_Expression = "clamp(rescale(value, 0, 1, lo, hi) * 2 + sin(value), lo, hi)";
    float result = 0.0f;
    for (auto _ : state)
    {
        // Both the return value and the result written through the argument are kept alive, so
        // neither can be optimized away.
        benchmark::DoNotOptimize(eval.Evaluate(result));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ExpressionEvaluate);

BENCHMARK_MAIN();
