/*
 * Checks the file-backed byte buffer by streaming far more bytes through it than it holds in
 * memory at once, then comparing the file or the bytes read back with text built independently.
 * The fixture makes a temporary directory and installs a real file system in the global pointer
 * that the buffers use, so a buffer has to be created after SetUp and be gone before TearDown.
 * Writers live in inner scopes because the file is complete only once the buffer is closed or
 * destroyed. The later tests turn to failure: paths that cannot be opened, a full device, put
 * errors, and memory too short for the window.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/filebuffer.h"
#include "modules/vaultio/vaultio.h"
#include "tests/fakes/limitedmemalloc.h"
#include "tests/filetext.h"

namespace
{

namespace fs = std::filesystem;

// The bytes the mixed writer below puts, made independently of the buffer.
std::string Pattern(int nTotal)
{
    // The letters repeat with a period of 26, so the byte at i can be worked out: index 5 is 'f',
    // and index 30000 is 'w' because 30000 % 26 is 22. A piece lost, doubled or moved by the
    // buffer shows up unless its shift is a multiple of 26.
    std::string s;
    for (int i = 0; s.size() < size_t(nTotal); ++i)
        s += char('a' + i % 26);
    return s;
}

// Writes `text` with puts of varying kinds and sizes, crossing the window edges at odd places.
void PutMixed(CUtlByteBuffer& buf, const std::string& text)
{
    size_t i = 0;
    // Counts the puts and picks their kind in a fixed cycle, so a failing run repeats exactly. For
    // the 40000-byte text the sizes are 1, 4, 112, 20000, then 1, 4, 260 and the remaining 19618.
    int step = 0;
    while (i < text.size())
    {
        size_t left = text.size() - i;
        // The increment happens before a case body runs, so case 2 already sees the next step
        // number.
        switch (step++ % 4)
        {
        case 0:
            buf.PutChar(text[i]);
            i += 1;
            break;
        case 1:
        {
            size_t n = std::min<size_t>(left, 4);
            int v;
            // PutInt takes exactly four bytes, so a shorter tail has to go out as plain bytes or
            // the copy would read past the text.
            if (n == 4)
            {
                // Copying the bytes into the int keeps their memory order, so a binary PutInt
                // should leave the same four letters in the file as PutBytes would.
                memcpy(&v, text.data() + i, 4);
                buf.PutInt(v);
            }
            else
                buf.PutBytes(text.data() + i, int(n));
            i += n;
            break;
        }
        case 2:
        {
            // The product is taken first and then the remainder, giving sizes from 1 to 5000. The
            // first time here step is 3, so the size is 1 + 111 = 112; the next time it is 7,
            // giving 260. The cap by what is left keeps the last put inside the text.
            size_t n = std::min<size_t>(left, size_t(1 + step * 37 % 5000));
            buf.PutBytes(text.data() + i, int(n));
            i += n;
            break;
        }
        default:
        {
            size_t n = std::min<size_t>(left, 20000);  // larger than the window
            buf.PutBytes(text.data() + i, int(n));
            i += n;
            break;
        }
        }
    }
}

// Gives each test its own directory and file system. The buffers find the file system through
// g_pFullFileSystem, so the fixture swaps that global and puts the old value back.
class FileBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place with the name it made.
        char tmpl[] = "/tmp/filebuffer_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        vfs.reset(CreateVaultFileSystem());
        saved = g_pFullFileSystem;
        g_pFullFileSystem = vfs.get();
    }
    void TearDown() override
    {
        // The global goes back before the fixture's members are destroyed, so it does not point at
        // a file system that is gone.
        g_pFullFileSystem = saved;
        fs::remove_all(dir);
    }

    std::string dir;
    // Owns the file system that the global points at while the test runs. A test may null the
    // global without losing the object.
    std::unique_ptr<IVaultFileSystem> vfs;
    // What the global held before SetUp; it is put back, not owned.
    IVaultFileSystem* saved = nullptr;
};

}  // namespace

TEST_F(FileBufferTest, MixedPutsThroughTheWindowGiveTheSameFile)
{
    const std::string text = Pattern(40000);
    // With delay set, the file is opened when bytes first have to go out and not in the
    // constructor. Both ways must produce the same bytes.
    for (bool delay : {false, true})
    {
        const std::string path = dir + (delay ? "/delayed.bin" : "/direct.bin");
        {
            // The flags are 0, which makes this a binary writer: the bytes must reach the file
            // without indentation or other text handling.
            CUtlFileBuffer out(path.c_str(), nullptr, 0, delay);
            ASSERT_TRUE(out.IsValid());
            PutMixed(out, text);
            EXPECT_TRUE(out.IsValid());
            EXPECT_LT(out.Size(), 40000);  // streamed, not all held
        }  // the destructor flushes
        EXPECT_EQ(ReadFileText(path), text) << path;

        // The reader is made after the writer's scope has ended, otherwise the last bytes could
        // still be in the writer's window.
        CUtlFileBuffer in(path.c_str(), nullptr, CUtlByteBuffer::READ_ONLY);
        ASSERT_TRUE(in.IsValid());
        // The end of the readable data is the file's length, even though the window has not held
        // all of it.
        EXPECT_EQ(in.TellMaxPut(), 40000);
        std::string back;
        int step = 0;
        while (back.size() < text.size())
        {
            // Sizes run 1, 614, 1227 and so on within 1 to 3000, so reads end at places unrelated
            // to where the writer's puts ended. The last one is cut to what is left; asking for
            // more would set the overflow error.
            int n = std::min<int>(int(text.size() - back.size()), 1 + step++ * 613 % 3000);
            std::string chunk(size_t(n), '\0');
            in.GetBytes(chunk.data(), n);
            ASSERT_TRUE(in.IsValid()) << back.size();
            back += chunk;
        }
        EXPECT_EQ(back, text);
        // One read past the end yields 0 and marks the buffer invalid. The seek below must both
        // clear that state and fetch earlier bytes from the file again.
        EXPECT_EQ(in.GetByte(), 0);
        EXPECT_FALSE(in.IsValid());

        in.SeekGet(CUtlByteBuffer::SEEK_HEAD, 30000);  // back into data outside the window
        EXPECT_TRUE(in.IsValid());
        EXPECT_EQ(char(in.GetByte()), text[30000]);
        // A second backward seek, from near 30000 to 5, so the window has to be loaded again from
        // a much earlier position.
        in.SeekGet(CUtlByteBuffer::SEEK_HEAD, 5);
        EXPECT_EQ(char(in.GetByte()), text[5]);
    }
}

TEST_F(FileBufferTest, TextReadersWorkAcrossTheWindow)
{
    // The 3000 lines come to 31890 bytes: seven fixed characters each, plus 10890 digits. Tokens
    // and the two-byte line ends therefore fall at changing distances from a window edge.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    WriteFileText(dir + "/lines.txt", text);

    CUtlFileBuffer in((dir + "/lines.txt").c_str(), nullptr, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    // Fifteen characters plus the terminator, matching the %15s width below.
    char word[16];
    int n = -1, count = 0;
    // The carriage return and line feed are white space to the format, so they are skipped before
    // the next word. The loop stops at the end of the file, where two fields can no longer be
    // read; the count afterwards shows that it did not stop early.
    while (in.Scanf("%15s %d", word, &n) == 2)
    {
        ASSERT_STREQ(word, "line");
        // The number in the text equals its line index, so a token split at a window edge, such as
        // 1234 read as 12, is caught at once.
        ASSERT_EQ(n, count);
        ++count;
    }
    EXPECT_EQ(count, 3000);
}

TEST_F(FileBufferTest, TextOutputIndentsAcrossAFlush)
{
    const std::string path = dir + "/text.txt";
    std::string expected;
    {
        CUtlFileBuffer out(path.c_str(), nullptr, CUtlByteBuffer::TEXT_BUFFER);
        // Set before anything is written, yet the first line gets no tab: the indentation goes in
        // front of text that follows a line end.
        out.Indent();
        for (int i = 0; i < 5000; ++i)
        {
            out.PutString("ab\n");
            // The single character must pick up the pending indentation just as PutString does,
            // and the line end put by itself must not get a tab of its own.
            out.PutChar('c');
            out.PutChar('\n');
            // The first round adds 6 bytes and the other 4999 add 7, in all 34999. The text ends
            // in a line end with no tab after it, so a tab has to wait for the next character.
            expected += i == 0 ? "ab\n\tc\n" : "\tab\n\tc\n";
        }
        // Closing explicitly gives the result of the last flush, which a destructor could not
        // return.
        EXPECT_TRUE(out.Close());
    }
    EXPECT_EQ(ReadFileText(path), expected);
}

TEST_F(FileBufferTest, FailedWritesAreReported)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool delay;
    };
    // Two kinds of failure, each with an immediate and a delayed open. The missing directory makes
    // the open itself fail; /dev/full opens normally on Linux but refuses written data for lack of
    // space.
    const Case cases[] = {
        {"missing directory", dir + "/none/out.bin", false},
        {"missing directory, delayed", dir + "/none/out.bin", true},
        {"full device", "/dev/full", false},
        {"full device, delayed", "/dev/full", true},
    };
    for (const Case& c : cases)
    {
        // The device does not exist on every system, so its cases are passed over where it is
        // absent.
        if (c.path == "/dev/full" && !fs::exists("/dev/full"))
            continue;
        // Small: the bytes stay in the window until Close.
        {
            CUtlFileBuffer out(c.path.c_str(), nullptr, 0, c.delay);
            out.PutString("hello");
            // Five bytes cause no flush during the put, so for the device the failure first
            // appears when Close writes them. Close has to report that as well as an open that
            // failed earlier.
            EXPECT_FALSE(out.Close()) << c.name;
        }
        // Large: the window overflows and the flush fails during a put.
        {
            CUtlFileBuffer out(c.path.c_str(), nullptr, 0, c.delay);
            const std::string big(50000, 'x');
            // The small put leaves the window partly filled, so the large one that follows has to
            // deal with held bytes and new bytes together. The third put runs after a failure and
            // must not make the buffer valid again.
            out.PutBytes(big.data(), 1000);
            out.PutBytes(big.data(), int(big.size()));
            out.PutBytes(big.data(), int(big.size()));
            EXPECT_FALSE(out.IsValid()) << c.name;
            EXPECT_FALSE(out.Close()) << c.name;
        }
        // A failed open must not have created the missing directory on the way.
        EXPECT_FALSE(fs::exists(dir + "/none")) << c.name;
    }

    // Nothing put with a delayed open: no file at all, and that is no failure.
    {
        // With a delayed open and no bytes there is nothing to write, so the path is not touched.
        CUtlFileBuffer out((dir + "/never.bin").c_str(), nullptr, 0, true);
        EXPECT_TRUE(out.Close());
    }
    EXPECT_FALSE(fs::exists(dir + "/never.bin"));
}

TEST_F(FileBufferTest, FailedSaveKeepsTheOldFile)
{
    const std::string path = dir + "/keep.bin";
    WriteFileText(path, "old");
    {
        // The delayed open is what protects the old content: three letters stay in the window, so
        // the existing file has not been opened for writing when the error occurs.
        CUtlFileBuffer out(path.c_str(), nullptr, 0, true);
        out.PutString("new");
        // A position before the start is out of range. Close must see the error and refuse to
        // write, so the file is neither emptied nor given half-made content.
        out.SeekPut(CUtlByteBuffer::SEEK_HEAD, -5);  // a put error of the writer's own
        EXPECT_FALSE(out.Close());
    }
    EXPECT_EQ(ReadFileText(path), "old");
}

TEST_F(FileBufferTest, MissingFileSetsTheOpenError)
{
    CUtlFileBuffer in((dir + "/absent.bin").c_str(), nullptr, CUtlByteBuffer::READ_ONLY);
    // The flag is masked out because other error bits may be set beside it.
    EXPECT_EQ(in.GetErrorFlags() & CUtlByteBuffer::FILE_OPEN_ERROR, CUtlByteBuffer::FILE_OPEN_ERROR);
    // A get on a buffer with no file returns zero and adds the overflow flag, so a caller that
    // skipped the open check still gets a defined value.
    EXPECT_EQ(in.GetInt(), 0);
    EXPECT_EQ(in.GetErrorFlags() & CUtlByteBuffer::GET_OVERFLOW, CUtlByteBuffer::GET_OVERFLOW);

    // Without a file system the constructor has to give an invalid buffer and not follow the null
    // pointer. TearDown sets the global again, and the fixture still owns the object.
    g_pFullFileSystem = nullptr;
    CUtlFileBuffer none((dir + "/x.bin").c_str(), nullptr, 0);
    EXPECT_FALSE(none.IsValid());
}

TEST_F(FileBufferTest, QuotedStringsReadAcrossTheWindow)
{
    // Long runs of plain bytes with escapes here and there, so runs and escapes both straddle the
    // window's edges.
    std::string longText;
    // Each fifth piece is four characters that need care inside quotes: q, a quote, a backslash
    // and a line feed. The pieces between are runs of one letter, 1 to 700 long, so the escapes
    // land at irregular offsets.
    for (int i = 0; longText.size() < 40000; ++i)
        longText += i % 5 == 0 ? std::string("q\"\\\n") : std::string(size_t(1 + i * 53 % 700), char('a' + i % 26));
    // The empty string and the short ones sit between the long ones, so a read that stops too
    // early or too late spoils the next value.
    const std::string texts[] = {"short", longText, "", longText.substr(0, 16380), "after"};

    const std::string path = dir + "/quoted.txt";
    {
        CUtlFileBuffer out(path.c_str(), nullptr, CUtlByteBuffer::TEXT_BUFFER);
        for (const std::string& t : texts)
        {
            out.PutDelimitedString(GetDefaultCStringConversion(), t.c_str());
            // The line end separates the quoted strings; the reader skips it as white space before
            // the next opening quote.
            out.PutChar('\n');
        }
        ASSERT_TRUE(out.Close());
    }

    CUtlFileBuffer in(path.c_str(), nullptr, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    // Sized for the longest text plus its terminator, so none of the reads in the loop is cut.
    std::string out(longText.size() + 1, '\0');
    for (const std::string& t : texts)
    {
        // Peeking counts the terminator, so "short" gives 6. It must leave the read position
        // alone, since the get that follows reads the same string.
        EXPECT_EQ(in.PeekDelimitedStringLength(GetDefaultCStringConversion(), true), int(t.size()) + 1);
        in.GetDelimitedString(GetDefaultCStringConversion(), out.data(), int(out.size()));
        ASSERT_TRUE(in.IsValid());
        EXPECT_EQ(std::string(out.c_str()), t);
    }

    // A cut read still consumes the whole string: the next one reads cleanly.
    in.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
    // A size of 3 has room for two characters and the terminator, hence "sh".
    in.GetDelimitedString(GetDefaultCStringConversion(), out.data(), 3);
    EXPECT_STREQ(out.c_str(), "sh");
    in.GetDelimitedString(GetDefaultCStringConversion(), out.data(), 100);
    EXPECT_EQ(std::string(out.c_str()), longText.substr(0, 99));
    // The third string is the empty one. Getting it here shows that the previous read passed the
    // entire long string although it kept 99 characters.
    in.GetDelimitedString(GetDefaultCStringConversion(), out.data(), 100);
    EXPECT_STREQ(out.c_str(), "");
    in.GetDelimitedString(GetDefaultCStringConversion(), out.data(), int(out.size()));
    EXPECT_EQ(std::string(out.c_str()), texts[3]);
}

// A window the allocator does not let grow fails the put or the get that needed it; it is never
// taken as room. A writer that failed keeps no file.
TEST_F(FileBufferTest, WindowThatCannotGrowFailsTheRequest)
{
    const std::string big(200000, 'x');
    // Two ways to ask for more room than the allocator gives: CheckPut just asks and must say no,
    // PutBytes has to fail by itself. The lambdas capture nothing, so they convert to the plain
    // function pointer in the table.
    const struct
    {
        const char* name;
        void (*put)(CUtlByteBuffer&, const std::string&);
    } puts[] = {
        {"CheckPut", [](CUtlByteBuffer& b, const std::string& s) { EXPECT_FALSE(b.CheckPut(int(s.size()))); }},
        {"PutBytes", [](CUtlByteBuffer& b, const std::string& s) { b.PutBytes(s.data(), int(s.size())); }},
    };
    for (const auto& p : puts)
    {
        for (bool delay : {false, true})
        {
            SCOPED_TRACE(std::string(p.name) + (delay ? " delayed" : ""));
            const std::string path = dir + "/limited.bin";
            {
                CUtlFileBuffer out(path.c_str(), nullptr, 0, delay);
                // Put before the limit starts, so the buffer already has a window with data in it,
                // and it is the growth that fails.
                out.PutString("head");
                // Lives to the end of this scope, so the put and the Close both run under the
                // limit. The request of 200000 bytes cannot be met within 20000.
                CLimitedMemAlloc limit(20000);
                p.put(out, big);
                EXPECT_FALSE(out.IsValid());
                EXPECT_FALSE(out.Close());
            }
            // The file must be gone for the direct open as well, not left behind with just the
            // first bytes.
            EXPECT_FALSE(fs::exists(path));
        }
    }

    // No window at all: the first put fails.
    {
        const std::string path = dir + "/nowindow.bin";
        // Declared before the buffer, so the buffer's own first allocation is already limited, and
        // the buffer is destroyed while the limit still holds.
        CLimitedMemAlloc limit(1000);
        CUtlFileBuffer out(path.c_str(), nullptr, 0);
        out.PutString("x");
        EXPECT_FALSE(out.IsValid());
        EXPECT_FALSE(out.Close());
    }

    // Reading: a get larger than the window can be made fails; with the memory back it reads.
    const std::string path = dir + "/whole.bin";
    WriteFileText(path, big);
    // Opened before the limit is set, so what fails below is the growth for one large get and not
    // the open.
    CUtlFileBuffer in(path.c_str(), nullptr, CUtlByteBuffer::READ_ONLY);
    std::string got(30000, '\0');
    {
        CLimitedMemAlloc limit(20000);
        // The get asks for 30000 bytes where 20000 may be allocated. It has to set the error and
        // not deliver a partly filled result as good.
        in.GetBytes(got.data(), int(got.size()));
        EXPECT_FALSE(in.IsValid());
    }
    // Seeking to the start clears the error of the failed get. The same buffer can then serve the
    // same request, so the failure must not have damaged its state.
    in.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
    in.GetBytes(got.data(), int(got.size()));
    EXPECT_TRUE(in.IsValid());
    EXPECT_EQ(got, big.substr(0, got.size()));
}
