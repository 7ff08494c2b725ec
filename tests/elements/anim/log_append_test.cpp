/*
 * Exercises how typed animation logs and their layers gain, drop and reshape keys. A typical test
 * builds a log or a bare layer through the fixture helpers, runs one editing call or a sequence of
 * appends, then compares the remaining key times, values or curve types with literal lists.
 * Reduction happens along two paths: while appending, where a new key lets the one before it be
 * judged, and in a separate pass over a finished log. Both depend on a threshold kept per value
 * type in static state, so tests that change it do so through a scope object or check that it is
 * restored.
 */
#include <cmath>
#include <string>
#include <vector>

#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

using LogAppend = LogTest;
using KeyList = std::vector<std::pair<int, float>>;

// A curve type holds two interpolator types, one in the low byte and one in the byte above, so
// linear has to be put in both halves.
constexpr int kLinear = (INTERPOLATE_LINEAR_INTERP << 8) | INTERPOLATE_LINEAR_INTERP;

// Float appends with reduction, one sequence per row; the threshold applies for the row only.
TEST_F(LogAppend, FloatSequences)
{
    const struct
    {
        const char* pName;
        float flThreshold;
        bool bRemoveRedundant;
        // Appending is not limited to the end: the new key discards the keys at or after its own
        // time. A key at 15 therefore removes the one at 20, and a key at 5 removes both 10 and
        // 20.
        KeyList appends;
        KeyList expected;
    } cases[] = {
        {"one key", 0.0f, true, {{0, 1.0f}}, {{0, 1.0f}}},
        {"two equal keys stay", 0.0f, true, {{0, 1.0f}, {1, 1.0f}}, {{0, 1.0f}, {1, 1.0f}}},
        {"same time replaces", 0.0f, true, {{0, 1.0f}, {10, 2.0f}, {10, 3.0f}}, {{0, 1.0f}, {10, 3.0f}}},
        {"before the first clears", 0.0f, true, {{10, 1.0f}, {20, 2.0f}, {5, 7.0f}}, {{5, 7.0f}}},
        {"inside cuts", 0.0f, true, {{0, 0.0f}, {10, 5.0f}, {20, 3.0f}, {15, 9.0f}},
         {{0, 0.0f}, {10, 5.0f}, {15, 9.0f}}},
        {"constant run", 0.0f, true,
         {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}, {7, 1.0f}, {8, 1.0f},
          {9, 1.0f}},
         {{0, 1.0f}, {9, 1.0f}}},
        {"exact ramp", 0.0f, true, {{0, 0.0f}, {1, 1.0f}, {2, 2.0f}, {3, 3.0f}}, {{0, 0.0f}, {3, 3.0f}}},
        {"bend kept", 0.0f, true, {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}, {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}},
        // Only the last decision is bounded: the key at 1 ends 4/3 from the final line.
        {"greedy", 1.0f, true, {{0, 0.0f}, {1, 0.0f}, {2, 2.0f}, {3, 4.0f}}, {{0, 0.0f}, {3, 4.0f}}},
        {"no reduction", 0.0f, false, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CLogThresholdScope<float> threshold(c.flThreshold);
        CDmeTypedLogLayer<float>* pLayer = NewLog<float>()->GetTopLayer();
        for (const auto& key : c.appends)
            pLayer->AppendKey(DmeTime_t(key.first), key.second, 0, c.bRemoveRedundant);
        // Times and values are gathered as pairs, so a mismatch shows which key survived and not
        // just how many.
        KeyList keys;
        for (int i = 0; i < pLayer->GetKeyCount(); ++i)
            keys.emplace_back(pLayer->GetKeyTime(i).GetTenthsOfMS(), pLayer->GetKeyValue(i));
        EXPECT_EQ(keys, c.expected);
    }
}

