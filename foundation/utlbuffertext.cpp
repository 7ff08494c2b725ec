// Byte buffer: text reading, quoted strings, scanning and line ends.
#include <climits>
#include <cstdlib>
#include <locale.h>

#include <string>

#include "foundation/saturate.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"

namespace
{

inline int FoldCase(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}


unsigned ClampToUnsigned(unsigned long v)
{
    return v > UINT_MAX ? UINT_MAX : unsigned(v);
}

constexpr int kScanChunk = 128;

// One number of a scanf conversion from the start of the terminated text into pOut; the end of what
// was used (pText when there is no number, and pOut then holds 0).
__attribute__((always_inline)) inline const char* ParseScanNumber(char conv, const char* pText, void* pOut)
{
    char* pEnd = const_cast<char*>(pText);
    switch (conv)
    {
    case 'd':
    case 'i':
        // long is 64-bit here; values keep the 32-bit range they were written in.
        *(int*)pOut = SaturateToInt32(strtol(pText, &pEnd, 10));
        break;
    case 'x':
        *(int*)pOut = SaturateToInt32(strtol(pText, &pEnd, 16));
        break;
    case 'u':
        *(unsigned*)pOut = ClampToUnsigned(strtoul(pText, &pEnd, 10));
        break;
    case 'f':
        *(float*)pOut = float(strtod_l(pText, &pEnd, K_ClassicLocale()));
        break;
    }
    return pEnd;
}

// A parse of the chunk at the get position that used nUsed of its bytes: when it found nothing (the
// chunk may be all blanks) or ran to the end of a full chunk, and more data follows, the number is
// read again, whole: the text handed to the parser starts after the blanks and doubles while the
// parse runs to its end. The characters used from the get position, or 0.
__attribute__((noinline)) int ScanWholeNumber(CUtlByteBuffer& buf, char conv, void* pOut, int nUsed)
{
    if (buf.GetBytesRemaining() <= kScanChunk)
        return nUsed;
    const int nBlanks = buf.PeekWhiteSpace(0);
    const int nLeft = buf.GetBytesRemaining() - nBlanks;
    std::string text;
    for (int n = kScanChunk;; n = n > nLeft / 2 ? nLeft : 2 * n)
    {
        if (n > nLeft)
            n = nLeft;
        const char* p = n > 0 ? static_cast<const char*>(buf.PeekGet(n, nBlanks)) : nullptr;
        text.assign(p ? p : "", p ? size_t(n) : 0);
        nUsed = int(ParseScanNumber(conv, text.c_str(), pOut) - text.c_str());
        if (nUsed < n || n >= nLeft)
            return nUsed > 0 ? nBlanks + nUsed : 0;
    }
}

}  // namespace

void CUtlByteBuffer::SkipWhitespace()
{
    if (!IsText() || !IsValid())
        return;
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(0, kScanChunk, &nCount);
        if (!p)
        {
            m_Error |= GET_OVERFLOW;
            return;
        }
        int i = 0;
        while (i < nCount && K_IsWhitespace((unsigned char)p[i]))
            ++i;
        m_Get += i;
        if (i < nCount)
            return;
    }
}

int CUtlByteBuffer::PeekWhiteSpace(int nOffset)
{
    if (!IsText() || !IsValid())
        return 0;
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(nOffset, kScanChunk, &nCount);
        if (!p)
            return nOffset;
        int i = 0;
        while (i < nCount && K_IsWhitespace((unsigned char)p[i]))
            ++i;
        nOffset += i;
        if (i < nCount)
            return nOffset;
    }
}

int CUtlByteBuffer::PeekStringLength()
{
    if (!IsValid())
        return 0;
    const bool bText = IsText();
    const int nStart = bText ? PeekWhiteSpace(0) : 0;
    int nOffset = nStart;
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(nOffset, kScanChunk, &nCount);
        if (!p)
            return nOffset == nStart ? 0 : nOffset - nStart + 1;
        for (int i = 0; i < nCount; ++i)
        {
            unsigned char c = (unsigned char)p[i];
            if (c == 0 || (bText && K_IsWhitespace(c)))
                return nOffset + i - nStart + 1;
        }
        nOffset += nCount;
    }
}

