#include "platform/public/ikeyvaluessystem.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/corert/memalloc.h"

namespace
{
inline unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

struct NoCaseHash
{
    size_t operator()(std::string_view s) const
    {
        // FNV-1a over the folded bytes.
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : s)
        {
            h ^= FoldCase(c);
            h *= 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};

struct NoCaseEqual
{
    bool operator()(std::string_view a, std::string_view b) const
    {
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
            std::shared_lock lock(m_Mutex);
            auto it = m_Symbols.find(name);
            if (it != m_Symbols.end())
                return it->second;
        }
        if (!bCreate)
            return INVALID_KEY_SYMBOL;
        std::unique_lock lock(m_Mutex);
        auto it = m_Symbols.find(name);
        if (it != m_Symbols.end())
            return it->second;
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
        return it != m_Expressions.end() && it->second;
    }

private:
    std::shared_mutex m_Mutex;
    std::deque<std::string> m_Names;
    std::unordered_map<std::string_view, HKeySymbol, NoCaseHash, NoCaseEqual> m_Symbols;
    std::unordered_map<std::string, bool> m_Expressions;
};
}  // namespace

IKeyValuesSystem* KeyValuesSystem()
{
    // Never destroyed: KeyValues trees may be freed by static destructors.
    static CKeyValuesSystem* s_pSystem = new CKeyValuesSystem;
    return s_pSystem;
}
