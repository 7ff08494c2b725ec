// Save and load of element files: a tree of 10,000 elements plus one vertex-data element with a
// million positions, normals and texture coordinates and their index arrays, in "binary" and
// "keyvalues2". A plain memcpy of the same array bytes is measured in the same run as the reference;
// text rates count the bytes of the file, as the float text benchmarks count theirs.
//
// The keyvalues2 payload is also measured against RapidJSON in the same run: its SAX parse of the same
// arrays (written by its own compact writer) into std::vectors for the load, its compact writer of
// the same arrays for the save; the counters give the ratio of the medians.
//
// Two id shapes follow, each against random ids of the same count: 200,000 elements whose ids share
// their first four bytes, and 200,000 references to elements of a file that is not loaded. Each is
// loaded and unloaded; the unload is timed on its own.
//
// Referrer shapes: n elements referring to one shared element, against n referring to their own, at
// two sizes (keyvalues2, load and unload together). Attribute-name shapes: two elements with the same
// n attribute names, against as many attributes in elements of 20. Repeated-id shapes: n blocks with
// one id, against n with ids of their own, in the conflict modes that keep one element for them.
// Last, 32,768 and 65,536 elements whose ids unkeyed hashes of the id would send to one bucket load
// against as many random ids in the same rounds.
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"
#include "bench/benchratio.h"
#include "tests/craftedkeys.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"
#include "serializers/dmserializers.h"
#include "tests/fakes/nullfilesystem.h"

namespace
{
constexpr int kTreeElements = 10000;
constexpr int kVertices = 1000000;

struct Scene
{
    DmFileId_t fileid = DMFILEID_INVALID;
    CDmElement* pRoot = nullptr;
    CDmElement* pVertexData = nullptr;
    int nElements = 0;
    int64_t nPayloadBytes = 0;
    std::vector<const void*> arrays;
    std::vector<int64_t> arrayBytes;
};

template <class T>
void AddArray(Scene& s, const char* pName, DmAttributeTypeId_t type, T (*make)(int))
{
    CDmAttribute* pAttr = s.pVertexData->AddAttribute(pName, type);
    CUtlVector<T>& values = *static_cast<CUtlVector<T>*>(pAttr->GetValueUntyped());
    values.SetCount(kVertices);
    for (int i = 0; i < kVertices; ++i)
        values[i] = make(i);
    s.arrays.push_back(values.Base());
    s.arrayBytes.push_back(int64_t(sizeof(T)) * kVertices);
    s.nPayloadBytes += int64_t(sizeof(T)) * kVertices;
}

Scene& GetScene()
{
    static Scene s_Scene;
    if (s_Scene.pRoot)
        return s_Scene;
    LoggingSystem_ResetCurrentLoggingState();
    ConnectDataModel(NullFileSystemFactory);
    InitDataModel();
    g_pDataModel->SetUndoEnabled(false);

    Scene& s = s_Scene;
    s.fileid = g_pDataModel->FindOrCreateFileId("bench_source.zef");
    s.pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", s.fileid));
    CDmElementArrayRef<> children(s.pRoot->AddAttribute("children", AT_ELEMENT_ARRAY));
    char name[32];
    for (int i = 0; i < kTreeElements; ++i)
    {
        snprintf(name, sizeof(name), "joint%d", i);
        CDmElement* p = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", name, s.fileid));
        p->SetValue<int>("index", i);
        p->SetValue<float>("weight", float(i) * 0.5f);
        p->SetValue<Vector>("position", Vector(float(i), 1.0f, 2.0f));
        p->SetValue<Quaternion>("orientation", Quaternion(0, 0, 0, 1));
        children.AddToTail(p->GetHandle());
    }
    s.pVertexData = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "bind", s.fileid));
    s.pRoot->SetValue<DmElementHandle_t>("vertexData", s.pVertexData->GetHandle());
    AddArray<Vector>(s, "positions", AT_VECTOR3_ARRAY, [](int i) { return Vector(float(i), float(i) * 0.5f, 1.0f); });
    AddArray<Vector>(s, "normals", AT_VECTOR3_ARRAY, [](int) { return Vector(0, 0, 1); });
    AddArray<Vector2D>(s, "textureCoordinates", AT_VECTOR2_ARRAY,
                       [](int i) { return Vector2D(float(i % 1024) / 1024.0f, 0.25f); });
    AddArray<int>(s, "positionsIndices", AT_INT_ARRAY, [](int i) { return i; });
    AddArray<int>(s, "normalsIndices", AT_INT_ARRAY, [](int i) { return i; });
    AddArray<int>(s, "textureCoordinatesIndices", AT_INT_ARRAY, [](int i) { return i; });
    s.nElements = kTreeElements + 2;
    // Collection after an unload keeps what a file root reaches.
    g_pDataModel->SetFileRoot(s.fileid, s.pRoot->GetHandle());
    return s;
}

