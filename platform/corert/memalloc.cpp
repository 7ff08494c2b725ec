#include "platform/corert/memalloc.h"

#include <cstdlib>

namespace
{
class CStdMemAlloc final : public IMemAlloc
{
public:
    void* Alloc(size_t nSize) override { return std::malloc(nSize ? nSize : 1); }
    void* Realloc(void* pMem, size_t nSize) override { return std::realloc(pMem, nSize ? nSize : 1); }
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
