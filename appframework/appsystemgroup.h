// Application-system groups: module loading, system creation by interface name, and the stage
// machine that connects, initialises, runs and shuts the systems down in a fixed order.
#pragma once
#include "appframework/iappsystemgroup.h"
#include "foundation/utlrbtree.h"
#include "foundation/utlvector.h"
#include "platform/corert/dbg.h"

class IVaultFileSystem;

// Longest path the start-up code handles; a longer one is an error, never cut.
inline constexpr int kMaxAppPath = 4096;

// One row of an AddSystems table; the table ends with a row whose module name is empty.
struct AppSystemInfo_t
{
    const char* m_pModuleName;
    const char* m_pInterfaceName;
};

class CAppSystemGroup : public IAppSystemGroup
{
public:
    enum AppSystemGroupStage_t
    {
        CREATION = 0,
        CONNECTION,
        PREINITIALIZATION,
        INITIALIZATION,
        SHUTDOWN,
        POSTSHUTDOWN,
        DISCONNECTION,
        DESTRUCTION,
        NONE,
    };

    explicit CAppSystemGroup(CAppSystemGroup* pParentAppSystem = nullptr);
    virtual ~CAppSystemGroup();

    // Start-up, Main, shutdown: Main's result, or APP_EXIT_STARTUP_FAILED when a start-up stage
    // failed (the shutdown stages then do not run).
    int Run();
    int Startup() override;
    void Shutdown() override;
    ModuleHandle_t LoadModuleDLL(const char* pDLLName) override;

    // Index of the module (reused when a module of that name, ignoring case and extension, is
    // loaded already), or -1.
    int LoadModule(const char* pDLLName);
    int AddModuleFactory(CreateInterfaceFn factory);
    IAppSystem* AddSystem(int nModuleIndex, const char* pInterfaceName);
    bool AddSystems(const AppSystemInfo_t* pSystems);
    // Registered name first, then every system's QueryInterface, then the parent group.
    void* FindSystem(const char* pInterfaceName);
    template <class T>
    T* FindSystem(const char* pInterfaceName)
    {
        return static_cast<T*>(FindSystem(pInterfaceName));
    }

    static CreateInterfaceFn GetFactory();
    // Before an inner group starts: its file system and the group it runs inside.
    virtual void Setup(IVaultFileSystem* pFileSystem, CAppSystemGroup* pParentAppSystem);
    int GetCurrentStage() const { return m_nErrorStage; }
    void UnloadAllModules();

    // APP_STARTUP_OK, or APP_EXIT_STARTUP_FAILED with the failing stage kept.
    int RunStartupStages();
    void RunShutdownStages();

    int ModuleCount() const { return m_Modules.Count(); }
    int SystemCount() const { return m_Systems.Count(); }
    CAppSystemGroup* GetParent() const { return m_pParentAppSystem; }

    // Name of each stage as printed.
    static const char* StageName(int nStage);

private:
    struct Module_t
    {
        ModuleHandle_t m_hModule;
        CreateInterfaceFn m_Factory;
        char* m_pModuleName;
    };
    struct SystemName_t
    {
        char* m_pName;
        int m_nIndex;
    };
    static bool SystemNameLess(const SystemName_t& a, const SystemName_t& b);

    bool ConnectSystems();
    void DisconnectSystems();
    int InitSystems();
    void ShutdownSystems();
    const char* SystemNameAt(int nIndex) const;
    void RemoveAllSystems();

    CUtlVector<Module_t> m_Modules;
    CUtlVector<IAppSystem*> m_Systems;
    CUtlRBTree<SystemName_t, unsigned short> m_SystemDict;
    CAppSystemGroup* m_pParentAppSystem;
    int m_nErrorStage = NONE;
};

// The lookup every system gets in Connect: FindSystem on the group that is running.
void* AppSystemFactory(const char* pInterfaceName, int* pReturnCode);
CAppSystemGroup* GetCurrentAppSystemGroup();

// A group with a file system and a game directory; its modules load through the file system.
class CNimboAppSystemGroup : public CAppSystemGroup
{
public:
    explicit CNimboAppSystemGroup(IVaultFileSystem* pFileSystem = nullptr, CAppSystemGroup* pParent = nullptr);

    ModuleHandle_t LoadModuleDLL(const char* pDLLName) override;
    void Setup(IVaultFileSystem* pFileSystem, CAppSystemGroup* pParentAppSystem) override;

    // Finds the game directory, reads its search paths into the file system and keeps the
    // directory; false after a setup error that did not end the process.
    bool SetupSearchPaths(const char* pDirectoryName, bool bOnlyUseDirectoryName, bool bToolsSetup);
    const char* GetGameInfoPath() const { return m_GameDirectory; }
    IVaultFileSystem* GetFileSystem() const { return m_pFileSystem; }

protected:
    IVaultFileSystem* m_pFileSystem;
    char m_GameDirectory[kMaxAppPath];
};

template <class Base>
class CDefaultAppSystemGroup : public Base
{
public:
    using Base::Base;
};

// The outer group: brings up the console variables and the file system, then runs another group.
class CNimboApplication : public CAppSystemGroup
{
public:
    explicit CNimboApplication(CAppSystemGroup* pAppSystemGroup);

    bool Create() override;
    bool PreInit() override;
    int Main() override;
    void PostShutdown() override;
    void Destroy() override;
    int Startup() override;
    void Shutdown() override;

    IVaultFileSystem* GetFileSystem() const { return m_pFileSystem; }
    bool IsContentService() const { return m_bContentService; }

private:
    IVaultFileSystem* m_pFileSystem = nullptr;
    CAppSystemGroup* m_pChildAppSystemGroup;
    bool m_bContentService = false;
};

// The process entry of a program built from groups.
int RunAppGroup(int argc, char** argv, CAppSystemGroup* pAppSystemGroup);
