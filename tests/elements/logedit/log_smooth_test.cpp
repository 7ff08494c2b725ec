/*
 * Tests the two smoothing filters of a log layer. The moving average takes a window of
 * neighbouring keys, the three-tap filter the layer's values one offset before, at and one offset
 * after a key; both replace values in place, keep the key times and leave the first and last key
 * alone. Types that do not blend take one value, the first of the window or the earlier tap. After
 * the cases worked out by hand, ThreeTap supplies key values and the expected rule per value type
 * to one typed test, which runs them over several key layouts.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

using LogSmooth = LogTest;

TEST_F(LogSmooth, MovingAverageOfFloats)
{
    // The half width is cut to the distance to the nearer end, so windows stay symmetric and the
    // end keys keep their values. In the row with half width 5, index 2 uses width 2 and gives (0
    // + 4 + 8 + 0 + 8) / 5 = 4; index 3 uses width 1 and gives (8 + 0 + 8) / 3, reading the old 8
    // and not the new 4.
    const struct
    {
        std::vector<float> values;
        int nHalfWidth;
        std::vector<float> expected;
    } cases[] = {
        {{0.0f, 3.0f, 6.0f, 0.0f}, 1, {0.0f, 3.0f, 3.0f, 0.0f}},
        {{0.0f, 3.0f, 6.0f, 0.0f}, 0, {0.0f, 3.0f, 6.0f, 0.0f}},
        // The window shrinks toward the ends.
        {{0.0f, 4.0f, 8.0f, 0.0f, 8.0f}, 5, {0.0f, 4.0f, 4.0f, 16.0f / 3.0f, 8.0f}},
        {{1.0f, 9.0f}, 3, {1.0f, 9.0f}},
        {{5.0f}, 3, {5.0f}},
        // A negative half width smooths nothing.
        {{0.0f, 3.0f, 6.0f, 0.0f}, -2, {0.0f, 3.0f, 6.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
        for (size_t i = 0; i < c.values.size(); ++i)
            pLayer->SetKey(DmeTime_t(int(10 * i)), c.values[i], 0);
        pLayer->SmoothMovingAverage(c.nHalfWidth);
        EXPECT_EQ(KeyValues(pLayer), c.expected) << "half width " << c.nHalfWidth;
        EXPECT_EQ(pLayer->GetKeyCount(), int(c.values.size()));
    }
}

TEST_F(LogSmooth, MovingAverageOfOtherTypes)
{
    // The types that do not blend take the first value of each window.
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}})->GetTopLayer();
    pInts->SmoothMovingAverage(2);
    // The windows of indices 1 and 2 both start at index 0 and give 1; the window of index 3 runs
    // from 2 to 4 and gives 3.
    EXPECT_EQ(KeyValues(pInts), (std::vector<int>{1, 1, 1, 3, 5}));

    CDmeTypedLogLayer<Vector>* pVectors =
        LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {1, Vector(3, 3, 3)}, {2, Vector(6, 0, 0)}})->GetTopLayer();
    pVectors->SmoothMovingAverage(1);
    EXPECT_EQ(pVectors->GetKeyValue(1), Vector(3, 1, 1));

    CDmeTypedLogLayer<Quaternion>* pRotations =
        LogWithKeys<Quaternion>({{0, RotationZ(0)}, {1, RotationZ(90)}, {2, RotationZ(0)}})->GetTopLayer();
    pRotations->SmoothMovingAverage(1);
    // The mean of 0, 90 and 0 degrees.
    EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(30), 1e-2f));
}

TEST_F(LogSmooth, ThreeTapOfFloats)
{
    // Offset 0 averages each inner value with itself in single precision.
    CDmeTypedLogLayer<float>* pLayer =
        LogWithKeys<float>({{0, 0.5f}, {10, 0.1f}, {20, 0.7f}, {30, 3.0f}, {40, 9.0f}})->GetTopLayer();
    pLayer->SmoothThreeTap(DmeTime_t(0));
    // 0.1f summed three times and scaled by 0.33333334f lands one float step above 0.1f, so the
    // exact compare would expose a sum in higher precision.
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{0.5f, 0.100000009f, 0.7f, 3.0f, 9.0f}));
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10, 20, 30, 40}));

    // Reads see the unfiltered layer; before the first key the first value stands.
    pLayer = LogWithKeys<float>({{0, 0.0f}, {10, 3.0f}, {20, 6.0f}, {30, 0.0f}})->GetTopLayer();
    pLayer->SmoothThreeTap(DmeTime_t(10));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{0.0f, 3.0f, 3.0f, 0.0f}));
    pLayer = LogWithKeys<float>({{0, 6.0f}, {10, 0.0f}, {40, 0.0f}})->GetTopLayer();
    // For the key at 10 the taps fall at -10, 10 and 30 and read 6, 0 and 0; the last one lies
    // between two keys.
    pLayer->SmoothThreeTap(DmeTime_t(20));
    EXPECT_EQ(KeyValues(pLayer), (std::vector<float>{6.0f, 6.0f * 0.33333334f, 0.0f}));
}

TEST_F(LogSmooth, ThreeTapOfOtherTypes)
{
    // bool takes the value one offset earlier (the first value before the first key).
    const struct
    {
        int nOffset;
        std::vector<bool> expected;
    } bools[] = {{10, {true, true, false, false}}, {15, {true, true, true, false}}, {0, {true, false, true, false}}};
    // With offset 15 the key at 20 reads time 5, where the value set at 0 still holds.
    for (const auto& c : bools)
    {
        CDmeTypedLogLayer<bool>* pLayer =
            LogWithKeys<bool>({{0, true}, {10, false}, {20, true}, {30, false}})->GetTopLayer();
        pLayer->SmoothThreeTap(DmeTime_t(c.nOffset));
        EXPECT_EQ(KeyValues(pLayer), c.expected) << c.nOffset;
    }

    // Times average in double precision and truncate toward zero.
    CDmeTypedLogLayer<DmeTime_t>* pTimes = LogWithKeys<DmeTime_t>({{0, DmeTime_t(0)},
                                                                   {10, DmeTime_t(10)},
                                                                   {20, DmeTime_t(-31)},
                                                                   {30, DmeTime_t(-2)},
                                                                   {40, DmeTime_t(7)}})
                                               ->GetTopLayer();
    pTimes->SmoothThreeTap(DmeTime_t(0));
    EXPECT_EQ(KeyValues(pTimes), (std::vector<DmeTime_t>{DmeTime_t(0), DmeTime_t(10), DmeTime_t(-31), DmeTime_t(-2),
                                                         DmeTime_t(7)}));
    pTimes->SmoothThreeTap(DmeTime_t(10));
    // The three sums are -21, -23 and -26. The second still uses the old 10, not the new -7, and
    // -23 / 3 = -7.67 becomes -7, where rounding down would give -8.
    EXPECT_EQ(KeyValues(pTimes), (std::vector<DmeTime_t>{DmeTime_t(0), DmeTime_t(-7), DmeTime_t(-7), DmeTime_t(-8),
                                                         DmeTime_t(7)}));

    CDmeTypedLogLayer<Quaternion>* pRotations =
        LogWithKeys<Quaternion>({{0, RotationZ(0)}, {10, RotationZ(30)}, {20, RotationZ(60)}})->GetTopLayer();
    pRotations->SmoothThreeTap(DmeTime_t(10));
    EXPECT_TRUE(SameRotation(pRotations->GetKeyValue(1), RotationZ(30)));
}

// The three-tap filter per value type. The keys are spaced by the offset, or lie so close to an end
// of the tick range that a tap falls outside it, so that every tap reads a key's value: before the
// first key the first, after the last key the last. Each type's rule is applied here to the values
// of the keys the taps read; AtFirstThree holds, as a literal, each type's value for the taps on keys
// 0, 1 and 2.
template <class T>
class LogSmoothTyped : public LogTest
{
};
TYPED_TEST_SUITE(LogSmoothTyped, LogValueTypes);

// The types that do not blend take the earlier tap.
template <class T>
struct EarlierTap
{
    static T Value(int k) { return Sample<T>(k); }
    // p, c and n are the indices of the keys that the earlier, centre and later tap read; this
    // rule needs just the first.
    static bool Check(const T& v, int p, int, int) { return v == Value(p); }
    static bool AtFirstThree(const T& v) { return v == Sample<T>(0); }
};
// Used by the value types without a specialization below, so a new type that blends needs its own
// one, or the test will demand the earlier tap.
template <class T>
struct ThreeTap : EarlierTap<T>
{
};
template <>
struct ThreeTap<float>
{
    static float Value(int k)
    {
        const float values[] = {0.5f, 0.1f, 0.7f, 3.0f};
        return values[k];
    }
    // Adds in tap order and multiplies by the single-precision third, because the result is
    // compared with ==; a division by 3 could differ in the last bit.
    static bool Check(float v, int p, int c, int n) { return v == (Value(p) + Value(c) + Value(n)) * 0.33333334f; }
    static bool AtFirstThree(float v) { return v == 0.433333337f; }
};
template <>
struct ThreeTap<Vector>
{
    static Vector Value(int k)
    {
        const Vector values[] = {Vector(0.5f, 1, -2), Vector(0.1f, 2, 9), Vector(0.7f, 4, 0), Vector(3, 8, 1)};
        return values[k];
    }
    static bool Check(const Vector& v, int p, int c, int n)
    {
        const Vector a = Value(p), b = Value(c), d = Value(n);
        return v == Vector((a.x + b.x + d.x) * 0.33333334f, (a.y + b.y + d.y) * 0.33333334f,
                           (a.z + b.z + d.z) * 0.33333334f);
    }
    static bool AtFirstThree(const Vector& v) { return v == Vector(0.433333337f, 2.33333349f, 2.33333349f); }
};
template <>
struct ThreeTap<Vector2D>
{
    static Vector2D Value(int k)
    {
        const Vector2D values[] = {Vector2D(0.5f, 1), Vector2D(0.1f, 2), Vector2D(0.7f, 4), Vector2D(3, 8)};
        return values[k];
    }
    static bool Check(const Vector2D& v, int p, int c, int n)
    {
        const Vector2D a = Value(p), b = Value(c), d = Value(n);
        return v == Vector2D((a.x + b.x + d.x) * 0.33333334f, (a.y + b.y + d.y) * 0.33333334f);
    }
    static bool AtFirstThree(const Vector2D& v) { return v == Vector2D(0.433333337f, 2.33333349f); }
};
template <>
struct ThreeTap<DmeTime_t>
{
    static DmeTime_t Value(int k)
    {
        // Values at the limits make the sum leave the 32-bit range: the first three add up to
        // 4294967262, and a third of that is 1431655754. Integer arithmetic in 32 bits would
        // overflow.
        const DmeTime_t values[] = {DMETIME_MAXTIME, DmeTime_t(-31), DmeTime_t(INT32_MAX - 1), DMETIME_MINTIME};
        return values[k];
    }
    static bool Check(DmeTime_t v, int p, int c, int n)
    {
        const double sum = double(Value(p).GetTenthsOfMS()) + Value(c).GetTenthsOfMS() + Value(n).GetTenthsOfMS();
        return v == DmeTime_t(int32_t(std::trunc(sum * (1.0 / 3.0))));
    }
    static bool AtFirstThree(DmeTime_t v) { return v == DmeTime_t(1431655754); }
};
// Rotations about one axis: the blends of the filter average their angles.
const float kAngles[] = {0.0f, 30.0f, 90.0f, 100.0f};
template <>
struct ThreeTap<Quaternion>
{
    static Quaternion Value(int k) { return RotationZ(kAngles[k]); }
    static bool Check(const Quaternion& v, int p, int c, int n)
    {
        // Averaging the angles is valid because the rotations share the z axis and lie within 100
        // degrees of one another.
        return SameRotation(v, RotationZ((kAngles[p] + kAngles[c] + kAngles[n]) / 3.0f));
    }
    // 40 degrees about z.
    static bool AtFirstThree(const Quaternion& v) { return SameRotation(v, Quaternion(0, 0, 0.34202014f, 0.93969262f)); }
};
template <>
struct ThreeTap<QAngle>
{
    static QAngle Value(int k) { return QAngle(0, kAngles[k], 0); }
    static bool Check(const QAngle& v, int p, int c, int n)
    {
        const float flYaw = (kAngles[p] + kAngles[c] + kAngles[n]) / 3.0f;
        return std::abs(v.x) < 1e-3f && std::abs(v.y - flYaw) < 1e-3f && std::abs(v.z) < 1e-3f;
    }
    static bool AtFirstThree(const QAngle& v)
    {
        return std::abs(v.x) < 1e-3f && std::abs(v.y - 40.0f) < 1e-3f && std::abs(v.z) < 1e-3f;
    }
};
template <>
struct ThreeTap<Color>
{
    static Color Value(int k)
    {
        const Color values[] = {Color(10, 255, 0, 1), Color(20, 255, 1, 2), Color(31, 254, 0, 3), Color(0, 0, 200, 4)};
        return values[k];
    }
    static bool Check(const Color& v, int p, int c, int n)
    {
        Color expected;
        // Channels are averaged in float and then cut, not rounded: (10 + 20 + 31) / 3 = 20.33
        // gives 20 and (255 + 255 + 254) / 3 = 254.67 gives 254.
        for (int i = 0; i < 4; ++i)
            expected[i] = uint8_t((float(Value(p)[i]) + float(Value(c)[i]) + float(Value(n)[i])) / 3.0f);
        return v == expected;
    }
    static bool AtFirstThree(const Color& v) { return v == Color(20, 254, 0, 2); }
};
template <>
struct ThreeTap<bool>
{
    // Alternates, so that the earlier neighbour differs from the key itself and a filter that
    // returned the centre tap would fail.
    static bool Value(int k) { return k == 1 || k == 3; }
    static bool Check(bool v, int p, int, int) { return v == Value(p); }
    static bool AtFirstThree(bool v) { return !v; }
};

TYPED_TEST(LogSmoothTyped, InnerKeysTakeTheTypesThreeTapValue)
{
    constexpr int kMin = DMETIME_MINTIME.GetTenthsOfMS();
    constexpr int kMax = DMETIME_MAXTIME.GetTenthsOfMS();
    struct Taps
    {
        int p, c, n;
    };
    // A tap outside the keys reads the nearest end: with offset 40 the key at 10 has taps at -30,
    // 10 and 50 and reads keys 0, 1 and 3. Near the limits the tap time itself leaves the tick
    // range, as kMin + 15 - 30 does, and must still count as before the first key instead of
    // wrapping round to the other end.
    const struct
    {
        const char* pName;
        std::vector<int> times;
        int nOffset;
        std::vector<Taps> inner;  // the keys each inner key's taps read
    } layouts[] = {
        {"taps on the neighbours", {0, 10, 20, 30}, 10, {{0, 1, 2}, {1, 2, 3}}},
        {"offset 0", {0, 10, 20, 30}, 0, {{1, 1, 1}, {2, 2, 2}}},
        {"taps past both ends", {0, 10, 20, 30}, 40, {{0, 1, 3}, {0, 2, 3}}},
        {"bottom of the tick range", {kMin + 5, kMin + 15, kMin + 25}, 30, {{0, 1, 2}}},
        {"top of the tick range", {kMax - 25, kMax - 15, kMax - 5}, 30, {{0, 1, 2}}},
        {"whole tick range", {kMin, 0, kMax}, kMax, {{0, 1, 2}}},
    };
    using Rule = ThreeTap<TypeParam>;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.pName);
        std::vector<std::pair<int, TypeParam>> keys;
        // Several value tables hold four entries, so a layout can have four keys at the most.
        for (size_t k = 0; k < layout.times.size(); ++k)
            keys.emplace_back(layout.times[k], Rule::Value(int(k)));
        // The base class depends on TypeParam here, which is why the call needs this-> and
        // template.
        CDmeTypedLogLayer<TypeParam>* pLayer = this->template LogWithKeys<TypeParam>(keys)->GetTopLayer();
        pLayer->SmoothThreeTap(DmeTime_t(layout.nOffset));
        ASSERT_EQ(KeyTimes(pLayer), layout.times);
        const int nLast = int(layout.times.size()) - 1;
        EXPECT_TRUE(pLayer->GetKeyValue(0) == Rule::Value(0));
        EXPECT_TRUE(pLayer->GetKeyValue(nLast) == Rule::Value(nLast));
        for (int i = 1; i < nLast; ++i)
        {
            // inner has no entry for the first key, so key i uses entry i - 1.
            const Taps& taps = layout.inner[size_t(i - 1)];
            EXPECT_TRUE(Rule::Check(pLayer->GetKeyValue(i), taps.p, taps.c, taps.n)) << "key " << i;
            // Check repeats the filter's arithmetic, so a literal serves as a second, independent
            // test where the taps read keys 0, 1 and 2.
            if (taps.p == 0 && taps.c == 1 && taps.n == 2)
            {
                EXPECT_TRUE(Rule::AtFirstThree(pLayer->GetKeyValue(i))) << "key " << i;
            }
        }
    }
}

TEST_F(LogSmooth, LogSmoothsEveryLayer)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 3.0f}, {20, 6.0f}, {30, 0.0f}});
    CDmeTypedLogLayer<float>* pTop = AddLayerWithKeys<float>(pLog, {{0, 9.0f}, {10, 0.0f}, {20, 0.0f}});
    pLog->SmoothLayersMovingAverage(1);
    EXPECT_EQ(KeyValues(pLog->GetLayer(0)), (std::vector<float>{0.0f, 3.0f, 3.0f, 0.0f}));
    EXPECT_EQ(KeyValues(pTop), (std::vector<float>{9.0f, 3.0f, 0.0f}));
    pLog->SmoothLayersThreeTap(DmeTime_t(10));
    // The second filter works on the result of the first: the centre tap reads the averaged 3, not
    // the original 0.
    EXPECT_EQ(KeyValues(pTop), (std::vector<float>{9.0f, (9.0f + 3.0f + 0.0f) * 0.33333334f, 0.0f}));
}

TEST_F(LogSmooth, EmptyLayerRecordsNothing)
{
    CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
    // Both calls run in one undo step, so the empty record list afterwards shows that neither left
    // a change to undo.
    AsOneUndoStep([&] {
        pLayer->SmoothMovingAverage(2);
        pLayer->SmoothThreeTap(DmeTime_t(10));
    });
    EXPECT_EQ(pLayer->GetKeyCount(), 0);
    CUtlVector<DmUndoRecordInfo> records;
    g_pDataModel->GetUndoInfo(records);
    EXPECT_EQ(records.Count(), 0);
}

}  // namespace
