// The record scan: binary records with 32- and 64-bit headers, plain and deflated arrays, ASCII
// tokens, the objects and connections it resolves, and malformed files it must refuse safely.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "bench/fbxgen.h"
#include "fbxtestfiles.h"
#include "tests/fakes/limitedmemalloc.h"
#include "tests/importers/fbx/assimppeer/fbxobjectscan.h"

namespace
{
// Overwrites four bytes in little-endian order, so 0x10000 is stored as 00 00 01 00. The vector is
// not grown: at + 4 must not pass its end.
void Set32(std::vector<uint8_t>& file, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        file[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// Copies the bytes because a record can start at an odd offset. The result matches what Set32
// wrote on a little-endian host.
uint32_t Get32(const std::vector<uint8_t>& file, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &file[at], sizeof(v));
    return v;
}

// Copies into a standard vector, which can be compared with an expected list in one EXPECT_EQ.
template <class T>
std::vector<T> Values(const CUtlVector<T>& v)
{
    return std::vector<T>(v.begin(), v.end());
}

// The bytes carry no terminating zero, so a parser given them must stop at the stated size.
std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One record of every scalar type, arrays of every element type, an empty nested list and a
// nested record.
std::vector<uint8_t> EveryType(int version, size_t compressFrom)
{
    // The extremes serve the conversion checks: 1e300 and -46186158000 do not fit in an int, while
    // 2147483647 is the largest value that does.
    const double d[] = {1.5, -2.25, 1e300};
    const float f[] = {0.5f, -4.0f};
    const int32_t i[] = {7, -8, 2147483647};
    const int64_t l[] = {-46186158000LL, 5};
    CFbxBinaryWriter w(version, compressFrom);
    w.Begin("Scalars");
    w.I(-3), w.L(92372316000LL), w.D(0.125), w.S("text"), w.Name("Hips", "Model");
    w.End();
    w.Begin("Doubles"), w.ArrayD(d, 3), w.End();
    w.Begin("Floats"), w.ArrayF(f, 2), w.End();
    w.Begin("Ints"), w.ArrayI(i, 3), w.End();
    w.Begin("Longs"), w.ArrayL(l, 2), w.End();
    w.Begin("Empty"), w.Scope(), w.End();
    w.Begin("Outer");
    w.Begin("Inner"), w.I(1), w.End();
    w.End();
    return w.Finish();
}

// Writes the same records in four forms and expects the same values from each, so neither the
// header width nor deflating may show in what a caller reads.
TEST(FbxRecordTree, BinaryRecordsInEveryHeaderWidthAndEncoding)
{
    // Version 7400 has 32-bit header fields and 7500 has 64-bit ones. A second value of 0 leaves
    // arrays plain and 1 deflates them.
    const struct
    {
        int m_nVersion;
        size_t m_nCompressFrom;
    } kForms[] = {{7400, 0}, {7400, 1}, {7500, 0}, {7500, 1}};
    for (const auto& form : kForms)
    {
        // Puts both settings into one number: 74001 in a failure message means version 7400 with
        // deflated arrays.
        SCOPED_TRACE(form.m_nVersion * 10 + int(form.m_nCompressFrom));
        const std::vector<uint8_t> file = EveryType(form.m_nVersion, form.m_nCompressFrom);
        CFbxRecordTree tree;
        ASSERT_TRUE(tree.Parse(file.data(), file.size())) << tree.GetError();
        EXPECT_TRUE(tree.IsBinary());
        EXPECT_EQ(tree.GetVersion(), form.m_nVersion);

        // A parent of -1 stands for the top level of the file. A search that finds nothing gives a
        // negative index, hence the check before the record is used.
        const int scalars = tree.FindChild(-1, "Scalars");
        ASSERT_GE(scalars, 0);
        FbxScanValue v;
        ASSERT_TRUE(tree.GetProp(scalars, 0, v));
        EXPECT_EQ(v.m_Type, 'I');
        EXPECT_EQ(v.AsInt(), -3);
        ASSERT_TRUE(tree.GetProp(scalars, 1, v));
        EXPECT_EQ(v.AsInt(), 92372316000LL);
        ASSERT_TRUE(tree.GetProp(scalars, 2, v));
        EXPECT_EQ(v.AsDouble(), 0.125);
        ASSERT_TRUE(tree.GetProp(scalars, 3, v));
        EXPECT_EQ(v.m_Text, "text");
        ASSERT_TRUE(tree.GetProp(scalars, 4, v));
        // The stored text holds the class as well as the name, and FbxScanObjectName cuts it down
        // to "Hips".
        EXPECT_EQ(FbxScanObjectName(v.m_Text), "Hips");
        // The record has five properties, 0 to 4, so asking for the sixth must fail instead of
        // reading into the next record.
        EXPECT_FALSE(tree.GetProp(scalars, 5, v));

        CUtlVector<double> doubles;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Doubles"), doubles));
        ASSERT_EQ(doubles.Count(), 3);
        EXPECT_EQ(doubles[2], 1e300);
        // Values convert to the asked type, saturating where they do not fit.
        CUtlVector<int> ints;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Doubles"), ints));
        // The fraction is cut off toward zero, so -2.25 becomes -2.
        EXPECT_EQ(ints[1], -2);
        EXPECT_EQ(ints[2], INT_MAX);
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Floats"), doubles));
        EXPECT_EQ(doubles[1], -4.0);
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Ints"), ints));
        EXPECT_EQ(ints[2], 2147483647);
        CUtlVector<int64_t> longs;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Longs"), longs));
        EXPECT_EQ(longs[0], -46186158000LL);
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Longs"), ints));
        // The first value, -46186158000, lies below the int range and stops at its lower end
        // instead of wrapping around.
        EXPECT_EQ(ints[0], INT_MIN);

        const int empty = tree.FindChild(-1, "Empty");
        // An empty list and no list at all are different things: "Empty" has a scope but no first
        // child, while "Inner" below has no scope.
        EXPECT_TRUE(tree.HasScope(empty));
        EXPECT_EQ(tree.FirstChild(empty), -1);
        const int inner = tree.FindChild(tree.FindChild(-1, "Outer"), "Inner");
        ASSERT_GE(inner, 0);
        EXPECT_FALSE(tree.HasScope(inner));
    }
}

// Takes the closing null record out of a good file and expects the same tree from what is left.
TEST(FbxRecordTree, NestedListsWithoutClosingRecordEndAtTheirParent)
{
    // Some writers leave out the null record after the last child of a list.
    std::vector<uint8_t> file = EveryType(7400, 0);
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(file.data(), file.size()));
    // The count from the intact file is the reference. It has to be the same afterwards, since a
    // null record only closes a list and is not a record of the tree.
    const int records = tree.RecordCount();
    // Drop the 13-byte null record that closes "Outer" and shorten its end offset to match.
    const size_t outer = std::string(file.begin(), file.end()).find("Outer") - 13;
    // The lower three bytes of the end offset are enough for a file this small. "Outer" is the
    // last top-level record and "Inner" ends before the cut, so no other end offset has to be
    // changed.
    const uint32_t end = uint32_t(file[outer]) | uint32_t(file[outer + 1]) << 8 | uint32_t(file[outer + 2]) << 16;
    file.erase(file.begin() + long(end) - 13, file.begin() + long(end));
    Set32(file, outer, end - 13);
    ASSERT_TRUE(tree.Parse(file.data(), file.size())) << tree.GetError();
    EXPECT_EQ(tree.RecordCount(), records);
}

// Covers each kind of token in one text and mixes the line ends \r\n, \n and a lone \r, which must
// all separate records.
TEST(FbxRecordTree, AsciiTokens)
{
    // The quoted brace and comma must stay part of the string, and the values of "Arr" run over
    // several lines, so a line end after a comma must not end the list.
    const std::string text = "; comment line\r\n"
                             "Key: \"a, {string}\", 12, -3.5e2, *4, bare\r\n"
                             "Arr: *5 {\n  a: 1,2,\n  3,\n 4,5\n}\r"
                             "Plain: 1.5,2.5\n"
                             "Scope: {\n  Inner: \"x\" ; trailing comment\n}\n";
    const std::vector<uint8_t> bytes = Bytes(text);
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(bytes.data(), bytes.size())) << tree.GetError();
    EXPECT_FALSE(tree.IsBinary());
    const int key = tree.FindChild(-1, "Key");
    // The type letters are S for a string, N for a number, * for an array count and W for a bare
    // word. The text of a count comes without its star, and numbers keep their spelling until they
    // are converted.
    const struct
    {
        char m_Type;
        const char* m_pText;
    } kProps[] = {{'S', "a, {string}"}, {'N', "12"}, {'N', "-3.5e2"}, {'*', "4"}, {'W', "bare"}};
    for (int i = 0; i < 5; ++i)
    {
        FbxScanValue v;
        ASSERT_TRUE(tree.GetProp(key, i, v)) << i;
        EXPECT_EQ(v.m_Type, kProps[i].m_Type) << i;
        EXPECT_EQ(v.m_Text, kProps[i].m_pText) << i;
    }
    FbxScanValue v;
    tree.GetProp(key, 2, v);
    EXPECT_EQ(v.AsDouble(), -350.0);
    EXPECT_EQ(v.AsInt(), -350);
    CUtlVector<int> ints;
    ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Arr"), ints));
    ASSERT_EQ(ints.Count(), 5);
    EXPECT_EQ(ints[4], 5);
    CUtlVector<double> doubles;
    // An array can also be written straight after the key, with neither a count nor a nested list.
    ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "Plain"), doubles));
    ASSERT_EQ(doubles.Count(), 2);
    EXPECT_EQ(doubles[1], 2.5);
    EXPECT_FALSE(tree.ReadArray(key, doubles)) << "strings are no numbers";
    ASSERT_TRUE(tree.GetProp(tree.FindChild(tree.FindChild(-1, "Scope"), "Inner"), 0, v));
    EXPECT_EQ(v.m_Text, "x");
}

