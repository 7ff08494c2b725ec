// Animation logs. A log holds the value of one animated attribute over time as a stack of key layers
// of one value type (entry 0 the base layer, the last entry the top layer) and an optional curve
// info. A layer stores its keys as three parallel arrays: "times", "values" and, while its log has a
// curve info, "curvetypes". Every key edit goes through those array attributes, so it records undo
// and notifies like any attribute edit. Value queries return values, never references to scratch.
#pragma once
#include <type_traits>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "datamodel/undomanager.h"
#include "elements/anim/dmelogvalues.h"

class CDmeLog;
template <class T>
class CDmeTypedLog;
template <class T>
class CDmeTypedLogLayer;

// Edges of a curve info: the virtual keys left of the first key (at time 0) and right of the last.
enum : int
{
    LOG_EDGE_LEFT = 0,
    LOG_EDGE_RIGHT = 1,
};

// Curve info ---------------------------------------------------------------------------------------

// Settings of curve-typed evaluation: the curve type of keys stored as 0, and a float value range.
class CDmeCurveInfo : public CDmElement
{
    DEFINE_ELEMENT(CDmeCurveInfo, CDmElement)

public:
    void OnConstruction() override;

    int GetDefaultCurveType() const { return m_nDefaultCurveType; }
    float GetMinValue() const { return m_flMinValue; }
    float GetMaxValue() const { return m_flMaxValue; }

private:
    int m_nDefaultCurveType = 0;
    float m_flMinValue = 0.0f;
    float m_flMaxValue = 1.0f;
};

// What lies beyond the first and the last key: the edge keys curve evaluation uses as neighbours.
template <class T>
class CDmeTypedCurveInfo : public CDmeCurveInfo
{
    DEFINE_ELEMENT(CDmeTypedCurveInfo, CDmeCurveInfo)

public:
    void OnConstruction() override;

    bool IsUsingEdgeInfo() const { return m_bUseEdgeInfo; }
    bool IsEdgeActive(int nEdge) const { return m_bEdgeActive[EdgeIndex(nEdge)]; }
    // As stored: 0 stands for the default curve type.
    int GetEdgeCurveType(int nEdge) const { return m_nEdgeCurveType[EdgeIndex(nEdge)]; }
    // 0 means one tick after the last key.
    DmeTime_t GetRightEdgeTime() const { return m_RightEdgeTime; }
    // The active edge's own value, else "defaultEdgeZeroValue"; the type's zero value (the identity
    // for quaternions) while edge info is off.
    void GetEdgeValue(int nEdge, T& out) const;

private:
    static int EdgeIndex(int nEdge) { return nEdge == LOG_EDGE_LEFT ? 0 : 1; }

    bool m_bUseEdgeInfo = false;
    bool m_bEdgeActive[2] = {false, false};
    T m_EdgeValue[2] = {};
    int m_nEdgeCurveType[2] = {0, 0};
    DmeTime_t m_RightEdgeTime = DmeTime_t(0);
    T m_DefaultEdgeZeroValue = {};
};

// Layers -------------------------------------------------------------------------------------------

class CDmeLogLayer : public CDmElement
{
    DEFINE_ELEMENT(CDmeLogLayer, CDmElement)

public:
    void OnConstruction() override;

    // The log whose "layers" hold this layer (set by the log, never saved); null for a free layer.
    CDmeLog* GetOwnerLog() const;
    void SetOwnerLog(CDmeLog* pLog);

    int GetKeyCount() const { return m_Times.Count(); }
    DmeTime_t GetKeyTime(int nKey) const { return m_Times[nKey]; }
    // The key is not moved: the caller keeps the times ascending.
    void SetKeyTime(int nKey, DmeTime_t time) { m_Times.Set(nKey, time); }
    const CUtlVector<DmeTime_t>& GetTimes() const { return m_Times.Get(); }
    const CUtlVector<int>& GetCurveTypes() const { return m_CurveTypes.Get(); }
    // The stored curve type of a key; 0 (the default) where "curvetypes" does not reach.
    int GetStoredCurveType(int nKey) const;
    // The index FindKey answered last; a hint that FindKey checks before use.
    int GetCachedKeyIndex() const { return m_nCachedKey; }

