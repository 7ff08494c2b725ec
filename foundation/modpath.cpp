/*
 * Builds full paths inside the current game directory and its content twin. GetPathInMod reads the
 * "MOD" search path list, keeps its first entry and joins the name to it; GetPathInModContent runs
 * on that result and rewrites it in place.
 */
#include "foundation/modpath.h"

#include <cstring>

#include "foundation/connectlists.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"
#include "platform/public/ifilesystem.h"

namespace
{
bool Fail(char* pOut, int nOutSize)
{
    if (pOut && nOutSize > 0)
        pOut[0] = '\0';
    return false;
}
}  // namespace

bool GetPathInMod(const char* pRelativeName, char* pOut, int nOutSize)
{
    if (!pOut || nOutSize <= 0 || !g_pFullFileSystem)
        return Fail(pOut, nOutSize);

    // The whole list is read, however long, so the first path is never a cut one.
    char local[1024] = "";
    char* pPaths = local;
    int nNeeded = g_pFullFileSystem->GetSearchPath("MOD", false, local, sizeof(local));
    // The result is taken as the bytes the whole list needs, terminator included, so 1025 or more
    // means a second read into a heap buffer.
    if (nNeeded > static_cast<int>(sizeof(local)))
    {
        pPaths = static_cast<char*>(g_pMemAlloc->Alloc(static_cast<size_t>(nNeeded)));
        if (!pPaths)
            return Fail(pOut, nOutSize);
        g_pFullFileSystem->GetSearchPath("MOD", false, pPaths, nNeeded);
    }
    if (char* pSemicolon = strchr(pPaths, ';'))
        *pSemicolon = '\0';
    K_RemoveTrailingSlash(pPaths);

    const int nDir = K_StringLength(pPaths);
    // Counts the terminator too, so the later memcpy ends the string. A 10-character directory and
    // "a.txt" give 10 + 6 = 16, and with the '/' need 17 bytes.
    const int nName = pRelativeName ? K_StringLength(pRelativeName) + 1 : 0;
    const bool bFits = nDir > 0 && nDir + nName < nOutSize;
    if (bFits)
    {
        memcpy(pOut, pPaths, static_cast<size_t>(nDir) + 1);
        if (pRelativeName)
        {
            pOut[nDir] = '/';
            memcpy(pOut + nDir + 1, pRelativeName, static_cast<size_t>(nName));
        }
        K_ReplaceSlashes(pOut, '/');
    }
    if (pPaths != local)
        g_pMemAlloc->Free(pPaths);
    return bFits ? true : Fail(pOut, nOutSize);
}

bool GetPathInModContent(const char* pRelativeName, char* pOut, int nOutSize)
{
    if (!GetPathInMod(pRelativeName, pOut, nOutSize))
        return false;
    char* pGame = K_FindSubstringNoCase(pOut, "/game/");
    if (!pGame)
    {
        Warning("Current mod isn't in a subdirectory of \"game\"!\n");
        return true;
    }
    static const char kContent[] = "/content/";
    const int nLength = K_StringLength(pOut);
    // 10 - 7 = 3 bytes; the terminators cancel out.
    const int nGrowth = static_cast<int>(sizeof(kContent)) - static_cast<int>(sizeof("/game/"));
    if (nLength + nGrowth >= nOutSize)
        return Fail(pOut, nOutSize);
    char* pRest = pGame + sizeof("/game/") - 1;
    // The tail moves first, terminator included: writing "/content/" before that would overwrite
    // its first three bytes.
    memmove(pRest + nGrowth, pRest, strlen(pRest) + 1);
    memcpy(pGame, kContent, sizeof(kContent) - 1);
    return true;
}
