#include <cstring>
#include <memory>
#include <vector>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/rig/dmecontrols.h"
#include "foundation/keyvalues.h"
#include "tests/elements/logtest.h"

namespace
{

// A channel recording "value" of a holder into a float log and playing it back into "out", with the
// recording state holding one record for it. The state is process-wide: every test leaves it reset.
class ChannelRecorder : public LogTest
{
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        m_pHolder = Create("DmElement", "holder");
        m_pHolder->AddAttribute("value", AT_FLOAT)->SetValue(6.0f);
        m_pHolder->AddAttribute("out", AT_FLOAT)->SetValue(99.0f);
        m_pChannel = Make<CDmeChannel>("channel");
        m_pChannel->SetValue<DmElementHandle_t>("fromElement", m_pHolder->GetHandle());
        m_pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("value"));
        m_pChannel->SetOutput(m_pHolder, "out");
        m_pChannel->SetMode(CDmeChannel::MODE_RECORD);
        m_pChannel->SetCurrentTime(DmeTime_t(15000));
        m_pLog = static_cast<CDmeTypedLog<float>*>(m_pChannel->GetLog());
        SetKeys(m_pLog->GetLayer(0), {{0, 0.0f}, {30000, 0.0f}});
        m_pLog->AddNewLayer();

        auto pRecord = std::make_unique<DmeChannelRecord_t>();
        pRecord->hChannel = m_pChannel->GetHandle();
        m_RecordingLayer.channels.push_back(std::move(pRecord));
        CDmeChannelRecorder& recorder = GetChannelRecorder();
        recorder.m_pRecordingLayer = &m_RecordingLayer;
        recorder.m_Params = Selection(0, 10000, 20000, 30000);
        recorder.m_nStateBits |= CDmeChannelRecorder::STATE_RECORDING;
        m_pChannel->SetRecordingIndex(0);
    }
    void TearDown() override
    {
        GetChannelRecorder().Reset();
        CDmeChannelRecorder::SetTransformControlQuery(m_pfnQuery);
        // The log kit's KeyValues helper hides the class name here.
        for (class KeyValues* pPreset : m_Presets)
            pPreset->Destroy();
        LogTest::TearDown();
    }

    CDmeTypedLogLayer<float>* FlatLayer(float flValue)
    {
        CDmeTypedLogLayer<float>* pLayer = CreateLogLayer<float>(m_pLog);
        for (int t = 0; t <= 30000; t += 5000)
            pLayer->SetKey(DmeTime_t(t), flValue, 0);
        return pLayer;
    }
    // A preset of the recording state naming layer data of this channel with the layers at the
    // positions; null data for a pointer the recorder did not hand out.
    DmeLayerData_t* AddPreset(const char* pName, const std::vector<std::pair<float, CDmeLogLayer*>>& layers,
                              bool bOwned = true)
    {
        static DmeLayerData_t s_Foreign;
        DmeLayerData_t* pData = bOwned ? GetChannelRecorder().NewLayerData() : &s_Foreign;
        pData->hChannel = m_pChannel->GetHandle();
        pData->layers.RemoveAll();
        for (const auto& entry : layers)
            pData->layers.AddToTail(DmeLayerData_t::Entry_t{entry.first, entry.second->GetHandle()});
        class KeyValues* pPreset = new class KeyValues(pName);
        pPreset->SetPtr("LayerData", pData);
        m_Presets.push_back(pPreset);
        GetChannelRecorder().m_Presets.AddToTail(pPreset);
        return pData;
    }
    float Out() const { return m_pHolder->GetValue<float>("out"); }
    float TopAt(int nTime) const { return m_pLog->GetTopLayer()->GetValue(DmeTime_t(nTime)); }

    CDmElement* m_pHolder = nullptr;
    CDmeChannel* m_pChannel = nullptr;
    CDmeTypedLog<float>* m_pLog = nullptr;
    DmeRecordingLayer_t m_RecordingLayer;
    std::vector<class KeyValues*> m_Presets;
    // The query the control classes installed, put back after each test.
    const TransformControlQuery_t m_pfnQuery = CDmeChannelRecorder::SetTransformControlQuery(nullptr);
};

TEST_F(ChannelRecorder, InactiveStateAppendsPlainKeys)
{
    GetChannelRecorder().m_nStateBits &= ~CDmeChannelRecorder::STATE_RECORDING;
    m_pChannel->Operate();
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{15000}));
    EXPECT_EQ(Out(), 6.0f);
}

TEST_F(ChannelRecorder, ChannelOutsideTheRecordingNeitherRecordsNorPlays)
{
    m_pChannel->SetRecordingIndex(-1);
    m_pChannel->Operate();
    EXPECT_EQ(m_pLog->GetTopLayer()->GetKeyCount(), 0);
    EXPECT_EQ(Out(), 99.0f);
}

