/*
 * Implements an attribute: a named, typed value with flags, whose storage is its own or a member
 * of its owner element. The low bits of m_nFlags hold the type, and that type picks the operation
 * object that creates, resets, parses and writes the value. Typed reads go through ReadScalarAs,
 * which points into the storage or converts among numbers and among angles. Typed writes check
 * type and equality, then hand ApplyEdit one function that makes the undo record and one that
 * changes the storage. PrepareToModify is the gate for edits: it weighs the flags, the framework's
 * phase and the owner's state before it marks anything dirty.
 */
#include "datamodel/dmattribute.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributeedit.h"
#include "datamodel/dmattributeop.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/dmundorecords.h"
#include "foundation/mempool.h"
#include "foundation/saturate.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"

namespace
{

// Holds the attribute records only; each value's storage is made separately by its type's
// operation object. The pool is built on first use.
CUtlFixedBlockPool& AttributePool()
{
    static CUtlFixedBlockPool s_Pool(int(sizeof(CDmAttribute)), 4096, CUtlFixedBlockPool::GROW_SLOW, "CDmAttribute pool");
    return s_Pool;
}

// Numeric conversions between int, float, bool and time. Float to int and to time are defined for
// every float: NaN gives 0 (the invalid time), values beyond the range stop at its ends.
DmeTime_t FloatToTime(float f)
{
    if (std::isnan(f))
        return DMETIME_INVALID;
    return DmeTime_t(SecondsToTicks(f));
}

// One set of From overloads per target type. Ints and times convert by ticks, floats and times by
// seconds, and true counts as one second. A time of 15000 ticks therefore reads as int 15000 but
// as float 1.5.
template <class To>
struct NumConv;

template <>
struct NumConv<int>
{
    static int From(int v) { return v; }
    static int From(float v) { return TruncateToInt32(v); }
    static int From(bool v) { return v ? 1 : 0; }
    static int From(DmeTime_t v) { return v.GetTenthsOfMS(); }
};

template <>
struct NumConv<float>
{
    static float From(int v) { return static_cast<float>(v); }
    static float From(float v) { return v; }
    static float From(bool v) { return v ? 1.0f : 0.0f; }
    static float From(DmeTime_t v) { return v.GetTenthsOfMS() * 0.0001f; }
};

template <>
struct NumConv<bool>
{
    static bool From(int v) { return v != 0; }
    // NaN compares unequal to zero and so gives true; negative zero gives false.
    static bool From(float v) { return v != 0.0f; }
    static bool From(bool v) { return v; }
    static bool From(DmeTime_t v) { return v.GetTenthsOfMS() != 0; }
};

template <>
struct NumConv<DmeTime_t>
{
    static DmeTime_t From(int v) { return DmeTime_t(int32_t(v)); }
    static DmeTime_t From(float v) { return FloatToTime(v); }
    static DmeTime_t From(bool v) { return DmeTime_t(int32_t(v ? DMETIME_TICKS_PER_SECOND : 0)); }
    static DmeTime_t From(DmeTime_t v) { return v; }
};

// These compile-time lists must name the same types as IsNumericType and IsAngleType below.
// CanStoreInto and ReadConverted pick a branch by the one and test the attribute by the other.
template <class T>
constexpr bool IsNumericValue = std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, bool> ||
                                std::is_same_v<T, DmeTime_t>;
template <class T>
constexpr bool IsAngleValue = std::is_same_v<T, QAngle> || std::is_same_v<T, Quaternion>;

bool IsNumericType(int type)
{
    return type == AT_INT || type == AT_FLOAT || type == AT_BOOL || type == AT_TIME;
}

bool IsAngleType(int type)
{
    return type == AT_QANGLE || type == AT_QUATERNION;
}

// Types whose value is plain data: their bytes may be copied and reinterpreted without harm.
bool IsPlainDataType(int type)
{
    // Strings and binary blocks own memory, elements carry counted references, and arrays own
    // their elements. Copying the bytes of any of these would leave two owners.
    return type != AT_UNKNOWN && type != AT_ELEMENT && type != AT_STRING && type != AT_VOID && !IsArrayType(type);
}

// The caller must have checked IsNumericType: the default branch reads whatever is left as a time.
template <class To>
To ReadNumeric(int type, const void* p)
{
    switch (type)
    {
    case AT_INT: return NumConv<To>::From(*static_cast<const int*>(p));
    case AT_FLOAT: return NumConv<To>::From(*static_cast<const float*>(p));
    case AT_BOOL: return NumConv<To>::From(*static_cast<const bool*>(p));
    default: return NumConv<To>::From(*static_cast<const DmeTime_t*>(p));
    }
}

// As with ReadNumeric, the type must be numeric, since the default branch writes a time.
template <class From>
void WriteNumeric(int type, void* p, const From& v)
{
    switch (type)
    {
    case AT_INT: *static_cast<int*>(p) = NumConv<int>::From(v); break;
    case AT_FLOAT: *static_cast<float*>(p) = NumConv<float>::From(v); break;
    case AT_BOOL: *static_cast<bool*>(p) = NumConv<bool>::From(v); break;
    default: *static_cast<DmeTime_t*>(p) = NumConv<DmeTime_t>::From(v); break;
    }
}

// Tells whether StoreValue can put a T into an attribute of this type. A float fits an int
// attribute and a QAngle a quaternion one; other types must match exactly.
template <class T>
bool CanStoreInto(int type)
{
    if constexpr (IsNumericValue<T>)
        return IsNumericType(type);
    else if constexpr (IsAngleValue<T>)
        return IsAngleType(type);
    else
        return type == CDmAttributeInfo<T>::ATTRIBUTE_TYPE;
}

template <class T>
T MakeDefault()
{
    T value;
    CDmAttributeInfo<T>::SetDefaultValue(value);
    return value;
}

// Converted reads land here; the next converted read of the type overwrites it.
template <class T>
T& ConversionSlot()
{
    // There is one slot per type, shared by all attributes. Two references got by reading two int
    // attributes as float are the same object, and both show the second value.
    static T s_Value;
    return s_Value;
}

// The value read as T when the attribute's type converts to T; null otherwise.
template <class T>
const T* ReadConverted(int type, const void* pData)
{
    // ReadScalarAs has already dealt with an exact match, so what matters here is a differing type
    // of the same family. Types outside the numeric and angle families fall through to null.
    if constexpr (IsNumericValue<T>)
    {
        if (IsNumericType(type))
        {
            T& slot = ConversionSlot<T>();
            slot = ReadNumeric<T>(type, pData);
            return &slot;
        }
    }
    else if constexpr (std::is_same_v<T, QAngle>)
    {
        if (type == AT_QUATERNION)
        {
            QAngle& slot = ConversionSlot<QAngle>();
            QuaternionToAngles(*static_cast<const Quaternion*>(pData), slot);
            return &slot;
        }
    }
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        if (type == AT_QANGLE)
        {
            Quaternion& slot = ConversionSlot<Quaternion>();
            AnglesToQuaternion(*static_cast<const QAngle*>(pData), slot);
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

// An exact match returns a pointer straight into the storage, which follows later changes to the
// value. A conversion returns the shared slot, and an unrelated type returns null.
template <class T>
const T* ReadScalarAs(DmAttributeTypeId_t type, const void* pValue)
{
    if (type == CDmAttributeInfo<T>::ATTRIBUTE_TYPE)
        return static_cast<const T*>(pValue);
    return ReadConverted<T>(type, pValue);
}

int GetAllocatedAttributeRecordCount()
{
    return AttributePool().Count();
}

// Construction ---------------------------------------------------------------------------------

CDmAttribute::CDmAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, DmSymbol_t name)
    : m_pNext(nullptr),
      m_pData(nullptr),
      m_pOwner(pOwner),
      m_Handle(DMATTRIBUTE_HANDLE_INVALID),
      m_nFlags(uint16_t(type)),
      m_Name(name)
{
    // The flag makes the gate refuse changes to element references while the framework is in its
    // operate phase.
    if (type == AT_ELEMENT || type == AT_ELEMENT_ARRAY)
        m_nFlags |= FATTRIB_TOPOLOGICAL;
    // The type bits must be set before this call, because the storage is chosen by GetType().
    CreateValueStorage();
}

CDmAttribute::CDmAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, DmSymbol_t name, void* pMemory)
    : m_pNext(nullptr),
      m_pData(pMemory),
      m_pOwner(pOwner),
      m_Handle(DMATTRIBUTE_HANDLE_INVALID),
      m_nFlags(uint16_t(type)),
      m_Name(name)
{
    if (type == AT_ELEMENT || type == AT_ELEMENT_ARRAY)
        m_nFlags |= FATTRIB_TOPOLOGICAL;
    // The memory belongs to the caller and is only initialized here. The external flag then keeps
    // DestroyValueStorage from freeing it, and makes SetName and ChangeType refuse.
    GetAttributeOp(type)->InitStorage(pMemory);
    m_nFlags |= FATTRIB_EXTERNAL;
}

// On failure m_pData stays null. The constructor cannot report that, so CreateAttribute checks it.
void CDmAttribute::CreateValueStorage()
{
    if (!(m_nFlags & FATTRIB_EXTERNAL))
        m_pData = GetAttributeOp(GetType())->CreateStorage();
}

void CDmAttribute::DestroyValueStorage()
{
    // Clearing the pointer lets a second call do nothing, and lets CreateValueStorage fill it anew
    // after a type change.
    if (m_pData && !(m_nFlags & FATTRIB_EXTERNAL))
    {
        GetAttributeOp(GetType())->DestroyStorage(m_pData);
        m_pData = nullptr;
    }
}

namespace
{

// The name's symbol, or the invalid symbol when no attribute can be made. A name the symbol table can
// no longer take gives no attribute: outside input must not make attributes that share the invalid name.
DmSymbol_t SymbolForNewAttribute(DmAttributeTypeId_t type, const char* pName)
{
    // The operation table must be filled before the lookup on the next line, since a type without
    // an operation object gets no attribute.
    InstallAttributeOps();
    if (type <= AT_UNKNOWN || type >= AT_TYPE_COUNT || !GetAttributeOp(type))
        return DM_INVALID_SYMBOL;
    return g_pDataModel->GetSymbol(pName ? pName : "");
}

}  // namespace

// Returns null for an unusable type or name, or when the record or its value storage cannot be
// had. The result must be released through DestroyAttribute, which returns the record to the pool.
CDmAttribute* CDmAttribute::CreateAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, const char* pName)
{
    const DmSymbol_t name = SymbolForNewAttribute(type, pName);
    if (name == DM_INVALID_SYMBOL)
        return nullptr;
    void* pMemory = AttributePool().Alloc();
    if (!pMemory)
        return nullptr;
    CDmAttribute* pAttribute = new (pMemory) CDmAttribute(pOwner, type, name);
    // The value storage could not be made. The record is taken apart by hand because it was built
    // in pool memory, where delete does not apply.
    if (!pAttribute->m_pData)
    {
        pAttribute->~CDmAttribute();
        AttributePool().Free(pMemory);
        return nullptr;
    }
    return pAttribute;
}

