// The built converter run on the FBX fixtures in their ASCII and binary forms and on sample files
// of other exporters. Each written file, read back in either encoding, must hold the tree that the
// reader builds in this process with the same options, saved and reloaded; a few values per
// fixture show that the options reached the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "bench/fbxgen.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/operators/dmecombinationoperator.h"
#include "importers/fbx/fbxsystem.h"
#include "tests/elementtrees.h"
#include "tests/importers/fbx/fbxreadertest.h"
#include "tests/importers/fbx/fbxtestfiles.h"
#include "tests/utils/scenepressrun.h"

namespace
{
class FbxConvertTest : public ScenepressTest
{
protected:
    void SetUp() override
    {
        ScenepressTest::SetUp();
        InstallFbxSystem();
    }
    void TearDown() override
    {
        ShutdownFbxSystem();
        ScenepressTest::TearDown();
    }

    // The converter's file in both encodings against the reader's tree saved and reloaded, which is
    // returned; when the reader returns no tree the converter must write nothing. The converter's
    // output of the text conversion goes to pOutput.
    CDmElement* ConvertAndCompare(const std::string& input, std::vector<std::string> options, CDmFbxSerializer& reader,
                                  std::string* pOutput = nullptr)
    {
        CDmElement* pRead = reader.ReadFBX(input.c_str());
        if (!pRead)
        {
            const std::string output = m_Dir + "/refused.zef";
            options.insert(options.end(), {"-i", input, "-o", output});
            const RunResult run = RunScenepress(options, m_Dir);
            EXPECT_EQ(run.m_nExitCode, 0);
            EXPECT_NE(run.m_Output.find("Error! Couldn't read file: " + input + "\n"), std::string::npos) << run.m_Output;
            EXPECT_FALSE(std::filesystem::exists(output));
            return nullptr;
        }
        CDmElement* pExpected = SaveAndReload(pRead, "keyvalues2");
        g_pDataModel->UnloadFile(pRead->GetFileId());
        EXPECT_TRUE(pExpected);
        CDmElement* pText = ConvertFile(input, options, nullptr, pOutput);
        EXPECT_TRUE(pText && pExpected && TreesMatch(pExpected, pText, false)) << "keyvalues2";
        options.push_back("-binary");
        CDmElement* pBinary = ConvertFile(input, options);
        EXPECT_TRUE(pBinary && pExpected && TreesMatch(pExpected, pBinary, false)) << "binary";
        return pExpected;
    }
};

class FbxFixtureConvertTest : public FbxConvertTest, public testing::WithParamInterface<FbxFileForm>
{
};

TEST_P(FbxFixtureConvertTest, FixturesAsModelsAndAnimation)
{
    const struct
    {
        const char* m_pFixture;
        std::vector<std::string> m_Options;
        std::function<void(CDmFbxSerializer&)> m_SetUp; // the same options on the reader
        std::vector<std::string> m_Output;               // lines the converter prints
        std::function<void(const CDmElement*)> m_Check;
    } kCases[] = {
        {"skinned_quads.fbx",
         {},
         [](CDmFbxSerializer&) {},
         {"Error! FBX mesh (Body) skinned to joint (Spine) but mode Additive isn't supported, only Normalize\n",
          "Warning! FBX Conversion Error \"%s\": Zero skin weights on one or more vertices\n"},
         [](const CDmElement* pRoot) {
             const CDmeModel* pModel = ModelOf(pRoot);
             ASSERT_TRUE(pModel);
             EXPECT_STREQ(pModel->GetName(), "skinned_quads");
             EXPECT_EQ(pRoot->FindAttribute("model")->GetValueElement<CDmeModel>(), pModel);
             EXPECT_EQ(JointNames(pModel), (std::vector<std::string>{"Rig", "Hips", "Spine", "Body"}));
             EXPECT_FALSE(pModel->GetJoint(0)->HasAttribute("__rootNode"));
             EXPECT_FALSE(pModel->HasAttribute("__rootElement"));
             EXPECT_EQ(ConversionErrors(pRoot), std::vector<std::string>{"Zero skin weights on one or more vertices"});
             const CDmeMesh* pMesh = FindMesh(pModel, "Body");
             ASSERT_TRUE(pMesh);
             EXPECT_EQ(FieldIndices(pMesh->GetBindBaseState(), "positions"), (std::vector<int>{0, 1, 4, 3, 1, 2, 5, 4}));
             EXPECT_EQ(FaceSets(pMesh).size(), 2u);
         }},
        // A file without takes still saves its model with "-a", without meshes.
        {"skinned_quads.fbx",
         {"-a"},
         [](CDmFbxSerializer& r) { r.SetAnimation(true); },
         {},
         [](const CDmElement* pRoot) {
             EXPECT_FALSE(pRoot->HasAttribute("model"));
             EXPECT_FALSE(pRoot->HasAttribute("animationList"));
             EXPECT_EQ(JointNames(ModelOf(pRoot)).size(), 4u);
             EXPECT_EQ(FindMesh(ModelOf(pRoot), "Body"), nullptr);
         }},
        {"anim24.fbx",
         {"-a"},
         [](CDmFbxSerializer& r) { r.SetAnimation(true); },
         {},
         [](const CDmElement* pRoot) {
             const CDmeChannelsClip* pClip = ClipOf(pRoot);
             ASSERT_TRUE(pClip);
             EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), 20000);
             EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), 5000);
             EXPECT_EQ(pClip->GetChannelCount(), 6);
             EXPECT_EQ(ModelOf(pRoot)->FindAttribute("animationList")->GetValueElement<CDmElement>(),
                       pRoot->FindAttribute("animationList")->GetValueElement<CDmElement>());
         }},
        // What the baked keys leave out is said with "-a"; the model plays nothing.
        {"layered.fbx",
         {"-a"},
         [](CDmFbxSerializer& r) { r.SetAnimation(true); },
         {"Warning! FBX Conversion Error \"%s\": 2 animation layers above the base are not played\n",
          "Warning! FBX Conversion Error \"%s\": TCB keys are evaluated as auto tangents\n"},
         [](const CDmElement* pRoot) {
             ASSERT_TRUE(ClipOf(pRoot));
             EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"2 animation layers above the base are not played",
                                                                           "TCB keys are evaluated as auto tangents"}));
         }},
        {"layered.fbx",
         {},
         [](CDmFbxSerializer&) {},
         {},
         [](const CDmElement* pRoot) { EXPECT_EQ(ConversionErrors(pRoot), std::vector<std::string>{}); }},
        {"blendshape.fbx",
         {"-ufc"},
         [](CDmFbxSerializer& r) { r.SetUnderscoreCorrective(true); },
         {},
         [](const CDmElement* pRoot) {
             const CDmAttribute* p = pRoot->FindAttribute("combinationOperator");
             const CDmeCombinationOperator* pOperator = p ? p->GetValueElement<CDmeCombinationOperator>() : nullptr;
             ASSERT_TRUE(pOperator);
             ASSERT_EQ(pOperator->GetControlCount(), 1);
             EXPECT_STREQ(pOperator->GetControl(0)->GetName(), "smile");
         }},
        {"namespaced.fbx",
         {"-removePrefix", "REF", "-addPrefix", "x_"},
         [](CDmFbxSerializer& r) {
             r.SetRemovePrefix("REF");
             r.SetAddPrefix("x_");
         },
         {"Warning! Ignoring Unsupported FBX Node Attribute Type: Lamp.(Light)\n"},
         [](const CDmElement* pRoot) {
             EXPECT_EQ(JointNames(ModelOf(pRoot)), (std::vector<std::string>{"x_erence", "x_Hips", "x_Spine"}));
         }},
        {"ngon.fbx",
         {},
         [](CDmFbxSerializer&) {},
         {},
         [](const CDmElement* pRoot) {
             const CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Fan");
             ASSERT_TRUE(pMesh);
             EXPECT_EQ(FaceSets(pMesh)[0].m_Faces, (std::vector<int>{0, 1, 2, 3, 4, -1, 5, 6, 7, -1}));
         }},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.m_pFixture << " " << testing::PrintToString(c.m_Options));
        const std::string input = FbxFixtureInForm(c.m_pFixture, GetParam());
        CDmFbxSerializer reader;
        c.m_SetUp(reader);
        std::string output;
        const CDmElement* pRoot = ConvertAndCompare(input, c.m_Options, reader, &output);
        ASSERT_TRUE(pRoot);
        c.m_Check(pRoot);
        for (const std::string& line : c.m_Output)
        {
            char text[1024];
            std::snprintf(text, sizeof(text), line.c_str(), input.c_str());
            EXPECT_NE(output.find(text), std::string::npos) << text << "\nin:\n" << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FbxFixtureConvertTest, testing::ValuesIn(kFbxFileForms),
                         [](const testing::TestParamInfo<FbxFileForm>& info) { return std::string(info.param.m_pName); });

