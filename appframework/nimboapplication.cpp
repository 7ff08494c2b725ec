/*
 * Brings up an application in two layers: an outer group that finds and loads the file system, and
 * a child group that runs on top of it. Create fills m_pFileSystem, then Main or Startup adds the
 * executable's search path and hands the pointer to the child through Setup. Main runs the child
 * to its end, while Startup and Shutdown let the caller own the loop in between.
 */
#include "appframework/filesystem_init.h"
#include "platform/public/icvar.h"
#include "platform/public/ifilesystem.h"

CNimboAppSystemGroup::CNimboAppSystemGroup(IVaultFileSystem* pFileSystem, CAppSystemGroup* pParent)
    : CAppSystemGroup(pParent), m_pFileSystem(pFileSystem), m_GameDirectory{}
{
}

ModuleHandle_t CNimboAppSystemGroup::LoadModuleDLL(const char* pDLLName)
{
    // Before Setup there is no file system to search; the platform loader looks beside the executable.
    if (!m_pFileSystem)
        return CAppSystemGroup::LoadModuleDLL(pDLLName);
    return m_pFileSystem->LoadModule(pDLLName, nullptr, true);
}

void CNimboAppSystemGroup::Setup(IVaultFileSystem* pFileSystem, CAppSystemGroup* pParentAppSystem)
{
    m_pFileSystem = pFileSystem;
    CAppSystemGroup::Setup(pFileSystem, pParentAppSystem);
}

CNimboApplication::CNimboApplication(CAppSystemGroup* pAppSystemGroup) : m_pChildAppSystemGroup(pAppSystemGroup)
{
}

bool CNimboApplication::Create()
{
    SetFileSystemSetupMode(FS_ERRORMODE_FATAL);
    char fileSystemPath[kMaxAppPath];
    // Also sets m_bContentService, which the next step depends on; the path it writes is what
    // LoadModule opens below.
    if (FindFileSystemModule(fileSystemPath, sizeof(fileSystemPath), &m_bContentService) != FS_OK)
        return false;
    // Only the content-service file system needs its client's directory on the path.
    if (m_bContentService)
        SetContentServiceDllPath();

    AddSystem(AddModuleFactory(KStdLib_GetICVarFactory()), CVAR_INTERFACE_VERSION);
    m_pFileSystem = static_cast<IVaultFileSystem*>(AddSystem(LoadModule(fileSystemPath), FILESYSTEM_INTERFACE_VERSION));
    // Error ends the process, so a true result means m_pFileSystem is set.
    if (!m_pFileSystem)
        Error("Unable to load %s", fileSystemPath);
    return true;
}

bool CNimboApplication::PreInit()
{
    return true;
}

int CNimboApplication::Main()
{
    if (AddExecutableSearchPath(m_pFileSystem) != FS_OK)
        return APP_EXIT_NOTHING_WRITTEN;
    m_pChildAppSystemGroup->Setup(m_pFileSystem, this);
    return m_pChildAppSystemGroup->Run();
}

void CNimboApplication::PostShutdown()
{
}

void CNimboApplication::Destroy()
{
    m_pFileSystem = nullptr;
}

int CNimboApplication::Startup()
{
    // The stages must succeed first, since the lines below use the pointer that Create stores.
    const int nResult = RunStartupStages();
    if (nResult != APP_STARTUP_OK)
        return nResult;
    if (AddExecutableSearchPath(m_pFileSystem) != FS_OK)
        return APP_EXIT_NOTHING_WRITTEN;
    m_pChildAppSystemGroup->Setup(m_pFileSystem, this);
    return m_pChildAppSystemGroup->Startup();
}

void CNimboApplication::Shutdown()
{
    // Reverse of Startup: the child goes down while the file system it was given is still up.
    m_pChildAppSystemGroup->Shutdown();
    RunShutdownStages();
}
