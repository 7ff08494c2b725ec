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
#include "elements/anim/dmetimeselection.h"

class CDmeLog;
template <class T>
class CDmeTypedLog;
template <class T>
class CDmeTypedLogLayer;
// Time-selection editing records (elements/anim/dmetimeselection.h, elements/anim/dmelogtransform.h)
struct DmeTimeSelectionParams_t;
struct DmeLogTransformParams_t;

// Edges of a curve info: the virtual keys left of the first key (at time 0) and right of the last.
enum : int
{
    LOG_EDGE_LEFT = 0,
    LOG_EDGE_RIGHT = 1,
};

// Time-selection weights and falloff curves (elements/logedit/logfalloff.cpp) ----------------------

// The falloff shape of an interpolator kind over the unit square at the fraction t: 0 at t = 0 and 1
// at t = 1 for most kinds, a derivative for "catmullrom_tangent", 0 for "hold".
float UnitFalloffCurve(float t, int nInterpolator);
// How strongly a time is edited under a selection: 0 outside [times[0], times[3]], 1 in the hold
// [times[1], times[2]], the in or out kind's unit curve in the falloffs, clamped to [0, 1].
float ComputeTimeSelectionWeight(DmeTime_t time, const DmeTime_t* pTimes, const int* pInterpolators);
// Maps a time piecewise linearly from the four reference times onto the four target times; times
// before the first or after the last reference time keep their offset from it.
void RemapTimeThroughSelection(const DmeTime_t* pFrom, DmeTime_t& out, DmeTime_t time, const DmeTime_t* pTo);
// The sort predicate of key times.
inline bool CompareTimesLess(const DmeTime_t& a, const DmeTime_t& b)
{
    return a < b;
}

// Stamped key values and attached-mode transforms (elements/logedit/logtransform.cpp, logstamp.cpp) --

// The previous key of a float stamp walk, unclamped; time MINTIME for none.
struct ClampCrossingRecord
{
    DmeTime_t time = DMETIME_MINTIME;
    float value = 0.0f;
};

// A key computed for a stamp: its time and value.
template <class T>
struct LogStampKey
{
    DmeTime_t time = DMETIME_ZERO;
    T value = {};
};

// A value keyed at referenceTime carried to keyTime, held fixed relative to the record's second
// track and expressed in its first track's frame: positions (composeAsPosition) or directions for
// Vector, composed or re-expressed rotations for Quaternion; the other types come out unchanged.
// Without enable, or without both tracks, the value is not transformed.
template <class T>
void TransformAttachedValue(T& out, const DmeLogTransformParams_t& transform, const DmeTimeSelectionParams_t& params,
                            DmeTime_t referenceTime, DmeTime_t keyTime, const T& value, bool bComposeAsPosition);
// The same for a transform: composed onto it, or (bCompose clear) applied as a change of frame.
void TransformAttachedMatrix(Matrix3x4& out, const DmeLogTransformParams_t& transform,
                             const DmeTimeSelectionParams_t& params, DmeTime_t referenceTime, DmeTime_t keyTime,
                             const Matrix3x4& value, bool bCompose);
// The position after rotating the frame (orientation, position) about the pivot, given in that frame.
void RotatePositionAboutPivot(Vector& out, const Quaternion& rotation, const Vector& pivot, const Vector& position,
                              const Quaternion& orientation, bool bRotationInParentSpace);

// What a time-selection stamp knows of one region of the selection, per value type: side -1 the
// falloff in, 0 the hold, +1 the falloff out. Set up when a stamp begins and dropped when it ends.
template <class T>
struct LogStampHelper
{
    // 1 for the hold and on the inner side of innerTime, 0 at and beyond outerTime, else the unit
    // curve of the region's kind; not clamped.
    float GetFalloffWeight(DmeTime_t time) const;

