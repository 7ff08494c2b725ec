/*
 * Holds the program's global interface pointers and fills or clears them in three layers. Each
 * layer is a table of slots; ConnectSlots asks the caller's factories for a slot's version name,
 * stores the answer in the slot's globals and runs the follow-up, if there is one. DisconnectSlots
 * sets the globals back to null without releasing the interfaces. An interface that no factory
 * answers is left null with no report, so code that uses a global has to allow for that.
 */
#include "foundation/connectlists.h"

#include <cstddef>
#include <type_traits>

#include "platform/public/iphysics2.h"
#include "platform/public/iprecachesystem.h"

// g_pCVar and cvar are two names for one interface and share a slot, as do g_pShadeKit and
// materials further down.
ICvar* g_pCVar = nullptr;
ICvar* cvar = nullptr;
IProcessUtils* g_pProcessUtils = nullptr;
IPhysics2* g_pPhysics2 = nullptr;
// Has no slot of its own: it comes from g_pPhysics2->GetCore() once that slot is filled, and is
// cleared with it.
IPhysics2Core* g_pPhysics2Core = nullptr;

IVaultFileSystem* g_pFullFileSystem = nullptr;
IShadeKit* g_pShadeKit = nullptr;
IShadeKit* materials = nullptr;
IInputSystem* g_pInputSystem = nullptr;
INetworkSystem* g_pNetworkSystem = nullptr;
IShadeKitHardwareConfig* g_pShadeKitHardwareConfig = nullptr;
IDebugTextureInfo* g_pDebugTextureInfo = nullptr;
IAllocTracker* g_pAllocTracker = nullptr;
IColorCorrectionSystem* g_pColorCorrectionSystem = nullptr;
IP4* p4 = nullptr;
IPXOLib* g_pPXOLib = nullptr;
IQueuedLoader* g_pQueuedLoader = nullptr;
IResourceAccessControl* g_pResourceAccessControl = nullptr;
IPrecacheSystem* g_pPrecacheSystem = nullptr;
IMatchFramework* g_pMatchFramework = nullptr;

IStudioRender* g_pStudioRender = nullptr;
IStudioRender* studiorender = nullptr;
IKGui* g_pKGui = nullptr;
IKGuiInput* g_pKGuiInput = nullptr;
IKGuiPanel* g_pKGuiPanel = nullptr;
IKGuiSurface* g_pKGuiSurface = nullptr;
IKGuiScheme* g_pKGuiScheme = nullptr;
IKGuiSystem* g_pKGuiSystem = nullptr;
IKGuiLocalize* g_pKGuiLocalize = nullptr;
IShadeKitSurface* g_pShadeKitSurface = nullptr;
IDataCache* g_pDataCache = nullptr;
IPXOCache* g_pPXOCache = nullptr;
IPXOCache* pxocache = nullptr;
IAvi* g_pAvi = nullptr;
IBik* g_pBik = nullptr;
IQuickTime* g_pQuickTime = nullptr;
IPhysicsCollision* g_pPhysicsCollision = nullptr;
ISoundEmitterSystem* g_pSoundEmitterSystem = nullptr;

