#include <gtest/gtest.h>

#include <vector>

#include "elements/anim/dmelogtransform.h"
#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LogStamp : public LogTest
{
protected:
    // A float log whose base layer is 0 from -1 to 100000, with an empty top layer.
    CDmeTypedLog<float>* FlatFloatLog() { return LogWithTwoLayers<float>({{-1, 0.0f}, {100000, 0.0f}}); }

    // The key ComputeStampedKey gives and the key the stamp walk writes at the time, for a log whose
    // base layer holds the base value: in the falloff of Selection(0, 10, 20, 30) (linear, weight 0.5 at
    // 5) or in its hold.
    template <class T>
    std::pair<T, T> StampedBothWays(const T& base, const T* pTarget, const T& delta, int nTime, float flScale)
    {
        CDmeTypedLog<T>* pLog = LogWithTwoLayers<T>({{0, base}});
        DmeTimeSelectionParams_t params = Selection(0, 10, 20, 30);
        params.mode = 0;
        const DmeLogTransformParams_t transform;
        LogStampHelper<T> helper;
        helper.Init(pLog, DmeTime_t(nTime), delta, pTarget != nullptr, nTime < 10 ? -1 : 0, params, transform);
        LogStampKey<T> key;
        helper.ComputeStampedKey(DmeTime_t(nTime), pLog->GetLayer(0), flScale, key, pTarget);
        ClampCrossingRecord crossing;
        helper.StampKey(pLog->GetTopLayer(), DmeTime_t(nTime), pLog->GetLayer(0), flScale, crossing, pTarget, nullptr,
                        params, transform);
        return {key.value, pLog->GetTopLayer()->GetKeyValue(0)};
    }

    template <class T>
    static void StampAcross(CDmeTypedLog<T>* pLog, DmeTimeSelectionParams_t params, const T& value, int nTime = 15000)
    {
        DmeLogTransformParams_t transform;
        pLog->StampValueAcrossTimeSelection(DmeTime_t(nTime), params, transform, value, false, true, -1);
    }
};

// The walk of the description: keys at the edges, at the underlying keys inside and on the curved
// falloff's grid, each valued by the helper of its region. A float log without a curve info keeps
// values outside [0, 1].
TEST_F(LogStamp, AcrossTheSelectionWalksEdgesUnderlyingKeysAndGrid)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{5000, 0.0f}, {25000, 0.0f}, {35000, 0.0f}});
    DmeTimeSelectionParams_t params =
        Selection(0, 10000, 20000, 30000, INTERPOLATE_EASE_INOUT, INTERPOLATE_LINEAR_INTERP);
    params.resampleInterval = DmeTime_t(2500);
    CDmElement* pHolder = Create("DmElement", "holder");
    CDmAttribute* pValue = pHolder->AddAttribute("value", AT_FLOAT);
    pValue->SetValue(10.0f);
    DmeLogTransformParams_t transform;
    pLog->StampValueFromAttribute(DmeTime_t(15000), DmeTime_t(15000), params, transform, pValue, -1, true, -1);

    const CDmeTypedLogLayer<float>* pTop = pLog->GetTopLayer();
    EXPECT_EQ(KeyTimes(pTop), (std::vector<int>{0, 2500, 5000, 7500, 10000, 20000, 25000, 30000}));
    // Ease-in-out in: 3f^2 - 2f^3; linear out.
    EXPECT_EQ(KeyValues(pTop), (std::vector<float>{0.0f, 1.5625f, 5.0f, 8.4375f, 10.0f, 10.0f, 5.0f, 0.0f}));
    EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), (std::vector<int>{5000, 25000, 35000}));
}

