/*
 * Lists the elements of a tree for writing, and settles the references between elements that were
 * read. For writing, BuildElementList walks the tree while Visit enters each new element in
 * m_Entries and its position in m_Index; the queries then read that list. For reading, elements
 * take a slot through AddElement and an id through SetElementId, while references are queued
 * because their targets may not exist yet. HookUpReferences settles the queues once the whole file
 * is read. Both classes keep their contents until RemoveAll or Clear, so these must run before
 * reuse.
 */
#include "serializers/dmelementdictionary.h"

#include <unordered_set>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "serializers/dmserializerutils.h"

// Write side ---------------------------------------------------------------------------------------

void CDmElementWriteDictionary::RemoveAll()
{
    m_Entries.RemoveAll();
    m_Index.clear();
}

// A repeat visit can raise an entry to root level but never lowers it. If A holds B twice and the
// mode is not flat, B is entered with false, then flagged true.
bool CDmElementWriteDictionary::Visit(CDmElement* pElement, bool bRootLevel)
{
    auto it = m_Index.find(pElement);
    if (it != m_Index.end())
    {
        // Reached a second time: written at the top level and referred to by id.
        m_Entries[it->second].m_bRootLevel = true;
        // False keeps the caller from walking the element again, which also ends the walk on a
        // cycle.
        return false;
    }
    // The count before the append is the index the new entry gets, so these two steps must keep
    // their order.
    m_Index.emplace(pElement, m_Entries.Count());
    m_Entries.AddToTail(DmWriteDictEntry_t{bRootLevel, pElement});
    return true;
}

// A null root, or one already in the dictionary, adds nothing.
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
        // The push at the end of the loop may move the frames, so this reference is fetched anew
        // on each pass and not used after the push.
        Frame_t& frame = stack[stack.Count() - 1];
        CDmElement* pChild = nullptr;
        while (frame.pAttribute && !pChild)
        {
            CDmAttribute* pAttr = frame.pAttribute;
            // Each child is held to the file of the element that holds it, which keeps the whole
            // walk inside the root's file.
            const DmFileId_t fileid = frame.pElement->GetFileId();
            if (!pAttr->IsFlagSet(FATTRIB_DONTSAVE) && pAttr->GetType() == AT_ELEMENT && frame.nNext == 0)
            {
                // Marked before the target is looked at: whether the walk descends and comes back
                // or finds nothing usable, the next pass moves on to the next attribute.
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
                    // nNext survives a descent. For an array of A, null, B the first pass stops at
                    // 1 with A; the next resumes there, skips the null and stops at 3 with B.
                    CDmElement* p = g_pDataModel->GetElement(array[frame.nNext++]);
                    if (p && p->GetFileId() == fileid)
                        pChild = p;
                }
                if (pChild)
                    continue;
            }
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

int CDmElementWriteDictionary::NextRootElement(int i) const
{
    // Steps before testing, so -1 finds the first root and each result can be passed back to find
    // the next.
    for (++i; i < m_Entries.Count(); ++i)
    {
        if (m_Entries[i].m_bRootLevel)
            return i;
    }
    return -1;
}

int CDmElementWriteDictionary::Find(const CDmElement* pElement) const
{
    auto it = m_Index.find(pElement);
    return it == m_Index.end() ? -1 : it->second;
}

// False means either root-level or not collected at all; Find tells the two apart.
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

CDmSerialElementMap::CDmSerialElementMap() = default;

void CDmSerialElementMap::Clear()
{
    m_Elements.RemoveAll();
    m_AttributeRefs.RemoveAll();
    m_ArrayRefs.RemoveAll();
    m_Replaced.RemoveAll();
    for (CUtlVector<DmIdMapEntry_t>& bucket : m_IdMap)
        bucket.RemoveAll();
}

// A null element still takes a slot, so the indices of later elements keep matching the order of
// the calls.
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

void CDmSerialElementMap::AddIdMapping(const DmUniqueId_t& fileId, const DmUniqueId_t& usedId)
{
    // The mask acts as a remainder because the bucket count is a power of two: a hash of 1030
    // lands in bucket 6.
    m_IdMap[HashObjectId(fileId) & (ID_MAP_BUCKETS - 1)].AddToTail(DmIdMapEntry_t{fileId, usedId});
}

// An id without a mapping comes back unchanged; if one was mapped twice, the first entry wins.
DmUniqueId_t CDmSerialElementMap::MapId(const DmUniqueId_t& id) const
{
    const CUtlVector<DmIdMapEntry_t>& bucket = m_IdMap[HashObjectId(id) & (ID_MAP_BUCKETS - 1)];
    for (int i = 0; i < bucket.Count(); ++i)
    {
        if (IsObjectIdEqual(bucket[i].m_FileId, id))
            return bucket[i].m_UsedId;
    }
    return id;
}

bool CDmSerialElementMap::IsDropped(DmElementHandle_t hOwner) const
{
    for (int i = 0; i < m_Replaced.Count(); ++i)
    {
        if (m_Replaced[i].m_hRead == hOwner)
            return true;
    }
    return false;
}

