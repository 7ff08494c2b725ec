// Scene values of the FBX layer: times and frame counts, transforms and their evaluation through
// animation channels, mesh, layer element, deformer and material queries with bad indices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "importers/fbx/layer/fbxmemorybackend.h"

namespace
{
// A scene made through the in-memory back end's builder.
class FbxSceneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The back end goes in before the manager is created, and the builder comes last because
        // it holds a reference to a scene that must already exist.
        FbxLayer_SetBackEnd(&m_BackEnd);
        m_pManager = FbxManager::Create();
        m_pScene = FbxScene::Create(m_pManager, "");
        m_pBuild = std::make_unique<CFbxSceneBuilder>(*m_pScene);
    }
    void TearDown() override
    {
        // Teardown runs in the opposite order: the manager is destroyed while its back end is
        // still installed, and the back end pointer is cleared only after that. The pointer refers
        // to a member of this fixture, so leaving it set would make it dangle once the test object
        // is gone.
        m_pManager->Destroy();
        FbxLayer_SetBackEnd(nullptr);
    }
    CFbxSceneBuilder& B() { return *m_pBuild; }

    CFbxMemoryBackEnd m_BackEnd;
    FbxManager* m_pManager = nullptr;
    FbxScene* m_pScene = nullptr;
    // Held by pointer because the builder needs the scene reference at construction, and the scene
    // exists only once SetUp has run.
    std::unique_ptr<CFbxSceneBuilder> m_pBuild;
};

FbxTime Seconds(double s)
{
    FbxTime t;
    t.SetSecondDouble(s);
    return t;
}

// Compares the translation alone, to 1e-9 per axis. A wrong rotation in a parent therefore shows
// only through the position of a child placed away from the parent's origin, which is why several
// tests check a child node. pWhat labels the failing step where one test makes several checks.
void ExpectT(const FbxAMatrix& m, double x, double y, double z, const char* pWhat = "")
{
    const FbxVector4 t = m.GetT();
    EXPECT_NEAR(t[0], x, 1e-9) << pWhat;
    EXPECT_NEAR(t[1], y, 1e-9) << pWhat;
    EXPECT_NEAR(t[2], z, 1e-9) << pWhat;
}

// Angle of a rotation about z, in degrees.
double AngleZ(const FbxAMatrix& m)
{
    // For a pure turn about z the quaternion holds sin(angle/2) in z and cos(angle/2) in w, so 45
    // degrees gives atan2(sin 22.5, cos 22.5) * 2 = 45. The x and y parts are ignored, so any tilt
    // off the z axis goes unnoticed. A negated quaternion, though the same rotation, would read
    // 360 degrees off.
    const FbxQuaternion q = m.GetQ();
    return 2 * std::atan2(q[2], q[3]) * 180 / 3.14159265358979323846;
}

