/*
 * Moves a value from one element's attribute to another's, directly or through a log of keys over
 * time. Operate picks the path by mode: pass copies input to output, record keys the input into
 * the log and then plays it, and play writes the log's value at the current time. Both ends are
 * found by element and attribute name and cached as handles, which OnAttributeChanged drops when
 * either part changes. While the shared recorder is active, recording instead blends or stamps log
 * layers under its time selection, using the parameters, presets and layer data it holds.
 */
#include "elements/anim/dmechannel.h"

#include "datamodel/dmattributevar.h"
#include "foundation/keyvalues.h"
#include "foundation/strtools.h"

IMPLEMENT_LISTED_ELEMENT(DmeChannel, CDmeChannel)

namespace
{
// The value a channel copies out of an attribute: the scalar itself, or element nIndex of an array
// (typed as the array's element type). Null for an index outside the array: indices come from files.
const void* ChannelValue(const CDmAttribute* pAttribute, int nIndex, DmAttributeTypeId_t& valueType)
{
    const int type = pAttribute->GetType();
    if (!IsArrayType(type))
    {
        valueType = DmAttributeTypeId_t(type);
        return pAttribute->GetValueUntyped();
    }
    const CDmUntypedArrayRef array(pAttribute);
    // On this path valueType is not written, so callers must test the pointer before using the
    // type.
    if (nIndex < 0 || nIndex >= array.Count())
        return nullptr;
    valueType = DmAttributeTypeId_t(ArrayTypeToValueType(type));
    return array.ElementPtr(nIndex);
}
}  // namespace

void CDmeChannel::OnConstruction()
{
    BaseClass::OnConstruction();
    m_FromElement.Init(this, "fromElement", FATTRIB_NEVERCOPY | FATTRIB_HAS_CALLBACK);
    m_FromAttribute.Init(this, "fromAttribute", "", FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK);
    // The index needs no callback: the cached handle names the whole attribute, and the index is
    // read afresh at each use.
    m_nFromIndex.Init(this, "fromIndex", 0, FATTRIB_TOPOLOGICAL);
    m_ToElement.Init(this, "toElement", FATTRIB_NEVERCOPY | FATTRIB_HAS_CALLBACK);
    m_ToAttribute.Init(this, "toAttribute", "", FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK);
    m_nToIndex.Init(this, "toIndex", 0, FATTRIB_TOPOLOGICAL);
    m_nMode.Init(this, "mode", MODE_PASS);
    m_Log.Init(this, "log");
    // A negative index means the channel is not part of the recording layer; IsDirty and Record
    // both test for it.
    m_nRecordingIndex = -1;
    m_nNextCurveType = 0;
    m_hInput = DMATTRIBUTE_HANDLE_INVALID;
    m_hOutput = DMATTRIBUTE_HANDLE_INVALID;
}

void CDmeChannel::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // Only the handle is dropped here; the next GetInputAttribute or GetOutputAttribute resolves
    // it again from the new element and name.
    if (pAttribute == m_FromElement.GetAttribute() || pAttribute == m_FromAttribute.GetAttribute())
        m_hInput = DMATTRIBUTE_HANDLE_INVALID;
    else if (pAttribute == m_ToElement.GetAttribute() || pAttribute == m_ToAttribute.GetAttribute())
        m_hOutput = DMATTRIBUTE_HANDLE_INVALID;
}

CDmElement* CDmeChannel::GetFromElement() const
{
    return m_FromElement.Get();
}

CDmElement* CDmeChannel::GetToElement() const
{
    return m_ToElement.Get();
}

void CDmeChannel::SetMode(int nMode)
{
    if (nMode == m_nMode)
        return;
    m_nMode.Set(nMode);
    // Makes the next timed Record start from its own current time, so it does not cut the log at a
    // time left over from an earlier mode. Setting the same mode again returns above and keeps the
    // time.
    m_LastOperatedTime = DMETIME_INVALID;
}

CDmAttribute* CDmeChannel::SetOutput(CDmElement* pElement, const char* pAttributeName, int nIndex)
{
    m_ToElement.Set(pElement);
    m_ToAttribute.Set(pAttributeName);
    m_nToIndex.Set(nIndex);
    // Resolving at once tells the caller whether the name exists on the element: the result is
    // null if it does not.
    return ResolveOutput();
}

