// The FBX scene as the FBX reader sees it: nodes, node attributes, meshes with their layer
// elements, skins, blend shapes, materials, textures, animation stacks, times and transform
// evaluation. Every object belongs to its scene. The back ends (the layer's own file reader, the
// in-memory builder and the Assimp peer of the tests) fill a scene through the Create and Set calls
// below.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>

#include "foundation/utlstring.h"
#include "platform/corert/keyedhash.h"
#include "foundation/utlvector.h"

class FbxManager;
class FbxNode;
class FbxScene;
class FbxAnimStack;
class FbxAnimEvaluator;

// ---------------------------------------------------------------------------------------------
// Double-precision values.

struct FbxVector2
{
    double mData[2] = {0.0, 0.0};

    FbxVector2() = default;
    FbxVector2(double x, double y) : mData{x, y} {}
    double& operator[](int i) { return mData[i]; }
    double operator[](int i) const { return mData[i]; }
    bool operator==(const FbxVector2& o) const { return mData[0] == o.mData[0] && mData[1] == o.mData[1]; }
};

struct FbxVector4
{
    double mData[4] = {0.0, 0.0, 0.0, 0.0};

    FbxVector4() = default;
    FbxVector4(double x, double y, double z, double w = 0.0) : mData{x, y, z, w} {}
    double& operator[](int i) { return mData[i]; }
    double operator[](int i) const { return mData[i]; }
    bool operator==(const FbxVector4& o) const
    {
        return mData[0] == o.mData[0] && mData[1] == o.mData[1] && mData[2] == o.mData[2] && mData[3] == o.mData[3];
    }
};

// x, y, z, w.
struct FbxQuaternion
{
    double mData[4] = {0.0, 0.0, 0.0, 1.0};

    FbxQuaternion() = default;
    FbxQuaternion(double x, double y, double z, double w) : mData{x, y, z, w} {}
    double& operator[](int i) { return mData[i]; }
    double operator[](int i) const { return mData[i]; }
};

// Affine transform for column vectors: p' = M p, translation in column 3.
class FbxAMatrix
{
public:
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    FbxAMatrix() = default;
    // Scale first, then rotation (a unit quaternion), then translation.
    FbxAMatrix(const FbxVector4& t, const FbxQuaternion& q, const FbxVector4& s);

    FbxVector4 GetT() const { return FbxVector4(m[0][3], m[1][3], m[2][3], 1.0); }
    // Rotation of the matrix with any scale taken out of its axes.
    FbxQuaternion GetQ() const;
    FbxVector4 GetS() const;
    FbxAMatrix operator*(const FbxAMatrix& o) const;
    FbxVector4 MultT(const FbxVector4& p) const;
};

// ---------------------------------------------------------------------------------------------
// Time: 46186158000 ticks per second.

class FbxTime
{
public:
    // The values of the file's TimeMode setting.
    enum EMode
    {
        eDefaultMode = 0,
        eFrames120 = 1,
        eFrames100 = 2,
        eFrames60 = 3,
        eFrames50 = 4,
        eFrames48 = 5,
        eFrames30 = 6,
        eFrames30Drop = 7,
        eNTSCDropFrame = 8,
        eNTSCFullFrame = 9,
        ePAL = 10,
        eFrames24 = 11,
        eFrames1000 = 12,
        eFilmFullFrame = 13,
        eCustom = 14,
        eFrames96 = 15,
        eFrames72 = 16,
        eFrames59dot94 = 17,
        eModesCount = 18
    };

    static constexpr int64_t kTicksPerSecond = 46186158000LL;

    FbxTime() = default;
    explicit FbxTime(int64_t ticks) : m_Ticks(ticks) {}

    void Set(int64_t ticks) { m_Ticks = ticks; }
    int64_t Get() const { return m_Ticks; }
    void SetSecondDouble(double seconds);
    double GetSecondDouble() const { return double(m_Ticks) / double(kTicksPerSecond); }
    void SetFrame(int64_t frame, EMode mode = eDefaultMode);
    // Whole frames, truncated toward zero.
    int64_t GetFrameCount(EMode mode = eDefaultMode) const;
    // The same whole frames as a double, also where they pass what GetFrameCount can hold.
    double GetFrameNumber(EMode mode = eDefaultMode) const;

    // Frames per second of a mode; the default mode and unknown modes count 30, the custom
    // mode its global rate.
    static double GetFrameRate(EMode mode);
    static void SetGlobalTimeMode(EMode mode, double customFrameRate = 0.0);

    FbxTime operator-(const FbxTime& o) const { return FbxTime(m_Ticks - o.m_Ticks); }
    FbxTime operator+(const FbxTime& o) const { return FbxTime(m_Ticks + o.m_Ticks); }
    bool operator<(const FbxTime& o) const { return m_Ticks < o.m_Ticks; }
    bool operator<=(const FbxTime& o) const { return m_Ticks <= o.m_Ticks; }
    bool operator==(const FbxTime& o) const { return m_Ticks == o.m_Ticks; }

private:
    int64_t m_Ticks = 0;
};

