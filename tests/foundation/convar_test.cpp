/*
 * Checks console variables: the text, float and int forms of a value, the limits, change
 * callbacks, deferred changes, the global list and the service behind g_pCVar. A change goes in
 * through SetValue as text, float or int, and comes out through the getters, through RecordChange
 * into g_Calls, and through the service's records. The tests that need a service point g_pCVar at
 * one, and TearDown resets it. The fake service is declared before the variables that use it, so
 * it is destroyed after them.
 */
#include <cfloat>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "foundation/convar.h"
#include "tests/fakes/fakeappsystem.h"
#include "tests/logcapture.h"

namespace
{
// Holds the old text as a copy, because the pointer passed to a callback need not stay valid after
// the call.
struct CallbackCall
{
    IConVar* pVar;
    std::string oldText;
    float flOld;
};
std::vector<CallbackCall> g_Calls;

void RecordChange(IConVar* pVar, const char* pOld, float flOld)
{
    g_Calls.push_back({pVar, pOld, flOld});
}

// A console-variable service that answers "not now" on request and records what it is told.
class CFakeCvar final : public CFakeAppSystem<ICvar>
{
public:
    void RegisterConCommand(ConCommandBase*) override {}
    bool CanSetValuesNow() override { return m_bCanSet; }
    // The three overloads label their entries by type, so a test can see which form was handed
    // over. std::to_string writes floats with six decimals, hence "float 2.500000".
    void DeferSetValue(IConVar*, const char* pValue) override { deferred.push_back(std::string("text ") + pValue); }
    void DeferSetValue(IConVar*, float flValue) override { deferred.push_back("float " + std::to_string(flValue)); }
    void DeferSetValue(IConVar*, int nValue) override { deferred.push_back("int " + std::to_string(nValue)); }
    void InstallGlobalChangeCallback(FnChangeCallback_t) override {}
    void RemoveGlobalChangeCallback(FnChangeCallback_t) override {}
    void CallGlobalChangeCallbacks(IConVar* pVar, const char* pOld, float flOld) override
    {
        told.push_back({pVar, pOld, flOld});
    }

    bool m_bCanSet = true;
    std::vector<std::string> deferred;
    std::vector<CallbackCall> told;
};

class ConVarTest : public ::testing::Test
{
protected:
    void SetUp() override { g_Calls.clear(); }
    // The fake service lives on the stack of the test body and is gone by now, so the global must
    // not keep pointing to it.
    void TearDown() override { g_pCVar = nullptr; }
};

bool IsListed(const ConCommandBase* pVar)
{
    for (const ConCommandBase* p = ConCommandBase::GetCommands(); p; p = p->GetNext())
        if (p == pVar)
            return true;
    return false;
}
}  // namespace

TEST_F(ConVarTest, CreationReadsTheDefault)
{
    CLogCapture log;
    // 1e40 is beyond the float range and reads as infinity. The numbers are held at their largest
    // values, but the text stays as given.
    ConVar big("test_big", "1e40", 0);
    EXPECT_EQ(log.Warnings(), "ConVar(test_big) defined with infinite float value (1e40)\n");
    EXPECT_EQ(big.GetFloat(), FLT_MAX);
    EXPECT_EQ(big.GetInt(), INT32_MAX);
    EXPECT_STREQ(big.GetString(), "1e40");

    ConVar plain("test_plain", "-2.75", 0, "some help");
    EXPECT_EQ(plain.GetFloat(), -2.75f);
    // The fraction is cut off toward zero: -2.75 gives -2, not -3.
    EXPECT_EQ(plain.GetInt(), -2);
    EXPECT_STREQ(plain.GetHelpText(), "some help");
    EXPECT_STREQ(plain.GetName(), "test_plain");
    EXPECT_FALSE(plain.IsCommand());
    EXPECT_FALSE(plain.IsRegistered());

    // A null default and a missing help text both read back as empty strings, not null.
    ConVar nullDefault("test_null", nullptr, 0);
    EXPECT_STREQ(nullDefault.GetString(), "");
    EXPECT_STREQ(nullDefault.GetHelpText(), "");
    EXPECT_EQ(nullDefault.GetInt(), 0);
}

// The constructor adds FCVAR_DEVELOPMENTONLY unless one of certain flags is present. Here 0x80,
// 0x200, 0x4000 and 0x80000 each prevent it, while 0x1000 does not.
TEST_F(ConVarTest, DevelopmentFlagIsAddedUnlessReleased)
{
    struct Case
    {
        int nFlags;
        bool bDevelopment;
    };
    for (Case c : {Case{0, true}, Case{0x80, false}, Case{0x200, false}, Case{0x4000, false}, Case{0x80000, false},
                   Case{0x1000, true}})
    {
        ConVar var("test_flags", "0", c.nFlags);
        EXPECT_EQ(var.IsFlagSet(FCVAR_DEVELOPMENTONLY), c.bDevelopment) << std::hex << c.nFlags;
        // Apart from the added flag, the flags must come back exactly as passed.
        EXPECT_EQ(var.GetFlags() & ~FCVAR_DEVELOPMENTONLY, c.nFlags);
    }
}

