#include "platform/corert/memalloc.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace
{
// Large blocks are the arrays that files fill. The first touch of each 4 KiB page is expensive on
// the machines this runs on, so they are asked for as huge pages: a fault then brings 2 MiB at once.
// Memory is still only taken as it is touched.
constexpr size_t kHugeAdviceFrom = kMemAllocHugePagesFrom;
constexpr uintptr_t kPageSize = 4096;
// The C library places a block that has a mapping of its own this far into the mapping's first page,
// and ends its usable bytes where the mapping ends. A block carved from a heap cannot do both: heap
// blocks are multiples of 16 bytes long and their usable bytes run 8 bytes into the next block.
constexpr uintptr_t kMappedBlockOffset = 16;

// Whether the C library gave the block a mapping of its own (usable bytes as given).
bool HasMappingOfItsOwn(const void* pMem, size_t nUsable)
{
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(pMem);
    return nStart % kPageSize == kMappedBlockOffset && (nStart + nUsable) % kPageSize == 0;
}

// The advice goes only to a block with a mapping of its own, and then to exactly that mapping: advice
// on part of a heap would split it, cover the neighbouring blocks and stay after the block is freed;
// advice on part of a mapping would split it, and a split mapping can no longer be grown or moved by
// realloc, which then copies the whole block on every growth. Where the mapping threshold lies is the
// C library's business (or the program's). Blocks of another allocator (the sanitizers') do not show
// the C library's placement and get no advice. Every answer of the C library passes here, refusals
// too, which are counted.
std::atomic<long long> s_nRefused{0};

__attribute__((cold, noinline)) void* Refused()
{
    MemAlloc_NoteRefused();
    return nullptr;
}

inline void* AdviseHugePages(void* pMem, size_t nSize)
{
    if (!pMem) [[unlikely]]
        return Refused();
    if (nSize >= kHugeAdviceFrom)
    {
        const size_t nUsable = malloc_usable_size(pMem);
        if (HasMappingOfItsOwn(pMem, nUsable))
        {
            void* pMapping = static_cast<char*>(pMem) - kMappedBlockOffset;
            madvise(pMapping, nUsable + kMappedBlockOffset, MADV_HUGEPAGE);
        }
    }
    return pMem;
}

// A thin seam over the C library's heap: it keeps no blocks of its own, so every double free, overflow
// and use after free reaches the C library's checks, or the sanitizer's in its builds.
class CStdMemAlloc final : public IMemAlloc
{
public:
    void* Alloc(size_t nSize) override { return AdviseHugePages(std::malloc(nSize ? nSize : 1), nSize); }
    void* Realloc(void* pMem, size_t nSize) override
    {
        if (pMem && nSize >= kHugeAdviceFrom)
        {
            const size_t nOld = malloc_usable_size(pMem);
            if (HasMappingOfItsOwn(pMem, nOld))
            {
                // A mapping grows by a quarter at least, so that a block grown in small steps (a page
                // at a time, say) costs a few remappings, not one for each step, and its new pages can
                // come as huge pages; the pages it is not grown into are never touched. A request that
                // the slack already holds keeps the mapping: the C library would shrink it to the size
                // asked for, and the next step would grow it again.
                if (nSize <= nOld)
                {
                    if (nSize >= nOld - nOld / 5)
                        return pMem;
                }
                else if (void* pGrown = std::realloc(pMem, std::max(nSize, nOld + nOld / 4)))
                {
                    return AdviseHugePages(pGrown, nSize);
                }
                // Room for the quarter was refused: the size asked for may still be had.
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

long long MemAlloc_RefusedCount()
{
    return s_nRefused.load(std::memory_order_relaxed);
}

void MemAlloc_NoteRefused()
{
    s_nRefused.fetch_add(1, std::memory_order_relaxed);
}

void MemAlloc_GiveLargeBlocksMappingsOfTheirOwn()
{
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMemAllocHugePagesFrom));
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}
