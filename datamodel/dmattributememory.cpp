// Memory estimates of elements and attributes for the memory statistics.
#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

namespace
{
// Bytes the data model's own tables are charged per element.
constexpr int kDataModelOverheadPerElement = 12;
// Bytes charged per heap block (array memory, string and binary buffers) and per overflow node of a
// reference list.
constexpr int kHeapBlockOverhead = 8;
// Charged for the nodes after the first, which is embedded in the element itself.
constexpr int kReferenceNodeBytes = 8;
}  // namespace

// Adds the attribute's own bytes to those of the element graph it refers to, as far as the mode
// lets it be followed. The visited set is shared with the caller and updated: an element already
// in it contributes 0, so a handle that occurs twice in an array is charged on its first
// occurrence only.
int CDmAttribute::EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode,
                                      DmMemoryUsageCounters_t* pCounters) const
{
    int nTotal = EstimateOwnMemoryUsage(pCounters);
    if (!ShouldTraverseAttribute(this, mode))
        return nTotal;
    auto addElement = [&](DmElementHandle_t hElement) {
        CDmElement* pElement = g_pDataModel->GetElement(hElement);
        if (pElement && pElement->IsA(CDmElement::GetStaticTypeSymbol()))
            nTotal += pElement->EstimateMemoryUsage(visited, mode, pCounters);
    };
    if (GetType() == AT_ELEMENT)
    {
        addElement(GetValue<DmElementHandle_t>());
    }
    else if (GetType() == AT_ELEMENT_ARRAY)
    {
        for (DmElementHandle_t hElement : GetValue<CUtlVector<DmElementHandle_t>>())
            addElement(hElement);
    }
    return nTotal;
}

// Charges this attribute alone and follows no references, so the element walk can call it for an
// attribute without recursing. The record and its value storage come first, then array memory,
// then string and binary buffers.
int CDmAttribute::EstimateOwnMemoryUsage(DmMemoryUsageCounters_t* pCounters) const
{
    IDmAttributeOp* pOp = GetAttributeOp(GetType());
    const int nRecord = int(sizeof(CDmAttribute));
    const int nDataSize = pOp ? pOp->DataSize() : 0;
    int nTotal = nRecord + nDataSize;
    int nOverhead = nRecord;
    int nData = 0;

    if (IsArrayType(GetType()))
    {
        // Every element is charged as one storage record of the array type, whatever its type.
        const int nCount = CDmUntypedArrayRef(this).Count();
        // An empty array is charged no heap block. The count is used, not the reserved capacity,
        // so spare room does not show in the estimate.
        if (nCount > 0)
        {
            nData = nCount * pOp->ValueSize();
            nTotal += nData + kHeapBlockOverhead;
            nOverhead = nRecord + kHeapBlockOverhead;
        }
    }

    if (pCounters)
    {
        ++pCounters->m_nAttributeCount;
        pCounters->m_nAttributes += nOverhead;
        pCounters->m_nData += nData + nDataSize;
        // External storage is part of the owner's own size, already counted there.
        if (IsFlagSet(FATTRIB_EXTERNAL))
        {
            pCounters->m_nOuter -= nDataSize;
            nTotal -= nDataSize;
        }
    }

    // The extra byte is the terminator: "abc" adds 3 + 1 + 8 = 12 bytes, 4 to the data column and
    // 8 to the attribute column. An empty string still adds 9.
    auto addString = [&](const CUtlString& s) {
        nTotal += s.Length() + 1 + kHeapBlockOverhead;
        if (pCounters)
        {
            pCounters->m_nData += s.Length() + 1;
            pCounters->m_nAttributes += kHeapBlockOverhead;
        }
    };
    // Binary data has no terminator: a block of 16 bytes adds 16 + 8 = 24.
    auto addBlock = [&](const CUtlBinaryBlock& b) {
        nTotal += b.Length() + kHeapBlockOverhead;
        if (pCounters)
        {
            pCounters->m_nData += b.Length();
            pCounters->m_nAttributes += kHeapBlockOverhead;
        }
    };
    switch (GetType())
    {
    case AT_STRING: addString(GetValue<CUtlString>()); break;
    case AT_VOID: addBlock(GetValue<CUtlBinaryBlock>()); break;
    // The text lies outside the element records charged above, so a string array pays for its
    // records and for a buffer per string.
    case AT_STRING_ARRAY:
        for (const CUtlString& s : GetValue<CUtlVector<CUtlString>>())
            addString(s);
        break;
    case AT_VOID_ARRAY:
        for (const CUtlBinaryBlock& b : GetValue<CUtlVector<CUtlBinaryBlock>>())
            addBlock(b);
        break;
    default: break;
    }
    return nTotal;
}

