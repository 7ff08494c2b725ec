/*
 * Sets up the attributes and defaults of presets, preset groups and procedural preset settings,
 * and holds the table that pairs each procedural kind with a name. Each OnConstruction runs the
 * base class first and then ties its members to named attributes. The name table can't be indexed
 * by type value: slot 12 holds the spline kind, whose value is 16, so a lookup has to compare
 * m_Type.
 */
#include "elements/rig/dmepreset.h"

IMPLEMENT_LISTED_ELEMENT(DmePreset, CDmePreset)
IMPLEMENT_LISTED_ELEMENT(DmeProceduralPresetSettings, CDmeProceduralPresetSettings)
IMPLEMENT_LISTED_ELEMENT(DmePresetGroup, CDmePresetGroup)

const ProceduralPresetName_t g_ProceduralPresetNames[NUM_PROCEDURAL_PRESET_TYPES] = {
    {PROCEDURAL_PRESET_NOT, "NotProcedural!!!"},
    {PROCEDURAL_PRESET_IN_CROSSFADE, "In"},
    {PROCEDURAL_PRESET_OUT_CROSSFADE, "Out"},
    {PROCEDURAL_PRESET_REVEAL, "Reveal"},
    {PROCEDURAL_PRESET_PASTE, "Paste"},
    {PROCEDURAL_PRESET_JITTER, "Jitter"},
    {PROCEDURAL_PRESET_SMOOTH, "Smooth"},
    {PROCEDURAL_PRESET_SHARPEN, "Sharpen"},
    {PROCEDURAL_PRESET_SOFTEN, "Soften"},
    {PROCEDURAL_PRESET_STAGGER, "Stagger"},
    {PROCEDURAL_PRESET_HOLD_HEAD, "Head"},
    {PROCEDURAL_PRESET_RAMP, "Ramp"},
    {PROCEDURAL_PRESET_SPLINE, "Spline"},
    {PROCEDURAL_PRESET_HOLD, "Hold"},
    {PROCEDURAL_PRESET_RELEASE, "Release"},
    {PROCEDURAL_PRESET_STEADY, "Steady"},
    {PROCEDURAL_PRESET_DROP, "Drop"},
};

void CDmePreset::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmElement>(m_ControlValues, this, "controlValues");
    // A new preset counts as an ordinary stored one until this value is changed.
    m_nProceduralType.Init(this, "procedural", PROCEDURAL_PRESET_NOT);
}

void CDmePresetGroup::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmePreset>(m_Presets, this, "presets");
    m_bIsVisible.Init(this, "visible", true);
    m_bIsReadOnly.Init(this, "readonly", false);
}

void CDmeProceduralPresetSettings::OnConstruction()
{
    BaseClass::OnConstruction();
    // Jitter, smooth, sharpen and soften each take three values: a scale, a second scale under a
    // "_vector" name and an iteration count. The plain scales start at 1 and the vector ones at
    // 2.5.
    m_flJitterScale.Init(this, "jitterscale", 1.0f);
    m_flSmoothScale.Init(this, "smoothscale", 1.0f);
    m_flSharpenScale.Init(this, "sharpenscale", 1.0f);
    m_flSoftenScale.Init(this, "softenscale", 1.0f);
    m_flJitterScaleVector.Init(this, "jitterscale_vector", 2.5f);
    m_flSmoothScaleVector.Init(this, "smoothscale_vector", 2.5f);
    m_flSharpenScaleVector.Init(this, "sharpenscale_vector", 2.5f);
    m_flSoftenScaleVector.Init(this, "softenscale_vector", 2.5f);
    m_nJitterIterations.Init(this, "jitteriterations", 5);
    m_nSmoothIterations.Init(this, "smoothiterations", 5);
    m_nSharpenIterations.Init(this, "sharpeniterations", 1);
    m_nSoftenIterations.Init(this, "softeniterations", 1);
    // One twelfth of a second.
    m_StaggerInterval.Init(this, "staggerinterval", DmeTime_t(1.0f / 12.0f));
}