TEST_F(LogStamp, ResampleGridOfTheFalloffs)
{
    const struct
    {
        int t1;
        int nKind;
        uint8_t flags;
        int nInterval;
        std::vector<int> times;
    } cases[] = {
        // Grid centred in the falloff: the remainder 300 of 10,300 ticks puts the first key at 150.
        {10300, INTERPOLATE_EASE_IN, 1, 500, Concat(Concat({0}, TickRange(150, 10150, 500)), {10300, 10301})},
        {10000, INTERPOLATE_EASE_IN, 1, 500, Concat(TickRange(0, 10000, 500), {10001})},
        // No grid: a falloff not longer than the interval, a linear one, an interval of 0.
        {500, INTERPOLATE_EASE_IN, 1, 500, {0, 500, 501}},
        {1000, INTERPOLATE_LINEAR_INTERP, 1, 250, {0, 1000, 1001}},
        {1000, INTERPOLATE_EASE_IN, 1, 0, {0, 1000, 1001}},
        // Resampling forced for linear falloffs.
        {1000, INTERPOLATE_LINEAR_INTERP, 3, 250, {0, 250, 500, 750, 1000, 1001}},
        // Every falloff of zero width: the edges move out by a tick.
        {0, INTERPOLATE_EASE_IN, 1, 500, {-1, 0, 1}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = FlatFloatLog();
        DmeTimeSelectionParams_t params = Selection(0, c.t1, c.t1, c.t1, c.nKind, c.nKind);
        params.flags = c.flags;
        params.resampleInterval = DmeTime_t(c.nInterval);
        StampAcross(pLog, params, 1.0f, 0);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times) << c.t1 << " " << c.nInterval;
    }
}

TEST_F(LogStamp, ZeroWidthFalloffsBothRules)
{
    const struct
    {
        bool bInnerAdjust;
        std::vector<int> times;
        std::vector<float> values;
    } cases[] = {
        {false, {9999, 10000, 20000, 20001}, {0.0f, 4.0f, 4.0f, 0.0f}},
        // The hold edges move in; the helpers still measure from the record's own times.
        {true, {10000, 10001, 19999, 20000}, {4.0f, 4.0f, 4.0f, 4.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = FlatFloatLog();
        DmeTimeSelectionParams_t params = Selection(10000, 10000, 20000, 20000);
        params.innerAdjust[0] = params.innerAdjust[1] = c.bInnerAdjust;
        StampAcross(pLog, params, 4.0f);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times);
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.values);
    }
}

TEST_F(LogStamp, HeadKeysAtTheEdgesThePassedOver)
{
    const struct
    {
        int nPrevious, nTime;
        bool bLimit;
        std::vector<int> times;
    } cases[] = {
        {5000, 25000, true, {10000, 20000, 25000}},
        {25000, 5000, true, {5000, 10000, 20000}},
        {15000, 5000, true, {5000, 10000}},
        {35000, 25000, true, {25000, 30000}},
        {-5000, -1000, true, {}},
        {-5000, -1000, false, {-1000}},
        {5000, 25000, false, {25000}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = FlatFloatLog();
        DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
        params.stampPending = 1;
        params.intensity = 0.5f;
        CDmElement* pHolder = Create("DmElement", "holder");
        CDmAttribute* pValue = pHolder->AddAttribute("value", AT_FLOAT);
        pValue->SetValue(8.0f);
        DmeLogTransformParams_t transform;
        pLog->StampValueFromAttribute(DmeTime_t(c.nTime), DmeTime_t(c.nPrevious), params, transform, pValue, -1,
                                      c.bLimit, -1);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times) << c.nPrevious << " -> " << c.nTime;
        // Head keys blend by the intensity alone, unclamped without a curve info.
        for (float v : KeyValues(pLog->GetTopLayer()))
            EXPECT_EQ(v, 4.0f);
        EXPECT_EQ(params.stampPending, 1);
    }
}

TEST_F(LogStamp, HeadKeyOfAFloatLogWithARangeIsClamped)
{
    CDmeTypedLog<float>* pLog = FlatFloatLog();
    pLog->GetOrCreateCurveInfo();
    DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
    pLog->StampValueAtHead(DmeTime_t(15000), DmeTime_t(15000), params, 3.0f, true, -1);
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{1.0f}));
}

