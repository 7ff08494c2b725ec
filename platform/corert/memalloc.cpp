#include "platform/corert/memalloc.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Large blocks are the arrays that files fill. The first touch of each 4 KiB page is expensive on
// the machines this runs on, so they are asked for as huge pages: a fault then brings 2 MiB at once.
// Memory is still only taken as it is touched.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeAdviceFrom = 2 * kHugePage;
constexpr uintptr_t kPageMask = 4095;

// Every block that gets the advice has a mapping of its own, so the advice never splits the heap,
// never covers its neighbours and goes with the block when it is freed. The C library raises its
// mapping threshold after each mapped block it frees (up to 32 MiB), which would serve such blocks
// from the heap: fixing the threshold stops that.
struct CFixMappingThreshold
{
    CFixMappingThreshold() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugeAdviceFrom)); }
} s_FixMappingThreshold;

void* AdviseHugePages(void* pMem, size_t nSize)
{
    if (pMem && nSize >= kHugeAdviceFrom)
    {
        // The whole block to the end of its usable bytes, from the page it starts in: that is
        // exactly its mapping. Advice on part of a mapping would split it, and a split mapping can no
        // longer be grown or moved by realloc, which then copies the whole block on every growth.
        const uintptr_t nStart = reinterpret_cast<uintptr_t>(pMem) & ~kPageMask;
        const uintptr_t nEnd = reinterpret_cast<uintptr_t>(pMem) + malloc_usable_size(pMem);
        madvise(reinterpret_cast<void*>(nStart), nEnd - nStart, MADV_HUGEPAGE);
    }
    return pMem;
}

class CStdMemAlloc final : public IMemAlloc
{
public:
    void* Alloc(size_t nSize) override { return AdviseHugePages(std::malloc(nSize ? nSize : 1), nSize); }
    void* Realloc(void* pMem, size_t nSize) override
    {
        if (pMem && nSize >= kHugeAdviceFrom)
        {
            // A heap block that grows past the threshold would be extended in the heap when it
            // borders free space there; moving it once gives it its own mapping.
            const size_t nOld = malloc_usable_size(pMem);
            if (nOld < kHugeAdviceFrom)
            {
                void* pNew = std::malloc(nSize);
                if (!pNew)
                    return nullptr;
                std::memcpy(pNew, pMem, nOld);
                std::free(pMem);
                return AdviseHugePages(pNew, nSize);
            }
        }
        return AdviseHugePages(std::realloc(pMem, nSize ? nSize : 1), nSize);
    }
    void Free(void* pMem) override { std::free(pMem); }
};

// Never destroyed: static objects of any file free their memory during exit.
union CNeverDestroyed
{
    constexpr CNeverDestroyed() : alloc() {}
    ~CNeverDestroyed() {}
    CStdMemAlloc alloc;
};
constinit CNeverDestroyed s_StdMemAlloc;
}  // namespace

IMemAlloc* g_pMemAlloc = &s_StdMemAlloc.alloc;
