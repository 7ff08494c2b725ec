// Building and saving a mesh of a million vertices through the element classes: positions, normals,
// texture coordinates and three joint weights per vertex, filled with whole-array edits. "elements"
// are vertices; bytes are the arrays the mesh holds. A plain copy of the same bytes is measured in
// the same run as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "datamodel/datamodel.h"
#include "elements/elementregistry.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/nullfilesystem.h"

namespace
{
constexpr int kVertices = 1000000;
constexpr int kJointsPerVertex = 3;

struct Source
{
    std::vector<Vector> positions, normals;
    std::vector<Vector2D> uvs;
    std::vector<float> weights;
    std::vector<int> joints;
    std::vector<int> indices;  // one per vertex, shared by the three indexed fields

    // The indices count three times because positions, normals and texture coordinates each store
    // a copy. With 4-byte ints that is 3 * 1,000,000 * 4 = 12 MB.
    int64_t Bytes() const
    {
        return int64_t(sizeof(Vector)) * (positions.size() + normals.size()) + int64_t(sizeof(Vector2D)) * uvs.size() +
               int64_t(sizeof(float)) * weights.size() + int64_t(sizeof(int)) * (joints.size() + 3 * indices.size());
    }
};

// The first call sets up the data model and fills the arrays; later calls see positions filled and
// return at once. Benchmarks call it before their timed loop and before BuildMesh, which needs the
// data model it prepares.
const Source& GetSource()
{
    static Source s;
    if (!s.positions.empty())
        return s;
    // The element classes are registered and the data model connected and initialized before
    // g_pDataModel is used below.
    LoggingSystem_ResetCurrentLoggingState();
    RegisterElementClasses();
    ConnectDataModel(NullFileSystemFactory);
    InitDataModel();
    g_pDataModel->SetUndoEnabled(false);

    s.positions.resize(kVertices);
    s.normals.resize(kVertices);
    s.uvs.resize(kVertices);
    s.weights.resize(size_t(kVertices) * kJointsPerVertex);
    s.joints.resize(size_t(kVertices) * kJointsPerVertex);
    s.indices.resize(kVertices);
    for (int i = 0; i < kVertices; ++i)
    {
        // A grid 1000 vertices wide: vertex 2345 gets position (345, 2, 0.5) and texture
        // coordinate (0.345, 0.002).
        s.positions[i] = Vector(float(i % 1000), float(i / 1000), 0.5f);
        s.normals[i] = Vector(0, 0, 1);
        s.uvs[i] = Vector2D(float(i % 1000) / 1000.0f, float(i / 1000) / 1000.0f);
        for (int j = 0; j < kJointsPerVertex; ++j)
        {
            // The weights of a vertex sum to 0.5 + 0.25 + 0.25 = 1. Its joints are three
            // consecutive numbers modulo 64, so they are distinct: vertex 63 gets 63, 0 and 1.
            s.weights[size_t(i) * kJointsPerVertex + j] = j == 0 ? 0.5f : 0.25f;
            s.joints[size_t(i) * kJointsPerVertex + j] = (i + j) % 64;
        }
        s.indices[i] = i;
    }
    return s;
}

// Grows the field by the number of values, then writes from index 0, so it expects a field that is
// still empty. The type tag has to describe T, as AT_VECTOR3 does for Vector.
template <class T>
void Fill(CDmeVertexData* pData, int nField, DmAttributeTypeId_t type, const std::vector<T>& values)
{
    pData->AddVertexData(nField, int(values.size()));
    pData->SetVertexData(nField, 0, int(values.size()), type, values.data());
}

// A mesh with its bind state in a file of its own.
CDmeMesh* BuildMesh(const Source& s, const char* pFileName)
{
    // Everything is tied to this file id, which lets UnloadFile find the mesh again by name.
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId(pFileName);
    CDmeMesh* pMesh = GetElement<CDmeMesh>(g_pDataModel->CreateElement("DmeMesh", "mesh", fileid));
    CDmeVertexData* pBind = pMesh->FindOrCreateBaseState("bind");
    pMesh->SetCurrentBaseState("bind");
    const int nPositions = pBind->CreateField(CDmeVertexDataBase::FIELD_POSITION);
    const int nNormals = pBind->CreateField(CDmeVertexDataBase::FIELD_NORMAL);
    const int nUVs = pBind->CreateField(CDmeVertexDataBase::FIELD_TEXCOORD);
    int nWeights, nJoints;
    pBind->CreateJointWeightsAndIndices(kJointsPerVertex, &nWeights, &nJoints);
    Fill(pBind, nPositions, AT_VECTOR3, s.positions);
    Fill(pBind, nNormals, AT_VECTOR3, s.normals);
    Fill(pBind, nUVs, AT_VECTOR2, s.uvs);
    // Weights and joints hold kJointsPerVertex entries per vertex, 3,000,000 each, laid out vertex
    // by vertex. They get no index array below.
    Fill(pBind, nWeights, AT_FLOAT, s.weights);
    Fill(pBind, nJoints, AT_INT, s.joints);
    // Adds the index entries once for the whole vertex data; the loop then fills them for each
    // indexed field.
    pBind->AddVertexIndices(kVertices);
    for (int nField : {nPositions, nNormals, nUVs})
        pBind->SetVertexIndices(nField, 0, kVertices, s.indices.data());
    return pMesh;
}

// The id is removed last because unloading still needs it.
void UnloadFile(const char* pFileName)
{
    const DmFileId_t fileid = g_pDataModel->FindFileId(pFileName);
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
}

// Both totals cover all iterations, and the library divides them by the measured time. The vertex
// rate lets runs be compared whatever their byte count.
void Report(benchmark::State& state, int64_t nBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * nBytes);
    state.counters["elements/s"] =
        benchmark::Counter(double(kVertices) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CopyArrays(benchmark::State& state)
{
    const Source& s = GetSource();
    std::vector<char> dest(size_t(s.Bytes()));
    for (auto _ : state)
    {
        char* p = dest.data();
        // Advances p past each array, so the copies lie end to end in dest. The arrays copied here
        // must match those summed in Bytes(), which sized dest, or p would run past its end.
        const auto copy = [&](const auto& values) {
            const size_t n = values.size() * sizeof(values[0]);
            memcpy(p, values.data(), n);
            p += n;
        };
        copy(s.positions);
        copy(s.normals);
        copy(s.uvs);
        copy(s.weights);
        copy(s.joints);
        for (int i = 0; i < 3; ++i)
            copy(s.indices);
        benchmark::DoNotOptimize(dest.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy calls are not dropped.
        benchmark::ClobberMemory();
    }
    Report(state, s.Bytes());
}

void BM_BuildMesh(benchmark::State& state)
{
    const Source& s = GetSource();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(BuildMesh(s, "bench_build.zef"));
        // Unloading is untimed but needed in each round: the next BuildMesh looks up the same file
        // name and would otherwise add another mesh to the same file.
        state.PauseTiming();
        UnloadFile("bench_build.zef");
        state.ResumeTiming();
    }
    Report(state, s.Bytes());
}

void BM_SaveMesh(benchmark::State& state, const char* pEncoding, bool bText)
{
    const Source& s = GetSource();
    CDmeMesh* pMesh = BuildMesh(s, "bench_save.zef");
    // Sized ahead so that growth should not disturb the timing: the raw bytes for binary, four
    // times them for text, plus 8 MB. The sum is cast to int, so it must stay below 2^31 if
    // kVertices is raised.
    CUtlByteBuffer buf(0, int(s.Bytes() * (bText ? 4 : 1) + (8 << 20)), bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    for (auto _ : state)
    {
        // Rewinding makes each save overwrite the last, so TellPut after the loop gives the size
        // of one file, not of all iterations.
        buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 0);
        if (!g_pDataModel->Serialize(buf, pEncoding, "model", pMesh->GetHandle()))
            abort();
        benchmark::DoNotOptimize(buf.Base());
    }
    Report(state, s.Bytes());
    state.counters["file MB"] = double(buf.TellPut()) / 1e6;
    UnloadFile("bench_save.zef");
}
}  // namespace

BENCHMARK(BM_CopyArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMesh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveMesh, binary, "binary", false)->Unit(benchmark::kMillisecond);
// Fixed at two iterations, while the binary save leaves the count to the library.
BENCHMARK_CAPTURE(BM_SaveMesh, keyvalues2, "keyvalues2", true)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
