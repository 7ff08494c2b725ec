/*
 * Runs the edit, operate and resolve cycle over elements and works out which operators to run and
 * in what order. Reset turns the operator list into a graph linking each operator to the
 * attributes it writes, and each attribute to the operators that read it. Operate applies pending
 * edits if the phase is still PH_EDIT, has the graph collect and sort the affected operators, runs
 * them, then optionally resolves the dirty elements. The dirty list is shared by both halves:
 * EditApply resolves its elements but leaves the list alone, and ResolveAndCleanDirtyElements
 * later empties it of all but hidden elements.
 */
#include "datamodel/dmelementframework.h"

#include <cstring>
#include <new>

#include "datamodel/datamodel.h"
#include "datamodel/dmelement.h"
#include "foundation/mempool.h"
#include "platform/corert/dbg.h"

CDmElementFramework g_DmElementFramework;
IDmElementFramework* g_pDmElementFramework = &g_DmElementFramework;

namespace
{

CUtlFixedBlockPool& OperatorNodePool()
{
    static CUtlFixedBlockPool s_Pool(int(sizeof(DmOperatorNode_t)), 1000, CUtlFixedBlockPool::GROW_FAST);
    return s_Pool;
}

CUtlFixedBlockPool& AttrNodePool()
{
    static CUtlFixedBlockPool s_Pool(int(sizeof(DmAttrNode_t)), 1000, CUtlFixedBlockPool::GROW_FAST);
    return s_Pool;
}

// The pool hands out raw memory, so the node is constructed in place. T() value-initialises it,
// which zeroes the plain members. Null means the pool had no block to give, and callers must check
// for it.
template <class T>
T* NewNode(CUtlFixedBlockPool& pool)
{
    void* p = pool.Alloc();
    return p ? new (p) T() : nullptr;
}

// The destructor has to be called by hand, since the pool takes back only the block; without it
// the node's vectors would leak their storage. p must be non-null and come from the same pool.
template <class T>
void FreeNode(CUtlFixedBlockPool& pool, T* p)
{
    p->~T();
    pool.Free(p);
}

}  // namespace

// Dependency graph ------------------------------------------------------------------------------------

CDependencyGraph::CDependencyGraph() : m_AttrNodes(4096, 0, &CDependencyGraph::EqualAttrNodes, &CDependencyGraph::HashAttrNode)
{
    // The pools are made before the graph is complete, so they are destroyed after it: a graph still
    // holding nodes at exit gives them back to live pools.
    OperatorNodePool();
    AttrNodePool();
}

CDependencyGraph::~CDependencyGraph()
{
    Cleanup();
}

bool CDependencyGraph::EqualAttrNodes(DmAttrNode_t* const& a, DmAttrNode_t* const& b)
{
    return a->m_hAttribute == b->m_hAttribute;
}

// Must depend on the handle alone, as EqualAttrNodes does, so that a stack key lands in the same
// bucket as the stored node.
uint32_t CDependencyGraph::HashAttrNode(DmAttrNode_t* const& p)
{
    return uint32_t(p->m_hAttribute);
}

// Operator and attribute nodes point at each other without owning each other, so they can be freed
// in either order, but the containers must be emptied afterwards because they still hold the freed
// pointers. The operators themselves are not deleted.
void CDependencyGraph::Cleanup()
{
    for (int i = 0; i < m_OperatorNodes.Count(); ++i)
        FreeNode(OperatorNodePool(), m_OperatorNodes[i]);
    for (int b = 0; b < m_AttrNodes.BucketCount(); ++b)
    {
        CUtlVector<DmAttrNode_t*>& bucket = m_AttrNodes.Bucket(b);
        for (int i = 0; i < bucket.Count(); ++i)
            FreeNode(AttrNodePool(), bucket[i]);
    }
    m_OpsToProcess.RemoveAll();
    m_OperatorNodes.RemoveAll();
    m_AttrNodes.Clear();
    m_SortedOperators.RemoveAll();
}

