/*
 * Times growing a vector at its tail and at its head, appending to a string, and taking and
 * returning pool blocks. Each benchmark repeats a fixed batch per iteration and passes iterations
 * times batch size to SetItemsProcessed, so rates are per single operation.
 */
#include <benchmark/benchmark.h>

#include "foundation/mempool.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

static void BM_VectorAddToTailFloat(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // Built inside the timed loop, so each iteration starts empty and pays for growth and
        // release too.
        CUtlVector<float> v;
        for (int i = 0; i < n; ++i)
            v.AddToTail(float(i));
        benchmark::DoNotOptimize(v.Base());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorAddToTailFloat)->Arg(1000)->Arg(100000);

static void BM_VectorInsertHeadString(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CUtlString text("joint_name_0001");
    for (auto _ : state)
    {
        CUtlVector<CUtlString> v;
        for (int i = 0; i < n; ++i)
            v.AddToHead(text);
        benchmark::DoNotOptimize(v.Base());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorInsertHeadString)->Arg(1000);

static void BM_StringAppend(benchmark::State& state)
{
    for (auto _ : state)
    {
        CUtlString s;
        // Ends at 256 * 4 = 1024 characters, but the rate counts the 256 appends.
        for (int i = 0; i < 256; ++i)
            s.Append("abcd");
        benchmark::DoNotOptimize(s.Get());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_StringAppend);

static void BM_PoolAllocFree(benchmark::State& state)
{
    CUtlFixedBlockPool pool(96, 1024, CUtlFixedBlockPool::GROW_SLOW, "bench pool");
    void* blocks[512];
    for (auto _ : state)
    {
        // All 512 blocks are live before the first is freed, so no block can be reused within a
        // round.
        for (void*& p : blocks)
            p = pool.Alloc(96);
        for (void* p : blocks)
            pool.Free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_PoolAllocFree);

BENCHMARK_MAIN();
