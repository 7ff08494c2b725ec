// Layer blends over a time selection: a layer mixed into the top layer on a grid of times, two or
// three whole layers mixed key by key into a target layer, and the top layer blended with a layer
// below it.
#include "datamodel/dmelementframework.h"
#include "elements/anim/dmelog.h"
#include "elements/anim/dmetimeselection.h"
#include "elements/logedit/logeditshared.h"

namespace
{
// Reductions wait while the framework operates or resolves: operators may read the keys meanwhile.
bool IsEditPhase()
{
    return g_pDmElementFramework->GetPhase() == PH_EDIT;
}

// Calls fn(key index, tested time) for the keys of a layer whose tested time (key time plus the
// offset) lies in [t0, t3], in time order, stopping at the first one past t3.
template <class T, class Fn>
void WalkKeysInSelection(const CDmeTypedLogLayer<T>* pLayer, const DmeTimeSelectionParams_t& params,
                         DmeTime_t offset, Fn&& fn)
{
    for (int i = 0; i < pLayer->GetKeyCount(); ++i)
    {
        const DmeTime_t tested = pLayer->GetKeyTime(i) + offset;
        if (tested < params.times[0])
            continue;
        if (tested > params.times[3])
            break;
        fn(i, tested);
    }
}

// Appends the keys of one walk (ascending times) to the target as key appends would, but only over
// the walk's part of the selection: the target's keys from the first written time to the selection's
// end go first, and each key appended drops the one before it when its neighbours reproduce it.
// Keys after the selection stay: an append would cut them, though the blend never wrote them.
template <class T>
void AppendWalkKeys(CDmeTypedLogLayer<T>* pTarget, const CUtlVector<LogStampKey<T>>& keys, DmeTime_t selectionEnd)
{
    if (keys.Count() == 0)
        return;
    int nFirst = 0;
    while (nFirst < pTarget->GetKeyCount() && pTarget->GetKeyTime(nFirst) < keys[0].time)
        ++nFirst;
    int nEnd = nFirst;
    while (nEnd < pTarget->GetKeyCount() && pTarget->GetKeyTime(nEnd) <= selectionEnd)
        ++nEnd;
    if (nEnd > nFirst)
        pTarget->RemoveKeys(nFirst, nEnd - nFirst);

    const bool bCurveTypes = pTarget->GetOwnerLog() && pTarget->GetOwnerLog()->HasCurveInfo();
    for (const LogStampKey<T>& key : keys)
    {
        const int i = pTarget->SetKey(key.time, key.value, 0);
        if (i < 2)
            continue;
        if (bCurveTypes && (pTarget->GetStoredCurveType(i) != 0 || pTarget->GetStoredCurveType(i - 1) != 0))
            continue;
        if (CDmeTypedLogLayer<T>::Traits::Match(pTarget->GetKeyValue(i - 1), pTarget->GetValueSkippingKey(i - 1),
                                                CDmeTypedLogLayer<T>::s_threshold))
            pTarget->RemoveKeys(i - 1, 1);
    }
}
}  // namespace

