/*
 * Reads KeyValues text into a tree of data model elements and writes such a tree back as text.
 * Reading goes depth first: a section becomes an element, a key with a value becomes an attribute,
 * and nested sections are linked through the element array "subkeys", which the writer follows in
 * turn. Quoted values carry no type, so it is guessed from their text. Change callbacks stay off
 * from an element's creation until the whole tree is built; the list of created elements is what
 * switches them on again.
 */
#include "serializers/encodings/dmserializerkeyvalues.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/keyvalues.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
// One instance serves each read, and its element list and file id belong to the read in progress:
// a second read started on it meanwhile would clear that list.
CDmSerializerKeyValues s_KeyValuesSerializer;

// Once this many sections are open, WriteSections skips deeper ones with a warning, which bounds
// its recursion with WriteKeys.
constexpr int KEYVALUES_MAX_SECTION_DEPTH = 256;

bool IsBlank(char c)
{
    // The range runs from tab through newline, vertical tab and form feed to carriage return,
    // whatever the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One number token, wholly: digits with an optional sign, point and exponent. No "inf" or "nan".
bool ParseNumberToken(const char* pBegin, const char* pEnd, bool* pbInteger)
{
    const char* p = pBegin;
    if (p < pEnd && (*p == '+' || *p == '-'))
        ++p;
    // from_chars would accept "inf" and "nan", so the first character after the sign must be a
    // digit or a point. This also turns away "+-5", which would pass as -5 once the plus is
    // skipped.
    if (p >= pEnd || !((*p >= '0' && *p <= '9') || *p == '.'))
        return false;
    // from_chars takes no leading '+'.
    const char* pNumber = (*pBegin == '+') ? pBegin + 1 : pBegin;
    float f;
    // A number outside the float range, such as 1e50, sets ec and so counts as no number; the
    // caller then keeps the whole text as a string.
    const auto result = std::from_chars(pNumber, pEnd, f);
    if (result.ec != std::errc() || result.ptr != pEnd)
        return false;
    int n;
    // "12" is an integer. "1.5" stops at the point and "3000000000" overflows a 32-bit int, so
    // both are left as floats.
    const auto intResult = std::from_chars(pNumber, pEnd, n);
    *pbInteger = intResult.ec == std::errc() && intResult.ptr == pEnd;
    return true;
}
}  // namespace

// Counts the blank-separated tokens and gives up at the first that is no number. "7" gives an int,
// "7.5" a float, "1 2 3" a three-part vector, "1 2 x" a string.
DmAttributeTypeId_t GuessKeyValuesStringType(const char* pText)
{
    if (!pText)
        return AT_STRING;
    int nNumbers = 0;
    bool bInteger = false;
    const char* p = pText;
    for (;;)
    {
        while (*p && IsBlank(*p))
            ++p;
        if (!*p)
            break;
        const char* pStart = p;
        while (*p && !IsBlank(*p))
            ++p;
        // The count is tested before the token is parsed, so a fifth token of any kind makes the
        // text a string.
        if (nNumbers == 4 || !ParseNumberToken(pStart, p, &bInteger))
            return AT_STRING;
        ++nNumbers;
    }
    switch (nNumbers)
    {
    case 4:
        return AT_VECTOR4;
    case 3:
        return AT_VECTOR3;
    case 2:
        return AT_VECTOR2;
    case 1:
        // bInteger describes the last token parsed, so it says something about the whole text only
        // when there is just one.
        return bInteger ? AT_INT : AT_FLOAT;
    default:
        // Reached with no tokens at all: an empty or blank text is a string.
        return AT_STRING;
    }
}

namespace
{
// Numbers past the float range are read as 0, as the other readers read them, and reported once per
// file with the first place.
struct NonFiniteFloats_t
{
    // Out of line: rare, and kept out of the reading of every key.
    __attribute__((noinline)) void Note(const KeyValues* pKey, const KeyValues* pSection)
    {
        // The place is put together for the first such key alone; later ones only raise the count.
        if (m_nCount++ == 0)
            m_First = std::string("key \"") + pKey->GetName() + "\" of section \"" + pSection->GetName() + "\"";
    }

