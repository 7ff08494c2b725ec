/*
 * Tests how operators are gathered: from an operator to those that feed it, from an element to
 * those that refer to it, and from a scene node through its ancestors. A test operator with freely
 * chosen inputs and outputs builds the graphs, and holds a reference to each foreign owner because
 * the walk finds writers through such references. Expected results are operator names in gathering
 * order, feeders before their users. Cycles, overlong chains and operators destroyed under undo
 * are covered as well.
 */
#include <string>
#include <vector>

#include "elements/geometry/dmedag.h"
#include "elements/operators/dmeconnectionoperator.h"
#include "elements/operators/dmeoperator.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

// Element classes of the tests live outside the unnamed namespace: their factories must reach them.

// Reads and writes the attributes it is given; refers to their owners like real operators do.
class CDmeTestGatherOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeTestGatherOperator, CDmeOperator);

public:
    // Only counts, so a test can see that an edit elsewhere arrived here through a reference
    // flagged for callbacks.
    void OnAttributeChanged(CDmAttribute*) override { ++m_nChanges; }
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override
    {
        for (CDmAttribute* p : m_Inputs)
            attrs.AddToTail(p);
    }
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override
    {
        for (CDmAttribute* p : m_Outputs)
            attrs.AddToTail(p);
    }

    // Refer runs before push_back, so the number in the reference's name is the count of
    // attributes registered so far.
    void Reads(CDmAttribute* pAttribute) { m_Inputs.push_back(Refer(pAttribute)); }
    void Writes(CDmAttribute* pAttribute) { m_Outputs.push_back(Refer(pAttribute)); }

    // Plain pointers to attributes that their elements own: an attribute removed while listed here
    // would leave a dangling entry.
    std::vector<CDmAttribute*> m_Inputs, m_Outputs;
    int m_nChanges = 0;

private:
    // Stores a handle to the attribute's owner under a fresh name and passes the attribute
    // through. Registering a foreign input and then a foreign output yields "ref0" and "ref1". An
    // own attribute creates no reference but still raises the count, so names stay unique.
    CDmAttribute* Refer(CDmAttribute* pAttribute)
    {
        CDmElement* pOwner = pAttribute->GetOwner();
        if (pOwner != this)
        {
            const std::string name = "ref" + std::to_string(m_Inputs.size() + m_Outputs.size());
            SetValue<DmElementHandle_t>(name.c_str(), pOwner->GetHandle());
            // Has to follow SetValue, which creates the attribute that is looked up here.
            FindAttribute(name.c_str())->AddFlag(FATTRIB_HAS_CALLBACK);
        }
        return pAttribute;
    }
};

IMPLEMENT_ELEMENT_FACTORY(DmeTestGatherOperator, CDmeTestGatherOperator)

namespace
{

class OperatorTest : public ElementTest
{
protected:
    CDmeTestGatherOperator* Op(const char* pName) { return Make<CDmeTestGatherOperator>(pName); }
    // The name goes to the new element, not to the attribute, which is called "value" each time.
    // Since the owner is no operator, both its reader and its writer must refer to it.
    CDmAttribute* Value(const char* pName)
    {
        CDmElement* pElement = Create("DmElement", pName);
        return pElement->AddAttribute("value", AT_FLOAT);
    }
    // Joins the names with single spaces in list order, so one string comparison checks members,
    // order and duplicates together; an empty list gives "".
    static std::string Names(const CUtlVector<CDmeOperator*>& operators)
    {
        std::string names;
        for (CDmeOperator* p : operators)
            names += (names.empty() ? "" : " ") + std::string(p->GetOperatorName());
        return names;
    }
};

TEST_F(OperatorTest, OperatorBase)
{
    CDmeTestGatherOperator* pOperator = Op("op");
    // -1 lies outside the places counted from 0 that sorting hands out.
    EXPECT_EQ(pOperator->GetSortKey(), -1);
    pOperator->SetSortKey(4);
    EXPECT_EQ(pOperator->GetSortKey(), 4);
    EXPECT_STREQ(pOperator->GetOperatorName(), "op");
    EXPECT_EQ(CastToOperator(pOperator), pOperator);
    // The cast answers null both for an element of another class and for a null pointer, so
    // callers can pass either without a check of their own.
    EXPECT_EQ(CastToOperator(Create("DmElement")), nullptr);
    EXPECT_EQ(CastToOperator(nullptr), nullptr);
    // Cleared first, so that the dirty state seen below can come only from setting the attribute.
    pOperator->SetDirty(false);
    EXPECT_FALSE(pOperator->IsDirty());
    pOperator->SetValue<int>("x", 1);
    EXPECT_TRUE(pOperator->IsDirty());
    // Not saved: the sort key is no attribute.
    EXPECT_EQ(pOperator->FindAttribute("sortKey"), nullptr);
}

TEST_F(OperatorTest, ChainsAreGatheredFeedersFirst)
{
    // The chain is a -> x -> b -> y -> c. Gathering from c walks it backwards but lists it in
    // running order, and c itself is left out.
    CDmAttribute* pX = Value("x");
    CDmAttribute* pY = Value("y");
    CDmeTestGatherOperator* pA = Op("a");
    CDmeTestGatherOperator* pB = Op("b");
    CDmeTestGatherOperator* pC = Op("c");
    pA->Writes(pX);
    pB->Reads(pX);
    pB->Writes(pY);
    pC->Reads(pY);
    // Reads y too, writes nothing: a referrer that never feeds.
    CDmeTestGatherOperator* pReader = Op("reader");
    pReader->Reads(pY);

    CUtlVector<CDmeOperator*> operators;
    pC->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "a b");
    // Gathering appends to the list it is given and skips what is there already, so a second call
    // changes nothing.
    pC->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "a b");

    // A listed feeder is neither gathered again nor followed.
    operators.RemoveAll();
    operators.AddToTail(pB);
    // Operator a can be reached only through b; as b is already listed, the walk stops there and a
    // stays out.
    pC->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "b");

    operators.RemoveAll();
    Op("idle")->GatherInputOperators(operators);
    EXPECT_EQ(operators.Count(), 0);
}

