/*
 * Exercises the text encodings of the element serializer, by writing element trees and comparing
 * them with expected text, and by reading crafted text and checking the tree or the warnings that
 * result. The round-trip tests build a tree, write it to a string, read that string back while the
 * source is usually still loaded, and compare the two trees; forced copying keeps the equal ids
 * from colliding. Failure tests capture the log before the read, then look for a message and its
 * line number. Small element types defined first let a test watch the reader from inside, through
 * static members or a counter. The last group reads one file over another with the same ids, once
 * for each conflict mode.
 */
#include <cstring>
#include <string>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "mathlib/valueforms.h"
#include "platform/corert/keyedhash.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/craftedkeys.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"
#include "tests/serializers/treedump.h"

// Outside the anonymous namespace: the element factory befriends classes of the global namespace.
// An element whose construction reads another keyvalues2 text: a read in the middle of a read.
class CDmeNestedReadTest : public CDmElement
{
    // The class takes part in a read only through its type name: a block typed DmeNestedReadTest
    // makes the reader construct it, and that construction runs OnConstruction.
    DEFINE_ELEMENT(CDmeNestedReadTest, CDmElement)

public:
    // Runs while the outer read is still parsing. It parses the text left in s_Text as a second
    // file and leaves the outcome in the other statics, where the test finds it once the outer
    // read has returned.
    void OnConstruction() override
    {
        // With no text prepared the element is an ordinary one, so creating it outside the
        // nested-read test starts no read.
        if (s_Text.empty())
            return;
        // The text is moved to a local and the static emptied before the read starts. Otherwise an
        // element of this type inside the inner text would start the same read again, without end.
        const std::string text = s_Text;
        s_Text.clear();
        // The buffer is read-only over the bytes of the local string, so that string has to live
        // until Unserialize returns.
        CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        // The last argument receives the root of the inner read. Success and root are kept in
        // statics because OnConstruction can return nothing to the test.
        s_bInnerRead = g_pDataModel->Unserialize(buf, "keyvalues2", "", nullptr, s_Path.c_str(), CR_DELETE_NEW,
                                                 s_hInnerRoot);
    }

    // Input of the inner read, set by the test before the outer read begins and emptied by the
    // first construction that uses it.
    static std::string s_Text;
    // File name the inner read is given; it must differ from the outer file's name so that the two
    // reads stay separate files.
    static std::string s_Path;
    // Starts false, so a nested read that never ran fails the test just as one that ran and failed
    // does.
    static bool s_bInnerRead;
    // Stays invalid until an inner read fills it in; the test looks at it only after s_bInnerRead
    // is known to be true.
    static DmElementHandle_t s_hInnerRoot;
};

std::string CDmeNestedReadTest::s_Text;
std::string CDmeNestedReadTest::s_Path;
bool CDmeNestedReadTest::s_bInnerRead = false;
DmElementHandle_t CDmeNestedReadTest::s_hInnerRoot = DMELEMENT_HANDLE_INVALID;

IMPLEMENT_ELEMENT_FACTORY(DmeNestedReadTest, CDmeNestedReadTest)

// Counts how often a read finishes it.
class CDmeFinishCountTest : public CDmElement
{
    DEFINE_ELEMENT(CDmeFinishCountTest, CDmElement)

public:
    // Counts calls instead of setting a flag, since the fault to catch is a second finish of the
    // same element.
    void OnElementUnserialized() override { ++m_nFinished; }

    // Starts at 0 for each new element, so exactly 1 after a read means finished once: 0 would be
    // a missed finish and 2 a repeated one.
    int m_nFinished = 0;
};

IMPLEMENT_ELEMENT_FACTORY(DmeFinishCountTest, CDmeFinishCountTest)

// Element types whose names the reader would take for an attribute type or an id line.
class CDmeIntTypedTest : public CDmElement
{
    DEFINE_ELEMENT(CDmeIntTypedTest, CDmElement)
};
// The type name differs from the attribute type "int" only in case. The writer has to treat it as
// a clash all the same, which ElementsTypedLikeAttributeTypesAreReferredTo checks.
IMPLEMENT_ELEMENT_FACTORY(Int, CDmeIntTypedTest)
class CDmeElementIdTypedTest : public CDmElement
{
    DEFINE_ELEMENT(CDmeElementIdTypedTest, CDmElement)
};
// In a text block, "elementid" after an attribute name marks an id line, so an inline element of
// this type would be mistaken for one.
IMPLEMENT_ELEMENT_FACTORY(elementid, CDmeElementIdTypedTest)
class CDmeElementTypedTest : public CDmElement
{
    DEFINE_ELEMENT(CDmeElementTypedTest, CDmElement)
};
// In a text block, "element" announces a reference by id, so an inline block of this type would
// have its opening brace read where the id belongs.
IMPLEMENT_ELEMENT_FACTORY(element, CDmeElementTypedTest)

namespace
{

using KeyValues2 = SerializerTest;

// A root with a child shared by two attributes, a single-use child, a mixed element array with an
// inline entry, a reference to the shared child and a null entry, a null reference, a matrix and a
// string that needs escapes.
CDmElement* BuildGoldenTree(SerializerTest& t, DmFileId_t fileid)
{
    // The order of creation matters: the expected texts hold literal ids, and the second element
    // created here has the same id as the second one created in NumberArrayText. Creating an
    // element earlier or in another place would shift the ids and break the golden comparison.
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
    CDmElement* pShared = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "shared", fileid));
    CDmElement* pSingle = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "single", fileid));
    CDmElement* pInline = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "inlined", fileid));
    (void)t;
    pShared->SetValue<int>("value", 7);
    // First of two uses of the shared child; the second is in the list below. Two uses are what
    // make the writer put the id here and the child's block after the root, where "single", used
    // once, is written in place.
    pRoot->SetValue<DmElementHandle_t>("shared", pShared->GetHandle());
    pRoot->SetValue<DmElementHandle_t>("single", pSingle->GetHandle());
    CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    list.AddToTail(pInline->GetHandle());
    list.AddToTail(pShared->GetHandle());
    // An invalid handle is a valid array entry. It has to keep its place through a write and a
    // read, so the list still counts three.
    list.AddToTail(DMELEMENT_HANDLE_INVALID);
    // The attribute is added without a value, so it holds a null reference and must still show up
    // in the text.
    pRoot->AddAttribute("none", AT_ELEMENT);
    KMatrix m;
    // Gives each cell a different value, so swapped rows and columns would show: row 1, column 2
    // holds 1 * 4 + 2 = 6, while row 2, column 1 holds 9.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = float(r * 4 + c);
    pRoot->SetValue<KMatrix>("matrix", m);
    // Holds a quote, a backslash and a newline, each of which needs an escape in the text. The
    // backslash stands right before the newline, so an escape applied twice or in the wrong order
    // would change the value.
    pRoot->SetValue<CUtlString>("text", CUtlString("say \"hi\"\\\n"));
    return pRoot;
}

