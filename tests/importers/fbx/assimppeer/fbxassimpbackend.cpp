// The Assimp peer of the FBX layer, for tests: Assimp reads the scene with no post-processing; the
// record scan over the same file restores what Assimp does not keep. Where the scan cannot say, the
// value is derived from Assimp's scene and the import notes which.
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#include <assimp/version.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tests/importers/fbx/assimppeer/fbxassimpbackend.h"
#include "importers/fbx/layer/fbxmappedfile.h"
#include "tests/importers/fbx/assimppeer/fbxobjectscan.h"
#include "platform/corert/dbg.h"

namespace
{
// Turns a scene read by Assimp into the FBX layer's own scene, preferring a scan of the file's
// records where the two agree. Open examines the start of the file, then Import loads it and runs
// the converter once: nodes, matching to scanned models, attributes with meshes and skins,
// animation, frame rate. The order matters, since the node passes fill the maps by which skins
// find bones and channels find nodes. A mesh whose scan does not fit falls back to Assimp's data
// on its own, and a note records it.
const char kHelperTag[] = "_$AssimpFbx$_";
// Starts with kHelperTag, so a geometric helper also passes IsHelper; this longer text only
// decides the flag given to AddTransformLink.
const char kGeometricTag[] = "_$AssimpFbx$_Geometric";

// Copies row by row without transposing: m[0][3] comes from src[3], which is a4. It relies on
// aiMatrix4x4 holding a1 to d4 one after another.
FbxAMatrix ToMatrix(const aiMatrix4x4& a)
{
    FbxAMatrix m;
    const float* src = &a.a1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = src[r * 4 + c];
    return m;
}

// The tag is searched anywhere in the name, because Assimp puts the owning node's name before it
// and the kind of transform after it.
bool IsHelper(const aiNode* pNode)
{
    return std::strstr(pNode->mName.C_Str(), kHelperTag) != nullptr;
}

// Assimp may parse text numbers straight to float, a rounding apart from double then float.
bool SamePosition(const aiVector3D& a, const double* b)
{
    const float v[3] = {a.x, a.y, a.z};
    for (int k = 0; k < 3; ++k)
    {
        const float f = float(b[k]);
        // Two values that are both not finite count as the same, so a NaN present in both readings
        // does not reject the mesh.
        if (v[k] == f || (!std::isfinite(v[k]) && !std::isfinite(f)))
            continue;
        // The tolerance is absolute up to 1 and relative beyond: 1e-6 for a coordinate of 0.5,
        // 2e-4 for one of 200. The negated <= makes a NaN difference, from one side only, count as
        // a mismatch.
        if (!(std::fabs(v[k] - f) <= 1e-6f * std::max(1.0f, std::fabs(f))))
            return false;
    }
    return true;
}

template <class T>
bool GetMeta(const aiMetadata* pMeta, const char* pKey, T& out)
{
    // False for null metadata, a missing key or a value stored under another type; out then keeps
    // what the caller put there, so callers set defaults first.
    return pMeta && pMeta->Get(pKey, out);
}

struct FloatKey
{
    float v[3];
    bool operator==(const FloatKey& o) const { return std::memcmp(v, o.v, sizeof(v)) == 0; }
};

struct FloatKeyHash
{
    size_t operator()(const FloatKey& k) const
    {
        uint32_t u[3];
        std::memcpy(u, k.v, sizeof(u));
        uint64_t h = 1469598103934665603ULL;
        for (uint32_t x : u)
            h = (h ^ x) * 1099511628211ULL;
        return size_t(h ^ (h >> 29));
    }
};

// The file's direct values, n doubles per entry, stored as the layer stores them.
template <class TArray>
bool CopyDirect(TArray& out, const CUtlVector<double>& values, int n)
{
    // Only whole entries are kept: 8 values with n = 3 give 2 entries and 6 floats, and the result
    // is false because 2 values are left over.
    out.Resize(values.Count() / n);
    float* p = out.GetLocked();
    for (int i = 0; i < values.Count() / n * n; ++i)
        p[i] = float(values[i]);
    return values.Count() % n == 0;
}

// Serves one import. It holds references to the caller's scene, info and status and borrowed
// pointers to Assimp's scene and the scan, so all of them must outlive Run. A null scan means that
// everything is derived from Assimp.
class CAssimpSceneConverter
{
public:
    CAssimpSceneConverter(const aiScene* pAi, CFbxRecordScan* pScan, FbxScene& scene, FbxFileInfo& info, FbxImportStatus& status)
        : m_pAi(pAi), m_pScan(pScan), m_Scene(scene), m_Info(info), m_Status(status)
    {
    }
    void Run();

private:
    struct NodeInfo
    {
        const aiNode* m_pAi;
        FbxNode* m_pNode;
        // Index into the scan's m_Models, or -1 without a scan or a match; it is tested before a
        // node's scan data is read.
        int m_nScanModel = -1;
        bool m_bAssimpMaterials = false; // the mesh's material slots came from Assimp's sub-meshes
    };
    // Where a sub-mesh vertex (a polygon corner) lands.
    struct MeshCorners
    {
        // Borrowed from the mesh: taken after SetPolygons, which must not run again while the
        // corners are in use.
        const int* m_pCornerCp = nullptr;        // the mesh's own corner list, in polygon order
        int m_nCorners = 0;
        // Parallel to m_PolygonFace and in the mesh's polygon order; together they lead from a
        // polygon back to its aiFace.
        std::vector<int> m_PolygonSub;           // sub-mesh of each polygon
        std::vector<unsigned> m_PolygonFace;     // its face in that sub-mesh
        // Left empty by MeshFromScan when no sub-mesh has bones, but sized for each sub-mesh by
        // MeshFromAssimp. In the scanned case -1 marks a vertex that no polygon uses.
        std::vector<std::vector<int>> m_VertexCp; // per sub-mesh: control point of each vertex (skins only)
    };

    void Note(const char* pFormat, const char* pArg = "");
    void BuildNodes();
    void MatchScanModels();
    void BuildAttributes();
    void BuildMesh(NodeInfo& info);
    bool MeshFromScan(NodeInfo& info, FbxMesh* pMesh, MeshCorners& corners);
    void MeshFromAssimp(NodeInfo& info, FbxMesh* pMesh, MeshCorners& corners);
    bool HasCornerValues(const NodeInfo& info, bool bNormals) const;
    template <class TElement>
    void FillFromCorners(TElement* pElement, const NodeInfo& info, const MeshCorners& corners, bool bNormals, int mapping,
                         int reference, int cpCount) const;
    void BuildSkinFromScan(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners, int geometry);
    void BuildSkinFromAssimp(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners);
    void AddBoneWeights(const NodeInfo& info, const MeshCorners& corners, const char* pBone, FbxCluster* pCluster,
                        std::vector<int>& stamp, int stampValue);
    void BuildBlendShapesFromScan(FbxMesh* pMesh, int geometry);
    void BuildBlendShapesFromAssimp(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners);
    FbxSurfaceMaterial* ScanMaterial(int material);
    FbxTexture* ScanTexture(int texture, int depth);
    FbxSurfaceMaterial* AssimpMaterial(unsigned index);
    void BuildAnimation();
    void AddChannels(FbxAnimStack* pStack, const aiAnimation* pAnim, FbxTime start);
    void ReadFrameRate();

    const aiScene* m_pAi;
    CFbxRecordScan* m_pScan;
    FbxScene& m_Scene;
    FbxFileInfo& m_Info;
    FbxImportStatus& m_Status;

