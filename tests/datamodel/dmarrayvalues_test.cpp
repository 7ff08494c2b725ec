// Binary and text forms of whole array values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datamodel/dmarrayvalues.h"
#include "foundation/utlbuffer.h"

namespace
{

// The bytes written so far, from the start of the buffer's memory up to the put position; how far
// the buffer has been read makes no difference.
std::vector<unsigned char> BytesOf(const CUtlByteBuffer& buf)
{
    const unsigned char* p = static_cast<const unsigned char*>(buf.Base());
    return std::vector<unsigned char>(p, p + buf.TellPut());
}

// Takes the length from the put position and not from a terminator, so a zero byte within the text
// shows up in a comparison instead of cutting the string short.
std::string TextOf(const CUtlByteBuffer& buf)
{
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

template <class T>
CUtlVector<T> MakeVector(std::initializer_list<T> values)
{
    CUtlVector<T> v;
    for (const T& x : values)
        v.AddToTail(x);
    return v;
}

CUtlBinaryBlock Block(std::initializer_list<unsigned char> bytes)
{
    std::vector<unsigned char> v(bytes);
    CUtlBinaryBlock b;
    b.Set(v.data(), int(v.size()));
    return b;
}

KMatrix Identity()
{
    KMatrix m;
    IdentityKMatrix(m);
    return m;
}

// Sixteen different entries from -1.5 to 2.25, so a matrix whose rows and columns changed places
// would not compare equal. Each is a multiple of 1/4, which a float holds exactly and text writes
// in a few digits.
KMatrix Counting()
{
    KMatrix m;
    for (int i = 0; i < 16; ++i)
        m.Base()[i] = float(i) * 0.25f - 1.5f;
    return m;
}

// A few values of each array element type, chosen to survive a text round trip exactly (quaternions
// are unit length because the reader normalises them).
template <class T>
CUtlVector<T> Samples();
// 2147483647 is the largest int; a reader that went through a float would turn it into 2147483648
// and fail the comparison.
template <> CUtlVector<int> Samples() { return MakeVector<int>({1, -2, 2147483647, 0}); }
// 1e-3 has no exact binary form, so it comes back equal only if the text carries enough digits.
// The other three are exact floats.
template <> CUtlVector<float> Samples() { return MakeVector<float>({1.5f, -0.25f, 1e-3f, 123456.0f}); }
template <> CUtlVector<bool> Samples() { return MakeVector<bool>({true, false, true}); }
// No blanks and no empty string here, because white space separates the values in text. Those
// cases need quotes and are tried in QuotedStringsWithSpacesRoundTrip.
template <> CUtlVector<CUtlString> Samples() { return MakeVector<CUtlString>({CUtlString("ab"), CUtlString("c"), CUtlString("xyz")}); }
template <> CUtlVector<DmeTime_t> Samples() { return MakeVector<DmeTime_t>({DmeTime_t(0), DmeTime_t(10000), DmeTime_t(-15)}); }
template <> CUtlVector<Color> Samples() { return MakeVector<Color>({Color(1, 2, 3, 4), Color(255, 0, 128, 255)}); }
template <> CUtlVector<Vector2D> Samples() { return MakeVector<Vector2D>({Vector2D(1, 2), Vector2D(-0.5f, 8)}); }
template <> CUtlVector<Vector> Samples() { return MakeVector<Vector>({Vector(1, 2, 3), Vector(-4, 0.5f, 6)}); }
template <> CUtlVector<Vector4D> Samples() { return MakeVector<Vector4D>({Vector4D(1, 2, 3, 4), Vector4D(0, 0, 0, -1)}); }
template <> CUtlVector<QAngle> Samples() { return MakeVector<QAngle>({QAngle(90, 0, -45), QAngle(0.5f, 1, 2)}); }
template <> CUtlVector<Quaternion> Samples() { return MakeVector<Quaternion>({Quaternion(0, 0, 0, 1), Quaternion(0, 1, 0, 0)}); }
template <> CUtlVector<KMatrix> Samples() { return MakeVector<KMatrix>({Identity(), Counting()}); }
template <>
CUtlVector<CUtlBinaryBlock> Samples()
{
    CUtlVector<CUtlBinaryBlock> v;
    v.AddToTail(Block({0x01, 0x02, 0xab}));
    // An empty block between two others: the readers have to keep it as an element of its own, or
    // the count and the later blocks would no longer match.
    v.AddToTail(CUtlBinaryBlock());
    // Longer than one written line of hex.
    std::vector<unsigned char> big(100);
    // The cast keeps the low eight bits: i = 36 gives 252, i = 37 gives 259 and is stored as 3.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    v.AddToTail(CUtlBinaryBlock());
    v.Tail().Set(big.data(), int(big.size()));
    return v;
}

template <class T>
class ArrayValueFormsTest : public ::testing::Test
{
};

using ArrayElementTypes = ::testing::Types<int, float, bool, CUtlString, CUtlBinaryBlock, DmeTime_t, Color, Vector2D,
                                           Vector, Vector4D, QAngle, Quaternion, KMatrix>;
// Each TYPED_TEST below runs once for every type in this list. A type added to it needs its own
// Samples specialisation, since the general template is declared without a body.
TYPED_TEST_SUITE(ArrayValueFormsTest, ArrayElementTypes);

// Writes the samples and reads them back from the same buffer, for each pairing of binary or text
// with tab level 0 or 2. Text indentation is white space the reader has to skip, and a tab level
// must not disturb the binary form either.
TYPED_TEST(ArrayValueFormsTest, RoundTripsInBothModesAndTabLevels)
{
    const CUtlVector<TypeParam> original = Samples<TypeParam>();
    for (bool bText : {false, true})
    {
        for (int nTabs : {0, 2})
        {
            SCOPED_TRACE(testing::Message() << "text " << bText << " tabs " << nTabs);
            CUtlByteBuffer buf(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
            for (int i = 0; i < nTabs; ++i)
                buf.Indent();
            ASSERT_TRUE(WriteValue(buf, original));
            CUtlVector<TypeParam> read = Samples<TypeParam>();  // the reader must replace, not append
            EXPECT_TRUE(ReadValue(buf, read));
            EXPECT_TRUE(read == original);
        }
    }
}

// The bytes are compared only for binary, where the form is the same for each type. The text of an
// empty array depends on the type, a line break for floats and nothing for matrices, so here it
// only has to read back as empty.
TYPED_TEST(ArrayValueFormsTest, EmptyArrayRoundTripsAndBinaryCountIsAllThatIsWritten)
{
    const CUtlVector<TypeParam> empty;
    CUtlByteBuffer bin;
    ASSERT_TRUE(WriteValue(bin, empty));
    EXPECT_EQ(BytesOf(bin), (std::vector<unsigned char>{0, 0, 0, 0}));
    CUtlVector<TypeParam> read = Samples<TypeParam>();
    EXPECT_TRUE(ReadValue(bin, read));
    EXPECT_EQ(read.Count(), 0);

    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(WriteValue(text, empty));
    // Filled again, so that a count of 0 afterwards can only come from the reader clearing the
    // array.
    read = Samples<TypeParam>();
    EXPECT_TRUE(ReadValue(text, read));
    EXPECT_EQ(read.Count(), 0);
}

// A count that the remaining bytes cannot hold fails at once, before anything is reserved.
TYPED_TEST(ArrayValueFormsTest, HostileBinaryCountFailsWithoutReserving)
{
    // The count comes first with its lowest byte in front: 0x7fffffff, or 2147483647 values, with
    // 8 bytes left to hold them. Even at one byte for a bool that cannot fit.
    const unsigned char bytes[] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8};
    CUtlByteBuffer buf(bytes, int(sizeof(bytes)), CUtlByteBuffer::READ_ONLY);
    CUtlVector<TypeParam> read;
    EXPECT_FALSE(ReadValue(buf, read));
    // Nothing allocated shows that the count was weighed against the remaining bytes before it was
    // used to reserve memory.
    EXPECT_EQ(read.NumAllocated(), 0);
}

// One value short of the count: the last element read finds too few bytes.
TYPED_TEST(ArrayValueFormsTest, BinaryCountBeyondTheValuesFails)
{
    const CUtlVector<TypeParam> original = Samples<TypeParam>();
    CUtlByteBuffer full;
    ASSERT_TRUE(WriteValue(full, original));
    // Drops just the final byte, so the count still promises the full array while the last value
    // is incomplete. For the strings this is the zero that ends "xyz"; for the blocks it leaves 99
    // of the 100 bytes that the last length announces.
    CUtlByteBuffer cut(full.Base(), full.TellPut() - 1, CUtlByteBuffer::READ_ONLY);
    CUtlVector<TypeParam> read;
    EXPECT_FALSE(ReadValue(cut, read));
}

// Fixes the stored layout itself. A round trip cannot do that, since a writer and a reader that
// changed together would still agree with each other.
TEST(ArrayValueForms, BinaryBytesAreExact)
{
    struct Case
    {
        const char* name;
        // Wrapping the call lets rows with different element types share one table.
        std::function<bool(CUtlByteBuffer&)> write;
        std::vector<unsigned char> bytes;
    };
    // Each form starts with a four-byte count, lowest byte first. Ints and times then take four
    // bytes each, bools one, colours four single bytes, and strings their characters and a zero.
    // Handles are not written at all: two of them leave only the count 2.
    const Case cases[] = {
        {"int_array 1 2 3", [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<int>({1, 2, 3})); },
         {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
        {"string_array ab c",
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<CUtlString>({CUtlString("ab"), CUtlString("c")})); },
         {2, 0, 0, 0, 'a', 'b', 0, 'c', 0}},
        {"element_array of two handles",
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<DmElementHandle_t>({5u, 9u})); }, {2, 0, 0, 0}},
        {"bool_array true false", [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<bool>({true, false})); },
         {2, 0, 0, 0, 1, 0}},
        {"binary_array of one two-byte block",
         [](CUtlByteBuffer& b) {
             CUtlVector<CUtlBinaryBlock> v;
             // Gives the array's count 1, then the block's own length 2 in four bytes, then its
             // two bytes.
             v.AddToTail(Block({0xde, 0xad}));
             return WriteValue(b, v);
         },
         {1, 0, 0, 0, 2, 0, 0, 0, 0xde, 0xad}},
        {"time_array 1 tick", [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<DmeTime_t>({DmeTime_t(1)})); },
         {1, 0, 0, 0, 1, 0, 0, 0}},
        {"color_array", [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<Color>({Color(1, 2, 3, 4)})); },
         {1, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlByteBuffer buf;
        EXPECT_TRUE(c.write(buf));
        EXPECT_EQ(BytesOf(buf), c.bytes);
    }
}

