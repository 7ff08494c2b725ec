/*
 * Groups undo records into blocks and moves them between an undo list and a redo stack: Undo takes
 * the newest block off the list, Redo puts it back. A block is bounded by the end-of-stream flag
 * on its oldest record, which PushUndo arms and the next AddUndoElement sets, so the push must
 * precede the records and a matching pop must follow them. Inner pushes and pops join the
 * outermost block. Both replays run with undo switched off and inside a notification scope, so
 * listeners hear of a replay at most once, after it ends.
 */
#include "datamodel/undomanager.h"

#include <cstdarg>
#include <cstdio>

#include "datamodel/datamodel.h"
#include "datamodel/undorecords.h"
#include "platform/corert/dbg.h"

namespace
{
// Shared by every data model in the process; entries are never removed.
CUtlNameTableLocked& UndoDescTable()
{
    static CUtlNameTableLocked s_Table(0, 32, false);
    return s_Table;
}
}  // namespace

// Records ---------------------------------------------------------------------------------------

CUndoElement::CUndoElement(const char* pDesc)
    : m_pDesc(pDesc),
      m_UndoDesc(g_pDataModel->GetUndoDescInternal(pDesc)),
      m_RedoDesc(g_pDataModel->GetRedoDescInternal(pDesc))
{
}

// The id was fixed when the record was made, so the text stays that of the block then open,
// whatever block is open now.
const char* CUndoElement::GetUndoDesc()
{
    return g_pDataModel->GetUndoString(m_UndoDesc);
}

const char* CUndoElement::GetRedoDesc()
{
    return g_pDataModel->GetUndoString(m_RedoDesc);
}

// Manager ---------------------------------------------------------------------------------------

CUndoManager::CUndoManager()
{
    InstallArrayUndoRecords();
}

CUndoManager::~CUndoManager()
{
    // Records are wiped by the data model's shutdown while the elements and pools they release still
    // exist; at process exit they are not run again.
    m_UndoList.Purge();
    m_RedoStack.Purge();
    m_Listeners.Purge();
}

void CUndoManager::Trace(const char* pFmt, ...) const
{
    if (!(m_nFlags & FLAG_TRACE))
        return;
    char text[2048];
    va_list args;
    va_start(args, pFmt);
    std::vsnprintf(text, sizeof(text), pFmt, args);
    va_end(args);

    char indent[128];
    // Three spaces for each level, clamped to leave room for the terminator: nesting 2 gives 6
    // spaces, nesting 43 would give 129 and is cut to 127.
    int nIndent = 3 * m_nNesting;
    if (nIndent > int(sizeof(indent)) - 1)
        nIndent = int(sizeof(indent)) - 1;
    if (nIndent < 0)
        nIndent = 0;
    for (int i = 0; i < nIndent; ++i)
        indent[i] = ' ';
    indent[nIndent] = 0;
    // The finished text goes in as an argument, so a percent sign in a description is not read as
    // a format again.
    Msg("%s%s", indent, text);
}

void CUndoManager::PushUndo(const char* pUndoDesc, const char* pRedoDesc, int nChainingId)
{
    // A push made while undo is off is not counted, and PopUndo makes the same test; a pair must
    // therefore see the same undo state at both ends to stay balanced.
    if (!IsEnabled())
        return;
    Trace("[%d] Pushing undo '%s'\n", m_nNesting + 1, pUndoDesc ? pUndoDesc : "");
    // Only the outermost push names the block and sets its chaining id; what inner pushes pass
    // goes no further than the trace.
    if (m_nNesting++ == 0)
    {
        m_nPreviousChainingId = m_nChainingId;
        m_nChainingId = nChainingId;
        m_UndoDesc = UndoDescTable().AddString(pUndoDesc ? pUndoDesc : "");
        // Compares pointers, not text: passing the same pointer twice merely saves the second
        // lookup.
        m_RedoDesc = (pRedoDesc == pUndoDesc) ? m_UndoDesc : UndoDescTable().AddString(pRedoDesc ? pRedoDesc : "");
        // The flag waits for the first record, so a block that stays empty leaves no boundary in
        // the list.
        m_nFlags |= FLAG_STREAM_START;
        m_nItemsAddedSinceStartOfStream = 0;
    }
}

