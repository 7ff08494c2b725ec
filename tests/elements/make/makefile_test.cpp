/*
 * Checks the makefile elements: how they resolve prefixed paths, which defaults and kinds they
 * report, which output files they list and which element they answer as their output. Makefiles
 * are made in a file below the content directory, in a file outside it, or in no file, and the
 * expected answers differ between them. The output tests rest on a pair of calls:
 * CreateOutputElement answers the current output, and DestroyOutputElement makes the following
 * CreateOutputElement read or look it up again.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "elements/make/dmemakefile.h"
#include "elements/make/dmepxomakefile.h"
#include "elements/make/dmesource.h"
#include "elements/scene/dmepxo.h"
#include "foundation/connectlists.h"
#include "tests/elements/elementtest.h"
#include "tests/elements/gamedirectory.h"
#include "tests/studio/studiofakes.h"

namespace
{

// The data model and the cache pointer are global, so what a test leaves in them has to be taken
// out in TearDown. m_Unsaved tracks the elements that belong to no file, which unloading a file
// cannot take along.
class MakefileTest : public ElementTest
{
protected:
    void TearDown() override
    {
        for (DmElementHandle_t h : m_Unsaved)
            g_pDataModel->DestroyElement(h);
        // Some tests point this at a fake cache on their own stack, which is gone by now; a
        // pointer left in place would reach into the next test.
        g_pPXOCache = nullptr;
        ElementTest::TearDown();
    }

    // An element in no file, as one made in memory and never saved.
    template <class E>
    E* MakeUnsaved(const char* pType)
    {
        const DmElementHandle_t h = g_pDataModel->CreateElement(pType, "unsaved");
        // Noted before the typed lookup, so the element is cleaned up whatever that lookup
        // answers.
        m_Unsaved.push_back(h);
        return GetElement<E>(h);
    }

    // A makefile of the type in a file of the given name.
    template <class E>
    E* MakeInFile(const char* pType, const std::string& fileName)
    {
        // This asks for an id for the name and writes no file, so the path need not exist on disk.
        // An element of another class comes out of the dynamic_cast as null.
        const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId(fileName.c_str());
        return dynamic_cast<E*>(g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, "makefile", fileid)));
    }

    // Starts the list with an entry so that the result tells two behaviours apart: an empty result
    // means GetOutputs cleared the list, and {"stale"} means it left the list alone. A makefile
    // that appended without clearing would show "stale" followed by its files.
    static std::vector<std::string> Outputs(CDmeMakefile* pMakefile, std::vector<std::string> before = {"stale"})
    {
        CUtlVector<CUtlString> outputs;
        for (const std::string& s : before)
            outputs.AddToTail(CUtlString(s.c_str()));
        pMakefile->GetOutputs(outputs);
        std::vector<std::string> out;
        for (const CUtlString& s : outputs)
            out.emplace_back(s.Get());
        return out;
    }

    CTestGameDirectory m_Dir;
    std::vector<DmElementHandle_t> m_Unsaved;
};

std::string Resolve(const CDmeMakefile* pMakefile, const char* pPath, bool* pOk, int nSize = 1024)
{
    // Filled with 'x' so that the text read back must have been written and terminated by
    // ResolvePath. The tests expect an empty string on failure, so a refused path still has to put
    // a terminator in the first character. nSize must be at least 1.
    std::vector<char> out(size_t(nSize), 'x');
    *pOk = pMakefile->ResolvePath(pPath, out.data(), nSize);
    return out.data();
}

// The stored makefile sits in models/hero below the content directory. "makefiledir:../zef"
// therefore goes up to models and down to models/zef, while "makefilegamedir:.." first swaps the
// content directory for the game directory and then goes up to models there. A path without a
// prefix is taken from the content directory.
TEST_F(MakefileTest, ResolvePathTurnsPrefixesIntoFullPaths)
{
    const std::string content = m_Dir.Content();
    const std::string game = m_Dir.Game();
    CDmeMakefile* pStored = MakeInFile<CDmeMakefile>("DmeMakefile", content + "/models/hero/hero.zef");
    // Never saved: no file id, no directory.
    CDmeMakefile* pUnsaved = MakeUnsaved<CDmeMakefile>("DmeMakefile");
    CDmeMakefile* pOutside = MakeInFile<CDmeMakefile>("DmeMakefile", m_Dir.Root() + "/content/other/m.zef");
    ASSERT_TRUE(pStored && pUnsaved && pOutside);

    struct Case
    {
        const CDmeMakefile* pMakefile;
        const char* pPath;
        std::string expected;
        bool bOk;
    };
    // The rows also fix the normal form of a result: prefixes match in either case, backslashes
    // become slashes, and doubled slashes and "." parts drop out. A failed row expects an empty
    // string along with false.
    const Case cases[] = {
        {pStored, "contentdir:models", content + "/models", true},
        {pStored, "CONTENTDIR:models", content + "/models", true},
        {pStored, "gamedir:models\\hero", game + "/models/hero", true},
        {pStored, "makefiledir:../zef", content + "/models/zef", true},
        {pStored, "makefiledir:..\\zef", content + "/models/zef", true},
        {pStored, "MakefileGameDir:..", game + "/models", true},
        {pStored, "makefilegamedir:anims/./run", game + "/models/hero/anims/run", true},
        {pStored, "models\\hero//a.zef", content + "/models/hero/a.zef", true},
        // Without a file the makefile's directory is empty.
        {pUnsaved, "makefiledir:zef", "zef", true},
        // ".." past the start of the path cannot be resolved.
        {pUnsaved, "makefiledir:../zef", "", false},
        {pStored, "contentdir:../../../../../../../../../../../../../../..", "", false},
        // A directory that shares no root with the content directory, or lies outside it.
        {pUnsaved, "makefilegamedir:..", "", false},
        {pOutside, "makefilegamedir:..", "", false},
    };
    for (const Case& c : cases)
    {
        // Starts as the wrong answer, so the check below passes on a value that came from Resolve.
        bool bOk = !c.bOk;
        EXPECT_EQ(Resolve(c.pMakefile, c.pPath, &bOk), c.expected) << c.pPath;
        EXPECT_EQ(bOk, c.bOk) << c.pPath;
    }

    // A result longer than the caller's buffer is refused, not cut.
    bool bOk = true;
    // The buffer size counts the terminator: a size equal to the text's length is one short and
    // must fail, and one more is an exact fit.
    const std::string full = content + "/models";
    EXPECT_EQ(Resolve(pStored, "contentdir:models", &bOk, int(full.size())), "");
    EXPECT_FALSE(bOk);
    EXPECT_EQ(Resolve(pStored, "contentdir:models", &bOk, int(full.size()) + 1), full);
    EXPECT_TRUE(bOk);
}

// "contentdir:" and unprefixed paths fail here too, although they name no game directory, so
// finding the content directory also depends on the MOD search path.
TEST_F(MakefileTest, ResolvePathFailsWithoutAGameDirectory)
{
    CDmeMakefile* pMakefile = Make<CDmeMakefile>();
    g_pFullFileSystem->RemoveSearchPaths("MOD");
    for (const char* pPath : {"contentdir:models", "gamedir:models", "models", "makefilegamedir:.."})
    {
        bool bOk = true;
        EXPECT_EQ(Resolve(pMakefile, pPath, &bOk), "") << pPath;
        EXPECT_FALSE(bOk) << pPath;
    }
}

TEST_F(MakefileTest, SourcesAndMakefilesHoldTheirDefaultsAndKinds)
{
    struct Case
    {
        const char* pType;
        int nDepthOfSource;  // depth of "DmeSource" (or "DmeMakefile" for makefiles)
        // Text as DescribeDefaults gives it: name(type)=value, parted by spaces. A string with an
        // empty default ends at the equals sign.
        std::string attributes;
        std::vector<std::string> producers;
    };
    const std::string dcc = "rootDCCObjects(string_array)= exportType(int)=%d frameStart(float)=0 frameEnd(float)=0 "
                            "frameIncrement(float)=1";
    // The DCC types share their attributes and differ in the default of exportType, so that number
    // takes the place of the two characters %d. withExport(1), used for the Maya animation file,
    // yields "exportType(int)=1".
    auto withExport = [&](int n) {
        std::string s = dcc;
        s.replace(s.find("%d"), 2, std::to_string(n));
        return s;
    };
    const Case cases[] = {
        {"DmeSource", 0, "", {}},
        {"DmeSourceSkin", 1,
         "skinName(string)= flipTriangles(bool)=0 quadSubd(bool)=0 scale(float)=1",
         {"DmeMayaModelMakefile", "DmeXSIModelMakefile"}},
        {"DmeSourceCollisionModel", 1, "", {"DmeMayaModelMakefile", "DmeXSIModelMakefile"}},
        {"DmeSourceAnimation", 1, "animationName(string)= sourceAnimationName(string)=",
         {"DmeMayaAnimationMakefile", "DmeXSIAnimationMakefile"}},
        {"DmeSourceDCCFile", 1, withExport(0), {}},
        {"DmeSourceMayaFile", 2, withExport(0), {}},
        {"DmeSourceMayaModelFile", 3, withExport(0), {}},
        {"DmeSourceMayaAnimationFile", 3, withExport(1), {}},
        {"DmeSourceXSIFile", 2, withExport(0), {}},
    };
    for (const Case& c : cases)
    {
        CDmeSource* pSource = Create<CDmeSource>(c.pType);
        ASSERT_NE(pSource, nullptr) << c.pType;
        EXPECT_EQ(DescribeDefaults(pSource), c.attributes) << c.pType;
        EXPECT_EQ(pSource->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeSource")), c.nDepthOfSource) << c.pType;
        EXPECT_EQ(pSource->GetInheritanceDepth(g_pDataModel->GetSymbol("DmElement")), c.nDepthOfSource + 1)
            << c.pType;
        std::vector<std::string> producers;
        // The list ends with a null pointer. A type may also answer null instead of a list, and
        // both count as no producers here.
        if (const char* const* pList = pSource->GetProducerMakefileTypes())
        {
            for (; *pList; ++pList)
                producers.emplace_back(*pList);
        }
        EXPECT_EQ(producers, c.producers) << c.pType;
    }

    struct MakefileCase
    {
        const char* pType;
        int nDepth;                   // of "DmeMakefile"
        const char* pKind;            // null: no kind
        std::vector<std::string> sources;
        const char* pDefaultDirectory;
    };
    const MakefileCase makefiles[] = {
        {"DmeMakefile", 0, nullptr, {}, "makefilegamedir:"},
        {"DmeDCCMakefile", 1, nullptr, {}, "makefiledir:../zef"},
        {"DmeMayaMakefile", 2, nullptr, {}, "makefiledir:../zef"},
        {"DmeMayaModelMakefile", 3, "Maya Model Component", {"DmeSourceMayaModelFile"}, "makefiledir:../zef"},
        {"DmeMayaAnimationMakefile", 3, "Maya Animation Component", {"DmeSourceMayaAnimationFile"},
         "makefiledir:../zef"},
        {"DmeXSIMakefile", 2, "XSI Model Component", {"DmeSourceXSIFile"}, "makefiledir:../zef"},
        {"DmePXOMakefile", 1, "Model", {"DmeSourceSkin", "DmeSourceAnimation", "DmeSourceCollisionModel"},
         "makefilegamedir:.."},
    };
    for (const MakefileCase& c : makefiles)
    {
        CDmeMakefile* pMakefile = Create<CDmeMakefile>(c.pType);
        ASSERT_NE(pMakefile, nullptr) << c.pType;
        EXPECT_EQ(AttributeNames(pMakefile), (std::vector<std::string>{"name", "sources"})) << c.pType;
        EXPECT_EQ(pMakefile->FindAttribute("sources")->GetElementTypeSymbol(), g_pDataModel->GetSymbol("DmeSource"));
        EXPECT_EQ(pMakefile->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeMakefile")), c.nDepth) << c.pType;
        const MakefileKind* pKind = pMakefile->GetMakefileKind();
        // Presence is compared first, and the fields are read when both sides have a kind, so a
        // wrong null fails the row instead of crashing the run.
        EXPECT_EQ(pKind != nullptr, c.pKind != nullptr) << c.pType;
        if (pKind && c.pKind)
        {
            EXPECT_STREQ(pKind->displayName, c.pKind);
            EXPECT_STREQ(pKind->typeName, c.pType);
            EXPECT_TRUE(pKind->singleton);
        }
        std::vector<std::string> sources;
        // This array holds structs rather than pointers, and an entry with a null typeName ends
        // it. The order of the entries counts in the comparison below.
        if (const MakefileKind* pSources = pMakefile->GetSourceKinds())
        {
            for (; pSources->typeName; ++pSources)
                sources.emplace_back(pSources->typeName);
        }
        EXPECT_EQ(sources, c.sources) << c.pType;
        EXPECT_STREQ(pMakefile->GetDefaultDirectory(), c.pDefaultDirectory);
        EXPECT_EQ(pMakefile->QueryReserved(), nullptr);
    }
    // Animations are the one kind a makefile takes many of.
    const MakefileKind* pModelSources = Create<CDmeMakefile>("DmePXOMakefile")->GetSourceKinds();
    // Entry 1 is DmeSourceAnimation, as the order in the table above shows.
    EXPECT_FALSE(pModelSources[1].singleton);
    EXPECT_STREQ(pModelSources[1].defaultDirectory, "makefiledir:animations/zef");
}

TEST_F(MakefileTest, ApplicationMakefilesOutputTheirOwnFile)
{
    const std::string fileName = m_Dir.Content() + "/models/hero.zef";
    CDmeMakefile* pStored = MakeInFile<CDmeMakefile>("DmeMayaModelMakefile", fileName);
    ASSERT_NE(pStored, nullptr);
    // "stale" is gone in both cases: the list is replaced by the makefile's own file, or left
    // empty when there is no file.
    EXPECT_EQ(Outputs(pStored), std::vector<std::string>{fileName});
    EXPECT_EQ(Outputs(MakeUnsaved<CDmeMakefile>("DmeXSIMakefile")), std::vector<std::string>{});
    // The base class leaves the caller's list alone.
    EXPECT_EQ(Outputs(Create<CDmeMakefile>("DmeMakefile")), std::vector<std::string>{"stale"});
}

// The output is found by looking back from the makefile: an element counts when it refers to the
// makefile through an attribute called "makefile" and lives in the makefile's own file. The test
// adds referrers that miss one of the two conditions and expects them to be passed over.
TEST_F(MakefileTest, ApplicationMakefileOutputIsTheReferrerInItsFile)
{
    CDmeMakefile* pMakefile = Create<CDmeMakefile>("DmeMayaMakefile");
    CDmElement* pOther = nullptr;
    {
        const DmFileId_t otherFile = g_pDataModel->FindOrCreateFileId("/elementtests/other.zef");
        pOther = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "other", otherFile));
    }
    pOther->SetValue<DmElementHandle_t>("makefile", pMakefile->GetHandle());
    EXPECT_EQ(pMakefile->CreateOutputElement(), nullptr);

    CDmElement* pFirst = Create("DmElement", "first");
    pFirst->SetValue<DmElementHandle_t>("makefile", pMakefile->GetHandle());
    CDmElement* pSecond = Create("DmElement", "second");
    pSecond->SetValue<DmElementHandle_t>("makefile", pMakefile->GetHandle());
    CDmElement* pElsewhere = Create("DmElement", "elsewhere");
    pElsewhere->SetValue<DmElementHandle_t>("source", pMakefile->GetHandle());
    CDmElement* pOutput = pMakefile->CreateOutputElement();
    ASSERT_NE(pOutput, nullptr);
    // With two valid referrers the choice between them is left open, but it has to stay the same
    // from one call to the next.
    EXPECT_TRUE(pOutput == pFirst || pOutput == pSecond);
    EXPECT_EQ(pMakefile->CreateOutputElement(), pOutput);
    // A makefile without a file of its own has nothing to read again: it answers its referrer.
    CDmeMakefile* pUnsaved = MakeUnsaved<CDmeMakefile>("DmeMayaMakefile");
    CDmElement* pUnsavedOutput = MakeUnsaved<CDmElement>("DmElement");
    pUnsavedOutput->SetValue<DmElementHandle_t>("makefile", pUnsaved->GetHandle());
    pUnsaved->DestroyOutputElement(nullptr);
    EXPECT_EQ(pUnsaved->CreateOutputElement(), pUnsavedOutput);
}

// A referrer destroyed while undo keeps it hidden is no output; undo brings it back as one.
TEST_F(MakefileTest, ApplicationMakefileOutputIsNoDestroyedReferrer)
{
    CDmeMakefile* pMakefile = Create<CDmeMakefile>("DmeXSIMakefile");
    CDmElement* pOutput = Create("DmElement", "output");
    pOutput->SetValue<DmElementHandle_t>("makefile", pMakefile->GetHandle());
    // EditUndoRedo makes the edit and steps it back and forth, calling the second function after
    // each step with whether the edit stands at that point.
    EditUndoRedo([&] { g_pDataModel->DestroyElement(pOutput->GetHandle()); },
                 [&](const char* pStep, bool bDestroyed) {
                     EXPECT_EQ(pMakefile->CreateOutputElement(), bDestroyed ? nullptr : pOutput) << pStep;
                 });
}

// One number tells the sources apart: version is 1 in the elements in memory and 2 in the file on
// disk, so an output that shows 2 must come from a new read.
TEST_F(MakefileTest, ApplicationMakefileRereadsItsFileAfterDestroyOutputElement)
{
    const std::string fileName = m_Dir.Content() + "/models/reload.zef";
    // Makes the models directory exist, so that SaveToFile can write there.
    m_Dir.Write("content/mod/models/placeholder", "");
    {
        // The source elements live under another file id and are unloaded after the save, so the
        // elements found later are the ones restored from disk.
        const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("/elementtests/reload-source.zef");
        CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
        const DmElementHandle_t hMakefile = g_pDataModel->CreateElement("DmeMayaModelMakefile", "makefile", fileid);
        pRoot->SetValue<DmElementHandle_t>("makefile", hMakefile);
        pRoot->SetValue<int>("version", 1);
        ASSERT_TRUE(g_pDataModel->SaveToFile(fileName.c_str(), nullptr, "keyvalues2", "model", pRoot));
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
    }
    CDmElement* pRoot = nullptr;
    const DmFileId_t fileid = g_pDataModel->RestoreFromFile(fileName.c_str(), nullptr, nullptr, &pRoot);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    ASSERT_NE(pRoot, nullptr);
    CDmeMakefile* pMakefile = GetElement<CDmeMakefile>(pRoot->GetValue<DmElementHandle_t>("makefile"));
    ASSERT_NE(pMakefile, nullptr);
    // Kept as a handle because the reload replaces the makefile object; pMakefile is not used
    // after that.
    const DmElementHandle_t hMakefile = pMakefile->GetHandle();

    // The file on disk changes; the elements in memory keep the old value.
    pRoot->SetValue<int>("version", 2);
    // The save writes 2 and memory then goes back to 1, so file and memory differ from here on.
    ASSERT_TRUE(g_pDataModel->SaveToFile(fileName.c_str(), nullptr, "keyvalues2", "model", pRoot));
    pRoot->SetValue<int>("version", 1);

    // Without DestroyOutputElement nothing is read.
    EXPECT_EQ(pMakefile->CreateOutputElement(), pRoot);
    EXPECT_EQ(pRoot->GetValue<int>("version"), 1);

    pMakefile->DestroyOutputElement(pRoot);
    CDmElement* pOutput = pMakefile->CreateOutputElement();
    ASSERT_NE(pOutput, nullptr);
    EXPECT_EQ(pOutput->GetValue<int>("version"), 2);
    // The makefile read again keeps the handle of the one it replaced.
    CDmeMakefile* pReloaded = GetElement<CDmeMakefile>(hMakefile);
    ASSERT_NE(pReloaded, nullptr);
    EXPECT_EQ(GetElement<CDmeMakefile>(pOutput->GetValue<DmElementHandle_t>("makefile")), pReloaded);
    EXPECT_EQ(pReloaded->CreateOutputElement(), pOutput);
}

TEST_F(MakefileTest, ApplicationMakefileAnswersNullWhenItsFileIsGone)
{
    // The file id exists, but the test writes no such file. DestroyOutputElement forces a read,
    // the read fails, and the answer is null rather than an old element.
    const std::string fileName = m_Dir.Content() + "/models/gone.zef";
    CDmeMakefile* pMakefile = MakeInFile<CDmeMakefile>("DmeMayaAnimationMakefile", fileName);
    ASSERT_NE(pMakefile, nullptr);
    pMakefile->DestroyOutputElement(nullptr);
    EXPECT_EQ(pMakefile->CreateOutputElement(), nullptr);
}

// The model makefile ----------------------------------------------------------------------------

studiotest::BuiltModel PreviewModel()
{
    // A small model with one bone, one sequence and a view box. The box reaches up to 7, and that
    // 7 is the z which the preview test expects in viewTarget.
    studiotest::ModelDef def;
    def.bones.push_back(studiotest::BoneDef{});
    def.viewMin = Vector(-1, -2, -3);
    def.viewMax = Vector(4, 5, 7);
    def.sequences.push_back(studiotest::SeqDef{});
    return studiotest::BuildModel(def);
}

TEST_F(MakefileTest, ModelMakefileListsTheCompiledModelFilesBelowTheGameDirectory)
{
    CDmeMakefile* pMakefile =
        MakeInFile<CDmeMakefile>("DmePXOMakefile", m_Dir.Content() + "/models/hero/hero.zef");
    ASSERT_NE(pMakefile, nullptr);
    // The makefile lies in models/hero, and its files go one directory up, into models below the
    // game directory. This matches the type's default directory "makefilegamedir:..".
    const std::string dir = m_Dir.Game() + "/models/hero.";
    EXPECT_EQ(Outputs(pMakefile), (std::vector<std::string>{dir + "dx80.mso", dir + "dx90.mso", dir + "sw.mso",
                                                              dir + "pxo", dir + "wbd", dir + "crh"}));
    EXPECT_EQ(Outputs(MakeUnsaved<CDmeMakefile>("DmePXOMakefile")), std::vector<std::string>{});
    CDmeMakefile* pOutside = MakeInFile<CDmeMakefile>("DmePXOMakefile", m_Dir.Root() + "/outside/hero.zef");
    EXPECT_EQ(Outputs(pOutside), std::vector<std::string>{});
}

TEST_F(MakefileTest, ModelMakefilePreviewsTheModelTheCacheFinds)
{
    studiotest::CFakePXOCache cache;
    // The fake knows the model under handle 3 by its path relative to the game directory, and the
    // makefile in models/hero has to ask for this very name.
    cache.Add(3, PreviewModel(), "models/hero.pxo");
    g_pPXOCache = &cache;

    CDmeMakefile* pMakefile =
        MakeInFile<CDmeMakefile>("DmePXOMakefile", m_Dir.Content() + "/models/hero/hero.zef");
    ASSERT_NE(pMakefile, nullptr);
    CDmePXO* pPreview = dynamic_cast<CDmePXO*>(pMakefile->CreateOutputElement());
    ASSERT_NE(pPreview, nullptr);
    EXPECT_STREQ(pPreview->GetName(), "PXOMakefile Preview");
    EXPECT_EQ(pPreview->GetFileId(), DMFILEID_INVALID);
    EXPECT_EQ(pPreview->GetModelHandle(), 3);
    EXPECT_EQ(pPreview->GetValue<Vector>("viewTarget"), Vector(100, 0, 7));

    // Asked again, the same preview and no flush.
    EXPECT_EQ(pMakefile->CreateOutputElement(), pPreview);
    // The fake logs its calls as text, so counting this entry shows how often model 3 was flushed.
    EXPECT_EQ(std::count(cache.calls.begin(), cache.calls.end(), "flush 3 -1"), 0);
    // After DestroyOutputElement the shown model is flushed once before it is looked up again.
    pMakefile->DestroyOutputElement(pPreview);
    EXPECT_EQ(pMakefile->CreateOutputElement(), pPreview);
    EXPECT_EQ(std::count(cache.calls.begin(), cache.calls.end(), "flush 3 -1"), 1);
    EXPECT_EQ(pMakefile->CreateOutputElement(), pPreview);
    EXPECT_EQ(std::count(cache.calls.begin(), cache.calls.end(), "flush 3 -1"), 1);
    // However often it is shown, the preview holds the model once.
    EXPECT_EQ(cache.refs[3], 1);

    // Destroying the makefile takes the preview along, so the check afterwards goes through the
    // handle and not through pPreview.
    const DmElementHandle_t hPreview = pPreview->GetHandle();
    g_pDataModel->DestroyElement(pMakefile->GetHandle());
    EXPECT_EQ(g_pDataModel->GetElement(hPreview), nullptr);
    // The preview's model went with it, and nothing was released that was not taken.
    EXPECT_TRUE(cache.Balanced());
}

TEST_F(MakefileTest, ModelMakefileWithoutAFileShowsNoModel)
{
    studiotest::CFakePXOCache cache;
    cache.Add(3, PreviewModel(), "models/hero.pxo");
    g_pPXOCache = &cache;
    CDmeMakefile* pMakefile = MakeUnsaved<CDmeMakefile>("DmePXOMakefile");
    // A makefile without a file still answers a preview element, just one without a model. The
    // view target then has z 0 where the loaded model gave 7.
    CDmePXO* pPreview = dynamic_cast<CDmePXO*>(pMakefile->CreateOutputElement());
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pPreview->GetModelHandle(), MDLHANDLE_INVALID);
    EXPECT_EQ(pPreview->GetValue<Vector>("viewTarget"), Vector(100, 0, 0));
    EXPECT_FALSE(pPreview->GetValue<bool>("worldSpaceViewTarget"));
}

// The preview is the makefile's for its whole life: creation undone and redone brings back the same
// one; once it is destroyed (being in no file, for good) none is answered.
TEST_F(MakefileTest, ModelMakefileKeepsItsPreviewThroughUndo)
{
    DmElementHandle_t hMakefile = DMELEMENT_HANDLE_INVALID;
    DmElementHandle_t hPreview = DMELEMENT_HANDLE_INVALID;
    EditUndoRedo([&] { hMakefile = g_pDataModel->CreateElement("DmePXOMakefile", "makefile", m_File); },
                 [&](const char* pStep, bool bMade) {
                     CDmeMakefile* pMakefile = GetElement<CDmeMakefile>(hMakefile);
                     ASSERT_EQ(pMakefile != nullptr, bMade) << pStep;
                     if (!pMakefile)
                         return;
                     CDmElement* pPreview = pMakefile->CreateOutputElement();
                     ASSERT_NE(pPreview, nullptr) << pStep;
                     // The first step that has a makefile records the preview and later ones
                     // compare against it, so a preview made anew after a redo would fail.
                     if (hPreview == DMELEMENT_HANDLE_INVALID)
                         hPreview = pPreview->GetHandle();
                     EXPECT_EQ(pPreview->GetHandle(), hPreview) << pStep;
                 });
    CDmeMakefile* pMakefile = GetElement<CDmeMakefile>(hMakefile);
    ASSERT_NE(pMakefile, nullptr);
    CDmeMakefile* pCopy = static_cast<CDmeMakefile*>(pMakefile->Copy());
    ASSERT_NE(pCopy->CreateOutputElement(), nullptr);
    // A copy needs a preview of its own: with a shared one, destroying either makefile would take
    // the other's preview along.
    EXPECT_NE(pCopy->CreateOutputElement()->GetHandle(), hPreview);
    g_pDataModel->DestroyElement(hPreview);
    EXPECT_EQ(pMakefile->CreateOutputElement(), nullptr);
}

}  // namespace
