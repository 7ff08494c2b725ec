// Array attributes against std::vector: appending one value at a time through an element's typed
// member, bulk SetMultiple and CopyArray, and reading the values back.
#include <benchmark/benchmark.h>

#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

// Outside the anonymous namespace: the element factory befriends classes of the global namespace.
class CBenchArrays : public CDmElement
{
    DEFINE_ELEMENT(CBenchArrays, CDmElement)

public:
    // Binds each typed member to a named attribute of this element; the benchmarks reach the
    // arrays only through these members.
    void OnConstruction() override
    {
        m_Floats.Init(this, "floats");
        m_Vectors.Init(this, "vectors");
    }

    CDmArrayVar<float> m_Floats;
    CDmArrayVar<Vector> m_Vectors;
};

// The name given here is the one Owner passes to CreateElement, so the two must stay the same.
IMPLEMENT_ELEMENT_FACTORY(BenchArrays, CBenchArrays)

namespace
{

// Below 2^24 (16,777,216), so every index converts to float exactly and neighbouring values stay
// distinct.
constexpr int kFloats = 10'000'000;
constexpr int kVectors = 1'000'000;

// The one element all attribute benchmarks share, built on the first call because the initializer
// of a local static runs once. Factories have to be installed before CreateElement can resolve the
// class name, and undo is switched off before the first edit. The cast is unchecked and relies on
// the factory registration above.
CBenchArrays* Owner()
{
    static CBenchArrays* s_pOwner = [] {
        CDmFactoryRegistration::InstallFactories();
        g_pDataModel->SetUndoEnabled(false);
        const DmElementHandle_t h = g_pDataModel->CreateElement("BenchArrays", "bench");
        return static_cast<CBenchArrays*>(g_pDataModel->GetElement(h));
    }();
    return s_pOwner;
}

// T appears only in the return type, so callers must name it: Value<float>(3) is 1.5 and
// Value<Vector>(3) is (3, 4, 5).
template <class T>
T Value(int i);
template <>
float Value(int i)
{
    return float(i) * 0.5f;
}
template <>
Vector Value(int i)
{
    return Vector(float(i), float(i) + 1, float(i) + 2);
}

// Picks the array by element type, which lets one benchmark template serve both; the arrays keep
// their contents from one benchmark to the next.
template <class T>
CDmArrayVar<T>& Member();
template <>
CDmArrayVar<float>& Member()
{
    return Owner()->m_Floats;
}
template <>
CDmArrayVar<Vector>& Member()
{
    return Owner()->m_Vectors;
}

template <class T>
float Sum(const T& v)
{
    // Has to be a compile-time branch: a float has no x, y or z, so the other return would not
    // compile for it.
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return v.x + v.y + v.z;
}

// Two different sources, so no bulk set ever meets the values it would store and is skipped.
template <class T>
const std::vector<T>& Source(int n, int which)
{
    // One pair of vectors per element type, kept for the whole run and refilled only when n
    // changes. Source 1 is source 0 shifted by one index: for floats 0, 0.5, 1 against 0.5, 1,
    // 1.5, so they differ at every position. A returned reference shows new contents once a call
    // with another n refills that vector.
    static std::vector<T> s_Sources[2];
    std::vector<T>& s = s_Sources[which];
    if (int(s.size()) != n)
    {
        s.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            s[size_t(i)] = Value<T>(i + which);
    }
    return s;
}

template <class T>
void BM_AppendAndRead_Attribute(benchmark::State& state)
{
    const int n = int(state.range(0));
    CDmArrayVar<T>& member = Member<T>();
    for (auto _ : state)
    {
        // Emptied inside the loop, so each iteration appends from index 0 and the count ends at n.
        member.RemoveAll();
        for (int i = 0; i < n; ++i)
            member.AddToTail(Value<T>(i));
        float sum = 0;
        for (int i = 0; i < member.Count(); ++i)
            sum += Sum(member[i]);
        // Makes the sum count as used; otherwise the compiler could drop the whole read loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void BM_AppendAndRead_StdVector(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<T> v;
    for (auto _ : state)
    {
        // clear keeps the capacity, so only the first iteration pays for growing the vector.
        v.clear();
        for (int i = 0; i < n; ++i)
            v.push_back(Value<T>(i));
        float sum = 0;
        for (size_t i = 0; i < v.size(); ++i)
            sum += Sum(v[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void BM_SetMultiple_Attribute(benchmark::State& state)
{
    const int n = int(state.range(0));
    CDmArrayVar<T>& member = Member<T>();
    // Gives the array its n elements before SetMultiple overwrites them in place, and loads source
    // 1 because the loop starts with source 0.
    member.CopyArray(Source<T>(n, 1).data(), n);
    int which = 0;
    for (auto _ : state)
    {
        member.SetMultiple(0, n, Source<T>(n, which).data());
        which ^= 1;
        benchmark::DoNotOptimize(member.Base());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void BM_SetMultiple_StdVector(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Sized up front because std::copy writes over existing elements and never grows the vector.
    std::vector<T> v(Source<T>(n, 1));
    int which = 0;
    for (auto _ : state)
    {
        const std::vector<T>& s = Source<T>(n, which);
        std::copy(s.begin(), s.end(), v.begin());
        which ^= 1;
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void BM_CopyArray_Attribute(benchmark::State& state)
{
    const int n = int(state.range(0));
    CDmArrayVar<T>& member = Member<T>();
    int which = 0;
    for (auto _ : state)
    {
        member.CopyArray(Source<T>(n, which).data(), n);
        which ^= 1;
        benchmark::DoNotOptimize(member.Base());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void BM_CopyArray_StdVector(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<T> v;
    int which = 0;
    for (auto _ : state)
    {
        const std::vector<T>& s = Source<T>(n, which);
        // The first assign allocates room for n elements; later ones reuse it.
        v.assign(s.begin(), s.end());
        which ^= 1;
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Each attribute benchmark is followed by its std::vector counterpart at the same size, so the
// results print as pairs. Arg is the value the functions read as state.range(0). Registration
// happens before main, but the data model is not touched until a benchmark calls Owner.
BENCHMARK(BM_AppendAndRead_Attribute<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendAndRead_StdVector<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendAndRead_Attribute<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendAndRead_StdVector<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMultiple_Attribute<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMultiple_StdVector<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMultiple_Attribute<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMultiple_StdVector<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyArray_Attribute<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyArray_StdVector<float>)->Arg(kFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyArray_Attribute<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyArray_StdVector<Vector>)->Arg(kVectors)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the last benchmark, since Member returns references into this element. If a
    // filter left out the attribute benchmarks, Owner creates the element here just to have it
    // destroyed.
    g_pDataModel->DestroyElement(Owner()->GetHandle());
    return 0;
}