TEST_F(OperatorTest, InputsOfOtherOperatorsAndOwnInputs)
{
    // Two inputs on one feeding operator: it is appended once.
    CDmeTestGatherOperator* pFeeder = Op("feeder");
    // Both outputs belong to the feeder itself, so it holds no reference to them; it is found as
    // the owner of what the user reads.
    CDmAttribute* pOut1 = pFeeder->AddAttribute("out1", AT_FLOAT);
    CDmAttribute* pOut2 = pFeeder->AddAttribute("out2", AT_FLOAT);
    pFeeder->Writes(pOut1);
    pFeeder->Writes(pOut2);
    CDmeTestGatherOperator* pUser = Op("user");
    pUser->Reads(pOut1);
    pUser->Reads(pOut2);
    CUtlVector<CDmeOperator*> operators;
    pUser->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "feeder");

    // A channel that writes the operator's own input is found through its reference to the operator.
    CDmeTestGatherOperator* pTarget = Op("target");
    CDmAttribute* pOwnInput = pTarget->AddAttribute("in", AT_FLOAT);
    pTarget->Reads(pOwnInput);
    CDmeTestGatherOperator* pChannel = Op("channel");
    pChannel->Writes(pOwnInput);
    operators.RemoveAll();
    pTarget->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "channel");
}

// Files can hold operators that feed each other; gathering still ends.
TEST_F(OperatorTest, CyclesEnd)
{
    CDmAttribute* pX = Value("x");
    CDmAttribute* pY = Value("y");
    CDmeTestGatherOperator* pA = Op("a");
    CDmeTestGatherOperator* pB = Op("b");
    // a needs y from b, and b needs x from a. Starting at a, the walk reaches b and returns to a,
    // which must not be listed as its own feeder.
    pA->Reads(pY);
    pA->Writes(pX);
    pB->Reads(pX);
    pB->Writes(pY);
    CUtlVector<CDmeOperator*> operators;
    pA->GatherInputOperators(operators);
    EXPECT_EQ(Names(operators), "b");

    // Whichever the walk meets first, each is listed once.
    operators.RemoveAll();
    // Both operators refer to the owner of x, one as writer and one as reader. In a cycle neither
    // order is right, so only membership and count are checked.
    GatherOperatorsForElement(pX->GetOwner(), operators);
    EXPECT_EQ(operators.Count(), 2);
    EXPECT_TRUE(operators.HasElement(pA) && operators.HasElement(pB));

    CDmeTestGatherOperator* pSelf = Op("self");
    CDmAttribute* pLoop = pSelf->AddAttribute("loop", AT_FLOAT);
    // The loop attribute belongs to the operator, so reading and writing it creates no reference,
    // and the operator must not feed itself.
    pSelf->Reads(pLoop);
    pSelf->Writes(pLoop);
    operators.RemoveAll();
    pSelf->GatherInputOperators(operators);
    EXPECT_EQ(operators.Count(), 0);
}

