// Byte buffer: storage, positions, writing and reading.
#include "foundation/utlbuffer.h"

#include <climits>

#include "foundation/strtools.h"


//-----------------------------------------------------------------------------
// Escape tables

CUtlCharConversion::CUtlCharConversion(char nEscapeChar, const char* pDelimiter, int nCount,
                                       const ConversionArray_t* pArray)
    : m_nEscapeChar(nEscapeChar), m_pDelimiter(pDelimiter), m_nDelimiterLength(K_StringLength(pDelimiter)),
      m_nCount(nCount), m_nMaxConversionLength(0)
{
    // A zeroed entry has length 0, which PutDelimitedChar reads as "no escape" and writes the
    // character raw.
    memset(m_pList, 0, sizeof(m_pList));
    memset(m_pReplacements, 0, sizeof(m_pReplacements));
    for (int i = 0; i < nCount; ++i)
    {
        // The cast keeps characters above 0x7F from indexing the table with a negative number
        // where char is signed.
        unsigned char c = (unsigned char)pArray[i].m_nActualChar;
        m_pList[i] = pArray[i].m_nActualChar;
        m_pReplacements[c].m_pReplacementString = pArray[i].m_pReplacementString;
        m_pReplacements[c].m_nLength = K_StringLength(pArray[i].m_pReplacementString);
        if (m_pReplacements[c].m_nLength > m_nMaxConversionLength)
            m_nMaxConversionLength = m_pReplacements[c].m_nLength;
    }
}

char CUtlCharConversion::DecodeEscape(const char* pString, int* pLength) const
{
    // The first replacement, in table order, that the text starts with.
    for (int i = 0; i < m_nCount; ++i)
    {
        const ConversionInfo_t& info = m_pReplacements[(unsigned char)m_pList[i]];
        // Entries with an empty replacement are skipped, because a comparison of zero bytes would
        // match any text.
        if (info.m_nLength > 0 && !strncmp(pString, info.m_pReplacementString, size_t(info.m_nLength)))
        {
            *pLength = info.m_nLength;
            return m_pList[i];
        }
    }
    *pLength = 0;
    return 0;
}

CUtlCStringConversion::CUtlCStringConversion(char nEscapeChar, const char* pDelimiter, int nCount,
                                             const ConversionArray_t* pArray)
    : CUtlCharConversion(nEscapeChar, pDelimiter, nCount, pArray)
{
    // This is the reverse table, keyed by the first byte of each replacement: for {'\n', "n"},
    // slot 'n' holds the newline. It suits tables whose replacements are one character long, since
    // decoding looks at one byte.
    memset(m_pConversion, 0, sizeof(m_pConversion));
    for (int i = 0; i < nCount; ++i)
        m_pConversion[(unsigned char)pArray[i].m_pReplacementString[0]] = pArray[i].m_nActualChar;
}

char CUtlCStringConversion::DecodeEscape(const char* pString, int* pLength) const
{
    // A slot left at 0 means an unknown sequence, so a real escape for the NUL character could not
    // be told apart from one.
    char c = m_pConversion[(unsigned char)pString[0]];
    *pLength = c != 0 ? 1 : 0;
    return c;
}

char CUtlNoEscConversion::DecodeEscape(const char*, int* pLength) const
{
    *pLength = 0;
    return 0;
}

CUtlCharConversion* GetDefaultCStringConversion()
{
    static const CUtlCharConversion::ConversionArray_t s_pCStringConversionArray[] = {
        {'\n', "n"}, {'\t', "t"}, {'\v', "v"}, {'\b', "b"}, {'\r', "r"},   {'\f', "f"},
        {'\a', "a"}, {'\\', "\\"}, {'\?', "\?"}, {'\'', "\'"}, {'\"', "\""},
    };
    // The count must match the number of rows above, 11 here. The object is built on first use and
    // shared by all callers.
    static CUtlCStringConversion s_StringCharConversion('\\', "\"", 11, s_pCStringConversionArray);
    return &s_StringCharConversion;
}

