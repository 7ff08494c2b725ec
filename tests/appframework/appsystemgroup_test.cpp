/*
 * Checks the life cycle of an application system group: the order of its stages, what happens when
 * one fails, and how systems and modules are found. Fake systems and a test group write each call
 * to one shared log, which the tests compare with the exact expected sequence. The group obtains
 * its fakes through FakeFactory, so a test fills g_Factory before it runs or creates a group. The
 * fixture empties both globals for each test and captures warnings. The module tests use real
 * shared libraries instead.
 */
#include "appframework/appsystemgroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appframework/logginglisteners.h"
#include "tests/logcapture.h"
#include "platform/public/ip4.h"

namespace
{
std::vector<std::string> g_Log;

// A system that logs every stage call and can be told to fail one.
class CFakeSystem final : public IAppSystem
{
public:
    CFakeSystem(const char* pName, bool bFailConnect = false, bool bFailInit = false, const char* pAlias = nullptr)
        : m_pName(pName), m_bFailConnect(bFailConnect), m_bFailInit(bFailInit), m_pAlias(pAlias)
    {
    }
    bool Connect(CreateInterfaceFn factory) override
    {
        g_Log.push_back(std::string("connect ") + m_pName);
        // Kept so that a test can compare what the group handed over with the group's own factory.
        m_Factory = factory;
        return !m_bFailConnect;
    }
    void Disconnect() override { g_Log.push_back(std::string("disconnect ") + m_pName); }
    void* QueryInterface(const char* pName) override
    {
        // Answers only to the alias, not to the system's own name, so a lookup that succeeds
        // through the alias must have come through this query.
        return m_pAlias && pName && strcmp(pName, m_pAlias) == 0 ? this : nullptr;
    }
    int Init() override
    {
        g_Log.push_back(std::string("init ") + m_pName);
        return m_bFailInit ? INIT_FAILED : INIT_OK;
    }
    void Shutdown() override { g_Log.push_back(std::string("shutdown ") + m_pName); }

    CreateInterfaceFn m_Factory = nullptr;

private:
    const char* m_pName;
    bool m_bFailConnect;
    bool m_bFailInit;
    const char* m_pAlias;
};

// Maps interface names to fakes owned by the running test. It is global because the factory is a
// plain function and cannot carry state of its own.
std::map<std::string, IAppSystem*> g_Factory;

void* FakeFactory(const char* pName, int* pReturnCode)
{
    auto it = g_Factory.find(pName);
    void* pSystem = it == g_Factory.end() ? nullptr : it->second;
    // The return code is optional, so callers may pass null.
    if (pReturnCode)
        *pReturnCode = pSystem ? IFACE_OK : IFACE_FAILED;
    return pSystem;
}

// A group whose stages log and fail on request; its systems come from FakeFactory.
class CTestGroup final : public CAppSystemGroup
{
public:
    explicit CTestGroup(std::vector<const char*> systems, CAppSystemGroup* pParent = nullptr)
        : CAppSystemGroup(pParent), m_Systems(std::move(systems))
    {
    }
    bool Create() override
    {
        g_Log.push_back("Create");
        // All systems share one module entry that wraps FakeFactory. They are added in list order,
        // which the expected logs then show as connect and init order.
        const int nModule = AddModuleFactory(FakeFactory);
        for (const char* pName : m_Systems)
            AddSystem(nModule, pName);
        // The failure is reported after the systems were added, so a failed creation still leaves
        // systems for the shutdown stages to remove.
        return !m_bFailCreate;
    }
    bool PreInit() override
    {
        g_Log.push_back("PreInit");
        return !m_bFailPreInit;
    }
    int Main() override
    {
        g_Log.push_back("Main");
        // Running the child from inside Main nests one group's whole life in the other's main
        // stage, and the child's result becomes the parent's. The fixed 7 lets a test see that Run
        // passes Main's value through.
        if (m_pChild)
            return m_pChild->Run();
        return 7;
    }
    void PostShutdown() override { g_Log.push_back("PostShutdown"); }
    void Destroy() override { g_Log.push_back("Destroy"); }