inline const FbxTime FBXSDK_TIME_INFINITE(INT64_MAX);

class FbxTimeSpan
{
public:
    FbxTimeSpan() = default;
    FbxTimeSpan(FbxTime start, FbxTime stop) : m_Start(start), m_Stop(stop) {}
    void Set(FbxTime start, FbxTime stop) { m_Start = start; m_Stop = stop; }
    FbxTime GetStart() const { return m_Start; }
    FbxTime GetStop() const { return m_Stop; }
    FbxTime GetDuration() const { return m_Stop - m_Start; }

private:
    FbxTime m_Start, m_Stop;
};

struct FbxTakeInfo
{
    CUtlString mName;
    FbxTimeSpan mLocalTimeSpan;
};

// ---------------------------------------------------------------------------------------------
// Objects.

class FbxObject
{
public:
    virtual ~FbxObject() = default;
    const char* GetName() const { return m_Name.Get(); }
    // Namespaces stay part of the name; the reader's own name cleaning strips them.
    const char* GetNameWithoutNameSpacePrefix() const { return m_Name.Get(); }
    void SetName(const char* pName) { m_Name.Set(pName); }
    FbxScene* GetScene() const { return m_pScene; }

protected:
    friend class FbxScene;
    CUtlString m_Name;
    FbxScene* m_pScene = nullptr;
};

// Class test: null when the object is not a T.
template <class T>
T* FbxCast(FbxObject* pObject)
{
    return dynamic_cast<T*>(pObject);
}

class FbxTexture : public FbxObject
{
};

class FbxFileTexture : public FbxTexture
{
public:
    const char* GetFileName() const { return m_FileName.Get(); }
    void SetFileName(const char* pFileName) { m_FileName.Set(pFileName); }

private:
    CUtlString m_FileName;
};

class FbxLayeredTexture : public FbxTexture
{
public:
    int GetTextureCount() const { return m_Textures.Count(); }
    FbxTexture* GetTexture(int i) const { return m_Textures.IsValidIndex(i) ? m_Textures[i] : nullptr; }
    void AddTexture(FbxTexture* pTexture) { m_Textures.AddToTail(pTexture); }

private:
    CUtlVector<FbxTexture*> m_Textures;
};

// A material property and the textures connected to it: layered textures and plain textures are
// listed apart, as the reader looks for the former first.
class FbxProperty
{
public:
    bool IsValid() const { return m_pData != nullptr; }
    template <class T>
    int GetSrcObjectCount() const;
    template <class T>
    T* GetSrcObject(int i) const;

    struct Data
    {
        CUtlString m_Name;
        CUtlVector<FbxLayeredTexture*> m_Layered;
        CUtlVector<FbxTexture*> m_Textures;
    };
    explicit FbxProperty(const Data* pData = nullptr) : m_pData(pData) {}

private:
    const Data* m_pData;
};

class FbxSurfaceMaterial : public FbxObject
{
public:
    ~FbxSurfaceMaterial() override;
    FbxProperty FindProperty(const char* pName) const;
    // Connects a texture to the named property, adding the property when missing.
    void ConnectTexture(const char* pProperty, FbxTexture* pTexture);

private:
    FbxProperty::Data* FindOrAddProperty(const char* pName);
    CUtlVector<FbxProperty::Data*> m_Properties;
};

// ---------------------------------------------------------------------------------------------
// Node attributes and geometry.

class FbxNodeAttribute : public FbxObject
{
public:
    enum EType
    {
        eUnknown = 0,
        eNull = 1,
        eMarker = 2,
        eSkeleton = 3,
        eMesh = 4,
        eNurbs = 5,
        ePatch = 6,
        eCamera = 7,
        eCameraStereo = 8,
        eCameraSwitcher = 9,
        eLight = 10,
        eOpticalReference = 11,
        eOpticalMarker = 12,
        eNurbsCurve = 13,
        eTrimNurbsSurface = 14,
        eBoundary = 15,
        eNurbsSurface = 16,
        eShape = 17,
        eLODGroup = 18,
        eSubDiv = 19,
        eCachedEffect = 20,
        eLine = 21
    };

    EType GetAttributeType() const { return m_Type; }
    // The type's name as the file gives it ("LimbNode", "Null", "Mesh", "Light", ...).
    const char* GetTypeName() const { return m_TypeName.Get(); }
    FbxNode* GetNode() const { return m_pNode; }

    // The attribute type a type name stands for: LimbNode, Root and Limb are skeletons.
    static EType TypeFromName(const char* pTypeName);

protected:
    friend class FbxScene;
    friend class FbxNode;
    EType m_Type = eUnknown;
    CUtlString m_TypeName;
    FbxNode* m_pNode = nullptr;
};