void Serialize(CDmElement* pRoot, const char* pEncoding, CUtlByteBuffer& buf)
{
    if (!g_pDataModel->Serialize(buf, pEncoding, "model", pRoot->GetHandle()))
        abort();
}

void Report(benchmark::State& state, int64_t nBytes, int nElements)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * nBytes);
    state.counters["elements/s"] =
        benchmark::Counter(double(nElements) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemcpyArrays(benchmark::State& state)
{
    Scene& s = GetScene();
    std::vector<char> dest(size_t(s.nPayloadBytes));
    for (auto _ : state)
    {
        char* p = dest.data();
        for (size_t i = 0; i < s.arrays.size(); ++i)
        {
            memcpy(p, s.arrays[i], size_t(s.arrayBytes[i]));
            p += s.arrayBytes[i];
        }
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * s.nPayloadBytes);
}

// The vertex data alone: the array payload against memcpy (binary), the file's bytes (text).
void BM_SavePayload(benchmark::State& state, const char* pEncoding, bool bText)
{
    Scene& s = GetScene();
    // One output buffer for all iterations, as the memcpy reference has one destination.
    CUtlByteBuffer buf(0, int(s.nPayloadBytes * (bText ? 4 : 1) + (1 << 20)), bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    int64_t nFileBytes = 0;
    for (auto _ : state)
    {
        buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 0);
        Serialize(s.pVertexData, pEncoding, buf);
        benchmark::DoNotOptimize(buf.Base());
        nFileBytes = buf.TellPut();
    }
    Report(state, bText ? nFileBytes : s.nPayloadBytes, 1);
    state.counters["file MB"] = double(nFileBytes) / 1e6;
}

void LoadLoop(benchmark::State& state, CDmElement* pRoot, const char* pEncoding, bool bText, int64_t nBytes,
              int nElements)
{
    CUtlByteBuffer saved(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    Serialize(pRoot, pEncoding, saved);
    for (auto _ : state)
    {
        CUtlByteBuffer buf(saved.Base(), saved.TellPut(), CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0));
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, "bench_load.zef", CR_FORCE_COPY, hRoot))
            abort();
        state.PauseTiming();
        const DmFileId_t fileid = g_pDataModel->FindFileId("bench_load.zef");
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
        state.ResumeTiming();
    }
    Report(state, nBytes, nElements);
    state.counters["file MB"] = double(saved.TellPut()) / 1e6;
}

