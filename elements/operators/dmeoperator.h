// The operator element base and the gathering of the operators that feed an operator or refer to an
// element.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "foundation/utlvector.h"

// Abstract: the type "DmeOperator" creates nothing. The interface part comes first in the object.
class CDmeOperator : public IDmeOperator, public CDmElement
{
    DEFINE_ELEMENT(CDmeOperator, CDmElement);

public:
    // IDmeOperator
    bool IsDirty() override { return CDmElement::IsDirty(); }
    void Operate() override {}
    void GetInputAttributes(CUtlVector<CDmAttribute*>&) override {}
    void GetOutputAttributes(CUtlVector<CDmAttribute*>&) override {}
    void SetSortKey(int nKey) override { m_nSortKey = nKey; }

    virtual const char* GetOperatorName() { return GetName(); }
    virtual int GetSortKey() { return m_nSortKey; }
    // Appends, each once and after the operators that feed it, every operator whose outputs include
    // one of this operator's inputs, recursively. Entries already listed stay and are not followed.
    virtual void GatherInputOperators(CUtlVector<CDmeOperator*>& operators);

    void OnConstruction() override;
    void OnDestruction() override;

protected:
    void OnConstructionStep() { m_nSortKey = -1; }
    void OnDestructionStep() {}
    // The body of GatherInputOperators, for overrides that gather more first: they enter the
    // operator's COperatorGatherScope themselves.
    void GatherFeedingOperators(CUtlVector<CDmeOperator*>& operators);

private:
    int m_nSortKey = -1;
};

// Marks an operator as being gathered while the scope lives. Files can hold operators that feed each
// other in a cycle, or chains deeper than the call stack allows: an operator met again under its own
// gathering counts as gathered already, and past the depth limit the scope is not entered.
class COperatorGatherScope : public CWalkScope<CDmeOperator>
{
public:
    explicit COperatorGatherScope(const CDmeOperator* pOperator);
};

// Gathers the operator's feeders into the list, then appends the operator; nothing when it is listed
// or being gathered already.
void AppendOperatorWithFeeders(CDmeOperator* pOperator, CUtlVector<CDmeOperator*>& operators);

// The operator part of an element, or null when it is no operator.
CDmeOperator* CastToOperator(CDmElement* pElement);

// The first operator among the owners of the attributes that refer to the element; null for none.
CDmeOperator* FindReferringOperator(CDmElement* pElement);

// Appends, each once and after its own feeders, every live operator that refers to the element,
// directly or through an attribute reference element.
void GatherOperatorsForElement(CDmElement* pElement, CUtlVector<CDmeOperator*>& operators);
