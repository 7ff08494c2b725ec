#include "platform/corert/keyedhash.h"

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>

namespace
{
// One step of a 64-bit mixing sequence: spreads a key over the secrets, and the fallback's inputs
// over a key.
uint64_t MixStep(uint64_t& nState)
{
    uint64_t z = (nState += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

HashKey_t DrawKey()
{
    HashKey_t key{};
    if (SpStartingHashKeyForTests && SpStartingHashKeyForTests(&key))
        return key;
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
    uint64_t nState = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint64_t(getpid()) << 32;
    nState ^= MixStep(nState) ^ uint64_t(reinterpret_cast<uintptr_t>(&DrawKey));
    return HashKey_t{MixStep(nState), MixStep(nState)};
}

HashSecrets_t SecretsOf(const HashKey_t& key)
{
    uint64_t nFirst = key.m_n0, nSecond = key.m_n1 ^ 0x5851f42d4c957f2dull;
    HashSecrets_t secrets;
    for (uint64_t& s : secrets.m_s)
        s = MixStep(nFirst) ^ std::rotl(MixStep(nSecond), 32);
    // The length factor of the last product can never be zero: no length reaches the top bit.
    secrets.m_s[3] |= uint64_t(1) << 63;
    return secrets;
}

const HashKey_t s_DrawnKey = DrawKey();
}  // namespace

HashSecrets_t g_ProcessHashSecrets = SecretsOf(s_DrawnKey);
thread_local int64_t g_nHashTableProbes __attribute__((tls_model("initial-exec"))) = 0;

void SetProcessHashKeyForTests(const HashKey_t& key)
{
    g_ProcessHashSecrets = SecretsOf(key);
}

void ClearProcessHashKeyForTests()
{
    g_ProcessHashSecrets = SecretsOf(s_DrawnKey);
}
