// The material system and its materials.
#pragma once
#include "platform/public/iappsystem.h"

#define SHADEKIT_INTERFACE_VERSION "KShadeKit080"

class KeyValues;
class IRenderContext;
// A texture of the material system; callers only pass it back.
class ITexture;

class IMaterial
{
public:
    virtual void IncrementReferenceCount() = 0;
    virtual void DecrementReferenceCount() = 0;
    // Frees the material when nothing refers to it any more.
    virtual void DeleteIfUnreferenced() = 0;
    // Whether the lookup fell back to the stand-in shown for missing materials.
    virtual bool IsErrorMaterial() const = 0;
    // Texels its texture coordinates span; 0 when it maps no texture.
    virtual int GetMappingWidth() = 0;
    virtual int GetMappingHeight() = 0;
    // Whether drawing it reads a copy of the frame buffer; bThisFrame asks about the frame being drawn.
    virtual bool NeedsFullFrameBufferTexture(bool bThisFrame = true) = 0;
    // The tint drawing applies, 1 meaning unchanged.
    virtual void GetColorModulation(float* pRed, float* pGreen, float* pBlue) = 0;
    virtual float GetAlphaModulation() = 0;
    virtual void ColorModulate(float flRed, float flGreen, float flBlue) = 0;
    virtual void AlphaModulate(float flAlpha) = 0;
    // Brings the material up to date with its description.
    virtual void Refresh() = 0;

protected:
    ~IMaterial() = default;
};

class IShadeKit : public IAppSystem
{
public:
    // Names the module that draws for the material system; false when it cannot be used.
    virtual bool SetShaderBackEndModule(const char* pModuleName) = 0;
    // A new material from a description; the material system keeps the description.
    virtual IMaterial* CreateMaterial(const char* pMaterialName, KeyValues* pDescription) = 0;
    // With bComplain a missing material is reported, its message prefixed by pComplainPrefix.
    virtual IMaterial* FindMaterial(const char* pMaterialName, const char* pTextureGroupName, bool bComplain = true,
                                    const char* pComplainPrefix = nullptr) = 0;
    // The drawing context with one reference for the caller; null when nothing can be drawn.
    virtual IRenderContext* GetRenderContext() = 0;

protected:
    ~IShadeKit() = default;
};
