/*
 * Keeps animation values as keys over time. A layer holds parallel arrays of ascending key times,
 * values and, while its log has curve info, curve types; a log stacks such layers and reads a time
 * from the topmost one covering it, falling back to layer 0. Key edits first ask whether all the
 * arrays take them, then find their place by bisection, while time queries start from a cached
 * key. Layers refer back to their log by handle, and the log's callbacks keep that owner right as
 * layers come and go. Templates carry the typed parts, with instances and factories generated from
 * one table of value types.
 */
#include "elements/anim/dmelog.h"

#include <cstdio>

#include "foundation/saturate.h"
#include "mathlib/quaternion.h"

// Class statics ------------------------------------------------------------------------------------

IMPLEMENT_ELEMENT_POOL(CDmeCurveInfo, "CDmeCurveInfo pool")
IMPLEMENT_ELEMENT_POOL(CDmeLogLayer, "CDmeLogLayer pool")
IMPLEMENT_ELEMENT_POOL(CDmeLog, "CDmeLog pool")

#define DEFINE_TYPED_LOG_STATICS(className, poolName)                                                      \
    template <class T>                                                                                  \
    DmSymbol_t className<T>::s_TypeSymbol = DM_INVALID_SYMBOL;                                          \
    template <class T>                                                                                  \
    CUtlFixedBlockPool& className<T>::GetElementPool()                                                  \
    {                                                                                                   \
        static CUtlFixedBlockPool s_Pool(int(sizeof(className<T>)), 1024, CUtlFixedBlockPool::GROW_SLOW, \
                                         LogValueTraits<T>::poolName);                                  \
        return s_Pool;                                                                                  \
    }
DEFINE_TYPED_LOG_STATICS(CDmeTypedCurveInfo, CURVE_INFO_POOL)
DEFINE_TYPED_LOG_STATICS(CDmeTypedLogLayer, LAYER_POOL)
DEFINE_TYPED_LOG_STATICS(CDmeTypedLog, LOG_POOL)
#undef DEFINE_TYPED_LOG_STATICS

template <class T>
float CDmeTypedLogLayer<T>::s_threshold = LogValueTraits<T>::INITIAL_THRESHOLD;

