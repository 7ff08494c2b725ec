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

// Requests an allocator has refused since the process began: each allocator says so when it returns
// null. A read that fails compares it with the count at its start to tell memory that ran out from a
// bad file.
long long MemAlloc_RefusedCount();
void MemAlloc_NoteRefused();

// Blocks from this size on that have a mapping of their own are asked for as huge pages.
inline constexpr size_t kMemAllocHugePagesFrom = size_t(4) << 20;

// For a program that fills large arrays (reading files into element trees), called at the start of
// its main: the library itself sets no option of the C library's. Blocks from kMemAllocHugePagesFrom
// on then get mappings of their own, asked for as huge pages and given back when freed; the heap
// under them is never trimmed, so later small blocks reuse it instead of faulting pages in afresh.
void MemAlloc_GiveLargeBlocksMappingsOfTheirOwn();