    std::vector<NodeInfo> m_Nodes; // untagged Assimp nodes in depth-first order, root excluded
    // Helpers have entries too, pointing at the plain node below them; the link is the index
    // AddTransformLink returned for that matrix.
    std::unordered_map<const aiNode*, std::pair<FbxNode*, int>> m_Links; // Assimp node -> (FBX node, link)
    std::unordered_map<std::string, FbxNode*> m_ByName;
    std::unordered_map<int, FbxNode*> m_ByScanModel;
    std::unordered_map<int, FbxSurfaceMaterial*> m_ScanMaterials;
    std::unordered_map<int, FbxTexture*> m_ScanTextures;
    std::unordered_map<unsigned, FbxSurfaceMaterial*> m_AiMaterials;
    std::unordered_set<std::string> m_Noted;
    std::unordered_set<std::string> m_DuplicateNames;
};

void CAssimpSceneConverter::Note(const char* pFormat, const char* pArg)
{
    // Text beyond 511 characters is cut, and repeats are judged on the cut text. Since the
    // argument is formatted in first, the same message can appear once for each name.
    char buf[512];
    std::snprintf(buf, sizeof(buf), pFormat, pArg);
    if (m_Noted.insert(buf).second)
        m_Status.m_Notes.AddToTail(CUtlString(buf));
}

void CAssimpSceneConverter::Run()
{
    // Nodes and scan matches must be complete for the whole tree before attributes are built,
    // because a skin on an early node can link to a bone that comes much later.
    BuildNodes();
    MatchScanModels();
    BuildAttributes();
    BuildAnimation();
    ReadFrameRate();
}

void CAssimpSceneConverter::BuildNodes()
{
    FbxNode* pRoot = m_Scene.GetRootNode();
    pRoot->AddTransformLink(ToMatrix(m_pAi->mRootNode->mTransformation));
    m_Links[m_pAi->mRootNode] = {pRoot, 0};
    struct Item
    {
        const aiNode* m_pNode;
        FbxNode* m_pParent;
        std::vector<const aiNode*> m_Helpers; // helper chain above m_pNode
    };
    std::vector<Item> stack;
    // Children are pushed last to first, so the stack pops them in their own order;
    // MatchScanModels relies on this depth-first order. The explicit stack also keeps deep trees
    // off the call stack.
    for (unsigned i = m_pAi->mRootNode->mNumChildren; i-- > 0;)
        stack.push_back(Item{m_pAi->mRootNode->mChildren[i], pRoot, {}});
    while (!stack.empty())
    {
        Item item = std::move(stack.back());
        stack.pop_back();
        const aiNode* pAi = item.m_pNode;
        if (!pAi)
            continue;
        FbxNode* pParentForChildren;
        std::vector<const aiNode*> helpers;
        // A helper makes no FBX node. It joins the chain handed to its children, which attach to
        // the same parent: helper A over helper B over node X becomes one node X with the links A,
        // B and last X's own matrix.
        if (IsHelper(pAi))
        {
            pParentForChildren = item.m_pParent;
            helpers = std::move(item.m_Helpers);
            helpers.push_back(pAi);
        }
        else
        {
            FbxNode* pNode = m_Scene.CreateNode(pAi->mName.C_Str());
            item.m_pParent->AddChild(pNode);
            for (const aiNode* pHelper : item.m_Helpers)
            {
                const bool bGeometric = std::strstr(pHelper->mName.C_Str(), kGeometricTag) != nullptr;
                m_Links[pHelper] = {pNode, pNode->AddTransformLink(ToMatrix(pHelper->mTransformation), bGeometric)};
            }
            m_Links[pAi] = {pNode, pNode->AddTransformLink(ToMatrix(pAi->mTransformation))};
            m_Nodes.push_back(NodeInfo{pAi, pNode});
            // emplace leaves the first node of a name in place, and m_DuplicateNames limits the
            // warning to one per name however often it recurs.
            if (!m_ByName.emplace(pAi->mName.C_Str(), pNode).second && m_DuplicateNames.insert(pAi->mName.C_Str()).second)
            {
                Warning("Warning! FBX file has more than one node named \"%s\"; skins and animation use the first\n",
                        pAi->mName.C_Str());
                Note("duplicate node name \"%s\": skins and animation refer to the first", pAi->mName.C_Str());
            }
            pParentForChildren = pNode;
        }
        // Below a plain node the list is empty, so each child starts a new chain; below a helper
        // each child gets its own copy of the chain.
        for (unsigned i = pAi->mNumChildren; i-- > 0;)
            stack.push_back(Item{pAi->mChildren[i], pParentForChildren, helpers});
    }
}

void CAssimpSceneConverter::MatchScanModels()
{
    if (!m_pScan)
        return;
    // Assimp keeps the file's connection order, so the depth-first orders agree; when they do
    // not (a model Assimp left out), models are matched by name in that order.
    const CUtlVector<int>& order = m_pScan->m_ModelOrder;
    // The count and the name at each position must agree. Models are then taken by position, which
    // also tells nodes with the same name apart.
    bool bSameOrder = int(m_Nodes.size()) == order.Count();
    for (size_t i = 0; i < m_Nodes.size() && bSameOrder; ++i)
        bSameOrder = !std::strcmp(m_pScan->m_Models[order[int(i)]].m_Name.Get(), m_Nodes[i].m_pAi->mName.C_Str());
    std::unordered_map<std::string, std::vector<int>> byName;
    // Filled from the last model to the first, so back() gives the earliest one left: two models
    // "arm" at positions 3 and 7 are stored as 7, 3, and the first node "arm" takes the one at 3.
    if (!bSameOrder)
        for (int i = order.Count() - 1; i >= 0; --i)
            byName[m_pScan->m_Models[order[i]].m_Name.Get()].push_back(order[i]);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        NodeInfo& info = m_Nodes[i];
        const char* pName = info.m_pAi->mName.C_Str();
        int model = bSameOrder ? order[int(i)] : -1;
        if (!bSameOrder)
        {
            auto it = byName.find(pName);
            if (it != byName.end() && !it->second.empty())
            {
                model = it->second.back();
                it->second.pop_back();
            }
        }
        info.m_nScanModel = model;
        // Scanned clusters name their bone by model index; this map leads from there to the node.
        if (model >= 0)
            m_ByScanModel[model] = info.m_pNode;
        else
            Note("node \"%s\" not found among the file's models: its type is guessed from Assimp", pName);
    }
}

void CAssimpSceneConverter::BuildAttributes()
{
    for (NodeInfo& info : m_Nodes)
    {
        FbxNode* pNode = info.m_pNode;
        if (info.m_nScanModel >= 0)
        {
            const FbxScanModel& model = m_pScan->m_Models[info.m_nScanModel];
            // A model without attribute object still says what it is in its own type.
            const char* pType = !model.m_AttributeType.IsEmpty() ? model.m_AttributeType.Get() : model.m_Class.Get();
            const FbxNodeAttribute::EType type = FbxNodeAttribute::TypeFromName(pType);
            // BuildMesh creates and attaches the mesh attribute itself. An empty type leaves the
            // node without an attribute.
            if (type == FbxNodeAttribute::eMesh)
                BuildMesh(info);
            else if (*pType)
                pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(type, pType, model.m_AttributeName.Get()));
            // A mesh derived from Assimp numbers its polygons by Assimp's materials.
            for (int m : model.m_Materials)
                if (!info.m_bAssimpMaterials)
                    pNode->AddMaterial(ScanMaterial(m));
            continue;
        }
        // Without the file's records: meshes, nulls, cameras and lights show; the rest counts as skeleton.
        bool bNull = false;
        const char* pName = info.m_pAi->mName.C_Str();
        if (info.m_pAi->mNumMeshes)
        {
            BuildMesh(info);
            continue;
        }
        for (unsigned i = 0; i < m_pAi->mNumCameras; ++i)
            if (!std::strcmp(m_pAi->mCameras[i]->mName.C_Str(), pName))
                pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(FbxNodeAttribute::eCamera, "Camera", pName));
        // The extra condition stops at the first matching light and keeps a camera found above
        // from being replaced.
        for (unsigned i = 0; i < m_pAi->mNumLights && !pNode->GetNodeAttribute(); ++i)
            if (!std::strcmp(m_pAi->mLights[i]->mName.C_Str(), pName))
                pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(FbxNodeAttribute::eLight, "Light", pName));
        if (pNode->GetNodeAttribute())
            continue;
        if (GetMeta(info.m_pAi->mMetaData, "IsNull", bNull) && bNull)
            pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(FbxNodeAttribute::eNull, "Null", pName));
        else
            pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(FbxNodeAttribute::eSkeleton, "LimbNode", pName));
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes.

