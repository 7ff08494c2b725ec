/*
 * Reads a KMF map's KeyValues tree into elements and writes such elements back as text. On
 * reading, the root gets two arrays: "entities" for the entity blocks and "other" for the
 * remaining top-level blocks, whose nested blocks go down through "subkeys" arrays. Entity values
 * become typed attributes, while values in plain blocks stay strings. Writing walks the same
 * arrays in a fixed block order, so the place of entities among the other blocks is not kept from
 * the file. One static importer does both jobs, so the highest id and the path of open blocks are
 * members that must be reset at the start of each read or write.
 */
#include "serializers/kvimport/importkmf.h"

#include <algorithm>
#include <initializer_list>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "foundation/color.h"
#include "foundation/keyvalues.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlstring.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
// The single importer object; static, so the pointer given to the data model stays good. Its
// members carry over from one call to the next, hence the resets in ReadMap and Serialize.
CImportKMF s_ImportKMF;

// Deeper blocks than this are refused when writing, as the reader refuses them.
constexpr int KMF_MAX_WRITE_DEPTH = 256;

// These lists choose which blocks a pass writes, not their order: within a pass, blocks keep their
// array order. Each list ends in nullptr, which is what stops IsInList.
const char* const kBlocksBeforeEntities[] = {"versioninfo", "visgroups", "viewsettings", "world", nullptr};
const char* const kBlocksAfterEntities[] = {"cameras", "cordon", "hidden", nullptr};
// Must stay the union of the two lists above. A name only here would be skipped by all three
// passes and lost; a name missing here but present above would be written twice.
const char* const kKnownBlocks[] = {"versioninfo", "visgroups", "viewsettings", "world", "cameras", "cordon", "hidden",
                                    nullptr};
// Keys of an editor block that have their own typed handling. ReadEditor and WriteEditor both pass
// over them in their loops for leftover keys, so a name added here needs its own read and write
// there.
const char* const kEditorKeys[] = {"color", "id", "comments", "visgroupshown", "visgroupautoshown", nullptr};

bool IsInList(const char* pName, const char* const* ppNames)
{
    for (; *ppNames; ++ppNames)
    {
        if (IsKeyNamed(pName, *ppNames))
            return true;
    }
    return false;
}

// A key "name" would rename the element that holds it; it is kept as "__name".
const char* AttributeNameForKey(const char* pKeyName)
{
    // Gives back either the caller's pointer or a literal, never a copy, so the result lives only
    // as long as the name passed in.
    return IsKeyNamed(pKeyName, "name") ? "__name" : pKeyName;
}

// The way back for AttributeNameForKey: "__name" is written as "name". Change the two together, or
// a key comes back under another name.
const char* KeyNameForAttribute(const char* pAttributeName)
{
    return IsKeyNamed(pAttributeName, "__name") ? "name" : pAttributeName;
}

int ClampToByte(int n)
{
    return std::clamp(n, 0, 255);
}

// The rest of the text after reading stopped holds nothing but white space.
bool OnlyBlanksFollow(const char* p)
{
    while (K_IsWhitespace(*p))
        ++p;
    return *p == '\0';
}

// Block names go in lower case; true when the name reads back as one bare token, so it goes bare
// as the map editor writes it, rather than quoted.
bool LowerBlockName(const char* pName, char (&name)[512])
{
    K_CopyString(name, pName ? pName : "", sizeof(name));
    K_ToLowerCase(name);
    // An empty name cannot be a bare token, so it is quoted. "World" becomes world and goes bare;
    // "my block" holds a space and is quoted.
    bool bBare = name[0] != '\0';
    for (const char* p = name; *p && bBare; ++p)
        bBare = (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_';
    return bBare;
}
}  // namespace

void InstallKMFImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportKMF);
}

// Reading -----------------------------------------------------------------------------------------

CDmElement* CImportKMF::UnserializeFromKeyValues(KeyValues* pKeyValues)
{
    BeginConversion();
    return EndConversion(ReadMap(pKeyValues));
}

