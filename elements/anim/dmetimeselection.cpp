/*
 * Gives a stored time selection its starting values: disabled, not relative, with an empty hold at
 * time zero and one second of falloff on each side.
 */
#include "elements/anim/dmetimeselection.h"

IMPLEMENT_LISTED_ELEMENT(DmeTimeSelection, CDmeTimeSelection)

void CDmeTimeSelection::OnConstruction()
{
    BaseClass::OnConstruction();
    const DmeTime_t oneSecond(1.0f);
    m_bEnabled.Init(this, "enabled", false);
    m_bRelative.Init(this, "relative", false);
    // The left falloff is negative so that the four times ascend: -1 s, 0, 0, 1 s.
    m_FalloffLeft.Init(this, "falloff_left", -oneSecond);
    m_FalloffRight.Init(this, "falloff_right", oneSecond);
    m_HoldLeft.Init(this, "hold_left", DMETIME_ZERO);
    m_HoldRight.Init(this, "hold_right", DMETIME_ZERO);
    m_nInterpolatorLeft.Init(this, "interpolator_left", 6);
    m_nInterpolatorRight.Init(this, "interpolator_right", 6);
    m_flThreshold.Init(this, "threshold", 0.0005f);
    // An integer counts ticks here, while the float given to oneSecond is in seconds.
    m_ResampleInterval.Init(this, "resampleinterval", DmeTime_t(100));
    m_nRecordingState.Init(this, "recordingstate", 3);
}
