// A layer's arrays brought in step with its keys: repaired once a file is read, trimmed before a key
// edit of arrays that edits of one array alone left out of step.
#include "elements/anim/dmelog.h"

void CDmeLogLayer::AlignCurveTypes()
{
    const int nKeys = GetKeyCount();
    const int nTypes = m_CurveTypes.Count();
    if (nTypes > nKeys)
        m_CurveTypes.RemoveMultiple(nKeys, nTypes - nKeys);
    else if (nTypes < nKeys)
        m_CurveTypes.EnsureCount(nKeys);
}

template <class T>
void CDmeTypedLogLayer<T>::RepairKeyArrays()
{
    CUndoSuspendGuard suspend;
    TrimToKeyCount(OwnerHasCurveInfo());
}

template <class T>
bool CDmeTypedLogLayer<T>::BeginUnevenKeyEdit(bool bCurveTypes)
{
    const int nFlags = m_Times.GetAttribute()->GetFlags() | m_Values.GetAttribute()->GetFlags() |
                       (bCurveTypes ? m_CurveTypes.GetAttribute()->GetFlags() : 0);
    if ((nFlags & CDmAttribute::EDIT_GATE_FLAGS) && !KeyArraysTakeEdits(bCurveTypes))
        return false;
    TrimToKeyCount(bCurveTypes);
    return true;
}

template <class T>
void CDmeTypedLogLayer<T>::TrimToKeyCount(bool bCurveTypes)
{
    const int n = GetKeyCount();
    if (m_Times.Count() > n)
        m_Times.RemoveMultiple(n, m_Times.Count() - n);
    else if (m_Values.Count() > n)
        m_Values.RemoveMultiple(n, m_Values.Count() - n);
    if (bCurveTypes)
        AlignCurveTypes();
}

#define INSTANTIATE_KEY_ARRAYS(T, ...)                              \
    template void CDmeTypedLogLayer<T>::RepairKeyArrays();          \
    template bool CDmeTypedLogLayer<T>::BeginUnevenKeyEdit(bool);   \
    template void CDmeTypedLogLayer<T>::TrimToKeyCount(bool);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_KEY_ARRAYS)
#undef INSTANTIATE_KEY_ARRAYS
