// The legacy movie-format chain "tpx_v1" to "tpx_v9".
#include <cmath>
#include <limits>

#include "foundation/utlbuffer.h"
#include "mathlib/quaternion.h"
#include "serializers/updaters/dmlegacyupdaters.h"
#include "tests/fakes/datamodelenvironment.h"
#include "tests/serializers/updaters/updatertest.h"

namespace
{
using Legacy = UpdaterTest;

// Runs the chain from the step pFormat names through the last one, whereas the tests that call
// DoFixup run that single step. The updater gets the address of this function's own copy of pRoot,
// so a root it swapped would not reach the caller; the tests go on with the element pointers they
// made.
bool Update(const char* pFormat, CDmElement* pRoot)
{
    return g_pDataModel->FindLegacyUpdater(pFormat)->Update(&pRoot);
}

// Step 1 stores times as int ticks, 10000 to the second. Float seconds in a time frame are scaled
// by 10000 and move to new names ending in "Time", while the int times of a log are multiplied by
// 10 in place.
TEST_F(Legacy, TimeFramesAndLogTimesTakeTicks)
{
    struct Case
    {
        const char* name;
        float start;
        int startTime;
    };
    // With 10000 ticks to the second, -0.00004 gives -0.4 and rounds to 0, and 0.00016 gives 1.6
    // and rounds to 2, where truncation would give 1. 1e9 seconds would be 1e13 ticks, more than
    // an int holds, so the result stops at the largest int. NaN becomes 0.
    const Case cases[] = {
        {"one and a half", 1.5f, 15000},
        {"rounds to zero", -0.00004f, 0},
        {"rounds to the nearest tick", 0.00016f, 2},
        {"beyond the tick range", 1e9f, std::numeric_limits<int>::max()},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmElement* pFrame = E("DmeTimeFrame", "frame");
        Set<float>(pFrame, "start", c.start);
        Set<float>(pFrame, "duration", 2);
        Set<float>(pFrame, "offset", 0);
        ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v1")->DoFixup(pFrame));
        EXPECT_EQ(pFrame->GetValue<int>("startTime"), c.startTime);
        EXPECT_EQ(pFrame->GetValue<int>("durationTime"), 20000);
        // The old float attributes go once their values are converted, so no time remains in two
        // units.
        EXPECT_FALSE(pFrame->HasAttribute("start") || pFrame->HasAttribute("duration") || pFrame->HasAttribute("offset"));
    }

    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pFrame = E("DmeTimeFrame", "frame");
    // Only "start" is sound here. "duration" is left out on purpose, which yields a warning and a
    // durationTime of 0.
    Set<float>(pFrame, "start", 1);
    Set<int>(pFrame, "offset", 5);        // not a float: stays, and the new value is 0
    Set<float>(pFrame, "offsetTime", 9);  // wrong type for the new one: the old value is kept
    CDmElement* pLog = E("DmeFloatLog", "log");
    SetArray<int>(pLog, "times", {0, 33, 67});
    CDmElement* pBadLog = E("DmeIntLog", "bad");
    // A float array where ints are expected is reported and not converted.
    SetArray<float>(pBadLog, "times", {1});
    // Reached along two paths and through a cycle: fixed once.
    Arr(pRoot, "children", {pFrame, pLog, pLog, pBadLog});
    // Closes the cycle: root, its children, the log, and back to the root.
    Ref(pLog, "owner", pRoot);
    CLogCapture log;
    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v1")->DoFixup(pRoot));
    // The scaling is not idempotent, so a second visit within the same call would show here as
    // 3300 and 6700, although pLog is listed twice among the children.
    EXPECT_EQ(GetArray<int>(pLog, "times"), (std::vector<int>{0, 330, 670}));
    EXPECT_EQ(pFrame->GetValue<int>("startTime"), 10000);
    EXPECT_EQ(pFrame->GetValue<int>("durationTime"), 0);
    EXPECT_TRUE(pFrame->HasAttribute("offset", AT_INT));
    EXPECT_TRUE(pFrame->HasAttribute("offsetTime", AT_FLOAT));
    // The whole text is compared, so this also fixes the order of the messages and that each
    // problem is reported once. The int "offset" gets no message of its own; the one about
    // "offsetTime" covers that field.
    EXPECT_EQ(log.Warnings(),
              "*** Problem in file encountered!\n"
              "*** TimeFrame \"frame\" is missing attribute \"duration\"!\n"
              "*** Setting new attribute \"durationTime\" to 0\n"
              "*** Converter error - element \"frame\" already has a non-int attribute \"offsetTime\"!\n"
              "*** Problem in file encountered!\n"
              "*** Log \"bad\" has attribute \"times\" with an unexpected type (expected int array)!\n");

    // The visited set lives for one call: the same tree is fixed again by a second call.
    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v1")->DoFixup(pRoot));
    // 330 times 10 and 670 times 10. Nothing in the elements marks them as converted, so the
    // caller has to run this step just once on a given tree.
    EXPECT_EQ(GetArray<int>(pLog, "times"), (std::vector<int>{0, 3300, 6700}));
}

// Step 2 moves the keys of a log out of the log itself and into the first element of its "layers"
// array, which is created when the log has none.
TEST_F(Legacy, LogsGetALayer)
{
    CDmElement* pLog = E("DmeFloatLog", "log");
    SetArray<int>(pLog, "times", {0, 10, 20});
    SetArray<float>(pLog, "values", {1, 2, 3});
    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v2")->DoFixup(pLog));
    // The layer's type is the log's type plus "Layer", and that also serves as its name.
    // "ownerlog" points back at the log, and "usecurvetypes" is added as false when the log lacked
    // it.
    EXPECT_EQ(DumpTree(pLog), "#0 DmeFloatLog \"log\"\n"
                              "  layers element_array [#1]\n"
                              "  usecurvetypes bool 0\n"
                              "#1 DmeFloatLogLayer \"DmeFloatLogLayer\"\n"
                              "  ownerlog element #0\n"
                              "  times int_array 0 10 20\n"
                              "  values float_array 1 2 3\n");

    // An existing layer keeps its keys in front; curve types come along when the log uses them.
    CDmElement* pVectors = E("DmeVector3Log", "vectors");
    CDmElement* pLayer = E("DmeVector3LogLayer", "layer");
    // The key already in the layer stays first and the log's key is appended, so times end up as
    // -5, 7.
    SetArray<int>(pLayer, "times", {-5});
    SetArray<Vector>(pLayer, "values", {Vector(0, 0, 0)});
    Arr(pVectors, "layers", {pLayer});
    // This flag decides whether "curvetypes" travels with the keys; an array that is not in use is
    // dropped instead.
    Set<bool>(pVectors, "usecurvetypes", true);
    SetArray<int>(pVectors, "times", {7});
    SetArray<Vector>(pVectors, "values", {Vector(1, 2, 3)});
    SetArray<int>(pVectors, "curvetypes", {4});
    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v2")->DoFixup(pVectors));
    EXPECT_EQ(GetArray<int>(pLayer, "times"), (std::vector<int>{-5, 7}));
    EXPECT_EQ(GetArray<Vector>(pLayer, "values").back(), Vector(1, 2, 3));
    EXPECT_EQ(GetArray<int>(pLayer, "curvetypes"), (std::vector<int>{4}));
    EXPECT_FALSE(pVectors->HasAttribute("times") || pVectors->HasAttribute("values") ||
                 pVectors->HasAttribute("curvetypes"));

    // Keys are read within the counts the arrays have; bad types leave the log as it is.
    CDmElement* pShort = E("DmeIntLog", "short");
    SetArray<int>(pShort, "times", {1});
    // Three values against one time: just the pair (1, 5) forms a key, so 6 and 7 are not carried
    // over.
    SetArray<int>(pShort, "values", {5, 6, 7});
    CDmElement* pWrong = E("DmeIntLog", "wrong");
    // Float values do not fit an int log, so the log must keep the array and gain no layer.
    SetArray<float>(pWrong, "values", {5});
    CDmElement* pDangling = E("DmeIntLog", "dangling");
    // The array exists but its first slot is null, which is reported rather than filled with a new
    // layer.
    Arr(pDangling, "layers", {nullptr});
    CLogCapture log;
    for (CDmElement* p : {pShort, pWrong, pDangling})
        ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v2")->DoFixup(p));
    const CDmElement* pShortLayer = CDmElementArrayConstRef<>(pShort->FindAttribute("layers")).Element(0);
    ASSERT_NE(pShortLayer, nullptr);
    EXPECT_EQ(GetArray<int>(pShortLayer, "values"), (std::vector<int>{5}));
    EXPECT_TRUE(pWrong->HasAttribute("values", AT_FLOAT_ARRAY) && !pWrong->HasAttribute("layers"));
    // Searched for as a part of the text, because the other two logs run under the same capture
    // and may add messages of their own.
    EXPECT_NE(log.Warnings().find("*** Log \"dangling\" has an unresolved first layer!\n"), std::string::npos);
}

// A log fills only a layer of its own: one that is the log itself, another log, or a layer an earlier
// log fills gives way, in its slot, to a new layer or to a copy of that layer as the file held it.
TEST_F(Legacy, EachLogFillsALayerOfItsOwn)
{
    CDmElement* pRoot = E("DmElement", "root");
    // Builds a log with its own keys and adds it under the root. All four logs have to be
    // reachable from there for the checks below to hold, so Arr must extend an array that already
    // exists, and the logs are visited in the order they are made here.
    auto log = [&](const char* pName, std::initializer_list<int> times, std::initializer_list<float> values) {
        CDmElement* pLog = E("DmeFloatLog", pName);
        SetArray<int>(pLog, "times", times);
        SetArray<float>(pLog, "values", values);
        Arr(pRoot, "children", {pLog});
        return pLog;
    };
    CDmElement* pSelf = log("self", {0, 10, 20}, {1, 2, 3});
    // If the log were accepted as its own layer, its keys would be appended to the very arrays
    // they are read from.
    Arr(pSelf, "layers", {pSelf});
    CDmElement* pShared = E("DmeFloatLogLayer", "shared");
    SetArray<int>(pShared, "times", {-5});
    SetArray<float>(pShared, "values", {9});
    CDmElement* pFirst = log("first", {0, 100}, {1, 2});
    Arr(pFirst, "layers", {pShared});
    CDmElement* pSecond = log("second", {0, 50}, {3, 4});
    // "first" comes earlier under the root and fills the shared layer with 0 and 100. "second"
    // must get a copy of the layer as it was before that, holding just the key at -5, or its times
    // would come out as -5, 0, 100, 0, 50.
    Arr(pSecond, "layers", {pShared});
    CDmElement* pOuter = log("outer", {7}, {5});
    // A log standing where a layer belongs. "outer" must not write its key at 7 into "first", so a
    // new layer takes the slot and "first" keeps its own result.
    Arr(pOuter, "layers", {pFirst});

    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v2")->DoFixup(pRoot));
    struct Expected
    {
        CDmElement* log;
        std::vector<int> times;
        std::vector<float> values;
    };
    const Expected expected[] = {
        {pSelf, {0, 10, 20}, {1, 2, 3}},
        {pFirst, {-5, 0, 100}, {9, 1, 2}},
        {pSecond, {-5, 0, 50}, {9, 3, 4}},
        {pOuter, {7}, {5}},
    };
    // Collected in the order of the expected table, so index 1 belongs to "first" and index 2 to
    // "second".
    std::vector<const CDmElement*> layers;
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.log->GetName());
        CDmElementArrayConstRef<> logLayers(e.log->FindAttribute("layers"));
        // Still one entry: the replacement takes the old slot and is not added behind it.
        ASSERT_EQ(logLayers.Count(), 1);
        const CDmElement* pLayer = logLayers.Element(0);
        ASSERT_NE(pLayer, nullptr);
        EXPECT_STREQ(pLayer->GetTypeString(), "DmeFloatLogLayer");
        EXPECT_EQ(GetArray<int>(pLayer, "times"), e.times);
        EXPECT_EQ(GetArray<float>(pLayer, "values"), e.values);
        EXPECT_EQ(GetElementValue(pLayer, "ownerlog"), e.log);
        EXPECT_FALSE(e.log->HasAttribute("times") || e.log->HasAttribute("values"));
        layers.push_back(pLayer);
    }
    // The first log to claim the layer keeps the original element; the later one gets the copy,
    // which keeps the name "shared".
    EXPECT_EQ(layers[1], pShared);
    EXPECT_STREQ(layers[2]->GetName(), "shared");
}