namespace
{

// Where a bisection over ascending key times ends: the nearest key probed (the first probed of
// equally near ones) and the last key before the time, or the matched key on an exact match.
struct KeySearch_t
{
    // With no keys this stays -1, so callers must check it as well as the distance.
    int nNearest = -1;
    int64_t nDistance = INT32_MAX;
    int nBefore = -1;
    bool bExact = false;
};

// The times must ascend. The probes include both neighbours of the time, so the nearest key probed
// is the nearest of them all. For keys 10, 20, 30 and time 24 it probes 20 (distance 4), then 30
// (distance 6), and ends with nearest 1 and before 1. Among keys of equal time an exact match may
// be any one of them.
KeySearch_t BisectKeys(const CUtlVector<DmeTime_t>& times, int nKeys, DmeTime_t time)
{
    KeySearch_t result;
    int lo = 0;
    int hi = nKeys - 1;
    while (lo <= hi)
    {
        const int mid = lo + (hi - lo) / 2;
        // Widened first, since the difference of two 32-bit times can overflow 32 bits.
        int64_t d = int64_t(time.GetTenthsOfMS()) - times[mid].GetTenthsOfMS();
        if (d == 0)
        {
            result.nNearest = mid;
            result.nDistance = 0;
            result.nBefore = mid;
            result.bExact = true;
            return result;
        }
        if (d > 0)
        {
            lo = mid + 1;
        }
        else
        {
            d = -d;
            hi = mid - 1;
        }
        if (d < result.nDistance)
        {
            result.nDistance = d;
            result.nNearest = mid;
        }
    }
    // The loop ends with every key up to hi before the time and every later one after it; hi is -1
    // when no key comes before.
    result.nBefore = hi;
    return result;
}

// The last index in [lo, hi] whose time is at or before the time, given that lo's is.
int LastKeyAtOrBefore(const CUtlVector<DmeTime_t>& times, int lo, int hi, DmeTime_t time)
{
    while (lo < hi)
    {
        // Rounded up so that the range shrinks: with lo 3 and hi 4, rounding down would give 3
        // again and lo = mid would loop forever.
        const int mid = lo + (hi - lo + 1) / 2;
        if (times[mid] <= time)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Forward steps taken one by one before a query bisects: playback and sampling move a key or two.
constexpr int kLinearSteps = 8;

// Both ends are inclusive. A layer whose first key sits at the minimum time or whose last sits at
// the maximum time does not count as covering anything, nor does an empty one.
bool LayerCoversTime(const CDmeLogLayer* pLayer, DmeTime_t time)
{
    const int n = pLayer->GetKeyCount();
    if (n == 0)
        return false;
    const DmeTime_t first = pLayer->GetKeyTime(0);
    const DmeTime_t last = pLayer->GetKeyTime(n - 1);
    return first != DMETIME_MINTIME && last != DMETIME_MAXTIME && first <= time && time <= last;
}

}  // namespace

// Curve info ---------------------------------------------------------------------------------------

void CDmeCurveInfo::OnConstruction()
{
    BaseClass::OnConstruction();
    AddExternalAttribute("defaultCurveType", AT_INT, &m_nDefaultCurveType);
    AddExternalAttribute("minvalue", AT_FLOAT, &m_flMinValue);
    if (CDmAttribute* pMax = AddExternalAttribute("maxvalue", AT_FLOAT, &m_flMaxValue))
        pMax->SetValue(1.0f);
}

template <class T>
void CDmeTypedCurveInfo<T>::OnConstruction()
{
    BaseClass::OnConstruction();
    const DmAttributeTypeId_t type = LogValueTraits<T>::TYPE;
    AddExternalAttribute("useEdgeInfo", AT_BOOL, &m_bUseEdgeInfo);
    AddExternalAttribute("defaultEdgeZeroValue", type, &m_DefaultEdgeZeroValue);
    AddExternalAttribute("rightEdgeTime", AT_TIME, &m_RightEdgeTime);
    // Index 0 is the left edge and 1 the right, giving names such as "leftEdgeActive" and
    // "rightEdgeCurveType". Saved elements are matched by these names.
    static const char* const s_Sides[] = {"left", "right"};
    for (int i = 0; i < 2; ++i)
    {
        char name[32];
        snprintf(name, sizeof(name), "%sEdgeActive", s_Sides[i]);
        AddExternalAttribute(name, AT_BOOL, &m_bEdgeActive[i]);
        snprintf(name, sizeof(name), "%sEdgeValue", s_Sides[i]);
        AddExternalAttribute(name, type, &m_EdgeValue[i]);
        snprintf(name, sizeof(name), "%sEdgeCurveType", s_Sides[i]);
        AddExternalAttribute(name, AT_INT, &m_nEdgeCurveType[i]);
    }
}

template <class T>
void CDmeTypedCurveInfo<T>::GetEdgeValue(int nEdge, T& out) const
{
    // The zero value, not an all-zero quaternion: curves from an edge must stay rotations.
    if (!m_bUseEdgeInfo)
        out = LogZeroValue<T>();
    else if (m_bEdgeActive[EdgeIndex(nEdge)])
        out = m_EdgeValue[EdgeIndex(nEdge)];
    else
        out = m_DefaultEdgeZeroValue;
}

// Layers: key storage and lookup -------------------------------------------------------------------

void CDmeLogLayer::OnConstruction()
{
    BaseClass::OnConstruction();
    m_hOwnerLog = DMELEMENT_HANDLE_INVALID;
    // Zero is acceptable in an empty layer too, because FindKeyAmong checks the cached index
    // against the key count before using it.
    m_nCachedKey = 0;
    m_Times.Init(this, "times");
    m_CurveTypes.Init(this, "curvetypes");
}

// The owner is kept by handle: a log may be destroyed while its layers live on.
CDmeLog* CDmeLogLayer::GetOwnerLog() const
{
    return GetElement<CDmeLog>(m_hOwnerLog);
}

void CDmeLogLayer::SetOwnerLog(CDmeLog* pLog)
{
    m_hOwnerLog = pLog ? pLog->GetHandle() : DMELEMENT_HANDLE_INVALID;
}

// The curve types are empty for a layer without curve info and may be shorter than the keys, so a
// missing entry reads as 0.
int CDmeLogLayer::GetStoredCurveType(int nKey) const
{
    return nKey >= 0 && nKey < m_CurveTypes.Count() ? m_CurveTypes[nKey] : 0;
}

bool CDmeLogLayer::OwnerHasCurveInfo() const
{
    const CDmeLog* pLog = GetOwnerLog();
    return pLog && pLog->HasCurveInfo();
}

// Finds the last of the first n keys at or before the time, or -1 when there is none. The cached
// index is only a hint: it is checked against n and against the time, so edits that leave it stale
// cost speed, not correctness.
int CDmeLogLayer::FindKeyAmong(DmeTime_t time, int n) const
{
    const CUtlVector<DmeTime_t>& times = m_Times.Get();
    int c = m_nCachedKey;
    if (c >= 0 && c < n && time >= times[c])
    {
        // Starting at key 2 with key 11 also at or before the time, eight steps reach key 10 and
        // the rest, from 11 on, is bisected. The loop condition has just shown that key c + 1
        // qualifies, which the bisection requires of its lower bound.
        for (int nSteps = 0; c < n - 1 && times[c + 1] <= time; ++nSteps)
        {
            if (nSteps == kLinearSteps)
            {
                c = LastKeyAtOrBefore(times, c + 1, n - 1, time);
                break;
            }
            ++c;
        }
        m_nCachedKey = c;
        return c;
    }

    // Backward: the key just before the cached one, else a bisection below it.
    const int nStart = (c >= 0 && c < n) ? c - 1 : n - 1;
    // Also catches an empty layer, where nStart is -1, before times[0] is read. The cache is left
    // as it was.
    if (nStart < 0 || times[0] > time)
        return -1;
    // If the key at nStart is too late, nStart is at least 1, since key 0 is known to qualify; the
    // range below it is therefore not empty.
    c = times[nStart] <= time ? nStart : LastKeyAtOrBefore(times, 0, nStart - 1, time);
    m_nCachedKey = c;
    return c;
}

// The tolerance is in tenths of a millisecond and inclusive: for a key at 100 and time 103, a
// tolerance of 3 finds it and 2 gives -1. An exact match is returned whatever the tolerance, even
// a negative one.
int CDmeLogLayer::FindKeyWithinTolerance(DmeTime_t time, int nTolerance) const
{
    const KeySearch_t search = BisectKeys(m_Times.Get(), GetKeyCount(), time);
    if (search.bExact)
        return search.nNearest;
    return search.nDistance <= nTolerance ? search.nNearest : -1;
}

// Keeps the keys in ascending order, which every search relies on, even when scaling makes them
// coincide. Keys 10, 20, 30 scaled by 0 become 0, 1, 2 instead of three keys at 0. Indices do not
// change, so values, curve types and the cached key stay matched.
void CDmeLogLayer::ScaleKeyTimes(float flScale)
{
    const int n = GetKeyCount();
    if (n == 0)
        return;
    CUtlVector<DmeTime_t> scaled;
    scaled.EnsureCapacity(n);
    for (int i = 0; i < n; ++i)
    {
        DmeTime_t t = m_Times[i];
        t *= flScale;
        // Collapsed keys are raised to one tick after their predecessor, never past the last tick.
        if (i > 0 && scaled[i - 1] >= t)
            t = DmeTime_t(SaturateToInt32(int64_t(scaled[i - 1].GetTenthsOfMS()) + 1));
        scaled.AddToTail(t);
    }
    // Written back in one edit after all the new times are known, so the array never holds a
    // mixture of old and scaled times.
    m_Times.SetMultiple(0, n, scaled.Base());
}

// Brings the curve types in line with the owner's curve info: none without it, otherwise one
// default entry per key. Types set on single keys are replaced by the default.
void CDmeLogLayer::RefreshCurveTypes()
{
    // A layer read from a file keeps the curve types the file holds.
    if (g_pDataModel->IsUnserializing())
        return;
    const CDmeLog* pLog = GetOwnerLog();
    const CDmeCurveInfo* pCurveInfo = pLog ? pLog->GetCurveInfo() : nullptr;
    if (!pCurveInfo)
    {
        m_CurveTypes.RemoveAll();
        return;
    }
    const int n = GetKeyCount();
    CUtlVector<int> types;
    types.EnsureCapacity(n);
    for (int i = 0; i < n; ++i)
        types.AddToTail(pCurveInfo->GetDefaultCurveType());
    m_CurveTypes.CopyArray(types.Base(), types.Count());
}

// Typed layers: construction and loading -----------------------------------------------------------

template <class T>
void CDmeTypedLogLayer<T>::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Values.Init(this, "values");
}

// The arrays come from the file and may disagree in length. The owner log may not be known yet, so
// CDmeLog::Resolve repeats the repair once it is.
template <class T>
void CDmeTypedLogLayer<T>::OnElementUnserialized()
{
    BaseClass::OnElementUnserialized();
    RepairKeyArrays();
}

template <class T>
CDmeTypedLog<T>* CDmeTypedLogLayer<T>::GetTypedOwnerLog() const
{
    return GetElement<CDmeTypedLog<T>>(m_hOwnerLog);
}

// The curve info attribute can hold any curve info, so the type is checked before the cast; one of
// another value type reads as null.
template <class T>
const CDmeTypedCurveInfo<T>* CDmeTypedLogLayer<T>::GetTypedCurveInfo() const
{
    const CDmeLog* pLog = GetOwnerLog();
    const CDmeCurveInfo* pCurveInfo = pLog ? pLog->GetCurveInfo() : nullptr;
    if (!pCurveInfo || !pCurveInfo->IsA(CDmeTypedCurveInfo<T>::GetStaticTypeSymbol()))
        return nullptr;
    return static_cast<const CDmeTypedCurveInfo<T>*>(pCurveInfo);
}

// Typed layers: key edits --------------------------------------------------------------------------

template <class T>
bool CDmeTypedLogLayer<T>::KeyArraysTakeEdits(bool bCurveTypes) const
{
    return m_Times.GetAttribute()->CanModify() && m_Values.GetAttribute()->CanModify() &&
           (!bCurveTypes || m_CurveTypes.GetAttribute()->CanModify());
}

// Must come before any write to the key arrays; on false the caller leaves them alone. It sets
// bCurveTypes, and the caller has to apply the same insertion or removal to the curve types
// exactly when that is true.
template <class T>
bool CDmeTypedLogLayer<T>::BeginKeyEdit(bool& bCurveTypes)
{
    bCurveTypes = OwnerHasCurveInfo();
    // Arrays that carry none of the flags the gate reads are let through or refused together: the
    // edit's own first write then answers for all of them.
    const int nFlags = m_Times.GetAttribute()->GetFlags() | m_Values.GetAttribute()->GetFlags();
    // The short way is for arrays of equal length without curve types or gate flags; everything
    // else takes the longer check.
    if (!bCurveTypes && !(nFlags & CDmAttribute::EDIT_GATE_FLAGS) && m_Times.Count() == m_Values.Count())
        return true;
    return BeginUnevenKeyEdit(bCurveTypes);
}

// Expects BeginKeyEdit to have succeeded. The times go first: if that insertion is refused,
// nothing else has been touched.
template <class T>
bool CDmeTypedLogLayer<T>::InsertKeyAt(int i, DmeTime_t time, const T& value, int nCurveType, bool bCurveTypes)
{
    if (m_Times.InsertBefore(i, time) < 0)
        return false;
    m_Values.InsertBefore(i, value);
    if (bCurveTypes)
        m_CurveTypes.InsertBefore(i, nCurveType);
    return true;
}

// A key already within the tolerance is returned unchanged, neither its value nor its time being
// replaced. With keys at 100 and 200, time 104 and tolerance 5 give index 0; with tolerance 3 a
// new key goes in at index 1. An existing key is found even where edits are refused, since the
// search comes before the gate.
template <class T>
int CDmeTypedLogLayer<T>::InsertKey(DmeTime_t time, int nTolerance, const T& value, int nCurveType)
{
    const KeySearch_t search = BisectKeys(m_Times.Get(), GetKeyCount(), time);
    if (search.nNearest >= 0 && search.nDistance <= nTolerance)
        return search.nNearest;
    // The search ran over the keys only: its place holds once the arrays are in step.
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return -1;
    const int i = search.nBefore + 1;
    return InsertKeyAt(i, time, value, nCurveType, bCurveTypes) ? i : -1;
}

// Overwrites a key at exactly this time, otherwise inserts one; returns its index, or -1 when
// refused. There is no tolerance here, unlike InsertKey.
template <class T>
int CDmeTypedLogLayer<T>::SetKey(DmeTime_t time, const T& value, int nCurveType, bool bForceNew)
{
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return -1;
    const KeySearch_t search = BisectKeys(m_Times.Get(), GetKeyCount(), time);
    // On an exact match nBefore is the matched key itself, so a forced key lands just after it:
    // keys at 100 and 200 with a forced key at 100 give index 1, leaving two keys of equal time.
    const int i = search.nBefore + 1;
    if (bForceNew || !search.bExact)
        return InsertKeyAt(i, time, value, nCurveType, bCurveTypes) ? i : -1;
    m_Values.Set(search.nNearest, value);
    if (bCurveTypes)
        m_CurveTypes.Set(search.nNearest, nCurveType);
    return search.nNearest;
}

// The range is passed on as given. The cached key is not adjusted, as FindKeyAmong rejects an
// index past the end and tests any other against the time.
template <class T>
void CDmeTypedLogLayer<T>::RemoveKeys(int nFirst, int nCount)
{
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return;
    m_Times.RemoveMultiple(nFirst, nCount);
    m_Values.RemoveMultiple(nFirst, nCount);
    if (bCurveTypes)
        m_CurveTypes.RemoveMultiple(nFirst, nCount);
}

template <class T>
void CDmeTypedLogLayer<T>::ClearKeys()
{
    // Asked by count rather than by curve info: leftover curve types are removed too, even when
    // the log no longer has curve info.
    if (!KeyArraysTakeEdits(m_CurveTypes.Count() > 0))
        return;
    m_Times.RemoveAll();
    m_Values.RemoveAll();
    m_CurveTypes.RemoveAll();
    m_nCachedKey = 0;
}

// Cuts the tail of the layer from the time on. With keys 10, 20, 30, time 20 leaves 10, time 25
// leaves 10 and 20, and time 5 clears the layer.
template <class T>
void CDmeTypedLogLayer<T>::RemoveKeysFrom(DmeTime_t time)
{
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return;
    int i = FindKey(time);
    if (i < 0)
    {
        ClearKeys();
        return;
    }
    // The key found may lie before the time, and then it stays and the cut starts at the next one.
    if (m_Times[i] < time)
        ++i;
    const int n = GetKeyCount();
    if (i >= n)
        return;
    m_Times.RemoveMultiple(i, n - i);
    m_Values.RemoveMultiple(i, n - i);
    if (bCurveTypes)
        m_CurveTypes.RemoveMultiple(i, n - i);
    // n is still the count before the cut. A cached key that was cut moves to the last one left:
    // cutting five keys from index 3 turns a cached 4 into 2.
    if (m_nCachedKey >= i && m_nCachedKey < n)
        m_nCachedKey = i > 0 ? i - 1 : 0;
}

// Makes the new key the last one, dropping keys from its time on. With bRemoveRedundant, the key
// before it also goes if its neighbours already give its value within the threshold, so a steady
// recording does not grow with each sample.
template <class T>
void CDmeTypedLogLayer<T>::AppendKey(DmeTime_t time, const T& value, int nCurveType, bool bRemoveRedundant)
{
    // The value may be one of the keys the cut below removes.
    const T newValue = value;
    bool bCurveTypes;
    if (!BeginKeyEdit(bCurveTypes))
        return;
    // Past the last key there is nothing to cut: the search would only say so.
    const int nBefore = GetKeyCount();
    if (nBefore == 0 || !(m_Times[nBefore - 1] < time))
        RemoveKeysFrom(time);

    // Without curve info the reduction test of the key before the new one reads only that key's
    // neighbours, the new key being one: it is made before appending, and a redundant key takes the
    // new key's time and value in place, the state that appending and removing it would leave.
    // Undo records the edits one by one, so there the appending path below keeps them as they were.
    const int nKeys = GetKeyCount();
    // Two older keys are needed: the one tested and its left neighbour. With curve types the
    // interpolation depends on more than those neighbours, so that case takes the longer path.
    if (bRemoveRedundant && !bCurveTypes && nKeys >= 2 && !g_pDataModel->IsUndoEnabledForElement(this))
    {
        const int i = nKeys - 1;
        T skipped;
        InterpolateValue(skipped, TimeFractionBetween(m_Times[i], m_Times[i - 1], time, false), m_Values[i - 1],
                         newValue);
        // Take keys (0, 0) and (10, 1) and a new key (20, 2). If interpolating from 0 to 20 gives
        // 1 at time 10, the middle key is redundant and becomes (20, 2), leaving two keys. The
        // threshold is shared by all layers of the value type.
        if (Traits::Match(m_Values[i], skipped, s_threshold))
        {
            m_Times.Set(i, time);
            m_Values.Set(i, newValue);
        }
        else
        {
            m_Times.AddToTail(time);
            m_Values.AddToTail(newValue);
        }
        return;
    }

    m_Times.AddToTail(time);
    m_Values.AddToTail(newValue);
    if (bCurveTypes)
        m_CurveTypes.AddToTail(nCurveType);

    const int n = GetKeyCount();
    // With fewer than three keys, none lies between two others, so none can be redundant.
    if (n < 3)
        return;
    // A key is only dropped between keys of one curve type; where the type changes, the previous
    // key marks the change and must stay even if its value fits.
    if (bCurveTypes && (GetStoredCurveType(n - 1) != nCurveType || GetStoredCurveType(n - 2) != nCurveType))
        return;
    if (!bRemoveRedundant)
        return;
    const int i = n - 2;
    // The key before the new one is compared with what the layer would yield at its time without
    // it.
    if (!Traits::Match(m_Values[i], GetValueSkippingKey(i), s_threshold))
        return;
    m_Times.Remove(i);
    m_Values.Remove(i);
    if (bCurveTypes)
        m_CurveTypes.Remove(i);
}

// A null source, one of another value type or the layer itself leaves this layer as it was.
// CopyPartialLayer differs: there an unusable source empties the layer.
template <class T>
void CDmeTypedLogLayer<T>::CopyLayer(const CDmeLogLayer* pSource)
{
    const CDmeTypedLogLayer* pFrom = CastLogLayer<T>(pSource);
    if (!pFrom || pFrom == this)
        return;
    // The source's keys: entries past its key count are not copied.
    const int n = pFrom->GetKeyCount();
    // Curve types beyond the key count are dropped, and a source with fewer types than keys passes
    // on just those it has.
    const int nTypes = pFrom->m_CurveTypes.Count() < n ? pFrom->m_CurveTypes.Count() : n;
    // This layer's own curve types count as well, since copying none over them still changes that
    // array.
    if (!KeyArraysTakeEdits(nTypes > 0 || m_CurveTypes.Count() > 0))
        return;
    m_Times.CopyArray(pFrom->m_Times.Base(), n);
    m_nCachedKey = pFrom->m_nCachedKey;
    m_Values.CopyArray(pFrom->m_Values.Base(), n);
    m_CurveTypes.CopyArray(pFrom->m_CurveTypes.Base(), nTypes);
}

// Replaces this layer's keys with the source's keys from start to end, both included. With
// bRebaseToStart, keys 10, 20, 30, 40 taken from 20 to 30 arrive at 0 and 10.
template <class T>
void CDmeTypedLogLayer<T>::CopyPartialLayer(const CDmeLogLayer* pSource, DmeTime_t start, DmeTime_t end,
                                            bool bRebaseToStart)
{
    const CDmeTypedLogLayer* pFrom = CastLogLayer<T>(pSource);
    // Collected first: the source may be this layer.
    CUtlVector<DmeTime_t> times;
    CUtlVector<T> values;
    CUtlVector<int> curveTypes;
    if (pFrom)
    {
        const DmeTime_t offset = bRebaseToStart ? -start : DmeTime_t(0);
        const bool bCopyCurveTypes = pFrom->OwnerHasCurveInfo();
        for (int i = 0; i < pFrom->GetKeyCount(); ++i)
        {
            const DmeTime_t t = pFrom->m_Times[i];
            if (t < start || t > end)
                continue;
            times.AddToTail(t + offset);
            values.AddToTail(pFrom->m_Values[i]);
            // Missing types come back as 0, so the collected types match the collected keys one
            // for one.
            if (bCopyCurveTypes)
                curveTypes.AddToTail(pFrom->GetStoredCurveType(i));
        }
    }
    if (!KeyArraysTakeEdits(curveTypes.Count() > 0 || m_CurveTypes.Count() > 0))
        return;
    m_Times.CopyArray(times.Base(), times.Count());
    m_Values.CopyArray(values.Base(), values.Count());
    m_CurveTypes.CopyArray(curveTypes.Base(), curveTypes.Count());
    // The last key, or -1 when nothing was copied, which FindKeyAmong rejects as out of range.
    m_nCachedKey = times.Count() - 1;
}

// Beyond two keys only the count decides: three keys of equal value answer false. None or one is
// constant, and two are compared within the threshold.
template <class T>
bool CDmeTypedLogLayer<T>::IsConstantValued() const
{
    const int n = GetKeyCount();
    if (n < 2)
        return true;
    if (n > 2)
        return false;
    return Traits::Match(m_Values[0], m_Values[1], s_threshold);
}

// Logs ---------------------------------------------------------------------------------------------

void CDmeLog::OnConstruction()
{
    BaseClass::OnConstruction();
    // Layers and curve info are owned: copies and re-filing take them along.
    if (m_Layers.Init(this, "layers", FATTRIB_HAS_CALLBACK | FATTRIB_MUSTCOPY))
        m_Layers.GetAttribute()->SetElementTypeSymbol(CDmeLogLayer::GetStaticTypeSymbol());
    // The pointer is kept because OnAttributeChanged recognises the curve info by it and
    // SetCurveInfo writes through it.
    m_pCurveInfoAttribute = AddExternalAttribute("curveinfo", AT_ELEMENT, &m_CurveInfo);
    if (m_pCurveInfoAttribute)
    {
        m_pCurveInfoAttribute->SetElementTypeSymbol(CDmeCurveInfo::GetStaticTypeSymbol());
        m_pCurveInfoAttribute->AddFlag(FATTRIB_HAS_CALLBACK | FATTRIB_MUSTCOPY);
    }
}

void CDmeLog::OnDestruction()
{
    // A layer another log also holds becomes that log's, as it is in a copy or a reload of what
    // stays. This log may be hidden by undo already, and then answers to no handle.
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        CDmeLogLayer* pLayer = GetLayer(i);
        const CDmeLog* pOwner = pLayer ? pLayer->GetOwnerLog() : nullptr;
        // A layer owned by another live log is not this one's to hand over. A null owner is let
        // through, since this log may no longer be reachable by its handle.
        if (!pLayer || (pOwner && pOwner != this))
            continue;
        CDmeLog* pHolder = nullptr;
        ForEachReferringAttribute(pLayer, [&](CDmAttribute* pAttribute) {
            if (pAttribute == m_Layers.GetAttribute())
                return false;
            // Other kinds of element may refer to the layer as well; only a log holding it in its
            // layers array can become the owner.
            auto* pLog = dynamic_cast<CDmeLog*>(pAttribute->GetOwner());
            if (pLog && pAttribute == pLog->m_Layers.GetAttribute())
                pHolder = pLog;
            return pHolder != nullptr;
        });
        // Null when no other log holds the layer, which then lives on without an owner.
        pLayer->SetOwnerLog(pHolder);
    }
    BaseClass::OnDestruction();
}

