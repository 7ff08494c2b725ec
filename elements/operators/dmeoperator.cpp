/*
 * Works out which operators have to run before others by matching the attributes one writes
 * against those another reads. GatherInputOperators marks its operator as under way,
 * GatherFeedingOperators finds the operators that write its inputs, and AppendOperatorWithFeeders
 * recurses into each before listing it. Feeders therefore precede the operators that depend on
 * them, except where a cycle or the depth limit cuts the walk. All gatherings share one stack of
 * operators under way, so they must not run on several threads at once.
 */
#include "elements/operators/dmeoperator.h"

#include "elements/operators/dmeconnectionoperator.h"
#include "platform/corert/dbg.h"

IMPLEMENT_ELEMENT_POOL(CDmeOperator, "CDmeOperator pool")
IMPLEMENT_LISTED_FACTORY(DmeOperator, CDmAbstractElementFactory<CDmeOperator>)

namespace
{
// Operators whose gathering is under way, innermost last.
constexpr int kMaxGatherDepth = 2048;
CUtlVector<const CDmeOperator*> s_Gathering;
}  // namespace

COperatorGatherScope::COperatorGatherScope(const CDmeOperator* pOperator)
    : CWalkScope<CDmeOperator>(s_Gathering, pOperator, kMaxGatherDepth)
{
    // Only excessive depth is reported; a cycle ends without a message.
    if (TooDeep())
        Warning("Operator inputs nested deeper than %d operators; %s not followed\n", kMaxGatherDepth,
                pOperator->GetName());
}

void AppendOperatorWithFeeders(CDmeOperator* pOperator, CUtlVector<CDmeOperator*>& operators)
{
    // An operator destroyed with undo on still has its references, and so is still met by the walks.
    if (!IsLiveElement(pOperator) || operators.HasElement(pOperator) || s_Gathering.HasElement(pOperator))
        return;
    // Feeders go first: if A feeds B and B feeds C, appending C lists A, B, C.
    pOperator->GatherInputOperators(operators);
    // Tested again because gathering is virtual and an override may have listed the operator
    // itself.
    if (!operators.HasElement(pOperator))
        operators.AddToTail(pOperator);
}

void CDmeOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeOperator::OnDestruction()
{
    OnDestructionStep();
    BaseClass::OnDestruction();
}

void CDmeOperator::GatherInputOperators(CUtlVector<CDmeOperator*>& operators)
{
    COperatorGatherScope scope(this);
    // When the scope is not entered the list stays as it is, and AppendOperatorWithFeeders still
    // adds the operator, without its feeders.
    if (scope.Entered())
        GatherFeedingOperators(operators);
}

void CDmeOperator::GatherFeedingOperators(CUtlVector<CDmeOperator*>& operators)
{
    CUtlVector<CDmAttribute*> inputs(0, 32);
    GetInputAttributes(inputs);
    CUtlVector<CDmeOperator*> candidates(0, inputs.Count());
    CUtlVector<CDmElement*> visited(0, inputs.Count());
    for (int i = 0; i < inputs.Count(); ++i)
    {
        if (!inputs[i])
            continue;
        CDmElement* pOwner = inputs[i]->GetOwner();
        // An input on this operator itself gives null here and goes on to the search through
        // referrers.
        CDmeOperator* pOwnerOperator = pOwner != this ? CastToOperator(pOwner) : nullptr;
        if (pOwnerOperator)
        {
            // Duplicates do no harm here: AppendOperatorWithFeeders turns away an operator already
            // listed.
            candidates.AddToTail(pOwnerOperator);
            continue;
        }
        // Own inputs and inputs of plain elements: whoever refers to their owner may write them.
        if (!pOwner || visited.HasElement(pOwner))
            continue;
        // Inputs often share an owner, so its referrers are walked once and not once per input.
        visited.AddToTail(pOwner);
        ForEachReferringAttribute(pOwner, [&](CDmAttribute* pReferrer) {
            CDmElement* pElement = pReferrer->GetOwner();
            CDmeOperator* pCandidate = CastToOperator(pElement);
            // The referrer may be a plain element held by an operator, such as the output
            // reference of a connection operator; one step further leads to that operator.
            if (!pCandidate)
                pCandidate = FindReferringOperator(pElement);
            if (pCandidate && !candidates.HasElement(pCandidate))
                candidates.AddToTail(pCandidate);
            return false;
        });
    }

    // Referring to an owner proves nothing yet: a candidate counts only if it writes one of the
    // inputs.
    CUtlVector<CDmAttribute*> outputs(0, 32);
    for (int i = 0; i < candidates.Count(); ++i)
    {
        // Emptied for each candidate because GetOutputAttributes appends.
        outputs.RemoveAll();
        candidates[i]->GetOutputAttributes(outputs);
        bool bFeeds = false;
        // The null test matters because inputs may hold null too, and two nulls would pass for a
        // match.
        for (int j = 0; j < outputs.Count() && !bFeeds; ++j)
            bFeeds = outputs[j] && inputs.HasElement(outputs[j]);
        if (bFeeds)
            AppendOperatorWithFeeders(candidates[i], operators);
    }
}

CDmeOperator* CastToOperator(CDmElement* pElement)
{
    // The element part does not come first in an operator, so the pointer needs the adjustment
    // dynamic_cast makes; null stays null.
    return dynamic_cast<CDmeOperator*>(pElement);
}

CDmeOperator* FindReferringOperator(CDmElement* pElement)
{
    CDmeOperator* pOperator = nullptr;
    ForEachReferringAttribute(pElement, [&](CDmAttribute* pReferrer) {
        pOperator = CastToOperator(pReferrer->GetOwner());
        // Returning true ends the walk, so with several operators the order of the referrers
        // decides.
        return pOperator != nullptr;
    });
    return pOperator;
}

void GatherOperatorsForElement(CDmElement* pElement, CUtlVector<CDmeOperator*>& operators)
{
    if (!pElement)
        return;
    // Attribute references lead to the operator that holds them.
    ForEachReferringAttribute(pElement, [&](CDmAttribute* pReferrer) {
        CDmElement* pOwner = pReferrer->GetOwner();
        CDmeOperator* pOperator = CastToOperator(pOwner);
        // Only attribute references are followed a step further here, while GatherFeedingOperators
        // does so for other plain elements too.
        if (!pOperator && pOwner->IsA<CDmeAttributeReference>())
            pOperator = FindReferringOperator(pOwner);
        if (pOperator)
            AppendOperatorWithFeeders(pOperator, operators);
        return false;
    });
}
