/*
 * Registers the light elements, sets their default attributes and turns a light into a
 * LightDescription. The directional, point and spot versions of FillLightDescription share one
 * path: StartDescription resets the output, stores type, colour and attenuation and fetches the
 * absolute transform, then the light adds its own fields, and UpdateDerivedValues comes last. The
 * plain light returns false, and the ambient light inherits that answer. Each OnConstruction runs
 * its base class first, so a spot light also carries the point light's attributes.
 */
#include "elements/scene/dmelight.h"

#include "mathlib/matrix.h"

IMPLEMENT_LISTED_ELEMENT(DmeLight, CDmeLight)
IMPLEMENT_LISTED_ELEMENT(DmeDirectionalLight, CDmeDirectionalLight)
IMPLEMENT_LISTED_ELEMENT(DmeAmbientLight, CDmeAmbientLight)
IMPLEMENT_LISTED_ELEMENT(DmePointLight, CDmePointLight)
IMPLEMENT_LISTED_ELEMENT(DmeSpotLight, CDmeSpotLight)

namespace
{
// Half of a full cone angle in degrees, in radians; worked in extended precision, stored as a float.
float HalfAngleRadians(float flDegrees)
{
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    // The default inner angle of 60 degrees gives 30 degrees, about 0.5236 radians; the default
    // outer angle of 90 gives about 0.7854.
    return float(static_cast<long double>(flDegrees) * 0.5L * kPi * (1.0L / 180.0L));
}
}  // namespace

// CDmeLight --------------------------------------------------------------------------------------

void CDmeLight::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeLight::OnConstructionStep()
{
    // Defaults go through the setters, so they are recorded like any edit.
    m_Color.Init(this, "color", Color(0, 0, 0, 255));
    m_flIntensity.Init(this, "intensity", 0.0f);
    m_Color.Set(Color(255, 255, 255, 255));
    m_flIntensity.Set(1.0f);
}

bool CDmeLight::FillLightDescription(LightDescription&)
{
    return false;
}

void CDmeLight::StartDescription(LightDescription& out, LightType_t type, float flConstant, float flLinear,
                                 float flQuadratic, Matrix3x4& world) const
{
    // The reset has to come first: anything a caller stored in the description before this call is
    // lost.
    out = LightDescription{};
    out.type = type;
    FillColorAndAttenuation(out, flConstant, flLinear, flQuadratic);
    GetAbsTransform(world);
}

void CDmeLight::FillColorAndAttenuation(LightDescription& out, float flConstant, float flLinear,
                                        float flQuadratic) const
{
    const Color& color = m_Color.Get();
    // The factor is about 1/255, so a channel of 255 at intensity 1 comes out as about 1.0, and at
    // intensity 2 as about 2.0; nothing clamps it here.
    const float flScale = m_flIntensity.Get() * 0.003921569f;
    out.color = Vector(float(color.r()) * flScale, float(color.g()) * flScale, float(color.b()) * flScale);
    out.attenuation0 = flConstant;
    out.attenuation1 = flLinear;
    out.attenuation2 = flQuadratic;
}

// CDmeDirectionalLight ---------------------------------------------------------------------------

bool CDmeDirectionalLight::FillLightDescription(LightDescription& out)
{
    Matrix3x4 world;
    StartDescription(out, LIGHT_DIRECTIONAL, 1.0f, 0.0f, 0.0f, world);
    // Column 0 of the transform is the node's local x axis, so turning the node turns the light;
    // its position is not used.
    GetMatrixColumn(world, 0, out.direction);
    out.falloff = 1.0f;
    out.UpdateDerivedValues();
    return true;
}

// CDmePointLight ---------------------------------------------------------------------------------

void CDmePointLight::OnConstruction()
{
    BaseClass::OnConstruction();
    m_flAttenuation0.Init(this, "constantAttenuation", 0.0f);
    m_flAttenuation1.Init(this, "linearAttenuation", 0.0f);
    m_flAttenuation2.Init(this, "quadraticAttenuation", 0.0f);
    m_flMaxDistance.Init(this, "maxDistance", 0.0f);
    // Only the constant term is raised, so a new light has attenuation (1, 0, 0), with no linear
    // or quadratic part.
    m_flAttenuation0.Set(1.0f);
    m_flMaxDistance.Set(600.0f);
}

bool CDmePointLight::FillLightDescription(LightDescription& out)
{
    Matrix3x4 world;
    StartDescription(out, LIGHT_POINT, m_flAttenuation0, m_flAttenuation1, m_flAttenuation2, world);
    GetMatrixColumn(world, 3, out.position);
    // A point light shines every way; the direction is a fixed placeholder.
    out.direction = Vector(0.0f, 0.0f, 1.0f);
    out.range = m_flMaxDistance;
    out.falloff = 1.0f;
    out.UpdateDerivedValues();
    return true;
}

// CDmeSpotLight ----------------------------------------------------------------------------------

void CDmeSpotLight::OnConstruction()
{
    BaseClass::OnConstruction();
    m_flSpotInnerAngle.Init(this, "spotInnerAngle", 0.0f);
    m_flSpotOuterAngle.Init(this, "spotOuterAngle", 0.0f);
    m_flSpotAngularFalloff.Init(this, "spotAngularFalloff", 0.0f);
    m_flSpotInnerAngle.Set(60.0f);
    m_flSpotOuterAngle.Set(90.0f);
    m_flSpotAngularFalloff.Set(1.0f);
}

bool CDmeSpotLight::FillLightDescription(LightDescription& out)
{
    Matrix3x4 world;
    StartDescription(out, LIGHT_SPOT, m_flAttenuation0, m_flAttenuation1, m_flAttenuation2, world);
    GetMatrixColumn(world, 3, out.position);
    GetMatrixColumn(world, 0, out.direction);
    out.range = m_flMaxDistance;
    // The attributes hold full cone angles in degrees, while theta and phi take half angles in
    // radians.
    out.theta = HalfAngleRadians(m_flSpotInnerAngle);
    out.phi = HalfAngleRadians(m_flSpotOuterAngle);
    out.falloff = m_flSpotAngularFalloff;
    out.UpdateDerivedValues();
    return true;
}