void CDmeLog::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // Undo and redo replay the curve types the refresh wrote along with the curve info; refreshing
    // again would overwrite the restored ones with the default.
    if (pAttribute && pAttribute == m_pCurveInfoAttribute && !g_pDataModel->IsUndoReplaying())
        RefreshLayerCurveTypes();
}

// The log that added a layer last is its owner, even if another log still holds it.
void CDmeLog::OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    if (!pAttribute || pAttribute != m_Layers.GetAttribute())
        return;
    for (int i = nFirst < 0 ? 0 : nFirst; i <= nLast && i < GetNumLayers(); ++i)
    {
        if (CDmeLogLayer* pLayer = GetLayer(i))
            pLayer->SetOwnerLog(this);
    }
}

// With layers A, B, A, removing index 0 leaves A owned through index 2, while removing index 1
// leaves B without an owner. A layer that another log owns is not touched.
void CDmeLog::OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    if (!pAttribute || pAttribute != m_Layers.GetAttribute())
        return;
    // The entries are still in place: a layer that another entry also holds stays this log's.
    const int nLayers = GetNumLayers();
    for (int i = nFirst < 0 ? 0 : nFirst; i <= nLast && i < nLayers; ++i)
    {
        CDmeLogLayer* pLayer = GetLayer(i);
        if (!pLayer || pLayer->GetOwnerLog() != this)
            continue;
        bool bHeldElsewhere = false;
        for (int j = 0; j < nLayers && !bHeldElsewhere; ++j)
            bHeldElsewhere = (j < nFirst || j > nLast) && m_Layers[j] == pLayer->GetHandle();
        if (!bHeldElsewhere)
            pLayer->SetOwnerLog(nullptr);
    }
}

