/*
 * Tests what lights write into a LightDescription, and that two kinds of light write nothing. The
 * first test walks a table: a case names a light type, may change the light and its parent, and
 * carries the description expected from FillLightDescription. Describe builds that expectation and
 * DescriptionsMatch compares it field by field, so a failure names both the field and the case.
 * The output is filled with a junk byte pattern before the call, so a compared field that the
 * light leaves unwritten shows up.
 */
#include <cmath>
#include <cstring>
#include <functional>

#include "elements/scene/dmelight.h"
#include "mathlib/quaternion.h"
#include "tests/elements/elementtest.h"

namespace
{

using LightTest = ElementTest;

struct LightCase
{
    const char* pName;
    const char* pType;
    // An empty function means the light is tested with its defaults, and no parent is made for it.
    std::function<void(CDmeLight*, CDmeDag* pParent)> setUp;  // the parent is free to use
    LightDescription expected;
};

// The expected description: the fields the lights fill, the derived ones as UpdateDerivedValues gives.
LightDescription Describe(int type, Vector color, Vector position, Vector direction, float range, float falloff,
                          Vector attenuation, float theta, float phi, float cosTheta, float cosPhi, float spotScale,
                          int flags)
{
    LightDescription d{};
    d.type = type;
    d.color = color;
    d.position = position;
    d.direction = direction;
    d.range = range;
    d.falloff = falloff;
    d.attenuation0 = attenuation.x;
    d.attenuation1 = attenuation.y;
    d.attenuation2 = attenuation.z;
    d.theta = theta;
    d.phi = phi;
    d.cosTheta = cosTheta;
    d.cosPhi = cosPhi;
    d.spotScale = spotScale;
    d.flags = flags;
    d.rangeSquared = range * range;
    return d;
}

::testing::AssertionResult DescriptionsMatch(const LightDescription& a, const LightDescription& b)
{
    // Absolute up to a size of 1, relative above it: a range of 600 may be off by 0.0012, a vector
    // of length 2000000 by 4 per component.
    const float kTolerance = 2e-6f;
    auto nearScaled = [&](float x, float y, float scale) { return std::fabs(x - y) <= kTolerance * std::fmax(1.0f, scale); };
    auto near = [&](float x, float y) { return nearScaled(x, y, std::fabs(y)); };
    // Relative to the vector's length: a far position carries its direction's rounding.
    auto nearVector = [&](const Vector& x, const Vector& y) {
        const float scale = y.Length();
        return nearScaled(x.x, y.x, scale) && nearScaled(x.y, y.y, scale) && nearScaled(x.z, y.z, scale);
    };
    // A field missing from this table is not compared; the first entry that differs is the one
    // reported.
    const struct
    {
        const char* pField;
        bool bSame;
    } fields[] = {
        {"type", a.type == b.type},
        {"color", nearVector(a.color, b.color)},
        {"position", nearVector(a.position, b.position)},
        {"direction", nearVector(a.direction, b.direction)},
        {"range", near(a.range, b.range)},
        {"falloff", near(a.falloff, b.falloff)},
        {"attenuation", near(a.attenuation0, b.attenuation0) && near(a.attenuation1, b.attenuation1) &&
                            near(a.attenuation2, b.attenuation2)},
        {"theta", near(a.theta, b.theta)},
        {"phi", near(a.phi, b.phi)},
        {"cosTheta", near(a.cosTheta, b.cosTheta)},
        {"cosPhi", near(a.cosPhi, b.cosPhi)},
        {"spotScale", near(a.spotScale, b.spotScale)},
        {"flags", a.flags == b.flags},
        {"rangeSquared", near(a.rangeSquared, b.rangeSquared)},
    };
    for (const auto& field : fields)
    {
        if (!field.bSame)
            return ::testing::AssertionFailure() << field.pField << " differs";
    }
    return ::testing::AssertionSuccess();
}

void SetRotation(CDmeDag* pDag, const Vector& axis, float degrees)
{
    Quaternion q;
    AxisAngleToQuaternion(axis, degrees, q);
    pDag->GetTransform()->SetOrientation(q);
}

TEST_F(LightTest, DescriptionsOfEachKind)
{
    const Vector white(1, 1, 1), origin(0, 0, 0), up(0, 0, 1), constant(1, 0, 0);
    const float cos30 = 0.8660254f, cos45 = 0.70710677f;
    const LightCase cases[] = {
        {"default point light", "DmePointLight", nullptr,
         Describe(LIGHT_POINT, white, origin, up, 600, 1, constant, 0, 0, 0, 0, 0, 9)},
        {"point light ignores its orientation, takes its parent's placement", "DmePointLight",
         [](CDmeLight* pLight, CDmeDag* pParent) {
             // The parent at (10, 0, 0) and the light at (0, 5, 0) under it add up to (10, 5, 0).
             // The quarter turn must not show in the direction, which stays +Z. With the linear
             // and quadratic terms both non-zero, the expected flags go from 9 to 15.
             pParent->GetTransform()->SetPosition(Vector(10, 0, 0));
             pParent->AddChild(pLight);
             pLight->GetTransform()->SetPosition(Vector(0, 5, 0));
             SetRotation(pLight, Vector(1, 0, 0), 90);
             pLight->SetValue<float>("linearAttenuation", 0.5f);
             pLight->SetValue<float>("quadraticAttenuation", 0.25f);
             pLight->SetValue<float>("maxDistance", 10);
         },
         Describe(LIGHT_POINT, white, Vector(10, 5, 0), up, 10, 1, Vector(1, 0.5f, 0.25f), 0, 0, 0, 0, 0, 15)},
        {"default spot light", "DmeSpotLight", nullptr,
         Describe(LIGHT_SPOT, white, origin, Vector(1, 0, 0), 600, 1, constant, 0.5235988f, 0.7853982f, cos30, cos45,
                  1.0f / (cos30 - cos45), 9)},
        {"spot light of equal angles", "DmeSpotLight",
         [](CDmeLight* pLight, CDmeDag*) {
             // The inner angle is a full cone angle: 90 degrees gives a theta of 45, equal to the
             // default phi. The cosines then have no difference to divide by, and the expected
             // scale is 1 instead of 1 / (cosTheta - cosPhi), which is about 6.29 for the default
             // light.
             pLight->SetValue<float>("spotInnerAngle", 90);
             pLight->SetValue<float>("spotAngularFalloff", 2);
         },
         Describe(LIGHT_SPOT, white, origin, Vector(1, 0, 0), 600, 2, constant, 0.7853982f, 0.7853982f, cos45, cos45, 1,
                  9)},
        {"directional light turned to +Y", "DmeDirectionalLight",
         [](CDmeLight* pLight, CDmeDag*) {
             // A quarter turn about Z carries the direction from +X to +Y. The expected position
             // is the direction times 2000000; the light's own place (3, 4, 5) has no part in it.
             SetRotation(pLight, Vector(0, 0, 1), 90);
             pLight->GetTransform()->SetPosition(Vector(3, 4, 5));
         },
         Describe(LIGHT_DIRECTIONAL, white, Vector(0, 2000000, 0), Vector(0, 1, 0), 0, 1, constant, 0, 0, 0, 0, 0, 9)},
        {"intensity scales the colour bytes", "DmePointLight",
         [](CDmeLight* pLight, CDmeDag*) {
             // A colour byte becomes byte / 255 * intensity: 255 gives 2 and 128 gives 1.0039216,
             // with no clamp at 1. The alpha of 7 has no effect.
             pLight->SetValue<float>("intensity", 2);
             pLight->SetValue<Color>("color", Color(255, 128, 0, 7));
         },
         Describe(LIGHT_POINT, Vector(2, 1.0039216f, 0), origin, up, 600, 1, constant, 0, 0, 0, 0, 0, 9)},
    };
    for (const LightCase& c : cases)
    {
        CDmeLight* pLight = Create<CDmeLight>(c.pType);
        ASSERT_NE(pLight, nullptr) << c.pName;
        if (c.setUp)
            c.setUp(pLight, Make<CDmeDag>("parent"));
        LightDescription out;
        std::memset(static_cast<void*>(&out), 0x5a, sizeof(out));
        EXPECT_TRUE(pLight->FillLightDescription(out)) << c.pName;
        EXPECT_TRUE(DescriptionsMatch(out, c.expected)) << c.pName;
    }
}

TEST_F(LightTest, PlainAndAmbientLightsDescribeNothing)
{
    for (const char* pType : {"DmeLight", "DmeAmbientLight"})
    {
        CDmeLight* pLight = Create<CDmeLight>(pType);
        ASSERT_NE(pLight, nullptr);
        LightDescription out, before;
        std::memset(static_cast<void*>(&out), 0x5a, sizeof(out));
        before = out;
        // A refusal has to leave the caller's description as it was, so a partial write before
        // returning false also fails the test.
        EXPECT_FALSE(pLight->FillLightDescription(out)) << pType;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0) << pType;
    }
}

}  // namespace