namespace
{
bool s_bConnectedLayer1 = false;

void* FindInterface(CreateInterfaceFn* pFactories, int nCount, const char* pName)
{
    // A null list finds nothing, and null entries are skipped. The first factory that answers
    // wins, so the order of the list matters.
    for (int i = 0; pFactories && i < nCount; ++i)
    {
        if (!pFactories[i])
            continue;
        if (void* p = pFactories[i](pName, nullptr))
            return p;
    }
    return nullptr;
}

// One interface of a connect list: its version name, the globals that view it (two when the library
// knows it under two names), and what follows filling and clearing it.
struct InterfaceSlot_t
{
    const char* pName;
    bool (*pIsFilled)();
    void (*pFill)(void* pInterface);
    void (*pClear)();
    void (*pAfterFill)();
    void (*pAfterClear)();
};

template <auto* pFirst, auto* pSecond = pFirst>
constexpr InterfaceSlot_t Slot(const char* pName, void (*pAfterFill)() = nullptr, void (*pAfterClear)() = nullptr)
{
    using Interface_t = std::remove_pointer_t<std::remove_pointer_t<decltype(pFirst)>>;
    // The globals are template arguments, so the lambdas capture nothing and convert to plain
    // function pointers; this lets globals of different types share one table. With one global,
    // pSecond is pFirst and the second test or store changes nothing.
    return InterfaceSlot_t{
        pName,
        [] { return *pFirst != nullptr && *pSecond != nullptr; },
        [](void* p) {
            // A global that already has a value keeps it; only a null one takes the new pointer.
            if (!*pFirst)
                *pFirst = static_cast<Interface_t*>(p);
            if (!*pSecond)
                *pSecond = static_cast<Interface_t*>(p);
        },
        [] {
            *pFirst = nullptr;
            *pSecond = nullptr;
        },
        pAfterFill,
        pAfterClear,
    };
}

void RegisterPrecacheHandlers()
{
    // No handler of any kind lives in this program.
    static IPrecacheHandler* const s_Handlers[PRECACHE_HANDLER_COUNT] = {};
    // Every kind from 0 to PRECACHE_HANDLER_COUNT - 1 is registered with a null handler.
    // g_pPrecacheSystem is already set, as this runs as the follow-up of its slot.
    for (int i = 0; i < PRECACHE_HANDLER_COUNT; ++i)
        g_pPrecacheSystem->RegisterHandler(s_Handlers[i], i);
}

const InterfaceSlot_t s_Layer1[] = {
    Slot<&g_pCVar, &cvar>("KEngineCvar007"),
    Slot<&g_pProcessUtils>("KProcessUtils001"),
    Slot<&g_pPhysics2>("Physics2 Interface v0.5", [] { g_pPhysics2Core = g_pPhysics2->GetCore(); },
                       [] { g_pPhysics2Core = nullptr; }),
};

// Each name is handed to the factories exactly as written, version digits included, so it has to
// match the name a factory answers to.
const InterfaceSlot_t s_Layer2[] = {
    Slot<&g_pFullFileSystem>("KFileSystem018"),
    Slot<&g_pShadeKit, &materials>("KShadeKit080"),
    Slot<&g_pInputSystem>("InputSystemVersion001"),
    Slot<&g_pNetworkSystem>("NetworkSystemVersion001"),
    Slot<&g_pShadeKitHardwareConfig>("ShadeKitHardwareConfig013"),
    Slot<&g_pDebugTextureInfo>("DebugTextureInfo001"),
    Slot<&g_pAllocTracker>("KBAllocTracker001"),
    Slot<&g_pColorCorrectionSystem>("COLORCORRECTION_VERSION_1"),
    Slot<&p4>("KP4002"),
    Slot<&g_pPXOLib>("KPXOLIB001"),
    Slot<&g_pQueuedLoader>("QueuedLoaderVersion001"),
    Slot<&g_pResourceAccessControl>("KResourceAccessControl001"),
    Slot<&g_pPrecacheSystem>("KPrecacheSystem001", RegisterPrecacheHandlers),
    Slot<&g_pMatchFramework>("MATCHFRAMEWORK_001"),
};

const InterfaceSlot_t s_Layer3[] = {
    Slot<&g_pStudioRender, &studiorender>("KStudioRender026"),
    Slot<&g_pKGui>("KGUI_ikgui008"),
    Slot<&g_pKGuiInput>("KGUI_Input005"),
    Slot<&g_pKGuiPanel>("KGUI_Panel009"),
    Slot<&g_pKGuiSurface>("KGUI_Surface031"),
    Slot<&g_pKGuiScheme>("KGUI_Scheme010"),
    Slot<&g_pKGuiSystem>("KGUI_System010"),
    Slot<&g_pKGuiLocalize>("KGUI_Localize005"),
    Slot<&g_pShadeKitSurface>("ShadeKitSurface006"),
    Slot<&g_pDataCache>("KDataCache003"),
    Slot<&g_pPXOCache, &pxocache>("PXOCache004"),
    Slot<&g_pAvi>("KAvi001"),
    Slot<&g_pBik>("KBik001"),
    Slot<&g_pQuickTime>("IQuickTime001"),
    Slot<&g_pPhysicsCollision>("KPhysicsCollision007"),
    Slot<&g_pSoundEmitterSystem>("KSoundEmitter003"),
};

// Fills, in the list's order, every slot whose globals are not all set and whose interface a
// factory answers; the slot's follow-up runs only when this call filled it.
template <size_t N>
void ConnectSlots(const InterfaceSlot_t (&slots)[N], CreateInterfaceFn* pFactories, int nCount)
{
    for (const InterfaceSlot_t& slot : slots)
    {
        if (slot.pIsFilled())
            continue;
        void* p = FindInterface(pFactories, nCount, slot.pName);
        if (!p)
            continue;
        slot.pFill(p);
        // Has to come after the fill, because the follow-ups read the global just stored.
        if (slot.pAfterFill)
            slot.pAfterFill();
    }
}

template <size_t N>
void DisconnectSlots(const InterfaceSlot_t (&slots)[N])
{
    for (const InterfaceSlot_t& slot : slots)
    {
        // Clears the slot whether or not a connect call filled it, so pointers set elsewhere go
        // too.
        slot.pClear();
        if (slot.pAfterClear)
            slot.pAfterClear();
    }
}
}  // namespace

void ConnectLayer1Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    if (s_bConnectedLayer1)
        return;
    // Set whatever the lookups find, so a second call does nothing, even with other factories,
    // until DisconnectLayer1Interfaces has run.
    s_bConnectedLayer1 = true;
    ConnectSlots(s_Layer1, pFactoryList, nFactoryCount);
}

void DisconnectLayer1Interfaces()
{
    if (!s_bConnectedLayer1)
        return;
    DisconnectSlots(s_Layer1);
    s_bConnectedLayer1 = false;
}

void ConnectLayer2Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    // No flag here: a later call with more factories fills the slots still empty and leaves the
    // filled ones alone.
    ConnectSlots(s_Layer2, pFactoryList, nFactoryCount);
}

void DisconnectLayer2Interfaces()
{
    DisconnectSlots(s_Layer2);
}

void ConnectLayer3Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    ConnectSlots(s_Layer3, pFactoryList, nFactoryCount);
}

void DisconnectLayer3Interfaces()
{
    // Needs no earlier connect; on empty slots it only writes null again.
    DisconnectSlots(s_Layer3);
}
