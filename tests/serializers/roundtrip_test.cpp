#include "tests/filetext.h"
#include "tests/serializers/everytype.h"
#include "tests/serializers/serializertest.h"

namespace
{

class RoundTrip : public SerializerTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RoundTrip, EveryAttributeTypeThroughMemoryAndFile)
{
    const char* pEncoding = GetParam();
    CDmElement* pRoot = BuildEveryTypeTree(NewFile());
    ASSERT_EQ(pRoot->AttributeCount(), 30);  // "name", 14 scalars with a null element, 14 arrays

    CDmElement* pRead = Read(Write(pRoot, pEncoding), pEncoding, "memory.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pRead, false));

    const std::string path = Path("saved.zef");
    ASSERT_TRUE(g_pDataModel->SaveToFile(path.c_str(), nullptr, pEncoding, "zef", pRoot));
    // Loading the saved file into a data model that no longer holds the source keeps every id.
    CDmElement* pCopy = Read(Write(pRoot, pEncoding), pEncoding, "copy.zef", CR_FORCE_COPY);
    g_pDataModel->UnloadFile(pRoot->GetFileId());
    CDmElement* pLoaded = nullptr;
    ASSERT_NE(g_pDataModel->RestoreFromFile(path.c_str(), nullptr, nullptr, &pLoaded), DMFILEID_INVALID);
    EXPECT_TRUE(TreesMatch(pCopy, pLoaded, false));
    // Saving what was loaded gives the same bytes again.
    const std::string again = Path("again.zef");
    ASSERT_TRUE(g_pDataModel->SaveToFile(again.c_str(), nullptr, pEncoding, "zef", pLoaded));
    EXPECT_EQ(ReadFileText(path), ReadFileText(again));
}

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTrip, ::testing::Values("binary", "keyvalues2", "keyvalues2_flat"));

}  // namespace
