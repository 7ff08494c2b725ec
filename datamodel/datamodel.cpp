/*
 * Implements the element store behind g_DataModel: handles resolve to elements through m_Handles,
 * an index finds elements by unique id, and a reference record per element lists the attributes
 * and counts the handles that point at it. An element that goes while still referred to can leave
 * its handle and record in the unloaded map, and a later element with the same id takes both over.
 * Reads journal what they replace, so that a failed read can be rolled back. Losing a reference
 * just queues a candidate; DeleteUnreferencedElements, called later, does the deleting.
 */
#include "datamodel/datamodel.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/dmattributeop.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/dmsidemap.h"
#include "datamodel/dmundorecords.h"
#include "foundation/connectlists.h"
#include "foundation/mempool.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"

// The three names reach one object. The static hash callback for element handles has no instance
// to work from and goes through g_DataModel too, which ties the id hash to this instance.
CDataModel g_DataModel;
IDataModel* g_pDataModel = &g_DataModel;
IDmSerializerServices* g_pDmSerializerServices = &g_DataModel;

namespace
{

// Overflow node of a referencing-attribute list. The back link lets a node leave the list without a
// walk; null means the record's embedded node, which moves with the record and so is never pointed at.
struct DmAttributeListNode_t : DmAttributeList_t
{
    DmAttributeListNode_t* m_pPrev;
};

DmAttributeListNode_t* NextNode(const DmAttributeList_t& node)
{
    // Every node after the embedded one is an overflow node.
    return static_cast<DmAttributeListNode_t*>(node.m_pNext);
}

CUtlFixedBlockPool& AttributeListPool()
{
    // Blocks are sized and aligned for the derived node, since each also holds m_pPrev. A local
    // static is built at first use, so a reference added while other globals are still being
    // constructed finds the pool ready.
    static CUtlFixedBlockPool s_Pool(int(sizeof(DmAttributeListNode_t)), 1024, CUtlFixedBlockPool::GROW_SLOW,
                                     "DmAttributeList_t pool", int(alignof(DmAttributeListNode_t)));
    return s_Pool;
}

constexpr int ELEMENT_ID_HASH_BUCKETS = 4096;
constexpr int UNLOADED_MAP_BUCKETS = 16;

// A list gets a side index once it holds this many nodes and loses it below the lower mark: short
// lists are walked, and the gap between the marks keeps a list that shrinks and grows around one
// mark from building an index each time.
constexpr uint32_t kListIndexFrom = 16;
// The sixteenth reference builds the index and the removal that leaves seven drops it; a list
// moving between 8 and 15 keeps whichever form it already has.
constexpr uint32_t kListIndexBelow = 8;

// The nodes of each attribute handle in a long list, in list order (null standing for the embedded
// node): an attribute of an element array that holds the element several times has a node per entry,
// and removal takes the first.
class CReferenceListIndex
{
public:
    // pNode becomes the handle's first node.
    void Push(DmAttrHandle_t hAttribute, DmAttributeListNode_t* pNode)
    {
        // An entry from the free chain is used before the vector grows. While an entry is free,
        // its m_nBelow links to the next free one instead of to a node further down the list.
        uint32_t nEntry;
        if (m_nFree != kNone)
        {
            nEntry = m_nFree;
            m_nFree = m_Entries[nEntry].m_nBelow;
        }
        else
        {
            nEntry = uint32_t(m_Entries.size());
            m_Entries.push_back({});
        }
        // For a handle with no node yet, Insert gives 0 and nTop - 1 wraps to 0xffffffff, which is
        // kNone, so the entry is marked as the handle's last. If it sits in entry 4, the map then
        // holds 5; the next push for the same handle reads 5 and links its own entry down to 4.
        uint32_t& nTop = m_Top.Insert(hAttribute);
        // A new key holds 0, so the map stores entry + 1.
        m_Entries[nEntry] = Entry_t{pNode, nTop - 1};
        nTop = nEntry + 1;
    }

    // Takes the handle's first node off; false when the handle has none.
    bool Pop(DmAttrHandle_t hAttribute, DmAttributeListNode_t** ppNode)
    {
        uint32_t* pTop = m_Top.Find(hAttribute);
        if (!pTop)
            return false;
        const uint32_t nEntry = *pTop - 1;
        *ppNode = m_Entries[nEntry].m_pNode;
        // Read before the entry joins the free chain, because that overwrites m_nBelow.
        const uint32_t nBelow = m_Entries[nEntry].m_nBelow;
        m_Entries[nEntry].m_nBelow = m_nFree;
        m_nFree = nEntry;
        // A handle with nothing left loses its key, so a failed Find means the same as having no
        // node in the list.
        if (nBelow == kNone)
            m_Top.Remove(hAttribute);
        else
            *pTop = nBelow + 1;
        return true;
    }

    // The handle's first node is now held by pNode.
    void MoveFirst(DmAttrHandle_t hAttribute, DmAttributeListNode_t* pNode)
    {
        // Entries hold node addresses. When a handle passes between the embedded node and an
        // overflow node its entry must follow, or a later Pop would hand back a node that holds
        // another handle or is already freed.
        if (uint32_t* pTop = m_Top.Find(hAttribute))
            m_Entries[*pTop - 1].m_pNode = pNode;
    }

private:
    // Ends both chains: the nodes below an entry and the free entries.
    static constexpr uint32_t kNone = 0xffffffffu;
    struct Entry_t
    {
        DmAttributeListNode_t* m_pNode;
        uint32_t m_nBelow;  // the handle's next node in list order
    };
    CDmSideMap<DmAttrHandle_t, uint32_t, DMATTRIBUTE_HANDLE_INVALID> m_Top;
    std::vector<Entry_t> m_Entries;
    uint32_t m_nFree = kNone;
};

// Records carry a slot number (+1) into this table rather than a pointer: the record's padding holds
// 32 bits, and the record keeps its size.
std::vector<std::unique_ptr<CReferenceListIndex>>& ListIndexSlots()
{
    // A freed slot stays in the table as null, so the slot numbers held by other records do not
    // shift.
    static std::vector<std::unique_ptr<CReferenceListIndex>> s_Slots;
    return s_Slots;
}

std::vector<uint32_t>& FreeListIndexSlots()
{
    static std::vector<uint32_t> s_Free;
    return s_Free;
}

CReferenceListIndex* ListIndex(const DmElementRefRecord_t& ref)
{
    return ref.m_nListIndex ? ListIndexSlots()[ref.m_nListIndex - 1].get() : nullptr;
}

// Does nothing for a record without an index, so callers need not test first. A copied record
// carries the same slot number, so just one of the copies may be passed here; a second call
// through another copy would put the slot on the free list twice.
void FreeListIndex(DmElementRefRecord_t& ref)
{
    if (!ref.m_nListIndex)
        return;
    ListIndexSlots()[ref.m_nListIndex - 1].reset();
    FreeListIndexSlots().push_back(ref.m_nListIndex - 1);
    ref.m_nListIndex = 0;
}

void BuildListIndex(DmElementRefRecord_t& ref)
{
    // Walks the list once, as it stands after the new reference has been linked in. For a list A,
    // B, A the backward pushes leave the first A on top for that handle with the last A below it,
    // which is the order a walk from the front would meet them.
    std::vector<DmAttributeListNode_t*> nodes;
    nodes.reserve(ref.m_FirstReference.m_nCount);
    nodes.push_back(nullptr);
    for (DmAttributeListNode_t* p = NextNode(ref.m_FirstReference); p; p = NextNode(*p))
        nodes.push_back(p);
    DataModelListSteps() += int64_t(nodes.size());

    auto pIndex = std::make_unique<CReferenceListIndex>();
    // Pushed from the back, so each handle's first node in list order ends on top.
    for (size_t i = nodes.size(); i-- > 0;)
        pIndex->Push(nodes[i] ? nodes[i]->m_hAttribute : ref.m_FirstReference.m_hAttribute, nodes[i]);

    uint32_t nSlot;
    if (!FreeListIndexSlots().empty())
    {
        nSlot = FreeListIndexSlots().back();
        FreeListIndexSlots().pop_back();
        ListIndexSlots()[nSlot] = std::move(pIndex);
    }
    else
    {
        nSlot = uint32_t(ListIndexSlots().size());
        ListIndexSlots().push_back(std::move(pIndex));
    }
    ref.m_nListIndex = nSlot + 1;
}

// Takes an overflow node out of the list and returns it to the pool.
void UnlinkNode(DmElementRefRecord_t& ref, DmAttributeListNode_t* pNode)
{
    // Changes the links alone. The caller lowers m_nCount and, where there is an index, must
    // already have popped or redirected the entry naming this node, since its memory goes back to
    // the pool here.
    DmAttributeListNode_t* pNext = NextNode(*pNode);
    if (pNode->m_pPrev)
        pNode->m_pPrev->m_pNext = pNext;
    else
        ref.m_FirstReference.m_pNext = pNext;
    if (pNext)
        pNext->m_pPrev = pNode->m_pPrev;
    AttributeListPool().Free(pNode);
}

}  // namespace

// Reference lists ---------------------------------------------------------------------------------

