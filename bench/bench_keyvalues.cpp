#include <benchmark/benchmark.h>

#include <string>

#include "foundation/keyvalues.h"
#include "foundation/utlbuffer.h"

namespace
{
// About nBytes of text shaped like material and entity files: sections of quoted keys with
// numbers, vectors and names, a nested block per section, comments and a condition now and then.
std::string MakeText(size_t nBytes)
{
    std::string text;
    text.reserve(nBytes + 1024);
    text += "\"root\"\n{\n";
    for (int section = 0; text.size() < nBytes; ++section)
    {
        text += "\t\"entity_" + std::to_string(section) + "\"\n\t{\n";
        text += "\t\t// placed by the level tools\n";
        text += "\t\t\"classname\"\t\"prop_static\"\n";
        text += "\t\t\"id\"\t\"" + std::to_string(section * 7) + "\"\n";
        text += "\t\t\"origin\"\t\"" + std::to_string(section % 97) + ".5 -12.25 64\"\n";
        text += "\t\t\"scale\"\t\"1.0\"\n";
        text += "\t\t\"model\"\t\"models/props/crate_" + std::to_string(section % 13) + ".mdl\"\n";
        text += "\t\tskin " + std::to_string(section % 4) + "\n";
        text += "\t\t\"lowend\"\t\"1\"\t[$X360]\n";
        text += "\t\t\"connections\"\n\t\t{\n";
        text += "\t\t\t\"OnTrigger\"\t\"door_" + std::to_string(section) + ",Open,,0,-1\"\n";
        text += "\t\t\t\"OnBreak\"\t\"0x00000000deadbeef\"\n";
        text += "\t\t}\n\t}\n";
    }
    text += "}\n";
    return text;
}
}  // namespace

static void BM_KeyValuesParse(benchmark::State& state)
{
    const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state)
    {
        KeyValues* kv = new KeyValues("root");
        CUtlByteBuffer buf(text.data(), static_cast<int>(text.size()),
                           CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        kv->LoadFromBuffer("bench.txt", buf);
        benchmark::DoNotOptimize(kv->GetFirstSubKey());
        kv->Destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KeyValuesParse)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