// Adds a node when the attribute has none yet, so an attribute read by one operator and written by
// another gets a single shared node joining the two. Returns null only when a new node can't be
// allocated; pAttribute must not be null.
DmAttrNode_t* CDependencyGraph::FindAttrNode(CDmAttribute* pAttribute)
{
    // Keyed by handle: the graph outlives the attributes it was built from.
    DmAttrNode_t key;
    key.m_hAttribute = pAttribute->GetHandle(true);
    DmAttrNode_t* pKey = &key;
    const auto pos = m_AttrNodes.Find(pKey);
    if (pos != m_AttrNodes.INVALID_POSITION)
        return m_AttrNodes.Element(pos);
    DmAttrNode_t* pNode = NewNode<DmAttrNode_t>(AttrNodePool());
    if (!pNode)
        return nullptr;
    pNode->m_hAttribute = key.m_hAttribute;
    pNode->m_bIsOutput = false;
    m_AttrNodes.Insert(pNode);
    return pNode;
}

void CDependencyGraph::Reset(const CUtlVector<IDmeOperator*>& operators)
{
    Cleanup();
    m_OperatorNodes.EnsureCapacity(operators.Count());
    CUtlVector<CDmAttribute*> attrs;
    for (int i = 0; i < operators.Count(); ++i)
    {
        IDmeOperator* pOp = operators[i];
        if (!pOp)
            continue;
        DmOperatorNode_t* pOpNode = NewNode<DmOperatorNode_t>(OperatorNodePool());
        if (!pOpNode)
            continue;
        pOpNode->m_nVisitState = 0;
        pOpNode->m_pOperator = pOp;
        // A cross-cast from the interface to the element class. It gives null for an operator that
        // is no element, and the invalid handle then marks it as one whose lifetime isn't tracked
        // here.
        const CDmElement* pElement = dynamic_cast<const CDmElement*>(pOp);
        pOpNode->m_hElement = pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID;
        pOpNode->m_bInPendingList = false;

        attrs.RemoveAll();
        pOp->GetInputAttributes(attrs);
        for (int j = 0; j < attrs.Count(); ++j)
        {
            if (!attrs[j])
                continue;
            if (DmAttrNode_t* pAttrNode = FindAttrNode(attrs[j]))
                pAttrNode->m_InputOperators.AddToTail(pOpNode);
        }

        attrs.RemoveAll();
        pOp->GetOutputAttributes(attrs);
        for (int j = 0; j < attrs.Count(); ++j)
        {
            if (!attrs[j])
                continue;
            if (DmAttrNode_t* pAttrNode = FindAttrNode(attrs[j]))
            {
                // Set once by any writer and kept until the next Reset, whatever order the
                // operators come in.
                pAttrNode->m_bIsOutput = true;
                pOpNode->m_OutputAttributes.AddToTail(pAttrNode);
            }
        }
        m_OperatorNodes.AddToTail(pOpNode);
    }
}

bool CDependencyGraph::IsOperatorLive(const DmOperatorNode_t* pNode) const
{
    // An operator that is an element lives as long as its element; other operators are the caller's.
    return pNode->m_hElement == DMELEMENT_HANDLE_INVALID || g_pDataModel->GetElement(pNode->m_hElement);
}

// Appends pRoot and every unvisited live operator downstream of it to m_SortedOperators, each one
// after its readers. Returns true when it meets an operator still on the stack, which is a cycle;
// an operator that reads its own output counts as one. The edge closing the cycle is not followed,
// so the walk still ends.
bool CDependencyGraph::VisitOperator(DmOperatorNode_t* pRoot)
{
    // Depth first with an explicit stack; each frame remembers which output and reader come next.
    struct Frame_t
    {
        DmOperatorNode_t* m_pNode;
        int m_nOutput;
        int m_nReader;
    };
    bool bCycle = false;
    if (pRoot->m_nVisitState != 0)
        return pRoot->m_nVisitState == 1;
    CUtlVector<Frame_t> stack;
    pRoot->m_nVisitState = 1;
    stack.AddToTail(Frame_t{pRoot, 0, 0});
    while (!stack.IsEmpty())
    {
        // This reference is good only until the stack changes: the push below may move the
        // storage, so the loop starts over right after it.
        Frame_t& frame = stack.Tail();
        DmOperatorNode_t* pNode = frame.m_pNode;
        DmOperatorNode_t* pNext = nullptr;
        while (!pNext && frame.m_nOutput < pNode->m_OutputAttributes.Count())
        {
            const DmAttrNode_t* pAttrNode = pNode->m_OutputAttributes[frame.m_nOutput];
            // Moves on to the next output when its readers are used up or the attribute no longer
            // exists; a destroyed attribute links nothing.
            if (frame.m_nReader >= pAttrNode->m_InputOperators.Count() ||
                !g_pDataModel->GetAttribute(pAttrNode->m_hAttribute))
            {
                ++frame.m_nOutput;
                frame.m_nReader = 0;
                continue;
            }
            // The index advances before the reader is entered, so when this frame is on top again
            // it carries on with the next reader.
            DmOperatorNode_t* pReader = pAttrNode->m_InputOperators[frame.m_nReader++];
            if (pReader->m_nVisitState == 1)
                bCycle = true;
            else if (pReader->m_nVisitState == 0 && IsOperatorLive(pReader))
                pNext = pReader;
        }
        if (pNext)
        {
            pNext->m_nVisitState = 1;
            stack.AddToTail(Frame_t{pNext, 0, 0});
            continue;
        }
        m_SortedOperators.AddToTail(pNode->m_pOperator);
        pNode->m_nVisitState = 2;
        stack.Remove(stack.Count() - 1);
    }
    return bCycle;
}