// Changes one field at a time in a file that parses, so each refusal can be put down to that field
// alone.
TEST(FbxRecordTree, MalformedFilesAreRefused)
{
    // Binary: damage one field of a good file.
    const std::vector<uint8_t> good = EveryType(7400, 0);
    // From the record start, a 32-bit header holds the end offset at +0, the property count at +4,
    // the property list length at +8 and the name length at +12. The name follows at +13.
    const size_t first = 27; // first record header
    const std::string asText(good.begin(), good.end());
    const size_t doubles = asText.find("Doubles") - 13;
    const size_t doublesProps = doubles + 13 + 7; // type byte, then count, encoding, byte length
    // The array count case claims 4 doubles, which need 32 bytes, while the byte length still says
    // 24. The cut keeps 40 bytes, which is the 27-byte file header and one 13-byte record header
    // without its name.
    const struct
    {
        const char* m_pWhat;
        size_t m_nAt; // field offset; SIZE_MAX for a cut
        uint32_t m_Value;
    } kBinary[] = {
        {"end offset past the file", first, 0x7fffffff},
        {"end offset before the record", first, 5},
        {"property list longer than the record", first + 8, 0x10000},
        {"more properties than bytes", first + 4, 1000},
        {"name past the record", first + 12, 255},
        {"array count not matching its bytes", doublesProps + 1, 4},
        {"unknown array encoding", doublesProps + 5, 2},
        {"unknown property type", doublesProps, 'Q'},
        {"cut inside a record", SIZE_MAX, 40},
    };
    for (const auto& c : kBinary)
    {
        std::vector<uint8_t> bad = good;
        // For a cut, the value is the new file size. The name length and the type are single
        // bytes, and writing them with Set32 would also damage the three bytes after them and so
        // test something else.
        if (c.m_nAt == SIZE_MAX)
            bad.resize(c.m_Value);
        else if (c.m_nAt == doublesProps || c.m_nAt == first + 12)
            bad[c.m_nAt] = uint8_t(c.m_Value);
        else
            Set32(bad, c.m_nAt, c.m_Value);
        CFbxRecordTree tree;
        EXPECT_FALSE(tree.Parse(bad.data(), bad.size())) << c.m_pWhat;
        // A refusal must also leave a message for the caller to report.
        EXPECT_STRNE(tree.GetError(), "") << c.m_pWhat;
    }

    {
        // An end offset inside the record's own header must not let a long property list through.
        std::vector<uint8_t> bad = good;
        // The end offset becomes 32, while the header runs from 27 to 40. Unsigned arithmetic for
        // the room left, end minus position, would wrap to a huge number here and make the 0x10000
        // bytes of properties seem to fit.
        Set32(bad, first, uint32_t(first + 5));
        Set32(bad, first + 8, 0x10000);
        CFbxRecordTree tree;
        EXPECT_FALSE(tree.Parse(bad.data(), bad.size()));
    }

    // ASCII.
    const char* const kAscii[] = {
        "Key: 1\n}\n",                     // unmatched brace
        "Key: {\n Inner: 1\n",             // unclosed list
        "Key: \"never closed\n",           // unterminated string
        "Key 1\n",                         // no colon
        ": 1\n",                           // no key
    };
    // Each text breaks a single rule, and the parser must refuse the whole file instead of keeping
    // the records before the error.
    for (const char* text : kAscii)
    {
        const std::vector<uint8_t> bytes = Bytes(text);
        CFbxRecordTree tree;
        EXPECT_FALSE(tree.Parse(bytes.data(), bytes.size())) << text;
    }
}

