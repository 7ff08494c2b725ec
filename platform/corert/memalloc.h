// The platform allocator every container and record allocates through.
#pragma once
#include <cstddef>

class IMemAlloc
{
public:
    virtual ~IMemAlloc() = default;
    virtual void* Alloc(size_t nSize) = 0;
    virtual void* Realloc(void* pMem, size_t nSize) = 0;
    virtual void Free(void* pMem) = 0;
    // Called at the start of a file read; a hint with no effect on this heap.
    virtual void CompactHeap() {}
};

extern IMemAlloc* g_pMemAlloc;

// Blocks from this size on that have a mapping of their own are asked for as huge pages. A program
// that wants its large arrays served so sets the C library's mapping threshold here.
inline constexpr size_t kMemAllocHugePagesFrom = size_t(4) << 20;