// Separates what the reader refuses from what it takes as empty: too few bytes for the count or
// for the values fail, while a count of 0 or below succeeds with no values.
TEST(ArrayValueForms, BinaryReadingOfIntArrays)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool ok;
        std::vector<int> values;
    };
    // 0xffffffff is -1 as a count and reads as an empty array, whereas 0xfffffffe among the values
    // is simply -2. The ninth byte of the "trailing" row lies beyond the single value promised and
    // does not make the read fail.
    const Case cases[] = {
        {"one value short", {2, 0, 0, 0, 5, 0, 0, 0}, false, {}},
        {"no count", {}, false, {}},
        {"half a count", {1, 0}, false, {}},
        {"count 0", {0, 0, 0, 0}, true, {}},
        {"negative count", {0xff, 0xff, 0xff, 0xff}, true, {}},
        {"exact", {2, 0, 0, 0, 7, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}, true, {7, -2}},
        {"trailing bytes stay unread", {1, 0, 0, 0, 7, 0, 0, 0, 9}, true, {7}},
        {"hostile count with 8 bytes left", {0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 2, 0, 0, 0}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlByteBuffer buf(c.bytes.data(), int(c.bytes.size()), CUtlByteBuffer::READ_ONLY);
        // Starts with a value that no row expects, so a reader that appended would be caught in
        // the rows that succeed.
        CUtlVector<int> read = MakeVector<int>({42});
        EXPECT_EQ(ReadValue(buf, read), c.ok);
        // What a failed read leaves in the array is not tested here.
        if (c.ok)
        {
            EXPECT_EQ(std::vector<int>(read.begin(), read.end()), c.values);
        }
    }
}

