// The layer's own reader against the Assimp peer over every FBX file of the assimp-testmodels
// package: node names and hierarchy, control points, polygon corners, normals and UVs per corner,
// skin weights and animated transforms at key times. Where the two differ the test names the file
// and the field; the differences that are the peer's known losses are listed with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "importers/fbx/layer/fbximporter.h"
#include "tests/importers/fbx/assimppeer/fbxassimpbackend.h"

namespace
{
// The test walks this folder with its subfolders and skips itself when the folder is absent.
const char kSampleDir[] = "/usr/share/assimp/models/FBX";

// One reading of one file. It owns the manager, and the destructor destroys only that, so use the
// scene and any node taken from it only while this object lives.
struct Loaded
{
    FbxManager* m_pManager = nullptr;
    FbxScene* m_pScene = nullptr;
    bool m_bOk = false;
    ~Loaded()
    {
        if (m_pManager)
            m_pManager->Destroy();
    }
};

// Reads a file through the given back end; null selects the layer's own reader. The result is
// never null, but m_bOk has to be checked before m_pScene is touched.
std::unique_ptr<Loaded> Load(const std::string& path, IFbxBackEnd* pBackEnd)
{
    // The back end is a global setting, so it is put in place just for the creation of the manager
    // and set back to null afterwards. Without the reset the choice would still be in force for
    // the next manager.
    FbxLayer_SetBackEnd(pBackEnd);
    auto out = std::make_unique<Loaded>();
    out->m_pManager = FbxManager::Create();
    FbxLayer_SetBackEnd(nullptr);
    FbxImporter* pImporter = FbxImporter::Create(out->m_pManager, "");
    // On this early return m_pScene is still null and m_bOk still false.
    if (!pImporter->Initialize(path.c_str(), -1, nullptr))
        return out;
    out->m_pScene = FbxScene::Create(out->m_pManager, "");
    out->m_bOk = pImporter->Import(out->m_pScene);
    return out;
}

// The peer's known losses: file (or "*") and field, with the reason.
struct KnownLoss
{
    // Matched against the file name without its folder, so files of the same name in different
    // subfolders share an entry.
    const char* m_pFile;
    // Has to be spelled exactly as the field string handed to Differ, or the entry has no effect.
    const char* m_pField;
    const char* m_pReason;
};
const KnownLoss kKnownLosses[] = {
    {"transparentTest.fbx", "import", "its zero bytes were turned into spaces: the version field is damaged, both refuse it"},
};

// Collects the outcome for one file. The compare functions report through Differ, which alone
// decides between a test failure and a known loss.
class CComparison
{
public:
    explicit CComparison(std::string file) : m_File(std::move(file)) {}

