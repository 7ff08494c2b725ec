/*
 * Checks CUtlVector and CUtlMemory: growth steps, element order, construction and destruction of
 * slots, external buffers, arguments that point into the container itself, and growth that is
 * refused or out of range. Element types are picked for what they reveal: strings own memory and
 * expose lost or shared copies, times and colors have a default value that must be written, and
 * ints show memory left untouched. Calls that return a bool report refused memory and keep the old
 * contents, while insertions end the process with code 255, which the death tests look for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/color.h"
#include "foundation/dmetime.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"
#include "tests/fakes/limitedmemalloc.h"

namespace
{
// Twelve bytes, a size that does not divide 32 evenly. The float comparison makes a NaN member
// unequal even to identical bytes.
struct Vec3
{
    float x, y, z;
    bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
};

// At 64 bytes one element is already larger than the 32 bytes the first allocation aims at.
struct Mat4
{
    float m[16];
};

// Appends nCount default slots and records NumAllocated() whenever it changes, so the result lists
// the successive room sizes. A grow size of 0 selects doubling.
template <class T>
std::vector<int> AllocationsWhileAppending(int nGrowSize, int nCount)
{
    CUtlVector<T> v(nGrowSize);
    std::vector<int> seen;
    for (int i = 0; i < nCount; ++i)
    {
        v.AddToTail();
        if (seen.empty() || seen.back() != v.NumAllocated())
            seen.push_back(v.NumAllocated());
    }
    return seen;
}

TEST(UtlVector, GrowthSteps)
{
    // The first room matches 32 bytes rounded up to whole elements: 8 floats, 32 bools, 3 Vec3 (32
    // / 12 rounded up) and 1 Mat4. It doubles from there, so 33 floats end in room for 64. A grow
    // size of 10 adds steps of 10 instead.
    EXPECT_EQ(AllocationsWhileAppending<float>(0, 33), (std::vector<int>{8, 16, 32, 64}));
    EXPECT_EQ(AllocationsWhileAppending<float>(10, 25), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(AllocationsWhileAppending<bool>(0, 33), (std::vector<int>{32, 64}));
    EXPECT_EQ(AllocationsWhileAppending<Vec3>(0, 4), (std::vector<int>{3, 6}));
    EXPECT_EQ(AllocationsWhileAppending<CUtlString>(0, 3), (std::vector<int>{2, 4}));
    EXPECT_EQ(AllocationsWhileAppending<CUtlBinaryBlock>(0, 3), (std::vector<int>{2, 4}));
    EXPECT_EQ(AllocationsWhileAppending<Mat4>(0, 3), (std::vector<int>{1, 2, 4}));
}

TEST(UtlVector, EnsureCapacityIsExactThenDoubles)
{
    CUtlVector<float> v;
    // An explicit request is met exactly, giving 5 and not the usual first room of 8. The sixth
    // element then doubles 5 to 10, and a smaller request later does not shrink the room.
    v.EnsureCapacity(5);
    EXPECT_EQ(v.NumAllocated(), 5);
    for (int i = 0; i < 5; ++i)
        v.AddToTail(float(i));
    EXPECT_EQ(v.NumAllocated(), 5);
    v.InsertBefore(5, 5.0f);
    EXPECT_EQ(v.NumAllocated(), 10);
    v.EnsureCapacity(3);
    EXPECT_EQ(v.NumAllocated(), 10);
}

TEST(UtlVector, BlockInsertDoublesUntilItFits)
{
    CUtlVector<float> v;
    v.AddToTail(1.0f);
    // 21 elements are needed and 8 fit, so the room goes from 8 through 16 to 32. The old element
    // shifts to index 20.
    v.InsertMultipleBefore(0, 20);
    EXPECT_EQ(v.NumAllocated(), 32);
    EXPECT_EQ(v.Count(), 21);
    EXPECT_EQ(v[20], 1.0f);
}

TEST(UtlVector, InsertAndRemoveKeepOrder)
{
    CUtlVector<int> v;
    for (int i : {1, 2, 4})
        v.AddToTail(i);
    EXPECT_EQ(v.InsertBefore(2, 3), 2);
    EXPECT_EQ(v.AddToHead(0), 0);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 1, 2, 3, 4}));

    const int more[] = {7, 8};
    EXPECT_EQ(v.InsertMultipleBefore(1, 2, more), 1);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 7, 8, 1, 2, 3, 4}));
    // Inserting zero elements still returns the index and leaves the vector unchanged.
    EXPECT_EQ(v.InsertMultipleBefore(3, 0, more), 3);
    EXPECT_EQ(v.Count(), 7);

    // Remove(1) drops the 7; the next call drops the 8 and the 1 that have moved up to indices 1
    // and 2.
    v.Remove(1);
    v.RemoveMultiple(1, 2);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_TRUE(v.FindAndRemove(3));
    EXPECT_FALSE(v.FindAndRemove(42));
    EXPECT_EQ(v.Find(4), 2);
    EXPECT_EQ(v.Find(42), -1);
    EXPECT_EQ(v.Head(), 0);
    EXPECT_EQ(v.Tail(), 4);
}

// FastRemove fills the hole with the last element instead of shifting, so order is lost: removing
// index 0 from 10, 11, 12 gives 12, 11. Removing the last element has nothing to move.
TEST(UtlVector, FastRemove)
{
    CUtlVector<int> v;
    for (int i : {10, 11, 12, 13})
        v.AddToTail(i);
    v.FastRemove(3);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{10, 11, 12}));
    v.FastRemove(0);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{12, 11}));
}

TEST(UtlVector, RemoveAllKeepsMemoryPurgeFreesIt)
{
    CUtlVector<CUtlString> v;
    v.AddToTail(CUtlString("a"));
    v.AddToTail(CUtlString("b"));
    v.RemoveAll();
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.NumAllocated(), 2);
    v.Purge();
    EXPECT_EQ(v.NumAllocated(), 0);
    EXPECT_EQ(v.Base(), nullptr);
}

TEST(UtlVector, DefaultSlots)
{
    // New slots are made over dirty memory, so each type's own value must be written.
    CUtlVector<DmeTime_t> times;
    // Leaves the bytes of a used value in the first slot, so that a missing default construction
    // would show up as 5.
    times.AddToTail(DmeTime_t(5));
    times.RemoveAll();
    times.AddToTail();
    times.InsertMultipleBefore(0, 3);
    for (const DmeTime_t& t : times)
        EXPECT_EQ(uint32_t(t.GetTenthsOfMS()), 0x80000000u);

    CUtlVector<Color> colors;
    colors.AddToTail(Color(1, 2, 3, 4));
    colors.RemoveAll();
    colors.SetCount(2);
    EXPECT_EQ(colors[0].GetRawColor(), 0);
    EXPECT_EQ(colors[1].GetRawColor(), 0);

    CUtlVector<CUtlString> strings;
    strings.SetCount(2);
    EXPECT_EQ(strings[1].StoredLength(), 0);
    EXPECT_EQ(strings[1].NumAllocated(), 0);

    // Plain types keep what the memory held.
    CUtlVector<int> ints;
    ints.AddToTail(5);
    ints.RemoveAll();
    ints.AddToTail();
    EXPECT_EQ(ints[0], 5);
}

TEST(UtlVector, ExternalMemoryIsNeverFreedOrGrown)
{
    int buffer[4] = {1, 2, 3, 4};
    {
        // Room for 4 elements with 2 in use. The append fits and lands in buffer[2],
        // EnsureCapacity cannot enlarge the caller's array, and Purge resets the count but keeps
        // the pointer.
        CUtlVector<int> v(buffer, 4, 2);
        EXPECT_EQ(v.Count(), 2);
        v.AddToTail(9);
        v.EnsureCapacity(100);
        EXPECT_EQ(v.NumAllocated(), 4);
        EXPECT_EQ(v.Base(), buffer);
        v.Purge();
        EXPECT_EQ(v.Base(), buffer);
        EXPECT_EQ(v.NumAllocated(), 4);
        EXPECT_EQ(v.Count(), 0);
    }
    EXPECT_EQ(buffer[2], 9);
}

TEST(UtlVectorDeathTest, InsertPastExternalMemory)
{
    int buffer[2] = {};
    CUtlVector<int> v(buffer, 2, 2);
    // The empty pattern accepts whatever is printed, so the exit code decides the result.
    EXPECT_EXIT(v.AddToTail(1), ::testing::ExitedWithCode(255), "");
}

TEST(UtlVector, Equality)
{
    const float nan = std::nanf("");
    CUtlVector<Vec3> a, b;
    a.AddToTail(Vec3{1, nan, 3});
    b.AddToTail(Vec3{1, nan, 3});
    // The bytes are identical, but NaN differs from itself, so comparison must go through the
    // element's operator== and not compare memory.
    EXPECT_FALSE(a == b);

    CUtlVector<int> c, d;
    EXPECT_TRUE(c == d);
    c.AddToTail(1);
    EXPECT_FALSE(c == d);
    d.AddToTail(1);
    EXPECT_TRUE(c == d);
    d.AddToTail(2);
    EXPECT_FALSE(c == d);
}

// The value to insert lives in the same vector that grows and shifts under it.
TEST(UtlVector, InsertFromSelf)
{
    CUtlVector<CUtlString> v;
    v.AddToTail(CUtlString("zero"));
    v.AddToTail(CUtlString("one"));
    // The room has to be full here, so that the insertion reallocates while its argument still
    // refers to a slot in the old block.
    ASSERT_EQ(v.NumAllocated(), 2);
    v.InsertBefore(0, v[1]);
    ASSERT_EQ(v.Count(), 3);
    EXPECT_STREQ(v[0].Get(), "one");
    EXPECT_STREQ(v[1].Get(), "zero");
    EXPECT_STREQ(v[2].Get(), "one");
    v.AddToTail(v[0]);
    EXPECT_STREQ(v[3].Get(), "one");

    CUtlVector<int> ints;
    for (int i = 0; i < 4; ++i)
        ints.AddToTail(i);
    // Count 8 fits the first room, so elements shift in place. The source is split by the gap: 0
    // and 1 stay, 2 and 3 move to indices 6 and 7, and a plain copy from the old address would
    // read the wrong values.
    ints.InsertMultipleBefore(2, 4, ints.Base());
    EXPECT_EQ(std::vector<int>(ints.begin(), ints.end()), (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3}));
}

TEST(UtlVector, AssignAndCopyFromSelf)
{
    CUtlVector<CUtlString> v;
    v.AddToTail(CUtlString("a"));
    v.AddToTail(CUtlString("b"));
    v.AddToTail(CUtlString("c"));
    const auto& self = v;  // through a reference, so the compiler does not flag the self-assignment
    v = self;
    ASSERT_EQ(v.Count(), 3);
    EXPECT_STREQ(v[2].Get(), "c");

    // The source starts one slot after the destination, so destroying the old elements first would
    // destroy the strings to be copied.
    v.CopyArray(v.Base() + 1, 2);
    ASSERT_EQ(v.Count(), 2);
    EXPECT_STREQ(v[0].Get(), "b");
    EXPECT_STREQ(v[1].Get(), "c");
}

// Elements must keep their stored lengths of 0 and 1. Copy-constructing the strings would turn the
// 0 into 1, and the vectors would no longer compare equal.
TEST(UtlVector, AssignmentKeepsNeverSetStrings)
{
    CUtlVector<CUtlString> a;
    a.AddToTail();
    a.AddToTail(CUtlString(""));
    CUtlVector<CUtlString> b;
    b = a;
    EXPECT_EQ(b[0].StoredLength(), 0);
    EXPECT_EQ(b[1].StoredLength(), 1);
    EXPECT_TRUE(a == b);
    CUtlVector<CUtlString> c(a);
    EXPECT_TRUE(a == c);
}
}  // namespace

namespace
{
// Containers with 16-bit indices keep their room addressable.
TEST(UtlMemory, NarrowIndexRoom)
{
    using Memory = CUtlMemory<unsigned char, unsigned short>;
    // One growth sequence per row; room is the NumAllocated() expected at the end. An unsigned
    // short index reaches 65535, so larger requests leave the room as it was, while {10, 25} takes
    // three steps of 10.
    struct Case
    {
        int growSize;
        int first;  // growth asked for on empty memory
        int then;   // further growth asked for
        int room;
    } cases[] = {
        {0, 32769, 0, 65535},     // doubling reaches 65536
        {40000, 40001, 0, 60000}, // 80000 comes back towards the request
        {0, 65535, 1, 65535},     // a request past the index range leaves the room
        {0, 70000, 0, 0},
        {10, 25, 0, 30},
    };
    for (const Case& c : cases)
    {
        Memory m(c.growSize);
        m.Grow(c.first);
        if (c.then)
            m.Grow(c.then);
        EXPECT_EQ(m.NumAllocated(), c.room) << c.growSize << " " << c.first << " " << c.then;
    }
}

TEST(UtlMemory, ExternalAndConvert)
{
    int buffer[3] = {1, 2, 3};
    CUtlMemory<int> m(buffer, 3);
    m.Grow(10);
    m.EnsureCapacity(10);
    m.Purge();
    EXPECT_EQ(m.Base(), buffer);
    EXPECT_EQ(m.NumAllocated(), 3);
    // Copies the three values into memory of its own, after which growth works again: one more
    // element doubles 3 to 6.
    m.ConvertToGrowableMemory(0);
    EXPECT_NE(m.Base(), buffer);
    EXPECT_EQ(m[2], 3);
    m.Grow(1);
    EXPECT_EQ(m.NumAllocated(), 6);
}

TEST(UtlMemoryDeathTest, RoomPastIntRange)
{
    CUtlMemory<int> m(0, 8);
    // 8 + INT_MAX does not fit in an int. This ends the process, unlike a refusal by the
    // allocator, where Grow returns false.
    EXPECT_EXIT(m.Grow(INT_MAX), ::testing::ExitedWithCode(255), "");
}

TEST(UtlVectorDeathTest, CountPastIntRange)
{
    char buffer[4] = {};
    // Claims a full int's worth of elements; no element is touched before the check.
    CUtlVector<char> v(buffer, INT_MAX, INT_MAX);
    EXPECT_EXIT(v.AddToTail('x'), ::testing::ExitedWithCode(255), "");
    CUtlVector<int> w;
    // A negative count is rejected by ending the process, for insertion and SetCount alike.
    EXPECT_EXIT(w.InsertMultipleBefore(0, -1), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(w.SetCount(-5), ::testing::ExitedWithCode(255), "");
}
}  // namespace

namespace
{
// Removed strings must be destroyed (the leak checker sees any that are not) and the rest kept.
TEST(UtlVector, RemovalDestroysStrings)
{
    // Each row applies one removal to a, b, c, d. FastRemove(0) leaves d, b, c because d fills the
    // hole. In CopyArray the source x dies when the lambda returns, so the vector must hold its
    // own copy.
    struct Case
    {
        const char* name;
        void (*remove)(CUtlVector<CUtlString>&);
        std::vector<std::string> left;
    } cases[] = {
        {"Remove", [](CUtlVector<CUtlString>& v) { v.Remove(1); }, {"a", "c", "d"}},
        {"FastRemove", [](CUtlVector<CUtlString>& v) { v.FastRemove(0); }, {"d", "b", "c"}},
        {"RemoveMultiple", [](CUtlVector<CUtlString>& v) { v.RemoveMultiple(1, 2); }, {"a", "d"}},
        {"SetCount", [](CUtlVector<CUtlString>& v) { v.SetCount(1); }, {"a"}},
        {"FindAndRemove", [](CUtlVector<CUtlString>& v) { v.FindAndRemove(CUtlString("c")); }, {"a", "b", "d"}},
        {"CopyArray", [](CUtlVector<CUtlString>& v) { CUtlString x("x"); v.CopyArray(&x, 1); }, {"x"}},
    };
    for (const Case& c : cases)
    {
        CUtlVector<CUtlString> v;
        for (const char* s : {"a", "b", "c", "d"})
            v.AddToTail(CUtlString(s));
        c.remove(v);
        std::vector<std::string> left;
        for (const CUtlString& s : v)
            left.emplace_back(s.Get());
        EXPECT_EQ(left, c.left) << c.name;
    }
}
}  // namespace

// Room the allocator refuses: the checked calls say so and leave the container as it was; an
// insertion, which cannot report, ends the process with a message instead of writing through null.
TEST(UtlVector, RefusedRoomLeavesTheVectorAsItWas)
{
    CUtlVector<DmeTime_t> v;
    v.AddToTail(DmeTime_t(7));
    CLimitedMemAlloc limit(1024);
    EXPECT_FALSE(v.EnsureCapacity(1000));
    EXPECT_FALSE(v.SetCountUninitialized(1000));
    EXPECT_EQ(v.Count(), 1);
    // 200 elements fit under the 1024-byte limit and 300 do not. Slots 1 to 199 were not given a
    // value, so only v[0] is compared below.
    EXPECT_TRUE(v.SetCountUninitialized(200));
    EXPECT_EQ(v.Count(), 200);
    EXPECT_FALSE(v.SetCountUninitialized(300));
    EXPECT_EQ(v.Count(), 200);
    EXPECT_EQ(v.NumAllocated(), 200);
    EXPECT_EQ(v[0], DmeTime_t(7));

    CUtlMemory<int> m(0, 4);
    EXPECT_FALSE(m.Grow(1000));
    EXPECT_EQ(m.NumAllocated(), 4);
    // The old block must stay in place when a larger one is refused; storing the failed
    // allocation's null would lose it.
    EXPECT_NE(m.Base(), nullptr);
}

TEST(UtlVectorDeathTest, RefusedGrowthOfAnInsertionEndsTheProcess)
{
    CUtlVector<int> v;
    // Room for 100 ints takes 400 bytes, so the loop must meet the 64-byte limit before it
    // finishes.
    EXPECT_EXIT(
        {
            // Messages go to stdout; the death test reads stderr.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CLimitedMemAlloc limit(64);
            for (int i = 0; i < 100; ++i)
                v.AddToTail(i);
        },
        ::testing::ExitedWithCode(255), "CUtlVector: out of memory");
}

// Raw slots: copies into new slots and sized arrays construct nothing first.
TEST(UtlVector, UninitializedCountAndCopiesKeepTheValuesGiven)
{
    CUtlVector<DmeTime_t> times;
    ASSERT_TRUE(times.SetCountUninitialized(3));
    EXPECT_EQ(times.NumAllocated(), 3);
    for (int i = 0; i < 3; ++i)
        times[i] = DmeTime_t(i);
    const DmeTime_t more[2] = {DmeTime_t(10), DmeTime_t(11)};
    times.AddMultipleToTail(2, more);
    // Five elements are in use and two more are needed, which exceeds the 6 that doubling 3 gave,
    // so the vector reallocates. The source, 10 and 11 at index 3, is part of what moves and ends
    // at index 5.
    times.InsertMultipleBefore(1, 2, times.Base() + 3);
    const int expected[] = {0, 10, 11, 1, 2, 10, 11};
    ASSERT_EQ(times.Count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(times[i], DmeTime_t(expected[i])) << i;
}
