/*
 * Checks how models, meshes and joints turn into render calls, and the calculations behind them:
 * fan triangulation, skinning matrices and weighted deltas. A recording render context sits behind
 * the fake material system and writes drawing calls as lines of text, so a test can compare whole
 * sequences in order; it also keeps the geometry and the meshes it handed out. The material system
 * outlives single tests while the context belongs to one, so setup connects them anew, and
 * teardown lets the elements go before the global pointers are cleared.
 */
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmedraw.h"
#include "elements/geometry/dmedrawsettings.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "tests/elements/elementtest.h"
#include "tests/fakes/fakeshadekit.h"
#include "tests/fakes/nullrendercontext.h"
#include "tests/studio/studiofakes.h"

namespace
{

std::string Number(float f)
{
    // Tiny rounding noise of the axis rotations reads as 0.
    return studiotest::FormatFloat(std::fabs(f) < 1e-5f ? 0.0f : f);
}

std::string MatrixText(const float* m)
{
    std::string text;
    // The twelve floats are in row order, so the translation sits at indices 3, 7 and 11 and reads
    // as the last number of each group of four.
    for (int i = 0; i < 12; ++i)
        text += (i ? " " : "") + Number(m[i]);
    return text;
}

// Keeps the triangles it was made with.
class CRecordingMesh final : public IRenderMesh
{
public:
    CRecordingMesh(std::vector<std::string>* pLog, std::vector<int> triangles)
        : triangles(std::move(triangles)), m_pLog(pLog)
    {
    }
    // Just notes the call. The context owns the object, so a test can observe a release while the
    // pointer stays valid.
    void Release() override { m_pLog->push_back("release mesh"); }

    const std::vector<int> triangles;

private:
    std::vector<std::string>* m_pLog;
};

// Keeps every drawing call as a line of text, and the geometry of the last draws.
class CRecordingRenderContext final : public CNullRenderContext
{
public:
    void Release() override {}
    void Bind(IMaterial* pMaterial, void*) override
    {
        log.push_back("bind " + static_cast<CFakeMaterial*>(pMaterial)->Name());
    }
    void LoadModelMatrix(const float* m) override { log.push_back("model " + MatrixText(m)); }
    int GetMaxBoneMatrices() override { return maxBones; }
    void LoadBoneMatrix(int nBone, const float* m) override
    {
        log.push_back("bone " + std::to_string(nBone) + " " + MatrixText(m));
    }
    void SetNumBoneWeights(int n) override { log.push_back("bone weights " + std::to_string(n)); }
    IRenderMesh* CreateStaticMesh(int nFormat, const char* pGroup, const RenderMeshVertex_t* pVertices, int nVertices,
                                  const int* pIndices, int nIndices) override
    {
        log.push_back("create mesh " + std::to_string(nFormat) + " " + pGroup + " " + std::to_string(nVertices) + " " +
                      std::to_string(nIndices));
        // The arrays belong to the caller, so they are copied. They hold the last geometry sent,
        // by this call or by DrawTriangles, and replace what was there.
        vertices.assign(pVertices, pVertices + nVertices);
        indices.assign(pIndices, pIndices + nIndices);
        // Meshes are held by pointer, so the address given out stays the same as the vector grows.
        // None is taken out on release, which makes the vector's size the number of meshes built
        // so far.
        meshes.push_back(std::make_unique<CRecordingMesh>(&log, indices));
        return meshes.back().get();
    }
    void DrawStaticMesh(IRenderMesh* pMesh) override
    {
        for (const std::unique_ptr<CRecordingMesh>& p : meshes)
        {
            if (p.get() == pMesh)
            {
                log.push_back("draw mesh");
                drawn.push_back(p->triangles);
                return;
            }
        }
        log.push_back("draw other");
    }
    void GetMaxToRender(int* pMaxVertices, int* pMaxIndices) override
    {
        *pMaxVertices = maxVertices;
        *pMaxIndices = 3000;
    }
    void DrawTriangles(const RenderMeshVertex_t* pVertices, int nVertices, const int* pIndices, int nIndices) override
    {
        log.push_back("triangles " + std::to_string(nVertices) + " " + std::to_string(nIndices));
        vertices.assign(pVertices, pVertices + nVertices);
        indices.assign(pIndices, pIndices + nIndices);
    }
    void DrawLines(const RenderLineVertex_t* pVertices, int nVertices) override
    {
        log.push_back("lines " + std::to_string(nVertices));
        // Lines pile up over calls, unlike vertices and indices, so a test that reads them by
        // index after a second draw has to clear them first.
        lines.insert(lines.end(), pVertices, pVertices + nVertices);
    }

