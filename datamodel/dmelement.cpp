/*
 * Keeps an element's attributes on a singly linked list with the last one linked in front, and
 * adds a name index once the list grows long. AddAttribute and AddExternalAttribute share one
 * path: mark the element dirty, record undo, create the attribute, link it and notify the data
 * model. Removal either hands the attribute to an undo record or destroys it. The walks over
 * references use explicit stacks, with marks or handle sets to stop at cycles. Factory
 * registrations collect in static lists until InstallFactories passes them to the data model,
 * which must exist by then.
 */
#include "datamodel/dmelement.h"

#include <memory>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributeop.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/dmsidemap.h"
#include "datamodel/dmundorecords.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

DmSymbol_t CDmElement::s_TypeSymbol = DM_INVALID_SYMBOL;

// The pool is a function-local static, so it is built on first use, whatever order the static
// initialisers run in.
CUtlFixedBlockPool& CDmElement::GetElementPool()
{
    static CUtlFixedBlockPool s_Pool(int(sizeof(CDmElement)), 1024, CUtlFixedBlockPool::GROW_SLOW, "CDmElement pool");
    return s_Pool;
}

namespace
{
// Both names build a plain CDmElement. Passing true puts the registrations on the standard list,
// which InstallFactories handles last and which yields to a factory already installed under the
// same name.
CDmElementFactory<CDmElement> g_DmElementFactory("DmElement");
CDmElementFactory<CDmElement> g_DmeElementFactory("DmeElement");
CDmFactoryRegistration g_DmElementRegistration("DmElement", &g_DmElementFactory, true);
CDmFactoryRegistration g_DmeElementRegistration("DmeElement", &g_DmeElementFactory, true);

// Calls fn(handle) for every element handle an element-valued attribute holds.
template <class Fn>
void ForEachReferencedHandle(const CDmAttribute* pAttribute, Fn&& fn)
{
    if (pAttribute->GetType() == AT_ELEMENT)
    {
        // The value storage is read directly, and empty references are passed on too, so fn has to
        // resolve the handle before using it.
        fn(static_cast<const DmElementAttribute_t*>(pAttribute->GetValueUntyped())->m_Handle);
    }
    else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
    {
        const CUtlVector<DmElementHandle_t>& handles =
            static_cast<const DmElementArray_t*>(pAttribute->GetValueUntyped())->m_Array;
        for (int i = 0; i < handles.Count(); ++i)
            fn(handles[i]);
    }
}

// An element gets a name index once it has this many attributes and loses it below the lower mark;
// shorter lists are walked. The gap keeps a list that shrinks and grows around one mark from
// rebuilding the index each time.
constexpr uint8_t kAttributeIndexFrom = 32;
// With these marks the index appears when attribute 32 is linked, stays while 16 remain, and goes
// when a removal leaves 15.
constexpr uint32_t kAttributeIndexBelow = 16;
// Stored in the element's 8-bit attribute count to say that an index exists. An unindexed count
// stays below 32, so it cannot be mistaken for this value.
constexpr uint8_t kAttributesIndexed = 0xff;

// Attributes of one element by name symbol: for each name, the first attribute of the list with it
// (the one lookups answer) and how many have it. Names repeat only through AddAttribute on a taken
// name; losing the first of such a name walks on to the next.
class CAttributeNameIndex
{
public:
    struct Name_t
    {
        CDmAttribute* m_pFirst;
        uint32_t m_nCount;
    };

    Name_t* Find(DmSymbol_t sym) { return m_Names.Find(sym); }

    // pAttribute is at the front of the list now.
    void Link(CDmAttribute* pAttribute)
    {
        // A second attribute with the same name shares the entry and raises its count. The
        // newcomer becomes the answer because it sits at the front, where a walk would meet it
        // first.
        Name_t& name = m_Names.Insert(pAttribute->GetNameSymbol());
        name.m_pFirst = pAttribute;
        ++name.m_nCount;
    }

    // pAttribute is still in the list, with its next attribute.
    void Unlink(CDmAttribute* pAttribute)
    {
        const DmSymbol_t sym = pAttribute->GetNameSymbol();
        Name_t* pName = m_Names.Find(sym);
        if (!pName)
            return;
        // The last attribute of a name takes the entry with it, so a found entry has a count of at
        // least one.
        if (--pName->m_nCount == 0)
        {
            m_Names.Remove(sym);
            return;
        }
        // A later duplicate leaves without changing the answer; just the count had to drop.
        if (pName->m_pFirst != pAttribute)
            return;
        // The other attributes of this name lie behind the first one, so the search can start at
        // its successor. With a list of x1, y, x2, unlinking x1 steps over y and makes x2 the
        // answer for x.
        CDmAttribute* p = pAttribute->NextAttribute();
        while (p && p->GetNameSymbol() != sym)
        {
            ++DataModelListSteps();
            p = p->NextAttribute();
        }
        pName->m_pFirst = p;
    }

