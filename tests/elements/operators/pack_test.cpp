/*
 * Checks the operators that build a compound value from float components and those that split it
 * again. Most tests set components, call Operate and compare the compound, or run the opposite
 * direction; colours get tests of their own because their bytes need scaling, clamping and
 * truncation. Dirty state is treated as plain disagreement between compound and components, which
 * running does not always settle. The last test joins both kinds through a connection and lets the
 * framework find the order.
 */
#include <cmath>
#include <limits>
#include <string>

#include "elements/operators/dmeconnectionoperator.h"
#include "elements/operators/dmepackoperators.h"
#include "tests/elements/elementtest.h"

namespace
{

using PackTest = ElementTest;

// In the order of Color's constructor arguments, so index i here matches entry i of a case's
// component array.
const char* const kColorComponents[] = {"red", "green", "blue", "alpha"};

// Every pack operator writes its compound from its components, and the unpack operator of the type
// gives the same components back.
TEST_F(PackTest, PackThenUnpackGivesTheComponentsBack)
{
    struct Case
    {
        const char* pPack;
        const char* pUnpack;
        const char* pCompound;
        std::vector<std::string> components;
    };
    std::vector<std::string> matrix;
    // Row first, then column, so a component's index is 4 * r + c: "m12" is number 6, which is
    // also its place among the matrix's floats.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            matrix.push_back("m" + std::to_string(r) + std::to_string(c));
    const Case cases[] = {
        {"DmePackVector2Operator", "DmeUnpackVector2Operator", "vector", {"x", "y"}},
        {"DmePackVector3Operator", "DmeUnpackVector3Operator", "vector", {"x", "y", "z"}},
        {"DmePackVector4Operator", "DmeUnpackVector4Operator", "vector", {"x", "y", "z", "w"}},
        {"DmePackQAngleOperator", "DmeUnpackQAngleOperator", "qangle", {"x", "y", "z"}},
        {"DmePackQuaternionOperator", "DmeUnpackQuaternionOperator", "quaternion", {"x", "y", "z", "w"}},
        {"DmePackKMatrixOperator", "DmeUnpackKMatrixOperator", "kmatrix", matrix},
    };
    for (const Case& c : cases)
    {
        CDmeOperator* pPack = Create<CDmeOperator>(c.pPack);
        CDmeOperator* pUnpack = Create<CDmeOperator>(c.pUnpack);
        // The classes are created by name; stopping here keeps a missing one from being used as a
        // null pointer below.
        ASSERT_TRUE(pPack && pUnpack) << c.pPack;
        // Gives 0.5, 1.0, 1.5 and so on up to 8.0 for the matrix. All differ, so swapped
        // components show, and all are exact in binary, so they can be compared with EXPECT_EQ.
        for (size_t i = 0; i < c.components.size(); ++i)
            pPack->SetValue<float>(c.components[i].c_str(), 0.5f * float(i + 1));
        EXPECT_TRUE(pPack->IsDirty()) << c.pPack;
        pPack->Operate();
        EXPECT_FALSE(pPack->IsDirty()) << c.pPack;
        // Component i is float i of the compound: a matrix row by row.
        const CDmAttribute* pCompound = pPack->FindAttribute(c.pCompound);
        // Reading the compound as a float array works for the types listed above, which are made
        // of floats alone; Color, stored as bytes, is not among them.
        const float* pFloats = static_cast<const float*>(pCompound->GetValueUntyped());
        for (size_t i = 0; i < c.components.size(); ++i)
            EXPECT_EQ(pFloats[i], 0.5f * float(i + 1)) << c.pPack << " " << c.components[i];

        // The unpack operator gets the packed result itself, so the second half checks a true
        // round trip.
        pUnpack->FindAttribute(c.pCompound)->SetValueFromAttribute(pCompound);
        EXPECT_TRUE(pUnpack->IsDirty()) << c.pUnpack;
        pUnpack->Operate();
        EXPECT_FALSE(pUnpack->IsDirty()) << c.pUnpack;
        for (size_t i = 0; i < c.components.size(); ++i)
            EXPECT_EQ(pUnpack->GetValue<float>(c.components[i].c_str()), 0.5f * float(i + 1)) << c.pUnpack;

        // The two kinds mirror each other: a pack operator has one input per component and one
        // output, an unpack operator the reverse.
        CUtlVector<CDmAttribute*> packIn, packOut, unpackIn, unpackOut;
        pPack->GetInputAttributes(packIn);
        pPack->GetOutputAttributes(packOut);
        pUnpack->GetInputAttributes(unpackIn);
        pUnpack->GetOutputAttributes(unpackOut);
        EXPECT_EQ(packIn.Count(), int(c.components.size()));
        EXPECT_EQ(unpackOut.Count(), int(c.components.size()));
        ASSERT_EQ(packOut.Count(), 1);
        EXPECT_EQ(packOut[0], pCompound);
        ASSERT_EQ(unpackIn.Count(), 1);
        EXPECT_STREQ(unpackIn[0]->GetName(), c.pCompound);
    }
}

TEST_F(PackTest, EveryColorByteSurvivesUnpackAndPack)
{
    CDmeOperator* pUnpack = Make<CDmeUnpackColorOperator>("unpack");
    CDmeOperator* pPack = Make<CDmePackColorOperator>("pack");
    for (int b = 0; b < 256; ++b)
    {
        // Over the loop each channel takes all 256 byte values. b and 255 - b are never equal, so
        // exchanging neighbouring channels would be noticed.
        pUnpack->SetValue<Color>("color", Color(b, 255 - b, b, 255 - b));
        pUnpack->Operate();
        EXPECT_FALSE(pUnpack->IsDirty()) << b;
        // Packing truncates, so the unpacked float must not fall even slightly short of its byte's
        // range or the colour would come back one lower.
        for (const char* pName : kColorComponents)
            pPack->SetValue<float>(pName, pUnpack->GetValue<float>(pName));
        pPack->Operate();
        EXPECT_EQ(pPack->GetValue<Color>("color"), Color(b, 255 - b, b, 255 - b)) << b;
    }
}

TEST_F(PackTest, ColorComponentsAreScaledClampedAndTruncated)
{
    struct Case
    {
        float flComponents[4];
        Color expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A component is limited to 0..1, multiplied by 255.999 and cut to a whole number. 0.5 gives
    // 127.9995 and so 127; 0.25 gives 63.99975 and so 63. 0.0039 gives about 0.998 and becomes 0,
    // while 0.004 gives about 1.024 and becomes 1. NaN ends as 0.
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 2.0f}, Color(255, 127, 0, 255)},
        {{-1.0f, 0.25f, 0.999f, 1e30f}, Color(0, 63, 255, 255)},
        {{nan, -0.0f, 0.0039f, 0.004f}, Color(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        CDmeOperator* pPack = Make<CDmePackColorOperator>("pack");
        for (int i = 0; i < 4; ++i)
            pPack->SetValue<float>(kColorComponents[i], c.flComponents[i]);
        pPack->Operate();
        EXPECT_EQ(pPack->GetValue<Color>("color"), c.expected);
    }
}

TEST_F(PackTest, DirtyWhileCompoundAndComponentsDisagree)
{
    // Opaque black against an alpha component of 0.
    CDmeOperator* pPack = Make<CDmePackColorOperator>("pack");
    EXPECT_TRUE(pPack->IsDirty());
    // 255 is not 1 x 255.999, even after running.
    for (const char* pName : kColorComponents)
        pPack->SetValue<float>(pName, 1.0f);
    pPack->Operate();
    EXPECT_EQ(pPack->GetValue<Color>("color"), Color(255, 255, 255, 255));
    EXPECT_TRUE(pPack->IsDirty());

    // The zero quaternion is stored as it is; a NaN component never agrees.
    CDmeOperator* pQuaternion = Make<CDmePackQuaternionOperator>("quaternion");
    // All four components start at 0, so being dirty means the compound does not start as the zero
    // quaternion.
    EXPECT_TRUE(pQuaternion->IsDirty());
    pQuaternion->Operate();
    EXPECT_EQ(pQuaternion->GetValue<Quaternion>("quaternion"), Quaternion(0, 0, 0, 0));
    EXPECT_FALSE(pQuaternion->IsDirty());
    // NaN compares unequal even to itself, so copying it into the compound cannot make the two
    // agree.
    pQuaternion->SetValue<float>("w", std::numeric_limits<float>::quiet_NaN());
    pQuaternion->Operate();
    EXPECT_TRUE(pQuaternion->IsDirty());
}

TEST_F(PackTest, MatrixComponentsGoRowByRow)
{
    CDmeOperator* pUnpack = Make<CDmeUnpackKMatrixOperator>("unpack");
    // Nothing has been set, so the components show the compound's starting value, the identity
    // matrix.
    pUnpack->Operate();
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            const std::string name = "m" + std::to_string(r) + std::to_string(c);
            EXPECT_EQ(pUnpack->GetValue<float>(name.c_str()), r == c ? 1.0f : 0.0f) << name;
        }
    }
    CDmeOperator* pPack = Make<CDmePackKMatrixOperator>("pack");
    // Only one entry off the diagonal is set, so a transposed layout would put the 5 at [3][0].
    pPack->SetValue<float>("m03", 5.0f);
    pPack->Operate();
    const KMatrix& m = pPack->GetValue<KMatrix>("kmatrix");
    EXPECT_EQ(m[0][3], 5.0f);
    EXPECT_EQ(m[3][0], 0.0f);
    EXPECT_EQ(m[0][0], 0.0f);  // every entry comes from a component
}