namespace
{
// The index's side of an add, out of line so that short lists keep a small path: pMoved holds the
// embedded node's former handle (null when the list was empty).
__attribute__((noinline)) void IndexAddedReference(DmElementRefRecord_t& ref, DmAttributeListNode_t* pMoved,
                                                   DmAttrHandle_t hAttribute)
{
    CReferenceListIndex* pIndex = ListIndex(ref);
    // The list has just reached kListIndexFrom and already contains the new reference. Building
    // covers it; a Push as well would enter it twice.
    if (!pIndex)
    {
        BuildListIndex(ref);
        return;
    }
    // The older entry is redirected before the new one is pushed. When the same attribute is added
    // twice in a row both steps name one handle: pushing first would put the new entry on top, and
    // MoveFirst would then change that one and leave the older entry standing for the embedded
    // node.
    if (pMoved)
        pIndex->MoveFirst(pMoved->m_hAttribute, pMoved);
    pIndex->Push(hAttribute, nullptr);
}

// Removal from a list that has an index: the handle's first node without a walk.
__attribute__((noinline)) void RemoveIndexedReference(DmElementRefRecord_t& ref, DmAttrHandle_t hAttribute)
{
    CReferenceListIndex* pIndex = ListIndex(ref);
    DmAttributeList_t& first = ref.m_FirstReference;
    DmAttributeListNode_t* pNode;
    // A handle without an entry is not in the list, so the links and the count stay as they are.
    if (!pIndex->Pop(hAttribute, &pNode))
        return;
    if (pNode)
    {
        UnlinkNode(ref, pNode);
    }
    else if (DmAttributeListNode_t* pNext = NextNode(first))
    {
        // The embedded node's handle goes; the first overflow node's handle moves into it.
        first.m_hAttribute = pNext->m_hAttribute;
        // pNext comes right after the embedded node, so once that node's entry is popped pNext is
        // the first one for its handle, even when it is the same handle. Its entry has to say null
        // before the node is freed.
        pIndex->MoveFirst(pNext->m_hAttribute, nullptr);
        UnlinkNode(ref, pNext);
    }
    else
    {
        first.m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
    }
    if (--first.m_nCount < kListIndexBelow)
        FreeListIndex(ref);
}
}  // namespace

// The newest reference sits in the embedded node and older ones follow it. Adding A, B and C gives
// an embedded C, overflow nodes B and A, and a count of 3. Inserting at the front needs no walk,
// and a lone reference needs no pool block. Repeats are kept: an attribute that adds the element
// twice has two nodes.
void AddReferenceToRecord(DmElementRefRecord_t& ref, DmAttrHandle_t hAttribute)
{
    if (hAttribute == DMATTRIBUTE_HANDLE_INVALID)
        return;
    DmAttributeList_t& first = ref.m_FirstReference;
    if (first.m_hAttribute == DMATTRIBUTE_HANDLE_INVALID)
    {
        first.m_hAttribute = hAttribute;
        first.m_nCount = 1;
        if (ref.m_nListIndex)
            IndexAddedReference(ref, nullptr, hAttribute);
        return;
    }
    DmAttributeListNode_t* pNode = static_cast<DmAttributeListNode_t*>(AttributeListPool().Alloc());
    if (!pNode)
        return;
    // The embedded node's handle moves into a new node at the front of the overflow nodes.
    pNode->m_hAttribute = first.m_hAttribute;
    // The length is kept in the embedded node alone.
    pNode->m_nCount = 0;
    pNode->m_pNext = first.m_pNext;
    // Null because the node before it is the embedded one, which UnlinkNode reaches through the
    // record.
    pNode->m_pPrev = nullptr;
    if (DmAttributeListNode_t* pNext = NextNode(first))
        pNext->m_pPrev = pNode;
    first.m_pNext = pNode;
    first.m_hAttribute = hAttribute;
    ++first.m_nCount;
    if (ref.m_nListIndex || first.m_nCount >= kListIndexFrom)
        IndexAddedReference(ref, pNode, hAttribute);
}

// Takes off one reference, the newest that this attribute holds, so an attribute that was added
// twice is still listed once afterwards. The embedded node cannot be freed: removing C from C, B,
// A moves B into the record and frees B's old node. A handle that is not listed leaves the record
// and its count unchanged.
void RemoveReferenceFromRecord(DmElementRefRecord_t& ref, DmAttrHandle_t hAttribute)
{
    if (hAttribute == DMATTRIBUTE_HANDLE_INVALID)
        return;
    if (ref.m_nListIndex)
    {
        RemoveIndexedReference(ref, hAttribute);
        return;
    }
    // A short list: walked from the front.
    DmAttributeList_t& first = ref.m_FirstReference;
    if (first.m_hAttribute == hAttribute)
    {
        if (DmAttributeListNode_t* pNext = NextNode(first))
        {
            // The first overflow node's handle moves into the embedded node.
            first.m_hAttribute = pNext->m_hAttribute;
            UnlinkNode(ref, pNext);
        }
        else
        {
            first.m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
        }
    }
    else
    {
        DmAttributeListNode_t* pNode = nullptr;
        int64_t nSteps = 0;
        for (DmAttributeListNode_t* p = NextNode(first); p; p = NextNode(*p))
        {
            ++nSteps;
            if (p->m_hAttribute == hAttribute)
            {
                pNode = p;
                break;
            }
        }
        DataModelListSteps() += nSteps;
        if (!pNode)
            return;
        UnlinkNode(ref, pNode);
    }
    --first.m_nCount;
}

// Empties the attribute list and its index but leaves the strong and weak handle counts alone.
// Records are copied together with their node pointer, so this is for the copy that still owns the
// nodes. After a record has been handed to AddUnloadedElement, freeing through the old copy would
// leave the map entry pointing at freed blocks.
void FreeReferenceNodes(DmElementRefRecord_t& ref)
{
    DmAttributeListNode_t* pNode = NextNode(ref.m_FirstReference);
    while (pNode)
    {
        DmAttributeListNode_t* pNext = NextNode(*pNode);
        AttributeListPool().Free(pNode);
        pNode = pNext;
    }
    FreeListIndex(ref);
    ref.m_FirstReference.m_pNext = nullptr;
    ref.m_FirstReference.m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
    ref.m_FirstReference.m_nCount = 0;
}

// File names -----------------------------------------------------------------------------------------

bool NormalizeFileName(const char* pFileName, char* pOut, int nOutSize)
{
    // Emptied first, so that a failure further down leaves an empty string and not what the buffer
    // held before.
    if (nOutSize > 0)
        pOut[0] = 0;
    if (!pFileName || nOutSize <= 0)
        return false;

    std::string path;
    if (pFileName[0] != '/' && pFileName[0] != '\\')
    {
        // Relative names are taken against the file system's current directory (the process's
        // without a file system).
        char cwd[4096];
        // getcwd is also tried when there is a file system but it fails to give a directory.
        if (!(g_pFullFileSystem && g_pFullFileSystem->GetCurrentDirectory(cwd, sizeof(cwd))) &&
            !getcwd(cwd, sizeof(cwd)))
            return false;
        path = cwd;
        path += '/';
    }
    path += pFileName;

    // Split at either separator; drop empty and "." segments; ".." removes the previous one and
    // stops at the root. Letter case is kept: file names are case-sensitive here.
    std::string result;
    // With "/game" as the current directory, "maps\./a/../b.dmx" becomes
    // "/game/maps\./a/../b.dmx". Its segments add "/game", "/maps" and "/a", then ".." takes "/a"
    // off and the last one gives "/game/maps/b.dmx". The pass at i == path.size() sees an empty
    // segment and ends the loop.
    size_t i = 0;
    while (i <= path.size())
    {
        size_t j = i;
        while (j < path.size() && path[j] != '/' && path[j] != '\\')
            ++j;
        const std::string segment = path.substr(i, j - i);
        if (segment == "..")
        {
            // From "/a" the slash found is at 0 and the result becomes empty. With nothing left
            // rfind fails and erasing from 0 changes nothing, so surplus ".." segments do not
            // climb above the root.
            const size_t slash = result.rfind('/');
            result.erase(slash == std::string::npos ? 0 : slash);
        }
        else if (!segment.empty() && segment != ".")
        {
            result += '/';
            result += segment;
        }
        i = j + 1;
    }
    if (result.empty())
        result = "/";
    // A name that does not fit is refused, not cut short: "/a/b" needs nOutSize of at least 5 with
    // its terminator.
    if (result.size() + 1 > size_t(nOutSize))
        return false;
    std::memcpy(pOut, result.c_str(), result.size() + 1);
    return true;
}

// Default factory -------------------------------------------------------------------------------

CDmElement* CDmElementFactoryDefault::Create(DmElementHandle_t handle, const char* pElementType,
                                             const char* pElementName, DmFileId_t fileid, const DmUniqueId_t& id)
{
    return new CDmElement(handle, pElementType, id, pElementName, fileid);
}

void CDmElementFactoryDefault::Destroy(DmElementHandle_t hElement)
{
    // The object is found through its handle, so the handle must still resolve at this point.
    // DeleteElement therefore clears or removes the handle after calling the factory.
    delete g_pDataModel->GetElement(hElement);
}

// Construction -------------------------------------------------------------------------------------

CDataModel::CDataModel()
    : m_pDefaultFactory(&m_DefaultFactoryObject),
      m_SymbolTable(0, 32, false),
      m_ElementIdHash(ELEMENT_ID_HASH_BUCKETS, 0, &CDataModel::EqualHandles, &CDataModel::HashIdHashEntry),
      m_IdIndex(ELEMENT_ID_HASH_BUCKETS, &CDataModel::EqualIdIndex, &CDataModel::HashIdIndex),
      m_UnloadedMap(UNLOADED_MAP_BUCKETS, &CDataModel::EqualUnloaded, &CDataModel::HashUnloaded),
      m_UnloadedByHandle(UNLOADED_MAP_BUCKETS, &CDataModel::EqualUnloadedIndex, &CDataModel::HashUnloadedIndex)
{
    InstallAttributeOps();
}

CDataModel::~CDataModel()
{
    if (m_Handles.LiveCount() > 0)
        Warning("Leaking %i elements\n", m_Handles.LiveCount());
    // From here AddHandleReference and ReleaseHandleReference return at once, so element handles
    // let go during or after this destructor do not look up records in a model that is being taken
    // apart.
    m_bDestroyed = true;
    for (int i = 0; i < m_FileTable.EntryCount(); ++i)
        delete m_FileTable.GetObjectAt(i);
    for (int i = 0; i < m_Factories.Count(); ++i)
        delete[] m_Factories[i].m_pName;
}

bool CDataModel::Connect(CreateInterfaceFn factory)
{
    // The interface is asked for as a test and is not kept here; the file name and time code uses
    // g_pFullFileSystem.
    if (!factory || !factory("KFileSystem018", nullptr))
    {
        Warning("DataModel needs the file system to function");
        return false;
    }
    return true;
}