// A binary file cut anywhere, even between two records, or whose records do not nest, is refused
// with the record or the byte where it goes wrong: it would convert to something that is not the
// scene, reported as a success.
TEST(FbxRecordTree, BinaryRecordsMustNestAndTheFileMustBeWhole)
{
    for (int version : {7400, 7500})
    {
        SCOPED_TRACE(version);
        // Three fields of 8 or 4 bytes and one byte for the name length make 25 or 13. A null
        // record has the same size, with every byte zero.
        const size_t header = version >= 7500 ? 25 : 13;
        const std::vector<uint8_t> good = EveryType(version, 0);
        const std::string text(good.begin(), good.end());
        const size_t first = 27, doubles = text.find("Doubles") - header, outer = text.find("Outer") - header,
                     inner = text.find("Inner") - header;
        // In a 64-bit header these are the low four bytes of the end offset. The file is so small
        // that the high four are zero, so Get32 and Set32 work for both versions.
        const size_t outerEnd = Get32(good, outer), innerEnd = Get32(good, inner);
        const auto at = [](size_t offset) { return std::to_string(offset); };
        const std::string cut = "the file ends before the null record that closes its top-level records at byte ";
        const std::string outerRecord = "record \"Outer\" at byte " + at(outer) + ": ";
        // Each case pairs its damage with the full message expected, byte offsets included. A cut
        // at outerEnd leaves every record whole and only removes the null record that ends the top
        // level, yet it must be refused too. Zeroing the header of "Inner" makes it read as a null
        // record in the middle of the list. Moving the end of "Outer" back by 5 leaves 8 of 13
        // bytes, or 20 of 25, after "Inner", too few for a header.
        const struct
        {
            const char* m_pWhat;
            std::function<void(std::vector<uint8_t>&)> m_Damage;
            std::string m_Error;
        } kCases[] = {
            {"end offset zeroed", [&](std::vector<uint8_t>& f) { Set32(f, first, 0); },
             "record \"Scalars\" at byte 27: its end offset is 0, which only the null record that closes a list may have"},
            {"cut inside a record header", [&](std::vector<uint8_t>& f) { f.resize(doubles + 5); }, cut + at(doubles)},
            {"cut between two records", [&](std::vector<uint8_t>& f) { f.resize(doubles); }, cut + at(doubles)},
            {"cut before the closing null record", [&](std::vector<uint8_t>& f) { f.resize(outerEnd); }, cut + at(outerEnd)},
            {"null record inside a nested list",
             [&](std::vector<uint8_t>& f) { std::fill_n(f.begin() + long(inner), header, 0); },
             outerRecord + "a null record at byte " + at(inner) + " closes its nested list before its end at byte " +
                 at(outerEnd)},
            {"nested list ending inside a record header",
             [&](std::vector<uint8_t>& f) { Set32(f, outer, uint32_t(outerEnd - 5)); },
             outerRecord + "its nested list ends inside a record header at byte " + at(innerEnd)},
        };
        for (const auto& c : kCases)
        {
            // Each damage works on a fresh copy, so cases do not add up.
            std::vector<uint8_t> bad = good;
            c.m_Damage(bad);
            CFbxRecordTree tree;
            EXPECT_FALSE(tree.Parse(bad.data(), bad.size())) << c.m_pWhat;
            EXPECT_EQ(std::string(tree.GetError()), c.m_Error) << c.m_pWhat;
        }
    }
}

