#include <functional>
#include <string>
#include <vector>

#include "elements/rig/dmeanimationset.h"
#include "elements/rig/dmepreset.h"
#include "elements/scene/dmegamemodel.h"
#include "foundation/connectlists.h"
#include "tests/elements/elementtest.h"
#include "tests/elements/gamedirectory.h"

namespace
{

class AnimationSetTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        m_PresetFile = g_pDataModel->FindOrCreateFileId("/elementtests/presets.zef");
    }
    void TearDown() override
    {
        // Drop the cache first: its handles keep the groups alive.
        g_pModelPresetGroups->SetPresetFileId(DMFILEID_INVALID);
        ElementTest::TearDown();
        // Requests still waiting name sets that are gone now: a valid id lets them go.
        const DmFileId_t flush = g_pDataModel->FindOrCreateFileId("/elementtests/flush.zef");
        g_pModelPresetGroups->SetPresetFileId(flush);
        g_pModelPresetGroups->SetPresetFileId(DMFILEID_INVALID);
        g_pDataModel->RemoveFileId(flush);
    }

    // A preset group file of the game directory, written by the data model.
    void WritePresetFile(const std::string& relative, const char* pGroupName, const char* pRootType = "DmePresetGroup")
    {
        const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId(("/elementtests/source/" + relative).c_str());
        CDmElement* pGroup = g_pDataModel->GetElement(g_pDataModel->CreateElement(pRootType, pGroupName, fileid));
        CDmElement* pPreset = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmePreset", "wide", fileid));
        if (CDmAttribute* pPresets = pGroup->FindAttribute("presets"))
            CDmElementArrayRef<>(pPresets).AddToTail(pPreset);
        m_Dir.Write("game/mod/" + relative, "");
        ASSERT_TRUE(g_pDataModel->SaveToFile((m_Dir.Game() + "/" + relative).c_str(), nullptr, "keyvalues2", "model",
                                             pGroup));
        g_pDataModel->RemoveFileId(fileid);
    }
    void WriteHeroPresets()
    {
        WritePresetFile("models/hero_faces.pre", "faces");
        WritePresetFile("models/hero_body.pre", "body");
        WritePresetFile("models/hero_other.pre", "notagroup", "DmElement");
        WritePresetFile("models/villain_faces.pre", "villain");
    }

    // Entry i of the set's "controls"; null when gone.
    static CDmElement* Control(const CDmeAnimationSet* pSet, int i)
    {
        return CDmElementArrayConstRef<>(pSet->FindAttribute("controls")).Element(i);
    }
    static std::vector<std::string> GroupNames(CDmeAnimationSet* pSet)
    {
        std::vector<std::string> names;
        CDmElementArrayVar& groups = pSet->GetPresetGroups();
        for (int i = 0; i < groups.Count(); ++i)
        {
            const CDmElement* pGroup = groups.Element(i);
            names.emplace_back(pGroup ? pGroup->GetName() : "<none>");
        }
        return names;
    }
    // The element of the name anywhere in the data model, or null.
    static CDmElement* FindLoaded(const char* pName)
    {
        for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
             h = g_pDataModel->NextAllocatedElement(h))
        {
            CDmElement* pElement = g_pDataModel->GetElement(h);
            if (pElement && !std::string(pElement->GetName()).compare(pName))
                return pElement;
        }
        return nullptr;
    }

    // An animation set read from a file: its "gameModel" shows the model, its controls are a, an
    // entry that leads nowhere when bBroken, and c.
    CDmeAnimationSet* ReadAnimationSet(const char* pModelName, bool bBroken = false, const char* pFile = "set.zef")
    {
        const std::string text = std::string("<!-- zef encoding keyvalues2 1 format model 15 -->\n") +
                                 "\"DmeAnimationSet\"\n{\n"
                                 "\t\"name\" \"string\" \"set\"\n"
                                 "\t\"controls\" \"element_array\" [\n"
                                 "\t\t\"DmElement\" { \"name\" \"string\" \"a\" },\n" +
                                 (bBroken ? "\t\t\"element\" \"\",\n" : "") +
                                 "\t\t\"DmElement\" { \"name\" \"string\" \"c\" }\n"
                                 "\t]\n"
                                 "\t\"rootControlGroup\" \"DmeControlGroup\" { \"name\" \"string\" \"fileRoot\" }\n"
                                 "\t\"gameModel\" \"DmeGameModel\" { \"name\" \"string\" \"model\" "
                                 "\"modelName\" \"string\" \"" +
                                 pModelName + "\" }\n}\n";
        m_Dir.Write(pFile, text);
        CDmElement* pRoot = nullptr;
        g_pDataModel->RestoreFromFile((m_Dir.Root() + "/" + pFile).c_str(), nullptr, nullptr, &pRoot);
        return dynamic_cast<CDmeAnimationSet*>(pRoot);
    }

    CTestGameDirectory m_Dir;
    DmFileId_t m_PresetFile = DMFILEID_INVALID;
};

