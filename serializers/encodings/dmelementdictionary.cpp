/*
 * Turns an element tree into a numbered list for writing, and a file's elements and references
 * back into a tree. On the write side BuildElementList fills m_Entries through Visit, with m_Index
 * leading from an element to its entry, and the queries answer from these two. On the read side a
 * reader adds elements, gives them their ids and records references as it goes. HookUpReferences
 * must come last, because a reference may name an element that appears later in the file. Elements
 * to be dropped stay alive until then, since attributes may still hold their handles.
 */
#include "serializers/encodings/dmelementdictionary.h"

#include <cstdint>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
constexpr int INITIAL_BUCKETS = 64;
}  // namespace

DmIdConflictOutcome_t ResolveIdConflict(DmElementHandle_t hLoaded, DmIdConflictMode_t mode)
{
    switch (mode)
    {
    case CR_DELETE_NEW:
        return DMID_USE_LOADED;
    case CR_DELETE_OLD:
        // Must happen before the caller claims the id: only then can the element read take over
        // the id and its handle.
        g_pDmSerializerServices->SetAsideElement(hLoaded);
        return DMID_TAKE_ID;
    // Covers the remaining modes; both readers deal with CR_FORCE_COPY before they ask.
    default:
        return DMID_FRESH_ID;
    }
}

// Write side ---------------------------------------------------------------------------------------

CDmElementWriteDictionary::CDmElementWriteDictionary()
    : m_Index(INITIAL_BUCKETS, &CDmElementWriteDictionary::EqualIndexEntries,
              &CDmElementWriteDictionary::HashIndexEntry)
{
}

// Only the pointer counts for hash and equality, so a probe entry with -1 as its number finds the
// stored one.
uint32_t CDmElementWriteDictionary::HashIndexEntry(const IndexEntry_t& e)
{
    return HashPlainKey(e.m_pElement);
}

bool CDmElementWriteDictionary::EqualIndexEntries(const IndexEntry_t& a, const IndexEntry_t& b)
{
    return a.m_pElement == b.m_pElement;
}

void CDmElementWriteDictionary::RemoveAll()
{
    m_Entries.RemoveAll();
    m_Index.RemoveAll();
}

bool CDmElementWriteDictionary::Visit(CDmElement* pElement, bool bRootLevel)
{
    const auto pos = m_Index.Find(IndexEntry_t{pElement, -1});
    if (pos != m_Index.INVALID_POSITION)
    {
        // Reached a second time: written at the top level and referred to by id.
        m_Entries[m_Index.Element(pos).m_nEntry].m_bRootLevel = true;
        return false;
    }
    // Entry numbers are positions in m_Entries, so the index entry is added before the list grows:
    // the count at that moment is the new element's number.
    m_Index.Add(IndexEntry_t{pElement, m_Entries.Count()});
    m_Entries.AddToTail(DmWriteDictEntry_t{bRootLevel, pElement});
    return true;
}

// Outside flat mode, take A holding B and then C, with B holding C as well. The walk enters A as
// 0, B as 1 and C as 2, with only A root-level. When A's own attribute reaches C again, Visit
// makes C root-level and it is not walked twice, which also ends cycles. The result adds to what
// the dictionary holds, so RemoveAll comes first when it is reused for another tree.
void CDmElementWriteDictionary::BuildElementList(CDmElement* pRoot, bool bFlat)
{
    if (!pRoot || !Visit(pRoot, true))
        return;

    // The walk keeps its own stack: a long chain of elements read from a file must not exhaust the
    // thread's stack when it is written back.
    struct Frame_t
    {
        CDmElement* pElement;
        CDmAttribute* pAttribute;
        int nNext;  // next array entry, or 1 once an element attribute's value was taken
    };
    CUtlVector<Frame_t> stack;
    stack.AddToTail(Frame_t{pRoot, pRoot->FirstAttribute(), 0});

    while (stack.Count() > 0)
    {
        // This reference is good only until the AddToTail below, which may move the stack's
        // memory; nothing uses it after that.
        Frame_t& frame = stack[stack.Count() - 1];
        CDmElement* pChild = nullptr;
        while (frame.pAttribute && !pChild)
        {
            CDmAttribute* pAttr = frame.pAttribute;
            // A child of another file is neither collected nor walked, so elements reachable only
            // through it are left out as well.
            const DmFileId_t fileid = frame.pElement->GetFileId();
            if (!pAttr->IsFlagSet(FATTRIB_DONTSAVE) && pAttr->GetType() == AT_ELEMENT && frame.nNext == 0)
            {
                frame.nNext = 1;
                CDmElement* p = g_pDataModel->GetElement(pAttr->GetValue<DmElementHandle_t>());
                if (p && p->GetFileId() == fileid)
                    pChild = p;
                continue;
            }
            if (!pAttr->IsFlagSet(FATTRIB_DONTSAVE) && pAttr->GetType() == AT_ELEMENT_ARRAY)
            {
                const CUtlVector<DmElementHandle_t>& array = ElementArrayValues(pAttr);
                // Null and other-file entries are skipped; the entries after them are still collected.
                while (frame.nNext < array.Count() && !pChild)
                {
                    CDmElement* p = g_pDataModel->GetElement(array[frame.nNext++]);
                    if (p && p->GetFileId() == fileid)
                        pChild = p;
                }
                if (pChild)
                    continue;
            }
            // Reached when the attribute has nothing left to give: an element attribute on its
            // second pass, an exhausted array, an unsaved attribute or one of another type.
            frame.pAttribute = pAttr->NextAttribute();
            frame.nNext = 0;
        }
        if (!pChild)
        {
            stack.Remove(stack.Count() - 1);
            continue;
        }
        if (Visit(pChild, bFlat))
            stack.AddToTail(Frame_t{pChild, pChild->FirstAttribute(), 0});
    }
}

