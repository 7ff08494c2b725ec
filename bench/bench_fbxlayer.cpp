// FBX layer import (Assimp's ReadFile, the record scan and the derived scene) against Assimp's
// bare ReadFile of the same file, with no post-processing in either. The file is a generated grid
// of 1000 x 1000 quads, skinned to two bones, with per-corner normals and indexed UVs (set
// SP_FBX_BENCH_FILE to measure another file). Each import runs in a child process so that its
// peak resident memory is its own; the counters give it in MB, and the child's CPU seconds (user
// plus system), which a busy machine disturbs less than the wall time.
//
// The same for a crafted file: one triangle in a mesh of 11 million points whose 256 MB of
// coordinates are deflated into a few hundred KB, also converted whole by `scenepress -binary`,
// against inflating that array once into memory of its decoded size. Its counters add the decoded
// size and x_bound, the peak over three times the decoded data plus 100 MB (at most 1 wanted).
//
// And a file of 16 such meshes, 4 MB whose arrays add up to 4 GB of coordinates, read and converted
// in a child limited to 6 GB of address space: how long until it is refused (or memory runs out),
// at what peak, against inflating one of its arrays once. The counters add refused (1 when the
// import refused the file) or exit_status (the converter's: 0 refused, 255 a fatal error).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/benchprocess.h"
#include "bench/fbxgen.h"
#include "importers/fbx/layer/fbximporter.h"
#include "platform/corert/dbg.h"

