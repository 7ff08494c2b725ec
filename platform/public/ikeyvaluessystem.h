// The key-value symbol system: name symbols, node memory and condition symbols for KeyValues.
#pragma once
#include <cstddef>

// Symbol of a key name; names that differ only in letter case share one symbol.
using HKeySymbol = int;
inline constexpr HKeySymbol INVALID_KEY_SYMBOL = -1;

class IKeyValuesSystem
{
public:
    virtual ~IKeyValuesSystem() = default;

    // Memory of KeyValues nodes.
    virtual void* AllocKeyValuesMemory(size_t nSize) = 0;
    virtual void FreeKeyValuesMemory(void* pMem) = 0;

    // Symbol of a name, compared without regard to case; the first spelling seen is the one kept.
    // INVALID_KEY_SYMBOL when the name is unknown and bCreate is false.
    virtual HKeySymbol GetSymbolForString(const char* pName, bool bCreate = true) = 0;
    // Text of a symbol; "" for a symbol that was never handed out.
    virtual const char* GetStringForSymbol(HKeySymbol symbol) = 0;

    // Answers of condition names (the whole name, "$" included or not) not known to the evaluator itself.
    // Unknown names answer false.
    virtual void SetKeyValuesExpressionSymbol(const char* pName, bool bValue) = 0;
    virtual bool GetKeyValuesExpressionSymbol(const char* pName) = 0;
};

// The process-wide key-value system.
IKeyValuesSystem* KeyValuesSystem();

// Test seam: the most names that one bucket of the process-wide system's symbol table holds.
size_t KeyValuesSymbolLongestBucket();