    std::vector<std::string> log;
    std::vector<RenderMeshVertex_t> vertices;
    std::vector<int> indices;
    std::vector<RenderLineVertex_t> lines;
    int maxBones = 53;
    int maxVertices = 1000;
    std::vector<std::unique_ptr<CRecordingMesh>> meshes;
    // The triangles of each kept mesh drawn.
    std::vector<std::vector<int>> drawn;
};

class DrawTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        ShadeKit().renderContext = &m_Context;
        ShadeKit().Add("skin");
        g_pShadeKit = &ShadeKit();
        g_pPXOCache = &m_Cache;
        g_pStudioRender = &m_StudioRender;
    }
    void TearDown() override
    {
        // Elements go first: a mesh releases its render meshes while the material system is there,
        // so the pointers below must still be set.
        ElementTest::TearDown();
        // The material system keeps the descriptions of what it made.
        for (KeyValues* pDescription : ShadeKit().descriptions)
            pDescription->Destroy();
        // The kit lives on into the next test, whose teardown would otherwise destroy the same
        // descriptions again.
        ShadeKit().descriptions.clear();
        g_pShadeKit = nullptr;
        g_pPXOCache = nullptr;
        g_pStudioRender = nullptr;
    }

    // A bind state of the positions, one vertex each, with normals (0, 0, 1).
    CDmeVertexData* MakeBindState(CDmeMesh* pMesh, const std::vector<Vector>& positions)
    {
        CDmeVertexData* pBind = pMesh->FindOrCreateBaseState("bind");
        const int n = int(positions.size());
        const int position = pBind->CreateField(CDmeVertexDataBase::FIELD_POSITION);
        const int normal = pBind->CreateField(CDmeVertexDataBase::FIELD_NORMAL);
        pBind->AddVertexData(position, n);
        pBind->SetVertexData(position, 0, n, AT_VECTOR3, positions.data());
        // One normal is enough for all vertices: a field has its values and, apart from them, an
        // index per vertex, and the zeros below point each vertex at this one.
        const std::vector<Vector> normals(1, Vector(0, 0, 1));
        pBind->AddVertexData(normal, 1);
        pBind->SetVertexData(normal, 0, 1, AT_VECTOR3, normals.data());
        // Makes room for the indices of n vertices, so it comes after the fields are created and
        // before the SetVertexIndices calls that fill that room.
        pBind->AddVertexIndices(n);
        std::vector<int> identity(positions.size()), zeros(positions.size(), 0);
        for (int i = 0; i < n; ++i)
            identity[size_t(i)] = i;
        pBind->SetVertexIndices(position, 0, n, identity.data());
        pBind->SetVertexIndices(normal, 0, n, zeros.data());
        return pBind;
    }

    CDmeFaceSet* AddFaceSet(CDmeMesh* pMesh, const std::vector<int>& faces, const char* pMaterial = "skin")
    {
        CDmeFaceSet* pFaceSet = Make<CDmeFaceSet>("faces");
        // AddIndices returns where the new room starts, and that start is passed on as the place
        // to write. In `faces` each polygon ends with -1, and those markers are counted and stored
        // too.
        pFaceSet->SetIndices(pFaceSet->AddIndices(int(faces.size())), int(faces.size()), faces.data());
        CDmeMaterial* pMaterialElement = Make<CDmeMaterial>("material");
        pMaterialElement->SetMaterial(pMaterial);
        pFaceSet->SetMaterial(pMaterialElement);
        pMesh->AddFaceSet(pFaceSet);
        return pFaceSet;
    }

    // Materials made for drawing are kept for the process: so is the material system that made them.
    static CFakeShadeKit& ShadeKit()
    {
        static CFakeShadeKit s_ShadeKit;
        return s_ShadeKit;
    }

    CRecordingRenderContext m_Context;
    studiotest::CFakePXOCache m_Cache;
    std::vector<std::string> m_StudioLog;
    studiotest::CFakeStudioRender m_StudioRender{&m_StudioLog};
};