// Records nest as deep in binary files as in text files: to kMaxDepth, where a record may still
// open an empty list, and not one level deeper.
TEST(FbxRecordTree, NestingLimitIsTheSameInBothEncodings)
{
    // The three cases lie on both sides of the limit: the deepest allowed record with an empty
    // list is accepted, and one level more is refused with or without a list.
    const struct
    {
        int m_nDepth;
        bool m_bInnerList;
        bool m_bOk;
    } kCases[] = {{CFbxRecordTree::kMaxDepth, true, true},
                  {CFbxRecordTree::kMaxDepth + 1, false, false},
                  {CFbxRecordTree::kMaxDepth + 1, true, false}};
    for (const auto& c : kCases)
    {
        std::string text;
        CFbxBinaryWriter w(7400, 0);
        // Builds the same nesting twice, as text and as binary records. No End is called for the
        // binary ones: Finish has to close the records still open.
        for (int d = 1; d <= c.m_nDepth; ++d)
        {
            // Without an inner list the deepest record opens no brace, so the loop below writes
            // one closing brace fewer. A mismatch would be refused as a brace error and would hide
            // the depth check.
            const bool bLeaf = d == c.m_nDepth && !c.m_bInnerList;
            text += bLeaf ? "K: 1\n" : "K: 1 {\n";
            w.Begin("K"), w.I(1);
        }
        if (c.m_bInnerList)
            w.Scope();
        for (int d = c.m_bInnerList ? c.m_nDepth : c.m_nDepth - 1; d > 0; --d)
            text += "}\n";
        const std::vector<uint8_t> ascii = Bytes(text), binary = w.Finish();
        for (const std::vector<uint8_t>* pBytes : {&ascii, &binary})
        {
            CFbxRecordTree tree;
            EXPECT_EQ(tree.Parse(pBytes->data(), pBytes->size()), c.m_bOk)
                << c.m_nDepth << (c.m_bInnerList ? " with a list" : "") << (pBytes == &ascii ? " ascii: " : " binary: ")
                << tree.GetError();
        }
    }
}

// A value that is no finite number reads as 0 in either encoding, counted with the first record
// holding one; a word that is no number at all still refuses the array.
TEST(FbxRecordTree, ValuesThatAreNoFiniteNumbersReadAsZeroInBothEncodings)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // "V" mixes the spellings of NaN and infinity with two values at the edge: 1e999 overflows and
    // counts as not finite, while -1e-999 underflows to zero and does not.
    const std::string text = "N: *4 {\n a: 1,2,3,4\n}\n"
                             "V: *13 {\n a: 1,nan,-nan,inf,-Infinity,1.#INF,-1.#IND,1.#QNAN,1e999,+2.5,-1e-999,3,NAN\n}\n"
                             "P: nan, -inf, 4\n"
                             "W: *2 {\n a: 1,none\n}\n";
    const std::vector<uint8_t> ascii = Bytes(text);
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(ascii.data(), ascii.size())) << tree.GetError();
    const int plain = tree.FindChild(-1, "N"), v = tree.FindChild(-1, "V");
    const int p = tree.FindChild(-1, "P"), w = tree.FindChild(-1, "W");
    CUtlVector<double> doubles;
    ASSERT_TRUE(tree.ReadArray(plain, doubles));
    // Clean values leave the count at zero, so what is counted next comes from "V".
    EXPECT_EQ(tree.NonFiniteCount(), 0u);
    ASSERT_TRUE(tree.ReadArray(v, doubles));
    EXPECT_EQ(Values(doubles), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 2.5, 0, 3, 0}));
    // Nine of the thirteen words are not finite: the seven from nan to 1.#QNAN, then 1e999 and the
    // final NAN.
    EXPECT_EQ(tree.NonFiniteCount(), 9u);
    EXPECT_EQ(tree.FirstNonFiniteRecord(), v);
    CUtlVector<int> ints;
    ASSERT_TRUE(tree.ReadArray(v, ints));
    EXPECT_EQ(Values(ints), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0}));
    // The count adds up over reads, not over distinct values: reading "V" a second time adds its
    // nine again.
    EXPECT_EQ(tree.NonFiniteCount(), 18u);
    FbxScanValue value;
    ASSERT_TRUE(tree.GetProp(p, 0, value));
    // Only array reads replace such values with zero. A single property hands the NaN or infinity
    // on as a double, so its caller has to check. As an integer, NaN gives 0.
    EXPECT_TRUE(std::isnan(value.AsDouble()));
    EXPECT_EQ(value.AsInt(), 0);
    ASSERT_TRUE(tree.GetProp(p, 1, value));
    EXPECT_EQ(value.AsDouble(), -inf);
    // "none" is not a spelling of a number, so the read fails and the error names the record by
    // its byte in the text.
    EXPECT_FALSE(tree.ReadArray(w, doubles));
    EXPECT_EQ(std::string(tree.ArrayError().Get()), "record \"W\" at byte " + std::to_string(text.find("W:")) +
                                                         ": its values hold a word that is no number");

    // Binary: plain and deflated, read as the stored type (straight into place) and converted.
    const double d[] = {1, nan, -inf, 1e300, 2.5};
    const float f[] = {float(nan), 0.5f, float(inf)};
    // The tree is used again for each form, so Parse must clear the earlier count, or the totals
    // below would not start from zero.
    for (const FbxFileForm& form : kFbxFileForms)
    {
        // Version 0 marks the text form, which was covered above.
        if (!form.m_nVersion)
            continue;
        SCOPED_TRACE(form.m_pName);
        CFbxBinaryWriter bw(form.m_nVersion, form.m_nCompressFrom);
        bw.Begin("D"), bw.ArrayD(d, 5), bw.End();
        bw.Begin("F"), bw.ArrayF(f, 3), bw.End();
        bw.Begin("P"), bw.D(nan), bw.D(-inf), bw.End();
        const std::vector<uint8_t> binary = bw.Finish();
        ASSERT_TRUE(tree.Parse(binary.data(), binary.size())) << tree.GetError();
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "D"), doubles));
        EXPECT_EQ(Values(doubles), (std::vector<double>{1, 0, 0, 1e300, 2.5}));
        // Only the NaN and the infinity count here, since 1e300 is a finite double.
        EXPECT_EQ(tree.NonFiniteCount(), 2u);
        EXPECT_EQ(tree.FirstNonFiniteRecord(), tree.FindChild(-1, "D"));
        // A double beyond the float range is no finite float.
        CUtlVector<float> floats;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "D"), floats));
        EXPECT_EQ(Values(floats), (std::vector<float>{1, 0, 0, 0, 2.5f}));
        // Read as floats, "D" adds three, because 1e300 now overflows as well: 2 + 3 = 5.
        EXPECT_EQ(tree.NonFiniteCount(), 5u);
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "F"), floats));
        EXPECT_EQ(Values(floats), (std::vector<float>{0, 0.5f, 0}));
        CUtlVector<int64_t> longs;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "D"), longs));
        EXPECT_EQ(Values(longs), (std::vector<int64_t>{1, 0, 0, INT64_MAX, 2}));
        // Reading "F" added two, making 7, and this read adds the NaN and the infinity, making 9.
        // The finite 1e300 saturates to INT64_MAX without being counted, whereas -inf becomes 0
        // and not the lowest integer.
        EXPECT_EQ(tree.NonFiniteCount(), 9u);
        ASSERT_TRUE(tree.GetProp(tree.FindChild(-1, "P"), 0, value));
        EXPECT_TRUE(std::isnan(value.AsDouble()));
        ASSERT_TRUE(tree.GetProp(tree.FindChild(-1, "P"), 1, value));
        EXPECT_EQ(value.AsDouble(), -inf);
    }
}

