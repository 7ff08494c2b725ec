// References to one attribute (or one array entry) of one element, and the operator that copies the
// value of one reference to others.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/operators/dmeoperator.h"

// Names an attribute by element, attribute name and, for arrays, entry index. The attribute found is
// cached by handle until the element or the name changes.
class CDmeAttributeReference : public CDmElement
{
    DEFINE_ELEMENT(CDmeAttributeReference, CDmElement);

public:
    // The element's own typed access by attribute name stays reachable beside the value access.
    using CDmElement::GetValue;
    using CDmElement::SetValue;

    void OnConstruction() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    // Looks the attribute up afresh and caches it; null when the element, the name or the element's
    // attribute of that name is missing.
    CDmAttribute* FindReferencedAttribute() const;
    // The cached attribute while it exists, else FindReferencedAttribute.
    CDmAttribute* GetReferencedAttribute() const;
    bool IsValid() const { return GetReferencedAttribute() != nullptr; }

    // The value named, with its type (an array entry reports the entry's type); null, and type left
    // alone, when the reference resolves to nothing or its index lies outside the array.
    const void* GetValue(DmAttributeTypeId_t& type) const;
    // Converting and undoable; nothing when the reference resolves to nothing or its index lies outside
    // the array.
    void SetValue(const void* pValue, DmAttributeTypeId_t type);

private:
    CDmaElement<CDmElement> m_Element;
    CDmaString m_AttributeName;
    CDmaVar<int> m_nIndex;

    mutable DmAttrHandle_t m_hAttribute = DMATTRIBUTE_HANDLE_INVALID;
};

// Copies the value its input reference names to every output reference. It owns the references.
class CDmeConnectionOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeConnectionOperator, CDmeOperator);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    // Only a change of the input attribute since the last resolve makes it run again.
    bool IsDirty() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    CDmaElement<CDmeAttributeReference> m_Input;
    CDmElementArrayVar m_Outputs;
};
