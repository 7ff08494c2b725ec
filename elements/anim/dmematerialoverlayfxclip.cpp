/*
 * Draws a material over the rendered frame, one tile at a time. Resolve turns a changed material
 * name into a material. ApplyEffect then takes a snapshot of the attributes through GetLayout, and
 * ComputeMaterialOverlayQuad cuts the overlay to the tile and works out its texture coordinates
 * without touching the renderer. A material that reads the frame buffer is first given a copy of
 * the frame through the two textures handed in. The overlay material's colour and alpha are
 * changed for the draw and put back afterwards.
 */
#include "elements/anim/dmematerialoverlayfxclip.h"

#include <cmath>
#include <cstdint>

#include "elements/anim/dmetrack.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "platform/public/ishadekit.h"

IMPLEMENT_ELEMENT_POOL(CDmeMaterialOverlayFXClip, "CDmeMaterialOverlayFXClip pool")
IMPLEMENT_LISTED_FACTORY(DmeMaterialOverlayFXClip, CDmFXClipFactory<CDmeMaterialOverlayFXClip>)

namespace
{
// Attributes are file data: sums are taken wide, and a range whose ends cross gives its upper end.
int64_t ClampWide(int64_t n, int64_t lo, int64_t hi)
{
    return n < lo ? lo : (n > hi ? hi : n);
}

// The accumulation material over the area just copied, in clip space, sampled at texel centres.
void DrawBlitQuad(IRenderContext* pContext, int nWidth, int nHeight)
{
    // Both edges move by the same half texel, so the span stays exactly 1: a width of 4 runs from
    // 0.125 to 1.125. The sizes must not be zero; ApplyEffect passes a computed quad, which is at
    // least 1 by 1.
    const float du = 0.5f / float(nWidth);
    const float dv = 0.5f / float(nHeight);
    // Quads take their corners in order around the edge, unlike the strip in DrawOverlayQuad.
    const RenderVertex_t vertices[4] = {
        {{-1.0f, 1.0f, 0.5f}, {{0.0f + du, 0.0f + dv}, {0.0f, 0.0f}}},
        {{-1.0f, -1.0f, 0.5f}, {{0.0f + du, 1.0f + dv}, {0.0f, 0.0f}}},
        {{1.0f, -1.0f, 0.5f}, {{1.0f + du, 1.0f + dv}, {0.0f, 0.0f}}},
        {{1.0f, 1.0f, 0.5f}, {{1.0f + du, 0.0f + dv}, {0.0f, 0.0f}}},
    };
    pContext->DrawVertices(RENDER_PRIMITIVE_QUADS, vertices, 4);
}

void DrawOverlayQuad(IRenderContext* pContext, const MaterialOverlayQuad_t& quad)
{
    const float x0 = float(quad.rect.x);
    const float y0 = float(quad.rect.y);
    const float x1 = float(quad.rect.x + quad.rect.width);
    const float y1 = float(quad.rect.y + quad.rect.height);
    // Strip order: vertices 0, 1, 2 and 1, 2, 3 form the two triangles, so the corners zigzag and
    // must not be listed around the edge. The second coordinate set runs from 0 to 1 over the
    // drawn part, whatever window of the texture the first one shows.
    const RenderVertex_t vertices[4] = {
        {{x0, y0, 0.0f}, {{quad.s0, quad.t0}, {0.0f, 0.0f}}},
        {{x0, y1, 0.0f}, {{quad.s0, quad.t1}, {0.0f, 1.0f}}},
        {{x1, y0, 0.0f}, {{quad.s1, quad.t0}, {1.0f, 0.0f}}},
        {{x1, y1, 0.0f}, {{quad.s1, quad.t1}, {1.0f, 1.0f}}},
    };
    pContext->DrawVertices(RENDER_PRIMITIVE_TRIANGLE_STRIP, vertices, 4);
}
}  // namespace