// The memory must suit the type and outlive the attribute, which keeps the pointer. Null memory is
// turned into the invalid symbol, so it leaves by the same exit as a bad name.
CDmAttribute* CDmAttribute::CreateExternalAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, const char* pName,
                                                    void* pMemory)
{
    const DmSymbol_t name = pMemory ? SymbolForNewAttribute(type, pName) : DM_INVALID_SYMBOL;
    if (name == DM_INVALID_SYMBOL)
        return nullptr;
    void* pBlock = AttributePool().Alloc();
    if (!pBlock)
        return nullptr;
    return new (pBlock) CDmAttribute(pOwner, type, name, pMemory);
}

// Undoes creation in a fixed order: element references are reported as removed while the handles
// can still be read, then the attribute's handle, its storage and its record go. Null and
// attributes of unknown type are ignored.
void CDmAttribute::DestroyAttribute(CDmAttribute* pAttribute)
{
    if (!pAttribute || pAttribute->GetType() == AT_UNKNOWN)
        return;
    if (pAttribute->m_pData)
    {
        if (pAttribute->GetType() == AT_ELEMENT)
        {
            g_DataModel.OnElementReferenceRemoved(static_cast<DmElementAttribute_t*>(pAttribute->m_pData)->m_Handle,
                                                  pAttribute);
        }
        else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
        {
            const CUtlVector<DmElementHandle_t>& handles = static_cast<DmElementArray_t*>(pAttribute->m_pData)->m_Array;
            // One report per entry, so an element listed twice is reported twice.
            for (int i = 0; i < handles.Count(); ++i)
                g_DataModel.OnElementReferenceRemoved(handles[i], pAttribute);
        }
    }
    // The data model was given this pointer when the handle was made, so the handle must go before
    // the record's memory returns to the pool.
    pAttribute->ReleaseHandle();
    pAttribute->DestroyValueStorage();
    pAttribute->~CDmAttribute();
    AttributePool().Free(pAttribute);
}

