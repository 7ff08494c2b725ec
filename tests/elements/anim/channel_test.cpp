/*
 * Checks how a channel moves a value from an input attribute, through its log, to an output
 * attribute, and how its mode picks the path. Each test wires a channel to attributes of a holder
 * element or a transform, sets a time where the mode needs one, runs Operate or the framework, and
 * reads the output attribute or the log's keys. The log is the shared state: play reads it, record
 * appends to it, and resolving the input may replace it to fit the input's type. Resolved
 * attributes are cached, so several tests depend on the order in which names, logs and indices are
 * set.
 */
#include <string>
#include <vector>

#include "elements/anim/dmechannel.h"
#include "elements/geometry/dmedag.h"
#include "tests/elements/logtest.h"

namespace
{

class ChannelTest : public LogTest
{
protected:
    // The mode is set before any input, output or log exists, so each test starts from an unwired
    // channel and adds only the parts it checks.
    CDmeChannel* NewChannel(int nMode)
    {
        CDmeChannel* pChannel = Make<CDmeChannel>("channel");
        pChannel->SetMode(nMode);
        return pChannel;
    }
    // An element holding attributes for channels to read and write.
    CDmElement* Holder(const char* pName = "holder") { return Create("DmElement", pName); }

    // Sets (adding when missing) a float array attribute of the element.
    static void SetFloats(CDmElement* pElement, const char* pName, const std::vector<float>& values)
    {
        // A second call with the same name refills the existing attribute instead of adding
        // another, so a channel already wired to that name goes on working with it.
        CDmAttribute* pAttribute = pElement->FindOrAddAttribute(pName, AT_FLOAT_ARRAY);
        CUtlVector<float> array;
        for (float f : values)
            array.AddToTail(f);
        pAttribute->SetValue(AT_FLOAT_ARRAY, &array);
    }

