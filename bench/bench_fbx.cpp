// The whole FBX conversion, `scenepress -binary` on a generated grid of 1000 x 1000 quads and of an
// eighth of that (skinned to two bones, per-corner normals, indexed UVs; set SP_FBX_BENCH_FILE to
// measure another file in place of the full grid),
// against Assimp's bare import of the same file (ReadFile with no post-processing) and against
// `assimp export <file> <out> -f assbin`; "-a" on the eighth grid with a take; "-a" on still and
// turning joints with a take of a million frames; "-a" on a joint driven by many curves that each
// give a conversion error of their own; many stacks sharing a layer of many curve nodes; many
// joints reading their properties from a large template; and a mesh with
// many small blend shapes, whose peak memory is bounded by the file's decoded arrays. Each round
// runs the programs one after the other, so a busy machine slows all alike; the counters give
// each one's wall and CPU seconds and peak resident memory, and the conversion's share of the
// references.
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

#include "bench/benchprocess.h"
#include "bench/fbxgen.h"

namespace
{
const char kBareImport[] = "--bare-import";

using Run = ProgramRun;

std::string g_Self;

struct Program
{
    const char* m_pName;
    std::vector<std::string> m_Args;
    int m_nOkStatus;
};

// Runs the programs one after the other each round, so a busy machine slows all alike; the
// iteration time is the measured one's. Counters: each program's mean wall and CPU seconds and
// peak MB, and the measured one's share of each other one's (mean, CPU, worst round, memory).
// The programs' totals, empty when one failed.
std::vector<Run> RunRounds(benchmark::State& state, const std::vector<Program>& programs, size_t measured)
{
    std::vector<Run> total(programs.size());
    std::vector<double> worstShare(programs.size(), 0.0);
    for (auto _ : state)
    {
        std::vector<Run> runs;
        for (const Program& p : programs)
        {
            runs.push_back(RunProgram(p.m_Args, p.m_nOkStatus));
            if (!runs.back().m_bOk)
            {
                state.SkipWithError((std::string(p.m_pName) + " failed").c_str());
                return {};
            }
        }
        state.SetIterationTime(runs[measured].m_Seconds);
        for (size_t i = 0; i < runs.size(); ++i)
        {
            total[i].m_Seconds += runs[i].m_Seconds;
            total[i].m_CpuSeconds += runs[i].m_CpuSeconds;
            total[i].m_PeakMB = std::max(total[i].m_PeakMB, runs[i].m_PeakMB);
            worstShare[i] = std::max(worstShare[i], runs[measured].m_Seconds / runs[i].m_Seconds);
        }
    }
    const double n = double(state.iterations());
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const std::string name = programs[i].m_pName;
        state.counters[name + "_s"] = total[i].m_Seconds / n;
        state.counters[name + "_cpu_s"] = total[i].m_CpuSeconds / n;
        state.counters[name + "_MB"] = total[i].m_PeakMB;
        if (i == measured)
            continue;
        state.counters["x_" + name] = total[measured].m_Seconds / total[i].m_Seconds;
        state.counters["x_" + name + "_cpu"] = total[measured].m_CpuSeconds / total[i].m_CpuSeconds;
        state.counters["x_" + name + "_worst"] = worstShare[i];
        state.counters["x_" + name + "_MB"] = total[measured].m_PeakMB / total[i].m_PeakMB;
    }
    return total;
}

