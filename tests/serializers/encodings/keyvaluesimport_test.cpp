/*
 * Checks how keyvalues text turns into a tree of elements and back into text. Most tests read a
 * small text or build a tree by hand, look at the attributes or at the written text, and several
 * read that text once more to compare the two trees. Sections hang as elements in an element array
 * named "subkeys", first on the root and then on each section that has sections of its own, so the
 * helpers and the checks all walk that attribute. Warnings are part of the tested behaviour: a log
 * capture is created just before the call under test, and its text is then compared.
 */
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "foundation/keyvalues.h"
#include "serializers/encodings/dmserializerkeyvalues.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"

namespace
{

// One leftover character or one number too many makes the whole text a string: "12abc" and "1 2 x"
// are not cut down to their numbers, and "1 2 3 4 5" fits no vector type. "99999999999" is past
// 2147483647, so it becomes a float instead of a clamped int. "inf" stays a string although strtod
// would accept it, while spaces around a number, as in " 4 ", do no harm.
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
    // The key "after" follows the nested section on purpose, so that reading must go on in "first"
    // once "sub" is closed.
    const std::string text =
        "\"first\"\n{\n\t\"Name\" \"given\"\n\t\"Pos\" \"1 2 3\"\n\t\"count\" \"4\"\n"
        "\t\"sub\"\n\t{\n\t\t\"x\" \"0.5\"\n\t}\n\t\"after\" \"text\"\n}\n"
        "\"second\"\n{\n\t\"q\" \"plain\"\n}\n";
    CDmElement* pRoot = Read(text, "keyvalues", "plain.txt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "root");
    // The root stands for the file itself: both top-level sections are entries of its "subkeys",
    // in file order.
    const CUtlVector<DmElementHandle_t>& sections = ElementArrayValues(pRoot->FindAttribute("subkeys"));
    ASSERT_EQ(sections.Count(), 2);
    CDmElement* pFirst = g_pDataModel->GetElement(sections[0]);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_STREQ(pFirst->GetName(), "first");
    // An element's own name lives in its "name" attribute, here "first" from the section header. A
    // key called "Name" would overwrite it, so its value is kept under "_name".
    EXPECT_STREQ(pFirst->GetValue<CUtlString>("_name").Get(), "given");
    EXPECT_EQ(pFirst->FindAttribute("pos")->GetType(), AT_VECTOR3);
    EXPECT_EQ(pFirst->GetValue<int>("count"), 4);
    const CUtlVector<DmElementHandle_t>& subs = ElementArrayValues(pFirst->FindAttribute("subkeys"));
    ASSERT_EQ(subs.Count(), 1);
    EXPECT_EQ(g_pDataModel->GetElement(subs[0])->GetValue<float>("x"), 0.5f);

    const std::string written = Write(pRoot, "keyvalues");
    // The write undoes the renaming: "_name" goes out as "name" again, in lower case although the
    // source had "Name". An int is written bare, a vector as one quoted text.
    EXPECT_NE(written.find("\"name\" \"given\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"count\" 4"), std::string::npos) << written;
    EXPECT_NE(written.find("\"pos\" \"1 2 3\""), std::string::npos) << written;
    CDmElement* pAgain = Read(written, "keyvalues", "again.txt");
    ASSERT_NE(pAgain, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pAgain, false));
}

// A new section of the root's "subkeys".
CDmElement* AddSection(CDmElement* pParent, const char* pName)
{
    // The array is made on the first call for a parent, so later calls append to it. The parent
    // may itself be a section, which is how nested sections are built.
    CDmAttribute* pSubkeys = pParent->FindAttribute("subkeys");
    if (!pSubkeys)
        pSubkeys = pParent->AddAttribute("subkeys", AT_ELEMENT_ARRAY);
    // The new element takes the parent's file id, so that the section belongs to the same file as
    // the tree it is written with.
    CDmElement* pSection =
        g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", pName, pParent->GetFileId()));
    ElementArrayAddToTail(pSubkeys, pSection->GetHandle());
    return pSection;
}

// The root must have a "subkeys" attribute with at least one entry, as neither is checked here.
const CDmElement* FirstSection(const CDmElement* pRoot)
{
    return g_pDataModel->GetElement(ElementArrayValues(pRoot->FindAttribute("subkeys"))[0]);
}

