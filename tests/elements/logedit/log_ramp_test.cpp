#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogRamp = LogTest;

TEST_F(LogRamp, InterpolateFloatKeys)
{
    const struct
    {
        int nStart, nEnd;
        bool bUseEnd, bUseStart;
        bool bChanged;
        std::vector<float> expected;
    } cases[] = {
        {0, 10, false, false, true, {0.0f, 5.0f, 10.0f}},
        {0, 10, false, true, true, {0.0f, 0.0f, 0.0f}},
        {0, 10, true, false, true, {10.0f, 10.0f, 10.0f}},
        {0, 10, true, true, true, {0.0f, 0.0f, 0.0f}},  // the start value wins
        // The ramp runs between the layer's values at the two times, not at keys.
        {-10, 5, false, false, true, {float(10.0 / 15.0 * 7.0), 7.0f, 10.0f}},
        {1, 4, false, false, false, {0.0f, 7.0f, 10.0f}},  // no key inside
        {10, 10, false, false, false, {0.0f, 7.0f, 10.0f}},
        {10, 0, false, false, false, {0.0f, 7.0f, 10.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {5, 7.0f}, {10, 10.0f}});
        EXPECT_EQ(pLog->InterpolateKeysInRange(DmeTime_t(c.nStart), DmeTime_t(c.nEnd), 0, c.bUseEnd, c.bUseStart),
                  c.bChanged)
            << c.nStart << ".." << c.nEnd;
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.expected) << c.nStart << ".." << c.nEnd;
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 5, 10}));
    }
}

TEST_F(LogRamp, InterpolateMaskedAndHeldTypes)
{
    // Only the masked components change.
    CDmeTypedLogLayer<Vector>* pVectors =
        LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {5, Vector(7, 7, 7)}, {10, Vector(10, 10, 10)}})->GetTopLayer();
    EXPECT_TRUE(pVectors->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), LOG_COMPONENT_Y, false, false));
    EXPECT_EQ(KeyValues(pVectors), (std::vector<Vector>{Vector(0, 0, 0), Vector(7, 5, 7), Vector(10, 10, 10)}));

    // With the start value only the masked components of the end value are replaced.
    pVectors = LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {5, Vector(7, 7, 7)}, {10, Vector(10, 10, 10)}})->GetTopLayer();
    pVectors->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), LOG_COMPONENT_X | LOG_COMPONENT_Z, false, true);
    EXPECT_EQ(KeyValues(pVectors), (std::vector<Vector>{Vector(0, 0, 0), Vector(0, 7, 0), Vector(0, 10, 0)}));

    // Quaternions are masked on their Euler angles (yaw is the angle about z).
    for (const auto& [nMask, flDegrees] : {std::pair{LOG_COMPONENT_ALL, 10.0f}, std::pair{LOG_COMPONENT_Y, 10.0f},
                                           std::pair{LOG_COMPONENT_X, 80.0f}})
    {
        CDmeTypedLogLayer<Quaternion>* pRotations =
            LogWithKeys<Quaternion>({{0, RotationZ(0)}, {5, RotationZ(80)}, {10, RotationZ(20)}})->GetTopLayer();
        pRotations->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), nMask, false, false);
        EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(flDegrees))) << nMask;
    }

    // Types that do not blend take the start value, or the end value with useEndValue alone.
    for (const auto& [bUseEnd, bExpected] : {std::pair{false, true}, std::pair{true, false}})
    {
        CDmeTypedLogLayer<bool>* pBools =
            LogWithKeys<bool>({{0, true}, {5, false}, {10, false}, {20, true}})->GetTopLayer();
        pBools->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), 0, bUseEnd, false);
        EXPECT_EQ(KeyValues(pBools), (std::vector<bool>{bExpected, bExpected, bExpected, true})) << bUseEnd;
    }
}

