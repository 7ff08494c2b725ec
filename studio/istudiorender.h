// The studio renderer that draws a posed compiled model. Nothing in this program provides one.
#pragma once
#include <cstdint>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "platform/public/iappsystem.h"
#include "platform/public/ipxocache.h"

#define STUDIO_RENDER_INTERFACE_VERSION "KStudioRender026"

// One draw call's model, in the order the model holder fills it.
struct StudioDrawInfo
{
    const PXOImage* pStudioHdr;
    void* pRenderData;
    int32_t nReserved0;
    int32_t skin;
    int32_t body;
    int32_t nReserved1;
    void* pClientData;
    int32_t lod;
    void* pReserved;
    bool bReserved;
};

class IStudioRender : public IAppSystem
{
public:
    virtual void SetEyeTarget(const PXOImage* pStudioHdr, int body, const Vector& target) = 0;
    virtual void SetColorScale(const float rgb[3]) = 0;
    virtual void SetAlphaScale(float alpha) = 0;
    virtual void DrawModel(void* pResults, const StudioDrawInfo& info, const float* pFlexWeights,
                           const float* pFlexDelayedWeights, const Matrix3x4* pBoneToWorld, const Vector& modelOrigin,
                           int flags) = 0;

protected:
    ~IStudioRender() = default;
};
