/*
 * Exercises vertex data elements, whose fields pair an array of values with an array of per-vertex
 * indices into it. The tests build an element through CreateField, AddVertexData, AddVertexIndices
 * and the setters, or by writing attributes directly, then read it back through getters that go
 * from vertex to index to value. Fields and the vertex count are derived from attributes, so tests
 * that edit those behind the element's back call Resolve or run the framework's operators before
 * checking. Delta data and skinning fields get their own cases because they size their arrays by
 * other rules. The last tests cover saving, undo, redo and copying.
 */
#include <functional>
#include <string>
#include <vector>

#include "elements/geometry/dmevertexdata.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

namespace
{

using VertexDataTest = ElementTest;
using Field = CDmeVertexDataBase;

// Reads the attribute itself rather than asking the element for its fields, so a test can see
// names that are listed but did not become fields. The element must have a "vertexFormat"
// attribute.
std::vector<std::string> VertexFormat(const CDmeVertexDataBase* pData)
{
    std::vector<std::string> names;
    for (const CUtlString& name : pData->FindAttribute("vertexFormat")->GetValue<CUtlVector<CUtlString>>())
        names.push_back(name.Get());
    return names;
}

// Copies into a std::vector so that EXPECT_EQ can compare with a literal list and print both sides
// when they differ.
std::vector<int> Ints(const CUtlVector<int>& values)
{
    return std::vector<int>(values.begin(), values.end());
}

TEST_F(VertexDataTest, NewVertexDataHasNoFields)
{
    // Both concrete types go through the same base interface; the checks in the loop differ
    // between them just in IsVertexDeltaData.
    for (const char* pType : {"DmeVertexData", "DmeVertexDeltaData"})
    {
        CDmeVertexDataBase* pData = Create<CDmeVertexDataBase>(pType);
        EXPECT_TRUE(VertexFormat(pData).empty());
        EXPECT_EQ(pData->JointCount(), 0);
        EXPECT_FALSE(pData->IsVCoordinateFlipped());
        EXPECT_EQ(pData->VertexCount(), 0);
        EXPECT_EQ(pData->FieldCount(), 0);
        EXPECT_EQ(pData->IsVertexDeltaData(), std::string(pType) == "DmeVertexDeltaData");
        EXPECT_TRUE(pData->GetPositionData().IsEmpty());
        // Asking for a vertex that does not exist yields the zero vector, even with no position
        // field at all.
        EXPECT_EQ(pData->GetPosition(0), Vector(0, 0, 0));
    }
    CDmElement* pDelta = Create("DmeVertexDeltaData");
    // The two delta attributes differ in persistence: "renderVerts" is left out of saved files,
    // while "corrected" is written.
    EXPECT_TRUE(pDelta->FindAttribute("renderVerts")->IsFlagSet(FATTRIB_DONTSAVE));
    EXPECT_FALSE(pDelta->FindAttribute("corrected")->IsFlagSet(FATTRIB_DONTSAVE));
}

TEST_F(VertexDataTest, FieldsAreCreatedOnceAndSizedToTheVertices)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    // The returned index is the handle for later calls. Asking again, by name and type or by the
    // standard id, must give the same index and leave the format with a single entry.
    const int nPositions = pData->CreateField(Field::FIELD_POSITION);
    EXPECT_EQ(pData->CreateField("positions", AT_VECTOR3_ARRAY), nPositions);
    EXPECT_EQ(pData->CreateField(Field::FIELD_POSITION), nPositions);
    EXPECT_EQ(VertexFormat(pData), std::vector<std::string>{"positions"});
    EXPECT_EQ(pData->AttributeCount(), 6);  // name, the three own ones, positions, positionsIndices
    EXPECT_EQ(pData->FindFieldIndex(Field::FIELD_POSITION), nPositions);

