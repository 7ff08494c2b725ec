#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "foundation/utlindexslots.h"

namespace
{

// Entries are keys in a vector; the table holds their indices under a hash the test picks, so that
// collisions, runs across the table's end and growth are all forced.
struct Table
{
    std::vector<int> keys;
    CUtlIndexSlots slots;

    int Find(int key, uint32_t hash) const
    {
        return slots.Find(hash, [&](int i) { return keys[size_t(i)] == key; });
    }
    // The index of an equal key, or of the key appended now.
    int FindOrAdd(int key, uint32_t hash)
    {
        EXPECT_TRUE(slots.Reserve(int(keys.size()) + 1));
        const int found = slots.FindOrAdd(hash, [&](int i) { return keys[size_t(i)] == key; }, int(keys.size()));
        if (found >= 0)
            return found;
        keys.push_back(key);
        return int(keys.size()) - 1;
    }
};

TEST(UtlIndexSlots, KeysAreFoundThroughCollisionsWrapsAndGrowth)
{
    struct Case
    {
        const char* name;
        uint32_t (*hash)(int key);
    };
    const Case cases[] = {
        {"one hash for every key", [](int) { return 7u; }},
        {"runs across the table's end", [](int key) { return 0xffffffffu - uint32_t(key % 3); }},
        {"spread", [](int key) { return uint32_t(key) * 2654435761u; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Table table;
        EXPECT_EQ(table.Find(1, c.hash(1)), -1);  // empty: no slots at all
        // Past the first size, so that the table grows with entries in it.
        const int count = 1500;
        for (int key = 0; key < count; ++key)
            ASSERT_EQ(table.FindOrAdd(key * 10, c.hash(key * 10)), key);
        for (int key = 0; key < count; ++key)
        {
            ASSERT_EQ(table.Find(key * 10, c.hash(key * 10)), key);
            ASSERT_EQ(table.FindOrAdd(key * 10, c.hash(key * 10)), key);
            ASSERT_EQ(table.Find(key * 10 + 1, c.hash(key * 10 + 1)), -1);
        }
        EXPECT_EQ(table.keys.size(), size_t(count));
    }
}

// A request past the slots an int can count is refused and leaves the table as it was.
TEST(UtlIndexSlots, RoomPastTheIntRangeIsRefused)
{
    CUtlIndexSlots slots;
    ASSERT_TRUE(slots.Reserve(1));
    slots.Add(7, 0);
    EXPECT_FALSE(slots.Reserve(INT_MAX));
    EXPECT_FALSE(slots.Reserve(INT_MAX / 2 + 1));
    EXPECT_EQ(slots.Find(7, [](int) { return true; }), 0);
}

// The growth rule at sizes no test can allocate: a table of 2^30 slots doubles past INT_MAX, where
// Reserve refuses it, instead of wrapping to a smaller table.
TEST(UtlIndexSlots, GrowthRule)
{
    struct Case
    {
        int slots, entries;
        int64_t grown;
    };
    const Case cases[] = {
        {0, 1, 1024},
        {0, 600, 2048},
        {1024, 1, 2048},
        {2048, 5000, 16384},
        {1 << 29, 1, int64_t(1) << 30},
        {1 << 30, 1, int64_t(1) << 31},
        {1 << 30, INT_MAX, int64_t(1) << 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUtlIndexSlots::GrownSlotCount(c.slots, c.entries), c.grown) << c.slots << " " << c.entries;
}

TEST(UtlIndexSlots, EntriesAreComparedOnlyWhenTheHashesAgree)
{
    // Three hashes that start at one slot of a table of any size up to 1024 slots.
    CUtlIndexSlots slots;
    ASSERT_TRUE(slots.Reserve(2));
    slots.Add(1, 0);
    slots.Add(1 + 1024, 1);
    int compared = 0;
    const auto anything = [&](int) {
        ++compared;
        return true;
    };
    EXPECT_EQ(slots.Find(1 + 1024, anything), 1);
    EXPECT_EQ(compared, 1);
    EXPECT_EQ(slots.Find(1 + 2048, anything), -1);
    EXPECT_EQ(compared, 1);
}

}  // namespace