// The cached attribute outlives an element destroyed with undo on, which must not be read or written.
CDmAttribute* CDmeChannel::GetInputAttribute()
{
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_hInput);
    // A failed resolve caches nothing, so each later call tries again and finds an attribute added
    // in the meantime.
    if (!pAttribute || !IsLiveElement(pAttribute->GetOwner()))
        return ResolveInput();
    // "log" may have been set since the input was resolved: it is kept of the input's type, as a
    // copy's first resolve makes it.
    EnsureLogOfInputType(pAttribute);
    return pAttribute;
}

CDmAttribute* CDmeChannel::GetOutputAttribute()
{
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_hOutput);
    if (pAttribute && IsLiveElement(pAttribute->GetOwner()))
        return pAttribute;
    return ResolveOutput();
}

CDmAttribute* CDmeChannel::ResolveInput()
{
    CDmAttribute* pAttribute = ResolveAttribute(GetFromElement(), m_FromAttribute, m_hInput);
    if (pAttribute)
        EnsureLogOfInputType(pAttribute);
    return pAttribute;
}

// An array input is logged by its element type, because a channel records one element. A log of
// another type is replaced by a new one, and its keys are not carried over.
void CDmeChannel::EnsureLogOfInputType(const CDmAttribute* pInput)
{
    int type = pInput->GetType();
    if (IsArrayType(type))
        type = ArrayTypeToValueType(type);
    const CDmeLog* pLog = m_Log.Get();
    if (!pLog || pLog->GetDataType() != type)
        CreateLog(type);
}

CDmAttribute* CDmeChannel::ResolveOutput()
{
    return ResolveAttribute(GetToElement(), m_ToAttribute, m_hOutput);
}

CDmAttribute* CDmeChannel::ResolveAttribute(CDmElement* pElement, const char* pName, DmAttrHandle_t& hCache)
{
    // Cleared first so that a failed lookup cannot leave the previous attribute cached.
    hCache = DMATTRIBUTE_HANDLE_INVALID;
    CDmAttribute* pAttribute = pElement && *pName ? pElement->FindAttribute(pName) : nullptr;
    if (pAttribute)
        hCache = pAttribute->GetHandle(true);
    return pAttribute;
}

CDmeLog* CDmeChannel::CreateLog(int nAttributeType)
{
    CDmeLog* pLog = CreateLogForAttributeType(nAttributeType, GetFileId());
    m_Log.Set(pLog);
    return pLog;
}

CDmeLog* CDmeChannel::GetLog()
{
    // The log's type comes from the input, so a missing log is made as a side effect of resolving
    // the input. The result is still null when no input can be found.
    if (!m_Log.Get() && m_hInput == DMATTRIBUTE_HANDLE_INVALID)
        ResolveInput();
    return m_Log.Get();
}

void CDmeChannel::ScaleLogTimes(float flScale)
{
    // Reads m_Log directly rather than through GetLog, so scaling never creates a log.
    if (CDmeLog* pLog = m_Log.Get())
        pLog->ScaleKeyTimes(flScale);
}

// Operator ---------------------------------------------------------------------------------------

bool CDmeChannel::IsDirty()
{
    if (BaseClass::IsDirty())
        return true;
    switch (m_nMode)
    {
    case MODE_PLAY:
        // Playback depends on the current time, not just on a changed input, so it counts as dirty
        // on every check.
        return true;
    case MODE_RECORD:
        // A channel in the recording layer has to run even when its input is unchanged; others
        // fall through to the same input test as pass mode.
        if (m_nRecordingIndex >= 0)
            return true;
        [[fallthrough]];
    case MODE_PASS:
    {
        const CDmAttribute* pInput = GetInputAttribute();
        return pInput && pInput->IsFlagSet(FATTRIB_OPERATOR_DIRTY);
    }
    default:
        return false;
    }
}

void CDmeChannel::Operate()
{
    switch (m_nMode)
    {
    case MODE_PASS:
        Pass();
        break;
    case MODE_RECORD:
        Record();
        break;
    case MODE_PLAY:
        Play(false);
        break;
    default:
        break;
    }
}

void CDmeChannel::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    if (m_nMode == MODE_OFF || m_nMode == MODE_PLAY)
        return;
    if (CDmAttribute* pInput = GetInputAttribute())
        attrs.AddToTail(pInput);
}

