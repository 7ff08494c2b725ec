// The layer's own reader, over the hand-written fixtures in their ASCII form and
// in binary forms (32- and 64-bit record headers, plain and deflated arrays), and over the sample
// files of the assimp-testmodels package when it is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/fbxgen.h"
#include "fbxtestfiles.h"
#include "importers/fbx/layer/fbximporter.h"
#include "platform/corert/keyedhash.h"
#include "tests/logcapture.h"

namespace
{
// Owns one import through its manager: destroying the manager destroys the importer and the scene
// with it. Nodes, meshes and strings taken from them are good only while this object lives, so
// tests keep it in a local until their last check.
struct Loaded
{
    FbxManager* m_pManager = FbxManager::Create();
    FbxImporter* m_pImporter = nullptr;
    FbxScene* m_pScene = nullptr;
    bool m_bOk = false;
    ~Loaded() { m_pManager->Destroy(); }
};

// With bGeometry false the import is asked to leave geometry out.
std::unique_ptr<Loaded> Load(const std::string& path, bool bGeometry = true)
{
    // Null drops any back end set before, so the layer's own reader opens the path.
    FbxLayer_SetBackEnd(nullptr);
    auto out = std::make_unique<Loaded>();
    out->m_pImporter = FbxImporter::Create(out->m_pManager, "");
    FbxIOSettings* pSettings = FbxIOSettings::Create(out->m_pManager, "IOSRoot");
    if (!bGeometry)
        pSettings->SetBoolProp(kFbxImportGeometrySwitch, false);
    // On a failed open m_pScene stays null and m_bOk false, while the importer is kept so that the
    // caller can ask for its error. Tests therefore check m_bOk before they touch the scene.
    if (!out->m_pImporter->Initialize(path.c_str(), -1, pSettings))
        return out;
    out->m_pScene = FbxScene::Create(out->m_pManager, "");
    out->m_bOk = out->m_pImporter->Import(out->m_pScene);
    return out;
}

// Depth first, a node before its children, starting with pNode itself. If a name occurs twice the
// first in that order is returned; null means that no node below or at pNode has it. The recursion
// goes as deep as the tree.
FbxNode* Find(FbxNode* pNode, const char* pName)
{
    if (!std::strcmp(pNode->GetName(), pName))
        return pNode;
    for (int i = 0; i < pNode->GetChildCount(); ++i)
        if (FbxNode* p = Find(pNode->GetChild(i), pName))
            return p;
    return nullptr;
}

// Compares x, y and z within 1e-5 and leaves the fourth component alone.
void ExpectPoint(const FbxVector4& got, double x, double y, double z, const char* pWhat)
{
    EXPECT_NEAR(got[0], x, 1e-5) << pWhat;
    EXPECT_NEAR(got[1], y, 1e-5) << pWhat;
    EXPECT_NEAR(got[2], z, 1e-5) << pWhat;
}

FbxTime Seconds(double s)
{
    FbxTime t;
    t.SetSecondDouble(s);
    return t;
}

// Runs each TEST_P once per file form. A form with version 0 is the ASCII text; with other
// versions the same fixture is converted to binary, so a single set of expected values has to hold
// for all of them.
class FbxLayerFiles : public testing::TestWithParam<FbxFileForm>
{
protected:
    std::unique_ptr<Loaded> LoadFixture(const char* pName, bool bGeometry = true)
    {
        return Load(FbxFixtureInForm(pName, GetParam()), bGeometry);
    }
};

TEST_P(FbxLayerFiles, SkinnedQuadsTreeTypesAndTransforms)
{
    auto f = LoadFixture("skinned_quads.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    EXPECT_EQ(f->m_pImporter->GetDerivationNotes().Count(), 0);
    FbxNode* pRoot = f->m_pScene->GetRootNode();
    ASSERT_EQ(pRoot->GetChildCount(), 2);
    EXPECT_STREQ(pRoot->GetChild(0)->GetName(), "Rig");
    EXPECT_STREQ(pRoot->GetChild(1)->GetName(), "Body");
    const struct
    {
        const char* m_pNode;
        FbxNodeAttribute::EType m_Type;
        const char* m_pParent;
    } kNodes[] = {{"Rig", FbxNodeAttribute::eNull, "RootNode"}, {"Hips", FbxNodeAttribute::eSkeleton, "Rig"},
                  {"Spine", FbxNodeAttribute::eSkeleton, "Hips"}, {"Body", FbxNodeAttribute::eMesh, "RootNode"}};
    for (const auto& n : kNodes)
    {
        FbxNode* pNode = Find(pRoot, n.m_pNode);
        ASSERT_TRUE(pNode) << n.m_pNode;
        ASSERT_TRUE(pNode->GetNodeAttribute()) << n.m_pNode;
        EXPECT_EQ(pNode->GetNodeAttribute()->GetAttributeType(), n.m_Type) << n.m_pNode;
        EXPECT_STREQ(pNode->GetParent()->GetName(), n.m_pParent) << n.m_pNode;
    }
    // Rig at (0,2,0); Hips 0.5 along x, turned 90 degrees about z; Spine 1 along the turned x.
    ExpectPoint(Find(pRoot, "Spine")->EvaluateGlobalTransform().GetT(), 0.5, 3, 0, "Spine");
    // Spine inherits the 90 degree turn of Hips. Half of it is 45 degrees, whose sine and cosine
    // are both sqrt(0.5), found in z and w. The signs are dropped because q and -q are the same
    // rotation.
    const FbxQuaternion q = Find(pRoot, "Spine")->EvaluateGlobalTransform().GetQ();
    EXPECT_NEAR(std::fabs(q[2]), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(std::fabs(q[3]), std::sqrt(0.5), 1e-6);
}

TEST_P(FbxLayerFiles, SkinnedQuadsMeshLayersMaterialsAndSkin)
{
    auto f = LoadFixture("skinned_quads.fbx");
    ASSERT_TRUE(f->m_bOk);
    FbxNode* pBody = Find(f->m_pScene->GetRootNode(), "Body");
    FbxMesh* pMesh = pBody->GetMesh();
    ASSERT_TRUE(pMesh);
    ASSERT_EQ(pMesh->GetControlPointsCount(), 6);
    ExpectPoint(pMesh->GetControlPoints()[5], 2, 1, 0, "cp 5");
    ASSERT_EQ(pMesh->GetPolygonCount(), 2);
    // The six points form a grid of three by two, numbered x + 3 * y, so point 5 lies at (2, 1).
    // The two quads share the edge between points 1 and 4.
    const int kCorners[2][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    for (int p = 0; p < 2; ++p)
    {
        ASSERT_EQ(pMesh->GetPolygonSize(p), 4);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(pMesh->GetPolygonVertex(p, j), kCorners[p][j]) << p << "," << j;
    }

    FbxLayerElementNormal* pNormals = pMesh->GetElementNormal(0);
    ASSERT_TRUE(pNormals);
    EXPECT_EQ(pNormals->GetMappingMode(), FbxLayerElement::eByPolygonVertex);
    EXPECT_EQ(pNormals->GetReferenceMode(), FbxLayerElement::eDirect);
    // One normal per corner: 2 polygons of 4 corners make 8, and entry 7 is the last corner of the
    // second quad.
    ASSERT_EQ(pNormals->GetDirectArray().GetCount(), 8);
    EXPECT_EQ(pNormals->GetDirectArray().GetAt(7)[2], 1.0);

    // UVs by corner through an index: every corner's UV is its control point's (x / 2, y).
    FbxLayerElementUV* pUV = pMesh->GetElementUV(0);
    ASSERT_TRUE(pUV);
    EXPECT_EQ(pUV->GetMappingMode(), FbxLayerElement::eByPolygonVertex);
    EXPECT_EQ(pUV->GetReferenceMode(), FbxLayerElement::eIndexToDirect);
    EXPECT_STREQ(pUV->GetName(), "map1");
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 4; ++j)
        {
            const FbxVector4 cp = pMesh->GetControlPoints()[kCorners[p][j]];
            // The UV index is looked up by corner and then used in the direct array. Corner 2 of
            // polygon 1 is control point 5 at (2, 1, 0), so its UV must be (1, 1). Both sides are
            // exact in binary, which allows EXPECT_EQ.
            const FbxVector2 uv = pUV->GetDirectArray().GetAt(pMesh->GetTextureUVIndex(p, j));
            EXPECT_EQ(uv[0], cp[0] / 2) << p << "," << j;
            EXPECT_EQ(uv[1], cp[1]) << p << "," << j;
        }

    FbxLayerElementMaterial* pMat = pMesh->GetElementMaterial(0);
    ASSERT_TRUE(pMat);
    EXPECT_EQ(pMat->GetMappingMode(), FbxLayerElement::eByPolygon);
    // The indices select from the material list of the node, not of the mesh: polygon 0 has index
    // 1 and so wears Cloth, polygon 1 has index 0 and wears Skin. A reader that reordered either
    // list would swap them.
    ASSERT_EQ(pMat->GetIndexArray().GetCount(), 2);
    EXPECT_EQ(pMat->GetIndexArray().GetAt(0), 1);
    EXPECT_EQ(pMat->GetIndexArray().GetAt(1), 0);
    ASSERT_EQ(pBody->GetMaterialCount(), 2);
    EXPECT_STREQ(pBody->GetMaterial(0)->GetName(), "Skin");
    EXPECT_STREQ(pBody->GetMaterial(1)->GetName(), "Cloth");
    const FbxProperty diffuse = pBody->GetMaterial(0)->FindProperty("DiffuseColor");
    ASSERT_EQ(diffuse.GetSrcObjectCount<FbxTexture>(), 1);
    FbxFileTexture* pTexture = FbxCast<FbxFileTexture>(diffuse.GetSrcObject<FbxTexture>(0));
    ASSERT_TRUE(pTexture);
    EXPECT_STREQ(pTexture->GetFileName(), "textures/skin_diffuse.tga");
    EXPECT_EQ(pBody->GetMaterial(1)->FindProperty("DiffuseColor").GetSrcObjectCount<FbxTexture>(), 0);

    ASSERT_EQ(pMesh->GetDeformerCount(FbxDeformer::eSkin), 1);
    // The cast relies on the type filter: both the count and the index passed here run over skin
    // deformers alone.
    FbxSkin* pSkin = static_cast<FbxSkin*>(pMesh->GetDeformer(0, FbxDeformer::eSkin));
    ASSERT_EQ(pSkin->GetClusterCount(), 2);
    const struct
    {
        const char* m_pLink;
        FbxCluster::ELinkMode m_Mode;
        double m_Weights[6]; // per control point, 0 = not listed
    } kClusters[] = {{"Hips", FbxCluster::eNormalize, {1, 0.5, 0, 1, 0.5, 0}}, {"Spine", FbxCluster::eAdditive, {0, 0.5, 1, 0, 0.5, 1}}};
    for (int c = 0; c < 2; ++c)
    {
        FbxCluster* pCluster = pSkin->GetCluster(c);
        ASSERT_TRUE(pCluster->GetLink());
        EXPECT_STREQ(pCluster->GetLink()->GetName(), kClusters[c].m_pLink);
        EXPECT_EQ(pCluster->GetLinkMode(), kClusters[c].m_Mode);
        // The sparse index and weight pairs are spread into a table by control point, so the order
        // in which a cluster lists its points does not matter. Points it leaves out keep 0. Across
        // the two clusters each point sums to 1, for instance 0.5 + 0.5 at point 1.
        double weights[6] = {};
        for (int i = 0; i < pCluster->GetControlPointIndicesCount(); ++i)
        {
            const int cp = pCluster->GetControlPointIndices()[i];
            // An ASSERT, since a wrong index would otherwise write outside the table of six.
            ASSERT_TRUE(cp >= 0 && cp < 6);
            EXPECT_EQ(weights[cp], 0) << "control point listed twice";
            weights[cp] = pCluster->GetControlPointWeights()[i];
        }
        // Compared as floats, so a difference that disappears in single precision is accepted.
        for (int cp = 0; cp < 6; ++cp)
            EXPECT_FLOAT_EQ(float(weights[cp]), float(kClusters[c].m_Weights[cp])) << kClusters[c].m_pLink << " cp " << cp;
    }
}

TEST_P(FbxLayerFiles, AnimationAt24FramesStartingAtTwoSeconds)
{
    auto f = LoadFixture("anim24.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxTime::EMode mode = FbxTime::eDefaultMode;
    // The mode read here is used below to turn the take's times into frame numbers, so it has to
    // be right before those are compared.
    ASSERT_TRUE(f->m_pImporter->GetFrameRate(mode));
    EXPECT_EQ(mode, FbxTime::eFrames24);

    ASSERT_EQ(f->m_pScene->GetSrcObjectCount<FbxAnimStack>(), 1);
    FbxAnimStack* pStack = f->m_pScene->GetSrcObject<FbxAnimStack>(0);
    EXPECT_TRUE(pStack->GetSrcObject<FbxAnimLayer>(0));
    CUtlVector<CUtlString> names;
    f->m_pScene->FillAnimStackNameArray(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_STREQ(names[0].Get(), "Wave");
    FbxTakeInfo* pTake = f->m_pScene->GetTakeInfo("Wave");
    ASSERT_TRUE(pTake);
    // At 24 frames a second, frame 48 is 2 s and frame 60 is 2.5 s: the take starts at its first
    // key and not at zero.
    EXPECT_EQ(pTake->mLocalTimeSpan.GetStart().GetFrameCount(mode), 48);
    EXPECT_EQ(pTake->mLocalTimeSpan.GetStop().GetFrameCount(mode), 60);

    // Evaluating at a time plays the stack that is set here, so this comes before the samples.
    f->m_pScene->GetEvaluator()->SetContext(pStack);
    FbxNode* pHand = Find(f->m_pScene->GetRootNode(), "Hand");
    ASSERT_TRUE(pHand);
    // Root slides 0 -> 4 along x; the arm, pre-rotated 90 degrees about y, turns 0 -> 30 -> 90
    // degrees about z.
    const struct
    {
        double m_Seconds;
        double x, y, z;
    } kSamples[] = {{2.0, 2, 0, 0}, {2.25, 4, 0.5, 1 - std::sqrt(0.75)}, {2.5, 6, 1, 1}, {3.0, 6, 1, 1}};
    // At 2.25 s the root has slid 2 and the arm has turned 30 degrees. The hand, 1 away from the
    // arm, is then sin 30 = 0.5 up and cos 30 = sqrt(0.75) short of z = 1, which gives (4, 0.5, 1
    // - sqrt(0.75)). The sample at 3 s lies past the last key and repeats the pose of 2.5 s.
    for (const auto& s : kSamples)
        ExpectPoint(pHand->EvaluateGlobalTransform(Seconds(s.m_Seconds)).GetT(), s.x, s.y, s.z, "hand");
    // Without a time the node's own rest values count, even though a stack is set.
    ExpectPoint(pHand->EvaluateGlobalTransform().GetT(), 2, 0, 0, "hand at rest");
    EXPECT_STREQ(pHand->GetParent()->GetName(), "Arm");
}

// A second stack that plays the same layer, with no span of its own: both stacks share the layer
// and its bindings, play alike and the second takes its span from the keys.
TEST_P(FbxLayerFiles, StacksSharingALayerPlayItAlike)
{
    // The extra stack is edited into the ASCII fixture. The first replacement puts stack 302 in
    // front of layer 301, the second connects layer 301 to it as well as to stack 300. Each
    // replacement contains the text it replaces, so nothing of the original is lost.
    const std::vector<uint8_t> fixture = FbxReadBytes(FbxFixturePath("anim24.fbx"));
    std::string text(fixture.begin(), fixture.end());
    const std::pair<std::string, std::string> kReplacements[] = {
        {"\tAnimationLayer: 301,", "\tAnimationStack: 302, \"AnimStack::Echo\", \"\" {\n\t}\n\tAnimationLayer: 301,"},
        {"\tC: \"OO\",301,300\n", "\tC: \"OO\",301,300\n\tC: \"OO\",301,302\n"}};
    // The search strings have to match the fixture to the tab. The ASSERT stops the test if the
    // fixture changes, before replace could be called with npos.
    for (const auto& [from, to] : kReplacements)
    {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Conversion comes after the edit, because the edit works on text. Version 0 keeps the text as
    // it is.
    if (GetParam().m_nVersion)
        bytes = FbxAsciiToBinary(bytes, GetParam().m_nVersion, GetParam().m_nCompressFrom);
    auto f = Load(FbxWriteTemp("sharedlayer.fbx", bytes));
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    ASSERT_EQ(f->m_pScene->GetSrcObjectCount<FbxAnimStack>(), 2);
    FbxAnimStack* pWave = f->m_pScene->GetSrcObject<FbxAnimStack>(0);
    FbxAnimStack* pEcho = f->m_pScene->GetSrcObject<FbxAnimStack>(1);
    // Equal pointers show that the layer and its curve bindings exist once and are shared by the
    // stacks, not copied for each.
    EXPECT_EQ(pWave->GetSrcObject<FbxAnimLayer>(0), pEcho->GetSrcObject<FbxAnimLayer>(0));
    EXPECT_EQ(pWave->GetPropertyCurvesCount(), 2);
    ASSERT_EQ(pEcho->GetPropertyCurvesCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pWave->GetPropertyCurves(i), pEcho->GetPropertyCurves(i));
    // These are ticks at 46186158000 a second, so the span runs from 2 s to 2.5 s, the same as
    // that of Wave. Echo states none in the file, so the values must come from the first and last
    // key.
    EXPECT_EQ(pEcho->GetLocalTimeSpan().GetStart().Get(), 92372316000);
    EXPECT_EQ(pEcho->GetLocalTimeSpan().GetStop().Get(), 115465395000);

    FbxNode* pHand = Find(f->m_pScene->GetRootNode(), "Hand");
    ASSERT_TRUE(pHand);
    // The context is switched on one evaluator, so Echo would also fail here if the evaluator kept
    // something of Wave that did not fit. The stack's name tells the two apart in a failure
    // message.
    for (FbxAnimStack* pStack : {pWave, pEcho})
    {
        f->m_pScene->GetEvaluator()->SetContext(pStack);
        ExpectPoint(pHand->EvaluateGlobalTransform(Seconds(2.25)).GetT(), 4, 0.5, 1 - std::sqrt(0.75), pStack->GetName());
    }
}

TEST_P(FbxLayerFiles, BlendShapeChannelsAndShapes)
{
    auto f = LoadFixture("blendshape.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxMesh* pMesh = Find(f->m_pScene->GetRootNode(), "Face")->GetMesh();
    ASSERT_TRUE(pMesh);
    // By control point there is one normal for each of the 4 points, however many corners use it.
    EXPECT_EQ(pMesh->GetElementNormal(0)->GetMappingMode(), FbxLayerElement::eByControlPoint);
    EXPECT_EQ(pMesh->GetElementNormal(0)->GetDirectArray().GetCount(), 4);
    ASSERT_EQ(pMesh->GetDeformerCount(FbxDeformer::eBlendShape), 1);
    FbxBlendShape* pBlend = static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape));
    ASSERT_EQ(pBlend->GetBlendShapeChannelCount(), 2);
    // A second index of -1 is padding: m_nIndices says how many entries count. The points are full
    // positions of the shape, not offsets from the base mesh.
    const struct
    {
        const char* m_pName;
        int m_nIndices;
        int m_Index[2];
        double m_Point[2][3];
    } kChannels[] = {{"blendShape1.smile", 2, {2, 3}, {{1, 1.25, 0}, {0, 1.5, 0}}},
                     {"blendShape1.smile_blink", 1, {0, -1}, {{0, 0, 0.125}, {}}}};
    for (int c = 0; c < 2; ++c)
    {
        FbxBlendShapeChannel* pChannel = pBlend->GetBlendShapeChannel(c);
        EXPECT_STREQ(pChannel->GetName(), kChannels[c].m_pName);
        ASSERT_EQ(pChannel->GetTargetShapeCount(), 1);
        FbxShape* pShape = pChannel->GetTargetShape(0);
        // A shape holds a position for each of the base mesh's 4 points, while its index list
        // names just those it moves: 2 for the smile and 1 for the blink.
        ASSERT_EQ(pShape->GetControlPointsCount(), 4);
        ASSERT_EQ(pShape->GetControlPointIndicesCount(), kChannels[c].m_nIndices);
        for (int j = 0; j < kChannels[c].m_nIndices; ++j)
        {
            // The positions are indexed by control point and not by place in the list. For the
            // smile j = 0 gives cp 2, whose point is (1, 1.25, 0).
            const int cp = pShape->GetControlPointIndices()[j];
            EXPECT_EQ(cp, kChannels[c].m_Index[j]);
            ExpectPoint(pShape->GetControlPoints()[cp], kChannels[c].m_Point[j][0], kChannels[c].m_Point[j][1],
                        kChannels[c].m_Point[j][2], kChannels[c].m_pName);
        }
    }
}

TEST_P(FbxLayerFiles, NamespacesAndAttributeTypes)
{
    auto f = LoadFixture("namespaced.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxNode* pRoot = f->m_pScene->GetRootNode();
    // The namespace prefix remains part of the node name. Root, LimbNode and Limb all come out as
    // eSkeleton, but the type name still tells which of them the file wrote.
    const struct
    {
        const char* m_pNode;
        FbxNodeAttribute::EType m_Type; // eUnknown: no attribute
        const char* m_pTypeName;
    } kNodes[] = {{"Character1:Reference", FbxNodeAttribute::eSkeleton, "Root"},
                  {"Character1:Hips", FbxNodeAttribute::eSkeleton, "LimbNode"},
                  {"Character1:Spine", FbxNodeAttribute::eSkeleton, "Limb"},
                  {"Lamp", FbxNodeAttribute::eLight, "Light"},
                  {"Group", FbxNodeAttribute::eUnknown, nullptr},
                  {"Hidden", FbxNodeAttribute::eSkeleton, "LimbNode"}};
    for (const auto& n : kNodes)
    {
        FbxNode* pNode = Find(pRoot, n.m_pNode);
        ASSERT_TRUE(pNode) << n.m_pNode;
        FbxNodeAttribute* pAttr = pNode->GetNodeAttribute();
        // A null type name stands for a node without an attribute, so there is nothing further to
        // ask of it and the row ends here.
        if (!n.m_pTypeName)
        {
            EXPECT_FALSE(pAttr) << n.m_pNode;
            continue;
        }
        ASSERT_TRUE(pAttr) << n.m_pNode;
        EXPECT_EQ(pAttr->GetAttributeType(), n.m_Type) << n.m_pNode;
        EXPECT_STREQ(pAttr->GetTypeName(), n.m_pTypeName) << n.m_pNode;
    }
    ExpectPoint(Find(pRoot, "Character1:Spine")->EvaluateGlobalTransform().GetT(), 0, 1.5, 0, "spine");
}

TEST_P(FbxLayerFiles, NgonWithLayersByControlPoint)
{
    auto f = LoadFixture("ngon.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxMesh* pMesh = Find(f->m_pScene->GetRootNode(), "Fan")->GetMesh();
    ASSERT_TRUE(pMesh);
    ASSERT_EQ(pMesh->GetPolygonCount(), 2);
    // The polygons differ in size, so the corners of the second one start after the 5 of the
    // first. Its last corner, number 7 overall, is control point 5.
    EXPECT_EQ(pMesh->GetPolygonSize(0), 5);
    EXPECT_EQ(pMesh->GetPolygonSize(1), 3);
    EXPECT_EQ(pMesh->GetPolygonVertex(1, 2), 5);
    FbxLayerElementUV* pUV = pMesh->GetElementUV(0);
    ASSERT_TRUE(pUV);
    EXPECT_EQ(pUV->GetMappingMode(), FbxLayerElement::eByControlPoint);
    EXPECT_EQ(pUV->GetReferenceMode(), FbxLayerElement::eDirect);
    ASSERT_EQ(pUV->GetDirectArray().GetCount(), 6);
    // UVs by control point are read straight with the point's index: point 2 has (1, 0.5) and
    // point 5 has (0.5, 0).
    EXPECT_EQ(pUV->GetDirectArray().GetAt(2)[1], 0.5);
    EXPECT_EQ(pUV->GetDirectArray().GetAt(5)[0], 0.5);
    // There is no index per corner for UVs that are mapped by control point, and -1 says so. A
    // caller has to check the mapping mode before using the result as an index.
    EXPECT_EQ(pMesh->GetTextureUVIndex(0, 0), -1);
    EXPECT_EQ(pMesh->GetElementMaterialCount(), 0);
    EXPECT_EQ(Find(f->m_pScene->GetRootNode(), "Fan")->GetMaterialCount(), 0);
}

// Small values Assimp's own text parse rounds away from the nearest float.
TEST_P(FbxLayerFiles, DirectLayerValuesAsTheFileWritesThem)
{
    // 18 numbers for 6 normals and 12 for 6 UVs, as many as the fixture has, because the array's
    // stated count is not edited along with them.
    const char kNormals[] = "-4.777886050771952e-06,9.070375658164338e-06,-3.8271160687104085e-05,6.429165486296928e-05,"
                            "2.489629396496863e-06,-5.177538565166195e-06,1.5522400974957354e-06,-3.4262929893775213e-06,"
                            "1.0738918039517276e-05,-1.4913965730951982e-05,-2.0617166863032197e-05,-8.966827255988836e-05,"
                            "0,0,1,0,0,1";
    const char kUVs[] = "2.8895512553514734e-05,5.7428772195503856e-05,-6.369987114763251e-05,-2.5734508466884483e-06,"
                        "-4.0107815456161344e-05,-9.961152408321161e-05,0,1,1,0.5,0.5,1";
    const std::vector<uint8_t> fixture = FbxReadBytes(FbxFixturePath("ngon.fbx"));
    std::string text(fixture.begin(), fixture.end());
    // Replaces the first occurrence and reports a missing one. ASSERT macros need a function that
    // returns void, which this lambda does.
    const auto replace = [&](const char* pOld, const char* pNew) {
        const size_t at = text.find(pOld);
        ASSERT_NE(at, std::string::npos) << pOld;
        text.replace(at, std::strlen(pOld), pNew);
    };
    replace("a: 0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1", (std::string("a: ") + kNormals).c_str());
    replace("a: 0,0,1,0,1,0.5,0.5,1,0,0.5,0.5,0", (std::string("a: ") + kUVs).c_str());
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (GetParam().m_nVersion)
        bytes = FbxAsciiToBinary(bytes, GetParam().m_nVersion, GetParam().m_nCompressFrom);

    auto f = Load(FbxWriteTemp("smallvalues.fbx", bytes));
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxMesh* pMesh = Find(f->m_pScene->GetRootNode(), "Fan")->GetMesh();
    ASSERT_TRUE(pMesh && pMesh->GetElementNormal(0) && pMesh->GetElementUV(0));
    // Each entry pairs the text of a layer with a function that reads value i of the flat list
    // back from the mesh. Value 7 of the normals is normal 2, component 1; value 7 of the UVs is
    // UV 3, component 1.
    const struct
    {
        const char* m_pText;
        std::function<float(int i)> m_Value;
    } kLayers[] = {
        {kNormals, [&](int i) { return float(pMesh->GetElementNormal(0)->GetDirectArray().GetAt(i / 3)[i % 3]); }},
        {kUVs, [&](int i) { return float(pMesh->GetElementUV(0)->GetDirectArray().GetAt(i / 2)[i % 2]); }},
    };
    for (const auto& layer : kLayers)
    {
        std::istringstream values(layer.m_pText);
        std::string value;
        // The text alone decides how many values are compared. Each is parsed as a double and
        // rounded once to float, and the comparison is exact: a value off by a single float step,
        // as from a rougher parse, fails.
        for (int i = 0; std::getline(values, value, ','); ++i)
            EXPECT_EQ(layer.m_Value(i), float(std::stod(value))) << value;
    }
}

// Rotation about one axis in degrees, as a quaternion.
FbxQuaternion AxisQuaternion(int axis, double degrees)
{
    // Degrees times pi / 360 is half the angle in radians: 90 degrees give pi / 4. The axis must
    // be 0, 1 or 2, for index 3 is the w component, which holds the cosine.
    const double half = degrees * 3.14159265358979323846 / 360.0;
    FbxQuaternion q(0, 0, 0, std::cos(half));
    q[axis] = std::sin(half);
    return q;
}

// Hamilton product with w at index 3. As a rotation it applies b first and then a, so a turn about
// x followed by one about y is written with the y quaternion on the left. Swapping the arguments
// gives another rotation.
FbxQuaternion Multiply(const FbxQuaternion& a, const FbxQuaternion& b)
{
    return FbxQuaternion(a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                         a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]);
}

// Expects unit quaternions. Their dot product is the cosine of half the angle between the two
// rotations, and its sign is dropped since q and -q turn alike. A tolerance of 1e-12 there still
// catches an angle of about 3e-6 radians.
void ExpectRotation(const FbxQuaternion& got, const FbxQuaternion& want, const char* pWhat)
{
    const double dot = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << pWhat;
}

// Between sparse keys the curves are evaluated segment by segment, each axis before the rotation
// is built: what sampling at the keys and interpolating the results gets wrong.
TEST_P(FbxLayerFiles, CurvesBetweenSparseKeys)
{
    auto f = LoadFixture("curves.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxScene* pScene = f->m_pScene;
    // The samples below are all taken from the first stack, which has to be set before any of
    // them.
    pScene->GetEvaluator()->SetContext(pScene->GetSrcObject<FbxAnimStack>(0));
    FbxNode* pRoot = pScene->GetRootNode();

    // Only y is animated: x and z keep 10 and 3 under the pivots.
    ExpectPoint(Find(pRoot, "Slider")->EvaluateGlobalTransform(Seconds(0.5)).GetT(), 10, 2, 3, "Slider");
    // 45 degrees about z, then the post-rotation of 30 taken back: 15.
    ExpectRotation(Find(pRoot, "Elbow")->EvaluateGlobalTransform(Seconds(0.5)).GetQ(), AxisQuaternion(2, 15), "Elbow");
    // A stepped key holds until the next; the cubic segment after it leaves at 200 degrees per
    // second and arrives flat: 20 + 0.125 * 0.5 * 200 + 45 at its middle.
    ExpectRotation(Find(pRoot, "Stepper")->EvaluateGlobalTransform(Seconds(0.25)).GetQ(), AxisQuaternion(0, 0), "Stepper step");
    // At the key itself the stepped segment has ended and the new value of 40 counts, with nothing
    // left of the 0 held until then.
    ExpectRotation(Find(pRoot, "Stepper")->EvaluateGlobalTransform(Seconds(0.5)).GetQ(), AxisQuaternion(0, 40), "Stepper key");
    // The middle of a cubic segment is half of each end value plus an eighth of its length times
    // the leaving slope, the arriving slope being 0. That is 20 + 45 + 0.5 * 200 / 8 = 77.5, where
    // a straight line from 40 to 90 would give 65.
    ExpectRotation(Find(pRoot, "Stepper")->EvaluateGlobalTransform(Seconds(0.75)).GetQ(), AxisQuaternion(0, 77.5), "Stepper cubic");
    // Two Euler curves at half way: 45 about x, then 45 about y.
    ExpectRotation(Find(pRoot, "Swing")->EvaluateGlobalTransform(Seconds(0.5)).GetQ(),
                   Multiply(AxisQuaternion(1, 45), AxisQuaternion(0, 45)), "Swing");
    // Past the last key the curves hold their ends.
    ExpectRotation(Find(pRoot, "Elbow")->EvaluateGlobalTransform(Seconds(3)).GetQ(), AxisQuaternion(2, 60), "Elbow after");
}

TEST_P(FbxLayerFiles, SeveralClustersPerBoneAndSkippedClusters)
{
    auto f = LoadFixture("deformers.fbx");
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxMesh* pMesh = Find(f->m_pScene->GetRootNode(), "Sheet")->GetMesh();
    ASSERT_TRUE(pMesh);
    ASSERT_EQ(pMesh->GetDeformerCount(FbxDeformer::eSkin), 1);
    FbxSkin* pSkin = static_cast<FbxSkin*>(pMesh->GetDeformer(0, FbxDeformer::eSkin));
    // Near and Far both move Bone; Loose has no link and Empty no indices.
    ASSERT_EQ(pSkin->GetClusterCount(), 3);
    // Near and Far stay separate clusters although they move the same bone. Point 3 is shared
    // between bones: 0.75 from Far and 0.25 from Tail.
    const struct
    {
        const char* m_pName;
        const char* m_pLink;
        std::vector<int> m_Indices;
        std::vector<double> m_Weights;
    } kClusters[] = {{"Near", "Bone", {0, 1}, {1, 1}}, {"Far", "Bone", {2, 3}, {1, 0.75}}, {"Tail", "Other", {3}, {0.25}}};
    for (int c = 0; c < 3; ++c)
    {
        FbxCluster* pCluster = pSkin->GetCluster(c);
        EXPECT_STREQ(pCluster->GetName(), kClusters[c].m_pName);
        EXPECT_STREQ(pCluster->GetLink()->GetName(), kClusters[c].m_pLink);
        // The lists come as bare pointers, so the count has to bound the copies. The vectors are
        // compared in the order of the file.
        const int n = pCluster->GetControlPointIndicesCount();
        EXPECT_EQ(std::vector<int>(pCluster->GetControlPointIndices(), pCluster->GetControlPointIndices() + n), kClusters[c].m_Indices);
        EXPECT_EQ(std::vector<double>(pCluster->GetControlPointWeights(), pCluster->GetControlPointWeights() + n),
                  kClusters[c].m_Weights);
    }
    // Skipped clusters are dropped from the skin and reported with the scene; the import as a
    // whole still succeeds. The order of the messages is part of what is checked.
    const CUtlVector<CUtlString>& errors = f->m_pScene->GetConversionErrors();
    ASSERT_EQ(errors.Count(), 2);
    EXPECT_STREQ(errors[0].Get(), "FbxMesh Sheet: skin cluster Loose has no link node, it is skipped");
    EXPECT_STREQ(errors[1].Get(), "FbxMesh Sheet: skin clusters without control point indices are skipped");

    // The channel's full shape has no normals; the in-between follows it.
    ASSERT_EQ(pMesh->GetDeformerCount(FbxDeformer::eBlendShape), 1);
    const FbxBlendShapeChannel* pChannel = static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape))->GetBlendShapeChannel(0);
    ASSERT_TRUE(pChannel);
    EXPECT_STREQ(pChannel->GetName(), "Shapes.raise");
    ASSERT_EQ(pChannel->GetTargetShapeCount(), 2);
    // Target 0 is the full shape and target 1 the in-between: point 2 rises to z = 1 in the first
    // and to 0.5 in the second.
    FbxShape* pFull = pChannel->GetTargetShape(0);
    ASSERT_EQ(pFull->GetControlPointsCount(), 4);
    EXPECT_EQ(std::vector<int>(pFull->GetControlPointIndices(), pFull->GetControlPointIndices() + 2), (std::vector<int>{2, 3}));
    // Point 0 is not in the index list, so the shape gives it the base mesh's position.
    ExpectPoint(pFull->GetControlPoints()[0], 0, 0, 0, "unmoved");
    ExpectPoint(pFull->GetControlPoints()[2], 1, 1, 1, "raised");
    ExpectPoint(pFull->GetControlPoints()[3], 0, 1, 2, "raised more");
    ExpectPoint(pChannel->GetTargetShape(1)->GetControlPoints()[2], 1, 1, 0.5, "in-between");
}

// Without geometry a mesh node keeps an empty mesh: no points, polygons, layer elements or
// deformers are decoded, nor are their problems reported; the nodes and their placement stay.
TEST_P(FbxLayerFiles, GeometryLeftOutOnRequest)
{
    // The same fixture is loaded both ways, so the zeros of the second pass can come only from the
    // switch and not from a file without geometry.
    for (const bool bGeometry : {true, false})
    {
        SCOPED_TRACE(bGeometry ? "with geometry" : "without geometry");
        auto f = LoadFixture("deformers.fbx", bGeometry);
        ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
        FbxNode* pSheet = Find(f->m_pScene->GetRootNode(), "Sheet");
        ASSERT_TRUE(pSheet);
        // The mesh object has to exist even when it is empty, since the node's attribute is how a
        // caller learns that this is a mesh node.
        const FbxMesh* pMesh = pSheet->GetMesh();
        ASSERT_TRUE(pMesh);
        EXPECT_EQ(pMesh->GetControlPointsCount(), bGeometry ? 4 : 0);
        EXPECT_EQ(pMesh->GetPolygonCount(), bGeometry ? 1 : 0);
        EXPECT_EQ(pMesh->GetDeformerCount(FbxDeformer::eSkin), bGeometry ? 1 : 0);
        EXPECT_EQ(pMesh->GetDeformerCount(FbxDeformer::eBlendShape), bGeometry ? 1 : 0);
        // The two messages are those about the skipped clusters. With deformers not decoded there
        // is nothing to complain about.
        EXPECT_EQ(f->m_pScene->GetConversionErrors().Count(), bGeometry ? 2 : 0);
        for (const char* pBone : {"Bone", "Other"})
        {
            FbxNode* pNode = Find(f->m_pScene->GetRootNode(), pBone);
            ASSERT_TRUE(pNode) << pBone;
            EXPECT_EQ(pNode->GetNodeAttribute()->GetAttributeType(), FbxNodeAttribute::eSkeleton) << pBone;
        }
    }
}

// The form's name becomes the suffix of the test name, so it has to be unique and made of letters,
// digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Forms, FbxLayerFiles, testing::ValuesIn(kFbxFileForms),
                         [](const testing::TestParamInfo<FbxFileForm>& info) { return std::string(info.param.m_pName); });

TEST(FbxLayerImport, OpenErrors)
{
    const std::vector<uint8_t> text = FbxReadBytes(FbxFixturePath("ngon.fbx"));
    std::string old(text.begin(), text.end());
    // 16 is the length of the text searched for, and the new text is as long, so the offsets in
    // the file do not move.
    old.replace(old.find("FBXVersion: 7400"), 16, "FBXVersion: 6100");
    const std::string oldPath = FbxWriteTemp("old.fbx", std::vector<uint8_t>(old.begin(), old.end()));

    auto f = Load(oldPath);
    // The version is refused by Initialize, so Load returned before it made a scene.
    EXPECT_FALSE(f->m_pScene);
    EXPECT_EQ(f->m_pImporter->GetLastErrorID(), eFbxErrorFileVersionNotSupportedAnymore);
    int major, minor, revision;
    f->m_pImporter->GetFileVersion(major, minor, revision);
    // The version parts remain readable after the refusal: 6 * 100 + 1 * 10 + 0 = 610.
    EXPECT_EQ(major * 100 + minor * 10 + revision, 610);

    auto missing = Load("/nonexistent/dir/none.fbx");
    EXPECT_EQ(missing->m_pImporter->GetLastErrorID(), eFbxErrorFileNotOpened);

    // A binary file cut short fails the import, saying which record runs past the end.
    std::vector<uint8_t> binary = FbxAsciiToBinary(text, 7400, 0);
    // The 0 keeps arrays plain instead of deflated. Half the file still opens as binary, but some
    // record's stated end now lies beyond the data, and that makes the import fail and not the
    // open.
    binary.resize(binary.size() / 2);
    auto bad = Load(FbxWriteTemp("short.fbx", binary));
    EXPECT_FALSE(bad->m_bOk);
    EXPECT_EQ(bad->m_pImporter->GetLastErrorID(), eFbxErrorFileCorrupted);
    EXPECT_TRUE(std::string(bad->m_pImporter->GetLastErrorString()).starts_with("record \"")) << bad->m_pImporter->GetLastErrorString();

    // Other formats are not read at all.
    auto other = Load(FbxWriteTemp("box.obj", std::vector<uint8_t>{'v', ' ', '0', ' ', '0', ' ', '0', '\n'}));
    // The content does not pass for FBX in either encoding, so the importer reports an unknown
    // format rather than a damaged file.
    EXPECT_FALSE(other->m_pImporter->IsFBX());
    EXPECT_EQ(other->m_pImporter->GetLastErrorID(), eFbxErrorUnknownFormat);
}

// Connections that loop or name missing objects, and chains deeper than the tree may be, are
// skipped and reported; the rest of the file reads.
TEST(FbxLayerImport, BrokenGraphs)
{
    std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n";
    // A connection lists the child first and the parent second, with 0 for the root. Model 1 hangs
    // under the root and model i under i - 1, so model i sits i levels down.
    for (int i = 1; i <= 1100; ++i)
        text += "\tModel: " + std::to_string(i) + ", \"Model::Deep" + std::to_string(i) + "\", \"Null\" {\n\t}\n";
    text += "\tModel: 5001, \"Model::LoopA\", \"Null\" {\n\t}\n\tModel: 5002, \"Model::LoopB\", \"Null\" {\n\t}\n"
            "}\nConnections:  {\n\tC: \"OO\",1,0\n";
    for (int i = 2; i <= 1100; ++i)
        text += "\tC: \"OO\"," + std::to_string(i) + "," + std::to_string(i - 1) + "\n";
    // A under B, then B under A would close a loop; B then hangs under the root.
    text += "\tC: \"OO\",5001,5002\n\tC: \"OO\",5002,5001\n\tC: \"OO\",5002,0\n"
            "\tC: \"OO\",5002,9999\n\tC: \"OO\",8888,1\n}\n";
    // Written once as text and then converted for each form, so that the same graph has to give
    // the same messages in each.
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    for (const FbxFileForm& form : kFbxFileForms)
    {
        SCOPED_TRACE(form.m_pName);
        auto f = Load(FbxWriteTemp("broken.fbx", form.m_nVersion ? FbxAsciiToBinary(bytes, form.m_nVersion, form.m_nCompressFrom) : bytes));
        ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
        FbxNode* pRoot = f->m_pScene->GetRootNode();
        // The limit counts levels below the root: Deep1000 is the last one kept, and Deep1001 goes
        // together with the 99 nodes below it.
        EXPECT_TRUE(Find(pRoot, "Deep1000"));
        EXPECT_FALSE(Find(pRoot, "Deep1001"));
        FbxNode* pA = Find(pRoot, "LoopA");
        ASSERT_TRUE(pA);
        // The connections count in file order. A under B stands because it comes first; the later
        // B under A is dropped, so A has no children and B is free to take the root as parent.
        EXPECT_STREQ(pA->GetParent()->GetName(), "LoopB");
        EXPECT_EQ(pA->GetChildCount(), 0);
        std::vector<std::string> errors;
        for (const CUtlString& e : f->m_pScene->GetConversionErrors())
            errors.push_back(e.Get());
        // Each kind of problem gives one message, not one per connection. The two unknown objects
        // are 9999, named as a parent, and 8888, named as a child.
        EXPECT_EQ(errors, (std::vector<std::string>{"FBX connections name 2 objects the file does not hold, they are skipped",
                                                    "FBX model connections that would make a cycle are skipped (1)",
                                                    "FBX nodes deeper than 1000 levels are skipped with their children"}));
    }
}

// Object ids that all fall in one bucket of a map that hashes an id as itself: multiples of the bucket
// count such a map has once it holds them. The graph still finds each in a short chain.
TEST(FbxLayerImport, IdsCraftedForOneBucketSpreadOut)
{
    constexpr int kCount = 3000;
    // Filled with as many entries as the file will have models, just to learn the bucket count.
    // Any multiple of that count leaves the remainder 0, so an identity hash would put all 3000
    // ids in bucket 0.
    std::unordered_map<int64_t, int> sized;
    for (int i = 0; i < kCount; ++i)
        sized.emplace(i, 0);
    // Kept as 64 bits so that the products with i below are computed in 64 bits too.
    const int64_t nBuckets = int64_t(sized.bucket_count());
    std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n";
    for (int i = 1; i <= kCount; ++i)
        text += "\tModel: " + std::to_string(i * nBuckets) + ", \"Model::Crafted" + std::to_string(i) + "\", \"Null\" {\n\t}\n";
    text += "}\nConnections:  {\n";
    for (int i = 1; i <= kCount; ++i)
        text += "\tC: \"OO\"," + std::to_string(i * nBuckets) + ",0\n";
    text += "}\n";
    // The counter keeps running through the process, so the cost of this load is the difference
    // between two readings.
    const int64_t nStart = HashTableProbes();
    auto f = Load(FbxWriteTemp("crafted.fbx", std::vector<uint8_t>(text.begin(), text.end())));
    // 16 probes per model allow 48000. Were the ids in one chain, inserting them alone would cost
    // about 3000 * 3000 / 2 = 4.5 million, so the bound separates the two cases clearly without
    // depending on the exact hash.
    EXPECT_LE(HashTableProbes() - nStart, 16 * kCount);
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    EXPECT_EQ(f->m_pScene->GetRootNode()->GetChildCount(), kCount);
}

// Models that leave their properties to their type's template: the first takes a template value
// walking the template, later ones once it is indexed; the first of two records of a name counts,
// and a model's own value comes before the template's.
TEST(FbxLayerImport, TemplateValuesReachEveryModel)
{
    constexpr int kModels = 300;
    CFbxBinaryWriter w(7400, 0);
    FbxWriteHeaderExtension(w, 7400);
    w.Begin("Definitions"), w.Begin("ObjectType"), w.S("Model"), w.Begin("PropertyTemplate"), w.S("FbxNode"), w.Begin("Properties70");
    // 40 other properties stand ahead of the wanted one, so a walk through the template has to
    // pass them all before it finds the translation.
    for (int p = 0; p < 40; ++p)
        w.Begin("P"), w.S("Extra" + std::to_string(p)), w.S("double"), w.S("Number"), w.S(""), w.D(p), w.End();
    // The same name is written twice, with x = 1 and then x = 9. An index that let a later record
    // overwrite an earlier one would give (9, 2, 3) instead of (1, 2, 3).
    for (const double x : {1.0, 9.0})
        w.Begin("P"), w.S("Lcl Translation"), w.S("Lcl Translation"), w.S(""), w.S("A"), w.D(x), w.D(2), w.D(3), w.End();
    // Closes Properties70, PropertyTemplate, ObjectType and Definitions, in that order. Each Begin
    // needs its End, or the following sections would land inside this one.
    w.End(), w.End(), w.End(), w.End();
    w.Begin("Objects");
    for (int m = 0; m < kModels; ++m)
    {
        w.Begin("Model"), w.L(100 + m), w.Name("M" + std::to_string(m), "Model"), w.S("Null");
        // Only the last model carries a translation of its own. By then the template has been used
        // by 299 others, so this also shows that the lookup in the template does not override it.
        if (m == kModels - 1)
        {
            w.Begin("Properties70");
            w.Begin("P"), w.S("Lcl Translation"), w.S("Lcl Translation"), w.S(""), w.S("A"), w.D(5), w.D(6), w.D(7), w.End();
            w.End();
        }
        w.Scope(), w.End();
    }
    w.End();
    w.Begin("Connections");
    for (int m = 0; m < kModels; ++m)
        w.Begin("C"), w.S("OO"), w.L(100 + m), w.L(0), w.End();
    w.End();
    auto f = Load(FbxWriteTemp("templated.fbx", w.Finish()));
    ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
    FbxNode* pRoot = f->m_pScene->GetRootNode();
    ASSERT_EQ(pRoot->GetChildCount(), kModels);
    for (int m = 0; m < kModels; ++m)
    {
        // The children appear in the order of their connections, which is why index m finds the
        // model written as M followed by m.
        const FbxVector4 expected = m == kModels - 1 ? FbxVector4(5, 6, 7) : FbxVector4(1, 2, 3);
        EXPECT_EQ(pRoot->GetChild(m)->GetTransform()->m_Vectors[FbxNodeTransform::eTranslation], expected) << m;
    }
}

// One triangle of three points, in text as written or, with a version, in binary (arrays of
// compressFrom bytes or more deflated); values are doubles in binary and their text (as it stands)
// in text.
std::vector<uint8_t> Triangle(int version, const std::vector<const char*>& coordinates, size_t compressFrom = 1)
{
    // Version 0 selects the text form. The number of coordinates is written as the array's count
    // and need not be nine, so callers can also ask for an array far larger than the triangle
    // needs.
    if (!version)
    {
        std::string text = "FBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n"
                           "\tGeometry: 1, \"Geometry::Tri\", \"Mesh\" {\n\t\tVertices: *" +
                           std::to_string(coordinates.size()) + " {\n\t\t\ta: ";
        for (size_t i = 0; i < coordinates.size(); ++i)
            text += (i ? "," : "") + std::string(coordinates[i]);
        // The last corner of a polygon is stored as its bitwise complement: -3 is ~2, which ends
        // the triangle 0, 1, 2. The connections then put the model under the root and the geometry
        // under the model.
        text += "\n\t\t}\n\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n"
                "\tModel: 2, \"Model::Tri\", \"Mesh\" {\n\t}\n}\nConnections:  {\n\tC: \"OO\",2,0\n\tC: \"OO\",1,2\n}\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::vector<double> values;
    // strtod also understands "nan" and "-inf", so the binary form carries the real non-finite
    // doubles that the text form spells out.
    for (const char* c : coordinates)
        values.push_back(std::strtod(c, nullptr));
    return FbxGenerateTriangle(version, compressFrom, [&](CFbxBinaryWriter& w) { w.ArrayD(values.data(), values.size()); });
}

// Coordinates that are no finite numbers read as 0 in either encoding, and the import says so.
TEST(FbxLayerImport, ValuesThatAreNoFiniteNumbersReadAsZero)
{
    for (int version : {0, 7400, 7500})
    {
        SCOPED_TRACE(version);
        auto f = Load(FbxWriteTemp("nonfinite.fbx", Triangle(version, {"0", "0", "0", "nan", "2", "0", "0", "-inf", "3"})));
        ASSERT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
        FbxNode* pNode = Find(f->m_pScene->GetRootNode(), "Tri");
        ASSERT_TRUE(pNode && pNode->GetMesh());
        const FbxMesh* pMesh = pNode->GetMesh();
        ASSERT_EQ(pMesh->GetControlPointsCount(), 3);
        // Only the bad component becomes 0: the point (nan, 2, 0) keeps its 2, and the next one
        // keeps its 3.
        EXPECT_EQ(pMesh->GetControlPoints()[1], FbxVector4(0, 2, 0));
        EXPECT_EQ(pMesh->GetControlPoints()[2], FbxVector4(0, 0, 3));
        const CUtlVector<CUtlString>& errors = f->m_pScene->GetConversionErrors();
        // Both values are reported in a single message with their number. The byte position
        // depends on the form, so the comparison stops in front of it.
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_TRUE(std::string(errors[0].Get()).starts_with("FBX arrays hold values that are no finite numbers (2, the first in "
                                                              "record \"Vertices\" at byte "))
            << errors[0].Get();
    }
}

// Points take more memory than their doubles in the file: an array of them beyond the limit is
// refused before any is made, naming the record.
TEST(FbxLayerImport, PointsBeyondTheLimitAreRefused)
{
    // Enough bytes to inflate, at the best ratio deflate has, to 100 million doubles: 800 MB, within
    // the limit, as points 1.1 GB.
    std::vector<uint8_t> file = Triangle(7400, std::vector<const char*>(140000, "0.5"), 0);
    // The name Vertices has 8 letters, so this is the offset of the type letter d that follows it.
    // The array's count and encoding come right behind that letter.
    const size_t props = std::string(file.begin(), file.end()).find("Verticesd") + 8;
    const uint32_t header[2] = {100000000, 1}; // count, deflated
    // Overwrites the count and the encoding in place, 8 bytes in all. The stored length after them
    // is left alone, so the record still ends where it did and the file's structure holds; just
    // the stated size is new.
    std::memcpy(&file[props + 1], header, sizeof(header));
    auto f = Load(FbxWriteTemp("manypoints.fbx", file));
    EXPECT_FALSE(f->m_bOk);
    EXPECT_EQ(f->m_pImporter->GetLastErrorID(), eFbxErrorFileCorrupted);
    // The record starts 21 bytes before the type letter: a header of 13 bytes, made of three
    // 32-bit numbers and a name length, and the 8 letters of the name. The size is counted at 11
    // bytes a value, 1100000000 in total, against a limit of 1 GiB.
    EXPECT_EQ(std::string(f->m_pImporter->GetLastErrorString()),
              "record \"Vertices\" at byte " + std::to_string(props - 21) +
                  ": its 100000000 values take 1100000000 bytes, more than the 1073741824 an array may");
}

// A file cut between its top-level sections parses in either encoding; with neither an Objects nor
// a Connections section it holds nothing of a scene and is refused, naming its last record. One
// that still has its objects reads.
TEST(FbxLayerImport, FilesWithoutObjectsAndConnectionsAreRefused)
{
    const std::vector<uint8_t> fixture = FbxReadBytes(FbxFixturePath("ngon.fbx"));
    const std::string text(fixture.begin(), fixture.end());
    // The cuts are made where these section names first appear in the text, so what is left ends
    // between two top-level sections and is still well formed.
    const size_t objects = text.find("Objects:"), connections = text.find("Connections:");
    ASSERT_NE(objects, std::string::npos);
    ASSERT_NE(connections, std::string::npos);
    const struct
    {
        const char* m_pName;
        std::string m_Text;
        const char* m_pLastRecord; // null: the file reads
    } kCases[] = {
        {"references", text.substr(0, objects) + "References:  {\n}\n", "References"},
        {"header", text.substr(0, objects), "FBXHeaderExtension"},
        {"objects", text.substr(0, connections), nullptr},
    };
    // The ASCII text is cut first and then converted, so the binary files are complete files that
    // lack sections, not files broken off in the middle.
    for (const FbxFileForm& form : kFbxFileForms)
    {
        for (const auto& c : kCases)
        {
            SCOPED_TRACE(testing::Message() << form.m_pName << " " << c.m_pName);
            const std::vector<uint8_t> ascii(c.m_Text.begin(), c.m_Text.end());
            const std::vector<uint8_t> bytes = form.m_nVersion ? FbxAsciiToBinary(ascii, form.m_nVersion, form.m_nCompressFrom) : ascii;
            auto f = Load(FbxWriteTemp("cut.fbx", bytes));
            if (!c.m_pLastRecord)
            {
                EXPECT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
                continue;
            }
            EXPECT_FALSE(f->m_bOk);
            EXPECT_EQ(f->m_pImporter->GetLastErrorID(), eFbxErrorFileCorrupted);
            // A view over the raw bytes, so zero bytes in a binary file do not end the search. It
            // must not outlive bytes.
            const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // The last occurrence is wanted, as the message names the last record. In text a
            // record begins with its name. In binary its header comes first: 13 bytes, or 25 from
            // version 7500 on, where the three numbers take 8 bytes each.
            const size_t at = all.rfind(c.m_pLastRecord) - (!form.m_nVersion ? 0 : form.m_nVersion >= 7500 ? 25 : 13);
            EXPECT_EQ(std::string(f->m_pImporter->GetLastErrorString()),
                      "the file holds neither an Objects nor a Connections section: its top-level records end with record \"" +
                          std::string(c.m_pLastRecord) + "\" at byte " + std::to_string(at));
        }
    }
}

// A triangle mesh with normals elements whose arrays each state 100 million doubles, kept as 400 MB
// of floats, in the fewest deflated bytes that can hold them (their data is never inflated): four
// add up past the budget of a file of 3 MB, three stay within it.
std::vector<uint8_t> NormalsPastTheBudget(int version, int elements, std::vector<size_t>& normalsAt)
{
    const double points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The complement ~2 marks point 2 as the last corner of the polygon.
    const int32_t corners[3] = {0, 1, ~2};
    const std::vector<double> payload(97000); // 776,000 bytes, at deflate's best ratio 800 MB
    // The 0 keeps arrays plain, so each payload really takes up its 776,000 bytes in the file.
    // These bytes also count towards the budget, which grows with the size of the file.
    CFbxBinaryWriter w(version, 0);
    FbxWriteHeaderExtension(w, version);
    w.Begin("Objects");
    w.Begin("Geometry"), w.L(1), w.Name("Tri", "Geometry"), w.S("Mesh");
    w.Begin("Vertices"), w.ArrayD(points, 9), w.End();
    w.Begin("PolygonVertexIndex"), w.ArrayI(corners, 3), w.End();
    for (int e = 0; e < elements; ++e)
    {
        w.Begin("LayerElementNormal"), w.I(e);
        w.Begin("Normals"), w.ArrayD(payload.data(), payload.size()), w.End();
        w.End();
    }
    w.End();
    w.Begin("Model"), w.L(2), w.Name("Tri", "Model"), w.S("Mesh"), w.End();
    w.End();
    w.Begin("Connections");
    w.Begin("C"), w.S("OO"), w.L(2), w.L(0), w.End();
    w.Begin("C"), w.S("OO"), w.L(1), w.L(2), w.End();
    w.End();
    std::vector<uint8_t> file = w.Finish();
    const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
    const size_t header = version >= 7500 ? 25 : 13;
    normalsAt.clear();
    // The d in the search text is the type letter of an array of doubles, which keeps the search
    // from stopping at LayerElementNormal. Patching leaves the size of the file unchanged, so the
    // view stays valid during the loop.
    for (size_t at = all.find("Normalsd"); at != std::string_view::npos; at = all.find("Normalsd", at + 1))
    {
        // Written right behind the type letter: 7 letters of the name and 1 for the type make 8.
        // The stored length that follows keeps its value, so records still end where the headers
        // say.
        const uint32_t stated[2] = {100000000, 1}; // count, deflated
        std::memcpy(&file[at + 8], stated, sizeof(stated));
        // The position of the record itself, header included, as error messages give it.
        normalsAt.push_back(at - header);
    }
    return file;
}

// The arrays decoded from one file share a budget of 1 GiB and 64 bytes for each byte of the file:
// the array that would take the total past it refuses the file, naming its record, before any of
// its mesh's arrays is inflated. Only what is decoded counts: without geometry the file reads.
TEST(FbxLayerImport, DecodedArraysPastTheBudgetRefuseTheFile)
{
    // With three elements the arrays come to 1,200,000,111 bytes, below a budget of roughly 1.22
    // billion for a file of some 2.3 MB. With four they come to 1,600,000,111, above the 1.27
    // billion that the larger file is allowed.
    const struct
    {
        int m_nVersion;
        int m_nElements;
        bool m_bGeometry;
        bool m_bRefused;
    } kCases[] = {{7400, 4, true, true}, {7500, 4, true, true}, {7400, 4, false, false}, {7400, 3, true, false}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.m_nVersion << " " << c.m_nElements << " geometry " << c.m_bGeometry);
        std::vector<size_t> normalsAt;
        const std::vector<uint8_t> file = NormalsPastTheBudget(c.m_nVersion, c.m_nElements, normalsAt);
        // Ensures that each element was found and patched, and that normalsAt[3] exists in the
        // rows that are refused.
        ASSERT_EQ(normalsAt.size(), size_t(c.m_nElements));
        auto f = Load(FbxWriteTemp("pastbudget.fbx", file), c.m_bGeometry);
        if (!c.m_bRefused)
        {
            // Three elements' data cannot inflate to what it states: the mesh is refused for that.
            if (c.m_bGeometry)
                EXPECT_TRUE(std::string(f->m_pImporter->GetLastErrorString()).ends_with("its deflated data does not hold the values it states"))
                    << f->m_pImporter->GetLastErrorString();
            else
                EXPECT_TRUE(f->m_bOk) << f->m_pImporter->GetLastErrorString();
            continue;
        }
        EXPECT_FALSE(f->m_bOk);
        EXPECT_EQ(f->m_pImporter->GetLastErrorID(), eFbxErrorFileCorrupted);
        // Points (9 values at 11 bytes), corners (3 at 4) and four times 100 million floats.
        const uint64_t budget = (uint64_t(1) << 30) + 64 * uint64_t(file.size());
        // The fourth array is the one named, for the total after the third is still within the
        // budget. The 111 bytes are 9 * 11 for the points and 3 * 4 for the corners.
        EXPECT_EQ(std::string(f->m_pImporter->GetLastErrorString()),
                  "record \"Normals\" at byte " + std::to_string(normalsAt[3]) +
                      ": its values would bring the arrays decoded from the file to 1600000111 bytes, more than the " +
                      std::to_string(budget) + " a file of " + std::to_string(file.size()) + " bytes may decode to");
    }
}

// Sample files of other exporters, when the assimp-testmodels package is there.
const char kSampleDir[] = "/usr/share/assimp/models/FBX";

TEST(FbxLayerSamples, EveryReadableFileHasValidCorners)
{
    if (!std::filesystem::is_directory(kSampleDir))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    int files = 0;
    // Has to exist before the first load, as it collects the messages logged during all of them
    // for the check at the end.
    CLogCapture log;
    for (const auto& entry : std::filesystem::directory_iterator(kSampleDir))
    {
        if (!entry.is_regular_file())
            continue;
        auto f = Load(entry.path().string());
        // A file the layer refuses is passed over, since the folder may hold versions and formats
        // it does not read. The count at the end makes sure that enough were read for the checks
        // to mean something.
        if (!f->m_bOk)
            continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        // Goes through the scene's flat list of nodes, so no recursion is needed to reach the
        // meshes.
        for (int i = 0; i < f->m_pScene->GetNodeCount(); ++i)
        {
            FbxMesh* pMesh = f->m_pScene->GetNode(i)->GetMesh();
            if (!pMesh)
                continue;
            // Every corner names an existing control point.
            for (int p = 0; p < pMesh->GetPolygonCount(); ++p)
                for (int j = 0; j < pMesh->GetPolygonSize(p); ++j)
                {
                    const int cp = pMesh->GetPolygonVertex(p, j);
                    // Stops at the first bad corner, as a broken mesh would otherwise repeat the
                    // failure for thousands of them.
                    ASSERT_TRUE(cp >= 0 && cp < pMesh->GetControlPointsCount());
                }
        }
        EXPECT_EQ(f->m_pImporter->GetDerivationNotes().Count(), 0);
    }
    // Without this the test would also succeed if not a single file could be read.
    EXPECT_GT(files, 5);
    // The layer's messages read like the reader's.
    std::istringstream lines(log.Warnings());
    // Splits the captured warnings into lines, each of which must carry a prefix of its own. A
    // message with a line break in it would therefore fail as well.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("Warning! ") || line.starts_with("Error! ")) << line;
}

TEST(FbxLayerSamples, SkeletonAnimationAndTextures)
{
    const std::string skeleton = std::string(kSampleDir) + "/animation_with_skeleton.fbx";
    // Looks for the file itself and not just the folder, and skips the test where the samples are
    // not installed.
    if (!std::filesystem::exists(skeleton))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    auto f = Load(skeleton);
    ASSERT_TRUE(f->m_bOk);
    FbxNode* pBone = Find(f->m_pScene->GetRootNode(), "Bone.003");
    ASSERT_TRUE(pBone && pBone->GetNodeAttribute());
    EXPECT_EQ(pBone->GetNodeAttribute()->GetAttributeType(), FbxNodeAttribute::eSkeleton);
    FbxNode* pLight = Find(f->m_pScene->GetRootNode(), "Light");
    ASSERT_TRUE(pLight && pLight->GetNodeAttribute());
    EXPECT_EQ(pLight->GetNodeAttribute()->GetAttributeType(), FbxNodeAttribute::eLight);
    // Left without a value: GetFrameRate fills it in, and the ASSERT ends the test if it reports
    // no rate.
    FbxTime::EMode mode;
    ASSERT_TRUE(f->m_pImporter->GetFrameRate(mode));
    EXPECT_EQ(mode, FbxTime::eFrames24);
    ASSERT_GE(f->m_pScene->GetSrcObjectCount<FbxAnimStack>(), 1);

    auto spider = Load(std::string(kSampleDir) + "/spider.fbx");
    ASSERT_TRUE(spider->m_bOk);
    FbxNode* pHead = Find(spider->m_pScene->GetRootNode(), "Kopf");
    ASSERT_TRUE(pHead && pHead->GetMaterialCount() == 1);
    const FbxProperty diffuse = pHead->GetMaterial(0)->FindProperty("DiffuseColor");
    ASSERT_EQ(diffuse.GetSrcObjectCount<FbxTexture>(), 1);
    // Searches for the bare file name inside the stored one, so a folder written in front of it by
    // the exporter does not matter.
    EXPECT_NE(std::string(FbxCast<FbxFileTexture>(diffuse.GetSrcObject<FbxTexture>(0))->GetFileName()).find("wal67ar_small.jpg"),
              std::string::npos);
}

} // namespace
