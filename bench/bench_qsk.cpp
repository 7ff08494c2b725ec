// The QSK conversion as a user runs it: `scenepress` on a generated skinned grid of 200,000 triangles
// over a chain of 60 joints (about 40 MB, every triangle preceded by its material line, as exporters
// write them), to a binary and to a keyvalues2 ZEF file; and on files whose triangles each name a
// material of their own, 10,000 to 40,000 of them, whose time per material must not grow with
// their number. The reference is reading the same file into memory: a program that allocates the
// file's size and reads it there. Each round runs the reference and the conversion one after the
// other, so a busy machine slows both alike; one warm-up round goes first. The counters give the
// median wall times, their ratio, and the conversion's peak resident memory against the input's
// size. Last, 32,768 and 65,536 triangles whose material names an unkeyed hash would send to one
// slot convert against as many random names of the same length, in the same rounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/benchprocess.h"
#include "bench/benchratio.h"
#include "tests/craftedkeys.h"

namespace
{
constexpr int kGrid = 317;  // vertices per side: 2 * 316 * 316 = 199,712 triangles
constexpr int kJoints = 60;
const char* const kMaterials[] = {"body_skin.tga", "body_cloth.tga", "body_metal.tga", "body_eyes.tga"};
const char kReadIntoMemory[] = "--read-into-memory";

std::string g_Self;

// A grid of quads over a chain of joints: each vertex is weighted between the two joints nearest
// its row.
void WriteVertex(FILE* f, int x, int y)
{
    const float flRow = float(y) * float(kJoints - 1) / float(kGrid - 1);
    const int j = std::min(int(flRow), kJoints - 2);
    const float w = flRow - float(j);
    fprintf(f, "%d %.3f %.3f %.3f 0 0 1 %.4f %.4f 2 %d %.4f %d %.4f\n", j, x * 0.01f, y * 0.01f,
            0.001f * float((x * 7 + y * 3) % 50), float(x) / kGrid, float(y) / kGrid, j, 1.0f - w, j + 1, w);
}

struct Source
{
    std::string m_Path;
    int64_t m_nBytes = 0;
    int m_nTriangles = 0;
};

// Generated files, removed at exit.
std::vector<std::string> s_Generated;

// A new file named as a QSK file (the converter tells one by its extension), up to the end of its
// chain of joints.
FILE* CreateSourceFile(Source& s)
{
    char path[] = "/tmp/bench_qsk_XXXXXX.qsk";
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        abort();
    s.m_Path = path;
    s_Generated.push_back(s.m_Path);
    FILE* f = fdopen(fd, "w");
    fprintf(f, "// UPAXIS=Z\nversion 1\nnodes\n0 \"joint0\" -1\n");
    for (int j = 1; j < kJoints; ++j)
        fprintf(f, "%d \"joint%d\" %d\n", j, j, j - 1);
    fprintf(f, "end\n");
    return f;
}

void CloseSourceFile(Source& s, FILE* f)
{
    s.m_nBytes = ftell(f);
    fclose(f);
}

const Source& GetSource()
{
    static Source s;
    if (!s.m_Path.empty())
        return s;
    FILE* f = CreateSourceFile(s);
    fprintf(f, "skeleton\ntime 0\n");
    for (int j = 0; j < kJoints; ++j)
        fprintf(f, "%d 0 %.3f 0 0 0 0\n", j, j == 0 ? 0.0f : 7.07f / kJoints);
    fprintf(f, "end\ntriangles\n");
    for (int y = 0; y + 1 < kGrid; ++y)
    {
        for (int x = 0; x + 1 < kGrid; ++x)
        {
            const char* pMaterial = kMaterials[(x / 64 + y / 64) % 4];
            fprintf(f, "%s\n", pMaterial);
            WriteVertex(f, x, y);
            WriteVertex(f, x + 1, y);
            WriteVertex(f, x + 1, y + 1);
            fprintf(f, "%s\n", pMaterial);
            WriteVertex(f, x, y);
            WriteVertex(f, x + 1, y + 1);
            WriteVertex(f, x, y + 1);
            s.m_nTriangles += 2;
        }
    }
    fprintf(f, "end\n");
    CloseSourceFile(s, f);
    return s;
}

// One triangle per material name, on the same grid and joints.
void WriteMaterialsSource(Source& s, const std::vector<std::string>& names)
{
    FILE* f = CreateSourceFile(s);
    fprintf(f, "triangles\n");
    for (size_t i = 0; i < names.size(); ++i)
    {
        const int x = int(i) % (kGrid - 1), y = int(i) / (kGrid - 1) % (kGrid - 1);
        fprintf(f, "%s\n", names[i].c_str());
        WriteVertex(f, x, y);
        WriteVertex(f, x + 1, y);
        WriteVertex(f, x + 1, y + 1);
        ++s.m_nTriangles;
    }
    fprintf(f, "end\n");
    CloseSourceFile(s, f);
}

const Source& GetMaterialsSource(int nMaterials)
{
    static std::map<int, Source> s_Sources;
    Source& s = s_Sources[nMaterials];
    if (!s.m_Path.empty())
        return s;
    std::vector<std::string> names;
    for (int i = 0; i < nMaterials; ++i)
        names.push_back("material" + std::to_string(i) + ".tga");
    WriteMaterialsSource(s, names);
    return s;
}

// Materials named by chains of blocks that an unkeyed 32-bit FNV-1a sends to one hash, or by random
// letters and digits of the same length.
const Source& GetCraftedNamesSource(int nTriangles, bool bCrafted)
{
    static std::map<std::pair<int, bool>, Source> s_Sources;
    Source& s = s_Sources[{nTriangles, bCrafted}];
    if (!s.m_Path.empty())
        return s;
    std::vector<std::string> names = CraftedFnvNames(nTriangles, "mat");
    if (!bCrafted)
    {
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        uint64_t nState = 0x2545f4914f6cdd1dull;
        for (std::string& name : names)
            for (size_t i = 3; i < name.size(); ++i)
            {
                nState = nState * 6364136223846793005ull + 1442695040888963407ull;
                name[i] = kAlphabet[(nState >> 33) % 62];
            }
    }
    WriteMaterialsSource(s, names);
    return s;
}

// The reference program: the file's bytes in freshly allocated memory, as any reader of it has them.
int ReadIntoMemory(const char* pPath)
{
    const int fd = open(pPath, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 2;
    char* p = static_cast<char*>(malloc(size_t(st.st_size) + 1));
    size_t nGot = 0;
    while (p && nGot < size_t(st.st_size))
    {
        const ssize_t n = read(fd, p + nGot, size_t(st.st_size) - nGot);
        if (n <= 0)
            return 2;
        nGot += size_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(p);
    return p ? 0 : 2;
}

std::vector<std::string> ConvertCommand(const Source& s, bool bBinary)
{
    const std::string output = s.m_Path.substr(0, s.m_Path.size() - 4) + ".zef";
    std::vector<std::string> convert = {SP_SCENEPRESS, "-game", SP_GAME_DIR, "-nop4", "-i", s.m_Path, "-o", output};
    if (bBinary)
        convert.push_back("-binary");
    return convert;
}

void Convert(benchmark::State& state, const Source& s, bool bBinary)
{
    const std::vector<std::string> convert = ConvertCommand(s, bBinary);
    const std::string& output = convert[7];
    double flPeakMB = 0;
    bool bFailed = false;
    const auto ours = [&] {
        const ProgramRun run = RunProgram(convert, 1);
        bFailed = bFailed || !run.m_bOk;
        flPeakMB = std::max(flPeakMB, run.m_PeakMB);
    };
    const auto reference = [&] { bFailed = bFailed || !RunProgram({g_Self, kReadIntoMemory, s.m_Path}, 0).m_bOk; };
    MeasureAgainstReference(state, "read", ours, reference);
    if (bFailed)
        state.SkipWithError("a program failed");
    std::remove(output.c_str());
    state.counters["input MB"] = double(s.m_nBytes) / (1024.0 * 1024.0);
    state.counters["triangles"] = double(s.m_nTriangles);
    state.counters["peak MB"] = flPeakMB;
    state.counters["peak / input"] = flPeakMB * 1024.0 * 1024.0 / double(s.m_nBytes);
    // Page faults of this process mean nothing here: the work is in the programs.
    state.counters.erase("faults");
    state.counters.erase("read_faults");
}

void BM_Convert(benchmark::State& state, bool bBinary)
{
    Convert(state, GetSource(), bBinary);
}

// Arguments: the number of materials, one triangle each.
void BM_ConvertMaterials(benchmark::State& state)
{
    const int nMaterials = int(state.range(0));
    Convert(state, GetMaterialsSource(nMaterials), true);
    // Steady or falling as the count grows; a step over all earlier materials makes it climb.
    state.counters["ms / 1000 materials"] = state.counters["median_s"] * 1e3 / (nMaterials / 1000.0);
}
// Argument: the number of triangles, each with a material of its own. The conversion of names crafted
// against an unkeyed hash is measured against that of random names of the same length.
void BM_ConvertCraftedNames(benchmark::State& state)
{
    const int nTriangles = int(state.range(0));
    // Keyvalues2: a binary file holds at most 65,535 distinct strings.
    const std::vector<std::string> crafted = ConvertCommand(GetCraftedNamesSource(nTriangles, true), false);
    const std::vector<std::string> random = ConvertCommand(GetCraftedNamesSource(nTriangles, false), false);
    bool bFailed = false;
    const auto ours = [&] { bFailed = bFailed || !RunProgram(crafted, 1).m_bOk; };
    const auto reference = [&] { bFailed = bFailed || !RunProgram(random, 1).m_bOk; };
    MeasureAgainstReference(state, "random", ours, reference);
    if (bFailed)
        state.SkipWithError("a program failed");
    std::remove(crafted[7].c_str());
    std::remove(random[7].c_str());
    state.counters["triangles"] = double(nTriangles);
    state.counters.erase("faults");
    state.counters.erase("random_faults");
}
}  // namespace

BENCHMARK_CAPTURE(BM_Convert, binary, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(BM_Convert, keyvalues2, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ConvertMaterials)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK(BM_ConvertCraftedNames)
    ->Arg(32768)
    ->Arg(65536)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 3 && !strcmp(argv[1], kReadIntoMemory))
        return ReadIntoMemory(argv[2]);
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    g_Self = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : s_Generated)
        unlink(path.c_str());
    return 0;
}