// Compares the written text byte for byte, spaces at line ends included, then reads both texts
// back. The nested form puts single-use elements in place; the flat form gives every element a
// block of its own and uses ids for all references.
TEST_F(KeyValues2, GoldenTextAndFlatVariant)
{
    // The blank-looking line after the inline "single" block holds one tab, and array and matrix
    // headers end in a space. Both are part of the format, so an editor that trims string contents
    // would break the test. The "text" value is split over two C++ literals only; in the output
    // the newline is an escape and the closing quote follows directly.
    const char* kGolden =
        "<!-- zef encoding keyvalues2 1 format model 15 -->\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"2f181cdb-f61b-4b0c-8f0d-2e8b03b7bf7f\"\n"
        "\t\"name\" \"string\" \"root\"\n"
        "\t\"shared\" \"element\" \"85701082-b37b-4973-ba80-adee78b58d94\"\n"
        "\t\"single\" \"DmElement\"\n"
        "\t{\n"
        "\t\t\"id\" \"elementid\" \"d40cbb0b-b5c6-4d83-a57d-62b3b1d087da\"\n"
        "\t\t\"name\" \"string\" \"single\"\n"
        "\t}\n"
        "\t\n"
        "\t\"list\" \"element_array\" \n"
        "\t[\n"
        "\t\t\"DmElement\"\n"
        "\t\t{\n"
        "\t\t\t\"id\" \"elementid\" \"c68ad471-7f40-4b17-8573-0b4452969075\"\n"
        "\t\t\t\"name\" \"string\" \"inlined\"\n"
        "\t\t},\n"
        "\t\t\"element\" \"85701082-b37b-4973-ba80-adee78b58d94\",\n"
        "\t\t\"element\" \"\"\n"
        "\t]\n"
        "\t\"none\" \"element\" \"\"\n"
        "\t\"matrix\" \"matrix\" \n"
        "\t\"\n"
        "\t\t0 1 2 3\n"
        "\t\t4 5 6 7\n"
        "\t\t8 9 10 11\n"
        "\t\t12 13 14 15\n"
        "\t\"\n"
        "\t\"text\" \"string\" \"say \\\"hi\\\"\\\\\\n"
        "\"\n"
        "}\n"
        "\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"85701082-b37b-4973-ba80-adee78b58d94\"\n"
        "\t\"name\" \"string\" \"shared\"\n"
        "\t\"value\" \"int\" \"7\"\n"
        "}\n"
        "\n";
    // Here "single" and the "inlined" entry turn into references, and their blocks stand at the
    // top level. The order of the blocks after the root is part of the expectation too, and it
    // isn't the order in which the elements were created.
    const char* kGoldenFlat =
        "<!-- zef encoding keyvalues2_flat 1 format model 15 -->\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"2f181cdb-f61b-4b0c-8f0d-2e8b03b7bf7f\"\n"
        "\t\"name\" \"string\" \"root\"\n"
        "\t\"shared\" \"element\" \"85701082-b37b-4973-ba80-adee78b58d94\"\n"
        "\t\"single\" \"element\" \"d40cbb0b-b5c6-4d83-a57d-62b3b1d087da\"\n"
        "\t\"list\" \"element_array\" \n"
        "\t[\n"
        "\t\t\"element\" \"c68ad471-7f40-4b17-8573-0b4452969075\",\n"
        "\t\t\"element\" \"85701082-b37b-4973-ba80-adee78b58d94\",\n"
        "\t\t\"element\" \"\"\n"
        "\t]\n"
        "\t\"none\" \"element\" \"\"\n"
        "\t\"matrix\" \"matrix\" \n"
        "\t\"\n"
        "\t\t0 1 2 3\n"
        "\t\t4 5 6 7\n"
        "\t\t8 9 10 11\n"
        "\t\t12 13 14 15\n"
        "\t\"\n"
        "\t\"text\" \"string\" \"say \\\"hi\\\"\\\\\\n"
        "\"\n"
        "}\n"
        "\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"c68ad471-7f40-4b17-8573-0b4452969075\"\n"
        "\t\"name\" \"string\" \"inlined\"\n"
        "}\n"
        "\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"85701082-b37b-4973-ba80-adee78b58d94\"\n"
        "\t\"name\" \"string\" \"shared\"\n"
        "\t\"value\" \"int\" \"7\"\n"
        "}\n"
        "\n"
        "\"DmElement\"\n"
        "{\n"
        "\t\"id\" \"elementid\" \"d40cbb0b-b5c6-4d83-a57d-62b3b1d087da\"\n"
        "\t\"name\" \"string\" \"single\"\n"
        "}\n"
        "\n";

    // Both writes use the same tree, so the second also shows that the first left the tree
    // unchanged.
    CDmElement* pRoot = BuildGoldenTree(*this, NewFile());
    EXPECT_EQ(Write(pRoot, "keyvalues2", "model"), kGolden);
    EXPECT_EQ(Write(pRoot, "keyvalues2_flat", "model"), kGoldenFlat);
    // The process-wide value settings are back to their defaults.
    EXPECT_EQ(GetStringValueConversion(), nullptr);
    // Checked after both writes, because a conversion or delimiter left set would change how
    // values are turned into text elsewhere in the process.
    EXPECT_EQ(GetValueArrayDelimiter(), nullptr);

    for (const char* pText : {kGolden, kGoldenFlat})
    {
        // The pointer comparison picks the encoding name that matches the text. The source tree is
        // still loaded with the same ids, so CR_FORCE_COPY is needed to get new elements and not
        // the source itself.
        CDmElement* pRead = Read(pText, pText == kGolden ? "keyvalues2" : "keyvalues2_flat", "read.zef", CR_FORCE_COPY);
        ASSERT_NE(pRead, nullptr);
        // The copies have fresh ids, so the trees are matched on their contents and shape, not on
        // equal ids.
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
        // The shared child is one element, reached from both places.
        const CUtlVector<DmElementHandle_t>& list = ElementArrayValues(pRead->FindAttribute("list"));
        // Stops the test before the entries are indexed if the count is wrong.
        ASSERT_EQ(list.Count(), 3);
        // Equal handles prove one element reached twice; two separate copies with equal contents
        // would pass the tree match but fail here.
        EXPECT_EQ(list[1], pRead->GetValue<DmElementHandle_t>("shared"));
        EXPECT_EQ(list[2], DMELEMENT_HANDLE_INVALID);
        // The escapes are undone exactly once, giving back the quote, the backslash and the
        // newline set in BuildGoldenTree.
        EXPECT_STREQ(pRead->GetValue<CUtlString>("text").Get(), "say \"hi\"\\\n");
    }
}

