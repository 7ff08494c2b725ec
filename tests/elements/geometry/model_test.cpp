// A whole model as the readers build it, through both encodings.
#include <string>

#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "elements/operators/dmecombinationoperator.h"
#include "tests/elements/elementtest.h"

namespace
{

using ModelTest = ElementTest;
using Field = CDmeVertexDataBase;

// Corners of the quad; it sizes the position and texture coordinate arrays and the vertex indices.
constexpr int kVertices = 4;

// Three joints in a chain, a skinned quad in two face sets, two delta states driven from the root.
CDmElement* BuildModel(DmFileId_t file)
{
    // Puts each element into the given file, which the element count in the test relies on. The
    // callers cast the result without a check, so the type string has to match the class they cast
    // to.
    const auto create = [&](const char* pType, const char* pName) {
        return g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, pName, file));
    };
    CDmElement* pRoot = create("DmElement", "root");
    CDmeModel* pModel = static_cast<CDmeModel*>(create("DmeModel", "model"));
    // Both attributes refer to the same model, so a reader has to restore one shared element and
    // not two copies.
    pRoot->SetValue<DmElementHandle_t>("skeleton", pModel->GetHandle());
    pRoot->SetValue<DmElementHandle_t>("model", pModel->GetHandle());

    CDmeDag* pParent = pModel;
    for (int i = 0; i < 3; ++i)
    {
        CDmeJoint* pJoint = static_cast<CDmeJoint*>(create("DmeJoint", ("joint" + std::to_string(i)).c_str()));
        pJoint->GetTransform()->SetPosition(Vector(0, 0, float(i + 1)));
        // Unit quaternions whose stored floats survive the normalisation on reading.
        const Quaternion orientations[] = {Quaternion(0, 0, 0, 1), Quaternion(0.5f, 0.5f, 0.5f, 0.5f),
                                           Quaternion(0, 0, 1, 0)};
        pJoint->GetTransform()->SetOrientation(orientations[i]);
        // Each joint becomes a child of the one before it, while AddJoint also enters it in the
        // model's flat list. That list gives joint i the index i, which the skin's joint indices
        // and the test use.
        pParent->AddChild(pJoint);
        pModel->AddJoint(pJoint);
        pParent = pJoint;
    }

    CDmeDag* pBody = static_cast<CDmeDag*>(create("DmeDag", "body"));
    // Added after the first joint, so the body is the model's child 1, where the test looks for
    // the mesh.
    pModel->AddChild(pBody);
    CDmeMesh* pMesh = static_cast<CDmeMesh*>(create("DmeMesh", "body"));
    pBody->SetShape(pMesh);

    CDmeVertexData* pBind = pMesh->FindOrCreateBaseState("bind");
    pMesh->SetValue<DmElementHandle_t>("bindState", pBind->GetHandle());
    pMesh->SetCurrentBaseState("bind");
    pBind->FlipVCoordinates(true);
    const int nPositions = pBind->CreateField(Field::FIELD_POSITION);
    const int nNormals = pBind->CreateField(Field::FIELD_NORMAL);
    const int nUVs = pBind->CreateField(Field::FIELD_TEXCOORD);
    int nWeights, nJoints;
    // Three weights and three joint indices per vertex, stored flat: vertex v owns the entries
    // from 3 * v to 3 * v + 2.
    pBind->CreateJointWeightsAndIndices(3, &nWeights, &nJoints);
    const Vector positions[kVertices] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 0, 1), Vector(0, 0, 1)};
    const Vector normal(0, -1, 0);
    const Vector2D uvs[kVertices] = {Vector2D(0, 0), Vector2D(1, 0), Vector2D(1, 1), Vector2D(0, 1)};
    pBind->AddVertexData(nPositions, kVertices);
    pBind->SetVertexData(nPositions, 0, kVertices, AT_VECTOR3, positions);
    // The quad is flat, so one normal serves all four vertices.
    pBind->AddVertexData(nNormals, 1);
    pBind->SetVertexData(nNormals, 0, 1, AT_VECTOR3, &normal);
    pBind->AddVertexData(nUVs, kVertices);
    pBind->SetVertexData(nUVs, 0, kVertices, AT_VECTOR2, uvs);
    float weights[kVertices * 3];
    int joints[kVertices * 3];
    for (int i = 0; i < kVertices * 3; ++i)
    {
        // Every vertex gets the weights 0.5, 0.25 and 0.25, which add up to 1, for the joints 0, 1
        // and 2.
        weights[i] = i % 3 == 0 ? 0.5f : 0.25f;
        joints[i] = i % 3;
    }
    pBind->AddVertexData(nWeights, kVertices * 3);
    pBind->SetVertexData(nWeights, 0, kVertices * 3, AT_FLOAT, weights);
    pBind->AddVertexData(nJoints, kVertices * 3);
    pBind->SetVertexData(nJoints, 0, kVertices * 3, AT_INT, joints);
    // Makes the index entries that the two calls below fill in, so it has to come first.
    pBind->AddVertexIndices(kVertices);
    const int identity[kVertices] = {0, 1, 2, 3};
    pBind->SetVertexIndices(nPositions, 0, kVertices, identity);
    pBind->SetVertexIndices(nUVs, 0, kVertices, identity);

    // The second name is stored in canonical order as "blink_smile". The order of creation fixes
    // the indices: 0 for "smile" and 1 for the combination.
    for (const char* pDelta : {"smile", "smile_blink"})
    {
        CDmeVertexDeltaData* pDeltaState = pMesh->FindOrCreateDeltaState(pDelta);
        const int nField = pDeltaState->CreateField(Field::FIELD_POSITION);
        pDeltaState->AddVertexData(nField, 1);
        const Vector offset(0, 0.1f, 0);
        pDeltaState->SetVertexData(nField, 0, 1, AT_VECTOR3, &offset);
        // The delta holds a single offset, and its index ties it to base position 2, so the other
        // three corners stay where they are.
        const int nBaseIndex = 2;
        pDeltaState->SetVertexIndices(nField, 0, 1, &nBaseIndex);
    }

    // Each face set holds one triangle closed by -1. The two share the diagonal from corner 0 to
    // corner 2 and together cover the quad.
    const int faces[2][4] = {{0, 1, 2, -1}, {0, 2, 3, -1}};
    const char* materials[2] = {"models/body/skin", "models/body/eyes"};
    for (int i = 0; i < 2; ++i)
    {
        CDmeFaceSet* pFaceSet = static_cast<CDmeFaceSet*>(create("DmeFaceSet", materials[i]));
        pFaceSet->AddIndices(4);
        pFaceSet->SetIndices(0, 4, faces[i]);
        CDmeMaterial* pMaterial = static_cast<CDmeMaterial*>(create("DmeMaterial", materials[i]));
        pMaterial->SetMaterial(materials[i]);
        pFaceSet->SetMaterial(pMaterial);
        pMesh->AddFaceSet(pFaceSet);
    }

    // Comes after the joints have been placed and registered, since it takes them as they stand at
    // the time of the call.
    pModel->CaptureJointsIntoBaseState("bind");

    auto* pOperator = static_cast<CDmeCombinationOperator*>(create("DmeCombinationOperator", "combinationOperator"));
    // The control names match the parts of the delta state names, which is how a control finds the
    // states it drives. Creation order makes "smile" control 0 and "blink" control 1, as the
    // values set below assume.
    pOperator->FindOrCreateControl("smile", false, true);
    pOperator->FindOrCreateControl("blink", false, true);
    pOperator->AddTarget(pMesh);
    CDmArrayRef<Vector>(pOperator->FindAttribute("controlValues")).Set(0, Vector(1, 1, 0.5f));
    CDmArrayRef<Vector>(pOperator->FindAttribute("controlValues")).Set(1, Vector(0.5f, 0.5f, 0.5f));
    pRoot->SetValue<DmElementHandle_t>("combinationOperator", pOperator->GetHandle());
    return pRoot;
}

