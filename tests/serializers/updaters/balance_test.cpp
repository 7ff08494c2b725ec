// Two-sided controls from value and balance to left and right values.
#include <cmath>

#include "tests/serializers/updaters/updatertest.h"

namespace
{
using Balance = UpdaterTest;

TEST(BalanceSplit, SidesMoveTowardsTheDefault)
{
    struct Case
    {
        float value, balance, def, left, right;
    };
    // For value 1, balance 0.25 and default 0, right is 0 + (1 - 0) * 0.25 * 2 = 0.5 and left
    // stays 1. With value 0.2, balance 0 and default 0.5 the right side rises to 0.5, so the
    // default can also lie above the value.
    const Case cases[] = {
        {1, 0.25f, 0, 1, 0.5f}, {1, 0.75f, 0, 0.5f, 1}, {1, 0.5f, 0, 1, 1},
        {1, 0, 0.5f, 1, 0.5f},  {1, 1, 0, 0, 1},        {0.2f, 0, 0.5f, 0.2f, 0.5f},
    };
    for (const Case& c : cases)
    {
        float left, right;
        SplitBalanceToLeftRight(c.value, c.balance, c.def, left, right);
        EXPECT_FLOAT_EQ(left, c.left) << c.value << " " << c.balance << " " << c.def;
        EXPECT_FLOAT_EQ(right, c.right) << c.value << " " << c.balance << " " << c.def;
    }
}

// Preset entries carry no default of their own, so it is chosen by control name. With balance 0
// the right side lands exactly on that default, which makes the choice visible in the result.
TEST_F(Balance, PresetValuesSplitWithFaceControlDefaults)
{
    struct Case
    {
        const char* preset;
        const char* control;
        float balance;
        float left, right;
    };
    // The preset name is matched without regard to case ("ZeRo"), unlike the control name. The
    // forced balance of 0.5 overrides the stored one: "one" with 0.9 would otherwise give a left
    // value of 0.2.
    const Case cases[] = {
        {"smile", "JawV", 0, 1, 0.5f},     // listed: default 0.5
        {"smile", "jawv", 0, 1, 0},        // names compare with case
        {"smile", "BrowOutV", 0, 1, 0},    // not listed: default 0
        {"ZeRo", "JawV", 0, 1, 1},         // "zero" and "one" presets use balance 0.5
        {"one", "BrowOutV", 0.9f, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.preset) + " " + c.control);
        CDmElement* pPreset = E("DmePreset", c.preset);
        CDmElement* pValue = E("DmElement", c.control);
        Set<float>(pValue, "value", 1);
        Set<float>(pValue, "balance", c.balance);
        // An entry with a value but no balance is not split and keeps its single value.
        CDmElement* pPlain = E("DmElement", "plain");
        Set<float>(pPlain, "value", 0.25f);
        // Sits behind the null entry below, so its balance must survive the conversion.
        CDmElement* pAfterGap = E("DmElement", "JawV");
        Set<float>(pAfterGap, "balance", 0);
        // The first entry that does not resolve ends the preset's values.
        Arr(pPreset, "controlValues", {pValue, pPlain, nullptr, pAfterGap});
        ASSERT_TRUE(Run(ConvertBalanceToStereo, pPreset));
        EXPECT_FALSE(pValue->HasAttribute("value") || pValue->HasAttribute("balance"));
        EXPECT_FLOAT_EQ(pValue->GetValue<float>("leftValue"), c.left);
        EXPECT_FLOAT_EQ(pValue->GetValue<float>("rightValue"), c.right);
        EXPECT_EQ(DumpTree(pPlain), "#0 DmElement \"plain\"\n  value float 0.25\n");
        EXPECT_TRUE(pAfterGap->HasAttribute("balance"));
    }
}