void CDmeChannel::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    if (m_nMode == MODE_OFF)
        return;
    CDmAttribute* pOutput = GetOutputAttribute();
    // When input and output are the same attribute, pass and record report no output; otherwise
    // the channel would appear to depend on itself.
    if ((m_nMode == MODE_PASS || m_nMode == MODE_RECORD) && GetInputAttribute() == pOutput)
        return;
    if (pOutput)
        attrs.AddToTail(pOutput);
}

void CDmeChannel::Pass()
{
    CDmAttribute* pInput = GetInputAttribute();
    CDmAttribute* pOutput = GetOutputAttribute();
    // The comparison is between whole attributes, so two different elements of one array are not
    // copied either.
    if (!pInput || !pOutput || pInput == pOutput)
        return;
    DmAttributeTypeId_t valueType = AT_UNKNOWN;
    const void* pValue = ChannelValue(pInput, m_nFromIndex, valueType);
    if (!pValue)
        return;
    // For an array output just the element at m_nToIndex is written; a scalar output ignores that
    // index.
    if (IsArrayType(pOutput->GetType()))
        CDmUntypedArrayRef(pOutput).Set(m_nToIndex, valueType, pValue);
    else
        pOutput->SetValue(valueType, pValue);
}

void CDmeChannel::Play(bool bForce)
{
    CDmAttribute* pOutput = GetOutputAttribute();
    if (!pOutput)
        return;
    const CDmeLog* pLog = GetLog();
    if (!pLog)
        return;
    DmeTime_t time = m_CurrentTime;
    // Outside the log's range the nearest end is used: a log running from 2 s to 5 s is read at 5
    // s when the current time is 7 s.
    time.Clamp(pLog->GetBeginTime(), pLog->GetEndTime());
    // The input is passed through only if the log is empty, has no default value in use, an input
    // resolves and the call is not forced. bForce lets CaptureChannelValue get the log's own
    // answer even then.
    if (bForce || !pLog->IsEmpty() || pLog->IsUsingDefaultValue() || !GetInputAttribute())
        pLog->CopyValueToAttribute(time, pOutput, m_nToIndex);
    else
        Pass();
}

void CDmeChannel::Record()
{
    CDmAttribute* pInput = GetInputAttribute();
    if (!pInput)
        return;
    CDmeLog* pLog = GetLog();
    if (!pLog)
        return;
    // Until the application gives a time there is nothing to key: a key at the invalid time would
    // sort before every real key.
    const bool bTimed = m_CurrentTime.IsValid();
    // On the first timed run both times become equal, so the truncation below is skipped and the
    // existing log is not cut.
    if (bTimed && !m_LastOperatedTime.IsValid())
        m_LastOperatedTime = m_CurrentTime;
    if (GetChannelRecorder().IsActive())
    {
        // A channel outside the recording layer neither records nor plays back.
        if (m_nRecordingIndex < 0)
            return;
        if (bTimed)
            RecordThroughTimeSelection(pLog, pInput);
        Play(false);
        return;
    }
    if (bTimed)
    {
        // With a last time of 1 s and a current time of 1.5 s, the log is cut at 1 s before the
        // key at 1.5 s is appended. At an unchanged time nothing is cut.
        if (m_CurrentTime != m_LastOperatedTime)
            pLog->TruncateAtTime(m_LastOperatedTime);
        pLog->AppendKeyFromAttribute(m_CurrentTime, pInput, m_nFromIndex, m_nNextCurveType);
        // The curve type is one-shot: it applies to the key just appended and then falls back to
        // 0.
        m_nNextCurveType = 0;
    }
    // The output is written from the log, so it shows what was recorded.
    Play(false);
}

// Recording through a time selection -----------------------------------------------------------------

namespace
{
// Modes sent to BlendKeyTimes rather than to the two- and three-layer blends. All four lie within
// the 4 to 16 range that RecordThroughTimeSelection tests first.
bool IsKeyTimeBlendMode(int nMode)
{
    return nMode == 9 || nMode == 12 || nMode == 13 || nMode == 14;
}
}  // namespace

