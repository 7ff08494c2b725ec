#include <cfloat>
#include <cstring>
#include <iterator>
#include <string>

#include "datamodel/dmattributevar.h"
#include "serializers/encodings/dmserializerutils.h"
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

// Floats come back bit for bit, small and large, -0 included: single values, tuples and arrays.
TEST_P(RoundTrip, FloatsBitForBit)
{
    const float values[] = {1e-12f, 1.2345678e-5f, FLT_MIN, 1e-45f, 0.1f, 0.003f, FLT_MAX, 16777216.0f,
                            123456.789f, 0.333333343f, -0.0f, -3e9f};
    const char* pEncoding = GetParam();
    CDmElement* pRoot = Make("root", NewFile());
    CDmArrayRef<float> floats(pRoot->AddAttribute("floats", AT_FLOAT_ARRAY));
    CDmArrayRef<Vector> vectors(pRoot->AddAttribute("vectors", AT_VECTOR3_ARRAY));
    for (size_t i = 0; i < std::size(values); ++i)
    {
        const float f = values[i];
        const std::string name = "f" + std::to_string(i);
        pRoot->SetValue<float>(name.c_str(), f);
        pRoot->SetValue<Vector>(("v" + std::to_string(i)).c_str(), Vector(f, -f, 1.0f));
        floats.AddToTail(f);
        vectors.AddToTail(Vector(1.0f, f, -f));
    }
    KMatrix m;
    memcpy(m.Base(), values, sizeof(values));
    pRoot->SetValue<KMatrix>("m", m);

    CDmElement* pRead = Read(Write(pRoot, pEncoding), pEncoding, "floats.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    const auto same = [](const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; };
    for (size_t i = 0; i < std::size(values); ++i)
    {
        const std::string f = "f" + std::to_string(i), v = "v" + std::to_string(i);
        EXPECT_TRUE(same(&pRead->GetValue<float>(f.c_str()), &values[i], sizeof(float))) << values[i];
        EXPECT_TRUE(same(&pRead->GetValue<Vector>(v.c_str()), &pRoot->GetValue<Vector>(v.c_str()), sizeof(Vector)))
            << values[i];
    }
    const CDmAttribute* pFloats = pRead->FindAttribute("floats");
    const CDmAttribute* pVectors = pRead->FindAttribute("vectors");
    ASSERT_EQ(ArrayAttributeCount(pFloats), int(std::size(values)));
    ASSERT_EQ(ArrayAttributeCount(pVectors), int(std::size(values)));
    EXPECT_TRUE(same(CDmArrayConstRef<float>(pFloats).Base(), floats.Base(), sizeof(values)));
    EXPECT_TRUE(same(CDmArrayConstRef<Vector>(pVectors).Base(), vectors.Base(), sizeof(Vector) * std::size(values)));
    EXPECT_TRUE(same(pRead->GetValue<KMatrix>("m").Base(), values, sizeof(values)));
}

// References to elements that are not in memory (of a file that was unloaded, or named by a file read
// without them) are written as their ids, and reach the elements once those load again.
TEST_P(RoundTrip, ReferencesToElementsNotInMemoryKeepTheirIds)
{
    const char* pEncoding = GetParam();
    // Ids of the earlier instances stay known as unreferenced entries: this one takes ids of its own.
    ClearDeterministicObjectIds();
    const DmFileId_t other = NewFile("other.zef");
    CDmElement* pTarget = Make("target", other);
    CDmElement* pEntry = Make("entry", other);
    const DmUniqueId_t ids[] = {pTarget->GetId(), pEntry->GetId()};
    CDmElement* pRoot = Make("root", NewFile());
    pRoot->SetValue<DmElementHandle_t>("e", pTarget->GetHandle());
    CDmElementArrayRef<> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    list.AddToTail(pEntry->GetHandle());
    list.AddToTail(DMELEMENT_HANDLE_INVALID);
    g_pDataModel->UnloadFile(other);
    ASSERT_EQ(g_pDataModel->GetElement(pRoot->GetValue<DmElementHandle_t>("e")), nullptr);

    // Written, read back, written and read again: the ids are in every file.
    const std::string first = Write(pRoot, pEncoding);
    CDmElement* pRead = Read(first, pEncoding, "read.zef", CR_FORCE_COPY);
    ASSERT_NE(pRead, nullptr);
    const std::string second = Write(pRead, pEncoding);
    CDmElement* pReadAgain = Read(second, pEncoding, "again.zef", CR_FORCE_COPY);
    ASSERT_NE(pReadAgain, nullptr);
    for (const std::string* pFile : {&first, &second})
    {
        for (const DmUniqueId_t& id : ids)
        {
            char text[64];
            ObjectIdToString(id, text, sizeof(text));
            EXPECT_NE(pFile->find(text), std::string::npos) << text;
        }
    }

    const DmElementHandle_t hTarget = g_pDataModel->CreateElement("DmElement", "target", other, &ids[0]);
    const DmElementHandle_t hEntry = g_pDataModel->CreateElement("DmElement", "entry", other, &ids[1]);
    for (CDmElement* pCopy : {pRead, pReadAgain})
    {
        EXPECT_EQ(pCopy->GetValue<DmElementHandle_t>("e"), hTarget);
        const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pCopy->FindAttribute("list"));
        ASSERT_EQ(entries.Count(), 2);
        EXPECT_EQ(entries[0], hEntry);
        EXPECT_EQ(entries[1], DMELEMENT_HANDLE_INVALID);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTrip, ::testing::Values("binary", "keyvalues2", "keyvalues2_flat"));

}  // namespace