TEST_F(LogAppend, VectorAndRotationThresholds)
{
    // At the start-up Vector threshold 0.01 a key exactly that far from the line goes.
    for (const float x : {0.01f, 0.0101f})
    {
        CDmeTypedLogLayer<Vector>* pLayer = NewLog<Vector>()->GetTopLayer();
        pLayer->AppendKey(DmeTime_t(0), Vector(0, 0, 0), 0, true);
        pLayer->AppendKey(DmeTime_t(1), Vector(x, 0, 0), 0, true);
        // This append decides the fate of the key at 1. Both neighbours are zero, so the line is
        // zero there and x itself is the distance: 0.01 is within the limit and leaves 2 keys,
        // 0.0101 is beyond it and leaves 3.
        pLayer->AppendKey(DmeTime_t(2), Vector(0, 0, 0), 0, true);
        EXPECT_EQ(pLayer->GetKeyCount(), x == 0.01f ? 2 : 3) << x;
    }

    // -q is the rotation q.
    const Quaternion q = RotationZ(20);
    CDmeTypedLogLayer<Quaternion>* pLayer = NewLog<Quaternion>()->GetTopLayer();
    pLayer->AppendKey(DmeTime_t(0), q, 0, true);
    // All four components change sign, so a plain component comparison would see a large jump
    // here. The key has to be recognised as the same rotation as its neighbours and dropped when
    // the third one arrives.
    pLayer->AppendKey(DmeTime_t(1), Quaternion(-q.x, -q.y, -q.z, -q.w), 0, true);
    pLayer->AppendKey(DmeTime_t(2), q, 0, true);
    EXPECT_EQ(pLayer->GetKeyCount(), 2);
}

// The importers' thresholds: a joint that stands still keeps its first and last key, a moving one
// every key.
TEST_F(LogAppend, ImporterThresholdsKeepMotionOnly)
{
    // The thresholds are static per value type, so these two scopes cover all four logs below for
    // the rest of the test.
    CLogThresholdScope<Vector> positions(1e-6f);
    CLogThresholdScope<Quaternion> rotations(1e-6f);
    CDmeTypedLog<Vector>* pStill = NewLog<Vector>();
    CDmeTypedLog<Vector>* pMoving = NewLog<Vector>();
    CDmeTypedLog<Quaternion>* pStillTurn = NewLog<Quaternion>();
    CDmeTypedLog<Quaternion>* pTurning = NewLog<Quaternion>();
    const int kFrames = 50;
    for (int f = 0; f < kFrames; ++f)
    {
        const DmeTime_t t(f * 333);
        const float s = float(f) * 0.1f;
        pStill->AppendKey(t, Vector(1.5f, -2.0f, 0.25f), 0);
        // The squared term keeps the path from ever being straight: with steps of 0.1, the
        // midpoint between two neighbours' s * s lies 0.01 from the key's own value, far above
        // 1e-6, even where the sine is nearly flat.
        pMoving->AppendKey(t, Vector(s * s, std::sin(s), 3.0f), 0);
        pStillTurn->AppendKey(t, RotationZ(33.0f), 0);
        // The angle grows with the square of the frame, so each inner key is 0.5 off the mean of
        // its neighbours' angles. A constant turning speed would put the keys in line and let them
        // be dropped.
        pTurning->AppendKey(t, RotationZ(float(f * f) * 0.5f), 0);
    }
    // The last frame is 49, so the surviving end key is at 49 * 333 = 16317.
    EXPECT_EQ(KeyTimes(pStill->GetTopLayer()), (std::vector<int>{0, (kFrames - 1) * 333}));
    EXPECT_EQ(KeyTimes(pStillTurn->GetTopLayer()), (std::vector<int>{0, (kFrames - 1) * 333}));
    EXPECT_EQ(pMoving->GetTopLayer()->GetKeyCount(), kFrames);
    EXPECT_EQ(pTurning->GetTopLayer()->GetKeyCount(), kFrames);
}