void CAssimpSceneConverter::BuildMesh(NodeInfo& info)
{
    const FbxScanModel* pModel = info.m_nScanModel >= 0 ? &m_pScan->m_Models[info.m_nScanModel] : nullptr;
    const int geometry = pModel ? pModel->m_nGeometry : -1;
    FbxMesh* pMesh = m_Scene.CreateMesh(pModel ? pModel->m_AttributeName.Get() : info.m_pAi->mName.C_Str());
    info.m_pNode->SetNodeAttribute(pMesh);
    MeshCorners corners;
    // MeshFromScan writes to the mesh only after its last check, so on false the fallback can fill
    // the same object.
    const bool bScanned = geometry >= 0 && MeshFromScan(info, pMesh, corners);
    if (!bScanned)
    {
        Note("mesh \"%s\": control points, layer modes and materials derived from Assimp's per-corner vertices",
             info.m_pAi->mName.C_Str());
        MeshFromAssimp(info, pMesh, corners);
    }
    // Layer elements in the file's modes. Index modes take the file's own arrays. Direct values of a
    // binary file come from Assimp's per-corner values, which spares inflating per-corner arrays
    // twice; a text file's are read again, since Assimp's text parse misses small values by ulps.
    const FbxScanGeometry* pGeo = bScanned ? &m_pScan->m_Geometries[geometry] : nullptr;
    const int cpCount = pMesh->GetControlPointsCount();
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool bNormals = pass == 0;
        // Null after a fallback even when the file has layer records, because those are laid out
        // for the file's corners and control points and not for the derived mesh.
        const FbxScanLayerElement* pScanned = pGeo ? (bNormals ? &pGeo->m_Normal : &pGeo->m_UV) : nullptr;
        if (pScanned && !pScanned->m_bPresent)
            continue;
        // An element the file lacks is not made up from Assimp's values when the scan is in use.
        // Without it, each sub-mesh must have values for the element to be made.
        if (!pScanned && !HasCornerValues(info, bNormals))
            continue;
        FbxLayerElement* pElement;
        if (bNormals)
            pElement = pMesh->CreateElementNormal();
        else
            pElement = pMesh->CreateElementUV(pScanned ? pScanned->m_Name.Get() : "map1");
        if (pScanned && (pScanned->m_nReference != FbxLayerElement::eDirect || !m_pScan->Tree().IsBinary()))
        {
            pElement->SetMappingMode(FbxLayerElement::EMappingMode(pScanned->m_nMapping));
            pElement->SetReferenceMode(FbxLayerElement::EReferenceMode(pScanned->m_nReference));
            CUtlVector<double> direct;
            CUtlVector<int> index;
            // Arrays that could be read in part are still stored: bOk only decides whether the
            // import adds a note. The Swap that follows hands the index array over without copying
            // it.
            bool bOk = m_pScan->ReadLayerArrays(pScanned->m_nRecord, bNormals ? "Normals" : "UV", bNormals ? "NormalsIndex" : "UVIndex",
                                                 direct, index);
            pElement->GetIndexArray().Swap(index);
            if (bNormals)
                bOk &= CopyDirect(static_cast<FbxLayerElementNormal*>(pElement)->GetDirectArray(), direct, 3);
            else
                bOk &= CopyDirect(static_cast<FbxLayerElementUV*>(pElement)->GetDirectArray(), direct, 2);
            if (!bOk)
                Note("a layer element of \"%s\" could not be read", info.m_pAi->mName.C_Str());
            continue;
        }
        // Without a scan the element goes by corner with an index, so equal values are stored
        // once.
        const int mapping = pScanned ? pScanned->m_nMapping : FbxLayerElement::eByPolygonVertex;
        const int reference = pScanned ? pScanned->m_nReference : FbxLayerElement::eIndexToDirect;
        if (bNormals)
            FillFromCorners(static_cast<FbxLayerElementNormal*>(pElement), info, corners, true, mapping, reference, cpCount);
        else
            FillFromCorners(static_cast<FbxLayerElementUV*>(pElement), info, corners, false, mapping, reference, cpCount);
    }
    if (bScanned)
    {
        BuildSkinFromScan(info, pMesh, corners, geometry);
        BuildBlendShapesFromScan(pMesh, geometry);
    }
    else
    {
        BuildSkinFromAssimp(info, pMesh, corners);
        BuildBlendShapesFromAssimp(info, pMesh, corners);
    }
}

bool CAssimpSceneConverter::MeshFromScan(NodeInfo& info, FbxMesh* pMesh, MeshCorners& corners)
{
    const int geometry = m_pScan->m_Models[info.m_nScanModel].m_nGeometry;
    if (!m_pScan->LoadGeometry(geometry))
        return false;
    FbxScanGeometry& g = m_pScan->m_Geometries[geometry];
    const int cpCount = g.m_Vertices.Count() / 3;
    // Taken before the swap below, which can leave m_PolygonVertexIndex empty.
    const int cornerCount = g.m_PolygonVertexIndex.Count();
    // Polygons: a negative index closes a polygon (its control point is ~index). A geometry of one
    // model gives its array to the mesh.
    CUtlVector<int> cps;
    // After the swap the scan's array no longer holds this polygon list, so nothing later may read
    // it there. A geometry shared by several models is copied, since the next model needs the
    // negative closing indices again.
    if (g.m_nModels == 1)
        cps.Swap(g.m_PolygonVertexIndex);
    else
        cps = g.m_PolygonVertexIndex;
    std::vector<int> sizes;
    int run = 0;
    for (int c = 0; c < cornerCount; ++c)
    {
        ++run;
        if (cps[c] < 0)
        {
            // File indices 0, 1, -3 give control points 0, 1, 2 and one polygon of size 3.
            cps[c] = ~cps[c];
            sizes.push_back(run);
            run = 0;
        }
    }
    // Corners after the last closing index still form a polygon, so the sizes add up to
    // cornerCount.
    if (run)
        sizes.push_back(run);
    const int polygonCount = int(sizes.size());

    // Which Assimp sub-mesh holds each polygon: one per material number, in order of first use.
    const FbxScanLayerElement& mat = g.m_Material;
    // With fewer material numbers than polygons the loop below would read past the array, so the
    // mesh then counts as one group.
    const bool bByPolygon = mat.m_bPresent && mat.m_nMapping == FbxLayerElement::eByPolygon && g.m_MaterialIndices.Count() >= polygonCount;
    std::vector<int> groupOfPolygon(size_t(polygonCount), 0);
    std::unordered_map<int, int> groupOfMaterial;
    // The group number is the map's size before the insert, and a known material keeps its first
    // one: material numbers 5, 2, 5 give groups 0, 1, 0.
    for (int p = 0; p < polygonCount && bByPolygon; ++p)
        groupOfPolygon[size_t(p)] = groupOfMaterial.emplace(g.m_MaterialIndices[p], int(groupOfMaterial.size())).first->second;
    const unsigned groups = bByPolygon ? unsigned(groupOfMaterial.size()) : (polygonCount ? 1u : 0u);
    // With another count, groups and sub-meshes could not be paired, so the scan is given up for
    // this mesh.
    if (groups != info.m_pAi->mNumMeshes)
        return false;

    // Skin weights name sub-mesh vertices: only then is each vertex's control point kept.
    bool bBones = false;
    // Sub-mesh indices out of range are only skipped here. The loop below rejects them, after
    // which mMeshes is used without a further range check.
    for (unsigned s = 0; s < groups; ++s)
        bBones |= info.m_pAi->mMeshes[s] < m_pAi->mNumMeshes && m_pAi->mMeshes[info.m_pAi->mMeshes[s]]->mNumBones > 0;
    corners.m_VertexCp.assign(bBones ? groups : 0, {});
    corners.m_PolygonSub.reserve(size_t(polygonCount));
    corners.m_PolygonFace.reserve(size_t(polygonCount));
    // The next unread face of each sub-mesh. Polygons are visited in file order and each takes the
    // next face of its group, which holds only while Assimp keeps the polygon order within a
    // sub-mesh.
    std::vector<unsigned> nextFace(groups, 0);
    for (unsigned s = 0; s < groups; ++s)
    {
        const unsigned meshIndex = info.m_pAi->mMeshes[s];
        if (meshIndex >= m_pAi->mNumMeshes)
            return false;
        if (bBones)
            corners.m_VertexCp[s].assign(m_pAi->mMeshes[meshIndex]->mNumVertices, -1);
    }
    int corner = 0;
    for (int p = 0; p < polygonCount; ++p)
    {
        const int s = groupOfPolygon[size_t(p)];
        const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
        if (nextFace[s] >= pSub->mNumFaces)
            return false;
        corners.m_PolygonSub.push_back(s);
        corners.m_PolygonFace.push_back(nextFace[s]);
        const aiFace& face = pSub->mFaces[nextFace[s]++];
        // Checked before the corners are walked: as the sizes add up to cornerCount, corner then
        // cannot run past cps.
        if (int(face.mNumIndices) != sizes[size_t(p)])
            return false;
        for (unsigned j = 0; j < face.mNumIndices; ++j, ++corner)
        {
            const unsigned v = face.mIndices[j];
            const int cp = cps[corner];
            // A negative cp needs no test, since the loop that closed the polygons turned each
            // negative index into its complement.
            if (v >= pSub->mNumVertices || cp >= cpCount)
                return false;
            // The corner must sit on its control point, else the two readings disagree.
            if (!SamePosition(pSub->mVertices[v], &g.m_Vertices[cp * 3]))
                return false;
            if (bBones)
                corners.m_VertexCp[s][v] = cp;
        }
    }
    // Faces left over mean that Assimp has polygons the scan does not. Only past this last check
    // is the mesh written.
    for (unsigned s = 0; s < groups; ++s)
        if (nextFace[s] != m_pAi->mMeshes[info.m_pAi->mMeshes[s]]->mNumFaces)
            return false;

    pMesh->InitControlPoints(cpCount);
    FbxVector4* pCp = pMesh->GetControlPoints();
    for (int i = 0; i < cpCount; ++i)
        pCp[i] = FbxVector4(g.m_Vertices[i * 3], g.m_Vertices[i * 3 + 1], g.m_Vertices[i * 3 + 2], 0);
    pMesh->SetPolygons(sizes.data(), polygonCount, cps);
    corners.m_pCornerCp = pMesh->GetPolygonVertices();
    corners.m_nCorners = pMesh->GetPolygonVertexCount();
    // The mesh holds them now; a geometry of one model needs its arrays no more.
    if (g.m_nModels == 1)
        g.m_Vertices.Purge();
    if (mat.m_bPresent)
    {
        FbxLayerElementMaterial* pElement = pMesh->CreateElementMaterial();
        pElement->SetMappingMode(FbxLayerElement::EMappingMode(mat.m_nMapping));
        pElement->SetReferenceMode(FbxLayerElement::EReferenceMode(mat.m_nReference));
        pElement->SetName(mat.m_Name.Get());
        auto& index = pElement->GetIndexArray();
        // The numbers go in under the file's own mapping mode, so their count need not equal the
        // polygon count.
        index.Resize(g.m_MaterialIndices.Count());
        if (g.m_MaterialIndices.Count())
            std::memcpy(index.GetLocked(), g.m_MaterialIndices.Base(), sizeof(int) * size_t(g.m_MaterialIndices.Count()));
    }
    return true;
}

