// Locks of the base platform.
#pragma once
#include <atomic>
#include <cstdint>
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

// Plain worker threads, waited on by handle.
struct CSimpleThread;
using ThreadHandle_t = CSimpleThread*;
using ThreadFunc_t = unsigned (*)(void* pParam);

// Results of ThreadWaitForObjects.
enum : uint32_t
{
    TW_OBJECT_0 = 0,
    TW_TIMEOUT = 258,
    TW_FAILED = 0xffffffffu,
};

// Starts pFunc(pParam) on a new thread; null when no thread could be made.
ThreadHandle_t CreateSimpleThread(ThreadFunc_t pFunc, void* pParam, unsigned nStackSize = 0);
// Waits up to nTimeoutMs (~0u = forever) for one (or, with bWaitAll, every) thread to end.
uint32_t ThreadWaitForObjects(int nCount, const ThreadHandle_t* pHandles, bool bWaitAll, unsigned nTimeoutMs);
// Gives up the handle; a thread still running goes on alone.
bool ReleaseThreadHandle(ThreadHandle_t hThread);

// While a module loads on a helper thread the loader calls this between waits; it answers
// the next wait in milliseconds. Null: modules load on the calling thread.
using ThreadedLoadLibraryFunc_t = int (*)();
ThreadedLoadLibraryFunc_t GetThreadedLoadLibraryFunc();
void SetThreadedLoadLibraryFunc(ThreadedLoadLibraryFunc_t pFunc);