// Clips in frame coordinates, then interpolates the texture window over the whole overlay, so that
// a tile shows just its share of the picture. The quad is written only when the result is true.
bool ComputeMaterialOverlayQuad(const MaterialOverlayLayout_t& layout, DmeTime_t childTime, const Rect_t& tile,
                                const Rect_t& frame, MaterialOverlayQuad_t& quad)
{
    const Rect_t overlay = layout.bFullscreen ? Rect_t{0, 0, frame.width, frame.height} : layout.overlay;
    // The overlay's size is the divisor of the interpolation at the end, so zero has to leave
    // here.
    if (overlay.width == 0 || overlay.height == 0)
        return false;

    const int64_t tileRight = int64_t(tile.x) + tile.width;
    const int64_t tileBottom = int64_t(tile.y) + tile.height;
    int64_t x0 = tile.x, x1 = tileRight, y0 = tile.y, y1 = tileBottom;
    if (!layout.bFullscreen)
    {
        // An overlay at x 100 with width 200 in a tile from 0 to 256 gives 100 and 256. In the
        // next tile, from 256 to 512, it gives 256 and 300. An overlay wholly outside has both
        // ends clamped to the same edge and fails the test below.
        x0 = ClampWide(overlay.x, tile.x, tileRight);
        x1 = ClampWide(int64_t(overlay.x) + overlay.width, tile.x, tileRight);
        y0 = ClampWide(overlay.y, tile.y, tileBottom);
        y1 = ClampWide(int64_t(overlay.y) + overlay.height, tile.y, tileBottom);
    }
    // An empty tile draws nothing either, full screen included.
    if (x1 - x0 < 1 || y1 - y0 < 1)
        return false;

    // Coordinates are divided by the mapping size: a material that maps no texture draws nothing.
    const float flWidth = float(layout.nMappingWidth);
    const float flHeight = float(layout.nMappingHeight);
    if (!(flWidth > 0.0f) || !(flHeight > 0.0f))
        return false;
    // The window is kept in texels until the division below; without a sub-rectangle it is the
    // whole mapping size.
    float uLo = 0.0f, vLo = 0.0f, uHi = flWidth, vHi = flHeight;
    if (layout.bUseSubRect)
    {
        uLo = float(layout.subRect.x);
        vLo = float(layout.subRect.y);
        uHi = uLo + float(layout.subRect.width);
        vHi = vLo + float(layout.subRect.height);
    }
    // Both ends move by the same amount, so the window keeps its size. At angle 0, speed 10 and 2
    // seconds, du is -20 and dv is 0: the window goes 20 texels left and the picture appears to
    // move right. Nothing is wrapped here, so coordinates can leave the range 0 to 1.
    if (layout.flMovementSpeed != 0.0f)
    {
        const float flSeconds = childTime.GetSeconds();
        const float flAngle = layout.flMovementAngle * float(M_PI) / 180.0f;
        const float du = -std::cos(flAngle) * layout.flMovementSpeed * flSeconds;
        const float dv = std::sin(flAngle) * layout.flMovementSpeed * flSeconds;
        uLo += du;
        uHi += du;
        vLo += dv;
        vHi += dv;
    }

    // Half a texel in from each edge, so that filtering stays inside the window.
    const float flUL = (uLo + 0.5f) / flWidth;
    const float flUH = (uHi - 0.5f) / flWidth;
    const float flVL = (vLo + 0.5f) / flHeight;
    const float flVH = (vHi - 0.5f) / flHeight;
    // The fraction is measured from the overlay's own edge, not the tile's. In the example of x
    // 100 and width 200, the first tile ends at 156/200 = 0.78 and the next one starts at 0.78, so
    // the picture joins up across tiles.
    quad.s0 = flUL + (flUH - flUL) * float(x0 - overlay.x) / float(overlay.width);
    quad.s1 = flUL + (flUH - flUL) * float(x1 - overlay.x) / float(overlay.width);
    quad.t0 = flVL + (flVH - flVL) * float(y0 - overlay.y) / float(overlay.height);
    quad.t1 = flVL + (flVH - flVL) * float(y1 - overlay.y) / float(overlay.height);
    // Only the position becomes relative to the tile; the texture coordinates above needed frame
    // coordinates.
    quad.rect = Rect_t{int(x0 - tile.x), int(y0 - tile.y), int(x1 - x0), int(y1 - y0)};
    return true;
}

void CDmeMaterialOverlayFXClip::OnConstruction()
{
    BaseClass::OnConstruction();
    m_MaterialName.Init(this, "material");
    m_OverlayColor.Init(this, "overlaycolor", Color(255, 255, 255, 255));
    m_nLeft.Init(this, "left", 0);
    m_nTop.Init(this, "top", 0);
    m_nWidth.Init(this, "width", 1);
    m_nHeight.Init(this, "height", 1);
    m_bFullscreen.Init(this, "fullscreen", true);
    m_bUseSubRect.Init(this, "useSubRect", false);
    m_flMovementAngle.Init(this, "movementAngle", 0.0f);
    m_flMovementSpeed.Init(this, "movementSpeed", 0.0f);
    m_nSubRectLeft.Init(this, "subRectLeft", 0);
    m_nSubRectTop.Init(this, "subRectTop", 0);
    m_nSubRectWidth.Init(this, "subRectWidth", 0);
    m_nSubRectHeight.Init(this, "subRectHeight", 0);

    // Without a material system there is nothing to hand the description to.
    if (!g_pShadeKit)
        return;
    // The accumulation material is built in memory, once for each clip, and does not depend on the
    // "material" attribute. If it cannot be made, ApplyEffect draws nothing.
    KeyValues* pDescription = new KeyValues("accumbuff4sample");
    pDescription->SetString("$INPUT", "Effects/FilmScan256");
    // The true argument creates a key that is absent, which leaves an empty tpx_blt block under
    // proxies.
    pDescription->FindKey("proxies", true)->FindKey("tpx_blt", true);
    if (IMaterial* pMaterial = m_AccumulationMaterial.CreateFromKeyValues("accumbuff4sample", pDescription))
        pMaterial->Refresh();
}

