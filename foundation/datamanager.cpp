/*
 * Stores item pointers in numbered slots and hands out handles that stop working once their item
 * is gone. A slot in use sits on the least-recently-used or the locked list, and an emptied one on
 * the free list, all threaded through the same node array by index. Adding, locking and unlocking
 * move slots between lists, and handles are checked by SlotFromHandle before use. The private
 * helpers take no lock themselves; their callers must hold it.
 */
#include "foundation/datamanager.h"

#include <atomic>

#include "foundation/utlvector.h"
#include "platform/corert/dbg.h"

CDataManagerBase::CDataManagerBase(unsigned nMemoryLimit)
    : m_nFlags(DMGR_DESTROY_ITEMS_ON_EXIT), m_nMemoryLimit(nMemoryLimit)
{
    m_nLruList = NewList();
    m_nLockedList = NewList();
    m_nFreeList = NewList();
}

CDataManagerBase::~CDataManagerBase()
{
    // Must precede the purges, since it walks both the nodes and the list records. It drops links
    // only and destroys no item data.
    ListEmptyAll();
    m_ItemListIds.Purge();
    m_Lists.Purge();
    m_Items.Purge();
}

uint16_t CDataManagerBase::NewList()
{
    uint16_t list = m_Lists.Alloc(true);
    // The manager cannot work without its lists, and its constructor cannot report.
    if (list == m_Lists.InvalidIndex())
        Error("CDataManager: out of memory for its lists\n");
    m_Lists[list] = ListRecord_t{kInvalid, kInvalid, 0};
    // Linked so that the walk in ListEmptyAll reaches this record.
    m_Lists.LinkToTail(list);
    return list;
}

void CDataManagerBase::ListUnlink(uint16_t list, uint16_t item)
{
    if (item >= m_nHighestItemCount)
        return;
    ItemNode_t& node = m_Items[item];
    // A node whose previous link is itself is on no list. kInvalid cannot mark that, because it
    // already means the head of a list. A wrong list id also makes the call do nothing, which
    // protects the counts.
    if (node.m_nPrev == item || m_ItemListIds[item] != list)
        return;
    ListRecord_t& rec = m_Lists[list];
    if (node.m_nPrev != kInvalid)
        m_Items[node.m_nPrev].m_nNext = node.m_nNext;
    else
        rec.m_nHead = node.m_nNext;
    if (node.m_nNext != kInvalid)
        m_Items[node.m_nNext].m_nPrev = node.m_nPrev;
    else
        rec.m_nTail = node.m_nPrev;
    node.m_nPrev = node.m_nNext = item;
    --rec.m_nCount;
    m_ItemListIds[item] = kInvalid;
}

// Passing kInvalid as before appends at the tail, the recent end. Appending slot 2 to a list of 0
// and 1 sets its previous link to 1, the tail to 2 and slot 1's next link to 2.
void CDataManagerBase::ListLinkBefore(uint16_t list, uint16_t before, uint16_t item)
{
    // A node has one pair of links, so it must leave its current list before joining another.
    if (m_ItemListIds[item] != kInvalid)
        ListUnlink(m_ItemListIds[item], item);
    ListRecord_t& rec = m_Lists[list];
    ItemNode_t& node = m_Items[item];
    node.m_nNext = before;
    if (before == kInvalid)
    {
        node.m_nPrev = rec.m_nTail;
        rec.m_nTail = item;
    }
    else
    {
        node.m_nPrev = m_Items[before].m_nPrev;
        m_Items[before].m_nPrev = item;
    }
    if (node.m_nPrev == kInvalid)
        rec.m_nHead = item;
    else
        m_Items[node.m_nPrev].m_nNext = item;
    ++rec.m_nCount;
    m_ItemListIds[item] = list;
}

