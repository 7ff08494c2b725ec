// String interning: each distinct string is stored once and named by a dense 16-bit id.
#pragma once
#include <cstdint>

#include "foundation/utlrbtree.h"
#include "foundation/utlvector.h"
#include "platform/corert/threadtools.h"

// Where a string lives: pool index and byte offset of its entry inside that pool.
struct UtlNameIndex_t
{
    uint16_t m_nPool;
    uint16_t m_nOffset;
};

// One allocation: header, then entries of {uint16 hash, text, NUL, pad to even}. Entries never move.
struct UtlNamePool_t
{
    int32_t m_nCapacity;
    int32_t m_nUsed;
    char m_Data[4]; // entries start here and run on past the struct
};

typedef uint16_t UtlNameId_t;
inline constexpr UtlNameId_t UTL_INVAL_NAME_ID = 0xffff;

class CUtlNameTable;

// Orders names by (hash, text); the key {0xffff, 0xffff} is the string being looked up.
class CUtlNameTableLess
{
public:
    explicit CUtlNameTableLess(const CUtlNameTable* pTable = nullptr) : m_pTable(pTable) {}
    bool operator()(const UtlNameIndex_t& a, const UtlNameIndex_t& b) const;

private:
    const CUtlNameTable* m_pTable;
};

class CUtlNameTable
{
public:
    CUtlNameTable(int nGrowSize = 0, int nInitSize = 0, bool bCaseInsensitive = false);
    ~CUtlNameTable();
    CUtlNameTable(const CUtlNameTable&) = delete;
    CUtlNameTable& operator=(const CUtlNameTable&) = delete;

    // Id of the text, added when new. The invalid id for a null text, and also when the table
    // already holds every id it can give: outside input must not end the process.
    UtlNameId_t AddString(const char* pText);
    // Id of the text or the invalid id; never adds.
    UtlNameId_t Find(const char* pText);
    // The stored text; "" for the invalid id. Valid until the table is emptied.
    const char* String(UtlNameId_t id) const;
    int GetNumStrings() const { return int(m_Tree.Count()); }
    bool IsCaseInsensitive() const { return m_bCaseInsensitive; }
    // Forgets every string; ids restart at 0.
    void RemoveAll();

private:
    friend class CUtlNameTableLess;

    void SetSearchKey(const char* pText);
    const uint8_t* Entry(const UtlNameIndex_t& index) const;

    CUtlRBTree<UtlNameIndex_t, UtlNameId_t, CUtlNameTableLess> m_Tree;
    bool m_bCaseInsensitive;
    uint16_t m_nSearchHash = 0;
    const char* m_pSearchText = nullptr;
    CUtlVector<UtlNamePool_t*> m_Pools;
};

// A name table shared between threads: adding and looking up take the write lock (a lookup
// writes the search key), reading a text the read lock.
class CUtlNameTableLocked
{
public:
    CUtlNameTableLocked(int nGrowSize = 0, int nInitSize = 0, bool bCaseInsensitive = false)
        : m_Table(nGrowSize, nInitSize, bCaseInsensitive)
    {
    }

    UtlNameId_t AddString(const char* pText);
    UtlNameId_t Find(const char* pText);
    const char* String(UtlNameId_t id);
    int GetNumStrings();
    void RemoveAll();

private:
    CUtlNameTable m_Table;
    CThreadSpinRWLock m_Lock;
};

// The process-wide locked table behind CUtlNameId, made on first use and emptied at exit.
CUtlNameTableLocked* GetGlobalNameTable();

// A name in the process-wide table.
class CUtlNameId
{
public:
    CUtlNameId() = default;
    explicit CUtlNameId(const char* pText);
    static CUtlNameId FromId(UtlNameId_t id)
    {
        CUtlNameId name;
        name.m_nId = id;
        return name;
    }

    const char* String() const;
    UtlNameId_t Id() const { return m_nId; }
    bool IsValid() const { return m_nId != UTL_INVAL_NAME_ID; }
    bool operator==(const CUtlNameId& other) const { return m_nId == other.m_nId; }
    bool operator!=(const CUtlNameId& other) const { return m_nId != other.m_nId; }

private:
    UtlNameId_t m_nId = UTL_INVAL_NAME_ID;
};
