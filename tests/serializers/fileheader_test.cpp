/*
 * Checks the one-line file header from both sides: the exact bytes written into a text and a
 * binary buffer, and what the reader makes of current, legacy and broken lines. The reading cases
 * sit in a table, and a parameterized test takes each of them through both buffer modes. A last
 * test calls the two helpers for legacy names directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datamodel/dmfileheader.h"
#include "foundation/utlbuffer.h"

namespace
{

// The length comes from the put position and not from a terminator, so a zero byte in the binary
// header stays in the string.
std::string Bytes(const CUtlByteBuffer& buf)
{
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

TEST(FileHeader, WrittenLineInTextAndBinaryBuffers)
{
    CUtlByteBuffer text(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    WriteFileHeader(text, "keyvalues2", 1, "model", 15);
    EXPECT_EQ(Bytes(text), "<!-- zef encoding keyvalues2 1 format model 15 -->\n");

    CUtlByteBuffer binary;
    WriteFileHeader(binary, "binary", 4, "model", -1);
    // The length is given because a string made from the bare literal would stop at the zero: 47
    // characters up to the newline plus the zero make 48.
    EXPECT_EQ(Bytes(binary), std::string("<!-- zef encoding binary 4 format model -1 -->\n\0", 48));
}

// For a line that must be rejected, only the result and the buffer's state are compared, so the
// four header fields of such a case are fillers.
struct HeaderCase
{
    const char* name;
    std::string text;
    bool ok;
    const char* encoding;
    int encodingVersion;
    const char* format;
    int formatVersion;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadHeaderTable : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(ReadHeaderTable, FillsHeaderAndKeepsBufferMode)
{
    const HeaderCase& c = GetParam();
    for (bool bText : {true, false})
    {
        CUtlByteBuffer buf(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        buf.PutBytes(c.text.data(), int(c.text.size()));
        DmFileHeader_t header;
        EXPECT_EQ(ReadFileHeader(buf, &header), c.ok) << c.name;
        EXPECT_EQ(buf.IsText(), bText);
        // Reading the line that ends in "\r\n" must not leave the buffer marked as CRLF either.
        EXPECT_FALSE(buf.ContainsCRLF());
        if (!c.ok)
            continue;
        EXPECT_STREQ(header.encodingName, c.encoding) << c.name;
        EXPECT_EQ(header.nEncodingVersion, c.encodingVersion) << c.name;
        EXPECT_STREQ(header.formatName, c.format) << c.name;
        EXPECT_EQ(header.nFormatVersion, c.formatVersion) << c.name;
    }
}

// At 100 characters this is longer than the reader accepts for either name, so both cases built
// from it must fail.
const std::string kLongName(100, 'x');

// A legacy line holds a single token: it is kept whole as the format name, its prefix picks the
// encoding, and the versions come out as 0 and -1. So "tpx_v1" gives encoding "binary" 0 and
// format "tpx_v1" -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHeaderTable,
    ::testing::Values(
        HeaderCase{"current", "<!-- zef encoding keyvalues2 1 format model 15 -->\n{", true, "keyvalues2", 1, "model",
                   15},
        HeaderCase{"binary with zero", std::string("<!-- zef encoding binary 4 format zef -1 -->\n\0\x01", 48), true,
                   "binary", 4, "zef", -1},
        HeaderCase{"crlf", "<!-- zef encoding keyvalues2 1 format model 15 -->\r\n", true, "keyvalues2", 1, "model",
                   15},
        HeaderCase{"legacy binary_v", "<!-- ZEFVersion binary_v2 -->\n", true, "binary", 0, "binary_v2", -1},
        HeaderCase{"legacy tpx_v", "<!-- ZEFVersion tpx_v1 -->\n", true, "binary", 0, "tpx_v1", -1},
        HeaderCase{"legacy keyvalues2_v", "<!-- ZEFVersion keyvalues2_v1 -->\n", true, "keyvalues2", 0,
                   "keyvalues2_v1", -1},
        HeaderCase{"legacy flat", "<!-- ZEFVersion keyvalues2_flat_v1 -->\n", true, "keyvalues2_flat", 0,
                   "keyvalues2_flat_v1", -1},
        HeaderCase{"legacy unknown prefix", "<!-- ZEFVersion sfm_v3 -->\n", false, "", 0, "", 0},
        HeaderCase{"legacy prefix is case-sensitive", "<!-- ZEFVersion Binary_v2 -->\n", false, "", 0, "", 0},
        HeaderCase{"garbage", "hello world\n", false, "", 0, "", 0},
        HeaderCase{"empty", "", false, "", 0, "", 0},
        HeaderCase{"unterminated", "<!-- zef encoding binary 4 format model 1", false, "", 0, "", 0},
        HeaderCase{"three fields", "<!-- zef encoding binary 4 format model -->\n", false, "", 0, "", 0},
        HeaderCase{"over-long encoding token", "<!-- zef encoding " + kLongName + " 1 format model 1 -->\n", false, "",
                   0, "", 0},
        HeaderCase{"over-long format token", "<!-- zef encoding binary 1 format " + kLongName + " 1 -->\n", false, "",
                   0, "", 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
        std::string s = info.param.name;
        for (char& ch : s)
        {
            // GoogleTest takes only letters, digits and underscores in a test name and wants each
            // name unique, so two cases must differ in more than punctuation. The cast is there
            // because isalnum is undefined for negative values.
            if (!isalnum((unsigned char)ch))
                ch = '_';
        }
        return s;
    });

TEST(FileHeader, LegacyPrefixMapping)
{
    // Both names begin with "keyvalues2", so the flat one must not be taken for the plain
    // encoding.
    EXPECT_STREQ(LegacyVersionToEncoding("keyvalues2_flat_v1"), "keyvalues2_flat");
    EXPECT_STREQ(LegacyVersionToEncoding("keyvalues2_v1"), "keyvalues2");
    EXPECT_EQ(LegacyVersionToEncoding("model"), nullptr);
    EXPECT_EQ(LegacyVersionToEncoding(nullptr), nullptr);
    EXPECT_TRUE(IsLegacyFormatName("binary_v3"));
    EXPECT_FALSE(IsLegacyFormatName("zef"));
}

}  // namespace