TEST_F(ChannelRecorder, StampModesStampTheInput)
{
    m_pChannel->Operate();
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{0, 10000, 20000, 30000}));
    EXPECT_EQ(KeyValues(m_pLog->GetTopLayer()), (std::vector<float>{0.0f, 6.0f, 6.0f, 0.0f}));
    EXPECT_EQ(Out(), 6.0f);

    // While a head stamp is pending only the head is keyed.
    m_pLog->GetTopLayer()->ClearKeys();
    GetChannelRecorder().m_Params.stampPending = 1;
    m_pChannel->Operate();
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{15000}));
}

// A relative stamp is transform-relative only for an input driven by a transform control: a float
// then keeps the values below; without a control the flag is dropped and the delta is stamped.
TEST_F(ChannelRecorder, TransformRelativeNeedsATransformControl)
{
    // The query the control classes installed.
    CDmeChannelRecorder::SetTransformControlQuery(m_pfnQuery);
    GetChannelRecorder().m_Params.relative = 1;
    DmeChannelRecord_t* pRecord = GetChannelRecorder().GetChannelRecord(0);
    pRecord->transformRelative = true;
    pRecord->stampMode = 0;
    m_pChannel->Operate();
    EXPECT_EQ(TopAt(15000), 6.0f);

    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    pControl->AddAttribute("valuePosition", AT_VECTOR3);
    pControl->AddAttribute("value", AT_FLOAT)->SetValue(6.0f);
    m_pChannel->SetValue<DmElementHandle_t>("fromElement", pControl->GetHandle());
    m_pChannel->Operate();
    EXPECT_EQ(TopAt(15000), 0.0f);
}

TEST_F(ChannelRecorder, Mode3BlendsTheLayerNamingTheLog)
{
    CDmeTypedLogLayer<float>* pOther = FlatLayer(3.0f);
    CDmeTypedLogLayer<float>* pOrig = FlatLayer(8.0f);
    pOther->AddAttribute("origLog", AT_ELEMENT);
    pOrig->AddAttribute("origLog", AT_ELEMENT)->SetValue<DmElementHandle_t>(m_pLog->GetHandle());
    GetChannelRecorder().m_OrigLogLayers.AddToTail(pOther->GetHandle());
    GetChannelRecorder().m_OrigLogLayers.AddToTail(pOrig->GetHandle());
    GetChannelRecorder().m_nRecordingMode = 3;
    m_pChannel->Operate();
    EXPECT_EQ(TopAt(15000), 8.0f);
    EXPECT_EQ(Out(), 8.0f);
}

TEST_F(ChannelRecorder, Mode15BlendsTheTwoLayersBelowTheTop)
{
    SetKeys(m_pLog->GetTopLayer(), {{0, 4.0f}, {30000, 4.0f}});
    m_pLog->AddNewLayer();
    GetChannelRecorder().m_Params.intensity = 0.5f;
    GetChannelRecorder().m_nRecordingMode = 15;
    m_pChannel->Operate();
    EXPECT_EQ(KeyValues(m_pLog->GetTopLayer()), (std::vector<float>{2.0f, 2.0f}));
}

// Run by the framework's operate pass: the blend takes the top layer's keys in the selection away
// before appending, so the channel plays back the blend, not the old key at its time.
TEST_F(ChannelRecorder, Mode15ReplacesTheTopLayersKeysInTheSelection)
{
    SetKeys(m_pLog->GetTopLayer(), {{0, 4.0f}, {30000, 4.0f}});
    m_pLog->AddNewLayer();
    SetKeys(m_pLog->GetTopLayer(), {{12500, 7.0f}, {40000, 9.0f}});
    GetChannelRecorder().m_Params.intensity = 0.25f;
    GetChannelRecorder().m_nRecordingMode = 15;
    m_pChannel->SetCurrentTime(DmeTime_t(12500));
    CUtlVector<CDmeOperator*> operators;
    operators.AddToTail(m_pChannel);
    RunOperators(operators);
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{0, 30000, 40000}));
    EXPECT_EQ(Out(), 1.0f);
}

TEST_F(ChannelRecorder, PresetLayersAroundTheIntensity)
{
    CDmeChannelRecorder& recorder = GetChannelRecorder();
    recorder.m_nRecordingMode = 4;
    CDmeTypedLogLayer<float>* pA = FlatLayer(0.0f);
    CDmeTypedLogLayer<float>* pB = FlatLayer(4.0f);
    CDmeTypedLogLayer<float>* pC = FlatLayer(8.0f);
    // Skipped: a "ControlLayers" preset, a pointer the recorder did not make.
    AddPreset("controllayers", {{0.0f, pC}, {1.0f, pC}});
    AddPreset("preset", {{0.0f, pC}, {1.0f, pC}}, false);
    AddPreset("preset", {{0.0f, pA}, {1.0f, pB}});
    recorder.m_Params.intensity = 0.25f;
    m_pChannel->Operate();
    EXPECT_EQ(TopAt(15000), 1.0f);
    EXPECT_EQ(TopAt(0), 0.0f);
}