    const int nNormals = pData->CreateField(Field::FIELD_NORMAL);
    // The return value is the first new vertex: 0 for the first three, then 3 for the two added
    // further down. Fields that already exist get their index arrays extended together, filled
    // with zeros.
    EXPECT_EQ(pData->AddVertexIndices(3), 0);
    EXPECT_EQ(pData->VertexCount(), 3);
    EXPECT_EQ(Ints(pData->GetIndexData(nPositions)), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Ints(pData->GetIndexData(nNormals)), (std::vector<int>{0, 0, 0}));
    // This field is made when three vertices already exist, so its index array has to start with
    // three zeros to stay in step with the others.
    const int nUVs = pData->CreateField(Field::FIELD_TEXCOORD);
    EXPECT_EQ(Ints(pData->GetIndexData(nUVs)), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pData->AddVertexIndices(2), 3);

    // Neither a skinning field nor a value that is no array makes a field. A skinning name adds
    // nothing; any other name is added and listed before resolution refuses it.
    const int nAttributes = pData->AttributeCount();
    EXPECT_EQ(pData->CreateField("jointWeights", AT_FLOAT_ARRAY), -1);
    EXPECT_EQ(pData->CreateField(Field::FIELD_JOINT_INDICES), -1);
    EXPECT_EQ(pData->AttributeCount(), nAttributes);
    EXPECT_EQ(pData->CreateField("scale", AT_FLOAT), -1);
    EXPECT_EQ(pData->FindAttribute("scale")->GetType(), AT_FLOAT);
    EXPECT_EQ(pData->FindAttribute("scaleIndices")->GetType(), AT_INT_ARRAY);
    // The name is already taken by a single float, so asking for a float array under it cannot
    // yield a field.
    pData->SetValue<float>("bulge", 1.0f);
    EXPECT_EQ(pData->CreateField("bulge", AT_FLOAT_ARRAY), -1);
    EXPECT_EQ(pData->AttributeCount(), nAttributes + 4);  // "scale", "bulge" and their index arrays
    EXPECT_EQ(VertexFormat(pData),
              (std::vector<std::string>{"positions", "normals", "textureCoordinates", "scale", "bulge"}));
}

TEST_F(VertexDataTest, ValuesAndIndicesAreStoredAsGiven)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    const int nPositions = pData->CreateField(Field::FIELD_POSITION);
    // Returns the index of the first value added, so two values start at 0 and the next one starts
    // at 2.
    EXPECT_EQ(pData->AddVertexData(nPositions, 2), 0);
    EXPECT_EQ(pData->AddVertexData(nPositions, 1), 2);
    const Vector positions[] = {Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9)};
    pData->SetVertexData(nPositions, 0, 3, AT_VECTOR3, positions);
    // Two-component data does not fit a three-component field. The write must be refused as a
    // whole, which shows below in value 0 still being (1, 2, 3).
    const Vector2D wrongType[] = {Vector2D(1, 1)};
    pData->SetVertexData(nPositions, 0, 1, AT_VECTOR2, wrongType);
    EXPECT_EQ(pData->AddVertexIndices(4), 0);
    const int indices[] = {2, 0, 1, 2};
    pData->SetVertexIndices(nPositions, 0, 4, indices);
    pData->SetVertexIndices(nPositions, 3, 2, indices);  // past the end: refused

    ASSERT_EQ(pData->GetPositionData().Count(), 3);
    EXPECT_EQ(pData->GetPositionData()[0], Vector(1, 2, 3));
    EXPECT_EQ(Ints(pData->GetVertexIndexData(Field::FIELD_POSITION)), (std::vector<int>{2, 0, 1, 2}));
    // Vertex 0 holds index 2, and value 2 is (7, 8, 9). Vertex 4 is one past the last of the four
    // vertices, so it reads as zero.
    EXPECT_EQ(pData->GetPosition(0), Vector(7, 8, 9));
    EXPECT_EQ(pData->GetPosition(4), Vector(0, 0, 0));
    // The failure value of CreateField can be passed on: field -1 adds nothing and gives -1 back.
    EXPECT_EQ(pData->AddVertexData(-1, 1), -1);
}

