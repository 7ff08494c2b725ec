// The material overlay effect clip: draws a material over the rendered frame while the clip is
// active, full screen or in a rectangle, optionally through a window of the material's texture that
// moves over time.
#pragma once
#include "elements/anim/dmeclip.h"
#include "foundation/materialref.h"
#include "platform/public/irendercontext.h"

// What the overlay's placement and texture window depend on.
struct MaterialOverlayLayout_t
{
    bool bFullscreen = true;
    // The overlay's rectangle on the frame when not full screen.
    Rect_t overlay = {0, 0, 1, 1};
    bool bUseSubRect = false;
    // The texture window in texels when bUseSubRect is set.
    Rect_t subRect = {0, 0, 0, 0};
    float flMovementAngle = 0.0f;  // degrees
    float flMovementSpeed = 0.0f;  // texels per second
    int nMappingWidth = 0;
    int nMappingHeight = 0;
};

// The overlay's part of one tile: where to draw it, in tile coordinates, and the texture coordinates
// of its corners.
struct MaterialOverlayQuad_t
{
    Rect_t rect;
    float s0;
    float t0;
    float s1;
    float t1;
};

// The quad of the overlay in the tile of the frame at the clip's own time; false when nothing is
// drawn (an empty overlay, tile or intersection, or a material that maps no texture).
bool ComputeMaterialOverlayQuad(const MaterialOverlayLayout_t& layout, DmeTime_t childTime, const Rect_t& tile,
                                const Rect_t& frame, MaterialOverlayQuad_t& quad);

class CDmeMaterialOverlayFXClip : public CDmeFXClip
{
    DEFINE_ELEMENT(CDmeMaterialOverlayFXClip, CDmeFXClip);

public:
    void OnConstruction() override;
    void OnDestruction() override;
    // A new "material" name finds the overlay material again.
    void Resolve() override;
    void ApplyEffect(DmeTime_t time, const Rect_t& currentTile, const Rect_t& frame, ITexture* textures[2]) override;

    const char* GetMaterialName() const { return m_MaterialName; }
    void SetMaterialName(const char* pName) { m_MaterialName.Set(pName); }
    // The overlay's placement and texture window as the attributes and the material give them.
    MaterialOverlayLayout_t GetLayout() const;

private:
    CDmaString m_MaterialName;
    CDmaVar<Color> m_OverlayColor;
    CDmaVar<int> m_nLeft;
    CDmaVar<int> m_nTop;
    CDmaVar<int> m_nWidth;
    CDmaVar<int> m_nHeight;
    CDmaVar<bool> m_bFullscreen;
    CDmaVar<bool> m_bUseSubRect;
    CDmaVar<float> m_flMovementAngle;
    CDmaVar<float> m_flMovementSpeed;
    CDmaVar<int> m_nSubRectLeft;
    CDmaVar<int> m_nSubRectTop;
    CDmaVar<int> m_nSubRectWidth;
    CDmaVar<int> m_nSubRectHeight;

    CMaterialRef m_OverlayMaterial;
    CMaterialRef m_AccumulationMaterial;
};

// The factory of an effect clip class.
template <class T>
class CDmFXClipFactory : public CDmElementFactory<T>
{
public:
    using CDmElementFactory<T>::CDmElementFactory;
};

// Called by the element class list before the overlay clip's registration: lists the overlay
// among the effect clip types.
void RegisterMaterialOverlayFXClipType();