CUtlCharConversion* GetNoEscConversion()
{
    static const CUtlCharConversion::ConversionArray_t s_pNoEscConversionArray[] = {{char(0x7F), ""}};
    static CUtlNoEscConversion s_NoEscConversion(char(0x7F), "\"", 1, s_pNoEscConversionArray);
    return &s_NoEscConversion;
}

//-----------------------------------------------------------------------------
// Construction and memory

CUtlByteBuffer::CUtlByteBuffer(int growSize, int initSize, int nFlags)
    : m_Memory(growSize, initSize), m_Get(0), m_Put(0), m_Error(0), m_Flags((unsigned char)nFlags), m_nTab(0),
      m_nMaxPut(0), m_nOffset(0), m_GetOverflowFunc(&FailOnGetOverflow), m_PutOverflowFunc(&GrowOnPutOverflow)
{
    // A first block the allocator refused leaves the buffer empty; the first put asks again.
    if (m_Memory.NumAllocated() > 0 && !IsReadOnly())
        m_Memory[0] = 0;
}

// Wraps the caller's memory without copying it. A read-only buffer is taken as full of data, a
// writable one as empty.
CUtlByteBuffer::CUtlByteBuffer(const void* pBuffer, int nSize, int nFlags)
    : m_Memory((const unsigned char*)pBuffer, nSize < 0 ? 0 : nSize), m_Get(0), m_Put(0), m_Error(0),
      m_Flags((unsigned char)nFlags), m_nTab(0), m_nMaxPut(0), m_nOffset(0), m_GetOverflowFunc(&FailOnGetOverflow),
      m_PutOverflowFunc(&GrowOnPutOverflow)
{
    if (__builtin_expect(!pBuffer, 0))
    {
        // No memory holds no bytes, whatever size comes with it (as SetExternalBuffer takes it).
        m_Memory.SetExternalBuffer(static_cast<const unsigned char*>(nullptr), 0);
        return;
    }
    if (nSize < 0)
        nSize = 0;
    if (IsReadOnly())
    {
        // All the bytes count as data at once, so they can be read without any put. Puts stay
        // refused by the READ_ONLY flag.
        m_nMaxPut = nSize;
        m_Put = nSize;
    }
    else if (nSize > 0)
    {
        // The stream starts with no data, and its terminator takes the first byte of the memory.
        m_Memory[0] = 0;
    }
}

CUtlByteBuffer::~CUtlByteBuffer()
{
    m_Memory.Purge();
}

void CUtlByteBuffer::SetExternalBuffer(void* pMemory, int nSize, int nInitialPut, int nFlags)
{
    if (nSize < 0 || !pMemory)
        nSize = 0;
    m_Memory.SetExternalBuffer((unsigned char*)pMemory, nSize);
    StartOver(nInitialPut, nFlags);
}

void CUtlByteBuffer::AssumeMemory(void* pMemory, int nSize, int nInitialPut, int nFlags)
{
    // Null memory also takes this way, where its size becomes 0 whatever the caller passed.
    if (m_Memory.GetGrowSize() < 0 || !pMemory)
    {
        SetExternalBuffer(pMemory, nSize, nInitialPut, nFlags);
        return;
    }
    // The block itself becomes the owned memory, under the current grow size: no copy, so a caller
    // that kept its pointer still points at the buffer's bytes.
    m_Memory.AssumeMemory((unsigned char*)pMemory, nSize < 0 ? 0 : nSize);
    StartOver(nInitialPut, nFlags);
}

void CUtlByteBuffer::StartOver(int nInitialPut, int nFlags)
{
    m_Get = 0;
    m_nTab = 0;
    m_Error = 0;
    m_nOffset = 0;
    // The flags must be in place before TerminateAtPut runs, since it writes no terminator into a
    // read-only buffer. The error bits are cleared above for the same reason: a standing
    // PUT_OVERFLOW would stop it too.
    m_Flags = (unsigned char)nFlags;
    const int nSize = m_Memory.NumAllocated();
    // The put position is held within the memory: with 256 bytes, an initial put of 300 becomes
    // 256 and one of -5 becomes 0.
    m_Put = nInitialPut < 0 ? 0 : nInitialPut > nSize ? nSize : nInitialPut;
    // TerminateAtPut returns early when the put position is not past the end of data. Starting
    // from -1 makes even a put position of 0 count as past it, so the terminator is written and
    // the end of data set.
    m_nMaxPut = -1;
    TerminateAtPut();
}

