// The program's heap: every operator new and delete goes to the platform allocator, so the
// libraries' allocations and releases pair up through one allocator. The C heap stays as it is.
#include <cstddef>
#include <new>

#include "platform/corert/memalloc.h"

namespace
{
void* AllocOrThrow(std::size_t nSize)
{
    void* pMem = g_pMemAlloc->Alloc(nSize);
    if (!pMem)
        throw std::bad_alloc();
    return pMem;
}
}  // namespace

void* operator new(std::size_t nSize)
{
    return AllocOrThrow(nSize);
}

void* operator new[](std::size_t nSize)
{
    return AllocOrThrow(nSize);
}

void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept
{
    return g_pMemAlloc->Alloc(nSize);
}

void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept
{
    return g_pMemAlloc->Alloc(nSize);
}

void operator delete(void* pMem) noexcept
{
    g_pMemAlloc->Free(pMem);
}

void operator delete[](void* pMem) noexcept
{
    g_pMemAlloc->Free(pMem);
}

void operator delete(void* pMem, std::size_t) noexcept
{
    g_pMemAlloc->Free(pMem);
}

void operator delete[](void* pMem, std::size_t) noexcept
{
    g_pMemAlloc->Free(pMem);
}

void operator delete(void* pMem, const std::nothrow_t&) noexcept
{
    g_pMemAlloc->Free(pMem);
}

void operator delete[](void* pMem, const std::nothrow_t&) noexcept
{
    g_pMemAlloc->Free(pMem);
}
