#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "platform/corert/memalloc.h"
#include "tests/datamodel/dmtestelements.h"
#include "tests/logcapture.h"

namespace
{

class FrameworkTest : public DataModelTest
{
protected:
    CDmeTestOperator* MakeOperator(const char* pName)
    {
        CDmeTestOperator* pOp = GetElement<CDmeTestOperator>(Create("DmeTestOperator", pName));
        m_Operators.AddToTail(pOp);
        return pOp;
    }
    void Install() { g_pDmElementFramework->SetOperators(m_Operators); }

    CUtlVector<IDmeOperator*> m_Operators;
};

TEST_F(FrameworkTest, ChainRunsProducerFirst)
{
    // b reads what a writes; listed reader first.
    CDmeTestOperator* pA = MakeOperator("a");
    CDmeTestOperator* pB = MakeOperator("b");
    pB->m_pInput = pA->m_pOutput;
    m_Operators.Remove(0);
    m_Operators.AddToTail(pA);
    Install();
    pA->m_pInput->SetValue(5);
    pA->m_bDirty = true;

    CLogCapture log;
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "ab");
    EXPECT_EQ(pA->m_nSortKey, 0);
    EXPECT_EQ(pB->m_nSortKey, 1);
    EXPECT_EQ(pB->m_pOutput->GetValue<int>(), 7);
    EXPECT_EQ(log.Warnings(), "");
    EXPECT_EQ(g_pDmElementFramework->GetPhase(), PH_OPERATE);
}

TEST_F(FrameworkTest, CycleWarnsAndBothStillRun)
{
    CDmeTestOperator* pA = MakeOperator("a");
    CDmeTestOperator* pB = MakeOperator("b");
    pA->m_pInput = pB->m_pOutput;
    pB->m_pInput = pA->m_pOutput;
    Install();
    pA->m_bDirty = true;
    CLogCapture log;
    g_pDmElementFramework->Operate(true);
    EXPECT_EQ(log.Warnings(), "Operator cycle found during dependency graph traversal!\n");
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "ab");
    EXPECT_EQ(g_pDmElementFramework->GetPhase(), PH_OUTPUT);
}

TEST_F(FrameworkTest, ChangedInputsQueueTheirReadersOnce)
{
    CDmeTestOperator* pA = MakeOperator("a");
    CDmeTestOperator* pB = MakeOperator("b");
    pB->m_pInput = pA->m_pOutput;
    Install();

    // Nothing dirty and no input changed: nothing runs.
    g_pDmElementFramework->Operate(false);
    g_pDmElementFramework->BeginEdit();
    CDmeTestOperator::s_RunLog.clear();
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "");
    g_pDmElementFramework->BeginEdit();

    // An input no operator writes queues its reader; an operator's output does not.
    pA->m_pOutput->SetValue(1);
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "");
    g_pDmElementFramework->BeginEdit();
    pA->m_pInput->SetValue(1);
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "ab");
    EXPECT_FALSE(pA->m_pInput->IsFlagSet(FATTRIB_OPERATOR_DIRTY));
}

TEST_F(FrameworkTest, DestroyedOperatorsAndAttributesAreSkipped)
{
    CDmeTestOperator* pA = MakeOperator("a");
    CDmeTestOperator* pB = MakeOperator("b");
    pB->m_pInput = pA->m_pOutput;
    Install();
    pA->m_bDirty = true;
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->DestroyElement(pB->GetHandle());
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "a");
    g_pDmElementFramework->BeginEdit();

    // The written attribute goes too: the graph holds it by handle and never touches it.
    g_pDataModel->GetElement(pA->GetHandle())->RemoveAttribute("out");
    CDmAttribute* pFresh = pA->AddAttribute("out", AT_INT);
    pA->m_pOutput = pFresh;
    CDmeTestOperator::s_RunLog.clear();
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(CDmeTestOperator::s_RunLog, "a");
}

// Undo keeps a destroyed operator hidden: it does not run until undo brings it back.
TEST_F(FrameworkTest, OperatorDestroyedUnderUndoRunsOnlyOnceBack)
{
    CDmeTestOperator* pA = MakeOperator("a");
    CDmeTestOperator* pB = MakeOperator("b");
    pB->m_pInput = pA->m_pOutput;
    Install();
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->PushUndo("destroy", "destroy", 0);
    g_pDataModel->DestroyElement(pB->GetHandle());
    g_pDataModel->PopUndo();
    for (const bool bBack : {false, true})
    {
        if (bBack)
            g_pDataModel->Undo();
        CDmeTestOperator::s_RunLog.clear();
        pA->m_bDirty = true;
        g_pDmElementFramework->Operate(true);
        g_pDmElementFramework->BeginEdit();
        EXPECT_EQ(CDmeTestOperator::s_RunLog, bBack ? "ab" : "a");
    }
    g_pDataModel->ClearUndo();
    g_pDataModel->SetUndoEnabled(false);
}

