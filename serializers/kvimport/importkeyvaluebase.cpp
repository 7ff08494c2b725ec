/*
 * Shared ground for the encodings based on keyvalues text. On reading, Unserialize parses the
 * buffer into a key tree and passes it to the derived class, which creates elements through
 * CreateDmElement and fills them with the Add functions; between BeginConversion and EndConversion
 * the created handles are recorded so that a failed import can be undone. On writing, the Print
 * functions emit quoted pairs, and a refused text is remembered until WriteSucceeded is asked.
 * Encodings that add nothing but element types hand the whole job to the "keyvalues" encoding
 * instead.
 */
#include "serializers/kvimport/importkeyvaluebase.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/color.h"
#include "foundation/keyvalues.h"
#include "foundation/saturate.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlstring.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmserializerutils.h"

// Text helpers ------------------------------------------------------------------------------------

void OpenKeyValuesBlock(CUtlByteBuffer& buf)
{
    // The brace goes out before the indentation rises, so it lines up with the block's name.
    buf.PutString("{\n");
    buf.Indent();
}

void CloseKeyValuesBlock(CUtlByteBuffer& buf)
{
    // Lowered first, so the closing brace lines up with the opening one. Each call must pair with
    // an earlier Indent.
    buf.Unindent();
    buf.PutString("}\n");
}

bool PutKeyValuesQuotedText(CUtlByteBuffer& buf, const char* pText)
{
    if (!pText)
        pText = "";
    // The text is read back with escapes off, so a quote inside it would end the value early. Such
    // text is refused before anything is written; null is written as "".
    if (strchr(pText, '"'))
        return false;
    // Raw bytes after the first: a newline inside the text must not pick up indentation.
    buf.PutChar('"');
    buf.PutBytes(pText, int(strlen(pText)));
    buf.PutBytes("\"", 1);
    return true;
}

void FormatFloatText(float flValue, const char* pFormat, char* pOut, int nOutSize)
{
    // The caller's format is kept only if the text reads back to the very same bits. With "%f",
    // 0.1f gives "0.100000" and passes, but 1e-7f gives "0.000000", reads back as 0 and is written
    // as "1.00000001e-07" instead. Nine significant digits are enough to tell any two finite
    // floats apart.
    K_FormatString(pOut, nOutSize, pFormat, double(flValue));
    const float flBack = strtof_l(pOut, nullptr, K_ClassicLocale());
    if (memcmp(&flBack, &flValue, sizeof(float)) != 0)
        K_FormatString(pOut, nOutSize, "%.9g", double(flValue));
}

const char* KeyValueText(KeyValues* pKey, char* pScratch, int nScratchSize)
{
    // Floats are formatted here so that their text reads back exactly. The result then points into
    // pScratch and lasts only as long as that buffer.
    if (pKey->GetValueType() == KeyValues::TYPE_FLOAT)
    {
        FormatFloatText(pKey->GetFloat(), "%f", pScratch, nScratchSize);
        return pScratch;
    }
    return pKey->GetString(nullptr, "");
}

