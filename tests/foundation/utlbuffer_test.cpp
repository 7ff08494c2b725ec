/*
 * Drives the byte buffer through writing, reading, memory ownership and text parsing, mostly from
 * tables of cases that compare the bytes produced, the position reached and the error state.
 * Writing and reading keep separate positions in the same memory, so many tests write first and
 * then read back from the same buffer. A failed put or get leaves an error flag that makes later
 * calls fail too, so the tests take a fresh buffer or seek to a valid position before going on.
 * Tests of refused memory place a limiting allocator in a scope of its own, and where it stands
 * decides which allocations it affects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/utlbuffer.h"
#include "platform/corert/memalloc.h"
#include "tests/fakes/limitedmemalloc.h"

namespace
{

// Takes the length from the end of the written data and not from a terminator, so zero bytes
// inside the data are compared too.
std::string Data(const CUtlByteBuffer& buf)
{
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellMaxPut()));
}

// A text buffer over the given characters (read-only, so every byte is data).
struct TextIn
{
    explicit TextIn(std::string s) : text(std::move(s)), buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER) {}
    // Must stay declared before buf: members are initialised in this order, and buf points into
    // these characters instead of holding its own.
    std::string text;
    CUtlByteBuffer buf;
};

}  // namespace

TEST(ByteBufferWrite, TextPutsIndentAfterNewlinesByteputsNever)
{
    struct Case
    {
        const char* name;
        int tabs;
        bool autoTabs;
        void (*write)(CUtlByteBuffer&);
        const char* expected;
    };
    // Tabs are not written with the newline but by the next text put, so a trailing newline gets
    // none and a raw PutByte goes out without them. The level alone is not enough: with tabs
    // disabled, level 3 writes nothing extra.
    const Case cases[] = {
        {"string at level 1", 1, true, [](CUtlByteBuffer& b) { b.PutString("a\nb"); }, "a\n\tb"},
        {"string at level 0", 0, true, [](CUtlByteBuffer& b) { b.PutString("a\nb"); }, "a\nb"},
        {"string, tabs disabled", 3, false, [](CUtlByteBuffer& b) { b.PutString("a\nb"); }, "a\nb"},
        {"trailing newline gets no tabs", 1, true, [](CUtlByteBuffer& b) { b.PutString("a\n"); }, "a\n"},
        {"next string starts indented", 1, true, [](CUtlByteBuffer& b) { b.PutString("a\n"); b.PutString("b"); }, "a\n\tb"},
        {"char after newline at level 2", 2, true, [](CUtlByteBuffer& b) { b.PutChar('\n'); b.PutChar('x'); }, "\n\t\tx"},
        {"byte after newline", 2, true, [](CUtlByteBuffer& b) { b.PutChar('\n'); b.PutByte('x'); }, "\nx"},
        {"printf indents", 1, true, [](CUtlByteBuffer& b) { b.Printf("%d\n%d", 1, 2); }, "1\n\t2"},
        {"quoted string after newline", 1, true, [](CUtlByteBuffer& b) { b.PutChar('\n'); b.PutDelimitedString(GetDefaultCStringConversion(), "q"); }, "\n\t\"q\""},
        {"20 tabs", 20, true, [](CUtlByteBuffer& b) { b.PutString("\nx"); }, "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tx"},
    };
    for (const Case& c : cases)
    {
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        buf.EnableTabs(c.autoTabs);
        for (int i = 0; i < c.tabs; ++i)
            buf.Indent();
        c.write(buf);
        EXPECT_EQ(Data(buf), c.expected) << c.name;
        EXPECT_TRUE(buf.IsValid()) << c.name;
    }
}

TEST(ByteBufferWrite, BinaryStringsKeepTheirTerminator)
{
    CUtlByteBuffer buf;
    buf.PutString("ab");
    buf.PutString(nullptr);
    // In binary mode each string brings its terminator, and null counts as an empty string: a, b,
    // 0 and then one more 0. The explicit length keeps the literal from ending at the first zero.
    EXPECT_EQ(Data(buf), std::string("ab\0\0", 4));

    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    text.PutString(nullptr);
    EXPECT_EQ(text.TellPut(), 0);
}

TEST(ByteBufferWrite, DataStaysTerminatedAndGrowsByDoubling)
{
    CUtlByteBuffer buf;
    for (int i = 0; i < 100; ++i)
    {
        buf.PutInt(i);
        // The byte at the put position is not part of the data, yet it must exist and be zero
        // after each put. Eight ints fill 32 bytes and need a 33rd, so the buffer has to grow
        // before its data alone would demand it.
        ASSERT_EQ(static_cast<const char*>(buf.Base())[buf.TellPut()], 0);
    }
    EXPECT_EQ(buf.TellPut(), 400);
    EXPECT_EQ(buf.Size(), 512);  // 32, 64, ... doubled until 401 fits
}

TEST(ByteBufferWrite, PrintfCutsAt2047Characters)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    std::string big(3000, 'x');
    buf.Printf("%s", big.c_str());
    // The cut is on the formatted text: 2047 characters and a terminator make 2048 bytes.
    EXPECT_EQ(buf.TellPut(), 2047);
}

TEST(ByteBufferWrite, ReadOnlyAndFullFixedBuffersRefusePuts)
{
    char mem[4] = {1, 2, 3, 4};
    CUtlByteBuffer ro(mem, 4, CUtlByteBuffer::READ_ONLY);
    ro.PutInt(7);
    EXPECT_EQ(ro.GetErrorFlags() & CUtlByteBuffer::PUT_OVERFLOW, CUtlByteBuffer::PUT_OVERFLOW);
    EXPECT_EQ(mem[0], 1);

    char fixed[6] = {};
    CUtlByteBuffer fx;
    fx.SetExternalBuffer(fixed, 6, 0);
    fx.PutInt(0x04030201);
    EXPECT_TRUE(fx.IsValid());
    fx.PutInt(5);  // would pass the end
    EXPECT_FALSE(fx.IsValid());
    // One byte at offset 4 and a terminator at offset 5 would fit into the six bytes, so only the
    // standing error flag can refuse this put.
    fx.PutByte(9);  // refused while the flag stands
    EXPECT_EQ(fx.TellPut(), 4);
    EXPECT_EQ(fixed[4], 0);  // terminated after the first int
}

TEST(ByteBufferWrite, ExternalGrowableMemoryBecomesOwned)
{
    char mem[8];
    CUtlByteBuffer buf;
    buf.SetExternalBuffer(mem, 8, 0, CUtlByteBuffer::EXTERNAL_GROWABLE);
    buf.PutInt(1);
    EXPECT_TRUE(buf.IsExternallyAllocated());
    EXPECT_EQ(buf.Base(), mem);
    // The move to owned memory has to carry the first int along, which the two reads at the end
    // confirm.
    buf.PutInt(2);  // 8 bytes and a terminator do not fit
    EXPECT_TRUE(buf.IsValid());
    EXPECT_FALSE(buf.IsExternallyAllocated());
    EXPECT_NE(buf.Base(), static_cast<void*>(mem));
    EXPECT_EQ(buf.GetInt(), 1);
    EXPECT_EQ(buf.GetInt(), 2);
}

TEST(ByteBufferWrite, SeekPutBackKeepsEndAndForwardExtends)
{
    CUtlByteBuffer buf;
    buf.PutInt(0x11111111);
    buf.PutInt(0x22222222);
    // Offset 2 is the third byte of the first int. In little-endian order that is bits 16 to 23,
    // so 0x11111111 becomes 0x11331111, while the end of the data stays at 8.
    buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 2);
    buf.PutByte(0x33);
    EXPECT_EQ(buf.TellMaxPut(), 8);
    EXPECT_EQ(buf.GetInt(), 0x11331111);

    // Seeking beyond the end moves the end as well, and the terminator must follow it to offset
    // 20.
    buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, 20);
    EXPECT_EQ(buf.TellMaxPut(), 20);
    EXPECT_EQ(static_cast<const char*>(buf.Base())[20], 0);

    // A position before the start is refused and leaves an error flag.
    buf.SeekPut(CUtlByteBuffer::SEEK_HEAD, -1);
    EXPECT_FALSE(buf.IsValid());
}

TEST(ByteBufferRead, BinaryValuesAreLittleEndianAndOverflowIsSticky)
{
    const unsigned char mem[] = {0x01, 0x02, 0x03, 0x04};
    CUtlByteBuffer buf(mem, 4, CUtlByteBuffer::READ_ONLY);
    EXPECT_EQ(buf.GetInt(), 0x04030201);
    // A read with too few bytes left answers 0 and sets the flag; it does not return part of a
    // value.
    EXPECT_EQ(buf.GetInt(), 0);
    EXPECT_EQ(buf.GetErrorFlags(), CUtlByteBuffer::GET_OVERFLOW);

    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 3);  // a valid position clears it
    EXPECT_TRUE(buf.IsValid());
    EXPECT_EQ(buf.GetByte(), 0x04);
    EXPECT_EQ(buf.GetByte(), 0);
    EXPECT_FALSE(buf.IsValid());
    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
    EXPECT_EQ(buf.GetShort(), 0x0201);
    // Only four bytes exist, so the seek fails and the position stays at 2, where GetShort left
    // it.
    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 5);  // past the end
    EXPECT_FALSE(buf.IsValid());
    EXPECT_EQ(buf.GetByte(), 0);  // refused at once: nothing moved
    EXPECT_EQ(buf.TellGet(), 2);
}

TEST(ByteBufferRead, HugeCountsFromAFileAreRefused)
{
    unsigned char mem[16] = {};
    CUtlByteBuffer buf(mem, 16, CUtlByteBuffer::READ_ONLY);
    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 8);
    unsigned char out[4] = {9, 9, 9, 9};
    // Eight bytes are left at position 8. INT_MAX and INT_MAX - 4 would overflow an int if added
    // to that position and could then pass a simple end check. 9 is one byte too many, and the
    // negative counts must not pass as small ones.
    for (int n : {INT_MAX, INT_MAX - 4, 9, -1, INT_MIN})
    {
        buf.GetBytes(out, n);
        EXPECT_FALSE(buf.IsValid()) << n;
        EXPECT_EQ(out[0], 9) << n;
        // Clears the flag and restores the position. Without it the later counts would be refused
        // because of the first failure and not on their own account.
        buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 8);
    }
    EXPECT_EQ(buf.PeekGet(INT_MAX, 0), nullptr);
    EXPECT_EQ(buf.PeekGet(4, INT_MAX), nullptr);
    EXPECT_TRUE(buf.IsValid());  // peeks leave no overflow behind

    CUtlByteBuffer out2;
    out2.PutInt(1);
    // A negative count is an error and not an empty put: the flag is set and the position stays
    // behind the first int.
    out2.PutBytes(mem, -5);
    EXPECT_FALSE(out2.IsValid());
    EXPECT_EQ(out2.TellPut(), 4);
}

TEST(ByteBufferRead, ByteSwappingReversesNumbers)
{
    CUtlByteBuffer buf;
    buf.ByteSwapper().ActivateByteSwapping(true);
    buf.PutInt(0x01020304);
    buf.PutShort(0x0506);
    // With swapping on, numbers are stored with their highest byte first, so the bytes read in the
    // order of the hex digits. The same setting turns them back on reading.
    EXPECT_EQ(Data(buf), std::string("\x01\x02\x03\x04\x05\x06", 6));
    EXPECT_EQ(buf.GetInt(), 0x01020304);
    EXPECT_EQ(buf.GetShort(), 0x0506);
}

TEST(ByteBufferMemory, PurgeKeepsExternalMemory)
{
    char mem[16];
    CUtlByteBuffer buf;
    buf.SetExternalBuffer(mem, 16, 0);
    buf.PutInt(5);
    // Purge resets the positions but keeps pointing at the caller's block, as the buffer does not
    // own it.
    buf.Purge();
    EXPECT_EQ(buf.Base(), mem);
    EXPECT_EQ(buf.TellPut(), 0);
    // The tab level is already 0 and must not go below it.
    buf.Unindent();
    EXPECT_EQ(buf.GetTabLevel(), 0);
}

TEST(ByteBufferMemory, AssumedMemoryIsOwnedAndGrows)
{
    // Comes from the program's allocator because the buffer takes the block over. The test
    // therefore does not free it.
    char* block = static_cast<char*>(g_pMemAlloc->Alloc(8));
    memcpy(block, "abcdefgh", 8);
    CUtlByteBuffer buf;
    // Of the eight bytes only the first three count as data, so the puts below continue at offset
    // 3.
    buf.AssumeMemory(block, 8, 3, 0);
    EXPECT_FALSE(buf.IsExternallyAllocated());
    EXPECT_EQ(buf.TellMaxPut(), 3);
    // The block itself is taken: the caller's pointer still reaches the buffer's bytes.
    EXPECT_EQ(buf.Base(), block);
    // Has to happen before the puts: once the buffer has grown, this pointer may no longer lead to
    // its memory. The B must survive the move, which the last check looks for.
    block[1] = 'B';
    for (int i = 0; i < 10; ++i)
        buf.PutInt(i);  // grows past the 8 bytes it was given
    EXPECT_TRUE(buf.IsValid());
    EXPECT_EQ(Data(buf).substr(0, 3), "aBc");
}

// A null block holds nothing, whatever size comes with it: reads and writes fail as over an empty
// block (a growable one takes owned memory).
TEST(ByteBufferMemory, NullExternalMemoryHoldsNothing)
{
    const struct
    {
        int flags;
        bool putsGrow;
    } cases[] = {
        {0, false},
        {CUtlByteBuffer::READ_ONLY, false},
        {CUtlByteBuffer::TEXT_BUFFER, false},
        {CUtlByteBuffer::EXTERNAL_GROWABLE, true},
    };
    for (const auto& c : cases)
    {
        CUtlByteBuffer reader(nullptr, 16, c.flags);
        EXPECT_EQ(reader.Size(), 0) << c.flags;
        EXPECT_EQ(reader.TellMaxPut(), 0) << c.flags;
        EXPECT_EQ(reader.GetInt(), 0) << c.flags;
        EXPECT_FALSE(reader.IsValid()) << c.flags;

        // Uses a new buffer, so the result of the put cannot depend on the flag left by the failed
        // read.
        CUtlByteBuffer writer(nullptr, 16, c.flags);
        writer.PutInt(7);
        EXPECT_EQ(writer.IsValid(), c.putsGrow) << c.flags;
        EXPECT_EQ(writer.TellPut(), c.putsGrow ? 4 : 0) << c.flags;
    }
}

// Room the allocator refuses is a failed put, never a write past the block.
TEST(ByteBufferMemory, RefusedGrowthFailsThePut)
{
    const std::string big(200, 'x');
    // Owned memory that cannot grow: the bytes there stay, later puts are refused.
    {
        CUtlByteBuffer buf;
        buf.PutString("ab");
        // Set up after the first put, so the buffer already has a block and it is the growth that
        // gets refused.
        CLimitedMemAlloc limit(64);
        buf.PutBytes(big.data(), int(big.size()));
        EXPECT_FALSE(buf.IsValid());
        // The two letters and the terminator that a binary PutString adds make three bytes.
        EXPECT_EQ(buf.TellPut(), 3);
        // A single byte is refused as well, since the failed put left its flag standing.
        buf.PutByte('c');
        EXPECT_EQ(Data(buf), std::string("ab\0", 3));
    }
    // External growable memory whose copy is refused stays the caller's, untouched.
    {
        char mem[8] = "abc";
        CUtlByteBuffer buf;
        buf.SetExternalBuffer(mem, 8, 3, CUtlByteBuffer::EXTERNAL_GROWABLE);
        CLimitedMemAlloc limit(4);
        // 3 bytes present, 10 new ones and a terminator make 14, which is more than the 8 given,
        // so the buffer has to ask for memory of its own.
        buf.PutBytes(big.data(), 10);
        EXPECT_FALSE(buf.IsValid());
        EXPECT_EQ(buf.Base(), mem);
        EXPECT_STREQ(mem, "abc");
    }
    // A first block refused at construction leaves the buffer empty; the first put asks again.
    {
        // Stands before the buffer, because here the constructor's own request for 1000 bytes is
        // the one to be refused.
        CLimitedMemAlloc limit(100);
        CUtlByteBuffer buf(0, 1000, 0);
        EXPECT_EQ(buf.Size(), 0);
        // That refusal leaves no error flag behind, so a small put can still ask for a block that
        // fits the limit.
        buf.PutString("ok");
        EXPECT_TRUE(buf.IsValid());
        EXPECT_EQ(Data(buf), std::string("ok\0", 3));
    }
    // A conversion whose destination cannot take every byte says so.
    {
        CUtlByteBuffer lf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        for (int i = 0; i < 50; ++i)
            lf.PutString("line\n");
        CUtlByteBuffer crlf(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
        // The source is complete before the limit applies. Its 50 lines of 5 bytes become 300
        // bytes with CRLF, so the destination runs out of room on the way.
        CLimitedMemAlloc limit(128);
        EXPECT_FALSE(lf.ConvertLineEndings(crlf));
        EXPECT_FALSE(crlf.IsValid());
    }
}

TEST(ByteBufferMemory, EnsureCapacityLeavesRoomForTheTerminator)
{
    CUtlByteBuffer buf;
    buf.EnsureCapacity(100);
    EXPECT_EQ(buf.Size(), 101);
    const void* base = buf.Base();
    // 25 ints are exactly the 100 bytes asked for. The unchanged base shows that neither they nor
    // the terminator made the buffer grow.
    for (int i = 0; i < 25; ++i)
        buf.PutInt(i);
    EXPECT_EQ(buf.Base(), base);
}

TEST(ByteBufferText, EscapeRoundTripsAndPeekLengths)
{
    struct Case
    {
        const char* name;
        CUtlCharConversion* conv;
        std::string text;
        std::string written;
        // Both lengths include a terminator. The actual one counts characters after the escapes
        // are resolved, the raw one counts them as stored with both quotes: a"b and a newline are
        // 4 + 1 = 5, and their 8 stored characters give 9.
        int actual, raw;
    };
    const Case cases[] = {
        {"escaped quote and newline", GetDefaultCStringConversion(), "a\"b\n", "\"a\\\"b\\n\"", 5, 9},
        {"every escape", GetDefaultCStringConversion(), "\n\t\v\b\r\f\a\\?'\"", "\"\\n\\t\\v\\b\\r\\f\\a\\\\\\?\\'\\\"\"", 12, 25},
        {"plain", GetDefaultCStringConversion(), "abc", "\"abc\"", 4, 6},
        {"empty", GetDefaultCStringConversion(), "", "\"\"", 1, 3},
        {"raw without escapes", GetNoEscConversion(), "a\nb", "\"a\nb\"", 4, 6},
    };
    for (const Case& c : cases)
    {
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        buf.PutDelimitedString(c.conv, c.text.c_str());
        EXPECT_EQ(Data(buf), c.written) << c.name;
        // Both peeks must leave the read position alone, or the GetDelimitedString below would
        // miss the opening quote.
        EXPECT_EQ(buf.PeekDelimitedStringLength(c.conv, true), c.actual) << c.name;
        EXPECT_EQ(buf.PeekDelimitedStringLength(c.conv, false), c.raw) << c.name;
        char out[64] = "untouched";
        buf.GetDelimitedString(c.conv, out, sizeof(out));
        EXPECT_EQ(std::string(out), c.text) << c.name;
        EXPECT_TRUE(buf.IsValid()) << c.name;
        // The read ends behind the closing quote, so nothing of the string is left for the next
        // read.
        EXPECT_EQ(buf.TellGet(), buf.TellPut()) << c.name;
    }
}

TEST(ByteBufferText, DelimitedReadingEdgeCases)
{
    struct Case
    {
        const char* name;
        CUtlCharConversion* conv;
        std::string in;
        int max;
        std::string out;  // "untouched" when nothing is read
        bool valid;
    };
    // Without a closing quote the text is still delivered, but the buffer turns invalid. Without
    // an opening quote nothing is stored and it stays valid. The cut counts the terminator, so a
    // max of 4 gives three characters.
    const Case cases[] = {
        {"unknown escape reads as 0 then its text", GetDefaultCStringConversion(), "\"\\q\"", 16, std::string("\0q", 2), true},
        {"no escapes: a quote ends the string", GetNoEscConversion(), "\"a\\\"b\"", 16, "a\\", true},
        {"byte 127 reads as 0", GetNoEscConversion(), "\"a\x7f" "b\"", 16, std::string("a\0b", 3), true},
        {"missing opening quote reads nothing", GetDefaultCStringConversion(), "  abc\"", 16, "untouched", true},
        {"missing closing quote runs to the end", GetDefaultCStringConversion(), " \"abc", 16, "abc", false},
        {"escape at the very end", GetDefaultCStringConversion(), "\"ab\\", 16, std::string("ab\0", 3), false},
        {"cut to max", GetDefaultCStringConversion(), "\"abcdef\"", 4, "abc", true},
    };
    for (const Case& c : cases)
    {
        TextIn in(c.in);
        char out[32] = "untouched";
        in.buf.GetDelimitedString(c.conv, out, c.max);
        size_t len = c.out.size();
        // Compares a fixed length, because some expected texts contain zero bytes. The check after
        // it makes sure a terminator follows the text.
        EXPECT_EQ(std::string(out, len), c.out) << c.name;
        EXPECT_EQ(out[len], 0) << c.name;
        EXPECT_EQ(in.buf.IsValid(), c.valid) << c.name;
    }
}

TEST(ByteBufferText, GetStringReadsOneToken)
{
    TextIn in("  abc def");
    char out[8];
    in.buf.GetString(out, sizeof(out));
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(in.buf.TellGet(), 5);
    // Room for three bytes means two characters and a terminator. The f is dropped, so the next
    // call does not take it for a new token.
    in.buf.GetString(out, 3);  // longer token: rest skipped
    EXPECT_STREQ(out, "de");
    EXPECT_EQ(in.buf.TellGet(), 9);
    // No token is left, so the result is an empty string and an invalid buffer.
    in.buf.GetString(out, sizeof(out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(in.buf.IsValid());
}

TEST(ByteBufferText, GetLineAcceptsEveryLineEnd)
{
    struct Case
    {
        const char* name;
        std::string in;
        int max;
        std::vector<std::string> lines;
    };
    // A max of 0 sets no limit. A small max drops the rest of the line but leaves its line end as
    // the next line: abcde with max 3 gives ab and then the newline. Without a line end the last
    // character stays behind in its place, which gives ab and then e. A max of 1 has room for the
    // terminator only and takes the whole line.
    const Case cases[] = {
        {"LF", "ab\ncd\n", 0, {"ab\n", "cd\n"}},
        {"CRLF is one line end", "ab\r\ncd\r\n", 0, {"ab\r\n", "cd\r\n"}},
        {"lone CR", "ab\rcd", 0, {"ab\r", "cd"}},
        {"mixed", "a\rb\r\nc\nd", 64, {"a\r", "b\r\n", "c\n", "d"}},
        {"empty lines", "\n\r\n\r", 64, {"\n", "\r\n", "\r"}},
        {"small max leaves the line end", "abcde\nx", 3, {"ab", "\n", "x"}},
        {"small max with CRLF", "abcde\r\nx", 3, {"ab", "\r\n", "x"}},
        {"small max without a line end", "abcde", 3, {"ab", "e"}},
        {"max 1 consumes the line", "ab\ncd", 1, {"", ""}},
        {"embedded NUL ends a line and is skipped", std::string("ab\0cd", 5), 0, {"ab", "cd"}},
    };
    for (const Case& c : cases)
    {
        TextIn in(c.in);
        std::vector<std::string> got;
        char line[64];
        // The loop normally ends at the first read past the data. The guard stops it if a read
        // never fails.
        for (int guard = 0; guard < 20; ++guard)
        {
            in.buf.GetLine(line, c.max);
            if (!in.buf.IsValid())
                break;
            got.push_back(line);
        }
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_STREQ(line, "") << c.name;
    }
}

TEST(ByteBufferText, ScanfCountsStoredFields)
{
    struct Case
    {
        const char* in;
        const char* fmt;
        int count;
        bool valid;
    };
    // A mismatch or an unknown conversion stops the scan with the buffer still valid, while
    // running out of data makes it invalid. Both return the number of fields stored up to there,
    // so 1 2 3 read with four fields gives 3.
    const Case cases[] = {
        {"1 2 3", "%d %d %d %d", 3, false},
        {"1 x 3 4", "%d %d %d %d", 1, true},
        {"1,2", "%d,%d", 2, true},
        {"1;2", "%d,%d", 1, true},
        {"7 x", "%d%q", 1, true},
        {"  \n\t 5", "%d", 1, true},
        {"", "%d", 0, false},
    };
    for (const Case& c : cases)
    {
        TextIn in(c.in);
        // The same four pointers go to each case, and formats with fewer conversions ignore the
        // rest.
        int v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(in.buf.Scanf(c.fmt, &v[0], &v[1], &v[2], &v[3]), c.count) << c.in << " / " << c.fmt;
        EXPECT_EQ(in.buf.IsValid(), c.valid) << c.in << " / " << c.fmt;
    }

    TextIn mixed("x -12 ff 4000000000 99999999999 2.5 9.75e1");
    char ch;
    int d, x, big;
    unsigned u;
    float f, g;
    EXPECT_EQ(mixed.buf.Scanf("%c %d %x %u %d %f %f", &ch, &d, &x, &u, &big, &f, &g), 7);
    EXPECT_EQ(ch, 'x');
    EXPECT_EQ(d, -12);
    EXPECT_EQ(x, 255);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(big, INT_MAX);  // kept to 32 bits
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(g, 97.5f);

    TextIn bad("abc");
    // Starts at 5 to show that a failed number still writes 0 to its target, although it is not
    // counted and the position does not move.
    int n = 5;
    EXPECT_EQ(bad.buf.Scanf("%d", &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bad.buf.TellGet(), 0);
}

// Numbers are read whole, however many blanks and digits they have.
TEST(ByteBufferText, ScanfReadsLongNumbersWhole)
{
    const std::string blanks(300, ' '), zeros(300, '0');
    // Long runs of blanks and zeros would split or cut a number if the scan looked at only a
    // limited stretch of the data.
    TextIn in(blanks + "-5" + blanks + zeros + "ff " + zeros + "42 " + zeros + "2.5 " + zeros + "1 x");
    int d = 0, x = 0, i = 0;
    unsigned u = 0;
    float f = 0;
    EXPECT_EQ(in.buf.Scanf("%d%x%u%f%i", &d, &x, &u, &f, &i), 5);
    EXPECT_EQ(d, -5);
    EXPECT_EQ(x, 255);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(i, 1);
    // Only the blank and the x after the last number remain, so the scan stopped right behind its
    // last digit.
    EXPECT_EQ(in.buf.TellGet(), int(in.text.size()) - 2);

    // No number after the blanks: nothing is consumed.
    TextIn none(blanks + "x");
    EXPECT_EQ(none.buf.Scanf("%d", &d), 0);
    EXPECT_EQ(none.buf.TellGet(), 0);
}

TEST(ByteBufferText, ScanfStringsNeedAWidth)
{
    TextIn in("encoding keyvalues2 1 format averyveryverylongname 18");
    char enc[8] = "x", fmt[8] = "x";
    int ev = 0, fv = 0;
    // A width of 7 leaves the eighth byte for the terminator. What is left of a longer token is
    // skipped: if es2 stayed behind after keyvalu, the number that follows could not be read.
    EXPECT_EQ(in.buf.Scanf("encoding %7s %d format %7s %d", enc, &ev, fmt, &fv), 4);
    EXPECT_STREQ(enc, "keyvalu");
    EXPECT_STREQ(fmt, "averyve");
    EXPECT_EQ(ev, 1);
    EXPECT_EQ(fv, 18);

    TextIn bare("abc");
    char small[2] = "x";
    // Refusal means a count of 0 and an untouched target, as the two bytes could not hold abc.
    EXPECT_EQ(bare.buf.Scanf("%s", small), 0);  // no bound: refused
    EXPECT_STREQ(small, "x");
}

TEST(ByteBufferText, TextModeNumberGetters)
{
    TextIn in(" -3 70000 1.5 z");
    EXPECT_EQ(in.buf.GetInt(), -3);
    // 70000 does not fit into 16 bits and wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(in.buf.GetShort(), short(70000));
    EXPECT_EQ(in.buf.GetFloat(), 1.5f);
    // The number getters skip leading blanks but GetChar does not, so it returns the blank before
    // the z.
    EXPECT_EQ(in.buf.GetChar(), ' ');
    EXPECT_EQ(in.buf.GetChar(), 'z');
    EXPECT_EQ(in.buf.GetChar(), 0);
    EXPECT_FALSE(in.buf.IsValid());
}

TEST(ByteBufferText, ReadEnclosedTextMatchesMarkersLoosely)
{
    struct Case
    {
        const char* name;
        std::string in;
        int max;
        const char* out;
        bool ok;
    };
    // Case is ignored, and a blank in the marker matches any run of white space, even none. Blanks
    // around the enclosed text are dropped. A max of 10 keeps nine characters and the terminator.
    const Case cases[] = {
        {"exact", "<!-- zef encoding binary 2 -->rest", 32, "encoding binary 2", true},
        {"any case and spacing", "\r\n <!--ZEF\tEncoding x   -->", 32, "Encoding x", true},
        {"blank in marker matches none", "<!--zefx-->", 32, "x", true},
        {"cut to max", "<!-- zef abcdefghijklmnop -->", 10, "abcdefghi", true},
        {"wrong start", "<!-- zeg x -->", 32, "", false},
        {"no end marker", "<!-- zef x --", 32, "", false},
        {"empty data", "", 32, "", false},
    };
    for (const Case& c : cases)
    {
        TextIn in(c.in);
        char out[32] = "untouched";
        EXPECT_EQ(in.buf.ReadEnclosedText("<!-- zef", "-->", out, c.max), c.ok) << c.name;
        // A failed match still empties the output, so the text it held before does not stay there.
        EXPECT_STREQ(out, c.out) << c.name;
        // The failure also puts the position back and leaves no error flag, so the caller can read
        // the same data in another way.
        if (!c.ok)
        {
            EXPECT_EQ(in.buf.TellGet(), 0) << c.name;
            EXPECT_TRUE(in.buf.IsValid()) << c.name;
        }
    }
    TextIn after("<!-- zef a -->tail");
    char out[16];
    ASSERT_TRUE(after.buf.ReadEnclosedText("<!-- zef", "-->", out, sizeof(out)));
    // The position ends directly behind the end marker, with no further characters skipped.
    EXPECT_EQ(after.text.substr(size_t(after.buf.TellGet())), "tail");
}

TEST(ByteBufferText, CommentsAndSearching)
{
    TextIn in("// note\nabc // x");
    EXPECT_TRUE(in.buf.SkipLineComment());
    // The comment and its newline take 8 characters, so the position is at the a of abc. No
    // comment starts there, and the next call answers false without moving.
    EXPECT_EQ(in.buf.TellGet(), 8);
    EXPECT_FALSE(in.buf.SkipLineComment());
    // The c and the blank are at 10 and 11, so the search ends at 12. A search that finds nothing
    // stays there.
    EXPECT_TRUE(in.buf.SeekPastString("c "));
    EXPECT_EQ(in.buf.TellGet(), 12);
    EXPECT_FALSE(in.buf.SeekPastString("zz"));
    EXPECT_EQ(in.buf.TellGet(), 12);
    EXPECT_TRUE(in.buf.SkipLineComment());  // runs to the end of data
    EXPECT_EQ(in.buf.TellGet(), 16);
    EXPECT_TRUE(in.buf.IsValid());

    for (const char* text : {"// a\nx", "// a\r\nx", "// a\rx"})
    {
        TextIn ends(text);
        EXPECT_TRUE(ends.buf.SkipLineComment()) << text;
        // A CRLF has to be skipped as one line end, or the next character would be the newline and
        // not the x.
        EXPECT_EQ(ends.buf.GetChar(), 'x') << text;
    }
}

TEST(ByteBufferText, ConvertLineEndingsShiftsPositions)
{
    CUtlByteBuffer lf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    lf.PutString("a\nb\n\nc");
    // Position 3 has one newline before it, so it moves by one to 4 in the CRLF text. The put
    // position has three before it and goes from 6 to 9.
    lf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 3);
    CUtlByteBuffer crlf(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
    ASSERT_TRUE(lf.ConvertLineEndings(crlf));
    EXPECT_EQ(Data(crlf), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(crlf.TellGet(), 4);
    EXPECT_EQ(crlf.TellPut(), 9);

    CUtlByteBuffer back(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(crlf.ConvertLineEndings(back));
    EXPECT_EQ(Data(back), "a\nb\n\nc");
    EXPECT_EQ(back.TellGet(), 3);
    EXPECT_EQ(back.TellPut(), 6);

    // Source and destination use the same line ends, so there is nothing to convert and the answer
    // is false.
    CUtlByteBuffer same(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_FALSE(lf.ConvertLineEndings(same));
}

TEST(ByteBufferText, PeekLengths)
{
    TextIn in("  tok\tx");
    EXPECT_EQ(in.buf.PeekWhiteSpace(0), 2);
    // Leading blanks are skipped and the terminator is counted: tok gives 3 + 1. The line length
    // counts all seven characters and a terminator.
    EXPECT_EQ(in.buf.PeekStringLength(), 4);
    EXPECT_EQ(in.buf.PeekLineLength(), 8);
    EXPECT_TRUE(in.buf.PeekStringMatch(2, "tok", 3));
    // Only two characters remain from offset 5, so a comparison of three must fail instead of
    // reading past the data.
    EXPECT_FALSE(in.buf.PeekStringMatch(5, "\tx!", 3));
    TextIn blank("   ");
    // With no token at all the length is 0 and not 1, which tells it apart from an empty text with
    // its terminator.
    EXPECT_EQ(blank.buf.PeekStringLength(), 0);
    EXPECT_EQ(blank.buf.PeekWhiteSpace(0), 3);
}
