// The model cache: loads compiled models and hands them out by a 16-bit handle. Nothing in this
// program provides one; every caller tests g_pPXOCache first.
#pragma once
#include <cstdint>
#include <span>

#include "platform/public/iappsystem.h"

#define PXOCACHE_INTERFACE_VERSION "PXOCache004"

using MDLHandle_t = uint16_t;
inline constexpr MDLHandle_t MDLHANDLE_INVALID = 0xffff;

// Bytes of a compiled model image or of one of its animation blocks. The cache owns them; the
// runtime reads them in place and writes a few run-time fields back.
struct PXOImage
{
    uint8_t* pData = nullptr;
    uint32_t nSize = 0;
};

// A model together with its include models, as the cache merges them.
struct PXOMergedEntry
{
    int group;
    int index;  // the number inside that group's own header
};

struct PXOMergedGroup
{
    MDLHandle_t cacheHandle;
    std::span<const int> masterBone;      // merged bone -> the group's bone, -1 when it lacks it
    std::span<const int> boneMap;         // the group's bone -> merged bone
    std::span<const int> masterSequence;  // the group's sequence -> merged sequence
    std::span<const int> masterAnim;      // the group's animation -> merged animation
    std::span<const int> masterPose;      // the group's pose parameter -> merged pose parameter
};

// Group 0 is the model itself.
struct PXOMergedModel
{
    std::span<const PXOMergedEntry> sequences;
    std::span<const PXOMergedEntry> anims;
    std::span<const PXOMergedEntry> attachments;
    std::span<const PXOMergedEntry> poseParameters;
    std::span<const PXOMergedGroup> groups;
};

// References: FindModel takes none. Whoever keeps a handle past the call that found it takes its
// own with AddModelRef and gives back only that one with ReleaseModelRef; a keeper that changes
// handles adds the new one before it releases the old, so a handle set again stays held.
class IPXOCache : public IAppSystem
{
public:
    // MDLHANDLE_INVALID when there is no such model. Takes no reference.
    virtual MDLHandle_t FindModel(const char* pRelativePath) = 0;
    virtual void AddModelRef(MDLHandle_t handle) = 0;
    virtual void ReleaseModelRef(MDLHandle_t handle) = 0;
    // The compiled image; the cache stores the handle in its low 16 bits of the header's
    // cache-handle field. Null when there is none.
    virtual const PXOImage* GetStudioHdr(MDLHandle_t handle) = 0;
    // Opaque to the runtime; handed to the studio renderer unchanged.
    virtual void* GetRenderData(MDLHandle_t handle) = 0;
    // Null until the block is loaded.
    virtual const PXOImage* GetAnimationBlock(MDLHandle_t handle, int nBlock) = 0;
    virtual const PXOMergedModel* GetMergedModel(MDLHandle_t handle) = 0;
    // -1 drops everything the cache holds for the model.
    virtual void FlushModel(MDLHandle_t handle, int nFlushFlags = -1) = 0;
    // The counter changes whenever cached group headers become invalid.
    virtual int* GetFlushCounter(int nWhich) = 0;

protected:
    ~IPXOCache() = default;
};
