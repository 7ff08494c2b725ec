// Animation baking of the FBX reader: the list and clip made, keys per frame at the file's rate and
// from the take's start, transforms relative to the converted parent, redundant keys of still
// joints, takes that bake nothing; on the in-memory back end and on the 24 fps fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "tests/importers/fbx/fbxreadertest.h"
#include "tests/importers/fbx/fbxtestfiles.h"

namespace
{
FbxTime Frame(int64_t frame, FbxTime::EMode mode)
{
    FbxTime t;
    t.SetFrame(frame, mode);
    return t;
}

// The baked keys of one channel.
template <class T>
struct Keys
{
    std::vector<int> m_Times;
    std::vector<T> m_Values;
};

class FbxAnimationTest : public FbxReaderTest
{
protected:
    void SetUp() override
    {
        FbxReaderTest::SetUp();
        m_Reader.SetAnimation(true);
    }
    template <class T>
    Keys<T> KeysOf(const CDmeChannelsClip* pClip, const char* pName)
    {
        Keys<T> keys;
        for (int i = 0; pClip && i < pClip->GetChannelCount(); ++i)
        {
            CDmeChannel* pChannel = pClip->GetChannel(i);
            if (std::string(pChannel->GetName()) != pName)
                continue;
            const CDmeTypedLog<T>* pLog = dynamic_cast<const CDmeTypedLog<T>*>(pChannel->GetLog());
            for (int k = 0; pLog && k < pLog->GetTopLayer()->GetKeyCount(); ++k)
            {
                keys.m_Times.push_back(pLog->GetKeyTime(k).GetTenthsOfMS());
                keys.m_Values.push_back(pLog->GetKeyValue(k));
            }
        }
        return keys;
    }
};

// Hips (under the scene's root) moves along x = t * t and turns about z by 90 t * t degrees over the
// take; Spine sits still at (1, 0, 0) on it; a group without attribute holds a moving joint.
void MovingScene(CFbxSceneBuilder& b, FbxTime::EMode mode, int startFrame, int stopFrame)
{
    FbxNode* pHips = b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
    FbxNode* pSpine = b.AddNode(pHips, "Spine", FbxNodeAttribute::eSkeleton);
    b.SetRest(pSpine, FbxVector4(1, 0, 0));
    FbxNode* pGroup = b.AddNode(nullptr, "Group", FbxNodeAttribute::eUnknown);
    FbxNode* pHidden = b.AddNode(pGroup, "Hidden", FbxNodeAttribute::eSkeleton);
    FbxAnimStack* pStack = b.AddStack("Take", Frame(startFrame, mode), Frame(stopFrame, mode));
    FbxNodeChannel* pChannel = pStack->AddChannel(pHips);
    for (int f = startFrame; f <= stopFrame; ++f)
    {
        const double s = double(f - startFrame) / double(stopFrame - startFrame);
        pChannel->m_Translation.AddToTail(FbxVectorKey{Frame(f, mode), FbxVector4(s * s, 0, 0)});
        pChannel->m_Rotation.AddToTail(FbxQuaternionKey{Frame(f, mode), FbxEulerToQuaternion(0, 0, 90 * s * s)});
    }
    pStack->AddChannel(pHidden)->m_Translation.AddToTail(FbxVectorKey{Frame(startFrame, mode), FbxVector4(5, 5, 5)});
}

TEST_F(FbxAnimationTest, KeysPerFrameFromTheTakesStart)
{
    const struct
    {
        const char* m_pWhat;
        int m_nFileMode; // -1: the file gives none
        FbxTime::EMode m_Mode;
        int m_nStart, m_nStop;
        std::vector<int> m_FirstTimes;
        int m_nStartTicks, m_nDuration;
    } kCases[] = {
        {"30 fps from 0", -1, FbxTime::eFrames30, 0, 30, {0, 333, 667, 1000, 1333}, 0, 10000},
        {"24 fps from 2 s", FbxTime::eFrames24, FbxTime::eFrames24, 48, 60, {20000, 20417, 20833, 21250}, 20000, 5000},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        AddFile("anim.fbx", [&c](CFbxSceneBuilder& b) { MovingScene(b, c.m_Mode, c.m_nStart, c.m_nStop); }).m_nTimeMode = c.m_nFileMode;
        CDmElement* pRoot = Read("anim.fbx");
        ASSERT_TRUE(pRoot);
        CDmeModel* pModel = ModelOf(pRoot);
        EXPECT_EQ(pRoot->FindAttribute("model"), nullptr);
        CDmeChannelsClip* pClip = ClipOf(pRoot);
        ASSERT_TRUE(pClip);
        EXPECT_STREQ(pClip->GetName(), "anim");
        EXPECT_STREQ(pRoot->FindAttribute("animationList")->GetValueElement<CDmElement>()->GetName(), "anim");
        EXPECT_EQ(pModel->FindAttribute("animationList")->GetValueElement<CDmElement>(),
                  pRoot->FindAttribute("animationList")->GetValueElement<CDmElement>());
        EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), c.m_nStartTicks);
        EXPECT_EQ(pClip->GetTimeFrame()->GetTimeOffset().GetTenthsOfMS(), c.m_nStartTicks);
        EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), c.m_nDuration);

        // Two channels per converted node, parents first; the group's joint is not animated.
        std::vector<std::string> channels;
        for (int i = 0; i < pClip->GetChannelCount(); ++i)
        {
            CDmeChannel* pChannel = pClip->GetChannel(i);
            channels.push_back(pChannel->GetName());
            EXPECT_EQ(pChannel->GetMode(), CDmeChannel::MODE_PLAY);
            const bool bPosition = channels.back().ends_with("_p");
            const char* pJoint = i < 2 ? "Hips" : "Spine";
            EXPECT_EQ(pChannel->GetToElement(), FindJoint(pModel, pJoint)->GetTransform());
            EXPECT_STREQ(pChannel->GetOutputAttribute()->GetName(), bPosition ? "position" : "orientation");
        }
        EXPECT_EQ(channels, (std::vector<std::string>{"Hips_p", "Hips_o", "Spine_p", "Spine_o"}));

        // The moving joint keeps a key per frame, at the frame's time rounded to a tick.
        const int frames = c.m_nStop - c.m_nStart + 1;
        const Keys<Vector> hips = KeysOf<Vector>(pClip, "Hips_p");
        ASSERT_EQ(int(hips.m_Times.size()), frames);
        EXPECT_EQ(std::vector<int>(hips.m_Times.begin(), hips.m_Times.begin() + long(c.m_FirstTimes.size())), c.m_FirstTimes);
        EXPECT_EQ(hips.m_Times.back(), c.m_nStartTicks + c.m_nDuration);
        EXPECT_NEAR(hips.m_Values[1].x, 1.0f / float((frames - 1) * (frames - 1)), 1e-6f);
        EXPECT_NEAR(hips.m_Values.back().x, 1.0f, 1e-6f);
        EXPECT_EQ(int(KeysOf<Quaternion>(pClip, "Hips_o").m_Times.size()), frames);

        // Spine is still on its parent: its local keys reduce to the first and the last.
        const Keys<Vector> spine = KeysOf<Vector>(pClip, "Spine_p");
        EXPECT_EQ(spine.m_Times, (std::vector<int>{c.m_nStartTicks, c.m_nStartTicks + c.m_nDuration}));
        for (const Vector& p : spine.m_Values)
        {
            EXPECT_NEAR(p.x, 1.0f, 1e-5f);
            EXPECT_NEAR(p.y, 0.0f, 1e-5f);
        }
        const Keys<Quaternion> spineTurn = KeysOf<Quaternion>(pClip, "Spine_o");
        ASSERT_EQ(spineTurn.m_Times.size(), 2u);
        EXPECT_NEAR(std::fabs(spineTurn.m_Values[1].w), 1.0f, 1e-5f);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
    EXPECT_FLOAT_EQ(CDmeTypedLogLayer<Vector>::s_threshold, 1e-6f);
    EXPECT_FLOAT_EQ(CDmeTypedLogLayer<Quaternion>::s_threshold, 1e-6f);
}

