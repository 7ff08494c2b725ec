/*
 * Checks bookmark scaling and the clip that draws a material over the rendered picture. The
 * overlay's geometry is tested first as a pure function from layout, time, tile and frame to a
 * quad. The clip itself then runs against a fake material system and a recording render context
 * that write to one shared list of calls, so the order of material changes and drawing can be
 * compared as text. The fixture installs the fake before a test makes its clips and keeps it until
 * they are destroyed. The last test checks that the material follows its name through undo,
 * copying and reloading.
 */
#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "elements/anim/dmebookmark.h"
#include "elements/anim/dmematerialoverlayfxclip.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "tests/elements/elementtest.h"
#include "tests/fakes/fakeshadekit.h"
#include "tests/fakes/nullrendercontext.h"

namespace
{

using BookmarkTest = ElementTest;

TEST_F(BookmarkTest, ScalingMultipliesTimesAndDurations)
{
    CDmeBookmarkSet* pSet = Make<CDmeBookmarkSet>("marks");
    struct Case
    {
        int nTime, nDuration, nScaledTime, nScaledDuration;
    };
    // Halves round upwards, also below zero: 150.5 becomes 151, 1.5 becomes 2 and -3.5 becomes -3.
    const Case cases[] = {{300, 100, 150, 50}, {301, 3, 151, 2}, {-7, 0, -3, 0}};
    for (const Case& c : cases)
    {
        CDmeBookmark* pMark = Make<CDmeBookmark>("mark");
        pMark->SetTime(DmeTime_t(c.nTime));
        pMark->SetDuration(DmeTime_t(c.nDuration));
        pSet->AddBookmark(pMark);
    }
    // Adding null returns 3, the number of marks added before it, and the scaling below must still
    // work afterwards.
    EXPECT_EQ(pSet->AddBookmark(nullptr), int(std::size(cases)));
    pSet->ScaleBookmarkTimes(0.5f);
    for (int i = 0; i < int(std::size(cases)); ++i)
    {
        EXPECT_EQ(pSet->GetBookmark(i)->GetTime().GetTenthsOfMS(), cases[i].nScaledTime) << i;
        EXPECT_EQ(pSet->GetBookmark(i)->GetDuration().GetTenthsOfMS(), cases[i].nScaledDuration) << i;
    }
    EXPECT_EQ(AttributeNames(pSet->GetBookmark(0)), (std::vector<std::string>{"name", "time", "duration", "note"}));
}

// Rectangles and texture coordinates of the overlay, without a material system.
TEST(MaterialOverlayQuad, PlacementAndTextureWindow)
{
    // The tile is the part of the frame being rendered. The expected rectangle is relative to the
    // tile's corner, not the frame's, and the time is in tenths of a millisecond.
    struct Case
    {
        const char* pWhat;
        MaterialOverlayLayout_t layout;
        int nTime;
        Rect_t tile, frame;
        bool bDrawn;
        Rect_t rect;
        float s0, t0, s1, t1;
    };
    MaterialOverlayLayout_t base;
    // With a texture of 100 by 100, one texel is 0.01. Windows are inset by half a texel at each
    // side, so a whole texture runs from 0.005 to 0.995.
    base.nMappingWidth = 100;
    base.nMappingHeight = 100;
    // Works on a copy of the base layout, so no case changes another. Fullscreen has to be
    // switched off for the overlay rectangle to count.
    const auto placed = [&](Rect_t overlay) {
        MaterialOverlayLayout_t layout = base;
        layout.bFullscreen = false;
        layout.overlay = overlay;
        return layout;
    };
    const auto with = [&](auto change) {
        MaterialOverlayLayout_t layout = base;
        change(layout);
        return layout;
    };
    const Rect_t square = {0, 0, 100, 100};
    // Clipping cuts the texture window in proportion: 20 of 50 pixels give 0.005 + 0.4 * 0.99 =
    // 0.401. Speed is in texels per second, so 10 for one second shifts by 0.1, lowering s at
    // angle 0 and raising t at 90. In the case near INT_MAX the overlay's right edge does not fit
    // an int, so edges cannot be summed in that type; 5 of its 100 pixels are visible, which gives
    // 0.0545.
    const Case cases[] = {
        // Cut at the tile's right edge: x 100..120 of an overlay 50 wide uses 40% of the window.
        {"clipped", placed({100, 0, 50, 10}), 0, {0, 0, 120, 10}, square, true, {100, 0, 20, 10},
         0.005f, 0.005f, 0.401f, 0.995f},
        {"tile of a full frame", base, 0, {100, 50, 100, 50}, {0, 0, 200, 100}, true, {0, 0, 100, 50},
         0.5f, 0.5f, 0.995f, 0.995f},
        {"sub-rectangle", with([](auto& l) { l.bUseSubRect = true; l.subRect = {10, 20, 30, 40}; }), 0, square,
         square, true, {0, 0, 100, 100}, 0.105f, 0.205f, 0.395f, 0.595f},
        {"moving left", with([](auto& l) { l.flMovementSpeed = 10.0f; }), 10000, square, square, true,
         {0, 0, 100, 100}, -0.095f, 0.005f, 0.895f, 0.995f},
        {"moving up", with([](auto& l) { l.flMovementSpeed = 10.0f; l.flMovementAngle = 90.0f; }), 10000, square,
         square, true, {0, 0, 100, 100}, 0.005f, 0.105f, 0.995f, 1.095f},
        {"still at any angle", with([](auto& l) { l.flMovementAngle = 45.0f; }), 10000, square, square, true,
         {0, 0, 100, 100}, 0.005f, 0.005f, 0.995f, 0.995f},
        {"offset tile", placed({20, 30, 10, 10}), 0, {10, 25, 100, 100}, square, true, {10, 5, 10, 10},
         0.005f, 0.005f, 0.995f, 0.995f},
        {"past the int range", placed({INT_MAX - 5, 0, 100, 10}), 0, {INT_MAX - 50, 0, 50, 10}, square, true,
         {45, 0, 5, 10}, 0.005f, 0.005f, 0.0545f, 0.995f},
        {"outside the tile", placed({200, 0, 50, 10}), 0, {0, 0, 120, 10}, square, false, {}, 0, 0, 0, 0},
        {"zero width", placed({10, 0, 0, 10}), 0, square, square, false, {}, 0, 0, 0, 0},
        {"empty frame", base, 0, square, {0, 0, 100, 0}, false, {}, 0, 0, 0, 0},
        {"empty tile", base, 0, {0, 0, 0, 100}, square, false, {}, 0, 0, 0, 0},
        {"no mapping", with([](auto& l) { l.nMappingWidth = 0; }), 0, square, square, false, {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        MaterialOverlayQuad_t quad{};
        // An assertion ends the test here, because the quad's fields mean nothing when the drawn
        // state differs from the expected one.
        ASSERT_EQ(ComputeMaterialOverlayQuad(c.layout, DmeTime_t(c.nTime), c.tile, c.frame, quad), c.bDrawn) << c.pWhat;
        // For a case that draws nothing, the contents of the quad are left open and not compared.
        if (!c.bDrawn)
            continue;
        EXPECT_EQ(quad.rect.x, c.rect.x) << c.pWhat;
        EXPECT_EQ(quad.rect.y, c.rect.y) << c.pWhat;
        EXPECT_EQ(quad.rect.width, c.rect.width) << c.pWhat;
        EXPECT_EQ(quad.rect.height, c.rect.height) << c.pWhat;
        EXPECT_NEAR(quad.s0, c.s0, 1e-5f) << c.pWhat;
        EXPECT_NEAR(quad.t0, c.t0, 1e-5f) << c.pWhat;
        EXPECT_NEAR(quad.s1, c.s1, 1e-5f) << c.pWhat;
        EXPECT_NEAR(quad.t1, c.t1, 1e-5f) << c.pWhat;
    }
}

// Records drawing in the material system's call log, so that its order against the materials shows.
class CRecordingRenderContext final : public CNullRenderContext
{
public:
    // The list is borrowed and must outlive the context. The fixture passes the fake material
    // system's own list, which is what interleaves both sets of calls.
    explicit CRecordingRenderContext(std::vector<std::string>* pLog) : m_pLog(pLog) {}

    void Release() override { Log("release"); }
    void BeginRender() override { Log("begin"); }
    void EndRender() override { Log("end"); }
    void* LockTempMemory(int) override { return nullptr; }
    void UnlockTempMemory(void*) override {}
    // The cast requires that each material bound here is a CFakeMaterial. The proxy data is logged
    // by name, which shows which texture a material was given.
    void Bind(IMaterial* pMaterial, void* pProxyData) override
    {
        Log("bind " + static_cast<CFakeMaterial*>(pMaterial)->Name() + " " + Name(pProxyData));
    }
    void CopyRenderTargetToTexture(ITexture* pTexture, const Rect_t& area) override
    {
        Log("copy " + Name(pTexture) + " " + std::to_string(area.x) + " " + std::to_string(area.y) + " " +
            std::to_string(area.width) + " " + std::to_string(area.height));
    }
    void SetFrameBufferCopyTexture(ITexture* pTexture, int nSlot) override
    {
        Log("frame-buffer " + Name(pTexture) + " " + std::to_string(nSlot));
    }
    void DrawVertices(RenderPrimitive_t primitive, const RenderVertex_t* pVertices, int nCount) override
    {
        // Any primitive other than quads is logged as a strip.
        Log(std::string(primitive == RENDER_PRIMITIVE_QUADS ? "quads " : "strip ") + std::to_string(nCount));
        // The vertices are copied, since the caller's buffer need not live longer than this call.
        draws.emplace_back(pVertices, pVertices + nCount);
    }

    // Each entry holds its own address: two distinct non-null tokens that stand for textures and
    // are only compared, not used as real ones. A copied context would still point at the
    // original's entries.
    void* textures[2] = {&textures[0], &textures[1]};
    std::vector<std::vector<RenderVertex_t>> draws;

private:
    // Tells the two textures apart by pointer; null becomes "none" and any other pointer "other".
    std::string Name(const void* p) const
    {
        return p == textures[0] ? "texture0" : p == textures[1] ? "texture1" : p ? "other" : "none";
    }
    void Log(const std::string& text) { m_pLog->push_back("context " + text); }

    std::vector<std::string>* m_pLog;
};

class OverlayClipTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        // Has to be in place before a clip is made, because a new clip creates its accumulation
        // material at once.
        g_pShadeKit = &m_ShadeKit;
        m_ShadeKit.renderContext = &m_Context;
        m_pScan = m_ShadeKit.Add("overlay/scan");
        m_pScan->mappingWidth = 100;
        m_pScan->mappingHeight = 100;
    }
    void TearDown() override
    {
        ElementTest::TearDown();  // clips let go of their materials while the fake lives
        g_pShadeKit = nullptr;
        // The descriptions gathered by the fake are freed only after the base class has torn the
        // elements down.
        for (KeyValues* pDescription : m_ShadeKit.descriptions)
            pDescription->Destroy();
    }

    // A clip at 100 ticks drawing the scan material at x 100..150, y 0..10.
    CDmeMaterialOverlayFXClip* NewOverlay()
    {
        CDmeMaterialOverlayFXClip* pClip = Make<CDmeMaterialOverlayFXClip>("overlay");
        pClip->SetStartTime(DmeTime_t(100));
        // Ten seconds long, so the later draw at 10100 ticks still falls within the clip.
        pClip->SetDuration(DmeTime_t(100000));
        pClip->SetMaterialName("overlay/scan");
        pClip->SetValue<bool>("fullscreen", false);
        pClip->SetValue<int>("left", 100);
        pClip->SetValue<int>("width", 50);
        pClip->SetValue<int>("height", 10);
        // Picked so that the tint is easy to read in the log: 255, 0 and 51 out of 255 are 1, 0
        // and 0.2.
        pClip->SetValue<Color>("overlaycolor", Color(255, 0, 51, 255));
        // Resolving looks the material up by name. The log is cleared after it, so tests see only
        // the calls of their own steps.
        pClip->Resolve();
        m_ShadeKit.calls.clear();
        return pClip;
    }
    // The default time is the clip's start, where movement has shifted nothing. The tile is 120
    // wide and the overlay begins at 100, so 20 of its 50 pixels are visible.
    void Apply(CDmeMaterialOverlayFXClip* pClip, int nTime = 100)
    {
        ITexture* textures[2] = {static_cast<ITexture*>(m_Context.textures[0]),
                                 static_cast<ITexture*>(m_Context.textures[1])};
        pClip->ApplyEffect(DmeTime_t(nTime), Rect_t{0, 0, 120, 10}, Rect_t{0, 0, 200, 10}, textures);
    }

    CFakeShadeKit m_ShadeKit;
    // Must stay declared after m_ShadeKit, whose list of calls it is given on construction.
    CRecordingRenderContext m_Context{&m_ShadeKit.calls};
    CFakeMaterial* m_pScan = nullptr;
};

TEST_F(OverlayClipTest, NewClipsHoldTheDefaultsAndAnAccumulationMaterial)
{
    CDmeMaterialOverlayFXClip* pClip = Make<CDmeMaterialOverlayFXClip>("overlay");
    EXPECT_EQ(pClip->GetClipType(), DMECLIP_FX);
    EXPECT_EQ(AttributeNames(pClip),
              (std::vector<std::string>{"name", "timeFrame", "color", "text", "mute", "trackGroups", "displayScale",
                                        "material", "overlaycolor", "left", "top", "width", "height", "fullscreen",
                                        "useSubRect", "movementAngle", "movementSpeed", "subRectLeft", "subRectTop",
                                        "subRectWidth", "subRectHeight"}));
    EXPECT_EQ(pClip->GetValue<Color>("overlaycolor"), Color(255, 255, 255, 255));
    EXPECT_TRUE(pClip->GetValue<bool>("fullscreen"));
    EXPECT_EQ(pClip->GetValue<int>("width"), 1);
    EXPECT_EQ(pClip->GetValue<int>("height"), 1);
    EXPECT_EQ(pClip->GetValue<float>("movementSpeed"), 0.0f);

    // Making the clip alone has already produced one material description, before any overlay name
    // is set.
    ASSERT_EQ(m_ShadeKit.descriptions.size(), 1u);
    KeyValues* pDescription = m_ShadeKit.descriptions[0];
    EXPECT_STREQ(pDescription->GetName(), "accumbuff4sample");
    EXPECT_STREQ(pDescription->GetString("$INPUT"), "Effects/FilmScan256");
    ASSERT_NE(pDescription->FindKey("proxies"), nullptr);
    EXPECT_NE(pDescription->FindKey("proxies")->FindKey("tpx_blt"), nullptr);
    EXPECT_EQ(m_ShadeKit.calls, (std::vector<std::string>{"create accumbuff4sample", "refresh accumbuff4sample"}));

    // The overlay material is looked up, quietly, when a resolve sees a new name; an empty name
    // only lets go of the old one.
    m_ShadeKit.calls.clear();
    pClip->SetMaterialName("overlay/scan");
    pClip->Resolve();
    // The name has not changed since the last resolve, so this one adds no calls.
    pClip->Resolve();
    EXPECT_EQ(m_ShadeKit.calls, (std::vector<std::string>{"find overlay/scan -", "is-error overlay/scan",
                                                          "incref overlay/scan"}));
    pClip->SetMaterialName("");
    pClip->Resolve();
    EXPECT_EQ(m_pScan->refs, 0);

    // The pointer stays valid after the clip is gone, because the fake owns the materials it
    // created. That allows the reference count to be read after the destruction.
    CFakeMaterial* pAccumulation = m_ShadeKit.created[0].get();
    g_pDataModel->DestroyElement(pClip->GetHandle());
    EXPECT_EQ(pAccumulation->refs, 0);
}

TEST_F(OverlayClipTest, ApplyEffectDrawsTheTintedQuad)
{
    CDmeMaterialOverlayFXClip* pClip = NewOverlay();
    Apply(pClip);
    // The tint is set before the bind and put back to white and opaque after the draw, so that it
    // does not stay on a material others may use. The context is released last.
    EXPECT_EQ(m_ShadeKit.calls, (std::vector<std::string>{
                                    "needs-frame-buffer overlay/scan this-frame",
                                    "color-modulate overlay/scan 1 0 0.2",
                                    "alpha-modulate overlay/scan 1",
                                    "context bind overlay/scan none",
                                    "context strip 4",
                                    "needs-frame-buffer overlay/scan this-frame",
                                    "color-modulate overlay/scan 1 1 1",
                                    "alpha-modulate overlay/scan 1",
                                    "context release",
                                }));
    ASSERT_EQ(m_Context.draws.size(), 1u);
    // The columns are position, the texture window, and a second coordinate set that runs from 0
    // to 1 over the visible part, whatever the window is.
    const std::vector<RenderVertex_t>& strip = m_Context.draws[0];
    // Corners in strip order: top left, bottom left, top right, bottom right, in tile coordinates.
    const float expected[4][6] = {{100, 0, 0.005f, 0.005f, 0, 0},
                                  {100, 10, 0.005f, 0.995f, 0, 1},
                                  {120, 0, 0.401f, 0.005f, 1, 0},
                                  {120, 10, 0.401f, 0.995f, 1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(strip[i].position[0], expected[i][0]) << i;
        EXPECT_EQ(strip[i].position[1], expected[i][1]) << i;
        EXPECT_EQ(strip[i].position[2], 0.0f) << i;
        EXPECT_NEAR(strip[i].texCoord[0][0], expected[i][2], 1e-5f) << i;
        EXPECT_NEAR(strip[i].texCoord[0][1], expected[i][3], 1e-5f) << i;
        EXPECT_EQ(strip[i].texCoord[1][0], expected[i][4]) << i;
        EXPECT_EQ(strip[i].texCoord[1][1], expected[i][5]) << i;
    }

    // Movement follows the clip's own time, unclamped: one second after its start.
    m_Context.draws.clear();
    // At 10100 the clip is 10000 ticks old: 10 texels in one second move s from 0.005 to -0.095.
    pClip->SetValue<float>("movementSpeed", 10.0f);
    Apply(pClip, 10100);
    ASSERT_EQ(m_Context.draws.size(), 1u);
    EXPECT_NEAR(m_Context.draws[0][0].texCoord[0][0], -0.095f, 1e-5f);
}

TEST_F(OverlayClipTest, MaterialsReadingTheFrameBufferGetACopyFirst)
{
    CDmeMaterialOverlayFXClip* pClip = NewOverlay();
    m_pScan->needsFrameBuffer = true;
    Apply(pClip);
    // The screen is first copied to texture1 and a quad is drawn with the accumulation material,
    // which was given texture0. Then texture1 becomes the frame-buffer texture, the screen is
    // copied to texture0, and only now is the overlay tinted and drawn. The copied area is the
    // visible 20 by 10, not the overlay's full width.
    EXPECT_EQ(m_ShadeKit.calls, (std::vector<std::string>{
                                    "needs-frame-buffer overlay/scan this-frame",
                                    "context bind accumbuff4sample texture0",
                                    "context copy texture1 0 0 20 10",
                                    "context quads 4",
                                    "context end",
                                    "context frame-buffer texture1 0",
                                    "context copy texture0 0 0 20 10",
                                    "color-modulate overlay/scan 1 0 0.2",
                                    "alpha-modulate overlay/scan 1",
                                    "context bind overlay/scan none",
                                    "context strip 4",
                                    "needs-frame-buffer overlay/scan this-frame",
                                    "context end",
                                    "color-modulate overlay/scan 1 1 1",
                                    "alpha-modulate overlay/scan 1",
                                    "context release",
                                }));
    ASSERT_EQ(m_Context.draws.size(), 2u);
    const std::vector<RenderVertex_t>& blit = m_Context.draws[0];
    // These corners go around the quad, from top left down and across, unlike the strip's zigzag
    // order. Positions span -1 to 1 with y upwards, while t grows downwards.
    const float corners[4][4] = {{-1, 1, 0, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(blit[i].position[0], corners[i][0]) << i;
        EXPECT_EQ(blit[i].position[1], corners[i][1]) << i;
        EXPECT_EQ(blit[i].position[2], 0.5f) << i;
        // Coordinates are shifted by half a texel of the copied area: 0.5 / 20 = 0.025 across and
        // 0.05 down.
        EXPECT_FLOAT_EQ(blit[i].texCoord[0][0], corners[i][2] + 0.5f / 20.0f) << i;
        EXPECT_FLOAT_EQ(blit[i].texCoord[0][1], corners[i][3] + 0.5f / 10.0f) << i;
    }
}

TEST_F(OverlayClipTest, NothingIsDrawnWithoutMaterialsColourOrArea)
{
    // Each change runs on a clip that would otherwise draw, so the one thing it alters is what
    // stops the drawing. Left at 120 puts the overlay exactly at the tile's right edge. The
    // mapping height is zeroed after the clip has resolved, so the size must be taken from the
    // material later than that.
    struct Case
    {
        const char* pWhat;
        void (*change)(CDmeMaterialOverlayFXClip*, CFakeMaterial*);
    };
    const Case cases[] = {
        {"transparent", [](CDmeMaterialOverlayFXClip* p, CFakeMaterial*) {
             p->SetValue<Color>("overlaycolor", Color(255, 255, 255, 0));
         }},
        {"no material", [](CDmeMaterialOverlayFXClip* p, CFakeMaterial*) {
             p->SetMaterialName("");
             p->Resolve();
         }},
        {"unknown material", [](CDmeMaterialOverlayFXClip* p, CFakeMaterial*) {
             p->SetMaterialName("overlay/none");
             p->Resolve();
         }},
        {"outside the tile", [](CDmeMaterialOverlayFXClip* p, CFakeMaterial*) { p->SetValue<int>("left", 120); }},
        {"no texture", [](CDmeMaterialOverlayFXClip*, CFakeMaterial* pScan) { pScan->mappingHeight = 0; }},
    };
    for (const Case& c : cases)
    {
        // Restores what a case may have set to zero, so the order of the cases does not matter.
        m_pScan->mappingHeight = 100;
        CDmeMaterialOverlayFXClip* pClip = NewOverlay();
        c.change(pClip, m_pScan);
        m_ShadeKit.calls.clear();
        Apply(pClip);
        EXPECT_TRUE(m_Context.draws.empty()) << c.pWhat;
        // Catches a clip that took a render context and let it go again without drawing.
        EXPECT_EQ(std::count(m_ShadeKit.calls.begin(), m_ShadeKit.calls.end(), "context release"), 0) << c.pWhat;
    }

    // Without a material system a clip has no materials and draws nothing.
    g_pShadeKit = nullptr;
    // Made while no material system is installed, so it lacks the accumulation material as well as
    // the overlay's.
    CDmeMaterialOverlayFXClip* pUnconnected = Make<CDmeMaterialOverlayFXClip>("unconnected");
    pUnconnected->SetMaterialName("overlay/scan");
    pUnconnected->Resolve();
    Apply(pUnconnected);
    // Put back before TearDown destroys the clips made above, whose materials belong to this fake.
    g_pShadeKit = &m_ShadeKit;
    EXPECT_TRUE(m_Context.draws.empty());
}

// The overlay material follows "material" however the name changes, once the framework resolves:
// an edit, undo, redo, a copy and a file read.
TEST_F(OverlayClipTest, OverlayMaterialFollowsTheNameThroughTheFramework)
{
    CDmeMaterialOverlayFXClip* pClip = Make<CDmeMaterialOverlayFXClip>("overlay");
    // Runs the framework with an empty operator list, since resolving changed elements needs no
    // operator. The width is 100 when the scan material was found and 0 when the clip has none.
    const auto mappingWidth = [&](const CDmeMaterialOverlayFXClip* p) {
        RunOperators(CUtlVector<CDmeOperator*>());
        return p->GetLayout().nMappingWidth;
    };
    ASSERT_EQ(mappingWidth(pClip), 0);
    g_pDataModel->SetUndoEnabled(true);
    // Empties the history, so that the single Undo below takes back the name change and nothing
    // else.
    g_pDataModel->ClearUndo();
    g_pDataModel->PushUndo("name", "name");
    // Sets the attribute directly instead of calling SetMaterialName, so the clip has to notice
    // the change through the framework.
    pClip->SetValue<CUtlString>("material", CUtlString("overlay/scan"));
    g_pDataModel->PopUndo();
    EXPECT_EQ(mappingWidth(pClip), 100);
    g_pDataModel->Undo();
    EXPECT_EQ(mappingWidth(pClip), 0);
    g_pDataModel->Redo();
    EXPECT_EQ(mappingWidth(pClip), 100);
    g_pDataModel->SetUndoEnabled(false);

    // Only attributes are expected to carry over: the copy has to look up its own material from
    // the name.
    const auto* pCopy = static_cast<const CDmeMaterialOverlayFXClip*>(pClip->Copy());
    EXPECT_EQ(mappingWidth(pCopy), 100);
    for (const char* pEncoding : {"binary", "keyvalues2"})
    {
        // The cast gives null both for a failed read and for an element of another class, and the
        // assertion stops the test before it is used.
        const auto* pRead = dynamic_cast<const CDmeMaterialOverlayFXClip*>(SaveAndReload(pClip, pEncoding));
        ASSERT_NE(pRead, nullptr) << pEncoding;
        EXPECT_EQ(mappingWidth(pRead), 100) << pEncoding;
    }
}

}  // namespace