// A refused file: "Couldn't read file", then why on the next line; exit 0 and nothing written.
TEST_F(FbxConvertTest, RefusedFilesSayWhy)
{
    // A sheet whose vertex array holds 262,144 zeros (2 MB), its count then claiming 268M doubles.
    std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n"
                       "\tGeometry: 1, \"Geometry::Sheet\", \"Mesh\" {\n\t\tVertices: *262144 {\n\t\t\ta: 0";
    for (int i = 1; i < 262144; ++i)
        text += ",0";
    text += "\n\t\t}\n\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n\tModel: 2, \"Model::Sheet\", \"Mesh\" {\n\t}\n}\n"
            "Connections:  {\n\tC: \"OO\",2,0\n\tC: \"OO\",1,2\n}\n";
    const std::vector<uint8_t> ascii(text.begin(), text.end());
    const auto withCount = [&](int version, size_t compressFrom, uint32_t count) {
        std::vector<uint8_t> bytes = FbxAsciiToBinary(ascii, version, compressFrom);
        const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const size_t at = all.find("Verticesd");
        EXPECT_NE(at, std::string_view::npos);
        if (at != std::string_view::npos)
            std::memcpy(&bytes[at + 9], &count, sizeof(count));
        return bytes;
    };
    // A binary file cut between two records, and one whose Objects record ends at offset 0: both
    // read as a file without a model, once reported as written.
    const std::vector<uint8_t> whole = FbxAsciiToBinary(ascii, 7400, 1);
    const std::string_view wholeText(reinterpret_cast<const char*>(whole.data()), whole.size());
    const size_t objects = wholeText.find("Objects") - 13, connections = wholeText.find("Connections") - 13;
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(connections)), zeroed = whole;
    std::fill_n(zeroed.begin() + long(objects), 4, 0);
    // A text file cut after a top-level section that comes before its objects.
    const std::string references = text.substr(0, text.find("Objects:")) + "References:  {\n}\n";
    const struct
    {
        const char* m_pName;
        std::vector<uint8_t> m_Bytes;
        std::string m_Why;
    } kCases[] = {
        {"claims268m.fbx", withCount(7400, 0, 268435456u), "record \"Vertices\" at byte "},
        {"claims268mz.fbx", withCount(7500, 1, 268000000u), "record \"Vertices\" at byte "},
        {"oneshort.fbx", withCount(7500, 1, 262145u),
         "record \"Vertices\" at byte 238: its deflated data does not hold the values it states"},
        {"cut.fbx", cut,
         "the file ends before the null record that closes its top-level records at byte " + std::to_string(connections)},
        {"zeroed.fbx", zeroed,
         "record \"Objects\" at byte " + std::to_string(objects) +
             ": its end offset is 0, which only the null record that closes a list may have"},
        {"references.fbx", std::vector<uint8_t>(references.begin(), references.end()),
         "the file holds neither an Objects nor a Connections section: its top-level records end with record \"References\" at "
         "byte " +
             std::to_string(references.find("References"))},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pName);
        const std::string input = FbxWriteTemp(c.m_pName, c.m_Bytes);
        const std::string output = m_Dir + "/refused.zef";
        const RunResult run = RunScenepress({"-i", input, "-o", output}, m_Dir);
        EXPECT_EQ(run.m_nExitCode, 0);
        // The reason is given once: by the reader's line, or else by the refusal line.
        EXPECT_NE(run.m_Output.find("Error! Couldn't read file: " + input + "\n"), std::string::npos) << run.m_Output;
        EXPECT_EQ(CountOccurrences(run.m_Output, c.m_Why), 1u) << run.m_Output;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    const std::string damaged = "/usr/share/assimp/models/FBX/transparentTest.fbx";
    if (std::filesystem::exists(damaged))
    {
        const RunResult run = RunScenepress({"-i", damaged, "-o", m_Dir + "/refused.zef"}, m_Dir);
        EXPECT_NE(run.m_Output.find("Error! Couldn't read file: " + damaged + "\n"), std::string::npos) << run.m_Output;
        const char* pWhy = "header at byte 23: the version reads 538975364, which no FBX file has\n";
        EXPECT_EQ(CountOccurrences(run.m_Output, pWhy), 1u) << run.m_Output;
    }
}

