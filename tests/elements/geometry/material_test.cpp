/*
 * Checks how a material element turns its name into a material of the current material system, and
 * how long it keeps the answer. The fixture points the global g_pShadeKit at a fake that logs
 * lookups, so counting log lines tells a kept answer from a new request. The tests set a name, ask
 * for the material, then change the name or the system and ask again. The last test replaces the
 * fake with the material system of a loaded module.
 */
#include <algorithm>
#include <string>

#include "elements/geometry/dmematerial.h"
#include "foundation/connectlists.h"
#include "foundation/interface.h"
#include "tests/elements/elementtest.h"
#include "tests/fakes/fakeshadekit.h"

namespace
{

class MaterialTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        g_pShadeKit = &m_ShadeKit;
    }
    void TearDown() override
    {
        // Cleared first, so the global does not point at the fake while the base fixture shuts
        // down or after m_ShadeKit is destroyed.
        g_pShadeKit = nullptr;
        ElementTest::TearDown();
    }
    int Lookups(const std::string& name) const
    {
        // Whole log lines are compared, so the name "a" counts "find a -" but not the lookup of a
        // longer name starting with it.
        return int(std::count(m_ShadeKit.calls.begin(), m_ShadeKit.calls.end(), "find " + name + " -"));
    }
    int UndoRecords() const
    {
        CUtlVector<DmUndoRecordInfo> info;
        g_pDataModel->GetUndoInfo(info);
        return info.Count();
    }

    CFakeShadeKit m_ShadeKit;
};

TEST_F(MaterialTest, NamesAreNeverNull)
{
    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    ASSERT_NE(pMaterial->GetMaterialName(), nullptr);
    EXPECT_STREQ(pMaterial->GetMaterialName(), "");
    EXPECT_EQ(pMaterial->AttributeCount(), 2);
    pMaterial->SetMaterial("metal/rusty");
    EXPECT_STREQ(pMaterial->GetValue<CUtlString>("mtlName").Get(), "metal/rusty");
    pMaterial->SetMaterial(nullptr);
    EXPECT_STREQ(pMaterial->GetMaterialName(), "");
}

TEST_F(MaterialTest, SettingTheSameNameRecordsNothing)
{
    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    // Set before undo is switched on, so that this first change stays out of the counts below.
    pMaterial->SetMaterial("a");
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("same", "same");
    pMaterial->SetMaterial("a");
    g_pDataModel->PopUndo();
    EXPECT_EQ(UndoRecords(), 0);
    g_pDataModel->PushUndo("other", "other");
    pMaterial->SetMaterial("b");
    g_pDataModel->PopUndo();
    EXPECT_EQ(UndoRecords(), 1);
    g_pDataModel->ClearUndo();
}

TEST_F(MaterialTest, LookupsAreCachedUntilAResolveSeesANewName)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CFakeMaterial* pB = m_ShadeKit.Add("b");
    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    pMaterial->SetMaterial("a");
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pA);
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pA);
    EXPECT_EQ(Lookups("a"), 1);

    pMaterial->SetMaterial("b");
    // The new name alone does not drop the kept material; Resolve has to see the change first.
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pA);
    pMaterial->Resolve();
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pB);
    EXPECT_EQ(Lookups("b"), 1);

    // A resolve without a name change keeps the material.
    pMaterial->ClearChangedFlags();
    // With the flags cleared, the name no longer counts as changed, so "b" stays at one lookup.
    pMaterial->Resolve();
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pB);
    EXPECT_EQ(Lookups("b"), 1);
    EXPECT_EQ(pB->refs, 0);  // held without a reference

    // An unknown name is asked for again each time.
    pMaterial->SetMaterial("missing");
    pMaterial->Resolve();
    EXPECT_EQ(pMaterial->GetCachedMaterial(), nullptr);
    EXPECT_EQ(pMaterial->GetCachedMaterial(), nullptr);
    EXPECT_EQ(Lookups("missing"), 2);
}