    // Length of the whole list, duplicates included. It is kept here because the element's own
    // count holds the marker while an index exists. Link and Unlink leave it alone; their callers
    // adjust it.
    uint32_t m_nAttributes = 0;

private:
    CDmSideMap<DmSymbol_t, Name_t, DM_INVALID_SYMBOL> m_Names;
};

// Elements with a name index: few, and only those, so the element keeps its size.
CDmSideMap<const CDmElement*, std::unique_ptr<CAttributeNameIndex>, nullptr>& AttributeIndices()
{
    static CDmSideMap<const CDmElement*, std::unique_ptr<CAttributeNameIndex>, nullptr> s_Indices;
    return s_Indices;
}
}  // namespace

// Decides whether a walk follows the references in an attribute. A deep walk skips
// FATTRIB_NEVERCOPY, a shallow one also requires FATTRIB_MUSTCOPY, and with both flags set
// FATTRIB_NEVERCOPY wins. TD_NONE lands in the default case and follows nothing.
bool ShouldTraverseAttribute(const CDmAttribute* pAttribute, DmTraversalMode_t mode)
{
    switch (mode)
    {
    case TD_ALL: return true;
    case TD_DEEP: return !pAttribute->IsFlagSet(FATTRIB_NEVERCOPY);
    case TD_SHALLOW: return pAttribute->IsFlagSet(FATTRIB_MUSTCOPY) && !pAttribute->IsFlagSet(FATTRIB_NEVERCOPY);
    default: return false;
    }
}

// Construction -----------------------------------------------------------------------------------

CDmElement::CDmElement(DmElementHandle_t handle, const char* pElementType, const DmUniqueId_t& id,
                       const char* pElementName, DmFileId_t fileid)
    : m_pNameAttribute(nullptr),
      m_pAttributes(nullptr),
      m_RefRecord(MakeElementRefRecord(handle)),
      m_Type(g_DataModel.GetSymbol(pElementType)),
      m_nFlags(0),
      m_nAttributeCount(0),
      m_Id(id),
      m_FileId(fileid)
{
    // Paired with the removal in the destructor; SetFileIdValue moves the registration when the
    // file changes in between.
    g_DataModel.OnElementAddedToFile(fileid);
    // The name is an ordinary attribute whose storage is the member m_Name. It takes the normal
    // add path, so a new element is already marked dirty and on the dirty list when construction
    // ends.
    m_pNameAttribute = AddExternalAttribute("name", AT_STRING, &m_Name);
    if (m_pNameAttribute)
    {
        m_pNameAttribute->SetValue<CUtlString>(CUtlString(pElementName));
        m_pNameAttribute->AddFlag(FATTRIB_TOPOLOGICAL);
    }
}

CDmElement::~CDmElement()
{
    // The index table is keyed by element address, so an entry left behind would outlast the
    // element. The attributes are not freed here; DestroyAllAttributes does that.
    DropAttributeIndex();
    g_DataModel.OnElementRemovedFromFile(m_FileId);
}

const char* CDmElement::GetTypeString() const
{
    return g_pDataModel->GetString(m_Type);
}

// Writes through the name attribute, so the change is treated like any other attribute edit. After
// DestroyAllAttributes the pointer is null and the call does nothing.
void CDmElement::SetName(const char* pName)
{
    if (m_pNameAttribute)
        m_pNameAttribute->SetValue<CUtlString>(CUtlString(pName));
}

void CDmElement::SetType(const char* pType)
{
    // Outside untyped mode the type stays as constructed and the call just warns.
    // CreateCopyElement tests the mode first and so avoids the warning.
    if (!g_DataModel.IsCreatingUntypedElements())
    {
        Warning("Unable to set type unless you're creating untyped elements!\n");
        return;
    }
    m_Type = g_DataModel.GetSymbol(pType);
}

void CDmElement::SetFileIdValue(DmFileId_t fileid)
{
    // An unchanged id returns early, so the old file does not see its element leave and come back.
    if (fileid == m_FileId)
        return;
    // Must run while m_FileId still names the old file.
    g_DataModel.OnElementRemovedFromFile(m_FileId);
    m_FileId = fileid;
    g_DataModel.OnElementAddedToFile(fileid);
}

// Attributes -------------------------------------------------------------------------------------

namespace
{
// Null when the element has no index. Callers that dereference the result directly must have seen
// kAttributesIndexed in the element's count first.
CAttributeNameIndex* AttributeIndexOf(const CDmElement* pElement)
{
    std::unique_ptr<CAttributeNameIndex>* pIndex = AttributeIndices().Find(pElement);
    return pIndex ? pIndex->get() : nullptr;
}

// The indexed sides of a lookup and a link, out of line so that short lists keep a small path.
__attribute__((noinline)) CDmAttribute* FindIndexedAttribute(const CDmElement* pElement, DmSymbol_t sym)
{
    CAttributeNameIndex::Name_t* pName = AttributeIndexOf(pElement)->Find(sym);
    return pName ? pName->m_pFirst : nullptr;
}

__attribute__((noinline)) void IndexLinkedAttribute(const CDmElement* pElement, CDmAttribute* pAttribute)
{
    CAttributeNameIndex* pIndex = AttributeIndexOf(pElement);
    pIndex->Link(pAttribute);
    // Link counts per name; the total for the whole list is raised here.
    ++pIndex->m_nAttributes;
}
}  // namespace

