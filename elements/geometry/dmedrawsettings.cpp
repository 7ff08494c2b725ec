/*
 * Registers the draw settings element and ties its members to named attributes with their
 * defaults. The material binding switch gets no attribute here, so it stays a plain run-time flag
 * beside the element's data.
 */
#include "elements/geometry/dmedrawsettings.h"

IMPLEMENT_LISTED_ELEMENT(DmeDrawSettings, CDmeDrawSettings)

void CDmeDrawSettings::OnConstruction()
{
    BaseClass::OnConstruction();
    m_DrawType.Init(this, "drawType", 0);
    m_bBackfaceCulling.Init(this, "backfaceCulling", true);
    m_bWireframeOnShaded.Init(this, "wireframeOnShaded", false);
    m_bXRay.Init(this, "xray", false);
    m_bGrayShade.Init(this, "grayShade", false);
    m_bNormals.Init(this, "normals", false);
    m_NormalLength.Init(this, "normalLength", 1.0f);
    m_Color.Init(this, "color", Color(0, 0, 0, 1));
    m_bHighlightDeltas.Init(this, "highlightDeltas", false);
    m_HighlightSize.Init(this, "highlightSize", 1.5f);
    m_HighlightColor.Init(this, "highlightColor", Color(255, 20, 147, 255));
}