// Here value and balance are packed in vectors: x is the value and y the balance before the step,
// x is left and y right after it, and z is carried over unchanged. Entries pair with controls by
// index.
TEST_F(Balance, CombinationOperatorsSplitStereoControls)
{
    CDmElement* pOperator = E("DmeCombinationOperator", "combo");
    auto control = [&](const char* pName, bool bStereo, int nRawNames) {
        CDmElement* p = E("DmElement", pName);
        Set<bool>(p, "stereo", bStereo);
        // The number of raw names decides the default of a stereo control: 0.5 with two names, 0
        // with one.
        CDmArrayRef<CUtlString> names(FindOrAddTyped(p, "rawControlNames", AT_STRING_ARRAY));
        for (int i = 0; i < nRawNames; ++i)
            names.AddToTail(CUtlString("raw"));
        return p;
    };
    // The fourth control has no entry in either value array, so the step must stop at the end of
    // the shorter list.
    Arr(pOperator, "controls", {control("pair", true, 2), control("single", true, 1), control("mono", false, 2),
                                control("beyond", true, 2)});
    SetArray<Vector>(pOperator, "controlValues", {Vector(1, 0, 7), Vector(1, 0.75f, 7), Vector(1, 0, 7)});
    // Value 0 with balance 1 and default 0.5 gives left 0.5 + (0 - 0.5) * 0 = 0.5 and right 0.
    // This array is also shorter than controlValues, so each array needs its own bound.
    SetArray<Vector>(pOperator, "controlValuesLagged", {Vector(0, 1, 8)});
    ASSERT_TRUE(Run(ConvertBalanceToStereo, pOperator));
    const std::vector<Vector> values = GetArray<Vector>(pOperator, "controlValues");
    EXPECT_EQ(values[0], Vector(1, 0.5f, 7));  // two raw names: default 0.5
    // Balance 0.75 with default 0 gives left 1 * 0.25 * 2 = 0.5 and right 1.
    EXPECT_EQ(values[1], Vector(0.5f, 1, 7));
    EXPECT_EQ(values[2], Vector(1, 0, 7));     // not stereo
    EXPECT_EQ(GetArray<Vector>(pOperator, "controlValuesLagged")[0], Vector(0.5f, 0, 8));

    // Without its value arrays the operator fails the update.
    CDmElement* pBroken = E("DmeCombinationOperator", "broken");
    Arr(pBroken, "controls", {});
    // Only controlValuesLagged is absent now; that alone fails the step, even with no controls to
    // convert.
    SetArray<Vector>(pBroken, "controlValues", {});
    EXPECT_FALSE(Run(ConvertBalanceToStereo, pBroken));
}

// Integer log times count tenths of a millisecond, and the step changes the attribute's type while
// keeping the numbers.
TEST_F(Balance, LogLayerTimesBecomeTimeArrays)
{
    CDmElement* pInts = E("DmeIntLogLayer", "ints");
    SetArray<int>(pInts, "times", {0, 330, 670});
    ASSERT_TRUE(Run(ConvertBalanceToStereo, pInts));
    ASSERT_TRUE(pInts->HasAttribute("times", AT_TIME_ARRAY));
    const std::vector<DmeTime_t> times = GetArray<DmeTime_t>(pInts, "times");
    ASSERT_EQ(times.size(), 3u);
    // 670 tenths are 67 ms; the count is taken over without scaling.
    EXPECT_EQ(times[2].GetTenthsOfMS(), 670);

    CDmElement* pFloats = E("DmeFloatLogLayer", "floats");
    SetArray<float>(pFloats, "times", {0.5f});
    // Times of another type, or none at all, fail the step instead of being skipped.
    EXPECT_FALSE(Run(ConvertBalanceToStereo, pFloats));
    EXPECT_FALSE(Run(ConvertBalanceToStereo, E("DmeLogLayer", "no times")));
}

