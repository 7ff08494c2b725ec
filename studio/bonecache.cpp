/*
 * Holds the single bone cache manager and returns cache entries to the platform allocator.
 */
#include "studio/bonecache.h"

#include "platform/corert/memalloc.h"

namespace
{
CBoneCacheManager s_BoneCacheManager(kBoneCacheMemoryLimit);
}  // namespace

void CBoneCache::DestroyResource()
{
    g_pMemAlloc->Free(this);
}

CBoneCacheManager& BoneCacheManager()
{
    return s_BoneCacheManager;
}