// Writes make()'s bytes to path in a child process: a spawned program's peak memory starts from
// its parent's, which making a large file would raise.
template <class Make>
bool WriteInChild(const std::string& path, Make make)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(FbxWriteFile(path.c_str(), make()) ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file at path, written by make() when it is missing; false when it cannot be made.
template <class Make>
bool EnsureFile(const std::string& path, Make make)
{
    return access(path.c_str(), R_OK) == 0 || WriteInChild(path, make);
}

std::vector<std::string> Scenepress(const std::string& file, const std::string& out, bool bAnimation)
{
    std::vector<std::string> args = {SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4", "-binary", "-i", file, "-o", out};
    if (bAnimation)
        args.push_back("-a");
    return args;
}

std::string TempName(const char* pExtension)
{
    return "/tmp/scenepress_bench_" + std::to_string(long(getpid())) + pExtension;
}

void BM_Conversion(benchmark::State& state)
{
    // The grid's side: 1000 is the full million quads, 354 about an eighth of them.
    const int side = int(state.range(0));
    std::string file;
    if (side == 1000)
        file = FbxBenchFile([](const char* pPath) { return WriteInChild(pPath, [] { return FbxGenerateSkinnedGrid(1000); }); });
    else
    {
        file = "/tmp/scenepress_bench_grid_" + std::to_string(side) + ".fbx";
        if (!EnsureFile(file, [side] { return FbxGenerateSkinnedGrid(side); }))
            file.clear();
    }
    if (file.empty())
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string zef = TempName(".zef"), assbin = TempName(".assbin");
    RunRounds(state,
              {{"bare", {g_Self, kBareImport, file}, 0},
               {"scenepress", Scenepress(file, zef, false), 1},
               {"assbin", {"assimp", "export", file, assbin, "-f", "assbin"}, 0}},
              1);
    std::remove(zef.c_str());
    std::remove(assbin.c_str());
}

// "-a" on the eighth grid with a take of 300 frames that turns a bone: the meshes and skin are not
// needed for the keys.
void BM_Animation(benchmark::State& state)
{
    const std::string file = "/tmp/scenepress_bench_grid_354_take.fbx";
    if (!EnsureFile(file, [] { return FbxGenerateSkinnedGrid(354, 7400, 300); }))
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string zef = TempName(".zef");
    RunRounds(state, {{"bare", {g_Self, kBareImport, file}, 0}, {"scenepress", Scenepress(file, zef, true), 1}}, 1);
    std::remove(zef.c_str());
}

// "-a" on joints side by side under a root with a take of 999,999 frames (a million frames baked),
// against the model conversion of the same file: a joint without a curve on it or a parent is
// placed once, so still joints cost their number, not their number times the frames. range(0)
// joints, the first range(1) of them turning; 20 turning joints bake 20,000,000 node frames, the
// most that are baked.
void BM_JointTake(benchmark::State& state)
{
    const int joints = int(state.range(0)), animated = int(state.range(1)), frames = 999999;
    const std::string file = "/tmp/scenepress_bench_joints_" + std::to_string(joints) + "_" + std::to_string(animated) + ".fbx";
    if (!EnsureFile(file, [&] { return FbxGenerateJointTake(joints, animated, frames); }))
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string zef = TempName(".zef"), model = TempName("_model.zef");
    RunRounds(state, {{"model", Scenepress(file, model, false), 1}, {"scenepress", Scenepress(file, zef, true), 1}}, 1);
    std::remove(zef.c_str());
    std::remove(model.c_str());
}

// The conversion of a file (/tmp/scenepress_bench_<name>.fbx, written by make(true) when missing)
// against that of its reference (..._<name>_<reference>.fbx, by make(false)).
template <class Make>
void ConvertAgainstReference(benchmark::State& state, const std::string& name, const char* pReference, bool bAnimation, Make make)
{
    const std::string file = "/tmp/scenepress_bench_" + name + ".fbx";
    const std::string reference = "/tmp/scenepress_bench_" + name + "_" + pReference + ".fbx";
    if (!EnsureFile(file, [&] { return make(true); }) || !EnsureFile(reference, [&] { return make(false); }))
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string zef = TempName(".zef"), referenceZef = TempName("_reference.zef");
    RunRounds(state,
              {{pReference, Scenepress(reference, referenceZef, bAnimation), 1}, {"scenepress", Scenepress(file, zef, bAnimation), 1}},
              1);
    std::remove(zef.c_str());
    std::remove(referenceZef.c_str());
}

// "-a" on a joint that range(0) curves drive, each holding one key time more than its values: the
// reader lists a conversion error per curve, each with its own text, which must cost their number,
// not its square. The reference is the same file with whole curves, which lists none.
void BM_ConversionErrors(benchmark::State& state)
{
    const int curves = int(state.range(0));
    ConvertAgainstReference(state, "curve_errors_" + std::to_string(curves), "whole", true,
                            [curves](bool bMismatched) { return FbxGenerateCurves(curves, bMismatched); });
}

// range(0) stacks that share one layer of range(0) curve nodes on a joint: the reference is the
// same file in which only the first stack plays that layer and each other one has an empty layer of
// its own. Binding the layer once for all its stacks keeps the two alike (x_separate near 1) and
// both linear in the counts: doubling them doubles the time.
void BM_SharedLayer(benchmark::State& state)
{
    const int n = int(state.range(0));
    ConvertAgainstReference(state, "shared_layer_" + std::to_string(n), "separate", false,
                            [n](bool bShared) { return FbxGenerateSharedLayer(n, n, bShared); });
}

// range(0) joints that set none of their properties under a model template of range(1) records:
// each property a joint reads falls through to the template. The reference is the same file with
// the template under a type no object has. Finding template properties by name keeps the two alike
// and linear in the counts.
void BM_TemplateLookups(benchmark::State& state)
{
    const int models = int(state.range(0)), records = int(state.range(1));
    ConvertAgainstReference(state, "template_" + std::to_string(models) + "_" + std::to_string(records), "unused", false,
                            [models, records](bool bUsed) { return FbxGenerateTemplatedModels(models, records, bUsed); });
}

// 103 blend shapes of 8 points each on a mesh of 200,000 points: the conversion's peak memory
// against the file's arrays once decoded (the bound is three times them plus 100 MB, x_bound at
// most 1) and against the bare import.
void BM_BlendShapes(benchmark::State& state)
{
    const std::string file = "/tmp/scenepress_bench_blendshapes.fbx";
    const int kPoints = 200000, kShapes = 103, kPointsPerShape = 8;
    if (!EnsureFile(file, [] { return FbxGenerateBlendShapes(kPoints, kShapes, kPointsPerShape); }))
    {
        state.SkipWithError("no input file");
        return;
    }
    const std::string zef = TempName(".zef");
    const std::vector<Run> total =
        RunRounds(state, {{"bare", {g_Self, kBareImport, file}, 0}, {"scenepress", Scenepress(file, zef, false), 1}}, 1);
    std::remove(zef.c_str());
    if (total.empty())
        return;
    const double decodedMB = double(FbxBlendShapesDecodedBytes(kPoints, kShapes, kPointsPerShape)) / (1024.0 * 1024.0);
    const double boundMB = 3 * decodedMB + 100;
    state.counters["decoded_MB"] = decodedMB;
    state.counters["bound_MB"] = boundMB;
    state.counters["x_bound"] = total[1].m_PeakMB / boundMB;
}
} // namespace

BENCHMARK(BM_Conversion)->Name("FbxToZefBinary")->Arg(354)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Animation)->Name("FbxAnimationToZef")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JointTake)
    ->Name("FbxJointTakeToZef")
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({1000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ConversionErrors)
    ->Name("FbxConversionErrorsToZef")
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SharedLayer)
    ->Name("FbxSharedLayerToZef")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_TemplateLookups)
    ->Name("FbxTemplateLookupsToZef")
    ->Args({1000, 10000})
    ->Args({2000, 20000})
    ->Args({4000, 40000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BlendShapes)->Name("FbxBlendShapesToZef")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