TEST_F(LogAppend, HeldTypesDropOnlyRepeats)
{
    // Integers are held and not interpolated, so a key is redundant when it equals the key before
    // it. In 1, 1, 2 the middle key goes although the next value differs; in 4, 4, 4, 4 the last
    // key stays because nothing follows it to trigger the check.
    const struct
    {
        std::vector<int> values;
        std::vector<int> times;
    } cases[] = {
        {{1, 1, 2}, {0, 2}},
        {{1, 2, 2}, {0, 1, 2}},  // the next key does not matter
        {{1, 2, 3}, {0, 1, 2}},
        {{4, 4, 4, 4}, {0, 3}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<int>* pLayer = NewLog<int>()->GetTopLayer();
        for (size_t i = 0; i < c.values.size(); ++i)
            pLayer->AppendKey(DmeTime_t(int(i)), c.values[i], 0, true);
        EXPECT_EQ(KeyTimes(pLayer), c.times);
    }
}

TEST_F(LogAppend, CurveTypesGateTheReduction)
{
    CDmeTypedLog<float>* pLog = NewLog<float>();
    // With a curve info present, equal values are no longer enough: the key's curve type counts as
    // well, and this default is what it is measured against.
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    CDmeTypedLogLayer<float>* pLayer = pLog->GetTopLayer();
    pLayer->AppendKey(DmeTime_t(0), 1.0f, 0, true);
    pLayer->AppendKey(DmeTime_t(10), 1.0f, 0, true);
    // The key at 10 is judged now. It lies on the line, but it was appended with curve type 0 and
    // not the log's default, so it stays.
    pLayer->AppendKey(DmeTime_t(20), 1.0f, kLinear, true);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(CurveTypes(pLayer), (std::vector<int>{0, 0, kLinear}));
    // Now the key at 20 goes, since it carries the default type, even though its left neighbour
    // has type 0. The append at 40 removes the key at 30 in the same way.
    pLayer->AppendKey(DmeTime_t(30), 1.0f, kLinear, true);
    pLayer->AppendKey(DmeTime_t(40), 1.0f, kLinear, true);
    EXPECT_EQ(KeyTimes(pLayer), (std::vector<int>{0, 10, 40}));
    EXPECT_EQ(CurveTypes(pLayer), (std::vector<int>{0, 0, kLinear}));

    // Times have no curves: under a curve info a key compares with the invalid time, so only a key
    // holding the invalid time itself is redundant.
    CDmeTypedLog<DmeTime_t>* pTimes = NewLog<DmeTime_t>();
    pTimes->GetOrCreateCurveInfo();
    for (int i = 0; i < 3; ++i)
        pTimes->GetTopLayer()->AppendKey(DmeTime_t(i), DmeTime_t(10 * i), 0, true);
    // This key and the next repeat the value 20 already held at time 2. Without the curve info
    // such repeats would be the natural ones to drop; here they must all stay.
    pTimes->GetTopLayer()->AppendKey(DmeTime_t(3), DmeTime_t(20), 0, true);
    pTimes->GetTopLayer()->AppendKey(DmeTime_t(4), DmeTime_t(20), 0, true);
    EXPECT_EQ(KeyTimes(pTimes->GetTopLayer()), (std::vector<int>{0, 1, 2, 3, 4}));
    pTimes->GetTopLayer()->AppendKey(DmeTime_t(5), DMETIME_INVALID, 0, true);
    // The append at 6 is what removes the key at 5; until then the invalid time is simply the
    // newest key.
    pTimes->GetTopLayer()->AppendKey(DmeTime_t(6), DmeTime_t(20), 0, true);
    EXPECT_EQ(KeyTimes(pTimes->GetTopLayer()), (std::vector<int>{0, 1, 2, 3, 4, 6}));
}

// A layer no log owns compares a key with its real neighbours.
TEST_F(LogAppend, FreeLayerComparesWithItsNeighbours)
{
    CDmeTypedLogLayer<float>* pFree = CreateElement<CDmeTypedLogLayer<float>>("free", m_File);
    ASSERT_NE(pFree, nullptr);
    // The key at 1 holds 0 between two 3s and stays. The key at 2 is 1.5 off the line from 0 to 3
    // and stays too, while the key at 3 lies between equal values and goes once 4 arrives.
    for (const auto& key : KeyList{{0, 3.0f}, {1, 0.0f}, {2, 3.0f}, {3, 3.0f}, {4, 3.0f}})
        pFree->AppendKey(DmeTime_t(key.first), key.second, 0, true);
    EXPECT_EQ(KeyTimes(pFree), (std::vector<int>{0, 1, 2, 4}));
}

// Redundant-key removal ----------------------------------------------------------------------------

TEST_F(LogAppend, FloatReduction)
{
    // The slope runs from 2 to 5, with flat stretches on both sides. Without preserved ends, the
    // leading stretch shrinks to its last key and the trailing one to its first, leaving 2 and 5;
    // the keys at 3 and 4 lie on the line between them. Preserving ends adds 0 and 7 back.
    const KeyList ramp = {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 1.0f}, {4, 2.0f}, {5, 3.0f}, {6, 3.0f}, {7, 3.0f}};
    const KeyList flat = {{0, 2.0f}, {1, 2.0f}, {2, 2.0f}, {3, 2.0f}};
    const struct
    {
        const char* pName;
        KeyList keys;
        bool bPreserveEnds;
        // A negative threshold turns the pass off completely, so even exact repeats stay.
        float flThreshold;
        std::vector<int> times;
    } cases[] = {
        {"constant ends shrink", ramp, false, 0.0f, {2, 5}},
        {"ends kept", ramp, true, 0.0f, {0, 2, 5, 7}},
        {"all equal", flat, false, 0.0f, {0}},
        {"all equal, ends kept", flat, true, 0.0f, {0, 3}},
        {"coarse", {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}, {3, 1.0f}, {4, 0.0f}}, true, 2.0f, {0, 4}},
        {"switched off", ramp, false, -1.0f, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeTypedLog<float>* pLog = LogWithKeys<float>(c.keys);
        // The threshold passed to the call must not leak into the static one, which later appends
        // and reductions of float logs also use.
        const float flBefore = CDmeTypedLogLayer<float>::s_threshold;
        pLog->RemoveRedundantKeysWithThreshold(c.flThreshold, c.bPreserveEnds);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times);
        EXPECT_EQ(CDmeTypedLogLayer<float>::s_threshold, flBefore);
    }
}

