// One named, typed value of an element. The record holds no value: it points at storage made by the
// operation object of its type, or at memory the owning element supplies (external attributes).
#pragma once
#include <cstdint>

#include "datamodel/dmattributetypes.h"
#include "datamodel/idatamodel.h"

class CDmElement;
class CUtlByteBuffer;

// Memory statistics of an element tree, in the columns the statistics print.
struct DmMemoryUsageCounters_t
{
    int m_nOuter = 0;
    int m_nInner = 0;
    int m_nDataModel = 0;
    int m_nRefs = 0;
    int m_nTree = 0;
    int m_nAttributes = 0;       // attribute records and their bookkeeping
    int m_nData = 0;             // value storage
    int m_nAttributeCount = 0;
};

// The undo record of a value set, made before the value is stored (defined for the 14 scalar types).
template <class T>
IUndoElement* CreateUndoAttributeSetValue(CDmAttribute* pAttribute, const T& value);

class CDmAttribute
{
public:
    // Null for type "unknown" or when the pool is exhausted.
    static CDmAttribute* CreateAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, const char* pName);
    // The value lives in pMemory, which must hold a constructed value of the type; it receives the default.
    static CDmAttribute* CreateExternalAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, const char* pName,
                                                 void* pMemory);
    static void DestroyAttribute(CDmAttribute* pAttribute);

    DmAttributeTypeId_t GetType() const { return DmAttributeTypeId_t(m_nFlags & FATTRIB_TYPEMASK); }
    const char* GetTypeString() const { return GetTypeString(GetType()); }
    static const char* GetTypeString(int type);
    // First type whose name matches ignoring ASCII case; "unknown" when none does.
    static DmAttributeTypeId_t GetTypeForName(const char* pName);
    template <class T>
    bool IsA() const { return GetType() == CDmAttributeInfo<T>::ATTRIBUTE_TYPE; }

    const char* GetName() const;
    DmSymbol_t GetNameSymbol() const { return m_Name; }
    bool IsNameAttribute() const;
    // Refuses (with a warning) a name another attribute of the owner already has.
    void SetName(const char* pNewName);

    CDmElement* GetOwner() const { return m_pOwner; }
    CDmAttribute* NextAttribute() const { return m_pNext; }

    // The attribute's handle; made on first request when bCreate is set.
    DmAttrHandle_t GetHandle(bool bCreate = true);
    void ReleaseHandle();

    int GetFlags() const { return m_nFlags; }
    bool IsFlagSet(int nFlags) const { return (m_nFlags & nFlags) != 0; }
    // The type bits can never be changed through these.
    void AddFlag(int nFlags) { m_nFlags |= uint16_t(nFlags & ~FATTRIB_TYPEMASK); }
    void RemoveFlag(int nFlags) { m_nFlags &= uint16_t(~(nFlags & ~FATTRIB_TYPEMASK)); }
    void ClearFlags() { m_nFlags &= FATTRIB_TYPEMASK; }

    // The edit gate: read-only, the element framework's phase and an owner hidden by undo decide. On
    // success the attribute is marked changed and its owner dirty. Every change runs it first
    // (datamodel/dmattributeedit.h).
    bool PrepareToModify();
    // The gate's answer alone, without the marks: for an edit made of several attribute edits that
    // must all be taken or none.
    bool CanModify() const;
    // The flags the gate reads besides the framework's phase: attributes that carry none of them are
    // let through or refused together.
    static constexpr int EDIT_GATE_FLAGS = FATTRIB_READONLY | FATTRIB_TOPOLOGICAL;
    // False when refused; nothing changes then.
    bool ChangeType(DmAttributeTypeId_t newType);

    // Element type an "element" or "element_array" attribute accepts; DM_INVALID_SYMBOL means any.
    void SetElementTypeSymbol(DmSymbol_t typeSymbol);
    DmSymbol_t GetElementTypeSymbol() const;

    // Typed reads. A value of another type is converted where the numeric and angle conversions allow;
    // otherwise a static default comes back. Converted values live in a per-type static until the next
    // converted read of that type.
    template <class T>
    const T& GetValue() const;
    template <class T>
    const T& GetValueOrDefault(const T& defaultValue) const;
    // Element of an "element" attribute, when it is live and IsA E.
    template <class E>
    E* GetValueElement() const;

    // Typed writes: skipped when unchanged, gated, undoable, announced.
    template <class T>
    void SetValue(const T& value);
    void SetValue(DmAttributeTypeId_t valueType, const void* pValue);
    void SetValueFromAttribute(const CDmAttribute* pAttribute);
    void SetStringValue(const char* pValue);
    // Parses text in the type's text form; a null, empty or unparsable text resets to the default.
    bool SetValueFromString(const char* pValue);
    void SetToDefaultValue();

    bool SerializesOnMultipleLines() const;
    bool Serialize(CUtlByteBuffer& buf) const;
    bool Unserialize(CUtlByteBuffer& buf);
    bool SerializeElement(int nElement, CUtlByteBuffer& buf) const;
    bool UnserializeElement(CUtlByteBuffer& buf);
    bool UnserializeElement(int nElement, CUtlByteBuffer& buf);
    bool IsIdenticalToSerializedValue(CUtlByteBuffer& buf) const;
    void OnUnserializationFinished();
    static bool SkipUnserialize(CUtlByteBuffer& buf, DmAttributeTypeId_t type);

    // Bytes the attribute and its value take; element-valued attributes add the elements they reach
    // in the mode that the visited set has not seen yet.
    int EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode, DmMemoryUsageCounters_t* pCounters) const;
    // The record and its value alone, without the elements it refers to.
    int EstimateOwnMemoryUsage(DmMemoryUsageCounters_t* pCounters) const;

    // Raw storage, for the operation objects and typed views.
    void* GetValueUntyped() { return m_pData; }
    const void* GetValueUntyped() const { return m_pData; }

private:
    // The gate's end for an owner not yet dirty, or hidden.
    bool PrepareToModifyWithCleanOwner();

    CDmAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, DmSymbol_t name);
    CDmAttribute(CDmElement* pOwner, DmAttributeTypeId_t type, DmSymbol_t name, void* pMemory);
    ~CDmAttribute() = default;

    void CreateValueStorage();
    void DestroyValueStorage();
    // The reset, new storage and converted value of ChangeType between two scalar types.
    void ConvertScalarType(DmAttributeTypeId_t oldType, DmAttributeTypeId_t newType);
    // Writes a value into storage of this attribute's type, converting; no gate, no undo, no notification.
    template <class T>
    void StoreValue(const T& value);

    friend class CDmElement;

    CDmAttribute* m_pNext;
    void* m_pData;
    CDmElement* m_pOwner;
    DmAttrHandle_t m_Handle;
    uint16_t m_nFlags;
    DmSymbol_t m_Name;
};

template <>
void CDmAttribute::SetValue<DmElementHandle_t>(const DmElementHandle_t& value);

// A scalar value of the given type read as T: the value itself when the type is T's; converted as the
// typed setters convert (between int, float, bool and time, between qangle and quaternion); otherwise
// null. A converted value lives in a per-type static until the next converted read of T.
template <class T>
const T* ReadScalarAs(DmAttributeTypeId_t type, const void* pValue);

// Process-wide pools of attribute records and small value storage.
int GetAllocatedAttributeRecordCount();