// Builds the root and sends each top-level key to ReadEntity or ReadBlock. The first key that
// fails ends the whole read with null, on which EndConversion destroys the elements made so far,
// so no cleanup is needed here.
CDmElement* CImportKMF::ReadMap(KeyValues* pKeyValues)
{
    // Ids from an earlier read must not count. Starting at 0 also means a map with only negative
    // ids reports 0.
    m_nMaxId = 0;
    CDmElement* pRoot = CreateDmElement("DmElement", "KMF", nullptr);
    if (!pRoot)
        return nullptr;
    pRoot->SetValue("editorType", CUtlString("KMF"));
    CDmAttribute* pEntities = pRoot->FindOrAddAttribute("entities", AT_ELEMENT_ARRAY);
    CDmAttribute* pOther = pRoot->FindOrAddAttribute("other", AT_ELEMENT_ARRAY);
    if (!pEntities || !pOther)
        return nullptr;

    for (KeyValues* pKey = pKeyValues; pKey; pKey = pKey->GetNextKey())
    {
        bool bOk;
        if (IsKeyNamed(pKey->GetName(), "entity"))
        {
            bOk = ReadEntity(pEntities, pKey);
        }
        else
        {
            bOk = ReadBlock(pOther, pKey);
        }
        if (!bOk)
        {
            if (!NameOrMemoryRefused())
                Warning("Error importing KMF element %s\n", pKey->GetName());
            return nullptr;
        }
    }

    ResolveRecursive(pRoot);
    // Known only now, after all blocks, entities and editor blocks have raised it: ids 3, 12 and 7
    // give 12. Serialize takes only "entities" and "other" from the root, so this value does not
    // reach the file.
    if (CDmAttribute* pMaxId = pRoot->FindOrAddAttribute("maxMallexId", AT_INT))
        pMaxId->SetValue(m_nMaxId);
    return pRoot;
}

// Stores a block's values as string attributes, then its nested blocks in "subkeys". It recurses
// through ReadBlock, one round for each nesting level.
bool CImportKMF::ReadKeys(DmElementHandle_t hElement, KeyValues* pKeyValues)
{
    CDmElement* pElement = g_pDataModel->GetElement(hElement);
    if (!pElement)
        return false;
    char scratch[64];
    for (KeyValues* pKey = pKeyValues->GetFirstValue(); pKey; pKey = pKey->GetNextValue())
    {
        if (IsKeyNamed(pKey->GetName(), "id"))
            m_nMaxId = std::max(m_nMaxId, pKey->GetInt());
        CDmAttribute* pAttribute = pElement->FindOrAddAttribute(AttributeNameForKey(pKey->GetName()), AT_STRING);
        if (!pAttribute)
            return false;
        // KeyValueText rather than a plain "%f", which would turn a float such as 0.0000001 into
        // 0.000000.
        pAttribute->SetValue(CUtlString(KeyValueText(pKey, scratch, sizeof(scratch))));
    }

    CDmAttribute* pSubkeys = pElement->FindOrAddAttribute("subkeys", AT_ELEMENT_ARRAY);
    if (!pSubkeys)
        return false;
    for (KeyValues* pBlock = pKeyValues->GetFirstSection(); pBlock; pBlock = pBlock->GetNextSection())
    {
        if (!ReadBlock(pSubkeys, pBlock))
            return false;
    }
    return true;
}

// Makes one element named after the block, appends it to the array, then fills it with ReadKeys. A
// null array answers false before an element is made, so callers may pass on the result of a
// failed FindOrAddAttribute.
bool CImportKMF::ReadBlock(CDmAttribute* pArray, KeyValues* pBlock)
{
    CDmElement* pChild = pArray ? CreateDmElement("DmElement", pBlock->GetName(), nullptr) : nullptr;
    if (!pChild)
        return false;
    ElementArrayAddToTail(pArray, pChild->GetHandle());
    return ReadKeys(pChild->GetHandle(), pBlock);
}

