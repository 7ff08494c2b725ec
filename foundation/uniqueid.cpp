/*
 * Makes, compares, prints and parses 16-byte object ids. A new id is filled either from the
 * kernel's random source or, while a seed is set, from a mixed counter, and then has its version
 * and variant bits stamped over the result. The mode flag and the counter are process-wide
 * atomics, so every caller draws from one sequence. Printing and parsing share one byte-order
 * table and one hyphen rule, which keeps them exact inverses.
 */
#include "foundation/uniqueid.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/strtools.h"

namespace
{

std::atomic<bool> s_bDeterministic{false};
std::atomic<uint64_t> s_nDeterministicState{0};

uint64_t SplitMix64(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Writes 16 bytes whatever the caller's count. The second half mixes a changed base, so the two
// halves are not copies of each other.
void FillFromCounter(uint8_t* pDest, uint64_t nBase)
{
    uint64_t a = SplitMix64(nBase);
    uint64_t b = SplitMix64(nBase ^ 0x5851f42d4c957f2dull);
    memcpy(pDest, &a, 8);
    memcpy(pDest + 8, &b, 8);
}

void FillRandom(uint8_t* pDest, size_t nBytes)
{
    size_t nDone = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; both go round
    // again. Any other failure leaves the loop, and the fallback overwrites the partial bytes.
    while (nDone < nBytes)
    {
        ssize_t n = getrandom(pDest + nDone, nBytes - nDone, 0);
        if (n > 0)
        {
            nDone += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (nDone == nBytes)
        return;
    // No kernel randomness: ids still have to differ, so mix the clock with a process counter.
    static std::atomic<uint64_t> s_nFallback{0};
    uint64_t nClock = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // The counter sits in the upper 32 bits, so calls that read the same clock value still get
    // different bases.
    FillFromCounter(pDest, nClock ^ (s_nFallback.fetch_add(1) << 32));
}

// Text order of the 16 bytes: the three leading fields are printed as numbers, so their bytes appear reversed.
constexpr int s_TextByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr bool IsHyphenBefore(int nTextByte)
{
    return nTextByte == 4 || nTextByte == 6 || nTextByte == 8 || nTextByte == 10;
}

}  // namespace

void CreateObjectId(DmUniqueId_t* pId)
{
    if (s_bDeterministic.load(std::memory_order_relaxed))
        FillFromCounter(pId->m_Value, s_nDeterministicState.fetch_add(1));
    else
        FillRandom(pId->m_Value, sizeof(pId->m_Value));
    // Version 4, RFC 4122 variant.
    pId->m_Value[7] = uint8_t((pId->m_Value[7] & 0x0f) | 0x40);
    // The top two bits become 10. With the version bits above, a created id can never be all zero,
    // the invalid id.
    pId->m_Value[8] = uint8_t((pId->m_Value[8] & 0x3f) | 0x80);
}

void ClearObjectId(DmUniqueId_t* pId)
{
    memset(pId->m_Value, 0, sizeof(pId->m_Value));
}

bool IsObjectIdEqual(const DmUniqueId_t& a, const DmUniqueId_t& b)
{
    return memcmp(a.m_Value, b.m_Value, sizeof(a.m_Value)) == 0;
}

void CopyObjectId(const DmUniqueId_t& from, DmUniqueId_t* pTo)
{
    memcpy(pTo->m_Value, from.m_Value, sizeof(from.m_Value));
}

bool IsObjectIdValid(const DmUniqueId_t& id)
{
    for (uint8_t b : id.m_Value)
        if (b)
            return true;
    return false;
}

void ObjectIdToString(const DmUniqueId_t& id, char* pBuf, int nBufLen)
{
    if (!pBuf || nBufLen <= 0)
        return;
    static const char s_Digits[] = "0123456789abcdef";
    char text[DM_UNIQUE_ID_TEXT_LENGTH + 1];
    char* p = text;
    for (int i = 0; i < 16; ++i)
    {
        if (IsHyphenBefore(i))
            *p++ = '-';
        // Bytes 78 56 34 12 at the start of the id print as 12345678.
        uint8_t b = id.m_Value[s_TextByteOrder[i]];
        *p++ = s_Digits[b >> 4];
        *p++ = s_Digits[b & 15];
    }
    *p = '\0';
    int nCopy = nBufLen - 1 < DM_UNIQUE_ID_TEXT_LENGTH ? nBufLen - 1 : DM_UNIQUE_ID_TEXT_LENGTH;
    memcpy(pBuf, text, size_t(nCopy));
    pBuf[nCopy] = '\0';
}

bool ObjectIdFromString(DmUniqueId_t* pId, const char* pText, int nTextLen)
{
    ClearObjectId(pId);
    if (!pText || nTextLen < 0)
        return false;
    size_t nLen = nTextLen == 0 ? strlen(pText) : strnlen(pText, size_t(nTextLen));
    const char* pStart = pText;
    const char* pEnd = pText + nLen;
    while (pEnd > pStart && K_IsWhitespace(pEnd[-1]))
        --pEnd;
    while (pStart < pEnd && K_IsWhitespace(*pStart))
        ++pStart;
    // Sixteen digit pairs and four hyphens make exactly 36 characters, so the loop below cannot
    // read past pEnd.
    if (pEnd - pStart != DM_UNIQUE_ID_TEXT_LENGTH)
        return false;

    // Parsed into a local, so a bad digit midway leaves *pId cleared, not half filled.
    DmUniqueId_t id;
    const char* p = pStart;
    for (int i = 0; i < 16; ++i)
    {
        if (IsHyphenBefore(i) && *p++ != '-')
            return false;
        int hi = K_HexDigitValue(p[0]);
        int lo = K_HexDigitValue(p[1]);
        if (hi < 0 || lo < 0)
            return false;
        id.m_Value[s_TextByteOrder[i]] = uint8_t(hi << 4 | lo);
        p += 2;
    }
    CopyObjectId(id, pId);
    return true;
}

// Setting the same seed again restarts the same sequence.
void SetDeterministicObjectIds(uint64_t nSeed)
{
    s_nDeterministicState.store(nSeed);
    s_bDeterministic.store(true);
}

void ClearDeterministicObjectIds()
{
    s_bDeterministic.store(false);
}
