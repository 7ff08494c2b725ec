// Writer of binary FBX records and a generator of a large skinned grid mesh, for benchmarks and
// tests. Assimp's own exporter leaves out the null records that close nested lists, and then
// cannot read its files back, so the files are written here.
#pragma once
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CFbxBinaryWriter
{
public:
    // 7500 and later write 64-bit record headers. Arrays of at least compressFrom bytes are
    // deflated (never when compressFrom is 0).
    explicit CFbxBinaryWriter(int version = 7400, size_t compressFrom = 128) : m_nVersion(version), m_nCompressFrom(compressFrom)
    {
        const char magic[] = "Kaydara FBX Binary  ";
        m_Out.assign(magic, magic + 20);
        m_Out.push_back(0);
        m_Out.push_back(0x1a);
        m_Out.push_back(0);
        Put32(uint32_t(version));
    }

    void Begin(std::string_view name)
    {
        CloseProps();
        if (!m_Open.empty())
            m_Open.back().m_bChildren = true;
        Open rec;
        rec.m_nStart = m_Out.size();
        m_Out.resize(m_Out.size() + HeaderSize() - 1, 0);
        m_Out.push_back(uint8_t(name.size()));
        m_Out.insert(m_Out.end(), name.begin(), name.end());
        rec.m_nPropsStart = m_Out.size();
        m_Open.push_back(rec);
    }
    // Gives the open record a nested list even when it stays empty.
    void Scope() { m_Open.back().m_bChildren = true; }
    void End()
    {
        CloseProps();
        Open rec = m_Open.back();
        m_Open.pop_back();
        if (rec.m_bChildren)
            m_Out.resize(m_Out.size() + HeaderSize(), 0);
        PutAt(rec.m_nStart, m_Out.size());
    }

    void I(int32_t v) { Scalar('I', &v, 4); }
    void L(int64_t v) { Scalar('L', &v, 8); }
    void D(double v) { Scalar('D', &v, 8); }
    void S(std::string_view s)
    {
        Prop('S');
        Put32(uint32_t(s.size()));
        m_Out.insert(m_Out.end(), s.begin(), s.end());
    }
    // An object name: "Name\0\1Class".
    void Name(std::string_view name, std::string_view cls)
    {
        std::string s(name);
        s.push_back('\0');
        s.push_back('\1');
        s.append(cls);
        S(s);
    }
    void ArrayD(const double* p, size_t n) { Array('d', p, n, 8); }
    void ArrayF(const float* p, size_t n) { Array('f', p, n, 4); }
    void ArrayI(const int32_t* p, size_t n) { Array('i', p, n, 4); }
    void ArrayL(const int64_t* p, size_t n) { Array('l', p, n, 8); }
    // n zero doubles, deflated as they are made: a few hundred kilobytes of file can hold an array
    // of hundreds of megabytes without the writer ever holding it.
    void ArrayZerosD(size_t n)
    {
        Prop('d');
        Put32(uint32_t(n));
        Put32(1);
        const size_t lengthAt = m_Out.size();
        Put32(0);
        z_stream z = {};
        deflateInit(&z, Z_BEST_COMPRESSION);
        static const uint8_t kZeros[1 << 16] = {};
        uint8_t out[1 << 16];
        size_t left = n * 8;
        int rc = Z_OK;
        while (rc != Z_STREAM_END)
        {
            const size_t take = left < sizeof(kZeros) ? left : sizeof(kZeros);
            z.next_in = const_cast<Bytef*>(kZeros);
            z.avail_in = uInt(take);
            left -= take;
            do
            {
                z.next_out = out;
                z.avail_out = sizeof(out);
                rc = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
                m_Out.insert(m_Out.end(), out, out + (sizeof(out) - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        const uint32_t packed = uint32_t(m_Out.size() - lengthAt - 4);
        for (int i = 0; i < 4; ++i)
            m_Out[lengthAt + size_t(i)] = uint8_t(packed >> (8 * i));
    }

    // Closes the top-level list and adds a footer.
    std::vector<uint8_t> Finish()
    {
        while (!m_Open.empty())
            End();
        m_Out.resize(m_Out.size() + HeaderSize() + 160, 0);
        return std::move(m_Out);
    }

private:
    struct Open
    {
        size_t m_nStart;
        size_t m_nPropsStart;
        uint32_t m_nProps = 0;
        bool m_bPropsClosed = false;
        bool m_bChildren = false;
    };
    bool Wide() const { return m_nVersion >= 7500; }
    size_t HeaderSize() const { return Wide() ? 25 : 13; }
    void Put32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_Out.push_back(uint8_t(v >> (8 * i)));
    }
    void PutAt(size_t at, uint64_t v)
    {
        const int n = Wide() ? 8 : 4;
        for (int i = 0; i < n; ++i)
            m_Out[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void CloseProps()
    {
        if (m_Open.empty() || m_Open.back().m_bPropsClosed)
            return;
        Open& rec = m_Open.back();
        rec.m_bPropsClosed = true;
        const size_t w = Wide() ? 8 : 4;
        PutAt(rec.m_nStart + w, rec.m_nProps);
        PutAt(rec.m_nStart + 2 * w, m_Out.size() - rec.m_nPropsStart);
    }
    void Prop(char type)
    {
        ++m_Open.back().m_nProps;
        m_Out.push_back(uint8_t(type));
    }
    void Scalar(char type, const void* p, size_t n)
    {
        Prop(type);
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_Out.insert(m_Out.end(), b, b + n);
    }
    void Array(char type, const void* p, size_t n, size_t elem)
    {
        Prop(type);
        const size_t bytes = n * elem;
        Put32(uint32_t(n));
        if (m_nCompressFrom && bytes >= m_nCompressFrom)
        {
            uLongf packed = compressBound(uLong(bytes));
            std::vector<uint8_t> buf(packed);
            compress2(buf.data(), &packed, static_cast<const Bytef*>(p), uLong(bytes), 1);
            Put32(1);
            Put32(uint32_t(packed));
            m_Out.insert(m_Out.end(), buf.begin(), buf.begin() + long(packed));
            return;
        }
        Put32(0);
        Put32(uint32_t(bytes));
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_Out.insert(m_Out.end(), b, b + bytes);
    }

    int m_nVersion;
    size_t m_nCompressFrom;
    std::vector<uint8_t> m_Out;
    std::vector<Open> m_Open;
};

inline void FbxWriteHeaderExtension(CFbxBinaryWriter& w, int version)
{
    w.Begin("FBXHeaderExtension");
    w.Begin("FBXHeaderVersion"), w.I(1003), w.End();
    w.Begin("FBXVersion"), w.I(version), w.End();
    w.End();
}

// GlobalSettings with a time mode of 30 frames per second.
inline void FbxWriteGlobalSettings30(CFbxBinaryWriter& w)
{
    w.Begin("GlobalSettings");
    w.Begin("Version"), w.I(1000), w.End();
    w.Begin("Properties70");
    w.Begin("P"), w.S("TimeMode"), w.S("enum"), w.S(""), w.S(""), w.I(6), w.End();
    w.End();
    w.End();
}

// The ticks of a frame at 30 frames per second.
constexpr int64_t kFbxTicksPerFrame30 = 46186158000LL / 30;

// A stack (object 600) of a take from 0 to stop ticks with its base layer (601), written under the
// open Objects record.
inline void FbxWriteTakeStack(CFbxBinaryWriter& w, const char* pName, int64_t stop)
{
    w.Begin("AnimationStack"), w.L(600), w.Name(pName, "AnimStack"), w.S("");
    w.Begin("Properties70");
    w.Begin("P"), w.S("LocalStart"), w.S("KTime"), w.S("Time"), w.S(""), w.L(0), w.End();
    w.Begin("P"), w.S("LocalStop"), w.S("KTime"), w.S("Time"), w.S(""), w.L(stop), w.End();
    w.End();
    w.End();
    w.Begin("AnimationLayer"), w.L(601), w.Name("BaseLayer", "AnimLayer"), w.S(""), w.Scope(), w.End();
}

// A rotation curve node and the curve on its z axis, turning from 0 to 90 degrees between 0 and
// stop ticks, written under the open Objects record.
inline void FbxWriteTurnCurve(CFbxBinaryWriter& w, int64_t curveNode, int64_t curve, int64_t stop)
{
    w.Begin("AnimationCurveNode"), w.L(curveNode), w.Name("R", "AnimCurveNode"), w.S("");
    w.Begin("Properties70");
    for (const char* axis : {"d|X", "d|Y", "d|Z"})
        w.Begin("P"), w.S(axis), w.S("Number"), w.S(""), w.S("A"), w.D(0), w.End();
    w.End();
    w.End();
    const int64_t times[2] = {0, stop};
    const float values[2] = {0, 90};
    const int32_t flags[1] = {0x104}, refCounts[1] = {2};
    const float data[4] = {0, 0, 0, 0};
    w.Begin("AnimationCurve"), w.L(curve), w.Name("", "AnimCurve"), w.S("");
    w.Begin("Default"), w.D(0), w.End();
    w.Begin("KeyVer"), w.I(4008), w.End();
    w.Begin("KeyTime"), w.ArrayL(times, 2), w.End();
    w.Begin("KeyValueFloat"), w.ArrayF(values, 2), w.End();
    w.Begin("KeyAttrFlags"), w.ArrayI(flags, 1), w.End();
    w.Begin("KeyAttrDataFloat"), w.ArrayF(data, 4), w.End();
    w.Begin("KeyAttrRefCount"), w.ArrayI(refCounts, 1), w.End();
    w.End();
}

// A take of frames at 30 frames per second from 0 that turns a model about z (objects 600 to 603:
// stack, base layer, curve node and curve), written under the open Objects record.
inline void FbxWriteTurningTake(CFbxBinaryWriter& w, int frames)
{
    const int64_t stop = int64_t(frames) * kFbxTicksPerFrame30;
    FbxWriteTakeStack(w, "Turn", stop);
    FbxWriteTurnCurve(w, 602, 603, stop);
}

// The take's connections, under the open Connections record: its curve node turns the model.
inline void FbxWriteTurningTakeConnections(CFbxBinaryWriter& w, int64_t model)
{
    w.Begin("C"), w.S("OO"), w.L(601), w.L(600), w.End();
    w.Begin("C"), w.S("OO"), w.L(602), w.L(601), w.End();
    w.Begin("C"), w.S("OP"), w.L(602), w.L(model), w.S("Lcl Rotation"), w.End();
    w.Begin("C"), w.S("OP"), w.L(603), w.L(602), w.S("d|Z"), w.End();
}

// A flat grid of side x side quads under one mesh node, skinned to a two-bone chain (weights
// blend across the grid), with per-corner normals and indexed UVs. 1000 x 1000 gives a million
// quads. With takeFrames the second bone turns over a take of that many frames.
inline std::vector<uint8_t> FbxGenerateSkinnedGrid(int side, int version = 7400, int takeFrames = 0)
{
    const int verts = side + 1;
    const size_t cpCount = size_t(verts) * verts, quadCount = size_t(side) * side;
    std::vector<double> positions(cpCount * 3), uvs(cpCount * 2), normals(quadCount * 12);
    std::vector<int32_t> corners(quadCount * 4), uvIndex(quadCount * 4);
    for (int y = 0; y < verts; ++y)
        for (int x = 0; x < verts; ++x)
        {
            const size_t i = size_t(y) * verts + size_t(x);
            positions[i * 3] = x;
            positions[i * 3 + 1] = y;
            positions[i * 3 + 2] = 0;
            uvs[i * 2] = double(x) / side;
            uvs[i * 2 + 1] = double(y) / side;
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const size_t q = size_t(y) * side + size_t(x);
            const int32_t a = y * verts + x, b = a + 1, c = a + verts + 1, d = a + verts;
            const int32_t quad[4] = {a, b, c, d};
            for (int k = 0; k < 4; ++k)
            {
                corners[q * 4 + size_t(k)] = k == 3 ? ~quad[k] : quad[k];
                uvIndex[q * 4 + size_t(k)] = quad[k];
                normals[q * 12 + size_t(k) * 3 + 2] = 1.0;
            }
        }
    std::vector<int32_t> boneIdx[2];
    std::vector<double> boneW[2];
    for (size_t i = 0; i < cpCount; ++i)
    {
        const double t = double(i % size_t(verts)) / side;
        for (int b = 0; b < 2; ++b)
        {
            const double w = b ? t : 1.0 - t;
            if (w > 0)
            {
                boneIdx[b].push_back(int32_t(i));
                boneW[b].push_back(w);
            }
        }
    }
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    FbxWriteGlobalSettings30(w);
    w.Begin("Objects");
    w.Begin("Geometry"), w.L(100), w.Name("Grid", "Geometry"), w.S("Mesh");
    w.Begin("Vertices"), w.ArrayD(positions.data(), positions.size()), w.End();
    w.Begin("PolygonVertexIndex"), w.ArrayI(corners.data(), corners.size()), w.End();
    w.Begin("LayerElementNormal"), w.I(0);
    w.Begin("MappingInformationType"), w.S("ByPolygonVertex"), w.End();
    w.Begin("ReferenceInformationType"), w.S("Direct"), w.End();
    w.Begin("Normals"), w.ArrayD(normals.data(), normals.size()), w.End();
    w.End();
    w.Begin("LayerElementUV"), w.I(0);
    w.Begin("Name"), w.S("map1"), w.End();
    w.Begin("MappingInformationType"), w.S("ByPolygonVertex"), w.End();
    w.Begin("ReferenceInformationType"), w.S("IndexToDirect"), w.End();
    w.Begin("UV"), w.ArrayD(uvs.data(), uvs.size()), w.End();
    w.Begin("UVIndex"), w.ArrayI(uvIndex.data(), uvIndex.size()), w.End();
    w.End();
    w.Begin("Layer"), w.I(0);
    for (const char* type : {"LayerElementNormal", "LayerElementUV"})
    {
        w.Begin("LayerElement");
        w.Begin("Type"), w.S(type), w.End();
        w.Begin("TypedIndex"), w.I(0), w.End();
        w.End();
    }
    w.End();
    w.End();
    const char* const kModels[] = {"Grid", "Bone0", "Bone1"};
    for (int m = 0; m < 3; ++m)
    {
        w.Begin("Model"), w.L(200 + m), w.Name(kModels[m], "Model"), w.S(m ? "LimbNode" : "Mesh");
        w.Begin("Version"), w.I(232), w.End();
        w.Begin("Properties70");
        w.Begin("P"), w.S("Lcl Translation"), w.S("Lcl Translation"), w.S(""), w.S("A"), w.D(m == 2 ? side : 0), w.D(0), w.D(0), w.End();
        w.End();
        w.End();
    }
    for (int b = 0; b < 2; ++b)
    {
        w.Begin("NodeAttribute"), w.L(300 + b), w.Name("", "NodeAttribute"), w.S("LimbNode");
        w.Begin("TypeFlags"), w.S("Skeleton"), w.End();
        w.End();
    }
    w.Begin("Material"), w.L(400), w.Name("GridMaterial", "Material"), w.S("");
    w.Begin("ShadingModel"), w.S("lambert"), w.End();
    w.End();
    w.Begin("Deformer"), w.L(500), w.Name("Skin", "Deformer"), w.S("Skin");
    w.Begin("Version"), w.I(101), w.End();
    w.End();
    for (int b = 0; b < 2; ++b)
    {
        w.Begin("Deformer"), w.L(501 + b), w.Name(kModels[1 + b], "SubDeformer"), w.S("Cluster");
        w.Begin("Version"), w.I(100), w.End();
        w.Begin("Indexes"), w.ArrayI(boneIdx[b].data(), boneIdx[b].size()), w.End();
        w.Begin("Weights"), w.ArrayD(boneW[b].data(), boneW[b].size()), w.End();
        w.Begin("Transform"), w.ArrayD(identity, 16), w.End();
        w.Begin("TransformLink"), w.ArrayD(identity, 16), w.End();
        w.End();
    }
    if (takeFrames > 0)
        FbxWriteTurningTake(w, takeFrames);
    w.End();
    w.Begin("Connections");
    const int64_t links[][2] = {{200, 0}, {100, 200}, {400, 200}, {201, 0}, {300, 201}, {202, 201}, {301, 202},
                                {500, 100}, {501, 500}, {502, 500}, {201, 501}, {202, 502}};
    for (const auto& c : links)
        w.Begin("C"), w.S("OO"), w.L(c[0]), w.L(c[1]), w.End();
    if (takeFrames > 0)
        FbxWriteTurningTakeConnections(w, 202);
    w.End();
    return w.Finish();
}

// The blend-shape mesh below: a grid of rows of 500 control points, at least points of them.
constexpr int kFbxBlendShapeRow = 500;
inline int FbxBlendShapeRows(int points)
{
    return (points + kFbxBlendShapeRow - 1) / kFbxBlendShapeRow;
}

// The size of the blend-shape file's arrays once decoded: points, polygon corners and shapes.
inline size_t FbxBlendShapesDecodedBytes(int points, int shapes, int pointsPerShape)
{
    const size_t rows = size_t(FbxBlendShapeRows(points)), cpCount = size_t(kFbxBlendShapeRow) * rows;
    const size_t corners = size_t(kFbxBlendShapeRow - 1) * (rows - 1) * 4;
    return cpCount * 3 * sizeof(double) + corners * sizeof(int32_t) +
           size_t(shapes) * size_t(pointsPerShape) * (sizeof(int32_t) + 3 * sizeof(double));
}

// A mesh of about points control points (a grid of quads) with shapes blend-shape channels, each
// with one shape that moves pointsPerShape points.
inline std::vector<uint8_t> FbxGenerateBlendShapes(int points, int shapes, int pointsPerShape, int version = 7400)
{
    const int width = kFbxBlendShapeRow, rows = FbxBlendShapeRows(points);
    const size_t cpCount = size_t(width) * size_t(rows);
    std::vector<double> positions(cpCount * 3);
    for (size_t i = 0; i < cpCount; ++i)
    {
        positions[i * 3] = double(i % size_t(width));
        positions[i * 3 + 1] = double(i / size_t(width));
    }
    std::vector<int32_t> corners;
    corners.reserve(size_t(width - 1) * size_t(rows - 1) * 4);
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < width; ++x)
        {
            const int32_t a = y * width + x;
            corners.insert(corners.end(), {a, a + 1, a + width + 1, ~(a + width)});
        }

    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    w.Begin("Objects");
    w.Begin("Geometry"), w.L(100), w.Name("Face", "Geometry"), w.S("Mesh");
    w.Begin("Vertices"), w.ArrayD(positions.data(), positions.size()), w.End();
    w.Begin("PolygonVertexIndex"), w.ArrayI(corners.data(), corners.size()), w.End();
    w.End();
    w.Begin("Model"), w.L(200), w.Name("Face", "Model"), w.S("Mesh");
    w.Begin("Version"), w.I(232), w.End();
    w.End();
    w.Begin("Deformer"), w.L(300), w.Name("Morphs", "Deformer"), w.S("BlendShape");
    w.Begin("Version"), w.I(100), w.End();
    w.End();
    std::vector<int32_t> indexes(static_cast<size_t>(pointsPerShape));
    std::vector<double> offsets(size_t(pointsPerShape) * 3);
    for (int s = 0; s < shapes; ++s)
    {
        const std::string name = "shape" + std::to_string(s);
        w.Begin("Deformer"), w.L(1000 + s), w.Name("Morphs." + name, "SubDeformer"), w.S("BlendShapeChannel");
        w.Begin("Version"), w.I(100), w.End();
        w.Begin("DeformPercent"), w.D(0), w.End();
        w.End();
        for (int k = 0; k < pointsPerShape; ++k)
        {
            indexes[size_t(k)] = int32_t((size_t(s) * 1931 + size_t(k) * 7) % cpCount);
            offsets[size_t(k) * 3 + 2] = 0.125 * (k + 1);
        }
        w.Begin("Geometry"), w.L(100000 + s), w.Name(name, "Geometry"), w.S("Shape");
        w.Begin("Version"), w.I(100), w.End();
        w.Begin("Indexes"), w.ArrayI(indexes.data(), indexes.size()), w.End();
        w.Begin("Vertices"), w.ArrayD(offsets.data(), offsets.size()), w.End();
        w.End();
    }
    w.End();
    w.Begin("Connections");
    for (const auto& c : std::vector<std::pair<int64_t, int64_t>>{{200, 0}, {100, 200}, {300, 100}})
        w.Begin("C"), w.S("OO"), w.L(c.first), w.L(c.second), w.End();
    for (int s = 0; s < shapes; ++s)
    {
        w.Begin("C"), w.S("OO"), w.L(1000 + s), w.L(300), w.End();
        w.Begin("C"), w.S("OO"), w.L(100000 + s), w.L(1000 + s), w.End();
    }
    w.End();
    return w.Finish();
}

// A root joint with joints joints side by side under it and a take at 30 frames per second whose
// stop is frame frames: the first animated of the joints turn about z over the take, the others and
// the root sit still. Still joints sit within 5 units of the root, or with bTurned up to joints
// units away and turned about z (the log may keep a key of theirs every frame).
inline std::vector<uint8_t> FbxGenerateJointTake(int joints, int animated, int frames, bool bTurned = false, int version = 7400)
{
    const int64_t stop = int64_t(frames) * kFbxTicksPerFrame30;
    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    FbxWriteGlobalSettings30(w);
    w.Begin("Objects");
    // Joint j (-1 the root): attribute 100000 + j, model 200000 + j; its curve node 300000 + j and
    // curve 400000 + j when animated.
    for (int j = -1; j < joints; ++j)
    {
        const std::string name = j < 0 ? "Root" : "Joint" + std::to_string(j);
        w.Begin("NodeAttribute"), w.L(100000 + j), w.Name("", "NodeAttribute"), w.S("LimbNode");
        w.Begin("TypeFlags"), w.S("Skeleton"), w.End();
        w.End();
        w.Begin("Model"), w.L(200000 + j), w.Name(name, "Model"), w.S("LimbNode");
        w.Begin("Version"), w.I(232), w.End();
        w.Begin("Properties70");
        w.Begin("P"), w.S("Lcl Translation"), w.S("Lcl Translation"), w.S(""), w.S("A"), w.D(bTurned ? j + 1 : (j + 1) % 6), w.D(0),
            w.D(0), w.End();
        if (bTurned)
            w.Begin("P"), w.S("Lcl Rotation"), w.S("Lcl Rotation"), w.S(""), w.S("A"), w.D(0), w.D(0), w.D(1 + (j + 1) % 89), w.End();
        w.End();
        w.End();
    }
    FbxWriteTakeStack(w, "Take", stop);
    for (int j = 0; j < animated && j < joints; ++j)
        FbxWriteTurnCurve(w, 300000 + j, 400000 + j, stop);
    w.End();
    w.Begin("Connections");
    const auto oo = [&w](int64_t child, int64_t parent) { w.Begin("C"), w.S("OO"), w.L(child), w.L(parent), w.End(); };
    const auto op = [&w](int64_t child, int64_t parent, const char* pProperty) {
        w.Begin("C"), w.S("OP"), w.L(child), w.L(parent), w.S(pProperty), w.End();
    };
    oo(200000 - 1, 0);
    for (int j = -1; j < joints; ++j)
    {
        oo(100000 + j, 200000 + j);
        if (j >= 0)
            oo(200000 + j, 200000 - 1);
    }
    oo(601, 600);
    for (int j = 0; j < animated && j < joints; ++j)
    {
        oo(300000 + j, 601);
        op(300000 + j, 200000 + j, "Lcl Rotation");
        op(400000 + j, 300000 + j, "d|Z");
    }
    w.End();
    return w.Finish();
}

// A joint whose translation x curves curves drive, each under a curve node of its own in the base
// layer of a take of 30 frames. With bMismatched each curve holds two key times and one value, a
// problem the reader lists once per curve, each with its own text.
inline std::vector<uint8_t> FbxGenerateCurves(int curves, bool bMismatched, int version = 7400)
{
    constexpr int64_t kModel = 100, kCurveNodes = 1000000, kCurves = 2000000;
    const int64_t stop = 30 * kFbxTicksPerFrame30;
    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    FbxWriteGlobalSettings30(w);
    w.Begin("Objects");
    w.Begin("Model"), w.L(kModel), w.Name("Joint", "Model"), w.S("LimbNode"), w.End();
    FbxWriteTakeStack(w, "Take", stop);
    const int64_t times[2] = {0, stop};
    const float values[2] = {0, 1};
    for (int i = 0; i < curves; ++i)
    {
        w.Begin("AnimationCurveNode"), w.L(kCurveNodes + i), w.Name("T", "AnimCurveNode"), w.S(""), w.End();
        w.Begin("AnimationCurve"), w.L(kCurves + i), w.Name("", "AnimCurve"), w.S("");
        w.Begin("KeyTime"), w.ArrayL(times, 2), w.End();
        w.Begin("KeyValueFloat"), w.ArrayF(values, bMismatched ? 1 : 2), w.End();
        w.End();
    }
    w.End();
    w.Begin("Connections");
    w.Begin("C"), w.S("OO"), w.L(kModel), w.L(0), w.End();
    w.Begin("C"), w.S("OO"), w.L(601), w.L(600), w.End();
    for (int i = 0; i < curves; ++i)
    {
        w.Begin("C"), w.S("OO"), w.L(kCurveNodes + i), w.L(601), w.End();
        w.Begin("C"), w.S("OP"), w.L(kCurveNodes + i), w.L(kModel), w.S("Lcl Translation"), w.End();
        w.Begin("C"), w.S("OP"), w.L(kCurves + i), w.L(kCurveNodes + i), w.S("d|X"), w.End();
    }
    w.End();
    return w.Finish();
}

// A joint that curveNodes curve nodes (without curves) drive through one animation layer, which
// stacks stacks share: S + 2C connections. With bShared false only the first stack plays that
// layer and each other stack has an empty layer of its own, which the same file size holds.
inline std::vector<uint8_t> FbxGenerateSharedLayer(int stacks, int curveNodes, bool bShared = true, int version = 7400)
{
    constexpr int64_t kModel = 100, kLayer = 200, kStacks = 1000000, kLayers = 2000000, kCurveNodes = 3000000;
    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    FbxWriteGlobalSettings30(w);
    w.Begin("Objects");
    w.Begin("Model"), w.L(kModel), w.Name("Joint", "Model"), w.S("LimbNode"), w.End();
    w.Begin("AnimationLayer"), w.L(kLayer), w.Name("BaseLayer", "AnimLayer"), w.S(""), w.Scope(), w.End();
    for (int s = 0; s < stacks; ++s)
    {
        w.Begin("AnimationStack"), w.L(kStacks + s), w.Name("Take" + std::to_string(s), "AnimStack"), w.S("");
        w.Begin("Properties70");
        w.Begin("P"), w.S("LocalStop"), w.S("KTime"), w.S("Time"), w.S(""), w.L(30 * kFbxTicksPerFrame30), w.End();
        w.End();
        w.End();
        if (!bShared && s > 0)
            w.Begin("AnimationLayer"), w.L(kLayers + s), w.Name("BaseLayer", "AnimLayer"), w.S(""), w.Scope(), w.End();
    }
    for (int c = 0; c < curveNodes; ++c)
        w.Begin("AnimationCurveNode"), w.L(kCurveNodes + c), w.Name("T", "AnimCurveNode"), w.S(""), w.Scope(), w.End();
    w.End();
    w.Begin("Connections");
    const auto oo = [&w](int64_t child, int64_t parent) { w.Begin("C"), w.S("OO"), w.L(child), w.L(parent), w.End(); };
    oo(kModel, 0);
    for (int s = 0; s < stacks; ++s)
        oo(bShared || s == 0 ? kLayer : kLayers + s, kStacks + s);
    for (int c = 0; c < curveNodes; ++c)
    {
        oo(kCurveNodes + c, kLayer);
        w.Begin("C"), w.S("OP"), w.L(kCurveNodes + c), w.L(kModel), w.S("Lcl Translation"), w.End();
    }
    w.End();
    return w.Finish();
}

// models joints under a root that set none of their properties, and a model template of
// templateRecords properties that none of them reads: each property a joint reads falls through
// to the template. With bUsed false the template belongs to a type no object has, in a file of
// the same size.
inline std::vector<uint8_t> FbxGenerateTemplatedModels(int models, int templateRecords, bool bUsed = true, int version = 7400)
{
    CFbxBinaryWriter w(version, 128);
    FbxWriteHeaderExtension(w, version);
    w.Begin("Definitions");
    w.Begin("ObjectType"), w.S(bUsed ? "Model" : "Unused");
    w.Begin("PropertyTemplate"), w.S("FbxNode");
    w.Begin("Properties70");
    for (int p = 0; p < templateRecords; ++p)
        w.Begin("P"), w.S("Extra" + std::to_string(p)), w.S("double"), w.S("Number"), w.S(""), w.D(p), w.End();
    w.End();
    w.End();
    w.End();
    w.End();
    w.Begin("Objects");
    for (int m = 0; m < models; ++m)
    {
        w.Begin("NodeAttribute"), w.L(100000 + m), w.Name("", "NodeAttribute"), w.S("LimbNode");
        w.Begin("TypeFlags"), w.S("Skeleton"), w.End();
        w.End();
        w.Begin("Model"), w.L(200000 + m), w.Name("Joint" + std::to_string(m), "Model"), w.S("LimbNode");
        w.Begin("Version"), w.I(232), w.End();
        w.End();
    }
    w.End();
    w.Begin("Connections");
    for (int m = 0; m < models; ++m)
    {
        w.Begin("C"), w.S("OO"), w.L(200000 + m), w.L(m ? 200000 : 0), w.End();
        w.Begin("C"), w.S("OO"), w.L(100000 + m), w.L(200000 + m), w.End();
    }
    w.End();
    return w.Finish();
}

// Triangles, each a mesh under a model of its own ("Tri", then "Tri1", "Tri2", ...), whose vertex
// arrays writeVertices(writer) writes.
template <class WriteVertices>
std::vector<uint8_t> FbxGenerateTriangles(int version, size_t compressFrom, int meshes, WriteVertices writeVertices)
{
    const int32_t corners[] = {0, 1, ~2};
    CFbxBinaryWriter w(version, compressFrom);
    w.Begin("FBXHeaderExtension");
    w.Begin("FBXVersion"), w.I(version), w.End();
    w.End();
    w.Begin("Objects");
    for (int m = 0; m < meshes; ++m)
    {
        const std::string name = m ? "Tri" + std::to_string(m) : std::string("Tri");
        w.Begin("Geometry"), w.L(1 + 2 * m), w.Name(name, "Geometry"), w.S("Mesh");
        w.Begin("Vertices"), writeVertices(w), w.End();
        w.Begin("PolygonVertexIndex"), w.ArrayI(corners, 3), w.End();
        w.End();
        w.Begin("Model"), w.L(2 + 2 * m), w.Name(name, "Model"), w.S("Mesh"), w.End();
    }
    w.End();
    w.Begin("Connections");
    for (int m = 0; m < meshes; ++m)
    {
        w.Begin("C"), w.S("OO"), w.L(2 + 2 * m), w.L(0), w.End();
        w.Begin("C"), w.S("OO"), w.L(1 + 2 * m), w.L(2 + 2 * m), w.End();
    }
    w.End();
    return w.Finish();
}

// One triangle, a mesh "Tri" under a model "Tri", whose vertex array writeVertices(writer) writes.
template <class WriteVertices>
std::vector<uint8_t> FbxGenerateTriangle(int version, size_t compressFrom, WriteVertices writeVertices)
{
    return FbxGenerateTriangles(version, compressFrom, 1, writeVertices);
}

// The triangle in meshes meshes of pointCount points each, all at the origin: each vertex array
// inflates to 24 bytes a point from about a thousandth of that in the file.
inline std::vector<uint8_t> FbxGenerateBigVertexArray(size_t pointCount, int version = 7400, int meshes = 1)
{
    return FbxGenerateTriangles(version, 128, meshes, [&](CFbxBinaryWriter& w) { w.ArrayZerosD(pointCount * 3); });
}

// The FBX benchmarks' input: the file SP_FBX_BENCH_FILE names, else the 1000 x 1000 grid, which
// write(path) makes in /tmp when it is missing. Empty when it cannot be made.
template <class Write>
const std::string& FbxBenchFile(Write write)
{
    static std::string s_Path;
    if (!s_Path.empty())
        return s_Path;
    if (const char* p = std::getenv("SP_FBX_BENCH_FILE"))
        return s_Path = p;
    s_Path = "/tmp/scenepress_bench_grid_1000.fbx";
    if (access(s_Path.c_str(), R_OK) != 0 && !write(s_Path.c_str()))
        s_Path.clear();
    return s_Path;
}

inline bool FbxWriteFile(const char* pPath, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(pPath, "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && bOk;
}
