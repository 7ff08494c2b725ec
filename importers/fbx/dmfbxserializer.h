// The FBX reader: one FBX file, read through the FBX layer, turned into a root element with a model
// (joints, meshes with face sets and materials, skin weights, blend shapes driven by a combination
// operator) or, with animation on, the model's joints plus an animation list keyed per frame.
// Problems of single vertices are not printed: they are kept once each in the root's
// "conversionErrors" for the caller to print.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/utlrbtree.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

class CDmElement;
class CDmeCombinationOperator;
class CDmeDag;
class CDmeMesh;
class CDmeModel;
class CDmeVertexDataBase;
class FbxTime;
struct Matrix3x4;
struct Quaternion;
struct Vector;
class FbxFileTexture;
class FbxLayerElement;
class FbxMesh;
class FbxNode;
class FbxObject;
class FbxScene;
class FbxSurfaceMaterial;

struct FbxNodeMapEntry_t
{
    FbxNode* m_pNode;
    CDmeDag* m_pDag;
};

struct FbxNodeMapLess
{
    bool operator()(const FbxNodeMapEntry_t& a, const FbxNodeMapEntry_t& b) const
    {
        return std::less<const FbxNode*>()(a.m_pNode, b.m_pNode);
    }
};

// Which element each converted FBX node became.
class CFbxNodeMap : public CUtlRBTree<FbxNodeMapEntry_t, int, FbxNodeMapLess>
{
public:
    void Add(FbxNode* pNode, CDmeDag* pDag) { Insert(FbxNodeMapEntry_t{pNode, pDag}); }
    // Null when the node was not converted.
    CDmeDag* Find(FbxNode* pNode) const;
};

// The (joint, weight) pairs one control point gets from the clusters of a skin.
class CVertexWeightList
{
public:
    enum Status_t
    {
        WEIGHTS_OK = 0,
        WEIGHTS_TOO_MANY = 1,
        WEIGHTS_ZERO = 2,
    };
    static constexpr int kMaxWeights = 3;

    // Weights below 1e-4, and weights that are no number, are not stored.
    bool AddWeight(int nJoint, float flWeight);
    // Sorts, keeps the three largest and scales them to sum 1.
    Status_t Finish();
    void Clear() { m_Pairs.RemoveAll(); }
    int Count() const { return m_Pairs.Count(); }
    int Joint(int i) const { return m_Pairs[i].m_nJoint; }
    float Weight(int i) const { return m_Pairs[i].m_flWeight; }

private:
    struct Pair_t
    {
        int m_nJoint;
        float m_flWeight;
    };
    CUtlVector<Pair_t> m_Pairs;
};

// The root's list of conversion problems: each text once, ignoring ASCII case.
void AddConversionError(CDmElement* pRoot, const char* pMessage);
bool HasConversionErrors(const CDmElement* pRoot);
void GetConversionErrors(const CDmElement* pRoot, CUtlVector<CUtlString>& errors);

// One rule for every value of the file that reaches the written file: a value that is no finite
// float, once narrowed from the file's doubles or once run through the transform chain, is read as
// 0 (a rotation holding one as none). Each kind is listed once per file as a conversion error with
// how many values were read so and where the first was.
class CFbxOutputValues
{
public:
    enum Kind_t
    {
        POSITIONS,
        NORMALS,
        TEXTURE_COORDINATES,
        SKIN_WEIGHTS,
        SHAPE_DELTAS,
        NODE_TRANSFORMS,
        ANIMATION_KEYS,
        KIND_COUNT
    };
    // Where values come from: a format of up to two names, formatted for the first bad value only.
    struct Place_t
    {
        const char* m_pFormat;
        const char* m_pFirst;
        const char* m_pSecond = "";
    };

    float Narrow(double v, Kind_t kind, const Place_t& place)
    {
        // The rounded float decides: a double a little past the largest float still rounds to it,
        // one further rounds to an infinity, NaN stays NaN.
        const float f = float(v);
        if (std::isfinite(f))
            return f;
        Note(kind, place, 1);
        return 0.0f;
    }
    Vector NarrowVector(const double* p, Kind_t kind, const Place_t& place);
    // Floats already made: those that are no finite numbers become 0.
    void CheckFloats(float* p, size_t count, Kind_t kind, const Place_t& place);
    // A placement as written: a position component that is no finite number becomes 0, an
    // orientation holding one becomes none.
    void CheckPlacement(Vector& position, Quaternion& orientation, Kind_t kind, const Place_t& place);
    size_t Count(Kind_t kind) const { return m_Counts[kind]; }
    // The conversion errors of the kinds met, in the order of the kinds.
    void Report(CDmElement* pRoot) const;
    void Clear();

private:
    void Note(Kind_t kind, const Place_t& place, size_t count);
    size_t m_Counts[KIND_COUNT] = {};
    CUtlString m_First[KIND_COUNT];
};

