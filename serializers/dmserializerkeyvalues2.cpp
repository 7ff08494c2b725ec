/*
 * Writes a tree of data model elements as quoted text blocks and reads such text back. Serialize
 * takes the top-level elements from a dictionary and passes them to CWriter, which puts a child's
 * block inside its owner's or writes the child's id instead. Unserialize runs CReader over the raw
 * bytes: elements are created as their type names are met, while references by id are collected in
 * m_ElementMap and hooked up after the text has been read, so an id may appear before its element.
 * s_Context carries the file name, line and nesting that error messages print.
 */
#include "serializers/dmserializerkeyvalues2.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "foundation/strtools.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializerutils.h"

namespace
{
// The data model is given pointers to these two objects, so they have static lifetime. They differ
// in the flat flag, which picks the encoding name and is passed on to the write dictionary.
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
    // Resets to null, not to the values found on entry, so an inner scope would strip an outer one
    // of its settings.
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
    // the writer's recursion stays shallow and the file stays within the reader's nesting limit.
    static constexpr int MAX_INLINE_DEPTH = 64;

    // Top-level blocks owed for elements that were too deep to inline; each is written once.
    bool PopDeferred(const CDmElement** ppElement)
    {
        if (m_Deferred.Count() == 0)
            return false;
        *ppElement = m_Deferred[m_Deferred.Count() - 1];
        // Taken from the tail, so the element deferred last is written first. The order in the
        // file does not matter to the reader, which finds these elements by id.
        m_Deferred.Remove(m_Deferred.Count() - 1);
        return true;
    }

