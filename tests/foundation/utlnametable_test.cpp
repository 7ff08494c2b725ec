/*
 * Checks a table that turns texts into small integer ids and gives the stored text back for an id.
 * Adding a known text returns its first id, while Find looks it up without adding. Two tests
 * measure distances between the returned text pointers to pin down how entries are packed into
 * pools, so they depend on the exact order of the adds. The last test uses CUtlNameId, whose names
 * share one table across threads.
 */
#include "foundation/utlnametable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(CUtlNameTable, IdsAreDenseInFirstAddOrder)
{
    CUtlNameTable table(0, 16, false);
    EXPECT_EQ(table.AddString("a"), 0);
    EXPECT_EQ(table.AddString("b"), 1);
    EXPECT_EQ(table.AddString("a"), 0);
    EXPECT_EQ(table.GetNumStrings(), 2);
    EXPECT_EQ(table.Find("b"), 1);
    // A failed Find must not add the text, which the unchanged count below confirms.
    EXPECT_EQ(table.Find("c"), UTL_INVAL_NAME_ID);
    EXPECT_EQ(table.GetNumStrings(), 2);
    EXPECT_STREQ(table.String(0), "a");
    EXPECT_STREQ(table.String(1), "b");

    // Case matters unless the table says otherwise.
    EXPECT_EQ(table.AddString("A"), 2);
    EXPECT_EQ(table.Find("B"), UTL_INVAL_NAME_ID);
}

TEST(CUtlNameTable, NullAndEmptyTexts)
{
    CUtlNameTable table;
    EXPECT_EQ(table.AddString(nullptr), UTL_INVAL_NAME_ID);
    EXPECT_EQ(table.Find(nullptr), UTL_INVAL_NAME_ID);
    EXPECT_EQ(table.GetNumStrings(), 0);
    // The invalid id also reads back as an empty text, so only the id tells a refused null from a
    // stored empty string.
    EXPECT_STREQ(table.String(UTL_INVAL_NAME_ID), "");

    UtlNameId_t empty = table.AddString("");
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(table.Find(""), empty);
    EXPECT_STREQ(table.String(empty), "");
}

TEST(CUtlNameTable, CaselessTableKeepsFirstSpelling)
{
    CUtlNameTable table(0, 32, true);
    UtlNameId_t id = table.AddString("Name");
    EXPECT_EQ(table.AddString("NAME"), id);
    EXPECT_EQ(table.Find("name"), id);
    EXPECT_STREQ(table.String(id), "Name");
    EXPECT_EQ(table.GetNumStrings(), 1);
    // A longer text with the same beginning is a separate entry.
    EXPECT_NE(table.AddString("Names"), id);
}

TEST(CUtlNameTable, EntriesArePackedInPools)
{
    CUtlNameTable table;
    // Entry sizes: (length + 4) rounded down to even: "" 4, "a" 4, "ab" 6, "abc" 6.
    const char* texts[] = {"", "a", "ab", "abc", "x"};
    // Each offset is the sum of the entry sizes before it: 4, then 4 + 4 = 8, 8 + 6 = 14 and 14 +
    // 6 = 20.
    const ptrdiff_t offsets[] = {0, 4, 8, 14, 20};
    std::vector<const char*> stored;
    for (const char* pText : texts)
        stored.push_back(table.String(table.AddString(pText)));
    for (size_t n = 0; n < stored.size(); ++n)
        EXPECT_EQ(stored[n] - stored[0], offsets[n]) << texts[n];
}

TEST(CUtlNameTable, NewStringsGoToTheFirstPoolWithRoom)
{
    CUtlNameTable table;
    std::string fill(2000, 'f');    // entry 2004 bytes: leaves 32 in the first pool
    std::string medium(100, 'm');   // 104 bytes: needs a second pool
    std::string huge(3000, 'h');    // 3004 bytes: a pool of its own
    const char* pFill = table.String(table.AddString(fill.c_str()));
    const char* pMedium = table.String(table.AddString(medium.c_str()));
    const char* pHuge = table.String(table.AddString(huge.c_str()));
    const char* pSmall = table.String(table.AddString("s"));
    const char* pNext = table.String(table.AddString("t"));

    // The 4-byte entry goes back to the first pool's last 32 bytes although two later pools exist,
    // so it starts right after the 2004 bytes of the fill.
    EXPECT_EQ(pSmall - pFill, 2004);
    EXPECT_EQ(pNext - pSmall, 4);
    EXPECT_STREQ(pMedium, medium.c_str());
    EXPECT_STREQ(pHuge, huge.c_str());
    // Too big for what is left of the first pool: the next pool in list order with room takes it.
    const char* pAfterMedium = table.String(table.AddString(std::string(40, 'z').c_str()));
    // 40 characters need 44 bytes and the first pool has 32 - 8 = 24 left, so the entry lands
    // right behind the 104 bytes of the medium one.
    EXPECT_EQ(pAfterMedium - pMedium, 104);
}