TEST_F(FbxAnimationTest, TakesThatBakeNothing)
{
    const struct
    {
        const char* m_pWhat;
        std::function<void(CFbxSceneBuilder&)> m_Build;
        const char* m_pWarning;
    } kCases[] = {
        {"no stack", [](CFbxSceneBuilder& b) { b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton); }, ""},
        {"stack without layer",
         [](CFbxSceneBuilder& b) {
             b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
             b.AddStack("Take", FbxTime(0), Frame(30, FbxTime::eFrames30), false);
         },
         ""},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        AddFile("still.fbx", c.m_Build);
        m_Log.Clear();
        CDmElement* pRoot = Read("still.fbx");
        ASSERT_TRUE(pRoot) << "the model is still converted";
        EXPECT_EQ(pRoot->FindAttribute("animationList"), nullptr);
        EXPECT_EQ(JointNames(ModelOf(pRoot)), std::vector<std::string>{"Hips"});
        EXPECT_EQ(m_Log.Warnings(), c.m_pWarning);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

TEST_F(FbxAnimationTest, MeshNodesAreAnimatedWithoutMeshes)
{
    AddFile("mesh.fbx", [](CFbxSceneBuilder& b) {
        FbxNode* pNode = b.AddNode(nullptr, "Body", FbxNodeAttribute::eMesh);
        b.SetGeometry(pNode->GetMesh(), Vec<double>({0, 0, 0, 1, 0, 0, 0, 1, 0}), Vec({3}), Vec({0, 1, 2}));
        FbxAnimStack* pStack = b.AddStack("Take", FbxTime(0), Frame(2, FbxTime::eFrames30));
        FbxNodeChannel* pChannel = pStack->AddChannel(pNode);
        for (int f = 0; f <= 2; ++f)
            pChannel->m_Translation.AddToTail(FbxVectorKey{Frame(f, FbxTime::eFrames30), FbxVector4(0, f * f, 0)});
    });
    CDmElement* pRoot = Read("mesh.fbx");
    EXPECT_EQ(FindJoint(ModelOf(pRoot), "Body")->GetShape(), nullptr);
    const Keys<Vector> keys = KeysOf<Vector>(ClipOf(pRoot), "Body_p");
    EXPECT_EQ(keys.m_Times, (std::vector<int>{0, 333, 667}));
    ASSERT_EQ(keys.m_Values.size(), 3u);
    EXPECT_EQ(keys.m_Values[2], Vector(0, 4, 0));
}

// Half a second at 24 frames per second from 2 s: the root slides 4 along x, the arm (with a
// pre-rotation of 90 degrees about y) turns to 90 degrees about z.
TEST_F(FbxAnimationTest, TwentyFourFramesFile)
{
    UseFileReader();
    m_Reader.SetAnimation(true);
    const std::string ascii = FbxFixturePath("anim24.fbx");
    const std::vector<uint8_t> binary = FbxAsciiToBinary(FbxReadBytes(ascii), 7400, 0);
    const std::string paths[] = {ascii, FbxWriteTemp("reader_anim24.fbx", binary)};
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        CDmElement* pRoot = Read(path.c_str());
        CDmeChannelsClip* pClip = ClipOf(pRoot);
        ASSERT_TRUE(pClip);
        EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), 20000);
        EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), 5000);
        // Keys sit on frames; frames off the tick grid keep keys even on a straight slide.
        std::vector<int> frames;
        for (int f = 48; f <= 60; ++f)
            frames.push_back(SecondsToTicks(f / 24.0));
        const Keys<Vector> root = KeysOf<Vector>(pClip, "Root_p");
        ASSERT_GE(root.m_Times.size(), 2u);
        for (int t : root.m_Times)
            EXPECT_NE(std::find(frames.begin(), frames.end(), t), frames.end()) << t;
        EXPECT_EQ(root.m_Times.front(), 20000);
        EXPECT_EQ(root.m_Times.back(), 25000);
        EXPECT_NEAR(root.m_Values.front().x, 0.0f, 1e-5f);
        EXPECT_NEAR(root.m_Values.back().x, 4.0f, 1e-5f);
        EXPECT_NEAR(root.m_Values.back().z, 1.0f, 1e-5f);
        const Keys<Quaternion> arm = KeysOf<Quaternion>(pClip, "Arm_o");
        ASSERT_GE(arm.m_Times.size(), 3u);
        EXPECT_EQ(arm.m_Times.front(), 20000);
        EXPECT_EQ(arm.m_Times[1], 20417);
        EXPECT_EQ(arm.m_Times.back(), 25000);
        // Pre-rotation then the turn: 90 about y, then 90 about z.
        const FbxQuaternion expected = FbxEulerToQuaternion(0, 90, 0);
        const Quaternion first = arm.m_Values.front();
        EXPECT_NEAR(std::fabs(first.x * expected[0] + first.y * expected[1] + first.z * expected[2] + first.w * expected[3]), 1.0f, 1e-5f);
        // One frame in, the linear curve has turned 5 degrees: exact between keys.
        const FbxQuaternion pre = FbxEulerToQuaternion(0, 90, 0), turn = FbxEulerToQuaternion(0, 0, 5);
        const FbxQuaternion both(pre[3] * turn[0] + pre[0] * turn[3] + pre[1] * turn[2] - pre[2] * turn[1],
                                 pre[3] * turn[1] - pre[0] * turn[2] + pre[1] * turn[3] + pre[2] * turn[0],
                                 pre[3] * turn[2] + pre[0] * turn[1] - pre[1] * turn[0] + pre[2] * turn[3],
                                 pre[3] * turn[3] - pre[0] * turn[0] - pre[1] * turn[1] - pre[2] * turn[2]);
        const Quaternion second = arm.m_Values[1];
        EXPECT_NEAR(std::fabs(second.x * both[0] + second.y * both[1] + second.z * both[2] + second.w * both[3]), 1.0f, 1e-6f);
        const Quaternion last = arm.m_Values.back();
        EXPECT_NEAR(std::fabs(last.x * 0.5f + last.y * 0.5f + last.z * 0.5f + last.w * 0.5f), 1.0f, 1e-5f);
        // The hand does not move on the arm.
        EXPECT_EQ(KeysOf<Vector>(pClip, "Hand_p").m_Times.size(), 2u);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}
