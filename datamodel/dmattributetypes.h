// Handle types, attribute type ids, flag bits and the per-type traits table of the data model.
#pragma once
#include <cstdint>

#include "foundation/color.h"
#include "foundation/dmetime.h"
#include "foundation/utlbinaryblock.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

// Element handles: 21-bit slot index, 11-bit serial. Attribute handles share the layout.
typedef uint32_t DmElementHandle_t;
typedef uint32_t DmAttrHandle_t;
// File ids: 20-bit index, 12-bit serial.
typedef uint32_t DmFileId_t;

inline constexpr DmElementHandle_t DMELEMENT_HANDLE_INVALID = 0xffffffffu;
inline constexpr DmAttrHandle_t DMATTRIBUTE_HANDLE_INVALID = 0xffffffffu;
inline constexpr DmFileId_t DMFILEID_INVALID = 0xffffffffu;

// Symbols of the data model's name table (attribute names, type names, file names).
typedef uint16_t DmSymbol_t;
inline constexpr DmSymbol_t DM_INVALID_SYMBOL = 0xffff;

enum DmAttributeTypeId_t : int
{
    AT_UNKNOWN = 0,
    AT_ELEMENT,
    AT_INT,
    AT_FLOAT,
    AT_BOOL,
    AT_STRING,
    AT_VOID,  // "binary"
    AT_TIME,
    AT_COLOR,
    AT_VECTOR2,
    AT_VECTOR3,
    AT_VECTOR4,
    AT_QANGLE,
    AT_QUATERNION,
    AT_VMATRIX,

    AT_ELEMENT_ARRAY,
    AT_INT_ARRAY,
    AT_FLOAT_ARRAY,
    AT_BOOL_ARRAY,
    AT_STRING_ARRAY,
    AT_VOID_ARRAY,
    AT_TIME_ARRAY,
    AT_COLOR_ARRAY,
    AT_VECTOR2_ARRAY,
    AT_VECTOR3_ARRAY,
    AT_VECTOR4_ARRAY,
    AT_QANGLE_ARRAY,
    AT_QUATERNION_ARRAY,
    AT_VMATRIX_ARRAY,

    AT_TYPE_COUNT,
    AT_FIRST_VALUE_TYPE = AT_ELEMENT,
    AT_FIRST_ARRAY_TYPE = AT_ELEMENT_ARRAY,
};

// The type word of every attribute type, indexed by type id: files and messages name types by it.
inline constexpr const char* kAttributeTypeNames[AT_TYPE_COUNT] = {
    "unknown",       "element",       "int",           "float",          "bool",         "string",
    "binary",        "time",          "color",         "vector2",        "vector3",      "vector4",
    "qangle",        "quaternion",    "matrix",        "element_array",  "int_array",    "float_array",
    "bool_array",    "string_array",  "binary_array",  "time_array",     "color_array",  "vector2_array",
    "vector3_array", "vector4_array", "qangle_array",  "quaternion_array", "matrix_array",
};

inline constexpr const char* AttributeTypeName(int t)
{
    return (t >= 0 && t < AT_TYPE_COUNT) ? kAttributeTypeNames[t] : "unknown";
}

inline constexpr bool IsArrayType(int t) { return t >= AT_FIRST_ARRAY_TYPE && t < AT_TYPE_COUNT; }
inline constexpr bool IsValueType(int t) { return t >= AT_FIRST_VALUE_TYPE && t < AT_FIRST_ARRAY_TYPE; }
inline constexpr int ArrayTypeToValueType(int t) { return IsArrayType(t) ? t - (AT_FIRST_ARRAY_TYPE - AT_FIRST_VALUE_TYPE) : AT_UNKNOWN; }
inline constexpr int ValueTypeToArrayType(int t) { return IsValueType(t) ? t + (AT_FIRST_ARRAY_TYPE - AT_FIRST_VALUE_TYPE) : AT_UNKNOWN; }

// Flag bits of an attribute record.
enum DmAttributeFlags_t : uint16_t
{
    FATTRIB_TYPEMASK = 0x001f,
    FATTRIB_READONLY = 0x0020,
    FATTRIB_DONTSAVE = 0x0040,
    FATTRIB_DIRTY = 0x0080,
    FATTRIB_HAS_CALLBACK = 0x0100,
    FATTRIB_EXTERNAL = 0x0200,
    FATTRIB_TOPOLOGICAL = 0x0400,
    FATTRIB_MUSTCOPY = 0x0800,
    FATTRIB_NEVERCOPY = 0x1000,
    FATTRIB_USERDEFINED = 0x2000,
    FATTRIB_OPERATOR_DIRTY = 0x4000,
};

// Bits collected for change listeners.
enum DmNotifyFlags_t : int
{
    NOTIFY_SOURCE_UNDO = 0x0100,
    NOTIFY_CHANGE_TOPOLOGICAL = 0x1000,
    NOTIFY_CHANGE_ATTRIBUTE_VALUE = 0x2000,
    NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE = 0x4000,
    NOTIFY_CHANGE_MASK = 0xf000,
};

// Which element-valued attributes the recursive walks follow.
enum DmTraversalMode_t : int
{
    TD_ALL = 0,
    TD_DEEP = 1,
    TD_SHALLOW = 2,
    TD_NONE = 3,
};