TEST_F(LogAppend, ReductionOfOtherTypes)
{
    // Unlike floats, Vector keys are not removed by this pass for lying on a straight line: the
    // exact ramp keeps all four. What goes are keys close to their neighbours' values, as with
    // 0.005 between 0 and 0.01 at a threshold of 0.01.
    const struct
    {
        const char* pName;
        std::vector<float> xs;
        bool bPreserveEnds;
        std::vector<int> times;
    } cases[] = {
        {"ramp keeps every key", {0, 1, 2, 3}, true, {0, 1, 2, 3}},
        {"constant stretch keeps its ends", {0, 1, 1, 1, 1, 2}, false, {0, 1, 4, 5}},
        {"small steps go", {0, 0.005f, 0.01f}, true, {0, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeTypedLog<Vector>* pLog = NewLog<Vector>();
        // SetKey loads the values without reducing them, so the pass under test sees each one,
        // repeats included.
        for (size_t i = 0; i < c.xs.size(); ++i)
            pLog->GetTopLayer()->SetKey(DmeTime_t(int(i)), Vector(c.xs[i], 0, 0), 0);
        pLog->RemoveRedundantKeysWithThreshold(0.01f, c.bPreserveEnds);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times);
    }
}

TEST_F(LogAppend, ReductionResetsCurveTypesAndIsOneUndoStep)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 0.0f}, {20, 0.0f}, {30, 1.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    // Setting a key at a time that already exists overwrites it, so this changes only the curve
    // types and the log still has four keys.
    for (int i = 0; i < 4; ++i)
        pLog->GetTopLayer()->SetKey(pLog->GetTopLayer()->GetKeyTime(i), pLog->GetTopLayer()->GetKeyValue(i), 0x0303);
    g_pDataModel->SetFileRoot(m_File, pLog->GetHandle());
    // Counted before the reduction, so that any element it creates and leaves behind shows up as a
    // difference.
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    g_pDataModel->SetUndoEnabled(true);
    // Clearing the stack after the setup leaves the reduction as the only step that the single
    // Undo below can revert.
    g_pDataModel->ClearUndo();

    g_pDataModel->PushUndo("reduce", "reduce");
    pLog->RemoveRedundantKeys(true);
    g_pDataModel->PopUndo();
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 20, 30}));
    // The surviving keys lose their 0x0303 as well; the values and times alone would not reveal
    // that.
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements) << "the reduced layer is gone";

    g_pDataModel->Undo();
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0x0303, 0x0303, 0x0303, 0x0303}));
}

