// Drawing of meshes through the material system's render context: a kept render mesh per face set,
// or vertices skinned and blended with the delta states on the CPU.
#include <cmath>

#include "elements/geometry/dmedrawsettings.h"
#include "elements/geometry/dmedraw.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "foundation/materialref.h"
#include "platform/public/irendercontext.h"
#include "platform/public/ishadekit.h"

namespace
{
// The vertex format and texture group the kept render meshes are made with.
constexpr int kRenderMeshVertexFormat = 663687;
// Passed to CreateStaticMesh together with the format above. Kept meshes are built once per face
// set and mesh, so changing either constant affects only meshes built afterwards.
constexpr const char* kRenderMeshTextureGroup = "dmemesh";

// Polygons above this size take their first vertex as the fan centre: choosing one costs the
// square of the vertex count.
constexpr int kMaxFanCentreSearch = 1024;

// Returned by reference from the joint lookup in VertexMatrix, so it has to outlive each call; a
// local identity matrix would not do there.
const Matrix3x4& kIdentity = kDrawIdentity;

// "wireframe" materials with vertex colours, made on first use.
IMaterial* WireframeMaterial(const char* pName, bool bDecal)
{
    // Two function-level references hold one material per bDecal value, shared by all meshes.
    // pName matters only on the call that creates the material; later calls with the same bDecal
    // return the existing one whatever name they pass.
    static CMaterialRef s_Normal;
    static CMaterialRef s_Wireframe;
    CMaterialRef& material = bDecal ? s_Normal : s_Wireframe;
    // Without a shade kit nothing is created and the result is null, so callers test it before
    // binding. The reference stays empty in that case and the next call tries again.
    if (!material.Get() && g_pShadeKit)
    {
        KeyValues* pDescription = new KeyValues("wireframe");
        pDescription->SetInt("$vertexcolor", 1);
        if (bDecal)
            pDescription->SetInt("$decal", 1);
        material.CreateFromKeyValues(pName, pDescription);
    }
    return material.Get();
}

// The decal variant, used for the normal lines that DrawSoftware adds over triangles it has just
// drawn.
IMaterial* NormalMaterial()
{
    return WireframeMaterial("__DmeMeshNormalMaterial", true);
}

IMaterial* MeshWireframeMaterial()
{
    return WireframeMaterial("__DmeMeshWireframeMaterial", false);
}

// Entry i of an array through index array entry nVertex; null when either is missing.
template <class T>
const T* ValueOfVertex(const CUtlVector<T>& values, const CUtlVector<int>& indices, int nVertex)
{
    // Two lookups, both checked: the vertex must have an index entry and that entry must name an
    // existing value. A field the vertex data lacks, or an index of -1, therefore ends in null and
    // the caller's default.
    if (!indices.IsValidIndex(nVertex) || !values.IsValidIndex(indices[nVertex]))
        return nullptr;
    return &values[indices[nVertex]];
}

// The first vertex using each value of a field; -1 for a value no vertex uses.
void FirstVertexOfValues(const CUtlVector<int>& indices, int nValues, CUtlVector<int>& out)
{
    // Sized by value, not by vertex. With indices {2, 0, 2} and nValues 3 the result is {1, -1,
    // 0}: value 0 is first used by vertex 1, value 1 by none, value 2 by vertex 0.
    out.SetCount(nValues);
    for (int& v : out)
        v = -1;
    // Walking backwards lets the lowest vertex write last, so it wins without a test for entries
    // that are already filled.
    for (int v = indices.Count() - 1; v >= 0; --v)
    {
        if (indices[v] >= 0 && indices[v] < nValues)
            out[indices[v]] = v;
    }
}

// The base-state values of one vertex, before deltas and skinning.
RenderMeshVertex_t BaseVertex(const CDmeVertexDataBase* pBase, int nVertex)
{
    // Zeroing everything first matters: bone slots beyond the joint count and a missing texture
    // coordinate are not written below and must read as 0.
    RenderMeshVertex_t out = {};
    const Vector& position = pBase->GetPosition(nVertex);
    out.position[0] = position.x;
    out.position[1] = position.y;
    out.position[2] = position.z;

    const Vector* pNormal = ValueOfVertex(pBase->GetNormalData(),
                                          pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_NORMAL), nVertex);
    // Missing fields get usable defaults: normal +Z, tangent +X with w = 1, and further down
    // opaque white.
    const Vector normal = pNormal ? *pNormal : Vector(0, 0, 1);
    out.normal[0] = normal.x;
    out.normal[1] = normal.y;
    out.normal[2] = normal.z;