// One node of the list of attributes that refer to an element.
struct DmAttributeList_t
{
    DmAttrHandle_t m_hAttribute;
    uint32_t m_nCount;  // in the record's embedded node: the nodes of the list; unused in the others
    DmAttributeList_t* m_pNext;
};

// Who refers to an element. Counts are 32-bit: a 16-bit count would wrap after 65,535 holders.
// Records are copied by value between an element and its unloaded-element entry: nothing points at
// the embedded node.
struct DmElementRefRecord_t
{
    DmElementHandle_t m_hElement;
    uint32_t m_nWeakHandleCount;
    uint32_t m_nStrongHandleCount;
    uint32_t m_nListIndex;  // side index of a long list (see datamodel.h); 0 when none
    DmAttributeList_t m_FirstReference;  // m_hAttribute is invalid when no attribute refers

    bool IsReferencedByAttribute() const { return m_FirstReference.m_hAttribute != DMATTRIBUTE_HANDLE_INVALID; }
    bool IsReferenced() const { return IsReferencedByAttribute() || m_nWeakHandleCount || m_nStrongHandleCount; }
};

inline DmElementRefRecord_t MakeElementRefRecord(DmElementHandle_t h)
{
    return DmElementRefRecord_t{h, 0, 0, 0, {DMATTRIBUTE_HANDLE_INVALID, 0, nullptr}};
}

// Storage of an "element" attribute: the handle and the type a referenced element must be (IsA).
struct DmElementAttribute_t
{
    DmElementHandle_t m_Handle = DMELEMENT_HANDLE_INVALID;
    DmSymbol_t m_ElementType = DM_INVALID_SYMBOL;
};

// Storage of an "element_array" attribute.
struct DmElementArray_t
{
    CUtlVector<DmElementHandle_t> m_Array;
    DmSymbol_t m_ElementType = DM_INVALID_SYMBOL;
};
typedef DmElementArray_t DmElementArrayAttribute_t;

struct DmUnknownAttribute_t
{
    bool operator==(const DmUnknownAttribute_t&) const { return true; }
};

// Traits of the value types: type id and default value. One table serves every typed template.
template <class T>
struct CDmAttributeInfo
{
    static constexpr DmAttributeTypeId_t ATTRIBUTE_TYPE = AT_UNKNOWN;
};

#define DECLARE_ATTRIBUTE_TYPE(T, id, ...)                               \
    template <>                                                          \
    struct CDmAttributeInfo<T>                                           \
    {                                                                    \
        static constexpr DmAttributeTypeId_t ATTRIBUTE_TYPE = id;        \
        static void SetDefaultValue(T& value) { __VA_ARGS__; }           \
    };

DECLARE_ATTRIBUTE_TYPE(DmUnknownAttribute_t, AT_UNKNOWN, (void)value)
DECLARE_ATTRIBUTE_TYPE(DmElementHandle_t, AT_ELEMENT, value = DMELEMENT_HANDLE_INVALID)
DECLARE_ATTRIBUTE_TYPE(int, AT_INT, value = 0)
DECLARE_ATTRIBUTE_TYPE(float, AT_FLOAT, value = 0.0f)
DECLARE_ATTRIBUTE_TYPE(bool, AT_BOOL, value = false)
DECLARE_ATTRIBUTE_TYPE(CUtlString, AT_STRING, value.Set(nullptr))
DECLARE_ATTRIBUTE_TYPE(CUtlBinaryBlock, AT_VOID, value.Set(nullptr, 0))
DECLARE_ATTRIBUTE_TYPE(DmeTime_t, AT_TIME, value = DmeTime_t(0))
DECLARE_ATTRIBUTE_TYPE(Color, AT_COLOR, value.SetColor(0, 0, 0, 255))
DECLARE_ATTRIBUTE_TYPE(Vector2D, AT_VECTOR2, value = Vector2D(0, 0))
DECLARE_ATTRIBUTE_TYPE(Vector, AT_VECTOR3, value = Vector(0, 0, 0))
DECLARE_ATTRIBUTE_TYPE(Vector4D, AT_VECTOR4, value = Vector4D(0, 0, 0, 0))
DECLARE_ATTRIBUTE_TYPE(QAngle, AT_QANGLE, value = QAngle(0, 0, 0))
DECLARE_ATTRIBUTE_TYPE(Quaternion, AT_QUATERNION, value = Quaternion(0, 0, 0, 1))
DECLARE_ATTRIBUTE_TYPE(KMatrix, AT_VMATRIX, IdentityKMatrix(value))

#undef DECLARE_ATTRIBUTE_TYPE

// Array forms take the id of their value type + 14 and the name "<value name>_array".
template <class T>
struct CDmAttributeInfo<CUtlVector<T>>
{
    static constexpr DmAttributeTypeId_t ATTRIBUTE_TYPE =
        DmAttributeTypeId_t(ValueTypeToArrayType(CDmAttributeInfo<T>::ATTRIBUTE_TYPE));
    static void SetDefaultValue(CUtlVector<T>& value) { value.RemoveAll(); }
};