    // Captures the values below the log's top layer at the stamp time and at the region's outer edge.
    void Init(CDmeTypedLog<T>* pLog, DmeTime_t stampTime, const T& stampDelta, bool bAbsolute, int nSide,
              const DmeTimeSelectionParams_t& params, const DmeLogTransformParams_t& transform);
    // Writes the key at the time: the underlying value moved toward the target (or by the delta
    // without one) by the region's weight.
    void StampKey(CDmeTypedLogLayer<T>* pStamped, DmeTime_t time, const CDmeTypedLogLayer<T>* pUnderlying,
                  float flIntensity, ClampCrossingRecord& crossing, const T* pTarget,
                  const CDmeTypedLogLayer<Quaternion>* pRotationLayer, const DmeTimeSelectionParams_t& params,
                  const DmeLogTransformParams_t& transform) const;
    // The layer's value at the time stamped by the region's weight times the scale (int, DmeTime_t,
    // Color, QAngle and KMatrix).
    void ComputeStampedKey(DmeTime_t time, const CDmeTypedLogLayer<T>* pLayer, float flScale, LogStampKey<T>& out,
                           const T* pTarget) const;
    // Float: keys where the stamped curve from the previous key crosses a bound of the value range.
    void InsertClampCrossingKeys(CDmeTypedLogLayer<T>* pStamped, DmeTime_t time, ClampCrossingRecord& crossing,
                                 const T& value) const;
    // Float: the range of the log's curve info, 0 to 1 without one.
    void SetValueRangeFromLog(const CDmeLog* pLog);

    // Set with a range from a curve info: only then are float stamps kept inside it.
    bool clampToRange = false;