// Read as floats, a double is the float it rounds to: up to half a step past the largest float it
// is kept as the largest, from there on it is no finite float. The same in either encoding.
TEST(FbxRecordTree, DoublesReadAsFloatsRoundToTheLargestFloat)
{
    // FLT_MAX is 0x1.fffffep+127 and the next step up would be 2^128, so the halfway point is
    // 0x1.ffffffp+127. The double just below it still rounds down to FLT_MAX. The halfway point
    // itself rounds to even, which leads out of the float range, so it reads as 0.
    const struct
    {
        double m_Value;
        float m_Expected;
    } kCases[] = {
        {FLT_MAX, FLT_MAX},
        {-FLT_MAX, -FLT_MAX},
        {3.40282347e+38, FLT_MAX},
        {0x1.fffffefffffffp+127, FLT_MAX},
        {-0x1.fffffefffffffp+127, -FLT_MAX},
        {0x1.ffffffp+127, 0},
        {-0x1.ffffffp+127, 0},
    };
    std::vector<double> doubles;
    std::vector<float> expected;
    std::string text = "D: *" + std::to_string(std::size(kCases)) + " {\n a: ";
    size_t zeroed = 0;
    for (const auto& c : kCases)
    {
        char word[32];
        // Seventeen significant digits bring a double back exactly, so the text form tests the
        // same values as the binary ones. With fewer digits, the value just below the halfway
        // point could land on it.
        std::snprintf(word, sizeof(word), "%s%.17g", doubles.empty() ? "" : ",", c.m_Value);
        text += word;
        doubles.push_back(c.m_Value);
        expected.push_back(c.m_Expected);
        // None of the inputs is zero, so an expected zero always means a value that was not finite
        // as a float. There are two of them.
        zeroed += c.m_Expected == 0 ? 1 : 0;
    }
    text += "\n}\n";
    for (const FbxFileForm& form : kFbxFileForms)
    {
        SCOPED_TRACE(form.m_pName);
        std::vector<uint8_t> bytes = Bytes(text);
        // The text form keeps the bytes made above; the others replace them with a file from the
        // writer.
        if (form.m_nVersion)
        {
            CFbxBinaryWriter bw(form.m_nVersion, form.m_nCompressFrom);
            bw.Begin("D"), bw.ArrayD(doubles.data(), doubles.size()), bw.End();
            bytes = bw.Finish();
        }
        CFbxRecordTree tree;
        ASSERT_TRUE(tree.Parse(bytes.data(), bytes.size())) << tree.GetError();
        CUtlVector<float> floats;
        ASSERT_TRUE(tree.ReadArray(tree.FindChild(-1, "D"), floats));
        EXPECT_EQ(Values(floats), expected);
        EXPECT_EQ(tree.NonFiniteCount(), zeroed);
    }
}

// An array whose values would take more than the limit is refused before anything is inflated or
// allocated, and so is a text array stating another count than its values.
TEST(FbxRecordTree, ArraysBeyondTheLimitAreRefusedNamingTheirRecord)
{
    // Enough deflated bytes to inflate, at the best ratio deflate has, to the limit and one double.
    std::vector<double> noise(140000);
    // These 140000 doubles take 1120000 bytes. At the best ratio of deflate, about 1032 to 1, that
    // could stand for some 1.15 billion bytes, so the stored size alone does not rule out the
    // count set below.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = double(i) * 0.37;
    CFbxBinaryWriter w(7400, 0);
    w.Begin("Big"), w.ArrayD(noise.data(), noise.size()), w.End();
    std::vector<uint8_t> big = w.Finish();
    const size_t props = std::string(big.begin(), big.end()).find("Big") + 3;
    // Makes sure that the offset found through the name really points at the array's type byte
    // before the fields after it are overwritten.
    ASSERT_EQ(big[props], 'd');
    Set32(big, props + 1, uint32_t(CFbxRecordTree::kMaxArrayBytes / 8 + 1));
    // Marks the plain bytes as deflated. They need not form a valid stream, because the refusal
    // has to come from the stated size, before anything is inflated.
    Set32(big, props + 5, 1);
    CFbxRecordTree tree;
    EXPECT_FALSE(tree.Parse(big.data(), big.size()));
    EXPECT_STREQ(tree.GetError(), "record \"Big\" at byte 27: its array decodes to more bytes than an array may hold");

    // A count of 300000000 is refused against the length of the text, without making room for it.
    // The counts 4 and 2 are small enough to be possible and only turn out wrong against the three
    // values present.
    const struct
    {
        const char* m_pText;
        const char* m_pError;
    } kAscii[] = {
        {"Vertices: *300000000 {\n a: 0,0,0\n}\n", "record \"Vertices\" at byte 0: it states more values than its text holds"},
        {"Vertices: *4 {\n a: 0, 0, 0\n}\n", "record \"Vertices\" at byte 0: it holds another number of values than it states"},
        {"Vertices: *2 {\n a: 0,0,0\n}\n", "record \"Vertices\" at byte 0: it holds another number of values than it states"},
    };
    for (const auto& c : kAscii)
    {
        const std::vector<uint8_t> bytes = Bytes(c.m_pText);
        // The text parses in all three cases. The stated count is checked only when the array is
        // read, so the error comes from ArrayError and not from GetError.
        ASSERT_TRUE(tree.Parse(bytes.data(), bytes.size())) << c.m_pText;
        CUtlVector<double> values;
        EXPECT_FALSE(tree.ReadArray(0, values)) << c.m_pText;
        EXPECT_STREQ(tree.ArrayError().Get(), c.m_pError);
    }
}