TEST_F(LogStamp, FinishingAPendingStamp)
{
    for (const uint8_t flags : {uint8_t(0), uint8_t(TIMESELECTION_FINISH_PENDING_STAMP)})
    {
        CDmeTypedLog<float>* pLog = FlatFloatLog();
        SetKeys(pLog->GetTopLayer(), {{5000, 2.0f}, {12000, 6.0f}});
        DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
        params.flags = flags;
        params.stampPending = 1;
        pLog->FinishTimeSelectionStamp(DmeTime_t(15000), params);
        EXPECT_EQ(params.stampPending, 0);
        if (!flags)
        {
            EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{5000, 12000}));
            continue;
        }
        // Keys before the time stay; from it on the selection is stamped with the last value.
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{5000, 12000, 20000, 30000}));
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{2.0f, 6.0f, 6.0f, 0.0f}));
        // Nothing is pending any more.
        pLog->FinishTimeSelectionStamp(DmeTime_t(0), params);
        EXPECT_EQ(pLog->GetTopLayer()->GetKeyCount(), 4);
    }
}

TEST_F(LogStamp, ComponentMaskKeepsUnderlyingComponents)
{
    CDmeTypedLog<Vector>* pLog =
        LogWithTwoLayers<Vector>({{0, Vector(0.0f, 5.0f, 6.0f)}, {30000, Vector(0.0f, 5.0f, 6.0f)}});
    DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
    params.componentMask = LOG_COMPONENT_X;
    StampAcross(pLog, params, Vector(1.0f, 2.0f, 3.0f));
    const CDmeTypedLogLayer<Vector>* pTop = pLog->GetTopLayer();
    ASSERT_EQ(KeyTimes(pTop), (std::vector<int>{0, 10000, 20000, 30000}));
    EXPECT_EQ(pTop->GetKeyValue(1), Vector(1.0f, 5.0f, 6.0f));
    EXPECT_EQ(pTop->GetKeyValue(0), Vector(0.0f, 5.0f, 6.0f));

    pLog->GetTopLayer()->ClearKeys();
    pLog->StampKeyAtTime(pLog->GetTopLayer(), DmeTime_t(15000), params, Vector(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(pTop->GetKeyValue(0), Vector(1.0f, 5.0f, 6.0f));
}

TEST_F(LogStamp, ClampCrossingKeys)
{
    const struct
    {
        int p;
        float pv;
        float v;
        std::vector<int> times;
        std::vector<float> values;
    } cases[] = {
        {0, 0.5f, 1.5f, {50}, {1.0f}},
        {0, 1.5f, 0.5f, {50}, {1.0f}},
        {0, -0.5f, 1.5f, {25, 75}, {0.0f, 1.0f}},
        {0, 1.5f, -0.5f, {25, 75}, {1.0f, 0.0f}},
        {0, 0.2f, 0.8f, {}, {}},
        // No previous key.
        {DMETIME_MINTIME.GetTenthsOfMS(), 0.5f, 1.5f, {}, {}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = FlatFloatLog();
        LogStampHelper<float> helper;
        helper.minValue = 0.0f;
        helper.maxValue = 1.0f;
        ClampCrossingRecord crossing;
        crossing.time = DmeTime_t(c.p);
        crossing.value = c.pv;
        helper.InsertClampCrossingKeys(pLog->GetTopLayer(), DmeTime_t(100), crossing, c.v);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times) << c.pv << " " << c.v;
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.values);
        EXPECT_EQ(crossing.time.GetTenthsOfMS(), 100);
        EXPECT_EQ(crossing.value, c.v);
    }
}

// A float stamp on a log with a curve info stays in its range: the falloff deltas are cut at the hold
// edge, crossing keys mark where the curve meets a bound. Without a curve info nothing is cut.
TEST_F(LogStamp, FloatRangeComesOnlyFromACurveInfo)
{
    for (const bool bCurveInfo : {true, false})
    {
        CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{0, 0.8f}, {30000, 0.8f}});
        // Linear keys: the constant stays 0.8 along the curve.
        if (bCurveInfo)
        {
            const int nLinear = (INTERPOLATE_LINEAR_INTERP << 8) | INTERPOLATE_LINEAR_INTERP;
            pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", nLinear);
        }
        DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
        DmeLogTransformParams_t transform;
        LogStampHelper<float> helpers[3];
        for (int i = 0; i < 3; ++i)
            helpers[i].Init(pLog, DmeTime_t(15000), 0.5f, false, i - 1, params, transform);
        EXPECT_FLOAT_EQ(helpers[0].delta, bCurveInfo ? 0.2f : 0.5f);
        EXPECT_FLOAT_EQ(helpers[2].delta, bCurveInfo ? 0.2f : 0.5f);
        EXPECT_EQ(helpers[1].delta, 0.5f);

        // A relative stamp of +0.5 (the value 1.3 over 0.8).
        params.relative = 1;
        params.mode = 0;
        StampAcross(pLog, params, 1.3f);
        const CDmeTypedLogLayer<float>* pTop = pLog->GetTopLayer();
        if (bCurveInfo)
        {
            EXPECT_EQ(KeyTimes(pTop), (std::vector<int>{0, 10000, 20000, 30000}));
            EXPECT_EQ(pTop->GetKeyValue(1), 1.0f);
        }
        else
        {
            EXPECT_EQ(KeyTimes(pTop), (std::vector<int>{0, 10000, 20000, 30000}));
            EXPECT_FLOAT_EQ(pTop->GetKeyValue(1), 1.3f);
        }
    }
}