TEST_F(DrawTest, FansStartAtTheVertexWithTheShortestDiagonals)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    // A kite whose 1-3 diagonal is shorter than 0-2; a pentagon pinched at vertex 2.
    CDmeVertexData* pBind = MakeBindState(
        pMesh, {Vector(0, 0, 0), Vector(2, -1, 0), Vector(4, 0, 0), Vector(2, 1, 0), Vector(5, 5, 0), Vector(0, 0, 0),
                Vector(3, 0, 0), Vector(4, 2, 0), Vector(2, 4, 0), Vector(0, 3, 0)});
    // The polygons start at 0, 4, 9 and 15, counting the -1 markers; the cases below use these
    // starts.
    CDmeFaceSet* pFaceSet = AddFaceSet(pMesh, {0, 1, 4, -1, 0, 1, 2, 3, -1, 5, 6, 7, 8, 9, -1, 7, 8, -1});

    struct Case
    {
        int nFirst;
        std::vector<int> expected;
    };
    // In the kite, diagonal 1-3 is 2 long and 0-2 is 4, so the fan starts at 1. In the pentagon
    // the squared diagonals sum to 35 at vertices 6 and 9, to 37 at 7 and 8, and to 40 at 5. Two
    // vertices make no triangle.
    const Case cases[] = {
        {0, {0, 1, 4}},
        {4, {1, 2, 3, 1, 3, 0}},
        // Pentagon: vertices 6 and 9 have the shortest diagonals; the first wins.
        {9, {6, 7, 8, 6, 8, 9, 6, 9, 5}},
        {15, {}},
    };
    for (const Case& c : cases)
    {
        int out[16];
        // The result counts indices, not triangles: the pentagon's three triangles take 9 of the
        // 16 places.
        const int n = TriangulatePolygon(pBind, pFaceSet, c.nFirst, out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.expected) << "polygon at " << c.nFirst;
    }
}

// Joint 0 at (0, 1, 0) turned about Z, joint 1 below it at (0, 2, 0).
CDmeModel* MakeTwoJointModel(ElementTest& test, CDmeJoint** ppJoints)
{
    (void)test;
    CDmeModel* pModel = CreateElement<CDmeModel>("model", g_pDataModel->FindOrCreateFileId("/elementtests/draw.zef"));
    CDmeJoint* pRoot = CreateElement<CDmeJoint>("root", pModel->GetFileId());
    CDmeJoint* pTip = CreateElement<CDmeJoint>("tip", pModel->GetFileId());
    pModel->AddChild(pRoot);
    pRoot->AddChild(pTip);
    pModel->AddJoint(pRoot);
    pModel->AddJoint(pTip);
    // The pose has to be complete before the capture below, since whatever the joints hold then
    // becomes the bind pose. Turned by 30 degrees, the tip's offset (0, 2, 0) becomes (-1, 1.732,
    // 0), which puts the tip at (-1, 2.732, 0) in the model.
    Matrix3x4 m;
    AxisAngleToMatrix(Vector(0, 0, 1), 30.0f, m);
    SetMatrixColumn(Vector(0, 1, 0), 3, m);
    pRoot->GetTransform()->SetTransform(m);
    pTip->GetTransform()->SetPosition(Vector(0, 2, 0));
    pModel->CaptureJointsIntoBaseState("bind");
    ppJoints[0] = pRoot;
    ppJoints[1] = pTip;
    return pModel;
}

