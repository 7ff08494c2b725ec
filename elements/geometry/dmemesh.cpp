/*
 * Holds a mesh's data as elements: base states with vertex data, delta states with their weights,
 * and face sets whose index lists describe polygons. States are found by name and created on
 * demand; delta names are first brought to a canonical form, so lookup and creation agree. The two
 * weight arrays run parallel to the delta states and are grown by the attribute callback when a
 * delta is added. Bounds are computed from the positions of a given state or, without one, the
 * current state.
 */
#include "elements/geometry/dmemesh.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "elements/geometry/dmecomponent.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmevertexdata.h"

IMPLEMENT_LISTED_ELEMENT(DmeShape, CDmeShape)
IMPLEMENT_LISTED_ELEMENT(DmeFaceSet, CDmeFaceSet)
IMPLEMENT_LISTED_ELEMENT(DmeMesh, CDmeMesh)

namespace
{
// Calls f with each position the component selects (all of them without one); indices outside the
// positions are skipped.
template <class F>
void ForEachSelectedPosition(const CUtlVector<Vector>& positions, const CDmeSingleIndexedComponent* pComponent, F&& f)
{
    if (!pComponent)
    {
        for (int i = 0; i < positions.Count(); ++i)
            f(positions[i]);
        return;
    }
    const int nCount = pComponent->Count();
    for (int i = 0; i < nCount; ++i)
    {
        int nIndex;
        float flWeight;
        // The index is checked because a component may name vertices that this state does not
        // have.
        if (pComponent->GetComponent(i, nIndex, flWeight) && positions.IsValidIndex(nIndex))
            f(positions[nIndex]);
    }
}
}  // namespace

// Sorts the parts between underscores so that the order in which a combination is written does not
// matter: "smile_blink" and "blink_smile" both become "blink_smile". Null gives the empty name.
// Empty parts are kept, so "b__a" becomes "_a_b".
CUtlString CanonicalDeltaStateName(const char* pName)
{
    const std::string_view name(pName ? pName : "");
    if (name.find('_') == std::string_view::npos)
        return CUtlString(pName ? pName : "");
    std::vector<std::string_view> parts;
    size_t nStart = 0;
    for (;;)
    {
        const size_t nEnd = name.find('_', nStart);
        parts.push_back(name.substr(nStart, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - nStart));
        if (nEnd == std::string_view::npos)
            break;
        // After a trailing underscore nStart equals the length, which find and substr both accept;
        // the last part is then empty.
        nStart = nEnd + 1;
    }
    // string_view compares bytes as unsigned, and an empty part sorts first.
    std::sort(parts.begin(), parts.end());
    std::string joined;
    joined.reserve(name.size());
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i)
            joined += '_';
        joined += parts[i];
    }
    return CUtlString(joined.c_str());
}

// CDmeShape --------------------------------------------------------------------------------------

void CDmeShape::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeShape::OnConstructionStep()
{
    m_Visible.Init(this, "visible", true);
}

void CDmeShape::OnDestruction()
{
    OnDestructionStep();
    BaseClass::OnDestruction();
}

void CDmeShape::Draw(const Matrix3x4&, const CDmeDrawSettings*)
{
}

void CDmeShape::GetBoundingSphere(Vector& center, float& radius)
{
    center = Vector(0, 0, 0);
    radius = 0.0f;
}

void CDmeShape::GetBoundingBox(Vector& min, Vector& max)
{
    min = Vector(0, 0, 0);
    max = Vector(0, 0, 0);
}

// CDmeFaceSet ------------------------------------------------------------------------------------

void CDmeFaceSet::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Faces.Init(this, "faces");
    m_Material.Init(this, "material");
}

// Grows the list by nCount entries and returns the index of the first, ready for SetIndices. A
// count of zero or less adds nothing and still answers the present end.
int CDmeFaceSet::AddIndices(int nCount)
{
    const int nFirst = m_Faces.Count();
    if (nCount > 0)
        m_Faces.EnsureCount(nFirst + nCount);
    return nFirst;
}

void CDmeFaceSet::SetIndices(int nFirst, int nCount, const int* pIndices)
{
    m_Faces.SetMultiple(nFirst, nCount, pIndices);
}

CDmeMaterial* CDmeFaceSet::GetMaterial() const
{
    return m_Material.Get();
}

void CDmeFaceSet::SetMaterial(CDmeMaterial* pMaterial)
{
    m_Material.Set(pMaterial);
}

int CDmeFaceSet::GetNextPolygonVertexCount(int nFirst) const
{
    if (nFirst < 0)
        return 0;
    int nCount = 0;
    // A polygon ends at -1 or at the end of the list, so the last one needs no terminator.
    for (int i = nFirst; i < m_Faces.Count() && m_Faces[i] != -1; ++i)
        ++nCount;
    return nCount;
}