// An animation set in a film clip with a stereo control, its value and balance channels in a
// channels clip, and the two result channels of the operator the value channel drives.
class BalanceScene : public Balance
{
protected:
    // Times are tenths of a millisecond, still as integers because that is the form the step
    // expects to read.
    CDmElement* Layer(const char* pName, std::initializer_list<int> times, std::initializer_list<float> values)
    {
        CDmElement* pLayer = E("DmeFloatLogLayer", pName);
        SetArray<int>(pLayer, "times", times);
        SetArray<float>(pLayer, "values", values);
        return pLayer;
    }
    // Builds the chain the step follows to reach the keys: channel, its log, then the log's
    // layers.
    CDmElement* Channel(const char* pName, CDmElement* pLayer)
    {
        CDmElement* pChannel = E("DmeChannel", pName);
        CDmElement* pLog = E("DmeFloatLog", "log");
        Arr(pLog, "layers", {pLayer});
        Ref(pChannel, "log", pLog);
        return pChannel;
    }
    // Makes a fresh scene on each call and points the members at it, so tests can call it again
    // inside a loop. Anything a test changes has to be changed after this call.
    void Build()
    {
        m_pClip = E("DmeFilmClip", "clip");
        m_pSet = E("DmeAnimationSet", "set");
        Arr(m_pClip, "animationSets", {m_pSet});
        m_pControl = E("DmElement", "smile");
        // This flag selects the split; a control without it just loses its balance.
        Set<bool>(m_pControl, "combo", true);
        Set<float>(m_pControl, "value", 0.5f);
        Set<float>(m_pControl, "balance", 0.25f);
        Set<float>(m_pControl, "defaultValue", 0.0f);
        Set<float>(m_pControl, "defaultBalance", 0.5f);
        Set<float>(m_pControl, "multilevel", 0.5f);
        // The value rises from 0 at time 0 to 1 at time 100. The lone balance key at 50 falls
        // between those two, so the merged log needs a third key there.
        m_pValueLayer = Layer("value", {0, 100}, {0, 1});
        m_pBalanceLayer = Layer("balance", {50}, {0.5f});
        m_pValueChannel = Channel("value", m_pValueLayer);
        // A recognisable mode, which the result channels must take over from the value channel.
        Set<int>(m_pValueChannel, "mode", 3);
        m_pBalanceChannel = Channel("balance", m_pBalanceLayer);
        Ref(m_pControl, "valuechannel", m_pValueChannel);
        Ref(m_pControl, "balancechannel", m_pBalanceChannel);
        Arr(m_pSet, "controls", {m_pControl});
        m_pTarget = E("DmeBalanceToStereoCalculatorOperator", "calc");
        // This link leads from the control's value channel to the operator, and from there to the
        // two result channels that read it.
        Ref(m_pValueChannel, "toElement", m_pTarget);
        m_pLeftLayer = Layer("left", {}, {});
        m_pRightLayer = Layer("right", {}, {});
        m_pLeft = Channel("left", m_pLeftLayer);
        Ref(m_pLeft, "fromElement", m_pTarget);
        // The result channels are told apart by this attribute name, not by their place in the
        // clip or their own names.
        SetStringValue(m_pLeft, "fromAttribute", "result_left");
        m_pRight = Channel("right", m_pRightLayer);
        Ref(m_pRight, "fromElement", m_pTarget);
        SetStringValue(m_pRight, "fromAttribute", "result_right");
        m_pChannels = E("DmeChannelsClip", "channels");
        // The source channels sit between the result channels, so removing them must also keep the
        // order of the rest.
        Arr(m_pChannels, "channels", {m_pLeft, m_pValueChannel, m_pBalanceChannel, m_pRight});
        Ref(m_pClip, "channelsClip", m_pChannels);
        m_pOther = E("DmeOperator", "other");
        // The null entry checks that the walk over operators copes with an empty slot; after the
        // conversion only the unrelated operator is listed.
        Arr(m_pSet, "operators", {nullptr, m_pTarget, m_pOther});
    }

public:
    // Public because tests form pointers to these members, which C++ does not allow for protected
    // members named through the base class. They hold no valid pointer until Build has run.
    CDmElement *m_pClip, *m_pSet, *m_pControl, *m_pValueLayer, *m_pBalanceLayer, *m_pValueChannel;
    CDmElement *m_pBalanceChannel, *m_pTarget, *m_pLeftLayer, *m_pRightLayer, *m_pLeft, *m_pRight;
    CDmElement *m_pChannels, *m_pOther;
};