// A pack operator feeds a connection that feeds an unpack operator; the framework sorts them, however
// they are listed, and runs them in order.
TEST_F(PackTest, AChainSortedAndRunByTheFramework)
{
    CDmeOperator* pPack = Make<CDmePackVector3Operator>("pack");
    CDmeOperator* pUnpack = Make<CDmeUnpackVector3Operator>("unpack");
    CDmeConnectionOperator* pConnection = Make<CDmeConnectionOperator>("connection");
    // The input reference exists as soon as the connection does, while the output reference has to
    // be made and appended to "outputs".
    auto* pInput = pConnection->FindAttribute("input")->GetValueElement<CDmeAttributeReference>();
    pInput->SetValue<DmElementHandle_t>("element", pPack->GetHandle());
    pInput->SetValue<CUtlString>("attribute", CUtlString("vector"));
    auto* pOutput = Make<CDmeAttributeReference>("output");
    pOutput->SetValue<DmElementHandle_t>("element", pUnpack->GetHandle());
    pOutput->SetValue<CUtlString>("attribute", CUtlString("vector"));
    CDmElementArrayRef<>(pConnection->FindAttribute("outputs")).AddToTail(pOutput);

    pPack->SetValue<float>("x", 1.0f);
    pPack->SetValue<float>("y", 2.0f);
    pPack->SetValue<float>("z", 3.0f);

    CUtlVector<CDmeOperator*> operators;
    // Listed in exactly the reverse of the needed order: run as it stands, the unpack operator
    // would split its vector before the connection had filled it.
    operators.AddToTail(pUnpack);
    operators.AddToTail(pConnection);
    operators.AddToTail(pPack);
    RunOperators(operators);

    // The sort key is the operator's place in the sorted order, counted from 0.
    EXPECT_EQ(pPack->GetSortKey(), 0);
    EXPECT_EQ(pConnection->GetSortKey(), 1);
    EXPECT_EQ(pUnpack->GetSortKey(), 2);
    EXPECT_EQ(pUnpack->GetValue<Vector>("vector"), Vector(1, 2, 3));
    EXPECT_EQ(pUnpack->GetValue<float>("x"), 1.0f);
    EXPECT_EQ(pUnpack->GetValue<float>("y"), 2.0f);
    EXPECT_EQ(pUnpack->GetValue<float>("z"), 3.0f);

    // Gathering from the unpack operator finds its feeders in running order.
    CUtlVector<CDmeOperator*> gathered;
    // The connection refers to the unpack operator through its output reference and to the pack
    // operator through its input reference; the starting operator itself is not listed.
    pUnpack->GatherInputOperators(gathered);
    ASSERT_EQ(gathered.Count(), 2);
    EXPECT_EQ(gathered[0], pPack);
    EXPECT_EQ(gathered[1], pConnection);
}

}  // namespace
