// The undo record of a layer added to a log.
#include <cstdio>

#include "elements/anim/dmelog.h"

template <class T>
CUndoLayerAdded<T>::CUndoLayerAdded(const char* pDesc, CDmeTypedLog<T>* pLog) : CUndoElement(pDesc)
{
    // Only the log is known at this point; Undo() fills m_hLayer when it takes the layer out.
    m_hLog.Set(pLog);
}

// The record owns the layer only between Undo() and Redo(). If it dies in that state nothing else
// will bring the layer back, so the layer is destroyed here; after a redo it belongs to the log
// again and is left alone.
template <class T>
CUndoLayerAdded<T>::~CUndoLayerAdded()
{
    if (!m_bLayerRemoved || m_hLayer.Get() == DMELEMENT_HANDLE_INVALID)
        return;
    // Undo() marked the handle invalid, so that is reversed before the element is destroyed.
    g_pDataModel->MarkHandleValid(m_hLayer.Get());
    CUndoSuspendGuard suspend;
    g_pDataModel->DestroyElement(m_hLayer.Get());
}

// The weak handle does not keep the log: once it is gone, undo and redo do nothing.
template <class T>
void CUndoLayerAdded<T>::Undo()
{
    CDmeLog* pLog = m_hLog.Get();
    if (!pLog)
        return;
    // Takes whichever layer is last, so layers added later must already have been undone.
    m_bLayerRemoved = true;
    // Held before it leaves the array, which was the last thing keeping it.
    const CDmeLogLayer* pTop = pLog->GetLayer(pLog->GetNumLayers() - 1);
    m_hLayer.Set(pTop ? pTop->GetHandle() : DMELEMENT_HANDLE_INVALID);
    const CDmeLogLayer* pRemoved = pLog->RemoveLastLayer();
    m_hLayer.Set(pRemoved ? pRemoved->GetHandle() : DMELEMENT_HANDLE_INVALID);
    if (m_hLayer.Get() != DMELEMENT_HANDLE_INVALID)
        g_pDataModel->MarkHandleInvalid(m_hLayer.Get());
}

template <class T>
void CUndoLayerAdded<T>::Redo()
{
    CDmeLog* pLog = m_hLog.Get();
    if (!pLog)
        return;
    m_bLayerRemoved = false;
    // The handle must be valid again before GetElement looks the layer up by it.
    if (m_hLayer.Get() != DMELEMENT_HANDLE_INVALID)
        g_pDataModel->MarkHandleValid(m_hLayer.Get());
    pLog->AddLayer(GetElement<CDmeTypedLogLayer<T>>(m_hLayer.Get()));
}

template <class T>
const char* CUndoLayerAdded<T>::GetDescriptionText() const
{
    // One buffer per value type, shared by its records: the next call overwrites the returned
    // text.
    static char s_Text[512];
    const CDmeLog* pLog = m_hLog.Get();
    const int nLayers = pLog ? pLog->GetNumLayers() : 0;
    const CDmeLogLayer* pTop = pLog ? pLog->GetLayer(nLayers - 1) : nullptr;
    if (pTop)
        snprintf(s_Text, sizeof(s_Text), "addlayer: log %p lc[%d], layer %p", static_cast<const void*>(pLog),
                 nLayers, static_cast<const void*>(pTop));
    else
        snprintf(s_Text, sizeof(s_Text), "addlayer: log %p lc[%d], layer NULL", static_cast<const void*>(pLog),
                 nLayers);
    return s_Text;
}

#define INSTANTIATE_LAYER_UNDO(T, ...) template class CUndoLayerAdded<T>;
LOG_VALUE_TYPE_TABLE(INSTANTIATE_LAYER_UNDO)
#undef INSTANTIATE_LAYER_UNDO