// Identity ------------------------------------------------------------------------------------

const char* CDmAttribute::GetTypeString(int type)
{
    return AttributeTypeName(type);
}

// Letter case does not matter. A null name and a name not in the table both give AT_UNKNOWN.
DmAttributeTypeId_t CDmAttribute::GetTypeForName(const char* pName)
{
    if (!pName)
        return AT_UNKNOWN;
    for (int i = 0; i < AT_TYPE_COUNT; ++i)
    {
        if (!K_CompareStringsNoCase(pName, kAttributeTypeNames[i]))
            return DmAttributeTypeId_t(i);
    }
    return AT_UNKNOWN;
}

const char* CDmAttribute::GetName() const
{
    return g_pDataModel->GetString(m_Name);
}

bool CDmAttribute::IsNameAttribute() const
{
    // Looked up on the first call and kept, so the data model must exist by then and later calls
    // compare only symbols.
    static const DmSymbol_t s_NameSymbol = g_pDataModel->GetSymbol("name");
    return m_Name == s_NameSymbol;
}

// Handles are made on demand. Without bCreate, an attribute that never needed one answers the
// invalid handle.
DmAttrHandle_t CDmAttribute::GetHandle(bool bCreate)
{
    if (m_Handle == DMATTRIBUTE_HANDLE_INVALID && bCreate)
        m_Handle = g_DataModel.AddAttributeHandle(this);
    return m_Handle;
}

