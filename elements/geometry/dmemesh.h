// Shapes, face sets and meshes. A mesh refers to its vertex data (named base states, delta states
// named in canonical form, one (left, right) weight pair per delta state) and to its face sets,
// each a polygon list drawn with one material.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

class CDmeDrawSettings;
class CDmeMaterial;
class IRenderContext;
class IRenderMesh;
struct RenderMeshVertex_t;
class CDmeSingleIndexedComponent;
class CDmeVertexData;
class CDmeVertexDeltaData;

// Anything a DAG node can show.
class CDmeShape : public CDmElement
{
    DEFINE_ELEMENT(CDmeShape, CDmElement);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    // Draws through the material system's render context, placed by shapeToWorld; a plain shape
    // draws nothing.
    virtual void Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings* pDrawSettings = nullptr);
    // Zero for a plain shape.
    virtual void GetBoundingSphere(Vector& center, float& radius);
    virtual void GetBoundingBox(Vector& min, Vector& max);

protected:
    void OnConstructionStep();
    void OnDestructionStep() {}

private:
    CDmaVar<bool> m_Visible;
};

// Polygons as vertex indices, each ended by -1 (the last one may lack it).
class CDmeFaceSet : public CDmElement
{
    DEFINE_ELEMENT(CDmeFaceSet, CDmElement);

public:
    void OnConstruction() override;

    // Index of the first of n new zero entries.
    int AddIndices(int nCount);
    // One edit; refused past the end.
    void SetIndices(int nFirst, int nCount, const int* pIndices);
    int NumIndices() const { return m_Faces.Count(); }
    const int* GetIndices() const { return m_Faces.Base(); }
    CDmeMaterial* GetMaterial() const;
    void SetMaterial(CDmeMaterial* pMaterial);
    // Entries from nFirst up to the next -1 or the end.
    int GetNextPolygonVertexCount(int nFirst) const;
    // 3 (n - 2) summed over the polygons of n >= 3 vertices.
    int GetTriangulatedIndexCount() const;

private:
    CDmArrayVar<int> m_Faces;
    CDmaElement<CDmeMaterial> m_Material;
};

class CDmeMesh : public CDmeShape
{
    DEFINE_ELEMENT(CDmeMesh, CDmeShape);

public:
    void OnConstruction() override;
    // Releases the render meshes kept for drawing, while the material system that made them is there.
    void OnDestruction() override;

    // The bind state's face sets, skinned by the innermost model being drawn, with the active
    // delta states blended in on the CPU.
    void Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings* pDrawSettings = nullptr) override;
    // More delta states grow both weight arrays with (0, 0) entries; they never shrink.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    void GetBoundingSphere(Vector& center, float& radius) override;
    void GetBoundingBox(Vector& min, Vector& max) override;

    // Base states, by name ignoring ASCII case.
    int BaseStateCount() const { return m_BaseStates.Count(); }
    CDmeVertexData* GetBaseState(int i) const;
    CDmeVertexData* FindBaseState(const char* pName) const;
    // Made in the mesh's file when absent; null when it cannot be made.
    CDmeVertexData* FindOrCreateBaseState(const char* pName);
    // The base state of that name, or none; whether "currentState" now holds it.
    bool SetCurrentBaseState(const char* pName);
    CDmeVertexData* GetCurrentBaseState() const;
    bool IsBaseState(const CDmeVertexData* pState) const;
    // "bindState" when set, else the base state named "bind".
    CDmeVertexData* GetBindBaseState() const;

    // Delta states, found by the canonical form of a name; stored names are compared as they are.
    int DeltaStateCount() const { return m_DeltaStates.Count(); }
    CDmeVertexDeltaData* GetDeltaState(int i) const;
    int FindDeltaStateIndex(const char* pName) const;
    CDmeVertexDeltaData* FindOrCreateDeltaState(const char* pName);

    int AddFaceSet(CDmeFaceSet* pFaceSet);
    int FaceSetCount() const { return m_FaceSets.Count(); }
    CDmeFaceSet* GetFaceSet(int i) const;

    // nWhich 0 writes "deltaStateWeights", 1 "deltaStateWeightsLagged"; (w, w) at the delta's entry
    // when it exists.
    void SetDeltaStateWeight(int nDelta, int nWhich, float flWeight);
    // nWhich 0 the current (left, right) weights, 1 the lagged ones; entry k belongs to delta k.
    const CUtlVector<Vector2D>& GetDeltaStateWeights(int nWhich) const { return m_DeltaStateWeights[nWhich & 1].Get(); }
    bool HasActiveDeltaStates() const;

    // Over the positions of the state (else "currentState"), limited to the component's indices
    // when one is given; zero without positions.
    void ComputeBoundingBox(Vector& min, Vector& max, CDmeVertexData* pState = nullptr,
                            CDmeSingleIndexedComponent* pComponent = nullptr);
    void ComputeBoundingSphere(Vector& center, float& radius, CDmeVertexData* pState = nullptr,
                               CDmeSingleIndexedComponent* pComponent = nullptr);

private:
    // A render mesh of every vertex of the bind state with the face set's triangles; kept per face
    // set until the mesh goes, so later edits are not reflected in it.
    IRenderMesh* BuildRenderMesh(IRenderContext* pContext, CDmeFaceSet* pFaceSet);
    // The kept render mesh of the face set, built on first use.
    IRenderMesh* KeptRenderMesh(IRenderContext* pContext, CDmeFaceSet* pFaceSet);
    // The face set's triangles from vertices placed and blended on the CPU, and its normals when the
    // settings ask for them.
    void DrawSoftware(IRenderContext* pContext, const CDmeFaceSet* pFaceSet, const CDmeVertexData* pBind,
                      const CUtlVector<RenderMeshVertex_t>& vertices, const CDmeDrawSettings* pDrawSettings);
    // The polygon edges, closed, in the draw settings' colour.
    void DrawWireframe(IRenderContext* pContext, const CDmeFaceSet* pFaceSet,
                       const CUtlVector<RenderMeshVertex_t>& vertices, const CDmeDrawSettings* pDrawSettings);
    void ReleaseRenderMeshes();

    CDmaElement<CDmeVertexData> m_BindState;
    CDmaElement<CDmeVertexData> m_CurrentState;
    CDmElementArrayVar m_BaseStates;
    CDmElementArrayVar m_DeltaStates;
    CDmElementArrayVar m_FaceSets;
    CDmArrayVar<Vector2D> m_DeltaStateWeights[2];
    // By face set, not by its place in "faceSets": removing or reordering face sets keeps each
    // with its own triangles.
    struct KeptRenderMesh_t
    {
        DmElementHandle_t m_hFaceSet;
        IRenderMesh* m_pRenderMesh;
    };
    CUtlVector<KeptRenderMesh_t> m_RenderMeshes;
};

// The parts of a name between '_' sorted byte-wise and joined with '_'; a name without '_' as it is.
CUtlString CanonicalDeltaStateName(const char* pName);
