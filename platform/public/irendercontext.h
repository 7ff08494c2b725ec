// The material system's drawing context, handed out with one reference by
// IShadeKit::GetRenderContext.
#pragma once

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

protected:
    ~IRenderContext() = default;
};