// Values of a layer element; GetAt past the end answers a zero value.
template <class T>
class FbxLayerElementArrayTemplate
{
public:
    int GetCount() const { return m_Values.Count(); }
    T GetAt(int i) const { return m_Values.IsValidIndex(i) ? m_Values[i] : T(); }
    int Add(const T& value) { return m_Values.AddToTail(value); }
    void SetAt(int i, const T& value)
    {
        if (m_Values.IsValidIndex(i))
            m_Values[i] = value;
    }
    void Resize(int count) { m_Values.SetCount(count); }
    void Clear() { m_Values.Purge(); }
    T* GetLocked() { return m_Values.Base(); }
    void Swap(CUtlVector<T>& values) { m_Values.Swap(values); }

private:
    CUtlVector<T> m_Values;
};

// Direct values stored in single precision (that is all the reader keeps), read back as doubles.
template <class TOut, int N>
class FbxLayerElementFloatArray
{
public:
    int GetCount() const { return m_Values.Count() / N; }
    TOut GetAt(int i) const
    {
        TOut out;
        if (i >= 0 && i < GetCount())
            for (int k = 0; k < N; ++k)
                out[k] = m_Values[i * N + k];
        return out;
    }
    int Add(const TOut& value)
    {
        for (int k = 0; k < N; ++k)
            m_Values.AddToTail(float(value[k]));
        return GetCount() - 1;
    }
    void Resize(int count) { m_Values.SetCount(count * N); }
    float* GetLocked() { return m_Values.Base(); }
    void Clear() { m_Values.Purge(); }
    // Takes N floats per entry over.
    void Swap(CUtlVector<float>& values) { m_Values.Swap(values); }

private:
    CUtlVector<float> m_Values;
};

class FbxLayerElement
{
public:
    enum EMappingMode
    {
        eNone = 0,
        eByControlPoint = 1,
        eByPolygonVertex = 2,
        eByPolygon = 3,
        eByEdge = 4,
        eAllSame = 5
    };
    enum EReferenceMode
    {
        eDirect = 0,
        eIndex = 1,
        eIndexToDirect = 2,
        // Named in the file by no name of the above: no reader supports it.
        eUnknownReference = 3
    };
    // Texture use of GetTextureUVIndex; only the diffuse channel has UVs here.
    enum EType
    {
        eTextureDiffuse = 14
    };

    virtual ~FbxLayerElement() = default;
    EMappingMode GetMappingMode() const { return m_Mapping; }
    EReferenceMode GetReferenceMode() const { return m_Reference; }
    void SetMappingMode(EMappingMode mode) { m_Mapping = mode; }
    void SetReferenceMode(EReferenceMode mode) { m_Reference = mode; }
    const char* GetName() const { return m_Name.Get(); }
    void SetName(const char* pName) { m_Name.Set(pName); }
    FbxLayerElementArrayTemplate<int>& GetIndexArray() { return m_Index; }
    const FbxLayerElementArrayTemplate<int>& GetIndexArray() const { return m_Index; }

private:
    EMappingMode m_Mapping = eNone;
    EReferenceMode m_Reference = eDirect;
    CUtlString m_Name;
    FbxLayerElementArrayTemplate<int> m_Index;
};

template <class TOut, int N>
class FbxLayerElementTemplate : public FbxLayerElement
{
public:
    FbxLayerElementFloatArray<TOut, N>& GetDirectArray() { return m_Direct; }
    const FbxLayerElementFloatArray<TOut, N>& GetDirectArray() const { return m_Direct; }

private:
    FbxLayerElementFloatArray<TOut, N> m_Direct;
};

using FbxLayerElementUV = FbxLayerElementTemplate<FbxVector2, 2>;
using FbxLayerElementNormal = FbxLayerElementTemplate<FbxVector4, 3>;
// Index array only: entries number the node's materials.
using FbxLayerElementMaterial = FbxLayerElement;

class FbxDeformer : public FbxObject
{
public:
    enum EDeformerType
    {
        eUnknown = 0,
        eSkin = 1,
        eBlendShape = 2,
        eVertexCache = 3
    };
    virtual EDeformerType GetDeformerType() const = 0;
};

class FbxCluster : public FbxObject
{
public:
    enum ELinkMode
    {
        eNormalize = 0,
        eAdditive = 1,
        eTotalOne = 2,
        // A mode the file gives by a name or number of none of the above.
        eUnknownLinkMode = 3
    };

    FbxNode* GetLink() const { return m_pLink; }
    ELinkMode GetLinkMode() const { return m_LinkMode; }
    int GetControlPointIndicesCount() const { return m_Indices.Count(); }
    int* GetControlPointIndices() { return m_Indices.Base(); }
    double* GetControlPointWeights() { return m_Weights.Base(); }

