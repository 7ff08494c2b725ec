/*
 * Pins down the edge cases of the string, formatting and path helpers, mostly through tables of
 * inputs and expected results. Where a helper writes into a buffer, many loops fill it with 'x'
 * first and then check that the byte at index size is still 'x', which catches a write one past
 * the limit. Sizes count the terminator. Failures that end the process run in a child process,
 * with log messages echoed to stderr so that their text can be matched.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "foundation/fmtstr.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

namespace
{
// Reduces a difference to -1, 0 or 1: for -2 it computes 0 - 1. K_CompareStringsNoCase needs this
// because it answers a character difference; the other three comparisons are expected to answer
// exactly -1, 0 or 1.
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
    // The two no-case functions fold in opposite directions, which shows only for characters
    // between 'Z' and 'a'. '[' is 91: the unbounded one compares it with 'a' (97) and gives -1,
    // the bounded one with 'A' (65) and gives 1. They also differ above 127, where \xe9 counts as
    // 233 in the first and as -23 in the second.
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
    // The shorter string takes part with its terminator, so the result is 'c' - 0.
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
    // A value must not be less than itself, null included, or the function could not serve as the
    // ordering of a sort or a sorted container.
    EXPECT_FALSE(StringLessNoCase(none, none));
}

TEST(StrTools, Searching)
{
    const char* s = "Path/To/File.Ext";
    // The separators are at 4 and 7, and the later one is found.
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
    // The limit n counts characters of the searched text, and the whole match must lie inside it.
    // "WORLD" covers 6 to 10, so n = 11 finds it and n = 10 does not. In "aaab" the try at 0 fails
    // on its third character, and the search must resume at 1, not after the matched part. An
    // empty search string gives null, not the start of the text.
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
    // The function accepts const and writable text and hands back the same kind of pointer. A bare
    // nullptr has neither type, so the cast chooses one.
    EXPECT_EQ(K_FindSubstringNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(K_FindSubstringNoCase("a", nullptr), nullptr);
    char writable[] = "xYz";
    char* w = K_FindSubstringNoCase(writable, "yz");
    EXPECT_EQ(w, writable + 1);

    // 'd' has index 3, so it is within the first four characters but not within the first three.
    EXPECT_STREQ(K_FindCharN("abcdef", 'd', 4), "def");
    EXPECT_EQ(K_FindCharN("abcdef", 'd', 3), nullptr);
    const char* t = "ab\0cd";
    EXPECT_EQ(K_FindCharN(t, 'c', 5), nullptr); // stops at the terminator
    EXPECT_EQ(K_FindCharN(t, 'b', 2), t + 1);
    EXPECT_EQ(K_FindCharN(t, 'b', 1), nullptr);

    // The answer is a pointer to what follows the prefix, or null where the prefix does not match.
    // An empty prefix matches and gives the whole string.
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
    // Size 5 leaves room for four characters and the terminator, hence "hell"; size 1 holds the
    // terminator alone.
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
    // With size 0 not even a terminator may be written.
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
    // size limits the whole result, maxChars only the part taken from src, and the tighter one
    // decides. -1 means no count limit. With "ab" and size 5 there is room for two more
    // characters, giving "abcd"; a maxChars of 1 stops at "abc".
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
        // The fill has to come before strcpy, which overwrites only the start text and its
        // terminator and leaves the marker at index size.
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
    // A cut is reported by answering the size itself, not the length that would have been needed:
    // ten characters into 8 bytes keep seven and answer 8.
    EXPECT_EQ(K_FormatString(buf, 8, "%s", "0123456789"), 8);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(buf[8], 'x');

    EXPECT_EQ(K_FormatString(buf, 16, "%d-%s", 42, "ok"), 5);
    EXPECT_STREQ(buf, "42-ok");
    // The text needs six bytes. The answer 5 equals that of the call above, so only comparing it
    // with the size tells a cut from a fit.
    EXPECT_EQ(K_FormatString(buf, 5, "%d-%s", 42, "ok"), 5); // exactly one too long
    EXPECT_STREQ(buf, "42-o");

    buf[0] = 'q';
    EXPECT_EQ(K_FormatString(buf, 0, "abc"), 0);
    EXPECT_EQ(buf[0], 'q');
}

namespace
{
// K_FormatStringVReportTruncation takes a va_list, which only a variadic function can make; this
// one forwards its arguments. The result is held in r because va_end must run before the return.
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
    // Starts as true so that the first call has to clear it, not merely leave it alone.
    bool cut = true;
    EXPECT_EQ(FormatReport(buf, 8, &cut, "%s", "short"), 5);
    EXPECT_FALSE(cut);
    EXPECT_EQ(FormatReport(buf, 8, &cut, "%s", "much too long"), 8);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(buf, "much to");
    // The flag is optional: with null, the answer still tells of the cut.
    EXPECT_EQ(FormatReport(buf, 8, nullptr, "%s", "much too long"), 8);
}

TEST(StrTools, FormatUsesClassicLocaleForNumbers)
{
    // A comma-decimal locale must not leak into written numbers; skip where none is installed.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied because later setlocale calls may overwrite the string that old points to.
    std::string saved = old ? old : "C";
    // The two spellings cover systems that name the same locale differently. A failed setlocale
    // changes nothing, so skipping here needs no restore.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE.utf8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    char buf[32];
    K_FormatString(buf, sizeof(buf), "%.2f", 1.5);
    // The locale belongs to the whole process, so it is put back at once and does not reach later
    // tests.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(buf, "1.50");
}

TEST(StrTools, FmtStrFormatsAndCutsAt255)
{
    CFmtStrN<256> s("%s=%d", "count", 12);
    EXPECT_STREQ(s.Get(), "count=12");
    EXPECT_EQ(s.Length(), 8);

    // 400 characters do not fit into 256 bytes; 255 remain beside the terminator, and Length
    // counts what was kept.
    std::string big(400, 'z');
    CFmtStrN<256> cut("%s", big.c_str());
    EXPECT_EQ(cut.Length(), 255);
    EXPECT_EQ(std::string(static_cast<const char*>(cut)), big.substr(0, 255));
}

TEST(StrTools, ToLowerCaseIsAsciiOnly)
{
    // The underscore also ends the hex escape; digits directly after \xC9 would be read as part of
    // it.
    char s[] = "MiXeD\xC9_09";
    // Works in place and answers the pointer it was given.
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
    // The result counts bytes with the terminator: two, three and four bytes for the second row's
    // characters plus one make 10. In the third row "a" fits, but the next character needs three
    // bytes and is left out whole, so the text is "a" and the answer 0.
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
    // A null buffer of size 0 asks for the space needed: three bytes and the terminator.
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
    // Positions outside 0 to the length wrap by the remainder of the length; the length itself
    // does not wrap as an end. For "abcdef", -8 has remainder -2, and adding 6 gives 4, hence
    // "ef". An end of 8 becomes 2, so [1,8) yields "b". A start at or beyond the wrapped end gives
    // an empty string.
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
    // Size 0 leaves the buffer as it was, as in K_CopyString.
    char buf[16] = "kept";
    K_SliceString("abc", 0, 2, buf, 0);
    EXPECT_STREQ(buf, "kept");

    K_TakeLastChars("abcdef", 2, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ef");
    // A count of 0 takes the whole string, not an empty one, and so does a count beyond the
    // length.
    K_TakeLastChars("abcdef", 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "abcdef");
    K_TakeLastChars("abc", 10, buf, sizeof(buf));
    EXPECT_STREQ(buf, "abc");
    // The last characters are chosen first and then cut at the end by the size, which leaves "ab"
    // and not "ef".
    K_TakeLastChars("abcdef", 10, buf, 3);
    EXPECT_STREQ(buf, "ab");
    K_TakeLastChars("", 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
}

// ---- paths ----

namespace
{
// Gives an empty string when getcwd fails, for instance because the path is longer than the
// buffer.
std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof(buf)) ? buf : "";
}
} // namespace

TEST(PathTools, Queries)
{
    struct Case
    {
        const char* p;
        bool absolute;
        const char* fileName;
        const char* ext; // null: none
    };
    // A path counts as absolute when it starts with either separator or has ':' as its second
    // character; a lone ":" does not. The extension search goes by the last dot and does not stop
    // at separators, so "a.b/c" yields "b/c".
    const Case cases[] = {
        {"a/b/c.txt", false, "c.txt", "txt"},
        {"/a\\b", true, "b", nullptr},
        {"\\server", true, "server", nullptr},
        {"c:foo.bar", true, "c:foo.bar", "bar"},
        {"a/b/", false, "b/", nullptr},     // a final separator does not split
        {"a.b.c", false, "a.b.c", "c"},
        {"file.", false, "file.", nullptr}, // ends in a dot
        {"a.b/c", false, "c", "b/c"},       // the last dot wins even before a separator
        {"a./b", false, "b", nullptr},      // separator right after the dot
        {".hidden", false, ".hidden", "hidden"},
        {"/", true, "/", nullptr},
        {"", false, "", nullptr},
        {":", false, ":", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(K_PathIsAbsolute(c.p), c.absolute);
        const char* name = K_FindFileNamePart(c.p);
        EXPECT_STREQ(name, c.fileName);
        // The name is a pointer into the caller's string and not a copy, so it lives only as long
        // as the path does.
        EXPECT_TRUE(name >= c.p && name <= c.p + strlen(c.p)); // points into the path
        const char* ext = K_FindExtension(c.p);
        if (c.ext)
        {
            EXPECT_STREQ(ext, c.ext);
        }
        else
        {
            EXPECT_EQ(ext, nullptr);
        }
    }
    EXPECT_EQ(K_FindExtension(nullptr), nullptr);
}

TEST(PathTools, ExtractParts)
{
    struct Case
    {
        const char* p;
        int size;
        const char* base;
        const char* dir;
        bool hasDir;
    };
    // The base name runs from the last separator to the last dot after it. For "a/b/" it is empty,
    // whereas K_FindFileNamePart answers "b/" for such a path. A directory keeps its final
    // separator, and a cut is not reported: "abc/def/" in 5 bytes becomes "abc/" and the answer is
    // still true.
    const Case cases[] = {
        {"dir/file.ext", 32, "file", "dir/", true},
        {"a.b.c", 32, "a.b", "", false},
        {".abc", 32, "", "", false},             // only dot first: empty base name
        {"x\\y/name", 32, "name", "x\\y/", true}, // both separators, kept as written
        {"a/b/", 32, "", "a/", true},             // a final separator is ignored for the directory
        {"/", 32, "", "", false},
        {"/x", 32, "x", "/", true},
        {"", 32, "", "", false},
        {"abc/def/longname.x", 5, "long", "abc/", true}, // bounded
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p);
        char out[48];
        memset(out, 'x', sizeof(out));
        K_ExtractFileBaseName(c.p, out, c.size);
        EXPECT_STREQ(out, c.base);
        EXPECT_EQ(out[c.size], 'x');
        // Refilled so that the bytes written by the base name call cannot affect the directory
        // check.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(K_ExtractDirectory(c.p, out, c.size), c.hasDir);
        EXPECT_STREQ(out, c.dir);
        EXPECT_EQ(out[c.size], 'x');
    }
    char out[8] = "kept";
    K_ExtractFileBaseName(nullptr, out, sizeof(out));
    EXPECT_STREQ(out, "");
    strcpy(out, "kept");
    // "a/b" does have a directory, but with no room the answer is false and the buffer stays
    // untouched.
    EXPECT_FALSE(K_ExtractDirectory("a/b", out, 0));
    EXPECT_STREQ(out, "kept");
}

TEST(PathTools, RemoveAndReplaceExtension)
{
    struct Case
    {
        const char* p;
        int size;
        const char* removed;
        const char* ext;
        const char* replaced;
    };
    // Unlike K_FindExtension, these two ignore a dot before the last separator and a leading dot.
    // The new extension may come with or without its dot. With size 8, "model" and ".zef" are cut
    // to seven characters, "model.z".
    const Case cases[] = {
        {"model.qsk", 32, "model", "zef", "model.zef"},
        {"model.qsk", 32, "model", ".zef", "model.zef"},
        {"dir.d/model", 32, "dir.d/model", "zef", "dir.d/model.zef"}, // dot before the last separator
        {"dir.d\\model", 32, "dir.d\\model", "zef", "dir.d\\model.zef"},
        {"a.b.c", 32, "a.b", "x", "a.b.x"},
        {".hidden", 32, ".hidden", "x", ".hidden.x"},                 // a leading dot is no extension
        {"model.qsk", 8, "model", "zef", "model.z"},                  // bounded
        {"abcdef.x", 4, "abc", "y", "abc"},                           // dot beyond the size: plain cut
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.p) + " -> " + c.ext);
        char out[48];
        memset(out, 'x', sizeof(out));
        K_RemoveExtension(c.p, out, c.size);
        EXPECT_STREQ(out, c.removed);
        EXPECT_EQ(out[c.size], 'x');

        char inPlace[48];
        memset(inPlace, 'x', sizeof(inPlace));
        strcpy(inPlace, c.p);
        // Source and destination may be the same buffer.
        K_RemoveExtension(inPlace, inPlace, c.size);
        EXPECT_STREQ(inPlace, c.removed);

        memset(inPlace, 'x', sizeof(inPlace));
        strcpy(inPlace, c.p);
        K_ReplaceExtension(inPlace, c.ext, c.size);
        EXPECT_STREQ(inPlace, c.replaced);
        // K_ReplaceExtension works on a buffer that already holds the path. A path of size or more
        // characters has itself overwritten the marker: "abcdef.x" with size 4 puts 'e' there. The
        // check makes sense for shorter paths only.
        if (int(strlen(c.p)) < c.size)
        {
            EXPECT_EQ(inPlace[c.size], 'x');
        }
    }
}

TEST(PathTools, InPlaceSeparatorEdits)
{
    // One separator is removed at most, so "a//" keeps one, and the answer is the length before
    // the removal, here 3.
    struct Trailing
    {
        const char* p;
        const char* expect;
        int lengthBefore;
    };
    for (const Trailing& c : {Trailing{"a/b/", "a/b", 4}, Trailing{"a\\", "a", 2}, Trailing{"a//", "a/", 3},
                              Trailing{"a", "a", 1}, Trailing{"", "", 0}})
    {
        char buf[16];
        strcpy(buf, c.p);
        EXPECT_EQ(K_RemoveTrailingSlash(buf), c.lengthBefore) << c.p;
        EXPECT_STREQ(buf, c.expect) << c.p;
    }

    // A separator in first place does not count as a place to cut: "/ab" ends up empty, just like
    // "abc", which has none. Strings of a single character stay as they are.
    struct Cut
    {
        const char* p;
        const char* expect;
    };
    for (const Cut& c : {Cut{"a/b", "a"}, Cut{"a/b/", "a/b"}, Cut{"a\\b/c", "a\\b"}, Cut{"abc", ""},
                         Cut{"/ab", ""}, Cut{"x", "x"}, Cut{"/", "/"}, Cut{"", ""}})
    {
        char buf[16];
        strcpy(buf, c.p);
        K_CutAtLastSeparator(buf);
        EXPECT_STREQ(buf, c.expect) << c.p;
    }

    char mixed[] = "a\\b/c\\";
    // The target separator is '/' unless another is given.
    K_ReplaceSlashes(mixed);
    EXPECT_STREQ(mixed, "a/b/c/");
    K_ReplaceSlashes(mixed, '\\');
    EXPECT_STREQ(mixed, "a\\b\\c\\");

    struct Slash
    {
        const char* p;
        int size;
        const char* expect;
    };
    // A path that ends in either separator, or is empty, stays unchanged. "abc" needs exactly 5
    // bytes with the slash and terminator; one byte less is fatal, as PathToolsDeathTest checks.
    for (const Slash& c : {Slash{"a", 8, "a/"}, Slash{"a/", 8, "a/"}, Slash{"a\\", 8, "a\\"}, Slash{"", 1, ""},
                           Slash{"abc", 5, "abc/"}})
    {
        char buf[16];
        strcpy(buf, c.p);
        K_AppendSlash(buf, c.size);
        EXPECT_STREQ(buf, c.expect) << c.p;
    }

    // Each pair becomes one separator in a single pass, so three leave two. A pair at the very
    // start is kept.
    for (const Cut& c : {Cut{"a//b", "a/b"}, Cut{"a///b", "a//b"}, Cut{"//server/x", "//server/x"},
                         Cut{"a/\\b", "a/b"}, Cut{"", ""}})
    {
        char buf[16];
        strcpy(buf, c.p);
        K_FixDoubledSeparators(buf);
        EXPECT_STREQ(buf, c.expect) << c.p;
    }
}

TEST(PathTools, TrimToParentDir)
{
    struct Case
    {
        const char* p;
        int size;
        bool ok;
        const char* expect;
    };
    // A final separator is not taken for an element of its own, so "a/b/c/" loses "c". A bare name
    // gives "./", and "./" is refused with its text unchanged, so repeated trimming of such a path
    // comes to an end.
    const Case cases[] = {
        {"a/b/c/", 16, true, "a/b/"},
        {"a\\b\\c", 16, true, "a/b/"}, // written with '/'
        {"/a", 16, true, "/"},
        {"file", 16, true, "./"},
        {"file", 2, true, "."}, // bounded
        {"", 16, false, ""},
        {"./", 16, false, "./"},
        {".\\", 16, false, ".\\"},
    };
    for (const Case& c : cases)
    {
        char buf[16];
        strcpy(buf, c.p);
        EXPECT_EQ(K_TrimToParentDir(buf, c.size), c.ok) << c.p;
        EXPECT_STREQ(buf, c.expect) << c.p;
    }
}

TEST(PathTools, JoinPath)
{
    struct Case
    {
        const char* dir;
        const char* file;
        int size;
        const char* expect;
    };
    // An empty directory adds no separator. In the cut row "dir/" takes four of the seven
    // characters, leaving three for the name. Only the name may be cut; a directory without room
    // for its separator is fatal.
    const Case cases[] = {
        {"dir", "file", 32, "dir/file"},
        {"dir/", "file", 32, "dir/file"},
        {"d\\e", "f\\g.txt", 32, "d/e/f/g.txt"},
        {"", "file", 32, "file"},
        {"dir", "file", 8, "dir/fil"}, // the name is cut to fit
        {"Dir", "File.TXT", 32, "Dir/File.TXT"},
    };
    for (const Case& c : cases)
    {
        char out[48];
        memset(out, 'x', sizeof(out));
        K_JoinPath(c.dir, c.file, out, c.size);
        EXPECT_STREQ(out, c.expect) << c.dir << " + " << c.file;
        EXPECT_EQ(out[c.size], 'x');

        char inPlace[48];
        strcpy(inPlace, c.dir);
        // The directory may also be the output buffer, which allows a path to be extended in
        // place.
        K_JoinPath(inPlace, c.file, inPlace, c.size);
        EXPECT_STREQ(inPlace, c.expect);
    }
}

TEST(PathTools, ResolveDotSegments)
{
    struct Case
    {
        const char* p;
        char sep;
        bool ok;
        const char* expect; // for failures: the partly resolved path is not checked
    };
    // Each ".." takes away the element before it: "/x/a/../../b" loses "a", then "x", and becomes
    // "/b". Only whole "." and ".." elements count, so "c.." is an ordinary name. Output uses the
    // given separator whichever the input had. A relative path cannot lose its first element,
    // while "/a/.." can fall back to the root.
    const Case cases[] = {
        {"a/b/../c", '/', true, "a/c"},
        {"x//./y", '/', true, "x/y"},
        {"/a/b/./c/.", '/', true, "/a/b/c"},
        {"./a", '/', true, "a"},
        {"/a/b/..", '/', true, "/a"},
        {"/a/b/c/../../d", '/', true, "/a/d"},
        {"/x/a/../../b", '/', true, "/b"},
        {"/a/..", '/', true, "/"},               // the root stays
        {"name./b", '/', true, "name./b"},       // a name ending in a dot keeps it
        {"a..b/c../d", '/', true, "a..b/c../d"},
        {"a\\b\\..\\c", '/', true, "a/c"},
        {"a/b/../c", '\\', true, "a\\c"},
        {"C:\\a\\..\\b", '\\', true, "C:\\b"},
        {"../a", '/', false, nullptr},
        {"/../a", '/', false, nullptr},
        {"a/../b", '/', false, nullptr},         // no element above "a" to climb to
    };
    for (const Case& c : cases)
    {
        char buf[32];
        strcpy(buf, c.p);
        EXPECT_EQ(K_ResolveDotSegments(buf, c.sep), c.ok) << c.p;
        if (c.expect)
        {
            EXPECT_STREQ(buf, c.expect) << c.p;
        }
    }
}

TEST(PathTools, CanonicalizeKeepsCase)
{
    struct Case
    {
        const char* p;
        int size;
        const char* expect;
    };
    const Case cases[] = {
        {"/Game/Models/../Maps/Level.ZEF", 64, "/Game/Maps/Level.ZEF"},
        {"Sub\\\\Dir\\.\\File", 64, "Sub/Dir/File"},
        {"/abc/def", 5, "/abc"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        // The output comes first here, whereas K_JoinPath and K_RemoveExtension take it after
        // their input.
        K_CanonicalizePath(out, c.size, c.p);
        EXPECT_STREQ(out, c.expect) << c.p;
    }
}

TEST(PathTools, ComputeRelativePath)
{
    struct Case
    {
        const char* path;
        const char* base;
        int size;
        bool ok;
        const char* expect;
    };
    // The base is a directory with or without a final separator. Shared leading elements are
    // dropped, ignoring case, and each base element left over becomes "../": from "/a/x/y", "/a"
    // is shared and "x" and "y" remain, giving "../../b/c.txt". Paths that share nothing are
    // refused with an empty result. A cut still answers true, so it has to be noticed from the
    // text.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", 64, true, "c.txt"},
        {"/a/b/c.txt", "/a/b/", 64, true, "c.txt"},
        {"/a/b/c.txt", "/a/x", 64, true, "../b/c.txt"},
        {"/a/b/c.txt", "/a/x/y/", 64, true, "../../b/c.txt"},
        {"/a/b/c.txt", "/a/x/y", 64, true, "../../b/c.txt"},
        {"/a/bc/x", "/a/b", 64, true, "../bc/x"},          // a common prefix inside a name is not shared
        {"/A/B/c.txt", "/a/b", 64, true, "c.txt"},
        {"C:\\a\\b\\c.txt", "c:/a", 64, true, "b/c.txt"},  // written with '/'
        {"/a/b/c.txt", "/a/x", 6, true, "../b/"},          // bounded
        {"a.txt", "b", 64, false, ""},
        {"", "/a", 64, false, ""},
    };
    for (const Case& c : cases)
    {
        char out[80];
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(K_ComputeRelativePath(c.path, c.base, out, c.size), c.ok) << c.path << " from " << c.base;
        EXPECT_STREQ(out, c.expect) << c.path << " from " << c.base;
        EXPECT_EQ(out[c.size], 'x');
    }
}

TEST(PathTools, MakeAbsolutePath)
{
    const std::string cwd = Cwd();
    ASSERT_FALSE(cwd.empty());
    struct Case
    {
        const char* path;
        const char* base;
        std::string expect;
    };
    // An absolute path ignores the base, and a null base means the working directory. A relative
    // base is itself placed under the working directory, so "../f" against "rel/" climbs out of
    // "rel" again and gives cwd + "/f".
    const Case cases[] = {
        {"sub\\..\\x", "/root", "/root/x"},
        {"x", "/r/", "/r/x"},
        {"/abs/./p", "/ignored", "/abs/p"},
        {"\\abs\\q", nullptr, "/abs/q"},
        {"f.txt", nullptr, cwd + "/f.txt"},
        {"f.txt", "rel", cwd + "/rel/f.txt"},
        {"../f", "rel/", cwd + "/f"},
        {"Mixed/Case.TXT", "/Base", "/Base/Mixed/Case.TXT"},
    };
    for (const Case& c : cases)
    {
        char out[4096];
        K_MakeAbsolutePath(out, sizeof(out), c.path, c.base);
        EXPECT_EQ(out, c.expect) << c.path << " against " << (c.base ? c.base : "cwd");
    }
}

namespace
{
// Death tests only see stderr; echo the fatal message there.
class CStderrEcho : public ILoggingListener
{
public:
    void Log(const LoggingContext_t*, const char* pMessage) override { fputs(pMessage, stderr); }
};
} // namespace

// EXPECT_EXIT runs the block in a child process, so the listener is registered there and the
// parent's logging stays unchanged. The statement must end that process with code 255, and message
// is a regular expression matched against its stderr, which is why literal dots are escaped.
#define EXPECT_FATAL(statement, message)                                                                    \
    EXPECT_EXIT(                                                                                            \
        {                                                                                                   \
            CStderrEcho echo;                                                                               \
            LoggingSystem_RegisterLoggingListener(&echo);                                                   \
            statement;                                                                                      \
        },                                                                                                  \
        ::testing::ExitedWithCode(255), message)

TEST(PathToolsDeathTest, FatalFailures)
{
    char buf[16];
    strcpy(buf, "abcd");
    // "abcd", a slash and the terminator need six bytes.
    EXPECT_FATAL(K_AppendSlash(buf, 5), "^K_AppendSlash: ran out of space on abcd\\.$");
    EXPECT_FATAL(K_JoinPath("abcdefg", "x", buf, 8), "K_AppendSlash: ran out of space on abcdefg\\.");
    // The base has 15 characters and just fits into 16 bytes with its terminator, so it is the
    // added slash that fails.
    EXPECT_FATAL(K_MakeAbsolutePath(buf, sizeof(buf), "x", "/abcdefghijklmn"),
                 "K_AppendSlash: ran out of space on /abcdefghijklmn\\.");
    EXPECT_FATAL(K_MakeAbsolutePath(buf, sizeof(buf), "../x", "/"),
                 "^K_MakeAbsolutePath: tried to \"\\.\\.\" past the root\\.$");
    // The first ".." removes "a" and the second has nothing left to remove.
    EXPECT_FATAL(K_MakeAbsolutePath(buf, sizeof(buf), "/a/../../x"), "tried to \"\\.\\.\" past the root");
    // A working directory of "/" would fit with its terminator and not fail, so the check is left
    // out there.
    if (Cwd().size() >= 2) // the working directory cannot be read into two bytes
    {
        EXPECT_FATAL(K_MakeAbsolutePath(buf, 2, "x"), "^K_MakeAbsolutePath: _getcwd failed\\.$");
    }
}