// Covers the whole conversion of one animated control: its own values, the merged keys, the
// rewired result channels and the removal of the sources.
TEST_F(BalanceScene, ValueAndBalanceKeysMergeIntoTheResultChannels)
{
    Build();
    // Handles are taken before the run because the elements are destroyed by it; a stale handle
    // resolves to null, while a stale pointer could not be examined.
    const DmElementHandle_t hValue = m_pValueChannel->GetHandle();
    const DmElementHandle_t hValueLayer = m_pValueLayer->GetHandle();
    const DmElementHandle_t hBalanceLayer = m_pBalanceLayer->GetHandle();
    ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));

    // The control's 0.5 with balance 0.25 gives left 0.5 and right 0.25. The keys use the balance
    // log instead, a constant 0.5, so both sides receive 0, 0.5 and 1 at 0, 5 and 10 ms. The
    // multilevel attribute is gone, and the result channels now read from the control, shown as
    // the reference back to #0.
    EXPECT_EQ(DumpTree(m_pControl), "#0 DmElement \"smile\"\n"
                                    "  combo bool 1\n"
                                    "  defaultLeftValue float 0\n"
                                    "  defaultRightValue float 0\n"
                                    "  leftValue float 0.5\n"
                                    "  leftvaluechannel element #1\n"
                                    "  rightValue float 0.25\n"
                                    "  rightvaluechannel element #2\n"
                                    "#1 DmeChannel \"left\"\n"
                                    "  fromAttribute string leftValue\n"
                                    "  fromElement element #0\n"
                                    "  log element #3\n"
                                    "  mode int 3\n"
                                    "#2 DmeChannel \"right\"\n"
                                    "  fromAttribute string rightValue\n"
                                    "  fromElement element #0\n"
                                    "  log element #4\n"
                                    "  mode int 3\n"
                                    "#3 DmeFloatLog \"log\"\n"
                                    "  layers element_array [#5]\n"
                                    "#4 DmeFloatLog \"log\"\n"
                                    "  layers element_array [#6]\n"
                                    "#5 DmeFloatLogLayer \"left\"\n"
                                    "  times time_array 0.0000 0.0050 0.0100\n"
                                    "  values float_array 0 0.5 1\n"
                                    "#6 DmeFloatLogLayer \"right\"\n"
                                    "  times time_array 0.0000 0.0050 0.0100\n"
                                    "  values float_array 0 0.5 1\n");
    // The source channels and their layers are gone; so is the balance operator.
    EXPECT_EQ(g_pDataModel->GetElement(hValue), nullptr);
    EXPECT_EQ(g_pDataModel->GetElement(hValueLayer), nullptr);
    EXPECT_EQ(g_pDataModel->GetElement(hBalanceLayer), nullptr);
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pChannels, "channels"),
              (std::vector<DmElementHandle_t>{m_pLeft->GetHandle(), m_pRight->GetHandle()}));
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pSet, "operators"),
              (std::vector<DmElementHandle_t>{m_pOther->GetHandle()}));
}