    bool absolute = false;
    T stampValue = {};
    T outerValue = {};
    T delta = {};
    // The log's value range; float helpers only.
    T minValue = {};
    T maxValue = {};
    Quaternion stampRotation = kIdentityQuaternion;
    Quaternion outerRotation = kIdentityQuaternion;
    Matrix3x4 stampTransform{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    Matrix3x4 stampTransformInverse{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    DmeTime_t stampTime = DMETIME_INVALID;
    // Side -1: the falloff start and the hold start; side +1: the falloff end and the hold end.
    DmeTime_t outerTime = DMETIME_INVALID;
    DmeTime_t innerTime = DMETIME_INVALID;
    int side = 0;
    int interpolator = 0;
    int defaultCurveType = 0;
    // 1 / (innerTime - outerTime) in seconds; negative for side +1, 0 for a zero width and the hold.
    float inverseWidth = 0.0f;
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

// The key count of a layer holding these many times and values: the smaller.
constexpr int KeyCountOf(int nTimes, int nValues)
{
    return nTimes < nValues ? nTimes : nValues;
}

class CDmeLogLayer : public CDmElement
{
    DEFINE_ELEMENT(CDmeLogLayer, CDmElement)

public:
    void OnConstruction() override;

    // The log whose "layers" hold this layer (set by the log, never saved); null for a free layer.
    CDmeLog* GetOwnerLog() const;
    void SetOwnerLog(CDmeLog* pLog);

    // Keys are the entries that "times" and "values" both hold. Each array is edited on its own
    // through the attribute API, so one of them can be longer (a time added without a value); its
    // entries past the other's end belong to no key, and every reader stops at this count.
    int GetKeyCount() const { return KeyCountOf(m_Times.Count(), GetValueCount()); }
    // The length of "values".
    virtual int GetValueCount() const = 0;
    DmeTime_t GetKeyTime(int nKey) const { return m_Times[nKey]; }
    // The key is not moved: the caller keeps the times ascending.
    void SetKeyTime(int nKey, DmeTime_t time) { m_Times.Set(nKey, time); }
    // The whole array, entries past the key count included.
    const CUtlVector<DmeTime_t>& GetTimes() const { return m_Times.Get(); }
    const CUtlVector<int>& GetCurveTypes() const { return m_CurveTypes.Get(); }
    // The stored curve type of a key; 0 (the default) where "curvetypes" does not reach.
    int GetStoredCurveType(int nKey) const;
    // The index FindKey answered last; a hint that FindKey checks before use.
    int GetCachedKeyIndex() const { return m_nCachedKey; }

    // The last key at or before the time (the later of equal times); -1 when there is none.
    int FindKey(DmeTime_t time) const { return FindKeyAmong(time, GetKeyCount()); }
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

    // Smoothing, ramps, range moves and resampling (elements/logedit/logsmooth.cpp, logramp.cpp,
    // logresample.cpp)
    // Samples the layer on the frame grid from its first key to one frame past its last.
    virtual void Resample(DmeFrameRateSpec rate) = 0;
    // Each value averaged with up to nHalfWidth keys on either side; the end keys keep theirs.
    virtual void SmoothMovingAverage(int nHalfWidth) = 0;
    // Each inner value averaged with the layer's values one offset before and after it.
    virtual void SmoothThreeTap(DmeTime_t offset) = 0;
    // The keys in [start, end] ramp from the value at start to the value at end; true when any
    // key was rewritten.
    virtual bool InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask, bool bUseEndValue,
                                        bool bUseStartValue) = 0;
    // Sets into this layer the keys of the source with the range's ends moved by their shifts.
    virtual void ShiftTimeRange(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end, DmeTime_t startShift,
                                DmeTime_t endShift, int nComponentMask) = 0;

protected:
    friend class CDmeLog;

    // Brings the arrays of a layer read from a file in step with each other.
    virtual void RepairKeyArrays() = 0;

    bool OwnerHasCurveInfo() const;
    // FindKey over the first nKeys keys.
    int FindKeyAmong(DmeTime_t time, int nKeys) const;
    // Brings a "curvetypes" array out of step with the keys (a copy from a layer that kept none, a
    // file) in step, the entries it lacks taking the default, so that edits stay aligned with their
    // keys.
    void AlignCurveTypes();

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

    // As CDmeLogLayer::GetKeyCount and FindKey, without the call through the table.
    int GetKeyCount() const { return KeyCountOf(m_Times.Count(), m_Values.Count()); }
    int FindKey(DmeTime_t time) const { return FindKeyAmong(time, GetKeyCount()); }
    int GetValueCount() const override { return m_Values.Count(); }
    const T& GetKeyValue(int nKey) const { return m_Values[nKey]; }
    // The whole array, entries past the key count included.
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
    // A negative tolerance always inserts, after a key at the same time. -1, with nothing written,
    // when the layer's arrays refuse the edit.
    int InsertKey(DmeTime_t time, int nTolerance, const T& value, int nCurveType);
    // Writes the key at the time with the curve type (kept only while the owner log has a curve
    // info): overwrites a key exactly at the time, or with bForceNew adds one after it. -1 as
    // InsertKey.
    int SetKey(DmeTime_t time, const T& value, int nCurveType, bool bForceNew = false);
    // Cuts the layer at the time, appends the key and, with bRemoveRedundant, drops the key before it
    // when its neighbours reproduce it within the type's threshold.
    void AppendKey(DmeTime_t time, const T& value, int nCurveType, bool bRemoveRedundant);
    // Removes every key at or after the time.
    void RemoveKeysFrom(DmeTime_t time);
    // Whether key edits are taken now: every array they write takes edits. An operation that
    // rebuilds the layer asks first, so that it leaves the layer whole or as it was.
    bool TakesKeyEdits() const { return KeyArraysTakeEdits(OwnerHasCurveInfo() || m_CurveTypes.Count() > 0); }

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

    // Smoothing, ramps, range moves and resampling (elements/logedit/logsmooth.cpp, logramp.cpp,
    // logresample.cpp)
    void SetKeyValue(int nKey, const T& value) { m_Values.Set(nKey, value); }
    void Resample(DmeFrameRateSpec rate) override;
    void SmoothMovingAverage(int nHalfWidth) override;
    void SmoothThreeTap(DmeTime_t offset) override;
    bool InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask, bool bUseEndValue,
                                bool bUseStartValue) override;
    void ShiftTimeRange(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end, DmeTime_t startShift,
                        DmeTime_t endShift, int nComponentMask) override;

protected:
    void RepairKeyArrays() override;
    // Before an edit of the keys. False, with nothing changed, when an array the edit writes refuses
    // edits ("times", "values", and "curvetypes" while keys carry curve types), so that no key and no
    // set of keys is left half written. Otherwise the entries past the key count are dropped and
    // "curvetypes" is brought in step; bCurveTypes tells whether keys carry curve types.
    bool BeginKeyEdit(bool& bCurveTypes);
    // The rest of BeginKeyEdit, for arrays out of step, under flags the gate reads, or with curve types.
    bool BeginUnevenKeyEdit(bool bCurveTypes);
    // Whether "times", "values" and, with bCurveTypes, "curvetypes" all take an edit now.
    bool KeyArraysTakeEdits(bool bCurveTypes) const;

private:
    // Drops the entries of "times" or "values" past the key count and, with bCurveTypes, brings
    // "curvetypes" in step.
    void TrimToKeyCount(bool bCurveTypes);
    // Key i's entries inserted into the arrays after BeginKeyEdit; false when the first is refused.
    bool InsertKeyAt(int i, DmeTime_t time, const T& value, int nCurveType, bool bCurveTypes);
    const CDmeTypedCurveInfo<T>* GetTypedCurveInfo() const;
    T GetValueUsingCurve(DmeTime_t time, int nKey, bool bSkipKey) const;
    // True, with the value, while the owner log's curve info decides it: at the time, or at key
    // nSkipKey's time without that key (nSkipKey >= 0).
    bool GetValueFromCurveInfo(DmeTime_t time, int nSkipKey, T& out) const;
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

// The layer as one of the value type: null for none and for a layer of another type.
template <class T>
CDmeTypedLogLayer<T>* CastLogLayer(CDmeLogLayer* pLayer)
{
    return pLayer && pLayer->IsA(CDmeTypedLogLayer<T>::GetStaticTypeSymbol()) ? static_cast<CDmeTypedLogLayer<T>*>(pLayer)
                                                                              : nullptr;
}
template <class T>
const CDmeTypedLogLayer<T>* CastLogLayer(const CDmeLogLayer* pLayer)
{
    return CastLogLayer<T>(const_cast<CDmeLogLayer*>(pLayer));
}

// Logs ---------------------------------------------------------------------------------------------

class CDmeLog : public CDmElement
{
    DEFINE_ELEMENT(CDmeLog, CDmElement)

public:
    void OnConstruction() override;
    // The layers it owns that another log holds pass to that log.
    void OnDestruction() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    void OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast) override;
    // A layer that leaves "layers" (an edit, an undo, a flatten) no longer has this log as owner.
    void OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast) override;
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

