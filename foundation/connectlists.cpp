#include "foundation/connectlists.h"

#include "platform/public/iphysics2.h"
#include "platform/public/iprecachesystem.h"

ICvar* g_pCVar = nullptr;
ICvar* cvar = nullptr;
IProcessUtils* g_pProcessUtils = nullptr;
IPhysics2* g_pPhysics2 = nullptr;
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

class CFactoryList
{
public:
    CFactoryList(CreateInterfaceFn* pFactories, int nCount) : m_pFactories(pFactories), m_nCount(pFactories ? nCount : 0) {}

    void* Find(const char* pName) const
    {
        for (int i = 0; i < m_nCount; ++i)
        {
            if (!m_pFactories[i])
                continue;
            if (void* p = m_pFactories[i](pName, nullptr))
                return p;
        }
        return nullptr;
    }

    // Fills the global unless it is already set; true when this call filled it.
    template <class T>
    bool Fill(T*& pGlobal, const char* pName) const
    {
        if (pGlobal)
            return false;
        pGlobal = static_cast<T*>(Find(pName));
        return pGlobal != nullptr;
    }

    // Two globals that view one object; each is filled only while it is still null.
    template <class T>
    bool Fill(T*& pFirst, T*& pSecond, const char* pName) const
    {
        if (pFirst && pSecond)
            return false;
        T* p = static_cast<T*>(Find(pName));
        if (!p)
            return false;
        if (!pFirst)
            pFirst = p;
        if (!pSecond)
            pSecond = p;
        return true;
    }

private:
    CreateInterfaceFn* m_pFactories;
    int m_nCount;
};

void RegisterPrecacheHandlers()
{
    // No handler of any kind lives in this program.
    static IPrecacheHandler* const s_Handlers[PRECACHE_HANDLER_COUNT] = {};
    for (int i = 0; i < PRECACHE_HANDLER_COUNT; ++i)
        g_pPrecacheSystem->RegisterHandler(s_Handlers[i], i);
}
}  // namespace

void ConnectLayer1Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    if (s_bConnectedLayer1)
        return;
    s_bConnectedLayer1 = true;
    CFactoryList list(pFactoryList, nFactoryCount);
    list.Fill(g_pCVar, cvar, "KEngineCvar007");
    list.Fill(g_pProcessUtils, "KProcessUtils001");
    if (list.Fill(g_pPhysics2, "Physics2 Interface v0.5"))
        g_pPhysics2Core = g_pPhysics2->GetCore();
}

void DisconnectLayer1Interfaces()
{
    if (!s_bConnectedLayer1)
        return;
    g_pCVar = nullptr;
    cvar = nullptr;
    g_pProcessUtils = nullptr;
    g_pPhysics2 = nullptr;
    g_pPhysics2Core = nullptr;
    s_bConnectedLayer1 = false;
}

void ConnectLayer2Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    CFactoryList list(pFactoryList, nFactoryCount);
    list.Fill(g_pFullFileSystem, "KFileSystem018");
    list.Fill(g_pShadeKit, materials, "KShadeKit080");
    list.Fill(g_pInputSystem, "InputSystemVersion001");
    list.Fill(g_pNetworkSystem, "NetworkSystemVersion001");
    list.Fill(g_pShadeKitHardwareConfig, "ShadeKitHardwareConfig013");
    list.Fill(g_pDebugTextureInfo, "DebugTextureInfo001");
    list.Fill(g_pAllocTracker, "KBAllocTracker001");
    list.Fill(g_pColorCorrectionSystem, "COLORCORRECTION_VERSION_1");
    list.Fill(p4, "KP4002");
    list.Fill(g_pPXOLib, "KPXOLIB001");
    list.Fill(g_pQueuedLoader, "QueuedLoaderVersion001");
    list.Fill(g_pResourceAccessControl, "KResourceAccessControl001");
    if (list.Fill(g_pPrecacheSystem, "KPrecacheSystem001"))
        RegisterPrecacheHandlers();
    list.Fill(g_pMatchFramework, "MATCHFRAMEWORK_001");
}

void DisconnectLayer2Interfaces()
{
    g_pFullFileSystem = nullptr;
    g_pShadeKit = nullptr;
    materials = nullptr;
    g_pInputSystem = nullptr;
    g_pNetworkSystem = nullptr;
    g_pShadeKitHardwareConfig = nullptr;
    g_pDebugTextureInfo = nullptr;
    g_pAllocTracker = nullptr;
    g_pColorCorrectionSystem = nullptr;
    p4 = nullptr;
    g_pPXOLib = nullptr;
    g_pQueuedLoader = nullptr;
    g_pResourceAccessControl = nullptr;
    g_pPrecacheSystem = nullptr;
    g_pMatchFramework = nullptr;
}

void ConnectLayer3Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount)
{
    CFactoryList list(pFactoryList, nFactoryCount);
    list.Fill(g_pStudioRender, studiorender, "KStudioRender026");
    list.Fill(g_pKGui, "KGUI_ikgui008");
    list.Fill(g_pKGuiInput, "KGUI_Input005");
    list.Fill(g_pKGuiPanel, "KGUI_Panel009");
    list.Fill(g_pKGuiSurface, "KGUI_Surface031");
    list.Fill(g_pKGuiScheme, "KGUI_Scheme010");
    list.Fill(g_pKGuiSystem, "KGUI_System010");
    list.Fill(g_pKGuiLocalize, "KGUI_Localize005");
    list.Fill(g_pShadeKitSurface, "ShadeKitSurface006");
    list.Fill(g_pDataCache, "KDataCache003");
    list.Fill(g_pPXOCache, pxocache, "PXOCache004");
    list.Fill(g_pAvi, "KAvi001");
    list.Fill(g_pBik, "KBik001");
    list.Fill(g_pQuickTime, "IQuickTime001");
    list.Fill(g_pPhysicsCollision, "KPhysicsCollision007");
    list.Fill(g_pSoundEmitterSystem, "KSoundEmitter003");
}

void DisconnectLayer3Interfaces()
{
    g_pStudioRender = nullptr;
    studiorender = nullptr;
    g_pKGui = nullptr;
    g_pKGuiInput = nullptr;
    g_pKGuiPanel = nullptr;
    g_pKGuiSurface = nullptr;
    g_pKGuiScheme = nullptr;
    g_pKGuiSystem = nullptr;
    g_pKGuiLocalize = nullptr;
    g_pShadeKitSurface = nullptr;
    g_pDataCache = nullptr;
    g_pPXOCache = nullptr;
    pxocache = nullptr;
    g_pAvi = nullptr;
    g_pBik = nullptr;
    g_pQuickTime = nullptr;
    g_pPhysicsCollision = nullptr;
    g_pSoundEmitterSystem = nullptr;
}
