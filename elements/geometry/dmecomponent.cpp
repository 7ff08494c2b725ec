/*
 * Implements weighted selections that are stored either as a bare count or as explicit lists. The
 * "complete" flag picks the form, and Count() and GetComponent() both branch on it, so they stay
 * in step. The base comparison reaches the derived count through the virtual Count().
 */
#include "elements/geometry/dmecomponent.h"

IMPLEMENT_LISTED_ELEMENT(DmeComponent, CDmeComponent)
IMPLEMENT_LISTED_ELEMENT(DmeSingleIndexedComponent, CDmeSingleIndexedComponent)

// CDmeComponent ----------------------------------------------------------------------------------

void CDmeComponent::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeComponent::OnConstructionStep()
{
    m_Type.Init(this, "componentType", int(COMP_INVALID));
    m_bComplete.Init(this, "complete", false);
}

int CDmeComponent::Type() const
{
    const int type = m_Type;
    // A stored 7 reads as COMP_INVALID, so two components with different unknown values still
    // count as the same kind.
    return type == COMP_VTX || type == COMP_FACE ? type : int(COMP_INVALID);
}

bool CDmeComponent::IsEqual(const CDmeComponent* pOther) const
{
    // Only these summaries are compared: selections {1, 2} and {3, 4} of one kind are equal here.
    return pOther && Type() == pOther->Type() && Count() == pOther->Count() && IsComplete() == pOther->IsComplete();
}

// CDmeSingleIndexedComponent ---------------------------------------------------------------------

void CDmeSingleIndexedComponent::OnConstruction()
{
    BaseClass::OnConstruction();
    m_CompleteCount.Init(this, "completeCount", 0);
    m_Components.Init(this, "components");
    m_Weights.Init(this, "weights");
}

int CDmeSingleIndexedComponent::Count() const
{
    return IsComplete() ? m_CompleteCount.Get() : m_Components.Count();
}

void CDmeSingleIndexedComponent::Clear()
{
    // The base turns "complete" off, so Count() then measures the emptied list; the component type
    // is kept.
    BaseClass::Clear();
    m_CompleteCount.Set(0);
    m_Components.RemoveAll();
    m_Weights.RemoveAll();
}

bool CDmeSingleIndexedComponent::GetComponent(int i, int& index, float& weight) const
{
    // On false, index and weight are left unwritten. For an incomplete selection this test also
    // keeps the read of "components" in range.
    if (i < 0 || i >= Count())
        return false;
    if (IsComplete())
    {
        index = i;
        weight = 1.0f;
        return true;
    }
    index = m_Components[i];
    // The two arrays come from files separately; a missing weight is none.
    weight = i < m_Weights.Count() ? m_Weights[i] : 0.0f;
    return true;
}
