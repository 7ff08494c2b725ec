#include <gtest/gtest.h>

#include "platform/public/ikeyvaluessystem.h"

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