void CUtlByteBuffer::EnsureCapacity(int num)
{
    // INT_MAX is refused because adding the terminator's byte would overflow.
    if (num < 0 || num >= INT_MAX)
        return;
    // One more byte for the terminator.
    ++num;
    if (m_Memory.IsExternallyAllocated())
    {
        // Fixed external memory keeps its size; puts that do not fit fail later in CheckPut.
        if (!IsGrowable() || m_Memory.NumAllocated() >= num)
            return;
        ConvertToOwnedMemory(0);
    }
    m_Memory.EnsureCapacity(num);
}

bool CUtlByteBuffer::ConvertToOwnedMemory(int nGrowSize)
{
    return m_Memory.ConvertToGrowableMemory(nGrowSize);
}

// Flags, tab level and overflow handlers survive. ConvertLineEndings relies on this when it
// empties its destination and then writes to it in the same text mode.
void CUtlByteBuffer::Purge()
{
    m_Get = 0;
    m_Put = 0;
    m_nMaxPut = 0;
    m_nOffset = 0;
    m_Error = 0;
    m_Memory.Purge();
}

// Both pointers are called without a null test. Any put handler other than GrowOnPutOverflow also
// marks the buffer as streaming for PutBytesSlow and TerminateAtPut, which compare the pointer.
void CUtlByteBuffer::SetOverflowHandlers(UtlBufferOverflowFunc_t getFunc, UtlBufferOverflowFunc_t putFunc)
{
    m_GetOverflowFunc = getFunc;
    m_PutOverflowFunc = putFunc;
}

// Both flags are set anew on each call, so SetTextMode(true) alone also clears CONTAINS_CRLF.
void CUtlByteBuffer::SetTextMode(bool bText, bool bContainsCRLF)
{
    if (bText)
        m_Flags |= TEXT_BUFFER;
    else
        m_Flags &= ~TEXT_BUFFER;
    if (bContainsCRLF)
        m_Flags |= CONTAINS_CRLF;
    else
        m_Flags &= ~CONTAINS_CRLF;
}

void CUtlByteBuffer::EnableTabs(bool bEnable)
{
    if (bEnable)
        m_Flags &= ~AUTO_TABS_DISABLED;
    else
        m_Flags |= AUTO_TABS_DISABLED;
}

void CUtlByteBuffer::Unindent()
{
    // An Unindent without a matching Indent stops at level 0 instead of leaving a debt for later
    // Indents.
    if (--m_nTab < 0)
        m_nTab = 0;
}

//-----------------------------------------------------------------------------
// Room checks and positions

bool CUtlByteBuffer::CheckPut(int n)
{
    // The sum is done in 64 bits so that it cannot wrap. It must stay below INT_MAX, which leaves
    // a valid int position for the terminator. PUT_OVERFLOW is sticky: after one failed put, later
    // ones are refused here.
    if ((m_Error & PUT_OVERFLOW) || IsReadOnly() || n < 0 || int64_t(m_Put) + n >= INT_MAX)
    {
        m_Error |= PUT_OVERFLOW;
        return false;
    }
    // An exact fit passes, while HasPutRoom also wants the terminator's byte. With 16 bytes and
    // the put position at 12, a 4-byte put misses the fast path but is accepted here, and
    // TerminateAtPut then deals with the full block.
    if (m_Put >= m_nOffset && int64_t(m_Put) - m_nOffset + n <= m_Memory.NumAllocated())
        return true;
    if (!m_PutOverflowFunc(*this, n))
    {
        m_Error |= PUT_OVERFLOW;
        return false;
    }
    return true;
}