void* CDataModel::QueryInterface(const char* pInterfaceName)
{
    // The cast matters because the result travels as void*: the class also serves as
    // IDmSerializerServices, and a plain this need not be the address of its IDataModel part.
    if (pInterfaceName && !std::strcmp(pInterfaceName, DATAMODEL_INTERFACE_VERSION))
        return static_cast<IDataModel*>(this);
    return nullptr;
}

int CDataModel::Init()
{
    InstallBuiltinEncodings();
    m_UndoManager.SetUndoDepth(256);
    return INIT_OK;
}

void CDataModel::Shutdown()
{
    m_UndoManager.WipeUndo();
    m_UndoManager.WipeRedo();
    if (GetAllocatedElementCount() > 0)
        Warning("CDataModel:  %i elements left in memory!!!\n", GetAllocatedElementCount());
    for (int i = 0; i < m_Factories.Count(); ++i)
        delete[] m_Factories[i].m_pName;
    // The names are freed just above. Purging the table leaves the destructor's own loop over it
    // with nothing to free a second time.
    m_Factories.Purge();
    ForgetSerializers();
}

// Factories -----------------------------------------------------------------------------------------

int CDataModel::FindFactoryIndex(const char* pName) const
{
    // A null name orders after every name; a null name is never found.
    int lo = 0, hi = m_Factories.Count();
    // A binary search that ignores letter case. A miss returns the complement of the insert
    // position, which is negative even for position 0. With "A" and "C" in the table, looking for
    // "B" ends with lo at 1 and returns ~1, that is -2; AddElementFactory turns it back with ~ and
    // inserts before index 1, which keeps the table sorted.
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        const char* pMid = m_Factories[mid].m_pName;
        int cmp;
        if (!pName)
            cmp = pMid ? 1 : 0;
        else if (!pMid)
            cmp = -1;
        else
            cmp = K_CompareStringsNoCase(pName, pMid);
        if (cmp == 0 && pName)
            return mid;
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return ~lo;
}

// Registering a known name again replaces the registration in place and warns; the entry keeps the
// spelling it was first given. A new entry gets its own copy of the name, which Shutdown or the
// destructor frees. The registration object itself is held by pointer and is not deleted by either
// of them.
void CDataModel::AddElementFactory(CDmFactoryRegistration* pRegistration)
{
    if (!pRegistration)
        return;
    const char* pName = pRegistration->ClassName();
    const int index = FindFactoryIndex(pName);
    if (index >= 0)
    {
        m_Factories[index].m_pRegistration = pRegistration;
        Warning("Factory for element type '%s' already exists\n", pName);
        return;
    }
    char* pCopy = nullptr;
    if (pName)
    {
        const size_t nLen = std::strlen(pName);
        pCopy = new char[nLen + 1];
        std::memcpy(pCopy, pName, nLen + 1);
    }
    m_Factories.InsertBefore(~index, FactoryEntry_t{pCopy, pRegistration});
}

CDmFactoryRegistration* CDataModel::GetElementFactory(const char* pClassName)
{
    if (!pClassName)
        return nullptr;
    const int index = FindFactoryIndex(pClassName);
    return index >= 0 ? m_Factories[index].m_pRegistration : nullptr;
}

bool CDataModel::HasElementFactory(const char* pClassName) const
{
    return pClassName && FindFactoryIndex(pClassName) >= 0;
}

// Refused once an untyped element has been made. FactoryForType picks the factory again when an
// element is destroyed, so a change at that stage would pass existing elements to a factory that
// did not create them. Null brings back the built-in factory.
void CDataModel::SetDefaultElementFactory(IDmElementFactory* pFactory)
{
    if (m_nFlags & FLAG_CREATED_UNTYPED)
        return;
    m_pDefaultFactory = pFactory ? pFactory : &m_DefaultFactoryObject;
}

int CDataModel::FirstFactory() const
{
    return m_Factories.Count() ? 0 : -1;
}

// Returns -1 at the end and for a negative index, so a walk can stop on -1 alone.
int CDataModel::NextFactory(int index) const
{
    return (index >= 0 && index + 1 < m_Factories.Count()) ? index + 1 : -1;
}

bool CDataModel::IsValidFactory(int index) const
{
    return m_Factories.IsValidIndex(index);
}

const char* CDataModel::GetFactoryName(int index) const
{
    return IsValidFactory(index) ? m_Factories[index].m_pName : nullptr;
}

// Used when destroying, and more lenient than creation: a type with no registered factory falls
// back to the default one here, while CreateElementInternal refuses to make such an element.
IDmElementFactory* CDataModel::FactoryForType(const char* pType) const
{
    if (IsCreatingUntypedElements())
        return m_pDefaultFactory;
    const int index = pType ? FindFactoryIndex(pType) : -1;
    if (index >= 0 && m_Factories[index].m_pRegistration->Factory())
        return m_Factories[index].m_pRegistration->Factory();
    return m_pDefaultFactory;
}

// The mode is frozen as soon as a typed element has been requested with a known factory; after
// that the call changes nothing. The return value is the whole flag word from before the call, not
// just the untyped bit.
int CDataModel::OnlyCreateUntypedElements(bool bEnable)
{
    const int nOldFlags = m_nFlags;
    if (!(m_nFlags & FLAG_CREATED_TYPED))
    {
        if (bEnable)
            m_nFlags |= FLAG_UNTYPED_MODE;
        else
            m_nFlags &= uint8_t(~FLAG_UNTYPED_MODE);
    }
    return nOldFlags;
}

// Symbols ------------------------------------------------------------------------------------------

DmSymbol_t CDataModel::GetSymbol(const char* pString)
{
    // A null string also yields the invalid symbol but is not counted as a refusal; m_bNameRefused
    // records that a real string got no symbol. Relaxed order is enough for the store because the
    // flag publishes no other data.
    const DmSymbol_t sym = m_SymbolTable.AddString(pString);
    if (sym == DM_INVALID_SYMBOL && pString)
        m_bNameRefused.store(true, std::memory_order_relaxed);
    return sym;
}

const char* CDataModel::GetString(DmSymbol_t sym) const
{
    if (sym == DM_INVALID_SYMBOL)
        return "";
    return m_SymbolTable.String(sym);
}

// Looks a string up without adding it, which suits questions about names that may be unknown.
DmSymbol_t CDataModel::FindSymbol(const char* pString) const
{
    if (!pString)
        return DM_INVALID_SYMBOL;
    return m_SymbolTable.Find(pString);
}

const char* CDataModel::GetAttributeNameForType(int attType) const
{
    return CDmAttribute::GetTypeString(attType);
}

DmAttributeTypeId_t CDataModel::GetAttributeTypeForName(const char* pName) const
{
    return CDmAttribute::GetTypeForName(pName);
}

// Id hash and unloaded-element map -------------------------------------------------------------------

uint32_t CDataModel::HashIdHashEntry(const DmElementHandle_t& h)
{
    // Hidden elements keep their entry, so the slot's object is used whatever its reachability.
    const CDmElement* pElement = g_DataModel.m_Handles.GetObjectAt(g_DataModel.m_Handles.IndexOf(h));
    return pElement ? HashWholeObjectId(pElement->GetId()) : 0;
}

bool CDataModel::EqualHandles(const DmElementHandle_t& a, const DmElementHandle_t& b)
{
    return a == b;
}

uint32_t CDataModel::HashUnloaded(const DmUnloadedElement_t& e)
{
    return HashWholeObjectId(e.m_Id);
}

bool CDataModel::EqualUnloaded(const DmUnloadedElement_t& a, const DmUnloadedElement_t& b)
{
    return IsObjectIdEqual(a.m_Id, b.m_Id);
}

uint32_t CDataModel::HashUnloadedIndex(const UnloadedIndex_t& e)
{
    return HashPlainKey(e.m_hElement);
}

bool CDataModel::EqualUnloadedIndex(const UnloadedIndex_t& a, const UnloadedIndex_t& b)
{
    return a.m_hElement == b.m_hElement;
}

uint32_t CDataModel::HashIdIndex(const IdIndexEntry_t& e)
{
    return HashWholeObjectId(e.m_Id);
}

// The handle is compared as well as the id, so elements sharing an id each have an entry of their
// own and removing one leaves the others in place.
bool CDataModel::EqualIdIndex(const IdIndexEntry_t& a, const IdIndexEntry_t& b)
{
    return a.m_hElement == b.m_hElement && IsObjectIdEqual(a.m_Id, b.m_Id);
}

// Enters the element in both id structures using one hash. The slot must already hold the element
// with its final id, because the id is read through the handle table. That is why callers run
// SetHandle first.
void CDataModel::AddElementToIdHash(DmElementHandle_t hElement)
{
    // A handle enters the hash once, when its element is made or re-keyed: no search needed.
    const int index = m_Handles.IndexOf(hElement);
    const DmUniqueId_t& id = m_Handles.GetObjectAt(index)->GetId();
    const uint32_t nHash = HashWholeObjectId(id);
    CUtlVector<DmElementHandle_t>& bucket = m_ElementIdHash.Bucket(m_ElementIdHash.BucketOfHash(nHash));
    // Places are kept per handle slot, with -1 for none. For slot 5 and a table of 3, slots 3, 4
    // and 5 are added before the place is stored.
    while (m_IdHashPlaces.Count() <= index)
        m_IdHashPlaces.AddToTail(-1);
    m_IdHashPlaces[index] = bucket.AddToTail(hElement);
    m_IdIndex.Add(IdIndexEntry_t{id, hElement}, nHash);
}

