/*
 * Writes the elements of one file in a compact binary form and reads versions 0 to 4 of it back.
 * The layout is a string table (from version 2 on), an element count, one header per element, then
 * one attribute block per element in the same order. Serialize collects the elements, fills the
 * table and writes these parts in turn; Unserialize hands the buffer to a CBinaryReader, whose
 * ReadStringTable must run before ReadElements. The stream does not give the byte length of a
 * value, so reading or skipping one must consume exactly what was written, or all that follows is
 * misread.
 */
#include "serializers/encodings/dmserializerbinary.h"

#include <cstring>
#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/strtools.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuckethash.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlnametable.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"
#include "serializers/encodings/dmelementdictionary.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
CDmSerializerBinary s_BinarySerializer;

constexpr int BINARY_CURRENT_VERSION = 4;
// Negative numbers stand in place of an element index: -1 is no element, and -2 is followed by the
// element's id as text.
constexpr int ELEMENT_INDEX_NULL = -1;
constexpr int ELEMENT_INDEX_EXTERNAL = -2;

// Writing ------------------------------------------------------------------------------------------

bool AddStrings(CUtlNameTable& table, const CDmElementWriteDictionary& dict)
{
    for (int i = 0; i < dict.Count(); ++i)
    {
        const CDmElement* pElement = dict.GetElement(i);
        if (table.AddString(pElement->GetTypeString()) == UTL_INVAL_NAME_ID ||
            table.AddString(pElement->GetName()) == UTL_INVAL_NAME_ID)
            return false;
        // Takes in unsaved attributes as well, so the table may hold strings no record refers to;
        // what matters is that no string looked up later is missing.
        for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            if (table.AddString(pAttr->GetName()) == UTL_INVAL_NAME_ID)
                return false;
            if (pAttr->GetType() == AT_STRING && table.AddString(pAttr->GetValue<CUtlString>().Get()) == UTL_INVAL_NAME_ID)
                return false;
        }
    }
    return true;
}

void PutIdText(CUtlByteBuffer& buf, const DmUniqueId_t& id)
{
    char text[64];
    ObjectIdToString(id, text, sizeof(text));
    // The marker tells ReadElementReference to take an id text next instead of an index.
    buf.PutInt(ELEMENT_INDEX_EXTERNAL);
    buf.PutString(text);
}

void PutElementReference(CUtlByteBuffer& buf, const CDmElementWriteDictionary& dict, const CDmElement* pOwner,
                         DmElementHandle_t h)
{
    const CDmElement* pElement = g_pDataModel->GetElement(h);
    if (pElement && pElement->GetFileId() == pOwner->GetFileId())
    {
        // Find gives -1 for an element that was not collected, which equals ELEMENT_INDEX_NULL and
        // reads back as none.
        buf.PutInt(dict.Find(pElement));
        return;
    }
    // Elements of other files, loaded or not, are named by their id.
    DmUniqueId_t id;
    if (g_pDmSerializerServices->GetReferencedElementId(h, &id))
        PutIdText(buf, id);
    else
        buf.PutInt(ELEMENT_INDEX_NULL);
}