TEST_F(VertexDataTest, DeltaDataGrowsValuesAndIndicesTogether)
{
    CDmeVertexDeltaData* pDelta = Make<CDmeVertexDeltaData>();
    const int nPositions = pDelta->CreateField(Field::FIELD_POSITION);
    // Unlike plain vertex data, adding two delta values also adds two index entries, without any
    // call to AddVertexIndices.
    EXPECT_EQ(pDelta->AddVertexData(nPositions, 2), 0);
    EXPECT_EQ(pDelta->GetPositionData().Count(), 2);
    EXPECT_EQ(Ints(pDelta->GetIndexData(nPositions)), (std::vector<int>{0, 0}));
    // Resolving does not take the vertex count from the index arrays here: positions have two
    // indices, yet the count stays 0.
    pDelta->Resolve();
    EXPECT_EQ(pDelta->VertexCount(), 0);

    // Delta indices follow their values: a field made while the data has a vertex count gets no
    // indices from it.
    EXPECT_EQ(pDelta->AddVertexIndices(3), 0);
    // The count comes from the explicit AddVertexIndices call, which started at vertex 0 despite
    // the two index entries already present.
    EXPECT_EQ(pDelta->VertexCount(), 3);
    const int nNormals = pDelta->CreateField(Field::FIELD_NORMAL);
    ASSERT_GE(nNormals, 0);
    EXPECT_TRUE(Ints(pDelta->GetIndexData(nNormals)).empty());
}

TEST_F(VertexDataTest, SkinningFieldsRunPerPositionValue)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    const int nPositions = pData->CreateField(Field::FIELD_POSITION);
    int nWeights = -1, nJoints = -1;
    // Two joints per position value means that value p owns entries 2p and 2p + 1 in both the
    // weight and the joint array. These fields have no index arrays of their own; a vertex reaches
    // them through its position index.
    pData->CreateJointWeightsAndIndices(2, &nWeights, &nJoints);
    EXPECT_EQ(pData->JointCount(), 2);
    EXPECT_EQ(VertexFormat(pData), (std::vector<std::string>{"positions", "jointWeights", "jointIndices"}));
    EXPECT_EQ(pData->FindAttribute("jointWeightsIndices"), nullptr);
    EXPECT_EQ(pData->FindAttribute("jointIndicesIndices"), nullptr);
    // The lowercase spelling finds "jointWeights", so lookup by name ignores case.
    EXPECT_EQ(nWeights, pData->FindFieldIndex("jointweights"));
    EXPECT_EQ(nJoints, pData->FindFieldIndex(Field::FIELD_JOINT_INDICES));
    // Having the fields is not enough: with both arrays still empty there is no skinning data.
    EXPECT_FALSE(pData->HasSkinningData());

    pData->AddVertexData(nPositions, 2);
    pData->AddVertexIndices(3);
    const int indices[] = {1, 0, 5};  // the last vertex names a position value that is not there
    pData->SetVertexIndices(nPositions, 0, 3, indices);
    // Two position values with two joints need four weights. With three, value 0 is complete and
    // value 1 has just its first entry.
    pData->AddVertexData(nWeights, 3);  // one entry short of two values
    pData->AddVertexData(nJoints, 4);
    const float weights[] = {0.25f, 0.75f, 1.0f};
    pData->SetVertexData(nWeights, 0, 3, AT_FLOAT, weights);
    const int joints[] = {3, 4, 5, 6};
    pData->SetVertexData(nJoints, 0, 4, AT_INT, joints);
    EXPECT_TRUE(pData->HasSkinningData());

    // Vertex 1 uses position value 0, whose weights are entries 0 and 1, that is 0.25 and 0.75.
    // The assertion comes first because the next line dereferences the pointer.
    ASSERT_NE(pData->GetJointWeights(1), nullptr);
    EXPECT_EQ(pData->GetJointWeights(1)[1], 0.75f);
    // Vertex 0 uses position value 1, so its joints start at entry 2, which holds 5. The joint
    // array is complete, so this succeeds where the weights for the same vertex do not.
    EXPECT_EQ(pData->GetJointIndices(0)[0], 5);
    EXPECT_EQ(pData->GetJointWeights(0), nullptr);  // its entries run past the weights
    // Vertex 2 stores position index 5 while there are two values, and vertex 3 is past the vertex
    // count; both give null.
    EXPECT_EQ(pData->GetJointIndices(2), nullptr);
    EXPECT_EQ(pData->GetJointIndices(3), nullptr);
}