// A log that does not use curve types gets its layer whatever its unused "curvetypes" holds; the
// array goes. Read from a file, through the whole chain.
TEST_F(Legacy, AnUnusedCurveTypesArrayDoesNotStopTheLayer)
{
    // Three ways for the array to be unused: the flag is false and the type is wrong, the flag is
    // absent and the attribute is not even an array, and the flag is absent while the type is
    // right.
    for (const char* pUnused : {"\"usecurvetypes\" \"bool\" \"0\"\n\"curvetypes\" \"float_array\" [ \"3\" ]",
                                "\"curvetypes\" \"string\" \"linear\"", "\"curvetypes\" \"int_array\" [ \"3\" ]"})
    {
        SCOPED_TRACE(pUnused);
        // The header names format tpx_v2, which makes the load start the chain at step 2, the one
        // that creates layers.
        const std::string text = std::string("<!-- zef encoding keyvalues2 1 format tpx_v2 -1 -->\n"
                                             "\"DmeFloatLog\"\n{\n\"name\" \"string\" \"log\"\n"
                                             "\"times\" \"int_array\" [ \"0\", \"10\" ]\n"
                                             "\"values\" \"float_array\" [ \"1\", \"2\" ]\n") +
                                 pUnused + "\n}\n";
        // The buffer is given just a pointer and a length, so the text is held in a named string
        // that outlives the read.
        CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        ASSERT_TRUE(g_pDataModel->Unserialize(buf, "keyvalues2", "", nullptr, "/tmp/updaters/legacy.zef",
                                              CR_DELETE_NEW, hRoot));
        const CDmElement* pLog = g_pDataModel->GetElement(hRoot);
        ASSERT_NE(pLog, nullptr);
        EXPECT_FALSE(pLog->HasAttribute("times") || pLog->HasAttribute("values") || pLog->HasAttribute("curvetypes"));
        CDmElementArrayConstRef<> layers(pLog->FindAttribute("layers"));
        ASSERT_EQ(layers.Count(), 1);
        const CDmElement* pLayer = layers.Element(0);
        ASSERT_NE(pLayer, nullptr);
        EXPECT_EQ(GetArray<float>(pLayer, "values"), (std::vector<float>{1, 2}));
        // Holds for the well-typed int array too: what counts is the flag, not whether the array
        // could be moved.
        EXPECT_FALSE(pLayer->HasAttribute("curvetypes"));
        // Every pass loads under the same file name, so the elements of this one are unloaded
        // before the next begins.
        CDataModelEnvironment::UnloadAllFiles();
    }
}

