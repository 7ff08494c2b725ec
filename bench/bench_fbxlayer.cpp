// FBX layer import (Assimp's ReadFile, the record scan and the derived scene) against Assimp's
// bare ReadFile of the same file, with no post-processing in either. The file is a generated grid
// of 1000 x 1000 quads, skinned to two bones, with per-corner normals and indexed UVs (set
// SP_FBX_BENCH_FILE to measure another file). Each import runs in a child process so that its
// peak resident memory is its own; the counters give it in MB, and the child's CPU seconds (user
// plus system), which a busy machine disturbs less than the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
        r.m_nOk = work() ? 1 : 0;
        r.m_Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        r.m_PeakKB = usage.ru_maxrss;
        r.m_CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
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
    static std::string s_Path;
    if (!s_Path.empty())
        return s_Path;
    if (const char* p = std::getenv("SP_FBX_BENCH_FILE"))
        return s_Path = p;
    s_Path = "/tmp/scenepress_bench_grid_1000.fbx";
    if (access(s_Path.c_str(), R_OK) != 0)
        RunInChild([] { return FbxWriteFile(s_Path.c_str(), FbxGenerateSkinnedGrid(1000)); });
    return s_Path;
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

template <bool (*Import)(const std::string&)>
void BM_Import(benchmark::State& state)
{
    LoggingSystem_ResetCurrentLoggingState();
    const std::string& path = BenchFile();
    long peakKB = 0;
    double cpu = 0;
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
    }
    state.counters["peak_MB"] = double(peakKB) / 1024.0;
    state.counters["cpu_s"] = cpu / double(state.iterations());
}
} // namespace

BENCHMARK_TEMPLATE(BM_Import, BareReadFile)->Name("AssimpReadFile")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_Import, LayerImport)->Name("FbxLayerImport")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