    const Vector4D* pTangent = ValueOfVertex(pBase->GetTangentData(),
                                             pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_TANGENT), nVertex);
    const Vector4D tangent = pTangent ? *pTangent : Vector4D(1, 0, 0, 1);
    for (int k = 0; k < 4; ++k)
        out.tangent[k] = tangent[k];

    const Vector2D* pTexCoord = ValueOfVertex(
        pBase->GetTextureCoordData(), pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_TEXCOORD), nVertex);
    if (pTexCoord)
    {
        out.texCoord[0] = pTexCoord->x;
        // Flipped data is turned over here, so a stored v of 0.25 becomes 0.75. Delta states must
        // follow the same direction, which is why AccumulateDeltaStates negates the v offsets of
        // flipped deltas.
        out.texCoord[1] = pBase->IsVCoordinateFlipped() ? 1.0f - pTexCoord->y : pTexCoord->y;
    }

    const Color* pColor = ValueOfVertex(pBase->GetColorData(),
                                        pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_COLOR), nVertex);
    out.color = pColor ? PackVertexColor(*pColor) : 0xffffffffu;

    const float* pWeights = pBase->GetJointWeights(nVertex);
    const int* pJoints = pBase->GetJointIndices(nVertex);
    // Weights and indices are used only as a pair; if either is missing the vertex counts as
    // unskinned.
    const int nJoints = pWeights && pJoints ? pBase->JointCount() : 0;
    for (int k = 0; k < RENDER_MESH_BONE_SLOTS; ++k)
    {
        if (k < nJoints)
        {
            // The index is narrowed to a byte, so a joint of -1 becomes 255 and is sent to bone 0
            // with its weight kept. The CPU path differs: VertexMatrix treats an index of -1 as
            // the identity.
            const uint8_t index = uint8_t(pJoints[k]);
            out.boneWeights[k] = pWeights[k];
            out.boneIndices[k] = index == 255 ? 0 : index;
        }
    }
    // An unskinned vertex gives its full weight to bone 0, whose index is already 0 from the
    // initialisation.
    if (nJoints == 0)
        out.boneWeights[0] = 1.0f;
    return out;
}

// The fan triangles of every polygon whose vertices all lie in the base state.
void FaceSetTriangles(const CDmeVertexDataBase* pBase, const CDmeFaceSet* pFaceSet, CUtlVector<int>& indices)
{
    // Results are appended to indices, which is not cleared here. The position checks below must
    // come before TriangulatePolygon, since that function reads positions through the polygon's
    // entries without testing them.
    const int nEntries = pFaceSet->NumIndices();
    const int* pFaces = pFaceSet->GetIndices();
    const int nVertices = pBase->VertexCount();
    CUtlVector<int> fan;
    for (int i = 0; i < nEntries;)
    {
        const int n = pFaceSet->GetNextPolygonVertexCount(i);
        // One bad entry drops the whole polygon rather than a part of it; polygons of fewer than
        // three vertices add nothing either.
        bool bValid = n >= 3;
        for (int k = 0; bValid && k < n; ++k)
            bValid = pFaces[i + k] >= 0 && pFaces[i + k] < nVertices;
        if (bValid)
        {
            fan.SetCount(3 * (n - 2));
            const int nWritten = TriangulatePolygon(pBase, pFaceSet, i, fan.Base());
            indices.AddMultipleToTail(nWritten, fan.Base());
        }
        // Steps over the polygon and its -1. An empty polygon (n = 0) still advances by one, so
        // the loop ends even on consecutive -1 entries; a last polygon without its -1 just moves
        // past the end.
        i += n + 1;
    }
}

// The matrix that places a vertex: the weighted blend of its 2 to 4 joints' matrices, else its first
// joint's; joint matrix 0 for an unskinned mesh. A joint index outside the matrices counts as the
// identity.
Matrix3x4 VertexMatrix(const CDmeVertexDataBase* pBase, int nVertex, const Matrix3x4* pJoints, int nJoints,
                       bool bJointSkinned)
{
    // With no matrices the vertices stay in the space of the bind state.
    if (!pJoints || nJoints <= 0)
        return kIdentity;
    if (!bJointSkinned)
        return pJoints[0];
    auto joint = [&](int i) -> const Matrix3x4& { return i >= 0 && i < nJoints ? pJoints[i] : kIdentity; };
    const float* pWeights = pBase->GetJointWeights(nVertex);
    const int* pIndices = pBase->GetJointIndices(nVertex);
    const int nPerVertex = pBase->JointCount();
    if (!pWeights || !pIndices)
        return kIdentity;
    // With a single joint the stored weight is ignored and the matrix is used in full. More than
    // four joints per vertex also fall back to the first one.
    if (nPerVertex < 2 || nPerVertex > 4)
        return joint(pIndices[0]);
    Matrix3x4 out;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            // The weights are used as stored, without dividing by their sum, so weights adding up
            // to 0.5 would give a matrix of half the size.
            float sum = 0.0f;
            for (int k = 0; k < nPerVertex; ++k)
                sum += joint(pIndices[k])[r][c] * pWeights[k];
            out[r][c] = sum;
        }
    }
    return out;
}