DmElementHandle_t CDmSerialElementMap::SetElementId(int i, const DmUniqueId_t& id, DmIdConflictMode_t mode)
{
    const DmElementHandle_t h = GetElementHandle(i);
    CDmElement* pElement = g_pDataModel->GetElement(h);
    if (!pElement)
        return DMELEMENT_HANDLE_INVALID;
    const DmUniqueId_t currentId = pElement->GetId();

    if (mode == CR_FORCE_COPY)
    {
        // The element keeps the id it has, and references by the file's id are led to it.
        AddIdMapping(id, currentId);
        return h;
    }

    // The mode below matters only when this change fails. A successful change may give another
    // handle, so the slot is updated.
    const DmElementHandle_t hChanged = g_DataModel.ChangeElementId(h, currentId, id);
    if (hChanged != DMELEMENT_HANDLE_INVALID)
    {
        m_Elements[i] = hChanged;
        return hChanged;
    }

    const DmElementHandle_t hLoaded = g_DataModel.FindElement(id);
    switch (mode)
    {
    case CR_DELETE_NEW:
    {
        // The element is only noted here, because HookUpReferences needs its handle to find the
        // attributes pointing at it.
        m_Replaced.AddToTail(DmReplacedElement_t{i, h, hLoaded});
        // References already recorded for the dropped element's own attributes are forgotten.
        while (m_AttributeRefs.Count() > 0 && m_AttributeRefs[m_AttributeRefs.Count() - 1].m_hOwner == h)
            m_AttributeRefs.Remove(m_AttributeRefs.Count() - 1);
        // Both loops stop at the first reference of another owner, so they reach only the
        // references recorded last.
        while (m_ArrayRefs.Count() > 0 && m_ArrayRefs[m_ArrayRefs.Count() - 1].m_hOwner == h)
            m_ArrayRefs.Remove(m_ArrayRefs.Count() - 1);
        return DMELEMENT_HANDLE_INVALID;
    }
    case CR_DELETE_OLD:
    {
        // The loaded element goes first so that its id is free for the second change.
        g_DataModel.DeleteElement(hLoaded, DELETE_KEEP);
        const DmElementHandle_t hNew = g_DataModel.ChangeElementId(h, currentId, id);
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
    // A dropped element's later attributes are ignored too, as their owner will be deleted before
    // the queues are settled.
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

// Replacements come first, so that slots already name the loaded elements when array references by
// index are resolved.
void CDmSerialElementMap::HookUpReferences()
{
    for (int i = 0; i < m_Replaced.Count(); ++i)
    {
        const DmReplacedElement_t& r = m_Replaced[i];
        // Element attributes of the file set to the dropped element while it was read (inline
        // blocks) follow it to the loaded element instead of keeping a dead handle.
        CUtlVector<DmAttrHandle_t> referrers;
        // Referrers are gathered before any is changed, since setting a value can alter the list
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
        g_DataModel.DeleteElement(r.m_hRead, DELETE_DROP);
        if (r.m_nIndex >= 0 && r.m_nIndex < m_Elements.Count())
            m_Elements[r.m_nIndex] = r.m_hLoaded;
    }

    // An array the file lists replaces what the owner's constructor put in it.
    std::unordered_set<uint64_t> emptied;
    for (int i = 0; i < m_ArrayRefs.Count(); ++i)
    {
        const DmPendingElementRef_t& ref = m_ArrayRefs[i];
        // Owner and name share one key: owner 3 with name 5 gives 196613. The name must fit in 16
        // bits to stay apart from the owner.
        const uint64_t key = uint64_t(ref.m_hOwner) << 16 | ref.m_AttributeName;
        // Each array is emptied once, and all of them before the first append, so no entry from
        // the file is lost.
        if (!emptied.insert(key).second)
            continue;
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
        DmElementHandle_t h = DMELEMENT_HANDLE_INVALID;
        if (ref.m_bById)
            h = g_DataModel.FindOrCreateElementHandle(MapId(ref.m_Id));
        else if (ref.m_nIndex >= 0 && g_pDataModel->GetElement(GetElementHandle(ref.m_nIndex)))
            h = GetElementHandle(ref.m_nIndex);
        // A reference by index that finds no element is appended as the invalid handle, so the
        // entries after it keep their positions.
        ElementArrayAddToTail(pAttr, h);
    }

    for (int i = 0; i < m_AttributeRefs.Count(); ++i)
    {
        const DmPendingElementRef_t& ref = m_AttributeRefs[i];
        CDmAttribute* pAttr = ResolveAttribute(ref);
        if (!pAttr || pAttr->GetType() != AT_ELEMENT)
            continue;
        // References are set in recorded order, so the last one for an attribute stands.
        pAttr->SetValue<DmElementHandle_t>(g_DataModel.FindOrCreateElementHandle(MapId(ref.m_Id)));
    }
}
