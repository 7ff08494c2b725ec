#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elements/scene/dmegamemodel.h"
#include "foundation/connectlists.h"
#include "tests/elements/elementtest.h"
#include "tests/studio/studiofakes.h"

namespace
{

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
        ElementTest::TearDown();
        g_pPXOCache = nullptr;
        g_pFlexControllerRegistry = nullptr;
    }

    // A model whose flex controllers have the names and global indices given.
    void AddModel(MDLHandle_t handle, const std::string& path, std::vector<std::pair<std::string, int>> controllers)
    {
        studiotest::ModelDef def;
        def.bones.resize(1);
        for (const auto& [name, globalIndex] : controllers)
        {
            def.flexControllers.push_back(studiotest::FlexControllerDef{globalIndex, 0, 1});
            def.flexControllerNames.push_back(name);
        }
        m_Cache.Add(handle, studiotest::BuildModel(def), path);
    }
    int Count(const std::string& call) const { return int(std::count(m_Cache.calls.begin(), m_Cache.calls.end(), call)); }

    // A game model showing the path, with an operator of the given name driving it.
    CDmeGlobalFlexControllerOperator* MakeOperator(const char* pName, const char* pModelPath,
                                                   CDmeGameModel** ppModel = nullptr)
    {
        CDmeGameModel* pModel = Make<CDmeGameModel>("model");
        pModel->SetValue<CUtlString>("modelName", CUtlString(pModelPath));
        CDmeGlobalFlexControllerOperator* pOperator = Make<CDmeGlobalFlexControllerOperator>(pName);
        pOperator->SetGameModel(pModel);
        if (ppModel)
            *ppModel = pModel;
        return pOperator;
    }
    static std::vector<float> Weights(const CDmeGameModel* pModel)
    {
        const CUtlVector<float>& weights = pModel->GetValue<CUtlVector<float>>("flexWeights");
        return std::vector<float>(weights.begin(), weights.end());
    }

    studiotest::CFakePXOCache m_Cache;
};

TEST_F(GameModelTest, NewElementsHoldTheirDefaults)
{
    struct Case
    {
        const char* pType;
        std::string attributes;  // after the node's own
    };
    const std::string dag = "transform(element)= shape(element)= visible(bool)=1 children(element_array)=";
    std::string poses;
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
        ASSERT_EQ(text.compare(0, dag.size(), dag), 0) << text;
        text = text.substr(text.find("children(element_array)=") + sizeof("children(element_array)="));
        EXPECT_EQ(text, c.attributes) << c.pType;
    }
    EXPECT_EQ(DescribeDefaults(Create("DmeOverlay")),
              "weight(float)=0 sequence(int)=0 prevCycle(float)=0 cycle(float)=0 order(int)=0 playbackRate(float)=0 "
              "layerAnimtime(float)=0 layerFadeOuttime(float)=0");
    EXPECT_EQ(DescribeDefaults(Create("DmeGlobalFlexControllerOperator")), "flexWeight(float)=0 gameModel(element)=");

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
    EXPECT_EQ(Create("DmeServerDemoGameModel")->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeDag")), 2);
    EXPECT_EQ(Create("DmeGlobalFlexControllerOperator")->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeOperator")), 1);
}

TEST_F(GameModelTest, OperatorDrivesTheEntryOfItsControllersGlobalIndex)
{
    AddModel(1, "models/face.pxo", {{"blink", 3}, {"smile", 5}});
    CDmeGameModel* pModel = nullptr;
    CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("SMILE", "models/face.pxo", &pModel);
    pModel->EnsureFlexWeightCount(2);
    EXPECT_TRUE(pModel->IsModelDirty());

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
    EXPECT_EQ(outputs[0], pModel->FindAttribute("flexWeights"));

    // Shrinking goes one entry at a time from the end.
    pModel->EnsureFlexWeightCount(3);
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0}));
    pOperator->Operate();
    EXPECT_EQ(Weights(pModel), (std::vector<float>{0, 0, 0}));
}

TEST_F(GameModelTest, OperatorStaysInactiveWithoutAUsableController)
{
    studiotest::ModelDef def;
    def.bones.resize(1);
    def.flexControllers = {{-1, 0, 1}, {1 << 30, 0, 1}, {2, 0, 1}};
    def.flexControllerNames = {"frown", "huge", "cut"};
    m_Cache.Add(2, studiotest::BuildModel(def), "models/bad.pxo");
    // The last controller's name offset points far past the image.
    std::vector<uint8_t>& bytes = m_Cache.Bytes(2);
    int32_t controllers;
    std::memcpy(&controllers, bytes.data() + 272, 4);
    const int32_t farAway = 0x7ffffff0;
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

TEST_F(GameModelTest, ANewModelNameIsLookedUpAtTheNextResolveAndTheOldOneReleased)
{
    AddModel(1, "models/plain.pxo", {{"other", 0}});
    AddModel(2, "models/face.pxo", {{"smile", 1}});
    CDmeGameModel* pModel = nullptr;
    CDmeGlobalFlexControllerOperator* pOperator = MakeOperator("smile", "models/plain.pxo", &pModel);
    pOperator->Resolve();
    EXPECT_EQ(pModel->GetModelHandle(), 1);
    EXPECT_EQ(pOperator->GetControllerIndex(), -1);

    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    EXPECT_TRUE(pModel->IsModelDirty());
    pOperator->Resolve();
    EXPECT_EQ(Count("release 1"), 1);
    EXPECT_EQ(pModel->GetModelHandle(), 2);
    EXPECT_EQ(pOperator->GetControllerIndex(), 1);

    g_pDataModel->DestroyElement(pModel->GetHandle());
    EXPECT_EQ(Count("release 2"), 1);
    EXPECT_EQ(Count("release 1"), 1);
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
    pOperator->SetGameModel(pModel);
    EXPECT_EQ(pOperator->GetControllerIndex(), 4);
    EXPECT_EQ(registry.lookups, (std::vector<std::string>{"blink", "smile"}));
    EXPECT_EQ(Weights(pModel).size(), 5u);
    pOperator->SetFlexWeight(0.5f);
    pOperator->Operate();
    EXPECT_EQ(Weights(pModel)[4], 0.5f);
}

TEST_F(GameModelTest, OverlayChangesReachTheDemoModelHoldingThem)
{
    AddModel(1, "models/face.pxo", {});
    CDmeGameModel* pModel = Create<CDmeGameModel>("DmeServerDemoGameModel");
    pModel->SetValue<CUtlString>("modelName", CUtlString("models/face.pxo"));
    pModel->UpdateModel();
    CDmElement* pOverlay = Create("DmeOverlay");
    CDmElementArrayRef<> overlays(pModel->FindAttribute("overlays"));
    ASSERT_EQ(overlays.AddToTail(pOverlay), 0);

    pOverlay->SetValue<float>("weight", 0.5f);
    // The demo model hears of it and takes it for no change of its own.
    EXPECT_FALSE(pModel->IsModelDirty());
    EXPECT_EQ(pModel->GetModelHandle(), 1);
    EXPECT_EQ(pModel->GetValue<float>("weight"), 0.0f);
}

}  // namespace
