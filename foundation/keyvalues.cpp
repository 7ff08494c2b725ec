#include "foundation/keyvalues.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "foundation/conditionevaluator.h"
#include "foundation/saturate.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlvector.h"
#include "platform/corert/dbg.h"
#include "platform/corert/threadtools.h"
#include "platform/public/ifilesystem.h"

namespace
{
constexpr int kTokenSize = KeyValues::MAX_TOKEN_LENGTH + 1;
constexpr int kErrorStackSize = 64;
// Depth (two levels per block) beyond which a block is refused.
constexpr int kMaxParseDepth = 100;
// Files open at once through "#include" and "#base", the outermost included.
constexpr int kMaxIncludeDepth = 16;
// Files one load may pull in through its directives, nested ones included: a file that includes
// itself under several spellings (or through links) would otherwise load an exponential number.
constexpr int kMaxIncludedFiles = 1024;
constexpr int kMaxPath = 512;
// Bytes of the text GetString makes of a wide string.
constexpr size_t kMaxWideStringBytes = 511;

CThreadFastMutex& ParseMutex()
{
    static CThreadFastMutex s_Mutex;
    return s_Mutex;
}

// Reader state shared by every parse; used only under the parse lock.
struct ParseState_t
{
    char token[kTokenSize];
    HKeySymbol errorStack[kErrorStackSize];
    int depth;
    int maxDepth;
    const char* fileName = "";
    // Canonical paths of the files being read, outermost first; a name too long to keep matches nothing.
    char openFiles[kMaxIncludeDepth][kMaxPath];
    bool openFileKnown[kMaxIncludeDepth];
    int openFileCount;
    int includedFileCount;  // by the outermost load under way
    bool bReportedIncludeLimit;
};
ParseState_t s_Parse;

// The innermost error counter of this thread; each one links to the one it was made inside.
thread_local CKeyValuesErrorCount* t_pErrorCount = nullptr;

// Quoted text where only \" and \\ are escapes: any other backslash stands for itself, so paths
// written with backslashes read as written.
class CQuoteEscConversion : public CUtlCharConversion
{
public:
    CQuoteEscConversion() : CUtlCharConversion('\\', "\"", 2, kArray) {}
    char DecodeEscape(const char* pString, int* pLength) const override
    {
        if (pString[0] == '\\' || pString[0] == '"')
        {
            *pLength = 1;
            return pString[0];
        }
        *pLength = 0;
        return '\\';
    }

private:
    static constexpr ConversionArray_t kArray[] = {{'\\', "\\"}, {'"', "\""}};
};

CUtlCharConversion* QuotedTextConversion(uint8_t nEscapes)
{
    static CQuoteEscConversion s_QuoteEscConversion;
    switch (nEscapes)
    {
    case KeyValues::ESCAPES_C:
        return GetDefaultCStringConversion();
    case KeyValues::ESCAPES_QUOTE_AND_BACKSLASH:
        return &s_QuoteEscConversion;
    default:
        return GetNoEscConversion();
    }
}

// "KeyValues Error: <message> in file <name>", then the keys being read, outermost first.
void ReportError(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* pFormat, ...)
{
    CKeyValuesErrorCount::CountError();
    char message[kTokenSize + 256];
    va_list args;
    va_start(args, pFormat);
    K_FormatStringV(message, sizeof(message), pFormat, args);
    va_end(args);
    Warning("KeyValues Error: %s in file %s\n", message, s_Parse.fileName);
    // Levels past the stored ones were counted but not kept.
    int stored = s_Parse.maxDepth < kErrorStackSize ? s_Parse.maxDepth : kErrorStackSize;
    for (int i = 0; i < stored; ++i)
    {
        HKeySymbol symbol = s_Parse.errorStack[i];
        if (symbol == INVALID_KEY_SYMBOL)
            continue;
        const char* pName = KeyValuesSystem()->GetStringForSymbol(symbol);
        if (i < s_Parse.depth)
            Warning("%s, ", pName);
        else
            Warning("(*%s*), ", pName);
    }
    Warning("\n");
}

// One level of the error context for as long as it lives.
class CErrorLevel
{
public:
    explicit CErrorLevel(HKeySymbol symbol)
    {
        m_nLevel = s_Parse.depth++;
        if (s_Parse.depth > s_Parse.maxDepth)
            s_Parse.maxDepth = s_Parse.depth;
        Reset(symbol);
    }
    ~CErrorLevel() { --s_Parse.depth; }
    CErrorLevel(const CErrorLevel&) = delete;
    CErrorLevel& operator=(const CErrorLevel&) = delete;

    void Reset(HKeySymbol symbol)
    {
        if (m_nLevel < kErrorStackSize)
            s_Parse.errorStack[m_nLevel] = symbol;
    }

private:
    int m_nLevel;
};

// Leading white space, an optional sign, decimal digits; *ppEnd = pText when there are no digits.
// The value saturates far beyond the int range, so callers clamp it.
long long ParseIntPrefix(const char* pText, const char** ppEnd)
{
    const char* p = pText;
    while (K_IsWhitespace(*p))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = (*p++ == '-');
    if (*p < '0' || *p > '9')
    {
        *ppEnd = pText;
        return 0;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < (1ll << 40))
            value = value * 10 + (*p - '0');
    *ppEnd = p;
    return bNegative ? -value : value;
}

int TextToInt(const char* pText)
{
    const char* pEnd;
    return SaturateToInt32(ParseIntPrefix(pText, &pEnd));
}

// The end of the decimal number that starts the text after its white space: sign, digits with an
// optional point, an optional exponent. Only decimal forms count: no hexadecimal, infinity or NaN
// spellings. pText when there is no number.
const char* ScanDecimalNumber(const char* pText)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = pText;
    while (K_IsWhitespace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* pDigits = p;
    while (isDigit(*p))
        ++p;
    bool bDigits = p > pDigits;
    if (*p == '.')
    {
        const char* pFraction = ++p;
        while (isDigit(*p))
            ++p;
        bDigits = bDigits || p > pFraction;
    }
    if (!bDigits)
        return pText;
    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (isDigit(*q))
        {
            while (isDigit(*q))
                ++q;
            p = q;
        }
    }
    return p;
}

// Text holding nothing but one decimal number (white space before it allowed).
double DecimalNumberToDouble(const char* pText)
{
    return strtod_l(pText, nullptr, K_ClassicLocale());
}

// The decimal prefix of the text as a double; 0 when there is none.
double TextToDouble(const char* pText)
{
    const char* pEnd = ScanDecimalNumber(pText);
    if (pEnd == pText)
        return 0.0;
    // The number alone goes to the reader, so it cannot take a longer spelling than scanned here.
    return DecimalNumberToDouble(std::string(pText, pEnd).c_str());
}