    // Writes the three input attributes directly and looks nothing up. The channel resolves the
    // names later, when its input or log is asked for or when it operates. Leaving out nIndex puts
    // "fromIndex" back to 0.
    static void SetInput(CDmeChannel* pChannel, CDmElement* pElement, const char* pName, int nIndex = 0)
    {
        pChannel->SetValue<DmElementHandle_t>("fromElement", pElement->GetHandle());
        pChannel->SetValue<CUtlString>("fromAttribute", CUtlString(pName));
        pChannel->SetValue<int>("fromIndex", nIndex);
    }
    // The time must be set before Operate, which works with the channel's current time. The record
    // test calls Operate alone to show what happens when no time was given.
    static void PlayAt(CDmeChannel* pChannel, int nTicks)
    {
        pChannel->SetCurrentTime(DmeTime_t(nTicks));
        pChannel->Operate();
    }
};

// What the readers of "-a" do: a play channel per transform component, with a log of the value type.
TEST_F(ChannelTest, ImporterPathMakesTypedLogsOnTransformOutputs)
{
    CDmeJoint* pJoint = Make<CDmeJoint>("hip");
    CDmeTransform* pTransform = pJoint->GetTransform();

    CDmeChannel* pPosition = NewChannel(CDmeChannel::MODE_PLAY);
    // SetOutput returns the attribute it resolved, so a caller can tell at once whether the name
    // exists; for a missing name it returns null, as the last check of this test shows.
    EXPECT_EQ(pPosition->SetOutput(pTransform, "position"), pTransform->GetPositionAttribute());
    CDmeTypedLog<Vector>* pPositionLog = pPosition->CreateLog<Vector>();
    ASSERT_NE(pPositionLog, nullptr);
    EXPECT_STREQ(pPositionLog->GetTypeString(), "DmeVector3Log");
    EXPECT_EQ(pPositionLog->GetDataType(), AT_VECTOR3);
    // The log must belong to the same file as the fixture's other elements, though the caller of
    // CreateLog names no file.
    EXPECT_EQ(pPositionLog->GetFileId(), m_File);
    EXPECT_EQ(pPosition->GetLog(), pPositionLog);

    CDmeChannel* pOrientation = NewChannel(CDmeChannel::MODE_PLAY);
    EXPECT_EQ(pOrientation->SetOutput(pTransform, "orientation"), pTransform->GetOrientationAttribute());
    CDmeTypedLog<Quaternion>* pOrientationLog = pOrientation->CreateLog<Quaternion>();
    ASSERT_NE(pOrientationLog, nullptr);
    EXPECT_STREQ(pOrientationLog->GetTypeString(), "DmeQuaternionLog");
    EXPECT_EQ(pOrientation->GetMode(), CDmeChannel::MODE_PLAY);
    EXPECT_EQ(pOrientation->GetToElement(), pTransform);
    // SetOutput was called without an index, which leaves "toIndex" at 0.
    EXPECT_EQ(pOrientation->GetValue<int>("toIndex"), 0);

    // A new log takes the place of the old one in "log".
    CDmeTypedLog<Vector>* pSwapped = pOrientation->CreateLog<Vector>();
    EXPECT_EQ(pSwapped, pOrientation->GetLog());
    // The output is still the quaternion "orientation", yet the log now holds vectors: CreateLog
    // goes by the type it is asked for and does not compare it with the output.
    EXPECT_EQ(pOrientation->GetLog()->GetDataType(), AT_VECTOR3);
    EXPECT_EQ(pOrientation->CreateLog(AT_QUATERNION)->GetDataType(), AT_QUATERNION);
    EXPECT_EQ(pPosition->SetOutput(pTransform, "missing"), nullptr);
}

// The log class is chosen from the attribute type. An array type gets the log of its items, since
// a channel carries one item at a time: AT_FLOAT and AT_FLOAT_ARRAY both give "DmeFloatLog".
// Element types, AT_VOID and AT_UNKNOWN have no log class.
TEST_F(ChannelTest, CreateLogFollowsTheAttributeKind)
{
    struct Case
    {
        int nType;
        const char* pLogType;  // null: no log
    };
    const Case cases[] = {
        {AT_FLOAT, "DmeFloatLog"},     {AT_FLOAT_ARRAY, "DmeFloatLog"}, {AT_TIME, "DmeTimeLog"},
        {AT_STRING, "DmeStringLog"},   {AT_VMATRIX, "DmeKMatrixLog"},   {AT_ELEMENT, nullptr},
        {AT_VOID, nullptr},            {AT_UNKNOWN, nullptr},           {AT_ELEMENT_ARRAY, nullptr},
    };
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PLAY);
    for (const Case& c : cases)
    {
        // An int log is put in first, so that the cases without a log also show that a failed
        // CreateLog empties "log" instead of leaving the earlier log there.
        pChannel->CreateLog(AT_INT);
        CDmeLog* pLog = pChannel->CreateLog(c.nType);
        if (!c.pLogType)
        {
            EXPECT_EQ(pLog, nullptr) << c.nType;
            // The handle is read straight from the attribute, because GetLog may resolve the input
            // and make a log when there is none.
            EXPECT_EQ(pChannel->GetValue<DmElementHandle_t>("log"), DMELEMENT_HANDLE_INVALID) << c.nType;
            continue;
        }
        ASSERT_NE(pLog, nullptr) << c.nType;
        EXPECT_STREQ(pLog->GetTypeString(), c.pLogType);
        EXPECT_EQ(pChannel->GetLog(), pLog);
    }
}

