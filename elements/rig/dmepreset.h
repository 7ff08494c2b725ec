// Presets (stored control values), named groups of presets, and the tuning values of the procedural
// preset kinds.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "foundation/dmetime.h"

// Values of a preset's "procedural"; 0 is an ordinary stored preset.
enum ProceduralPresetType_t : int
{
    PROCEDURAL_PRESET_NOT = 0,
    PROCEDURAL_PRESET_IN_CROSSFADE,
    PROCEDURAL_PRESET_OUT_CROSSFADE,
    PROCEDURAL_PRESET_REVEAL,
    PROCEDURAL_PRESET_PASTE,
    PROCEDURAL_PRESET_JITTER,
    PROCEDURAL_PRESET_SMOOTH,
    PROCEDURAL_PRESET_SHARPEN,
    PROCEDURAL_PRESET_SOFTEN,
    PROCEDURAL_PRESET_STAGGER,
    PROCEDURAL_PRESET_HOLD_HEAD,
    PROCEDURAL_PRESET_RAMP,
    PROCEDURAL_PRESET_HOLD,
    PROCEDURAL_PRESET_RELEASE,
    PROCEDURAL_PRESET_STEADY,
    PROCEDURAL_PRESET_DROP,
    PROCEDURAL_PRESET_SPLINE,
    NUM_PROCEDURAL_PRESET_TYPES,
};

struct ProceduralPresetName_t
{
    ProceduralPresetType_t m_Type;
    const char* m_pName;
};

// Every kind with its name, in the table's own order (the spline kind, added last, sits after the
// ramp).
extern const ProceduralPresetName_t g_ProceduralPresetNames[NUM_PROCEDURAL_PRESET_TYPES];

class CDmePreset : public CDmElement
{
    DEFINE_ELEMENT(CDmePreset, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_ControlValues;
    CDmaVar<int> m_nProceduralType;
};

class CDmePresetGroup : public CDmElement
{
    DEFINE_ELEMENT(CDmePresetGroup, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_Presets;
    CDmaVar<bool> m_bIsVisible;
    CDmaVar<bool> m_bIsReadOnly;
};

class CDmeProceduralPresetSettings : public CDmElement
{
    DEFINE_ELEMENT(CDmeProceduralPresetSettings, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaVar<float> m_flJitterScale;
    CDmaVar<float> m_flSmoothScale;
    CDmaVar<float> m_flSharpenScale;
    CDmaVar<float> m_flSoftenScale;
    CDmaVar<float> m_flJitterScaleVector;
    CDmaVar<float> m_flSmoothScaleVector;
    CDmaVar<float> m_flSharpenScaleVector;
    CDmaVar<float> m_flSoftenScaleVector;
    CDmaVar<int> m_nJitterIterations;
    CDmaVar<int> m_nSmoothIterations;
    CDmaVar<int> m_nSharpenIterations;
    CDmaVar<int> m_nSoftenIterations;
    CDmaVar<DmeTime_t> m_StaggerInterval;
};