TEST_F(LogAppend, ReductionNeedsALog)
{
    // Reduction as a separate pass does nothing on a layer without an owning log, whereas
    // appending to such a layer does reduce. Four equal keys would otherwise be the easiest case
    // to shrink.
    CDmeTypedLogLayer<float>* pFree = CreateElement<CDmeTypedLogLayer<float>>("free", m_File);
    for (int i = 0; i < 4; ++i)
        pFree->SetKey(DmeTime_t(i), 1.0f, 0);
    pFree->RemoveRedundantKeysWithThreshold(0.0f, true);
    pFree->RemoveRedundantKeys(false);
    EXPECT_EQ(pFree->GetKeyCount(), 4);
}

// Layer key editing --------------------------------------------------------------------------------

TEST_F(LogAppend, TruncateAtTime)
{
    // Truncation makes the log end exactly at the given time, which can also extend it. Between
    // keys the end value is interpolated: at 15, halfway from 10 down to 0, it is 5. Past the last
    // key that key's value is held, and the old last key goes if it has become redundant; only
    // that one is judged, so the equal key at 10 stays. The result tells whether anything changed,
    // and an empty log stays empty.
    const struct
    {
        const char* pName;
        KeyList keys;
        int nTime;
        bool bChanged;
        KeyList expected;
    } cases[] = {
        {"at the last key", {{0, 0.0f}, {10, 5.0f}}, 10, false, {{0, 0.0f}, {10, 5.0f}}},
        {"at an earlier key", {{0, 0.0f}, {10, 5.0f}, {20, 1.0f}}, 10, true, {{0, 0.0f}, {10, 5.0f}}},
        {"between keys", {{0, 0.0f}, {10, 10.0f}, {20, 0.0f}}, 15, true, {{0, 0.0f}, {10, 10.0f}, {15, 5.0f}}},
        {"after equal keys", {{0, 2.0f}, {10, 2.0f}, {20, 2.0f}}, 30, true, {{0, 2.0f}, {10, 2.0f}, {30, 2.0f}}},
        {"empty", {}, 10, false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeTypedLog<float>* pLog = LogWithKeys<float>(c.keys);
        EXPECT_EQ(pLog->TruncateAtTime(DmeTime_t(c.nTime)), c.bChanged);
        KeyList keys;
        for (int i = 0; i < pLog->GetTopLayer()->GetKeyCount(); ++i)
            keys.emplace_back(pLog->GetKeyTime(i).GetTenthsOfMS(), pLog->GetTopLayer()->GetKeyValue(i));
        EXPECT_EQ(keys, c.expected);
    }
}

TEST_F(LogAppend, ClipToRange)
{
    // Value equals time here, so an interpolated boundary key is easy to check: clipping to 5..15
    // has to create 5 and 15. Where a boundary falls on an existing key, no second key appears,
    // and a range of zero length leaves one.
    const KeyList keys = {{0, 0.0f}, {10, 10.0f}, {20, 20.0f}};
    const struct
    {
        int nStart, nEnd;
        KeyList expected;
    } cases[] = {
        {5, 15, {{5, 5.0f}, {10, 10.0f}, {15, 15.0f}}},
        {0, 20, keys},
        {10, 10, {{10, 10.0f}}},
        {30, 40, {{30, 20.0f}}},  // after the last key: only the last key, moved to the start
    };
    for (const auto& c : cases)
    {
        CDmeTypedLogLayer<float>* pLayer = LogWithKeys<float>(keys)->GetTopLayer();
        pLayer->ClipToRange(DmeTime_t(c.nStart), DmeTime_t(c.nEnd));
        KeyList result;
        for (int i = 0; i < pLayer->GetKeyCount(); ++i)
            result.emplace_back(pLayer->GetKeyTime(i).GetTenthsOfMS(), pLayer->GetKeyValue(i));
        EXPECT_EQ(result, c.expected) << c.nStart << ".." << c.nEnd;
    }
}

TEST_F(LogAppend, InsertAndCopyKeys)
{
    CDmeTypedLog<float>* pPlain = LogWithKeys<float>({{0, 0.0f}, {10, 10.0f}});
    // The return value is the index of the new key, whose value is sampled from the curve at that
    // time, so inserting does not change the shape here.
    EXPECT_EQ(pPlain->InsertKeyAtTime(DmeTime_t(5), 0), 1);
    EXPECT_EQ(KeyValues(pPlain->GetTopLayer()), (std::vector<float>{0.0f, 5.0f, 10.0f}));

    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", kLinear);
    EXPECT_EQ(pLog->InsertKeyAtTime(DmeTime_t(5), kLinear), 1);
    EXPECT_FLOAT_EQ(pLog->GetTopLayer()->GetKeyValue(1), 0.5f);
    // Only the inserted key takes the requested curve type; its neighbours keep theirs.
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0, kLinear, 0}));

    CDmeTypedLog<float>* pSource = LogWithKeys<float>({{0, 100.0f}, {100, 200.0f}});
    // The destination already has a key at 5, so it is replaced and not doubled. The value is the
    // source sampled at 50, which is 150, and the key's curve type falls back to 0.
    pLog->GetTopLayer()->InsertKeyFromLayer(DmeTime_t(5), pSource->GetTopLayer(), DmeTime_t(50));
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyValue(1), 150.0f);
    EXPECT_EQ(CurveTypes(pLog->GetTopLayer()), (std::vector<int>{0, 0, 0}));

    CDmeTypedLogLayer<float>* pResampled = NewLog<float>()->GetTopLayer();
    // A stray key that must vanish, because resampling replaces the layer's content and does not
    // merge into it.
    pResampled->SetKey(DmeTime_t(999), 1.0f, 0);
    // Samples at 20, 40 and 60 give 120, 140 and 160. The flag shifts the key times so that the
    // first is 0, while the returned 60 is still in source time.
    EXPECT_EQ(pResampled->CopyResampledLayer(pSource->GetTopLayer(), DmeTime_t(20), DmeTime_t(60), true, DmeTime_t(20)),
              DmeTime_t(60));
    EXPECT_EQ(KeyTimes(pResampled), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(KeyValues(pResampled), (std::vector<float>{120.0f, 140.0f, 160.0f}));
    // A step that does not advance samples nothing instead of never ending.
    pResampled->CopyResampledLayer(pSource->GetTopLayer(), DmeTime_t(20), DmeTime_t(60), false, DmeTime_t(0));
    // The three keys from the previous call are gone too, so the layer is cleared even when
    // nothing is sampled.
    EXPECT_EQ(pResampled->GetKeyCount(), 0);
}