// Keys at 10 and 20: before the first key the first value plays, after the last the last.
TEST_F(ChannelTest, PlayClampsTheCurrentTimeToTheLog)
{
    CDmElement* pTarget = Holder();
    // The target starts at -1, a value the log never yields, so a play that writes nothing cannot
    // pass for a right one.
    pTarget->SetValue<float>("value", -1.0f);
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PLAY);
    pChannel->SetOutput(pTarget, "value");
    CDmeTypedLog<float>* pLog = pChannel->CreateLog<float>();
    SetKeys<float>(pLog->GetTopLayer(), {{10, 1.0f}, {20, 3.0f}});

    // Between keys the value is interpolated: 15 lies halfway from 10 to 20, so the result is 1 +
    // 0.5 * (3 - 1) = 2. Times 5 and 25 lie outside the keys and give 1 and 3.
    const std::pair<int, float> cases[] = {{5, 1.0f}, {10, 1.0f}, {15, 2.0f}, {20, 3.0f}, {25, 3.0f}};
    for (const auto& c : cases)
    {
        PlayAt(pChannel, c.first);
        EXPECT_FLOAT_EQ(pTarget->GetValue<float>("value"), c.second) << c.first;
    }
    // An array output takes the value at "toIndex"; an index past the array writes nothing.
    SetFloats(pTarget, "values", {0.0f, 0.0f});
    pChannel->SetOutput(pTarget, "values", 1);
    PlayAt(pChannel, 25);
    CDmArrayConstRef<float> values(pTarget->FindAttribute("values"));
    EXPECT_FLOAT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[1], 3.0f);
    // Index 2 is one past the two items. At time 5 the log yields 1, so values[1] staying at 3
    // shows that the write was dropped, and the count of 2 shows that the array did not grow to
    // take it.
    pChannel->SetValue<int>("toIndex", 2);
    PlayAt(pChannel, 5);
    EXPECT_FLOAT_EQ(values[1], 3.0f);
    EXPECT_EQ(values.Count(), 2);
}

TEST_F(ChannelTest, EmptyLogPassesTheInputThroughOrPlaysItsOwnValue)
{
    CDmElement* pHolder = Holder();
    // The input is 4, the output starts at -1 and the default set later is 9, so the number found
    // in "out" tells which source was used.
    pHolder->SetValue<float>("in", 4.0f);
    pHolder->SetValue<float>("out", -1.0f);
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PLAY);
    SetInput(pChannel, pHolder, "in");
    pChannel->SetOutput(pHolder, "out");
    // No test code made this log. Asking for it resolves the float input, and that makes an empty
    // log of the same type.
    ASSERT_NE(pChannel->GetLog(), nullptr);
    ASSERT_TRUE(pChannel->GetLog()->IsEmpty());

    PlayAt(pChannel, 0);
    EXPECT_FLOAT_EQ(pHolder->GetValue<float>("out"), 4.0f);

    // A log that uses its default value plays it even when empty.
    pChannel->GetLog()->SetValue<bool>("usedefaultvalue", true);
    pChannel->GetLog()->SetValue<float>("defaultvalue", 9.0f);
    PlayAt(pChannel, 0);
    EXPECT_FLOAT_EQ(pHolder->GetValue<float>("out"), 9.0f);

    // Without an input the empty log's own value is written: zero without a default.
    pChannel->GetLog()->SetValue<bool>("usedefaultvalue", false);
    pChannel->SetValue<CUtlString>("fromAttribute", CUtlString(""));
    pHolder->SetValue<float>("out", -1.0f);
    PlayAt(pChannel, 0);
    EXPECT_FLOAT_EQ(pHolder->GetValue<float>("out"), 0.0f);
}