    // Stamping, filters, blends, refits and retiming over a time selection (elements/logedit/
    // logstamp.cpp, logfilter.cpp, logblend.cpp, logrefit.cpp, logretime.cpp). Layers given to
    // them must be layers of the log's value type; any other layer counts as missing.
    virtual void FinishTimeSelectionStamp(DmeTime_t time, DmeTimeSelectionParams_t& params) = 0;
    virtual void StampValueFromAttribute(DmeTime_t time, DmeTime_t previousTime, DmeTimeSelectionParams_t& params,
                                         DmeLogTransformParams_t& transform, const CDmAttribute* pAttribute,
                                         int nArrayIndex, bool bLimitToSelection, int nLayerIndex) = 0;
    virtual void FilterIntoTopLayer(ILogNoiseGenerator* pGenerator, const DmeTimeSelectionParams_t& params, int nMode,
                                    bool bResample, bool bApplyFalloff) = 0;
    virtual void FilterLayer(ILogNoiseGenerator* pGenerator, float flAmount, const DmeTimeSelectionParams_t& params,
                             int nMode, bool bResample, bool bApplyFalloff, const CDmeLogLayer* pInput,
                             CDmeLogLayer* pTarget) = 0;
    virtual void BlendLayerIntoTop(const DmeTimeSelectionParams_t& params, const CDmeLogLayer* pLayer) = 0;
    virtual void RefitLayerThroughTimes(const DmeTimeSelectionParams_t& params, const CUtlVector<DmeTime_t>& timePoints,
                                        const CDmeLogLayer* pInput, CDmeLogLayer* pOutput) = 0;
    virtual void BlendThreeLayers(const CDmeLogLayer* pL0, const CDmeLogLayer* pA, const CDmeLogLayer* pB,
                                  CDmeLogLayer* pTarget, const DmeTimeSelectionParams_t& params, bool bAppendFromL0,
                                  int nTimeOffset) = 0;
    virtual void BlendTwoLayers(const CDmeLogLayer* pA, const CDmeLogLayer* pB, CDmeLogLayer* pTarget,
                                const DmeTimeSelectionParams_t& params, bool bAppendFromA, bool bApplyFalloff,
                                bool bEdgeKeys, int nTimeOffset) = 0;
    virtual void BlendTopWithLayer(const DmeTimeSelectionParams_t& params, int nIndex) = 0;
    virtual void BlendKeyTimes(const CDmeLogLayer* pInput, const CDmeLogLayer* pTarget, CDmeLogLayer* pOutput,
                               const DmeTimeSelectionParams_t& params, DmeTime_t offset, bool bUseFalloff) = 0;
    virtual void RetimeIntoSelection(const CDmeLogLayer* pBaseLayer, const CDmeLogLayer* pRetimedLayer,
                                     CDmeLogLayer* pTargetLayer, const DmeTime_t* pFromTimes,
                                     const DmeTimeSelectionParams_t& params, bool bBlendFalloffs, bool bMirror) = 0;
    virtual void RetimeTopLayerIntoSelection(const CDmeLogLayer* pRetimedLayer, const DmeTime_t* pFromTimes,
                                             const DmeTimeSelectionParams_t& params, bool bBlendFalloffs,
                                             bool bMirror) = 0;

