// Typed array members and views: how element classes declare their array attributes over member
// storage and how code reaches the array attributes of other elements. Reads go straight to the
// vector; every edit binds a CDmArrayAttributeOp to the attribute for one call.
#pragma once
#include "datamodel/dmattributearray.h"
#include "datamodel/dmelement.h"

// Read-only view of an array attribute whose type is exactly the array type of T.
template <class T>
class CDmArrayConstRef
{
public:
    CDmArrayConstRef() : m_pData(nullptr), m_pAttribute(nullptr) {}
    explicit CDmArrayConstRef(const CDmAttribute* pAttribute) : CDmArrayConstRef() { Init(pAttribute); }

    // Binds only to an attribute of the exact array type; anything else leaves the view unbound.
    void Init(const CDmAttribute* pAttribute)
    {
        if (pAttribute && pAttribute->GetType() == CDmArrayAttributeOp<T>::ARRAY_TYPE)
        {
            m_pAttribute = const_cast<CDmAttribute*>(pAttribute);
            m_pData = static_cast<CUtlVector<T>*>(m_pAttribute->GetValueUntyped());
        }
        else
        {
            m_pAttribute = nullptr;
            m_pData = nullptr;
        }
    }
    // Looked up by name, or found or added as an array of T when bAdd is set.
    void InitByName(CDmElement* pElement, const char* pName, bool bAdd)
    {
        CDmAttribute* pAttribute = nullptr;
        if (pElement && pName && *pName)
        {
            pAttribute = bAdd ? pElement->FindOrAddAttribute(pName, CDmArrayAttributeOp<T>::ARRAY_TYPE)
                              : pElement->FindAttribute(pName);
        }
        Init(pAttribute);
    }

    bool IsValid() const { return m_pAttribute != nullptr; }
    int Count() const { return m_pData ? m_pData->Count() : 0; }
    const T& Element(int i) const { return (*m_pData)[i]; }
    const T& operator[](int i) const { return (*m_pData)[i]; }
    const T* Base() const { return m_pData->Base(); }
    const CUtlVector<T>& Get() const { return *m_pData; }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    // First index holding an equal value (the type's ==), or -1.
    int Find(const T& value) const { return m_pData ? m_pData->Find(value) : -1; }

protected:
    CUtlVector<T>* m_pData;
    CDmAttribute* m_pAttribute;
};

// Editable view; the view must be bound for every edit.
template <class T>
class CDmArrayRef : public CDmArrayConstRef<T>
{
public:
    CDmArrayRef() = default;
    explicit CDmArrayRef(CDmAttribute* pAttribute) { this->Init(pAttribute); }

    // The new index, or -1 when refused.
    int AddToTail(const T& value) { return Op().InsertBefore(this->Count(), value); }
    void Set(int i, const T& value) { Op().Set(i, value); }
    void SetMultiple(int i, int nCount, const T* pValues) { Op().SetMultiple(i, nCount, pValues); }
    // Grows with default values; never shrinks, and a long enough array is not touched.
    void EnsureCount(int n)
    {
        const int nCount = this->Count();
        if (nCount < n)
            Op().InsertMultipleBefore(nCount, n - nCount);
    }
    // Room only: no edit, no record, no notification; external memory is left alone.
    void EnsureCapacity(int n) { this->m_pData->EnsureCapacity(n); }
    // Exchanges the whole contents with other, without copying them.
    void SwapArray(CUtlVector<T>& other) { Op().SwapArray(other); }

private:
    CDmArrayAttributeOp<T> Op() const { return CDmArrayAttributeOp<T>(this->m_pAttribute); }
};

// Read-only view of an element array; E is the class its elements are read as.
template <class E = CDmElement>
class CDmElementArrayConstRef
{
public:
    CDmElementArrayConstRef() : m_pData(nullptr), m_pAttribute(nullptr) {}
    explicit CDmElementArrayConstRef(const CDmAttribute* pAttribute) : CDmElementArrayConstRef() { Init(pAttribute); }

    void Init(const CDmAttribute* pAttribute)
    {
        if (pAttribute && pAttribute->GetType() == AT_ELEMENT_ARRAY)
        {
            m_pAttribute = const_cast<CDmAttribute*>(pAttribute);
            m_pData = static_cast<DmElementArray_t*>(m_pAttribute->GetValueUntyped());
        }
        else
        {
            m_pAttribute = nullptr;
            m_pData = nullptr;
        }
    }