int ScanNumberText(const char* pText, const char* pFormat, float* pFloats, int* pInts, const char** ppEnd)
{
    // Matches text against a small scanf-like format of %f, %d, white space and literal
    // characters, and returns how many numbers were read. The caller's arrays need a place for
    // each %f and %d. For "[1 2 x" with "[%f %f %f]" the third number fails, so the result is 2
    // and the end pointer stands at "x".
    const char* p = pText;
    int nValues = 0;
    int nFloats = 0;
    int nInts = 0;
    for (const char* f = pFormat; *f; ++f)
    {
        if (K_IsWhitespace(*f))
        {
            // White space in the format matches any run in the text, including none.
            while (K_IsWhitespace(*p))
                ++p;
            continue;
        }
        if (f[0] == '%' && (f[1] == 'f' || f[1] == 'd'))
        {
            char* pStop = nullptr;
            if (f[1] == 'f')
            {
                // The classic locale keeps the decimal point a dot, whatever locale the process
                // has set.
                const float flValue = strtof_l(p, &pStop, K_ClassicLocale());
                // Nothing was consumed, so there is no number here; the values already stored stay
                // valid.
                if (pStop == p)
                    break;
                pFloats[nFloats++] = flValue;
            }
            else
            {
                const long long nValue = strtoll(p, &pStop, 10);
                if (pStop == p)
                    break;
                // Values beyond the int range are clamped: 3000000000 is stored as 2147483647.
                pInts[nInts++] = SaturateToInt32(nValue);
            }
            p = pStop;
            ++nValues;
            // Steps over the '%'; the loop's own increment then steps over the letter.
            ++f;
            continue;
        }
        // A literal must match exactly, and the end of the text matches none. A mismatch after the
        // last number does not lower the count, so a caller that cares about trailing characters
        // has to look at the end pointer.
        if (*p != *f)
            break;
        ++p;
    }
    if (ppEnd)
        *ppEnd = p;
    return nValues;
}

// Reading -----------------------------------------------------------------------------------------

bool CImportKeyValueBase::Unserialize(CUtlByteBuffer& buf, const char*, int, const char*, int, DmFileId_t fileid,
                                      DmIdConflictMode_t, CDmElement** ppRoot)
{
    *ppRoot = nullptr;
    // Used for messages only, and never left null so that they can print it directly.
    const char* pFileName = g_pDataModel->GetFileName(fileid);
    m_pFileName = pFileName ? pFileName : "";

    // Quoted text is read as it stands, escapes off, as the tools that write these files mean it: a
    // value may end in a backslash (C:\maps\) or hold two in a row.
    KeyValues* pKeyValues = new KeyValues("zef file");
    int nErrors;
    {
        // The counter's scope covers just the load, so its count is taken before the block ends.
        CKeyValuesErrorCount errors;
        pKeyValues->LoadFromBuffer("zef file", buf);
        nErrors = errors.Count();
    }
    if (nErrors > 0)
    {
        Warning("%s: the keyvalues text has errors; nothing was imported\n", m_pFileName);
    }
    else
    {
        // CreateDmElement puts new elements into this file, so the id has to be set before the
        // conversion starts and is withdrawn after it.
        m_FileId = fileid;
        *ppRoot = UnserializeFromKeyValues(pKeyValues);
        m_FileId = DMFILEID_INVALID;
    }
    // The tree is needed until the conversion is over, and is released whether or not it
    // succeeded.
    pKeyValues->Destroy();
    m_pFileName = "";
    return *ppRoot != nullptr;
}

void CImportKeyValueBase::BeginConversion()
{
    // Forgets the handles of any earlier run without destroying their elements.
    m_CreatedElements.RemoveAll();
}

CDmElement* CImportKeyValueBase::EndConversion(CDmElement* pRoot)
{
    // A null root is the sign of failure: all elements recorded since BeginConversion are then
    // destroyed, newest first. Otherwise they live on and only the record is cleared.
    if (!pRoot)
    {
        for (int i = m_CreatedElements.Count() - 1; i >= 0; --i)
            g_pDataModel->DestroyElement(m_CreatedElements[i]);
    }
    m_CreatedElements.RemoveAll();
    return pRoot;
}

CDmElement* CImportKeyValueBase::CreateDmElement(const char* pElementType, const char* pElementName,
                                                 const DmUniqueId_t* pId)
{
    const DmElementHandle_t h = g_pDataModel->CreateElement(pElementType, pElementName, m_FileId, pId);
    CDmElement* pElement = g_pDataModel->GetElement(h);
    if (!pElement)
    {
        // When a name or memory was refused the type is not to blame, so the message about an
        // unknown type is held back.
        if (!NameOrMemoryRefused())
            Warning("%s: Element uses unknown element type %s\n", m_pFileName, pElementType);
        return nullptr;
    }
    // Recorded for EndConversion; an element created by another route would survive a failed
    // import.
    m_CreatedElements.AddToTail(h);
    return pElement;
}

