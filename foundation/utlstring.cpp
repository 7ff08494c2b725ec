/*
 * Keeps text and its terminator in one binary block, so a stored length of 0 means never-set and 1
 * means empty. Setters measure the text and hand it to the block, and lengths are derived from the
 * stored byte count. Appends go through GetForModify, which first ensures a writable block holding
 * at least a terminator.
 */
#include "foundation/utlstring.h"

#include <cstdint>
#include <cstring>

namespace
{
// Out of the way of the setters, which then need no frame of their own.
[[noreturn]] __attribute__((noinline, cold)) void TooLong(size_t nChars)
{
    Error("CUtlString: %zu characters and a terminator overflow\n", nChars);
}
} // namespace

CUtlString::CUtlString(const char* pString)
{
    Set(pString);
}

CUtlString::CUtlString(const CUtlString& string)
{
    const int nStored = string.m_Storage.Length();
    // Copy the text up to its first zero byte, but never past the stored bytes.
    const char* pText = string.Get();
    // Bytes after an embedded zero are dropped: "ab", a zero, "cd" and a terminator are 6 stored
    // bytes, but nChars is 2 and the copy stores 3.
    const int nChars = nStored ? static_cast<int>(strnlen(pText, nStored)) : 0;
    m_Storage.SetLength(nChars + 1);
    char* pDest = static_cast<char*>(m_Storage.Get());
    std::memcpy(pDest, pText, nChars);
    pDest[nChars] = '\0';
}

CUtlString::CUtlString(BorrowTag, const char* pString, int nLength) : m_Storage(pString, nLength)
{
}

CUtlString& CUtlString::operator=(const CUtlString& src)
{
    if (this != &src)
        m_Storage.Set(src.m_Storage.Get(), src.m_Storage.Length());
    return *this;
}

CUtlString& CUtlString::operator=(const char* src)
{
    Set(src);
    return *this;
}

void CUtlString::Set(const char* pValue)
{
    if (!pValue)
    {
        m_Storage.Set(nullptr, 0);
        return;
    }
    const size_t nLength = std::strlen(pValue);
    // The terminator adds one to an int length, so INT_MAX - 1 characters is the most accepted.
    if (nLength >= size_t(INT_MAX))
        TooLong(nLength);
    m_Storage.Set(pValue, static_cast<int>(nLength) + 1);
}

const char* CUtlString::Get() const
{
    if (m_Storage.Length() == 0)
        return "";
    return static_cast<const char*>(m_Storage.Get());
}

int CUtlString::Length() const
{
    const int nStored = m_Storage.Length();
    // Counts stored bytes without looking for a zero, so after SetLength(10) this is 10 whatever
    // was written.
    return nStored ? nStored - 1 : 0;
}

void CUtlString::SetLength(int nChars)
{
    // The terminator must fit in the stored length too.
    if (nChars == INT_MAX)
        TooLong(size_t(nChars));
    // Zero or less stores nothing, which makes the string never-set rather than empty.
    m_Storage.SetLength(nChars > 0 ? nChars + 1 : 0);
}

char* CUtlString::GetForModify()
{
    if (m_Storage.Length() == 0)
    {
        m_Storage.SetLength(1);
        m_Storage[0] = '\0';
    }
    else if (m_Storage.IsReadOnly())
    {
        // The length stays the same; the call is there to replace borrowed text with a writable
        // copy.
        m_Storage.SetLength(m_Storage.Length());
    }
    return static_cast<char*>(m_Storage.Get());
}

CUtlString& CUtlString::Append(const char* pAddition)
{
    Append(pAddition, pAddition ? static_cast<int>(std::strlen(pAddition)) : 0);
    return *this;
}

CUtlString& CUtlString::operator+=(const CUtlString& rhs)
{
    Append(rhs.Get(), rhs.Length());
    return *this;
}

void CUtlString::Append(const char* pAddition, int nAddLength)
{
    const int nOwn = Length();
    if (static_cast<long long>(nOwn) + nAddLength + 1 > INT_MAX)
        Error("CUtlString: appending %d characters to %d overflows\n", nAddLength, nOwn);

    // Make the block writable first, so an offset taken now stays valid through the growth below.
    GetForModify();
    // Growth may move the block, so a source inside it is kept as an offset: appending the "bc" of
    // "abc" to itself has nOwn 3 and nOffset 1, stores 6 bytes and gives "abcbc".
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pAddition);
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_Storage.Get());
    const bool bInside = nAddLength > 0 && addr >= base && addr < base + m_Storage.Length();
    const size_t nOffset = bInside ? addr - base : 0;

    m_Storage.SetLength(nOwn + nAddLength + 1);
    char* pBase = static_cast<char*>(m_Storage.Get());
    if (nAddLength > 0)
        std::memmove(pBase + nOwn, bInside ? pBase + nOffset : pAddition, nAddLength);
    pBase[m_Storage.Length() - 1] = '\0';
}
