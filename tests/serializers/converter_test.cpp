// Files of older format versions in the typed data model: the load hands them to the converter
// program built beside the tests, which brings them up to date, and reads its output.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "foundation/connectlists.h"
#include "foundation/interface.h"
#include "foundation/uniqueid.h"
#include "platform/public/iprocessutils.h"
#include "serializers/updaters/dmupdatewalker.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"
#include "tests/serializers/converterrun.h"
#include "tests/serializers/serializertest.h"
#include "tests/serializers/treedump.h"

namespace
{
// Plain elements under the movie type names, so the typed data model can hold the converted tree
// before those element classes exist.
class CPlainElementFactory final : public IDmElementFactoryInternal
{
public:
    CDmElement* Create(DmElementHandle_t handle, const char* pElementType, const char* pElementName, DmFileId_t fileid,
                       const DmUniqueId_t& id) override
    {
        return m_Default.Create(handle, pElementType, pElementName, fileid, id);
    }
    void Destroy(DmElementHandle_t hElement) override { m_Default.Destroy(hElement); }
    void SetElementTypeSymbol(DmSymbol_t) override {}
    bool IsAbstract() const override { return false; }
    DmSymbol_t GetElementTypeSymbol() const override { return DM_INVALID_SYMBOL; }
    DmSymbol_t GetParentElementTypeSymbol() const override { return DM_INVALID_SYMBOL; }

private:
    CDmElementFactoryDefault m_Default;
};

void RegisterMovieTypes()
{
    static CPlainElementFactory s_Factory;
    static const char* const s_Types[] = {
        "DmeFilmClip", "DmeTimeFrame",    "DmeBookmark",         "DmeBookmarkSet", "DmeAnimationSet",
        "DmeChannel",  "DmeControlGroup", "DmeTransformControl", "DmeModel",       "DmeJoint",
        "DmeTransform", "DmeSpotLight",   "DmeDag",        "DmeChannelsClip", "DmeFloatLog",
        "DmeFloatLogLayer", "DmeBalanceToStereoCalculatorOperator", "DmePreset", "DmePresetGroup",
        "DmeAnimationSetGroup",
    };
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    for (const char* pType : s_Types)
        g_pDataModel->AddElementFactory(new CDmFactoryRegistration(pType, &s_Factory, false));
}

class Converter : public SerializerTest
{
protected:
    void SetUp() override
    {
        SerializerTest::SetUp();
        RegisterMovieTypes();
        m_pSaved = g_pProcessUtils;
        m_hModule = Module_Load("procutils.so");
        CreateInterfaceFn factory = Module_GetFactory(m_hModule);
        ASSERT_NE(factory, nullptr);
        g_pProcessUtils = static_cast<IProcessUtils*>(factory(PROCESS_UTILS_INTERFACE_VERSION, nullptr));
        ASSERT_NE(g_pProcessUtils, nullptr);
    }
    void TearDown() override
    {
        g_pProcessUtils = m_pSaved;
        SerializerTest::TearDown();
    }

    ModuleHandle_t m_hModule = nullptr;
    IProcessUtils* m_pSaved = nullptr;
};

// Every element a tree reaches, each once.
template <class Fn>
void ForEachReached(CDmElement* pRoot, Fn&& fn)
{
    CUtlVector<CDmElement*> reached;
    CollectReachableElements(pRoot, reached);
    for (const CDmElement* p : reached)
        fn(p);
}

std::string IdText(const CDmElement* pElement)
{
    char text[64];
    ObjectIdToString(pElement->GetId(), text, sizeof(text));
    return text;
}

// Old files whose upgrade steps meet shared or self-referring structures, converted by the program
// as a user runs it and read back.
class ConverterFixtures : public Converter
{
protected:
    static std::string FixtureText(const char* pName)
    {
        return ReadFileText(std::string(SP_FIXTURES_DIR) + "/formats/" + pName);
    }
    static void SetFormatVersion(std::string& text, int nVersion)
    {
        const size_t at = text.find("format ");
        const size_t end = text.find(" -->");
        text.replace(at, end - at, "format model " + std::to_string(nVersion));
    }