void BM_LoadPayload(benchmark::State& state, const char* pEncoding, bool bText)
{
    Scene& s = GetScene();
    int64_t nBytes = s.nPayloadBytes;
    if (bText)
    {
        CUtlByteBuffer saved(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        Serialize(s.pVertexData, pEncoding, saved);
        nBytes = saved.TellPut();
    }
    LoadLoop(state, s.pVertexData, pEncoding, bText, nBytes, 1);
}

// The whole tree; bytes are those of the file.
void BM_SaveTree(benchmark::State& state, const char* pEncoding, bool bText)
{
    Scene& s = GetScene();
    int64_t nFileBytes = 0;
    CUtlByteBuffer buf(0, int(s.nPayloadBytes * (bText ? 4 : 1) + (8 << 20)), bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    for (auto _ : state)
    {
        buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 0);
        Serialize(s.pRoot, pEncoding, buf);
        nFileBytes = buf.TellPut();
    }
    Report(state, nFileBytes, s.nElements);
}

void BM_LoadTree(benchmark::State& state, const char* pEncoding, bool bText)
{
    Scene& s = GetScene();
    CUtlByteBuffer saved(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    Serialize(s.pRoot, pEncoding, saved);
    LoadLoop(state, s.pRoot, pEncoding, bText, saved.TellPut(), s.nElements);
}
// RapidJSON references ------------------------------------------------------------------------------

// The payload arrays as one JSON object: tuples as arrays of numbers, indices as numbers.
struct JsonArrays
{
    std::vector<Vector> positions, normals;
    std::vector<Vector2D> textureCoordinates;
    std::vector<int> positionsIndices, normalsIndices, textureCoordinatesIndices;
};

template <class T>
const CUtlVector<T>& PayloadArray(const Scene& s, const char* pName)
{
    return CDmArrayConstRef<T>(s.pVertexData->FindAttribute(pName)).Get();
}

template <class Writer, class T>
void WriteJsonArray(Writer& w, const char* pName, const T* pValues, int nCount)
{
    w.Key(pName);
    w.StartArray();
    for (int i = 0; i < nCount; ++i)
    {
        if constexpr (std::is_same_v<T, int>)
            w.Int(pValues[i]);
        else
        {
            w.StartArray();
            for (int k = 0; k < int(sizeof(T) / sizeof(float)); ++k)
                w.Double(double(reinterpret_cast<const float*>(&pValues[i])[k]));
            w.EndArray();
        }
    }
    w.EndArray();
}

void WritePayloadJson(const Scene& s, rapidjson::StringBuffer& out)
{
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    for (const char* pName : {"positions", "normals"})
        WriteJsonArray(w, pName, PayloadArray<Vector>(s, pName).Base(), kVertices);
    WriteJsonArray(w, "textureCoordinates", PayloadArray<Vector2D>(s, "textureCoordinates").Base(), kVertices);
    for (const char* pName : {"positionsIndices", "normalsIndices", "textureCoordinatesIndices"})
        WriteJsonArray(w, pName, PayloadArray<int>(s, pName).Base(), kVertices);
    w.EndObject();
}

// Numbers go to the array named by the last key; tuple components are gathered until their array ends.
class CJsonArraysHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CJsonArraysHandler>
{
public:
    explicit CJsonArraysHandler(JsonArrays& out) : m_Out(out) {}
    bool Key(const char* pKey, rapidjson::SizeType, bool)
    {
        m_pVectors = !strcmp(pKey, "positions") ? &m_Out.positions : !strcmp(pKey, "normals") ? &m_Out.normals : nullptr;
        m_pVectors2D = !strcmp(pKey, "textureCoordinates") ? &m_Out.textureCoordinates : nullptr;
        m_pInts = !strcmp(pKey, "positionsIndices")            ? &m_Out.positionsIndices
                  : !strcmp(pKey, "normalsIndices")            ? &m_Out.normalsIndices
                  : !strcmp(pKey, "textureCoordinatesIndices") ? &m_Out.textureCoordinatesIndices
                                                               : nullptr;
        return true;
    }
    bool StartArray()
    {
        m_nComponents = 0;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (m_nComponents == 3 && m_pVectors)
            m_pVectors->push_back(Vector(m_Components[0], m_Components[1], m_Components[2]));
        else if (m_nComponents == 2 && m_pVectors2D)
            m_pVectors2D->push_back(Vector2D(m_Components[0], m_Components[1]));
        m_nComponents = 0;
        return true;
    }
    bool Double(double d) { return Component(float(d)); }
    bool Int(int i) { return Number(i); }
    bool Uint(unsigned u) { return Number(int(u)); }
    bool Int64(int64_t i) { return Number(int(i)); }
    bool Uint64(uint64_t u) { return Number(int(u)); }
    bool Default() { return true; }

private:
    bool Number(int i)
    {
        if (m_pInts)
            m_pInts->push_back(i);
        else
            Component(float(i));
        return true;
    }
    bool Component(float f)
    {
        if (m_nComponents < 4)
            m_Components[m_nComponents++] = f;
        return true;
    }

    JsonArrays& m_Out;
    std::vector<Vector>* m_pVectors = nullptr;
    std::vector<Vector2D>* m_pVectors2D = nullptr;
    std::vector<int>* m_pInts = nullptr;
    float m_Components[4] = {};
    int m_nComponents = 0;
};

void BM_Kv2LoadVsRapidJson(benchmark::State& state)
{
    Scene& s = GetScene();
    CUtlByteBuffer saved(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    Serialize(s.pVertexData, "keyvalues2", saved);
    rapidjson::StringBuffer json;
    WritePayloadJson(s, json);
    const std::string jsonText(json.GetString(), json.GetSize());
    const auto load = [&] {
        CUtlByteBuffer buf(saved.Base(), saved.TellPut(), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        if (!g_pDataModel->Unserialize(buf, "keyvalues2", "", nullptr, "bench_load.zef", CR_FORCE_COPY, hRoot))
            abort();
    };
    const auto unload = [] {
        const DmFileId_t fileid = g_pDataModel->FindFileId("bench_load.zef");
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
    };
    const auto parse = [&] {
        JsonArrays arrays;
        CJsonArraysHandler handler(arrays);
        rapidjson::Reader reader;
        rapidjson::StringStream stream(jsonText.c_str());
        if (reader.Parse(stream, handler).IsError() || arrays.textureCoordinatesIndices.size() != size_t(kVertices))
            abort();
        benchmark::DoNotOptimize(arrays.positions.data());
    };
    MeasureAgainstReference(state, "rapidjson", load, parse, unload);
    state.counters["kv2 MB"] = double(saved.TellPut()) / 1e6;
    state.counters["json MB"] = double(jsonText.size()) / 1e6;
}

void BM_Kv2SaveVsRapidJson(benchmark::State& state)
{
    Scene& s = GetScene();
    CUtlByteBuffer buf(0, int(s.nPayloadBytes * 4 + (1 << 20)), CUtlByteBuffer::TEXT_BUFFER);
    rapidjson::StringBuffer json;
    json.Reserve(size_t(s.nPayloadBytes * 4 + (1 << 20)));
    const auto save = [&] {
        buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 0);
        Serialize(s.pVertexData, "keyvalues2", buf);
        benchmark::DoNotOptimize(buf.Base());
    };
    const auto write = [&] {
        json.Clear();
        WritePayloadJson(s, json);
        benchmark::DoNotOptimize(json.GetString());
    };
    MeasureAgainstReference(state, "rapidjson", save, write);
    state.counters["kv2 MB"] = double(buf.TellPut()) / 1e6;
    state.counters["json MB"] = double(json.GetSize()) / 1e6;
}

// Id shapes ----------------------------------------------------------------------------------------

constexpr int kShapeElements = 200000;

DmUniqueId_t ShapeId(int i, bool bSharedPrefix)
{
    DmUniqueId_t id;
    CreateObjectId(&id);
    if (bSharedPrefix)
    {
        // The first four bytes are the same for all; the rest stay unique.
        memset(id.m_Value, 0x5a, 4);
        memcpy(id.m_Value + 4, &i, sizeof(i));
    }
    return id;
}

// A binary file whose root lists kShapeElements elements: of its own file, or of another file that
// is gone when the file is read, so every entry is a reference by id to an element not in memory.
const std::string& ShapeFile(bool bSharedPrefix, bool bExternal)
{
    static std::string s_Files[2][2];
    std::string& file = s_Files[bSharedPrefix][bExternal];
    if (!file.empty())
        return file;
    GetScene();
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("bench_shape.zef");
    const DmFileId_t other = bExternal ? g_pDataModel->FindOrCreateFileId("bench_shape_other.zef") : fileid;
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
    CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    for (int i = 0; i < kShapeElements; ++i)
    {
        const DmUniqueId_t id = ShapeId(i, bSharedPrefix);
        list.AddToTail(g_pDataModel->CreateElement("DmElement", "e", other, &id));
    }
    CUtlByteBuffer buf;
    Serialize(pRoot, "binary", buf);
    file.assign(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
    for (DmFileId_t f : {fileid, other})
    {
        g_pDataModel->UnloadFile(f);
        g_pDataModel->RemoveFileId(f);
    }
    g_pDmElementFramework->BeginEdit();
    return file;
}

// Loads the shape and unloads it; either half is timed.
void BM_IdShape(benchmark::State& state, bool bSharedPrefix, bool bExternal, bool bTimeUnload)
{
    const std::string& file = ShapeFile(bSharedPrefix, bExternal);
    for (auto _ : state)
    {
        if (bTimeUnload)
            state.PauseTiming();
        CUtlByteBuffer buf(file.data(), int(file.size()), CUtlByteBuffer::READ_ONLY);
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        if (!g_pDataModel->Unserialize(buf, "binary", "", nullptr, "bench_shape_load.zef", CR_DELETE_NEW, hRoot))
            abort();
        if (bTimeUnload)
            state.ResumeTiming();
        else
            state.PauseTiming();
        const DmFileId_t fileid = g_pDataModel->FindFileId("bench_shape_load.zef");
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
        if (bTimeUnload)
            state.PauseTiming();
        // Unreferenced entries of elements not in memory are dropped, so each round starts afresh.
        g_pDmElementFramework->BeginEdit();
        state.ResumeTiming();
    }
    state.counters["elements/s"] =
        benchmark::Counter(double(kShapeElements) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Referrer shapes --------------------------------------------------------------------------------------

// The text of an id made from a number and a tag byte, so that each shape's ids are its own.
std::string ShapeIdText(uint32_t n, uint8_t tag)
{
    DmUniqueId_t id{};
    memcpy(id.m_Value, &n, sizeof(n));
    id.m_Value[15] = tag;
    char text[64];
    ObjectIdToString(id, text, sizeof(text));
    return text;
}

// A keyvalues2 file of n elements, each with an "element" attribute: all referring to one shared
// element, or (the reference) each to an element of its own. Every load and unload adds and removes
// the n references; with one shared element they all land in one element's list of referrers.
std::string ReferrerFile(int nReferrers, bool bShared)
{
    std::string text = "<!-- zef encoding keyvalues2 1 format model 15 -->\n";
    const auto addId = [](uint32_t n) { return ShapeIdText(n, 0x77); };
    text += "\"DmElement\"\n{\n\t\"id\" \"elementid\" \"" + addId(0) + "\"\n\t\"name\" \"string\" \"root\"\n";
    text += "\t\"items\" \"element_array\"\n\t[\n";
    for (int i = 0; i < nReferrers; ++i)
        text += (i ? ",\n\t\t\"element\" \"" : "\t\t\"element\" \"") + addId(uint32_t(i) + 1) + "\"";
    text += "\n\t]\n";
    if (bShared)
        text += "\t\"shared\" \"DmElement\"\n\t{\n\t\t\"id\" \"elementid\" \"" + addId(0x7fffffff) + "\"\n\t}\n";
    text += "}\n";
    for (int i = 0; i < nReferrers; ++i)
    {
        text += "\"DmElement\"\n{\n\t\"id\" \"elementid\" \"" + addId(uint32_t(i) + 1) + "\"\n";
        if (bShared)
            text += "\t\"target\" \"element\" \"" + addId(0x7fffffff) + "\"\n}\n";
        else
            text += "\t\"target\" \"DmElement\"\n\t{\n\t\t\"id\" \"elementid\" \"" + addId(0x40000000u + uint32_t(i)) +
                    "\"\n\t}\n}\n";
    }
    return text;
}

void LoadAndUnload(const std::string& text, const char* pFileName, DmIdConflictMode_t mode = CR_FORCE_COPY)
{
    CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!g_pDataModel->Unserialize(buf, "keyvalues2", "", nullptr, pFileName, mode, hRoot))
        abort();
    const DmFileId_t fileid = g_pDataModel->FindFileId(pFileName);
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
    g_pDmElementFramework->BeginEdit();
}

// Load and unload of n elements referring to one element, against n referring to their own; the
// ratio stays flat from one size to the next when the cost per reference does not grow with the list.
void BM_SharedReferent(benchmark::State& state)
{
    GetScene();
    const int nReferrers = int(state.range(0));
    const std::string shared = ReferrerFile(nReferrers, true);
    const std::string own = ReferrerFile(nReferrers, false);
    MeasureAgainstReference(
        state, "own", [&] { LoadAndUnload(shared, "bench_referrers.zef"); },
        [&] { LoadAndUnload(own, "bench_referrers.zef"); });
    state.counters["elements/s"] =
        benchmark::Counter(double(nReferrers) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Attribute-name shapes ------------------------------------------------------------------------------

// A keyvalues2 file of two elements with the same n attribute names, so that the reader's lookup of
// each name in the second element finds the name known; the reference spreads as many attributes
// over elements of 20 each.
std::string AttributeNamesFile(int nAttributes, bool bLarge)
{
    std::string text = "<!-- zef encoding keyvalues2 1 format model 15 -->\n";
    const int nPerElement = bLarge ? nAttributes : 20;
    const int nElements = 2 * (nAttributes / nPerElement);
    for (int e = 0; e < nElements; ++e)
    {
        text += "\"DmElement\"\n{\n\t\"id\" \"elementid\" \"" + ShapeIdText(uint32_t(e), 0x55) + "\"\n";
        for (int i = 0; i < nPerElement; ++i)
            text += "\t\"attr" + std::to_string(i) + "\" \"int\" \"" + std::to_string(i) + "\"\n";
        text += "}\n";
    }
    return text;
}

// Two elements of n attributes with the same names against n / 10 elements of 20; the ratio stays flat
// from one size to the next when a lookup does not walk the element's attributes.
void BM_LargeElementNames(benchmark::State& state)
{
    GetScene();
    const int nAttributes = int(state.range(0));
    const std::string large = AttributeNamesFile(nAttributes, true);
    const std::string small = AttributeNamesFile(nAttributes, false);
    MeasureAgainstReference(
        state, "small", [&] { LoadAndUnload(large, "bench_names.zef"); },
        [&] { LoadAndUnload(small, "bench_names.zef"); });
    state.counters["attributes/s"] =
        benchmark::Counter(2.0 * double(nAttributes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Repeated-id shapes -----------------------------------------------------------------------------------

// A keyvalues2 file of a root listing one id n times and n blocks that all carry that id; the
// reference gives the blocks ids of their own (the list still names the first).
std::string RepeatedIdFile(int nBlocks, bool bRepeated)
{
    std::string text = "<!-- zef encoding keyvalues2 1 format model 15 -->\n";
    const auto idText = [](uint32_t n) { return ShapeIdText(n, 0x33); };
    text += "\"DmElement\"\n{\n\t\"id\" \"elementid\" \"" + idText(0) + "\"\n\t\"list\" \"element_array\"\n\t[\n";
    for (int i = 0; i < nBlocks; ++i)
        text += (i ? ",\n\t\t\"element\" \"" : "\t\t\"element\" \"") + idText(1) + "\"";
    text += "\n\t]\n}\n";
    for (int i = 0; i < nBlocks; ++i)
        text += "\"DmElement\"\n{\n\t\"id\" \"elementid\" \"" + idText(bRepeated ? 1 : uint32_t(i) + 1) +
                "\"\n\t\"value\" \"int\" \"" + std::to_string(i) + "\"\n}\n";
    return text;
}

// Load and unload under a conflict mode; the ratio stays flat from one size to the next when the
// element that the blocks come down to is not worked on once per block.
void BM_RepeatedIds(benchmark::State& state)
{
    GetScene();
    const int nBlocks = int(state.range(0));
    const DmIdConflictMode_t mode = DmIdConflictMode_t(state.range(1));
    const std::string repeated = RepeatedIdFile(nBlocks, true);
    const std::string distinct = RepeatedIdFile(nBlocks, false);
    MeasureAgainstReference(
        state, "distinct", [&] { LoadAndUnload(repeated, "bench_ids.zef", mode); },
        [&] { LoadAndUnload(distinct, "bench_ids.zef", mode); });
}

// Ids chosen against unkeyed hashes ----------------------------------------------------------------

// A binary file whose root lists nCount elements of its own file, with ids that unkeyed hashes of the
// id send to one bucket, or with random ids.
const std::string& CraftedIdFile(int nCount, bool bCrafted)
{
    static std::map<std::pair<int, bool>, std::string> s_Files;
    std::string& file = s_Files[{nCount, bCrafted}];
    if (!file.empty())
        return file;
    GetScene();
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("bench_crafted.zef");
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
    CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    for (int i = 0; i < nCount; ++i)
    {
        DmUniqueId_t id;
        if (bCrafted)
            id = CraftedObjectId(uint32_t(i));
        else
            CreateObjectId(&id);
        list.AddToTail(g_pDataModel->CreateElement("DmElement", "e", fileid, &id));
    }
    CUtlByteBuffer buf;
    Serialize(pRoot, "binary", buf);
    file.assign(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
    g_pDmElementFramework->BeginEdit();
    return file;
}

// Seconds to load the file; the unload after it is not timed.
double TimeCraftedLoad(const std::string& file)
{
    CUtlByteBuffer buf(file.data(), int(file.size()), CUtlByteBuffer::READ_ONLY);
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    const double t = TimeSeconds([&] {
        if (!g_pDataModel->Unserialize(buf, "binary", "", nullptr, "bench_crafted_load.zef", CR_DELETE_NEW, hRoot))
            abort();
    });
    const DmFileId_t fileid = g_pDataModel->FindFileId("bench_crafted_load.zef");
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
    g_pDmElementFramework->BeginEdit();
    return t;
}

// Argument: the element count. The reference is the load of as many elements with random ids, timed
// in the same rounds.
void BM_LoadCraftedIds(benchmark::State& state)
{
    const int nCount = int(state.range(0));
    const std::string& crafted = CraftedIdFile(nCount, true);
    const std::string& random = CraftedIdFile(nCount, false);
    TimeCraftedLoad(random);
    TimeCraftedLoad(crafted);
    std::vector<double> craftedTimes, randomTimes;
    for (auto _ : state)
    {
        randomTimes.push_back(TimeCraftedLoad(random));
        craftedTimes.push_back(TimeCraftedLoad(crafted));
        state.SetIterationTime(craftedTimes.back());
    }
    state.counters["median_s"] = MedianSeconds(craftedTimes);
    state.counters["random_median_s"] = MedianSeconds(randomTimes);
    state.counters["x_random"] = MedianSeconds(craftedTimes) / MedianSeconds(randomTimes);
    state.counters["elements"] = nCount;
}
}  // namespace

BENCHMARK(BM_MemcpyArrays)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SavePayload, binary, "binary", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadPayload, binary, "binary", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SavePayload, keyvalues2, "keyvalues2", true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadPayload, keyvalues2, "keyvalues2", true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Kv2LoadVsRapidJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Kv2SaveVsRapidJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(BM_SaveTree, binary, "binary", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTree, binary, "binary", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveTree, keyvalues2, "keyvalues2", true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LoadTree, keyvalues2, "keyvalues2", true)->Unit(benchmark::kMillisecond)->Iterations(2);
// Arguments: shared id prefix, references to a file not in memory, time the unload.
BENCHMARK_CAPTURE(BM_IdShape, random_ids_load, false, false, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, random_ids_unload, false, false, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, shared_prefix_load, true, false, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, shared_prefix_unload, true, false, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, random_refs_load, false, true, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, random_refs_unload, false, true, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, shared_prefix_refs_load, true, true, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdShape, shared_prefix_refs_unload, true, true, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SharedReferent)->Arg(25000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeElementNames)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Arguments: blocks, conflict mode (0 keeps the loaded element, 1 replaces it).
BENCHMARK(BM_RepeatedIds)
    ->ArgsProduct({{10000, 40000}, {CR_DELETE_NEW, CR_DELETE_OLD}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_LoadCraftedIds)->Arg(32768)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Loads and saves run under the converter's allocator policy (zefconvert keeps the C library's).
int main(int argc, char** argv)
{
    MemAlloc_GiveLargeBlocksMappingsOfTheirOwn();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
