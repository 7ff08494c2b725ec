#include "platform/corert/memalloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define SP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SP_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef SP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace
{
// A kept block is off limits to the program until it is handed out again: under AddressSanitizer a
// use after the free is still caught.
void SetKeptPoisoned(void* pMem, size_t nBytes, bool bPoisoned)
{
#ifdef SP_ADDRESS_SANITIZER
    if (bPoisoned)
        __asan_poison_memory_region(pMem, nBytes);
    else
        __asan_unpoison_memory_region(pMem, nBytes);
#else
    (void)pMem, (void)nBytes, (void)bPoisoned;
#endif
}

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

// Where the program's break heap starts (field 47 of /proc/self/stat); 0 when unknown.
uintptr_t ReadHeapStart()
{
    unsigned long long nStart = 0;
    if (FILE* f = fopen("/proc/self/stat", "r"))
    {
        char text[1024];
        const size_t n = fread(text, 1, sizeof(text) - 1, f);
        fclose(f);
        text[n] = 0;
        // Fields after the command name, which ends at the last ')': state is field 3.
        const char* p = strrchr(text, ')');
        for (int field = 2; p && field < 47; ++field)
            p = strchr(p + 1, ' ');
        if (p)
            nStart = strtoull(p + 1, nullptr, 10);
    }
    return uintptr_t(nStart);
}

// Read at load, so that each free asks no more than a compare; frees before then see 0 and take the
// longer way.
const uintptr_t s_nHeapStart = ReadHeapStart();

// A large block can still be carved from free space the break heap holds: advice there would split
// the heap and cover its neighbours, so such a block goes without.
bool InBreakHeap(const void* pMem)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(pMem);
    return s_nHeapStart && p >= s_nHeapStart && p < reinterpret_cast<uintptr_t>(sbrk(0));
}

void* AdviseHugePages(void* pMem, size_t nSize)
{
    if (pMem && nSize >= kHugeAdviceFrom && !InBreakHeap(pMem))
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

// Large blocks freed are kept for the next large request, a few and up to a bound: arrays of a
// conversion come and go, and a block taken again has its pages in memory already, where a new
// mapping would fault every page in afresh.
class CLargeBlockCache
{
public:
    // False when the block is not kept: too large, or no room.
    bool Keep(void* pMem, size_t nUsable)
    {
        if (nUsable > kMaxKeptBytes)
            return false;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_nCount == kMaxKept || m_nBytes + nUsable > kMaxKeptBytes)
            return false;
        SetKeptPoisoned(pMem, nUsable, true);
        m_Blocks[m_nCount++] = Block_t{pMem, nUsable};
        m_nBytes += nUsable;
        m_nKeptCount.store(m_nCount, std::memory_order_relaxed);
        return true;
    }
    // The smallest kept block of at least nSize usable bytes; null when none is.
    void* Take(size_t nSize)
    {
        if (m_nKeptCount.load(std::memory_order_relaxed) == 0)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_Lock);
        int nBest = -1;
        for (int i = 0; i < m_nCount; ++i)
            if (m_Blocks[i].m_nUsable >= nSize && (nBest < 0 || m_Blocks[i].m_nUsable < m_Blocks[nBest].m_nUsable))
                nBest = i;
        if (nBest < 0)
            return nullptr;
        void* pMem = m_Blocks[nBest].m_pMem;
        SetKeptPoisoned(pMem, m_Blocks[nBest].m_nUsable, false);
        m_nBytes -= m_Blocks[nBest].m_nUsable;
        m_Blocks[nBest] = m_Blocks[--m_nCount];
        m_nKeptCount.store(m_nCount, std::memory_order_relaxed);
        return pMem;
    }

private:
    static constexpr int kMaxKept = 4;
    static constexpr size_t kMaxKeptBytes = size_t(64) << 20;
    struct Block_t
    {
        void* m_pMem;
        size_t m_nUsable;
    };
    std::mutex m_Lock;
    Block_t m_Blocks[kMaxKept] = {};
    int m_nCount = 0;
    size_t m_nBytes = 0;
    std::atomic<int> m_nKeptCount{0};
};

class CStdMemAlloc final : public IMemAlloc
{
public:
    void* Alloc(size_t nSize) override
    {
        if (nSize < kHugeAdviceFrom)
            return std::malloc(nSize ? nSize : 1);
        if (void* pKept = m_LargeBlocks.Take(nSize))
            return pKept;
        return AdviseHugePages(std::malloc(nSize), nSize);
    }
    void* Realloc(void* pMem, size_t nSize) override
    {
        if (!pMem)
            return Alloc(nSize);
        if (nSize < kHugeAdviceFrom)
            return std::realloc(pMem, nSize ? nSize : 1);
        const size_t nOld = malloc_usable_size(pMem);
        if (nSize <= nOld)
            return pMem;
        if (nOld < kHugeAdviceFrom)
        {
            // A heap block that grows past the threshold would be extended in the heap when it
            // borders free space there; moving it once gives it its own mapping.
            void* pNew = Alloc(nSize);
            if (!pNew)
                return nullptr;
            std::memcpy(pNew, pMem, nOld);
            std::free(pMem);
            return pNew;
        }
        // A mapping grows by a quarter at least, so that a block grown in small steps (a page at
        // a time, say) costs a few remappings, not one for each step; the pages it is not
        // grown into are never touched.
        nSize = std::max(nSize, nOld + nOld / 4);
        return AdviseHugePages(std::realloc(pMem, nSize), nSize);
    }
    void Free(void* pMem) override
    {
        // Most blocks lie in the break heap and are never kept: asking for their size first would
        // cost every free a look at the block's header.
        if (pMem && !InBreakHeap(pMem))
        {
            const size_t nUsable = malloc_usable_size(pMem);
            if (nUsable >= kHugeAdviceFrom && m_LargeBlocks.Keep(pMem, nUsable))
                return;
        }
        std::free(pMem);
    }

private:
    CLargeBlockCache m_LargeBlocks;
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