template <class T>
void CDmeTypedLog<T>::BlendLayerIntoTop(const DmeTimeSelectionParams_t& params, const CDmeLogLayer* pLayer)
{
    const CDmeTypedLogLayer<T>* pBlend = CastLogLayer<T>(pLayer);
    CDmeTypedLogLayer<T>* pTop = GetTopLayer();
    if (!pBlend || GetNumLayers() < 2 || params.resampleInterval <= DMETIME_ZERO || !pTop || !GetLayer(0))
        return;

    const int nCurveType = GetDefaultCurveType();
    DmeTime_t step = params.resampleInterval;
    step *= 0.5f;
    const DmeTime_t t0 = params.times[0];
    const DmeTime_t t3 = params.times[3];
    // 64-bit ticks: the walk's last step may pass the largest time.
    for (int64_t t = t0.GetTenthsOfMS(); t < int64_t(t3.GetTenthsOfMS()) + step.GetTenthsOfMS();
         t += step.GetTenthsOfMS())
    {
        const DmeTime_t k = t < t3.GetTenthsOfMS() ? DmeTime_t(int32_t(t)) : t3;
        const float w = ComputeTimeSelectionWeight(k, params.times, params.interpolators) * params.intensity;
        if (!(w > 0.0f))
            continue;
        const T value = Interpolated(GetValueSkippingTopLayer(k), pBlend->GetValue(k), w, params.componentMask);
        pTop->SetKey(k, value, nCurveType);
    }

    if (IsEditPhase())
        pTop->RemoveRedundantKeysWithThreshold(params.threshold, false);

    // Pinned after the reduction so that they always remain.
    DmeTime_t edges[4] = {t0, params.times[1], params.times[2], t3};
    if (edges[0] == edges[1])
        edges[0] = edges[1] - DmeTime_t(1);
    if (edges[3] == edges[2])
        edges[3] = edges[2] + DmeTime_t(1);
    for (const DmeTime_t e : edges)
    {
        const float w = ComputeTimeSelectionWeight(e, params.times, params.interpolators) * params.intensity;
        const T value = Interpolated(GetValueSkippingTopLayer(e), pBlend->GetValue(e), w);
        pTop->SetKey(e, value, nCurveType);
    }
}

template <class T>
void CDmeTypedLog<T>::BlendTwoLayers(const CDmeLogLayer* pLayerA, const CDmeLogLayer* pLayerB,
                                     CDmeLogLayer* pTargetLayer, const DmeTimeSelectionParams_t& params,
                                     bool bAppendFromA, bool bApplyFalloff, bool bEdgeKeys, int nTimeOffset)
{
    const CDmeTypedLogLayer<T>* pA = CastLogLayer<T>(pLayerA);
    const CDmeTypedLogLayer<T>* pB = CastLogLayer<T>(pLayerB);
    CDmeTypedLogLayer<T>* pTarget = CastLogLayer<T>(pTargetLayer);
    if (!pA || !pB || !pTarget)
        return;

    const DmeTime_t offset(nTimeOffset);
    const int nMask = params.componentMask;
    auto fraction = [&](DmeTime_t time) {
        const float w = bApplyFalloff ? ComputeTimeSelectionWeight(time, params.times, params.interpolators) : 1.0f;
        return params.intensity * w;
    };
    if (bAppendFromA)
    {
        CUtlVector<LogStampKey<T>> keys;
        WalkKeysInSelection(pA, params, DMETIME_ZERO, [&](int i, DmeTime_t t) {
            keys.AddToTail({t + offset, Interpolated(pA->GetKeyValue(i), pB->GetValue(t), fraction(t), nMask)});
        });
        AppendWalkKeys(pTarget, keys, OffsetTime(params.times[3], nTimeOffset));
    }
    WalkKeysInSelection(pB, params, offset, [&](int i, DmeTime_t shifted) {
        const DmeTime_t t = pB->GetKeyTime(i);
        pTarget->SetKey(shifted, Interpolated(pA->GetValue(t), pB->GetKeyValue(i), fraction(shifted), nMask), 0);
    });

    if (IsEditPhase())
        pTarget->RemoveRedundantKeysWithThreshold(params.threshold, false);

    if (bEdgeKeys)
    {
        for (const DmeTime_t e : params.times)
            pTarget->SetKey(e, Interpolated(pA->GetValue(e), pB->GetValue(e), fraction(e), nMask), 0);
    }
    MaskStampedLayer(pTarget, GetLayer(0), nMask);
}

