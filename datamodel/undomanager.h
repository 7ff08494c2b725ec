// The undo manager: records grouped into blocks (one user-level step each), replayed backwards and
// forwards, and the change notification scopes of the data model.
#pragma once
#include <cstdint>

#include "datamodel/idatamodel.h"
#include "foundation/utllinkedlist.h"
#include "foundation/utlnametable.h"
#include "foundation/utlvector.h"

// Base of every record: class name as description, undo and redo texts by id, the block-start flag.
class CUndoElement : public IUndoElement
{
public:
    explicit CUndoElement(const char* pDesc);

    const char* GetUndoDesc() override;
    const char* GetRedoDesc() override;
    const char* GetDesc() const override { return m_pDesc; }
    void Release() override { delete this; }
    bool IsEndOfStream() const override { return m_bEndOfStream; }
    void SetEndOfStream(bool bEndOfStream) override { m_bEndOfStream = bEndOfStream; }

protected:
    const char* m_pDesc;
    UtlNameId_t m_UndoDesc;
    UtlNameId_t m_RedoDesc;
    bool m_bEndOfStream = false;
};

class CUndoManager
{
public:
    CUndoManager();
    ~CUndoManager();
    CUndoManager(const CUndoManager&) = delete;
    CUndoManager& operator=(const CUndoManager&) = delete;

    void SetUndoDepth(int nDepth) { m_nMaxUndoDepth = nDepth; }
    int GetUndoDepth() const { return m_nMaxUndoDepth; }
    void TraceUndo(bool bTrace) { SetFlag(FLAG_TRACE, bTrace); }
    void SetUndoEnabled(bool bEnable) { SetFlag(FLAG_ENABLED, bEnable); }
    bool IsEnabled() const { return (m_nFlags & FLAG_ENABLED) != 0; }
    // True while Undo or Redo replays records: callbacks whose own edits were recorded must not
    // make them again on top of the replay.
    bool IsReplaying() const { return (m_nFlags & FLAG_REPLAYING) != 0; }

    bool HasUndoData() const { return m_UndoList.Count() != 0; }
    bool UndoDataExists() const { return HasUndoData(); }
    bool HasRedoData() const { return m_RedoStack.Count() != 0; }
    int GetNesting() const { return m_nNesting; }

    void PushUndo(const char* pUndoDesc, const char* pRedoDesc, int nChainingId);
    void PopUndo();
    void AbortUndoableOperation();
    void AddUndoElement(IUndoElement* pElement);
    void Undo();
    void Redo();
    void WipeUndo();
    void WipeRedo();
    const char* UndoDesc() const;
    const char* RedoDesc() const;
    void GetUndoInfo(CUtlVector<DmUndoRecordInfo>& list);

    UtlNameId_t GetUndoDescInternal(const char* pContext);
    UtlNameId_t GetRedoDescInternal(const char* pContext);
    // Text of an id of the process-wide undo-description table.
    static const char* GetUndoString(UtlNameId_t id);

    // Notification.
    bool InstallNotificationCallback(IDmChangeListener* pListener);
    void RemoveNotificationCallback(IDmChangeListener* pListener);
    bool IsSuppressingNotify() const { return (m_nFlags & FLAG_SUPPRESS_NOTIFY) != 0; }
    void SetSuppressingNotify(bool bSuppress) { SetFlag(FLAG_SUPPRESS_NOTIFY, bSuppress); }
    void PushNotificationScope(const char* pReason, int nNotifySource, int nNotifyFlags);
    void PopNotificationScope(bool bAbort);
    void NotifyState(int nNotifyFlags) { m_nNotifyFlags |= nNotifyFlags; }
    int GetNotifyFlags() const { return m_nNotifyFlags; }
    void ClearNotifyFlags() { m_nNotifyFlags = 0; }

private:
    enum : uint8_t
    {
        FLAG_STREAM_START = 0x01,  // the next record starts a block
        FLAG_TRACE = 0x02,
        FLAG_ENABLED = 0x08,
        FLAG_SUPPRESS_NOTIFY = 0x10,
        FLAG_REPLAYING = 0x20,
    };

    void SetFlag(uint8_t nFlag, bool bSet)
    {
        m_nFlags = bSet ? uint8_t(m_nFlags | nFlag) : uint8_t(m_nFlags & ~nFlag);
    }
    void Trace(const char* pFmt, ...) const __attribute__((format(printf, 2, 3)));

    CUtlLinkedList<IUndoElement*, int> m_UndoList;
    CUtlVector<IUndoElement*> m_RedoStack;
    CUtlVector<IDmChangeListener*> m_Listeners;
    int m_nMaxUndoDepth = 4096;
    int m_nNesting = 0;
    int m_nNotifyNesting = 0;
    UtlNameId_t m_UndoDesc = UTL_INVAL_NAME_ID;
    UtlNameId_t m_RedoDesc = UTL_INVAL_NAME_ID;
    int m_nNotifySource = 0;
    int m_nNotifyFlags = 0;
    const char* m_pNotifyReason = nullptr;
    int m_nItemsAddedSinceStartOfStream = 0;
    uint8_t m_nFlags = FLAG_ENABLED;
    int m_nChainingId = 0;
    int m_nPreviousChainingId = 0;
};