void CAssimpSceneConverter::MeshFromAssimp(NodeInfo& info, FbxMesh* pMesh, MeshCorners& corners)
{
    // Corners of one control point share position, bone weights and shape positions; corners
    // equal in all of them become one control point.
    struct Key
    {
        // Position, weights and shape positions in one byte string, so keys of any length compare
        // and hash in one step. The bytes must match exactly: points a rounding apart stay
        // separate.
        std::string m_Bytes;
        bool operator==(const Key& o) const { return m_Bytes == o.m_Bytes; }
    };
    struct KeyHash
    {
        size_t operator()(const Key& k) const { return std::hash<std::string>()(k.m_Bytes); }
    };
    // Discards what a failed MeshFromScan had already stored.
    corners = MeshCorners();
    // Shared by all sub-meshes, so corners on the border between two materials meet in one control
    // point again.
    std::unordered_map<Key, int, KeyHash> ids;
    std::vector<FbxVector4> points;
    const unsigned subCount = info.m_pAi->mNumMeshes;
    corners.m_VertexCp.assign(subCount, {});
    std::vector<int> sizes, polygonGroup;
    CUtlVector<int> cornerCp;
    for (unsigned s = 0; s < subCount; ++s)
    {
        const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
        // Bone weights per vertex, sorted by bone name.
        std::vector<std::vector<std::pair<std::string, float>>> weights(pSub->mNumVertices);
        for (unsigned b = 0; b < pSub->mNumBones; ++b)
            for (unsigned w = 0; w < pSub->mBones[b]->mNumWeights; ++w)
            {
                const aiVertexWeight& vw = pSub->mBones[b]->mWeights[w];
                if (vw.mVertexId < pSub->mNumVertices)
                    weights[vw.mVertexId].emplace_back(pSub->mBones[b]->mName.C_Str(), vw.mWeight);
            }
        std::vector<int>& vertexCp = corners.m_VertexCp[s];
        vertexCp.assign(pSub->mNumVertices, -1);
        for (unsigned v = 0; v < pSub->mNumVertices; ++v)
        {
            Key key;
            key.m_Bytes.append(reinterpret_cast<const char*>(&pSub->mVertices[v]), sizeof(aiVector3D));
            // The same bones may be listed in another order in each sub-mesh; sorting makes equal
            // sets of weights give equal bytes.
            std::sort(weights[v].begin(), weights[v].end());
            for (const auto& w : weights[v])
            {
                // The zero byte ends the name and keeps it apart from the weight bytes that
                // follow.
                key.m_Bytes.append(w.first).push_back('\0');
                key.m_Bytes.append(reinterpret_cast<const char*>(&w.second), sizeof(float));
            }
            for (unsigned a = 0; a < pSub->mNumAnimMeshes; ++a)
                if (pSub->mAnimMeshes[a]->mVertices && v < pSub->mAnimMeshes[a]->mNumVertices)
                    key.m_Bytes.append(reinterpret_cast<const char*>(&pSub->mAnimMeshes[a]->mVertices[v]), sizeof(aiVector3D));
            // points.size() is the next free number and is used only for a new key, in which case
            // the point is added too, so ids and points stay in step. Vertices with keys A, B, A
            // get control points 0, 1, 0.
            auto it = ids.emplace(std::move(key), int(points.size()));
            if (it.second)
                points.emplace_back(pSub->mVertices[v].x, pSub->mVertices[v].y, pSub->mVertices[v].z, 0);
            vertexCp[v] = it.first->second;
        }
        for (unsigned f = 0; f < pSub->mNumFaces; ++f)
        {
            const aiFace& face = pSub->mFaces[f];
            // A face that is empty or has an index out of range is dropped whole, before any of
            // its corners is added. m_PolygonFace stores f itself, so the faces after a dropped
            // one still lead to their own aiFace.
            bool bValid = face.mNumIndices > 0;
            for (unsigned j = 0; j < face.mNumIndices; ++j)
                bValid &= face.mIndices[j] < pSub->mNumVertices;
            if (!bValid)
                continue;
            for (unsigned j = 0; j < face.mNumIndices; ++j)
                cornerCp.AddToTail(vertexCp[face.mIndices[j]]);
            sizes.push_back(int(face.mNumIndices));
            polygonGroup.push_back(int(s));
            corners.m_PolygonSub.push_back(int(s));
            corners.m_PolygonFace.push_back(f);
        }
    }
    pMesh->InitControlPoints(int(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        pMesh->SetControlPointAt(points[i], int(i));
    pMesh->SetPolygons(sizes.data(), int(sizes.size()), cornerCp);
    corners.m_pCornerCp = pMesh->GetPolygonVertices();
    corners.m_nCorners = pMesh->GetPolygonVertexCount();

    // One material slot per sub-mesh; Assimp's stand-in material means none.
    info.m_bAssimpMaterials = true;
    std::vector<FbxSurfaceMaterial*> materials;
    bool bAnyMaterial = false;
    for (unsigned s = 0; s < subCount; ++s)
    {
        FbxSurfaceMaterial* pMaterial = AssimpMaterial(m_pAi->mMeshes[info.m_pAi->mMeshes[s]]->mMaterialIndex);
        materials.push_back(pMaterial);
        bAnyMaterial |= pMaterial != nullptr;
    }
    if (!bAnyMaterial)
        return;
    // Null entries are added as well, so that slot s stays with sub-mesh s and the polygon indices
    // below point at the right slot.
    for (FbxSurfaceMaterial* pMaterial : materials)
        info.m_pNode->AddMaterial(pMaterial);
    FbxLayerElementMaterial* pElement = pMesh->CreateElementMaterial();
    pElement->SetReferenceMode(FbxLayerElement::eIndexToDirect);
    if (subCount == 1)
    {
        pElement->SetMappingMode(FbxLayerElement::eAllSame);
        pElement->GetIndexArray().Add(0);
        return;
    }
    pElement->SetMappingMode(FbxLayerElement::eByPolygon);
    for (int g : polygonGroup)
        pElement->GetIndexArray().Add(g);
}

bool CAssimpSceneConverter::HasCornerValues(const NodeInfo& info, bool bNormals) const
{
    if (!info.m_pAi->mNumMeshes)
        return false;
    for (unsigned s = 0; s < info.m_pAi->mNumMeshes; ++s)
    {
        const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
        // One sub-mesh without the array is enough for false, because FillFromCorners reads the
        // values of each polygon's sub-mesh without testing the pointer.
        if (bNormals ? !pSub->mNormals : !pSub->mTextureCoords[0])
            return false;
    }
    return true;
}

// Assimp's values of each polygon corner, written straight into the element in the given modes:
// by corner or by control point, direct or through an index over distinct values.
template <class TElement>
void CAssimpSceneConverter::FillFromCorners(TElement* pElement, const NodeInfo& info, const MeshCorners& corners, bool bNormals,
                                            int mapping, int reference, int cpCount) const
{
    pElement->SetMappingMode(FbxLayerElement::EMappingMode(mapping));
    pElement->SetReferenceMode(FbxLayerElement::EReferenceMode(reference));
    // The modes are already set here, so an element with another mapping, or without values in
    // Assimp, keeps its modes but gets no values.
    if ((mapping != FbxLayerElement::eByControlPoint && mapping != FbxLayerElement::eByPolygonVertex) || !HasCornerValues(info, bNormals))
        return;
    const int n = bNormals ? 3 : 2;
    const int cornerCount = corners.m_nCorners;
    // By control point, several corners write the same slot and the last in polygon order stands;
    // by corner, each slot is written once.
    const int slots = mapping == FbxLayerElement::eByControlPoint ? cpCount : cornerCount;
    auto forEachCorner = [&](auto&& visit) {
        // Runs on across polygons and stays in step with the mesh's corner list, because both
        // follow the same polygons in the same order.
        int corner = 0;
        for (size_t p = 0; p < corners.m_PolygonSub.size(); ++p)
        {
            const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[corners.m_PolygonSub[p]]];
            const aiVector3D* pValues = bNormals ? pSub->mNormals : pSub->mTextureCoords[0];
            const aiFace& face = pSub->mFaces[corners.m_PolygonFace[p]];
            for (unsigned j = 0; j < face.mNumIndices; ++j, ++corner)
            {
                const int slot = mapping == FbxLayerElement::eByControlPoint ? corners.m_pCornerCp[corner] : corner;
                if (slot >= 0 && slot < slots)
                    visit(slot, pValues[face.mIndices[j]]);
            }
        }
    };
    auto& direct = pElement->GetDirectArray();
    if (reference == FbxLayerElement::eDirect)
    {
        direct.Resize(slots);
        float* pOut = direct.GetLocked();
        forEachCorner([&](int slot, const aiVector3D& v) {
            // A slot is n floats wide: slot 2 starts at float 6 for normals and at float 4 for
            // UVs.
            float* p = pOut + size_t(slot) * n;
            p[0] = v.x;
            p[1] = v.y;
            if (n == 3)
                p[2] = v.z;
        });
        return;
    }
    // One direct entry per distinct value.
    auto& index = pElement->GetIndexArray();
    index.Resize(slots);
    int* pIndex = index.GetLocked();
    std::unordered_map<FloatKey, int, FloatKeyHash> seen;
    seen.reserve(size_t(slots) / 2 + 16);
    std::vector<float> unique;
    forEachCorner([&](int slot, const aiVector3D& v) {
        // For UVs the third component is set to 0, so whatever Assimp holds there cannot split
        // equal pairs.
        const FloatKey key = {{v.x, v.y, n == 3 ? v.z : 0.0f}};
        // The new index is the number of keys seen so far, which equals the entries already in
        // unique: normals A, B, A give indices 0, 1, 0 and six floats, hence two direct entries.
        auto it = seen.emplace(key, int(seen.size()));
        if (it.second)
            unique.insert(unique.end(), key.v, key.v + n);
        pIndex[slot] = it.first->second;
    });
    direct.Resize(int(unique.size()) / n);
    if (!unique.empty())
        std::memcpy(direct.GetLocked(), unique.data(), unique.size() * sizeof(float));
}

// ---------------------------------------------------------------------------------------------
// Skins and blend shapes.

void CAssimpSceneConverter::AddBoneWeights(const NodeInfo& info, const MeshCorners& corners, const char* pBone,
                                           FbxCluster* pCluster, std::vector<int>& stamp, int stampValue)
{
    // The second bound covers a mesh from MeshFromScan without bones, whose m_VertexCp is empty.
    for (unsigned s = 0; s < info.m_pAi->mNumMeshes && s < corners.m_VertexCp.size(); ++s)
    {
        const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
        for (unsigned b = 0; b < pSub->mNumBones; ++b)
        {
            const aiBone* pAiBone = pSub->mBones[b];
            if (std::strcmp(pAiBone->mName.C_Str(), pBone))
                continue;
            for (unsigned w = 0; w < pAiBone->mNumWeights; ++w)
            {
                const unsigned v = pAiBone->mWeights[w].mVertexId;
                if (v >= corners.m_VertexCp[s].size())
                    continue;
                const int cp = corners.m_VertexCp[s][v];
                // Several vertices can share one control point. The stamp lets only the first
                // through, so a cluster lists each control point once, and a new stampValue per
                // cluster spares clearing the array.
                if (cp < 0 || size_t(cp) >= stamp.size() || stamp[size_t(cp)] == stampValue)
                    continue;
                stamp[size_t(cp)] = stampValue;
                pCluster->AddControlPointIndex(cp, pAiBone->mWeights[w].mWeight);
            }
        }
    }
}

void CAssimpSceneConverter::BuildSkinFromScan(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners, int geometry)
{
    std::vector<int> stamp(size_t(pMesh->GetControlPointsCount()), 0);
    // Raised before each use, so the first cluster stamps with 1 and the initial zeros count as
    // free.
    int stampValue = 0;
    std::unordered_map<std::string, bool> boneTaken;
    for (int d : m_pScan->m_Geometries[geometry].m_Deformers)
    {
        const FbxScanDeformer& skin = m_pScan->m_Deformers[d];
        if (skin.m_Class.Get() != std::string_view("Skin"))
            continue;
        FbxSkin* pSkin = m_Scene.CreateSkin(skin.m_Name.Get());
        pMesh->AddDeformer(pSkin);
        for (int c : skin.m_Children)
        {
            const FbxScanDeformer& cluster = m_pScan->m_Deformers[c];
            if (cluster.m_Class.Get() != std::string_view("Cluster"))
                continue;
            FbxCluster* pCluster = m_Scene.CreateCluster(cluster.m_Name.Get());
            pCluster->SetLinkMode(FbxCluster::ELinkMode(cluster.m_nLinkMode));
            auto link = m_ByScanModel.find(cluster.m_nLinkModel);
            // A link to a model that matched no node leaves the cluster with a null link and no
            // weights, but it is still added to the skin.
            FbxNode* pLink = link != m_ByScanModel.end() ? link->second : nullptr;
            pCluster->SetLink(pLink);
            pSkin->AddCluster(pCluster);
            // Assimp keeps one bone per link node: the first cluster's weights.
            if (pLink && !boneTaken[pLink->GetName()])
            {
                // Marked by name and across all skins of the mesh, as AddBoneWeights finds bones
                // by name: a second cluster on this bone would otherwise receive the same weights
                // again.
                boneTaken[pLink->GetName()] = true;
                AddBoneWeights(info, corners, pLink->GetName(), pCluster, stamp, ++stampValue);
            }
        }
    }
}

void CAssimpSceneConverter::BuildSkinFromAssimp(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners)
{
    std::vector<std::string> bones;
    for (unsigned s = 0; s < info.m_pAi->mNumMeshes; ++s)
    {
        const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
        // A bone that moves two sub-meshes is listed in both but must become one cluster, so each
        // name is collected once, in order of first appearance.
        for (unsigned b = 0; b < pSub->mNumBones; ++b)
            if (std::find(bones.begin(), bones.end(), pSub->mBones[b]->mName.C_Str()) == bones.end())
                bones.push_back(pSub->mBones[b]->mName.C_Str());
    }
    if (bones.empty())
        return;
    Note("skin of \"%s\": clusters and link modes derived from Assimp's bones", info.m_pAi->mName.C_Str());
    FbxSkin* pSkin = m_Scene.CreateSkin("Skin");
    pMesh->AddDeformer(pSkin);
    std::vector<int> stamp(size_t(pMesh->GetControlPointsCount()), 0);
    int stampValue = 0;
    for (const std::string& bone : bones)
    {
        FbxCluster* pCluster = m_Scene.CreateCluster(bone.c_str());
        auto it = m_ByName.find(bone);
        // A bone whose name no node has gets a null link but still receives its weights, unlike a
        // cluster from the scan.
        pCluster->SetLink(it != m_ByName.end() ? it->second : nullptr);
        pSkin->AddCluster(pCluster);
        AddBoneWeights(info, corners, bone.c_str(), pCluster, stamp, ++stampValue);
    }
}

void CAssimpSceneConverter::BuildBlendShapesFromScan(FbxMesh* pMesh, int geometry)
{
    const int cpCount = pMesh->GetControlPointsCount();
    for (int d : m_pScan->m_Geometries[geometry].m_Deformers)
    {
        const FbxScanDeformer& blend = m_pScan->m_Deformers[d];
        if (blend.m_Class.Get() != std::string_view("BlendShape"))
            continue;
        FbxBlendShape* pBlend = m_Scene.CreateBlendShape(blend.m_Name.Get());
        pMesh->AddDeformer(pBlend);
        for (int c : blend.m_Children)
        {
            const FbxScanDeformer& channel = m_pScan->m_Deformers[c];
            if (channel.m_Class.Get() != std::string_view("BlendShapeChannel"))
                continue;
            FbxBlendShapeChannel* pChannel = m_Scene.CreateBlendShapeChannel(channel.m_Name.Get());
            pBlend->AddBlendShapeChannel(pChannel);
            for (int s : channel.m_Shapes)
            {
                if (!m_pScan->LoadGeometry(s))
                {
                    Note("shape \"%s\" could not be read", m_pScan->m_Geometries[s].m_Name.Get());
                    continue;
                }
                const FbxScanGeometry& shape = m_pScan->m_Geometries[s];
                // The offsets at the listed control points that lie on the mesh.
                CUtlVector<int> indices;
                CUtlVector<double> offsets;
                // Indices and offset triples are paired up to the shorter list: 10 indices and 27
                // values give n = 9.
                const int n = shape.m_Indexes.Count() < shape.m_Vertices.Count() / 3 ? shape.m_Indexes.Count() : shape.m_Vertices.Count() / 3;
                for (int j = 0; j < n; ++j)
                {
                    const int cp = shape.m_Indexes[j];
                    if (cp < 0 || cp >= cpCount)
                        continue;
                    indices.AddToTail(cp);
                    offsets.AddMultipleToTail(3, &shape.m_Vertices[j * 3]);
                }
                FbxShape* pShape = m_Scene.CreateShape(shape.m_Name.Get());
                pShape->SetControlPointOffsets(pMesh, indices, offsets);
                pChannel->AddTargetShape(pShape);
            }
        }
    }
}

void CAssimpSceneConverter::BuildBlendShapesFromAssimp(const NodeInfo& info, FbxMesh* pMesh, const MeshCorners& corners)
{
    // The k-th anim mesh of every sub-mesh is the k-th channel's first shape.
    unsigned channels = 0;
    // Sub-meshes may differ in their number of anim meshes, so the largest is taken; those with
    // fewer are passed over for the higher k.
    for (unsigned s = 0; s < info.m_pAi->mNumMeshes; ++s)
        channels = std::max(channels, m_pAi->mMeshes[info.m_pAi->mMeshes[s]]->mNumAnimMeshes);
    if (!channels)
        return;
    Note("blend shapes of \"%s\" derived from Assimp's anim meshes", info.m_pAi->mName.C_Str());
    FbxBlendShape* pBlend = m_Scene.CreateBlendShape("BlendShape");
    pMesh->AddDeformer(pBlend);
    const int cpCount = pMesh->GetControlPointsCount();
    const FbxVector4* pBase = pMesh->GetControlPoints();
    for (unsigned k = 0; k < channels; ++k)
    {
        FbxBlendShapeChannel* pChannel = nullptr;
        // Each moved control point's last position.
        std::vector<FbxVector4> points(static_cast<size_t>(cpCount));
        std::vector<char> moved(size_t(cpCount), 0);
        for (unsigned s = 0; s < info.m_pAi->mNumMeshes; ++s)
        {
            const aiMesh* pSub = m_pAi->mMeshes[info.m_pAi->mMeshes[s]];
            if (k >= pSub->mNumAnimMeshes || !pSub->mAnimMeshes[k]->mVertices)
                continue;
            const aiAnimMesh* pAnim = pSub->mAnimMeshes[k];
            // Made at the first sub-mesh that has positions for this k, which also gives the name.
            // If none has, no channel is added.
            if (!pChannel)
            {
                pChannel = m_Scene.CreateBlendShapeChannel(pAnim->mName.C_Str());
                pBlend->AddBlendShapeChannel(pChannel);
            }
            // Indexing m_VertexCp by s holds because MeshFromAssimp gives each sub-mesh an entry,
            // with or without bones.
            for (unsigned v = 0; v < pAnim->mNumVertices && v < corners.m_VertexCp[s].size(); ++v)
            {
                const int cp = corners.m_VertexCp[s][v];
                if (cp < 0 || cp >= cpCount)
                    continue;
                const aiVector3D& p = pAnim->mVertices[v];
                points[size_t(cp)] = FbxVector4(p.x, p.y, p.z, 0);
                // The base is compared as float, the form in which Assimp gave it, so widening
                // cannot pass for a move. A flag once set stays set, whatever later vertices of
                // the same point say.
                if (p.x != float(pBase[cp][0]) || p.y != float(pBase[cp][1]) || p.z != float(pBase[cp][2]))
                    moved[size_t(cp)] = 1;
            }
        }
        if (!pChannel)
            continue;
        CUtlVector<int> indices;
        CUtlVector<double> offsets;
        for (int cp = 0; cp < cpCount; ++cp)
        {
            if (!moved[size_t(cp)])
                continue;
            indices.AddToTail(cp);
            // Assimp gives target positions while the shape takes offsets: x moved from 1 to 1.25
            // yields 0.25.
            for (int c = 0; c < 3; ++c)
                offsets.AddToTail(points[size_t(cp)][c] - pBase[cp][c]);
        }
        FbxShape* pShape = m_Scene.CreateShape(pChannel->GetName());
        pShape->SetControlPointOffsets(pMesh, indices, offsets);
        pChannel->AddTargetShape(pShape);
    }
}

// ---------------------------------------------------------------------------------------------
// Materials.

FbxTexture* CAssimpSceneConverter::ScanTexture(int texture, int depth)
{
    // One texture object per scanned texture, so materials that refer to the same one share it.
    auto it = m_ScanTextures.find(texture);
    if (it != m_ScanTextures.end())
        return it->second;
    const FbxScanTexture& t = m_pScan->m_Textures[texture];
    FbxTexture* pOut;
    if (t.m_bLayered)
    {
        FbxLayeredTexture* pLayered = m_Scene.CreateLayeredTexture(t.m_Name.Get());
        m_ScanTextures[texture] = pLayered;
        // Layered textures hold plain textures; deeper nesting is not followed.
        for (int child : t.m_Children)
            if (depth == 0 && !m_pScan->m_Textures[child].m_bLayered)
                pLayered->AddTexture(ScanTexture(child, depth + 1));
        return pLayered;
    }
    FbxFileTexture* pFile = m_Scene.CreateFileTexture(t.m_Name.Get());
    pFile->SetFileName(t.m_FileName.Get());
    pOut = pFile;
    m_ScanTextures[texture] = pOut;
    return pOut;
}

FbxSurfaceMaterial* CAssimpSceneConverter::ScanMaterial(int material)
{
    auto it = m_ScanMaterials.find(material);
    if (it != m_ScanMaterials.end())
        return it->second;
    const FbxScanMaterial& m = m_pScan->m_Materials[material];
    FbxSurfaceMaterial* pOut = m_Scene.CreateMaterial(m.m_Name.Get());
    // Comes before the file's links and without a texture, so the call is made even for a material
    // that has no links.
    pOut->ConnectTexture("DiffuseColor", nullptr);
    for (const FbxScanMaterialLink& link : m.m_Textures)
        pOut->ConnectTexture(link.m_Property.Get(), ScanTexture(link.m_nTexture, 0));
    m_ScanMaterials[material] = pOut;
    return pOut;
}

FbxSurfaceMaterial* CAssimpSceneConverter::AssimpMaterial(unsigned index)
{
    if (index >= m_pAi->mNumMaterials)
        return nullptr;
    auto it = m_AiMaterials.find(index);
    if (it != m_AiMaterials.end())
        return it->second;
    const aiMaterial* pAiMat = m_pAi->mMaterials[index];
    aiString name;
    pAiMat->Get(AI_MATKEY_NAME, name);
    FbxSurfaceMaterial* pOut = nullptr;
    // Assimp's stand-in for faces without material.
    if (std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) != 0)
    {
        pOut = m_Scene.CreateMaterial(name.C_Str());
        pOut->ConnectTexture("DiffuseColor", nullptr);
        aiString path;
        // Only the first diffuse texture is taken; its path serves as both object name and file
        // name.
        if (pAiMat->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS)
        {
            FbxFileTexture* pTexture = m_Scene.CreateFileTexture(path.C_Str());
            pTexture->SetFileName(path.C_Str());
            pOut->ConnectTexture("DiffuseColor", pTexture);
        }
    }
    m_AiMaterials[index] = pOut;
    return pOut;
}

