// Open-addressed map of the data model's side indices (referencing-attribute lists, attribute names).
// Keys are values the program hands out (attribute handles, name symbols, element addresses), never
// bytes a file chooses; a mixing hash spreads their dense runs over the slots, so probes stay short.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Every input bit reaches every output bit.
inline uint64_t MixSideMapKey(uint64_t n)
{
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ull;
    n ^= n >> 33;
    return n;
}

// Linear probing, at most half full; kEmpty marks a free slot and is never a key.
template <class Key, class Value, Key kEmpty>
class CDmSideMap
{
public:
    int Count() const { return int(m_nCount); }

    Value* Find(Key key)
    {
        if (m_nCount == 0)
            return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & m_nMask)
        {
            Slot_t& slot = m_Slots[i];
            if (slot.m_Key == key)
                return &slot.m_Value;
            if (slot.m_Key == kEmpty)
                return nullptr;
        }
    }

    // The key's value; a new key starts with a value-initialised one.
    Value& Insert(Key key)
    {
        if ((m_nCount + 1) * 2 > m_Slots.size())
            Grow();
        for (size_t i = Home(key);; i = (i + 1) & m_nMask)
        {
            Slot_t& slot = m_Slots[i];
            if (slot.m_Key == key)
                return slot.m_Value;
            if (slot.m_Key == kEmpty)
            {
                slot.m_Key = key;
                slot.m_Value = Value();
                ++m_nCount;
                return slot.m_Value;
            }
        }
    }

    // Destroys the key's value.
    void Remove(Key key)
    {
        if (m_nCount == 0)
            return;
        size_t nHole = Home(key);
        for (;; nHole = (nHole + 1) & m_nMask)
        {
            if (m_Slots[nHole].m_Key == key)
                break;
            if (m_Slots[nHole].m_Key == kEmpty)
                return;
        }
        // Later slots of the run move back into the hole unless that would put them before their home.
        for (size_t j = (nHole + 1) & m_nMask; m_Slots[j].m_Key != kEmpty; j = (j + 1) & m_nMask)
        {
            const size_t nHome = Home(m_Slots[j].m_Key);
            if (((j - nHome) & m_nMask) >= ((j - nHole) & m_nMask))
            {
                m_Slots[nHole].m_Key = m_Slots[j].m_Key;
                m_Slots[nHole].m_Value = std::move(m_Slots[j].m_Value);
                nHole = j;
            }
        }
        m_Slots[nHole].m_Key = kEmpty;
        m_Slots[nHole].m_Value = Value();
        --m_nCount;
    }

private:
    struct Slot_t
    {
        Key m_Key = kEmpty;
        Value m_Value{};
    };

    size_t Home(Key key) const
    {
        uint64_t n;
        if constexpr (std::is_pointer_v<Key>)
            n = uint64_t(reinterpret_cast<uintptr_t>(key));
        else
            n = uint64_t(key);
        return size_t(MixSideMapKey(n)) & m_nMask;
    }

    void Grow()
    {
        std::vector<Slot_t> old;
        old.swap(m_Slots);
        m_Slots.resize(old.empty() ? 16 : old.size() * 2);
        m_nMask = m_Slots.size() - 1;
        m_nCount = 0;
        for (Slot_t& slot : old)
        {
            if (slot.m_Key != kEmpty)
                Insert(slot.m_Key) = std::move(slot.m_Value);
        }
    }

    std::vector<Slot_t> m_Slots;
    size_t m_nMask = 0;
    size_t m_nCount = 0;
};
