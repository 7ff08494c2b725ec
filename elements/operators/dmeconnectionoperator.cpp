/*
 * Resolves references that name an attribute by element and name, and copies the value behind one
 * reference to any number of others. A reference keeps the handle of the attribute it found and
 * looks again once that handle is dropped, finds nothing or leads to an element no longer live.
 * The array index is read on each access and is no part of that cache. Operate takes an untyped
 * pointer and a type from the input and hands both to each output, which converts the value to
 * what its own target holds.
 */
#include "elements/operators/dmeconnectionoperator.h"

#include "datamodel/dmattribute.h"

IMPLEMENT_LISTED_ELEMENT(DmeAttributeReference, CDmeAttributeReference)
IMPLEMENT_LISTED_ELEMENT(DmeConnectionOperator, CDmeConnectionOperator)

namespace
{

// The array's own Set takes only values of its entry type: the value is converted first, the way a
// scalar attribute of the entry type would convert it. Types that do not convert are refused.
template <class T>
void SetConvertedEntry(CDmUntypedArrayRef& array, int nIndex, DmAttributeTypeId_t type, const void* pValue)
{
    if (const T* pConverted = ReadScalarAs<T>(type, pValue))
    {
        // A local copy keeps the value apart from wherever pConverted points while Set changes the
        // array.
        const T value = *pConverted;
        array.Set(nIndex, CDmAttributeInfo<T>::ATTRIBUTE_TYPE, &value);
    }
}

// Turns the array's runtime entry type into a template argument. A float written to an int array
// goes through SetConvertedEntry<int>, so Set receives an AT_INT value. Entry types without a case
// pass the caller's value and type on unconverted.
void SetEntry(CDmUntypedArrayRef& array, int nIndex, DmAttributeTypeId_t type, const void* pValue)
{
    switch (ArrayTypeToValueType(array.GetAttribute()->GetType()))
    {
    case AT_INT: SetConvertedEntry<int>(array, nIndex, type, pValue); break;
    case AT_FLOAT: SetConvertedEntry<float>(array, nIndex, type, pValue); break;
    case AT_BOOL: SetConvertedEntry<bool>(array, nIndex, type, pValue); break;
    case AT_TIME: SetConvertedEntry<DmeTime_t>(array, nIndex, type, pValue); break;
    case AT_QANGLE: SetConvertedEntry<QAngle>(array, nIndex, type, pValue); break;
    case AT_QUATERNION: SetConvertedEntry<Quaternion>(array, nIndex, type, pValue); break;
    default: array.Set(nIndex, type, pValue); break;
    }
}

}  // namespace

// CDmeAttributeReference -------------------------------------------------------------------------

void CDmeAttributeReference::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Element.Init(this, "element", FATTRIB_NEVERCOPY | FATTRIB_HAS_CALLBACK);
    m_AttributeName.Init(this, "attribute", "", FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK);
    // The index needs no callback flag: GetValue and SetValue read it afresh, so changing it
    // leaves the cached attribute valid.
    m_nIndex.Init(this, "index", 0, FATTRIB_TOPOLOGICAL);
    m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
}

void CDmeAttributeReference::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // Only drops the handle; the next access does the lookup, so setting the element and then the
    // name costs one search, not two.
    if (pAttribute == m_Element.GetAttribute() || pAttribute == m_AttributeName.GetAttribute())
        m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
}

CDmAttribute* CDmeAttributeReference::FindReferencedAttribute() const
{
    // Cleared before the checks, so that a failed lookup cannot leave an earlier attribute cached.
    m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
    const CDmElement* pElement = g_pDataModel->GetElement(m_Element.GetHandle());
    const char* pName = m_AttributeName.Get();
    if (!pElement || !*pName)
        return nullptr;
    CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    if (pAttribute)
        m_hAttribute = pAttribute->GetHandle(true);
    return pAttribute;
}

CDmAttribute* CDmeAttributeReference::GetReferencedAttribute() const
{
    // The cached attribute outlives an element destroyed with undo on; such an element names nothing.
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_hAttribute);
    if (pAttribute && IsLiveElement(pAttribute->GetOwner()))
        return pAttribute;
    return FindReferencedAttribute();
}

