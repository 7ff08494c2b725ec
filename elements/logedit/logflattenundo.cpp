// The undo record of layer flattening.
#include "elements/logedit/logflatten.h"

#include "foundation/strtools.h"

template <class T>
CUndoFlattenLayers<T>::CUndoFlattenLayers(const char* pDesc, CDmeTypedLog<T>* pLog, float threshold, int flags,
                                          int baseLayer)
    : CUndoElement(pDesc), m_nFlags(flags), m_flThreshold(threshold), m_nBaseLayer(baseLayer)
{
    m_hLog.Set(pLog);
    TakeSnapshot();
}

template <class T>
CUndoFlattenLayers<T>::~CUndoFlattenLayers()
{
    // Copies nothing else refers to go to the data model's deletion of unreferenced elements.
    if (m_bOwnsSnapshot)
        ReleaseSavedLayers();
    m_SavedLayers.Purge();
}

template <class T>
void CUndoFlattenLayers<T>::ReleaseSavedLayers()
{
    for (int i = m_SavedLayers.Count(); --i >= 0;)
        m_SavedLayers[i].Set(DMELEMENT_HANDLE_INVALID);
    m_SavedLayers.RemoveAll();
}

template <class T>
void CUndoFlattenLayers<T>::TakeSnapshot()
{
    CDmeTypedLog<T>* pLog = m_hLog.Get();
    if (!pLog)
        return;
    CUndoSuspendGuard undoOff;
    m_nLayerCountAtSnapshot = pLog->GetNumLayers();
    if (m_nBaseLayer < 0)
        return;
    for (int i = m_nBaseLayer; i < pLog->GetNumLayers(); ++i)
    {
        CDmeTypedLogLayer<T>* pCopy = CreateLogLayer<T>(pLog);
        if (!pCopy)
            continue;
        pCopy->CopyLayer(pLog->CDmeLog::GetLayer(i));
        m_SavedLayers[m_SavedLayers.AddToTail()].Set(pCopy->GetHandle());
    }
}

// A log that is gone has nothing to restore into or to flatten: undo and redo then do nothing.
template <class T>
void CUndoFlattenLayers<T>::Undo()
{
    CDmeTypedLog<T>* pLog = m_hLog.Get();
    if (!pLog)
        return;
    m_bOwnsSnapshot = false;
    CUndoSuspendGuard undoOff;
    const int nSaved = m_SavedLayers.Count();
    // Only a log left as the flatten left it takes the layers back.
    if (nSaved > 0 && nSaved + pLog->GetNumLayers() == m_nLayerCountAtSnapshot + 1)
    {
        for (int i = 0; i < nSaved; ++i)
        {
            const DmElementHandle_t hCopy = m_SavedLayers[i].Get();
            CDmeTypedLogLayer<T>* pCopy = GetElement<CDmeTypedLogLayer<T>>(hCopy);
            if (i > 0)
            {
                pLog->AddLayer(pCopy);
                continue;
            }
            if (CDmeTypedLogLayer<T>* pBase = pLog->GetLayer(m_nBaseLayer))
                pBase->CopyLayer(pCopy);
            // The handle goes first, so that it never names a destroyed element.
            m_SavedLayers[i].Set(DMELEMENT_HANDLE_INVALID);
            g_pDataModel->DestroyElement(hCopy);
        }
    }
    ReleaseSavedLayers();
}

template <class T>
void CUndoFlattenLayers<T>::Redo()
{
    CDmeTypedLog<T>* pLog = m_hLog.Get();
    if (!pLog)
        return;
    m_bOwnsSnapshot = true;
    TakeSnapshot();
    pLog->FlattenLayers(m_flThreshold, m_nFlags, m_nBaseLayer);
}

template <class T>
const char* CUndoFlattenLayers<T>::GetDescriptionText() const
{
    static char s_Text[512];
    K_FormatString(s_Text, sizeof(s_Text), "flatten log %p lc[%d]", static_cast<const void*>(m_hLog.Get()),
                   m_SavedLayers.Count());
    return s_Text;
}

#define INSTANTIATE_FLATTEN_UNDO(T, ...) template class CUndoFlattenLayers<T>;
LOG_VALUE_TYPE_TABLE(INSTANTIATE_FLATTEN_UNDO)
#undef INSTANTIATE_FLATTEN_UNDO