// One record is a 16-bit name index, a type byte and the value, whose form depends on the type. A
// change here needs the matching change in ReadValue and SkipValue.
void WriteAttribute(CUtlByteBuffer& buf, CUtlNameTable& table, const CDmElementWriteDictionary& dict,
                    const CDmElement* pOwner, const CDmAttribute* pAttr)
{
    const int nType = pAttr->GetType();
    // The index is stored in 16 bits and read back unsigned: 40000 goes out as the short -25536,
    // and the uint16_t cast in ReadTableString makes it 40000 again.
    buf.PutShort(short(table.Find(pAttr->GetName())));
    buf.PutByte(uint8_t(nType));
    switch (nType)
    {
    case AT_ELEMENT:
        PutElementReference(buf, dict, pOwner, pAttr->GetValue<DmElementHandle_t>());
        return;
    case AT_STRING:
        buf.PutShort(short(table.Find(pAttr->GetValue<CUtlString>().Get())));
        return;
    case AT_ELEMENT_ARRAY:
    {
        const CUtlVector<DmElementHandle_t>& array = ElementArrayValues(pAttr);
        buf.PutInt(array.Count());
        for (int i = 0; i < array.Count(); ++i)
            PutElementReference(buf, dict, pOwner, array[i]);
        return;
    }
    default:
        break;
    }
    if (const int nSize = BulkArrayValueSize(nType))
    {
        // Value arrays are written as their memory image: one copy instead of a call per value.
        const int nCount = ArrayAttributeCount(pAttr);
        buf.PutInt(nCount);
        if (nCount > 0)
            buf.PutBytes(BulkArrayData(pAttr), nCount * nSize);
        return;
    }
    // Single values, and arrays without a bulk form, use the attribute's own format, which
    // Unserialize and SkipUnserialize take back in.
    pAttr->Serialize(buf);
}

// Reading ------------------------------------------------------------------------------------------

class CBinaryReader
{
public:
    CBinaryReader(CUtlByteBuffer& buf, int nVersion, DmFileId_t fileid, DmIdConflictMode_t mode)
        : m_Buf(buf), m_nVersion(nVersion), m_FileId(fileid), m_nMode(mode),
          m_Created(64, &EqualPlainKeys<DmElementHandle_t>, &HashPlainKey<DmElementHandle_t>)
    {
    }

    bool ReadStringTable()
    {
        // Versions 0 and 1 have no table; their strings stand inline.
        if (m_nVersion < 2)
            return true;
        // Versions 2 and 3 store a signed 16-bit count. Each entry takes at least its NUL, so the
        // bytes that remain bound the count before memory is reserved for it.
        const int nCount = m_nVersion >= 4 ? m_Buf.GetInt() : int(m_Buf.GetShort());
        if (!m_Buf.IsValid() || nCount < 0 || nCount > m_Buf.GetBytesRemaining())
            return Fail("CDmSerializerBinary: Bad string table size %d\n", nCount);
        if (!m_Strings.EnsureCapacity(nCount))
            return Fail("CDmSerializerBinary: No memory for a string table of %d entries\n", nCount);
        for (int i = 0; i < nCount; ++i)
        {
            const char* p;
            int nLen;
            if (!ReadRawString(&p, &nLen))
                return Fail("CDmSerializerBinary: String table entry %d is cut off\n", i);
            m_Strings.AddToTail(p);
        }
        return true;
    }

    bool ReadElements(CDmElement** ppRoot)
    {
        *ppRoot = nullptr;
        const int nElements = m_Buf.GetInt();
        if (!m_Buf.IsValid())
            return Fail("CDmSerializerBinary: File is cut off before the element count\n");
        // A file without elements is valid and has no root.
        if (nElements == 0)
            return true;
        // Every header takes at least 18 bytes; a count beyond what remains is a bad file.
        if (nElements < 0 || nElements > m_Buf.GetBytesRemaining() / 18)
            return Fail("CDmSerializerBinary: Bad element count %d\n", nElements);

        if (!m_Elements.EnsureCapacity(nElements))
            return Fail("CDmSerializerBinary: No memory for %d elements\n", nElements);
        // All headers come first, so each index has its handle before a block is read, and a
        // reference may point forward.
        for (int i = 0; i < nElements; ++i)
        {
            if (!ReadElementHeader())
                return false;
        }
        *ppRoot = g_pDataModel->GetElement(m_Elements[0]);

        for (int i = 0; i < nElements; ++i)
        {
            CDmElement* pElement = g_pDataModel->GetElement(m_Elements[i]);
            // A loaded element of another file may stand in for one read; the null pointer makes
            // ReadAttributes step over the block and leave that element's values alone.
            if (pElement && pElement->GetFileId() != m_FileId)
                pElement = nullptr;
            if (!ReadAttributes(pElement, i))
                return false;
        }

        // Callbacks of created elements stay off until all blocks are read, so they do not run on
        // elements that are only half filled.
        for (int i = 0; i < nElements; ++i)
        {
            CDmElement* pElement = g_pDataModel->GetElement(m_Elements[i]);
            if (pElement && pElement->GetFileId() == m_FileId)
            {
                pElement->EnableChangeCallbacks();
                pElement->FinishUnserialization();
            }
        }
        g_DmElementFramework.RemoveCleanElementsFromDirtyList();
        return m_Buf.IsValid();
    }

private:
    // Once a name or memory has been refused the read only unwinds: the data model names the cause.
    bool Fail(const char* pFmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (g_pDmSerializerServices->HasRefusedNameOrMemory())
            return false;
        char text[1024];
        va_list args;
        va_start(args, pFmt);
        vsnprintf(text, sizeof(text), pFmt, args);
        va_end(args);
        Warning("%s", text);
        return false;
    }

