/*
 * Finds the game directory, prepares the environment variables for the content service and fills a
 * file system with search paths. SetupSearchPaths runs the whole sequence: SetupGameFileSystem
 * locates the directory holding the game-info file, MountToolsContent mounts content and adds the
 * executable's directory, and FileSystem_LoadSearchPaths turns the SearchPaths block of that file
 * into AddSearchPath calls. These steps hand back an FS_ code, and ReportSetupError turns a
 * failure into a message whose further effect depends on a file-wide mode. FormatPath refuses text
 * that does not fit its buffer, and callers then report the failure or skip that path.
 */
#include "appframework/filesystem_init.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/keyvalues.h"
#include "foundation/strtools.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"
#include "platform/public/ifilesystem.h"

extern char** environ;

namespace
{
constexpr const char* kGameInfoFile = "gameinfo.txt";
constexpr const char* kContentServiceClient = "nimbo.so";
constexpr const char* kContentServiceConfig = "nimboapp.cfg";

// Decides in ReportSetupError whether a failure goes on to Error or only comes back as a code.
int g_nSetupMode = FS_ERRORMODE_FATAL;
char g_ExecutablePathOverride[kMaxAppPath * 2];
bool g_bExecutablePathOverridden = false;

// Formats into pOut; false when the text does not fit (nothing is ever cut silently).
bool FormatPath(char* pOut, int nSize, const char* pFormat, ...) __attribute__((format(printf, 3, 4)));
bool FormatPath(char* pOut, int nSize, const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    const int n = vsnprintf(pOut, static_cast<size_t>(nSize), pFormat, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, so with a size of 8 a text of 7 characters
    // fits and one of 8 does not. After a false result pOut holds cut text and must not be used as
    // a path.
    return n >= 0 && n < nSize;
}

bool FileExists(const char* pPath)
{
    struct stat st;
    return stat(pPath, &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryHoldsFile(const char* pDirectory, const char* pFile)
{
    char path[kMaxAppPath];
    const size_t nLen = strlen(pDirectory);
    // Avoids a doubled separator: "/w/game/" and "/w/game" both lead to "/w/game/gameinfo.txt".
    const char* pSep = nLen && K_IsPathSeparator(pDirectory[nLen - 1]) ? "" : "/";
    return FormatPath(path, sizeof(path), "%s%s%s", pDirectory, pSep, pFile) && FileExists(path);
}

void StripTrailingSeparator(char* pPath)
{
    size_t nLen = strlen(pPath);
    // Stops at one character, so the root "/" keeps its separator.
    while (nLen > 1 && K_IsPathSeparator(pPath[nLen - 1]))
        pPath[--nLen] = '\0';
}

// pPath made absolute against pBase (or the current directory, or pBase under it when pBase is
// relative) with its dot segments resolved; false when it does not fit or climbs above the root.
bool MakeAbsolute(char* pOut, int nSize, const char* pPath, const char* pBase)
{
    char cwd[kMaxAppPath];
    bool bFits;
    if (K_PathIsAbsolute(pPath))
        bFits = FormatPath(pOut, nSize, "%s", pPath);
    else if (pBase && K_PathIsAbsolute(pBase))
        bFits = FormatPath(pOut, nSize, "%s/%s", pBase, pPath);
    else if (!getcwd(cwd, sizeof(cwd)))
        return false;
    else if (pBase)
        bFits = FormatPath(pOut, nSize, "%s/%s/%s", cwd, pBase, pPath);
    else
        bFits = FormatPath(pOut, nSize, "%s/%s", cwd, pPath);
    if (!bFits)
        return false;
    // Separators are unified first because K_ResolveDotSegments is told to work with '/'. For
    // example "../core" against the base "/g/app" is first "/g/app/../core" and then "/g/core", so
    // the buffer needs room for the longer, unresolved form.
    K_ReplaceSlashes(pOut, '/');
    return K_ResolveDotSegments(pOut, '/');
}

// -kproject wins over -game; the result is null when neither is given.
const char* GetGameParameter()
{
    const char* pValue = CommandLine_Corert()->ParmValue("-kproject", static_cast<const char*>(nullptr));
    return pValue ? pValue : CommandLine_Corert()->ParmValue("-game", static_cast<const char*>(nullptr));
}

void LaunchGameConfigTool()
{
    char dir[kMaxAppPath];
    char tool[kMaxAppPath];
    if (!FileSystem_GetExecutableDir(dir, sizeof(dir)) || !FormatPath(tool, sizeof(tool), "%s/kconfig", dir))
        return;
    // A local array because the argument list takes pointers to writable characters, which a
    // string literal is not.
    char allowDebug[] = "-allowdebug";
    char* argv[] = {tool, allowDebug, nullptr};
    pid_t pid;
    // Started, not waited for: the user works in it while this process ends.
    posix_spawn(&pid, tool, nullptr, nullptr, argv, environ);
}

void SetEnv(const char* pName, const char* pValue)
{
    setenv(pName, pValue, 1);
}

// Paths go to the tail, so the order of the calls is the order of the list, and whatever should be
// found first must be added first.
void AddPath(IVaultFileSystem* pFileSystem, const char* pPath, const char* pPathID, int nFlags = 0)
{
    pFileSystem->AddSearchPath(pPath, pPathID, PATH_ADD_TO_TAIL, nFlags);
}

// Looks for the game-info file in pDir (and its parents with bWalkUp); a path under "/content/"
// is tried again as the same path under "/game/".
int SearchForGameInfo(char* pDir, int nSize, bool bWalkUp)
{
    // The walk shortens pDir in place, so the second pass needs its own copy of the starting path.
    char original[kMaxAppPath];
    K_CopyString(original, pDir, sizeof(original));
    K_ReplaceSlashes(original, '/');

    for (int nPass = 0; nPass < 2; ++nPass)
    {
        for (;;)
        {
            if (DirectoryHoldsFile(pDir, kGameInfoFile))
                return FS_OK;
            // The root has no parent; trimming it would turn it into a relative path.
            char trimmed[kMaxAppPath];
            K_CopyString(trimmed, pDir, sizeof(trimmed));
            StripTrailingSeparator(trimmed);
            if (!bWalkUp || strcmp(trimmed, "/") == 0 || !K_TrimToParentDir(pDir, nSize))
                break;
        }
        if (nPass == 1)
            break;
        K_CopyString(pDir, original, nSize);
        // "/content/" is nine characters long, so "/w/content/mygame/maps" is split there and
        // becomes "/w/game/mygame/maps", from where the second pass searches again. A path that
        // ends in "/content" without a slash does not match.
        char* pContent = K_FindSubstringNoCase(pDir, "/content/");
        if (!pContent)
            break;
        char retry[kMaxAppPath];
        *pContent = '\0';
        if (!FormatPath(retry, sizeof(retry), "%s/game/%s", pDir, pContent + 9) ||
            static_cast<int>(strlen(retry)) >= nSize)
            break;
        K_CopyString(pDir, retry, nSize);
    }
    // After a miss pDir holds whatever directory the search stopped at, so a caller must fill it
    // again before the next attempt.
    return FS_MISSING_GAME_INFO_FILE;
}

int ReportGameInfoNotFound()
{
    return ReportSetupError(true, FS_MISSING_GAME_INFO_FILE,
                            "Unable to find %s. Solutions:\n\n"
                            "1. Read the tools set-up page of the studio wiki.\n"
                            "2. Run kconfig to specify which game you're working on.\n"
                            "3. Add -game <path> on the command line where <path> is the directory that %s is in.\n",
                            kGameInfoFile, kGameInfoFile);
}

int ReportPathTooLong(const char* pWhat)
{
    // The false marks the error as one the configuration tool cannot help with, so
    // ReportSetupError does not start it.
    return ReportSetupError(false, FS_INVALID_PARAMETERS, "Path too long: %s", pWhat);
}

// Takes the first source that has a name: the variable if it is already set, then NimboAppUser
// from nimboinfo.txt, then AutoLoginUser from config/NimboAppData.kdf under the install directory.
// The name is put in lower case before it is stored in the variable, but a value that was already
// there is left as it is.
void SetContentServiceUser(KeyValues* pNimboInfo, const char* pInstallDir)
{
    const char* pCurrent = getenv("NimboAppUser");
    if (pCurrent && *pCurrent)
        return;
    char user[256] = {};
    const char* pFound = nullptr;
    KeyValues* pAppData = nullptr;
    if (pNimboInfo && *pNimboInfo->GetString("NimboAppUser", ""))
        pFound = pNimboInfo->GetString("NimboAppUser", "");
    else
    {
        char appData[kMaxAppPath];
        if (FormatPath(appData, sizeof(appData), "%s/config/NimboAppData.kdf", pInstallDir))
            pAppData = ReadKeyValuesFile(appData);
        if (pAppData)
            pFound = pAppData->GetString("AutoLoginUser", "");
    }
    // A name that does not fit is no more usable than a missing one.
    const bool bUsable = pFound && *pFound && FormatPath(user, sizeof(user), "%s", pFound);
    // pFound may point into pAppData, so the tree is released only after FormatPath has copied the
    // name into user.
    if (pAppData)
        pAppData->Destroy();
    if (!bUsable)
        Error("Can't find nimbo app user info.");
    K_ToLowerCase(user);
    SetEnv("NimboAppUser", user);
}

int SetupContentServiceEnvironment(KeyValues* pFileSystemInfo, const char* pDirectory,
                                   CContentServiceEnvironment* pEnvironment)
{
    char nimboInfoPath[kMaxAppPath];
    KeyValues* pNimboInfo = nullptr;
    // This file is optional: with a null pNimboInfo the user and passphrase simply have one source
    // less.
    if (FormatPath(nimboInfoPath, sizeof(nimboInfoPath), "%s/nimboinfo.txt", pDirectory))
        pNimboInfo = ReadKeyValuesFile(nimboInfoPath);

    char installDir[kMaxAppPath];
    // Has to come before the user lookup, which reads a file below installDir.
    const int nResult = SetNimboInstallPath(installDir, sizeof(installDir), pEnvironment, false);
    if (nResult != FS_OK)
    {
        if (pNimboInfo)
            pNimboInfo->Destroy();
        return nResult;
    }
    SetContentServiceUser(pNimboInfo, installDir);

    // The passphrase goes to the environment only; it is never printed.
    const char* pPassphrase = getenv("NimboUserPassphrase");
    // A passphrase already in the environment wins over the stored one.
    if ((!pPassphrase || !*pPassphrase) && pNimboInfo)
    {
        const char* pStored = pNimboInfo->GetString("NimboUserPassphrase", "");
        if (*pStored)
            SetEnv("NimboUserPassphrase", pStored);
    }
    if (pNimboInfo)
        pNimboInfo->Destroy();

    // -1 doubles as the mark for a missing entry, so a file that really says -1 is treated as if
    // it had none.
    const int nAppId = pFileSystemInfo->GetInt("NimboAppId", -1);
    if (nAppId == -1)
        Error("Missing NimboAppId in %s/%s.", pDirectory, kGameInfoFile);
    char appId[32];
    snprintf(appId, sizeof(appId), "%d", nAppId);
    SetEnv("NimboAppId", appId);
    return FS_OK;
}
}  // namespace

void SetFileSystemSetupMode(int nMode)
{
    g_nSetupMode = nMode;
}

// Prints the message in any mode. In config-tool mode an interactive error also starts the tool,
// unless -NoKConfig or a game parameter was given; this happens before Error, which may end the
// process. In modes other than fatal and config-tool the caller just gets nCode back and has to
// stop its own work.
int ReportSetupError(bool bInteractive, int nCode, const char* pFormat, ...)
{
    char message[1024];
    va_list args;
    va_start(args, pFormat);
    // A message longer than 1023 characters is cut here, which is acceptable for a diagnostic
    // though not for a path.
    vsnprintf(message, sizeof(message), pFormat, args);
    va_end(args);
    Warning("%s\n", message);

    if (g_nSetupMode == FS_ERRORMODE_CONFIGTOOL && bInteractive && !CommandLine_Corert()->FindParm("-NoKConfig") &&
        !GetGameParameter())
        LaunchGameConfigTool();
    if (g_nSetupMode == FS_ERRORMODE_FATAL || g_nSetupMode == FS_ERRORMODE_CONFIGTOOL)
        Error("%s\n", message);
    return nCode;
}

// Expects the path of the executable file, not of its directory, because the last component is
// stripped when the path is used. Null or a path that does not fit the buffer switches the
// override off.
void FileSystem_SetExecutablePathOverride(const char* pPath)
{
    g_bExecutablePathOverridden = pPath && K_StringLength(pPath) < static_cast<int>(sizeof(g_ExecutablePathOverride));
    if (g_bExecutablePathOverridden)
        K_CopyString(g_ExecutablePathOverride, pPath, sizeof(g_ExecutablePathOverride));
}

// Yields a bin directory whether or not the program lies in one: "/opt/app/bin/tool" and
// "/opt/app/tool" both give "/opt/app/bin". A path without any separator is refused.
bool FileSystem_ExecutableDirFromPath(const char* pExecutablePath, char* pOut, int nSize)
{
    if (!pExecutablePath || static_cast<int>(strlen(pExecutablePath)) >= nSize)
        return false;
    K_CopyString(pOut, pExecutablePath, nSize);
    K_ReplaceSlashes(pOut, '/');
    char* pSlash = strrchr(pOut, '/');
    if (!pSlash)
        return false;
    *pSlash = '\0';
    const size_t nLen = strlen(pOut);
    if (nLen >= 4 && K_CompareStringsNoCase(pOut + nLen - 4, "/bin") == 0)
        return true;
    // "/bin" needs five bytes with its terminator, so for an nLen of 10 the buffer must have at
    // least 15.
    if (nLen + 4 >= static_cast<size_t>(nSize))
        return false;
    memcpy(pOut + nLen, "/bin", 5);
    return true;
}

bool FileSystem_GetExecutableDir(char* pOut, int nSize)
{
    if (g_bExecutablePathOverridden)
        return FileSystem_ExecutableDirFromPath(g_ExecutablePathOverride, pOut, nSize);
    char path[kMaxAppPath];
    // readlink writes no terminator and cuts a long target without an error. A completely filled
    // buffer therefore counts as too long, which also leaves room for the zero at path[n].
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(path)))
        return false;
    path[n] = '\0';
    return FileSystem_ExecutableDirFromPath(path, pOut, nSize);
}

bool FileSystem_GetBaseDir(char* pOut, int nSize)
{
    if (!FileSystem_GetExecutableDir(pOut, nSize))
        return false;
    // Drops the bin component: "/opt/app/bin" becomes "/opt/app", and "/bin" becomes "/".
    char* pSlash = strrchr(pOut, '/');
    if (!pSlash)
        return false;
    // The root keeps its separator.
    pSlash[pSlash == pOut ? 1 : 0] = '\0';
    return true;
}

int FindFileSystemModule(char* pPath, int nSize, bool* pContentService)
{
    *pContentService = false;
    char dir[kMaxAppPath];
    if (!FileSystem_GetExecutableDir(dir, sizeof(dir)))
        return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_GetExecutableDir failed.");
    if (!FormatPath(pPath, nSize, "%s/vaultio.so", dir))
        return ReportPathTooLong(dir);
    // vaultio.so beside the program is preferred. When it is absent, the path names vaultcdn.so
    // and the flag is set; whether that second file exists is not tested here, so the caller finds
    // out on loading it.
    if (access(pPath, F_OK) != 0)
    {
        if (!FormatPath(pPath, nSize, "%s/vaultcdn.so", dir))
            return ReportPathTooLong(dir);
        *pContentService = true;
    }
    return FS_OK;
}

// Only frees the copy. Putting the old value back takes an explicit Restore.
CSavedEnvVar::~CSavedEnvVar()
{
    g_pMemAlloc->Free(m_pValue);
}

void CSavedEnvVar::Save()
{
    // Save turns restoring on again, so SetRestoreOriginalValue(false) has an effect only when it
    // is called after Save.
    m_bRestoreOriginalValue = true;
    g_pMemAlloc->Free(m_pValue);
    m_pValue = nullptr;
    const char* pValue = getenv(m_pName);
    // Unset and empty are kept apart: Restore removes a variable that did not exist and sets one
    // that was empty to an empty string.
    m_bExisted = pValue != nullptr;
    if (pValue)
    {
        // The text is copied because the pointer from getenv may no longer hold the old value once
        // the variable is set anew.
        const size_t nLen = strlen(pValue) + 1;
        m_pValue = static_cast<char*>(g_pMemAlloc->Alloc(nLen));
        memcpy(m_pValue, pValue, nLen);
    }
}

void CSavedEnvVar::Restore()
{
    if (m_bRestoreOriginalValue)
    {
        if (m_bExisted)
            SetEnv(m_pName, m_pValue ? m_pValue : "");
        else
            unsetenv(m_pName);
    }
    // The copy is given up even when restoring is switched off, so a further Restore needs a new
    // Save before it.
    g_pMemAlloc->Free(m_pValue);
    m_pValue = nullptr;
}

CContentServiceEnvironment::CContentServiceEnvironment()
{
    m_AppId.Init("NimboAppId");
    m_UserPassphrase.Init("NimboUserPassphrase");
    m_AppUser.Init("NimboAppUser");
    m_Path.Init("path");
}

void CContentServiceEnvironment::SaveEnvironment()
{
    m_AppId.Save();
    m_UserPassphrase.Save();
    m_AppUser.Save();
    m_Path.Save();
}

// A variable whose restore flag was cleared keeps its present value, which is how callers let one
// result outlive the others.
void CContentServiceEnvironment::RestoreEnvironment()
{
    m_Path.Restore();
    m_AppUser.Restore();
    m_UserPassphrase.Restore();
    m_AppId.Restore();
}

// Climbs from the executable's directory to the first one that holds nimbo.so but not
// nimboapp.cfg, leaves it in pOutDir and makes sure the variable "path" lists it. The variable is
// changed directly, so a caller that wants the old value back must save it beforehand. With bQuiet
// a missing executable directory or client gives a warning and a code instead of going through
// ReportSetupError.
int SetNimboInstallPath(char* pOutDir, int nSize, CContentServiceEnvironment*, bool bQuiet)
{
    char exeDir[kMaxAppPath];
    if (!FileSystem_GetExecutableDir(exeDir, sizeof(exeDir)))
    {
        if (bQuiet)
        {
            Warning("SetNimboInstallPath: FileSystem_GetExecutableDir failed.\n");
            return FS_INVALID_PARAMETERS;
        }
        return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_GetExecutableDir failed.");
    }
    if (static_cast<int>(strlen(exeDir)) >= nSize)
        return ReportPathTooLong(exeDir);
    K_CopyString(pOutDir, exeDir, nSize);
    for (;;)
    {
        if (DirectoryHoldsFile(pOutDir, kContentServiceClient) && !DirectoryHoldsFile(pOutDir, kContentServiceConfig))
        {
            char dir[kMaxAppPath];
            K_CopyString(dir, pOutDir, sizeof(dir));
            StripTrailingSeparator(dir);
            const char* pOld = getenv("path");
            const size_t nDir = strlen(dir);
            bool bPresent = false;
            // A match counts only where an entry ends: at the end of the text, at ';', or at a
            // separator followed by ';'. With the directory "/opt/app", the entry "/opt/app/;"
            // counts and "/opt/app2;" does not. After a rejected match the search goes on one
            // character further, as a proper entry may still follow.
            for (const char* p = pOld ? K_FindSubstringNoCase(pOld, dir) : nullptr; p;
                 p = K_FindSubstringNoCase(p + 1, dir))
            {
                const char* pEnd = p + nDir;
                if (!*pEnd || *pEnd == ';' || (K_IsPathSeparator(*pEnd) && pEnd[1] == ';'))
                {
                    bPresent = true;
                    break;
                }
            }
            if (!bPresent)
            {
                const size_t nOld = pOld ? strlen(pOld) : 0;
                // Two bytes more than both texts, for the ';' and the terminator: "/a" and "/b"
                // need 6 for "/a;/b".
                char* pNew = static_cast<char*>(g_pMemAlloc->Alloc(nOld + nDir + 2));
                snprintf(pNew, nOld + nDir + 2, "%s;%s", pOld ? pOld : "", dir);
                SetEnv("path", pNew);
                g_pMemAlloc->Free(pNew);
            }
            return FS_OK;
        }
        char trimmed[kMaxAppPath];
        K_CopyString(trimmed, pOutDir, sizeof(trimmed));
        StripTrailingSeparator(trimmed);
        // The root has no parent left to try, so the climb ends there and the client counts as
        // missing.
        if (strcmp(trimmed, "/") == 0 || !K_TrimToParentDir(pOutDir, nSize))
            break;
    }
    if (bQuiet)
    {
        Warning("Can't find %s relative to executable path: %s.\n", kContentServiceClient, exeDir);
        return FS_MISSING_CONTENT_SERVICE_DLL;
    }
    return ReportSetupError(false, FS_MISSING_CONTENT_SERVICE_DLL, "Can't find %s relative to executable path: %s.",
                            kContentServiceClient, exeDir);
}

int SetContentServiceDllPath()
{
    CContentServiceEnvironment environment;
    environment.SaveEnvironment();
    char installDir[kMaxAppPath];
    const int nResult = SetNimboInstallPath(installDir, sizeof(installDir), &environment, true);
    // Has to stand between the save, which turns restoring on, and the restore. It lets the
    // extended path survive while the other variables go back to their old values.
    environment.m_Path.SetRestoreOriginalValue(false);
    environment.RestoreEnvironment();
    return nResult;
}

int AddExecutableSearchPath(IVaultFileSystem* pFileSystem)
{
    char dir[kMaxAppPath];
    if (!FileSystem_GetExecutableDir(dir, sizeof(dir)))
        return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_GetExecutableDir failed.");
    // Clearing the id first keeps a repeated set-up from piling up entries under it.
    pFileSystem->RemoveSearchPaths("EXECUTABLE_PATH");
    AddPath(pFileSystem, dir, "EXECUTABLE_PATH");
    return FS_OK;
}

// Tries the sources from the most explicit to the least: the fixed directory name, the command
// line, the KProject variable, a climb from the given directory name or ".", and last a climb from
// the current directory. A miss in the first two ends the search, while a KProject directory
// without the file only leads on to the next source. With m_bSkipGameInfo an empty path can be a
// success, so callers must be ready for one.
int LocateGameInfoDirectory(CFileSystemSetupInfo* pInfo, char* pOut, int nSize)
{
    if (pInfo->m_bOnlyUseDirectoryName)
    {
        if (!pInfo->m_pDirectoryName)
            return ReportSetupError(false, FS_MISSING_GAME_INFO_FILE,
                                    "bOnlyUseDirectoryName=1 and pDirectoryName=NULL.");
        if (!DirectoryHoldsFile(pInfo->m_pDirectoryName, kGameInfoFile))
            return ReportSetupError(true, FS_MISSING_GAME_INFO_FILE,
                                    "Setup file '%s' doesn't exist in subdirectory '%s'.\nCheck your -game parameter or "
                                    "KCONFIG setting.",
                                    kGameInfoFile, pInfo->m_pDirectoryName);
        if (static_cast<int>(strlen(pInfo->m_pDirectoryName)) >= nSize)
            return ReportPathTooLong(pInfo->m_pDirectoryName);
        // The name is taken over as given; unlike with the other sources, it is not made absolute.
        K_CopyString(pOut, pInfo->m_pDirectoryName, nSize);
        return FS_OK;
    }

    if (const char* pGame = GetGameParameter())
    {
        // The directory from the command line must hold the file itself: neither its parents nor a
        // "/game/" counterpart are tried.
        if (DirectoryHoldsFile(pGame, kGameInfoFile))
            return MakeAbsolute(pOut, nSize, pGame, nullptr) ? FS_OK : ReportPathTooLong(pGame);
        if (pInfo->m_bSkipGameInfo)
        {
            pOut[0] = '\0';
            return FS_OK;
        }
        return ReportGameInfoNotFound();
    }

    if (pInfo->m_bSkipGameInfo)
    {
        pOut[0] = '\0';
        return FS_OK;
    }

    const char* pProject = getenv("KProject");
    if (pProject && *pProject)
    {
        if (!MakeAbsolute(pOut, nSize, pProject, nullptr))
            return ReportPathTooLong(pProject);
        // Without climbing, the variable must name the very directory, or one under "/content/"
        // whose counterpart under "/game/" has the file.
        if (SearchForGameInfo(pOut, nSize, false) == FS_OK)
            return FS_OK;
    }

    Warning("Warning: falling back to auto detection of kproject directory.\n");
    const char* pStart = pInfo->m_pDirectoryName ? pInfo->m_pDirectoryName : ".";
    if (!MakeAbsolute(pOut, nSize, pStart, nullptr))
        return ReportPathTooLong(pStart);
    if (SearchForGameInfo(pOut, nSize, true) == FS_OK)
        return FS_OK;

    char cwd[kMaxAppPath];
    // The slash at the end lets a current directory of "/w/content" match "/content/", so that it
    // is tried again as "/w/game/".
    if (getcwd(cwd, sizeof(cwd)) && FormatPath(pOut, nSize, "%s/", cwd) && SearchForGameInfo(pOut, nSize, true) == FS_OK)
        return FS_OK;
    return ReportGameInfoNotFound();
}

int SetupGameFileSystem(CFileSystemSetupInfo* pInfo)
{
    const int nLocate = LocateGameInfoDirectory(pInfo, pInfo->m_GameInfoPath, sizeof(pInfo->m_GameInfoPath));
    if (nLocate != FS_OK)
        return nLocate;
    // A later search in this process, or in a child that inherits the environment, can start from
    // this directory. An empty value does no more than a missing one, since
    // LocateGameInfoDirectory tests for both.
    SetEnv("KProject", pInfo->m_GameInfoPath);

    CContentServiceEnvironment environment;
    // From here to RestoreEnvironment there must be no early return: the destructors do not put
    // the variables back, so errors are carried in nResult instead.
    environment.SaveEnvironment();
    int nResult = FS_OK;
    if (pInfo->m_bContentService)
    {
        if (pInfo->m_bToolsSetup)
        {
            KeyValues* pFile = nullptr;
            KeyValues* pFileSystemInfo = nullptr;
            KeyValues* pSearchPaths = nullptr;
            nResult = LoadGameInfoFile(pInfo->m_GameInfoPath, &pFile, &pFileSystemInfo, &pSearchPaths);
            if (nResult == FS_OK)
            {
                nResult = SetupContentServiceEnvironment(pFileSystemInfo, pInfo->m_GameInfoPath, &environment);
                // In a tools set-up only NimboAppId outlives this function; the user, the
                // passphrase and the path return to their earlier values below.
                environment.m_AppId.SetRestoreOriginalValue(false);
                // Releases pFileSystemInfo and pSearchPaths too, which are nodes inside this tree.
                // After a failed load there is nothing to release.
                pFile->Destroy();
            }
        }
        else if (pInfo->m_bSetContentServicePath)
        {
            char installDir[kMaxAppPath];
            nResult = SetNimboInstallPath(installDir, sizeof(installDir), &environment, true);
            environment.m_Path.SetRestoreOriginalValue(false);
        }
    }
    environment.RestoreEnvironment();
    return nResult;
}

int MountToolsContent(CMountContentInfo* pInfo)
{
    if (pInfo->m_pFileSystem->IsContentService())
    {
        // Stays -1 outside a tools set-up and when the file has no ToolsAppId, and is passed to
        // MountContent like that.
        int nAppId = -1;
        if (pInfo->m_bToolsSetup)
        {
            KeyValues* pFile = nullptr;
            KeyValues* pFileSystemInfo = nullptr;
            KeyValues* pSearchPaths = nullptr;
            const int nResult = LoadGameInfoFile(pInfo->m_pDirectoryName, &pFile, &pFileSystemInfo, &pSearchPaths);
            if (nResult != FS_OK)
                return nResult;
            nAppId = pFileSystemInfo->GetInt("ToolsAppId", -1);
            pFile->Destroy();
        }
        char baseDir[kMaxAppPath];
        if (!FileSystem_GetBaseDir(baseDir, sizeof(baseDir)))
            return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_GetBaseDir failed.");
        char oldDir[kMaxAppPath];
        // The mount runs with the base directory as the current one. The old directory is restored
        // before the result is looked at, so a failed mount does not leave the process somewhere
        // else; if getcwd failed, there is no place to return to.
        const bool bHaveOld = getcwd(oldDir, sizeof(oldDir)) != nullptr;
        const bool bChanged = chdir(baseDir) == 0;
        const bool bMounted = pInfo->m_pFileSystem->MountContent(nAppId);
        if (bChanged && bHaveOld && chdir(oldDir) != 0)
            Warning("MountToolsContent: unable to return to %s\n", oldDir);
        if (!bMounted)
            return ReportSetupError(true, FS_UNABLE_TO_INIT, "Unable to mount Nimbo content in the file system");
    }
    // Needed for either kind of file system, so it stands outside the content-service branch.
    return AddExecutableSearchPath(pInfo->m_pFileSystem);
}

// Returns a tree the caller must Destroy, or null when the file cannot be opened, is refused or
// does not parse. A failed open prints nothing, which suits optional files such as nimboinfo.txt;
// LoadGameInfoFile reports the error itself.
KeyValues* ReadKeyValuesFile(const char* pPath)
{
    // Only regular files: a pipe would block in open, a directory or device has no size to read.
    const int fd = open(pPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The upper bound keeps the size, with the terminator added, within a 32-bit int.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX - 64)
    {
        Warning("ReadKeyValuesFile: %s is not a regular file of a readable size\n", pPath);
        close(fd);
        return nullptr;
    }
    const size_t nSize = static_cast<size_t>(st.st_size);
    char* pText = static_cast<char*>(g_pMemAlloc->Alloc(nSize + 1));
    size_t nRead = 0;
    // read may deliver less than was asked for, so the loop goes on until the size is reached. An
    // interrupted call is repeated; end of file or another error ends the loop with what has
    // arrived.
    while (pText && nRead < nSize)
    {
        const ssize_t n = read(fd, pText + nRead, nSize - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nRead += static_cast<size_t>(n);
    }
    close(fd);
    if (!pText)
        return nullptr;
    // Ends the text at nRead, not nSize, so a file that shrank after fstat still gives a properly
    // terminated string.
    pText[nRead] = '\0';
    KeyValues* pKV = new KeyValues(pPath);
    const bool bLoaded = pKV->LoadFromText(pPath, pText);
    g_pMemAlloc->Free(pText);
    if (!bLoaded)
    {
        pKV->Destroy();
        return nullptr;
    }
    return pKV;
}

// On success the caller destroys *ppFile alone, because the other two results point to nodes
// inside it. On failure the caller has nothing to destroy.
int LoadGameInfoFile(const char* pDirectory, KeyValues** ppFile, KeyValues** ppFileSystemInfo,
                     KeyValues** ppSearchPaths)
{
    char path[kMaxAppPath];
    const size_t nLen = strlen(pDirectory);
    const char* pSep = nLen && K_IsPathSeparator(pDirectory[nLen - 1]) ? "" : "/";
    if (!FormatPath(path, sizeof(path), "%s%s%s", pDirectory, pSep, kGameInfoFile))
        return ReportPathTooLong(pDirectory);
    *ppFile = ReadKeyValuesFile(path);
    if (!*ppFile)
        return ReportSetupError(true, FS_MISSING_GAME_INFO_FILE, "%s is missing.", path);
    *ppFileSystemInfo = (*ppFile)->FindKey("FileSystem");
    *ppSearchPaths = *ppFileSystemInfo ? (*ppFileSystemInfo)->FindKey("SearchPaths") : nullptr;
    if (!*ppFileSystemInfo || !*ppSearchPaths)
    {
        (*ppFile)->Destroy();
        *ppFile = nullptr;
        return ReportSetupError(true, FS_INVALID_GAME_INFO_FILE, "%s is not a valid format.", path);
    }
    return FS_OK;
}

bool IsLowViolence()
{
    // The settings registry does not exist here: its tokens read as missing.
    return CommandLine_Corert()->FindParm("-lv") != 0;
}

// Resolves one location and adds it under its id. For the id "game", directories derived from the
// path are added first, so they stand ahead of the plain path in the list; any other id gets the
// plain path only.
void FileSystem_AddLoadedSearchPath(const char* pPath, CLoadSearchPathsInfo* pInfo, const char* pPathID,
                                    bool* pbFirstGamePath, bool bGameInfoRelative, const char* pBaseDir,
                                    bool bLowViolence)
{
    char path[kMaxAppPath];
    if (!MakeAbsolute(path, sizeof(path), pPath, pBaseDir))
        Error("FileSystem_AddLoadedSearchPath - Can't resolve pathname for '%s'", pPath);
    StripTrailingSeparator(path);

    IVaultFileSystem* pFileSystem = pInfo->m_pFileSystem;
    if (K_CompareStringsNoCase(pPathID, "game") == 0)
    {
        const char* pLast = K_FindFileNamePart(path);
        // A directory named exactly "sylva" or "update" gets no language, low-violence, temporary
        // or bin variants.
        const bool bExtras = strcmp(pLast, "sylva") != 0 && strcmp(pLast, "update") != 0;
        char extra[kMaxAppPath];
        if (pInfo->m_pLanguage && bExtras)
        {
            // With the language "french", "/w/game/mygame" first yields "/w/game/mygame_french".
            if (!FormatPath(extra, sizeof(extra), "%s_%s", path, pInfo->m_pLanguage))
                Error("FileSystem_AddLoadedSearchPath - Can't resolve pathname for '%s'", pPath);
            AddPath(pFileSystem, extra, "GAME", 1);
            if (!pFileSystem->IsContentService())
            {
                if (const char* pGame = K_FindSubstring(path, "/game/"))
                {
                    // "/game/" is six characters long, so in "/w/game/mygame" nBefore is 2 and
                    // pGame + 6 is "mygame", which together give "/w/localization/mygame_french".
                    const int nBefore = static_cast<int>(pGame - path);
                    if (FormatPath(extra, sizeof(extra), "%.*s%clocalization%c%s_%s", nBefore, path, '/', '/', pGame + 6,
                                   pInfo->m_pLanguage))
                        AddPath(pFileSystem, extra, "GAME", 1);
                }
            }
        }
        if (bLowViolence && bExtras && FormatPath(extra, sizeof(extra), "%s_lv", path))
            AddPath(pFileSystem, extra, pPathID);
        if (CommandLine_Corert()->FindParm("-tempcontent") && bExtras &&
            FormatPath(extra, sizeof(extra), "%s_tempcontent", path))
            AddPath(pFileSystem, extra, pPathID);
        // The first game path written relative to the game-info directory becomes the MOD path and
        // the default write path. The flag belongs to the caller and spans the whole list, so
        // later entries do not replace it.
        if (bGameInfoRelative && *pbFirstGamePath)
        {
            *pbFirstGamePath = false;
            AddPath(pFileSystem, path, "MOD");
            K_CopyString(pInfo->m_DefaultWritePath, path, sizeof(pInfo->m_DefaultWritePath));
        }
        if (bExtras && FormatPath(extra, sizeof(extra), "%s%cbin", path, '/'))
            AddPath(pFileSystem, extra, "GAMEBIN");
    }
    AddPath(pFileSystem, path, pPathID);
}

int FileSystem_LoadSearchPaths(CLoadSearchPathsInfo* pInfo)
{
    if (!pInfo->m_pFileSystem || !pInfo->m_pDirectoryName)
        return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_LoadSearchPaths: Invalid parameters specified.");

    KeyValues* pFile = nullptr;
    KeyValues* pFileSystemInfo = nullptr;
    KeyValues* pSearchPaths = nullptr;
    const int nResult = LoadGameInfoFile(pInfo->m_pDirectoryName, &pFile, &pFileSystemInfo, &pSearchPaths);
    if (nResult != FS_OK)
        return nResult;

    char baseDir[kMaxAppPath];
    if (!FileSystem_GetBaseDir(baseDir, sizeof(baseDir)))
    {
        pFile->Destroy();
        return ReportSetupError(false, FS_INVALID_PARAMETERS, "FileSystem_GetBaseDir failed.");
    }
    // Filled only by a game path relative to the game-info directory. If none appears in the list,
    // it is still empty after the loop and no DEFAULT_WRITE_PATH is added.
    pInfo->m_DefaultWritePath[0] = '\0';
    const bool bLowViolence = IsLowViolence();
    bool bFirstGamePath = true;

    // The order in the file becomes the order of the search paths. Names and values are borrowed
    // from pFile, which is therefore destroyed only after the loop.
    for (KeyValues* pCur = pSearchPaths->GetFirstValue(); pCur; pCur = pCur->GetNextValue())
    {
        const char* pPathID = pCur->GetName();
        const char* pLocation = pCur->GetString();
        // The prefix picks the base for a relative location: the game-info directory for this one,
        // and the directory above bin for the engine prefix or no prefix. An absolute location
        // ignores the base.
        if (const char* pRest = K_SkipPrefixNoCase(pLocation, "|gameinfo_path|"))
        {
            FileSystem_AddLoadedSearchPath(pRest, pInfo, pPathID, &bFirstGamePath, true, pInfo->m_pDirectoryName,
                                           bLowViolence);
        }
        else if (const char* pEngineRest = K_SkipPrefixNoCase(pLocation, "|all_ferrum_engine_paths|"))
        {
            FileSystem_AddLoadedSearchPath(pEngineRest, pInfo, pPathID, &bFirstGamePath, false, baseDir, bLowViolence);
            char last[kMaxAppPath];
            K_CopyString(last, baseDir, sizeof(last));
            StripTrailingSeparator(last);
            // A base directory of that name gets a second entry beside it: with the base
            // "/g/pinecask", the rest "core" adds "/g/pinecask/core" and then "/g/core".
            if (K_CompareStringsNoCase(K_FindFileNamePart(last), "pinecask") == 0)
            {
                char up[kMaxAppPath];
                if (FormatPath(up, sizeof(up), "../%s", pEngineRest))
                    FileSystem_AddLoadedSearchPath(up, pInfo, pPathID, &bFirstGamePath, false, baseDir, bLowViolence);
            }
        }
        else
        {
            FileSystem_AddLoadedSearchPath(pLocation, pInfo, pPathID, &bFirstGamePath, false, baseDir, bLowViolence);
        }
    }
    pFile->Destroy();

    pInfo->m_pFileSystem->SetPathIdRequestOnly("executable_path", true);
    pInfo->m_pFileSystem->SetPathIdRequestOnly("gamebin", true);
    pInfo->m_pFileSystem->SetPathIdRequestOnly("mod", true);
    if (pInfo->m_DefaultWritePath[0])
        AddPath(pInfo->m_pFileSystem, pInfo->m_DefaultWritePath, "DEFAULT_WRITE_PATH");
    return FS_OK;
}

bool CNimboAppSystemGroup::SetupSearchPaths(const char* pDirectoryName, bool bOnlyUseDirectoryName, bool bToolsSetup)
{
    CFileSystemSetupInfo setup;
    setup.m_pDirectoryName = pDirectoryName;
    setup.m_bOnlyUseDirectoryName = bOnlyUseDirectoryName;
    setup.m_bToolsSetup = bToolsSetup;
    setup.m_bSetContentServicePath = true;
    setup.m_bContentService = m_pFileSystem->IsContentService();
    // Must succeed first, because it fills m_GameInfoPath. The two later steps keep pointers to
    // that buffer, so setup has to live as long as they do.
    if (SetupGameFileSystem(&setup) != FS_OK)
        return false;

    CMountContentInfo mount;
    mount.m_bToolsSetup = bToolsSetup;
    mount.m_pDirectoryName = setup.m_GameInfoPath;
    mount.m_pFileSystem = m_pFileSystem;
    if (MountToolsContent(&mount) != FS_OK)
        return false;

    CLoadSearchPathsInfo load;
    load.m_pDirectoryName = setup.m_GameInfoPath;
    load.m_pFileSystem = m_pFileSystem;
    if (FileSystem_LoadSearchPaths(&load) != FS_OK)
        return false;

    char platform[kMaxAppPath];
    // A content-service file system gets the bare relative name. Otherwise platform is a sibling
    // of the game directory: "/w/game/mygame" gives "/w/game/mygame/../platform".
    if (setup.m_bContentService)
        K_CopyString(platform, "platform", sizeof(platform));
    else
    {
        char dir[kMaxAppPath];
        K_CopyString(dir, setup.m_GameInfoPath, sizeof(dir));
        StripTrailingSeparator(dir);
        if (!FormatPath(platform, sizeof(platform), "%s/../platform", dir))
            return ReportPathTooLong(dir) == FS_OK;
    }
    AddPath(m_pFileSystem, platform, "PLATFORM");

    // Written last, so a set-up that fails on the way leaves the former directory untouched.
    K_CopyString(m_GameDirectory, setup.m_GameInfoPath, sizeof(m_GameDirectory));
    return true;
}
