#include "serializers/encodings/dmserializerkeyvalues2.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/strtools.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmelementdictionary.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
CDmSerializerKeyValues2 s_KeyValues2Serializer(false);
CDmSerializerKeyValues2 s_KeyValues2FlatSerializer(true);

// Sets the process-wide value settings for one call and clears them on every way out.
class CValueSettingsScope
{
public:
    CValueSettingsScope(CUtlCharConversion* pConv, const char* pDelimiter)
    {
        SetStringValueConversion(pConv);
        SetValueArrayDelimiter(pDelimiter);
    }
    ~CValueSettingsScope()
    {
        SetStringValueConversion(nullptr);
        SetValueArrayDelimiter(nullptr);
    }
};

// Writer ------------------------------------------------------------------------------------------

class CWriter
{
public:
    CWriter(CUtlByteBuffer& buf, const CDmElementWriteDictionary& dict)
        : m_Buf(buf), m_Dict(dict), m_pConv(GetDefaultCStringConversion())
    {
    }

    // Elements that would be inlined deeper than this are written at the top level instead, so
    // the writer's recursion stays shallow; the tree read back is the same.
    static constexpr int MAX_INLINE_DEPTH = 64;

    // Top-level blocks owed for elements that were too deep to inline; each is written once.
    bool PopDeferred(const CDmElement** ppElement)
    {
        if (m_Deferred.Count() == 0)
            return false;
        *ppElement = m_Deferred[m_Deferred.Count() - 1];
        m_Deferred.Remove(m_Deferred.Count() - 1);
        return true;
    }

    void WriteElement(const CDmElement* pElement, bool bArrayEntry)
    {
        ++m_nDepth;
        // Names come from files and users: they are escaped like any other quoted text.
        m_Buf.PutDelimitedString(m_pConv, pElement->GetTypeString());
        m_Buf.PutString("\n{\n");
        m_Buf.Indent();
        char idText[64];
        ObjectIdToString(pElement->GetId(), idText, sizeof(idText));
        m_Buf.Printf("\"id\" \"elementid\" \"%s\"\n", idText);

        // Oldest first: the list holds the most recent attribute first.
        CUtlVector<const CDmAttribute*> attributes;
        for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            if (!pAttr->IsFlagSet(FATTRIB_DONTSAVE))
                attributes.AddToTail(pAttr);
        }
        for (int i = attributes.Count() - 1; i >= 0; --i)
        {
            WriteAttribute(pElement, attributes[i]);
            m_Buf.PutChar('\n');
        }

        m_Buf.Unindent();
        m_Buf.PutString(bArrayEntry ? "}" : "}\n");
        --m_nDepth;
    }

