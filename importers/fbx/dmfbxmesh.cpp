// Meshes, face sets and materials, skin weights and blend shapes of the FBX reader.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "datamodel/dmattributearray.h"
#include "datamodel/idatamodel.h"
#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "elements/operators/dmecombinationoperator.h"
#include "foundation/connectlists.h"
#include "foundation/strtools.h"
#include "importers/fbx/dmfbxserializer.h"
#include "importers/fbx/layer/fbximporter.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"

namespace
{
// Texts of the per-vertex problems; each names the mesh so it is listed once per mesh.
const char kBadControlPoint[] = "FbxMesh %s: polygon vertex out of range, polygon skipped";
const char kBadFaceSet[] = "FbxMesh %s: polygon without a valid material number, polygon skipped";
const char kBadUvIndex[] = "FbxMesh %s: texture coordinate index out of range, polygon skipped";
const char kBadNormalIndex[] = "FbxMesh %s: normal index out of range, polygon skipped";
// The only text here with two %s: the mesh name comes first, then the blend shape name.
const char kBadShapeIndex[] = "FbxMesh %s: blend shape %s has control point indices out of range, they are skipped";

// The formats are called with both strings even when they hold a single %s, since printf ignores
// surplus arguments. A text longer than the buffer is cut and still terminated, so a very long
// mesh name can't overrun it.
void AddMeshError(CDmElement* pRoot, const char* pFormat, const char* pMesh, const char* pOther = "")
{
    char text[512];
    std::snprintf(text, sizeof(text), pFormat, pMesh, pOther);
    AddConversionError(pRoot, text);
}

// How the UV or normal value of a polygon corner is found.
class CCornerIndexReader
{
public:
    enum Kind_t
    {
        NONE,                   // appends nothing
        CONTROL_POINT,          // the corner's control point
        INDEX_AT_CONTROL_POINT, // the index array at the control point
        TEXTURE_UV_INDEX,       // the mesh's UV index of the corner
        CORNER,                 // the running corner number
        INDEX_AT_CORNER,        // the index array at the running corner number
    };

    CCornerIndexReader() = default;
    // An element with no direct values becomes NONE, so an empty layer is treated like an absent
    // one. Otherwise each corner would read -1 and the whole mesh would lose its polygons.
    CCornerIndexReader(Kind_t kind, const FbxLayerElement* pElement, int nValues)
        : m_Kind(nValues > 0 ? kind : NONE), m_pElement(pElement), m_nValues(nValues)
    {
    }
    // Read gives -1 for NONE as well as for a bad index, so callers must ask this first and take
    // -1 as an error only when it is true.
    bool Appends() const { return m_Kind != NONE; }
    // -1 when the element has no value for the corner.
    int Read(const FbxMesh* pMesh, int cp, int polygon, int corner, int runningCorner) const
    {
        int index = -1;
        switch (m_Kind)
        {
        case NONE: return -1;
        case CONTROL_POINT: index = cp; break;
        case INDEX_AT_CONTROL_POINT: index = IndexAt(cp); break;
        case TEXTURE_UV_INDEX: index = pMesh->GetTextureUVIndex(polygon, corner, FbxLayerElement::eTextureDiffuse); break;
        case CORNER: index = runningCorner; break;
        case INDEX_AT_CORNER: index = IndexAt(runningCorner); break;
        }
        // The final index must lie inside the direct array, whichever way it was found. With 4
        // values, 3 is returned as it is while 4 and -1 both come back as -1.
        return index >= 0 && index < m_nValues ? index : -1;
    }

private:
    // Checks the position in the index array only. The number found there is still unchecked and
    // passes through the range test at the end of Read.
    int IndexAt(int i) const
    {
        const FbxLayerElementArrayTemplate<int>& indices = m_pElement->GetIndexArray();
        return i >= 0 && i < indices.GetCount() ? indices.GetAt(i) : -1;
    }