    // The last key at or before the time (the later of equal times); -1 when there is none.
    int FindKey(DmeTime_t time) const;
    // A key exactly at the time, else the nearest within the tolerance (ticks); -1 when none.
    int FindKeyWithinTolerance(DmeTime_t time, int nTolerance) const;
    // Times stay strictly ascending when the scale collapses them.
    void ScaleKeyTimes(float flScale);
    // One default curve type per key while the owner log has a curve info, none without one.
    void RefreshCurveTypes();

    virtual int GetDataType() const = 0;
    // Layers of another value type are not copied from.
    virtual void CopyLayer(const CDmeLogLayer* pSource) = 0;
    virtual void CopyPartialLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end,
                                  bool bRebaseToStart) = 0;
    virtual DmeTime_t CopyResampledLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end,
                                         bool bRelativeTimes, DmeTime_t step) = 0;
    virtual void InsertKeyFromLayer(DmeTime_t time, const CDmeLogLayer* pSource, DmeTime_t sourceTime) = 0;
    // The appended key's index, or -1 when the attribute gave no value.
    virtual int AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex,
                                       int nCurveType) = 0;
    virtual bool TruncateAtTime(DmeTime_t time) = 0;
    virtual int InsertKeyAtTime(DmeTime_t time, int nCurveType) = 0;
    virtual void ClipToRange(DmeTime_t start, DmeTime_t end) = 0;
    virtual void CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const = 0;
    virtual float GetComponent(DmeTime_t time, int nComponent) const = 0;
    virtual void RemoveKeys(int nFirst, int nCount) = 0;
    virtual void ClearKeys() = 0;
    virtual bool IsConstantValued() const = 0;
    virtual void RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds) = 0;
    virtual void RemoveRedundantKeys(bool bPreserveEnds) = 0;

protected:
    friend class CDmeLog;

    // Brings the arrays of a layer read from a file in step with each other.
    virtual void RepairKeyArrays() = 0;

    bool OwnerHasCurveInfo() const;
    // Whether keys carry curve types (the owner log has a curve info). A "curvetypes" array out of
    // step with the keys (a copy from a layer that kept none, a file) is brought in step first, the
    // entries it lacks taking the default, so that edits stay aligned with their keys.
    bool PrepareCurveTypes();

    DmElementHandle_t m_hOwnerLog = DMELEMENT_HANDLE_INVALID;
    mutable int m_nCachedKey = 0;
    CDmArrayVar<DmeTime_t> m_Times;
    CDmArrayVar<int> m_CurveTypes;
};

template <class T>
class CDmeTypedLogLayer : public CDmeLogLayer
{
    DEFINE_ELEMENT(CDmeTypedLogLayer, CDmeLogLayer)

public:
    using Traits = LogValueTraits<T>;

    // The redundancy threshold of the value type, shared by every layer of it and never saved.
    static float s_threshold;

    void OnConstruction() override;
    void OnElementUnserialized() override;

    const T& GetKeyValue(int nKey) const { return m_Values[nKey]; }
    const CUtlVector<T>& GetValues() const { return m_Values.Get(); }
    // The owner log when it is a log of this value type.
    CDmeTypedLog<T>* GetTypedOwnerLog() const;

    // Values at a time: along the curve while the owner log has a curve info (float, Vector and
    // Quaternion), else interpolated or held between keys; the first key's value before it.
    T GetValue(DmeTime_t time) const;
    // Key nKey, or an edge key of the curve info for an index left or right of the keys.
    void GetKeyWithEdges(int nKey, DmeTime_t& time, T& value, int& nCurveType) const;
    // The value along the curve of the owner log's curve info; a type without curve evaluation
    // answers as without a curve info.
    void GetValueUsingCurveInfo(DmeTime_t time, T& out) const;
    // The curve through the neighbours of the key at its time, as if the key were absent.
    void GetValueUsingCurveInfoSkippingKey(int nKey, T& out) const;
    // The value the layer would have at key nKey's time without that key (nKey has keys both sides).
    T GetValueSkippingKey(int nKey) const;
    // The owner log's curve info edge value (the zero value without a curve info of this type).
    void GetEdgeValue(int nEdge, T& out) const;
    // out = value with the components outside the mask taken from this layer's value at the time;
    // only Vector and Quaternion values are masked.
    void ApplyComponentMask(T& out, DmeTime_t time, const T& value, int nMask) const;