private:
    bool ShouldInline(const CDmElement* pOwner, const CDmElement* pChild)
    {
        if (!pChild || pChild->GetFileId() != pOwner->GetFileId() || !m_Dict.ShouldInlineElement(pChild))
            return false;
        if (m_nDepth < MAX_INLINE_DEPTH)
            return true;
        m_Deferred.AddToTail(pChild);
        return false;
    }

    void PutNameAndType(const CDmAttribute* pAttr)
    {
        m_Buf.PutDelimitedString(m_pConv, pAttr->GetName());
        m_Buf.PutChar(' ');
        m_Buf.PutDelimitedString(m_pConv, pAttr->GetTypeString());
        m_Buf.PutChar(' ');
    }

    // By id, also for an element that is not in memory: the data model keeps its id; empty for null.
    void PutReference(DmElementHandle_t h)
    {
        m_Buf.PutString("\"element\" \"");
        DmUniqueId_t id;
        if (g_pDmSerializerServices->GetReferencedElementId(h, &id))
        {
            char idText[64];
            ObjectIdToString(id, idText, sizeof(idText));
            m_Buf.PutString(idText);
        }
        m_Buf.PutChar('"');
    }

    void WriteAttribute(const CDmElement* pOwner, const CDmAttribute* pAttr)
    {
        const int nType = pAttr->GetType();
        if (nType == AT_ELEMENT)
        {
            m_Buf.PutDelimitedString(m_pConv, pAttr->GetName());
            m_Buf.PutChar(' ');
            const DmElementHandle_t h = pAttr->GetValue<DmElementHandle_t>();
            const CDmElement* pChild = g_pDataModel->GetElement(h);
            if (ShouldInline(pOwner, pChild))
                WriteElement(pChild, false);
            else
                PutReference(h);
            return;
        }
        if (nType == AT_STRING)
        {
            PutNameAndType(pAttr);
            pAttr->Serialize(m_Buf);
            return;
        }
        if (nType == AT_ELEMENT_ARRAY)
        {
            PutNameAndType(pAttr);
            m_Buf.PutString("\n[\n");
            m_Buf.Indent();
            const CUtlVector<DmElementHandle_t>& array = ElementArrayValues(pAttr);
            for (int i = 0; i < array.Count(); ++i)
            {
                const CDmElement* pChild = g_pDataModel->GetElement(array[i]);
                if (ShouldInline(pOwner, pChild))
                    WriteElement(pChild, true);
                else
                    PutReference(array[i]);
                if (i + 1 < array.Count())
                    m_Buf.PutChar(',');
                m_Buf.PutChar('\n');
            }
            m_Buf.Unindent();
            m_Buf.PutChar(']');
            return;
        }
        if (IsArrayType(nType))
        {
            PutNameAndType(pAttr);
            m_Buf.PutString("\n[\n");
            m_Buf.Indent();
            const auto writeLines = [&](auto value) { WriteValueLines<decltype(value)>(pAttr); };
            if (VisitSelectedValueArrayType<IsValueLineType>(nType, writeLines))
            {
                m_Buf.Unindent();
                m_Buf.PutChar(']');
                return;
            }
            const bool bQuote = nType != AT_STRING_ARRAY;
            const int nCount = ArrayAttributeCount(pAttr);
            for (int i = 0; i < nCount; ++i)
            {
                if (bQuote)
                    m_Buf.PutChar('"');
                m_Buf.Indent();
                pAttr->SerializeElement(i, m_Buf);
                m_Buf.Unindent();
                if (bQuote)
                    m_Buf.PutChar('"');
                if (i + 1 < nCount)
                    m_Buf.PutChar(',');
                m_Buf.PutChar('\n');
            }
            m_Buf.Unindent();
            m_Buf.PutChar(']');
            return;
        }
        PutNameAndType(pAttr);
        if (pAttr->SerializesOnMultipleLines())
            m_Buf.PutChar('\n');
        m_Buf.PutChar('"');
        m_Buf.Indent();
        pAttr->Serialize(m_Buf);
        m_Buf.Unindent();
        m_Buf.PutChar('"');
    }

    // The entries of a number array, each the line the general path writes (its tabs, the quoted
    // value, a comma after all but the last) put in one piece.
    template <class T>
    void WriteValueLines(const CDmAttribute* pAttr)
    {
        const CUtlVector<T>& values = CDmArrayConstRef<T>(pAttr).Get();
        const int nTabs = (m_Buf.GetFlags() & CUtlByteBuffer::AUTO_TABS_DISABLED) ? 0 : m_Buf.GetTabLevel();
        m_Line.SetCount(nTabs + 1 + VALUE_LINE_TEXT_SIZE + 3);
        char* pLine = m_Line.Base();
        memset(pLine, '\t', size_t(nTabs));
        pLine[nTabs] = '"';
        for (int i = 0; i < values.Count(); ++i)
        {
            int n = nTabs + 1;
            n += ValueLineToText(values[i], pLine + n);
            pLine[n++] = '"';
            if (i + 1 < values.Count())
                pLine[n++] = ',';
            pLine[n++] = '\n';
            m_Buf.PutBytes(pLine, n);
        }
    }

    CUtlByteBuffer& m_Buf;
    const CDmElementWriteDictionary& m_Dict;
    CUtlCharConversion* m_pConv;
    int m_nDepth = 0;
    CUtlVector<const CDmElement*> m_Deferred;
    CUtlVector<char> m_Line;
};

enum TokenType_t
{
    TOKEN_ERROR = -1,
    TOKEN_OPEN_BRACE = 0,
    TOKEN_CLOSE_BRACE = 1,
    TOKEN_OPEN_BRACKET = 2,
    TOKEN_CLOSE_BRACKET = 3,
    TOKEN_COMMA = 4,
    TOKEN_DELIMITED_STRING = 5,
    TOKEN_EOF = 7,
};

constexpr int KV2_NAME_LENGTH = 256;

// The bytes a quoted token's scan must look at: its end, escapes and line ends; all others are passed.
constexpr struct QuotedTokenStops_t
{
    bool m_bStop[256] = {};
    constexpr QuotedTokenStops_t()
    {
        for (unsigned char c : {'"', '\\', '\n', '\r'})
            m_bStop[c] = true;
    }
    constexpr bool operator[](unsigned char c) const { return m_bStop[c]; }
} s_QuotedTokenStops;

// Element types listed with an error message; deeper blocks are read but not listed.
constexpr int KV2_CONTEXT_STACK = 64;

// Reader ---------------------------------------------------------------------------------------------

