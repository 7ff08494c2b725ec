// Animation: the animation list and channels clip, one position and one orientation channel per
// joint, one key per frame, the clip's time frame from the "time" lines.
#include <string>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "tests/importers/qsk/qsktest.h"

namespace
{
using QskAnimationTest = QskTest;

// Joints r (root, moving along y by the square of the frame), a (still) and b (no skeleton lines).
std::string Animation(int nFirst, int nLast, const char* pPreamble = "// UPAXIS=Y\n")
{
    std::string text = std::string(pPreamble) + "version 1\nnodes\n0 \"r\" -1\n1 \"a\" 0\n2 \"b\" 0\nend\nskeleton\n";
    for (int f = nFirst; f <= nLast; ++f)
        text += "time " + std::to_string(f) + "\n0 0 " + std::to_string(f * f) + " 0 0 0 0\n1 1 2 3 0 0 0\n";
    return text + "end\n";
}

CDmeChannelsClip* Clip(const CDmElement* pRoot)
{
    const CDmAttribute* pList = pRoot ? pRoot->FindAttribute("animationList") : nullptr;
    const CDmeAnimationList* pAnimations = pList ? pList->GetValueElement<CDmeAnimationList>() : nullptr;
    return pAnimations ? pAnimations->GetAnimation(0) : nullptr;
}

template <class T>
CDmeTypedLog<T>* ChannelLog(const CDmeChannelsClip* pClip, int nChannel)
{
    CDmeChannel* pChannel = pClip->GetChannel(nChannel);
    return pChannel ? dynamic_cast<CDmeTypedLog<T>*>(pChannel->GetLog()) : nullptr;
}

// A root that already has an animation list keeps it: its first clip is the one filled, and
// nothing new is made.
TEST_F(QskAnimationTest, ExistingAnimationListIsReused)
{
    CDmElement* pRoot = Create("DmElement", "root");
    CDmeAnimationList* pList = Make<CDmeAnimationList>("list");
    CDmeChannelsClip* pClip = Make<CDmeChannelsClip>("clip");
    pList->AddAnimation(pClip);
    pRoot->SetValue("animationList", pList->GetHandle());
    const int nElements = g_pDataModel->NumElementsInFile(m_File);

    EXPECT_EQ(CDmQskSerializer::FindOrCreateAnimation(pRoot, "anim"), pClip);
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements);

    // An existing list without a clip gives none, and again makes nothing.
    CDmElement* pBare = Create("DmElement", "bare");
    pBare->SetValue("animationList", Make<CDmeAnimationList>("empty")->GetHandle());
    const int nBefore = g_pDataModel->NumElementsInFile(m_File);
    EXPECT_EQ(CDmQskSerializer::FindOrCreateAnimation(pBare, "anim"), nullptr);
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nBefore);
}

TEST_F(QskAnimationTest, ClipTimeFrameFromTheTimeLines)
{
    const struct
    {
        float m_flFrameRate;
        int m_nFirst, m_nLast;
        int m_nStart, m_nDuration;
    } cases[] = {
        {30, 0, 10, 0, 3333},     // 10 * 10000 / 30, the fraction dropped
        {30, 5, 15, 1666, 3334},  // the start is the first "time" line's frame
        {24, 5, 15, 2083, 4167},
        {24, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        QskReadSettings settings;
        settings.m_bAnimation = true;
        settings.m_flFrameRate = c.m_flFrameRate;
        const CDmeChannelsClip* pClip = Clip(Read(Animation(c.m_nFirst, c.m_nLast), settings));
        ASSERT_TRUE(pClip) << c.m_flFrameRate << " " << c.m_nFirst;
        EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), c.m_nStart) << c.m_flFrameRate << " " << c.m_nFirst;
        EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), c.m_nDuration) << c.m_flFrameRate << " " << c.m_nFirst;
        const CDmeTypedLog<Vector>* pRootPositions = ChannelLog<Vector>(pClip, 0);
        ASSERT_TRUE(pRootPositions);
        EXPECT_EQ(pRootPositions->GetKeyTime(0).GetTenthsOfMS(), c.m_nStart);
    }
}