// ---------------------------------------------------------------------------------------------
// Animation and time.

void CAssimpSceneConverter::AddChannels(FbxAnimStack* pStack, const aiAnimation* pAnim, FbxTime start)
{
    // Without a usable rate 30 stands in, here as in derivedSpan, so that keys and span are on the
    // same scale.
    const double tps = pAnim->mTicksPerSecond > 0 ? pAnim->mTicksPerSecond : 30.0;
    auto toTime = [&](double ticks) {
        FbxTime t;
        // Tick 48 at 24 ticks per second is 2 s; with a span that starts at 1 s the key lands at 3
        // s.
        t.SetSecondDouble(ticks / tps);
        return start + t;
    };
    // Channels name Assimp nodes; with repeated names the first in depth-first order is meant.
    std::unordered_map<std::string, const aiNode*> nodes;
    std::vector<const aiNode*> stack{m_pAi->mRootNode};
    while (!stack.empty())
    {
        const aiNode* p = stack.back();
        stack.pop_back();
        // Helpers go into the map as well, since a channel may name one of them.
        nodes.emplace(p->mName.C_Str(), p);
        for (unsigned i = p->mNumChildren; i-- > 0;)
            stack.push_back(p->mChildren[i]);
    }
    for (unsigned c = 0; c < pAnim->mNumChannels; ++c)
    {
        const aiNodeAnim* pAi = pAnim->mChannels[c];
        auto it = nodes.find(pAi->mNodeName.C_Str());
        if (it == nodes.end())
            continue;
        // A helper with no plain node below it was never linked, so its channel is dropped.
        auto link = m_Links.find(it->second);
        if (link == m_Links.end())
            continue;
        FbxNode* pNode = link->second.first;
        // A channel on the node itself already holds its pre- and post-rotations: it stands
        // for the whole chain.
        const bool bWhole = !IsHelper(it->second);
        // For a helper, the index picks the one link of the node's chain that these keys belong
        // to; -1 stands for no single link.
        FbxNodeChannel* pChannel = pStack->AddChannel(pNode, bWhole ? -1 : link->second.second);
        for (unsigned k = 0; k < pAi->mNumPositionKeys; ++k)
        {
            const aiVectorKey& key = pAi->mPositionKeys[k];
            pChannel->m_Translation.AddToTail(FbxVectorKey{toTime(key.mTime), FbxVector4(key.mValue.x, key.mValue.y, key.mValue.z)});
        }
        for (unsigned k = 0; k < pAi->mNumRotationKeys; ++k)
        {
            const aiQuatKey& key = pAi->mRotationKeys[k];
            pChannel->m_Rotation.AddToTail(FbxQuaternionKey{toTime(key.mTime), FbxQuaternion(key.mValue.x, key.mValue.y, key.mValue.z, key.mValue.w)});
        }
        for (unsigned k = 0; k < pAi->mNumScalingKeys; ++k)
        {
            const aiVectorKey& key = pAi->mScalingKeys[k];
            pChannel->m_Scale.AddToTail(FbxVectorKey{toTime(key.mTime), FbxVector4(key.mValue.x, key.mValue.y, key.mValue.z)});
        }
    }
}

