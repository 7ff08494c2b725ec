/*
 * Interns strings: each text is copied once into a pool behind its 16-bit hash, and a tree of pool
 * positions, ordered by hash and then text, hands out its node index as the id. A search parks its
 * text in members and gives the tree a marker key, so even a lookup writes to the table. Adding
 * searches first, then reserves pool room, writes the entry and inserts its position last, because
 * the comparison reads the entry through that position. The locked wrapper puts each such sequence
 * under one lock, and a process-wide instance of it serves CUtlNameId.
 */
#include "foundation/utlnametable.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/strtools.h"
#include "foundation/utlhash.h"
#include "platform/corert/memalloc.h"

static constexpr int kMinPoolBytes = 2048;
// Header bytes a pool's capacity leaves out of its allocation.
static constexpr int kPoolOverhead = 12;
// Entries start right after the two counters, at byte 8. A 2048-byte pool has a capacity of 2036,
// so its entries end at byte 2044 at the latest, inside the block.
static constexpr size_t kPoolDataOffset = offsetof(UtlNamePool_t, m_Data);

bool CUtlNameTableLess::operator()(const UtlNameIndex_t& a, const UtlNameIndex_t& b) const
{
    const CUtlNameTable& table = *m_pTable;
    auto hashAndText = [&table](const UtlNameIndex_t& index, uint16_t* pHash, const char** ppText) {
        // No stored entry can have this key: offsets grow by even entry sizes from 0, so 0xffff is
        // never one.
        if (index.m_nPool == 0xffff && index.m_nOffset == 0xffff)
        {
            *pHash = table.m_nSearchHash;
            *ppText = table.m_pSearchText;
            return;
        }
        const uint8_t* pEntry = table.Entry(index);
        std::memcpy(pHash, pEntry, sizeof(*pHash));
        *ppText = reinterpret_cast<const char*>(pEntry + 2);
    };
    uint16_t nHashA, nHashB;
    const char* pTextA;
    const char* pTextB;
    hashAndText(a, &nHashA, &pTextA);
    hashAndText(b, &nHashB, &pTextB);

    // The text is compared only when the hashes are equal, so walking the tree in order does not
    // give alphabetical order.
    if (nHashA != nHashB)
        return nHashA < nHashB;
    // strcmp compares as unsigned bytes, the shorter string first.
    if (table.m_bCaseInsensitive)
        return K_CompareStringsNoCase(pTextA, pTextB) < 0;
    return std::strcmp(pTextA, pTextB) < 0;
}

// The comparer only stores the table pointer here; nothing is compared before the first search or
// insertion.
CUtlNameTable::CUtlNameTable(int nGrowSize, int nInitSize, bool bCaseInsensitive)
    : m_Tree(nGrowSize, nInitSize, CUtlNameTableLess(this)), m_bCaseInsensitive(bCaseInsensitive), m_Pools(8, 0)
{
}

CUtlNameTable::~CUtlNameTable()
{
    // The pools must be freed while m_Pools still holds their pointers.
    RemoveAll();
    m_Pools.Purge();
    m_Tree.Purge();
}

const uint8_t* CUtlNameTable::Entry(const UtlNameIndex_t& index) const
{
    const UtlNamePool_t* pPool = m_Pools[index.m_nPool];
    return reinterpret_cast<const uint8_t*>(pPool) + kPoolDataOffset + index.m_nOffset;
}

void CUtlNameTable::SetSearchKey(const char* pText)
{
    // Only the pointer is kept, so the text must outlive the search. The hash must come from the
    // same function AddString uses for entries, or equal texts would not meet in the tree.
    m_pSearchText = pText;
    m_nSearchHash = m_bCaseInsensitive ? HashString16NoCase(pText) : HashString16(pText);
}

UtlNameId_t CUtlNameTable::Find(const char* pText)
{
    if (!pText)
        return UTL_INVAL_NAME_ID;
    SetSearchKey(pText);
    UtlNameId_t id = m_Tree.Find(UtlNameIndex_t{0xffff, 0xffff});
    m_pSearchText = nullptr;
    return id;
}