TEST_F(VertexDataTest, VerticesOfAValue)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    const int nPositions = pData->CreateField(Field::FIELD_POSITION);
    pData->AddVertexData(nPositions, 3);
    pData->AddVertexIndices(5);
    // Three values exist, so 2 and 0 are real references while 7 and -1 point at nothing. Value 1
    // is left unused on purpose.
    const int indices[] = {2, 0, 2, 7, -1};
    pData->SetVertexIndices(nPositions, 0, 5, indices);
    EXPECT_EQ(Ints(pData->FindVertexIndicesReferencingIndex(nPositions, 2)), (std::vector<int>{0, 2}));
    EXPECT_EQ(Ints(pData->FindVertexIndicesReferencingIndex(nPositions, 0)), std::vector<int>{1});
    EXPECT_TRUE(pData->FindVertexIndicesReferencingIndex(nPositions, 1).IsEmpty());
    // Vertex 3 does store 7 and vertex 4 stores -1, but neither is a value of the field, so the
    // lookup answers with an empty list instead of those vertices.
    EXPECT_TRUE(pData->FindVertexIndicesReferencingIndex(nPositions, 7).IsEmpty());
    EXPECT_TRUE(pData->FindVertexIndicesReferencingIndex(nPositions, -1).IsEmpty());
    EXPECT_TRUE(pData->FindVertexIndicesReferencingIndex(-1, 0).IsEmpty());

    // An index edit shows once the element resolves.
    pData->SetVertexIndices(nPositions, 1, 1, indices);
    pData->Resolve();
    // Vertex 1 took the first entry of the array, 2, in place of 0. The indices are now 2, 2, 2,
    // 7, -1, so three vertices refer to value 2.
    EXPECT_EQ(Ints(pData->FindVertexIndicesReferencingIndex(nPositions, 2)), (std::vector<int>{0, 1, 2}));
}

// Fields come from "vertexFormat", whoever wrote it.
TEST_F(VertexDataTest, ResolveBuildsFieldsFromTheFormat)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    CDmArrayRef<CUtlString> format(pData->FindAttribute("vertexFormat"));
    // A standard name with two-component values: it still becomes a field and its indices count,
    // but the typed normal getter returns nothing.
    pData->AddAttribute("normals", AT_VECTOR2_ARRAY);
    CDmArrayRef<int>(pData->AddAttribute("normalsIndices", AT_INT_ARRAY)).EnsureCount(5);
    pData->AddAttribute("speed", AT_FLOAT_ARRAY);                   // no index array
    pData->AddAttribute("wrinkle", AT_FLOAT);                       // no array
    CDmArrayRef<int>(pData->AddAttribute("positionsIndices", AT_INT_ARRAY)).EnsureCount(4);
    CDmArrayRef<Vector>(pData->AddAttribute("positions", AT_VECTOR3_ARRAY)).EnsureCount(2);
    CDmArrayRef<int>(pData->AddAttribute("colorsIndices", AT_INT_ARRAY)).EnsureCount(3);
    pData->AddAttribute("colors", AT_COLOR_ARRAY);
    // The names are listed after the attributes exist; Resolve then matches each name with its
    // value array and its "Indices" array.
    for (const char* pName : {"normals", "speed", "wrinkle", "positions", "colors"})
        format.AddToTail(CUtlString(pName));

    // Must be alive before Resolve so that it catches the warning. The exact comparison also shows
    // that "speed" and "wrinkle" are passed over silently.
    CLogCapture log;
    pData->Resolve();
    EXPECT_EQ(log.Warnings(), "Standard field normals has incorrect attribute type!\n");
    // The fields are normals, positions and colors. Their index arrays hold 5, 4 and 3 entries, so
    // the vertex count below is 3.
    EXPECT_EQ(pData->FieldCount(), 3);
    EXPECT_GE(pData->FindFieldIndex("normals"), 0);
    EXPECT_TRUE(pData->GetNormalData().IsEmpty());
    EXPECT_EQ(pData->FindFieldIndex("speed"), -1);
    EXPECT_EQ(pData->FindFieldIndex("wrinkle"), -1);
    EXPECT_EQ(pData->GetPositionData().Count(), 2);
    EXPECT_EQ(pData->VertexCount(), 3);  // the shortest index array
}

