/*
 * Tests what the keyvalues importers share: adders that turn a key into a typed attribute,
 * printers that turn an attribute into a line of text, the number scanner, and how whole reads and
 * writes fail. The adders and printers are called directly on a scratch element, with the importer
 * looked up in the data model by its encoding name. The tests of whole files go through Read and
 * Write, which give null or an empty string on failure. The rows of a table share one data model,
 * so rows that make elements destroy or unload them.
 */
#include <cstring>
#include <string>

#include "foundation/keyvalues.h"
#include "foundation/utlstring.h"
#include "serializers/kvimport/importkeyvaluebase.h"
#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
// KeyValues are released through Destroy and not through delete, so a unique_ptr needs this
// deleter.
struct KeyValuesDeleter
{
    void operator()(KeyValues* p) const { p->Destroy(); }
};
using KeyValuesPtr = std::unique_ptr<KeyValues, KeyValuesDeleter>;

// pText must be well formed, since the result of the load is not passed on. The caller owns the
// tree.
KeyValuesPtr Keys(const char* pText)
{
    KeyValuesPtr kv(new KeyValues("keys"));
    kv->LoadFromText("keys.txt", pText);
    return kv;
}

// The cast is unchecked: pName must be the encoding of a serializer that derives from
// CImportKeyValueBase.
CImportKeyValueBase* Importer(const char* pName)
{
    return static_cast<CImportKeyValueBase*>(g_pDataModel->FindSerializer(pName));
}

using KvImportBase = KvImportTest;

TEST_F(KvImportBase, AddersReadTheKeyAsTheirTypeOrTheDefault)
{
    CImportKeyValueBase* pImporter = Importer("actbusy");
    KeyValuesPtr kv = Keys("keys { two 2 zero \"0\" quarter 0.25 word \"text\" taken \"x\" }");
    const bool bTrue = true;
    const int nSeven = 7;
    const float flHalf = 0.5f;
    enum Kind
    {
        BOOL,
        INT,
        FLOAT,
        STRING,
        INT_FLAGS,
        FLOAT_FLAGS,
        STRING_FLAGS
    };
    // A true result does not mean that an attribute was made: with the key absent and no default,
    // the adder succeeds and adds nothing, hence "missing". The "taken" row fails because the name
    // already belongs to a string, and the old value must survive. "quarter" read as an int loses
    // its fraction and gives 0.
    const struct
    {
        Kind kind;
        const char* name;
        // Whether a default is passed; if not, the adder gets a null pointer. The flag adders take
        // no default, so the field has no effect in their rows.
        bool bDefault;
        bool result;
        const char* value;  // TypedValue afterwards
        int flags;          // passed to the flag adders
    } cases[] = {
        {BOOL, "two", false, true, "bool 1", 0},
        {BOOL, "zero", false, true, "bool 0", 0},
        {BOOL, "absent", true, true, "bool 1", 0},
        {INT, "absent", false, true, "missing", 0},
        {INT, "absent", true, true, "int 7", 0},
        {INT, "quarter", false, true, "int 0", 0},
        {FLOAT, "quarter", false, true, "float 0.25", 0},
        {FLOAT, "absent", true, true, "float 0.5", 0},
        {STRING, "word", false, true, "string text", 0},
        {STRING, "absent", true, true, "string fallback", 0},
        {STRING, "absent", false, true, "missing", 0},
        {INT, "taken", false, false, "string x", 0},
        {INT_FLAGS, "two", false, true, "int 2", 0x2000},
        {FLOAT_FLAGS, "quarter", false, true, "float 0.25", 0x2000},
        // Type bits in the flags are not taken.
        {STRING_FLAGS, "word", false, true, "string text", 0x2000 | 0x1f},
    };
    for (const auto& c : cases)
    {
        CDmElement* pElement = pImporter->CreateDmElement("DmElement", "target", nullptr);
        ASSERT_NE(pElement, nullptr);
        // Set before the adder runs, so that the int adder meets an attribute of another type
        // under this name.
        pElement->SetValue("taken", CUtlString("x"));
        bool bResult = false;
        switch (c.kind)
        {
        case BOOL:
            bResult = pImporter->AddBoolAttribute(pElement, kv.get(), c.name, c.bDefault ? &bTrue : nullptr);
            break;
        case INT:
            bResult = pImporter->AddIntAttribute(pElement, kv.get(), c.name, c.bDefault ? &nSeven : nullptr);
            break;
        case FLOAT:
            bResult = pImporter->AddFloatAttribute(pElement, kv.get(), c.name, c.bDefault ? &flHalf : nullptr);
            break;
        case STRING:
            bResult = pImporter->AddStringAttribute(pElement, kv.get(), c.name, c.bDefault ? "fallback" : nullptr);
            break;
        case INT_FLAGS:
            bResult = pImporter->AddIntAttributeFlags(pElement, kv.get(), c.name, c.flags);
            break;
        case FLOAT_FLAGS:
            bResult = pImporter->AddFloatAttributeFlags(pElement, kv.get(), c.name, c.flags);
            break;
        case STRING_FLAGS:
            bResult = pImporter->AddStringAttributeFlags(pElement, kv.get(), c.name, c.flags);
            break;
        }
        EXPECT_EQ(bResult, c.result) << c.name;
        EXPECT_EQ(TypedValue(pElement, c.name), c.value) << c.name;
        // The plain adders' rows have flags 0, so this also checks that those adders leave the
        // flag clear. A refused row is left out because its attribute was set by the test and not
        // by an adder.
        if (const CDmAttribute* p = pElement->FindAttribute(c.name); p && c.result)
        {
            EXPECT_EQ(p->IsFlagSet(FATTRIB_USERDEFINED), (c.flags & FATTRIB_USERDEFINED) != 0) << c.name;
        }
        // Each row makes its own element, so this one would otherwise stay in the data model.
        g_pDataModel->DestroyElement(pElement->GetHandle());
    }
}