::testing::AssertionResult IsIdentity(const Matrix3x4& m)
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (std::fabs(m[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-5f)
                return ::testing::AssertionFailure() << "entry (" << r << ", " << c << ") is " << m[r][c];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DrawTest, SkinningMatricesAreIdentityInTheBindPose)
{
    CDmeJoint* joints[2];
    CDmeModel* pModel = MakeTwoJointModel(*this, joints);
    CUtlVector<Matrix3x4> skin;
    const Matrix3x4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    // The joints stand as they were captured, so the current pose and the inverse bind pose cancel
    // out, even with the root turned and moved.
    EXPECT_TRUE(pModel->ComputeJointSkinningMatrices(identity, skin));
    ASSERT_EQ(skin.Count(), 2);
    EXPECT_TRUE(IsIdentity(skin[0]));
    EXPECT_TRUE(IsIdentity(skin[1]));

    // Moving the tip moves only what it skins, by the move in the root's frame.
    joints[1]->GetTransform()->SetPosition(Vector(0, 3, 0));
    ASSERT_TRUE(pModel->ComputeJointSkinningMatrices(identity, skin));
    EXPECT_TRUE(IsIdentity(skin[0]));
    Vector moved;
    // The tip moved by (0, 1, 0) in the root's frame. Turned by 30 degrees that is (-sin 30, cos
    // 30, 0) = (-0.5, 0.866, 0), and since the tip's own turn is unchanged, the origin moves by
    // just that.
    TransformPoint(skin[1], Vector(0, 0, 0), moved);
    EXPECT_NEAR(moved.x, -0.5f, 1e-5f);
    EXPECT_NEAR(moved.y, 0.8660254f, 1e-5f);

    // A bind state shorter than the joint list stops the joint's branch.
    CDmeTransformList* pBind = pModel->FindBaseState("bind");
    // The joint list still has two entries but the state now has one, so the tip has no bind
    // transform and the call returns false.
    CDmElementArrayRef<>(pBind->FindAttribute("transforms")).Remove(1);
    EXPECT_FALSE(pModel->ComputeJointSkinningMatrices(identity, skin));
}

TEST_F(DrawTest, DeltasAddTheirWeightedValuesToTheBaseValuesTheyName)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    CDmeVertexData* pBind = MakeBindState(pMesh, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)});
    CDmeVertexDeltaData* pDelta = pMesh->FindOrCreateDeltaState("open");
    const int position = pDelta->CreateField(CDmeVertexDataBase::FIELD_POSITION);
    const int texCoord = pDelta->CreateField(CDmeVertexDataBase::FIELD_TEXCOORD);
    const Vector offsets[3] = {Vector(2, 0, 0), Vector(0, 4, 0), Vector(8, 8, 8)};
    pDelta->AddVertexData(position, 3);
    pDelta->SetVertexData(position, 0, 3, AT_VECTOR3, offsets);
    const int targets[3] = {0, 2, 3};  // 3 lies past the base state
    // The indices name base values: the first offset goes to 0 and the second to 2. The base has
    // three positions, so index 3 is outside it and that offset is skipped.
    pDelta->SetVertexIndices(position, 0, 3, targets);
    const Vector2D uv(0.5f, 0.25f);
    pDelta->AddVertexData(texCoord, 1);
    pDelta->SetVertexData(texCoord, 0, 1, AT_VECTOR2, &uv);
    pDelta->FlipVCoordinates(true);
    pMesh->SetDeltaStateWeight(0, 0, 0.5f);

    CUtlVector<MeshVertexDelta_t> deltas;
    EXPECT_FALSE(AccumulateDeltaStates(pMesh, pBind, deltas));
    // There is one entry per base value, also for base value 1, which no offset names and which
    // stays zero. With weight 0.5, (2, 0, 0) gives (1, 0, 0) and (0, 4, 0) gives (0, 2, 0).
    ASSERT_EQ(deltas.Count(), 3);
    EXPECT_EQ(deltas[0].position, Vector(1, 0, 0));
    EXPECT_EQ(deltas[1].position, Vector(0, 0, 0));
    EXPECT_EQ(deltas[2].position, Vector(0, 2, 0));
    // A flipped V in a delta changes sign, as it is a difference and not a coordinate: 0.25 x 0.5
    // becomes -0.125.
    EXPECT_EQ(deltas[0].texCoord, Vector2D(0.25f, -0.125f));

    // With a balance field, positions take left + balance x (right - left).
    const int balance = pBind->CreateField(CDmeVertexDataBase::FIELD_BALANCE);
    // One balance value is shared by all three vertices through the zero indices. It is stored in
    // the base state, not in the delta.
    const float balanceValue = 0.25f;
    pBind->AddVertexData(balance, 1);
    pBind->SetVertexData(balance, 0, 1, AT_FLOAT, &balanceValue);
    const int zeros[3] = {0, 0, 0};
    pBind->SetVertexIndices(balance, 0, 3, zeros);
    CDmArrayRef<Vector2D>(pMesh->FindAttribute("deltaStateWeights")).Set(0, Vector2D(0.2f, 1.0f));
    AccumulateDeltaStates(pMesh, pBind, deltas);
    // The left weight is 0.2 and the right 1.0, so the balanced weight is 0.2 + 0.25 x 0.8 = 0.4
    // and the offset of 2 gives 0.8. The vector still held the first result, so this also shows
    // that a call starts from zero.
    EXPECT_FLOAT_EQ(deltas[0].position.x, 2 * (0.2f + 0.25f * (1.0f - 0.2f)));
    // Texture coordinates keep the left weight.
    EXPECT_FLOAT_EQ(deltas[0].texCoord.x, 0.5f * 0.2f);
}