// Applies only the rotation part of the matrix, as directions must not pick up its translation.
// Normalising afterwards removes scale and the length change left by deltas or blended joints; a
// zero vector stays zero instead of being divided by zero.
Vector RotateAndNormalize(const Matrix3x4& m, const Vector& v)
{
    Vector out;
    RotateVector(v, m, out);
    const float length = out.Length();
    return length > 0.0f ? out / length : out;
}

float ClampColorChannel(float f)
{
    return f < 0.0f ? 0.0f : (f > 255.0f ? 255.0f : f);
}

// Draws the lines in calls the render context can take.
void DrawLinesBatched(IRenderContext* pContext, const CUtlVector<RenderLineVertex_t>& lines)
{
    int nMaxVertices = 0, nMaxIndices = 0;
    pContext->GetMaxToRender(&nMaxVertices, &nMaxIndices);
    // A line is two vertices, so the batch size is rounded down to an even number to keep both
    // ends in one call: a limit of 1025 gives batches of 1024. A limit below 2 still gives 2,
    // which keeps the loop advancing.
    const int nBatch = nMaxVertices >= 2 ? nMaxVertices & ~1 : 2;
    for (int i = 0; i < lines.Count(); i += nBatch)
    {
        const int n = lines.Count() - i < nBatch ? lines.Count() - i : nBatch;
        pContext->DrawLines(lines.Base() + i, n);
    }
}