TEST_F(ChannelTest, ResolvingTheInputMakesALogOfItsType)
{
    CDmElement* pHolder = Holder();
    // The array may be empty: the log's type follows the attribute's type, not its contents.
    SetFloats(pHolder, "weights", {});
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PASS);
    SetInput(pChannel, pHolder, "weights");

    // A float log stays.
    CDmeLog* pFloatLog = pChannel->CreateLog(AT_FLOAT);
    EXPECT_EQ(pChannel->GetInputAttribute(), pHolder->FindAttribute("weights"));
    EXPECT_EQ(pChannel->GetLog(), pFloatLog);

    // An int log is replaced; the old one stays in the data model.
    CDmeLog* pIntLog = pChannel->CreateLog(AT_INT);
    // Naming another attribute and then the first one again drops the cached input. Without this
    // the next GetInputAttribute would return the cached attribute and leave the int log where it
    // is.
    pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("none"));
    pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("weights"));
    ASSERT_NE(pChannel->GetInputAttribute(), nullptr);
    CDmeLog* pLog = pChannel->GetLog();
    ASSERT_NE(pLog, nullptr);
    EXPECT_NE(pLog, pIntLog);
    EXPECT_STREQ(pLog->GetTypeString(), "DmeFloatLog");
    // Replacing only changes which log the channel refers to. The old element can still be found
    // by its handle, so anything else that refers to it keeps working.
    EXPECT_EQ(g_pDataModel->GetElement(pIntLog->GetHandle()), pIntLog);

    // Without a log, asking for it resolves the input first.
    CDmeChannel* pFresh = NewChannel(CDmeChannel::MODE_PASS);
    pHolder->SetValue<Quaternion>("turn", Quaternion(0, 0, 0, 1));
    SetInput(pFresh, pHolder, "turn");
    ASSERT_NE(pFresh->GetLog(), nullptr);
    EXPECT_STREQ(pFresh->GetLog()->GetTypeString(), "DmeQuaternionLog");
}

// A log of another type set after the input was resolved is replaced on the framework's next run,
// as the copy of the channel replaces it on its first.
TEST_F(ChannelTest, ALogOfAnotherTypeSetLaterIsReplacedAsInACopy)
{
    CDmElement* pHolder = Holder();
    pHolder->SetValue<float>("value", 0.5f);
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PASS);
    SetInput(pChannel, pHolder, "value");
    CUtlVector<CDmeOperator*> operators;
    operators.AddToTail(pChannel);
    // The first run resolves and caches the input and makes the float log. The second run
    // therefore meets a channel whose input is already resolved, while its copy has yet to resolve
    // anything.
    RunOperators(operators);
    ASSERT_NE(pChannel->GetLog(), nullptr);
    ASSERT_STREQ(pChannel->GetLog()->GetTypeString(), "DmeFloatLog");

    CDmElement* pIntLog = Create("DmeIntLog", "ints");
    // The int log goes in through the attribute, past CreateLog, as any edit of "log" may do. The
    // copy is taken after this edit, so it too has to get from an int log to a float one.
    pChannel->SetValue<DmElementHandle_t>("log", pIntLog->GetHandle());
    auto* pCopy = static_cast<CDmeChannel*>(pChannel->Copy());
    operators.AddToTail(pCopy);
    RunOperators(operators);
    for (CDmeChannel* p : {pChannel, pCopy})
    {
        ASSERT_NE(p->GetLog(), nullptr);
        EXPECT_STREQ(p->GetLog()->GetTypeString(), "DmeFloatLog") << (p == pCopy ? "copy" : "channel");
    }
}