// The entity's id becomes the element's name, "-1" when it has none, and WriteEntities prints it
// from there. An entity without "classname" fails the read of the whole map.
bool CImportKMF::ReadEntity(CDmAttribute* pEntities, KeyValues* pEntity)
{
    char scratch[64];
    KeyValues* pId = pEntity->FindKey("id");
    const char* pEntityName = pId ? KeyValueText(pId, scratch, sizeof(scratch)) : "-1";
    CDmElement* pElement = CreateDmElement("DmeKMFEntity", pEntityName, nullptr);
    if (!pElement)
        return false;
    ElementArrayAddToTail(pEntities, pElement->GetHandle());
    pElement->SetValue("editorType", CUtlString("kmfEntity"));
    if (!pEntity->FindKey("classname"))
        return false;

    for (KeyValues* pKey = pEntity->GetFirstValue(); pKey; pKey = pKey->GetNextValue())
    {
        char name[512];
        K_CopyString(name, pKey->GetName(), sizeof(name));
        K_ToLowerCase(name);
        // The name was put in lower case first, so "ID" is caught too. The id is not made an
        // attribute, since the writer would then print it twice: once from the element's name and
        // once from the attribute.
        if (!K_CompareStrings(name, "id"))
        {
            m_nMaxId = std::max(m_nMaxId, pKey->GetInt());
            continue;
        }
        const char* pName = AttributeNameForKey(name);
        bool bOk = true;
        switch (pKey->GetValueType())
        {
        case KeyValues::TYPE_STRING:
        {
            // An empty value ("message" "") is kept as empty text rather than failing the whole map:
            // the editor writes such values, and refusing them would refuse its own files.
            // Only text that is the numbers and nothing else becomes a vector: anything after them
            // would be lost.
            const char* pText = pKey->GetString();
            float f[4];
            const char* pEnd = nullptr;
            // Four numbers are tried before three. "0 0 64" stops the first scan at 3 values and
            // becomes a Vector. "1 2 3 4 5" passes both counts, but " 5" and then " 4 5" are left
            // over, so it stays a string.
            if (ScanNumberText(pText, "%f %f %f %f", f, nullptr, &pEnd) == 4 && OnlyBlanksFollow(pEnd))
                bOk = SetImportedValue(pElement, pName, Vector4D(f[0], f[1], f[2], f[3]), KVIMPORT_ATTRIBUTE_FLAGS);
            else if (ScanNumberText(pText, "%f %f %f", f, nullptr, &pEnd) == 3 && OnlyBlanksFollow(pEnd))
                bOk = SetImportedValue(pElement, pName, Vector(f[0], f[1], f[2]), KVIMPORT_ATTRIBUTE_FLAGS);
            else
                bOk = SetImportedValue(pElement, pName, CUtlString(pText), KVIMPORT_ATTRIBUTE_FLAGS);
            break;
        }
        case KeyValues::TYPE_INT:
            bOk = SetImportedValue(pElement, pName, pKey->GetInt(), KVIMPORT_ATTRIBUTE_FLAGS);
            break;
        case KeyValues::TYPE_FLOAT:
            bOk = SetImportedValue(pElement, pName, pKey->GetFloat(), KVIMPORT_ATTRIBUTE_FLAGS);
            break;
        default:
            break;
        }
        if (!bOk)
            return false;
    }

    CDmAttribute* pEditor = pElement->FindAttribute("editor");
    if (pEditor && pEditor->GetType() != AT_ELEMENT)
        pEditor = nullptr;
    if (!pEditor)
        pEditor = pElement->AddAttribute("editor", AT_ELEMENT);
    // Made even when the entity has no nested blocks. A null here fails the read only once a block
    // needs it, through the check in ReadBlock.
    CDmAttribute* pOther = pElement->FindOrAddAttribute("other", AT_ELEMENT_ARRAY);

    for (KeyValues* pBlock = pEntity->GetFirstSection(); pBlock; pBlock = pBlock->GetNextSection())
    {
        if (IsKeyNamed(pBlock->GetName(), "editor"))
        {
            if (!pEditor || !ReadEditor(pEditor, pBlock))
                return false;
            continue;
        }
        if (!ReadBlock(pOther, pBlock))
            return false;
    }
    return true;
}

// Fills the element behind the entity's "editor" attribute, making it on first use. A second
// editor block in the same entity finds that element and adds to it, its values replacing those of
// the same name.
bool CImportKMF::ReadEditor(CDmAttribute* pEditorAttribute, KeyValues* pKeyValues)
{
    CDmElement* pEditor = g_pDataModel->GetElement(pEditorAttribute->GetValue<DmElementHandle_t>());
    if (!pEditor)
    {
        pEditor = CreateDmElement("DmElement", "editor", nullptr);
        if (!pEditor)
            return false;
        pEditorAttribute->SetValue(pEditor->GetHandle());
    }

    char scratch[64];
    int rgb[3];
    KeyValues* pColor = pKeyValues->FindKey("color");
    const char* pColorText = pColor ? KeyValueText(pColor, scratch, sizeof(scratch)) : "";
    // Needs three whole numbers; unlike the vectors of an entity, text after the third is ignored.
    // Alpha is fixed at 255, and WriteEditor prints only the three parts.
    if (ScanNumberText(pColorText, "%d %d %d", nullptr, rgb) == 3)
    {
        // Out-of-range parts are clamped: keeping only the low byte would turn 300 into 44.
        const Color color(ClampToByte(rgb[0]), ClampToByte(rgb[1]), ClampToByte(rgb[2]), 255);
        if (!SetImportedValue(pEditor, "color", color))
            return false;
    }
    if (KeyValues* pId = pKeyValues->FindKey("id"))
        m_nMaxId = std::max(m_nMaxId, pId->GetInt());

    // A missing key adds nothing and still counts as success, so only an attribute that cannot be
    // made fails here. WriteEditor then prints no line for the keys the file did not have.
    if (!AddIntAttribute(pEditor, pKeyValues, "id") || !AddStringAttribute(pEditor, pKeyValues, "comments") ||
        !AddBoolAttribute(pEditor, pKeyValues, "visgroupshown") ||
        !AddBoolAttribute(pEditor, pKeyValues, "visgroupautoshown"))
        return false;

    // Remaining values are kept as strings, the one type WriteEditor's own loop prints.
    for (KeyValues* pKey = pKeyValues->GetFirstValue(); pKey; pKey = pKey->GetNextValue())
    {
        if (IsInList(pKey->GetName(), kEditorKeys))
            continue;
        CDmAttribute* pAttribute = pEditor->FindOrAddAttribute(AttributeNameForKey(pKey->GetName()), AT_STRING);
        if (!pAttribute)
            return false;
        pAttribute->SetValue(CUtlString(KeyValueText(pKey, scratch, sizeof(scratch))));
    }
    return true;
}