TEST_F(AnimationSetTest, NewSetsHoldTheirAttributesAndAFreshRootGroup)
{
    CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
    EXPECT_EQ(AttributeNames(pSet), (std::vector<std::string>{"name", "controls", "presetGroups", "phonememap",
                                                               "operators", "rootControlGroup", "displaySets"}));
    struct Case
    {
        const char* pAttribute;
        const char* pElementType;  // null: any element
        int nFlag;
    };
    const Case cases[] = {
        {"controls", nullptr, FATTRIB_HAS_CALLBACK},   {"presetGroups", "DmePresetGroup", 0},
        {"phonememap", "DmePhonemeMapping", 0},       {"operators", "DmeOperator", 0},
        {"rootControlGroup", "DmeControlGroup", FATTRIB_MUSTCOPY}, {"displaySets", "DmeControlDisplaySet", 0},
    };
    for (const Case& c : cases)
    {
        const CDmAttribute* pAttribute = pSet->FindAttribute(c.pAttribute);
        EXPECT_EQ(pAttribute->GetElementTypeSymbol(),
                  c.pElementType ? g_pDataModel->GetSymbol(c.pElementType) : DM_INVALID_SYMBOL)
            << c.pAttribute;
        EXPECT_TRUE(c.nFlag == 0 || pAttribute->IsFlagSet(c.nFlag)) << c.pAttribute;
    }
    CDmeControlGroup* pRoot = pSet->GetRootControlGroup();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "unnamed");
    EXPECT_EQ(pRoot->GetFileId(), m_File);

    EXPECT_EQ(DescribeDefaults(Make<CDmePhonemeMapping>()), "preset(string)= weight(float)=1");

    // Read from a file, the set keeps the file's root group and makes none of its own.
    CDmeAnimationSet* pRead = ReadAnimationSet("");
    ASSERT_NE(pRead, nullptr);
    ASSERT_NE(pRead->GetRootControlGroup(), nullptr);
    EXPECT_STREQ(pRead->GetRootControlGroup()->GetName(), "fileRoot");
    EXPECT_EQ(g_pDataModel->NumElementsInFile(pRead->GetFileId()), 5);
}

TEST_F(AnimationSetTest, ControlsAreIndexedByNameIgnoringCase)
{
    CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
    CDmElementArrayRef<> controls(pSet->FindAttribute("controls"));
    CDmElement* pArm = Create("DmElement", "Arm");
    CDmElement* pLeg = Create("DmElement", "leg");
    CDmElement* pSecondArm = Create("DmElement", "arm");
    controls.AddToTail(pArm);
    controls.AddToTail(pLeg);
    controls.AddToTail(pSecondArm);
    EXPECT_EQ(pSet->FindControl("ARM"), pArm);
    EXPECT_EQ(pSet->FindControl("leg"), pLeg);
    EXPECT_EQ(pSet->FindControl("hand"), nullptr);

    // The other control of a shared name is found when one of them goes; the first in the list when
    // it comes back.
    controls.Remove(0);
    EXPECT_EQ(pSet->FindControl("arm"), pSecondArm);
    controls.InsertBefore(0, pArm);
    EXPECT_EQ(pSet->FindControl("arm"), pArm);
    controls.Remove(0);
    EXPECT_EQ(pSet->FindControl("arm"), pSecondArm);
    controls.Remove(1);
    EXPECT_EQ(pSet->FindControl("arm"), nullptr);
    controls.RemoveAll();
    EXPECT_EQ(pSet->FindControl("leg"), nullptr);
}