// Sums three indices for each of a polygon's n - 2 triangles. The list 0 1 2 3 -1 4 5 6 -1 gives 6
// for the quad and 3 for the triangle, 9 in all. Polygons under three vertices add nothing, as in
// TriangulatePolygon.
int CDmeFaceSet::GetTriangulatedIndexCount() const
{
    int nIndices = 0;
    for (int i = 0; i < m_Faces.Count();)
    {
        const int nVertices = GetNextPolygonVertexCount(i);
        if (nVertices >= 3)
            nIndices += 3 * (nVertices - 2);
        // The extra one steps over the terminator, and keeps the loop moving when a polygon is
        // empty.
        i += nVertices + 1;
    }
    return nIndices;
}

// CDmeMesh ---------------------------------------------------------------------------------------

void CDmeMesh::OnConstruction()
{
    BaseClass::OnConstruction();
    m_BindState.Init(this, "bindState");
    m_CurrentState.Init(this, "currentState");
    InitElementArray<CDmeVertexData>(m_BaseStates, this, "baseStates", FATTRIB_MUSTCOPY);
    // The callback flag belongs to this array because OnAttributeChanged acts on its changes,
    // keeping the weights as long as the deltas.
    InitElementArray<CDmeVertexDeltaData>(m_DeltaStates, this, "deltaStates", FATTRIB_HAS_CALLBACK | FATTRIB_MUSTCOPY);
    InitElementArray<CDmeFaceSet>(m_FaceSets, this, "faceSets", FATTRIB_MUSTCOPY);
    m_DeltaStateWeights[0].Init(this, "deltaStateWeights");
    m_DeltaStateWeights[1].Init(this, "deltaStateWeightsLagged");
}

void CDmeMesh::OnAttributeChanged(CDmAttribute* pAttribute)
{
    if (!pAttribute || pAttribute != m_DeltaStates.GetAttribute())
        return;
    // The growth is recorded with the edit: undo and redo replay it on their own.
    if (g_pDataModel->IsUndoReplaying())
        return;
    for (CDmArrayVar<Vector2D>& weights : m_DeltaStateWeights)
    {
        // OnConstruction sets up the delta states before the weights, so a change in between would
        // find weight arrays without an attribute.
        if (weights.IsValid())
            weights.EnsureCount(m_DeltaStates.Count());
    }
}

CDmeVertexData* CDmeMesh::GetBaseState(int i) const
{
    return ElementAt<CDmeVertexData>(m_BaseStates, i);
}

CDmeVertexData* CDmeMesh::FindBaseState(const char* pName) const
{
    return GetBaseState(FindElementByName<CDmeVertexData>(m_BaseStates, pName));
}

CDmeVertexData* CDmeMesh::FindOrCreateBaseState(const char* pName)
{
    if (CDmeVertexData* pState = FindBaseState(pName))
        return pState;
    const DmElementHandle_t hState = g_pDataModel->CreateElement("DmeVertexData", pName, GetFileId());
    m_BaseStates.AddToTail(hState);
    return GetElement<CDmeVertexData>(hState);
}