    Kind_t m_Kind = NONE;
    const FbxLayerElement* m_pElement = nullptr;
    int m_nValues = 0;
};

// The supported (mapping, reference) pairs of a layer and how each finds a corner's index.
struct ReaderMode_t
{
    int m_nMapping;
    int m_nReference;
    CCornerIndexReader::Kind_t m_Kind;
};
// Both per-corner reference modes go through the mesh's own UV index lookup, which takes the
// polygon and corner instead of the running corner number. A pair that isn't listed leaves the
// mesh without texture coordinates but doesn't stop its conversion.
const ReaderMode_t kUvModes[] = {
    {FbxLayerElement::eByControlPoint, FbxLayerElement::eDirect, CCornerIndexReader::CONTROL_POINT},
    {FbxLayerElement::eByControlPoint, FbxLayerElement::eIndexToDirect, CCornerIndexReader::INDEX_AT_CONTROL_POINT},
    {FbxLayerElement::eByPolygonVertex, FbxLayerElement::eDirect, CCornerIndexReader::TEXTURE_UV_INDEX},
    {FbxLayerElement::eByPolygonVertex, FbxLayerElement::eIndexToDirect, CCornerIndexReader::TEXTURE_UV_INDEX},
};
// Unlike the UV rows, per-corner normals are found through the running corner number. That number
// therefore has to count the corners of skipped polygons too.
const ReaderMode_t kNormalModes[] = {
    {FbxLayerElement::eByControlPoint, FbxLayerElement::eDirect, CCornerIndexReader::CONTROL_POINT},
    {FbxLayerElement::eByPolygonVertex, FbxLayerElement::eDirect, CCornerIndexReader::CORNER},
    {FbxLayerElement::eByPolygonVertex, FbxLayerElement::eIndexToDirect, CCornerIndexReader::INDEX_AT_CORNER},
};

// The reader of the element's modes; the one that appends nothing for no element and, after a
// warning naming the layer, for modes not in the table.
template <int N>
CCornerIndexReader ChooseIndexReader(const FbxLayerElement* pElement, int nValues, const ReaderMode_t (&modes)[N],
                                     const char* pLayer)
{
    if (!pElement)
        return CCornerIndexReader();
    // Compared as plain ints, the form in which the tables hold them and the warning prints them.
    const int mapping = pElement->GetMappingMode(), reference = pElement->GetReferenceMode();
    for (const ReaderMode_t& mode : modes)
        if (mode.m_nMapping == mapping && mode.m_nReference == reference)
            return CCornerIndexReader(mode.m_Kind, pElement, nValues);
    Warning("Error! Unsupported FBX %s Mapping/Reference Mode %d/%d\n", pLayer, mapping, reference);
    return CCornerIndexReader();
}

CCornerIndexReader ChooseUvIndexReader(FbxLayerElementUV* pElement)
{
    return ChooseIndexReader(pElement, pElement ? pElement->GetDirectArray().GetCount() : 0, kUvModes, "UV");
}

CCornerIndexReader ChooseNormalIndexReader(FbxLayerElementNormal* pElement)
{
    return ChooseIndexReader(pElement, pElement ? pElement->GetDirectArray().GetCount() : 0, kNormalModes, "Normal");
}

// Moves the values into the element's array attribute of that name in one edit, leaving values
// empty. Large meshes would otherwise be written twice: once here, once into the attribute.
template <class T>
void MoveIntoArray(CDmElement* pElement, const char* pName, CUtlVector<T>& values)
{
    CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    // With a missing attribute or one of another array type nothing is moved and nothing is
    // reported; the caller's list keeps its contents.
    if (pAttribute && pAttribute->GetType() == CDmArrayAttributeOp<T>::ARRAY_TYPE)
        CDmArrayAttributeOp<T>(pAttribute).SwapArray(values);
}

// A new field of a state whose vertices are not counted yet: the values and the vertices' indices
// into them are moved in.
template <class T>
void MoveIntoField(CDmeVertexData* pState, CDmeVertexDataBase::StandardFields_t field, CUtlVector<T>& values,
                   CUtlVector<int>& indices)
{
    // If the field can't be made, both lists stay as they were and the state simply lacks that
    // field.
    const CDmeVertexDataBase::FieldIndex_t nField = pState->CreateField(field);
    if (nField < 0)
        return;
    // The field's index array is an attribute of its own whose name is the field's name plus
    // "Indices", so a field called "abc" has its indices in "abcIndices". The name is copied
    // because the suffix is appended to it after the values are moved.
    CUtlString name(pState->FieldName(nField));
    MoveIntoArray(pState, name.Get(), values);
    name.Append("Indices");
    MoveIntoArray(pState, name.Get(), indices);
}

// The control points' positions, one vertex per polygon corner; false without corners.
bool SetPositionsField(CDmeVertexData* pState, CUtlVector<int>& indices, const FbxMesh* pMesh, CFbxOutputValues& checked)
{
    // Tested before a field is created. ConvertMesh takes the false as a failed mesh, which is how
    // a mesh whose polygons were all left out is dropped.
    if (indices.IsEmpty())
        return false;
    const int count = pMesh->GetControlPointsCount();
    const FbxVector4* pPoints = pMesh->GetControlPoints();
    const CFbxOutputValues::Place_t place{"mesh \"%s\"", pMesh->GetName()};
    CUtlVector<Vector> values;
    // Control points that no kept polygon uses are stored too, so position i is always control
    // point i. Skin clusters and blend shapes address points by control point number and depend on
    // this; packing the list would attach their data to the wrong points.
    values.SetCount(count);
    for (int i = 0; i < count; ++i)
        values[i] = checked.NarrowVector(pPoints[i].mData, CFbxOutputValues::POSITIONS, place);
    MoveIntoField(pState, CDmeVertexDataBase::FIELD_POSITION, values, indices);
    return true;
}

// The element's direct values as the field's values, with the vertices' indices into them;
// nothing without an element or vertices.
template <class TValue, class TOut, int N>
void SetLayerField(CDmeVertexData* pState, CUtlVector<int>& indices, FbxLayerElementTemplate<TOut, N>* pElement,
                   CDmeVertexDataBase::StandardFields_t field, CFbxOutputValues& checked, CFbxOutputValues::Kind_t kind,
                   const FbxMesh* pMesh)
{
    // The block copy and the float view given to CheckFloats both need TValue to be exactly N
    // packed floats. With padding or an extra member, the values after the first would be shifted.
    static_assert(std::is_trivially_copyable_v<TValue> && sizeof(TValue) == N * sizeof(float));
    // A reader that appends nothing leaves the index list empty, so an unsupported mode or a layer
    // without values ends here and no field is made.
    if (!pElement || indices.IsEmpty())
        return;
    FbxLayerElementFloatArray<TOut, N>& direct = pElement->GetDirectArray();
    CUtlVector<TValue> values;
    values.SetCount(direct.GetCount());
    if (!values.IsEmpty())
    {
        // The check runs on this copy, so whatever it changes goes into the field and not back
        // into the FBX layer.
        std::memcpy(static_cast<void*>(values.Base()), direct.GetLocked(), sizeof(TValue) * size_t(values.Count()));
        checked.CheckFloats(reinterpret_cast<float*>(values.Base()), size_t(values.Count()) * N, kind,
                            CFbxOutputValues::Place_t{"mesh \"%s\"", pMesh->GetName()});
    }
    MoveIntoField(pState, field, values, indices);
}

// Calls f(node) for every node of the subtree, parents first, children in order.
template <class F>
void ForEachNodeInTree(FbxNode* pTop, F&& f)
{
    // An explicit stack in place of recursion, so a very deep hierarchy doesn't use up the call
    // stack. A null top node gives no calls.
    CUtlVector<FbxNode*> stack;
    stack.AddToTail(pTop);
    while (!stack.IsEmpty())
    {
        FbxNode* pNode = stack.Tail();
        stack.Remove(stack.Count() - 1);
        if (!pNode)
            continue;
        f(pNode);
        // Pushed last to first so that the first child is on top. For children A, B, C the stack
        // receives C, B, A, and A with its whole subtree is visited before B.
        for (int i = pNode->GetChildCount() - 1; i >= 0; --i)
            stack.AddToTail(pNode->GetChild(i));
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Meshes.

CDmeMesh* CDmFbxSerializer::ConvertMesh(CDmeDag* pDag, FbxNode* pNode)
{
    FbxNodeAttribute* pAttribute = pNode ? pNode->GetNodeAttribute() : nullptr;
    FbxMesh* pFbxMesh = pNode ? pNode->GetMesh() : nullptr;
    // Nothing has been created yet, so this return leaves the data model and the dag unchanged.
    if (!pDag || !pAttribute || pAttribute->GetAttributeType() != FbxNodeAttribute::eMesh || !pFbxMesh)
        return nullptr;
    CUtlString name;
    GetNodeName(name, pNode);
    CDmeMesh* pMesh = CreateElement<CDmeMesh>(name.Get(), pDag->GetFileId());
    if (!pMesh)
    {
        Warning("Error! Couldn't create DmeMesh for FbxMesh \"%s\"\n", pFbxMesh->GetName());
        return nullptr;
    }
    CUtlVector<int> faceSetOfPolygon;
    // Has to come before the face sets are counted below: it adds them to the mesh and fills in a
    // face set number for the polygons.
    ConvertFaceSets(pMesh, pFbxMesh, faceSetOfPolygon);

    // Only the first UV layer and the first normal layer are converted; further ones are not read.
    FbxLayerElementUV* pUV = pFbxMesh->GetElementUVCount() > 0 ? pFbxMesh->GetElementUV(0) : nullptr;
    FbxLayerElementNormal* pNormals = pFbxMesh->GetElementNormalCount() > 0 ? pFbxMesh->GetElementNormal(0) : nullptr;
    const CCornerIndexReader uvReader = ChooseUvIndexReader(pUV);
    const CCornerIndexReader normalReader = ChooseNormalIndexReader(pNormals);

    // Every index read from the file is checked for the whole polygon first: a polygon with a
    // bad one is left out, and the running corner number still moves past it. The lists are sized
    // for every polygon up front and cut to the kept ones at the end.
    const int polygonCount = pFbxMesh->GetPolygonCount();
    const int cpCount = pFbxMesh->GetControlPointsCount();
    const int faceSetCount = pMesh->FaceSetCount();
    // The one place where material numbers from the file are checked. It gives -1 for a polygon
    // past the end of the list and for a number without a face set: with 3 face sets, 2 is valid
    // and 3 gives -1. Both passes below use it, so the sizes counted and the entries written
    // follow the same rule.
    const auto faceSetOf = [&](int polygon) {
        const int faceSet = polygon < faceSetOfPolygon.Count() ? faceSetOfPolygon[polygon] : -1;
        return faceSet >= 0 && faceSet < faceSetCount ? faceSet : -1;
    };
    // One flat list per face set, holding each polygon's vertex numbers followed by -1. A triangle
    // takes 4 entries and a quad 5, which is the n + 1 used below.
    CUtlVector<CUtlVector<int>> faces;
    // Used twice: first it adds up the size each list needs, then it is set back to 0 and becomes
    // the next write position in that list.
    CUtlVector<int> faceFill;
    faces.SetCount(faceSetCount);
    faceFill.SetCount(faceSetCount);
    for (int& fill : faceFill)
        fill = 0;
    int cornerCount = 0;
    for (int i = 0; i < polygonCount; ++i)
    {
        const int n = pFbxMesh->GetPolygonSize(i);
        cornerCount += n > 0 ? n : 0;
        if (n > 0 && faceSetOf(i) >= 0)
            faceFill[faceSetOf(i)] += n + 1;
    }
    for (int k = 0; k < faceSetCount; ++k)
    {
        faces[k].SetCount(faceFill[k]);
        faceFill[k] = 0;
    }
    // Parallel lists in which entry v belongs to vertex v. Those of a missing layer stay empty
    // instead of being filled with -1.
    CUtlVector<int> positions, uvs, normals;
    positions.SetCount(cornerCount);
    uvs.SetCount(uvReader.Appends() ? cornerCount : 0);
    normals.SetCount(normalReader.Appends() ? cornerCount : 0);
    const int* pCorners = pFbxMesh->GetPolygonVertices();
    // The two numbers part at the first skipped polygon. If a bad triangle is followed by a good
    // quad, the quad becomes vertices 0 to 3 while its running corners are 3 to 6, and per-corner
    // normals are read at 3 to 6.
    int vertexCount = 0, runningCorner = 0;
    for (int i = 0; i < polygonCount; ++i)
    {
        const int n = pFbxMesh->GetPolygonSize(i);
        if (n <= 0)
            continue;
        const int faceSet = faceSetOf(i);
        const int first = pFbxMesh->GetPolygonVertexIndex(i);
        // Serves as both the stop flag and the text to report, so a polygon reports only the first
        // problem found.
        const char* pProblem = faceSet >= 0 ? nullptr : kBadFaceSet;
        for (int j = 0; j < n && !pProblem; ++j)
        {
            const int cp = pCorners[first + j];
            // cp is not checked yet at this point. The readers accept that, because they turn an
            // index out of range into -1.
            const int uv = uvReader.Read(pFbxMesh, cp, i, j, runningCorner + j);
            const int normal = normalReader.Read(pFbxMesh, cp, i, j, runningCorner + j);
            // Tested before the UV and normal results: a bad control point can also make these -1,
            // and the message should name the cause and not its consequence.
            if (cp < 0 || cp >= cpCount)
                pProblem = kBadControlPoint;
            else if (uvReader.Appends() && uv < 0)
                pProblem = kBadUvIndex;
            else if (normalReader.Appends() && normal < 0)
                pProblem = kBadNormalIndex;
            // Written past the kept vertices; a later polygon overwrites them when this one is left out.
            positions[vertexCount + j] = cp;
            if (uvReader.Appends())
                uvs[vertexCount + j] = uv;
            if (normalReader.Appends())
                normals[vertexCount + j] = normal;
        }
        runningCorner += n;
        if (pProblem)
        {
            AddMeshError(m_pRoot, pProblem, pFbxMesh->GetName());
            continue;
        }
        // The first free entry of the polygon's face set. The list was sized for its full share of
        // polygons, so n + 1 entries fit. Vertices are not shared between polygons: each kept
        // corner gets the next new number.
        int* pFace = faces[faceSet].Base() + faceFill[faceSet];
        for (int j = 0; j < n; ++j)
            pFace[j] = vertexCount + j;
        pFace[n] = -1;
        faceFill[faceSet] += n + 1;
        vertexCount += n;
    }
    // These cuts must come before the lists are moved into the state, so that the index arrays
    // have exactly one entry per kept vertex.
    positions.SetCount(vertexCount);
    uvs.SetCount(uvReader.Appends() ? vertexCount : 0);
    normals.SetCount(normalReader.Appends() ? vertexCount : 0);
    for (int k = 0; k < faceSetCount; ++k)
    {
        // A face set whose polygons were all skipped stays on the mesh with an empty list, so the
        // other face sets keep their numbers.
        faces[k].SetCount(faceFill[k]);
        if (CDmeFaceSet* pFaceSet = pMesh->GetFaceSet(k))
            MoveIntoArray(pFaceSet, "faces", faces[k]);
    }

    // The state is new: every field is made with its vertices before they are counted.
    CDmeVertexData* pState = pMesh->FindOrCreateBaseState("bind");
    if (pState)
    {
        // Blend shape states get the same setting in ConvertBlendShapes, which keeps the base and
        // its deltas alike.
        pState->FlipVCoordinates(true);
        pMesh->SetCurrentBaseState("bind");
    }
    if (!pState || !SetPositionsField(pState, positions, pFbxMesh, m_OutputValues))
    {
        Warning("Couldn't convert FbxMesh \"%s\"\n", pFbxMesh->GetName());
        // The mesh is attached to the dag only at the very end, so the dag never refers to the
        // element destroyed here.
        g_pDataModel->DestroyElement(pMesh->GetHandle());
        return nullptr;
    }
    SetLayerField<Vector2D>(pState, uvs, pUV, CDmeVertexDataBase::FIELD_TEXCOORD, m_OutputValues,
                            CFbxOutputValues::TEXTURE_COORDINATES, pFbxMesh);
    SetLayerField<Vector>(pState, normals, pNormals, CDmeVertexDataBase::FIELD_NORMAL, m_OutputValues, CFbxOutputValues::NORMALS,
                          pFbxMesh);
    // The same number as the length of the index lists moved in above; the two have to agree.
    pState->AddVertexIndices(vertexCount);
    pDag->SetShape(pMesh);
    return pMesh;
}

// Expects a mesh without face sets, because the numbers written to faceSetOfPolygon are used
// directly as face set indices. With per-polygon materials there is one face set per node material
// and the file's numbers are copied unchanged; in the other cases there is a single face set and
// each polygon gets 0.
void CDmFbxSerializer::ConvertFaceSets(CDmeMesh* pMesh, FbxMesh* pFbxMesh, CUtlVector<int>& faceSetOfPolygon)
{
    FbxNode* pNode = pFbxMesh->GetNode();
    const int materialCount = pNode ? pNode->GetMaterialCount() : 0;
    // A material layer counts only if the node has materials. Without them the mesh gets the
    // single "debugempty" face set and no warning.
    FbxLayerElementMaterial* pElement =
        materialCount > 0 && pFbxMesh->GetElementMaterialCount() > 0 ? pFbxMesh->GetElementMaterial(0) : nullptr;
    CUtlString name("debugempty"), path("debug/debugempty");
    // Reads name and path by reference at the time of the call, so they must be set first. If
    // either element can't be created, no face set is added; in the single-set case faceSetOf then
    // refuses each polygon.
    const auto addFaceSet = [&] {
        CDmeFaceSet* pFaceSet = CreateElement<CDmeFaceSet>(name.Get(), pMesh->GetFileId());
        CDmeMaterial* pMaterial = CreateElement<CDmeMaterial>(name.Get(), pMesh->GetFileId());
        if (!pFaceSet || !pMaterial)
            return;
        pMaterial->SetMaterial(path.Get());
        pFaceSet->SetMaterial(pMaterial);
        pMesh->AddFaceSet(pFaceSet);
    };
    if (pElement && pElement->GetMappingMode() == FbxLayerElement::eByPolygon)
    {
        // Materials that no polygon uses get a face set too, and a null one gets the debug
        // material. Leaving one out would move the numbers of those after it.
        for (int k = 0; k < materialCount; ++k)
        {
            GetMaterialPath(name, path, pNode->GetMaterial(k));
            addFaceSet();
        }
        // Numbers past the materials, or polygons past the array, are checked per polygon.
        FbxLayerElementArrayTemplate<int>& indices = pElement->GetIndexArray();
        faceSetOfPolygon.CopyArray(indices.GetLocked(), indices.GetCount());
        return;
    }
    if (pElement && pElement->GetMappingMode() == FbxLayerElement::eAllSame)
        GetMaterialPath(name, path, pNode->GetMaterial(0));
    else if (pElement)
        Warning("Error! Unsupported mapping mode (%s)\n", pElement->GetName());
    faceSetOfPolygon.SetCount(pFbxMesh->GetPolygonCount());
    for (int& faceSet : faceSetOfPolygon)
        faceSet = 0;
    addFaceSet();
}

void CDmFbxSerializer::GetMaterialPath(CUtlString& name, CUtlString& path, FbxSurfaceMaterial* pMaterial)
{
    if (!pMaterial)
    {
        name.Set("debugempty");
        path.Set("debug/debugempty");
        return;
    }
    name.Set(WithoutNamespace(pMaterial->GetNameWithoutNameSpacePrefix()));
    // The material's name serves as the path unless a file texture is found below.
    path = name;
    const FbxProperty diffuse = pMaterial->FindProperty("DiffuseColor");
    FbxFileTexture* pFile = nullptr;
    // Layered textures come first: the first file texture inside them wins. The plain textures are
    // looked at only when there is no layered texture at all, so layered ones without a file
    // texture leave the path at the material's name.
    const int layeredCount = diffuse.GetSrcObjectCount<FbxLayeredTexture>();
    for (int l = 0; l < layeredCount && !pFile; ++l)
    {
        const FbxLayeredTexture* pLayered = diffuse.GetSrcObject<FbxLayeredTexture>(l);
        // FbxCast gives null for a texture that isn't a file texture, so the search moves on to
        // the next one.
        for (int t = 0; pLayered && t < pLayered->GetTextureCount() && !pFile; ++t)
            pFile = FbxCast<FbxFileTexture>(pLayered->GetTexture(t));
    }
    for (int t = 0; layeredCount == 0 && t < diffuse.GetSrcObjectCount<FbxTexture>() && !pFile; ++t)
        pFile = FbxCast<FbxFileTexture>(diffuse.GetSrcObject<FbxTexture>(t));
    if (pFile)
        GetTexturePath(path, pFile);
}

void CDmFbxSerializer::GetTexturePath(CUtlString& out, FbxFileTexture* pTexture)
{
    // The fallback result: without a file system, or when the file can't be made relative, the
    // full name is kept with its extension.
    out.Set(pTexture->GetFileName());
    if (!g_pFullFileSystem)
        return;
    char relative[260];
    g_pFullFileSystem->SetPathIdRequestOnly("LOCAL", true);
    // The result is stored instead of being tested at once, so that the request-only setting is
    // switched back before either way out.
    const bool bRelative = g_pFullFileSystem->MakeRelativePath(pTexture->GetFileName(), relative, sizeof(relative));
    g_pFullFileSystem->SetPathIdRequestOnly("LOCAL", false);
    if (!bRelative)
        return;
    K_RemoveExtension(relative, relative, sizeof(relative));
    // Must come before the prefix test, which is spelled with a forward slash. As an example,
    // "materials\metal\plate.tga" becomes "materials/metal/plate" and is returned as
    // "metal/plate".
    K_ReplaceSlashes(relative, '/');
    const char* pPath = relative;
    // The prefix is 10 characters long. Asking for more than 10 means that something is left after
    // it, so the result can't become empty here.
    if (std::strlen(pPath) > 10 && K_SkipPrefixNoCase(pPath, "materials/"))
        pPath += 10;
    out.Set(pPath);
}

// ---------------------------------------------------------------------------------------------
// Skins and blend shapes.

bool CVertexWeightList::AddWeight(int nJoint, float flWeight)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with small and negative weights. Infinity passes the comparison and needs the second test.
    if (!(flWeight >= 1e-4f) || !std::isfinite(flWeight))
        return false;
    m_Pairs.AddToTail(Pair_t{nJoint, flWeight});
    return true;
}

CVertexWeightList::Status_t CVertexWeightList::Finish()
{
    // Negative joints last, else larger weights first; equal pairs keep their order. Lists are
    // short: an insertion sort needs no buffer.
    const auto before = [](const Pair_t& a, const Pair_t& b) {
        // Pairs without a valid joint go behind even the smallest valid one, so they are the first
        // to be cut.
        if ((a.m_nJoint < 0) != (b.m_nJoint < 0))
            return b.m_nJoint < 0;
        return a.m_flWeight > b.m_flWeight;
    };
    for (int i = 1; i < m_Pairs.Count(); ++i)
    {
        // Copied out because the shifting below overwrites its slot. The comparison is strict, so
        // equal weights don't pass each other: 0.2, 0.5, 0.2 becomes 0.5, 0.2, 0.2 with the first
        // 0.2 still ahead of the second.
        const Pair_t pair = m_Pairs[i];
        int j = i;
        for (; j > 0 && before(pair, m_Pairs[j - 1]); --j)
            m_Pairs[j] = m_Pairs[j - 1];
        m_Pairs[j] = pair;
    }
    Status_t status = WEIGHTS_OK;
    if (m_Pairs.Count() > kMaxWeights)
    {
        m_Pairs.RemoveMultiple(kMaxWeights, m_Pairs.Count() - kMaxWeights);
        status = WEIGHTS_TOO_MANY;
    }
    float flSum = 0.0f;
    for (const Pair_t& pair : m_Pairs)
        flSum += pair.m_flWeight;
    if (std::fabs(flSum) < 1e-4f)
        return WEIGHTS_ZERO;
    if (!std::isfinite(flSum))
    {
        // Weights near the float range can pass it together: their shares are taken in double.
        double flWideSum = 0.0;
        for (const Pair_t& pair : m_Pairs)
            flWideSum += pair.m_flWeight;
        // Two weights of 3e38 overflow a float sum, but in double they add up to 6e38 and each
        // share is 0.5.
        for (Pair_t& pair : m_Pairs)
            pair.m_flWeight = float(pair.m_flWeight / flWideSum);
    }
    else if (std::fabs(std::fabs(flSum) - 1.0f) > 1e-4f)
    {
        // Reached only when the sum is more than 1e-4 away from 1, so weights that are already
        // normalized keep their exact values.
        const float flScale = 1.0f / flSum;
        for (Pair_t& pair : m_Pairs)
            pair.m_flWeight *= flScale;
    }
    return status;
}

namespace
{
// The bind state of a converted mesh node with its position count; null (after a warning where
// the state is missing or empty) otherwise.
CDmeVertexData* BindStateOf(CDmeDag* pDag, FbxNode* pNode, CDmeMesh*& pMesh, int& nPositions)
{
    FbxNodeAttribute* pAttribute = pNode ? pNode->GetNodeAttribute() : nullptr;
    CDmeShape* pShape = pDag ? pDag->GetShape() : nullptr;
    // Nodes that are no mesh, or whose dag has no mesh shape, are passed over without a message.
    // The warnings below are for meshes that were converted but have unusable data.
    if (!pAttribute || pAttribute->GetAttributeType() != FbxNodeAttribute::eMesh || !pNode->GetMesh() || !pShape ||
        !pShape->IsA<CDmeMesh>())
        return nullptr;
    pMesh = static_cast<CDmeMesh*>(pShape);
    CDmeVertexData* pState = pMesh->GetBindBaseState();
    if (!pState)
    {
        Warning("Error! No DmeVertexData on DmeMesh (%s)\n", pMesh->GetName());
        return nullptr;
    }
    // Equals the control point count of the FBX mesh, since ConvertMesh stores one position per
    // control point. Callers use it as the limit for control point numbers from the file.
    nPositions = pState->GetPositionData().Count();
    if (nPositions <= 0)
    {
        Warning("Error! Invalid position count (%d) on DmeMesh (%s)\n", nPositions, pMesh->GetName());
        return nullptr;
    }
    return pState;
}

const char* LinkModeName(int mode)
{
    // Indexed by the numeric value of the FBX link mode, so the order of the names matters.
    static const char* const kNames[] = {"Normalize", "Additive", "Total1"};
    return mode >= 0 && mode < 3 ? kNames[mode] : "Unknown";
}
} // namespace

// Run this once the joints as well as the meshes are in the map, because ConvertSkin looks up the
// nodes its clusters link to there. Mesh nodes without an entry are skipped.
void CDmFbxSerializer::ConvertSkinsInTree(CFbxNodeMap& map, CDmeModel* pModel, FbxNode* pNode)
{
    ForEachNodeInTree(pNode, [&](FbxNode* p) {
        if (CDmeDag* pDag = p->GetMesh() ? map.Find(p) : nullptr)
            ConvertSkin(pDag, map, pModel, p);
    });
}

void CDmFbxSerializer::ConvertBlendShapesInTree(CFbxNodeMap& map, CDmElement* pRoot, FbxNode* pNode)
{
    ForEachNodeInTree(pNode, [&](FbxNode* p) {
        if (CDmeDag* pDag = p->GetMesh() ? map.Find(p) : nullptr)
            ConvertBlendShapes(pDag, map, pRoot, p);
    });
}

// Turns the cluster-by-cluster weights of FBX into a fixed number of slots per position. It
// collects the usable clusters, regroups their weights by control point with a counting sort,
// reduces each point's list through CVertexWeightList and writes the slots. The mesh must have
// been converted already.
void CDmFbxSerializer::ConvertSkin(CDmeDag* pDag, CFbxNodeMap& map, CDmeModel* pModel, FbxNode* pNode)
{
    CDmeMesh* pMesh = nullptr;
    int count = 0;
    CDmeVertexData* pState = BindStateOf(pDag, pNode, pMesh, count);
    FbxMesh* pFbxMesh = pState ? pNode->GetMesh() : nullptr;
    if (!pFbxMesh || !pModel || pFbxMesh->GetDeformerCount(FbxDeformer::eSkin) == 0)
        return;
    FbxSkin* pSkin = nullptr;
    // Takes the first skin deformer that is there; any later one is not read.
    for (int d = 0; d < pFbxMesh->GetDeformerCount(FbxDeformer::eSkin) && !pSkin; ++d)
        pSkin = static_cast<FbxSkin*>(pFbxMesh->GetDeformer(d, FbxDeformer::eSkin));
    if (!pSkin)
        return;
    const CDmAttribute* pRootElement = pModel->FindAttribute("__rootElement");
    CDmElement* pRoot = pRootElement ? pRootElement->GetValueElement<CDmElement>() : nullptr;

    // The usable clusters with their joints; then each control point's (joint, weight) pairs, in
    // cluster order, laid out point after point.
    struct Cluster_t
    {
        FbxCluster* m_pCluster;
        int m_nJoint;
    };
    CUtlVector<Cluster_t> clusters;
    // A cluster that fails a check is left out while the others still count. Finish then rescales
    // what remains: a point with 0.6 from a usable cluster and 0.4 from a rejected one ends with
    // weight 1 on the usable joint.
    for (int c = 0; c < pSkin->GetClusterCount(); ++c)
    {
        FbxCluster* pCluster = pSkin->GetCluster(c);
        FbxNode* pLink = pCluster ? pCluster->GetLink() : nullptr;
        if (!pLink)
            continue;
        CDmeDag* pLinked = map.Find(pLink);
        if (!pLinked)
        {
            Warning("Error! FBX mesh (%s) skinned to unmapped node (%s)\n", pNode->GetName(), pLink->GetName());
            continue;
        }
        if (!pLinked->IsA<CDmeJoint>())
        {
            Warning("Error! FBX mesh (%s) skinned to non-joint (%s)\n", pNode->GetName(), pLinked->GetName());
            continue;
        }
        const int nJoint = pModel->GetJointIndex(pLinked);
        if (nJoint < 0)
        {
            Warning("Error! FBX mesh (%s) skinned to joint (%s) which isn't in DmeModel\n", pNode->GetName(), pLinked->GetName());
            continue;
        }
        if (pCluster->GetLinkMode() != FbxCluster::eNormalize)
        {
            Warning("Error! FBX mesh (%s) skinned to joint (%s) but mode %s isn't supported, only %s\n", pNode->GetName(),
                    pLinked->GetName(), LinkModeName(pCluster->GetLinkMode()), LinkModeName(FbxCluster::eNormalize));
            continue;
        }
        clusters.AddToTail(Cluster_t{pCluster, nJoint});
    }
    // Counts are stored one place up so that the running sum turns them into start positions.
    // Points with 2, 0 and 3 pairs give 0, 2, 0, 3 and then 0, 2, 2, 5: point 2 owns pairs 2 to 4,
    // and the last entry is the total.
    CUtlVector<int> start;
    start.SetCount(count + 1);
    for (int& s : start)
        s = 0;
    for (const Cluster_t& c : clusters)
    {
        // The range test here must stay the same as in the filling loop below. If that loop
        // accepted more entries than were counted, pairs would be written over the next point's or
        // past the end.
        const int* pIndices = c.m_pCluster->GetControlPointIndices();
        for (int i = 0; i < c.m_pCluster->GetControlPointIndicesCount(); ++i)
            if (pIndices[i] >= 0 && pIndices[i] < count)
                ++start[pIndices[i] + 1];
    }
    for (int i = 0; i < count; ++i)
        start[i + 1] += start[i];
    struct Pair_t
    {
        int m_nJoint;
        float m_flWeight;
    };
    CUtlVector<Pair_t> pairs;
    pairs.SetCount(start[count]);
    const CFbxOutputValues::Place_t place{"mesh \"%s\"", pFbxMesh->GetName()};
    for (const Cluster_t& c : clusters)
    {
        // While filling, start[p] is the next free place of point p. Clusters are taken in the
        // same order as before, so on equal weights the joint of the earlier cluster comes first
        // in Finish.
        const int* pIndices = c.m_pCluster->GetControlPointIndices();
        const double* pWeights = c.m_pCluster->GetControlPointWeights();
        for (int i = 0; i < c.m_pCluster->GetControlPointIndicesCount(); ++i)
            if (pIndices[i] >= 0 && pIndices[i] < count)
                pairs[start[pIndices[i]]++] = Pair_t{c.m_nJoint, m_OutputValues.Narrow(pWeights[i], CFbxOutputValues::SKIN_WEIGHTS, place)};
    }
    // Each start moved to the next point's: shift back.
    for (int i = count; i > 0; --i)
        start[i] = start[i - 1];
    // In the example above the starts have become 2, 2, 5, 5 after filling; the shift and this
    // zero bring back 0, 2, 2, 5.
    start[0] = 0;

    CUtlVector<int> jointIndices;
    CUtlVector<float> jointWeights;
    // Point p owns the kMaxWeights entries from p * kMaxWeights on, in both arrays.
    jointIndices.SetCount(count * CVertexWeightList::kMaxWeights);
    jointWeights.SetCount(count * CVertexWeightList::kMaxWeights);
    // Indexed by the status, so that each kind of problem is reported once per mesh and not once
    // per point.
    bool bReported[3] = {};
    CVertexWeightList list;
    for (int p = 0; p < count; ++p)
    {
        list.Clear();
        for (int k = start[p]; k < start[p + 1]; ++k)
            list.AddWeight(pairs[k].m_nJoint, pairs[k].m_flWeight);
        const CVertexWeightList::Status_t status = list.Finish();
        if (status != CVertexWeightList::WEIGHTS_OK && !bReported[status])
        {
            bReported[status] = true;
            char text[256];
            if (status == CVertexWeightList::WEIGHTS_TOO_MANY)
                std::snprintf(text, sizeof(text), "Too many skin weights on some vertices, maximum is %d weights per vertex\n",
                              CVertexWeightList::kMaxWeights);
            else
                std::snprintf(text, sizeof(text), "Zero skin weights on one or more vertices");
            AddConversionError(pRoot, text);
        }
        for (int u = 0; u < CVertexWeightList::kMaxWeights; ++u)
        {
            // Slots beyond the point's pairs get joint -1 and weight 0. A point without usable
            // weights has only such slots.
            const bool bPair = u < list.Count();
            jointIndices[p * CVertexWeightList::kMaxWeights + u] = bPair ? list.Joint(u) : -1;
            jointWeights[p * CVertexWeightList::kMaxWeights + u] = bPair ? list.Weight(u) : 0.0f;
        }
    }
    CDmeVertexDataBase::FieldIndex_t nWeightsField = -1, nIndicesField = -1;
    pState->CreateJointWeightsAndIndices(CVertexWeightList::kMaxWeights, &nWeightsField, &nIndicesField);
    // Without both fields the mesh stays as it was, unskinned.
    if (nWeightsField < 0 || nIndicesField < 0)
        return;
    MoveIntoArray(pState, pState->FieldName(nWeightsField), jointWeights);
    MoveIntoArray(pState, pState->FieldName(nIndicesField), jointIndices);
}

// The operator is kept in an attribute of the root, so the meshes under one root share it and
// their controls.
CDmeCombinationOperator* CDmFbxSerializer::FindOrCreateCombinationOperator(CDmElement* pRoot)
{
    if (!pRoot)
        return nullptr;
    const CDmAttribute* pAttribute = pRoot->FindAttribute("combinationOperator");
    if (CDmeCombinationOperator* pOperator = pAttribute ? pAttribute->GetValueElement<CDmeCombinationOperator>() : nullptr)
        return pOperator;
    CDmeCombinationOperator* pOperator = CreateElement<CDmeCombinationOperator>("combinationOperator", pRoot->GetFileId());
    if (pOperator)
        pRoot->SetValue<DmElementHandle_t>("combinationOperator", pOperator->GetHandle());
    return pOperator;
}

// True means that the delta has a control of its own, and the caller marks it as "corrected" on
// that basis. With m_bUnderscoreCorrective set, a name such as "a_b" gets no control, though its
// delta state is still made.
bool CDmFbxSerializer::FindOrCreateControl(CDmeCombinationOperator* pOperator, const char* pDeltaName)
{
    if (!pOperator || !pDeltaName || (m_bUnderscoreCorrective && std::strchr(pDeltaName, '_')))
        return false;
    return pOperator->FindOrCreateControl(pDeltaName, false, true) >= 0;
}

// Writes one delta state per named channel, holding only the points the shape lists. The positions
// of the bind state are the reference, so the mesh must be converted first.
void CDmFbxSerializer::ConvertBlendShapes(CDmeDag* pDag, CFbxNodeMap&, CDmElement* pRoot, FbxNode* pNode)
{
    CDmeMesh* pMesh = nullptr;
    int count = 0;
    CDmeVertexData* pState = BindStateOf(pDag, pNode, pMesh, count);
    FbxMesh* pFbxMesh = pState ? pNode->GetMesh() : nullptr;
    if (!pFbxMesh || pFbxMesh->GetDeformerCount(FbxDeformer::eBlendShape) == 0)
        return;
    CDmeCombinationOperator* pOperator = FindOrCreateCombinationOperator(pRoot);
    if (!pOperator)
    {
        Warning("Error! Couldn't create DmeComboOp for FbxMesh %s\n", pFbxMesh->GetName());
        return;
    }
    const CUtlVector<Vector>& positions = pState->GetPositionData();
    // Per point, the entry of a shape that gives the point its offset (a point listed twice takes
    // its last), filled for the points each shape lists.
    CUtlVector<int> lastEntry;
    // Neither initialized nor cleared between shapes. That works because an entry is read only for
    // a point the current shape lists, and the first loop over the shape has just written it.
    lastEntry.SetCount(count);
    for (int d = 0; d < pFbxMesh->GetDeformerCount(FbxDeformer::eBlendShape); ++d)
    {
        const FbxBlendShape* pBlend = static_cast<FbxBlendShape*>(pFbxMesh->GetDeformer(d, FbxDeformer::eBlendShape));
        for (int k = 0; pBlend && k < pBlend->GetBlendShapeChannelCount(); ++k)
        {
            const FbxBlendShapeChannel* pChannel = pBlend->GetBlendShapeChannel(k);
            if (!pChannel || pChannel->GetTargetShapeCount() <= 0)
                continue;
            // The part after the last dot becomes the name: "group.open" gives "open". A name
            // without a dot is used whole.
            const char* pDot = std::strrchr(pChannel->GetName(), '.');
            const char* pName = pDot ? pDot + 1 : pChannel->GetName();

            CUtlVector<Vector> deltas;
            CUtlVector<int> indices;
            // Only the first target shape of a channel is converted. Its point count must match
            // the bind state's, because the same index is used in the base points and in the
            // positions.
            const FbxShape* pShape = pChannel->GetTargetShape(0);
            if (pShape && pShape->GetControlPointsCount() == count)
            {
                // Sparse: the shape's point at a listed index is its base point plus the offset, so
                // the shape's full points are never made.
                const FbxVector4* pBase = pShape->GetBaseGeometry()->GetControlPoints();
                const int* pIndices = pShape->GetControlPointIndices();
                const double* pOffsets = pShape->GetControlPointOffsets();
                const int n = pShape->GetControlPointIndicesCount();
                deltas.EnsureCapacity(n);
                indices.EnsureCapacity(n);
                for (int j = 0; j < n; ++j)
                    if (pIndices[j] >= 0 && pIndices[j] < count)
                        lastEntry[pIndices[j]] = j;
                // A point listed twice is appended twice, both times with the last offset. For
                // listed points 7, 9, 7, lastEntry[7] is 2, so entries 0 and 2 carry the same
                // delta and it doesn't matter which one a reader takes.
                for (int j = 0; j < n; ++j)
                {
                    const int c = pIndices[j];
                    if (c < 0 || c >= count)
                    {
                        AddMeshError(m_pRoot, kBadShapeIndex, pFbxMesh->GetName(), pName);
                        continue;
                    }
                    // Offsets are packed as x, y, z, so entry 2 begins at element 6.
                    const double* pOffset = &pOffsets[lastEntry[c] * 3];
                    // Measured from the position stored in the mesh, not taken straight from the
                    // offset. If narrowing to float or a differing shape base moved the point, the
                    // difference goes into the delta, and position plus delta still reaches the
                    // shape's target.
                    const double delta[3] = {pBase[c][0] + pOffset[0] - positions[c].x, pBase[c][1] + pOffset[1] - positions[c].y,
                                             pBase[c][2] + pOffset[2] - positions[c].z};
                    deltas.AddToTail(m_OutputValues.NarrowVector(
                        delta, CFbxOutputValues::SHAPE_DELTAS,
                        CFbxOutputValues::Place_t{"blend shape \"%s\" of mesh \"%s\"", pName, pFbxMesh->GetName()}));
                    indices.AddToTail(c);
                }
            }
            else
            {
                Warning("Error! FbxMesh %s Has Unhandled FbxBlendShapeChannel %s\n", pFbxMesh->GetName(), pChannel->GetName());
            }

            // Also reached for an empty or unhandled shape: the state then has a position field
            // without values, and its control is still created.
            CDmeVertexDeltaData* pDelta = pMesh->FindOrCreateDeltaState(pName);
            if (!pDelta)
                continue;
            pDelta->FlipVCoordinates(true);
            const CDmeVertexDataBase::FieldIndex_t nField = pDelta->CreateField(CDmeVertexDataBase::FIELD_POSITION);
            // A second channel of the same canonical name adds to the state instead of overwriting it.
            const int nFirst = deltas.IsEmpty() ? -1 : pDelta->AddVertexData(nField, deltas.Count());
            if (nFirst >= 0)
            {
                // Values and indices are both written from nFirst on, so that entry i of one
                // belongs to entry i of the other.
                pDelta->SetVertexData(nField, nFirst, deltas.Count(), AT_VECTOR3, deltas.Base());
                pDelta->SetVertexIndices(nField, nFirst, indices.Count(), indices.Base());
            }
            // Uses the state's own name, which can differ from the channel's, so that the control
            // and the delta match.
            if (FindOrCreateControl(pOperator, pDelta->GetName()))
                pDelta->SetValue<bool>("corrected", true);
        }
    }
    // Comes after the loops, when the mesh has all its delta states.
    pOperator->AddTarget(pMesh);
}
