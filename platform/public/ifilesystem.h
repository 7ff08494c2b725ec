// The file-system service ("KFileSystem018"): files found through search paths grouped by path id.
#pragma once
#include <cstdint>

#include "platform/public/iappsystem.h"

class CUtlByteBuffer;
class CSysModule;

#define FILESYSTEM_INTERFACE_VERSION "KFileSystem018"

// Opaque open-file handle; 0 means "not open".
typedef void* FileHandle_t;
typedef int FileFindHandle_t;
inline constexpr FileFindHandle_t FILESYSTEM_INVALID_FIND_HANDLE = -1;

enum FileSystemSeek_t
{
    FILESYSTEM_SEEK_HEAD = 0,
    FILESYSTEM_SEEK_CURRENT = 1,
    FILESYSTEM_SEEK_TAIL = 2,
};

// Where AddSearchPath puts a new path in the search order.
enum SearchPathAdd_t
{
    PATH_ADD_TO_HEAD = 0,
    PATH_ADD_TO_TAIL = 1,
};

class IVaultFileSystem : public IAppSystem
{
public:
    virtual ~IVaultFileSystem() = default;

    // Open modes are fopen-like ("rb", "wt", "a", "r+b"). An absolute name is opened as given; a
    // relative one is looked up in the search paths of pathId (all paths not marked request-only when
    // pathId is null). A relative name opened for writing goes to the first of those paths, or to the
    // current directory when pathId is null and there is none. "w" writes to a regular file go to a
    // temporary file beside it that Close renames over the target only when every write succeeded.
    // Open flags are accepted and have no effect on plain files.
    virtual FileHandle_t Open(const char* pFileName, const char* pOptions, const char* pathID = nullptr) = 0;
    virtual FileHandle_t OpenEx(const char* pFileName, const char* pOptions, unsigned flags = 0,
                                const char* pathID = nullptr, char** ppszResolvedFilename = nullptr) = 0;
    // False when any write failed or the file could not be finished; the target is then untouched.
    // With bKeep false a file written through a temporary is dropped (a caller saw its own failure).
    virtual bool Close(FileHandle_t file, bool bKeep = true) = 0;
    virtual int Read(void* pOutput, int size, FileHandle_t file) = 0;
    virtual int Write(const void* pInput, int size, FileHandle_t file) = 0;
    virtual bool Seek(FileHandle_t file, int64_t pos, FileSystemSeek_t seekType) = 0;
    virtual int64_t Tell(FileHandle_t file) = 0;
    virtual int64_t Size(FileHandle_t file) = 0;
    virtual int64_t Size(const char* pFileName, const char* pPathID = nullptr) = 0;

    // Appends the file's bytes (at most maxBytes when above 0, from startingByte) at the put position.
    virtual bool ReadFileToBuffer(const char* pFileName, const char* pPath, CUtlByteBuffer& buf,
                                  int maxBytes = 0, int64_t startingByte = 0) = 0;
    // Writes the buffer's data (from 0 to its put position) as the whole file.
    virtual bool WriteFileFromBuffer(const char* pFileName, const char* pPath, const CUtlByteBuffer& buf) = 0;
    virtual bool RemoveFile(const char* pRelativePath, const char* pathID = nullptr) = 0;
    virtual bool DoesFileExist(const char* pFileName, const char* pPathID = nullptr) = 0;
    virtual bool IsDirectory(const char* pFileName, const char* pPathID = nullptr) = 0;
    virtual bool IsFileWritable(const char* pFileName, const char* pPathID = nullptr) = 0;
    // Modification time in seconds since the epoch; 0 when the file is missing.
    virtual int64_t GetFileTime(const char* pFileName, const char* pPathID = nullptr) = 0;

    // Larger alignment needs of the device; this one has none and answers false.
    virtual bool GetOptimalIOConstraints(FileHandle_t file, unsigned* pOffsetAlign, unsigned* pSizeAlign,
                                         unsigned* pBufferAlign) = 0;
    virtual void* AllocOptimalReadBuffer(FileHandle_t file, unsigned size, unsigned offset = 0) = 0;
    virtual void FreeOptimalReadBuffer(void* p) = 0;

    virtual bool GetCurrentDirectory(char* pDirectory, int maxlen) = 0;
    virtual bool SetCurrentDirectory(const char* pDirectory) = 0;

    // Search paths: stored absolute, with '/' separators and one trailing '/'. Path ids ignore case.
    virtual void AddSearchPath(const char* pPath, const char* pathID, SearchPathAdd_t addType = PATH_ADD_TO_TAIL,
                               int flags = 0) = 0;
    virtual bool RemoveSearchPath(const char* pPath, const char* pathID = nullptr) = 0;
    virtual void RemoveSearchPaths(const char* pathID) = 0;
    virtual void RemoveAllSearchPaths() = 0;
    // A request-only path id is searched only when a caller names it.
    virtual void SetPathIdRequestOnly(const char* pPathID, bool bRequestOnly) = 0;
    // The paths of pathID (all when null) joined with ';'; returns the length the full text needs,
    // terminator included.
    virtual int GetSearchPath(const char* pathID, bool bGetPackFiles, char* pPath, int maxLen) = 0;

    // The full name of the first existing match of a relative name; null when none (or it does not fit).
    virtual const char* RelativePathToFullPath(const char* pFileName, const char* pPathID, char* pFullPath,
                                               int maxLenInChars) = 0;
    // A full path relative to the first search path (of pathID, or any not request-only) that holds it.
    virtual bool MakeRelativePath(const char* pFullPath, char* pRelative, int maxLen) = 0;
    virtual bool ToRelativePath(const char* pFullPath, const char* pPathID, char* pRelative, int maxLen) = 0;

    // Enumerates the files matching a wildcard pattern ('*', '?') in every path of pathID.
    virtual const char* FindFirstEx(const char* pWildCard, const char* pPathID, FileFindHandle_t* pHandle) = 0;
    virtual const char* FindNext(FileFindHandle_t handle) = 0;
    virtual bool FindIsDirectory(FileFindHandle_t handle) = 0;
    virtual void FindClose(FileFindHandle_t handle) = 0;

    // Plain files need no content service.
    virtual bool IsContentService() = 0;
    virtual bool MountContent(int appId) = 0;

    // Loads a shared library found in the search paths (a ".dll" name also tries ".so").
    virtual CSysModule* LoadModule(const char* pFileName, const char* pPathID = nullptr,
                                   bool bValidatedDllOnly = true) = 0;
    virtual void UnloadModule(CSysModule* pModule) = 0;
};
