// The switches an editor passes to drawing.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

class CDmeDrawSettings : public CDmElement
{
    DEFINE_ELEMENT(CDmeDrawSettings, CDmElement);

public:
    void OnConstruction() override;

protected:
    // Drawing reads these attribute by attribute.
    CDmaVar<int> m_DrawType;
    CDmaVar<bool> m_bBackfaceCulling;
    CDmaVar<bool> m_bWireframeOnShaded;
    CDmaVar<bool> m_bXRay;
    CDmaVar<bool> m_bGrayShade;
    CDmaVar<bool> m_bNormals;
    CDmaVar<float> m_NormalLength;
    CDmaVar<Color> m_Color;
    CDmaVar<bool> m_bHighlightDeltas;
    CDmaVar<float> m_HighlightSize;
    CDmaVar<Color> m_HighlightColor;
};
