// Growable byte stream with a get and a put position, in binary or text mode; the escape tables of
// quoted text.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "foundation/utlmemory.h"

class CUtlByteBuffer;

// How quoted strings are escaped: the escape character, the quote text and, per character, the text
// written after the escape character.
class CUtlCharConversion
{
public:
    struct ConversionArray_t
    {
        char m_nActualChar;
        const char* m_pReplacementString;
    };

    CUtlCharConversion(char nEscapeChar, const char* pDelimiter, int nCount, const ConversionArray_t* pArray);

    char GetEscapeChar() const { return m_nEscapeChar; }
    const char* GetDelimiter() const { return m_pDelimiter; }
    int GetDelimiterLength() const { return m_nDelimiterLength; }
    const char* GetConversionString(char c) const { return m_pReplacements[(unsigned char)c].m_pReplacementString; }
    int GetConversionLength(char c) const { return m_pReplacements[(unsigned char)c].m_nLength; }
    int MaxConversionLength() const { return m_nMaxConversionLength; }

    // The character that the text after an escape character stands for, and how many bytes of that
    // text it used (0 for an unknown sequence). pString is terminated.
    virtual char DecodeEscape(const char* pString, int* pLength) const;

protected:
    struct ConversionInfo_t
    {
        int m_nLength;
        const char* m_pReplacementString;
    };

    char m_nEscapeChar;
    const char* m_pDelimiter;
    int m_nDelimiterLength;
    int m_nCount;
    int m_nMaxConversionLength;
    char m_pList[256];
    ConversionInfo_t m_pReplacements[256];
};

// Backslash escapes as in C string literals.
class CUtlCStringConversion : public CUtlCharConversion
{
public:
    CUtlCStringConversion(char nEscapeChar, const char* pDelimiter, int nCount, const ConversionArray_t* pArray);
    char DecodeEscape(const char* pString, int* pLength) const override;

private:
    char m_pConversion[256];
};

// Quotes without escapes: the text is written raw.
class CUtlNoEscConversion : public CUtlCharConversion
{
public:
    CUtlNoEscConversion(char nEscapeChar, const char* pDelimiter, int nCount, const ConversionArray_t* pArray)
        : CUtlCharConversion(nEscapeChar, pDelimiter, nCount, pArray)
    {
    }
    char DecodeEscape(const char* pString, int* pLength) const override;
};

CUtlCharConversion* GetDefaultCStringConversion();
CUtlCharConversion* GetNoEscConversion();

// Bit 0 set: 2- and 4-byte numbers are byte-reversed on put and get.
class CByteSwapper
{
public:
    void ActivateByteSwapping(bool bActivate) { m_nFlags = bActivate ? 1 : 0; }
    bool IsSwappingBytes() const { return (m_nFlags & 1) != 0; }

private:
    uint8_t m_nFlags = 0;
};

class CUtlByteBuffer
{
public:
    enum SeekType_t
    {
        SEEK_HEAD = 0,
        SEEK_CURRENT,
        SEEK_TAIL,
    };

    enum BufferFlags_t
    {
        TEXT_BUFFER = 0x1,
        EXTERNAL_GROWABLE = 0x2,
        CONTAINS_CRLF = 0x4,
        READ_ONLY = 0x8,
        AUTO_TABS_DISABLED = 0x10,
    };

    enum ErrorFlags_t
    {
        PUT_OVERFLOW = 0x1,
        GET_OVERFLOW = 0x2,
        FILE_OPEN_ERROR = 0x4,
    };

    // A positive request asks for room (or data) of that many bytes at the put (get) position; a
    // negative one asks a streaming buffer to reposition its window.
    using UtlBufferOverflowFunc_t = bool (*)(CUtlByteBuffer& buf, int nRequest);

    CUtlByteBuffer(int growSize = 0, int initSize = 0, int nFlags = 0);
    CUtlByteBuffer(const void* pBuffer, int nSize, int nFlags = 0);
    ~CUtlByteBuffer();

    CUtlByteBuffer(const CUtlByteBuffer&) = delete;
    CUtlByteBuffer& operator=(const CUtlByteBuffer&) = delete;