// Number arrays are written a line per entry at the depth of their attribute, as every array is.
TEST_F(KeyValues2, NumberArrayText)
{
    CDmElement* pRoot = Make("root", NewFile());
    // The arrays go on a child as well as on the root, so the expected text covers two depths:
    // entries stand three tabs deep in the child and two in the root.
    CDmElement* pChild = Make("child", pRoot->GetFileId());
    pRoot->SetValue<DmElementHandle_t>("child", pChild->GetHandle());
    CDmArrayRef<Vector> v(pChild->AddAttribute("v", AT_VECTOR3_ARRAY));
    // The fraction and the whole numbers check the short form of floats: 0.5 keeps its digits,
    // while -2 is written without a decimal point.
    v.AddToTail(Vector(1, 0.5f, -2));
    v.AddToTail(Vector(3, 4, 5));
    // The array reference is a temporary; the value goes into the attribute and remains there
    // after the temporary is gone.
    CDmArrayRef<int>(pChild->AddAttribute("i", AT_INT_ARRAY)).AddToTail(-8);
    // An empty array still has its header and both brackets, with nothing between them, so it is
    // read back as an empty array and not lost.
    pChild->AddAttribute("none", AT_QUATERNION_ARRAY);
    CDmArrayRef<float>(pRoot->AddAttribute("f", AT_FLOAT_ARRAY)).AddToTail(0.125f);
    const std::string text = Write(pRoot, "keyvalues2");
    // Begins at the child attribute, leaving out the header and the root's own id and name lines.
    // A comma follows each entry but the last, since the reader refuses a comma with no value
    // after it.
    const char* kExpected = "\t\"child\" \"DmElement\"\n"
                            "\t{\n"
                            "\t\t\"id\" \"elementid\" \"85701082-b37b-4973-ba80-adee78b58d94\"\n"
                            "\t\t\"name\" \"string\" \"child\"\n"
                            "\t\t\"v\" \"vector3_array\" \n"
                            "\t\t[\n"
                            "\t\t\t\"1 0.5 -2\",\n"
                            "\t\t\t\"3 4 5\"\n"
                            "\t\t]\n"
                            "\t\t\"i\" \"int_array\" \n"
                            "\t\t[\n"
                            "\t\t\t\"-8\"\n"
                            "\t\t]\n"
                            "\t\t\"none\" \"quaternion_array\" \n"
                            "\t\t[\n"
                            "\t\t]\n"
                            "\t}\n"
                            "\t\n"
                            "\t\"f\" \"float_array\" \n"
                            "\t[\n"
                            "\t\t\"0.125\"\n"
                            "\t]\n"
                            "}\n";
    // Searches for the expected part inside the whole output, and prints that output if the part
    // is absent.
    EXPECT_NE(text.find(kExpected), std::string::npos) << text;
}

// An attribute name with quotes in it would end its own token early if written raw, and the rest
// of the line would be read as other tokens. Checks the escaped form in the text, then that the
// original name finds the value after a read.
TEST_F(KeyValues2, NamesAreEscaped)
{
    CDmElement* pRoot = Make("root", NewFile());
    pRoot->SetValue<int>("odd \"name\"", 1);
    const std::string text = Write(pRoot, "keyvalues2");
    EXPECT_NE(text.find("\"odd \\\"name\\\"\" \"int\" \"1\""), std::string::npos) << text;
    CDmElement* pRead = Read(text, "keyvalues2", "read.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->GetValue<int>("odd \"name\""), 1);
}

// Builds a chain in which each element has one user, so that each would be nested inside the one
// before it, and checks that a chain of 1,000 links survives being written and read.
TEST_F(KeyValues2, LongChainsOfSingleUseElementsStayReadable)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    CDmElement* pLast = pRoot;
    for (int i = 0; i < 1000; ++i)
    {
        CDmElement* pNext = Make("link", fileid);
        // Takes turns between the two ways an element can hold another: link 0 hangs in the root's
        // "list", link 1 in the "next" of link 0, link 2 in the "list" of link 1, and so on. Both
        // kinds of nesting therefore grow together.
        if (i % 2)
            pLast->SetValue<DmElementHandle_t>("next", pNext->GetHandle());
        else
            ElementArrayAddToTail(pLast->AddAttribute("list", AT_ELEMENT_ARRAY), pNext->GetHandle());
        pLast = pNext;
    }
    const std::string text = Write(pRoot, "keyvalues2");
    CDmElement* pRead = Read(text, "keyvalues2", "chain.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
}

// Elements whose ids an unkeyed hash of the id would send to one bucket, read as copies: each file id
// maps to the id the copy got, and references by id follow that map, in a short chain each.
TEST_F(KeyValues2, IdsCraftedForOneBucketReadAsCopiesInShortChains)
{
    constexpr int kCount = 4096;
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    CDmAttribute* pList = pRoot->AddAttribute("list", AT_ELEMENT_ARRAY);
    for (int i = 0; i < kCount; ++i)
    {
        // The id is passed in, so these elements have the crafted ids instead of generated ones.
        const DmUniqueId_t id = CraftedObjectId(uint32_t(i));
        ElementArrayAddToTail(pList, g_pDataModel->CreateElement("DmElement", "e", fileid, &id));
    }
    // The flat form refers to each of the 4,096 entries by id, so the read has to look every one
    // of them up in its map.
    const std::string text = Write(pRoot, "keyvalues2_flat");
    // Taken after the write, so that only probes made by the read are counted.
    const int64_t nStart = HashTableProbes();
    CDmElement* pRead = Read(text, "keyvalues2_flat", "crafted.zef", CR_FORCE_COPY);
    // Allows 64 probes an element, 262,144 in all. With the ids in one chain, inserting them alone
    // would take about 4096 * 4095 / 2, over 8 million, so the limit separates the two cases
    // clearly and still leaves room for other lookups.
    EXPECT_LE(HashTableProbes() - nStart, 64 * kCount);
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
}

// Puts several lenient rules of the reader in one file. The id line comes last and is spelled
// "ID", after the name and the arrays have been read, and it still has to set the element's id.
TEST_F(KeyValues2, ReaderDetails)
{
    CLogCapture log;
    // An id line anywhere sets the id; another elementid line is ignored; comments are skipped;
    // a repeated array replaces the first listing instead of adding to it.
    const std::string text = kKeyValues2Header +
                             "\"DmElement\"\n{\n"
                             "\t// a comment\n"
                             "\t\"name\" \"string\" \"root\"\n"
                             "\t\"other\" \"elementid\" \"not an id\"\n"
                             "\t\"values\" \"int_array\" [ \"1\", \"2\" ]\n"
                             "\t\"values\" \"int_array\" [ \"3\" ]\n"
                             "\t\"ID\" \"elementid\" \"00000000-0000-0000-0000-0000000000aa\"\n"
                             "}\n";
    CDmElement* pRoot = Read(text, "keyvalues2", "details.zef");
    ASSERT_NE(pRoot, nullptr);
    char idText[64];
    // Compares ids as text, which also makes a failure readable.
    ObjectIdToString(pRoot->GetId(), idText, sizeof(idText));
    EXPECT_STREQ(idText, "00000000-0000-0000-0000-0000000000aa");
    CDmArrayConstRef<int> values(pRoot->FindAttribute("values"));
    // The second listing has one entry, so a count of 3 would mean it was added to the first,
    // giving 1, 2, 3.
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(values[0], 3);
    // None of these forms is an error, so the read must be silent about them, the ignored
    // elementid line included.
    EXPECT_EQ(log.Warnings(), "");
}

// One malformed text and the complaint it must cause.
struct BadText
{
    // Shown by SCOPED_TRACE, so a failure tells which case it belongs to.
    const char* name;
    // Goes right after the common header, so the text breaks in the element blocks and not in the
    // header.
    std::string body;
    // Only a part of the expected warning: the file name and line come before it, and the list of
    // open types after it.
    const char* message;
};

