// Components (vertex selections with weights), draw settings and the camera's attributes.
#pragma once
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/dmedag.h"
#include "elements/dmevar.h"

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

    CDmeVar<int> m_Type;
    CDmeVar<bool> m_bComplete;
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
    CDmeVar<int> m_CompleteCount;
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
    CDmeVar<int> m_DrawType;
    CDmeVar<bool> m_bBackfaceCulling;
    CDmeVar<bool> m_bWireframeOnShaded;
    CDmeVar<bool> m_bXRay;
    CDmeVar<bool> m_bGrayShade;
    CDmeVar<bool> m_bNormals;
    CDmeVar<float> m_NormalLength;
    CDmeVar<Color> m_Color;
    CDmeVar<bool> m_bHighlightDeltas;
    CDmeVar<float> m_HighlightSize;
    CDmeVar<Color> m_HighlightColor;
};

class CDmeCamera : public CDmeDag
{
    DEFINE_ELEMENT(CDmeCamera, CDmeDag);

public:
    static constexpr int kProjectionSlots = 6;

    void OnConstruction() override;

protected:
    CDmeVar<float> m_FieldOfView;
    CDmeVar<float> m_ZNear;
    CDmeVar<float> m_ZFar;
    CDmeVar<float> m_FocalDistance;
    CDmeVar<float> m_ZeroParallaxDistance;
    CDmeVar<float> m_EyeSeparation;
    CDmeVar<float> m_Aperture;
    CDmeVar<DmeTime_t> m_ShutterSpeed;
    CDmeVar<float> m_ToneMapScale;
    CDmeVar<float> m_SSAOBias;
    CDmeVar<float> m_SSAOStrength;
    CDmeVar<float> m_SSAORadius;
    CDmeVar<float> m_BloomScale;
    CDmeVar<int> m_DepthOfFieldQuality;
    CDmeVar<int> m_MotionBlurQuality;
    CDmeVar<float> m_BloomWidth;
    CDmeVar<bool> m_bOrtho;
    CDmeVar<int> m_Axis;
    CDmeVar<bool> m_bBehindFrustum;
    CDmeVar<float> m_Distance;
    CDmeVar<float> m_Scale[kProjectionSlots];
    CDmeVar<Vector> m_LookAt[kProjectionSlots];
};