// A chain longer than the call stack could follow is cut with a message.
TEST_F(OperatorTest, DeepChainsAreCut)
{
    // Has to stay above the depth at which gathering gives up, or the chain would be followed to
    // its end and no warning would appear.
    constexpr int kLength = 2100;
    CDmAttribute* pPrevious = nullptr;
    CDmeTestGatherOperator* pLast = nullptr;
    for (int i = 0; i < kLength; ++i)
    {
        pLast = Op(("op" + std::to_string(i)).c_str());
        CDmAttribute* pOut = pLast->AddAttribute("out", AT_FLOAT);
        // Every operator but the first reads the output of the one before it, so the whole chain
        // hangs on the last.
        if (pPrevious)
            pLast->Reads(pPrevious);
        pLast->Writes(pOut);
        pPrevious = pOut;
    }
    // Capturing starts once the chain is built, so the warning checked below comes from gathering.
    CLogCapture log;
    CUtlVector<CDmeOperator*> operators;
    pLast->GatherInputOperators(operators);
    // Without a cut there would be 2099 feeders, all but the last operator. The two bounds ask for
    // a long but incomplete list and leave the exact limit open.
    EXPECT_GT(operators.Count(), 1000);
    EXPECT_LT(operators.Count(), kLength - 1);
    EXPECT_NE(log.Warnings().find("not followed"), std::string::npos);
}

TEST_F(OperatorTest, OperatorsReferringToAnElement)
{
    CDmElement* pLonely = Create("DmElement", "lonely");
    CUtlVector<CDmeOperator*> operators;
    GatherOperatorsForElement(pLonely, operators);
    GatherOperatorsForElement(nullptr, operators);
    EXPECT_EQ(operators.Count(), 0);
    EXPECT_EQ(FindReferringOperator(pLonely), nullptr);
    EXPECT_EQ(FindReferringOperator(nullptr), nullptr);
    // A plain element that refers to the lonely one is a referrer but no operator, so the search
    // must still answer null.
    Create("DmElement", "holder")->SetValue<DmElementHandle_t>("lonely", pLonely->GetHandle());
    EXPECT_EQ(FindReferringOperator(pLonely), nullptr);

    // A connection operator reaches the element only through its attribute reference.
    CDmAttribute* pValue = Value("driven");
    // The path is connection -> reference -> driven element. The connection never registers the
    // driven value as an output, so the search has to go through the reference element to find it.
    CDmeTestGatherOperator* pFeeder = Op("feeder");
    CDmAttribute* pSource = pFeeder->AddAttribute("source", AT_FLOAT);
    pFeeder->Writes(pSource);
    CDmElement* pReference = Create("DmeAttributeReference", "reference");
    pReference->SetValue<DmElementHandle_t>("element", pValue->GetOwner()->GetHandle());
    CDmeTestGatherOperator* pConnection = Op("connection");
    pConnection->Reads(pSource);
    pConnection->SetValue<DmElementHandle_t>("output", pReference->GetHandle());
    // Asked about the reference element itself, the search needs one step only.
    EXPECT_EQ(FindReferringOperator(pReference), pConnection);
    GatherOperatorsForElement(pValue->GetOwner(), operators);
    // The connection reads the feeder's output, so the feeder is listed ahead of it even though
    // only the connection leads to the element.
    EXPECT_EQ(Names(operators), "feeder connection");
}

TEST_F(OperatorTest, NodesGatherTheOperatorsOfTheirAncestryRootFirst)
{
    CDmeDag* pRoot = Make<CDmeDag>("root");
    CDmeDag* pChild = Make<CDmeDag>("child");
    pRoot->AddChild(pChild);
    CDmeTestGatherOperator* pRootDriver = Op("rootDriver");
    // The owner of the position attribute is the transform, so the driver's reference points at
    // the transform and not at the node.
    pRootDriver->Writes(pRoot->GetTransform()->GetPositionAttribute());
    CDmeTestGatherOperator* pChildDriver = Op("childDriver");
    pChildDriver->Writes(pChild->GetTransform()->GetOrientationAttribute());
    CDmeTestGatherOperator* pFeeder = Op("feeder");
    CDmAttribute* pSource = pFeeder->AddAttribute("source", AT_FLOAT);
    pFeeder->Writes(pSource);
    // The feeder has no link to either node; it is gathered because the child's driver reads from
    // it, and so lands between the two drivers.
    pChildDriver->Reads(pSource);

    CUtlVector<CDmeOperator*> operators;
    pChild->GatherAncestryOperators(operators);
    EXPECT_EQ(Names(operators), "rootDriver feeder childDriver");

    // Transform edits reach the operators that hold the transform.
    pRootDriver->m_nChanges = 0;
    // The counter was reset because building the graph may already have triggered callbacks; one
    // position edit must then arrive exactly once.
    pRoot->GetTransform()->SetPosition(Vector(1, 2, 3));
    EXPECT_EQ(pRootDriver->m_nChanges, 1);
}