// Each case must give a null root, a message that names the cause, and a prefix with the file
// name. A case that fails for some other reason is caught by the message check, not by the null
// root.
TEST_F(KeyValues2, BadTextFailsWithAMessage)
{
    // Each body carries one mistake in otherwise valid text. In "type clash" the second line names
    // an existing int attribute as a float, and in "short vector entry" the bad entry is reported
    // as element 1 because entries count from 0.
    const BadText cases[] = {
        {"unterminated string", "\"DmElement\" { \"name\" \"string\" \"abc", "Unexpected EOF in quoted string"},
        {"no brace", "\"DmElement\" \"name\"", "Expecting '{', didn't find it!"},
        {"no type name", "{ }", "Expecting element type name, didn't find it!"},
        {"unknown type", "\"NoSuchElementType\" { }", "Element uses unknown element type NoSuchElementType"},
        {"bad id", "\"DmElement\" { \"id\" \"elementid\" \"xyz\" }", "Encountered invalid element ID data!"},
        {"bad reference", "\"DmElement\" { \"r\" \"element\" \"xyz\" }", "Invalid format for element ID"},
        {"type clash", "\"DmElement\" { \"a\" \"int\" \"1\" \"a\" \"float\" \"2\" }",
         "Attempted to read an attribute (\"a\") of an inappropriate type float!"},
        {"no value", "\"DmElement\" { \"a\" \"int\" }", "Expecting quoted attribute value for attribute \"a\""},
        {"bad value", "\"DmElement\" { \"a\" \"vector3\" \"1 x\" }", "Error reading attribute \"a\""},
        {"missing comma", "\"DmElement\" { \"a\" \"int_array\" [ \"1\" \"2\" ] }", "Expecting ',', didn't find it!"},
        {"unclosed array", "\"DmElement\" { \"a\" \"element_array\" [ \"element\" \"\"", "Expecting ']', didn't find it!"},
        {"unclosed block", "\"DmElement\" { \"a\" \"int\" \"1\"", "Expecting '}', didn't find it!"},
        {"stray byte", "\"DmElement\" { x }", "Expecting '}', didn't find it!"},
        // Number arrays, whose entries are read in place.
        {"short vector entry", "\"DmElement\" { \"a\" \"vector3_array\" [ \"1 2 3\", \"1 2\" ] }",
         "Error reading in array attribute \"a\" element 1"},
        {"trailing comma", "\"DmElement\" { \"a\" \"int_array\" [ \"1\", ] }",
         "Expecting array attribute value, didn't find it!"},
        {"number array cut off", "\"DmElement\" { \"a\" \"float_array\" [ \"1\"", "Expecting ']', didn't find it!"},
        {"number entry unterminated", "\"DmElement\" { \"a\" \"float_array\" [ \"1", "Unexpected EOF in quoted string"},
    };
    for (const BadText& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a message from an earlier case can't satisfy the check of a
        // later one.
        CLogCapture log;
        EXPECT_EQ(Read(kKeyValues2Header + c.body, "keyvalues2", "bad.zef"), nullptr);
        EXPECT_NE(log.Warnings().find(c.message), std::string::npos) << log.Warnings();
        EXPECT_NE(log.Warnings().find("bad.zef("), std::string::npos);
    }
}

// Checks that the line count goes on through comments and is the same for all three line endings:
// "\r\n" must count as one line and a lone "\r" as one too.
TEST_F(KeyValues2, MessagesCountLinesAfterComments)
{
    for (const char* pEnd : {"\n", "\r\n", "\r"})
    {
        CLogCapture log;
        std::string text = kKeyValues2Header + "\"DmElement\"~{~// one~// two~\t\"a\" \"int\"~}";
        // Ends because none of the replacements contains a tilde, so each pass leaves one fewer.
        for (size_t pos; (pos = text.find('~')) != std::string::npos;)
            text.replace(pos, 1, pEnd);
        EXPECT_EQ(Read(text, "keyvalues2", "lines.zef"), nullptr);
        EXPECT_NE(log.Warnings().find("lines.zef(7) : Expecting quoted attribute value"), std::string::npos)
            << log.Warnings();
    }
}

// Compares the end of the warning exactly, so a type left over from an earlier case in the loop
// would show up as extra text.
TEST_F(KeyValues2, MessagesListTheTypesOpenedInThisReadOnly)
{
    // The trailer after the message line: the types below the highest depth index reached, those
    // still open plain and closed ones starred. A read that fails before its first block lists none,
    // whatever an earlier read left behind.
    const struct
    {
        const char* name;
        const char* body;
        // In the second case the root has index 0, "c" 1 and "d" 2. The highest index reached is
        // 2, so only 0 and 1 are listed: the root plain, since it is still open, and "c" starred,
        // since it is closed. The first case reaches index 1 and lists the root alone.
        const char* trailer;
    } cases[] = {
        {"inside a child", "\"DmElement\" { \"c\" \"DmElement\" { \"a\" \"int\" } }",
         "didn't find one!\nDmElement, \n"},
        {"after a closed grandchild",
         "\"DmElement\" { \"c\" \"DmElement\" { \"d\" \"DmElement\" { } } \"a\" \"int\" }",
         "didn't find one!\nDmElement, (*DmElement*), \n"},
        {"before any block", "{ }", "didn't find it!\n\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        EXPECT_EQ(Read(kKeyValues2Header + c.body, "keyvalues2",
                       "context.zef"),
                  nullptr);
        const std::string warnings = log.Warnings();
        const std::string trailer = c.trailer;
        // Guards the subtraction below: the sizes are unsigned, so a warning shorter than the
        // trailer would wrap around and make substr throw.
        ASSERT_GE(warnings.size(), trailer.size()) << warnings;
        EXPECT_EQ(warnings.substr(warnings.size() - trailer.size()), trailer) << warnings;
    }
}

// Reads nearly the same text twice. The first read ends in a deliberate error, whose line number
// shows whether the line break inside a quoted entry was counted; the second leaves out the faulty
// attribute and checks the values.
TEST_F(KeyValues2, NumberArraysReadTheirTokensAsWritten)
{
    // Entries with blanks around the numbers, an escape and a line break inside the quotes, and
    // trailing text after the numbers read as they would through the value readers.
    const std::string text = kKeyValues2Header +
                             "\"DmElement\" {\n"
                             "\"v\" \"vector3_array\" [ \" 1 2 3 \", \"4\\t5 6\", \"7\n8 9\", \"1 2 3 x\" ]\n"
                             "\"i\" \"int_array\" [ \"-12\", \"+7 \", \"99999999999\" ]\n"
                             "\"a\" \"int\" }";
    CLogCapture log;
    EXPECT_EQ(Read(text, "keyvalues2", "numbers.zef"), nullptr);
    // The entry with a line break counts it: the missing value is reported on line 6.
    EXPECT_NE(log.Warnings().find("numbers.zef(6) : Expecting quoted attribute value"), std::string::npos)
        << log.Warnings();

    // Cuts the text at the last attribute named "a", the one without a value, and closes the block
    // again.
    CDmElement* pRoot = Read(text.substr(0, text.rfind("\"a\"")) + "}", "keyvalues2", "numbers2.zef");
    ASSERT_NE(pRoot, nullptr);
    CDmArrayConstRef<Vector> v(pRoot->FindAttribute("v"));
    ASSERT_EQ(v.Count(), 4);
    EXPECT_EQ(v[0], Vector(1, 2, 3));
    // The entry is written with a backslash and a "t", so the escape has to be turned into a tab
    // before the numbers can be told apart.
    EXPECT_EQ(v[1], Vector(4, 5, 6));
    EXPECT_EQ(v[2], Vector(7, 8, 9));
    // Text after the three numbers is ignored, unlike a number that is missing: "1 2" and "1 x" as
    // vectors fail in BadTextFailsWithAMessage.
    EXPECT_EQ(v[3], Vector(1, 2, 3));
    CDmArrayConstRef<int> ints(pRoot->FindAttribute("i"));
    ASSERT_EQ(ints.Count(), 3);
    EXPECT_EQ(ints[0], -12);
    // A leading plus sign and a trailing blank are both accepted.
    EXPECT_EQ(ints[1], 7);
    // The entry 99999999999 doesn't fit in 32 bits and is held at the largest int, without
    // wrapping or failing the read.
    EXPECT_EQ(ints[2], INT32_MAX);
}

