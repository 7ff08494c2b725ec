// Memory-limited cache of items owned by the manager, kept on least-recently-used, locked and
// free lists.
#pragma once
#include <cstdint>
#include <type_traits>

#include "foundation/utllinkedlist.h"
#include "foundation/utlmemory.h"
#include "platform/corert/threadtools.h"

// serial << 16 | item slot; a slot's serial rises each time its item goes, so stale handles miss.
typedef uint32_t DataManagerHandle_t;
inline constexpr DataManagerHandle_t DMGR_INVALID_HANDLE = 0xffffffffu;

class CDataManagerBase
{
public:
    enum
    {
        DMGR_ITEMS_DESTROYED = 0x1,
        DMGR_DESTROY_ITEMS_ON_EXIT = 0x2,
    };

    explicit CDataManagerBase(unsigned nMemoryLimit);

    virtual void Lock() {}
    virtual bool TryLock() { return true; }
    virtual void Unlock() {}
    // Frees only the list storage: a derived manager flushes its items in its own destructor,
    // while its DestroyItemData can still be called.
    virtual ~CDataManagerBase();

    CDataManagerBase(const CDataManagerBase&) = delete;
    CDataManagerBase& operator=(const CDataManagerBase&) = delete;

    // Empties the least-recently-used and locked lists into the free list and destroys the
    // items' data outside the lock. Returns the memory used before.
    unsigned DestroyAllItems();

    // Puts an item (non-null data) at the recent end of the least-recently-used list. The invalid
    // handle when every slot is taken.
    DataManagerHandle_t AddItem(void* pData);
    // Moves the item to the locked list (nested locks count); null for a stale handle.
    void* LockItem(DataManagerHandle_t handle);
    // Drops one lock; the last one returns the item to the recent end of the LRU list.
    int UnlockItem(DataManagerHandle_t handle);
    void* GetItemData_NoLock(DataManagerHandle_t handle);

    unsigned MemLimit() const { return m_nMemoryLimit; }
    unsigned MemUsed() const { return m_nMemoryUsed; }
    int LruCount() const { return ListCount(m_nLruList); }
    int LockedCount() const { return ListCount(m_nLockedList); }
    int FreeCount() const { return ListCount(m_nFreeList); }
    uint16_t Flags() const { return m_nFlags; }

protected:
    virtual void DestroyItemData(void* pData) = 0;
    virtual unsigned GetRealSize(void* pData) = 0;

    uint16_t m_nFlags;

private:
    struct ItemNode_t
    {
        uint16_t m_nLockCount;
        uint16_t m_nSerial;
        void* m_pData;
        uint16_t m_nPrev;
        uint16_t m_nNext;
    };
    struct ListRecord_t
    {
        uint16_t m_nHead;
        uint16_t m_nTail;
        uint16_t m_nCount;
    };
    static constexpr uint16_t kInvalid = 0xffff;

    uint16_t NewList();
    int ListCount(uint16_t list) const { return m_Lists.Element(list).m_nCount; }
    void ListUnlink(uint16_t list, uint16_t item);
    void ListLinkBefore(uint16_t list, uint16_t before, uint16_t item);
    void ListEmptyAll();
    uint16_t NewItemSlot();
    uint16_t SlotFromHandle(DataManagerHandle_t handle) const;
    void* DetachItem(uint16_t item);

    unsigned m_nMemoryLimit;
    unsigned m_nMemoryUsed = 0;

    CUtlMemory<ItemNode_t, uint16_t> m_Items;
    CUtlLinkedList<ListRecord_t, uint16_t> m_Lists;
    CUtlMemory<uint16_t, uint16_t> m_ItemListIds;
    uint16_t m_nFirstFreeItem = kInvalid;
    uint16_t m_nItemsInUse = 0;
    uint16_t m_nHighestItemCount = 0;

    uint16_t m_nLruList;
    uint16_t m_nLockedList;
    uint16_t m_nFreeList;
};

// A manager of STORAGE_TYPE items, which provide
//   static STORAGE_TYPE* CreateResource(const CREATE_PARAMS&)  (null on failure)
//   void DestroyResource()                                     (frees the item)
//   unsigned Size() const                                      (bytes the item uses)
// and, unless LOCK_TYPE is STORAGE_TYPE*, LOCK_TYPE GetData().
template <class STORAGE_TYPE, class CREATE_PARAMS, class LOCK_TYPE = STORAGE_TYPE*, class MUTEX_TYPE = CThreadFastMutex>
class CDataManager : public CDataManagerBase
{
public:
    explicit CDataManager(unsigned nMemoryLimit = 0xffffffffu) : CDataManagerBase(nMemoryLimit) {}

    ~CDataManager() override
    {
        if (m_nFlags & DMGR_DESTROY_ITEMS_ON_EXIT)
        {
            DestroyAllItems();
            m_nFlags |= DMGR_ITEMS_DESTROYED;
        }
    }

    void Lock() override { m_Mutex.Lock(); }
    bool TryLock() override { return m_Mutex.TryLock(); }
    void Unlock() override { m_Mutex.Unlock(); }

    DataManagerHandle_t CreateResource(const CREATE_PARAMS& params)
    {
        STORAGE_TYPE* pStorage = STORAGE_TYPE::CreateResource(params);
        if (!pStorage)
            return DMGR_INVALID_HANDLE;
        DataManagerHandle_t handle = AddItem(pStorage);
        if (handle == DMGR_INVALID_HANDLE)
            pStorage->DestroyResource();
        return handle;
    }

    LOCK_TYPE LockResource(DataManagerHandle_t handle) { return DataOf(static_cast<STORAGE_TYPE*>(LockItem(handle))); }
    int UnlockResource(DataManagerHandle_t handle) { return UnlockItem(handle); }
    LOCK_TYPE GetResource_NoLock(DataManagerHandle_t handle)
    {
        return DataOf(static_cast<STORAGE_TYPE*>(GetItemData_NoLock(handle)));
    }

protected:
    void DestroyItemData(void* pData) override { static_cast<STORAGE_TYPE*>(pData)->DestroyResource(); }
    unsigned GetRealSize(void* pData) override { return static_cast<STORAGE_TYPE*>(pData)->Size(); }

private:
    static LOCK_TYPE DataOf(STORAGE_TYPE* pStorage)
    {
        if constexpr (std::is_same_v<LOCK_TYPE, STORAGE_TYPE*>)
            return pStorage;
        else
            return pStorage ? pStorage->GetData() : LOCK_TYPE();
    }

    MUTEX_TYPE m_Mutex;
};
