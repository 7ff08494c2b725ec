// Array attributes (type ids 15-28): the operation object of each array type, which is also the
// short-lived editing object that array edits bind to one attribute, and the typed array getters.
#pragma once
#include <type_traits>

#include "datamodel/dmarrayvalues.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmattributeop.h"

// T is the element type: DmElementHandle_t, int, float, bool, CUtlString, CUtlBinaryBlock, DmeTime_t,
// Color, Vector2D, Vector, Vector4D, QAngle, Quaternion or KMatrix.
//
// The table's instance is unbound. An edit binds a local one to an attribute of the array type of T
// (the caller checks the type) and calls one edit method. Every edit runs the one edit order of
// ApplyEdit (datamodel/dmattributeedit.h): its own preconditions, the gate, the undo record, the
// owner's removed callback, the storage change, the added callback, the changed callback and the
// notification bit.
// Refused edits are silent; positions outside the array are refused like any other edit.
template <class T>
class CDmArrayAttributeOp final : public IDmAttributeOp
{
public:
    static constexpr bool IS_ELEMENT_ARRAY = std::is_same_v<T, DmElementHandle_t>;
    static constexpr DmAttributeTypeId_t ARRAY_TYPE = CDmAttributeInfo<CUtlVector<T>>::ATTRIBUTE_TYPE;
    static constexpr DmAttributeTypeId_t VALUE_TYPE = CDmAttributeInfo<T>::ATTRIBUTE_TYPE;
    // Element arrays keep the element-type symbol behind the vector.
    using Storage_t = std::conditional_t<IS_ELEMENT_ARRAY, DmElementArray_t, CUtlVector<T>>;

    CDmArrayAttributeOp() : m_pAttribute(nullptr), m_pData(nullptr) {}
    explicit CDmArrayAttributeOp(CDmAttribute* pAttribute)
        : m_pAttribute(pAttribute), m_pData(static_cast<CUtlVector<T>*>(pAttribute->GetValueUntyped()))
    {
    }