void CDmAttribute::ReleaseHandle()
{
    if (m_Handle == DMATTRIBUTE_HANDLE_INVALID)
        return;
    g_DataModel.ReleaseAttributeHandle(m_Handle);
    m_Handle = DMATTRIBUTE_HANDLE_INVALID;
}

void CDmAttribute::SetName(const char* pNewName)
{
    if (!pNewName)
        return;
    // Any other attribute that already has exactly this name blocks the rename, also when the two
    // names differ only in letter case: letting it through would leave two attributes of one name,
    // the older one hidden from every lookup.
    const DmSymbol_t newSymbol = g_pDataModel->FindSymbol(pNewName);
    if (m_pOwner && m_pOwner->HasOtherAttributeNamed(newSymbol, this))
    {
        Warning("Tried to rename from '%s' to '%s', but '%s' already exists\n", GetName(), pNewName, pNewName);
        return;
    }
    // A rename to the name it has changes nothing, so it is no edit: no edited marks, no undo step,
    // no change notification.
    if (newSymbol == m_Name)
        return;
    // An attribute its element's class declares is the storage of a member: renamed away, the class
    // would go on reading it under the new name, while a copy or a reload reads the attribute of the
    // old name. Refused, as its removal is.
    if (m_nFlags & FATTRIB_EXTERNAL)
    {
        Warning("Tried to rename from '%s' to '%s', but '%s' belongs to its element's class\n", GetName(), pNewName,
                GetName());
        return;
    }
    // Reached only once all the refusals are past. If the symbol table cannot take the name, the
    // attribute keeps its old one.
    const DmSymbol_t symbol = g_pDataModel->GetSymbol(pNewName);
    if (symbol == DM_INVALID_SYMBOL)
        return;
    ApplyEdit(
        this, NOTIFY_CHANGE_TOPOLOGICAL, [&] { return CreateUndoAttributeRename(this, pNewName); },
        [&] {
            // The owner keeps its name index right.
            if (m_pOwner)
                m_pOwner->RenameAttributeSymbol(this, symbol);
            else
                m_Name = symbol;
        },
        EDIT_SKIPS_OWNER);
}

