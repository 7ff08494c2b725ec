/*
 * Pins down the noise function and the derived light fields with fixed inputs and known results.
 * The noise tests go from sample values to exact rounding, the zeros and period of the lattice,
 * and inputs that are huge or not finite. The light tests fill a zeroed description, call
 * UpdateDerivedValues and compare what it computed, so the inputs have to be set before that call.
 */
#include <cmath>

#include "mathlib/lightdesc.h"
#include "mathlib/noise.h"
#include "tests/mathlib/mathtest.h"

TEST(MathNoise, SpotValues)
{
    struct Case { Vector p; float expected; };
    const Case cases[] = {
        // The reference implementation gives 0.13691995878 for (3.14, 42, 7) in double precision.
        {Vector(3.14f, 42.0f, 7.0f), 0.13692005f},
        {Vector(0.5f, 0.5f, 0.5f), -0.25f},
        {Vector(1.25f, -2.75f, 10.5f), -0.000963211f},
        {Vector(-0.3f, 100.7f, 3.3f), -0.139454484f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ImprovedNoise(c.p), c.expected, 1e-6f);
}

// With y = z = 0 the corners of cell 0 give the gradients x and x - 1, so the noise is
// x + fade(x) * ((x - 1) - x) with fade = ((6x - 15)x + 10) x³, the cube taken first.
TEST(MathNoise, FadeIsRoundedAsThePolynomialTimesTheCube)
{
    for (float x : {0.074f, 0.089f, 0.091f, 0.5f})
    {
        // For x = 0.5 this is ((3 - 15) * 0.5 + 10) * 0.125 = 0.5, and the noise is 0.5 - 0.5 = 0.
        // Another grouping of the factors can change the last bit, which EXPECT_EQ would catch.
        const float fade = ((6.0f * x - 15.0f) * x + 10.0f) * (x * x * x);
        EXPECT_EQ(ImprovedNoise(Vector(x, 0, 0)), x + fade * ((x - 1.0f) - x)) << x;
    }
}

TEST(MathNoise, LatticeZeroAndPeriod)
{
    const Vector lattice[] = {Vector(0, 0, 0), Vector(1, 2, 3), Vector(-5, 17, -300), Vector(255, 256, 257)};
    for (const Vector& p : lattice)
        EXPECT_EQ(ImprovedNoise(p), 0.0f);

    // The fractions are multiples of 1/8, so adding 256 or 512 loses no bits and an exact
    // comparison is fair.
    const Vector points[] = {Vector(0.375f, 0.625f, 0.875f), Vector(-3.25f, 7.5f, 1.125f), Vector(10.5f, -0.75f, 4.25f)};
    for (const Vector& p : points)
    {
        const float base = ImprovedNoise(p);
        EXPECT_EQ(ImprovedNoise(Vector(p.x + 256, p.y, p.z)), base);
        EXPECT_EQ(ImprovedNoise(Vector(p.x, p.y - 256, p.z)), base);
        EXPECT_EQ(ImprovedNoise(Vector(p.x, p.y, p.z + 512)), base);
        EXPECT_LE(std::fabs(base), 1.1f);
    }
}

TEST(MathNoise, NonFiniteAndHugeInputsStaySafe)
{
    EXPECT_TRUE(std::isnan(ImprovedNoise(Vector(NAN, 0, 0))));
    EXPECT_TRUE(std::isnan(ImprovedNoise(Vector(0, INFINITY, 0))));
    EXPECT_EQ(ImprovedNoise(Vector(1e30f, -1e30f, 3e9f)), 0.0f); // these floats are whole numbers
}

TEST(MathLight, UpdateDerivedValues)
{
    struct Case
    {
        int type;
        float att0, att1, att2, theta, phi, range;
        int flags;
        float cosTheta, spotScale, rangeSquared;
    };
    const float c1 = float(std::cos(0.5)), c2 = float(std::cos(0.75));
    // Nonzero attenuation0, 1 and 2 add 1, 2 and 4 to the flags, and 8 is set in each row: 1 + 2 +
    // 4 + 8 = 15. The spot scale is 1 / (cos theta - cos phi), about 6.85 for 0.5 and 0.75, and
    // falls back to 1 when phi does not exceed theta, where the divisor would be zero or negative.
    const Case cases[] = {
        {LIGHT_POINT, 0, 0, 0, 0, 0, 10, 8, 0, 0, 100},
        {LIGHT_POINT, 1, 0.5f, 0.25f, 0, 0, 3, 15, 0, 0, 9},
        {LIGHT_POINT, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0},
        {LIGHT_SPOT, 1, 0, 0, 0.5f, 0.5f, 2, 9, c1, 1.0f, 4},
        {LIGHT_SPOT, 0, 0, 1, 0.5f, 0.75f, 2, 12, c1, 1.0f / (c1 - c2), 4},
        {LIGHT_SPOT, 0, 0, 0, 0.75f, 0.5f, 2, 8, c2, 1.0f, 4}, // outer inside inner
    };
    for (const Case& c : cases)
    {
        LightDescription light{};
        light.type = c.type;
        light.attenuation0 = c.att0;
        light.attenuation1 = c.att1;
        light.attenuation2 = c.att2;
        light.theta = c.theta;
        light.phi = c.phi;
        light.range = c.range;
        light.UpdateDerivedValues();
        EXPECT_EQ(light.flags, c.flags);
        EXPECT_FLOAT_EQ(light.rangeSquared, c.rangeSquared);
        if (c.type == LIGHT_SPOT)
        {
            EXPECT_FLOAT_EQ(light.cosTheta, c.cosTheta);
            EXPECT_FLOAT_EQ(light.spotScale, c.spotScale);
        }
        else
        {
            EXPECT_EQ(light.spotScale, 0.0f);
        }
    }
}

TEST(MathLight, DirectionalPositionFollowsDirection)
{
    LightDescription light{};
    light.type = LIGHT_DIRECTIONAL;
    light.position = Vector(1, 2, 3);
    light.direction = Vector(0, 0, -1);
    light.UpdateDerivedValues();
    // The old position is replaced by direction * 2,000,000; the point light below must keep its
    // own.
    EXPECT_EQ(light.position, Vector(0, 0, -2000000.0f));

    LightDescription point{};
    point.type = LIGHT_POINT;
    point.position = Vector(1, 2, 3);
    point.direction = Vector(0, 0, -1);
    point.UpdateDerivedValues();
    EXPECT_EQ(point.position, Vector(1, 2, 3));
}
