// A compiled header together with the cache's merged record of its include models: sequences,
// animations, attachments and pose parameters are asked for by their merged number and answered
// from the right group's header. Also the flex rules and the scratch pose buffers of bone set-up.
#pragma once
#include <cstdint>

#include "foundation/utlvector.h"
#include "platform/corert/threadtools.h"
#include "platform/public/ipxocache.h"
#include "studio/studiodata.h"

class CStudioHdr
{
public:
    CStudioHdr() = default;
    CStudioHdr(const PXOImage* pHeader, IPXOCache* pCache);
    CStudioHdr(const CStudioHdr&) = delete;
    CStudioHdr& operator=(const CStudioHdr&) = delete;

    void Init(const PXOImage* pHeader, IPXOCache* pCache);
    // Null clears it; otherwise the group header cache gets one empty entry per group.
    void SetMergedModel(const PXOMergedModel* pModel);

    bool IsValid() const { return m_pHeader != nullptr; }
    const PXOImage* Header() const { return m_pHeader; }
    const PXOMergedModel* MergedModel() const { return m_pMergedModel; }

    // Merged bones are the model's own bones; at most 128, parents always before children.
    int GetNumBones() const { return m_BoneFlags.Count(); }
    int BoneFlags(int bone) const { return m_BoneFlags[bone]; }
    // -1 for a root; a parent that does not come before its bone in the image reads as -1.
    int BoneParent(int bone) const { return m_BoneParents[bone]; }
    const CStudioBones& Bones() const { return m_Bones; }
    bool BonesDifferInContents() const { return m_bBonesDifferInContents; }

    int GetSequenceCount() const;
    int GetPoseParameterCount() const;
    int GetAttachmentCount() const;
    int GetFlexDescCount() const { return CStudioHeader(m_pHeader).FlexDescCount(); }
    // A raw header's attachment count, merged through the model cache when it has include models.
    static int GetAttachmentCountOf(const PXOImage* pHeader);

    // The cached header of a group; the wrapper's own header, after a warning, for a bad group.
    const PXOImage* GroupStudioHdr(int group);

    // A sequence number outside the model reads sequence 0.
    CStudioSeqDesc GetSequence(int i);
    static CStudioSeqDesc GetSequenceOf(const PXOImage* pHeader, int i);
    // An animation number outside the model reads animation 0.
    CStudioAnimDesc GetAnimDesc(int i);
    const PXOImage* GetSequenceGroupHdr(int sequence);
    const PXOImage* GetAnimGroupHdr(int anim);
    // The merged group of a sequence or animation; null without a merged model.
    const PXOMergedGroup* SequenceGroup(int sequence) const;
    const PXOMergedGroup* AnimGroup(int anim) const;

    // A group's local numbers to merged ones; unchanged without a merged model, -1 when the
    // group has no such entry.
    int MapSequenceAnim(int sequence, int local) const;
    int MapSequenceSequence(int sequence, int local) const;
    int MapSequencePoseParameter(int sequence, int local) const;
    int MapSequenceBone(int sequence, int local) const;

    // Invalid for a number outside the model.
    CStudioPoseParam GetPoseParameter(int i);
    CStudioAttachment GetAttachment(int i);
    // The attachment's merged bone; 0 when it has none.
    int GetAttachmentBone(int i);

    // Writes GetFlexDescCount() weights from the controller values (MAXSTUDIOFLEXCTRL of them).
    void RunFlexRules(const float* pControllerValues, float* pFlexWeights);

    // Work counters of animation evaluation.
    void CountBoneDecoded() { ++m_nBonesDecoded; }
    void CountBoneValued() { ++m_nBonesValued; }
    void CountAnimEvaluation() { ++m_nAnimEvaluations; }
    uint32_t BonesDecoded() const { return m_nBonesDecoded; }
    uint32_t BonesValued() const { return m_nBonesValued; }
    uint32_t AnimEvaluations() const { return m_nAnimEvaluations; }

private:
    const PXOMergedEntry* MergedEntry(std::span<const PXOMergedEntry> entries, int i) const;
    const PXOMergedGroup* Group(int group) const;
    int MapInSequenceGroup(int sequence, std::span<const int> PXOMergedGroup::*map, int local) const;
    static CStudioSeqDesc SequenceInHeader(const PXOImage* pHeader, int i);

    const PXOImage* m_pHeader = nullptr;
    const PXOMergedModel* m_pMergedModel = nullptr;
    IPXOCache* m_pCache = nullptr;
    CUtlVector<const PXOImage*> m_GroupHeaders;
    int m_nLastFlush = 0;
    int* m_pFlushCounter = &m_nLastFlush;
    CThreadFastMutex m_GroupLock;
    CUtlVector<int> m_BoneFlags;
    CUtlVector<int> m_BoneParents;
    CStudioBones m_Bones;
    uint32_t m_nBonesDecoded = 0;
    uint32_t m_nBonesValued = 0;
    uint32_t m_nAnimEvaluations = 0;
    bool m_bBonesDifferInContents = false;
};

// Process-wide stacks of 16-byte-aligned scratch buffers for 128 bones each.
enum StudioPool_t
{
    STUDIO_POOL_POSITIONS,  // 128 Vector
    STUDIO_POOL_ROTATIONS,  // 128 Quaternion
    STUDIO_POOL_MATRICES,   // 128 Matrix3x4
    STUDIO_POOL_COUNT,
};

void PoolPush(StudioPool_t pool, void* pBuffer);
// Null when the pool is empty.
void* PoolPop(StudioPool_t pool);
// Empties the pool; the buffers stay linked through their first word.
void* PoolDetachAll(StudioPool_t pool);
// A new buffer of the pool's size; it is meant to be pushed back, never freed.
void* PoolAllocate(StudioPool_t pool);

// A pool buffer for one scope.
template <class T, StudioPool_t POOL>
class CStudioPoolBuffer
{
public:
    CStudioPoolBuffer()
    {
        void* p = PoolPop(POOL);
        m_pBuffer = static_cast<T*>(p ? p : PoolAllocate(POOL));
    }
    ~CStudioPoolBuffer() { PoolPush(POOL, m_pBuffer); }
    CStudioPoolBuffer(const CStudioPoolBuffer&) = delete;
    CStudioPoolBuffer& operator=(const CStudioPoolBuffer&) = delete;

    T* Get() const { return m_pBuffer; }
    operator T*() const { return m_pBuffer; }

private:
    T* m_pBuffer;
};

using CPosePositions = CStudioPoolBuffer<Vector, STUDIO_POOL_POSITIONS>;
using CPoseRotations = CStudioPoolBuffer<Quaternion, STUDIO_POOL_ROTATIONS>;
using CPoseMatrices = CStudioPoolBuffer<Matrix3x4, STUDIO_POOL_MATRICES>;