// With "-a" a take at a frame rate that is no finite positive number, of more frames than are
// baked, outside the clip's times or stopping before it starts, is refused: exit 0, nothing
// written, the value named.
TEST_F(FbxConvertTest, RefusedTakesWriteNothing)
{
    const std::vector<uint8_t> fixture = FbxReadBytes(FbxFixturePath("anim24.fbx"));
    const std::string text(fixture.begin(), fixture.end());
    const auto replaced = [&text](const std::string& from, const std::string& to) {
        std::string out = text;
        const size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            out.replace(at, from.size(), to);
        return std::vector<uint8_t>(out.begin(), out.end());
    };
    const auto customRate = [&](const char* pRate) {
        return replaced("\"TimeMode\", \"enum\", \"\", \"\",11",
                        std::string("\"TimeMode\", \"enum\", \"\", \"\",14\n\t\tP: \"CustomFrameRate\", \"double\", \"Number\", \"\",") + pRate);
    };
    const struct
    {
        const char* m_pName;
        std::vector<uint8_t> m_Bytes;
        const char* m_pWhy;
    } kCases[] = {
        {"rate0.fbx", customRate("0"), "FBX take Wave has a frame rate of 0, which is not finite and positive"},
        {"ratenegative.fbx", customRate("-24"), "FBX take Wave has a frame rate of -24, which is not finite and positive"},
        {"ratehuge.fbx", customRate("1e300"),
         "FBX take Wave spans 5e+299 frames at 1e+300 frames per second, more than the 1000000 that are baked"},
        // 200,000 seconds at 24 frames per second.
        {"longtake.fbx", replaced("\"LocalStop\", \"KTime\", \"Time\", \"\",115465395000", "\"LocalStop\", \"KTime\", \"Time\", \"\",9237231600000000"),
         "FBX take Wave spans 4799953 frames at 24 frames per second, more than the 1000000 that are baked"},
        // 300,000 seconds: past the clip's 32-bit ticks.
        {"pastticks.fbx", replaced("\"LocalStop\", \"KTime\", \"Time\", \"\",115465395000", "\"LocalStop\", \"KTime\", \"Time\", \"\",13855847400000000"),
         "FBX take Wave lies outside the times a clip can hold"},
        {"backwards.fbx", replaced("\"LocalStop\", \"KTime\", \"Time\", \"\",115465395000", "\"LocalStop\", \"KTime\", \"Time\", \"\",46186158000"),
         "FBX take Wave stops at 1 seconds, before its start at 2 seconds"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pName);
        const std::string input = FbxWriteTemp(c.m_pName, c.m_Bytes);
        const std::string output = m_Dir + "/refused.zef";
        const RunResult run = RunScenepress({"-a", "-i", input, "-o", output}, m_Dir);
        EXPECT_EQ(run.m_nExitCode, 0);
        // The reason is said once, before the read is called failed.
        const std::string refused = "Error! " + std::string(c.m_pWhy) + "\nError! Couldn't read file: " + input + "\n";
        EXPECT_NE(run.m_Output.find(refused), std::string::npos) << run.m_Output;
        EXPECT_EQ(CountOccurrences(run.m_Output, c.m_pWhy), 1u) << run.m_Output;
        EXPECT_FALSE(std::filesystem::exists(output));
        // The model itself converts.
        EXPECT_EQ(RunScenepress({"-i", input, "-o", output}, m_Dir).m_nExitCode, 1);
        std::filesystem::remove(output);
    }
}

