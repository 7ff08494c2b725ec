// Name-table and tree insert/find against the standard ordered and hashed maps, in ns per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/utlnametable.h"
#include "foundation/utlrbtree.h"

namespace
{
// A name table holds at most 65535 strings; the other containers also run at the full 100k.
constexpr int kNameTableCount = 65535;
constexpr int kFullCount = 100000;

// Both vectors have the same length, and m_LookupOrder indexes into m_Texts. The trees below store
// pointers into these strings, so the texts must not change or move while a tree is in use.
struct Strings_t
{
    std::vector<std::string> m_Texts;  // insertion order
    std::vector<int> m_LookupOrder;    // a shuffle of the same indices
};

// Builds the set for a count on first use and caches it. References into a std::map stay valid
// when other keys are added, so a set returned earlier survives the creation of another size.
// Callers fetch their set before the timed loop.
const Strings_t& TestStrings(int nCount)
{
    static std::map<int, Strings_t> s_Sets;
    Strings_t& set = s_Sets[nCount];
    if (set.m_Texts.empty())
    {
        // Names shaped like attribute and element names: shared prefixes, varying tails.
        static const char* s_Prefixes[] = {"", "m_", "attr_", "joint_", "DmeMesh_", "position_", "baseStates/"};
        // Every set starts from the same seed and draws one number per name, so the smaller set's
        // names equal the first names of the larger one. Only the lookup orders differ.
        std::mt19937 rng(12345);
        for (int n = 0; n < nCount; ++n)
        {
            std::string text = s_Prefixes[rng() % 7];
            // The product wraps at 32 bits, which scatters neighbouring indices: n = 1 gives
            // 427799 and n = 2 gives 901187. Names therefore don't arrive in sorted order.
            text += std::to_string(n * 2654435761u % 1000003u);
            text += "_";
            // The index at the end makes every name unique, even where prefix and number coincide,
            // so each insert adds a new entry.
            text += std::to_string(n);
            set.m_Texts.push_back(text);
        }
        for (int n = 0; n < nCount; ++n)
            set.m_LookupOrder.push_back(n);
        // Finds then visit the names in an order unrelated to insertion, so they don't profit from
        // walking memory in the order it was filled.
        std::shuffle(set.m_LookupOrder.begin(), set.m_LookupOrder.end(), rng);
    }
    return set;
}

// kIsRate divides the total operations by the elapsed time and kInvert turns that into time per
// operation. For example, 100 iterations over 65535 names in 2 s give 2 / 6553500, about 305 ns.
void SetPerOp(benchmark::State& state, int nCount)
{
    // Seconds per operation, printed with an SI prefix ("450n" = 450 ns).
    state.counters["per_op"] = benchmark::Counter(double(state.iterations()) * nCount,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Orders by the characters. Without it the tree would have to compare the pointers themselves,
// which say nothing about the text.
bool CStringLess(const char* const& a, const char* const& b)
{
    return std::strcmp(a, b) < 0;
}

void BM_NameTable_Insert(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    for (auto _ : state)
    {
        // A new table per iteration makes every insert meet a new string. Its construction and
        // destruction are timed along with the inserts.
        CUtlNameTable table(0, 32, false);
        for (const std::string& text : set.m_Texts)
            benchmark::DoNotOptimize(table.AddString(text.c_str()));
    }
    SetPerOp(state, int(state.range(0)));
}

void BM_NameTable_Find(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    CUtlNameTable table(0, 32, false);
    for (const std::string& text : set.m_Texts)
        table.AddString(text.c_str());
    // The table was filled outside the loop, and the lookup order covers each stored name once, so
    // only successful lookups are measured.
    for (auto _ : state)
    {
        for (int n : set.m_LookupOrder)
            benchmark::DoNotOptimize(table.Find(set.m_Texts[n].c_str()));
    }
    SetPerOp(state, int(state.range(0)));
}

void BM_RBTree_Insert(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    for (auto _ : state)
    {
        // The tree's element is the bare pointer, so an insert copies no characters. The cached
        // set outlives the tree and keeps the text alive.
        CUtlRBTree<const char*, int> tree(0, 0, CStringLess);
        for (const std::string& text : set.m_Texts)
            benchmark::DoNotOptimize(tree.Insert(text.c_str()));
    }
    SetPerOp(state, int(state.range(0)));
}

void BM_RBTree_Find(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    CUtlRBTree<const char*, int> tree(0, 0, CStringLess);
    for (const std::string& text : set.m_Texts)
        tree.Insert(text.c_str());
    for (auto _ : state)
    {
        for (int n : set.m_LookupOrder)
            benchmark::DoNotOptimize(tree.Find(set.m_Texts[n].c_str()));
    }
    SetPerOp(state, int(state.range(0)));
}

// The standard maps run the same insert and lookup loops.
template <class Map>
void MapInsert(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    for (auto _ : state)
    {
        // The map's keys are std::string, so unlike the tree's inserts, these include copying each
        // text. Freeing the nodes at the end of the iteration is timed as well.
        Map map;
        int id = 0;
        for (const std::string& text : set.m_Texts)
            benchmark::DoNotOptimize(map.emplace(text, id++));
    }
    SetPerOp(state, int(state.range(0)));
}

template <class Map>
void MapFind(benchmark::State& state)
{
    const Strings_t& set = TestStrings(int(state.range(0)));
    Map map;
    int id = 0;
    for (const std::string& text : set.m_Texts)
        map.emplace(text, id++);
    for (auto _ : state)
    {
        // The key is already a std::string, so the lookup builds no temporary.
        for (int n : set.m_LookupOrder)
            benchmark::DoNotOptimize(map.find(set.m_Texts[n]));
    }
    SetPerOp(state, int(state.range(0)));
}

// These thin wrappers give each map type its own function, and so its own benchmark name.
void BM_StdMap_Insert(benchmark::State& state)
{
    MapInsert<std::map<std::string, int>>(state);
}

void BM_StdMap_Find(benchmark::State& state)
{
    MapFind<std::map<std::string, int>>(state);
}

void BM_StdUnorderedMap_Insert(benchmark::State& state)
{
    MapInsert<std::unordered_map<std::string, int>>(state);
}

void BM_StdUnorderedMap_Find(benchmark::State& state)
{
    MapFind<std::unordered_map<std::string, int>>(state);
}
} // namespace

BENCHMARK(BM_NameTable_Insert)->Arg(kNameTableCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameTable_Find)->Arg(kNameTableCount)->Unit(benchmark::kMillisecond);
// The run at kNameTableCount compares directly with the name table. The one at kFullCount shows
// how the cost grows beyond the table's limit.
BENCHMARK(BM_RBTree_Insert)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RBTree_Find)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_Insert)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_Find)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Insert)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Find)->Arg(kNameTableCount)->Arg(kFullCount)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
