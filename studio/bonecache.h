// The process-wide bone-cache manager: a memory-limited least-recently-used cache of posed bone
// sets. It is built at start-up and torn down at exit; nothing adds entries to it yet. Nothing calls
// BoneCacheManager() either, so no program links this object from the static library: only the
// tests build the manager.
#pragma once
#include <cstdint>

#include "foundation/datamanager.h"
#include "platform/corert/threadtools.h"

struct bonecacheparams_t
{
};

// An entry: its byte size, then storage allocated through the platform allocator.
class CBoneCache
{
public:
    void DestroyResource();
    unsigned Size() const { return m_nSize; }

    uint32_t m_nSize;
};

using CBoneCacheManager = CDataManager<CBoneCache, bonecacheparams_t, CBoneCache*, CThreadFastMutex>;

inline constexpr unsigned kBoneCacheMemoryLimit = 0x20000;

CBoneCacheManager& BoneCacheManager();