    bool IsValid() const { return m_pAttribute != nullptr; }
    int Count() const { return m_pData ? m_pData->m_Array.Count() : 0; }
    // The element of slot i when it is live and IsA E, else null.
    E* Element(int i) const { return GetElement<E>(m_pData->m_Array[i]); }
    DmElementHandle_t GetHandle(int i) const { return m_pData->m_Array[i]; }
    const CUtlVector<DmElementHandle_t>& Get() const { return m_pData->m_Array; }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    int Find(DmElementHandle_t hElement) const { return m_pData ? m_pData->m_Array.Find(hElement) : -1; }
    int Find(const CDmElement* pElement) const { return pElement ? Find(pElement->GetHandle()) : -1; }

protected:
    DmElementArray_t* m_pData;
    CDmAttribute* m_pAttribute;
};

template <class E = CDmElement>
class CDmElementArrayRef : public CDmElementArrayConstRef<E>
{
public:
    CDmElementArrayRef() = default;
    explicit CDmElementArrayRef(CDmAttribute* pAttribute) { this->Init(pAttribute); }

    // The new index, or -1 when refused (an element of another type included).
    int AddToTail(DmElementHandle_t hElement) { return Op().InsertBefore(this->Count(), hElement); }
    int AddToTail(const CDmElement* pElement) { return AddToTail(HandleOf(pElement)); }
    int AddEmptyToTail() { return AddToTail(DMELEMENT_HANDLE_INVALID); }
    int InsertBefore(int i, DmElementHandle_t hElement) { return Op().InsertBefore(i, hElement); }
    int InsertBefore(int i, const CDmElement* pElement) { return InsertBefore(i, HandleOf(pElement)); }
    // New slots are empty (-1).
    void EnsureCount(int n)
    {
        const int nCount = this->Count();
        if (nCount < n)
            Op().InsertMultipleBefore(nCount, n - nCount);
    }
    void EnsureCapacity(int n) { this->m_pData->m_Array.EnsureCapacity(n); }
    void Set(int i, DmElementHandle_t hElement) { Op().Set(i, hElement); }
    void RemoveAll() { Op().RemoveAll(); }
    void Remove(int i) { Op().Remove(i); }

private:
    static DmElementHandle_t HandleOf(const CDmElement* pElement)
    {
        return pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID;
    }
    CDmArrayAttributeOp<DmElementHandle_t> Op() const { return CDmArrayAttributeOp<DmElementHandle_t>(this->m_pAttribute); }
};

// An element's own array attribute: the vector is the attribute's value storage.
template <class T>
class CDmArrayVar
{
public:
    CDmArrayVar() : m_pAttribute(nullptr) {}
    CDmArrayVar(const CDmArrayVar&) = delete;
    CDmArrayVar& operator=(const CDmArrayVar&) = delete;

    // Declares the attribute over this member (from the owner's OnConstruction). Flags are ORed in
    // with the type bits masked off. Null, and the member stays unbound, when the name is taken.
    CDmAttribute* Init(CDmElement* pOwner, const char* pName, int nFlags = 0)
    {
        m_pAttribute = pOwner->AddExternalAttribute(pName, CDmArrayAttributeOp<T>::ARRAY_TYPE, &m_Value);
        if (m_pAttribute && nFlags)
            m_pAttribute->AddFlag(nFlags & ~FATTRIB_TYPEMASK);
        return m_pAttribute;
    }

    bool IsValid() const { return m_pAttribute != nullptr; }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    int Count() const { return m_Value.Count(); }
    const T& operator[](int i) const { return m_Value[i]; }
    const T& Element(int i) const { return m_Value[i]; }
    const T* Base() const { return m_Value.Base(); }
    const CUtlVector<T>& Get() const { return m_Value; }
    int Find(const T& value) const { return m_Value.Find(value); }

