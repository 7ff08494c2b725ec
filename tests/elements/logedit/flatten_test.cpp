#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/dmelementframework.h"
#include "elements/logedit/logflatten.h"
#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"
#include "tests/logcapture.h"

namespace
{

constexpr int kMin = DMETIME_MINTIME.GetTenthsOfMS();
constexpr int kMax = DMETIME_MAXTIME.GetTenthsOfMS();
constexpr int kLinear = (INTERPOLATE_LINEAR_INTERP << 8) | INTERPOLATE_LINEAR_INTERP;

// A value of each tested type standing for a number: distinct numbers give distinct values, and
// numbers on one line give values on one interpolation path.
template <class T>
T FromNumber(float f);
template <>
float FromNumber<float>(float f) { return f; }
template <>
Vector FromNumber<Vector>(float f) { return Vector(f, 0.5f * f + 1.0f, -f); }
template <>
Quaternion FromNumber<Quaternion>(float f) { return RotationZ(f); }
template <>
CUtlString FromNumber<CUtlString>(float f) { return CUtlString(std::to_string(f).c_str()); }

using Keys = std::vector<std::pair<int, float>>;
// A key expected in the result: its time and the layer whose value it carries at that time.
using Expected = std::vector<std::pair<int, int>>;

class Flatten : public LogTest
{
protected:
    template <class T>
    CDmeTypedLog<T>* LogWithLayers(const std::vector<Keys>& layers)
    {
        CDmeTypedLog<T>* pLog = NewLog<T>();
        for (size_t i = 0; i < layers.size(); ++i)
        {
            auto* pLayer = i == 0 ? pLog->GetTopLayer() : static_cast<CDmeTypedLogLayer<T>*>(pLog->AddNewLayer());
            for (const auto& key : layers[i])
                pLayer->SetKey(DmeTime_t(key.first), FromNumber<T>(key.second), 0);
        }
        return pLog;
    }

    // What the layers of the log hold at the expected times, read before they are merged: a key's
    // own value, else the layer's value there.
    template <class T>
    static std::vector<T> ValuesOf(const CDmeTypedLog<T>* pLog, const Expected& expected)
    {
        std::vector<T> values;
        for (const auto& key : expected)
        {
            const CDmeTypedLogLayer<T>* pLayer = pLog->GetLayer(key.second);
            const DmeTime_t time(key.first);
            const int k = pLayer->FindKeyWithinTolerance(time, 0);
            values.push_back(k >= 0 ? pLayer->GetKeyValue(k) : pLayer->GetValue(time));
        }
        return values;
    }

    static std::vector<int> TimesOf(const Expected& expected)
    {
        std::vector<int> times;
        for (const auto& key : expected)
            times.push_back(key.first);
        return times;
    }

    template <class T>
    void ExpectFlattened(const std::vector<Keys>& layers, int flags, const Expected& expected, const char* pCase)
    {
        SCOPED_TRACE(pCase);
        CDmeTypedLog<T>* pLog = LogWithLayers<T>(layers);
        const std::vector<T> values = ValuesOf(pLog, expected);
        pLog->FlattenLayers(0.0f, flags, 0);
        ASSERT_EQ(pLog->GetNumLayers(), 1);
        EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), TimesOf(expected));
        EXPECT_EQ(KeyValues(pLog->GetLayer(0)), values);
    }
};

// Values through the layer windows -----------------------------------------------------------------

TEST_F(Flatten, StackValueIsTheHighestWindowHoldingTheTime)
{
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{{0, 100.0f}}, {{10, 1.0f}}, {{15, 2.0f}}});
    CUtlVector<FlattenLayerInfo> infos;
    infos.AddToTail({0, true, DMETIME_MINTIME, DMETIME_MAXTIME, pLog->GetLayer(0)});
    infos.AddToTail({1, true, DmeTime_t(10), DmeTime_t(20), pLog->GetLayer(1)});
    infos.AddToTail({2, true, DmeTime_t(15), DmeTime_t(30), pLog->GetLayer(2)});
    const struct
    {
        int nTop, nTime;
        float flValue;
    } cases[] = {
        {2, 17, 2.0f},   {2, 12, 1.0f},   {2, 25, 2.0f},  {2, 40, 100.0f}, {1, 17, 1.0f},
        {2, 10, 1.0f},   {2, 30, 2.0f},   {1, 20, 1.0f},  {1, 21, 100.0f}, {0, 17, 100.0f},
        // An index past the list reads as its last entry.
        {7, 25, 2.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLayerStackValue<float>(infos, c.nTop, DmeTime_t(c.nTime)), c.flValue)
            << "top " << c.nTop << " time " << c.nTime;
    // Below every window, and without entries, the log's default value or the zero value answers.
    EXPECT_EQ(GetLayerStackValue<float>(infos, 2, DMETIME_INVALID), 0.0f);
    EXPECT_EQ(GetLayerStackValue<float>(infos, -1, DmeTime_t(17)), 0.0f);
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", 6.5f);
    EXPECT_EQ(GetLayerStackValue<float>(infos, -1, DmeTime_t(17)), 6.5f);
    EXPECT_EQ(GetLayerStackValue<float>(infos, 2, DMETIME_INVALID), 6.5f);
    EXPECT_EQ(GetLayerStackValue<float>(CUtlVector<FlattenLayerInfo>(), -1, DmeTime_t(17)), 0.0f);
}

