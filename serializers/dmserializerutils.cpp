/*
 * Gives the encodings two ways into an attribute's array. Element arrays are edited through
 * CDmElementArrayRef, while the bulk types expose their CUtlVector memory to be copied whole.
 * VisitBulkType is the single list of bulk types: the functions for size, data and resizing all go
 * through it, so a type added there becomes a bulk type for all three.
 */
#include "serializers/dmserializerutils.h"

#include <type_traits>

#include "datamodel/dmattributevar.h"

namespace
{
const CUtlVector<DmElementHandle_t> s_EmptyHandles;

// The cast is unchecked, so T must be the element type the attribute stores; the callers get it
// from VisitBulkType, which picks it by the type id.
template <class T>
CUtlVector<T>& ArrayStorage(CDmAttribute* pAttribute)
{
    return *static_cast<CUtlVector<T>*>(pAttribute->GetValueUntyped());
}

template <class T>
const CUtlVector<T>& ArrayStorage(const CDmAttribute* pAttribute)
{
    return *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped());
}

// Calls f with a value of the element type of an array type id (for the bulk types only).
template <class F>
bool VisitBulkType(int nType, F&& f)
{
    switch (nType)
    {
    case AT_INT_ARRAY:
        f(int());
        return true;
    case AT_FLOAT_ARRAY:
        f(float());
        return true;
    case AT_TIME_ARRAY:
        f(DmeTime_t());
        return true;
    case AT_COLOR_ARRAY:
        f(Color());
        return true;
    case AT_VECTOR2_ARRAY:
        f(Vector2D());
        return true;
    case AT_VECTOR3_ARRAY:
        f(Vector());
        return true;
    case AT_VECTOR4_ARRAY:
        f(Vector4D());
        return true;
    case AT_QANGLE_ARRAY:
        f(QAngle());
        return true;
    case AT_VMATRIX_ARRAY:
        f(KMatrix());
        return true;
    default:
        // Bools must be 0 or 1, quaternions are normalised when read, strings and blocks have lengths:
        // those go value by value.
        return false;
    }
}

// The memory image of these types is their binary form: packed floats, ints and bytes.
static_assert(sizeof(DmeTime_t) == 4 && std::is_trivially_copyable_v<DmeTime_t>);
// BulkArrayValueSize hands these sizes to the file format, so padding or a wider member would
// change the files written and misread existing ones.
static_assert(sizeof(Color) == 4 && sizeof(Vector2D) == 8 && sizeof(Vector) == 12 && sizeof(Vector4D) == 16);
static_assert(sizeof(QAngle) == 12 && sizeof(KMatrix) == 64);
}  // namespace

const CUtlVector<DmElementHandle_t>& ElementArrayValues(const CDmAttribute* pAttribute)
{
    if (!pAttribute || pAttribute->GetType() != AT_ELEMENT_ARRAY)
        return s_EmptyHandles;
    return static_cast<const DmElementArray_t*>(pAttribute->GetValueUntyped())->m_Array;
}

void ElementArrayRemoveAll(CDmAttribute* pAttribute)
{
    CDmElementArrayRef<>(pAttribute).RemoveAll();
}

void ElementArrayEnsureCapacity(CDmAttribute* pAttribute, int nCount)
{
    CDmElementArrayRef<> array(pAttribute);
    if (array.IsValid())
        array.EnsureCapacity(nCount);
}

void ElementArrayAddToTail(CDmAttribute* pAttribute, DmElementHandle_t hElement)
{
    CDmElementArrayRef<> array(pAttribute);
    if (array.IsValid())
        array.AddToTail(hElement);
}

int ArrayAttributeCount(const CDmAttribute* pAttribute)
{
    CDmUntypedArrayRef array(pAttribute);
    return array.GetAttribute() ? array.Count() : 0;
}

// The lambda is called only for a bulk type, so nSize stays 0 for the others; AT_VECTOR3_ARRAY
// gives 12.
int BulkArrayValueSize(int nType)
{
    int nSize = 0;
    VisitBulkType(nType, [&](auto value) { nSize = int(sizeof(value)); });
    return nSize;
}

const void* BulkArrayData(const CDmAttribute* pAttribute)
{
    const void* p = nullptr;
    VisitBulkType(pAttribute->GetType(), [&](auto value) {
        p = ArrayStorage<decltype(value)>(pAttribute).Base();
    });
    return p;
}

// Returns null for a type that is not bulk, or when the array did not reach the count. A caller
// should take null as a failure only for an nCount above 0.
void* BulkArrayResize(CDmAttribute* pAttribute, int nCount)
{
    void* p = nullptr;
    VisitBulkType(pAttribute->GetType(), [&](auto value) {
        CUtlVector<decltype(value)>& array = ArrayStorage<decltype(value)>(pAttribute);
        array.RemoveAll();
        array.SetCount(nCount);
        p = array.Count() == nCount ? array.Base() : nullptr;
    });
    return p;
}