// Must run while the slot still holds the element and before its id changes, since the id decides
// which bucket is searched. An element that is not entered, such as one kept out of the index
// during a read, is passed over.
void CDataModel::RemoveElementFromIdHash(DmElementHandle_t hElement)
{
    const int index = m_Handles.IndexOf(hElement);
    if (index >= m_IdHashPlaces.Count() || m_IdHashPlaces[index] < 0)
        return;
    const DmUniqueId_t& id = m_Handles.GetObjectAt(index)->GetId();
    const uint32_t nHash = HashWholeObjectId(id);
    CUtlVector<DmElementHandle_t>& bucket = m_ElementIdHash.Bucket(m_ElementIdHash.BucketOfHash(nHash));
    const int nPlace = m_IdHashPlaces[index];
    if (nPlace >= bucket.Count() || bucket[nPlace] != hElement)
        return;
    // The bucket's last handle moves into the freed place.
    bucket.FastRemove(nPlace);
    // Removing A from A, B, C gives C, B, so C's stored place becomes 0. When the last handle
    // itself was removed, nPlace equals the new count and nothing has moved.
    if (nPlace < bucket.Count())
        m_IdHashPlaces[m_Handles.IndexOf(bucket[nPlace])] = nPlace;
    m_IdHashPlaces[index] = -1;
    // This index keeps its order, unlike the bucket above, because FindElement answers with the
    // earliest entry among elements that share an id.
    m_IdIndex.RemoveKeepingOrder(m_IdIndex.Find(IdIndexEntry_t{id, hElement}, nHash));
}

DmElementHandle_t CDataModel::FindElement(const DmUniqueId_t& id) const
{
    const uint32_t nHash = HashWholeObjectId(id);
    const CUtlVector<IdIndexEntry_t>& candidates = m_IdIndex.Bucket(m_IdIndex.BucketOfHash(nHash));
    // Several elements may share the id: the live one that entered first answers.
    for (int i = 0; i < candidates.Count(); ++i)
    {
        if (IsObjectIdEqual(candidates[i].m_Id, id) &&
            GetElement(candidates[i].m_hElement))
        {
            CountHashTableProbes(i + 1);
            return candidates[i].m_hElement;
        }
    }
    CountHashTableProbes(candidates.Count());
    return DMELEMENT_HANDLE_INVALID;
}

void CDataModel::CopyElementIdHash(DmElementIdHash_t& out) const
{
    out.CopyFrom(m_ElementIdHash);
}

const DmUnloadedElement_t* CDataModel::FindUnloadedElement(const DmUniqueId_t& id) const
{
    // Every element made with an id asks; most often nothing is unloaded and no hash is needed.
    if (m_UnloadedMap.Count() == 0)
        return nullptr;
    DmUnloadedElement_t key;
    key.m_Id = id;
    const auto pos = m_UnloadedMap.Find(key);
    return pos == m_UnloadedMap.INVALID_POSITION ? nullptr : &m_UnloadedMap.Element(pos);
}

void CDataModel::AddUnloadedElement(const DmUniqueId_t& id, const DmElementRefRecord_t& ref)
{
    // The record is assigned again after the insert, so that an id already in the map takes the
    // new record as well. The copy includes the pointer to the overflow nodes, which from now on
    // belong to the map entry. The second map leads from the handle back to the id and must change
    // together with the first.
    const auto pos = m_UnloadedMap.Insert(DmUnloadedElement_t{id, ref});
    m_UnloadedMap.Element(pos).m_Ref = ref;
    const auto indexPos = m_UnloadedByHandle.Insert(UnloadedIndex_t{ref.m_hElement, id});
    m_UnloadedByHandle.Element(indexPos).m_Id = id;
}

void CDataModel::RemoveUnloadedElement(const DmUniqueId_t& id)
{
    DmUnloadedElement_t key;
    key.m_Id = id;
    const auto pos = m_UnloadedMap.Find(key);
    if (pos == m_UnloadedMap.INVALID_POSITION)
        return;
    // Taken before the entry goes, because the handle map is keyed by it. The reference nodes are
    // not freed: the caller has either passed them on to an element or released them itself.
    // Pointers to the entry are not to be used after this.
    const DmElementHandle_t hElement = m_UnloadedMap.Element(pos).m_Ref.m_hElement;
    m_UnloadedMap.Remove(pos);
    UnloadedIndex_t indexKey{hElement, {}};
    m_UnloadedByHandle.Remove(m_UnloadedByHandle.Find(indexKey));
}

const DmUnloadedElement_t* CDataModel::FindUnloadedElementByHandle(DmElementHandle_t hElement) const
{
    UnloadedIndex_t key{hElement, {}};
    const auto pos = m_UnloadedByHandle.Find(key);
    if (pos == m_UnloadedByHandle.INVALID_POSITION)
        return nullptr;
    // The handle map gives just an id, so the record is fetched by that id and must still name the
    // same handle.
    const UnloadedIndex_t& entry = m_UnloadedByHandle.Element(pos);
    const DmUnloadedElement_t* pEntry = FindUnloadedElement(entry.m_Id);
    return pEntry && pEntry->m_Ref.m_hElement == hElement ? pEntry : nullptr;
}

// Creation and destruction ---------------------------------------------------------------------------

DmElementHandle_t CDataModel::CreateElement(const char* pElementType, const char* pElementName, DmFileId_t fileid,
                                            const DmUniqueId_t* pObjectID)
{
    // An id waiting in the unloaded map supplies the handle and the record, so attributes that
    // already refer to that handle find the new element without being changed. Otherwise a fresh
    // handle is made with an empty record.
    DmElementRefRecord_t ref;
    bool bReserved = false;
    if (pObjectID)
    {
        if (DmUnloadedElement_t* pEntry = FindUnloadedElement(*pObjectID))
        {
            ref = pEntry->m_Ref;
            bReserved = true;
        }
    }
    if (!bReserved)
    {
        const DmElementHandle_t hElement = m_Handles.AddHandle();
        if (hElement == DMELEMENT_HANDLE_INVALID)
            return DMELEMENT_HANDLE_INVALID;
        NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
        ref = MakeElementRefRecord(hElement);
    }

    CDmElement* pElement = CreateElementInternal(ref, pElementType, pElementName, fileid, pObjectID);
    if (!pElement)
    {
        // A new handle is given back on failure. A reserved one stays reserved: ref is a copy and
        // the map entry has not been touched.
        if (!bReserved)
        {
            m_Handles.RemoveHandle(ref.m_hElement);
            NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
        }
        return DMELEMENT_HANDLE_INVALID;
    }
    // The record and its nodes now live in the element.
    if (bReserved)
        RemoveUnloadedElement(*pObjectID);
    if (bReserved && m_pReadJournal)
        NoteReadChange(READ_TOOK_RESERVED, ref.m_hElement);
    return ref.m_hElement;
}

DmElementHandle_t CDataModel::CreateElement(DmSymbol_t typeSymbol, const char* pElementName, DmFileId_t fileid,
                                            const DmUniqueId_t* pObjectID)
{
    return CreateElement(GetString(typeSymbol), pElementName, fileid, pObjectID);
}

CDmElement* CDataModel::CreateElementInternal(const DmElementRefRecord_t& ref, const char* pElementType,
                                              const char* pElementName, DmFileId_t fileid,
                                              const DmUniqueId_t* pObjectID)
{
    // Elements are made in the edit phase alone, whereas DestroyElement and DeleteElement also
    // work in the edit-apply phase.
    if (g_DmElementFramework.GetPhase() != PH_EDIT)
        return nullptr;

    DmUniqueId_t id;
    if (pObjectID)
        id = *pObjectID;
    else
        CreateObjectId(&id);
    if (!pElementName)
        pElementName = "unnamed";

    IDmElementFactory* pFactory;
    if (IsCreatingUntypedElements())
    {
        pFactory = m_pDefaultFactory;
        m_nFlags |= FLAG_CREATED_UNTYPED;
    }
    else
    {
        const int index = pElementType ? FindFactoryIndex(pElementType) : -1;
        if (index < 0 || !m_Factories[index].m_pRegistration->Factory())
        {
            Warning("Unable to create unknown element %s!\n", pElementType ? pElementType : "(null)");
            return nullptr;
        }
        m_nFlags |= FLAG_CREATED_TYPED;
        pFactory = m_Factories[index].m_pRegistration->Factory();
    }

    IUndoElement* pUndo = nullptr;
    // The undo record is made before the guard suspends undo, and before the element exists; its
    // handle is filled in at the end. Elements outside any file are not recorded.
    if (fileid != DMFILEID_INVALID && IsUndoEnabled())
    {
        pUndo = CreateUndoCreateElement();
        if (pUndo)
            AddUndoElement(pUndo);
    }

    CUndoSuspendGuard guard;
    const DmElementHandle_t hElement = ref.m_hElement;
    CDmElement* pElement = pFactory->Create(hElement, pElementType, pElementName, fileid, id);
    if (!pElement)
        return nullptr;
    // A class factory stamps its own type; untyped reading must keep the type the file names.
    if (IsCreatingUntypedElements() && pElementType && *pElementType)
        pElement->SetType(pElementType);

    ++m_nElementsAllocatedSoFar;
    if (m_Handles.LiveCount() > m_nMaxNumberOfElements)
        m_nMaxNumberOfElements = m_Handles.LiveCount();
    // The record and the slot are set before OnConstruction, so references to this element that
    // are added while it runs are found through ElementInMemory and land in its own record. The id
    // index comes after SetHandle because it reads the element through the slot.
    pElement->SetReferenceRecord(ref);
    m_Handles.SetHandle(hElement, pElement);
    AddElementToIdHash(hElement);
    pElement->OnConstruction();
    pElement->EnableChangeCallbacks();
    if (pUndo)
        SetUndoCreateElementHandle(pUndo, hElement);
    NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
    return pElement;
}

void CDataModel::DestroyElement(DmElementHandle_t hElement)
{
    // While an element is being deleted alone, its OnDestruction may ask to destroy others. Such a
    // request goes through just for an element outside every file that nothing live but the one
    // being destroyed refers to.
    if (m_nDeletingAlone && !IsOwnedAloneBy(hElement, m_pDestroying))
        return;
    const DmFrameworkPhase_t phase = g_DmElementFramework.GetPhase();
    if (phase != PH_EDIT && phase != PH_EDIT_APPLY)
        return;
    CDmElement* pElement = GetElement(hElement);
    if (!pElement)
        return;
    if (IsUndoEnabledForElement(pElement))
    {
        // With an undo record made, the deletion is left to that record and the element is not
        // freed here. Without one it is deleted at once.
        if (IUndoElement* pUndo = CreateUndoDestroyElement(hElement))
        {
            AddUndoElement(pUndo);
            NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
            return;
        }
    }
    DeleteElement(hElement, DELETE_DROP);
}

