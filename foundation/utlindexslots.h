// Open addressing over the indices of a caller's entries, for tables keyed by file data: the caller
// hashes its keys with platform/corert/keyedhash.h, so a file cannot line them up in one run of slots.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>

#include "foundation/utlvector.h"
#include "platform/corert/keyedhash.h"

// At most half full. A slot keeps its entry's hash, so growing moves slots without hashing or reading
// an entry again, and a probe compares entries only when the hashes agree.
class CUtlIndexSlots
{
public:
    // The index of the entry with this hash that matches (matches(index) is true), or -1.
    template <class Matches>
    int Find(uint32_t nHash, Matches&& matches) const
    {
        return m_Slots.Count() ? m_Slots[Probe(nHash, matches)].m_nIndex : -1;
    }
    // As Find; when no entry matches, nNewIndex is recorded under the hash and -1 returned. Room
    // for the new entry must have been reserved.
    template <class Matches>
    int FindOrAdd(uint32_t nHash, Matches&& matches, int nNewIndex)
    {
        Slot_t& slot = m_Slots[Probe(nHash, matches)];
        if (slot.m_nIndex >= 0)
            return slot.m_nIndex;
        slot = Slot_t{nNewIndex, nHash};
        return -1;
    }
    // Records nIndex under the hash; room for it must have been reserved.
    void Add(uint32_t nHash, int nIndex)
    {
        FindOrAdd(nHash, [](int) { return false; }, nIndex);
    }
    // Room for nEntries entries in all; false when memory ran out (the slots are as they were).
    bool Reserve(int nEntries) { return int64_t(nEntries) * 2 <= m_Slots.Count() || Grow(nEntries); }
    void Purge() { m_Slots.Purge(); }

    // How many slots a table of nSlots grows to for nEntries entries: at least twice as many, and
    // 1024 at first. In 64 bits, since twice 2^30 slots is past INT_MAX, which Reserve refuses.
    static int64_t GrownSlotCount(int nSlots, int nEntries)
    {
        int64_t nGrown = std::max<int64_t>(1024, int64_t(nSlots) * 2);
        while (nGrown < int64_t(nEntries) * 2)
            nGrown *= 2;
        return nGrown;
    }

private:
    struct Slot_t
    {
        int m_nIndex;  // -1 for an empty slot
        uint32_t m_nHash;
    };

    __attribute__((noinline)) bool Grow(int nEntries)
    {
        const int64_t nSlots = GrownSlotCount(m_Slots.Count(), nEntries);
        CUtlVector<Slot_t> slots;
        if (nSlots > INT_MAX || !slots.SetCountUninitialized(int(nSlots)))
            return false;
        for (Slot_t& slot : slots)
            slot = Slot_t{-1, 0};
        const uint32_t nMask = uint32_t(nSlots - 1);
        for (const Slot_t& old : m_Slots)
        {
            if (old.m_nIndex < 0)
                continue;
            uint32_t i = old.m_nHash & nMask;
            while (slots[int(i)].m_nIndex >= 0)
                i = (i + 1) & nMask;
            slots[int(i)] = old;
        }
        m_Slots.Swap(slots);
        return true;
    }

    // The slot of the matching entry, else the empty slot where the probe ended.
    template <class Matches>
    int Probe(uint32_t nHash, Matches& matches) const
    {
        const uint32_t nMask = uint32_t(m_Slots.Count() - 1);
        const uint32_t nStart = nHash & nMask;
        for (uint32_t i = nStart;; i = (i + 1) & nMask)
        {
            const Slot_t& slot = m_Slots[int(i)];
            if (slot.m_nIndex < 0 || (slot.m_nHash == nHash && matches(slot.m_nIndex)))
            {
                CountHashTableProbes(((i - nStart) & nMask) + 1);
                return int(i);
            }
        }
    }

    CUtlVector<Slot_t> m_Slots;
};