// What the baked keys leave out of the played stack is said once per file: layers above the base
// and TCB tangents that a cubic segment uses. A model conversion plays nothing and says nothing.
TEST_F(FbxAnimationTest, UnplayedLayersAndTCBKeysAreSaid)
{
    constexpr uint32_t kLinearAuto = FbxAnimCurve::eInterpolationLinear | FbxAnimCurve::eTangentAuto;
    constexpr uint32_t kCubicTCB = FbxAnimCurve::eInterpolationCubic | FbxAnimCurve::eTangentTCB;
    constexpr uint32_t kLinearTCB = FbxAnimCurve::eInterpolationLinear | FbxAnimCurve::eTangentTCB;
    const char kLayers[] = "2 animation layers above the base are not played";
    const char kTCB[] = "TCB keys are evaluated as auto tangents";
    const struct
    {
        const char* m_pWhat;
        int m_nUpperLayers;
        uint32_t m_nKeyFlags;
        bool m_bAnimation;
        std::vector<std::string> m_Errors;
    } kCases[] = {
        {"neither", 0, kLinearAuto, true, {}},
        {"upper layers", 2, kLinearAuto, true, {kLayers}},
        {"cubic TCB keys", 0, kCubicTCB, true, {kTCB}},
        {"both", 2, kCubicTCB, true, {kLayers, kTCB}},
        {"one upper layer", 1, kLinearAuto, true, {"1 animation layers above the base are not played"}},
        {"TCB keys of linear segments", 0, kLinearTCB, true, {}},
        {"model conversion", 2, kCubicTCB, false, {}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        AddFile("layers.fbx", [&c](CFbxSceneBuilder& b) {
            FbxNode* pHips = b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
            pHips->SetTransform(FbxNodeTransform());
            FbxAnimStack* pStack = b.AddStack("Take", FbxTime(0), Frame(30, FbxTime::eFrames30));
            for (int i = 0; i < c.m_nUpperLayers; ++i)
                pStack->AddLayer(b.Scene().CreateAnimLayer("Upper"));
            CUtlVector<FbxAnimCurveKey> keys;
            for (int k = 0; k < 3; ++k)
            {
                FbxAnimCurveKey key;
                key.m_Time = Frame(15 * k, FbxTime::eFrames30).Get();
                key.m_Value = 30.0 * k * k;
                key.m_Flags = c.m_nKeyFlags;
                keys.AddToTail(key);
            }
            FbxAnimCurve* pCurve = b.Scene().CreateAnimCurve("turn");
            pCurve->SetKeys(keys);
            pStack->AddPropertyCurves(pHips, FbxNodeTransform::eRotation)->m_pCurves[2] = pCurve;
        });
        m_Reader.SetAnimation(c.m_bAnimation);
        CDmElement* pRoot = Read("layers.fbx");
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(ConversionErrors(pRoot), c.m_Errors);
        EXPECT_EQ(ClipOf(pRoot) != nullptr, c.m_bAnimation);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

// A frame rate that is no finite positive number, a take outside the clip's times or stopping
// before it starts, a take of more frames than are baked, or of more frames times animated nodes
// than are baked, is refused before anything is made, with the values named.
TEST_F(FbxAnimationTest, TakesBeyondTheLimitsAreRefused)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    FbxTime longTake;
    longTake.SetSecondDouble(200000);
    const FbxTime second = Frame(30, FbxTime::eFrames30);
    const struct
    {
        int m_nTimeMode;
        double m_CustomRate;
        FbxTime m_Start, m_Stop;
        int m_nAnimated; // joints under Hips, each with a curve
        const char* m_pWhy;
        int m_nTurned = 0; // still joints under Hips, away from it and turned
    } kCases[] = {
        {FbxTime::eCustom, kNaN, FbxTime(0), second, 0, "FBX take Take has a frame rate of nan, which is not finite and positive"},
        {FbxTime::eCustom, kInf, FbxTime(0), second, 0, "FBX take Take has a frame rate of inf, which is not finite and positive"},
        {FbxTime::eCustom, 0, FbxTime(0), second, 0, "FBX take Take has a frame rate of 0, which is not finite and positive"},
        {FbxTime::eCustom, -24, FbxTime(0), second, 0, "FBX take Take has a frame rate of -24, which is not finite and positive"},
        {FbxTime::eCustom, 1e300, FbxTime(0), second, 0,
         "FBX take Take spans 1e+300 frames at 1e+300 frames per second, more than the 1000000 that are baked"},
        // Frame numbers past the doubles, the take's span (inf) or both its ends (nan): the rate is named.
        {FbxTime::eCustom, 1.7e308, FbxTime(0), second + second, 0,
         "FBX take Take at 1.7e+308 frames per second spans more frames than the 1000000 that are baked"},
        {FbxTime::eCustom, 1.7e308, second + second, second + second + second, 0,
         "FBX take Take at 1.7e+308 frames per second spans more frames than the 1000000 that are baked"},
        {FbxTime::eCustom, 1e6, FbxTime(0), second, 0,
         "FBX take Take spans 1000001 frames at 1e+06 frames per second, more than the 1000000 that are baked"},
        {FbxTime::eFrames30, 0, FbxTime(0), longTake, 0,
         "FBX take Take spans 6000001 frames at 30 frames per second, more than the 1000000 that are baked"},
        {FbxTime::eFrames30, 0, FbxTime(0), FBXSDK_TIME_INFINITE, 0, "FBX take Take lies outside the times a clip can hold"},
        {FbxTime::eFrames30, 0, FbxTime(-longTake.Get() * 2), FbxTime(0), 0, "FBX take Take lies outside the times a clip can hold"},
        {FbxTime::eFrames30, 0, second + second, second, 0, "FBX take Take stops at 1 seconds, before its start at 2 seconds"},
        {FbxTime::eFrames30, 0, second, FbxTime(second.Get() - 1), 0,
         "FBX take Take stops at 0.999999999978349 seconds, before its start at 1 seconds"},
        // 21 joints move under still Hips, for a million frames.
        {FbxTime::eFrames30, 0, FbxTime(0), Frame(999999, FbxTime::eFrames30), 21,
         "FBX take Take spans 1000000 frames of 21 animated nodes and 0 still nodes keyed frame by frame, 21000000 node frames, "
         "more than the 20000000 that are baked"},
        // Still joints whose keys the log may keep at every frame count alike.
        {FbxTime::eFrames30, 0, FbxTime(0), Frame(999999, FbxTime::eFrames30), 10,
         "FBX take Take spans 1000000 frames of 10 animated nodes and 11 still nodes keyed frame by frame, 21000000 node frames, "
         "more than the 20000000 that are baked",
         11},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhy);
        FbxMemoryFile& file = AddFile("take.fbx", [&c](CFbxSceneBuilder& b) {
            FbxNode* pHips = b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
            FbxAnimStack* pStack = b.AddStack("Take", c.m_Start, c.m_Stop);
            for (int i = 0; i < c.m_nAnimated; ++i)
                pStack->AddChannel(b.AddNode(pHips, "Joint", FbxNodeAttribute::eSkeleton))
                    ->m_Translation.AddToTail(FbxVectorKey{FbxTime(0), FbxVector4(1, 0, 0)});
            for (int i = 0; i < c.m_nTurned; ++i)
                b.SetRest(b.AddNode(pHips, "Turned", FbxNodeAttribute::eSkeleton), FbxVector4(10, 0, 0), FbxVector4(0, 0, 30));
        });
        file.m_nTimeMode = c.m_nTimeMode;
        file.m_CustomFrameRate = c.m_CustomRate;
        m_Log.Clear();
        EXPECT_EQ(Read("take.fbx"), nullptr);
        EXPECT_EQ(m_Log.Warnings(), std::string("Error! ") + c.m_pWhy + "\n");
        EXPECT_STREQ(m_Reader.GetRefusalReason(), c.m_pWhy);
        EXPECT_EQ(g_pDataModel->NumElementsInFile(g_pDataModel->FindOrCreateFileId("take.fbx")), 0);
    }
}

// Frames are counted in whole ticks as they are baked: a take of exactly the frames that are baked
// passes at every rate, and one frame more is refused with the count that was compared.
TEST_F(FbxAnimationTest, TakeOfTheLimitPassesAtEveryRate)
{
    const struct
    {
        FbxTime::EMode m_Mode;
        double m_CustomRate;
        const char* m_pRate;
    } kCases[] = {
        {FbxTime::eFrames24, 0, "24"},        {FbxTime::ePAL, 0, "25"},       {FbxTime::eFrames30, 0, "30"},
        {FbxTime::eNTSCFullFrame, 0, "29.97"}, {FbxTime::eFrames60, 0, "60"}, {FbxTime::eFrames120, 0, "120"},
        {FbxTime::eCustom, 12.5, "12.5"},     {FbxTime::eCustom, 7.3, "7.3"},
    };
    const int64_t limit = CDmFbxSerializer::kMaxTakeFrames;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pRate);
        FbxTime::SetGlobalTimeMode(c.m_Mode, c.m_CustomRate);
        for (const int64_t frames : {limit, limit + 1})
        {
            // Hips sits still: it is placed once, whatever the take's length.
            FbxMemoryFile& file = AddFile("take.fbx", [&](CFbxSceneBuilder& b) {
                b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
                b.AddStack("Take", Frame(0, c.m_Mode), Frame(frames - 1, c.m_Mode));
            });
            file.m_nTimeMode = c.m_Mode;
            file.m_CustomFrameRate = c.m_CustomRate;
            m_Log.Clear();
            CDmElement* pRoot = Read("take.fbx");
            if (frames == limit)
            {
                ASSERT_TRUE(pRoot) << m_Log.Warnings();
                const Keys<Vector> keys = KeysOf<Vector>(ClipOf(pRoot), "Hips_p");
                EXPECT_EQ(keys.m_Times, (std::vector<int>{0, SecondsToTicks(Frame(limit - 1, c.m_Mode).GetSecondDouble())}));
                g_pDataModel->UnloadFile(pRoot->GetFileId());
                continue;
            }
            EXPECT_EQ(pRoot, nullptr);
            EXPECT_EQ(m_Log.Warnings(), std::string("Error! FBX take Take spans 1000001 frames at ") + c.m_pRate +
                                            " frames per second, more than the 1000000 that are baked\n");
        }
    }
}