TEST(FbxTime, FramesAndSeconds)
{
    // The custom rate is shared state and has to be set before the eCustom row below is checked.
    // The eDefaultMode row still expects 30, so setting a custom rate must not change the default
    // mode.
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 12);
    const struct
    {
        FbxTime::EMode m_Mode;
        double m_Rate;
        double m_Seconds;
        // Seconds and frames in a row name the same moment, which lets the loop convert in both
        // directions. In the NTSC row seven frames last 7 * 1001 / 30000 s, a value a double
        // cannot hold exactly, yet the truncating count must still give 7 and not 6.
        int64_t m_Frames;
    } kCases[] = {
        {FbxTime::eFrames30, 30, 1.0, 30},      {FbxTime::eFrames24, 24, 2.0, 48},
        {FbxTime::eFrames60, 60, 0.5, 30},      {FbxTime::ePAL, 25, 2.0, 50},
        {FbxTime::eCustom, 12, 1.5, 18},        {FbxTime::eNTSCFullFrame, 30000.0 / 1001, 1001.0 / 30000 * 7, 7},
        {FbxTime::eDefaultMode, 30, 1.0, 30},   {FbxTime::eFrames1000, 1000, 0.25, 250},
    };
    for (const auto& c : kCases)
    {
        EXPECT_DOUBLE_EQ(FbxTime::GetFrameRate(c.m_Mode), c.m_Rate) << c.m_Mode;
        EXPECT_EQ(Seconds(c.m_Seconds).GetFrameCount(c.m_Mode), c.m_Frames) << c.m_Mode;
        FbxTime t;
        t.SetFrame(c.m_Frames, c.m_Mode);
        EXPECT_NEAR(t.GetSecondDouble(), c.m_Seconds, 1e-9) << c.m_Mode;
        EXPECT_EQ(t.GetFrameCount(c.m_Mode), c.m_Frames) << c.m_Mode;
    }
    // Frame counts truncate: a tick short of frame 2 is frame 1, and toward zero below it.
    FbxTime t;
    t.SetFrame(2, FbxTime::eFrames30);
    // At 30 frames per second a frame is 46186158000 / 30 = 1539538600 ticks, so frame 2 starts at
    // 3079077200. One tick less gives 1, and the negated value gives -1, where rounding down would
    // give -2.
    EXPECT_EQ(FbxTime(t.Get() - 1).GetFrameCount(FbxTime::eFrames30), 1);
    EXPECT_EQ(FbxTime(-t.Get() + 1).GetFrameCount(FbxTime::eFrames30), -1);
    EXPECT_EQ(FbxTime::kTicksPerSecond, 46186158000LL);
    EXPECT_EQ(FBXSDK_TIME_INFINITE.Get(), INT64_MAX);
    // A bad custom rate leaves the last good one.
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 0);
    EXPECT_EQ(FbxTime::GetFrameRate(FbxTime::eCustom), 12);
}

// Frames and ticks past the 64-bit range stay at its ends: a file's custom rate can be anything.
TEST(FbxTime, FramesAndTicksPastTheRangeSaturate)
{
    // At this rate a single second already holds far more frames than an int64_t can count, so one
    // second either way must reach the matching end of the range, while zero ticks stay at frame
    // 0.
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 1e300);
    const struct
    {
        FbxTime::EMode m_Mode;
        int64_t m_Ticks;
        // The last row does not saturate. INT64_MAX ticks, the value of the infinite time, are
        // counted like any other and give about six billion frames at 30 per second.
        int64_t m_Frames;
    } kCounts[] = {
        {FbxTime::eCustom, FbxTime::kTicksPerSecond, INT64_MAX},
        {FbxTime::eCustom, -FbxTime::kTicksPerSecond, INT64_MIN},
        {FbxTime::eCustom, 0, 0},
        {FbxTime::eFrames30, INT64_MAX, INT64_MAX / (FbxTime::kTicksPerSecond / 30)},
    };
    for (const auto& c : kCounts)
        EXPECT_EQ(FbxTime(c.m_Ticks).GetFrameCount(c.m_Mode), c.m_Frames) << c.m_Mode << " " << c.m_Ticks;
    const struct
    {
        FbxTime::EMode m_Mode;
        int64_t m_Frame;
        // Here the product of frame and frame length is what can overflow. Minus 30 frames is an
        // ordinary value, exactly one second back. With the custom rate of 1e300 a frame is so
        // much shorter than a tick that even INT64_MAX frames round to 0 ticks.
        int64_t m_Ticks;
    } kFrames[] = {
        {FbxTime::eFrames30, INT64_MAX, INT64_MAX},
        {FbxTime::eFrames30, INT64_MIN, INT64_MIN},
        {FbxTime::eNTSCFullFrame, INT64_MAX, INT64_MAX},
        {FbxTime::eFrames30, -30, -FbxTime::kTicksPerSecond},
        {FbxTime::eCustom, INT64_MAX, 0},
    };
    for (const auto& c : kFrames)
    {
        FbxTime t;
        t.SetFrame(c.m_Frame, c.m_Mode);
        EXPECT_EQ(t.Get(), c.m_Ticks) << c.m_Mode << " " << c.m_Frame;
    }
    FbxTime t;
    // In C++ converting an infinite, NaN or out-of-range double to an integer is undefined, so
    // these results depend on the range being checked before the cast. NaN has no nearer end and
    // becomes 0.
    t.SetSecondDouble(1e300);
    EXPECT_EQ(t.Get(), INT64_MAX);
    t.SetSecondDouble(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(t.Get(), INT64_MIN);
    t.SetSecondDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t.Get(), 0);
    // The custom rate outlives the test, so 1e300 would otherwise leak into whatever runs next in
    // the same process.
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 30);
}

