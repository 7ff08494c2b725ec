// Keyed hashing for tables whose keys come from files: a multiply-fold hash under secrets drawn from
// the kernel once per process, as language runtimes hash their maps. A file cannot tell which of its
// keys share a bucket, so it cannot make one chain hold them all. Nothing a program writes may depend
// on these values: tables that use them keep their own order of entries, or are only looked up.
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

// What the hashes mix with, made from the process's key.
struct HashSecrets_t
{
    uint64_t m_s[4];
};

// Made from a key drawn from the kernel when this library loads: before any file is read.
extern HashSecrets_t g_ProcessHashSecrets;

// Test seam: tables keep the hashes of their entries, so a key may only be set or cleared while no
// table keyed by it holds entries. Clearing returns to the drawn key.
void SetProcessHashKeyForTests(const HashKey_t& key);
void ClearProcessHashKeyForTests();

// Test seam: a program of the tests may define this to start with a key of its own; it is asked
// once, while the library loads, before any table exists. Programs that do not define it draw one.
extern "C" bool SpStartingHashKeyForTests(HashKey_t* pKey) __attribute__((weak));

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

inline uint64_t Load32(const uint8_t* p)
{
    return LoadLittle<uint32_t>(p);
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

// The high and low halves of the full product, folded: every bit of both factors reaches the low
// bits a table's mask keeps.
inline uint64_t FoldedMultiply(uint64_t a, uint64_t b)
{
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return uint64_t(p) ^ uint64_t(p >> 64);
}

// Two words of a key and its length under the secrets. The first product takes both words, the
// second spreads it again under the length; the secrets keep either factor from being one a file
// can choose (a zero factor would erase the other word).
inline uint64_t Finish(uint64_t a, uint64_t b, uint64_t nLength)
{
    const uint64_t* s = g_ProcessHashSecrets.m_s;
    return FoldedMultiply(FoldedMultiply(a ^ s[0], b ^ s[1]) ^ s[2], nLength ^ s[3]);
}

// Bytes longer than two words: each pair of words is folded into the state, then the last two
// words (which may overlap the pairs already taken) finish it.
template <bool bFoldCase>
uint64_t HashLongBytes(const uint8_t* p, size_t nBytes)
{
    const auto word = [](const uint8_t* q) { return bFoldCase ? FoldWord(Load64(q)) : Load64(q); };
    const uint64_t* s = g_ProcessHashSecrets.m_s;
    uint64_t nState = s[1];
    size_t i = 0;
    for (; nBytes - i > 16; i += 16)
        nState = FoldedMultiply(word(p + i) ^ s[0], word(p + i + 8) ^ nState);
    return Finish(word(p + nBytes - 16), word(p + nBytes - 8) ^ nState, nBytes);
}

// Up to two words of bytes as the two words Finish takes: whole-word loads that stay inside the
// bytes (overlapping where they are fewer than two words), so that one length's keys map to distinct
// pairs; ASCII folding works lane by lane, since every byte keeps a lane of its own.
template <bool bFoldCase>
inline uint64_t HashShortBytes(const uint8_t* p, size_t nBytes)
{
    uint64_t a, b;
    if (nBytes >= 8)
    {
        a = Load64(p);
        b = Load64(p + nBytes - 8);
    }
    else if (nBytes >= 4)
    {
        a = Load32(p);
        b = Load32(p + nBytes - 4);
    }
    else if (nBytes > 0)
    {
        a = uint64_t(p[0]) | uint64_t(p[nBytes / 2]) << 8 | uint64_t(p[nBytes - 1]) << 16;
        b = 0;
    }
    else
    {
        a = b = 0;
    }
    if constexpr (bFoldCase)
    {
        a = FoldWord(a);
        b = FoldWord(b);
    }
    return Finish(a, b, nBytes);
}

template <bool bFoldCase>
inline uint64_t HashBytes(const void* pData, size_t nBytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    if (__builtin_expect(nBytes > 16, 0))
        return HashLongBytes<bFoldCase>(p, nBytes);
    return HashShortBytes<bFoldCase>(p, nBytes);
}
}  // namespace keyedhash_detail

// The hash of table keys read from files.
inline uint64_t KeyedHash(const void* pData, size_t nBytes)
{
    return keyedhash_detail::HashBytes<false>(pData, nBytes);
}

// As KeyedHash, with ASCII letters hashed as lower case.
inline uint64_t KeyedHashNoCase(const void* pData, size_t nBytes)
{
    return keyedhash_detail::HashBytes<true>(pData, nBytes);
}

// Fixed-size keys of up to two words (ids, numbers, a few floats): the words straight, no bytes to
// walk. A table hashes all its keys one way, so nWords only tells keys of one table apart.
inline uint64_t KeyedHashWords(uint64_t a, uint64_t b, uint64_t nWords = 2)
{
    return keyedhash_detail::Finish(a, b, nWords);
}

// Hashers of text keys for the standard containers. They are not noexcept on purpose: the standard
// library then keeps each entry's hash beside it instead of hashing entries again on bucket walks.
struct KeyedTextHash
{
    size_t operator()(std::string_view s) const { return static_cast<size_t>(KeyedHash(s.data(), s.size())); }
};
struct KeyedTextHashNoCase
{
    size_t operator()(std::string_view s) const { return static_cast<size_t>(KeyedHashNoCase(s.data(), s.size())); }
};