// Starts after i, so -1 begins the walk, and a result of -1 marks its end.
int CDmElementWriteDictionary::NextRootElement(int i) const
{
    for (++i; i < m_Entries.Count(); ++i)
    {
        if (m_Entries[i].m_bRootLevel)
            return i;
    }
    return -1;
}

int CDmElementWriteDictionary::Find(const CDmElement* pElement) const
{
    const auto pos = m_Index.Find(IndexEntry_t{pElement, -1});
    return pos == m_Index.INVALID_POSITION ? -1 : m_Index.Element(pos).m_nEntry;
}

// False for an element that was not collected as well as for a root-level one; Find tells the two
// apart.
bool CDmElementWriteDictionary::ShouldInlineElement(const CDmElement* pElement) const
{
    const int i = Find(pElement);
    return i >= 0 && !m_Entries[i].m_bRootLevel;
}

int CDmElementWriteDictionary::RootElementCount() const
{
    int n = 0;
    for (int i = 0; i < m_Entries.Count(); ++i)
        n += m_Entries[i].m_bRootLevel ? 1 : 0;
    return n;
}

// Read side ----------------------------------------------------------------------------------------

CDmSerialElementMap::CDmSerialElementMap()
    : m_Dropped(INITIAL_BUCKETS, &EqualPlainKeys<DmElementHandle_t>, &HashPlainKey<DmElementHandle_t>),
      m_Repeatable(INITIAL_BUCKETS, &EqualPlainKeys<DmElementHandle_t>, &HashPlainKey<DmElementHandle_t>),
      m_IdMap(INITIAL_BUCKETS, &CDmSerialElementMap::EqualIdMapEntries, &CDmSerialElementMap::HashIdMapEntry)
{
}

