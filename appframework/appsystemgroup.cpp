/*
 * Keeps a list of modules and the systems created from them, and drives those systems through
 * fixed start-up and shutdown stages. Modules come from a library name or a bare factory;
 * AddSystem asks one for an interface and records the result by position and by name. Run performs
 * the start-up stages, Main and the shutdown stages in turn, while Startup and Shutdown expose the
 * two halves. A file-wide pointer names the current group, and the factory handed to systems in
 * Connect searches that group and then its parents. Systems start in the order they were added and
 * stop in reverse.
 */
#include "appframework/appsystemgroup.h"

#include <cstring>

#include "appframework/logginglisteners.h"
#include "foundation/strtools.h"
#include "platform/corert/commandline.h"
#include "platform/corert/memalloc.h"

namespace
{
// The group AppSystemFactory searches. Start-up and shutdown both set it, and Run hands it to the
// parent group after a completed run.
CAppSystemGroup* s_pCurrentAppSystem = nullptr;

// Indexed by AppSystemGroupStage_t, so the order must match the enum: CONNECTION is 1 and NONE,
// the last, is 8.
const char* const s_StageNames[] = {
    "CREATION", "CONNECTION", "PREINITIALIZATION", "INITIALIZATION", "SHUTDOWN",
    "POSTSHUTDOWN", "DISCONNECTION", "DESTRUCTION", "NONE",
};

char* CopyName(const char* pName)
{
    const size_t nLen = strlen(pName);
    char* pCopy = static_cast<char*>(g_pMemAlloc->Alloc(nLen + 1));
    memcpy(pCopy, pName, nLen + 1);
    return pCopy;
}
}  // namespace

const char* CAppSystemGroup::StageName(int nStage)
{
    return nStage >= CREATION && nStage <= NONE ? s_StageNames[nStage] : "(Unknown)";
}

// Strict ordering for the name tree: a null name sorts before any other and two nulls count as
// equal. Case matters here, unlike in the module names LoadModule compares.
bool CAppSystemGroup::SystemNameLess(const SystemName_t& a, const SystemName_t& b)
{
    if (!a.m_pName || !b.m_pName)
        return !a.m_pName && b.m_pName;
    return strcmp(a.m_pName, b.m_pName) < 0;
}

CAppSystemGroup::CAppSystemGroup(CAppSystemGroup* pParentAppSystem)
    : m_SystemDict(0, 16, SystemNameLess), m_pParentAppSystem(pParentAppSystem)
{
}

// Drops the bookkeeping only: no system gets a Shutdown or Disconnect call from here, so
// RunShutdownStages has to come first for that.
CAppSystemGroup::~CAppSystemGroup()
{
    RemoveAllSystems();
    // Module handles stay open at exit; the names are ours to free.
    for (Module_t& module : m_Modules)
        g_pMemAlloc->Free(module.m_pModuleName);
}

void CAppSystemGroup::RemoveAllSystems()
{
    m_Systems.RemoveAll();
    // The tree nodes hold the only pointers to the copied names, so the names are freed before the
    // nodes go.
    for (unsigned short i = m_SystemDict.FirstInorder(); i != m_SystemDict.InvalidIndex();
         i = m_SystemDict.NextInorder(i))
        g_pMemAlloc->Free(m_SystemDict[i].m_pName);
    m_SystemDict.RemoveAll();
}

ModuleHandle_t CAppSystemGroup::LoadModuleDLL(const char* pDLLName)
{
    return Module_Load(pDLLName, MODULE_LOAD_NOFLAGS);
}

int CAppSystemGroup::LoadModule(const char* pDLLName)
{
    if (!pDLLName)
        return -1;
    const int nSize = static_cast<int>(strlen(pDLLName)) + 1;
    char* pModuleName = static_cast<char*>(g_pMemAlloc->Alloc(static_cast<size_t>(nSize)));
    K_RemoveExtension(pDLLName, pModuleName, nSize);

    // Names are stored without extension, so after "engine.so" a request for "Engine" returns the
    // same index and loads nothing. Modules added as bare factories have no name and are passed
    // over.
    for (int i = m_Modules.Count() - 1; i >= 0; --i)
    {
        if (m_Modules[i].m_pModuleName && K_CompareStringsNoCase(m_Modules[i].m_pModuleName, pModuleName) == 0)
        {
            g_pMemAlloc->Free(pModuleName);
            return i;
        }
    }

    ModuleHandle_t hModule = LoadModuleDLL(pDLLName);
    if (!hModule)
    {
        Warning("AppFramework : Unable to load module %s!\n", pDLLName);
        g_pMemAlloc->Free(pModuleName);
        return -1;
    }
    // The entry takes over pModuleName; UnloadAllModules or the destructor frees it.
    return m_Modules.AddToTail(Module_t{hModule, nullptr, pModuleName});
}

