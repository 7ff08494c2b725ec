#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "foundation/fmtstr.h"
#include "foundation/strtools.h"

namespace
{
int Sign(int v) { return (v > 0) - (v < 0); }
} // namespace

TEST(StrTools, Comparisons)
{
    struct Case
    {
        const char* a;
        const char* b;
        int n;
        int exact, exactN, noCase, noCaseN; // signs
    };
    const Case cases[] = {
        {"abc", "abc", 3, 0, 0, 0, 0},
        {"abc", "ABC", 3, 1, 1, 0, 0},
        {"a", "B", 1, 1, 1, -1, -1},          // a before b regardless of case
        {"B", "a", 1, -1, -1, 1, 1},
        {"abc", "abd", 2, -1, 0, -1, 0},      // n stops before the difference
        {"ab", "abc", 5, -1, -1, -1, -1},     // shorter first
        {"\xe9", "a", 1, 1, -1, 1, -1},       // above 127: unsigned after, signed before
        {"a\0x", "a\0y", 3, 0, 0, 0, 0},      // stops after a common terminator
        {"[", "a", 1, -1, -1, -1, 1},         // '[' sorts before 'a' but after 'A'
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(K_CompareStrings(c.a, c.b), c.exact);
        EXPECT_EQ(K_CompareStringsN(c.a, c.b, c.n), c.exactN);
        EXPECT_EQ(Sign(K_CompareStringsNoCase(c.a, c.b)), c.noCase);
        EXPECT_EQ(K_CompareStringsNoCaseN(c.a, c.b, c.n), c.noCaseN);
    }
    // The no-case comparison answers the difference of the folded characters.
    EXPECT_EQ(K_CompareStringsNoCase("abc", "ABE"), 'c' - 'e');
    EXPECT_EQ(K_CompareStringsNoCase("abc", "AB"), 'c');
}

TEST(StrTools, StringLessNoCaseOrdersNullLast)
{
    const char* a = "alpha";
    const char* B = "BETA";
    const char* none = nullptr;
    EXPECT_TRUE(StringLessNoCase(a, B));
    EXPECT_FALSE(StringLessNoCase(B, a));
    EXPECT_TRUE(StringLessNoCase(a, none));
    EXPECT_FALSE(StringLessNoCase(none, a));
    EXPECT_FALSE(StringLessNoCase(none, none));
}

TEST(StrTools, Searching)
{
    const char* s = "Path/To/File.Ext";
    EXPECT_EQ(K_FindLastChar(s, '/'), s + 7);
    EXPECT_EQ(K_FindLastChar(s, 'z'), nullptr);
    EXPECT_EQ(K_FindSubstring(s, "To"), s + 5);
    EXPECT_EQ(K_FindSubstring(s, "to"), nullptr);

    struct Case
    {
        const char* s;
        const char* sub;
        int n;
        int at;   // -1: null, for the unbounded search
        int atN;  // -1: null, within the first n characters
    };
    const Case cases[] = {
        {"Hello World", "WORLD", 11, 6, 6},
        {"Hello World", "WORLD", 10, 6, -1}, // match must end within n
        {"Hello World", "lo w", 5, 3, -1},
        {"aaab", "AAB", 4, 1, 1},            // restarts after a partial match
        {"abc", "", 3, -1, -1},
        {"", "a", 3, -1, -1},
        {"abc", "abcd", 9, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.s) + " / " + c.sub);
        const char* r = K_FindSubstringNoCase(c.s, c.sub);
        EXPECT_EQ(r, c.at < 0 ? nullptr : c.s + c.at);
        r = K_FindSubstringNoCaseN(c.s, c.sub, c.n);
        EXPECT_EQ(r, c.atN < 0 ? nullptr : c.s + c.atN);
    }
    EXPECT_EQ(K_FindSubstringNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(K_FindSubstringNoCase("a", nullptr), nullptr);
    char writable[] = "xYz";
    char* w = K_FindSubstringNoCase(writable, "yz");
    EXPECT_EQ(w, writable + 1);

    EXPECT_STREQ(K_FindCharN("abcdef", 'd', 4), "def");
    EXPECT_EQ(K_FindCharN("abcdef", 'd', 3), nullptr);
    const char* t = "ab\0cd";
    EXPECT_EQ(K_FindCharN(t, 'c', 5), nullptr); // stops at the terminator
    EXPECT_EQ(K_FindCharN(t, 'b', 2), t + 1);
    EXPECT_EQ(K_FindCharN(t, 'b', 1), nullptr);

    EXPECT_STREQ(K_SkipPrefix("-option", "-opt"), "ion");
    EXPECT_EQ(K_SkipPrefix("-option", "-OPT"), nullptr);
    EXPECT_EQ(K_SkipPrefix("-o", "-opt"), nullptr);
    EXPECT_STREQ(K_SkipPrefixNoCase("-option", "-OPT"), "ion");
    EXPECT_STREQ(K_SkipPrefixNoCase("abc", ""), "abc");
    EXPECT_EQ(K_SkipPrefixNoCase("ab", "abc"), nullptr);
}

