// The material system's drawing context, handed out with one reference by
// IShadeKit::GetRenderContext.
#pragma once
#include <cstdint>

class IMaterial;
class ITexture;

// A screen area in pixels.
struct Rect_t
{
    int x;
    int y;
    int width;
    int height;
};

// One vertex of what the drawing callers hand over: a position and two texture coordinate pairs.
struct RenderVertex_t
{
    float position[3];
    float texCoord[2][2];
};

enum RenderPrimitive_t
{
    RENDER_PRIMITIVE_QUADS,           // four vertices per quad, corners in order around it
    RENDER_PRIMITIVE_TRIANGLE_STRIP,
};

// Bone slots of a mesh vertex.
inline constexpr int RENDER_MESH_BONE_SLOTS = 4;

// One vertex of a mesh drawn by the element library. Colours are 0xAARRGGBB.
struct RenderMeshVertex_t
{
    float position[3];
    float normal[3];
    float tangent[4];
    float texCoord[2];
    uint32_t color;
    float boneWeights[RENDER_MESH_BONE_SLOTS];
    uint8_t boneIndices[RENDER_MESH_BONE_SLOTS];
};

// One end of a line; lines are drawn from vertex pairs.
struct RenderLineVertex_t
{
    float position[3];
    uint32_t color;
};

// A mesh kept by the render context until its owner releases it.
class IRenderMesh
{
public:
    virtual void Release() = 0;

protected:
    ~IRenderMesh() = default;
};

class IRenderContext
{
public:
    // Drops the reference the caller was given.
    virtual void Release() = 0;
    // Bracket every drawing call.
    virtual void BeginRender() = 0;
    virtual void EndRender() = 0;
    // Scratch memory valid until it is unlocked.
    virtual void* LockTempMemory(int nBytes) = 0;
    virtual void UnlockTempMemory(void* pMemory) = 0;
    // The material the following draws use; pProxyData reaches the material's proxies.
    virtual void Bind(IMaterial* pMaterial, void* pProxyData = nullptr) = 0;
    // Copies an area of the current render target into the texture.
    virtual void CopyRenderTargetToTexture(ITexture* pTexture, const Rect_t& area) = 0;
    // The texture materials read as frame buffer copy nSlot.
    virtual void SetFrameBufferCopyTexture(ITexture* pTexture, int nSlot) = 0;
    // Draws the vertices with the bound material.
    virtual void DrawVertices(RenderPrimitive_t primitive, const RenderVertex_t* pVertices, int nCount) = 0;

    // False while a model-drawing shape draws a model in the axes of the scene around it, true
    // again afterwards.
    virtual void SetEngineSpace(bool bEngineSpace) = 0;

    // Matrices are 3 rows of 4 floats: columns 0-2 the rotated axes, column 3 the translation.
    // The model matrix places everything drawn after it.
    virtual void LoadModelMatrix(const float* pMatrix3x4) = 0;
    // Skinning on the renderer: how many bone matrices it takes, the matrix of one bone, and how
    // many weights each vertex of the following draws carries (0: none).
    virtual int GetMaxBoneMatrices() = 0;
    virtual void LoadBoneMatrix(int nBone, const float* pMatrix3x4) = 0;
    virtual void SetNumBoneWeights(int nCount) = 0;

    // A mesh kept for repeated draws; null when the context cannot keep one. nVertexFormat and
    // pTextureGroup describe it to the renderer.
    virtual IRenderMesh* CreateStaticMesh(int nVertexFormat, const char* pTextureGroup,
                                          const RenderMeshVertex_t* pVertices, int nVertexCount, const int* pIndices,
                                          int nIndexCount) = 0;
    virtual void DrawStaticMesh(IRenderMesh* pMesh) = 0;
    // The most vertices and indices one of the draws below takes.
    virtual void GetMaxToRender(int* pMaxVertices, int* pMaxIndices) = 0;
    // Triangles: three indices into the vertices each.
    virtual void DrawTriangles(const RenderMeshVertex_t* pVertices, int nVertexCount, const int* pIndices,
                               int nIndexCount) = 0;
    // Lines: a pair of vertices each.
    virtual void DrawLines(const RenderLineVertex_t* pVertices, int nVertexCount) = 0;

protected:
    ~IRenderContext() = default;
};
