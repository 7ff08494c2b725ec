// The material system's drawing context, handed out with one reference by
// IShadeKit::GetRenderContext.
#pragma once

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

protected:
    ~IRenderContext() = default;
};