void CDmeLog::Resolve()
{
    const bool bLoading = g_pDataModel->IsUnserializing();
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        CDmeLogLayer* pLayer = GetLayer(i);
        if (!pLayer)
            continue;
        // Set on every resolve, not just while loading, and before the repair, which needs the
        // owner to see whether there is curve info.
        pLayer->SetOwnerLog(this);
        // Only now is it known whether a layer read from a file must carry curve types.
        if (bLoading)
            pLayer->RepairKeyArrays();
    }
}

CDmeLogLayer* CDmeLog::GetLayer(int nIndex) const
{
    if (nIndex < 0 || nIndex >= m_Layers.Count())
        return nullptr;
    return m_Layers.Element<CDmeLogLayer>(nIndex);
}

CDmeCurveInfo* CDmeLog::GetCurveInfo() const
{
    // Most logs have none; every key edit asks.
    if (m_CurveInfo.m_Handle == DMELEMENT_HANDLE_INVALID)
        return nullptr;
    return GetElement<CDmeCurveInfo>(m_CurveInfo.m_Handle);
}

int CDmeLog::GetDefaultCurveType() const
{
    const CDmeCurveInfo* pCurveInfo = GetCurveInfo();
    return pCurveInfo ? pCurveInfo->GetDefaultCurveType() : 0;
}

