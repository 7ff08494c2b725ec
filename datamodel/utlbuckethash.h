// Hash of small values kept in a vector of bucket vectors. A position packs bucket and place; the place
// gets 32 bits because a 16-bucket map of a large unloaded file holds far more than 65,535 per bucket.
#pragma once
#include <cstdint>

#include "foundation/utlvector.h"

// Placement rests on two callbacks that must agree: keys m_pEqual treats as equal must hash alike,
// or Find searches the wrong bucket and Insert stores a duplicate. Growth never rehashes, so a
// fuller bucket means a longer linear search.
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
        // At least one bucket must exist, since BucketOfHash derives its index from the count and
        // Find uses that index unchecked.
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
        // Reads the bucket count, so it has to follow the loop.
        SetMask();
    }

    CUtlBucketHash(const CUtlBucketHash&) = delete;
    CUtlBucketHash& operator=(const CUtlBucketHash&) = delete;

    int BucketCount() const { return m_Buckets.Count(); }
    int BucketOf(const T& key) const { return BucketOfHash(m_pHash(key)); }
    int BucketOfHash(uint32_t nHash) const
    {
        // With 16 buckets the mask is 15 and hash 37 lands in bucket 5; with 10 buckets 37 % 10
        // gives bucket 7.
        return int(m_bPowerOfTwo ? (nHash & m_nMask) : (nHash % uint32_t(m_Buckets.Count())));
    }

    // Packed position of the first entry equal to key, or INVALID_POSITION.
    Position_t Find(const T& key) const
    {
        const int b = BucketOf(key);
        const CUtlVector<T>& bucket = m_Buckets[b];
        for (int i = 0; i < bucket.Count(); ++i)
        {
            if (m_pEqual(bucket[i], key))
                return Pack(b, i);
        }
        return INVALID_POSITION;
    }

    // An equal entry already stored is kept as it is and its position returned; key does not
    // overwrite it.
    Position_t Insert(const T& key)
    {
        const Position_t pos = Find(key);
        if (pos != INVALID_POSITION)
            return pos;
        const int b = BucketOf(key);
        return Pack(b, m_Buckets[b].AddToTail(key));
    }

    // The bucket's last entry takes the removed one's place.
    void Remove(Position_t pos)
    {
        // Covers INVALID_POSITION, so the result of a failed Find can be passed straight in.
        if (pos < 0)
            return;
        const int b = BucketOfPosition(pos);
        const int i = PlaceOfPosition(pos);
        if (b >= m_Buckets.Count())
            return;
        CUtlVector<T>& bucket = m_Buckets[b];
        if (i >= bucket.Count())
            return;
        // In a bucket of five, removing place 1 moves the entry at place 4 there, so a position
        // held for place 4 goes stale.
        bucket.FastRemove(i);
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
        // The mask belongs to the copied bucket count; keeping the old one would send lookups to
        // the wrong bucket.
        m_bPowerOfTwo = other.m_bPowerOfTwo;
        m_nMask = other.m_nMask;
    }

    // Does no range check: pos must come from Find or Insert and not have been outdated by a
    // removal.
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

    // Bucket 3, place 5 packs to 3 * 2^32 + 5 = 12,884,901,893.
    static Position_t Pack(int nBucket, int nPlace) { return (Position_t(nBucket) << 32) | uint32_t(nPlace); }
    static int BucketOfPosition(Position_t pos) { return int(pos >> 32); }
    static int PlaceOfPosition(Position_t pos) { return int(uint32_t(pos)); }

private:
    void SetMask()
    {
        const uint32_t n = uint32_t(m_Buckets.Count());
        // 16 & 15 is 0, so 16 is a power of two; 10 & 9 is 8, so 10 is not.
        m_bPowerOfTwo = (n & (n - 1)) == 0;
        m_nMask = m_bPowerOfTwo ? n - 1 : 0;
    }

    CUtlVector<CUtlVector<T>> m_Buckets;
    EqualFunc_t m_pEqual;
    HashFunc_t m_pHash;
    bool m_bPowerOfTwo = false;
    uint32_t m_nMask = 0;
};