// An operator reads an attribute whose addition or removal is then undone and redone: each time the
// attribute is back it is the same attribute, and the operator runs when it changes.
TEST_F(FrameworkTest, InputBackFromUndoStillDrivesItsReader)
{
    g_pDataModel->SetUndoEnabled(true);
    auto block = [](const char* pName, auto&& f) {
        g_pDataModel->PushUndo(pName, pName, 0);
        f();
        g_pDataModel->PopUndo();
    };
    CDmeTestOperator* pOp = nullptr;
    CDmElement* pRoot = nullptr;
    block("make", [&] {
        pOp = MakeOperator("reader");
        // Reachable from the file's root, so the framework's collection keeps what the test makes.
        pRoot = CreateElement("DmElement", "root");
        pRoot->AddAttribute("keep", AT_ELEMENT_ARRAY);
        CDmElementArrayRef<CDmElement>(pRoot->FindAttribute("keep")).AddToTail(pOp->GetHandle());
    });
    g_pDataModel->SetFileRoot(m_File, pRoot->GetHandle());
    struct Case
    {
        const char* name;
        bool bRemove;  // else the addition is what undo and redo replay
        std::vector<bool> replays;  // true: undo, false: redo
    };
    const Case cases[] = {
        {"addition undone and redone", false, {true, false}},
        {"removal undone", true, {true}},
        {"removal undone, redone and undone", true, {true, false, true}},
    };
    int nValue = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmElement* pSource = nullptr;
        block("source", [&] {
            pSource = CreateElement("DmElement", "source");
            CDmElementArrayRef<CDmElement>(pRoot->FindAttribute("keep")).AddToTail(pSource->GetHandle());
        });
        CDmAttribute* pInput = nullptr;
        block("add", [&] { pInput = pSource->AddAttribute("value", AT_INT); });
        pOp->m_pInput = pInput;
        Install();
        if (c.bRemove)
            block("remove", [&] { pSource->RemoveAttribute("value"); });
        for (bool bUndo : c.replays)
            bUndo ? g_pDataModel->Undo() : g_pDataModel->Redo();
        CDmAttribute* pBack = pSource->FindAttribute("value");
        ASSERT_NE(pBack, nullptr);
        EXPECT_EQ(pBack, pInput);

        CDmeTestOperator::s_RunLog.clear();
        block("set", [&] { pBack->SetValue(++nValue); });
        g_pDataModel->SetUndoEnabled(false);
        g_pDmElementFramework->Operate(true);
        g_pDmElementFramework->BeginEdit();
        g_pDataModel->SetUndoEnabled(true);
        EXPECT_EQ(CDmeTestOperator::s_RunLog, "reader");
        EXPECT_EQ(pOp->m_pOutput->GetValue<int>(), nValue + 1);
        g_pDataModel->ClearUndo();
    }
    g_pDataModel->SetUndoEnabled(false);
}

TEST_F(FrameworkTest, BeginEditOutsideTheEditPhaseOnlyReturnsToIt)
{
    CDmeTestBase* pElement = GetElement<CDmeTestBase>(Create("DmeTestBase"));
    int nResolves = 0;
    CDmeTestBase::s_OnResolve = [&](CDmeTestBase*) { ++nResolves; };
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(g_pDmElementFramework->GetPhase(), PH_OPERATE);
    const int nAfterOperate = nResolves;
    EXPECT_GE(nAfterOperate, 1);
    g_pDmElementFramework->BeginEdit();
    EXPECT_EQ(g_pDmElementFramework->GetPhase(), PH_EDIT);
    EXPECT_EQ(nResolves, nAfterOperate);
    EXPECT_TRUE(pElement->IsDirty());

    g_pDmElementFramework->Resolve();
    EXPECT_EQ(g_pDmElementFramework->GetPhase(), PH_OUTPUT);
    EXPECT_FALSE(pElement->IsDirty());
    EXPECT_FALSE(pElement->m_pBaseValue->IsFlagSet(FATTRIB_DIRTY));
}