TEST(FbxMatrix, TranslationRotationScale)
{
    const FbxQuaternion q = FbxEulerToQuaternion(0, 0, 90);
    const FbxAMatrix m(FbxVector4(1, 2, 3), q, FbxVector4(2, 2, 2));
    ExpectT(m, 1, 2, 3);
    // The rotation comes back without the scale.
    const FbxQuaternion back = m.GetQ();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], q[i], 1e-12) << i;
    EXPECT_NEAR(m.GetS()[0], 2, 1e-12);
    // The order is scale, rotate, translate: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (1,
    // 4, 3). Another order would move the point elsewhere.
    const FbxVector4 p = m.MultT(FbxVector4(1, 0, 0));
    EXPECT_NEAR(p[0], 1, 1e-12);
    EXPECT_NEAR(p[1], 4, 1e-12);
    // A mirrored matrix still gives a unit rotation.
    const FbxAMatrix mirrored(FbxVector4(), FbxQuaternion(), FbxVector4(-1, 1, 1));
    // No quaternion can express a reflection, so only the unit length is checked here and not
    // which rotation is returned.
    const FbxQuaternion r = mirrored.GetQ();
    EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3], 1, 1e-12);
}

TEST_F(FbxSceneTest, GlobalTransformsAndAnimationChannels)
{
    FbxNode* pHips = B().AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
    B().SetRest(pHips, FbxVector4(0, 1, 0));
    FbxNode* pSpine = B().AddNode(pHips, "Spine", FbxNodeAttribute::eSkeleton);
    B().SetRest(pSpine, FbxVector4(1, 0, 0), FbxVector4(0, 0, 90));
    FbxNode* pHead = B().AddNode(pSpine, "Head", FbxNodeAttribute::eSkeleton);
    B().SetRest(pHead, FbxVector4(1, 0, 0));
    // The hips stand at y 1 and the spine one unit along x from them, at (1, 1, 0). The spine's 90
    // degree turn points the head's x offset along y, which gives (1, 2, 0).
    ExpectT(pHead->EvaluateGlobalTransform(), 1, 2, 0, "rest");

    FbxAnimStack* pStack = B().AddStack("Take", Seconds(0), Seconds(1));
    FbxNodeChannel* pChannel = pStack->AddChannel(pSpine);
    // The keys stand in for the spine's rest values and are relative to its parent, so the hips' y
    // of 1 still adds to them. The rotation at time 0 is 0 degrees, unlike the 90 of the rest
    // pose, so a sample that wrongly used the rest pose would show.
    pChannel->m_Translation.AddToTail(FbxVectorKey{Seconds(0), FbxVector4(1, 0, 0)});
    pChannel->m_Translation.AddToTail(FbxVectorKey{Seconds(1), FbxVector4(3, 0, 0)});
    pChannel->m_Rotation.AddToTail(FbxQuaternionKey{Seconds(0), FbxEulerToQuaternion(0, 0, 0)});
    pChannel->m_Rotation.AddToTail(FbxQuaternionKey{Seconds(1), FbxEulerToQuaternion(0, 0, 90)});
    // The stack's channels count only while it is the evaluator's context; clearing the context
    // further down brings the rest pose back.
    m_pScene->GetEvaluator()->SetContext(pStack);

    const struct
    {
        double m_Seconds;
        // Times outside the keys hold the nearest key: -1 s reads like 0 s and 2 s like 1 s.
        // Halfway, x is 2 and the angle 45 degrees.
        double m_SpineX, m_Angle;
    } kSamples[] = {{-1, 1, 0}, {0, 1, 0}, {0.5, 2, 45}, {1, 3, 90}, {2, 3, 90}};
    for (const auto& s : kSamples)
    {
        const FbxAMatrix spine = pSpine->EvaluateGlobalTransform(Seconds(s.m_Seconds));
        ExpectT(spine, s.m_SpineX, 1, 0, "spine");
        EXPECT_NEAR(AngleZ(spine), s.m_Angle, 1e-9) << s.m_Seconds;
        const double a = s.m_Angle * 3.14159265358979323846 / 180;
        // The head sits one unit along the spine's turned x axis. At 0.5 s that is (2 + cos 45, 1
        // + sin 45), about (2.707, 1.707), so this also checks that the child follows its parent's
        // animated rotation.
        ExpectT(pHead->EvaluateGlobalTransform(Seconds(s.m_Seconds)), s.m_SpineX + std::cos(a), 1 + std::sin(a), 0, "head");
    }
    // The infinite time and a scene without context give the rest placement.
    ExpectT(pHead->EvaluateGlobalTransform(), 1, 2, 0, "infinite");
    m_pScene->GetEvaluator()->SetContext(nullptr);
    ExpectT(pHead->EvaluateGlobalTransform(Seconds(0.5)), 1, 2, 0, "no context");
}

