// A camera: a DAG node with the attributes of its projection and its image effects.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/geometry/dmedag.h"
#include "foundation/dmetime.h"

// Keeps camera settings as attributes beside those of the node it derives from, which also
// supplies the camera's position and orientation through its transform. OnConstruction ties each
// member to its name and default, so a member added here needs an Init there as well.
class CDmeCamera : public CDmeDag
{
    DEFINE_ELEMENT(CDmeCamera, CDmeDag);

public:
    // Sizes both arrays below and bounds the loop that names their attributes, giving "scale0" to
    // "scale5" and "lookat0" to "lookat5".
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