// Writing -----------------------------------------------------------------------------------------

bool CImportKMF::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    if (!pRoot)
        return false;
    BeginWrite();
    // The path must hold only the blocks open in this write, as both the self-reference check and
    // the depth limit go by it.
    m_WritePath.RemoveAll();
    const CDmAttribute* pOther = pRoot->FindAttribute("other");
    if (pOther && pOther->GetType() != AT_ELEMENT_ARRAY)
        pOther = nullptr;
    const CDmAttribute* pEntities = pRoot->FindAttribute("entities");

    // Four passes: listed blocks before the entities, the entities, listed blocks after them, then
    // unlisted ones. With "hidden", "world" and "foo" in the array, the file gets world, the
    // entities, hidden, foo.
    if (pOther && !WriteElementArray(buf, pOther, kBlocksBeforeEntities))
        return false;
    if (pEntities && pEntities->GetType() == AT_ELEMENT_ARRAY && !WriteEntities(buf, pEntities))
        return false;
    if (pOther && !WriteElementArray(buf, pOther, kBlocksAfterEntities))
        return false;
    // Blocks the map editor's lists do not name come last rather than being lost.
    if (pOther && !WriteElementArray(buf, pOther, kKnownBlocks, true))
        return false;
    // PutQuotedText gives no answer to its callers, so text it refused does not stop the passes
    // above; the failure shows only here.
    return WriteSucceeded(buf);
}

// Writes the array's elements as blocks straight into the enclosing block; the array's own name is
// not written, just as the reader puts nested blocks into "subkeys" or "other" without a trace of
// that name in the file. An attribute that is not an element array writes nothing and succeeds.
bool CImportKMF::WriteElementArray(CUtlByteBuffer& buf, const CDmAttribute* pArray, const char* const* ppNames,
                                   bool bUnlisted)
{
    if (!pArray || pArray->GetType() != AT_ELEMENT_ARRAY)
        return true;
    const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pArray);
    for (int i = 0; i < entries.Count(); ++i)
    {
        // An entry that names no element has nothing to write.
        const CDmElement* pElement = g_pDataModel->GetElement(entries[i]);
        if (!pElement)
            continue;
        // One comparison serves both modes. With bUnlisted false, names outside the list are
        // skipped; with true, names in it are. A null list takes every entry.
        if (ppNames && IsInList(pElement->GetName(), ppNames) == bUnlisted)
            continue;
        // Only blocks still open count, so one element may stand twice side by side, but not
        // inside itself, which would recurse without end. With 256 blocks open, the next one is
        // refused.
        if (m_WritePath.Find(pElement) >= 0 || m_WritePath.Count() >= KMF_MAX_WRITE_DEPTH)
        {
            Warning("KMF: block \"%s\" holds itself or is nested too deeply\n", pElement->GetName());
            return false;
        }
        m_WritePath.AddToTail(pElement);

        char name[512];
        if (LowerBlockName(pElement->GetName(), name))
            buf.PutString(name);
        else
            PutQuotedText(buf, name);
        buf.PutChar('\n');
        OpenKeyValuesBlock(buf);
        const bool bOk = WriteBlockContents(buf, pElement, nullptr);
        CloseKeyValuesBlock(buf);

        // Popped before the result is looked at, so the path stays balanced on failure too.
        m_WritePath.Remove(m_WritePath.Count() - 1);
        if (!bOk)
            return false;
    }
    return true;
}