TEST_F(FbxSceneTest, LinkChannelsWholeNodeChannelsAndGeometricLinks)
{
    FbxNode* pNode = m_pScene->CreateNode("Arm");
    B().Root()->AddChild(pNode);
    pNode->AddTransformLink(FbxAMatrix(FbxVector4(2, 0, 0), FbxQuaternion(), FbxVector4(1, 1, 1)));
    pNode->AddTransformLink(FbxAMatrix(FbxVector4(), FbxEulerToQuaternion(0, 0, 90), FbxVector4(1, 1, 1)));
    pNode->AddTransformLink(FbxAMatrix());
    // The geometry's own offset is not part of the node's or its children's placement.
    pNode->AddTransformLink(FbxAMatrix(FbxVector4(0, 0, 5), FbxQuaternion(), FbxVector4(1, 1, 1)), true);
    FbxNode* pChild = B().AddNode(pNode, "Hand", FbxNodeAttribute::eSkeleton);
    B().SetRest(pChild, FbxVector4(1, 0, 0));
    ExpectT(pNode->EvaluateGlobalTransform(), 2, 0, 0);
    // Links apply in the order they were added: move 2 along x, then turn 90 degrees, so the
    // hand's (1, 0, 0) lands at (2, 1, 0). With the turn first it would be (0, 3, 0). A z of 5
    // would mean the geometric link had leaked into the child.
    ExpectT(pChild->EvaluateGlobalTransform(), 2, 1, 0);

    // A channel on the first link moves only that link.
    FbxAnimStack* pLinks = B().AddStack("Links", Seconds(0), Seconds(1));
    FbxNodeChannel* pFirst = pLinks->AddChannel(pNode, 0);
    pFirst->m_Translation.AddToTail(FbxVectorKey{Seconds(0), FbxVector4(4, 0, 0)});
    m_pScene->GetEvaluator()->SetContext(pLinks);
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0)), 4, 1, 0, "link channel");

    // A whole-node channel replaces every non-geometric link, the rotation link included.
    FbxAnimStack* pWhole = B().AddStack("Whole", Seconds(0), Seconds(1));
    FbxNodeChannel* pAll = pWhole->AddChannel(pNode, -1);
    pAll->m_Translation.AddToTail(FbxVectorKey{Seconds(0), FbxVector4(0, 3, 0)});
    // This channel on link 0 competes with the whole-node one in the same stack. Its 9s must not
    // appear in the result, since the whole-node channel takes precedence.
    pWhole->AddChannel(pNode, 0)->m_Translation.AddToTail(FbxVectorKey{Seconds(0), FbxVector4(9, 9, 9)});
    m_pScene->GetEvaluator()->SetContext(pWhole);
    // The whole-node channel has no rotation keys: the chain's rest rotation stays.
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0)), 0, 4, 0, "whole channel");
}