// Layers whose element attributes point back at their set and at the file's root: a layer goes
// with what only it holds, while the set, the root and anything the tree still holds stay.
TEST_F(BalanceScene, ALayerReferringBackToItsSetDestroysOnlyWhatItAloneHolds)
{
    Build();
    CDmElement* pSession = E("DmElement", "session");
    Arr(pSession, "clips", {m_pClip});
    // These two links make the set and the root reachable from layers that are about to be
    // destroyed.
    Ref(m_pValueLayer, "set", m_pSet);
    Ref(m_pBalanceLayer, "session", pSession);
    CDmElement* pOwned = E("DmElement", "owned");
    CDmElement* pShared = E("DmElement", "shared");
    // The value layer is the sole holder of the first element, while the second also hangs in a
    // tree outside the session.
    Arr(m_pValueLayer, "extra", {pOwned, pShared});
    Ref(E("DmElement", "another tree"), "shared", pShared);
    const DmElementHandle_t hValueLayer = m_pValueLayer->GetHandle();
    const DmElementHandle_t hOwned = pOwned->GetHandle();
    const DmElementHandle_t hShared = pShared->GetHandle();
    CDmElement* pSecond = E("DmElement", "second");
    // This control has no channels and no defaults, so the missing defaults read as 0 and right
    // becomes 1 * 0.25 * 2 = 0.5.
    Set<bool>(pSecond, "combo", true);
    Set<float>(pSecond, "value", 1.0f);
    Set<float>(pSecond, "balance", 0.25f);
    Arr(m_pSet, "controls", {m_pControl, pSecond});

    const DmElementHandle_t hSession = pSession->GetHandle();
    ASSERT_TRUE(Run(ConvertBalanceToStereo, pSession));
    // The root has to be the same live element before anything below it is worth checking.
    ASSERT_EQ(g_pDataModel->GetElement(hSession), pSession);
    EXPECT_EQ(g_pDataModel->GetElement(hValueLayer), nullptr);
    EXPECT_EQ(g_pDataModel->GetElement(hOwned), nullptr);
    EXPECT_NE(g_pDataModel->GetElement(hShared), nullptr);
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pClip, "animationSets"),
              (std::vector<DmElementHandle_t>{m_pSet->GetHandle()}));
    // The controls after the one whose layers went are still converted.
    EXPECT_EQ(DumpTree(pSecond), "#0 DmElement \"second\"\n"
                                 "  combo bool 1\n"
                                 "  defaultLeftValue float 0\n"
                                 "  defaultRightValue float 0\n"
                                 "  leftValue float 1\n"
                                 "  rightValue float 0.5\n");
    EXPECT_EQ(GetArray<float>(m_pLeftLayer, "values"), (std::vector<float>{0, 0.5f, 1}));
}

// With one channel in both roles, a cleanup that handled value and balance separately would reach
// the same element twice.
TEST_F(BalanceScene, AChannelThatIsBothValueAndBalanceIsDestroyedOnce)
{
    Build();
    Ref(m_pControl, "balancechannel", m_pValueChannel);
    const DmElementHandle_t hValue = m_pValueChannel->GetHandle();
    const DmElementHandle_t hValueLayer = m_pValueLayer->GetHandle();
    ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));
    EXPECT_EQ(g_pDataModel->GetElement(hValue), nullptr);
    EXPECT_EQ(g_pDataModel->GetElement(hValueLayer), nullptr);
    // The scene's own balance channel stays listed because the control no longer names it as a
    // source.
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pChannels, "channels"),
              (std::vector<DmElementHandle_t>{m_pLeft->GetHandle(), m_pBalanceChannel->GetHandle(),
                                              m_pRight->GetHandle()}));
    // The value keys serve as their own balance keys: (0, 0) and (1, 1).
    EXPECT_EQ(GetArray<float>(m_pLeftLayer, "values"), (std::vector<float>{0, 0}));
    // At the second key value 1 meets balance 1 and default 0, so left becomes 0 and right stays
    // 1. At the first key the value is 0 and both sides are 0.
    EXPECT_EQ(GetArray<float>(m_pRightLayer, "values"), (std::vector<float>{0, 1}));
}

