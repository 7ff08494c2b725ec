// Hash of small values kept in a vector of bucket vectors. A position packs bucket and place; the place
// gets 32 bits, since a bucket of a fixed-size table fills as a large file loads. Tables keyed by file
// data take their hashes from platform/corert/keyedhash.h.
#pragma once
#include <cstdint>
#include <type_traits>

#include "foundation/utlvector.h"
#include "platform/corert/keyedhash.h"

template <class T>
class CUtlBucketHash
{
public:
    using EqualFunc_t = bool (*)(const T&, const T&);
    using HashFunc_t = uint32_t (*)(const T&);
    using Position_t = int64_t;
    static constexpr Position_t INVALID_POSITION = -1;

    CUtlBucketHash(int nBucketCount, int nBucketGrowSize, EqualFunc_t pEqual, HashFunc_t pHash)
        : m_pEqual(pEqual), m_pHash(pHash)
    {
        if (nBucketCount > 65535)
            nBucketCount = 65536;
        if (nBucketCount < 1)
            nBucketCount = 1;
        m_Buckets.EnsureCapacity(nBucketCount);
        for (int i = 0; i < nBucketCount; ++i)
        {
            const int b = m_Buckets.AddToTail();
            // Buckets are constructed in place; give each its grow size.
            CUtlVector<T> empty(nBucketGrowSize, 0);
            m_Buckets[b].Swap(empty);
        }
        SetMask();
    }

    CUtlBucketHash(const CUtlBucketHash&) = delete;
    CUtlBucketHash& operator=(const CUtlBucketHash&) = delete;

    int BucketCount() const { return m_Buckets.Count(); }
    uint32_t HashOf(const T& key) const { return m_pHash(key); }
    int BucketOf(const T& key) const { return BucketOfHash(m_pHash(key)); }
    int BucketOfHash(uint32_t nHash) const
    {
        return int(m_bPowerOfTwo ? (nHash & m_nMask) : (nHash % uint32_t(m_Buckets.Count())));
    }

    // Packed position of the first entry equal to key, or INVALID_POSITION.
    Position_t Find(const T& key) const { return Find(key, m_pHash(key)); }
    // As Find, for a caller that has the key's hash already.
    Position_t Find(const T& key, uint32_t nHash) const
    {
        const int b = BucketOfHash(nHash);
        const CUtlVector<T>& bucket = m_Buckets[b];
        for (int i = 0; i < bucket.Count(); ++i)
        {
            if (m_pEqual(bucket[i], key))
            {
                CountHashTableProbes(i + 1);
                return Pack(b, i);
            }
        }
        CountHashTableProbes(bucket.Count());
        return INVALID_POSITION;
    }

    Position_t Insert(const T& key)
    {
        const uint32_t nHash = m_pHash(key);
        const Position_t pos = Find(key, nHash);
        if (pos != INVALID_POSITION)
            return pos;
        const int b = BucketOfHash(nHash);
        return Pack(b, m_Buckets[b].AddToTail(key));
    }

    // The bucket's last entry takes the removed one's place. False for a position that holds nothing.
    bool Remove(Position_t pos)
    {
        if (pos < 0)
            return false;
        const int b = BucketOfPosition(pos);
        const int i = PlaceOfPosition(pos);
        if (b >= m_Buckets.Count())
            return false;
        CUtlVector<T>& bucket = m_Buckets[b];
        if (i >= bucket.Count())
            return false;
        bucket.FastRemove(i);
        return true;
    }

    // As Remove, but the entries after the removed one move up a place, keeping their order.
    bool RemoveKeepingOrder(Position_t pos)
    {
        if (pos < 0 || BucketOfPosition(pos) >= m_Buckets.Count())
            return false;
        CUtlVector<T>& bucket = m_Buckets[BucketOfPosition(pos)];
        if (PlaceOfPosition(pos) >= bucket.Count())
            return false;
        bucket.Remove(PlaceOfPosition(pos));
        return true;
    }

    // Places every entry again over nBucketCount buckets (capped as by the constructor), keeping the
    // order of entries that land in one bucket.
    void Rehash(int nBucketCount)
    {
        nBucketCount = nBucketCount > 65535 ? 65536 : (nBucketCount < 1 ? 1 : nBucketCount);
        CUtlVector<CUtlVector<T>> buckets;
        buckets.EnsureCapacity(nBucketCount);
        for (int i = 0; i < nBucketCount; ++i)
            buckets.AddToTail();
        const uint32_t n = uint32_t(nBucketCount);
        const bool bPowerOfTwo = (n & (n - 1)) == 0;
        for (int b = 0; b < m_Buckets.Count(); ++b)
        {
            const CUtlVector<T>& bucket = m_Buckets[b];
            for (int i = 0; i < bucket.Count(); ++i)
            {
                const uint32_t nHash = m_pHash(bucket[i]);
                buckets[int(bPowerOfTwo ? (nHash & (n - 1)) : (nHash % n))].AddToTail(bucket[i]);
            }
        }
        m_Buckets.Swap(buckets);
        SetMask();
    }

    void RemoveAll()
    {
        for (int b = 0; b < m_Buckets.Count(); ++b)
            m_Buckets[b].Purge();
    }

    // Empties every bucket but keeps its memory.
    void Clear()
    {
        for (int b = 0; b < m_Buckets.Count(); ++b)
            m_Buckets[b].RemoveAll();
    }