TEST(ArrayValueForms, TextFormsAreExact)
{
    struct Case
    {
        const char* name;
        int nTabs;
        // Null means no delimiter.
        const char* delimiter;
        std::function<bool(CUtlByteBuffer&)> write;
        std::string text;
    };
    // Ints go one to a line, each indented by the tab level, after an opening line break; a
    // delimiter follows each value but the last, as in "\n1,\n2\n". Handles have no text, so only
    // their indentation, delimiters and line breaks remain. An empty float array still writes its
    // line break, an empty matrix array nothing.
    const Case cases[] = {
        {"int_array at tab level 1", 1, nullptr,
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<int>({1, 2, 3})); }, "\n\t1\n\t2\n\t3\n"},
        {"empty float_array", 0, nullptr, [](CUtlByteBuffer& b) { return WriteValue(b, CUtlVector<float>()); }, "\n"},
        {"empty matrix_array", 0, nullptr, [](CUtlByteBuffer& b) { return WriteValue(b, CUtlVector<KMatrix>()); }, ""},
        {"int_array with a delimiter", 0, ",",
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<int>({1, 2})); }, "\n1,\n2\n"},
        {"element_array at tab level 1", 1, nullptr,
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<DmElementHandle_t>({1u, 2u})); }, "\n\t\n\t\n"},
        {"element_array with a delimiter", 0, ",",
         [](CUtlByteBuffer& b) { return WriteValue(b, MakeVector<DmElementHandle_t>({1u, 2u})); }, "\n,\n\n"},
        {"binary_array: blocks followed by a space", 0, nullptr,
         [](CUtlByteBuffer& b) {
             // The result is a line break, 01AB, a line break, a space, a line break and a space:
             // the empty block adds only a line break and its space. That space is what lets
             // BinaryBlockTextReading tell where a block ends.
             CUtlVector<CUtlBinaryBlock> v;
             v.AddToTail(Block({0x01, 0xab}));
             v.AddToTail(CUtlBinaryBlock());
             return WriteValue(b, v);
         },
         "\n01AB\n \n "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        for (int i = 0; i < c.nTabs; ++i)
            buf.Indent();
        // The delimiter is a setting outside the buffer and stays in force for later writes, so it
        // is taken back right after this one. The write in between is checked with EXPECT, which
        // carries on after a failure and so still reaches the reset.
        SetValueArrayDelimiter(c.delimiter);
        EXPECT_TRUE(c.write(buf));
        SetValueArrayDelimiter(nullptr);
        EXPECT_EQ(TextOf(buf), c.text);
    }
}