TEST_F(VertexDataTest, FieldsComeBackFromAFile)
{
    CDmeVertexData* pData = Make<CDmeVertexData>();
    const int nPositions = pData->CreateField(Field::FIELD_POSITION);
    const int nUVs = pData->CreateField(Field::FIELD_TEXCOORD);
    int nWeights, nJoints;
    // With one joint per position value, the two positions need two weights and two joint indices,
    // which are added below.
    pData->CreateJointWeightsAndIndices(1, &nWeights, &nJoints);
    pData->AddVertexData(nPositions, 2);
    pData->AddVertexData(nUVs, 1);
    pData->AddVertexData(nWeights, 2);
    pData->AddVertexData(nJoints, 2);
    pData->AddVertexIndices(3);
    const int indices[] = {1, 1, 0};
    pData->SetVertexIndices(nPositions, 0, 3, indices);
    const Vector positions[] = {Vector(1, 0, 0), Vector(0, 1, 0)};
    pData->SetVertexData(nPositions, 0, 2, AT_VECTOR3, positions);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmeVertexData* pRead = static_cast<CDmeVertexData*>(SaveAndReload(pData, pEncoding));
        ASSERT_NE(pRead, nullptr);
        EXPECT_TRUE(TreesMatch(pData, pRead, false)) << pEncoding;
        // Positions, texture coordinates, weights and joint indices all have to be rebuilt from
        // the attributes that were read.
        EXPECT_EQ(pRead->FieldCount(), 4) << pEncoding;
        EXPECT_EQ(pRead->VertexCount(), 3) << pEncoding;
        EXPECT_EQ(pRead->GetPosition(0), Vector(0, 1, 0)) << pEncoding;
        EXPECT_TRUE(pRead->HasSkinningData()) << pEncoding;
        // The field index is looked up on the element that was read, not reused from the source
        // element. Vertices 0 and 1 both store index 1.
        EXPECT_EQ(Ints(pRead->FindVertexIndicesReferencingIndex(pRead->FindFieldIndex("positions"), 1)),
                  (std::vector<int>{0, 1}));
    }
}

