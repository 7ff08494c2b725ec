/*
 * Defines the attributes and defaults of mesh components, draw settings and cameras, and the
 * reading rules of indexed components. A component is either complete, standing for a whole run of
 * indices by its count alone, or an explicit list of indices with weights. Count and GetComponent
 * hide that difference, so callers loop from 0 to Count in both cases. Construction goes from base
 * to derived, so the type and complete attributes exist before the lists.
 */
#include "elements/dmecomponent.h"

#include <cstdio>

IMPLEMENT_LISTED_ELEMENT(DmeComponent, CDmeComponent)
IMPLEMENT_LISTED_ELEMENT(DmeSingleIndexedComponent, CDmeSingleIndexedComponent)
IMPLEMENT_LISTED_ELEMENT(DmeDrawSettings, CDmeDrawSettings)
IMPLEMENT_LISTED_ELEMENT(DmeCamera, CDmeCamera)

// CDmeComponent ----------------------------------------------------------------------------------

void CDmeComponent::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeComponent::OnConstructionStep()
{
    m_Type.Init(this, "componentType", int(COMP_INVALID));
    m_bComplete.Init(this, "complete", false);
}

int CDmeComponent::Type() const
{
    const int type = m_Type;
    // The stored number can be anything, so a value other than the two known types reads as
    // COMP_INVALID.
    return type == COMP_VTX || type == COMP_FACE ? type : int(COMP_INVALID);
}

bool CDmeComponent::IsEqual(const CDmeComponent* pOther) const
{
    // Compares kind, size and completeness only; the indices and weights themselves are not looked
    // at.
    return pOther && Type() == pOther->Type() && Count() == pOther->Count() && IsComplete() == pOther->IsComplete();
}

// CDmeSingleIndexedComponent ---------------------------------------------------------------------

void CDmeSingleIndexedComponent::OnConstruction()
{
    BaseClass::OnConstruction();
    m_CompleteCount.Init(this, "completeCount", 0);
    m_Components.Init(this, "components");
    m_Weights.Init(this, "weights");
}

int CDmeSingleIndexedComponent::Count() const
{
    // A complete component with a count of 8 stands for indices 0 to 7 and needs no entries in the
    // array.
    return IsComplete() ? m_CompleteCount.Get() : m_Components.Count();
}

void CDmeSingleIndexedComponent::Clear()
{
    BaseClass::Clear();
    // The count and both arrays are emptied, so Count gives 0 whether or not the component is
    // complete.
    m_CompleteCount.Set(0);
    m_Components.RemoveAll();
    m_Weights.RemoveAll();
}

// On false, index and weight are left as they were. A negative complete count makes every i fail
// the range test.
bool CDmeSingleIndexedComponent::GetComponent(int i, int& index, float& weight) const
{
    if (i < 0 || i >= Count())
        return false;
    // The stored arrays are ignored here, even if they have entries: item 5 is index 5 at full
    // weight.
    if (IsComplete())
    {
        index = i;
        weight = 1.0f;
        return true;
    }
    // Within bounds because Count is the size of this array when the component is not complete.
    index = m_Components[i];
    // The two arrays come from files separately; a missing weight is none.
    weight = i < m_Weights.Count() ? m_Weights[i] : 0.0f;
    return true;
}

// CDmeDrawSettings -------------------------------------------------------------------------------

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

// CDmeCamera -------------------------------------------------------------------------------------

void CDmeCamera::OnConstruction()
{
    BaseClass::OnConstruction();
    m_FieldOfView.Init(this, "fieldOfView", 30.0f);
    m_ZNear.Init(this, "znear", 3.0f);
    m_ZFar.Init(this, "zfar", 28377.92f);
    m_FocalDistance.Init(this, "focalDistance", 72.0f);
    m_ZeroParallaxDistance.Init(this, "zeroParallaxDistance", 75.0f);
    m_EyeSeparation.Init(this, "eyeSeparation", 0.75f);
    m_Aperture.Init(this, "aperture", 0.2f);
    // In seconds: 0.020833334 is 1/48.
    m_ShutterSpeed.Init(this, "shutterSpeed", DmeTime_t(0.020833334f));
    m_ToneMapScale.Init(this, "toneMapScale", 1.0f);
    m_SSAOBias.Init(this, "SSAOBias", 0.0005f);
    m_SSAOStrength.Init(this, "SSAOStrength", 1.0f);
    m_SSAORadius.Init(this, "SSAORadius", 15.0f);
    m_BloomScale.Init(this, "bloomScale", 0.28f);
    m_DepthOfFieldQuality.Init(this, "depthOfFieldQuality", 0);
    m_MotionBlurQuality.Init(this, "motionBlurQuality", 0);
    m_BloomWidth.Init(this, "bloomWidth", 9.0f);
    m_bOrtho.Init(this, "ortho", false);
    m_Axis.Init(this, "axis", 0);
    m_bBehindFrustum.Init(this, "behindfrustum", false);
    m_Distance.Init(this, "distance", 32.0f);
    char name[32];
    // Slots are named by number from 0: scale0, lookat0, scale1 and so on. Both names share one
    // buffer, so each Init has to follow its own snprintf directly. The 32 bytes hold the longer
    // prefix with any int.
    for (int i = 0; i < kProjectionSlots; ++i)
    {
        snprintf(name, sizeof(name), "scale%d", i);
        m_Scale[i].Init(this, name, 1.0f);
        snprintf(name, sizeof(name), "lookat%d", i);
        m_LookAt[i].Init(this, name, Vector(0, 0, 0));
    }
}