// Sets the element type that later assignments are checked against. The handle already stored is
// not checked again, and the write goes past the gate, undo and notification. Attributes of other
// types ignore it.
void CDmAttribute::SetElementTypeSymbol(DmSymbol_t typeSymbol)
{
    if (GetType() == AT_ELEMENT)
        static_cast<DmElementAttribute_t*>(m_pData)->m_ElementType = typeSymbol;
    else if (GetType() == AT_ELEMENT_ARRAY)
        static_cast<DmElementArray_t*>(m_pData)->m_ElementType = typeSymbol;
}

// The invalid symbol means either that the attribute holds no elements or that no type has been
// set; SetValue then accepts every element.
DmSymbol_t CDmAttribute::GetElementTypeSymbol() const
{
    if (GetType() == AT_ELEMENT)
        return static_cast<const DmElementAttribute_t*>(m_pData)->m_ElementType;
    if (GetType() == AT_ELEMENT_ARRAY)
        return static_cast<const DmElementArray_t*>(m_pData)->m_ElementType;
    return DM_INVALID_SYMBOL;
}

// Edit gate and type change ---------------------------------------------------------------------

namespace
{
// The gate's answer for an attribute with these flags in the framework's present phase.
inline bool GateAccepts(int nFlags)
{
    // Read-only wins over every phase. Otherwise the edit phases accept all attributes, the
    // operate phase accepts those that are not topological, and any other phase accepts none.
    if (nFlags & FATTRIB_READONLY)
        return false;
    switch (g_DmElementFramework.GetPhase())
    {
    case PH_EDIT:
    case PH_EDIT_APPLY:
    case PH_EDIT_RESOLVE: return true;
    case PH_OPERATE: return !(nFlags & FATTRIB_TOPOLOGICAL);
    default: return false;
    }
}
}  // namespace

// Asks the gate's question without marking anything, unlike PrepareToModify.
bool CDmAttribute::CanModify() const
{
    return GateAccepts(m_nFlags) && (!m_pOwner || IsLiveElement(m_pOwner));
}

// Answers whether an edit may go on and, if so, marks the attribute and its owner dirty. A refusal
// leaves every mark as it was, so call it before changing the storage and stop when it returns
// false.
bool CDmAttribute::PrepareToModify()
{
    if (!GateAccepts(m_nFlags))
        return false;
    // A hidden element never carries FLAG_DIRTY, so an owner already dirty, the common case, needs
    // one test.
    if (m_pOwner && !(m_pOwner->m_nFlags & CDmElement::FLAG_DIRTY))
        return PrepareToModifyWithCleanOwner();
    m_nFlags |= FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY;
    return true;
}

// The slower path for the first edit after the owner was clean, kept out of line so that the
// common path stays short.
__attribute__((noinline)) bool CDmAttribute::PrepareToModifyWithCleanOwner()
{
    // An element destroyed while undo keeps it takes no edits: whoever still holds it must not
    // change what undo brings back.
    if (!IsLiveElement(m_pOwner))
        return false;
    m_nFlags |= FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY;
    m_pOwner->SetDirty(true);
    return true;
}