    bool m_bFailCreate = false;
    bool m_bFailPreInit = false;
    CAppSystemGroup* m_pChild = nullptr;

private:
    std::vector<const char*> m_Systems;
};

class AppSystemGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The globals outlive each test, so leftovers would show up in the next one's log or point
        // to destroyed fakes.
        g_Log.clear();
        g_Factory.clear();
        // The shutdown stages reset the platform's listeners and register the current one.
        SetCurrentLoggingListener(&m_Capture);
    }
    void TearDown() override
    {
        // m_Capture is destroyed with the fixture, so the logging system must stop referring to it
        // before then. The current listener is replaced first, then the registered ones are reset
        // and the default is put back.
        SetCurrentLoggingListener(&CSimpleLoggingListener::s_SimpleLoggingListener);
        LoggingSystem_ResetCurrentLoggingState();
        LoggingSystem_RegisterLoggingListener(LoggingSystem_GetDefaultListener());
        g_Factory.clear();
    }

    CLogCapture m_Capture;
};

using Calls = std::vector<std::string>;
}  // namespace

// After a full run the group must be as empty as before it: no stage, no systems and no modules.
// Shutdown and disconnect each go through the systems in reverse, with PostShutdown between them.
TEST_F(AppSystemGroupTest, StagesRunInOrderAndShutDownInReverse)
{
    CFakeSystem a("A"), b("B");
    g_Factory = {{"A001", &a}, {"B001", &b}};
    CTestGroup group({"A001", "B001"});
    EXPECT_EQ(group.Run(), 7);
    EXPECT_EQ(g_Log, (Calls{"Create", "connect A", "connect B", "PreInit", "init A", "init B", "Main", "shutdown B",
                            "shutdown A", "PostShutdown", "disconnect B", "disconnect A", "Destroy"}));
    EXPECT_EQ(group.GetCurrentStage(), CAppSystemGroup::NONE);
    EXPECT_EQ(group.SystemCount(), 0);
    EXPECT_EQ(group.ModuleCount(), 0);
    EXPECT_EQ(a.m_Factory, CAppSystemGroup::GetFactory());
    EXPECT_EQ(m_Capture.Warnings(), "");
}

