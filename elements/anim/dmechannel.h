// Channels: operators that connect one attribute of one element to a log. Depending on the mode a
// channel copies its input attribute to its output attribute, records the input into the log, or
// plays the log back into the output.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"
#include "elements/anim/dmelog.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/dmetime.h"

class CDmeChannel : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeChannel, CDmeOperator);

public:
    // Values of "mode"; any other value makes the channel do nothing.
    enum Mode_t
    {
        MODE_OFF = 0,
        MODE_PASS = 1,
        MODE_RECORD = 2,
        MODE_PLAY = 3,
    };

    // IDmeOperator
    bool IsDirty() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

    void OnConstruction() override;
    // A new input or output element or attribute name drops the cached attribute.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    CDmElement* GetFromElement() const;
    CDmElement* GetToElement() const;
    int GetMode() const { return m_nMode; }
    // A new mode also forgets when the channel last operated.
    void SetMode(int nMode);

    // Points the output at the element's attribute (element array index nIndex); the attribute, or
    // null when the element lacks it.
    CDmAttribute* SetOutput(CDmElement* pElement, const char* pAttributeName, int nIndex = 0);
    // The cached attribute while it still exists, else the one the names lead to now.
    CDmAttribute* GetInputAttribute();
    CDmAttribute* GetOutputAttribute();

    // A new log of the attribute type (or its element type) in the channel's file, which becomes
    // "log"; null, and no log, for the kinds without a log. An earlier log stays in the data model.
    CDmeLog* CreateLog(int nAttributeType);
    // The same for the log of T, answered only when the log made is one.
    template <class T>
    CDmeTypedLog<T>* CreateLog()
    {
        CDmeLog* pLog = CreateLog(LogValueTraits<T>::TYPE);
        return pLog && pLog->IsA(CDmeTypedLog<T>::GetStaticTypeSymbol()) ? static_cast<CDmeTypedLog<T>*>(pLog)
                                                                        : nullptr;
    }
    // Resolves the input first while there is no log, which makes a log of the input's type.
    CDmeLog* GetLog();
    void ScaleLogTimes(float flScale);

    // The time Play and Record evaluate at; the invalid time until the application sets one.
    DmeTime_t GetCurrentTime() const { return m_CurrentTime; }
    void SetCurrentTime(DmeTime_t time) { m_CurrentTime = time; }

    // This channel's entry in the layer the recording state records into; -1 for none.
    int GetRecordingIndex() const { return m_nRecordingIndex; }
    void SetRecordingIndex(int nIndex) { m_nRecordingIndex = nIndex; }

    // Writes the log's value at the current time into the output; an empty log that has no default
    // value passes the input through instead, unless bForce is set.
    void Play(bool bForce);

private:
    // The input also gets a log of its value type.
    CDmAttribute* ResolveInput();
    CDmAttribute* ResolveOutput();
    // The element's attribute of the name, whose handle goes into the cache; null when any is missing.
    static CDmAttribute* ResolveAttribute(CDmElement* pElement, const char* pName, DmAttrHandle_t& hCache);
    void Pass();
    void Record();

    CDmaElement<CDmElement> m_FromElement;
    CDmaString m_FromAttribute;
    CDmaVar<int> m_nFromIndex;
    CDmaElement<CDmElement> m_ToElement;
    CDmaString m_ToAttribute;
    CDmaVar<int> m_nToIndex;
    CDmaVar<int> m_nMode;
    CDmaElement<CDmeLog> m_Log;

    DmAttrHandle_t m_hInput = DMATTRIBUTE_HANDLE_INVALID;
    DmAttrHandle_t m_hOutput = DMATTRIBUTE_HANDLE_INVALID;
    DmeTime_t m_CurrentTime = DMETIME_INVALID;
    DmeTime_t m_LastOperatedTime = DMETIME_INVALID;
    int m_nRecordingIndex = -1;
    int m_nNextCurveType = 0;
};

// A handle that names a channel without keeping it alive; other elements are not accepted.
using CDmeChannelHandle = CDmWeakElementHandle<CDmeChannel>;
