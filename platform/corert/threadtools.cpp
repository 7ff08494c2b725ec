/*
 * Runs functions on worker threads that callers wait for and release by handle. The worker sets a
 * flag in a state block it co-owns with the handle, and the waiter polls those flags rather than
 * joining. Waiting leaves the handle in place, so each handle still needs one ReleaseThreadHandle,
 * after which it must not be used.
 */
#include "platform/corert/threadtools.h"

#include <chrono>
#include <condition_variable>
#include <memory>

struct CSimpleThread
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        // Guarded by mutex; goes from false to true once and never back.
        bool finished = false;
    };
    // Shared with the running thread so a released handle never leaves it writing to freed memory.
    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;
};

ThreadHandle_t CreateSimpleThread(ThreadFunc_t pFunc, void* pParam, unsigned)
{
    if (!pFunc)
        return nullptr;
    auto* pThread = new CSimpleThread;
    // The worker captures this copy and not pThread, which may be deleted while it still runs.
    std::shared_ptr<CSimpleThread::State> state = pThread->state;
    try
    {
        pThread->thread = std::thread([pFunc, pParam, state] {
            pFunc(pParam);
            // The flag changes under the lock, so a waiter cannot test it, miss the notification
            // and then sleep.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        });
    }
    catch (...)
    {
        // The std::thread is still empty here, so destroying it does not terminate the program.
        delete pThread;
        return nullptr;
    }
    return pThread;
}

uint32_t ThreadWaitForObjects(int nCount, const ThreadHandle_t* pHandles, bool bWaitAll, unsigned nTimeoutMs)
{
    if (nCount <= 0 || !pHandles)
        return TW_FAILED;
    for (int i = 0; i < nCount; ++i)
        if (!pHandles[i])
            return TW_FAILED;
    using Clock = std::chrono::steady_clock;
    const bool bForever = nTimeoutMs == ~0u;
    // Fixed once, so repeated slices do not stretch the timeout. With bForever it is not
    // consulted.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bForever ? 0 : nTimeoutMs);
    // Poll in short slices so any one of several threads can end the wait.
    for (;;)
    {
        int nFinished = 0, nFirst = -1;
        for (int i = 0; i < nCount; ++i)
        {
            CSimpleThread::State& s = *pHandles[i]->state;
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.finished)
            {
                ++nFinished;
                if (nFirst < 0)
                    nFirst = i;
            }
        }
        // With handles 1 and 2 of three finished, waiting for one returns TW_OBJECT_0 + 1, the
        // lowest finished index; waiting for all goes on.
        if (bWaitAll ? nFinished == nCount : nFinished > 0)
            return bWaitAll ? TW_OBJECT_0 : TW_OBJECT_0 + static_cast<uint32_t>(nFirst);
        // Tested after the scan, so a timeout of 0 still polls once.
        if (!bForever && Clock::now() >= deadline)
            return TW_TIMEOUT;
        Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(5);
        if (!bForever && sliceEnd > deadline)
            sliceEnd = deadline;
        CSimpleThread::State& s = *pHandles[0]->state;
        std::unique_lock<std::mutex> lock(s.mutex);
        // Only the first handle's condition is waited on; the end of another thread is noticed by
        // the next scan.
        s.done.wait_until(lock, sliceEnd, [&] { return s.finished; });
    }
}

bool ReleaseThreadHandle(ThreadHandle_t hThread)
{
    if (!hThread)
        return false;
    bool bFinished;
    {
        // The inner scope unlocks the mutex before the delete below can free the state that holds
        // it.
        std::lock_guard<std::mutex> lock(hThread->state->mutex);
        bFinished = hThread->state->finished;
    }
    // A std::thread must be joined or detached before it is destroyed, or the program terminates.
    // After the flag is set the worker has only to leave its lambda, so the join is brief.
    if (bFinished)
        hThread->thread.join();
    else
        hThread->thread.detach();
    delete hThread;
    return true;
}

namespace
{
std::atomic<ThreadedLoadLibraryFunc_t> g_ThreadedLoadLibrary{nullptr};
}

ThreadedLoadLibraryFunc_t GetThreadedLoadLibraryFunc()
{
    return g_ThreadedLoadLibrary.load(std::memory_order_relaxed);
}

void SetThreadedLoadLibraryFunc(ThreadedLoadLibraryFunc_t pFunc)
{
    g_ThreadedLoadLibrary.store(pFunc, std::memory_order_relaxed);
}