// Every base vertex skinned, with the accumulated deltas added first.
void ComputeSoftwareVertices(const CDmeMesh* pMesh, const CDmeVertexDataBase* pBase, const Matrix3x4* pJoints,
                             int nJoints, bool bJointSkinned, const CDmeDrawSettings* pDrawSettings,
                             CUtlVector<RenderMeshVertex_t>& vertices)
{
    const int nVertices = pBase->VertexCount();
    CUtlVector<MeshVertexDelta_t> deltas;
    // When no delta state is active, deltas stays empty and deltaOf below returns null for each
    // vertex.
    const bool bDeltas = pMesh->HasActiveDeltaStates();
    if (bDeltas)
        AccumulateDeltaStates(pMesh, pBase, deltas);

    // Highlighting: per position value, its largest offset among the shown delta states, against
    // the largest of all.
    CUtlVector<float> highlight;
    const bool bHighlight = pDrawSettings && pDrawSettings->GetHighlightDeltas();
    if (bHighlight)
    {
        // Indexed by position value, as vertices sharing a position share its highlight. It uses
        // the raw offset lengths, not the current weights, so a shown delta state is highlighted
        // even at weight 0.
        highlight.SetCount(pBase->GetPositionData().Count());
        for (float& f : highlight)
            f = 0.0f;
        float flLargest = 0.0f;
        for (int d = 0; d < pMesh->DeltaStateCount(); ++d)
        {
            const CDmeVertexDeltaData* pDelta = pMesh->GetDeltaState(d);
            if (!pDelta || !pDelta->GetRenderVerts())
                continue;
            const CUtlVector<Vector>& offsets = pDelta->GetPositionData();
            // In a delta state this index array names the base value that each offset belongs to,
            // not a vertex.
            const CUtlVector<int>& targets = pDelta->GetVertexIndexData(CDmeVertexDataBase::FIELD_POSITION);
            for (int i = 0; i < offsets.Count() && i < targets.Count(); ++i)
            {
                if (!highlight.IsValidIndex(targets[i]))
                    continue;
                const float flLength = offsets[i].Length();
                if (flLength > highlight[targets[i]])
                    highlight[targets[i]] = flLength;
                if (flLength > flLargest)
                    flLargest = flLength;
            }
        }
        // Scales to 0..1: with a largest offset of 4, an offset of 1 gives 0.25. If all offsets
        // are zero the result is 0, not a division by zero.
        for (float& f : highlight)
            f = flLargest > 0.0f ? f / flLargest : 0.0f;
    }

    const CUtlVector<int>& positionIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_POSITION);
    const CUtlVector<int>& normalIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_NORMAL);
    const CUtlVector<int>& texCoordIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_TEXCOORD);
    const CUtlVector<int>& colorIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_COLOR);
    // Each field goes through its own index array, because a vertex may use position 5 and normal
    // 9; the accumulated entries are numbered by base value, not by vertex.
    auto deltaOf = [&](const CUtlVector<int>& indices, int v) -> const MeshVertexDelta_t* {
        if (!bDeltas || !indices.IsValidIndex(v) || !deltas.IsValidIndex(indices[v]))
            return nullptr;
        return &deltas[indices[v]];
    };

    vertices.SetCount(nVertices);
    for (int v = 0; v < nVertices; ++v)
    {
        RenderMeshVertex_t& out = vertices[v];
        out = BaseVertex(pBase, v);
        Vector position(out.position[0], out.position[1], out.position[2]);
        Vector normal(out.normal[0], out.normal[1], out.normal[2]);
        // Unpacks the colour to floats in red, green, blue, alpha order, with alpha in the top
        // byte and blue in the lowest. Floats let the deltas leave 0..255 until the clamp before
        // repacking.
        Vector4D color(float((out.color >> 16) & 0xff), float((out.color >> 8) & 0xff), float(out.color & 0xff),
                       float(out.color >> 24));
        if (const MeshVertexDelta_t* p = deltaOf(positionIndices, v))
            position += p->position;
        if (const MeshVertexDelta_t* p = deltaOf(normalIndices, v))
            normal += p->normal;
        if (const MeshVertexDelta_t* p = deltaOf(texCoordIndices, v))
        {
            out.texCoord[0] += p->texCoord.x;
            out.texCoord[1] += p->texCoord.y;
        }
        if (const MeshVertexDelta_t* p = deltaOf(colorIndices, v))
            color += p->color;
        // The highlight replaces the vertex colour, colour deltas included, with a mix from white
        // to the highlight colour at full alpha. At t = 0.25 and a target channel of 0, the
        // channel is 255 - 63.75, stored as 191.
        if (bHighlight && positionIndices.IsValidIndex(v) && highlight.IsValidIndex(positionIndices[v]))
        {
            const float t = highlight[positionIndices[v]];
            const Color& target = pDrawSettings->GetHighlightColor();
            color = Vector4D(255.0f + (float(target.r()) - 255.0f) * t, 255.0f + (float(target.g()) - 255.0f) * t,
                             255.0f + (float(target.b()) - 255.0f) * t, 255.0f);
        }
        out.color = PackVertexColor(Color(int(ClampColorChannel(color.x)), int(ClampColorChannel(color.y)),
                                          int(ClampColorChannel(color.z)), int(ClampColorChannel(color.w))));

        // Deltas are stored in the space of the bind state, so they have to be added before this
        // matrix is applied.
        const Matrix3x4 m = VertexMatrix(pBase, v, pJoints, nJoints, bJointSkinned);
        Vector placed;
        TransformPoint(m, position, placed);
        const Vector rotatedNormal = RotateAndNormalize(m, normal);
        // Only the three direction components are rotated; the tangent's w keeps its base value.
        const Vector rotatedTangent = RotateAndNormalize(m, Vector(out.tangent[0], out.tangent[1], out.tangent[2]));
        for (int k = 0; k < 3; ++k)
        {
            out.position[k] = placed[k];
            out.normal[k] = rotatedNormal[k];
            out.tangent[k] = rotatedTangent[k];
        }
        // The vertices are placed already: the renderer applies no bones to them.
        for (int k = 0; k < RENDER_MESH_BONE_SLOTS; ++k)
        {
            out.boneWeights[k] = k == 0 ? 1.0f : 0.0f;
            out.boneIndices[k] = 0;
        }
    }
}
}  // namespace