TEST_F(ChannelTest, PassThroughConvertsAndChecksIndices)
{
    CDmElement* pHolder = Holder();
    pHolder->SetValue<float>("f", 2.75f);
    pHolder->SetValue<int>("i", 0);
    const std::vector<float> floats = {1.5f, 2.5f};
    SetFloats(pHolder, "floats", floats);

    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PASS);
    SetInput(pChannel, pHolder, "f");
    pChannel->SetOutput(pHolder, "i");
    pChannel->Operate();
    // Passing a float to an int attribute cuts off the fraction: 2.75 gives 2, not 3.
    EXPECT_EQ(pHolder->GetValue<int>("i"), 2);

    struct Case
    {
        int nFrom;
        int nTo;
        float flOut0, flOut1;
    };
    // Indices come from files: those outside the arrays copy nothing.
    const Case cases[] = {{1, 0, 2.5f, 2.5f}, {0, 1, 1.5f, 1.5f}, {2, 0, 1.5f, 2.5f},
                          {-1, 0, 1.5f, 2.5f}, {0, 2, 1.5f, 2.5f}, {1, -7, 1.5f, 2.5f}};
    for (const Case& c : cases)
    {
        // The target array is refilled before each case, so a case that must copy nothing is
        // compared with {1.5, 2.5} and not with what the case before it wrote. For {1, 0}, item 1
        // of "floats" goes to item 0 of "outs", which gives {2.5, 2.5}.
        SetFloats(pHolder, "outs", floats);
        SetInput(pChannel, pHolder, "floats", c.nFrom);
        pChannel->SetOutput(pHolder, "outs", c.nTo);
        pChannel->Operate();
        CDmArrayConstRef<float> outs(pHolder->FindAttribute("outs"));
        EXPECT_FLOAT_EQ(outs[0], c.flOut0) << c.nFrom << " " << c.nTo;
        EXPECT_FLOAT_EQ(outs[1], c.flOut1) << c.nFrom << " " << c.nTo;
    }

    // The same attribute in and out copies nothing, whatever the indices.
    SetInput(pChannel, pHolder, "outs", 1);
    pChannel->SetOutput(pHolder, "outs", 0);
    pChannel->Operate();
    // "outs" still holds {1.5, 2.5} from the last case. Copying item 1 to item 0 would make the
    // first item 2.5, so 1.5 shows that the channel did nothing.
    EXPECT_FLOAT_EQ(CDmArrayConstRef<float>(pHolder->FindAttribute("outs"))[0], 1.5f);
}

TEST_F(ChannelTest, OperatorAttributesAndDirtinessFollowTheMode)
{
    CDmElement* pHolder = Holder();
    pHolder->SetValue<float>("in", 1.0f);
    pHolder->SetValue<float>("out", 0.0f);
    CDmAttribute* pIn = pHolder->FindAttribute("in");
    CDmAttribute* pOut = pHolder->FindAttribute("out");
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PASS);
    SetInput(pChannel, pHolder, "in");
    pChannel->SetOutput(pHolder, "out");

    struct Case
    {
        int nMode;
        bool bSameAttribute;
        std::vector<CDmAttribute*> inputs, outputs;
    };
    // Play reads no input attribute, since its values come from the log. When input and output are
    // the same attribute, the modes that read it list it as input only, while play, having no
    // input, still lists it as output. Mode 7 is none of the named modes and lists its attributes
    // as pass does.
    const Case cases[] = {
        {CDmeChannel::MODE_OFF, false, {}, {}},
        {CDmeChannel::MODE_PASS, false, {pIn}, {pOut}},
        {CDmeChannel::MODE_RECORD, false, {pIn}, {pOut}},
        {CDmeChannel::MODE_PLAY, false, {}, {pOut}},
        {7, false, {pIn}, {pOut}},
        {CDmeChannel::MODE_PASS, true, {pIn}, {}},
        {CDmeChannel::MODE_RECORD, true, {pIn}, {}},
        {CDmeChannel::MODE_PLAY, true, {}, {pIn}},
    };
    for (const Case& c : cases)
    {
        pChannel->SetMode(c.nMode);
        pChannel->SetOutput(pHolder, c.bSameAttribute ? "in" : "out");
        CUtlVector<CDmAttribute*> inputs, outputs;
        pChannel->GetInputAttributes(inputs);
        pChannel->GetOutputAttributes(outputs);
        EXPECT_EQ(std::vector<CDmAttribute*>(inputs.begin(), inputs.end()), c.inputs) << c.nMode;
        EXPECT_EQ(std::vector<CDmAttribute*>(outputs.begin(), outputs.end()), c.outputs) << c.nMode;
    }

    struct DirtyCase
    {
        int nMode;
        bool bInputChanged;
        int nRecordingIndex;
        bool bDirty;
    };
    // Play is dirty even when nothing changed. Pass needs a changed input. Record is dirty for a
    // changed input or for a recording index of 0, but not for -1 alone. Mode 7 stays clean even
    // with a changed input, unlike its attribute lists, which match those of pass.
    const DirtyCase dirtyCases[] = {
        {CDmeChannel::MODE_OFF, true, -1, false},   {CDmeChannel::MODE_PASS, true, -1, true},
        {CDmeChannel::MODE_PASS, false, -1, false}, {CDmeChannel::MODE_RECORD, false, 0, true},
        {CDmeChannel::MODE_RECORD, true, -1, true}, {CDmeChannel::MODE_RECORD, false, -1, false},
        {CDmeChannel::MODE_PLAY, false, -1, true},  {7, true, -1, false},
    };
    for (const DirtyCase& c : dirtyCases)
    {
        pChannel->SetMode(c.nMode);
        pChannel->SetRecordingIndex(c.nRecordingIndex);
        // The element's own dirtiness is cleared after the mode and the index are set, because it
        // would make every mode answer true and hide what the mode itself decides.
        pChannel->SetDirty(false);
        // The flag on the input outlives a case, so it is removed before each one and added only
        // where the case asks for a changed input.
        pIn->RemoveFlag(FATTRIB_OPERATOR_DIRTY);
        if (c.bInputChanged)
            pIn->AddFlag(FATTRIB_OPERATOR_DIRTY);
        EXPECT_EQ(pChannel->IsDirty(), c.bDirty) << c.nMode << " " << c.bInputChanged << " " << c.nRecordingIndex;
    }
    // A dirty channel element is dirty in every mode.
    pChannel->SetMode(CDmeChannel::MODE_OFF);
    pChannel->SetDirty(true);
    EXPECT_TRUE(pChannel->IsDirty());
}