// Names are compared as symbols, not text. When a name occurs more than once, the attribute
// nearest the front is returned, with or without an index.
CDmAttribute* CDmElement::FindAttributeBySymbol(DmSymbol_t sym) const
{
    if (sym == DM_INVALID_SYMBOL)
        return nullptr;
    if (m_nAttributeCount == kAttributesIndexed)
        return FindIndexedAttribute(this, sym);
    // Steps are counted locally and added to the shared counter once, after the walk.
    int64_t nSteps = 0;
    CDmAttribute* pFound = nullptr;
    for (CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
    {
        ++nSteps;
        if (p->m_Name == sym)
        {
            pFound = p;
            break;
        }
    }
    DataModelListSteps() += nSteps;
    return pFound;
}

CDmAttribute* CDmElement::FindAttribute(const char* pName) const
{
    // A lookup never adds the name: names read from files must not fill the symbol table.
    return FindAttributeBySymbol(g_pDataModel->FindSymbol(pName));
}

// AT_UNKNOWN stands for no type requirement: the name alone is enough.
bool CDmElement::HasAttribute(const char* pName, DmAttributeTypeId_t type) const
{
    const CDmAttribute* pAttribute = FindAttribute(pName);
    return pAttribute && (type == AT_UNKNOWN || pAttribute->GetType() == type);
}

// Shared by both ways of adding an attribute. Callers have already passed
// PrepareToChangeAttributes; with pMemory the attribute uses the caller's storage, otherwise it
// gets its own.
CDmAttribute* CDmElement::CreateAndLinkAttribute(const char* pName, DmAttributeTypeId_t type, void* pMemory)
{
    IUndoElement* pUndo = nullptr;
    if (g_DataModel.IsUndoEnabledForElement(this))
    {
        // The record is made from the name, before the attribute exists, and is given the
        // attribute further down once that is linked.
        pUndo = CreateUndoAttributeAdd(this, pName);
        if (pUndo)
            g_DataModel.AddUndoElement(pUndo);
    }

    // Placed after the record is added, so that undo is suspended just for creating and linking
    // the attribute, which the record already covers.
    CUndoSuspendGuard guard;
    CDmAttribute* pAttribute = pMemory ? CDmAttribute::CreateExternalAttribute(this, type, pName, pMemory)
                                       : CDmAttribute::CreateAttribute(this, type, pName);
    if (pAttribute)
    {
        LinkAttribute(pAttribute);
        if (pUndo)
            SetUndoAttributeAddAttribute(pUndo, pAttribute);
    }
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
    return pAttribute;
}

// Gate for adding and removing attributes: false for a hidden element, otherwise the element is
// dirty on return. A hidden element with pending changes carries FLAG_HIDDEN_DIRTY, so it fails
// the first test and is still refused.
bool CDmElement::PrepareToChangeAttributes()
{
    // A hidden element never carries FLAG_DIRTY, so an element already dirty, the common case, needs
    // one test.
    if (!(m_nFlags & FLAG_DIRTY))
    {
        if (IsHidden())
            return false;
        SetDirty(true);
    }
    return true;
}

// Does not check whether the name is taken. A duplicate goes to the front and hides the older
// attribute from lookups until it is removed; use FindOrAddAttribute to avoid that.
CDmAttribute* CDmElement::AddAttribute(const char* pName, DmAttributeTypeId_t type)
{
    if (!PrepareToChangeAttributes())
        return nullptr;
    return CreateAndLinkAttribute(pName, type, nullptr);
}

CDmAttribute* CDmElement::AddExternalAttribute(const char* pName, DmAttributeTypeId_t type, void* pMemory)
{
    // Unlike AddAttribute this refuses a taken name, which is how a member's Init comes to return
    // null. The element is marked dirty before the name is looked up.
    if (!PrepareToChangeAttributes() || FindAttribute(pName))
        return nullptr;
    return CreateAndLinkAttribute(pName, type, pMemory);
}

CDmAttribute* CDmElement::FindOrAddAttribute(const char* pName, DmAttributeTypeId_t type)
{
    CDmAttribute* pAttribute = FindAttribute(pName);
    // An existing attribute of another type gives null; it is neither converted nor joined by a
    // second one of the same name.
    if (pAttribute)
        return pAttribute->GetType() == type ? pAttribute : nullptr;
    return AddAttribute(pName, type);
}

bool CDmElement::HasOtherAttributeNamed(DmSymbol_t sym, const CDmAttribute* pExcept) const
{
    if (sym == DM_INVALID_SYMBOL)
        return false;
    if (m_nAttributeCount == kAttributesIndexed)
    {
        const CAttributeNameIndex::Name_t* pName = AttributeIndexOf(this)->Find(sym);
        // A count above one means another attribute has the name, whichever is first. With a count
        // of one the answer depends on whether that single holder is pExcept.
        return pName && (pName->m_nCount > 1 || pName->m_pFirst != pExcept);
    }
    for (const CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
    {
        ++DataModelListSteps();
        if (p != pExcept && p->m_Name == sym)
            return true;
    }
    return false;
}

void CDmElement::RenameAttributeSymbol(CDmAttribute* pAttribute, DmSymbol_t sym)
{
    // A detached attribute (kept by an undo record) is not in the index.
    CAttributeNameIndex* pIndex = m_nAttributeCount == kAttributesIndexed ? AttributeIndexOf(this) : nullptr;
    if (pIndex && IsAttributeLinked(pAttribute))
    {
        // Unlink finds the entry through the attribute's current name, so it has to run before
        // m_Name changes.
        pIndex->Unlink(pAttribute);
        pAttribute->m_Name = sym;
        // Renames refuse a name another attribute has, so the attribute is the only one with it.
        pIndex->Link(pAttribute);
        return;
    }
    // Without an index entry to move, changing the symbol is enough: the list walks compare m_Name
    // directly.
    pAttribute->m_Name = sym;
}

void CDmElement::DropAttributeIndex()
{
    if (m_nAttributeCount != kAttributesIndexed)
        return;
    // Read before Remove, which frees the index holding it.
    const uint32_t nAttributes = AttributeIndexOf(this)->m_nAttributes;
    AttributeIndices().Remove(this);
    // Goes back to plain counting: 15 remaining attributes give a count of 15. A list of 32 or
    // more gives 0, which arises when the element is being torn down rather than through
    // UnlinkAttribute.
    m_nAttributeCount = uint8_t(nAttributes < kAttributeIndexFrom ? nAttributes : 0);
}

void CDmElement::LinkAttribute(CDmAttribute* pAttribute)
{
    // Linking at the front takes constant time and makes the newest attribute of a name the one
    // lookups return.
    pAttribute->m_pNext = m_pAttributes;
    m_pAttributes = pAttribute;
    // Below the mark just the small count is kept. Going from 30 to 31 changes nothing else, while
    // going from 31 to 32 builds the index over the list, this attribute included.
    if (m_nAttributeCount == kAttributesIndexed)
        IndexLinkedAttribute(this, pAttribute);
    else if (++m_nAttributeCount >= kAttributeIndexFrom)
        BuildAttributeIndex();
}

// Out of line: the link above is the path every attribute takes.
__attribute__((noinline)) void CDmElement::BuildAttributeIndex()
{
    // Built from the back, so each name's first attribute in list order ends as its answer.
    CUtlVector<CDmAttribute*> attributes;
    // The list has no back links, so the pointers are gathered first to be visited in reverse.
    for (CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
        attributes.AddToTail(p);
    DataModelListSteps() += attributes.Count();
    auto pIndex = std::make_unique<CAttributeNameIndex>();
    for (int i = attributes.Count(); i-- > 0;)
        pIndex->Link(attributes[i]);
    // Link does not maintain the total, so it is set once here.
    pIndex->m_nAttributes = uint32_t(attributes.Count());
    AttributeIndices().Insert(this) = std::move(pIndex);
    // Set last: code that sees the marker dereferences the index without testing for null.
    m_nAttributeCount = kAttributesIndexed;
}

// Tests by address whether the attribute is on this element's list. With an index the attribute's
// name is read, so the pointer must refer to an existing attribute, linked or detached. Null gives
// false.
bool CDmElement::IsAttributeLinked(const CDmAttribute* pAttribute) const
{
    if (m_nAttributeCount == kAttributesIndexed && pAttribute)
    {
        // The first of its name, or none of its name: known without a walk.
        const CAttributeNameIndex::Name_t* pName = AttributeIndexOf(this)->Find(pAttribute->m_Name);
        if (!pName)
            return false;
        if (pName->m_pFirst == pAttribute)
            return true;
    }
    // Reached for a short list, or when the name is indexed but another attribute is its first; a
    // duplicate further back can be found just by walking.
    for (const CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
    {
        ++DataModelListSteps();
        if (p == pAttribute)
            return true;
    }
    return false;
}

void CDmElement::UnlinkAttribute(CDmAttribute* pAttribute)
{
    // pp addresses the link that leads to the current attribute, so the head and later attributes
    // are taken out the same way.
    for (CDmAttribute** pp = &m_pAttributes; *pp; pp = &(*pp)->m_pNext)
    {
        ++DataModelListSteps();
        if (*pp == pAttribute)
        {
            if (m_nAttributeCount == kAttributesIndexed)
            {
                CAttributeNameIndex* pIndex = AttributeIndexOf(this);
                // Has to happen before the list is relinked, because the index may walk on from
                // the attribute's next pointer to find another of the same name.
                pIndex->Unlink(pAttribute);
                // The total is lowered first, so the count DropAttributeIndex restores already
                // leaves this attribute out.
                if (--pIndex->m_nAttributes < kAttributeIndexBelow)
                    DropAttributeIndex();
            }
            else if (m_nAttributeCount > 0)
            {
                --m_nAttributeCount;
            }
            *pp = pAttribute->m_pNext;
            // A detached attribute may be kept by an undo record, and must not still point into
            // the list.
            pAttribute->m_pNext = nullptr;
            return;
        }
    }
}

void CDmElement::RemoveAttributeByPtr(CDmAttribute* pAttribute)
{
    // External attributes are refused because their storage is a member of the element.
    // PrepareToChangeAttributes comes last, so a removal refused for another reason does not mark
    // the element dirty.
    if (!pAttribute || !IsAttributeLinked(pAttribute) || pAttribute->IsFlagSet(FATTRIB_EXTERNAL) ||
        !PrepareToChangeAttributes())
        return;
    IUndoElement* pUndo = nullptr;
    // The record is created while the attribute is still linked, and added once it is off the
    // list.
    if (g_DataModel.IsUndoEnabledForElement(this))
        pUndo = CreateUndoAttributeRemove(this, pAttribute);
    UnlinkAttribute(pAttribute);
    // With undo on, the record keeps the attribute so that it can be reattached; otherwise nothing
    // else holds it and it is destroyed now.
    if (pUndo)
        g_DataModel.AddUndoElement(pUndo);
    else
        CDmAttribute::DestroyAttribute(pAttribute);
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

// Removes the first attribute of that name; an older duplicate then becomes the one lookups
// return.
void CDmElement::RemoveAttribute(const char* pName)
{
    CDmAttribute* pAttribute = FindAttribute(pName);
    if (pAttribute)
        RemoveAttributeByPtr(pAttribute);
}

void CDmElement::RenameAttribute(const char* pOldName, const char* pNewName)
{
    CDmAttribute* pAttribute = FindAttribute(pOldName);
    if (pAttribute)
        pAttribute->SetName(pNewName);
}

// Empties the list without regard to hidden state or external flags, and without undo records.
void CDmElement::DestroyAllAttributes()
{
    CUndoSuspendGuard guard;
    // The index points at the attributes about to be destroyed, so it goes before them.
    DropAttributeIndex();
    m_nAttributeCount = 0;
    while (m_pAttributes)
    {
        CDmAttribute* pAttribute = m_pAttributes;
        // The head moves on first, since the next pointer is gone once the attribute is destroyed.
        m_pAttributes = pAttribute->m_pNext;
        CDmAttribute::DestroyAttribute(pAttribute);
    }
    // The name attribute was on the list too; with the pointer null, SetName does nothing.
    m_pNameAttribute = nullptr;
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

void CDmElement::DetachAttribute(CDmAttribute* pAttribute)
{
    if (!pAttribute || !IsAttributeLinked(pAttribute))
        return;
    // Called directly rather than through PrepareToChangeAttributes, so detaching also works on a
    // hidden element.
    SetDirty(true);
    // The handle answers nothing while the attribute is detached, and is kept rather than released:
    // what holds it (operator graphs, references to the attribute) finds the attribute again once
    // it is reattached. It goes when the attribute is destroyed.
    g_DataModel.SetAttributeHandleReachable(pAttribute->GetHandle(false), false);
    UnlinkAttribute(pAttribute);
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

void CDmElement::ReattachAttribute(CDmAttribute* pAttribute)
{
    SetDirty(true);
    // Linking an attribute that is already on the list would turn the list into a loop.
    if (!pAttribute || IsAttributeLinked(pAttribute))
        return;
    // It returns to the front, not to its old place: detaching A from C, B, A and reattaching it
    // gives A, C, B.
    LinkAttribute(pAttribute);
    g_DataModel.SetAttributeHandleReachable(pAttribute->GetHandle(false), true);
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

// Counts by walking, because m_nAttributeCount holds a marker instead of a count while an index
// exists.
int CDmElement::AttributeCount() const
{
    int n = 0;
    for (const CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
        ++n;
    return n;
}

// An unknown name is ignored; no attribute is created from the text.
void CDmElement::SetValueFromString(const char* pAttributeName, const char* pValue)
{
    CDmAttribute* pAttribute = FindAttribute(pAttributeName);
    if (pAttribute)
        pAttribute->SetValueFromString(pValue);
}

// State ---------------------------------------------------------------------------------------------

void CDmElement::SetDirty(bool bDirty)
{
    if (!bDirty)
    {
        // Both forms of dirty are cleared. The element is not taken off the framework's dirty list
        // here.
        m_nFlags &= uint8_t(~(FLAG_DIRTY | FLAG_HIDDEN_DIRTY));
        return;
    }
    // Keeps an element that is already dirty from being added to the dirty list again.
    if (IsDirty())
        return;
    g_DmElementFramework.AddToDirtyList(GetHandle());
    // A hidden element records the change under its own flag, so FLAG_DIRTY alone tells
    // PrepareToChangeAttributes that the element is visible and dirty.
    m_nFlags |= IsHidden() ? FLAG_HIDDEN_DIRTY : FLAG_DIRTY;
}

void CDmElement::SetHidden(bool bHidden)
{
    if (bHidden == IsHidden())
        return;
    // Read before the flags are cleared, then stored under the flag for the new state. A dirty
    // element becomes hidden with FLAG_HIDDEN_DIRTY, and gets FLAG_DIRTY back when shown again.
    const bool bDirty = IsDirty();
    m_nFlags &= uint8_t(~(FLAG_DIRTY | FLAG_HIDDEN_DIRTY | FLAG_HIDDEN));
    if (bHidden)
        m_nFlags |= uint8_t(FLAG_HIDDEN | (bDirty ? FLAG_HIDDEN_DIRTY : 0));
    else if (bDirty)
        m_nFlags |= FLAG_DIRTY;
}

void CDmElement::SetMarked(bool bMarked)
{
    if (bMarked)
        m_nFlags |= FLAG_MARKED;
    else
        m_nFlags &= uint8_t(~FLAG_MARKED);
}

void CDmElement::SetMarkedRecursive(bool bMarked, DmTraversalMode_t mode)
{
    // The mark doubles as the visited test, so a start element already in the wanted state ends
    // the call, and the walk does not pass through children already in that state.
    if (IsMarked() == bMarked)
        return;
    SetMarked(bMarked);
    // An explicit stack: element graphs from files may be far deeper than the call stack.
    CUtlVector<CDmElement*> stack;
    stack.AddToTail(this);
    while (!stack.IsEmpty())
    {
        CDmElement* pElement = stack.Tail();
        stack.Remove(stack.Count() - 1);
        for (const CDmAttribute* p = pElement->m_pAttributes; p; p = p->m_pNext)
        {
            if (!ShouldTraverseAttribute(p, mode))
                continue;
            ForEachReferencedHandle(p, [&](DmElementHandle_t h) {
                CDmElement* pChild = ::GetElement<CDmElement>(h);
                if (pChild && pChild->IsMarked() != bMarked)
                {
                    // Marked when pushed, not when popped, so an element with several referrers
                    // enters the stack once and cycles end.
                    pChild->SetMarked(bMarked);
                    stack.AddToTail(pChild);
                }
            });
        }
    }
}

void CDmElement::ClearChangedFlags()
{
    for (CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
        p->RemoveFlag(FATTRIB_DIRTY);
}

// Completes an element after loading: its own attributes first, then referrers in other files,
// then the element's hooks. The dirty state is cleared after them, so changes the hooks make to
// this element do not leave it marked as edited.
void CDmElement::FinishUnserialization()
{
    for (CDmAttribute* p = m_pAttributes; p; p = p->m_pNext)
        p->OnUnserializationFinished();

    // Referrers from other files finish too: their values now resolve to this element.
    for (const DmAttributeList_t* pNode = &m_RefRecord.m_FirstReference;
         pNode && pNode->m_hAttribute != DMATTRIBUTE_HANDLE_INVALID; pNode = pNode->m_pNext)
    {
        CDmAttribute* pReferrer = g_DataModel.GetAttribute(pNode->m_hAttribute);
        if (pReferrer && pReferrer->GetOwner() && pReferrer->GetOwner()->GetFileId() != m_FileId)
            pReferrer->OnUnserializationFinished();
    }

    OnElementUnserialized();
    Resolve();
    SetDirty(false);
    ClearChangedFlags();
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

void CDmElement::AddReferencingAttribute(CDmAttribute* pAttribute)
{
    // The record holds the attribute's handle, not its pointer, so walks over referrers resolve it
    // again and test for null.
    AddReferenceToRecord(m_RefRecord, pAttribute->GetHandle(true));
}

void CDmElement::RemoveReferencingAttribute(CDmAttribute* pAttribute)
{
    RemoveReferenceFromRecord(m_RefRecord, pAttribute->GetHandle(false));
}

// Walks -------------------------------------------------------------------------------------------

bool CDmElement::FindAncestorPath(DmElementHandle_t hAncestor, CUtlVector<ElementPathItem_t>& path,
                                  DmTraversalMode_t mode)
{
    // Depth-first over referring attributes with an explicit stack; frame i > 0 added path entry
    // nBase + i - 1, which leaves the path again when the frame is abandoned.
    struct Frame_t
    {
        // The next referrer to try; null once this element's referrers are used up.
        DmAttributeList_t* m_pNext;
    };
    // Entries the caller already put in path are kept. They take part in the cycle test but are
    // not removed here.
    const int nBase = path.Count();
    CUtlVector<Frame_t> stack;
    // The first frame walks the referrers of this element itself and has no path entry of its own.
    stack.AddToTail(Frame_t{g_pDataModel->FirstAttributeReferencingElement(GetHandle())});

    // Owners on the path, for the cycle test without a walk over the path.
    CUtlBucketHash<DmElementHandle_t> inPath(
        1024, 0, [](const DmElementHandle_t& a, const DmElementHandle_t& b) { return a == b; },
        [](const DmElementHandle_t& h) { return uint32_t(h); });
    for (int i = 0; i < path.Count(); ++i)
        inPath.Bucket(inPath.BucketOf(path[i].hElement)).AddToTail(path[i].hElement);

    auto abandonFrame = [&]() {
        stack.Remove(stack.Count() - 1);
        // False just for the first frame, which added nothing to the path.
        if (path.Count() > nBase)
        {
            inPath.Remove(inPath.Find(path.Tail().hElement));
            path.Remove(path.Count() - 1);
        }
    };

    while (!stack.IsEmpty())
    {
        Frame_t& frame = stack.Tail();
        DmAttributeList_t* pNode = frame.m_pNext;
        if (!pNode)
        {
            abandonFrame();
            continue;
        }
        // Advanced before anything is pushed: growing the stack may move its frames and leave this
        // reference dangling.
        frame.m_pNext = g_pDataModel->NextAttributeReferencingElement(pNode);

        CDmAttribute* pAttribute = g_pDataModel->GetAttribute(pNode);
        CDmElement* pOwner = pAttribute ? pAttribute->GetOwner() : nullptr;
        if (!IsLiveElement(pOwner) || !ShouldTraverseAttribute(pAttribute, mode))
            continue;
        const DmElementHandle_t hOwner = pOwner->GetHandle();

        // An owner already on the path closes a cycle. The whole frame is abandoned, together with
        // its path entry, and its remaining referrers are not tried.
        if (inPath.Find(hOwner) != inPath.INVALID_POSITION)
        {
            abandonFrame();
            continue;
        }

        // The element this frame looks for is the one whose referrers it walks.
        const DmElementHandle_t hChild = path.Count() > nBase ? path.Tail().hElement : GetHandle();
        // Stays -1 for a single element attribute; for an array it is the first slot holding the
        // child. If this element is in slot 2 of A's array and root refers to A by a single
        // attribute, the path reads A with 2, then root with -1.
        int nIndex = -1;
        if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
            nIndex = static_cast<const DmElementArray_t*>(pAttribute->GetValueUntyped())->m_Array.Find(hChild);
        path.AddToTail(ElementPathItem_t{hOwner, pAttribute->GetHandle(true), nIndex});
        inPath.Bucket(inPath.BucketOf(hOwner)).AddToTail(hOwner);
        // The path now runs from the nearest referrer up to the ancestor. On failure the frames
        // have taken their entries back, leaving the path as it was passed in.
        if (hOwner == hAncestor)
            return true;
        stack.AddToTail(Frame_t{g_pDataModel->FirstAttributeReferencingElement(hOwner)});
    }
    return false;
}

void DestroyElementRecursive(CDmElement* pElement, DmTraversalMode_t mode)
{
    if (!pElement)
        return;
    // Children first, each element once: shared children and cycles are safe. An element is claimed
    // by the first parent that lists it, so a child shared by siblings is destroyed after the sibling
    // that listed it, not after its other parent: with root -> [A, B] and A -> B, A goes before B.
    struct Frame_t
    {
        DmElementHandle_t m_hElement;
        // False until the children have been pushed. The second time the frame reaches the top its
        // children are done, and the element is destroyed.
        bool m_bExpanded;
    };
    CUtlBucketHash<DmElementHandle_t> visited(
        1024, 0, [](const DmElementHandle_t& a, const DmElementHandle_t& b) { return a == b; },
        [](const DmElementHandle_t& h) { return uint32_t(h); });
    CUtlVector<Frame_t> stack;
    visited.Insert(pElement->GetHandle());
    stack.AddToTail(Frame_t{pElement->GetHandle(), false});
    CUtlVector<DmElementHandle_t> children;
    while (!stack.IsEmpty())
    {
        Frame_t& frame = stack.Tail();
        const DmElementHandle_t hElement = frame.m_hElement;
        if (frame.m_bExpanded)
        {
            // Popped before the element is destroyed, using the handle copied above, since frame
            // no longer refers to a valid entry.
            stack.Remove(stack.Count() - 1);
            g_pDataModel->DestroyElement(hElement);
            continue;
        }
        // Set before the children are pushed, because a push may move the stack's storage under
        // the reference.
        frame.m_bExpanded = true;
        CDmElement* pCurrent = GetElement<CDmElement>(hElement);
        if (!pCurrent)
            continue;
        children.RemoveAll();
        for (const CDmAttribute* p = pCurrent->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (!ShouldTraverseAttribute(p, mode))
                continue;
            ForEachReferencedHandle(p, [&](DmElementHandle_t h) {
                if (GetElement<CDmElement>(h) && visited.Find(h) == visited.INVALID_POSITION)
                {
                    // Claimed on listing, so a second reference, even from the same element, does
                    // not push it again.
                    visited.Insert(h);
                    children.AddToTail(h);
                }
            });
        }
        // Pushed in reverse so the first child is destroyed first.
        for (int i = children.Count(); --i >= 0;)
            stack.AddToTail(Frame_t{children[i], false});
    }
}

// Calls OnAttributeChanged on the live owners of attributes that refer to the element, leaving out
// FATTRIB_NEVERCOPY references. The next node is fetched from the current one after the call, so a
// handler must not remove the reference being visited.
void InvokeOnAttributeChangedOnReferrers(DmElementHandle_t hElement, CDmAttribute* pChangedAttribute)
{
    for (DmAttributeList_t* pNode = g_pDataModel->FirstAttributeReferencingElement(hElement); pNode;
         pNode = g_pDataModel->NextAttributeReferencingElement(pNode))
    {
        CDmAttribute* pAttribute = g_pDataModel->GetAttribute(pNode);
        if (!pAttribute || pAttribute->IsFlagSet(FATTRIB_NEVERCOPY))
            continue;
        if (CDmElement* pOwner = pAttribute->GetOwner(); IsLiveElement(pOwner))
            pOwner->OnAttributeChanged(pChangedAttribute);
    }
}

// Factory registrations -----------------------------------------------------------------------------

namespace
{
// Constant-initialised, so records constructed by any static initialiser find them ready.
CDmFactoryRegistration* s_pRegistrationLists[2] = {nullptr, nullptr};
}  // namespace

CDmFactoryRegistration::CDmFactoryRegistration(const char* pClassName, IDmElementFactoryInternal* pFactory,
                                               bool bStandard)
    : m_pNext(s_pRegistrationLists[bStandard ? 1 : 0]), m_pFactory(pFactory), m_pClassName(pClassName)
{
    // Pushed at the front, so InstallFactories meets the registrations of a list in the reverse of
    // their construction order.
    s_pRegistrationLists[bStandard ? 1 : 0] = this;
}

void CDmFactoryRegistration::InstallFactories()
{
    static bool s_bInstalled = false;
    if (s_bInstalled)
        return;
    // Later calls return at once, so a registration constructed after the first call is not
    // installed.
    s_bInstalled = true;

    // The non-standard list goes first, so its factories take their names before the standard ones
    // are considered.
    for (CDmFactoryRegistration* p = s_pRegistrationLists[0]; p; p = p->m_pNext)
    {
        g_pDataModel->AddElementFactory(p);
        p->m_pFactory->SetElementTypeSymbol(g_pDataModel->GetSymbol(p->m_pClassName));
    }
    for (CDmFactoryRegistration* p = s_pRegistrationLists[1]; p; p = p->m_pNext)
    {
        // A standard factory gives way to one already installed under its name, and its type
        // symbol is not set either.
        if (g_pDataModel->HasElementFactory(p->m_pClassName))
            continue;
        g_pDataModel->AddElementFactory(p);
        // DmeElement is a second name for the same class as DmElement, so in this loop just the
        // DmElement registration passes on a symbol for it.
        if (K_CompareStringsNoCase(p->m_pClassName, "DmeElement") != 0)
            p->m_pFactory->SetElementTypeSymbol(g_pDataModel->GetSymbol(p->m_pClassName));
    }
    g_pDataModel->SetDefaultElementFactory(g_DmElementRegistration.Factory());
}

// Handles -------------------------------------------------------------------------------------------

void CDmElementHandleBase::AddHandleReference(DmElementHandle_t h, bool bStrong)
{
    g_DataModel.AddHandleReference(h, bStrong);
}

void CDmElementHandleBase::ReleaseHandleReference(DmElementHandle_t h, bool bStrong)
{
    g_DataModel.ReleaseHandleReference(h, bStrong);
}

void CDmStrongElementHandle::Set(DmElementHandle_t h)
{
    // Setting the same handle again must not release the reference, which could be the last one.
    if (h == m_Handle)
        return;
    if (m_Handle != DMELEMENT_HANDLE_INVALID)
        CDmElementHandleBase::ReleaseHandleReference(m_Handle, true);
    m_Handle = h;
    const CDmElement* pElement = g_pDataModel->GetElement(h);
    // A handle to a live element of the wrong type is stored as invalid. One that resolves to no
    // element is kept and still takes a reference.
    if (pElement && !pElement->IsA(CDmElement::GetStaticTypeSymbol()))
        m_Handle = DMELEMENT_HANDLE_INVALID;
    if (m_Handle != DMELEMENT_HANDLE_INVALID)
        CDmElementHandleBase::AddHandleReference(m_Handle, true);
}

// Gives back the reference for the handle currently held; an invalid handle holds none.
CDmStrongElementHandle::~CDmStrongElementHandle()
{
    if (m_Handle != DMELEMENT_HANDLE_INVALID)
        CDmElementHandleBase::ReleaseHandleReference(m_Handle, true);
}
