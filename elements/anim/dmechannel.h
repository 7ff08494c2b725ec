// Channels: operators that connect one attribute of one element to a log. Depending on the mode a
// channel copies its input attribute to its output attribute, records the input into the log, or
// plays the log back into the output.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"
#include "elements/anim/dmelog.h"
#include "elements/anim/dmelogtransform.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/dmetime.h"
#include "foundation/utlbuffer.h"

struct DmeLayerData_t;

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
    int GetFromIndex() const { return m_nFromIndex; }
    int GetToIndex() const { return m_nToIndex; }
    // A new mode also forgets when the channel last operated.
    void SetMode(int nMode);

    // Points the output at the element's attribute (element array index nIndex); the attribute, or
    // null when the element lacks it.
    CDmAttribute* SetOutput(CDmElement* pElement, const char* pAttributeName, int nIndex = 0);
    // The cached attribute while it still exists, else the one the names lead to now. The input's
    // log is kept of its value type.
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
    // A new log when the channel has none or one of another value type than the input's.
    void EnsureLogOfInputType(const CDmAttribute* pInput);
    CDmAttribute* ResolveOutput();
    // The element's attribute of the name, whose handle goes into the cache; null when any is missing.
    static CDmAttribute* ResolveAttribute(CDmElement* pElement, const char* pName, DmAttrHandle_t& hCache);
    void Pass();
    void Record();
    // Record's path while the recording state is active: the value goes into the log by stamping or
    // by blending prepared layers, as the recording mode says.
    void RecordThroughTimeSelection(CDmeLog* pLog, CDmAttribute* pInput);
    // The layer-data record of a preset that names a channel playing into this channel's log.
    DmeLayerData_t* FindLayerDataForLog(const CDmeLog* pLog) const;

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

// Recording through a time selection -----------------------------------------------------------------

class KeyValues;

// The manipulation of a transform control: its transform, two rotations and pivot.
struct DmeTransformManipulation_t
{
    DmeTransformManipulation_t() { SetIdentityMatrix(transform); }

    Matrix3x4 transform;
    Quaternion rotationA = kIdentityQuaternion;
    Quaternion rotationB = kIdentityQuaternion;
    Vector pivot = Vector(0.0f, 0.0f, 0.0f);
};
// What the recording side needs of a transform control driving a channel's input: true, with its
// manipulation and orientation channel, when the element is one. Controls live on a floor above the
// channels, so the control floor installs this query at start-up (InstallTransformControlQuery).
using TransformControlQuery_t = bool (*)(CDmElement* pElement, DmeTransformManipulation_t& manipulation,
                                         CDmeChannel*& pOrientationChannel);

// One recording channel's entry of the recording layer.
struct DmeChannelRecord_t
{
    DmElementHandle_t hChannel = DMELEMENT_HANDLE_INVALID;
    // Clips from the outermost to the channel's own.
    DmeClipStack_t clipStack;
    // The output's value, then the input's, in the binary value encoding.
    CUtlByteBuffer snapshots[2];
    int componentMask = 7;
    CDmAttribute* presetAttribute = nullptr;
    DmeTime_t headTime = DMETIME_ZERO;
    int stampMode = 2;
    bool transformRelative = false;
    const void* enable = nullptr;
    const TransformKeyTrack* transformTrack = nullptr;
    // The input's transform control at the last capture.
    DmeTransformManipulation_t manipulation;
};

// The channels under recording, indexed by each channel's recording index.
struct DmeRecordingLayer_t
{
    std::vector<std::unique_ptr<DmeChannelRecord_t>> channels;
    const TransformKeyTrack* transformTrack = nullptr;
};

// Layers a preset blends between: (position, layer) pairs by ascending position.
struct DmeLayerData_t
{
    struct Entry_t
    {
        float position;
        DmElementHandle_t hLayer;
    };
    // The channel whose log the layers belong to.
    DmElementHandle_t hChannel = DMELEMENT_HANDLE_INVALID;
    // Time offset handed to the blends.
    int nTimeOffset = 0;
    CUtlVector<Entry_t> layers;
};

// The process-wide recording state that recording channels read. Nothing in this library starts a
// recording; an editor fills these members and sets STATE_RECORDING.
class CDmeChannelRecorder
{
public:
    enum StateBits_t : uint8_t
    {
        STATE_RECORDING = 0x02,
        // Stamps take the channel's output attribute as their head attribute.
        STATE_HEAD_FROM_OUTPUT = 0x08,
        // Keeps head stamps limited to the selection even when unlimited stamping is asked for.
        STATE_KEEP_LIMIT = 0x10,
    };

    CDmeChannelRecorder();
    ~CDmeChannelRecorder();
    CDmeChannelRecorder(const CDmeChannelRecorder&) = delete;
    CDmeChannelRecorder& operator=(const CDmeChannelRecorder&) = delete;

    bool IsActive() const { return (m_nStateBits & STATE_RECORDING) != 0; }
    // The recording parameters for the channel at the index, its selection times in the channel's
    // own time. Nothing without a recording layer or for an index outside it.
    void GetChannelParams(DmeTimeSelectionParams_t& out, int nIndex) const;
    // Snapshots the channel's output (after playing it back) or its input value, and with an input
    // the manipulation of its transform control.
    void CaptureChannelValue(int nIndex, bool bInput);
    // The record of the index; null without a recording layer or for an index outside it.
    DmeChannelRecord_t* GetChannelRecord(int nIndex) const;
    // A layer-data record the recorder owns; presets refer to it by their "LayerData" pointer, and
    // only pointers to records made here are followed.
    DmeLayerData_t* NewLayerData();
    bool OwnsLayerData(const void* pData) const;
    // Forgets the recording layer, the lists and the layer-data records; the state goes back to its
    // start.
    void Reset();

    // Answers the query it replaces.
    static TransformControlQuery_t SetTransformControlQuery(TransformControlQuery_t pfnQuery)
    {
        const TransformControlQuery_t pfnPrevious = s_pfnTransformControlQuery;
        s_pfnTransformControlQuery = pfnQuery;
        return pfnPrevious;
    }
    static bool GetTransformControl(CDmElement* pElement, DmeTransformManipulation_t& manipulation,
                                    CDmeChannel*& pOrientationChannel);

    uint8_t m_nStateBits = 0x40;
    DmeRecordingLayer_t* m_pRecordingLayer = nullptr;
    // Nonzero, unless STATE_KEEP_LIMIT is set, lets head stamps write outside the selection.
    int m_nUnlimitedStamping = 0;
    DmeTimeSelectionParams_t m_Params;
    int m_nRecordingMode = 0;
    // Layers carrying an "origLog" attribute that names the log they are blended into.
    CUtlVector<DmElementHandle_t> m_OrigLogLayers;
    // Presets whose "LayerData" pointer names a layer-data record.
    CUtlVector<KeyValues*> m_Presets;
    std::map<int, TransformKeyTrack> m_TransformTracks;

private:
    std::vector<std::unique_ptr<DmeLayerData_t>> m_LayerData;
    static TransformControlQuery_t s_pfnTransformControlQuery;
};

CDmeChannelRecorder& GetChannelRecorder();
