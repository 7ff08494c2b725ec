// Lights: DAG nodes that describe themselves to shading code as a LightDescription, placed by their
// absolute transform.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "elements/geometry/dmedag.h"
#include "foundation/color.h"
#include "mathlib/lightdesc.h"
#include "mathlib/matrix.h"

class CDmeLight : public CDmeDag
{
    DEFINE_ELEMENT(CDmeLight, CDmeDag);

public:
    void OnConstruction() override;

    // False, and out untouched, for lights that have no description (the plain and ambient ones).
    virtual bool FillLightDescription(LightDescription& out);

protected:
    void OnConstructionStep();
    // Colour scaled by the intensity (in units of 1/255) and the three attenuation terms.
    void FillColorAndAttenuation(LightDescription& out, float flConstant, float flLinear, float flQuadratic) const;
    // Clears the description, sets its type, colour and attenuation, and gives the light's absolute
    // transform.
    void StartDescription(LightDescription& out, LightType_t type, float flConstant, float flLinear,
                          float flQuadratic, Matrix3x4& world) const;

    CDmaVar<Color> m_Color;
    CDmaVar<float> m_flIntensity;
};

class CDmeDirectionalLight : public CDmeLight
{
    DEFINE_ELEMENT(CDmeDirectionalLight, CDmeLight);

public:
    bool FillLightDescription(LightDescription& out) override;
};

class CDmeAmbientLight : public CDmeLight
{
    DEFINE_ELEMENT(CDmeAmbientLight, CDmeLight);
};

class CDmePointLight : public CDmeLight
{
    DEFINE_ELEMENT(CDmePointLight, CDmeLight);

public:
    void OnConstruction() override;
    bool FillLightDescription(LightDescription& out) override;

protected:
    CDmaVar<float> m_flAttenuation0;
    CDmaVar<float> m_flAttenuation1;
    CDmaVar<float> m_flAttenuation2;
    CDmaVar<float> m_flMaxDistance;
};

class CDmeSpotLight : public CDmePointLight
{
    DEFINE_ELEMENT(CDmeSpotLight, CDmePointLight);

public:
    void OnConstruction() override;
    bool FillLightDescription(LightDescription& out) override;

private:
    CDmaVar<float> m_flSpotInnerAngle;  // full cone, degrees
    CDmaVar<float> m_flSpotOuterAngle;
    CDmaVar<float> m_flSpotAngularFalloff;
};
