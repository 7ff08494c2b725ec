// Meshes, face sets, materials, skin weights and blend shapes of the FBX reader, on the in-memory
// back end: layouts, every mapping mode, bad indices from the file, weight lists and correctives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "elements/operators/dmecombinationoperator.h"
#include "foundation/connectlists.h"
#include "importers/fbx/fbxsystem.h"
#include "platform/public/ifilesystem.h"
#include "tests/importers/fbx/fbxreadertest.h"

namespace
{
// A mesh node with control points at (i, i * i, 0) and the given polygons.
FbxMesh* AddMesh(CFbxSceneBuilder& b, const char* pName, int cpCount, const CUtlVector<int>& sizes, const CUtlVector<int>& corners)
{
    // The node hangs under no parent. The caller gets the mesh back so that it can add layer
    // elements, clusters or channels to it.
    FbxMesh* pMesh = b.AddNode(nullptr, pName, FbxNodeAttribute::eMesh)->GetMesh();
    CUtlVector<double> xyz;
    // Each control point has a position of its own, so a wrong index shows up as a wrong value:
    // point 6 is (6, 36, 0) and no other point shares it.
    for (int i = 0; i < cpCount; ++i)
    {
        xyz.AddToTail(i);
        xyz.AddToTail(i * i);
        xyz.AddToTail(0);
    }
    b.SetGeometry(pMesh, xyz, sizes, corners);
    return pMesh;
}

TEST_F(FbxReaderTest, QuadAndTriangleLayout)
{
    // The triangle lists its control points backwards (6, 5, 4), so the vertex number and the
    // control point number differ at two of its corners and can't be mistaken for each other in
    // the checks below.
    AddFile("m.fbx", [](CFbxSceneBuilder& b) { AddMesh(b, "Body", 7, Vec({4, 3}), Vec({0, 1, 2, 3, 6, 5, 4})); });
    CDmElement* pRoot = Read("m.fbx");
    CDmeModel* pModel = ModelOf(pRoot);
    CDmeMesh* pMesh = FindMesh(pModel, "Body");
    ASSERT_TRUE(pMesh);
    EXPECT_STREQ(pMesh->GetName(), "Body");
    const CDmeVertexData* pBind = pMesh->GetBindBaseState();
    ASSERT_TRUE(pBind);
    EXPECT_EQ(pMesh->GetCurrentBaseState(), pBind);
    EXPECT_STREQ(pBind->GetName(), "bind");
    EXPECT_TRUE(pBind->IsVCoordinateFlipped());
    // One vertex per corner, each naming its control point; every control point is a position.
    EXPECT_EQ(FieldIndices(pBind, "positions"), (std::vector<int>{0, 1, 2, 3, 6, 5, 4}));
    const std::vector<Vector> positions = FieldValues<Vector>(pBind, "positions");
    ASSERT_EQ(positions.size(), 7u);
    EXPECT_EQ(positions[6], Vector(6, 36, 0));
    // The mesh has no UV or normal element, so neither field may be created, not even an empty
    // one.
    EXPECT_EQ(pBind->FindFieldIndex(CDmeVertexDataBase::FIELD_TEXCOORD), -1);
    EXPECT_EQ(pBind->FindFieldIndex(CDmeVertexDataBase::FIELD_NORMAL), -1);
    const std::vector<FaceSetInfo> faceSets = FaceSets(pMesh);
    ASSERT_EQ(faceSets.size(), 1u);
    // Faces hold vertex numbers, not control points, and -1 ends each polygon. The triangle is
    // therefore 4, 5, 6 here although its control points are 6, 5, 4.
    EXPECT_EQ(faceSets[0].m_Faces, (std::vector<int>{0, 1, 2, 3, -1, 4, 5, 6, -1}));
    // With no material on the node, all polygons land in one fallback face set whose name,
    // material name and path are fixed.
    EXPECT_EQ(faceSets[0].m_Name, "debugempty");
    EXPECT_EQ(faceSets[0].m_MaterialName, "debugempty");
    EXPECT_EQ(faceSets[0].m_MaterialPath, "debug/debugempty");
    EXPECT_FALSE(HasConversionErrors(pRoot));
    // The attribute itself must be missing after a clean read, not merely be an empty list.
    EXPECT_EQ(pRoot->FindAttribute("conversionErrors"), nullptr);
    EXPECT_EQ(m_Log.Warnings(), "");
}

TEST_F(FbxReaderTest, MeshWithoutPolygonsIsDropped)
{
    // Three control points but no polygon: having points alone is not enough for a shape.
    AddFile("m.fbx", [](CFbxSceneBuilder& b) { AddMesh(b, "Empty", 3, CUtlVector<int>(), CUtlVector<int>()); });
    CDmeModel* pModel = ModelOf(Read("m.fbx"));
    // Only the shape is lost. The node still becomes a joint, so anything parented to it would
    // keep its place in the hierarchy.
    ASSERT_TRUE(FindJoint(pModel, "Empty"));
    EXPECT_EQ(FindJoint(pModel, "Empty")->GetShape(), nullptr);
    EXPECT_EQ(m_Log.Warnings(), "Couldn't convert FbxMesh \"Empty\"\n");
}

// A quad and a triangle: control points 0-4, corners 0-6.
const int kCorners[] = {0, 1, 2, 3, 1, 4, 2};

struct MappingCase
{
    // Picks which element the case builds, and with it the field and the warning text: normals
    // when true, UVs when false.
    bool m_bNormals;
    // Raw FBX SDK enum values. In the rows below, mapping 1 looks values up by control point and 2
    // by polygon corner; reference 0 takes the value directly and 2 goes through the index array.
    int m_nMapping, m_nReference;
    int m_nValues;                 // direct entries
    std::vector<int> m_Index;      // the element's index array
    std::vector<int> m_Expected;   // per corner; empty for no field
    const char* m_pWarning;
};

TEST_F(FbxReaderTest, MappingModes)
{
    // Worked row: mapping 1 with reference 2 and index array {2, 1, 0, 1, 2}. The corners name
    // control points 0, 1, 2, 3, 1, 4, 2, and looking each up in the array gives 2, 1, 0, 1, 1, 2,
    // 0. The supported sets differ: UVs accept 1/2, while normals report it as unsupported.
    const MappingCase kCases[] = {
        {false, 1, 0, 5, {}, {0, 1, 2, 3, 1, 4, 2}, ""},
        {false, 1, 2, 3, {2, 1, 0, 1, 2}, {2, 1, 0, 1, 1, 2, 0}, ""},
        {false, 2, 0, 7, {}, {0, 1, 2, 3, 4, 5, 6}, ""},
        {false, 2, 2, 4, {3, 2, 1, 0, 0, 1, 2}, {3, 2, 1, 0, 0, 1, 2}, ""},
        {false, 3, 0, 2, {}, {}, "Error! Unsupported FBX UV Mapping/Reference Mode 3/0\n"},
        {false, 4, 0, 7, {}, {}, "Error! Unsupported FBX UV Mapping/Reference Mode 4/0\n"},
        {false, 1, 1, 5, {0, 1, 2, 3, 4}, {}, "Error! Unsupported FBX UV Mapping/Reference Mode 1/1\n"},
        // An element without values adds nothing.
        {false, 2, 0, 0, {}, {}, ""},
        {true, 1, 0, 5, {}, {0, 1, 2, 3, 1, 4, 2}, ""},
        {true, 2, 0, 7, {}, {0, 1, 2, 3, 4, 5, 6}, ""},
        {true, 2, 2, 2, {1, 1, 0, 0, 1, 0, 1}, {1, 1, 0, 0, 1, 0, 1}, ""},
        {true, 1, 2, 5, {0, 1, 2, 3, 4}, {}, "Error! Unsupported FBX Normal Mapping/Reference Mode 1/2\n"},
        {true, 5, 0, 1, {}, {}, "Error! Unsupported FBX Normal Mapping/Reference Mode 5/0\n"},
        {true, 3, 2, 2, {0, 1}, {}, "Error! Unsupported FBX Normal Mapping/Reference Mode 3/2\n"},
    };
    for (const MappingCase& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << (c.m_bNormals ? "normals " : "uv ") << c.m_nMapping << "/" << c.m_nReference);
        // The lambda holds the case by reference, which is enough because the file is read within
        // the same pass of the loop.
        AddFile("modes.fbx", [&c](CFbxSceneBuilder& b) {
            FbxMesh* pMesh = AddMesh(b, "Body", 5, Vec({4, 3}), Vec({0, 1, 2, 3, 1, 4, 2}));
            FbxLayerElement* pElement;
            if (c.m_bNormals)
            {
                // Value i is (i, 0.5, -i), so each component has its own pattern and swapped or
                // negated axes would show in the last value.
                FbxLayerElementNormal* pNormals = pMesh->CreateElementNormal();
                for (int i = 0; i < c.m_nValues; ++i)
                    pNormals->GetDirectArray().Add(FbxVector4(i, 0.5, -i));
                pElement = pNormals;
            }
            else
            {
                // V is 0.25 rather than 0.5 so that a flip to 1 - V would give 0.75 and fail the
                // value check.
                FbxLayerElementUV* pUV = pMesh->CreateElementUV("map1");
                for (int i = 0; i < c.m_nValues; ++i)
                    pUV->GetDirectArray().Add(FbxVector2(i, 0.25));
                pElement = pUV;
            }
            // The numbers are cast straight from the table, which lets a case ask for mode pairs
            // the reader refuses.
            pElement->SetMappingMode(FbxLayerElement::EMappingMode(c.m_nMapping));
            pElement->SetReferenceMode(FbxLayerElement::EReferenceMode(c.m_nReference));
            for (int i : c.m_Index)
                pElement->GetIndexArray().Add(i);
        });
        // The log gathers warnings across reads, so it is emptied first; otherwise a refused mode
        // would leak its message into the next case.
        m_Log.Clear();
        CDmElement* pRoot = Read("modes.fbx");
        CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Body");
        ASSERT_TRUE(pMesh);
        const CDmeVertexData* pBind = pMesh->GetBindBaseState();
        const char* pField = c.m_bNormals ? "normals" : "textureCoordinates";
        EXPECT_EQ(m_Log.Warnings(), c.m_pWarning);
        // A missing field reads as an empty index list, so the same comparison serves the refused
        // modes, whose expected list is empty.
        EXPECT_EQ(FieldIndices(pBind, pField), c.m_Expected);
        // Losing a UV or normal element must not disturb the positions, which stay one per corner.
        EXPECT_EQ(FieldIndices(pBind, "positions"), std::vector<int>(std::begin(kCorners), std::end(kCorners)));
        // An unsupported mode is only a warning in the log. It is not recorded as a conversion
        // error on the root.
        EXPECT_TRUE(ConversionErrors(pRoot).empty());
        if (c.m_Expected.empty())
        {
            // An empty index list could also come from a field that exists without data, so this
            // checks that the attribute was never made.
            EXPECT_EQ(pBind->FindAttribute(pField), nullptr);
            continue;
        }
        // The file's values, as they are (no coordinate is flipped).
        if (c.m_bNormals)
        {
            const std::vector<Vector> values = FieldValues<Vector>(pBind, pField);
            // The value array is copied whole, one entry per direct value. With five normals the
            // last one is (4, 0.5, -4).
            ASSERT_EQ(int(values.size()), c.m_nValues);
            EXPECT_EQ(values.back(), Vector(float(c.m_nValues - 1), 0.5f, float(1 - c.m_nValues)));
        }
        else
        {
            const std::vector<Vector2D> values = FieldValues<Vector2D>(pBind, pField);
            ASSERT_EQ(int(values.size()), c.m_nValues);
            EXPECT_EQ(values.back(), Vector2D(float(c.m_nValues - 1), 0.25f));
        }
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

// Three polygons (a quad, then two triangles) on two materials, normals per corner; the middle
// polygon, or the last, carries one bad value read from the file.
struct BadCase
{
    const char* m_pWhat;
    std::vector<int> m_Corners;
    // One material number per polygon, not per corner, so a short array hurts the polygons at the
    // end.
    std::vector<int> m_Materials;
    int m_nUvMapping; // 0: no UVs, else by polygon vertex through this index array
    std::vector<int> m_UvIndex;
    std::vector<int> m_NormalIndex; // empty: normals direct
    // Polygon numbers in file order. The expected positions, normals, UVs and faces are all built
    // from this list.
    std::vector<int> m_Kept;        // polygons kept
    const char* m_pError;
};

TEST_F(FbxReaderTest, BadIndicesSkipThePolygon)
{
    // Corners 0-3 are the quad, 4-6 the first triangle and 7-9 the second.
    const std::vector<int> good = {0, 1, 2, 3, 1, 4, 2, 4, 5, 2};
    // The outer polygons use material 0 and the middle one material 1, so skipping the middle
    // polygon empties the second face set.
    const std::vector<int> materials = {0, 1, 0};
    const std::vector<int> uvIndex = {0, 1, 2, 3, 1, 4, 2, 4, 5, 2};
    // A bad value costs just the polygon that holds it. For instance, the short UV array has 8
    // entries, so corners 8 and 9 have none and the last polygon goes, although its corner 7 is
    // still covered. Likewise a material array of two leaves polygon 2 without a number.
    const BadCase kCases[] = {
        {"good", good, materials, 0, {}, {}, {0, 1, 2}, nullptr},
        {"control point past the end", {0, 1, 2, 3, 1, 9, 2, 4, 5, 2}, materials, 0, {}, {}, {0, 2},
         "FbxMesh Body: polygon vertex out of range, polygon skipped"},
        {"negative control point", {0, 1, 2, 3, 1, -2, 2, 4, 5, 2}, materials, 0, {}, {}, {0, 2},
         "FbxMesh Body: polygon vertex out of range, polygon skipped"},
        {"material past the list", good, {0, 5, 0}, 0, {}, {}, {0, 2},
         "FbxMesh Body: polygon without a valid material number, polygon skipped"},
        {"negative material", good, {0, -1, 0}, 0, {}, {}, {0, 2},
         "FbxMesh Body: polygon without a valid material number, polygon skipped"},
        {"material array too short", good, {0, 1}, 0, {}, {}, {0, 1},
         "FbxMesh Body: polygon without a valid material number, polygon skipped"},
        {"uv index past the values", good, materials, 2, {0, 1, 2, 3, 1, 99, 2, 4, 5, 2}, {}, {0, 2},
         "FbxMesh Body: texture coordinate index out of range, polygon skipped"},
        {"uv index array too short", good, materials, 2, {0, 1, 2, 3, 1, 4, 2, 4}, {}, {0, 1},
         "FbxMesh Body: texture coordinate index out of range, polygon skipped"},
        {"normal index past the values", good, materials, 0, {}, {0, 1, 2, 3, 4, 5, -7, 7, 8, 9}, {0, 2},
         "FbxMesh Body: normal index out of range, polygon skipped"},
    };
    // First corner and corner count of each polygon: polygon 2 starts at corner 7, after 4 + 3
    // corners.
    const int kStart[] = {0, 4, 7}, kSize[] = {4, 3, 3};
    for (const BadCase& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        AddFile("bad.fbx", [&c](CFbxSceneBuilder& b) {
            // No corners are passed here. The next call sets them together with the sizes,
            // out-of-range ones included.
            FbxMesh* pMesh = AddMesh(b, "Body", 6, Vec({4, 3, 3}), CUtlVector<int>());
            // The pointer from Base() belongs to a temporary that lives until the end of this
            // statement, so it must not be kept beyond the call.
            pMesh->SetPolygons(Vec({4, 3, 3}).Base(), 3, c.m_Corners.data(), int(c.m_Corners.size()));
            FbxNode* pNode = pMesh->GetNode();
            // The order matters: Skin becomes material 0 and Cloth material 1, which makes 5 and
            // -1 in the table invalid numbers.
            b.AddMaterial(pNode, "Skin");
            b.AddMaterial(pNode, "Cloth");
            FbxLayerElementMaterial* pMaterials = pMesh->CreateElementMaterial();
            pMaterials->SetMappingMode(FbxLayerElement::eByPolygon);
            pMaterials->SetReferenceMode(FbxLayerElement::eIndexToDirect);
            for (int m : c.m_Materials)
                pMaterials->GetIndexArray().Add(m);
            FbxLayerElementNormal* pNormals = pMesh->CreateElementNormal();
            pNormals->SetMappingMode(FbxLayerElement::eByPolygonVertex);
            pNormals->SetReferenceMode(c.m_NormalIndex.empty() ? FbxLayerElement::eDirect : FbxLayerElement::eIndexToDirect);
            // One normal for each of the ten corners, with the corner number in z. In direct mode
            // the normal index is therefore the corner number itself.
            for (int i = 0; i < 10; ++i)
                pNormals->GetDirectArray().Add(FbxVector4(0, 0, i));
            for (int i : c.m_NormalIndex)
                pNormals->GetIndexArray().Add(i);
            if (c.m_nUvMapping)
            {
                FbxLayerElementUV* pUV = pMesh->CreateElementUV("map1");
                pUV->SetMappingMode(FbxLayerElement::eByPolygonVertex);
                pUV->SetReferenceMode(FbxLayerElement::eIndexToDirect);
                // Six values, so valid UV indices run from 0 to 5 and the table's 99 is past the
                // end.
                for (int i = 0; i < 6; ++i)
                    pUV->GetDirectArray().Add(FbxVector2(i, 0));
                for (int i : c.m_UvIndex)
                    pUV->GetIndexArray().Add(i);
            }
        });
        CDmElement* pRoot = Read("bad.fbx");
        CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Body");
        ASSERT_TRUE(pMesh);
        // A skipped polygon gives one message even when several of its corners are bad, as with
        // the short UV array. The null check comes before the string is built, since a std::string
        // can't be made from a null pointer.
        EXPECT_EQ(ConversionErrors(pRoot), c.m_pError ? std::vector<std::string>{c.m_pError} : std::vector<std::string>());
        // Kept polygons keep their own corners' normals: the corner count ran on past a skipped one.
        std::vector<int> positions, normals, uvs;
        std::vector<int> faces[2];
        // Example with polygons 0 and 2 kept: positions become 0, 1, 2, 3, 4, 5, 2 and normals 0,
        // 1, 2, 3, 7, 8, 9. Face set 0 holds 0, 1, 2, 3, -1, 4, 5, 6, -1 and face set 1 stays
        // empty.
        for (int p : c.m_Kept)
        {
            // The good material list is used, not the case's own: a kept polygon has the same
            // number in both, while the case's list may be short or hold bad entries.
            std::vector<int>& f = faces[materials[size_t(p)]];
            for (int j = 0; j < kSize[p]; ++j)
            {
                // Taken before the push below, so it is the number of the vertex about to be
                // added. Output vertices are numbered without gaps, even after a skipped polygon.
                f.push_back(int(positions.size()));
                positions.push_back(c.m_Corners[size_t(kStart[p] + j)]);
                // The corner number in the file, not the output vertex number; the two part ways
                // after a skipped polygon.
                normals.push_back(kStart[p] + j);
                if (c.m_nUvMapping)
                    uvs.push_back(uvIndex[size_t(kStart[p] + j)]);
            }
            f.push_back(-1);
        }
        const CDmeVertexData* pBind = pMesh->GetBindBaseState();
        EXPECT_EQ(FieldIndices(pBind, "positions"), positions);
        EXPECT_EQ(FieldIndices(pBind, "normals"), normals);
        EXPECT_EQ(FieldIndices(pBind, "textureCoordinates"), uvs);
        const std::vector<FaceSetInfo> faceSets = FaceSets(pMesh);
        // Both face sets exist in every case, also when the only Cloth polygon was skipped and its
        // face set has no faces.
        ASSERT_EQ(faceSets.size(), 2u);
        EXPECT_EQ(faceSets[0].m_Faces, faces[0]);
        EXPECT_EQ(faceSets[1].m_Faces, faces[1]);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

TEST_F(FbxReaderTest, FaceSetsAndMaterials)
{
    // How the case maps materials to polygons; NONE builds no material element at all.
    enum Element
    {
        NONE,
        BY_POLYGON,
        ALL_SAME,
        BY_CONTROL_POINT
    };
    // The element's index array is always {1, 0}. By polygon, the quad takes Cloth and the
    // triangle Skin, yet the face sets come out in the node's material order, so Skin with 4, 5, 6
    // is first. The third material has no polygon and still gets an empty face set. Without both
    // an element in a supported mode and node materials, everything falls back to one debugempty
    // set.
    const struct
    {
        const char* m_pWhat;
        Element m_Element;
        int m_nMaterials;
        std::vector<std::string> m_Names;
        std::vector<std::string> m_Paths;
        std::vector<std::vector<int>> m_Faces;
        const char* m_pWarning;
    } kCases[] = {
        {"by polygon", BY_POLYGON, 3, {"Skin", "Cloth", "Unused"}, {"textures/skin_diffuse.tga", "tex/cloth", "Unused"},
         {{4, 5, 6, -1}, {0, 1, 2, 3, -1}, {}}, ""},
        {"all same", ALL_SAME, 2, {"Skin"}, {"textures/skin_diffuse.tga"}, {{0, 1, 2, 3, -1, 4, 5, 6, -1}}, ""},
        {"by control point", BY_CONTROL_POINT, 2, {"debugempty"}, {"debug/debugempty"}, {{0, 1, 2, 3, -1, 4, 5, 6, -1}},
         "Error! Unsupported mapping mode (mats)\n"},
        {"element without node materials", BY_POLYGON, 0, {"debugempty"}, {"debug/debugempty"},
         {{0, 1, 2, 3, -1, 4, 5, 6, -1}}, ""},
        {"node materials without element", NONE, 2, {"debugempty"}, {"debug/debugempty"}, {{0, 1, 2, 3, -1, 4, 5, 6, -1}}, ""},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pWhat);
        AddFile("mat.fbx", [&c](CFbxSceneBuilder& b) {
            FbxMesh* pMesh = AddMesh(b, "Body", 5, Vec({4, 3}), Vec({0, 1, 2, 3, 1, 4, 2}));
            FbxNode* pNode = pMesh->GetNode();
            // The namespace before the colon is dropped, so the face set is called Skin. The
            // texture lies under no search path and keeps its file name, extension included.
            if (c.m_nMaterials > 0)
                b.AddMaterial(pNode, "ns:Skin", "textures/skin_diffuse.tga");
            if (c.m_nMaterials > 1)
            {
                // A layered texture is looked into before the plain ones.
                FbxSurfaceMaterial* pCloth = b.AddMaterial(pNode, "Cloth", "plain.tga");
                FbxLayeredTexture* pLayered = b.Scene().CreateLayeredTexture("layers");
                // This layer is a texture without a file, so the search has to go on to the next
                // layer.
                pLayered->AddTexture(b.Scene().CreateTexture("not a file"));
                FbxFileTexture* pFile = b.Scene().CreateFileTexture("cloth");
                pFile->SetFileName("tex/cloth");
                pLayered->AddTexture(pFile);
                // Cloth now has both plain.tga and the layered texture; the expected path
                // tex/cloth comes from the layers.
                pCloth->ConnectTexture("DiffuseColor", pLayered);
            }
            // No texture is given, so the material path falls back to the material's name.
            if (c.m_nMaterials > 2)
                b.AddMaterial(pNode, "Unused");
            // Leaves the node's materials in place but the mesh without an element to assign them.
            if (c.m_Element == NONE)
                return;
            FbxLayerElementMaterial* pElement = pMesh->CreateElementMaterial();
            // The name appears in the warning about an unsupported mapping mode.
            pElement->SetName("mats");
            pElement->SetMappingMode(c.m_Element == BY_POLYGON         ? FbxLayerElement::eByPolygon
                                     : c.m_Element == ALL_SAME         ? FbxLayerElement::eAllSame
                                                                       : FbxLayerElement::eByControlPoint);
            pElement->GetIndexArray().Add(1);
            pElement->GetIndexArray().Add(0);
        });
        m_Log.Clear();
        CDmElement* pRoot = Read("mat.fbx");
        const std::vector<FaceSetInfo> faceSets = FaceSets(FindMesh(ModelOf(pRoot), "Body"));
        EXPECT_EQ(m_Log.Warnings(), c.m_pWarning);
        // Fatal on a mismatch, because the loop below indexes the case's lists by face set number.
        ASSERT_EQ(faceSets.size(), c.m_Names.size());
        for (size_t i = 0; i < faceSets.size(); ++i)
        {
            EXPECT_EQ(faceSets[i].m_Name, c.m_Names[i]);
            EXPECT_EQ(faceSets[i].m_MaterialName, c.m_Names[i]);
            EXPECT_EQ(faceSets[i].m_MaterialPath, c.m_Paths[i]);
            EXPECT_EQ(faceSets[i].m_Faces, c.m_Faces[i]);
        }
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

TEST_F(FbxReaderTest, TexturePathsRelativeToTheSearchPaths)
{
    const std::string game = testing::TempDir() + "fbxgame/";
    g_pFullFileSystem->AddSearchPath(game.c_str(), "GAME");
    // The converter's own directory is searched only when asked for by name.
    const std::string local = testing::TempDir() + "fbxlocal/";
    g_pFullFileSystem->AddSearchPath(local.c_str(), "LOCAL");
    // Under the game path, a leading materials folder is removed whatever its case, and so is the
    // extension, while the rest keeps its case. A file outside materials keeps its folder:
    // textures/skin. For materials/.x only the extension goes and the folder stays, so the path
    // doesn't end up empty. A null path means that the file name comes back untouched.
    const struct
    {
        std::string m_File;
        const char* m_pPath;
    } kCases[] = {
        {game + "materials/models/Skin.TGA", "models/Skin"},
        {game + "MATERIALS/hero/face.png", "hero/face"},
        {game + "textures/skin.tga", "textures/skin"},
        {game + "materials/.x", "materials/"},
        {local + "materials/models/skin.tga", nullptr},
        {"/elsewhere/skin.tga", nullptr},
        {"skin.tga", nullptr},
    };
    // No file is read here. The scene only serves to create textures, and GetTexturePath is called
    // on them directly.
    FbxScene* pScene = FbxScene::Create(g_pFbxSystem->GetFbxManager(), "");
    for (const auto& c : kCases)
    {
        FbxFileTexture* pTexture = pScene->CreateFileTexture("t");
        pTexture->SetFileName(c.m_File.c_str());
        CUtlString out;
        m_Reader.GetTexturePath(out, pTexture);
        EXPECT_STREQ(out.Get(), c.m_pPath ? c.m_pPath : c.m_File.c_str()) << c.m_File;
    }
    pScene->Destroy();
    // The local path is searched again afterwards.
    char relative[260];
    // The local row above came back unchanged, so the reader must leave LOCAL out while it works.
    // That has to be undone before it returns, or this lookup, which names no path, would fail.
    EXPECT_TRUE(g_pFullFileSystem->MakeRelativePath((local + "a.tga").c_str(), relative, sizeof(relative)));
    // The file system is global, so paths left behind would change how later tests shorten their
    // texture names.
    g_pFullFileSystem->RemoveSearchPaths("GAME");
    g_pFullFileSystem->RemoveSearchPaths("LOCAL");
}

TEST(FbxWeightList, Finish)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Finish sorts by weight, keeps three entries and scales them to a sum of 1. In the first two
    // rows 0.05 is cut and the rest divided by 0.5 + 0.3 + 0.15 = 0.95, whatever the order they
    // were added in. In the overflow row the sum 7.5e38 doesn't fit a float, yet the shares must
    // be 0.4, 0.4 and 0.2.
    const struct
    {
        std::vector<std::pair<int, float>> m_Added;
        CVertexWeightList::Status_t m_Status;
        std::vector<std::pair<int, float>> m_Kept;
    } kCases[] = {
        {{{1, 0.5f}, {2, 0.3f}, {3, 0.15f}, {4, 0.05f}},
         CVertexWeightList::WEIGHTS_TOO_MANY,
         {{1, 0.5f / 0.95f}, {2, 0.3f / 0.95f}, {3, 0.15f / 0.95f}}},
        {{{4, 0.05f}, {3, 0.15f}, {2, 0.3f}, {1, 0.5f}},
         CVertexWeightList::WEIGHTS_TOO_MANY,
         {{1, 0.5f / 0.95f}, {2, 0.3f / 0.95f}, {3, 0.15f / 0.95f}}},
        {{{7, 0.2f}, {8, 0.3f}}, CVertexWeightList::WEIGHTS_OK, {{8, 0.6f}, {7, 0.4f}}},
        {{{7, 0.75f}, {8, 0.25f}}, CVertexWeightList::WEIGHTS_OK, {{7, 0.75f}, {8, 0.25f}}},
        {{{5, 0.00005f}}, CVertexWeightList::WEIGHTS_ZERO, {}},
        {{}, CVertexWeightList::WEIGHTS_ZERO, {}},
        {{{5, kNaN}, {6, 0.5f}, {7, -0.5f}}, CVertexWeightList::WEIGHTS_OK, {{6, 1.0f}}},
        // Equal weights keep the order they came in; a negative joint goes last.
        {{{-1, 0.9f}, {3, 0.25f}, {2, 0.25f}}, CVertexWeightList::WEIGHTS_OK, {{3, 0.25f / 1.4f}, {2, 0.25f / 1.4f}, {-1, 0.9f / 1.4f}}},
        // Weights whose float sum passes the range keep their shares.
        {{{1, 3e38f}, {2, 3e38f}, {3, 1.5e38f}}, CVertexWeightList::WEIGHTS_OK, {{1, 0.4f}, {2, 0.4f}, {3, 0.2f}}},
    };
    for (const auto& c : kCases)
    {
        CVertexWeightList list;
        // Weights under 1e-4 are refused at once. NaN is refused too, since any comparison with it
        // is false. A fourth valid weight is still accepted here; the cut to three shows only in
        // the result of Finish.
        for (const auto& w : c.m_Added)
            EXPECT_EQ(list.AddWeight(w.first, w.second), w.second >= 1e-4f) << w.second;
        // Count, Joint and Weight are read after this call, as it sets the final order, number and
        // scale of the entries.
        EXPECT_EQ(list.Finish(), c.m_Status);
        ASSERT_EQ(list.Count(), int(c.m_Kept.size()));
        for (int i = 0; i < list.Count(); ++i)
        {
            EXPECT_EQ(list.Joint(i), c.m_Kept[size_t(i)].first);
            // Compared with a small tolerance, because the division rounds.
            EXPECT_FLOAT_EQ(list.Weight(i), c.m_Kept[size_t(i)].second);
        }
    }
}

// Two joints and a null over a strip of two quads (control points 0-5) and a stray point 6.
void SkinScene(CFbxSceneBuilder& b, const std::function<void(CFbxSceneBuilder&, FbxMesh*, FbxNode**)>& clusters)
{
    // The order the callbacks rely on: 0 Hips, 1 Spine, 2 Rig, 3 Hidden, 4 the mesh node. The
    // array is local, so a callback must not keep the pointer after it returns.
    FbxNode* nodes[5];
    nodes[0] = b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton);
    nodes[1] = b.AddNode(nodes[0], "Spine", FbxNodeAttribute::eSkeleton);
    nodes[2] = b.AddNode(nullptr, "Rig", FbxNodeAttribute::eNull);
    // A node of unknown type. Its child Hidden is a skeleton node, but the reader ends up with no
    // joint for it, which leads to the unmapped node message.
    FbxNode* pGroup = b.AddNode(nullptr, "Group", FbxNodeAttribute::eUnknown);
    nodes[3] = b.AddNode(pGroup, "Hidden", FbxNodeAttribute::eSkeleton);
    // The quads share the edge between control points 1 and 4. Point 6 belongs to no polygon.
    FbxMesh* pMesh = AddMesh(b, "Body", 7, Vec({4, 4}), Vec({0, 1, 4, 3, 1, 2, 5, 4}));
    nodes[4] = pMesh->GetNode();
    clusters(b, pMesh, nodes);
}

TEST_F(FbxReaderTest, SkinWeights)
{
    AddFile("skin.fbx", [](CFbxSceneBuilder& b) {
        SkinScene(b, [](CFbxSceneBuilder& b, FbxMesh* pMesh, FbxNode** nodes) {
            // A cluster without a link is passed over with no warning.
            b.AddCluster(pMesh, nullptr, FbxCluster::eNormalize, Vec({0}), Vec({1.0}));
            // Control points 17 and -1 don't exist in a mesh of seven. They are skipped silently
            // and the rest of the cluster still counts.
            b.AddCluster(pMesh, nodes[0], FbxCluster::eNormalize, Vec({0, 1, 3, 4, 17, -1}), Vec({1.0, 0.5, 1.0, 0.5, 1.0, 1.0}));
            // Points 1 and 4 are split half and half with Hips; 2 and 5 belong to Spine alone.
            b.AddCluster(pMesh, nodes[1], FbxCluster::eNormalize, Vec({1, 2, 4, 5}), Vec({0.5, 1.0, 0.5, 1.0}));
            // This cluster and the three after it all put weight 1 on point 0. Had one of them
            // been used, point 0 would no longer be fully on Hips.
            b.AddCluster(pMesh, nodes[2], FbxCluster::eNormalize, Vec({0}), Vec({1.0}));
            b.AddCluster(pMesh, nodes[3], FbxCluster::eNormalize, Vec({0}), Vec({1.0}));
            b.AddCluster(pMesh, nodes[1], FbxCluster::eAdditive, Vec({0}), Vec({1.0}));
            b.AddCluster(pMesh, nodes[1], FbxCluster::eTotalOne, Vec({0}), Vec({1.0}));
            // A later skin is ignored.
            FbxSkin* pSecond = b.Scene().CreateSkin("Second");
            FbxCluster* pCluster = b.Scene().CreateCluster("late");
            pCluster->SetLink(nodes[0]);
            // Point 6 has no other weight, so reading this skin would make the zero weight error
            // below disappear.
            pCluster->AddControlPointIndex(6, 1.0);
            pSecond->AddCluster(pCluster);
            pMesh->AddDeformer(pSecond);
        });
    });
    CDmElement* pRoot = Read("skin.fbx");
    CDmeModel* pModel = ModelOf(pRoot);
    CDmeMesh* pMesh = FindMesh(pModel, "Body");
    ASSERT_TRUE(pMesh);
    // One message per refused cluster, in cluster order; none of them stops the remaining clusters
    // from being read.
    EXPECT_EQ(m_Log.Warnings(), "Error! FBX mesh (Body) skinned to non-joint (Rig)\n"
                                "Error! FBX mesh (Body) skinned to unmapped node (Hidden)\n"
                                "Error! FBX mesh (Body) skinned to joint (Spine) but mode Additive isn't supported, only Normalize\n"
                                "Error! FBX mesh (Body) skinned to joint (Spine) but mode Total1 isn't supported, only Normalize\n");
    // Caused by point 6: weights are checked for every control point, even one that no polygon
    // uses.
    EXPECT_EQ(ConversionErrors(pRoot), std::vector<std::string>{"Zero skin weights on one or more vertices"});
    const int hips = pModel->GetJointIndex(FindJoint(pModel, "Hips"));
    const int spine = pModel->GetJointIndex(FindJoint(pModel, "Spine"));
    const CDmeVertexData* pBind = pMesh->GetBindBaseState();
    EXPECT_EQ(pBind->JointCount(), 3);
    // Three slots per control point, not per corner: 7 * 3 = 21 entries, where the 8 corners would
    // give 24. Unused slots hold joint -1 with weight 0, and point 6 has nothing else.
    EXPECT_EQ(FieldValues<int>(pBind, "jointIndices"),
              (std::vector<int>{hips, -1, -1, hips, spine, -1, spine, -1, -1, hips, -1, -1, hips, spine, -1, spine, -1, -1, -1, -1, -1}));
    EXPECT_EQ(FieldValues<float>(pBind, "jointWeights"),
              (std::vector<float>{1, 0, 0, 0.5f, 0.5f, 0, 1, 0, 0, 1, 0, 0, 0.5f, 0.5f, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(FbxReaderTest, SkinStatusesAreReportedOncePerSkin)
{
    AddFile("skin.fbx", [](CFbxSceneBuilder& b) {
        FbxNode* pJoints[4];
        FbxNode* pParent = nullptr;
        // Builds a chain in which each joint is the parent of the next.
        for (int i = 0; i < 4; ++i)
            pParent = pJoints[i] = b.AddNode(pParent, ("J" + std::to_string(i)).c_str(), FbxNodeAttribute::eSkeleton);
        FbxMesh* pMesh = AddMesh(b, "Body", 4, Vec({4}), Vec({0, 1, 2, 3}));
        // Control points 0 and 1 have four weights, 2 and 3 none.
        for (int i = 0; i < 4; ++i)
            b.AddCluster(pMesh, pJoints[i], FbxCluster::eNormalize, Vec({0, 1}), Vec({0.4 - 0.1 * i, 0.25}));
    });
    CDmElement* pRoot = Read("skin.fbx");
    // Two points fall under each problem, yet each message appears once for the whole skin.
    EXPECT_EQ(ConversionErrors(pRoot), (std::vector<std::string>{"Too many skin weights on some vertices, maximum is 3 weights per vertex\n",
                                                                   "Zero skin weights on one or more vertices"}));
    const std::vector<float> weights = FieldValues<float>(FindMesh(ModelOf(pRoot), "Body")->GetBindBaseState(), "jointWeights");
    ASSERT_EQ(weights.size(), 12u);
    // The three kept weights of point 0 sum to 0.9, so the largest becomes 0.4 / 0.9.
    EXPECT_FLOAT_EQ(weights[0], 0.4f / 0.9f);
    // Slot 3 is the first of point 1, where three equal weights of 0.25 remain and each becomes a
    // third.
    EXPECT_FLOAT_EQ(weights[3], 0.25f / 0.75f);
}

// A quad with blend-shape channels; offsets move control points 2 and 3 up, or 0 along z.
void BlendScene(CFbxSceneBuilder& b)
{
    FbxMesh* pMesh = AddMesh(b, "Face", 4, Vec({4}), Vec({0, 1, 2, 3}));
    // Offsets come as one xyz triple per listed control point: point 2 moves by 0.25 in y and
    // point 3 by 0.5. The part of the channel name up to the dot is dropped, which leaves smile.
    b.AddBlendShapeChannel(pMesh, "blendShape1.smile", Vec({2, 3}), Vec<double>({0, 0.25, 0, 0, 0.5, 0}));
    b.AddBlendShapeChannel(pMesh, "blendShape1.smile_blink", Vec({0}), Vec<double>({0, 0, 0.125}));
    // Index 7 lies past the control points.
    b.AddBlendShapeChannel(pMesh, "frown", Vec({7, 1}), Vec<double>({1, 1, 1, 0, -1, 0}));
    // A shape over another point count, and a channel without shapes.
    FbxBlendShapeChannel* pOdd = b.Scene().CreateBlendShapeChannel("odd");
    FbxShape* pShape = b.Scene().CreateShape("odd");
    FbxMesh* pOther = b.Scene().CreateMesh("other");
    // Three points against the four of Face, which is what makes the reader report the channel as
    // unhandled.
    pOther->InitControlPoints(3);
    CUtlVector<int> noIndices;
    CUtlVector<double> noOffsets;
    pShape->SetControlPointOffsets(pOther, noIndices, noOffsets);
    pOdd->AddTargetShape(pShape);
    // Joins the blend shape deformer that the helper calls above have already put on the mesh, so
    // it can be fetched only after them.
    static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape))->AddBlendShapeChannel(pOdd);
    static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape))
        ->AddBlendShapeChannel(b.Scene().CreateBlendShapeChannel("empty"));
}

TEST_F(FbxReaderTest, BlendShapesAndCorrectives)
{
    // The flag decides what blink_smile is. When set, it is a corrective: it has no control of its
    // own and its delta state is not marked corrected. When clear, it is an ordinary shape with a
    // control.
    const struct
    {
        bool m_bUnderscoreCorrective;
        std::vector<std::string> m_Controls;
        std::vector<bool> m_Corrected; // per delta state
    } kCases[] = {
        {true, {"smile", "frown", "odd"}, {true, false, true, true}},
        {false, {"smile", "blink_smile", "frown", "odd"}, {true, true, true, true}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_bUnderscoreCorrective ? "-ufc" : "no -ufc");
        AddFile("blend.fbx", BlendScene);
        // Has to be set before the read, which uses it while building the controls and delta
        // states.
        m_Reader.SetUnderscoreCorrective(c.m_bUnderscoreCorrective);
        m_Log.Clear();
        CDmElement* pRoot = Read("blend.fbx");
        CDmeMesh* pMesh = FindMesh(ModelOf(pRoot), "Face");
        ASSERT_TRUE(pMesh);
        // Only the mismatched channel is reported. The one without shapes leaves no message and no
        // delta state.
        EXPECT_EQ(m_Log.Warnings(), "Error! FbxMesh Face Has Unhandled FbxBlendShapeChannel odd\n");
        EXPECT_EQ(ConversionErrors(pRoot),
                  std::vector<std::string>{"FbxMesh Face: blend shape frown has control point indices out of range, they are skipped"});

        // The file's smile_blink arrives as blink_smile, its parts in alphabetical order.
        const char* const kStates[] = {"smile", "blink_smile", "frown", "odd"};
        // Only moved control points are listed. For frown, index 7 is gone and 1 remains; odd has
        // a delta state but no positions in it.
        const std::vector<std::vector<int>> kIndices = {{2, 3}, {0}, {1}, {}};
        const std::vector<std::vector<Vector>> kDeltas = {{Vector(0, 0.25f, 0), Vector(0, 0.5f, 0)}, {Vector(0, 0, 0.125f)}, {Vector(0, -1, 0)}, {}};
        // Five channels went in and four states come out, because the empty channel adds none.
        ASSERT_EQ(pMesh->DeltaStateCount(), 4);
        for (int i = 0; i < 4; ++i)
        {
            const CDmeVertexDeltaData* pDelta = pMesh->GetDeltaState(i);
            EXPECT_STREQ(pDelta->GetName(), kStates[i]);
            EXPECT_TRUE(pDelta->IsVCoordinateFlipped());
            EXPECT_EQ(FieldIndices(pDelta, "positions"), kIndices[size_t(i)]) << kStates[i];
            EXPECT_EQ(FieldValues<Vector>(pDelta, "positions"), kDeltas[size_t(i)]) << kStates[i];
            EXPECT_EQ(pDelta->GetValue<bool>("corrected"), c.m_Corrected[size_t(i)]) << kStates[i];
        }
        const CDmAttribute* pOperatorAttr = pRoot->FindAttribute("combinationOperator");
        ASSERT_TRUE(pOperatorAttr);
        CDmeCombinationOperator* pOperator = pOperatorAttr->GetValueElement<CDmeCombinationOperator>();
        ASSERT_TRUE(pOperator);
        EXPECT_STREQ(pOperator->GetName(), "combinationOperator");
        std::vector<std::string> controls;
        for (int i = 0; i < pOperator->GetControlCount(); ++i)
            controls.push_back(pOperator->GetControl(i)->GetName());
        // Controls follow the order of the channels in the file.
        EXPECT_EQ(controls, c.m_Controls);
        // The operator drives the meshes listed here, so a mesh missing from the list would have
        // shapes that no control moves.
        const CDmElementArrayConstRef<> targets(pOperator->FindAttribute("targets"));
        ASSERT_EQ(targets.Count(), 1);
        EXPECT_EQ(targets.Element(0), pMesh);
        g_pDataModel->UnloadFile(pRoot->GetFileId());
    }
}

TEST_F(FbxReaderTest, OneCombinationOperatorForAllMeshes)
{
    AddFile("two.fbx", [](CFbxSceneBuilder& b) {
        BlendScene(b);
        FbxMesh* pMesh = AddMesh(b, "Brow", 3, Vec({3}), Vec({0, 1, 2}));
        b.AddBlendShapeChannel(pMesh, "raise", Vec({1}), Vec<double>({0, 1, 0}));
    });
    CDmElement* pRoot = Read("two.fbx");
    CDmeCombinationOperator* pOperator = pRoot->FindAttribute("combinationOperator")->GetValueElement<CDmeCombinationOperator>();
    ASSERT_TRUE(pOperator);
    // Face and Brow share a single operator, which lists both as targets.
    EXPECT_EQ(CDmElementArrayConstRef<>(pOperator->FindAttribute("targets")).Count(), 2);
    // Four controls come from Face and one, raise, from Brow. Four from Face means blink_smile
    // counts as a control, so the underscore corrective option is off unless it is set.
    EXPECT_EQ(pOperator->GetControlCount(), 5);
}
} // namespace
