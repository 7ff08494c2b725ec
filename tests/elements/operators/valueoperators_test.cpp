/*
 * Checks the operators that drive values elsewhere or compute them: morph weights written to a
 * mesh, seven floats written to a transform, and a formula over an element's floats. Each test
 * sets the inputs, calls Operate and reads the target, often after planting a value there that a
 * skipped write would leave visible. Attribute lists are checked with their order, and log output
 * word for word. The last test runs two of the operators against targets that were destroyed under
 * undo.
 */
#include <functional>
#include <string>

#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "elements/operators/dmevalueoperators.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

namespace
{

using ValueOperatorTest = ElementTest;

TEST_F(ValueOperatorTest, MorphWeightsFindTheirDeltaStatesByCanonicalName)
{
    CDmeMesh* pMesh = Make<CDmeMesh>("mesh");
    // The order of creation fixes the indices read below: a_b is 0, smile is 1 and blink is 2.
    for (const char* pName : {"a_b", "smile", "blink"})
        ASSERT_NE(pMesh->FindOrCreateDeltaState(pName), nullptr);
    CDmeMorphOperator* pMorph = Make<CDmeMorphOperator>("morph");
    pMorph->SetValue<DmElementHandle_t>("mesh", pMesh->GetHandle());
    CDmElementArrayRef<> weights(pMorph->FindAttribute("deltaStateWeights"));

    struct Weight
    {
        const char* pName;
        DmAttributeTypeId_t type;  // AT_UNKNOWN: no "weight" attribute
        float flValue;
    };
    const Weight entries[] = {
        {"b_a", AT_FLOAT, 0.5f},      // canonical order matches "a_b"
        {"smile", AT_FLOAT, 0.25f},
        {"smile", AT_INT, 1.0f},      // the later entry wins, converted
        {"blink", AT_UNKNOWN, 0.0f},  // no weight: 0
        {"frown", AT_FLOAT, 0.75f},   // names no delta state
    };
    // An entry of type AT_UNKNOWN matches neither branch, so its element is added without a
    // "weight" attribute.
    for (const Weight& entry : entries)
    {
        CDmElement* pWeight = Create("DmElement", entry.pName);
        if (entry.type == AT_FLOAT)
            pWeight->SetValue<float>("weight", entry.flValue);
        else if (entry.type == AT_INT)
            pWeight->SetValue<int>("weight", int(entry.flValue));
        weights.AddToTail(pWeight);
    }
    // Gives blink a weight beforehand, so the 0 expected below proves that the operator wrote it
    // and did not just skip the entry.
    pMesh->SetDeltaStateWeight(2, 0, 0.9f);

    CLogCapture log;
    pMorph->Operate();
    // The comparison is exact: one message for "frown", and none for the missing weight of "blink"
    // or the repeated "smile".
    EXPECT_EQ(log.Text(), "MorphOperator::Operate: invalid delta state name: frown\n");
    const CUtlVector<Vector2D>& result = pMesh->GetValue<CUtlVector<Vector2D>>("deltaStateWeights");
    ASSERT_EQ(result.Count(), 3);
    // A weight goes into both halves of the mesh's pair, so 0.5 arrives as (0.5, 0.5).
    EXPECT_EQ(result[0], Vector2D(0.5f, 0.5f));
    EXPECT_EQ(result[1], Vector2D(1.0f, 1.0f));
    EXPECT_EQ(result[2], Vector2D(0.0f, 0.0f));

    // Inputs: the weights it has; the mesh has none of the output names.
    CUtlVector<CDmAttribute*> inputs, outputs;
    pMorph->GetInputAttributes(inputs);
    pMorph->GetOutputAttributes(outputs);
    // Five entries less "blink", which has no weight attribute. "frown" counts although it matches
    // no delta state, and both "smile" entries count.
    EXPECT_EQ(inputs.Count(), 4);
    EXPECT_EQ(inputs[0]->GetName(), std::string("weight"));
    EXPECT_EQ(outputs.Count(), 0);

    // Without a mesh nothing happens.
    pMorph->SetValue<DmElementHandle_t>("mesh", DMELEMENT_HANDLE_INVALID);
    // The "frown" entry is still in the array, so an empty log shows that the run stopped before
    // looking at the weights.
    log.Clear();
    pMorph->Operate();
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ValueOperatorTest, TransformOperatorWritesItsSevenFloats)
{
    CDmeTransform* pTransform = Make<CDmeTransform>("transform");
    CDmeTransformOperator* pOperator = Make<CDmeTransformOperator>("op");
    pOperator->Operate();  // no transform yet
    pOperator->SetValue<DmElementHandle_t>("transform", pTransform->GetHandle());
    pOperator->Operate();
    EXPECT_EQ(pTransform->GetPosition(), Vector(0, 0, 0));
    // The operator's floats start at 0 and are written as they are, so an untouched operator
    // leaves the zero quaternion, not the identity.
    EXPECT_EQ(pTransform->GetOrientation(), Quaternion(0, 0, 0, 0));

    const char* const names[] = {"positionX", "positionY", "positionZ", "orientationX", "orientationY", "orientationZ",
                                 "orientationW"};
    // The orientation (0, 0, 3, 4) has length 5; normalising would turn it into (0, 0, 0.6, 0.8).
    const float values[] = {1, 2, 3, 0, 0, 3, 4};
    for (int i = 0; i < 7; ++i)
        pOperator->SetValue<float>(names[i], values[i]);
    pOperator->Operate();
    EXPECT_EQ(pTransform->GetPosition(), Vector(1, 2, 3));
    EXPECT_EQ(pTransform->GetOrientation(), Quaternion(0, 0, 3, 4));  // not normalised

    CUtlVector<CDmAttribute*> inputs, outputs;
    pOperator->GetInputAttributes(inputs);
    pOperator->GetOutputAttributes(outputs);
    ASSERT_EQ(inputs.Count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(inputs[i]->GetName(), names[i]);
    ASSERT_EQ(outputs.Count(), 2);
    // The outputs are the transform's own attributes, compared by pointer; the operator has none
    // of its own to report.
    EXPECT_EQ(outputs[0], pTransform->GetPositionAttribute());
    EXPECT_EQ(outputs[1], pTransform->GetOrientationAttribute());
}

TEST_F(ValueOperatorTest, ExpressionsOverTheElementsFloats)
{
    struct Case
    {
        const char* pExpression;
        float flResult;
    };
    // With x = 2 and y = 0.5 the first two give 6 and 2.5. An unknown name, the output's own name
    // and a formula that breaks off each give 0.
    const Case cases[] = {
        {"x * 3", 6.0f},
        {"x + y", 2.5f},
        {"unknown * 2", 0.0f},
        {"result + 1", 0.0f},
        {"x *", 0.0f},
    };
    for (const Case& c : cases)
    {
        CDmeExpressionOperator* pOperator = Make<CDmeExpressionOperator>("expression");
        pOperator->SetValue<float>("x", 2.0f);
        pOperator->SetValue<float>("y", 0.5f);
        pOperator->SetValue<int>("count", 7);  // not a float: no variable
        pOperator->SetValue<CUtlString>("expr", CUtlString(c.pExpression));
        // Planted so that a failed formula has to overwrite it: "result + 1" would give 100 if the
        // output could be read as a variable.
        pOperator->SetValue<float>("result", 99.0f);
        pOperator->Operate();
        EXPECT_EQ(pOperator->GetValue<float>("result"), c.flResult) << c.pExpression;
    }
}

TEST_F(ValueOperatorTest, ExpressionVariablesOutliveTheirAttributes)
{
    CDmeExpressionOperator* pOperator = Make<CDmeExpressionOperator>("expression");
    pOperator->SetValue<float>("x", 2.0f);
    pOperator->SetValue<CUtlString>("expr", CUtlString("x * 3"));
    pOperator->SetValue<bool>("spewresult", true);
    CLogCapture log;
    // This run makes x known to the operator with the value 2; the next one has to work from that.
    pOperator->Operate();
    EXPECT_EQ(pOperator->GetValue<float>("result"), 6.0f);
    // The attribute goes but the variable keeps its last value, so the formula is still 2 * 3. The
    // second log line shows that it was evaluated again and that the 6 is no leftover.
    pOperator->RemoveAttribute("x");
    pOperator->Operate();
    EXPECT_EQ(pOperator->GetValue<float>("result"), 6.0f);
    EXPECT_EQ(log.Text(), "expression = '6.000000'\nexpression = '6.000000'\n");

    // Inputs: every float but "result", newest first, then the formula.
    pOperator->SetValue<float>("a", 1.0f);
    pOperator->SetValue<float>("b", 1.0f);
    CUtlVector<CDmAttribute*> inputs, outputs;
    pOperator->GetInputAttributes(inputs);
    pOperator->GetOutputAttributes(outputs);
    // x is gone from the inputs although the formula still uses its kept value, and "spewresult"
    // is missing because it is a bool.
    ASSERT_EQ(inputs.Count(), 3);
    EXPECT_STREQ(inputs[0]->GetName(), "b");
    EXPECT_STREQ(inputs[1]->GetName(), "a");
    EXPECT_STREQ(inputs[2]->GetName(), "expr");
    ASSERT_EQ(outputs.Count(), 1);
    EXPECT_STREQ(outputs[0]->GetName(), "result");
}

// The operators look up what they drive at every run: an element destroyed with undo on is left alone
// by the next run, and comes back as it was when its destruction is undone.
TEST_F(ValueOperatorTest, DrivenElementsDestroyedWithUndoOnAreLeftAlone)
{
    // Each case supplies its own setup and reader, so one loop can treat a transform and a mesh
    // alike. make hands back the driven element and the edit through its two reference parameters.
    struct Case
    {
        const char* pName;
        // Makes the operator, the element it drives, and the edit of its input.
        std::function<CDmeOperator*(CDmElement*&, std::function<void()>&)> make;
        std::function<float(CDmElement*)> read;
    };
    const Case cases[] = {
        {"transform operator",
         [&](CDmElement*& pDriven, std::function<void()>& edit) {
             auto* pTransform = Make<CDmeTransform>("transform");
             auto* pOperator = Make<CDmeTransformOperator>("op");
             pOperator->SetValue<DmElementHandle_t>("transform", pTransform->GetHandle());
             pOperator->SetValue<float>("positionX", 1.0f);
             pDriven = pTransform;
             // The pointer is captured by value because the edit runs after make has returned,
             // when a reference to the local would be dangling.
             edit = [pOperator] { pOperator->SetValue<float>("positionX", 5.0f); };
             return pOperator;
         },
         [](CDmElement* p) { return static_cast<CDmeTransform*>(p)->GetPosition().x; }},
        {"morph operator",
         [&](CDmElement*& pDriven, std::function<void()>& edit) {
             auto* pMesh = Make<CDmeMesh>("mesh");
             pMesh->FindOrCreateDeltaState("smile");
             auto* pOperator = Make<CDmeMorphOperator>("morph");
             pOperator->SetValue<DmElementHandle_t>("mesh", pMesh->GetHandle());
             CDmElement* pWeight = Create("DmElement", "smile");
             pWeight->SetValue<float>("weight", 1.0f);
             // The weight element carries the delta state's name, which is how the operator
             // matches the two.
             CDmElementArrayRef<>(pOperator->FindAttribute("deltaStateWeights")).AddToTail(pWeight);
             pDriven = pMesh;
             edit = [pWeight] { pWeight->SetValue<float>("weight", 5.0f); };
             return pOperator;
         },
         [](CDmElement* p) { return p->GetValue<CUtlVector<Vector2D>>("deltaStateWeights")[0].x; }},
    };
    for (const Case& c : cases)
    {
        CDmElement* pDriven = nullptr;
        std::function<void()> edit;
        CUtlVector<CDmeOperator*> operators;
        operators.AddToTail(c.make(pDriven, edit));
        // This run happens with undo off, so the target's value of 1 is not part of what is undone
        // later.
        RunOperators(operators);
        EXPECT_EQ(c.read(pDriven), 1.0f) << c.pName;

        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("edit", "edit");
        g_pDataModel->DestroyElement(pDriven->GetHandle());
        // Raises the input from 1 to 5 after the destruction, so a run that still reached the
        // hidden element would have a different value to write.
        edit();
        // Runs while the undo step is still open, so a write to the destroyed element would fall
        // between its destruction and its return.
        RunOperators(operators);
        g_pDataModel->PopUndo();
        g_pDataModel->Undo();
        // The handle must lead to the same object as before, not to a copy; a failure stops here
        // because the reader below needs a living element.
        ASSERT_EQ(g_pDataModel->GetElement(pDriven->GetHandle()), pDriven) << c.pName;
        EXPECT_EQ(c.read(pDriven), 1.0f) << c.pName;
        // Switched off and emptied for the next case, whose setup must not be recorded.
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

}  // namespace
