// KeyValues: a tree of named, typed values and the reader of its text format (quoted or bare
// keys and values, "//" comments, "#include" and "#base" files, bracketed conditions).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/public/ikeyvaluessystem.h"

class CUtlByteBuffer;
class IVaultFileSystem;
template <class T>
class CUtlVector;

class KeyValues
{
public:
    enum types_t : uint8_t
    {
        TYPE_NONE = 0,  // a section: children, no value
        TYPE_STRING,
        TYPE_INT,
        TYPE_FLOAT,
        TYPE_PTR,
        TYPE_WSTRING,
        TYPE_COLOR,
        TYPE_UINT64,
        TYPE_NUMTYPES,
    };

    // Answers the names of the conditions met while reading this node's block.
    using GetSymbolProc_t = bool (*)(const char* pName);

    explicit KeyValues(const char* pName);
    // A node with one string child.
    KeyValues(const char* pName, const char* pFirstKey, const char* pFirstValue);
    // Releases children, following siblings and values; heap nodes are freed through Destroy.
    ~KeyValues();
    KeyValues(const KeyValues&) = delete;

    // Node memory comes from the key-value system.
    static void* operator new(size_t nSize);
    static void operator delete(void* pMem);

    // Frees the node with its children and the siblings that follow it. The node must be valid:
    // callers test a possibly-null pointer themselves.
    void Destroy();
    // Frees children, following siblings and values; the node itself stays.
    void ReleaseContents();

    const char* GetName() const;
    HKeySymbol GetNameSymbol() const { return m_iKeyName; }

    KeyValues* GetFirstSubKey() const { return m_pSub; }
    KeyValues* GetNextKey() const { return m_pPeer; }
    KeyValues* GetFirstSection() const;
    KeyValues* GetNextSection() const;
    KeyValues* GetFirstValue() const;
    KeyValues* GetNextValue() const;

    KeyValues* FindKeyBySymbol(HKeySymbol symbol) const;
    // "/" separates levels. With bCreate, missing keys are appended and their parents become sections.
    KeyValues* FindKey(const char* pName, bool bCreate = false);
    // Removes pChild from the children (when it is one) and clears its sibling link.
    void UnlinkChild(KeyValues* pChild);
    // A new child after the last one; duplicates are allowed.
    KeyValues* AppendNewChild(const char* pName);

    // A tree searched by FindKey when a name is not among the children; not owned.
    void ChainKeyValue(KeyValues* pChain) { m_pChain = pChain; }
    // How quoted text is read: as written, with the C backslash escapes decoded, or with only \" and
    // \\ decoded (other backslashes, as in paths, stay). Nodes read into inherit it.
    enum EscapeMode_t : uint8_t
    {
        ESCAPES_NONE = 0,
        ESCAPES_C,
        ESCAPES_QUOTE_AND_BACKSLASH,
    };
    void UsesEscapeSequences(bool bState) { m_bHasEscapeSequences = bState ? ESCAPES_C : ESCAPES_NONE; }
    // Characters a token keeps; the reader drops the rest.
    static constexpr int MAX_TOKEN_LENGTH = 1023;
    // Whether quoted text read without escapes gives pText back whole: it ends at its first double
    // quote, a DEL byte reads as its end, and it keeps MAX_TOKEN_LENGTH characters.
    static bool IsPlainQuotable(const char* pText);
    void SetEscapeMode(EscapeMode_t mode) { m_bHasEscapeSequences = mode; }
    // Null means the default procedure of the condition evaluator.
    void SetExpressionSymbolProc(GetSymbolProc_t pfnProc) { m_pExpressionGetSymbolProc = pfnProc; }

    // Getters take the key name (null or "" for this node) and answer the default when it is missing.
    int GetInt(const char* pName = nullptr, int nDefault = 0);
    float GetFloat(const char* pName = nullptr, float flDefault = 0.0f);
    void* GetPtr(const char* pName = nullptr, void* pDefault = nullptr);
    // Numbers and wide text are rendered as text and stored, so the key becomes a string key.
    const char* GetString(const char* pName = nullptr, const char* pDefault = "");
    types_t GetValueType(const char* pName = nullptr);

    // Setters find or create the key.
    void SetString(const char* pName, const char* pValue);
    void SetInt(const char* pName, int nValue);
    void SetFloat(const char* pName, float flValue);
    void SetPtr(const char* pName, void* pValue);
    // UTF-16 text, ending with a 0 unit.
    void SetWString(const char* pName, const char16_t* pValue);
    void SetUint64(const char* pName, uint64_t nValue);

    // Copies name, type, value and children (in order); siblings are not copied.
    KeyValues* Clone() const;
    // Copies other and every sibling after it into this node and new siblings; this node keeps its
    // chained tree, escape flag and condition procedure.
    void CopyFrom(const KeyValues& other);
    // As CopyFrom into a node whose every field was reset first.
    KeyValues& operator=(const KeyValues& other);
    // Adds other's children that this node lacks (names compared as FindKey compares them, whatever
    // their case); existing values win. A name other holds twice merges into the copy of its first.
    void MergeMissingKeys(const KeyValues* pOther);