// The edit gate over every phase the framework passes through, for plain, structural and
// read-only attributes. Each probe runs inside a callback of that phase.
// An element destroyed under undo while it waits to be resolved is passed over by the resolve; once
// undo brings it back it still has its edits to resolve, and it resolves with the next pass.
TEST_F(FrameworkTest, ElementBackFromUndoResolvesWhatItWasWaitingFor)
{
    g_pDataModel->SetUndoEnabled(true);
    CDmeTestBase* pElement = GetElement<CDmeTestBase>(Create("DmeTestBase"));
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
    int nResolves = 0;
    CDmeTestBase::s_OnResolve = [&](CDmeTestBase* p) { nResolves += p == pElement; };
    auto block = [](const char* pName, auto&& f) {
        g_pDataModel->PushUndo(pName, pName, 0);
        f();
        g_pDataModel->PopUndo();
    };

    block("set", [&] { pElement->m_pBaseValue->SetValue(5); });
    block("destroy", [&] { g_pDataModel->DestroyElement(pElement->GetHandle()); });
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
    EXPECT_EQ(nResolves, 0);

    g_pDataModel->Undo();
    ASSERT_EQ(g_pDataModel->GetElement(pElement->GetHandle()), pElement);
    EXPECT_TRUE(pElement->m_pBaseValue->IsFlagSet(FATTRIB_DIRTY));
    block("set again", [&] { pElement->m_pBaseValue->SetValue(6); });
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
    EXPECT_EQ(nResolves, 2);  // edit resolve and operate resolve
    EXPECT_FALSE(pElement->IsDirty());
    EXPECT_FALSE(pElement->m_pBaseValue->IsFlagSet(FATTRIB_DIRTY));

    g_pDataModel->ClearUndo();
    g_pDataModel->SetUndoEnabled(false);
}

TEST_F(FrameworkTest, EditGateByPhaseAndFlags)
{
    struct Probe
    {
        bool bInt, bElement, bReadOnly;
    };
    CDmeTestBase* pTarget = GetElement<CDmeTestBase>(Create("DmeTestBase", "target"));
    CDmAttribute* pInt = pTarget->m_pBaseValue;
    CDmAttribute* pElement = pTarget->AddAttribute("elem", AT_ELEMENT);
    CDmAttribute* pReadOnly = pTarget->AddAttribute("ro", AT_INT);
    pReadOnly->AddFlag(FATTRIB_READONLY);
    const DmElementHandle_t hOther = Create();

    int nCounter = 100;
    auto probe = [&]() {
        Probe p;
        ++nCounter;
        pInt->SetValue(nCounter);
        p.bInt = pInt->GetValue<int>() == nCounter;
        const DmElementHandle_t hWant = pElement->GetValue<DmElementHandle_t>() == hOther ? DMELEMENT_HANDLE_INVALID : hOther;
        pElement->SetValue(hWant);
        p.bElement = pElement->GetValue<DmElementHandle_t>() == hWant;
        pReadOnly->SetValue(nCounter);
        p.bReadOnly = pReadOnly->GetValue<int>() == nCounter;
        return p;
    };

    Probe byPhase[7] = {};
    bool seen[7] = {};
    auto record = [&]() {
        const int phase = g_pDmElementFramework->GetPhase();
        if (!seen[phase])
        {
            seen[phase] = true;
            byPhase[phase] = probe();
        }
    };
    CDmeTestBase::s_OnResolve = [&](CDmeTestBase* p) {
        if (p == pTarget)
            record();
    };
    CDmeTestOperator* pOp = GetElement<CDmeTestOperator>(Create("DmeTestOperator", "op"));
    pOp->m_bDirty = true;
    CDmeTestOperator::s_OnIsDirty = [&](CDmeTestOperator*) { record(); };
    CDmeTestOperator::s_OnOperate = [&](CDmeTestOperator*) { record(); };
    CUtlVector<IDmeOperator*> ops;
    ops.AddToTail(pOp);
    g_pDmElementFramework->SetOperators(ops);

    record();                                 // 0: edit
    pTarget->SetDirty(true);
    g_pDmElementFramework->Operate(true);     // 2: edit resolve, 3: sort, 4: operate, 5: resolve
    record();                                 // 6: output

    struct Expected
    {
        int phase;
        Probe p;
    };
    const Expected table[] = {
        {PH_EDIT, {true, true, false}},
        {PH_EDIT_RESOLVE, {true, true, false}},
        {PH_DEPENDENCY, {false, false, false}},
        {PH_OPERATE, {true, false, false}},
        {PH_OPERATE_RESOLVE, {false, false, false}},
        {PH_OUTPUT, {false, false, false}},
    };
    for (const Expected& e : table)
    {
        SCOPED_TRACE(e.phase);
        ASSERT_TRUE(seen[e.phase]);
        EXPECT_EQ(byPhase[e.phase].bInt, e.p.bInt);
        EXPECT_EQ(byPhase[e.phase].bElement, e.p.bElement);
        EXPECT_EQ(byPhase[e.phase].bReadOnly, e.p.bReadOnly);
    }
}

