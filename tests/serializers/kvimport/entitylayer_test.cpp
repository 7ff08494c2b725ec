/*
 * Checks which blocks the "entitylayer" and "commentary" readers turn into a special element type
 * and which stay DmElement. Each fixture is read and flattened into a list of names and types,
 * then written, read again and flattened again, and both lists must match the table. A plain
 * keyvalues read of the same text serves as the contrast.
 */
#include <string>
#include <vector>

#include "serializers/encodings/dmserializerutils.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using EntityBlockImport = KvImportTest;

// "<name>:<type>" of every block element below the root, depth first.
void CollectBlocks(const CDmElement* pElement, std::vector<std::string>& out)
{
    const CDmAttribute* pSubkeys = pElement->FindAttribute("subkeys");
    // An element without a "subkeys" element array is a leaf and ends the descent.
    if (!pSubkeys || pSubkeys->GetType() != AT_ELEMENT_ARRAY)
        return;
    for (int i = 0; i < ArrayAttributeCount(pSubkeys); ++i)
    {
        const CDmElement* pBlock = KvImportTest::Entry(pElement, "subkeys", i);
        out.push_back(std::string(pBlock->GetName()) + ":" + pBlock->GetTypeString());
        CollectBlocks(pBlock, out);
    }
}

TEST_F(EntityBlockImport, EntityBlocksAreTypedAtTheirLevelOnly)
{
    // "entity" stands twice in the first list, once typed and once plain, so the name alone does
    // not decide. A number after it is accepted, as in "entity_2", but a word is not, as in
    // "entity_note".
    const struct
    {
        const char* encoding;
        const char* fixture;
        std::vector<std::string> blocks;
    } cases[] = {
        {"entitylayer",
         "layer.txt",
         {"entity:DmeCommentaryNodeEntity", "entity_2:DmeCommentaryNodeEntity", "entity:DmElement",
          "ENTITY_CAPS:DmElement", "layerinfo:DmElement"}},
        {"commentary",
         "commentary.txt",
         {"commentary:DmElement", "entity:DmeCommentaryNodeEntity", "entity_note:DmElement",
          "entity_2:DmeCommentaryNodeEntity", "other:DmElement"}},
    };
    for (const auto& c : cases)
    {
        const std::string text = Fixture(c.fixture);
        CDmElement* pRoot = Read(text, c.encoding, c.fixture);
        ASSERT_NE(pRoot, nullptr) << c.encoding;
        std::vector<std::string> blocks;
        CollectBlocks(pRoot, blocks);
        EXPECT_EQ(blocks, c.blocks) << c.encoding;

        // The text is the "keyvalues" encoding's, both ways.
        const std::string written = Write(pRoot, c.encoding);
        EXPECT_EQ(written, Write(pRoot, "keyvalues")) << c.encoding;
        CDmElement* pAgain = Read(written, c.encoding, "again.txt");
        ASSERT_NE(pAgain, nullptr) << c.encoding;
        std::vector<std::string> again;
        CollectBlocks(pAgain, again);
        EXPECT_EQ(again, c.blocks) << c.encoding;

        // The callback is gone after the read: a plain read types nothing.
        CDmElement* pPlain = Read(text, "keyvalues", "plain.txt");
        ASSERT_NE(pPlain, nullptr);
        std::vector<std::string> plain;
        CollectBlocks(pPlain, plain);
        // The text from the first colon on is taken as the type, so block names in the fixtures
        // must not hold a colon.
        for (const std::string& block : plain)
            EXPECT_EQ(block.substr(block.find(':')), ":DmElement") << block;
        // The next case uses "again.txt" and "plain.txt" too.
        UnloadAll();
    }
}

}  // namespace