// Text that the keyvalues reader cannot give back whole (it reads quoted text to the first quote, a
// DEL byte as its end, 1023 bytes at most, takes "#include" and "#base" at the top for directives
// and no empty name inside a block) fails the write, each named.
TEST_F(KeyValuesImport2, TextTheReaderCannotGiveBackFailsTheWrite)
{
    // One byte more than the 1023 the reader takes, so this is the shortest text that must be
    // refused.
    const std::string longText(1024, 'x');
    const struct
    {
        const char* m_pWhat;
        // Adds the one offending name or value to a fresh root. The root's own name is not written
        // as a section, so what is built below it is all that can fail.
        std::function<void(CDmElement* pRoot)> m_Build;
        std::string m_Warning;
    } cases[] = {
        {"a quote in a value",
         [](CDmElement* pRoot) { AddSection(pRoot, "s")->SetValue<CUtlString>("q", CUtlString("say \"hi\" now")); },
         "KeyValues: the value \"say \"hi\" now\" cannot be written"},
        {"a quote in a key name", [](CDmElement* pRoot) { AddSection(pRoot, "s")->SetValue<int>("a\"b", 1); },
         "KeyValues: the name \"a\"b\" cannot be written"},
        {"a quote in a section name", [](CDmElement* pRoot) { AddSection(pRoot, "s\"t"); },
         "KeyValues: the name \"s\"t\" cannot be written"},
        {"a DEL byte",
         [](CDmElement* pRoot) { AddSection(pRoot, "s")->SetValue<CUtlString>("d", CUtlString("ab\x7f" "cd")); },
         "KeyValues: the value \"ab\x7f" "cd\" cannot be written"},
        {"1024 bytes",
         [&](CDmElement* pRoot) { AddSection(pRoot, "s")->SetValue<CUtlString>("l", CUtlString(longText.c_str())); },
         "KeyValues: the value \"" + longText + "\" cannot be written"},
        {"a top-level #include", [](CDmElement* pRoot) { AddSection(pRoot, "#Include"); },
         "KeyValues: a top-level section named \"#Include\" cannot be written"},
        {"an empty name inside", [](CDmElement* pRoot) { AddSection(AddSection(pRoot, "outer"), ""); },
         "KeyValues: an empty name in section \"outer\" cannot be written"},
    };
    for (const auto& c : cases)
    {
        CDmElement* pRoot = Make("root", NewFile(c.m_pWhat));
        c.m_Build(pRoot);
        // Created after the tree is built, and anew for each case, so that it holds the warnings
        // of this write alone.
        CLogCapture log;
        CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        EXPECT_FALSE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle())) << c.m_pWhat;
        // Position 0 means that the log must begin with this warning; text after it is allowed.
        EXPECT_EQ(log.Warnings().find(c.m_Warning), 0u) << c.m_pWhat << "\n" << log.Warnings();
    }
    // A DEL byte in a bare token reads as part of the text, which then cannot be written quoted.
    CDmElement* pRead = Read("\"s\"\n{\n\t\"k\" ab\x7f" "cd\n}\n", "keyvalues", "del.txt");
    ASSERT_NE(pRead, nullptr);
    // The literal is split after \x7f because c and d are hex digits and would otherwise be taken
    // into the escape.
    EXPECT_STREQ(FirstSection(pRead)->GetValue<CUtlString>("k").Get(), "ab\x7f" "cd");
    CLogCapture log;
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    EXPECT_FALSE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRead->GetHandle()));
    EXPECT_NE(log.Warnings().find("\"ab\x7f" "cd\" cannot be written"), std::string::npos) << log.Warnings();
}