TEST_F(LogAppend, AppendFromAttributes)
{
    CDmElement* pSource = Create("DmElement", "source");
    pSource->SetValue("count", 3);
    CUtlVector<float> weights;
    weights.AddToTail(0.5f);
    weights.AddToTail(0.75f);
    pSource->AddAttribute("weights", AT_FLOAT_ARRAY)->SetValue(AT_FLOAT_ARRAY, &weights);
    CUtlVector<int> counts;
    counts.AddToTail(9);
    pSource->AddAttribute("counts", AT_INT_ARRAY)->SetValue(AT_INT_ARRAY, &counts);

    CDmeTypedLog<float>* pLog = NewLog<float>();
    // The integer 3 is converted to a float key. An index of -1 suits a single value, but for an
    // array it is out of range, as the calls below show.
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(0), pSource->FindAttribute("count"), -1, 0), 0);
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(10), pSource->FindAttribute("weights"), 1, 0), 1);
    // An index outside the array, or an array of another value type, appends nothing.
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(20), pSource->FindAttribute("weights"), 2, 0), -1);
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(20), pSource->FindAttribute("weights"), -1, 0), -1);
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(20), pSource->FindAttribute("counts"), 0, 0), -1);
    // A single attribute that is no number still appends a key, with value 0, and its index is
    // ignored. The result 2 also shows that the three failed calls left no key behind.
    EXPECT_EQ(pLog->AppendKeyFromAttribute(DmeTime_t(20), pSource->FindAttribute("name"), 0, 0), 2);
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{3.0f, 0.75f, 0.0f}));
}

}  // namespace
