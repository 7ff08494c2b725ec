// The named formats, their update driver and the registry that installs them.
#include <vector>

#include "serializers/dmserializers.h"
#include "serializers/updaters/dmformatupdaters.h"
#include "serializers/updaters/dmlegacyupdaters.h"
#include "tests/serializers/updaters/updatertest.h"

namespace
{
// The expected registration data of one format. The extension is no key, since nine rows share
// "zef"; lookups go by name.
struct FormatRow
{
    const char* name;
    const char* description;
    const char* extension;
    int version;
    const char* encoding;
    const char* steps;  // which step table the update walks
};

// Row order is part of the expectation: row i must be both GetNamedFormat(i) and the i-th format
// of the data model. A new format therefore goes in at its registration position, and the count of
// 22 in the test below changes with it.
const FormatRow kFormats[] = {
    {"zef", "Generic ZEF", "zef", 15, "binary", "movie"},
    {"movieobjects", "Generic MovieObjects", "zef", 15, "binary", "movie"},
    {"tpx", "Generic TPX", "zef", 15, "binary", "movie"},
    {"tpx_session", "TPX Session", "zef", 15, "binary", "movie"},
    {"tpx_trackgroup", "TPX TrackGroup", "zef", 15, "binary", "movie"},
    {"pcf", "Particle Configuration File", "pcf", 2, "binary", "particle"},
    {"gui", "Compiled GUI file", "gui", 1, "keyvalues2", "none"},
    {"schema", "Schema description file", "sch", 1, "keyvalues2", "none"},
    {"preset", "Preset File", "zef", 4, "keyvalues2", "preset"},
    {"facial_animation", "Facial Animation File", "zef", 15, "binary", "movie"},
    {"model", "ZEF Model", "zef", 15, "binary", "movie"},
    {"ked", "Kgui editor file", "ked", 1, "keyvalues2", "none"},
    {"mp_preprocess", "ZEF Model Pipeline Preprocess File", "mpp", 1, "keyvalues2", "none"},
    {"mp_root", "ZEF Model Pipeline Root Script File", "root", 1, "keyvalues2", "none"},
    {"mp_model", "ZEF Model Pipeline Model Script File", "model", 1, "keyvalues2", "none"},
    {"mp_anim", "ZEF Model Pipeline Animation Script File", "anim", 1, "keyvalues2", "none"},
    {"mp_physics", "ZEF Model Pipeline Physics Script File", "physics", 1, "keyvalues2", "none"},
    {"mp_hitbox", "ZEF Model Pipeline Hitbox Script File", "hitbox", 1, "keyvalues2", "none"},
    {"mp_materialgroup", "ZEF Model Pipeline Material Group Script File", "materialgroup", 1, "keyvalues2", "none"},
    {"mp_keyvalues", "ZEF Model Pipeline KeyValues Script File", "keyvalues", 1, "keyvalues2", "none"},
    {"mp_eyes", "ZEF Model Pipeline Eyes Script File", "eyes", 1, "keyvalues2", "none"},
    {"mp_bonemask", "ZEF Model Pipeline Bone Mask Script File", "bonemask", 1, "keyvalues2", "none"},
};

class Formats : public UpdaterTest
{
protected:
    // Which step table an update from version 1 walked, told by three elements only some tables
    // change: a bookmark (movie steps retype its time), a preset value with a balance (movie and
    // preset steps split it) and a particle operator (particle steps rename it).
    std::string StepsWalkedBy(IDmFormatUpdater* pFormat)
    {
        // The tree is built anew on each call because an update rewrites it in place; a second
        // format run on the same elements would find them converted already.
        CDmElement* pRoot = E("DmElement", "root");
        CDmElement* pBookmark = E("DmeBookmark", "mark");
        Set<float>(pBookmark, "time", 1.0f);
        CDmElement* pPreset = E("DmePreset", "preset");
        CDmElement* pValue = E("DmElement", "value");
        Set<float>(pValue, "balance", 0.5f);
        Arr(pPreset, "controlValues", {pValue});
        CDmElement* pOperator = E("DmeParticleOperator", "op");
        SetStringValue(pOperator, "functionName", "noise");
        Arr(pRoot, "children", {pBookmark, pPreset, pOperator});
        // "failed" matches no row of kFormats, so a refused update shows up as a mismatch under
        // the traced format name.
        if (!pFormat->Update(&pRoot, 1))
            return "failed";
        std::string walked;
        // The bookmark has to be asked first. The movie steps split the balance as well, so
        // "leftValue" alone would not tell a movie walk from a preset one.
        if (pBookmark->FindAttribute("time")->GetType() == AT_TIME)
            walked += "movie";
        else if (pValue->HasAttribute("leftValue"))
            walked += "preset";
        // Appended rather than returned: a format that walked two tables would give
        // "movieparticle", which matches no row.
        if (std::string(pOperator->GetName()) == "Noise Scalar")
            walked += "particle";
        return walked.empty() ? "none" : walked;
    }
};

TEST_F(Formats, TheTwentyTwoFormatsInRegistrationOrder)
{
    // Asserted, not just expected, because the loop indexes kFormats and the registry up to 21.
    ASSERT_EQ(GetNamedFormatCount(), 22);
    ASSERT_EQ(g_pDataModel->GetFormatCount(), 22);
    for (int i = 0; i < 22; ++i)
    {
        const FormatRow& row = kFormats[i];
        SCOPED_TRACE(row.name);
        IDmFormatUpdater* pFormat = g_pDataModel->FindFormatUpdater(row.name);
        ASSERT_NE(pFormat, nullptr);
        // Compares pointers: the lookup by name must give the very object that the named list
        // holds at this index.
        EXPECT_EQ(pFormat, GetNamedFormat(i));
        EXPECT_STREQ(g_pDataModel->GetFormatName(i), row.name);
        EXPECT_STREQ(pFormat->GetName(), row.name);
        EXPECT_STREQ(pFormat->GetDescription(), row.description);
        EXPECT_STREQ(pFormat->GetExtension(), row.extension);
        EXPECT_EQ(pFormat->GetCurrentVersion(), row.version);
        EXPECT_STREQ(pFormat->GetDefaultEncoding(), row.encoding);
        // A version-1 format is already current at version 1: nothing is walked.
        EXPECT_EQ(StepsWalkedBy(pFormat), row.steps);
    }
    // Lookup by name is case-sensitive, as "model" is registered.
    EXPECT_EQ(g_pDataModel->FindFormatUpdater("Model"), nullptr);
}

// The driver, with a step table that records its calls.
struct StepCall
{
    int index;
    bool mark;
    bool operator==(const StepCall&) const = default;
};
// Global because a step receives only the root and the mark, which leaves it no other place to
// record a call. Each case has to clear it before it runs.
std::vector<StepCall> g_StepCalls;
// Index of the step that reports failure. -1 matches none, as the steps are numbered from 0.
int g_nFailingStep = -1;

// A template so that each table entry is a function of its own that knows its index. The call is
// recorded before the result is decided, so a failing step still appears in the list.
template <int I>
bool SpyStep(CDmElement**, bool bMark)
{
    g_StepCalls.push_back({I, bMark});
    return I != g_nFailingStep;
}

// Fourteen steps, then a null that ends the table. Step i takes version i + 1 to i + 2, so step 13
// arrives at version 15, the current version passed to the driver.
const DmFormatUpdateStep_t kSpySteps[] = {
    SpyStep<0>, SpyStep<1>, SpyStep<2>, SpyStep<3>,  SpyStep<4>,  SpyStep<5>,  SpyStep<6>,
    SpyStep<7>, SpyStep<8>, SpyStep<9>, SpyStep<10>, SpyStep<11>, SpyStep<12>, SpyStep<13>, nullptr,
};

// The calls expected when a walk begins at step nFirst and runs to the end. The mark depends on
// the distance from the first step run, not on the step's index: From(1) gives {1, true}, {2,
// false}, and so on.
std::vector<StepCall> From(int nFirst)
{
    std::vector<StepCall> calls;
    for (int i = nFirst; i < 14; ++i)
        calls.push_back({i, (i - nFirst) % 2 == 0});
    return calls;
}

TEST_F(Formats, UpdateRunsTheStepsFromTheFilesVersionWithAlternatingMarks)
{
    struct Case
    {
        const char* name;
        int version;
        int failing;
        bool nullRoot;
        bool result;
        std::vector<StepCall> calls;
    };
    // The first step run is the version minus one, so version 13 runs steps 12 and 13. Versions
    // below 1 count as 1. The current version succeeds with no step run, while a newer one is
    // refused before any step.
    const Case cases[] = {
        {"version 1", 1, -1, false, true, From(0)},
        {"version 0 as 1", 0, -1, false, true, From(0)},
        {"negative as 1", -7, -1, false, true, From(0)},
        {"version 13", 13, -1, false, true, {{12, true}, {13, false}}},
        {"current", 15, -1, false, true, {}},
        {"newer", 16, -1, false, false, {}},
        {"null root", 1, -1, true, false, {}},
        {"a failing step stops", 1, 2, false, false, {{0, true}, {1, false}, {2, true}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_StepCalls.clear();
        g_nFailingStep = c.failing;
        // The null case passes the address of a null root; a null address is tried separately
        // after the loop.
        CDmElement* pRoot = c.nullRoot ? nullptr : E("DmElement", "root");
        EXPECT_EQ(RunFormatUpdateSteps("spy", kSpySteps, 15, &pRoot, c.version), c.result);
        EXPECT_EQ(g_StepCalls, c.calls);
    }
    // The last case leaves step 2 failing. Without the reset, the refusal below could come from
    // that step instead of from the null address, and later users of the spy steps would inherit
    // it.
    g_nFailingStep = -1;
    EXPECT_FALSE(RunFormatUpdateSteps("spy", kSpySteps, 15, nullptr, 1));
}

TEST_F(Formats, UpdateClearsMarksOtherWalksLeftSet)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pDag = E("DmeDag", "dag");
    Ref(pDag, "parentConstraint", E("DmElement", "constraint"));
    Arr(pRoot, "children", {pDag});
    // From version 14 a single step runs, and its mark is true, the same value left here on the
    // whole tree. If the driver did not clear the marks first, the walk would take every element
    // for visited and leave the constraint in place.
    pRoot->SetMarkedRecursive(true, TD_ALL);
    ASSERT_TRUE(g_pDataModel->FindFormatUpdater("model")->Update(&pRoot, 14));
    EXPECT_FALSE(pDag->HasAttribute("parentConstraint"));
}

TEST_F(Formats, PresetStepsRunInOrderWithMarksTrueFalseTrue)
{
    // The third preset step adds a companion value after a value with "multilevel"; the first splits
    // the balance; a film clip's set gets a group from the second.
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pPreset = E("DmePreset", "preset");
    CDmElement* pValue = E("DmElement", "jaw");
    Set<float>(pValue, "value", 1.0f);
    Set<float>(pValue, "balance", 0.25f);
    Set<float>(pValue, "multilevel", 0.75f);
    Arr(pPreset, "controlValues", {pValue});
    CDmElement* pClip = E("DmeFilmClip", "clip");
    Arr(pClip, "animationSets", {E("DmeAnimationSet", "set")});
    Arr(pRoot, "children", {pPreset, pClip});
    // From version 1 to the preset format's version 4, three steps run.
    ASSERT_TRUE(g_pDataModel->FindFormatUpdater("preset")->Update(&pRoot, 1));
    // The left value stays 1 and the right one is 1 * 2 * 0.25 = 0.5. The companion stands
    // directly after its source and carries the multilevel amount as its value; "value", "balance"
    // and "multilevel" are gone from the source.
    EXPECT_EQ(DumpTree(pPreset), "#0 DmePreset \"preset\"\n"
                                 "  controlValues element_array [#1 #2]\n"
                                 "#1 DmElement \"jaw\"\n"
                                 "  leftValue float 1\n"
                                 "  rightValue float 0.5\n"
                                 "#2 DmElement \"multi_jaw\"\n"
                                 "  value float 0.75\n");
    EXPECT_TRUE(pClip->HasAttribute("animationSetGroups"));
    // Marks of the three passes: true, false, true.
    EXPECT_TRUE(pRoot->IsMarked());
}

// Registry ------------------------------------------------------------------------------------------

using Registry = UpdaterTest;

// An interface factory that offers nothing. The return code is optional, so it is written only
// when the caller asked for it.
void* NoInterfaces(const char*, int* pReturnCode)
{
    if (pReturnCode)
        *pReturnCode = IFACE_FAILED;
    return nullptr;
}

TEST_F(Registry, EncodingsThenLegacyUpdatersThenFormats)
{
    // The data model's own encodings, then the keyvalues-text importers.
    const char* const encodings[] = {"keyvalues", "keyvalues2", "keyvalues2_flat", "binary", "actbusy",
                                     "commentary", "entitylayer", "kmt",        "kmf"};
    ASSERT_EQ(g_pDataModel->GetEncodingCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(g_pDataModel->GetEncodingName(i), encodings[i]);

    ASSERT_EQ(GetLegacyUpdaterCount(), 9);
    for (int i = 0; i < 9; ++i)
    {
        const std::string name = "tpx_v" + std::to_string(i + 1);
        EXPECT_STREQ(GetLegacyUpdater(i)->GetName(), name.c_str());
        EXPECT_EQ(g_pDataModel->FindLegacyUpdater(name.c_str()), GetLegacyUpdater(i));
        // Only the last one has no registered successor.
        EXPECT_EQ(GetLegacyUpdater(i)->IsLatestVersion(), i == 8);
    }
    // The last updater's successor by name is not registered, which is what makes tpx_v9 the
    // latest version.
    EXPECT_EQ(g_pDataModel->FindLegacyUpdater("tpx_v10"), nullptr);

    IDmFormatUpdater* pModel = g_pDataModel->FindFormatUpdater("model");
    ASSERT_NE(pModel, nullptr);
    EXPECT_EQ(pModel->GetCurrentVersion(), 15);
    EXPECT_STREQ(g_pDataModel->GetDefaultEncoding("model"), "binary");
}

TEST_F(Registry, ASecondInitIsRefusedEntryByEntry)
{
    CLogCapture log;
    // The entries are already registered when the test starts. Init still reports success; each
    // duplicate is refused with a warning and the first registration stays.
    EXPECT_EQ(g_pDmSerializers->Init(), INIT_OK);
    EXPECT_EQ(g_pDataModel->GetFormatCount(), 22);
    EXPECT_EQ(g_pDataModel->FindLegacyUpdater("tpx_v1"), GetLegacyUpdater(0));
    // kmf, tpx_v9 and mp_bonemask are the last entries of their lists, so their warnings show that
    // a refused entry does not stop the ones after it.
    EXPECT_NE(log.Warnings().find("Attempted to add two serializers with the same file encoding (kmf)!\n"),
              std::string::npos);
    EXPECT_NE(log.Warnings().find("Attempted to add two legacy updaters with the same file format (tpx_v9)!\n"),
              std::string::npos);
    EXPECT_NE(log.Warnings().find("Attempted to add two format updaters with the same file format (mp_bonemask)!\n"),
              std::string::npos);
}

TEST_F(Registry, ConnectWithoutAFileSystemFails)
{
    CLogCapture log;
    // Two ways to have no file system: a factory that finds nothing, and no factory at all.
    EXPECT_FALSE(g_pDmSerializers->Connect(NoInterfaces));
    EXPECT_FALSE(g_pDmSerializers->Connect(nullptr));
    // The warning ends without a newline, so the two failures run together in the captured text.
    EXPECT_EQ(log.Warnings(), "DmSerializers needs the file system to functionDmSerializers needs the file system to function");
    // Interface names are matched by case too: "KDm" is found and "KDM" is not. The failed
    // connections above do not affect the query.
    EXPECT_EQ(g_pDmSerializers->QueryInterface("KDmSerializers001"), g_pDmSerializers);
    EXPECT_EQ(g_pDmSerializers->QueryInterface("KDMSerializers001"), nullptr);
}
}  // namespace