// The ramp per value type. Each layout puts a key at the range's start holding a, at its end holding
// b, and keys inside holding m; a key past the end holds m and stays. The fraction of a key is taken
// exactly, in double, and each type's rule is applied to it here; AtNineTenths holds each type's
// value at the fraction 9 / 10 as a literal.
template <class T>
class LogRampTyped : public LogTest
{
};
TYPED_TEST_SUITE(LogRampTyped, LogValueTypes);

// (1 - f) a + f b, exactly as far as double precision goes.
double Lerp(double a, double b, double f)
{
    return (1.0 - f) * a + f * b;
}

// The types that do not blend: every key of the stretch takes the start value.
template <class T>
struct Held
{
    static std::array<T, 3> Values() { return {Sample<T>(0), Sample<T>(1), Sample<T>(2)}; }
    static bool Check(const T& v, double) { return v == Sample<T>(0); }
    static bool AtNineTenths(const T& v) { return v == Sample<T>(0); }
};
template <class T>
struct Ramp : Held<T>
{
};
template <>
struct Ramp<float>
{
    static std::array<float, 3> Values() { return {0.0f, 10.0f, 99.0f}; }
    static bool Check(float v, double f) { return v == float(Lerp(0.0, 10.0, f)); }
    static bool AtNineTenths(float v) { return v == 9.0f; }
};
template <>
struct Ramp<Vector>
{
    static std::array<Vector, 3> Values() { return {Vector(0, 0, 0), Vector(10, -7, 3), Vector(99, 99, 99)}; }
    static bool Check(const Vector& v, double f)
    {
        return v == Vector(float(Lerp(0, 10, f)), float(Lerp(0, -7, f)), float(Lerp(0, 3, f)));
    }
    static bool AtNineTenths(const Vector& v) { return v == Vector(9.0f, -6.3f, 2.7f); }
};
template <>
struct Ramp<Vector2D>
{
    static std::array<Vector2D, 3> Values() { return {Vector2D(5, 0), Vector2D(-7, 10), Vector2D(99, 99)}; }
    static bool Check(const Vector2D& v, double f)
    {
        return v == Vector2D(float(Lerp(5, -7, f)), float(Lerp(0, 10, f)));
    }
    static bool AtNineTenths(const Vector2D& v) { return v == Vector2D(-5.8f, 9.0f); }
};
template <>
struct Ramp<DmeTime_t>
{
    static std::array<DmeTime_t, 3> Values() { return {DmeTime_t(0), DmeTime_t(10), DmeTime_t(99)}; }
    static bool Check(DmeTime_t v, double f) { return v == DmeTime_t(int32_t(std::trunc(Lerp(0, 10, f)))); }
    static bool AtNineTenths(DmeTime_t v) { return v == DmeTime_t(9); }
};
template <>
struct Ramp<Color>
{
    static std::array<Color, 3> Values()
    {
        return {Color(0, 0, 250, 255), Color(10, 100, 0, 255), Color(99, 99, 99, 99)};
    }
    static bool Check(const Color& v, double f)
    {
        auto channel = [f](int a, int b) { return uint8_t(std::trunc(Lerp(a, b, f))); };
        return v == Color(channel(0, 10), channel(0, 100), channel(250, 0), 255);
    }
    // Blue: 250 x (1 - 0.9) is 24.999999999999996 in double, truncated.
    static bool AtNineTenths(const Color& v) { return v == Color(9, 90, 24, 255); }
};
template <>
struct Ramp<Quaternion>
{
    static std::array<Quaternion, 3> Values() { return {RotationZ(0), RotationZ(90), RotationZ(-60)}; }
    static bool Check(const Quaternion& v, double f) { return SameRotation(v, RotationZ(float(Lerp(0, 90, f)))); }
    // 81 degrees about z.
    static bool AtNineTenths(const Quaternion& v) { return SameRotation(v, Quaternion(0, 0, 0.64944805f, 0.76040597f)); }
};
template <>
struct Ramp<QAngle>
{
    static std::array<QAngle, 3> Values() { return {QAngle(0, 0, 0), QAngle(0, 90, 0), QAngle(0, -60, 0)}; }
    static bool Check(const QAngle& v, double f)
    {
        return std::abs(v.x) < 1e-3f && std::abs(v.y - float(Lerp(0, 90, f))) < 1e-3f && std::abs(v.z) < 1e-3f;
    }
    static bool AtNineTenths(const QAngle& v)
    {
        return std::abs(v.x) < 1e-3f && std::abs(v.y - 81.0f) < 1e-3f && std::abs(v.z) < 1e-3f;
    }
};
// bool: a start value that neither the keys inside nor the end hold.
template <>
struct Ramp<bool>
{
    static std::array<bool, 3> Values() { return {true, false, false}; }
    static bool Check(bool v, double) { return v; }
    static bool AtNineTenths(bool v) { return v; }
};