TEST_F(ConVarTest, ValuesAreClampedToTheLimits)
{
    using Input = std::variant<const char*, float, int>;
    struct Case
    {
        Input input;
        const char* pText;
        float flValue;
        int nValue;
    };
    // The limits are 0 and 1. Text within them keeps its spelling, so "0.5" stays "0.5" and "abc",
    // which reads as 0, stays "abc". Clamped text is written anew from the float: "5" becomes
    // "1.000000". Float input gets six decimals as well, and int input is written as a plain
    // integer.
    const Case cases[] = {
        {"5", "1.000000", 1.0f, 1},
        {"-3", "0.000000", 0.0f, 0},
        {"0.5", "0.5", 0.5f, 0},
        {"abc", "abc", 0.0f, 0},
        {7.5f, "1.000000", 1.0f, 1},
        {0.25f, "0.250000", 0.25f, 0},
        {9, "1", 1.0f, 1},
        {-4, "0", 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        // The default of 0.75 matches no expected value, so a SetValue that did nothing would
        // fail.
        ConVar var("test_clamp", "0.75", 0, "", true, 0.0f, true, 1.0f);
        // The type held in the variant selects the SetValue overload.
        std::visit([&](auto v) { var.SetValue(v); }, c.input);
        EXPECT_STREQ(var.GetString(), c.pText) << c.pText;
        EXPECT_EQ(var.GetFloat(), c.flValue) << c.pText;
        EXPECT_EQ(var.GetInt(), c.nValue) << c.pText;
    }
}

TEST_F(ConVarTest, InfiniteTextIsHeldAtTheLargestFloat)
{
    // This variable has no limits of its own; the float range alone stops the value.
    ConVar var("test_inf", "0", 0);
    CLogCapture log;
    var.SetValue("1e99");
    EXPECT_EQ(log.Warnings(), "Warning:  test_inf = '1e99' is infinite, clamping value.\n");
    EXPECT_EQ(var.GetFloat(), FLT_MAX);
    EXPECT_EQ(var.GetInt(), INT32_MAX);
    EXPECT_STREQ(var.GetString(), "1e99");
}

// A float outside the int range has no defined conversion in C++, so the int form must be pinned
// first: 3e9 is above 2147483647 and gives INT32_MAX. Within the range it is cut toward zero.
TEST_F(ConVarTest, IntFormSaturatesBeyondTheIntRange)
{
    ConVar var("test_wide", "0", 0);
    var.SetValue(-1e30f);
    EXPECT_EQ(var.GetInt(), INT32_MIN);
    var.SetValue(3e9f);
    EXPECT_EQ(var.GetInt(), INT32_MAX);
    var.SetValue("-2.5e9");
    EXPECT_EQ(var.GetInt(), INT32_MIN);
    var.SetValue(-7.9f);
    EXPECT_EQ(var.GetInt(), -7);
}

TEST_F(ConVarTest, CallbacksSeeTheOldValue)
{
    CFakeCvar service;
    g_pCVar = &service;
    ConVar var("test_cb", "2", 0, "", false, 0, false, 0, RecordChange);
    IConVar* pView = &var;

    // Numbers are compared with the current value before anything happens; text is not, as the
    // repeated "3" below shows.
    var.SetValue(2.0f);  // already held: no change, no callback
    var.SetValue(2);
    EXPECT_TRUE(g_Calls.empty());

    var.SetValue("3");
    var.SetValue("3");  // same text again still calls back
    var.SetValue(4.5f);
    // The three calls come from "3", "3" and 4.5; the two numeric sets of 2 left none.
    ASSERT_EQ(g_Calls.size(), 3u);
    EXPECT_EQ(g_Calls[0].pVar, pView);
    EXPECT_EQ(g_Calls[0].oldText, "2");
    EXPECT_EQ(g_Calls[0].flOld, 2.0f);
    EXPECT_EQ(g_Calls[1].oldText, "3");
    EXPECT_EQ(g_Calls[2].oldText, "3");
    EXPECT_EQ(g_Calls[2].flOld, 3.0f);
    EXPECT_STREQ(var.GetString(), "4.500000");
    EXPECT_EQ(var.GetInt(), 4);

    // The service hears of the same three changes as the variable's own callback.
    ASSERT_EQ(service.told.size(), 3u);
    EXPECT_EQ(service.told[2].pVar, pView);
    EXPECT_EQ(service.told[2].oldText, "3");

    // A longer text needs a bigger buffer; the callback still gets the old text intact.
    std::string longText(200, 'x');
    var.SetValue(longText.c_str());
    EXPECT_EQ(g_Calls.back().oldText, "4.500000");
    EXPECT_EQ(var.GetString(), longText);
    // The current text fed back in is safe.
    var.SetValue(var.GetString());
    EXPECT_EQ(var.GetString(), longText);
}

// With this flag the numbers still follow each change, ending at 6, but the text stays at the
// default and the callback is not run.
TEST_F(ConVarTest, NeverAsStringKeepsTheDefaultText)
{
    ConVar var("test_nostr", "8", FCVAR_NEVER_AS_STRING, "", false, 0, false, 0, RecordChange);
    var.SetValue("12");
    var.SetValue(3.5f);
    var.SetValue(6);
    EXPECT_STREQ(var.GetString(), "8");
    EXPECT_EQ(var.GetInt(), 6);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(ConVarTest, DeferredFlagsHandTheChangeToTheService)
{
    CFakeCvar service;
    service.m_bCanSet = false;
    g_pCVar = &service;
    // With this flag, a service that answers no to CanSetValuesNow gets the new value in the type
    // it was given, and the variable itself keeps 1.
    ConVar deferred("test_defer", "1", 0x200000);
    deferred.SetValue("5");
    deferred.SetValue(2.5f);
    deferred.SetValue(9);
    EXPECT_EQ(service.deferred, (std::vector<std::string>{"text 5", "float 2.500000", "int 9"}));
    EXPECT_EQ(deferred.GetInt(), 1);

    // Without the flag the change takes effect at once, even though the service still answers no.
    ConVar direct("test_direct", "1", 0);
    direct.SetValue("5");
    EXPECT_EQ(direct.GetInt(), 5);
    EXPECT_EQ(service.deferred.size(), 3u);
}

// New variables go to the front of the list, so listed links straight to the old head, and hidden,
// made after it, does not appear. Destruction unlinks them and restores the head.
TEST_F(ConVarTest, ListHoldsLiveListedVariablesOnly)
{
    const ConCommandBase* pHead = ConCommandBase::GetCommands();
    {
        ConVar listed("test_listed", "0", 0);
        ConVar hidden("test_hidden", "0", FCVAR_UNLISTED);
        EXPECT_EQ(ConCommandBase::GetCommands(), &listed);
        EXPECT_EQ(listed.GetNext(), pHead);
        EXPECT_FALSE(IsListed(&hidden));
        EXPECT_TRUE(IsListed(&s_EmptyConVar));
    }
    EXPECT_EQ(ConCommandBase::GetCommands(), pHead);
}

TEST_F(ConVarTest, EmptyVariableIgnoresAllButColour)
{
    CEmptyConVar& empty = s_EmptyConVar;
    IConVar& view = empty;
    EXPECT_STREQ(empty.GetName(), "");
    // IsFlagSet answers false here although the bit is set in GetFlags, as the next line shows.
    EXPECT_FALSE(empty.IsFlagSet(FCVAR_DEVELOPMENTONLY));
    EXPECT_TRUE(empty.GetFlags() & FCVAR_DEVELOPMENTONLY);
    view.SetValue(5);
    view.SetValue(2.5f);
    view.SetValue("9");
    EXPECT_EQ(empty.GetInt(), 0);
    EXPECT_STREQ(empty.GetString(), "0");

    // Colour is the one kind of value it takes. Red fills the lowest byte and green the next: 1 +
    // 2 * 256 = 0x0201.
    view.SetValue(Color(1, 2, 0, 0));
    EXPECT_EQ(empty.GetInt(), 0x0201);
    // Puts the shared object back to 0 for whatever uses it next.
    view.SetValue(Color(0, 0, 0, 0));
    EXPECT_EQ(empty.GetInt(), 0);
}

TEST_F(ConVarTest, KStdLibServiceCallsItsGlobalCallbacks)
{
    CreateInterfaceFn factory = KStdLib_GetICVarFactory();
    // Neither IFACE_OK nor IFACE_FAILED is assumed to be here beforehand; the factory has to write
    // the code.
    int code = -1;
    auto* pService = static_cast<ICvar*>(factory(CVAR_INTERFACE_VERSION, &code));
    ASSERT_NE(pService, nullptr);
    EXPECT_EQ(code, IFACE_OK);
    EXPECT_EQ(factory("KEngineCvar006", &code), nullptr);
    EXPECT_EQ(code, IFACE_FAILED);

    g_pCVar = pService;
    pService->InstallGlobalChangeCallback(RecordChange);
    // Installing the same callback twice counts once: the change to "2" gives one call, and a
    // single removal silences the change to "3".
    pService->InstallGlobalChangeCallback(RecordChange);
    ConVar var("test_global", "1", 0x100000);
    var.SetValue("2");  // the service never holds values back
    pService->RemoveGlobalChangeCallback(RecordChange);
    var.SetValue("3");
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].oldText, "1");
    EXPECT_EQ(var.GetInt(), 3);
}