    void SetLink(FbxNode* pNode) { m_pLink = pNode; }
    void SetLinkMode(ELinkMode mode) { m_LinkMode = mode; }
    void AddControlPointIndex(int index, double weight)
    {
        m_Indices.AddToTail(index);
        m_Weights.AddToTail(weight);
    }
    // Takes both lists over; entries past the shorter one are dropped.
    void SetControlPoints(CUtlVector<int>& indices, CUtlVector<double>& weights)
    {
        m_Indices.Swap(indices);
        m_Weights.Swap(weights);
        const int n = m_Indices.Count() < m_Weights.Count() ? m_Indices.Count() : m_Weights.Count();
        m_Indices.SetCount(n);
        m_Weights.SetCount(n);
    }

private:
    FbxNode* m_pLink = nullptr;
    ELinkMode m_LinkMode = eNormalize;
    CUtlVector<int> m_Indices;
    CUtlVector<double> m_Weights;
};

class FbxSkin : public FbxDeformer
{
public:
    EDeformerType GetDeformerType() const override { return eSkin; }
    int GetClusterCount() const { return m_Clusters.Count(); }
    FbxCluster* GetCluster(int i) const { return m_Clusters.IsValidIndex(i) ? m_Clusters[i] : nullptr; }
    void AddCluster(FbxCluster* pCluster) { m_Clusters.AddToTail(pCluster); }

private:
    CUtlVector<FbxCluster*> m_Clusters;
};

// Control points of a geometry.
class FbxGeometryBase : public FbxNodeAttribute
{
public:
    virtual int GetControlPointsCount() const { return m_ControlPoints.Count(); }
    virtual FbxVector4* GetControlPoints() { return m_ControlPoints.Base(); }
    virtual const FbxVector4* GetControlPoints() const { return m_ControlPoints.Base(); }
    FbxVector4 GetControlPointAt(int i) const { return i >= 0 && i < GetControlPointsCount() ? GetControlPoints()[i] : FbxVector4(); }
    void InitControlPoints(int count) { m_ControlPoints.SetCount(count); }
    // Room for count points that the caller fills at once, their values left unset; false when the
    // memory cannot be had.
    bool AllocateControlPoints(int count) { return m_ControlPoints.SetCountUninitialized(count); }
    void SetControlPointAt(const FbxVector4& p, int i)
    {
        if (m_ControlPoints.IsValidIndex(i))
            m_ControlPoints[i] = p;
    }

protected:
    CUtlVector<FbxVector4> m_ControlPoints;
};

// A blend-shape target as files store it: offsets from a base geometry at listed control points,
// so that it costs what it lists. Its full control points (every point of the base, moved by the
// offsets; a point listed twice takes its last offset) are made only when asked for.
class FbxShape : public FbxGeometryBase
{
public:
    // Takes the lists over: control-point indices, and x, y, z offsets, one triple per index. The
    // longer list is cut to the shorter. Indices are kept as given, also those outside the base.
    void SetControlPointOffsets(const FbxGeometryBase* pBase, CUtlVector<int>& indices, CUtlVector<double>& xyz);
    const FbxGeometryBase* GetBaseGeometry() const { return m_pBase; }
    int GetControlPointIndicesCount() const { return m_Indices.Count(); }
    int* GetControlPointIndices() { return m_Indices.Base(); }
    const int* GetControlPointIndices() const { return m_Indices.Base(); }
    // x, y, z per index.
    const double* GetControlPointOffsets() const { return m_Offsets.Base(); }

    // The base's count; the points themselves are made on the first call.
    int GetControlPointsCount() const override { return m_pBase ? m_pBase->GetControlPointsCount() : 0; }
    FbxVector4* GetControlPoints() override;
    const FbxVector4* GetControlPoints() const override;
    // The points follow the base and the offsets.
    void InitControlPoints(int) = delete;
    void SetControlPointAt(const FbxVector4&, int) = delete;

private:
    const FbxGeometryBase* m_pBase = nullptr;
    CUtlVector<int> m_Indices;
    CUtlVector<double> m_Offsets;
    mutable CUtlVector<FbxVector4> m_Full;
};

class FbxBlendShapeChannel : public FbxObject
{
public:
    int GetTargetShapeCount() const { return m_Shapes.Count(); }
    FbxShape* GetTargetShape(int i) const { return m_Shapes.IsValidIndex(i) ? m_Shapes[i] : nullptr; }
    void AddTargetShape(FbxShape* pShape) { m_Shapes.AddToTail(pShape); }

private:
    CUtlVector<FbxShape*> m_Shapes;
};

class FbxBlendShape : public FbxDeformer
{
public:
    EDeformerType GetDeformerType() const override { return eBlendShape; }
    int GetBlendShapeChannelCount() const { return m_Channels.Count(); }
    FbxBlendShapeChannel* GetBlendShapeChannel(int i) const { return m_Channels.IsValidIndex(i) ? m_Channels[i] : nullptr; }
    void AddBlendShapeChannel(FbxBlendShapeChannel* pChannel) { m_Channels.AddToTail(pChannel); }

private:
    CUtlVector<FbxBlendShapeChannel*> m_Channels;
};

