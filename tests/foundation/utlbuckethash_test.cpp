/*
 * Exercises a handle table that tells reused slots apart by a serial number, and two bucket
 * hashes, one with a bucket count that changes only on request and one that grows as it fills. The
 * table tests follow handles through adding, hiding, removal and reuse, up to the point where a
 * slot is used up. The hash tests mostly use integers that hash to themselves, so the bucket and
 * the place of each entry can be worked out by hand and compared with what the hash reports.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/utlbuckethash.h"
#include "foundation/utlhandletable.h"

namespace
{

using Table21 = CUtlSerialHandleTable<int, 21>;
using Table20 = CUtlSerialHandleTable<int, 20>;

TEST(SerialHandleTable, HandleLifecycle)
{
    Table21 table;
    int a = 1, b = 2;
    const uint32_t h = table.AddHandle();
    EXPECT_EQ(table.LiveCount(), 1);  // counted before it holds an object
    EXPECT_TRUE(table.IsHandleValid(h));
    EXPECT_EQ(table.GetHandle(h), nullptr);
    table.SetHandle(h, &a);
    EXPECT_EQ(table.GetHandle(h), &a);

    // Hide and show keep the object.
    EXPECT_TRUE(table.MarkHandleInvalid(h));
    EXPECT_FALSE(table.MarkHandleInvalid(h));
    EXPECT_EQ(table.GetHandle(h), nullptr);
    EXPECT_EQ(table.LiveCount(), 0);
    // Hiding only takes the object away from lookups by handle. The slot still holds it, which is
    // what lets MarkHandleValid bring it back without another SetHandle.
    EXPECT_EQ(table.GetObjectAt(Table21::IndexOf(h)), &a);
    EXPECT_TRUE(table.MarkHandleValid(h));
    EXPECT_EQ(table.GetHandle(h), &a);

    // Reuse of the slot invalidates the old handle; the stale one cannot free the new occupant.
    table.RemoveHandle(h);
    EXPECT_EQ(table.LiveCount(), 0);
    const uint32_t h2 = table.AddHandle();
    table.SetHandle(h2, &b);
    EXPECT_EQ(Table21::IndexOf(h2), Table21::IndexOf(h));
    EXPECT_NE(h2, h);
    EXPECT_EQ(table.GetHandle(h), nullptr);
    // The old handle names a slot that now belongs to h2. Both calls must do nothing, or b would
    // be replaced or its slot freed under its owner.
    table.SetHandle(h, &a);
    table.RemoveHandle(h);
    EXPECT_EQ(table.GetHandle(h2), &b);
    EXPECT_EQ(table.LiveCount(), 1);

    // Invalid and out-of-range handles answer empty.
    EXPECT_EQ(table.GetHandle(Table21::INVALID_HANDLE), nullptr);
    EXPECT_FALSE(table.IsHandleValid(0x1000));
}

TEST(SerialHandleTable, FreeSlotsAreReissuedFirstInFirstOut)
{
    Table21 table;
    uint32_t handles[8];
    for (uint32_t& h : handles)
        h = table.AddHandle();
    table.RemoveHandle(handles[5]);
    table.RemoveHandle(handles[2]);
    table.RemoveHandle(handles[5]);  // stale: must not queue the slot twice
    // Slot 5 was freed before slot 2, so it comes back first although its index is higher.
    EXPECT_EQ(Table21::IndexOf(table.AddHandle()), 5);
    EXPECT_EQ(Table21::IndexOf(table.AddHandle()), 2);
    EXPECT_EQ(Table21::IndexOf(table.AddHandle()), 8);  // list empty: a new entry
    EXPECT_EQ(table.EntryCount(), 9);
}

TEST(SerialHandleTable, MassReleaseKeepsOrder)
{
    Table21 table;
    CUtlVector<uint32_t> handles;
    for (int i = 0; i < 20000; ++i)
        handles.AddToTail(table.AddHandle());
    // Frees slots 19999 down to 0, so first in, first out hands them out again in the same
    // descending order.
    for (int i = handles.Count(); --i >= 0;)
        table.RemoveHandle(handles[i]);
    for (int i = handles.Count(); --i >= 0;)
        ASSERT_EQ(Table21::IndexOf(table.AddHandle()), i);
}

// Frees and reissues one slot until its serial reaches nLastSerial, checking that each round
// returns the same index with a serial one higher. One more removal must then retire the slot: the
// next handle gets another index, and the last handle of the old slot stays invalid. Without
// retirement the serials would run out and an old handle could match a new occupant.
template <class Table>
void ExpectRetirement(uint32_t nLastSerial)
{
    Table table;
    uint32_t h = table.AddHandle();
    const int index = Table::IndexOf(h);
    for (uint32_t serial = 0; serial < nLastSerial; ++serial)
    {
        ASSERT_EQ(Table::SerialOf(h), serial);
        table.RemoveHandle(h);
        h = table.AddHandle();
        ASSERT_EQ(Table::IndexOf(h), index);
    }
    EXPECT_EQ(Table::SerialOf(h), nLastSerial);
    table.RemoveHandle(h);
    const uint32_t hNext = table.AddHandle();
    EXPECT_NE(Table::IndexOf(hNext), index);
    EXPECT_FALSE(table.IsHandleValid(h));
}

TEST(SerialHandleTable, SlotRetiresAtItsSerialLimit)
{
    // The limits are 2^10 - 2 and 2^11 - 2, so lowering the table's parameter by one doubles the
    // range of serials a slot can go through.
    ExpectRetirement<Table21>(1022);
    ExpectRetirement<Table20>(2046);
}

bool IntEqual(const int& a, const int& b)
{
    return a == b;
}
// Hashes a value to itself, so a test can tell the bucket from the number: 37 in 16 buckets is 37
// & 15 = 5.
uint32_t IntHash(const int& v)
{
    return uint32_t(v);
}

TEST(BucketHash, FindInsertRemove)
{
    struct Case
    {
        int nBuckets;
        bool bPowerOfTwo;
        uint32_t nMask;
        int nBucketOf37;
    };
    // A power of two picks the bucket with a mask. Other counts keep the mask at 0 and use the
    // remainder, so 37 lands in bucket 7 of 10.
    const Case cases[] = {
        {16, true, 15, 37 & 15},
        {10, false, 0, 37 % 10},
        {100000, true, 65535, 37},  // capped at 65536
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nBuckets);
        CUtlBucketHash<int> hash(c.nBuckets, 4, &IntEqual, &IntHash);
        EXPECT_EQ(hash.IsPowerOfTwo(), c.bPowerOfTwo);
        EXPECT_EQ(hash.Mask(), c.nMask);
        EXPECT_EQ(hash.BucketOf(37), c.nBucketOf37);
        EXPECT_EQ(hash.Find(37), hash.INVALID_POSITION);
        const auto pos = hash.Insert(37);
        EXPECT_EQ(hash.Insert(37), pos);
        EXPECT_EQ(hash.Element(pos), 37);
        EXPECT_EQ(hash.Count(), 1);
        hash.Remove(pos);
        EXPECT_EQ(hash.Find(37), hash.INVALID_POSITION);
        hash.Remove(pos);  // beyond the bucket's count: nothing
        EXPECT_EQ(hash.Count(), 0);
    }
}

TEST(BucketHash, RemoveMovesLastEntryAndCopyKeepsEverything)
{
    // With four buckets 1, 5 and 9 all fall into bucket 1, in that order. Removing 1 from place 0
    // moves the last entry, 9, into the gap and leaves 5 where it was.
    CUtlBucketHash<int> hash(4, 0, &IntEqual, &IntHash);
    hash.Insert(1);
    hash.Insert(5);
    hash.Insert(9);
    hash.Remove(hash.Find(1));
    EXPECT_EQ(hash.Bucket(1)[0], 9);
    EXPECT_EQ(hash.Bucket(1)[1], 5);

    // Begins with a different bucket count, so the check for 4 shows that CopyFrom takes over the
    // layout as well as the entries.
    CUtlBucketHash<int> copy(1, 0, &IntEqual, &IntHash);
    copy.CopyFrom(hash);
    EXPECT_EQ(copy.BucketCount(), 4);
    EXPECT_NE(copy.Find(5), copy.INVALID_POSITION);
    EXPECT_EQ(copy.Count(), 2);
}

TEST(BucketHash, BucketsHoldMoreThanSixteenBitsOfPlaces)
{
    CUtlBucketHash<int> hash(1, 0, &IntEqual, &IntHash);
    // Fills the bucket directly, which spares the search for an equal entry that Insert would make
    // for each of the 70000 values. The last one sits at place 69999, beyond the 65535 that
    // sixteen bits can hold.
    for (int i = 0; i < 70000; ++i)
        hash.Bucket(0).AddToTail(i);
    const auto pos = hash.Find(69999);
    ASSERT_NE(pos, hash.INVALID_POSITION);
    EXPECT_EQ(hash.Element(pos), 69999);
    hash.Remove(pos);
    EXPECT_EQ(hash.Find(69999), hash.INVALID_POSITION);
    EXPECT_EQ(hash.Count(), 69999);
}

TEST(BucketHash, RehashKeepsEveryEntryAndTheOrderWithinABucket)
{
    // All five values are odd, so they start out together in bucket 1 of two. With eight buckets 3
    // and 5 move to buckets of their own.
    CUtlBucketHash<int> hash(2, 0, &IntEqual, &IntHash);
    for (int v : {1, 9, 3, 17, 5})
        hash.Insert(v);
    hash.Rehash(8);
    EXPECT_EQ(hash.BucketCount(), 8);
    EXPECT_EQ(hash.Mask(), 7u);
    EXPECT_EQ(hash.Count(), 5);
    // 1, 9 and 17 share bucket 1 of eight and keep their order.
    ASSERT_EQ(hash.Bucket(1).Count(), 3);
    EXPECT_EQ(hash.Bucket(1)[0], 1);
    EXPECT_EQ(hash.Bucket(1)[1], 9);
    EXPECT_EQ(hash.Bucket(1)[2], 17);
    for (int v : {1, 9, 3, 17, 5})
        EXPECT_NE(hash.Find(v), hash.INVALID_POSITION) << v;
}

TEST(GrowingBucketHash, ChainsStayShortAsItFills)
{
    // Keys that all share their low bits: a fixed 16-bucket hash would put them in one chain.
    CUtlGrowingBucketHash<uint64_t> hash(16, &EqualPlainKeys<uint64_t>, &HashPlainKey<uint64_t>);
    constexpr int kKeys = 200000;
    for (int i = 0; i < kKeys; ++i)
        hash.Add(uint64_t(i) << 20);
    EXPECT_EQ(hash.Count(), kKeys);
    EXPECT_EQ(hash.BucketCount(), 65536);
    int nLongest = 0;
    for (int b = 0; b < hash.BucketCount(); ++b)
        nLongest = std::max(nLongest, hash.Bucket(b).Count());
    // 200000 keys in 65536 buckets average about three each, so 32 leaves room for uneven spread
    // but not for keys piling up.
    EXPECT_LT(nLongest, 32);

    // Each position is looked up right before its removal, so none is kept across another removal
    // that might move entries.
    for (int i = 0; i < kKeys; i += 2)
        hash.Remove(hash.Find(uint64_t(i) << 20));
    hash.Remove(hash.INVALID_POSITION);  // nothing there: the count stays
    EXPECT_EQ(hash.Count(), kKeys / 2);
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(hash.Find(uint64_t(i) << 20) != hash.INVALID_POSITION, i % 2 == 1) << i;

    // Insert answers the entry already there; Add appends a second equal one.
    const auto pos = hash.Find(uint64_t(1) << 20);
    EXPECT_EQ(hash.Insert(uint64_t(1) << 20), pos);
    EXPECT_EQ(hash.Count(), kKeys / 2);
    hash.Add(uint64_t(1) << 20);
    EXPECT_EQ(hash.Count(), kKeys / 2 + 1);
    hash.RemoveAll();
    EXPECT_EQ(hash.Count(), 0);
    EXPECT_EQ(hash.Find(uint64_t(1) << 20), hash.INVALID_POSITION);
}

}  // namespace