    // Memory.
    void SetExternalBuffer(void* pMemory, int nSize, int nInitialPut, int nFlags = 0);
    // As SetExternalBuffer, but a buffer that owns its memory takes ownership of pMemory, which
    // must come from g_pMemAlloc.
    void AssumeMemory(void* pMemory, int nSize, int nInitialPut, int nFlags = 0);
    void EnsureCapacity(int num);
    // False, with the external memory kept, when the allocator refuses the copy.
    bool ConvertToOwnedMemory(int nGrowSize);
    void Purge();
    void SetOverflowHandlers(UtlBufferOverflowFunc_t getFunc, UtlBufferOverflowFunc_t putFunc);

    // Modes and state.
    void SetTextMode(bool bText, bool bContainsCRLF = false);
    bool IsText() const { return (m_Flags & TEXT_BUFFER) != 0; }
    bool ContainsCRLF() const { return IsText() && (m_Flags & CONTAINS_CRLF) != 0; }
    bool IsReadOnly() const { return (m_Flags & READ_ONLY) != 0; }
    bool IsGrowable() const { return (m_Flags & EXTERNAL_GROWABLE) != 0; }
    bool IsExternallyAllocated() const { return m_Memory.IsExternallyAllocated(); }
    bool IsValid() const { return m_Error == 0; }
    int GetErrorFlags() const { return m_Error; }
    int GetFlags() const { return m_Flags; }
    void EnableTabs(bool bEnable);
    void Indent() { ++m_nTab; }
    void Unindent();
    int GetTabLevel() const { return m_nTab; }
    CByteSwapper& ByteSwapper() { return m_Byteswap; }

    // Positions. Base() is the window's first byte: stream offset 0 for plain buffers.
    const void* Base() const { return m_Memory.Base(); }
    void* Base() { return m_Memory.Base(); }
    int Size() const { return m_Memory.NumAllocated(); }
    int TellGet() const { return m_Get; }
    int TellPut() const { return m_Put; }
    int TellMaxPut() const { return m_nMaxPut; }
    int GetBytesRemaining() const { return m_nMaxPut - m_Get; }
    void SeekGet(SeekType_t type, int offset);
    void SeekPut(SeekType_t type, int offset);

    bool CheckPut(int n);
    bool CheckGet(int n);
    void TerminateAtPut();
    const void* PeekGet(int n = 1, int offset = 0);
    bool CheckPeekGet(int offset, int& nCount);