bool CUtlByteBuffer::CheckGet(int n)
{
    // The flag stays up until a successful SeekGet, so a chain of reads can be checked once at its
    // end.
    if (m_Error & GET_OVERFLOW)
        return false;
    // Compare with what remains: a huge count read from a file must not wrap around.
    if (n < 0 || int64_t(n) > int64_t(m_nMaxPut) - m_Get)
    {
        m_Error |= GET_OVERFLOW;
        return false;
    }
    // Data that exists but lies outside the window is the get handler's job to bring in.
    if (m_Get >= m_nOffset && int64_t(m_Get) - m_nOffset + n <= m_Memory.NumAllocated())
        return true;
    if (!m_GetOverflowFunc(*this, n))
    {
        m_Error |= GET_OVERFLOW;
        return false;
    }
    return true;
}

void CUtlByteBuffer::TerminateAtPut()
{
    // A put inside existing data, as after a SeekPut backwards, must not write a terminator, which
    // would overwrite the byte that follows.
    if (m_Put <= m_nMaxPut)
        return;
    if (!IsReadOnly() && !(m_Error & PUT_OVERFLOW))
    {
        if (m_Put >= m_nOffset && m_Put - m_nOffset < m_Memory.NumAllocated())
        {
            m_Memory[m_Put - m_nOffset] = 0;
        }
        else if (m_PutOverflowFunc == &GrowOnPutOverflow)
        {
            // A full fixed buffer simply goes without a terminator. Streaming buffers are left
            // alone: their handler's answer is about the file, and a failure there must stay seen.
            if (CheckPut(1))
                m_Memory[m_Put - m_nOffset] = 0;
            else
                m_Error &= ~PUT_OVERFLOW;
        }
    }
    // The end of data moves up even when no terminator could be written.
    m_nMaxPut = m_Put;
}

// The handler gets the target as -target - 1, so position 0 becomes -1 and 5 becomes -6. The
// result is negative for every target, which sets it apart from a request for room.
void CUtlByteBuffer::SeekPut(SeekType_t type, int offset)
{
    // From the tail the offset counts backwards: with 100 bytes of data, an offset of 10 gives
    // position 90.
    int64_t nNextPut = type == SEEK_HEAD ? int64_t(offset)
                       : type == SEEK_CURRENT ? int64_t(m_Put) + offset
                                              : int64_t(m_nMaxPut) - offset;
    if (nNextPut < 0 || nNextPut >= INT_MAX)
    {
        m_Error |= PUT_OVERFLOW;
        return;
    }
    // Streaming buffers flush and move their window here; a failed flush is a failed put.
    if (!m_PutOverflowFunc(*this, int(-nNextPut - 1)))
        m_Error |= PUT_OVERFLOW;
    m_Put = int(nNextPut);
    // Seeking past the end extends the data to the new position; with the default handler, placing
    // the terminator there can grow the memory.
    if (m_Put > m_nMaxPut)
        TerminateAtPut();
}

void CUtlByteBuffer::SeekGet(SeekType_t type, int offset)
{
    int64_t nNextGet = type == SEEK_HEAD ? int64_t(offset)
                       : type == SEEK_CURRENT ? int64_t(m_Get) + offset
                                              : int64_t(m_nMaxPut) - offset;
    // Unlike SeekPut, this cannot go beyond the data. A refused seek leaves the get position where
    // it was.
    if (nNextGet < 0 || nNextGet > m_nMaxPut)
    {
        m_Error |= GET_OVERFLOW;
        return;
    }
    // A valid seek is the way to recover from a failed read.
    m_Error &= ~GET_OVERFLOW;
    m_Get = int(nNextGet);
    // The handler's answer is not needed here: a read that still finds its bytes outside the
    // window asks again through CheckGet.
    if (m_Get < m_nOffset || m_Get >= m_nOffset + m_Memory.NumAllocated())
        m_GetOverflowFunc(*this, -1);
}