    int AddToTail(const T& value) { return Op().InsertBefore(m_Value.Count(), value); }
    int InsertBefore(int i, const T& value) { return Op().InsertBefore(i, value); }
    void EnsureCount(int n)
    {
        if (m_Value.Count() < n)
            Op().InsertMultipleBefore(m_Value.Count(), n - m_Value.Count());
    }
    void Set(int i, const T& value) { Op().Set(i, value); }
    void SetMultiple(int i, int nCount, const T* pValues) { Op().SetMultiple(i, nCount, pValues); }
    void SwapArray(CUtlVector<T>& other) { Op().SwapArray(other); }
    void RemoveAll() { Op().RemoveAll(); }
    void Remove(int i) { Op().Remove(i); }
    void RemoveMultiple(int i, int nCount) { Op().RemoveMultiple(i, nCount); }
    void CopyArray(const T* pValues, int nCount) { Op().CopyArray(pValues, nCount); }

private:
    CDmArrayAttributeOp<T> Op() { return CDmArrayAttributeOp<T>(m_pAttribute); }

    CUtlVector<T> m_Value;
    CDmAttribute* m_pAttribute;
};

// The named string lists of several element classes.
using CDmStringArrayVar = CDmArrayVar<CUtlString>;
using CDmStringArrayConstRef = CDmArrayConstRef<CUtlString>;

// An element's own element-array attribute: the vector and the element-type symbol are the
// attribute's value storage.
class CDmElementArrayVar
{
public:
    CDmElementArrayVar() : m_pAttribute(nullptr) {}
    CDmElementArrayVar(const CDmElementArrayVar&) = delete;
    CDmElementArrayVar& operator=(const CDmElementArrayVar&) = delete;

    // As CDmArrayVar::Init; the owner then narrows the element type with SetElementTypeSymbol.
    CDmAttribute* Init(CDmElement* pOwner, const char* pName, int nFlags = 0)
    {
        m_pAttribute = pOwner->AddExternalAttribute(pName, AT_ELEMENT_ARRAY, &m_Value);
        if (m_pAttribute && nFlags)
            m_pAttribute->AddFlag(nFlags & ~FATTRIB_TYPEMASK);
        return m_pAttribute;
    }

    bool IsValid() const { return m_pAttribute != nullptr; }
    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    DmSymbol_t GetElementTypeSymbol() const { return m_Value.m_ElementType; }
    int Count() const { return m_Value.m_Array.Count(); }
    DmElementHandle_t operator[](int i) const { return m_Value.m_Array[i]; }
    const CUtlVector<DmElementHandle_t>& Get() const { return m_Value.m_Array; }
    int Find(DmElementHandle_t hElement) const { return m_Value.m_Array.Find(hElement); }
    template <class E = CDmElement>
    E* Element(int i) const
    {
        return GetElement<E>(m_Value.m_Array[i]);
    }

    // Callers pass the element's handle, or -1 for none. The new index, or -1 when refused.
    int AddToTail(DmElementHandle_t hElement) { return Op().InsertBefore(Count(), hElement); }
    void Set(int i, DmElementHandle_t hElement) { Op().Set(i, hElement); }
    void RemoveAll() { Op().RemoveAll(); }
    void Remove(int i) { Op().Remove(i); }
    void RemoveMultiple(int i, int nCount) { Op().RemoveMultiple(i, nCount); }

private:
    CDmArrayAttributeOp<DmElementHandle_t> Op() { return CDmArrayAttributeOp<DmElementHandle_t>(m_pAttribute); }

    DmElementArray_t m_Value;
    CDmAttribute* m_pAttribute;
};

// Any array attribute (type ids 15-28); holds null for every other attribute, and then every call
// does nothing (Count 0, ElementPtr null).
class CDmUntypedArrayRef
{
public:
    explicit CDmUntypedArrayRef(const CDmAttribute* pAttribute)
        : m_pAttribute(pAttribute && IsArrayType(pAttribute->GetType()) ? const_cast<CDmAttribute*>(pAttribute)
                                                                          : nullptr)
    {
    }

    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    int Count() const;
    // Address of element i (not tested against the count), valid until the array next changes.
    void* ElementPtr(int i) const;
    // Only when valueType is the array's element type.
    void Set(int i, DmAttributeTypeId_t valueType, const void* pValue);
    void SetMultiple(int i, int nCount, DmAttributeTypeId_t valueType, const void* pValues);
    void EnsureCount(int n);

private:
    CDmAttribute* m_pAttribute;
};