// Run returns -1 and stays at the failed stage without cleaning up; the caller then runs the
// shutdown stages, and what these do depends on how far start-up came. After a failed connection
// only Destroy is expected. After a failed PreInit or Init the systems are disconnected, but
// neither Shutdown nor PostShutdown is called.
TEST_F(AppSystemGroupTest, FailedStageStopsStartUpAndNamesTheSystem)
{
    struct Case
    {
        const char* name;
        bool failCreate, failConnectB, failPreInit, failInitB;
        int stage;
        Calls startup;
        const char* warning;
        Calls shutdown;  // what a later RunShutdownStages does at that stage
    };
    const Case cases[] = {
        {"create", true, false, false, false, CAppSystemGroup::CREATION, {"Create"}, "", {"Destroy"}},
        {"connect", false, true, false, false, CAppSystemGroup::CONNECTION,
         {"Create", "connect A", "connect B"}, "System (B001) failed during stage CONNECTION\n", {"Destroy"}},
        {"preinit", false, false, true, false, CAppSystemGroup::PREINITIALIZATION,
         {"Create", "connect A", "connect B", "PreInit"}, "",
         {"disconnect B", "disconnect A", "Destroy"}},
        {"init", false, false, false, true, CAppSystemGroup::INITIALIZATION,
         {"Create", "connect A", "connect B", "PreInit", "init A", "init B"},
         "System (B001) failed during stage INITIALIZATION\n", {"disconnect B", "disconnect A", "Destroy"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Log and warnings are cleared for each case because both are compared whole.
        g_Log.clear();
        m_Capture.Clear();
        // The fakes are declared before the group and so outlive it, since the group holds
        // pointers to them.
        CFakeSystem a("A"), b("B", c.failConnectB, c.failInitB);
        g_Factory = {{"A001", &a}, {"B001", &b}};
        CTestGroup group({"A001", "B001"});
        group.m_bFailCreate = c.failCreate;
        group.m_bFailPreInit = c.failPreInit;

        EXPECT_EQ(group.Run(), -1);
        EXPECT_EQ(g_Log, c.startup);  // no Main, no shutdown stages
        EXPECT_EQ(group.GetCurrentStage(), c.stage);
        EXPECT_EQ(m_Capture.Warnings(), c.warning);

        g_Log.clear();
        group.RunShutdownStages();
        EXPECT_EQ(g_Log, c.shutdown);
        EXPECT_EQ(group.SystemCount(), 0);
    }
}

// Create is called directly, so the lookup is tested without connecting or starting anything. The
// inner group finds its own system by name, then its parent's by name or alias. The search goes
// only upward: the outer group does not see the inner one's system.
TEST_F(AppSystemGroupTest, FindSystemByNameQueryAndParent)
{
    CFakeSystem outer("Outer", false, false, "OuterAlias001"), inner("Inner");
    g_Factory = {{"Outer001", &outer}, {"Inner001", &inner}};
    CTestGroup outerGroup({"Outer001"});
    CTestGroup innerGroup({"Inner001"}, &outerGroup);
    ASSERT_TRUE(outerGroup.Create());
    ASSERT_TRUE(innerGroup.Create());

    EXPECT_EQ(innerGroup.FindSystem("Inner001"), &inner);
    EXPECT_EQ(innerGroup.FindSystem("Outer001"), &outer);
    EXPECT_EQ(innerGroup.FindSystem("OuterAlias001"), &outer);
    EXPECT_EQ(innerGroup.FindSystem("Missing001"), nullptr);
    EXPECT_EQ(innerGroup.FindSystem(nullptr), nullptr);
    EXPECT_EQ(outerGroup.FindSystem("Inner001"), nullptr);
    // Names are exact: the dictionary compares case.
    EXPECT_EQ(innerGroup.FindSystem("inner001"), nullptr);
}

// The log shows the inner group's complete sequence, from Create to Destroy, between the outer
// group's Main and its shutdown.
TEST_F(AppSystemGroupTest, FactoryAsksTheRunningGroupAndNestedRunsRestoreIt)
{
    CFakeSystem outer("Outer"), inner("Inner");
    g_Factory = {{"Outer001", &outer}, {"Inner001", &inner}};
    CTestGroup outerGroup({"Outer001"});
    CTestGroup innerGroup({"Inner001"}, &outerGroup);
    outerGroup.m_pChild = &innerGroup;

    EXPECT_EQ(outerGroup.Run(), 7);
    // The inner systems were connected while the inner group ran: the factory found both.
    ASSERT_NE(inner.m_Factory, nullptr);
    EXPECT_EQ(g_Log, (Calls{"Create", "connect Outer", "PreInit", "init Outer", "Main", "Create", "connect Inner",
                            "PreInit", "init Inner", "Main", "shutdown Inner", "PostShutdown", "disconnect Inner",
                            "Destroy", "shutdown Outer", "PostShutdown", "disconnect Outer", "Destroy"}));

    ASSERT_TRUE(outerGroup.Create());
    outerGroup.RunShutdownStages();  // leaves the outer group current
    // The odd starting value shows that the factory really writes the code on failure.
    int nCode = -5;
    EXPECT_EQ(AppSystemFactory("Outer001", &nCode), nullptr);  // its systems are gone
    EXPECT_EQ(nCode, IFACE_FAILED);
    // Creating the group again is enough for the factory to find the system, because the outer
    // group is still the current one; no Run is needed.
    ASSERT_TRUE(outerGroup.Create());
    EXPECT_EQ(AppSystemFactory("Outer001", &nCode), &outer);
    EXPECT_EQ(nCode, IFACE_OK);
    EXPECT_EQ(AppSystemFactory("Outer001", nullptr), &outer);
}

// Spellings that differ only in case or in the missing extension give the same module index, so
// the library is held once. A different library gets an index of its own, which brings the count
// to two.
TEST_F(AppSystemGroupTest, ModulesAreReusedByNameIgnoringCaseAndExtension)
{
    CTestGroup group({});
    const int nFirst = group.LoadModule("revctl.so");
    ASSERT_GE(nFirst, 0);
    EXPECT_EQ(group.LoadModule("revctl.so"), nFirst);
    EXPECT_EQ(group.LoadModule("REVCTL.SO"), nFirst);
    EXPECT_EQ(group.LoadModule("revctl"), nFirst);
    const int nSecond = group.LoadModule("sp_testmodule.so");
    EXPECT_NE(nSecond, nFirst);
    EXPECT_EQ(group.ModuleCount(), 2);

    IAppSystem* pSystem = group.AddSystem(nFirst, P4_INTERFACE_VERSION);
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(group.FindSystem(P4_INTERFACE_VERSION), pSystem);
    // Still empty here, so the comparison of the full text further down covers just the failed
    // calls.
    EXPECT_EQ(m_Capture.Warnings(), "");

    // The failed load returns -1 and warns once. That index can be passed straight to AddSystem,
    // which returns null without a second message; an unknown interface in a loaded module does
    // warn.
    EXPECT_EQ(group.LoadModule("no_such_module.so"), -1);
    EXPECT_EQ(group.AddSystem(-1, P4_INTERFACE_VERSION), nullptr);  // no message for a failed load
    EXPECT_EQ(group.AddSystem(nFirst, "NoSuchInterface001"), nullptr);
    EXPECT_EQ(m_Capture.Warnings(), "AppFramework : Unable to load module no_such_module.so!\n"
                                    "AppFramework : Unable to create system NoSuchInterface001!\n");
    group.UnloadAllModules();
    EXPECT_EQ(group.ModuleCount(), 0);
}

// Factories are told apart by their function pointer, so adding the same one twice yields one
// entry. A null factory is refused with the same warning prefix as a failed load and leaves the
// count at one.
TEST_F(AppSystemGroupTest, FactoryModulesAreReusedByFunction)
{
    CTestGroup group({});
    const int nIndex = group.AddModuleFactory(FakeFactory);
    EXPECT_EQ(group.AddModuleFactory(FakeFactory), nIndex);
    EXPECT_EQ(group.AddModuleFactory(nullptr), -1);
    EXPECT_NE(m_Capture.Warnings().find("AppFramework : Unable to load module "), std::string::npos);
    EXPECT_EQ(group.ModuleCount(), 1);
}

// The list is worked through in order. The system added before the failure stays in the group, and
// the entry after it is not tried, which the absence of its name from the warnings confirms.
TEST_F(AppSystemGroupTest, AddSystemsStopsAtTheFirstFailure)
{
    CTestGroup group({});
    const AppSystemInfo_t systems[] = {
        {"revctl.so", P4_INTERFACE_VERSION},
        {"missing_module.so", "Missing001"},
        {"revctl.so", "NeverReached001"},
        {"", ""},
    };
    EXPECT_FALSE(group.AddSystems(systems));
    EXPECT_NE(group.FindSystem(P4_INTERFACE_VERSION), nullptr);
    EXPECT_EQ(group.SystemCount(), 1);
    EXPECT_NE(m_Capture.Warnings().find("Unable to load interface Missing001 from missing_module.so\n"),
              std::string::npos);
    EXPECT_EQ(m_Capture.Warnings().find("NeverReached001"), std::string::npos);

    const AppSystemInfo_t good[] = {{"revctl.so", P4_INTERFACE_VERSION}, {"", ""}};
    EXPECT_TRUE(group.AddSystems(good));
    // The second list names the same library again and reuses its entry; the module that failed to
    // load has left none behind.
    EXPECT_EQ(group.ModuleCount(), 1);
    group.UnloadAllModules();
}