    // Writes type, id and attributes as one block and recurses through WriteAttribute for inlined
    // children. An array entry ends without a newline because the caller still has to put the
    // comma right after the brace.
    void WriteElement(const CDmElement* pElement, bool bArrayEntry)
    {
        // Counts the blocks now open, so the attributes of a top-level element are written at
        // depth 1.
        ++m_nDepth;
        // Names come from files and users: they are escaped like any other quoted text.
        m_Buf.PutDelimitedString(m_pConv, pElement->GetTypeString());
        m_Buf.PutString("\n{\n");
        m_Buf.Indent();
        char idText[64];
        ObjectIdToString(pElement->GetId(), idText, sizeof(idText));
        // The id is not in the attribute list, so it is written by hand, under the pseudo type
        // that ReadAttribute tests for before it looks up real types.
        m_Buf.Printf("\"id\" \"elementid\" \"%s\"\n", idText);

        // Oldest first: the list holds the most recent attribute first.
        CUtlVector<const CDmAttribute*> attributes;
        for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            if (!pAttr->IsFlagSet(FATTRIB_DONTSAVE))
                attributes.AddToTail(pAttr);
        }
        // Walking the collected list backwards restores the order of creation: a list of c, b, a
        // is written as a, b, c.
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
    // Has a side effect: a child that is inlinable but too deep is queued for a top-level block of
    // its own. Call it once per reference and write the id when it returns false, or the child
    // would be queued twice or end up with nothing pointing to it.
    bool ShouldInline(const CDmElement* pOwner, const CDmElement* pChild)
    {
        // A null child, a child that belongs to another file and one the dictionary does not want
        // inlined are left to PutReference.
        if (!pChild || pChild->GetFileId() != pOwner->GetFileId() || !m_Dict.ShouldInlineElement(pChild))
            return false;
        // At depth 63 a child still goes inline and becomes block 64; the children of block 64 are
        // deferred.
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

    // Writes the pseudo type "element" and an id. The id stays empty for a null handle, and the
    // reader takes empty text as no element.
    void PutReference(DmElementHandle_t h)
    {
        m_Buf.PutString("\"element\" \"");
        const CDmElement* pElement = g_pDataModel->GetElement(h);
        if (pElement)
        {
            char idText[64];
            ObjectIdToString(pElement->GetId(), idText, sizeof(idText));
            m_Buf.PutString(idText);
        }
        else if (h != DMELEMENT_HANDLE_INVALID)
        {
            // An element of an unloaded file: its id is still known.
            const DmUniqueId_t& id = g_pDataModel->GetElementId(h);
            if (IsObjectIdValid(id))
            {
                char idText[64];
                ObjectIdToString(id, idText, sizeof(idText));
                m_Buf.PutString(idText);
            }
        }
        m_Buf.PutChar('"');
    }

    // Chooses the layout by type. The reader has to make the same choices from the type name
    // alone, so a change here needs its counterpart in ReadAttribute.
    void WriteAttribute(const CDmElement* pOwner, const CDmAttribute* pAttr)
    {
        const int nType = pAttr->GetType();
        if (nType == AT_ELEMENT)
        {
            // No attribute type is written here: the next string is either the child's own type,
            // which opens its block, or "element" followed by an id. The reader tells them apart
            // because an element type is not a known attribute type.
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
            // No quotes are added around strings here, unlike the other values below. The reader
            // matches this by passing a string token on with its quotes and escapes intact.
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
                // Commas stand between entries and not after the last one, since the reader
                // rejects a list that has a comma before the closing bracket.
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
            // String entries get no quotes here, for the same reason as a single string.
            const bool bQuote = nType != AT_STRING_ARRAY;
            const int nCount = ArrayAttributeCount(pAttr);
            for (int i = 0; i < nCount; ++i)
            {
                if (bQuote)
                    m_Buf.PutChar('"');
                // The extra indent is for values that run over several lines; it is taken back
                // before the closing quote.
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
        // A value that spans lines starts with its opening quote on a line of its own, so that its
        // rows line up. The reader skips the line break as whitespace between tokens.
        if (pAttr->SerializesOnMultipleLines())
            m_Buf.PutChar('\n');
        m_Buf.PutChar('"');
        m_Buf.Indent();
        pAttr->Serialize(m_Buf);
        m_Buf.Unindent();
        m_Buf.PutChar('"');
    }

    CUtlByteBuffer& m_Buf;
    const CDmElementWriteDictionary& m_Dict;
    CUtlCharConversion* m_pConv;
    int m_nDepth = 0;
    // Borrowed pointers: the elements must stay alive until PopDeferred has emptied the list.
    CUtlVector<const CDmElement*> m_Deferred;
};

// Reader error context ------------------------------------------------------------------------------

constexpr int KV2_CONTEXT_STACK = 64;

// What ReportError prints besides the message. There is one instance for all readers, so two files
// cannot be read at the same time.
struct ReaderContext_t
{
    // Type of the block last opened at each nesting level. Entries are not cleared between files;
    // m_nHighestDepthIndex, which is reset, keeps old ones out of messages.
    DmSymbol_t m_Stack[KV2_CONTEXT_STACK];
    const char* m_pFileName = "NULL";
    int m_nLine = 1;
    int m_nDepth = 0;
    int m_nHighestDepthIndex = 0;

    ReaderContext_t()
    {
        for (DmSymbol_t& s : m_Stack)
            s = DM_INVALID_SYMBOL;
    }
};
ReaderContext_t s_Context;

void ReportError(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* pFmt, ...)
{
    char message[2048];
    va_list args;
    va_start(args, pFmt);
    // A message that does not fit is cut and still terminated.
    vsnprintf(message, sizeof(message), pFmt, args);
    va_end(args);
    Warning("%s(%d) : %s\n", s_Context.m_pFileName, s_Context.m_nLine, message);
    // Indices below the highest one reached: before the first block opens, entry 0 still holds
    // a type from an earlier file.
    for (int i = 0; i < s_Context.m_nHighestDepthIndex && i < KV2_CONTEXT_STACK; ++i)
    {
        if (s_Context.m_Stack[i] == DM_INVALID_SYMBOL)
            continue;
        const char* pType = g_pDataModel->GetString(s_Context.m_Stack[i]);
        // Types of blocks still open are printed plainly, those of closed blocks as (*type*). With
        // one block open and index 2 the highest reached, entry 0 prints plainly and entry 1,
        // already closed, gets the stars.
        Warning(i < s_Context.m_nDepth ? "%s, " : "(*%s*), ", pType ? pType : "");
    }
    Warning("\n");
}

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

// Buffer size for names, types and ids inside blocks; longer text is cut. Values and top-level
// types go through m_Scratch instead, which grows with the token.
constexpr int KV2_NAME_LENGTH = 256;
}  // namespace

// Reader -------------------------------------------------------------------------------------------

class CDmSerializerKeyValues2::CReader
{
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader. They need no
    // terminator, as reads are checked against nSize.
    CReader(CDmSerializerKeyValues2& owner, const char* pData, int nSize)
        : m_Owner(owner), m_pData(pData), m_nSize(nSize), m_pConv(GetDefaultCStringConversion())
    {
    }

    // The reader works on the raw pointer and does not move the buffer's own position, so
    // Unserialize advances it by this amount, also after an error.
    int Consumed() const { return m_nPos; }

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
        if (t == TOKEN_ERROR)
            return false;
        if (t != TOKEN_DELIMITED_STRING)
        {
            ReportError("Expecting element type name, didn't find it!");
            return false;
        }
        // A top-level type is taken whole; only names inside blocks are cut.
        std::string type(DecodeTokenScratch());
        DmElementHandle_t h;
        int nIndex;
        // The handle and index can be dropped, because ReadElement has already put the element
        // into the map and, if it was the first, made it the root.
        return ReadElement(type.c_str(), &h, &nIndex);
    }

private:
    bool AtEnd() const { return m_nPos >= m_nSize; }
    // LF, CRLF (counted at its LF) and a lone CR each end a line.
    bool IsLineEnd(int i) const
    {
        return m_pData[i] == '\n' || (m_pData[i] == '\r' && (i + 1 >= m_nSize || m_pData[i + 1] != '\n'));
    }

    // Skips blanks and // comments, then leaves the token in m_pToken and m_nTokenLength. The next
    // call replaces both, so a caller must decode a string before it reads on.
    TokenType_t ReadToken()
    {
        for (;;)
        {
            // The range from tab to carriage return also covers line feed, vertical tab and form
            // feed.
            while (m_nPos < m_nSize && (m_pData[m_nPos] == ' ' || (m_pData[m_nPos] >= '\t' && m_pData[m_nPos] <= '\r')))
            {
                if (IsLineEnd(m_nPos))
                    ++s_Context.m_nLine;
                ++m_nPos;
            }
            if (m_nPos + 1 < m_nSize && m_pData[m_nPos] == '/' && m_pData[m_nPos + 1] == '/')
            {
                // Stops in front of the line end, so that the whitespace loop above counts the
                // line.
                while (m_nPos < m_nSize && m_pData[m_nPos] != '\n' && m_pData[m_nPos] != '\r')
                    ++m_nPos;
                continue;
            }
            break;
        }
        if (AtEnd())
            return TOKEN_EOF;

        m_pToken = m_pData + m_nPos;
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
            // The position stays on the unexpected character.
            return TOKEN_ERROR;
        }

        // A quoted string runs to the first quote that no backslash escapes.
        int i = m_nPos + 1;
        bool bClosed = false;
        int nNewlines = 0;
        while (i < m_nSize)
        {
            const char c = m_pData[i];
            if (c == '\\')
            {
                // For a backslash before CRLF this test fails at the CR, and the step of two lands
                // on the LF, which is then counted as usual.
                if (i + 1 < m_nSize && IsLineEnd(i + 1))
                    ++nNewlines;
                // Stepping over the escaped character keeps \" from closing the string. For "a\"b"
                // the index goes 1, 2, 4, 5, 6, giving a token of six characters with both quotes.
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
        // A backslash as the very last byte carries i past the end, and such a string counts as
        // unclosed too.
        if (!bClosed || i > m_nSize)
        {
            ReportError("Unexpected EOF in quoted string");
            m_nPos = m_nSize;
            return TOKEN_ERROR;
        }
        m_nTokenLength = i - m_nPos;
        m_nPos = i;
        // Added only once the string has closed, so the error above names the line where the
        // string began, while later errors about the value name the line where it ended.
        s_Context.m_nLine += nNewlines;
        return TOKEN_DELIMITED_STRING;
    }

    // Decodes the current quoted token; the text is cut to fit.
    void DecodeToken(char* pOut, int nMaxChars)
    {
        // The token still has its quotes, which GetDelimitedString needs to find the text.
        CUtlByteBuffer tok(m_pToken, m_nTokenLength, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
        pOut[0] = 0;
        tok.GetDelimitedString(m_pConv, pOut, nMaxChars);
    }

    // Decodes the current token into m_Scratch (no length limit).
    const char* DecodeTokenScratch()
    {
        // The token length includes both quotes and decoding an escape shortens the text, so
        // nothing is cut here. The result is overwritten by the next call.
        m_Scratch.SetCount(m_nTokenLength + 1);
        DecodeToken(m_Scratch.Base(), m_Scratch.Count());
        return m_Scratch.Base();
    }

    // Reads one block whose type name has already been consumed. It recurses through
    // ReadElementBody and ReadAttribute for nested blocks, and the depth test bounds that
    // recursion: 256 blocks may be open, the next one is refused.
    bool ReadElement(const char* pType, DmElementHandle_t* phElement, int* pnIndex)
    {
        *phElement = DMELEMENT_HANDLE_INVALID;
        *pnIndex = -1;
        if (s_Context.m_nDepth >= KV2_MAX_NESTING_DEPTH)
        {
            ReportError("Element blocks nested deeper than %d, stopping!", KV2_MAX_NESTING_DEPTH);
            return false;
        }
        // The element exists before its body is read, with an empty name and a provisional id; the
        // file's own id and name arrive as entries of the block.
        const DmElementHandle_t h = g_pDataModel->CreateElement(pType, "", m_Owner.m_FileId);
        CDmElement* pElement = g_pDataModel->GetElement(h);
        if (!pElement)
        {
            ReportError("Element uses unknown element type %s\n", pType);
            return false;
        }
        // Callbacks stay off while the element is incomplete. Unserialize turns them on again
        // after the references are hooked up.
        pElement->DisableChangeCallbacks();
        // From here on the element is addressed by its map index, which stays the same when the
        // handle changes.
        const int nIndex = m_Owner.m_ElementMap.AddElement(pElement);
        *pnIndex = nIndex;
        // A parent enters the map before its children, so the root is the first block in the file.
        if (m_Owner.m_nRootIndex < 0)
            m_Owner.m_nRootIndex = nIndex;
        *phElement = h;

        // Types deeper than the stack are not recorded, though nesting itself may go on to
        // KV2_MAX_NESTING_DEPTH.
        if (s_Context.m_nDepth < KV2_CONTEXT_STACK)
            s_Context.m_Stack[s_Context.m_nDepth] = pElement->GetType();
        ++s_Context.m_nDepth;
        if (s_Context.m_nDepth - 1 > s_Context.m_nHighestDepthIndex)
            s_Context.m_nHighestDepthIndex = s_Context.m_nDepth - 1;
        const bool bOk = ReadElementBody(nIndex);
        // Must run on failure as well: Unserialize does not reset m_nDepth, and a leftover level
        // would count against the next file.
        --s_Context.m_nDepth;
        // The element may have been re-keyed to a reserved handle.
        const DmElementHandle_t hNow = m_Owner.m_ElementMap.GetElementHandle(nIndex);
        if (hNow != DMELEMENT_HANDLE_INVALID)
            *phElement = hNow;
        return bOk;
    }

    bool ReadElementBody(int nIndex)
    {
        if (ReadToken() != TOKEN_OPEN_BRACE)
        {
            ReportError("Expecting '{', didn't find it!");
            return false;
        }
        for (;;)
        {
            const TokenType_t t = ReadToken();
            if (t == TOKEN_CLOSE_BRACE)
                return true;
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
            // These two buffers of 256 bytes stay on the stack for every open block, which makes
            // 128 KB at the full 256 levels. Keep this in mind before raising either constant.
            char name[KV2_NAME_LENGTH];
            DecodeToken(name, sizeof(name));
            if (ReadToken() != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting attribute type for attribute %s, didn't find it!", name);
                return false;
            }
            char type[KV2_NAME_LENGTH];
            DecodeToken(type, sizeof(type));
            if (!ReadAttribute(nIndex, name, type))
                return false;
        }
    }

    CDmElement* Owner(int nIndex) { return m_Owner.m_ElementMap.GetElement(nIndex); }

    bool ReadAttribute(int nIndex, const char* pName, const char* pType)
    {
        // Tested before the type lookup, since an id goes into the element map and does not become
        // an attribute.
        if (!strcmp(pType, "elementid"))
        {
            if (ReadToken() != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting attribute type for attribute %s, didn't find it!", pName);
                return false;
            }
            // An id value under another name is read past and ignored.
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
            // The conflict mode decides what happens if the id is already taken. This can change
            // the handle behind nIndex, which is why ReadElement asks the map for it again after
            // the body.
            m_Owner.m_ElementMap.SetElementId(nIndex, id, m_Owner.m_nConflictMode);
            return true;
        }

        const int nType = g_pDataModel->GetAttributeTypeForName(pType);
        // A type name that is no attribute type is taken as the type of an inline element. A
        // misspelled attribute type therefore ends in an error about an element.
        if (nType == AT_UNKNOWN)
            return ReadInlineElement(nIndex, pName, pType);
        if (nType == AT_ELEMENT_ARRAY)
            return ReadElementArray(nIndex, pName);
        if (IsArrayType(nType))
            return ReadArray(nIndex, pName, DmAttributeTypeId_t(nType));
        return ReadScalar(nIndex, pName, DmAttributeTypeId_t(nType));
    }

    // The element the attribute belongs to; an element dropped for a loaded one still takes its
    // attributes until the file is hooked up.
    CDmAttribute* FindOrAdd(int nIndex, const char* pName, DmAttributeTypeId_t nType)
    {
        CDmElement* pOwner = Owner(nIndex);
        if (!pOwner)
            return nullptr;
        CDmAttribute* pAttr = pOwner->FindAttribute(pName);
        // Attributes made by the element's constructor are reused if the types agree. A mismatch
        // gives null, which the callers report as an error.
        if (pAttr)
            return pAttr->GetType() == nType ? pAttr : nullptr;
        return pOwner->AddAttribute(pName, nType);
    }

    bool ReadInlineElement(int nIndex, const char* pName, const char* pType)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, AT_ELEMENT);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of unknown type %s!\n", pName, pType);
            return false;
        }
        const DmAttrHandle_t hAttr = pAttr->GetHandle();
        DmElementHandle_t hChild;
        int nChildIndex;
        if (!ReadElement(pType, &hChild, &nChildIndex))
            return false;
        // Reading the child may have added attributes; look the attribute up again.
        if (CDmAttribute* p = g_pDataModel->GetAttribute(hAttr))
            p->SetValue<DmElementHandle_t>(hChild);
        return true;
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
            // Empty text means no element; the attribute keeps the value it has.
            if (!*pText)
                return true;
            DmUniqueId_t id;
            if (!ObjectIdFromString(&id, pText))
            {
                ReportError("Invalid format for element ID encountered for attribute \"%s\"", pName);
                return false;
            }
            // The target may come later in the text, so the id is noted now and resolved by
            // HookUpReferences.
            m_Owner.m_ElementMap.AddAttributeRefById(pAttr, id);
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
            const bool bOk = ReadTokenAsValue(nType == AT_STRING_ARRAY,
                                              [pAttr](CUtlByteBuffer& buf) { return pAttr->UnserializeElement(buf); });
            if (!bOk)
            {
                ReportError("Error reading in array attribute \"%s\" element %d", pName, i);
                return false;
            }
        }
    }

    // Hands the current token to read() as a text buffer: strings go with their escapes through the
    // string conversion, other values are decoded first.
    template <class ReadFn>
    bool ReadTokenAsValue(bool bString, ReadFn read)
    {
        // The string conversion is process-wide, so it is set just around the read call and
        // cleared afterwards.
        if (bString)
        {
            CUtlByteBuffer tok(m_pToken, m_nTokenLength, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
            SetStringValueConversion(m_pConv);
            const bool bOk = read(tok);
            SetStringValueConversion(nullptr);
            return bOk;
        }
        const char* pText = DecodeTokenScratch();
        // The extra byte takes in the terminator: "1 2 3" becomes a buffer of 6 bytes. The buffer
        // points into m_Scratch, so read must not decode another token.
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
        // For [ "a", ] item 1 finds the comma, then returns the closing bracket as its token,
        // which the callers refuse. For [ "a" ] item 1 meets the bracket first and the list is
        // done.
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

    bool ReadElementArray(int nIndex, const char* pName)
    {
        CDmAttribute* pAttr = FindOrAdd(nIndex, pName, AT_ELEMENT_ARRAY);
        if (!pAttr)
        {
            ReportError("Attempted to read an attribute (\"%s\") of an inappropriate type!\n", pName);
            return false;
        }
        // Kept as a handle, since reading nested blocks may invalidate the pointer; the loop looks
        // the attribute up again for each entry.
        const DmAttrHandle_t hAttr = pAttr->GetHandle();
        if (ReadToken() != TOKEN_OPEN_BRACKET)
        {
            ReportError("Expecting '[', didn't find it!");
            return false;
        }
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
                ReportError("Expecting element type, didn't find it!");
                return false;
            }
            char type[KV2_NAME_LENGTH];
            DecodeToken(type, sizeof(type));
            // The literal "element" announces an id; any other text is the type of a block that
            // follows inline.
            if (strcmp(type, "element") != 0)
            {
                DmElementHandle_t hChild;
                int nChildIndex;
                if (!ReadElement(type, &hChild, &nChildIndex))
                    return false;
                // Inline children, ids and empty entries are all passed to the map in file order.
                // Inline ones go by index, because the child's handle may have changed while it
                // was read.
                if (CDmAttribute* p = g_pDataModel->GetAttribute(hAttr))
                    m_Owner.m_ElementMap.AddArrayRefByIndex(p, nChildIndex);
                continue;
            }
            if (ReadToken() != TOKEN_DELIMITED_STRING)
            {
                ReportError("Expecting element reference, didn't find it!");
                return false;
            }
            const char* pText = DecodeTokenScratch();
            CDmAttribute* p = g_pDataModel->GetAttribute(hAttr);
            if (!*pText)
            {
                // Index -1 stands for an empty entry, which keeps its place in the array.
                if (p)
                    m_Owner.m_ElementMap.AddArrayRefByIndex(p, -1);
                continue;
            }
            DmUniqueId_t id;
            if (!ObjectIdFromString(&id, pText))
            {
                ReportError("Encountered invalid element ID data!");
                return false;
            }
            if (p)
                m_Owner.m_ElementMap.AddArrayRefById(p, id);
        }
    }

    CDmSerializerKeyValues2& m_Owner;
    const char* m_pData;
    int m_nSize;
    int m_nPos = 0;
    const char* m_pToken = nullptr;
    int m_nTokenLength = 0;
    CUtlCharConversion* m_pConv;
    CUtlVector<char> m_Scratch;
};