TEST_F(KvImportBase, PrintersWriteOneLinePerAttributeOfTheirType)
{
    CImportKeyValueBase* pImporter = Importer("actbusy");
    CDmElement* pElement = pImporter->CreateDmElement("DmElement", "printed", nullptr);
    ASSERT_NE(pElement, nullptr);
    pElement->SetValue("flag", true);
    pElement->SetValue("count", -3);
    pElement->SetValue("quarter", 0.25f);
    pElement->SetValue("tiny", 1e-12f);
    pElement->SetValue("empty", CUtlString(""));
    pElement->SetValue("unc", CUtlString("\\\\server\\maps\\"));
    pElement->SetValue("path", CUtlString("tile\\floor"));

    enum Kind
    {
        BOOL,
        INT,
        FLOAT,
        STRING,
        STRING_SKIP_EMPTY,
        STRING_VALUE_ONLY
    };
    // The string kinds differ in two ways. For an empty text, STRING prints the key with empty
    // quotes while STRING_SKIP_EMPTY prints no line at all. STRING_VALUE_ONLY drops the key but
    // keeps the quotes around the value.
    const struct
    {
        Kind kind;
        const char* name;
        const char* text;
    } cases[] = {
        {BOOL, "flag", "\"flag\" \"1\"\n"},
        {INT, "count", "\"count\" \"-3\"\n"},
        {FLOAT, "quarter", "\"quarter\" \"0.2500000000\"\n"},
        // Ten decimals would write 0: the shortest exact form is written instead.
        {FLOAT, "tiny", "\"tiny\" \"9.99999996e-13\"\n"},
        {STRING, "empty", "\"empty\" \"\"\n"},
        {STRING_SKIP_EMPTY, "empty", ""},
        {STRING_VALUE_ONLY, "path", "\"tile\\floor\"\n"},
        // Backslashes go as they stand, the plain reader's way: two in a row, one before the quote.
        {STRING, "unc", "\"unc\" \"\\\\server\\maps\\\"\n"},
        // Another type, or no such attribute, prints nothing.
        {INT, "flag", ""},
        {FLOAT, "count", ""},
        {STRING, "absent", ""},
    };
    for (const auto& c : cases)
    {
        // A fresh buffer for each row keeps the comparison to the output of one printer.
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        switch (c.kind)
        {
        case BOOL:
            pImporter->PrintBoolAttribute(pElement, buf, c.name);
            break;
        case INT:
            pImporter->PrintIntAttribute(pElement, buf, c.name);
            break;
        case FLOAT:
            pImporter->PrintFloatAttribute(pElement, buf, c.name);
            break;
        case STRING:
            pImporter->PrintStringAttribute(pElement, buf, c.name);
            break;
        case STRING_SKIP_EMPTY:
            pImporter->PrintStringAttribute(pElement, buf, c.name, true);
            break;
        case STRING_VALUE_ONLY:
            // The fourth argument, which skips empty text, stays false; the fifth leaves out the
            // key.
            pImporter->PrintStringAttribute(pElement, buf, c.name, false, true);
            break;
        }
        EXPECT_EQ(std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut())), c.text) << c.name;
    }

    // What the printers write, the plain reader takes back as it was.
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    // The printers write only the key lines, so the block around them is put in by hand. "unc" is
    // the hard one: its last backslash stands right before the closing quote, and a reader that
    // took the pair for an escaped quote would run on into the next line.
    buf.PutString("\"block\"\n{\n");
    pImporter->PrintStringAttribute(pElement, buf, "unc");
    pImporter->PrintStringAttribute(pElement, buf, "path");
    buf.PutString("}\n");
    KeyValuesPtr kv(new KeyValues("back"));
    EXPECT_TRUE(kv->LoadFromBuffer("back.txt", buf));
    EXPECT_STREQ(kv->GetString("unc"), "\\\\server\\maps\\");
    EXPECT_STREQ(kv->GetString("path"), "tile\\floor");
    g_pDataModel->DestroyElement(pElement->GetHandle());
}