// The cached attributes are dropped by new element or attribute names, not by new indices.
TEST_F(ChannelTest, CachedAttributesFollowTheNamesNotTheIndices)
{
    CDmElement* pFirst = Holder("first");
    CDmElement* pSecond = Holder("second");
    pFirst->SetValue<float>("x", 1.0f);
    pSecond->SetValue<float>("x", 2.0f);
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PASS);
    CDmAttribute* pCached = pChannel->SetOutput(pFirst, "x");
    SetInput(pChannel, pFirst, "x");
    // Input and output name the same attribute here, so one pointer serves to check both caches.
    ASSERT_EQ(pChannel->GetInputAttribute(), pCached);

    // Renamed, the attribute stays cached; a new one under the old name is not looked at.
    pFirst->RenameAttribute("x", "y");
    pFirst->SetValue<float>("x", 3.0f);
    // If a new index dropped the cache, the next lookup of "x" would find the attribute just added
    // with 3.0 instead of the renamed one.
    pChannel->SetValue<int>("toIndex", 1);
    pChannel->SetValue<int>("fromIndex", 1);
    EXPECT_EQ(pChannel->GetOutputAttribute(), pCached);
    EXPECT_EQ(pChannel->GetInputAttribute(), pCached);

    // Only the elements change, while both attribute names stay "x". That alone must drop the
    // cached attributes, or the channel would go on using those of the first element.
    pChannel->SetValue<DmElementHandle_t>("toElement", pSecond->GetHandle());
    pChannel->SetValue<DmElementHandle_t>("fromElement", pSecond->GetHandle());
    EXPECT_EQ(pChannel->GetOutputAttribute(), pSecond->FindAttribute("x"));
    EXPECT_EQ(pChannel->GetInputAttribute(), pSecond->FindAttribute("x"));

    // A cached attribute that is gone is looked up again.
    pSecond->RemoveAttribute("x");
    EXPECT_EQ(pChannel->GetOutputAttribute(), nullptr);
    pSecond->SetValue<float>("x", 4.0f);
    EXPECT_EQ(pChannel->GetOutputAttribute(), pSecond->FindAttribute("x"));
}