// Returns true when the attribute has the wanted type afterwards. Scalars go through
// ConvertScalarType, arrays of equal element size keep their bytes under a new label, and a change
// between scalar and array is refused.
bool CDmAttribute::ChangeType(DmAttributeTypeId_t newType)
{
    const DmAttributeTypeId_t oldType = GetType();
    if (newType == oldType)
        return true;
    // The storage is a member of the owner's class, whose type in the code cannot change with the
    // attribute.
    if (m_nFlags & FATTRIB_EXTERNAL)
        return false;
    if (newType <= AT_UNKNOWN || newType >= AT_TYPE_COUNT || !GetAttributeOp(newType))
        return false;

    if (IsArrayType(oldType) || IsArrayType(newType))
    {
        if (!IsArrayType(oldType) || !IsArrayType(newType))
            return false;
        // Arrays are only relabelled, so their elements must have one size and own no memory.
        const int oldValue = ArrayTypeToValueType(oldType);
        const int newValue = ArrayTypeToValueType(newType);
        if (!IsPlainDataType(oldValue) || !IsPlainDataType(newValue) ||
            GetAttributeOp(oldValue)->ValueSize() != GetAttributeOp(newValue)->ValueSize())
            return false;
        // Only the type bits are replaced and no element is converted. An int array relabelled as
        // float keeps its bit patterns, so an int 1 does not become 1.0.
        return ApplyEdit(
            this, 0, NoUndoRecord, [&] { m_nFlags = uint16_t((m_nFlags & ~FATTRIB_TYPEMASK) | newType); },
            EDIT_SKIPS_OWNER);
    }

    // The gate answers first: a refused change must not reinterpret the stored bytes.
    return ApplyEdit(this, 0, NoUndoRecord, [&] { ConvertScalarType(oldType, newType); }, EDIT_SKIPS_OWNER);
}

// The order matters: save the bytes, reset and free under the old type, change the type bits,
// create storage under the new type, then set the saved value. For float to int the sizes match,
// so the storage stays and the saved float is set back as an int.
void CDmAttribute::ConvertScalarType(DmAttributeTypeId_t oldType, DmAttributeTypeId_t newType)
{
    // Only plain values convert (numbers among themselves, angles and quaternions); they are copied
    // aside before the reset frees anything.
    alignas(16) unsigned char savedValue[sizeof(KMatrix)];
    // The buffer has the size of a matrix and is aligned for it. A type with larger storage would
    // not be converted.
    const bool bConvert = IsPlainDataType(oldType) && GetAttributeOp(oldType)->DataSize() <= int(sizeof(savedValue));
    if (bConvert)
        std::memcpy(savedValue, m_pData, size_t(GetAttributeOp(oldType)->DataSize()));

    // Has to run while the type bits still name the old type, as the old type's operation object
    // works on this attribute.
    GetAttributeOp(oldType)->ResetToDefault(this);

    const bool bSameSize = GetAttributeOp(oldType)->DataSize() == GetAttributeOp(newType)->DataSize();
    // Storage that owns memory or element references is never reinterpreted as another type.
    const bool bKeepStorage = bSameSize && IsPlainDataType(oldType) && IsPlainDataType(newType);
    // DestroyValueStorage finds its operation object through GetType(), so it must come before the
    // type bits change and CreateValueStorage after.
    if (!bKeepStorage)
        DestroyValueStorage();
    m_nFlags = uint16_t((m_nFlags & ~FATTRIB_TYPEMASK) | newType);
    if (newType == AT_ELEMENT)
        m_nFlags |= FATTRIB_TOPOLOGICAL;
    if (!bKeepStorage)
        CreateValueStorage();
    // m_pData is null if the new storage could not be made; there is then nothing to set.
    if (bConvert && m_pData)
        GetAttributeOp(newType)->SetValue(this, oldType, savedValue);
}

// Typed access ----------------------------------------------------------------------------------

template <class T>
const T& CDmAttribute::GetValue() const
{
    // The default is built once per type and returned when the attribute cannot be read as T. The
    // reference may also lead into the storage or into the shared conversion slot, so copy the
    // value if it must last beyond the next edit or read.
    static const T s_Default = MakeDefault<T>();
    return GetValueOrDefault<T>(s_Default);
}

template <class T>
const T& CDmAttribute::GetValueOrDefault(const T& defaultValue) const
{
    if (const T* pValue = ReadScalarAs<T>(GetType(), m_pData))
        return *pValue;
    return defaultValue;
}

// Writes without any check. SetValue must first have made sure through CanStoreInto that the type
// fits, because the last branches cast the storage outright.
template <class T>
void CDmAttribute::StoreValue(const T& value)
{
    const int type = GetType();
    if constexpr (IsNumericValue<T>)
    {
        WriteNumeric(type, m_pData, value);
    }
    else if constexpr (std::is_same_v<T, QAngle>)
    {
        if (type == AT_QUATERNION)
            AnglesToQuaternion(value, *static_cast<Quaternion*>(m_pData));
        else
            *static_cast<QAngle*>(m_pData) = value;
    }
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        if (type == AT_QANGLE)
            QuaternionToAngles(value, *static_cast<QAngle*>(m_pData));
        else
            *static_cast<Quaternion*>(m_pData) = value;
    }
    else
    {
        *static_cast<T*>(m_pData) = value;
    }
}

