// Memory estimates of elements and attributes for the memory statistics.
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

namespace
{
// Bytes the data model's own tables are charged per element.
constexpr int kDataModelOverheadPerElement = 12;
// Bytes charged per heap block (array memory, string and binary buffers) and per overflow node of a
// reference list.
constexpr int kHeapBlockOverhead = 8;
constexpr int kReferenceNodeBytes = 8;
}  // namespace

int CDmAttribute::EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode,
                                      DmMemoryUsageCounters_t* pCounters) const
{
    IDmAttributeOp* pOp = GetAttributeOp(GetType());
    const int nRecord = int(sizeof(CDmAttribute));
    const int nDataSize = pOp ? pOp->DataSize() : 0;
    int nTotal = nRecord + nDataSize;
    int nOverhead = nRecord;
    int nData = 0;

    if (IsArrayType(GetType()))
    {
        // Every element is charged as one vector record, whatever its type.
        const int nCount = CDmUntypedArrayRef(this).Count();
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

    auto addString = [&](const CUtlString& s) {
        nTotal += s.Length() + 1 + kHeapBlockOverhead;
        if (pCounters)
        {
            pCounters->m_nData += s.Length() + 1;
            pCounters->m_nAttributes += kHeapBlockOverhead;
        }
    };
    auto addBlock = [&](const CUtlBinaryBlock& b) {
        nTotal += b.Length() + kHeapBlockOverhead;
        if (pCounters)
        {
            pCounters->m_nData += b.Length();
            pCounters->m_nAttributes += kHeapBlockOverhead;
        }
    };
    auto addElement = [&](DmElementHandle_t hElement) {
        CDmElement* pElement = g_pDataModel->GetElement(hElement);
        if (pElement && pElement->IsA(CDmElement::GetStaticTypeSymbol()))
            nTotal += pElement->EstimateMemoryUsage(visited, mode, pCounters);
    };

    switch (GetType())
    {
    case AT_STRING: addString(GetValue<CUtlString>()); break;
    case AT_VOID: addBlock(GetValue<CUtlBinaryBlock>()); break;
    case AT_STRING_ARRAY:
        for (const CUtlString& s : GetValue<CUtlVector<CUtlString>>())
            addString(s);
        break;
    case AT_VOID_ARRAY:
        for (const CUtlBinaryBlock& b : GetValue<CUtlVector<CUtlBinaryBlock>>())
            addBlock(b);
        break;
    case AT_ELEMENT:
        if (ShouldTraverseAttribute(this, mode))
            addElement(GetValue<DmElementHandle_t>());
        break;
    case AT_ELEMENT_ARRAY:
        if (ShouldTraverseAttribute(this, mode))
        {
            for (DmElementHandle_t hElement : GetValue<CUtlVector<DmElementHandle_t>>())
                addElement(hElement);
        }
        break;
    default: break;
    }
    return nTotal;
}

int CDmElement::EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode,
                                    DmMemoryUsageCounters_t* pCounters)
{
    if (visited.Find(GetHandle()) != DmElementIdHash_t::INVALID_POSITION)
        return 0;
    visited.Insert(GetHandle());

    int nReferences = 0;
    for (const DmAttributeList_t* p = m_RefRecord.m_FirstReference.m_pNext; p; p = p->m_pNext)
        nReferences += kReferenceNodeBytes;
    const int nSize = AllocatedSize();
    if (pCounters)
    {
        // The base part is the inner column, what derived classes add the outer one.
        pCounters->m_nOuter += nSize - int(sizeof(CDmElement));
        pCounters->m_nInner += int(sizeof(CDmElement));
        pCounters->m_nDataModel += kDataModelOverheadPerElement;
        pCounters->m_nRefs += nReferences;
    }
    int nTotal = nSize + kDataModelOverheadPerElement + nReferences;
    for (const CDmAttribute* pAttribute = FirstAttribute(); pAttribute; pAttribute = pAttribute->NextAttribute())
        nTotal += pAttribute->EstimateMemoryUsage(visited, mode, pCounters);
    return nTotal;
}
