// A file system with no files: every call fails or does nothing. Views that offer a few of a file
// system's calls, and test fakes, override the calls they serve.
#pragma once
#include "platform/public/ifilesystem.h"

// No method here calls another, so overriding one leaves the rest as they are: a view that serves
// Open must also serve Read, Size, Seek, Tell and Close, or its handles look like empty files that
// fail to close.
class CNullFileSystem : public CNullAppSystem<IVaultFileSystem>
{
public:
    FileHandle_t Open(const char*, const char*, const char*) override { return nullptr; }
    // The last argument is not written, so a caller that reads it must set it beforehand.
    FileHandle_t OpenEx(const char*, const char*, unsigned, const char*, char**) override { return nullptr; }
    bool Close(FileHandle_t, bool) override { return false; }
    // Looks like the end of the file, so a loop that reads until 0 stops at once.
    int Read(void*, int, FileHandle_t) override { return 0; }
    int Write(const void*, int, FileHandle_t) override { return 0; }
    bool Seek(FileHandle_t, int64_t, FileSystemSeek_t) override { return false; }
    int64_t Tell(FileHandle_t) override { return 0; }
    int64_t Size(FileHandle_t) override { return 0; }
    // 0 is also the size of an empty file; DoesFileExist is the call that tells the two apart.
    int64_t Size(const char*, const char*) override { return 0; }
    // The buffer keeps whatever it held.
    bool ReadFileToBuffer(const char*, const char*, CUtlByteBuffer&, int, int64_t) override { return false; }
    bool WriteFileFromBuffer(const char*, const char*, const CUtlByteBuffer&) override { return false; }
    bool RemoveFile(const char*, const char*) override { return false; }
    bool DoesFileExist(const char*, const char*) override { return false; }
    bool IsDirectory(const char*, const char*) override { return false; }
    bool IsFileWritable(const char*, const char*) override { return false; }
    int64_t GetFileTime(const char*, const char*) override { return 0; }
    // The three outputs are not written, so they mean nothing after false.
    bool GetOptimalIOConstraints(FileHandle_t, unsigned*, unsigned*, unsigned*) override { return false; }
    // A class that hands out real buffers here must override FreeOptimalReadBuffer as well, since
    // that one releases nothing.
    void* AllocOptimalReadBuffer(FileHandle_t, unsigned, unsigned) override { return nullptr; }
    void FreeOptimalReadBuffer(void*) override {}
    bool GetCurrentDirectory(char*, int) override { return false; }
    bool SetCurrentDirectory(const char*) override { return false; }

    void AddSearchPath(const char*, const char*, SearchPathAdd_t, int) override {}
    bool RemoveSearchPath(const char*, const char*) override { return false; }
    void RemoveSearchPaths(const char*) override {}
    void RemoveAllSearchPaths() override {}
    void SetPathIdRequestOnly(const char*, bool) override {}
    // The buffer is not even emptied. GetPathInMod starts with an empty one, so it finds no path
    // and returns false.
    int GetSearchPath(const char*, bool, char*, int) override { return 0; }
    const char* RelativePathToFullPath(const char*, const char*, char*, int) override { return nullptr; }
    bool MakeRelativePath(const char*, char*, int) override { return false; }
    bool ToRelativePath(const char*, const char*, char*, int) override { return false; }
    // The handle is set even though nothing is found, so a caller that goes on to pass it to
    // FindNext or FindClose does not use an uninitialised value.
    const char* FindFirstEx(const char*, const char*, FileFindHandle_t* pHandle) override
    {
        *pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
        return nullptr;
    }
    const char* FindNext(FileFindHandle_t) override { return nullptr; }
    bool FindIsDirectory(FileFindHandle_t) override { return false; }
    void FindClose(FileFindHandle_t) override {}
    bool IsContentService() override { return false; }
    bool MountContent(int) override { return false; }
    CSysModule* LoadModule(const char*, const char*, bool) override { return nullptr; }
    void UnloadModule(CSysModule*) override {}
};