// Writes a fan around one vertex and returns the number of indices written: 3 (n - 2), or 0 below
// three vertices. pOut needs room for that many, and the polygon's entries must be valid vertices
// of pVertexData. The winding order of the polygon is kept.
int TriangulatePolygon(const CDmeVertexDataBase* pVertexData, const CDmeFaceSet* pFaceSet, int nFirst, int* pOut)
{
    const int n = pFaceSet->GetNextPolygonVertexCount(nFirst);
    if (n < 3)
        return 0;
    const int* pPolygon = pFaceSet->GetIndices() + nFirst;
    auto position = [&](int k) -> const Vector& { return pVertexData->GetPosition(pPolygon[k % n]); };

    int nCentre = 0;
    // A triangle has one possible fan. A quad has two, one for each diagonal, so trying corners 0
    // and 1 covers both.
    const int nCandidates = n == 3 ? 1 : (n == 4 ? 2 : (n > kMaxFanCentreSearch ? 1 : n));
    float flBest = 0.0f;
    for (int i = 0; i < nCandidates; ++i)
    {
        float flCost = 0.0f;
        // The cost of a centre is the total length of the diagonals it would create; its two
        // neighbours are left out because those edges exist anyway. A quad is thus split along its
        // shorter diagonal.
        for (int j = 2; j <= n - 2; ++j)
            flCost += (position(i + j) - position(i)).Length();
        // Strictly less, so on a tie the earlier vertex stays the centre.
        if (i == 0 || flCost < flBest)
        {
            flBest = flCost;
            nCentre = i;
        }
    }

    // For a pentagon with centre 1 this gives corners (1, 2, 3), (1, 3, 4) and (1, 4, 0), the
    // modulo wrapping past the last corner.
    for (int t = 0; t < n - 2; ++t)
    {
        pOut[3 * t] = pPolygon[nCentre];
        pOut[3 * t + 1] = pPolygon[(nCentre + t + 1) % n];
        pOut[3 * t + 2] = pPolygon[(nCentre + t + 2) % n];
    }
    return 3 * (n - 2);
}