// UTF-16 units (fetched one by one, ending with 0) to UTF-8. Writes to pOut when given and returns
// the byte count without terminator; -1 for a lone surrogate when bStrict, else it becomes U+FFFD.
template <class FETCH>
int Utf16ToUtf8(FETCH fetch, char* pOut, bool bStrict)
{
    int nOut = 0;
    auto put = [&](unsigned char c) {
        if (pOut)
            pOut[nOut] = static_cast<char>(c);
        ++nOut;
    };
    for (size_t i = 0;; ++i)
    {
        uint32_t unit = fetch(i);
        if (unit == 0)
            break;
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            uint32_t low = fetch(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            else if (bStrict)
                return -1;
            else
                cp = 0xFFFD;
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
        {
            if (bStrict)
                return -1;
            cp = 0xFFFD;
        }

        if (cp < 0x80)
            put(static_cast<unsigned char>(cp));
        else if (cp < 0x800)
        {
            put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
        else if (cp < 0x10000)
        {
            put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
        else
        {
            put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
    if (pOut)
        pOut[nOut] = '\0';
    return nOut;
}

// UTF-8 of wide text; a lone surrogate fails the conversion when bStrict and becomes U+FFFD when not.
bool WideToUtf8(const char16_t* pWide, bool bStrict, std::string* pOut)
{
    auto fetch = [pWide](size_t i) -> uint32_t { return pWide[i]; };
    int n = Utf16ToUtf8(fetch, nullptr, bStrict);
    if (n < 0)
        return false;
    pOut->resize(static_cast<size_t>(n));
    Utf16ToUtf8(fetch, pOut->data(), bStrict);
    return true;
}

// Wide text read as a number: its decimal prefix, which a stray surrogate after it does not spoil.
std::string WideNumberText(const char16_t* pWide)
{
    std::string text;
    WideToUtf8(pWide, false, &text);
    return text;
}

char* CopyText(const char* pText)
{
    size_t len = strlen(pText);
    char* pCopy = new char[len + 1];
    memcpy(pCopy, pText, len + 1);
    return pCopy;
}

char16_t* CopyWide(const char16_t* pText)
{
    size_t len = 0;
    while (pText[len])
        ++len;
    char16_t* pCopy = new char16_t[len + 1];
    memcpy(pCopy, pText, (len + 1) * sizeof(char16_t));
    return pCopy;
}

uint64_t ReadUint64Block(const char* pBlock)
{
    uint64_t value;
    memcpy(&value, pBlock, sizeof(value));
    return value;
}

char* MakeUint64Block(uint64_t value)
{
    char* pBlock = new char[sizeof(value)];
    memcpy(pBlock, &value, sizeof(value));
    return pBlock;
}
}  // namespace

CKeyValuesErrorCount::CKeyValuesErrorCount() : m_pOuter(t_pErrorCount)
{
    t_pErrorCount = this;
}

CKeyValuesErrorCount::~CKeyValuesErrorCount()
{
    t_pErrorCount = m_pOuter;
}

void CKeyValuesErrorCount::CountError()
{
    for (CKeyValuesErrorCount* p = t_pErrorCount; p; p = p->m_pOuter)
        ++p->m_nCount;
}

// Construction and destruction --------------------------------------------------------------------

void* KeyValues::operator new(size_t nSize)
{
    void* pMem = KeyValuesSystem()->AllocKeyValuesMemory(nSize);
    if (!pMem)
        Error("KeyValues: out of memory\n");
    return pMem;
}

void KeyValues::operator delete(void* pMem)
{
    if (pMem)
        KeyValuesSystem()->FreeKeyValuesMemory(pMem);
}

void KeyValues::Init()
{
    m_iKeyName = INVALID_KEY_SYMBOL;
    m_sValue = nullptr;
    m_wsValue = nullptr;
    m_pValue = nullptr;
    m_iDataType = TYPE_NONE;
    m_bHasEscapeSequences = 0;
    m_iUnused = 0;
    m_pPeer = nullptr;
    m_pSub = nullptr;
    m_pChain = nullptr;
    m_pExpressionGetSymbolProc = nullptr;
}

KeyValues::KeyValues(const char* pName)
{
    Init();
    SetName(pName);
}

KeyValues::KeyValues(const char* pName, const char* pFirstKey, const char* pFirstValue)
{
    Init();
    SetName(pName);
    SetString(pFirstKey, pFirstValue);
}

KeyValues::~KeyValues()
{
    ReleaseContents();
}

void KeyValues::Destroy()
{
    delete this;
}

void KeyValues::ReleaseContents()
{
    // Each link is cut before its node is destroyed, so no node is reached twice.
    KeyValues* pSub = m_pSub;
    m_pSub = nullptr;
    while (pSub)
    {
        KeyValues* pNext = pSub->m_pPeer;
        pSub->m_pPeer = nullptr;
        pSub->Destroy();
        pSub = pNext;
    }

    KeyValues* pPeer = m_pPeer;
    m_pPeer = nullptr;
    while (pPeer && pPeer != this)
    {
        KeyValues* pNext = pPeer->m_pPeer;
        pPeer->m_pPeer = nullptr;
        pPeer->Destroy();
        pPeer = pNext;
    }

    FreeValue();
}

void KeyValues::FreeValue()
{
    delete[] m_sValue;
    m_sValue = nullptr;
    delete[] m_wsValue;
    m_wsValue = nullptr;
}

void KeyValues::RemoveEverything()
{
    KeyValues* pSub = m_pSub;
    m_pSub = nullptr;
    while (pSub)
    {
        KeyValues* pNext = pSub->m_pPeer;
        pSub->m_pPeer = nullptr;
        pSub->Destroy();
        pSub = pNext;
    }
    FreeValue();
    m_pValue = nullptr;
    m_iDataType = TYPE_NONE;
}

void KeyValues::SetName(const char* pName)
{
    m_iKeyName = KeyValuesSystem()->GetSymbolForString(pName, true);
}

// Navigation --------------------------------------------------------------------------------------

const char* KeyValues::GetName() const
{
    return KeyValuesSystem()->GetStringForSymbol(m_iKeyName);
}

KeyValues* KeyValues::GetFirstSection() const
{
    KeyValues* pKey = m_pSub;
    while (pKey && pKey->m_iDataType != TYPE_NONE)
        pKey = pKey->m_pPeer;
    return pKey;
}

KeyValues* KeyValues::GetNextSection() const
{
    KeyValues* pKey = m_pPeer;
    while (pKey && pKey->m_iDataType != TYPE_NONE)
        pKey = pKey->m_pPeer;
    return pKey;
}

KeyValues* KeyValues::GetFirstValue() const
{
    KeyValues* pKey = m_pSub;
    while (pKey && pKey->m_iDataType == TYPE_NONE)
        pKey = pKey->m_pPeer;
    return pKey;
}

KeyValues* KeyValues::GetNextValue() const
{
    KeyValues* pKey = m_pPeer;
    while (pKey && pKey->m_iDataType == TYPE_NONE)
        pKey = pKey->m_pPeer;
    return pKey;
}

KeyValues* KeyValues::FindKeyBySymbol(HKeySymbol symbol) const
{
    for (KeyValues* pKey = m_pSub; pKey; pKey = pKey->m_pPeer)
        if (pKey->m_iKeyName == symbol)
            return pKey;
    return nullptr;
}

KeyValues* KeyValues::LastChild() const
{
    KeyValues* pLast = m_pSub;
    while (pLast && pLast->m_pPeer)
        pLast = pLast->m_pPeer;
    return pLast;
}

KeyValues* KeyValues::CreateKey(const char* pName)
{
    KeyValues* pKey = new KeyValues(pName);
    pKey->m_bHasEscapeSequences = m_bHasEscapeSequences;
    KeyValues* pLast = LastChild();
    if (pLast)
        pLast->m_pPeer = pKey;
    else
        m_pSub = pKey;
    return pKey;
}

KeyValues* KeyValues::FindKey(const char* pName, bool bCreate)
{
    KeyValues* pNode = this;
    while (pName && *pName)
    {
        const char* pSlash = strchr(pName, '/');
        char part[256];
        const char* pPart = pName;
        if (pSlash)
        {
            int len = static_cast<int>(pSlash - pName);
            if (len > static_cast<int>(sizeof(part)) - 1)
                len = sizeof(part) - 1;
            memcpy(part, pName, static_cast<size_t>(len));
            part[len] = '\0';
            pPart = part;
        }

        KeyValues* pFound = nullptr;
        HKeySymbol symbol = KeyValuesSystem()->GetSymbolForString(pPart, bCreate);
        if (symbol == INVALID_KEY_SYMBOL)
            return nullptr;
        pFound = pNode->FindKeyBySymbol(symbol);
        if (!pFound && pNode->m_pChain)
            pFound = pNode->m_pChain->FindKey(pPart, false);
        if (!pFound)
        {
            if (!bCreate)
                return nullptr;
            pFound = pNode->CreateKey(pPart);
            pNode->m_iDataType = TYPE_NONE;
        }

        pNode = pFound;
        pName = pSlash ? pSlash + 1 : nullptr;
    }
    return pNode;
}

void KeyValues::UnlinkChild(KeyValues* pChild)
{
    KeyValues* pPrev = nullptr;
    for (KeyValues* pKey = m_pSub; pKey; pPrev = pKey, pKey = pKey->m_pPeer)
    {
        if (pKey != pChild)
            continue;
        if (pPrev)
            pPrev->m_pPeer = pKey->m_pPeer;
        else
            m_pSub = pKey->m_pPeer;
        break;
    }
    pChild->m_pPeer = nullptr;
}

KeyValues* KeyValues::AppendNewChild(const char* pName)
{
    return CreateKey(pName);
}

// Typed access ------------------------------------------------------------------------------------

int KeyValues::GetInt(const char* pName, int nDefault)
{
    KeyValues* pKey = FindKey(pName, false);
    if (!pKey)
        return nDefault;
    switch (pKey->m_iDataType)
    {
    case TYPE_STRING:
        return TextToInt(pKey->m_sValue);
    case TYPE_INT:
        return pKey->m_iValue;
    case TYPE_FLOAT:
        return TruncateToInt32(pKey->m_flValue);
    case TYPE_PTR:
        return static_cast<int>(reinterpret_cast<intptr_t>(pKey->m_pValue));
    case TYPE_WSTRING:
        return TextToInt(WideNumberText(pKey->m_wsValue).c_str());
    case TYPE_COLOR:
    case TYPE_NONE:
    {
        int value;
        memcpy(&value, pKey->m_Color, sizeof(value));
        return value;
    }
    default:
        return 0;
    }
}

float KeyValues::GetFloat(const char* pName, float flDefault)
{
    KeyValues* pKey = FindKey(pName, false);
    if (!pKey)
        return flDefault;
    switch (pKey->m_iDataType)
    {
    case TYPE_STRING:
        return static_cast<float>(TextToDouble(pKey->m_sValue));
    case TYPE_INT:
        return static_cast<float>(pKey->m_iValue);
    case TYPE_FLOAT:
        return pKey->m_flValue;
    case TYPE_WSTRING:
        return static_cast<float>(TextToDouble(WideNumberText(pKey->m_wsValue).c_str()));
    case TYPE_UINT64:
        return static_cast<float>(ReadUint64Block(pKey->m_sValue));
    default:
        return 0.0f;
    }
}

void* KeyValues::GetPtr(const char* pName, void* pDefault)
{
    KeyValues* pKey = FindKey(pName, false);
    if (!pKey)
        return pDefault;
    return pKey->m_iDataType == TYPE_PTR ? pKey->m_pValue : nullptr;
}

const char* KeyValues::GetString(const char* pName, const char* pDefault)
{
    KeyValues* pKey = FindKey(pName, false);
    if (!pKey)
        return pDefault;

    char text[64];
    switch (pKey->m_iDataType)
    {
    case TYPE_STRING:
        return pKey->m_sValue;
    case TYPE_INT:
        K_FormatString(text, sizeof(text), "%d", pKey->m_iValue);
        break;
    case TYPE_PTR:
        // The whole pointer: it does not fit an int here.
        K_FormatString(text, sizeof(text), "%lld", static_cast<long long>(reinterpret_cast<intptr_t>(pKey->m_pValue)));
        break;
    case TYPE_FLOAT:
        K_FormatString(text, sizeof(text), "%f", static_cast<double>(pKey->m_flValue));
        break;
    case TYPE_UINT64:
        K_FormatString(text, sizeof(text), "%lld", static_cast<long long>(ReadUint64Block(pKey->m_sValue)));
        break;
    case TYPE_WSTRING:
    {
        std::string utf8;
        if (!WideToUtf8(pKey->m_wsValue, true, &utf8))
            return pDefault;
        // At most kMaxWideStringBytes, cut before a character that does not fit whole.
        if (utf8.size() > kMaxWideStringBytes)
        {
            size_t nKeep = kMaxWideStringBytes;
            while (nKeep > 0 && (static_cast<unsigned char>(utf8[nKeep]) & 0xC0) == 0x80)
                --nKeep;
            utf8.resize(nKeep);
        }
        pKey->SetString(nullptr, utf8.c_str());
        return pKey->m_sValue;
    }
    default:
        return pDefault;
    }
    pKey->SetString(nullptr, text);
    return pKey->m_sValue;
}

KeyValues::types_t KeyValues::GetValueType(const char* pName)
{
    KeyValues* pKey = FindKey(pName, false);
    return pKey ? static_cast<types_t>(pKey->m_iDataType) : TYPE_NONE;
}

void KeyValues::SetString(const char* pName, const char* pValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    // Copy first: the new text may be the old one.
    char* pCopy = CopyText(pValue ? pValue : "");
    pKey->FreeValue();
    pKey->m_sValue = pCopy;
    pKey->m_iDataType = TYPE_STRING;
}

void KeyValues::SetInt(const char* pName, int nValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    pKey->m_iValue = nValue;
    pKey->m_iDataType = TYPE_INT;
}

void KeyValues::SetFloat(const char* pName, float flValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    pKey->m_flValue = flValue;
    pKey->m_iDataType = TYPE_FLOAT;
}

void KeyValues::SetPtr(const char* pName, void* pValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    pKey->m_pValue = pValue;
    pKey->m_iDataType = TYPE_PTR;
}

void KeyValues::SetWString(const char* pName, const char16_t* pValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    char16_t* pCopy = CopyWide(pValue ? pValue : u"");
    pKey->FreeValue();
    pKey->m_wsValue = pCopy;
    pKey->m_iDataType = TYPE_WSTRING;
}

void KeyValues::SetUint64(const char* pName, uint64_t nValue)
{
    KeyValues* pKey = FindKey(pName, true);
    if (!pKey)
        return;
    pKey->FreeValue();
    pKey->m_sValue = MakeUint64Block(nValue);
    pKey->m_iDataType = TYPE_UINT64;
}

// Copies ------------------------------------------------------------------------------------------

// Type and value only; this node's own value must be free.
void KeyValues::CopyValueFrom(const KeyValues& other)
{
    m_iDataType = other.m_iDataType;
    switch (other.m_iDataType)
    {
    case TYPE_STRING:
        m_sValue = CopyText(other.m_sValue ? other.m_sValue : "");
        break;
    case TYPE_WSTRING:
        m_wsValue = CopyWide(other.m_wsValue ? other.m_wsValue : u"");
        break;
    case TYPE_UINT64:
        m_sValue = MakeUint64Block(ReadUint64Block(other.m_sValue));
        break;
    case TYPE_INT:
    case TYPE_FLOAT:
    case TYPE_PTR:
    case TYPE_COLOR:
        m_pValue = other.m_pValue;
        break;
    default:
        break;
    }
}

KeyValues* KeyValues::Clone() const
{
    KeyValues* pCopy = new KeyValues(nullptr);
    pCopy->m_iKeyName = m_iKeyName;
    pCopy->CopyValueFrom(*this);
    KeyValues* pLast = nullptr;
    for (KeyValues* pSub = m_pSub; pSub; pSub = pSub->m_pPeer)
    {
        KeyValues* pSubCopy = pSub->Clone();
        if (pLast)
            pLast->m_pPeer = pSubCopy;
        else
            pCopy->m_pSub = pSubCopy;
        pLast = pSubCopy;
    }
    return pCopy;
}

// Fills this empty node from src and a new sibling for each sibling after src.
void KeyValues::RecursiveCopyKeyValues(const KeyValues& src)
{
    KeyValues* pDst = this;
    for (const KeyValues* pSrc = &src; pSrc; pSrc = pSrc->m_pPeer)
    {
        pDst->m_iKeyName = pSrc->m_iKeyName;
        if (pSrc->m_pSub)
        {
            // A node with children is a section.
            pDst->m_iDataType = TYPE_NONE;
            pDst->m_pSub = new KeyValues(nullptr);
            pDst->m_pSub->RecursiveCopyKeyValues(*pSrc->m_pSub);
        }
        else
        {
            pDst->CopyValueFrom(*pSrc);
        }
        if (pSrc->m_pPeer)
        {
            pDst->m_pPeer = new KeyValues(nullptr);
            pDst = pDst->m_pPeer;
        }
    }
}

void KeyValues::CopyFrom(const KeyValues& other)
{
    TakeCopyOf(other, false);
}

KeyValues& KeyValues::operator=(const KeyValues& other)
{
    if (this != &other)
        TakeCopyOf(other, true);
    return *this;
}

void KeyValues::TakeCopyOf(const KeyValues& other, bool bResetEveryField)
{
    // Copy before releasing: other may be one of the nodes this node owns.
    KeyValues* pCopy = new KeyValues(nullptr);
    pCopy->RecursiveCopyKeyValues(other);

    // A copy keeps this node's chained tree, escape flag and condition procedure; an assignment
    // starts from a reset node.
    KeyValues* pChain = m_pChain;
    const uint8_t bEscapes = m_bHasEscapeSequences;
    GetSymbolProc_t pfnProc = m_pExpressionGetSymbolProc;
    ReleaseContents();
    Init();
    if (!bResetEveryField)
    {
        m_pChain = pChain;
        m_bHasEscapeSequences = bEscapes;
        m_pExpressionGetSymbolProc = pfnProc;
    }
    m_iKeyName = pCopy->m_iKeyName;
    m_sValue = pCopy->m_sValue;
    m_wsValue = pCopy->m_wsValue;
    m_pValue = pCopy->m_pValue;
    m_iDataType = pCopy->m_iDataType;
    m_pSub = pCopy->m_pSub;
    m_pPeer = pCopy->m_pPeer;

    pCopy->Init();
    pCopy->Destroy();
}

namespace
{
// The indexes of the nodes merged into, kept for a series of merges into one tree (the "#base" files
// of a read), so that each node's children are ordered once, not once per merge.
using MergeIndexes_t = std::map<const KeyValues*, std::unique_ptr<CKeyValuesChildIndex>>;

void MergeMissingKeysInto(KeyValues* pTarget, const KeyValues* pOther, MergeIndexes_t& indexes)
{
    if (!pOther || pOther == pTarget || !pOther->GetFirstSubKey())
        return;
    std::unique_ptr<CKeyValuesChildIndex>& pIndex = indexes[pTarget];
    if (!pIndex)
        pIndex = std::make_unique<CKeyValuesChildIndex>(pTarget);
    // Symbols stand for a name whatever its case, as FindKey compares names.
    for (const KeyValues* pSub = pOther->GetFirstSubKey(); pSub; pSub = pSub->GetNextKey())
    {
        if (KeyValues* pMine = pIndex->Find(pSub->GetNameSymbol()))
            MergeMissingKeysInto(pMine, pSub, indexes);
        else
            pIndex->Append(pSub->Clone());
    }
}
}  // namespace

void KeyValues::MergeMissingKeys(const KeyValues* pOther)
{
    MergeIndexes_t indexes;
    MergeMissingKeysInto(this, pOther, indexes);
}

// Child index --------------------------------------------------------------------------------------

namespace
{
// Lookups that walk the children before they are ordered: a few walks cost less than the ordering.
constexpr int kMaxWalkedLookups = 8;
}  // namespace

CKeyValuesChildIndex::CKeyValuesChildIndex(KeyValues* pParent) : m_pParent(pParent), m_pLast(pParent->LastChild())
{
}

void CKeyValuesChildIndex::Order()
{
    // Each child with its place, so that the first of a symbol sorts first.
    struct Entry_t
    {
        HKeySymbol symbol;
        int nPlace;
        KeyValues* pChild;
    };
    std::vector<Entry_t> entries;
    int nPlace = 0;
    for (KeyValues* pChild = m_pParent->m_pSub; pChild; pChild = pChild->m_pPeer)
        entries.push_back({pChild->m_iKeyName, nPlace++, pChild});
    std::sort(entries.begin(), entries.end(), [](const Entry_t& a, const Entry_t& b) {
        return a.symbol != b.symbol ? a.symbol < b.symbol : a.nPlace < b.nPlace;
    });
    m_Ordered.reserve(entries.size());
    for (const Entry_t& entry : entries)
        if (m_Ordered.empty() || m_Ordered.back().first != entry.symbol)
            m_Ordered.emplace_back(entry.symbol, entry.pChild);
    m_bOrdered = true;
}

KeyValues* CKeyValuesChildIndex::FindOrdered(HKeySymbol symbol) const
{
    auto it = std::lower_bound(m_Ordered.begin(), m_Ordered.end(), symbol,
                               [](const std::pair<HKeySymbol, KeyValues*>& entry, HKeySymbol s) {
                                   return entry.first < s;
                               });
    if (it != m_Ordered.end() && it->first == symbol)
        return it->second;
    auto appended = m_Appended.find(symbol);
    return appended != m_Appended.end() ? appended->second : nullptr;
}

KeyValues* CKeyValuesChildIndex::Find(HKeySymbol symbol)
{
    if (!m_bOrdered)
    {
        if (m_nWalks < kMaxWalkedLookups)
        {
            ++m_nWalks;
            return m_pParent->FindKeyBySymbol(symbol);
        }
        Order();
    }
    return FindOrdered(symbol);
}

void CKeyValuesChildIndex::Note(KeyValues* pChild)
{
    if (m_bOrdered && !FindOrdered(pChild->m_iKeyName))
        m_Appended.emplace(pChild->m_iKeyName, pChild);
    m_pLast = pChild;
}

void CKeyValuesChildIndex::Append(KeyValues* pChild)
{
    if (m_pLast)
        m_pLast->m_pPeer = pChild;
    else
        m_pParent->m_pSub = pChild;
    Note(pChild);
}

KeyValues* CKeyValuesChildIndex::FindOrCreate(HKeySymbol symbol)
{
    if (KeyValues* pFound = Find(symbol))
        return pFound;
    KeyValues* pKey = new KeyValues(nullptr);
    pKey->m_iKeyName = symbol;
    pKey->m_bHasEscapeSequences = m_pParent->m_bHasEscapeSequences;
    Append(pKey);
    m_pParent->m_iDataType = KeyValues::TYPE_NONE;
    return pKey;
}

void CKeyValuesChildIndex::CatchUp()
{
    for (KeyValues* pNext = m_pLast ? m_pLast->m_pPeer : m_pParent->m_pSub; pNext; pNext = pNext->m_pPeer)
        Note(pNext);
}

// Reading: conditions, files and text --------------------------------------------------------------

bool KeyValues::EvaluateCondition(const char* pText)
{
    CAutoLockT<CThreadFastMutex> lock(ParseMutex());  // the error report reads the parse state
    CConditionEvaluator evaluator;
    bool bResult = false;
    if (!evaluator.Evaluate(&bResult, pText, m_pExpressionGetSymbolProc))
    {
        ReportError("KV Conditional Evaluation Error");
        return false;
    }
    return bResult;
}

bool KeyValues::LoadFromFile(IVaultFileSystem* pFileSystem, const char* pResourceName, const char* pPathID)
{
    if (!pFileSystem || !pResourceName)
        return false;
    FileHandle_t file = pFileSystem->Open(pResourceName, "rb", pPathID);
    if (!file)
        return false;

    int64_t fileSize = pFileSystem->Size(file);
    // The reader works on int offsets; the two zero bytes must fit as well.
    if (fileSize < 0 || fileSize > INT32_MAX - 64)
    {
        pFileSystem->Close(file);
        Warning("KeyValues: %s is too large to read\n", pResourceName);
        return false;
    }
    unsigned bufferSize = static_cast<unsigned>(fileSize) + 2;
    unsigned offsetAlign = 0, sizeAlign = 0, bufferAlign = 0;
    if (pFileSystem->GetOptimalIOConstraints(file, &offsetAlign, &sizeAlign, &bufferAlign) && sizeAlign > 1)
        bufferSize = (bufferSize + sizeAlign - 1) / sizeAlign * sizeAlign;

    char* pBuffer = static_cast<char*>(pFileSystem->AllocOptimalReadBuffer(file, bufferSize, 0));
    bool bRead = false;
    if (pBuffer)
        bRead = pFileSystem->Read(pBuffer, static_cast<int>(fileSize), file) == static_cast<int>(fileSize);
    pFileSystem->Close(file);

    bool bResult = false;
    if (bRead)
    {
        pBuffer[fileSize] = '\0';
        pBuffer[fileSize + 1] = '\0';
        // UTF-16 files are recognised by LoadFromText.
        bResult = LoadFromText(pResourceName, pBuffer, pFileSystem, nullptr, static_cast<int>(fileSize));
    }
    if (pBuffer)
        pFileSystem->FreeOptimalReadBuffer(pBuffer);
    return bResult;
}

bool KeyValues::LoadFromText(const char* pResourceName, const char* pText, IVaultFileSystem* pFileSystem,
                             const char* pPathID)
{
    if (!pText)
        return true;
    return LoadFromText(pResourceName, pText, pFileSystem, pPathID, -1);
}

bool KeyValues::LoadFromText(const char* pResourceName, const char* pText, IVaultFileSystem* pFileSystem,
                             const char* pPathID, int nLength)
{
    const unsigned char* pBytes = reinterpret_cast<const unsigned char*>(pText);
    // Without a known length, a zero byte after the mark ends the text.
    bool bUtf16 = pBytes[0] == 0xFF && pBytes[1] == 0xFE && (nLength >= 0 ? nLength > 2 : pBytes[2] != 0);
    if (!bUtf16)
    {
        int len = nLength >= 0 ? nLength : K_StringLength(pText);
        CUtlByteBuffer buf(pText, len, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        return LoadFromBuffer(pResourceName, buf, pFileSystem, pPathID);
    }

    // Little-endian units after the mark, read bytewise: the text need not be aligned. A known
    // length bounds the walk even when the text lacks its 0 unit.
    const unsigned char* pUnits = pBytes + 2;
    size_t nUnits = nLength >= 0 ? static_cast<size_t>(nLength - 2) / 2 : SIZE_MAX;
    auto fetch = [pUnits, nUnits](size_t i) -> uint32_t {
        if (i >= nUnits)
            return 0;
        return static_cast<uint32_t>(pUnits[2 * i]) | (static_cast<uint32_t>(pUnits[2 * i + 1]) << 8);
    };
    int n = Utf16ToUtf8(fetch, nullptr, false);
    char* pUtf8 = new char[static_cast<size_t>(n) + 1];
    Utf16ToUtf8(fetch, pUtf8, false);
    CUtlByteBuffer buf(pUtf8, n, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    bool bResult = LoadFromBuffer(pResourceName, buf, pFileSystem, pPathID);
    delete[] pUtf8;
    return bResult;
}

// Reading: included files --------------------------------------------------------------------------

namespace
{

// The path with '\' as '/', doubled separators, "." segments and "dir/.." pairs removed, so that two
// spellings of one file compare equal. Leading ".." segments of a relative path stay. False for a
// path too long to keep (the result is never longer than the path).
bool CanonicalPath(const char* pPath, char (&out)[kMaxPath])
{
    out[0] = '\0';
    if (strlen(pPath) >= kMaxPath)
        return false;
    int nOut = 0;
    int nFixed = 0;  // what ".." may not remove: a leading '/' and leading ".." segments
    if (*pPath == '/' || *pPath == '\\')
        out[nOut++] = '/';
    nFixed = nOut;
    for (const char* p = pPath; *p;)
    {
        while (*p == '/' || *p == '\\')
            ++p;
        const char* pEnd = p;
        while (*pEnd && *pEnd != '/' && *pEnd != '\\')
            ++pEnd;
        const int nLen = static_cast<int>(pEnd - p);
        if (nLen == 0 || (nLen == 1 && p[0] == '.'))
        {
            p = pEnd;
            continue;
        }
        if (nLen == 2 && p[0] == '.' && p[1] == '.' && nOut > nFixed)
        {
            // Back over the last segment and its separator.
            --nOut;
            while (nOut > nFixed && out[nOut - 1] != '/')
                --nOut;
            p = pEnd;
            continue;
        }
        if (nOut > 0 && out[nOut - 1] != '/')
            out[nOut++] = '/';
        memcpy(out + nOut, p, static_cast<size_t>(nLen));
        nOut += nLen;
        if (nLen == 2 && p[0] == '.' && p[1] == '.')
            nFixed = nOut;
        p = pEnd;
    }
    out[nOut] = '\0';
    return true;
}

}  // namespace

void KeyValues::ParseIncludedKeys(const char* pResourceName, const char* pIncludedName,
                                  IVaultFileSystem* pFileSystem, const char* pPathID, CUtlVector<KeyValues*>& list,
                                  const char* pDirective)
{
    if (!pFileSystem)
        return;

    // The included name is relative to the directory of the including file.
    char path[kMaxPath];
    const char* pSlash = strrchr(pResourceName, '/');
    const char* pBackslash = strrchr(pResourceName, '\\');
    if (!pSlash || (pBackslash && pBackslash > pSlash))
        pSlash = pBackslash;
    size_t dirLen = pSlash ? static_cast<size_t>(pSlash - pResourceName) + 1 : 0;
    size_t nameLen = strlen(pIncludedName);
    if (dirLen + nameLen >= sizeof(path))
    {
        ReportError("%s path too long: %s", pDirective, pIncludedName);
        return;
    }
    memcpy(path, pResourceName, dirLen);
    memcpy(path + dirLen, pIncludedName, nameLen + 1);

    // A file that is already being read would include itself without end, whatever its spelling.
    char canonical[kMaxPath];
    CanonicalPath(path, canonical);  // path is shorter than kMaxPath
    for (int i = 0; i < s_Parse.openFileCount; ++i)
    {
        if (s_Parse.openFileKnown[i] && strcmp(s_Parse.openFiles[i], canonical) == 0)
        {
            ReportError("%s of %s, which is already being read", pDirective, path);
            return;
        }
    }
    if (s_Parse.openFileCount >= kMaxIncludeDepth)
    {
        ReportError("%s of %s nested too deep", pDirective, path);
        return;
    }
    if (s_Parse.includedFileCount >= kMaxIncludedFiles)
    {
        // Once per load: every directive after the limit would say the same.
        if (!s_Parse.bReportedIncludeLimit)
            ReportError("%s of %s skipped: one load includes at most %d files", pDirective, path, kMaxIncludedFiles);
        s_Parse.bReportedIncludeLimit = true;
        return;
    }
    ++s_Parse.includedFileCount;

    KeyValues* pNewKV = new KeyValues(path);
    pNewKV->m_bHasEscapeSequences = m_bHasEscapeSequences;
    if (pNewKV->LoadFromFile(pFileSystem, path, pPathID))
    {
        list.AddToTail(pNewKV);
    }
    else
    {
        DevMsg("KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file %s\n", path);
        pNewKV->Destroy();
    }
}

// Reading: tokens ---------------------------------------------------------------------------------

namespace
{

// The position after the white space and "//" comments from i on; a comment ends at LF or CR.
int SkipSpaceAndComments(const char* p, int n, int i)
{
    for (;;)
    {
        while (i < n && K_IsWhitespace(p[i]))
            ++i;
        if (i + 1 < n && p[i] == '/' && p[i + 1] == '/')
        {
            i += 2;
            while (i < n && p[i] != '\n' && p[i] != '\r')
                ++i;
            continue;
        }
        return i;
    }
}

// A quoted token whose opening delimiter starts at i, read as CUtlByteBuffer::GetDelimitedString
// reads it with the conversion; i moves past the closing delimiter. Characters beyond the token
// buffer are dropped. False when the text ends before the closing delimiter.
bool ReadQuotedToken(const char* p, int n, int& i, CUtlCharConversion* pConv, char* pToken)
{
    const char* pDelimiter = pConv->GetDelimiter();
    const int delimiterLen = pConv->GetDelimiterLength();
    const char escape = pConv->GetEscapeChar();
    const int maxReplacement = pConv->MaxConversionLength();
    int len = 0;
    i += delimiterLen;
    for (;;)
    {
        if (i >= n)
        {
            pToken[len] = '\0';
            return false;
        }
        if (p[i] == pDelimiter[0] && n - i >= delimiterLen &&
            memcmp(p + i, pDelimiter, static_cast<size_t>(delimiterLen)) == 0)
        {
            i += delimiterLen;
            pToken[len] = '\0';
            return true;
        }
        char ch = p[i++];
        if (ch == escape)
        {
            if (i >= n)
            {
                ch = 0;
            }
            else
            {
                char sequence[32];
                int take = maxReplacement;
                if (take > n - i)
                    take = n - i;
                if (take > static_cast<int>(sizeof(sequence)) - 1)
                    take = sizeof(sequence) - 1;
                memcpy(sequence, p + i, static_cast<size_t>(take));
                sequence[take] = '\0';
                int used = 0;
                ch = pConv->DecodeEscape(sequence, &used);
                i += used;
            }
        }
        if (len < kTokenSize - 1)
            pToken[len++] = ch;
    }
}

// A quoted token read without escapes, as ReadQuotedToken reads it with the no-escape conversion:
// every byte up to the closing quote, the conversion's escape byte (DEL) decoding to a zero byte,
// which ends the text. Most keyvalues text is read so; a search beats the byte-by-byte loop.
bool ReadPlainQuotedToken(const char* p, int n, int& i, char* pToken)
{
    ++i;
    const void* pQuote = memchr(p + i, '"', static_cast<size_t>(n - i));
    const int nEnd = pQuote ? static_cast<int>(static_cast<const char*>(pQuote) - p) : n;
    const int nLen = std::min(nEnd - i, kTokenSize - 1);
    memcpy(pToken, p + i, static_cast<size_t>(nLen));
    pToken[nLen] = '\0';
    if (void* pDel = memchr(pToken, 0x7F, static_cast<size_t>(nLen)))
        *static_cast<char*>(pDel) = '\0';
    i = pQuote ? nEnd + 1 : n;
    return pQuote != nullptr;
}

// A bare token from i: up to a zero byte, a double quote or a brace, or white space outside square
// brackets (none of them taken). A closing bracket after an opening one makes the token a
// condition. At most kTokenSize - 1 characters are kept; the overflow is reported once.
void ReadBareToken(const char* p, int n, int& i, char* pToken, bool& bWasConditional)
{
    int len = 0;
    bool bInBrackets = false;
    bool bReportedOverflow = false;
    for (; i < n; ++i)
    {
        const char c = p[i];
        if (c == '\0' || c == '"' || c == '{' || c == '}')
            break;
        if (!bInBrackets && K_IsWhitespace(c))
            break;
        if (c == '[')
        {
            bInBrackets = true;
        }
        else if (c == ']' && bInBrackets)
        {
            bInBrackets = false;
            bWasConditional = true;
        }
        if (len < kTokenSize - 1)
        {
            pToken[len++] = c;
        }
        else if (!bReportedOverflow)
        {
            ReportError(" ReadToken overflow");
            bReportedOverflow = true;
        }
    }
    pToken[len] = '\0';
}

}  // namespace

bool KeyValues::IsPlainQuotable(const char* pText)
{
    const size_t nPlain = strcspn(pText, "\"\x7f");
    return pText[nPlain] == '\0' && nPlain <= size_t(MAX_TOKEN_LENGTH);
}

const char* KeyValues::ReadToken(CUtlByteBuffer& buf, uint8_t nEscapes, bool& bWasQuoted, bool& bWasConditional)
{
    bWasQuoted = false;
    bWasConditional = false;
    if (!buf.IsValid())
        return nullptr;

    // The text is scanned in place; the get position moves once at the end.
    int n = buf.GetBytesRemaining();
    const char* p = n > 0 ? static_cast<const char*>(buf.PeekGet(n, 0)) : nullptr;
    if (!p)
        n = 0;
    auto finish = [&buf, n](int i, bool bAtEnd) {
        buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, i);
        if (bAtEnd && i >= n)
            buf.CheckGet(1);  // sets the get-overflow flag, as reading past the end does
    };

    int i = SkipSpaceAndComments(p, n, 0);
    if (i >= n)
    {
        finish(i, true);
        return nullptr;
    }

    char* pToken = s_Parse.token;
    if (p[i] == '"')
    {
        bWasQuoted = true;
        // Without a closing quote: the text read so far, with the buffer in error.
        const bool bClosed = nEscapes == ESCAPES_NONE ? ReadPlainQuotedToken(p, n, i, pToken)
                                                      : ReadQuotedToken(p, n, i, QuotedTextConversion(nEscapes), pToken);
        finish(i, !bClosed);
        return pToken;
    }
    if (p[i] == '{' || p[i] == '}')
    {
        pToken[0] = p[i];
        pToken[1] = '\0';
        finish(i + 1, false);
        return pToken;
    }
    ReadBareToken(p, n, i, pToken, bWasConditional);
    finish(i, false);
    return pToken;
}

// Reading: values and blocks ----------------------------------------------------------------------

void KeyValues::SetValueFromToken(const char* pToken)
{
    size_t len = strlen(pToken);
    if (len == 0)
    {
        m_sValue = CopyText("");
        m_iDataType = TYPE_STRING;
        return;
    }
    if (len == 18 && pToken[0] == '0' && pToken[1] == 'x')
    {
        uint64_t value = 0;
        for (int i = 2; i < 18; ++i)
        {
            // A character that is no hex digit counts as 0.
            const int nDigit = K_HexDigitValue(pToken[i]);
            value = (value << 4) | static_cast<uint64_t>(nDigit < 0 ? 0 : nDigit);
        }
        m_sValue = MakeUint64Block(value);
        m_iDataType = TYPE_UINT64;
        return;
    }

    const char* pEnd = pToken + len;
    const char* pIntEnd;
    long long intValue = ParseIntPrefix(pToken, &pIntEnd);
    const char* pFloatEnd = ScanDecimalNumber(pToken);
    if (pFloatEnd == pEnd && pFloatEnd > pIntEnd)
    {
        m_flValue = static_cast<float>(DecimalNumberToDouble(pToken));
        m_iDataType = TYPE_FLOAT;
        return;
    }
    if (pIntEnd == pEnd)
    {
        m_iValue = SaturateToInt32(intValue);
        m_iDataType = TYPE_INT;
        return;
    }
    m_sValue = CopyText(pToken);
    m_iDataType = TYPE_STRING;
}

void KeyValues::SkipBlock(CUtlByteBuffer& buf, uint8_t nEscapes)
{
    // Counted, not recursive: the block may be nested as deep as the text is long.
    bool bQuoted, bConditional;
    for (int nOpen = 1; nOpen > 0;)
    {
        const char* pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        // A zero byte ends the text as its end does; it is never consumed, so it must end the skip.
        if (!pToken || (!bQuoted && !*pToken))
            return;
        if (!bQuoted && pToken[0] == '{' && pToken[1] == '\0')
            ++nOpen;
        else if (!bQuoted && pToken[0] == '}' && pToken[1] == '\0')
            --nOpen;
    }
}

void KeyValues::RecursiveLoadFromBuffer(const char* pResourceName, CUtlByteBuffer& buf)
{
    bool bDeepEnough = s_Parse.depth > kMaxParseDepth;
    CErrorLevel blockLevel(m_iKeyName);
    if (bDeepEnough)
    {
        ReportError("RecursiveLoadFromBuffer:  recursion overflow");
        // The refused block goes whole, with the blocks inside it: its keys must not land in the
        // blocks around it.
        SkipBlock(buf, m_bHasEscapeSequences);
        return;
    }
    CErrorLevel keyLevel(INVALID_KEY_SYMBOL);

    const uint8_t nEscapes = m_bHasEscapeSequences;
    bool bQuoted, bConditional;
    const char* pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
    if (!pToken)
    {
        ReportError("RecursiveLoadFromBuffer:  got EOF instead of keyname");
        return;
    }

    // Children are appended after the last one, found once.
    KeyValues* pLast = LastChild();
    for (;;)
    {
        if (!*pToken)
        {
            ReportError("RecursiveLoadFromBuffer:  got empty keyname");
            return;
        }
        if (!bQuoted && pToken[0] == '}' && pToken[1] == '\0')
            return;

        KeyValues* pKey = new KeyValues(pToken);
        pKey->m_bHasEscapeSequences = m_bHasEscapeSequences;
        pKey->m_pExpressionGetSymbolProc = m_pExpressionGetSymbolProc;
        KeyValues* pBefore = pLast;
        if (pLast)
            pLast->m_pPeer = pKey;
        else
            m_pSub = pKey;
        pLast = pKey;
        keyLevel.Reset(pKey->m_iKeyName);

        bool bAccepted = true;
        pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        if (pToken && bConditional)
        {
            bAccepted = EvaluateCondition(pToken);
            pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        }
        if (!pToken)
        {
            ReportError("RecursiveLoadFromBuffer:  got NULL key");
            return;
        }
        if (!bQuoted && pToken[0] == '}' && pToken[1] == '\0')
        {
            ReportError("RecursiveLoadFromBuffer:  got } in key");
            return;
        }

        if (!bQuoted && pToken[0] == '{' && pToken[1] == '\0')
        {
            keyLevel.Reset(INVALID_KEY_SYMBOL);
            pKey->RecursiveLoadFromBuffer(pResourceName, buf);
        }
        else
        {
            if (bConditional)
            {
                ReportError("RecursiveLoadFromBuffer:  got conditional between key and value");
                return;
            }
            pKey->SetValueFromToken(pToken);

            int resume = buf.TellGet();
            pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
            if (pToken && bConditional)
                bAccepted = EvaluateCondition(pToken) && bAccepted;  // both conditions must hold
            else
                buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, resume);
        }

        if (!bAccepted)
        {
            // The key is the last child: unlinked from the one before it, not found by a walk.
            if (pBefore)
                pBefore->m_pPeer = nullptr;
            else
                m_pSub = nullptr;
            pKey->Destroy();
            pLast = pBefore;
        }

        pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        if (!pToken)
        {
            ReportError("RecursiveLoadFromBuffer:  got EOF instead of keyname");
            return;
        }
    }
}

// Reading: top level ------------------------------------------------------------------------------

bool KeyValues::LoadFromBuffer(const char* pResourceName, CUtlByteBuffer& buf, IVaultFileSystem* pFileSystem,
                               const char* pPathID)
{
    CAutoLockT<CThreadFastMutex> lock(ParseMutex());
    if (!pResourceName)
        pResourceName = "";

    s_Parse.fileName = pResourceName;
    s_Parse.maxDepth = 0;
    // The outermost read counts the files its directives include, nested ones too.
    if (s_Parse.openFileCount == 0)
    {
        s_Parse.includedFileCount = 0;
        s_Parse.bReportedIncludeLimit = false;
    }
    // Included files see this one as open; their own names are pushed by their reads.
    bool bPushed = s_Parse.openFileCount < kMaxIncludeDepth;
    if (bPushed)
    {
        const int nOpen = s_Parse.openFileCount++;
        s_Parse.openFileKnown[nOpen] = CanonicalPath(pResourceName, s_Parse.openFiles[nOpen]);
    }

    CUtlVector<KeyValues*> includedKeys;
    CUtlVector<KeyValues*> baseKeys;
    const uint8_t nEscapes = m_bHasEscapeSequences;
    KeyValues* pCurrentKey = this;
    KeyValues* pPreviousKey = nullptr;

    while (buf.IsValid())
    {
        bool bQuoted, bConditional;
        const char* pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        if (!pToken || (!bQuoted && !*pToken))
            break;

        bool bInclude = K_CompareStringsNoCase(pToken, "#include") == 0;
        if (bInclude || K_CompareStringsNoCase(pToken, "#base") == 0)
        {
            const char* pDirective = bInclude ? "#include" : "#base";
            pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
            if (pToken && *pToken)
            {
                // The nested read overwrites the shared token buffer.
                char includedName[kTokenSize];
                K_CopyString(includedName, pToken, sizeof(includedName));
                ParseIncludedKeys(pResourceName, includedName, pFileSystem, pPathID,
                                  bInclude ? includedKeys : baseKeys, pDirective);
            }
            else
            {
                ReportError(bInclude ? "#include is NULL " : "#base is NULL ");
            }
            continue;
        }

        if (!pCurrentKey)
        {
            pCurrentKey = new KeyValues(pToken);
            pCurrentKey->m_bHasEscapeSequences = m_bHasEscapeSequences;
            pCurrentKey->m_pExpressionGetSymbolProc = m_pExpressionGetSymbolProc;
        }
        else
        {
            pCurrentKey->SetName(pToken);
        }
        // A reused node takes the place of the key it replaces after the last kept key; siblings
        // the node had before this read stay behind it.
        if (pPreviousKey && pPreviousKey->m_pPeer != pCurrentKey)
        {
            pCurrentKey->m_pPeer = pPreviousKey->m_pPeer;
            pPreviousKey->m_pPeer = pCurrentKey;
        }

        bool bAccepted = true;
        pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        if (pToken && bConditional)
        {
            bAccepted = EvaluateCondition(pToken);
            pToken = ReadToken(buf, nEscapes, bQuoted, bConditional);
        }

        if (pToken && !bQuoted && pToken[0] == '{' && pToken[1] == '\0')
            pCurrentKey->RecursiveLoadFromBuffer(pResourceName, buf);
        else
            ReportError("LoadFromBuffer: missing {");

        if (bAccepted)
        {
            pPreviousKey = pCurrentKey;
            pCurrentKey = nullptr;
        }
        else
        {
            pCurrentKey->RemoveEverything();
            if (pPreviousKey)
            {
                pPreviousKey->m_pPeer = pCurrentKey->m_pPeer;
                pCurrentKey->m_pPeer = nullptr;
            }
        }
    }
    // A dropped last key other than this node belongs to nobody.
    if (pCurrentKey && pCurrentKey != this)
        pCurrentKey->Destroy();

    // Included trees follow the last top-level key and belong to the tree from now on.
    KeyValues* pLast = this;
    for (KeyValues* pIncluded : includedKeys)
    {
        while (pLast->m_pPeer)
            pLast = pLast->m_pPeer;
        pLast->m_pPeer = pIncluded;
    }
    // One set of indexes for every base: a node merged into again is not walked or ordered again.
    MergeIndexes_t mergeIndexes;
    for (KeyValues* pBase : baseKeys)
    {
        MergeMissingKeysInto(this, pBase, mergeIndexes);
        pBase->Destroy();
    }

    if (bPushed)
        --s_Parse.openFileCount;
    s_Parse.fileName = "";
    s_Parse.maxDepth = 0;
    return true;
}
