/*
 * Checks how CMaterialRef acquires, swaps and drops its reference on a material. Each test
 * installs a fake material system through the global g_pShadeKit, drives a holder, then compares
 * the fake's reference counts and, in most tests, its ordered call log.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "foundation/materialref.h"
#include "tests/fakes/fakeshadekit.h"

namespace
{
class MaterialRefTest : public ::testing::Test
{
protected:
    void SetUp() override { g_pShadeKit = &m_ShadeKit; }
    // Holders local to a test body are destroyed before this runs, so their destructors still
    // reach the fake unless the test cleared the pointer itself.
    void TearDown() override { g_pShadeKit = nullptr; }
    CFakeShadeKit m_ShadeKit;
};
}  // namespace

TEST_F(MaterialRefTest, HoldsOneReferenceAcrossInits)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CFakeMaterial* pB = m_ShadeKit.Add("b");
    {
        CMaterialRef ref("a", "World textures", false);
        EXPECT_EQ(ref.Get(), pA);
        EXPECT_EQ(pA->refs, 1);
        ref.Init("a", "World textures");  // same material: no second reference
        EXPECT_EQ(pA->refs, 1);
        ref.Init("b", nullptr);
        EXPECT_EQ(pA->refs, 0);
        EXPECT_EQ(pB->refs, 1);
        ref.Init("missing", nullptr);
        EXPECT_EQ(ref.Get(), nullptr);
        EXPECT_EQ(pB->refs, 0);
        ref.Init("b", nullptr);
    }
    EXPECT_EQ(pB->refs, 0);
    // "-" stands for a null group name. On a swap the new material is looked up before the old one
    // is released: "find b", "is-error b", "decref a", "incref b". The last "decref b" comes from
    // the destructor.
    EXPECT_EQ(m_ShadeKit.calls,
              (std::vector<std::string>{"find a World textures", "is-error a", "incref a", "find a World textures complain",
                                        "is-error a", "find b - complain", "is-error b", "decref a", "incref b",
                                        "find missing - complain", "decref b", "find b - complain", "is-error b",
                                        "incref b", "decref b"}));
}

TEST_F(MaterialRefTest, CreatedMaterialKeepsTheCreatorsReference)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CMaterialRef ref("a");
    KeyValues* pDesc = reinterpret_cast<KeyValues*>(&ref);  // opaque to the holder
    IMaterial* pMade = ref.CreateFromKeyValues("__made", pDesc);
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(ref.Get(), pMade);
    EXPECT_EQ(pA->refs, 0);
    EXPECT_EQ(m_ShadeKit.descriptions, std::vector<KeyValues*>{pDesc});
    // Still one: the holder takes over the creator's reference without adding its own, so a single
    // release brings it to zero.
    EXPECT_EQ(m_ShadeKit.created[0]->refs, 1);

    ref.Release(true);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(m_ShadeKit.created[0]->refs, 0);
    EXPECT_TRUE(m_ShadeKit.created[0]->deleted);
}

TEST_F(MaterialRefTest, ReleaseKeepsMaterialUnlessAsked)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    CMaterialRef ref("a");
    ref.Release();
    EXPECT_EQ(pA->refs, 0);
    EXPECT_FALSE(pA->deleted);
    m_ShadeKit.calls.clear();
    ref.Release(true);  // already empty
    CMaterialRef empty;
    empty.Release(true);
    EXPECT_TRUE(m_ShadeKit.calls.empty());
}

TEST_F(MaterialRefTest, NothingIsCalledWithoutAMaterialSystem)
{
    CFakeMaterial* pA = m_ShadeKit.Add("a");
    {
        CMaterialRef ref("a");
        g_pShadeKit = nullptr;
        // Drops the constructor's entries, so the final check covers only calls made while the
        // pointer is null, the destructor included.
        m_ShadeKit.calls.clear();
        ref.Init("b", nullptr);
        EXPECT_EQ(ref.CreateFromKeyValues("c", nullptr), nullptr);
        ref.Release(true);
        EXPECT_EQ(ref.Get(), pA);
    }
    EXPECT_TRUE(m_ShadeKit.calls.empty());
    // The count stays at one because the destructor had no system through which to release it.
    EXPECT_EQ(pA->refs, 1);
}