TEST(ArrayValueForms, TextReading)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        std::vector<int> values;
    };
    // Text holds no count: values are read until only white space is left, and blank or empty text
    // is therefore a valid empty array. Anything else that is no number fails the whole read, even
    // after good values.
    const Case cases[] = {
        {"only blanks", "  \n\t \r\n ", true, {}},
        {"empty", "", true, {}},
        {"values across lines", "\n 1\n\t2  3\r\n", true, {1, 2, 3}},
        {"a letter after two numbers", "1 2 x", false, {}},
        {"a delimiter is not skipped", "1,\n2\n", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlByteBuffer buf(c.text, int(strlen(c.text)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
        CUtlVector<int> read = MakeVector<int>({42});
        EXPECT_EQ(ReadValue(buf, read), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(std::vector<int>(read.begin(), read.end()), c.values);
        }
    }
}

// The delimiter is for output only. The text written here is "\n1,\n2,\n3\n", and the reader,
// which skips nothing but white space between values, fails at the first comma even though the
// delimiter came from the writer.
TEST(ArrayValueForms, DelimitedTextDoesNotReadBack)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    SetValueArrayDelimiter(",");
    ASSERT_TRUE(WriteValue(buf, MakeVector<int>({1, 2, 3})));
    SetValueArrayDelimiter(nullptr);
    CUtlVector<int> read;
    EXPECT_FALSE(ReadValue(buf, read));
}

TEST(ArrayValueForms, QuotedStringsWithSpacesRoundTrip)
{
    CUtlCharConversion* pOld = GetStringValueConversion();
    // With quotes a string may hold blanks or be empty; without them "two words" would read as two
    // values and "" would leave nothing to read. Both the write and the read have to run before
    // the old conversion is put back.
    SetStringValueConversion(GetDefaultCStringConversion());
    const CUtlVector<CUtlString> original =
        MakeVector<CUtlString>({CUtlString("two words"), CUtlString(""), CUtlString("tab\there")});
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(WriteValue(buf, original));
    CUtlVector<CUtlString> read;
    EXPECT_TRUE(ReadValue(buf, read));
    SetStringValueConversion(pOld);
    EXPECT_TRUE(read == original);
}

TEST(ArrayValueForms, BinaryBlockTextReading)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::vector<unsigned char>> blocks;
    };
    // A space ends a block, while line breaks and tabs within it are skipped: "0102", a new line
    // and "03" make one block of three bytes. In "\nAA\n \n \nBB\n " three spaces end three
    // blocks, the middle one without digits. The end of the text also ends a block, but not half a
    // pair, so "012" fails.
    const Case cases[] = {
        {"two blocks separated by a space", "0102 0304", true, {{1, 2}, {3, 4}}},
        {"a block across lines", "\n\t0102\n\t03\n\t ", true, {{1, 2, 3}}},
        {"empty text", "", true, {}},
        {"an empty block between two", "\nAA\n \n \nBB\n ", true, {{0xaa}, {}, {0xbb}}},
        {"not hex", "01 zz", false, {{1}}},
        {"half a pair at the end", "012", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUtlByteBuffer buf(c.text, int(strlen(c.text)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
        CUtlVector<CUtlBinaryBlock> read;
        EXPECT_EQ(ReadValue(buf, read), c.ok);
        // Blocks read before the failure are not compared.
        if (!c.ok)
            continue;
        // Stops the test on a wrong count, so that the index into the expected blocks below stays
        // in range.
        ASSERT_EQ(size_t(read.Count()), c.blocks.size());
        for (int i = 0; i < read.Count(); ++i)
        {
            const unsigned char* p = static_cast<const unsigned char*>(read[i].Get());
            EXPECT_EQ(std::vector<unsigned char>(p, p + read[i].Length()), c.blocks[size_t(i)]) << "block " << i;
        }
    }
}

// The writer puts out a count but no handles, so there is nothing from which a count of 1 could be
// filled and the read fails. Only a count of 0 or below, or text made up of white space, is
// accepted.
TEST(ArrayValueForms, ElementArraysReadOnlyAsEmpty)
{
    struct Case
    {
        const char* name;
        bool bText;
        std::vector<unsigned char> bytes;
        bool ok;
    };
    const Case cases[] = {
        {"binary count 0", false, {0, 0, 0, 0}, true},
        {"binary count 1", false, {1, 0, 0, 0}, false},
        {"binary negative count", false, {0xff, 0xff, 0xff, 0xff}, true},
        {"binary missing count", false, {}, false},
        {"text of blanks", true, {'\n', '\t', ' ', '\n'}, true},
        {"text with a character", true, {'\n', ' ', '1', '\n'}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int nFlags = CUtlByteBuffer::READ_ONLY | (c.bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        CUtlByteBuffer buf(c.bytes.data(), int(c.bytes.size()), nFlags);
        CUtlVector<DmElementHandle_t> read = MakeVector<DmElementHandle_t>({3u});
        EXPECT_EQ(ReadValue(buf, read), c.ok);
        // Holds for the failing rows as well: the handle put in beforehand is gone whether or not
        // the read succeeds.
        EXPECT_EQ(read.Count(), 0);
    }
}

TEST(ArrayValueForms, WritingIntoAFullExternalBufferFails)
{
    unsigned char memory[6];
    CUtlByteBuffer buf;
    // Two ints need 4 + 2 * 4 = 12 bytes. The count fits into these 6, the first value does not,
    // and the failure has to come back through WriteValue.
    buf.SetExternalBuffer(memory, int(sizeof(memory)), 0);
    EXPECT_FALSE(WriteValue(buf, MakeVector<int>({1, 2})));
}

}  // namespace

namespace
{
// A NUL byte is no white space, and an unquoted string read there takes nothing: the reader must stop.
TEST(ArrayValueForms, TextValueThatConsumesNothingFails)
{
    // An array of characters and not a literal, so sizeof gives exactly 4 and strlen, which would
    // stop at the zero, is not needed. The reader takes "a", skips the space and then stands at
    // the zero with "b" still ahead.
    const char text[] = {'a', ' ', '\0', 'b'};
    CUtlByteBuffer buf(text, int(sizeof(text)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    CUtlVector<CUtlString> read;
    EXPECT_FALSE(ReadValue(buf, read));
    // Leaves room for "a" and one empty value; a reader that went round again without moving
    // forward would exceed it.
    EXPECT_LE(read.Count(), 2);
}
}  // namespace
