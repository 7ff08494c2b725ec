#include <string>

#include "foundation/utlstring.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using KmfImport = KvImportTest;

// A map whose one entity holds the value text under the key "value".
std::string EntityWith(const char* pValue)
{
    return std::string("entity\n{\n\t\"id\" \"5\"\n\t\"classname\" \"light\"\n\t\"value\" \"") + pValue + "\"\n}\n";
}

TEST_F(KmfImport, ReadsTheMapAndWritesItBackInTheEditorsOrder)
{
    CDmElement* pRoot = Read(Fixture("map.kmf"), "kmf", "map.kmf");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "KMF");
    EXPECT_EQ(TypedValue(pRoot, "editorType"), "string KMF");
    // The highest id of blocks, entities and editors alike.
    EXPECT_EQ(TypedValue(pRoot, "maxMallexId"), "int 57");
    ASSERT_EQ(ArrayAttributeCount(pRoot->FindAttribute("other")), 5);
    ASSERT_EQ(ArrayAttributeCount(pRoot->FindAttribute("entities")), 1);

    const CDmElement* pWorld = Entry(pRoot, "other", 1);
    ASSERT_NE(pWorld, nullptr);
    EXPECT_STREQ(pWorld->GetName(), "world");
    // Quoted text reads as it stands: two backslashes stay two, a last one ends the text.
    EXPECT_EQ(TypedValue(pWorld, "__name"), "string \\\\server\\maps\\");
    EXPECT_EQ(TypedValue(pWorld, "skyname"), "string sky\\day01");
    EXPECT_EQ(TypedValue(pWorld, "id"), "string 1");
    EXPECT_EQ(TypedValue(pWorld, "scale"), "string 0.250000");
    EXPECT_STREQ(Entry(Entry(pWorld, "subkeys", 0), "subkeys", 0)->GetName(), "side");

    const CDmElement* pEntity = Entry(pRoot, "entities", 0);
    ASSERT_NE(pEntity, nullptr);
    EXPECT_STREQ(pEntity->GetTypeString(), "DmeKMFEntity");
    EXPECT_STREQ(pEntity->GetName(), "12");
    EXPECT_EQ(TypedValue(pEntity, "editorType"), "string kmfEntity");
    EXPECT_EQ(TypedValue(pEntity, "origin"), "vector3 0 90 0");
    EXPECT_TRUE(pEntity->FindAttribute("origin")->IsFlagSet(FATTRIB_USERDEFINED));
    EXPECT_EQ(TypedValue(pEntity, "id"), "missing");
    EXPECT_STREQ(Entry(pEntity, "other", 0)->GetName(), "connections");

    const CDmElement* pEditor = Child(pEntity, "editor");
    ASSERT_NE(pEditor, nullptr);
    // A part out of range is clamped.
    EXPECT_EQ(TypedValue(pEditor, "color"), "color 0 255 255 255");
    EXPECT_EQ(TypedValue(pEditor, "visgroupshown"), "bool 1");
    EXPECT_EQ(TypedValue(pEditor, "visgroupautoshown"), "bool 0");
    EXPECT_EQ(TypedValue(pEditor, "logicalpos"), "string [0 500]");

    const std::string written = Write(pRoot, "kmf");
    EXPECT_EQ(written, Fixture("map_written.kmf"));
    // Nothing is lost: each write lists a block's values newest first, so two more rounds give the
    // same text again.
    CDmElement* pAgain = Read(written, "kmf", "again.kmf");
    ASSERT_NE(pAgain, nullptr);
    EXPECT_EQ(TypedValue(pAgain, "maxMallexId"), "int 57");
    CDmElement* pThird = Read(Write(pAgain, "kmf"), "kmf", "third.kmf");
    ASSERT_NE(pThird, nullptr);
    EXPECT_EQ(Write(pThird, "kmf"), written);
}