int CAppSystemGroup::AddModuleFactory(CreateInterfaceFn factory)
{
    if (!factory)
    {
        Warning("AppFramework : Unable to load module %p!\n", reinterpret_cast<void*>(factory));
        return -1;
    }
    for (int i = m_Modules.Count() - 1; i >= 0; --i)
        if (m_Modules[i].m_Factory == factory)
            return i;
    return m_Modules.AddToTail(Module_t{nullptr, factory, nullptr});
}

IAppSystem* CAppSystemGroup::AddSystem(int nModuleIndex, const char* pInterfaceName)
{
    // -1 is what LoadModule and AddModuleFactory return on failure, so their result can be passed
    // straight in.
    if (nModuleIndex == -1)
        return nullptr;
    if (!m_Modules.IsValidIndex(nModuleIndex) || !pInterfaceName)
    {
        Warning("AppFramework : Unable to create system %s!\n", pInterfaceName ? pInterfaceName : "(null)");
        return nullptr;
    }
    const Module_t& module = m_Modules[nModuleIndex];
    CreateInterfaceFn factory = module.m_hModule ? Module_GetFactory(module.m_hModule) : module.m_Factory;
    // Starts as a failure, so a module without a factory ends in the warning below.
    int nCode = IFACE_FAILED;
    void* pSystem = factory ? factory(pInterfaceName, &nCode) : nullptr;
    if (nCode != IFACE_OK || !pSystem)
    {
        Warning("AppFramework : Unable to create system %s!\n", pInterfaceName);
        return nullptr;
    }
    IAppSystem* pAppSystem = static_cast<IAppSystem*>(pSystem);
    // The name entry stores the position in m_Systems. Systems are only appended or removed all
    // together, which keeps these positions valid.
    const int nIndex = m_Systems.AddToTail(pAppSystem);
    m_SystemDict.Insert(SystemName_t{CopyName(pInterfaceName), nIndex});
    return pAppSystem;
}

// Stops at the first failure and leaves the systems added before it registered. A null table
// counts as empty and succeeds.
bool CAppSystemGroup::AddSystems(const AppSystemInfo_t* pSystems)
{
    for (; pSystems && pSystems->m_pModuleName && pSystems->m_pModuleName[0]; ++pSystems)
    {
        const int nModule = LoadModule(pSystems->m_pModuleName);
        if (!AddSystem(nModule, pSystems->m_pInterfaceName))
        {
            Warning("Unable to load interface %s from %s\n", pSystems->m_pInterfaceName, pSystems->m_pModuleName);
            return false;
        }
    }
    return true;
}

void* CAppSystemGroup::FindSystem(const char* pInterfaceName)
{
    if (pInterfaceName)
    {
        // Only the name takes part in the comparison; the index -1 is filler.
        SystemName_t key{const_cast<char*>(pInterfaceName), -1};
        unsigned short i = m_SystemDict.Find(key);
        if (i != m_SystemDict.InvalidIndex())
            return m_Systems[m_SystemDict[i].m_nIndex];
    }
    for (IAppSystem* pSystem : m_Systems)
        if (void* pInterface = pSystem->QueryInterface(pInterfaceName))
            return pInterface;
    return m_pParentAppSystem ? m_pParentAppSystem->FindSystem(pInterfaceName) : nullptr;
}

// Reads the current group at call time, so one function pointer serves whichever group is running.
void* AppSystemFactory(const char* pInterfaceName, int* pReturnCode)
{
    void* pSystem = s_pCurrentAppSystem ? s_pCurrentAppSystem->FindSystem(pInterfaceName) : nullptr;
    if (pReturnCode)
        *pReturnCode = pSystem ? IFACE_OK : IFACE_FAILED;
    return pSystem;
}

CAppSystemGroup* GetCurrentAppSystemGroup()
{
    return s_pCurrentAppSystem;
}

CreateInterfaceFn CAppSystemGroup::GetFactory()
{
    return AppSystemFactory;
}

void CAppSystemGroup::Setup(IVaultFileSystem*, CAppSystemGroup* pParentAppSystem)
{
    m_pParentAppSystem = pParentAppSystem;
}