// Numbers led by long runs of zeros or blanks are read whole, in single values and in arrays.
TEST_F(KeyValues2, LongNumberFormsReadWhole)
{
    // The runs are longer than the numbers need, so a reader that copied a token into a short
    // buffer would cut off the digits at the end, which are the only ones that carry the value.
    const std::string zeros(130, '0'), blanks(200, ' ');
    const std::string text = kKeyValues2Header + "\"DmElement\" {\n" +
                             "\"duration\" \"time\" \"" + zeros + "5.0000\"\n" +
                             "\"times\" \"time_array\" [ \"" + zeros + "1.5\", \"" + blanks + "2\" ]\n" +
                             "\"count\" \"int\" \"" + zeros + "42\"\n" +
                             "\"ints\" \"int_array\" [ \"" + blanks + zeros + "7\" ]\n" +
                             "\"scale\" \"float\" \"" + blanks + "0.5\"\n" +
                             "\"pos\" \"vector3\" \"" + zeros + "1 " + blanks + "2 " + zeros + "3\"\n" +
                             "}\n";
    CLogCapture log;
    CDmElement* pRoot = Read(text, "keyvalues2", "long.zef");
    ASSERT_NE(pRoot, nullptr) << log.Warnings();
    // Times are counted in ten-thousandths of a second: 5.0000 gives 50000, and below 1.5 gives
    // 15000 and 2 gives 20000.
    EXPECT_EQ(pRoot->GetValue<DmeTime_t>("duration"), DmeTime_t(50000));
    CDmArrayConstRef<DmeTime_t> times(pRoot->FindAttribute("times"));
    ASSERT_EQ(times.Count(), 2);
    EXPECT_EQ(times[0], DmeTime_t(15000));
    EXPECT_EQ(times[1], DmeTime_t(20000));
    EXPECT_EQ(pRoot->GetValue<int>("count"), 42);
    CDmArrayConstRef<int> ints(pRoot->FindAttribute("ints"));
    ASSERT_EQ(ints.Count(), 1);
    EXPECT_EQ(ints[0], 7);
    EXPECT_EQ(pRoot->GetValue<float>("scale"), 0.5f);
    // Long runs stand before each of the three components, so the reader also has to step over
    // them in the middle of a value.
    EXPECT_EQ(pRoot->GetValue<Vector>("pos"), Vector(1, 2, 3));
    // A number read in full gives no cause for a warning, however long it is written.
    EXPECT_EQ(log.Warnings(), "");
}

// The id line may stand anywhere in a block; naming the block's own id again changes nothing.
TEST_F(KeyValues2, RepeatedIdLineIsNoConflict)
{
    // Used three times in the text: by the first id line, by the reference of the element to
    // itself, and by the second id line, which comes after that reference.
    const char* kId = "00000000-0000-0000-0000-0000000000bb";
    const std::string text = kKeyValues2Header + "\"DmElement\"\n{\n\"id\" \"elementid\" \"" + kId +
                             "\"\n\"name\" \"string\" \"root\"\n\"self\" \"element\" \"" + kId +
                             "\"\n\"id\" \"elementid\" \"" + kId + "\"\n\"after\" \"int\" \"1\"\n}\n";
    DmUniqueId_t id;
    ASSERT_TRUE(ObjectIdFromString(&id, kId));
    // Relies on the conflict modes being consecutive values, with CR_DELETE_NEW the first and
    // CR_FORCE_COPY the last of them.
    for (int mode = CR_DELETE_NEW; mode <= CR_FORCE_COPY; ++mode)
    {
        SCOPED_TRACE(mode);
        CLogCapture log;
        CDmElement* pRoot = Read(text, "keyvalues2", "repeated.zef", DmIdConflictMode_t(mode));
        ASSERT_NE(pRoot, nullptr) << log.Warnings();
        EXPECT_EQ(log.Warnings(), "");
        EXPECT_STREQ(pRoot->GetName(), "root");
        // This attribute follows the repeated id line, so it shows that the rest of the block
        // still goes to the same element.
        EXPECT_EQ(pRoot->GetValue<int>("after"), 1);
        // Even when the element has been given a fresh id, a reference by the id in the file must
        // lead to the element that was read.
        EXPECT_EQ(pRoot->GetValue<DmElementHandle_t>("self"), pRoot->GetHandle());
        // No other element holds the id, so CR_COPY_NEW has no conflict to settle and keeps it;
        // CR_FORCE_COPY alone replaces it.
        EXPECT_EQ(IsObjectIdEqual(pRoot->GetId(), id), mode != CR_FORCE_COPY);
        // Drops the file before the next mode is tried; if its element still held the id, that
        // pass would meet a real conflict.
        g_pDataModel->RemoveFileId(pRoot->GetFileId());
    }
}

// A file may repeat one id in any number of blocks; whatever the mode makes of them, each element the
// read leaves is finished once (each finish walks the element's attributes and referrers, so a
// stand-in finished once per block would make the read quadratic).
TEST_F(KeyValues2, RepeatedIdBlocksFinishEachElementOnce)
{
    // Both loops run from 0 through 60, so the file has 61 references and 61 blocks, named copy0
    // to copy60.
    constexpr int kRepeats = 60;
    const char* kId = "00000000-0000-0000-0000-0000000000cc";
    std::string text = kKeyValues2Header + "\"DmElement\"\n{\n\"name\" \"string\" \"root\"\n\"list\" \"element_array\"\n[\n";
    // The references stand in the root, ahead of the blocks they name, so none can be resolved
    // until those blocks have been read.
    for (int i = 0; i <= kRepeats; ++i)
        text += std::string(i ? ",\n" : "") + "\"element\" \"" + kId + "\"";
    text += "\n]\n}\n";
    for (int i = 0; i <= kRepeats; ++i)
        text += std::string("\"DmeFinishCountTest\"\n{\n\"id\" \"elementid\" \"") + kId + "\"\n\"name\" \"string\" \"copy" +
                std::to_string(i) + "\"\n}\n";
    struct ModeCase
    {
        // Handed to Read, which applies it to ids repeated within the file as well as to ids that
        // are already loaded.
        DmIdConflictMode_t mode;
        int nElements;        // of the counted type the read leaves
        // Tells which block the references ended up with, since the names differ while the ids in
        // the file are all the same.
        const char* pListed;  // name of what the list's first entry reaches
    };
    // With CR_DELETE_NEW the first block wins and 60 are dropped; with CR_DELETE_OLD each block
    // replaces the one before it, so the last remains. The two copying modes keep all 61.
    const ModeCase cases[] = {
        {CR_DELETE_NEW, 1, "copy0"},
        {CR_DELETE_OLD, 1, "copy60"},
        // The first block keeps the id; references follow the first that was given a fresh one.
        {CR_COPY_NEW, kRepeats + 1, "copy1"},
        {CR_FORCE_COPY, kRepeats + 1, "copy0"},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CDmElement* pRoot = Read(text, "keyvalues2", "repeatedids.zef", c.mode);
        ASSERT_NE(pRoot, nullptr);
        const DmFileId_t fileid = pRoot->GetFileId();
        int nElements = 0;
        // Walks every allocated element instead of following references, because most of the
        // copies aren't reached from the list at all.
        for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
             h = g_pDataModel->NextAllocatedElement(h))
        {
            const CDmeFinishCountTest* p = GetElement<CDmeFinishCountTest>(h);
            // Skips elements of other types, for which the typed lookup gives null, and those that
            // belong to another file.
            if (!p || p->GetFileId() != fileid)
                continue;
            ++nElements;
            EXPECT_EQ(p->m_nFinished, 1) << p->GetName();
        }
        EXPECT_EQ(nElements, c.nElements);
        CDmElementArrayConstRef<> list(pRoot->FindAttribute("list"));
        // Dropped blocks must not drop entries: the list keeps all 61 references, whatever
        // elements they now reach.
        ASSERT_EQ(list.Count(), kRepeats + 1);
        const CDmElement* pFirst = g_pDataModel->GetElement(list.GetHandle(0));
        ASSERT_NE(pFirst, nullptr);
        EXPECT_STREQ(pFirst->GetName(), c.pListed);
        // Clears this pass away, so that the id is free when the next mode reads the same text.
        g_pDataModel->RemoveFileId(fileid);
    }
}

