// The platform allocator with a ceiling: a block larger than the limit is refused (null), as an
// allocator out of memory refuses it; smaller ones go to the allocator it replaces while it lives.
#pragma once
#include <cstddef>

#include "platform/corert/memalloc.h"

class CLimitedMemAlloc final : public IMemAlloc
{
public:
    explicit CLimitedMemAlloc(size_t nLimit) : m_pOriginal(g_pMemAlloc), m_nLimit(nLimit) { g_pMemAlloc = this; }
    ~CLimitedMemAlloc() override { g_pMemAlloc = m_pOriginal; }
    CLimitedMemAlloc(const CLimitedMemAlloc&) = delete;
    CLimitedMemAlloc& operator=(const CLimitedMemAlloc&) = delete;

    void* Alloc(size_t nSize) override { return nSize > m_nLimit ? Refuse() : m_pOriginal->Alloc(nSize); }
    // A refused reallocation leaves the block as it was, as realloc does.
    void* Realloc(void* pMem, size_t nSize) override
    {
        return nSize > m_nLimit ? Refuse() : m_pOriginal->Realloc(pMem, nSize);
    }
    void Free(void* pMem) override { m_pOriginal->Free(pMem); }

private:
    static void* Refuse()
    {
        MemAlloc_NoteRefused();
        return nullptr;
    }

    IMemAlloc* m_pOriginal;
    size_t m_nLimit;
};
