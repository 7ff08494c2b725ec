/*
 * Takes act busy scripts through the importer and back: reading builds a root with a child element
 * per inner block, and writing turns the tree into script text again. The main test checks the
 * attributes, then the written text against a fixture, then a second read of that text against the
 * first tree. The other two cover a script with a second top-level block and a tree without the
 * array that the writer needs.
 */
#include <iterator>
#include <string>
#include <vector>

#include "foundation/utlstring.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/elementtrees.h"
#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using ActBusyImport = KvImportTest;

TEST_F(ActBusyImport, ReadsEveryActBusyWithDefaultsAndWritesTheScriptBack)
{
    CDmElement* pRoot = Read(Fixture("actbusy.txt"), "actbusy", "busy.txt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "ActBusyList");
    EXPECT_EQ(TypedValue(pRoot, "editorType"), "string actBusyList");
    ASSERT_EQ(ArrayAttributeCount(pRoot->FindAttribute("children")), 2);

    // A block with one key has all ten attributes, in order, the missing ones at their defaults.
    const CDmElement* pLean = Entry(pRoot, "children", 1);
    ASSERT_NE(pLean, nullptr);
    EXPECT_STREQ(pLean->GetName(), "lean");
    // A value is the type's name, a space and the text, so an empty string leaves a trailing
    // space. The backslashes of "exit_sequence" are kept as they stand, two in the middle and one
    // at the end.
    const struct
    {
        const char* name;
        const char* value;
    } expected[] = {
        {"editorType", "string actBusy"},    {"busy_anim", "string "},
        {"entry_anim", "string "},           {"exit_anim", "string "},
        {"busy_sequence", "string lean_wall"}, {"entry_sequence", "string "},
        {"exit_sequence", "string lean\\\\out\\"}, {"min_time", "float 0"},
        {"max_time", "float 0"},             {"interrupts", "string BA_INT_NONE"},
    };
    // The attribute list holds the newest first.
    std::vector<std::string> added;
    // Inserting at the front turns the list back into the order of creation.
    for (const CDmAttribute* p = pLean->FirstAttribute(); p; p = p->NextAttribute())
        added.insert(added.begin(), p->GetName());
    // The extra one is the "name" attribute, which comes first, so expected[i] lines up with
    // added[i + 1]. The check is fatal because the loop indexes added by the table's size.
    ASSERT_EQ(added.size(), std::size(expected) + 1);
    EXPECT_EQ(added[0], "name");
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(added[i + 1], expected[i].name);
        EXPECT_EQ(TypedValue(pLean, expected[i].name), expected[i].value);
    }
    EXPECT_EQ(TypedValue(Entry(pRoot, "children", 0), "min_time"), "float 10.5");
    EXPECT_EQ(TypedValue(Entry(pRoot, "children", 0), "notes"), "missing");

    // Empty names are left out, times have ten decimals, "interrupts" is always written.
    const std::string written = Write(pRoot, "actbusy");
    EXPECT_EQ(written, Fixture("actbusy_written.txt"));
    // Read under another file name, so both trees are loaded when they are compared.
    CDmElement* pAgain = Read(written, "actbusy", "again.txt");
    ASSERT_NE(pAgain, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pAgain, false));
}

TEST_F(ActBusyImport, OnlyTheFirstTopLevelBlockIsReadAndTheRestIsReported)
{
    CLogCapture log;
    // Each top-level block has one inner block, so a count of 2 would mean that the second was
    // merged in.
    CDmElement* pRoot = Read("\"ActBusy.txt\"\n{\n\t\"a\"\n\t{\n\t}\n}\n\"More.txt\"\n{\n\t\"b\"\n\t{\n\t}\n}\n",
                             "actbusy");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(ArrayAttributeCount(pRoot->FindAttribute("children")), 1);
    EXPECT_NE(log.Warnings().find("actbusy block \"More.txt\" after the first one is not read"), std::string::npos)
        << log.Warnings();
}

TEST_F(ActBusyImport, WritingNeedsAChildrenArray)
{
    const std::string script = Fixture("actbusy_written.txt");
    // Whatever the writer puts ahead of the block is taken from the fixture, so the expected texts
    // need not spell it out.
    const std::string header = script.substr(0, script.find("\"ActBusy.txt\""));
    CDmElement* pRoot = Read("\"ActBusy.txt\"\n{\n}\n", "actbusy");
    ASSERT_NE(pRoot, nullptr);
    // An empty block still gets a "children" array, with no entries, and so it is written with
    // both braces.
    EXPECT_EQ(Write(pRoot, "actbusy"), header + "\"ActBusy.txt\"\n{\n}\n");

    // Without one the writer fails after the opening lines.
    pRoot->RemoveAttribute("children");
    // Serialize is called directly because the partly filled buffer is wanted.
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_FALSE(g_pDataModel->Serialize(buf, "actbusy", "actbusy", pRoot->GetHandle()));
    EXPECT_EQ(std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut())),
              header + "\"ActBusy.txt\"\n{\n");
}

}  // namespace