TEST_F(DrawTest, ASmallSceneDrawsInOrder)
{
    CDmeJoint* joints[2];
    CDmeModel* pModel = MakeTwoJointModel(*this, joints);
    CDmeDag* pMeshNode = CreateElement<CDmeDag>("body", pModel->GetFileId());
    pModel->AddChild(pMeshNode);
    pMeshNode->GetTransform()->SetPosition(Vector(0, 0, 5));
    CDmeMesh* pMesh = CreateElement<CDmeMesh>("mesh", pModel->GetFileId());
    pMeshNode->SetShape(pMesh);
    CDmeVertexData* pBind = MakeBindState(pMesh, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)});
    int weightsField, indicesField;
    pBind->CreateJointWeightsAndIndices(1, &weightsField, &indicesField);
    const float weights[4] = {1, 1, 1, 1};
    const int jointIndices[4] = {0, 0, 1, 255};
    pBind->AddVertexData(weightsField, 4);
    pBind->SetVertexData(weightsField, 0, 4, AT_FLOAT, weights);
    pBind->AddVertexData(indicesField, 4);
    pBind->SetVertexData(indicesField, 0, 4, AT_INT, jointIndices);
    AddFaceSet(pMesh, {0, 1, 2, 3, -1});
    m_Context.log.clear();

    pModel->Draw();
    const std::string identity = "model 1 0 0 0 0 1 0 0 0 0 1 0";
    // In the bind pose each joint's matrix is only the mesh node's place.
    std::vector<std::string> expected = {
        "bone 0 1 0 0 0 0 1 0 0 0 0 1 5", "bone 1 1 0 0 0 0 1 0 0 0 0 1 5", "bone weights 1", "bind skin",
        "create mesh 663687 dmemesh 4 6", "draw mesh", "bone weights 0", identity};
    // Bones are loaded before the material is bound and the mesh drawn. Afterwards the bone count
    // and model matrix are put back, so what is drawn next is not skinned by accident. No model
    // matrix is loaded ahead of the mesh, since the bones already place it.
    EXPECT_EQ(m_Context.log, expected);
    // Joint slots: the weights, and index 255 taken as 0.
    ASSERT_EQ(m_Context.vertices.size(), 4u);
    EXPECT_EQ(m_Context.vertices[2].boneIndices[0], 1);
    EXPECT_EQ(m_Context.vertices[3].boneIndices[0], 0);
    EXPECT_EQ(m_Context.vertices[3].boneWeights[0], 1.0f);
    EXPECT_EQ(m_Context.vertices[0].color, 0xffffffffu);
    // Both diagonals of the square are equally long, so the fan starts at the first vertex.
    EXPECT_EQ(m_Context.indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));

    // The kept mesh is drawn again without being rebuilt; on the CPU when the renderer lacks bones.
    m_Context.log.clear();
    // The model has two joints, one more than this allows.
    m_Context.maxBones = 1;
    pModel->Draw();
    expected = {identity, "bone weights 0", "bind skin", "triangles 4 6", "bone weights 0", identity};
    EXPECT_EQ(m_Context.log, expected);
    // Vertex 2 follows the tip joint, the others the root; all are placed already.
    EXPECT_FLOAT_EQ(m_Context.vertices[2].position[0], 1.0f);
    EXPECT_FLOAT_EQ(m_Context.vertices[2].position[1], 1.0f);
    EXPECT_FLOAT_EQ(m_Context.vertices[2].position[2], 5.0f);

    // Wireframe: each polygon's closed outline in the settings' colour.
    CDmeDrawSettings* pSettings = Make<CDmeDrawSettings>();
    pSettings->SetValue<int>("drawType", 2);
    pSettings->SetValue<Color>("color", Color(10, 20, 30, 0));
    m_Context.log.clear();
    m_Context.maxBones = 53;
    pModel->Draw(pSettings);
    // Four edges with two ends each make 8 line vertices. Bones are available again, yet the
    // wireframe still goes out without them, with identity as the model matrix.
    expected = {identity, "bone weights 0", "bind __DmeMeshWireframeMaterial", "lines 8", "bone weights 0", identity};
    EXPECT_EQ(m_Context.log, expected);
    ASSERT_EQ(m_Context.lines.size(), 8u);
    // The colour is packed as alpha, red, green, blue: 10, 20 and 30 are 0a, 14 and 1e. The alpha
    // of 0 given above comes out as ff.
    EXPECT_EQ(m_Context.lines[0].color, 0xff0a141eu);

    // A hidden node draws nothing below it; nothing at all without a material system.
    m_Context.log.clear();
    pMeshNode->SetValue<bool>("visible", false);
    pModel->Draw();
    EXPECT_TRUE(m_Context.log.empty());
    pMeshNode->SetValue<bool>("visible", true);
    g_pShadeKit = nullptr;
    pModel->Draw();
    EXPECT_TRUE(m_Context.log.empty());
    // Put back before the mesh is destroyed, because the release below is expected to reach the
    // material system.
    g_pShadeKit = &ShadeKit();

    // The kept render mesh goes with the mesh.
    g_pDataModel->DestroyElement(pMesh->GetHandle());
    EXPECT_EQ(m_Context.log, std::vector<std::string>{"release mesh"});
}