// Goes over the attributes twice, as WriteAttribute prints either plain values or arrays depending
// on bArrays. pSkipName leaves out one attribute the caller writes itself.
bool CImportKMF::WriteBlockContents(CUtlByteBuffer& buf, const CDmElement* pElement, const char* pSkipName)
{
    // Values first, then the sub-blocks, each in attribute order.
    for (const bool bArrays : {false, true})
    {
        for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            if ((!pSkipName || !IsKeyNamed(p->GetName(), pSkipName)) && !WriteAttribute(buf, p, bArrays))
                return false;
        }
    }
    return true;
}

bool CImportKMF::WriteAttribute(CUtlByteBuffer& buf, const CDmAttribute* pAttribute, bool bArrays)
{
    // The element's name already stands in the block's header line or the entity's "id" line, and
    // "editorType" is a mark the reader sets itself. Skipped attributes answer true, because false
    // would end the write.
    if (pAttribute->IsNameAttribute() || pAttribute->IsFlagSet(FATTRIB_DONTSAVE) ||
        IsKeyNamed(pAttribute->GetName(), "editorType"))
        return true;
    const int nType = pAttribute->GetType();
    if (IsArrayType(nType))
        return bArrays ? WriteElementArray(buf, pAttribute, nullptr) : true;
    if (bArrays)
        return true;

    PutQuotedText(buf, KeyNameForAttribute(pAttribute->GetName()));
    buf.PutChar(' ');
    // Strings need the check for double quotes. Other types print their own text between plain
    // quotes, so a Vector goes back to the form "0 0 64" that ReadEntity recognizes.
    if (nType == AT_STRING)
    {
        PutQuotedText(buf, pAttribute->GetValue<CUtlString>().Get());
    }
    else
    {
        buf.PutChar('"');
        pAttribute->Serialize(buf);
        buf.PutChar('"');
    }
    buf.PutChar('\n');
    return buf.IsValid();
}

// Each entity is written as its id, its values, its nested blocks and last its editor block.
// Entities are not put on the write path; a loop back to one is still caught when a block below it
// comes up a second time.
bool CImportKMF::WriteEntities(CUtlByteBuffer& buf, const CDmAttribute* pEntities)
{
    const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pEntities);
    for (int i = 0; i < entries.Count(); ++i)
    {
        const CDmElement* pEntity = g_pDataModel->GetElement(entries[i]);
        if (!pEntity)
            continue;
        buf.PutString("entity\n");
        OpenKeyValuesBlock(buf);
        buf.PutString("\"id\" ");
        PutQuotedText(buf, pEntity->GetName());
        buf.PutChar('\n');

        // "editor" is held back because it refers to an element rather than a printable value;
        // WriteEditor turns it into a block.
        bool bOk = WriteBlockContents(buf, pEntity, "editor");
        if (const CDmAttribute* pEditor = pEntity->FindAttribute("editor"); pEditor && bOk)
            bOk = WriteEditor(buf, pEditor->GetValue<DmElementHandle_t>());
        CloseKeyValuesBlock(buf);
        if (!bOk)
            return false;
    }
    return true;
}

bool CImportKMF::WriteEditor(CUtlByteBuffer& buf, DmElementHandle_t hEditor)
{
    CDmElement* pEditor = g_pDataModel->GetElement(hEditor);
    // An entity read without an editor block still has the attribute, with no element behind it.
    // That is not an error: no block is written.
    if (!pEditor)
        return true;
    buf.PutString("editor\n");
    OpenKeyValuesBlock(buf);
    if (const CDmAttribute* pColor = pEditor->FindAttribute("color"); pColor && pColor->GetType() == AT_COLOR)
    {
        const Color& color = pColor->GetValue<Color>();
        buf.Printf("\"color\" \"%d %d %d\"\n", color.r(), color.g(), color.b());
    }
    PrintIntAttribute(pEditor, buf, "id");
    PrintStringAttribute(pEditor, buf, "comments");
    PrintBoolAttribute(pEditor, buf, "visgroupshown");
    PrintBoolAttribute(pEditor, buf, "visgroupautoshown");
    for (const CDmAttribute* p = pEditor->FirstAttribute(); p; p = p->NextAttribute())
    {
        if (p->IsNameAttribute() || p->IsFlagSet(FATTRIB_DONTSAVE) || IsInList(p->GetName(), kEditorKeys) ||
            p->GetType() != AT_STRING)
            continue;
        PutQuotedText(buf, KeyNameForAttribute(p->GetName()));
        buf.PutChar(' ');
        PutQuotedText(buf, p->GetValue<CUtlString>().Get());
        buf.PutChar('\n');
    }
    CloseKeyValuesBlock(buf);
    return buf.IsValid();
}