    // The key that now stands for the time: one within the tolerance (left unchanged) or a new one.
    // A negative tolerance always inserts, after a key at the same time.
    int InsertKey(DmeTime_t time, int nTolerance, const T& value, int nCurveType);
    // Writes the key at the time with the curve type (kept only while the owner log has a curve
    // info): overwrites a key exactly at the time, or with bForceNew adds one after it.
    int SetKey(DmeTime_t time, const T& value, int nCurveType, bool bForceNew = false);
    // Cuts the layer at the time, appends the key and, with bRemoveRedundant, drops the key before it
    // when its neighbours reproduce it within the type's threshold.
    void AppendKey(DmeTime_t time, const T& value, int nCurveType, bool bRemoveRedundant);
    // Removes every key at or after the time.
    void RemoveKeysFrom(DmeTime_t time);

    // CDmeLogLayer
    int GetDataType() const override { return Traits::TYPE; }
    void CopyLayer(const CDmeLogLayer* pSource) override;
    void CopyPartialLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end, bool bRebaseToStart) override;
    DmeTime_t CopyResampledLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end, bool bRelativeTimes,
                                 DmeTime_t step) override;
    void InsertKeyFromLayer(DmeTime_t time, const CDmeLogLayer* pSource, DmeTime_t sourceTime) override;
    int AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex, int nCurveType) override;
    bool TruncateAtTime(DmeTime_t time) override;
    int InsertKeyAtTime(DmeTime_t time, int nCurveType) override;
    void ClipToRange(DmeTime_t start, DmeTime_t end) override;
    void CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const override;
    float GetComponent(DmeTime_t time, int nComponent) const override;
    void RemoveKeys(int nFirst, int nCount) override;
    void ClearKeys() override;
    bool IsConstantValued() const override;
    void RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds) override;
    void RemoveRedundantKeys(bool bPreserveEnds) override;

protected:
    void RepairKeyArrays() override;

private:
    const CDmeTypedCurveInfo<T>* GetTypedCurveInfo() const;
    T GetValueUsingCurve(DmeTime_t time, int nKey, bool bSkipKey) const;
    T GetValueWithoutKeys() const;

    CDmArrayVar<T> m_Values;
};

// Saves the value type's redundancy threshold, sets another and restores the saved one on leaving.
template <class T>
class CLogThresholdScope
{
public:
    explicit CLogThresholdScope(float flThreshold) : m_flSaved(CDmeTypedLogLayer<T>::s_threshold)
    {
        CDmeTypedLogLayer<T>::s_threshold = flThreshold;
    }
    ~CLogThresholdScope() { CDmeTypedLogLayer<T>::s_threshold = m_flSaved; }
    CLogThresholdScope(const CLogThresholdScope&) = delete;
    CLogThresholdScope& operator=(const CLogThresholdScope&) = delete;

private:
    float m_flSaved;
};

// Logs ---------------------------------------------------------------------------------------------

