/*
 * Checks how the combination operator turns control values into delta state weights on its
 * targets. A control's value is spread over its raw controls, a delta state named after several
 * raw controls multiplies their weights, and domination rules scale states down. The operator
 * works from mappings built from controls, rules and targets, so many tests edit one of those, run
 * the operator and compare weights, also across undo and redo. The fixture's helpers work on
 * m_pOperator, which a test must set before it uses them.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "elements/operators/dmecombinationoperator.h"
#include "platform/corert/platform.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

namespace
{

// One undo step around f.
void Block(const std::function<void()>& f)
{
    // PushUndo and PopUndo bracket f, so that one Undo takes back whatever f recorded, however
    // many edits it made.
    g_pDataModel->PushUndo("edit", "edit");
    f();
    g_pDataModel->PopUndo();
}
void Undo()
{
    g_pDataModel->Undo();
}
void Redo()
{
    g_pDataModel->Redo();
}

class CombinationOperatorTest : public ElementTest
{
protected:
    void TearDown() override
    {
        // The clock hook is global, and without this reset a later test would run on s_flNow. The
        // undo history goes next, because its steps refer to elements of this test.
        Plat_SetFloatTimeFunc(nullptr);
        g_pDataModel->ClearUndo();
        ElementTest::TearDown();
    }

    // Runs the operator through the framework; what it writes is not recorded.
    void Run()
    {
        // Recorded weights would come between an edit and its Undo, and Undo would then take back
        // the run instead of the edit.
        CUndoSuspendGuard guard;
        CUtlVector<CDmeOperator*> operators;
        operators.AddToTail(m_pOperator);
        RunOperators(operators);
    }
    // Makes a rule with one dominator and one suppressed name and appends it to the operator. The
    // names are those of raw controls, not of controls.
    CDmElement* Rule(const char* pDominator, const char* pSuppressed)
    {
        CDmElement* pRule = Create("DmeCombinationDominationRule", "rule");
        CDmArrayRef<CUtlString>(pRule->FindAttribute("dominators")).AddToTail(CUtlString(pDominator));
        CDmArrayRef<CUtlString>(pRule->FindAttribute("suppressed")).AddToTail(CUtlString(pSuppressed));
        CDmElementArrayRef<>(m_pOperator->FindAttribute("dominators")).AddToTail(pRule);
        return pRule;
    }
    static CDmArrayRef<CUtlString> Names(CDmElement* pElement, const char* pArray)
    {
        return CDmArrayRef<CUtlString>(pElement->FindAttribute(pArray));
    }

    // A control driving the raw controls, with the value set afterwards.
    int AddControl(const char* pName, const std::vector<const char*>& rawNames, const Vector& value,
                   bool bEyelid = false)
    {
        // A true last argument would also make a raw control of the control's own name. With false
        // the control starts empty, and rawNames alone decides what it drives.
        const int nControl = m_pOperator->FindOrCreateControl(pName, false, false);
        m_pOperator->GetControl(nControl)->SetValue<bool>("eyelid", bEyelid);
        for (const char* pRawName : rawNames)
            m_pOperator->AddRawControl(nControl, pRawName);
        // Set last because adding a second raw control resets a value that was never set.
        SetValue(nControl, value);
        return nControl;
    }
    // Both value arrays run parallel to the controls, so a control's index is also the index of
    // its value.
    void SetValue(int nControl, const Vector& value, const char* pArray = "controlValues")
    {
        CDmArrayRef<Vector>(m_pOperator->FindAttribute(pArray)).Set(nControl, value);
    }
    Vector GetValue(int nControl, const char* pArray = "controlValues")
    {
        return m_pOperator->FindAttribute(pArray)->GetValue<CUtlVector<Vector>>()[nControl];
    }
    CDmeMesh* AddMesh(const std::vector<const char*>& deltaNames)
    {
        // Delta states are made in the order given, so entry i of the mesh's weights belongs to
        // deltaNames[i].
        CDmeMesh* pMesh = Make<CDmeMesh>("mesh");
        for (const char* pName : deltaNames)
            pMesh->FindOrCreateDeltaState(pName);
        return pMesh;
    }
    static std::vector<Vector2D> Weights(const CDmeMesh* pMesh, const char* pName = "deltaStateWeights")
    {
        const CUtlVector<Vector2D>& values = pMesh->FindAttribute(pName)->GetValue<CUtlVector<Vector2D>>();
        // Answers a copy, which lets a test keep the weights from before a step and compare them
        // after it.
        return std::vector<Vector2D>(values.begin(), values.end());
    }

    CDmeCombinationOperator* m_pOperator = nullptr;
};

::testing::AssertionResult WeightsNear(const std::vector<Vector2D>& actual, const std::vector<Vector2D>& expected)
{
    // Comparing the sizes first also keeps the loop below inside both vectors.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " weights, " << expected.size() << " expected";
    for (size_t i = 0; i < actual.size(); ++i)
    {
        if (std::fabs(actual[i].x - expected[i].x) > 1e-5f || std::fabs(actual[i].y - expected[i].y) > 1e-5f)
            return ::testing::AssertionFailure() << "weight " << i << ": (" << actual[i].x << ", " << actual[i].y
                                                 << ") against (" << expected[i].x << ", " << expected[i].y << ")";
    }
    return ::testing::AssertionSuccess();
}

// Each raw control's weight, seen through a delta state named after it alone.
TEST_F(CombinationOperatorTest, RawControlWeights)
{
    struct Case
    {
        const char* pWhat;
        std::vector<const char*> rawNames;
        bool bEyelid;
        // x and y are weighed independently and give x and y of the weights. z matters in the rows
        // with three raw controls and in the eyelid row.
        Vector value;
        std::vector<Vector2D> weights;  // per raw control
    };
    // With two raw controls 0.5 is neutral: 0.25 gives the first 1 - 0.25 / 0.5 = 0.5, and 0.75
    // gives the second (0.75 - 0.5) / 0.5 = 0.5. With three, z picks the level: 0 the first, 0.5
    // the second, and 0.75 splits evenly between the upper two, so x = 0.8 gives 0.4 to each. An
    // eyelid splits by z: x = 1 and z = 0.25 give 0.75 and 0.25. A value out of range does not
    // saturate: 11 gives 0.
    const Case cases[] = {
        {"one raw control", {"a"}, false, Vector(0.3f, 0.7f, 0.5f), {Vector2D(0.3f, 0.7f)}},
        {"one raw control, out of range", {"a"}, false, Vector(-0.5f, 11.0f, 0), {Vector2D(0, 0)}},
        {"two below the middle", {"a", "b"}, false, Vector(0.25f, 0.25f, 0), {Vector2D(0.5f, 0.5f), Vector2D(0, 0)}},
        {"two above the middle", {"a", "b"}, false, Vector(0.75f, 0.75f, 0), {Vector2D(0, 0), Vector2D(0.5f, 0.5f)}},
        {"two in the middle", {"a", "b"}, false, Vector(0.5f, 0.5f, 0), {Vector2D(0, 0), Vector2D(0, 0)}},
        {"three levels, bottom", {"a", "b", "c"}, false, Vector(0.8f, 0.4f, 0), {Vector2D(0.8f, 0.4f), Vector2D(0, 0), Vector2D(0, 0)}},
        {"three levels, middle", {"a", "b", "c"}, false, Vector(0.8f, 0.4f, 0.5f), {Vector2D(0, 0), Vector2D(0.8f, 0.4f), Vector2D(0, 0)}},
        {"three levels, between", {"a", "b", "c"}, false, Vector(0.8f, 0.4f, 0.75f), {Vector2D(0, 0), Vector2D(0.4f, 0.2f), Vector2D(0.4f, 0.2f)}},
        {"eyelid", {"a", "b"}, true, Vector(1, 0.5f, 0.25f), {Vector2D(0.75f, 0.375f), Vector2D(0.25f, 0.125f)}},
    };
    for (const Case& c : cases)
    {
        m_pOperator = Make<CDmeCombinationOperator>();
        AddControl("control", c.rawNames, c.value, c.bEyelid);
        CDmeMesh* pMesh = AddMesh(c.rawNames);
        m_pOperator->AddTarget(pMesh);
        m_pOperator->Operate();
        EXPECT_TRUE(WeightsNear(Weights(pMesh), c.weights)) << c.pWhat;
        // Lag is not switched on here, so the lagged weights repeat the plain ones.
        EXPECT_TRUE(WeightsNear(Weights(pMesh, "deltaStateWeightsLagged"), c.weights)) << c.pWhat;
    }
}

// A state's weight is the product of its raw controls' weights: a = 1 and b = 0.5 give 0.5 for
// "a_b". A dominator multiplies that by one minus its own weight when the state contains the
// suppressed raw control.
TEST_F(CombinationOperatorTest, CorrectivesMultiplyTheirRawControlsAndYieldToDominators)
{
    m_pOperator = Make<CDmeCombinationOperator>();
    AddControl("a", {"a"}, Vector(1, 1, 0));
    AddControl("b", {"b"}, Vector(0.5f, 0.5f, 0));
    const int nC = AddControl("c", {"c"}, Vector(1, 1, 0));
    CDmeMesh* pMesh = AddMesh({"a_b", "c", "b_a_x"});
    m_pOperator->AddTarget(pMesh);
    m_pOperator->Operate();
    // "a_b_x" names no raw control x: it keeps its weight.
    EXPECT_TRUE(WeightsNear(Weights(pMesh), {Vector2D(0.5f, 0.5f), Vector2D(1, 1), Vector2D(0, 0)}));

    CDmElement* pRule = Create("DmeCombinationDominationRule", "rule");
    // Names are matched without regard to case, so "C" means raw control c.
    CDmArrayRef<CUtlString>(pRule->FindAttribute("dominators")).AddToTail(CUtlString("C"));
    CDmElement* pUnknown = Create("DmeCombinationDominationRule", "unknown");
    CDmArrayRef<CUtlString>(pUnknown->FindAttribute("dominators")).AddToTail(CUtlString("c"));
    // No raw control has this name; such a rule must not disturb the other one.
    CDmArrayRef<CUtlString>(pUnknown->FindAttribute("suppressed")).AddToTail(CUtlString("zzz"));
    CDmElementArrayRef<>(m_pOperator->FindAttribute("dominators")).AddToTail(pRule);
    CDmElementArrayRef<>(m_pOperator->FindAttribute("dominators")).AddToTail(pUnknown);
    m_pOperator->Resolve();
    // With the flags cleared, the dirty flag checked below must stem from the rule's edit.
    m_pOperator->ClearChangedFlags();

    // The rule's own edit reaches the operator, whose next resolve takes it in.
    CDmArrayRef<CUtlString>(pRule->FindAttribute("suppressed")).AddToTail(CUtlString("a"));
    EXPECT_TRUE(m_pOperator->FindAttribute("dominators")->IsFlagSet(FATTRIB_DIRTY));
    m_pOperator->Resolve();
    m_pOperator->Operate();
    EXPECT_TRUE(WeightsNear(Weights(pMesh), {Vector2D(0, 0), Vector2D(1, 1), Vector2D(0, 0)}));
    // With c at (0.5, 0.25) the state "a_b" gets 0.5 * (1 - 0.5) = 0.25 in x and 0.5 * (1 - 0.25)
    // = 0.375 in y. A changed value needs no new Resolve.
    SetValue(nC, Vector(0.5f, 0.25f, 0));
    m_pOperator->Operate();
    EXPECT_TRUE(WeightsNear(Weights(pMesh), {Vector2D(0.25f, 0.375f), Vector2D(0.5f, 0.25f), Vector2D(0, 0)}));
}

TEST_F(CombinationOperatorTest, AddingRawControlsResetsOnlyValuesNeverSet)
{
    m_pOperator = Make<CDmeCombinationOperator>();
    const int nControl = m_pOperator->FindOrCreateControl("brow", false, false);
    // The lookup ignores case and answers the existing control instead of making a second one.
    EXPECT_EQ(m_pOperator->FindOrCreateControl("BROW", true, false), nControl);
    EXPECT_EQ(GetValue(nControl), Vector(0, 0, 0.5f));
    m_pOperator->AddRawControl(nControl, "up");
    EXPECT_EQ(GetValue(nControl), Vector(0, 0, 0.5f));
    // The neutral value depends on the number of raw controls: 0 for one, 0.5 for two. An
    // untouched value moves along, so the control still gives no weight.
    m_pOperator->AddRawControl(nControl, "down");
    EXPECT_EQ(GetValue(nControl), Vector(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(GetValue(nControl, "controlValuesLagged"), Vector(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(m_pOperator->FindRawControl("DOWN"), 1);

    // A raw control name is used once in the whole operator.
    const int nOther = m_pOperator->FindOrCreateControl("jaw", false, true);
    // The true in the call above made a raw control of the control's own name. It comes after "up"
    // and "down", hence index 2.
    EXPECT_EQ(m_pOperator->FindRawControl("jaw"), 2);
    CLogCapture log;
    // The check spans controls and ignores case, so "Up" collides with the other control's "up"
    // and nothing is added.
    m_pOperator->AddRawControl(nOther, "Up");
    EXPECT_EQ(log.Warnings(), "Attempted to add the same remapped control \"Up\" twice!\n");
    EXPECT_EQ(m_pOperator->GetControl(nOther)->RawControlCount(), 1);
    EXPECT_EQ(m_pOperator->GetRawControlCount(), 3);

    // Values read from a file stay what they are.
    m_pOperator->OnElementUnserialized();
    SetValue(nOther, Vector(0.2f, 0.2f, 0.5f));
    // This is the jaw's second raw control, which would move an untouched value to 0.5.
    m_pOperator->AddRawControl(nOther, "chin");
    EXPECT_EQ(GetValue(nOther), Vector(0.2f, 0.2f, 0.5f));
}

TEST_F(CombinationOperatorTest, DeltaStateNamesParseIntoRawControls)
{
    m_pOperator = Make<CDmeCombinationOperator>();
    AddControl("ab", {"a", "b"}, Vector(0, 0, 0));
    struct Case
    {
        const char* pName;
        std::vector<int> rawIndices;
    };
    // Raw control a has index 0 and b index 1. A name is split at underscores, and the indices
    // keep the name's order, repeats included. One unknown or empty part voids the whole name, so
    // "a_x" gives no index at all rather than the one for a.
    const Case cases[] = {
        {"a", {0}}, {"A_b", {0, 1}}, {"b_a", {1, 0}}, {"a_a", {0, 0}},
        {"a_a_b", {}},  // more parts than raw controls
        {"a_x", {}}, {"a_", {}}, {"", {}},
    };
    for (const Case& c : cases)
    {
        CUtlVector<int> indices;
        EXPECT_EQ(m_pOperator->ParseDeltaStateName(c.pName, indices), int(c.rawIndices.size())) << c.pName;
        EXPECT_EQ(std::vector<int>(indices.begin(), indices.end()), c.rawIndices) << c.pName;
    }
}

TEST_F(CombinationOperatorTest, TargetsWithoutRoomForEveryDeltaStateGetNoWeights)
{
    m_pOperator = Make<CDmeCombinationOperator>();
    AddControl("a", {"a"}, Vector(1, 1, 0));
    CDmeMesh* pShort = AddMesh({"a", "a_a"});
    // Takes the second weight away, leaving two delta states with room for one weight.
    CDmArrayAttributeOp<Vector2D>(pShort->FindAttribute("deltaStateWeights")).RemoveMultiple(1, 1);
    CDmElement* pPlain = Create("DmElement", "plain");
    m_pOperator->AddTarget(pShort);
    m_pOperator->AddTarget(pPlain);
    m_pOperator->AddTarget(nullptr);
    m_pOperator->Operate();
    // By its raw control, state a would weigh 1. The target is passed over as a whole, so its
    // remaining weight stays 0 and it adds nothing to the outputs either.
    EXPECT_EQ(Weights(pShort), std::vector<Vector2D>{Vector2D(0, 0)});
    CUtlVector<CDmAttribute*> outputs;
    m_pOperator->GetOutputAttributes(outputs);
    EXPECT_EQ(outputs.Count(), 0);
    // Two rather than three, because adding the null target had no effect.
    EXPECT_EQ(m_pOperator->FindAttribute("targets")->GetValue<CUtlVector<DmElementHandle_t>>().Count(), 2);

    CUtlVector<CDmAttribute*> inputs;
    m_pOperator->GetInputAttributes(inputs);
    ASSERT_EQ(inputs.Count(), 2);
    EXPECT_STREQ(inputs[0]->GetName(), "controlValues");
    EXPECT_STREQ(inputs[1]->GetName(), "controlValuesLagged");
}

// Kept outside the test because the clock function captures nothing.
double s_flNow = 0.0;

TEST_F(CombinationOperatorTest, LaggedValuesFollowTheClock)
{
    Plat_SetFloatTimeFunc([] { return s_flNow; });
    m_pOperator = Make<CDmeCombinationOperator>();
    const int nControl = AddControl("a", {"a"}, Vector(1, 1, 0.5f));
    // The control stands at 1 and its lagged value at 0, so the two outputs differ once lag is on.
    SetValue(nControl, Vector(0, 0, 0.5f), "controlValuesLagged");
    CDmeMesh* pMesh = AddMesh({"a"});
    m_pOperator->AddTarget(pMesh);

    // Without lag the lagged output repeats the plain one and the lagged values stay.
    s_flNow = 100.0;
    m_pOperator->Operate();
    EXPECT_EQ(Weights(pMesh, "deltaStateWeightsLagged"), std::vector<Vector2D>{Vector2D(1, 1)});
    EXPECT_EQ(GetValue(nControl, "controlValuesLagged"), Vector(0, 0, 0.5f));

    m_pOperator->SetValue<bool>("usesLaggedValues", true);
    m_pOperator->Operate();  // the first update starts the clock
    EXPECT_EQ(GetValue(nControl, "controlValuesLagged"), Vector(0, 0, 0.5f));
    EXPECT_EQ(Weights(pMesh), std::vector<Vector2D>{Vector2D(1, 1)});
    EXPECT_EQ(Weights(pMesh, "deltaStateWeightsLagged"), std::vector<Vector2D>{Vector2D(0, 0)});

    s_flNow = 100.033;
    m_pOperator->Operate();
    const Vector lagged = GetValue(nControl, "controlValuesLagged");
    // In the 0.033 seconds since the first update the lagged x has gone 0.2 of the way from 0 to
    // 1. z was equal in both arrays from the start and must not drift.
    EXPECT_NEAR(lagged.x, 0.2f, 1e-4f);
    EXPECT_NEAR(lagged.z, 0.5f, 1e-6f);
    EXPECT_TRUE(WeightsNear(Weights(pMesh, "deltaStateWeightsLagged"), {Vector2D(lagged.x, lagged.y)}));
}

TEST_F(CombinationOperatorTest, MayaOperatorIsItsOwnTarget)
{
    // This operator has delta states and weight arrays of its own and starts with itself in
    // targets. The test fills the arrays by hand, where a mesh gets them through
    // FindOrCreateDeltaState.
    m_pOperator = Make<CDmeMayaCombinationOperator>();
    EXPECT_EQ(m_pOperator->FindAttribute("targets")->GetValue<CUtlVector<DmElementHandle_t>>()[0],
              m_pOperator->GetHandle());
    AddControl("a", {"a"}, Vector(0.5f, 0.25f, 0));
    CDmElementArrayRef<>(m_pOperator->FindAttribute("deltaStates")).AddToTail(Create("DmElement", "a"));
    // The one delta state needs a weight to go with it, since a target with too few weights is
    // passed over.
    CDmArrayRef<Vector2D>(m_pOperator->FindAttribute("deltaStateWeights")).EnsureCount(1);
    CDmArrayRef<Vector2D>(m_pOperator->FindAttribute("deltaStateWeightsLagged")).EnsureCount(1);
    m_pOperator->Resolve();
    m_pOperator->Operate();
    EXPECT_EQ(m_pOperator->FindAttribute("deltaStateWeights")->GetValue<CUtlVector<Vector2D>>()[0],
              Vector2D(0.5f, 0.25f));
    CUtlVector<CDmAttribute*> outputs;
    m_pOperator->GetOutputAttributes(outputs);
    ASSERT_EQ(outputs.Count(), 2);
    EXPECT_EQ(outputs[0]->GetOwner(), m_pOperator);
}

// After a load the mappings are rebuilt from the file's controls and targets.
TEST_F(CombinationOperatorTest, OperatorsReadFromAFileDriveTheirTargets)
{
    CDmElement* pRoot = Create("DmElement", "root");
    m_pOperator = Make<CDmeCombinationOperator>("combinationOperator");
    // x = 0.75 lies above the middle and gives b 0.5, and y = 0.25 lies below it and gives a 0.5.
    // The expected weights therefore cross over: (0, 0.5) for a and (0.5, 0) for b.
    AddControl("a", {"a", "b"}, Vector(0.75f, 0.25f, 0));
    CDmeMesh* pMesh = AddMesh({"a", "b"});
    m_pOperator->AddTarget(pMesh);
    pRoot->SetValue<DmElementHandle_t>("combinationOperator", m_pOperator->GetHandle());
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr);
        auto* pOperator = pRead->FindAttribute("combinationOperator")->GetValueElement<CDmeCombinationOperator>();
        ASSERT_NE(pOperator, nullptr);
        // Called with no Resolve before it, so the mappings must already be there or be built by
        // the operator itself.
        pOperator->Operate();
        // The weights are looked up on the target that the read operator refers to, not on pMesh,
        // which belongs to the original.
        const CDmeMesh* pReadMesh = GetElement<CDmeMesh>(
            pOperator->FindAttribute("targets")->GetValue<CUtlVector<DmElementHandle_t>>()[0]);
        ASSERT_NE(pReadMesh, nullptr);
        EXPECT_TRUE(WeightsNear(Weights(pReadMesh), {Vector2D(0, 0.5f), Vector2D(0.5f, 0)})) << pEncoding;
    }
}

// Negative, so it cannot be confused with an expected weight, which is 0 or more.
constexpr float kKept = -1.0f;  // the weight stays what it was

// Compares weights with the expected ones, kKept entries against the weights before.
::testing::AssertionResult WeightsAre(const std::vector<Vector2D>& actual, const std::vector<float>& expected,
                                      const std::vector<Vector2D>& before)
{
    std::vector<Vector2D> wanted;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // An entry past the end of before, as on a first run with no earlier weights, counts as 0.
        const Vector2D kept = i < before.size() ? before[i] : Vector2D(0, 0);
        wanted.push_back(expected[i] == kKept ? kept : Vector2D(expected[i], expected[i]));
    }
    // Weights beyond the expected ones are left out of the comparison; too few still fail on the
    // size check in WeightsNear.
    return WeightsNear(std::vector<Vector2D>(actual.begin(), actual.begin() + std::min(actual.size(), wanted.size())),
                       wanted);
}

// An edit the operator must take in by itself, with the weights before and after it.
struct EditCase
{
    const char* pName;
    std::function<void()> edit;
    // One entry per delta state, standing for both x and y.
    std::vector<float> before, after;
};

// Edit, undo, redo, undo, redo, the framework running the operator after each step: the weights are
// c.after while the edit stands, c.before otherwise.
void ExpectEditCycle(const EditCase& c, const std::function<void()>& run,
                     const std::function<std::vector<Vector2D>()>& weights)
{
    g_pDataModel->SetUndoEnabled(true);
    // Steps 0, 2 and 4 leave the edit in place, and 1 and 3 leave it undone, which is what i % 2
    // picks below.
    const std::function<void()> steps[] = {[&] { Block(c.edit); }, Undo, Redo, Undo, Redo};
    for (int i = 0; i < 5; ++i)
    {
        // Taken anew before each step, since kKept means unchanged by this step and not by the
        // whole cycle.
        const std::vector<Vector2D> before = weights();
        steps[i]();
        run();
        EXPECT_TRUE(WeightsAre(weights(), i % 2 ? c.before : c.after, before)) << c.pName << ", step " << i;
    }
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->ClearUndo();
}

// A rule edited on its own makes the operator resolve again.
TEST_F(CombinationOperatorTest, DominationRuleEditsReachTheWeights)
{
    // Captured by reference, so the edits act on the rule made for the current case in the loop
    // below.
    CDmElement* pRule = nullptr;
    // The rule "c over b" holds b at 0 while c is 1. A state has to contain the rule's suppressed
    // names together: with b and a both listed, neither state a nor state b matches, and both
    // weigh 1. A separate rule for a does hold it at 0. A rule without dominators has no effect.
    const EditCase cases[] = {
        {"suppressed name replaced", [&] { Names(pRule, "suppressed").Set(0, CUtlString("a")); }, {1, 0}, {0, 1}},
        {"suppressed name added", [&] { Names(pRule, "suppressed").AddToTail(CUtlString("a")); }, {1, 0}, {1, 1}},
        {"dominators emptied", [&] { CDmArrayAttributeOp<CUtlString>(pRule->FindAttribute("dominators")).RemoveAll(); }, {1, 0}, {1, 1}},
        {"rule taken off the operator", [&] { CDmElementArrayRef<>(m_pOperator->FindAttribute("dominators")).Remove(0); },
         {1, 0}, {1, 1}},
        {"second rule", [&] { Rule("c", "a"); }, {1, 0}, {0, 0}},
    };
    for (const EditCase& c : cases)
    {
        m_pOperator = Make<CDmeCombinationOperator>();
        for (const char* pName : {"a", "b", "c"})
            AddControl(pName, {pName}, Vector(1, 1, 0.5f));
        pRule = Rule("c", "b");
        CDmeMesh* pMesh = AddMesh({"a", "b"});
        m_pOperator->AddTarget(pMesh);
        Run();
        EXPECT_TRUE(WeightsAre(Weights(pMesh), c.before, {})) << c.pName;
        ExpectEditCycle(c, [&] { Run(); }, [&] { return Weights(pMesh); });
    }
}

// Raw controls come from the controls' own attributes: an edit of a control reaches the operator,
// whose mappings follow the raw controls' new places.
TEST_F(CombinationOperatorTest, RawControlEditsReachTheWeights)
{
    CDmElement* pA = nullptr;
    // With one raw control, A1 takes 0.25 as it is. A second one moves the neutral point to 0.5,
    // so A1 gets 1 - 0.25 / 0.5 = 0.5, while B keeps 0.75 although its raw control moved from
    // index 1 to 2. After the renaming no raw control matches state A1, so its old weight stays.
    // An eyelid with one raw control gets 0.25 * (1 - 0.25) = 0.1875.
    const EditCase cases[] = {
        {"raw control added to an earlier control", [&] { m_pOperator->AddRawControl(0, "A2"); }, {0.25f, 0, 0.75f},
         {0.5f, 0, 0.75f}},
        {"raw control name appended to the control",
         [&] {
             Names(pA, "rawControlNames").AddToTail(CUtlString("A2"));
             // wrinkleScales runs parallel to rawControlNames, so both grow within the same undo
             // step.
             CDmArrayRef<float>(pA->FindAttribute("wrinkleScales")).AddToTail(0.0f);
         },
         {0.25f, 0, 0.75f}, {0.5f, 0, 0.75f}},
        {"raw control renamed", [&] { Names(pA, "rawControlNames").Set(0, CUtlString("A2")); }, {0.25f, kKept, 0.75f},
         {kKept, 0.25f, 0.75f}},
        {"eyelid switched on", [&] { pA->SetValue<bool>("eyelid", true); }, {0.25f, 0, 0.75f}, {0.1875f, 0, 0.75f}},
    };
    for (const EditCase& c : cases)
    {
        m_pOperator = Make<CDmeCombinationOperator>();
        AddControl("A", {"A1"}, Vector(0.25f, 0.25f, 0.25f));
        AddControl("B", {"B"}, Vector(0.75f, 0.75f, 0.5f));
        pA = m_pOperator->GetControl(0);
        CDmeMesh* pMesh = AddMesh({"A1", "A2", "B"});
        m_pOperator->AddTarget(pMesh);
        Run();
        EXPECT_TRUE(WeightsAre(Weights(pMesh), {0.25f, 0, 0.75f}, {})) << c.pName;
        ExpectEditCycle(c, [&] { Run(); }, [&] { return Weights(pMesh); });
    }
}

// A control's value is reset by a new raw control only while it is the value the control was made with.
TEST_F(CombinationOperatorTest, NewRawControlsResetOnlyUntouchedValues)
{
    const Vector set(0.2f, 0.3f, 0.4f);
    struct Case
    {
        const char* pName;
        std::function<CDmeCombinationOperator*(CDmeCombinationOperator*)> prepare;  // the operator to add to
        Vector one, two;  // after one and after two raw controls
    };
    // An untouched value follows the number of raw controls, and undoing a set makes it untouched
    // again. Values in a loaded or copied operator count as set even when they equal the initial
    // ones, so they remain at (0, 0, 0.5) after the second raw control.
    const Case cases[] = {
        {"never set", [](CDmeCombinationOperator* p) { return p; }, Vector(0, 0, 0.5f), Vector(0.5f, 0.5f, 0.5f)},
        {"set by the user",
         [&](CDmeCombinationOperator* p) {
             CDmArrayRef<Vector>(p->FindAttribute("controlValues")).Set(0, set);
             CDmArrayRef<Vector>(p->FindAttribute("controlValuesLagged")).Set(0, set);
             return p;
         },
         set, set},
        {"set, then undone",
         [&](CDmeCombinationOperator* p) {
             // Undo is on for this one edit, so the undo step holds the two value changes and not
             // the making of the control.
             g_pDataModel->SetUndoEnabled(true);
             Block([&] {
                 CDmArrayRef<Vector>(p->FindAttribute("controlValues")).Set(0, set);
                 CDmArrayRef<Vector>(p->FindAttribute("controlValuesLagged")).Set(0, set);
             });
             Undo();
             g_pDataModel->SetUndoEnabled(false);
             return p;
         },
         Vector(0, 0, 0.5f), Vector(0.5f, 0.5f, 0.5f)},
        {"read from a file",
         [&](CDmeCombinationOperator* p) {
             CDmElement* pRead = SaveAndReload(p, "keyvalues2");
             return pRead ? dynamic_cast<CDmeCombinationOperator*>(pRead) : nullptr;
         },
         Vector(0, 0, 0.5f), Vector(0, 0, 0.5f)},
        {"copied", [](CDmeCombinationOperator* p) { return dynamic_cast<CDmeCombinationOperator*>(p->Copy()); },
         Vector(0, 0, 0.5f), Vector(0, 0, 0.5f)},
    };
    for (const Case& c : cases)
    {
        CDmeCombinationOperator* pMade = Make<CDmeCombinationOperator>();
        pMade->FindOrCreateControl("brow", false, false);
        m_pOperator = c.prepare(pMade);
        ASSERT_NE(m_pOperator, nullptr) << c.pName;
        // The checks below use index 0, so the prepared operator must have brought its one control
        // along.
        ASSERT_EQ(m_pOperator->GetControlCount(), 1) << c.pName;
        m_pOperator->AddRawControl(0, "up");
        EXPECT_EQ(GetValue(0), c.one) << c.pName;
        EXPECT_EQ(GetValue(0, "controlValuesLagged"), c.one) << c.pName;
        m_pOperator->AddRawControl(0, "down");
        EXPECT_EQ(GetValue(0), c.two) << c.pName;
        EXPECT_EQ(GetValue(0, "controlValuesLagged"), c.two) << c.pName;
        g_pDataModel->ClearUndo();
    }
}

// What the mappings are built from may change under the operator without its knowing: targets, their
// delta states, and controls, rules and targets destroyed with undo on. Each run drives every control
// to a new value v: a free delta state then weighs v, one its rule suppresses v (1 - v). The operator
// runs through the framework, and under a host that calls nothing but Operate.
TEST_F(CombinationOperatorTest, WeightsFollowTargetsAndDestroyedElements)
{
    // Both hosts suspend undo around the run. The second leaves out whatever else the framework
    // calls, so Operate itself must notice that the mappings are out of date.
    const std::pair<const char*, std::function<void()>> hosts[] = {
        {"framework", [&] { Run(); }},
        {"Operate alone",
         [&] {
             CUndoSuspendGuard guard;
             m_pOperator->Operate();
         }},
    };
    // Markers like kKept, negative to stay clear of real weights. The expect function below turns
    // them into numbers once v is known.
    constexpr float kFree = -2.0f;
    constexpr float kSuppressed = -3.0f;
    CDmeMesh* pMesh = nullptr;
    CDmeMesh* pOther = nullptr;
    CDmElement* pRule = nullptr;
    // Entries 0 to 3 are delta states of pMesh, and entry 4 is state a of pOther. State x names no
    // raw control and keeps its weight until it is renamed to C. A destroyed target gets no new
    // weights, so its entries are kept. Destroying control c takes away the rule's dominator,
    // which frees b just as destroying the rule does.
    const EditCase cases[] = {
        {"target appended to the array", [&] { CDmElementArrayRef<>(m_pOperator->FindAttribute("targets")).AddToTail(pOther); },
         {kFree, kSuppressed, kKept, kKept, kKept}, {kFree, kSuppressed, kKept, kKept, kFree}},
        {"target added", [&] { m_pOperator->AddTarget(pOther); }, {kFree, kSuppressed, kKept, kKept, kKept},
         {kFree, kSuppressed, kKept, kKept, kFree}},
        {"target destroyed", [&] { g_pDataModel->DestroyElement(pMesh->GetHandle()); },
         {kFree, kSuppressed, kKept, kKept, kKept}, {kKept, kKept, kKept, kKept, kKept}},
        {"delta state added", [&] { pMesh->FindOrCreateDeltaState("c"); }, {kFree, kSuppressed, kKept, 0, kKept},
         {kFree, kSuppressed, kKept, kFree, kKept}},
        {"delta state renamed", [&] { pMesh->GetDeltaState(2)->SetName("C"); }, {kFree, kSuppressed, kKept, kKept, kKept},
         {kFree, kSuppressed, kFree, kKept, kKept}},
        {"rule destroyed", [&] { g_pDataModel->DestroyElement(pRule->GetHandle()); },
         {kFree, kSuppressed, kKept, kKept, kKept}, {kFree, kFree, kKept, kKept, kKept}},
        {"control destroyed", [&] { g_pDataModel->DestroyElement(m_pOperator->GetControl(2)->GetHandle()); },
         {kFree, kSuppressed, kKept, kKept, kKept}, {kFree, kFree, kKept, kKept, kKept}},
    };
    // Room for four delta states of the target (a missing one weighs 0), then the other mesh's one.
    const auto weights = [&] {
        // pMesh is read even while it is destroyed, which relies on the undo history still holding
        // the element.
        std::vector<Vector2D> all = Weights(pMesh);
        all.resize(4, Vector2D(0, 0));
        all.push_back(Weights(pOther)[0]);
        return all;
    };
    const auto expect = [](const std::vector<float>& kinds, float v) {
        std::vector<float> expected;
        // b and its dominator c both stand at v, hence v * (1 - v) for a suppressed state. The
        // entries 0 and kKept pass through as they are.
        for (float kind : kinds)
            expected.push_back(kind == kFree ? v : kind == kSuppressed ? v * (1 - v) : kind);
        return expected;
    };
    for (const auto& [pHost, run] : hosts)
    {
        for (const EditCase& c : cases)
        {
            m_pOperator = Make<CDmeCombinationOperator>();
            for (const char* pName : {"a", "b", "c"})
                AddControl(pName, {pName}, Vector(0, 0, 0.5f));
            pRule = Rule("c", "b");
            pMesh = AddMesh({"a", "b", "x"});
            pOther = AddMesh({"a"});
            m_pOperator->AddTarget(pMesh);

            g_pDataModel->SetUndoEnabled(true);
            // The empty first step checks the untouched setup and shifts the parity compared with
            // ExpectEditCycle: here the odd steps have the edit in place.
            const std::function<void()> steps[] = {[] {}, [&] { Block(c.edit); }, Undo, Redo, Undo, Redo};
            for (int i = 0; i < 6; ++i)
            {
                const std::vector<Vector2D> before = weights();
                steps[i]();
                // v runs from 0.1 to 0.6, so a weight left over from the step before cannot pass
                // for a new one. At v = 0.2 a free state weighs 0.2 and a suppressed one 0.2 * 0.8
                // = 0.16.
                const float v = 0.1f * float(i + 1);
                {
                    // A recorded value change would come between the edit and its Undo.
                    CUndoSuspendGuard guard;
                    for (int k = 0; k < 3; ++k)
                        SetValue(k, Vector(v, v, 0.5f));
                }
                run();
                EXPECT_TRUE(WeightsAre(weights(), expect(i % 2 ? c.after : c.before, v), before))
                    << pHost << ", " << c.pName << ", step " << i;
            }
            g_pDataModel->SetUndoEnabled(false);
            g_pDataModel->ClearUndo();
        }
    }
}

// An operator destroyed with undo on hears nothing of its controls and rules: edits made to them
// meanwhile, without undo, reach its weights once undo brings it back. Controls A (raw control a) and
// C (c), the rule "c dominates b", delta states a, b and c; the weights are read at control values
// (0.5, 0.5, 0.25) after the operator comes back.
TEST_F(CombinationOperatorTest, EditsMadeWhileTheOperatorIsHiddenReachItWhenUndoBringsItBack)
{
    CDmElement* pRule = nullptr;
    struct Case
    {
        const char* pName;
        std::function<void()> edit;
        std::vector<float> expected;
    };
    // At the final values both raw controls weigh 0.5. Renamed to b, the first one is dominated by
    // c and gives state b 0.5 * (1 - 0.5) = 0.25, while state a keeps the 1 it had. The eyelid
    // gives a 0.5 * (1 - 0.25) = 0.375. With the rule turned on a, that state gets 0.25 instead.
    const Case cases[] = {
        {"raw control renamed", [&] { Names(m_pOperator->GetControl(0), "rawControlNames").Set(0, CUtlString("b")); },
         {kKept, 0.25f, 0.5f}},
        {"eyelid switched on", [&] { m_pOperator->GetControl(0)->SetValue<bool>("eyelid", true); }, {0.375f, 0, 0.5f}},
        {"rule suppresses another", [&] { Names(pRule, "suppressed").Set(0, CUtlString("a")); }, {0.25f, 0, 0.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        m_pOperator = Make<CDmeCombinationOperator>();
        AddControl("A", {"a"}, Vector(1, 1, 0.5f));
        AddControl("C", {"c"}, Vector(1, 1, 0.5f));
        pRule = Rule("c", "b");
        CDmeMesh* pMesh = AddMesh({"a", "b", "c"});
        m_pOperator->AddTarget(pMesh);
        Run();
        const std::vector<Vector2D> before = Weights(pMesh);
        ASSERT_TRUE(WeightsAre(before, {1, 0, 1}, {}));

        g_pDataModel->SetUndoEnabled(true);
        // The destruction is the one recorded step, so the Undo below brings back the operator and
        // leaves the edit alone.
        Block([&] { g_pDataModel->DestroyElement(m_pOperator->GetHandle()); });
        g_pDataModel->SetUndoEnabled(false);
        // The edits that go through m_pOperator reach a destroyed operator here, which works while
        // the undo history holds it. ClearUndo must therefore wait until the operator is back.
        c.edit();
        g_pDataModel->SetUndoEnabled(true);
        Undo();
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        for (int k = 0; k < 2; ++k)
            SetValue(k, Vector(0.5f, 0.5f, 0.25f));
        Run();
        // kKept compares with the weights from before the destruction, so the renamed case expects
        // 1 for state a.
        EXPECT_TRUE(WeightsAre(Weights(pMesh), c.expected, before));
    }
}

// A copy and an operator read from a file build their mappings by themselves when the framework first
// runs them.
TEST_F(CombinationOperatorTest, CopiedAndReadOperatorsDriveTheirTargets)
{
    CDmElement* pRoot = Create("DmElement", "root");
    CDmeCombinationOperator* pMade = Make<CDmeCombinationOperator>("combinationOperator");
    m_pOperator = pMade;
    // At the middle both raw controls weigh 0, so the 0.5 weights expected at the end must come
    // from the value set after copying or reading.
    AddControl("a", {"a", "b"}, Vector(0.5f, 0.5f, 0));
    pMade->AddTarget(AddMesh({"a", "b"}));
    pRoot->SetValue<DmElementHandle_t>("combinationOperator", pMade->GetHandle());
    struct Case
    {
        const char* pName;
        std::function<CDmElement*()> make;
    };
    const Case cases[] = {
        {"copied", [&] { return pMade->Copy(); }},
        {"read", [&] {
             CDmElement* pRead = SaveAndReload(pRoot, "binary");
             return pRead ? pRead->FindAttribute("combinationOperator")->GetValueElement<CDmElement>() : nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        // From here the helpers work on the copied or read operator. A failed read comes out of
        // the dynamic_cast as null.
        m_pOperator = dynamic_cast<CDmeCombinationOperator*>(c.make());
        ASSERT_NE(m_pOperator, nullptr) << c.pName;
        SetValue(0, Vector(0.25f, 0.75f, 0));
        Run();
        // Found through the operator's own targets, so the check does not depend on which mesh a
        // copy drives.
        const CDmeMesh* pMesh = GetElement<CDmeMesh>(
            m_pOperator->FindAttribute("targets")->GetValue<CUtlVector<DmElementHandle_t>>()[0]);
        ASSERT_NE(pMesh, nullptr) << c.pName;
        // x = 0.25 gives a 1 - 0.25 / 0.5 = 0.5, and y = 0.75 gives b (0.75 - 0.5) / 0.5 = 0.5.
        EXPECT_TRUE(WeightsNear(Weights(pMesh), {Vector2D(0.5f, 0), Vector2D(0, 0.5f)})) << c.pName;
    }
}

}  // namespace
