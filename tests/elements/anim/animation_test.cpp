// An animation as the readers build it with "-a": an animation list with one channels clip whose
// play channels drive two joints' transforms, played, saved through both encodings and read back.
#include <string>
#include <vector>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/geometry/dmedag.h"
#include "tests/elements/logtest.h"

namespace
{

using AnimationTest = LogTest;

// Times count tenths of a millisecond, so the whole motion lasts a tenth of a second. The gap from
// 333 to 667 is 334, which puts time 500 exactly halfway: (500 - 333) / 334 = 0.5.
constexpr int kKeyTimes[] = {0, 333, 667, 1000};

// The motion of one joint, indexed by key: entry i of both arrays belongs to kKeyTimes[i].
struct JointMotion_t
{
    const char* pName;
    Vector positions[4];
    Quaternion orientations[4];
};

// Unit quaternions whose floats survive the normalisation on reading.
const Quaternion kHalfTurnX(1, 0, 0, 0), kIdentity(0, 0, 0, 1), kHalfTurnZ(0, 0, 1, 0);
// Four halves have a squared length of exactly 1. w = 0.5 is the cosine of half the angle, so this
// turns by 120 degrees about (1, 1, 1).
const Quaternion kThirdTurn(0.5f, 0.5f, 0.5f, 0.5f);

// The hip moves and turns unevenly; the knee holds still, so its logs keep only their ends.
const JointMotion_t kMotion[] = {
    {"hip", {Vector(0, 0, 0), Vector(1, 0, 0), Vector(3, 0, 0), Vector(6, 0, 0)},
     {kHalfTurnX, kIdentity, kHalfTurnZ, kThirdTurn}},
    {"knee", {Vector(0, 2, 0), Vector(0, 2, 0), Vector(0, 2, 0), Vector(0, 2, 0)},
     {kHalfTurnZ, kHalfTurnZ, kHalfTurnZ, kHalfTurnZ}},
};

// What the joints should show at one time. Unlike in JointMotion_t the arrays are indexed by
// joint, in the order of kMotion.
struct Pose_t
{
    int nTime;
    Vector positions[2];
    Quaternion orientations[2];
};

// Before the first key the first pose, halfway between keys 333 and 667 the halfway pose (a quarter
// turn about z), after the last key the last pose.
const Pose_t kPoses[] = {
    {-100, {Vector(0, 0, 0), Vector(0, 2, 0)}, {kHalfTurnX, kHalfTurnZ}},
    {500, {Vector(2, 0, 0), Vector(0, 2, 0)}, {RotationZ(90), kHalfTurnZ}},
    {1200, {Vector(6, 0, 0), Vector(0, 2, 0)}, {kThirdTurn, kHalfTurnZ}},
};

// Builds the tree in the given file and returns its root. The channels go into the clip as
// position, then orientation, joint by joint: hip_p, hip_o, knee_p, knee_o. PlayAt and the channel
// indices in the test rely on that order.
CDmElement* BuildAnimation(DmFileId_t file)
{
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", file));
    CDmeModel* pModel = CreateElement<CDmeModel>("model", file);
    pRoot->SetValue<DmElementHandle_t>("skeleton", pModel->GetHandle());

    CDmeAnimationList* pList = CreateElement<CDmeAnimationList>("anim", file);
    CDmeChannelsClip* pClip = CreateElement<CDmeChannelsClip>("anim", file);
    pList->AddAnimation(pClip);
    pRoot->SetValue<DmElementHandle_t>("animationList", pList->GetHandle());
    // Root and model refer to the same list, so the saved tree holds an element reached by two
    // paths.
    pModel->SetValue<DmElementHandle_t>("animationList", pList->GetHandle());

    CDmeDag* pParent = pModel;
    for (const JointMotion_t& motion : kMotion)
    {
        CDmeJoint* pJoint = CreateElement<CDmeJoint>(motion.pName, file);
        pParent->AddChild(pJoint);
        pModel->AddJoint(pJoint);
        // The next joint hangs below this one, which makes the knee a child of the hip, while the
        // model's joint list stays flat.
        pParent = pJoint;

        CDmeTransform* pTransform = pJoint->GetTransform();
        const std::string name = motion.pName;
        CDmeChannel* pPosition = CreateElement<CDmeChannel>((name + "_p").c_str(), file);
        pPosition->SetMode(CDmeChannel::MODE_PLAY);
        pPosition->SetOutput(pTransform, "position");
        CDmeTypedLog<Vector>* pPositionLog = pPosition->CreateLog<Vector>();
        pClip->AddChannel(pPosition);
        CDmeChannel* pOrientation = CreateElement<CDmeChannel>((name + "_o").c_str(), file);
        pOrientation->SetMode(CDmeChannel::MODE_PLAY);
        pOrientation->SetOutput(pTransform, "orientation");
        CDmeTypedLog<Quaternion>* pOrientationLog = pOrientation->CreateLog<Quaternion>();
        pClip->AddChannel(pOrientation);

        for (int i = 0; i < 4; ++i)
        {
            // The thresholds in force during this call decide which keys stay, so a caller must
            // set them before building.
            pPositionLog->AppendKey(DmeTime_t(kKeyTimes[i]), motion.positions[i], 0);
            pOrientationLog->AppendKey(DmeTime_t(kKeyTimes[i]), motion.orientations[i], 0);
        }
    }
    // With start and offset both zero, a time given to the clip is the same time in the logs: 500
    // reads the logs at 500.
    pClip->SetStartTime(DmeTime_t(0));
    pClip->SetTimeOffset(DmeTime_t(0));
    pClip->SetDuration(DmeTime_t(1000));
    return pRoot;
}

// Plays every channel of the root's animation at the time; the joints' transforms in joint order.
std::vector<CDmeTransform*> PlayAt(CDmElement* pRoot, int nTime)
{
    const CDmeAnimationList* pList = pRoot->FindAttribute("animationList")->GetValueElement<CDmeAnimationList>();
    CDmeChannelsClip* pClip = pList ? pList->GetAnimation(0) : nullptr;
    std::vector<CDmeTransform*> transforms;
    if (!pClip)
        return transforms;
    // Poses at -100 and 1200 lie outside the clip's 0 to 1000 and are meant to reach the logs' end
    // keys.
    const DmeTime_t time = pClip->ToChildMediaTime(DmeTime_t(nTime), false);
    for (int i = 0; i < pClip->GetChannelCount(); ++i)
    {
        CDmeChannel* pChannel = pClip->GetChannel(i);
        pChannel->SetCurrentTime(time);
        pChannel->Operate();
        // Both channels of a joint write to one transform, so the even ones, the position
        // channels, give each joint once. The orientation follows in the next pass, before the
        // caller reads the transform.
        if (i % 2 == 0)
            transforms.push_back(static_cast<CDmeTransform*>(pChannel->GetToElement()));
    }
    return transforms;
}

void ExpectPoses(CDmElement* pRoot, const char* pWhat)
{
    for (const Pose_t& pose : kPoses)
    {
        const std::vector<CDmeTransform*> transforms = PlayAt(pRoot, pose.nTime);
        // A root without a playable clip gives an empty vector; stopping here keeps the indexing
        // below in range. Only this function ends, and the calling test goes on.
        ASSERT_EQ(transforms.size(), 2u) << pWhat;
        for (int j = 0; j < 2; ++j)
        {
            const Vector& position = transforms[j]->GetPosition();
            EXPECT_NEAR(position.x, pose.positions[j].x, 1e-5f) << pWhat << " " << pose.nTime << " " << j;
            EXPECT_NEAR(position.y, pose.positions[j].y, 1e-5f) << pWhat << " " << pose.nTime << " " << j;
            EXPECT_NEAR(position.z, pose.positions[j].z, 1e-5f) << pWhat << " " << pose.nTime << " " << j;
            EXPECT_TRUE(SameRotation(transforms[j]->GetOrientation(), pose.orientations[j], 1e-2f))
                << pWhat << " " << pose.nTime << " " << j;
        }
    }
}

TEST_F(AnimationTest, ChannelsClipPlaysJointsAndRoundTrips)
{
    // The readers' thresholds: keys that the neighbours reproduce to a millionth go.
    CLogThresholdScope<Vector> vectorThreshold(1e-6f);
    CLogThresholdScope<Quaternion> quaternionThreshold(1e-6f);
    // Both threshold scopes must already be alive here, because redundant keys are dropped while
    // the logs are filled.
    CDmElement* pRoot = BuildAnimation(m_File);

    CDmeChannelsClip* pClip =
        pRoot->FindAttribute("animationList")->GetValueElement<CDmeAnimationList>()->GetAnimation(0);
    ASSERT_EQ(pClip->GetChannelCount(), 4);
    // All four hip keys stay: a line from key 0 to key 667 would pass x = 1.5 at 333, where the
    // key holds 1.
    EXPECT_EQ(KeyTimes(pClip->GetChannel(0)->GetLog()->GetLayer(0)), (std::vector<int>{0, 333, 667, 1000}));
    EXPECT_EQ(KeyTimes(pClip->GetChannel(2)->GetLog()->GetLayer(0)), (std::vector<int>{0, 1000}));
    EXPECT_EQ(KeyTimes(pClip->GetChannel(3)->GetLog()->GetLayer(0)), (std::vector<int>{0, 1000}));
    ExpectPoses(pRoot, "built");

    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        // Compared before anything is played on the copy. The original still holds the pose of
        // time 1200 from the check above, and playing the copy at 0 would move its hip away from
        // that.
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false)) << pEncoding;
        // The reloaded channels drive the reloaded joints.
        const std::vector<CDmeTransform*> transforms = PlayAt(pRead, 0);
        ASSERT_EQ(transforms.size(), 2u);
        for (CDmeTransform* pTransform : transforms)
        {
            // The original tree is still in memory, so a channel wrongly bound to it would show up
            // by its file id.
            EXPECT_EQ(pTransform->GetFileId(), pRead->GetFileId()) << pEncoding;
            // No expected pose has this position, so the poses below can only match if the
            // reloaded channels really write to these transforms.
            pTransform->SetPosition(Vector(9, 9, 9));
        }
        ExpectPoses(pRead, pEncoding);
    }
}

}  // namespace