int CUtlByteBuffer::PeekLineLength()
{
    if (!IsValid())
        return 0;
    int nOffset = 0;
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(nOffset, kScanChunk, &nCount);
        if (!p)
            return nOffset == 0 ? 0 : nOffset + 1;
        for (int i = 0; i < nCount; ++i)
        {
            char c = p[i];
            if (c == 0)
                return nOffset + i + 1;
            if (c == '\n')
                return nOffset + i + 2;
            if (c == '\r')
                return PeekByte(nOffset + i + 1) == '\n' ? nOffset + i + 3 : nOffset + i + 2;
        }
        nOffset += nCount;
    }
}

bool CUtlByteBuffer::PeekStringMatch(int nOffset, const char* pString, int nLen)
{
    if ((m_Error & GET_OVERFLOW) || nLen < 0)
        return false;
    const char* p = (const char*)PeekGet(nLen, nOffset);
    return p && K_CompareStringsN(p, pString, nLen) == 0;
}

bool CUtlByteBuffer::PeekEscapeSequence(const CUtlCharConversion* pConv, int nOffset, char* pChar, int* pLength)
{
    const int nMaxEscape = pConv->MaxConversionLength();
    char seq[64];
    int nSeq = 0;
    while (nSeq < nMaxEscape && nSeq < int(sizeof(seq)) - 1)
    {
        int e = PeekByte(nOffset + nSeq);
        if (e < 0)
            break;
        seq[nSeq++] = char(e);
    }
    seq[nSeq] = 0;
    if (nSeq == 0)
        return false;
    int nLength = 0;
    *pChar = pConv->DecodeEscape(seq, &nLength);
    *pLength = nLength > nSeq ? nSeq : nLength;
    return true;
}

int CUtlByteBuffer::PlainRunLength(const CUtlCharConversion* pConv, int nOffset)
{
    // Neither the escape character nor the delimiter's first byte: such a byte stands for itself.
    int nCount;
    const char* p = PeekChunk(nOffset, 4096, &nCount);
    if (!p)
        return 0;
    const char cEscape = pConv->GetEscapeChar();
    const char cDelim = pConv->GetDelimiterLength() > 0 ? pConv->GetDelimiter()[0] : cEscape;
    int i = 0;
    while (i < nCount && p[i] != cEscape && p[i] != cDelim)
        ++i;
    return i;
}

int CUtlByteBuffer::PeekDelimitedStringLength(CUtlCharConversion* pConv, bool bActualSize)
{
    if (!IsText() || !pConv)
        return PeekStringLength();
    if (!IsValid())
        return 0;
    const int nStart = PeekWhiteSpace(0);
    const int nDelimLen = pConv->GetDelimiterLength();
    if (!PeekStringMatch(nStart, pConv->GetDelimiter(), nDelimLen))
        return 0;
    const char cEscape = pConv->GetEscapeChar();
    int nOffset = nStart + nDelimLen;
    int nActual = 0;
    for (;;)
    {
        if (PeekStringMatch(nOffset, pConv->GetDelimiter(), nDelimLen))
        {
            nOffset += nDelimLen;
            break;
        }
        // Plain bytes count one each: step over a run of them at once.
        const int nPlain = PlainRunLength(pConv, nOffset);
        if (nPlain > 0)
        {
            nActual += nPlain;
            nOffset += nPlain;
            continue;
        }
        int c = PeekByte(nOffset);
        if (c < 0)
            break;
        ++nActual;
        if ((char)c != cEscape)
        {
            ++nOffset;
            continue;
        }
        char cDecoded;
        int nLength;
        if (!PeekEscapeSequence(pConv, nOffset + 1, &cDecoded, &nLength))
        {
            // An escape character with nothing after it ends the walk.
            ++nOffset;
            break;
        }
        nOffset += 1 + nLength;
    }
    return bActualSize ? nActual + 1 : nOffset - nStart + 1;
}

