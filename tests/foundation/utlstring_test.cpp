/*
 * Pins down how CUtlString and CUtlBinaryBlock store, copy, alias and grow their bytes. A string's
 * stored length counts the terminating zero, so the tests can tell a string that was never set (0)
 * from an empty one (1), although both read as "". The tests share no state and can run in any
 * order. Refused memory is produced by a CLimitedMemAlloc held in scope around the calls; calls
 * that cannot report the refusal are run as death tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "foundation/utlbinaryblock.h"
#include "foundation/utlstring.h"
#include "tests/fakes/limitedmemalloc.h"

namespace
{
TEST(UtlString, NeverSetAndEmptyDiffer)
{
    CUtlString never;
    CUtlString nulled("x");
    nulled.Set(nullptr);
    CUtlString empty("");
    struct Case
    {
        // A reference, because copy construction would turn a stored length of 0 into 1 and hide
        // the difference.
        const CUtlString& s;
        int stored;
    } cases[] = {{never, 0}, {nulled, 0}, {empty, 1}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.s.Get(), "");
        EXPECT_EQ(c.s.Length(), 0);
        EXPECT_EQ(c.s.StoredLength(), c.stored);
    }
    // Equality follows the stored bytes rather than the visible text: 0 stored bytes do not equal
    // 1, even though both strings print as "".
    EXPECT_TRUE(never == nulled);
    EXPECT_FALSE(never == empty);
}

// Copy construction turns a never-set source into an empty string with its terminator, while
// assignment carries the stored length 0 across. Code that has to keep the difference must assign.
TEST(UtlString, CopyConstructionSetsAssignmentCopiesExactly)
{
    CUtlString never;
    CUtlString copied(never);
    EXPECT_EQ(copied.StoredLength(), 1);
    CUtlString assigned("abc");
    assigned = never;
    EXPECT_EQ(assigned.StoredLength(), 0);
    EXPECT_TRUE(assigned == never);

    CUtlString text("text");
    CUtlString copy(text);
    EXPECT_STREQ(copy.Get(), "text");
    EXPECT_TRUE(copy == text);
}

TEST(UtlString, CopyStopsAtFirstZero)
{
    CUtlString s;
    s.SetLength(5);
    // The six bytes are a, b, zero, c, d and the literal's own terminator. Length() is the stored
    // 6 less one, but a copy reads up to the first zero and stores 3.
    std::memcpy(s.GetForModify(), "ab\0cd", 6);
    EXPECT_EQ(s.Length(), 5);
    CUtlString copy(s);
    EXPECT_EQ(copy.StoredLength(), 3);
    EXPECT_STREQ(copy.Get(), "ab");
}

TEST(UtlString, SetAllocatesThirtyTwoBytes)
{
    CUtlString s;
    s.Set("abcd");
    EXPECT_EQ(s.StoredLength(), 5);
    EXPECT_EQ(s.NumAllocated(), 32);
    EXPECT_EQ(s.Length(), 4);
}

TEST(UtlString, Append)
{
    CUtlString s("abc");
    s.Append("def");
    EXPECT_STREQ(s.Get(), "abcdef");
    EXPECT_EQ(s.StoredLength(), 7);

    CUtlString never;
    // Appending even an empty text leaves a terminator behind, so the string no longer counts as
    // never set.
    never.Append("");
    EXPECT_EQ(never.StoredLength(), 1);

    CUtlString t("x");
    t += CUtlString("yz");
    EXPECT_STREQ(t.Get(), "xyz");
    t.Append(nullptr);
    EXPECT_STREQ(t.Get(), "xyz");
}

// The appended text lives in the very block that has to grow for it.
TEST(UtlString, AppendFromSelf)
{
    CUtlString s("0123456789abcdef");  // 17 of 32 bytes: doubling needs a reallocation
    s += s;
    EXPECT_STREQ(s.Get(), "0123456789abcdef0123456789abcdef");
    // The text now has 32 characters, and offset 28 addresses the last four, "cdef". The source
    // ends at the terminator that the append overwrites first, so its length must be known before
    // copying starts.
    s.Append(s.Get() + 28);
    EXPECT_STREQ(s.Get(), "0123456789abcdef0123456789abcdefcdef");

    CUtlString never;
    never += never;
    EXPECT_EQ(never.StoredLength(), 1);
}

TEST(UtlString, SetFromSelf)
{
    CUtlString s("hello world");
    // The source lies inside the string's own block; freeing or clearing that block before reading
    // from it would lose the text.
    s.Set(s.Get() + 6);
    EXPECT_STREQ(s.Get(), "world");
    const auto& self = s;  // through a reference, so the compiler does not flag the self-assignment
    s = self;
    EXPECT_STREQ(s.Get(), "world");
}

TEST(UtlString, WrappedTextIsNeitherWrittenNorFreed)
{
    static const char kText[] = "fixed";
    {
        // The size passed to Borrow includes the terminator: sizeof(kText) is 6 and Length() is 5.
        // An equal pointer shows that nothing was copied.
        CUtlString wrapped = CUtlString::Borrow(kText, sizeof(kText));
        EXPECT_EQ(wrapped.Get(), kText);
        EXPECT_EQ(wrapped.Length(), 5);
        EXPECT_TRUE(wrapped == CUtlString("fixed"));
    }
    {
        // Writes get a copy of their own; the caller's text stays untouched.
        CUtlString wrapped = CUtlString::Borrow(kText, sizeof(kText));
        // Both operands still point at the borrowed array here, so the new block must receive the
        // old text before the append reads it.
        wrapped += wrapped;
        EXPECT_STREQ(wrapped.Get(), "fixedfixed");
        CUtlString other = CUtlString::Borrow(kText, sizeof(kText));
        other.GetForModify()[0] = 'F';
        EXPECT_STREQ(other.Get(), "Fixed");
        CUtlString set = CUtlString::Borrow(kText, sizeof(kText));
        set.Set("new");
        EXPECT_STREQ(set.Get(), "new");
        CUtlBinaryBlock bytes(kText, 5);
        bytes[0] = 'g';
        EXPECT_EQ(std::memcmp(bytes.Get(), "gixed", 5), 0);
    }
    // Checked after the scope has closed, so the destructors of the borrowing strings have run as
    // well.
    EXPECT_STREQ(kText, "fixed");
}

TEST(UtlString, SetLengthAndModify)
{
    CUtlString s;
    s.SetLength(3);
    EXPECT_EQ(s.StoredLength(), 4);
    std::memcpy(s.GetForModify(), "xyz", 4);
    EXPECT_STREQ(s.Get(), "xyz");
    // Length 0 is special: it stores nothing, whereas length 3 stores 4 bytes. GetForModify() then
    // has to make one terminator byte so that the caller gets writable memory.
    s.SetLength(0);
    EXPECT_EQ(s.StoredLength(), 0);
    char* p = s.GetForModify();
    EXPECT_EQ(s.StoredLength(), 1);
    EXPECT_EQ(p[0], '\0');
}

TEST(UtlBinaryBlock, SetAndCompare)
{
    CUtlBinaryBlock a, b;
    EXPECT_TRUE(a == b);
    a.Set("abcd", 4);
    b.Set("abcd", 3);
    EXPECT_FALSE(a == b);
    b.Set("abcd", 4);
    EXPECT_TRUE(a == b);
    // A null source gives an empty block whatever length comes with it.
    b.Set(nullptr, 10);
    EXPECT_EQ(b.Length(), 0);

    CUtlBinaryBlock sized(0, 10);
    EXPECT_EQ(sized.NumAllocated(), 10);
    EXPECT_EQ(sized.Length(), 0);
    // One byte more than the 10 held doubles the room, and the returned 20 matches that room, not
    // the new length.
    EXPECT_EQ(sized.SetLength(11), 20);
    EXPECT_EQ(sized.Length(), 11);

    CUtlBinaryBlock copy(a);
    EXPECT_TRUE(copy == a);
}

// Each byte holds its own index, so after the move block[i] must be from + i. In {2, 6} source and
// target overlap, {0, 44} copies onto itself, and {43, 1} takes the last byte.
TEST(UtlBinaryBlock, SetFromOwnBytes)
{
    struct Case
    {
        int from;
        int length;
    } cases[] = {{2, 6}, {0, 44}, {20, 24}, {43, 1}};
    for (const Case& c : cases)
    {
        CUtlBinaryBlock block;
        unsigned char bytes[64];
        for (int i = 0; i < 64; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        block.Set(bytes, 44);
        block.Set(static_cast<unsigned char*>(block.Get()) + c.from, c.length);
        ASSERT_EQ(block.Length(), c.length);
        for (int i = 0; i < c.length; ++i)
            EXPECT_EQ(block[i], c.from + i) << "from " << c.from << " at " << i;
    }
}

// Growth the allocator refuses never leaves the old room for the new length: every way a string or
// block grows ends the process, as a vector's insertion does.
TEST(UtlStringDeathTest, RefusedGrowthEndsTheProcess)
{
    // Built before a limit is in force, so the source texts themselves are not refused.
    const std::string longText(200, 'x');
    const CUtlString longString(longText.c_str());
    const struct
    {
        const char* name;
        std::function<void()> grow;
    } cases[] = {
        {"Set", [&] { CUtlString s("short"); s.Set(longText.c_str()); }},
        {"Append", [&] { CUtlString s("short"); s.Append(longText.c_str()); }},
        {"operator+=", [&] { CUtlString s("short"); s += longString; }},
        {"SetLength", [&] { CUtlString s("short"); s.SetLength(200); }},
        {"copy", [&] { CUtlString copy(longString); }},
        {"GetForModify", [&] { CUtlString s; CLimitedMemAlloc none(0); s.GetForModify()[0] = 'a'; }},
        {"block Set", [&] { CUtlBinaryBlock b; b.Set(longText.data(), 200); }},
        {"block SetLength", [&] { CUtlBinaryBlock b(0, 16); b.SetLength(200); }},
        {"block copy", [&] { CUtlBinaryBlock b(longText.data(), 200); CUtlBinaryBlock copy(b); }},
    };
    for (const auto& c : cases)
    {
        // The statement runs in a child process, so neither the redirected stdout nor the limit
        // reaches the later cases. GetForModify sets a limit of 0 of its own, since the little it
        // needs could fit in 64 bytes.
        EXPECT_EXIT(
            {
                // Messages go to stdout; the death test reads stderr.
                dup2(STDERR_FILENO, STDOUT_FILENO);
                CLimitedMemAlloc limit(64);
                c.grow();
            },
            ::testing::ExitedWithCode(255), "out of memory")
            << c.name;
    }
}

// Readers that can fail reserve first: refused room is a failed read with the value as it was.
TEST(UtlString, ReservingRefusedRoomChangesNothing)
{
    CUtlString s("short");
    CUtlBinaryBlock b;
    b.Set("abc", 3);
    {
        CLimitedMemAlloc limit(64);
        EXPECT_FALSE(s.EnsureCapacity(200));
        EXPECT_FALSE(b.EnsureCapacity(200));
        EXPECT_TRUE(s.EnsureCapacity(40));
    }
    EXPECT_STREQ(s.Get(), "short");
    EXPECT_EQ(b.Length(), 3);
    EXPECT_EQ(std::memcmp(b.Get(), "abc", 3), 0);
    // Capacity is asked for in characters, so 40 needs 41 bytes with the terminator.
    ASSERT_GE(s.NumAllocated(), 41);
    CLimitedMemAlloc none(0);
    // The reserved room takes the length without asking the allocator again.
    s.SetLength(40);
    EXPECT_EQ(s.StoredLength(), 41);
}
}  // namespace
