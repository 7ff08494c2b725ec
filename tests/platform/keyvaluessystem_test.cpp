#include <gtest/gtest.h>

#include "platform/public/ikeyvaluessystem.h"

#include <cstdint>
#include <string>
#include <unordered_map>

TEST(KeyValuesSystem, NamesShareOneSymbolWithoutRegardToCaseAndKeepFirstSpelling)
{
    IKeyValuesSystem* kvs = KeyValuesSystem();
    EXPECT_EQ(kvs->GetSymbolForString("kvsTestNeverSeen", false), INVALID_KEY_SYMBOL);

    HKeySymbol first = kvs->GetSymbolForString("kvsTestMixedCase");
    ASSERT_NE(first, INVALID_KEY_SYMBOL);
    EXPECT_EQ(kvs->GetSymbolForString("KVSTESTMIXEDCASE"), first);
    EXPECT_EQ(kvs->GetSymbolForString("kvstestmixedcase", false), first);
    EXPECT_STREQ(kvs->GetStringForSymbol(first), "kvsTestMixedCase");

    HKeySymbol other = kvs->GetSymbolForString("kvsTestMixedCas");
    EXPECT_NE(other, first);
    EXPECT_STREQ(kvs->GetStringForSymbol(other), "kvsTestMixedCas");

    EXPECT_EQ(kvs->GetSymbolForString(nullptr), INVALID_KEY_SYMBOL);
    EXPECT_STREQ(kvs->GetStringForSymbol(INVALID_KEY_SYMBOL), "");
    EXPECT_STREQ(kvs->GetStringForSymbol(1 << 30), "");
}

TEST(KeyValuesSystem, ExpressionSymbolsAnswerFalseUntilSet)
{
    IKeyValuesSystem* kvs = KeyValuesSystem();
    EXPECT_FALSE(kvs->GetKeyValuesExpressionSymbol("KVS_TEST_FLAG"));
    kvs->SetKeyValuesExpressionSymbol("$kvs_test_flag", true);
    EXPECT_TRUE(kvs->GetKeyValuesExpressionSymbol("KVS_TEST_FLAG"));
    EXPECT_TRUE(kvs->GetKeyValuesExpressionSymbol("$Kvs_Test_Flag"));
    kvs->SetKeyValuesExpressionSymbol("KVS_TEST_FLAG", false);
    EXPECT_FALSE(kvs->GetKeyValuesExpressionSymbol("kvs_test_flag"));
}

// Names that an unkeyed FNV-1a over the folded bytes would send to one bucket: a file that names its
// keys so must still find each symbol in a short chain.
TEST(KeyValuesSystem, NamesCraftedForOneBucketSpreadOut)
{
    IKeyValuesSystem* kvs = KeyValuesSystem();
    auto fnv = [](const std::string& s) {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : s)
            h = (h ^ uint64_t((c >= 'A' && c <= 'Z') ? c + 32 : c)) * 1099511628211ull;
        return h;
    };
    // The table's bucket count once the crafted names are in: a map of that many entries grown the
    // same way has it.
    constexpr size_t kCrafted = 2000;
    const size_t nBefore = size_t(kvs->GetSymbolForString("kvsCraftedBucketProbe"));
    std::unordered_map<size_t, int> sized;
    for (size_t i = 0; i < nBefore + 1 + kCrafted; ++i)
        sized.emplace(i, 0);
    const size_t nBuckets = sized.bucket_count();

    size_t nMade = 0;
    for (uint32_t n = 0; nMade < kCrafted; ++n)
    {
        const std::string name = "kvsCrafted" + std::to_string(n);
        if (fnv(name) % nBuckets == 7)
        {
            ASSERT_NE(kvs->GetSymbolForString(name.c_str()), INVALID_KEY_SYMBOL);
            ++nMade;
        }
    }
    EXPECT_LE(KeyValuesSymbolLongestBucket(), 16u);
}
