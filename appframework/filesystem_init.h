// Start-up of the file system: the module beside the executable, the game directory holding
// "gameinfo.txt", its search paths, and the environment a content-service install expects.
#pragma once
#include "appframework/appsystemgroup.h"

class IVaultFileSystem;
class KeyValues;

enum FSReturnCode_t
{
    FS_OK = 0,
    FS_MISSING_GAME_INFO_FILE = 1,
    FS_INVALID_GAME_INFO_FILE = 2,
    FS_INVALID_PARAMETERS = 3,
    FS_UNABLE_TO_INIT = 4,
    FS_MISSING_CONTENT_SERVICE_DLL = 5,
};

// Mode 0: every setup error ends the process. Mode 1: the same, after starting the game
// configuration tool for errors a user can fix. Other modes: the error code is returned.
enum FSErrorMode_t
{
    FS_ERRORMODE_FATAL = 0,
    FS_ERRORMODE_CONFIGTOOL = 1,
    FS_ERRORMODE_RETURN = 2,
};
void SetFileSystemSetupMode(int nMode);
int ReportSetupError(bool bInteractive, int nCode, const char* pFormat, ...) __attribute__((format(printf, 3, 4)));

// The executable's directory as modules are looked for: a directory named "bin" as it is,
// any other with "/bin" appended.
bool FileSystem_GetExecutableDir(char* pOut, int nSize);
// The same rule from a given executable path.
bool FileSystem_ExecutableDirFromPath(const char* pExecutablePath, char* pOut, int nSize);
// The executable directory without its last element.
bool FileSystem_GetBaseDir(char* pOut, int nSize);
// Test seam: the executable path the two calls above start from (nullptr: /proc/self/exe).
void FileSystem_SetExecutablePathOverride(const char* pPath);

// Name of one loadable file-system module beside the executable.
int FindFileSystemModule(char* pPath, int nSize, bool* pContentService);

// One environment variable saved for a later restore.
class CSavedEnvVar
{
public:
    CSavedEnvVar() = default;
    ~CSavedEnvVar();
    CSavedEnvVar(const CSavedEnvVar&) = delete;
    CSavedEnvVar& operator=(const CSavedEnvVar&) = delete;

    void Init(const char* pName) { m_pName = pName; }
    void Save();
    // Puts the old value back (or removes the variable when it did not exist) unless kept.
    void Restore();
    void SetRestoreOriginalValue(bool bRestore) { m_bRestoreOriginalValue = bRestore; }

private:
    bool m_bRestoreOriginalValue = false;
    const char* m_pName = nullptr;
    bool m_bExisted = false;
    char* m_pValue = nullptr;
};

class CContentServiceEnvironment
{
public:
    CContentServiceEnvironment();
    void SaveEnvironment();
    void RestoreEnvironment();

    CSavedEnvVar m_AppId;
    CSavedEnvVar m_UserPassphrase;
    CSavedEnvVar m_AppUser;
    CSavedEnvVar m_Path;
};

int SetNimboInstallPath(char* pOutDir, int nSize, CContentServiceEnvironment* pEnvironment, bool bQuiet);
int SetContentServiceDllPath();
int AddExecutableSearchPath(IVaultFileSystem* pFileSystem);

struct CFileSystemSetupInfo
{
    const char* m_pDirectoryName = nullptr;
    bool m_bOnlyUseDirectoryName = false;
    bool m_bToolsSetup = true;
    bool m_bSetContentServicePath = false;
    bool m_bContentService = false;
    bool m_bSkipGameInfo = false;
    char m_GameInfoPath[kMaxAppPath] = {};
};

struct CMountContentInfo
{
    bool m_bToolsSetup = true;
    const char* m_pDirectoryName = nullptr;
    IVaultFileSystem* m_pFileSystem = nullptr;
};

struct CLoadSearchPathsInfo
{
    const char* m_pDirectoryName = nullptr;
    const char* m_pLanguage = nullptr;
    IVaultFileSystem* m_pFileSystem = nullptr;
    char m_DefaultWritePath[kMaxAppPath] = {};
};

int LocateGameInfoDirectory(CFileSystemSetupInfo* pInfo, char* pOut, int nSize);
int SetupGameFileSystem(CFileSystemSetupInfo* pInfo);
int MountToolsContent(CMountContentInfo* pInfo);
int FileSystem_LoadSearchPaths(CLoadSearchPathsInfo* pInfo);
void FileSystem_AddLoadedSearchPath(const char* pPath, CLoadSearchPathsInfo* pInfo, const char* pPathID,
                                    bool* pbFirstGamePath, bool bGameInfoRelative, const char* pBaseDir,
                                    bool bLowViolence);
// The directory's "gameinfo.txt" with its "FileSystem" and "SearchPaths" sections; the caller
// destroys *ppFile.
int LoadGameInfoFile(const char* pDirectory, KeyValues** ppFile, KeyValues** ppFileSystemInfo,
                     KeyValues** ppSearchPaths);
KeyValues* ReadKeyValuesFile(const char* pPath);
bool IsLowViolence();
