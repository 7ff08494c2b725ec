// What the lines build: joints and their order, skeleton poses, bone links, triangles and face sets.
#include <gmock/gmock.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elements/geometry/dmematerial.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/keyedhash.h"
#include "tests/craftedkeys.h"
#include "tests/elementtrees.h"
#include "tests/importers/qsk/qsktest.h"
#include "tests/logcapture.h"

namespace
{
using QskBuildTest = QskTest;
// Tests that run part of themselves again in a process of their own.
using QskBuildDeathTest = QskTest;

std::vector<std::string> JointNames(const CDmeModel* pModel)
{
    std::vector<std::string> names;
    for (int i = 0; i < pModel->GetJointCount(); ++i)
        names.push_back(pModel->GetJoint(i) ? pModel->GetJoint(i)->GetName() : "<null>");
    return names;
}

std::vector<int> Ints(const CUtlVector<int>& values)
{
    return std::vector<int>(values.begin(), values.end());
}

std::string ParentName(const CDmeDag* pDag)
{
    const CDmeDag* pParent = pDag ? pDag->GetParent() : nullptr;
    return pParent ? pParent->GetName() : "<none>";
}

TEST_F(QskBuildTest, JointsAreOrderedByParentWithParentsFirst)
{
    const struct
    {
        const char* m_pNodes;
        std::vector<std::string> m_Order;
    } cases[] = {
        // Roots by id, the others by parent id, ties in file order.
        {"0 \"r\" -1\n1 \"a\" 0\n2 \"b\" 1\n3 \"c\" 0\n", {"r", "a", "c", "b"}},
        {"5 \"r5\" -1\n1 \"r1\" -1\n", {"r1", "r5"}},
        // A child listed before its parent, and with a parent id above its own.
        {"3 \"c\" 7\n7 \"b\" 9\n9 \"a\" -1\n", {"a", "b", "c"}},
        {"1 \"x\" 4\n0 \"r\" -1\n4 \"y\" 0\n2 \"z\" 0\n", {"r", "y", "z", "x"}},
    };
    for (const auto& c : cases)
    {
        CDmElement* pRoot = Read(std::string("version 1\nnodes\n") + c.m_pNodes + "end\n");
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(JointNames(Model(pRoot)), c.m_Order) << c.m_pNodes;
    }
    CDmElement* pRoot = Read("version 1\nnodes\n3 \"c\" 7\n7 \"b\" 9\n9 \"a\" -1\nend\n");
    const CDmeModel* pModel = Model(pRoot);
    EXPECT_EQ(ParentName(pModel->GetJoint(0)), "test");
    EXPECT_EQ(ParentName(pModel->GetJoint(1)), "a");
    EXPECT_EQ(ParentName(pModel->GetJoint(2)), "b");
    EXPECT_TRUE(pModel->GetJoint(0)->GetValue<bool>("__rootJoint"));
    EXPECT_TRUE(pModel->GetJoint(0)->FindAttribute("__rootJoint")->GetFlags() & FATTRIB_DONTSAVE);
    EXPECT_FALSE(pModel->GetJoint(1)->HasAttribute("__rootJoint"));
}

TEST_F(QskBuildTest, SecondNodesSectionBuildsEveryNodeAgain)
{
    CDmElement* pRoot = Read("version 1\nnodes\n0 \"r\" -1\nend\nnodes\n1 \"a\" 0\nend\n");
    ASSERT_TRUE(pRoot);
    EXPECT_EQ(JointNames(Model(pRoot)), (std::vector<std::string>{"r", "r", "a"}));
}

TEST_F(QskBuildTest, SkeletonLinesSetTransformsRotatingOnlyRoots)
{
    const std::string text = "version 1\nnodes\n0 \"r\" -1\n1 \"a\" 0\nend\nskeleton\ntime 0\n"
                             "0 1 2 3 0 0 0\n1 4 5 6 0.5 0 0\nend\n";
    const struct
    {
        int m_nAxis;
        Vector m_RootPosition;
    } cases[] = {{0, Vector(-2, 3, -1)}, {1, Vector(1, 2, 3)}, {2, Vector(1, 3, -2)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_nAxis);
        QskReadSettings settings;
        settings.m_nUpAxis = c.m_nAxis;
        // The file's axis wins over the reader's: say it in the preamble.
        const char* const pPreambles[] = {"// UPAXIS=X\n", "// UPAXIS=Y\n", ""};
        CDmElement* pRoot = Read(pPreambles[c.m_nAxis] + text, settings);
        const CDmeModel* pModel = Model(pRoot);
        ASSERT_EQ(pModel->GetJointCount(), 2);
        const Vector& p = pModel->GetJoint(0)->GetTransform()->GetPosition();
        EXPECT_NEAR(p.x, c.m_RootPosition.x, 1e-5);
        EXPECT_NEAR(p.y, c.m_RootPosition.y, 1e-5);
        EXPECT_NEAR(p.z, c.m_RootPosition.z, 1e-5);
        // A child keeps the values of its line.
        EXPECT_EQ(pModel->GetJoint(1)->GetTransform()->GetPosition(), Vector(4, 5, 6));
        Quaternion q;
        RadianAnglesToQuaternion(RadianAngles(0.5f, 0, 0), q);
        EXPECT_EQ(pModel->GetJoint(1)->GetTransform()->GetOrientation(), q);
        // The bind pose is the last pose read.
        const CDmeTransformList* pBind = pModel->FindBaseState("bind");
        ASSERT_TRUE(pBind && pBind->GetTransformCount() == 2);
        EXPECT_EQ(pBind->GetTransform(1)->GetPosition(), Vector(4, 5, 6));
    }
}

TEST_F(QskBuildTest, WithoutAnimationTimeLinesAreIgnoredAndTheLastLineWins)
{
    CDmElement* pRoot = Read("// UPAXIS=Y\nversion 1\nnodes\n0 \"r\" -1\nend\nskeleton\ntime 0\n0 1 1 1 0 0 0\n"
                             "time 1\n0 2 2 2 0 0 0\nend\n");
    EXPECT_EQ(Model(pRoot)->GetJoint(0)->GetTransform()->GetPosition(), Vector(2, 2, 2));
    EXPECT_FALSE(pRoot->HasAttribute("animationList"));
}

// One triangle at distinct positions whose first vertex carries the links; the weights and joint
// indices of its position.
struct LinkCase
{
    const char* m_pLinks;
    int m_nParent;
    std::vector<int> m_Joints;
    std::vector<float> m_Weights;
};

// Numbers that are no finite floats are read as 0 wherever they stand, and said once per file: no
// value of the tree is left that is no number.
TEST_F(QskBuildTest, ValuesThatAreNoFiniteFloatsAreReadAsZero)
{
    const std::string kTriangle = "0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n";
    const struct
    {
        const char* m_pName;
        std::string m_Lines;  // after the nodes
        bool m_bAnimation;
        int m_nFirstLine;
        int m_nCount;
    } cases[] = {
        {"skeleton position", "skeleton\ntime 0\n0 nan 1e39 -inf 0 0 0\nend\n", false, 11, 3},
        {"skeleton angles", "skeleton\ntime 0\n2 1 2 3 0 1e39 0\nend\n", false, 11, 1},
        {"animated skeleton", "skeleton\ntime 0\n0 1 2 3 0 0 0\ntime 1\n0 1 2 3 INF 0 0\nend\n", true, 13, 1},
        {"vertex fields", "triangles\nm\n" + kTriangle + "0 0 1 1e39 0 nan 1 -1e40 0\nend\n", false, 13, 3},
        {"weights", "triangles\nm\n" + kTriangle + "0 0 1 0 0 0 1 0 0 2 5 nan 7 1e39\nend\n", false, 13, 2},
        {"finite values", "skeleton\ntime 0\n0 3e38 -3e38 0 0 0 0\nend\ntriangles\nm\n" + kTriangle +
                              "0 0 1 3.4e38 0 0 1 0 0 2 5 3e38 7 3e38\nend\n", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pName);
        CLogCapture log;
        QskReadSettings settings;
        settings.m_bAnimation = c.m_bAnimation;
        CDmElement* pRoot = Read(std::string(kQskNodes) + c.m_Lines, settings);
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(NonFiniteFloats(pRoot), 0u);
        const std::string warning = c.m_nCount ? "(" + std::to_string(c.m_nFirstLine) +
                                                     ") : values that are no finite numbers are read as 0 (" +
                                                     std::to_string(c.m_nCount) + " in the file, the first on this line)\n"
                                               : std::string();
        EXPECT_EQ(log.Warnings().find("no finite numbers") == std::string::npos, warning.empty()) << log.Warnings();
        if (!warning.empty())
        {
            EXPECT_NE(log.Warnings().find(warning), std::string::npos) << log.Warnings();
        }
    }
}

TEST_F(QskBuildTest, BoneLinks)
{
    const LinkCase cases[] = {
        {"", 0, {-1, -1, -1}, {0, 0, 0}},               // 9 tokens: no links
        {" 0", 0, {-1, -1, -1}, {0, 0, 0}},             // 10 tokens: no links either
        {" 2 5 0.5 7 0.5", 0, {2, 3, -1}, {0.5f, 0.5f, 0}},
        {" 2 5 0.25 7 0.25", 0, {2, 3, -1}, {0.5f, 0.5f, 0}},  // scaled to sum 1
        {" 2 5 0.2 7 0.6", 0, {3, 2, -1}, {0.75f, 0.25f, 0}},  // larger weight first
        {" 4 2 0.1 5 0.4 7 0.3 9 0.2", 0, {2, 3, 4}, {0.4f / 0.9f, 0.3f / 0.9f, 0.2f / 0.9f}},
        {" 2 5 0.5 7 0.5 9 0.5", 0, {2, 3, 4}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}},  // ties keep line order
        {" 1 5 0.0000005", 0, {0, -1, -1}, {1, 0, 0}},  // a tiny weight is dropped: the parent node
        {" 1 5 0.0000005", 7, {3, -1, -1}, {1, 0, 0}},
        {" 1 -3 0.5", 0, {0, -1, -1}, {1, 0, 0}},       // negative ids are skipped
        {" 1 5", 5, {2, -1, -1}, {1, 0, 0}},            // an id without a weight is ignored
        {" 9 5 1", 0, {2, -1, -1}, {1, 0, 0}},          // the count written is not used
        // Weights that are no finite floats are read as 0, and so dropped.
        {" 2 5 nan 7 0.5", 0, {3, -1, -1}, {1, 0, 0}},
        {" 2 5 inf 7 0.5", 0, {3, -1, -1}, {1, 0, 0}},
        {" 2 5 1e39 7 0.5", 0, {3, -1, -1}, {1, 0, 0}},
        // Weights whose sum passes the float range keep their shares.
        {" 2 5 3e38 7 3e38", 0, {2, 3, -1}, {0.5f, 0.5f, 0}},
    };
    for (const LinkCase& c : cases)
    {
        const std::string text = std::string(kQskNodes) + "triangles\nm\n" + std::to_string(c.m_nParent) +
                                 " 0 0 0 0 0 1 0 0" + c.m_pLinks + "\n0 1 0 0 0 0 1 0 0 1 0 1\n0 0 1 0 0 0 1 0 0 1 0 1\nend\n";
        CDmeVertexData* pBind = Bind(Read(text));
        ASSERT_TRUE(pBind) << c.m_pLinks;
        ASSERT_TRUE(pBind->GetJointIndices(0) && pBind->GetJointWeights(0)) << c.m_pLinks;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(pBind->GetJointIndices(0)[i], c.m_Joints[size_t(i)]) << c.m_pLinks << " link " << i;
            EXPECT_FLOAT_EQ(pBind->GetJointWeights(0)[i], c.m_Weights[size_t(i)]) << c.m_pLinks << " link " << i;
        }
    }
}