// Each face set draws with the triangles kept for it, wherever it now sits in "faceSets" and
// whichever way it came there.
TEST_F(DrawTest, KeptRenderMeshesFollowTheirFaceSets)
{
    struct Case
    {
        const char* pName;
        void (*edit)(CDmElementArrayRef<>& faceSets);
    };
    // With the face sets numbered 0, 1, 2, the lists become 1, 2, then 2, 1, 0, then 1, 0, 1, 2.
    // In the last, one face set is listed twice and draws its one render mesh twice.
    const Case cases[] = {
        {"remove the first", [](CDmElementArrayRef<>& faceSets) { faceSets.Remove(0); }},
        {"swap two",
         [](CDmElementArrayRef<>& faceSets) {
             const DmElementHandle_t hFirst = faceSets.GetHandle(0);
             faceSets.Set(0, faceSets.GetHandle(2));
             faceSets.Set(2, hFirst);
         }},
        {"insert in front", [](CDmElementArrayRef<>& faceSets) { faceSets.InsertBefore(0, faceSets.GetHandle(1)); }},
    };
    for (const Case& c : cases)
    {
        CDmeMesh* pMesh = Make<CDmeMesh>("mesh");
        MakeBindState(pMesh, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0), Vector(2, 0, 0),
                              Vector(2, 1, 0)});
        AddFaceSet(pMesh, {0, 1, 2, -1});
        AddFaceSet(pMesh, {1, 4, 5, -1});
        AddFaceSet(pMesh, {3, 0, 2, -1});
        // What each face set in the list should draw, in list order.
        const auto expected = [&] {
            std::vector<std::vector<int>> triangles;
            for (int i = 0; i < pMesh->FaceSetCount(); ++i)
            {
                const CDmeFaceSet* pFaceSet = pMesh->GetFaceSet(i);
                // Each face set holds a single triangle, so the three indices before its -1 are
                // the triangle drawn, in the same order.
                triangles.emplace_back(pFaceSet->GetIndices(), pFaceSet->GetIndices() + 3);
            }
            return triangles;
        };
        const auto draw = [&] {
            m_Context.drawn.clear();
            pMesh->Draw(kDrawIdentity);
            return m_Context.drawn;
        };
        EXPECT_EQ(draw(), expected()) << c.pName;
        const size_t nBuilt = m_Context.meshes.size();

        CDmElementArrayRef<> faceSets(pMesh->FindAttribute("faceSets"));
        // A removed face set comes back on undo and must find its render mesh still there, or the
        // number of meshes built would grow.
        EditUndoRedo([&] { c.edit(faceSets); },
                     [&](const char* pStep, bool) { EXPECT_EQ(draw(), expected()) << c.pName << ", " << pStep; });
        // Every face set kept its first render mesh throughout.
        EXPECT_EQ(m_Context.meshes.size(), nBuilt) << c.pName;
    }
}