// A control's own name changes (an edit, its undo and redo, in a copy or a reloaded set) and its
// destruction under undo are followed by the lookups as well as the edits of "controls": the first
// control of a name is found, as in a reload, whatever was looked up before.
TEST_F(AnimationSetTest, TheControlIndexFollowsEveryChangeOfAControl)
{
    struct Case
    {
        const char* pName;
        // Makes the change on a set holding controls "arm", "leg" and a second "arm"; answers the set to
        // look in.
        std::function<CDmeAnimationSet*(CDmeAnimationSet*)> change;
        const char* pFound;     // the name the first control answers to now
        const char* pGone;      // a name that finds nothing now
        bool bSecondArmOnly;    // "arm" finds the second control
    };
    const auto renameFirst = [](CDmeAnimationSet* pSet) {
        g_pDataModel->PushUndo("rename", "rename");
        Control(pSet, 0)->SetName("elbow");
        g_pDataModel->PopUndo();
        return pSet;
    };
    const Case cases[] = {
        {"renamed", renameFirst, "elbow", "wrist", true},
        {"rename undone",
         [&](CDmeAnimationSet* pSet) {
             renameFirst(pSet);
             g_pDataModel->Undo();
             return pSet;
         },
         "arm", "elbow", false},
        {"rename redone",
         [&](CDmeAnimationSet* pSet) {
             renameFirst(pSet);
             g_pDataModel->Undo();
             g_pDataModel->Redo();
             return pSet;
         },
         "elbow", "wrist", true},
        {"renamed in a copy",
         [&](CDmeAnimationSet* pSet) {
             g_pDataModel->PushUndo("copy", "copy");
             auto* pCopy = static_cast<CDmeAnimationSet*>(pSet->Copy(TD_ALL));
             g_pDataModel->PopUndo();
             pCopy->FindControl("arm");
             return renameFirst(pCopy);
         },
         "elbow", "wrist", true},
        {"renamed after a reload",
         [&](CDmeAnimationSet* pSet) {
             auto* pRead = dynamic_cast<CDmeAnimationSet*>(SaveAndReload(pSet, "binary"));
             EXPECT_NE(pRead, nullptr);
             pRead->FindControl("arm");
             return renameFirst(pRead);
         },
         "elbow", "wrist", true},
        {"destroyed with undo on",
         [&](CDmeAnimationSet* pSet) {
             pSet->FindControl("arm");
             g_pDataModel->PushUndo("destroy", "destroy");
             g_pDataModel->DestroyElement(Control(pSet, 0)->GetHandle());
             g_pDataModel->PopUndo();
             return pSet;
         },
         nullptr, "elbow", true},
        // The first control comes back after "arm" was looked up without it.
        {"renamed, looked up, undone",
         [&](CDmeAnimationSet* pSet) {
             renameFirst(pSet)->FindControl("arm");
             g_pDataModel->Undo();
             return pSet;
         },
         "arm", "elbow", false},
        {"renamed, looked up, renamed back",
         [&](CDmeAnimationSet* pSet) {
             renameFirst(pSet)->FindControl("arm");
             Control(pSet, 0)->SetName("arm");
             return pSet;
         },
         "arm", "elbow", false},
        {"destroyed, looked up, undone",
         [&](CDmeAnimationSet* pSet) {
             g_pDataModel->PushUndo("destroy", "destroy");
             g_pDataModel->DestroyElement(Control(pSet, 0)->GetHandle());
             g_pDataModel->PopUndo();
             pSet->FindControl("arm");
             g_pDataModel->Undo();
             return pSet;
         },
         "arm", "elbow", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
        CDmElementArrayRef<> controls(pSet->FindAttribute("controls"));
        for (const char* pName : {"arm", "leg", "arm"})
            controls.AddToTail(Create("DmElement", pName));
        g_pDataModel->SetUndoEnabled(true);
        CDmeAnimationSet* pLook = c.change(pSet);
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        ASSERT_NE(pLook, nullptr);
        if (c.pFound)
        {
            EXPECT_EQ(pLook->FindControl(c.pFound), Control(pLook, 0));
        }
        EXPECT_EQ(pLook->FindControl(c.pGone), nullptr);
        EXPECT_EQ(pLook->FindControl("arm"), Control(pLook, c.bSecondArmOnly ? 2 : 0));
        EXPECT_EQ(pLook->FindControl("LEG"), Control(pLook, 1));
    }
}

// A model preset group's "shared" is a true bool whatever the preset file typed it, so a deep copy of
// an animation set shares the group instead of copying it.
TEST_F(AnimationSetTest, ModelPresetGroupsAreSharedWhateverTheirFileSaid)
{
    struct Case
    {
        const char* pShared;  // the attribute's type and value in the file; null for none
    };
    const Case cases[] = {{nullptr}, {"\"bool\" \"0\""}, {"\"int\" \"0\""}, {"\"float\" \"0\""},
                          {"\"string\" \"no\""}, {"\"int_array\" [ \"1\" ]"}};
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    int nModel = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pShared ? c.pShared : "none");
        const std::string stem = "models/m" + std::to_string(nModel++);
        m_Dir.Write("game/mod/" + stem + "_faces.pre",
                    std::string("<!-- zef encoding keyvalues2 1 format model 15 -->\n\"DmePresetGroup\"\n{\n") +
                        "\t\"name\" \"string\" \"faces\"\n" +
                        (c.pShared ? std::string("\t\"shared\" ") + c.pShared + "\n" : std::string()) + "}\n");
        CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
        g_pModelPresetGroups->AddModelPresetGroups((stem + ".pxo").c_str(), pSet);
        ASSERT_EQ(GroupNames(pSet), std::vector<std::string>{"faces"});
        const CDmElement* pGroup = pSet->GetPresetGroups().Element(0);
        const CDmAttribute* pShared = pGroup->FindAttribute("shared");
        ASSERT_NE(pShared, nullptr);
        EXPECT_EQ(pShared->GetType(), AT_BOOL);
        EXPECT_TRUE(pShared->GetValue<bool>());

        auto* pCopy = static_cast<CDmeAnimationSet*>(pSet->Copy(TD_ALL));
        ASSERT_NE(pCopy, nullptr);
        EXPECT_EQ(pCopy->GetPresetGroups()[0], pGroup->GetHandle());
    }
}