// A still node is placed once. Its keys are those that appending its placement at every frame
// leaves: the first and the last, and between them those the log's reduction keeps through the
// rounding of its blend (a node away from its parent or turned on it). Still nodes that keep two
// keys whatever the times cost nothing per frame and do not count against the node frames.
TEST_F(FbxAnimationTest, StillNodesArePlacedOnce)
{
    const FbxTime::EMode mode = FbxTime::eNTSCFullFrame;
    const int frames = 200000;
    const int near = int(CDmFbxSerializer::kMaxTakeNodeFrames / frames);
    const struct
    {
        const char* m_pName;
        FbxVector4 m_Position, m_Turn;
    } kStill[] = {
        {"Far", FbxVector4(173.25, -40.5, 9.75), FbxVector4()},
        {"Turned", FbxVector4(), FbxVector4(13, 71, -33)},
        {"FarTurned", FbxVector4(-1000.125, 3, 77), FbxVector4(0, 0, 123)},
    };
    AddFile("still.fbx", [&](CFbxSceneBuilder& b) {
        FbxNode* pHips = b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
        for (int i = 0; i < near; ++i)
            b.SetRest(b.AddNode(pHips, ("Near" + std::to_string(i)).c_str(), FbxNodeAttribute::eSkeleton), FbxVector4(0, i % 6, 0));
        for (const auto& still : kStill)
            b.SetRest(b.AddNode(pHips, still.m_pName, FbxNodeAttribute::eSkeleton), still.m_Position, still.m_Turn);
        FbxNode* pArm = b.AddNode(pHips, "Arm", FbxNodeAttribute::eSkeleton);
        b.SetRest(b.AddNode(pArm, "Hand", FbxNodeAttribute::eSkeleton), FbxVector4(2, 0, 0));
        FbxAnimStack* pStack = b.AddStack("Take", FbxTime(0), Frame(frames - 1, mode));
        FbxNodeChannel* pChannel = pStack->AddChannel(pArm);
        pChannel->m_Translation.AddToTail(FbxVectorKey{FbxTime(0), FbxVector4(0, 0, 0)});
        pChannel->m_Translation.AddToTail(FbxVectorKey{Frame(frames - 1, mode), FbxVector4(frames - 1, 0, 0)});
    }).m_nTimeMode = mode;
    CDmElement* pRoot = Read("still.fbx");
    ASSERT_TRUE(pRoot) << m_Log.Warnings();
    const CDmeChannelsClip* pClip = ClipOf(pRoot);
    std::vector<DmeTime_t> times;
    for (int i = 0; i < frames; ++i)
        times.push_back(DmeTime_t(SecondsToTicks(Frame(i, mode).GetSecondDouble())));
    const int last = times.back().GetTenthsOfMS();
    EXPECT_EQ(KeysOf<Vector>(pClip, "Hips_p").m_Times, (std::vector<int>{0, last}));
    EXPECT_EQ(KeysOf<Quaternion>(pClip, "Hips_o").m_Times, (std::vector<int>{0, last}));
    const Keys<Vector> nearLast = KeysOf<Vector>(pClip, ("Near" + std::to_string(near - 1) + "_p").c_str());
    EXPECT_EQ(nearLast.m_Times, (std::vector<int>{0, last}));
    EXPECT_EQ(nearLast.m_Values, (std::vector<Vector>{Vector(0, float((near - 1) % 6), 0), Vector(0, float((near - 1) % 6), 0)}));
    // Each still channel holds the keys of its first value appended at every frame.
    const auto appendedEveryFrame = [&]<class T>(const Keys<T>& keys) {
        Keys<T> expected;
        CDmeTypedLog<T>* pLog = CreateElement<CDmeTypedLog<T>>("every frame", pRoot->GetFileId());
        pLog->AddNewLayer();
        for (const DmeTime_t t : times)
            pLog->AppendKey(t, keys.m_Values.front(), 0);
        for (int k = 0; k < pLog->GetTopLayer()->GetKeyCount(); ++k)
        {
            expected.m_Times.push_back(pLog->GetKeyTime(k).GetTenthsOfMS());
            expected.m_Values.push_back(pLog->GetKeyValue(k));
        }
        return expected;
    };
    for (const auto& still : kStill)
    {
        SCOPED_TRACE(still.m_pName);
        const Keys<Vector> position = KeysOf<Vector>(pClip, (std::string(still.m_pName) + "_p").c_str());
        const Keys<Quaternion> orientation = KeysOf<Quaternion>(pClip, (std::string(still.m_pName) + "_o").c_str());
        ASSERT_FALSE(position.m_Values.empty());
        ASSERT_FALSE(orientation.m_Values.empty());
        const Keys<Vector> expectedPosition = appendedEveryFrame(position);
        const Keys<Quaternion> expectedOrientation = appendedEveryFrame(orientation);
        EXPECT_EQ(position.m_Times, expectedPosition.m_Times);
        EXPECT_EQ(position.m_Values, expectedPosition.m_Values);
        EXPECT_EQ(orientation.m_Times, expectedOrientation.m_Times);
        EXPECT_EQ(orientation.m_Values, expectedOrientation.m_Values);
    }
    // The log keeps more than two keys of some: the replay is what decided them.
    EXPECT_GT(KeysOf<Quaternion>(pClip, "FarTurned_o").m_Times.size(), 2u);
    // The arm slides a unit a frame: a key per frame, off the tick grid; the hand rides on it.
    const Keys<Vector> arm = KeysOf<Vector>(pClip, "Arm_p");
    ASSERT_GE(arm.m_Times.size(), 3u);
    EXPECT_EQ(arm.m_Values.back(), Vector(float(frames - 1), 0, 0));
    EXPECT_EQ(KeysOf<Vector>(pClip, "Hand_p").m_Values, (std::vector<Vector>{Vector(2, 0, 0), Vector(2, 0, 0)}));
    g_pDataModel->UnloadFile(pRoot->GetFileId());
}

// Animation uses the node tree only: the layer is asked to leave geometry out, a model conversion
// asks for it.
TEST_F(FbxAnimationTest, GeometryIsLeftOutOfTheImport)
{
    for (const bool bAnimation : {false, true})
    {
        AddFile("mesh.fbx", [](CFbxSceneBuilder& b) { b.AddNode(nullptr, "Body", FbxNodeAttribute::eMesh); });
        m_Reader.SetAnimation(bAnimation);
        CDmElement* pRoot = Read("mesh.fbx");
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(m_BackEnd.GetLastImportOptions().m_bGeometry, !bAnimation);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}
} // namespace