// The mesh lets go of its kept render meshes while the material system that made them is there,
// and never after it is gone.
TEST_F(DrawTest, KeptRenderMeshesAreReleasedOnlyToALiveMaterialSystem)
{
    for (bool bConnected : {true, false})
    {
        CDmeMesh* pMesh = Make<CDmeMesh>("mesh");
        MakeBindState(pMesh, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0)});
        AddFaceSet(pMesh, {0, 1, 2, -1});
        AddFaceSet(pMesh, {2, 1, 0, -1});
        pMesh->Draw(kDrawIdentity);
        m_Context.log.clear();
        // Cleared before the mesh dies, so its destruction finds no material system and must leave
        // the render meshes alone.
        if (!bConnected)
            g_pShadeKit = nullptr;
        g_pDataModel->DestroyElement(pMesh->GetHandle());
        g_pShadeKit = &ShadeKit();
        const std::vector<std::string> released = {"release mesh", "release mesh"};
        EXPECT_EQ(m_Context.log, bConnected ? released : std::vector<std::string>()) << bConnected;
    }
}

TEST_F(DrawTest, NodesPlaceTheirShapesByTheTransformsAboveThem)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pChild = Make<CDmeDag>("child");
    pRoot->AddChild(pChild);
    pRoot->GetTransform()->SetPosition(Vector(1, 0, 0));
    pChild->GetTransform()->SetPosition(Vector(0, 2, 0));
    pChild->SetShape(Make<CDmeAttachment>("marker"));
    // A loop back to the root ends at the node already being drawn.
    pChild->AddChild(pRoot);
    m_Context.log.clear();
    pRoot->Draw();
    // Without a stop at the loop, the root and the marker would be drawn again and add more calls
    // than these three.
    ASSERT_EQ(m_Context.log.size(), 3u);
    EXPECT_EQ(m_Context.log[0], "model 1 0 0 1 0 1 0 2 0 0 1 0");
    EXPECT_EQ(m_Context.log[1], "bind __DmeJointMaterial");
    EXPECT_EQ(m_Context.log[2], "lines 6");
    // Three axes with two ends each make the 6 vertices. The last end is 6 up the Z axis in the
    // node's own space, as the model matrix does the placing.
    EXPECT_EQ(m_Context.lines[5].position[2], 6.0f);
    Matrix3x4 outside;
    // Outside a draw the matrix is identity, so Draw has to take off whatever it put on.
    CDmeDag::GetDrawWorldMatrix(outside);
    EXPECT_TRUE(IsIdentity(outside));

    // Joint markers: lines to the child joints, then the axes.
    CDmeJoint* joints[2];
    MakeTwoJointModel(*this, joints);
    m_Context.log.clear();
    m_Context.lines.clear();
    joints[0]->DrawJoints();
    // The tip appears just as the end of one line, at its local (0, 2, 0). It gets no axes of its
    // own, which would add another call.
    ASSERT_EQ(m_Context.log.size(), 4u);
    EXPECT_EQ(m_Context.log[2], "lines 2");
    EXPECT_EQ(m_Context.lines[1].position[1], 2.0f);
    EXPECT_EQ(m_Context.lines[1].color, 0xff808080u);
    EXPECT_EQ(m_Context.log[3], "lines 6");
}

}  // namespace
