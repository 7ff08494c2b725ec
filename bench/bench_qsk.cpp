// Converting a generated skinned QSK model of a million triangles to a binary ZEF file in one
// process: read and parse, build the elements, save, unload. Bytes are the QSK file's; the peak
// resident memory of the process is reported beside the input size. Reading the file into memory
// alone is measured in the same run as the reference.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "datamodel/datamodel.h"
#include "elements/elementregistry.h"
#include "foundation/connectlists.h"
#include "foundation/utlbuffer.h"
#include "importers/qsk/dmqskserializer.h"
#include "platform/corert/dbg.h"
#include "modules/vaultio/vaultio.h"
#include "serializers/dmserializers.h"

namespace
{
constexpr int kGrid = 709;  // vertices per side: 2 * 708 * 708 > 1M triangles
constexpr int kJoints = 64;
const char* const kMaterials[] = {"body_skin.tga", "body_cloth.tga", "body_metal.tga", "body_eyes.tga"};

struct Source
{
    std::string m_Path;
    std::string m_Output;
    int64_t m_nBytes = 0;
    int m_nTriangles = 0;
};

void* FileSystemFactory(const char* pName, int* pReturnCode)
{
    static IVaultFileSystem* s_pFileSystem = CreateVaultFileSystem();
    const bool bFound = !strcmp(pName, FILESYSTEM_INTERFACE_VERSION);
    if (pReturnCode)
        *pReturnCode = bFound ? IFACE_OK : IFACE_FAILED;
    return bFound ? s_pFileSystem : nullptr;
}

// A grid of quads over a chain of joints: each vertex is weighted between the two joints nearest
// its row, every triangle preceded by its material line, as exporters write them.
void WriteVertex(FILE* f, int x, int y)
{
    const float flRow = float(y) * float(kJoints - 1) / float(kGrid - 1);
    const int j = std::min(int(flRow), kJoints - 2);
    const float w = flRow - float(j);
    fprintf(f, "%d %.3f %.3f %.3f 0 0 1 %.4f %.4f 2 %d %.4f %d %.4f\n", j, x * 0.01f, y * 0.01f,
            0.001f * float((x * 7 + y * 3) % 50), float(x) / kGrid, float(y) / kGrid, j, 1.0f - w, j + 1, w);
}

const Source* s_pGenerated = nullptr;

const Source& GetSource()
{
    static Source s;
    if (s_pGenerated)
        return s;
    s_pGenerated = &s;
    LoggingSystem_ResetCurrentLoggingState();
    RegisterElementClasses();
    g_pFullFileSystem = static_cast<IVaultFileSystem*>(FileSystemFactory(FILESYSTEM_INTERFACE_VERSION, nullptr));
    if (!ConnectDataModel(FileSystemFactory) || InitDataModel() != INIT_OK)
        abort();
    g_pDataModel->SetUndoEnabled(false);

    char path[] = "/tmp/bench_qsk_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        abort();
    FILE* f = fdopen(fd, "w");
    fprintf(f, "// UPAXIS=Z\nversion 1\nnodes\n0 \"joint0\" -1\n");
    for (int j = 1; j < kJoints; ++j)
        fprintf(f, "%d \"joint%d\" %d\n", j, j, j - 1);
    fprintf(f, "end\nskeleton\ntime 0\n");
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
    s.m_nBytes = ftell(f);
    fclose(f);
    s.m_Path = path;
    s.m_Output = s.m_Path + ".zef";
    return s;
}

double PeakResidentMB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void Report(benchmark::State& state, const Source& s)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * s.m_nBytes);
    state.counters["input MB"] = double(s.m_nBytes) / (1024.0 * 1024.0);
    state.counters["triangles"] = double(s.m_nTriangles);
    state.counters["peak MB"] = PeakResidentMB();
}

void BM_ReadFile(benchmark::State& state)
{
    const Source& s = GetSource();
    for (auto _ : state)
    {
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        if (!g_pFullFileSystem->ReadFileToBuffer(s.m_Path.c_str(), nullptr, buf))
            abort();
        benchmark::DoNotOptimize(buf.Base());
    }
    Report(state, s);
}

void BM_ConvertToBinary(benchmark::State& state)
{
    const Source& s = GetSource();
    for (auto _ : state)
    {
        CUndoSuspendGuard undoOff;
        CDmQskSerializer reader;
        reader.SetImportSkeleton(true);
        reader.SetUpAxis(2);
        CDmElement* pRoot = reader.ReadQSK(s.m_Path.c_str());
        if (!pRoot || !g_pDataModel->SaveToFile(s.m_Output.c_str(), nullptr, "binary", "model", pRoot))
            abort();
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
    Report(state, s);
    state.counters["peak / input"] = PeakResidentMB() * 1024.0 * 1024.0 / double(s.m_nBytes);
}
}  // namespace

// The conversion first, so that its peak is not the reference's.
BENCHMARK(BM_ConvertToBinary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Source* pSource = s_pGenerated;
    if (pSource)
    {
        unlink(pSource->m_Path.c_str());
        unlink(pSource->m_Output.c_str());
    }
    return 0;
}