template <class T>
void ExpectFallbacks(CDmeTypedLog<T>* pLog, const T& neutral, const T& defaultValue)
{
    SCOPED_TRACE(g_pDataModel->GetString(pLog->GetType()));
    CUtlVector<FlattenLayerInfo> infos;
    infos.AddToTail({0, true, DMETIME_MINTIME, DMETIME_MAXTIME, pLog->GetLayer(0)});
    EXPECT_EQ(GetLayerStackValue<T>(infos, -1, DmeTime_t(0)), neutral);
    EXPECT_EQ(GetLayerStackValue<T>(CUtlVector<FlattenLayerInfo>(), -1, DmeTime_t(0)), neutral);
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", defaultValue);
    EXPECT_EQ(GetLayerStackValue<T>(infos, -1, DmeTime_t(0)), defaultValue);
    // The layer's own fallback without keys is the same default value.
    EXPECT_EQ(GetLayerStackValue<T>(infos, 0, DmeTime_t(0)), defaultValue);
}

TEST_F(Flatten, StackValueFallbacksPerType)
{
    KMatrix identity;
    IdentityKMatrix(identity);
    ExpectFallbacks(NewLog<float>(), 0.0f, 2.5f);
    ExpectFallbacks(NewLog<Vector>(), Vector(0, 0, 0), Vector(1, 2, 3));
    ExpectFallbacks(NewLog<Quaternion>(), Quaternion(0, 0, 0, 1), Quaternion(1, 0, 0, 0));
    ExpectFallbacks(NewLog<Color>(), Color(0, 0, 0, 255), Color(1, 2, 3, 4));
    ExpectFallbacks(NewLog<KMatrix>(), identity, Sample<KMatrix>(1));
    ExpectFallbacks(NewLog<DmeTime_t>(), DmeTime_t(0), DmeTime_t(77));
    ExpectFallbacks(NewLog<bool>(), false, true);
    ExpectFallbacks(NewLog<CUtlString>(), CUtlString(""), CUtlString("held"));
}

TEST_F(Flatten, EventDumpListsEventsInTimeOrderWithTheirNodes)
{
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{{0, 1.0f}}, {{10, 2.0f}, {20, 3.0f}}});
    CUtlVector<FlattenLayerInfo> infos;
    CFlattenEventTree<float> events;
    EXPECT_TRUE(BuildFlattenEvents<float>(events, pLog, infos, 0));
    CLogCapture capture;
    DumpFlattenEvents<float>(events);
    EXPECT_EQ(capture.Text(), "Event 0 layer 0 at time -2147483647 type start\n"
                              "Event 2 layer 1 at time 10 type start\n"
                              "Event 3 layer 1 at time 20 type end\n"
                              "Event 1 layer 0 at time 2147483647 type end\n");
    capture.Clear();
    DumpFlattenEvents<float>(CFlattenEventTree<float>());
    EXPECT_EQ(capture.Text(), "");
}

// Events -------------------------------------------------------------------------------------------

