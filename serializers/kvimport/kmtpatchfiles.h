// The files one material's patches read, offered to the keyvalues reader as a file system, so that
// the "#base" and "#include" lines of an included file are followed under the rules of the patch
// include itself: only relative paths below the search paths are opened, and a file already in the
// chain, or one more than a set number of levels below the material, is refused as a loop.
#pragma once
#include <string>
#include <vector>

#include "foundation/nullfilesystem.h"

class KeyValues;

// The rest of the file system is not offered: writes, searches and the like fail.
class CKMTPatchFiles final : public CNullFileSystem
{
public:
    // pMaterialFile (the file being read) heads the chain; nMaxDepth counts the levels below it.
    CKMTPatchFiles(const char* pMaterialFile, int nMaxDepth);

    // The include's text, with the files its directives name, as a tree named "kmt". Null when it is
    // not read: a path that is refused or not found leaves the patch as it is, while a loop, a chain
    // too deep or faulty text also sets Refused (with a message). The include stays in the chain.
    KeyValues* Load(const char* pInclude);
    bool Refused() const { return m_bRefused; }

    // Opens for reading only what the rules allow; the handles are the file system's own.
    FileHandle_t Open(const char* pFileName, const char* pOptions, const char* pathID = nullptr) override;
    FileHandle_t OpenEx(const char* pFileName, const char* pOptions, unsigned flags = 0,
                        const char* pathID = nullptr, char** ppszResolvedFilename = nullptr) override;
    bool Close(FileHandle_t file, bool bKeep = true) override;
    int Read(void* pOutput, int size, FileHandle_t file) override;
    bool Seek(FileHandle_t file, int64_t pos, FileSystemSeek_t seekType) override;
    int64_t Tell(FileHandle_t file) override;
    using CNullFileSystem::Size;
    int64_t Size(FileHandle_t file) override;
    bool GetOptimalIOConstraints(FileHandle_t file, unsigned* pOffsetAlign, unsigned* pSizeAlign,
                                 unsigned* pBufferAlign) override;
    // The reader takes a buffer for each file before reading it and gives it back once the file,
    // with everything it pulls in, is parsed: that span is the file's stay in the chain.
    void* AllocOptimalReadBuffer(FileHandle_t file, unsigned size, unsigned offset = 0) override;
    void FreeOptimalReadBuffer(void* p) override;

private:
    // Prints the refusal of a chain and refuses everything after it.
    void RefuseChain(const char* pFileName, const char* pWhy);

    const char* m_pMaterialFile;
    int m_nMaxDepth;
    // The files' own paths (links resolved), the material first: the patches so far, then the files
    // being read for the include now loading.
    std::vector<std::string> m_Chain;
    std::string m_Opened;  // of the file opened last, until its buffer is taken
    int m_nReading = 0;    // files with a buffer out
    bool m_bRefused = false;
};