    // Layer smoothing, ramps and resampling; key times moved in a selection or by value change;
    // normalised views (elements/logedit/logsmooth.cpp, logramp.cpp, logresample.cpp,
    // logkeytimes.cpp, lognormalize.cpp)
    // The top layer's InterpolateKeysInRange; false without layers.
    virtual bool InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask, bool bUseEndValue,
                                        bool bUseStartValue) = 0;
    // Every layer, base first.
    virtual void ResampleLayers(DmeFrameRateSpec rate) = 0;
    virtual void SmoothLayersMovingAverage(int nHalfWidth) = 0;
    virtual void SmoothLayersThreeTap(DmeTime_t offset) = 0;
    // The output gets one key per key of the times layer, valued as the input layer there.
    virtual void ResampleLayerAtKeyTimes(CDmeLogLayer* pTimesLayer, CDmeLogLayer* pInput, CDmeLogLayer* pOutput) = 0;
    // The output gets the input's keys with the hold moved by the shift and the falloffs stretched
    // to meet it; keys outside the selection keep their times.
    virtual void TimeShiftLayerInSelection(const DmeTimeSelectionParams_t& params, DmeTime_t shift,
                                           CDmeLogLayer* pInput, CDmeLogLayer* pOutput) = 0;
    // The output gets the input's keys with those inside the falloffs moved along the falloff curve.
    virtual void WarpKeyTimesInFalloff(const DmeTimeSelectionParams_t& params, bool bSquareWeight,
                                       CDmeLogLayer* pInput, CDmeLogLayer* pOutput) = 0;
    // The output gets the input's keys spaced in time by how much the value changes between them.
    virtual void RetimeKeysByValueChange(const DmeTimeSelectionParams_t& params, CDmeLogLayer* pInput,
                                         CDmeLogLayer* pOutput) = 0;
    // One or three float layers in [0, 1] viewing the layer's values, one key per key.
    virtual void BuildNormalizedLayer(int nComponentCount, CDmeTypedLogLayer<float>** ppOutputLayers,
                                      int nLayerIndex) = 0;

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

    // Stamping (elements/logedit/logstamp.cpp)
    void FinishTimeSelectionStamp(DmeTime_t time, DmeTimeSelectionParams_t& params) override;
    void StampValueFromAttribute(DmeTime_t time, DmeTime_t previousTime, DmeTimeSelectionParams_t& params,
                                 DmeLogTransformParams_t& transform, const CDmAttribute* pAttribute, int nArrayIndex,
                                 bool bLimitToSelection, int nLayerIndex) override;
    // Rewrites the stamped layer (the top layer, or layer nLayerIndex above the base) across the
    // selection: the value in the hold, fading into the layers below over the falloffs.
    void StampValueAcrossTimeSelection(DmeTime_t time, DmeTimeSelectionParams_t& params,
                                       DmeLogTransformParams_t& transform, const T& value, bool bOnlyFromTime,
                                       bool bClearLayer, int nLayerIndex);
    // One key at the head, and keys at the selection edges the head passed since previousTime.
    void StampValueAtHead(DmeTime_t time, DmeTime_t previousTime, DmeTimeSelectionParams_t& params, const T& value,
                          bool bLimitToSelection, int nLayerIndex);
    void StampKeyAtTime(CDmeTypedLogLayer<T>* pLayer, DmeTime_t time, DmeTimeSelectionParams_t& params,
                        const T& value);
    // The components outside the mask of every stamped key come from the underlying layer.
    void MaskStampedLayer(CDmeTypedLogLayer<T>* pStamped, const CDmeTypedLogLayer<T>* pUnderlying, int nMask);

    // Filters (elements/logedit/logfilter.cpp)
    void FilterIntoTopLayer(ILogNoiseGenerator* pGenerator, const DmeTimeSelectionParams_t& params, int nMode,
                            bool bResample, bool bApplyFalloff) override;
    void FilterLayer(ILogNoiseGenerator* pGenerator, float flAmount, const DmeTimeSelectionParams_t& params,
                     int nMode, bool bResample, bool bApplyFalloff, const CDmeLogLayer* pInput,
                     CDmeLogLayer* pTarget) override;

    // Layer blends (elements/logedit/logblend.cpp)
    void BlendLayerIntoTop(const DmeTimeSelectionParams_t& params, const CDmeLogLayer* pLayer) override;
    void BlendThreeLayers(const CDmeLogLayer* pL0, const CDmeLogLayer* pA, const CDmeLogLayer* pB,
                          CDmeLogLayer* pTarget, const DmeTimeSelectionParams_t& params, bool bAppendFromL0,
                          int nTimeOffset) override;
    void BlendTwoLayers(const CDmeLogLayer* pA, const CDmeLogLayer* pB, CDmeLogLayer* pTarget,
                        const DmeTimeSelectionParams_t& params, bool bAppendFromA, bool bApplyFalloff, bool bEdgeKeys,
                        int nTimeOffset) override;
    void BlendTopWithLayer(const DmeTimeSelectionParams_t& params, int nIndex) override;

    // Refits and key-time blends (elements/logedit/logrefit.cpp)
    void RefitLayerThroughTimes(const DmeTimeSelectionParams_t& params, const CUtlVector<DmeTime_t>& timePoints,
                                const CDmeLogLayer* pInput, CDmeLogLayer* pOutput) override;
    void BlendKeyTimes(const CDmeLogLayer* pInput, const CDmeLogLayer* pTarget, CDmeLogLayer* pOutput,
                       const DmeTimeSelectionParams_t& params, DmeTime_t offset, bool bUseFalloff) override;

    // Retiming into a selection (elements/logedit/logretime.cpp)
    void RetimeIntoSelection(const CDmeLogLayer* pBaseLayer, const CDmeLogLayer* pRetimedLayer,
                             CDmeLogLayer* pTargetLayer, const DmeTime_t* pFromTimes,
                             const DmeTimeSelectionParams_t& params, bool bBlendFalloffs, bool bMirror) override;
    void RetimeTopLayerIntoSelection(const CDmeLogLayer* pRetimedLayer, const DmeTime_t* pFromTimes,
                                     const DmeTimeSelectionParams_t& params, bool bBlendFalloffs,
                                     bool bMirror) override;

    // Layer smoothing, ramps and resampling; key times moved in a selection or by value change;
    // normalised views (elements/logedit/logsmooth.cpp, logramp.cpp, logresample.cpp,
    // logkeytimes.cpp, lognormalize.cpp)
    bool InterpolateKeysInRange(DmeTime_t start, DmeTime_t end, int nComponentMask, bool bUseEndValue,
                                bool bUseStartValue) override;
    void ResampleLayers(DmeFrameRateSpec rate) override;
    void SmoothLayersMovingAverage(int nHalfWidth) override;
    void SmoothLayersThreeTap(DmeTime_t offset) override;
    void ResampleLayerAtKeyTimes(CDmeLogLayer* pTimesLayer, CDmeLogLayer* pInput, CDmeLogLayer* pOutput) override;
    void TimeShiftLayerInSelection(const DmeTimeSelectionParams_t& params, DmeTime_t shift, CDmeLogLayer* pInput,
                                   CDmeLogLayer* pOutput) override;
    void WarpKeyTimesInFalloff(const DmeTimeSelectionParams_t& params, bool bSquareWeight, CDmeLogLayer* pInput,
                               CDmeLogLayer* pOutput) override;
    void RetimeKeysByValueChange(const DmeTimeSelectionParams_t& params, CDmeLogLayer* pInput,
                                 CDmeLogLayer* pOutput) override;
    void BuildNormalizedLayer(int nComponentCount, CDmeTypedLogLayer<float>** ppOutputLayers,
                              int nLayerIndex) override;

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