TEST_F(FbxSceneTest, CachedGlobalsFollowTheAskedTime)
{
    FbxNode* pParent = B().AddNode(nullptr, "Parent", FbxNodeAttribute::eNull);
    FbxNode* pChild = B().AddNode(pParent, "Child", FbxNodeAttribute::eNull);
    FbxAnimStack* pStack = B().AddStack("Take", Seconds(0), Seconds(1));
    FbxNodeChannel* pChannel = pStack->AddChannel(pParent);
    pChannel->m_Translation.AddToTail(FbxVectorKey{Seconds(0), FbxVector4(0, 0, 0)});
    pChannel->m_Translation.AddToTail(FbxVectorKey{Seconds(1), FbxVector4(10, 0, 0)});
    m_pScene->GetEvaluator()->SetContext(pStack);
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0.1)), 1, 0, 0);
    ExpectT(pParent->EvaluateGlobalTransform(Seconds(0.7)), 7, 0, 0);
    // The parent was just evaluated at 0.7 s. If the child picked up that cached parent matrix for
    // its own 0.1 s it would come out at 7 instead of 1.
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0.1)), 1, 0, 0);
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0.7)), 7, 0, 0);
    // A change to the scene drops what was cached.
    B().SetRest(pChild, FbxVector4(0, 1, 0));
    // Same node and same time as the call before, so a cache checked by time alone would return
    // the old (7, 0, 0).
    ExpectT(pChild->EvaluateGlobalTransform(Seconds(0.7)), 7, 1, 0);
}

TEST_F(FbxSceneTest, DeepChainsEvaluateWithoutRecursion)
{
    FbxNode* pNode = nullptr;
    for (int i = 0; i < 100000; ++i)
    {
        pNode = B().AddNode(pNode, "Link", FbxNodeAttribute::eSkeleton);
        // Each node adds one unit of x to its parent, so the last one's x equals the chain length.
        // One stack frame per ancestor could exhaust the call stack at this depth.
        pNode->SetTransformLinkRest(0, FbxAMatrix(FbxVector4(1, 0, 0), FbxQuaternion(), FbxVector4(1, 1, 1)));
    }
    ExpectT(pNode->EvaluateGlobalTransform(), 100000, 0, 0);
}

TEST_F(FbxSceneTest, NodeTreeRefusesSecondParentsAndCycles)
{
    FbxNode* pA = B().AddNode(nullptr, "A", FbxNodeAttribute::eNull);
    FbxNode* pB = B().AddNode(pA, "B", FbxNodeAttribute::eNull);
    // The first two calls would close a cycle, the second by making a node its own child, and the
    // third would give B a second parent. The child count afterwards shows that a refused call
    // leaves the tree as it was.
    EXPECT_FALSE(pB->AddChild(pA));
    EXPECT_FALSE(pA->AddChild(pA));
    EXPECT_FALSE(B().Root()->AddChild(pB));
    EXPECT_EQ(pA->GetChildCount(), 1);
    EXPECT_EQ(pA->GetChild(1), nullptr);
    EXPECT_EQ(B().Root()->GetChild(-1), nullptr);
}

