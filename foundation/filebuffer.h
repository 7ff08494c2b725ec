// A byte buffer whose bytes stream to or from a file through a 16 KB (or larger) window.
#pragma once
#include "foundation/connectlists.h"
#include "foundation/utlbuffer.h"
#include "platform/public/ifilesystem.h"

class CUtlFileBuffer : public CUtlByteBuffer
{
public:
    // A read-only buffer (READ_ONLY flag) reads the file; any other writes it. With bDelayOpen a
    // writable file is created only when bytes are first flushed.
    CUtlFileBuffer(const char* pFileName, const char* pPathID, int nFlags, bool bDelayOpen = false,
                   unsigned nOpenFlags = 0);
    ~CUtlFileBuffer();

    // Flushes pending bytes and closes the file. False when any byte of a writable buffer failed to
    // reach the file (the target is then left as it was). The destructor closes too but cannot
    // report, so a writer checks Close. A writer closed with bKeep false drops what it wrote, leaving
    // the target as it was (and returns false).
    bool Close(bool bKeep = true);
    bool IsOpen() const { return m_hFile != nullptr; }

private:
    FileHandle_t OpenFile(const char* pFileName, const char* pPathID, unsigned nOpenFlags);
    FileHandle_t OpenDelayed();
    int ReadFromFile(int nCount, int nMemPos);
    static bool GetOverflow(CUtlByteBuffer& buf, int nRequest);
    static bool PutOverflow(CUtlByteBuffer& buf, int nRequest);
    bool OnGetOverflow(int nRequest);
    bool OnPutOverflow(int nRequest);
    void GrowWindow(int nBytes);
    void FreeNames();

    FileHandle_t m_hFile;
    char* m_pFileName;
    char* m_pPathID;
    unsigned m_nOpenFlags;
};