// Step 3 gathers the curve settings spread over a log into one curve info element. It is made only
// for a log that uses curve types, and the settings get new spellings there, such as
// "defaultcurvetype" to "defaultCurveType".
TEST_F(Legacy, CurveTypesMoveIntoACurveInfoTheLogRefersTo)
{
    CDmElement* pLog = E("DmeFloatLog", "log");
    CDmElement* pLayer = E("DmeFloatLogLayer", "layer");
    // The back reference that step 2 writes is taken away again here; the dump below shows the
    // layer without it.
    Ref(pLayer, "ownerlog", pLog);
    Arr(pLog, "layers", {pLayer});
    Set<bool>(pLog, "usecurvetypes", true);
    Set<int>(pLog, "defaultcurvetype", 3);
    Set<float>(pLog, "defaultedgezerovalue", 0.5f);
    Set<bool>(pLog, "useedgeinfo", true);
    Set<float>(pLog, "rightedgetime", 2);  // not an int: reported, not moved
    CDmElement* pPlain = E("DmeIntLog", "plain");
    Set<int>(pPlain, "defaultcurvetype", 3);
    CDmElement* pRoot = E("DmElement", "root");
    Arr(pRoot, "children", {pLog, pPlain});
    CLogCapture log;
    ASSERT_TRUE(g_pDataModel->FindLegacyUpdater("tpx_v3")->DoFixup(pRoot));
    // rightEdgeTime is 0 because the float 2 was rejected, not converted. The rejected attribute
    // still leaves the log, as do "usecurvetypes" and the moved settings.
    EXPECT_EQ(DumpTree(pLog), "#0 DmeFloatLog \"log\"\n"
                              "  curveinfo element #1\n"
                              "  layers element_array [#2]\n"
                              "#1 DmeFloatCurveInfo \"curve info\"\n"
                              "  defaultCurveType int 3\n"
                              "  defaultEdgeZeroValue float 0.5\n"
                              "  rightEdgeTime int 0\n"
                              "  useEdgeInfo bool 1\n"
                              "#2 DmeFloatLogLayer \"layer\"\n");
    EXPECT_EQ(log.Warnings(), "*** Problem in file encountered!\n"
                              "*** Element \"log\" has attribute \"rightedgetime\" with an unexpected type!\n");
    // Without curve types the old attributes just go.
    EXPECT_EQ(DumpTree(pPlain), "#0 DmeIntLog \"plain\"\n");
}