// One read of keyvalues2 text: the file's elements and pending references, the error context, and
// the element blocks open at the moment. Blocks are kept on a stack of their own instead of the
// thread's, so nesting is bounded by memory only.
class CKeyValues2Reader
{
public:
    CKeyValues2Reader(const char* pData, int nSize, DmFileId_t fileid, DmIdConflictMode_t mode, const char* pFileName)
        : m_pData(pData), m_nSize(nSize), m_pConv(GetDefaultCStringConversion()), m_FileId(fileid), m_nMode(mode),
          m_pFileName(pFileName)
    {
        for (DmSymbol_t& s : m_TypeStack)
            s = DM_INVALID_SYMBOL;
    }

    int Consumed() const { return m_nPos; }

    // Reads every top-level element; false after the message of the first error.
    bool ReadElements()
    {
        for (;;)
        {
            bool bOk;
            if (m_Blocks.Count() == 0)
            {
                bool bEnd;
                bOk = ReadTopLevelElement(&bEnd);
                if (bOk && bEnd)
                    return true;
            }
            else if (m_Blocks.Tail().m_hOpenArray != DMATTRIBUTE_HANDLE_INVALID)
                bOk = ReadElementArrayEntry();
            else
                bOk = ReadBlockItem();
            if (!bOk)
                return false;
        }
    }

    // Hooks the references up and finishes every element read, whether the read succeeded or not.
    CDmElement* Finish()
    {
        m_ElementMap.HookUpReferences();
        CDmElement* pRoot = m_ElementMap.GetElement(m_nRootIndex);
        m_ElementMap.ForEachElementOnce([](CDmElement* pElement) {
            pElement->EnableChangeCallbacks();
            pElement->FinishUnserialization();
        });
        g_DmElementFramework.RemoveCleanElementsFromDirtyList();
        return pRoot;
    }

private:
    // An element block being read, and where its element goes when the block closes.
    struct Block_t
    {
        int m_nIndex;                  // in the element map
        DmElementHandle_t m_hCreated;  // as created (the map may re-key it)
        DmAttrHandle_t m_hReferrer;    // attribute of the enclosing block that takes the element, or -1
        bool m_bArrayEntry;            // the referrer is an element array
        DmAttrHandle_t m_hOpenArray;   // element array of this block whose entries are being read, or -1
        int m_nArrayEntries;           // entries of that array read so far
    };

    void ReportError(const char* pFmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Once a name or memory has been refused the read only unwinds: the data model names the cause.
        if (g_pDmSerializerServices->HasRefusedNameOrMemory())
            return;
        char message[2048];
        va_list args;
        va_start(args, pFmt);
        vsnprintf(message, sizeof(message), pFmt, args);
        va_end(args);
        Warning("%s(%d) : %s\n", m_pFileName, m_nLine, message);
        for (int i = 0; i < m_nHighestDepthIndex && i < KV2_CONTEXT_STACK; ++i)
        {
            if (m_TypeStack[i] == DM_INVALID_SYMBOL)
                continue;
            const char* pType = g_pDataModel->GetString(m_TypeStack[i]);
            Warning(i < m_nDepth ? "%s, " : "(*%s*), ", pType ? pType : "");
        }
        Warning("\n");
    }

    bool AtEnd() const { return m_nPos >= m_nSize; }
    // LF, CRLF (counted at its LF) and a lone CR each end a line.
    bool IsLineEnd(int i) const
    {
        return m_pData[i] == '\n' || (m_pData[i] == '\r' && (i + 1 >= m_nSize || m_pData[i + 1] != '\n'));
    }

    TokenType_t ReadToken()
    {
        SkipBlanks();
        return ScanToken();
    }

    // Passes whitespace and comments, counting lines.
    void SkipBlanks()
    {
        for (;;)
        {
            while (m_nPos < m_nSize)
            {
                const char c = m_pData[m_nPos];
                // Indentation and LF, the writer's blanks, without the line-end test of the rest.
                if (c == '\t' || c == ' ')
                    ++m_nPos;
                else if (c == '\n')
                {
                    ++m_nLine;
                    ++m_nPos;
                }
                else if (c >= '\t' && c <= '\r')
                {
                    if (IsLineEnd(m_nPos))
                        ++m_nLine;
                    ++m_nPos;
                }
                else
                    break;
            }
            if (m_nPos + 1 < m_nSize && m_pData[m_nPos] == '/' && m_pData[m_nPos + 1] == '/')
            {
                while (m_nPos < m_nSize && m_pData[m_nPos] != '\n' && m_pData[m_nPos] != '\r')
                    ++m_nPos;
                continue;
            }
            break;
        }
    }