TEST_F(FrameworkTest, GateMarksOnlyAcceptedEdits)
{
    CDmeTestBase* pElement = GetElement<CDmeTestBase>(Create("DmeTestBase"));
    g_pDmElementFramework->Resolve();  // clean, phase 6
    CDmAttribute* pAttr = pElement->m_pBaseValue;
    pAttr->RemoveFlag(FATTRIB_OPERATOR_DIRTY);
    pAttr->SetValue(3);
    EXPECT_EQ(pAttr->GetValue<int>(), 0);
    EXPECT_FALSE(pAttr->IsFlagSet(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY));
    EXPECT_FALSE(pElement->IsDirty());
    g_pDmElementFramework->BeginEdit();
    pAttr->SetValue(3);
    EXPECT_TRUE(pAttr->IsFlagSet(FATTRIB_DIRTY));
    EXPECT_TRUE(pAttr->IsFlagSet(FATTRIB_OPERATOR_DIRTY));
    EXPECT_TRUE(pElement->IsDirty());
}

// Counts the growths of existing blocks through the platform allocator while it lives.
class CReallocCounter final : public IMemAlloc
{
public:
    CReallocCounter() : m_pOriginal(g_pMemAlloc) { g_pMemAlloc = this; }
    ~CReallocCounter() override { g_pMemAlloc = m_pOriginal; }
    void* Alloc(size_t nSize) override { return m_pOriginal->Alloc(nSize); }
    void* Realloc(void* pMem, size_t nSize) override
    {
        ++m_nReallocs;
        return m_pOriginal->Realloc(pMem, nSize);
    }
    void Free(void* pMem) override { m_pOriginal->Free(pMem); }

    int m_nReallocs = 0;

private:
    IMemAlloc* m_pOriginal;
};

// Only Resolve and Operate empty the dirty list, and a conversion calls neither: the list holds
// every element made, so its room must double rather than grow in fixed steps.
TEST_F(FrameworkTest, DirtyListRoomDoubles)
{
    constexpr int kHandles = 200000;
    const int nBefore = g_DmElementFramework.DirtyListCount();
    {
        CReallocCounter counter;
        for (int i = 0; i < kHandles; ++i)
            g_DmElementFramework.AddToDirtyList(DMELEMENT_HANDLE_INVALID);
        // Doubling from 256 handles reaches 200,000 in 10 growths; steps of 128 take 1,500.
        EXPECT_LE(counter.m_nReallocs, 11);
    }
    EXPECT_EQ(g_DmElementFramework.DirtyListCount(), nBefore + kHandles);
    // Handles without an element are dropped by the resolve that empties the list.
    g_pDmElementFramework->Resolve();
    EXPECT_EQ(g_DmElementFramework.DirtyListCount(), 0);
}

TEST_F(FrameworkTest, GraphStillHeldAtExitIsReleasedSafely)
{
    // The graph is a static: nodes it holds at exit go back to pools that must still exist.
    const DmElementHandle_t hOp = MakeOperator("a")->GetHandle();
    Install();
    m_Operators.Purge();
    // The child frees what the test made, so only the graph's nodes are still held when it exits.
    EXPECT_EXIT(
        {
            g_pDataModel->DestroyElement(hOp);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ElementFramework, QueryInterfaceIsCaseSensitive)
{
    EXPECT_EQ(g_pDmElementFramework->QueryInterface("KDmElementFrameworkVersion001"), g_pDmElementFramework);
    EXPECT_EQ(g_pDmElementFramework->QueryInterface("kdmelementframeworkversion001"), nullptr);
    EXPECT_EQ(g_pDataModel->QueryInterface("KDataModelVersion001"), g_pDataModel);
    EXPECT_EQ(g_pDataModel->QueryInterface("KDATAMODELVERSION001"), nullptr);
}

}  // namespace