// The name's edits, their undo and redo reach the kept material through the framework's pass.
TEST_F(MaterialTest, KeptMaterialFollowsTheNameThroughUndoAndRedo)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CFakeMaterial* pB = m_ShadeKit.Add("b");
    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    pMaterial->SetMaterial("a");
    // The list of operators is empty, yet the pass still resolves the element, so this test never
    // calls Resolve itself.
    RunOperators({});
    ASSERT_EQ(pMaterial->GetCachedMaterial(), pA);

    EditUndoRedo([&] { pMaterial->SetMaterial("b"); },
                 [&](const char* pStep, bool bRenamed) {
                     RunOperators({});
                     EXPECT_EQ(pMaterial->GetCachedMaterial(), bRenamed ? pB : pA) << pStep;
                 });
}

// A kept material belongs to the material system that answered: without one there is none, and
// another one is asked anew.
TEST_F(MaterialTest, KeptMaterialGoesWithItsMaterialSystem)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    pMaterial->SetMaterial("a");
    ASSERT_EQ(pMaterial->GetCachedMaterial(), pA);

    g_pShadeKit = nullptr;
    EXPECT_EQ(pMaterial->GetCachedMaterial(), nullptr);
    CFakeShadeKit other;
    CFakeMaterial* pOtherA = other.Add("a");
    g_pShadeKit = &other;
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pOtherA);
    // Set back before other goes out of scope, so the global does not point at a destroyed fake.
    // The answer from other is not carried over: the same name gives pA again.
    g_pShadeKit = &m_ShadeKit;
    EXPECT_EQ(pMaterial->GetCachedMaterial(), pA);
}

TEST_F(MaterialTest, FilesKeepTheNameOnly)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CDmeMaterial* pMaterial = Make<CDmeMaterial>("skin");
    pMaterial->SetMaterial("a");
    ASSERT_EQ(pMaterial->GetCachedMaterial(), pA);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmeMaterial* pRead = static_cast<CDmeMaterial*>(SaveAndReload(pMaterial, pEncoding));
        ASSERT_NE(pRead, nullptr);
        EXPECT_TRUE(TreesMatch(pMaterial, pRead, false));
        // Still two attributes, as on a new element: the material pMaterial had already looked up
        // did not reach the file.
        EXPECT_EQ(pRead->AttributeCount(), 2);
        // The log runs on through both encodings, so the count is compared with its value just
        // before the request.
        const int nBefore = Lookups("a");
        EXPECT_EQ(pRead->GetCachedMaterial(), pA);
        EXPECT_EQ(Lookups("a"), nBefore + 1) << pEncoding;
    }
}

// The material system the converter loads answers every name, each with a material of its own.
TEST_F(MaterialTest, TheLoadedMaterialSystemAnswersEachName)
{
    const ModuleHandle_t hModule = Module_Load("shadekit.so");
    CreateInterfaceFn factory = Module_GetFactory(hModule);
    ASSERT_NE(factory, nullptr);
    g_pShadeKit = static_cast<IShadeKit*>(factory(SHADEKIT_INTERFACE_VERSION, nullptr));
    ASSERT_NE(g_pShadeKit, nullptr);

    CDmeMaterial* pFirst = Make<CDmeMaterial>("first");
    CDmeMaterial* pSecond = Make<CDmeMaterial>("second");
    CDmeMaterial* pAgain = Make<CDmeMaterial>("again");
    pFirst->SetMaterial("models/never_made");
    pSecond->SetMaterial("models/also_missing");
    pAgain->SetMaterial("models/never_made");
    IMaterial* pMaterial = pFirst->GetCachedMaterial();
    ASSERT_NE(pMaterial, nullptr);
    EXPECT_NE(pSecond->GetCachedMaterial(), nullptr);
    EXPECT_NE(pSecond->GetCachedMaterial(), pMaterial);
    EXPECT_EQ(pAgain->GetCachedMaterial(), pMaterial);

    // The material system comes from the module, so the global must let go of it before the
    // unload.
    g_pShadeKit = nullptr;
    Module_Unload(hModule);
}

}  // namespace
