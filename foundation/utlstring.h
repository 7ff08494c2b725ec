// Text string held in one CUtlBinaryBlock, the terminator included in the stored length.
#pragma once
#include "foundation/utlbinaryblock.h"

class CUtlString
{
public:
    CUtlString() = default;
    CUtlString(const char* pString);
    // A copy of a never-set string is a set, empty string.
    CUtlString(const CUtlString& string);
    // A string over constant text the caller owns and keeps alive (nLength counts the terminator):
    // nothing is copied or freed, and a write gives the string a copy of its own first.
    static CUtlString Borrow(const char* pString, int nLength) { return CUtlString(BorrowTag{}, pString, nLength); }

    // An exact copy: a never-set source stays never-set.
    CUtlString& operator=(const CUtlString& src);
    CUtlString& operator=(const char* src);

    // null makes the string never-set (stored length 0). pValue may point into this string.
    void Set(const char* pValue);
    // Never null: a never-set string reads as "".
    const char* Get() const;
    operator const char*() const { return Get(); }

    int Length() const;
    bool IsEmpty() const { return Length() == 0; }
    // Room for nChars characters; the caller writes them and the terminator through GetForModify.
    // Room the allocator refuses ends the process (so do the setters and appends).
    void SetLength(int nChars);
    // Room for nChars characters and the terminator, so that SetLength up to it cannot fail. False,
    // with the string as it was, when the allocator refuses.
    bool EnsureCapacity(int nChars)
    {
        return nChars < INT_MAX && m_Storage.EnsureCapacity(nChars > 0 ? nChars + 1 : 1);
    }
    char* GetForModify();

    // The appended text may come from this string itself.
    CUtlString& Append(const char* pAddition);
    CUtlString& operator+=(const CUtlString& rhs);

    // Stored bytes and length must match, so never-set and "" differ.
    bool operator==(const CUtlString& src) const { return m_Storage == src.m_Storage; }
    bool operator!=(const CUtlString& src) const { return !(m_Storage == src.m_Storage); }

    // Bytes stored, terminator included; 0 for a never-set string.
    int StoredLength() const { return m_Storage.Length(); }
    int NumAllocated() const { return m_Storage.NumAllocated(); }

private:
    struct BorrowTag
    {
    };
    CUtlString(BorrowTag, const char* pString, int nLength);
    void Append(const char* pAddition, int nAddLength);

    CUtlBinaryBlock m_Storage;
};