TEST(StrTools, CopyAlwaysTerminatesAndCutsSilently)
{
    struct Case
    {
        const char* src;
        int size;
        const char* expect;
    };
    const Case cases[] = {
        {"hello", 10, "hello"},
        {"hello", 6, "hello"},
        {"hello", 5, "hell"},
        {"hello", 1, ""},
    };
    for (const Case& c : cases)
    {
        char buf[16];
        memset(buf, 'x', sizeof(buf));
        K_CopyString(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.expect) << c.size;
        EXPECT_EQ(buf[c.size], 'x') << "wrote past the size " << c.size;
    }
    char untouched[2] = {'q', 0};
    K_CopyString(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], 'q');
}

TEST(StrTools, AppendRespectsSizeAndCount)
{
    struct Case
    {
        const char* start;
        const char* src;
        int size;
        int maxChars;
        const char* expect;
    };
    const Case cases[] = {
        {"ab", "cdef", 16, -1, "abcdef"},
        {"ab", "cdef", 16, 2, "abcd"},
        {"ab", "cdef", 5, -1, "abcd"},
        {"ab", "cdef", 5, 1, "abc"},
        {"abcd", "ef", 5, -1, "abcd"}, // full: nothing appended
        {"", "xyz", 3, -1, "xy"},
        {"ab", "cd", 16, 0, "ab"},
    };
    for (const Case& c : cases)
    {
        char buf[32];
        memset(buf, 'x', sizeof(buf));
        strcpy(buf, c.start);
        K_AppendString(buf, c.src, c.size, c.maxChars);
        EXPECT_STREQ(buf, c.expect) << c.start << "+" << c.src;
        EXPECT_EQ(buf[c.size], 'x');
    }
}

TEST(StrTools, FormatReportsCutBySize)
{
    char buf[16];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(K_FormatString(buf, 8, "%s", "0123456789"), 8);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(buf[8], 'x');

    EXPECT_EQ(K_FormatString(buf, 16, "%d-%s", 42, "ok"), 5);
    EXPECT_STREQ(buf, "42-ok");
    EXPECT_EQ(K_FormatString(buf, 5, "%d-%s", 42, "ok"), 5); // exactly one too long
    EXPECT_STREQ(buf, "42-o");

    buf[0] = 'q';
    EXPECT_EQ(K_FormatString(buf, 0, "abc"), 0);
    EXPECT_EQ(buf[0], 'q');
}

namespace
{
int FormatReport(char* dst, int size, bool* truncated, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = K_FormatStringVReportTruncation(dst, size, format, args, truncated);
    va_end(args);
    return r;
}
} // namespace

