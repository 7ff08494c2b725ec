/*
 * Hands out equal-sized memory blocks carved from larger blobs taken from g_pMemAlloc. Free blocks
 * form a singly linked list threaded through their own bytes, so Alloc pops the head and Free
 * pushes onto it without touching the general allocator. When the list runs dry, Alloc asks
 * AddNewBlob for more, as far as the grow mode permits. Blobs sit on a circular list and go back
 * to the allocator only in Clear, which the destructor also runs.
 */
#include "foundation/mempool.h"

#include <climits>
#include <cstring>

#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"

namespace
{
// The next-free link lives in the first bytes of a free block.
inline void* NextFree(void* pBlock)
{
    void* pNext;
    // Copying the bytes reads the link without treating the block's storage as a pointer object.
    std::memcpy(&pNext, pBlock, sizeof(pNext));
    return pNext;
}

inline void SetNextFree(void* pBlock, void* pNext)
{
    std::memcpy(pBlock, &pNext, sizeof(pNext));
}

constexpr int kDefaultAlignment = 16;
}  // namespace

CUtlFixedBlockPool::CUtlFixedBlockPool(int nBlockSize, int nBlocksPerBlob, int nGrowMode, const char* pszName,
                                       int nAlignment)
{
    if (nAlignment == 0)
        nAlignment = kDefaultAlignment;
    // A power of two has a single bit set, so n & (n - 1) is 0; the address mask in AddNewBlob
    // relies on this.
    if (nAlignment < 0 || nAlignment > 0x8000 || (nAlignment & (nAlignment - 1)) != 0)
        Error("CUtlFixedBlockPool: alignment %d is not a power of two up to 32768\n", nAlignment);
    // Free blocks hold a pointer, so blocks never sit below pointer alignment.
    if (nAlignment < static_cast<int>(alignof(void*)))
        nAlignment = alignof(void*);
    if (nBlocksPerBlob <= 0)
        Error("CUtlFixedBlockPool: %d blocks per blob\n", nBlocksPerBlob);

    // Raised to hold a link, then rounded up so that every following block stays aligned: with
    // alignment 16, 20 bytes become 32. The 64-bit sum cannot overflow before the range check.
    long long nSize = nBlockSize < static_cast<int>(sizeof(void*)) ? static_cast<long long>(sizeof(void*)) : nBlockSize;
    nSize = (nSize + nAlignment - 1) / nAlignment * nAlignment;
    if (nSize > INT_MAX)
        Error("CUtlFixedBlockPool: block size %d is too large\n", nBlockSize);

    m_nBlockSize = static_cast<int>(nSize);
    m_nBlocksPerBlob = nBlocksPerBlob;
    m_nGrowMode = nGrowMode;
    m_pHeadOfFreeList = nullptr;
    m_nBlocksInUse = 0;
    m_nPeakAlloc = 0;
    m_nAlignment = static_cast<uint16_t>(nAlignment);
    m_nNumBlobs = 0;
    m_pszName = pszName ? pszName : "mempool";
    // The head is a sentinel linked to itself when empty, so linking a blob needs no null checks.
    m_BlobHead.m_pPrev = m_BlobHead.m_pNext = &m_BlobHead;
    m_BlobHead.m_nNumBytes = 0;

    AddNewBlob();
}

CUtlFixedBlockPool::~CUtlFixedBlockPool()
{
    if (m_nBlocksInUse > 0)
        Warning("Memory leak: mempool blocks left in memory: %d\n", m_nBlocksInUse);
    Clear();
}

// Every block still handed out becomes invalid. The peak count stays, and with no blobs left the
// next Alloc may add one even under GROW_NONE.
void CUtlFixedBlockPool::Clear()
{
    CBlob* pBlob = m_BlobHead.m_pNext;
    while (pBlob != &m_BlobHead)
    {
        // Read before the blob holding the link is freed.
        CBlob* pNext = pBlob->m_pNext;
        g_pMemAlloc->Free(pBlob);
        pBlob = pNext;
    }
    m_BlobHead.m_pPrev = m_BlobHead.m_pNext = &m_BlobHead;
    m_pHeadOfFreeList = nullptr;
    m_nNumBlobs = 0;
    m_nBlocksInUse = 0;
}