void CAssimpSceneConverter::BuildAnimation()
{
    // When this gives null for a scanned stack, the stack is still created with its layers and
    // span, but without channels.
    auto findAnim = [&](const char* pName) -> const aiAnimation* {
        for (unsigned i = 0; i < m_pAi->mNumAnimations; ++i)
            if (!std::strcmp(m_pAi->mAnimations[i]->mName.C_Str(), pName))
                return m_pAi->mAnimations[i];
        return nullptr;
    };
    // A span Assimp alone gives: the file's time span when it has the animation's length, else 0.
    auto derivedSpan = [&](const aiAnimation* pAnim) {
        const double tps = pAnim && pAnim->mTicksPerSecond > 0 ? pAnim->mTicksPerSecond : 30.0;
        FbxTime length;
        length.SetSecondDouble(pAnim ? pAnim->mDuration / tps : 0.0);
        int64_t metaStart = 0, metaStop = 0;
        uint64_t u = 0;
        FbxTime start;
        // The metadata is asked for as unsigned 64-bit numbers; the cast to signed turns a
        // negative time back into one.
        if (GetMeta(m_pAi->mMetaData, "TimeSpanStart", u))
            metaStart = int64_t(u);
        if (GetMeta(m_pAi->mMetaData, "TimeSpanStop", u))
            metaStop = int64_t(u);
        // A thousandth of a second allows for rounding: a file span of 2 s fits a duration of
        // 2.0004 s and gives its start, but against 2.01 s it is ignored.
        const int64_t tolerance = FbxTime::kTicksPerSecond / 1000;
        if (std::llabs((metaStop - metaStart) - length.Get()) <= tolerance)
            start.Set(metaStart);
        return FbxTimeSpan(start, start + length);
    };
    if (m_pScan)
    {
        for (const FbxScanStack& s : m_pScan->m_Stacks)
        {
            FbxAnimStack* pStack = m_Scene.CreateAnimStack(s.m_Name.Get());
            for (int l = 0; l < s.m_nLayers; ++l)
                pStack->AddLayer(m_Scene.CreateAnimLayer("Layer"));
            const aiAnimation* pAnim = findAnim(s.m_Name.Get());
            // A property the stack and its template leave out counts 0. With neither given
            // (or both 0) Assimp counted its keys from the earliest one: place them by Assimp's span.
            FbxTimeSpan span(FbxTime(s.m_Start), FbxTime(s.m_Stop));
            if (!s.m_Start && !s.m_Stop)
            {
                Note("animation stack \"%s\" gives no local span: derived from Assimp", s.m_Name.Get());
                span = derivedSpan(pAnim);
            }
            pStack->SetLocalTimeSpan(span);
            if (pAnim)
                AddChannels(pStack, pAnim, span.GetStart());
        }
        // With a scan its stacks are the full list: an Assimp animation that no stack names is not
        // converted.
        return;
    }
    for (unsigned i = 0; i < m_pAi->mNumAnimations; ++i)
    {
        const aiAnimation* pAnim = m_pAi->mAnimations[i];
        Note("animation \"%s\": local span derived from Assimp", pAnim->mName.C_Str());
        FbxAnimStack* pStack = m_Scene.CreateAnimStack(pAnim->mName.C_Str());
        pStack->AddLayer(m_Scene.CreateAnimLayer("Layer"));
        const FbxTimeSpan span = derivedSpan(pAnim);
        pStack->SetLocalTimeSpan(span);
        AddChannels(pStack, pAnim, span.GetStart());
    }
}

