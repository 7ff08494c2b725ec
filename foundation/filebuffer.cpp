// File stream buffer: the byte buffer's overflow handlers move a window over the file.
#include "foundation/filebuffer.h"

#include <climits>

#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

namespace
{

constexpr int kWindowStep = 16384;

// Null when the allocator refuses.
char* CopyName(const char* pName)
{
    const int n = K_StringLength(pName) + 1;
    char* p = static_cast<char*>(g_pMemAlloc->Alloc(size_t(n)));
    if (p)
        K_CopyBytes(p, pName, size_t(n));
    return p;
}

}  // namespace

CUtlFileBuffer::CUtlFileBuffer(const char* pFileName, const char* pPathID, int nFlags, bool bDelayOpen,
                               unsigned nOpenFlags)
    : CUtlByteBuffer(kWindowStep, kWindowStep, nFlags), m_hFile(nullptr), m_pFileName(nullptr),
      m_pPathID(nullptr), m_nOpenFlags(nOpenFlags)
{
    SetOverflowHandlers(&GetOverflow, &PutOverflow);
    if (!pFileName)
    {
        m_Error |= FILE_OPEN_ERROR;
        return;
    }
    // Delayed opening is for writers; a reader needs the file's size now.
    if (bDelayOpen && !IsReadOnly())
    {
        m_pFileName = CopyName(pFileName);
        m_pPathID = CopyName(pPathID ? pPathID : "");
        // Without the name the file can never be opened: the writer fails as one that could not open.
        if (!m_pFileName || !m_pPathID)
        {
            FreeNames();
            m_Error |= FILE_OPEN_ERROR;
        }
        return;
    }
    m_hFile = OpenFile(pFileName, pPathID, nOpenFlags);
    if (!m_hFile)
    {
        m_Error |= FILE_OPEN_ERROR;
        return;
    }
    if (IsReadOnly())
    {
        const int64_t nSize = g_pFullFileSystem->Size(m_hFile);
        if (nSize < 0 || nSize >= INT_MAX)
        {
            // Positions are int: a file this large cannot be addressed.
            g_pFullFileSystem->Close(m_hFile);
            m_hFile = nullptr;
            m_Error |= FILE_OPEN_ERROR;
            return;
        }
        m_nMaxPut = int(nSize);
        m_Put = int(nSize);
        if (m_Memory.NumAllocated() > 0)
            ReadFromFile(m_Memory.NumAllocated() < m_nMaxPut ? m_Memory.NumAllocated() : m_nMaxPut, 0);
    }
}

CUtlFileBuffer::~CUtlFileBuffer()
{
    Close();
    m_Memory.Purge();
}

void CUtlFileBuffer::FreeNames()
{
    g_pMemAlloc->Free(m_pFileName);
    g_pMemAlloc->Free(m_pPathID);
    m_pFileName = nullptr;
    m_pPathID = nullptr;
}

FileHandle_t CUtlFileBuffer::OpenFile(const char* pFileName, const char* pPathID, unsigned nOpenFlags)
{
    if ((m_Error & FILE_OPEN_ERROR) || !g_pFullFileSystem)
        return nullptr;
    char mode[3];
    mode[0] = IsReadOnly() ? 'r' : 'w';
    mode[1] = (IsText() && !ContainsCRLF()) ? 't' : 'b';
    mode[2] = 0;
    return g_pFullFileSystem->OpenEx(pFileName, mode, nOpenFlags, pPathID && *pPathID ? pPathID : nullptr, nullptr);
}

FileHandle_t CUtlFileBuffer::OpenDelayed()
{
    if (!m_hFile && m_pFileName)
    {
        m_hFile = OpenFile(m_pFileName, m_pPathID, m_nOpenFlags);
        if (m_hFile && m_nOffset != 0)
            g_pFullFileSystem->Seek(m_hFile, m_nOffset, FILESYSTEM_SEEK_HEAD);
    }
    return m_hFile;
}

int CUtlFileBuffer::ReadFromFile(int nCount, int nMemPos)
{
    if (!m_hFile)
    {
        if (!m_pFileName)
        {
            Warning("File has not been opened!\n");
            return 0;
        }
        if (!OpenDelayed())
            Error("Unable to read file %s!\n", m_pFileName);
    }
    if (nCount <= 0)
        return 0;
    const int nRead = g_pFullFileSystem->Read(m_Memory.Base() + nMemPos, nCount, m_hFile);
    if (nRead < nCount)
    {
        // The file is shorter than it said: the data ends where the bytes did.
        const int64_t nEnd = int64_t(m_nOffset) + nMemPos + nRead;
        if (nEnd < m_nMaxPut)
            m_nMaxPut = int(nEnd);
    }
    if (nMemPos + nRead < m_Memory.NumAllocated())
        m_Memory[nMemPos + nRead] = 0;
    return nRead;
}

