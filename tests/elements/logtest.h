// Shared helpers of the animation log tests: logs in the test's file, layers filled from key lists,
// and distinct sample values of the twelve value types.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "elements/anim/dmelog.h"
#include "elements/anim/dmetimeselection.h"
#include "mathlib/quaternion.h"
#include "tests/elements/elementtest.h"

// The twelve log value types, for typed tests.
using LogValueTypes = ::testing::Types<float, Vector, Vector2D, Vector4D, int, DmeTime_t, Quaternion, bool, Color,
                                       QAngle, KMatrix, CUtlString>;

// Distinct sample values of each type; Sample<T>(0) differs from the type's zero value.
template <class T>
T Sample(int k);

// A rotation about the z axis, in degrees.
inline Quaternion RotationZ(float flDegrees)
{
    Quaternion q;
    AxisAngleToQuaternion(Vector(0.0f, 0.0f, 1.0f), flDegrees, q);
    return q;
}

// A time selection over the four times with the two falloff kinds (linear by default).
DmeTimeSelectionParams_t Selection(int t0, int t1, int t2, int t3, int nKindIn = 6, int nKindOut = 6);

// A noise source for the jitter filter that draws at a fixed fraction of each range (1: the upper
// bound) and keeps the bounds it was asked for.
class FakeNoiseGenerator : public ILogNoiseGenerator
{
public:
    explicit FakeNoiseGenerator(float flFraction = 1.0f) : m_flFraction(flFraction) {}
    float DrawFloat(float flLo, float flHi) override;
    int DrawInt(int nLo, int nHi) override;

    float m_flFraction;
    std::vector<std::pair<float, float>> m_FloatBounds;
    std::vector<std::pair<int, int>> m_IntBounds;
};

// An edit to run on a log whose top layer is out of step. pOutput is a layer of another log; read
// takes the values the edit reads.
template <class T>
struct SkewedLayerEdit
{
    const char* pName;
    std::function<void(CDmeTypedLog<T>* pLog, CDmeTypedLogLayer<T>* pOutput, std::vector<T>& read)> edit;
};

class LogTest : public ElementTest
{
protected:
    template <class T>
    CDmeTypedLog<T>* NewLog(const char* pName = "log")
    {
        return CreateElement<CDmeTypedLog<T>>(pName, m_File);
    }

    // A log whose one layer holds the keys, set in order.
    template <class T>
    CDmeTypedLog<T>* LogWithKeys(const std::vector<std::pair<int, T>>& keys)
    {
        CDmeTypedLog<T>* pLog = NewLog<T>();
        SetKeys(pLog->GetTopLayer(), keys);
        return pLog;
    }

    // A log whose base layer holds the base keys, with a second layer on top holding the top keys.
    template <class T>
    CDmeTypedLog<T>* LogWithTwoLayers(const std::vector<std::pair<int, T>>& base,
                                      const std::vector<std::pair<int, T>>& top = {})
    {
        CDmeTypedLog<T>* pLog = LogWithKeys<T>(base);
        pLog->AddNewLayer();
        SetKeys(pLog->GetTopLayer(), top);
        return pLog;
    }

    // A layer of the log's type outside its stack, holding the keys.
    template <class T>
    static CDmeTypedLogLayer<T>* FreeLayer(CDmeTypedLog<T>* pLog, const std::vector<std::pair<int, T>>& keys)
    {
        CDmeTypedLogLayer<T>* pLayer = CreateLogLayer<T>(pLog);
        SetKeys(pLayer, keys);
        return pLayer;
    }

    template <class T>
    static void SetKeys(CDmeTypedLogLayer<T>* pLayer, const std::vector<std::pair<int, T>>& keys)
    {
        for (const auto& key : keys)
            pLayer->SetKey(DmeTime_t(key.first), key.second, 0);
    }

    // A new layer on top of the log, holding the keys.
    template <class T>
    static CDmeTypedLogLayer<T>* AddLayerWithKeys(CDmeTypedLog<T>* pLog, const std::vector<std::pair<int, T>>& keys)
    {
        CDmeTypedLogLayer<T>* pLayer = CastLogLayer<T>(pLog->AddNewLayer());
        if (pLayer)
            SetKeys(pLayer, keys);
        return pLayer;
    }

    // Runs each edit on a log of the base and top keys whose top layer was put out of step in each
    // way (the value extra past the end), and on the same log whole: what the edit reads and the keys
    // it leaves must be the same. A layer whose arrays the edit resized is left in step, and undo and redo give back
    // the arrays exactly, entries past the key count included.
    template <class T>
    void ExpectSkewedAsWhole(const std::vector<SkewedLayerEdit<T>>& edits, const std::vector<std::pair<int, T>>& base,
                             const std::vector<std::pair<int, T>>& top, const T& extra);

    // Runs the edit with undo on as the one step of a fresh history; undo stays on for Undo and Redo.
    template <class F>
    static void AsOneUndoStep(F&& edit)
    {
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        g_pDataModel->PushUndo("edit", "edit");
        edit();
        g_pDataModel->PopUndo();
    }
};

std::vector<int> KeyTimes(const CDmeLogLayer* pLayer);
// Ticks from the first to the last (included) in steps.
std::vector<int> TickRange(int nFirst, int nLast, int nStep);

template <class T>
std::vector<T> KeyValues(const CDmeTypedLogLayer<T>* pLayer)
{
    std::vector<T> values;
    for (int i = 0; i < pLayer->GetValues().Count(); ++i)
        values.push_back(pLayer->GetValues()[i]);
    return values;
}

std::vector<int> CurveTypes(const CDmeLogLayer* pLayer);

