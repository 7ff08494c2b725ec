#include <string>

#include "foundation/connectlists.h"
#include "foundation/utlstring.h"
#include "platform/public/ifilesystem.h"
#include "serializers/encodings/dmserializerutils.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using KmtImport = KvImportTest;

TEST_F(KmtImport, ReadsTheMaterialAndWritesItBack)
{
    CDmElement* pRoot = Read(Fixture("material.kmt"), "kmt", "material.kmt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "KMT");
    EXPECT_EQ(TypedValue(pRoot, "editorType"), "string kmt");
    EXPECT_EQ(TypedValue(pRoot, "shader"), "string LightmappedGeneric");
    EXPECT_EQ(TypedValue(pRoot, "$basetexture"), "string tile\\floor01");
    EXPECT_EQ(TypedValue(pRoot, "$frame"), "int 3");
    EXPECT_EQ(TypedValue(pRoot, "$note"), "string say \"hi\"");
    EXPECT_EQ(TypedValue(pRoot, "surfaceprop"), "string tile");
    EXPECT_TRUE(pRoot->FindAttribute("$color")->IsFlagSet(FATTRIB_USERDEFINED));

    const CDmElement* pFallback = Entry(pRoot, "fallbacks", 0);
    ASSERT_NE(pFallback, nullptr);
    EXPECT_STREQ(pFallback->GetName(), "LightmappedGeneric_DX6");
    EXPECT_EQ(TypedValue(pFallback, "editorType"), "string kmtFallback");
    EXPECT_EQ(TypedValue(pFallback, "shader"), "missing");

    ASSERT_EQ(ArrayAttributeCount(pRoot->FindAttribute("proxies")), 2);
    const CDmElement* pSine = Entry(pRoot, "proxies", 0);
    EXPECT_STREQ(pSine->GetName(), "Sine");
    EXPECT_EQ(TypedValue(pSine, "proxyType"), "string Sine");
    EXPECT_EQ(TypedValue(pSine, "editorType"), "string kmtProxy");
    // Proxy values keep the key's spelling and their own type.
    EXPECT_EQ(TypedValue(pSine, "resultVar"), "string $alpha");
    EXPECT_EQ(TypedValue(pSine, "sineperiod"), "int 2");
    EXPECT_EQ(TypedValue(pSine, "sinemin"), "float 0.25");

    // Only "$" and "%" parameters are written; proxies with all their values, fallbacks headed by
    // their block name, floats as "%f" unless that would change them.
    const std::string written = Write(pRoot, "kmt");
    EXPECT_EQ(written, Fixture("material_written.kmt"));
    CDmElement* pAgain = Read(written, "kmt", "again.kmt");
    ASSERT_NE(pAgain, nullptr);
    for (const char* pName : {"$color", "$tint", "$alpha", "$basetexturetransform", "$note", "$basetexture"})
        EXPECT_EQ(TypedValue(pAgain, pName), TypedValue(pRoot, pName)) << pName;
    EXPECT_EQ(TypedValue(Entry(pAgain, "proxies", 0), "resultVar"), "string $alpha");
    EXPECT_EQ(TypedValue(Entry(pAgain, "fallbacks", 0), "$alpha"), TypedValue(pFallback, "$alpha"));
}

TEST_F(KmtImport, ParameterTextsBecomeTypedValues)
{
    const struct
    {
        const char* text;
        const char* value;  // null: the read fails
        const char* warning;
    } cases[] = {
        {"[ 1 0 0 ]", "vector3 1 0 0", ""},
        {"[ 0.5 ]", "float 0.5", ""},
        {"[ 1 2 3 4 5 ]", "vector4 1 2 3 4", ""},
        {"  [1 2]", "vector2 1 2", ""},
        // Colours are scaled to the unit range and make no colour attribute.
        {"{ 255 128 0 }", "vector3 1 0.501960814 0", ""},
        {"[ 1 2", "vector2 1 2",
         "no ']' or '}' found in vector key \"$v\".\nDid you forget to surround the vector with \"s?\n"},
        {"[ 1 2 }", "vector2 1 2", ""},
        {"[ 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1 ]", "matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", ""},
        {"center 0.5 0.5 scale 2 2 rotate 0 translate 0 0", "matrix 2 0 0 -0.5 0 2 0 -0.5 0 0 1 0 0 0 0 1", ""},
        {"plain text", "string plain text", ""},
        {"", "string", ""},
        {"[ a ]", nullptr, "Error in .KMT file: error parsing vector element \"$v\""},
        {"[ ]", nullptr, "Error importing kmt shader parameter $V\n"},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        CDmElement* pRoot = Read(std::string("\"Shader\"\n{\n\t\"$V\" \"") + c.text + "\"\n}\n", "kmt");
        if (c.value)
        {
            ASSERT_NE(pRoot, nullptr) << c.text;
            // One blank between the parts: matrices print on several lines.
            std::string value;
            for (char ch : TypedValue(pRoot, "$v"))
            {
                const bool bBlank = ch == ' ' || ch == '\n' || ch == '\t';
                if (!bBlank)
                    value += ch;
                else if (!value.empty() && value.back() != ' ')
                    value += ' ';
            }
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            EXPECT_EQ(value, c.value) << c.text;
        }
        else
        {
            EXPECT_EQ(pRoot, nullptr) << c.text;
        }
        EXPECT_NE(log.Warnings().find(c.warning), std::string::npos) << c.text << ": " << log.Warnings();
        UnloadAll();
    }
}

TEST_F(KmtImport, WritingStopsAtAParameterOfAnotherType)
{
    CDmElement* pRoot = Read("\"Shader\"\n{\n\t\"$a\" \"1\"\n}\n", "kmt");
    ASSERT_NE(pRoot, nullptr);
    pRoot->SetValue("$link", pRoot->GetHandle());
    CLogCapture log;
    EXPECT_EQ(Write(pRoot, "kmt"), "");
    EXPECT_EQ(log.Warnings(), "Attempted to serialize an unsupported shader parameter type $link (element)\n");
}

// Material patches, read through a game directory made in the scratch directory: "<scratch>/tarngame".
class KmtPatch : public KvImportTest
{
protected:
    void SetUp() override
    {
        KvImportTest::SetUp();
        WriteFileText(Game("materials/base.kmt"),
                      "\"LightmappedGeneric\"\n{\n\t\"$basetexture\" \"a\"\n\t\"$alpha\" \"1\"\n"
                      "\t\"LightmappedGeneric_DX6\"\n\t{\n\t\t\"$alpha\" \"1\"\n\t\t\"$detail\" \"d\"\n\t}\n}\n");
        g_pFullFileSystem->AddSearchPath(Path("tarngame").c_str(), "GAME");
    }

    std::string Game(const std::string& name) const { return m_Dir + "/tarngame/" + name; }

    // Reads a file of the game directory as the data model reads one from disk.
    CDmElement* Restore(const char* pName)
    {
        CDmElement* pRoot = nullptr;
        g_pDataModel->RestoreFromFile(Game(pName).c_str(), nullptr, "kmt", &pRoot);
        return pRoot;
    }

    static std::string PatchOf(const std::string& include, const char* pBlocks = "")
    {
        return "\"patch\"\n{\n\t\"include\" \"" + include + "\"\n" + pBlocks + "}\n";
    }
};

TEST_F(KmtPatch, InsertAddsTopLevelValuesAndReplaceChangesOnlyExistingOnes)
{
    WriteFileText(Game("materials/patch.kmt"),
                  PatchOf("materials/base.kmt",
                          "\t\"insert\"\n\t{\n\t\t\"$new\" \"[ 1 0 0 ]\"\n\t\t\"$alpha\" \"0.5\"\n\t}\n"
                          "\t\"replace\"\n\t{\n\t\t\"$basetexture\" \"b\"\n\t\t\"$missing\" \"x\"\n"
                          "\t\t\"LightmappedGeneric_DX6\"\n\t\t{\n\t\t\t\"$alpha\" \"0.25\"\n\t\t\t\"$extra\" \"1\"\n"
                          "\t\t}\n\t}\n"));
    // A patch of a patch merges into the patch it includes, whose own blocks then apply.
    WriteFileText(Game("materials/outer.kmt"),
                  PatchOf("materials/patch.kmt",
                          "\t\"replace\"\n\t{\n\t\t\"insert\"\n\t\t{\n\t\t\t\"$alpha\" \"0.75\"\n\t\t}\n\t}\n"));

    CDmElement* pRoot = Restore("materials/patch.kmt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(TypedValue(pRoot, "shader"), "string LightmappedGeneric");
    EXPECT_EQ(TypedValue(pRoot, "$basetexture"), "string b");
    EXPECT_EQ(TypedValue(pRoot, "$alpha"), "float 0.5");
    EXPECT_EQ(TypedValue(pRoot, "$new"), "vector3 1 0 0");
    EXPECT_EQ(TypedValue(pRoot, "$missing"), "missing");
    const CDmElement* pFallback = Entry(pRoot, "fallbacks", 0);
    EXPECT_EQ(TypedValue(pFallback, "$alpha"), "float 0.25");
    EXPECT_EQ(TypedValue(pFallback, "$detail"), "string d");
    EXPECT_EQ(TypedValue(pFallback, "$extra"), "missing");

    CDmElement* pOuter = Restore("materials/outer.kmt");
    ASSERT_NE(pOuter, nullptr);
    EXPECT_EQ(TypedValue(pOuter, "$alpha"), "float 0.75");
    EXPECT_EQ(TypedValue(pOuter, "$new"), "vector3 1 0 0");
    EXPECT_EQ(TypedValue(pOuter, "$basetexture"), "string b");
}

TEST_F(KmtPatch, IncludesStayBelowTheSearchPathsAndMustNotLoop)
{
    WriteFileText(Path("outside.kmt"), "\"Secret\"\n{\n\t\"$key\" \"1\"\n}\n");
    WriteFileText(Game("materials/self.kmt"), PatchOf("materials/self.kmt"));
    WriteFileText(Game("materials/loopa.kmt"), PatchOf("materials/loopb.kmt"));
    WriteFileText(Game("materials/loopb.kmt"), PatchOf("materials\\loopa.kmt"));
    WriteFileText(Game("materials/broken.kmt"), "\"Shader\"\n{\n");
    WriteFileText(Game("materials/up.kmt"), PatchOf("../outside.kmt"));
    WriteFileText(Game("materials/absolute.kmt"), PatchOf(Path("outside.kmt")));
    WriteFileText(Game("materials/missing.kmt"), PatchOf("materials/gone.kmt"));
    WriteFileText(Game("materials/faulty.kmt"), PatchOf("materials/broken.kmt"));
    // A chain of ten patches above the material reads; one more is refused.
    for (int i = 0; i <= 10; ++i)
    {
        const std::string next = i == 0 ? "materials/base.kmt" : "materials/chain" + std::to_string(i - 1) + ".kmt";
        WriteFileText(Game("materials/chain" + std::to_string(i) + ".kmt"), PatchOf(next));
    }

    const struct
    {
        const char* file;
        const char* shader;  // null: the read fails
        const char* warning;
    } cases[] = {
        {"materials/self.kmt", nullptr, "Infinite recursion in patch file?\n"},
        {"materials/loopa.kmt", nullptr, "Infinite recursion in patch file?\n"},
        {"materials/chain10.kmt", nullptr, "Infinite recursion in patch file?\n"},
        {"materials/chain9.kmt", "string LightmappedGeneric", ""},
        {"materials/faulty.kmt", nullptr, "patch include \"materials/broken.kmt\" has errors"},
        // An include that is not read leaves the patch to be read as it is.
        {"materials/up.kmt", "string patch", "patch include \"../outside.kmt\" is not a path below the search paths"},
        {"materials/absolute.kmt", "string patch", "is not a path below the search paths"},
        {"materials/missing.kmt", "string patch", ""},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        CDmElement* pRoot = Restore(c.file);
        if (c.shader)
        {
            ASSERT_NE(pRoot, nullptr) << c.file;
            EXPECT_EQ(TypedValue(pRoot, "shader"), c.shader) << c.file;
            EXPECT_EQ(TypedValue(pRoot, "$key"), "missing") << c.file;
        }
        else
        {
            EXPECT_EQ(pRoot, nullptr) << c.file;
        }
        EXPECT_NE(log.Warnings().find(c.warning), std::string::npos) << c.file << ": " << log.Warnings();
        UnloadAll();
    }
}

}  // namespace