TEST_F(Flatten, EventsOfTheLayersTakingPart)
{
    // Layer 2 has no keys; layers 4 and 5 reach the extremes of time and take part inside them.
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{},
                                                      {{10, 1.0f}, {20, 2.0f}},
                                                      {},
                                                      {{10, 5.0f}},
                                                      {{kMin, 7.0f}, {30, 8.0f}},
                                                      {{40, 9.0f}, {kMax, 9.5f}}});
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", -1.0f);
    CUtlVector<FlattenLayerInfo> infos;
    CFlattenEventTree<float> events;
    EXPECT_TRUE(BuildFlattenEvents<float>(events, pLog, infos, 0));

    const struct
    {
        int nLayer, nStart, nEnd;
    } windows[] = {{0, kMin, kMax}, {1, 10, 20}, {3, 10, 10}, {4, kMin, 30}, {5, 40, kMax - 1}};
    ASSERT_EQ(infos.Count(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(infos[i].layerIndex, windows[i].nLayer);
        EXPECT_EQ(infos[i].startTime.GetTenthsOfMS(), windows[i].nStart) << i;
        EXPECT_EQ(infos[i].endTime.GetTenthsOfMS(), windows[i].nEnd) << i;
        EXPECT_EQ(infos[i].layer, pLog->GetLayer(windows[i].nLayer));
    }

    // Equal times: lower layers first, a layer's start before its end. The outside value is the value
    // of the entries below one tick outside the window (at the extremes, at them): here the base
    // layer's default value, except after layer 3, whose end lies inside layer 1.
    const float flInsideLayer1 = pLog->GetLayer(1)->GetValue(DmeTime_t(11));
    const struct
    {
        int nInfo, nType, nTime;
        float flOutside;
    } order[] = {
        {0, 0, kMin, -1.0f}, {3, 0, kMin, -1.0f}, {1, 0, 10, -1.0f},     {2, 0, 10, -1.0f},
        {2, 1, 10, flInsideLayer1}, {1, 1, 20, -1.0f}, {3, 1, 30, -1.0f}, {4, 0, 40, -1.0f},
        {4, 1, kMax - 1, -1.0f}, {0, 1, kMax, -1.0f},
    };
    int k = 0;
    for (unsigned short i = events.FirstInorder(); i != events.InvalidIndex(); i = events.NextInorder(i), ++k)
    {
        ASSERT_LT(k, 10);
        const FlattenEvent<float>& event = events[i];
        EXPECT_EQ(event.layerInfos, &infos);
        EXPECT_EQ(event.layerInfoIndex, order[k].nInfo) << k;
        EXPECT_EQ(event.type, order[k].nType) << k;
        EXPECT_EQ(event.time.GetTenthsOfMS(), order[k].nTime) << k;
        EXPECT_EQ(event.outsideValue, order[k].flOutside) << k;
    }
    EXPECT_EQ(k, 10);
    EXPECT_FLOAT_EQ(flInsideLayer1, 1.1f);
}

TEST_F(Flatten, EventsThatFindNoRoomFailTheBuild)
{
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{{0, 1.0f}}});
    for (int nTaken : {65533, 65534})
    {
        CFlattenEventTree<float> events;
        for (int i = 0; i < nTaken; ++i)
            events.Insert(FlattenEvent<float>());
        CUtlVector<FlattenLayerInfo> infos;
        CLogCapture capture;
        const bool bBuilt = BuildFlattenEvents<float>(events, pLog, infos, 0);
        EXPECT_EQ(bBuilt, nTaken == 65533);
        EXPECT_EQ(infos.Count(), bBuilt ? 1 : 0);
        EXPECT_EQ(capture.Warnings(),
                  bBuilt ? "" : "FlattenLayers: no room for the events of layer 0, a flatten takes at most 32767 layers\n");
    }
}

// The active-layer stack ---------------------------------------------------------------------------

class FlattenStack : public Flatten
{
protected:
    void SetUp() override
    {
        Flatten::SetUp();
        m_pLog = LogWithLayers<float>({{{0, 0.0f}, {100, 100.0f}}, {{20, 1.0f}, {40, 2.0f}}, {{30, 3.0f}, {60, 4.0f}}});
        m_pWorking = CreateLogLayer<float>(m_pLog);
        ASSERT_TRUE(BuildFlattenEvents<float>(m_Events, m_pLog, m_Infos, 0));
        for (unsigned short i = m_Events.FirstInorder(); i != m_Events.InvalidIndex(); i = m_Events.NextInorder(i))
            (m_Events[i].type == FLATTEN_EVENT_START ? m_Starts : m_Ends).push_back(&m_Events[i]);
    }

    int Push(int nInfo, bool bHelperKeys = true)
    {
        return PushFlattenLayer<float>(m_Stack, *m_Starts[nInfo], false, bHelperKeys, m_pLog, m_Infos, m_pWorking)
            .GetTenthsOfMS();
    }
    int Pop(int nInfo, bool bHelperKeys = true)
    {
        // Ends come in time order: layer 1 (40), layer 2 (60), the base layer.
        const int k = nInfo == 1 ? 0 : nInfo == 2 ? 1 : 2;
        return PopFlattenLayer<float>(m_Stack, *m_Ends[k], false, bHelperKeys, m_pLog, m_Infos, m_pWorking)
            .GetTenthsOfMS();
    }
    int Top() const { return m_Stack.Count() ? m_Stack[m_Stack.LastInorder()]->layerIndex : -1; }
    Keys WorkingKeys() const
    {
        Keys keys;
        for (int i = 0; i < m_pWorking->GetKeyCount(); ++i)
            keys.push_back({m_pWorking->GetKeyTime(i).GetTenthsOfMS(), m_pWorking->GetKeyValue(i)});
        return keys;
    }