TEST_F(ModelTest, ModelsComeBackAttributeByAttribute)
{
    CDmElement* pRoot = BuildModel(m_File);
    // Counted before the first save. An equal count after reading shows that the model, which is
    // referenced twice, was not duplicated and that nothing was lost.
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    Vector tip;
    // The last joint's absolute position depends on the transforms of the joints above it, so one
    // comparison covers the whole chain.
    pRoot->FindAttribute("skeleton")->GetValueElement<CDmeModel>()->GetJoint(2)->GetAbsPosition(tip);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false)) << pEncoding;
        EXPECT_EQ(g_pDataModel->NumElementsInFile(pRead->GetFileId()), nElements) << pEncoding;

        // What the classes derive from their attributes is rebuilt after the load.
        CDmeModel* pModel = pRead->FindAttribute("skeleton")->GetValueElement<CDmeModel>();
        ASSERT_NE(pModel, nullptr);
        CDmeDag* pJoint = pModel->GetJoint(2);
        ASSERT_NE(pJoint, nullptr);
        EXPECT_EQ(pModel->GetJointIndex(pJoint), 2);
        EXPECT_EQ(pJoint->GetParent(), pModel->GetJoint(1));
        Vector position;
        pJoint->GetAbsPosition(position);
        // Compared exactly and not within a tolerance, so both encodings have to bring back the
        // same floats, the text one included.
        EXPECT_EQ(position, tip) << pEncoding;

        CDmeMesh* pMesh = static_cast<CDmeMesh*>(pModel->GetChild(1)->GetShape());
        ASSERT_NE(pMesh, nullptr);
        const CDmeVertexData* pBind = pMesh->GetBindBaseState();
        ASSERT_NE(pBind, nullptr);
        EXPECT_EQ(pBind->VertexCount(), kVertices) << pEncoding;
        // Goes through the vertex indices: vertex 2 maps to position 2, which is (1, 0, 1).
        EXPECT_EQ(pBind->GetPosition(2), Vector(1, 0, 1));
        ASSERT_NE(pBind->GetJointWeights(3), nullptr);
        // The first weight of vertex 3 is entry 9 of the flat array, and 9 % 3 is 0, so it is 0.5.
        EXPECT_EQ(pBind->GetJointWeights(3)[0], 0.5f);
        EXPECT_EQ(pMesh->FindDeltaStateIndex("blink_smile"), 1);
        EXPECT_STREQ(pMesh->GetFaceSet(1)->GetMaterial()->GetMaterialName(), "models/body/eyes");

        auto* pOperator = pRead->FindAttribute("combinationOperator")->GetValueElement<CDmeCombinationOperator>();
        ASSERT_NE(pOperator, nullptr);
        // BuildModel never runs the operator, so the weights checked below have to come from this
        // call, made with the controls and the target that were read back.
        pOperator->Operate();
        const CUtlVector<Vector2D>& weights = pMesh->FindAttribute("deltaStateWeights")->GetValue<CUtlVector<Vector2D>>();
        ASSERT_EQ(weights.Count(), 2);
        // "smile" takes the value of its control, 1. "blink_smile" takes the product of both
        // controls, 1 * 0.5 = 0.5.
        EXPECT_EQ(weights[0], Vector2D(1, 1)) << pEncoding;
        EXPECT_EQ(weights[1], Vector2D(0.5f, 0.5f)) << pEncoding;
    }
}

}  // namespace
