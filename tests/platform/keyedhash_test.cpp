#include "platform/corert/keyedhash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
// Sets a key for the scope and returns to the drawn one after. Nothing in these tests keeps a hash
// across the change.
class CScopedHashKey
{
public:
    explicit CScopedHashKey(const HashKey_t& key) { SetProcessHashKeyForTests(key); }
    ~CScopedHashKey() { ClearProcessHashKeyForTests(); }
    CScopedHashKey(const CScopedHashKey&) = delete;
    CScopedHashKey& operator=(const CScopedHashKey&) = delete;
};

const HashKey_t kKeys[] = {{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull}, {0, 0}, {~0ull, 0x9e3779b97f4a7c15ull}};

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
        {"A Name Longer Than Two Words And Then Some", "a name longer than two words and then some"},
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

// Every bit of every byte and the length reach the hash, whatever the length: the short forms load
// overlapping words, the long form folds pairs of words, and either could drop a byte.
TEST(KeyedHash, EveryBitAndTheLengthCount)
{
    for (const HashKey_t& key : kKeys)
    {
        const CScopedHashKey scoped(key);
        for (size_t n = 0; n <= 48; ++n)
        {
            std::vector<uint8_t> bytes(n + 1, 0);
            for (size_t i = 0; i < n; ++i)
                bytes[i] = uint8_t(i * 37 + 11);
            const uint64_t nHash = KeyedHash(bytes.data(), n);
            for (size_t i = 0; i < n; ++i)
            {
                for (int bit = 0; bit < 8; ++bit)
                {
                    bytes[i] ^= uint8_t(1 << bit);
                    EXPECT_NE(KeyedHash(bytes.data(), n), nHash) << n << " bytes, byte " << i << " bit " << bit;
                    bytes[i] ^= uint8_t(1 << bit);
                }
            }
            // The same bytes and a zero more: the length alone tells them apart.
            EXPECT_NE(KeyedHash(bytes.data(), n + 1), nHash) << n << " bytes";
        }
    }
}

// A table keeps the low bits. Keys that differ only in bits an unkeyed hash could leave out of them
// (the high bytes of a word, the last word of an id, the first of a float triple) still spread.
TEST(KeyedHash, KeysThatDifferInFewBitsSpreadOverTheLowBits)
{
    constexpr int kCount = 4096;
    constexpr uint64_t kMask = kCount - 1;
    const auto spread = [&](auto&& hashOf) {
        std::set<uint64_t> buckets;
        for (int i = 0; i < kCount; ++i)
            buckets.insert(hashOf(uint64_t(i)) & kMask);
        return int(buckets.size());
    };
    // Random placement fills about 63% of the buckets.
    constexpr int kAtLeast = kCount / 2;
    for (const HashKey_t& key : kKeys)
    {
        const CScopedHashKey scoped(key);
        EXPECT_GE(spread([](uint64_t i) { return KeyedHashWords(i << 40, 0, 1); }), kAtLeast);
        EXPECT_GE(spread([](uint64_t i) { return KeyedHashWords(0x2b2b2b2b77777777ull, i << 32); }), kAtLeast);
        EXPECT_GE(spread([](uint64_t i) {
                      uint8_t id[16] = {};
                      id[15] = uint8_t(i);
                      id[14] = uint8_t(i >> 8);
                      return KeyedHash(id, sizeof(id));
                  }),
                  kAtLeast);
        EXPECT_GE(spread([](uint64_t i) {
                      const std::string name = "material_name_" + std::to_string(i * 1000003);
                      return KeyedHashNoCase(name.data(), name.size());
                  }),
                  kAtLeast);
    }
}

TEST(KeyedHash, TestKeyReplacesTheDrawnKeyUntilCleared)
{
    const std::string text = "material_01";
    const uint64_t nDrawn = KeyedHash(text.data(), text.size());
    uint64_t nFirst = 0;
    {
        const CScopedHashKey scoped(kKeys[0]);
        nFirst = KeyedHash(text.data(), text.size());
        EXPECT_NE(nFirst, nDrawn);
    }
    EXPECT_EQ(KeyedHash(text.data(), text.size()), nDrawn);
    {
        const CScopedHashKey scoped(kKeys[1]);
        EXPECT_NE(KeyedHash(text.data(), text.size()), nFirst);
    }
    {
        const CScopedHashKey scoped(kKeys[0]);
        EXPECT_EQ(KeyedHash(text.data(), text.size()), nFirst);
    }
    EXPECT_EQ(KeyedHash(text.data(), text.size()), nDrawn);
}

// A test process can start with a key of its own (SP_TEST_STARTING_HASH_KEY, read by the tests'
// main before any table exists): it hashes as one whose key was set to the same key, and a process
// started without one draws another key each time.
TEST(KeyedHashDeathTest, AProcessCanStartWithAKeyOfItsOwn)
{
    const std::string text = "material_01";
    uint64_t nExpected = 0;
    {
        const CScopedHashKey scoped(HashKey_t{0x1234, 0x5678});
        nExpected = KeyedHash(text.data(), text.size());
    }
    char expected[64];
    std::snprintf(expected, sizeof(expected), "hash %016llx", static_cast<unsigned long long>(nExpected));
    setenv("SP_TEST_STARTING_HASH_KEY", "1234:5678", 1);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "hash %016llx\n", static_cast<unsigned long long>(KeyedHash(text.data(), text.size())));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
    unsetenv("SP_TEST_STARTING_HASH_KEY");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "hash %016llx\n", static_cast<unsigned long long>(KeyedHash(text.data(), text.size())));
            std::_Exit(KeyedHash(text.data(), text.size()) == nExpected ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "hash");
}
}  // namespace