    CDmeTypedLog<float>* m_pLog = nullptr;
    CDmeTypedLogLayer<float>* m_pWorking = nullptr;
    CUtlVector<FlattenLayerInfo> m_Infos;
    CFlattenEventTree<float> m_Events;
    CActiveLayerStack<float> m_Stack;
    std::vector<const FlattenEvent<float>*> m_Starts, m_Ends;
};

TEST_F(FlattenStack, EdgesOfTheTopLayerGetHelperKeys)
{
    const float fl29 = m_pLog->GetLayer(1)->GetValue(DmeTime_t(29));
    EXPECT_EQ(Push(0), kMin);
    EXPECT_EQ(WorkingKeys(), Keys());
    EXPECT_EQ(Push(1), 20);
    EXPECT_EQ(WorkingKeys(), (Keys{{19, 19.0f}, {20, 1.0f}}));
    // A second push of a layer changes nothing.
    EXPECT_EQ(Push(1), 20);
    EXPECT_EQ(m_Stack.Count(), 2u);
    EXPECT_EQ(Top(), 1);

    // Before layer 2 the value below it is layer 1's.
    EXPECT_EQ(Push(2), 30);
    EXPECT_EQ(Top(), 2);
    EXPECT_EQ(WorkingKeys(), (Keys{{19, 19.0f}, {20, 1.0f}, {29, fl29}, {30, 3.0f}}));

    // Layer 1 ends under layer 2: no keys, and copying layer 2 goes on from the end time.
    EXPECT_EQ(Pop(1), 40);
    EXPECT_EQ(Top(), 2);
    EXPECT_EQ(m_Stack.Count(), 2u);
    EXPECT_EQ(WorkingKeys().size(), 4u);
    // Popping a layer that is not on the stack changes nothing.
    EXPECT_EQ(Pop(1), 40);
    EXPECT_EQ(m_Stack.Count(), 2u);

    // The top layer's end: its own value, then the value below it; only the base layer is left, so
    // copying resumes at the end time.
    EXPECT_EQ(Pop(2), 60);
    EXPECT_EQ(Top(), 0);
    EXPECT_EQ(WorkingKeys(), (Keys{{19, 19.0f}, {20, 1.0f}, {29, fl29}, {30, 3.0f}, {60, 4.0f}, {61, 61.0f}}));
    EXPECT_EQ(Pop(0), kMax);
    EXPECT_EQ(m_Stack.Count(), 0u);
    EXPECT_EQ(WorkingKeys().size(), 6u);
}

TEST_F(FlattenStack, CopyStartAfterAnEndAndHelperKeysWithOneEntry)
{
    // Alone on the stack: no key before the start.
    EXPECT_EQ(Push(2), 30);
    EXPECT_EQ(WorkingKeys(), (Keys{{30, 3.0f}}));
    // Two or more left after the top layer's end: copying resumes one tick after it.
    EXPECT_EQ(Push(0), kMin);
    EXPECT_EQ(Push(1), 20);
    EXPECT_EQ(Top(), 2);
    EXPECT_EQ(WorkingKeys(), (Keys{{30, 3.0f}}));
    EXPECT_EQ(Pop(2), 61);
    EXPECT_EQ(WorkingKeys().back(), (std::pair<int, float>{61, 61.0f}));
    // Without helper keys nothing is added, and the copy start follows the same rule.
    EXPECT_EQ(Push(2, false), 30);
    EXPECT_EQ(Pop(2, false), 61);
    EXPECT_EQ(Pop(1, false), 40);
    EXPECT_EQ(WorkingKeys().size(), 3u);
}

// Flattening ---------------------------------------------------------------------------------------

// Base layer, layer 1 over [5, 25] and layer 2 over [20, 35]: layer 1 ends under layer 2.
const std::vector<Keys> kOverlap = {
    {{0, 0.0f}, {10, 10.0f}, {20, 1.0f}, {30, 11.0f}, {40, 2.0f}},
    {{5, 50.0f}, {15, 70.0f}, {25, 40.0f}},
    {{20, -20.0f}, {35, -30.0f}},
};

template <class T>
class FlattenTyped : public Flatten
{
};
using FlattenTypes = ::testing::Types<float, Vector, Quaternion, CUtlString>;
TYPED_TEST_SUITE(FlattenTyped, FlattenTypes);

