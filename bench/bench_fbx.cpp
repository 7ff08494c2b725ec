// The whole FBX conversion, `scenepress -binary` on a generated grid of 1000 x 1000 quads and of an
// eighth of that (skinned to two bones, per-corner normals, indexed UVs; set SP_FBX_BENCH_FILE to
// measure another file in place of the full grid),
// against Assimp's bare import of the same file (ReadFile with no post-processing) and against
// `assimp export <file> <out> -f assbin`. Each round runs the three as programs one after the
// other, so a busy machine slows all three alike; the counters give each one's wall and CPU
// seconds and peak resident memory, and the conversion's share of the two references.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fbxgen.h"

extern char** environ;

namespace
{
const char kBareImport[] = "--bare-import";

struct Run
{
    bool m_bOk = false;
    double m_Seconds = 0;
    double m_CpuSeconds = 0;
    double m_PeakMB = 0;
};

// Runs a program (looked up on PATH) with its output thrown away; its exit status must be okStatus.
Run RunProgram(const std::vector<std::string>& args, int okStatus)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid)
        {
            run.m_Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.m_bOk = WIFEXITED(status) && WEXITSTATUS(status) == okStatus;
            run.m_CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            run.m_PeakMB = double(usage.ru_maxrss) / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

std::string g_Self;

void BM_Conversion(benchmark::State& state)
{
    // The grid's side: 1000 is the full million quads, 354 about an eighth of them.
    const int side = int(state.range(0));
    std::string file;
    if (side == 1000)
        file = FbxBenchFile([](const char* pPath) { return FbxWriteFile(pPath, FbxGenerateSkinnedGrid(1000)); });
    else
    {
        file = "/tmp/scenepress_bench_grid_" + std::to_string(side) + ".fbx";
        if (access(file.c_str(), R_OK) != 0 && !FbxWriteFile(file.c_str(), FbxGenerateSkinnedGrid(side)))
            file.clear();
    }
    if (file.empty())
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string dir = "/tmp/scenepress_bench_" + std::to_string(long(getpid()));
    const std::string zef = dir + ".zef", assbin = dir + ".assbin";
    Run total[3];
    double worstShare[2] = {};
    for (auto _ : state)
    {
        const Run bare = RunProgram({g_Self, kBareImport, file}, 0);
        const Run convert = RunProgram({SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4", "-binary", "-i", file, "-o", zef}, 1);
        const Run exported = RunProgram({"assimp", "export", file, assbin, "-f", "assbin"}, 0);
        if (!bare.m_bOk || !convert.m_bOk || !exported.m_bOk)
        {
            state.SkipWithError(!bare.m_bOk ? "bare import failed" : !convert.m_bOk ? "scenepress failed" : "assimp export failed");
            break;
        }
        state.SetIterationTime(convert.m_Seconds);
        const Run* runs[3] = {&bare, &convert, &exported};
        for (int i = 0; i < 3; ++i)
        {
            total[i].m_Seconds += runs[i]->m_Seconds;
            total[i].m_CpuSeconds += runs[i]->m_CpuSeconds;
            total[i].m_PeakMB = std::max(total[i].m_PeakMB, runs[i]->m_PeakMB);
        }
        worstShare[0] = std::max(worstShare[0], convert.m_Seconds / bare.m_Seconds);
        worstShare[1] = std::max(worstShare[1], convert.m_Seconds / exported.m_Seconds);
    }
    std::remove(zef.c_str());
    std::remove(assbin.c_str());
    const double n = double(state.iterations());
    const char* const kNames[] = {"bare", "scenepress", "assbin"};
    for (int i = 0; i < 3; ++i)
    {
        state.counters[std::string(kNames[i]) + "_s"] = total[i].m_Seconds / n;
        state.counters[std::string(kNames[i]) + "_cpu_s"] = total[i].m_CpuSeconds / n;
        state.counters[std::string(kNames[i]) + "_MB"] = total[i].m_PeakMB;
    }
    state.counters["x_bare"] = total[1].m_Seconds / total[0].m_Seconds;
    state.counters["x_bare_cpu"] = total[1].m_CpuSeconds / total[0].m_CpuSeconds;
    state.counters["x_bare_worst"] = worstShare[0];
    state.counters["x_bare_MB"] = total[1].m_PeakMB / total[0].m_PeakMB;
    state.counters["x_assbin"] = total[1].m_Seconds / total[2].m_Seconds;
    state.counters["x_assbin_MB"] = total[1].m_PeakMB / total[2].m_PeakMB;
}
} // namespace

BENCHMARK(BM_Conversion)->Name("FbxToZefBinary")->Arg(354)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // The bare import, run as a program of its own like the other two.
    if (argc == 3 && !std::strcmp(argv[1], kBareImport))
    {
        Assimp::Importer importer;
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, true);
        return importer.ReadFile(argv[2], 0) ? 0 : 1;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    g_Self = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