// A control two sets list, or one set twice, is converted on the first pass only: a second would
// read its removed value and balance as 0.
TEST_F(BalanceScene, AControlListedTwiceIsConvertedOnce)
{
    for (const bool bTwoSets : {true, false})
    {
        // Both variants share the assertions below, so the trace tells which one failed.
        SCOPED_TRACE(bTwoSets ? "two sets" : "twice in one list");
        Build();
        Set<float>(m_pControl, "value", 0.8f);
        Set<float>(m_pControl, "balance", 0.5f);
        Set<float>(m_pControl, "defaultValue", 0.2f);
        if (bTwoSets)
        {
            CDmElement* pSecondSet = E("DmeAnimationSet", "second set");
            // The list Build made already names this control or set, so these calls rely on Arr
            // adding to an existing array.
            Arr(pSecondSet, "controls", {m_pControl});
            Arr(m_pClip, "animationSets", {pSecondSet});
        }
        else
        {
            Arr(m_pSet, "controls", {m_pControl});
        }
        ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));
        // Balance 0.5 leaves both sides at the value. A second pass would read value 0 and
        // overwrite the 0.8.
        EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("leftValue"), 0.8f);
        EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("rightValue"), 0.8f);
        EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("defaultLeftValue"), 0.2f);
        EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("defaultRightValue"), 0.2f);
        EXPECT_EQ(GetElementValue(m_pControl, "leftvaluechannel"), m_pLeft);
        // Two value keys and one balance key give three; a repeated merge must neither add to them
        // nor clear them.
        EXPECT_EQ(GetArray<float>(m_pLeftLayer, "values").size(), 3u);
    }
}

TEST_F(BalanceScene, MalformedKeysAreReadWithinBounds)
{
    Build();
    // More values than times, and two balance keys at one time: the shorter count is used and the
    // interpolation does not divide by zero.
    m_pValueLayer->RemoveAttribute("values");
    // Only times 0 and 100 exist, so the values 5 and 6 have no time and are ignored.
    SetArray<float>(m_pValueLayer, "values", {0, 1, 5, 6});
    m_pBalanceLayer->RemoveAttribute("times");
    m_pBalanceLayer->RemoveAttribute("values");
    // The reverse mismatch: three times but two values, so the key at 60 is ignored. Both
    // remaining keys lie at 50, a span of zero length.
    SetArray<int>(m_pBalanceLayer, "times", {50, 50, 60});
    SetArray<float>(m_pBalanceLayer, "values", {0.5f, 0.5f});
    ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));
    const std::vector<float> left = GetArray<float>(m_pLeftLayer, "values");
    // Two value keys plus two balance keys; keys that share a time are both kept.
    ASSERT_EQ(left.size(), 4u);
    for (float f : left)
        EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(GetArray<DmeTime_t>(m_pLeftLayer, "times").back().GetTenthsOfMS(), 100);
}

// The result channels are looked up before anything is changed, so a failure leaves the control
// and the channel list as they were.
TEST_F(BalanceScene, MissingResultChannelFailsWithTheControlUntouched)
{
    Build();
    // The operator now has a left result but no right one.
    SetStringValue(m_pRight, "fromAttribute", "result_other");
    EXPECT_FALSE(Run(ConvertBalanceToStereo, m_pClip));
    EXPECT_TRUE(m_pControl->HasAttribute("value") && m_pControl->HasAttribute("balancechannel"));
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pChannels, "channels").size(), 4u);
}

