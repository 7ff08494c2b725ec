// One animation of a compiled model, at one point of its cycle, decoded into a local pose:
// finding its bytes (in the image or in an animation block still loading), reporting stalls,
// the compressed encodings, zero-frame data and local-hierarchy re-parenting.
#pragma once
#include <cstdint>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "studio/studiodata.h"
#include "studio/studiohdr.h"

class ConVar;
extern ConVar mod_load_showstall;

// A set of up to 128 bones.
class CBoneBitList
{
public:
    void ClearAll() { m_Bits[0] = m_Bits[1] = m_Bits[2] = m_Bits[3] = 0; }
    bool IsBoneMarked(int bone) const { return (m_Bits[bone >> 5] >> (bone & 31)) & 1u; }
    void MarkBone(int bone) { m_Bits[bone >> 5] |= 1u << (bone & 31); }

private:
    uint32_t m_Bits[4] = {};
};

// The bone-animation records (or frame-based section) holding frame; frame becomes the frame
// inside that section. stall receives the stall weight, unchanged when the section has no block.
CStudioRecord GetAnimationData(const CStudioAnimDesc& desc, int& frame, float& stall);
// Invalid for a number outside the description or a block that is not loaded.
CStudioIkRule GetIkRule(const CStudioAnimDesc& desc, int i);
CStudioLocalHierarchy GetLocalHierarchy(const CStudioAnimDesc& desc, int i);

// One bone-animation record at frame + s (0 <= s < 1); bind values from bones[bone].
void DecodeBoneRotation(int frame, float s, const CStudioBones& bones, int bone, const CStudioRecord& record,
                        Quaternion& rotation);
void DecodeBonePosition(int frame, float s, const CStudioBones& bones, int bone, const CStudioRecord& record,
                        Vector& position);
void DecodeIkError(const CStudioRecord& compressed, int frame, float s, Vector& position, Quaternion& rotation);

// Writes the bones of the pose that the mask and the sequence's bone weights select.
void EvaluateAnimation(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
                       int sequence, int animation, float cycle, int boneMask);
// The same for a model with include models: animation is the merged number.
void EvaluateMergedAnimation(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations,
                             const CStudioSeqDesc& seqdesc, int sequence, int animation, float cycle, int boneMask);

// Blends the zero-frame data of pOwner's bones (mapped through pGroup when given) in by weight.
void ApplyZeroFrameData(CStudioHdr* pStudioHdr, const PXOImage* pOwner, const PXOMergedGroup* pGroup,
                        const CStudioAnimDesc& desc, float frame, Vector* positions, Quaternion* rotations,
                        int boneMask, float weight);

// The bone's model-space matrix, its parents first; bones already in computed are kept.
void ComputeBoneChainTransforms(CStudioHdr* pStudioHdr, const Matrix3x4& root, const Vector* positions,
                                const Quaternion* rotations, int bone, Matrix3x4* matrices, CBoneBitList& computed);