// Sums the weighted offsets of the active delta states into deltas, whose entries are numbered by
// base value index: entry b holds the offset of position b, of normal b and so on, which need not
// belong to one vertex. Returns whether any wrinkle offset was applied.
bool AccumulateDeltaStates(const CDmeMesh* pMesh, const CDmeVertexDataBase* pBase, CUtlVector<MeshVertexDelta_t>& deltas)
{
    const int nVertices = pBase->VertexCount();
    deltas.SetCount(nVertices);
    for (MeshVertexDelta_t& d : deltas)
        d = MeshVertexDelta_t{Vector(0, 0, 0), Vector(0, 0, 0), Vector2D(0, 0), Vector4D(0, 0, 0, 0), 0.0f};

    const CUtlVector<Vector2D>& current = pMesh->GetDeltaStateWeights(0);
    const CUtlVector<Vector2D>& lagged = pMesh->GetDeltaStateWeights(1);
    const CUtlVector<float>& balance = pBase->GetBalanceData();
    const CUtlVector<float>& speed = pBase->GetSpeedData();
    const CUtlVector<int>& balanceIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_BALANCE);
    const CUtlVector<int>& speedIndices = pBase->GetVertexIndexData(CDmeVertexDataBase::FIELD_MORPH_SPEED);
    const bool bBalance = pBase->FindFieldIndex(CDmeVertexDataBase::FIELD_BALANCE) >= 0;
    const bool bSpeed = pBase->FindFieldIndex(CDmeVertexDataBase::FIELD_MORPH_SPEED) >= 0;

    // Balance and speed are read at the first vertex that uses a value.
    CUtlVector<int> firstVertex[3];
    const CDmeVertexDataBase::StandardFields_t kBlendedFields[3] = {
        CDmeVertexDataBase::FIELD_POSITION, CDmeVertexDataBase::FIELD_NORMAL, CDmeVertexDataBase::FIELD_WRINKLE};
    // If neither field exists the arrays stay empty, which is fine because blendedWeight returns
    // before it reads them.
    if (bBalance || bSpeed)
    {
        for (int f = 0; f < 3; ++f)
            FirstVertexOfValues(pBase->GetVertexIndexData(kBlendedFields[f]), nVertices, firstVertex[f]);
    }

    bool bWrinkle = false;
    for (int d = 0; d < pMesh->DeltaStateCount(); ++d)
    {
        const CDmeVertexDeltaData* pDelta = pMesh->GetDeltaState(d);
        if (!pDelta)
            continue;
        const Vector2D now = current.IsValidIndex(d) ? current[d] : Vector2D(0, 0);
        const Vector2D before = lagged.IsValidIndex(d) ? lagged[d] : Vector2D(0, 0);
        // The lagged weights count too: a state whose current weight has fallen to 0 may still
        // contribute through morph speed. States with no weight above 0 are skipped, negative ones
        // included.
        if (!(now.x > 0.0f || now.y > 0.0f || before.x > 0.0f || before.y > 0.0f))
            continue;

        // The weight of field f's delta added to base value b.
        auto blendedWeight = [&](int f, int b) {
            // With neither balance nor speed, the left weight alone applies to the whole mesh.
            if (!bBalance && !bSpeed)
                return now.x;
            const int v = firstVertex[f].IsValidIndex(b) ? firstVertex[f][b] : -1;
            float flNow = now.x, flBefore = before.x;
            if (const float* pBalance = bBalance && v >= 0 ? ValueOfVertex(balance, balanceIndices, v) : nullptr)
            {
                // Balance 0 takes the left weight and 1 the right. For weights (0.2, 0.8) and
                // balance 0.25 the result is 0.2 + 0.25 * 0.6 = 0.35.
                flNow = now.x + *pBalance * (now.y - now.x);
                flBefore = before.x + *pBalance * (before.y - before.x);
            }
            if (!bSpeed)
                return flNow;
            const float* pSpeed = v >= 0 ? ValueOfVertex(speed, speedIndices, v) : nullptr;
            const float flSpeed = pSpeed ? *pSpeed : 1.0f;
            // Speed moves from the lagged weight towards the current one: lagged 0.1, current 0.35
            // and speed 0.5 give 0.225. A value without a speed uses 1, which is the current
            // weight.
            return flBefore + flSpeed * (flNow - flBefore);
        };
        // Calls add(value index in the delta, base value index) for each pair of the field.
        auto forEachValue = [&](CDmeVertexDataBase::StandardFields_t field, int nValues, auto&& add) {
            const CUtlVector<int>& targets = pDelta->GetVertexIndexData(field);
            for (int i = 0; i < nValues && i < targets.Count(); ++i)
            {
                // Targets outside the accumulated entries are skipped, so add can index deltas
                // without a check.
                if (targets[i] >= 0 && targets[i] < nVertices)
                    add(i, targets[i]);
            }
        };

        const CUtlVector<Vector>& positions = pDelta->GetPositionData();
        forEachValue(CDmeVertexDataBase::FIELD_POSITION, positions.Count(),
                     [&](int i, int b) { deltas[b].position += positions[i] * blendedWeight(0, b); });
        const CUtlVector<Vector>& normals = pDelta->GetNormalData();
        forEachValue(CDmeVertexDataBase::FIELD_NORMAL, normals.Count(),
                     [&](int i, int b) { deltas[b].normal += normals[i] * blendedWeight(1, b); });
        const CUtlVector<float>& wrinkles = pDelta->GetWrinkleData();
        forEachValue(CDmeVertexDataBase::FIELD_WRINKLE, wrinkles.Count(), [&](int i, int b) {
            deltas[b].wrinkle += wrinkles[i] * blendedWeight(2, b);
            bWrinkle = true;
        });
        const CUtlVector<Vector2D>& texCoords = pDelta->GetTextureCoordData();
        // The base v is already turned over in BaseVertex, and 1 - (v + d) equals (1 - v) - d, so
        // an offset in flipped data has to be subtracted.
        const float flV = pDelta->IsVCoordinateFlipped() ? -1.0f : 1.0f;
        forEachValue(CDmeVertexDataBase::FIELD_TEXCOORD, texCoords.Count(), [&](int i, int b) {
            // Texture coordinates and colours use the current left weight directly; balance and
            // speed affect only position, normal and wrinkle.
            deltas[b].texCoord.x += texCoords[i].x * now.x;
            deltas[b].texCoord.y += flV * texCoords[i].y * now.x;
        });
        const CUtlVector<Color>& colors = pDelta->GetColorData();
        forEachValue(CDmeVertexDataBase::FIELD_COLOR, colors.Count(), [&](int i, int b) {
            const Color& c = colors[i];
            deltas[b].color += Vector4D(float(c.r()), float(c.g()), float(c.b()), float(c.a())) * now.x;
        });
    }
    return bWrinkle;
}

// CDmeMesh ---------------------------------------------------------------------------------------

void CDmeMesh::ReleaseRenderMeshes()
{
    // Render meshes belong to the material system: once it is gone, so are they.
    if (g_pShadeKit)
    {
        for (const KeptRenderMesh_t& kept : m_RenderMeshes)
        {
            if (kept.m_pRenderMesh)
                kept.m_pRenderMesh->Release();
        }
    }
    // The entries go in either case, so no pointer is left to a released mesh and the next draw
    // builds new ones.
    m_RenderMeshes.Purge();
}