TEST_F(LogStamp, RelativeStampsAndTypesThatDoNotBlend)
{
    // Mode 2: the falloffs blend from the value at the outer edge toward the stamped value.
    CDmeTypedLog<float>* pRamp = LogWithTwoLayers<float>({{0, 0.0f}, {30000, 30.0f}});
    DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
    params.relative = 1;
    SetKeys(pRamp->GetLayer(0), {{5000, 5.0f}, {25000, 25.0f}});
    StampAcross(pRamp, params, 100.0f);
    const CDmeTypedLogLayer<float>* pTop = pRamp->GetTopLayer();
    ASSERT_EQ(KeyTimes(pTop), (std::vector<int>{0, 5000, 10000, 20000, 25000, 30000}));
    EXPECT_EQ(pTop->GetKeyValue(1), 50.0f);
    EXPECT_EQ(pTop->GetKeyValue(4), 65.0f);

    // A relative Vector stamp with no change leaves the positions where they were.
    CDmeTypedLog<Vector>* pVector = LogWithTwoLayers<Vector>(
        {{0, Vector(1.0f, 2.0f, 3.0f)}, {12000, Vector(4.0f, -1.0f, 0.5f)}, {30000, Vector(0.0f, 0.0f, 9.0f)}});
    params.mode = 0;
    StampAcross(pVector, params, pVector->GetValue(DmeTime_t(15000)));
    for (int i = 0; i < pVector->GetTopLayer()->GetKeyCount(); ++i)
    {
        const DmeTime_t t = pVector->GetTopLayer()->GetKeyTime(i);
        EXPECT_EQ(pVector->GetTopLayer()->GetKeyValue(i), pVector->GetLayer(0)->GetValue(t)) << t.GetTenthsOfMS();
    }

    // Types that do not blend take the stamp in the hold; an int moves by the weighted difference.
    CDmeTypedLog<int>* pInt = LogWithTwoLayers<int>({{0, 0}, {30000, 0}});
    StampAcross(pInt, Selection(0, 10000, 20000, 30000), 10);
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), (std::vector<int>{0, 10, 10, 0}));
    CDmeTypedLog<CUtlString>* pString = LogWithTwoLayers<CUtlString>({{0, CUtlString("a")}});
    StampAcross(pString, Selection(0, 10000, 20000, 30000), CUtlString("b"));
    EXPECT_EQ(KeyValues(pString->GetTopLayer()),
              (std::vector<CUtlString>{CUtlString("a"), CUtlString("b"), CUtlString("b"), CUtlString("a")}));
    pInt->GetTopLayer()->ClearKeys();
    pInt->StampValueAtHead(DmeTime_t(15000), DmeTime_t(15000), params, 10, false, -1);
    params.intensity = 0.25f;
    pInt->StampValueAtHead(DmeTime_t(16000), DmeTime_t(16000), params, 10, false, -1);
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), (std::vector<int>{10, 2}));
}