// Chains the slots through m_nNext from m_nFirstFreeItem, apart from m_nFreeList: three slots give
// 0, 1, 2, then kInvalid.
void CDataManagerBase::ListEmptyAll()
{
    for (int i = 0; i < m_nHighestItemCount; ++i)
    {
        ItemNode_t& node = m_Items[uint16_t(i)];
        node.m_nPrev = uint16_t(i);
        node.m_nNext = (i + 1 < m_nHighestItemCount) ? uint16_t(i + 1) : kInvalid;
        m_ItemListIds[uint16_t(i)] = kInvalid;
    }
    m_nFirstFreeItem = m_nHighestItemCount ? 0 : kInvalid;
    for (uint16_t list = m_Lists.Head(); list != kInvalid; list = m_Lists.Next(list))
        m_Lists[list] = ListRecord_t{kInvalid, kInvalid, 0};
    m_nItemsInUse = 0;
}

// Tries the free list first, then the chain left by ListEmptyAll, then a new slot at the
// high-water mark. The slot returned is on no list, and kInvalid means none could be had.
uint16_t CDataManagerBase::NewItemSlot()
{
    // A slot whose item went keeps its raised serial, so handles to the old item stay stale.
    uint16_t item = m_Lists[m_nFreeList].m_nHead;
    if (item != kInvalid)
    {
        ListUnlink(m_nFreeList, item);
        return item;
    }

    if (m_nFirstFreeItem != kInvalid)
    {
        item = m_nFirstFreeItem;
        m_nFirstFreeItem = m_Items[item].m_nNext;
    }
    else
    {
        // Index 0xffff is reserved for kInvalid, so the last usable slot is 65534.
        if (m_nHighestItemCount >= kInvalid)
            return kInvalid;
        item = m_nHighestItemCount;
        if (item >= m_Items.NumAllocated())
            m_Items.Grow(1);
        if (item >= m_ItemListIds.NumAllocated())
            m_ItemListIds.Grow(1);
        // Growth is judged by the resulting size. The high-water mark rises only when both arrays
        // cover the new slot.
        if (item >= m_Items.NumAllocated() || item >= m_ItemListIds.NumAllocated())
            return kInvalid;
        ++m_nHighestItemCount;
        m_Items[item] = ItemNode_t{0, 0, nullptr, item, item};
    }
    m_Items[item].m_nPrev = m_Items[item].m_nNext = item;
    m_ItemListIds[item] = kInvalid;
    ++m_nItemsInUse;
    return item;
}

// Handle 0x00030005 means slot 5 with serial 3; once that item is detached the serial is 4 and the
// handle misses. The range test must come before the node is read.
uint16_t CDataManagerBase::SlotFromHandle(DataManagerHandle_t handle) const
{
    uint16_t item = uint16_t(handle & 0xffff);
    if (handle == DMGR_INVALID_HANDLE || item >= m_nHighestItemCount)
        return kInvalid;
    const ItemNode_t& node = m_Items[item];
    if (node.m_nSerial != uint16_t(handle >> 16) || !node.m_pData)
        return kInvalid;
    return item;
}

// Empties a slot and passes its data to the caller, who must destroy it. The size is asked for
// first, while the data pointer is still set.
void* CDataManagerBase::DetachItem(uint16_t item)
{
    if (item == kInvalid)
        return nullptr;
    ItemNode_t& node = m_Items[item];
    unsigned nSize = GetRealSize(node.m_pData);
    if (nSize > m_nMemoryUsed)
    {
        static std::atomic<bool> s_bWarned{false};
        if (!s_bWarned.exchange(true))
            Warning("Data manager 'used' memory incorrect\n");
        // An item may report a different size than when it was added. Capping keeps the unsigned
        // total from wrapping: with 100 in use and a size of 120, it drops to 0.
        nSize = m_nMemoryUsed;
    }
    m_nMemoryUsed -= nSize;
    ++node.m_nSerial;
    void* pData = node.m_pData;
    node.m_pData = nullptr;
    ListLinkBefore(m_nFreeList, kInvalid, item);
    return pData;
}

