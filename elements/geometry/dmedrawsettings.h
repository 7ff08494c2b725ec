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

    // Values above 3 count as 0: 0 and 1 shaded, 2 wireframe.
    int GetDrawType() const { return m_DrawType; }
    bool GetNormals() const { return m_bNormals; }
    const Color& GetColor() const { return m_Color; }
    bool GetHighlightDeltas() const { return m_bHighlightDeltas; }
    const Color& GetHighlightColor() const { return m_HighlightColor; }
    // While set, meshes draw without binding their face sets' materials.
    bool IsMaterialBindingSuppressed() const { return m_bSuppressMaterialBinding; }
    void SuppressMaterialBinding(bool bSuppress) { m_bSuppressMaterialBinding = bSuppress; }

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
    bool m_bSuppressMaterialBinding = false;
};
