// Element framework: the edit / resolve / operate phases, the dirty list and the operator
// dependency graph.
#pragma once
#include "datamodel/dmattributetypes.h"
#include "foundation/utlbuckethash.h"
#include "foundation/utlvector.h"
#include "platform/public/iappsystem.h"

class CDmAttribute;

inline constexpr const char* DMELEMENTFRAMEWORK_INTERFACE_VERSION = "KDmElementFrameworkVersion001";

enum DmFrameworkPhase_t : int
{
    PH_EDIT = 0,
    PH_EDIT_APPLY = 1,
    PH_EDIT_RESOLVE = 2,
    PH_DEPENDENCY = 3,
    PH_OPERATE = 4,
    PH_OPERATE_RESOLVE = 5,
    PH_OUTPUT = 6,
};

// The interface at the start of every operator element.
class IDmeOperator
{
public:
    virtual bool IsDirty() = 0;
    virtual void Operate() = 0;
    virtual void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) = 0;
    virtual void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) = 0;
    virtual void SetSortKey(int nKey) = 0;

protected:
    ~IDmeOperator() = default;
};

struct DmAttrNode_t;

struct DmOperatorNode_t
{
    int m_nVisitState;  // 0 not visited, 1 being visited, 2 done
    IDmeOperator* m_pOperator;
    // The element behind the operator, when it is one: a destroyed operator is skipped.
    DmElementHandle_t m_hElement;
    CUtlVector<DmAttrNode_t*> m_OutputAttributes;
    bool m_bInPendingList;
};

// Attributes are held by handle: one destroyed between Reset and a sort is skipped, never touched.
struct DmAttrNode_t
{
    DmAttrHandle_t m_hAttribute;
    CUtlVector<DmOperatorNode_t*> m_InputOperators;
    bool m_bIsOutput;
};

class CDependencyGraph
{
public:
    CDependencyGraph();
    ~CDependencyGraph();

    void Reset(const CUtlVector<IDmeOperator*>& operators);
    // True when a cycle was met; the order found is used all the same.
    bool CullAndSortOperators();
    DmAttrNode_t* FindAttrNode(CDmAttribute* pAttribute);
    void Cleanup();
    const CUtlVector<IDmeOperator*>& GetSortedOperators() const { return m_SortedOperators; }

private:
    static bool EqualAttrNodes(DmAttrNode_t* const& a, DmAttrNode_t* const& b);
    static uint32_t HashAttrNode(DmAttrNode_t* const& p);
    // Returns false on a cycle.
    bool VisitOperator(DmOperatorNode_t* pNode);
    bool IsOperatorLive(const DmOperatorNode_t* pNode) const;

    CUtlVector<DmOperatorNode_t*> m_OpsToProcess;
    CUtlVector<DmOperatorNode_t*> m_OperatorNodes;
    CUtlBucketHash<DmAttrNode_t*> m_AttrNodes;
    CUtlVector<IDmeOperator*> m_SortedOperators;
};

class IDmElementFramework : public IAppSystem
{
public:
    virtual DmFrameworkPhase_t GetPhase() = 0;
    virtual void SetOperators(const CUtlVector<IDmeOperator*>& operators) = 0;
    virtual void BeginEdit() = 0;
    virtual void Operate(bool bResolve) = 0;
    virtual void Resolve() = 0;
    virtual const CUtlVector<IDmeOperator*>& GetSortedOperators() const = 0;

protected:
    ~IDmElementFramework() = default;
};

class CDmElementFramework final : public IDmElementFramework
{
public:
    CDmElementFramework();

    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override;
    int Init() override { return INIT_OK; }
    void Shutdown() override { m_dependencyGraph.Cleanup(); }

    DmFrameworkPhase_t GetPhase() override { return m_phase; }
    void SetOperators(const CUtlVector<IDmeOperator*>& operators) override { m_dependencyGraph.Reset(operators); }
    void BeginEdit() override;
    void Operate(bool bResolve) override;
    void Resolve() override;
    const CUtlVector<IDmeOperator*>& GetSortedOperators() const override
    {
        return m_dependencyGraph.GetSortedOperators();
    }

    void AddToDirtyList(DmElementHandle_t h) { m_dirtyElements.AddToTail(h); }
    void RemoveCleanElementsFromDirtyList();
    int DirtyListCount() const { return m_dirtyElements.Count(); }

private:
    void EditApply();
    void ResolveAndCleanDirtyElements();

    CDependencyGraph m_dependencyGraph;
    CUtlVector<DmElementHandle_t> m_dirtyElements;
    DmFrameworkPhase_t m_phase;
};

extern CDmElementFramework g_DmElementFramework;
extern IDmElementFramework* g_pDmElementFramework;