// Starts from the operators that are dirty themselves and those reading a changed source
// attribute, then lets the visits pull in everything downstream. Operators reached by neither are
// left out of the sorted list.
bool CDependencyGraph::CullAndSortOperators()
{
    m_OpsToProcess.RemoveAll();
    for (int i = 0; i < m_OperatorNodes.Count(); ++i)
    {
        DmOperatorNode_t* pNode = m_OperatorNodes[i];
        pNode->m_nVisitState = 0;
        pNode->m_bInPendingList = false;
        // Liveness is tested first because m_pOperator may dangle once its element is gone.
        if (IsOperatorLive(pNode) && pNode->m_pOperator->IsDirty())
        {
            m_OpsToProcess.AddToTail(pNode);
            pNode->m_bInPendingList = true;
        }
    }
    for (int b = 0; b < m_AttrNodes.BucketCount(); ++b)
    {
        const CUtlVector<DmAttrNode_t*>& bucket = m_AttrNodes.Bucket(b);
        for (int i = 0; i < bucket.Count(); ++i)
        {
            DmAttrNode_t* pAttrNode = bucket[i];
            CDmAttribute* pAttribute = g_pDataModel->GetAttribute(pAttrNode->m_hAttribute);
            if (!pAttribute)
                continue;
            // Only attributes that no operator writes queue their readers here. Readers of an
            // output are reached through its writer instead.
            if (!pAttrNode->m_bIsOutput && pAttribute->IsFlagSet(FATTRIB_OPERATOR_DIRTY))
            {
                for (int j = 0; j < pAttrNode->m_InputOperators.Count(); ++j)
                {
                    DmOperatorNode_t* pReader = pAttrNode->m_InputOperators[j];
                    if (!pReader->m_bInPendingList && IsOperatorLive(pReader))
                    {
                        m_OpsToProcess.AddToTail(pReader);
                        pReader->m_bInPendingList = true;
                    }
                }
            }
            // Cleared on outputs too, so a flag raised by this run's operators doesn't linger past
            // the next sort.
            pAttribute->RemoveFlag(FATTRIB_OPERATOR_DIRTY);
        }
    }

    m_SortedOperators.RemoveAll();
    bool bCycle = false;
    for (int i = 0; i < m_OpsToProcess.Count(); ++i)
    {
        if (m_OpsToProcess[i]->m_nVisitState == 1)
            bCycle = true;
        else if (m_OpsToProcess[i]->m_nVisitState == 0 && VisitOperator(m_OpsToProcess[i]))
            bCycle = true;
    }

    // The visits list readers before writers, so reversing gives running order. If A writes x and
    // B reads x, visiting A yields B, A; the swap makes it A, B, with sort keys 0 and 1. With an
    // odd count the middle entry stays put.
    const int n = m_SortedOperators.Count();
    for (int i = 0; i < n / 2; ++i)
    {
        IDmeOperator* pTemp = m_SortedOperators[i];
        m_SortedOperators[i] = m_SortedOperators[n - 1 - i];
        m_SortedOperators[n - 1 - i] = pTemp;
    }
    for (int i = 0; i < n; ++i)
        m_SortedOperators[i]->SetSortKey(i);
    return bCycle;
}