    int m_nCount = 0;
    std::string m_First;
};

// What ReadValueKey tells ReadSection. KEY_READ also covers a key dropped with a warning, since
// the section goes on after it; only KEY_READ_ENDS stops the read.
enum KeyRead_t
{
    KEY_READ,
    KEY_READ_AS_ZERO,  // a number past the float range
    KEY_READ_ENDS,     // the name table refused the key's name, and the data model says so
};

KeyRead_t ReadValueKey(CDmElement* pElement, KeyValues* pKey)
{
    char name[256];
    // The element's own name comes from its section, so a key called "name" is kept apart as
    // "_name". WriteKeys turns it back.
    if (!K_CompareStringsNoCase(pKey->GetName(), "name"))
        K_CopyString(name, "_name", sizeof(name));
    else
    {
        K_CopyString(name, pKey->GetName(), sizeof(name));
        // Folds ASCII letters only; bytes outside A to Z, UTF-8 sequences included, stay as they
        // are.
        for (char* c = name; *c; ++c)
        {
            if (*c >= 'A' && *c <= 'Z')
                *c = char(*c - 'A' + 'a');
        }
    }

    DmAttributeTypeId_t type = AT_UNKNOWN;
    switch (pKey->GetValueType())
    {
    case KeyValues::TYPE_STRING:
        type = GuessKeyValuesStringType(pKey->GetString());
        break;
    case KeyValues::TYPE_INT:
        type = AT_INT;
        break;
    case KeyValues::TYPE_FLOAT:
        type = AT_FLOAT;
        break;
    case KeyValues::TYPE_PTR:
        type = AT_VOID;
        break;
    case KeyValues::TYPE_COLOR:
        type = AT_COLOR;
        break;
    default:
        // Other value types leave AT_UNKNOWN, which yields no attribute and ends in the warning
        // below.
        break;
    }
    CDmAttribute* pAttr = type != AT_UNKNOWN ? pElement->FindOrAddAttribute(name, type) : nullptr;
    if (!pAttr)
    {
        // A missing attribute has two causes. A refused name or lack of memory must end the read,
        // so it is tested before the key is put down to a type mismatch and passed over.
        if (g_pDmSerializerServices->HasRefusedNameOrMemory())
            return KEY_READ_ENDS;
        Warning("Dm Unserialize: Attempted to read an attribute (\"%s\") of an inappropriate type!\n", name);
        return KEY_READ;
    }
    if (type == AT_STRING)
    {
        pAttr->SetValue<CUtlString>(CUtlString(pKey->GetString()));
        return KEY_READ;
    }
    const char* pText = pKey->GetString();
    // The size takes in the terminating zero.
    CUtlByteBuffer value(pText, K_StringLength(pText) + 1, CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    pAttr->Unserialize(value);
    // Vectors are typed so only when each number is a finite float; a lone number is typed by its
    // text alone.
    if (type == AT_FLOAT && !std::isfinite(*static_cast<const float*>(pAttr->GetValueUntyped())))
    {
        pAttr->SetValue(0.0f);
        return KEY_READ_AS_ZERO;
    }
    return KEY_READ;
}

// A quoted text as the keyvalues reader takes it back: that reader keeps backslashes as they
// stand, so only the quote, which would end the text early, gets a backslash.
void PutQuotedText(CUtlByteBuffer& buf, const char* pText)
{
    buf.PutChar('"');
    for (const char* p = pText ? pText : ""; *p;)
    {
        const char* pQuote = strchr(p, '"');
        const int nLength = pQuote ? int(pQuote - p) : K_StringLength(p);
        // Raw bytes: a newline inside the text must not pick up indentation.
        buf.PutBytes(p, nLength);
        if (!pQuote)
            break;
        // The quote goes out escaped and the scan resumes behind it: a"b is written as a, then \",
        // then b.
        buf.PutBytes("\\\"", 2);
        p = pQuote + 1;
    }
    // Raw as well, so that a text ending in a newline gets no indentation before its closing
    // quote.
    buf.PutBytes("\"", 1);
}

// The sections being written, outermost first: a section that holds itself is written once.
using SectionPath_t = CUtlVector<const CDmElement*>;

// Declared ahead because WriteKeys and WriteSections call each other, one round per level of
// nesting.
void WriteSections(CUtlByteBuffer& buf, const CDmAttribute* pArray, SectionPath_t& path);

void WriteKeys(CUtlByteBuffer& buf, const CDmElement* pElement, SectionPath_t& path)
{
    CUtlVector<const CDmAttribute*> attributes;
    for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
    {
        // The element's name is left out here because WriteSections has already written it as the
        // section's heading.
        if (!pAttr->IsNameAttribute() && !pAttr->IsFlagSet(FATTRIB_DONTSAVE))
            attributes.AddToTail(pAttr);
    }
    // Goes from the last collected to the first, so attributes chained as a, b, c are written c,
    // b, a.
    for (int i = attributes.Count() - 1; i >= 0; --i)
    {
        const CDmAttribute* pAttr = attributes[i];
        const int nType = pAttr->GetType();
        if (nType == AT_ELEMENT_ARRAY && !K_CompareStringsNoCase(pAttr->GetName(), "subkeys"))
        {
            WriteSections(buf, pAttr, path);
            continue;
        }
        const char* pKey = K_CompareStringsNoCase(pAttr->GetName(), "_name") ? pAttr->GetName() : "name";
        PutQuotedText(buf, pKey);
        buf.PutChar(' ');
        switch (nType)
        {
        case AT_ELEMENT:
        case AT_VOID:
        case AT_ELEMENT_ARRAY:
        case AT_STRING_ARRAY:
        case AT_TIME_ARRAY:
            Warning("KeyValues: Can't serialize attribute of type %s into KeyValues files!\n",
                    pAttr->GetTypeString());
            // The key is already out, so an empty value must follow; otherwise the next key would
            // be read as this one's value.
            buf.PutString("\"\"");
            break;
        case AT_INT:
        case AT_FLOAT:
        case AT_BOOL:
            pAttr->Serialize(buf);
            break;
        case AT_STRING:
            PutQuotedText(buf, pAttr->GetValue<CUtlString>().Get());
            break;
        default:
            // The remaining types go inside one pair of quotes, so that a value of several numbers
            // stays a single value when read.
            buf.PutChar('"');
            buf.Indent();
            pAttr->Serialize(buf);
            buf.Unindent();
            buf.PutChar('"');
            break;
        }
        buf.PutChar('\n');
    }
}

void WriteSections(CUtlByteBuffer& buf, const CDmAttribute* pArray, SectionPath_t& path)
{
    const CUtlVector<DmElementHandle_t>& array = ElementArrayValues(pArray);
    for (int i = 0; i < array.Count(); ++i)
    {
        const CDmElement* pElement = g_pDataModel->GetElement(array[i]);
        if (!pElement)
            continue;
        // The path holds only the sections now open. If A holds B and B holds A, the inner A is
        // found and skipped, while an element shared by two separate sections is written under
        // both.
        if (path.Find(pElement) >= 0 || path.Count() >= KEYVALUES_MAX_SECTION_DEPTH)
        {
            Warning("KeyValues: Section \"%s\" holds itself or is nested too deeply; not written\n", pElement->GetName());
            continue;
        }
        path.AddToTail(pElement);
        PutQuotedText(buf, pElement->GetName());
        buf.PutString("\n{\n");
        buf.Indent();
        WriteKeys(buf, pElement, path);
        buf.Unindent();
        buf.PutString("}\n");
        // Closes this section on the path; without it, a later sibling holding the same element
        // would be taken for a cycle.
        path.Remove(path.Count() - 1);
    }
}
}  // namespace

// Keeps the recursion over sections bounded by the nesting the KeyValues reader accepts. A section
// that cannot be read is left out; when the name table refused a name the whole read ends.
static DmElementHandle_t ReadSection(CUtlVector<DmElementHandle_t>& created, KeyValues* pSection, int nDepth,
                                     DmFileId_t fileid, NonFiniteFloats_t& nonFinite)
{
    // The element type depends on the section's name and its depth, with plain DmElement when the
    // data model names none.
    const char* pType = g_pDataModel->GetKeyValuesElementName(pSection->GetName(), nDepth);
    if (!pType)
        pType = "DmElement";
    const DmElementHandle_t h = g_pDataModel->CreateElement(pType, pSection->GetName(), fileid);
    CDmElement* pElement = g_pDataModel->GetElement(h);
    if (!pElement)
    {
        if (!g_pDmSerializerServices->HasRefusedNameOrMemory())
            Warning("KeyValues: Element uses unknown element type %s\n", pType);
        return DMELEMENT_HANDLE_INVALID;
    }
    pElement->DisableChangeCallbacks();
    // Listed before its keys are read, so that Unserialize switches its callbacks back on even if
    // reading stops halfway.
    created.AddToTail(h);

    for (KeyValues* pKey = pSection->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        // The element may be reached only through its handle: its attributes can move when added to.
        pElement = g_pDataModel->GetElement(h);
        if (!pElement)
            break;
        // TYPE_NONE marks a key without a value of its own, which is read as a nested section.
        if (pKey->GetValueType() != KeyValues::TYPE_NONE)
        {
            const KeyRead_t read = ReadValueKey(pElement, pKey);
            if (read == KEY_READ_ENDS)
                return DMELEMENT_HANDLE_INVALID;
            if (read == KEY_READ_AS_ZERO)
                nonFinite.Note(pKey, pSection);
            continue;
        }
        const DmElementHandle_t hChild = ReadSection(created, pKey, nDepth + 1, fileid, nonFinite);
        // Looked up afresh, because reading the child has created elements and attributes in the
        // meantime.
        pElement = g_pDataModel->GetElement(h);
        if (hChild == DMELEMENT_HANDLE_INVALID || !pElement)
        {
            if (g_pDmSerializerServices->HasRefusedNameOrMemory())
                return DMELEMENT_HANDLE_INVALID;
            // Only the unreadable child is lost; its siblings are still read.
            continue;
        }
        CDmAttribute* pSubkeys = pElement->FindOrAddAttribute("subkeys", AT_ELEMENT_ARRAY);
        if (pSubkeys)
            ElementArrayAddToTail(pSubkeys, hChild);
    }
    return h;
}

// Builds everything under a made-up "root" element whose "subkeys" hold the top-level sections.
// After a read that ends early, *ppRoot can still point to a partly filled root, so success is
// told by the return value alone.
bool CDmSerializerKeyValues::Unserialize(CUtlByteBuffer& buf, const char*, int, const char*, int, DmFileId_t fileid,
                                         DmIdConflictMode_t, CDmElement** ppRoot)
{
    *ppRoot = nullptr;
    m_FileId = fileid;
    KeyValues* pKeyValues = new KeyValues("keyvalues file");
    pKeyValues->LoadFromBuffer("keyvalues file", buf);

    m_ElementList.RemoveAll();
    const DmElementHandle_t hRoot = g_pDataModel->CreateElement("DmElement", "root", fileid);
    CDmElement* pRoot = g_pDataModel->GetElement(hRoot);
    // A root refused for lack of memory fails the read: it is not a file without elements.
    bool bOk = pRoot != nullptr;
    NonFiniteFloats_t nonFinite;
    if (pRoot)
    {
        pRoot->DisableChangeCallbacks();
        m_ElementList.AddToTail(hRoot);
        // Added up front, so a root without any sections still has the array.
        if (!pRoot->FindOrAddAttribute("subkeys", AT_ELEMENT_ARRAY) &&
            g_pDmSerializerServices->HasRefusedNameOrMemory())
            bOk = false;
        // Top-level sections are peers of the first one, chained by GetNextKey, and each starts at
        // depth 0.
        for (KeyValues* pSection = pKeyValues; bOk && pSection; pSection = pSection->GetNextKey())
        {
            const DmElementHandle_t h = ReadSection(m_ElementList, pSection, 0, fileid, nonFinite);
            if (h == DMELEMENT_HANDLE_INVALID && g_pDmSerializerServices->HasRefusedNameOrMemory())
            {
                bOk = false;
                break;
            }
            CDmElement* p = g_pDataModel->GetElement(hRoot);
            CDmAttribute* pSubkeys = p ? p->FindAttribute("subkeys") : nullptr;
            if (h != DMELEMENT_HANDLE_INVALID && pSubkeys)
                ElementArrayAddToTail(pSubkeys, h);
        }
        // Runs after the sections are linked, and after a failed read too, so no listed element
        // that still exists is left with its callbacks off.
        for (int i = 0; i < m_ElementList.Count(); ++i)
        {
            if (CDmElement* pElement = g_pDataModel->GetElement(m_ElementList[i]))
            {
                pElement->EnableChangeCallbacks();
                pElement->FinishUnserialization();
            }
        }
        g_DmElementFramework.RemoveCleanElementsFromDirtyList();
        m_ElementList.RemoveAll();
        *ppRoot = g_pDataModel->GetElement(hRoot);
    }

    if (nonFinite.m_nCount > 0)
        Warning("KeyValues %s: values that are no finite floats are read as 0 (%d in the file, the first is %s)\n",
                g_pDataModel->GetFileName(fileid), nonFinite.m_nCount, nonFinite.m_First.c_str());
    m_FileId = DMFILEID_INVALID;
    pKeyValues->Destroy();
    return bOk;
}

bool CDmSerializerKeyValues::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    // A null root writes nothing and counts as success.
    if (!pRoot)
        return true;
    if (const CDmAttribute* pSubkeys = pRoot->FindAttribute("subkeys"))
    {
        // The root is not on the path and gets no section: only its "subkeys" reach the file, and
        // its other attributes are not written.
        SectionPath_t path;
        if (pSubkeys->GetType() == AT_ELEMENT_ARRAY)
            WriteSections(buf, pSubkeys, path);
    }
    return buf.IsValid();
}

void InstallKeyValuesSerializer(IDataModel* pDataModel)
{
    // The data model is handed the address of a static object, which stays valid until the
    // program's static objects are destroyed.
    pDataModel->AddSerializer(&s_KeyValuesSerializer);
}
