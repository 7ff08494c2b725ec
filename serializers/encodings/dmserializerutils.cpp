/*
 * Gives the encodings typed and raw access to array attributes behind a type-erased attribute
 * pointer. Element arrays are changed through CDmElementArrayRef, while value arrays are reached
 * as their CUtlVector, with the visitors in the header turning the runtime type id into the C++
 * type. A reader asks for room before it appends, or resizes a bulk array once and fills the
 * returned memory. Types that a function does not handle give 0, null, false or an empty list.
 */
#include "serializers/encodings/dmserializerutils.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "datamodel/dmattributevar.h"

namespace
{
// Lets ElementArrayValues return a reference even when there is no element array to refer to.
const CUtlVector<DmElementHandle_t> s_EmptyHandles;

template <class T>
CUtlVector<T>& ArrayStorage(CDmAttribute* pAttribute)
{
    // The cast is unchecked: T must be the value type that belongs to the attribute's type, which
    // the visitors below ensure by picking both from the same type id.
    return *static_cast<CUtlVector<T>*>(pAttribute->GetValueUntyped());
}

template <class T>
const CUtlVector<T>& ArrayStorage(const CDmAttribute* pAttribute)
{
    return *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped());
}

// Value arrays whose binary form is their memory image. Bools must be 0 or 1, quaternions are
// normalised when read, strings and blocks have lengths: those go value by value.
template <class T>
struct IsBulkType
    : std::bool_constant<std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, DmeTime_t> ||
                         std::is_same_v<T, Color> || std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector> ||
                         std::is_same_v<T, Vector4D> || std::is_same_v<T, QAngle> || std::is_same_v<T, KMatrix>>
{
};

// Bulk types whose values are floats and nothing else.
template <class T>
struct IsFloatBulkType
    : std::bool_constant<std::is_same_v<T, float> || std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector> ||
                         std::is_same_v<T, Vector4D> || std::is_same_v<T, QAngle> || std::is_same_v<T, KMatrix>>
{
};

// The memory image of these types is their binary form: packed floats, ints and bytes.
static_assert(sizeof(DmeTime_t) == 4 && std::is_trivially_copyable_v<DmeTime_t>);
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

bool ElementArrayEnsureCapacity(CDmAttribute* pAttribute, int nCount)
{
    if (!pAttribute || pAttribute->GetType() != AT_ELEMENT_ARRAY)
        return false;
    CDmElementArrayRef<>(pAttribute).EnsureCapacity(nCount);
    // Success is judged by what is allocated afterwards, so a refused allocation shows up here as
    // false.
    return ElementArrayValues(pAttribute).NumAllocated() >= nCount;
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

bool ArrayAttributeRoomForOneMore(CDmAttribute* pAttribute)
{
    const auto room = [](const auto& array, auto&& ensure) {
        // Counted in 64 bits so that neither the extra entry nor the doubling can overflow an int.
        const int64_t nNeeded = int64_t(array.Count()) + 1;
        if (nNeeded <= array.NumAllocated())
            return true;
        // An empty array gets 16 places; a full one with 16 entries needs 17 and gets max(17,
        // max(16, 32)) = 32. A result above INT_MAX is reported as no room.
        const int64_t nRoom = std::max<int64_t>(nNeeded, std::max<int64_t>(16, int64_t(array.NumAllocated()) * 2));
        return nRoom <= INT_MAX && ensure(int(nRoom));
    };
    if (!pAttribute)
        return false;
    if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
        return room(ElementArrayValues(pAttribute), [&](int n) { return ElementArrayEnsureCapacity(pAttribute, n); });
    // Stays false when the type is not an array type, since the visitor then never calls the
    // lambda.
    bool bRoom = false;
    VisitValueArrayType(pAttribute->GetType(), [&](auto value) {
        CUtlVector<decltype(value)>& array = ArrayStorage<decltype(value)>(pAttribute);
        bRoom = room(array, [&](int n) { return array.EnsureCapacity(n); });
    });
    return bRoom;
}

int BulkArrayValueSize(int nType)
{
    int nSize = 0;
    // Only the type of the visited value matters here: a Vector array gives 12, a KMatrix array
    // 64, and a string array leaves the 0.
    VisitSelectedValueArrayType<IsBulkType>(nType, [&](auto value) { nSize = int(sizeof(value)); });
    return nSize;
}

int BulkArrayFloatsPerValue(int nType)
{
    int nFloats = 0;
    // For a Vector this is 12 / 4 = 3 floats, for a KMatrix 64 / 4 = 16. Int, time and colour
    // arrays are bulk types too but give 0 here.
    VisitSelectedValueArrayType<IsFloatBulkType>(nType, [&](auto value) { nFloats = int(sizeof(value) / sizeof(float)); });
    return nFloats;
}

const void* BulkArrayData(const CDmAttribute* pAttribute)
{
    // Stays null for types that are not bulk types. The attribute itself must not be null, and the
    // pointer holds only until the array is resized.
    const void* p = nullptr;
    VisitSelectedValueArrayType<IsBulkType>(pAttribute->GetType(), [&](auto value) {
        p = ArrayStorage<decltype(value)>(pAttribute).Base();
    });
    return p;
}

void* BulkArrayResize(CDmAttribute* pAttribute, int nCount)
{
    void* p = nullptr;
    VisitSelectedValueArrayType<IsBulkType>(pAttribute->GetType(), [&](auto value) {
        CUtlVector<decltype(value)>& array = ArrayStorage<decltype(value)>(pAttribute);
        array.RemoveAll();
        // Filled from the file at once: nothing is constructed first.
        p = array.SetCountUninitialized(nCount) ? array.Base() : nullptr;
    });
    return p;
}