// An array the allocator has no room for is refused, naming its record; with the memory back it
// reads.
TEST(FbxRecordTree, ArraysBeyondTheMemoryAreRefused)
{
    // A thousand doubles need 8000 bytes, about twice what the allocator is limited to below.
    std::vector<double> values(1000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(i);
    CFbxBinaryWriter w(7400, 0);
    w.Begin("Big"), w.ArrayD(values.data(), values.size()), w.End();
    const std::vector<uint8_t> file = w.Finish();
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(file.data(), file.size()));
    CUtlVector<double> out;
    {
        // The inner block ends the limit before the checks, which need memory of their own for
        // strings.
        CLimitedMemAlloc limit(4096);
        EXPECT_FALSE(tree.ReadArray(0, out));
    }
    EXPECT_STREQ(tree.ArrayError().Get(), "record \"Big\" at byte 27: there is no memory for its values");
    // The failed read leaves the output empty, without a partly filled array.
    EXPECT_EQ(out.Count(), 0);
    ASSERT_TRUE(tree.Parse(file.data(), file.size()));
    ASSERT_TRUE(tree.ReadArray(0, out));
    EXPECT_EQ(Values(out), values);
}

// Every array a reader keeps is charged to one budget for the file: the read that would take the
// total past it is refused, naming its record, the total and the budget, and adds nothing; from
// then on every charge fails and that record stays named. A new parse starts afresh.
TEST(FbxRecordTree, DecodedArraysShareOneBudget)
{
    const double values[] = {1, 2, 3};
    CFbxBinaryWriter w(7400, 0);
    w.Begin("A"), w.ArrayD(values, 3), w.End();
    w.Begin("B"), w.ArrayD(values, 3), w.End();
    const std::vector<uint8_t> file = w.Finish();
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(file.data(), file.size()));
    // The budget is 1 GiB plus 64 bytes for each byte of the file, so larger files may decode to
    // more.
    const uint64_t budget = (uint64_t(1) << 30) + 64 * uint64_t(file.size());
    EXPECT_EQ(tree.DecodedBudget(), budget);
    // Uses up all but 10 bytes without decoding anything. The 24 bytes of "B" then no longer fit,
    // and the total named in the message is budget - 10 + 24 = budget + 14.
    ASSERT_TRUE(tree.ChargeDecoded(0, budget - 10));
    CUtlVector<double> out;
    EXPECT_FALSE(tree.ReadArray(1, out));
    // "B" starts after the 27-byte file header and the whole of "A": 13 bytes of header, 1 of
    // name, 1 of type, 12 for count, encoding and length, and 24 of values. That makes byte 78.
    const std::string why = "record \"B\" at byte " + std::to_string(27 + 13 + 1 + 1 + 12 + 24) +
                            ": its values would bring the arrays decoded from the file to " + std::to_string(budget + 14) +
                            " bytes, more than the " + std::to_string(budget) + " a file of " + std::to_string(file.size()) +
                            " bytes may decode to";
    EXPECT_EQ(std::string(tree.ArrayError().Get()), why);
    // The refused 24 bytes were not added to the total.
    EXPECT_EQ(tree.DecodedBytes(), budget - 10);
    EXPECT_TRUE(tree.OverBudget());
    // One byte would still fit in the 10 left, but once the budget has been passed no charge
    // succeeds.
    EXPECT_FALSE(tree.ChargeDecoded(0, 1));
    EXPECT_FALSE(tree.ReadArray(0, out));
    // The first refusal keeps its message. A later reason must not replace it, or the report would
    // name a record that did not cause the failure.
    EXPECT_FALSE(tree.RefuseArray(0, "another reason"));
    EXPECT_EQ(std::string(tree.ArrayError().Get()), why);
    // A read whose caller charged it reads.
    ASSERT_TRUE(tree.ReadArray(1, out, false));
    EXPECT_EQ(Values(out), (std::vector<double>{1, 2, 3}));

    ASSERT_TRUE(tree.Parse(file.data(), file.size()));
    EXPECT_EQ(tree.DecodedBytes(), 0u);
    ASSERT_TRUE(tree.ReadArray(1, out));
    // Three doubles of 8 bytes each, counted from zero after the new parse.
    EXPECT_EQ(tree.DecodedBytes(), 24u);
}

// Lists nested 200 deep must be refused in text and in binary. The parser has to stop at its limit
// instead of following the file down.
TEST(FbxRecordTree, NestingIsBounded)
{
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "K: {\n";
    for (int i = 0; i < 200; ++i)
        deep += "}\n";
    std::vector<uint8_t> bytes = Bytes(deep);
    CFbxRecordTree tree;
    EXPECT_FALSE(tree.Parse(bytes.data(), bytes.size()));

    CFbxBinaryWriter w(7500, 0);
    // As no End is called, each record nests inside the one before it, and Finish closes them all.
    for (int i = 0; i < 200; ++i)
        w.Begin("K"), w.I(i);
    bytes = w.Finish();
    EXPECT_FALSE(tree.Parse(bytes.data(), bytes.size()));
}