void CUndoManager::PopUndo()
{
    if (!IsEnabled())
        return;
    Trace("[%d] Popping undo '%s'\n", m_nNesting, GetUndoString(m_UndoDesc));
    // An unmatched pop must not drive the nesting below zero and leave every later block open.
    if (m_nNesting <= 0)
        return;
    if (--m_nNesting != 0)
        return;

    // A block without records leaves the redo stack as it is and merges with nothing.
    if (m_nItemsAddedSinceStartOfStream > 0)
    {
        WipeRedo();
        // Id 0 means no chaining, so two plain blocks in a row stay separate.
        if (m_nChainingId != 0 && m_nChainingId == m_nPreviousChainingId)
        {
            // Walking back from the newest record, the first flagged one is this block's own
            // oldest. Clearing its flag joins the two blocks: with A and C flagged in A B, C D,
            // one Undo then takes D, C, B and A.
            for (int i = m_UndoList.Tail(); i != m_UndoList.InvalidIndex(); i = m_UndoList.Previous(i))
            {
                if (m_UndoList[i]->IsEndOfStream())
                {
                    m_UndoList[i]->SetEndOfStream(false);
                    break;
                }
            }
        }
    }
    m_nItemsAddedSinceStartOfStream = 0;
}

void CUndoManager::AbortUndoableOperation()
{
    if (!IsEnabled())
        return;
    // Read before PopUndo, which resets the counter when it closes the outermost block.
    const bool bHadRecords = m_nItemsAddedSinceStartOfStream > 0;
    Trace("[%d] Aborting undo '%s'\n", m_nNesting, GetUndoString(m_UndoDesc));
    PopUndo();
    // An abort of an inner block just closes its level; its records stay with the outer block.
    if (m_nNesting == 0 && bHadRecords)
    {
        Undo();
        // Undo has just moved the records to the redo stack; wiping it releases them, so the
        // aborted change cannot be redone.
        WipeRedo();
    }
}

// Takes ownership of the record, even when it cannot be stored. A null record is ignored, so
// callers may pass on a maker's null result.
void CUndoManager::AddUndoElement(IUndoElement* pElement)
{
    if (!pElement)
        return;
    ++m_nItemsAddedSinceStartOfStream;
    // Redo records build on the state before this new change, so they can no longer be replayed.
    WipeRedo();
    Trace("AddUndoElement '%s'\n", pElement->GetDesc());
    if (m_UndoList.AddToTail(pElement) == m_UndoList.InvalidIndex())
    {
        // No node: the record is ours, so it must not leak.
        pElement->Release();
        return;
    }
    if (m_nFlags & FLAG_STREAM_START)
    {
        pElement->SetEndOfStream(true);
        m_nFlags &= uint8_t(~FLAG_STREAM_START);
    }
}

void CUndoManager::Undo()
{
    PushNotificationScope("CUndoManager::Undo", 1, NOTIFY_SOURCE_UNDO);
    Trace("Undo\n======\n");
    const bool bSaveEnabled = IsEnabled();
    const bool bSaveReplaying = IsReplaying();
    SetUndoEnabled(false);
    SetFlag(FLAG_REPLAYING, true);

    // Runs from newest to oldest and stops after the flagged record. For A B C with A flagged, the
    // order is C, B, A, which leaves A on top of the redo stack, ready to be redone first.
    while (m_UndoList.Count() != 0)
    {
        const int i = m_UndoList.Tail();
        IUndoElement* pElement = m_UndoList[i];
        Trace("  %s\n", pElement->GetDesc());
        pElement->Undo();
        m_RedoStack.AddToTail(pElement);
        m_UndoList.Remove(i);
        if (pElement->IsEndOfStream())
            break;
    }

    Trace("======\n\n");
    // The next block must not merge into whatever now ends the undo list.
    m_nChainingId = 0;
    m_nPreviousChainingId = 0;
    SetFlag(FLAG_REPLAYING, bSaveReplaying);
    SetUndoEnabled(bSaveEnabled);
    // Closed last, so that listeners told here find the undo switch and the replay flag already
    // restored.
    PopNotificationScope(false);
}