class CDmeLog : public CDmElement
{
    DEFINE_ELEMENT(CDmeLog, CDmElement)

public:
    void OnConstruction() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    void OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast) override;
    void Resolve() override;

    int GetNumLayers() const { return m_Layers.Count(); }
    // Null for an index out of range or an entry that is not a layer.
    CDmeLogLayer* GetLayer(int nIndex) const;

    bool HasCurveInfo() const { return GetCurveInfo() != nullptr; }
    CDmeCurveInfo* GetCurveInfo() const;
    // The curve info's "defaultCurveType"; 0 without a curve info.
    int GetDefaultCurveType() const;
    // Within the curve info's ["minvalue", "maxvalue"], or [0, 1] without one.
    float ClampValue(float flValue) const;
    void RefreshLayerCurveTypes();

    // A layer covers a time inside its key span unless its keys reach MINTIME or MAXTIME.
    // 0 (the base layer) first, then every higher layer covering the time, ascending.
    void GetLayersCoveringTime(DmeTime_t time, CUtlVector<int>& layers) const;
    // The topmost layer covering the time, else 0; -1 without layers.
    int FindLayerForTime(DmeTime_t time) const;
    // The same over the lowest nCount layers; -1 when nCount < 1.
    int FindLayerForTimeBelow(DmeTime_t time, int nCount) const;
    // The earliest first key (MINTIME for none) and the latest last key (MAXTIME for none).
    DmeTime_t GetBeginTime() const;
    DmeTime_t GetEndTime() const;
    bool IsEmpty() const;
    void ScaleKeyTimes(float flScale);

    virtual int GetDataType() const = 0;
    // The top layer's key nearest the time within the tolerance; -1 without layers.
    virtual int FindKeyWithinTolerance(DmeTime_t time, int nTolerance) const = 0;
    virtual int AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex,
                                       int nCurveType) = 0;
    virtual bool TruncateAtTime(DmeTime_t time) = 0;
    virtual int InsertKeyAtTime(DmeTime_t time, int nCurveType) = 0;
    virtual void CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const = 0;
    virtual void CopyValueBelowTopToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const = 0;
    virtual float GetComponent(DmeTime_t time, int nComponent) const = 0;
    // Key access on the top layer.
    virtual DmeTime_t GetKeyTime(int nIndex) const = 0;
    virtual void SetKeyTime(int nIndex, DmeTime_t time) = 0;
    virtual void RemoveKeys(int nFirst, int nCount) = 0;
    virtual void ClearKeys() = 0;
    virtual bool IsConstantValued() const = 0;
    virtual void RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds) = 0;
    virtual void RemoveRedundantKeys(bool bPreserveEnds) = 0;
    virtual CDmeLogLayer* AddNewLayer() = 0;
    // Layer flattening (elements/logedit/logflatten.cpp)
    // Merges the layers from baseLayer up into baseLayer; flags as in logflatten.h.
    virtual void FlattenLayers(float threshold, int flags, int baseLayer) = 0;
    virtual int AddLayer(CDmeLogLayer* pLayer) = 0;
    // The layer taken off is not destroyed.
    virtual CDmeLogLayer* RemoveLastLayer() = 0;
    virtual CDmeLogLayer* RemoveLayer(int nIndex) = 0;
    virtual CDmeCurveInfo* GetOrCreateCurveInfo() = 0;
    // Null detaches; every layer's curve types are rebuilt.
    virtual void SetCurveInfo(CDmeCurveInfo* pCurveInfo) = 0;
    virtual bool IsUsingDefaultValue() const = 0;
    virtual void AddBookmarkAttributes() = 0;
    virtual int GetBookmarkComponentCount() const = 0;

protected:
    CDmElementArrayVar m_Layers;
    DmElementAttribute_t m_CurveInfo;
    CDmAttribute* m_pCurveInfoAttribute = nullptr;
};

template <class T>
class CDmeTypedLog : public CDmeLog
{
    DEFINE_ELEMENT(CDmeTypedLog, CDmeLog)

public:
    using Traits = LogValueTraits<T>;

    void OnConstruction() override;

    // Null as the untyped form, and for a layer of another value type (a file may hold one).
    CDmeTypedLogLayer<T>* GetLayer(int nIndex) const;
    CDmeTypedLogLayer<T>* GetTopLayer() const { return GetLayer(GetNumLayers() - 1); }
    const T& GetDefaultValue() const { return m_DefaultValue; }

    // The value of the topmost layer covering the time; the zero value without layers.
    T GetValue(DmeTime_t time) const;
    // The same from the layers below the top layer.
    T GetValueSkippingTopLayer(DmeTime_t time) const;
    // The top layer's key value; the zero value for an index outside it.
    T GetKeyValue(int nIndex) const;
    // Appends to the top layer with redundant-key reduction.
    void AppendKey(DmeTime_t time, const T& value, int nCurveType);
    void GetEdgeValue(int nEdge, T& out) const;

