// The two dictionaries between element trees and element files: which elements a file holds and
// where they are written (write side), and the elements, ids and pending references of a file being
// read (read side).
#pragma once
#include "datamodel/dmattributetypes.h"
#include "datamodel/idmserializers.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuckethash.h"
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
    CDmElementWriteDictionary();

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

    struct IndexEntry_t
    {
        const CDmElement* m_pElement;
        int m_nEntry;
    };
    static uint32_t HashIndexEntry(const IndexEntry_t& e);
    static bool EqualIndexEntries(const IndexEntry_t& a, const IndexEntry_t& b);

    CUtlVector<DmWriteDictEntry_t> m_Entries;
    CUtlGrowingBucketHash<IndexEntry_t> m_Index;
};

// What a reader does with an element read whose id a loaded element carries.
enum DmIdConflictOutcome_t
{
    DMID_USE_LOADED,  // the loaded element stands in for the one read
    DMID_TAKE_ID,     // the element read takes the id, and the loaded element's handle with it
    DMID_FRESH_ID,    // the element read gets a new id
};

// The one rule of the conflict modes, for both readers: mode 1 sets the loaded element aside, leaving
// its handle with the id, so that the element read takes both over.
DmIdConflictOutcome_t ResolveIdConflict(DmElementHandle_t hLoaded, DmIdConflictMode_t mode);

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

    // Calls fn(element) for each live element of the map once, in index order. A file may repeat one
    // id any number of times, and the indices of all its elements may then hold one handle.
    template <class Fn>
    void ForEachElementOnce(Fn&& fn) const
    {
        const bool bRepeats = m_Repeatable.Count() > 0;
        CUtlGrowingBucketHash<DmElementHandle_t> seen(bRepeats ? 64 : 1, &EqualPlainKeys<DmElementHandle_t>,
                                                      &HashPlainKey<DmElementHandle_t>);
        for (int i = 0; i < m_Elements.Count(); ++i)
        {
            CDmElement* pElement = GetElement(i);
            if (!pElement)
                continue;
            if (bRepeats && m_Repeatable.Find(m_Elements[i]) != m_Repeatable.INVALID_POSITION)
            {
                if (seen.Find(m_Elements[i]) != seen.INVALID_POSITION)
                    continue;
                seen.Add(m_Elements[i]);
            }
            fn(pElement);
        }
    }

private:

    bool IsDropped(DmElementHandle_t hOwner) const
    {
        return m_Dropped.Find(hOwner) != m_Dropped.INVALID_POSITION;
    }
    void AddRef(CUtlVector<DmPendingElementRef_t>& list, CDmAttribute* pAttribute, bool bById, int nIndex,
                const DmUniqueId_t* pId);
    void AddIdMapping(const DmUniqueId_t& fileId, const DmUniqueId_t& usedId);
    // The id references by id in the file should reach.
    DmUniqueId_t MapId(const DmUniqueId_t& id) const;
    static CDmAttribute* ResolveAttribute(const DmPendingElementRef_t& ref);
    static uint32_t HashIdMapEntry(const DmIdMapEntry_t& e);
    static bool EqualIdMapEntries(const DmIdMapEntry_t& a, const DmIdMapEntry_t& b);

    CUtlVector<DmElementHandle_t> m_Elements;
    CUtlVector<DmPendingElementRef_t> m_AttributeRefs;
    CUtlVector<DmPendingElementRef_t> m_ArrayRefs;
    CUtlVector<DmReplacedElement_t> m_Replaced;
    // Elements read that are to be dropped for loaded ones (the m_hRead of m_Replaced).
    CUtlGrowingBucketHash<DmElementHandle_t> m_Dropped;
    // Handles that may sit at several indices: loaded elements that dropped ones stand in for, and
    // handles reserved for an id that an element read took over.
    CUtlGrowingBucketHash<DmElementHandle_t> m_Repeatable;
    CUtlGrowingBucketHash<DmIdMapEntry_t> m_IdMap;
};