// The tree is sorted by name, so finding an index takes a walk through it; only the failure
// warnings need this.
const char* CAppSystemGroup::SystemNameAt(int nIndex) const
{
    for (unsigned short i = m_SystemDict.FirstInorder(); i != m_SystemDict.InvalidIndex();
         i = m_SystemDict.NextInorder(i))
        if (m_SystemDict[i].m_nIndex == nIndex)
            return m_SystemDict[i].m_pName;
    return "(Unknown)";
}

bool CAppSystemGroup::ConnectSystems()
{
    for (int i = 0; i < m_Systems.Count(); ++i)
    {
        if (!m_Systems[i]->Connect(GetFactory()))
        {
            Warning("System (%s) failed during stage %s\n", SystemNameAt(i), StageName(CONNECTION));
            return false;
        }
    }
    return true;
}

void CAppSystemGroup::DisconnectSystems()
{
    for (int i = m_Systems.Count() - 1; i >= 0; --i)
        m_Systems[i]->Disconnect();
}

int CAppSystemGroup::InitSystems()
{
    for (int i = 0; i < m_Systems.Count(); ++i)
    {
        const int nResult = m_Systems[i]->Init();
        if (nResult != INIT_OK)
        {
            Warning("System (%s) failed during stage %s\n", SystemNameAt(i), StageName(INITIALIZATION));
            return nResult;
        }
    }
    return INIT_OK;
}

void CAppSystemGroup::ShutdownSystems()
{
    for (int i = m_Systems.Count() - 1; i >= 0; --i)
        m_Systems[i]->Shutdown();
}

// Each failure records its stage and returns at once without undoing the earlier stages;
// RunShutdownStages reads that record to decide what to undo.
int CAppSystemGroup::RunStartupStages()
{
    s_pCurrentAppSystem = this;
    m_nErrorStage = NONE;
    if (!Create())
    {
        m_nErrorStage = CREATION;
        return APP_EXIT_STARTUP_FAILED;
    }
    if (!ConnectSystems())
    {
        m_nErrorStage = CONNECTION;
        return APP_EXIT_STARTUP_FAILED;
    }
    if (!PreInit())
    {
        m_nErrorStage = PREINITIALIZATION;
        return APP_EXIT_STARTUP_FAILED;
    }
    if (InitSystems() != INIT_OK)
    {
        m_nErrorStage = INITIALIZATION;
        return APP_EXIT_STARTUP_FAILED;
    }
    return APP_STARTUP_OK;
}

void CAppSystemGroup::RunShutdownStages()
{
    s_pCurrentAppSystem = this;
    const int nStage = m_nErrorStage;
    // After a failure in CREATION (0) or CONNECTION (1) neither Shutdown nor Disconnect is called;
    // after PREINITIALIZATION (2) or INITIALIZATION (3) only Disconnect is; with NONE both are.
    const bool bStarted = nStage == NONE || nStage > INITIALIZATION;
    if (bStarted)
    {
        ShutdownSystems();
        PostShutdown();
    }
    if (bStarted || nStage == PREINITIALIZATION || nStage == INITIALIZATION)
        DisconnectSystems();

    // The system pointers go before the modules that supplied them are unloaded. Logging is reset
    // before the unload too, then gets the current listener back so that later messages still have
    // one.
    RemoveAllSystems();
    LoggingSystem_ResetCurrentLoggingState();
    LoggingSystem_RegisterLoggingListener(GetCurrentLoggingListener());
    UnloadAllModules();
    Destroy();
}

void CAppSystemGroup::UnloadAllModules()
{
    for (int i = m_Modules.Count() - 1; i >= 0; --i)
    {
        Module_Unload(m_Modules[i].m_hModule);
        g_pMemAlloc->Free(m_Modules[i].m_pModuleName);
    }
    m_Modules.RemoveAll();
}

int CAppSystemGroup::Run()
{
    s_pCurrentAppSystem = this;
    const int nStartup = RunStartupStages();
    if (m_nErrorStage != NONE)
        return nStartup;
    const int nResult = Main();
    RunShutdownStages();
    s_pCurrentAppSystem = m_pParentAppSystem;
    return nResult;
}

int CAppSystemGroup::Startup()
{
    return RunStartupStages();
}

void CAppSystemGroup::Shutdown()
{
    RunShutdownStages();
}

int RunAppGroup(int argc, char** argv, CAppSystemGroup* pAppSystemGroup)
{
    SetCurrentLoggingListener(&CSimpleLoggingListener::s_SimpleLoggingListener);
    CommandLine_Corert()->CreateCmdLine(argc, argv);
    return pAppSystemGroup->Run();
}
