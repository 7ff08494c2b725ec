// The walker that applies one upgrade step to every element of a tree read from a file, and the
// small element helpers the upgrade steps share.
#pragma once
#include <cstring>
#include <initializer_list>

#include "datamodel/dmattribute.h"
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/utlvector.h"

// One upgrade step applied to one element; false aborts the whole update.
typedef bool (*DmElementUpdateFn_t)(CDmElement* pElement);

// Pre-order, depth first, in attribute-list order; an element whose mark already equals bMark is
// neither handled nor entered. The walk keeps its own stack, so deep trees from files cannot
// overflow the call stack. Once the walk has succeeded, what the step gave up (DestroyWhenUnused)
// and nothing uses any more is destroyed.
bool ApplyUpdateToElementTree(DmElementUpdateFn_t pfnUpdate, CDmElement** ppRoot, bool bMark);

// An element a step has taken out of the place it converted. It is destroyed when the step's walk
// ends, unless it is still in use then: the root reaches it, or an element that is neither reached
// from the root nor left behind by the step refers to it (another file's, say), or it is reached
// from such a kept element. With bWithReferenced, what it alone reaches goes with it. Called outside
// a walk it does nothing: the element stays.
void DestroyWhenUnused(const CDmElement* pElement, bool bWithReferenced);

// A set of element handles whose lookups stay short however large it grows: open addressing over a
// table at most half full. Handles come from the data model, not from files.
class CElementHandleSet
{
public:
    bool Contains(DmElementHandle_t hElement) const;
    // False when the handle was there already, or is the invalid handle.
    bool Insert(DmElementHandle_t hElement);

private:
    int SlotOf(DmElementHandle_t hElement) const;

    CUtlVector<DmElementHandle_t> m_Slots;  // DMELEMENT_HANDLE_INVALID marks a free slot
    int m_nCount = 0;
};

// Everything the root reaches, each once, in the order a depth-first walk over the attribute lists
// meets it, with an explicit stack. pfnFix, when given, runs on each element as it is met, before
// its attributes are read.
void CollectReachableElements(CDmElement* pRoot, CUtlVector<CDmElement*>& out, void (*pfnFix)(CDmElement*) = nullptr);

// The handles an element's element and element-array attributes hold, in attribute-list order,
// invalid ones included.
void AppendChildHandles(const CDmElement* pElement, CUtlVector<DmElementHandle_t>& out);

// Clears the visited mark of everything the root reaches, so a format's first step sees every element.
void ClearMarksOfTree(CDmElement* pRoot);

// Writes the entries of an element array from nFrom on, growing or shrinking it to fit: one edit for
// what a step would otherwise change an entry at a time.
void SetElementArrayFrom(CDmAttribute* pArray, int nFrom, const CUtlVector<DmElementHandle_t>& entries);

// Removes, in one edit, the entries of an element array for which remove(handle) is true; it is asked
// once per entry, in order.
template <class Remove>
void RemoveEntriesWhere(CDmAttribute* pArray, Remove&& remove)
{
    const CDmElementArrayConstRef<> array(pArray);
    int nFirst = -1;
    CUtlVector<DmElementHandle_t> rest;
    for (int i = 0; i < array.Count(); ++i)
    {
        const DmElementHandle_t hEntry = array.GetHandle(i);
        if (remove(hEntry))
            nFirst = nFirst < 0 ? i : nFirst;
        else if (nFirst >= 0)
            rest.AddToTail(hEntry);
    }
    if (nFirst >= 0)
        SetElementArrayFrom(pArray, nFirst, rest);
}

// A type or attribute name whose symbol the steps compare against. Symbols are looked up on first
// use after each RefreshAll, which every update entry point calls, so a data model that was shut
// down and started again never meets a stale one.
class CDmUpdateSymbol
{
public:
    explicit CDmUpdateSymbol(const char* pName);
    CDmUpdateSymbol(const CDmUpdateSymbol&) = delete;
    CDmUpdateSymbol& operator=(const CDmUpdateSymbol&) = delete;