TEST(FbxRecordTree, DeflatedArraysMustInflateToTheirStatedSize)
{
    // The values after the third are zero, so the 512 bytes deflate to far fewer, and the stated
    // count can differ from what the stream really holds.
    const double values[64] = {1, 2, 3};
    CFbxBinaryWriter w(7400, 1);
    w.Begin("Values"), w.ArrayD(values, 64), w.End();
    const std::vector<uint8_t> good = w.Finish();
    // The type byte follows the six letters of the name. Counted from it, the element count is at
    // +1, the encoding at +5, the packed length at +9 and the stream at +13.
    const size_t props = std::string(good.begin(), good.end()).find("Values") + 6;
    ASSERT_EQ(good[props], 'd');
    CUtlVector<double> out;
    CFbxRecordTree tree;
    ASSERT_TRUE(tree.Parse(good.data(), good.size()));
    ASSERT_TRUE(tree.ReadArray(0, out));
    EXPECT_EQ(out.Count(), 64);

    // More elements than the data holds, fewer, and a count no deflate stream could reach; read as
    // stored and converted.
    std::vector<uint8_t> bad = good;
    uint32_t packed;
    std::memcpy(&packed, &good[props + 9], 4);
    // The third count asks for about 1000 times the packed size, just under the ratio of about
    // 1032 that deflate can reach. Parse therefore accepts all three, and only inflating shows
    // that they are wrong.
    for (uint32_t count : {65u, 63u, packed * 1000 / 8})
    {
        Set32(bad, props + 1, count);
        ASSERT_TRUE(tree.Parse(bad.data(), bad.size()));
        EXPECT_FALSE(tree.ReadArray(0, out)) << count;
        // The vector may still hold 64 values from the good read, so a failed read has to empty
        // it.
        EXPECT_EQ(out.Count(), 0);
        CUtlVector<float> floats;
        EXPECT_FALSE(tree.ReadArray(0, floats)) << count;
    }
    // Some 2 billion doubles are out of reach for a stream this short, so this count already fails
    // in Parse.
    Set32(bad, props + 1, 0x7fffffff);
    EXPECT_FALSE(tree.Parse(bad.data(), bad.size()));
    // A damaged stream.
    bad = good;
    // Flips two bytes a little way into the stream and leaves the record's own fields intact.
    // Parse still succeeds, and the read has to notice the damage.
    bad[props + 13 + 2] ^= 0xff;
    bad[props + 13 + 3] ^= 0xff;
    ASSERT_TRUE(tree.Parse(bad.data(), bad.size()));
    EXPECT_FALSE(tree.ReadArray(0, out));
}

// Scans one scene as text and as a binary file made from it, and expects the same objects, order
// and links from both.
TEST(FbxRecordScan, ObjectsAndConnectionsOfTheSkinnedFixture)
{
    // Version 0 keeps the text of the fixture; 7500 converts it to binary with deflated arrays.
    for (int version : {0, 7500})
    {
        SCOPED_TRACE(version);
        std::vector<uint8_t> file = FbxReadBytes(FbxFixturePath("skinned_quads.fbx"));
        if (version)
            file = FbxAsciiToBinary(file, version, 1);
        CFbxRecordScan scan;
        ASSERT_TRUE(scan.Scan(file.data(), file.size())) << scan.GetError();
        EXPECT_EQ(scan.m_nTimeMode, 6);
        ASSERT_EQ(scan.m_ModelOrder.Count(), 4);
        const char* const kOrder[] = {"Rig", "Hips", "Spine", "Body"};
        const char* const kTypes[] = {"Null", "LimbNode", "LimbNode", "Mesh"};
        for (int i = 0; i < 4; ++i)
        {
            // m_ModelOrder holds indices into m_Models, not models, and gives the order in which
            // the test expects to meet them.
            const FbxScanModel& m = scan.m_Models[scan.m_ModelOrder[i]];
            EXPECT_STREQ(m.m_Name.Get(), kOrder[i]);
            EXPECT_STREQ(m.m_AttributeType.Get(), kTypes[i]);
        }
        const FbxScanModel& body = scan.m_Models[scan.m_ModelOrder[3]];
        ASSERT_GE(body.m_nGeometry, 0);
        // The geometry is loaded by a call of its own after the scan, and this has to succeed
        // before its arrays are compared.
        ASSERT_TRUE(scan.LoadGeometry(body.m_nGeometry));
        const FbxScanGeometry& g = scan.m_Geometries[body.m_nGeometry];
        // The 18 numbers are six vertices of three coordinates each.
        EXPECT_EQ(g.m_Vertices.Count(), 18);
        EXPECT_EQ(g.m_PolygonVertexIndex.Count(), 8);
        // FBX marks the last corner of a polygon by storing the bitwise complement of its index.
        // Here -5 stands for vertex 4, and the scan keeps the raw value, so a user of this array
        // has to undo it.
        EXPECT_EQ(g.m_PolygonVertexIndex[7], -5);
        EXPECT_EQ(g.m_Normal.m_nMapping, 2);
        EXPECT_EQ(g.m_UV.m_nReference, 2);
        EXPECT_EQ(g.m_Material.m_nMapping, 3);
        ASSERT_EQ(g.m_MaterialIndices.Count(), 2);
        EXPECT_EQ(g.m_MaterialIndices[0], 1);
        ASSERT_EQ(body.m_Materials.Count(), 2);
        // Follows the links by index: the model lists its materials, a material lists its textures
        // with the property each one feeds, and the texture holds the file name.
        const FbxScanMaterial& skin = scan.m_Materials[body.m_Materials[0]];
        ASSERT_EQ(skin.m_Textures.Count(), 1);
        EXPECT_STREQ(skin.m_Textures[0].m_Property.Get(), "DiffuseColor");
        EXPECT_STREQ(scan.m_Textures[skin.m_Textures[0].m_nTexture].m_FileName.Get(), "textures/skin_diffuse.tga");
        ASSERT_EQ(g.m_Deformers.Count(), 1);
        const FbxScanDeformer& skinDeformer = scan.m_Deformers[g.m_Deformers[0]];
        ASSERT_EQ(skinDeformer.m_Children.Count(), 2);
        EXPECT_EQ(scan.m_Deformers[skinDeformer.m_Children[0]].m_nLinkMode, 0);
        EXPECT_EQ(scan.m_Deformers[skinDeformer.m_Children[1]].m_nLinkMode, 1);
        // The second child of the skin deformer points at the third model in order, "Spine". Both
        // sides are indices into m_Models, so they can be compared directly.
        EXPECT_EQ(scan.m_Deformers[skinDeformer.m_Children[1]].m_nLinkModel, scan.m_ModelOrder[2]);
    }
}