class FbxGeometry : public FbxGeometryBase
{
public:
    ~FbxGeometry() override;
    int GetDeformerCount(FbxDeformer::EDeformerType type) const;
    FbxDeformer* GetDeformer(int i, FbxDeformer::EDeformerType type) const;
    void AddDeformer(FbxDeformer* pDeformer) { m_Deformers.AddToTail(pDeformer); }

private:
    CUtlVector<FbxDeformer*> m_Deformers;
};

class FbxMesh : public FbxGeometry
{
public:
    ~FbxMesh() override;

    int GetPolygonCount() const { return m_PolygonEnd.Count(); }
    // -1 for a polygon number out of range.
    int GetPolygonSize(int polygon) const;
    // The stored control-point index of a corner (not checked against the control points);
    // -1 when the polygon or the corner is out of range.
    int GetPolygonVertex(int polygon, int corner) const;
    // Corners of all polygons in order; GetPolygonVertexIndex(p) is the first corner of p.
    int GetPolygonVertexCount() const { return m_Corners.Count(); }
    const int* GetPolygonVertices() const { return m_Corners.Base(); }
    int GetPolygonVertexIndex(int polygon) const;
    // The UV index of a corner when the UV element maps by polygon vertex, else -1.
    int GetTextureUVIndex(int polygon, int corner, FbxLayerElement::EType use = FbxLayerElement::eTextureDiffuse) const;

    int GetElementUVCount() const { return m_UVs.Count(); }
    FbxLayerElementUV* GetElementUV(int i = 0) const { return m_UVs.IsValidIndex(i) ? m_UVs[i] : nullptr; }
    int GetElementNormalCount() const { return m_Normals.Count(); }
    FbxLayerElementNormal* GetElementNormal(int i = 0) const { return m_Normals.IsValidIndex(i) ? m_Normals[i] : nullptr; }
    int GetElementMaterialCount() const { return m_Materials.Count(); }
    FbxLayerElementMaterial* GetElementMaterial(int i = 0) const { return m_Materials.IsValidIndex(i) ? m_Materials[i] : nullptr; }

    // Building.
    void BeginPolygon();
    void AddPolygon(int controlPoint);
    void EndPolygon();
    // Whole polygon lists at once: sizes and corner control points.
    void SetPolygons(const int* pSizes, int polygonCount, const int* pCorners, int cornerCount);
    // As above, taking the corner list over.
    void SetPolygons(const int* pSizes, int polygonCount, CUtlVector<int>& corners);
    // The corners and where each polygon ends (one past its last corner: rising, the last one the
    // corner count), both lists taken over.
    void SetPolygonEnds(CUtlVector<int>& ends, CUtlVector<int>& corners);
    FbxLayerElementUV* CreateElementUV(const char* pName);
    FbxLayerElementNormal* CreateElementNormal();
    FbxLayerElementMaterial* CreateElementMaterial();

private:
    CUtlVector<int> m_Corners;
    CUtlVector<int> m_PolygonEnd; // one past the last corner of each polygon
    bool m_bInPolygon = false;
    CUtlVector<FbxLayerElementUV*> m_UVs;
    CUtlVector<FbxLayerElementNormal*> m_Normals;
    CUtlVector<FbxLayerElementMaterial*> m_Materials;
};

// ---------------------------------------------------------------------------------------------
// Nodes and their transforms.

// One step of a node's local transform. A node's local transform is the product of its links,
// first link outermost; geometric links are the offset of the node's own geometry and are left out
// of its global transform.
struct FbxTransformLink
{
    FbxAMatrix m_Rest;
    bool m_bGeometric = false;
};

// The transform properties of a node as a file gives them: the evaluator builds the local
// transform T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1 from them, and the
// global one by the inherit type. Geometric vectors place the node's own geometry only.
struct FbxNodeTransform
{
    enum EVector
    {
        eTranslation,
        eRotation,
        eScaling,
        eRotationOffset,
        eRotationPivot,
        eScalingOffset,
        eScalingPivot,
        ePreRotation,
        ePostRotation,
        eGeometricTranslation,
        eGeometricRotation,
        eGeometricScaling,
        eVectorCount
    };
    // XYZ means X applied first: R = Rz * Ry * Rx.
    enum ERotationOrder
    {
        eEulerXYZ,
        eEulerXZY,
        eEulerYZX,
        eEulerYXZ,
        eEulerZXY,
        eEulerZYX
    };
    enum EInheritType
    {
        eInheritRrSs,
        eInheritRSrs,
        eInheritRrs
    };

    FbxVector4 m_Vectors[eVectorCount] = {{}, {}, {1, 1, 1}, {}, {}, {}, {}, {}, {}, {}, {}, {1, 1, 1}};
    int m_nRotationOrder = eEulerXYZ;
    // Pre- and post-rotation count only when set.
    bool m_bRotationActive = false;
    int m_nInheritType = eInheritRSrs;

