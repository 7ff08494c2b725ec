/*
 * Tests how game models find their studio model by name and how flex controller operators drive
 * those models' weights, with a fake model cache in place of a real one. An operator finds its
 * controller by its own element name in the model that "modelName" gives, grows "flexWeights" to
 * hold the controller's global index, and copies its "flexWeight" into that entry. The tests drive
 * this by calling Resolve() and Operate() directly, or through the framework with Run(). Many then
 * change a name, a reference or the weights by edit, undo, redo or copy, and check that the lookup
 * follows. The cache and the registry are reached through global pointers, which the fixture or
 * the test must set before a model is looked up.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datamodel/dmelementframework.h"
#include "elements/operators/dmeconnectionoperator.h"
#include "elements/scene/dmegamemodel.h"
#include "foundation/connectlists.h"
#include "tests/elements/elementtest.h"
#include "tests/studio/studiofakes.h"

namespace
{

// Owns the fake cache and points the global at it for the length of one test. The helpers build
// elements through ElementTest, so they can be used only after SetUp() has run.
class GameModelTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        g_pPXOCache = &m_Cache;
    }
    void TearDown() override
    {
        // The base class is torn down while g_pPXOCache still points at the fake, so handles
        // released along with the elements are counted before Balanced() is checked. Clearing the
        // pointer first would lose those releases.
        ElementTest::TearDown();
        // Every reference a game model took went back with it, and none it never took.
        EXPECT_TRUE(m_Cache.Balanced());
        g_pPXOCache = nullptr;
        // Some tests point this global at a registry on their own stack, which is gone by now.
        // Left set, it would dangle into the next test.
        g_pFlexControllerRegistry = nullptr;
    }

    // A model whose flex controllers have the names and global indices given.
    void AddModel(MDLHandle_t handle, const std::string& path, std::vector<std::pair<std::string, int>> controllers)
    {
        m_Cache.AddFlexModel(handle, path, controllers);
    }
    // Counts exact matches in the cache's call log, so "release 1" does not count a release of
    // handle 12.
    int Count(const std::string& call) const { return int(std::count(m_Cache.calls.begin(), m_Cache.calls.end(), call)); }

    // A game model showing the path, with an operator of the given name driving it.
    CDmeGlobalFlexControllerOperator* MakeOperator(const char* pName, const char* pModelPath,
                                                   CDmeGameModel** ppModel = nullptr)
    {
        CDmeGameModel* pModel = Make<CDmeGameModel>("model");
        pModel->SetValue<CUtlString>("modelName", CUtlString(pModelPath));
        CDmeGlobalFlexControllerOperator* pOperator = Make<CDmeGlobalFlexControllerOperator>(pName);
        // The model name is set before this because, with a registry installed, taking on a game
        // model looks the controller up at once. Without a registry the lookup waits for Resolve()
        // or Operate().
        pOperator->SetGameModel(pModel);
        if (ppModel)
            *ppModel = pModel;
        return pOperator;
    }
    // A connection copying pFrom's attribute into pTo's.
    CDmeConnectionOperator* Connect(CDmElement* pFrom, const char* pFromAttribute, CDmElement* pTo,
                                    const char* pToAttribute)
    {
        CDmeConnectionOperator* pConnection = Make<CDmeConnectionOperator>("connection");
        // A connection comes with its input reference already made, so that one is filled in
        // place. Output references live in an array, so one is created and appended.
        auto* pInput = pConnection->FindAttribute("input")->GetValueElement<CDmeAttributeReference>();
        pInput->SetValue<DmElementHandle_t>("element", pFrom->GetHandle());
        pInput->SetValue<CUtlString>("attribute", CUtlString(pFromAttribute));
        auto* pOutput = Make<CDmeAttributeReference>("output");
        pOutput->SetValue<DmElementHandle_t>("element", pTo->GetHandle());
        pOutput->SetValue<CUtlString>("attribute", CUtlString(pToAttribute));
        CDmElementArrayRef<>(pConnection->FindAttribute("outputs")).AddToTail(pOutput);
        return pConnection;
    }
    template <class... Operators>
    void Run(Operators*... pOperators)
    {
        // The fold expression below appends the operators in argument order, so Run(pConnection,
        // pOperator) lists the connection first.
        CUtlVector<CDmeOperator*> operators;
        (operators.AddToTail(pOperators), ...);
        RunOperators(operators);
    }
    // Returns a copy, so a result can be compared with a literal vector and does not change when
    // the model is written later.
    static std::vector<float> Weights(const CDmeGameModel* pModel)
    {
        const CUtlVector<float>& weights = pModel->GetValue<CUtlVector<float>>("flexWeights");
        return std::vector<float>(weights.begin(), weights.end());
    }

    studiotest::CFakePXOCache m_Cache;
};

// Compares each type's attributes, in order and with their default values, against literal text.
// Adding, renaming or reordering an attribute therefore means changing the text here as well.
TEST_F(GameModelTest, NewElementsHoldTheirDefaults)
{
    struct Case
    {
        const char* pType;
        std::string attributes;  // after the node's own
    };
    // The node attributes that the four types in the first table start with. They are checked as a
    // prefix and then cut off, so each case lists just what its type adds.
    const std::string dag = "transform(element)= shape(element)= visible(bool)=1 children(element_array)=";
    std::string poses;
    // Builds poseParameter_0 to poseParameter_23, each with a leading space so that the text can
    // be joined straight onto what comes before it.
    for (int i = 0; i < 24; ++i)
        poses += " poseParameter_" + std::to_string(i) + "(float)=0";
    const std::string gameModel = "flexWeights(float_array)= modelName(string)= skin(int)=0 body(int)=0 sequence(int)=0 "
                                  "flags(int)=0 bones(element_array)= globalFlexControllers(element_array)= "
                                  "computeBounds(bool)=0 evaluateProceduralBones(bool)=1";
    const Case cases[] = {
        {"DmeGameModel", gameModel},
        {"DmeServerDemoGameModel", gameModel + " owner(int)=0 followEntity(int)=0" + poses +
                                       " playbackRate(float)=0 cycle(float)=0 frameCount(int)=0 clearIkTargets(bool)=0 "
                                       "isRagdoll(bool)=0 shouldCreateIkContext(bool)=0 interpEffectActive(bool)=0 "
                                       "overlays(element_array)= numPoseParams(int)=0"},
        {"DmeGameSprite", "modelName(string)= frame(float)=0 rendermode(int)=0 renderfx(int)=0 renderscale(float)=0 "
                          "color(color)=0 0 0 255 proxyRadius(float)=0"},
        {"DmeGameQuintar", "staticAmount(float)=0 secondaryStaticAmount(float)=0 openAmount(float)=0 quintarId(int)=0 "
                           "linkedQuintarId(int)=0 isQuintar2(bool)=0"},
    };
    for (const Case& c : cases)
    {
        CDmElement* pElement = Create(c.pType);
        ASSERT_NE(pElement, nullptr) << c.pType;
        std::string text = DescribeDefaults(pElement);
        // This has to be an ASSERT: the cut below relies on the prefix being there.
        ASSERT_EQ(text.compare(0, dag.size(), dag), 0) << text;
        // The sizeof counts the literal's terminating null, and that extra one skips the space
        // after "children(element_array)=". The text left starts at the type's first own
        // attribute. A type with none of its own would make substr() throw, since the start would
        // lie one past the end.
        text = text.substr(text.find("children(element_array)=") + sizeof("children(element_array)="));
        EXPECT_EQ(text, c.attributes) << c.pType;
    }
    // Overlays and operators are not scene nodes, so their text has no node prefix and is compared
    // whole.
    EXPECT_EQ(DescribeDefaults(Create("DmeOverlay")),
              "weight(float)=0 sequence(int)=0 prevCycle(float)=0 cycle(float)=0 order(int)=0 playbackRate(float)=0 "
              "layerAnimtime(float)=0 layerFadeOuttime(float)=0");
    EXPECT_EQ(DescribeDefaults(Create("DmeGlobalFlexControllerOperator")), "flexWeight(float)=0 gameModel(element)=");

    // An element attribute can name the type of element it holds. These rows pin that type for
    // single references and for arrays alike.
    struct Restriction
    {
        const char* pType;
        const char* pAttribute;
        const char* pElementType;
    };
    const Restriction restrictions[] = {
        {"DmeGameModel", "bones", "DmeTransform"},
        {"DmeGameModel", "globalFlexControllers", "DmeGlobalFlexControllerOperator"},
        {"DmeServerDemoGameModel", "overlays", "DmeOverlay"},
        {"DmeGlobalFlexControllerOperator", "gameModel", "DmeGameModel"},
    };
    for (const Restriction& r : restrictions)
    {
        EXPECT_EQ(Create(r.pType)->FindAttribute(r.pAttribute)->GetElementTypeSymbol(),
                  g_pDataModel->GetSymbol(r.pElementType))
            << r.pAttribute;
    }
    // Two steps up: the demo model derives from the game model, which derives from DmeDag.
    EXPECT_EQ(Create("DmeServerDemoGameModel")->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeDag")), 2);
    EXPECT_EQ(Create("DmeGlobalFlexControllerOperator")->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeOperator")), 1);
}

TEST_F(GameModelTest, OperatorDrivesTheEntryOfItsControllersGlobalIndex)
{
    AddModel(1, "models/face.pxo", {{"blink", 3}, {"smile", 5}});
    CDmeGameModel* pModel = nullptr;
    // The operator is "SMILE" and the controller "smile": the match ignores case.
    CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("SMILE", "models/face.pxo", &pModel);
    // Starting with two weights makes the growth visible: global index 5 needs 5 + 1 = 6 entries.
    pModel->EnsureFlexWeightCount(2);
    EXPECT_TRUE(pModel->IsModelDirty());

    // One call does the whole lookup: it loads the model by name, which clears the dirty state,
    // finds the controller, and grows the weights with zeros. The weight itself is not written
    // until Operate().
    pOperator->Resolve();
    EXPECT_FALSE(pModel->IsModelDirty());
    EXPECT_EQ(pModel->GetModelHandle(), 1);
    EXPECT_EQ(pOperator->GetControllerIndex(), 5);
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0, 0, 0, 0}));

    pOperator->SetFlexWeight(0.75f);
    pOperator->Operate();
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0, 0, 0, 0.75f}));

    CUtlVector<CDmAttribute*> inputs, outputs;
    pOperator->GetInputAttributes(inputs);
    pOperator->GetOutputAttributes(outputs);
    ASSERT_EQ(inputs.Count(), 1);
    EXPECT_STREQ(inputs[0]->GetName(), "flexWeight");
    ASSERT_EQ(outputs.Count(), 1);
    // The output is an attribute of the model, not of the operator, so its identity is compared
    // rather than its name.
    EXPECT_EQ(outputs[0], pModel->FindAttribute("flexWeights"));

    // Shrinking goes one entry at a time from the end; weights that no longer hold the index have the
    // controller looked up again, which grows them back.
    pModel->EnsureFlexWeightCount(3);
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0}));
    // Index 5 does not fit in three entries, so the operator reports no controller instead of an
    // index past the end.
    EXPECT_EQ(pOperator->GetControllerIndex(), -1);
    // There is no Resolve() in between: Operate() repeats the lookup itself, grows the weights
    // from three to six and writes the 0.75 still held in "flexWeight".
    pOperator->Operate();
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0, 0, 0, 0.75f}));
}

TEST_F(GameModelTest, OperatorStaysInactiveWithoutAUsableController)
{
    studiotest::ModelDef def;
    def.bones.resize(1);
    // The first number of each entry is the global index. "cut" has the usable index 2, so its
    // unreadable name is all that keeps it from being found.
    def.flexControllers = {{-1, 0, 1}, {1 << 30, 0, 1}, {2, 0, 1}};
    def.flexControllerNames = {"frown", "huge", "cut"};
    m_Cache.Add(2, studiotest::BuildModel(def), "models/bad.pxo");
    // The last controller's name offset points far past the image.
    std::vector<uint8_t>& bytes = m_Cache.Bytes(2);
    int32_t controllers;
    // Reads the position of the controller table from the image's header. The bytes are copied
    // rather than read through a cast pointer, which avoids alignment and aliasing trouble.
    std::memcpy(&controllers, bytes.data() + 272, 4);
    const int32_t farAway = 0x7ffffff0;
    // Entries are 20 bytes long, so 2 * 20 skips "frown" and "huge", and the name offset lies 4
    // bytes into the third. The value is so near the top of a signed 32-bit integer that adding
    // more than 15 to it overflows, so it also tries bounds checks that add before they compare.
    std::memcpy(bytes.data() + controllers + 2 * 20 + 4, &farAway, 4);

    struct Case
    {
        const char* pOperator;
        const char* pModel;
    };
    const Case cases[] = {
        {"frown", "models/bad.pxo"},  // global index not assigned
        {"huge", "models/bad.pxo"},   // more weights than a model can have
        {"cut", "models/bad.pxo"},    // its name cannot be read
        {"frown", "models/none.pxo"},  // no such model
        {"frown", ""},                  // no model name
    };
    for (const Case& c : cases)
    {
        CDmeGameModel* pModel = nullptr;
        CDmeGlobalFlexControllerOperator* pOperator = MakeOperator(c.pOperator, c.pModel, &pModel);
        // Two zero weights let the check below catch both faults: growth would change the count,
        // and a stray write would leave a 1.
        pModel->EnsureFlexWeightCount(2);
        pOperator->Resolve();
        EXPECT_EQ(pOperator->GetControllerIndex(), -1) << c.pOperator << " " << c.pModel;
        pOperator->SetFlexWeight(1.0f);
        pOperator->Operate();
        EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0})) << c.pOperator << " " << c.pModel;
    }
    // An operator without a game model does nothing either.
    CDmeGlobalFlexControllerOperator* pLone = Make<CDmeGlobalFlexControllerOperator>("frown");
    pLone->Resolve();
    pLone->Operate();
    EXPECT_EQ(pLone->GetControllerIndex(), -1);
}

// Follows one model through two names and then its destruction, checking the handle, the
// controller index and the reference counts at each stage.
TEST_F(GameModelTest, ANewModelNameIsLookedUpAtTheNextResolveAndTheOldOneReleased)
{
    AddModel(1, "models/plain.pxo", {{"other", 0}});
    AddModel(2, "models/face.pxo", {{"smile", 1}});
    CDmeGameModel* pModel = nullptr;
    CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/plain.pxo", &pModel);
    pOperator->Resolve();
    EXPECT_EQ(pModel->GetModelHandle(), 1);
    // The model loads, but its one controller is "other", so the operator finds nothing while the
    // model still holds handle 1.
    EXPECT_EQ(pOperator->GetControllerIndex(), -1);
    // The lookup lent the handle; the model holds its own reference.
    EXPECT_EQ(m_Cache.refs[1], 1);

    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    // Setting the name just marks the model dirty. The old handle is exchanged for the new one at
    // the Resolve() that follows.
    EXPECT_TRUE(pModel->IsModelDirty());
    pOperator->Resolve();
    EXPECT_EQ(Count("release 1"), 1);
    EXPECT_EQ(pModel->GetModelHandle(), 2);
    EXPECT_EQ(pOperator->GetControllerIndex(), 1);
    EXPECT_EQ(m_Cache.refs[1], 0);
    EXPECT_EQ(m_Cache.refs[2], 1);

    // Destroying the model gives back the handle it holds now. The count for handle 1 stays at
    // one, so the earlier handle is not released twice.
    g_pDataModel->DestroyElement(pModel->GetHandle());
    EXPECT_EQ(Count("release 2"), 1);
    EXPECT_EQ(Count("release 1"), 1);
}

// The operator can first find its controller in the resolve step after the operators ran, where edits
// are refused and "flexWeights" cannot grow; or the weights may be read-only. The lookup then ends
// without the controller, and the weight is written once there is room for it.
TEST_F(GameModelTest, AControllerFoundWhereWeightsCannotGrowEndsTheLookup)
{
    AddModel(1, "models/face.pxo", {{"smile", 5}});
    const std::vector<float> untouched{0, 0};
    struct Case
    {
        // Each case starts with a model that has two weights but no name, and an operator already
        // attached to it. The case itself names the model at the moment it wants to test.
        const char* pName;
        std::function<void(CDmeGameModel*, CDmeGlobalFlexControllerOperator*)> run;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"named after the first run while a connection drives the weight",
         [&](CDmeGameModel* pModel, CDmeGlobalFlexControllerOperator* pOperator) {
             CDmElement* pSource = Create("DmElement", "source");
             pSource->SetValue<float>("value", 0.25f);
             CDmeConnectionOperator* pConnection = Connect(pSource, "value", pOperator, "flexWeight");
             // The model has no name yet, so this run copies 0.25 into the operator but finds no
             // controller to write it to.
             Run(pConnection, pOperator);
             EXPECT_EQ(Weights(pModel), untouched);
             pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
             // The source must change as well, so that the connection has a new value to pass on.
             // The result is six entries with 0.5 at index 5.
             pSource->SetValue<float>("value", 0.5f);
             Run(pConnection, pOperator);
         },
         {0, 0, 0, 0, 0, 0.5f}},
        {"resolved by the host right after the set-up",
         [&](CDmeGameModel* pModel, CDmeGlobalFlexControllerOperator* pOperator) {
             pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
             g_pDmElementFramework->Resolve();
             // The host's resolve may find the controller but cannot grow the weights, so the two
             // entries stay as they were.
             EXPECT_EQ(Weights(pModel), untouched);
             // Goes back to the phase where edits are allowed. Without it the new weight below
             // would be refused.
             g_pDmElementFramework->BeginEdit();
             pOperator->SetFlexWeight(0.75f);
             Run(pOperator);
         },
         {0, 0, 0, 0, 0, 0.75f}},
        {"read-only weights",
         [&](CDmeGameModel* pModel, CDmeGlobalFlexControllerOperator* pOperator) {
             pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
             pModel->FindAttribute("flexWeights")->AddFlag(FATTRIB_READONLY);
             pOperator->SetFlexWeight(0.75f);
             Run(pOperator);
             // Asking for no entries must leave read-only weights alone too: the two zeros
             // expected show that they neither grew in the run nor shrank here.
             pModel->EnsureFlexWeightCount(0);
         },
         untouched},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeGameModel* pModel = Make<CDmeGameModel>("model");
        pModel->EnsureFlexWeightCount(2);
        CDmeGlobalFlexControllerOperator* pOperator = Make<CDmeGlobalFlexControllerOperator>("smile");
        pOperator->SetGameModel(pModel);
        c.run(pModel, pOperator);
        EXPECT_EQ(Weights(pModel), c.expected);
    }
}

// The model looked up follows "modelName" however it changes: an edit, undo, redo, a copy, a reload.
TEST_F(GameModelTest, TheModelFollowsItsNameHoweverItChanges)
{
    AddModel(1, "models/plain.pxo", {});
    AddModel(2, "models/face.pxo", {});
    CDmeGameModel* pModel = Make<CDmeGameModel>("model");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/plain.pxo"));
    // Looks up the first name before undo recording starts, so the model holds handle 1 when the
    // edit comes.
    pModel->UpdateModel();
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("name", "name");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    g_pDataModel->PopUndo();
    struct Step
    {
        const char* pName;
        std::function<CDmeGameModel*()> act;
        MDLHandle_t expected;
    };
    // The steps run in order on the same model, each from the state the last one left: the redo
    // needs the undo before it, and the copy and reload need the redone name. "edit" does nothing
    // itself because its change was made above.
    const Step steps[] = {
        {"edit", [&] { return pModel; }, 2},
        {"undo", [&] { g_pDataModel->Undo(); return pModel; }, 1},
        {"redo", [&] { g_pDataModel->Redo(); return pModel; }, 2},
        {"copy", [&] {
             g_pDataModel->PushUndo("copy", "copy");
             CDmeGameModel* pCopy = static_cast<CDmeGameModel*>(pModel->Copy());
             g_pDataModel->PopUndo();
             return pCopy;
         }, 2},
        {"reload", [&] { return dynamic_cast<CDmeGameModel*>(SaveAndReload(pModel, "keyvalues2")); }, 2},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.pName);
        CDmeGameModel* pLook = step.act();
        ASSERT_NE(pLook, nullptr);
        // A replayed, copied or loaded name must mark the model dirty just as an edit does.
        // Otherwise UpdateModel() could keep the handle of the earlier name.
        EXPECT_TRUE(pLook->IsModelDirty());
        pLook->UpdateModel();
        EXPECT_EQ(pLook->GetModelHandle(), step.expected);
    }
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->ClearUndo();
}

// The controller index is found by the model's name and the operator's own name: a change of either,
// by an edit or its undo, makes the operator look it up again on the framework's next run, as a copy
// does. The operator drives "smile" (index 1) at 0.25 first; weights 0.5 afterwards.
TEST_F(GameModelTest, TheControllerIndexFollowsTheNamesItWasFoundBy)
{
    AddModel(1, "models/face.pxo", {{"smile", 1}, {"blink", 3}});
    AddModel(2, "models/other.pxo", {{"smile", 2}});
    struct Case
    {
        const char* pName;
        std::function<void(CDmeGameModel*, CDmeGlobalFlexControllerOperator*)> edit;
        bool bUndo;  // the edit is undone before the run
        bool bDrive;  // the run comes with a new weight
        std::vector<float> expected;
    };
    // In the other model "smile" has index 2 instead of 1, so the entry that gets written shows
    // which model was used.
    const auto otherModel = [](CDmeGameModel* pModel, CDmeGlobalFlexControllerOperator*) {
        pModel->SetValue<CUtlString>("modelName", CUtlString("models/other.pxo"));
    };
    const auto renamed = [](CDmeGameModel*, CDmeGlobalFlexControllerOperator* pOperator) {
        pOperator->SetName("blink");
    };
    // Entries written earlier are not cleared. After "model renamed, then driven", index 1 keeps
    // the 0.25 of the first run and index 2 gets 0.5. In the undone cases the run before the undo
    // leaves 0.25 at the new index, and the last run writes 0.5 back at index 1.
    const Case cases[] = {
        {"model renamed, then driven", otherModel, false, true, {0, 0.25f, 0.5f, 0}},
        {"model renamed", otherModel, false, false, {0, 0.25f, 0.25f, 0}},
        {"operator renamed, then driven", renamed, false, true, {0, 0.25f, 0, 0.5f}},
        {"operator renamed", renamed, false, false, {0, 0.25f, 0, 0.25f}},
        {"model renamed and undone, then driven", otherModel, true, true, {0, 0.5f, 0.25f, 0}},
        {"operator renamed and undone, then driven", renamed, true, true, {0, 0.5f, 0, 0.25f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeGameModel* pModel = nullptr;
        CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/face.pxo", &pModel);
        // Four entries already hold the highest index used, 3, so no case here depends on growth.
        pModel->EnsureFlexWeightCount(4);
        pOperator->SetFlexWeight(0.25f);
        Run(pOperator);
        ASSERT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f, 0, 0}));

        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("edit", "edit");
        c.edit(pModel, pOperator);
        g_pDataModel->PopUndo();
        if (c.bUndo)
        {
            {
                // Keeps this run's writes out of the undo history, so the Undo() after the block
                // takes back just the rename. The guard must go out of scope first, hence the
                // inner braces.
                CUndoSuspendGuard guard;
                Run(pOperator);
            }
            g_pDataModel->Undo();
        }
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        if (c.bDrive)
            pOperator->SetFlexWeight(0.5f);
        // Without a new weight the operator has no changed input of its own, so these cases show
        // that the rename alone is enough to make it run again.
        Run(pOperator);
        EXPECT_EQ(Weights(pModel), c.expected);
    }
}

// The lookup grows the weights to hold the controller's entry; when undo takes that growth back the
// framework's next run looks the controller up again, as a copy of the model and operator would.
TEST_F(GameModelTest, WeightsThatNoLongerHoldTheControllerGrowAgain)
{
    AddModel(1, "models/face.pxo", {{"smile", 1}});
    CDmeGameModel* pModel = nullptr;
    CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/face.pxo", &pModel);
    pOperator->SetFlexWeight(0.25f);
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("run", "run");
    // Run inside the undo step on purpose, so that the growth from no entries to two is recorded
    // and can be taken back.
    Run(pOperator);
    g_pDataModel->PopUndo();
    ASSERT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));
    g_pDataModel->Undo();
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->ClearUndo();
    ASSERT_EQ(Weights(pModel), std::vector<float>{});

    pOperator->SetFlexWeight(0.5f);
    // The operator found index 1 before, but the weights are now empty. It has to notice that and
    // look the controller up again rather than rely on the index it kept.
    Run(pOperator);
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0.5f}));
    EXPECT_EQ(pOperator->GetControllerIndex(), 1);
}

// Global indices from a registry, by controller name.
class CFakeRegistry final : public IGlobalFlexControllerRegistry
{
public:
    int LookupGlobalIndex(const char* pName) override
    {
        lookups.emplace_back(pName);
        auto it = indices.find(pName);
        return it == indices.end() ? -1 : it->second;
    }
    std::map<std::string, int> indices;
    std::vector<std::string> lookups;
};

TEST_F(GameModelTest, ARegistryAssignsGlobalIndicesAndAGameModelChangeResolvesAtOnce)
{
    AddModel(1, "models/face.pxo", {{"blink", -1}, {"smile", -1}});
    CFakeRegistry registry;
    registry.indices["smile"] = 4;
    g_pFlexControllerRegistry = &registry;

    CDmeGameModel* pModel = Make<CDmeGameModel>("model");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    CDmeGlobalFlexControllerOperator* pOperator = Make<CDmeGlobalFlexControllerOperator>("smile");
    // No Resolve() follows: with a registry installed, this call alone loads the model, assigns
    // the indices and grows the weights to 4 + 1 = 5.
    pOperator->SetGameModel(pModel);
    EXPECT_EQ(pOperator->GetControllerIndex(), 4);
    // The registry is asked once for each controller in the model, in the model's order, not just
    // for the one the operator wants.
    EXPECT_EQ(registry.lookups, (std::vector<std::string>{"blink", "smile"}));
    EXPECT_EQ(Weights(pModel).size(), 5u);
    pOperator->SetFlexWeight(0.5f);
    pOperator->Operate();
    EXPECT_EQ(Weights(pModel)[4], 0.5f);
}

// Once "gameModel" is cleared, or its model destroyed (hidden while undo can bring it back), the
// operator writes nothing; it takes up its model again when the model comes back.
TEST_F(GameModelTest, TheOperatorLeavesAGameModelItNoLongerHas)
{
    AddModel(1, "models/face.pxo", {{"smile", 1}});
    // Knows no names, yet the cases with it still expect entry 1 to be driven, so an index the
    // model already has stands. What the registry changes here is that a new "gameModel" is looked
    // up at once.
    CFakeRegistry registry;
    struct Case
    {
        const char* pName;
        bool bRegistry;
        bool bDestroy;  // else "gameModel" is cleared
    };
    const Case cases[] = {
        {"cleared", false, false},
        {"cleared, with a registry", true, false},
        {"destroyed with undo on", false, true},
        {"destroyed with undo on, with a registry", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        g_pFlexControllerRegistry = c.bRegistry ? &registry : nullptr;
        CDmeGameModel* pModel = nullptr;
        CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/face.pxo", &pModel);
        pModel->EnsureFlexWeightCount(2);
        pOperator->SetFlexWeight(0.25f);
        Run(pOperator);
        ASSERT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));

        g_pDataModel->SetUndoEnabled(true);
        // Losing the model and driving the operator afterwards are two separate undo steps, so it
        // takes two undos to get back.
        g_pDataModel->PushUndo("lose", "lose");
        if (c.bDestroy)
            g_pDataModel->DestroyElement(pModel->GetHandle());
        else
            pOperator->SetGameModel(nullptr);
        g_pDataModel->PopUndo();
        g_pDataModel->PushUndo("drive", "drive");
        pOperator->SetFlexWeight(0.75f);
        Run(pOperator);
        g_pDataModel->PopUndo();
        // A destroyed model is hidden at this point, so its weights are checked after the undo
        // instead.
        if (!c.bDestroy)
        {
            EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));
        }
        // Back to the model, undoing what the operators wrote while it was gone.
        g_pDataModel->Undo();
        g_pDataModel->Undo();
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        // Undo brings back the same object under the same handle, so pModel can be used again.
        ASSERT_EQ(g_pDataModel->GetElement(pModel->GetHandle()), pModel);
        // Still 0.25: the 0.75 set while the model was gone did not reach it.
        EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));

        pOperator->SetFlexWeight(1.0f);
        Run(pOperator);
        EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 1.0f}));
    }
}

// The operator's output is the weights of the game model it names now, and only while that model
// is live; named with its change callback off, the old model is not written and the new one is,
// as in a copy.
TEST_F(GameModelTest, TheOperatorWritesOnlyTheLiveModelItNamesNow)
{
    AddModel(1, "models/face.pxo", {{"smile", 1}});
    struct Case
    {
        const char* pName;
        std::function<void(CDmeGameModel* pModel, CDmeGameModel* pOther, CDmeGlobalFlexControllerOperator*)> lose;
        bool bOtherDriven;
    };
    const Case cases[] = {
        {"model destroyed with undo on",
         [](CDmeGameModel* pModel, CDmeGameModel*, CDmeGlobalFlexControllerOperator*) {
             g_pDataModel->SetUndoEnabled(true);
             g_pDataModel->PushUndo("destroy", "destroy");
             g_pDataModel->DestroyElement(pModel->GetHandle());
             g_pDataModel->PopUndo();
         },
         false},
        {"another model named with callbacks off",
         [](CDmeGameModel*, CDmeGameModel* pOther, CDmeGlobalFlexControllerOperator* pOperator) {
             // With callbacks off the operator is not told about the new model, so it must compare
             // the model it looked up with the one it names now.
             pOperator->DisableChangeCallbacks();
             pOperator->SetGameModel(pOther);
             pOperator->EnableChangeCallbacks();
         },
         true},
        {"another model named",
         [](CDmeGameModel*, CDmeGameModel* pOther, CDmeGlobalFlexControllerOperator* pOperator) {
             pOperator->SetGameModel(pOther);
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeGameModel* pModel = nullptr;
        CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/face.pxo", &pModel);
        CDmeGameModel* pOther = Make<CDmeGameModel>("other");
        // Both models show the same file, so index 1 is valid in either one, and a write to the
        // wrong model would go through unnoticed by any range check.
        pOther->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
        pOperator->SetFlexWeight(0.25f);
        pOperator->Resolve();
        pOperator->Operate();
        ASSERT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));

        c.lose(pModel, pOther, pOperator);
        // Asked before any lookup, too.
        CUtlVector<CDmAttribute*> outputs;
        pOperator->GetOutputAttributes(outputs);
        // The old model's weights must drop out of the outputs as soon as the model is lost,
        // before a Resolve() has had a chance to refresh the operator.
        EXPECT_EQ(outputs.Find(pModel->FindAttribute("flexWeights")), -1);
        outputs.RemoveAll();
        pOperator->SetFlexWeight(0.75f);
        pOperator->Resolve();
        pOperator->GetOutputAttributes(outputs);
        pOperator->Operate();
        EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0.25f}));
        if (c.bOtherDriven)
        {
            ASSERT_EQ(outputs.Count(), 1);
            EXPECT_EQ(outputs[0], pOther->FindAttribute("flexWeights"));
            // The other model started with no weights, so the lookup grew it to two entries before
            // 0.75 was written.
            EXPECT_EQ(Weights(pOther), (std::vector<float>{0, 0.75f}));
        }
        else
        {
            EXPECT_EQ(outputs.Count(), 0);
            EXPECT_TRUE(Weights(pOther).empty());
        }
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

// With a registry, setting "gameModel" looks the controller up at once and grows the weights; undo
// and redo replay that growth and add none of their own.
TEST_F(GameModelTest, UndoAndRedoOfAGameModelReplayItsWeightsExactly)
{
    AddModel(1, "models/face.pxo", {{"smile", -1}});
    CFakeRegistry registry;
    registry.indices["smile"] = 4;
    g_pFlexControllerRegistry = &registry;
    CDmeGameModel* pModel = Make<CDmeGameModel>("model");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    // Starts at two entries so the sizes tell the states apart: five with the model set, since
    // index 4 needs 4 + 1, and two without it.
    pModel->EnsureFlexWeightCount(2);
    CDmeGlobalFlexControllerOperator* pOperator = Make<CDmeGlobalFlexControllerOperator>("smile");

    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("model", "model");
    pOperator->SetGameModel(pModel);
    g_pDataModel->PopUndo();
    struct Step
    {
        const char* pName;
        std::function<void()> act;
        bool bHasModel;
    };
    // Undo and redo are done twice because a lookup that added its own growth during a replay
    // could upset the history and show up only in the second round.
    const Step steps[] = {
        {"edit", [] {}, true},
        {"undo", [] { g_pDataModel->Undo(); }, false},
        {"redo", [] { g_pDataModel->Redo(); }, true},
        {"undo again", [] { g_pDataModel->Undo(); }, false},
        {"redo again", [] { g_pDataModel->Redo(); }, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.pName);
        step.act();
        EXPECT_EQ(pOperator->GetValue<DmElementHandle_t>("gameModel"),
                  step.bHasModel ? pModel->GetHandle() : DMELEMENT_HANDLE_INVALID);
        // The undo must bring the size back to two along with the reference, since both changes
        // belong to the same step.
        EXPECT_EQ(Weights(pModel).size(), step.bHasModel ? 5u : 2u);
    }
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->ClearUndo();

    // The redone operator drives its entry.
    pOperator->SetFlexWeight(0.5f);
    Run(pOperator);
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0, 0, 0.5f}));
}

TEST_F(GameModelTest, OverlayChangesReachTheDemoModelHoldingThem)
{
    AddModel(1, "models/face.pxo", {});
    CDmeGameModel* pModel = Create<CDmeGameModel>("DmeServerDemoGameModel");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    // Clears the dirty state first, so that the check after the overlay's change means something.
    pModel->UpdateModel();
    CDmElement* pOverlay = Create("DmeOverlay");
    CDmElementArrayRef<> overlays(pModel->FindAttribute("overlays"));
    ASSERT_EQ(overlays.AddToTail(pOverlay), 0);

    pOverlay->SetValue<float>("weight", 0.5f);
    // The demo model hears of it and takes it for no change of its own.
    EXPECT_FALSE(pModel->IsModelDirty());
    EXPECT_EQ(pModel->GetModelHandle(), 1);
    // The demo model has no "weight" among its attributes, so the zero shows that the overlay's
    // 0.5 was not passed on to it.
    EXPECT_EQ(pModel->GetValue<float>("weight"), 0.0f);
}

}  // namespace
