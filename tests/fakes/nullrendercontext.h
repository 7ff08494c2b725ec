// A render context that draws nothing: test contexts derive from it and record what they need.
#pragma once
#include "platform/public/irendercontext.h"

// Everything a test does not override does nothing: draws are dropped, binds are forgotten and the
// getters report no resources.
class CNullRenderContext : public IRenderContext
{
public:
    void Release() override {}
    void BeginRender() override {}
    void EndRender() override {}
    // Null, so a test whose drawing code writes into the returned block must override this call.
    void* LockTempMemory(int) override { return nullptr; }
    void UnlockTempMemory(void*) override {}
    void Bind(IMaterial*, void*) override {}
    void CopyRenderTargetToTexture(ITexture*, const Rect_t&) override {}
    void SetFrameBufferCopyTexture(ITexture*, int) override {}
    void DrawVertices(RenderPrimitive_t, const RenderVertex_t*, int) override {}
    void SetEngineSpace(bool) override {}
    void LoadModelMatrix(const float*) override {}
    int GetMaxBoneMatrices() override { return 0; }
    void LoadBoneMatrix(int, const float*) override {}
    void SetNumBoneWeights(int) override {}
    IRenderMesh* CreateStaticMesh(int, const char*, const RenderMeshVertex_t*, int, const int*, int) override
    {
        return nullptr;
    }
    void DrawStaticMesh(IRenderMesh*) override {}
    // Reports real room, unlike the zero from GetMaxBoneMatrices. Both pointers must be valid, as
    // both are written.
    void GetMaxToRender(int* pMaxVertices, int* pMaxIndices) override
    {
        *pMaxVertices = 32768;
        *pMaxIndices = 32768;
    }
    void DrawTriangles(const RenderMeshVertex_t*, int, const int*, int) override {}
    void DrawLines(const RenderLineVertex_t*, int) override {}

protected:
    // Protected, so a context is destroyed as its derived type. Release frees nothing, and the
    // test that made the context keeps ownership.
    ~CNullRenderContext() = default;
};