// Without curve info the range is 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0. A NaN fails both
// comparisons and comes back unchanged.
float CDmeLog::ClampValue(float flValue) const
{
    const CDmeCurveInfo* pCurveInfo = GetCurveInfo();
    const float flMin = pCurveInfo ? pCurveInfo->GetMinValue() : 0.0f;
    const float flMax = pCurveInfo ? pCurveInfo->GetMaxValue() : 1.0f;
    if (flValue > flMax)
        return flMax;
    if (flValue < flMin)
        return flMin;
    return flValue;
}

void CDmeLog::RefreshLayerCurveTypes()
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        if (CDmeLogLayer* pLayer = GetLayer(i))
            pLayer->RefreshCurveTypes();
    }
}

// Indices come out in ascending order, and layer 0 is listed whether or not it covers the time.
// With layer 1 keyed from 100 to 200 and layer 2 from 150 to 300, time 250 gives 0 and 2.
void CDmeLog::GetLayersCoveringTime(DmeTime_t time, CUtlVector<int>& layers) const
{
    layers.RemoveAll();
    if (GetNumLayers() < 1)
        return;
    layers.AddToTail(0);
    for (int i = 1; i < GetNumLayers(); ++i)
    {
        const CDmeLogLayer* pLayer = GetLayer(i);
        if (pLayer && LayerCoversTime(pLayer, time))
            layers.AddToTail(i);
    }
}