// Floats are written so that they read back as the same float: none turns into a clamped int, loses
// its sign or its small digits.
TEST_F(KeyValuesImport2, FloatsReadBackBitForBit)
{
    // A float with a whole value may be written without a point only if an int can hold it.
    // -2147483648 is the lowest int and goes out as it is, but 2147483648 is one past the highest
    // and needs ".0" to be read as a float. -0 needs it too, as an int has no negative zero. Small
    // values use an exponent, since a fixed number of decimals would drop their digits.
    const struct
    {
        float m_flValue;
        const char* m_pText;  // as written
    } cases[] = {
        {3e9f, "3000000000.0"},
        {-99999996802856924650656260769173209088.0f, "-99999996802856924650656260769173209088.0"},
        {2147483648.0f, "2147483648.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216"},
        {1e-12f, "1e-12"},
        {1.2345678e-5f, "1.2345678e-05"},
        {FLT_MIN, "1.1754944e-38"},
        {1e-45f, "1e-45"},
        {1.23456789f, "1.2345678806"},
        {0.1f, "0.1000000015"},
        {FLT_MAX, "340282346638528859811704183484516925440.0"},
        {-2147483648.0f, "-2147483648"},
    };
    CDmElement* pRoot = Make("root", NewFile());
    CDmElement* pSection = AddSection(pRoot, "floats");
    for (size_t i = 0; i < std::size(cases); ++i)
        pSection->SetValue<float>(("f" + std::to_string(i)).c_str(), cases[i].m_flValue);
    const std::string written = Write(pRoot, "keyvalues");
    CDmElement* pRead = Read(written, "keyvalues", "floats.txt");
    ASSERT_NE(pRead, nullptr);
    const CDmElement* pBack = FirstSection(pRead);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const std::string name = "f" + std::to_string(i);
        // The closing quote after the name keeps "f1" from matching "f10", and the newline at the
        // end keeps "16777216" from matching "16777216.0".
        EXPECT_NE(written.find("\"" + name + "\" " + cases[i].m_pText + "\n"), std::string::npos) << name << "\n"
                                                                                                   << written;
        const float flBack = pBack->GetValue<float>(name.c_str());
        // The bytes are compared because == holds 0.0 and -0.0 to be equal and would miss a lost
        // sign.
        EXPECT_EQ(memcmp(&flBack, &cases[i].m_flValue, sizeof(float)), 0) << cases[i].m_pText << " read as " << flBack;
    }
}

// A float key is read as the number of its text, not through a rounded rendering of it.
TEST_F(KeyValuesImport2, FloatKeysKeepTheirDigits)
{
    // With six decimals "0.0000001" would come out as 0 and "0.0000015" as 0.000002, so a detour
    // through such a text shows up here.
    const char* texts[] = {"0.0000001", "0.0000015", "1.23456789", "-0.0", "123456.789"};
    std::string text = "\"s\"\n{\n";
    for (size_t i = 0; i < std::size(texts); ++i)
        text += "\t\"k" + std::to_string(i) + "\" \"" + texts[i] + "\"\n";
    CDmElement* pRoot = Read(text + "}\n", "keyvalues", "digits.txt");
    ASSERT_NE(pRoot, nullptr);
    const CDmElement* pSection = FirstSection(pRoot);
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        const std::string name = "k" + std::to_string(i);
        const float expected = float(strtod(texts[i], nullptr));
        const float actual = pSection->GetValue<float>(name.c_str());
        EXPECT_EQ(memcmp(&actual, &expected, sizeof(float)), 0) << texts[i] << " read as " << actual;
    }
}

// A value key named "subkeys" beside subsections, in either order: the subsections stay under the
// section, and the dropped value is named with its section.
TEST_F(KeyValuesImport2, ASubkeysValueGivesWayToSubsections)
{
    // The second text also spells the key "SubKeys": the clash with the array's name does not
    // depend on case.
    const char* texts[] = {
        "\"outer\"\n{\n\t\"subkeys\" \"5\"\n\t\"inner\"\n\t{\n\t\t\"x\" \"1\"\n\t}\n}\n",
        "\"outer\"\n{\n\t\"inner\"\n\t{\n\t\t\"x\" \"1\"\n\t}\n\t\"SubKeys\" \"5\"\n}\n",
    };
    for (const char* pText : texts)
    {
        CLogCapture log;
        CDmElement* pRoot = Read(pText, "keyvalues", "subkeys.txt");
        ASSERT_NE(pRoot, nullptr);
        // The whole log is compared, so the value must be reported exactly once.
        EXPECT_EQ(log.Warnings(),
                  "KeyValues: section \"outer\" holds subsections and a value key \"subkeys\"; the value is dropped\n");
        const CUtlVector<DmElementHandle_t>& inner = ElementArrayValues(FirstSection(pRoot)->FindAttribute("subkeys"));
        ASSERT_EQ(inner.Count(), 1) << pText;
        EXPECT_EQ(g_pDataModel->GetElement(inner[0])->GetValue<int>("x"), 1);
        // Both rounds read under the same file name, so the first tree is unloaded before the next
        // one is read. The pointers of this round are not to be used after this.
        CDataModelEnvironment::UnloadAllFiles();
    }
}

