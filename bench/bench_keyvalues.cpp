#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchratio.h"
#include "datamodel/datamodel.h"
#include "datamodel/dmelementframework.h"
#include "foundation/keyvalues.h"
#include "foundation/utlbuffer.h"
#include "serializers/dmserializers.h"
#include "serializers/kvimport/importkmt.h"
#include "tests/fakes/nullfilesystem.h"
#include "tests/fakes/textfilesystem.h"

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

// A block of nKeys distinct quoted keys with numbers, as a material's parameters are written.
std::string MakeBlock(const char* pName, int nKeys, const char* pPrefix, const char* pAfterValue = "")
{
    std::string text = std::string("\"") + pName + "\"\n{\n";
    for (int i = 0; i < nKeys; ++i)
        text += std::string("\t\"") + pPrefix + std::to_string(i) + "\"\t\"" + std::to_string(i) + "\"" + pAfterValue +
                "\n";
    text += "}\n";
    return text;
}

KeyValues* ReadText(const std::string& text, IVaultFileSystem* pFileSystem = nullptr)
{
    KeyValues* kv = new KeyValues("root");
    kv->LoadFromText("main.txt", text.c_str(), pFileSystem);
    return kv;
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

// A file whose "#base" file holds the given number of keys, none of which the file has: every one
// is merged in. The reference reads the same file through "#include", which appends it whole.
static void BM_KeyValuesBaseMerge(benchmark::State& state)
{
    CTextFileSystem fs;
    fs.m_Files["base.txt"] = MakeBlock("base", int(state.range(0)), "$key");
    const std::string own = MakeBlock("material", 1, "$own");
    MeasureAgainstReference(
        state, "include",
        [&] { ReadText("#base \"base.txt\"\n" + own, &fs)->Destroy(); },
        [&] { ReadText("#include \"base.txt\"\n" + own, &fs)->Destroy(); });
}
BENCHMARK(BM_KeyValuesBaseMerge)->Arg(10000)->Arg(40000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A file of as many "#base" lines as one read follows, each naming one small file, over a block of
// the given number of keys that the small file adds one key to. The reference reads the file's own
// text.
static void BM_KeyValuesManyBases(benchmark::State& state)
{
    CTextFileSystem fs;
    fs.m_Files["small.txt"] = "\"small\"\n{\n\t\"params\"\n\t{\n\t\t\"$extra\"\t\"1\"\n\t}\n}\n";
    std::string bases;
    for (int i = 0; i < 1024; ++i)
        bases += "#base \"small.txt\"\n";
    const std::string own = "\"material\"\n{\n" + MakeBlock("params", int(state.range(0)), "$key") + "}\n";
    MeasureAgainstReference(
        state, "plain", [&] { ReadText(bases + own, &fs)->Destroy(); }, [&] { ReadText(own)->Destroy(); });
}
BENCHMARK(BM_KeyValuesManyBases)->Arg(10000)->Arg(40000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One block of the given number of kept keys followed by as many that a condition drops. The
// reference reads a block of as many keys without conditions.
static void BM_KeyValuesDroppedKeys(benchmark::State& state)
{
    const int nKeys = int(state.range(0));
    const auto twoRuns = [nKeys](const char* pSecond, const char* pAfterValue) {
        const std::string first = MakeBlock("block", nKeys, "kept");
        const std::string second = MakeBlock("block", nKeys, pSecond, pAfterValue);
        // The first block without its "}", the second without its heading and "{".
        return first.substr(0, first.size() - 2) + second.substr(second.find('{') + 2);
    };
    const std::string text = twoRuns("dropped", " [$NO_SUCH_PLATFORM]");
    const std::string reference = twoRuns("more", "");
    MeasureAgainstReference(
        state, "kept", [&] { ReadText(text)->Destroy(); }, [&] { ReadText(reference)->Destroy(); });
}
BENCHMARK(BM_KeyValuesDroppedKeys)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A material patch's block of the given number of keys merged into a material of as many keys: an
// "insert" block of new keys, or a "replace" block of the material's own. The reference reads the
// two texts.
static void BM_KmtPatchMerge(benchmark::State& state)
{
    const int nKeys = int(state.range(0));
    const bool bReplace = state.range(1) != 0;
    const std::string material = MakeBlock("Shader", nKeys, "$key");
    const std::string patch = MakeBlock(bReplace ? "replace" : "insert", nKeys, bReplace ? "$key" : "$new");
    CImportKMT importer;
    MeasureAgainstReference(
        state, "read",
        [&] {
            KeyValues* pTarget = ReadText(material);
            KeyValues* pPatch = ReadText(patch);
            importer.MergePatchKeys(pTarget, pPatch, bReplace);
            pTarget->Destroy();
            pPatch->Destroy();
        },
        [&] {
            ReadText(material)->Destroy();
            ReadText(patch)->Destroy();
        });
}
BENCHMARK(BM_KmtPatchMerge)
    ->ArgNames({"keys", "replace"})
    ->ArgsProduct({{10000, 40000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A material of n parameters read into an element, against reading its text. Every round after the
// first finds the parameter names known, so each is looked up among the element's attributes; the
// ratio stays flat from one size to the next when that lookup does not walk them.
static void BM_KmtManyParameters(benchmark::State& state)
{
    static const bool s_bConnected = ConnectDataModel(NullFileSystemFactory) && InitDataModel() != 0;
    (void)s_bConnected;
    g_pDataModel->SetUndoEnabled(false);
    const std::string material = MakeBlock("Shader", int(state.range(0)), "$param");
    MeasureAgainstReference(
        state, "read",
        [&] {
            CUtlByteBuffer buf(material.data(), int(material.size()),
                               CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
            DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
            if (!g_pDataModel->Unserialize(buf, "kmt", "", nullptr, "bench_material.kmt", CR_DELETE_NEW, hRoot))
                abort();
            const DmFileId_t fileid = g_pDataModel->FindFileId("bench_material.kmt");
            g_pDataModel->UnloadFile(fileid);
            g_pDataModel->RemoveFileId(fileid);
            g_pDmElementFramework->BeginEdit();
        },
        [&] { ReadText(material)->Destroy(); });
}
BENCHMARK(BM_KmtManyParameters)->Arg(10000)->Arg(40000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