// Values of a file that are no finite floats once narrowed, or once run through the transform
// chain, are read as 0 (a rotation as none) and listed once per kind with the first place: no file
// the converter writes holds a value that is no number, in either encoding.
TEST_F(FbxConvertTest, ValuesBeyondTheFloatRangeAreReadAsZero)
{
    const auto replacedTwice = [](const char* pFixture, const std::string& from, const std::string& to, const std::string& from2,
                                  const std::string& to2) {
        const std::vector<uint8_t> bytes = FbxReadBytes(FbxFixturePath(pFixture));
        std::string text(bytes.begin(), bytes.end());
        for (const auto& [f, t] : {std::pair(from, to), std::pair(from2, to2)})
        {
            const size_t at = f.empty() ? std::string::npos : text.find(f);
            EXPECT_TRUE(f.empty() || at != std::string::npos) << f;
            if (at != std::string::npos)
                text.replace(at, f.size(), t);
        }
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    const auto replaced = [&](const char* pFixture, const std::string& from, const std::string& to) {
        return replacedTwice(pFixture, from, to, "", "");
    };
    const struct
    {
        const char* m_pName;
        std::vector<uint8_t> m_Bytes;
        std::vector<std::string> m_Options;
        std::vector<std::string> m_Errors;
        std::vector<Vector> m_FacePoints = {}; // the positions of mesh "Face", when given
    } kCases[] = {
        {"armfar.fbx", replaced("anim24.fbx", "\"Lcl Translation\", \"\", \"A\",2,0,0", "\"Lcl Translation\", \"\", \"A\",1e300,0,0"),
         {},
         {"FBX node transforms hold values that are no finite floats (2, the first in node \"Arm\"), they are read as 0, a "
          "rotation holding one as none"}},
        {"armfar.fbx", replaced("anim24.fbx", "\"Lcl Translation\", \"\", \"A\",2,0,0", "\"Lcl Translation\", \"\", \"A\",1e300,0,0"),
         {"-a"},
         {"FBX node transforms hold values that are no finite floats (2, the first in node \"Arm\"), they are read as 0, a "
          "rotation holding one as none",
          "FBX animation keys hold values that are no finite floats (26, the first in node \"Arm\"), they are read as 0, a "
          "rotation holding one as none"}},
        // A key and a translation that floats hold, whose sum through the chain they do not.
        {"keyfar.fbx",
         replacedTwice("anim24.fbx", "a: 0,4\n", "a: 0,3e38\n", "\"Lcl Translation\", \"\", \"A\",1,0,0",
                       "\"Lcl Translation\", \"\", \"A\",1,0,3e38"),
         {"-a"},
         {"FBX animation keys hold values that are no finite floats (11, the first in node \"Hand\"), they are read as 0, a "
          "rotation holding one as none"}},
        {"scalefar.fbx",
         replacedTwice("anim24.fbx", "a: 0,4\n", "a: 1,3e38\n", "C: \"OP\",402,200, \"Lcl Translation\"",
                       "C: \"OP\",402,200, \"Lcl Scaling\""),
         {"-a"},
         {"FBX animation keys hold values that are no finite floats (12, the first in node \"Arm\"), they are read as 0, a "
          "rotation holding one as none"}},
        {"pointfar.fbx", replaced("blendshape.fbx", "a: 0,0,0,1,0,0,1,1,0,0,1,0", "a: 0,0,0,1,0,0,1e300,1,0,0,1,0"),
         {},
         {"FBX vertex positions hold values that are no finite floats (1, the first in mesh \"Face\"), they are read as 0",
          "FBX blend shape deltas hold values that are no finite floats (1, the first in blend shape \"smile\" of mesh "
          "\"Face\"), they are read as 0"}},
        // Doubles that round to the largest float are kept as it: the largest float as printed, and
        // the last double short of half its step further; the double at half a step rounds past it.
        {"pointmax.fbx", replaced("blendshape.fbx", "a: 0,0,0,1,0,0,1,1,0,0,1,0", "a: 0,0,0,1,0,0,3.40282347e+38,1,0,0,1,0"),
         {},
         {},
         {{0, 0, 0}, {1, 0, 0}, {FLT_MAX, 1, 0}, {0, 1, 0}}},
        {"pointmin.fbx",
         replaced("blendshape.fbx", "a: 0,0,0,1,0,0,1,1,0,0,1,0", "a: 0,0,0,1,0,0,-3.4028235677973362e+38,1,0,0,1,0"),
         {},
         {},
         {{0, 0, 0}, {1, 0, 0}, {-FLT_MAX, 1, 0}, {0, 1, 0}}},
        {"pointover.fbx",
         replaced("blendshape.fbx", "a: 0,0,0,1,0,0,1,1,0,0,1,0", "a: 0,0,0,1,0,0,3.4028235677973366e+38,1,0,0,1,0"),
         {},
         {"FBX vertex positions hold values that are no finite floats (1, the first in mesh \"Face\"), they are read as 0",
          "FBX blend shape deltas hold values that are no finite floats (1, the first in blend shape \"smile\" of mesh "
          "\"Face\"), they are read as 0"},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"offsetfar.fbx", replaced("blendshape.fbx", "a: 0,0.25,0,0,0.5,0", "a: 1e300,0.25,0,0,0.5,0"),
         {},
         {"FBX blend shape deltas hold values that are no finite floats (1, the first in blend shape \"smile\" of mesh "
          "\"Face\"), they are read as 0"}},
        {"scaledfar.fbx",
         replaced("blendshape.fbx", "Model: 200, \"Model::Face\", \"Mesh\" {\n",
                  "Model: 200, \"Model::Face\", \"Mesh\" {\n\t\tProperties70:  {\n\t\t\tP: \"GeometricScaling\", "
                  "\"Vector3D\", \"Vector\", \"\",1e300,1e300,1e300\n\t\t}\n"),
         {},
         {"FBX vertex positions hold values that are no finite floats (4, the first in mesh \"Face\"), they are read as 0",
          "FBX normals hold values that are no finite floats (12, the first in mesh \"Face\"), they are read as 0",
          "FBX blend shape deltas hold values that are no finite floats (4, the first in blend shape \"smile\" of mesh "
          "\"Face\"), they are read as 0"}},
        // The weight read as 0 leaves the first point without weights.
        {"weightfar.fbx", replaced("skinned_quads.fbx", "a: 1,0.5,1,0.5", "a: 1e300,0.5,1,0.5"),
         {},
         {"Zero skin weights on one or more vertices",
          "FBX skin weights hold values that are no finite floats (1, the first in mesh \"Body\"), they are read as 0"}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.m_pName << " " << testing::PrintToString(c.m_Options));
        const std::string input = FbxWriteTemp(c.m_pName, c.m_Bytes);
        for (const bool bBinary : {false, true})
        {
            std::vector<std::string> options = c.m_Options;
            if (bBinary)
                options.push_back("-binary");
            std::string output;
            const CDmElement* pRoot = ConvertFile(input, options, nullptr, &output);
            ASSERT_TRUE(pRoot);
            EXPECT_EQ(NonFiniteFloats(pRoot), 0u);
            for (const std::string& error : c.m_Errors)
                EXPECT_NE(output.find("Warning! FBX Conversion Error \"" + input + "\": " + error + "\n"), std::string::npos)
                    << error << "\nin:\n" << output;
            EXPECT_EQ(ConversionErrors(pRoot), c.m_Errors);
            if (!c.m_FacePoints.empty())
            {
                const CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Face");
                ASSERT_TRUE(pMesh);
                EXPECT_EQ(FieldValues<Vector>(pMesh->GetBindBaseState(), "positions"), c.m_FacePoints);
            }
            if (!bBinary)
            {
                const std::vector<uint8_t> written = FbxReadBytes(m_Dir + "/" + std::to_string(m_nRuns) + ".zef");
                EXPECT_EQ(NonNumberWords(std::string(written.begin(), written.end())), std::vector<std::string>{});
            }
            g_pDataModel->UnloadFile(pRoot->GetFileId());
        }
    }
}

// The fixture's text with each (from, to) replaced once, every from present.
std::vector<uint8_t> FixtureReplaced(const char* pFixture, const std::vector<std::pair<std::string, std::string>>& replacements)
{
    const std::vector<uint8_t> bytes = FbxReadBytes(FbxFixturePath(pFixture));
    std::string text(bytes.begin(), bytes.end());
    for (const auto& [from, to] : replacements)
    {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Byte offsets differ between a text file and its binary form: "at byte N" stands for any.
std::string WithoutOffsets(std::string text)
{
    for (size_t at = text.find("at byte "); at != std::string::npos; at = text.find("at byte ", at + 9))
    {
        const size_t digits = at + 8;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        text.replace(digits, end - digits, "N");
    }
    return text;
}

std::vector<std::string> WithoutOffsets(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& t : texts)
        out.push_back(WithoutOffsets(t));
    return out;
}

// Checks the text file and its binary form.
template <class Check>
void ConvertBothForms(const char* pName, const std::vector<uint8_t>& text, Check check)
{
    const std::string binaryName = std::string("bin_") + pName;
    for (const std::string& input : {FbxWriteTemp(pName, text), FbxWriteTemp(binaryName.c_str(), FbxAsciiToBinary(text, 7400, 0))})
    {
        SCOPED_TRACE(input);
        check(input);
    }
}

// Transform property values that are no finite numbers, in either encoding, are read as 0 and a
// rotation holding one as none; the file says so in one conversion error with their number.
TEST_F(FbxConvertTest, TransformPropertiesThatAreNoNumbersAreListed)
{
    const char* const kListed =
        "FBX properties hold values that are no finite numbers (%d, the first in record \"P\" at byte N), they are read as 0, a "
        "rotation holding one as none";
    const auto listed = [kListed](int count) {
        char text[256];
        std::snprintf(text, sizeof(text), kListed, count);
        return std::string(text);
    };
    const std::string handTranslation = "\"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,0,0";
    const auto jointOf = [](const CDmElement* pRoot, const char* pName) -> const CDmeTransform* {
        const CDmeDag* pJoint = FindJoint(ModelOf(pRoot), pName);
        return pJoint ? pJoint->GetTransform() : nullptr;
    };
    const struct
    {
        const char* m_pName;
        std::vector<std::pair<std::string, std::string>> m_Replacements; // in anim24.fbx
        std::vector<std::string> m_Options;
        int m_nCount;
        std::function<void(const CDmElement*)> m_Check;
    } kCases[] = {
        {"translationnan.fbx",
         {{"\"Lcl Translation\", \"\", \"A\",2,0,0", "\"Lcl Translation\", \"\", \"A\",-nan,0,0"}},
         {},
         1,
         [&](const CDmElement* pRoot) {
             const CDmeTransform* pArm = jointOf(pRoot, "Arm");
             ASSERT_TRUE(pArm);
             EXPECT_EQ(pArm->GetPosition(), Vector(0, 0, 0));
         }},
        // One angle that is no number takes the whole rotation with it.
        {"rotationinf.fbx",
         {{handTranslation, handTranslation + "\n\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,-inf,45"}},
         {},
         1,
         [&](const CDmElement* pRoot) {
             const CDmeTransform* pHand = jointOf(pRoot, "Hand");
             ASSERT_TRUE(pHand);
             EXPECT_GT(std::fabs(pHand->GetOrientation().w), 0.99999f);
         }},
        {"prerotationnan.fbx",
         {{"\"PreRotation\", \"Vector3D\", \"Vector\", \"\",0,90,0", "\"PreRotation\", \"Vector3D\", \"Vector\", \"\",0,1.#QNAN,1.#INF"}},
         {},
         2,
         [&](const CDmElement* pRoot) {
             const CDmeTransform* pArm = jointOf(pRoot, "Arm");
             ASSERT_TRUE(pArm);
             EXPECT_GT(std::fabs(pArm->GetOrientation().w), 0.99999f);
         }},
        // A template value counts once for each object that reads it.
        {"templatenan.fbx",
         {{"Objects:  {", "Definitions:  {\n\tObjectType: \"Model\" {\n\t\tPropertyTemplate: \"FbxNode\" {\n\t\t\tProperties70:  {\n"
                          "\t\t\t\tP: \"ScalingPivot\", \"Vector3D\", \"Vector\", \"\",-nan,0,0\n\t\t\t}\n\t\t}\n\t}\n}\nObjects:  {"}},
         {},
         3,
         [](const CDmElement* pRoot) { EXPECT_EQ(JointNames(ModelOf(pRoot)).size(), 3u); }},
        // A curve node's value on an axis no curve drives.
        {"curvenodenan.fbx",
         {{"P: \"d|Z\", \"Number\", \"\", \"A\",1", "P: \"d|Z\", \"Number\", \"\", \"A\",-inf"}},
         {"-a"},
         1,
         [](const CDmElement* pRoot) { EXPECT_TRUE(ClipOf(pRoot)); }},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pName);
        ConvertBothForms(c.m_pName, FixtureReplaced("anim24.fbx", c.m_Replacements), [&](const std::string& input) {
            std::string output;
            const CDmElement* pRoot = ConvertFile(input, c.m_Options, nullptr, &output);
            ASSERT_TRUE(pRoot);
            EXPECT_EQ(NonFiniteFloats(pRoot), 0u);
            EXPECT_EQ(WithoutOffsets(ConversionErrors(pRoot)), std::vector<std::string>{listed(c.m_nCount)});
            EXPECT_NE(WithoutOffsets(output).find("Warning! FBX Conversion Error \"" + input + "\": " + listed(c.m_nCount) + "\n"),
                      std::string::npos)
                << output;
            c.m_Check(pRoot);
            g_pDataModel->UnloadFile(pRoot->GetFileId());
        });
    }
}

// Modes no reader supports, whatever the file calls them, are reported and their data left out;
// an object repeating an earlier one's id is listed.
TEST_F(FbxConvertTest, UnknownModesAndRepeatedIdsAreReported)
{
    const std::string uvReference = "MappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"";
    const char* const kSkinnedToUnknown = "Error! FBX mesh (Body) skinned to joint (Spine) but mode Unknown isn't supported, only Normalize\n";
    const struct
    {
        const char* m_pName;
        const char* m_pFixture;
        std::vector<std::pair<std::string, std::string>> m_Replacements;
        std::vector<std::string> m_Output;
        std::vector<std::string> m_Errors;
        std::function<void(const CDmElement*)> m_Check;
    } kCases[] = {
        {"uvreference.fbx",
         "skinned_quads.fbx",
         {{uvReference, "MappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"IndexToDirekt\""}},
         {"Error! Unsupported FBX UV Mapping/Reference Mode 2/3\n"},
         {"Zero skin weights on one or more vertices"},
         [](const CDmElement* pRoot) {
             const CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Body");
             ASSERT_TRUE(pMesh);
             EXPECT_EQ(FieldValues<Vector2D>(pMesh->GetBindBaseState(), "textureCoordinates"), std::vector<Vector2D>{});
         }},
        {"modename.fbx",
         "skinned_quads.fbx",
         {{"Mode: \"Additive\"", "Mode: \"Subtractive\""}},
         {kSkinnedToUnknown},
         {"Zero skin weights on one or more vertices"},
         [](const CDmElement*) {}},
        {"modenumber.fbx",
         "skinned_quads.fbx",
         {{"Mode: \"Additive\"", "Mode: 7"}},
         {kSkinnedToUnknown},
         {"Zero skin weights on one or more vertices"},
         [](const CDmElement*) {}},
        // The arm given its node attribute's id is dropped, and the hand below it with it.
        {"repeatedid.fbx",
         "anim24.fbx",
         {{"Model: 201,", "Model: 101,"}},
         {},
         {"FBX objects repeat the ids of earlier objects (1, the first 101 in record \"Model\" at byte N), they are skipped",
          "FBX connections name 4 objects the file does not hold, they are skipped"},
         [](const CDmElement* pRoot) { EXPECT_EQ(JointNames(ModelOf(pRoot)), std::vector<std::string>{"Root"}); }},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pName);
        ConvertBothForms(c.m_pName, FixtureReplaced(c.m_pFixture, c.m_Replacements), [&](const std::string& input) {
            std::string output;
            const CDmElement* pRoot = ConvertFile(input, {}, nullptr, &output);
            ASSERT_TRUE(pRoot);
            for (const std::string& line : c.m_Output)
                EXPECT_NE(output.find(line), std::string::npos) << line << "\nin:\n" << output;
            EXPECT_EQ(WithoutOffsets(ConversionErrors(pRoot)), c.m_Errors);
            c.m_Check(pRoot);
            g_pDataModel->UnloadFile(pRoot->GetFileId());
        });
    }
}