// Returns a pointer into the window without moving the get position. A later call that moves the
// window or reallocates the memory invalidates it.
const void* CUtlByteBuffer::PeekGet(int n, int offset)
{
    if (m_Error & GET_OVERFLOW)
        return nullptr;
    int64_t pos = int64_t(m_Get) + offset;
    // A position equal to the end of data passes this test, so a peek of zero bytes there can
    // succeed.
    if (n < 0 || pos < 0 || pos > m_nMaxPut)
        return nullptr;
    // Fast path: the bytes are in the window.
    if (pos >= m_nOffset && pos + n <= m_nMaxPut && pos - m_nOffset + n <= m_Memory.NumAllocated())
        return m_Memory.Base() + (pos - m_nOffset);
    // CheckGet and the handler work from m_Get, so it is moved to the peeked position for the call
    // and put back before any return.
    const int nSavedGet = m_Get;
    m_Get = int(pos);
    const bool bOk = CheckGet(n);
    m_Get = nSavedGet;
    if (!bOk)
    {
        // Looking too far ahead is not a failed read. The flag was clear on entry, so clearing it
        // hides no earlier error.
        m_Error &= ~GET_OVERFLOW;
        return nullptr;
    }
    // m_nOffset is read again here because the handler may have moved the window.
    return m_Memory.Base() + (pos - m_nOffset);
}

bool CUtlByteBuffer::CheckPeekGet(int offset, int& nCount)
{
    int64_t pos = int64_t(m_Get) + offset;
    if (pos < 0 || pos >= m_nMaxPut || nCount <= 0)
    {
        nCount = 0;
        return false;
    }
    // The count is cut to the data that is left: with 100 bytes, get at 90 and offset 4, a request
    // for 20 becomes 6.
    if (nCount > m_nMaxPut - pos)
        nCount = int(m_nMaxPut - pos);
    if (!PeekGet(nCount, offset))
    {
        nCount = 0;
        return false;
    }
    return nCount > 0;
}

const char* CUtlByteBuffer::PeekChunk(int nOffset, int nMax, int* pCount)
{
    int nCount = nMax;
    // Any error bit, a failed put included, yields no chunk, so the text readers built on this
    // stop.
    if (m_Error != 0 || !CheckPeekGet(nOffset, nCount))
    {
        *pCount = 0;
        return nullptr;
    }
    *pCount = nCount;
    // The address is formed after CheckPeekGet, which may have moved the window.
    return (const char*)m_Memory.Base() + (int64_t(m_Get) + nOffset - m_nOffset);
}

// Bytes come back as 0 to 255, so a data byte of 0xFF is distinct from the -1 that marks the end.
int CUtlByteBuffer::PeekByte(int nOffset)
{
    int64_t pos = int64_t(m_Get) + nOffset;
    if (pos < 0 || pos >= m_nMaxPut)
        return -1;
    if (pos >= m_nOffset && pos - m_nOffset < m_Memory.NumAllocated())
        return m_Memory[int(pos - m_nOffset)];
    const unsigned char* p = (const unsigned char*)PeekGet(1, nOffset);
    return p ? *p : -1;
}

bool CUtlByteBuffer::LastPutWasNewline() const
{
    // At put position 0 this is -1 and the answer is false, so the very first line gets no
    // automatic tabs. The same holds when the previous byte has left the window.
    const int i = m_Put - 1 - m_nOffset;
    return i >= 0 && i < m_Memory.NumAllocated() && m_Memory[i] == '\n';
}

//-----------------------------------------------------------------------------
// Writing