void CUndoManager::Redo()
{
    PushNotificationScope("CUndoManager::Redo", 1, NOTIFY_SOURCE_UNDO);
    Trace("Redo\n======\n");
    const bool bSaveEnabled = IsEnabled();
    const bool bSaveReplaying = IsReplaying();
    SetUndoEnabled(false);
    SetFlag(FLAG_REPLAYING, true);

    // The flag sits on the record that is redone first, so the end of the block shows only by
    // looking ahead: the loop stops when the next record on the stack is flagged, or when none is
    // left.
    while (m_RedoStack.Count() != 0)
    {
        IUndoElement* pElement = m_RedoStack.Tail();
        m_RedoStack.Remove(m_RedoStack.Count() - 1);
        Trace("  %s\n", pElement->GetDesc());
        pElement->Redo();
        if (m_UndoList.AddToTail(pElement) == m_UndoList.InvalidIndex())
            pElement->Release();
        if (m_RedoStack.Count() != 0 && m_RedoStack.Tail()->IsEndOfStream())
            break;
    }

    Trace("======\n\n");
    // The next block must not merge into whatever now ends the undo list.
    m_nChainingId = 0;
    m_nPreviousChainingId = 0;
    SetFlag(FLAG_REPLAYING, bSaveReplaying);
    SetUndoEnabled(bSaveEnabled);
    PopNotificationScope(false);
}

void CUndoManager::WipeUndo()
{
    const bool bSaveEnabled = g_pDataModel->IsUndoEnabled();
    g_pDataModel->SetUndoEnabled(false);
    // Releasing a record may delete elements, which must not find a half-emptied list.
    while (m_UndoList.Count() != 0)
    {
        // Oldest first, the opposite of the order in which Undo takes them.
        const int i = m_UndoList.Head();
        IUndoElement* pElement = m_UndoList[i];
        m_UndoList.Remove(i);
        Trace("WipeUndo '%s'\n", pElement->GetDesc());
        pElement->Release();
    }
    m_nChainingId = 0;
    m_nPreviousChainingId = 0;
    g_pDataModel->SetUndoEnabled(bSaveEnabled);
}

void CUndoManager::WipeRedo()
{
    // Returns before any handle is touched. This also ends a wipe started from within a release,
    // since the stack has been swapped out by then.
    if (m_RedoStack.Count() == 0)
        return;

    // Elements hidden by records are made reachable so the records being released can delete them;
    // those still hidden by the undo list are hidden again afterwards.
    CUtlVector<DmElementHandle_t> hidden;
    g_DataModel.GetInvalidElementHandles(hidden);
    g_DataModel.MarkHandlesValid(hidden);

    const bool bSaveEnabled = g_DataModel.IsUndoEnabled();
    g_DataModel.SetUndoEnabled(false);
    // Taken out first: a release may add records or wipe again.
    CUtlVector<IUndoElement*> wiped;
    wiped.Swap(m_RedoStack);
    for (int i = 0; i < wiped.Count(); ++i)
    {
        Trace("WipeRedo '%s'\n", wiped[i]->GetDesc());
        wiped[i]->Release();
    }
    wiped.Purge();

    g_DataModel.MarkHandlesInvalid(hidden);
    g_DataModel.SetUndoEnabled(bSaveEnabled);
}

const char* CUndoManager::UndoDesc() const
{
    if (m_UndoList.Count() == 0)
        return "";
    return m_UndoList[m_UndoList.Tail()]->GetUndoDesc();
}

// The top of the stack is the oldest record of the block undone last, the one Redo would start
// with.
const char* CUndoManager::RedoDesc() const
{
    if (m_RedoStack.Count() == 0)
        return "";
    return m_RedoStack.Tail()->GetRedoDesc();
}

// Inside a block, records share the block's description; outside one, the context itself serves,
// with a warning the first time that context turns up.
UtlNameId_t CUndoManager::GetUndoDescInternal(const char* pContext)
{
    if (m_nNesting > 0)
        return m_UndoDesc;
    static CUtlNameTable s_Warned(0, 16, false);
    if (s_Warned.Find(pContext) == UTL_INVAL_NAME_ID)
    {
        s_Warned.AddString(pContext);
        Warning("CUndoManager::GetUndoDescInternal:  undoable operation missing CUndoScopeGuard in application\n"
                "Context( %s )\n",
                pContext);
    }
    return UndoDescTable().AddString(pContext);
}