    // A difference: a failure unless it is a known loss of the peer.
    void Differ(const std::string& field, const std::string& what)
    {
        for (const KnownLoss& k : kKnownLosses)
            if ((m_File == k.m_pFile || !std::strcmp(k.m_pFile, "*")) && field == k.m_pField)
            {
                // A set, so a field that differs in many meshes is printed once per file.
                m_Known.insert(field);
                return;
            }
        // A non-fatal failure: the remaining fields and files are still compared.
        ADD_FAILURE() << m_File << ": " << field << ": " << what;
    }
    const std::set<std::string>& Known() const { return m_Known; }

private:
    std::string m_File;
    std::set<std::string> m_Known;
};

// Builds the path from the node upwards and stops at the node without a parent, whose name is left
// out. Root, Hips, Leg gives "/Hips/Leg", and the root itself gives an empty string.
std::string PathOf(FbxNode* pNode)
{
    std::string path;
    for (FbxNode* p = pNode; p && p->GetParent(); p = p->GetParent())
        path = "/" + std::string(p->GetName()) + path;
    return path;
}

// A multimap because siblings may share a name. Such a path has a count above one, and callers
// skip it, since there is no telling which node matches which.
std::multimap<std::string, FbxNode*> NodesByPath(FbxScene* pScene)
{
    std::multimap<std::string, FbxNode*> out;
    for (int i = 1; i < pScene->GetNodeCount(); ++i)
        if (pScene->GetNode(i)->GetParent())
            out.emplace(PathOf(pScene->GetNode(i)), pScene->GetNode(i));
    return out;
}

// The tolerance is relative to b but never falls below its absolute value: with 1e-5, a b of 200
// allows 0.002 and a b of 0.01 allows 1e-5. A NaN on either side counts as different.
bool Near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

// The direct value index of a corner in an element, -1 when the mode is not resolved.
int ValueIndex(const FbxLayerElement* pElement, const FbxMesh* pMesh, int polygon, int corner, int cornerIndex)
{
    int i;
    switch (pElement->GetMappingMode())
    {
    case FbxLayerElement::eByControlPoint: i = pMesh->GetPolygonVertex(polygon, corner); break;
    case FbxLayerElement::eByPolygonVertex: i = cornerIndex; break;
    case FbxLayerElement::eByPolygon: i = polygon; break;
    case FbxLayerElement::eAllSame: i = 0; break;
    default: return -1;
    }
    // Any reference mode but eDirect takes one more step through the index array. If corner 7 is
    // mapped by polygon vertex and entry 7 of the array holds 3, the result is 3; an index outside
    // the array gives -1.
    if (pElement->GetReferenceMode() != FbxLayerElement::eDirect)
        i = i >= 0 && i < pElement->GetIndexArray().GetCount() ? pElement->GetIndexArray().GetAt(i) : -1;
    return i;
}

// Compares the resolved value at each corner rather than the arrays, so two readings may store a
// layer with different mapping or indexing and still agree. Polygon sizes are taken from pOurs, so
// the caller compares the polygons first.
template <class TElement>
void CompareLayer(CComparison& cmp, const char* pField, FbxMesh* pOurs, TElement* pA, FbxMesh* pTheirs, TElement* pB, int width)
{
    if (!pA || !pB)
    {
        // Absent on both sides is agreement.
        if (!pA != !pB)
            cmp.Differ(pField, std::string("present in one reading only in mesh ") + pOurs->GetName());
        return;
    }
    // Runs on across polygons and is not reset: in a mesh of triangles the second one has corners
    // 3, 4 and 5. Mapping by polygon vertex depends on this.
    int c = 0;
    for (int p = 0; p < pOurs->GetPolygonCount(); ++p)
        for (int j = 0; j < pOurs->GetPolygonSize(p); ++j, ++c)
        {
            const int ia = ValueIndex(pA, pOurs, p, j, c), ib = ValueIndex(pB, pTheirs, p, j, c);
            const auto a = pA->GetDirectArray().GetAt(ia);
            const auto b = pB->GetDirectArray().GetAt(ib);
            for (int k = 0; k < width; ++k)
                if (!Near(a[k], b[k], 1e-5))
                {
                    cmp.Differ(pField, std::string("mesh ") + pOurs->GetName() + " corner " + std::to_string(c));
                    return;
                }
        }
}

// Per control point: summed weight per link name.
std::vector<std::map<std::string, double>> Weights(FbxMesh* pMesh)
{
    std::vector<std::map<std::string, double>> out(size_t(pMesh->GetControlPointsCount()));
    for (int d = 0; d < pMesh->GetDeformerCount(FbxDeformer::eSkin); ++d)
    {
        FbxSkin* pSkin = static_cast<FbxSkin*>(pMesh->GetDeformer(d, FbxDeformer::eSkin));
        for (int c = 0; c < pSkin->GetClusterCount(); ++c)
        {
            FbxCluster* pCluster = pSkin->GetCluster(c);
            if (!pCluster->GetLink())
                continue;
            for (int i = 0; i < pCluster->GetControlPointIndicesCount(); ++i)
            {
                const int cp = pCluster->GetControlPointIndices()[i];
                // Zero weights are dropped so that a reader that stores them matches one that
                // leaves them out. Clusters whose links share a name add up.
                if (cp >= 0 && size_t(cp) < out.size() && pCluster->GetControlPointWeights()[i] != 0)
                    out[size_t(cp)][pCluster->GetLink()->GetName()] += pCluster->GetControlPointWeights()[i];
            }
        }
    }
    return out;
}

// The peer keeps geometric offsets as links of the node; the layer's own reader moves the points.
FbxAMatrix PeerGeometric(FbxNode* pNode)
{
    // Links are multiplied in the order the node holds them; those not marked geometric are passed
    // over.
    FbxAMatrix g;
    for (int i = 0; i < pNode->GetTransformLinkCount(); ++i)
        if (pNode->GetTransformLink(i).m_bGeometric)
            g = g * pNode->GetTransformLink(i).m_Rest;
    return g;
}

// An exact test without tolerance, so even a tiny offset counts as one.
bool IsIdentity(const FbxAMatrix& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m.m[r][c] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

// pA is the layer's own mesh and pB the peer's. The order matters: equal point counts let the
// later loops index both sides by pA's count, and the polygons must agree before corners are
// compared.
void CompareMeshes(CComparison& cmp, FbxMesh* pA, FbxMesh* pB)
{
    const std::string name = pA->GetName();
    const FbxAMatrix geometric = PeerGeometric(pB->GetNode());
    if (pA->GetControlPointsCount() != pB->GetControlPointsCount())
    {
        cmp.Differ("control points", name + ": counts " + std::to_string(pA->GetControlPointsCount()) + " and " +
                                         std::to_string(pB->GetControlPointsCount()));
        return;
    }
    // The geometric offset is applied to the peer's points only, which brings both sides to the
    // same placement.
    for (int i = 0; i < pA->GetControlPointsCount(); ++i)
        for (int k = 0; k < 3; ++k)
            if (!Near(pA->GetControlPoints()[i][k], geometric.MultT(pB->GetControlPoints()[i])[k], 1e-5))
            {
                cmp.Differ("control points", name + " point " + std::to_string(i));
                return;
            }
    // The counts are tested first, so std::equal never reads past the end of the peer's vertices.
    if (pA->GetPolygonVertexCount() != pB->GetPolygonVertexCount() || pA->GetPolygonCount() != pB->GetPolygonCount() ||
        !std::equal(pA->GetPolygonVertices(), pA->GetPolygonVertices() + pA->GetPolygonVertexCount(), pB->GetPolygonVertices()))
    {
        cmp.Differ("polygon vertices", name);
        return;
    }
    // Normals under a geometric offset are turned by it on one side only.
    if (IsIdentity(geometric))
        CompareLayer(cmp, "normals", pA, pA->GetElementNormal(0), pB, pB->GetElementNormal(0), 3);
    CompareLayer(cmp, "uvs", pA, pA->GetElementUV(0), pB, pB->GetElementUV(0), 2);
    const auto wa = Weights(pA), wb = Weights(pB);
    for (size_t i = 0; i < wa.size(); ++i)
    {
        // Equal sizes plus every link of one side found in the other means both name the same
        // links.
        bool bSame = wa[i].size() == wb[i].size();
        for (auto it = wa[i].begin(); bSame && it != wa[i].end(); ++it)
        {
            auto other = wb[i].find(it->first);
            bSame = other != wb[i].end() && Near(it->second, other->second, 1e-5);
        }
        if (!bSame)
        {
            cmp.Differ("skin weights", name + " point " + std::to_string(i));
            return;
        }
    }
}

// Compares global transforms node by node and stops at the first difference, so one file yields at
// most one transform report.
void CompareAnimation(CComparison& cmp, FbxScene* pA, FbxScene* pB, const std::multimap<std::string, FbxNode*>& a,
                      const std::multimap<std::string, FbxNode*>& b)
{
    FbxAnimStack* pStackA = pA->GetSrcObject<FbxAnimStack>(0);
    FbxAnimStack* pStackB = pB->GetSrcObject<FbxAnimStack>(0);
    if (!pStackA != !pStackB)
        cmp.Differ("animation stacks", "present in one reading only");
    // The rest placement, then key times of the curves, at most 40 of them spread over the keys.
    std::set<int64_t> all;
    for (int i = 0; pStackA && pStackB && i < pStackA->GetPropertyCurvesCount(); ++i)
        for (FbxAnimCurve* pCurve : pStackA->GetPropertyCurves(i)->m_pCurves)
            for (int k = 0; pCurve && k < pCurve->KeyGetCount(); ++k)
                all.insert(pCurve->KeyGet(k).m_Time);
    std::vector<int64_t> times(all.begin(), all.end());
    if (times.size() > 40)
    {
        std::vector<int64_t> spread;
        // Picks evenly by position in the sorted keys: with 100 keys the indices are 0, 2, 5, 7
        // and so on up to 97.
        for (size_t i = 0; i < 40; ++i)
            spread.push_back(times[i * times.size() / 40]);
        times.swap(spread);
    }
    // Inserted after the thinning so that it is never dropped, and at the front so that a wrong
    // rest placement is reported before any animated one. Without stacks on both sides it is the
    // only time compared.
    times.insert(times.begin(), FBXSDK_TIME_INFINITE.Get());
    pA->GetEvaluator()->SetContext(pStackA);
    pB->GetEvaluator()->SetContext(pStackB);
    for (int64_t t : times)
        for (const auto& [path, pNodeA] : a)
        {
            if (a.count(path) != 1 || b.count(path) != 1)
                continue;
            const FbxAMatrix ga = pNodeA->EvaluateGlobalTransform(FbxTime(t));
            const FbxAMatrix gb = b.find(path)->second->EvaluateGlobalTransform(FbxTime(t));
            bool bSame = true;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    bSame &= std::fabs(ga.m[r][c] - gb.m[r][c]) <= 1e-3 * (1 + std::fabs(ga.m[r][c]));
            // The fourth row is left out. The allowance grows with the entry: 0.001 at zero, 0.101
            // at 100.
            if (!bSame)
            {
                if (t == FBXSDK_TIME_INFINITE.Get())
                    cmp.Differ("rest transforms", path);
                else
                    cmp.Differ("animated transforms", path + " at tick " + std::to_string(t));
                return;
            }
        }
}

TEST(FbxAssimpPeer, EverySampleFileReadsAlikeOrAsAKnownLoss)
{
    if (!std::filesystem::is_directory(kSampleDir))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    IFbxBackEnd* pPeer = FbxLayer_GetAssimpBackEnd();
    int compared = 0;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSampleDir))
    {
        std::string ext = entry.path().extension().string();
        // Lower-cased so that ".FBX" is found too. The unsigned char parameter keeps negative char
        // values away from std::tolower, where they are undefined.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (entry.is_regular_file() && ext == ".fbx")
            files.push_back(entry.path().string());
    }
    // Directory iteration has no fixed order; sorting makes runs and their output repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files)
    {
        const std::string file = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(file);
        CComparison cmp(file);
        auto ours = Load(path, nullptr);
        auto theirs = Load(path, pPeer);
        if (!ours->m_bOk || !theirs->m_bOk)
        {
            // A file that both readers refuse is reported as well, so it needs an entry in
            // kKnownLosses to pass.
            if (ours->m_bOk != theirs->m_bOk || !ours->m_bOk)
                cmp.Differ("import", std::string("ours ") + (ours->m_bOk ? "read" : "refused") + ", Assimp " +
                                         (theirs->m_bOk ? "read" : "refused"));
            continue;
        }
        ++compared;
        const auto a = NodesByPath(ours->m_pScene), b = NodesByPath(theirs->m_pScene);
        std::set<std::string> pathsA, pathsB;
        for (const auto& [path, pNode] : a)
            pathsA.insert(path);
        for (const auto& [path, pNode] : b)
            pathsB.insert(path);
        // Sets ignore how often a path occurs. A difference here does not end the comparison:
        // nodes found on both sides are still checked.
        if (pathsA != pathsB)
            cmp.Differ("hierarchy", "node paths differ");
        for (const auto& [nodePath, pNode] : a)
        {
            auto other = b.find(nodePath);
            if (other == b.end() || !pNode->GetMesh() || !other->second->GetMesh() || a.count(nodePath) != 1)
                continue;
            CompareMeshes(cmp, pNode->GetMesh(), other->second->GetMesh());
        }
        CompareAnimation(cmp, ours->m_pScene, theirs->m_pScene, a, b);
        for (const std::string& field : cmp.Known())
            std::printf("%s: %s differs as a known loss of the peer\n", file.c_str(), field.c_str());
    }
    // Keeps the test from passing when hardly any file was read by both sides.
    EXPECT_GT(compared, 10);
}
} // namespace