TEST_F(FbxSceneTest, MeshQueriesWithBadIndices)
{
    FbxNode* pNode = B().AddNode(nullptr, "Body", FbxNodeAttribute::eMesh);
    FbxMesh* pMesh = pNode->GetMesh();
    ASSERT_TRUE(pMesh);
    // A quad, a triangle whose last corner names a control point that does not exist.
    const double xyz[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const int sizes[] = {4, 3};
    const int corners[] = {0, 1, 2, 3, 0, 2, 99};
    pMesh->InitControlPoints(4);
    for (int i = 0; i < 4; ++i)
        pMesh->SetControlPointAt(FbxVector4(xyz[i * 3], xyz[i * 3 + 1], xyz[i * 3 + 2]), i);
    pMesh->SetPolygons(sizes, 2, corners, 7);
    ASSERT_EQ(pMesh->GetPolygonCount(), 2);
    const struct
    {
        // Only a bad polygon or corner number gives -1; a stored control point index comes back
        // unchecked, hence 99. Corner 4 of the quad does exist in the flat corner array, but it
        // belongs to the triangle, so the limit must be the polygon's own size.
        int m_Polygon, m_Corner, m_Expected;
    } kVertices[] = {{0, 0, 0}, {0, 3, 3}, {0, 4, -1}, {1, 2, 99}, {1, -1, -1}, {2, 0, -1}, {-1, 0, -1}};
    for (const auto& v : kVertices)
        EXPECT_EQ(pMesh->GetPolygonVertex(v.m_Polygon, v.m_Corner), v.m_Expected) << v.m_Polygon << "," << v.m_Corner;
    EXPECT_EQ(pMesh->GetPolygonSize(1), 3);
    EXPECT_EQ(pMesh->GetPolygonSize(2), -1);
    EXPECT_EQ(pMesh->GetPolygonVertexIndex(1), 4);

    // UV indices per corner: only by polygon vertex; the index array may be shorter than the corners.
    EXPECT_EQ(pMesh->GetTextureUVIndex(0, 0), -1);
    FbxLayerElementUV* pUV = pMesh->CreateElementUV("map1");
    pUV->SetMappingMode(FbxLayerElement::eByPolygonVertex);
    pUV->SetReferenceMode(FbxLayerElement::eDirect);
    // In direct mode the UV index is the flat corner number: the triangle starts at corner 4, so
    // its corner 1 is 5. The direct array is still empty at this point, so the result is not
    // checked against it.
    EXPECT_EQ(pMesh->GetTextureUVIndex(1, 1), 5);
    pUV->SetReferenceMode(FbxLayerElement::eIndexToDirect);
    // Five entries, 10 to 14, cover flat corners 0 to 4. The triangle's first corner reads 14, and
    // its second, corner 5, has no entry and gives -1.
    for (int i = 0; i < 5; ++i)
        pUV->GetIndexArray().Add(10 + i);
    EXPECT_EQ(pMesh->GetTextureUVIndex(1, 0), 14);
    EXPECT_EQ(pMesh->GetTextureUVIndex(1, 1), -1);
    EXPECT_EQ(pMesh->GetTextureUVIndex(0, 9), -1);
    pUV->SetMappingMode(FbxLayerElement::eByControlPoint);
    EXPECT_EQ(pMesh->GetTextureUVIndex(0, 0), -1);
    // Direct values past the end read as zero.
    pUV->GetDirectArray().Add(FbxVector2(0.25, 0.5));
    EXPECT_EQ(pUV->GetDirectArray().GetAt(0)[1], 0.5);
    EXPECT_EQ(pUV->GetDirectArray().GetAt(1)[0], 0.0);
    EXPECT_EQ(pUV->GetDirectArray().GetAt(-1)[0], 0.0);
    EXPECT_EQ(pMesh->GetElementUV(1), nullptr);
    EXPECT_EQ(pMesh->GetElementNormal(0), nullptr);

    // Polygon sizes that outrun the corners stop at the last corner.
    pMesh->SetPolygons(sizes, 2, corners, 5);
    EXPECT_EQ(pMesh->GetPolygonCount(), 2);
    // The quad uses four of the five corners, which leaves one for the triangle.
    EXPECT_EQ(pMesh->GetPolygonSize(1), 1);
}

TEST_F(FbxSceneTest, PolygonsBuiltCornerByCorner)
{
    FbxMesh* pMesh = B().AddNode(nullptr, "Body", FbxNodeAttribute::eMesh)->GetMesh();
    pMesh->BeginPolygon();
    // Despite its name, AddPolygon appends one corner, given as a control point index, to the
    // polygon that BeginPolygon opened.
    pMesh->AddPolygon(0);
    pMesh->AddPolygon(1);
    pMesh->AddPolygon(2);
    pMesh->EndPolygon();
    pMesh->BeginPolygon();
    // Closing a polygon that received no corners adds nothing, so the count stays at 1.
    pMesh->EndPolygon();
    EXPECT_EQ(pMesh->GetPolygonCount(), 1);
    EXPECT_EQ(pMesh->GetPolygonVertex(0, 2), 2);
}

TEST_F(FbxSceneTest, DeformersByTypeAndMaterialTextures)
{
    FbxNode* pBone = B().AddNode(nullptr, "Bone", FbxNodeAttribute::eSkeleton);
    FbxNode* pNode = B().AddNode(nullptr, "Body", FbxNodeAttribute::eMesh);
    FbxMesh* pMesh = pNode->GetMesh();
    // Skins and blend shapes alternate so that an index within one type differs from the position
    // in the whole list: SkinB is skin 1 but the fourth deformer.
    pMesh->AddDeformer(m_pScene->CreateBlendShape("First"));
    pMesh->AddDeformer(m_pScene->CreateSkin("SkinA"));
    pMesh->AddDeformer(m_pScene->CreateBlendShape("Second"));
    pMesh->AddDeformer(m_pScene->CreateSkin("SkinB"));
    EXPECT_EQ(pMesh->GetDeformerCount(FbxDeformer::eSkin), 2);
    EXPECT_STREQ(pMesh->GetDeformer(1, FbxDeformer::eSkin)->GetName(), "SkinB");
    EXPECT_STREQ(pMesh->GetDeformer(1, FbxDeformer::eBlendShape)->GetName(), "Second");
    EXPECT_EQ(pMesh->GetDeformer(2, FbxDeformer::eSkin), nullptr);
    EXPECT_EQ(pMesh->GetDeformerCount(FbxDeformer::eVertexCache), 0);
    // The mesh already has two skins, and the builder puts the cluster into the first of them.
    // Empty index and weight lists are accepted.
    FbxCluster* pCluster = B().AddCluster(pMesh, pBone, FbxCluster::eTotalOne, CUtlVector<int>(), CUtlVector<double>());
    EXPECT_EQ(static_cast<FbxSkin*>(pMesh->GetDeformer(0, FbxDeformer::eSkin))->GetCluster(0), pCluster);

    // Layered textures are listed apart from plain ones; a procedural texture is no file texture.
    FbxSurfaceMaterial* pMaterial = B().AddMaterial(pNode, "Skin", "skin.tga");
    FbxLayeredTexture* pLayered = m_pScene->CreateLayeredTexture("Layers");
    pLayered->AddTexture(m_pScene->CreateTexture("Procedural"));
    // AddMaterial has already connected skin.tga to the same property, so DiffuseColor now has one
    // source of each kind, and the FbxTexture count must not include the layered one.
    pMaterial->ConnectTexture("DiffuseColor", pLayered);
    const FbxProperty diffuse = pMaterial->FindProperty("DiffuseColor");
    ASSERT_TRUE(diffuse.IsValid());
    EXPECT_EQ(diffuse.GetSrcObjectCount<FbxLayeredTexture>(), 1);
    EXPECT_EQ(diffuse.GetSrcObjectCount<FbxTexture>(), 1);
    EXPECT_EQ(FbxCast<FbxFileTexture>(pLayered->GetTexture(0)), nullptr);
    EXPECT_STREQ(FbxCast<FbxFileTexture>(diffuse.GetSrcObject<FbxTexture>(0))->GetFileName(), "skin.tga");
    EXPECT_EQ(diffuse.GetSrcObject<FbxTexture>(1), nullptr);
    EXPECT_FALSE(pMaterial->FindProperty("SpecularColor").IsValid());
    // A property that was not found can still be queried and reports no sources.
    EXPECT_EQ(pMaterial->FindProperty("SpecularColor").GetSrcObjectCount<FbxTexture>(), 0);
}

TEST_F(FbxSceneTest, StacksTakesAndLayers)
{
    EXPECT_EQ(m_pScene->GetSrcObject<FbxAnimStack>(0), nullptr);
    // The last argument set to false leaves the stack without an animation layer, which the two
    // layer lookups below tell apart.
    B().AddStack("Idle", Seconds(2), Seconds(3), false);
    B().AddStack("Walk", Seconds(0), Seconds(1));
    CUtlVector<CUtlString> names;
    m_pScene->FillAnimStackNameArray(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_STREQ(names[1].Get(), "Walk");
    EXPECT_EQ(m_pScene->GetSrcObject<FbxAnimStack>(0)->GetSrcObject<FbxAnimLayer>(0), nullptr);
    EXPECT_NE(m_pScene->GetSrcObject<FbxAnimStack>(1)->GetSrcObject<FbxAnimLayer>(0), nullptr);
    FbxTakeInfo* pTake = m_pScene->GetTakeInfo("Idle");
    ASSERT_TRUE(pTake);
    EXPECT_EQ(pTake->mLocalTimeSpan.GetStart().GetFrameCount(FbxTime::eFrames30), 60);
    // The times given to AddStack are start and end, not start and length: 2 s to 3 s starts at
    // frame 60 and lasts 30 frames.
    EXPECT_EQ(pTake->mLocalTimeSpan.GetDuration().GetFrameCount(FbxTime::eFrames30), 30);
    EXPECT_EQ(m_pScene->GetTakeInfo("Run"), nullptr);
    EXPECT_EQ(m_pScene->GetTakeInfo(nullptr), nullptr);
}
} // namespace

namespace
{
// The builder hands bad indices on untouched: checking them is the reader's job.
TEST_F(FbxSceneTest, BuilderKeepsBadIndicesForTheReader)
{
    FbxNode* pBone = B().AddNode(nullptr, "Bone", FbxNodeAttribute::eSkeleton);
    FbxMesh* pMesh = B().AddNode(nullptr, "Body", FbxNodeAttribute::eMesh)->GetMesh();
    CUtlVector<double> xyz;
    for (double v : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0})
        xyz.AddToTail(v);
    CUtlVector<int> sizes, corners;
    sizes.AddToTail(3);
    for (int c : {0, 1, 7})
        corners.AddToTail(c);
    B().SetGeometry(pMesh, xyz, sizes, corners);
    EXPECT_EQ(pMesh->GetControlPointsCount(), 3);
    EXPECT_EQ(pMesh->GetPolygonVertex(0, 2), 7);

    CUtlVector<int> indices;
    CUtlVector<double> weights;
    indices.AddToTail(5);
    weights.AddToTail(0.5);
    // Control point 5 does not exist on this three-point mesh, yet the cluster must keep it.
    FbxCluster* pCluster = B().AddCluster(pMesh, pBone, FbxCluster::eAdditive, indices, weights);
    ASSERT_EQ(pCluster->GetControlPointIndicesCount(), 1);
    EXPECT_EQ(pCluster->GetControlPointIndices()[0], 5);
    EXPECT_EQ(pCluster->GetLinkMode(), FbxCluster::eAdditive);

    CUtlVector<double> offsets;
    for (double v : {0.0, 0.5, 0.0, 0.0, 0.0, 1.0})
        offsets.AddToTail(v);
    indices.RemoveAll();
    indices.AddToTail(2);
    indices.AddToTail(-4);
    FbxShape* pShape = B().AddBlendShapeChannel(pMesh, "smile", indices, offsets);
    ASSERT_EQ(pShape->GetControlPointIndicesCount(), 2);
    EXPECT_EQ(pShape->GetControlPointIndices()[1], -4);
    // Offsets come as one xyz triple per index, and the shape stores finished positions: point 2
    // at (1, 1, 0) plus (0, 0.5, 0) has y 1.5. Index -4 stays in the list but matches no point, so
    // the shape still has the mesh's three.
    EXPECT_EQ(pShape->GetControlPoints()[2][1], 1.5);
    EXPECT_EQ(pShape->GetControlPointsCount(), 3);
}
} // namespace
