// The line grammar: line ends and numbers, the preamble, keywords, and every fatal message.
#include <cstdio>
#include <string>

#include "foundation/utlbuffer.h"
#include "tests/fakes/limitedmemalloc.h"
#include "tests/importers/qsk/qsktest.h"
#include "tests/logcapture.h"

namespace
{
using QskReaderTest = QskTest;
using QskReaderDeathTest = QskTest;

std::string Repeat(char c, int n)
{
    return std::string(size_t(n), c);
}

TEST_F(QskReaderTest, LineEndsEachCountAsALine)
{
    // The bad line is the third text line; with "\r\n" every text line counts twice.
    const struct
    {
        const char* m_pEnd;
        int m_nLine;
    } cases[] = {{"\n", 3}, {"\r", 3}, {"\r\n", 5}};
    for (const auto& c : cases)
    {
        const std::string text = std::string("// a") + c.m_pEnd + "// b" + c.m_pEnd + "bad" + c.m_pEnd;
        EXPECT_EXIT(ReadForDeathTest(text), ::testing::ExitedWithCode(255),
                    Literal("/models/test.qsk(" + std::to_string(c.m_nLine) + ") : preamble error : expecting "
                            "comment: \"bad\"\n"))
            << "line end " << int(c.m_pEnd[0]);
    }
}

TEST_F(QskReaderTest, CrLfFileReadsLikeLfFile)
{
    std::string lf = std::string(kQskNodes) + "triangles\nm\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\nend\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    CDmElement* pLf = Read(lf);
    CDmElement* pCrLf = Read(crlf);
    ASSERT_TRUE(pLf && pCrLf);
    EXPECT_EQ(Model(pCrLf)->GetJointCount(), 5);
    EXPECT_TRUE(TreesMatch(pLf, pCrLf, false));
}

TEST_F(QskReaderTest, LongLineIsCutAndItsRestSkipped)
{
    // The rest of a comment longer than the line buffer must not come back as a line of its own.
    CDmElement* pRoot = Read("// " + Repeat('x', 6000) + "\nversion 1\nnodes\n0 \"root\" -1\nend\n");
    ASSERT_TRUE(pRoot);
    EXPECT_EQ(Model(pRoot)->GetJointCount(), 1);
}

// A file is read a block at a time: lines that cross a block's end read as they do in memory.
TEST_F(QskReaderTest, FileReadInBlocksReadsLikeText)
{
    const std::string body = "version 1\r\nnodes\n0 \"root\" -1\n1 \"a\" 0\nend\n";
    const int nBlock = CDmQskSerializer::kReadBlockBytes;
    // The first block ends: inside the version line, between "\r" and "\n", inside a node line, and
    // inside a long comment cut to the line buffer that runs on into the next block.
    const struct
    {
        int m_nPadding;
        int m_nSecondLine;
    } cases[] = {{nBlock - 3, 0}, {nBlock - 10, 0}, {nBlock - 20, 0}, {100, nBlock}};
    const std::string path = ::testing::TempDir() + "test.qsk";
    for (const auto& c : cases)
    {
        std::string text = "//" + Repeat('x', c.m_nPadding - 3) + "\n";
        if (c.m_nSecondLine)
            text += "//" + Repeat('y', c.m_nSecondLine) + "\n";
        text += body;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);

        CDmQskSerializer reader;
        reader.SetImportSkeleton(true);
        reader.SetUpAxis(2);
        CDmElement* pFromFile = reader.ReadQSK(path.c_str());
        ASSERT_TRUE(pFromFile) << c.m_nPadding;
        EXPECT_EQ(Model(pFromFile)->GetJointCount(), 2) << c.m_nPadding;
        EXPECT_TRUE(TreesMatch(pFromFile, Read(text), false)) << c.m_nPadding;
        g_pDataModel->UnloadFile(pFromFile->GetFileId());
    }
    remove(path.c_str());
}

