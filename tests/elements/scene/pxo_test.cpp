/*
 * Tests a scene shape that shows a studio model: its defaults, how it takes and gives back a model
 * in the cache, its bounding box, and the order of calls when it draws. The fixture puts a model
 * of two bones and two sequences into a fake cache under handle 5 and points the global cache at
 * it. The draw tests call ConnectRenderers first, after which the fake render context and the fake
 * studio renderer write to one shared log. Tear-down checks that the cache's references balance.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "elements/operators/dmeconnectionoperator.h"
#include "elements/scene/dmelight.h"
#include "elements/scene/dmepxo.h"
#include "foundation/connectlists.h"
#include "tests/elements/elementtest.h"
#include "tests/studio/studiofakes.h"

namespace
{

class PXOTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        studiotest::ModelDef def;
        def.bones.resize(2);
        def.bones[1].parent = 0;
        def.bones[1].position = Vector(0, 0, 3);
        def.sequences.resize(2);
        // No two extents of this box are alike, so a swapped axis or corner shows in the box test.
        def.sequences[0].boxMin = Vector(-1, -2, -3);
        def.sequences[0].boxMax = Vector(4, 5, 6);
        def.sequences[1].boxMin = Vector(-10, -10, -10);
        def.sequences[1].boxMax = Vector(10, 10, 20);
        m_Cache.Add(5, studiotest::BuildModel(def));
        g_pPXOCache = &m_Cache;
    }
    void TearDown() override
    {
        // The base class goes first, while the cache is still connected, so a shape destroyed
        // there can release its model before the balance is checked. The globals are cleared
        // because the fakes they point to die with the fixture.
        ElementTest::TearDown();
        EXPECT_TRUE(m_Cache.Balanced());
        g_pPXOCache = nullptr;
        g_pShadeKit = nullptr;
        g_pStudioRender = nullptr;
    }
    // The studio renderer and a material system with a render context, both logging into m_Log.
    void ConnectRenderers()
    {
        g_pShadeKit = &m_ShadeKit;
        g_pStudioRender = &m_StudioRender;
    }
    int Releases(MDLHandle_t h) const
    {
        return int(std::count(m_Cache.calls.begin(), m_Cache.calls.end(), "release " + std::to_string(h)));
    }

    studiotest::CFakePXOCache m_Cache;
    // Declared before the fakes that hold its address. Sharing one log keeps the calls of the
    // context and of the renderer in the order they came.
    std::vector<std::string> m_Log;
    studiotest::CFakeRenderContext m_Context{&m_Log};
    studiotest::CRenderShadeKit m_ShadeKit{&m_Context};
    studiotest::CFakeStudioRender m_StudioRender{&m_Log};
};

::testing::AssertionResult VectorNear(const Vector& a, const Vector& b)
{
    for (int k = 0; k < 3; ++k)
    {
        if (std::fabs(a[k] - b[k]) > 1e-5f)
            return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") against (" << b.x
                                                 << ", " << b.y << ", " << b.z << ")";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PXOTest, NewShapeHoldsItsDefaults)
{
    CDmePXO* pShape = Make<CDmePXO>();
    EXPECT_EQ(DescribeDefaults(pShape),
              "visible(bool)=1 color(color)=255 255 255 255 skin(int)=0 body(int)=0 sequence(int)=0 lod(int)=0 "
              "playbackrate(float)=30 time(float)=0 viewTarget(vector3)=0 0 0 worldSpaceViewTarget(bool)=0");
    EXPECT_EQ(pShape->GetModelHandle(), MDLHANDLE_INVALID);
    EXPECT_EQ(pShape->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeShape")), 1);
}

// Defaults other than the type's are written through the setters, so the framework's first run
// carries them to whatever reads them, as it does a light's.
TEST_F(PXOTest, ANewShapesDefaultsReachAConnectionOnTheFirstRun)
{
    struct Case
    {
        const char* pType;
        const char* pAttribute;
        DmAttributeTypeId_t type;
        const char* pExpected;
    };
    const Case cases[] = {
        {"DmePXO", "playbackrate", AT_FLOAT, "30"},
        {"DmePXO", "color", AT_COLOR, "255 255 255 255"},
        {"DmeLight", "intensity", AT_FLOAT, "1"},
        {"DmeLight", "color", AT_COLOR, "255 255 255 255"},
    };
    CUtlVector<CDmeOperator*> operators;
    std::vector<CDmElement*> targets;
    for (const Case& c : cases)
    {
        CDmElement* pSource = Create(c.pType, "source");
        CDmElement* pTarget = Create("DmElement", "target");
        // The target starts at the type's own default, which differs from the expected text, so a
        // match shows that the connection carried the value.
        pTarget->AddAttribute("value", c.type);
        CDmeConnectionOperator* pConnection = Make<CDmeConnectionOperator>("connection");
        auto* pInput = pConnection->FindAttribute("input")->GetValueElement<CDmeAttributeReference>();
        pInput->SetValue<DmElementHandle_t>("element", pSource->GetHandle());
        pInput->SetValue<CUtlString>("attribute", CUtlString(c.pAttribute));
        auto* pOutput = Make<CDmeAttributeReference>("output");
        pOutput->SetValue<DmElementHandle_t>("element", pTarget->GetHandle());
        pOutput->SetValue<CUtlString>("attribute", CUtlString("value"));
        CDmElementArrayRef<>(pConnection->FindAttribute("outputs")).AddToTail(pOutput);
        operators.AddToTail(pConnection);
        targets.push_back(pTarget);
    }
    // One run serves the whole batch. Nothing is set on the sources after creation, so their
    // values must count as changed from construction alone.
    RunOperators(operators);
    for (size_t i = 0; i < targets.size(); ++i)
    {
        std::string value = ValueText(targets[i]->FindAttribute("value"));
        // Drops trailing blanks of the text form. For a text of blanks alone the search gives
        // npos, and npos + 1 is 0, which erases it whole.
        value.erase(value.find_last_not_of(" \n") + 1);
        EXPECT_EQ(value, cases[i].pExpected) << cases[i].pType << " " << cases[i].pAttribute;
    }
}

TEST_F(PXOTest, SetModelAimsTheViewTargetWithUndo)
{
    CDmePXO* pShape = Make<CDmePXO>();
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("model", "model");
    pShape->SetModel(5);
    g_pDataModel->PopUndo();
    EXPECT_EQ(pShape->GetModelHandle(), 5);
    EXPECT_EQ(m_Cache.refs[5], 1);
    // The target lies 100 out on X, at the height of the first sequence's box top, 6.
    EXPECT_EQ(pShape->GetValue<Vector>("viewTarget"), Vector(100, 0, 6));
    g_pDataModel->Undo();
    EXPECT_EQ(pShape->GetValue<Vector>("viewTarget"), Vector(0, 0, 0));
    g_pDataModel->ClearUndo();
    g_pDataModel->SetUndoEnabled(false);

    // No model: the zero box's top.
    pShape->SetModel(MDLHANDLE_INVALID);
    EXPECT_EQ(m_Cache.refs[5], 0);
    EXPECT_EQ(pShape->GetValue<Vector>("viewTarget"), Vector(100, 0, 0));
}

// A model without sequences aims at the top of its own box, not of the box widened to the origin.
TEST_F(PXOTest, SetModelWithoutSequencesAimsAtTheTopOfTheViewBox)
{
    studiotest::ModelDef def;
    def.bones.resize(1);
    // This box lies wholly below the origin: its top is -10, while widening it to the origin would
    // give 0.
    def.viewMin = Vector(-5, -5, -20);
    def.viewMax = Vector(5, 5, -10);
    m_Cache.Add(6, studiotest::BuildModel(def));
    CDmePXO* pShape = Make<CDmePXO>();
    pShape->SetModel(6);
    EXPECT_EQ(pShape->GetValue<Vector>("viewTarget"), Vector(100, 0, -10));
}

TEST_F(PXOTest, BoxIsTheSequenceBoxInTheScenesAxes)
{
    CDmePXO* pShape = Make<CDmePXO>();
    Vector mins, maxs;
    pShape->GetBoundingBox(mins, maxs);
    EXPECT_EQ(mins, Vector(0, 0, 0));
    EXPECT_EQ(maxs, Vector(0, 0, 0));

    pShape->SetModel(5);
    // -90 degrees about X, then about Y: (x, y, z) becomes (y, z, x).
    pShape->GetBoundingBox(mins, maxs);
    // The corners (-1, -2, -3) and (4, 5, 6) turn into (-2, -3, -1) and (5, 6, 4). The compare has
    // a tolerance because the rotation may leave rounding.
    EXPECT_TRUE(VectorNear(mins, Vector(-2, -3, -1)));
    EXPECT_TRUE(VectorNear(maxs, Vector(5, 6, 4)));
    // A new sequence counts at once, before any draw.
    pShape->SetValue<int>("sequence", 1);
    pShape->GetBoundingBox(mins, maxs);
    EXPECT_TRUE(VectorNear(mins, Vector(-10, -10, -10)));
    EXPECT_TRUE(VectorNear(maxs, Vector(10, 20, 10)));
}

TEST_F(PXOTest, DestructionReleasesTheModelOnce)
{
    CDmePXO* pShape = Make<CDmePXO>();
    pShape->SetModel(5);
    g_pDataModel->DestroyElement(pShape->GetHandle());
    EXPECT_EQ(Releases(5), 1);
    EXPECT_EQ(m_Cache.refs[5], 0);
}

TEST_F(PXOTest, DrawPosesTheBonesInLockedMemoryBetweenTheSpaceSwitches)
{
    ConnectRenderers();

    CDmePXO* pShape = Make<CDmePXO>();
    Matrix3x4 shapeToWorld(1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9);
    pShape->Draw(shapeToWorld);
    EXPECT_TRUE(m_Log.empty()) << "drawn without a model";

    pShape->SetModel(5);
    pShape->SetValue<Color>("color", Color(255, 0, 0, 255));
    pShape->Draw(shapeToWorld);
    // Two bones of 48 bytes (3 x 4 floats) make the lock of 96. The view target (100, 0, 6) is in
    // the shape's space, so the place (7, 8, 9) is added and the eye target is (107, 8, 15).
    // Engine space goes off before the lock and comes back on after the draw but ahead of the
    // unlock.
    const std::vector<std::string> expected = {
        "context begin", "context engine-space off", "context lock 96", "color 1 0 0", "alpha 1", "eye 0 107 8 15",
        "context begin", "draw origin 7 8 9 flags 0", "context end", "context release", "context engine-space on",
        "context unlock", "context end", "context release"};
    EXPECT_EQ(m_Log, expected);
    // The bones were posed from the scene's axes: the root bone carries the conversion and the place.
    ASSERT_EQ(m_StudioRender.lastBones, reinterpret_cast<const Matrix3x4*>(m_Context.memory.data()));
    const Matrix3x4& root = m_StudioRender.lastBones[0];
    EXPECT_TRUE(VectorNear(Vector(root[0][3], root[1][3], root[2][3]), Vector(8, 9, 7)));
    const Matrix3x4& child = m_StudioRender.lastBones[1];
    // The child is 3 above the root, at (7, 8, 12) in the scene. With (x, y, z) becoming (y, z, x)
    // that is (8, 12, 7), just as the root's (7, 8, 9) is (8, 9, 7).
    EXPECT_TRUE(VectorNear(Vector(child[0][3], child[1][3], child[2][3]), Vector(8, 12, 7)));
}

TEST_F(PXOTest, DrawRefusesAModelWithMoreBonesThanThePose)
{
    studiotest::ModelDef def;
    def.bones.resize(129);
    m_Cache.Add(6, studiotest::BuildModel(def));
    ConnectRenderers();

    CDmePXO* pShape = Make<CDmePXO>();
    pShape->SetModel(6);
    pShape->Draw(Matrix3x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0));
    // The refusal comes before the context is touched, so not even a begin is logged.
    EXPECT_TRUE(m_Log.empty());
}

}  // namespace
