// What the element classes share: scalar and element members, whose member is the attribute's value
// storage (reads go straight to it, every write goes through the attribute: gate, undo,
// notification), lookups by name, and the walk over the attributes that refer to an element.
#pragma once
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/strtools.h"

template <class T>
class CDmaVar
{
public:
    CDmaVar() = default;
    CDmaVar(const CDmaVar&) = delete;
    CDmaVar& operator=(const CDmaVar&) = delete;

    // Declares the attribute over this member with its default value (from the owner's
    // OnConstruction; no edit is recorded). Flags are ORed in with the type bits masked off.
    CDmAttribute* Init(CDmElement* pOwner, const char* pName, const T& defaultValue, int nFlags = 0)
    {
        m_pAttribute = pOwner->AddExternalAttribute(pName, CDmAttributeInfo<T>::ATTRIBUTE_TYPE, &m_Value);
        if (m_pAttribute)
        {
            m_Value = defaultValue;
            m_pAttribute->AddFlag(nFlags);
        }
        return m_pAttribute;
    }

    const T& Get() const { return m_Value; }
    operator const T&() const { return m_Value; }
    void Set(const T& value)
    {
        if (m_pAttribute)
            m_pAttribute->SetValue(value);
    }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }

private:
    T m_Value{};
    CDmAttribute* m_pAttribute = nullptr;
};

// String members read as text and are set from text (null sets the empty string).
class CDmaString
{
public:
    CDmaString() = default;
    CDmaString(const CDmaString&) = delete;
    CDmaString& operator=(const CDmaString&) = delete;

    CDmAttribute* Init(CDmElement* pOwner, const char* pName, const char* pDefault = "", int nFlags = 0)
    {
        m_pAttribute = pOwner->AddExternalAttribute(pName, AT_STRING, &m_Value);
        if (m_pAttribute)
        {
            m_Value.Set(pDefault);
            m_pAttribute->AddFlag(nFlags);
        }
        return m_pAttribute;
    }

    const char* Get() const { return m_Value.Get(); }
    operator const char*() const { return m_Value.Get(); }
    void Set(const char* pValue)
    {
        if (m_pAttribute)
            m_pAttribute->SetStringValue(pValue ? pValue : "");
    }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }

private:
    CUtlString m_Value;
    CDmAttribute* m_pAttribute = nullptr;
};

// An "element" attribute that accepts only elements that are IsA E.
template <class E>
class CDmaElement
{
public:
    CDmaElement() = default;
    CDmaElement(const CDmaElement&) = delete;
    CDmaElement& operator=(const CDmaElement&) = delete;

    CDmAttribute* Init(CDmElement* pOwner, const char* pName, int nFlags = 0)
    {
        m_pAttribute = pOwner->AddExternalAttribute(pName, AT_ELEMENT, &m_Value);
        if (m_pAttribute)
        {
            m_pAttribute->AddFlag(nFlags);
            m_pAttribute->SetElementTypeSymbol(E::GetStaticTypeSymbol());
        }
        return m_pAttribute;
    }

    // As Init, and the attribute owns a new E in the owner's file (unless a file being read supplies
    // it) and is followed as a child by traversals.
    CDmAttribute* InitAndCreate(CDmElement* pOwner, const char* pName, const char* pElementName = nullptr,
                                int nFlags = 0)
    {
        if (!Init(pOwner, pName))
            return nullptr;
        if (!g_pDataModel->IsUnserializing())
            Set(g_pDataModel->CreateElement(E::GetStaticTypeSymbol(), pElementName, pOwner->GetFileId()));
        m_pAttribute->AddFlag(nFlags | FATTRIB_MUSTCOPY);
        return m_pAttribute;
    }

    // Null when empty, gone or not an E.
    E* Get() const { return GetElement<E>(m_Value.m_Handle); }
    DmElementHandle_t GetHandle() const { return m_Value.m_Handle; }
    void Set(DmElementHandle_t hElement)
    {
        if (m_pAttribute)
            m_pAttribute->SetValue<DmElementHandle_t>(hElement);
    }
    void Set(const CDmElement* pElement) { Set(pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID); }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }

private:
    DmElementAttribute_t m_Value;
    CDmAttribute* m_pAttribute = nullptr;
};

// An element array that accepts only elements that are IsA E (any element for CDmElement).
template <class E>
CDmAttribute* InitElementArray(CDmElementArrayVar& array, CDmElement* pOwner, const char* pName, int nFlags = 0)
{
    CDmAttribute* pAttribute = array.Init(pOwner, pName, nFlags);
    if (pAttribute && E::GetStaticTypeSymbol() != CDmElement::GetStaticTypeSymbol())
        pAttribute->SetElementTypeSymbol(E::GetStaticTypeSymbol());
    return pAttribute;
}