bool CImportKeyValueBase::NameOrMemoryRefused()
{
    return g_pDmSerializerServices->HasRefusedNameOrMemory();
}

const char* EntityBlockElementType(const char* pszKeyName, int iNestingLevel, int nEntityLevel)
{
    // Only the first six characters are compared, so a key such as "entity_12" matches too. Level
    // 0 is a top-level block, level 1 a block directly inside one.
    return iNestingLevel == nEntityLevel && !K_CompareStringsN(pszKeyName, "entity", 6) ? "DmeCommentaryNodeEntity"
                                                                                        : nullptr;
}

bool IsKeyNamed(const char* pName, const char* pWanted)
{
    return !K_CompareStringsNoCase(pName, pWanted);
}

template <class T>
bool SetImportedValue(CDmElement* pElement, const char* pName, const T& value, int nFlags)
{
    // The type id is derived from T, so the attribute's type and the value set below cannot
    // disagree.
    CDmAttribute* pAttribute = pElement->FindOrAddAttribute(pName, CDmAttributeInfo<T>::ATTRIBUTE_TYPE);
    if (!pAttribute)
        return false;
    pAttribute->SetValue(value);
    // Adds to the flags the attribute already has; passing 0 changes none.
    pAttribute->AddFlag(nFlags);
    return true;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. A further type needs its own line.
template bool SetImportedValue<bool>(CDmElement*, const char*, const bool&, int);
template bool SetImportedValue<int>(CDmElement*, const char*, const int&, int);
template bool SetImportedValue<float>(CDmElement*, const char*, const float&, int);
template bool SetImportedValue<CUtlString>(CDmElement*, const char*, const CUtlString&, int);
template bool SetImportedValue<Color>(CDmElement*, const char*, const Color&, int);
template bool SetImportedValue<Vector2D>(CDmElement*, const char*, const Vector2D&, int);
template bool SetImportedValue<Vector>(CDmElement*, const char*, const Vector&, int);
template bool SetImportedValue<Vector4D>(CDmElement*, const char*, const Vector4D&, int);
template bool SetImportedValue<KMatrix>(CDmElement*, const char*, const KMatrix&, int);

namespace
{
// A key's value read as the adders' types.
void ReadKeyValue(KeyValues* pKey, bool* pValue)
{
    *pValue = pKey->GetInt() != 0;
}

void ReadKeyValue(KeyValues* pKey, int* pValue)
{
    *pValue = pKey->GetInt(nullptr, 0);
}

void ReadKeyValue(KeyValues* pKey, float* pValue)
{
    *pValue = pKey->GetFloat(nullptr, 0.0f);
}

void ReadKeyValue(KeyValues* pKey, CUtlString* pValue)
{
    // Room for the longest "%f" text of a finite float: a sign, 39 digits, the point and 6
    // decimals make 47 characters.
    char scratch[64];
    pValue->Set(KeyValueText(pKey, scratch, sizeof(scratch)));
}

template <class T>
T DefaultValue(const T* pDefault)
{
    return *pDefault;
}

CUtlString DefaultValue(const char* pDefault)
{
    // For strings the default is the text itself. Being no template, this overload is preferred
    // over the one above for a const char*.
    return CUtlString(pDefault);
}

// The shared steps of the adders: find the key, read it or take the default, set and flag.
template <class T, class D>
bool AddTypedAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName, D pDefault, int nFlags)
{
    if (!pElement || !pKeyValues)
        return false;
    // A key that is present wins over the default. With neither key nor default the element is
    // left untouched and the result is still true, so false means a null argument or an attribute
    // that could not be set.
    T value{};
    if (KeyValues* pKey = pKeyValues->FindKey(pKeyName, false))
        ReadKeyValue(pKey, &value);
    else if (pDefault)
        value = DefaultValue(pDefault);
    else
        return true;
    return SetImportedValue(pElement, pKeyName, value, nFlags);
}
}  // namespace