    // The fixture with its header's format version replaced when nVersion is given.
    CDmElement* ConvertFixture(const char* pName, int nVersion = 0)
    {
        std::string text = FixtureText(pName);
        if (nVersion)
            SetFormatVersion(text, nVersion);
        const ConverterRun_t run = Convert(text);
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_Log;
        std::error_code ec;
        EXPECT_LT(std::filesystem::file_size(Path("out.zef"), ec), 16384u);
        if (!run.m_bFinished || run.m_nExitCode != 0)
            return nullptr;
        CDmElement* pRoot = nullptr;
        EXPECT_NE(g_pDataModel->RestoreFromFile(Path("out.zef").c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
        return pRoot;
    }

    // The converter run on the text, without a sanitizer report.
    ConverterRun_t Convert(const std::string& text)
    {
        const std::string input = Path("in.zef");
        WriteFileText(input, text);
        const ConverterRun_t run = RunConverter(
            m_Dir, {"-i", input, "-o", Path("out.zef"), "-oe", "keyvalues2", "-of", "model"}, std::chrono::seconds(20));
        EXPECT_TRUE(run.m_bFinished) << "still running after 20 s";
        EXPECT_EQ(run.m_Log.find("Sanitizer"), std::string::npos) << run.m_Log;
        return run;
    }

    // The ids and names of the fixture's elements, read as it stands: the current version takes no
    // upgrade.
    std::vector<std::pair<std::string, std::string>> ElementsAsWritten(const char* pName)
    {
        std::string text = FixtureText(pName);
        SetFormatVersion(text, 15);
        const std::string input = Path("as_written.zef");
        WriteFileText(input, text);
        CDmElement* pRoot = nullptr;
        const DmFileId_t fileid = g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot);
        std::vector<std::pair<std::string, std::string>> elements;
        EXPECT_NE(fileid, DMFILEID_INVALID);
        if (fileid == DMFILEID_INVALID)
            return elements;
        ForEachReached(pRoot, [&](const CDmElement* p) { elements.emplace_back(IdText(p), p->GetName()); });
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
        return elements;
    }

    // Every element written, but those of the names the upgrade converts away, is in the converted
    // tree under its id and name.
    static void ExpectEveryElementBut(const std::vector<std::pair<std::string, std::string>>& written,
                                      CDmElement* pConverted, const std::set<std::string>& convertedAway)
    {
        std::map<std::string, std::string> converted;
        ForEachReached(pConverted, [&](const CDmElement* p) { converted[IdText(p)] = p->GetName(); });
        for (const auto& [id, name] : written)
        {
            if (convertedAway.count(name))
                continue;
            const auto found = converted.find(id);
            if (found == converted.end())
                ADD_FAILURE() << "\"" << name << "\" is gone";
            else
                EXPECT_EQ(found->second, name) << id;
        }
    }
};

// The element of the name in a converted tree; names are unique in the fixtures that look them up.
const CDmElement* Named(CDmElement* pRoot, const char* pName)
{
    const CDmElement* pFound = nullptr;
    ForEachReached(pRoot, [&](const CDmElement* p) {
        if (!pFound && std::string(p->GetName()) == pName)
            pFound = p;
    });
    return pFound;
}

std::vector<std::string> Names(const CDmElement* pOwner, const char* pArray)
{
    std::vector<std::string> names;
    CDmElementArrayConstRef<> array(pOwner ? pOwner->FindAttribute(pArray) : nullptr);
    for (int i = 0; i < array.Count(); ++i)
    {
        const CDmElement* p = g_pDataModel->GetElement(array.GetHandle(i));
        names.push_back(p ? p->GetName() : "null");
    }
    return names;
}

const CDmElement* ElementOf(const CDmElement* pOwner, const char* pName)
{
    return g_pDataModel->GetElement(pOwner->GetValue<DmElementHandle_t>(pName));
}

// An animation set listed in its own "selectionGroups": from version 1 its transform control
// splits once, from version 8 the set is not destroyed as a selection group.
TEST_F(ConverterFixtures, ASetInItsOwnSelectionGroups)
{
    struct Case
    {
        int version;
        std::vector<std::string> controls;
    };
    const Case cases[] = {{1, {"head - pos", "head - rot"}}, {8, {"head"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        CDmElement* pSet = ConvertFixture("selfgroup_v1.zef", c.version);
        EXPECT_NE(pSet, nullptr);
        if (!pSet)
            continue;
        EXPECT_STREQ(pSet->GetName(), "set");
        EXPECT_EQ(Names(pSet, "controls"), c.controls);
        EXPECT_NE(ElementOf(pSet, "rootControlGroup"), nullptr);
        CDataModelEnvironment::UnloadAllFiles();
    }
}

// A stereo control whose one channel is both its value and its balance channel, and whose value
// layer refers back to the animation set.
TEST_F(ConverterFixtures, ABalanceLayerReferringBackKeepsItsSet)
{
    CDmElement* pClip = ConvertFixture("balance_backref_v3.zef");
    ASSERT_NE(pClip, nullptr);
    EXPECT_EQ(Names(pClip, "animationSets"), (std::vector<std::string>{"set"}));
    const CDmElement* pSet = CDmElementArrayConstRef<>(pClip->FindAttribute("animationSets")).Element(0);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"smile"}));
    const CDmElement* pSmile = CDmElementArrayConstRef<>(pSet->FindAttribute("controls")).Element(0);
    ASSERT_NE(pSmile, nullptr);
    EXPECT_FLOAT_EQ(pSmile->GetValue<float>("leftValue"), 1.0f);
    EXPECT_FLOAT_EQ(pSmile->GetValue<float>("rightValue"), 0.5f);
    EXPECT_EQ(Names(ElementOf(pClip, "channelsClip"), "channels"),
              (std::vector<std::string>{"left", "right"}));
}

// A stereo control and a position control that two animation sets list keep the values of their
// first conversion.
TEST_F(ConverterFixtures, ControlsTwoSetsListKeepTheirValues)
{
    CDmElement* pClip = ConvertFixture("listed_twice_v3.zef");
    ASSERT_NE(pClip, nullptr);
    CDmElementArrayConstRef<> sets(pClip->FindAttribute("animationSets"));
    ASSERT_EQ(sets.Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Names(sets.Element(i), "controls"), (std::vector<std::string>{"smile", "head"}));
    CDmElementArrayConstRef<> controls(sets.Element(0)->FindAttribute("controls"));
    EXPECT_EQ(DumpTree(controls.Element(0)), "#0 DmElement \"smile\"\n"
                                             "  defaultValue float 0.200000003\n"
                                             "  leftValue float 0.8000000119\n"
                                             "  rightValue float 0.8000000119\n");
    EXPECT_EQ(DumpTree(controls.Element(1)), "#0 DmeTransformControl \"head\"\n"
                                             "  position element #1\n"
                                             "  valuePosition vector3 1 2 3\n"
                                             "#1 DmeChannel \"head position\"\n");
}

TEST_F(ConverterFixtures, ASetThatIsItsOwnRootGroupKeepsItsControls)
{
    CDmElement* pSet = ConvertFixture("selfroot_v9.zef");
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"a", "multi_a", "b"}));
}