bool CDmSerializerKeyValues2::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    // Must be in place before the first attribute is written and stay until the last, as the
    // values' own Serialize methods depend on these settings.
    CValueSettingsScope settings(GetDefaultCStringConversion(), ",");
    CDmElementWriteDictionary dict;
    dict.BuildElementList(pRoot, m_bFlatMode);
    CWriter writer(buf, dict);
    for (int i = dict.FirstRootElement(); i >= 0; i = dict.NextRootElement(i))
    {
        writer.WriteElement(dict.GetElement(i), false);
        buf.PutChar('\n');
    }
    // Writing a deferred element can defer more, so the loop runs until the queue is empty. A
    // chain of 200 single children gives four top-level blocks, starting at elements 1, 65, 129
    // and 193.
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
    // The serializer is a shared static object, so what an earlier call left behind is replaced
    // before reading. A call must not start while another one on the same object is running.
    m_FileId = fileid;
    m_nConflictMode = idConflictResolution;
    const char* pFileName = g_pDataModel->GetFileName(fileid);
    s_Context.m_pFileName = pFileName ? pFileName : "NULL";
    s_Context.m_nHighestDepthIndex = 0;
    s_Context.m_nLine = 1;
    m_nRootIndex = -1;
    m_ElementMap.Clear();

    const int nRemaining = buf.GetBytesRemaining();
    // With no bytes left the reader gets an empty text, meets the end at once and creates no
    // elements.
    const char* pData = nRemaining > 0 ? static_cast<const char*>(buf.PeekGet(nRemaining)) : "";
    bool bOk = buf.IsValid() && pData != nullptr;
    if (bOk)
    {
        CReader reader(*this, pData, nRemaining > 0 ? nRemaining : 0);
        for (;;)
        {
            bool bEnd;
            if (!reader.ReadTopLevelElement(&bEnd))
            {
                bOk = false;
                break;
            }
            if (bEnd)
                break;
        }
        buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, reader.Consumed());
    }

    // From here to the final Clear the steps also run after a parse error, so that elements
    // already created get their callbacks back. References come first, so FinishUnserialization
    // sees them resolved.
    m_ElementMap.HookUpReferences();
    CDmElement* pRoot = m_ElementMap.GetElement(m_nRootIndex);
    *ppRoot = pRoot;
    for (int i = 0; i < m_ElementMap.ElementCount(); ++i)
    {
        if (CDmElement* pElement = m_ElementMap.GetElement(i))
        {
            pElement->EnableChangeCallbacks();
            pElement->FinishUnserialization();
        }
    }
    g_DmElementFramework.RemoveCleanElementsFromDirtyList();
    // Elements now belong to the data model; the map is emptied so that this static object keeps
    // no handles to them.
    m_ElementMap.Clear();
    m_FileId = DMFILEID_INVALID;
    m_nRootIndex = -1;

    // *ppRoot may already point to a partly read root here, so callers must go by the return
    // value.
    if (!bOk)
        return false;
    // Brings the elements from the source format version up to date. It receives ppRoot itself and
    // so can replace the root.
    return g_pDataModel->UpdateUnserializedElements(pSourceFormatName, nSourceFormatVersion, fileid,
                                                    idConflictResolution, ppRoot);
}

void InstallKeyValues2Serializer(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_KeyValues2Serializer);
    pDataModel->AddSerializer(&s_KeyValues2FlatSerializer);
}
