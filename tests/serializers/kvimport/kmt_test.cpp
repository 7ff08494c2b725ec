#include <filesystem>
#include <string>

#include "foundation/connectlists.h"
#include "foundation/utlstring.h"
#include "platform/public/ifilesystem.h"
#include "serializers/encodings/dmserializerutils.h"
#include "serializers/kvimport/importkmt.h"
#include "tests/filetext.h"
#include "tests/keyvaluesdump.h"
#include "tests/logcapture.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using KmtImport = KvImportTest;

// The expected warning is found in what was logged; an empty one means nothing was logged.
void ExpectWarning(const CLogCapture& log, const std::string& warning, const std::string& context)
{
    if (warning.empty())
        EXPECT_EQ(log.Warnings(), "") << context;
    else
        EXPECT_NE(log.Warnings().find(warning), std::string::npos) << context << ": " << log.Warnings();
}

TEST_F(KmtImport, ReadsTheMaterialAndWritesItBack)
{
    CDmElement* pRoot = Read(Fixture("material.kmt"), "kmt", "material.kmt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "KMT");
    EXPECT_EQ(TypedValue(pRoot, "editorType"), "string kmt");
    EXPECT_EQ(TypedValue(pRoot, "shader"), "string LightmappedGeneric");
    EXPECT_EQ(TypedValue(pRoot, "$basetexture"), "string tile\\floor01");
    EXPECT_EQ(TypedValue(pRoot, "$frame"), "int 3");
    EXPECT_EQ(TypedValue(pRoot, "$note"), "string \\\\share\\tile\\");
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
        ExpectWarning(log, c.warning, c.text);
        UnloadAll();
    }
}

