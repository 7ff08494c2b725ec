// Components (vertex selections with weights), draw settings and the camera's attributes.
#pragma once
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/dmedag.h"
#include "elements/dmattributemembers.h"

class CDmeComponent : public CDmElement
{
    DEFINE_ELEMENT(CDmeComponent, CDmElement);

public:
    // The two kinds the comparison tells apart; any other value is no kind.
    enum Component_t
    {
        COMP_INVALID = -1,
        COMP_VTX = 0,
        COMP_FACE = 1,
    };

    void OnConstruction() override;

    virtual int Count() const { return 0; }
    // Same kind, same count, same "complete".
    virtual bool IsEqual(const CDmeComponent* pOther) const;
    virtual void Clear() { m_bComplete.Set(false); }

    int Type() const;
    bool IsComplete() const { return m_bComplete; }

protected:
    void OnConstructionStep();

    CDmaVar<int> m_Type;
    CDmaVar<bool> m_bComplete;
};

// Indices 0 .. "completeCount" - 1 with weight 1 when complete, else "components" with "weights".
class CDmeSingleIndexedComponent : public CDmeComponent
{
    DEFINE_ELEMENT(CDmeSingleIndexedComponent, CDmeComponent);

public:
    void OnConstruction() override;

    int Count() const override;
    void Clear() override;
    // False past Count(); a selected index without its weight weighs 0.
    bool GetComponent(int i, int& index, float& weight) const;

private:
    CDmaVar<int> m_CompleteCount;
    CDmArrayVar<int> m_Components;
    CDmArrayVar<float> m_Weights;
};

// The switches an editor passes to drawing.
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

class CDmeCamera : public CDmeDag
{
    DEFINE_ELEMENT(CDmeCamera, CDmeDag);

public:
    static constexpr int kProjectionSlots = 6;

    void OnConstruction() override;

protected:
    CDmaVar<float> m_FieldOfView;
    CDmaVar<float> m_ZNear;
    CDmaVar<float> m_ZFar;
    CDmaVar<float> m_FocalDistance;
    CDmaVar<float> m_ZeroParallaxDistance;
    CDmaVar<float> m_EyeSeparation;
    CDmaVar<float> m_Aperture;
    CDmaVar<DmeTime_t> m_ShutterSpeed;
    CDmaVar<float> m_ToneMapScale;
    CDmaVar<float> m_SSAOBias;
    CDmaVar<float> m_SSAOStrength;
    CDmaVar<float> m_SSAORadius;
    CDmaVar<float> m_BloomScale;
    CDmaVar<int> m_DepthOfFieldQuality;
    CDmaVar<int> m_MotionBlurQuality;
    CDmaVar<float> m_BloomWidth;
    CDmaVar<bool> m_bOrtho;
    CDmaVar<int> m_Axis;
    CDmaVar<bool> m_bBehindFrustum;
    CDmaVar<float> m_Distance;
    CDmaVar<float> m_Scale[kProjectionSlots];
    CDmaVar<Vector> m_LookAt[kProjectionSlots];
};