// The node's global placement at the time as single-precision translation and rotation, and the
// matrix of that placement (scale left out); values that are no finite floats are read by the
// rule above as the kind, at the node.
void GetGlobalPlacement(FbxNode* pNode, const FbxTime& time, Vector& position, Quaternion& orientation, Matrix3x4& matrix,
                        CFbxOutputValues& values, CFbxOutputValues::Kind_t kind);

// The "FBX system not initialized" warning is printed once per process; tests start over.
void FbxReader_ResetNotInitializedWarning();

class CDmFbxSerializer
{
public:
    // Under animation a take of more frames is refused: each frame keys every converted node.
    static constexpr int64_t kMaxTakeFrames = 1000000;
    // Under animation a take whose frames times the nodes keyed frame by frame pass this is refused:
    // converted nodes whose transform can change (a curve on them or on a parent), each evaluated
    // every frame, and still nodes whose keys the log may keep every frame (placed once, their keys
    // reckoned frame by frame). A still node whose keys reduce to its first and last costs nothing
    // per frame.
    static constexpr int64_t kMaxTakeNodeFrames = 20000000;

    virtual ~CDmFbxSerializer() = default;

    void SetVerbosity(int nVerbosity) { m_nVerbosity = nVerbosity; }
    void SetUnderscoreCorrective(bool bOn) { m_bUnderscoreCorrective = bOn; }
    void SetAnimation(bool bOn) { m_bAnimation = bOn; }
    void SetModelIsRoot(bool bOn) { m_bModelIsRoot = bOn; }
    void SetRemovePrefix(const char* pPrefix) { m_RemovePrefix.Set(pPrefix); }
    void SetAddPrefix(const char* pPrefix) { m_AddPrefix.Set(pPrefix); }

    // The root of the converted file, or null (nothing is converted from a file that fails to import).
    CDmElement* ReadFBX(const char* pPath);
    // timeMode is the file's time mode, 30 frames per second when it gives none.
    FbxScene* LoadScene(int& timeMode, const char* pPath);
    // Why the last file was refused, as the FBX layer says it; empty when it was not.
    const char* GetRefusalReason() const { return m_RefusalReason.Get(); }

    // The node and its subtree, parents before children.
    void ConvertNode(CFbxNodeMap& map, CDmeModel* pModel, CDmeDag* pParent, FbxNode* pNode, bool bAnimation, int nDepth);
    CDmeDag* CreateDag(CDmeDag* pParent, FbxNode* pNode, const char* pTypeName);
    // The element type a node converts to; null for a node left out with its subtree.
    static const char* DagTypeOf(const FbxNode* pNode);
    void GetNodeName(CUtlString& out, const FbxObject* pObject) const;
    void CleanName(CUtlString& out, const char* pName) const;
    // The text after the last ':' when something follows it; the name itself otherwise.
    static const char* WithoutNamespace(const char* pName);

    CDmeMesh* ConvertMesh(CDmeDag* pDag, FbxNode* pNode);
    void ConvertFaceSets(CDmeMesh* pMesh, FbxMesh* pFbxMesh, CUtlVector<int>& faceSetOfPolygon);
    void GetMaterialPath(CUtlString& name, CUtlString& path, FbxSurfaceMaterial* pMaterial);
    void GetTexturePath(CUtlString& out, FbxFileTexture* pTexture);

    void ConvertSkinsInTree(CFbxNodeMap& map, CDmeModel* pModel, FbxNode* pNode);
    void ConvertSkin(CDmeDag* pDag, CFbxNodeMap& map, CDmeModel* pModel, FbxNode* pNode);
    void ConvertBlendShapesInTree(CFbxNodeMap& map, CDmElement* pRoot, FbxNode* pNode);
    void ConvertBlendShapes(CDmeDag* pDag, CFbxNodeMap& map, CDmElement* pRoot, FbxNode* pNode);
    CDmeCombinationOperator* FindOrCreateCombinationOperator(CDmElement* pRoot);
    bool FindOrCreateControl(CDmeCombinationOperator* pOperator, const char* pDeltaName);

    // Bakes every frame of the first take: one position and one orientation key per converted node.
    void ConvertAnimation(CDmElement* pRoot, CDmeModel* pModel, CFbxNodeMap& map, FbxScene* pScene, FbxNode* pSceneRoot,
                          int timeMode);

private:
    // Under animation: refuses the first take, with a warning and the refusal reason, when its frame
    // rate is no finite positive number, it lies outside the clip's times, it stops before it starts,
    // it holds more than kMaxTakeFrames frames, or its frames times the nodes keyed frame by frame
    // pass kMaxTakeNodeFrames.
    bool RefuseTake(FbxScene* pScene, int timeMode);

    int m_nVerbosity = 0;
    bool m_bUnderscoreCorrective = false;
    bool m_bAnimation = false;
    bool m_bModelIsRoot = false;
    CUtlString m_AddPrefix;
    CUtlString m_RemovePrefix;
    CUtlString m_RefusalReason;
    // The root of the file being read, which collects the conversion errors.
    CDmElement* m_pRoot = nullptr;
    // Values of the file being read that were no finite floats.
    CFbxOutputValues m_OutputValues;
};
