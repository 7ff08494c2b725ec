// Memory estimates of attributes and element trees.
#include "tests/datamodel/arraytest.h"

namespace
{

DmElementIdHash_t MakeVisited()
{
    return DmElementIdHash_t(
        1024, 0, [](const DmElementHandle_t& a, const DmElementHandle_t& b) { return a == b; },
        [](const DmElementHandle_t& h) { return uint32_t(h); });
}

class MemoryEstimateTest : public ArrayTestBase
{
protected:
    int Estimate(const CDmAttribute* p, DmMemoryUsageCounters_t* pCounters = nullptr)
    {
        DmElementIdHash_t visited = MakeVisited();
        return p->EstimateMemoryUsage(visited, TD_ALL, pCounters);
    }
};

TEST_F(MemoryEstimateTest, AttributeEstimates)
{
    CArrayTestElement* pOwner = Create<CArrayTestElement>("ArrayTestElement", "owner");
    // The records' sizes on x86-64, written out: an estimate that charged another record would
    // agree with an expectation taken from the same sizeof.
    const int nRecord = 32;  // an attribute record
    const int nVector = 32;  // a vector record

    CDmAttribute* pInts = pOwner->AddAttribute("ints", AT_INT_ARRAY);
    EXPECT_EQ(Estimate(pInts), nRecord + nVector);
    CDmArrayAttributeOp<int>(pInts).InsertMultipleBefore(0, 3);
    EXPECT_EQ(Estimate(pInts), nRecord + nVector + 3 * nVector + 8);

    // An element array's slots are charged as its storage record, which also holds the element type.
    CDmAttribute* pHandles = pOwner->AddAttribute("handles", AT_ELEMENT_ARRAY);
    const int nElementRecord = 40;  // a vector record and the element type
    EXPECT_EQ(Estimate(pHandles), nRecord + nElementRecord);
    const int nOwnerBefore = g_pDataModel->EstimateMemoryUsage(pOwner->GetHandle(), TD_NONE);
    CDmArrayAttributeOp<DmElementHandle_t>(pHandles).InsertMultipleBefore(0, 3);
    EXPECT_EQ(Estimate(pHandles), nRecord + nElementRecord + 3 * nElementRecord + 8);
    EXPECT_EQ(g_pDataModel->EstimateMemoryUsage(pOwner->GetHandle(), TD_NONE) - nOwnerBefore, 3 * nElementRecord + 8);

    CDmAttribute* pString = pOwner->AddAttribute("text", AT_STRING);
    pString->SetValue(CUtlString("abc"));
    EXPECT_EQ(Estimate(pString), nRecord + 24 + 3 + 9);  // a string record, its text and the block

    CDmAttribute* pNames = pOwner->AddAttribute("names", AT_STRING_ARRAY);
    CDmArrayAttributeOp<CUtlString>(pNames).InsertBefore(0, CUtlString("ab"));
    CDmArrayAttributeOp<CUtlString>(pNames).InsertBefore(1, CUtlString("c"));
    EXPECT_EQ(Estimate(pNames), nRecord + nVector + 2 * nVector + 8 + (2 + 9) + (1 + 9));

    static int s_nExternal = 0;
    CDmAttribute* pExternal = pOwner->AddExternalAttribute("external", AT_INT, &s_nExternal);
    DmMemoryUsageCounters_t counters;
    EXPECT_EQ(Estimate(pExternal, &counters), nRecord);
    EXPECT_EQ(Estimate(pExternal), nRecord + 4);
    EXPECT_EQ(counters.m_nAttributeCount, 1);
    EXPECT_EQ(counters.m_nAttributes, nRecord);
    EXPECT_EQ(counters.m_nData, 4);
    EXPECT_EQ(counters.m_nOuter, -4);
    pOwner->RemoveAttributeByPtr(pExternal);
}

// An element reached twice is counted once, and only in modes that follow its attributes.
TEST_F(MemoryEstimateTest, SharedElementsCountOnce)
{
    CArrayTestElement* pRoot = Create<CArrayTestElement>("ArrayTestElement", "root");
    CArrayTestElement* pChild = Create<CArrayTestElement>("ArrayTestElement", "child");
    const DmElementHandle_t hChild = pChild->GetHandle();
    pRoot->AddAttribute("one", AT_ELEMENT)->SetValue(hChild);
    CDmAttribute* pMany = pRoot->AddAttribute("many", AT_ELEMENT_ARRAY);
    CDmArrayAttributeOp<DmElementHandle_t>(pMany).InsertBefore(0, hChild);
    CDmArrayAttributeOp<DmElementHandle_t>(pMany).InsertBefore(0, hChild);

    DmElementIdHash_t childOnly = MakeVisited();
    const int nChild = pChild->EstimateMemoryUsage(childOnly, TD_ALL, nullptr);
    EXPECT_GT(nChild, 0);
    DmElementIdHash_t childSeen = MakeVisited();
    childSeen.Insert(hChild);
    const int nRootAlone = pRoot->EstimateMemoryUsage(childSeen, TD_ALL, nullptr);

    DmElementIdHash_t visited = MakeVisited();
    EXPECT_EQ(pRoot->EstimateMemoryUsage(visited, TD_ALL, nullptr), nRootAlone + nChild);
    EXPECT_EQ(pRoot->EstimateMemoryUsage(visited, TD_ALL, nullptr), 0);
    DmElementIdHash_t none = MakeVisited();
    EXPECT_EQ(pRoot->EstimateMemoryUsage(none, TD_NONE, nullptr), nRootAlone);
}

}  // namespace