    // The token at the read position, which is past any blanks.
    TokenType_t ScanToken()
    {
        if (AtEnd())
            return TOKEN_EOF;

        m_pToken = m_pData + m_nPos;
        m_bTokenEscaped = false;
        switch (m_pData[m_nPos])
        {
        case '{':
            ++m_nPos;
            m_nTokenLength = 1;
            return TOKEN_OPEN_BRACE;
        case '}':
            ++m_nPos;
            m_nTokenLength = 1;
            return TOKEN_CLOSE_BRACE;
        case '[':
            ++m_nPos;
            m_nTokenLength = 1;
            return TOKEN_OPEN_BRACKET;
        case ']':
            ++m_nPos;
            m_nTokenLength = 1;
            return TOKEN_CLOSE_BRACKET;
        case ',':
            ++m_nPos;
            m_nTokenLength = 1;
            return TOKEN_COMMA;
        case '"':
            break;
        default:
            return TOKEN_ERROR;
        }

        // A quoted string runs to the first quote that no backslash escapes.
        int i = m_nPos + 1;
        bool bClosed = false;
        int nNewlines = 0;
        while (i < m_nSize)
        {
            while (i < m_nSize && !s_QuotedTokenStops[(unsigned char)m_pData[i]])
                ++i;
            if (i >= m_nSize)
                break;
            const char c = m_pData[i];
            if (c == '\\')
            {
                m_bTokenEscaped = true;
                if (i + 1 < m_nSize && IsLineEnd(i + 1))
                    ++nNewlines;
                i += 2;
                continue;
            }
            if (IsLineEnd(i))
                ++nNewlines;
            ++i;
            if (c == '"')
            {
                bClosed = true;
                break;
            }
        }
        if (!bClosed || i > m_nSize)
        {
            ReportError("Unexpected EOF in quoted string");
            m_nPos = m_nSize;
            return TOKEN_ERROR;
        }
        m_nTokenLength = i - m_nPos;
        m_nPos = i;
        m_nLine += nNewlines;
        return TOKEN_DELIMITED_STRING;
    }