TEST_F(KmfImport, EntityValuesAreTypedByTheirText)
{
    const struct
    {
        const char* text;
        const char* value;
    } cases[] = {
        {"0 90 0", "vector3 0 90 0"},
        {"255 255 255 200", "vector4 255 255 255 200"},
        {"1 2", "string 1 2"},
        // Numbers followed by more text stay text: the rest would be lost.
        {"1 2 3 4 5", "string 1 2 3 4 5"},
        {"1 2 3 x", "string 1 2 3 x"},
        {" 1 2 3 ", "vector3 1 2 3"},
        {"7", "int 7"},
        {"-0.5", "float -0.5"},
        {"text", "string text"},
        {"", "string "},
    };
    for (const auto& c : cases)
    {
        CDmElement* pRoot = Read(EntityWith(c.text), "kmf");
        ASSERT_NE(pRoot, nullptr) << c.text;
        const CDmElement* pEntity = Entry(pRoot, "entities", 0);
        EXPECT_EQ(TypedValue(pEntity, "value"), c.value) << c.text;
        EXPECT_TRUE(pEntity->FindAttribute("value")->IsFlagSet(FATTRIB_USERDEFINED)) << c.text;
        UnloadAll();
    }
}

// The map editor writes values as they stand, paths with their backslashes: a value ending in one
// is not an escaped quote, and two in a row stay two.
TEST_F(KmfImport, BackslashesReadAndWriteBackAsTheyStand)
{
    for (const char* pText : {"C:\\maps\\", "a\\\\b", "\\\\server\\share\\", "tile\\floor"})
    {
        CDmElement* pRoot = Read(EntityWith(pText) + "world\n{\n\t\"path\" \"" + pText + "\"\n}\n", "kmf");
        ASSERT_NE(pRoot, nullptr) << pText;
        EXPECT_EQ(TypedValue(Entry(pRoot, "entities", 0), "value"), std::string("string ") + pText);
        EXPECT_EQ(TypedValue(Entry(pRoot, "other", 0), "path"), std::string("string ") + pText);
        const std::string written = Write(pRoot, "kmf");
        EXPECT_NE(written.find(std::string("\"value\" \"") + pText + "\"\n"), std::string::npos) << written;
        CDmElement* pAgain = Read(written, "kmf");
        ASSERT_NE(pAgain, nullptr) << written;
        EXPECT_EQ(TypedValue(Entry(pAgain, "entities", 0), "value"), std::string("string ") + pText);
        EXPECT_EQ(TypedValue(Entry(pAgain, "other", 0), "path"), std::string("string ") + pText);
        UnloadAll();
    }
}

TEST_F(KmfImport, EntitiesThatCannotBeReadFailTheRead)
{
    const char* const cases[] = {
        "entity\n{\n\t\"id\" \"5\"\n}\n",
        // A value that takes a name the entity needs for its blocks.
        "entity\n{\n\t\"classname\" \"light\"\n\t\"other\" \"x\"\n\tconnections\n\t{\n\t}\n}\n",
    };
    for (const char* pText : cases)
    {
        CLogCapture log;
        EXPECT_EQ(Read(pText, "kmf"), nullptr) << pText;
        EXPECT_NE(log.Warnings().find("Error importing KMF element entity\n"), std::string::npos) << log.Warnings();
    }
}

TEST_F(KmfImport, BlocksHoldingThemselvesAreRefusedWhenWriting)
{
    CDmElement* pRoot = Read("world\n{\n\tsolid\n\t{\n\t}\n}\n", "kmf");
    ASSERT_NE(pRoot, nullptr);
    CDmElement* pWorld = Entry(pRoot, "other", 0);
    ElementArrayAddToTail(Entry(pWorld, "subkeys", 0)->FindAttribute("subkeys"), pWorld->GetHandle());
    CLogCapture log;
    EXPECT_EQ(Write(pRoot, "kmf"), "");
    EXPECT_NE(log.Warnings().find("KMF: block \"world\" holds itself or is nested too deeply"), std::string::npos);
}

}  // namespace