// A value of the attribute's own type that equals the stored one is no edit. Convertible types
// skip that comparison: setting 2.0f on an int attribute that holds 2 still goes through
// ApplyEdit. A type that does not fit is ignored.
template <class T>
void CDmAttribute::SetValue(const T& value)
{
    const int type = GetType();
    if (type == CDmAttributeInfo<T>::ATTRIBUTE_TYPE)
    {
        if (IsSameValue(*static_cast<const T*>(m_pData), value))
            return;
    }
    else if (!CanStoreInto<T>(type))
    {
        return;
    }
    ApplyEdit(
        this, NOTIFY_CHANGE_ATTRIBUTE_VALUE, [&] { return CreateUndoAttributeSetValue<T>(this, value); },
        [&] { StoreValue(value); });
}

// Element attributes need their own version: the storage is a structure of handle and element
// type, and the data model must hear of each reference lost and gained.
template <>
void CDmAttribute::SetValue<DmElementHandle_t>(const DmElementHandle_t& value)
{
    if (GetType() != AT_ELEMENT)
        return;
    DmElementAttribute_t* pStorage = static_cast<DmElementAttribute_t*>(m_pData);
    // Copied because the argument may be a reference into an attribute's storage, as GetValue
    // returns, and could change during the edit.
    const DmElementHandle_t hNew = value;
    if (pStorage->m_Handle == hNew)
        return;
    if (pStorage->m_ElementType != DM_INVALID_SYMBOL)
    {
        const CDmElement* pElement = g_DataModel.GetElement(hNew);
        // A handle that leads to no element passes the check, so a reference can be cleared
        // whatever the set type. An element of the wrong type is dropped silently.
        if (pElement && !pElement->IsA(pStorage->m_ElementType))
            return;
    }
    ApplyEdit(
        this, NOTIFY_CHANGE_TOPOLOGICAL, [&] { return CreateUndoAttributeSetValue<DmElementHandle_t>(this, hNew); },
        [&] {
            // The old reference is reported while the storage still names it, and the new one once
            // it is stored.
            g_DataModel.OnElementReferenceRemoved(pStorage->m_Handle, this);
            pStorage->m_Handle = hNew;
            g_DataModel.OnElementReferenceAdded(hNew, this);
        });
}

// The general version would treat the storage as a bare handle, but the handle is one field of a
// larger structure. Handles convert to and from nothing, so any other type gives the default.
template <>
const DmElementHandle_t& CDmAttribute::GetValueOrDefault<DmElementHandle_t>(const DmElementHandle_t& defaultValue) const
{
    if (GetType() == AT_ELEMENT)
        return static_cast<const DmElementAttribute_t*>(m_pData)->m_Handle;
    return defaultValue;
}

// The operation object is that of the attribute's own type; valueType only says how to read the
// bytes at pValue.
void CDmAttribute::SetValue(DmAttributeTypeId_t valueType, const void* pValue)
{
    GetAttributeOp(GetType())->SetValue(this, valueType, pValue);
}

// Passes the source's storage along with its type. A null source, or one without storage, leaves
// this attribute unchanged.
void CDmAttribute::SetValueFromAttribute(const CDmAttribute* pAttribute)
{
    if (pAttribute && pAttribute->m_pData)
        SetValue(pAttribute->GetType(), pAttribute->m_pData);
}

void CDmAttribute::SetStringValue(const char* pValue)
{
    // The length given to Borrow counts the terminator, so "abc" passes 4. Null stands for the
    // empty string.
    const CUtlString text = pValue ? CUtlString::Borrow(pValue, int(std::strlen(pValue)) + 1) : CUtlString();
    SetValue<CUtlString>(text);
}

void CDmAttribute::SetToDefaultValue()
{
    GetAttributeOp(GetType())->ResetToDefault(this);
}

