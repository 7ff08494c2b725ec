#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/corert/keyedhash.h"

// A test process may start with a hash key of its own, two hexadecimal words in
// SP_TEST_STARTING_HASH_KEY ("<first>:<second>"): tests run parts of themselves again in such a
// process to see that nothing they write depends on the key. Only test programs define this.
extern "C" bool SpStartingHashKeyForTests(HashKey_t* pKey)
{
    const char* pText = std::getenv("SP_TEST_STARTING_HASH_KEY");
    unsigned long long nFirst = 0, nSecond = 0;
    if (!pText || std::sscanf(pText, "%llx:%llx", &nFirst, &nSecond) != 2)
        return false;
    *pKey = HashKey_t{nFirst, nSecond};
    return true;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-executes the binary, which is safe under the sanitizers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
