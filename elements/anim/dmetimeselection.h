// Time selections: the hold range an edit applies to fully, with a falloff range on each side. The
// element stores one in a file; the record is what the log editing operations take.
#pragma once
#include <cstdint>

#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"
#include "foundation/dmetime.h"

class CDmeTimeSelection : public CDmElement
{
    DEFINE_ELEMENT(CDmeTimeSelection, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaVar<bool> m_bEnabled;
    CDmaVar<bool> m_bRelative;
    CDmaVar<DmeTime_t> m_FalloffLeft;
    CDmaVar<DmeTime_t> m_FalloffRight;
    CDmaVar<DmeTime_t> m_HoldLeft;
    CDmaVar<DmeTime_t> m_HoldRight;
    CDmaVar<int> m_nInterpolatorLeft;
    CDmaVar<int> m_nInterpolatorRight;
    CDmaVar<float> m_flThreshold;
    CDmaVar<DmeTime_t> m_ResampleInterval;
    CDmaVar<int> m_nRecordingState;
};

// Bits of DmeTimeSelectionParams_t::flags.
enum : uint8_t
{
    // Finishing a pending head stamp stamps across the whole selection.
    TIMESELECTION_FINISH_PENDING_STAMP = 0x01,
    // Resample linear falloffs too, take the head time from headTime in relative stamps and stamp
    // positions and orientations through the channel's transform.
    TIMESELECTION_TRANSFORM_RELATIVE = 0x02,
};

// What the log editing operations take: copied whole, filled by an editor or the channel recorder.
// Its defaults differ from the element's on purpose (threshold 0.0001, resampling every 500 ticks).
struct DmeTimeSelectionParams_t
{
    // Falloff start, hold start, hold end, falloff end; ascending.
    DmeTime_t times[4] = {DMETIME_ZERO, DMETIME_ZERO, DMETIME_ZERO, DMETIME_ZERO};
    // Interpolator kinds of the falloff in and the falloff out (6 is linear).
    int32_t interpolators[2] = {6, 6};
    // Negative: stamps across the selection and layer blends do nothing.
    DmeTime_t resampleInterval = DmeTime_t(500);
    float intensity = 1.0f;
    float threshold = 0.0001f;
    // Target value of an absolute stamp; null for the value handed in.
    CDmAttribute* presetAttribute = nullptr;
    // Value at the head; null for the log's value below its top layer.
    CDmAttribute* headAttribute = nullptr;
    // Element of headAttribute when it is an array; negative for a scalar.
    int32_t headArrayIndex = -1;
    DmeTime_t headTime = DMETIME_ZERO;
    int32_t mode = 2;
    uint8_t flags = TIMESELECTION_FINISH_PENDING_STAMP;
    // x 1, y 2, z 4.
    int32_t componentMask = 7;
    // Both set: a zero-width falloff moves the hold edge inward instead of the outer edge outward.
    bool innerAdjust[2] = {false, false};
    // Set while head-only recording is under way; the finishing stamp clears it.
    uint8_t stampPending : 1 = 0;
    // 0 absolute, else relative.
    int32_t relative = 0;
};