// Helper keys at the edges of the top layer carry the values of the layers as they were; layer 1's
// end under layer 2 adds none, so layer 2's keys cover its whole window. Held values drop a helper key
// repeating the key before it. Without helper keys, every upper layer's last key stays out.
TYPED_TEST(FlattenTyped, OverlappingLayersUnderEachFlagValue)
{
    const Expected interpolated = {{0, 0}, {4, 0}, {5, 1}, {15, 1}, {19, 1}, {20, 2}, {35, 2}, {36, 0}, {40, 0}};
    const Expected held = {{0, 0}, {5, 1}, {15, 1}, {20, 2}, {35, 2}, {36, 0}, {40, 0}};
    const Expected noHelpers = {{0, 0}, {5, 1}, {15, 1}, {20, 2}, {40, 0}};
    const Expected& helpers = LogValueTraits<TypeParam>::INTERPOLATES ? interpolated : held;
    const struct
    {
        int nFlags;
        const Expected& expected;
    } cases[] = {{0, helpers}, {1, noHelpers}, {2, helpers}, {3, noHelpers}};
    for (const auto& c : cases)
        this->template ExpectFlattened<TypeParam>(kOverlap, c.nFlags, c.expected, std::to_string(c.nFlags).c_str());
}

TEST_F(Flatten, EdgesOfUpperLayers)
{
    const struct
    {
        const char* pCase;
        std::vector<Keys> layers;
        int nFlags;
        Expected expected;
    } cases[] = {
        {"one key", {{{0, 0.0f}, {100, 100.0f}}, {{50, 7.0f}}}, 0, {{0, 0}, {49, 0}, {50, 1}, {51, 0}, {100, 0}}},
        {"one key, no helper keys", {{{0, 0.0f}, {100, 100.0f}}, {{50, 7.0f}}}, 1, {{0, 0}, {100, 0}}},
        // Only the base layer left: copying resumes at the end time, and a base key there replaces
        // both end helper keys.
        {"base key at the end",
         {{{0, 0.0f}, {60, 60.0f}, {100, 100.0f}}, {{40, 5.0f}, {60, 6.0f}}},
         0,
         {{0, 0}, {39, 0}, {40, 1}, {60, 0}, {100, 0}}},
        // Two left: copying resumes one tick after it, and the helper key at the end stays.
        {"end over another layer",
         {{{0, 0.0f}, {60, 60.0f}, {100, 100.0f}}, {{20, 3.0f}, {80, 4.0f}}, {{40, 5.0f}, {60, 6.0f}}},
         0,
         {{0, 0}, {19, 0}, {20, 1}, {39, 1}, {40, 2}, {60, 2}, {61, 1}, {80, 1}, {81, 0}, {100, 0}}},
        {"no helper keys after the end",
         {{{0, 0.0f}, {60, 60.0f}, {100, 100.0f}}, {{40, 5.0f}, {50, 6.0f}, {60, 6.5f}}},
         1,
         {{0, 0}, {40, 1}, {50, 1}, {60, 0}, {100, 0}}},
        // Layers reaching the extremes of time take part.
        {"first key at the minimum time",
         {{{0, 0.0f}, {100, 100.0f}}, {{kMin, 5.0f}, {50, 6.0f}}},
         0,
         {{kMin, 1}, {50, 1}, {51, 0}, {100, 0}}},
        {"last key at the maximum time",
         {{{0, 0.0f}, {100, 100.0f}}, {{50, 6.0f}, {kMax, 7.0f}}},
         0,
         {{0, 0}, {49, 0}, {50, 1}, {kMax - 1, 1}, {kMax, 0}}},
        {"empty upper layers", {{{0, 0.0f}, {10, 10.0f}, {20, 5.0f}}, {}, {}}, 0, {{0, 0}, {10, 0}, {20, 0}}},
        {"empty base layer", {{}, {{10, 1.0f}, {20, 2.0f}}}, 0, {{9, 0}, {10, 1}, {20, 1}, {21, 0}}},
    };
    for (const auto& c : cases)
        ExpectFlattened<float>(c.layers, c.nFlags, c.expected, c.pCase);
}

