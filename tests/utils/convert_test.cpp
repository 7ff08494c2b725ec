// The built converter run on QSK fixtures, its files read back through the data model; and the
// inputs and outputs it refuses.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "tests/utils/scenepressrun.h"

namespace
{
class ConvertTest : public ScenepressTest
{
protected:
    // Converts the QSK fixture; the root read back from the written file, or null.
    CDmElement* Convert(const char* pFixture, const std::vector<std::string>& options, std::string* pHeader = nullptr)
    {
        return ConvertFile(std::string(SP_FIXTURES_DIR) + "/qsk/" + pFixture, options, pHeader);
    }
};

std::vector<std::string> Names(const CDmeModel* pModel)
{
    std::vector<std::string> names;
    for (int i = 0; i < pModel->GetJointCount(); ++i)
        names.push_back(pModel->GetJoint(i)->GetName());
    return names;
}

void ExpectNear(const Vector& a, const Vector& b, const char* pWhat)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-5) << pWhat << " component " << i;
}

void CheckSkinnedModel(const CDmElement* pRoot)
{
    ASSERT_TRUE(pRoot);
    const CDmAttribute* pSkeleton = pRoot->FindAttribute("skeleton");
    ASSERT_TRUE(pSkeleton);
    const CDmeModel* pModel = pSkeleton->GetValueElement<CDmeModel>();
    ASSERT_TRUE(pModel);
    EXPECT_STREQ(pModel->GetName(), "skinned");
    EXPECT_EQ(pRoot->FindAttribute("model")->GetValueElement<CDmeModel>(), pModel);

    // Joints: a child listed before its parent still comes after it.
    ASSERT_EQ(Names(pModel), (std::vector<std::string>{"hips", "spine", "leg", "head"}));
    EXPECT_EQ(pModel->GetJoint(1)->GetParent(), pModel->GetJoint(0));
    EXPECT_EQ(pModel->GetJoint(2)->GetParent(), pModel->GetJoint(0));
    EXPECT_EQ(pModel->GetJoint(3)->GetParent(), pModel->GetJoint(1));
    EXPECT_FALSE(pModel->GetJoint(0)->HasAttribute("__rootJoint"));  // not saved
    // The root joint is turned from Z up to Y up, the others keep their lines' values.
    ExpectNear(pModel->GetJoint(0)->GetTransform()->GetPosition(), Vector(0, 10, 0), "hips");
    ExpectNear(pModel->GetJoint(1)->GetTransform()->GetPosition(), Vector(0, 0, 5), "spine");
    Quaternion q;
    RadianAnglesToQuaternion(RadianAngles(0, 0, 0.5f), q);
    EXPECT_EQ(pModel->GetJoint(1)->GetTransform()->GetOrientation(), q);
    const CDmeTransformList* pBindPose = pModel->FindBaseState("bind");
    ASSERT_TRUE(pBindPose);
    ASSERT_EQ(pBindPose->GetTransformCount(), 4);
    ExpectNear(pBindPose->GetTransform(2)->GetPosition(), Vector(2, 0, -1), "leg in bind pose");

    // The mesh under its own node.
    const CDmeDag* pDag = pModel->GetChild(1);
    ASSERT_TRUE(pDag);
    EXPECT_STREQ(pDag->GetName(), "skinned");
    const CDmeMesh* pMesh = dynamic_cast<const CDmeMesh*>(pDag->GetShape());
    ASSERT_TRUE(pMesh);
    EXPECT_STREQ(pMesh->GetName(), "skinnedShape");
    ASSERT_EQ(pMesh->FaceSetCount(), 2);
    const char* materials[] = {"skin", "cloth"};
    for (int i = 0; i < 2; ++i)
    {
        const CDmeFaceSet* pFaceSet = pMesh->GetFaceSet(i);
        EXPECT_STREQ(pFaceSet->GetName(), materials[i]);
        EXPECT_STREQ(pFaceSet->GetMaterial()->GetMaterialName(), materials[i]);
        ASSERT_EQ(pFaceSet->NumIndices(), 4);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(pFaceSet->GetIndices()[j], 3 * i + j);
        EXPECT_EQ(pFaceSet->GetIndices()[3], -1);
    }

    CDmeVertexData* pBind = pMesh->GetBindBaseState();
    ASSERT_TRUE(pBind);
    EXPECT_TRUE(pBind->IsVCoordinateFlipped());
    EXPECT_EQ(pBind->VertexCount(), 6);
    // The last vertex shares the first one's position, and with it its weights.
    const Vector positions[] = {Vector(0, 0, 0), Vector(1, 5, 0), Vector(0, 9, -1), Vector(2, -1, 0), Vector(3, -1, 0)};
    ASSERT_EQ(pBind->GetPositionData().Count(), 5);
    for (int i = 0; i < 5; ++i)
        ExpectNear(pBind->GetPositionData()[i], positions[i], "position");
    EXPECT_EQ(pBind->GetVertexIndexData(CDmeVertexDataBase::FIELD_POSITION)[5], 0);
    const struct
    {
        int m_nJoints[3];
        float m_flWeights[3];
    } skin[] = {
        {{0, -1, -1}, {1, 0, 0}}, {{1, 0, -1}, {0.75f, 0.25f, 0}}, {{3, -1, -1}, {1, 0, 0}},
        {{2, -1, -1}, {1, 0, 0}}, {{2, 0, -1}, {0.5f, 0.5f, 0}},
    };
    for (int i = 0; i < 5; ++i)
    {
        const int nVertex = pBind->GetVertexIndexData(CDmeVertexDataBase::FIELD_POSITION).Find(i);
        ASSERT_TRUE(pBind->GetJointIndices(nVertex) && pBind->GetJointWeights(nVertex));
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_EQ(pBind->GetJointIndices(nVertex)[j], skin[i].m_nJoints[j]) << "position " << i;
            EXPECT_FLOAT_EQ(pBind->GetJointWeights(nVertex)[j], skin[i].m_flWeights[j]) << "position " << i;
        }
    }
    EXPECT_EQ(pBind->GetNormalData().Count(), 2);
}