// A set that no film clip lists is converted as well: left alone, its control would lose its value
// and default to the combo step.
TEST_F(BalanceScene, AnAnimationSetNoFilmClipListsIsConvertedToo)
{
    Build();
    // The set is now reachable only through "children", so finding it takes a walk over the tree
    // and not just over the film clips' lists.
    m_pClip->RemoveAttribute("animationSets");
    Arr(m_pClip, "children", {m_pSet});
    Set<float>(m_pControl, "value", 0.8f);
    Set<float>(m_pControl, "balance", 0.5f);
    Set<float>(m_pControl, "defaultValue", 0.2f);
    const DmElementHandle_t hValue = m_pValueChannel->GetHandle();
    // Update takes the address of the root pointer, so it gets a local one and the scene's member
    // stays as it is.
    CDmElement* pRoot = m_pClip;
    // Runs the model format's updater from version 3 instead of the single step, so the result
    // also shows what later steps make of the converted control.
    ASSERT_TRUE(g_pDataModel->FindFormatUpdater("model")->Update(&pRoot, 3));
    EXPECT_FALSE(m_pControl->HasAttribute("value"));
    EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("leftValue"), 0.8f);
    EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("rightValue"), 0.8f);
    // Both default sides are 0.2 after the split, and a plain defaultValue of 0.2 is what the
    // finished update holds.
    EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("defaultValue"), 0.2f);
    // Its channels go the same way: the result channels read the control, with the merged keys.
    EXPECT_EQ(GetElementValue(m_pControl, "leftvaluechannel"), m_pLeft);
    EXPECT_EQ(GetElementValue(m_pLeft, "fromElement"), m_pControl);
    EXPECT_EQ(GetArray<float>(m_pRightLayer, "values"), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(g_pDataModel->GetElement(hValue), nullptr);
    EXPECT_EQ(GetArray<DmElementHandle_t>(m_pChannels, "channels"),
              (std::vector<DmElementHandle_t>{m_pLeft->GetHandle(), m_pRight->GetHandle()}));
}

// The file's root, or an element between it and the film clip, in a place the step takes elements
// out of: the element stays with all it holds, and the later steps walk the same root.
TEST_F(BalanceScene, TheRootInASourcesPlaceStaysWithAllItHolds)
{
    struct Case
    {
        const char* place;
        // A pointer to member, because the table is built before Build creates the elements it
        // refers to.
        CDmElement* BalanceScene::*source;
        bool ancestor;  // an element between the root and the film clip instead of the root itself
    };
    const Case cases[] = {
        {"balance operator", &BalanceScene::m_pTarget, false},
        {"balance operator", &BalanceScene::m_pTarget, true},
        {"value channel", &BalanceScene::m_pValueChannel, false},
        {"balance channel", &BalanceScene::m_pBalanceChannel, true},
        {"value layer", &BalanceScene::m_pValueLayer, false},
        {"balance layer", &BalanceScene::m_pBalanceLayer, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.place) + (c.ancestor ? " above the film clip" : " as the root"));
        Build();
        CDmElement* pSource = this->*c.source;
        // Closes a loop: the film clip leads to the source, and the source leads back to the clip.
        // Destroying the source with what it holds would take the whole scene along.
        Ref(pSource, "clip", m_pClip);
        CDmElement* pRoot = pSource;
        if (c.ancestor)
        {
            // The chain is now session, source, film clip: the source is no longer the root, yet
            // the root reaches the clip through it.
            pRoot = E("DmElement", "session");
            Ref(pRoot, "bin", pSource);
        }
        CDmElement* const pStart = pRoot;
        ASSERT_TRUE(g_pDataModel->FindFormatUpdater("model")->Update(&pRoot, 3));
        // Update could hand back another root through the pointer; the original one must come
        // back.
        ASSERT_EQ(pRoot, pStart);
        EXPECT_EQ(GetElementValue(pSource, "clip"), m_pClip);
        EXPECT_EQ(GetArray<DmElementHandle_t>(m_pClip, "animationSets"),
                  (std::vector<DmElementHandle_t>{m_pSet->GetHandle()}));
        EXPECT_EQ(GetArray<DmElementHandle_t>(m_pSet, "controls"),
                  (std::vector<DmElementHandle_t>{m_pControl->GetHandle()}));
        // 0.5 * 0.25 * 2 = 0.25 shows that the control was converted even though its source
        // stayed.
        EXPECT_FLOAT_EQ(m_pControl->GetValue<float>("rightValue"), 0.25f);
    }
}