TEST_F(Flatten, VerboseLinesTellEveryStep)
{
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{{0, 0.0f}, {10, 10.0f}}, {{4, 1.0f}, {6, 2.0f}}});
    CLogCapture capture;
    pLog->FlattenLayers(0.0f, FLATTEN_VERBOSE, 0);
    EXPECT_EQ(capture.Text(),
              "Event 0 layer 0 at time -2147483647 type start\n"
              "Event 2 layer 1 at time 4 type start\n"
              "Event 3 layer 1 at time 6 type end\n"
              "Event 1 layer 0 at time 2147483647 type end\n"
              "adding layer 0 to stack\n"
              "Layer 0:  adding key at time 0 [-2147483647 -> 2147483647], value 0.000000\n"
              "adding layer 1 to stack\n"
              "Adding start helper key at 3 value 3.000000\n"
              "Adding start helper key at 4 value 1.000000\n"
              "Layer 1:  adding key at time 4 [4 -> 6], value 1.000000\n"
              "removing layer 1 from stack\n"
              "Adding end helper key at 6 value 2.000000\n"
              "Adding end helper key at 7 value 7.000000\n"
              "Layer 0:  adding key at time 10 [-2147483647 -> 2147483647], value 10.000000\n"
              "removing layer 0 from stack\n");
    EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), (std::vector<int>{0, 3, 4, 6, 7, 10}));

    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    capture.Clear();
    AddFlattenHelperKey<float>("end", 2.5f, pLog->GetLayer(0), pLog, DmeTime_t(12));
    EXPECT_EQ(capture.Text(), "Adding end helper key at 12 value 2.500000 [curvetype "
                              "curve_linear_interp_to_curve_linear_interp]\n");
    EXPECT_EQ(CurveTypes(pLog->GetLayer(0)).back(), kLinear);
}

TEST_F(Flatten, ThresholdAndUndoSwitchAreRestored)
{
    for (bool bUndo : {false, true})
    {
        CDmeTypedLog<float>* pLog = LogWithLayers<float>(kOverlap);
        CDmeTypedLogLayer<float>::s_threshold = 0.25f;
        g_pDataModel->SetUndoEnabled(bUndo);
        g_pDataModel->PushUndo("flatten", "flatten");
        // The threshold given applies to the merge and the final reduction alike.
        pLog->FlattenLayers(100.0f, 0, 0);
        g_pDataModel->PopUndo();
        EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), (std::vector<int>{0, 40})) << bUndo;
        EXPECT_EQ(CDmeTypedLogLayer<float>::s_threshold, 0.25f);
        EXPECT_EQ(g_pDataModel->IsUndoEnabled(), bUndo);
    }
    g_pDataModel->SetUndoEnabled(false);
    CDmeTypedLogLayer<float>::s_threshold = LogValueTraits<float>::INITIAL_THRESHOLD;
}

std::vector<std::vector<int>> AllKeyTimes(const CDmeLog* pLog)
{
    std::vector<std::vector<int>> times;
    for (int i = 0; i < pLog->GetNumLayers(); ++i)
        times.push_back(pLog->GetLayer(i) ? KeyTimes(pLog->GetLayer(i)) : std::vector<int>{-1});
    return times;
}

// Nothing above the base, no base to receive the keys, or more layers than the events can hold: no
// change and no undo record.
TEST_F(Flatten, LogsLeftAlone)
{
    CDmeTypedLog<float>* pForeignBase = LogWithLayers<float>(kOverlap);
    CDmElementArrayRef<>(pForeignBase->FindAttribute("layers")).Set(0, NewLog<Vector>()->GetLayer(0)->GetHandle());
    CDmeTypedLog<float>* pTooMany = LogWithLayers<float>(kOverlap);
    CDmElementArrayRef<>(pTooMany->FindAttribute("layers")).EnsureCount(FLATTEN_MAX_LAYERS + 1);
    const struct
    {
        const char* pCase;
        CDmeTypedLog<float>* pLog;
        int nBase;
        const char* pWarning;
    } cases[] = {
        {"base is the last layer", LogWithLayers<float>(kOverlap), 2, ""},
        {"base beyond the layers", LogWithLayers<float>(kOverlap), 5, ""},
        {"negative base", LogWithLayers<float>(kOverlap), -1, ""},
        {"base of another type", pForeignBase, 0, ""},
        {"too many layers", pTooMany, 0, "FlattenLayers: 32768 layers from layer 0 up, a flatten takes at most 32767 layers\n"},
    };
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->ClearUndo();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pCase);
        const std::vector<std::vector<int>> before = AllKeyTimes(c.pLog);
        CLogCapture capture;
        g_pDataModel->PushUndo("flatten", "flatten");
        c.pLog->FlattenLayers(0.0f, 0, c.nBase);
        g_pDataModel->PopUndo();
        EXPECT_EQ(AllKeyTimes(c.pLog), before);
        EXPECT_EQ(capture.Warnings(), c.pWarning);
    }
    CUtlVector<DmUndoRecordInfo> records;
    g_pDataModel->GetUndoInfo(records);
    EXPECT_EQ(records.Count(), 0);
    g_pDataModel->SetUndoEnabled(false);
}