// Finds the layer data whose channel owns this log, going through the recorder's presets and
// skipping the one named "ControlLayers". Returns null if no preset matches, and the blend modes
// then leave the log alone.
DmeLayerData_t* CDmeChannel::FindLayerDataForLog(const CDmeLog* pLog) const
{
    const CDmeChannelRecorder& recorder = GetChannelRecorder();
    for (int i = 0; i < recorder.m_Presets.Count(); ++i)
    {
        KeyValues* pPreset = recorder.m_Presets[i];
        if (!pPreset || K_CompareStringsNoCase(pPreset->GetName(), "ControlLayers") == 0)
            continue;
        void* pData = pPreset->GetPtr("LayerData");
        // A pointer the recorder did not hand out may point anywhere by now.
        if (!recorder.OwnsLayerData(pData))
            continue;
        DmeLayerData_t* pLayerData = static_cast<DmeLayerData_t*>(pData);
        // GetLog below can create and set a log while this is only searching, so undo is suspended
        // around it.
        CUndoSuspendGuard suspend;
        CDmeChannel* pChannel = GetElement<CDmeChannel>(pLayerData->hChannel);
        if (pChannel && pChannel->GetLog() == pLog)
            return pLayerData;
    }
    return nullptr;
}

// Modes 3 and 15 have their own blends, the rest of 4 to 16 except 10 blend a pair of preset
// layers, and whatever remains, 10 included, stamps the input's value. Each blend branch returns,
// so no mode is applied twice.
void CDmeChannel::RecordThroughTimeSelection(CDmeLog* pLog, CDmAttribute* pInput)
{
    CDmeChannelRecorder& recorder = GetChannelRecorder();
    DmeTimeSelectionParams_t params;
    recorder.GetChannelParams(params, m_nRecordingIndex);
    const int nMode = recorder.m_nRecordingMode;

    if (nMode == 3)
    {
        for (int i = 0; i < recorder.m_OrigLogLayers.Count(); ++i)
        {
            CDmeLogLayer* pLayer = GetElement<CDmeLogLayer>(recorder.m_OrigLogLayers[i]);
            const CDmAttribute* pOrigLog = pLayer ? pLayer->FindAttribute("origLog") : nullptr;
            // The type is tested before GetValue reads the attribute as an element handle. The
            // first layer whose "origLog" names this log is used and the search ends.
            if (pOrigLog && pOrigLog->GetType() == AT_ELEMENT &&
                pOrigLog->GetValue<DmElementHandle_t>() == pLog->GetHandle())
            {
                pLog->BlendLayerIntoTop(params, pLayer);
                break;
            }
        }
        return;
    }

    if (nMode == 15)
    {
        const int n = pLog->GetNumLayers();
        // The top layer receives the blend of the two beneath it: with four layers, 1 and 2 are
        // blended into 3. Fewer than three leaves the log as it is.
        if (n > 2)
            pLog->BlendTwoLayers(pLog->GetLayer(n - 3), pLog->GetLayer(n - 2), pLog->GetLayer(n - 1), params, true,
                                 false, false, 0);
        return;
    }

    if (nMode >= 4 && nMode <= 16 && nMode != 10)
    {
        const DmeLayerData_t* pLayerData = FindLayerDataForLog(pLog);
        if (!pLayerData)
            return;
        DmeTimeSelectionParams_t blend = params;
        // The pair of layers whose positions hold the intensity; none (fewer than two pairs, or an
        // intensity outside them) leaves the log as it is.
        const CUtlVector<DmeLayerData_t::Entry_t>& layers = pLayerData->layers;
        int nPair = -1;
        for (int i = 0; i + 1 < layers.Count(); ++i)
        {
            const float lo = layers[i].position;
            const float hi = layers[i + 1].position;
            // Both ends are inclusive and the first match wins. With positions 0, 0.5 and 1, an
            // intensity of 0.75 picks the second pair and becomes (0.75 - 0.5) / 0.5 = 0.5, while
            // exactly 0.5 picks the first pair and becomes 1.
            if (blend.intensity < lo || blend.intensity > hi)
                continue;
            nPair = i;
            // Two layers at one position would divide by zero; an intensity equal to both gives 1.
            if (lo == hi)
                blend.intensity = blend.intensity >= hi ? 1.0f : 0.0f;
            else
                blend.intensity = (blend.intensity - lo) / (hi - lo);
            break;
        }
        if (nPair < 0)
            return;
        const CDmeLogLayer* pA = GetElement<CDmeLogLayer>(layers[nPair].hLayer);
        const CDmeLogLayer* pB = GetElement<CDmeLogLayer>(layers[nPair + 1].hLayer);
        // Both layers need the same, nonzero number of keys; otherwise nothing is blended.
        if (!pA || !pB || pA->GetKeyCount() == 0 || pA->GetKeyCount() != pB->GetKeyCount())
            return;
        CDmeLogLayer* pTop = pLog->GetLayer(pLog->GetNumLayers() - 1);
        if (IsKeyTimeBlendMode(nMode))
            pLog->BlendKeyTimes(pA, pB, pTop, blend, DmeTime_t(pLayerData->nTimeOffset), nMode == 9 || nMode == 14);
        else if (nPair > 0)
            pLog->BlendThreeLayers(GetElement<CDmeLogLayer>(layers[0].hLayer), pA, pB, pTop, blend, false,
                                   pLayerData->nTimeOffset);
        else
            pLog->BlendTwoLayers(pA, pB, pTop, blend, false, true, false, pLayerData->nTimeOffset);
        return;
    }

    // The remaining modes stamp the input's value.
    DmeLogTransformParams_t transform;
    DmeTransformManipulation_t manipulation;
    CDmeChannel* pOrientationChannel = nullptr;
    const DmeChannelRecord_t* pRecord = recorder.GetChannelRecord(m_nRecordingIndex);
    if (pRecord && CDmeChannelRecorder::GetTransformControl(GetFromElement(), manipulation, pOrientationChannel))
    {
        transform.manipulationTransform = manipulation.transform;
        transform.manipulationRotationA = manipulation.rotationA;
        transform.manipulationRotationB = manipulation.rotationB;
        transform.manipulationPivot = manipulation.pivot;
        transform.mode = nMode;
        transform.clipStack = &pRecord->clipStack;
        transform.enable = pRecord->enable;
        transform.tracks[0] = pRecord->transformTrack;
        // m_pRecordingLayer cannot be null here, because GetChannelRecord returns a record only
        // when a layer is set.
        transform.tracks[1] = recorder.m_pRecordingLayer->transformTrack;
        CDmeLog* pRotationLog = pOrientationChannel ? pOrientationChannel->GetLog() : nullptr;
        // The static_cast below checks nothing at run time, so the log's data type must be
        // confirmed first.
        if (pRotationLog && pRotationLog->GetDataType() == AT_QUATERNION)
            transform.rotationLog = static_cast<CDmeTypedLog<Quaternion>*>(pRotationLog);
    }
    else
    {
        // GetChannelParams may have set this flag from the record, but without a manipulation
        // there is no transform to be relative to.
        params.flags &= ~TIMESELECTION_TRANSFORM_RELATIVE;
    }
    recorder.CaptureChannelValue(m_nRecordingIndex, true);
    // Stamping is unlimited only when the recorder asks for it and STATE_KEEP_LIMIT is clear; the
    // call below takes the inverse.
    const bool bUnlimited =
        recorder.m_nUnlimitedStamping != 0 && !(recorder.m_nStateBits & CDmeChannelRecorder::STATE_KEEP_LIMIT);
    pLog->StampValueFromAttribute(m_CurrentTime, m_LastOperatedTime, params, transform, pInput, m_nFromIndex,
                                  !bUnlimited, -1);
}

