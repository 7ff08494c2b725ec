// What the drawing of DAG nodes, models and meshes computes, apart from the render context that
// takes it: fan triangulation, delta-state accumulation, colour packing, and the draw-time model
// matrix set-up shared by the DAG and mesh drawing.
#pragma once
#include <cstdint>

#include "foundation/color.h"
#include "foundation/utlvector.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "platform/public/irendercontext.h"

class CDmeFaceSet;
class CDmeMesh;
class CDmeVertexDataBase;

inline const Matrix3x4 kDrawIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);

// The material system's render context for one drawing operation, released at its end; null
// without a material system or when it hands out none.
class CRenderContextScope
{
public:
    CRenderContextScope();
    ~CRenderContextScope()
    {
        if (m_pContext)
            m_pContext->Release();
    }
    CRenderContextScope(const CRenderContextScope&) = delete;
    CRenderContextScope& operator=(const CRenderContextScope&) = delete;
    IRenderContext* Get() const { return m_pContext; }

private:
    IRenderContext* m_pContext;
};

// The sum of the weighted delta-state values added to one base value index.
struct MeshVertexDelta_t
{
    Vector position;
    Vector normal;
    Vector2D texCoord;
    Vector4D color;  // red, green, blue, alpha on the 0-255 scale
    float wrinkle;
};

// Splits the polygon at pFaceSet's entry nFirst into a fan of n - 2 triangles around the vertex whose
// diagonals are shortest in sum (a quad tries its first two vertices, a larger polygon every one; the
// first of equal costs wins). Writes 3 (n - 2) vertex indices and returns their count; 0 for fewer
// than 3 vertices.
int TriangulatePolygon(const CDmeVertexDataBase* pVertexData, const CDmeFaceSet* pFaceSet, int nFirst, int* pOut);

// Adds the values of every delta state of the mesh with a positive current or lagged weight, times
// its weight, into deltas (one entry per vertex of pBase, addressed by pBase's value indices;
// indices outside it are passed over). True when a wrinkle delta was applied.
bool AccumulateDeltaStates(const CDmeMesh* pMesh, const CDmeVertexDataBase* pBase, CUtlVector<MeshVertexDelta_t>& deltas);

// 0xAARRGGBB.
inline uint32_t PackVertexColor(const Color& color)
{
    return uint32_t(color.a()) << 24 | uint32_t(color.r()) << 16 | uint32_t(color.g()) << 8 | uint32_t(color.b());
}

// The draw-time matrices of a mesh placed by shapeToWorld. A skinned mesh inside a model being drawn
// has its joints set up: on the CPU the model matrix becomes identity and the joint matrices are
// answered (with *pbJointSkinned set); on the renderer null is answered. Otherwise the model matrix
// becomes shapeToWorld and null is answered, or with bForceSoftware the model matrix becomes identity
// and the answer is one matrix, shapeToWorld.
const Matrix3x4* LoadModelDrawMatrices(IRenderContext* pRenderContext, const Matrix3x4& shapeToWorld, bool bSkinned,
                                       bool bForceSoftware, int* pnMatrices, bool* pbJointSkinned);
// The model matrix back to identity after a draw.
void ResetModelDrawMatrix(IRenderContext* pRenderContext);
