// Serial-numbered handle table: a handle names one slot and the serial the slot had when the handle
// was issued, so a handle to a freed slot never reaches the slot's next occupant.
#pragma once
#include <cstdint>

#include "foundation/utlvector.h"

template <class T, int IndexBits>
class CUtlSerialHandleTable
{
public:
    static_assert(IndexBits > 0 && IndexBits < 31);
    using Handle_t = uint32_t;
    static constexpr Handle_t INVALID_HANDLE = 0xffffffffu;
    static constexpr uint32_t INDEX_MASK = (1u << IndexBits) - 1;
    // A slot hands out serials below this limit and is retired when it reaches it.
    static constexpr uint32_t SERIAL_LIMIT = (1u << (32 - IndexBits - 1)) - 1;
    // The all-ones index would make the invalid handle with the top serial.
    static constexpr int MAX_ENTRIES = int(INDEX_MASK);

    CUtlSerialHandleTable() = default;
    CUtlSerialHandleTable(const CUtlSerialHandleTable&) = delete;
    CUtlSerialHandleTable& operator=(const CUtlSerialHandleTable&) = delete;

    static int IndexOf(Handle_t h) { return int(h & INDEX_MASK); }
    static uint32_t SerialOf(Handle_t h) { return h >> IndexBits; }

    // A reachable handle without an object, or INVALID_HANDLE when the table is full.
    Handle_t AddHandle()
    {
        int index;
        if (m_nFreeHead >= 0)
        {
            index = m_nFreeHead;
            Entry_t& e = m_Entries[index];
            m_nFreeHead = e.m_nNextFree;
            if (m_nFreeHead < 0)
                m_nFreeTail = -1;
            e.m_nNextFree = IN_USE;
        }
        else
        {
            if (m_Entries.Count() >= MAX_ENTRIES)
                return INVALID_HANDLE;
            index = m_Entries.AddToTail();
            m_Entries[index] = Entry_t{0, IN_USE, nullptr};
        }
        Entry_t& e = m_Entries[index];
        e.m_nWord &= ~UNREACHABLE;
        e.m_pObject = nullptr;
        ++m_nLiveCount;
        return MakeHandle(index, e.m_nWord & SERIAL_MASK);
    }

    void SetHandle(Handle_t h, T* pObject)
    {
        Entry_t* e = MatchingEntry(h);
        if (!e)
            return;
        if (e->m_nWord & UNREACHABLE)
        {
            e->m_nWord &= ~UNREACHABLE;
            ++m_nLiveCount;
        }
        e->m_pObject = pObject;
    }

    // Only the handle's own issue frees the slot: a stale handle (older serial) is ignored.
    void RemoveHandle(Handle_t h)
    {
        Entry_t* e = MatchingEntry(h);
        if (!e)
            return;
        const uint32_t nSerial = (e->m_nWord & SERIAL_MASK) + 1;
        if (!(e->m_nWord & UNREACHABLE))
            --m_nLiveCount;
        e->m_nWord = nSerial | UNREACHABLE;
        e->m_pObject = nullptr;
        e->m_nNextFree = RETIRED;
        if (nSerial < SERIAL_LIMIT)
        {
            const int index = IndexOf(h);
            e->m_nNextFree = END_OF_LIST;
            if (m_nFreeTail >= 0)
                m_Entries[m_nFreeTail].m_nNextFree = index;
            else
                m_nFreeHead = index;
            m_nFreeTail = index;
        }
    }

    // Hide / show a handle without freeing its slot; answers whether anything changed.
    bool MarkHandleInvalid(Handle_t h)
    {
        Entry_t* e = MatchingEntry(h);
        if (!e || (e->m_nWord & UNREACHABLE))
            return false;
        e->m_nWord |= UNREACHABLE;
        --m_nLiveCount;
        return true;
    }

    bool MarkHandleValid(Handle_t h)
    {
        Entry_t* e = MatchingEntry(h);
        if (!e || !(e->m_nWord & UNREACHABLE))
            return false;
        e->m_nWord &= ~UNREACHABLE;
        ++m_nLiveCount;
        return true;
    }

    bool IsHandleValid(Handle_t h) const
    {
        const Entry_t* e = MatchingEntry(h);
        return e && !(e->m_nWord & UNREACHABLE);
    }

    // Null unless the handle is valid.
    T* GetHandle(Handle_t h) const
    {
        const Entry_t* e = MatchingEntry(h);
        return (e && !(e->m_nWord & UNREACHABLE)) ? e->m_pObject : nullptr;
    }

    // The object of a slot whatever its reachability (hidden objects included).
    T* GetObjectAt(int index) const { return index >= 0 && index < m_Entries.Count() ? m_Entries[index].m_pObject : nullptr; }
    bool IsUnreachableAt(int index) const { return (m_Entries[index].m_nWord & UNREACHABLE) != 0; }
    Handle_t HandleAt(int index) const { return MakeHandle(index, m_Entries[index].m_nWord & SERIAL_MASK); }
    // The slot is in use (issued and not freed), whatever its reachability.
    bool IsInUseAt(int index) const { return m_Entries[index].m_nNextFree == IN_USE; }

    int EntryCount() const { return m_Entries.Count(); }
    int LiveCount() const { return m_nLiveCount; }

private:
    static constexpr uint32_t UNREACHABLE = 0x80000000u;
    static constexpr uint32_t SERIAL_MASK = 0x7fffffffu;
    // m_nNextFree of slots that are not on the free list.
    static constexpr int32_t IN_USE = -2;
    static constexpr int32_t RETIRED = -3;
    static constexpr int32_t END_OF_LIST = -1;

    struct Entry_t
    {
        uint32_t m_nWord;     // serial in bits 0-30, unreachable in bit 31
        int32_t m_nNextFree;  // free-list link, IN_USE or RETIRED
        T* m_pObject;
    };

    static Handle_t MakeHandle(int index, uint32_t nSerial) { return (nSerial << IndexBits) | uint32_t(index); }

    // The slot of a handle that is in use and was issued with the slot's current serial.
    Entry_t* MatchingEntry(Handle_t h) const
    {
        if (h == INVALID_HANDLE)
            return nullptr;
        const int index = IndexOf(h);
        if (index >= m_Entries.Count())
            return nullptr;
        Entry_t* e = const_cast<Entry_t*>(&m_Entries[index]);
        if (e->m_nNextFree != IN_USE || (e->m_nWord & SERIAL_MASK) != SerialOf(h))
            return nullptr;
        return e;
    }

    CUtlVector<Entry_t> m_Entries;
    int m_nLiveCount = 0;
    // First-in first-out list of free slots threaded through the entries.
    int m_nFreeHead = -1;
    int m_nFreeTail = -1;
};