// Key names are kept whole: two long keys that differ only at their ends stay two keys, and come back
// so.
TEST_F(KeyValuesImport2, LongKeyNamesStayApart)
{
    // The names differ only in byte 301. If either were cut at 300 bytes or fewer, both keys would
    // fall together and one of the values 1 and 2 would be lost.
    const std::string a = std::string(300, 'k') + "a";
    const std::string b = std::string(300, 'k') + "b";
    CDmElement* pRoot =
        Read("\"s\"\n{\n\t\"" + a + "\" \"1\"\n\t\"" + b + "\" \"2\"\n}\n", "keyvalues", "long.txt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(FirstSection(pRoot)->GetValue<int>(a.c_str()), 1);
    EXPECT_EQ(FirstSection(pRoot)->GetValue<int>(b.c_str()), 2);
    CDmElement* pAgain = Read(Write(pRoot, "keyvalues"), "keyvalues", "again.txt");
    ASSERT_NE(pAgain, nullptr);
    EXPECT_TRUE(TreesMatch(pRoot, pAgain, false));
}


// A number past the float range is read as 0, as the other readers read it, with one warning that
// counts them and names the first; the largest float itself is kept.
TEST_F(KeyValuesImport2, NumbersPastTheFloatRangeReadAsZero)
{
    // The highest float is about 3.40282347e38, and texts up to about 3.40282357e38 still round to
    // it. "max" lies below that border and "edge" above it. "low" would fit a double but not a
    // float, and "bare" takes the same path without quotes.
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
        // The key stays a float: the text is still a number, only its value is replaced by 0.
        ASSERT_EQ(pMat->FindAttribute(pName)->GetType(), AT_FLOAT) << pName;
        EXPECT_EQ(pMat->GetValue<float>(pName), 0.0f) << pName;
    }
    EXPECT_EQ(pMat->GetValue<float>("max"), FLT_MAX);
    // The four are "huge", "low", "edge" and "bare". They share one warning, which names the first
    // in file order.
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

// Unlike text that cannot be read back, an attribute of an unsuitable type does not fail the
// write: its key is kept with an empty value.
TEST_F(KeyValuesImport2, UnwritableTypesWarnAndWriteEmptyValues)
{
    CDmElement* pRoot = Make("root", NewFile());
    CDmElement* pSection = Make("section", pRoot->GetFileId());
    ElementArrayAddToTail(pRoot->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    pSection->SetValue<DmElementHandle_t>("link", pRoot->GetHandle());
    CLogCapture log;
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle()));
    // Only "link" is reported. "subkeys" holds elements as well, but it is written as sections and
    // must raise no warning.
    EXPECT_EQ(log.Warnings(), "KeyValues: Can't serialize attribute of type element into KeyValues files!\n");
    // The length comes from the put position, so the text needs no terminator in the buffer.
    const std::string written(static_cast<const char*>(out.Base()), size_t(out.TellPut()));
    EXPECT_NE(written.find("\"link\" \"\""), std::string::npos) << written;
}

TEST_F(KeyValuesImport2, SectionsHoldingThemselvesAreWrittenOnce)
{
    CDmElement* pRoot = Make("root", NewFile());
    CDmElement* pSection = Make("loop", pRoot->GetFileId());
    ElementArrayAddToTail(pRoot->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    // The section becomes its own subsection, which would send a writer that simply follows
    // "subkeys" round without end.
    ElementArrayAddToTail(pSection->AddAttribute("subkeys", AT_ELEMENT_ARRAY), pSection->GetHandle());
    CLogCapture log;
    CUtlByteBuffer out(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    ASSERT_TRUE(g_pDataModel->Serialize(out, "keyvalues", "zef", pRoot->GetHandle()));
    const std::string written(static_cast<const char*>(out.Base()), size_t(out.TellPut()));
    // The inner occurrence is left out altogether, not written as an empty block, and the write
    // still succeeds with a warning.
    EXPECT_EQ(written, "\"loop\"\n{\n}\n");
    EXPECT_NE(log.Warnings().find("holds itself"), std::string::npos);
}

}  // namespace