    // A NUL-terminated string in the buffer, whole; false when no NUL remains.
    bool ReadRawString(const char** ppString, int* pnLength)
    {
        // Nothing is consumed unless a NUL is found; then the position moves past it: "abc" gives
        // length 3 and advances 4.
        const int nRemaining = m_Buf.GetBytesRemaining();
        const char* p = nRemaining > 0 && m_Buf.IsValid() ? static_cast<const char*>(m_Buf.PeekGet(nRemaining)) : nullptr;
        const char* pEnd = p ? static_cast<const char*>(memchr(p, 0, size_t(nRemaining))) : nullptr;
        if (!pEnd)
            return false;
        *ppString = p;
        *pnLength = int(pEnd - p);
        m_Buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, *pnLength + 1);
        return true;
    }

    // An inline string, cut to nMaxKeep characters as the old versions did.
    bool ReadInlineString(std::string& out, int nMaxKeep)
    {
        const char* p;
        int nLen;
        if (!ReadRawString(&p, &nLen))
            return false;
        // Only the copy is cut, while the whole string has been consumed: a type of 600 characters
        // keeps 511 and moves the position on by 601.
        out.assign(p, size_t(nLen < nMaxKeep ? nLen : nMaxKeep));
        return true;
    }

    bool ReadTableString(const char** ppString)
    {
        const int nIndex = uint16_t(m_Buf.GetShort());
        if (!m_Buf.IsValid())
            return false;
        if (nIndex >= m_Strings.Count())
            return Fail("CDmSerializerBinary: String index %d is beyond the string table (%d strings)\n", nIndex,
                        m_Strings.Count());
        *ppString = m_Strings[nIndex];
        return true;
    }

    // Creates the element, or takes the loaded one in its place, and on success appends exactly
    // one handle. m_Elements must stay in step with the file's numbering, because references are
    // indices into it.
    bool ReadElementHeader()
    {
        std::string type;
        std::string name;
        const char* pType = nullptr;
        const char* pName = nullptr;
        bool bOk;
        // Type and name are both inline in versions 0 and 1; in 2 and 3 only the name is inline;
        // from 4 on both are table indices.
        if (m_nVersion < 2)
        {
            bOk = ReadInlineString(type, 511) && ReadInlineString(name, 2047);
            pType = type.c_str();
            pName = name.c_str();
        }
        else if (m_nVersion < 4)
        {
            bOk = ReadTableString(&pType) && ReadInlineString(name, 2047);
            pName = name.c_str();
        }
        else
        {
            bOk = ReadTableString(&pType) && ReadTableString(&pName);
        }
        DmUniqueId_t id;
        if (bOk)
            m_Buf.GetBytes(&id, sizeof(id));
        if (!bOk || !m_Buf.IsValid())
            return Fail("CDmSerializerBinary: Element header %d is bad or cut off\n", m_Elements.Count());

        DmElementHandle_t h = DMELEMENT_HANDLE_INVALID;
        // References inside the file go by index, so they still reach an element that gets a fresh
        // id, and no mapping of ids is needed.
        bool bFreshId = m_nMode == CR_FORCE_COPY;
        if (!bFreshId)
        {
            const DmElementHandle_t hLoaded = g_pDataModel->FindElement(id);
            // Only elements loaded before this read conflict; a repeated id inside the file gets a fresh one.
            if (hLoaded != DMELEMENT_HANDLE_INVALID)
            {
                if (m_Created.Find(hLoaded) != m_Created.INVALID_POSITION)
                    bFreshId = true;
                else
                {
                    switch (ResolveIdConflict(hLoaded, m_nMode))
                    {
                    case DMID_USE_LOADED:
                        // The loaded element takes this index, so none is created below.
                        h = hLoaded;
                        // Its block is read into it; a failed read puts its values back.
                        if (g_pDataModel->GetElement(h)->GetFileId() == m_FileId)
                            g_pDmSerializerServices->PreserveElementValues(h);
                        break;
                    // The loaded element has been set aside, so h stays invalid and the element is
                    // created below under the file's id.
                    case DMID_TAKE_ID:
                        break;
                    case DMID_FRESH_ID:
                        bFreshId = true;
                        break;
                    }
                }
            }
        }
        if (h == DMELEMENT_HANDLE_INVALID)
        {
            if (bFreshId)
                CreateObjectId(&id);
            h = g_pDataModel->CreateElement(pType, pName, m_FileId, &id);
            // An element of unknown type is created as a plain DmElement, so its attributes can
            // still be read. After a refused name or memory this second attempt is left out,
            // because the type was not the cause.
            if (h == DMELEMENT_HANDLE_INVALID && !g_pDmSerializerServices->HasRefusedNameOrMemory())
            {
                Warning("Binary: Element uses unknown element type %s\n", pType);
                h = g_pDataModel->CreateElement("DmElement", pName, m_FileId, &id);
            }
            CDmElement* pElement = g_pDataModel->GetElement(h);
            if (!pElement)
                return Fail("CDmSerializerBinary: Unable to create element %d\n", m_Elements.Count());
            pElement->DisableChangeCallbacks();
            // Remembered so that a later header with the same id is told apart from a clash with
            // an element loaded earlier.
            m_Created.Add(h);
        }
        m_Elements.AddToTail(h);
        return true;
    }

    bool ReadElementReference(DmElementHandle_t* ph)
    {
        *ph = DMELEMENT_HANDLE_INVALID;
        // Consumes four bytes, and for an external reference the id text too, so entries of an
        // element array have no fixed size; the 4 its callers pass to CheckCount is only the
        // minimum.
        const int i = m_Buf.GetInt();
        if (!m_Buf.IsValid())
            return false;
        if (i == ELEMENT_INDEX_EXTERNAL)
        {
            std::string text;
            if (!ReadInlineString(text, 39))
                return Fail("CDmSerializerBinary: Element id text is cut off\n");
            DmUniqueId_t id;
            ObjectIdFromString(&id, text.c_str());
            *ph = g_pDmSerializerServices->FindOrCreateElementHandle(id);
            return true;
        }
        if (i >= 0 && i < m_Elements.Count())
            *ph = m_Elements[i];
        else if (i != ELEMENT_INDEX_NULL && !m_bWarnedBadIndex)
        {
            // The rest of the file is still good: the reference reads as none, said once per file.
            Warning("CDmSerializerBinary: Element index %d lies outside the %d elements of the file; such "
                    "references are read as null\n",
                    i, m_Elements.Count());
            m_bWarnedBadIndex = true;
        }
        return true;
    }

    // Checks an array count read from the file against the bytes that remain. A negative count is
    // an empty array.
    bool CheckCount(int nCount, int nMinValueSize, const char* pName)
    {
        // With 12 bytes left and 4-byte values a count of 3 passes and 4 is refused, before memory
        // is reserved. Dividing what remains, instead of multiplying the count, keeps a huge count
        // from overflowing.
        if (nMinValueSize > 0 && nCount > m_Buf.GetBytesRemaining() / nMinValueSize)
            return Fail("CDmSerializerBinary: Bad array size %d of attribute '%s'\n", nCount, pName);
        return true;
    }

    int PeekArrayCount()
    {
        // Looks without moving, because the attribute's own reader takes the count again. With
        // fewer than four bytes left, the -1 passes CheckCount and the outcome is left to that
        // reader.
        const void* p = m_Buf.GetBytesRemaining() >= 4 ? m_Buf.PeekGet(4) : nullptr;
        if (!p)
            return -1;
        int32_t n;
        memcpy(&n, p, 4);
        return n;
    }

    // Steps over a value that has no attribute to go to; it must consume the same bytes ReadValue
    // would.
    bool SkipValue(int nType, const char* pName)
    {
        if (nType == AT_ELEMENT)
        {
            DmElementHandle_t h;
            return ReadElementReference(&h);
        }
        if (nType == AT_STRING && m_nVersion >= 4)
        {
            const char* p;
            return ReadTableString(&p);
        }
        if (nType == AT_ELEMENT_ARRAY)
        {
            const int n = m_Buf.GetInt();
            if (!m_Buf.IsValid() || !CheckCount(n, 4, pName))
                return false;
            for (int i = 0; i < n; ++i)
            {
                DmElementHandle_t h;
                if (!ReadElementReference(&h))
                    return false;
            }
            return true;
        }
        // The value size of these array types is not known here, so one byte each is the least
        // that can be demanded.
        if (IsArrayType(nType) && !CheckCount(PeekArrayCount(), 1, pName))
            return false;
        return CDmAttribute::SkipUnserialize(m_Buf, DmAttributeTypeId_t(nType)) && m_Buf.IsValid();
    }

    bool ReadValue(CDmAttribute* pAttr, int nType, const char* pName)
    {
        switch (nType)
        {
        case AT_ELEMENT:
        {
            DmElementHandle_t h;
            if (!ReadElementReference(&h))
                return false;
            pAttr->SetValue<DmElementHandle_t>(h);
            return true;
        }
        case AT_STRING:
            // From version 4 on the value is a table index; before that it stands inline in the
            // attribute's own format.
            if (m_nVersion >= 4)
            {
                const char* p = nullptr;
                if (!ReadTableString(&p))
                    return false;
                pAttr->SetValue<CUtlString>(CUtlString(p));
                return true;
            }
            return pAttr->Unserialize(m_Buf) && m_Buf.IsValid();
        case AT_ELEMENT_ARRAY:
        {
            const int n = m_Buf.GetInt();
            if (!m_Buf.IsValid() || !CheckCount(n, 4, pName))
                return false;
            // The file's entries replace what the element already had in the array, such as
            // defaults from its constructor.
            ElementArrayRemoveAll(pAttr);
            if (n > 0 && !ElementArrayEnsureCapacity(pAttr, n))
                return Fail("CDmSerializerBinary: No memory for %d values of attribute '%s'\n", n, pName);
            for (int i = 0; i < n; ++i)
            {
                DmElementHandle_t h;
                if (!ReadElementReference(&h))
                    return false;
                // A null reference is added too, so the array keeps the file's count and
                // positions.
                ElementArrayAddToTail(pAttr, h);
            }
            return true;
        }
        default:
            break;
        }
        if (const int nSize = BulkArrayValueSize(nType))
        {
            const int n = m_Buf.GetInt();
            if (!m_Buf.IsValid() || !CheckCount(n, nSize, pName))
                return false;
            // A negative count becomes 0 and empties the array, so null means failure only for a
            // positive n.
            void* pData = BulkArrayResize(pAttr, n > 0 ? n : 0);
            if (n > 0 && !pData)
                return Fail("CDmSerializerBinary: No memory for %d values of attribute '%s'\n", n, pName);
            // CheckCount has bounded n by the bytes that remain, so n * nSize fits an int and ends
            // within the buffer.
            if (n > 0)
                m_Buf.GetBytes(pData, n * nSize);
            return m_Buf.IsValid();
        }
        if (IsArrayType(nType) && !CheckCount(PeekArrayCount(), 1, pName))
            return false;
        return pAttr->Unserialize(m_Buf) && m_Buf.IsValid();
    }

    // pElement may be null: the values are then skipped, but names, types and counts are checked
    // the same way.
    bool ReadAttributes(CDmElement* pElement, int nElementIndex)
    {
        // A negative count is no attributes; a record takes at least three bytes.
        const int nAttributes = m_Buf.GetInt();
        // With 30 bytes left, 10 attributes are the most accepted.
        if (!m_Buf.IsValid() || nAttributes > m_Buf.GetBytesRemaining() / 3)
            return Fail("CDmSerializerBinary: Bad attribute count %d of element %d\n", nAttributes, nElementIndex);
        // Taken anew for each message: a "name" record in the block replaces the name's storage.
        const auto elementName = [pElement] { return pElement ? pElement->GetName() : ""; };

        std::string inlineName;
        for (int a = 0; a < nAttributes; ++a)
        {
            const char* pName = nullptr;
            if (m_nVersion < 2)
            {
                if (!ReadInlineString(inlineName, 1023))
                    return Fail("CDmSerializerBinary: Attribute name of element '%s' is cut off\n", elementName());
                // pName points into inlineName, so it is good only until the next attribute's name
                // is read.
                pName = inlineName.c_str();
            }
            else if (!ReadTableString(&pName))
                return Fail("CDmSerializerBinary: Bad attribute name in element '%s'\n", elementName());
            const int nType = m_Buf.GetByte();
            if (!m_Buf.IsValid())
                return Fail("CDmSerializerBinary: File is cut off in element '%s'\n", elementName());
            // Without a known type the length of the value is unknown, so the next record cannot
            // be found and the read has to end.
            if (nType < AT_FIRST_VALUE_TYPE || nType >= AT_TYPE_COUNT)
                return Fail("CDmSerializerBinary: Attribute '%s' of element '%s' has bad type %d\n", pName,
                            elementName(), nType);

            // Below version 3 this type number stood for an object id. The attribute is not
            // created, but the id's bytes must be consumed to reach the next record.
            if (nType == AT_TIME && m_nVersion < 3)
            {
                Warning("CDmSerializerBinary: Removing deprecated objectid attribute '%s' of element '%s'\n", pName,
                        elementName());
                DmUniqueId_t dropped;
                m_Buf.GetBytes(&dropped, sizeof(dropped));
                if (!m_Buf.IsValid())
                    return Fail("CDmSerializerBinary: File is cut off in element '%s'\n", elementName());
                continue;
            }

            CDmAttribute* pAttr = nullptr;
            if (pElement)
            {
                pAttr = pElement->FindAttribute(pName);
                if (pAttr && pAttr->GetType() != nType)
                {
                    Warning("CDmSerializerBinary: Attribute '%s' of element '%s' read as '%s' but expected '%s'\n",
                            pName, elementName(), CDmAttribute::GetTypeString(nType), pAttr->GetTypeString());
                    // The attribute already on the element keeps its type and value; the null
                    // pointer sends the file's value to SkipValue, and reading goes on with the
                    // next record.
                    pAttr = nullptr;
                }
                else if (!pAttr)
                {
                    pAttr = pElement->AddAttribute(pName, DmAttributeTypeId_t(nType));
                    if (!pAttr)
                    {
                        if (!g_pDmSerializerServices->HasRefusedNameOrMemory())
                            Warning("CDmSerializerBinary: Unknown error reading '%s' attribute '%s' of element "
                                    "'%s'\n",
                                    CDmAttribute::GetTypeString(nType), pName, elementName());
                        return false;
                    }
                }
            }
            const bool bOk = pAttr ? ReadValue(pAttr, nType, pName) : SkipValue(nType, pName);
            if (!bOk || !m_Buf.IsValid())
                return Fail("CDmSerializerBinary: Bad value of attribute '%s' of element '%s'\n", pName,
                            elementName());
        }
        return true;
    }

    CUtlByteBuffer& m_Buf;
    int m_nVersion;
    DmFileId_t m_FileId;
    DmIdConflictMode_t m_nMode;
    CUtlVector<const char*> m_Strings;  // point into the buffer, which outlives the read
    CUtlVector<DmElementHandle_t> m_Elements;
    CUtlGrowingBucketHash<DmElementHandle_t> m_Created;
    bool m_bWarnedBadIndex = false;
};
}  // namespace