    void CopyFrom(const CUtlBucketHash& other)
    {
        if (this == &other)
            return;
        m_Buckets = other.m_Buckets;
        m_pEqual = other.m_pEqual;
        m_pHash = other.m_pHash;
        m_bPowerOfTwo = other.m_bPowerOfTwo;
        m_nMask = other.m_nMask;
    }

    T& Element(Position_t pos) { return m_Buckets[BucketOfPosition(pos)][PlaceOfPosition(pos)]; }
    const T& Element(Position_t pos) const { return m_Buckets[BucketOfPosition(pos)][PlaceOfPosition(pos)]; }

    CUtlVector<T>& Bucket(int b) { return m_Buckets[b]; }
    const CUtlVector<T>& Bucket(int b) const { return m_Buckets[b]; }

    int Count() const
    {
        int n = 0;
        for (int b = 0; b < m_Buckets.Count(); ++b)
            n += m_Buckets[b].Count();
        return n;
    }

    bool IsPowerOfTwo() const { return m_bPowerOfTwo; }
    uint32_t Mask() const { return m_nMask; }

    static Position_t Pack(int nBucket, int nPlace) { return (Position_t(nBucket) << 32) | uint32_t(nPlace); }
    static int BucketOfPosition(Position_t pos) { return int(pos >> 32); }
    static int PlaceOfPosition(Position_t pos) { return int(uint32_t(pos)); }

private:
    void SetMask()
    {
        const uint32_t n = uint32_t(m_Buckets.Count());
        m_bPowerOfTwo = (n & (n - 1)) == 0;
        m_nMask = m_bPowerOfTwo ? n - 1 : 0;
    }

    CUtlVector<CUtlVector<T>> m_Buckets;
    EqualFunc_t m_pEqual;
    HashFunc_t m_pHash;
    bool m_bPowerOfTwo = false;
    uint32_t m_nMask = 0;
};

// A bucket hash that keeps its chains short as it fills: once the entries outnumber the buckets
// eight to one, the bucket count grows fourfold (up to 65536) and every entry is placed again.
// Positions and entry addresses do not survive an addition.
template <class T>
class CUtlGrowingBucketHash
{
public:
    using Hash_t = CUtlBucketHash<T>;
    using Position_t = typename Hash_t::Position_t;
    static constexpr Position_t INVALID_POSITION = Hash_t::INVALID_POSITION;

    CUtlGrowingBucketHash(int nInitialBuckets, typename Hash_t::EqualFunc_t pEqual, typename Hash_t::HashFunc_t pHash)
        : m_Hash(nInitialBuckets, 0, pEqual, pHash)
    {
    }

    Position_t Find(const T& key) const { return m_Hash.Find(key); }
    // Forms that take the key's hash from a caller that has it already.
    Position_t Find(const T& key, uint32_t nHash) const { return m_Hash.Find(key, nHash); }
    // Appends the key whether or not an equal entry is there.
    Position_t Add(const T& key) { return Add(key, m_Hash.HashOf(key)); }
    Position_t Add(const T& key, uint32_t nHash)
    {
        if (m_nCount >= 8 * m_Hash.BucketCount() && m_Hash.BucketCount() < 65536)
            m_Hash.Rehash(m_Hash.BucketCount() * 4);
        ++m_nCount;
        const int b = m_Hash.BucketOfHash(nHash);
        return Hash_t::Pack(b, m_Hash.Bucket(b).AddToTail(key));
    }
    // The equal entry's position when there is one, else the key's after appending it.
    Position_t Insert(const T& key)
    {
        const uint32_t nHash = m_Hash.HashOf(key);
        const Position_t pos = Find(key, nHash);
        return pos != INVALID_POSITION ? pos : Add(key, nHash);
    }
    void Remove(Position_t pos)
    {
        if (m_Hash.Remove(pos))
            --m_nCount;
    }
    void RemoveKeepingOrder(Position_t pos)
    {
        if (m_Hash.RemoveKeepingOrder(pos))
            --m_nCount;
    }
    void RemoveAll()
    {
        m_Hash.RemoveAll();
        m_nCount = 0;
    }

    T& Element(Position_t pos) { return m_Hash.Element(pos); }
    const T& Element(Position_t pos) const { return m_Hash.Element(pos); }
    int Count() const { return m_nCount; }
    int BucketCount() const { return m_Hash.BucketCount(); }
    int BucketOf(const T& key) const { return m_Hash.BucketOf(key); }
    int BucketOfHash(uint32_t nHash) const { return m_Hash.BucketOfHash(nHash); }
    const CUtlVector<T>& Bucket(int b) const { return m_Hash.Bucket(b); }

private:
    Hash_t m_Hash;
    int m_nCount = 0;
};

// Bucket key of integers and pointers: every bit of the value reaches the low bits the mask keeps.
inline uint32_t HashIntegerKey(uint64_t nValue)
{
    nValue ^= nValue >> 33;
    nValue *= 0xff51afd7ed558ccdull;
    nValue ^= nValue >> 33;
    return uint32_t(nValue);
}

// Hash and equality of hashes whose entries are plain integers or pointers.
template <class T>
uint32_t HashPlainKey(const T& value)
{
    if constexpr (std::is_pointer_v<T>)
        return HashIntegerKey(reinterpret_cast<uintptr_t>(value));
    else
        return HashIntegerKey(uint64_t(value));
}

template <class T>
bool EqualPlainKeys(const T& a, const T& b)
{
    return a == b;
}