TEST_F(KmtImport, FallbackBlocksAreHeadedByTheirShader)
{
    const struct
    {
        const char* shader;  // null: the fallback has no "shader"
        const char* heading;
    } cases[] = {
        {nullptr, "Shader_DX6"},
        {"OtherShader", "OtherShader"},
    };
    const auto material = [](const std::string& fallback) {
        return "\"Shader\"\n{\n\t\"$a\" \"1\"\n\t\"" + fallback + "\"\n\t{\n\t\t\"$b\" \"2\"\n\t}\n}\n";
    };
    for (const auto& c : cases)
    {
        CDmElement* pRoot = Read(material("Shader_DX6"), "kmt");
        ASSERT_NE(pRoot, nullptr);
        if (c.shader)
            Entry(pRoot, "fallbacks", 0)->SetValue("shader", CUtlString(c.shader));
        EXPECT_EQ(Write(pRoot, "kmt"), material(c.heading)) << c.heading;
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

// Each case is merged as written, and with filler keys where "%" stands, enough that the names after
// them are looked up through an ordered index rather than a walk over the target's keys.
TEST_F(KmtImport, PatchBlocksSetTheFirstKeyOfEachName)
{
    const struct
    {
        const char* target;
        const char* patch;
        bool replace;
        const char* merged;
    } cases[] = {
        // Names match whatever their case; a name given twice is set twice.
        {"t { a 1 PatchCaseKey 2 % }", "insert { % patchcasekey 3 c 4 c 5 }", false, "a=1 PatchCaseKey=3% c=5"},
        // A path sets a key below; the block it made is then found by its name.
        {"t { % }", "insert { % x/y 1 x 2 }", false, "% x=2{y=1}"},
        // Blocks are not inserted.
        {"t { a 1 }", "insert { % blk { q 1 } }", false, "a=1%"},
        // Only keys there are change, in blocks of the same name too.
        {"t { a 1 s { p 1 q 2 % } % }", "replace { % a 9 z 1 s { % q 7 r 1 } }", true, "a=9 s{p=1 q=7%}%"},
        // The first key of a name takes the value.
        {"t { a 1 a 2 % }", "replace { % a 5 }", true, "a=5 a=2%"},
    };
    CImportKMT importer;
    for (int nPad : {0, kIndexedPadKeys})
    {
        for (const auto& c : cases)
        {
            KeyValues* pTarget = new KeyValues("t");
            KeyValues* pPatch = new KeyValues("p");
            ASSERT_TRUE(pTarget->LoadFromText("target.kmt", FillPadKeys(c.target, nPad, false).c_str()));
            ASSERT_TRUE(pPatch->LoadFromText("patch.kmt", FillPadKeys(c.patch, nPad, false).c_str()));
            importer.MergePatchKeys(pTarget, pPatch, c.replace);
            EXPECT_EQ(DumpKeyValues(pTarget), FillPadKeys(c.merged, nPad, true)) << c.patch << " with " << nPad;
            pTarget->Destroy();
            pPatch->Destroy();
        }
    }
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

    // materials/<stem><n>.kmt for n from 0 to nLast, each the text made from the name of the file
    // before it (first for the first).
    template <class MAKE_TEXT>
    void WriteChain(const std::string& stem, int nLast, const std::string& first, MAKE_TEXT makeText)
    {
        std::string previous = first;
        for (int i = 0; i <= nLast; ++i)
        {
            const std::string name = stem + std::to_string(i) + ".kmt";
            WriteFileText(Game("materials/" + name), makeText(previous));
            previous = name;
        }
    }

    // The warning of a refused chain, naming the file read.
    std::string Recursion(const char* pFile) const
    {
        return "Infinite recursion in patch file? (" + Game(pFile) + ")\n";
    }

    // The warnings of a chain refused for a loop: the include that names a file already in it.
    std::string Loop(const char* pFile, const char* pInclude) const
    {
        return Recursion(pFile) + Game(pFile) + ": patch include \"" + pInclude +
               "\" is already in the chain of patches\n";
    }

    // The file system's line for a folder named where a file is read.
    std::string Folder(const char* pName) const
    {
        return "FileSystem: Unable to read " + Game(pName) + ": Is a directory\n";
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

// The included material is read as the patch is: quoted text as it stands, backslashes kept.
TEST_F(KmtPatch, IncludedTextKeepsItsBackslashes)
{
    WriteFileText(Game("materials/paths.kmt"), "\"LightmappedGeneric\"\n{\n\t\"$basetexture\" \"tile\\\\worn\\\"\n}\n");
    WriteFileText(Game("materials/pathpatch.kmt"),
                  PatchOf("materials/paths.kmt", "\t\"insert\"\n\t{\n\t\t\"$detail\" \"detail\\\"\n\t}\n"));
    CDmElement* pRoot = Restore("materials/pathpatch.kmt");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(TypedValue(pRoot, "$basetexture"), "string tile\\\\worn\\");
    EXPECT_EQ(TypedValue(pRoot, "$detail"), "string detail\\");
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
    WriteFileText(Game("materials/noinclude.kmt"), "\"patch\"\n{\n\t\"insert\"\n\t{\n\t\t\"$a\" \"1\"\n\t}\n}\n");
    WriteFileText(Game("materials/emptyinclude.kmt"), PatchOf(""));
    std::filesystem::create_directories(Game("materials/folder"));
    WriteFileText(Game("materials/includesfolder.kmt"), PatchOf("materials/folder"));
    // chain<n>.kmt is a chain of n + 1 patches above the material.
    WriteChain("chain", 10, "base.kmt", [](const std::string& previous) { return PatchOf("materials/" + previous); });

    const struct
    {
        const char* file;
        const char* shader;  // null: the read fails
        std::string warning;
        bool bOnlyWarning = false;  // the warning is all that is logged
    } cases[] = {
        {"materials/self.kmt", nullptr, Loop("materials/self.kmt", "materials/self.kmt")},
        {"materials/loopa.kmt", nullptr, Loop("materials/loopa.kmt", "materials\\loopa.kmt")},
        // The tenth expansion ends the chain: nine patches read quietly, ten read with the warning,
        // and eleven leave a patch that is not read.
        {"materials/chain8.kmt", "string LightmappedGeneric", ""},
        {"materials/chain9.kmt", "string LightmappedGeneric", Recursion("materials/chain9.kmt")},
        {"materials/chain10.kmt", nullptr, Recursion("materials/chain10.kmt")},
        {"materials/faulty.kmt", nullptr, "patch include \"materials/broken.kmt\" has errors"},
        // An include that is not read leaves the patch to be read as it is.
        {"materials/up.kmt", "string patch", "patch include \"../outside.kmt\" is not a path below the search paths"},
        {"materials/absolute.kmt", "string patch", "is not a path below the search paths"},
        {"materials/missing.kmt", "string patch", ""},
        {"materials/noinclude.kmt", "string patch", ""},
        {"materials/emptyinclude.kmt", "string patch",
         Game("materials/emptyinclude.kmt") +
             ": patch include \"\" is not a path below the search paths; it is not read\n",
         true},
        {"materials/includesfolder.kmt", "string patch", Folder("materials/folder"), true},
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
        if (c.bOnlyWarning)
            EXPECT_EQ(log.Warnings(), c.warning) << c.file;
        else
            ExpectWarning(log, c.warning, c.file);
        UnloadAll();
    }
}

// "#base" and "#include" lines of an included file name files relative to it, under the same rules
// as the patch's own include.
TEST_F(KmtPatch, DirectivesOfTheIncludedFileFollowTheSameRules)
{
    WriteFileText(Path("outside.kmt"), "\"Secret\"\n{\n\t\"$key\" \"1\"\n}\n");
    const auto material = [](const std::string& directives) {
        return directives + "\"LightmappedGeneric\"\n{\n\t\"$alpha\" \"1\"\n}\n";
    };
    const auto patchOf = [this](const char* pName, const std::string& include) {
        WriteFileText(Game(std::string("materials/") + pName), PatchOf(include));
    };
    WriteFileText(Game("materials/common.kmt"), "\"Any\"\n{\n\t\"$detail\" \"d\"\n\t\"$alpha\" \"0.5\"\n}\n");
    WriteFileText(Game("materials/withbase.kmt"), material("#base \"common.kmt\"\n"));
    patchOf("p_withbase.kmt", "materials/withbase.kmt");
    WriteFileText(Game("materials/basesup.kmt"), material("#base \"../../outside.kmt\"\n"));
    patchOf("p_basesup.kmt", "materials/basesup.kmt");
    WriteFileText(Game("rootbase.kmt"), material("#base \"" + Path("outside.kmt") + "\"\n"));
    patchOf("p_rootbase.kmt", "rootbase.kmt");
    WriteFileText(Game("materials/baseback.kmt"), material("#base \"p_baseback.kmt\"\n"));
    patchOf("p_baseback.kmt", "materials/baseback.kmt");
    WriteFileText(Game("materials/includeback.kmt"), material("#include \"p_includeback.kmt\"\n"));
    patchOf("p_includeback.kmt", "materials/includeback.kmt");
    WriteFileText(Game("materials/selfbase.kmt"), material("#base \"selfbase.kmt\"\n"));
    patchOf("p_selfbase.kmt", "materials/selfbase.kmt");
    std::filesystem::create_directories(Game("materials/folder"));
    WriteFileText(Game("materials/basefolder.kmt"), material("#base \"folder\"\n"));
    patchOf("p_basefolder.kmt", "materials/basefolder.kmt");
    // deep<n>.kmt reaches common.kmt through n more "#base" files; the patch above it is the first
    // level, so p_deep<n>.kmt reads n + 2 levels below itself.
    WriteChain("deep", 9, "common.kmt", [&](const std::string& previous) {
        return material("#base \"" + previous + "\"\n");
    });
    patchOf("p_deep8.kmt", "materials/deep8.kmt");
    patchOf("p_deep9.kmt", "materials/deep9.kmt");

    const struct
    {
        const char* file;
        const char* detail;  // null: the read fails
        std::string warning;
    } cases[] = {
        // The base adds what the file lacks; the file's own values win.
        {"materials/p_withbase.kmt", "string d", ""},
        {"materials/p_basesup.kmt", "missing", "patch include \"materials/../../outside.kmt\" is not a path below"},
        {"materials/p_rootbase.kmt", "missing", "is not a path below the search paths"},
        {"materials/p_baseback.kmt", nullptr, Loop("materials/p_baseback.kmt", "materials/p_baseback.kmt")},
        {"materials/p_includeback.kmt", nullptr, Loop("materials/p_includeback.kmt", "materials/p_includeback.kmt")},
        {"materials/p_basefolder.kmt", "missing", Folder("materials/folder")},
        // The keyvalues reader refuses a file that names itself before it is opened again.
        {"materials/p_selfbase.kmt", nullptr, "patch include \"materials/selfbase.kmt\" has errors"},
        {"materials/p_deep8.kmt", "string d", ""},
        {"materials/p_deep9.kmt", nullptr, Recursion("materials/p_deep9.kmt")},
    };
    for (const auto& c : cases)
    {
        CLogCapture log;
        CDmElement* pRoot = Restore(c.file);
        if (c.detail)
        {
            ASSERT_NE(pRoot, nullptr) << c.file;
            EXPECT_EQ(TypedValue(pRoot, "shader"), "string LightmappedGeneric") << c.file;
            EXPECT_EQ(TypedValue(pRoot, "$alpha"), "int 1") << c.file;
            EXPECT_EQ(TypedValue(pRoot, "$detail"), c.detail) << c.file;
            EXPECT_EQ(TypedValue(pRoot, "$key"), "missing") << c.file;
        }
        else
        {
            EXPECT_EQ(pRoot, nullptr) << c.file;
        }
        ExpectWarning(log, c.warning, c.file);
        UnloadAll();
    }
}

}  // namespace