TEST_F(LogStamp, BaseLayerAndUnreadableValuesAreNeverStamped)
{
    CDmeTypedLog<float>* pOne = LogWithKeys<float>({{0, 1.0f}});
    StampAcross(pOne, Selection(0, 10, 20, 30), 5.0f);
    EXPECT_EQ(KeyTimes(pOne->GetTopLayer()), (std::vector<int>{0}));

    CDmeTypedLog<float>* pLog = FlatFloatLog();
    SetKeys(pLog->GetTopLayer(), {{7, 3.0f}});
    CDmElement* pHolder = Create("DmElement", "holder");
    CDmAttribute* pArray = pHolder->AddAttribute("values", AT_FLOAT_ARRAY);
    DmeTimeSelectionParams_t params = Selection(0, 10, 20, 30);
    DmeLogTransformParams_t transform;
    // An index outside the array, and an array of another type, give no value.
    pLog->StampValueFromAttribute(DmeTime_t(15), DmeTime_t(15), params, transform, pArray, 0, true, -1);
    CDmAttribute* pInts = pHolder->AddAttribute("ints", AT_INT_ARRAY);
    CDmArrayRef<int>(pInts).AddToTail(4);
    pLog->StampValueFromAttribute(DmeTime_t(15), DmeTime_t(15), params, transform, pInts, 0, true, -1);
    // A head attribute read past its array keeps the layer.
    CDmArrayRef<float>(pArray).AddToTail(2.0f);
    params.headAttribute = pArray;
    params.headArrayIndex = 3;
    pLog->StampValueFromAttribute(DmeTime_t(15), DmeTime_t(15), params, transform, pArray, 0, true, -1);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{7}));
    params.headArrayIndex = 0;
    pLog->StampValueFromAttribute(DmeTime_t(15), DmeTime_t(15), params, transform, pArray, 0, true, -1);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 10, 20, 30}));
}

// Stamped key values and attached transforms -------------------------------------------------------