// A channel, layer or balance operator the step converts that the file also uses in another role:
// it stays, listed there, and only its place in the conversion goes.
TEST_F(BalanceScene, SourcesTheFileUsesElsewhereStay)
{
    struct Role
    {
        // Appears only in the failure trace; the attribute name decides how the element is listed.
        const char* name;
        const char* attribute;  // where the role lists the element
        bool onSet;             // on the animation set, else on a holder the clip lists
    };
    const Role roles[] = {
        {"another control of the set", "controls", true},
        {"another set", "animationSets", false},
        {"a preset", "presets", false},
        {"a preset group", "presetGroups", true},
        {"the model", "model", false},
        {"a joint", "jointList", false},
        {"the combination operator", "combinationOperator", false},
        {"a bookmark", "bookmarks", false},
    };
    // Each source is tried in each role on a fresh scene, since a run consumes the scene it
    // converts.
    CDmElement* BalanceScene::*const sources[] = {&BalanceScene::m_pValueChannel, &BalanceScene::m_pBalanceChannel,
                                                  &BalanceScene::m_pValueLayer, &BalanceScene::m_pTarget};
    for (const Role& role : roles)
    {
        for (CDmElement* BalanceScene::*source : sources)
        {
            Build();
            CDmElement* pSource = this->*source;
            // The name can only be read once Build has set the member for this round.
            SCOPED_TRACE(std::string(pSource->GetName()) + " as " + role.name);
            CDmElement* pHolder = role.onSet ? m_pSet : E("DmElement", "holder");
            // The holder must hang below the film clip, or the role would lie outside the tree
            // being converted.
            if (!role.onSet)
                Arr(m_pClip, "holders", {pHolder});
            // These two attributes take a single element; the other roles use an array.
            if (std::string(role.attribute) == "model" || std::string(role.attribute) == "combinationOperator")
                Ref(pHolder, role.attribute, pSource);
            else
                Arr(pHolder, role.attribute, {pSource});
            const DmElementHandle_t hSource = pSource->GetHandle();
            const DmElementHandle_t hValue = m_pValueChannel->GetHandle();
            const DmElementHandle_t hBalance = m_pBalanceChannel->GetHandle();
            const DmElementHandle_t hOperator = m_pTarget->GetHandle();
            ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));
            // Comparing through the handle shows the element was kept, and it must pass before the
            // pointer is used again below.
            ASSERT_EQ(g_pDataModel->GetElement(hSource), pSource);
            const CDmAttribute* pListing = pHolder->FindAttribute(role.attribute);
            ASSERT_NE(pListing, nullptr);
            if (pListing->GetType() == AT_ELEMENT)
                EXPECT_EQ(GetElementValue(pHolder, role.attribute), pSource);
            else
                EXPECT_NE(CDmElementArrayConstRef<>(pListing).Find(pSource), -1);
            // The conversion itself went through.
            EXPECT_EQ(GetElementValue(m_pControl, "leftvaluechannel"), m_pLeft);
            CDmElementArrayConstRef<> channels(m_pChannels->FindAttribute("channels"));
            // Both source channels leave the clip's list even when one of them survives in its
            // other role.
            EXPECT_EQ(channels.Find(hValue), -1);
            EXPECT_EQ(channels.Find(hBalance), -1);
            // Likewise the balance operator is taken out of the set's operators, whether or not it
            // was the source kept alive.
            EXPECT_EQ(CDmElementArrayConstRef<>(m_pSet->FindAttribute("operators")).Find(hOperator), -1);
        }
    }
}

// A control without combo has nothing to split: balance, its default and its channel are removed,
// and no left or right values are needed.
TEST_F(BalanceScene, ControlsWithoutComboLoseTheBalance)
{
    Build();
    Set<bool>(m_pControl, "combo", false);
    Set<bool>(m_pControl, "multi", true);
    ASSERT_TRUE(Run(ConvertBalanceToStereo, m_pClip));
    EXPECT_FALSE(m_pControl->HasAttribute("balance") || m_pControl->HasAttribute("defaultBalance") ||
                 m_pControl->HasAttribute("balancechannel"));
    // The single value stays, and so does multilevel, which a combo control loses in the same
    // step.
    EXPECT_TRUE(m_pControl->HasAttribute("value") && m_pControl->HasAttribute("multilevel"));
}
}  // namespace