// A second call with the same visited set returns 0 for this element. That lets
// CDmAttribute::EstimateMemoryUsage add up several elements that share children.
int CDmElement::EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode,
                                    DmMemoryUsageCounters_t* pCounters)
{
    if (visited.Find(GetHandle()) != DmElementIdHash_t::INVALID_POSITION)
        return 0;
    visited.Insert(GetHandle());

    // Iterative: element graphs from files may be far deeper than the call stack. Each element is
    // counted once, so the order of the walk does not change the sums.
    int nTotal = 0;
    CUtlVector<CDmElement*> stack;
    stack.AddToTail(this);
    while (!stack.IsEmpty())
    {
        CDmElement* pElement = stack.Tail();
        stack.Remove(stack.Count() - 1);

        int nReferences = 0;
        // The embedded first node is already within the element's size, so counting begins at its
        // successor: a list of three nodes costs 2 * 8 = 16 bytes.
        for (const DmAttributeList_t* p = pElement->m_RefRecord.m_FirstReference.m_pNext; p; p = p->m_pNext)
            nReferences += kReferenceNodeBytes;
        const int nSize = pElement->AllocatedSize();
        if (pCounters)
        {
            // The base part is the inner column, what derived classes add the outer one.
            pCounters->m_nOuter += nSize - int(sizeof(CDmElement));
            pCounters->m_nInner += int(sizeof(CDmElement));
            pCounters->m_nDataModel += kDataModelOverheadPerElement;
            pCounters->m_nRefs += nReferences;
        }
        // The same sum as the four columns above, since outer plus inner gives nSize back.
        nTotal += nSize + kDataModelOverheadPerElement + nReferences;

        for (const CDmAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
             pAttribute = pAttribute->NextAttribute())
        {
            // Own bytes only, because EstimateMemoryUsage would recurse through the references.
            // They are added before the mode check: the mode limits which references are followed,
            // not what the attribute itself costs.
            nTotal += pAttribute->EstimateOwnMemoryUsage(pCounters);
            if (!ShouldTraverseAttribute(pAttribute, mode))
                continue;
            auto push = [&](DmElementHandle_t hChild) {
                CDmElement* pChild = g_pDataModel->GetElement(hChild);
                if (pChild && pChild->IsA(CDmElement::GetStaticTypeSymbol()) &&
                    visited.Find(hChild) == DmElementIdHash_t::INVALID_POSITION)
                {
                    // Marked when pushed, not when popped: a child referred to by two attributes
                    // would otherwise be on the stack twice and be charged twice. Cycles end here
                    // too, as the start element was marked before the loop.
                    visited.Insert(hChild);
                    stack.AddToTail(pChild);
                }
            };
            if (pAttribute->GetType() == AT_ELEMENT)
            {
                push(pAttribute->GetValue<DmElementHandle_t>());
            }
            else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
            {
                for (DmElementHandle_t hChild : pAttribute->GetValue<CUtlVector<DmElementHandle_t>>())
                    push(hChild);
            }
        }
    }
    return nTotal;
}

int CDataModel::EstimateMemoryUsage(DmElementHandle_t hElement, DmTraversalMode_t mode)
{
    CDmElement* pElement = GetElement(hElement);
    if (!pElement)
        return 0;
    // The set lives for one call, so elements shared by two graphs are charged in the results of
    // both calls.
    DmElementIdHash_t visited(
        1024, 0, [](const DmElementHandle_t& a, const DmElementHandle_t& b) { return a == b; },
        [](const DmElementHandle_t& h) { return uint32_t(h); });
    return pElement->EstimateMemoryUsage(visited, mode, nullptr);
}