// ComputeStampedKey gives the key the stamp walk writes, per type: the delta added (Color capped at
// 255), then blended from the base by the weight; int moves by the weighted difference, and a matrix
// takes the stamped value where the weight is full and keeps the base elsewhere.
TEST_F(LogStamp, StampedKeyIsTheStampWalksKey)
{
    const int nTarget = 12;
    EXPECT_EQ(StampedBothWays<int>(4, &nTarget, 0, 5, 1.0f), std::make_pair(8, 8));
    EXPECT_EQ(StampedBothWays<int>(4, nullptr, 10, 5, 0.5f), std::make_pair(6, 6));  // 2.5 truncated

    const DmeTime_t timeTarget(3);
    EXPECT_EQ(StampedBothWays<DmeTime_t>(DmeTime_t(0), &timeTarget, DmeTime_t(0), 5, 1.0f),
              std::make_pair(DmeTime_t(1), DmeTime_t(1)));
    EXPECT_EQ(StampedBothWays<DmeTime_t>(DmeTime_t(0), nullptr, DmeTime_t(10), 5, 0.5f),
              std::make_pair(DmeTime_t(2), DmeTime_t(2)));

    const Color base(100, 100, 100, 255);
    const Color colorTarget(200, 0, 50, 255);
    EXPECT_EQ(StampedBothWays<Color>(base, &colorTarget, Color(0, 0, 0, 0), 5, 1.0f),
              std::make_pair(Color(150, 50, 75, 255), Color(150, 50, 75, 255)));
    EXPECT_EQ(StampedBothWays<Color>(base, nullptr, Color(40, 200, 0, 10), 5, 1.0f),
              std::make_pair(Color(120, 177, 100, 255), Color(120, 177, 100, 255)));
    EXPECT_EQ(StampedBothWays<Color>(base, nullptr, Color(40, 200, 0, 10), 0, 1.0f),
              std::make_pair(base, base));

    const QAngle angles(10.0f, 20.0f, 0.0f);
    const QAngle angleTarget(40.0f, 60.0f, 30.0f);
    const auto towardTarget = StampedBothWays<QAngle>(angles, &angleTarget, QAngle(), 5, 1.0f);
    EXPECT_EQ(towardTarget.first, towardTarget.second);
    const auto byDelta = StampedBothWays<QAngle>(angles, nullptr, QAngle(30.0f, 40.0f, 30.0f), 5, 1.0f);
    EXPECT_EQ(byDelta.first, byDelta.second);
    EXPECT_EQ(byDelta.first, towardTarget.first);

    const KMatrix matrix = Sample<KMatrix>(0);
    KMatrix delta;
    delta.m[0][3] = 4.0f;
    KMatrix moved;
    AddValues(moved, matrix, delta);
    const KMatrix matrixTarget = Sample<KMatrix>(8);
    EXPECT_EQ(StampedBothWays<KMatrix>(matrix, &matrixTarget, delta, 5, 1.0f), std::make_pair(matrix, matrix));
    EXPECT_EQ(StampedBothWays<KMatrix>(matrix, &matrixTarget, delta, 15, 1.0f),
              std::make_pair(matrixTarget, matrixTarget));
    EXPECT_EQ(StampedBothWays<KMatrix>(matrix, nullptr, delta, 5, 1.0f), std::make_pair(matrix, matrix));
    EXPECT_EQ(StampedBothWays<KMatrix>(matrix, nullptr, delta, 15, 1.0f), std::make_pair(moved, moved));
}

class LogAttachedTransform : public LogStamp
{
protected:
    void SetUp() override
    {
        LogStamp::SetUp();
        Matrix3x4 m;
        SetIdentityMatrix(m);
        m_Frame.times.AddToTail(DmeTime_t(0));
        m_Frame.transforms.AddToTail(m);
        // The parent moves 10 along x from 0 to 1000.
        m_Parent.times.AddToTail(DmeTime_t(0));
        m_Parent.transforms.AddToTail(m);
        m.m[0][3] = 10.0f;
        m_Parent.times.AddToTail(DmeTime_t(1000));
        m_Parent.transforms.AddToTail(m);
        m_Transform.enable = &m_Transform;
        m_Transform.tracks[0] = &m_Frame;
        m_Transform.tracks[1] = &m_Parent;
        m_Params = Selection(0, 200, 800, 1000);
    }

    Vector Attached(int nReference, int nKey, const Vector& value)
    {
        Vector out;
        TransformAttachedValue(out, m_Transform, m_Params, DmeTime_t(nReference), DmeTime_t(nKey), value, true);
        return out;
    }

    TransformKeyTrack m_Frame;
    TransformKeyTrack m_Parent;
    DmeLogTransformParams_t m_Transform;
    DmeTimeSelectionParams_t m_Params;
};

