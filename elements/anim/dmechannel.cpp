#include "elements/anim/dmechannel.h"

#include "datamodel/dmattributevar.h"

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
    m_nFromIndex.Init(this, "fromIndex", 0, FATTRIB_TOPOLOGICAL);
    m_ToElement.Init(this, "toElement", FATTRIB_NEVERCOPY | FATTRIB_HAS_CALLBACK);
    m_ToAttribute.Init(this, "toAttribute", "", FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK);
    m_nToIndex.Init(this, "toIndex", 0, FATTRIB_TOPOLOGICAL);
    m_nMode.Init(this, "mode", MODE_PASS);
    m_Log.Init(this, "log");
    m_nRecordingIndex = -1;
    m_nNextCurveType = 0;
    m_hInput = DMATTRIBUTE_HANDLE_INVALID;
    m_hOutput = DMATTRIBUTE_HANDLE_INVALID;
}

void CDmeChannel::OnAttributeChanged(CDmAttribute* pAttribute)
{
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
    m_LastOperatedTime = DMETIME_INVALID;
}

CDmAttribute* CDmeChannel::SetOutput(CDmElement* pElement, const char* pAttributeName, int nIndex)
{
    m_ToElement.Set(pElement);
    m_ToAttribute.Set(pAttributeName);
    m_nToIndex.Set(nIndex);
    return ResolveOutput();
}

CDmAttribute* CDmeChannel::GetInputAttribute()
{
    if (CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_hInput))
        return pAttribute;
    return ResolveInput();
}

CDmAttribute* CDmeChannel::GetOutputAttribute()
{
    if (CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_hOutput))
        return pAttribute;
    return ResolveOutput();
}

CDmAttribute* CDmeChannel::ResolveInput()
{
    CDmAttribute* pAttribute = ResolveAttribute(GetFromElement(), m_FromAttribute, m_hInput);
    if (!pAttribute)
        return nullptr;
    int type = pAttribute->GetType();
    if (IsArrayType(type))
        type = ArrayTypeToValueType(type);
    const CDmeLog* pLog = m_Log.Get();
    if (!pLog || pLog->GetDataType() != type)
        CreateLog(type);
    return pAttribute;
}

CDmAttribute* CDmeChannel::ResolveOutput()
{
    return ResolveAttribute(GetToElement(), m_ToAttribute, m_hOutput);
}

CDmAttribute* CDmeChannel::ResolveAttribute(CDmElement* pElement, const char* pName, DmAttrHandle_t& hCache)
{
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
    if (!m_Log.Get() && m_hInput == DMATTRIBUTE_HANDLE_INVALID)
        ResolveInput();
    return m_Log.Get();
}

void CDmeChannel::ScaleLogTimes(float flScale)
{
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
        return true;
    case MODE_RECORD:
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
    if ((m_nMode == MODE_PASS || m_nMode == MODE_RECORD) && GetInputAttribute() == pOutput)
        return;
    if (pOutput)
        attrs.AddToTail(pOutput);
}

void CDmeChannel::Pass()
{
    CDmAttribute* pInput = GetInputAttribute();
    CDmAttribute* pOutput = GetOutputAttribute();
    if (!pInput || !pOutput || pInput == pOutput)
        return;
    DmAttributeTypeId_t valueType = AT_UNKNOWN;
    const void* pValue = ChannelValue(pInput, m_nFromIndex, valueType);
    if (!pValue)
        return;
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
    time.Clamp(pLog->GetBeginTime(), pLog->GetEndTime());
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
    if (m_CurrentTime.IsValid())
    {
        if (!m_LastOperatedTime.IsValid())
            m_LastOperatedTime = m_CurrentTime;
        // An active recording state would take over here, recording through its time selection;
        // nothing in this library starts one, so recording is always the plain append below.
        if (m_CurrentTime != m_LastOperatedTime)
            pLog->TruncateAtTime(m_LastOperatedTime);
        pLog->AppendKeyFromAttribute(m_CurrentTime, pInput, m_nFromIndex, m_nNextCurveType);
        m_nNextCurveType = 0;
    }
    Play(false);
}