// A name that is not found clears the current state. The result tells whether the attribute took
// the value, not whether the name exists: after clearing, invalid equals invalid and the answer is
// true.
bool CDmeMesh::SetCurrentBaseState(const char* pName)
{
    CDmeVertexData* pState = FindBaseState(pName);
    m_CurrentState.Set(pState);
    return m_CurrentState.GetHandle() == (pState ? pState->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

CDmeVertexData* CDmeMesh::GetCurrentBaseState() const
{
    return m_CurrentState.Get();
}

// The pointer comparison after the name lookup rules out a state of the same name that belongs to
// another mesh.
bool CDmeMesh::IsBaseState(const CDmeVertexData* pState) const
{
    return pState && FindBaseState(pState->GetName()) == pState;
}

CDmeVertexData* CDmeMesh::GetBindBaseState() const
{
    // An explicitly set bind state takes precedence over one that is merely named "bind".
    if (CDmeVertexData* pBind = m_BindState.Get())
        return pBind;
    return FindBaseState("bind");
}

CDmeVertexDeltaData* CDmeMesh::GetDeltaState(int i) const
{
    return ElementAt<CDmeVertexDeltaData>(m_DeltaStates, i);
}

int CDmeMesh::FindDeltaStateIndex(const char* pName) const
{
    // Only the name asked for is made canonical, so a delta state must itself carry a canonical
    // name to be found, as those from FindOrCreateDeltaState do.
    return FindElementByName<CDmeVertexDeltaData>(m_DeltaStates, CanonicalDeltaStateName(pName).Get());
}

CDmeVertexDeltaData* CDmeMesh::FindOrCreateDeltaState(const char* pName)
{
    const int i = FindDeltaStateIndex(pName);
    if (i >= 0)
        return GetDeltaState(i);
    const CUtlString canonical = CanonicalDeltaStateName(pName);
    CDmeVertexDeltaData* pDelta = GetElement<CDmeVertexDeltaData>(
        g_pDataModel->CreateElement("DmeVertexDeltaData", canonical.Get(), GetFileId()));
    // Appending changes the deltaStates attribute, and through OnAttributeChanged the new delta
    // gets its entries in both weight arrays.
    if (pDelta)
        m_DeltaStates.AddToTail(pDelta->GetHandle());
    return pDelta;
}

void CDmeMesh::OnDestruction()
{
    ReleaseRenderMeshes();
    BaseClass::OnDestruction();
}

int CDmeMesh::AddFaceSet(CDmeFaceSet* pFaceSet)
{
    // A null face set still takes a place in the list, as an invalid handle.
    return m_FaceSets.AddToTail(pFaceSet ? pFaceSet->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

CDmeFaceSet* CDmeMesh::GetFaceSet(int i) const
{
    return ElementAt<CDmeFaceSet>(m_FaceSets, i);
}

// nWhich 0 is the current weight and 1 the lagged one. Both components of the entry get the same
// value; indices out of range are ignored, so a weight cannot be set before its delta exists.
void CDmeMesh::SetDeltaStateWeight(int nDelta, int nWhich, float flWeight)
{
    if (nWhich < 0 || nWhich > 1)
        return;
    CDmArrayVar<Vector2D>& weights = m_DeltaStateWeights[nWhich];
    if (nDelta >= 0 && nDelta < weights.Count())
        weights.Set(nDelta, Vector2D(flWeight, flWeight));
}

bool CDmeMesh::HasActiveDeltaStates() const
{
    for (const CDmArrayVar<Vector2D>& weights : m_DeltaStateWeights)
    {
        for (int i = 0; i < weights.Count(); ++i)
        {
            // Any value other than zero counts, in either component and either array, negative
            // ones included.
            if (weights[i].x != 0.0f || weights[i].y != 0.0f)
                return true;
        }
    }
    return false;
}

void CDmeMesh::ComputeBoundingBox(Vector& min, Vector& max, CDmeVertexData* pState,
                                  CDmeSingleIndexedComponent* pComponent)
{
    min = Vector(0, 0, 0);
    max = Vector(0, 0, 0);
    const CDmeVertexData* pData = pState ? pState : GetCurrentBaseState();
    if (!pData)
        return;
    bool bFirst = true;
    ForEachSelectedPosition(pData->GetPositionData(), pComponent, [&](const Vector& p) {
        // Starting from the first selected position keeps the origin out of the box: x values 2
        // and 5 give 2 to 5, not 0 to 5. With nothing selected the box stays zero.
        if (bFirst)
        {
            min = max = p;
            bFirst = false;
            return;
        }
        for (int k = 0; k < 3; ++k)
        {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    });
}

// Centers the sphere on the average of the selected positions, which need not give the smallest
// sphere: x values 0, 0 and 6 give center 2 and radius 4, where 3 would do.
void CDmeMesh::ComputeBoundingSphere(Vector& center, float& radius, CDmeVertexData* pState,
                                     CDmeSingleIndexedComponent* pComponent)
{
    center = Vector(0, 0, 0);
    radius = 0.0f;
    const CDmeVertexData* pData = pState ? pState : GetCurrentBaseState();
    if (!pData)
        return;
    const CUtlVector<Vector>& positions = pData->GetPositionData();
    Vector sum(0, 0, 0);
    int nSelected = 0;
    ForEachSelectedPosition(positions, pComponent, [&](const Vector& p) {
        sum += p;
        ++nSelected;
    });
    // Avoids a division by zero and leaves the zero sphere set above.
    if (nSelected == 0)
        return;
    center = sum / float(nSelected);
    // The radius covers every position, also where a component chose the center.
    float flRadiusSqr = 0.0f;
    // Squared distances are enough to find the farthest position, so one square root at the end
    // will do.
    for (int i = 0; i < positions.Count(); ++i)
        flRadiusSqr = std::max(flRadiusSqr, (positions[i] - center).LengthSqr());
    radius = std::sqrt(flRadiusSqr);
}

void CDmeMesh::GetBoundingSphere(Vector& center, float& radius)
{
    ComputeBoundingSphere(center, radius);
}

void CDmeMesh::GetBoundingBox(Vector& min, Vector& max)
{
    ComputeBoundingBox(min, max);
}