TEST_F(ConvertTest, SkinnedModelInBothEncodings)
{
    CDmElement* pText = Convert("skinned.qsk", {});
    CheckSkinnedModel(pText);
    CDmElement* pBinary = Convert("skinned.qsk", {"-binary"});
    CheckSkinnedModel(pBinary);
    EXPECT_TRUE(TreesMatch(pText, pBinary, false));
}

// The fixture's time lines run from frame 5 to 15.
void CheckAnimation(const CDmElement* pRoot, int nStart, int nDuration)
{
    ASSERT_TRUE(pRoot);
    EXPECT_FALSE(pRoot->HasAttribute("model"));
    const CDmeAnimationList* pList = pRoot->FindAttribute("animationList")->GetValueElement<CDmeAnimationList>();
    ASSERT_TRUE(pList);
    const CDmeChannelsClip* pClip = pList->GetAnimation(0);
    ASSERT_TRUE(pClip);
    EXPECT_STREQ(pClip->GetName(), "anim");
    EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), nStart);
    EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), nDuration);
    const CDmeModel* pModel = pRoot->FindAttribute("skeleton")->GetValueElement<CDmeModel>();
    ASSERT_TRUE(pModel && pModel->GetJointCount() == 2);
    ASSERT_EQ(pClip->GetChannelCount(), 4);
    const char* outputs[] = {"position", "orientation", "position", "orientation"};
    for (int i = 0; i < 4; ++i)
    {
        CDmeChannel* pChannel = pClip->GetChannel(i);
        ASSERT_TRUE(pChannel);
        EXPECT_EQ(pChannel->GetToElement(), pModel->GetJoint(i / 2)->GetTransform());
        EXPECT_STREQ(pChannel->GetOutputAttribute()->GetName(), outputs[i]);
        ASSERT_TRUE(pChannel->GetLog());
        EXPECT_EQ(pChannel->GetLog()->GetDataType(), i % 2 ? AT_QUATERNION : AT_VECTOR3);
    }
    // Every frame moves the hips and turns the knee: one key per frame unless the frames share a time.
    const int nKeys = nDuration ? 11 : 1;
    const CDmeTypedLog<Vector>* pHips = dynamic_cast<CDmeTypedLog<Vector>*>(pClip->GetChannel(0)->GetLog());
    const CDmeTypedLog<Quaternion>* pKnee = dynamic_cast<CDmeTypedLog<Quaternion>*>(pClip->GetChannel(3)->GetLog());
    ASSERT_TRUE(pHips && pKnee && pHips->GetTopLayer() && pKnee->GetTopLayer());
    EXPECT_EQ(pHips->GetTopLayer()->GetKeyCount(), nKeys);
    EXPECT_EQ(pHips->GetKeyTime(0).GetTenthsOfMS(), nStart);
    EXPECT_EQ(pKnee->GetTopLayer()->GetKeyCount(), nKeys);
    EXPECT_EQ(pHips->GetKeyValue(nKeys - 1), Vector(0, 100, 0));
    EXPECT_EQ(pModel->GetJoint(0)->GetTransform()->GetPosition(), Vector(0, nDuration ? 0 : 100, 0));
}

