/*
 * Checks three ways a typed log moves its keys in time: shifting the hold of a selection, warping
 * the keys in its falloffs, and spacing keys by how much the value changes. Each operation reads a
 * source layer and writes an output layer, and the tests compare the output's times, values and
 * curve types with worked results. Source keys are valued by index in the shift and warp tests, so
 * a lost or reordered key shows up in the values. Refused calls are checked by the keys they leave
 * in place.
 */
#include <utility>
#include <vector>

#include "mathlib/interpolatortypes.h"
#include "tests/elements/logtest.h"

namespace
{

class LogKeyTimes : public LogTest
{
protected:
    // The four times must ascend: outer edge of the left falloff, start of the hold, end of the
    // hold, outer edge of the right falloff. Equal neighbours, as in 100, 100, 300, 300, mean
    // there is no falloff on that side. One interpolator kind serves both falloffs.
    static DmeTimeSelectionParams_t Selection(int t0, int t1, int t2, int t3, int nKind = INTERPOLATE_LINEAR_INTERP)
    {
        DmeTimeSelectionParams_t params;
        params.times[0] = DmeTime_t(t0);
        params.times[1] = DmeTime_t(t1);
        params.times[2] = DmeTime_t(t2);
        params.times[3] = DmeTime_t(t3);
        params.interpolators[0] = params.interpolators[1] = nKind;
        return params;
    }

    // A float log whose one layer has keys at the times, valued 0, 1, 2, ...
    CDmeTypedLog<float>* Numbered(const std::vector<int>& times)
    {
        CDmeTypedLog<float>* pLog = NewLog<float>();
        for (size_t i = 0; i < times.size(); ++i)
            pLog->GetTopLayer()->SetKey(DmeTime_t(times[i]), float(i), 0);
        return pLog;
    }

    // The values Numbered gives to n keys. Comparing an output with them proves that no key was
    // dropped, merged or reordered while its time changed.
    static std::vector<float> Numbers(size_t n)
    {
        std::vector<float> values;
        for (size_t i = 0; i < n; ++i)
            values.push_back(float(i));
        return values;
    }
};

// The hold moves by the shift and each falloff stretches or shrinks to stay attached to it. With
// 100, 200, 300, 400 and a shift of 50 the hold becomes 250 to 350, so the key at 150, halfway up
// the left falloff, goes to 175, and the one at 350 goes to 375. At a shift of 100 the keys from
// 300, 350 and 400 all land on 400 and become one, which is why that list is shorter.
TEST_F(LogKeyTimes, ShiftTheHold)
{
    const std::vector<int> keys = {0, 100, 150, 200, 250, 300, 350, 400, 500};
    const struct
    {
        DmeTimeSelectionParams_t params;
        int nShift;
        std::vector<int> expected;
    } cases[] = {
        {Selection(100, 200, 300, 400), 0, keys},
        {Selection(100, 200, 300, 400), 50, {0, 100, 175, 250, 300, 350, 375, 400, 500}},
        {Selection(100, 200, 300, 400), -50, {0, 100, 125, 150, 200, 250, 325, 400, 500}},
        // Keys outside the selection keep their times; a shift up to a falloff's width squeezes
        // that falloff to its outer edge, a larger one goes no further.
        {Selection(100, 200, 300, 400), 100, {0, 100, 200, 300, 350, 400, 500}},
        {Selection(100, 200, 300, 400), 5000, {0, 100, 200, 300, 350, 400, 500}},
        {Selection(100, 200, 300, 400), -5000, {0, 100, 150, 200, 300, 400, 500}},
        // Without falloffs only the keys strictly inside the hold move.
        {Selection(100, 100, 300, 300), 50, {0, 100, 200, 250, 300, 350, 400, 500}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = Numbered(keys);
        // The output starts with a key at 1 that no expected list contains, so a layer that was
        // added to instead of replaced fails, even for a shift of 0.
        CDmeTypedLogLayer<float>* pOutput = LogWithKeys<float>({{1, 9.0f}})->GetTopLayer();
        pLog->TimeShiftLayerInSelection(c.params, DmeTime_t(c.nShift), pLog->GetTopLayer(), pOutput);
        EXPECT_EQ(KeyTimes(pOutput), c.expected) << c.nShift;
        // The source must come through unchanged when the output is another layer.
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), keys);
    }
}