// Marks an object as being walked while the scope lasts. Walks over data from files can loop back to
// an object under way or run deeper than the call stack allows: the scope is not entered for an
// object in the list, nor past the depth limit.
template <class T>
class CWalkScope
{
public:
    CWalkScope(CUtlVector<const T*>& walking, const T* pObject, int nMaxDepth) : m_Walking(walking)
    {
        if (walking.HasElement(pObject))
            return;
        if (walking.Count() >= nMaxDepth)
        {
            m_bTooDeep = true;
            return;
        }
        walking.AddToTail(pObject);
        m_bEntered = true;
    }
    ~CWalkScope()
    {
        if (m_bEntered)
            m_Walking.Remove(m_Walking.Count() - 1);
    }
    CWalkScope(const CWalkScope&) = delete;
    CWalkScope& operator=(const CWalkScope&) = delete;

    bool Entered() const { return m_bEntered; }
    bool TooDeep() const { return m_bTooDeep; }

private:
    CUtlVector<const T*>& m_Walking;
    bool m_bEntered = false;
    bool m_bTooDeep = false;
};

// Calls f(CDmAttribute*) for each attribute of a live owner (IsLiveElement) that refers to the
// element, in the data model's order, until f returns true; the element's referrers must not change
// meanwhile.
template <class F>
void ForEachReferringAttribute(const CDmElement* pElement, F&& f)
{
    if (!pElement)
        return;
    for (DmAttributeList_t* pNode = g_pDataModel->FirstAttributeReferencingElement(pElement->GetHandle()); pNode;
         pNode = g_pDataModel->NextAttributeReferencingElement(pNode))
    {
        CDmAttribute* pAttribute = g_pDataModel->GetAttribute(pNode);
        if (pAttribute && IsLiveElement(pAttribute->GetOwner()) && f(pAttribute))
            return;
    }
}

// The first of nCount items whose name equals pName ignoring ASCII case; nameOf(i) gives item i's
// name, null for an item to pass over. -1 when none matches or pName is null.
template <class NameOf>
int FindNameIgnoringCase(int nCount, const char* pName, NameOf&& nameOf)
{
    if (!pName)
        return -1;
    for (int i = 0; i < nCount; ++i)
    {
        const char* pItemName = nameOf(i);
        if (pItemName && !K_CompareStringsNoCase(pItemName, pName))
            return i;
    }
    return -1;
}

// Entry i when it is in range and an E; null otherwise.
template <class E>
E* ElementAt(const CDmElementArrayVar& array, int i)
{
    return array.Get().IsValidIndex(i) ? array.Element<E>(i) : nullptr;
}

// Destroys, through the data model, every entry that is an E; the handles are taken first, so what the
// destruction does to the array cannot upset the walk.
template <class E>
void DestroyElementsOfType(const CDmElementArrayVar& array)
{
    CUtlVector<DmElementHandle_t> handles;
    for (int i = 0; i < array.Count(); ++i)
    {
        if (const E* pElement = array.Element<E>(i))
            handles.AddToTail(pElement->GetHandle());
    }
    for (DmElementHandle_t hElement : handles)
        g_pDataModel->DestroyElement(hElement);
}

// The first entry that is an E named pName (ignoring ASCII case); -1 when none is.
template <class E>
int FindElementByName(const CDmElementArrayVar& array, const char* pName)
{
    return FindNameIgnoringCase(array.Count(), pName, [&](int i) -> const char* {
        const E* pElement = array.Element<E>(i);
        return pElement ? pElement->GetName() : nullptr;
    });
}

// The first owner of an attribute named by the symbol that refers to the element and is an E; with
// bSameFile it must also be in the element's file. An owner destroyed while undo keeps it hidden
// still refers, but no longer counts.
template <class E>
E* FindReferringElement(const CDmElement* pElement, DmSymbol_t attributeName, bool bSameFile)
{
    E* pFound = nullptr;
    ForEachReferringAttribute(pElement, [&](CDmAttribute* pAttribute) {
        E* pOwner = pAttribute->GetNameSymbol() == attributeName ? dynamic_cast<E*>(pAttribute->GetOwner()) : nullptr;
        if (!pOwner || (bSameFile && pOwner->GetFileId() != pElement->GetFileId()))
            return false;
        pFound = pOwner;
        return true;
    });
    return pFound;
}

// Appends, each once and in the order met, every live owner of a referring attribute that is an E.
template <class E>
void FindReferringElements(const CDmElement* pElement, CUtlVector<E*>& elements)
{
    ForEachReferringAttribute(pElement, [&](CDmAttribute* pAttribute) {
        E* pOwner = dynamic_cast<E*>(pAttribute->GetOwner());
        if (!pOwner)
            return false;
        if (!elements.HasElement(pOwner))
            elements.AddToTail(pOwner);
        return false;
    });
}
