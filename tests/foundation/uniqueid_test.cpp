/*
 * Checks the unique-id functions against one fixed id whose sixteen bytes all differ, so a byte in
 * the wrong place shows up in the text. Formatting, parsing, comparing and hashing are held
 * against that id, while generated ids are checked by their version bits, their uniqueness and a
 * trip through text and back. The seeded runs turn on repeatable ids through a global switch, so
 * each run turns it off again before it returns.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/uniqueid.h"

namespace
{

DmUniqueId_t SequenceId()
{
    DmUniqueId_t id;
    for (int i = 0; i < 16; ++i)
        id.m_Value[i] = uint8_t(i);
    return id;
}

std::string ToText(const DmUniqueId_t& id)
{
    char buf[64];
    ObjectIdToString(id, buf, sizeof(buf));
    return buf;
}

TEST(ObjectId, TextOfSequenceBytes)
{
    // The first three groups print their bytes in reverse, as little-endian numbers: bytes 0 to 3
    // give 03020100, 4 and 5 give 0504, 6 and 7 give 0706. Bytes 8 to 15 follow in order.
    EXPECT_EQ(ToText(SequenceId()), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    DmUniqueId_t zero;
    ClearObjectId(&zero);
    EXPECT_EQ(ToText(zero), "00000000-0000-0000-0000-000000000000");
}

TEST(ObjectId, ToStringCutsToBuffer)
{
    // Nine bytes hold the eight digits of the first group and the terminator, so the cut falls
    // just before the first dash.
    char buf[9] = "xxxxxxxx";
    ObjectIdToString(SequenceId(), buf, sizeof(buf));
    EXPECT_STREQ(buf, "03020100");
    char one[1] = {'x'};
    ObjectIdToString(SequenceId(), one, 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(ObjectId, ParseAcceptedTexts)
{
    const char* texts[] = {
        "03020100-0504-0706-0809-0a0b0c0d0e0f",
        "03020100-0504-0706-0809-0A0B0C0D0E0F",
        " \t03020100-0504-0706-0809-0a0B0c0D0e0f \r\n",
        "\v\f03020100-0504-0706-0809-0a0b0c0d0e0f\t",
    };
    for (const char* text : texts)
    {
        DmUniqueId_t id;
        ASSERT_TRUE(ObjectIdFromString(&id, text)) << text;
        EXPECT_TRUE(IsObjectIdEqual(id, SequenceId())) << text;
    }
    // An explicit length stops at that many characters.
    std::string longer = "03020100-0504-0706-0809-0a0b0c0d0e0fXYZ";
    DmUniqueId_t id;
    EXPECT_TRUE(ObjectIdFromString(&id, longer.c_str(), 36));
    EXPECT_TRUE(IsObjectIdEqual(id, SequenceId()));
}

TEST(ObjectId, ParseRejectedTextsLeaveZeroId)
{
    const char* texts[] = {
        "",
        "   ",
        "03020100-0504-0706-0809-0a0b0c0d0e0",       // last digit missing
        "03020100-0504-0706-0809-0a0b0c0d0e0f0",     // one digit too many
        "{03020100-0504-0706-0809-0a0b0c0d0e0f}",    // braces
        "03020100-0504-0706-0809-0a0b0c0d0e0g",      // not hex
        "03020100+0504-0706-0809-0a0b0c0d0e0f",      // wrong separator
        "030201000-504-0706-0809-0a0b0c0d0e0f",      // separator misplaced
        "03020100-0504-0706-08090a0b0c0d0e0f0000",   // separator missing
        "03020100-0504 0706-0809-0a0b0c0d0e0f",      // blank inside
        "0302010005040706080900a0b0c0d0e0f0000",     // no separators at all
    };
    for (const char* text : texts)
    {
        // Starts from a non-zero id, so a refused text that left the old value in place would be
        // noticed.
        DmUniqueId_t id = SequenceId();
        EXPECT_FALSE(ObjectIdFromString(&id, text)) << text;
        EXPECT_FALSE(IsObjectIdValid(id)) << text;
    }
    DmUniqueId_t id = SequenceId();
    EXPECT_FALSE(ObjectIdFromString(&id, nullptr));
    EXPECT_FALSE(ObjectIdFromString(&id, "03020100-0504-0706-0809-0a0b0c0d0e0f", -1));
}

TEST(ObjectId, EqualityAndHash)
{
    DmUniqueId_t a = SequenceId();
    DmUniqueId_t b;
    CopyObjectId(a, &b);
    EXPECT_TRUE(IsObjectIdEqual(a, b));
    b.m_Value[15] ^= 1;
    EXPECT_FALSE(IsObjectIdEqual(a, b));
    // The expected hash is the first four bytes read as a little-endian number, so the change in
    // byte 15 does not reach it.
    EXPECT_EQ(HashObjectId(a), HashObjectId(b));
    EXPECT_EQ(HashObjectId(a), 0x03020100u);
}

TEST(ObjectId, CreatedIdsAreVersion4AndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 256; ++i)
    {
        DmUniqueId_t id;
        CreateObjectId(&id);
        // Byte 7 prints first in the third group, so its high four bits are the digit at text
        // index 14, behind 8 digits, a dash, 4 digits and a dash.
        EXPECT_EQ(id.m_Value[7] & 0xf0, 0x40);
        EXPECT_EQ(id.m_Value[8] & 0xc0, 0x80);
        std::string text = ToText(id);
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(seen.insert(text).second) << text;
        DmUniqueId_t back;
        ASSERT_TRUE(ObjectIdFromString(&back, text.c_str()));
        EXPECT_TRUE(IsObjectIdEqual(back, id));
    }
}

TEST(ObjectId, DeterministicSeamRepeats)
{
    auto run = [](uint64_t seed) {
        SetDeterministicObjectIds(seed);
        std::string texts;
        for (int i = 0; i < 3; ++i)
        {
            DmUniqueId_t id;
            CreateObjectId(&id);
            // Each id adds 36 characters and a blank, so the second one starts at index 37.
            texts += ToText(id) + " ";
        }
        ClearDeterministicObjectIds();
        return texts;
    };
    std::string first = run(42);
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43), first);
    // Ids within one run differ.
    EXPECT_NE(first.substr(0, 36), first.substr(37, 36));
}

}  // namespace