    // IDmAttributeOp
    void* CreateStorage() override;
    void DestroyStorage(void* pData) override;
    void* InitStorage(void* pData) override;
    int DataSize() override { return int(sizeof(Storage_t)); }
    // The value of an array attribute is its whole storage record, the element type included.
    int ValueSize() override { return int(sizeof(Storage_t)); }
    bool IsMultiLineValue() override { return false; }
    bool SkipValue(CUtlByteBuffer& buf) override;
    const char* TypeName() override;
    void SetValue(CDmAttribute* pAttribute, DmAttributeTypeId_t valueType, const void* pValue) override;
    void SetMultiple(CDmAttribute* pAttribute, int i, int count, DmAttributeTypeId_t valueType,
                     const void* pValue) override;
    void Set(CDmAttribute* pAttribute, int i, DmAttributeTypeId_t valueType, const void* pValue) override;
    void ResetToDefault(CDmAttribute* pAttribute) override;
    bool Serialize(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;
    bool Unserialize(CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;
    bool SerializeElement(const CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf) override;
    bool UnserializeElement(CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf) override;
    bool UnserializeAppend(CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;
    void OnLoadFinished(CDmAttribute* pAttribute) override;
    bool MatchesSerializedValue(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) override;

    // Edits of the bound attribute.
    void SetMultiple(int nIndex, int nCount, const T* pValues);
    void Set(int nIndex, const T& value);
    // The index, or -1 when refused.
    int InsertBefore(int nIndex, const T& value);
    // New elements take the type's default. The index, or -1 when refused.
    int InsertMultipleBefore(int nIndex, int nCount);
    void RemoveAll();
    // As RemoveAll, and owned memory is freed.
    void Purge();
    // The caller's vector leaves with the old contents; not for element arrays.
    void SwapArray(CUtlVector<T>& other);
    // Order not kept: the last element fills the gap.
    void FastRemove(int nIndex);
    void Remove(int nIndex);
    void RemoveMultiple(int nIndex, int nCount);
    // Given the array's own memory, only resizes.
    void CopyArray(const T* pValues, int nCount);

    // Owner callbacks of array edits (FATTRIB_HAS_CALLBACK and the owner's callbacks enabled).
    void OnAttributeArrayElementAdded(int nFirst, int nLast);
    void OnAttributeArrayElementRemoved(int nFirst, int nLast);
    // The callbacks, and for element arrays the reference bookkeeping of the slots nFirst..nLast:
    // removed while the handles are still in place, added once the new ones are.
    void OnElementsRemoved(int nFirst, int nLast);
    void OnElementsAdded(int nFirst, int nLast);

    // Element arrays: whether the handle's element (when live) is of the array's element type.
    bool IsAcceptedElement(DmElementHandle_t hElement) const;
    // The type test, then the gate.
    bool CanSetElement(const DmElementHandle_t& hElement);
    // Count 0, then every accepted handle appended in order; no references, undo or notification.
    void CopyHandlesOfType(const DmElementHandle_t* pHandles, int nCount);

    CDmAttribute* GetAttribute() const { return m_pAttribute; }
    CUtlVector<T>& Array() { return *m_pData; }
    int Count() const { return m_pData->Count(); }

private:
    int NotifyFlag(int nFlag) const { return IS_ELEMENT_ARRAY ? int(NOTIFY_CHANGE_TOPOLOGICAL) : nFlag; }
    // Whether [p, p + n) overlaps the array's live elements.
    bool Overlaps(const T* p, int n) const;
    DmSymbol_t ElementTypeSymbol() const;

    CDmAttribute* m_pAttribute;
    CUtlVector<T>* m_pData;
};

// Stores the objects of the array types into the operation table.
void InstallArrayAttributeOps(IDmAttributeOp* pOps[AT_TYPE_COUNT]);

// Typed array getters: the attribute's own vector when its type is the array type of T, else a shared
// empty vector.
#define DECLARE_ARRAY_GETTER(T) \
    template <>             \
    const CUtlVector<T>& CDmAttribute::GetValue<CUtlVector<T>>() const;
DECLARE_ARRAY_GETTER(DmElementHandle_t)
DECLARE_ARRAY_GETTER(int)
DECLARE_ARRAY_GETTER(float)
DECLARE_ARRAY_GETTER(bool)
DECLARE_ARRAY_GETTER(CUtlString)
DECLARE_ARRAY_GETTER(CUtlBinaryBlock)
DECLARE_ARRAY_GETTER(DmeTime_t)
DECLARE_ARRAY_GETTER(Color)
DECLARE_ARRAY_GETTER(Vector2D)
DECLARE_ARRAY_GETTER(Vector)
DECLARE_ARRAY_GETTER(Vector4D)
DECLARE_ARRAY_GETTER(QAngle)
DECLARE_ARRAY_GETTER(Quaternion)
DECLARE_ARRAY_GETTER(KMatrix)
#undef DECLARE_ARRAY_GETTER

// The caller's fallback unless the attribute is a "float_array", respectively a "time_array".
template <>
const CUtlVector<float>& CDmAttribute::GetValueOrDefault<CUtlVector<float>>(const CUtlVector<float>& fallback) const;
template <>
const CUtlVector<DmeTime_t>& CDmAttribute::GetValueOrDefault<CUtlVector<DmeTime_t>>(
    const CUtlVector<DmeTime_t>& fallback) const;

template <class T>
struct DmTypeTag_t
{
    using Type = T;
};

// Calls f(DmTypeTag_t<T>{}) with the element type T of an array type id; false for other ids.
template <class F>
bool DispatchArrayType(int type, F&& f)
{
    switch (type)
    {
    case AT_ELEMENT_ARRAY: f(DmTypeTag_t<DmElementHandle_t>{}); return true;
    case AT_INT_ARRAY: f(DmTypeTag_t<int>{}); return true;
    case AT_FLOAT_ARRAY: f(DmTypeTag_t<float>{}); return true;
    case AT_BOOL_ARRAY: f(DmTypeTag_t<bool>{}); return true;
    case AT_STRING_ARRAY: f(DmTypeTag_t<CUtlString>{}); return true;
    case AT_VOID_ARRAY: f(DmTypeTag_t<CUtlBinaryBlock>{}); return true;
    case AT_TIME_ARRAY: f(DmTypeTag_t<DmeTime_t>{}); return true;
    case AT_COLOR_ARRAY: f(DmTypeTag_t<Color>{}); return true;
    case AT_VECTOR2_ARRAY: f(DmTypeTag_t<Vector2D>{}); return true;
    case AT_VECTOR3_ARRAY: f(DmTypeTag_t<Vector>{}); return true;
    case AT_VECTOR4_ARRAY: f(DmTypeTag_t<Vector4D>{}); return true;
    case AT_QANGLE_ARRAY: f(DmTypeTag_t<QAngle>{}); return true;
    case AT_QUATERNION_ARRAY: f(DmTypeTag_t<Quaternion>{}); return true;
    case AT_VMATRIX_ARRAY: f(DmTypeTag_t<KMatrix>{}); return true;
    default: return false;
    }
}