TEST_F(Flatten, EntriesThatAreNoLayersAreRemovedToo)
{
    CDmeTypedLog<float>* pLog = LogWithLayers<float>({{{0, 0.0f}, {10, 10.0f}, {20, 0.0f}}, {{4, 1.0f}, {6, 2.0f}}});
    CDmElementArrayRef<> layers(pLog->FindAttribute("layers"));
    layers.AddEmptyToTail();
    layers.InsertBefore(1, NewLog<Vector>()->GetLayer(0)->GetHandle());
    ASSERT_EQ(pLog->GetNumLayers(), 4);
    pLog->FlattenLayers(0.0f, 0, 0);
    ASSERT_EQ(pLog->GetNumLayers(), 1);
    EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), (std::vector<int>{0, 3, 4, 6, 7, 10, 20}));
}

// Keys are the entries both "times" and "values" hold: times added without values through the
// attribute edits take no part, in the base layer or above it.
TEST_F(Flatten, TimesWithoutValuesTakeNoPart)
{
    for (const int nLayer : {0, 1})
    {
        SCOPED_TRACE(nLayer);
        CDmeTypedLog<float>* pWhole = LogWithLayers<float>(kOverlap);
        CDmeTypedLog<float>* pLog = LogWithLayers<float>(kOverlap);
        CDmArrayRef<DmeTime_t> times(pLog->GetLayer(nLayer)->FindAttribute("times"));
        times.AddToTail(DmeTime_t(50));
        times.AddToTail(DmeTime_t(60));
        pWhole->FlattenLayers(0.0f, 0, 0);
        pLog->FlattenLayers(0.0f, 0, 0);
        EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), KeyTimes(pWhole->GetLayer(0)));
        EXPECT_EQ(KeyValues(pLog->GetLayer(0)), KeyValues(pWhole->GetLayer(0)));
    }
}

// The layers above go and the base takes the merged keys, or nothing changes: an edit the gate
// refuses leaves every layer as it was, makes no undo step and says why.
TEST_F(Flatten, RefusedEditsLeaveTheLayersAlone)
{
    const struct
    {
        int nLayer;  // -1: the log
        const char* pAttribute;
    } cases[] = {{-1, "layers"}, {0, "times"}, {0, "values"}, {0, "curvetypes"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pAttribute);
        CDmeTypedLog<float>* pLog = LogWithLayers<float>(kOverlap);
        CDmElement* pOwner = c.nLayer < 0 ? static_cast<CDmElement*>(pLog) : pLog->GetLayer(c.nLayer);
        pOwner->FindAttribute(c.pAttribute)->AddFlag(FATTRIB_READONLY);
        const std::vector<std::vector<int>> times = AllKeyTimes(pLog);
        const std::vector<float> baseValues = KeyValues(pLog->GetLayer(0));
        CLogCapture capture;
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        g_pDataModel->PushUndo("flatten", "flatten");
        pLog->FlattenLayers(0.0f, 0, 0);
        g_pDataModel->PopUndo();
        CUtlVector<DmUndoRecordInfo> records;
        g_pDataModel->GetUndoInfo(records);
        g_pDataModel->SetUndoEnabled(false);
        EXPECT_EQ(records.Count(), 0);
        EXPECT_EQ(AllKeyTimes(pLog), times);
        EXPECT_EQ(KeyValues(pLog->GetLayer(0)), baseValues);
        EXPECT_EQ(capture.Warnings(),
                  "FlattenLayers: the layers of log \"log\" cannot be edited now, nothing is flattened\n");
    }
}

// Undo ---------------------------------------------------------------------------------------------

class FlattenUndo : public Flatten
{
protected:
    void SetUp() override
    {
        Flatten::SetUp();
        m_pLog = LogWithLayers<float>(kOverlap);
        m_pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
        m_pLog->GetLayer(2)->SetKey(DmeTime_t(35), -30.0f, 5);
        g_pDataModel->SetFileRoot(m_File, m_pLog->GetHandle());
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
    }
    void TearDown() override
    {
        g_pDataModel->SetUndoEnabled(false);
        Flatten::TearDown();
    }

    void FlattenAsOneStep()
    {
        g_pDataModel->PushUndo("flatten", "flatten");
        m_pLog->FlattenLayers(0.0f, 0, 0);
        g_pDataModel->PopUndo();
    }

    struct LayerKeys
    {
        std::vector<int> times;
        std::vector<float> values;
        std::vector<int> curveTypes;
        bool operator==(const LayerKeys&) const = default;
    };
    std::vector<LayerKeys> Layers() const
    {
        std::vector<LayerKeys> layers;
        for (int i = 0; i < m_pLog->GetNumLayers(); ++i)
        {
            const CDmeTypedLogLayer<float>* pLayer = m_pLog->GetLayer(i);
            layers.push_back({KeyTimes(pLayer), KeyValues(pLayer), CurveTypes(pLayer)});
            EXPECT_EQ(pLayer->GetOwnerLog(), m_pLog);
        }
        return layers;
    }

