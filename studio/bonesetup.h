// Sequence blending: a sequence's pose at a cycle is blended from the cells of its animation
// grid around the current pose parameters, then folded into an accumulated pose with the
// sequence's per-bone weights, followed by its automatic layers.
#pragma once

#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "studio/studiodata.h"
#include "studio/studiohdr.h"

class ConVar;
class IkContext;

extern ConVar cl_simdbones;
extern ConVar cl_use_simd_bones;
extern ConVar BlendBonesMode;
extern ConVar anim_3wayblend;

// pose parameters are MAXSTUDIOPOSEPARAM values, each normalised to its parameter's range.

void ResetPoseToBind(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, int boneMask);

void AddSequenceToPose(CStudioHdr* pStudioHdr, IkContext* pIkContext, Vector* positions, Quaternion* rotations,
                       int sequence, float cycle, const float* poseParameters, int boneMask, float weight, float time);

// False when the sequence contributes nothing at this place of its grid.
bool CalcSequencePose(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
                      int sequence, float cycle, const float* poseParameters, int boneMask, float time);

int GetSequenceFrameCount(CStudioHdr* pStudioHdr, int sequence, const float* poseParameters);
float GetSequenceCycleRate(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence,
                           const float* poseParameters);
// The four grid cells around the pose parameters and their bilinear weights.
void GetSequenceCellWeights(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence,
                            const float* poseParameters, CStudioAnimDesc anims[4], float weights[4]);
// Cell index i along one grid axis and the fraction s toward cell i + 1.
void GetGridPosition(CStudioHdr* pStudioHdr, const float* poseParameters, const CStudioSeqDesc& seqdesc, int sequence,
                     int axis, float& s, int& i);
// The weight of each merged bone in the sequence's bone-weight list (0 for bones its group lacks).
void GetSequenceBoneWeights(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence, float* weights);

// P = normalised blend of P and Q by s, for the bones the mask and the sequence select.
void MixPoses(CStudioHdr* pStudioHdr, Vector* positions1, Quaternion* rotations1, const Vector* positions2,
              const Quaternion* rotations2, const CStudioSeqDesc& seqdesc, int sequence, float s, int boneMask);
// Folds the sequence pose Q into the accumulated pose P with weight s.
void MergeSequencePose(CStudioHdr* pStudioHdr, Vector* positions1, Quaternion* rotations1, const Vector* positions2,
                       const Quaternion* rotations2, const CStudioSeqDesc& seqdesc, int sequence, float s,
                       int boneMask);
// Moves the pose toward identity and zero, keeping s of it.
void FadePose(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
              int sequence, float s, int boneMask);

void ApplyAutoLayers(CStudioHdr* pStudioHdr, IkContext* pIkContext, Vector* positions, Quaternion* rotations,
                     const CStudioSeqDesc& seqdesc, int sequence, float cycle, const float* poseParameters,
                     int boneMask, float weight, float time);
void ApplyLocalAutoLayers(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations,
                          const CStudioSeqDesc& seqdesc, int sequence, float cycle, const float* poseParameters,
                          int boneMask, float weight, float time);