    DmSymbol_t Get() const;
    const char* Name() const { return m_pName; }
    // Exact type test: a derived type does not match its base's name.
    bool IsTypeOf(const CDmElement* pElement) const { return pElement && pElement->GetType() == Get(); }

    static void RefreshAll();

private:
    const char* m_pName;
    mutable DmSymbol_t m_Symbol = DM_INVALID_SYMBOL;
    CDmUpdateSymbol* m_pNext;
};

// The live element of a handle, or null.
CDmElement* GetValidElement(DmElementHandle_t hElement);
// The live element an "element" attribute names; null when missing, of another type or unresolved.
CDmElement* GetElementValue(const CDmElement* pElement, const char* pName);
// The attribute when it has the type, else null.
CDmAttribute* FindAttributeOfType(const CDmElement* pElement, const char* pName, DmAttributeTypeId_t type);
// The quaternion of the attribute; the identity when it is missing.
Quaternion GetQuaternionValue(const CDmElement* pElement, const char* pName);
// True when the element has at least one of the attributes.
bool HasAnyAttribute(const CDmElement* pElement, std::initializer_list<const char*> names);
// Missing attributes read as false; bools, ints, floats and times convert; other types are false.
bool ReadBool(const CDmElement* pElement, const char* pName);

// Finds the attribute, adds it with the type when missing, then sets the value through the typed
// setter (which converts between the numeric kinds and leaves other types alone).
CDmAttribute* FindOrAddTyped(CDmElement* pElement, const char* pName, DmAttributeTypeId_t type);
template <class T>
void SetTypedValue(CDmElement* pElement, const char* pName, const T& value)
{
    if (CDmAttribute* pAttribute = FindOrAddTyped(pElement, pName, CDmAttributeInfo<T>::ATTRIBUTE_TYPE))
        pAttribute->SetValue(value);
}
void SetElementValue(CDmElement* pElement, const char* pName, const CDmElement* pValue);
void SetStringValue(CDmElement* pElement, const char* pName, const char* pValue);
// The element array of the name, added with "DmElement" as its element type when missing; unbound
// when the name has another type.
CDmElementArrayRef<> FindOrAddAnyElementArray(CDmElement* pElement, const char* pName);

// Changes the attribute's type, converting its value; a missing attribute is left alone.
void ChangeAttributeType(CDmElement* pElement, const char* pName, DmAttributeTypeId_t type);

// The first "DmeChannel" whose "fromElement" (bFromSide) or "toElement" refers to the element and
// whose "fromAttribute" or "toAttribute" names the attribute, case-sensitively.
CDmElement* FindChannelForAttribute(const CDmElement* pElement, const char* pAttributeName, bool bFromSide);
// The layer of the channel's log when the log holds exactly one layer.
CDmElement* GetSingleLogLayer(const CDmElement* pChannel);

// The first live owner of an attribute named pAttributeName (any name when null) that refers to the
// element, in the data model's order, for which accept(owner) is true; null when none is.
template <class Accept>
CDmElement* FindReferrer(const CDmElement* pElement, const char* pAttributeName, Accept&& accept)
{
    CDmElement* pFound = nullptr;
    ForEachReferringAttribute(pElement, [&](CDmAttribute* pAttribute) {
        CDmElement* pOwner = pAttribute->GetOwner();
        if ((pAttributeName && strcmp(pAttribute->GetName(), pAttributeName) != 0) || !accept(pOwner))
            return false;
        pFound = pOwner;
        return true;
    });
    return pFound;
}

// Owners of attributes with the name that refer to the element, in the data model's order, each
// once; with bSameFile only owners in the element's file.
CDmElement* FindReferringElement(const CDmElement* pElement, const char* pAttributeName, bool bSameFile);
bool FindReferringElements(CUtlVector<CDmElement*>& out, const CDmElement* pElement, const char* pAttributeName,
                           bool bSameFile);

// Creates an element of the type in the file; null when the data model makes none.
CDmElement* CreateUpdateElement(const char* pType, const char* pName, DmFileId_t fileid);
// The same, with the given visited mark.
CDmElement* CreateMarkedElement(const char* pType, const char* pName, DmFileId_t fileid, bool bMark);