IRenderMesh* CDmeMesh::KeptRenderMesh(IRenderContext* pContext, CDmeFaceSet* pFaceSet)
{
    const DmElementHandle_t hFaceSet = pFaceSet->GetHandle();
    for (KeptRenderMesh_t& kept : m_RenderMeshes)
    {
        if (kept.m_hFaceSet != hFaceSet)
            continue;
        // An entry can hold null when an earlier build failed, for instance while there was no
        // bind state; it is tried again on each draw until it succeeds.
        if (!kept.m_pRenderMesh)
            kept.m_pRenderMesh = BuildRenderMesh(pContext, pFaceSet);
        return kept.m_pRenderMesh;
    }
    IRenderMesh* pRenderMesh = BuildRenderMesh(pContext, pFaceSet);
    m_RenderMeshes.AddToTail(KeptRenderMesh_t{hFaceSet, pRenderMesh});
    return pRenderMesh;
}

// Vertices go in unplaced and without deltas, carrying their bone weights and indices, so the
// renderer can skin the mesh. This is why Draw takes the CPU path whenever a delta state is
// active.
IRenderMesh* CDmeMesh::BuildRenderMesh(IRenderContext* pContext, CDmeFaceSet* pFaceSet)
{
    const CDmeVertexData* pBind = GetBindBaseState();
    if (!pBind)
        return nullptr;
    CUtlVector<RenderMeshVertex_t> vertices;
    vertices.SetCount(pBind->VertexCount());
    for (int v = 0; v < vertices.Count(); ++v)
        vertices[v] = BaseVertex(pBind, v);
    CUtlVector<int> indices;
    FaceSetTriangles(pBind, pFaceSet, indices);
    return pContext->CreateStaticMesh(kRenderMeshVertexFormat, kRenderMeshTextureGroup, vertices.Base(),
                                      vertices.Count(), indices.Base(), indices.Count());
}

void CDmeMesh::Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings* pDrawSettings)
{
    // All early returns come before any render state is changed, so none of them needs the resets
    // at the end.
    CDmeVertexData* pBind = GetBindBaseState();
    if (!pBind || !g_pShadeKit || !g_pStudioRender || !g_pPXOCache)
        return;
    CRenderContextScope scope;
    IRenderContext* pContext = scope.Get();
    if (!pContext)
        return;

    const bool bActive = HasActiveDeltaStates();
    int nMode = pDrawSettings ? pDrawSettings->GetDrawType() : 0;
    if (nMode > 3)
        nMode = 0;
    // A kept mesh holds fixed vertices and triangles, so highlight colours, normal lines,
    // wireframe edges and blended deltas all need vertices computed here.
    const bool bCpuNeeded = (pDrawSettings && (pDrawSettings->GetHighlightDeltas() || pDrawSettings->GetNormals())) ||
                            nMode == 2 || bActive;
    const bool bSkinned = pBind->HasSkinningData();
    int nJoints = 0;
    bool bJointSkinned = false;
    const Matrix3x4* pJoints =
        LoadModelDrawMatrices(pContext, shapeToWorld, bSkinned, bCpuNeeded, &nJoints, &bJointSkinned);
    // Matrices handed back mean that the vertices are placed on the CPU, so the bone count is set
    // to 0 to keep the renderer from applying bones a second time.
    const bool bCpu = pJoints != nullptr;
    pContext->SetNumBoneWeights(bCpu ? 0 : pBind->JointCount());

    const bool bBindMaterials = !pDrawSettings || !pDrawSettings->IsMaterialBindingSuppressed();
    // Every face set draws from the same vertices: placed and blended once per draw.
    CUtlVector<RenderMeshVertex_t> vertices;
    bool bComputed = false;
    // Computed on first request, so a draw that uses only kept meshes never pays for it. The
    // lambda captures locals by reference and must not outlive this call.
    auto softwareVertices = [&]() -> const CUtlVector<RenderMeshVertex_t>& {
        if (!bComputed)
            ComputeSoftwareVertices(this, pBind, pJoints, nJoints, bJointSkinned, pDrawSettings, vertices);
        bComputed = true;
        return vertices;
    };
    for (int i = 0; i < FaceSetCount(); ++i)
    {
        CDmeFaceSet* pFaceSet = GetFaceSet(i);
        if (!pFaceSet)
            continue;
        // Wireframe comes before the material binding because DrawWireframe binds its own
        // material.
        if (nMode == 2)
        {
            DrawWireframe(pContext, pFaceSet, softwareVertices(), pDrawSettings);
            continue;
        }
        if (bBindMaterials)
        {
            CDmeMaterial* pMaterial = pFaceSet->GetMaterial();
            // A face set without a cached material binds nothing and draws with whatever is bound
            // at that point, possibly the material of the face set before it.
            if (IMaterial* pBound = pMaterial ? pMaterial->GetCachedMaterial() : nullptr)
                pContext->Bind(pBound);
        }
        // Once matrices were handed back, each face set takes this path whatever the mode. Without
        // them only modes 0 and 1 do, and only if something needs the CPU; otherwise the kept mesh
        // is drawn.
        if (bCpu || ((nMode == 0 || nMode == 1) && bCpuNeeded))
        {
            DrawSoftware(pContext, pFaceSet, pBind, softwareVertices(), pDrawSettings);
            continue;
        }
        if (IRenderMesh* pRenderMesh = KeptRenderMesh(pContext, pFaceSet))
            pContext->DrawStaticMesh(pRenderMesh);
    }

    // Restores the shared context, so the next thing drawn does not inherit this mesh's bone count
    // or model matrix.
    pContext->SetNumBoneWeights(0);
    ResetModelDrawMatrix(pContext);
}