// A model named by 2 GiB and 16 bytes: the file holds its head, a hole of that many zero bytes
// (sparse, taking no room on disk) and its tail.
struct LongNameFile
{
    std::vector<uint8_t> m_Head, m_Tail;
    std::string m_Why; // the refusal
};
constexpr uint32_t kLongNameBytes = (uint32_t(1) << 31) + 16;

LongNameFile BinaryLongNameFile()
{
    CFbxBinaryWriter w(7400, 0);
    FbxWriteHeaderExtension(w, 7400);
    w.Begin("Connections"), w.Begin("C"), w.S("OO"), w.L(1), w.L(0), w.End(), w.End();
    // The model comes last: of the records after its name only its own end and its parent's move.
    w.Begin("Objects"), w.Begin("Model"), w.L(1), w.S("N"), w.S("Null"), w.End(), w.End();
    std::vector<uint8_t> bytes = w.Finish();
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t objects = all.find("\x07Objects") - 12, model = all.find("\x05Model") - 12;
    const size_t nameLength = model + 13 + 5 + 9 + 1; // past the header, the record name and the id
    const uint32_t grow = kLongNameBytes - 1;
    for (const size_t at : {objects, model, model + 8, nameLength})
    {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        v += grow;
        std::memcpy(&bytes[at], &v, 4);
    }
    const auto nameEnd = bytes.begin() + long(nameLength + 4 + 1);
    return {std::vector<uint8_t>(bytes.begin(), nameEnd), std::vector<uint8_t>(nameEnd, bytes.end()),
            "record \"Model\" at byte " + std::to_string(model) +
                ": its value 1 holds 2147483664 bytes of text, more than the 2147483646 a string can hold"};
}

