// Locks of the base platform.
#pragma once
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

// Recursive mutex: the owning thread may lock again.
class CThreadFastMutex
{
public:
    void Lock() { m_Mutex.lock(); }
    bool TryLock() { return m_Mutex.try_lock(); }
    void Unlock() { m_Mutex.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex m_Mutex;
};

// Reader-writer lock: several readers, or one writer.
class CThreadSpinRWLock
{
public:
    void LockForRead() { m_Mutex.lock_shared(); }
    void UnlockRead() { m_Mutex.unlock_shared(); }
    void LockForWrite() { m_Mutex.lock(); }
    void UnlockWrite() { m_Mutex.unlock(); }

private:
    std::shared_mutex m_Mutex;
};

template <class L>
class CAutoLockT
{
public:
    explicit CAutoLockT(L& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~CAutoLockT() { m_Lock.Unlock(); }
    CAutoLockT(const CAutoLockT&) = delete;
    CAutoLockT& operator=(const CAutoLockT&) = delete;

private:
    L& m_Lock;
};

uint64_t ThreadGetCurrentId();