TEST_F(LogKeyTimes, ShiftKeepsValuesAndWritesTheDefaultCurveType)
{
    CDmeTypedLog<float>* pLog = Numbered({0, 100, 150, 250, 300});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", Interpolator_MakeCurveType(4, 4));
    // The output belongs to a second log whose curve info is given no default type here, so the
    // 0x0404 expected below has to come from pLog, the log the method is called on.
    CDmeTypedLog<float>* pOutputLog = NewLog<float>();
    pOutputLog->GetOrCreateCurveInfo();
    pLog->TimeShiftLayerInSelection(Selection(0, 100, 200, 300), DmeTime_t(-50), pLog->GetTopLayer(),
                                    pOutputLog->GetTopLayer());
    // The hold 100 to 200 moves to 50 to 150, taking 100 to 50 and 150 to 100. The key at 250 is
    // halfway along a falloff that now runs from 150 to 300, hence 225.
    EXPECT_EQ(KeyTimes(pOutputLog->GetTopLayer()), (std::vector<int>{0, 50, 100, 225, 300}));
    EXPECT_EQ(KeyValues(pOutputLog->GetTopLayer()), Numbers(5));
    EXPECT_EQ(CurveTypes(pOutputLog->GetTopLayer()), std::vector<int>(5, 0x0404));

    // The input as the output: the keys are read before the layer is cleared.
    pLog->TimeShiftLayerInSelection(Selection(0, 100, 200, 300), DmeTime_t(-50), pLog->GetTopLayer(),
                                    pLog->GetTopLayer());
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 50, 100, 225, 300}));
}

