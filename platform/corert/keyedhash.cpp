#include "platform/corert/keyedhash.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace
{
HashKey_t DrawKey()
{
    HashKey_t key{};
    uint8_t* p = reinterpret_cast<uint8_t*>(&key);
    size_t nDone = 0;
    while (nDone < sizeof(key))
    {
        const ssize_t n = getrandom(p + nDone, sizeof(key) - nDone, 0);
        if (n > 0)
            nDone += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (nDone == sizeof(key))
        return key;
    // No kernel randomness: the clock, the process id and where the loader put this code still
    // differ from run to run, which is all a file cannot know in advance.
    const uint64_t nClock = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t nPlace = uint64_t(reinterpret_cast<uintptr_t>(&DrawKey));
    const HashKey_t mix{nClock ^ uint64_t(getpid()) << 32, nPlace};
    return HashKey_t{SipHash<2, 4>(mix, &nClock, sizeof(nClock)), SipHash<2, 4>(mix, &nPlace, sizeof(nPlace))};
}
}  // namespace

HashKey_t g_ProcessHashKey = DrawKey();
thread_local int64_t g_nHashTableProbes __attribute__((tls_model("initial-exec"))) = 0;

namespace
{
const HashKey_t s_DrawnKey = g_ProcessHashKey;
}  // namespace

void SetProcessHashKeyForTests(const HashKey_t& key)
{
    g_ProcessHashKey = key;
}

void ClearProcessHashKeyForTests()
{
    g_ProcessHashKey = s_DrawnKey;
}