// Framework ------------------------------------------------------------------------------------------------

// Room for 256 handles, doubling: only Resolve and Operate empty the list, and a conversion calls
// neither, so it holds every element that became dirty and fixed steps would make growth quadratic.
CDmElementFramework::CDmElementFramework() : m_dirtyElements(0, 256), m_phase(PH_EDIT) {}

void* CDmElementFramework::QueryInterface(const char* pInterfaceName)
{
    if (pInterfaceName && !std::strcmp(pInterfaceName, DMELEMENTFRAMEWORK_INTERFACE_VERSION))
        return static_cast<IDmElementFramework*>(this);
    return nullptr;
}

// Unreferenced elements are deleted first, so no work goes into resolving them. The dirty list and
// flags stay as they are, so these elements are resolved again by ResolveAndCleanDirtyElements.
void CDmElementFramework::EditApply()
{
    m_phase = PH_EDIT_APPLY;
    g_DataModel.DeleteUnreferencedElements();
    m_phase = PH_EDIT_RESOLVE;
    // The count is taken once, so elements added to the list while others resolve are not visited
    // in this pass.
    const int nCount = m_dirtyElements.Count();
    for (int i = 0; i < nCount; ++i)
    {
        if (CDmElement* pElement = g_DataModel.GetElement(m_dirtyElements[i]))
            pElement->Resolve();
    }
}

void CDmElementFramework::ResolveAndCleanDirtyElements()
{
    // An element that undo keeps hidden stays dirty with its edits unresolved: it keeps its place,
    // so it resolves once undo shows it again (it is not listed again while its dirty bit is set).
    CUtlVector<DmElementHandle_t> hidden;
    const int nCount = m_dirtyElements.Count();
    for (int i = 0; i < nCount; ++i)
    {
        CDmElement* pElement = g_DataModel.ElementInMemory(m_dirtyElements[i]);
        if (IsLiveElement(pElement))
        {
            // Resolve runs before the dirty state and changed flags are cleared, so it can still
            // see what changed.
            pElement->Resolve();
            pElement->SetDirty(false);
            pElement->ClearChangedFlags();
        }
        else if (pElement)
        {
            hidden.AddToTail(m_dirtyElements[i]);
        }
    }
    // Handles whose element is no longer in memory are dropped here, as only the hidden ones are
    // put back.
    m_dirtyElements.RemoveAll();
    for (int i = 0; i < hidden.Count(); ++i)
        m_dirtyElements.AddToTail(hidden[i]);
}

// Calling this while already in PH_EDIT applies the edits made so far; from any other phase it
// only reopens editing.
void CDmElementFramework::BeginEdit()
{
    if (m_phase == PH_EDIT)
        EditApply();
    m_phase = PH_EDIT;
}

void CDmElementFramework::Operate(bool bResolve)
{
    if (m_phase == PH_EDIT)
        EditApply();
    m_phase = PH_DEPENDENCY;
    // A cycle only brings a warning: the operators still run, each once per node, though some may
    // read a value before its writer has run.
    if (m_dependencyGraph.CullAndSortOperators())
        Warning("Operator cycle found during dependency graph traversal!\n");
    m_phase = PH_OPERATE;
    const CUtlVector<IDmeOperator*>& operators = m_dependencyGraph.GetSortedOperators();
    for (int i = 0; i < operators.Count(); ++i)
        operators[i]->Operate();
    // Leaves the phase at PH_OPERATE and the dirty list untouched, so the caller can finish with
    // Resolve.
    if (!bResolve)
        return;
    m_phase = PH_OPERATE_RESOLVE;
    ResolveAndCleanDirtyElements();
    m_phase = PH_OUTPUT;
}

void CDmElementFramework::Resolve()
{
    m_phase = PH_OPERATE_RESOLVE;
    ResolveAndCleanDirtyElements();
    m_phase = PH_OUTPUT;
}

void CDmElementFramework::RemoveCleanElementsFromDirtyList()
{
    // Going from the end down means a removal can't disturb the entries still to be checked.
    // Handles that give no element are kept.
    for (int i = m_dirtyElements.Count(); --i >= 0;)
    {
        const CDmElement* pElement = g_pDataModel->GetElement(m_dirtyElements[i]);
        if (pElement && !pElement->IsDirty())
            m_dirtyElements.FastRemove(i);
    }
}