    // Decodes the current quoted token; the text is cut to fit.
    void DecodeToken(char* pOut, int nMaxChars)
    {
        CUtlByteBuffer tok(m_pToken, m_nTokenLength, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        pOut[0] = 0;
        tok.GetDelimitedString(m_pConv, pOut, nMaxChars);
    }

    // Decodes the current token into m_Scratch (no length limit).
    const char* DecodeTokenScratch()
    {
        m_Scratch.SetCount(m_nTokenLength + 1);
        DecodeToken(m_Scratch.Base(), m_Scratch.Count());
        return m_Scratch.Base();
    }

    // False on failure; *pbEnd set at the end of the data.
    bool ReadTopLevelElement(bool* pbEnd)
    {
        *pbEnd = false;
        const TokenType_t t = ReadToken();
        if (t == TOKEN_EOF)
        {
            *pbEnd = true;
            return true;
        }
        // An unterminated quote has been reported; a stray byte, such as a bare word, has not.
        if (t == TOKEN_ERROR && AtEnd())
            return false;
        if (t != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting element type name, didn't find it!");
            return false;
        }
        // A top-level type is taken whole; only names inside blocks are cut.
        std::string type(DecodeTokenScratch());
        return OpenBlock(type.c_str(), DMATTRIBUTE_HANDLE_INVALID, false);
    }

    // Creates the element of a block and reads its opening brace.
    bool OpenBlock(const char* pType, DmAttrHandle_t hReferrer, bool bArrayEntry)
    {
        const DmElementHandle_t h = g_pDataModel->CreateElement(pType, "", m_FileId);
        CDmElement* pElement = g_pDataModel->GetElement(h);
        if (!pElement)
        {
            ReportError("Element uses unknown element type %s\n", pType);
            return false;
        }
        pElement->DisableChangeCallbacks();
        const int nIndex = m_ElementMap.AddElement(pElement);
        if (m_nRootIndex < 0)
            m_nRootIndex = nIndex;

        if (m_nDepth < KV2_CONTEXT_STACK)
            m_TypeStack[m_nDepth] = pElement->GetType();
        ++m_nDepth;
        if (m_nDepth - 1 > m_nHighestDepthIndex)
            m_nHighestDepthIndex = m_nDepth - 1;
        m_Blocks.AddToTail(Block_t{nIndex, h, hReferrer, bArrayEntry, DMATTRIBUTE_HANDLE_INVALID, 0});

        if (ReadToken() != TOKEN_OPEN_BRACE)
        {
            ReportError("Expecting '{', didn't find it!");
            return false;
        }
        return true;
    }

    // Hands the element of the innermost block to the attribute that referred to it.
    void CloseBlock()
    {
        const Block_t block = m_Blocks.Tail();
        m_Blocks.Remove(m_Blocks.Count() - 1);
        --m_nDepth;
        CDmAttribute* pReferrer = g_pDataModel->GetAttribute(block.m_hReferrer);
        if (!pReferrer)
            return;
        if (block.m_bArrayEntry)
        {
            m_ElementMap.AddArrayRefByIndex(pReferrer, block.m_nIndex);
            return;
        }
        // The element may have been re-keyed to a reserved handle.
        const DmElementHandle_t hNow = m_ElementMap.GetElementHandle(block.m_nIndex);
        pReferrer->SetValue<DmElementHandle_t>(hNow != DMELEMENT_HANDLE_INVALID ? hNow : block.m_hCreated);
    }

    // One attribute line of the innermost block, or its closing brace.
    bool ReadBlockItem()
    {
        const TokenType_t t = ReadToken();
        if (t == TOKEN_CLOSE_BRACE)
        {
            CloseBlock();
            return true;
        }
        if (t == TOKEN_EOF || t == TOKEN_ERROR)
        {
            ReportError("Expecting '}', didn't find it!");
            return false;
        }
        if (t != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting attribute name, didn't find it!");
            return false;
        }
        char name[KV2_NAME_LENGTH];
        DecodeToken(name, sizeof(name));
        if (ReadToken() != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting attribute type for attribute %s, didn't find it!", name);
            return false;
        }
        char type[KV2_NAME_LENGTH];
        DecodeToken(type, sizeof(type));
        return ReadAttribute(m_Blocks.Tail().m_nIndex, name, type);
    }

    bool ReadAttribute(int nIndex, const char* pName, const char* pType)
    {
        if (!strcmp(pType, "elementid"))
        {
            if (ReadToken() != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting attribute type for attribute %s, didn't find it!", pName);
                return false;
            }
            if (K_CompareStringsNoCase(pName, "id") != 0)
                return true;
            char idText[KV2_NAME_LENGTH];
            DecodeToken(idText, sizeof(idText));
            DmUniqueId_t id;
            if (!ObjectIdFromString(&id, idText))
            {
                ReportError("Encountered invalid element ID data!");
                return false;
            }
            m_ElementMap.SetElementId(nIndex, id, m_nMode);
            return true;
        }

        const int nType = g_pDataModel->GetAttributeTypeForName(pType);
        if (nType == AT_UNKNOWN)
            return OpenInlineElement(nIndex, pName, pType);
        if (nType == AT_ELEMENT_ARRAY)
            return OpenElementArray(nIndex, pName);
        if (IsArrayType(nType))
            return ReadArray(nIndex, pName, DmAttributeTypeId_t(nType));
        return ReadScalar(nIndex, pName, DmAttributeTypeId_t(nType));
    }

    // The element the attribute belongs to; an element dropped for a loaded one still takes its
    // attributes until the file is hooked up.
    CDmAttribute* FindOrAdd(int nIndex, const char* pName, DmAttributeTypeId_t nType)
    {
        CDmElement* pOwner = m_ElementMap.GetElement(nIndex);
        if (!pOwner)
            return nullptr;
        CDmAttribute* pAttr = pOwner->FindAttribute(pName);
        if (pAttr)
            return pAttr->GetType() == nType ? pAttr : nullptr;
        return pOwner->AddAttribute(pName, nType);
    }

    bool OpenInlineElement(int nIndex, const char* pName, const char* pType)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, AT_ELEMENT);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of unknown type %s!\n", pName, pType);
            return false;
        }
        // By handle: reading the child may add attributes to the owner.
        return OpenBlock(pType, pAttr->GetHandle(), false);
    }

    bool ReadScalar(int nIndex, const char* pName, DmAttributeTypeId_t nType)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, nType);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of an inappropriate type %s!\n", pName,
                        CDmAttribute::GetTypeString(nType));
            return false;
        }
        if (ReadToken() != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting quoted attribute value for attribute \"%s\", didn't find one!", pName);
            return false;
        }
        if (nType == AT_ELEMENT)
        {
            const char* pText = DecodeTokenScratch();
            if (!*pText)
                return true;
            DmUniqueId_t id;
            if (!ObjectIdFromString(&id, pText))
            {
                ReportError("Invalid format for element ID encountered for attribute \"%s\"", pName);
                return false;
            }
            m_ElementMap.AddAttributeRefById(pAttr, id);
            return true;
        }
        const bool bOk = ReadTokenAsValue(nType == AT_STRING, [pAttr](CUtlByteBuffer& buf) { return pAttr->Unserialize(buf); });
        if (!bOk)
        {
            ReportError("Error reading attribute \"%s\"", pName);
            return false;
        }
        return true;
    }

    bool ReadArray(int nIndex, const char* pName, DmAttributeTypeId_t nType)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, nType);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of an inappropriate type %s!\n", pName,
                        CDmAttribute::GetTypeString(nType));
            return false;
        }
        if (ReadToken() != TOKEN_OPEN_BRACKET)
        {
            ReportError("Expecting '[', didn't find it!");
            return false;
        }
        // The file's values replace what the owner's constructor put in.
        pAttr->SetToDefaultValue();
        bool bOk = false;
        // A read-only attribute takes the general path, which refuses its first entry.
        const auto readLines = [&](auto value) { bOk = ReadValueLines<decltype(value)>(pAttr, pName); };
        if (!pAttr->IsFlagSet(FATTRIB_READONLY) && VisitSelectedValueArrayType<IsValueLineType>(nType, readLines))
            return bOk;
        for (int i = 0;; ++i)
        {
            TokenType_t t;
            bool bDone;
            if (!ReadListItemToken(i, &t, &bDone))
                return false;
            if (bDone)
                return true;
            if (t != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting array attribute value, didn't find it!");
                return false;
            }
            if (!ArrayAttributeRoomForOneMore(pAttr))
            {
                ReportError("Out of memory reading array attribute \"%s\"", pName);
                return false;
            }
            const bool bOk = ReadTokenAsValue(nType == AT_STRING_ARRAY,
                                              [pAttr](CUtlByteBuffer& buf) { return pAttr->UnserializeElement(buf); });
            if (!bOk)
            {
                ReportError("Error reading in array attribute \"%s\" element %d", pName, i);
                return false;
            }
        }
    }

    // The entries of a number array, read straight from their tokens into the array that then becomes
    // the attribute's in one edit, those before a bad entry included. The list is read as
    // ReadListItemToken reads it.
    template <class T>
    bool ReadValueLines(CDmAttribute* pAttr, const char* pName)
    {
        CUtlVector<T> values;
        if (!values.EnsureCapacity(EstimateListEntries()))
        {
            ReportError("Out of memory reading array attribute \"%s\"", pName);
            return false;
        }
        bool bOk = ReadValueLineEntries(values, pName);
        // The attribute was emptied: the values move in.
        if (values.Count() > 0)
            CDmArrayAttributeOp<T>(pAttr).SwapArray(values);
        return bOk;
    }

    // Entries the list from the read position can hold: the writer puts one per line, so the lines up
    // to the first ']'. Only room is planned from it; a list written otherwise still reads whole.
    int EstimateListEntries() const
    {
        const char* p = m_pData + m_nPos;
        const char* pEnd = m_pData + m_nSize;
        const void* pClose = memchr(p, ']', size_t(pEnd - p));
        if (pClose)
            pEnd = static_cast<const char*>(pClose);
        // An entry takes at least two quotes and a line end.
        const int64_t nLines = std::count(p, pEnd, '\n');
        return int(std::min<int64_t>(nLines, (pEnd - p) / 3));
    }

    // Slots of an array written in place: each value is parsed straight into the next slot, which
    // counts once it is committed. The array takes its count when the writer goes.
    template <class T>
    class CArrayFiller
    {
    public:
        explicit CArrayFiller(CUtlVector<T>& values) : m_Values(values), m_nCount(values.Count()) {}
        ~CArrayFiller() { m_Values.SetCountUninitialized(m_nCount); }
        // Null when no room could be had.
        T* Slot()
        {
            if (m_nCount == m_Values.NumAllocated())
            {
                m_Values.SetCountUninitialized(m_nCount);
                const int64_t nRoom = std::max<int64_t>(16, int64_t(m_nCount) * 2);
                if (nRoom > INT_MAX || !m_Values.EnsureCapacity(int(nRoom)))
                    return nullptr;
            }
            return m_Values.Base() + m_nCount;
        }
        void Commit() { ++m_nCount; }

    private:
        CUtlVector<T>& m_Values;
        int m_nCount;
    };

    template <class T>
    bool ReadValueLineEntries(CUtlVector<T>& values, const char* pName)
    {
        CArrayFiller<T> filler(values);
        for (int i = 0;; ++i)
        {
            SkipBlanks();
            if (i > 0)
            {
                const TokenType_t t = ScanToken();
                if (t == TOKEN_CLOSE_BRACKET)
                    return true;
                if (t == TOKEN_EOF || t == TOKEN_ERROR)
                {
                    ReportError("Expecting ']', didn't find it!");
                    return false;
                }
                if (t != TOKEN_COMMA)
                {
                    ReportError("Expecting ',', didn't find it!");
                    return false;
                }
                SkipBlanks();
            }
            T* pSlot = filler.Slot();
            if (!pSlot)
            {
                ReportError("Out of memory reading array attribute \"%s\"", pName);
                return false;
            }
            if (ParseValueToken(*pSlot))
            {
                filler.Commit();
                continue;
            }
            const TokenType_t t = ScanToken();
            if (i == 0 && t == TOKEN_CLOSE_BRACKET)
                return true;
            if (i == 0 && (t == TOKEN_EOF || t == TOKEN_ERROR))
            {
                ReportError("Expecting ']', didn't find it!");
                return false;
            }
            if (t != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting array attribute value, didn't find it!");
                return false;
            }
            ValueTextCursor_t text = TokenText();
            if (!ValueLineFromText(text, *pSlot))
            {
                ReportError("Error reading in array attribute \"%s\" element %d", pName, i);
                return false;
            }
            filler.Commit();
        }
    }

    // A quoted number token at the read position, parsed in place without scanning it first: taken
    // when the value ends right at a quote on the same line, so that quote closes the token and
    // nothing in between needs decoding. Otherwise nothing is consumed.
    template <class T>
    bool ParseValueToken(T& value)
    {
        if (AtEnd() || m_pData[m_nPos] != '"')
            return false;
        const char* pStart = m_pData + m_nPos + 1;
        // The writer's own form first: it holds no line end, so nothing needs looking at twice.
        const char* pWritten = ValueLineFromWrittenText(pStart, m_pData + m_nSize, value);
        if (pWritten && pWritten < m_pData + m_nSize && *pWritten == '"')
        {
            m_nPos = int(pWritten - m_pData) + 1;
            return true;
        }
        ValueTextCursor_t text{pStart, m_pData + m_nSize, false};
        if (!ValueLineFromText(text, value) || text.p >= text.pEnd || *text.p != '"')
            return false;
        for (const char* p = pStart; p < text.p; ++p)
        {
            if (*p == '\n' || *p == '\r')
                return false;
        }
        m_nPos = int(text.p - m_pData) + 1;
        return true;
    }

    // The decoded text of the current token with the byte that ends it, as a value reader sees a
    // text buffer over the decoded text and its terminator. Without escapes the token's own bytes
    // serve, its closing quote in place of the terminator.
    ValueTextCursor_t TokenText()
    {
        if (!m_bTokenEscaped)
            return ValueTextCursor_t{m_pToken + 1, m_pToken + m_nTokenLength, false};
        const char* pText = DecodeTokenScratch();
        return ValueTextCursor_t{pText, pText + K_StringLength(pText) + 1, false};
    }

    // Hands the current token to read() as a text buffer: strings go with their escapes through the
    // string conversion, other values are decoded first.
    template <class ReadFn>
    bool ReadTokenAsValue(bool bString, ReadFn read)
    {
        if (bString)
        {
            CUtlByteBuffer tok(m_pToken, m_nTokenLength, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
            SetStringValueConversion(m_pConv);
            const bool bOk = read(tok);
            SetStringValueConversion(nullptr);
            return bOk;
        }
        const char* pText = DecodeTokenScratch();
        CUtlByteBuffer value(pText, K_StringLength(pText) + 1, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        return read(value);
    }

    // The token of item i of a "[ a, b ]" list, past its separating comma; *pDone at the closing "]".
    // False after reporting a list that breaks off or lacks a comma.
    bool ReadListItemToken(int i, TokenType_t* pToken, bool* pDone)
    {
        *pDone = false;
        TokenType_t t = ReadToken();
        if (t == TOKEN_CLOSE_BRACKET)
        {
            *pDone = true;
            return true;
        }
        if (t == TOKEN_EOF || t == TOKEN_ERROR)
        {
            ReportError("Expecting ']', didn't find it!");
            return false;
        }
        if (i > 0)
        {
            if (t != TOKEN_COMMA)
            {
                ReportError("Expecting ',', didn't find it!");
                return false;
            }
            t = ReadToken();
        }
        *pToken = t;
        return true;
    }

    bool OpenElementArray(int nIndex, const char* pName)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, AT_ELEMENT_ARRAY);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of an inappropriate type!\n", pName);
            return false;
        }
        if (ReadToken() != TOKEN_OPEN_BRACKET)
        {
            ReportError("Expecting '[', didn't find it!");
            return false;
        }
        Block_t& block = m_Blocks.Tail();
        block.m_hOpenArray = pAttr->GetHandle();
        block.m_nArrayEntries = 0;
        return true;
    }

    // One entry of the innermost block's open element array, or its closing bracket.
    bool ReadElementArrayEntry()
    {
        Block_t& block = m_Blocks.Tail();
        const DmAttrHandle_t hArray = block.m_hOpenArray;
        TokenType_t t;
        bool bDone;
        if (!ReadListItemToken(block.m_nArrayEntries, &t, &bDone))
            return false;
        if (bDone)
        {
            block.m_hOpenArray = DMATTRIBUTE_HANDLE_INVALID;
            return true;
        }
        ++block.m_nArrayEntries;
        if (t != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting element type, didn't find it!");
            return false;
        }
        char type[KV2_NAME_LENGTH];
        DecodeToken(type, sizeof(type));
        if (strcmp(type, "element") != 0)
            return OpenBlock(type, hArray, true);

        if (ReadToken() != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting element reference, didn't find it!");
            return false;
        }
        const char* pText = DecodeTokenScratch();
        CDmAttribute* pAttr = g_pDataModel->GetAttribute(hArray);
        if (!*pText)
        {
            if (pAttr)
                m_ElementMap.AddArrayRefByIndex(pAttr, -1);
            return true;
        }
        DmUniqueId_t id;
        if (!ObjectIdFromString(&id, pText))
        {
            ReportError("Encountered invalid element ID data!");
            return false;
        }
        if (pAttr)
            m_ElementMap.AddArrayRefById(pAttr, id);
        return true;
    }

    const char* m_pData;
    int m_nSize;
    int m_nPos = 0;
    const char* m_pToken = nullptr;
    int m_nTokenLength = 0;
    bool m_bTokenEscaped = false;
    CUtlCharConversion* m_pConv;
    CUtlVector<char> m_Scratch;

    DmFileId_t m_FileId;
    DmIdConflictMode_t m_nMode;
    CDmSerialElementMap m_ElementMap;
    int m_nRootIndex = -1;
    CUtlVector<Block_t> m_Blocks;

    // Error context: the file, the line, and the types of the blocks opened so far.
    const char* m_pFileName;
    int m_nLine = 1;
    int m_nDepth = 0;
    int m_nHighestDepthIndex = 0;
    DmSymbol_t m_TypeStack[KV2_CONTEXT_STACK];
};
}  // namespace