// A preset file of one model can hold animation sets of other models, whose preset groups are read
// while the first model's files are still being read.
TEST_F(AnimationSetTest, APresetFileNamingOtherModelsIsReadWhole)
{
    std::string sets;
    for (int i = 0; i < 40; ++i)
    {
        sets += std::string(i ? ",\n" : "") + "\t\t\"DmeAnimationSet\" { \"name\" \"string\" \"set" +
                std::to_string(i) + "\" \"gameModel\" \"DmeGameModel\" { \"modelName\" \"string\" \"models/other" +
                std::to_string(i) + ".pxo\" } }";
    }
    m_Dir.Write("game/mod/models/hero_1sets.pre",
                "<!-- zef encoding keyvalues2 1 format model 15 -->\n\"DmElement\"\n{\n\t\"sets\" \"element_array\" [\n" +
                    sets + "\n\t]\n}\n");
    WritePresetFile("models/hero_2faces.pre", "faces");
    WritePresetFile("models/other7_body.pre", "body");
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);

    CDmeAnimationSet* pHero = Make<CDmeAnimationSet>("hero");
    g_pModelPresetGroups->AddModelPresetGroups("models/hero.pxo", pHero);
    EXPECT_EQ(GroupNames(pHero), std::vector<std::string>{"faces"});
    // The other models were read on the way and are served from the cache.
    CDmeAnimationSet* pOther = Make<CDmeAnimationSet>("other");
    g_pModelPresetGroups->AddModelPresetGroups("models/other7.pxo", pOther);
    EXPECT_EQ(GroupNames(pOther), std::vector<std::string>{"body"});
    EXPECT_EQ(FindLoaded("set7"), nullptr);
}

TEST_F(AnimationSetTest, AControlThatLeadsNowhereEndsTheRebuildOnReading)
{
    WriteHeroPresets();
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    CDmeAnimationSet* pWhole = ReadAnimationSet("models/hero.pxo", false, "whole.zef");
    ASSERT_NE(pWhole, nullptr);
    EXPECT_NE(pWhole->FindControl("c"), nullptr);
    EXPECT_EQ(GroupNames(pWhole), (std::vector<std::string>{"body", "faces"}));

    CDmeAnimationSet* pBroken = ReadAnimationSet("models/hero.pxo", true, "broken.zef");
    ASSERT_NE(pBroken, nullptr);
    EXPECT_NE(pBroken->FindControl("a"), nullptr);
    // Left out of the index on reading, "c" is still found in the list.
    EXPECT_EQ(pBroken->FindControl("c"), Control(pBroken, 2));
    EXPECT_EQ(GroupNames(pBroken), std::vector<std::string>{});
}

