// The FBX reader's loading, tree shape, node names and transforms and the conversion-error list, on
// the in-memory back end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "datamodel/dmattributevar.h"
#include "importers/fbx/fbxsystem.h"
#include "mathlib/quaternion.h"
#include "tests/importers/fbx/fbxreadertest.h"

namespace
{
// Smallest scene the loading tests share: one skeleton node without a parent, so a successful read
// must give exactly one joint, named Hips, and one transform in the bind state. A failed read has
// to give a null root instead, even though this builder would have supplied something to convert.
void OneJoint(CFbxSceneBuilder& b)
{
    b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
}

TEST_F(FbxReaderTest, TreeShape)
{
    // Truth table of the two switches. The root is the model itself only with animation off and
    // model-is-root on. Animation wins when both are on, and then, as with animation alone, the
    // plain root has no "model" attribute.
    const struct
    {
        bool m_bAnimation;
        bool m_bModelIsRoot;
        bool m_bRootIsModel, m_bHasModelAttribute;
    } kCases[] = {{false, false, false, true}, {true, false, false, false}, {false, true, true, false}, {true, true, false, false}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "animation " << c.m_bAnimation << " model is root " << c.m_bModelIsRoot);
        AddFile("c:/x/Hero.fbx", OneJoint);
        m_Reader.SetAnimation(c.m_bAnimation);
        m_Reader.SetModelIsRoot(c.m_bModelIsRoot);
        CDmElement* pRoot = Read("c:/x/Hero.fbx");
        ASSERT_TRUE(pRoot);
        const CDmAttribute* pModelAttr = pRoot->FindAttribute("__rootElement");
        // When the root should be the model, the cast is itself the check: a plain element gives
        // null and the assertion below stops the test. ModelOf serves the other layouts, including
        // the animation ones that have no "model" attribute.
        CDmeModel* pModel = c.m_bRootIsModel ? dynamic_cast<CDmeModel*>(pRoot) : ModelOf(pRoot);
        ASSERT_TRUE(pModel);
        EXPECT_STREQ(pModel->GetName(), "Hero");
        // The back link sits on the model, so the root carries it only when both are the same
        // element. In that case the link checked further down points at its own owner.
        EXPECT_EQ(pModelAttr != nullptr, c.m_bRootIsModel);
        if (!c.m_bRootIsModel)
        {
            EXPECT_STREQ(pRoot->GetName(), "root");
            EXPECT_STREQ(pRoot->GetTypeString(), "DmElement");
            EXPECT_EQ(pRoot->FindAttribute("model") != nullptr, c.m_bHasModelAttribute);
            if (c.m_bHasModelAttribute)
            {
                EXPECT_EQ(pRoot->FindAttribute("model")->GetValueElement<CDmeModel>(), pModel);
            }
        }
        const CDmAttribute* pTagsAttr = pRoot->FindAttribute("exportTags");
        ASSERT_TRUE(pTagsAttr);
        const CDmElement* pTags = pTagsAttr->GetValueElement<CDmElement>();
        ASSERT_TRUE(pTags);
        EXPECT_STREQ(pTags->GetName(), "exportTags");
        EXPECT_STREQ(pTags->GetValue<CUtlString>("app").Get(), "dmfbxserializer");
        EXPECT_STREQ(pTags->GetValue<CUtlString>("appVersion").Get(), m_BackEnd.GetVersionText());
        // The model points back at the root without saving the link.
        const CDmAttribute* pBack = pModel->FindAttribute("__rootElement");
        ASSERT_TRUE(pBack);
        EXPECT_EQ(pBack->GetValueElement<CDmElement>(), pRoot);
        EXPECT_TRUE(pBack->IsFlagSet(FATTRIB_DONTSAVE));
        // Model and tags must share the root's file id, because the unload at the end of the case
        // goes by that one id.
        EXPECT_EQ(pModel->GetFileId(), pRoot->GetFileId());
        EXPECT_EQ(pTags->GetFileId(), pRoot->GetFileId());
        EXPECT_EQ(JointNames(pModel), std::vector<std::string>{"Hips"});
        ASSERT_TRUE(pModel->FindBaseState("bind"));
        EXPECT_EQ(pModel->FindBaseState("bind")->GetTransformCount(), 1);
        // Each case reads the same path again, so the elements of this one are released first.
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

TEST_F(FbxReaderTest, LayerErrorsGiveNoRoot)
{
    // Common start of the messages for a failed open or import. The cases wrap the second part in
    // std::string because two character arrays can't be joined with +.
    const char kImportText[] = "Error! Couldn't import specified file as FBX \"bad.fbx\": ";
    const struct
    {
        const char* m_pWhat;
        int m_nOpenError, m_nImportError;
        // Names the layer object whose creation fails. It has an effect only when m_bRefuse is
        // true; the file-error cases leave it value-initialized.
        EFbxLayerObject m_Refused;
        bool m_bRefuse;
        // The complete log text expected, not a fragment. An empty string therefore demands that
        // the failure is silent, as in the "no importer" case.
        std::string m_Warnings;
    } kCases[] = {
        {"too old", eFbxErrorFileVersionNotSupportedAnymore, 0, {}, false,
         kImportText + std::string("open failed\nError! FBX file version mismatch SDK 7.5.0 vs File 6.1.0\n")},
        {"too new", eFbxErrorFileVersionNotSupportedYet, 0, {}, false,
         kImportText + std::string("open failed\nError! FBX file version mismatch SDK 7.5.0 vs File 6.1.0\n")},
        {"unreadable", eFbxErrorFileNotOpened, 0, {}, false, kImportText + std::string("open failed\n")},
        {"password", 0, eFbxErrorPasswordRequired, {}, false, "Error! Password protected FBX files unsupported\n"},
        // Any other failed import leaves a partial scene, which is never converted.
        {"partial", 0, eFbxErrorFileCorrupted, {}, false, kImportText + std::string("import failed\n")},
        {"no scene", 0, 0, EFbxLayerObject::Scene, true, "Error! Couldn't create FbxScene\n"},
        {"no importer", 0, 0, EFbxLayerObject::Importer, true, ""},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        FbxMemoryFile& file = AddFile("bad.fbx", OneJoint);
        // The version mismatch messages print this number as dotted digits: 6100 appears as 6.1.0.
        file.m_nVersion = 6100;
        file.m_nOpenError = c.m_nOpenError;
        file.m_nImportError = c.m_nImportError;
        // Has the scene filled before the import reports failure, so the element count below would
        // rise if the reader converted what it was left with.
        file.m_bBuildBeforeFailing = true;
        m_BackEnd.Refuse(c.m_Refused, c.m_bRefuse);
        m_Log.Clear();
        // Taken after the file is set up and just before the read, so that any difference comes
        // from the read alone.
        const int nElements = g_pDataModel->GetAllocatedElementCount();
        EXPECT_EQ(Read("bad.fbx"), nullptr);
        EXPECT_EQ(m_Log.Warnings(), c.m_Warnings);
        EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nElements) << "nothing is converted";
        // The back end outlives the case. Without this, the "no importer" case would still run
        // with scene creation refused by the case before it.
        m_BackEnd.Refuse(c.m_Refused, false);
    }
}

TEST_F(FbxReaderTest, NotInitializedWarnsOncePerProcess)
{
    ShutdownFbxSystem();
    AddFile("a.fbx", OneJoint);
    int timeMode = 0;
    // Two entry points are tried while the system is down, a direct scene load and a full read.
    // Both must return null, yet the whole log holds a single line.
    EXPECT_EQ(m_Reader.LoadScene(timeMode, "a.fbx"), nullptr);
    EXPECT_EQ(Read("a.fbx"), nullptr);
    EXPECT_EQ(m_Log.Warnings(), "Error! FBX system not initialized\n");
    // The same reader object is used again after this, which shows that it looks up the system on
    // each read and doesn't stay failed.
    InstallFbxSystem();
    EXPECT_TRUE(Read("a.fbx"));
}

TEST_F(FbxReaderTest, TimeModeOfTheFile)
{
    const struct
    {
        int m_nFileMode;
        // A file mode of -1 must come back as 30 frames per second; the other modes pass through
        // unchanged.
        int m_nExpected;
    } kCases[] = {{-1, FbxTime::eFrames30}, {FbxTime::eFrames24, FbxTime::eFrames24}, {FbxTime::ePAL, FbxTime::ePAL}};
    for (const auto& c : kCases)
    {
        AddFile("t.fbx", OneJoint).m_nTimeMode = c.m_nFileMode;
        // A start value that matches no expected mode, so a load that forgets to write the output
        // can't pass by luck.
        int timeMode = -5;
        FbxScene* pScene = m_Reader.LoadScene(timeMode, "t.fbx");
        ASSERT_TRUE(pScene);
        EXPECT_EQ(timeMode, c.m_nExpected) << c.m_nFileMode;
        // LoadScene hands out the scene itself, and the test destroys it before the next case
        // loads another.
        pScene->Destroy();
    }
}

using FbxReaderDeathTest = FbxReaderTest;

// Copies the log to the standard error, where death tests look for the message.
class CErrorEcho : public ILoggingListener
{
public:
    // Registration is tied to the object's lifetime: the destructor takes the listener out again,
    // so the logging system never keeps a pointer to a dead echo.
    CErrorEcho() { LoggingSystem_RegisterLoggingListener(this); }
    ~CErrorEcho() override { LoggingSystem_UnregisterLoggingListener(this); }
    void Log(const LoggingContext_t*, const char* pMessage) override { std::fputs(pMessage, stderr); }
};

// The alias runs the same fixture under a suite name ending in DeathTest, which GoogleTest
// schedules ahead of the ordinary suites. Each EXPECT_EXIT runs its statement in a child process,
// so the exit doesn't end the test run and the parent can go on to the second refusal.
TEST_F(FbxReaderDeathTest, RefusedManagerEndsTheProcess)
{
    const auto getManager = [] {
        // Created inside the statement under test, so the echo is registered only in the child
        // that is about to exit.
        CErrorEcho echo;
        g_pFbxSystem->GetFbxManager();
    };
    m_BackEnd.Refuse(EFbxLayerObject::Manager);
    EXPECT_EXIT(getManager(), testing::ExitedWithCode(255), "Error! Cannot create FbxManager");
    // Lifted before the settings are refused, so that the second run gets past the manager and
    // fails at the settings with their own message.
    m_BackEnd.Refuse(EFbxLayerObject::Manager, false);
    m_BackEnd.Refuse(EFbxLayerObject::IOSettings);
    EXPECT_EXIT(getManager(), testing::ExitedWithCode(255), "Error! Cannot create FbxIOSettings");
}

TEST_F(FbxReaderTest, CleanName)
{
    // The rows fix the order of the steps. Everything up to the last colon goes first, unless
    // nothing follows it ("Hips:" stays whole). Then the remove prefix is cut, ignoring case, and
    // last the add prefix is put in front, whether or not anything was cut. So
    // "ns:TarnoBiped.Pelvis" becomes "TarnoBiped.Pelvis", "Pelvis" and finally "x_Pelvis".
    const struct
    {
        const char* m_pRemove;
        const char* m_pAdd;
        const char* m_pName;
        const char* m_pExpected;
    } kCases[] = {
        {"", "", "Character1:Hips", "Hips"},
        {"", "", "a:b:c", "c"},
        {"", "", "Hips:", "Hips:"},
        {"", "", ":", ":"},
        {"", "", ":x", "x"},
        {"", "", "Hips", "Hips"},
        {"TarnoBiped.", "", "tarnobiped.Pelvis", "Pelvis"},
        {"TarnoBiped.", "x_", "tarnobiped.Pelvis", "x_Pelvis"},
        {"TarnoBiped.", "x_", "ns:TarnoBiped.Pelvis", "x_Pelvis"},
        {"TarnoBiped.", "", "Pelvis", "Pelvis"},
        {"", "x_", "Pelvis", "x_Pelvis"},
    };
    for (const auto& c : kCases)
    {
        // A new reader for each row keeps the prefixes of one row out of the next.
        CDmFbxSerializer reader;
        reader.SetRemovePrefix(c.m_pRemove);
        reader.SetAddPrefix(c.m_pAdd);
        CUtlString out;
        reader.CleanName(out, c.m_pName);
        EXPECT_STREQ(out.Get(), c.m_pExpected) << c.m_pName << " -" << c.m_pRemove << " +" << c.m_pAdd;
    }
}

// Rest placements of a small tree; the expected globals are the builder's own products.
struct NodeSpec
{
    const char* m_pName;
    int m_nParent; // into the list, -1 for the scene's root
    FbxNodeAttribute::EType m_Type;
    // Translation, Euler angles in degrees, and one scale factor used for all three axes.
    double m_T[3], m_R[3], m_S;
};
// Parents must come before their children, since BuildTree looks them up among the nodes already
// made. Other code refers to entries by position: the mesh is 5 and Cap is 10, so insertions have
// to update those numbers. Cap stands last but hangs under Tip, which makes depth-first order
// differ from list order.
const NodeSpec kTree[] = {
    {"Rig", -1, FbxNodeAttribute::eNull, {0, 2, 0}, {0, 0, 0}, 1},
    {"ns:Hips", 0, FbxNodeAttribute::eSkeleton, {0.5, 0, 0}, {0, 0, 90}, 1},
    {"ns:Spine", 1, FbxNodeAttribute::eSkeleton, {1, 0, 0}, {30, 0, 0}, 1},
    {"Scaled", 2, FbxNodeAttribute::eSkeleton, {0, 1, 0}, {0, 45, 0}, 2},
    {"Tip", 3, FbxNodeAttribute::eSkeleton, {0, 0, 1}, {10, 20, 30}, 1},
    {"Body", -1, FbxNodeAttribute::eMesh, {0, 0, 3}, {0, 90, 0}, 1},
    {"Lamp", -1, FbxNodeAttribute::eLight, {0, 0, 0}, {0, 0, 0}, 1},
    {"Bulb", 6, FbxNodeAttribute::eSkeleton, {0, 0, 0}, {0, 0, 0}, 1},
    {"Group", -1, FbxNodeAttribute::eUnknown, {0, 0, 0}, {0, 0, 0}, 1},
    {"Hidden", 8, FbxNodeAttribute::eSkeleton, {0, 0, 0}, {0, 0, 0}, 1},
    {"Cap", 4, FbxNodeAttribute::eNull, {0, 0.5, 0}, {0, 0, 0}, 1},
};

void BuildTree(CFbxSceneBuilder& b)
{
    std::vector<FbxNode*> nodes;
    for (const NodeSpec& n : kTree)
    {
        // The type text given to the light is what the warning later shows in parentheses after
        // the node's name.
        FbxNode* pNode = b.AddNode(n.m_nParent < 0 ? nullptr : nodes[size_t(n.m_nParent)], n.m_pName, n.m_Type,
                                   n.m_Type == FbxNodeAttribute::eLight ? "Light" : nullptr);
        b.SetRest(pNode, FbxVector4(n.m_T[0], n.m_T[1], n.m_T[2]), FbxVector4(n.m_R[0], n.m_R[1], n.m_R[2]),
                  FbxVector4(n.m_S, n.m_S, n.m_S));
        nodes.push_back(pNode);
    }
    // One triangle: three points as nine coordinates, one polygon of three corners, and the corner
    // indices. It belongs to Body, entry 5.
    CUtlVector<double> xyz = Vec<double>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    b.SetGeometry(nodes[5]->GetMesh(), xyz, Vec({3}), Vec({0, 1, 2}));
}

// Walks from the node up to the scene's root, multiplying each parent's local matrix on the left
// of the product so far; the matrix starts as identity. For Spine (2), Hips' 90 degree turn about
// z takes (1, 0, 0) to (0, 1, 0), and adding (0.5, 0, 0) and Rig's (0, 2, 0) gives (0.5, 3, 0).
FbxAMatrix Global(int i)
{
    FbxAMatrix m;
    for (; i >= 0; i = kTree[i].m_nParent)
    {
        const NodeSpec& n = kTree[i];
        m = FbxAMatrix(FbxVector4(n.m_T[0], n.m_T[1], n.m_T[2]), FbxEulerToQuaternion(n.m_R[0], n.m_R[1], n.m_R[2]),
                       FbxVector4(n.m_S, n.m_S, n.m_S)) *
            m;
    }
    return m;
}

TEST_F(FbxReaderTest, NodeTreeNamesTypesAndTransforms)
{
    AddFile("tree.fbx", BuildTree);
    CDmElement* pRoot = Read("tree.fbx");
    CDmeModel* pModel = ModelOf(pRoot);
    ASSERT_TRUE(pModel);
    // Depth-first, meshes and nulls included; the light and the group drop with their subtrees.
    EXPECT_EQ(JointNames(pModel), (std::vector<std::string>{"Rig", "Hips", "Spine", "Scaled", "Tip", "Cap", "Body"}));
    // The comparison covers the whole log, so it also shows that the group of unknown type is
    // dropped without a warning, unlike the light.
    EXPECT_EQ(m_Log.Warnings(), "Warning! Ignoring Unsupported FBX Node Attribute Type: Lamp.(Light)\n");

    const struct
    {
        const char* m_pName;
        // Index into kTree, from which the expected parent level and global transform are taken.
        int m_nSpec;
        const char* m_pType;
        const char* m_pParent;
    } kNodes[] = {{"Rig", 0, "DmeDag", "Hero"},    {"Hips", 1, "DmeJoint", "Rig"},   {"Spine", 2, "DmeJoint", "Hips"},
                  {"Scaled", 3, "DmeJoint", "Spine"}, {"Tip", 4, "DmeJoint", "Scaled"}, {"Cap", 10, "DmeDag", "Tip"},
                  {"Body", 5, "DmeDag", "Hero"}};
    for (const auto& n : kNodes)
    {
        SCOPED_TRACE(n.m_pName);
        CDmeDag* pDag = FindJoint(pModel, n.m_pName);
        ASSERT_TRUE(pDag);
        EXPECT_STREQ(pDag->GetTypeString(), n.m_pType);
        EXPECT_STREQ(pDag->GetTransform()->GetName(), n.m_pName);
        const bool bTop = kTree[n.m_nSpec].m_nParent < 0;
        EXPECT_EQ(pDag->GetParent(), bTop ? static_cast<CDmeDag*>(pModel) : FindJoint(pModel, n.m_pParent));
        const CDmAttribute* pRootNode = pDag->FindAttribute("__rootNode");
        // Only nodes directly under the scene's root carry the mark; on the others the attribute
        // must be absent, not false.
        EXPECT_EQ(pRootNode != nullptr, bTop);
        if (pRootNode)
        {
            EXPECT_TRUE(pRootNode->GetValue<bool>());
            EXPECT_TRUE(pRootNode->IsFlagSet(FATTRIB_DONTSAVE));
        }
        // The element's absolute transform is the file's global one, scale left out.
        const FbxAMatrix global = Global(n.m_nSpec);
        Matrix3x4 abs;
        pDag->GetAbsTransform(abs);
        // A parent's scale still counts here: Tip lies 1 unit from Scaled in local terms, but the
        // factor 2 puts it 2 units away. Only the rotation compared below is free of scale.
        const FbxVector4 t = global.GetT();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(abs[k][3], t[k], 1e-4) << "translation " << k;
        Quaternion q;
        Vector p;
        MatrixToQuaternionPosition(abs, q, p);
        const FbxQuaternion expected = global.GetQ();
        // A quaternion and its negative describe the same rotation, so the components can't be
        // compared one by one. The dot product of two equal unit rotations is 1 or -1, hence the
        // absolute value.
        const double dot = q.x * expected[0] + q.y * expected[1] + q.z * expected[2] + q.w * expected[3];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5);
    }
}