TEST_F(QskReaderTest, PreambleSetsTheUpAxis)
{
    const struct
    {
        const char* m_pPreamble;
        int m_nReaderAxis;
        int m_nAxis;
        bool m_bWarning;
    } cases[] = {
        {"// UPAXIS=Y\nversion 1\n", 2, 1, true},
        {"//upaxis=x\nversion 1\n", 2, 0, true},
        {"  //  UpAxis=zed\nversion 1\n", 1, 2, true},
        {"// UPAXIS = Y\nversion 1\n", 2, 2, false},  // blanks around '=' do not match the form
        {"// UPAXIS=Q\nversion 1\n", 2, 2, false},    // names no axis
        {"// OTHER=Y\nversion 1\n", 2, 2, false},
        {"Version 1\n", 1, 2, true},  // no comment: the file's axis is Z
        {"versionX\n", 2, 2, false},  // the rest of the version line is not examined
        {"// UPAXIS=Y\n// UPAXIS=X\nversion 1\n", 2, 0, true},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        QskReadSettings settings;
        settings.m_nUpAxis = c.m_nReaderAxis;
        ASSERT_TRUE(Read(c.m_pPreamble, settings)) << c.m_pPreamble;
        EXPECT_EQ(m_nReaderUpAxis, c.m_nAxis) << c.m_pPreamble;
        const std::string warning = "Importer UpAxis (" + std::to_string(c.m_nReaderAxis) +
                                    ") is different from UpAxis in QSK data (" + std::to_string(c.m_nAxis) +
                                    "), using value found in QSK/RZ\n";
        EXPECT_EQ(log.Warnings(), c.m_bWarning ? warning : std::string()) << c.m_pPreamble;
    }
}

TEST_F(QskReaderTest, UpAxisFromCommentControlsRotation)
{
    const std::string body = "nodes\n0 \"root\" -1\nend\ntriangles\nm\n"
                             "0 1 2 3 1 0 0 0 0\n0 4 5 6 0 0 1 1 0\n0 7 8 9 0 0 1 0 1\nend\n";
    const struct
    {
        const char* m_pPreamble;
        Vector m_Position;
        Vector m_Normal;
    } cases[] = {
        {"// UPAXIS=Y\nversion 1\n", Vector(1, 2, 3), Vector(1, 0, 0)},
        {"version 1\n", Vector(1, 3, -2), Vector(1, 0, 0)},
        {"// UPAXIS=X\nversion 1\n", Vector(-2, 3, -1), Vector(0, 0, -1)},
    };
    for (const auto& c : cases)
    {
        CDmeVertexData* pBind = Bind(Read(c.m_pPreamble + body));
        ASSERT_TRUE(pBind) << c.m_pPreamble;
        const Vector& p = pBind->GetPositionData()[0];
        const Vector& n = pBind->GetNormalData()[0];
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(p[i], c.m_Position[i], 1e-5) << c.m_pPreamble << i;
            EXPECT_NEAR(n[i], c.m_Normal[i], 1e-5) << c.m_pPreamble << i;
        }
    }
}

TEST_F(QskReaderTest, KeywordsMatchWholeLinesIgnoringCase)
{
    const struct
    {
        const char* m_pKeyword;
        int m_nJoints;
    } cases[] = {{"nodes", 1}, {"NODES", 1}, {"  Nodes", 1}, {"\tnodes", 1}, {"nodes ", 0}, {"nodesx", 0}};
    for (const auto& c : cases)
    {
        CDmElement* pRoot = Read(std::string("version 1\n") + c.m_pKeyword + "\n0 \"root\" -1\nend\n");
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(Model(pRoot)->GetJointCount(), c.m_nJoints) << '"' << c.m_pKeyword << '"';
    }
}

TEST_F(QskReaderTest, BlankLinesAreSkippedInEveryState)
{
    CDmElement* pRoot = Read("\n \t\n// UPAXIS=Y\n\n version 1\n\t\nnodes\n \n0 \"root\" -1\n\t \nend\n\nskeleton\n\n"
                             "0 1 2 3 0 0 0\n\nend\n");
    ASSERT_TRUE(pRoot);
    ASSERT_EQ(Model(pRoot)->GetJointCount(), 1);
    EXPECT_EQ(Model(pRoot)->GetJoint(0)->GetTransform()->GetPosition(), Vector(1, 2, 3));
}

TEST_F(QskReaderTest, MalformedNodeLinesAreWarnedAndSkipped)
{
    const std::string longName = Repeat('n', 512);
    const char* lines[] = {"// not a comment here", "0 root -1", "0 \"\" -1", "x \"root\" -1", "0 \"root\""};
    for (const char* pLine : lines)
    {
        CLogCapture log;
        CDmElement* pRoot = Read(std::string("version 1\nnodes\n") + pLine + "\nend\n");
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(Model(pRoot)->GetJointCount(), 0) << pLine;
        EXPECT_EQ(log.Warnings(), std::string("Warning! Ignoring malformed skeleton line: ") + pLine + "\n");
    }
    // The name field holds 511 characters: one more makes the line malformed, not cut.
    CLogCapture log;
    CDmElement* pRoot = Read("version 1\nnodes\n0 \"" + longName + "\" -1\n1 \"" + Repeat('m', 511) + "\" -1\nend\n");
    ASSERT_TRUE(pRoot);
    ASSERT_EQ(Model(pRoot)->GetJointCount(), 1);
    EXPECT_EQ(strlen(Model(pRoot)->GetJoint(0)->GetName()), 259u);  // names keep 259 characters
    EXPECT_NE(log.Warnings().find("Ignoring malformed skeleton line"), std::string::npos);
}