void CUtlByteBuffer::GetString(char* pString, int nMaxChars)
{
    if (!IsValid())
    {
        if (nMaxChars > 0)
            pString[0] = 0;
        return;
    }
    if (nMaxChars <= 0)
        return;
    if (!IsText() && m_Get >= m_nOffset)
    {
        // Binary strings in the window: one search for the terminator.
        int64_t nEnd = int64_t(m_nOffset) + m_Memory.NumAllocated();
        if (nEnd > m_nMaxPut)
            nEnd = m_nMaxPut;
        const char* p = (const char*)m_Memory.Base() + (m_Get - m_nOffset);
        const char* pNul = nEnd > m_Get ? (const char*)memchr(p, 0, size_t(nEnd - m_Get)) : nullptr;
        if (pNul)
        {
            const int nLen = int(pNul - p);
            const int nCopy = nLen < nMaxChars - 1 ? nLen : nMaxChars - 1;
            memcpy(pString, p, size_t(nCopy));
            pString[nCopy] = 0;
            m_Get += nLen + 1;
            return;
        }
    }
    const int nLen = PeekStringLength();
    if (IsText())
        SkipWhitespace();
    if (nLen <= 0)
    {
        pString[0] = 0;
        m_Error |= GET_OVERFLOW;
        return;
    }
    const int nCopy = (nLen < nMaxChars ? nLen : nMaxChars) - 1;
    GetBytes(pString, nCopy);
    pString[nCopy] = 0;
    if (nLen - 1 > nCopy)
        SeekGet(SEEK_CURRENT, nLen - 1 - nCopy);
    if (!IsText())
        GetByte();
}

void CUtlByteBuffer::GetLine(char* pLine, int nMaxChars)
{
    if (nMaxChars < 0)
        return;
    if (!IsValid())
    {
        *pLine = 0;
        return;
    }
    const int nLen = PeekLineLength();
    if (nLen == 0)
    {
        *pLine = 0;
        m_Error |= GET_OVERFLOW;
        return;
    }
    if (nMaxChars == 0 || nLen <= nMaxChars)
    {
        GetBytes(pLine, nLen - 1);
        pLine[nLen - 1] = 0;
    }
    else
    {
        GetBytes(pLine, nMaxChars - 1);
        pLine[nMaxChars - 1] = 0;
        // Skip to the line end, which the next call returns alone; a line without one (ending at a
        // NUL or the end of data) leaves its last character.
        const int nRest = nLen - nMaxChars;
        int nBack = 1;
        if (PeekByte(nRest - 1) == '\n' && nRest >= 2 && PeekByte(nRest - 2) == '\r')
            nBack = 2;
        // With room for nothing the line end could never come back alone: take the whole line.
        SeekGet(SEEK_CURRENT, nMaxChars == 1 ? nRest : nRest - nBack);
    }
    // A NUL inside the data ends the line; step over it so readers that loop on lines move on.
    if (PeekByte(0) == 0 && m_Get < m_nMaxPut)
        SeekGet(SEEK_CURRENT, 1);
}

char CUtlByteBuffer::GetDelimitedChar(CUtlCharConversion* pConv)
{
    if (!IsText() || !pConv)
        return GetChar();
    char c = GetChar();
    if (c != pConv->GetEscapeChar() || !IsValid())
        return c;
    int nLength;
    if (!PeekEscapeSequence(pConv, 0, &c, &nLength))
        return 0;
    if (nLength > 0)
        SeekGet(SEEK_CURRENT, nLength);
    return c;
}

void CUtlByteBuffer::GetDelimitedString(CUtlCharConversion* pConv, char* pString, int nMaxChars)
{
    if (nMaxChars < 0)
        return;
    if (!IsText() || !pConv)
    {
        // An unbounded binary read has no sensible limit: take what the token needs.
        GetString(pString, nMaxChars > 0 ? nMaxChars : INT_MAX);
        return;
    }
    if (!IsValid())
    {
        pString[0] = 0;
        return;
    }
    SkipWhitespace();
    const int nDelimLen = pConv->GetDelimiterLength();
    if (!PeekStringMatch(0, pConv->GetDelimiter(), nDelimLen))
        return;
    SeekGet(SEEK_CURRENT, nDelimLen);
    int nRead = 0;
    while (IsValid())
    {
        if (PeekStringMatch(0, pConv->GetDelimiter(), nDelimLen))
        {
            SeekGet(SEEK_CURRENT, nDelimLen);
            break;
        }
        // A run of plain bytes is copied in one step rather than a character at a time.
        const int nPlain = PlainRunLength(pConv, 0);
        if (nPlain > 0)
        {
            int nStore = nPlain;
            if (nMaxChars != 0 && nStore > nMaxChars - 1 - nRead)
                nStore = nMaxChars - 1 - nRead;
            memcpy(pString + nRead, (const char*)m_Memory.Base() + (m_Get - m_nOffset), size_t(nStore));
            nRead += nStore;
            m_Get += nPlain;
            continue;
        }
        char c = GetDelimitedChar(pConv);
        if (!IsValid())
            break;
        if (nMaxChars == 0 || nRead < nMaxChars - 1)
            pString[nRead++] = c;
    }
    pString[nRead] = 0;
}

