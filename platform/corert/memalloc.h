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
