/*
 * Loads shared libraries by name and looks up their interface factory. Module_Load turns a name
 * into one or two full paths, Module_LoadWithVariant tries a suffixed twin of each first, and
 * Module_LoadFile settles extension and separators and opens the file. The opening runs on the
 * calling thread, or on a helper thread while a registered callback keeps being called. The base
 * directory and the open hook are shared by all loads, so set them before loading starts.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/interface.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"
#include "platform/corert/threadtools.h"

namespace
{
// Paths that do not fit are refused, never cut.
constexpr int kMaxModulePath = 4096;

// Null selects DefaultOpen. What the hook returns is later passed to dlsym and dlclose, so it must
// be a handle those accept.
std::atomic<ModuleOpenFunc_t> g_OpenFunc{nullptr};
char g_BaseDirectory[kMaxModulePath];
// Stored with release after the text is written and read with acquire, so a thread that sees true
// also sees the directory.
std::atomic<bool> g_bBaseDirectorySet{false};

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Only the first character counts, so an empty name is relative.
bool IsAbsolute(const char* pName)
{
    return IsSeparator(pName[0]);
}

// Start of the file-name part: after the last separator.
const char* FileNamePart(const char* pPath)
{
    const char* pName = pPath;
    for (const char* p = pPath; *p; ++p)
        if (IsSeparator(*p))
            pName = p + 1;
    return pName;
}

// Joins the pieces into pOut; false when they do not fit.
bool Join(char* pOut, int nSize, std::initializer_list<const char*> pieces)
{
    int n = 0;
    for (const char* pPiece : pieces)
    {
        int nLen = static_cast<int>(strlen(pPiece));
        // Leaves room for the terminator: with nSize 8 and n 3, a piece may have at most 4
        // characters.
        if (nLen >= nSize - n)
            return false;
        // memmove because the first piece may be pOut itself, as when Module_LoadWithVariant
        // appends its suffix.
        memmove(pOut + n, pPiece, static_cast<size_t>(nLen));
        n += nLen;
    }
    pOut[n] = '\0';
    return true;
}

void* DefaultOpen(const char* pPath)
{
    // A bare name would send the dynamic loader through the system search path.
    if (!IsAbsolute(pPath))
        return nullptr;
    // RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
    // RTLD_LOCAL keeps the module's symbols from resolving those of later modules.
    return dlopen(pPath, RTLD_NOW | RTLD_LOCAL);
}

void* OpenModuleFile(const char* pPath)
{
    ModuleOpenFunc_t f = g_OpenFunc.load(std::memory_order_relaxed);
    return f ? f(pPath) : DefaultOpen(pPath);
}

bool GetBaseDirectory(char* pOut, int nSize)
{
    if (g_bBaseDirectorySet.load(std::memory_order_acquire))
        return Join(pOut, nSize, {g_BaseDirectory});
    ssize_t n = readlink("/proc/self/exe", pOut, static_cast<size_t>(nSize));
    // readlink adds no terminator and cuts silently, so a result that fills the buffer is refused.
    if (n <= 0 || n >= nSize)
        return false;
    pOut[n] = '\0';
    // "/app/bin/tool" becomes "/app/bin", while "/tool" keeps its slash and becomes "/".
    char* pSlash = strrchr(pOut, '/');
    if (!pSlash)
        return false;
    *(pSlash == pOut ? pSlash + 1 : pSlash) = '\0';
    return true;
}

struct ModuleLoadRequest
{
    const char* m_pPath;
    void* m_hModule;
};

unsigned ModuleLoaderThread(void* pParam)
{
    auto* pRequest = static_cast<ModuleLoadRequest*>(pParam);
    pRequest->m_hModule = OpenModuleFile(pRequest->m_pPath);
    return 0;
}

void MarkDebugModulePresent()
{
    // Without this guard each further debug module would open another descriptor.
    static bool s_bMarked = false;
    if (s_bMarked)
        return;
    s_bMarked = true;
    char name[64];
    snprintf(name, sizeof(name), "TARNO-MODULE-DEBUG-%08X", static_cast<unsigned>(getpid()));
    // Named, memory-backed and gone with the process however it ends; the descriptor is never closed.
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, 1024) != 0)
        close(fd);
}
}  // namespace

// A null or too long directory drops the earlier setting, and GetBaseDirectory goes back to the
// executable's directory.
void Module_SetBaseDirectory(const char* pDirectory)
{
    if (!pDirectory || !Join(g_BaseDirectory, sizeof(g_BaseDirectory), {pDirectory}))
    {
        g_bBaseDirectorySet.store(false, std::memory_order_release);
        return;
    }
    g_bBaseDirectorySet.store(true, std::memory_order_release);
}

void Module_SetOpenFunc(ModuleOpenFunc_t pFunc)
{
    g_OpenFunc.store(pFunc, std::memory_order_relaxed);
}

ModuleHandle_t Module_LoadFile(const char* pName)
{
    if (!pName || !*pName)
        return nullptr;
    char path[kMaxModulePath];
    const char* pFile = FileNamePart(pName);
    const char* pDot = strrchr(pFile, '.');
    // Length of everything before the extension, directories included: "bin/foo.dll" gives 7 and
    // ends as "bin/foo.so". A dot that starts the file name is no extension, so ".foo" becomes
    // ".foo.so".
    int nStem = static_cast<int>(pDot && pDot != pFile ? pDot - pName : strlen(pName));
    if (nStem + 4 > kMaxModulePath)
        return nullptr;
    memcpy(path, pName, static_cast<size_t>(nStem));
    memcpy(path + nStem, ".so", 4);
    for (char* p = path; *p; ++p)
        if (*p == '\\')
            *p = '/';

    void* hModule = nullptr;
    if (ThreadedLoadLibraryFunc_t pCallback = GetThreadedLoadLibraryFunc())
    {
        ModuleLoadRequest request{path, nullptr};
        ThreadHandle_t hThread = CreateSimpleThread(ModuleLoaderThread, &request);
        if (hThread)
        {
            // A zero wait first, so the callback is called only if the load is still running. Its
            // result sets the length of the next wait, with negative values taken as 0.
            uint32_t nResult = ThreadWaitForObjects(1, &hThread, true, 0);
            while (nResult == TW_TIMEOUT)
            {
                int nWait = pCallback();
                nResult = ThreadWaitForObjects(1, &hThread, true, nWait < 0 ? 0u : static_cast<unsigned>(nWait));
            }
            if (nResult != TW_OBJECT_0)  // the request lives on this stack: never leave the thread behind
                ThreadWaitForObjects(1, &hThread, true, ~0u);
            ReleaseThreadHandle(hThread);
        }
        // Read only after the wait. If no thread could be created it is still null and the load
        // fails, with no second try on this thread.
        hModule = request.m_hModule;
    }
    else
    {
        hModule = OpenModuleFile(path);
    }
    if (hModule)
        StackToolsNotify_LoadedLibrary(path);
    return static_cast<ModuleHandle_t>(hModule);
}

// With "-ds", "/m/client.dll" is tried as "/m/client_ds.so" and then as "/m/client.so". "-xlsp"
// wins when both switches are given. A variant name that does not fit is passed over in favour of
// the plain one.
ModuleHandle_t Module_LoadWithVariant(const char* pName)
{
    if (!pName)
        return nullptr;
    const char* pSuffix = nullptr;
    if (CommandLine_Corert()->FindParm("-xlsp"))
        pSuffix = "_xlsp";
    else if (CommandLine_Corert()->FindParm("-ds"))
        pSuffix = "_ds";
    if (!pSuffix)
        return Module_LoadFile(pName);

    char variant[kMaxModulePath];
    if (Join(variant, sizeof(variant), {pName}))
    {
        // Cut at the first dot of the file name, not of a directory on the way to it.
        if (char* pDot = strchr(const_cast<char*>(FileNamePart(variant)), '.'))
            *pDot = '\0';
        if (Join(variant, sizeof(variant), {variant, pSuffix}))
        {
            if (ModuleHandle_t hModule = Module_LoadFile(variant))
                return hModule;
        }
    }
    return Module_LoadFile(pName);
}

// With base "/app", "client" is tried as "/app/bin/client.so" and then "/app/client.so"; with base
// "/app/bin" only "/app/bin/client.so" is tried. The second parameter is ignored.
ModuleHandle_t Module_Load(const char* pName, int)
{
    if (!pName || !*pName)
        return nullptr;
    ModuleHandle_t hModule = nullptr;
    if (IsAbsolute(pName))
    {
        hModule = Module_LoadWithVariant(pName);
    }
    else
    {
        char dir[kMaxModulePath];
        if (!GetBaseDirectory(dir, sizeof(dir)))
            return nullptr;
        size_t nDir = strlen(dir);
        // Lets "/app/bin/" match the "bin" test below; a lone "/" is kept because it is the root.
        if (nDir > 1 && IsSeparator(dir[nDir - 1]))
            dir[--nDir] = '\0';
        const bool bInBin = (nDir >= 3 && strcmp(dir + nDir - 3, "bin") == 0) || strncmp(pName, "bin/", 4) == 0 ||
                            strncmp(pName, "bin\\", 4) == 0;
        const char* pSep = nDir > 0 && IsSeparator(dir[nDir - 1]) ? "" : "/";
        char path[kMaxModulePath];
        if (Join(path, sizeof(path), {dir, pSep, bInBin ? "" : "bin/", pName}))
            hModule = Module_LoadWithVariant(path);
        // The executable's own directory, where a system loader would look first for a bare name.
        if (!hModule && !bInBin && Join(path, sizeof(path), {dir, pSep, pName}))
            hModule = Module_LoadWithVariant(path);
    }
    // Only the presence of the symbol matters; its value is not read.
    if (hModule && dlsym(hModule, "BuiltDebug"))
    {
        if (!CommandLine_Corert()->FindParm("-allowdebug") && !Plat_IsInDebugSession())
            Error("Module %s is a debug build\n", pName);
        DevWarning("Module %s is a debug build\n", pName);
        MarkDebugModulePresent();
    }
    return hModule;
}

void Module_Unload(ModuleHandle_t hModule)
{
    if (hModule)
        dlclose(hModule);
}

// Null for a null handle and also for a module that does not export the function, so callers must
// check before calling.
CreateInterfaceFn Module_GetFactory(ModuleHandle_t hModule)
{
    if (!hModule)
        return nullptr;
    return reinterpret_cast<CreateInterfaceFn>(dlsym(hModule, "CreateInterface"));
}