// Blocks nest as deep as memory allows: inline elements and element-array entries 100,000 deep.
TEST_F(KeyValues2, DeepNestingReadsWhole)
{
    constexpr int kDepth = 100000;
    // The text is built directly, as a write would bring the depth limits of the writer into a
    // test of the reader.
    std::string text = kKeyValues2Header;
    // Even levels open an inline child "c" and odd levels an array "l" whose one entry is the next
    // level. The innermost level opens neither.
    for (int i = 0; i < kDepth; ++i)
    {
        text += "\"DmElement\" {\n";
        if (i + 1 < kDepth)
            text += i % 2 == 0 ? "\"c\" " : "\"l\" \"element_array\" [ ";
    }
    // Closes from the inside out. An odd level has to close its array before its brace; the
    // innermost level, 99999, is odd but opened no array, which is why it is tested for
    // separately.
    for (int i = kDepth - 1; i >= 0; --i)
        text += (i + 1 == kDepth || i % 2 == 0) ? "}\n" : "]\n}\n";
    CLogCapture log;
    CDmElement* pRoot = Read(text, "keyvalues2", "deep.zef");
    // The warning is cut to 200 characters because its list of open types can have an entry for
    // each level.
    ASSERT_NE(pRoot, nullptr) << log.Warnings().substr(0, 200);
    // Counts from 1 while the levels above count from 0, so an odd depth here is an even level
    // there and holds its child in "c".
    int nDepth = 1;
    for (CDmElement* p = pRoot;; ++nDepth)
    {
        DmElementHandle_t hChild = DMELEMENT_HANDLE_INVALID;
        if (nDepth % 2 == 1)
            hChild = p->GetValue<DmElementHandle_t>("c");
        else if (const CDmAttribute* pList = p->FindAttribute("l"))
            hChild = ElementArrayValues(pList).Count() == 1 ? ElementArrayValues(pList)[0] : DMELEMENT_HANDLE_INVALID;
        p = g_pDataModel->GetElement(hChild);
        // The innermost element has no "l", so the handle stays invalid and the walk stops before
        // the count goes up again, at exactly kDepth.
        if (!p)
            break;
    }
    EXPECT_EQ(nDepth, kDepth);
}

