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
    // Layers still off the log are never put back.
    if (m_HiddenLayers.Count() > 0)
        ShowLayersTakenOff(true);
    // A copy nothing else refers to goes to the data model's deletion of unreferenced elements.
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
    if (m_nBaseLayer < 0 || m_nBaseLayer >= m_nLayerCountAtSnapshot)
        return;
    CDmeTypedLogLayer<T>* pCopy = CreateLogLayer<T>(pLog);
    if (!pCopy)
        return;
    pCopy->CopyLayer(pLog->CDmeLog::GetLayer(m_nBaseLayer));
    m_SavedLayers[m_SavedLayers.AddToTail()].Set(pCopy->GetHandle());
    // The layers above are kept as they are, entries that are no layers included.
    const CDmElementArrayConstRef<> layers(pLog->FindAttribute("layers"));
    for (int i = m_nBaseLayer + 1; i < layers.Count(); ++i)
        m_SavedLayers[m_SavedLayers.AddToTail()].Set(layers.GetHandle(i));
}

template <class T>
void CUndoFlattenLayers<T>::HideLayersTakenOff()
{
    for (int i = 1; i < m_SavedLayers.Count(); ++i)
    {
        // Each element once, however often "layers" held it.
        const DmElementHandle_t hLayer = m_SavedLayers[i].Get();
        if (!g_pDataModel->GetElement(hLayer))
            continue;
        g_pDataModel->MarkHandleInvalid(hLayer);
        m_HiddenLayers.AddToTail(hLayer);
    }
}

template <class T>
void CUndoFlattenLayers<T>::ShowLayersTakenOff(bool bDestroy)
{
    CUndoSuspendGuard undoOff;
    // No handle of the record may name a destroyed element.
    if (bDestroy)
        ReleaseSavedLayers();
    for (const DmElementHandle_t hLayer : m_HiddenLayers)
    {
        g_pDataModel->MarkHandleValid(hLayer);
        if (bDestroy)
            g_pDataModel->DestroyElement(hLayer);
    }
    m_HiddenLayers.RemoveAll();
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
    // Only a log left as the flatten left it takes the layers back; others are dropped.
    const bool bRestore = nSaved > 0 && nSaved + pLog->GetNumLayers() == m_nLayerCountAtSnapshot + 1;
    if (m_HiddenLayers.Count() > 0)
        ShowLayersTakenOff(!bRestore);
    if (bRestore)
    {
        const DmElementHandle_t hCopy = m_SavedLayers[0].Get();
        if (CDmeTypedLogLayer<T>* pBase = pLog->GetLayer(m_nBaseLayer))
            pBase->CopyLayer(GetElement<CDmeTypedLogLayer<T>>(hCopy));
        // The handle goes first, so that it never names a destroyed element.
        m_SavedLayers[0].Set(DMELEMENT_HANDLE_INVALID);
        g_pDataModel->DestroyElement(hCopy);
        // The same elements go back, so the undo steps before the flatten still reach them.
        CDmElementArrayRef<> layers(pLog->FindAttribute("layers"));
        for (int i = 1; i < nSaved; ++i)
            layers.AddToTail(m_SavedLayers[i].Get());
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
    MergeLogLayers<T>(pLog, m_flThreshold, m_nFlags, m_nBaseLayer, this);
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