int CDmeLog::FindLayerForTime(DmeTime_t time) const
{
    return FindLayerForTimeBelow(time, GetNumLayers());
}

// Looks only at the first nCount layers, from the top down. Layer 0 is the fallback even if it
// does not cover the time or is empty; -1 means there was no layer to look at. With layer 1 keyed
// from 100 to 200 and layer 2 from 150 to 300, time 250 gives 2, or 0 when nCount is 2.
int CDmeLog::FindLayerForTimeBelow(DmeTime_t time, int nCount) const
{
    const int n = nCount < GetNumLayers() ? nCount : GetNumLayers();
    if (n < 1)
        return -1;
    for (int i = n - 1; i >= 0; --i)
    {
        const CDmeLogLayer* pLayer = GetLayer(i);
        if (pLayer && LayerCoversTime(pLayer, time))
            return i;
    }
    return 0;
}

// The earliest first key of any layer. Keys at the minimum time are passed over, and the minimum
// time itself is the answer when nothing else is found.
DmeTime_t CDmeLog::GetBeginTime() const
{
    DmeTime_t begin = DMETIME_MINTIME;
    bool bFound = false;
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        const CDmeLogLayer* pLayer = GetLayer(i);
        if (!pLayer || pLayer->GetKeyCount() == 0)
            continue;
        const DmeTime_t first = pLayer->GetKeyTime(0);
        // bFound is needed because begin starts at the minimum time, and no key could be earlier
        // than that.
        if (first != DMETIME_MINTIME && (!bFound || first < begin))
        {
            begin = first;
            bFound = true;
        }
    }
    return begin;
}

// Mirrors GetBeginTime with the maximum time, so a log without keys spans the whole range of
// times.
DmeTime_t CDmeLog::GetEndTime() const
{
    DmeTime_t end = DMETIME_MAXTIME;
    bool bFound = false;
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        const CDmeLogLayer* pLayer = GetLayer(i);
        if (!pLayer || pLayer->GetKeyCount() == 0)
            continue;
        const DmeTime_t last = pLayer->GetKeyTime(pLayer->GetKeyCount() - 1);
        if (last != DMETIME_MAXTIME && (!bFound || last > end))
        {
            end = last;
            bFound = true;
        }
    }
    return end;
}

bool CDmeLog::IsEmpty() const
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        const CDmeLogLayer* pLayer = GetLayer(i);
        if (pLayer && pLayer->GetKeyCount() > 0)
            return false;
    }
    return true;
}

void CDmeLog::ScaleKeyTimes(float flScale)
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        if (CDmeLogLayer* pLayer = GetLayer(i))
            pLayer->ScaleKeyTimes(flScale);
    }
}

