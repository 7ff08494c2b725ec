/*
 * Supplies the per-type objects through which attributes create, reset, free, set and serialize
 * their values, and fills the table that finds them by type id. One stateless template covers the
 * scalar types, with compile-time branches where a type takes another memory source or, for
 * "element", another storage struct and no byte-buffer form. Storage from CreateStorage must go
 * back through DestroyStorage of the same type, because both derive pool or heap from the type
 * alone. Sets, resets and reads from a buffer go through the attribute's typed setter, while
 * CreateStorage and InitStorage write the memory directly.
 */
#include "datamodel/dmattributeop.h"

#include <new>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmattributeedit.h"
#include "datamodel/dmelement.h"
#include "foundation/mempool.h"
#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"

// Static storage starts out zeroed, so an entry that is not installed reads as null and
// GetAttributeOp returns null for it.
IDmAttributeOp* s_AttributeOps[AT_TYPE_COUNT];

namespace
{

// Small value storage. The blocks are attribute-record sized; only the blocks per blob differ.
CUtlFixedBlockPool& FourByteDataPool()
{
    // As a function-local static the pool is built on first use, so it does not depend on the
    // order in which the statics of different source files are initialised.
    static CUtlFixedBlockPool s_Pool(int(sizeof(CDmAttribute)), 4, CUtlFixedBlockPool::GROW_SLOW, "4-byte data pool");
    return s_Pool;
}

CUtlFixedBlockPool& EightByteDataPool()
{
    static CUtlFixedBlockPool s_Pool(int(sizeof(CDmAttribute)), 8, CUtlFixedBlockPool::GROW_SLOW, "8-byte data pool");
    return s_Pool;
}

// Where CreateStorage takes a type's storage from: a pool, or the heap when null.
template <class T>
CUtlFixedBlockPool* StoragePool()
{
    // DestroyStorage repeats this choice to find where memory came from, so it must depend on the
    // type only. A type added to a pool branch must fit a block of sizeof(CDmAttribute) bytes,
    // since Alloc is not told the size.
    constexpr int type = CDmAttributeInfo<T>::ATTRIBUTE_TYPE;
    if constexpr (type == AT_INT || type == AT_FLOAT || type == AT_BOOL || type == AT_TIME || type == AT_COLOR)
        return &FourByteDataPool();
    else if constexpr (type == AT_ELEMENT || type == AT_VECTOR2)
        return &EightByteDataPool();
    else
        return nullptr;
}

// The stored type: "element" keeps its element-type symbol beside the handle.
template <class T>
struct StorageOf
{
    using Type = T;
};
template <>
struct StorageOf<DmElementHandle_t>
{
    using Type = DmElementAttribute_t;
};

// Sets an attribute from a value of the given scalar type; the typed setter refuses what it cannot store.
void SetValueOfType(CDmAttribute* pAttribute, DmAttributeTypeId_t valueType, const void* pValue)
{
    // The type id describes what pValue points at, not the attribute: the pointer must lead to a
    // live object of exactly that type. For AT_ELEMENT that is a bare handle, not the
    // DmElementAttribute_t kept in storage. Unknown and array ids fall through to default and
    // change nothing.
    switch (valueType)
    {
    case AT_ELEMENT: pAttribute->SetValue(*static_cast<const DmElementHandle_t*>(pValue)); break;
    case AT_INT: pAttribute->SetValue(*static_cast<const int*>(pValue)); break;
    case AT_FLOAT: pAttribute->SetValue(*static_cast<const float*>(pValue)); break;
    case AT_BOOL: pAttribute->SetValue(*static_cast<const bool*>(pValue)); break;
    case AT_STRING: pAttribute->SetValue(*static_cast<const CUtlString*>(pValue)); break;
    case AT_VOID: pAttribute->SetValue(*static_cast<const CUtlBinaryBlock*>(pValue)); break;
    case AT_TIME: pAttribute->SetValue(*static_cast<const DmeTime_t*>(pValue)); break;
    case AT_COLOR: pAttribute->SetValue(*static_cast<const Color*>(pValue)); break;
    case AT_VECTOR2: pAttribute->SetValue(*static_cast<const Vector2D*>(pValue)); break;
    case AT_VECTOR3: pAttribute->SetValue(*static_cast<const Vector*>(pValue)); break;
    case AT_VECTOR4: pAttribute->SetValue(*static_cast<const Vector4D*>(pValue)); break;
    case AT_QANGLE: pAttribute->SetValue(*static_cast<const QAngle*>(pValue)); break;
    case AT_QUATERNION: pAttribute->SetValue(*static_cast<const Quaternion*>(pValue)); break;
    case AT_VMATRIX: pAttribute->SetValue(*static_cast<const KMatrix*>(pValue)); break;
    default: break;
    }
}

// A value read from a file counts as one change of the attribute.
void NotifyValueLoaded(CDmAttribute* pAttribute)
{
    // The owner's callback is conditional, the data model's notification is not. The topological
    // bit is raised for a value of any type, not just for element references.
    if (ShouldCallOwner(pAttribute))
        pAttribute->GetOwner()->OnAttributeChanged(pAttribute);
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

// Parts every scalar type shares; the stateless objects differ only by T.
template <class T>
class CDmAttributeOp final : public IDmAttributeOp
{
    using Storage_t = typename StorageOf<T>::Type;
    static constexpr DmAttributeTypeId_t TYPE = CDmAttributeInfo<T>::ATTRIBUTE_TYPE;

public:
    // Returns null when no memory is to be had. Otherwise the object is constructed first and
    // given its data model default second, as that default need not be what the constructor
    // leaves: a quaternion becomes (0, 0, 0, 1) and a colour gets alpha 255.
    void* CreateStorage() override
    {
        CUtlFixedBlockPool* pPool = StoragePool<T>();
        void* pMemory = pPool ? pPool->Alloc() : ::operator new(sizeof(Storage_t), std::nothrow);
        if (!pMemory)
            return nullptr;
        Storage_t* pStorage = new (pMemory) Storage_t();
        SetDefault(*pStorage);
        return pStorage;
    }

    void DestroyStorage(void* pData) override
    {
        if (!pData)
            return;
        // The cast must name the type that was constructed, which for "element" is the struct and
        // not the handle. The destructor runs before the memory is returned, so that strings and
        // binary blocks can release their buffers.
        Storage_t* pStorage = static_cast<Storage_t*>(pData);
        pStorage->~Storage_t();
        if (CUtlFixedBlockPool* pPool = StoragePool<T>())
            pPool->Free(pData);
        else
            ::operator delete(pData);
    }

    // Resets storage in place by assignment, so pData must already hold a constructed object. For
    // "element" only the handle is cleared and the element-type symbol survives, whereas
    // CreateStorage sets both to invalid.
    void* InitStorage(void* pData) override
    {
        if constexpr (TYPE == AT_ELEMENT)
            static_cast<DmElementAttribute_t*>(pData)->m_Handle = DMELEMENT_HANDLE_INVALID;
        else
            CDmAttributeInfo<T>::SetDefaultValue(*static_cast<T*>(pData));
        return pData;
    }

    // The two sizes differ for "element": the storage takes 8 bytes (a 4-byte handle, a 2-byte
    // symbol and padding), the value 4.
    int DataSize() override { return int(sizeof(Storage_t)); }
    int ValueSize() override { return int(sizeof(T)); }
    bool IsMultiLineValue() override { return TYPE == AT_VOID || TYPE == AT_VMATRIX; }
    const char* TypeName() override { return AttributeTypeName(TYPE); }

    bool SkipValue(CUtlByteBuffer& buf) override;

    void SetValue(CDmAttribute* pAttribute, DmAttributeTypeId_t valueType, const void* pValue) override
    {
        SetValueOfType(pAttribute, valueType, pValue);
    }
    // Calls that address an entry by index have no meaning for a scalar: they change nothing, and
    // those with a result return false.
    void SetMultiple(CDmAttribute*, int, int, DmAttributeTypeId_t, const void*) override {}
    void Set(CDmAttribute*, int, DmAttributeTypeId_t, const void*) override {}

    // Goes through the setter, unlike InitStorage, so an attribute that refuses sets keeps its
    // value.
    void ResetToDefault(CDmAttribute* pAttribute) override
    {
        T value;
        CDmAttributeInfo<T>::SetDefaultValue(value);
        pAttribute->SetValue<T>(value);
    }

    bool Serialize(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;
    bool Unserialize(CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;
    bool SerializeElement(const CDmAttribute*, int, CUtlByteBuffer&) override { return false; }
    bool UnserializeElement(CDmAttribute*, int, CUtlByteBuffer&) override { return false; }
    bool UnserializeAppend(CDmAttribute*, CUtlByteBuffer&) override { return false; }

    void OnLoadFinished(CDmAttribute* pAttribute) override
    {
        NotifyValueLoaded(pAttribute);
    }

    bool MatchesSerializedValue(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;

private:
    static void SetDefault(Storage_t& storage)
    {
        if constexpr (TYPE == AT_ELEMENT)
            storage = DmElementAttribute_t{};
        else
            CDmAttributeInfo<T>::SetDefaultValue(storage);
    }
};

// "unknown": no storage and no value; every operation does nothing.
class CDmUnknownAttributeOp final : public IDmAttributeOp
{
public:
    void* CreateStorage() override { return nullptr; }
    void DestroyStorage(void*) override {}
    void* InitStorage(void* pData) override { return pData; }
    // Reported as 1 although CreateStorage hands out nothing, so a non-zero size does not prove
    // that storage exists. The memory estimate adds this byte.
    int DataSize() override { return 1; }
    int ValueSize() override { return 1; }
    bool IsMultiLineValue() override { return false; }
    bool SkipValue(CUtlByteBuffer&) override { return false; }
    const char* TypeName() override { return AttributeTypeName(AT_UNKNOWN); }
    void SetValue(CDmAttribute*, DmAttributeTypeId_t, const void*) override {}
    void SetMultiple(CDmAttribute*, int, int, DmAttributeTypeId_t, const void*) override {}
    void Set(CDmAttribute*, int, DmAttributeTypeId_t, const void*) override {}
    void ResetToDefault(CDmAttribute*) override {}
    bool Serialize(const CDmAttribute*, CUtlByteBuffer&) override { return false; }
    bool Unserialize(CDmAttribute*, CUtlByteBuffer&) override { return false; }
    bool SerializeElement(const CDmAttribute*, int, CUtlByteBuffer&) override { return false; }
    bool UnserializeElement(CDmAttribute*, int, CUtlByteBuffer&) override { return false; }
    bool UnserializeAppend(CDmAttribute*, CUtlByteBuffer&) override { return false; }
    // The one operation with an effect here: it sends the same notifications as the scalar types
    // do.
    void OnLoadFinished(CDmAttribute* pAttribute) override
    {
        NotifyValueLoaded(pAttribute);
    }
    bool MatchesSerializedValue(const CDmAttribute*, CUtlByteBuffer&) override { return false; }
};

}  // namespace

namespace
{

// Value forms through a byte buffer. "element" values are written by the file encodings as ids,
// never through the operation.
template <class T>
bool CDmAttributeOp<T>::SkipValue(CUtlByteBuffer& buf)
{
    if constexpr (TYPE == AT_ELEMENT)
    {
        return false;
    }
    else
    {
        // The value is parsed in full and dropped, which moves the buffer on just as Unserialize
        // would.
        T scratch;
        return ReadValue<T>(buf, scratch);
    }
}

template <class T>
bool CDmAttributeOp<T>::Serialize(const CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    // The discarded branch is not instantiated, so WriteValue needs no form for element handles.
    if constexpr (TYPE == AT_ELEMENT)
        return false;
    else
        return WriteValue<T>(buf, pAttribute->GetValue<T>());
}

template <class T>
bool CDmAttributeOp<T>::Unserialize(CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    if constexpr (TYPE == AT_ELEMENT)
    {
        return false;
    }
    else
    {
        // Read into a local first, so a failed read leaves the attribute untouched. The result
        // tells whether the buffer held a value, not whether the attribute changed.
        T value;
        if (!ReadValue<T>(buf, value))
            return false;
        // A refused set (read-only, edit phase) still counts as a successful read.
        pAttribute->SetValue<T>(value);
        return true;
    }
}

// Consumes the value from the buffer whether or not it matches. Floats are compared with ==, so an
// attribute that holds NaN does not match even its own serialized form.
template <class T>
bool CDmAttributeOp<T>::MatchesSerializedValue(const CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    if constexpr (TYPE == AT_ELEMENT)
    {
        return false;
    }
    else
    {
        T value;
        if (!ReadValue<T>(buf, value))
            return false;
        return pAttribute->GetValue<T>() == value;
    }
}

}  // namespace

namespace
{

template <class T>
void InstallOp(IDmAttributeOp* pOps[AT_TYPE_COUNT])
{
    // The slot comes from the same trait as the object's own type id, so the two cannot drift
    // apart and the order of the install calls is free. If the allocation fails the entry stays
    // null, which reads as a type without operations.
    pOps[CDmAttributeInfo<T>::ATTRIBUTE_TYPE] = new (std::nothrow) CDmAttributeOp<T>();
}

}  // namespace

void InstallAttributeOps()
{
    // Without this flag a second call would allocate another set of objects over the ones in the
    // table.
    static bool s_bInstalled = false;
    if (s_bInstalled)
        return;
    s_bInstalled = true;

    s_AttributeOps[AT_UNKNOWN] = new (std::nothrow) CDmUnknownAttributeOp();
    InstallOp<DmElementHandle_t>(s_AttributeOps);
    InstallOp<int>(s_AttributeOps);
    InstallOp<float>(s_AttributeOps);
    InstallOp<bool>(s_AttributeOps);
    InstallOp<CUtlString>(s_AttributeOps);
    InstallOp<CUtlBinaryBlock>(s_AttributeOps);
    InstallOp<DmeTime_t>(s_AttributeOps);
    InstallOp<Color>(s_AttributeOps);
    InstallOp<Vector2D>(s_AttributeOps);
    InstallOp<Vector>(s_AttributeOps);
    InstallOp<Vector4D>(s_AttributeOps);
    InstallOp<QAngle>(s_AttributeOps);
    InstallOp<Quaternion>(s_AttributeOps);
    InstallOp<KMatrix>(s_AttributeOps);
    InstallArrayAttributeOps(s_AttributeOps);
}
