/*
 * Checks how single values are written to and read from a CUtlByteBuffer, as text when the buffer
 * has the text flag and as raw bytes otherwise. The float text form is compared with printf and
 * strtod, further tests fix the exact text and byte layouts, and others feed readers with long,
 * damaged or oversized input. The closing tests write values and read them back through the same
 * pair of WriteValue and ReadValue. The conversion used for strings is shared by the whole
 * process: a test that sets it has to put back nullptr, because other tests expect unquoted
 * strings.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/utlbuffer.h"
#include "mathlib/quaternion.h"
#include "mathlib/valueforms.h"
#include "tests/fakes/limitedmemalloc.h"

namespace
{

const int kText = CUtlByteBuffer::TEXT_BUFFER;

// Copies from the start of the buffer to the put position. The length is passed explicitly so that
// zero bytes in binary output do not cut the string short, and the get position plays no part.
std::string BufferText(const CUtlByteBuffer& buf)
{
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

// Indents the buffer first, so forms that span several lines show their tabs. A failed write is
// reported here, and the text written so far is still returned.
template <typename T> std::string TextOf(const T& value, int nTabs = 0)
{
    CUtlByteBuffer buf(0, 0, kText);
    for (int i = 0; i < nTabs; ++i)
        buf.Indent();
    EXPECT_TRUE(WriteValue(buf, value));
    return BufferText(buf);
}

// Uses the same WriteValue as TextOf; leaving out the text flag is what selects the binary form.
template <typename T> std::string BytesOf(const T& value)
{
    CUtlByteBuffer buf;
    EXPECT_TRUE(WriteValue(buf, value));
    return BufferText(buf);
}

// Reads one value from read-only text.
template <typename T> bool ReadText(const std::string& text, T& value)
{
    CUtlByteBuffer buf(text.data(), int(text.size()), kText | CUtlByteBuffer::READ_ONLY);
    return ReadValue(buf, value);
}

std::string ReferenceFloatText(float f)
{
    char text[512];
    // Ten decimals are printed first, then trailing zeros and a point left bare are removed: 3
    // goes from "3.0000000000" over "3." to "3". The point stops the loop, so the zeros of 100
    // survive, and "inf" passes unchanged.
    int n = snprintf(text, sizeof(text), "%.10f", double(f));
    while (n > 0 && text[n - 1] == '0')
        --n;
    if (n > 0 && text[n - 1] == '.')
        --n;
    return std::string(text, size_t(n));
}

std::string FloatText(float f)
{
    char text[FLOAT_VALUE_TEXT_SIZE];
    // Builds the string from the returned length and so does not depend on a terminator.
    return std::string(text, size_t(FloatToValueText(f, text)));
}

float FloatFromBits(uint32_t bits)
{
    float f;
    // Copying the bytes gives the float with exactly this bit pattern; a numeric conversion would
    // change the value.
    memcpy(&f, &bits, sizeof(f));
    return f;
}

TEST(FloatValueText, Examples)
{
    struct Case { float value; const char* text; };
    // Small magnitudes round to zero but keep their sign, and large ones are written out in full
    // without an exponent. 0.1f is really 0.10000000149..., hence the last digits 15.
    const Case cases[] = {
        {2.5f, "2.5"},
        {3.0f, "3"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {100.0f, "100"},
        {-0.25f, "-0.25"},
        {0.1f, "0.1000000015"},
        {-1e-11f, "-0"},
        {1e-45f, "0"},
        {0.00048828125f, "0.0004882812"},  // an exact tie at the tenth place rounds to even
        {1e9f, "1000000000"},
        {FLT_MAX, "340282346638528859811704183484516925440"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatText(c.value), c.text) << c.text;
}

// The text must stay byte for byte what "%.10f" with trailing zeros cut gives; files depend on it.
TEST(FloatValueText, MatchesPrintfAcrossBitPatterns)
{
    int nMismatches = 0;
    // The counter has 64 bits because a 32-bit one could not exceed the limit and the loop would
    // not end. The step leaves about 215 thousand patterns spread over signs, exponents and
    // mantissas.
    for (uint64_t bits = 0; bits <= 0xffffffffull; bits += 19997)
    {
        float f = FloatFromBits(uint32_t(bits));
        if (std::isnan(f))
            continue;
        std::string expected = ReferenceFloatText(f);
        std::string actual = FloatText(f);
        // Mismatches are all counted, but only the first five are printed, so a broken formatter
        // does not flood the log.
        if (expected != actual && ++nMismatches <= 5)
            ADD_FAILURE() << std::hex << bits << ": " << actual << " instead of " << expected;
    }
    EXPECT_EQ(nMismatches, 0);
}

// Reading agrees with strtod narrowed to float, on the value and on how much text it takes.
TEST(FloatValueText, ParseAgreesWithStrtod)
{
    // Many rows end in something that only looks like a number: "1e+" takes just the 1, "0x" just
    // the 0, and "-.e1" nothing. 3.4028235e38 still rounds to FLT_MAX, while 3.4028236e38 lies
    // past the half-way point and becomes infinity.
    const char* texts[] = {
        "1.5",    "  -2.25", "+3",     "-0",      ".5",      "5.",     "1e3",     "1e+",   "1.5e-3x", "0x1p3",
        "0x",     "-0X1.8p1", "inf",   "-Infinity", "nan",   "1e400",  "-1e400",  "1e-400", "1e-40",   "3.4028236e38",
        "3.4028235e38", "-3.4028236e38", "1,5",   "\t\n7",  "+-5",   "-",       "",       "abc",   ".",       "-.e1",
        "340282346638528859811704183484516925440", "0.1000000015",
    };
    for (const char* text : texts)
    {
        char* pEnd;
        float expected = float(strtod(text, &pEnd));
        int nExpected = int(pEnd - text);
        // Starts at 1 so that text without a number must make the parser store 0, as strtod
        // returns.
        float actual = 1.0f;
        int nActual = ParseFloatValueText(text, text + strlen(text), &actual);
        EXPECT_EQ(nActual, nExpected) << text;
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(actual)) << text;
        }
        else
        {
            // Compares bits, because == would accept +0 where the text says -0.
            EXPECT_EQ(memcmp(&actual, &expected, sizeof(float)), 0) << text << ": " << actual << " vs " << expected;
        }
    }
    // The end pointer bounds the scan even when more digits follow.
    const char* digits = "12345";
    float f;
    // With only two characters in reach, "12345" must be read as 12.
    EXPECT_EQ(ParseFloatValueText(digits, digits + 2, &f), 2);
    EXPECT_EQ(f, 12.0f);
}

// The written form's own reader gives what the general reader gives, or refuses the text: every
// float and tuple as written, and texts around the form's edges (long digit runs cross the eight-byte
// steps of the digit scan).
TEST(ValueText, WrittenFormReaderAgreesOrRefuses)
{
    // The first argument supplies only the type. The written-form reader returns the position
    // after the value, or null to refuse; bTaken says which is expected. When it accepts, the
    // general reader must stop at the same character and produce the same bytes, so either can
    // stand in for the other.
    const auto check = [](auto value, const std::string& text, bool bTaken) {
        using T = decltype(value);
        // The closing quote gives the readers a character after the value that cannot belong to
        // it.
        const std::string quoted = text + "\"";
        T written{}, general{};
        const char* pEnd = quoted.data() + quoted.size();
        const char* pWritten = ValueLineFromWrittenText(quoted.data(), pEnd, written);
        EXPECT_EQ(pWritten != nullptr, bTaken) << text;
        if (!pWritten)
            return;
        ValueTextCursor_t cursor{quoted.data(), pEnd, false};
        EXPECT_TRUE(ValueLineFromText(cursor, general)) << text;
        EXPECT_EQ(cursor.p, pWritten) << text;
        EXPECT_EQ(memcmp(&written, &general, sizeof(T)), 0) << text;
    };
    for (uint64_t bits = 0; bits <= 0xffffffffull; bits += 7919 * 13)
    {
        const float f = FloatFromBits(uint32_t(bits));
        // Below 1e9 the text has at most nine digits before the point and ten after it, and the
        // written-form reader must accept each such text, not just agree with the general one.
        if (std::isfinite(f) && std::fabs(f) < 1e9f)
            check(0.0f, FloatText(f), true);
    }
    // Signs, blanks, exponents and hex digits that the writer does not produce are refused and
    // left to the general reader. So are numbers with too many digits: 9007199254740993 is 2^53 +
    // 1, which a double cannot hold exactly, while the fifteen digits of 123456789012345 fit.
    const struct
    {
        const char* m_pText;
        bool m_bTaken;
    } floats[] = {
        {"0", true},           {"-0", true},        {"12345678.5", true},     {"0.0000000001", true},
        {"123456789012345", true}, {"1234567890123456789012", false}, {"1e3", false}, {"0x10", false},
        {" 1", false},         {"+1", false},       {".", false},             {"-", false},
        {"9007199254740993", false},  {"1.00000000000000000000001", false},
    };
    for (const auto& c : floats)
        check(0.0f, c.m_pText, c.m_bTaken);
    check(Vector(), "1.5 -2 0.25", true);
    // Exactly one blank may separate the components, as in written text; a second one or a missing
    // component means refusal.
    check(Vector(), "1.5  -2 0.25", false);
    check(Vector(), "1.5 -2", false);
    check(Quaternion(), "0 0 0.7071067812 0.7071067812", true);
    check(Vector2D(), "0.5 1e2", false);
    // One below the smallest int: the text is accepted, so both readers must produce the same
    // out-of-range result. "12.5" must likewise leave both at the same position.
    check(0, "-2147483649", true);
    check(0, "1234567890123456789", false);
    check(0, "12.5", true);
}

TEST(ValueText, WrittenForms)
{
    EXPECT_EQ(TextOf(-42), "-42");
    EXPECT_EQ(TextOf(true), "1");
    EXPECT_EQ(TextOf(false), "0");
    EXPECT_EQ(TextOf(Color(1, 2, 3, 255)), "1 2 3 255");
    EXPECT_EQ(TextOf(Vector(1.0f, 2.5f, -3.0f)), "1 2.5 -3");
    EXPECT_EQ(TextOf(Vector2D(0.5f, -0.0f)), "0.5 -0");
    EXPECT_EQ(TextOf(Vector4D(1, 2, 3, 4)), "1 2 3 4");
    EXPECT_EQ(TextOf(QAngle(90, 0, -45)), "90 0 -45");
    EXPECT_EQ(TextOf(Quaternion(0, 0, 0, 1)), "0 0 0 1");
    KMatrix identity;
    IdentityKMatrix(identity);
    // The matrix begins on a new line, each row takes the buffer's current indentation, and a
    // newline ends it.
    EXPECT_EQ(TextOf(identity, 1), "\n\t1 0 0 0\n\t0 1 0 0\n\t0 0 1 0\n\t0 0 0 1\n");
    EXPECT_EQ(TextOf(CUtlBinaryBlock()), "\n");
    // A line of hex holds 40 bytes, or 80 digits, so 41 bytes are the shortest block that needs a
    // second line.
    std::vector<unsigned char> bytes(41);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::string hex;
    for (unsigned char b : bytes)
    {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02X", b);
        hex += pair;
    }
    EXPECT_EQ(TextOf(CUtlBinaryBlock(bytes.data(), 41)), "\n" + hex.substr(0, 80) + "\n" + hex.substr(80) + "\n");
    DmUniqueId_t id;
    for (int i = 0; i < 16; ++i)
        id.m_Value[i] = uint8_t(i);
    // The first three groups are numbers stored low byte first, so bytes 0 to 3 appear as
    // 03020100; the remaining bytes are written in storage order.
    EXPECT_EQ(TextOf(id), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    EXPECT_EQ(TextOf(CUtlString("a b")), "a b");  // no conversion: raw
}

TEST(ValueText, TimeForms)
{
    struct Case { int32_t ticks; const char* text; };
    // One second is 10,000 ticks, and four decimals show each tick. -5000 is the case where the
    // whole seconds are 0 and the sign would be lost if it came from them; INT32_MIN has no
    // positive counterpart in 32 bits.
    const Case cases[] = {
        {15000, "1.5000"},        {-15000, "-1.5000"},       {-5000, "-0.5000"},       {0, "0.0000"},
        {1, "0.0001"},            {-1, "-0.0001"},           {INT32_MAX, "214748.3647"}, {INT32_MIN + 1, "-214748.3647"},
        {INT32_MIN, "-214748.3648"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TextOf(DmeTime_t(c.ticks)), c.text);
        // Starts from an unrelated time, so a reader that returned true without storing anything
        // would be noticed.
        DmeTime_t back(12345);
        EXPECT_TRUE(ReadText(c.text, back)) << c.text;
        EXPECT_EQ(back.GetTenthsOfMS(), c.ticks) << c.text;
    }
}

TEST(ValueText, TimeReads)
{
    struct Case { const char* text; bool ok; int32_t ticks; };
    // Decimals past the fourth are cut off, not rounded: 1.23456 gives 12345. The limits are those
    // of a 32-bit tick count, so 214748.3647 is accepted and one tick more fails. In these rows a
    // number may start with its point only at the very beginning of the text, not after a blank or
    // a sign.
    const Case cases[] = {
        {".5", true, 5000},           {"2", true, 20000},            {"1.23456", true, 12345},
        {"  3.25", true, 32500},      {"+2", true, 20000},           {"1.", true, 10000},
        {"-0.5", true, -5000},        {"-0", true, 0},               {"214748.3647", true, INT32_MAX},
        {"214749", false, 0},         {"-214749", false, 0},         {"214748.3648", false, 0},
        {"-214748.3649", false, 0},   {"99999999999999999999", false, 0}, {"-99999999999999999999", false, 0},
        {"abc", false, 0},            {" .5", false, 0},             {"-.5", false, 0},
        {"", false, 0},               {"- 1", false, 0},
    };
    for (const Case& c : cases)
    {
        DmeTime_t t(777);
        EXPECT_EQ(ReadText(c.text, t), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(t.GetTenthsOfMS(), c.ticks) << c.text;
        }
    }
}

// However many blanks and leading zeros come first, the whole number is read, and reading stops
// right after it.
TEST(ValueText, LongNumberForms)
{
    const std::string zeros(130, '0'), blanks(200, ' '), nines(30, '9');
    const std::string rest = " 7";
    // The text is followed by " 7", and the get position must end right before that blank. A
    // reader that gives up early, or runs on into the next number, fails here even if its value is
    // right. The second argument chooses the type and a starting value that differs from the
    // expected one.
    const auto readsTo = [&](const std::string& text, auto value, auto expected) {
        const std::string all = text + rest;
        CUtlByteBuffer buf(all.data(), int(all.size()), kText | CUtlByteBuffer::READ_ONLY);
        EXPECT_TRUE(ReadValue(buf, value)) << text;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(buf.TellGet(), int(text.size())) << text;
    };
    readsTo(zeros + "5.0000", DmeTime_t(1), DmeTime_t(50000));
    readsTo("-" + zeros + "2.5", DmeTime_t(1), DmeTime_t(-25000));
    readsTo(blanks + "1.5", DmeTime_t(1), DmeTime_t(15000));
    // The zeros after the fourth decimal have no effect on the ticks but still belong to the
    // number and must be consumed.
    readsTo(blanks + "-" + zeros + "0.0001" + zeros, DmeTime_t(1), DmeTime_t(-1));
    readsTo(zeros + "42", 1, 42);
    readsTo(blanks + "-" + zeros + "7", 1, -7);
    // An int that is too large stops at the nearest limit and the read succeeds, unlike a time,
    // which fails when out of range.
    readsTo(zeros + nines, 1, INT32_MAX);
    readsTo(blanks + "-" + nines, 1, INT32_MIN);
    readsTo(zeros + "1", false, true);
    readsTo(zeros + "1.5", 0.0f, 1.5f);
    readsTo(blanks + "-2.25", 0.0f, -2.25f);
    // The point is followed by 130 zeros and a 1, which is 10^-131; the exponent 131 brings it
    // back to 1. Dropping digits or the exponent from a long text would give 0 or a wrong power.
    readsTo("0." + zeros + "1e131", 0.0f, 1.0f);
    readsTo(zeros + "1" + blanks + zeros + "2 3", Vector(), Vector(1, 2, 3));
    readsTo(blanks + zeros + "10 " + zeros + "20 30 " + blanks + "40", Color(), Color(10, 20, 30, 40));

    // Too large, or no number at all, however long the text.
    DmeTime_t t(1);
    EXPECT_FALSE(ReadText(zeros + "214749", t));
    EXPECT_FALSE(ReadText(blanks, t));
    int n = 1;
    EXPECT_FALSE(ReadText(blanks + "x", n));
}

TEST(ValueText, ReadResults)
{
    Color color(9, 9, 9, 9);
    // Three of four components are not enough for success, yet the ones found are stored and the
    // missing alpha becomes 255 instead of keeping its old 9.
    EXPECT_FALSE(ReadText("10 20 30", color));
    EXPECT_EQ(color, Color(10, 20, 30, 255));
    EXPECT_TRUE(ReadText("256 -1 7\n8", color));
    // Components keep their low eight bits and are not clamped: 256 becomes 0 and -1 becomes 255.
    // A newline separates numbers as well as a blank does.
    EXPECT_EQ(color, Color(0, 255, 7, 8));

    bool b = false;
    EXPECT_TRUE(ReadText("2", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(ReadText(" 0", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(ReadText("x", b));

    int n = 5;
    // Reading stops at the first character that cannot continue the number, and what came before
    // it counts.
    EXPECT_TRUE(ReadText("12abc", n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(ReadText("abc", n));

    float f = 5.0f;
    EXPECT_FALSE(ReadText("x", f));
    // A failed float read stores 0, so the old value is gone even though the call returned false.
    EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(ReadText("", f));

    Vector v(7, 7, 7);
    EXPECT_FALSE(ReadText("1 x 3", v));
    // The first component that cannot be read ends the scan: it and those after it become 0, and
    // the 3 is not picked up.
    EXPECT_EQ(v, Vector(1, 0, 0));
    EXPECT_FALSE(ReadText("1 2", v));
    EXPECT_TRUE(ReadText("1\n\t2   -3e1", v));
    EXPECT_EQ(v, Vector(1, 2, -30));

    Quaternion q;
    EXPECT_TRUE(ReadText("0 0 0 2", q));
    // Rotations are normalized on reading, so w = 2 comes back as 1.
    EXPECT_EQ(q.w, 1.0f);

    KMatrix m;
    EXPECT_FALSE(ReadText("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", m));
    // Fifteen numbers fill the matrix row by row up to [3][2]; the missing last one is set to 0
    // and the read fails.
    EXPECT_EQ(m[3][2], 15.0f);
    EXPECT_EQ(m[3][3], 0.0f);
}

TEST(ValueText, ReaderAfterErrorFailsAtOnce)
{
    CUtlByteBuffer buf("1 2", 3, kText | CUtlByteBuffer::READ_ONLY);
    char bytes[8];
    // Asking for 8 of 3 bytes puts the buffer into its error state, which later reads have to
    // notice before they parse anything.
    buf.GetBytes(bytes, 8);  // past the end: get overflow
    ASSERT_FALSE(buf.IsValid());
    KMatrix m;
    m[0][0] = 42.0f;
    EXPECT_FALSE(ReadValue(buf, m));
    // The matrix keeps its 42: a reader that starts on a failed buffer leaves the value alone,
    // whereas one that fails while parsing overwrites components with 0.
    EXPECT_EQ(m[0][0], 42.0f);
    float f;
    EXPECT_FALSE(ReadValue(buf, f));
    DmeTime_t t;
    EXPECT_FALSE(ReadValue(buf, t));
}

TEST(ValueText, ObjectIdReads)
{
    DmUniqueId_t id;
    // Blanks on both sides and upper-case digits are accepted, although the writer produces
    // neither.
    EXPECT_TRUE(ReadText("  03020100-0504-0706-0809-0A0B0C0D0E0F  ", id));
    EXPECT_EQ(id.m_Value[15], 15);
    const char* bad[] = {"not-an-id", "03020100-0504-0706-0809-0a0b0c0d0e0", "", "   ",
                         "03020100-0504-0706-0809-0a0b0c0d0e0f0a0b0c0d0e0f0a0b0c0d0e0f"};
    for (const char* text : bad)
    {
        // Puts a nonzero byte back before each attempt, so the id can end up invalid only through
        // this read and not through the previous one.
        id.m_Value[0] = 1;
        EXPECT_FALSE(ReadText(text, id)) << text;
        EXPECT_FALSE(IsObjectIdValid(id)) << text;
    }
}

TEST(ValueText, QuotedStrings)
{
    // With this conversion set, strings are written in quotes with escapes and must be quoted to
    // be read. Without one, as after the reset below, reading skips blanks and takes characters up
    // to the next blank.
    SetStringValueConversion(GetDefaultCStringConversion());
    EXPECT_EQ(TextOf(CUtlString("a\"b\n")), "\"a\\\"b\\n\"");
    CUtlString s;
    EXPECT_TRUE(ReadText("  \"a\\\"b\\n\" rest", s));
    EXPECT_STREQ(s.Get(), "a\"b\n");
    EXPECT_TRUE(ReadText("\"\"", s));
    EXPECT_STREQ(s.Get(), "");
    // No opening quote, or no closing one: nothing was read, and the reader says so.
    EXPECT_FALSE(ReadText("plain", s));
    EXPECT_FALSE(ReadText("\"open", s));
    EXPECT_FALSE(ReadText("", s));
    SetStringValueConversion(nullptr);
    EXPECT_TRUE(ReadText("  token rest", s));
    EXPECT_STREQ(s.Get(), "token");
}

TEST(ValueText, BinaryBlockReads)
{
    struct Case { const char* text; bool ok; std::vector<uint8_t> bytes; int getAfter; };
    // Whitespace between bytes is skipped, and the get position ends after the last thing
    // accepted. In "0A B C" that is the blank after 0A, giving 3; in "0a1" the single digit is
    // left unread at 2. Finding no hex digits still counts as success, with an empty block.
    const Case cases[] = {
        {"\n0A0b\n\t0C\n", true, {0x0a, 0x0b, 0x0c}, 10},
        {"0A B C", true, {0x0a}, 3},       // a byte's digits split by a blank stop decoding
        {"", true, {}, 0},
        {"zz", true, {}, 0},
        {"0a1", true, {0x0a}, 2},
    };
    for (const Case& c : cases)
    {
        CUtlByteBuffer buf(c.text, int(strlen(c.text)), kText | CUtlByteBuffer::READ_ONLY);
        CUtlBinaryBlock block(1, 0);
        EXPECT_EQ(ReadValue(buf, block), c.ok) << c.text;
        // Has to be an ASSERT: with a wrong length the memcmp below could read past the end of the
        // block.
        ASSERT_EQ(block.Length(), int(c.bytes.size())) << c.text;
        if (!c.bytes.empty())
        {
            EXPECT_EQ(memcmp(block.Get(), c.bytes.data(), c.bytes.size()), 0) << c.text;
        }
        EXPECT_EQ(buf.TellGet(), c.getAfter) << c.text;
    }
}

// A value larger than the memory there is fails its read; nothing is written past the room the
// value had, and with the memory back the same text reads.
TEST(ValueText, ValuesBeyondTheMemoryFailTheRead)
{
    const std::string chars(200, 'x');
    std::string hex;
    for (int i = 0; i < 200; ++i)
        hex += "AB";
    // The length prefix is four bytes, low byte first: 0xc8 is 200, the size of the payload added
    // next. The explicit 4 keeps its zero bytes in the string.
    std::string binary("\xc8\x00\x00\x00", 4);
    binary += chars;

    SetStringValueConversion(GetDefaultCStringConversion());
    CUtlString s("short");
    CUtlBinaryBlock text, bytes;
    text.Set("old", 3);
    bytes.Set("old", 3);
    {
        // The limit lasts until the end of this block, so the reads after it have memory again. It
        // is too small for the 200-byte values, while each target already holds a short one.
        CLimitedMemAlloc limit(64);
        EXPECT_FALSE(ReadText("\"" + chars + "\"", s));
        EXPECT_FALSE(ReadText(hex, text));
        CUtlByteBuffer buf(binary.data(), int(binary.size()), CUtlByteBuffer::READ_ONLY);
        EXPECT_FALSE(ReadValue(buf, bytes));
    }
    // The two kinds of target differ after a failure: the string keeps its old text, while the
    // block read from binary is left empty.
    EXPECT_STREQ(s.Get(), "short");
    EXPECT_EQ(bytes.Length(), 0);

    EXPECT_TRUE(ReadText("\"" + chars + "\"", s));
    EXPECT_EQ(s.Get(), chars);
    EXPECT_TRUE(ReadText(hex, text));
    EXPECT_EQ(text.Length(), 200);
    CUtlByteBuffer buf(binary.data(), int(binary.size()), CUtlByteBuffer::READ_ONLY);
    EXPECT_TRUE(ReadValue(buf, bytes));
    EXPECT_EQ(bytes.Length(), 200);
    SetStringValueConversion(nullptr);
}

TEST(ValueBinary, Layouts)
{
    // Numbers are stored low byte first. The expected strings carry explicit lengths because
    // several contain zero bytes, at which a plain literal would end.
    EXPECT_EQ(BytesOf(0x01020304), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(BytesOf(true), std::string("\x01", 1));
    EXPECT_EQ(BytesOf(Color(1, 2, 3, 4)), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(BytesOf(1.0f), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(BytesOf(Vector(1, 1, 1)).size(), 12u);
    EXPECT_EQ(BytesOf(KMatrix()).size(), 64u);
    // A string is stored with its terminator, so "ab" takes three bytes; a block has a four-byte
    // length in front instead and may contain zeros.
    EXPECT_EQ(BytesOf(CUtlString("ab")), std::string("ab\0", 3));
    EXPECT_EQ(BytesOf(CUtlBinaryBlock("xyz", 3)), std::string("\x03\x00\x00\x00xyz", 7));
    EXPECT_EQ(BytesOf(DmeTime_t(-2)), std::string("\xfe\xff\xff\xff", 4));
}

TEST(ValueBinary, BlockLengthChecked)
{
    struct Case { std::string bytes; bool ok; int length; };
    // The announced length has to be checked against the bytes that remain before anything is
    // allocated. 0xe8 0x03 is 1000, far more than the 3 bytes that follow, and the last row does
    // not even hold the four bytes of the length itself.
    const Case cases[] = {
        {std::string("\x03\x00\x00\x00xyz", 7), true, 3},
        {std::string("\x00\x00\x00\x00", 4), true, 0},
        {std::string("\xff\xff\xff\xff", 4), false, 0},           // negative
        {std::string("\xe8\x03\x00\x00xyz", 7), false, 0},        // 1000 bytes announced, 3 present
        {std::string("\xff\xff\xff\x7f", 4), false, 0},           // would be a 2 GB allocation
        {std::string("\x01\x00", 2), false, 0},                   // no room for the length
    };
    for (const Case& c : cases)
    {
        CUtlByteBuffer buf(c.bytes.data(), int(c.bytes.size()), CUtlByteBuffer::READ_ONLY);
        CUtlBinaryBlock block("old", 3);
        EXPECT_EQ(ReadValue(buf, block), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(block.Length(), c.length);
        }
        else
        {
            // A bad length also puts the buffer into its error state, so later reads from it fail
            // too.
            EXPECT_FALSE(buf.IsValid());
        }
    }
    int n;
    CUtlByteBuffer shortBuf("\x01\x02", 2, CUtlByteBuffer::READ_ONLY);
    // An int needs four bytes, and two must not yield a partial value.
    EXPECT_FALSE(ReadValue(shortBuf, n));
}

// Several values in one buffer, as arrays and elements store them: each reader must stop where its value
// ends. Hex text runs on into the next block, so blocks are read back one buffer each (files quote them).
template <typename T, typename Eq> void CheckRoundTrips(const std::vector<T>& values, Eq equal, bool bShareBuffer = true)
{
    for (bool bText : {false, true})
    {
        CUtlByteBuffer shared(0, 0, bText ? kText : 0);
        for (size_t i = 0; i < values.size(); ++i)
        {
            CUtlByteBuffer own(0, 0, bText ? kText : 0);
            CUtlByteBuffer& buf = bShareBuffer ? shared : own;
            ASSERT_TRUE(WriteValue(buf, values[i]));
            // Text values need something between them, or the digits of two neighbours would run
            // together.
            if (bText)
                buf.PutChar('\n');
            // With a shared buffer, nothing is read until the last value is written; the loop
            // below then reads them back from the first on. With separate buffers each value is
            // read at once, and j covers just i.
            if (bShareBuffer && i + 1 < values.size())
                continue;
            for (size_t j = bShareBuffer ? 0 : i; j <= i; ++j)
            {
                T back{};
                ASSERT_TRUE(ReadValue(buf, back)) << (bText ? "text " : "binary ") << j << "\n" << BufferText(buf);
                EXPECT_TRUE(equal(back, values[j])) << (bText ? "text " : "binary ") << j << "\n" << BufferText(buf);
            }
        }
    }
}

// Shorthand for types whose own == is strict enough. Floats, matrices and ids pass their own
// comparison instead.
template <typename T> void CheckRoundTrips(const std::vector<T>& values)
{
    CheckRoundTrips(values, [](const T& a, const T& b) { return a == b; });
}

bool SameFloat(float a, float b)
{
    // NaN differs from itself, and its text does not preserve which NaN it was, so one NaN matches
    // another. Other floats must agree bit for bit, including the sign of zero.
    return std::isnan(a) ? std::isnan(b) : memcmp(&a, &b, sizeof(float)) == 0;
}

TEST(ValueForms, EveryScalarTypeRoundTrips)
{
    const float inf = std::numeric_limits<float>::infinity();
    CheckRoundTrips<int>({0, -1, 7, INT32_MAX, INT32_MIN});
    // Ten decimals hold these exactly; smaller magnitudes lose digits by design.
    CheckRoundTrips<float>({0.0f, -0.0f, 1.5f, 0.1f, -123.456f, 1e-3f, 16777216.0f, FLT_MAX, -inf,
                            std::numeric_limits<float>::quiet_NaN()},
                           SameFloat);
    CheckRoundTrips<bool>({true, false});
    CheckRoundTrips<Color>({Color(), Color(1, 2, 3, 4), Color(255, 0, 128, 255)});
    CheckRoundTrips<Vector2D>({Vector2D(0.5f, -2), Vector2D(1e6f, 0.25f)});
    CheckRoundTrips<Vector>({Vector(1, 2.5f, -3), Vector(0.1f, 0.2f, 0.3f)});
    CheckRoundTrips<Vector4D>({Vector4D(1, 2, 3, 4), Vector4D(-0.75f, 0, 8, 1e5f)});
    CheckRoundTrips<QAngle>({QAngle(90, -180, 45.5f)});
    // Rotations come out of a read normalized, and a normalized one reads back with the same bits.
    std::vector<Quaternion> rotations = {Quaternion(0, 0, 0, 1), Quaternion(0.5f, -0.5f, 0.5f, -0.5f)};
    for (const Quaternion& q : {Quaternion(0, 0, 0.7282f, 0.6854f), Quaternion(1, 2, 3, 4), Quaternion(-0.3f, 0.1f, 5, 2),
                                Quaternion(0.25f, 0.75f, -0.5f, 0.125f)})
    {
        // Reading normalizes but writing does not, so an input such as (1, 2, 3, 4) has to be
        // scaled first; otherwise the value read back would be shorter than the one it is compared
        // with.
        Quaternion unit = q;
        NormalizeQuaternion(unit);
        rotations.push_back(unit);
    }
    CheckRoundTrips<Quaternion>(rotations);
    KMatrix m;
    // Gives -3 to 4.5 in steps of one half, which the decimal text holds exactly.
    for (int i = 0; i < 16; ++i)
        m.Base()[i] = float(i) * 0.5f - 3.0f;
    CheckRoundTrips<KMatrix>({m, KMatrix()}, [](const KMatrix& a, const KMatrix& b) {
        return memcmp(a.Base(), b.Base(), sizeof(float) * 16) == 0;
    });
    // The empty string and the one with blanks, quotes and newlines survive as text only when
    // quoted and escaped.
    SetStringValueConversion(GetDefaultCStringConversion());
    CheckRoundTrips<CUtlString>({CUtlString(""), CUtlString("plain"), CUtlString("q\"uote\\ tab\t nl\n")});
    SetStringValueConversion(nullptr);
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(255 - i);
    // The final false gives each block its own buffer. The sizes cover an empty block, a single
    // byte, one byte past a full hex line, and several lines.
    CheckRoundTrips<CUtlBinaryBlock>({CUtlBinaryBlock(), CUtlBinaryBlock("\x01", 1),
                                      CUtlBinaryBlock(bytes.data(), 41), CUtlBinaryBlock(bytes.data(), 100)},
                                     [](const CUtlBinaryBlock& a, const CUtlBinaryBlock& b) { return a == b; }, false);
    DmUniqueId_t seq, zero;
    for (int i = 0; i < 16; ++i)
        seq.m_Value[i] = uint8_t(i * 17);
    ClearObjectId(&zero);
    // The cleared id is not treated as an error: it must be written and read back successfully
    // like an ordinary one.
    CheckRoundTrips<DmUniqueId_t>({seq, zero},
                                  [](const DmUniqueId_t& a, const DmUniqueId_t& b) { return IsObjectIdEqual(a, b); });
    // The limits and the invalid marker have no special form and must come back as the same tick
    // counts.
    CheckRoundTrips<DmeTime_t>({DmeTime_t(0), DmeTime_t(15000), DmeTime_t(-5000), DmeTime_t(1), DMETIME_MAXTIME,
                                DMETIME_MINTIME, DMETIME_INVALID});
}

}  // namespace