// Typed logs ---------------------------------------------------------------------------------------

template <class T>
void CDmeTypedLog<T>::OnConstruction()
{
    // Comes first, since AddNewLayer appends to the layers array set up there.
    BaseClass::OnConstruction();
    // A log read from a file gets its layers from the file.
    if (!g_pDataModel->IsUnserializing())
        AddNewLayer();
    if (CDmAttribute* pUseDefault = AddExternalAttribute("usedefaultvalue", AT_BOOL, &m_bUseDefaultValue))
        pUseDefault->SetValue(false);
    AddExternalAttribute("defaultvalue", Traits::TYPE, &m_DefaultValue);
    AddBookmarkAttributes();
}

template <class T>
void CDmeTypedLog<T>::AddBookmarkAttributes()
{
    // The first array tells whether all have been set up, so a repeated call does nothing.
    if (m_Bookmarks[0].IsValid())
        return;
    if (Traits::BOOKMARK_COUNT == 1)
    {
        m_Bookmarks[0].Init(this, "bookmarks");
        return;
    }
    // One array per component: a count of 3 makes the X, Y and Z arrays. The names allow for four
    // at most.
    static const char* const s_Names[] = {"bookmarksX", "bookmarksY", "bookmarksZ", "bookmarksW"};
    for (int i = 0; i < Traits::BOOKMARK_COUNT; ++i)
        m_Bookmarks[i].Init(this, s_Names[i]);
}

template <class T>
CDmeTypedLogLayer<T>* CDmeTypedLog<T>::GetLayer(int nIndex) const
{
    if (nIndex < 0 || nIndex >= m_Layers.Count())
        return nullptr;
    return m_Layers.Element<CDmeTypedLogLayer<T>>(nIndex);
}

// A single layer supplies the value; layers are not blended. A log without layers gives the zero
// value.
template <class T>
T CDmeTypedLog<T>::GetValue(DmeTime_t time) const
{
    const CDmeTypedLogLayer<T>* pLayer = GetLayer(FindLayerForTime(time));
    return pLayer ? pLayer->GetValue(time) : LogZeroValue<T>();
}

template <class T>
T CDmeTypedLog<T>::GetValueSkippingTopLayer(DmeTime_t time) const
{
    // With one layer there is nothing below the top, the search gives -1, and the value comes from
    // that layer after all.
    const int i = FindLayerForTimeBelow(time, GetNumLayers() - 1);
    if (i < 0)
        return GetValue(time);
    const CDmeTypedLogLayer<T>* pLayer = GetLayer(i);
    return pLayer ? pLayer->GetValue(time) : LogZeroValue<T>();
}

// Key indices refer to the top layer, which need not be the layer GetValue reads at that key's
// time.
template <class T>
T CDmeTypedLog<T>::GetKeyValue(int nIndex) const
{
    const CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    if (!pTop || nIndex < 0 || nIndex >= pTop->GetKeyCount())
        return LogZeroValue<T>();
    return pTop->GetKeyValue(nIndex);
}

// Goes to the top layer with redundancy removal on, so the key count may stay the same after a
// call.
template <class T>
void CDmeTypedLog<T>::AppendKey(DmeTime_t time, const T& value, int nCurveType)
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->AppendKey(time, value, nCurveType, true);
}

template <class T>
void CDmeTypedLog<T>::GetEdgeValue(int nEdge, T& out) const
{
    const CDmeCurveInfo* pCurveInfo = GetCurveInfo();
    if (pCurveInfo && pCurveInfo->IsA(CDmeTypedCurveInfo<T>::GetStaticTypeSymbol()))
        static_cast<const CDmeTypedCurveInfo<T>*>(pCurveInfo)->GetEdgeValue(nEdge, out);
    else
        out = LogZeroValue<T>();
}

template <class T>
int CDmeTypedLog<T>::FindKeyWithinTolerance(DmeTime_t time, int nTolerance) const
{
    const CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    return pTop ? pTop->FindKeyWithinTolerance(time, nTolerance) : -1;
}

template <class T>
float CDmeTypedLog<T>::GetComponent(DmeTime_t time, int nComponent) const
{
    return Traits::Component(GetValue(time), nComponent);
}

// An index out of range gives the minimum time, which a caller cannot tell from a key stored
// there.
template <class T>
DmeTime_t CDmeTypedLog<T>::GetKeyTime(int nIndex) const
{
    const CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    if (!pTop || nIndex < 0 || nIndex >= pTop->GetKeyCount())
        return DMETIME_MINTIME;
    return pTop->GetKeyTime(nIndex);
}

template <class T>
void CDmeTypedLog<T>::SetKeyTime(int nIndex, DmeTime_t time)
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->SetKeyTime(nIndex, time);
}

template <class T>
void CDmeTypedLog<T>::RemoveKeys(int nFirst, int nCount)
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->RemoveKeys(nFirst, nCount);
}

// Only the top layer is emptied; the layer stays in the log and the layers below keep their keys.
template <class T>
void CDmeTypedLog<T>::ClearKeys()
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->ClearKeys();
}

// Each layer is judged by itself: two layers holding different constants still answer true,
// although the log's value changes where the upper one starts.
template <class T>
bool CDmeTypedLog<T>::IsConstantValued() const
{
    for (int i = 0; i < GetNumLayers(); ++i)
    {
        const CDmeTypedLogLayer<T>* pLayer = GetLayer(i);
        if (pLayer && !pLayer->IsConstantValued())
            return false;
    }
    return true;
}

// A null log is allowed and gives a layer that belongs to no file and has no owner. Creating the
// layer does not add it to the log.
template <class T>
CDmeTypedLogLayer<T>* CreateLogLayer(CDmeTypedLog<T>* pLog)
{
    CDmeTypedLogLayer<T>* pLayer = CreateElement<CDmeTypedLogLayer<T>>(
        LogValueTraits<T>::ELEMENT_NAME, pLog ? pLog->GetFileId() : DMFILEID_INVALID);
    if (pLayer)
        pLayer->SetOwnerLog(pLog);
    return pLayer;
}