// Reads the time range of an animation stack, with and without a template, and then checks that
// broken links between models neither hang the scan nor bring in stray models.
TEST(FbxRecordScan, StacksAndBrokenModelLinks)
{
    const std::vector<uint8_t> anim = FbxReadBytes(FbxFixturePath("anim24.fbx"));
    CFbxRecordScan scan;
    ASSERT_TRUE(scan.Scan(anim.data(), anim.size()));
    ASSERT_EQ(scan.m_Stacks.Count(), 1);
    EXPECT_STREQ(scan.m_Stacks[0].m_Name.Get(), "Wave");
    EXPECT_TRUE(scan.m_Stacks[0].m_bHasStart);
    EXPECT_EQ(scan.m_Stacks[0].m_Start, 92372316000LL);
    EXPECT_EQ(scan.m_Stacks[0].m_Stop, 115465395000LL);
    EXPECT_EQ(scan.m_Stacks[0].m_nLayers, 1);
    EXPECT_EQ(scan.m_nTimeMode, 11);

    // A stack property left out takes its template's value.
    const std::string templated = "Definitions: {\n ObjectType: \"AnimationStack\" {\n  PropertyTemplate: \"FbxAnimStack\" {\n"
                                  "   Properties70: {\n    P: \"LocalStart\", \"KTime\", \"Time\", \"\",5\n"
                                  "    P: \"LocalStop\", \"KTime\", \"Time\", \"\",6\n   }\n  }\n }\n}\n"
                                  "Objects: {\n AnimationStack: 9, \"AnimStack::Run\", \"\" {\n  Properties70: {\n"
                                  "   P: \"LocalStop\", \"KTime\", \"Time\", \"\",70\n  }\n }\n}\n";
    // The scan object is used again, so the stack from the first file has to be gone: the count
    // below must be 1, not 2.
    const std::vector<uint8_t> templatedBytes = Bytes(templated);
    ASSERT_TRUE(scan.Scan(templatedBytes.data(), templatedBytes.size())) << scan.GetError();
    ASSERT_EQ(scan.m_Stacks.Count(), 1);
    // The start of 5 comes from the template, as the stack leaves it out. The stop of 70 is the
    // stack's own value and wins over the template's 6.
    EXPECT_EQ(scan.m_Stacks[0].m_Start, 5);
    EXPECT_EQ(scan.m_Stacks[0].m_Stop, 70);

    // Models that name each other as parents, a repeated id, a link to an unknown object and a
    // model linked to another model's property (no parent), after a byte-order mark.
    const std::string text = "\xEF\xBB\xBF"
                             "Objects: {\n"
                             " Model: 5, \"Model::E\", \"Null\" {\n }\n"
                             " Model: 1, \"Model::A\", \"Null\" {\n }\n"
                             " Model: 2, \"Model::B\", \"Null\" {\n }\n"
                             " Model: 2, \"Model::Again\", \"Null\" {\n }\n"
                             " Model: 3, \"Model::C\", \"LimbNode\" {\n }\n"
                             "}\n"
                             "Connections: {\n"
                             " C: \"OO\",1,2\n C: \"OO\",2,1\n C: \"OO\",3,0\n C: \"OO\",3,1\n C: \"OO\",77,3\n C: \"XX\",1,0\n C: \"OP\",5,3, \"Lookat\"\n"
                             "}\n";
    const std::vector<uint8_t> bytes = Bytes(text);
    ASSERT_TRUE(scan.Scan(bytes.data(), bytes.size()));
    // Only "C" is left. Models 1 and 2 are each other's parent, so no path from the root, id 0,
    // reaches them, and the "XX" link does not count as one. Model 5 is tied only to a property.
    // "C" is linked to the root first, and its later link to model 1 does not take it away from
    // there.
    ASSERT_EQ(scan.m_ModelOrder.Count(), 1);
    EXPECT_STREQ(scan.m_Models[scan.m_ModelOrder[0]].m_Name.Get(), "C");
    EXPECT_EQ(scan.m_Models[scan.m_ModelOrder[0]].m_Children.Count(), 0);
}

// Finds the version without parsing the records, for both encodings, and gives 0 for data it does
// not recognise.
TEST(FbxRecordTree, PeekVersion)
{
    bool bBinary = false;
    const std::vector<uint8_t> binary = EveryType(7500, 0);
    EXPECT_EQ(CFbxRecordTree::PeekVersion(binary.data(), binary.size(), bBinary), 7500);
    EXPECT_TRUE(bBinary);
    const std::vector<uint8_t> ascii = Bytes("FBXHeaderExtension:  {\n FBXVersion: 7300\n}\n");
    EXPECT_EQ(CFbxRecordTree::PeekVersion(ascii.data(), ascii.size(), bBinary), 7300);
    EXPECT_FALSE(bBinary);
    const std::vector<uint8_t> none = Bytes("o obj file\n");
    EXPECT_EQ(CFbxRecordTree::PeekVersion(none.data(), none.size(), bBinary), 0);
    // Ten bytes are fewer than the 27-byte header of a binary file, so no version may be read from
    // them.
    EXPECT_EQ(CFbxRecordTree::PeekVersion(binary.data(), 10, bBinary), 0);
}

// A name the allocator has no room for ends the process, as the containers do; it is never copied
// past the room there was.
TEST(FbxRecordScanDeathTest, NameBeyondTheMemoryEndsTheProcess)
{
    // At 200 characters the name cannot fit into the 64 bytes that the allocator is limited to
    // below.
    const std::string name(200, 'n');
    // The statement runs in a child process, so neither the redirected output nor the memory limit
    // reaches the other tests. Without the redirection, the pattern would find no message to
    // match.
    EXPECT_EXIT(
        {
            // Messages go to stdout; the death test reads stderr.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CLimitedMemAlloc limit(64);
            FbxScanString(name);
        },
        ::testing::ExitedWithCode(255), "out of memory");
}
} // namespace