// A null element still takes an index, so the numbers of the elements after it keep matching the
// file.
int CDmSerialElementMap::AddElement(CDmElement* pElement)
{
    return m_Elements.AddToTail(pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

DmElementHandle_t CDmSerialElementMap::GetElementHandle(int i) const
{
    return (i >= 0 && i < m_Elements.Count()) ? m_Elements[i] : DMELEMENT_HANDLE_INVALID;
}

CDmElement* CDmSerialElementMap::GetElement(int i) const
{
    return g_pDataModel->GetElement(GetElementHandle(i));
}

uint32_t CDmSerialElementMap::HashIdMapEntry(const DmIdMapEntry_t& e)
{
    return HashWholeObjectId(e.m_FileId);
}

bool CDmSerialElementMap::EqualIdMapEntries(const DmIdMapEntry_t& a, const DmIdMapEntry_t& b)
{
    return IsObjectIdEqual(a.m_FileId, b.m_FileId);
}

void CDmSerialElementMap::AddIdMapping(const DmUniqueId_t& fileId, const DmUniqueId_t& usedId)
{
    // The first mapping of an id is the one references follow.
    m_IdMap.Insert(DmIdMapEntry_t{fileId, usedId});
}

// An id without a mapping is returned unchanged: no element read under that id had to keep a
// different one.
DmUniqueId_t CDmSerialElementMap::MapId(const DmUniqueId_t& id) const
{
    const auto pos = m_IdMap.Find(DmIdMapEntry_t{id, {}});
    return pos == m_IdMap.INVALID_POSITION ? id : m_IdMap.Element(pos).m_UsedId;
}

// The element already exists under an id of its own, and this moves it to the id read if that can
// be had. The handle can change with the id, so a caller must go on with the returned handle
// rather than the one it had.
DmElementHandle_t CDmSerialElementMap::SetElementId(int i, const DmUniqueId_t& id, DmIdConflictMode_t mode)
{
    const DmElementHandle_t h = GetElementHandle(i);
    CDmElement* pElement = g_pDataModel->GetElement(h);
    if (!pElement)
        return DMELEMENT_HANDLE_INVALID;
    const DmUniqueId_t currentId = pElement->GetId();
    // An element carrying the id already (a repeated id line) conflicts with nothing.
    if (IsObjectIdEqual(currentId, id))
        return h;

    // A forced copy keeps the id it was created with, and the mapping leads the file's references
    // by id to it.
    if (mode == CR_FORCE_COPY)
    {
        AddIdMapping(id, currentId);
        return h;
    }

    // An invalid result is treated as a clash: another element has the id, and the lookup below
    // fetches it.
    const DmElementHandle_t hChanged = g_pDmSerializerServices->ChangeElementId(h, currentId, id);
    if (hChanged != DMELEMENT_HANDLE_INVALID)
    {
        // A handle reserved for the id: an index whose element left it may hold it too.
        if (hChanged != h)
            m_Repeatable.Insert(hChanged);
        m_Elements[i] = hChanged;
        return hChanged;
    }

    const DmElementHandle_t hLoaded = g_pDataModel->FindElement(id);
    switch (ResolveIdConflict(hLoaded, mode))
    {
    case DMID_USE_LOADED:
    {
        // The element read is only marked here; HookUpReferences drops it later and puts hLoaded
        // at its index.
        m_Replaced.AddToTail(DmReplacedElement_t{i, h, hLoaded});
        m_Dropped.Insert(h);
        m_Repeatable.Insert(hLoaded);
        // References already recorded for the dropped element's own attributes are forgotten.
        while (m_AttributeRefs.Count() > 0 && m_AttributeRefs[m_AttributeRefs.Count() - 1].m_hOwner == h)
            m_AttributeRefs.Remove(m_AttributeRefs.Count() - 1);
        while (m_ArrayRefs.Count() > 0 && m_ArrayRefs[m_ArrayRefs.Count() - 1].m_hOwner == h)
            m_ArrayRefs.Remove(m_ArrayRefs.Count() - 1);
        return DMELEMENT_HANDLE_INVALID;
    }
    case DMID_TAKE_ID:
    {
        const DmElementHandle_t hNew = g_pDmSerializerServices->ChangeElementId(h, currentId, id);
        // The loaded element's handle, which its index in this file (if any) holds too.
        m_Repeatable.Insert(hNew);
        m_Elements[i] = hNew;
        return hNew;
    }
    default:
        AddIdMapping(id, currentId);
        return h;
    }
}

void CDmSerialElementMap::AddRef(CUtlVector<DmPendingElementRef_t>& list, CDmAttribute* pAttribute, bool bById,
                                 int nIndex, const DmUniqueId_t* pId)
{
    if (!pAttribute || !pAttribute->GetOwner())
        return;
    const DmElementHandle_t hOwner = pAttribute->GetOwner()->GetHandle();
    // The loaded element stands in with its own values, so references the file lists for the
    // dropped one are not recorded.
    if (IsDropped(hOwner))
        return;
    DmPendingElementRef_t ref{};
    ref.m_hOwner = hOwner;
    ref.m_AttributeName = pAttribute->GetNameSymbol();
    ref.m_bById = bById;
    ref.m_nIndex = nIndex;
    if (pId)
        ref.m_Id = *pId;
    list.AddToTail(ref);
}

void CDmSerialElementMap::AddAttributeRefById(CDmAttribute* pAttribute, const DmUniqueId_t& id)
{
    AddRef(m_AttributeRefs, pAttribute, true, -1, &id);
}

void CDmSerialElementMap::AddArrayRefById(CDmAttribute* pAttribute, const DmUniqueId_t& id)
{
    AddRef(m_ArrayRefs, pAttribute, true, -1, &id);
}

void CDmSerialElementMap::AddArrayRefByIndex(CDmAttribute* pAttribute, int nIndex)
{
    AddRef(m_ArrayRefs, pAttribute, false, nIndex, nullptr);
}

CDmAttribute* CDmSerialElementMap::ResolveAttribute(const DmPendingElementRef_t& ref)
{
    CDmElement* pOwner = g_pDataModel->GetElement(ref.m_hOwner);
    if (!pOwner)
        return nullptr;
    return pOwner->FindAttribute(g_pDataModel->GetString(ref.m_AttributeName));
}

// Replacements come first, because references by index go through m_Elements, which must hold the
// loaded handles by then. Arrays are emptied in one pass and filled in a second: emptying at each
// reference would leave only the last entry.
void CDmSerialElementMap::HookUpReferences()
{
    for (int i = 0; i < m_Replaced.Count(); ++i)
    {
        const DmReplacedElement_t& r = m_Replaced[i];
        // Element attributes of the file set to the dropped element while it was read (inline
        // blocks) follow it to the loaded element instead of keeping a dead handle.
        CUtlVector<DmAttrHandle_t> referrers;
        // The referrers are gathered before one is changed, since SetValue can alter the list
        // being walked.
        for (DmAttributeList_t* p = g_pDataModel->FirstAttributeReferencingElement(r.m_hRead); p;
             p = g_pDataModel->NextAttributeReferencingElement(p))
            referrers.AddToTail(p->m_hAttribute);
        for (int j = 0; j < referrers.Count(); ++j)
        {
            CDmAttribute* pAttr = g_pDataModel->GetAttribute(referrers[j]);
            if (pAttr && pAttr->GetType() == AT_ELEMENT && pAttr->GetValue<DmElementHandle_t>() == r.m_hRead)
                pAttr->SetValue<DmElementHandle_t>(r.m_hLoaded);
        }
        g_pDmSerializerServices->DropElementRead(r.m_hRead);
        if (r.m_nIndex >= 0 && r.m_nIndex < m_Elements.Count())
            m_Elements[r.m_nIndex] = r.m_hLoaded;
    }

    // An array the file lists replaces what the owner's constructor put in it.
    CUtlGrowingBucketHash<uint64_t> emptied(INITIAL_BUCKETS, &EqualPlainKeys<uint64_t>, &HashPlainKey<uint64_t>);
    for (int i = 0; i < m_ArrayRefs.Count(); ++i)
    {
        const DmPendingElementRef_t& ref = m_ArrayRefs[i];
        // One key for each owner and attribute name: owner 5 with symbol 7 gives 5 * 65536 + 7 =
        // 327687.
        const uint64_t key = uint64_t(ref.m_hOwner) << 16 | ref.m_AttributeName;
        if (emptied.Find(key) != emptied.INVALID_POSITION)
            continue;
        emptied.Add(key);
        CDmAttribute* pAttr = ResolveAttribute(ref);
        if (pAttr && pAttr->GetType() == AT_ELEMENT_ARRAY)
            ElementArrayRemoveAll(pAttr);
    }
    for (int i = 0; i < m_ArrayRefs.Count(); ++i)
    {
        const DmPendingElementRef_t& ref = m_ArrayRefs[i];
        CDmAttribute* pAttr = ResolveAttribute(ref);
        if (!pAttr || pAttr->GetType() != AT_ELEMENT_ARRAY)
            continue;
        // A reference by index that leads to no live element adds an invalid handle, so the later
        // entries keep their positions in the array.
        DmElementHandle_t h = DMELEMENT_HANDLE_INVALID;
        if (ref.m_bById)
            h = g_pDmSerializerServices->FindOrCreateElementHandle(MapId(ref.m_Id));
        else if (ref.m_nIndex >= 0 && g_pDataModel->GetElement(GetElementHandle(ref.m_nIndex)))
            h = GetElementHandle(ref.m_nIndex);
        ElementArrayAddToTail(pAttr, h);
    }

    for (int i = 0; i < m_AttributeRefs.Count(); ++i)
    {
        const DmPendingElementRef_t& ref = m_AttributeRefs[i];
        CDmAttribute* pAttr = ResolveAttribute(ref);
        if (!pAttr || pAttr->GetType() != AT_ELEMENT)
            continue;
        pAttr->SetValue<DmElementHandle_t>(g_pDmSerializerServices->FindOrCreateElementHandle(MapId(ref.m_Id)));
    }
}