void CAssimpSceneConverter::ReadFrameRate()
{
    // A scanned time mode brings its custom rate along, so both come from one source; a negative
    // mode leaves both to Assimp's metadata.
    if (m_pScan && m_pScan->m_nTimeMode >= 0)
    {
        m_Info.m_nTimeMode = m_pScan->m_nTimeMode;
        m_Info.m_CustomFrameRate = m_pScan->m_CustomFrameRate;
        return;
    }
    int mode = 0;
    if (GetMeta(m_pAi->mMetaData, "FrameRate", mode))
        m_Info.m_nTimeMode = mode;
    float customF = 0;
    double customD = 0;
    // The lookup fails when the stored type differs, so the rate is asked for as float and then as
    // double. If neither is there, m_CustomFrameRate keeps its value.
    if (GetMeta(m_pAi->mMetaData, "CustomFrameRate", customF))
        m_Info.m_CustomFrameRate = customF;
    else if (GetMeta(m_pAi->mMetaData, "CustomFrameRate", customD))
        m_Info.m_CustomFrameRate = customD;
}

// ---------------------------------------------------------------------------------------------

class CFbxAssimpBackEnd : public IFbxBackEnd
{
public:
    const char* GetVersionText() const override
    {
        static char s_Text[64];
        // Filled on the first call and kept in static storage, so the returned pointer stays valid
        // and is not the caller's to free.
        if (!s_Text[0])
            std::snprintf(s_Text, sizeof(s_Text), "FBX layer 1.0 (Assimp %u.%u.%u)", aiGetVersionMajor(), aiGetVersionMinor(),
                          aiGetVersionPatch());
        return s_Text;
    }

