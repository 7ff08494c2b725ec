// The FBX reader over real files through the layer's own reader: the hand-written fixtures in
// their ASCII form and in binary forms, and the sample files of the assimp-testmodels package.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "elements/operators/dmecombinationoperator.h"
#include "tests/importers/fbx/fbxreadertest.h"
#include "tests/importers/fbx/fbxtestfiles.h"

namespace
{
// Runs each TEST_P below once for every file form, so one set of expectations holds for the ASCII
// fixture and its binary forms alike. The tests differ only in the fixture they read and what they
// expect of it.
class FbxFileTest : public FbxReaderTest, public testing::WithParamInterface<FbxFileForm>
{
protected:
    void SetUp() override
    {
        // The override hides the base version, so the base set-up has to be called by name before
        // the file reader is chosen.
        FbxReaderTest::SetUp();
        UseFileReader();
    }
    // The fixture in the form under test; the root it converts to.
    CDmElement* ReadFixture(const char* pName) { return Read(FbxFixtureInForm(pName, GetParam()).c_str()); }
};

TEST_P(FbxFileTest, SkinnedQuads)
{
    CDmElement* pRoot = ReadFixture("skinned_quads.fbx");
    CDmeModel* pModel = ModelOf(pRoot);
    ASSERT_TRUE(pModel);
    EXPECT_STREQ(pModel->GetName(), "skinned_quads");
    EXPECT_EQ(JointNames(pModel), (std::vector<std::string>{"Rig", "Hips", "Spine", "Body"}));
    EXPECT_STREQ(FindJoint(pModel, "Rig")->GetTypeString(), "DmeDag");
    EXPECT_STREQ(FindJoint(pModel, "Hips")->GetTypeString(), "DmeJoint");
    Vector spine;
    // The absolute position includes the parents' transforms, so this checks the whole chain down
    // to Spine and not just its local offset.
    FindJoint(pModel, "Spine")->GetAbsPosition(spine);
    EXPECT_NEAR(spine.x, 0.5f, 1e-5f);
    EXPECT_NEAR(spine.y, 3.0f, 1e-5f);

    CDmeMesh* pMesh = FindMesh(pModel, "Body");
    ASSERT_TRUE(pMesh);
    const CDmeVertexData* pBind = pMesh->GetBindBaseState();
    // One index per face corner, eight for two quads. Points 1 and 4 lie on the shared edge and
    // occur twice, so six positions are enough.
    EXPECT_EQ(FieldIndices(pBind, "positions"), (std::vector<int>{0, 1, 4, 3, 1, 2, 5, 4}));
    EXPECT_EQ(FieldValues<Vector>(pBind, "positions").size(), 6u);
    // Normals are not shared between corners: each of the eight has its own entry, even where two
    // corners use the same point.
    EXPECT_EQ(FieldIndices(pBind, "normals"), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(FieldIndices(pBind, "textureCoordinates"), (std::vector<int>{0, 1, 4, 3, 1, 2, 5, 4}));
    EXPECT_EQ(FieldValues<Vector2D>(pBind, "textureCoordinates")[5], Vector2D(1, 1));
    const std::vector<FaceSetInfo> faceSets = FaceSets(pMesh);
    ASSERT_EQ(faceSets.size(), 2u);
    EXPECT_EQ(faceSets[0].m_Name, "Skin");
    EXPECT_EQ(faceSets[0].m_MaterialPath, "textures/skin_diffuse.tga");
    // Face sets list corner numbers, not point numbers, and -1 ends each face. Skin comes first
    // although it holds the second quad, so the order of the sets does not follow the order of the
    // faces.
    EXPECT_EQ(faceSets[0].m_Faces, (std::vector<int>{4, 5, 6, 7, -1}));
    EXPECT_EQ(faceSets[1].m_Name, "Cloth");
    // With no texture path to show, the material's name stands in for the path.
    EXPECT_EQ(faceSets[1].m_MaterialPath, "Cloth");
    EXPECT_EQ(faceSets[1].m_Faces, (std::vector<int>{0, 1, 2, 3, -1}));

    // The additive cluster is refused: Spine's points keep Hips alone or nothing.
    EXPECT_EQ(m_Log.Warnings(), "Error! FBX mesh (Body) skinned to joint (Spine) but mode Additive isn't supported, only Normalize\n");
    // Points 2 and 5 are left without a joint, which is what this error reports.
    EXPECT_EQ(ConversionErrors(pRoot), std::vector<std::string>{"Zero skin weights on one or more vertices"});
    // Looked up by name, so the expectation does not depend on where the joint lands in the
    // model's list.
    const int hips = pModel->GetJointIndex(FindJoint(pModel, "Hips"));
    // Three slots per point for six points. An unused slot holds joint -1 and weight 0, so the
    // joint and weight lists must be read in step.
    EXPECT_EQ(FieldValues<int>(pBind, "jointIndices"),
              (std::vector<int>{hips, -1, -1, hips, -1, -1, -1, -1, -1, hips, -1, -1, hips, -1, -1, -1, -1, -1}));
    EXPECT_EQ(FieldValues<float>(pBind, "jointWeights"), (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_P(FbxFileTest, NamespacedSkeleton)
{
    CDmeModel* pModel = ModelOf(ReadFixture("namespaced.fbx"));
    EXPECT_EQ(JointNames(pModel), (std::vector<std::string>{"Reference", "Hips", "Spine"}));
    // The light is left out of the joint list above and reported. The whole log is compared, so
    // any further warning would fail the test as well.
    EXPECT_EQ(m_Log.Warnings(), "Warning! Ignoring Unsupported FBX Node Attribute Type: Lamp.(Light)\n");
    Vector spine;
    FindJoint(pModel, "Spine")->GetAbsPosition(spine);
    EXPECT_NEAR(spine.y, 1.5f, 1e-6f);
}

TEST_P(FbxFileTest, Ngon)
{
    CDmeMesh* pMesh = FindMesh(ModelOf(ReadFixture("ngon.fbx")), "Fan");
    ASSERT_TRUE(pMesh);
    const CDmeVertexData* pBind = pMesh->GetBindBaseState();
    // A pentagon on points 0 to 4 followed by a triangle on 1, 0 and 5. Positions, normals and
    // texture coordinates are all expected to use this same index list.
    const std::vector<int> corners = {0, 1, 2, 3, 4, 1, 0, 5};
    EXPECT_EQ(FieldIndices(pBind, "positions"), corners);
    EXPECT_EQ(FieldIndices(pBind, "normals"), corners);
    EXPECT_EQ(FieldIndices(pBind, "textureCoordinates"), corners);
    const std::vector<FaceSetInfo> faceSets = FaceSets(pMesh);
    ASSERT_EQ(faceSets.size(), 1u);
    // Five corners, then three, each run closed by -1: the pentagon stays one face and is not
    // split into triangles.
    EXPECT_EQ(faceSets[0].m_Faces, (std::vector<int>{0, 1, 2, 3, 4, -1, 5, 6, 7, -1}));
    EXPECT_EQ(faceSets[0].m_MaterialPath, "debug/debugempty");
}

TEST_P(FbxFileTest, BlendShapesWithCorrectives)
{
    // Must be set before the fixture is read, since the option acts during conversion.
    m_Reader.SetUnderscoreCorrective(true);
    CDmElement* pRoot = ReadFixture("blendshape.fbx");
    CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Face");
    ASSERT_TRUE(pMesh);
    ASSERT_EQ(pMesh->DeltaStateCount(), 2);
    EXPECT_STREQ(pMesh->GetDeltaState(0)->GetName(), "smile");
    EXPECT_STREQ(pMesh->GetDeltaState(1)->GetName(), "blink_smile");
    // A delta state lists only the points that move, and the values checked next are offsets from
    // the base, one for each listed point.
    EXPECT_EQ(FieldIndices(pMesh->GetDeltaState(0), "positions"), (std::vector<int>{2, 3}));
    EXPECT_EQ(FieldValues<Vector>(pMesh->GetDeltaState(0), "positions"), (std::vector<Vector>{Vector(0, 0.25f, 0), Vector(0, 0.5f, 0)}));
    EXPECT_EQ(FieldValues<Vector>(pMesh->GetDeltaState(1), "positions"), std::vector<Vector>{Vector(0, 0, 0.125f)});
    EXPECT_TRUE(pMesh->GetDeltaState(0)->GetValue<bool>("corrected"));
    EXPECT_FALSE(pMesh->GetDeltaState(1)->GetValue<bool>("corrected"));
    const CDmeCombinationOperator* pOperator = pRoot->FindAttribute("combinationOperator")->GetValueElement<CDmeCombinationOperator>();
    ASSERT_TRUE(pOperator);
    // Two delta states but one control: blink_smile is a corrective and gets no control of its
    // own.
    ASSERT_EQ(pOperator->GetControlCount(), 1);
    EXPECT_STREQ(pOperator->GetControl(0)->GetName(), "smile");
}

// Every cluster of a bone weighs in; clusters without link or indices are skipped and said so.
TEST_P(FbxFileTest, ClustersAndShapes)
{
    CDmElement* pRoot = ReadFixture("deformers.fbx");
    CDmeModel* pModel = ModelOf(pRoot);
    CDmeMesh* pMesh = FindMesh(pModel, "Sheet");
    ASSERT_TRUE(pMesh);
    const CDmeVertexData* pBind = pMesh->GetBindBaseState();
    const int bone = pModel->GetJointIndex(FindJoint(pModel, "Bone"));
    const int other = pModel->GetJointIndex(FindJoint(pModel, "Other"));
    // Four points with three slots each. The last is shared by two joints, 0.75 to Bone and 0.25
    // to Other; the rest follow Bone alone.
    EXPECT_EQ(FieldValues<int>(pBind, "jointIndices"),
              (std::vector<int>{bone, -1, -1, bone, -1, -1, bone, -1, -1, bone, other, -1}));
    EXPECT_EQ(FieldValues<float>(pBind, "jointWeights"), (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0, 0.75f, 0.25f, 0}));
    // The two skipped kinds are reported differently: a cluster without a link is named, while
    // those without indices share one general message. The comparison also fixes the order of the
    // two.
    EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"FbxMesh Sheet: skin cluster Loose has no link node, it is skipped",
                                                                  "FbxMesh Sheet: skin clusters without control point indices are skipped"}));
    // The full shape of the channel, which has no normals.
    ASSERT_EQ(pMesh->DeltaStateCount(), 1);
    EXPECT_STREQ(pMesh->GetDeltaState(0)->GetName(), "raise");
    EXPECT_EQ(FieldIndices(pMesh->GetDeltaState(0), "positions"), (std::vector<int>{2, 3}));
    EXPECT_EQ(FieldValues<Vector>(pMesh->GetDeltaState(0), "positions"), (std::vector<Vector>{Vector(0, 0, 1), Vector(0, 0, 2)}));
}

// A shape keeps the file's offsets, turned by the geometric rotation, at the points it lists, with
// its mesh as base; its full points are made only on request. The delta state takes each listed
// point's last offset, as the full points do, and skips the point past the mesh.
TEST_P(FbxFileTest, ShapesStaySparseToTheDeltaState)
{
    // Kept for two passes over the same file: first through the layer's own classes to look at the
    // shape, then through the reader to look at the delta state.
    const std::string path = FbxFixtureInForm("sparseshape.fbx", GetParam());
    {
        // The deleter destroys the manager when the block ends, also when a failed ASSERT returns
        // early, so nothing of the first pass is left for the second.
        std::unique_ptr<FbxManager, void (*)(FbxManager*)> manager(FbxManager::Create(), [](FbxManager* p) { p->Destroy(); });
        FbxImporter* pImporter = FbxImporter::Create(manager.get(), "");
        FbxScene* pScene = FbxScene::Create(manager.get(), "");
        ASSERT_TRUE(pImporter->Initialize(path.c_str()) && pImporter->Import(pScene));
        FbxMesh* pMesh = pScene->GetRootNode()->GetChild(0)->GetMesh();
        ASSERT_TRUE(pMesh && pMesh->GetDeformerCount(FbxDeformer::eBlendShape) == 1);
        const FbxShape* pShape =
            static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape))->GetBlendShapeChannel(0)->GetTargetShape(0);
        ASSERT_TRUE(pShape);
        EXPECT_EQ(pShape->GetBaseGeometry(), pMesh);
        // The list holds point 1 twice and point 9, which is past the mesh's four points. The
        // shape keeps all three entries as they are; sorting them out is left to whoever uses
        // them.
        ASSERT_EQ(pShape->GetControlPointIndicesCount(), 3);
        EXPECT_EQ(std::vector<int>(pShape->GetControlPointIndices(), pShape->GetControlPointIndices() + 3), (std::vector<int>{1, 9, 1}));
        const double kOffsets[9] = {0, 1, 0, -5, 5, 5, 0, 0.5, 0.25};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(pShape->GetControlPointOffsets()[i], kOffsets[i], 1e-12) << i;
        ASSERT_EQ(pShape->GetControlPointsCount(), 4);
        // Point 1 starts at (0, 1, 0) and takes only its last offset (0, 0.5, 0.25), giving (0,
        // 1.5, 0.25). Its first offset would give y = 2, and the sum of both 2.5. The unlisted
        // points keep the mesh's positions.
        const double kFull[4][3] = {{0, 0, 0}, {0, 1.5, 0.25}, {-1, 1, 0}, {-1, 0, 0}};
        for (int cp = 0; cp < 4; ++cp)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(pShape->GetControlPoints()[cp][k], kFull[cp][k], 1e-12) << cp << " " << k;
    }
    CDmElement* pRoot = Read(path.c_str());
    CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Tile");
    ASSERT_TRUE(pMesh);
    ASSERT_EQ(pMesh->DeltaStateCount(), 1);
    EXPECT_STREQ(pMesh->GetDeltaState(0)->GetName(), "lift");
    // Both entries for point 1 survive and only the one for point 9 is gone. The loop below
    // expects the same last offset in each, so it does not matter which of the two a consumer
    // applies last.
    EXPECT_EQ(FieldIndices(pMesh->GetDeltaState(0), "positions"), (std::vector<int>{1, 1}));
    const std::vector<Vector> deltas = FieldValues<Vector>(pMesh->GetDeltaState(0), "positions");
    ASSERT_EQ(deltas.size(), 2u);
    for (const Vector& d : deltas)
    {
        EXPECT_NEAR(d.x, 0.0f, 1e-6f);
        EXPECT_NEAR(d.y, 0.5f, 1e-6f);
        EXPECT_NEAR(d.z, 0.25f, 1e-6f);
    }
    EXPECT_EQ(ConversionErrors(pRoot),
              std::vector<std::string>{"FbxMesh Tile: blend shape lift has control point indices out of range, they are skipped"});
}

