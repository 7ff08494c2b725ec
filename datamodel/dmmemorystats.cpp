// The per-type table of element memory that DisplayMemoryStats prints.
#include <algorithm>

#include "datamodel/datamodel.h"
#include "platform/corert/dbg.h"

namespace
{
// One table row, gathered over the elements of one type. m_nTotal adds up what EstimateMemoryUsage
// returns, while the per-category figures build up separately in m_Counters.
struct TypeStats_t
{
    DmSymbol_t m_Type;
    int m_nCount;
    int m_nTotal;
    DmMemoryUsageCounters_t m_Counters;
};

// Lays the counters out in the column order of the printed header, so that one index serves
// values, sums and columns. pValues needs room for eight ints; slot 6, the data bytes, feeds
// Wastage.
const int* CounterValues(const DmMemoryUsageCounters_t& c, int* pValues)
{
    pValues[0] = c.m_nOuter;
    pValues[1] = c.m_nInner;
    pValues[2] = c.m_nDataModel;
    pValues[3] = c.m_nRefs;
    pValues[4] = c.m_nTree;
    pValues[5] = c.m_nAttributes;
    pValues[6] = c.m_nData;
    pValues[7] = c.m_nAttributeCount;
    return pValues;
}

// The share of the bytes that is value data; a type with no bytes counts as all waste.
float Wastage(int nData, int nTotal)
{
    // 25 data bytes of 100 give a share of 0.25 and a wastage of 75.
    const float flShare = nTotal != 0 ? float(nData) / float(nTotal) : 0.0f;
    return (1.0f - flShare) * 100.0f;
}
}  // namespace

void CDataModel::DisplayMemoryStats()
{
    CUtlVector<TypeStats_t> stats;
    // One table serves every estimate of the run; it hashes and compares handles by their own
    // value.
    DmElementIdHash_t visited(
        1024, 0, [](const DmElementHandle_t& a, const DmElementHandle_t& b) { return a == b; },
        [](const DmElementHandle_t& h) { return uint32_t(h); });

    for (DmElementHandle_t h = FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID; h = NextAllocatedElement(h))
    {
        CDmElement* pElement = GetElement(h);
        if (!pElement)
            continue;
        int i = 0;
        while (i < stats.Count() && stats[i].m_Type != pElement->GetType())
            ++i;
        if (i == stats.Count())
            stats.AddToTail(TypeStats_t{pElement->GetType(), 0, 0, DmMemoryUsageCounters_t()});
        // Index i holds for a new type too, since the append put it there. The reference is bound
        // after the append, which may move the storage.
        TypeStats_t& entry = stats[i];
        const int nBytes = pElement->EstimateMemoryUsage(visited, TD_NONE, &entry.m_Counters);
        entry.m_nCount += 1;
        entry.m_nTotal += nBytes;
    }
    // Ascending, so the largest types end up next to the totals.
    std::sort(stats.begin(), stats.end(), [](const TypeStats_t& a, const TypeStats_t& b) { return a.m_nTotal < b.m_nTotal; });

    const Color32_t color = {255, 192, 0, 255};
    ConMsg("Dm Memory usage: type\t\t\t\tcount\ttotalsize\twastage %%\touter\t\tinner\t\tdatamodel\trefs\t\ttree"
           "\t\tatts\t\tdata\t(att count)\n");
    int nCount = 0;
    int nTotal = 0;
    int sums[8] = {};
    for (const TypeStats_t& entry : stats)
    {
        int values[8];
        CounterValues(entry.m_Counters, values);
        const char* pName = GetString(entry.m_Type);
        ConMsg("%-40s\t%6d\t%9d\t\t%5.2f", pName ? pName : "", entry.m_nCount, entry.m_nTotal,
               Wastage(values[6], entry.m_nTotal));
        for (int c = 0; c < 8; ++c)
        {
            ConColorMsg(color, "\t%8d", values[c]);
            sums[c] += values[c];
        }
        ConMsg("\n");
        nCount += entry.m_nCount;
        nTotal += entry.m_nTotal;
    }
    ConMsg("\n");
    // Computed from the sums, not averaged over the rows: 10 of 100 bytes and 300 of 300 give
    // 22.5, not the mean of 90 and 0.
    ConMsg("%-40s\t%6d\t%9d\t\t%5.2f", "Totals", nCount, nTotal, Wastage(sums[6], nTotal));
    for (int c = 0; c < 8; ++c)
        ConColorMsg(color, "\t%8d", sums[c]);
    ConMsg("\n");
}
