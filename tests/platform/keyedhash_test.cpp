#include "platform/corert/keyedhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Key 00 01 .. 0f, as in the published SipHash-2-4 vectors.
HashKey_t SequenceKey()
{
    return HashKey_t{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
}

TEST(KeyedHash, SipHash24MatchesPublishedVectors)
{
    const struct
    {
        size_t m_nBytes;  // of the message 00 01 02 ..
        uint64_t m_nHash;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {2, 0x0d6c8009d9a94f5aull},
        {3, 0x85676696d7fb7e2dull},  {4, 0xcf2794e0277187b7ull},  {5, 0x18765564cd99a68dull},
        {6, 0xcbc9466e58fee3ceull},  {7, 0xab0200f58b01d137ull},  {8, 0x93f5f5799a932462ull},
        {9, 0x9e0082df0ba9e4b0ull},  {10, 0x7a5dbbc594ddb9f3ull}, {11, 0xf4b32f46226bada7ull},
        {12, 0x751e8fbc860ee5fbull}, {13, 0x14ea5627c0843d90ull}, {14, 0xf723ca908e7af2eeull},
        {15, 0xa129ca6149be45e5ull}, {16, 0x3f2acc7f57c29bdbull},
    };
    uint8_t message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = uint8_t(i);
    for (const auto& c : cases)
        EXPECT_EQ((SipHash<2, 4>(SequenceKey(), message, c.m_nBytes)), c.m_nHash) << c.m_nBytes << " bytes";
}

// The caseless hash folds exactly the ASCII letters, in whole words and in the tail alike.
TEST(KeyedHash, NoCaseFoldsOnlyAsciiLetters)
{
    const struct
    {
        std::string m_Text;
        std::string m_Lower;
    } cases[] = {
        {"", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
        {"@[`{Az", "@[`{az"},
        {"Bone_Root.Weight", "bone_root.weight"},
        {"\xc0\xc1\xda\xdb\x41", "\xc0\xc1\xda\xdb\x61"},
        {"EIGHTCHR", "eightchr"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(KeyedHashNoCase(c.m_Text.data(), c.m_Text.size()), KeyedHash(c.m_Lower.data(), c.m_Lower.size()))
            << c.m_Text;
    }
    // Bytes that are not upper-case letters hash as themselves.
    for (int b = 0; b < 256; ++b)
    {
        const char c = char(b);
        const char lower = (b >= 'A' && b <= 'Z') ? char(b + 32) : c;
        EXPECT_EQ(KeyedHashNoCase(&c, 1), KeyedHash(&lower, 1)) << b;
    }
}

// Ids take a loop-free path; it must give what the loop gives, under any key.
TEST(KeyedHash, SixteenByteKeysHashAsByTheLoop)
{
    const HashKey_t keys[] = {SequenceKey(), HashKey_t{0, 0}, HashKey_t{~0ull, 0x9e3779b97f4a7c15ull}};
    uint8_t id[16];
    for (const HashKey_t& key : keys)
    {
        for (int n = 0; n < 64; ++n)
        {
            for (int i = 0; i < 16; ++i)
                id[i] = uint8_t(n * 37 + i * (n | 1));
            EXPECT_EQ(SipHash13Of16(key, id), (SipHash<1, 3>(key, id, sizeof(id)))) << n;
        }
    }
    EXPECT_EQ(KeyedHash(id, 16), (SipHash<1, 3>(ProcessHashKey(), id, 16)));
}

TEST(KeyedHash, TestKeyReplacesTheDrawnKeyUntilCleared)
{
    const std::string text = "material_01";
    const uint64_t nDrawn = KeyedHash(text.data(), text.size());
    SetProcessHashKeyForTests(SequenceKey());
    EXPECT_EQ(KeyedHash(text.data(), text.size()), (SipHash<1, 3>(SequenceKey(), text.data(), text.size())));
    SetProcessHashKeyForTests(HashKey_t{1, 2});
    EXPECT_NE(KeyedHash(text.data(), text.size()), (SipHash<1, 3>(SequenceKey(), text.data(), text.size())));
    ClearProcessHashKeyForTests();
    EXPECT_EQ(KeyedHash(text.data(), text.size()), nDrawn);
}
}  // namespace