// Fields, the vertex count and the vertices of a value follow the attributes through the
// framework's pass, whichever way they changed.
TEST_F(VertexDataTest, FieldsFollowEditsUndoRedoAndCopies)
{
    // The edit in one undo block, then undo and redo as many times as asked.
    const auto undoable = [](std::function<void()> edit, int nUndos, int nRedos) {
        // The block has to be closed before Undo is called, so that the whole edit is one step.
        g_pDataModel->PushUndo("edit", "edit");
        edit();
        g_pDataModel->PopUndo();
        for (int i = 0; i < nUndos; ++i)
            g_pDataModel->Undo();
        for (int i = 0; i < nRedos; ++i)
            g_pDataModel->Redo();
    };
    // The index written by the "an index set" case. It is a named variable because
    // SetVertexIndices takes a pointer to its input.
    const int two = 2;
    // One row of the table: a change applied to a fresh element with three positions and vertex
    // indices 2, 1, 2, and what must hold after the next framework pass.
    struct Case
    {
        const char* pName;
        // The change; answers the element to look at.
        std::function<CDmeVertexData*(CDmeVertexData*)> change;
        int nPositions;
        int nVertices;  // a field without values has no index array either
        std::vector<int> verticesOfValue2;
    };
    const auto removal = [&](int nUndos, int nRedos) {
        // Captures by copy because the returned function outlives the parameters of this call.
        // With (0, 0) the attribute stays removed, (1, 0) brings it back and (1, 1) removes it
        // again.
        return [=](CDmeVertexData* p) {
            undoable([p] { p->RemoveAttribute("positions"); }, nUndos, nRedos);
            return p;
        };
    };
    const auto addedVertices = [&](int nUndos, int nRedos) {
        return [=](CDmeVertexData* p) {
            // Two vertices on top of three make five; undone, the count returns to three. The new
            // vertices get index 0, so the vertices of value 2 stay 0 and 2.
            undoable([p] { p->AddVertexIndices(2); }, nUndos, nRedos);
            return p;
        };
    };
    const Case cases[] = {
        {"values removed", removal(0, 0), 0, 0, {}},
        {"removal undone", removal(1, 0), 3, 3, {0, 2}},
        {"removal redone", removal(1, 1), 0, 0, {}},
        {"a value removed",
         [](CDmeVertexData* p) {
             // Removes value 2 through the attribute, leaving the index array alone. Vertices 0
             // and 2 still store 2, which is now out of range, so the vertex count stays 3 while
             // value 2 has no vertices.
             CDmArrayAttributeOp<Vector>(p->FindAttribute("positions")).RemoveMultiple(2, 1);
             return p;
         },
         2, 3, {}},
        {"vertices added, undone", addedVertices(1, 0), 3, 3, {0, 2}},
        {"vertices added, redone", addedVertices(1, 1), 3, 5, {0, 2}},
        {"an index set, redone",
         [&](CDmeVertexData* p) {
             // Field 0 is positions, the one field created. Vertex 1 changes from 1 to 2, so the
             // indices become 2, 2, 2 and all three vertices use value 2.
             undoable([&] { p->SetVertexIndices(0, 1, 1, &two); }, 1, 1);
             return p;
         },
         3, 3, {0, 1, 2}},
        {"copied", [](CDmeVertexData* p) { return static_cast<CDmeVertexData*>(p->Copy()); }, 3, 3, {0, 2}},
    };
    for (const Case& c : cases)
    {
        CDmeVertexData* pData = Make<CDmeVertexData>("bind");
        const int nPositions = pData->CreateField(Field::FIELD_POSITION);
        pData->AddVertexData(nPositions, 3);
        const Vector positions[] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
        pData->SetVertexData(nPositions, 0, 3, AT_VECTOR3, positions);
        pData->AddVertexIndices(3);
        const int indices[] = {2, 1, 2};
        pData->SetVertexIndices(nPositions, 0, 3, indices);
        // Brings the element up to date before the change. The assertion that follows proves the
        // vertex lookup was already built, so the later checks show it being refreshed rather than
        // made for the first time.
        RunOperators({});
        ASSERT_EQ(Ints(pData->FindVertexIndicesReferencingIndex(nPositions, 2)), (std::vector<int>{0, 2}));

        // Undo is enabled just around the change, which keeps the setup above out of the history;
        // a case that undoes one step undoes its own edit.
        g_pDataModel->SetUndoEnabled(true);
        CDmeVertexData* pResult = c.change(pData);
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        // The pass runs after the change, with any undo and redo done, and lets the fields catch
        // up before they are checked.
        RunOperators({});

        // Looked up again because the result may be a copy, or may have lost the field along with
        // its values.
        const int nField = pResult->FindFieldIndex(Field::FIELD_POSITION);
        EXPECT_EQ(pResult->GetPositionData().Count(), c.nPositions) << c.pName;
        EXPECT_EQ(pResult->VertexCount(), c.nVertices) << c.pName;
        // Vertex 0 stores index 2, so it reads (0, 0, 1) while all three values exist and falls
        // back to zero when two or none are left.
        EXPECT_EQ(pResult->GetPosition(0), c.nPositions == 3 ? Vector(0, 0, 1) : Vector(0, 0, 0)) << c.pName;
        EXPECT_EQ(Ints(pResult->FindVertexIndicesReferencingIndex(nField, 2)), c.verticesOfValue2) << c.pName;
    }
}

}  // namespace