TEST_F(Legacy, LightsCamerasAndAnimationSets)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pCamera = E("DmeCamera", "camera");
    // The value moves to "bloomScale", and "toneMapScale" stays as an attribute but is set to 1.
    Set<float>(pCamera, "toneMapScale", 0.25f);
    CDmElement* pSpot = E("DmeSpotLight", "spot");
    Set<Vector>(pSpot, "direction", Vector(0, 0, -1));
    CDmElement* pLight = E("dmepointlight", "point");  // types compare without case from step 2 on
    // One component for each case of the conversion to bytes: 300 is clamped to 255, 127.9 is cut
    // to 127 and not rounded to 128, -4 is clamped to 0, and NaN becomes 0.
    Set<Vector4D>(pLight, "color", Vector4D(300, 127.9f, -4, std::numeric_limits<float>::quiet_NaN()));
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pPreset = E("DmElement", "happy");
    // The null entry must be skipped, so the resulting group holds one preset.
    Arr(pSet, "presets", {pPreset, nullptr});
    CDmElement* pControl = E("DmElement", "jaw");
    Set<float>(pControl, "midpoint", 0.1f);
    Set<float>(pControl, "defaultBalance", 0.9f);
    CDmElement* pTransform = E("DmElement", "head");
    // A control marked as a transform is left alone, so its midpoint survives, while "jaw" loses
    // its midpoint and gains a defaultMultilevel of 0.5.
    Set<bool>(pTransform, "transform", true);
    Set<float>(pTransform, "midpoint", 0.1f);
    Arr(pSet, "controls", {pControl, pTransform});
    Arr(pRoot, "children", {pCamera, pSpot, pLight, pSet});

    ASSERT_TRUE(Update("tpx_v4", pRoot));
    EXPECT_EQ(DumpTree(pCamera), "#0 DmeCamera \"camera\"\n  bloomScale float 0.25\n  toneMapScale float 1\n");
    // Step 5 retypes the spot light, step 6 turns its direction into an orientation: straight down
    // takes the second basis.
    EXPECT_STREQ(pSpot->GetTypeString(), "DmeProjectedLight");
    EXPECT_FALSE(pSpot->HasAttribute("direction"));
    Quaternion expected;
    // Straight down is parallel to the z axis, so their cross product is zero and gives no side
    // vector. The expected basis is therefore spelled out in full.
    BasisVectorsToQuaternion(Vector(0, 0, -1), Vector(0, -1, 0), Vector(-1, 0, 0), expected);
    const Quaternion q = pSpot->GetValue<Quaternion>("orientation");
    // q and -q are the same rotation. For unit quaternions the absolute value of the dot product
    // is 1 when the rotations match, whichever sign the updater produced.
    EXPECT_NEAR(std::fabs(q.x * expected.x + q.y * expected.y + q.z * expected.z + q.w * expected.w), 1.0f, 1e-5f);
    EXPECT_EQ(DumpTree(pLight), "#0 dmepointlight \"point\"\n  color color 255 127 0 0\n");
    // The loose presets end up in a single group named "custom", and each one is retyped to
    // DmePreset. The old "presets" attribute is gone from the set itself.
    EXPECT_EQ(DumpTree(pSet), "#0 DmeAnimationSet \"set\"\n"
                              "  controls element_array [#1 #2]\n"
                              "  presetGroups element_array [#3]\n"
                              "#1 DmElement \"jaw\"\n"
                              "  defaultBalance float 0.8999999762\n"
                              "  defaultMultilevel float 0.5\n"
                              "#2 DmElement \"head\"\n"
                              "  midpoint float 0.1000000015\n"
                              "  transform bool 1\n"
                              "#3 DmePresetGroup \"custom\"\n"
                              "  presets element_array [#4]\n"
                              "#4 DmePreset \"happy\"\n");
}

