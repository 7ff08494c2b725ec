// The two dictionaries between element trees and element files: which elements a file holds and
// where they are written (write side), and the elements, ids and pending references of a file being
// read (read side).
#pragma once
#include <unordered_map>

#include "datamodel/dmattributetypes.h"
#include "datamodel/idmserializers.h"
#include "foundation/uniqueid.h"
#include "foundation/utlvector.h"

class CDmElement;
class CDmAttribute;

struct DmWriteDictEntry_t
{
    bool m_bRootLevel;
    CDmElement* m_pElement;
};

class CDmElementWriteDictionary
{
public:
    // Collects every element of the root's file that the root reaches, in depth-first order through
    // the attributes from the most recently added. The root and every element reached twice are
    // root-level; in flat mode all are.
    void BuildElementList(CDmElement* pRoot, bool bFlat);
    void RemoveAll();

    int Count() const { return m_Entries.Count(); }
    int FirstRootElement() const { return NextRootElement(-1); }
    int NextRootElement(int i) const;
    CDmElement* GetElement(int i) const { return (i >= 0 && i < m_Entries.Count()) ? m_Entries[i].m_pElement : nullptr; }
    bool IsRootLevel(int i) const { return i >= 0 && i < m_Entries.Count() && m_Entries[i].m_bRootLevel; }
    // -1 when the element was not collected.
    int Find(const CDmElement* pElement) const;
    bool ShouldInlineElement(const CDmElement* pElement) const;
    int RootElementCount() const;

private:
    // Inserts an element reached again or anew; true when it is new and its attributes must be walked.
    bool Visit(CDmElement* pElement, bool bRootLevel);

    CUtlVector<DmWriteDictEntry_t> m_Entries;
    std::unordered_map<const CDmElement*, int> m_Index;
};

// A reference set after the whole file is read. The attribute is named by its owner's handle and its
// name, so an owner dropped in the meantime is noticed instead of written into.
struct DmPendingElementRef_t
{
    DmElementHandle_t m_hOwner;
    DmSymbol_t m_AttributeName;
    bool m_bById;
    int m_nIndex;
    DmUniqueId_t m_Id;
};

struct DmReplacedElement_t
{
    int m_nIndex;
    DmElementHandle_t m_hRead;
    DmElementHandle_t m_hLoaded;
};

struct DmIdMapEntry_t
{
    DmUniqueId_t m_FileId;
    DmUniqueId_t m_UsedId;
};

class CDmSerialElementMap
{
public:
    CDmSerialElementMap();

    void Clear();
    int AddElement(CDmElement* pElement);
    int ElementCount() const { return m_Elements.Count(); }
    DmElementHandle_t GetElementHandle(int i) const;
    CDmElement* GetElement(int i) const;

    // Gives the element at index the id read, resolving a clash with a loaded element by the mode.
    // -1 when the element read is to be dropped in favour of the loaded one.
    DmElementHandle_t SetElementId(int i, const DmUniqueId_t& id, DmIdConflictMode_t mode);

    void AddAttributeRefById(CDmAttribute* pAttribute, const DmUniqueId_t& id);
    void AddArrayRefById(CDmAttribute* pAttribute, const DmUniqueId_t& id);
    void AddArrayRefByIndex(CDmAttribute* pAttribute, int nIndex);

    void HookUpReferences();

private:
    bool IsDropped(DmElementHandle_t hOwner) const;
    void AddRef(CUtlVector<DmPendingElementRef_t>& list, CDmAttribute* pAttribute, bool bById, int nIndex,
                const DmUniqueId_t* pId);
    void AddIdMapping(const DmUniqueId_t& fileId, const DmUniqueId_t& usedId);
    // The id references by id in the file should reach.
    DmUniqueId_t MapId(const DmUniqueId_t& id) const;
    static CDmAttribute* ResolveAttribute(const DmPendingElementRef_t& ref);

    static constexpr int ID_MAP_BUCKETS = 1024;

    CUtlVector<DmElementHandle_t> m_Elements;
    CUtlVector<DmPendingElementRef_t> m_AttributeRefs;
    CUtlVector<DmPendingElementRef_t> m_ArrayRefs;
    CUtlVector<DmReplacedElement_t> m_Replaced;
    CUtlVector<DmIdMapEntry_t> m_IdMap[ID_MAP_BUCKETS];
};