void CDmeMaterialOverlayFXClip::OnDestruction()
{
    m_AccumulationMaterial.Release();
    BaseClass::OnDestruction();
}

void CDmeMaterialOverlayFXClip::Resolve()
{
    CDmAttribute* pName = m_MaterialName.GetAttribute();
    // The dirty flag is what marks a new name; with it clear, the material already held is kept.
    if (!pName || !pName->IsFlagSet(FATTRIB_DIRTY))
        return;
    // Released before the name is looked at, so an empty name leaves no overlay material and the
    // clip draws nothing.
    m_OverlayMaterial.Release();
    if (*m_MaterialName.Get())
        m_OverlayMaterial.Init(m_MaterialName, nullptr, false);
    // Cleared even when the name is empty or finds no material, so the lookup is not repeated
    // until the attribute is marked dirty again.
    pName->RemoveFlag(FATTRIB_DIRTY);
}

MaterialOverlayLayout_t CDmeMaterialOverlayFXClip::GetLayout() const
{
    MaterialOverlayLayout_t layout;
    layout.bFullscreen = m_bFullscreen;
    layout.overlay = Rect_t{m_nLeft, m_nTop, m_nWidth, m_nHeight};
    layout.bUseSubRect = m_bUseSubRect;
    layout.subRect = Rect_t{m_nSubRectLeft, m_nSubRectTop, m_nSubRectWidth, m_nSubRectHeight};
    layout.flMovementAngle = m_flMovementAngle;
    layout.flMovementSpeed = m_flMovementSpeed;
    // Without a material the mapping sizes keep their default of 0, which
    // ComputeMaterialOverlayQuad answers with false.
    if (IMaterial* pMaterial = m_OverlayMaterial.Get())
    {
        layout.nMappingWidth = pMaterial->GetMappingWidth();
        layout.nMappingHeight = pMaterial->GetMappingHeight();
    }
    return layout;
}

void CDmeMaterialOverlayFXClip::ApplyEffect(DmeTime_t time, const Rect_t& currentTile, const Rect_t& frame,
                                            ITexture* textures[2])
{
    IMaterial* pOverlay = m_OverlayMaterial.Get();
    IMaterial* pAccumulation = m_AccumulationMaterial.Get();
    const Color color = m_OverlayColor;
    // An alpha of 0 counts as nothing to draw, which also saves the frame copies below.
    if (!pOverlay || !pAccumulation || color.a() == 0)
        return;
    MaterialOverlayQuad_t quad;
    // The movement runs on the clip's own time, so the incoming time is converted first.
    if (!ComputeMaterialOverlayQuad(GetLayout(), ToChildMediaTime(time, false), currentTile, frame, quad))
        return;
    // The context is given back by the Release at the end. A return added after the null check
    // would have to release it too.
    IRenderContext* pContext = g_pShadeKit ? g_pShadeKit->GetRenderContext() : nullptr;
    if (!pContext)
        return;

    ITexture* pTexture0 = textures ? textures[0] : nullptr;
    ITexture* pTexture1 = textures ? textures[1] : nullptr;
    const Rect_t area{0, 0, quad.rect.width, quad.rect.height};
    if (pOverlay->NeedsFullFrameBufferTexture(true))
    {
        // The frame so far goes through the accumulation material into texture 1, which the
        // overlay then reads as its frame buffer copy.
        pContext->Bind(pAccumulation, pTexture0);
        pContext->CopyRenderTargetToTexture(pTexture1, area);
        DrawBlitQuad(pContext, quad.rect.width, quad.rect.height);
        pContext->EndRender();
        pContext->SetFrameBufferCopyTexture(pTexture1, 0);
        // Taken after the blit quad is drawn, whereas texture 1 was filled before it; swapping the
        // steps would change what each texture holds.
        pContext->CopyRenderTargetToTexture(pTexture0, area);
    }

    // The modulation belongs to the material, not to this draw, so the present values are kept for
    // restoring once the quad is drawn.
    float flRed, flGreen, flBlue;
    pOverlay->GetColorModulation(&flRed, &flGreen, &flBlue);
    const float flAlpha = pOverlay->GetAlphaModulation();
    // About 1/255: a byte of 255 becomes 1.0 and 128 becomes about 0.502.
    constexpr float kByteToUnit = 0.003921569f;
    pOverlay->ColorModulate(float(color.r()) * kByteToUnit, float(color.g()) * kByteToUnit,
                            float(color.b()) * kByteToUnit);
    pOverlay->AlphaModulate(float(color.a()) * kByteToUnit);
    pContext->Bind(pOverlay, nullptr);
    DrawOverlayQuad(pContext, quad);
    if (pOverlay->NeedsFullFrameBufferTexture(true))
        pContext->EndRender();
    pOverlay->ColorModulate(flRed, flGreen, flBlue);
    pOverlay->AlphaModulate(flAlpha);
    pContext->Release();
}

void RegisterMaterialOverlayFXClipType()
{
    // The first string has to match the type name in the factory listing at the top.
    RegisterFXClipType("DmeMaterialOverlayFXClip", "Material Overlay Effect");
}