    // Writing.
    void PutBytes(const void* pMem, int n)
    {
        if (HasPutRoom(n) && n > 0)
        {
            unsigned char* p = m_Memory.Base() + (m_Put - m_nOffset);
            memcpy(p, pMem, size_t(n));
            m_Put += n;
            if (m_Put > m_nMaxPut)
            {
                p[n] = 0;
                m_nMaxPut = m_Put;
            }
            return;
        }
        PutBytesSlow(pMem, n);
    }
    void PutByte(unsigned char c) { PutType<unsigned char>(c); }
    void PutChar(char c);
    void PutTabs();
    void PutInt(int i) { PutType<int32_t>(int32_t(i)); }
    void PutShort(short s) { PutType<int16_t>(int16_t(s)); }
    void PutFloat(float f) { PutType<float>(f); }
    void PutString(const char* pString);
    void Printf(const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
    void VaPrintf(const char* pFmt, va_list list) __attribute__((format(printf, 2, 0)));
    void PutDelimitedString(CUtlCharConversion* pConv, const char* pString);
    void PutDelimitedChar(CUtlCharConversion* pConv, char c);

    // Reading binary values (text mode scans them).
    void GetBytes(void* pMem, int n);
    unsigned char GetByte();
    char GetChar();
    int GetInt();
    short GetShort();
    float GetFloat();

    // Reading text.
    void SkipWhitespace();
    int PeekWhiteSpace(int nOffset);
    int PeekStringLength();
    int PeekLineLength();
    bool PeekStringMatch(int nOffset, const char* pString, int nLen);
    int PeekDelimitedStringLength(CUtlCharConversion* pConv, bool bActualSize = true);
    // maxLen is the destination size, terminator included.
    void GetString(char* pString, int nMaxChars);
    // LF, CRLF and a lone CR each end a line; the line end is part of the line.
    void GetLine(char* pLine, int nMaxChars = 0);
    char GetDelimitedChar(CUtlCharConversion* pConv);
    void GetDelimitedString(CUtlCharConversion* pConv, char* pString, int nMaxChars = 0);
    // Conversions %c %d %i %x %u %f, and %Ns with a width N (a bare %s is refused: it would have no
    // bound). Returns the number of fields stored.
    int Scanf(const char* pFmt, ...);
    int VaScanf(const char* pFmt, va_list list);
    bool SkipLineComment();
    bool SeekPastString(const char* pString);
    bool ReadEnclosedText(const char* pStartMarker, const char* pEndMarker, char* pText, int nMaxChars);
    bool ConvertLineEndings(CUtlByteBuffer& outBuf);

    // Default handlers.
    static bool GrowOnPutOverflow(CUtlByteBuffer& buf, int nSize);
    static bool FailOnGetOverflow(CUtlByteBuffer& buf, int nSize);

protected:
    // Fast-path tests: room for n bytes and the terminator in the window; n bytes of data in it.
    bool HasPutRoom(int n) const
    {
        return m_Error == 0 && !(m_Flags & READ_ONLY) && m_Put >= m_nOffset && n >= 0 &&
               int64_t(m_Put) - m_nOffset + n < m_Memory.NumAllocated();
    }
    bool HasGetData(int n) const
    {
        return m_Error == 0 && n >= 0 && int64_t(n) <= int64_t(m_nMaxPut) - m_Get && m_Get >= m_nOffset &&
               int64_t(m_Get) - m_nOffset + n <= m_Memory.NumAllocated();
    }
    void PutBytesSlow(const void* pMem, int n);
    // Positions, errors, tabs and window after new memory was taken; the put position is kept within
    // the memory and the data terminated there.
    void StartOver(int nInitialPut, int nFlags);
    void GetBytesSlow(void* pMem, int n);

    template <class T>
    void PutType(T value)
    {
        if (m_Byteswap.IsSwappingBytes())
            value = SwapBytes(value);
        if (HasPutRoom(int(sizeof(T))))
        {
            unsigned char* p = m_Memory.Base() + (m_Put - m_nOffset);
            memcpy(p, &value, sizeof(T));
            m_Put += int(sizeof(T));
            if (m_Put > m_nMaxPut)
            {
                p[sizeof(T)] = 0;
                m_nMaxPut = m_Put;
            }
            return;
        }
        PutBytesSlow(&value, int(sizeof(T)));
    }

    template <class T>
    T GetType()
    {
        T value;
        if (HasGetData(int(sizeof(T))))
        {
            memcpy(&value, m_Memory.Base() + (m_Get - m_nOffset), sizeof(T));
            m_Get += int(sizeof(T));
        }
        else
        {
            value = T(0);
            GetBytesSlow(&value, int(sizeof(T)));
        }
        if (m_Byteswap.IsSwappingBytes())
            value = SwapBytes(value);
        return value;
    }

    template <class T>
    static T SwapBytes(T value)
    {
        if constexpr (sizeof(T) == 2 || sizeof(T) == 4)
        {
            unsigned char b[sizeof(T)];
            memcpy(b, &value, sizeof(T));
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
            {
                unsigned char t = b[i];
                b[i] = b[sizeof(T) - 1 - i];
                b[sizeof(T) - 1 - i] = t;
            }
            memcpy(&value, b, sizeof(T));
        }
        return value;
    }

    // Whether the byte before the put position is a newline (text output indents after one).
    bool LastPutWasNewline() const;
    // Contiguous readable bytes at get + offset, at most nMax; null (count 0) when none.
    const char* PeekChunk(int nOffset, int nMax, int* pCount);
    // The byte at get + offset, or -1 past the end of data.
    int PeekByte(int nOffset);
    // Bytes from get + offset on, within the window, that a quoted string holds as they are.
    int PlainRunLength(const CUtlCharConversion* pConv, int nOffset);
    // Decodes the escape sequence at get + offset, just after an escape character: the character it
    // stands for and how many bytes it takes. False when no byte follows.
    bool PeekEscapeSequence(const CUtlCharConversion* pConv, int nOffset, char* pChar, int* pLength);

    CUtlMemory<unsigned char> m_Memory;
    int m_Get;
    int m_Put;
    unsigned char m_Error;
    unsigned char m_Flags;
    int m_nTab;
    int m_nMaxPut;
    int m_nOffset;
    UtlBufferOverflowFunc_t m_GetOverflowFunc;
    UtlBufferOverflowFunc_t m_PutOverflowFunc;
    CByteSwapper m_Byteswap;
};