bool CImportKeyValueBase::AddBoolAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                           const bool* pDefault)
{
    return AddTypedAttribute<bool>(pElement, pKeyValues, pKeyName, pDefault, 0);
}

bool CImportKeyValueBase::AddIntAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                          const int* pDefault)
{
    // The plain adders are the flagged ones with no flags, so both kinds share the same handling
    // of keys and defaults.
    return AddIntAttributeFlags(pElement, pKeyValues, pKeyName, 0, pDefault);
}

bool CImportKeyValueBase::AddFloatAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                            const float* pDefault)
{
    return AddFloatAttributeFlags(pElement, pKeyValues, pKeyName, 0, pDefault);
}

bool CImportKeyValueBase::AddStringAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                             const char* pDefault)
{
    return AddStringAttributeFlags(pElement, pKeyValues, pKeyName, 0, pDefault);
}

bool CImportKeyValueBase::AddIntAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                               int nFlags, const int* pDefault)
{
    return AddTypedAttribute<int>(pElement, pKeyValues, pKeyName, pDefault, nFlags);
}

bool CImportKeyValueBase::AddFloatAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                                                 int nFlags, const float* pDefault)
{
    return AddTypedAttribute<float>(pElement, pKeyValues, pKeyName, pDefault, nFlags);
}

bool CImportKeyValueBase::AddStringAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues,
                                                  const char* pKeyName, int nFlags, const char* pDefault)
{
    return AddTypedAttribute<CUtlString>(pElement, pKeyValues, pKeyName, pDefault, nFlags);
}

void CImportKeyValueBase::ResolveRecursive(CDmElement* pElement)
{
    if (!pElement)
        return;
    // An element is resolved before those it refers to. The walk keeps no record of where it has
    // been, so the elements must not form a cycle, and one that is referred to twice is resolved
    // twice.
    pElement->Resolve();
    for (CDmAttribute* pAttribute = pElement->FirstAttribute(); pAttribute; pAttribute = pAttribute->NextAttribute())
    {
        if (pAttribute->GetType() == AT_ELEMENT)
        {
            // A handle that leads to no element gives null, which the check at the top turns into
            // a no-op.
            ResolveRecursive(g_pDataModel->GetElement(pAttribute->GetValue<DmElementHandle_t>()));
        }
        else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
        {
            const CUtlVector<DmElementHandle_t>& array = ElementArrayValues(pAttribute);
            for (int i = 0; i < array.Count(); ++i)
                ResolveRecursive(g_pDataModel->GetElement(array[i]));
        }
    }
}

// Writing -----------------------------------------------------------------------------------------

namespace
{
// The attribute when the element has it with that type.
const CDmAttribute* TypedAttribute(const CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    // A null element, a missing attribute and one of another type all give null, so the Print
    // functions write nothing for them.
    const CDmAttribute* pAttribute = pElement ? pElement->FindAttribute(pName) : nullptr;
    return pAttribute && pAttribute->GetType() == type ? pAttribute : nullptr;
}
}  // namespace

void CImportKeyValueBase::PrintBoolAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName)
{
    if (const CDmAttribute* pAttribute = TypedAttribute(pElement, pAttributeName, AT_BOOL))
    {
        PutQuotedText(outBuf, pAttributeName);
        // Matches the reading side, where any non-zero integer counts as true.
        outBuf.Printf(" \"%d\"\n", pAttribute->GetValue<bool>() ? 1 : 0);
    }
}