TYPED_TEST(LogRampTyped, KeysInTheRangeFollowTheTypesRamp)
{
    constexpr int kMin = DMETIME_MINTIME.GetTenthsOfMS();
    constexpr int kMax = DMETIME_MAXTIME.GetTenthsOfMS();
    const struct
    {
        const char* pName;
        int nStart, nEnd;
        std::vector<int> inside;
    } layouts[] = {
        // A float fraction of 9 / 10 lies below 0.9 and would truncate 9 ticks to 8.
        {"nine tenths", 0, 10, {9}},
        {"whole tick range", kMin, kMax, {kMin + 1, -1, 0, 1, 1000000007, kMax - 1}},
        {"top of the tick range", kMax - 10, kMax, {kMax - 9, kMax - 1}},
        {"bottom of the tick range", kMin, kMin + 3, {kMin + 1, kMin + 2}},
        {"long span", -3, 16777216, {1, 4194301, 16777215}},
    };
    const auto [a, b, m] = Ramp<TypeParam>::Values();
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.pName);
        std::vector<std::pair<int, TypeParam>> keys{{layout.nStart, a}};
        for (int t : layout.inside)
            keys.emplace_back(t, m);
        keys.emplace_back(layout.nEnd, b);
        if (layout.nEnd < kMax)
            keys.emplace_back(layout.nEnd + 1, m);
        CDmeTypedLogLayer<TypeParam>* pLayer = this->template LogWithKeys<TypeParam>(keys)->GetTopLayer();
        EXPECT_TRUE(pLayer->InterpolateKeysInRange(DmeTime_t(layout.nStart), DmeTime_t(layout.nEnd),
                                                   LOG_COMPONENT_ALL, false, false));
        ASSERT_EQ(pLayer->GetKeyCount(), int(keys.size()));
        const double flLength = double(int64_t(layout.nEnd) - layout.nStart);
        for (int i = 0; i < pLayer->GetKeyCount(); ++i)
        {
            const int t = keys[size_t(i)].first;
            EXPECT_EQ(pLayer->GetKeyTime(i), DmeTime_t(t));
            const double f = double(int64_t(t) - layout.nStart) / flLength;
            if (t > layout.nEnd)
                EXPECT_TRUE(pLayer->GetKeyValue(i) == m) << "key at " << t;
            else
                EXPECT_TRUE(Ramp<TypeParam>::Check(pLayer->GetKeyValue(i), f)) << "key at " << t;
            if (10 * (int64_t(t) - layout.nStart) == 9 * (int64_t(layout.nEnd) - layout.nStart))
            {
                EXPECT_TRUE(Ramp<TypeParam>::AtNineTenths(pLayer->GetKeyValue(i))) << "key at " << t;
            }
        }
    }
}

TEST_F(LogRamp, InterpolateWithoutLayers)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    pLog->RemoveLastLayer();
    EXPECT_FALSE(pLog->InterpolateKeysInRange(DmeTime_t(0), DmeTime_t(10), 7, false, false));
}