TEST_F(ChannelRecorder, PresetSegmentsAndTheirBlends)
{
    CDmeChannelRecorder& recorder = GetChannelRecorder();
    CDmeTypedLogLayer<float>* pA = FlatLayer(0.0f);
    CDmeTypedLogLayer<float>* pB = FlatLayer(4.0f);
    CDmeTypedLogLayer<float>* pC = FlatLayer(8.0f);
    DmeLayerData_t* pData = AddPreset("preset", {{0.0f, pA}, {0.5f, pB}, {1.0f, pC}});

    // The second segment: B and C mixed halfway, faded in over A.
    recorder.m_nRecordingMode = 5;
    recorder.m_Params.intensity = 0.75f;
    m_pChannel->Operate();
    EXPECT_EQ(TopAt(15000), 6.0f);
    EXPECT_EQ(TopAt(0), 0.0f);

    // Key-time modes move the keys toward the second layer's times.
    m_pLog->GetTopLayer()->ClearKeys();
    pB->ClearKeys();
    for (int t = 100; t <= 30100; t += 5000)
        pB->SetKey(DmeTime_t(t), 4.0f, 0);
    recorder.m_nRecordingMode = 12;
    recorder.m_Params.intensity = 0.5f;
    m_pChannel->Operate();
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{100, 5100, 10100, 15100, 20100, 25100, 30100}));

    // An intensity outside the positions, or a single pair, blends nothing.
    m_pLog->GetTopLayer()->ClearKeys();
    recorder.m_Params.intensity = 1.5f;
    m_pChannel->Operate();
    pData->layers.RemoveMultiple(1, 2);
    recorder.m_Params.intensity = 0.0f;
    m_pChannel->Operate();
    EXPECT_EQ(m_pLog->GetTopLayer()->GetKeyCount(), 0);
}

TEST_F(ChannelRecorder, ParametersInTheChannelsTime)
{
    CDmeClip* pOuter = Make<CDmeClip>("outer");
    pOuter->GetTimeFrame()->SetStartTime(DmeTime_t(1000));
    CDmeClip* pInner = Make<CDmeClip>("inner");
    pInner->GetTimeFrame()->SetTimeOffset(DmeTime_t(500));
    DmeChannelRecord_t* pRecord = GetChannelRecorder().GetChannelRecord(0);
    pRecord->clipStack.AddToTail(pOuter->GetHandle());
    pRecord->clipStack.AddToTail(pInner->GetHandle());
    pRecord->componentMask = LOG_COMPONENT_Z;
    pRecord->headTime = DmeTime_t(77);
    pRecord->transformRelative = true;
    GetChannelRecorder().m_nStateBits |= CDmeChannelRecorder::STATE_HEAD_FROM_OUTPUT;

    DmeTimeSelectionParams_t params;
    GetChannelRecorder().GetChannelParams(params, 0);
    EXPECT_EQ(params.times[0].GetTenthsOfMS(), -500);
    EXPECT_EQ(params.times[3].GetTenthsOfMS(), 29500);
    EXPECT_EQ(params.componentMask, LOG_COMPONENT_Z);
    EXPECT_EQ(params.headTime.GetTenthsOfMS(), 77);
    EXPECT_TRUE(params.flags & TIMESELECTION_TRANSFORM_RELATIVE);
    EXPECT_EQ(params.headAttribute, m_pHolder->FindAttribute("out"));
    EXPECT_EQ(params.headArrayIndex, -1);

    // Indices outside the recording layer leave the record untouched.
    DmeTimeSelectionParams_t untouched;
    GetChannelRecorder().GetChannelParams(untouched, 1);
    EXPECT_EQ(untouched.times[3].GetTenthsOfMS(), 0);
    EXPECT_EQ(GetChannelRecorder().GetChannelRecord(-1), nullptr);
}

TEST_F(ChannelRecorder, CapturesSnapshotTheOutputAfterPlayingBack)
{
    SetKeys(m_pLog->GetTopLayer(), {{0, 2.5f}, {30000, 2.5f}});
    GetChannelRecorder().CaptureChannelValue(0, false);
    EXPECT_EQ(Out(), 2.5f);
    GetChannelRecorder().CaptureChannelValue(0, true);
    const DmeChannelRecord_t* pRecord = GetChannelRecorder().GetChannelRecord(0);
    EXPECT_EQ(pRecord->snapshots[0].TellPut(), int(sizeof(float)));
    EXPECT_EQ(pRecord->snapshots[1].TellPut(), int(sizeof(float)));
    float flCaptured = 0.0f;
    std::memcpy(&flCaptured, pRecord->snapshots[1].Base(), sizeof(float));
    EXPECT_EQ(flCaptured, 6.0f);

    // An input driven by a transform control also keeps the control's manipulation.
    EXPECT_EQ(pRecord->manipulation.pivot, Vector(0.0f, 0.0f, 0.0f));
    CDmeChannelRecorder::SetTransformControlQuery(
        [](CDmElement*, DmeTransformManipulation_t& manipulation, CDmeChannel*&) {
            manipulation.pivot = Vector(1.0f, 2.0f, 3.0f);
            return true;
        });
    GetChannelRecorder().CaptureChannelValue(0, true);
    EXPECT_EQ(pRecord->manipulation.pivot, Vector(1.0f, 2.0f, 3.0f));
}

}  // namespace
