#include "tests/elements/elementtest.h"

namespace
{

using ElementRegistry = ElementTest;

// The plain element still saves and reloads through both encodings with every class registered.
TEST_F(ElementRegistry, PlainElementsRoundTrip)
{
    CDmElement* pRoot = Create("DmElement", "root");
    ASSERT_NE(pRoot, nullptr);
    pRoot->SetValue<int>("count", 3);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false)) << pEncoding;
    }
}

}  // namespace
