// Keyed hashing for tables whose keys come from files: SipHash under a key drawn from the kernel once
// per process. A file cannot tell which of its keys share a bucket, so it cannot make one chain hold
// them all. Nothing a program writes may depend on these values: tables that use them keep their
// own order of entries, or are only looked up.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct HashKey_t
{
    uint64_t m_n0;
    uint64_t m_n1;
};

// The process's key, drawn from the kernel when this library loads: before any file is read.
extern HashKey_t g_ProcessHashKey;
inline const HashKey_t& ProcessHashKey()
{
    return g_ProcessHashKey;
}

// Test seam: tables keep the hashes of their entries, so a key may only be set or cleared while no
// table keyed by it holds entries. Clearing returns to the drawn key.
void SetProcessHashKeyForTests(const HashKey_t& key);
void ClearProcessHashKeyForTests();

// Test seam: entries and slots that hash-table lookups on this thread looked at, added up. Tests read
// it before and after a load to see the work per lookup without timing it. Every program links this
// library, so its thread-local lives in the static block and costs one load to reach.
extern thread_local int64_t g_nHashTableProbes __attribute__((tls_model("initial-exec")));
inline int64_t HashTableProbes()
{
    return g_nHashTableProbes;
}
inline void CountHashTableProbes(int64_t nProbes)
{
    g_nHashTableProbes += nProbes;
}

namespace keyedhash_detail
{
// A little-endian word of the bytes at p.
template <class Word>
inline Word LoadLittle(const uint8_t* p)
{
    Word n;
    std::memcpy(&n, p, sizeof(n));
    if constexpr (std::endian::native == std::endian::big)
        n = sizeof(n) == 8 ? Word(__builtin_bswap64(n)) : Word(__builtin_bswap32(uint32_t(n)));
    return n;
}

inline uint64_t Load64(const uint8_t* p)
{
    return LoadLittle<uint64_t>(p);
}

inline uint32_t Load32(const uint8_t* p)
{
    return LoadLittle<uint32_t>(p);
}

// The last nTail (0-7) bytes of the nBytes at p as a little-endian word, through whole-word loads
// that stay inside the bytes instead of a byte at a time.
inline uint64_t TailWord(const uint8_t* p, size_t nBytes, size_t nTail)
{
    if (nTail == 0)
        return 0;
    if (nBytes >= 8)
        return Load64(p + nBytes - 8) >> (64 - 8 * nTail);
    // nBytes == nTail here: the whole message is shorter than a word.
    if (nTail >= 4)
        return uint64_t(Load32(p)) | uint64_t(Load32(p + nTail - 4)) << (8 * (nTail - 4));
    return uint64_t(p[0]) | uint64_t(p[nTail / 2]) << (8 * (nTail / 2)) | uint64_t(p[nTail - 1]) << (8 * (nTail - 1));
}

// ASCII upper-case letters to lower case in each byte of a word; other bytes stay.
inline uint64_t FoldWord(uint64_t n)
{
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t nLow7 = n & ~kHigh;
    const uint64_t nAtLeastA = nLow7 + 0x3f3f3f3f3f3f3f3full;    // high bit set from 'A' up
    const uint64_t nPastZ = nLow7 + 0x2525252525252525ull;       // high bit set from '[' up
    const uint64_t nUpper = nAtLeastA & ~nPastZ & ~n & kHigh;
    return n | (nUpper >> 2);
}

struct SipState
{
    uint64_t v0, v1, v2, v3;

    explicit SipState(const HashKey_t& key)
        : v0(key.m_n0 ^ 0x736f6d6570736575ull), v1(key.m_n1 ^ 0x646f72616e646f6dull),
          v2(key.m_n0 ^ 0x6c7967656e657261ull), v3(key.m_n1 ^ 0x7465646279746573ull)
    {
    }
    void Round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    template <int nRounds>
    void Absorb(uint64_t m)
    {
        v3 ^= m;
        for (int i = 0; i < nRounds; ++i)
            Round();
        v0 ^= m;
    }
    template <int nRounds>
    uint64_t Finish()
    {
        v2 ^= 0xff;
        for (int i = 0; i < nRounds; ++i)
            Round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};
}  // namespace keyedhash_detail

// SipHash-c-d of the bytes under the key; bFoldCase hashes ASCII letters as lower case.
template <int nCompressionRounds, int nFinalRounds, bool bFoldCase = false>
uint64_t SipHash(const HashKey_t& key, const void* pData, size_t nBytes)
{
    using namespace keyedhash_detail;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    SipState s(key);
    const size_t nWhole = nBytes & ~size_t(7);
    for (size_t i = 0; i < nWhole; i += 8)
    {
        const uint64_t m = Load64(p + i);
        s.Absorb<nCompressionRounds>(bFoldCase ? FoldWord(m) : m);
    }
    uint64_t nLast = TailWord(p, nBytes, nBytes - nWhole);
    if (bFoldCase)
        nLast = FoldWord(nLast);
    s.Absorb<nCompressionRounds>(nLast | uint64_t(nBytes) << 56);
    return s.Finish<nFinalRounds>();
}

// SipHash-1-3 of exactly 16 bytes (element ids), the same value as the loop above gives, without
// its loops: ids are hashed on every element made, found or removed.
inline uint64_t SipHash13Of16(const HashKey_t& key, const void* pData)
{
    using namespace keyedhash_detail;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    SipState s(key);
    s.Absorb<1>(Load64(p));
    s.Absorb<1>(Load64(p + 8));
    s.Absorb<1>(uint64_t(16) << 56);
    return s.Finish<3>();
}

// The hash of table keys read from files: SipHash-1-3 under the process's key.
inline uint64_t KeyedHash(const void* pData, size_t nBytes)
{
    if (__builtin_constant_p(nBytes) && nBytes == 16)
        return SipHash13Of16(ProcessHashKey(), pData);
    return SipHash<1, 3>(ProcessHashKey(), pData, nBytes);
}

// As KeyedHash, with ASCII letters hashed as lower case.
inline uint64_t KeyedHashNoCase(const void* pData, size_t nBytes)
{
    return SipHash<1, 3, true>(ProcessHashKey(), pData, nBytes);
}

// Hashers of text keys for the standard containers.
struct KeyedTextHash
{
    size_t operator()(std::string_view s) const { return static_cast<size_t>(KeyedHash(s.data(), s.size())); }
};
struct KeyedTextHashNoCase
{
    size_t operator()(std::string_view s) const { return static_cast<size_t>(KeyedHashNoCase(s.data(), s.size())); }
};