// All strings are gathered before the first byte is written, so a table that cannot be filled
// leaves buf untouched. A null root gives an empty list and a file with no elements, which
// ReadElements accepts.
bool CDmSerializerBinary::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    CDmElementWriteDictionary dict;
    // Flat mode makes each collected element root-level, so the RootElementCount written below
    // equals dict.Count(), the number of headers and blocks.
    dict.BuildElementList(pRoot, true);

    CUtlNameTable table(0, 16, false);
    const long long nRefusedBefore = MemAlloc_RefusedCount();
    if (!AddStrings(table, dict))
    {
        // A table that memory ran out for is not full; the data model says what happened.
        if (MemAlloc_RefusedCount() == nRefusedBefore)
            Warning("CDmSerializerBinary: More than %d distinct strings; the file cannot be written\n", 0xffff);
        return false;
    }

    const int nStrings = table.GetNumStrings();
    buf.PutInt(nStrings);
    // Written in id order, since the reader takes an entry's position as its index.
    for (int i = 0; i < nStrings; ++i)
        buf.PutString(table.String(UtlNameId_t(i)));

    buf.PutInt(dict.RootElementCount());
    for (int i = 0; i < dict.Count(); ++i)
    {
        const CDmElement* pElement = dict.GetElement(i);
        buf.PutShort(short(table.Find(pElement->GetTypeString())));
        buf.PutShort(short(table.Find(pElement->GetName())));
        buf.PutBytes(&pElement->GetId(), sizeof(DmUniqueId_t));
    }

    CUtlVector<const CDmAttribute*> attributes;
    for (int i = 0; i < dict.Count(); ++i)
    {
        const CDmElement* pElement = dict.GetElement(i);
        attributes.RemoveAll();
        for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            // The header already holds the element's name, so the name attribute gets no record.
            if (!pAttr->IsNameAttribute() && !pAttr->IsFlagSet(FATTRIB_DONTSAVE))
                attributes.AddToTail(pAttr);
        }
        buf.PutInt(attributes.Count());
        // The list starts at the most recently added attribute, so it is written backwards: with
        // a, b and c added in that order, FirstAttribute gives c first and the file holds a, b, c.
        // A reader that adds them in file order rebuilds the same list.
        for (int a = attributes.Count() - 1; a >= 0; --a)
            WriteAttribute(buf, table, dict, pElement, attributes[a]);
    }
    return buf.IsValid();
}

bool CDmSerializerBinary::Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                                      const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                                      DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot)
{
    *ppRoot = nullptr;
    if (!pEncodingName || K_CompareStringsNoCase(pEncodingName, GetName()) != 0)
        return false;
    // Refused before a byte is read, since the layout depends on the version.
    if (nEncodingVersion < 0 || nEncodingVersion > BINARY_CURRENT_VERSION)
    {
        const char* pFileName = g_pDataModel->GetFileName(fileid);
        Warning("Unserialize: binary encoding version %d of file \"%s\" is not one this program reads (0 to %d)!\n",
                nEncodingVersion, pFileName ? pFileName : "", BINARY_CURRENT_VERSION);
        return false;
    }

    CBinaryReader reader(buf, nEncodingVersion, fileid, idConflictResolution);
    if (!reader.ReadStringTable() || !reader.ReadElements(ppRoot))
        return false;
    // Runs only after a complete read, and its result becomes the result of the call.
    return g_pDataModel->UpdateUnserializedElements(pSourceFormatName, nSourceFormatVersion, fileid,
                                                    idConflictResolution, ppRoot);
}

void InstallBinarySerializer(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_BinarySerializer);
}