    // CDmeLog
    int GetDataType() const override { return Traits::TYPE; }
    int FindKeyWithinTolerance(DmeTime_t time, int nTolerance) const override;
    int AppendKeyFromAttribute(DmeTime_t time, const CDmAttribute* pAttribute, int nIndex, int nCurveType) override;
    bool TruncateAtTime(DmeTime_t time) override;
    int InsertKeyAtTime(DmeTime_t time, int nCurveType) override;
    void CopyValueToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const override;
    void CopyValueBelowTopToAttribute(DmeTime_t time, CDmAttribute* pAttribute, int nIndex) const override;
    float GetComponent(DmeTime_t time, int nComponent) const override;
    DmeTime_t GetKeyTime(int nIndex) const override;
    void SetKeyTime(int nIndex, DmeTime_t time) override;
    void RemoveKeys(int nFirst, int nCount) override;
    void ClearKeys() override;
    bool IsConstantValued() const override;
    void RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds) override;
    void RemoveRedundantKeys(bool bPreserveEnds) override;
    CDmeLogLayer* AddNewLayer() override;
    // Layer flattening (elements/logedit/logflatten.cpp)
    void FlattenLayers(float threshold, int flags, int baseLayer) override;
    int AddLayer(CDmeLogLayer* pLayer) override;
    CDmeLogLayer* RemoveLastLayer() override;
    CDmeLogLayer* RemoveLayer(int nIndex) override;
    CDmeCurveInfo* GetOrCreateCurveInfo() override;
    void SetCurveInfo(CDmeCurveInfo* pCurveInfo) override;
    bool IsUsingDefaultValue() const override { return m_bUseDefaultValue; }
    void AddBookmarkAttributes() override;
    int GetBookmarkComponentCount() const override { return Traits::BOOKMARK_COUNT; }

private:
    bool m_bUseDefaultValue = false;
    T m_DefaultValue = {};
    CDmArrayVar<DmeTime_t> m_Bookmarks[4];
};

// A new empty layer of the log's value type, named like the log's type, in the log's file, owned by
// the log but not in its "layers". Null when the data model gives no layer.
template <class T>
CDmeTypedLogLayer<T>* CreateLogLayer(CDmeTypedLog<T>* pLog);

// A new log for a scalar attribute type id or its array form, starting with one layer; null for the
// kinds without a log (element, binary, unknown).
CDmeLog* CreateLogForAttributeType(int nType, DmFileId_t fileid);

// Undo record of AddNewLayer: undo takes the new top layer off the log and keeps it, redo puts the
// same layer back, and a record discarded while its layer is off destroys the layer.
template <class T>
class CUndoLayerAdded final : public CUndoElement
{
public:
    CUndoLayerAdded(const char* pDesc, CDmeTypedLog<T>* pLog);
    ~CUndoLayerAdded() override;

    void Undo() override;
    void Redo() override;
    // The log's address, its layer count and its top layer's address; overwritten by the next call
    // for the same value type.
    const char* GetDescriptionText() const;

private:
    CDmWeakElementHandle<CDmeLog> m_hLog;
    bool m_bLayerRemoved = false;
    CDmStrongElementHandle m_hLayer;
};

// The classes of every value type are instantiated once, with the log code; users elsewhere reach
// their statics (type symbols, thresholds) through these declarations. The log code defines storage
// and evaluation only: each group of editing operations lives in a file of elements/logedit/ that
// defines its members and instantiates them for every type of LOG_VALUE_TYPE_TABLE, so the log core
// never includes the clips, controls and records the editing needs.
#define DECLARE_LOG_CLASS_INSTANCES(T, ...)      \
    extern template class CDmeTypedCurveInfo<T>; \
    extern template class CDmeTypedLogLayer<T>;  \
    extern template class CDmeTypedLog<T>;       \
    extern template class CUndoLayerAdded<T>;
LOG_VALUE_TYPE_TABLE(DECLARE_LOG_CLASS_INSTANCES)
#undef DECLARE_LOG_CLASS_INSTANCES