struct ShiftCase
{
    int nStart, nEnd, nStartShift, nEndShift;
    std::vector<std::pair<int, float>> keys;
    std::vector<std::pair<int, float>> expected;
};

TEST_F(LogRamp, ShiftTimeRange)
{
    const ShiftCase cases[] = {
        // The end moves in: the key inside lies on the ramp to the moved end, the end key keeps the
        // value the source has past its end.
        {0, 20, 0, -5, {{0, 0}, {10, 10}, {20, 20}}, {{0, 0}, {10, 13.333334f}, {15, 20}, {20, 20}}},
        // No shifts: times copied, outside values kept, inside keys on the ramp.
        {0, 10, 0, 0, {{0, 0}, {5, 9}, {10, 10}, {20, 20}}, {{0, 0}, {5, 5}, {10, 10}, {20, 20}}},
        // The start moves out: keys before it follow, each leaving a key behind that holds the
        // source's value one shift earlier.
        {10, 20, 5, 0, {{0, 0}, {10, 10}, {20, 20}, {30, 30}},
         {{0, 0}, {5, 0}, {10, 5}, {15, 10}, {20, 20}, {30, 30}}},
        // A key left behind inside the moved range lies on the ramp like the keys inside.
        {10, 30, -10, 0, {{0, 0}, {10, 10}, {20, 20}, {30, 30}},
         {{-10, 0}, {0, 10}, {10, 10 + 20.0f * (1.0f / 3.0f)}, {20, 10 + 20.0f * (2.0f / 3.0f)}, {30, 30}}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = LogWithKeys<float>(c.keys);
        CDmeTypedLogLayer<float>* pTarget = NewLog<float>()->GetTopLayer();
        pTarget->ShiftTimeRange(pLog->GetTopLayer(), DmeTime_t(c.nStart), DmeTime_t(c.nEnd), DmeTime_t(c.nStartShift),
                                DmeTime_t(c.nEndShift), LOG_COMPONENT_ALL);
        std::vector<int> times;
        for (const auto& key : c.expected)
            times.push_back(key.first);
        ASSERT_EQ(KeyTimes(pTarget), times) << c.nStart << " " << c.nStartShift << " " << c.nEndShift;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(pTarget->GetKeyValue(int(i)), c.expected[i].second) << "key at " << times[i];
    }
}

TEST_F(LogRamp, ShiftTimeRangeMasksVectors)
{
    CDmeTypedLog<Vector>* pLog = LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {10, Vector(10, 10, 10)}, {20, Vector(20, 20, 20)}});
    CDmeTypedLogLayer<Vector>* pTarget = NewLog<Vector>()->GetTopLayer();
    pTarget->ShiftTimeRange(pLog->GetTopLayer(), DmeTime_t(0), DmeTime_t(20), DmeTime_t(0), DmeTime_t(-5),
                            LOG_COMPONENT_X);
    ASSERT_EQ(KeyTimes(pTarget), (std::vector<int>{0, 10, 15, 20}));
    EXPECT_FLOAT_EQ(pTarget->GetKeyValue(1).x, 13.333334f);
    EXPECT_EQ(pTarget->GetKeyValue(1).y, 10.0f);
    EXPECT_EQ(pTarget->GetKeyValue(2), Vector(20, 15, 15));
    EXPECT_EQ(pTarget->GetKeyValue(3), Vector(20, 20, 20));
}

TEST_F(LogRamp, ShiftTimeRangeNeedsAnotherLayerOfItsType)
{
    CDmeTypedLogLayer<float>* pLayer = LogWithKeys<float>({{0, 0.0f}, {10, 10.0f}})->GetTopLayer();
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{5, 1}})->GetTopLayer();
    pLayer->ShiftTimeRange(pInts, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    pLayer->ShiftTimeRange(nullptr, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    pLayer->ShiftTimeRange(pLayer, DmeTime_t(0), DmeTime_t(10), DmeTime_t(0), DmeTime_t(5), 7);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10}));
}

}  // namespace