int CUtlByteBuffer::Scanf(const char* pFmt, ...)
{
    va_list args;
    va_start(args, pFmt);
    int count = VaScanf(pFmt, args);
    va_end(args);
    return count;
}

int CUtlByteBuffer::VaScanf(const char* pFmt, va_list list)
{
    if (!IsValid() || !IsText())
        return 0;
    int nCount = 0;
    for (const char* f = pFmt; *f; ++f)
    {
        if (m_Get >= m_nMaxPut)
        {
            m_Error |= GET_OVERFLOW;
            return nCount;
        }
        const char c = *f;
        if (c == ' ')
        {
            SkipWhitespace();
            continue;
        }
        if (c != '%')
        {
            if (PeekByte(0) != (unsigned char)c)
                return nCount;
            SeekGet(SEEK_CURRENT, 1);
            continue;
        }

        ++f;
        int nWidth = 0;
        while (*f >= '0' && *f <= '9')
        {
            if (nWidth < INT_MAX / 10)
                nWidth = nWidth * 10 + (*f - '0');
            ++f;
        }
        const char conv = *f;
        if (conv == 's')
        {
            // The width is the only bound the destination has; without one nothing is read.
            if (nWidth <= 0 || nWidth == INT_MAX)
                return nCount;
            GetString(va_arg(list, char*), nWidth + 1);
            ++nCount;
            continue;
        }
        if (nWidth != 0)
            return nCount;
        if (conv == 'c')
        {
            char* pOut = va_arg(list, char*);
            int b = PeekByte(0);
            if (b < 0)
            {
                *pOut = 0;
                return nCount;
            }
            *pOut = char(b);
            SeekGet(SEEK_CURRENT, 1);
            ++nCount;
            continue;
        }
        if (conv != 'd' && conv != 'i' && conv != 'x' && conv != 'u' && conv != 'f')
            return nCount;

        void* pOut = va_arg(list, void*);
        char text[kScanChunk + 1];
        int nAvail;
        const char* p = PeekChunk(0, kScanChunk, &nAvail);
        if (!p)
        {
            if (conv == 'f')
                *(float*)pOut = 0.0f;
            else
                *(int*)pOut = 0;
            return nCount;
        }
        memcpy(text, p, size_t(nAvail));
        text[nAvail] = 0;
        const int nUsed = int(ParseScanNumber(conv, text, pOut) - text);
        // One unsigned compare: a number that ends inside the chunk.
        if (__builtin_expect(unsigned(nUsed - 1) < unsigned(kScanChunk - 1), 1))
        {
            // The bytes used lie in the window the chunk was peeked from, and no error flag stands:
            // nothing for SeekGet to check.
            ++nCount;
            m_Get += nUsed;
            continue;
        }
        // No number, or a parse to the end of a full chunk: the chunk may have ended inside a run of
        // blanks or a number.
        const int nWhole = ScanWholeNumber(*this, conv, pOut, nUsed);
        if (nWhole == 0)
            return nCount;
        ++nCount;
        SeekGet(SEEK_CURRENT, nWhole);
    }
    return nCount;
}

bool CUtlByteBuffer::SkipLineComment()
{
    if (!IsText() || !IsValid() || !PeekStringMatch(0, "//", 2))
        return false;
    SeekGet(SEEK_CURRENT, 2);
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(0, kScanChunk, &nCount);
        if (!p)
            return true;
        // The comment ends with its line: LF, CRLF or a lone CR.
        int i = 0;
        while (i < nCount && p[i] != '\n' && p[i] != '\r')
            ++i;
        if (i < nCount)
        {
            const bool bCRLF = p[i] == '\r' && PeekByte(i + 1) == '\n';
            SeekGet(SEEK_CURRENT, i + (bCRLF ? 2 : 1));
            return true;
        }
        SeekGet(SEEK_CURRENT, nCount);
    }
}

bool CUtlByteBuffer::SeekPastString(const char* pString)
{
    const int nLen = K_StringLength(pString);
    if (nLen == 0 || !IsValid())
        return false;
    int nOffset = 0;
    for (;;)
    {
        int nCount;
        const char* p = PeekChunk(nOffset, 4096 + nLen, &nCount);
        if (!p || nCount < nLen)
            return false;
        const void* pFound = memmem(p, size_t(nCount), pString, size_t(nLen));
        if (pFound)
        {
            SeekGet(SEEK_CURRENT, nOffset + int((const char*)pFound - p) + nLen);
            return true;
        }
        nOffset += nCount - nLen + 1;
    }
}