TEST_F(QskReaderTest, NodeNamesAndIdsAsWritten)
{
    CDmElement* pRoot = Read("version 1\nnodes\n  +4 \"Bip Head.L\"   -7 trailing\n");
    ASSERT_TRUE(pRoot);
    ASSERT_EQ(Model(pRoot)->GetJointCount(), 0);  // joints come with "end"
    pRoot = Read("version 1\nnodes\n  +4 \"Bip Head.L\"   -7 trailing\nend\n");
    ASSERT_EQ(Model(pRoot)->GetJointCount(), 1);
    EXPECT_STREQ(Model(pRoot)->GetJoint(0)->GetName(), "Bip Head.L");
    EXPECT_EQ(Model(pRoot)->GetChild(0), Model(pRoot)->GetJoint(0));  // a parent below -1 is a root
}

TEST_F(QskReaderTest, ModelAndRootFromTheFileName)
{
    CDmElement* pRoot = Read("version 1\n");
    ASSERT_TRUE(pRoot);
    EXPECT_STREQ(pRoot->GetName(), "root");
    EXPECT_STREQ(pRoot->GetTypeString(), "DmElement");
    EXPECT_STREQ(Model(pRoot)->GetName(), "test");
    EXPECT_EQ(pRoot->FindAttribute("model")->GetValueElement<CDmeModel>(), Model(pRoot));
    EXPECT_EQ(Model(pRoot)->GetFileId(), m_File);
    ASSERT_TRUE(Model(pRoot)->FindBaseState("bind"));
}