// Leaves the warning to GetUndoDescInternal, which the record constructor calls as well.
UtlNameId_t CUndoManager::GetRedoDescInternal(const char* pContext)
{
    if (m_nNesting > 0)
        return m_RedoDesc;
    return UndoDescTable().AddString(pContext);
}

// Answers an empty string, not null, for an invalid or unknown id.
const char* CUndoManager::GetUndoString(UtlNameId_t id)
{
    if (id == UTL_INVAL_NAME_ID)
        return "";
    const char* pText = UndoDescTable().String(id);
    return pText ? pText : "";
}

// Appends to the list without clearing it, newest record first. For a block A B C with A flagged,
// C and B report a count of 1 and A reports 3, after which counting restarts for the next older
// block.
void CUndoManager::GetUndoInfo(CUtlVector<DmUndoRecordInfo>& list)
{
    static CUtlNameTable s_Descs(0, 16, false);
    int nRecords = 0;
    for (int i = m_UndoList.Tail(); i != m_UndoList.InvalidIndex(); i = m_UndoList.Previous(i))
    {
        IUndoElement* pElement = m_UndoList[i];
        ++nRecords;
        DmUndoRecordInfo info;
        info.m_bEndOfStream = pElement->IsEndOfStream();
        // The description goes through a static name table, so the pointer handed out comes from
        // the table and not from the record.
        info.m_pDesc = s_Descs.String(s_Descs.AddString(pElement->GetDesc()));
        info.m_pUndoDesc = pElement->GetUndoDesc();
        info.m_pRedoDesc = pElement->GetRedoDesc();
        info.m_nRecordCount = info.m_bEndOfStream ? nRecords : 1;
        if (info.m_bEndOfStream)
            nRecords = 0;
        list.AddToTail(info);
    }
}

// A listener is held once; installing it again answers false and changes nothing.
bool CUndoManager::InstallNotificationCallback(IDmChangeListener* pListener)
{
    if (m_Listeners.Find(pListener) >= 0)
        return false;
    m_Listeners.AddToTail(pListener);
    return true;
}

void CUndoManager::RemoveNotificationCallback(IDmChangeListener* pListener)
{
    const int i = m_Listeners.Find(pListener);
    if (i >= 0)
        m_Listeners.Remove(i);
}

// Reason, source and flags come from the outermost push. The reason is kept as a bare pointer, so
// its text must last until the matching pop.
void CUndoManager::PushNotificationScope(const char* pReason, int nNotifySource, int nNotifyFlags)
{
    if (m_nNotifyNesting++ == 0)
    {
        m_pNotifyReason = pReason;
        m_nNotifySource = nNotifySource;
        m_nNotifyFlags = nNotifyFlags;
    }
}

// The abort flag counts on the outermost pop alone; an inner pop returns before looking at it.
void CUndoManager::PopNotificationScope(bool bAbort)
{
    if (m_nNotifyNesting <= 0)
        return;
    if (--m_nNotifyNesting != 0)
        return;
    if (!bAbort && !IsSuppressingNotify() && (m_nNotifyFlags & NOTIFY_CHANGE_MASK))
    {
        // A listener may remove itself or others while it is told: the ones installed when the scope
        // closed are told, each only while it is still installed.
        const char* pReason = m_pNotifyReason;
        // The nesting is already zero here, so a listener that opens a scope of its own overwrites
        // the members; the local copies give each listener the same values.
        const int nSource = m_nNotifySource;
        const int nFlags = m_nNotifyFlags;
        CUtlVector<IDmChangeListener*> listeners;
        listeners.CopyArray(m_Listeners.Base(), m_Listeners.Count());
        for (int i = 0; i < listeners.Count(); ++i)
        {
            if (m_Listeners.Find(listeners[i]) >= 0)
                listeners[i]->OnDataChanged(pReason, nSource, nFlags);
        }
    }
    m_nNotifySource = 0;
    m_nNotifyFlags = 0;
}
