/*
 * Checks how the Connect functions fill global interface pointers from a list of factories, and
 * how the Disconnect functions clear them again. A test puts names and addresses into g_OfferedByA
 * and g_OfferedByB, FactoryA and FactoryB answer from those maps, and the globals are then
 * compared with the addresses offered. The globals belong to the whole process, so the fixture
 * disconnects all three layers after each test.
 */
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "platform/public/iphysics2.h"
#include "platform/public/iprecachesystem.h"
#include "tests/fakes/fakeappsystem.h"

namespace
{
// Objects the fake factories hand out; only their addresses matter.
int g_Objects[8];
// A different address for each index from 0 to 7, so a comparison tells which offer a global was
// filled from.
void* Obj(int i)
{
    return &g_Objects[i];
}

std::map<std::string, void*> g_OfferedByA, g_OfferedByB;

// Answers as an interface factory does: the object and IFACE_OK, or null and IFACE_FAILED. The
// code is optional, and an entry that holds null counts as not offered.
void* Lookup(const std::map<std::string, void*>& offers, const char* pName, int* pCode)
{
    auto it = offers.find(pName);
    void* p = it == offers.end() ? nullptr : it->second;
    if (pCode)
        *pCode = p ? IFACE_OK : IFACE_FAILED;
    return p;
}
void* FactoryA(const char* pName, int* pCode)
{
    return Lookup(g_OfferedByA, pName, pCode);
}
void* FactoryB(const char* pName, int* pCode)
{
    return Lookup(g_OfferedByB, pName, pCode);
}

// A real object is needed here, because connecting layer one calls GetCore on the physics
// interface to fill g_pPhysics2Core.
class CFakePhysics final : public IPhysics2
{
public:
    IPhysics2Core* GetCore() override { return reinterpret_cast<IPhysics2Core*>(Obj(7)); }
};

// Keeps each registration in order, so a repeated one would show up as extra entries.
class CRecordingPrecache final : public CFakeAppSystem<IPrecacheSystem>
{
public:
    void RegisterHandler(IPrecacheHandler* pHandler, int nKind) override { calls.emplace_back(pHandler, nKind); }
    std::vector<std::pair<IPrecacheHandler*, int>> calls;
};

class ConnectLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_OfferedByA.clear();
        g_OfferedByB.clear();
    }
    // Also clears globals that a test set by hand or left connected when an assertion ended it
    // early.
    void TearDown() override
    {
        DisconnectLayer3Interfaces();
        DisconnectLayer2Interfaces();
        DisconnectLayer1Interfaces();
    }
    // The null in the middle must be skipped: FactoryB behind it still has to be asked. A count of
    // 1 limits a call to FactoryA.
    CreateInterfaceFn m_Factories[3] = {FactoryA, nullptr, FactoryB};
};
}  // namespace

TEST_F(ConnectLists, EarlierFactoriesWinAndSetGlobalsStay)
{
    g_OfferedByA = {{"KFileSystem018", Obj(0)}};
    g_OfferedByB = {{"KFileSystem018", Obj(1)}, {"KP4002", Obj(2)}, {"KShadeKit080", Obj(3)}, {"KAvi001", Obj(4)}};
    // materials and g_pShadeKit take the same interface but are filled separately. The one set
    // here keeps Obj(5), while the other, still null, gets Obj(3).
    materials = reinterpret_cast<IShadeKit*>(Obj(5));

    ConnectLayer2Interfaces(m_Factories, 3);
    EXPECT_EQ(static_cast<void*>(g_pFullFileSystem), Obj(0));
    EXPECT_EQ(static_cast<void*>(p4), Obj(2));
    EXPECT_EQ(static_cast<void*>(g_pShadeKit), Obj(3));
    EXPECT_EQ(static_cast<void*>(materials), Obj(5));
    EXPECT_EQ(g_pInputSystem, nullptr);

    // A later list never replaces what is set.
    g_OfferedByA = {{"KFileSystem018", Obj(6)}, {"KP4002", Obj(6)}};
    ConnectLayer2Interfaces(m_Factories, 1);
    EXPECT_EQ(static_cast<void*>(g_pFullFileSystem), Obj(0));
    EXPECT_EQ(static_cast<void*>(p4), Obj(2));

    // KAvi001 was on offer during the layer two calls as well, but g_pAvi belongs to layer three
    // and is filled here.
    ConnectLayer3Interfaces(m_Factories, 3);
    EXPECT_EQ(static_cast<void*>(g_pAvi), Obj(4));

    DisconnectLayer2Interfaces();
    EXPECT_EQ(g_pFullFileSystem, nullptr);
    EXPECT_EQ(p4, nullptr);
    EXPECT_EQ(g_pShadeKit, nullptr);
    // Cleared too, although the test and not the connect call had set it.
    EXPECT_EQ(materials, nullptr);
    EXPECT_NE(g_pAvi, nullptr);
    DisconnectLayer3Interfaces();
    EXPECT_EQ(g_pAvi, nullptr);
}