UtlNameId_t CUtlNameTable::AddString(const char* pText)
{
    if (!pText)
        return UTL_INVAL_NAME_ID;
    // In a case-insensitive table the first spelling stays: adding "Foo" and then "foo" returns
    // the first id, whose text is "Foo".
    UtlNameId_t id = Find(pText);
    if (id != UTL_INVAL_NAME_ID)
        return id;
    // A table that has handed out every id refuses instead of running into the tree's fatal error.
    if (m_Tree.IsFull())
        return UTL_INVAL_NAME_ID;

    size_t nLength = std::strlen(pText);
    // Keeps the entry size and the pool overhead added to it below within an int.
    if (nLength > size_t(INT32_MAX) - 2 * kMinPoolBytes)
        return UTL_INVAL_NAME_ID;
    // Hash, text and NUL rounded up to even: length 3 takes 6 bytes, length 4 takes 8 with one
    // byte of padding.
    int nEntrySize = int((nLength + 4) & ~size_t(1));

    int nPool = -1;
    for (int i = 0; i < m_Pools.Count(); ++i)
    {
        if (m_Pools[i]->m_nCapacity - m_Pools[i]->m_nUsed >= nEntrySize)
        {
            nPool = i;
            break;
        }
    }
    if (nPool < 0)
    {
        // The pool index must fit the 16-bit key; every pool holds at least one string, so this
        // only matters for a table that somehow has more pools than ids.
        if (m_Pools.Count() >= 0xffff)
            return UTL_INVAL_NAME_ID;
        int nBytes = nEntrySize + kPoolOverhead > kMinPoolBytes ? nEntrySize + kPoolOverhead : kMinPoolBytes;
        UtlNamePool_t* pPool = static_cast<UtlNamePool_t*>(g_pMemAlloc->Alloc(size_t(nBytes)));
        if (!pPool)
            return UTL_INVAL_NAME_ID;
        pPool->m_nCapacity = nBytes - kPoolOverhead;
        pPool->m_nUsed = 0;
        nPool = m_Pools.AddToTail(pPool);
    }

    UtlNamePool_t* pPool = m_Pools[nPool];
    int nOffset = pPool->m_nUsed;
    uint8_t* pEntry = reinterpret_cast<uint8_t*>(pPool) + kPoolDataOffset + nOffset;
    uint16_t nHash = m_bCaseInsensitive ? HashString16NoCase(pText) : HashString16(pText);
    std::memcpy(pEntry, &nHash, sizeof(nHash));
    std::memcpy(pEntry + 2, pText, nLength + 1);
    pPool->m_nUsed += nEntrySize;

    // The offset fits 16 bits: shared pools hold 2036 bytes, and a larger pool is sized for one
    // entry, at offset 0, and starts out full.
    return m_Tree.Insert(UtlNameIndex_t{uint16_t(nPool), uint16_t(nOffset)});
}

const char* CUtlNameTable::String(UtlNameId_t id) const
{
    if (id == UTL_INVAL_NAME_ID)
        return "";
    return reinterpret_cast<const char*>(Entry(m_Tree.Element(id)) + 2);
}

void CUtlNameTable::RemoveAll()
{
    // Purging the tree, rather than emptying it, drops its free list too; that is what makes ids
    // restart at 0.
    m_Tree.Purge();
    for (int i = 0; i < m_Pools.Count(); ++i)
        g_pMemAlloc->Free(m_Pools[i]);
    m_Pools.RemoveAll();
}

//-----------------------------------------------------------------------------

UtlNameId_t CUtlNameTableLocked::AddString(const char* pText)
{
    // One lock spans the search and the insertion, so two threads adding the same text get the
    // same id.
    m_Lock.LockForWrite();
    UtlNameId_t id = m_Table.AddString(pText);
    m_Lock.UnlockWrite();
    return id;
}

UtlNameId_t CUtlNameTableLocked::Find(const char* pText)
{
    m_Lock.LockForWrite();
    UtlNameId_t id = m_Table.Find(pText);
    m_Lock.UnlockWrite();
    return id;
}

const char* CUtlNameTableLocked::String(UtlNameId_t id)
{
    // An insertion may move the tree's nodes or the pool list, hence the lock. The text itself
    // stays put, so the pointer remains usable after unlocking, until RemoveAll.
    m_Lock.LockForRead();
    const char* pText = m_Table.String(id);
    m_Lock.UnlockRead();
    return pText;
}

int CUtlNameTableLocked::GetNumStrings()
{
    m_Lock.LockForRead();
    int n = m_Table.GetNumStrings();
    m_Lock.UnlockRead();
    return n;
}

void CUtlNameTableLocked::RemoveAll()
{
    m_Lock.LockForWrite();
    m_Table.RemoveAll();
    m_Lock.UnlockWrite();
}

static std::atomic<CUtlNameTableLocked*> s_pGlobalNameTable{nullptr};
static std::mutex s_GlobalNameTableCreateMutex;

static void DestroyGlobalNameTable()
{
    CUtlNameTableLocked* pTable = s_pGlobalNameTable.exchange(nullptr);
    if (pTable)
    {
        pTable->RemoveAll();
        delete pTable;
    }
}

CUtlNameTableLocked* GetGlobalNameTable()
{
    CUtlNameTableLocked* pTable = s_pGlobalNameTable.load(std::memory_order_acquire);
    if (pTable)
        return pTable;
    std::lock_guard<std::mutex> guard(s_GlobalNameTableCreateMutex);
    // Another thread may have created the table while this one waited. The mutex already orders
    // this load, so relaxed is enough; the release store below pairs with the acquire load of the
    // lock-free path.
    pTable = s_pGlobalNameTable.load(std::memory_order_relaxed);
    if (!pTable)
    {
        static bool s_bExitHandlerRegistered = false;
        pTable = new CUtlNameTableLocked(0, 32, false);
        s_pGlobalNameTable.store(pTable, std::memory_order_release);
        if (!s_bExitHandlerRegistered)
        {
            s_bExitHandlerRegistered = true;
            std::atexit(DestroyGlobalNameTable);
        }
    }
    return pTable;
}

CUtlNameId::CUtlNameId(const char* pText) : m_nId(GetGlobalNameTable()->AddString(pText)) {}

const char* CUtlNameId::String() const
{
    return GetGlobalNameTable()->String(m_nId);
}