    // Reads the file through the file system; false when it cannot be opened or read.
    bool LoadFromFile(IVaultFileSystem* pFileSystem, const char* pResourceName, const char* pPathID = nullptr);
    // Text starting with the bytes FF FE is UTF-16 little-endian ending with a 0 unit.
    bool LoadFromText(const char* pResourceName, const char* pText, IVaultFileSystem* pFileSystem = nullptr,
                      const char* pPathID = nullptr);
    // This node takes the first top-level key; further top-level keys follow it as siblings.
    // Problems in the text are reported and reading goes on; the result is always true.
    bool LoadFromBuffer(const char* pResourceName, CUtlByteBuffer& buf, IVaultFileSystem* pFileSystem = nullptr,
                        const char* pPathID = nullptr);

    // Evaluates a bracketed condition with this node's symbol procedure; false when it does not parse.
    bool EvaluateCondition(const char* pText);

private:
    friend class CKeyValuesChildIndex;

    void Init();
    void SetName(const char* pName);
    void FreeValue();
    void RemoveEverything();
    KeyValues* CreateKey(const char* pName);
    KeyValues* LastChild() const;
    void CopyValueFrom(const KeyValues& other);
    void RecursiveCopyKeyValues(const KeyValues& src);
    void TakeCopyOf(const KeyValues& other, bool bResetEveryField);
    void ParseIncludedKeys(const char* pResourceName, const char* pIncludedName, IVaultFileSystem* pFileSystem,
                           const char* pPathID, CUtlVector<KeyValues*>& list, const char* pDirective);
    bool LoadFromText(const char* pResourceName, const char* pText, IVaultFileSystem* pFileSystem,
                      const char* pPathID, int nLength);
    void RecursiveLoadFromBuffer(const char* pResourceName, CUtlByteBuffer& buf);
    static const char* ReadToken(CUtlByteBuffer& buf, uint8_t nEscapes, bool& bWasQuoted, bool& bWasConditional);
    // Passes over the rest of a block whose "{" was just read, the blocks inside it included.
    static void SkipBlock(CUtlByteBuffer& buf, uint8_t nEscapes);
    void SetValueFromToken(const char* pToken);

    HKeySymbol m_iKeyName;
    char* m_sValue;        // string text, or the 8-byte block of a 64-bit value
    char16_t* m_wsValue;
    union
    {
        int m_iValue;
        float m_flValue;
        void* m_pValue;
        uint8_t m_Color[4];
    };
    uint8_t m_iDataType;
    uint8_t m_bHasEscapeSequences;
    int16_t m_iUnused;
    KeyValues* m_pPeer;
    KeyValues* m_pSub;
    KeyValues* m_pChain;
    GetSymbolProc_t m_pExpressionGetSymbolProc;
};

// The children of one node found by name symbol, for work that looks many names up in one node: a
// merge of one tree into another. The first lookups walk the children; after a few, the symbols are
// ordered (not hashed), so a lookup costs logarithmic time whatever names a file holds. A lookup finds
// the first child of the symbol, as FindKeyBySymbol does, children appended through the index
// included; the node's chained tree is not searched. While the index lives, children are added only
// through it or before a CatchUp, and none are removed.
class CKeyValuesChildIndex
{
public:
    explicit CKeyValuesChildIndex(KeyValues* pParent);
    CKeyValuesChildIndex(const CKeyValuesChildIndex&) = delete;
    CKeyValuesChildIndex& operator=(const CKeyValuesChildIndex&) = delete;

    KeyValues* Find(HKeySymbol symbol);
    // Puts pChild, which has no siblings, after the last child.
    void Append(KeyValues* pChild);
    // The child of that symbol, or a new one after the last child as FindKey makes it: it takes the
    // parent's escape mode, and the parent becomes a section.
    KeyValues* FindOrCreate(HKeySymbol symbol);
    // Takes in the children appended since by other means (FindKey with a path, say).
    void CatchUp();

private:
    void Order();
    KeyValues* FindOrdered(HKeySymbol symbol) const;
    void Note(KeyValues* pChild);

    KeyValues* m_pParent;
    KeyValues* m_pLast;
    int m_nWalks = 0;
    bool m_bOrdered = false;
    // Once ordered: the first child of each symbol there was, by symbol; then those appended since.
    std::vector<std::pair<HKeySymbol, KeyValues*>> m_Ordered;
    std::map<HKeySymbol, KeyValues*> m_Appended;
};

// Counts the problems the KeyValues reader reports on this thread while it lives, so a caller can
// tell text read whole from text read around its faults. Counters may nest; each counts.
class CKeyValuesErrorCount
{
public:
    CKeyValuesErrorCount();
    ~CKeyValuesErrorCount();
    CKeyValuesErrorCount(const CKeyValuesErrorCount&) = delete;
    CKeyValuesErrorCount& operator=(const CKeyValuesErrorCount&) = delete;
    int Count() const { return m_nCount; }
    // The reader calls this once per problem it reports.
    static void CountError();

private:
    CKeyValuesErrorCount* m_pOuter;
    int m_nCount = 0;
};
