/*
 * Exercises how the data model maps file names to ids, counts the elements of a file, and treats
 * handles and reference records when a file is unloaded, removed or collected. The first tests
 * work on names and ids alone. The later ones start from a link between two files: a holder
 * element in one refers through an attribute to a target with a fixed id in the other. They all
 * share the global g_DataModel, so ids and elements outlive a call until a test or its fixture
 * removes them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/datamodel/dmtestelements.h"

namespace
{

// Yields an empty string if getcwd fails; the relative cases would then expect paths straight
// under the root.
std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

TEST(NormalizeFileName, Forms)
{
    const std::string cwd = Cwd();
    struct Case
    {
        const char* pInput;
        std::string expected;
    };
    const Case cases[] = {
        {"/data/Models/A.zef", "/data/Models/A.zef"},          // case kept
        {"/data/models/a.zef", "/data/models/a.zef"},
        {"\\data\\models\\a.zef", "/data/models/a.zef"},       // either separator
        {"/data//models/./x/../a.zef", "/data/models/a.zef"},  // doubles, dots
        {"/data/models/", "/data/models"},
        {"/../../a.zef", "/a.zef"},                            // ".." stops at the root
        {"/", "/"},
        {"rel/b.zef", cwd + "/rel/b.zef"},                     // made absolute
        {"./rel/../c.zef", cwd + "/c.zef"},
    };
    for (const Case& c : cases)
    {
        char out[4096];
        ASSERT_TRUE(NormalizeFileName(c.pInput, out, sizeof(out))) << c.pInput;
        EXPECT_EQ(std::string(out), c.expected) << c.pInput;
    }

    // The name has 16 characters and needs 17 bytes with its terminator, so 8 bytes cannot hold
    // it.
    char small[8];
    EXPECT_FALSE(NormalizeFileName("/a/long/name.zef", small, sizeof(small)));
    // A name that does not fit leaves an empty string, not a cut-off path that could be mistaken
    // for another file.
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(NormalizeFileName(nullptr, small, sizeof(small)));
}

using FileIdTest = DataModelTest;

TEST_F(FileIdTest, NamesMapToIdsByNormalisedName)
{
    const DmFileId_t upper = g_DataModel.FindOrCreateFileId("/dmtests/files/A.zef");
    const DmFileId_t lower = g_DataModel.FindOrCreateFileId("/dmtests/files/a.zef");
    EXPECT_NE(upper, lower);  // case-sensitive file systems: two files
    // Lookup normalises its argument as well: backslashes turn into slashes and "sub\.." folds
    // away, which leaves the name stored for upper.
    EXPECT_EQ(g_DataModel.FindFileId("\\dmtests\\files\\sub\\..\\A.zef"), upper);
    EXPECT_EQ(g_DataModel.FindOrCreateFileId("/dmtests//files/./A.zef"), upper);
    EXPECT_STREQ(g_DataModel.GetFileName(upper), "/dmtests/files/A.zef");
    EXPECT_EQ(g_DataModel.FindFileId("/dmtests/files/never.zef"), DMFILEID_INVALID);
    EXPECT_EQ(g_DataModel.FindOrCreateFileId(""), DMFILEID_INVALID);
    EXPECT_EQ(g_DataModel.FindOrCreateFileId(nullptr), DMFILEID_INVALID);

    // A known file without a format gives an empty string; once its id is removed the same call
    // gives null, as checked at the end.
    EXPECT_STREQ(g_DataModel.GetFileFormat(upper), "");
    g_DataModel.SetFileFormat(upper, "model");
    EXPECT_STREQ(g_DataModel.GetFileFormat(upper), "model");

    // Unloading keeps the name bound to its id. Asking for the name again returns the same id and
    // marks the file as loaded.
    g_DataModel.UnloadFile(upper);
    EXPECT_FALSE(g_DataModel.IsFileLoaded(upper));
    EXPECT_EQ(g_DataModel.FindOrCreateFileId("/dmtests/files/A.zef"), upper);
    EXPECT_TRUE(g_DataModel.IsFileLoaded(upper));

    // Removal, unlike unloading, forgets the name, so this has to follow every check that still
    // needs it.
    g_DataModel.RemoveFileId(upper);
    g_DataModel.RemoveFileId(lower);
    EXPECT_EQ(g_DataModel.GetFileName(upper), nullptr);
    EXPECT_EQ(g_DataModel.GetFileFormat(upper), nullptr);
    EXPECT_EQ(g_DataModel.GetFileRoot(upper), DMELEMENT_HANDLE_INVALID);
    EXPECT_FALSE(g_DataModel.IsFileLoaded(upper));
}

TEST_F(FileIdTest, ElementCountsFollowElements)
{
    const DmFileId_t other = g_DataModel.FindOrCreateFileId("/dmtests/files/other.zef");
    CDmElement* pA = CreateElement();
    Create();
    EXPECT_EQ(g_DataModel.NumElementsInFile(m_File), 2);
    // Moving an element between files takes it out of one count and into the other: 2 and 0 become
    // 1 and 1.
    pA->SetFileIdValue(other);
    EXPECT_EQ(g_DataModel.NumElementsInFile(m_File), 1);
    EXPECT_EQ(g_DataModel.NumElementsInFile(other), 1);
    // With undo on, a destroyed element can be kept for restoring; turning it off first makes the
    // destruction final.
    g_DataModel.SetUndoEnabled(false);
    g_DataModel.DestroyElement(pA->GetHandle());
    EXPECT_EQ(g_DataModel.NumElementsInFile(other), 0);
    g_DataModel.RemoveFileId(m_File);
    EXPECT_EQ(g_DataModel.NumElementsInFile(m_File), 0);
    g_DataModel.RemoveFileId(other);
}

// A file whose element is referred to from an element of another file.
class UnloadTest : public DataModelTest
{
protected:
    // The base set-up has to run first, because the target is created in m_File.
    void SetUp() override
    {
        DataModelTest::SetUp();
        m_Other = g_DataModel.FindOrCreateFileId("/dmtests/unload/other.zef");
        m_hHolder = g_DataModel.CreateElement("DmElement", "holder", m_Other);
        m_pRef = g_DataModel.GetElement(m_hHolder)->AddAttribute("ref", AT_ELEMENT);
        m_Id.m_Value[0] = 0x77;
        m_Id.m_Value[1] = 0x01;
        // Passing the id explicitly lets the tests look the target up, or create it again, under
        // the same id after an unload.
        m_hTarget = g_DataModel.CreateElement("DmeTestBase", "target", m_File, &m_Id);
        m_pRef->SetValue(m_hTarget);
    }
    void TearDown() override
    {
        g_DataModel.RemoveFileId(m_Other);
        DataModelTest::TearDown();
    }

    DmFileId_t m_Other = DMFILEID_INVALID;
    DmElementHandle_t m_hHolder = DMELEMENT_HANDLE_INVALID;
    DmElementHandle_t m_hTarget = DMELEMENT_HANDLE_INVALID;
    // Owned by the holder element, so it must not be used once the holder is destroyed or
    // collected.
    CDmAttribute* m_pRef = nullptr;
    DmUniqueId_t m_Id{};
};

TEST_F(UnloadTest, ReferencedHandleStaysReservedAndReloadRelinks)
{
    const DmElementHandle_t hLoose = Create("DmElement", "unreferenced");
    const std::string fileName = g_DataModel.GetFileName(m_File);
    g_DataModel.UnloadFile(m_File);

    EXPECT_EQ(g_DataModel.GetElement(m_hTarget), nullptr);
    EXPECT_EQ(g_DataModel.GetElement(hLoose), nullptr);
    // The attribute keeps its handle value although the element behind it is gone; that is what
    // lets a reload relink it.
    EXPECT_EQ(m_pRef->GetValue<DmElementHandle_t>(), m_hTarget);
    EXPECT_EQ(g_DataModel.NumElementsInFile(m_File), 0);
    // The reserved handle still knows who refers to it.
    EXPECT_EQ(g_DataModel.GetAttribute(g_DataModel.FirstAttributeReferencingElement(m_hTarget)), m_pRef);
    EXPECT_EQ(g_DataModel.FindOrCreateElementHandle(m_Id), m_hTarget);

    // Loading an element with the id brings the handle and the record back.
    EXPECT_EQ(g_DataModel.FindOrCreateFileId(fileName.c_str()), m_File);
    const DmElementHandle_t hReloaded = g_DataModel.CreateElement("DmeTestBase", "reloaded", m_File, &m_Id);
    EXPECT_EQ(hReloaded, m_hTarget);
    // The attribute was not set again: it reaches the new element because that element took over
    // the reserved handle.
    EXPECT_STREQ(m_pRef->GetValueElement<CDmElement>()->GetName(), "reloaded");
    EXPECT_EQ(g_DataModel.GetAttribute(g_DataModel.FirstAttributeReferencingElement(hReloaded)), m_pRef);

    // Letting go of the last reference unregisters the attribute.
    m_pRef->SetValue(DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hReloaded), nullptr);
}

// An id can reserve one handle, yet here two referenced elements share the id when their file is
// unloaded.
TEST_F(UnloadTest, OneReservedHandlePerId)
{
    // A second element under the target's id, also referred to from the other file.
    const DmElementHandle_t hTwin = g_DataModel.CreateElement("DmElement", "twin", m_File, &m_Id);
    CDmAttribute* pTwinRef = g_DataModel.GetElement(m_hHolder)->AddAttribute("twin", AT_ELEMENT);
    pTwinRef->SetValue(hTwin);
    g_DataModel.UnloadFile(m_File);

    // Which of the two keeps the id depends on where their handles lie in the table (slots are
    // reused); the other one is dropped with its references.
    const DmElementHandle_t hKept = g_DataModel.FindOrCreateElementHandle(m_Id);
    ASSERT_TRUE(hKept == m_hTarget || hKept == hTwin);
    const DmElementHandle_t hDropped = hKept == m_hTarget ? hTwin : m_hTarget;
    CDmAttribute* pKeptRef = hKept == m_hTarget ? m_pRef : pTwinRef;
    CDmAttribute* pDroppedRef = hKept == m_hTarget ? pTwinRef : m_pRef;
    EXPECT_EQ(g_DataModel.GetAttribute(g_DataModel.FirstAttributeReferencingElement(hKept)), pKeptRef);
    EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hDropped), nullptr);
    // Letting go of the dropped one touches no other record.
    pDroppedRef->SetValue(DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.GetAttribute(g_DataModel.FirstAttributeReferencingElement(hKept)), pKeptRef);
}

TEST_F(UnloadTest, DroppedEntryFreesTheHandleForGood)
{
    // The unload comes first, so that clearing the attribute releases a reserved entry and not a
    // loaded element.
    g_DataModel.UnloadFile(m_File);
    m_pRef->SetValue(DMELEMENT_HANDLE_INVALID);  // queues the unloaded entry
    g_DataModel.DeleteUnreferencedElements();
    // The id is forgotten: a new element with it gets a new handle, and the old one never matches.
    const DmElementHandle_t hNew = g_DataModel.CreateElement("DmElement", "new", m_File, &m_Id);
    // If the old handle were given out again, stale copies of it would reach an unrelated element.
    EXPECT_NE(hNew, m_hTarget);
    EXPECT_EQ(g_DataModel.GetElement(m_hTarget), nullptr);
}

TEST_F(UnloadTest, WeakHandlesDoNotKeepLoadedElements)
{
    // Clears the attribute's reference, so that handle counts alone decide whether the target
    // survives.
    m_pRef->SetValue(DMELEMENT_HANDLE_INVALID);
    g_DataModel.AddHandleReference(m_hTarget, false);
    g_DataModel.AddHandleReference(m_hTarget, true);
    g_DataModel.ReleaseHandleReference(m_hTarget, false);  // a weak release queues nothing
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_NE(g_DataModel.GetElement(m_hTarget), nullptr);
    // Now one weak and no strong reference remain after the release below, and the element goes;
    // before, one strong and no weak reference kept it.
    g_DataModel.AddHandleReference(m_hTarget, false);
    g_DataModel.ReleaseHandleReference(m_hTarget, true);
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_EQ(g_DataModel.GetElement(m_hTarget), nullptr);
}

TEST_F(UnloadTest, CountsDoNotWrapAtSixteenBits)
{
    for (int i = 0; i < 70000; ++i)
        g_DataModel.KeepElementAlive(m_hTarget);
    m_pRef->SetValue(DMELEMENT_HANDLE_INVALID);
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_NE(g_DataModel.GetElement(m_hTarget), nullptr);
    // A 16-bit count would wrap to 70000 - 65536 = 4464, which is still above zero and would keep
    // the element alive, so the exact value has to be compared.
    EXPECT_EQ(g_DataModel.FindElementReference(m_hTarget)->m_nStrongHandleCount, 70000u);
}

TEST_F(UnloadTest, CollectionAfterTheEditPass)
{
    // root -> child; orphan reached by nothing; kept held by a strong handle.
    CDmElement* pRoot = CreateElement("DmElement", "root");
    const DmElementHandle_t hChild = Create("DmElement", "child");
    const DmElementHandle_t hOrphan = Create("DmElement", "orphan");
    const DmElementHandle_t hKept = Create("DmElement", "kept");
    pRoot->AddAttribute("child", AT_ELEMENT)->SetValue(hChild);
    g_DataModel.SetFileRoot(m_File, pRoot->GetHandle());
    // Holds its strong reference until the end of the test, past the collection.
    CDmStrongElementHandle strong(hKept);
    const DmElementHandle_t hLoose = CreateLoose();  // no file: never collected

    g_DataModel.ClearUndo();
    EXPECT_NE(g_DataModel.GetElement(hOrphan), nullptr);  // nothing until the pass runs
    // Returning to the edit phase runs the collection. It judges by reach from a file's root or by
    // a strong handle; a reference from an unreached element does not count.
    g_pDmElementFramework->BeginEdit();

    EXPECT_NE(g_DataModel.GetElement(pRoot->GetHandle()), nullptr);
    EXPECT_NE(g_DataModel.GetElement(hChild), nullptr);
    EXPECT_NE(g_DataModel.GetElement(hKept), nullptr);
    EXPECT_NE(g_DataModel.GetElement(hLoose), nullptr);
    EXPECT_EQ(g_DataModel.GetElement(hOrphan), nullptr);
    // The target of the other file is held by its holder, but no root reaches either.
    EXPECT_EQ(g_DataModel.GetElement(m_hTarget), nullptr);
    EXPECT_EQ(g_DataModel.GetElement(m_hHolder), nullptr);
}

TEST_F(UnloadTest, CollectionPassesThroughMarkedElementsOutsideFiles)
{
    // root -> loose (no file, mark left set by an earlier walk) -> child of the file.
    CDmElement* pRoot = CreateElement("DmElement", "root");
    const DmElementHandle_t hLoose = CreateLoose();
    const DmElementHandle_t hChild = Create("DmElement", "child");
    pRoot->AddAttribute("loose", AT_ELEMENT)->SetValue(hLoose);
    g_DataModel.GetElement(hLoose)->AddAttribute("child", AT_ELEMENT)->SetValue(hChild);
    g_DataModel.SetFileRoot(m_File, pRoot->GetHandle());
    // A walk that took this stale mark for "already visited" would stop here and lose the child
    // behind it.
    g_DataModel.GetElement(hLoose)->SetMarked(true);

    g_DataModel.ClearUndo();
    g_pDmElementFramework->BeginEdit();

    EXPECT_NE(g_DataModel.GetElement(hLoose), nullptr);
    // The telling check: the loose element survives anyway for having no file, but the child
    // belongs to one and depends on the walk passing through.
    EXPECT_NE(g_DataModel.GetElement(hChild), nullptr);
}

TEST_F(UnloadTest, RemoveFileIdDropsElementsAndRecords)
{
    g_DataModel.RemoveFileId(m_File);
    EXPECT_EQ(g_DataModel.GetElement(m_hTarget), nullptr);
    // Unlike after an unload, no record stays reserved, even though the holder in the other file
    // still exists.
    EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(m_hTarget), nullptr);
    EXPECT_EQ(g_DataModel.GetFileName(m_File), nullptr);
    // Gives m_File a live id again before the fixture is torn down.
    m_File = g_DataModel.FindOrCreateFileId("/dmtests/unload/recreated.zef");
}

}  // namespace
