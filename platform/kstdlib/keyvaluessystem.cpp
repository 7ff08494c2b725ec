/*
 * Interns key names as small integer symbols, ignoring case, and keeps the true or false values of
 * condition names. A symbol is its name's index in a deque, and a map of views into that deque
 * leads from text back to symbol. Nothing is ever removed, so symbols and the strings returned for
 * them stay valid for the life of the process. One reader-writer lock guards all three containers.
 */
#include "platform/public/ikeyvaluessystem.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/corert/keyedhash.h"
#include "platform/corert/memalloc.h"

namespace
{
inline unsigned char FoldCase(unsigned char c)
{
    // Folds ASCII only and ignores the locale: 'A' (65) becomes 'a' (97), while bytes above 127
    // stay as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The map calls it for each entry of the bucket it walks.
struct NoCaseEqual
{
    // Names equal here must also hash equal in the map's hash, or lookups would miss them; a
    // change to the folding has to be made in both.
    bool operator()(std::string_view a, std::string_view b) const
    {
        CountHashTableProbes(1);
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

// Condition names are kept folded and without their leading "$".
std::string FoldedName(const char* pName)
{
    std::string name;
    if (!pName)
        return name;
    // Only one "$" is dropped: "$Debug" and "DEBUG" both give "debug", but "$$A" gives "$a".
    if (*pName == '$')
        ++pName;
    for (; *pName; ++pName)
        name += static_cast<char>(FoldCase(static_cast<unsigned char>(*pName)));
    return name;
}

class CKeyValuesSystem final : public IKeyValuesSystem
{
public:
    void* AllocKeyValuesMemory(size_t nSize) override { return g_pMemAlloc->Alloc(nSize); }
    void FreeKeyValuesMemory(void* pMem) override { g_pMemAlloc->Free(pMem); }

    HKeySymbol GetSymbolForString(const char* pName, bool bCreate) override
    {
        if (!pName)
            return INVALID_KEY_SYMBOL;
        std::string_view name(pName);
        {
            // Known names, the common case once files repeat their keys, need only the shared
            // lock, so readers do not block each other.
            std::shared_lock lock(m_Mutex);
            auto it = m_Symbols.find(name);
            if (it != m_Symbols.end())
                return it->second;
        }
        if (!bCreate)
            return INVALID_KEY_SYMBOL;
        std::unique_lock lock(m_Mutex);
        // Looked up again because another thread may have added the name between the two locks;
        // without this one name could get two symbols.
        auto it = m_Symbols.find(name);
        if (it != m_Symbols.end())
            return it->second;
        // Read before the append, so it is the new name's index: with 3 names stored the symbol is
        // 3. The first spelling is the one kept, so "Model" and later "MODEL" share a symbol that
        // reads back as "Model".
        HKeySymbol symbol = static_cast<HKeySymbol>(m_Names.size());
        // A deque never moves its elements, so the views in the map stay valid.
        const std::string& stored = m_Names.emplace_back(name);
        m_Symbols.emplace(std::string_view(stored), symbol);
        return symbol;
    }

    const char* GetStringForSymbol(HKeySymbol symbol) override
    {
        std::shared_lock lock(m_Mutex);
        if (symbol < 0 || static_cast<size_t>(symbol) >= m_Names.size())
            return "";
        // The pointer outlives the lock because stored names are neither changed nor erased.
        return m_Names[static_cast<size_t>(symbol)].c_str();
    }

    void SetKeyValuesExpressionSymbol(const char* pName, bool bValue) override
    {
        std::string key = FoldedName(pName);
        std::unique_lock lock(m_Mutex);
        m_Expressions[key] = bValue;
    }

    bool GetKeyValuesExpressionSymbol(const char* pName) override
    {
        std::string key = FoldedName(pName);
        std::shared_lock lock(m_Mutex);
        auto it = m_Expressions.find(key);
        // A condition that was never set reads as false, and asking does not add it.
        return it != m_Expressions.end() && it->second;
    }

    size_t LongestSymbolBucket()
    {
        std::shared_lock lock(m_Mutex);
        size_t nLongest = 0;
        // Visits every bucket under the shared lock, so the cost grows with the table. Bucket
        // sizes 0, 2 and 1 give 2.
        for (size_t b = 0; b < m_Symbols.bucket_count(); ++b)
            nLongest = std::max(nLongest, m_Symbols.bucket_size(b));
        return nLongest;
    }

private:
    std::shared_mutex m_Mutex;
    std::deque<std::string> m_Names;
    // Names come from files: a keyed hash, so that a file cannot pile its names into one bucket.
    std::unordered_map<std::string_view, HKeySymbol, KeyedTextHashNoCase, NoCaseEqual> m_Symbols;
    std::unordered_map<std::string, bool, KeyedTextHash> m_Expressions;
};
}  // namespace

namespace
{
CKeyValuesSystem* System()
{
    // Never destroyed: KeyValues trees may be freed by static destructors.
    static CKeyValuesSystem* s_pSystem = new CKeyValuesSystem;
    return s_pSystem;
}
}  // namespace

IKeyValuesSystem* KeyValuesSystem()
{
    return System();
}

size_t KeyValuesSymbolLongestBucket()
{
    return System()->LongestSymbolBucket();
}