template <class T>
void CDmeTypedLog<T>::BlendThreeLayers(const CDmeLogLayer* pLayerL0, const CDmeLogLayer* pLayerA,
                                       const CDmeLogLayer* pLayerB, CDmeLogLayer* pTargetLayer,
                                       const DmeTimeSelectionParams_t& params, bool bAppendFromL0, int nTimeOffset)
{
    const CDmeTypedLogLayer<T>* pL0 = CastLogLayer<T>(pLayerL0);
    const CDmeTypedLogLayer<T>* pA = CastLogLayer<T>(pLayerA);
    const CDmeTypedLogLayer<T>* pB = CastLogLayer<T>(pLayerB);
    CDmeTypedLogLayer<T>* pTarget = CastLogLayer<T>(pTargetLayer);
    if (!pL0 || !pA || !pB || !pTarget)
        return;

    const DmeTime_t offset(nTimeOffset);
    const float s = params.intensity;
    auto weight = [&](DmeTime_t time) { return ComputeTimeSelectionWeight(time, params.times, params.interpolators); };
    CUtlVector<LogStampKey<T>> keys;
    if (bAppendFromL0)
    {
        WalkKeysInSelection(pL0, params, DMETIME_ZERO, [&](int i, DmeTime_t t) {
            const T mix = Interpolated(pA->GetValue(t), pB->GetValue(t), s);
            keys.AddToTail({t + offset, Interpolated(pL0->GetKeyValue(i), mix, weight(t))});
        });
        AppendWalkKeys(pTarget, keys, OffsetTime(params.times[3], nTimeOffset));
    }
    keys.RemoveAll();
    WalkKeysInSelection(pA, params, offset, [&](int i, DmeTime_t shifted) {
        const DmeTime_t t = pA->GetKeyTime(i);
        const T mix = Interpolated(pA->GetKeyValue(i), pB->GetValue(t), s);
        keys.AddToTail({shifted, Interpolated(pL0->GetValue(t), mix, weight(shifted))});
    });
    AppendWalkKeys(pTarget, keys, params.times[3]);
    keys.RemoveAll();
    WalkKeysInSelection(pB, params, offset, [&](int i, DmeTime_t shifted) {
        const DmeTime_t t = pB->GetKeyTime(i);
        const T mix = Interpolated(pA->GetValue(t), pB->GetKeyValue(i), s);
        keys.AddToTail({shifted, Interpolated(pL0->GetValue(t), mix, weight(shifted))});
    });
    AppendWalkKeys(pTarget, keys, params.times[3]);

    MaskStampedLayer(pTarget, GetLayer(0), params.componentMask);
    if (IsEditPhase())
        pTarget->RemoveRedundantKeysWithThreshold(params.threshold, false);
}

template <class T>
void CDmeTypedLog<T>::BlendTopWithLayer(const DmeTimeSelectionParams_t& params, int nIndex)
{
    const int nCount = GetNumLayers();
    if (nCount < 2 || nIndex >= nCount - 1 || params.resampleInterval < DMETIME_ZERO)
        return;
    CDmeTypedLogLayer<T>* pTop = GetLayer(nCount - 1);
    const CDmeTypedLogLayer<T>* pOther = GetLayer(nIndex);
    if (!pTop || !pOther)
        return;

    // The blend is built in a scratch layer; only the copy onto the top layer is recorded.
    CUndoSuspendGuard suspend;
    CDmeTypedLogLayer<T>* pTemp = CreateLogLayer<T>(this);
    if (!pTemp)
        return;
    BlendTwoLayers(pOther, pTop, pTemp, params, true, true, true, 0);
    suspend.Release();
    pTop->CopyLayer(pTemp);
    CUndoSuspendGuard suspendAgain;
    g_pDataModel->DestroyElement(pTemp->GetHandle());
}

#define INSTANTIATE_BLENDS(T, ...)                                                                                 \
    template void CDmeTypedLog<T>::BlendLayerIntoTop(const DmeTimeSelectionParams_t&, const CDmeLogLayer*);        \
    template void CDmeTypedLog<T>::BlendTwoLayers(const CDmeLogLayer*, const CDmeLogLayer*, CDmeLogLayer*,         \
                                                  const DmeTimeSelectionParams_t&, bool, bool, bool, int);         \
    template void CDmeTypedLog<T>::BlendThreeLayers(const CDmeLogLayer*, const CDmeLogLayer*, const CDmeLogLayer*, \
                                                    CDmeLogLayer*, const DmeTimeSelectionParams_t&, bool, int);    \
    template void CDmeTypedLog<T>::BlendTopWithLayer(const DmeTimeSelectionParams_t&, int);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_BLENDS)
#undef INSTANTIATE_BLENDS