    // Rotation from Euler angles in degrees in an order.
    static FbxAMatrix EulerMatrix(const FbxVector4& degrees, int order);
    // The local transform from these vectors (the first eGeometricTranslation of them).
    static FbxAMatrix Local(const FbxVector4* pVectors, int order, bool bRotationActive);
    // The geometric offset of the node's geometry.
    FbxAMatrix Geometric() const;
};

class FbxNode : public FbxObject
{
public:
    int GetChildCount() const { return m_Children.Count(); }
    FbxNode* GetChild(int i) const { return m_Children.IsValidIndex(i) ? m_Children[i] : nullptr; }
    FbxNode* GetParent() const { return m_pParent; }
    FbxNodeAttribute* GetNodeAttribute() const { return m_pAttribute; }
    FbxMesh* GetMesh() const { return FbxCast<FbxMesh>(m_pAttribute); }
    int GetMaterialCount() const { return m_Materials.Count(); }
    FbxSurfaceMaterial* GetMaterial(int i) const { return m_Materials.IsValidIndex(i) ? m_Materials[i] : nullptr; }

    // The node's transform in scene space at a time; the infinite time gives the rest placement,
    // any other time the animation of the scene evaluator's current stack.
    FbxAMatrix EvaluateGlobalTransform(FbxTime time = FBXSDK_TIME_INFINITE);
    FbxAMatrix EvaluateLocalTransform(FbxTime time = FBXSDK_TIME_INFINITE);

    // Building.
    bool AddChild(FbxNode* pChild);
    void SetNodeAttribute(FbxNodeAttribute* pAttribute);
    void AddMaterial(FbxSurfaceMaterial* pMaterial) { m_Materials.AddToTail(pMaterial); }
    // Appends a step of the local transform; a node without steps sits at its parent.
    int AddTransformLink(const FbxAMatrix& rest, bool bGeometric = false);
    int GetTransformLinkCount() const { return m_Links.Count(); }
    const FbxTransformLink& GetTransformLink(int i) const { return m_Links[i]; }
    void SetTransformLinkRest(int i, const FbxAMatrix& rest);
    // Transform properties replace the links: the node is then evaluated from them and from the
    // curves the stack binds to them.
    void SetTransform(const FbxNodeTransform& transform);
    const FbxNodeTransform* GetTransform() const { return m_bHasTransform ? &m_Transform : nullptr; }

private:
    friend class FbxAnimEvaluator;
    FbxNode* m_pParent = nullptr;
    FbxNodeAttribute* m_pAttribute = nullptr;
    CUtlVector<FbxNode*> m_Children;
    CUtlVector<FbxSurfaceMaterial*> m_Materials;
    CUtlVector<FbxTransformLink> m_Links;
    FbxNodeTransform m_Transform;
    bool m_bHasTransform = false;
    // Set by the evaluator: index of the node in the scene's node list.
    int m_nIndex = -1;
};

// ---------------------------------------------------------------------------------------------
// Animation.

struct FbxVectorKey
{
    FbxTime m_Time;
    FbxVector4 m_Value;
};

struct FbxQuaternionKey
{
    FbxTime m_Time;
    FbxQuaternion m_Value;
};

// Sampled translation, rotation and scale keys of one transform link of a node, or of the whole
// node (link -1): a whole-node channel replaces every non-geometric link. Between keys values are
// interpolated linearly (rotations by slerp); outside them they hold the first or last key. A
// component without keys keeps the link's rest value.
struct FbxNodeChannel
{
    FbxNode* m_pNode = nullptr;
    int m_nLink = -1;
    CUtlVector<FbxVectorKey> m_Translation;
    CUtlVector<FbxQuaternionKey> m_Rotation;
    CUtlVector<FbxVectorKey> m_Scale;
};

// One key of a curve as files store it: flags and the four data entries of its attribute.
struct FbxAnimCurveKey
{
    int64_t m_Time = 0; // ticks
    double m_Value = 0;
    uint32_t m_Flags = 0;
    // Right slope, next-left slope (value per second), weights (two 0.0001 fixed-point halves in
    // the bits: low right, high next-left), velocities.
    float m_Data[4] = {0, 0, 0, 0};
};

// A curve of one value over time, evaluated key segment by key segment in double precision.
class FbxAnimCurve : public FbxObject
{
public:
    enum : uint32_t
    {
        eInterpolationConstant = 0x2,
        eInterpolationLinear = 0x4,
        eInterpolationCubic = 0x8,
        eInterpolationMask = 0xe,
        eTangentAuto = 0x100,
        eConstantNext = 0x100, // on constant keys
        eTangentTCB = 0x200,
        eTangentUser = 0x400,
        eTangentGenericBreak = 0x800,
        eTangentGenericClamp = 0x1000,
        eWeightedRight = 0x1000000,
        eWeightedNextLeft = 0x2000000
    };
    // Weights of a key's data entry 2 as their bits.
    static float PackWeights(double right, double nextLeft);

