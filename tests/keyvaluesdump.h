// Trees of KeyValues as one line of text, and filler keys that make a merge large enough to look its
// names up through an index rather than a walk over the children.
#pragma once
#include <string>

#include "foundation/keyvalues.h"

// The tree below a node as "name=value{children}", children separated by blanks.
inline std::string DumpKeyValues(KeyValues* kv)
{
    std::string text;
    for (KeyValues* pKey = kv->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        if (!text.empty())
            text += ' ';
        text += pKey->GetName();
        if (pKey->GetValueType() != KeyValues::TYPE_NONE)
            text += std::string("=") + pKey->GetString();
        if (pKey->GetFirstSubKey())
            text += "{" + DumpKeyValues(pKey) + "}";
    }
    return text;
}

// The text with each "%" replaced by nKeys filler keys: " pad0 0 pad1 1 ...", or as DumpKeyValues
// shows them (" pad0=0 pad1=1 ...") when bDumped. A dump that starts with the fillers loses the
// blank before them.
inline std::string FillPadKeys(const std::string& text, int nKeys, bool bDumped)
{
    std::string pad;
    for (int i = 0; i < nKeys; ++i)
        pad += " pad" + std::to_string(i) + (bDumped ? "=" : " ") + std::to_string(i);
    std::string out;
    for (char c : text)
        out += c == '%' ? pad : std::string(1, c);
    if (bDumped && out.starts_with(' '))
        out.erase(0, 1);
    return out;
}

// Enough filler keys that a merge orders the names it looks up.
constexpr int kIndexedPadKeys = 12;