TEST(StrTools, FormatReportsTruncationFlag)
{
    char buf[8];
    bool cut = true;
    EXPECT_EQ(FormatReport(buf, 8, &cut, "%s", "short"), 5);
    EXPECT_FALSE(cut);
    EXPECT_EQ(FormatReport(buf, 8, &cut, "%s", "much too long"), 8);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(buf, "much to");
    EXPECT_EQ(FormatReport(buf, 8, nullptr, "%s", "much too long"), 8);
}

TEST(StrTools, FormatUsesClassicLocaleForNumbers)
{
    // A comma-decimal locale must not leak into written numbers; skip where none is installed.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE.utf8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    char buf[32];
    K_FormatString(buf, sizeof(buf), "%.2f", 1.5);
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(buf, "1.50");
}

TEST(StrTools, FmtStrFormatsAndCutsAt255)
{
    CFmtStrN<256> s("%s=%d", "count", 12);
    EXPECT_STREQ(s.Get(), "count=12");
    EXPECT_EQ(s.Length(), 8);

    std::string big(400, 'z');
    CFmtStrN<256> cut("%s", big.c_str());
    EXPECT_EQ(cut.Length(), 255);
    EXPECT_EQ(std::string(static_cast<const char*>(cut)), big.substr(0, 255));
}

TEST(StrTools, ToLowerCaseIsAsciiOnly)
{
    char s[] = "MiXeD\xC9_09";
    EXPECT_EQ(K_ToLowerCase(s), s);
    EXPECT_STREQ(s, "mixed\xC9_09");
}

TEST(StrTools, WideToUtf8)
{
    struct Case
    {
        const wchar_t* wide;
        int size;
        const char* expect;
        int result;
    };
    const Case cases[] = {
        {L"abc", 16, "abc", 4},
        {L"\u00e9\u20ac\U0001F600", 16, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10},
        {L"a\u20ac", 3, "a", 0},               // never splits a character; cut answers 0
        {L"", 4, "", 1},
        {L"\xD800", 8, "\xEF\xBF\xBD", 4},     // lone surrogate: replacement character
    };
    for (const Case& c : cases)
    {
        char buf[32];
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(K_WideToUtf8(c.wide, buf, c.size), c.result) << c.expect;
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(buf[c.size], 'x');
    }
    EXPECT_EQ(K_WideToUtf8(L"\u20ac", nullptr, 0), 4); // measuring
}

TEST(StrTools, SliceAndTakeLast)
{
    struct Case
    {
        const char* s;
        int start, end, size;
        const char* expect;
    };
    const Case cases[] = {
        {"abcdef", 1, 3, 16, "bc"},
        {"abcdef", -2, 6, 16, "ef"},
        {"abcdef", 0, -1, 16, "abcde"},
        {"abcdef", -8, 6, 16, "ef"},   // -8 wraps to -2
        {"abcdef", 6, 9, 16, ""},      // start at the length
        {"abcdef", 1, 8, 16, "b"},     // end beyond the length wraps to 2
        {"abcdef", 4, 2, 16, ""},
        {"abcdef", 0, 6, 4, "abc"},    // bounded
        {"", -1, 3, 16, ""},           // empty: no division by its length
        {"", 0, -5, 16, ""},
        {"abcdef", -2147483647 - 1, 6, 16, "ef"}, // INT_MIN wraps without overflow
    };
    for (const Case& c : cases)
    {
        char buf[16] = "untouched";
        K_SliceString(c.s, c.start, c.end, buf, c.size);
        EXPECT_STREQ(buf, c.expect) << c.s << " [" << c.start << "," << c.end << ")";
    }
    char buf[16] = "kept";
    K_SliceString("abc", 0, 2, buf, 0);
    EXPECT_STREQ(buf, "kept");

    K_TakeLastChars("abcdef", 2, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ef");
    K_TakeLastChars("abcdef", 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "abcdef");
    K_TakeLastChars("abc", 10, buf, sizeof(buf));
    EXPECT_STREQ(buf, "abc");
    K_TakeLastChars("abcdef", 10, buf, 3);
    EXPECT_STREQ(buf, "ab");
    K_TakeLastChars("", 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
}
