/*
 * Checks the key-value tree: reading text into it, looking keys up, converting values, copying and
 * merging. Parse loads text into a node named "root"; the first top-level key takes over that very
 * node, and further ones become its siblings. The name lists from TopLevelNames and ChildNames
 * then show structure and order. File tests use small fake file systems that count and record the
 * calls. Reported problems are compared word for word through a log capture, which must exist
 * before the text is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/keyvalues.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "tests/fakes/nullfilesystem.h"
#include "tests/fakes/textfilesystem.h"
#include "tests/keyvaluesdump.h"
#include "tests/logcapture.h"

namespace
{
// A tree is released with Destroy, which also frees the siblings after the node. One pointer to
// the first top-level key therefore owns everything a read produced.
struct KeyValuesDeleter
{
    void operator()(KeyValues* p) const
    {
        if (p)
            p->Destroy();
    }
};
using KeyValuesPtr = std::unique_ptr<KeyValues, KeyValuesDeleter>;

// The load counts as successful even when the text has problems, so tests of bad text can use this
// as well. They look at the log and at the tree for what went wrong.
KeyValuesPtr Parse(const std::string& text, const char* pName = "test.txt")
{
    KeyValuesPtr kv(new KeyValues("root"));
    EXPECT_TRUE(kv->LoadFromText(pName, text.c_str()));
    return kv;
}

// Starts at the given node and follows the siblings after it, so a node from the middle of a list
// gives just the rest, and null gives an empty list.
std::vector<std::string> TopLevelNames(KeyValues* kv)
{
    std::vector<std::string> names;
    for (; kv; kv = kv->GetNextKey())
        names.emplace_back(kv->GetName());
    return names;
}

// The children form the same kind of sibling list, so the walk starts at the first child; a node
// without children gives an empty list.
std::vector<std::string> ChildNames(KeyValues* kv)
{
    return TopLevelNames(kv->GetFirstSubKey());
}

// Files under a root directory, read with stdio; counts the calls KeyValues makes.
class CFixtureFileSystem : public CNullFileSystem
{
public:
    explicit CFixtureFileSystem(std::string root) : m_Root(std::move(root)) {}

    // Opens must equal closes and allocations must equal frees once a load is done, or the reader
    // has leaked something.
    int m_nOpen = 0, m_nClose = 0, m_nAlloc = 0, m_nFree = 0;
    // The names as the reader asked for them, in order and without the root, so a repeated or
    // badly joined path can be seen.
    std::vector<std::string> m_Opened;

    FileHandle_t Open(const char* pFileName, const char* pOptions, const char*) override
    {
        std::string path = m_Root + "/" + pFileName;
        FILE* f = fopen(path.c_str(), pOptions);
        // Failed opens are not counted, since no close belongs to them.
        if (f)
        {
            ++m_nOpen;
            m_Opened.emplace_back(pFileName);
        }
        return f;
    }
    bool Close(FileHandle_t file, bool) override
    {
        ++m_nClose;
        return fclose(static_cast<FILE*>(file)) == 0;
    }
    int Read(void* pOutput, int size, FileHandle_t file) override
    {
        // An element size of 1 makes fread return the number of bytes, also when the file ends
        // early.
        return static_cast<int>(fread(pOutput, 1, static_cast<size_t>(size), static_cast<FILE*>(file)));
    }
    int64_t Size(FileHandle_t file) override
    {
        FILE* f = static_cast<FILE*>(file);
        // The position is saved and put back, so asking for the size in the middle of reading does
        // not move the next read.
        long pos = ftell(f);
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, pos, SEEK_SET);
        return size;
    }
    bool GetOptimalIOConstraints(FileHandle_t, unsigned* pOffsetAlign, unsigned* pSizeAlign,
                                 unsigned* pBufferAlign) override
    {
        *pOffsetAlign = *pSizeAlign = *pBufferAlign = 8;
        return true;
    }
    void* AllocOptimalReadBuffer(FileHandle_t, unsigned size, unsigned) override
    {
        ++m_nAlloc;
        // Holds the reader to the alignment of 8 reported above: a request for 13 bytes fails
        // here, one for 16 passes.
        EXPECT_EQ(size % 8, 0u);
        return new char[size];
    }
    void FreeOptimalReadBuffer(void* p) override
    {
        ++m_nFree;
        // Matches the array new in AllocOptimalReadBuffer; the cast is needed because a void
        // pointer cannot be deleted.
        delete[] static_cast<char*>(p);
    }

private:
    std::string m_Root;
};

const std::string kFixtures = std::string(SP_FIXTURES_DIR) + "/keyvalues";
}  // namespace

TEST(KeyValuesRead, ValueTypeFollowsTheText)
{
    // Quotes do not decide the type: "5" is a number with or without them. Integers out of range
    // are held at the int limits. A number with anything after it stays a string, so "5 " does
    // too. The 64-bit form needs 0x and exactly 16 digits, 18 characters in all, and one digit
    // fewer leaves a string.
    struct
    {
        const char* value;  // as written after the key
        KeyValues::types_t type;
        int asInt;
        const char* asString;
    } cases[] = {
        {"5", KeyValues::TYPE_INT, 5, "5"},
        {"\"5\"", KeyValues::TYPE_INT, 5, "5"},
        {"-12", KeyValues::TYPE_INT, -12, "-12"},
        {"+7", KeyValues::TYPE_INT, 7, "7"},
        {"99999999999", KeyValues::TYPE_INT, INT_MAX, "2147483647"},
        {"-99999999999", KeyValues::TYPE_INT, INT_MIN, "-2147483648"},
        {"5.0", KeyValues::TYPE_FLOAT, 5, "5.000000"},
        {"5.", KeyValues::TYPE_FLOAT, 5, "5.000000"},
        {"-.5", KeyValues::TYPE_FLOAT, 0, "-0.500000"},
        {"1e3", KeyValues::TYPE_FLOAT, 1000, "1000.000000"},
        {"5x", KeyValues::TYPE_STRING, 5, "5x"},
        {"\"5 \"", KeyValues::TYPE_STRING, 5, "5 "},
        {"\"\"", KeyValues::TYPE_STRING, 0, ""},
        {"inf", KeyValues::TYPE_STRING, 0, "inf"},
        {"0x10", KeyValues::TYPE_STRING, 0, "0x10"},
        {"0x00000000000000ff", KeyValues::TYPE_UINT64, 0, "255"},
        {"0x7FFFFFFFFFFFFFFF", KeyValues::TYPE_UINT64, 0, "9223372036854775807"},
        {"0x000000000000000", KeyValues::TYPE_STRING, 0, "0x000000000000000"},  // 17 characters
    };
    for (const auto& c : cases)
    {
        KeyValuesPtr kv = Parse(std::string("\"block\" { \"k\" ") + c.value + " }");
        EXPECT_EQ(kv->GetValueType("k"), c.type) << c.value;
        // The type and the int are read before the string, because GetString turns the key into a
        // string key and the original type would be lost.
        EXPECT_EQ(kv->GetInt("k", -1), c.asInt) << c.value;
        EXPECT_STREQ(kv->GetString("k"), c.asString) << c.value;
        // Rendering a number as text makes it a string key.
        EXPECT_EQ(kv->GetValueType("k"), KeyValues::TYPE_STRING) << c.value;
    }

    // The big value is 2 to the power 32, which a float holds exactly. Getting 2.5 as an int drops
    // the fraction.
    KeyValuesPtr kv = Parse("\"block\" { \"f\" \"2.5\" \"big\" \"0x0000000100000000\" }");
    EXPECT_FLOAT_EQ(kv->GetFloat("f"), 2.5f);
    EXPECT_EQ(kv->GetInt("f"), 2);
    EXPECT_FLOAT_EQ(kv->GetFloat("big"), 4294967296.0f);
}

TEST(KeyValuesRead, NumbersUseTheClassicLocale)
{
    const char* pOld = setlocale(LC_NUMERIC, nullptr);
    // setlocale returns a pointer that a later call may overwrite, so the name is copied before
    // the locale is changed.
    std::string old = pOld ? pOld : "C";
    // A failed setlocale changes nothing, so skipping here leaves the locale as it was.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    KeyValuesPtr kv = Parse("\"block\" { \"f\" \"2.5\" \"g\" \"2,5\" }");
    // Put back before the checks, so a failure cannot leave the decimal comma in place for other
    // tests.
    setlocale(LC_NUMERIC, old.c_str());
    EXPECT_EQ(kv->GetValueType("f"), KeyValues::TYPE_FLOAT);
    EXPECT_FLOAT_EQ(kv->GetFloat("f"), 2.5f);
    // In such a locale 2,5 would be a number; the file format must not depend on that, so it stays
    // text.
    EXPECT_EQ(kv->GetValueType("g"), KeyValues::TYPE_STRING);
}

TEST(KeyValuesRead, StructureQuotingCommentsAndLineEnds)
{
    // The same tree written with three kinds of line end and then with no spacing that could be
    // left out. In the third text a lone carriage return has to end the comment, or the header
    // line would swallow everything after it. In the last one the braces themselves have to end
    // the bare words.
    const char* texts[] = {
        "// header\n\"outer\"\n{\n\t\"a\"\t\"1\" // one\n\tinner\n\t{\n\t\tb two\n\t}\n}\n\"second\" { }\n",
        "// header\r\n\"outer\"\r\n{\r\n\t\"a\"\t\"1\" // one\r\n\tinner\r\n\t{\r\n\t\tb two\r\n\t}\r\n}\r\n\"second\" { }\r\n",
        "// header\r\"outer\"\r{\r\t\"a\"\t\"1\" // one\r\tinner\r\t{\r\t\tb two\r\t}\r}\r\"second\" { }\r",
        "outer{a 1 inner{b two}}second{}",
    };
    for (const char* text : texts)
    {
        KeyValuesPtr kv = Parse(text);
        EXPECT_STREQ(kv->GetName(), "outer") << text;
        EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"a", "inner"})) << text;
        EXPECT_EQ(kv->GetInt("a"), 1) << text;
        EXPECT_STREQ(kv->GetString("inner/b"), "two") << text;
        EXPECT_EQ(TopLevelNames(kv.get()), (std::vector<std::string>{"outer", "second"})) << text;
        // Sections and values share one child list, but these walks pass over the other kind:
        // "inner" is the first section although "a" stands before it.
        EXPECT_EQ(kv->GetFirstSection()->GetName(), std::string("inner")) << text;
        EXPECT_EQ(kv->GetFirstValue()->GetName(), std::string("a")) << text;
        EXPECT_EQ(kv->GetFirstValue()->GetNextValue(), nullptr) << text;
        EXPECT_EQ(kv->GetFirstSection()->GetNextSection(), nullptr) << text;
    }
}

TEST(KeyValuesRead, OnlyWhiteSpaceOrCommentsLeavesTheNodeUnchanged)
{
    for (const char* text : {"", "  \n\t\r\n", "// nothing here\n// or here"})
    {
        KeyValuesPtr kv(new KeyValues("root"));
        // A child set beforehand shows that reading nothing neither renames the node nor clears
        // it.
        kv->SetInt("kept", 3);
        CLogCapture log;
        EXPECT_TRUE(kv->LoadFromText("empty.txt", text));
        EXPECT_STREQ(kv->GetName(), "root");
        EXPECT_EQ(ChildNames(kv.get()), std::vector<std::string>{"kept"});
        EXPECT_EQ(kv->GetNextKey(), nullptr);
        EXPECT_EQ(log.Warnings(), "");
    }
}

TEST(KeyValuesRead, EscapeSequencesOnlyWhenAsked)
{
    const char* text = "\"block\" { \"k\" \"a\\\"b\\n\" }";
    // Without escapes the backslash is an ordinary character, so the quote after it ends the
    // value. The rest of the line is then read as further tokens, which does not matter here.
    KeyValuesPtr plain = Parse(text);
    EXPECT_STREQ(plain->GetString("k"), "a\\");

    KeyValuesPtr escaped(new KeyValues("root"));
    // Set before the load, because it decides how the text is split into tokens and not how a
    // value is fetched.
    escaped->UsesEscapeSequences(true);
    escaped->LoadFromText("test.txt", text);
    EXPECT_STREQ(escaped->GetString("k"), "a\"b\n");
}

TEST(KeyValuesRead, QuoteEscapesLeaveOtherBackslashes)
{
    // In this mode a backslash counts just before a quote or another backslash. So maps\new\tile
    // keeps its \n and \t as written, and two backslashes become one.
    const struct
    {
        const char* quoted;
        const char* value;
    } cases[] = {
        {R"("say \"hi\"")", "say \"hi\""},       {R"("maps\new\tile")", "maps\\new\\tile"},
        {R"("\\server\\share")", "\\server\\share"}, {R"("dir\\")", "dir\\"},
        {R"("a\\\"b")", "a\\\"b"},
    };
    for (const auto& c : cases)
    {
        KeyValuesPtr kv(new KeyValues("root"));
        kv->SetEscapeMode(KeyValues::ESCAPES_QUOTE_AND_BACKSLASH);
        // The key after the value shows where the string ended. If the closing quote of "dir\\"
        // were taken as escaped, the value would run on over it.
        const std::string text = std::string("block { k ") + c.quoted + " next 1 }";
        kv->LoadFromText("test.txt", text.c_str());
        EXPECT_STREQ(kv->GetString("k"), c.value) << c.quoted;
        EXPECT_EQ(kv->GetInt("next"), 1) << c.quoted;
    }
}

// Without escapes a quoted value is every byte up to the next quote; a DEL byte (the no-escape
// conversion's escape) ends the text, and text past the token size is dropped.
TEST(KeyValuesRead, PlainQuotedTextIsEveryByteUpToTheQuote)
{
    // Longer than one token can be. The 1023 characters expected leave room for a terminator in
    // 1024.
    const std::string overlong(1500, 'x');
    // The DEL case is written as two adjacent literals because a hex escape takes as many hex
    // digits as follow, and the c and d after it are hex digits.
    const struct
    {
        std::string quoted;
        std::string value;
    } cases[] = {
        {R"("C:\maps\")", "C:\\maps\\"},
        {R"("a\\b\n")", "a\\\\b\\n"},
        {"\"two\nlines\"", "two\nlines"},
        {"\"ab\x7f" "cd\"", "ab"},
        {"\"\"", ""},
        {'"' + overlong + '"', overlong.substr(0, 1023)},
    };
    for (const auto& c : cases)
    {
        KeyValuesPtr kv(new KeyValues("root"));
        const std::string text = "block { k " + c.quoted + " next 1 }";
        EXPECT_TRUE(kv->LoadFromText("test.txt", text.c_str())) << c.quoted;
        EXPECT_EQ(std::string(kv->GetString("k")), c.value) << c.quoted;
        // Reading must go on after the real closing quote even where the value was cut short, as
        // in the 1500-character case.
        EXPECT_EQ(kv->GetInt("next"), 1) << c.quoted;
    }
    // A quote left open takes the rest of the text.
    KeyValuesPtr open(new KeyValues("root"));
    // Keeps the messages about the unclosed block out of the test output; their wording is not
    // checked here.
    CLogCapture log;
    open->LoadFromText("test.txt", "block { k \"rest of it");
    EXPECT_STREQ(open->GetName(), "block");
}

TEST(KeyValuesRead, Utf16TextIsReadAsUtf8)
{
    // "k" { "v" "é😀" } in UTF-16 little endian after the byte-order mark.
    std::u16string text = u"\"k\" { \"v\" \"\u00e9\U0001F600\" }";
    // The two bytes of the little-endian mark are what tell the reader that UTF-16 follows.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text)
    {
        // Low byte first. The emoji is two units in the u16string and comes out as one four-byte
        // UTF-8 character.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // The text passes as a plain char pointer, so its end has to be marked by a whole zero unit. A
    // single zero byte will not do, because each ASCII character already has one as its high half.
    bytes += std::string(2, '\0');
    KeyValuesPtr kv(new KeyValues("root"));
    EXPECT_TRUE(kv->LoadFromText("utf16.txt", bytes.c_str()));
    EXPECT_STREQ(kv->GetName(), "k");
    EXPECT_STREQ(kv->GetString("v"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(KeyValuesRead, ConditionsKeepOrDropKeys)
{
    KeyValuesPtr kv = Parse(
        "\"block\"\n{\n"
        "\t\"win\"\t\"1\"\t[$WIN32]\n"
        "\t\"console\"\t\"1\"\t[$X360]\n"
        "\t\"notwin\"\t\"1\"\t[!$WIN32]\n"
        "\t\"either\"\t\"1\"\t[$X360 || $WIN32]\n"
        "\t\"plain\"\t\"1\"\n"
        "\t\"section\" [$X360] { \"x\" \"1\" }\n"
        "\t\"section2\" [$WIN32] { \"x\" \"1\" }\n"
        "\t\"both\" [$X360] \"1\" [$WIN32]\n"
        "}\n");
    // Here $WIN32 holds and $X360 does not. A condition may stand before or after the value, and a
    // false one in either place drops the key, which is why "both" is missing. A dropped section
    // goes with everything inside it.
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"win", "either", "plain", "section2"}));

    // A dropped only key, a dropped first key, and one after children the node had before the read.
    EXPECT_EQ(ChildNames(Parse("block { dropped 1 [$X360] }").get()), std::vector<std::string>{});
    KeyValuesPtr first = Parse("block { dropped 1 [$X360] kept 1 }");
    EXPECT_EQ(ChildNames(first.get()), (std::vector<std::string>{"kept"}));
    // The second read adds to the children that are there. Dropping "gone" must unlink just that
    // node and leave "kept" joined to "more".
    ASSERT_TRUE(first->LoadFromText("again.txt", "block { gone [$X360] { } more 1 }"));
    EXPECT_EQ(ChildNames(first.get()), (std::vector<std::string>{"kept", "more"}));
}

TEST(KeyValuesRead, DroppedTopLevelKeysLeaveTheOthers)
{
    // Dropped keys sit between kept ones and at the end, so unlinking has to join a to c and c to
    // e, and leave nothing after e.
    KeyValuesPtr kv = Parse("a { x 1 }\nb [$X360] { x 2 }\nc { x 3 }\nd [$X360] { x 4 }\ne { x 5 }\nf [$X360] { }");
    EXPECT_EQ(TopLevelNames(kv.get()), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(kv->GetNextKey()->GetInt("x"), 3);

    // The first key would take over the node itself. When it is dropped, the next kept key has to
    // take the node, so the caller's pointer still leads to the result.
    KeyValuesPtr first = Parse("a [$X360] { x 1 }\nb { x 2 }");
    EXPECT_EQ(TopLevelNames(first.get()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(first->GetInt("x"), 2);
}

// Reading into a node that already has siblings links the new top-level keys in front of them.
TEST(KeyValuesRead, ReadingAgainKeepsTheSiblingsThereWere)
{
    KeyValuesPtr kv = Parse("a { x 1 } b { y 2 }");
    ASSERT_TRUE(kv->LoadFromText("again.txt", "c { z 3 } d [$X360] { v 5 } e { w 4 } f [$X360] { }"));
    // The node changes its name from a to c, and e goes between it and the old sibling b. The
    // dropped d and f leave no gaps.
    EXPECT_EQ(TopLevelNames(kv.get()), (std::vector<std::string>{"c", "e", "b"}));
    // The node keeps the child it had, and the new one follows it.
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(kv->GetNextKey()->GetInt("w"), 4);
    EXPECT_EQ(kv->GetNextKey()->GetNextKey()->GetInt("y"), 2);
}

namespace
{
// Accepts one made-up symbol and refuses the usual ones, so $WIN32 becomes false and the
// replacement can be told from the built-in rule.
bool OnlyCustom(const char* pName)
{
    return std::string(pName) == "$CUSTOM";
}
}  // namespace

TEST(KeyValuesRead, NestedBlocksUseTheRootsConditionProcedure)
{
    KeyValuesPtr kv(new KeyValues("root"));
    kv->SetExpressionSymbolProc(OnlyCustom);
    kv->LoadFromText("test.txt", "top { a 1 [$CUSTOM] b 1 [$WIN32] inner { c 1 [$CUSTOM] } }");
    // The condition on c is inside a nested block whose node did not exist when the procedure was
    // set on the root, so the reader has to pass it down.
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"a", "inner"}));
    EXPECT_EQ(kv->GetInt("inner/c"), 1);
}

TEST(KeyValuesRead, ProblemsAreReportedAndReadingGoesOn)
{
    // Each row gives the exact messages and the children that survive. The line after a message
    // names where the reader was, with parentheses and stars around names it had already finished.
    // A stray closing brace counts as a top-level name without a block, hence "missing {" in the
    // first row. A faulty condition drops its key and reading goes on with the next.
    struct
    {
        const char* text;
        const char* warnings;
        std::vector<std::string> children;
    } cases[] = {
        {"outer { a 1 } }", "KeyValues Error: LoadFromBuffer: missing { in file bad.txt\n(*outer*), (*a*), \n", {"a"}},
        {"outer a", "KeyValues Error: LoadFromBuffer: missing { in file bad.txt\n\n", {}},
        {"outer {", "KeyValues Error: RecursiveLoadFromBuffer:  got EOF instead of keyname in file bad.txt\nouter, \n", {}},
        {"outer { a 1", "KeyValues Error: RecursiveLoadFromBuffer:  got EOF instead of keyname in file bad.txt\nouter, a, \n", {"a"}},
        {"outer { \"\" 1 }",
         "KeyValues Error: RecursiveLoadFromBuffer:  got empty keyname in file bad.txt\nouter, \n"
         "KeyValues Error: LoadFromBuffer: missing { in file bad.txt\n(*outer*), \n",
         {}},
        {"outer { a", "KeyValues Error: RecursiveLoadFromBuffer:  got NULL key in file bad.txt\nouter, a, \n", {"a"}},
        {"outer { a }", "KeyValues Error: RecursiveLoadFromBuffer:  got } in key in file bad.txt\nouter, a, \n", {"a"}},
        {"outer { a [$WIN32] [$WIN32] 1 }",
         "KeyValues Error: RecursiveLoadFromBuffer:  got conditional between key and value in file bad.txt\nouter, a, \n"
         "KeyValues Error: LoadFromBuffer: missing { in file bad.txt\n(*outer*), (*a*), \n",
         {"a"}},
        {"outer { a 1 [$WIN32 & $X360] b 2 }",
         "Conditional Error: Bad expression operator: '& ', expected C style operator\n"
         "KeyValues Error: KV Conditional Evaluation Error in file bad.txt\nouter, a, \n",
         {"b"}},
        {"#include \"\" outer { }", "KeyValues Error: #include is NULL  in file bad.txt\n\n", {}},
        {"outer { } #base", "KeyValues Error: #base is NULL  in file bad.txt\n(*outer*), \n", {}},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        // Created before Parse, since it counts the problems reported while it exists.
        CKeyValuesErrorCount errors;
        KeyValuesPtr kv = Parse(c.text, "bad.txt");
        EXPECT_EQ(log.Warnings(), c.warnings) << c.text;
        EXPECT_EQ(ChildNames(kv.get()), c.children) << c.text;
        // Every reported problem is counted, and only those.
        int nReports = 0;
        // The number of messages in the log is the expected count. The separate line about a bad
        // conditional operator does not hold the searched words, so it adds nothing.
        for (size_t at = log.Warnings().find("KeyValues Error"); at != std::string::npos;
             at = log.Warnings().find("KeyValues Error", at + 1))
            ++nReports;
        EXPECT_EQ(errors.Count(), nReports) << c.text;
    }
    // Counters may be nested: the problem inside the block is seen by the inner and the outer one,
    // while the clean text afterwards adds nothing, so the outer total is 1.
    CKeyValuesErrorCount outer;
    {
        CKeyValuesErrorCount inner;
        CLogCapture log;
        Parse("outer {", "bad.txt");
        EXPECT_EQ(inner.Count(), 1);
    }
    Parse("clean { a 1 }");
    EXPECT_EQ(outer.Count(), 1);
}

TEST(KeyValuesRead, OverlongBareTokenIsCutAndReportedOnce)
{
    // Of 1100 characters 1023 are kept and the other 77 must be skipped. Read as a token of their
    // own they would become the value, the 1 would become a key, and the closing brace would cause
    // a second message.
    std::string longName(1100, 'n');
    CLogCapture log;
    KeyValuesPtr kv = Parse("outer { " + longName + " 1 }", "long.txt");
    EXPECT_EQ(log.Warnings(), "KeyValues Error:  ReadToken overflow in file long.txt\nouter, \n");
    ASSERT_NE(kv->GetFirstSubKey(), nullptr);
    EXPECT_EQ(std::string(kv->GetFirstSubKey()->GetName()), longName.substr(0, 1023));
}

// The text of levels nested blocks "n1" to "n<levels>" around "leaf 1", inside "outer { ... after 2 }".
std::string NestedText(int nLevels)
{
    // For two levels the result is "outer { n1 { n2 { leaf 1 } } after 2 }". The key after the
    // blocks shows whether the reader found its way back out.
    std::string text = "outer { ";
    for (int i = 1; i <= nLevels; ++i)
        text += "n" + std::to_string(i) + " { ";
    text += "leaf 1 ";
    for (int i = 1; i <= nLevels; ++i)
        text += "} ";
    return text + "after 2 }";
}

// A refused block goes whole, with everything inside it: the levels around it read exactly as
// written, with one message, however deep the text goes.
TEST(KeyValuesRead, DeepNestingStopsAtTheLimitAndKeepsTheOuterLevels)
{
    // The first depth is just past the limit. The second would need very deep recursion if a
    // refused block were read by recursion too.
    for (int nLevels : {60, 10000})
    {
        CLogCapture log;
        KeyValuesPtr kv = Parse(NestedText(nLevels), "deep.txt");

        EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"n1", "after"})) << nLevels;
        EXPECT_EQ(kv->GetInt("after"), 2) << nLevels;
        int depth = 0;
        KeyValues* pNode = kv.get();
        // Goes down through first children. The refused block leaves n51 without children, which
        // ends the walk.
        while (KeyValues* pSub = pNode->GetFirstSubKey())
        {
            ++depth;
            EXPECT_STREQ(pSub->GetName(), ("n" + std::to_string(depth)).c_str());
            // The one sibling in the chain is "after", beside n1. A sibling deeper down would mean
            // that part of the refused text had leaked into an outer level.
            EXPECT_EQ(pSub->GetNextKey(), depth == 1 ? kv->FindKey("after") : nullptr) << depth;
            pNode = pSub;
        }
        EXPECT_EQ(depth, 51) << nLevels;  // the block of n51 is refused: it stays an empty section

        // Only the 64 stored levels are named: outer and the blocks n1 to n31 (every other level is a key slot).
        std::string trail = "outer, ";
        for (int i = 1; i <= 31; ++i)
            trail += "n" + std::to_string(i) + ", ";
        EXPECT_EQ(log.Warnings(),
                  "KeyValues Error: RecursiveLoadFromBuffer:  recursion overflow in file deep.txt\n" + trail + "\n")
            << nLevels;
    }
}

// A zero byte ends the text, also inside a block refused for its depth. A reader that never gets past
// it never returns, so the read runs in a process of its own with a time limit.
TEST(KeyValuesRead, AZeroByteEndsTheTextInsideARefusedBlock)
{
    // The zero replaces the first letter of "leaf", which lies inside n60 and so well within the
    // refused block.
    std::string text = NestedText(60);
    text[text.find("leaf")] = '\0';
    // Ends with _exit, since checks made in the child do not reach the parent; the exit code
    // carries the result.
    auto read = [&] {
        // If the reader hangs, the signal ends the child after 30 seconds and the exit-code check
        // fails, so the test run itself does not hang.
        alarm(30);
        KeyValuesPtr kv(new KeyValues("root"));
        // Given with its full length, so the zero byte and the text after it are really in the
        // buffer. LoadFromText takes a plain C string and could not show that.
        CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        kv->LoadFromBuffer("zero.txt", buf);
        int depth = 0;
        for (KeyValues* pNode = kv->GetFirstSubKey(); pNode; pNode = pNode->GetFirstSubKey())
            ++depth;
        // The levels up to the refused block stay; nothing after the zero byte is read.
        _exit(depth == 51 && !kv->FindKey("after") ? 0 : 1);
    };
    EXPECT_EXIT(read(), ::testing::ExitedWithCode(0), "");
}

TEST(KeyValuesFile, BaseKeysFillGapsAndIncludesFollowInOrder)
{
    CFixtureFileSystem fs(kFixtures);
    KeyValuesPtr kv(new KeyValues("root"));
    ASSERT_TRUE(kv->LoadFromFile(&fs, "child.txt"));

    EXPECT_STREQ(kv->GetName(), "settings");
    // Keys from a #base file fill in what is missing, so the file's own width and title stay,
    // while height and sub come from the base.
    EXPECT_EQ(kv->GetInt("width"), 800);
    EXPECT_STREQ(kv->GetString("title"), "child");
    EXPECT_EQ(kv->GetInt("height"), 480);
    EXPECT_EQ(kv->GetInt("sub/a"), 1);
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"width", "title", "height", "sub"}));
    // An included file adds its keys as further top-level siblings. The base file does not appear
    // here, because its content is merged into the first key.
    EXPECT_EQ(TopLevelNames(kv.get()), (std::vector<std::string>{"settings", "extra1", "extra2"}));
    EXPECT_EQ(kv->GetNextKey()->GetNextKey()->GetInt("n"), 2);

    // The base file is opened before the included ones, and each file is opened once.
    EXPECT_EQ(fs.m_Opened, (std::vector<std::string>{"child.txt", "base.txt", "extra1.txt", "extra2.txt"}));
    // The reader has to hand back each file handle and each read buffer, for the nested files as
    // well as for the first one.
    EXPECT_EQ(fs.m_nClose, fs.m_nOpen);
    EXPECT_EQ(fs.m_nFree, fs.m_nAlloc);
}

// The first unit after the mark is U+4E00, whose low byte is 0: the file length says there is more.
TEST(KeyValuesFile, Utf16FileWhoseFirstUnitHasAZeroLowByte)
{
    CFixtureFileSystem fs(kFixtures);
    KeyValuesPtr kv(new KeyValues("root"));
    ASSERT_TRUE(kv->LoadFromFile(&fs, "utf16_high.txt"));
    // The name is the three-byte UTF-8 form of U+4E00. A reader that took the zero byte after the
    // mark for the end would find no key at all.
    EXPECT_STREQ(kv->GetName(), "\xE4\xB8\x80");
    EXPECT_STREQ(kv->GetString("k"), "v");
}

// Whatever the spelling of its path, a file that is being read is not read again.
TEST(KeyValuesFile, FilesAlreadyBeingReadAreNotIncludedAgain)
{
    // A file that includes itself, two files that refer to each other, and two other spellings of
    // the file's own path. Each refusal is reported under the name of the file that holds the
    // directive, and the remaining keys are still read.
    struct
    {
        const char* file;
        std::string warnings;
        std::vector<std::string> topLevel;
        std::vector<std::string> opened;
        const char* k;  // the first top-level key's "k"
    } cases[] = {
        {"loop/self.txt",
         "KeyValues Error: #include of loop/self.txt, which is already being read in file loop/self.txt\n\n",
         {"self"},
         {"loop/self.txt"},
         "v"},
        {"loop/a.txt",
         "KeyValues Error: #base of loop/a.txt, which is already being read in file loop/b.txt\n\n",
         {"a", "b"},
         {"loop/a.txt", "loop/b.txt"},
         "1"},
        {"loop/spellings.txt",
         "KeyValues Error: #include of loop/./spellings.txt, which is already being read in file loop/spellings.txt\n\n"
         "KeyValues Error: #include of loop/../loop//spellings.txt, which is already being read in file "
         "loop/spellings.txt\n\n",
         {"spellings"},
         {"loop/spellings.txt"},
         "v"},
    };
    for (const auto& c : cases)
    {
        CFixtureFileSystem fs(kFixtures);
        CLogCapture log;
        KeyValuesPtr kv(new KeyValues("root"));
        ASSERT_TRUE(kv->LoadFromFile(&fs, c.file));
        EXPECT_EQ(log.Warnings(), c.warnings) << c.file;
        EXPECT_EQ(TopLevelNames(kv.get()), c.topLevel) << c.file;
        EXPECT_STREQ(kv->GetString("k"), c.k) << c.file;
        // The list of opens shows that the repeated file was refused before it was opened, not
        // read and then thrown away.
        EXPECT_EQ(fs.m_Opened, c.opened) << c.file;
    }
}

namespace
{
// Files made up from their names: "root.txt" includes c0/n.txt to c39/n.txt, each of which
// includes g0.txt to g39.txt beside it: 1,641 files in three levels.
class CFanOutFileSystem : public CTextFileSystem
{
protected:
    // Returns true for whatever name is asked, so no include fails for want of a file. The limit
    // under test is then the one thing that can stop the load.
    bool FileText(const std::string& name, std::string* pText) override
    {
        std::string text;
        // Picks the include line by the name's ending; the innermost files match neither form, so
        // they include nothing and the tree ends there. Each include is relative to its own file,
        // so c3/n.txt leads to c3/g0.txt.
        const char* pChild = name == "root.txt" ? "#include \"c%d/n.txt\"\n" : name.ends_with("/n.txt") ? "#include \"g%d.txt\"\n" : nullptr;
        for (int i = 0; pChild && i < 40; ++i)
        {
            char line[64];
            snprintf(line, sizeof(line), pChild, i);
            text += line;
        }
        *pText = text + "key { k 1 }\n";
        return true;
    }
};
}  // namespace

TEST(KeyValuesFile, OneLoadIncludesABoundedNumberOfFiles)
{
    // Each load counts afresh.
    for (int nLoad = 0; nLoad < 2; ++nLoad)
    {
        CFanOutFileSystem fs;
        CLogCapture log;
        KeyValuesPtr kv(new KeyValues("root"));
        ASSERT_TRUE(kv->LoadFromFile(&fs, "root.txt"));
        // The first file is not counted as an include, so 1025 of the 1641 files are opened and
        // 616 stay unread.
        EXPECT_EQ(fs.m_nOpen, 1 + 1024);
        const std::string& warnings = log.Warnings();
        const size_t first = warnings.find("skipped: one load includes at most 1024 files");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(warnings.find("skipped", first + 1), std::string::npos);  // said once
        // Each opened file contributes one top-level key, so the number of keys must equal the
        // number of files read.
        EXPECT_EQ(TopLevelNames(kv.get()).size(), 1u + 1024u);
    }
}

TEST(KeyValuesFile, MissingFilesFail)
{
    CFixtureFileSystem fs(kFixtures);
    KeyValuesPtr kv(new KeyValues("root"));
    EXPECT_FALSE(kv->LoadFromFile(&fs, "no_such_file.txt"));
    // With no file system there is nothing to open the file with; that is reported as a plain
    // failure.
    EXPECT_FALSE(kv->LoadFromFile(nullptr, "child.txt"));

    // A missing included file is skipped.
    SetDeveloperLevel(1);
    CLogCapture log;
    // The included name is taken relative to the directory of the name passed in, hence
    // dir/gone.txt in the message.
    EXPECT_TRUE(kv->LoadFromText("dir/main.txt", "#include \"gone.txt\"\nmain { a 1 }", &fs));
    SetDeveloperLevel(0);
    EXPECT_EQ(log.Text(), "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file dir/gone.txt\n");
    EXPECT_EQ(TopLevelNames(kv.get()), std::vector<std::string>{"main"});
}

TEST(KeyValuesAccess, FindKeyWalksAndCreatesPaths)
{
    KeyValuesPtr kv(new KeyValues("root"));
    // A lookup without the create argument adds nothing, so this one must not leave an empty "a"
    // behind. A null or empty path means the node itself.
    EXPECT_EQ(kv->FindKey("a/b"), nullptr);
    EXPECT_EQ(kv->FindKey(nullptr), kv.get());
    EXPECT_EQ(kv->FindKey(""), kv.get());

    // Creates the missing levels on the way: "a" as a bare section, hence no value type, and "b"
    // below it.
    KeyValues* pB = kv->FindKey("a/b", true);
    ASSERT_NE(pB, nullptr);
    EXPECT_STREQ(pB->GetName(), "b");
    // Names match whatever their case, so this must find the same node and not another one.
    EXPECT_EQ(kv->FindKey("A/B"), pB);
    EXPECT_EQ(kv->GetValueType("a"), KeyValues::TYPE_NONE);
    EXPECT_EQ(kv->FindKey("a/missing"), nullptr);

    // The chained tree answers names the node lacks.
    KeyValuesPtr fallback(new KeyValues("fallback"));
    fallback->SetInt("only", 9);
    kv->ChainKeyValue(fallback.get());
    EXPECT_EQ(kv->GetInt("only"), 9);
    kv->SetInt("only", 1);  // found in the chained tree, so set there
    // Unlinked before the check, so the lookup sees just the node's own keys. The fallback is also
    // declared later and so destroyed first; the node must not still refer to it then.
    kv->ChainKeyValue(nullptr);
    EXPECT_EQ(kv->FindKey("only"), nullptr);
    EXPECT_EQ(fallback->GetInt("only"), 1);
}

TEST(KeyValuesAccess, ValuesWrittenAreReadBack)
{
    // This constructor also sets a first key with a string value, which is read back below.
    KeyValuesPtr kv(new KeyValues("root", "first", "text"));
    int local = 0;
    void* pPointer = &local;  // above 4 GB on this platform: all 8 bytes must survive
    kv->SetInt("int", -42);
    kv->SetFloat("float", 1.25f);
    kv->SetPtr("ptr", pPointer);
    kv->SetString("str", "hello");
    kv->SetString("nullstr", nullptr);
    kv->SetUint64("u64", 0x123456789ABCDEF0ull);
    kv->SetWString("wide", u"42\u00e9\U0001F600");
    kv->SetWString("lone", u"\xD800x");

    EXPECT_STREQ(kv->GetString("first"), "text");
    // The numeric reads come before GetString on the same key, because GetString changes its type
    // to string.
    EXPECT_EQ(kv->GetInt("int"), -42);
    EXPECT_FLOAT_EQ(kv->GetFloat("int"), -42.0f);
    EXPECT_FLOAT_EQ(kv->GetFloat("float"), 1.25f);
    EXPECT_EQ(kv->GetPtr("ptr"), pPointer);
    // A pointer is returned for a pointer key alone; an int is not turned into an address.
    EXPECT_EQ(kv->GetPtr("int"), nullptr);
    EXPECT_EQ(kv->GetPtr("missing", pPointer), pPointer);
    // Setting null stores an empty string. The key exists, so the default is not used.
    EXPECT_STREQ(kv->GetString("nullstr", "default"), "");
    EXPECT_EQ(kv->GetInt("str"), 0);
    EXPECT_EQ(kv->GetInt("missing", 7), 7);
    EXPECT_STREQ(kv->GetString("missing", "dflt"), "dflt");
    // An int read of a 64-bit key gives 0 and not the lower half of the value.
    EXPECT_EQ(kv->GetInt("u64"), 0);
    EXPECT_EQ(kv->GetInt("wide"), 42);
    EXPECT_FLOAT_EQ(kv->GetFloat("wide"), 42.0f);
    EXPECT_STREQ(kv->GetString("wide"), "42\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(kv->GetValueType("wide"), KeyValues::TYPE_STRING);
    // A lone surrogate has no UTF-8 form, so the default is returned and the key keeps its wide
    // text, as the type check after it shows.
    EXPECT_STREQ(kv->GetString("lone", "bad"), "bad");
    EXPECT_EQ(kv->GetValueType("lone"), KeyValues::TYPE_WSTRING);
    EXPECT_STREQ(kv->GetString("u64"), "1311768467463790320");
    EXPECT_STREQ(kv->GetString("int"), "-42");
    EXPECT_EQ(kv->GetValueType("int"), KeyValues::TYPE_STRING);
    EXPECT_STREQ(kv->GetString("float"), "1.250000");
    EXPECT_EQ(kv->GetValueType("missing"), KeyValues::TYPE_NONE);

    // Setting a string from the key's own text.
    kv->SetString("str", kv->GetString("str"));
    EXPECT_STREQ(kv->GetString("str"), "hello");
}

TEST(KeyValuesAccess, NumbersOfTextAreItsDecimalPrefix)
{
    // The float takes the longest decimal prefix, with an exponent when it is complete: "1e3x" is
    // 1000, while "1e" is 1. The int stops at the first non-digit, so both give 1. Hex, infinity
    // and not-a-number forms count as text, where a plain strtod would accept them.
    struct
    {
        const char* text;
        float asFloat;
        int asInt;
    } cases[] = {
        {"12", 12.0f, 12},      {"  -2.5abc", -2.5f, -2},  {".5", 0.5f, 0},       {"1e3x", 1000.0f, 1},
        {"1e", 1.0f, 1},        {"1e+", 1.0f, 1},          {"0x10", 0.0f, 0},     {"inf", 0.0f, 0},
        {"-infinity", 0.0f, 0}, {"nan", 0.0f, 0},          {"+.e5", 0.0f, 0},     {"abc", 0.0f, 0},
    };
    KeyValuesPtr kv(new KeyValues("root"));
    for (const auto& c : cases)
    {
        kv->SetString("s", c.text);
        EXPECT_EQ(kv->GetFloat("s"), c.asFloat) << c.text;
        EXPECT_EQ(kv->GetInt("s"), c.asInt) << c.text;
        // Widens the text one character at a time, which is right because the cases hold ASCII
        // alone. Wide and narrow strings must give the same numbers.
        std::u16string wide(c.text, c.text + strlen(c.text));
        kv->SetWString("w", wide.c_str());
        EXPECT_EQ(kv->GetFloat("w"), c.asFloat) << c.text;
        EXPECT_EQ(kv->GetInt("w"), c.asInt) << c.text;
    }
}

TEST(KeyValuesAccess, WideStrings)
{
    KeyValuesPtr kv(new KeyValues("root"));
    // A lone surrogate after the digits leaves the number readable, while the text has no UTF-8 form.
    kv->SetWString("lone", u"12\xD800");
    // Reading numbers needs no conversion to UTF-8, so the bad unit after the digits does no harm
    // until GetString is called.
    EXPECT_EQ(kv->GetInt("lone"), 12);
    EXPECT_EQ(kv->GetFloat("lone"), 12.0f);
    EXPECT_STREQ(kv->GetString("lone", "default"), "default");

    // The text is at most 511 bytes, cut before a character that does not fit whole.
    struct
    {
        std::u16string wide;
        std::string text;
    } cases[] = {
        {std::u16string(511, u'a'), std::string(511, 'a')},
        {std::u16string(600, u'a'), std::string(511, 'a')},
        {std::u16string(510, u'a') + u"\u00e9", std::string(510, 'a')},
        {std::u16string(509, u'a') + u"\u00e9", std::string(509, 'a') + "\xC3\xA9"},
        {std::u16string(509, u'a') + u"\U0001F600", std::string(509, 'a')},
    };
    for (const auto& c : cases)
    {
        kv->SetWString("w", c.wide.c_str());
        EXPECT_EQ(std::string(kv->GetString("w")), c.text) << c.wide.size();
    }
}

TEST(KeyValuesCopy, CloneCopyAndAssignmentAreDeep)
{
    KeyValuesPtr kv = Parse("a { s text i 3 f 1.5 u 0x0000000000000010 sub { x 1 } }\nb { y 2 }");
    kv->SetWString("w", u"wide");

    // Taken before the original is changed; the checks below must still see the old values, in the
    // nested section too.
    KeyValuesPtr clone(kv->Clone());
    // Assignment further down differs here: it copies the following siblings as well.
    EXPECT_EQ(clone->GetNextKey(), nullptr);  // siblings are not cloned
    kv->SetString("s", "changed");
    kv->SetInt("sub/x", 5);
    EXPECT_STREQ(clone->GetString("s"), "text");
    EXPECT_EQ(clone->GetInt("i"), 3);
    EXPECT_FLOAT_EQ(clone->GetFloat("f"), 1.5f);
    EXPECT_STREQ(clone->GetString("u"), "16");
    EXPECT_STREQ(clone->GetString("w"), "wide");
    EXPECT_EQ(clone->GetInt("sub/x"), 1);

    KeyValuesPtr copy(new KeyValues("other"));
    // A child that the source lacks, to show that assignment replaces the old content and does not
    // merge into it.
    copy->SetInt("old", 1);
    *copy = *kv;
    EXPECT_EQ(TopLevelNames(copy.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(copy->FindKey("old"), nullptr);
    EXPECT_EQ(copy->GetInt("sub/x"), 5);
    EXPECT_EQ(copy->GetNextKey()->GetInt("y"), 2);

    // Assigning a node from inside its own tree copies it and the siblings after it.
    KeyValues* pSub = copy->FindKey("sub");
    *copy = *pSub;
    // The source is part of the tree being replaced, so it has to be copied before the old
    // children are freed. What follows "sub" in the list is "w", and nothing from before it comes
    // along.
    EXPECT_EQ(TopLevelNames(copy.get()), (std::vector<std::string>{"sub", "w"}));
    EXPECT_EQ(copy->GetInt("x"), 5);
    EXPECT_STREQ(copy->GetNextKey()->GetString(), "wide");
}

TEST(KeyValuesCopy, CopyKeepsTheReaderSettingsAndAssignmentResetsThem)
{
    // Outlives the nodes made in the loop, which keep a pointer to it through the chain.
    KeyValuesPtr fallback = Parse("fallback { only 9 }");
    KeyValuesPtr source = Parse("source { k 1 }");
    const char* text = "block { e \"a\\nb\" c 1 [$CUSTOM] }";

    for (bool bAssign : {false, true})
    {
        KeyValuesPtr kv(new KeyValues("dest"));
        kv->ChainKeyValue(fallback.get());
        // Three settings that are not part of the tree's data: the chained tree, the escape mode
        // and the condition procedure. CopyFrom must leave the target's own in place, while
        // assignment sets them back to their defaults.
        kv->UsesEscapeSequences(true);
        kv->SetExpressionSymbolProc(OnlyCustom);
        if (bAssign)
            *kv = *source;
        else
            kv->CopyFrom(*source);
        EXPECT_EQ(kv->GetInt("k"), 1) << bAssign;
        EXPECT_EQ(kv->GetInt("only"), bAssign ? 0 : 9) << bAssign;

        // Reading new text makes the settings visible: the escape decides the value of e, and the
        // procedure decides whether c is kept.
        kv->LoadFromText("settings.txt", text);
        EXPECT_STREQ(kv->GetString("e"), bAssign ? "a\\nb" : "a\nb") << bAssign;
        EXPECT_EQ(kv->FindKey("c") != nullptr, !bAssign) << bAssign;
    }
}

TEST(KeyValuesCopy, MergeMissingKeysKeepsExistingValues)
{
    KeyValuesPtr mine = Parse("m { a 1 sub { x 1 } }");
    KeyValuesPtr other = Parse("o { a 2 b 3 sub { x 2 y 4 } c { z 5 } }");
    // Keys found on both sides keep the value here, sections found on both sides are merged
    // inside, and missing keys are appended in the other tree's order.
    mine->MergeMissingKeys(other.get());
    EXPECT_EQ(ChildNames(mine.get()), (std::vector<std::string>{"a", "sub", "b", "c"}));
    EXPECT_EQ(mine->GetInt("a"), 1);
    EXPECT_EQ(mine->GetInt("b"), 3);
    EXPECT_EQ(mine->GetInt("sub/x"), 1);
    EXPECT_EQ(mine->GetInt("sub/y"), 4);
    EXPECT_EQ(mine->GetInt("c/z"), 5);
    // Frees the other tree first, so a node shared by mistake would be read after it was freed.
    other.reset();
    EXPECT_EQ(mine->GetInt("c/z"), 5);  // copies, not shared nodes
}

// Each case is merged as written, and with filler keys where "%" stands, enough that the names after
// them are looked up through an ordered index rather than a walk over the children.
TEST(KeyValuesCopy, MergeMissingKeysFollowsTheFirstKeyOfEachName)
{
    const struct
    {
        const char* mine;
        const char* other;
        const char* merged;
    } cases[] = {
        // Missing keys follow in the other's order; existing values win.
        {"m { a 1 % }", "o { % b 2 a 9 c 3 }", "a=1% b=2 c=3"},
        // A name the other holds twice: the first is copied, the second merges into that copy.
        {"m { % }", "o { % d { x 1 } d { x 2 y 3 } e 1 e 2 }", "% d{x=1 y=3} e=1"},
        // A name held twice here: the first takes the merge.
        {"m { s { } s { } % }", "o { % s { z 1 } }", "s{z=1} s%"},
        // Names match whatever their case, as FindKey finds them.
        {"m { MergeCaseKey 1 % }", "o { % MERGECASEKEY 2 mergecasekey { w 1 } }", "MergeCaseKey=1{w=1}%"},
        // Blocks merge at every depth.
        {"m { sub { x 1 % } }", "o { sub { % x 2 y { z 1 % } } % }", "sub{x=1% y{z=1%}}%"},
    };
    // With 0 the percent sign stands for nothing and the plain walk is tested. With padding the
    // same result has to come from the indexed lookup, so the two ways must agree on order,
    // duplicates and case.
    for (int nPad : {0, kIndexedPadKeys})
    {
        for (const auto& c : cases)
        {
            KeyValuesPtr mine = Parse(FillPadKeys(c.mine, nPad, false));
            KeyValuesPtr other = Parse(FillPadKeys(c.other, nPad, false));
            mine->MergeMissingKeys(other.get());
            // The last argument selects the dumped form of the filler keys, to match
            // DumpKeyValues; the texts above ask for the form that can be parsed.
            EXPECT_EQ(DumpKeyValues(mine.get()), FillPadKeys(c.merged, nPad, true)) << c.other << " with " << nPad;
        }
    }
}

// Each "#base" file merges into the keys the file and the files before it left.
TEST(KeyValuesFile, BaseFilesMergeOneAfterAnother)
{
    for (int nPad : {0, kIndexedPadKeys})
    {
        CTextFileSystem fs;
        fs.m_Files["dir/one.txt"] = FillPadKeys("o { % b 2 d { x 1 } }", nPad, false);
        fs.m_Files["dir/two.txt"] = FillPadKeys("o { % b 9 c 3 d { y 2 } a 7 }", nPad, false);
        KeyValuesPtr kv(new KeyValues("root"));
        const std::string main = FillPadKeys("#base \"one.txt\"\n#base \"two.txt\"\nm { a 1 % }", nPad, false);
        ASSERT_TRUE(kv->LoadFromText("dir/main.txt", main.c_str(), &fs));
        // The first file gives b=2 and d with x=1. The second then finds b present and ignores its
        // 9, adds y=2 inside d and appends c=3. Its a=7 loses to the main file's 1.
        EXPECT_EQ(DumpKeyValues(kv.get()), FillPadKeys("a=1% b=2 d{x=1 y=2} c=3", nPad, true)) << nPad;
    }
}

TEST(KeyValuesTree, UnlinkAndDestroyFreeEveryNodeOnce)
{
    KeyValuesPtr kv = Parse("a { x 1 y 2 z 3 }\nb { }\nc { }");
    KeyValues* pY = kv->FindKey("y");
    // Unlinking takes the node out of the list without freeing it. The caller then owns it, and
    // its next pointer must be cleared or Destroy would free z along with it.
    kv->UnlinkChild(pY);
    EXPECT_EQ(pY->GetNextKey(), nullptr);
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"x", "z"}));
    pY->Destroy();

    KeyValues* pZ = kv->FindKey("z");
    // Lives on the stack, so the tree must neither link it nor destroy it.
    KeyValues stranger("stranger");
    kv->UnlinkChild(&stranger);  // not a child: nothing changes
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(kv->FindKey("x")->GetNextKey(), pZ);

    // Appends without looking for the name, so two children called "x" can exist side by side.
    kv->AppendNewChild("x");
    EXPECT_EQ(ChildNames(kv.get()), (std::vector<std::string>{"x", "z", "x"}));

    // Destroying the first top-level key frees the keys after it (checked by the sanitizers).
    kv.reset();
}