// While no query is installed, GetTransformControl returns false and values are stamped without a
// transform.
TransformControlQuery_t CDmeChannelRecorder::s_pfnTransformControlQuery = nullptr;

CDmeChannelRecorder::CDmeChannelRecorder() = default;

CDmeChannelRecorder::~CDmeChannelRecorder() = default;

CDmeChannelRecorder& GetChannelRecorder()
{
    // Made on first use, after the data model, so it is gone before the data model is.
    static CDmeChannelRecorder s_Recorder;
    return s_Recorder;
}

bool CDmeChannelRecorder::GetTransformControl(CDmElement* pElement, DmeTransformManipulation_t& manipulation,
                                              CDmeChannel*& pOrientationChannel)
{
    // Cleared up front so that it is null when no query runs. manipulation is not reset, so read
    // it only after a true result.
    pOrientationChannel = nullptr;
    return pElement && s_pfnTransformControlQuery &&
           s_pfnTransformControlQuery(pElement, manipulation, pOrientationChannel);
}

// Null without a recording layer or for an index outside it, which includes the -1 of a channel
// that is not recording. The layer keeps ownership of the record.
DmeChannelRecord_t* CDmeChannelRecorder::GetChannelRecord(int nIndex) const
{
    if (!m_pRecordingLayer || nIndex < 0 || nIndex >= int(m_pRecordingLayer->channels.size()))
        return nullptr;
    return m_pRecordingLayer->channels[size_t(nIndex)].get();
}