// Escapes the table does not know stay as written, in names and values: a path keeps its
// backslashes, and what is read comes back the same after a write.
TEST_F(KeyValues2, UnknownEscapesStayAsWritten)
{
    const struct
    {
        const char* m_pQuoted;  // as it stands between the quotes
        const char* m_pText;
    } cases[] = {
        {"C:\\maps\\x", "C:\\maps\\x"},
        {"a\\qb\\\\", "a\\qb\\"},
        {"tab\\there \\\\ \\\"q\\\"", "tab\there \\ \"q\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pQuoted);
        const std::string quoted = c.m_pQuoted;
        const std::string expected = c.m_pText;
        // Uses the same quoted text as a name, as a single value and as an array entry, since all
        // three must follow the same rule.
        const std::string text = kKeyValues2Header + "\"DmElement\"\n{\n\t\"" + quoted + "\" \"string\" \"" + quoted +
                                 "\"\n\t\"list\" \"string_array\" [ \"" + quoted + "\" ]\n}\n";
        CDmElement* pRoot = Read(text, "keyvalues2", "escapes.zef");
        ASSERT_NE(pRoot, nullptr);
        // The lookup itself checks the name: it finds the attribute only if the name was unescaped
        // the same way as the value.
        EXPECT_EQ(pRoot->GetValue<CUtlString>(expected.c_str()).Get(), expected);
        CDmArrayConstRef<CUtlString> list(pRoot->FindAttribute("list"));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(std::string(list[0].Get()), expected);
        // The writer doubles backslashes, so the second read sees known escapes where the first
        // saw unknown ones, and must arrive at the same text.
        CDmElement* pAgain = Read(Write(pRoot, "keyvalues2"), "keyvalues2", "again.zef", CR_FORCE_COPY);
        ASSERT_NE(pAgain, nullptr);
        EXPECT_TRUE(TreesMatch(pRoot, pAgain, false));
        CDataModelEnvironment::UnloadAllFiles();
    }
}

// A NUL byte inside quoted text, which no name or value can hold, fails the read naming its line.
TEST_F(KeyValues2, NulBytesInQuotedTextFailTheRead)
{
    const std::string head = kKeyValues2Header + "\"DmElement\"\n{\n";
    // The constructor that takes a length is needed, because building from the bare literal would
    // stop at the first NUL. The cases put the byte in a value, in a name, after a line break and
    // a backslash, and in a number entry that is read in place.
    const std::string cases[] = {
        std::string("\t\"a\" \"string\" \"ab\0cd\"\n}\n", 22),
        std::string("\t\"a\0b\" \"int\" \"1\"\n}\n", 19),
        std::string("\t\"a\" \"string\" \"\nab\\\0\"\n}\n", 24),
        std::string("\t\"a\" \"float_array\" [ \"1\", \"2\0\" ]\n}\n", 36),
    };
    for (const std::string& body : cases)
    {
        CLogCapture log;
        EXPECT_EQ(Read(head + body, "keyvalues2", "nul.zef"), nullptr);
        const int nLine = body.find('\0') > body.find("\nab") ? 5 : 4;
        EXPECT_NE(log.Warnings().find("nul.zef(" + std::to_string(nLine) + ") : Unexpected NUL byte in quoted string"),
                  std::string::npos)
            << log.Warnings();
    }
}

// Numbers that are no finite float read as 0 in every kind of float value, with one warning for the
// file naming the first attribute and its line.
TEST_F(KeyValues2, NonFiniteNumbersReadAsZeroWithOneWarning)
{
    // The nine bad numbers are one each in "f", "v", "q", "m", "qa" and "ma", and three in "fa".
    // Among the latter, 3.4028236e38 lies just above the largest float, so it tests the edge of
    // the range, while the entry after it begins with an escaped tab.
    const std::string text = kKeyValues2Header +
                             "\"DmElement\"\n{\n"
                             "\t\"ok\" \"float\" \"1.5\"\n"
                             "\t\"f\" \"float\" \"1e999\"\n"
                             "\t\"v\" \"vector3\" \"1 -1e39 2\"\n"
                             "\t\"q\" \"quaternion\" \"1e999 0 0 1\"\n"
                             "\t\"m\" \"matrix\" \"\n1 0 0 0\n0 nan 0 0\n0 0 1 0\n0 0 0 1\n\"\n"
                             "\t\"fa\" \"float_array\" [ \"1\", \"inf\", \"3.4028236e38\", \"\\t-1e99\" ]\n"
                             "\t\"qa\" \"quaternion_array\" [ \"0 0 0 1\", \"nan 0 0 1\" ]\n"
                             "\t\"ma\" \"matrix_array\" [ \"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 inf\" ]\n"
                             "}\n";
    CLogCapture log;
    CDmElement* pRoot = Read(text, "keyvalues2", "nonfinite.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(log.Warnings(), Path("nonfinite.zef") +
                                  "(5) : values that are no finite floats are read as 0 (9 in the file, the first in "
                                  "attribute \"f\")\n");
    EXPECT_EQ(pRoot->GetValue<float>("ok"), 1.5f);
    EXPECT_EQ(pRoot->GetValue<float>("f"), 0.0f);
    // Only the component that is out of range becomes 0; its neighbours keep their values.
    EXPECT_EQ(pRoot->GetValue<Vector>("v"), Vector(1, 0, 2));
    EXPECT_EQ(pRoot->GetValue<Quaternion>("q"), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(pRoot->GetValue<KMatrix>("m")[1][1], 0.0f);
    CDmArrayConstRef<float> fa(pRoot->FindAttribute("fa"));
    ASSERT_EQ(fa.Count(), 4);
    EXPECT_EQ(fa[0], 1.0f);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(fa[i], 0.0f) << i;
    CDmArrayConstRef<Quaternion> qa(pRoot->FindAttribute("qa"));
    ASSERT_EQ(qa.Count(), 2);
    EXPECT_EQ(qa[1], Quaternion(0, 0, 0, 1));
    EXPECT_EQ(CDmArrayConstRef<KMatrix>(pRoot->FindAttribute("ma"))[0][3][3], 0.0f);
    EXPECT_EQ(NonFiniteFloats(pRoot), 0u);
    // Checks the way out as well: the tree, written again, must have no word such as "inf" or
    // "nan" in a place for numbers.
    EXPECT_EQ(NonNumberWords(Write(pRoot, "keyvalues2")), std::vector<std::string>{});
}

// Names longer than the short buffers are read whole, so what is written comes back.
TEST_F(KeyValues2, LongNamesReadWhole)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    // The names below share these 300 characters and differ only in the last one. A reader that
    // cut them short would merge "1" and "2" into one attribute, and clash on the types of the
    // others.
    const std::string name(300, 'n');
    pRoot->SetValue<int>((name + "1").c_str(), 1);
    pRoot->SetValue<int>((name + "2").c_str(), 2);
    CDmArrayRef<float>(pRoot->AddAttribute((name + "a").c_str(), AT_FLOAT_ARRAY)).AddToTail(0.5f);
    pRoot->SetValue<DmElementHandle_t>((name + "e").c_str(), Make("child", fileid)->GetHandle());
    ElementArrayAddToTail(pRoot->AddAttribute((name + "l").c_str(), AT_ELEMENT_ARRAY), Make("entry", fileid)->GetHandle());
    CDmElement* pRead = Read(Write(pRoot, "keyvalues2"), "keyvalues2", "long.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pRead, false));
}

// Where an inline element's type would stand, the reader takes attribute type names and "elementid"
// for what they name: elements of such types are referred to by id, and read back.
TEST_F(KeyValues2, ElementsTypedLikeAttributeTypesAreReferredTo)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    for (const char* pType : {"Int", "elementid", "element"})
    {
        // Each of these elements has a single user, so it would be written in place if not for its
        // type name.
        pRoot->SetValue<DmElementHandle_t>(pType, Make("single", fileid, pType)->GetHandle());
        ElementArrayAddToTail(pRoot->AddAttribute((std::string(pType) + "s").c_str(), AT_ELEMENT_ARRAY),
                              Make("entry", fileid, pType)->GetHandle());
    }
    // The counterpart with an ordinary type, which must still be written inline, so the rule
    // doesn't push every element out to a reference.
    pRoot->SetValue<DmElementHandle_t>("plain", Make("inlined", fileid)->GetHandle());
    const std::string text = Write(pRoot, "keyvalues2");
    EXPECT_NE(text.find("\"plain\" \"DmElement\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Int\" \"element\" \""), std::string::npos) << text;
    // Read with the source gone, so that only what the text holds can be found.
    const std::string expected = DumpTree(pRoot);
    CDataModelEnvironment::UnloadAllFiles();
    CDmElement* pRead = Read(text, "keyvalues2", "typed.zef");
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(DumpTree(pRead), expected);
}

// Each read keeps its elements, references and root to itself, so a read started in the middle of
// another leaves the first one whole.
TEST_F(KeyValues2, ReadInsideAReadLeavesBothWhole)
{
    // Path and text must be in place before the outer read begins, as the inner one starts while
    // the outer is under way.
    CDmeNestedReadTest::s_Path = Path("inner.zef");
    CDmeNestedReadTest::s_Text = kKeyValues2Header +
                                 "\"DmElement\" { \"name\" \"string\" \"inner\" "
                                 "\"kid\" \"element\" \"00000000-0000-0000-0000-0000000000c2\" }\n"
                                 "\"DmElement\" { \"id\" \"elementid\" \"00000000-0000-0000-0000-0000000000c2\" "
                                 "\"name\" \"string\" \"inner kid\" }\n";
    // The reference to "outer kid" is still open when the nested element is constructed, because
    // the block with that id comes later. If the reads shared their list of open references, the
    // inner read could take or lose this one.
    const std::string outer = kKeyValues2Header +
                              "\"DmElement\" { \"name\" \"string\" \"outer\" "
                              "\"kid\" \"element\" \"00000000-0000-0000-0000-0000000000c1\" "
                              "\"nested\" \"DmeNestedReadTest\" { } \"after\" \"int\" \"5\" }\n"
                              "\"DmElement\" { \"id\" \"elementid\" \"00000000-0000-0000-0000-0000000000c1\" "
                              "\"name\" \"string\" \"outer kid\" }\n";
    CLogCapture log;
    CDmElement* pOuter = Read(outer, "keyvalues2", "outer.zef");
    ASSERT_NE(pOuter, nullptr) << log.Warnings();
    EXPECT_EQ(log.Warnings(), "");
    EXPECT_STREQ(pOuter->GetName(), "outer");
    // Stands after the nested element in the text, so it shows that the outer parse went on from
    // the right place.
    EXPECT_EQ(pOuter->GetValue<int>("after"), 5);
    const CDmElement* pOuterKid = g_pDataModel->GetElement(pOuter->GetValue<DmElementHandle_t>("kid"));
    ASSERT_NE(pOuterKid, nullptr);
    EXPECT_STREQ(pOuterKid->GetName(), "outer kid");

    // Makes sure the inner read did take place; without it the checks above would also hold for a
    // file with nothing nested.
    ASSERT_TRUE(CDmeNestedReadTest::s_bInnerRead);
    const CDmElement* pInner = g_pDataModel->GetElement(CDmeNestedReadTest::s_hInnerRoot);
    ASSERT_NE(pInner, nullptr);
    EXPECT_STREQ(pInner->GetName(), "inner");
    const CDmElement* pInnerKid = g_pDataModel->GetElement(pInner->GetValue<DmElementHandle_t>("kid"));
    ASSERT_NE(pInnerKid, nullptr);
    EXPECT_STREQ(pInnerKid->GetName(), "inner kid");
}

// Conflict modes against a file that is already loaded -------------------------------------------------

class ConflictModes : public SerializerTest
{
protected:
    // Root -> child by id, both with fixed ids.
    static std::string Text(const char* pRootName)
    {
        return kKeyValues2Header +
               "\"DmElement\"\n{\n\"id\" \"elementid\" \"00000000-0000-0000-0000-000000000001\"\n"
               "\"name\" \"string\" \"" + pRootName + "\"\n"
               "\"child\" \"element\" \"00000000-0000-0000-0000-000000000002\"\n}\n"
               "\"DmElement\"\n{\n\"id\" \"elementid\" \"00000000-0000-0000-0000-000000000002\"\n"
               "\"name\" \"string\" \"child\"\n"
               "\"back\" \"element\" \"00000000-0000-0000-0000-000000000001\"\n}\n";
    }
};

// Loads one file, reads a second with the same ids over it, and checks who keeps the ids, the
// handles and the references. Both encodings must agree on the outcome.
TEST_F(ConflictModes, EachModeAgainstALoadedFile)
{
    for (const char* pEncoding : {"keyvalues2", "binary"})
    for (int mode = CR_DELETE_NEW; mode <= CR_FORCE_COPY; ++mode)
    {
        SCOPED_TRACE(std::string(pEncoding) + " mode " + std::to_string(mode));
        std::string data = Text("read");
        if (!strcmp(pEncoding, "binary"))
        {
            // The same elements, ids included, in the binary encoding.
            CDmElement* pTemp = Read(data, "keyvalues2", "temp.zef");
            ASSERT_NE(pTemp, nullptr);
            // Goes through a temporary read so that the binary data holds the same fixed ids as
            // the text.
            data = Write(pTemp, "binary");
            const DmFileId_t tempFile = pTemp->GetFileId();
            // The temporary elements must be gone before the first file is loaded; otherwise that
            // load would itself run into their ids.
            g_pDataModel->UnloadFile(tempFile);
            g_pDataModel->RemoveFileId(tempFile);
        }
        CDmElement* pLoaded = Read(Text("loaded"), "keyvalues2", "first.zef");
        ASSERT_NE(pLoaded, nullptr);
        // Handles and ids are saved by value before the second read, as that read may replace the
        // loaded elements and make pLoaded stale.
        const DmElementHandle_t hLoaded = pLoaded->GetHandle();
        const DmElementHandle_t hLoadedChild = pLoaded->GetValue<DmElementHandle_t>("child");
        const DmUniqueId_t loadedId = pLoaded->GetId();

        CDmElement* pRead = Read(data, pEncoding, "second.zef", DmIdConflictMode_t(mode));
        ASSERT_NE(pRead, nullptr);
        CDmElement* pReadChild = g_pDataModel->GetElement(pRead->GetValue<DmElementHandle_t>("child"));
        ASSERT_NE(pReadChild, nullptr);
        switch (mode)
        {
        case CR_DELETE_NEW:
            // The loaded elements stand in for the ones read.
            EXPECT_EQ(pRead->GetHandle(), hLoaded);
            EXPECT_STREQ(pRead->GetName(), "loaded");
            EXPECT_EQ(pReadChild->GetHandle(), hLoadedChild);
            break;
        case CR_DELETE_OLD:
            // The elements read take the ids and handles of the loaded ones.
            EXPECT_EQ(pRead->GetHandle(), hLoaded);
            EXPECT_STREQ(pRead->GetName(), "read");
            EXPECT_TRUE(IsObjectIdEqual(pRead->GetId(), loadedId));
            EXPECT_EQ(pReadChild->GetValue<DmElementHandle_t>("back"), pRead->GetHandle());
            break;
        // Covers CR_COPY_NEW and CR_FORCE_COPY together: each id in the second file is already
        // taken, so copying on conflict and copying regardless come to the same result.
        default:
            // Fresh ids; references inside the file reach the copies, not the loaded elements.
            EXPECT_NE(pRead->GetHandle(), hLoaded);
            EXPECT_FALSE(IsObjectIdEqual(pRead->GetId(), loadedId));
            EXPECT_STREQ(pRead->GetName(), "read");
            EXPECT_NE(pReadChild->GetHandle(), hLoadedChild);
            EXPECT_EQ(pReadChild->GetValue<DmElementHandle_t>("back"), pRead->GetHandle());
            ASSERT_NE(g_pDataModel->GetElement(hLoaded), nullptr);
            // The loaded root must also still point at its own child, not at the copy that was
            // read from the same id.
            EXPECT_EQ(g_pDataModel->GetElement(hLoaded)->GetValue<DmElementHandle_t>("child"), hLoadedChild);
            break;
        }
        // Resets the data model by hand, so each pass starts with nothing loaded. Ending on SetUp
        // keeps the calls paired with the TearDown that the test framework makes after the body.
        TearDown();
        SetUp();
    }
}

// An inline child is normally attached as soon as it is parsed. Here its id belongs to an element
// that is already loaded and has to be kept, so the attribute must end up with the loaded handle,
// not with that of the discarded block.
TEST_F(ConflictModes, InlineChildKeptAsLoadedIsReferredToAfterTheRead)
{
    CDmElement* pLoaded = Read(Text("loaded"), "keyvalues2", "first.zef");
    ASSERT_NE(pLoaded, nullptr);
    const DmElementHandle_t hLoadedChild = pLoaded->GetValue<DmElementHandle_t>("child");
    // A new root holding, inline, an element with the loaded child's id.
    const std::string text = kKeyValues2Header +
                             "\"DmElement\"\n{\n\"name\" \"string\" \"other\"\n"
                             "\"inline\" \"DmElement\"\n{\n"
                             "\"id\" \"elementid\" \"00000000-0000-0000-0000-000000000002\"\n"
                             "\"name\" \"string\" \"dropped\"\n}\n}\n";
    CDmElement* pRead = Read(text, "keyvalues2", "second.zef", CR_DELETE_NEW);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->GetValue<DmElementHandle_t>("inline"), hLoadedChild);
    ASSERT_NE(g_pDataModel->GetElement(hLoadedChild), nullptr);
    // The name is still that of the loaded element, so the values of the discarded block weren't
    // written into it.
    EXPECT_STREQ(g_pDataModel->GetElement(hLoadedChild)->GetName(), "child");
}

}  // namespace
