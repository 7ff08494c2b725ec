/*
 * Runs the data model's clipboard against the real system clipboard. Each test hands KeyValues
 * trees to g_pDataModel, or plain text to the system clipboard, and then looks at both sides: the
 * trees that GetClipboardData lists and the text that SystemText reads. Both clipboards are global
 * state, so the fixture empties them before and after each test. The trees given to
 * SetClipboardData and AddToClipboardData belong to the clipboard from then on, so the tests
 * destroy just the tree that was built from system text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/clipboard.h"
#include "datamodel/datamodel.h"
#include "foundation/keyvalues.h"
#include "platform/public/isystemclipboard.h"

namespace
{
// Counts releases and remembers how many trees the last one covered; it leaves the trees alone, so
// dropping them stays the clipboard's job.
class CRecordingOwner final : public IDmClipboardOwner
{
public:
    void ReleaseClipboardData(CUtlVector<KeyValues*>& data) override
    {
        ++m_nReleases;
        m_nLastCount = data.Count();
    }
    int m_nReleases = 0;
    // Starts at -1 so that a release with an empty list, which gives 0, differs from no release at
    // all.
    int m_nLastCount = -1;
};

std::string SystemText()
{
    char text[16384];
    return GetSystemClipboard()->GetText(text, sizeof(text)) ? std::string(text) : std::string("<none>");
}

class ClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override { g_pDataModel->EmptyClipboard(); }
    void TearDown() override { g_pDataModel->EmptyClipboard(); }
};

TEST_F(ClipboardTest, OwnTreesRoundTripAndFirstTextGoesToTheSystem)
{
    CRecordingOwner owner;
    CUtlVector<KeyValues*> data;
    KeyValues* pFirst = new KeyValues("first", "text", "hello");
    KeyValues* pSecond = new KeyValues("second", "text", "other");
    data.AddToTail(pFirst);
    data.AddToTail(pSecond);
    g_pDataModel->SetClipboardData(data, &owner);
    EXPECT_TRUE(g_pDataModel->HasClipboardData());
    EXPECT_EQ(SystemText(), "hello");

    CUtlVector<KeyValues*> out;
    out.AddToTail(nullptr);  // emptied first
    g_pDataModel->GetClipboardData(out);
    ASSERT_EQ(out.Count(), 2);
    EXPECT_EQ(out[0], pFirst);
    EXPECT_EQ(out[1], pSecond);

    g_pDataModel->AddToClipboardData(new KeyValues("third", "text", "later"));
    EXPECT_EQ(SystemText(), "hello");  // always the first tree's text

    // An empty set drops the trees (the owner hears first) and clears the system clipboard.
    CUtlVector<KeyValues*> none;
    g_pDataModel->SetClipboardData(none);
    EXPECT_EQ(owner.m_nReleases, 1);
    // Two trees came from the set and one from the later add, so the owner is told of all three.
    EXPECT_EQ(owner.m_nLastCount, 3);
    EXPECT_FALSE(g_pDataModel->HasClipboardData());
    EXPECT_EQ(SystemText(), "<none>");
}

TEST_F(ClipboardTest, FirstTreeWithoutTextLeavesSystemClipboardEmpty)
{
    CUtlVector<KeyValues*> data;
    data.AddToTail(new KeyValues("first", "other", "x"));
    g_pDataModel->SetClipboardData(data);
    EXPECT_EQ(SystemText(), "<none>");
}

TEST_F(ClipboardTest, SystemTextComesBackAsOneTreeOwnedByTheCaller)
{
    // 9000 characters go in and the first 8191 are expected back, so long text is cut and not
    // refused.
    const std::string longText(9000, 'a');
    struct Case
    {
        std::string put;
        std::string expected;
    };
    const Case cases[] = {{"pasted", "pasted"}, {longText, longText.substr(0, 8191)}};
    for (const Case& c : cases)
    {
        GetSystemClipboard()->SetText(c.put.c_str(), true);
        CUtlVector<KeyValues*> out;
        g_pDataModel->GetClipboardData(out);
        ASSERT_EQ(out.Count(), 1);
        EXPECT_STREQ(out[0]->GetName(), "ClipBoard");
        EXPECT_EQ(std::string(out[0]->GetString("text")), c.expected);
        // A tree made from system text is not kept by the clipboard: the caller destroys it, and
        // HasClipboardData stays false.
        out[0]->Destroy();
        EXPECT_FALSE(g_pDataModel->HasClipboardData());
    }
}

TEST_F(ClipboardTest, TreesHandedBackInAreKeptNotFreed)
{
    CRecordingOwner owner;
    CUtlVector<KeyValues*> data;
    KeyValues* pTree = new KeyValues("first", "text", "hello");
    data.AddToTail(pTree);
    g_pDataModel->SetClipboardData(data, &owner);
    // The same tree added again is still listed once, so it is destroyed once.
    g_pDataModel->AddToClipboardData(pTree);

    // The list GetClipboardData hands out, set again: its trees must survive the drop.
    CUtlVector<KeyValues*> out;
    g_pDataModel->GetClipboardData(out);
    ASSERT_EQ(out.Count(), 1);
    g_pDataModel->SetClipboardData(out);
    // The owner still hears of the release even though the same tree goes straight back in.
    EXPECT_EQ(owner.m_nReleases, 1);
    g_pDataModel->GetClipboardData(out);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0], pTree);
    EXPECT_STREQ(out[0]->GetString("text"), "hello");
    EXPECT_EQ(SystemText(), "hello");
}

TEST_F(ClipboardTest, NothingAnywhereGivesNothing)
{
    CUtlVector<KeyValues*> out;
    g_pDataModel->GetClipboardData(out);
    EXPECT_EQ(out.Count(), 0);
}
}  // namespace