TEST_F(QskAnimationTest, ChannelsPerJointAndTheirLogs)
{
    QskReadSettings settings;
    settings.m_bAnimation = true;
    CDmElement* pRoot = Read(Animation(0, 10), settings);
    ASSERT_TRUE(pRoot);
    const CDmeModel* pModel = Model(pRoot);
    EXPECT_FALSE(pRoot->HasAttribute("model"));
    EXPECT_EQ(pModel->FindAttribute("animationList")->GetValueElement<CDmElement>(),
              pRoot->FindAttribute("animationList")->GetValueElement<CDmElement>());
    const CDmeChannelsClip* pClip = Clip(pRoot);
    ASSERT_TRUE(pClip);
    EXPECT_STREQ(pClip->GetName(), "test");
    ASSERT_EQ(pModel->GetJointCount(), 3);
    ASSERT_EQ(pClip->GetChannelCount(), 6);
    for (int j = 0; j < 3; ++j)
    {
        const CDmeDag* pJoint = pModel->GetJoint(j);
        const struct
        {
            const char* m_pSuffix;
            const char* m_pOutput;
            const char* m_pLogAttribute;
        } kinds[] = {{"_p", "position", "__posLog"}, {"_o", "orientation", "__rotLog"}};
        for (int k = 0; k < 2; ++k)
        {
            CDmeChannel* pChannel = pClip->GetChannel(2 * j + k);
            ASSERT_TRUE(pChannel);
            // Channels carry the transform's name, which is the default one.
            EXPECT_EQ(std::string(pChannel->GetName()), std::string(pJoint->GetTransform()->GetName()) + kinds[k].m_pSuffix);
            EXPECT_EQ(pChannel->GetMode(), CDmeChannel::MODE_PLAY);
            EXPECT_EQ(pChannel->GetToElement(), pJoint->GetTransform());
            ASSERT_TRUE(pChannel->GetOutputAttribute());
            EXPECT_STREQ(pChannel->GetOutputAttribute()->GetName(), kinds[k].m_pOutput);
            const CDmAttribute* pLogAttribute = pJoint->FindAttribute(kinds[k].m_pLogAttribute);
            ASSERT_TRUE(pLogAttribute);
            EXPECT_TRUE(pLogAttribute->GetFlags() & FATTRIB_DONTSAVE);
            EXPECT_EQ(pLogAttribute->GetValueElement<CDmElement>(), pChannel->GetLog());
        }
    }

    // The root moves on every frame: one key each. The joint without skeleton lines has none and
    // keeps its transform.
    const CDmeTypedLog<Vector>* pRootPositions = ChannelLog<Vector>(pClip, 0);
    ASSERT_TRUE(pRootPositions && pRootPositions->GetTopLayer());
    EXPECT_EQ(pRootPositions->GetTopLayer()->GetKeyCount(), 11);
    EXPECT_EQ(pRootPositions->GetKeyValue(10), Vector(0, 100, 0));
    EXPECT_LT(ChannelLog<Vector>(pClip, 2)->GetTopLayer()->GetKeyCount(), 11);  // the still joint's keys are reduced
    EXPECT_TRUE(ChannelLog<Vector>(pClip, 4)->IsEmpty());
    EXPECT_TRUE(ChannelLog<Quaternion>(pClip, 5)->IsEmpty());
    EXPECT_EQ(pModel->GetJoint(2)->GetTransform()->GetPosition(), Vector(0, 0, 0));

    // Transforms stand in the first frame's pose; the bind pose holds the last one read.
    EXPECT_EQ(pModel->GetJoint(0)->GetTransform()->GetPosition(), Vector(0, 0, 0));
    EXPECT_EQ(pModel->FindBaseState("bind")->GetTransform(0)->GetPosition(), Vector(0, 100, 0));
}

TEST_F(QskAnimationTest, KeysHoldTheRotatedRootValues)
{
    QskReadSettings settings;
    settings.m_bAnimation = true;
    const CDmeChannelsClip* pClip = Clip(Read(Animation(0, 2, ""), settings));
    ASSERT_TRUE(pClip);
    const CDmeTypedLog<Vector>* pRootPositions = ChannelLog<Vector>(pClip, 0);
    ASSERT_TRUE(pRootPositions);
    const Vector p = pRootPositions->GetKeyValue(2);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, 0, 1e-5);
    EXPECT_NEAR(p.z, -4, 1e-5);
    // A child's keys are its lines' values.
    EXPECT_EQ(ChannelLog<Vector>(pClip, 2)->GetKeyValue(0), Vector(1, 2, 3));
}
}  // namespace