// A key's fraction of its falloff, measured from the outer edge, is squared or square-rooted, and
// the result is rounded to the nearest tick. Squared, 25 of 100 gives 6.25 and so 6, while 250 is
// halfway in from 300 and moves to 275. Rooted, 50 gives 70.7 and so 71. Keys in the hold or
// outside the selection stay, unless they have to make way for the key before them, as 300 does in
// the last case.
TEST_F(LogKeyTimes, WarpInTheFalloffs)
{
    const std::vector<int> keys = {-10, 0, 25, 50, 75, 100, 150, 200, 250, 300, 310};
    const struct
    {
        int nKind;
        bool bSquare;
        std::vector<int> expected;
    } cases[] = {
        {INTERPOLATE_LINEAR_INTERP, true, {-10, 0, 6, 25, 56, 100, 150, 200, 275, 300, 310}},
        {INTERPOLATE_LINEAR_INTERP, false, {-10, 0, 50, 71, 87, 100, 150, 200, 229, 300, 310}},
        // Keys that would land on or before the key written before them go one tick after it.
        {INTERPOLATE_HOLD, true, {-10, 0, 1, 2, 3, 100, 150, 200, 300, 301, 310}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog = Numbered(keys);
        CDmeTypedLogLayer<float>* pOutput = NewLog<float>()->GetTopLayer();
        pLog->WarpKeyTimesInFalloff(Selection(0, 100, 200, 300, c.nKind), c.bSquare, pLog->GetTopLayer(), pOutput);
        EXPECT_EQ(KeyTimes(pOutput), c.expected) << c.nKind << " " << c.bSquare;
        // Unlike a shift, a warp never merges keys in these cases: the one-tick spacing keeps all
        // eleven, each with its value.
        EXPECT_EQ(KeyValues(pOutput), Numbers(keys.size()));
    }
}

// A null layer or one of another value type, on either side, makes the call a no-op.
TEST_F(LogKeyTimes, MissingLayersDoNothing)
{
    CDmeTypedLog<float>* pLog = Numbered({0, 10, 20});
    CDmeTypedLogLayer<int>* pInts = LogWithKeys<int>({{5, 1}})->GetTopLayer();
    const DmeTimeSelectionParams_t params = Selection(0, 5, 10, 20);
    pLog->TimeShiftLayerInSelection(params, DmeTime_t(3), pLog->GetTopLayer(), nullptr);
    pLog->TimeShiftLayerInSelection(params, DmeTime_t(3), pLog->GetTopLayer(), pInts);
    // Here the output is a valid layer that holds keys, so the input has to be checked before the
    // output is cleared; otherwise the three keys would be gone.
    pLog->WarpKeyTimesInFalloff(params, true, nullptr, pLog->GetTopLayer());
    pLog->RetimeKeysByValueChange(params, pInts, pLog->GetTopLayer());
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(KeyTimes(pInts), (std::vector<int>{5}));
}

// Retimes the log's first layer into a new layer of the same log and returns the new times,
// checking on the way that the values are carried over in order. The selection is
// default-constructed, yet the results below span the whole layer.
template <class T>
std::vector<int> Retimed(CDmeTypedLog<T>* pLog)
{
    CDmeTypedLogLayer<T>* pOutput = CastLogLayer<T>(pLog->AddNewLayer());
    pLog->RetimeKeysByValueChange(DmeTimeSelectionParams_t(), pLog->GetLayer(0), pOutput);
    EXPECT_EQ(KeyValues(pOutput), KeyValues(pLog->GetLayer(0)));
    return KeyTimes(pOutput);
}

TEST_F(LogKeyTimes, RetimeByValueChange)
{
    // Spaced by the running change; the ends stay.
    EXPECT_EQ(Retimed(LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}, {20, 3.0f}, {40, 4.0f}})),
              (std::vector<int>{0, 10, 30, 40}));
    // Falling values count by the size of the step. The steps 1, 2 and 1 add up to 4 over 40
    // ticks, so the keys land at 0, 10, 30 and 40, just as for the rising curve above.
    EXPECT_EQ(Retimed(LogWithKeys<float>({{0, 4.0f}, {1, 3.0f}, {2, 1.0f}, {40, 0.0f}})),
              (std::vector<int>{0, 10, 30, 40}));
    // The running change is 0, 30, 30, 60 over 30 ticks. Two neighbours with equal values get the
    // same time, and both keys are kept.
    EXPECT_EQ(Retimed(LogWithKeys<int>({{0, 0}, {5, -30}, {6, -30}, {30, 0}})), (std::vector<int>{0, 15, 15, 30}));
    // Vectors are measured by the length of the difference: 5, 5 and then 0. The last two keys
    // therefore share the end time 100.
    EXPECT_EQ(Retimed(LogWithKeys<Vector>({{0, Vector(0, 0, 0)}, {1, Vector(3, 4, 0)}, {2, Vector(3, 4, 5)},
                                           {100, Vector(3, 4, 5)}})),
              (std::vector<int>{0, 50, 100, 100}));

    // Copied as they are: fewer than three keys, no change, no measure.
    EXPECT_EQ(Retimed(LogWithKeys<float>({{0, 0.0f}, {3, 1.0f}})), (std::vector<int>{0, 3}));
    // The total change is 0, which leaves no proportions to space the keys by.
    EXPECT_EQ(Retimed(LogWithKeys<float>({{0, 1.0f}, {3, 1.0f}, {4, 1.0f}})), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(Retimed(LogWithKeys<KMatrix>({{0, Sample<KMatrix>(0)}, {3, Sample<KMatrix>(1)}, {4, Sample<KMatrix>(2)}})),
              (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(Retimed(LogWithKeys<CUtlString>({{0, CUtlString("a")}, {3, CUtlString("b")}, {4, CUtlString("c")}})),
              (std::vector<int>{0, 3, 4}));
}

// Each expected time is the running change divided by the total, times the layer's length. The
// rotations turn by 30, 10 and 60 degrees, so over 30 ticks the inner keys go to 9 and 12. The
// bools flip twice in 40 ticks, and each flip is worth 20. The colours step by 30, 60 and 30,
// which puts the inner keys at 7.5 and 22.5, rounded up to 8 and 23.
TEST_F(LogKeyTimes, RetimeMeasuresTheChangeOfEveryType)
{
    // Rotations by the angle between neighbours, not by each key's own rotation.
    EXPECT_EQ(Retimed(LogWithKeys<Quaternion>(
                  {{0, RotationZ(0)}, {10, RotationZ(30)}, {20, RotationZ(40)}, {30, RotationZ(100)}})),
              (std::vector<int>{0, 9, 12, 30}));
    // bool by the keys where the value flips, not by the true keys.
    EXPECT_EQ(Retimed(LogWithKeys<bool>({{0, true}, {10, true}, {20, false}, {30, false}, {40, true}})),
              (std::vector<int>{0, 0, 20, 20, 40}));
    // Times by the size of each step whichever way it goes: keys stay between the ends.
    EXPECT_EQ(Retimed(LogWithKeys<DmeTime_t>(
                  {{0, DmeTime_t(0)}, {1, DmeTime_t(10)}, {2, DmeTime_t(0)}, {30, DmeTime_t(10)}})),
              (std::vector<int>{0, 10, 20, 30}));
    // Colours by channel steps up as well as down.
    EXPECT_EQ(Retimed(LogWithKeys<Color>({{0, Color(0, 0, 0, 255)},
                                          {10, Color(30, 0, 0, 255)},
                                          {20, Color(90, 0, 0, 255)},
                                          {30, Color(60, 0, 0, 255)}})),
              (std::vector<int>{0, 8, 23, 30}));
}

TEST_F(LogKeyTimes, RetimeWritesTheDefaultCurveType)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 1.0f}, {20, 3.0f}, {40, 4.0f}});
    pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", Interpolator_MakeCurveType(6, 6));
    CDmeTypedLogLayer<float>* pOutput = CastLogLayer<float>(pLog->AddNewLayer());
    pLog->RetimeKeysByValueChange(DmeTimeSelectionParams_t(), pLog->GetLayer(0), pOutput);
    // The two curve type halves take a byte each, so 6 and 6 read as 0x0606, once for each of the
    // four keys.
    EXPECT_EQ(CurveTypes(pOutput), std::vector<int>(4, 0x0606));
}

}  // namespace