const void* CDmeAttributeReference::GetValue(DmAttributeTypeId_t& type) const
{
    const CDmAttribute* pAttribute = GetReferencedAttribute();
    if (!pAttribute)
        return nullptr;
    if (!IsArrayType(pAttribute->GetType()))
    {
        type = pAttribute->GetType();
        return pAttribute->GetValueUntyped();
    }
    // The index comes from the file: an entry outside the array names nothing.
    const CDmUntypedArrayRef array(pAttribute);
    const int nIndex = m_nIndex;
    // With three entries, indices 0 to 2 pass, while -1 and 3 return before type is written.
    if (nIndex < 0 || nIndex >= array.Count())
        return nullptr;
    type = DmAttributeTypeId_t(ArrayTypeToValueType(pAttribute->GetType()));
    return array.ElementPtr(nIndex);
}

void CDmeAttributeReference::SetValue(const void* pValue, DmAttributeTypeId_t type)
{
    CDmAttribute* pAttribute = GetReferencedAttribute();
    if (!pAttribute || !pValue)
        return;
    if (!IsArrayType(pAttribute->GetType()))
    {
        // A scalar attribute takes the foreign type as it is and converts by itself; only arrays
        // need SetEntry.
        pAttribute->SetValue(type, pValue);
        return;
    }
    CDmUntypedArrayRef array(pAttribute);
    const int nIndex = m_nIndex;
    // Writing through a reference replaces existing entries and does not grow the array.
    if (nIndex < 0 || nIndex >= array.Count())
        return;
    SetEntry(array, nIndex, type, pValue);
}

// CDmeConnectionOperator -------------------------------------------------------------------------

void CDmeConnectionOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    // The new input reference resolves to nothing until its element and attribute name are set, so
    // Operate returns early until then.
    m_Input.InitAndCreate(this, "input");
    InitElementArray<CDmeAttributeReference>(m_Outputs, this, "outputs");
}

void CDmeConnectionOperator::OnDestruction()
{
    // The references belong to the operator; other entries are left alone.
    g_pDataModel->DestroyElement(m_Input.GetHandle());
    // Must come before RemoveAll, because the array is the way to find the references.
    DestroyElementsOfType<CDmeAttributeReference>(m_Outputs);
    m_Outputs.RemoveAll();
    BaseClass::OnDestruction();
}

// Reads the dirty flag of the attribute the input names, not the operator's own, so editing the
// outputs does not by itself make the operator run.
bool CDmeConnectionOperator::IsDirty()
{
    const CDmeAttributeReference* pInput = m_Input.Get();
    const CDmAttribute* pAttribute = pInput ? pInput->GetReferencedAttribute() : nullptr;
    return pAttribute && pAttribute->IsFlagSet(FATTRIB_DIRTY);
}

void CDmeConnectionOperator::Operate()
{
    const CDmeAttributeReference* pInput = m_Input.Get();
    if (!pInput || !pInput->IsValid() || m_Outputs.Count() == 0)
        return;
    DmAttributeTypeId_t type = AT_UNKNOWN;
    const void* pValue = pInput->GetValue(type);
    // IsValid does not look at the index, so an input that passed it can still yield no value
    // here.
    if (!pValue)
        return;
    for (int i = 0; i < m_Outputs.Count(); ++i)
    {
        // Entries that give no reference are skipped, and an output that does not resolve ignores
        // the value without stopping those after it.
        if (CDmeAttributeReference* pOutput = m_Outputs.Element<CDmeAttributeReference>(i))
            pOutput->SetValue(pValue, type);
    }
}

// Reports the attribute referred to, not the operator's own "input", since operators are linked by
// comparing the attributes they read and write. For an array entry this is the whole array
// attribute, so operators using different entries of one array count as connected.
void CDmeConnectionOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    const CDmeAttributeReference* pInput = m_Input.Get();
    if (CDmAttribute* pAttribute = pInput ? pInput->GetReferencedAttribute() : nullptr)
        attrs.AddToTail(pAttribute);
}

void CDmeConnectionOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (int i = 0; i < m_Outputs.Count(); ++i)
    {
        const CDmeAttributeReference* pOutput = m_Outputs.Element<CDmeAttributeReference>(i);
        if (CDmAttribute* pAttribute = pOutput ? pOutput->GetReferencedAttribute() : nullptr)
            attrs.AddToTail(pAttribute);
    }
}