void CUtlByteBuffer::PutBytesSlow(const void* pMem, int n)
{
    // A stream that writes its window out takes a large block a piece at a time, so its window
    // never has to hold (and first touch) the whole block.
    constexpr int kStreamPiece = 1 << 18;
    const unsigned char* p = static_cast<const unsigned char*>(pMem);
    while (n > kStreamPiece && m_PutOverflowFunc != &GrowOnPutOverflow)
    {
        // CheckPut may flush and move the window, so the destination is computed after it, for
        // each piece. A block of 600000 bytes goes out as two pieces of 262144 and a rest of
        // 75712. If a piece fails, those before it stay written.
        if (!CheckPut(kStreamPiece))
            return;
        memcpy(m_Memory.Base() + (m_Put - m_nOffset), p, size_t(kStreamPiece));
        m_Put += kStreamPiece;
        TerminateAtPut();
        p += kStreamPiece;
        n -= kStreamPiece;
    }
    // An empty put returns before the check and so raises no error, even on a read-only buffer.
    if (n == 0 || !CheckPut(n))
        return;
    memcpy(m_Memory.Base() + (m_Put - m_nOffset), p, size_t(n));
    m_Put += n;
    TerminateAtPut();
}

void CUtlByteBuffer::PutChar(char c)
{
    // Indentation is written when the next line's first character arrives, not with the newline,
    // so an Indent or Unindent in between still counts.
    if (IsText() && LastPutWasNewline())
        PutTabs();
    PutByte((unsigned char)c);
}

void CUtlByteBuffer::PutTabs()
{
    if (m_Flags & AUTO_TABS_DISABLED)
        return;
    static const char s_Tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    // Tabs go out in groups of at most 16, the length of the string above: level 20 gives 16 and
    // then 4.
    for (int n = m_nTab; n > 0; n -= 16)
        PutBytes(s_Tabs, n < 16 ? n : 16);
}

void CUtlByteBuffer::PutString(const char* pString)
{
    if (!IsText())
    {
        // In binary mode the terminator is part of the data, as GetString expects, and a null
        // pointer is stored as an empty string. Text mode writes no terminator.
        if (pString)
            PutBytes(pString, K_StringLength(pString) + 1);
        else
            PutByte(0);
        return;
    }
    if (!pString)
        return;
    int nLen = K_StringLength(pString);
    if ((m_Flags & AUTO_TABS_DISABLED) || m_nTab <= 0)
    {
        PutBytes(pString, nLen);
        return;
    }
    if (LastPutWasNewline())
        PutTabs();
    const char* pEnd = pString + nLen;
    while (pString < pEnd)
    {
        const char* pNewline = (const char*)memchr(pString, '\n', size_t(pEnd - pString));
        if (!pNewline)
        {
            PutBytes(pString, int(pEnd - pString));
            return;
        }
        PutBytes(pString, int(pNewline + 1 - pString));
        pString = pNewline + 1;
        // No tabs follow a final newline; the next put adds them. At level 1, "a\nb\n" on a fresh
        // line becomes "\ta\n\tb\n".
        if (pString < pEnd)
            PutTabs();
    }
}

void CUtlByteBuffer::Printf(const char* pFmt, ...)
{
    va_list args;
    va_start(args, pFmt);
    VaPrintf(pFmt, args);
    va_end(args);
}

void CUtlByteBuffer::VaPrintf(const char* pFmt, va_list list)
{
    // The formatted text passes through this fixed block, so longer output cannot come through
    // whole. PutString then applies the tab and terminator rules.
    char temp[2048];
    K_FormatStringV(temp, sizeof(temp), pFmt, list);
    PutString(temp);
}

void CUtlByteBuffer::PutDelimitedString(CUtlCharConversion* pConv, const char* pString)
{
    if (!IsText() || !pConv)
    {
        PutString(pString);
        return;
    }
    if (LastPutWasNewline())
        PutTabs();
    PutBytes(pConv->GetDelimiter(), pConv->GetDelimiterLength());
    // A null string is written as an empty quoted one, so a reader still finds both delimiters.
    if (pString)
    {
        for (const char* p = pString; *p; ++p)
            PutDelimitedChar(pConv, *p);
    }
    if (LastPutWasNewline())
        PutTabs();
    PutBytes(pConv->GetDelimiter(), pConv->GetDelimiterLength());
}