// The file's root is the balance operator the version 3 step takes out of its set.
TEST_F(ConverterFixtures, TheRootAsABalanceOperatorStaysTheRoot)
{
    const auto written = ElementsAsWritten("balance_root_v3.zef");
    CDmElement* pRoot = ConvertFixture("balance_root_v3.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "calc");
    const CDmElement* pClip = ElementOf(pRoot, "clip");
    ASSERT_NE(pClip, nullptr);
    EXPECT_EQ(Names(pClip, "animationSets"), (std::vector<std::string>{"set"}));
    EXPECT_EQ(Names(Named(pRoot, "set"), "controls"), (std::vector<std::string>{"smile"}));
    EXPECT_EQ(Names(Named(pRoot, "set"), "operators"), (std::vector<std::string>{}));
    EXPECT_EQ(Names(ElementOf(pClip, "channelsClip"), "channels"), (std::vector<std::string>{"left", "right"}));
    ExpectEveryElementBut(written, pRoot,
                          {"value", "value log", "value layer", "balance", "balance log", "balance layer"});
}

// What the destroying steps take out (versions 3, 4, 8 and 13) is used by the file in other roles: a
// value channel as another set's control, a balance channel as a preset, the balance operator as a
// joint, a value layer as the combination operator; another set, a preset and the channels clip as
// selection groups; a control and the model as animation-set groups; another preset group as a
// remap. Only the true selection group goes, with the entry it alone held.
TEST_F(ConverterFixtures, WhatTheStepsTakeOutButTheFileUsesStays)
{
    const auto written = ElementsAsWritten("inuse_v3.zef");
    CDmElement* pRoot = ConvertFixture("inuse_v3.zef");
    ASSERT_NE(pRoot, nullptr);
    ExpectEveryElementBut(written, pRoot, {"face", "JAW"});
    struct Listing
    {
        const char* owner;
        const char* attribute;
        std::vector<std::string> names;
    };
    const Listing listings[] = {
        {"clip", "animationSets", {"set", "other"}},
        {"set", "controls", {"smile", "jaw"}},
        {"other", "controls", {"value"}},
        {"presets", "presets", {"preset", "balance"}},
        {"other", "presetGroups", {"other presets"}},
        {"model", "children", {"joint", "calc"}},
        {"channels", "channels", {"left", "right"}},
    };
    for (const Listing& l : listings)
        EXPECT_EQ(Names(Named(pRoot, l.owner), l.attribute), l.names) << l.owner << " " << l.attribute;
    EXPECT_EQ(ElementOf(pRoot, "combinationOperator"), Named(pRoot, "value layer"));
    EXPECT_NE(Named(pRoot, "value layer"), nullptr);
    EXPECT_EQ(ElementOf(Named(pRoot, "clip"), "channelsClip"), Named(pRoot, "channels"));
}

// A set whose root group is another set that lists the same multilevel control.
TEST_F(ConverterFixtures, AnotherSetAsTheRootGroupKeepsItsControls)
{
    const auto written = ElementsAsWritten("rootgroup_v9.zef");
    CDmElement* pRoot = ConvertFixture("rootgroup_v9.zef");
    ASSERT_NE(pRoot, nullptr);
    ExpectEveryElementBut(written, pRoot, {});
    EXPECT_EQ(Names(Named(pRoot, "set"), "controls"), (std::vector<std::string>{"lid", "multi_lid", "jaw"}));
    EXPECT_EQ(Names(Named(pRoot, "other"), "controls"), (std::vector<std::string>{"lid", "jaw"}));
}

// Animation-set groups whose film clip has "animationSets" of another type: refused, and said why.
TEST_F(ConverterFixtures, GroupsWhoseSetsHaveNowhereToGoAreRefused)
{
    const ConverterRun_t run = Convert(FixtureText("settype_v13.zef"));
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_NE(run.m_Log.find("Film clip \"clip\" holds animation-set groups, but its \"animationSets\" is of type int"),
              std::string::npos)
        << run.m_Log;
}

// A legacy file with a log that is its own first layer and two logs that share one.
TEST_F(ConverterFixtures, EachLegacyLogKeepsItsKeysInALayerOfItsOwn)
{
    CDmElement* pRoot = ConvertFixture("sharedlayer_tpx_v2.zef");
    ASSERT_NE(pRoot, nullptr);
    const char* const expected[][2] = {{"self", "1 2 3"}, {"first", "9 1 2"}, {"second", "9 3 4"}};
    for (const auto& [pLog, pValues] : expected)
    {
        SCOPED_TRACE(pLog);
        CDmElementArrayConstRef<> layers(Named(pRoot, pLog)->FindAttribute("layers"));
        ASSERT_EQ(layers.Count(), 1);
        CDmArrayConstRef<float> layerValues(layers.Element(0)->FindAttribute("values"));
        std::string values;
        for (int i = 0; i < layerValues.Count(); ++i)
            values += (values.empty() ? "" : " ") + std::to_string(int(layerValues[i]));
        EXPECT_EQ(values, pValues);
    }
}

// A two-sided control of a set that no film clip lists keeps its value and default.
TEST_F(ConverterFixtures, ASetNoFilmClipListsKeepsItsValues)
{
    CDmElement* pRoot = ConvertFixture("plainset_v3.zef");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(DumpTree(Named(pRoot, "smile")), "#0 DmElement \"smile\"\n"
                                               "  defaultValue float 0.200000003\n"
                                               "  leftValue float 0.8000000119\n"
                                               "  rightValue float 0.8000000119\n");
}

TEST_F(Converter, AVersionOneMovieLoadsUpgradedToVersionFifteen)
{
    const std::string fixtures = std::string(SP_FIXTURES_DIR) + "/formats/";
    const std::string input = Path("movie_v1.zef");
    std::filesystem::copy_file(fixtures + "movie_v1.zef", input);

    CDmElement* pRoot = nullptr;
    DmFileHeader_t header;
    const DmFileId_t fileid = g_DataModel.RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot, CR_DELETE_NEW, &header);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    ASSERT_NE(pRoot, nullptr);
    EXPECT_FALSE(g_DataModel.IsCreatingUntypedElements());
    EXPECT_STREQ(g_DataModel.GetFileFormat(fileid), "model");
    EXPECT_EQ(DumpTree(pRoot), ReadFileText(fixtures + "movie_v15.txt"));
    // The converter's temporary files are gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(Converter, AFileTheConverterCannotReadFailsTheLoad)
{
    const std::string input = Path("broken.zef");
    WriteFileText(input, "<!-- zef encoding keyvalues2 1 format model 3 -->\n\"DmElement\"\n{\n\"name\" \"int\"\n");
    CDmElement* pRoot = nullptr;
    CLogCapture log;
    EXPECT_EQ(g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
    EXPECT_NE(log.Warnings().find("zefconvert failed with exit status 1"), std::string::npos) << log.Warnings();
}
}  // namespace