LongNameFile AsciiLongNameFile()
{
    const std::string head = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n\tModel: 1, \"Model::N";
    const std::string tail = "\", \"Null\" {\n\t}\n}\nConnections:  {\n\tC: \"OO\",1,0\n}\n";
    // The value's text is the name with its class and two quotes.
    return {std::vector<uint8_t>(head.begin(), head.end()), std::vector<uint8_t>(tail.begin(), tail.end()),
            "record \"Model\" at byte " + std::to_string(head.find("Model:")) + ": its value 1 holds " +
                std::to_string(uint64_t(kLongNameBytes) + 9) + " bytes of text, more than the 2147483646 a string can hold"};
}

// The converter refuses the file, naming the record of the name.
void ExpectLongNameRefused(const std::string& dir, const LongNameFile& file)
{
    const std::string input = dir + "/longname.fbx";
    const int fd = open(input.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const size_t head = file.m_Head.size(), tail = file.m_Tail.size();
    const bool bWritten = pwrite(fd, file.m_Head.data(), head, 0) == ssize_t(head) &&
                          pwrite(fd, file.m_Tail.data(), tail, off_t(head + kLongNameBytes - 1)) == ssize_t(tail);
    close(fd);
    ASSERT_TRUE(bWritten);
    const std::string output = dir + "/refused.zef";
    const RunResult run = RunScenepress({"-i", input, "-o", output}, dir);
    std::filesystem::remove(input);
    EXPECT_EQ(run.m_nExitCode, 0);
    EXPECT_NE(run.m_Output.find("Error! Couldn't read file: " + input + "\n"), std::string::npos) << run.m_Output;
    EXPECT_EQ(CountOccurrences(run.m_Output, file.m_Why), 1u) << run.m_Output;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A value holding more text than a string can refuses the file, naming its record.
TEST_F(FbxConvertTest, TextLongerThanAStringRefusesTheFile)
{
    ExpectLongNameRefused(m_Dir, BinaryLongNameFile());
}

// The same for a text file, whose parse reads every byte of the name: about 10 seconds and 2 GB of
// page cache under AddressSanitizer, so it runs only when asked for (--gtest_also_run_disabled_tests).
TEST_F(FbxConvertTest, DISABLED_AsciiTextLongerThanAStringRefusesTheFile)
{
    ExpectLongNameRefused(m_Dir, AsciiLongNameFile());
}

const char kSampleDir[] = "/usr/share/assimp/models/FBX";

// The sample files of the assimp-testmodels package, none when it is not installed.
std::vector<std::string> SampleFiles()
{
    std::vector<std::string> names;
    if (std::filesystem::is_directory(kSampleDir))
        for (const auto& entry : std::filesystem::directory_iterator(kSampleDir))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
    return names;
}

class FbxSampleConvertTest : public FbxConvertTest, public testing::WithParamInterface<std::string>
{
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FbxSampleConvertTest);

// Each sample file converts as the reader reads it, as a model and with "-a" (most of them hold
// takes); a file the reader refuses makes the converter write nothing.
TEST_P(FbxSampleConvertTest, ConvertsAsTheReaderReads)
{
    const std::string input = std::string(kSampleDir) + "/" + GetParam();
    for (const bool bAnimation : {false, true})
    {
        SCOPED_TRACE(bAnimation ? "-a" : "model");
        CDmFbxSerializer reader;
        reader.SetAnimation(bAnimation);
        const CDmElement* pRoot =
            ConvertAndCompare(input, bAnimation ? std::vector<std::string>{"-a"} : std::vector<std::string>{}, reader);
        EXPECT_TRUE(!pRoot || ModelOf(pRoot)->GetJointCount() > 0);
        // A baked take plays into every converted node.
        if (const CDmeChannelsClip* pClip = pRoot ? ClipOf(pRoot) : nullptr)
        {
            EXPECT_EQ(pClip->GetChannelCount(), 2 * ModelOf(pRoot)->GetJointCount());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, FbxSampleConvertTest, testing::ValuesIn(SampleFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
} // namespace