void CDataModel::DeleteElement(DmElementHandle_t hElement, DmDeleteMode_t mode)
{
    const DmFrameworkPhase_t phase = g_DmElementFramework.GetPhase();
    if (phase != PH_EDIT && phase != PH_EDIT_APPLY)
        return;
    CDmElement* pElement = GetElement(hElement);
    if (!pElement)
        return;

    const char* pTypeName = GetString(pElement->GetType());
    // Has to come first, while the handle, the element and its id are all still in place.
    RemoveElementFromIdHash(hElement);

    IDmElementFactory* pFactory = FactoryForType(pTypeName);
    // Kept in a local because OnDestruction can destroy further elements, which enter this method
    // again and set m_pDestroying for themselves.
    CDmElement* pOuterDestroying = m_pDestroying;
    m_pDestroying = pElement;
    pElement->OnDestruction();
    m_pDestroying = pOuterDestroying;
    pElement->DestroyAllAttributes();

    // Decided after the attributes are gone, so an element's references to itself do not keep it.
    // The record is copied only now: its overflow nodes are shared with the element until then.
    DmElementRefRecord_t* pRef = pElement->GetReferenceRecord();
    DmUniqueId_t id = pElement->GetId();
    // One reserved handle per id: a second element with an id already kept is dropped, and the
    // handles that pointed at it never match again.
    const bool bKeep = (mode == DELETE_KEEP || (mode == DELETE_KEEP_IF_REFERENCED && pRef->IsReferenced())) &&
                       !FindUnloadedElement(id);
    // The overflow nodes go one of two ways: to the map entry or back to the pool. Either must
    // happen before the factory destroys the element, since pRef points into it.
    if (bKeep)
        AddUnloadedElement(id, *pRef);
    else
        FreeReferenceNodes(*pRef);

    pFactory->Destroy(hElement);

    if (bKeep)
    {
        // The slot stays taken but empty and unreachable, so GetElement gives null for the handle
        // until an element with the id returns. In the other branch the handle itself is freed.
        m_Handles.SetHandle(hElement, nullptr);
        MarkHandleInvalid(hElement);
    }
    else
    {
        m_Handles.RemoveHandle(hElement);
        NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
    }
}

DmElementHandle_t CDataModel::FindOrCreateElementHandle(const DmUniqueId_t& id)
{
    // Gives a handle for an id whether or not its element has arrived: the loaded element's, one
    // already reserved, or a new reserved one. A reader can thus store a reference to an element
    // that comes later in the data, and CreateElement with that id will fill the same handle.
    const DmElementHandle_t hLoaded = FindElement(id);
    if (hLoaded != DMELEMENT_HANDLE_INVALID)
        return hLoaded;
    if (DmUnloadedElement_t* pEntry = FindUnloadedElement(id))
        return pEntry->m_Ref.m_hElement;

    NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
    const DmElementHandle_t hElement = m_Handles.AddHandle();
    if (hElement == DMELEMENT_HANDLE_INVALID)
        return DMELEMENT_HANDLE_INVALID;
    AddUnloadedElement(id, MakeElementRefRecord(hElement));
    MarkHandleInvalid(hElement);
    if (m_pReadJournal)
        NoteReadChange(READ_RESERVED, hElement);
    return hElement;
}

DmElementHandle_t CDataModel::ChangeElementId(DmElementHandle_t hElement, const DmUniqueId_t& oldId,
                                              const DmUniqueId_t& newId)
{
    // An unknown old id leaves everything alone and returns hElement. A handle without an element,
    // or a new id that is already in use by a live element, gives the invalid handle. Callers must
    // go on with the returned handle, because taking over a reserved id frees hElement.
    if (FindElement(oldId) == DMELEMENT_HANDLE_INVALID)
        return hElement;
    CDmElement* pElement = GetElement(hElement);
    if (!pElement || FindElement(newId) != DMELEMENT_HANDLE_INVALID)
        return DMELEMENT_HANDLE_INVALID;

    // The index is keyed by id, so the entry is removed under the old id before SetId and added
    // again under the new one.
    RemoveElementFromIdHash(hElement);
    pElement->SetId(newId);

    DmUnloadedElement_t* pEntry = FindUnloadedElement(newId);
    if (!pEntry)
    {
        AddElementToIdHash(hElement);
        return hElement;
    }

    const DmElementHandle_t hReserved = pEntry->m_Ref.m_hElement;
    MoveIntoReservedHandle(pElement, hElement, pEntry);
    if (m_pReadJournal)
        NoteReadChange(READ_TOOK_RESERVED, hReserved);
    return hReserved;
}

void CDataModel::MoveIntoReservedHandle(CDmElement* pElement, DmElementHandle_t hFrom, DmUnloadedElement_t* pEntry)
{
    // The fields are copied out because the entry is removed at the end. The element must already
    // be out of the id index, as both callers see to, since it is entered again here under the
    // reserved handle.
    const DmElementRefRecord_t reservedRef = pEntry->m_Ref;
    const DmElementHandle_t hReserved = reservedRef.m_hElement;
    const DmUniqueId_t id = pEntry->m_Id;
    // References to the old handle are dropped, as that handle is about to be freed. The element
    // takes the list gathered by the reserved handle in their place.
    FreeReferenceNodes(*pElement->GetReferenceRecord());
    m_Handles.SetHandle(hReserved, pElement);
    pElement->SetHandleValue(hReserved);
    pElement->SetReferenceRecord(reservedRef);
    m_Handles.RemoveHandle(hFrom);
    NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
    AddElementToIdHash(hReserved);
    RemoveUnloadedElement(id);
}

// Reads -------------------------------------------------------------------------------------------------

void CDataModel::BeginRead(ReadJournal_t& journal, DmFileId_t fileid)
{
    // Journals form a stack through m_pOuter, so a read started inside another notes its changes
    // in its own journal and EndRead returns to the outer one.
    journal.m_pOuter = m_pReadJournal;
    journal.m_FileId = fileid;
    // A file read again (or elements read into no file) has elements from before that stay.
    if (fileid == DMFILEID_INVALID || NumElementsInFile(fileid) > 0)
    {
        for (int i = 0; i < m_Handles.EntryCount(); ++i)
        {
            const CDmElement* pElement = m_Handles.GetObjectAt(i);
            if (pElement && pElement->GetFileId() == fileid)
                journal.m_Existing.AddToTail(m_Handles.HandleAt(i));
        }
        // Sorted because IsMadeByRead and RollBackRead use binary search on it.
        std::sort(journal.m_Existing.begin(), journal.m_Existing.end());
    }
    m_pReadJournal = &journal;
}

// Needs an open journal; callers test m_pReadJournal first.
bool CDataModel::IsMadeByRead(const CDmElement* pElement) const
{
    const ReadJournal_t& journal = *m_pReadJournal;
    return pElement->GetFileId() == journal.m_FileId &&
           !std::binary_search(journal.m_Existing.begin(), journal.m_Existing.end(), pElement->GetHandle());
}

void CDataModel::EndRead(ReadJournal_t& journal, bool bSucceeded)
{
    // The outer journal is put back first, so the deletions and restores that follow do not add
    // entries to the journal being walked.
    m_pReadJournal = journal.m_pOuter;
    if (bSucceeded)
        FinishRead(journal);
    else
        RollBackRead(journal);
}

void CDataModel::NoteReadChange(ReadChangeKind_t nKind, DmElementHandle_t hElement, DmElementHandle_t hOther)
{
    m_pReadJournal->m_Changes.AddToTail(ReadChange_t{nKind, hElement, hOther});
}

void CDataModel::DeleteElementAlone(DmElementHandle_t hElement, DmDeleteMode_t mode)
{
    // A counter and not a flag, since one such deletion can start inside another. While it is
    // above zero DestroyElement limits what an element's destruction may take with it.
    ++m_nDeletingAlone;
    DeleteElement(hElement, mode);
    --m_nDeletingAlone;
}

bool CDataModel::IsOwnedAloneBy(DmElementHandle_t hElement, const CDmElement* pOwner)
{
    const CDmElement* pElement = GetElement(hElement);
    if (!pElement || pElement->GetFileId() != DMFILEID_INVALID)
        return false;
    // References from pOwner and from owners that are not live do not count against it, so an
    // element nothing refers to passes as well.
    for (DmAttributeList_t* pNode = FirstAttributeReferencingElement(hElement); pNode;
         pNode = NextAttributeReferencingElement(pNode))
    {
        const CDmAttribute* pAttribute = GetAttribute(pNode);
        const CDmElement* pReferrer = pAttribute ? pAttribute->GetOwner() : nullptr;
        if (pReferrer != pOwner && IsLiveElement(pReferrer))
            return false;
    }
    return true;
}

void CDataModel::DeleteHiddenElementAlone(DmElementHandle_t hElement)
{
    // DeleteElement finds its element through GetElement, which does not return hidden ones, so
    // the handle is made reachable just before the deletion.
    SetHandleReachable(hElement, true);
    DeleteElementAlone(hElement, DELETE_DROP);
}

void CDataModel::DropElementRead(DmElementHandle_t hElement)
{
    DeleteElementAlone(hElement, DELETE_DROP);
}