TEST_F(AnimationSetTest, ModelPresetGroupsAreReadOnceAndShared)
{
    WriteHeroPresets();
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    CDmeAnimationSet* pFirst = Make<CDmeAnimationSet>("first");
    // Files are read with undo off; it is on again afterwards.
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("groups", "groups");
    g_pModelPresetGroups->AddModelPresetGroups("models/hero.pxo", pFirst);
    g_pDataModel->PopUndo();
    EXPECT_TRUE(g_pDataModel->IsUndoEnabled());
    g_pDataModel->ClearUndo();
    g_pDataModel->SetUndoEnabled(false);
    // In the order the files are found.
    ASSERT_EQ(GroupNames(pFirst), (std::vector<std::string>{"body", "faces"}));

    CDmElement* pFaces = pFirst->GetPresetGroups().Element(1);
    EXPECT_EQ(pFaces->GetFileId(), m_PresetFile);
    EXPECT_TRUE(pFaces->GetValue<bool>("readonly"));
    EXPECT_TRUE(pFaces->GetValue<bool>("shared"));
    CDmElementArrayConstRef<> presets(pFaces->FindAttribute("presets"));
    ASSERT_EQ(presets.Count(), 1);
    EXPECT_EQ(presets.Element(0)->GetFileId(), m_PresetFile);
    // A file whose root is no preset group is not kept.
    EXPECT_EQ(FindLoaded("notagroup"), nullptr);
    EXPECT_EQ(FindLoaded("villain"), nullptr);

    // A name differing in case is the same model: the same group elements, not read again.
    WritePresetFile("models/hero_late.pre", "late");
    CDmeAnimationSet* pSecond = Make<CDmeAnimationSet>("second");
    g_pModelPresetGroups->AddModelPresetGroups("MODELS/Hero.pxo", pSecond);
    ASSERT_EQ(GroupNames(pSecond), (std::vector<std::string>{"body", "faces"}));
    EXPECT_EQ(pSecond->GetPresetGroups()[1], pFaces->GetHandle());

    // A group named like a model group is replaced where it stands; the others follow.
    CDmeAnimationSet* pThird = Make<CDmeAnimationSet>("third");
    CDmElementArrayRef<> groups(pThird->FindAttribute("presetGroups"));
    groups.AddToTail(Create("DmePresetGroup", "mine"));
    groups.AddToTail(Create("DmePresetGroup", "FACES"));
    g_pModelPresetGroups->AddModelPresetGroups("models/hero.pxo", pThird);
    EXPECT_EQ(GroupNames(pThird), (std::vector<std::string>{"mine", "faces", "body"}));
    EXPECT_EQ(pThird->GetPresetGroups()[1], pFaces->GetHandle());

    // A new file id drops what was read: the next request reads the files again.
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    CDmeAnimationSet* pFourth = Make<CDmeAnimationSet>("fourth");
    g_pModelPresetGroups->AddModelPresetGroups("models/hero.pxo", pFourth);
    EXPECT_EQ(GroupNames(pFourth), (std::vector<std::string>{"body", "faces", "late"}));
    EXPECT_NE(pFourth->GetPresetGroups()[1], pFaces->GetHandle());
}

TEST_F(AnimationSetTest, RequestsWaitForAPresetFileId)
{
    WriteHeroPresets();
    CDmeAnimationSet* pSet = ReadAnimationSet("models/hero.pxo");
    ASSERT_NE(pSet, nullptr);
    CDmeAnimationSet* pGone = ReadAnimationSet("models/hero.pxo", false, "gone.zef");
    ASSERT_NE(pGone, nullptr);
    g_pDataModel->RemoveFileId(pGone->GetFileId());
    EXPECT_EQ(GroupNames(pSet), std::vector<std::string>{});

    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    EXPECT_EQ(GroupNames(pSet), (std::vector<std::string>{"body", "faces"}));
    // Served once: another valid id does not repeat it.
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    EXPECT_EQ(GroupNames(pSet).size(), 2u);
}

TEST_F(AnimationSetTest, ModelNamesReachNoFilesOutsideTheGamePaths)
{
    m_Dir.Write("outside/hero_faces.pre", "");
    WritePresetFile("models/hero_faces.pre", "faces");
    m_Dir.Write("game/outside/hero_x.pre", "");
    g_pModelPresetGroups->SetPresetFileId(m_PresetFile);
    for (const std::string& name : {m_Dir.Game() + "/models/hero.pxo", std::string("../outside/hero.pxo"),
                                    std::string("models/../../outside/hero.pxo")})
    {
        CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
        g_pModelPresetGroups->AddModelPresetGroups(name.c_str(), pSet);
        EXPECT_EQ(GroupNames(pSet), std::vector<std::string>{}) << name;
    }
    // The same folder through the search path is found, with '\' as a separator too.
    CDmeAnimationSet* pSet = Make<CDmeAnimationSet>("set");
    g_pModelPresetGroups->AddModelPresetGroups("models\\hero.pxo", pSet);
    EXPECT_EQ(GroupNames(pSet), std::vector<std::string>{"faces"});
}

}  // namespace