TEST_F(LogAttachedTransform, ValuesFollowTheSecondTrack)
{
    const Vector v(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(Attached(500, 500, v), v);
    EXPECT_EQ(Attached(0, 1000, v), Vector(11.0f, 2.0f, 3.0f));
    EXPECT_EQ(Attached(0, 500, v), Vector(6.0f, 2.0f, 3.0f));
    // Mode 2 measures from the falloff end whatever reference time is passed.
    m_Transform.mode = 2;
    EXPECT_EQ(Attached(0, 0, v), Vector(-9.0f, 2.0f, 3.0f));
    EXPECT_EQ(Attached(700, 1000, v), v);
    // Directions do not move with a translating parent.
    Vector direction;
    TransformAttachedValue(direction, m_Transform, m_Params, DmeTime_t(0), DmeTime_t(1000), v, false);
    EXPECT_EQ(direction, v);

    // Without enable, or with a track missing, values stay as they are.
    m_Transform.mode = 0;
    m_Transform.tracks[1] = nullptr;
    EXPECT_EQ(Attached(0, 1000, v), v);
    m_Transform.tracks[1] = &m_Parent;
    m_Transform.enable = nullptr;
    EXPECT_EQ(Attached(0, 1000, v), v);
    float f = 0.0f;
    TransformAttachedValue(f, m_Transform, m_Params, DmeTime_t(0), DmeTime_t(1000), 2.5f, true);
    EXPECT_EQ(f, 2.5f);
}

TEST_F(LogAttachedTransform, ConstantTracksGiveTheIdentity)
{
    m_Parent.transforms[1] = m_Parent.transforms[0];
    const Quaternion q = RotationZ(30.0f);
    Quaternion out;
    TransformAttachedValue(out, m_Transform, m_Params, DmeTime_t(0), DmeTime_t(1000), q, true);
    EXPECT_TRUE(SameRotation(out, q));
    Matrix3x4 m, moved;
    AxisAngleToMatrix(Vector(0.0f, 0.0f, 1.0f), 45.0f, m);
    TransformAttachedMatrix(moved, m_Transform, m_Params, DmeTime_t(0), DmeTime_t(1000), m, false);
    EXPECT_EQ(moved, m);
}

TEST_F(LogAttachedTransform, TrackBetweenAndBeyondItsKeys)
{
    Matrix3x4 m;
    m_Parent.GetTransform(DmeTime_t(250), m);
    EXPECT_EQ(m.m[0][3], 2.5f);
    m_Parent.GetTransform(DmeTime_t(-5), m);
    EXPECT_EQ(m.m[0][3], 0.0f);
    m_Parent.GetTransform(DmeTime_t(5000), m);
    EXPECT_EQ(m.m[0][3], 10.0f);
    EXPECT_EQ(m_Parent.FindKey(DmeTime_t(-1)), -1);
    EXPECT_EQ(m_Parent.FindKey(DmeTime_t(1000)), 1);
    EXPECT_EQ(m_Parent.FindKey(DmeTime_t(999)), 0);
    TransformKeyTrack empty;
    empty.GetTransform(DmeTime_t(0), m);
    Matrix3x4 identity;
    SetIdentityMatrix(identity);
    EXPECT_EQ(m, identity);
}

TEST(LogPivot, RotatingAPositionAboutAPivot)
{
    const Vector position(1.0f, 2.0f, 3.0f);
    const Quaternion turn = RotationZ(90.0f);
    Vector out;
    RotatePositionAboutPivot(out, kIdentityQuaternion, Vector(5.0f, 0.0f, 0.0f), position, turn, true);
    EXPECT_EQ(out, position);
    RotatePositionAboutPivot(out, turn, Vector(0.0f, 0.0f, 0.0f), position, RotationZ(30.0f), false);
    EXPECT_EQ(out, position);
    // 90 degrees about z around (1, 0, 0) of an unrotated frame at the origin.
    RotatePositionAboutPivot(out, turn, Vector(1.0f, 0.0f, 0.0f), Vector(0.0f, 0.0f, 0.0f), kIdentityQuaternion, true);
    EXPECT_NEAR(out.x, 1.0f, 1e-6f);
    EXPECT_NEAR(out.y, -1.0f, 1e-6f);
    EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

}  // namespace