bool CDmSerializerKeyValues2::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    CValueSettingsScope settings(GetDefaultCStringConversion(), ",");
    CDmElementWriteDictionary dict;
    dict.BuildElementList(pRoot, m_bFlatMode);
    CWriter writer(buf, dict);
    for (int i = dict.FirstRootElement(); i >= 0; i = dict.NextRootElement(i))
    {
        writer.WriteElement(dict.GetElement(i), false);
        buf.PutChar('\n');
    }
    for (const CDmElement* pDeferred; writer.PopDeferred(&pDeferred);)
    {
        writer.WriteElement(pDeferred, false);
        buf.PutChar('\n');
    }
    return buf.IsValid();
}

bool CDmSerializerKeyValues2::Unserialize(CUtlByteBuffer& buf, const char* /*pEncodingName*/,
                                          int /*nEncodingVersion*/, const char* pSourceFormatName,
                                          int nSourceFormatVersion, DmFileId_t fileid,
                                          DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot)
{
    *ppRoot = nullptr;
    const char* pFileName = g_pDataModel->GetFileName(fileid);
    const int nRemaining = buf.GetBytesRemaining();
    const char* pData = nRemaining > 0 ? static_cast<const char*>(buf.PeekGet(nRemaining)) : "";
    bool bOk = buf.IsValid() && pData != nullptr;
    CKeyValues2Reader reader(bOk ? pData : "", bOk && nRemaining > 0 ? nRemaining : 0, fileid, idConflictResolution,
                             pFileName ? pFileName : "NULL");
    if (bOk)
    {
        bOk = reader.ReadElements();
        buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, reader.Consumed());
    }
    *ppRoot = reader.Finish();
    if (!bOk)
        return false;
    return g_pDataModel->UpdateUnserializedElements(pSourceFormatName, nSourceFormatVersion, fileid,
                                                    idConflictResolution, ppRoot);
}

void InstallKeyValues2Serializer(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_KeyValues2Serializer);
    pDataModel->AddSerializer(&s_KeyValues2FlatSerializer);
}
