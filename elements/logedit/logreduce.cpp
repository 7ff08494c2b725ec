// Redundant-key removal: a layer is rebuilt with only the keys its values need.
#include <type_traits>

#include "elements/anim/dmelog.h"

namespace
{
// Refines the float reduction between two keys of the layer already in the reduced layer. An
// explicit stack: the split depth can reach the number of keys kept. The left part of a split is
// refined completely before the right part, since curve values read keys on both sides.
void ReduceKeysRecursive(const CDmeTypedLogLayer<float>& layer, float flThresholdSq, int nStart, int nEnd,
                         CDmeTypedLogLayer<float>* pReduced)
{
    struct Range_t
    {
        int nStart, nEnd;
    };
    CUtlVector<Range_t> pending;
    pending.AddToTail(Range_t{nStart, nEnd});
    while (pending.Count() != 0)
    {
        const Range_t range = pending.Tail();
        pending.Remove(pending.Count() - 1);
        if (range.nStart + 1 >= range.nEnd)
            continue;
        float flMaxError = 0.0f;
        int nWorst = -1;
        for (int i = range.nStart + 1; i < range.nEnd; ++i)
        {
            const float d = layer.GetKeyValue(i) - pReduced->GetValue(layer.GetKeyTime(i));
            const float flError = d * d;
            if (!(flError < flMaxError))
            {
                flMaxError = flError;
                nWorst = i;
            }
        }
        if (!(flMaxError > flThresholdSq) || nWorst < 0)
            continue;
        pReduced->SetKey(layer.GetKeyTime(nWorst), layer.GetKeyValue(nWorst), 0);
        pending.AddToTail(Range_t{nWorst, range.nEnd});
        pending.AddToTail(Range_t{range.nStart, nWorst});
    }
}
}  // namespace

template <class T>
void CDmeTypedLogLayer<T>::RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds)
{
    if (!GetOwnerLog())
        return;
    CLogThresholdScope<T> threshold(flThreshold);
    RemoveRedundantKeys(bPreserveEnds);
}

template <class T>
void CDmeTypedLogLayer<T>::RemoveRedundantKeys(bool bPreserveEnds)
{
    CDmeTypedLog<T>* pLog = GetTypedOwnerLog();
    const int n = GetKeyCount();
    const float flThreshold = s_threshold;
    if (!pLog || n < 3 || flThreshold < 0.0f)
        return;

    CUndoSuspendGuard suspend;
    CDmeTypedLogLayer* pReduced = CreateLogLayer<T>(pLog);
    if (!pReduced)
        return;
    CDmArrayRef<DmeTime_t>(pReduced->m_Times.GetAttribute()).EnsureCapacity(n);
    CDmArrayRef<T>(pReduced->m_Values.GetAttribute()).EnsureCapacity(n);

    // Without preserved ends the constant runs at both ends shrink to their inner key.
    int s = 0;
    int e = n - 1;
    if (!bPreserveEnds)
    {
        while (s + 1 < n && m_Values[s + 1] == m_Values[0])
            ++s;
        while (e > 0 && m_Values[e - 1] == m_Values[n - 1])
            --e;
    }

    if (e <= s)
    {
        pReduced->SetKey(m_Times[0], m_Values[0], 0);
    }
    else
    {
        pReduced->SetKey(m_Times[s], m_Values[s], 0);
        if constexpr (std::is_same_v<T, float>)
        {
            pReduced->SetKey(m_Times[e], m_Values[e], 0);
            ReduceKeysRecursive(*this, flThreshold * flThreshold, s, e, pReduced);
        }
        else
        {
            // Only keys repeating both the last kept value and the next value go.
            for (int i = s + 1; i < e; ++i)
            {
                const T& lastKept = pReduced->m_Values[pReduced->GetKeyCount() - 1];
                if (!Traits::Match(m_Values[i], lastKept, flThreshold) ||
                    !Traits::Match(m_Values[i], m_Values[i + 1], flThreshold))
                    pReduced->SetKey(m_Times[i], m_Values[i], 0);
            }
            pReduced->SetKey(m_Times[e], m_Values[e], 0);
        }
    }

    // The one copy is what the undo history records.
    suspend.Release();
    CopyLayer(pReduced);
    CUndoSuspendGuard suspendAgain;
    g_pDataModel->DestroyElement(pReduced->GetHandle());
}

template <class T>
void CDmeTypedLog<T>::RemoveRedundantKeysWithThreshold(float flThreshold, bool bPreserveEnds)
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->RemoveRedundantKeysWithThreshold(flThreshold, bPreserveEnds);
}

template <class T>
void CDmeTypedLog<T>::RemoveRedundantKeys(bool bPreserveEnds)
{
    if (CDmeTypedLogLayer<T>* pTop = GetTopLayer())
        pTop->RemoveRedundantKeys(bPreserveEnds);
}

#define INSTANTIATE_REDUCTION(T, ...)                                                   \
    template void CDmeTypedLogLayer<T>::RemoveRedundantKeysWithThreshold(float, bool); \
    template void CDmeTypedLogLayer<T>::RemoveRedundantKeys(bool);                      \
    template void CDmeTypedLog<T>::RemoveRedundantKeysWithThreshold(float, bool);      \
    template void CDmeTypedLog<T>::RemoveRedundantKeys(bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_REDUCTION)
#undef INSTANTIATE_REDUCTION