bool CUtlByteBuffer::ReadEnclosedText(const char* pStartMarker, const char* pEndMarker, char* pText, int nMaxChars)
{
    if (nMaxChars > 0)
        pText[0] = 0;
    if (!IsValid() || nMaxChars <= 0)
        return false;
    const int nStartGet = m_Get;
    auto fail = [&]() {
        SeekGet(SEEK_HEAD, nStartGet);
        pText[0] = 0;
        return false;
    };

    SkipWhitespace();
    for (const char* m = pStartMarker; *m; ++m)
    {
        if (!IsValid())
            return fail();
        if (K_IsWhitespace((unsigned char)*m))
        {
            int nSkip = 0;
            while (K_IsWhitespace(PeekByte(nSkip)))
                ++nSkip;
            if (nSkip > 0)
                SeekGet(SEEK_CURRENT, nSkip);
            continue;
        }
        int c = PeekByte(0);
        if (c < 0 || FoldCase(c) != FoldCase((unsigned char)*m))
            return fail();
        SeekGet(SEEK_CURRENT, 1);
    }

    SkipWhitespace();
    const int nTextStart = m_Get;
    if (!IsValid() || !SeekPastString(pEndMarker))
        return fail();
    const int nAfterEnd = m_Get;
    int nLen = nAfterEnd - K_StringLength(pEndMarker) - nTextStart;
    if (nLen > nMaxChars - 1)
        nLen = nMaxChars - 1;
    SeekGet(SEEK_HEAD, nTextStart);
    GetBytes(pText, nLen);
    if (!IsValid())
        return fail();
    while (nLen > 0 && K_IsWhitespace((unsigned char)pText[nLen - 1]))
        --nLen;
    pText[nLen] = 0;
    SeekGet(SEEK_HEAD, nAfterEnd);
    return true;
}

bool CUtlByteBuffer::ConvertLineEndings(CUtlByteBuffer& outBuf)
{
    if (!IsText() || !outBuf.IsText() || ContainsCRLF() == outBuf.ContainsCRLF() || &outBuf == this)
        return false;
    const bool bFromCRLF = ContainsCRLF();
    outBuf.Purge();
    outBuf.EnsureCapacity(m_nMaxPut);

    const int nSavedGet = m_Get;
    const unsigned char nSavedError = m_Error;
    m_Error = 0;
    int nGetShift = 0, nPutShift = 0;
    int nPos = 0;
    while (nPos < m_nMaxPut)
    {
        m_Get = nPos;
        int nCount;
        const char* p = PeekChunk(0, 4096, &nCount);
        if (!p)
            break;
        // A CR at the chunk's end needs the next byte to decide.
        if (bFromCRLF && p[nCount - 1] == '\r' && nPos + nCount < m_nMaxPut && nCount > 1)
            --nCount;
        int nRun = 0;
        for (int i = 0; i < nCount; ++i)
        {
            const int nAt = nPos + i;
            if (bFromCRLF)
            {
                if (p[i] == '\r' && PeekByte(i + 1) == '\n')
                {
                    outBuf.PutBytes(p + nRun, i - nRun);
                    nRun = i + 1;  // the LF itself is copied with the next run
                    if (nAt < nSavedGet)
                        --nGetShift;
                    if (nAt < m_Put)
                        --nPutShift;
                }
            }
            else if (p[i] == '\n')
            {
                outBuf.PutBytes(p + nRun, i - nRun);
                outBuf.PutBytes("\r", 1);
                nRun = i;
                if (nAt < nSavedGet)
                    ++nGetShift;
                if (nAt < m_Put)
                    ++nPutShift;
            }
        }
        outBuf.PutBytes(p + nRun, nCount - nRun);
        nPos += nCount;
    }
    m_Get = nSavedGet;
    m_Error = nSavedError;
    if (m_Get < m_nOffset || m_Get >= m_nOffset + m_Memory.NumAllocated())
        m_GetOverflowFunc(*this, -1);
    outBuf.SeekGet(SEEK_HEAD, m_Get + nGetShift);
    outBuf.SeekPut(SEEK_HEAD, m_Put + nPutShift);
    // A destination that could not take every byte (its memory refused to grow) holds no conversion.
    return (outBuf.GetErrorFlags() & PUT_OVERFLOW) == 0;
}