// Leaves out untouched when the index has no record, so the caller's initial values stand.
void CDmeChannelRecorder::GetChannelParams(DmeTimeSelectionParams_t& out, int nIndex) const
{
    const DmeChannelRecord_t* pRecord = GetChannelRecord(nIndex);
    if (!pRecord)
        return;
    // The shared parameters are copied whole first; the channel's own fields must follow or this
    // would overwrite them. The times are then converted through the channel's clip stack.
    out = m_Params;
    for (DmeTime_t& time : out.times)
        time = ClipStackToChildTime(pRecord->clipStack, time, false);
    out.presetAttribute = pRecord->presetAttribute;
    out.headTime = pRecord->headTime;
    out.mode = pRecord->stampMode;
    out.componentMask = pRecord->componentMask;
    if (pRecord->transformRelative)
        out.flags |= TIMESELECTION_TRANSFORM_RELATIVE;
    else
        out.flags &= ~TIMESELECTION_TRANSFORM_RELATIVE;
    if (!(m_nStateBits & STATE_HEAD_FROM_OUTPUT))
        return;
    CDmeChannel* pChannel = GetElement<CDmeChannel>(pRecord->hChannel);
    CDmAttribute* pOutput = pChannel ? pChannel->GetOutputAttribute() : nullptr;
    if (!pOutput)
        return;
    out.headAttribute = pOutput;
    // The array index is set only for an array output; otherwise it keeps the value copied from
    // m_Params.
    if (IsArrayType(pOutput->GetType()))
        out.headArrayIndex = pChannel->GetToIndex();
}

void CDmeChannelRecorder::CaptureChannelValue(int nIndex, bool bInput)
{
    DmeChannelRecord_t* pRecord = GetChannelRecord(nIndex);
    CDmeChannel* pChannel = pRecord ? GetElement<CDmeChannel>(pRecord->hChannel) : nullptr;
    if (!pChannel)
        return;
    CDmAttribute* pAttribute = bInput ? pChannel->GetInputAttribute() : pChannel->GetOutputAttribute();
    if (!pAttribute)
        return;
    CUtlByteBuffer& snapshot = pRecord->snapshots[bInput ? 1 : 0];
    // Emptied before the value is read, so an array index out of range leaves an empty snapshot
    // rather than an old one.
    snapshot.Purge();
    // Forces the log's value into the output first, so the snapshot holds what the log gives and
    // not what was last written there.
    if (!bInput)
        pChannel->Play(true);
    if (IsArrayType(pAttribute->GetType()))
    {
        const int nElement = bInput ? pChannel->GetFromIndex() : pChannel->GetToIndex();
        if (nElement >= 0 && nElement < CDmUntypedArrayRef(pAttribute).Count())
            pAttribute->SerializeElement(nElement, snapshot);
    }
    else
    {
        pAttribute->Serialize(snapshot);
    }
    DmeTransformManipulation_t manipulation;
    CDmeChannel* pOrientationChannel = nullptr;
    // The query fills a local copy, so a failed one does not disturb the manipulation already in
    // the record.
    if (bInput && GetTransformControl(pChannel->GetFromElement(), manipulation, pOrientationChannel))
        pRecord->manipulation = manipulation;
}

DmeLayerData_t* CDmeChannelRecorder::NewLayerData()
{
    // Each entry is allocated separately, so pointers kept in presets survive growth of the
    // vector; they last until Reset.
    m_LayerData.push_back(std::make_unique<DmeLayerData_t>());
    return m_LayerData.back().get();
}

bool CDmeChannelRecorder::OwnsLayerData(const void* pData) const
{
    if (!pData)
        return false;
    // Compares addresses without reading through pData, so even a pointer to freed memory can be
    // tested.
    for (const auto& pLayerData : m_LayerData)
    {
        if (pLayerData.get() == pData)
            return true;
    }
    return false;
}

// Drops the presets along with the layer data they point to. With the recording layer null,
// GetChannelRecord returns null for every index until a new layer is set.
void CDmeChannelRecorder::Reset()
{
    m_nStateBits = 0x40;
    m_pRecordingLayer = nullptr;
    m_nUnlimitedStamping = 0;
    m_Params = DmeTimeSelectionParams_t();
    m_nRecordingMode = 0;
    m_OrigLogLayers.RemoveAll();
    m_Presets.RemoveAll();
    m_TransformTracks.clear();
    m_LayerData.clear();
}
