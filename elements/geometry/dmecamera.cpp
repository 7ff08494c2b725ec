/*
 * Gives a camera its attributes: construction first lets the DAG node base make its own, then
 * binds each camera member to an attribute name and a default value. No projection or image effect
 * is worked out here, so the defaults matter only to code that reads the attributes. The names are
 * what a stored camera's values are matched by, so renaming one cuts it off from existing data.
 */
#include "elements/geometry/dmecamera.h"

#include <cstdio>

IMPLEMENT_LISTED_ELEMENT(DmeCamera, CDmeCamera)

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
    // Both names go through the one buffer, so each Init runs before the next snprintf overwrites
    // it: slot 2 makes "scale2", then "lookat2".
    for (int i = 0; i < kProjectionSlots; ++i)
    {
        snprintf(name, sizeof(name), "scale%d", i);
        m_Scale[i].Init(this, name, 1.0f);
        snprintf(name, sizeof(name), "lookat%d", i);
        m_LookAt[i].Init(this, name, Vector(0, 0, 0));
    }
}