    // The layers' handles, bottom first.
    std::vector<DmElementHandle_t> LayerHandles() const
    {
        std::vector<DmElementHandle_t> handles;
        for (int i = 0; i < m_pLog->GetNumLayers(); ++i)
            handles.push_back(m_pLog->GetLayer(i)->GetHandle());
        return handles;
    }

    CDmeTypedLog<float>* m_pLog = nullptr;
};

TEST_F(FlattenUndo, UndoRestoresTheLayersAndRedoFlattensAgain)
{
    const std::vector<LayerKeys> layered = Layers();
    const std::vector<DmElementHandle_t> handles = LayerHandles();
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    FlattenAsOneStep();
    const std::vector<LayerKeys> flattened = Layers();
    ASSERT_EQ(flattened.size(), 1u);
    CUtlVector<DmUndoRecordInfo> records;
    g_pDataModel->GetUndoInfo(records);
    ASSERT_EQ(records.Count(), 1);
    EXPECT_STREQ(records[0].m_pDesc, "FlattenLayers");

    g_pDataModel->Undo();
    EXPECT_EQ(Layers(), layered);
    EXPECT_EQ(LayerHandles(), handles);
    g_pDataModel->Redo();
    EXPECT_EQ(Layers(), flattened);
    g_pDataModel->Undo();
    EXPECT_EQ(Layers(), layered);

    // Dropping the history leaves no copies behind.
    g_pDataModel->Redo();
    g_pDataModel->ClearUndo();
    g_pDmElementFramework->BeginEdit();
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements - 2);
}

// Undoing the flatten puts the same layers back, so the steps before it still reach them.
TEST_F(FlattenUndo, StepsBeforeTheFlattenStillReachTheLayers)
{
    const std::vector<LayerKeys> layered = Layers();
    g_pDataModel->PushUndo("edit", "edit");
    CDmArrayRef<float>(m_pLog->GetLayer(2)->FindAttribute("values")).Set(0, 90.0f);
    g_pDataModel->PopUndo();
    const std::vector<LayerKeys> edited = Layers();
    FlattenAsOneStep();
    const std::vector<LayerKeys> flattened = Layers();

    for (int i = 0; i < 2; ++i)
    {
        g_pDataModel->Undo();
        EXPECT_EQ(Layers(), edited);
        g_pDataModel->Undo();
        EXPECT_EQ(Layers(), layered);
        g_pDataModel->Redo();
        EXPECT_EQ(Layers(), edited);
        g_pDataModel->Redo();
        EXPECT_EQ(Layers(), flattened);
    }
}

TEST_F(FlattenUndo, UndoAfterTheLayerCountChangedRestoresNothing)
{
    FlattenAsOneStep();
    const std::vector<LayerKeys> flattened = Layers();
    g_pDataModel->SetUndoEnabled(false);
    m_pLog->AddNewLayer();
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->Undo();
    EXPECT_EQ(m_pLog->GetNumLayers(), 2);
    EXPECT_EQ(Layers()[0], flattened[0]);
}

TEST_F(FlattenUndo, UndoAndRedoOfAFlattenedLogThatIsGoneDoNothing)
{
    FlattenAsOneStep();
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->DestroyElement(m_pLog->GetHandle());
    m_pLog = nullptr;
    g_pDataModel->SetUndoEnabled(true);
    // Elements of the file once unreferenced ones are gone: the record's copies of the three layers.
    auto elementsLeft = [&] {
        g_pDmElementFramework->BeginEdit();
        return g_pDataModel->NumElementsInFile(m_File);
    };
    ASSERT_EQ(elementsLeft(), 3);
    g_pDataModel->Undo();
    EXPECT_EQ(elementsLeft(), 3);
    g_pDataModel->Redo();
    EXPECT_EQ(elementsLeft(), 3);
    // The copies go with the record.
    g_pDataModel->ClearUndo();
    EXPECT_EQ(elementsLeft(), 0);
}

TEST_F(FlattenUndo, DescriptionNamesLogAndCopiesHeld)
{
    g_pDataModel->SetUndoEnabled(false);
    CUndoFlattenLayers<float> record("FlattenLayers", m_pLog, 0.0f, 0, 0);
    char expected[512];
    snprintf(expected, sizeof(expected), "flatten log %p lc[3]", static_cast<void*>(m_pLog));
    EXPECT_STREQ(record.GetDescriptionText(), expected);
    // The log was not flattened: undo puts nothing back and drops the copies.
    record.Undo();
    EXPECT_EQ(m_pLog->GetNumLayers(), 3);
    snprintf(expected, sizeof(expected), "flatten log %p lc[0]", static_cast<void*>(m_pLog));
    EXPECT_STREQ(record.GetDescriptionText(), expected);
}

}  // namespace