    // Reads at most the first 64 KiB and sets the version and m_bIsFBX in info. Import depends on
    // m_bIsFBX, so Open must run first with the same info.
    bool Open(const char* pPath, FbxFileInfo& info, FbxImportStatus& status) override
    {
        FILE* f = std::fopen(pPath, "rb");
        if (!f)
        {
            status.Fail(eFbxErrorFileNotOpened, "File not found or not readable");
            return false;
        }
        std::vector<uint8_t> head(65536);
        // Shrinks the buffer to what was read, so a short file is not examined past its end.
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
        bool bBinary = false;
        info.m_nVersion = CFbxRecordTree::PeekVersion(head.data(), head.size(), bBinary);
        const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
        // A text file has no binary signature, so it is known by the name of its header section,
        // which must lie within the bytes read.
        info.m_bIsFBX = bBinary || text.find("FBXHeaderExtension") != std::string_view::npos;
        if (info.m_bIsFBX && info.m_nVersion < 7100)
        {
            char buf[128];
            // The version packs its parts in decimal: 6100 gives 6100 / 1000 = 6, 6100 % 1000 /
            // 100 = 1 and 6100 % 100 = 0, hence 6.1.0.
            std::snprintf(buf, sizeof(buf), "Unsupported file version %d.%d.%d: files older than 7.1 are not read",
                          info.m_nVersion / 1000, info.m_nVersion % 1000 / 100, info.m_nVersion % 100);
            status.Fail(eFbxErrorFileVersionNotSupportedAnymore, buf);
            return false;
        }
        if (!info.m_bIsFBX)
        {
            const char* pDot = std::strrchr(pPath, '.');
            Assimp::Importer probe;
            // A file that is not FBX passes only if Assimp supports its extension; a path without
            // a dot has none to ask about.
            if (!pDot || !probe.IsExtensionSupported(pDot))
            {
                status.Fail(eFbxErrorUnknownFormat, "Unrecognized file format");
                return false;
            }
        }
        return true;
    }

    // The peer reads every part of a file whatever the options: it is compared whole.
    bool Import(const char* pPath, FbxFileInfo& info, const FbxImportOptions&, FbxScene& scene, FbxImportStatus& status) override
    {
        // Owns the aiScene and destroys it on return, so the converter must finish before then and
        // the result may not point into it.
        Assimp::Importer importer;
        // Pivot helper nodes keep geometric offsets out of children and give pivot animation a target.
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, true);
        CFbxMappedFile file;
        const bool bMapped = info.m_bIsFBX && file.Open(pPath);
        const char* pDot = std::strrchr(pPath, '.');
        const aiScene* pAi;
        // The comparison ignores case, so ".FBX" goes by path as well. A failed mapping also takes
        // the path, as there are no bytes to pass.
        if (bMapped && !(pDot && !strcasecmp(pDot, ".fbx")))
        {
            // Assimp picks its importer by extension first: FBX content under another name would be
            // parsed as that format and give an empty scene.
            pAi = importer.ReadFileFromMemory(file.Data(), file.Size(), 0, "fbx");
        }
        else
            pAi = importer.ReadFile(pPath, 0);
        if (!pAi || !pAi->mRootNode)
        {
            status.Fail(eFbxErrorFileCorrupted, importer.GetErrorString());
            return false;
        }
        // Declared after the mapping, so it is destroyed before the bytes it was given go away.
        CFbxRecordScan scan;
        bool bScanned = false;
        if (info.m_bIsFBX)
        {
            // A failed mapping or scan is not an error: the import goes on with a null scan, and
            // the note says why.
            if (!bMapped)
                status.m_Notes.AddToTail(CUtlString("the file could not be mapped for the record scan: everything derived from Assimp"));
            else if (!(bScanned = scan.Scan(file.Data(), file.Size())))
            {
                CUtlString note("the record scan failed (");
                note.Append(scan.GetError());
                note.Append("): everything derived from Assimp");
                status.m_Notes.AddToTail(note);
            }
        }
        CAssimpSceneConverter(pAi, bScanned ? &scan : nullptr, scene, info, status).Run();
        return true;
    }
};
} // namespace

IFbxBackEnd* FbxLayer_GetAssimpBackEnd()
{
    // One object for the whole process, made on the first call; callers share the pointer and must
    // not delete it. It has no data members, so nothing carries over from one import to the next.
    static CFbxAssimpBackEnd s_BackEnd;
    return &s_BackEnd;
}