// An operator destroyed with undo on stays in memory, hidden, with the references it holds: gathering
// passes over it whichever way it is reached, and finds it again once the destruction is undone.
TEST_F(OperatorTest, GatheringPassesOverOperatorsDestroyedWithUndoOn)
{
    struct Case
    {
        const char* pName;
        bool bConnection;       // else an operator feeding the driver is destroyed
        const char* pGathered;  // before the destruction
        const char* pLeft;      // after it
    };
    // The first case removes the only operator on the transform, leaving an empty list. The second
    // removes a feeder one step further away, so its driver must remain.
    const Case cases[] = {
        {"connection writing the transform through a reference", true, "driver", ""},
        {"operator feeding the transform's driver", false, "feeder driver", "driver"},
    };
    for (const Case& c : cases)
    {
        CDmeDag* pNode = Make<CDmeDag>("node");
        CDmElement* pSource = Create("DmElement", "source");
        // Not zero, so a destroyed connection that still ran would move the node and fail the
        // position check below.
        pSource->SetValue<Vector>("value", Vector(1, 2, 3));
        CDmeOperator* pDestroyed = nullptr;
        if (c.bConnection)
        {
            auto* pConnection = Make<CDmeConnectionOperator>("driver");
            // The connection comes with its input reference already made, so only that element's
            // fields are filled in; an output reference has to be created and appended.
            CDmElement* pInput = pConnection->FindAttribute("input")->GetValueElement<CDmElement>();
            pInput->SetValue<DmElementHandle_t>("element", pSource->GetHandle());
            pInput->SetValue<CUtlString>("attribute", CUtlString("value"));
            CDmElement* pOutput = Create("DmeAttributeReference", "output");
            pOutput->SetValue<DmElementHandle_t>("element", pNode->GetTransform()->GetHandle());
            pOutput->SetValue<CUtlString>("attribute", CUtlString("position"));
            CDmElementArrayRef<>(pConnection->FindAttribute("outputs")).AddToTail(pOutput);
            pDestroyed = pConnection;
        }
        else
        {
            CDmeTestGatherOperator* pDriver = Op("driver");
            CDmAttribute* pIn = pDriver->AddAttribute("in", AT_VECTOR3);
            // "in" belongs to the driver, so the link is made from the other side: the feeder that
            // writes it holds a reference to the driver.
            pDriver->Reads(pIn);
            pDriver->Writes(pNode->GetTransform()->GetPositionAttribute());
            CDmeTestGatherOperator* pFeeder = Op("feeder");
            pFeeder->Writes(pIn);
            pDestroyed = pFeeder;
        }
        CUtlVector<CDmeOperator*> operators;
        pNode->GatherAncestryOperators(operators);
        EXPECT_EQ(Names(operators), c.pGathered) << c.pName;

        // Undo is switched on only now, so building the graph is not recorded and the single Undo
        // below reverses just the destruction.
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("delete", "delete");
        g_pDataModel->DestroyElement(pDestroyed->GetHandle());
        g_pDataModel->PopUndo();
        operators.RemoveAll();
        pNode->GatherAncestryOperators(operators);
        EXPECT_EQ(Names(operators), c.pLeft) << c.pName;
        // A host runs the gathered list in order.
        for (CDmeOperator* pOperator : operators)
            pOperator->Operate();
        EXPECT_EQ(pNode->GetTransform()->GetPosition(), Vector(0, 0, 0)) << c.pName;

        // The revived operator must return to its old place in the order, not merely to the list.
        g_pDataModel->Undo();
        operators.RemoveAll();
        pNode->GatherAncestryOperators(operators);
        EXPECT_EQ(Names(operators), c.pGathered) << c.pName;
        // The history is dropped too, so the next case starts without records that refer to this
        // one's elements.
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

}  // namespace
