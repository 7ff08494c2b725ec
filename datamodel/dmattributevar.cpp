/*
 * Works on an array attribute whose element type is known only at run time. Reads and resizes turn
 * the type id into a C++ type through DispatchArrayType, while writes go to the type's operation
 * object, which is told what kind of value the pointer leads to.
 */
#include "datamodel/dmattributevar.h"

// A reference built from a non-array attribute holds null: every call then does nothing.
int CDmUntypedArrayRef::Count() const
{
    int nCount = 0;
    if (!m_pAttribute)
        return 0;
    DispatchArrayType(m_pAttribute->GetType(), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        nCount = static_cast<const CUtlVector<T>*>(m_pAttribute->GetValueUntyped())->Count();
    });
    return nCount;
}

// The caller keeps i within Count(). The pointer leads into the vector's own memory and is lost
// once that is reallocated.
void* CDmUntypedArrayRef::ElementPtr(int i) const
{
    void* p = nullptr;
    if (!m_pAttribute)
        return nullptr;
    DispatchArrayType(m_pAttribute->GetType(), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        p = static_cast<CUtlVector<T>*>(m_pAttribute->GetValueUntyped())->Base() + i;
    });
    return p;
}

void CDmUntypedArrayRef::Set(int i, DmAttributeTypeId_t valueType, const void* pValue)
{
    if (m_pAttribute)
        GetAttributeOp(m_pAttribute->GetType())->Set(m_pAttribute, i, valueType, pValue);
}

void CDmUntypedArrayRef::SetMultiple(int i, int nCount, DmAttributeTypeId_t valueType, const void* pValues)
{
    if (m_pAttribute)
        GetAttributeOp(m_pAttribute->GetType())->SetMultiple(m_pAttribute, i, nCount, valueType, pValues);
}

void CDmUntypedArrayRef::EnsureCount(int n)
{
    if (!m_pAttribute)
        return;
    DispatchArrayType(m_pAttribute->GetType(), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        // The compile-time branch keeps CDmArrayRef from being instantiated for element handles,
        // which have a reference class of their own.
        if constexpr (std::is_same_v<T, DmElementHandle_t>)
            CDmElementArrayRef<>(m_pAttribute).EnsureCount(n);
        else
            CDmArrayRef<T>(m_pAttribute).EnsureCount(n);
    });
}