void CUtlByteBuffer::PutDelimitedChar(CUtlCharConversion* pConv, char c)
{
    if (!IsText() || !pConv)
    {
        PutChar(c);
        return;
    }
    if (LastPutWasNewline())
        PutTabs();
    // With the C table a newline has length 1 and goes out as a backslash and "n"; a letter such
    // as 'x' has length 0 and goes out as it is.
    int l = pConv->GetConversionLength(c);
    if (l == 0)
    {
        PutByte((unsigned char)c);
        return;
    }
    PutByte((unsigned char)pConv->GetEscapeChar());
    PutBytes(pConv->GetConversionString(c), l);
}

//-----------------------------------------------------------------------------
// Reading values

void CUtlByteBuffer::GetBytes(void* pMem, int n)
{
    if (HasGetData(n))
    {
        memcpy(pMem, m_Memory.Base() + (m_Get - m_nOffset), size_t(n));
        m_Get += n;
        return;
    }
    // The slow path can ask the handler for data and records a failure. It also serves reads after
    // a failed put, since HasGetData refuses on any error bit but CheckGet looks at GET_OVERFLOW
    // alone.
    GetBytesSlow(pMem, n);
}

void CUtlByteBuffer::GetBytesSlow(void* pMem, int n)
{
    // On failure the destination is left untouched, which is why GetType zeroes its value before
    // calling.
    if (n == 0 || !CheckGet(n))
        return;
    memcpy(pMem, m_Memory.Base() + (m_Get - m_nOffset), size_t(n));
    m_Get += n;
}

unsigned char CUtlByteBuffer::GetByte()
{
    return GetType<unsigned char>();
}

char CUtlByteBuffer::GetChar()
{
    if (!IsText())
        return char(GetType<unsigned char>());
    // At the end of data Scanf stores nothing and sets GET_OVERFLOW, so the caller gets this 0.
    // Blanks are returned like other characters.
    char c = 0;
    Scanf("%c", &c);
    return c;
}

int CUtlByteBuffer::GetInt()
{
    if (!IsText())
        return GetType<int32_t>();
    // Text that holds no number gives 0 without an error flag and without moving the get position;
    // reaching the end of data does set GET_OVERFLOW.
    int i = 0;
    Scanf("%d", &i);
    return i;
}

short CUtlByteBuffer::GetShort()
{
    if (!IsText())
        return GetType<int16_t>();
    // The conversion stores a whole int, so it needs an int here rather than a short.
    int i = 0;
    Scanf("%d", &i);
    return short(i);
}

float CUtlByteBuffer::GetFloat()
{
    if (!IsText())
        return GetType<float>();
    float f = 0.0f;
    Scanf("%f", &f);
    return f;
}

//-----------------------------------------------------------------------------
// Default handlers

bool CUtlByteBuffer::GrowOnPutOverflow(CUtlByteBuffer& buf, int nSize)
{
    const bool bExternal = buf.m_Memory.IsExternallyAllocated();
    // A negative request comes from SeekPut. There is no window to move, so it succeeds; growable
    // external memory is taken over at this point.
    if (nSize < 0)
    {
        if (bExternal && buf.IsGrowable())
            buf.ConvertToOwnedMemory(0);
        return true;
    }
    if (bExternal && !buf.IsGrowable())
        return false;
    // Memory that stays external (its copy refused) cannot grow below, so the put fails.
    if (bExternal)
        buf.ConvertToOwnedMemory(0);
    // The need is counted from the window's start: with the put position at 1000 and 1008 bytes
    // allocated, a put of 24 needs 1024 and asks for 16 more.
    const int64_t nNeeded = int64_t(buf.m_Put) - buf.m_nOffset + nSize;
    if (nNeeded > INT_MAX - 1)
        return false;
    if (nNeeded > buf.m_Memory.NumAllocated())
        buf.m_Memory.Grow(int(nNeeded - buf.m_Memory.NumAllocated()));
    // The size is tested again because the allocator may have refused, and the put must then fail
    // rather than write past the block.
    return buf.m_Memory.NumAllocated() >= nNeeded;
}

bool CUtlByteBuffer::FailOnGetOverflow(CUtlByteBuffer&, int)
{
    // A plain buffer already holds all its data in memory, so there is nothing more to fetch.
    return false;
}