// Several interfaces have two globals each, such as g_pCVar and cvar. One connect call fills both,
// and disconnecting must clear both.
TEST_F(ConnectLists, DoubleGlobalsFillTogether)
{
    g_OfferedByB = {{"KStudioRender026", Obj(0)}, {"PXOCache004", Obj(1)}, {"KEngineCvar007", Obj(2)}};
    ConnectLayer1Interfaces(m_Factories, 3);
    ConnectLayer3Interfaces(m_Factories, 3);
    EXPECT_EQ(static_cast<void*>(g_pCVar), Obj(2));
    EXPECT_EQ(static_cast<void*>(cvar), Obj(2));
    EXPECT_EQ(static_cast<void*>(g_pStudioRender), Obj(0));
    EXPECT_EQ(static_cast<void*>(studiorender), Obj(0));
    EXPECT_EQ(static_cast<void*>(g_pPXOCache), Obj(1));
    EXPECT_EQ(static_cast<void*>(pxocache), Obj(1));
    DisconnectLayer3Interfaces();
    EXPECT_EQ(studiorender, nullptr);
    EXPECT_EQ(pxocache, nullptr);
}

TEST_F(ConnectLists, LayerOneConnectsOncePerProcess)
{
    CFakePhysics physics;
    g_OfferedByA = {{"KEngineCvar007", Obj(0)}, {"KProcessUtils001", Obj(1)}, {"Physics2 Interface v0.5", &physics}};
    ConnectLayer1Interfaces(m_Factories, 1);
    EXPECT_EQ(static_cast<void*>(g_pCVar), Obj(0));
    EXPECT_EQ(static_cast<void*>(g_pProcessUtils), Obj(1));
    EXPECT_EQ(g_pPhysics2, &physics);
    EXPECT_EQ(static_cast<void*>(g_pPhysics2Core), Obj(7));

    // Emptied by hand to expose a second run: if the next call did its work again, it would put
    // Obj(1) back.
    g_pProcessUtils = nullptr;
    ConnectLayer1Interfaces(m_Factories, 1);
    EXPECT_EQ(g_pProcessUtils, nullptr);

    DisconnectLayer1Interfaces();
    EXPECT_EQ(g_pCVar, nullptr);
    EXPECT_EQ(cvar, nullptr);
    EXPECT_EQ(g_pPhysics2, nullptr);
    EXPECT_EQ(g_pPhysics2Core, nullptr);

    // Disconnecting clears the flag, so the next connect runs again.
    ConnectLayer1Interfaces(m_Factories, 1);
    EXPECT_EQ(static_cast<void*>(g_pProcessUtils), Obj(1));
}

TEST_F(ConnectLists, PrecacheSystemGetsFiveEmptyHandlersOnce)
{
    CRecordingPrecache precache;
    // The map holds void*, so the cast fixes the address as that of the IPrecacheSystem part, the
    // type it is to be read back as.
    g_OfferedByA = {{"KPrecacheSystem001", static_cast<IPrecacheSystem*>(&precache)}};
    ConnectLayer2Interfaces(m_Factories, 3);
    // The second call must add no registrations; the expected list is kinds 0 to 4 once each, with
    // null handlers.
    ConnectLayer2Interfaces(m_Factories, 3);
    std::vector<std::pair<IPrecacheHandler*, int>> expected;
    for (int i = 0; i < 5; ++i)
        expected.emplace_back(nullptr, i);
    EXPECT_EQ(precache.calls, expected);
}

// Covers a null list with a count of 4 and a real list with a count of 0.
TEST_F(ConnectLists, EmptyListsLeaveEverythingNull)
{
    ConnectLayer2Interfaces(nullptr, 4);
    ConnectLayer3Interfaces(m_Factories, 0);
    EXPECT_EQ(g_pFullFileSystem, nullptr);
    EXPECT_EQ(g_pKGuiInput, nullptr);
}