// The files' reader cannot hold a double quote inside quoted text: a writer meeting one fails,
// saying which text, rather than write a file that reads back otherwise or not at all.
TEST_F(KvImportBase, TextHoldingAQuoteFailsTheWrite)
{
    const struct
    {
        const char* encoding;
        const char* fixture;
        const char* array;  // the element written is the array's first entry, or the root
        const char* attribute;
    } cases[] = {
        {"kmf", "map.kmf", "entities", "classname"},
        {"kmf", "map.kmf", "other", "mapversion"},
        {"kmt", "material.kmt", nullptr, "$basetexture"},
        {"actbusy", "actbusy.txt", "children", "busy_anim"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.attribute);
        CDmElement* pRoot = Read(Fixture(c.fixture), c.encoding);
        ASSERT_NE(pRoot, nullptr);
        CDmElement* pElement = c.array ? Entry(pRoot, c.array, 0) : pRoot;
        ASSERT_NE(pElement, nullptr);
        // Shows that the tree can be written before the quote goes in, so the failure below is due
        // to the quote alone.
        ASSERT_NE(Write(pRoot, c.encoding), "");
        pElement->SetValue(c.attribute, CUtlString("say \"hi\""));
        CLogCapture log;
        EXPECT_EQ(Write(pRoot, c.encoding), "");
        EXPECT_NE(log.Warnings().find("text holding a double quote cannot be written: say \"hi\"\n"),
                  std::string::npos)
            << log.Warnings();
        // The next write of text it can hold succeeds again.
        pElement->SetValue(c.attribute, CUtlString("say hi"));
        EXPECT_NE(Write(pRoot, c.encoding), "");
        // The rows read under the same default file name, so this tree is unloaded before the next
        // read.
        UnloadAll();
    }
}