// The templates are defined in this source file, so other files can use them only for the types
// instantiated below. Element handles need just GetValue, as their other two accessors are full
// specializations.
#define INSTANTIATE_TYPED_ACCESS(T)                                                     \
    template const T* ReadScalarAs<T>(DmAttributeTypeId_t type, const void* pValue);    \
    template const T& CDmAttribute::GetValue<T>() const;                                \
    template const T& CDmAttribute::GetValueOrDefault<T>(const T& defaultValue) const;  \
    template void CDmAttribute::SetValue<T>(const T& value);

INSTANTIATE_TYPED_ACCESS(int)
INSTANTIATE_TYPED_ACCESS(float)
INSTANTIATE_TYPED_ACCESS(bool)
INSTANTIATE_TYPED_ACCESS(CUtlString)
INSTANTIATE_TYPED_ACCESS(CUtlBinaryBlock)
INSTANTIATE_TYPED_ACCESS(DmeTime_t)
INSTANTIATE_TYPED_ACCESS(Color)
INSTANTIATE_TYPED_ACCESS(Vector2D)
INSTANTIATE_TYPED_ACCESS(Vector)
INSTANTIATE_TYPED_ACCESS(Vector4D)
INSTANTIATE_TYPED_ACCESS(QAngle)
INSTANTIATE_TYPED_ACCESS(Quaternion)
INSTANTIATE_TYPED_ACCESS(KMatrix)
template const DmElementHandle_t& CDmAttribute::GetValue<DmElementHandle_t>() const;

#undef INSTANTIATE_TYPED_ACCESS

// Forwards to the type's operation object ---------------------------------------------------------

bool CDmAttribute::SetValueFromString(const char* pValue)
{
    // Text for a string attribute is stored as it stands and never parsed, so it cannot fail.
    if (GetType() == AT_STRING)
    {
        SetStringValue(pValue);
        return true;
    }
    // For every other type, empty or null text means the default value and counts as success.
    if (!pValue || !*pValue)
    {
        SetToDefaultValue();
        return true;
    }
    // A read-only text buffer over the characters, terminator excluded.
    CUtlByteBuffer buf(pValue, int(std::strlen(pValue)), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
    const bool bParsed = GetAttributeOp(GetType())->Unserialize(this, buf);
    // A failed parse ends with the default, not with the former value or a half-read one.
    if (!bParsed)
        SetToDefaultValue();
    return bParsed;
}

bool CDmAttribute::SerializesOnMultipleLines() const
{
    return GetAttributeOp(GetType())->IsMultiLineValue();
}

bool CDmAttribute::Serialize(CUtlByteBuffer& buf) const
{
    return GetAttributeOp(GetType())->Serialize(this, buf);
}

bool CDmAttribute::Unserialize(CUtlByteBuffer& buf)
{
    return GetAttributeOp(GetType())->Unserialize(this, buf);
}

bool CDmAttribute::SerializeElement(int nElement, CUtlByteBuffer& buf) const
{
    return GetAttributeOp(GetType())->SerializeElement(this, nElement, buf);
}

// Reads one more element through the append operation; the overload below takes the index of the
// element to read.
bool CDmAttribute::UnserializeElement(CUtlByteBuffer& buf)
{
    return GetAttributeOp(GetType())->UnserializeAppend(this, buf);
}

bool CDmAttribute::UnserializeElement(int nElement, CUtlByteBuffer& buf)
{
    return GetAttributeOp(GetType())->UnserializeElement(this, nElement, buf);
}

bool CDmAttribute::IsIdenticalToSerializedValue(CUtlByteBuffer& buf) const
{
    return GetAttributeOp(GetType())->MatchesSerializedValue(this, buf);
}

void CDmAttribute::OnUnserializationFinished()
{
    GetAttributeOp(GetType())->OnLoadFinished(this);
}

// Moves past a stored value without an attribute to put it in. Without an operation object nobody
// knows how long the value is, so the answer is false and the buffer stays where it was.
bool CDmAttribute::SkipUnserialize(CUtlByteBuffer& buf, DmAttributeTypeId_t type)
{
    IDmAttributeOp* pOp = GetAttributeOp(type);
    if (type == AT_UNKNOWN || !pOp)
        return false;
    return pOp->SkipValue(buf);
}