template <class T>
CDmeLogLayer* CDmeTypedLog<T>::AddNewLayer()
{
    // The one record stands for the creation and the append below.
    if (g_pDataModel->IsUndoEnabledForElement(this))
        g_pDataModel->AddUndoElement(new CUndoLayerAdded<T>("AddNewLayer", this));
    // Must follow the undo record: suspended any earlier, the record itself would be affected.
    CUndoSuspendGuard suspend;
    CDmeTypedLogLayer<T>* pLayer = CreateLogLayer<T>(this);
    if (pLayer)
    {
        pLayer->SetOwnerLog(this);
        m_Layers.AddToTail(pLayer->GetHandle());
    }
    return pLayer;
}

template <class T>
int CDmeTypedLog<T>::AddLayer(CDmeLogLayer* pLayer)
{
    // Every entry must be a layer of this value type: the typed operations read it as one.
    if (!pLayer || !pLayer->IsA(CDmeTypedLogLayer<T>::GetStaticTypeSymbol()))
        return -1;
    const int nIndex = m_Layers.AddToTail(pLayer->GetHandle());
    // Ownership passes only once the append has gone through, so a refused layer keeps its former
    // owner.
    if (nIndex >= 0)
        pLayer->SetOwnerLog(this);
    return nIndex;
}

template <class T>
CDmeLogLayer* CDmeTypedLog<T>::RemoveLayer(int nIndex)
{
    const int n = GetNumLayers();
    if (nIndex < 0 || nIndex >= n)
        return nullptr;
    // Fetched before the removal, after which the index means another layer or none.
    CDmeLogLayer* pLayer = CDmeLog::GetLayer(nIndex);
    m_Layers.Remove(nIndex);
    // An unchanged count means the removal was refused, and null reports that. Otherwise the layer
    // is handed back, not destroyed here, and its owner has been cleared unless another entry
    // holds it.
    return GetNumLayers() < n ? pLayer : nullptr;
}

template <class T>
CDmeLogLayer* CDmeTypedLog<T>::RemoveLastLayer()
{
    // On a log without layers the index is -1, which RemoveLayer answers with null.
    return RemoveLayer(GetNumLayers() - 1);
}

template <class T>
CDmeCurveInfo* CDmeTypedLog<T>::GetOrCreateCurveInfo()
{
    if (CDmeCurveInfo* pCurveInfo = GetCurveInfo())
        return pCurveInfo;
    SetCurveInfo(CreateElement<CDmeTypedCurveInfo<T>>("curveinfo", GetFileId()));
    // Read back instead of returning the new element, so that the caller gets null if the
    // attribute did not take it.
    return GetCurveInfo();
}

template <class T>
void CDmeTypedLog<T>::SetCurveInfo(CDmeCurveInfo* pCurveInfo)
{
    if (m_pCurveInfoAttribute)
        m_pCurveInfoAttribute->SetValue<DmElementHandle_t>(pCurveInfo ? pCurveInfo->GetHandle() : DMELEMENT_HANDLE_INVALID);
    // Passing null empties the layers' curve types; anything else resets every key to the new
    // default.
    RefreshLayerCurveTypes();
}

// Returns null for a type that has no log. An array type gets the log of its element type.
CDmeLog* CreateLogForAttributeType(int nType, DmFileId_t fileid)
{
    const int nValueType = IsArrayType(nType) ? ArrayTypeToValueType(nType) : nType;
    switch (nValueType)
    {
#define CREATE_LOG_OF_TYPE(T, ...)                                                                  \
    case LogValueTraits<T>::TYPE:                                                                   \
        return CreateElement<CDmeTypedLog<T>>(LogValueTraits<T>::ELEMENT_NAME, fileid);
        // Expands to one case per value type, so a type added to the table is handled here, in the
        // instances and in the factories together.
        LOG_VALUE_TYPE_TABLE(CREATE_LOG_OF_TYPE)
#undef CREATE_LOG_OF_TYPE
    default:
        return nullptr;
    }
}

// Instances and factories --------------------------------------------------------------------------

#define INSTANTIATE_LOG_CLASSES(T, ...)                                  \
    template class CDmeTypedCurveInfo<T>;                                \
    template class CDmeTypedLogLayer<T>;                                 \
    template class CDmeTypedLog<T>;                                      \
    template CDmeTypedLogLayer<T>* CreateLogLayer<T>(CDmeTypedLog<T>*);
// The template bodies are defined in this source file, so code elsewhere can link only against the
// value types instantiated here.
LOG_VALUE_TYPE_TABLE(INSTANTIATE_LOG_CLASSES)
#undef INSTANTIATE_LOG_CLASSES

IMPLEMENT_LISTED_FACTORY(DmeLogLayer, CDmAbstractElementFactory<CDmeLogLayer>)
IMPLEMENT_LISTED_FACTORY(DmeCurveInfo, CDmAbstractElementFactory<CDmeCurveInfo>)
IMPLEMENT_LISTED_FACTORY(DmeLog, CDmAbstractElementFactory<CDmeLog>)

#define IMPLEMENT_LOG_FACTORIES(T, word, ...)                                                 \
    IMPLEMENT_LISTED_FACTORY(Dme##word##LogLayer, CDmElementFactory<CDmeTypedLogLayer<T>>)    \
    IMPLEMENT_LISTED_FACTORY(Dme##word##CurveInfo, CDmElementFactory<CDmeTypedCurveInfo<T>>)  \
    IMPLEMENT_LISTED_FACTORY(Dme##word##Log, CDmElementFactory<CDmeTypedLog<T>>)
LOG_VALUE_TYPE_TABLE(IMPLEMENT_LOG_FACTORIES)
#undef IMPLEMENT_LOG_FACTORIES