TEST_F(KvImportBase, NumberTextScansLikeTheCLibraryInTheClassicLocale)
{
    // count is the number of conversions filled, and rest is the text from where the scan stopped.
    // In the "scale" row the word matches but the text ends before its number, so the count is 2
    // and rest is empty. In the last row "centre" agrees with "center" for four letters, then r
    // meets e, so nothing is converted and "re 1" is left. A number too large for an int is held
    // at 2147483647.
    const struct
    {
        const char* text;
        const char* format;
        int count;
        float f0;
        int i2;
        const char* rest;
    } cases[] = {
        {"1 2.5 3", "%f %f %f", 3, 1.0f, 0, ""},
        {"  0 90 0 tail", "%f %f %f", 3, 0.0f, 0, " tail"},
        {"1 2", "%f %f %f", 2, 1.0f, 0, ""},
        {"0 255 300", "%d %d %d", 3, 0.0f, 300, ""},
        {"0 0 99999999999", "%d %d %d", 3, 0.0f, 2147483647, ""},
        {" center 0.5 0.5 scale", " center %f %f scale %f", 2, 0.5f, 0, ""},
        {"centre 1", " center %f", 0, 0.0f, 0, "re 1"},
    };
    for (const auto& c : cases)
    {
        // Zeroed for each row, so that a value the scan did not reach equals the 0 in the table.
        // No format here has more than three conversions, which fits the four places.
        float f[4] = {};
        int n[4] = {};
        const char* pEnd = nullptr;
        EXPECT_EQ(ScanNumberText(c.text, c.format, f, n, &pEnd), c.count) << c.text;
        EXPECT_EQ(f[0], c.f0) << c.text;
        EXPECT_EQ(n[2], c.i2) << c.text;
        EXPECT_STREQ(pEnd, c.rest) << c.text;
    }
}

TEST_F(KvImportBase, AFailedReadSaysSoAndLeavesNoElements)
{
    // The first row never closes its brace, the second closes three after opening two, and the
    // third gives a top-level key a value where a block belongs. In the last row the "a" inside
    // "$color" is not a number.
    const struct
    {
        const char* encoding;
        const char* text;
        const char* message;
    } cases[] = {
        // Bad nesting: the reader reports it, so nothing is imported.
        {"kmf", "world\n{\n\t\"id\" \"1\"\n", "the keyvalues text has errors; nothing was imported"},
        {"actbusy", "\"ActBusy.txt\"\n{\n\t\"sit\"\n\t{\n}\n}\n}\n", "the keyvalues text has errors"},
        {"kmt", "\"Shader\" \"value\"\n", "the keyvalues text has errors"},
        // Text that reads but does not convert.
        {"kmf", "world\n{\n\t\"id\" \"1\"\n}\nentity\n{\n\t\"id\" \"2\"\n}\n", "Error importing KMF element entity"},
        {"kmt", "\"Shader\"\n{\n\t\"$color\" \"[ 1 a ]\"\n}\n", "Error importing kmt shader parameter $color"},
    };
    for (const auto& c : cases)
    {
        // Counted just before the read, so a conversion that fails halfway must have removed the
        // elements it had already made.
        const int nElements = g_pDataModel->GetAllocatedElementCount();
        CLogCapture log;
        EXPECT_EQ(Read(c.text, c.encoding), nullptr) << c.text;
        EXPECT_NE(log.Warnings().find(c.message), std::string::npos) << log.Warnings();
        EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nElements) << c.text;
        // "read.txt" is the name Read uses when it is given none. An id left behind would make the
        // failed file look loaded.
        EXPECT_EQ(g_pDataModel->FindFileId(Path("read.txt").c_str()), DMFILEID_INVALID) << c.text;
    }
}

TEST_F(KvImportBase, ElementsBelongToTheFileRead)
{
    CDmElement* pRoot = Read(Fixture("actbusy.txt"), "actbusy", "busy.txt");
    ASSERT_NE(pRoot, nullptr);
    // The file is registered under its full path, so the short name given to Read has to go
    // through Path.
    const DmFileId_t fileid = g_pDataModel->FindFileId(Path("busy.txt").c_str());
    ASSERT_NE(fileid, DMFILEID_INVALID);
    EXPECT_EQ(pRoot->GetFileId(), fileid);
    EXPECT_EQ(Entry(pRoot, "children", 0)->GetFileId(), fileid);
    EXPECT_EQ(g_pDataModel->GetFileRoot(fileid), pRoot->GetHandle());
    EXPECT_STREQ(g_pDataModel->GetFileFormat(fileid), "actbusy");
    const int nElements = g_pDataModel->GetAllocatedElementCount();
    g_pDataModel->UnloadFile(fileid);
    // The root and its two act busies make three. The number has to change with the fixture if
    // blocks are added to it.
    EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nElements - 3);
}

}  // namespace
