/*
 * Checks the functions that fill 16-bit index buffers, one table row per primitive code, vertex
 * start and buffer size. Comparing the entire buffer shows which entries were written and which
 * were left alone.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/indexlists.h"

TEST(IndexLists, GeneratorsByPrimitive)
{
    // Marks entries that were not written; no row expects it as a real index.
    constexpr uint16_t kUntouched = 0xBEEF;
    struct Case
    {
        int nPrimitive;
        int nCount;
        int nFirst;
        std::vector<uint16_t> expected;  // the whole buffer of nCount entries
    };
    const uint16_t U = kUntouched;
    // Code 7 uses six entries per four vertices, so with 7 entries the last stays untouched. Code
    // 5 writes the closing edge first: 2,0 then 0,1 and 1,2. From 65534 the count wraps to 0 after
    // 65535.
    const Case cases[] = {
        {7, 12, 10, {10, 11, 12, 10, 12, 13, 14, 15, 16, 14, 16, 17}},
        {7, 7, 0, {0, 1, 2, 0, 2, 3, U}},
        {7, 5, 0, {U, U, U, U, U}},
        {6, 9, 5, {5, 6, 7, 5, 7, 8, 5, 8, 9}},
        {6, 4, 0, {0, 1, 2, U}},
        {5, 6, 0, {2, 0, 0, 1, 1, 2}},
        {5, 2, 3, {3, 3}},
        {5, 1, 3, {U}},
        {4, 6, 2, {2, 3, 3, 4, 4, 5}},
        {4, 5, 0, {0, 1, 1, 2, U}},
        {1, 4, 65534, {65534, 65535, 0, 1}},
        {2, 3, 8, {8, 9, 10}},
        {0, 3, 8, {U, U, U}},
        {9, 3, 8, {U, U, U}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint16_t> out(c.nCount, kUntouched);
        FillIndicesForPrimitive(c.nPrimitive, out.data(), c.nCount, c.nFirst);
        EXPECT_EQ(out, c.expected) << "primitive " << c.nPrimitive << " count " << c.nCount;
    }
}

TEST(IndexLists, NullOutputWritesNothing)
{
    // The count comes back even with no buffer to fill.
    EXPECT_EQ(FillSequentialIndices(nullptr, 4, 0), 4);
    for (int nPrimitive : {1, 4, 5, 6, 7})
        FillIndicesForPrimitive(nPrimitive, nullptr, 12, 0);
}