namespace
{
struct ChildResult
{
    double m_Seconds = 0;
    double m_CpuSeconds = 0;
    long m_PeakKB = 0;
    int m_nOk = 0;
};

// Runs work in a child process; its wall time and peak resident size come back through a pipe.
template <class F>
ChildResult RunInChild(F work)
{
    int fds[2];
    ChildResult result;
    if (pipe(fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        ChildResult r;
        r.m_nOk = int(work());
        r.m_Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{}, children{};
        getrusage(RUSAGE_SELF, &usage);
        // A program the work ran and waited for counts with its own peak.
        getrusage(RUSAGE_CHILDREN, &children);
        r.m_PeakKB = std::max(usage.ru_maxrss, children.ru_maxrss);
        for (const rusage& u : {usage, children})
            r.m_CpuSeconds +=
                double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        const ssize_t n = write(fds[1], &r, sizeof(r));
        _exit(n == ssize_t(sizeof(r)) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0)
    {
        if (read(fds[0], &result, sizeof(result)) != ssize_t(sizeof(result)))
            result = ChildResult();
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return result;
}

const std::string& BenchFile()
{
    // Written by a child, so that the grid's memory never counts in a measured child.
    return FbxBenchFile([](const char* pPath) {
        return RunInChild([pPath] { return FbxWriteFile(pPath, FbxGenerateSkinnedGrid(1000)); }).m_nOk != 0;
    });
}

// 256 MB of coordinates, three doubles a point.
constexpr size_t kBigPoints = (size_t(256) << 20) / 24;
constexpr double kBigDecodedMB = double(kBigPoints * 24) / double(1 << 20);

const std::string& BigArrayFile()
{
    static std::string s_Path;
    if (s_Path.empty())
    {
        const std::string path = "/tmp/scenepress_bench_bigarray.fbx";
        if (access(path.c_str(), R_OK) == 0 ||
            RunInChild([&] { return FbxWriteFile(path.c_str(), FbxGenerateBigVertexArray(kBigPoints)); }).m_nOk)
            s_Path = path;
    }
    return s_Path;
}

// 16 meshes of the same points: each array stays under the limit of one array, together they do not.
constexpr int kManyMeshes = 16;
constexpr rlim_t kAddressLimit = rlim_t(6) << 30;

const std::string& ManyBigArraysFile()
{
    static std::string s_Path;
    if (s_Path.empty())
    {
        const std::string path = "/tmp/scenepress_bench_manybigarrays.fbx";
        if (access(path.c_str(), R_OK) == 0 ||
            RunInChild([&] { return FbxWriteFile(path.c_str(), FbxGenerateBigVertexArray(kBigPoints, 7400, kManyMeshes)); }).m_nOk)
            s_Path = path;
    }
    return s_Path;
}

void LimitAddressSpace()
{
    const rlimit limit{kAddressLimit, kAddressLimit};
    setrlimit(RLIMIT_AS, &limit);
}

// The least a reader can do with the crafted file: inflate its (first) vertex array once into
// memory of the decoded size.
bool InflateOnce(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;)
        bytes.append(buf, n);
    std::fclose(f);
    const size_t at = bytes.find("Verticesd");
    if (at == std::string::npos || bytes.size() < at + 21)
        return false;
    uint32_t header[3]; // count, encoding, deflated length
    std::memcpy(header, bytes.data() + at + 9, sizeof(header));
    if (bytes.size() - at - 21 < header[2])
        return false;
    std::unique_ptr<double[]> values(new double[header[0]]);
    uLongf size = uLongf(header[0]) * sizeof(double);
    return uncompress(reinterpret_cast<Bytef*>(values.get()), &size, reinterpret_cast<const Bytef*>(bytes.data() + at + 21),
                      header[2]) == Z_OK &&
           size == uLongf(header[0]) * sizeof(double);
}

// The whole conversion, as a program of its own.
bool ConvertBinary(const std::string& path)
{
    const std::string zef = "/tmp/scenepress_bench_bigarray_" + std::to_string(long(getpid())) + ".zef";
    const bool bOk = RunProgram({SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4", "-binary", "-i", path, "-o", zef}, 1).m_bOk;
    std::remove(zef.c_str());
    return bOk;
}

bool BareReadFile(const std::string& path)
{
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, true);
    return importer.ReadFile(path, 0) != nullptr;
}

bool LayerImport(const std::string& path)
{
    FbxManager* pManager = FbxManager::Create();
    FbxImporter* pImporter = FbxImporter::Create(pManager, "");
    bool bOk = pImporter->Initialize(path.c_str(), -1, FbxIOSettings::Create(pManager, "IOSRoot"));
    FbxScene* pScene = FbxScene::Create(pManager, "");
    bOk = bOk && pImporter->Import(pScene);
    pManager->Destroy();
    return bOk;
}

// 1 when the layer reads the file (in 6 GB of address space), 2 when it refuses it.
int LayerImportOutcome(const std::string& path)
{
    LimitAddressSpace();
    return LayerImport(path) ? 1 : 2;
}

// The converter's exit status (in 6 GB of address space) plus 1: 1 refused, 2 written, 256 ended by
// a fatal error.
int ConvertOutcome(const std::string& path)
{
    LimitAddressSpace();
    const std::string zef = "/tmp/scenepress_bench_many_" + std::to_string(long(getpid())) + ".zef";
    const ProgramRun run = RunProgram({SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4", "-binary", "-i", path, "-o", zef}, 1);
    std::remove(zef.c_str());
    return run.m_nExitStatus + 1;
}

// Counters of the outcome a run returns, less 1.
constexpr char kRefused[] = "refused";
constexpr char kExitStatus[] = "exit_status";

// Import returns true when the run went as wanted, or an outcome from 1 up that pOutcome names.
template <auto Import, const std::string& (*File)() = BenchFile, const char* pOutcome = nullptr>
void BM_Import(benchmark::State& state)
{
    LoggingSystem_ResetCurrentLoggingState();
    const std::string& path = File();
    if (path.empty())
    {
        state.SkipWithError("no input file");
        return;
    }
    long peakKB = 0;
    double cpu = 0;
    int outcome = 0;
    for (auto _ : state)
    {
        const ChildResult r = RunInChild([&] { return Import(path); });
        if (!r.m_nOk)
        {
            state.SkipWithError("import failed");
            return;
        }
        state.SetIterationTime(r.m_Seconds);
        peakKB = std::max(peakKB, r.m_PeakKB);
        cpu += r.m_CpuSeconds;
        outcome = r.m_nOk;
    }
    state.counters["peak_MB"] = double(peakKB) / 1024.0;
    state.counters["cpu_s"] = cpu / double(state.iterations());
    if constexpr (pOutcome != nullptr)
        state.counters[pOutcome] = outcome - 1;
    if (File == BigArrayFile)
    {
        state.counters["decoded_MB"] = kBigDecodedMB;
        state.counters["x_bound"] = double(peakKB) / 1024.0 / (3 * kBigDecodedMB + 100);
    }
}
} // namespace

BENCHMARK_TEMPLATE(BM_Import, BareReadFile)->Name("AssimpReadFile")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, LayerImport)->Name("FbxLayerImport")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, InflateOnce, BigArrayFile)
    ->Name("BigArray/InflateOnce")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, LayerImport, BigArrayFile)
    ->Name("BigArray/FbxLayerImport")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, ConvertBinary, BigArrayFile)
    ->Name("BigArray/ScenepressBinary")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_TEMPLATE(BM_Import, InflateOnce, ManyBigArraysFile)
    ->Name("ManyBigArrays/InflateOne")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, LayerImportOutcome, ManyBigArraysFile, kRefused)
    ->Name("ManyBigArrays/FbxLayerImport")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, ConvertOutcome, ManyBigArraysFile, kExitStatus)
    ->Name("ManyBigArrays/ScenepressBinary")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