void CDataModel::SetAsideElement(DmElementHandle_t hLoaded)
{
    CDmElement* pElement = GetElement(hLoaded);
    if (!pElement)
        return;
    const DmUniqueId_t id = pElement->GetId();
    // Outside a read nothing could bring it back, and an element the read made itself goes when the
    // read fails; an id kept already keeps its own handle.
    const DmElementHandle_t hHidden = m_pReadJournal && !IsMadeByRead(pElement) && !FindUnloadedElement(id)
                                          ? m_Handles.AddHandle()
                                          : DMELEMENT_HANDLE_INVALID;
    if (hHidden == DMELEMENT_HANDLE_INVALID)
    {
        DeleteElementAlone(hLoaded, DELETE_KEEP);
        return;
    }
    // The handle stays with the id and the record, as DELETE_KEEP leaves them; the element, its
    // attributes and the references they hold wait under a hidden handle of their own.
    RemoveElementFromIdHash(hLoaded);
    AddUnloadedElement(id, *pElement->GetReferenceRecord());
    pElement->SetReferenceRecord(MakeElementRefRecord(hHidden));
    pElement->SetHandleValue(hHidden);
    // The slot is filled before it is marked unreachable, because SetHandleReachable tells the
    // element in the slot that it is hidden.
    m_Handles.SetHandle(hHidden, pElement);
    SetHandleReachable(hHidden, false);
    m_Handles.SetHandle(hLoaded, nullptr);
    MarkHandleInvalid(hLoaded);
    NoteReadChange(READ_SET_ASIDE, hLoaded, hHidden);
}

void CDataModel::RestoreSetAsideElement(DmElementHandle_t hOriginal, DmElementHandle_t hHidden)
{
    CDmElement* pElement = ElementInMemory(hHidden);
    if (!pElement)
        return;
    DmUnloadedElement_t* pEntry = FindUnloadedElement(pElement->GetId());
    // By the time this runs, undoing the later changes should have put the id back to waiting
    // under its original handle. If the id has no entry, or waits under another handle, there is
    // no place to return to and the old element is dropped.
    if (!pEntry || pEntry->m_Ref.m_hElement != hOriginal)
    {
        DeleteHiddenElementAlone(hHidden);
        return;
    }
    MoveIntoReservedHandle(pElement, hHidden, pEntry);
    // Set directly, as MoveIntoReservedHandle fills the slot without going through
    // SetHandleReachable.
    pElement->SetHidden(false);
}

void CDataModel::PreserveElementValues(DmElementHandle_t hElement)
{
    const CDmElement* pElement = GetElement(hElement);
    // Elements made by the read are not preserved, since a rollback deletes them outright.
    if (!m_pReadJournal || !pElement || IsMadeByRead(pElement))
        return;
    // A plain element outside every file and the id index, which nothing but this read knows of. An
    // element kept twice comes back newest first, so its oldest values stay.
    const DmElementHandle_t hKept = m_Handles.AddHandle();
    if (hKept == DMELEMENT_HANDLE_INVALID)
        return;
    DmUniqueId_t id;
    CreateObjectId(&id);
    CDmElement* pKept = m_DefaultFactoryObject.Create(hKept, "DmElement", pElement->GetName(), DMFILEID_INVALID, id);
    if (!pKept)
    {
        m_Handles.RemoveHandle(hKept);
        return;
    }
    pKept->SetReferenceRecord(MakeElementRefRecord(hKept));
    m_Handles.SetHandle(hKept, pKept);
    for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
    {
        // The name was already given to Create and is restored with SetName, so it is not copied
        // as an attribute.
        if (pAttr->IsNameAttribute())
            continue;
        if (CDmAttribute* pCopy = pKept->AddAttribute(pAttr->GetName(), pAttr->GetType()))
            pCopy->SetValueFromAttribute(pAttr);
    }
    SetHandleReachable(hKept, false);
    NoteReadChange(READ_PRESERVED, hElement, hKept);
}

void CDataModel::RestorePreservedValues(DmElementHandle_t hElement, DmElementHandle_t hKept)
{
    CDmElement* pElement = GetElement(hElement);
    const CDmElement* pKept = ElementInMemory(hKept);
    if (pElement && pKept)
    {
        pElement->SetName(pKept->GetName());
        // What the read added goes; what it changed takes its value back.
        for (CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr;)
        {
            // Taken first because RemoveAttribute below may drop pAttr.
            CDmAttribute* pNext = pAttr->NextAttribute();
            if (!pAttr->IsNameAttribute())
            {
                if (const CDmAttribute* pOld = pKept->FindAttribute(pAttr->GetName()))
                    pAttr->SetValueFromAttribute(pOld);
                else
                    pElement->RemoveAttribute(pAttr->GetName());
            }
            pAttr = pNext;
        }
    }
    // The kept copy has served its purpose and goes even when the element it was made for no
    // longer exists.
    DeleteHiddenElementAlone(hKept);
}

void CDataModel::RollBackRead(ReadJournal_t& journal)
{
    // Newest change first. Say handle 7 was set aside to hidden handle 9 and a new element then
    // took 7. Undoing the second change deletes the new element and leaves the id waiting at 7;
    // undoing the first moves the old element from 9 back to 7. In the opposite order 7 would
    // still be occupied.
    for (int i = journal.m_Changes.Count() - 1; i >= 0; --i)
    {
        const ReadChange_t change = journal.m_Changes[i];
        switch (change.m_nKind)
        {
        case READ_TOOK_RESERVED:
            // The handle goes back to waiting for the id, with the references from before the read.
            DeleteElementAlone(change.m_hElement, DELETE_KEEP);
            break;
        case READ_SET_ASIDE:
            RestoreSetAsideElement(change.m_hElement, change.m_hOther);
            break;
        case READ_PRESERVED:
            RestorePreservedValues(change.m_hElement, change.m_hOther);
            break;
        case READ_RESERVED:
            break;
        }
    }
    // Catches the elements the read made under fresh handles. It follows the loop above because a
    // set-aside element is back at its original handle by now, where m_Existing lists it; under
    // its hidden handle it would not be found there.
    for (int i = 0; i < m_Handles.EntryCount(); ++i)
    {
        const CDmElement* pElement = m_Handles.GetObjectAt(i);
        const DmElementHandle_t hElement = m_Handles.HandleAt(i);
        if (pElement && pElement->GetFileId() == journal.m_FileId &&
            !std::binary_search(journal.m_Existing.begin(), journal.m_Existing.end(), hElement))
            DeleteElementAlone(hElement, DELETE_DROP);
    }
    // Handles the read made for ids that nothing from before it refers to are dropped with the next
    // pass, as those that lose their last reference are.
    for (int i = 0; i < journal.m_Changes.Count(); ++i)
    {
        if (journal.m_Changes[i].m_nKind != READ_RESERVED)
            continue;
        // A handle reserved by the read may since have been filled or freed, in which case it has
        // no entry and is passed over.
        DmUnloadedElement_t* pEntry = FindUnloadedElementByHandle(journal.m_Changes[i].m_hElement);
        if (pEntry)
            QueueIfUnreferenced(&pEntry->m_Ref, pEntry, true);
    }
}

void CDataModel::FinishRead(ReadJournal_t& journal)
{
    // The read stands, so the old elements and value copies held for a rollback are deleted. The
    // other kinds of change need no further work.
    for (int i = 0; i < journal.m_Changes.Count(); ++i)
    {
        const ReadChange_t& change = journal.m_Changes[i];
        if (change.m_nKind == READ_SET_ASIDE || change.m_nKind == READ_PRESERVED)
            DeleteHiddenElementAlone(change.m_hOther);
    }
}

// Lookup ---------------------------------------------------------------------------------------------

CDmElement* CDataModel::GetElement(DmElementHandle_t hElement) const
{
    return m_Handles.GetHandle(hElement);
}

DmSymbol_t CDataModel::GetElementType(DmElementHandle_t hElement) const
{
    const CDmElement* pElement = GetElement(hElement);
    return pElement ? pElement->GetType() : DM_INVALID_SYMBOL;
}

const char* CDataModel::GetElementName(DmElementHandle_t hElement) const
{
    const CDmElement* pElement = GetElement(hElement);
    return pElement ? pElement->GetName() : "";
}

bool CDataModel::GetReferencedElementId(DmElementHandle_t hElement, DmUniqueId_t* pId) const
{
    // A live element answers first, then the unloaded map. On false *pId is left as it was.
    if (const CDmElement* pElement = GetElement(hElement))
    {
        *pId = pElement->GetId();
        return true;
    }
    // A handle kept for an element that is not in memory still knows the element's id.
    if (const DmUnloadedElement_t* pEntry = FindUnloadedElementByHandle(hElement))
    {
        *pId = pEntry->m_Id;
        return true;
    }
    return false;
}

const DmUniqueId_t& CDataModel::GetElementId(DmElementHandle_t hElement) const
{
    const CDmElement* pElement = GetElement(hElement);
    if (pElement)
        return pElement->GetId();
    // The result is a reference, so a miss needs an object that outlives the call. It is shared
    // and cleared again each time, which undoes anything written to it since.
    static DmUniqueId_t s_InvalidId;
    ClearObjectId(&s_InvalidId);
    return s_InvalidId;
}

int CDataModel::GetAllocatedAttributeCount() const
{
    return GetAllocatedAttributeRecordCount();
}

DmElementHandle_t CDataModel::FirstAllocatedElement() const
{
    // The slot's object is tested, not its reachability, so the walk includes hidden elements.
    // Callers using GetElement on the result must allow for null.
    for (int i = 0; i < m_Handles.EntryCount(); ++i)
    {
        if (m_Handles.GetObjectAt(i))
            return m_Handles.HandleAt(i);
    }
    return DMELEMENT_HANDLE_INVALID;
}

DmElementHandle_t CDataModel::NextAllocatedElement(DmElementHandle_t hElement) const
{
    if (hElement == DMELEMENT_HANDLE_INVALID)
        return DMELEMENT_HANDLE_INVALID;
    // Continues from the slot number alone, so the walk goes by slot order and not by age.
    for (int i = m_Handles.IndexOf(hElement) + 1; i < m_Handles.EntryCount(); ++i)
    {
        if (m_Handles.GetObjectAt(i))
            return m_Handles.HandleAt(i);
    }
    return DMELEMENT_HANDLE_INVALID;
}

