// Inverse kinematics of leg chains (thigh, knee, foot): sequence locks that keep a foot in place
// across a blend, and the collection of the IK rules animations carry.
#pragma once
#include <cstdint>

#include "foundation/utlvector.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "studio/studiodata.h"
#include "studio/studiohdr.h"

struct IkRuleState
{
    int index;
    int type;
    int chain;
    int bone;
    int slot;
    float height;
    float radius;
    float floor;
    Vector position;
    Quaternion rotation;
    float start;
    float peak;
    float tail;
    float end;
    float top;
    float drop;
    float reserved;
    float release;
    float weight;
    float sequenceWeight;
    float contactWeight;
    const char* pAttachmentName;
    Vector kneeDirection;
    Vector kneePosition;
};

// Cleared slots hold -9999; nothing else uses them yet.
struct IkTargetSlot
{
    int32_t state;
    int32_t reserved[15];
};

inline constexpr int kIkTargetSlots = 12;

// The bones of one IK chain of a model, all checked against its bone count.
struct IkChainBones
{
    int thigh;
    int knee;
    int foot;
    Vector kneeDirection;
};

// False when the chain is outside the model or a link names a bone it lacks.
bool GetIkChainBones(CStudioHdr* pStudioHdr, int chain, IkChainBones& out);

class IkContext
{
public:
    IkContext() = default;
    IkContext(const IkContext&) = delete;
    IkContext& operator=(const IkContext&) = delete;

    void Init(CStudioHdr* pStudioHdr, const Matrix3x4& root, float time, int frameCounter, int boneMask);

    // Records the model-space placement of each locked foot in the pose.
    void AddSequenceLocks(const CStudioSeqDesc& seqdesc, const Vector* positions, const Quaternion* rotations);
    // Brings each locked foot back toward its recorded placement.
    void SolveSequenceLocks(const CStudioSeqDesc& seqdesc, Vector* positions, Quaternion* rotations);
    // Collects the sequence's IK rules at the cycle into the per-chain lists.
    void AddSequenceRules(const CStudioSeqDesc& seqdesc, int sequence, float cycle, const float* poseParameters,
                          float weight);

    int TargetCount() const { return m_nTargetCount; }
    const IkTargetSlot& Target(int i) const { return m_Targets[i]; }
    int ChainCount() const { return m_ChainRules.Count(); }
    const CUtlVector<IkRuleState>& ChainRules(int chain) const { return m_ChainRules[chain]; }
    const CUtlVector<IkRuleState>& LockStates() const { return m_LockStates; }

private:
    void PrepareTargets();

    IkTargetSlot m_Targets[kIkTargetSlots] = {};
    int m_nTargetCount = 0;
    CStudioHdr* m_pStudioHdr = nullptr;
    CUtlVector<CUtlVector<IkRuleState>> m_ChainRules;
    CUtlVector<IkRuleState> m_LockStates;
    Matrix3x4 m_Root;
    int m_nFrameCounter = -1;
    float m_flTime = -1.0f;
    int m_nBoneMask = 0;
};

bool BuildIkRule(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence, float cycle, int rule,
                 const float* poseParameters, const CStudioAnimDesc anims[4], const float weights[4], IkRuleState& out);
// The compact form of rule i of an animation; invalid when it has none.
CStudioCompactIkRule GetCompactIkRule(const CStudioAnimDesc& desc, int i);

// Bends the chain so the foot reaches targetFoot, the knee pointing toward targetKnee pushed far
// along kneeDirection. Matrices are model space; false (nothing changed) when no knee place fits.
bool SolveTwoBoneIk(int thigh, int knee, int foot, const Vector& targetFoot, const Vector& targetKnee,
                    const Vector& kneeDirection, Matrix3x4* boneToModel);
// The same with the knee direction of the chain, or one derived from a bent leg.
bool SolveChainIk(const IkChainBones& chain, const Vector& targetFoot, Matrix3x4* boneToModel);
// Turns m so its X axis points along direction, keeping its translation.
void AlignMatrixXAxis(Matrix3x4& m, const Vector& direction);
