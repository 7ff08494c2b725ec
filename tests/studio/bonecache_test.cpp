/*
 * Checks the bone cache manager's lock and its memory accounting. The lock can be taken again by
 * the thread that holds it and is free for others only after as many unlocks. An entry counts with
 * the size stored in it, and destroying the items returns that total and leaves zero in use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/corert/memalloc.h"
#include "studio/bonecache.h"

TEST(StudioBoneCache, LocksRecursivelyForItsOwner)
{
    CBoneCacheManager& manager = BoneCacheManager();
    EXPECT_EQ(manager.MemLimit(), 0x20000u);

    manager.Lock();
    EXPECT_TRUE(manager.TryLock());
    bool otherThreadGotIt = true;
    // Tried from a second thread, since the owner would always get in. The join comes before the
    // read of the flag, so there is no race on it.
    std::thread([&] { otherThreadGotIt = manager.TryLock(); }).join();
    EXPECT_FALSE(otherThreadGotIt);
    manager.Unlock();
    std::thread([&] { otherThreadGotIt = manager.TryLock(); }).join();
    EXPECT_FALSE(otherThreadGotIt);
    manager.Unlock();

    std::thread([&] {
        otherThreadGotIt = manager.TryLock();
        // The thread that took the lock has to release it itself, as ownership belongs to the
        // thread.
        if (otherThreadGotIt)
            manager.Unlock();
    }).join();
    EXPECT_TRUE(otherThreadGotIt);
}

TEST(StudioBoneCache, EntriesAreSizedByTheirSizeWordAndFreedWithTheManager)
{
    CBoneCacheManager manager(kBoneCacheMemoryLimit);
    auto* pEntry = static_cast<CBoneCache*>(g_pMemAlloc->Alloc(64));
    pEntry->m_nSize = 64;
    ASSERT_NE(manager.AddItem(pEntry), DMGR_INVALID_HANDLE);
    EXPECT_EQ(manager.MemUsed(), 64u);
    EXPECT_EQ(manager.DestroyAllItems(), 64u);
    EXPECT_EQ(manager.MemUsed(), 0u);
}
