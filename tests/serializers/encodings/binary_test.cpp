/*
 * Tests the binary encoding in both directions: elements made in the data model are written to a
 * string and compared or read back, and files put together by hand are read and the resulting
 * elements inspected. A hand-made file is Header followed by a chain of Bytes calls, in the order
 * string table, element table, then one attribute block per element; version 0 has no string table
 * and stores its names inline. Messages are part of the expected result, so a CLogCapture is made
 * before the read or save it watches. Elements written by a test are still in the model when their
 * file is read, and those reads pass CR_FORCE_COPY.
 */
#include <cstring>
#include <string>
#include <tuple>

#include "datamodel/dmattributevar.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/fakes/limitedmemalloc.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"
#include "tests/serializers/converterrun.h"
#include "tests/serializers/everytype.h"
#include "tests/serializers/serializertest.h"

namespace
{

// Little-endian pieces of hand-made files.
struct Bytes
{
    // NUL bytes are ordinary content here. A chain may start from a temporary Bytes() because s is
    // copied within the same expression; a reference kept from such a chain would dangle.
    std::string s;
    // Copies the value as it lies in memory, so the bytes are little-endian only on a
    // little-endian machine. There 5 gives 05 00 00 00 and -2 gives FE FF FF FF.
    Bytes& i32(int32_t v)
    {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& u16(uint16_t v)
    {
        s.append(reinterpret_cast<const char*>(&v), 2);
        return *this;
    }
    Bytes& u8(uint8_t v)
    {
        s.push_back(char(v));
        return *this;
    }
    // The length plus one takes the terminating NUL along, which is how a reader finds the end of
    // the string: "root" adds five bytes.
    Bytes& str(const char* p)
    {
        s.append(p, strlen(p) + 1);
        return *this;
    }
    // An id is 16 bytes, all zero but the last, so id(2) equals a DmUniqueId_t whose m_Value[15]
    // is 2.
    Bytes& id(uint8_t last)
    {
        for (int i = 0; i < 15; ++i)
            s.push_back(0);
        s.push_back(char(last));
        return *this;
    }
};

std::string Header(int nVersion)
{
    std::string h = "<!-- zef encoding binary " + std::to_string(nVersion) + " format zef 15 -->\n";
    // Pushed separately because appending a C string would stop at the NUL. With a one-digit
    // version the header is 46 bytes, this one included, and the body starts right after it.
    h.push_back('\0');
    return h;
}

// One element named "r" whose block holds "name" as a string of the table, then "name" as an int.
std::string NameRecordsFile(const std::string& name)
{
    // The table is 0 "DmElement", 1 "r", 2 "name", 3 the given name. The element takes type 0 and
    // name 1; its first record sets attribute 2 to string 3, and the second gives attribute 2
    // again as the int 5, which conflicts with the string type.
    return Header(4) + Bytes()
                           .i32(4)
                           .str("DmElement")
                           .str("r")
                           .str("name")
                           .str(name.c_str())
                           .i32(1)
                           .u16(0)
                           .u16(1)
                           .id(1)
                           .i32(2)
                           .u16(2)
                           .u8(AT_STRING)
                           .u16(3)
                           .u16(2)
                           .u8(AT_INT)
                           .i32(5)
                           .s;
}

using Binary = SerializerTest;

// Pins the exact layout of version 4. The word "name" takes a place in the string table although
// the attribute count is 0: an element's name is stored in the element table and not repeated as
// an attribute record.
TEST_F(Binary, SmallestFileBytes)
{
    CDmElement* pRoot = Make("root", NewFile());
    const std::string written = Write(pRoot, "binary");
    std::string expected = Header(4);
    expected += Bytes().i32(3).str("DmElement").str("root").str("name").i32(1).u16(0).u16(1).s;
    // The id is whatever the new element was given, so its 16 raw bytes are taken from the element
    // itself.
    expected.append(reinterpret_cast<const char*>(&pRoot->GetId()), 16);
    expected += Bytes().i32(0).s;
    EXPECT_EQ(written, expected);
}

TEST_F(Binary, SharedStringsAndReferencesByIndex)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pA = Make("same", fileid);
    CDmElement* pB = Make("b", fileid);
    pA->SetValue<CUtlString>("same", CUtlString("same"));
    pA->SetValue<DmElementHandle_t>("other", pB->GetHandle());
    pB->SetValue<DmElementHandle_t>("other", pA->GetHandle());
    const std::string written = Write(pA, "binary");
    // "same" is the element name, an attribute name and a string value, stored once.
    size_t n = 0;
    // The explicit length 5 keeps the NUL in the search text, so a match is a whole string ending
    // in "same" and not the start of a longer one. The step past each hit keeps it from being
    // found again.
    for (size_t pos = 0; (pos = written.find(std::string("same\0", 5), pos)) != std::string::npos; ++pos)
        ++n;
    EXPECT_EQ(n, 1u);
    CDmElement* pRead = Read(written, "binary", "read.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    CDmElement* pReadB = g_pDataModel->GetElement(pRead->GetValue<DmElementHandle_t>("other"));
    ASSERT_NE(pReadB, nullptr);
    // The two elements refer to each other, so the read has to resolve an index to an element
    // whose own attributes may not have been read yet.
    EXPECT_EQ(pReadB->GetValue<DmElementHandle_t>("other"), pRead->GetHandle());
}

TEST_F(Binary, ReferenceToAnotherFileIsWrittenById)
{
    CDmElement* pOther = Make("elsewhere", NewFile("other.zef"));
    CDmElement* pRoot = Make("root", NewFile());
    pRoot->SetValue<DmElementHandle_t>("link", pOther->GetHandle());
    const std::string written = Write(pRoot, "binary");
    char idText[64];
    ObjectIdToString(pOther->GetId(), idText, sizeof(idText));
    // Index -2 marks a reference that leaves the file; the target's id follows as NUL-terminated
    // text instead of 16 raw bytes.
    EXPECT_NE(written.find(Bytes().i32(-2).str(idText).s), std::string::npos);

    CDmElement* pRead = Read(written, "binary", "read.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    // The target was never in the written file. The id leads back to the same handle because
    // pOther is still in the model.
    EXPECT_EQ(pRead->GetValue<DmElementHandle_t>("link"), pOther->GetHandle());
}

TEST_F(Binary, Version0File)
{
    std::string file = Header(0);
    // Version 0 spells out type, element name, attribute names and string values where they are
    // used. Type byte 7 with its 16 byte id is the deprecated objectid: it has to be consumed in
    // full, or "label" after it would be read from the wrong place.
    file += Bytes()
                .i32(1)
                .str("DmElement")
                .str("root")
                .id(1)
                .i32(3)
                .str("count")
                .u8(AT_INT)
                .i32(5)
                .str("oldid")
                .u8(7)
                .id(9)
                .str("label")
                .u8(AT_STRING)
                .str("hello")
                .s;
    CLogCapture log;
    CDmElement* pRoot = Read(file, "binary", "v0.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "root");
    EXPECT_EQ(pRoot->GetValue<int>("count"), 5);
    EXPECT_STREQ(pRoot->GetValue<CUtlString>("label").Get(), "hello");
    EXPECT_FALSE(pRoot->HasAttribute("oldid"));
    EXPECT_EQ(log.Warnings(),
              "CDmSerializerBinary: Removing deprecated objectid attribute 'oldid' of element 'root'\n");
}

TEST_F(Binary, Version2File)
{
    std::string file = Header(2);
    // In version 2 the string table count is 16 bits wide and the table serves types and attribute
    // names only; element names and string values stay inline. Both elements are listed before any
    // attributes, so "ref" can name element 1, "kid". The closing 0 is the attribute count of
    // "kid".
    file += Bytes()
                .u16(4)
                .str("DmElement")
                .str("count")
                .str("label")
                .str("ref")
                .i32(2)
                .u16(0)
                .str("root")
                .id(1)
                .u16(0)
                .str("kid")
                .id(2)
                .i32(3)
                .u16(1)
                .u8(AT_INT)
                .i32(5)
                .u16(2)
                .u8(AT_STRING)
                .str("hi")
                .u16(3)
                .u8(AT_ELEMENT)
                .i32(1)
                .i32(0)
                .s;
    CDmElement* pRoot = Read(file, "binary", "v2.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->GetValue<int>("count"), 5);
    EXPECT_STREQ(pRoot->GetValue<CUtlString>("label").Get(), "hi");
    CDmElement* pKid = g_pDataModel->GetElement(pRoot->GetValue<DmElementHandle_t>("ref"));
    ASSERT_NE(pKid, nullptr);
    EXPECT_STREQ(pKid->GetName(), "kid");
}

// An element index past the element table reads as a null reference; the read goes on and says so
// once.
TEST_F(Binary, ElementIndexPastTheTableReadsAsNull)
{
    std::string file = Header(2);
    // With two elements only indices 0 and 1 are valid. "ref" holds 7; "list" holds 5, -1, 1 and
    // -9, so good and bad entries are mixed. -2 is avoided because text would have to follow it.
    file += Bytes()
                .u16(5)
                .str("DmElement")
                .str("ref")
                .str("list")
                .str("after")
                .str("other")
                .i32(2)
                .u16(0)
                .str("root")
                .id(1)
                .u16(0)
                .str("kid")
                .id(2)
                .i32(4)
                .u16(1)
                .u8(AT_ELEMENT)
                .i32(7)
                .u16(2)
                .u8(AT_ELEMENT_ARRAY)
                .i32(4)
                .i32(5)
                .i32(-1)
                .i32(1)
                .i32(-9)
                .u16(3)
                .u8(AT_INT)
                .i32(4)
                .u16(4)
                .u8(AT_ELEMENT)
                .i32(1)
                .i32(0)
                .s;
    CLogCapture log;
    CDmElement* pRoot = Read(file, "binary", "badindex.zef");
    ASSERT_NE(pRoot, nullptr) << log.Warnings();
    EXPECT_EQ(pRoot->GetValue<DmElementHandle_t>("ref"), DMELEMENT_HANDLE_INVALID);
    const CUtlVector<DmElementHandle_t>& list = ElementArrayValues(pRoot->FindAttribute("list"));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[0], DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(list[1], DMELEMENT_HANDLE_INVALID);
    // A bad entry becomes null in its own slot, so the valid index 1 still lands at position 2.
    EXPECT_EQ(list[2], pRoot->GetValue<DmElementHandle_t>("other"));
    EXPECT_NE(list[2], DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(list[3], DMELEMENT_HANDLE_INVALID);
    // Each bad index still takes up its four bytes; a read that lost step there would not find
    // this value.
    EXPECT_EQ(pRoot->GetValue<int>("after"), 4);
    // The first bad index, 7, is the one named. The later 5 and -9 add no message of their own.
    EXPECT_EQ(log.Warnings(), "CDmSerializerBinary: Element index 7 lies outside the 2 elements of the file; such "
                              "references are read as null\n");
}

TEST_F(Binary, VersionAndEncodingChecks)
{
    CDmElement* pRoot = Make("root", NewFile());
    std::string file = Write(pRoot, "binary");
    CUtlByteBuffer buf(file.data(), int(file.size()), CUtlByteBuffer::READ_ONLY);
    CDmElement* pRead = nullptr;
    IDmSerializer* pBinary = g_pDataModel->FindSerializer("binary");
    const DmFileId_t fileid = NewFile("direct.zef");
    EXPECT_FALSE(pBinary->Unserialize(buf, "binary", 5, "zef", 1, fileid, CR_FORCE_COPY, &pRead));
    EXPECT_FALSE(pBinary->Unserialize(buf, "keyvalues2", 4, "zef", 1, fileid, CR_FORCE_COPY, &pRead));
    // Unserialize expects the position at the body, past the header and its NUL. Header(4) has the
    // same length as the header that Write produced, so its size is the offset.
    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, int(Header(4).size()));
    // The encoding name is matched without regard to case.
    EXPECT_TRUE(pBinary->Unserialize(buf, "BINARY", 4, "zef", 1, fileid, CR_FORCE_COPY, &pRead));
    EXPECT_NE(pRead, nullptr);
}

TEST_F(Binary, TypeConflictKeepsTheValueAndReadsOn)
{
    std::string file = Header(4);
    // Attribute "a" comes twice, first as the int 5, then as a float. The last i32(0) is the four
    // byte float value, which must be passed over even though it is not stored.
    file += Bytes()
                .i32(3)
                .str("DmElement")
                .str("root")
                .str("a")
                .i32(1)
                .u16(0)
                .u16(1)
                .id(1)
                .i32(2)
                .u16(2)
                .u8(AT_INT)
                .i32(5)
                .u16(2)
                .u8(AT_FLOAT)
                .i32(0)
                .s;
    CLogCapture log;
    CDmElement* pRoot = Read(file, "binary", "clash.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->GetValue<int>("a"), 5);
    EXPECT_EQ(log.Warnings(), "CDmSerializerBinary: Attribute 'a' of element 'root' read as 'float' but expected 'int'\n");
}

// A "name" record lengthens the element's name, and so moves it; the later messages of the block name
// the element as it is then.
TEST_F(Binary, MessagesAfterANameRecordNameTheElementAsItIsThen)
{
    // The name grows from one letter to 74, so a name pointer taken before the first record cannot
    // serve for the message about the second.
    const std::string longName(74, 'n');
    CLogCapture log;
    CDmElement* pRoot = Read(NameRecordsFile(longName), "binary", "renamed.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->GetName(), longName);
    EXPECT_EQ(log.Warnings(), "CDmSerializerBinary: Attribute 'name' of element '" + longName +
                                  "' read as 'int' but expected 'string'\n");
}

// The same file, as a model file of 184 bytes, through the converter program, which reads without
// element classes and writes what it read.
TEST_F(Binary, TheConverterReadsANameRecordThatMovesTheName)
{
    const std::string longName(74, 'n');
    std::string file = NameRecordsFile(longName);
    // The search text includes "format" because "zef" alone would first match the start of the
    // header. The longer word adds two bytes: 48 of header and 136 of body make the 184.
    file.replace(file.find("format zef"), strlen("format zef"), "format model");
    ASSERT_EQ(file.size(), 184u);
    const std::string input = Path("renamed.zef");
    WriteFileText(input, file);
    const ConverterRun_t run = RunConverter(m_Dir, {"-i", input, "-o", Path("out.zef"), "-oe", "binary", "-of", "model"},
                                            std::chrono::seconds(20));
    // The type conflict is a warning, so the converter still has to end with success.
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_Log;
    // In a build with sanitizers, a report about a bad memory access carries this word and would
    // show up in the program's output.
    EXPECT_EQ(run.m_Log.find("Sanitizer"), std::string::npos) << run.m_Log;
    EXPECT_NE(run.m_Log.find("of element '" + longName + "' read as 'int'"), std::string::npos) << run.m_Log;
}

// Damaged files: every one gives false with a message, never a crash or a runaway allocation.
TEST_F(Binary, CorruptFiles)
{
    // Builds a version 4 file with one element whose counts and type index can be falsified. Three
    // strings are always present, whatever nStrings claims, and index 2 is "a". The tail holds the
    // attribute records that nAttributes announces.
    auto minimal = [](int32_t nStrings, uint16_t nType, int32_t nElements, int32_t nAttributes, const std::string& tail) {
        std::string f = Header(4);
        f += Bytes().i32(nStrings).str("DmElement").str("root").str("a").i32(nElements).u16(nType).u16(1).id(1).i32(nAttributes).s;
        return f + tail;
    };
    struct Case
    {
        const char* name;
        std::string file;
        const char* message;
    };
    // Counts are chosen so that a size worked out in 32 bits would go wrong: 0x40000000 vectors of
    // 12 bytes come to 0x300000000, which wraps to 0, and 0x20000000 indices of four bytes come to
    // 0x80000000, negative as a signed int. The unterminated string is appended without its NUL,
    // and the cut vector has four of its 12 bytes.
    const Case cases[] = {
        {"string index beyond the table", minimal(3, 99, 1, 0, ""), "String index 99 is beyond the string table"},
        {"type byte 0", minimal(3, 0, 1, 1, Bytes().u16(2).u8(0).s), "has bad type 0"},
        {"type byte 29", minimal(3, 0, 1, 1, Bytes().u16(2).u8(29).s), "has bad type 29"},
        {"attribute name index", minimal(3, 0, 1, 1, Bytes().u16(7).u8(AT_INT).i32(1).s), "beyond the string table"},
        {"huge string count", minimal(0x7fffffff, 0, 1, 0, ""), "Bad string table size"},
        {"negative string count", minimal(-4, 0, 1, 0, ""), "Bad string table size"},
        {"huge element count", minimal(3, 0, 0x7fffffff, 0, ""), "Bad element count"},
        {"huge attribute count", minimal(3, 0, 1, 0x7fffffff, ""), "Bad attribute count"},
        {"huge array count", minimal(3, 0, 1, 1, Bytes().u16(2).u8(AT_VECTOR3_ARRAY).i32(0x40000000).s),
         "Bad array size"},
        {"huge element array count", minimal(3, 0, 1, 1, Bytes().u16(2).u8(AT_ELEMENT_ARRAY).i32(0x20000000).s),
         "Bad array size"},
        {"huge string array count", minimal(3, 0, 1, 1, Bytes().u16(2).u8(AT_STRING_ARRAY).i32(0x20000000).s),
         "Bad array size"},
        {"string without end", Header(4) + Bytes().i32(1).s + "DmElement", "String table entry 0 is cut off"},
        {"cut in a value", minimal(3, 0, 1, 1, Bytes().u16(2).u8(AT_VECTOR3).i32(0).s), "Bad value of attribute 'a'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        EXPECT_EQ(Read(c.file, "binary", "corrupt.zef"), nullptr);
        EXPECT_NE(log.Warnings().find(c.message), std::string::npos) << log.Warnings();
    }
}

// Arrays too large for the memory there is: the read fails with one message saying so, in both
// encodings, instead of writing through a block the allocator refused.
TEST_F(Binary, ArraysBeyondMemoryFailTheRead)
{
    CDmElement* pRoot = Make("root", NewFile());
    const struct
    {
        const char* m_pName;
        DmAttributeTypeId_t m_nType;
    } arrays[] = {{"times", AT_TIME_ARRAY}, {"ints", AT_INT_ARRAY}, {"refs", AT_ELEMENT_ARRAY}};
    for (const auto& a : arrays)
    {
        CDmAttribute* pAttr = pRoot->AddAttribute(a.m_pName, a.m_nType);
        if (a.m_nType == AT_ELEMENT_ARRAY)
        {
            // Every entry refers to the root itself, so the file keeps a single element and only
            // the array is large.
            for (int i = 0; i < 40000; ++i)
                CDmElementArrayRef<>(pAttr).AddToTail(pRoot->GetHandle());
        }
        else
        {
            CDmUntypedArrayRef(pAttr).EnsureCount(40000);
        }
        const std::string binary = Write(pRoot, "binary");
        const std::string text = Write(pRoot, "keyvalues2");
        // Removed once both files are written, so the next round's files hold just their own
        // array.
        pRoot->RemoveAttribute(a.m_pName);
        for (const auto& [file, pEncoding] : {std::tuple{binary, "binary"}, std::tuple{text, "keyvalues2"}})
        {
            // Text element arrays gather their references in the reader's own lists, which end the
            // process when memory runs out.
            if (a.m_nType == AT_ELEMENT_ARRAY && std::string(pEncoding) == "keyvalues2")
                continue;
            SCOPED_TRACE(std::string(a.m_pName) + " " + pEncoding);
            CLogCapture log;
            {
                // 40000 ints of four bytes need 160000 bytes, well over the 65536 allowed. The
                // limit covers this block only: both files were written before it, and the log
                // check and second read come after it is gone.
                CLimitedMemAlloc limit(64 * 1024);
                EXPECT_EQ(Read(file, pEncoding, "limited.zef", CR_FORCE_COPY), nullptr);
            }
            EXPECT_EQ(log.Warnings(), "CDataModel: Unable to read file \"" + Path("limited.zef") + "\": out of memory\n");
            // With the memory back the same file reads.
            CDmElement* pRead = Read(file, pEncoding, "unlimited.zef", CR_FORCE_COPY);
            ASSERT_NE(pRead, nullptr);
            EXPECT_EQ(ArrayAttributeCount(pRead->FindAttribute(a.m_pName)), 40000);
        }
    }
}

// A negative attribute count reads as no attributes and a negative array count as an empty array,
// whether the array is kept or passed over; the values after them are read as usual.
TEST_F(Binary, NegativeCountsReadAsNothing)
{
    std::string file = Header(4);
    // The records of "root" use strings 3 to 7. "clash" comes first as the int 3 and then as an
    // element array, so the count of -2 is met while passing over a value that is not kept; taken
    // literally, it would move the position back by eight bytes. The final -3 is the attribute
    // count of "kid".
    file += Bytes()
                .i32(8)
                .str("DmElement")
                .str("root")
                .str("kid")
                .str("list")
                .str("ints")
                .str("names")
                .str("clash")
                .str("after")
                .i32(2)
                .u16(0)
                .u16(1)
                .id(1)
                .u16(0)
                .u16(2)
                .id(2)
                .i32(6)
                .u16(3)
                .u8(AT_ELEMENT_ARRAY)
                .i32(-1)
                .u16(4)
                .u8(AT_INT_ARRAY)
                .i32(-5)
                .u16(5)
                .u8(AT_STRING_ARRAY)
                .i32(-1)
                .u16(6)
                .u8(AT_INT)
                .i32(3)
                .u16(6)
                .u8(AT_ELEMENT_ARRAY)
                .i32(-2)
                .u16(7)
                .u8(AT_INT)
                .i32(7)
                .i32(-3)
                .s;
    CLogCapture log;
    CDmElement* pRoot = Read(file, "binary", "negative.zef");
    ASSERT_NE(pRoot, nullptr) << log.Warnings();
    for (const char* pName : {"list", "ints", "names"})
    {
        ASSERT_TRUE(pRoot->HasAttribute(pName)) << pName;
        EXPECT_EQ(ArrayAttributeCount(pRoot->FindAttribute(pName)), 0) << pName;
    }
    EXPECT_EQ(pRoot->GetValue<int>("clash"), 3);
    EXPECT_EQ(pRoot->GetValue<int>("after"), 7);
    EXPECT_EQ(log.Warnings(),
              "CDmSerializerBinary: Attribute 'clash' of element 'root' read as 'element_array' but expected 'int'\n");
    // No attribute refers to "kid", so it is looked up by the id it has in the file, the one id(2)
    // wrote.
    DmUniqueId_t kidId{};
    kidId.m_Value[15] = 2;
    CDmElement* pKid = g_pDataModel->GetElement(g_pDataModel->FindElement(kidId));
    ASSERT_NE(pKid, nullptr);
    EXPECT_STREQ(pKid->GetName(), "kid");
    EXPECT_EQ(pKid->AttributeCount(), 1);  // its name only
}

TEST_F(Binary, EveryTruncationFails)
{
    const std::string file = Write(BuildEveryTypeTree(NewFile()), "binary");
    CLogCapture log;
    // Starts with a complete header and no body and stops one byte short of the whole file. Each
    // cut must be noticed, including those that fall exactly between two records.
    for (size_t n = Header(4).size(); n < file.size(); ++n)
        EXPECT_EQ(Read(file.substr(0, n), "binary", "cut.zef", CR_FORCE_COPY), nullptr) << n;
}

TEST_F(Binary, LongStringsAndLongChainsSurvive)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    const std::string longText(10000, 'x');
    pRoot->SetValue<CUtlString>("long", CUtlString(longText.c_str()));
    // A chain far deeper than any stack would take by recursion.
    CDmElement* pLast = pRoot;
    for (int i = 0; i < 20000; ++i)
    {
        CDmElement* pNext = Make("link", fileid);
        pLast->SetValue<DmElementHandle_t>("next", pNext->GetHandle());
        pLast = pNext;
    }
    const std::string file = Write(pRoot, "binary");
    CDmElement* pRead = Read(file, "binary", "chain.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->GetValue<CUtlString>("long").Length(), 10000);
    // Sizes are compared, since ids take 16 bytes whatever their value. A chain that lost even one
    // link would come out smaller.
    EXPECT_EQ(Write(pRead, "binary").size(), file.size());
}

TEST_F(Binary, TooManyStringsFailTheSave)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    CDmElementArrayRef<> children(pRoot->AddAttribute("children", AT_ELEMENT_ARRAY));
    char name[32];
    // Names child0 to child65999 are all distinct, so sharing cannot bring the table under its
    // limit. Putting each child in the root's array makes it reachable for the save.
    for (int i = 0; i < 66000; ++i)
    {
        snprintf(name, sizeof(name), "child%d", i);
        children.AddToTail(g_pDataModel->CreateElement("DmElement", name, fileid));
    }
    const std::string path = Path("big.zef");
    WriteFileText(path, "old");
    CLogCapture log;
    EXPECT_FALSE(g_pDataModel->SaveToFile(path.c_str(), nullptr, "binary", "zef", pRoot));
    // Ids 0 to 65534: the table holds 65535 strings.
    EXPECT_NE(log.Warnings().find("More than 65535 distinct strings"), std::string::npos) << log.Warnings();
    // The failed save must leave the file that was already at the path untouched.
    EXPECT_EQ(ReadFileText(path), "old");
    // The text encoding has no such limit.
    EXPECT_TRUE(g_pDataModel->SaveToFile(path.c_str(), nullptr, "keyvalues2", "zef", pRoot));
}

// The write dictionary's collection order and top-level choice -------------------------------------

TEST_F(Binary, CollectionSkipsNullAndForeignEntriesButKeepsTheRest)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    CDmElement* pForeign = Make("foreign", NewFile("foreign.zef"));
    CDmElement* pLater = Make("later", fileid);
    CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    // The null and foreign entries come first on purpose: a collection that stopped at either
    // would never reach "later", and it would be missing from the file.
    list.AddToTail(DMELEMENT_HANDLE_INVALID);
    list.AddToTail(pForeign->GetHandle());
    list.AddToTail(pLater->GetHandle());
    CDmElement* pRead = Read(Write(pRoot, "binary"), "binary", "read.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    const CUtlVector<DmElementHandle_t>& read = ElementArrayValues(pRead->FindAttribute("list"));
    // Skipped for collection does not mean dropped from the array: all three slots are written, as
    // a null, a reference by id and a reference by index.
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read[0], DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(read[1], pForeign->GetHandle());
    ASSERT_NE(g_pDataModel->GetElement(read[2]), nullptr);
    // The entry is an element read from the file, so it is recognised by its name and not by the
    // handle of pLater.
    EXPECT_STREQ(g_pDataModel->GetElement(read[2])->GetName(), "later");
}

}  // namespace