void CDmeMesh::DrawSoftware(IRenderContext* pContext, const CDmeFaceSet* pFaceSet, const CDmeVertexData* pBind,
                            const CUtlVector<RenderMeshVertex_t>& vertices, const CDmeDrawSettings* pDrawSettings)
{
    CUtlVector<int> indices;
    FaceSetTriangles(pBind, pFaceSet, indices);
    if (!indices.IsEmpty())
        pContext->DrawTriangles(vertices.Base(), vertices.Count(), indices.Base(), indices.Count());

    if (!pDrawSettings || !pDrawSettings->GetNormals())
        return;
    // Each vertex of the face set once.
    CUtlVector<bool> drawn;
    // Polygons share vertices, so without these flags a corner used by four quads would get four
    // identical lines.
    drawn.SetCount(vertices.Count());
    for (bool& b : drawn)
        b = false;
    CUtlVector<RenderLineVertex_t> lines;
    for (int i = 0; i < pFaceSet->NumIndices(); ++i)
    {
        const int v = pFaceSet->GetIndices()[i];
        // The index test also filters out the -1 entries between polygons, which lets this loop
        // walk the list without splitting it.
        if (!drawn.IsValidIndex(v) || drawn[v])
            continue;
        drawn[v] = true;
        const RenderMeshVertex_t& vertex = vertices[v];
        RenderLineVertex_t from = {{vertex.position[0], vertex.position[1], vertex.position[2]}, 0xff0000ffu};
        RenderLineVertex_t to = from;
        // A unit normal gives a line of 0.25 units from the placed vertex. The normal used is the
        // final one, after deltas and skinning.
        for (int k = 0; k < 3; ++k)
            to.position[k] += 0.25f * vertex.normal[k];
        lines.AddToTail(from);
        lines.AddToTail(to);
    }
    if (IMaterial* pMaterial = NormalMaterial())
        pContext->Bind(pMaterial);
    DrawLinesBatched(pContext, lines);
}

void CDmeMesh::DrawWireframe(IRenderContext* pContext, const CDmeFaceSet* pFaceSet,
                             const CUtlVector<RenderMeshVertex_t>& vertices, const CDmeDrawSettings* pDrawSettings)
{
    const Color color = pDrawSettings ? pDrawSettings->GetColor() : Color(0, 0, 0, 255);
    // The alpha of the settings' colour is ignored: lines are drawn opaque, and black when there
    // are no settings.
    const uint32_t packed = PackVertexColor(Color(color.r(), color.g(), color.b(), 255));
    auto point = [&](int v) {
        const RenderMeshVertex_t& vertex = vertices[v];
        return RenderLineVertex_t{{vertex.position[0], vertex.position[1], vertex.position[2]}, packed};
    };
    CUtlVector<RenderLineVertex_t> lines;
    const int* pFaces = pFaceSet->GetIndices();
    for (int i = 0; i < pFaceSet->NumIndices();)
    {
        const int n = pFaceSet->GetNextPolygonVertexCount(i);
        // Two vertices are enough here, unlike for triangles, so a lone edge is still shown.
        bool bValid = n >= 2;
        for (int k = 0; bValid && k < n; ++k)
            bValid = vertices.IsValidIndex(pFaces[i + k]);
        for (int k = 0; bValid && k < n; ++k)
        {
            lines.AddToTail(point(pFaces[i + k]));
            // The modulo closes the outline: a triangle gives the pairs 0-1, 1-2 and 2-0, six line
            // vertices in all. An edge shared by two polygons is drawn twice.
            lines.AddToTail(point(pFaces[i + (k + 1) % n]));
        }
        i += n + 1;
    }
    if (!pDrawSettings || !pDrawSettings->IsMaterialBindingSuppressed())
    {
        if (IMaterial* pMaterial = MeshWireframeMaterial())
            pContext->Bind(pMaterial);
    }
    DrawLinesBatched(pContext, lines);
}