// Every fatal message of the reader, byte for byte.
TEST_F(QskReaderDeathTest, FatalMessages)
{
    const std::string tri = "triangles\nm\n";
    const struct
    {
        std::string m_Text;
        std::string m_Message;
    } cases[] = {
        {"bad line\n", "/models/test.qsk(1) : preamble error : expecting comment: \"bad line\"\n"},
        {"version 1\nnodes\n-1 \"neg\" 3\n",
         "Error! /models/test.qsk(3) : node error : invalid node id -1, must be >= 0: Line '-1 \"neg\" 3'\n"},
        {"version 1\nnodes\n1 \"a\" -1\n1 \"b\" -1\n", "Error! /models/test.qsk(4) : node error : node id 1 already defined\n"},
        {"version 1\nnodes\n1 \"a\" 1\nend\n", "/models/test.qsk(3) : node error : joint 1(a) is its own parent\n"},
        {"version 1\nnodes\n1 \"a\" 4\nend\n", "/models/test.qsk(3) : node error : joint 1(a) has invalid parentId (4)\n"},
        // Nodes on a parent cycle have no root above them: they come last, and the first says so.
        {"version 1\nnodes\n0 \"r\" -1\n1 \"a\" 2\n2 \"b\" 1\nend\n",
         "/models/test.qsk(5) : node error : joint 2(b) has invalid parentId (1)\n"},
        {std::string(kQskNodes) + "skeleton\n3 0 0 0 0 0 0\n", "/models/test.qsk(10) : skeleton error : can't find joint 3\n"},
        {std::string(kQskNodes) + tri + "0 0 0 0 0 0 1 0 0 1 4 1\n", "Error! Invalid node id 4 looked up\n"},
        {std::string(kQskNodes) + tri + "3 0 0 0 0 0 1 0 0 1 2 0\n", "Error! Invalid node id 3 looked up\n"},
        // A dropped (degenerate) triangle stays collected until a material line or "end".
        {std::string(kQskNodes) + tri + "0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n0 0 0 0 0 0 1 0 0\n0 0 0 1 0 0 1 0 0\n",
         "/models/test.qsk(14) : triangle error : Too many vertices in triangle\n"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(ReadForDeathTest(c.m_Text), ::testing::ExitedWithCode(255), Literal(c.m_Message)) << c.m_Text;
}

// The messages of elements that cannot be made.
TEST_F(QskReaderDeathTest, FatalMessagesOfElementsNotMade)
{
    const std::string triangle = std::string(kQskNodes) + "triangles\nm\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n"
                                                          "0 0 1 0 0 0 1 0 0\n";
    const struct
    {
        const char* m_pType;
        std::string m_Text;
        std::string m_Message;
    } cases[] = {
        {"DmeJoint", kQskNodes, "/models/test.qsk(3) : node error : can't create joint 0(root)\n"},
        {"DmeMesh", triangle, "/models/test.qsk(11) : Couldn't create DmeMesh\n"},
        {"DmeMaterial", triangle,
         "/models/test.qsk(13) : mesh error : couldn't find or create DmeFace set for material \"m\" on mesh "
         "\"testShape\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(ReadForDeathTest(c.m_Text, c.m_pType), ::testing::ExitedWithCode(255), Literal(c.m_Message))
            << c.m_pType;
}

TEST_F(QskReaderTest, UnserializeNamesTheModelAfterTheFileId)
{
    CDmQskSerializer reader;
    reader.SetImportSkeleton(true);
    const std::string text = "version 1\nnodes\n0 \"root\" -1\nend\n";
    CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_FALSE(reader.Unserialize(buf, "qsk", 1, "qsk", 1, m_File, CR_DELETE_NEW, nullptr));
    CDmElement* pRoot = nullptr;
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("models\\walker.qsk");
    ASSERT_TRUE(reader.Unserialize(buf, "qsk", 1, "qsk", 1, fileid, CR_DELETE_NEW, &pRoot));
    EXPECT_STREQ(Model(pRoot)->GetName(), "walker");
    EXPECT_EQ(Model(pRoot)->GetJointCount(), 1);
    EXPECT_EQ(pRoot->GetFileId(), fileid);
    EXPECT_STREQ(reader.GetName(), "qsk");
    EXPECT_FALSE(reader.Serialize(buf, pRoot));
}
// A mesh larger than the memory there is: the file is refused, as one that cannot be read; with
// the memory back it reads.
TEST_F(QskReaderTest, MeshBeyondMemoryRefusesTheFile)
{
    std::string text = "version 1\nnodes\n0 \"root\" -1\nend\ntriangles\n";
    // 90,000 positions: more than the limit below holds, the read block less.
    for (int i = 0; i < 30000; ++i)
    {
        text += "m\n";
        for (int k = 0; k < 3; ++k)
            text += "0 " + std::to_string(i) + " " + std::to_string(k) + " 0 0 0 1 0 0 1 0 1\n";
    }
    text += "end\n";
    const std::string path = ::testing::TempDir() + "limited.qsk";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    const auto read = [&] {
        CDmQskSerializer reader;
        reader.SetImportSkeleton(true);
        return reader.ReadQSK(path.c_str());
    };
    {
        CLogCapture log;
        CLimitedMemAlloc limit(1280 * 1024);
        EXPECT_EQ(read(), nullptr);
        EXPECT_NE(log.Warnings().find("out of memory"), std::string::npos) << log.Warnings();
    }
    CDmElement* pRoot = read();
    ASSERT_TRUE(pRoot);
    // The root joint and the mesh's node.
    EXPECT_EQ(Model(pRoot)->GetChildCount(), 2);
    g_pDataModel->UnloadFile(pRoot->GetFileId());
    remove(path.c_str());
}

// A material per triangle, more face sets than there is memory for: the file is refused, as one
// whose triangles find no memory, with the material and its line named.
TEST_F(QskReaderTest, FaceSetsBeyondMemoryRefuseTheFile)
{
    const std::string triangle = "0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n0 0 1 0 0 0 1 0 0\n";
    // Every kind of element made once with memory: only further blocks of face sets need more.
    ASSERT_TRUE(Mesh(Read(std::string(kQskNodes) + "triangles\nm\n" + triangle + "end\n")));
    constexpr int kMaterials = 3000;
    std::string text = std::string(kQskNodes) + "triangles\n";
    for (int i = 0; i < kMaterials; ++i)
        text += "m" + std::to_string(i) + "\n" + triangle;
    text += "end\n";
    CLogCapture log;
    {
        // Less than one block of face sets; a block of materials and everything else still fits.
        CLimitedMemAlloc limit(1024 * sizeof(CDmeFaceSet) - 1);
        EXPECT_EQ(Read(text), nullptr);
    }
    // The one message names the material whose face set found no memory and its triangle's last
    // line: material i's triangle ends on line 13 + 4 * i.
    int nLine = 0, nMaterial = -1;
    const char* pFormat = "/models/test.qsk(%d) : out of memory for the face set of material \"m%d\"";
    ASSERT_EQ(sscanf(log.Warnings().c_str(), pFormat, &nLine, &nMaterial), 2) << log.Warnings();
    EXPECT_GT(nMaterial, 0);
    EXPECT_EQ(nLine, 13 + 4 * nMaterial);
    const std::string material = "m" + std::to_string(nMaterial);
    EXPECT_EQ(log.Warnings(), "/models/test.qsk(" + std::to_string(nLine) +
                                  ") : out of memory for the face set of material \"" + material + "\"\n");
}
}  // namespace
