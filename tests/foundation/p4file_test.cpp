/*
 * Checks which answers a CP4File gives with a client, without one and in dummy mode, and which
 * calls reach the client. The factory creates the file objects, and the global p4 selects the
 * client: a recording fake, null, or the one loaded from a module. Both the global and the
 * factory's mode outlive a test, so the fixture resets them.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "foundation/interface.h"
#include "foundation/p4file.h"
#include "tests/fakes/fakep4.h"

namespace
{
class P4FileTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The fakes live on the stack of the test body, so a pointer left here would lead the next
        // test to a dead object.
        p4 = nullptr;
        g_p4factory->SetDummyMode(false);
    }
};

struct Answers
{
    bool bInDepot, bAdd, bEdit;
    bool operator==(const Answers&) const = default;
};

Answers Ask(const char* pPath)
{
    std::unique_ptr<CP4File> pFile(g_p4factory->CreateP4File(pPath));
    EXPECT_NE(pFile, nullptr);
    // A braced list is evaluated left to right, so the client hears query, add, edit in that
    // order, as the expected calls require.
    return {pFile->IsUnderVersionControl(), pFile->OpenForAdd(), pFile->OpenForEdit()};
}
}  // namespace

TEST_F(P4FileTest, DummyModeAndNoClientAnswerAlike)
{
    CFakeP4 client;
    client.depot = {"/d/known.fbx"};
    // The fake knows the file but refuses add and edit, the opposite of the clientless answers in
    // all three fields. A row therefore shows which side answered.
    client.addResult = client.editResult = false;
    struct Case
    {
        bool bDummy;
        bool bConnected;
        Answers expected;
        std::vector<std::string> calls;
    };
    // Dummy mode wins over a connected client: the first row expects no calls at all.
    const Case cases[] = {
        {true, true, {false, true, true}, {}},
        {true, false, {false, true, true}, {}},
        {false, false, {false, true, true}, {}},
        {false, true, {true, false, false}, {"query /d/known.fbx", "add /d/known.fbx", "edit /d/known.fbx"}},
    };
    for (const Case& c : cases)
    {
        client.calls.clear();
        g_p4factory->SetDummyMode(c.bDummy);
        p4 = c.bConnected ? &client : nullptr;
        Answers a = Ask("/d/known.fbx");
        EXPECT_EQ(a.bInDepot, c.expected.bInDepot) << c.bDummy << c.bConnected;
        EXPECT_EQ(a.bAdd, c.expected.bAdd) << c.bDummy << c.bConnected;
        EXPECT_EQ(a.bEdit, c.expected.bEdit) << c.bDummy << c.bConnected;
        EXPECT_EQ(client.calls, c.calls) << c.bDummy << c.bConnected;
    }
}

TEST_F(P4FileTest, ClientSeesThePathGivenAtCreation)
{
    CFakeP4 client;
    p4 = &client;
    std::string path = "/d/new.zef";
    std::unique_ptr<CP4File> pFile(g_p4factory->CreateP4File(path.c_str()));
    path = "/d/other";  // the object keeps its own copy
    EXPECT_FALSE(pFile->IsFileInPerforce());
    EXPECT_TRUE(pFile->Add());
    EXPECT_EQ(client.calls, (std::vector<std::string>{"query /d/new.zef", "add /d/new.zef"}));
}

TEST_F(P4FileTest, FactoryModeAndChangelist)
{
    CFakeP4 client;
    p4 = &client;
    // SetDummyMode answers the previous mode, hence false first and then true twice.
    EXPECT_FALSE(g_p4factory->SetDummyMode(true));
    EXPECT_TRUE(g_p4factory->SetDummyMode(true));
    // Dropped because dummy mode is on, although a client is connected. With the mode off, a null
    // p4 drops it as well.
    g_p4factory->SetChangelistDescription("ignored");
    EXPECT_TRUE(g_p4factory->SetDummyMode(false));
    g_p4factory->SetChangelistDescription("scenepress");
    p4 = nullptr;
    g_p4factory->SetChangelistDescription("nobody hears this");
    EXPECT_EQ(client.calls, (std::vector<std::string>{"changelist scenepress"}));
}

TEST_F(P4FileTest, ClientModuleKnowsNoDepot)
{
    ModuleHandle_t hModule = Module_Load("revctl.so");
    ASSERT_NE(hModule, nullptr);
    CreateInterfaceFn factories[] = {Module_GetFactory(hModule)};
    ConnectLayer2Interfaces(factories, 1);
    ASSERT_NE(p4, nullptr);
    g_p4factory->SetChangelistDescription("scenepress");
    // Without a client, add and edit would be true; three times false shows that the module's
    // client answered.
    EXPECT_EQ((Ask("/d/in.fbx")), (Answers{false, false, false}));
    // p4 refers to what the module's factory supplied, so it is disconnected before the module is
    // unloaded.
    DisconnectLayer2Interfaces();
    Module_Unload(hModule);
}