void CUtlFixedBlockPool::AddNewBlob()
{
    if (m_nGrowMode == GROW_NONE && m_nNumBlobs > 0)
        return;

    // With 64 blocks per blob, GROW_SLOW adds 64 each time; a mode other than GROW_SLOW and
    // GROW_NONE adds 64, then 128, then 192.
    const long long nMultiplier = m_nGrowMode == GROW_SLOW ? 1 : static_cast<long long>(m_nNumBlobs) + 1;
    const long long nBlocks = nMultiplier * m_nBlocksPerBlob;
    const long long nBlockBytes = nBlocks * m_nBlockSize;
    // The blob records its bytes in 32 bits.
    if (nBlockBytes > INT32_MAX)
        Error("CUtlFixedBlockPool: blob of %lld blocks of %d bytes for %s is too large\n", nBlocks, m_nBlockSize,
              m_pszName);

    // Room for the header and for the slack up to the first aligned block.
    const size_t nTotal = sizeof(CBlob) + (m_nAlignment - 1) + static_cast<size_t>(nBlockBytes);
    CBlob* pBlob = static_cast<CBlob*>(g_pMemAlloc->Alloc(nTotal));
    if (!pBlob)
        return;
    pBlob->m_nNumBytes = static_cast<int32_t>(nBlockBytes);
    pBlob->m_pPrev = m_BlobHead.m_pPrev;
    pBlob->m_pNext = &m_BlobHead;
    m_BlobHead.m_pPrev->m_pNext = pBlob;
    m_BlobHead.m_pPrev = pBlob;

    const uintptr_t nHeaderEnd = reinterpret_cast<uintptr_t>(pBlob + 1);
    // Rounds up to the alignment: a header ending at 0x1028 with alignment 16 gives 0x1030.
    const uintptr_t nFirst = (nHeaderEnd + m_nAlignment - 1) & ~static_cast<uintptr_t>(m_nAlignment - 1);
    char* pFirst = reinterpret_cast<char*>(pBlob) + (nFirst - reinterpret_cast<uintptr_t>(pBlob));

    // Thread the blocks in address order; this blob only grows when the free list is empty.
    char* pBlock = pFirst;
    for (long long i = 0; i + 1 < nBlocks; ++i, pBlock += m_nBlockSize)
        SetNextFree(pBlock, pBlock + m_nBlockSize);
    SetNextFree(pBlock, nullptr);
    // Replaces the list head outright, so any blocks still on the list would be lost.
    m_pHeadOfFreeList = pFirst;
    ++m_nNumBlobs;
}

void* CUtlFixedBlockPool::Alloc(unsigned int nSize)
{
    if (nSize > static_cast<unsigned int>(m_nBlockSize))
        return nullptr;
    return Alloc();
}

void* CUtlFixedBlockPool::Alloc()
{
    if (!m_pHeadOfFreeList)
    {
        if (m_nGrowMode == GROW_NONE && m_nNumBlobs > 0)
            return nullptr;
        AddNewBlob();
        if (!m_pHeadOfFreeList)
            return nullptr;
    }
    void* pBlock = m_pHeadOfFreeList;
    m_pHeadOfFreeList = NextFree(pBlock);
    ++m_nBlocksInUse;
    if (m_nBlocksInUse > m_nPeakAlloc)
        m_nPeakAlloc = m_nBlocksInUse;
    return pBlock;
}

void CUtlFixedBlockPool::Free(void* pBlock)
{
    if (!pBlock)
        return;
    // The link overwrites the block's first bytes. The block must come from this pool and be in
    // use; it is the next one Alloc returns.
    SetNextFree(pBlock, m_pHeadOfFreeList);
    m_pHeadOfFreeList = pBlock;
    --m_nBlocksInUse;
}

int64_t CUtlFixedBlockPool::BlocksAllocated() const
{
    int64_t nBlocks = 0;
    // Divides exactly, since m_nNumBytes counts whole blocks without header or alignment slack.
    for (const CBlob* pBlob = m_BlobHead.m_pNext; pBlob != &m_BlobHead; pBlob = pBlob->m_pNext)
        nBlocks += pBlob->m_nNumBytes / m_nBlockSize;
    return nBlocks;
}
