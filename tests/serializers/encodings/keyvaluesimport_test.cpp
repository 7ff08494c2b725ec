#include <cfloat>
#include <string>

#include "foundation/keyvalues.h"
#include "serializers/encodings/dmserializerkeyvalues.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"

namespace
{

TEST(KeyValuesImport, ValueTypeNeedsTheWholeText)
{
    const struct
    {
        const char* text;
        DmAttributeTypeId_t type;
    } cases[] = {
        {"1 2 3", AT_VECTOR3}, {"1.5 -2", AT_VECTOR2}, {"1 2 3 4", AT_VECTOR4}, {"3.25", AT_FLOAT},
        {"12", AT_INT},        {"-7", AT_INT},         {"1e5", AT_FLOAT},       {"12abc", AT_STRING},
        {"1 2 x", AT_STRING},  {"1 2 3 4 5", AT_STRING}, {"abc", AT_STRING},    {"", AT_STRING},
        {"inf", AT_STRING},    {"99999999999", AT_FLOAT}, {" 4 ", AT_INT},      {".5", AT_FLOAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuessKeyValuesStringType(c.text), c.type) << "'" << c.text << "'";
}

using KeyValuesImport2 = SerializerTest;

TEST_F(KeyValuesImport2, SectionsBecomeElementsAndWriteBack)
{
    const std::string text =
        "\"first\"\n{\n\t\"Name\" \"given\"\n\t\"Pos\" \"1 2 3\"\n\t\"count\" \"4\"\n"
        "\t\"sub\"\n\t{\n\t\t\"x\" \"0.5\"\n\t}\n\t\"after\" \"text\"\n}\n"
        "\"second\"\n{\n\t\"q\" \"plain\"\n}\n";
    CDmElement* pRoot = Read(text, "keyvalues", "plain.txt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "root");
    const CUtlVector<DmElementHandle_t>& sections = ElementArrayValues(pRoot->FindAttribute("subkeys"));
    ASSERT_EQ(sections.Count(), 2);
    CDmElement* pFirst = g_pDataModel->GetElement(sections[0]);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_STREQ(pFirst->GetName(), "first");
    EXPECT_STREQ(pFirst->GetValue<CUtlString>("_name").Get(), "given");
    EXPECT_EQ(pFirst->FindAttribute("pos")->GetType(), AT_VECTOR3);
    EXPECT_EQ(pFirst->GetValue<int>("count"), 4);
    const CUtlVector<DmElementHandle_t>& subs = ElementArrayValues(pFirst->FindAttribute("subkeys"));
    ASSERT_EQ(subs.Count(), 1);
    EXPECT_FLOAT_EQ(g_pDataModel->GetElement(subs[0])->GetValue<float>("x"), 0.5f);

    g_pDataModel->GetElement(sections[1])->SetValue<CUtlString>("q", CUtlString("say \"hi\""));
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle()));
    const std::string written(static_cast<const char*>(out.Base()), size_t(out.TellPut()));
    EXPECT_NE(written.find("\"name\" \"given\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"count\" 4"), std::string::npos) << written;
    EXPECT_NE(written.find("\"pos\" \"1 2 3\""), std::string::npos) << written;

    // The written text is well formed: an escape-aware reader gets the quoted value back whole.
    KeyValues* pKv = new KeyValues("check");
    pKv->UsesEscapeSequences(true);
    CUtlByteBuffer again(written.data(), int(written.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    pKv->LoadFromBuffer("check", again);
    KeyValues* pSecond = pKv->GetNextKey();
    ASSERT_NE(pSecond, nullptr);
    EXPECT_STREQ(pSecond->GetString("q"), "say \"hi\"");
    pKv->Destroy();
}

// A number past the float range is read as 0, as the other readers read it, with one warning that
// counts them and names the first; the largest float itself is kept.
TEST_F(KeyValuesImport2, NumbersPastTheFloatRangeReadAsZero)
{
    const std::string text =
        "\"mat\"\n{\n\t\"ok\" \"1.5\"\n\t\"huge\" \"1e999\"\n\t\"low\" \"-1e39\"\n"
        "\t\"edge\" \"3.4028236e38\"\n\t\"max\" \"3.4028235e38\"\n\t\"bare\" 1e999\n}\n";
    CLogCapture log;
    CDmElement* pRoot = Read(text, "keyvalues", "range.txt");
    ASSERT_NE(pRoot, nullptr);
    CDmElement* pMat = g_pDataModel->GetElement(ElementArrayValues(pRoot->FindAttribute("subkeys"))[0]);
    ASSERT_NE(pMat, nullptr);
    EXPECT_EQ(pMat->GetValue<float>("ok"), 1.5f);
    for (const char* pName : {"huge", "low", "edge", "bare"})
    {
        ASSERT_EQ(pMat->FindAttribute(pName)->GetType(), AT_FLOAT) << pName;
        EXPECT_EQ(pMat->GetValue<float>(pName), 0.0f) << pName;
    }
    EXPECT_EQ(pMat->GetValue<float>("max"), FLT_MAX);
    EXPECT_EQ(log.Warnings(), "KeyValues " + Path("range.txt") +
                                  ": values that are no finite floats are read as 0 (4 in the file, the first is key "
                                  "\"huge\" of section \"mat\")\n");
}

TEST_F(KeyValuesImport2, BackslashesComeBackUnchanged)
{
    // The keyvalues reader takes backslashes as they stand, so the writer must not double them.
    CDmElement* pRoot = Read("\"dir\\sub\"\n{\n\t\"path\" \"C:\\maps\\new\"\n}\n", "keyvalues", "paths.txt");
    ASSERT_NE(pRoot, nullptr);
    const CUtlVector<DmElementHandle_t>& sections = ElementArrayValues(pRoot->FindAttribute("subkeys"));
    ASSERT_EQ(sections.Count(), 1);
    CDmElement* pSection = g_pDataModel->GetElement(sections[0]);
    EXPECT_STREQ(pSection->GetName(), "dir\\sub");
    EXPECT_STREQ(pSection->GetValue<CUtlString>("path").Get(), "C:\\maps\\new");

    const std::string written = Write(pRoot, "keyvalues");
    EXPECT_EQ(written, "\"dir\\sub\"\n{\n\t\"path\" \"C:\\maps\\new\"\n}\n");
    CDmElement* pAgain = Read(written, "keyvalues", "again.txt");
    ASSERT_NE(pAgain, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pAgain, false));
}

TEST_F(KeyValuesImport2, UnwritableTypesWarnAndWriteEmptyValues)
{
    CDmElement* pRoot = Make("root", NewFile());
    CDmElement* pSection = Make("section", pRoot->GetFileId());
    ElementArrayAddToTail(pRoot->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    pSection->SetValue<DmElementHandle_t>("link", pRoot->GetHandle());
    CLogCapture log;
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle()));
    EXPECT_EQ(log.Warnings(), "KeyValues: Can't serialize attribute of type element into KeyValues files!\n");
    const std::string written(static_cast<const char*>(out.Base()), size_t(out.TellPut()));
    EXPECT_NE(written.find("\"link\" \"\""), std::string::npos) << written;
}

TEST_F(KeyValuesImport2, SectionsHoldingThemselvesAreWrittenOnce)
{
    CDmElement* pRoot = Make("root", NewFile());
    CDmElement* pSection = Make("loop", pRoot->GetFileId());
    ElementArrayAddToTail(pRoot->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    ElementArrayAddToTail(pSection->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    CLogCapture log;
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle()));
    const std::string written(static_cast<const char*>(out.Base()), size_t(out.TellPut()));
    EXPECT_EQ(written, "\"loop\"\n{\n}\n");
    EXPECT_NE(log.Warnings().find("holds itself"), std::string::npos);
}

}  // namespace