    int KeyGetCount() const { return m_Keys.Count(); }
    const FbxAnimCurveKey& KeyGet(int i) const { return m_Keys[i]; }
    // Takes the keys over; keys out of time order end the curve at the first of them.
    void SetKeys(CUtlVector<FbxAnimCurveKey>& keys);
    double Evaluate(FbxTime time) const;
    // Whether a cubic segment takes a slope from a key with TCB tangents, which are evaluated as
    // auto tangents.
    bool HasTCBKeys() const;

private:
    // The slope a key leaves (bLeft false) or enters with, in value per second.
    double Slope(int key, bool bLeft) const;
    // Whether the key's slopes are stored ones rather than the neighbours' chord.
    static bool StoredSlopes(uint32_t flags);
    bool StartsCubic(int key) const;
    CUtlVector<FbxAnimCurveKey> m_Keys;
};

// Curves bound to a vector property of a node's transform; an axis without a curve holds its value.
struct FbxPropertyCurves
{
    FbxNode* m_pNode = nullptr;
    int m_nProperty = 0; // FbxNodeTransform::EVector
    FbxAnimCurve* m_pCurves[3] = {nullptr, nullptr, nullptr};
    double m_Values[3] = {0, 0, 0};
};

// A layer binds its curves to node properties once: the stacks that play it as their base share
// the bindings.
class FbxAnimLayer : public FbxObject
{
public:
    ~FbxAnimLayer() override;
    FbxPropertyCurves* AddPropertyCurves(FbxNode* pNode, int nProperty);
    int GetPropertyCurvesCount() const { return m_PropertyCurves.Count(); }
    const FbxPropertyCurves* GetPropertyCurves(int i) const { return m_PropertyCurves[i]; }

private:
    CUtlVector<FbxPropertyCurves*> m_PropertyCurves;
};

class FbxAnimStack : public FbxObject
{
public:
    ~FbxAnimStack() override;
    template <class T>
    int GetSrcObjectCount() const;
    template <class T>
    T* GetSrcObject(int i = 0) const;

    const FbxTimeSpan& GetLocalTimeSpan() const { return m_LocalSpan; }
    void SetLocalTimeSpan(const FbxTimeSpan& span) { m_LocalSpan = span; }
    // The first layer is the base, whose bindings the stack plays.
    void AddLayer(FbxAnimLayer* pLayer);
    FbxNodeChannel* AddChannel(FbxNode* pNode, int nLink = -1);
    int GetChannelCount() const { return m_Channels.Count(); }
    const FbxNodeChannel* GetChannel(int i) const { return m_Channels[i]; }
    // Binds curves to a transform property of a node; a second binding of the same property is
    // ignored by the evaluator. The stack's own bindings are listed first, then its base layer's.
    FbxPropertyCurves* AddPropertyCurves(FbxNode* pNode, int nProperty);
    int GetPropertyCurvesCount() const
    {
        return m_PropertyCurves.Count() + (m_Layers.IsEmpty() || !m_Layers[0] ? 0 : m_Layers[0]->GetPropertyCurvesCount());
    }
    const FbxPropertyCurves* GetPropertyCurves(int i) const
    {
        return i < m_PropertyCurves.Count() ? m_PropertyCurves[i] : m_Layers[0]->GetPropertyCurves(i - m_PropertyCurves.Count());
    }
    // f(const FbxPropertyCurves*) for each binding in that order.
    template <class F>
    void ForEachPropertyCurves(F&& f) const
    {
        for (const FbxPropertyCurves* p : m_PropertyCurves)
            f(p);
        const FbxAnimLayer* pBase = m_Layers.IsEmpty() ? nullptr : m_Layers[0];
        for (int i = 0; pBase && i < pBase->GetPropertyCurvesCount(); ++i)
            f(pBase->GetPropertyCurves(i));
    }

private:
    FbxTimeSpan m_LocalSpan;
    CUtlVector<FbxAnimLayer*> m_Layers;
    CUtlVector<FbxNodeChannel*> m_Channels;
    CUtlVector<FbxPropertyCurves*> m_PropertyCurves;
};