CDmElement* CDataModel::ElementInMemory(DmElementHandle_t hElement) const
{
    if (hElement == DMELEMENT_HANDLE_INVALID)
        return nullptr;
    // Ignores reachability but still insists on an exact match: the slot must be in use and its
    // present handle must equal hElement, so a handle from an earlier occupant gives null.
    const int i = m_Handles.IndexOf(hElement);
    if (i >= m_Handles.EntryCount() || !m_Handles.IsInUseAt(i) || m_Handles.HandleAt(i) != hElement)
        return nullptr;
    return m_Handles.GetObjectAt(i);
}

// The element in the slot learns it too, so walks can tell a hidden owner without a handle lookup.
void CDataModel::SetHandleReachable(DmElementHandle_t hElement, bool bReachable)
{
    if (!(bReachable ? m_Handles.MarkHandleValid(hElement) : m_Handles.MarkHandleInvalid(hElement)))
        return;
    if (CDmElement* pElement = ElementInMemory(hElement))
        pElement->SetHidden(!bReachable);
}

void CDataModel::MarkHandleInvalid(DmElementHandle_t hElement)
{
    // Gives the topological notice that SetHandleReachable leaves out. MarkHandlesValid and
    // MarkHandlesInvalid call SetHandleReachable directly, so changes made through them go without
    // it.
    SetHandleReachable(hElement, false);
    NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

void CDataModel::MarkHandleValid(DmElementHandle_t hElement)
{
    SetHandleReachable(hElement, true);
    NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

void CDataModel::GetInvalidElementHandles(CUtlVector<DmElementHandle_t>& out) const
{
    for (int i = 0; i < m_Handles.EntryCount(); ++i)
    {
        // Lists hidden elements that are in memory. Handles reserved for unloaded ids are
        // unreachable too, but their slots are empty. Results are added to what out already holds.
        if (m_Handles.GetObjectAt(i) && m_Handles.IsUnreachableAt(i))
            out.AddToTail(m_Handles.HandleAt(i));
    }
}

void CDataModel::MarkHandlesValid(const CUtlVector<DmElementHandle_t>& handles)
{
    for (int i = 0; i < handles.Count(); ++i)
        SetHandleReachable(handles[i], true);
}

void CDataModel::MarkHandlesInvalid(const CUtlVector<DmElementHandle_t>& handles)
{
    for (int i = 0; i < handles.Count(); ++i)
        SetHandleReachable(handles[i], false);
}

// Undo switch -------------------------------------------------------------------------------------------

void CDataModel::ClearUndo()
{
    m_UndoManager.WipeUndo();
    m_UndoManager.WipeRedo();
    // Elements that were held just for undo may now be beyond reach, so the next
    // DeleteUnreferencedElements is asked to run the full collection.
    m_nFlags |= FLAG_COLLECTION_PENDING;
}

// Attributes -------------------------------------------------------------------------------------------

CDmAttribute* CDataModel::GetAttribute(const DmAttributeList_t* pAttributeList) const
{
    return pAttributeList ? GetAttribute(pAttributeList->m_hAttribute) : nullptr;
}

CDmAttribute* CDataModel::GetAttribute(DmAttrHandle_t h) const
{
    return m_AttributeHandles.GetHandle(h);
}

bool CDataModel::IsAttributeHandleValid(DmAttrHandle_t h) const
{
    return m_AttributeHandles.IsHandleValid(h);
}

DmAttrHandle_t CDataModel::AddAttributeHandle(CDmAttribute* pAttribute)
{
    const DmAttrHandle_t h = m_AttributeHandles.AddHandle();
    m_AttributeHandles.SetHandle(h, pAttribute);
    return h;
}

void CDataModel::ReleaseAttributeHandle(DmAttrHandle_t h)
{
    if (h != DMATTRIBUTE_HANDLE_INVALID)
        m_AttributeHandles.RemoveHandle(h);
}

void CDataModel::SetAttributeHandleReachable(DmAttrHandle_t h, bool bReachable)
{
    if (bReachable)
        m_AttributeHandles.MarkHandleValid(h);
    else
        m_AttributeHandles.MarkHandleInvalid(h);
}

// File ids -------------------------------------------------------------------------------------------------

DmFileRecord_t* CDataModel::GetFileRecord(DmFileId_t fileid) const
{
    return m_FileTable.GetHandle(fileid);
}

DmFileId_t CDataModel::FindFileId(const char* pFileName)
{
    char name[4096];
    if (!NormalizeFileName(pFileName, name, sizeof(name)))
        return DMFILEID_INVALID;
    // Looked up without adding: a name with no symbol cannot be any file's name, and asking about
    // it leaves the table as it was. After that the scan compares symbols instead of strings.
    const DmSymbol_t sym = FindSymbol(name);
    if (sym == DM_INVALID_SYMBOL)
        return DMFILEID_INVALID;
    for (int i = 0; i < m_FileTable.EntryCount(); ++i)
    {
        const DmFileRecord_t* pRecord = m_FileTable.GetObjectAt(i);
        if (pRecord && m_FileTable.IsInUseAt(i) && !m_FileTable.IsUnreachableAt(i) && pRecord->m_Name == sym)
            return m_FileTable.HandleAt(i);
    }
    return DMFILEID_INVALID;
}

DmFileId_t CDataModel::GetFileId(int i) const
{
    // The index is a slot number, so a freed slot in the middle gives the invalid id. Loops up to
    // NumFileIds have to skip those and carry on.
    if (i < 0 || i >= m_FileTable.EntryCount() || !m_FileTable.GetObjectAt(i))
        return DMFILEID_INVALID;
    return m_FileTable.HandleAt(i);
}

DmFileId_t CDataModel::FindOrCreateFileId(const char* pFileName)
{
    if (!pFileName || !*pFileName)
        return DMFILEID_INVALID;
    const DmFileId_t existing = FindFileId(pFileName);
    if (existing != DMFILEID_INVALID)
    {
        // Asking for a known file by this route marks it loaded, which in turn makes RemoveFileId
        // unload its elements.
        GetFileRecord(existing)->m_bLoaded = true;
        return existing;
    }
    return CreateFileId(pFileName);
}

DmFileId_t CDataModel::CreateFileId(const char* pFileName)
{
    char name[4096];
    // Makes a new id without looking for an existing one; FindOrCreateFileId does that check
    // first.
    if (!NormalizeFileName(pFileName, name, sizeof(name)))
        return DMFILEID_INVALID;
    const DmSymbol_t sym = GetSymbol(name);
    if (sym == DM_INVALID_SYMBOL)
        return DMFILEID_INVALID;
    const DmFileId_t fileid = m_FileTable.AddHandle();
    if (fileid == DMFILEID_INVALID)
        return DMFILEID_INVALID;
    DmFileRecord_t* pRecord = new DmFileRecord_t;
    pRecord->m_Name = sym;
    m_FileTable.SetHandle(fileid, pRecord);
    return fileid;
}

void CDataModel::RemoveFileId(DmFileId_t fileid)
{
    DmFileRecord_t* pRecord = GetFileRecord(fileid);
    if (!pRecord)
        return;
    // The elements go while the record still exists, because unloading updates it. They are
    // dropped and their handles are not kept, whatever refers to them. The root handle is let go
    // before the record is deleted.
    if (pRecord->m_bLoaded)
        UnloadElementsOfFile(fileid, false);
    pRecord->m_hRoot.Set(DMELEMENT_HANDLE_INVALID);
    delete pRecord;
    m_FileTable.RemoveHandle(fileid);
}

const char* CDataModel::GetFileName(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    // Null means there is no such file.
    return pRecord ? GetString(pRecord->m_Name) : nullptr;
}

void CDataModel::SetFileName(DmFileId_t fileid, const char* pFileName)
{
    DmFileRecord_t* pRecord = GetFileRecord(fileid);
    char name[4096];
    // A name that cannot be normalized leaves the old one in place.
    if (!pRecord || !NormalizeFileName(pFileName, name, sizeof(name)))
        return;
    const DmSymbol_t sym = GetSymbol(name);
    if (sym != DM_INVALID_SYMBOL)
        pRecord->m_Name = sym;
}

const char* CDataModel::GetFileFormat(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    return pRecord ? GetString(pRecord->m_Format) : nullptr;
}

void CDataModel::SetFileFormat(DmFileId_t fileid, const char* pFormat)
{
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        pRecord->m_Format = GetSymbol(pFormat);
}

DmElementHandle_t CDataModel::GetFileRoot(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    return pRecord ? pRecord->m_hRoot.Get() : DMELEMENT_HANDLE_INVALID;
}

void CDataModel::SetFileRoot(DmFileId_t fileid, DmElementHandle_t hRoot)
{
    DmFileRecord_t* pRecord = GetFileRecord(fileid);
    if (pRecord && pRecord->m_hRoot.Get() != hRoot)
        pRecord->m_hRoot.Set(hRoot);
}

int32_t CDataModel::GetFileModificationTime(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    return pRecord ? pRecord->m_nModificationTime : 0;
}

void CDataModel::SetFileModificationTime(DmFileId_t fileid, int32_t nTime)
{
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        pRecord->m_nModificationTime = nTime;
}

int32_t CDataModel::GetCurrentTime() const
{
    return int32_t(std::time(nullptr));
}

int64_t CDataModel::GetFileSystemTime(const char* pFileName, const char* pPathID) const
{
    return g_pFullFileSystem ? g_pFullFileSystem->GetFileTime(pFileName, pPathID) : 0;
}

bool CDataModel::IsFileLoaded(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    return pRecord && pRecord->m_bLoaded;
}

void CDataModel::MarkFileLoaded(DmFileId_t fileid)
{
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        pRecord->m_bLoaded = true;
}

int CDataModel::NumElementsInFile(DmFileId_t fileid) const
{
    const DmFileRecord_t* pRecord = GetFileRecord(fileid);
    // Kept up to date by OnElementAddedToFile and OnElementRemovedFromFile. BeginRead relies on it
    // to tell a first read from a repeated one.
    return pRecord ? pRecord->m_nElements : 0;
}

void CDataModel::OnElementAddedToFile(DmFileId_t fileid)
{
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        ++pRecord->m_nElements;
}

void CDataModel::OnElementRemovedFromFile(DmFileId_t fileid)
{
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        --pRecord->m_nElements;
}

void CDataModel::UnloadFile(DmFileId_t fileid)
{
    UnloadElementsOfFile(fileid, true);
}

void CDataModel::UnloadElementsOfFile(DmFileId_t fileid, bool bKeepReferences)
{
    // Undo history goes first, since its records may concern elements about to be deleted, and the
    // guard keeps these deletions from being recorded as new steps. Clearing it also requests a
    // collection.
    ClearUndo();
    CUndoSuspendGuard guard;
    // Fixed at the start, so slots added while elements are being deleted are not visited.
    const int nEntries = m_Handles.EntryCount();
    for (int i = 0; i < nEntries; ++i)
    {
        const DmElementHandle_t hElement = m_Handles.HandleAt(i);
        const CDmElement* pElement = GetElement(hElement);
        // Alone: an element owned by one of the file's elements keeps its handle when referenced, and
        // one of another file stays.
        if (pElement && pElement->GetFileId() == fileid)
            DeleteElementAlone(hElement, bKeepReferences ? DELETE_KEEP_IF_REFERENCED : DELETE_DROP);
    }
    if (DmFileRecord_t* pRecord = GetFileRecord(fileid))
        pRecord->m_bLoaded = false;
}

void CDataModel::KeepElementAlive(DmElementHandle_t hElement)
{
    // Adds a strong count that no handle object will give back, so the element stays out of the
    // unreferenced queue's deletions and, if it belongs to a file, acts as a root for the
    // collection.
    if (DmElementRefRecord_t* pRef = FindElementReference(hElement))
        ++pRef->m_nStrongHandleCount;
}

// References --------------------------------------------------------------------------------------------------

DmElementRefRecord_t* CDataModel::FindElementReference(DmElementHandle_t hElement, DmUnloadedElement_t** ppEntry)
{
    if (ppEntry)
        *ppEntry = nullptr;
    // An element hidden by undo keeps its record up to date: what refers to it, and the handles
    // held on it, are right when undo shows it again.
    if (CDmElement* pElement = ElementInMemory(hElement))
        return pElement->GetReferenceRecord();
    DmUnloadedElement_t* pEntry = FindUnloadedElementByHandle(hElement);
    if (!pEntry)
        return nullptr;
    // A non-null entry tells the caller that the record belongs to an unloaded id and not to an
    // element in memory, which changes when it may be freed.
    if (ppEntry)
        *ppEntry = pEntry;
    return &pEntry->m_Ref;
}

DmAttributeList_t* CDataModel::FirstAttributeReferencingElement(DmElementHandle_t hElement)
{
    DmElementRefRecord_t* pRef = FindElementReference(hElement);
    if (!pRef || !pRef->IsReferencedByAttribute())
        return nullptr;
    return &pRef->m_FirstReference;
}

DmAttributeList_t* CDataModel::NextAttributeReferencingElement(DmAttributeList_t* pAttributeList)
{
    return pAttributeList ? pAttributeList->m_pNext : nullptr;
}

void CDataModel::QueueIfUnreferenced(DmElementRefRecord_t* pRef, DmUnloadedElement_t* pEntry, bool bStrongReleased)
{
    // Attribute references and strong handles keep either kind. A weak handle keeps an unloaded
    // entry, since the handle must go on knowing its id, but it does not keep an element in
    // memory. Releasing a weak handle does not queue a loaded element either: one that never had
    // an owner should not go because an observer left.
    if (pRef->IsReferencedByAttribute() || pRef->m_nStrongHandleCount != 0)
        return;
    if (pEntry)
    {
        // The id is queued, not the entry's address, because the entry may be gone by the time the
        // queue is handled.
        if (pRef->m_nWeakHandleCount == 0)
            m_UnreferencedUnloaded.AddToTail(pEntry->m_Id);
    }
    else if (bStrongReleased)
    {
        m_UnreferencedElements.AddToTail(pRef->m_hElement);
    }
}

void CDataModel::OnElementReferenceAdded(DmElementHandle_t hElement, CDmAttribute* pAttribute)
{
    if (!pAttribute || hElement == DMELEMENT_HANDLE_INVALID)
        return;
    if (DmElementRefRecord_t* pRef = FindElementReference(hElement))
        AddReferenceToRecord(*pRef, pAttribute->GetHandle(true));
}

void CDataModel::OnElementReferenceRemoved(DmElementHandle_t hElement, CDmAttribute* pAttribute)
{
    if (!pAttribute || hElement == DMELEMENT_HANDLE_INVALID)
        return;
    DmUnloadedElement_t* pEntry;
    DmElementRefRecord_t* pRef = FindElementReference(hElement, &pEntry);
    if (!pRef)
        return;
    RemoveReferenceFromRecord(*pRef, pAttribute->GetHandle(false));
    // Nothing is deleted here. An attribute changing its value can drop its last reference and add
    // a new one before the queue is looked at.
    QueueIfUnreferenced(pRef, pEntry, true);
}

void CDataModel::AddHandleReference(DmElementHandle_t hElement, bool bStrong)
{
    if (m_bDestroyed || hElement == DMELEMENT_HANDLE_INVALID)
        return;
    if (DmElementRefRecord_t* pRef = FindElementReference(hElement))
        ++(bStrong ? pRef->m_nStrongHandleCount : pRef->m_nWeakHandleCount);
}

void CDataModel::ReleaseHandleReference(DmElementHandle_t hElement, bool bStrong)
{
    if (m_bDestroyed || hElement == DMELEMENT_HANDLE_INVALID)
        return;
    DmUnloadedElement_t* pEntry;
    DmElementRefRecord_t* pRef = FindElementReference(hElement, &pEntry);
    if (!pRef)
        return;
    uint32_t& nCount = bStrong ? pRef->m_nStrongHandleCount : pRef->m_nWeakHandleCount;
    // The counts are unsigned, so a release at 0 is ignored instead of wrapping to 4294967295.
    if (nCount > 0)
        --nCount;
    QueueIfUnreferenced(pRef, pEntry, bStrong);
}

void CDataModel::DeleteUnreferencedElements()
{
    CUndoSuspendGuard guard;

    for (int i = 0; i < m_UnreferencedUnloaded.Count(); ++i)
    {
        const DmUniqueId_t id = m_UnreferencedUnloaded[i];
        DmUnloadedElement_t* pEntry = FindUnloadedElement(id);
        // The state is checked again because the id may have been loaded or referred to since it
        // was queued. An id queued twice finds no entry the second time.
        if (!pEntry || pEntry->m_Ref.IsReferenced())
            continue;
        // Nothing refers to the handle any more: it is freed, and its serial moves on so that it
        // can never match a later element.
        const DmElementHandle_t hElement = pEntry->m_Ref.m_hElement;
        FreeReferenceNodes(pEntry->m_Ref);
        RemoveUnloadedElement(id);
        m_Handles.RemoveHandle(hElement);
    }
    m_UnreferencedUnloaded.RemoveAll();

    // Deleting an element may queue more; they are handled in the same pass.
    for (int i = 0; i < m_UnreferencedElements.Count(); ++i)
    {
        // Copied out of the list, since deleting may add to the list and move its storage.
        // Unloaded ids queued by these deletions wait for the next call, as their loop has already
        // finished.
        const DmElementHandle_t hElement = m_UnreferencedElements[i];
        CDmElement* pElement = GetElement(hElement);
        if (!pElement)
            continue;
        const DmElementRefRecord_t* pRef = pElement->GetReferenceRecord();
        if (!pRef->IsReferencedByAttribute() && pRef->m_nStrongHandleCount == 0)
            DeleteElement(hElement, DELETE_DROP);
    }
    m_UnreferencedElements.RemoveAll();

    if (m_nFlags & FLAG_COLLECTION_PENDING)
    {
        // Cleared before the collection runs, so a request raised while it is deleting stays for
        // the next call.
        m_nFlags &= uint8_t(~FLAG_COLLECTION_PENDING);
        CollectUnreachableElements();
    }
}

void CDataModel::CollectUnreachableElements()
{
    // Every mark is cleared, file or not: a mark left on an element outside any file by another walk
    // would stop the marking below at it and lose the file elements reached through it.
    for (DmElementHandle_t h = FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID; h = NextAllocatedElement(h))
    {
        if (CDmElement* pElement = GetElement(h))
            pElement->SetMarked(false);
    }
    // Marks from each file's root, then from each file element held by a strong handle, and sweeps
    // what is left. With a root R leading to A, a strongly held C and an unheld B that neither of
    // them reaches, B alone is deleted. Elements outside every file are marked on the way but not
    // swept.
    for (int i = 0; i < NumFileIds(); ++i)
    {
        const DmFileId_t fileid = GetFileId(i);
        if (fileid == DMFILEID_INVALID)
            continue;
        if (CDmElement* pRoot = GetElement(GetFileRoot(fileid)))
            pRoot->SetMarkedRecursive(true, TD_ALL);
    }
    for (DmElementHandle_t h = FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID; h = NextAllocatedElement(h))
    {
        CDmElement* pElement = GetElement(h);
        if (pElement && pElement->GetFileId() != DMFILEID_INVALID &&
            pElement->GetReferenceRecord()->m_nStrongHandleCount != 0)
            pElement->SetMarkedRecursive(true, TD_ALL);
    }
    for (DmElementHandle_t h = FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;)
    {
        // The next handle is taken first: deleting frees this one.
        const DmElementHandle_t hNext = NextAllocatedElement(h);
        CDmElement* pElement = GetElement(h);
        if (pElement && pElement->GetFileId() != DMFILEID_INVALID && !pElement->IsMarked())
            DeleteElement(h, DELETE_DROP);
        h = hNext;
    }
}