// The form's name becomes part of the test name, so it must be unique and made of characters the
// framework accepts there.
INSTANTIATE_TEST_SUITE_P(Forms, FbxFileTest, testing::ValuesIn(kFbxFileForms),
                         [](const testing::TestParamInfo<FbxFileForm>& info) { return std::string(info.param.m_pName); });

// Files from a real exporter: each readable one converts, its meshes with positions and faces.
TEST_F(FbxReaderTest, SampleFiles)
{
    const std::filesystem::path dir = "/usr/share/assimp/models/FBX";
    // The samples come from an optional package, so a machine without it skips the test instead of
    // failing it.
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // This test uses the base fixture, which leaves the choice of reader to the test, so it is
    // made here.
    UseFileReader();
    const struct
    {
        const char* m_pFile;
        // Exact counts for each file. In two of them every joint carries a mesh, 19 of 19 and 4 of
        // 4, while the skinned ones hang a single mesh on a longer skeleton.
        int m_nJoints;
        int m_nMeshes;
        bool m_bSkinned;
    } kCases[] = {
        {"huesitos.fbx", 13, 1, true},
        {"animation_with_skeleton.fbx", 18, 1, true},
        {"spider.fbx", 19, 19, false},
        {"cubes_with_names.fbx", 4, 4, false},
        {"boxWithCompressedCTypeArray.FBX", 1, 1, false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pFile);
        CDmElement* pRoot = Read((dir / c.m_pFile).c_str());
        CDmeModel* pModel = ModelOf(pRoot);
        // A failure here returns from the whole test, so the files further down the table are not
        // tried.
        ASSERT_TRUE(pModel);
        EXPECT_EQ(pModel->GetJointCount(), c.m_nJoints);
        int meshes = 0;
        for (int i = 0; i < pModel->GetJointCount(); ++i)
        {
            const CDmeShape* pShape = pModel->GetJoint(i)->GetShape();
            // Most joints of a skeleton carry no shape; those, and shapes of another kind, do not
            // enter the mesh count.
            if (!pShape || !pShape->IsA<CDmeMesh>())
                continue;
            const CDmeMesh* pMesh = static_cast<const CDmeMesh*>(pShape);
            const CDmeVertexData* pBind = pMesh->GetBindBaseState();
            ++meshes;
            EXPECT_GT(pBind->GetPositionData().Count(), 0);
            EXPECT_GT(pBind->VertexCount(), 0);
            EXPECT_GT(pMesh->GetFaceSet(0)->NumIndices(), 0);
            EXPECT_EQ(pBind->HasSkinningData(), c.m_bSkinned);
        }
        EXPECT_EQ(meshes, c.m_nMeshes);
        // Drops the converted file from the global data model before the next one is read, so the
        // cases do not pile up.
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}
} // namespace