// Evaluates node transforms in the context of one animation stack. Global transforms are cached
// per node for the last time asked, so evaluating every node of a frame costs one step per node.
class FbxAnimEvaluator
{
public:
    explicit FbxAnimEvaluator(FbxScene* pScene) : m_pScene(pScene) {}
    void SetContext(FbxAnimStack* pStack);
    FbxAnimStack* GetContext() const { return m_pStack; }
    FbxAMatrix GetNodeGlobalTransform(FbxNode* pNode, FbxTime time);
    FbxAMatrix GetNodeLocalTransform(FbxNode* pNode, FbxTime time);
    // Whether the stack can give the node another global transform at another time (the rest
    // placement counting as one time): a curve or channel drives a part of the transform on it or
    // on an ancestor. A node that cannot change is evaluated once for all times.
    bool CanChange(FbxNode* pNode);
    // Forgets cached transforms and channel lookups after the scene changed.
    void Reset();

private:
    struct NodeState
    {
        const FbxNodeChannel* m_pWhole = nullptr;
        int m_nFirstLinkChannel = -1; // into m_LinkChannels, one entry per link
        int m_nFirstProperty = -1;    // into m_Properties, eVectorCount entries for a node with a transform
        bool m_bCanChange = false;
        bool m_bCached = false;
        int64_t m_CachedTime = 0;
        FbxAMatrix m_Global;
    };
    void Prepare();
    // Whether a curve or channel bound to the node drives a part of its transform that its global
    // transform reads.
    bool DrivesOwnTransform(const FbxNode* pNode) const;
    // Sets each node's m_bCanChange after the bindings are known.
    void MarkChangingNodes();
    // The node's transform vectors at a time (rest values at the infinite time).
    void Vectors(const FbxNode* pNode, FbxTime time, FbxVector4* pOut) const;
    FbxAMatrix Combine(const FbxAMatrix& parentGlobal, FbxNode* pNode, FbxTime time);

    FbxScene* m_pScene;
    FbxAnimStack* m_pStack = nullptr;
    bool m_bPrepared = false;
    CUtlVector<NodeState> m_States;
    CUtlVector<const FbxNodeChannel*> m_LinkChannels;
    CUtlVector<const FbxPropertyCurves*> m_Properties;
    CUtlVector<FbxNode*> m_Chain; // scratch of GetNodeGlobalTransform
};

// ---------------------------------------------------------------------------------------------
// Scene.

class FbxScene : public FbxObject
{
public:
    // Null when the manager's back end refuses to make one.
    static FbxScene* Create(FbxManager* pManager, const char* pName);
    void Destroy();

    FbxNode* GetRootNode() const { return m_pRoot; }
    template <class T>
    int GetSrcObjectCount() const;
    template <class T>
    T* GetSrcObject(int i = 0) const;
    void FillAnimStackNameArray(CUtlVector<CUtlString>& names) const;
    // The take of the stack of that name, or null.
    FbxTakeInfo* GetTakeInfo(const char* pName);
    FbxAnimEvaluator* GetEvaluator() { return &m_Evaluator; }
    // The frame rate of the custom time mode as the file gives it, good or not (the time functions
    // keep the last good one); 0 when the file gives none.
    double GetCustomFrameRate() const { return m_CustomFrameRate; }
    void SetCustomFrameRate(double rate) { m_CustomFrameRate = rate; }

    // Building: objects made here belong to the scene.
    FbxNode* CreateNode(const char* pName);
    FbxMesh* CreateMesh(const char* pName);
    // Any other attribute kind, by type and the file's type name.
    FbxNodeAttribute* CreateNodeAttribute(FbxNodeAttribute::EType type, const char* pTypeName, const char* pName);
    FbxSurfaceMaterial* CreateMaterial(const char* pName);
    FbxFileTexture* CreateFileTexture(const char* pName);
    FbxTexture* CreateTexture(const char* pName);
    FbxLayeredTexture* CreateLayeredTexture(const char* pName);
    FbxSkin* CreateSkin(const char* pName);
    FbxCluster* CreateCluster(const char* pName);
    FbxBlendShape* CreateBlendShape(const char* pName);
    FbxBlendShapeChannel* CreateBlendShapeChannel(const char* pName);
    FbxShape* CreateShape(const char* pName);
    FbxAnimStack* CreateAnimStack(const char* pName);
    FbxAnimLayer* CreateAnimLayer(const char* pName);
    FbxAnimCurve* CreateAnimCurve(const char* pName);

    // Problems of the file that the import skipped, for the reader's conversion errors.
    void AddConversionError(const char* pText);
    const CUtlVector<CUtlString>& GetConversionErrors() const { return m_ConversionErrors; }

    // Every node in creation order, the root node first.
    int GetNodeCount() const { return m_Nodes.Count(); }
    FbxNode* GetNode(int i) const { return m_Nodes[i]; }

private:
    explicit FbxScene(FbxManager* pManager);
    ~FbxScene() override;
    template <class T>
    T* Adopt(T* pObject, const char* pName);

    FbxManager* m_pManager;
    FbxNode* m_pRoot = nullptr;
    CUtlVector<FbxObject*> m_Objects;
    CUtlVector<FbxNode*> m_Nodes;
    CUtlVector<FbxAnimStack*> m_Stacks;
    FbxTakeInfo m_Take;
    FbxAnimEvaluator m_Evaluator;
    double m_CustomFrameRate = 0.0;
    CUtlVector<CUtlString> m_ConversionErrors;
    // The same texts, to keep each once: a file can name an error per object.
    std::unordered_set<std::string, KeyedTextHash> m_ConversionErrorTexts;
};
