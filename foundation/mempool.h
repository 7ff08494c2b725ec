// Pool of fixed-size blocks carved from large allocations (blobs), with a free list threaded
// through the free blocks. Not thread-safe.
#pragma once
#include <cstdint>

class CUtlFixedBlockPool
{
public:
    enum MemoryPoolGrowType_t
    {
        GROW_NONE = 0,  // one blob, then requests fail
        GROW_FAST = 1,  // the k-th blob holds k times the blocks per blob
        GROW_SLOW = 2,  // every blob holds the blocks per blob
    };

    // Alignment 0 means the default of 16; otherwise a power of two. Blocks hold at least a pointer.
    CUtlFixedBlockPool(int nBlockSize, int nBlocksPerBlob, int nGrowMode, const char* pszName = nullptr,
                       int nAlignment = 0);
    ~CUtlFixedBlockPool();

    CUtlFixedBlockPool(const CUtlFixedBlockPool&) = delete;
    CUtlFixedBlockPool& operator=(const CUtlFixedBlockPool&) = delete;

    // Null when nSize exceeds the block size or no block can be had.
    void* Alloc(unsigned int nSize);
    void* Alloc();
    // Null is ignored. The block is not checked to be one of ours.
    void Free(void* pBlock);
    // Frees every blob; blocks still handed out become invalid. The peak is kept.
    void Clear();

    int BlockSize() const { return m_nBlockSize; }
    int BlocksPerBlob() const { return m_nBlocksPerBlob; }
    int GrowMode() const { return m_nGrowMode; }
    int Count() const { return m_nBlocksInUse; }
    int PeakCount() const { return m_nPeakAlloc; }
    int Alignment() const { return m_nAlignment; }
    int BlobCount() const { return m_nNumBlobs; }
    const char* Name() const { return m_pszName; }
    // Blocks the blobs hold, used or not.
    int64_t BlocksAllocated() const;

private:
    struct CBlob
    {
        CBlob* m_pPrev;
        CBlob* m_pNext;
        int32_t m_nNumBytes;
    };

    void AddNewBlob();

    int m_nBlockSize;
    int m_nBlocksPerBlob;
    int m_nGrowMode;
    void* m_pHeadOfFreeList;
    int m_nBlocksInUse;
    int m_nPeakAlloc;
    uint16_t m_nAlignment;
    // A pool of small blobs can outgrow 16 bits of blobs.
    int m_nNumBlobs;
    const char* m_pszName;
    CBlob m_BlobHead;
};
