// Object ids: 16-byte UUIDs that name elements across files.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/corert/keyedhash.h"

// UUID memory layout: Data1, Data2, Data3 little-endian, then Data4 in order. All zero is the invalid id.
struct DmUniqueId_t
{
    uint8_t m_Value[16];
};
static_assert(sizeof(DmUniqueId_t) == 16);

// Text form: 36 characters, lower-case hex in 8-4-4-4-12 groups, no braces.
inline constexpr int DM_UNIQUE_ID_TEXT_LENGTH = 36;

void CreateObjectId(DmUniqueId_t* pId);
void ClearObjectId(DmUniqueId_t* pId);
bool IsObjectIdEqual(const DmUniqueId_t& a, const DmUniqueId_t& b);
void CopyObjectId(const DmUniqueId_t& from, DmUniqueId_t* pTo);
bool IsObjectIdValid(const DmUniqueId_t& id);

// Writes at most nBufLen - 1 characters and a terminator.
void ObjectIdToString(const DmUniqueId_t& id, char* pBuf, int nBufLen);
// nTextLen 0 means the whole string; blanks around the id are allowed. On failure the id is cleared.
bool ObjectIdFromString(DmUniqueId_t* pId, const char* pText, int nTextLen = 0);

// Data1 as a little-endian uint32. Ids read from files choose these bytes freely, so no table keys
// on them: tables use HashWholeObjectId.
inline uint32_t HashObjectId(const DmUniqueId_t& id)
{
    return uint32_t(id.m_Value[0]) | uint32_t(id.m_Value[1]) << 8 | uint32_t(id.m_Value[2]) << 16 |
           uint32_t(id.m_Value[3]) << 24;
}

// Bucket key of id-keyed hash tables: the keyed hash of all 16 bytes, which a file cannot steer
// into one bucket.
inline uint32_t HashWholeObjectId(const DmUniqueId_t& id)
{
    return uint32_t(KeyedHash(id.m_Value, sizeof(id.m_Value)));
}

// Test seam: with a seed set, CreateObjectId hands out a repeatable sequence; ClearDeterministicObjectIds
// returns to the kernel's random source.
void SetDeterministicObjectIds(uint64_t nSeed);
void ClearDeterministicObjectIds();