TEST_F(FbxReaderTest, PrefixesApplyToCreatedNodes)
{
    AddFile("p.fbx", [](CFbxSceneBuilder& b) {
        FbxNode* pPelvis = b.AddNode(nullptr, "rig:TarnoBiped.Pelvis", FbxNodeAttribute::eSkeleton);
        b.AddNode(pPelvis, "TarnoBiped.Spine", FbxNodeAttribute::eSkeleton);
    });
    // Both prefixes have to be set before the read, which names the nodes as it creates them. The
    // lower-case spelling must still match, with a namespace in front for the first node and
    // without one for the second.
    m_Reader.SetRemovePrefix("tarnobiped.");
    m_Reader.SetAddPrefix("x_");
    EXPECT_EQ(JointNames(ModelOf(Read("p.fbx"))), (std::vector<std::string>{"x_Pelvis", "x_Spine"}));
}

TEST_F(FbxReaderTest, ConversionErrorsAreKeptOnce)
{
    CDmElement* pRoot = Create("DmElement", "root");
    EXPECT_FALSE(HasConversionErrors(pRoot));
    EXPECT_TRUE(ConversionErrors(pRoot).empty());
    AddConversionError(pRoot, "Zero skin weights on one or more vertices");
    // Differs from the first text only in case, so it counts as a repeat, and the spelling that
    // came first stays.
    AddConversionError(pRoot, "zero SKIN weights on one or more vertices");
    AddConversionError(pRoot, "Too many skin weights");
    AddConversionError(pRoot, "Zero skin weights on one or more vertices");
    // A null text and a null element are both accepted and add nothing to the list.
    AddConversionError(pRoot, nullptr);
    AddConversionError(nullptr, "lost");
    EXPECT_TRUE(HasConversionErrors(pRoot));
    EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"Zero skin weights on one or more vertices", "Too many skin weights"}));
    EXPECT_EQ(pRoot->FindAttribute("conversionErrors")->GetType(), AT_STRING_ARRAY);

    // An attribute of that name with another type is left alone.
    CDmElement* pOther = Create("DmElement", "other");
    pOther->SetValue<int>("conversionErrors", 3);
    AddConversionError(pOther, "text");
    EXPECT_FALSE(HasConversionErrors(pOther));
    EXPECT_EQ(pOther->GetValue<int>("conversionErrors"), 3);
    // An empty list is no list of errors.
    CDmElement* pEmpty = Create("DmElement", "empty");
    pEmpty->AddAttribute("conversionErrors", AT_STRING_ARRAY);
    EXPECT_FALSE(HasConversionErrors(pEmpty));

    // Roots added to in turn, and texts a list got by other means, are each kept once.
    AddConversionError(pEmpty, "first");
    // The same text was just added to another root. It must still be listed here, because repeats
    // are judged within each root's own list.
    AddConversionError(pRoot, "FIRST");
    // Appends to the attribute directly, bypassing AddConversionError, so the next call has to
    // find a text it never added itself.
    CDmArrayRef<CUtlString>(pRoot->FindAttribute("conversionErrors")).AddToTail(CUtlString("Written elsewhere"));
    AddConversionError(pRoot, "written ELSEWHERE");
    AddConversionError(pEmpty, "First");
    AddConversionError(pRoot, "too many skin weights");
    EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"Zero skin weights on one or more vertices", "Too many skin weights",
                                                                 "FIRST", "Written elsewhere"}));
    EXPECT_EQ(ConversionErrors(pEmpty), (std::vector<std::string>{"first"}));

    // A text replaced by other means is no longer listed, and its replacement is, at the same count.
    CDmArrayRef<CUtlString>(pRoot->FindAttribute("conversionErrors")).Set(0, CUtlString("Replaced"));
    // The slot that held this text now reads "Replaced", so it is new again and goes to the end.
    // The list still had four entries after the replacement, so a check by count alone would miss
    // the change.
    AddConversionError(pRoot, "zero skin weights on one or more vertices");
    // Matches the replacement in the first slot apart from case, so the list ends with five
    // entries, not six.
    AddConversionError(pRoot, "REPLACED");
    EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"Replaced", "Too many skin weights", "FIRST", "Written elsewhere",
                                                                 "zero skin weights on one or more vertices"}));
}
} // namespace