TEST(CUtlNameTable, RemoveAllRestartsIds)
{
    CUtlNameTable table(0, 16, false);
    for (const char* pText : {"one", "two", "three"})
        table.AddString(pText);
    table.RemoveAll();
    EXPECT_EQ(table.GetNumStrings(), 0);
    EXPECT_EQ(table.Find("one"), UTL_INVAL_NAME_ID);
    // "three" had id 2 before the clearing; ids now follow the new order of adding.
    EXPECT_EQ(table.AddString("three"), 0);
    EXPECT_EQ(table.AddString("one"), 1);
    EXPECT_STREQ(table.String(0), "three");
}

TEST(CUtlNameTable, ManyStringsRoundTrip)
{
    CUtlNameTable table;
    std::vector<std::string> texts;
    // 37 shares no factor with 20000, so every number from 0 to 19999 comes up exactly once, in
    // scattered order: n = 541 gives 20017 % 20000 = 17. A repeated text would return its old id
    // and break the check on n below.
    for (int n = 0; n < 20000; ++n)
        texts.push_back("attr_" + std::to_string(n * 37 % 20000));
    for (size_t n = 0; n < texts.size(); ++n)
        ASSERT_EQ(table.AddString(texts[n].c_str()), UtlNameId_t(n));
    for (size_t n = 0; n < texts.size(); ++n)
    {
        ASSERT_EQ(table.Find(texts[n].c_str()), UtlNameId_t(n));
        ASSERT_EQ(texts[n], table.String(UtlNameId_t(n)));
    }
}

TEST(CUtlNameTable, FullTableRefusesInsteadOfEndingTheProcess)
{
    CUtlNameTable table;
    char text[16];
    // These texts take the ids 0 to 65534, after which a new text is refused.
    for (int n = 0; n < 65535; ++n)
    {
        snprintf(text, sizeof(text), "%d", n);
        ASSERT_EQ(table.AddString(text), UtlNameId_t(n));
    }
    EXPECT_EQ(table.AddString("one more"), UTL_INVAL_NAME_ID);
    EXPECT_EQ(table.Find("one more"), UTL_INVAL_NAME_ID);
    EXPECT_EQ(table.GetNumStrings(), 65535);
    // Known strings are still found and added.
    EXPECT_EQ(table.AddString("65534"), 65534);
    // The buffer was overwritten on each pass, so this text can only come from the table's own
    // copy.
    EXPECT_STREQ(table.String(12345), "12345");
}

TEST(CUtlNameId, ProcessWideTableSharedByThreads)
{
    std::vector<std::thread> threads;
    std::vector<std::vector<UtlNameId_t>> ids(4);
    for (int t = 0; t < 4; ++t)
    {
        // Each thread starts 125 texts further on, so the same 500 names are added in different
        // orders at once. t is copied because the loop changes it; ids is shared, but each thread
        // appends only to its own inner vector, so no lock is needed here.
        threads.emplace_back([t, &ids] {
            for (int n = 0; n < 500; ++n)
            {
                std::string text = "shared_" + std::to_string((n + t * 125) % 500);
                ids[t].push_back(CUtlNameId(text.c_str()).Id());
            }
        });
    }
    // The threads must have ended before their ids are read.
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < 4; ++t)
    {
        for (int n = 0; n < 500; ++n)
        {
            std::string text = "shared_" + std::to_string((n + t * 125) % 500);
            CUtlNameId name(text.c_str());
            // Which id a text gets depends on the race, so no fixed value is expected. One lookup
            // here matching what every thread recorded shows that all four got the same id.
            ASSERT_EQ(name.Id(), ids[t][n]);
            ASSERT_EQ(text, CUtlNameId::FromId(ids[t][n]).String());
        }
    }
    EXPECT_STREQ(CUtlNameId().String(), "");
    EXPECT_FALSE(CUtlNameId(nullptr).IsValid());
}