// The keys of a layer as (tick, value), up to its key count.
template <class T>
std::vector<std::pair<int, T>> Keys(const CDmeTypedLogLayer<T>* pLayer)
{
    std::vector<std::pair<int, T>> keys;
    for (int i = 0; i < pLayer->GetKeyCount(); ++i)
        keys.emplace_back(pLayer->GetKeyTime(i).GetTenthsOfMS(), pLayer->GetKeyValue(i));
    return keys;
}

// A layer's three arrays as they are, entries past the key count included.
template <class T>
struct KeyArrays
{
    std::vector<int> times;
    std::vector<T> values;
    std::vector<int> curveTypes;
    bool operator==(const KeyArrays&) const = default;
    bool InStep() const { return times.size() == values.size(); }
};

template <class T>
KeyArrays<T> ArraysOf(const CDmeTypedLogLayer<T>* pLayer)
{
    KeyArrays<T> arrays{{}, KeyValues(pLayer), CurveTypes(pLayer)};
    for (int i = 0; i < pLayer->GetTimes().Count(); ++i)
        arrays.times.push_back(pLayer->GetTimes()[i].GetTenthsOfMS());
    return arrays;
}

// Ways a layer's "times" and "values" come out of step through array edits of the attribute API.
enum class KeySkew
{
    TIME_ADDED,     // a time appended, no value
    VALUE_REMOVED,  // the last key's value removed, its time left
    VALUE_ADDED,    // a value appended, no time
};
inline const KeySkew kKeySkews[] = {KeySkew::TIME_ADDED, KeySkew::VALUE_REMOVED, KeySkew::VALUE_ADDED};
const char* KeySkewName(KeySkew skew);

// Puts the layer's arrays out of step, as one undo step with undo on (left on). The time added is
// one after the last key's; the value removed is a key added for it at that time holding extra, so
// that what a reader past the end finds there is extra.
template <class T>
void SkewKeyArrays(CDmeTypedLogLayer<T>* pLayer, KeySkew skew, const T& extra)
{
    const int n = pLayer->GetKeyCount();
    const DmeTime_t after = (n > 0 ? pLayer->GetKeyTime(n - 1) : DMETIME_ZERO) + DmeTime_t(10);
    if (skew == KeySkew::VALUE_REMOVED)
        pLayer->SetKey(after, extra, 0);
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("skew", "skew");
    CDmArrayRef<DmeTime_t> times(pLayer->FindAttribute("times"));
    CDmArrayRef<T> values(pLayer->FindAttribute("values"));
    switch (skew)
    {
    case KeySkew::TIME_ADDED: times.AddToTail(after); break;
    case KeySkew::VALUE_REMOVED:
    {
        // A shorter array set over the old one: its memory keeps the removed value.
        CUtlVector<T> shorter;
        shorter.CopyArray(values.Base(), n);
        values.GetAttribute()->SetValue(CDmArrayAttributeOp<T>::ARRAY_TYPE, &shorter);
        break;
    }
    case KeySkew::VALUE_ADDED: values.AddToTail(extra); break;
    }
    g_pDataModel->PopUndo();
}

// Quaternions equal up to sign and rounding.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float flDegrees = 1e-3f);

template <class T>
void LogTest::ExpectSkewedAsWhole(const std::vector<SkewedLayerEdit<T>>& edits,
                                  const std::vector<std::pair<int, T>>& base, const std::vector<std::pair<int, T>>& top,
                                  const T& extra)
{
    for (const SkewedLayerEdit<T>& e : edits)
    {
        for (const KeySkew skew : kKeySkews)
        {
            SCOPED_TRACE(std::string(e.pName) + ", " + KeySkewName(skew));
            CDmeTypedLog<T>* pWhole = LogWithTwoLayers<T>(base, top);
            CDmeTypedLogLayer<T>* pWholeOutput = LogWithKeys<T>({{5, extra}})->GetTopLayer();
            std::vector<T> wholeRead;
            AsOneUndoStep([&] { e.edit(pWhole, pWholeOutput, wholeRead); });
            g_pDataModel->SetUndoEnabled(false);

            CDmeTypedLog<T>* pLog = LogWithTwoLayers<T>(base, top);
            CDmeTypedLogLayer<T>* pOutput = LogWithKeys<T>({{5, extra}})->GetTopLayer();
            CDmeTypedLogLayer<T>* pSkewed = pLog->GetTopLayer();
            SkewKeyArrays(pSkewed, skew, extra);
            const KeyArrays<T> before[2] = {ArraysOf(pSkewed), ArraysOf(pOutput)};
            std::vector<T> read;
            AsOneUndoStep([&] { e.edit(pLog, pOutput, read); });
            const KeyArrays<T> after[2] = {ArraysOf(pSkewed), ArraysOf(pOutput)};

            EXPECT_EQ(read, wholeRead);
            EXPECT_EQ(Keys(pSkewed), Keys(pWhole->GetTopLayer()));
            EXPECT_EQ(Keys(pOutput), Keys(pWholeOutput));
            EXPECT_EQ(Keys(pLog->GetLayer(0)), Keys(pWhole->GetLayer(0)));
            // Edits of values alone, or of times alone, may leave the entries past the key count.
            for (int i = 0; i < 2; ++i)
            {
                const bool bResized = after[i].times.size() != before[i].times.size() ||
                                      after[i].values.size() != before[i].values.size();
                EXPECT_TRUE(!bResized || after[i].InStep()) << (i ? "output" : "edited layer");
            }

            g_pDataModel->Undo();
            EXPECT_TRUE(ArraysOf(pSkewed) == before[0] && ArraysOf(pOutput) == before[1]) << "undone";
            g_pDataModel->Redo();
            EXPECT_TRUE(ArraysOf(pSkewed) == after[0] && ArraysOf(pOutput) == after[1]) << "redone";
            g_pDataModel->SetUndoEnabled(false);
        }
    }
}
