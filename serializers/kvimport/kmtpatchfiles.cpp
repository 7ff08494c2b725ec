#include "serializers/kvimport/kmtpatchfiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

namespace
{
// An include names a file below the search paths: not an absolute path, and no ".." segment that
// would climb out of them.
bool IsIncludeBelowSearchPaths(const char* pInclude)
{
    if (!*pInclude || K_PathIsAbsolute(pInclude))
        return false;
    for (const char* p = pInclude; *p;)
    {
        const char* pEnd = p;
        while (*pEnd && !K_IsPathSeparator(*pEnd))
            ++pEnd;
        if (pEnd - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *pEnd ? pEnd + 1 : pEnd;
    }
    return true;
}

// The file's own path with links resolved, so two spellings of one file compare equal.
std::string CanonicalFilePath(const char* pPath)
{
    char resolved[PATH_MAX];
    return realpath(pPath, resolved) ? std::string(resolved) : std::string(pPath);
}
}  // namespace

CKMTPatchFiles::CKMTPatchFiles(const char* pMaterialFile, int nMaxDepth)
    : m_pMaterialFile(pMaterialFile), m_nMaxDepth(nMaxDepth)
{
    m_Chain.push_back(*pMaterialFile ? CanonicalFilePath(pMaterialFile) : std::string());
}

KeyValues* CKMTPatchFiles::Load(const char* pInclude)
{
    // Read as the material file itself: escapes off.
    KeyValues* pLoaded = new KeyValues("kmt");
    CKeyValuesErrorCount errors;
    const bool bRead = pLoaded->LoadFromFile(this, pInclude);
    if (bRead && !m_bRefused && errors.Count() > 0)
    {
        Warning("%s: patch include \"%s\" has errors\n", m_pMaterialFile, pInclude);
        m_bRefused = true;
    }
    if (!bRead || m_bRefused)
    {
        pLoaded->Destroy();
        return nullptr;
    }
    return pLoaded;
}

void CKMTPatchFiles::RefuseChain(const char* pFileName, const char* pWhy)
{
    Warning("Infinite recursion in patch file? (%s)\n", m_pMaterialFile);
    Warning("%s: patch include \"%s\" %s\n", m_pMaterialFile, pFileName, pWhy);
    m_bRefused = true;
}

FileHandle_t CKMTPatchFiles::Open(const char* pFileName, const char* pOptions, const char* pathID)
{
    if (m_bRefused || !pFileName || !pOptions || pOptions[0] != 'r' || strchr(pOptions, '+'))
        return nullptr;
    if (!IsIncludeBelowSearchPaths(pFileName))
    {
        Warning("%s: patch include \"%s\" is not a path below the search paths; it is not read\n", m_pMaterialFile,
                pFileName);
        return nullptr;
    }
    char fullPath[4096];
    if (!g_pFullFileSystem || !g_pFullFileSystem->RelativePathToFullPath(pFileName, pathID, fullPath, sizeof(fullPath)))
        return nullptr;
    std::string canonical = CanonicalFilePath(fullPath);
    for (const std::string& seen : m_Chain)
    {
        if (seen == canonical)
        {
            RefuseChain(pFileName, "is already in the chain of patches");
            return nullptr;
        }
    }
    if (int(m_Chain.size()) > m_nMaxDepth)
    {
        RefuseChain(pFileName, "is too many levels below the material");
        return nullptr;
    }
    // The file found is the one opened, not another match of the name. The file system leaves errno
    // at 0 for a refusal it reported, and passes over a folder quietly (EISDIR).
    errno = ENOENT;
    FileHandle_t file = g_pFullFileSystem->Open(fullPath, pOptions, nullptr);
    if (file)
        m_Opened = std::move(canonical);
    else if (errno != 0)
        Warning("FileSystem: Unable to read %s: %s\n", fullPath, strerror(errno));
    return file;
}

FileHandle_t CKMTPatchFiles::OpenEx(const char* pFileName, const char* pOptions, unsigned, const char* pathID,
                                    char** ppszResolvedFilename)
{
    if (ppszResolvedFilename)
        *ppszResolvedFilename = nullptr;
    return Open(pFileName, pOptions, pathID);
}

bool CKMTPatchFiles::Close(FileHandle_t file, bool bKeep)
{
    return g_pFullFileSystem->Close(file, bKeep);
}

int CKMTPatchFiles::Read(void* pOutput, int size, FileHandle_t file)
{
    return g_pFullFileSystem->Read(pOutput, size, file);
}

bool CKMTPatchFiles::Seek(FileHandle_t file, int64_t pos, FileSystemSeek_t seekType)
{
    return g_pFullFileSystem->Seek(file, pos, seekType);
}

int64_t CKMTPatchFiles::Tell(FileHandle_t file)
{
    return g_pFullFileSystem->Tell(file);
}

int64_t CKMTPatchFiles::Size(FileHandle_t file)
{
    return g_pFullFileSystem->Size(file);
}

bool CKMTPatchFiles::GetOptimalIOConstraints(FileHandle_t file, unsigned* pOffsetAlign, unsigned* pSizeAlign,
                                             unsigned* pBufferAlign)
{
    return g_pFullFileSystem->GetOptimalIOConstraints(file, pOffsetAlign, pSizeAlign, pBufferAlign);
}

void* CKMTPatchFiles::AllocOptimalReadBuffer(FileHandle_t file, unsigned size, unsigned offset)
{
    void* p = g_pFullFileSystem->AllocOptimalReadBuffer(file, size, offset);
    if (p)
    {
        m_Chain.push_back(m_Opened);
        ++m_nReading;
    }
    return p;
}

void CKMTPatchFiles::FreeOptimalReadBuffer(void* p)
{
    g_pFullFileSystem->FreeOptimalReadBuffer(p);
    // The files a directive pulled in leave the chain once read; the include itself stays for the
    // patches that follow it.
    if (--m_nReading > 0)
        m_Chain.pop_back();
}
