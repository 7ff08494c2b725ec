// A measured path against its reference in one run: each round times the reference and the path one
// after the other, so a busy machine slows both alike; one warm-up round of each goes first. The
// counters give the median time of each (seconds), the ratio of the medians and the page faults of
// each per round (the first touch of fresh memory is expensive here, so they tell much of a time).
#pragma once
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

inline double MedianSeconds(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Page faults of the process so far: the first touch of fresh memory is a large share of a run here.
inline long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

template <class Fn>
double TimeSeconds(Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void NothingAfter() {}

// ours() and reference() each run once per round, after() untimed after ours; the state's
// iterations are the rounds (use manual time). The iteration time reported is ours.
template <class Ours, class Reference, class After = void (*)()>
void MeasureAgainstReference(benchmark::State& state, const char* pReferenceName, Ours&& ours, Reference&& reference,
                             After&& after = NothingAfter)
{
    reference();
    ours();
    after();
    std::vector<double> oursTimes, referenceTimes;
    long nOursFaults = 0, nReferenceFaults = 0;
    for (auto _ : state)
    {
        const long nBefore = MinorFaults();
        referenceTimes.push_back(TimeSeconds(reference));
        const long nAfterReference = MinorFaults();
        const long nBetween = MinorFaults();
        const double t = TimeSeconds(ours);
        nReferenceFaults += nAfterReference - nBefore;
        nOursFaults += MinorFaults() - nBetween;
        after();
        oursTimes.push_back(t);
        state.SetIterationTime(t);
    }
    const double flOurs = MedianSeconds(oursTimes);
    const double flReference = MedianSeconds(referenceTimes);
    state.counters["median_s"] = flOurs;
    state.counters[std::string(pReferenceName) + "_median_s"] = flReference;
    state.counters[std::string("x_") + pReferenceName] = flReference > 0 ? flOurs / flReference : 0.0;
    const double nRounds = double(std::max<int64_t>(1, state.iterations()));
    state.counters["faults"] = double(nOursFaults) / nRounds;
    state.counters[std::string(pReferenceName) + "_faults"] = double(nReferenceFaults) / nRounds;
}