TEST_F(ConvertTest, AnimationInBothEncodings)
{
    CDmElement* pText = Convert("anim.qsk", {"-a"});
    CheckAnimation(pText, 1666, 3334);
    CDmElement* pBinary = Convert("anim.qsk", {"-a", "-binary"});
    CheckAnimation(pBinary, 1666, 3334);
    EXPECT_TRUE(TreesMatch(pText, pBinary, false));
}

TEST_F(ConvertTest, FrameRateOfAnimation)
{
    // Frames 5 to 15, times rounded down; rates that are no number, zero or negative take the lowest
    // rate, whose frames all fall on time 0.
    const struct
    {
        const char* m_pRate;
        int m_nStart;
        int m_nDuration;
    } cases[] = {{"24", 2083, 4167}, {"60", 833, 1667}, {"0", 0, 0}, {"-5", 0, 0}, {"fast", 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pRate);
        CheckAnimation(Convert("anim.qsk", {"-a", "-fps", c.m_pRate}), c.m_nStart, c.m_nDuration);
    }
}

// "-o" with an empty name writes nowhere: not beside the input, not a hidden ".zef".
TEST_F(ConvertTest, AnEmptyOutputNameIsRefused)
{
    const std::string input = m_Dir + "/in.qsk";
    std::filesystem::copy_file(std::string(SP_FIXTURES_DIR) + "/qsk/skinned.qsk", input);
    const RunResult run = RunScenepress({"-i", input, "-o", ""}, m_Dir);
    EXPECT_EQ(run.m_nExitCode, 0);
    EXPECT_NE(run.m_Output.find("Error! Output file name is empty\n"), std::string::npos) << run.m_Output;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // The run's own folder, hidden names included.
    EXPECT_EQ(files, (std::vector<std::string>{"in.qsk", "stdout.txt"}));
}

// Why an FBX file was refused is said once, by the reader's line or else by the refusal line.
TEST_F(ConvertTest, ARefusalReasonIsPrintedOnce)
{
    // A binary file whose first record ends past the end of the file.
    std::string damaged = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0';
    const uint32_t header[] = {7400, 1000, 0, 0};
    damaged.append(reinterpret_cast<const char*>(header), sizeof(header));
    damaged += std::string("\x07Objects") + std::string(13, '\0');
    const struct
    {
        const char* name;
        std::string content;  // none: the file does not exist
        const char* reason;   // a part of the reason that no other line holds
    } cases[] = {
        {"missing.fbx", "", "File not found or not readable"},
        {"damaged.fbx", damaged, "Objects"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string input = m_Dir + "/" + c.name;
        if (!c.content.empty())
            std::ofstream(input, std::ios::binary) << c.content;
        const RunResult run = RunScenepress({"-i", input, "-o", m_Dir + "/out.zef"}, m_Dir);
        EXPECT_EQ(run.m_nExitCode, 0);
        EXPECT_NE(run.m_Output.find("Error! Couldn't read file: " + input + "\n"), std::string::npos) << run.m_Output;
        EXPECT_EQ(CountOccurrences(run.m_Output, c.reason), 1u) << run.m_Output;
    }
}

// A run that a fatal error ends while it reads its input names the input in its last line: when
// memory runs out in the middle of a large file, the output still says which file it was.
TEST_F(ConvertTest, AFatalErrorNamesTheInputLast)
{
    const std::string input = std::string(SP_FIXTURES_DIR) + "/qsk/broken.qsk";
    const RunResult run = RunScenepress({"-i", input, "-o", m_Dir + "/out.zef"}, m_Dir);
    EXPECT_EQ(run.m_nExitCode, 255);
    EXPECT_TRUE(run.m_Output.ends_with(" : node error : node id 0 already defined\nError! Stopped while converting file: " + input +
                                       "\n"))
        << run.m_Output;
}

// The header carries the format name and its current version.
TEST_F(ConvertTest, HeaderNamesTheModelFormat)
{
    const struct
    {
        std::vector<std::string> m_Options;
        const char* m_pHeader;
    } cases[] = {
        {{}, "<!-- zef encoding keyvalues2 1 format model 15 -->"},
        {{"-binary"}, "<!-- zef encoding binary 4 format model 15 -->"},
    };
    for (const auto& c : cases)
    {
        std::string header;
        Convert("skinned.qsk", c.m_Options, &header);
        EXPECT_EQ(header, c.m_pHeader);
    }
}
}  // namespace