void CImportKeyValueBase::PrintIntAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName)
{
    if (const CDmAttribute* pAttribute = TypedAttribute(pElement, pAttributeName, AT_INT))
    {
        PutQuotedText(outBuf, pAttributeName);
        outBuf.Printf(" \"%d\"\n", pAttribute->GetValue<int>());
    }
}

void CImportKeyValueBase::PrintFloatAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf,
                                              const char* pAttributeName)
{
    if (const CDmAttribute* pAttribute = TypedAttribute(pElement, pAttributeName, AT_FLOAT))
    {
        // Large enough for the longest "%.10f" text of a finite float: a sign, 39 digits, the
        // point and 10 decimals make 51 characters.
        char text[64];
        FormatFloatText(pAttribute->GetValue<float>(), "%.10f", text, sizeof(text));
        PutQuotedText(outBuf, pAttributeName);
        outBuf.Printf(" \"%s\"\n", text);
    }
}

void CImportKeyValueBase::PrintStringAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf,
                                               const char* pAttributeName, bool bSkipEmpty, bool bPrintValueOnly)
{
    const CDmAttribute* pAttribute = TypedAttribute(pElement, pAttributeName, AT_STRING);
    if (!pAttribute)
        return;
    const char* pValue = pAttribute->GetValue<CUtlString>().Get();
    // Without bSkipEmpty an empty string is still written, as a name with "".
    if (bSkipEmpty && !*pValue)
        return;
    // bPrintValueOnly drops the name, but the value keeps its quotes and its line end.
    if (!bPrintValueOnly)
    {
        PutQuotedText(outBuf, pAttributeName);
        outBuf.PutChar(' ');
    }
    PutQuotedText(outBuf, pValue);
    outBuf.PutChar('\n');
}

void CImportKeyValueBase::PutQuotedText(CUtlByteBuffer& buf, const char* pText)
{
    if (PutKeyValuesQuotedText(buf, pText))
        return;
    // Nothing is put in the text's place and writing carries on, so further refusals are reported
    // as well; the flag makes WriteSucceeded return false at the end.
    Warning("%s: text holding a double quote cannot be written: %s\n", GetName(), pText);
    m_bTextRefused = true;
}

bool CImportKeyValueBase::WriteSucceeded(const CUtlByteBuffer& buf) const
{
    // Meant to be asked after the last write, since either a buffer error or a refused text may
    // come up at any point before it.
    return buf.IsValid() && !m_bTextRefused;
}

// Through the "keyvalues" encoding ----------------------------------------------------------------

bool CImportKeyValueBase::UnserializeThroughKeyValues(IElementForKeyValueCallback* pCallback, CUtlByteBuffer& buf,
                                                      int nEncodingVersion, const char* pSourceFormatName,
                                                      int nSourceFormatVersion, DmFileId_t fileid,
                                                      DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot)
{
    *ppRoot = nullptr;
    IDmSerializer* pKeyValues = g_pDataModel->FindSerializer("keyvalues");
    if (!pKeyValues)
        return false;
    // The callback belongs to the data model and not to this call, so it is in place only while
    // the text is read. It is cleared before the result is returned, on failure too; otherwise
    // later "keyvalues" reads would go on using it.
    g_pDataModel->SetKeyValuesElementCallback(pCallback);
    // The encoding is told its own name, "keyvalues", and not the name of the importer that
    // forwards to it.
    const bool bOk = pKeyValues->Unserialize(buf, "keyvalues", nEncodingVersion, pSourceFormatName,
                                             nSourceFormatVersion, fileid, idConflictResolution, ppRoot);
    g_pDataModel->SetKeyValuesElementCallback(nullptr);
    return bOk;
}

bool CImportKeyValueBase::SerializeThroughKeyValues(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    IDmSerializer* pKeyValues = g_pDataModel->FindSerializer("keyvalues");
    // Writing needs no callback, as that only picks element types while reading. False when no
    // "keyvalues" encoding is registered.
    return pKeyValues && pKeyValues->Serialize(buf, pRoot);
}
