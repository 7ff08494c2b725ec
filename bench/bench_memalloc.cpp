// One large block grown a page at a time through the platform allocator, as a container growing in
// fixed steps grows it: from 4 MiB (where the allocator's huge-page advice starts) to 16, 32 and
// 64 MiB, each new page written once. The reference is the C library's realloc of the same steps,
// measured in the same run. Growth that stays linear keeps the time per MiB steady as the size
// doubles; a block copied on every growth makes it climb with the size.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/benchratio.h"
#include "platform/corert/memalloc.h"

namespace
{
constexpr size_t kPage = 4096;
constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kFirst = 4 * kMiB;

template <class Realloc, class Free>
void GrowByPages(size_t nLast, Realloc&& realloc, Free&& free)
{
    char* p = nullptr;
    for (size_t n = kFirst; n <= nLast; n += kPage)
    {
        p = static_cast<char*>(realloc(p, n));
        if (!p)
            abort();
        p[n - kPage] = 1;
    }
    benchmark::DoNotOptimize(p);
    free(p);
}

// Arguments: the last size in MiB.
void BM_ReallocGrowthByPages(benchmark::State& state)
{
    const size_t nLast = size_t(state.range(0)) * kMiB;
    const auto ours = [&] {
        GrowByPages(
            nLast, [](void* p, size_t n) { return p ? g_pMemAlloc->Realloc(p, n) : g_pMemAlloc->Alloc(n); },
            [](void* p) { g_pMemAlloc->Free(p); });
    };
    const auto reference = [&] { GrowByPages(nLast, [](void* p, size_t n) { return std::realloc(p, n); }, std::free); };
    MeasureAgainstReference(state, "realloc", ours, reference);
    state.counters["ms / MiB"] = state.counters["median_s"] * 1e3 / double(state.range(0) - kFirst / kMiB);
}
}  // namespace

BENCHMARK(BM_ReallocGrowthByPages)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

BENCHMARK_MAIN();
