#include "foundation/datamanager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fakes/limitedmemalloc.h"
#include "tests/logcapture.h"

namespace
{
// Lock that records how deep it is held, so item destruction can check it runs outside.
int s_nLockDepth = 0;
struct CRecordingMutex
{
    void Lock() { ++s_nLockDepth; }
    bool TryLock()
    {
        ++s_nLockDepth;
        return true;
    }
    void Unlock() { --s_nLockDepth; }
};

struct TestItemParams_t
{
    unsigned m_nSize;
    std::vector<int>* m_pDestroyed;
    int m_nTag;
};

class CTestItem
{
public:
    static CTestItem* CreateResource(const TestItemParams_t& params) { return new CTestItem(params); }
    void DestroyResource()
    {
        EXPECT_EQ(s_nLockDepth, 0) << "item destroyed under the manager's lock";
        m_Params.m_pDestroyed->push_back(m_Params.m_nTag);
        delete this;
    }
    unsigned Size() const { return m_Params.m_nSize; }

    TestItemParams_t m_Params;

private:
    explicit CTestItem(const TestItemParams_t& params) : m_Params(params) {}
};

class CTestManager : public CDataManager<CTestItem, TestItemParams_t, CTestItem*, CRecordingMutex>
{
public:
    CTestManager() : CDataManager(0x20000) {}
};
} // namespace

TEST(CDataManager, EmptyManagerComesAndGoesQuietly)
{
    CLogCapture log;
    {
        CDataManager<CTestItem, TestItemParams_t> manager(0x20000);
        EXPECT_EQ(manager.MemLimit(), 0x20000u);
        EXPECT_EQ(manager.MemUsed(), 0u);
        EXPECT_EQ(manager.Flags(), CDataManagerBase::DMGR_DESTROY_ITEMS_ON_EXIT);
        EXPECT_EQ(manager.DestroyAllItems(), 0u);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(CDataManager, FlushFreesEveryItemOutsideTheLock)
{
    std::vector<int> destroyed;
    CTestManager manager;
    DataManagerHandle_t a = manager.CreateResource({10, &destroyed, 1});
    DataManagerHandle_t b = manager.CreateResource({20, &destroyed, 2});
    DataManagerHandle_t c = manager.CreateResource({30, &destroyed, 3});
    ASSERT_NE(a, DMGR_INVALID_HANDLE);
    EXPECT_EQ(manager.MemUsed(), 60u);

    CTestItem* pLocked = manager.LockResource(a);
    ASSERT_NE(pLocked, nullptr);
    EXPECT_EQ(pLocked->m_Params.m_nTag, 1);
    EXPECT_EQ(manager.LockedCount(), 1);
    EXPECT_EQ(manager.LruCount(), 2);

    EXPECT_EQ(manager.DestroyAllItems(), 60u);
    EXPECT_EQ(manager.MemUsed(), 0u);
    // Least-recently-used list first, then the locked list.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(manager.LruCount(), 0);
    EXPECT_EQ(manager.LockedCount(), 0);
    EXPECT_EQ(manager.FreeCount(), 3);
    EXPECT_EQ(s_nLockDepth, 0);

    // Every former slot has a new serial: old handles find nothing.
    for (DataManagerHandle_t h : {a, b, c})
    {
        EXPECT_EQ(manager.GetResource_NoLock(h), nullptr);
        EXPECT_EQ(manager.LockResource(h), nullptr);
    }

    // A new item reuses a freed slot under the raised serial.
    DataManagerHandle_t d = manager.CreateResource({5, &destroyed, 4});
    EXPECT_EQ(d & 0xffff, b & 0xffff);
    EXPECT_EQ(d >> 16, (b >> 16) + 1);
    EXPECT_EQ(manager.GetResource_NoLock(d)->m_Params.m_nTag, 4);
    EXPECT_EQ(manager.FreeCount(), 2);
}

TEST(CDataManager, LockingNestsAndReturnsToRecentEnd)
{
    std::vector<int> destroyed;
    CTestManager manager;
    DataManagerHandle_t a = manager.CreateResource({1, &destroyed, 1});
    manager.CreateResource({1, &destroyed, 2});
    manager.LockResource(a);
    manager.LockResource(a);
    EXPECT_EQ(manager.UnlockResource(a), 1);
    EXPECT_EQ(manager.LockedCount(), 1);
    EXPECT_EQ(manager.UnlockResource(a), 0);
    EXPECT_EQ(manager.LockedCount(), 0);
    EXPECT_EQ(manager.UnlockResource(a), 0); // not locked: nothing happens
    // The unlocked item is now the most recently used: flushed after item 2.
    manager.DestroyAllItems();
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST(CDataManager, DestructionFlushesItems)
{
    std::vector<int> destroyed;
    {
        CTestManager manager;
        manager.CreateResource({8, &destroyed, 1});
        manager.LockResource(manager.CreateResource({8, &destroyed, 2}));
    }
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST(CDataManager, WrongSizesWarnOnceAndClampAtZero)
{
    CLogCapture log;
    std::vector<int> destroyed;
    for (int round = 0; round < 2; ++round)
    {
        CTestManager manager;
        DataManagerHandle_t a = manager.CreateResource({10, &destroyed, 1});
        DataManagerHandle_t b = manager.CreateResource({10, &destroyed, 2});
        // The items now claim more than was ever counted.
        manager.GetResource_NoLock(a)->m_Params.m_nSize = 50;
        manager.GetResource_NoLock(b)->m_Params.m_nSize = 50;
        EXPECT_EQ(manager.DestroyAllItems(), 20u);
        EXPECT_EQ(manager.MemUsed(), 0u);
    }
    EXPECT_EQ(log.Warnings(), "Data manager 'used' memory incorrect\n");
    EXPECT_EQ(destroyed.size(), 4u);
}

// Memory refused for an item's slot fails that creation, and the item is destroyed rather than
// lost; refused for the manager's own lists, which its constructor cannot report, it ends the
// process.
TEST(CDataManager, RefusedMemoryFailsTheCreation)
{
    std::vector<int> destroyed;
    {
        CTestManager manager;
        {
            CLimitedMemAlloc none(0);
            EXPECT_EQ(manager.CreateResource(TestItemParams_t{16, &destroyed, 1}), DMGR_INVALID_HANDLE);
        }
        EXPECT_EQ(destroyed, std::vector<int>{1});
        EXPECT_NE(manager.CreateResource(TestItemParams_t{16, &destroyed, 2}), DMGR_INVALID_HANDLE);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));

    EXPECT_EXIT(
        {
            // Messages go to stdout; the death test reads stderr.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CLimitedMemAlloc none(0);
            CTestManager manager;
        },
        ::testing::ExitedWithCode(255), "CDataManager: out of memory");
}