void CUtlFileBuffer::GrowWindow(int nBytes)
{
    // The memory's grow size is the window step, so this adds whole steps.
    m_Memory.Grow(nBytes);
}

bool CUtlFileBuffer::GetOverflow(CUtlByteBuffer& buf, int nRequest)
{
    return static_cast<CUtlFileBuffer&>(buf).OnGetOverflow(nRequest);
}

bool CUtlFileBuffer::PutOverflow(CUtlByteBuffer& buf, int nRequest)
{
    return static_cast<CUtlFileBuffer&>(buf).OnPutOverflow(nRequest);
}

bool CUtlFileBuffer::OnGetOverflow(int nRequest)
{
    if (m_Error != 0 || !IsReadOnly())
        return false;

    int nKept = 0;
    const int nAlloc = m_Memory.NumAllocated();
    if (nRequest < 0 || m_Get < m_nOffset || int64_t(m_Get) > int64_t(m_nOffset) + nAlloc)
    {
        m_nOffset = m_Get;
    }
    else
    {
        // Keep the window's bytes from the get position on.
        int64_t nValidEnd = int64_t(m_nOffset) + nAlloc;
        if (nValidEnd > m_nMaxPut)
            nValidEnd = m_nMaxPut;
        nKept = nValidEnd > m_Get ? int(nValidEnd - m_Get) : 0;
        if (nKept > 0 && m_Get != m_nOffset)
            K_MoveBytes(m_Memory.Base(), m_Memory.Base() + (m_Get - m_nOffset), size_t(nKept));
        m_nOffset = m_Get;
    }

    if (nRequest > 0 && m_Memory.NumAllocated() < int64_t(nRequest) + 1)
        GrowWindow((nRequest - m_Memory.NumAllocated()) / kWindowStep * kWindowStep + kWindowStep);

    if (m_hFile)
        g_pFullFileSystem->Seek(m_hFile, int64_t(m_nOffset) + nKept, FILESYSTEM_SEEK_HEAD);
    const int nRead = ReadFromFile(m_Memory.NumAllocated() - nKept, nKept);
    if (nRead == 0)
        return false;
    return nKept + nRead >= nRequest;
}

bool CUtlFileBuffer::OnPutOverflow(int nRequest)
{
    if (m_Error != 0 || IsReadOnly())
        return false;

    if (nRequest > 0 && m_Memory.NumAllocated() < int64_t(nRequest) + 3)
        GrowWindow((nRequest - m_Memory.NumAllocated() + 2) / kWindowStep * kWindowStep + kWindowStep);

    if (nRequest < 0)
    {
        // Leaving the window: write all of it, then move it to the new position.
        const int n = m_Put - m_nOffset;
        if (!OpenDelayed())
            return false;
        if (n > 0 && g_pFullFileSystem->Write(m_Memory.Base(), n, m_hFile) != n)
            return false;
        m_nOffset = -nRequest - 1;
        return g_pFullFileSystem->Seek(m_hFile, m_nOffset, FILESYSTEM_SEEK_HEAD);
    }

    // Every byte but the last one written: text output still looks back at it.
    const int n = m_Put - m_nOffset - 1;
    if (n > 0)
    {
        if (!OpenDelayed())
            return false;
        if (g_pFullFileSystem->Write(m_Memory.Base(), n, m_hFile) != n)
            return false;
        m_Memory[0] = m_Memory[n];
        if (n + 1 < m_Memory.NumAllocated())
            m_Memory[1] = m_Memory[n + 1];
        m_nOffset = m_Put - 1;
    }
    // A window the allocator did not let grow has no room for the request: the put fails.
    return int64_t(m_Put) - m_nOffset + nRequest <= m_Memory.NumAllocated();
}

bool CUtlFileBuffer::Close(bool bKeep)
{
    bool bOk = true;
    if (!IsReadOnly())
    {
        bOk = bKeep && (m_Error & (PUT_OVERFLOW | FILE_OPEN_ERROR)) == 0;
        const int n = m_Put - m_nOffset;
        if (bOk && n > 0)
        {
            if (!OpenDelayed() || g_pFullFileSystem->Write(m_Memory.Base(), n, m_hFile) != n)
                bOk = false;
        }
    }
    if (m_hFile)
    {
        // A writer that failed anywhere drops the file rather than leave it half written.
        if (!g_pFullFileSystem->Close(m_hFile, bOk))
            bOk = IsReadOnly();
        m_hFile = nullptr;
    }
    FreeNames();
    m_Error = 0;
    m_Get = 0;
    m_Put = 0;
    m_nMaxPut = 0;
    m_nOffset = 0;
    return bOk;
}