TEST_F(ChannelTest, RecordAppendsTheInputAndPlaysItBack)
{
    CDmElement* pHolder = Holder();
    pHolder->SetValue<float>("in", 0.0f);
    pHolder->SetValue<float>("out", 0.0f);
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_RECORD);
    SetInput(pChannel, pHolder, "in");
    pChannel->SetOutput(pHolder, "out");
    const auto record = [&](int nTicks, float flValue) {
        pHolder->SetValue<float>("in", flValue);
        PlayAt(pChannel, nTicks);
    };
    // The layer is fetched anew at each use, because the channel makes the log itself when it
    // first operates. The cast to a float log holds because the input is a float.
    const auto layer = [&] { return static_cast<CDmeTypedLog<float>*>(pChannel->GetLog())->GetTopLayer(); };

    // Nothing is keyed before the application gives a time.
    pHolder->SetValue<float>("in", 5.0f);
    // Operating without a time still makes the log from the input's type, but adds no key, so the
    // value 5 is not recorded.
    pChannel->Operate();
    ASSERT_NE(pChannel->GetLog(), nullptr);
    EXPECT_TRUE(pChannel->GetLog()->IsEmpty());

    record(10, 1.0f);
    record(20, 5.0f);
    EXPECT_EQ(KeyTimes(layer()), (std::vector<int>{10, 20}));
    EXPECT_FLOAT_EQ(pHolder->GetValue<float>("out"), 5.0f);

    // The first recording time stays the cut: each later step truncates there before appending.
    record(30, 2.0f);
    // The cut is at 10, the first recording time. Recording at 30 removes what lies after 10, so
    // the key at 20 goes and 30 is appended; the key at 10 stays.
    EXPECT_EQ(KeyTimes(layer()), (std::vector<int>{10, 30}));

    // Setting the same mode keeps that time; another mode forgets it.
    pChannel->SetMode(CDmeChannel::MODE_RECORD);
    record(40, 7.0f);
    EXPECT_EQ(KeyTimes(layer()), (std::vector<int>{10, 40}));
    pChannel->SetMode(CDmeChannel::MODE_PASS);
    pChannel->SetMode(CDmeChannel::MODE_RECORD);
    record(50, 3.0f);
    record(60, 8.0f);
    // Leaving record mode and coming back makes 50 the new cut. The keys at 10 and 40 lie before
    // it and stay, and the step at 60 truncates at 50, which keeps the key at 50.
    EXPECT_EQ(KeyTimes(layer()), (std::vector<int>{10, 40, 50, 60}));
    EXPECT_EQ(KeyValues(layer()), (std::vector<float>{1.0f, 7.0f, 3.0f, 8.0f}));
    EXPECT_FLOAT_EQ(pHolder->GetValue<float>("out"), 8.0f);
}

TEST_F(ChannelTest, ScaleLogTimesScalesEveryLayer)
{
    CDmeChannel* pChannel = NewChannel(CDmeChannel::MODE_PLAY);
    pChannel->ScaleLogTimes(2.0f);  // no log: nothing
    CDmeTypedLog<float>* pLog = pChannel->CreateLog<float>();
    SetKeys<float>(pLog->GetTopLayer(), {{10, 1.0f}, {25, 2.0f}});
    // The new layer becomes the top one, so the next keys go into layer 1 while layer 0 keeps its
    // own. Both are checked, because scaling only the top layer would leave the first keys
    // unscaled.
    pLog->AddNewLayer();
    SetKeys<float>(pLog->GetTopLayer(), {{12, 3.0f}});
    pChannel->ScaleLogTimes(0.5f);
    // Scaled times are rounded to the nearest whole tick: 25 * 0.5 = 12.5 becomes 13, while 10 and
    // 12 give exactly 5 and 6.
    EXPECT_EQ(KeyTimes(pLog->GetLayer(0)), (std::vector<int>{5, 13}));
    EXPECT_EQ(KeyTimes(pLog->GetLayer(1)), (std::vector<int>{6}));
}

}  // namespace