TEST_F(Legacy, TheChainRunsFromTheFilesVersionToTheLast)
{
    // One element per step whose fix shows: a log (step 2 gives it a layer), a camera (4), a spot
    // light (5, then 6) and a light colour (9).
    auto scene = [&](CDmElement*& pLog, CDmElement*& pCamera, CDmElement*& pSpot, CDmElement*& pLight) {
        CDmElement* pRoot = E("DmElement", "root");
        pLog = E("DmeFloatLog", "log");
        SetArray<int>(pLog, "times", {1});
        SetArray<float>(pLog, "values", {1});
        pCamera = E("DmeCamera", "camera");
        pSpot = E("DmeSpotLight", "spot");
        pLight = E("DmeLight", "light");
        Set<Vector4D>(pLight, "color", Vector4D(1, 2, 3, 4));
        Arr(pRoot, "children", {pLog, pCamera, pSpot, pLight});
        return pRoot;
    };
    struct Case
    {
        const char* format;
        // Each flag tells whether the chain, entered at this format, still reaches the step for
        // that element. A file in version n needs step n too: tpx_v3 skips the layers of step 2,
        // tpx_v5 still retypes the spot light, and tpx_v9 still converts the colour.
        bool layer, camera, retyped, colour;
    };
    const Case cases[] = {
        {"tpx_v1", true, true, true, true},
        {"tpx_v3", false, true, true, true},
        {"tpx_v5", false, false, true, true},
        {"tpx_v9", false, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        CDmElement *pLog, *pCamera, *pSpot, *pLight;
        CDmElement* pRoot = scene(pLog, pCamera, pSpot, pLight);
        ASSERT_TRUE(Update(c.format, pRoot));
        EXPECT_EQ(pLog->HasAttribute("layers"), c.layer);
        EXPECT_EQ(pCamera->HasAttribute("bloomScale"), c.camera);
        EXPECT_EQ(std::string(pSpot->GetTypeString()) == "DmeProjectedLight", c.retyped);
        // The scene gives the spot light no direction, yet it must come out with an orientation
        // whenever it was retyped.
        EXPECT_EQ(pSpot->HasAttribute("orientation"), c.retyped);
        EXPECT_EQ(pLight->HasAttribute("color", AT_COLOR), c.colour);
    }

    // Through the data model the chain goes on with the "zef" format from its first version.
    CDmElement *pLog, *pCamera, *pSpot, *pLight;
    CDmElement* pRoot = scene(pLog, pCamera, pSpot, pLight);
    CDmElement* pClip = E("DmeFilmClip", "clip");
    CDmElementArrayRef<>(pRoot->FindAttribute("children")).AddToTail(pClip);
    // Enters at step 8, so the colour fix of step 9 still runs. The address of pRoot is passed
    // because the call may replace the root; the checks use the child pointers instead.
    ASSERT_TRUE(g_pDataModel->UpdateUnserializedElements("tpx_v8", -1, m_File, CR_DELETE_NEW, &pRoot));
    // The film clip's new attribute shows that the updaters of the following format ran, and the
    // light's colour shows that the legacy steps ran before them.
    EXPECT_TRUE(pClip->HasAttribute("bookmarkSets"));
    EXPECT_TRUE(pLight->HasAttribute("color", AT_COLOR));
}
}  // namespace
