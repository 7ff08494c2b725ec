// Animation logs on the converter's road: one key per frame appended with redundant-key reduction at
// the importers' thresholds, to a position (Vector) and an orientation (Quaternion) log, for a joint
// that moves and for one that stands still; and a sequential key search over a long layer. The
// references are the same keys pushed into plain vectors and searched with std::upper_bound.
// Rates are keys per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/benchratio.h"
#include "datamodel/datamodel.h"
#include "elements/anim/dmelog.h"
#include "elements/elementregistry.h"
#include "mathlib/quaternion.h"

namespace
{

constexpr int kKeys = 1000000;
constexpr int kTicksPerFrame = 333;

void SetUpDataModel()
{
    static const bool s_bDone = [] {
        RegisterElementClasses();
        CDmFactoryRegistration::InstallFactories();
        g_pDataModel->SetUndoEnabled(false);
        // As the importers leave them for the whole conversion.
        CDmeTypedLogLayer<Vector>::s_threshold = 1e-6f;
        CDmeTypedLogLayer<Quaternion>::s_threshold = 1e-6f;
        return true;
    }();
    (void)s_bDone;
}

template <class T>
T FrameValue(int nFrame, bool bMoving);

template <>
Vector FrameValue<Vector>(int nFrame, bool bMoving)
{
    if (!bMoving)
        return Vector(1.5f, -2.0f, 0.25f);
    const float s = float(nFrame) * 0.01f;
    return Vector(std::sin(s), std::cos(s), s * 0.1f);
}

template <>
Quaternion FrameValue<Quaternion>(int nFrame, bool bMoving)
{
    Quaternion q;
    AxisAngleToQuaternion(Vector(0, 0, 1), bMoving ? 90.0f * std::sin(float(nFrame) * 0.01f) : 30.0f, q);
    return q;
}

template <class T>
const std::vector<T>& Frames(bool bMoving)
{
    static std::vector<T> s_Frames[2];
    std::vector<T>& frames = s_Frames[bMoving];
    if (frames.empty())
    {
        frames.reserve(kKeys);
        for (int i = 0; i < kKeys; ++i)
            frames.push_back(FrameValue<T>(i, bMoving));
    }
    return frames;
}

// Appending every frame's key to a log, against pushing the same times and values into two
// std::vectors, in one run (bench/benchratio.h).
template <class T>
void BM_AppendKeys(benchmark::State& state)
{
    SetUpDataModel();
    const bool bMoving = state.range(0) != 0;
    const std::vector<T>& frames = Frames<T>(bMoving);
    int nKept = 0;
    CDmeTypedLog<T>* pLog = nullptr;
    const auto append = [&] {
        pLog = CreateElement<CDmeTypedLog<T>>("log");
        for (int i = 0; i < kKeys; ++i)
            pLog->AppendKey(DmeTime_t(i * kTicksPerFrame), frames[size_t(i)], 0);
    };
    const auto destroy = [&] {
        nKept = pLog->GetTopLayer()->GetKeyCount();
        g_pDataModel->DestroyElement(pLog->GetTopLayer()->GetHandle());
        g_pDataModel->DestroyElement(pLog->GetHandle());
    };
    const auto pushBack = [&] {
        std::vector<DmeTime_t> times;
        std::vector<T> values;
        for (int i = 0; i < kKeys; ++i)
        {
            times.push_back(DmeTime_t(i * kTicksPerFrame));
            values.push_back(frames[size_t(i)]);
        }
        benchmark::DoNotOptimize(times.data());
        benchmark::DoNotOptimize(values.data());
    };
    MeasureAgainstReference(state, "vector", append, pushBack, destroy);
    state.counters["kept"] = double(nKept);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

CDmeTypedLog<float>* g_pLongLog = nullptr;

CDmeTypedLogLayer<float>* LongLayer()
{
    if (!g_pLongLog)
    {
        SetUpDataModel();
        g_pLongLog = CreateElement<CDmeTypedLog<float>>("long");
        CDmeTypedLogLayer<float>* pLayer = g_pLongLog->GetTopLayer();
        for (int i = 0; i < kKeys; ++i)
            pLayer->AppendKey(DmeTime_t(i * kTicksPerFrame), float(i), 0, false);
    }
    return g_pLongLog->GetTopLayer();
}

// Two queries per key, as playback between frames asks.
void BM_FindKeySequential_Layer(benchmark::State& state)
{
    const CDmeTypedLogLayer<float>* pLayer = LongLayer();
    for (auto _ : state)
    {
        int nSum = 0;
        for (int t = 0; t < kKeys * kTicksPerFrame; t += kTicksPerFrame / 2)
            nSum += pLayer->FindKey(DmeTime_t(t));
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

void BM_FindKeySequential_UpperBound(benchmark::State& state)
{
    std::vector<int> times;
    for (int i = 0; i < kKeys; ++i)
        times.push_back(i * kTicksPerFrame);
    for (auto _ : state)
    {
        int nSum = 0;
        for (int t = 0; t < kKeys * kTicksPerFrame; t += kTicksPerFrame / 2)
            nSum += int(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_AppendKeys, Vector)->ArgName("moving")->Arg(1)->Arg(0)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AppendKeys, Quaternion)->ArgName("moving")->Arg(1)->Arg(0)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKeySequential_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKeySequential_UpperBound)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_pLongLog)
    {
        g_pDataModel->DestroyElement(g_pLongLog->GetTopLayer()->GetHandle());
        g_pDataModel->DestroyElement(g_pLongLog->GetHandle());
    }
    return 0;
}
