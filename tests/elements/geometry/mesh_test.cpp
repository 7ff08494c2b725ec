/*
 * Checks a mesh element with its base states, delta states and face sets, mostly through small
 * tables of cases. Delta states are stored under a canonical name, and two weight arrays on the
 * mesh run parallel to them, so several tests edit the states and then read the weights back as
 * attributes. The undo test turns the whole mesh into text to compare it before an edit, after it
 * and after a reload. The remaining tests cover base state lookup, polygon counting in face sets,
 * and bounds computed from position values.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "elements/geometry/dmecomponent.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "tests/elements/elementtest.h"

namespace
{

using MeshTest = ElementTest;

// Copies the attribute into a std::vector, so a test can compare it with a literal list and the
// result does not change with later edits. The attribute must exist, since the pointer is used
// unchecked.
std::vector<Vector2D> Weights(const CDmeMesh* pMesh, const char* pName)
{
    const CUtlVector<Vector2D>& values = pMesh->FindAttribute(pName)->GetValue<CUtlVector<Vector2D>>();
    return std::vector<Vector2D>(values.begin(), values.end());
}

TEST_F(MeshTest, CanonicalDeltaStateNames)
{
    struct Case
    {
        const char* pName;
        const char* pCanonical;
    };
    // The parts between underscores are sorted and joined again. Empty parts count and sort first:
    // "a__b" splits into "a", "" and "b" and becomes "_a_b". The sort is by character code, where
    // capitals precede small letters, so "B_a" stays as it is.
    const Case cases[] = {
        {"smile", "smile"},       {"smile_blink", "blink_smile"}, {"blink_smile", "blink_smile"},
        {"b_a", "a_b"},           {"jaw_", "_jaw"},               {"a__b", "_a_b"},
        {"B_a", "B_a"},           {"c_a_b", "a_b_c"},             {"_", "_"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CanonicalDeltaStateName(c.pName).Get(), c.pCanonical) << c.pName;
}

TEST_F(MeshTest, NewMeshIsEmptyAndVisible)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    EXPECT_TRUE(pMesh->GetValue<bool>("visible"));
    EXPECT_EQ(pMesh->GetBindBaseState(), nullptr);
    EXPECT_EQ(pMesh->GetCurrentBaseState(), nullptr);
    // Counts cannot be negative, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(pMesh->BaseStateCount() + pMesh->DeltaStateCount() + pMesh->FaceSetCount(), 0);
    EXPECT_FALSE(pMesh->HasActiveDeltaStates());
    EXPECT_TRUE(pMesh->FindAttribute("deltaStates")->IsFlagSet(FATTRIB_HAS_CALLBACK));
    EXPECT_TRUE(pMesh->FindAttribute("deltaStates")->IsFlagSet(FATTRIB_MUSTCOPY));
    EXPECT_TRUE(pMesh->FindAttribute("faceSets")->IsFlagSet(FATTRIB_MUSTCOPY));
}

TEST_F(MeshTest, DeltaStatesAreFoundByTheirCanonicalName)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    CDmeVertexDeltaData* pDelta = pMesh->FindOrCreateDeltaState("b_a");
    ASSERT_NE(pDelta, nullptr);
    EXPECT_STREQ(pDelta->GetName(), "a_b");
    EXPECT_EQ(pDelta->GetFileId(), m_File);
    EXPECT_EQ(pMesh->DeltaStateCount(), 1);
    EXPECT_EQ(Weights(pMesh, "deltaStateWeights"), std::vector<Vector2D>{Vector2D(0, 0)});
    EXPECT_EQ(Weights(pMesh, "deltaStateWeightsLagged"), std::vector<Vector2D>{Vector2D(0, 0)});
    // The lookup sorts the parts and then ignores case: "A_B" matches the stored "a_b", and so
    // does "b_A", which sorts to "A_b".
    EXPECT_EQ(pMesh->FindOrCreateDeltaState("A_B"), pDelta);
    EXPECT_EQ(pMesh->FindDeltaStateIndex("b_A"), 0);

    // A name stored in another order (as a file may hold it) is not found.
    CDmeVertexDeltaData* pStored = Make<CDmeVertexDeltaData>("d_c");
    CDmElementArrayRef<>(pMesh->FindAttribute("deltaStates")).AddToTail(pStored);
    // Only the requested name is put in order, not the stored one: "c_d" is compared with "d_c"
    // and does not match.
    EXPECT_EQ(pMesh->FindDeltaStateIndex("c_d"), -1);
    EXPECT_EQ(pMesh->GetDeltaState(1), pStored);
    EXPECT_EQ(pMesh->GetDeltaState(2), nullptr);
    // The state was appended through the array and not through the mesh, yet the weights grew with
    // it.
    EXPECT_EQ(Weights(pMesh, "deltaStateWeights").size(), 2u);

    // The second argument picks the array, 0 for the weights and 1 for the lagged ones, and the
    // value goes into both components. State 2 and array 2 do not exist here, so those two calls
    // change nothing.
    pMesh->SetDeltaStateWeight(1, 0, 0.5f);
    pMesh->SetDeltaStateWeight(2, 0, 0.5f);
    pMesh->SetDeltaStateWeight(0, 1, 0.25f);
    pMesh->SetDeltaStateWeight(0, 2, 0.75f);
    EXPECT_EQ(Weights(pMesh, "deltaStateWeights"), (std::vector<Vector2D>{Vector2D(0, 0), Vector2D(0.5f, 0.5f)}));
    EXPECT_EQ(Weights(pMesh, "deltaStateWeightsLagged"),
              (std::vector<Vector2D>{Vector2D(0.25f, 0.25f), Vector2D(0, 0)}));
    EXPECT_TRUE(pMesh->HasActiveDeltaStates());
}

// Every attribute of an element as text; referenced elements by name.
std::string AttributeState(const CDmElement* pElement)
{
    std::string text;
    for (const std::string& name : AttributeNames(pElement))
    {
        const CDmAttribute* pAttribute = pElement->FindAttribute(name.c_str());
        text += name + "=";
        if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
        {
            const CDmElementArrayConstRef<CDmElement> array(pAttribute);
            // Names are used because the handles of a reloaded copy differ from those of its
            // source. An empty slot is written as "-", so it still shows in the text.
            for (int i = 0; i < array.Count(); ++i)
                text += std::string(array.Element(i) ? array.Element(i)->GetName() : "-") + ",";
        }
        else if (pAttribute->GetType() == AT_ELEMENT)
        {
            const CDmElement* pValue = pAttribute->GetValueElement<CDmElement>();
            text += pValue ? pValue->GetName() : "-";
        }
        else
        {
            text += ValueText(pAttribute);
        }
        text += "; ";
    }
    return text;
}

// The weights follow the delta states through the edit; undo and redo put back exactly what was
// there before and after it, and a save holds what redo left.
TEST_F(MeshTest, DeltaStateEditsUndoAndRedoExactly)
{
    struct Case
    {
        const char* pName;
        int nDeltasBefore;
        void (*edit)(CDmeMesh* pMesh, CDmeVertexDeltaData* pSpare);
    };
    const Case cases[] = {
        {"create the first", 0, [](CDmeMesh* pMesh, CDmeVertexDeltaData*) { pMesh->FindOrCreateDeltaState("b_a"); }},
        {"create another", 2, [](CDmeMesh* pMesh, CDmeVertexDeltaData*) { pMesh->FindOrCreateDeltaState("smile"); }},
        {"append", 1,
         [](CDmeMesh* pMesh, CDmeVertexDeltaData* pSpare) {
             CDmElementArrayRef<>(pMesh->FindAttribute("deltaStates")).AddToTail(pSpare);
         }},
        {"insert two at the front", 1,
         [](CDmeMesh* pMesh, CDmeVertexDeltaData* pSpare) {
             CDmElementArrayRef<> deltas(pMesh->FindAttribute("deltaStates"));
             // The same element goes in twice, so the array has to accept duplicates and the
             // weights have to grow by two in one edit.
             deltas.InsertBefore(0, pSpare->GetHandle());
             deltas.InsertBefore(0, pSpare->GetHandle());
         }},
        {"remove one", 2,
         [](CDmeMesh* pMesh, CDmeVertexDeltaData*) { CDmElementArrayRef<>(pMesh->FindAttribute("deltaStates")).Remove(0); }},
        {"remove all and create", 2,
         [](CDmeMesh* pMesh, CDmeVertexDeltaData*) {
             CDmElementArrayRef<>(pMesh->FindAttribute("deltaStates")).RemoveAll();
             pMesh->FindOrCreateDeltaState("blink");
         }},
    };
    for (const Case& c : cases)
    {
        CDmeMesh* pMesh = Make<CDmeMesh>("mesh");
        CDmeVertexDeltaData* pSpare = Make<CDmeVertexDeltaData>("spare");
        for (int i = 0; i < c.nDeltasBefore; ++i)
            pMesh->FindOrCreateDeltaState(("delta" + std::to_string(i)).c_str());
        // Even states get a current weight and odd ones a lagged weight. With two states the
        // arrays are (0.5, 0), (0, 0.5) per component, so swapped arrays or shifted entries would
        // show in the text.
        for (int i = 0; i < c.nDeltasBefore; ++i)
            pMesh->SetDeltaStateWeight(i, i % 2, 0.5f);
        const std::string before = AttributeState(pMesh);

        std::string after;
        EditUndoRedo([&] { c.edit(pMesh, pSpare); },
                     [&](const char* pStep, bool bEdited) {
                         // The first call comes right after the edit and records the state that
                         // redo must restore, so its own comparison below is trivially true for
                         // the edited state.
                         if (after.empty())
                         {
                             after = AttributeState(pMesh);
                             // The weight arrays grow with the states but do not shrink: removing
                             // one of two states leaves max(1, 2) = 2 weights.
                             EXPECT_EQ(Weights(pMesh, "deltaStateWeights").size(),
                                       size_t(std::max(pMesh->DeltaStateCount(), c.nDeltasBefore)))
                                 << c.pName;
                         }
                         EXPECT_EQ(AttributeState(pMesh), bEdited ? after : before) << c.pName << ", " << pStep;
                     });

        // The mesh is in its redone state here, so the file must match the text recorded after the
        // edit.
        CDmElement* pRead = SaveAndReload(pMesh, "binary");
        ASSERT_NE(pRead, nullptr) << c.pName;
        EXPECT_EQ(AttributeState(pRead), after) << c.pName;
    }
}

TEST_F(MeshTest, BaseStatesAreFoundIgnoringCase)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    CDmeVertexData* pBind = pMesh->FindOrCreateBaseState("bind");
    ASSERT_NE(pBind, nullptr);
    EXPECT_EQ(pMesh->FindOrCreateBaseState("Bind"), pBind);
    // No "bindState" has been set yet, so the state is found by its name, "bind".
    EXPECT_EQ(pMesh->GetBindBaseState(), pBind);
    CDmeVertexData* pPose = pMesh->FindOrCreateBaseState("pose");
    EXPECT_NE(pPose, pBind);
    EXPECT_EQ(pMesh->BaseStateCount(), 2);
    EXPECT_TRUE(pMesh->IsBaseState(pPose));
    // Membership goes by the element and not by its name: another element called "bind" is no base
    // state of this mesh.
    EXPECT_FALSE(pMesh->IsBaseState(Make<CDmeVertexData>("bind")));

    EXPECT_TRUE(pMesh->SetCurrentBaseState("POSE"));
    EXPECT_EQ(pMesh->GetCurrentBaseState(), pPose);
    // An unknown name is accepted too, and it leaves the mesh without a current state.
    EXPECT_TRUE(pMesh->SetCurrentBaseState("missing"));
    EXPECT_EQ(pMesh->GetCurrentBaseState(), nullptr);
    // Once set, the attribute wins over the name: "pose" becomes the bind state although "bind"
    // still exists.
    pMesh->SetValue<DmElementHandle_t>("bindState", pPose->GetHandle());
    EXPECT_EQ(pMesh->GetBindBaseState(), pPose);
}

TEST_F(MeshTest, PolygonCounts)
{
    struct Case
    {
        std::vector<int> faces;
        int nTriangulated;
    };
    // A polygon of n vertices gives n - 2 triangles, so 3 * (n - 2) indices, and fewer than three
    // vertices give none. The first case is a quad, a pair and a triangle: 6 + 0 + 3 = 9. The last
    // polygon needs no closing -1, and repeated -1 entries add nothing.
    const Case cases[] = {
        {{0, 1, 2, 3, -1, 4, 5, -1, 6, 7, 8}, 9},
        {{0, 1, 2, -1}, 3},
        {{0, 1, 2, 3, 4}, 9},
        {{-1, -1, 0, 1, 2, -1}, 3},
        {{}, 0},
    };
    for (const Case& c : cases)
    {
        CDmeFaceSet* pFaceSet = Make<CDmeFaceSet>();
        EXPECT_EQ(pFaceSet->AddIndices(int(c.faces.size())), 0);
        pFaceSet->SetIndices(0, int(c.faces.size()), c.faces.data());
        EXPECT_EQ(pFaceSet->GetTriangulatedIndexCount(), c.nTriangulated) << c.faces.size();
    }
    CDmeFaceSet* pFaceSet = Make<CDmeFaceSet>();
    const int faces[] = {0, 1, 2, 3, -1, 4, 5};
    pFaceSet->AddIndices(7);
    pFaceSet->SetIndices(0, 7, faces);
    // Counts from the given index up to the next -1 or the end of the array. Index 4 is itself a
    // -1 and index 7 lies past the end, so both give 0.
    EXPECT_EQ(pFaceSet->GetNextPolygonVertexCount(0), 4);
    EXPECT_EQ(pFaceSet->GetNextPolygonVertexCount(4), 0);
    EXPECT_EQ(pFaceSet->GetNextPolygonVertexCount(5), 2);
    EXPECT_EQ(pFaceSet->GetNextPolygonVertexCount(7), 0);
    // AddIndices returns the index of the first new entry, which is the old count of 7.
    EXPECT_EQ(pFaceSet->AddIndices(2), 7);

    CDmeMaterial* pMaterial = Make<CDmeMaterial>();
    pFaceSet->SetMaterial(pMaterial);
    EXPECT_EQ(pFaceSet->GetMaterial(), pMaterial);
    pFaceSet->SetMaterial(nullptr);
    EXPECT_EQ(pFaceSet->GetMaterial(), nullptr);

    CDmeMesh* pMesh = Make<CDmeMesh>();
    EXPECT_EQ(pMesh->AddFaceSet(pFaceSet), 0);
    // A null face set still takes a slot, so the returned index stays valid and reads back as
    // null.
    EXPECT_EQ(pMesh->AddFaceSet(nullptr), 1);
    EXPECT_EQ(pMesh->GetFaceSet(0), pFaceSet);
    EXPECT_EQ(pMesh->GetFaceSet(1), nullptr);
}

TEST_F(MeshTest, BoundsOverThePositionValues)
{
    CDmeMesh* pMesh = Make<CDmeMesh>();
    // The outputs start at 1 so that the zeros expected of an empty mesh prove they were written.
    Vector min(1, 1, 1), max(1, 1, 1), center(1, 1, 1);
    float radius = 1.0f;
    pMesh->GetBoundingBox(min, max);
    pMesh->GetBoundingSphere(center, radius);
    EXPECT_EQ(min, Vector(0, 0, 0));
    EXPECT_EQ(center, Vector(0, 0, 0));
    EXPECT_EQ(radius, 0.0f);

    CDmeVertexData* pBind = pMesh->FindOrCreateBaseState("bind");
    pMesh->SetCurrentBaseState("bind");
    const int nPositions = pBind->CreateField(CDmeVertexDataBase::FIELD_POSITION);
    pBind->AddVertexData(nPositions, 2);
    const Vector positions[] = {Vector(1, 2, 3), Vector(-1, 0, 5)};
    pBind->SetVertexData(nPositions, 0, 2, AT_VECTOR3, positions);

    pMesh->GetBoundingBox(min, max);
    EXPECT_EQ(min, Vector(-1, 0, 3));
    EXPECT_EQ(max, Vector(1, 2, 5));
    pMesh->GetBoundingSphere(center, radius);
    EXPECT_EQ(center, Vector(0, 1, 4));
    // The box runs from (-1, 0, 3) to (1, 2, 5), so its centre is one unit from each side and
    // sqrt(1 + 1 + 1) from both positions.
    EXPECT_FLOAT_EQ(radius, std::sqrt(3.0f));

    // A component limits the values; indices past the positions are skipped.
    CDmeSingleIndexedComponent* pComponent = Make<CDmeSingleIndexedComponent>();
    CDmArrayRef<int>(pComponent->FindAttribute("components")).AddToTail(1);
    CDmArrayRef<int>(pComponent->FindAttribute("components")).AddToTail(9);
    pMesh->ComputeBoundingBox(min, max, pBind, pComponent);
    EXPECT_EQ(min, Vector(-1, 0, 5));
    EXPECT_EQ(max, Vector(-1, 0, 5));
    // No base state is passed, so the mesh falls back on its own, which can only be "bind". The
    // component moves the centre to (-1, 0, 5), but the radius reaches to (1, 2, 3): sqrt(4 + 4 +
    // 4).
    pMesh->ComputeBoundingSphere(center, radius, nullptr, pComponent);
    EXPECT_EQ(center, Vector(-1, 0, 5));
    EXPECT_FLOAT_EQ(radius, std::sqrt(12.0f));  // the far position still counts
}

}  // namespace
