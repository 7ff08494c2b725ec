// Attribute access the encodings share: element arrays through the edit path that keeps element
// references counted, and the raw storage of value arrays for bulk copies.
#pragma once
#include "datamodel/dmattribute.h"
#include "datamodel/dmattributetypes.h"
#include "foundation/utlvector.h"

const CUtlVector<DmElementHandle_t>& ElementArrayValues(const CDmAttribute* pAttribute);
void ElementArrayRemoveAll(CDmAttribute* pAttribute);
// False when the room could not be had.
bool ElementArrayEnsureCapacity(CDmAttribute* pAttribute, int nCount);
void ElementArrayAddToTail(CDmAttribute* pAttribute, DmElementHandle_t hElement);

// Whether the values of a type, a scalar or an array, are made of floats.
inline bool HoldsFloats(int nType)
{
    constexpr uint32_t kFloatValueTypes = 1u << AT_FLOAT | 1u << AT_VECTOR2 | 1u << AT_VECTOR3 | 1u << AT_VECTOR4 |
                                          1u << AT_QANGLE | 1u << AT_QUATERNION | 1u << AT_VMATRIX;
    const int nValueType = IsArrayType(nType) ? ArrayTypeToValueType(nType) : nType;
    return nValueType >= 0 && nValueType < 32 && ((kFloatValueTypes >> nValueType) & 1);
}

// Number of entries of any array attribute.
int ArrayAttributeCount(const CDmAttribute* pAttribute);
// Room for one more entry of any array attribute, doubling when it is full: false when the memory
// could not be had, so a reader refuses the file instead of an append ending the process.
bool ArrayAttributeRoomForOneMore(CDmAttribute* pAttribute);

// Calls f with a value of the element type of a value array type (all array types but element
// arrays); false for the other types.
template <class F>
bool VisitValueArrayType(int nType, F&& f)
{
    switch (nType)
    {
    case AT_INT_ARRAY:
        f(int());
        return true;
    case AT_FLOAT_ARRAY:
        f(float());
        return true;
    case AT_BOOL_ARRAY:
        f(bool());
        return true;
    case AT_STRING_ARRAY:
        f(CUtlString());
        return true;
    case AT_VOID_ARRAY:
        f(CUtlBinaryBlock());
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
    case AT_QUATERNION_ARRAY:
        f(Quaternion());
        return true;
    case AT_VMATRIX_ARRAY:
        f(KMatrix());
        return true;
    default:
        return false;
    }
}

// As VisitValueArrayType, for the element types that Selected<T>::value picks; false for the others.
template <template <class> class Selected, class F>
bool VisitSelectedValueArrayType(int nType, F&& f)
{
    bool bSelected = false;
    VisitValueArrayType(nType, [&](auto value) {
        if constexpr (Selected<decltype(value)>::value)
        {
            bSelected = true;
            f(value);
        }
    });
    return bSelected;
}

// Array types whose binary form is their memory image on this (little-endian) machine: an int32
// count and the values back to back. 0 for the others.
int BulkArrayValueSize(int nType);
// Of those, the floats in one value of the types made of floats alone; 0 for the others.
int BulkArrayFloatsPerValue(int nType);
// The array's values as bytes, and room for nCount values (the array is emptied and resized, its
// values left for the caller to fill); null when the room could not be had.
const void* BulkArrayData(const CDmAttribute* pAttribute);
void* BulkArrayResize(CDmAttribute* pAttribute, int nCount);