std::string Vertex(const char* pPosition, const char* pNormal = "0 0 1", const char* pUv = "0 0")
{
    return std::string("0 ") + pPosition + " " + pNormal + " " + pUv + "\n";
}

TEST_F(QskBuildTest, TrianglesShareEqualValues)
{
    // Axis Y: nothing is rotated.
    QskReadSettings settings;
    settings.m_nUpAxis = 1;
    const std::string text =
        "// UPAXIS=Y\n" + std::string(kQskNodes) + "triangles\nm\n" +
        // Three vertices at one position, distinct by normal: one position entry.
        Vertex("1 1 1", "0 0 1") + Vertex("1 1 1", "0 1 0") + Vertex("1 1 1", "1 0 0") + "m\n" +
        // -0.0 equals 0.0; the normal (0 0 1) and the texture coordinate (0 0) are shared.
        Vertex("0 0 0") + Vertex("-0 0 0", "0 0 1", "1 0") + Vertex("2 0 0", "0 0 1", "0 1") + "m\n" +
        // A value that is no number is read as 0, and shares the entry of the position it then is.
        Vertex("nan 0 0") + Vertex("nan 0 0", "0 1 0") + Vertex("3 0 0") + "end\n";
    CDmeVertexData* pBind = Bind(Read(text, settings));
    ASSERT_TRUE(pBind);
    const CUtlVector<Vector>& positions = pBind->GetPositionData();
    ASSERT_EQ(positions.Count(), 4);
    EXPECT_EQ(positions[0], Vector(1, 1, 1));
    EXPECT_EQ(positions[1], Vector(0, 0, 0));
    EXPECT_FALSE(std::signbit(positions[1].x));  // the first entry is kept
    EXPECT_EQ(positions[2], Vector(2, 0, 0));
    EXPECT_EQ(positions[3], Vector(3, 0, 0));
    EXPECT_EQ(Ints(pBind->GetVertexIndexData(CDmeVertexDataBase::FIELD_POSITION)),
              (std::vector<int>{0, 0, 0, 1, 1, 2, 1, 1, 3}));
    EXPECT_EQ(pBind->GetNormalData().Count(), 3);
    EXPECT_EQ(Ints(pBind->GetVertexIndexData(CDmeVertexDataBase::FIELD_NORMAL)),
              (std::vector<int>{0, 1, 2, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Ints(pBind->GetVertexIndexData(CDmeVertexDataBase::FIELD_TEXCOORD)),
              (std::vector<int>{0, 0, 0, 0, 1, 2, 0, 0, 0}));
    EXPECT_EQ(pBind->VertexCount(), 9);
    const CDmeFaceSet* pFaceSet = Mesh(Read(text, settings))->GetFaceSet(0);
    ASSERT_TRUE(pFaceSet);
    EXPECT_EQ(pFaceSet->NumIndices(), 12);
    EXPECT_EQ(pFaceSet->GetIndices()[3], -1);
    EXPECT_EQ(pFaceSet->GetIndices()[8], 6);
}

// A caller with a mesh adds triangles outside a parse: they land in the bind state and face set just
// as a parse writes them.
TEST_F(QskBuildTest, TrianglesAddedOutsideAParse)
{
    const struct
    {
        Vector position, normal;
        Vector2D uv;
    } vertices[] = {
        {Vector(1, 1, 1), Vector(0, 0, 1), Vector2D(0, 0)}, {Vector(0, 0, 0), Vector(0, 1, 0), Vector2D(1, 0)},
        {Vector(2, 0, 0), Vector(0, 0, 1), Vector2D(0, 1)}, {Vector(0, 0, 0), Vector(0, 0, 1), Vector2D(0, 0)},
        {Vector(3, 0, 0), Vector(0, 1, 0), Vector2D(1, 0)}, {Vector(1, 1, 1), Vector(1, 0, 0), Vector2D(0, 1)},
    };
    QskReadSettings settings;
    settings.m_nUpAxis = 1;
    std::string text = "// UPAXIS=Y\n" + std::string(kQskNodes) + "triangles\nm\n";
    char line[128];
    for (const auto& v : vertices)
    {
        snprintf(line, sizeof(line), "0 %g %g %g %g %g %g %g %g\n", v.position.x, v.position.y, v.position.z,
                 v.normal.x, v.normal.y, v.normal.z, v.uv.x, v.uv.y);
        text += line;
        if (&v == &vertices[2])
            text += "m\n";
    }
    text += "end\n";
    const CDmeVertexData* pParsed = Bind(Read(text, settings));
    ASSERT_TRUE(pParsed);

    CDmQskSerializer reader;
    CDmeModel* pModel = Make<CDmeModel>("model");
    CDmeMesh* pMesh = reader.CreateMesh(pModel, "/models/direct.qsk");
    ASSERT_TRUE(pMesh);
    for (int t = 0; t < 2; ++t)
    {
        QskTriangle triangle{};
        triangle.m_nVertexCount = 3;
        for (int i = 0; i < 3; ++i)
        {
            QskVertex& vertex = triangle.m_Vertices[i];
            vertex.m_Position = vertices[3 * t + i].position;
            vertex.m_Normal = vertices[3 * t + i].normal;
            vertex.m_TexCoord = vertices[3 * t + i].uv;
            vertex.m_nLinkCount = 1;
            vertex.m_Links[0] = QskLink{t, 1.0f};
            vertex.m_Links[1] = vertex.m_Links[2] = QskLink{-1, 0.0f};
        }
        reader.AddTriangle(pMesh, "m", &triangle, "/models/direct.qsk", 1);
        EXPECT_EQ(triangle.m_nVertexCount, 0);
    }

    const CDmeVertexData* pDirect = pMesh->GetBindBaseState();
    ASSERT_TRUE(pDirect);
    EXPECT_EQ(pDirect->VertexCount(), 6);
    EXPECT_EQ(pDirect->GetPositionData().Count(), 4);
    for (const auto field : {CDmeVertexDataBase::FIELD_POSITION, CDmeVertexDataBase::FIELD_NORMAL,
                             CDmeVertexDataBase::FIELD_TEXCOORD})
        EXPECT_EQ(Ints(pDirect->GetVertexIndexData(field)), Ints(pParsed->GetVertexIndexData(field))) << field;
    for (int i = 0; i < pParsed->GetPositionData().Count(); ++i)
        EXPECT_EQ(pDirect->GetPositionData()[i], pParsed->GetPositionData()[i]);
    // Each new position brings its three links; a vertex at a known position keeps the first ones.
    std::vector<int> joints;
    for (int v = 0; v < pDirect->VertexCount(); ++v)
    {
        ASSERT_TRUE(pDirect->GetJointIndices(v)) << v;
        joints.push_back(pDirect->GetJointIndices(v)[0]);
        EXPECT_EQ(pDirect->GetJointIndices(v)[1], -1) << v;
    }
    EXPECT_EQ(joints, (std::vector<int>{0, 0, 0, 0, 1, 0}));
    ASSERT_EQ(pMesh->FaceSetCount(), 1);
    const CDmeFaceSet* pFaces = pMesh->GetFaceSet(0);
    EXPECT_EQ(std::vector<int>(pFaces->GetIndices(), pFaces->GetIndices() + pFaces->NumIndices()),
              (std::vector<int>{0, 1, 2, -1, 3, 4, 5, -1}));
}

TEST_F(QskBuildTest, DegenerateTrianglesAreDropped)
{
    const struct
    {
        std::string m_Triangle;
        int m_nVertices;
    } cases[] = {
        {Vertex("0 0 0") + Vertex("1 0 0") + Vertex("0 0 0"), 0},        // first equals third
        {Vertex("0 0 0") + Vertex("0 0 0") + Vertex("1 0 0"), 0},        // first equals second
        {Vertex("0 0 0") + Vertex("1 0 0") + Vertex("1 0 0"), 0},        // second equals third
        {Vertex("0 0 0") + Vertex("0 0 0", "0 1 0") + Vertex("0 0 0", "1 0 0"), 3},  // normals differ
        {Vertex("0 0 0", "0 0 1", "0 0") + Vertex("0 0 0", "0 0 1", "0 1") + Vertex("0 0 0"), 0},
    };
    for (const auto& c : cases)
    {
        CDmeVertexData* pBind = Bind(Read(std::string(kQskNodes) + "triangles\nm\n" + c.m_Triangle + "end\n"));
        ASSERT_TRUE(pBind) << c.m_Triangle;
        EXPECT_EQ(pBind->VertexCount(), c.m_nVertices) << c.m_Triangle;
    }
}

TEST_F(QskBuildTest, FaceSetsPerMaterialName)
{
    const std::string triangle = Vertex("0 0 0") + Vertex("1 0 0") + Vertex("0 1 0");
    const struct
    {
        std::vector<const char*> m_Materials;
        std::vector<std::string> m_FaceSets;
    } cases[] = {
        {{"skin", "Skin"}, {"skin", "Skin"}},
        {{"skin.bmp", "skin", "skin.tga"}, {"skin"}},
        {{"a", "b", "a"}, {"a", "b"}},
        {{"maps/body.tga"}, {"body"}},
    };
    for (const auto& c : cases)
    {
        std::string text = std::string(kQskNodes) + "triangles\n";
        for (const char* pMaterial : c.m_Materials)
            text += std::string(pMaterial) + "\n" + triangle;
        CDmeMesh* pMesh = Mesh(Read(text + "end\n"));
        ASSERT_TRUE(pMesh);
        ASSERT_EQ(pMesh->FaceSetCount(), int(c.m_FaceSets.size()));
        int nFaces = 0;
        for (int i = 0; i < pMesh->FaceSetCount(); ++i)
        {
            EXPECT_EQ(pMesh->GetFaceSet(i)->GetName(), c.m_FaceSets[size_t(i)]);
            EXPECT_STREQ(pMesh->GetFaceSet(i)->GetMaterial()->GetName(), c.m_FaceSets[size_t(i)].c_str());
            nFaces += pMesh->GetFaceSet(i)->NumIndices();
        }
        EXPECT_EQ(nFaces, 4 * int(c.m_Materials.size()));
    }
    // Without a material line the material name is empty.
    CDmeMesh* pMesh = Mesh(Read(std::string(kQskNodes) + "triangles\n" + triangle + "end\n"));
    ASSERT_TRUE(pMesh && pMesh->FaceSetCount() == 1);
    EXPECT_STREQ(pMesh->GetFaceSet(0)->GetMaterial()->GetMaterialName(), "");
}

// Positions whose unkeyed multiply-xor hash ends in the same 13 bits: in slots found by those bits
// they would all start their probes at one slot.
std::vector<Vector> PositionsCraftedForOneSlot(int nCount)
{
    std::vector<Vector> positions;
    for (uint32_t k = 0; int(positions.size()) < nCount; ++k)
    {
        const Vector v(std::bit_cast<float>(0x3f800000u + k), 2.0f, 3.0f);
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (float f : {v.x, v.y, v.z})
            h = (h ^ std::bit_cast<uint32_t>(f)) * 0xff51afd7ed558ccdull;
        if ((uint32_t(h ^ (h >> 32)) & 0x1fff) == 0)
            positions.push_back(v);
    }
    return positions;
}

std::string Position(const Vector& v)
{
    char text[64];
    snprintf(text, sizeof(text), "%.9g %.9g %.9g", v.x, v.y, v.z);
    return text;
}

// A file made of material names or positions chosen against unkeyed hashes reads with a few probes
// per triangle, as a file of ordinary ones does.
TEST_F(QskBuildTest, KeysCraftedForOneSlotStaySpreadOut)
{
    QskReadSettings settings;
    settings.m_nUpAxis = 1;
    const std::string plain = Vertex("0 0 0") + Vertex("1 0 0") + Vertex("0 1 0");
    const struct
    {
        const char* m_pName;
        int m_nTriangles;
        bool m_bCraftedNames;
        int m_nFaceSets;
        int m_nPositions;
    } cases[] = {
        {"material names", 4096, true, 4096, 3},
        {"positions", 1024, false, 1, 3072},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pName);
        const std::vector<std::string> names =
            c.m_bCraftedNames ? CraftedFnvNames(c.m_nTriangles, "skin") : std::vector<std::string>();
        const std::vector<Vector> positions =
            c.m_bCraftedNames ? std::vector<Vector>() : PositionsCraftedForOneSlot(3 * c.m_nTriangles);
        std::string text = "// UPAXIS=Y\n" + std::string(kQskNodes) + "triangles\n";
        for (int i = 0; i < c.m_nTriangles; ++i)
        {
            text += (c.m_bCraftedNames ? names[size_t(i)] : std::string("skin")) + "\n";
            if (c.m_bCraftedNames)
                text += plain;
            else
                for (int v = 0; v < 3; ++v)
                    text += Vertex(Position(positions[size_t(3 * i + v)]).c_str());
        }
        const int64_t nStart = HashTableProbes();
        CDmElement* pRoot = Read(text + "end\n", settings);
        EXPECT_LE(HashTableProbes() - nStart, 64 * c.m_nTriangles);
        CDmeMesh* pMesh = Mesh(pRoot);
        ASSERT_TRUE(pMesh);
        EXPECT_EQ(pMesh->FaceSetCount(), c.m_nFaceSets);
        EXPECT_EQ(Bind(pRoot)->GetPositionData().Count(), c.m_nPositions);
    }
}

// The element tree in both encodings; "" for none.
std::string Written(CDmElement* pRoot)
{
    std::string out;
    for (const char* pEncoding : {"binary", "keyvalues2"})
    {
        CUtlByteBuffer buf(0, 0, strcmp(pEncoding, "binary") ? CUtlByteBuffer::TEXT_BUFFER : 0);
        if (pRoot && g_pDataModel->Serialize(buf, pEncoding, "model", pRoot->GetHandle()))
            out.append(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
    }
    return out;
}

// What a conversion writes, and what the copy read back from its keyvalues2 text writes, in a process
// of this test that starts with the given hash key ("<first>:<second>" in hexadecimal), after the
// hash of a probe text under that key. The process hands it over on its error stream, between marks
// that keep it apart from anything else written there. Empty when the process failed.
std::string OutputUnderStartingKey(const char* pKey, const std::function<CDmElement*()>& convert,
                                   const std::function<CDmElement*(CDmElement*)>& reload)
{
    static const std::string kBegin = "<<<output\n", kEnd = "\n>>>output";
    std::string stream;
    setenv("SP_TEST_STARTING_HASH_KEY", pKey, 1);
    EXPECT_EXIT(
        {
            SetDeterministicObjectIds(0x51c0);
            CDmElement* pRoot = convert();
            const char probe[] = "probe";
            const std::string out = kBegin + std::to_string(KeyedHash(probe, sizeof(probe))) + "\n" + Written(pRoot) +
                                    "\n--\n" + Written(pRoot ? reload(pRoot) : nullptr) + kEnd;
            const bool bWritten = fwrite(out.data(), 1, out.size(), stderr) == out.size();
            _exit(fflush(stderr) == 0 && bWritten ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& s) {
            stream = s;
            return true;
        }));
    unsetenv("SP_TEST_STARTING_HASH_KEY");
    const size_t nBegin = stream.find(kBegin), nEnd = stream.rfind(kEnd);
    if (nBegin == std::string::npos || nEnd == std::string::npos || nEnd < nBegin)
        return "";
    return stream.substr(nBegin + kBegin.size(), nEnd - nBegin - kBegin.size());
}

// Face sets, shared values and element ids come out alike whatever key the tables hash under.
TEST_F(QskBuildDeathTest, OutputDoesNotDependOnTheHashKey)
{
    QskReadSettings settings;
    settings.m_nUpAxis = 1;
    std::string text = "// UPAXIS=Y\n" + std::string(kQskNodes) + "triangles\n";
    for (int i = 0; i < 600; ++i)
    {
        text += "material" + std::to_string(i * 7919 % 211) + ".tga\n";
        for (int v = 0; v < 3; ++v)
        {
            const int n = (i * 3 + v) * 37 % 500;
            const std::string position =
                std::to_string(n % 23) + " " + std::to_string(n % 7 + v) + " " + std::to_string(n / 23);
            const std::string uv = std::to_string(n % 5) + " " + std::to_string(n % 3);
            text += Vertex(position.c_str(), v == 1 ? "0 1 0" : "0 0 1", uv.c_str());
        }
    }
    text += "end\n";
    const auto convert = [&] { return Read(text, settings); };
    const auto reload = [&](CDmElement* pRoot) { return SaveAndReload(pRoot, "keyvalues2"); };
    const std::string first = OutputUnderStartingKey("1:2", convert, reload);
    const std::string second = OutputUnderStartingKey("9e3779b97f4a7c15:bf58476d1ce4e5b9", convert, reload);
    ASSERT_GT(first.size(), 10000u);
    // The processes hashed under different keys, and wrote the same.
    const size_t nFirstProbe = first.find('\n'), nSecondProbe = second.find('\n');
    ASSERT_NE(nFirstProbe, std::string::npos);
    ASSERT_NE(nSecondProbe, std::string::npos);
    EXPECT_NE(first.substr(0, nFirstProbe), second.substr(0, nSecondProbe));
    EXPECT_TRUE(first.substr(nFirstProbe) == second.substr(nSecondProbe));
}

TEST_F(QskBuildTest, MeshNodeAndBindState)
{
    CDmElement* pRoot = Read(std::string(kQskNodes) + "triangles\nm\n" + Vertex("0 0 0") + Vertex("1 0 0") +
                             Vertex("0 1 0") + "end\n");
    CDmeMesh* pMesh = Mesh(pRoot);
    ASSERT_TRUE(pMesh);
    EXPECT_STREQ(pMesh->GetName(), "testShape");
    CDmeVertexData* pBind = pMesh->GetBindBaseState();
    ASSERT_TRUE(pBind);
    EXPECT_EQ(pMesh->GetCurrentBaseState(), pBind);
    EXPECT_TRUE(pBind->IsVCoordinateFlipped());
    EXPECT_EQ(pBind->JointCount(), 3);
    const char* fields[] = {"positions", "normals", "textureCoordinates", "jointWeights", "jointIndices"};
    ASSERT_EQ(pBind->FieldCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(pBind->FieldName(i), fields[i]);
    // The mesh's node is the model's last child, after the root joint.
    EXPECT_EQ(Model(pRoot)->GetChildCount(), 2);
}
}  // namespace