unsigned CDataManagerBase::DestroyAllItems()
{
    Lock();
    unsigned nUsed = m_nMemoryUsed;
    CUtlVector<void*> toDestroy;
    toDestroy.EnsureCapacity(ListCount(m_nLruList) + ListCount(m_nLockedList));

    for (uint16_t item = m_Lists[m_nLruList].m_nHead; item != kInvalid;)
    {
        // Read before unlinking, which overwrites the node's links.
        uint16_t next = m_Items[item].m_nNext;
        ListUnlink(m_nLruList, item);
        toDestroy.AddToTail(DetachItem(item));
        item = next;
    }
    for (uint16_t item = m_Lists[m_nLockedList].m_nHead; item != kInvalid;)
    {
        uint16_t next = m_Items[item].m_nNext;
        ListUnlink(m_nLockedList, item);
        // Locked items are destroyed too, so pointers obtained from LockItem are dead after this
        // call.
        m_Items[item].m_nLockCount = 0;
        toDestroy.AddToTail(DetachItem(item));
        item = next;
    }
    m_nFlags &= uint16_t(~DMGR_ITEMS_DESTROYED);
    Unlock();

    // Item data is freed outside the manager's lock.
    for (int i = 0; i < toDestroy.Count(); ++i)
        DestroyItemData(toDestroy[i]);
    return nUsed;
}

DataManagerHandle_t CDataManagerBase::AddItem(void* pData)
{
    // Null is refused because a null pointer marks an empty slot. When the invalid handle is
    // returned, the data still belongs to the caller.
    if (!pData)
        return DMGR_INVALID_HANDLE;
    Lock();
    uint16_t item = NewItemSlot();
    if (item == kInvalid)
    {
        Unlock();
        return DMGR_INVALID_HANDLE;
    }
    // Looked up only now because NewItemSlot may grow the node array.
    ItemNode_t& node = m_Items[item];
    node.m_pData = pData;
    node.m_nLockCount = 0;
    ListLinkBefore(m_nLruList, kInvalid, item);
    m_nMemoryUsed += GetRealSize(pData);
    // Serial 2 in slot 7 gives 0x00020007.
    DataManagerHandle_t handle = (DataManagerHandle_t(node.m_nSerial) << 16) | item;
    Unlock();
    return handle;
}

void* CDataManagerBase::LockItem(DataManagerHandle_t handle)
{
    Lock();
    uint16_t item = SlotFromHandle(handle);
    void* pData = nullptr;
    // At 65535 locks a further one is refused with null, since the 16-bit count would wrap to 0.
    if (item != kInvalid && m_Items[item].m_nLockCount < 0xffff)
    {
        ItemNode_t& node = m_Items[item];
        // Only the first lock moves the item; nested ones just raise the count.
        if (node.m_nLockCount++ == 0)
            ListLinkBefore(m_nLockedList, kInvalid, item);
        pData = node.m_pData;
    }
    Unlock();
    return pData;
}

// Returns the locks that remain. A stale handle or an item that was not locked also gives 0.
int CDataManagerBase::UnlockItem(DataManagerHandle_t handle)
{
    Lock();
    uint16_t item = SlotFromHandle(handle);
    int nLocks = 0;
    if (item != kInvalid && m_Items[item].m_nLockCount > 0)
    {
        ItemNode_t& node = m_Items[item];
        nLocks = --node.m_nLockCount;
        if (nLocks == 0)
            ListLinkBefore(m_nLruList, kInvalid, item);
    }
    Unlock();
    return nLocks;
}

// Takes no lock and does not pin the item or refresh its place in the list, so the pointer lasts
// only while nothing destroys the item.
void* CDataManagerBase::GetItemData_NoLock(DataManagerHandle_t handle)
{
    uint16_t item = SlotFromHandle(handle);
    return item != kInvalid ? m_Items[item].m_pData : nullptr;
}
