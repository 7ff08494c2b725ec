/*
 * Holds feet in place across a blend and gathers the IK rules carried by a sequence's animations,
 * for one model at a time. Init must come first, since it sets the model, root, time and bone mask
 * that the other IkContext methods read. AddSequenceLocks then stores one state per lock from the
 * pose before blending, and SolveSequenceLocks later reads those states by the same index, bends
 * each leg in model space and writes local positions and rotations back. AddSequenceRules takes a
 * separate path: it blends each rule over up to four animations through BuildIkRule and files the
 * result under its chain. The free solver functions touch only the matrices passed to them.
 */
#include "studio/studioik.h"

#include <cmath>
#include <cstring>

#include "studio/bonesetup.h"
#include "studio/studioanim.h"

namespace
{
// An exact test, used to tell whether a knee direction is present at all; a tiny but non-zero
// vector counts as a direction.
bool IsZero(const Vector& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

Vector Translation(const Matrix3x4& m)
{
    // The fourth column holds the position; the first three are the axes that AlignMatrixXAxis
    // replaces.
    return Vector(m[0][3], m[1][3], m[2][3]);
}

void SetTranslation(Matrix3x4& m, const Vector& v)
{
    m[0][3] = v.x;
    m[1][3] = v.y;
    m[2][3] = v.z;
}

// 0 before start, rising to 1 at peak, 1 until tail, falling to 0 at end.
float RampWeight(float x, float start, float peak, float tail, float end)
{
    // The order of the tests keeps the divisions valid: the rising branch is reached only when
    // start <= x < peak, so peak - start is above zero, and the falling one only when tail <= x <
    // end. A ramp with start equal to peak simply jumps to 1. With start 0.2 and peak 0.4, x = 0.3
    // passes 0.5 to the smoothing step.
    if (x < start)
        return 0.0f;
    if (x < peak)
        return StudioSmoothStep((x - start) / (peak - start));
    if (x < tail)
        return 1.0f;
    if (x < end)
        return StudioSmoothStep(1.0f - (x - tail) / (end - tail));
    return 0.0f;
}

// rotation + weight * q, q first brought into rotation's hemisphere.
void AccumulateQuaternion(Quaternion& rotation, const Quaternion& q, float weight)
{
    // q and -q are the same rotation, so without the alignment two nearly equal rotations could
    // cancel out in the sum. The sum is not of unit length; BuildIkRule normalizes it once all
    // animations are in.
    Quaternion aligned;
    AlignQuaternion(rotation, q, aligned);
    for (int i = 0; i < 4; ++i)
        rotation[i] += weight * aligned[i];
}

// The target of one animation's rule at cycle x; false when it has no error data or its ramp is
// closed at x (except for contact rules of type 3).
bool RuleTarget(const CStudioAnimDesc& desc, const CStudioIkRule& rule, float x, Vector& position, Quaternion& rotation)
{
    // A rule may run past the end of the cycle. With start 0.8 and end 1.2, a cycle of 0.1 is read
    // as 1.1, which lies inside the ramp.
    const float start = rule.Start(), peak = rule.Peak(), tail = rule.Tail(), end = rule.End();
    if (end > 1.0f && x < start)
        x += 1.0f;
    const float weight = RampWeight(x, start, peak, tail, end);
    // Error samples are counted from the rule's start, not from the animation's. With 11 frames
    // and start 0.2, x = 0.55 gives 0.35 * 10 = 3.5: sample 3, blended halfway to sample 4. Past
    // the end the position stays at the last sample of the rule's span.
    const int frames = desc.FrameCount() > 1 ? desc.FrameCount() - 1 : 0;
    float frameF;
    if (x < start)
        frameF = 0.0f;
    else if (x >= end)
        frameF = (end - start) * float(frames);
    else
        frameF = (x - start) * float(frames);
    const int index = StudioTrunc(frameF);
    const float fraction = frameF - float(index);
    // Type 3 passes even with a closed ramp because BuildIkRule can keep such a rule alive by
    // reading it just before its end, where this animation's own ramp may be practically zero.
    if (rule.Type() != 3 && weight < 0.0001f)
        return false;

    if (rule.ErrorOffset() != 0)
    {
        // One sample is 28 bytes: a 12-byte position followed by a 16-byte quaternion. The next
        // sample therefore starts at offset 28 of this record, with its rotation at 28 + 12. The
        // offset is computed in 64 bits so that a large index cannot overflow the product.
        const CStudioRecord error = rule.At(int64_t(rule.ErrorOffset()) + 28 * int64_t(index));
        position = error.GetVector(0);
        rotation = error.GetQuaternion(12);
        // The next sample is read only when there is something to blend, so a time that falls on
        // the last sample does not reach beyond it.
        if (fraction >= 0.001f)
        {
            BlendQuaternions(rotation, error.GetQuaternion(28 + 12), fraction, rotation);
            position = position + (error.GetVector(28) - position) * fraction;
        }
        return true;
    }
    if (rule.CompressedErrorOffset() != 0)
    {
        DecodeIkError(rule.At(rule.CompressedErrorOffset()), index, fraction, position, rotation);
        return true;
    }
    return false;
}

// A rule counts as present in either form, full or compact; the loop in AddSequenceRules ends on
// the first index that has neither.
bool HasIkRule(const CStudioAnimDesc& desc, int i)
{
    return GetIkRule(desc, i) || GetCompactIkRule(desc, i);
}
}  // namespace

// On success all three bone numbers can index the pose arrays without further checks. On failure
// out may already be partly filled, so callers must not use it.
bool GetIkChainBones(CStudioHdr* pStudioHdr, int chain, IkChainBones& out)
{
    const CStudioIkChain record(CStudioHeader(pStudioHdr->Header()).IkChains()[chain]);
    const CStudioRecord links = record.Links();
    if (!links)
        return false;
    out.thigh = record.LinkBone(0);
    out.knee = record.LinkBone(1);
    out.foot = record.LinkBone(2);
    out.kneeDirection = record.KneeDirection();
    const int n = pStudioHdr->GetNumBones();
    return out.thigh >= 0 && out.thigh < n && out.knee >= 0 && out.knee < n && out.foot >= 0 && out.foot < n;
}

void IkContext::Init(CStudioHdr* pStudioHdr, const Matrix3x4& root, float time, int frameCounter, int boneMask)
{
    m_pStudioHdr = pStudioHdr;
    // Rules and lock states belong to one set-up and are dropped here, whereas the target slots
    // carry over from one Init to the next. They are prepared again only after a model without
    // chains has set their count to zero.
    m_ChainRules.Purge();
    m_LockStates.RemoveAll();
    const int nChains = CStudioHeader(pStudioHdr->Header()).IkChains().Count();
    m_ChainRules.SetCount(nChains);
    if (nChains == 0)
        m_nTargetCount = 0;
    else if (m_nTargetCount == 0)
        PrepareTargets();
    m_Root = root;
    m_nFrameCounter = frameCounter;
    m_flTime = time;
    m_nBoneMask = boneMask;
}

void IkContext::PrepareTargets()
{
    m_nTargetCount = kIkTargetSlots;
    std::memset(m_Targets, 0, sizeof(m_Targets));
    for (IkTargetSlot& slot : m_Targets)
        slot.state = -9999;
}

void IkContext::AddSequenceLocks(const CStudioSeqDesc& seqdesc, const Vector* positions, const Quaternion* rotations)
{
    // Old states go before any early return, so a sequence without locks leaves an empty list and
    // SolveSequenceLocks has nothing to apply.
    m_LockStates.RemoveAll();
    if (!m_pStudioHdr || !CStudioHeader(m_pStudioHdr->Header()).IkChains().Count())
        return;
    const CStudioTable locks = seqdesc.IkLocks();
    if (!locks.Count())
        return;

    CPoseMatrices matrices;
    CBoneBitList computed;
    for (int i = 0; i < locks.Count(); ++i)
    {
        // A state is added even for a lock that is then skipped, because SolveSequenceLocks pairs
        // state i with lock i. Adding it after the checks would shift all later locks onto the
        // wrong foot.
        IkRuleState& state = m_LockStates[m_LockStates.AddToTail(IkRuleState{})];
        IkChainBones chain;
        if (!GetIkChainBones(m_pStudioHdr, CStudioIkLock(locks[i]).Chain(), chain) ||
            !(m_pStudioHdr->BoneFlags(chain.foot) & m_nBoneMask))
            continue;
        for (int bone : {chain.thigh, chain.knee, chain.foot})
            ComputeBoneChainTransforms(m_pStudioHdr, m_Root, positions, rotations, bone, matrices, computed);
        state.type = 2;
        state.chain = state.slot = i;
        MatrixToQuaternionPosition(matrices[chain.foot], state.rotation, state.position);
        // The chain's knee direction is relative to the thigh, so it is turned into model space
        // with the thigh as it stands now. When the chain has none, the state's direction stays
        // zero, which sends SolveSequenceLocks to SolveChainIk.
        if (!IsZero(chain.kneeDirection))
        {
            RotateVector(chain.kneeDirection, matrices[chain.thigh], state.kneeDirection);
            state.kneePosition = Translation(matrices[chain.knee]);
        }
    }
}

void IkContext::SolveSequenceLocks(const CStudioSeqDesc& seqdesc, Vector* positions, Quaternion* rotations)
{
    if (!m_pStudioHdr)
        return;
    const CStudioTable locks = seqdesc.IkLocks();
    CPoseMatrices matrices;
    CBoneBitList computed;
    // The sequence must be the one given to AddSequenceLocks, as only the index ties a state to
    // its lock. The bound on the state count covers the case where nothing was recorded. The chain
    // and bone mask tests repeat those made when recording, so a state left unfilled there is not
    // used here.
    for (int i = 0; i < locks.Count() && i < m_LockStates.Count(); ++i)
    {
        const CStudioIkLock lock(locks[i]);
        IkChainBones chain;
        if (!GetIkChainBones(m_pStudioHdr, lock.Chain(), chain) || !(m_pStudioHdr->BoneFlags(chain.foot) & m_nBoneMask))
            continue;
        for (int bone : {chain.thigh, chain.knee, chain.foot})
            ComputeBoneChainTransforms(m_pStudioHdr, m_Root, positions, rotations, bone, matrices, computed);

        const IkRuleState& state = m_LockStates[i];
        const Vector foot = Translation(matrices[chain.foot]);
        // Weight 1 aims at the recorded position and 0 at the foot's present one. With the foot at
        // 10, the record at 4 and a weight of 0.75, the target is 10 - 6 * 0.75 = 5.5.
        const Vector target = foot + (state.position - foot) * lock.PositionWeight();
        if (!IsZero(state.kneeDirection))
            SolveTwoBoneIk(chain.thigh, chain.knee, chain.foot, target, state.kneePosition, state.kneeDirection,
                           matrices);
        else
            SolveChainIk(chain, target, matrices);
        // The solver places the foot but does not turn it, so the recorded rotation is set here
        // around whatever position was reached. This also happens when the solver refused and left
        // the matrices as they were.
        QuaternionPositionToMatrix(state.rotation, Translation(matrices[chain.foot]), matrices[chain.foot]);

        // Back to parent space: the inverse of the parent's matrix times the bone's own. The
        // matrices are not altered in this loop, so each bone sees the solved parent whatever the
        // order.
        for (int bone : {chain.foot, chain.knee, chain.thigh})
        {
            const int parent = m_pStudioHdr->BoneParent(bone);
            Matrix3x4 inverse, local;
            InvertOrthonormalMatrix(parent == -1 ? m_Root : matrices[parent], inverse);
            ConcatenateTransforms(inverse, matrices[bone], local);
            Quaternion rotation;
            MatrixToQuaternionPosition(local, rotation, positions[bone]);
            // The foot's local rotation from the incoming pose is still in rotations[bone] at this
            // point; it has to be mixed in before the assignment below overwrites it.
            if (bone == chain.foot)
                SlerpQuaternion(rotation, rotations[bone], lock.LocalRotationWeight(), rotation);
            rotations[bone] = rotation;
        }
    }
}

void IkContext::AddSequenceRules(const CStudioSeqDesc& seqdesc, int sequence, float cycle,
                                 const float* poseParameters, float weight)
{
    if (!m_pStudioHdr || !m_ChainRules.Count())
        return;
    const int ruleCount = seqdesc.IkRuleCount();
    if (ruleCount <= 0)
        return;
    // A sequence weight outside 0 to 1 would distort the product that later decides whether a rule
    // replaces the earlier ones.
    weight = StudioClamp01(weight);

    // Realtime sequences ignore the caller's cycle and follow the context's clock: time 2.5 at a
    // rate of 0.5 cycles per second gives 1.25, so cycle 0.25.
    if (seqdesc.Flags() & STUDIO_SEQ_REALTIME)
    {
        const float c = m_flTime * GetSequenceCycleRate(m_pStudioHdr, seqdesc, sequence, poseParameters);
        cycle = c - std::trunc(c);
    }
    else if (!(cycle >= 0.0f && cycle < 1.0f))
    {
        // Looping sequences wrap, so 2.25 becomes 0.25 and -0.25 becomes 0.75. Others are held at
        // their ends: 1.3 becomes 0.9999 and a negative cycle 0.
        if (seqdesc.Flags() & STUDIO_SEQ_LOOPING)
        {
            cycle -= std::trunc(cycle);
            if (cycle < 0.0f)
                cycle += 1.0f;
        }
        else
        {
            cycle = cycle > 0.0f ? (cycle < 0.9999f ? cycle : 0.9999f) : 0.0f;
        }
    }

    CStudioAnimDesc anims[4];
    float weights[4];
    GetSequenceCellWeights(m_pStudioHdr, seqdesc, sequence, poseParameters, anims, weights);
    // The first animation with a weight stands for all of them when looking for the end of the
    // rules; BuildIkRule rejects a rule if the weighted animations differ in rule count.
    int first = 0;
    while (first < 4 && weights[first] == 0.0f)
        ++first;
    if (first == 4)
        return;

    const int nBones = m_pStudioHdr->GetNumBones();
    for (int r = 0; r < ruleCount; ++r)
    {
        // Rules are stored one after another: past the first animation's last rule there are none.
        if (!HasIkRule(anims[first], r))
            break;
        IkRuleState state;
        if (!BuildIkRule(m_pStudioHdr, seqdesc, sequence, cycle, r, poseParameters, anims, weights, state))
            continue;
        IkChainBones chain;
        if (state.chain < 0 || state.chain >= m_ChainRules.Count() || !GetIkChainBones(m_pStudioHdr, state.chain, chain))
            continue;
        if (!(m_pStudioHdr->BoneFlags(chain.foot) & m_nBoneMask))
            continue;
        // A negative bone means the rule is tied to none and passes; otherwise the bone must exist
        // and be wanted by the mask, as the foot must.
        if (state.bone >= 0 && (state.bone >= nBones || !(m_pStudioHdr->BoneFlags(state.bone) & m_nBoneMask)))
            continue;
        if (m_nTargetCount == 0)
            PrepareTargets();
        state.sequenceWeight = weight;
        CUtlVector<IkRuleState>& rules = m_ChainRules[state.chain];
        // A rule at practically full strength hides whatever was collected before it on the same
        // chain, so the list starts again. Type 4 then adds nothing and leaves the chain without
        // rules, while at partial weight it is appended like the others. Type 6 never clears the
        // list.
        if (state.weight * weight > 0.999f && state.type != 6)
        {
            rules.RemoveAll();
            if (state.type == 4)
                continue;
        }
        rules.AddToTail(state);
    }
}

// A zero offset marks an animation without compact rules. The index is checked before it is scaled
// to a byte offset.
CStudioCompactIkRule GetCompactIkRule(const CStudioAnimDesc& desc, int i)
{
    const int offset = desc.IkRuleZeroFrameOffset();
    if (offset == 0 || i < 0 || i >= desc.IkRuleCount())
        return CStudioCompactIkRule();
    return CStudioCompactIkRule(desc.At(offset + int64_t(i) * CStudioCompactIkRule::kSize, CStudioCompactIkRule::kSize));
}

bool BuildIkRule(CStudioHdr* pStudioHdr, [[maybe_unused]] const CStudioSeqDesc& seqdesc, int sequence, float cycle,
                 int rule, [[maybe_unused]] const float* poseParameters, const CStudioAnimDesc anims[4],
                 const float weights[4], IkRuleState& out)
{
    // Two passes follow: the first blends the ramp and decides whether the rule is active, the
    // second blends the targets at the resulting time. False means the rule has no effect at this
    // cycle or its data does not match across the animations.
    out = IkRuleState{};
    out.index = rule;

    int count = -1;
    int first = -1;
    float reference = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        if (weights[k] == 0.0f)
            continue;
        const CStudioAnimDesc& desc = anims[k];
        if (rule >= desc.IkRuleCount() || (count >= 0 && desc.IkRuleCount() != count))
            return false;
        count = desc.IkRuleCount();
        float ramp[4];
        if (const CStudioIkRule full = GetIkRule(desc, rule))
        {
            ramp[0] = full.Start(), ramp[1] = full.Peak(), ramp[2] = full.Tail(), ramp[3] = full.End();
        }
        else if (const CStudioCompactIkRule compact = GetCompactIkRule(desc, rule))
        {
            ramp[0] = compact.Start(), ramp[1] = compact.Peak(), ramp[2] = compact.Tail(), ramp[3] = compact.End();
        }
        else
        {
            return false;
        }
        if (first < 0)
        {
            first = k;
            // Ramps are averaged, so they must lie in the same turn of the cycle. If the first
            // starts at 0.9 and another at 0.05, the second is shifted to 1.05; at equal weights
            // the start is 0.975 instead of a meaningless 0.475.
            reference = ramp[0];
        }
        else if (ramp[0] - reference > 0.5f || reference - ramp[0] > 0.5f)
        {
            const float shift = ramp[0] > reference ? -1.0f : 1.0f;
            for (float& v : ramp)
                v += shift;
        }
        out.start += ramp[0] * weights[k];
        out.peak += ramp[1] * weights[k];
        out.tail += ramp[2] * weights[k];
        out.end += ramp[3] * weights[k];
    }
    if (first < 0)
        return false;

    // The shifts above can push the average out of range. The whole ramp moves by one cycle, which
    // keeps its shape: a start of -0.005 becomes 0.995.
    if (out.start > 1.0f || out.start < 0.0f)
    {
        const float shift = out.start > 1.0f ? -1.0f : 1.0f;
        out.start += shift;
        out.peak += shift;
        out.tail += shift;
        out.end += shift;
    }

    float x = cycle;
    if (out.end > 1.0f && x < out.start)
        x += 1.0f;
    // The fallback below moves where a kept contact rule's target is read, not where the cycle is:
    // the release follows the cycle.
    const float releaseX = x;
    out.weight = RampWeight(x, out.start, out.peak, out.tail, out.end);
    if (out.weight <= 0.001f)
    {
        const CStudioIkRule firstRule = GetIkRule(anims[first], rule);
        // A looping contact rule covering more than three quarters of a cycle is not dropped in
        // its short gap. It stays at the smallest weight and its target is read just before its
        // end.
        if (firstRule && (anims[first].Flags() & STUDIO_ANIM_LOOPING) && firstRule.Type() == 3 &&
            out.end - out.start > 0.75f)
        {
            out.weight = 0.001f;
            x = out.end - 0.001f;
        }
        else
        {
            return false;
        }
    }

    float total = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        const float w = weights[k];
        if (w == 0.0f)
            continue;
        const CStudioIkRule full = GetIkRule(anims[k], rule);
        if (full)
        {
            out.type = full.Type();
            // Type, chain, bone and slot cannot be averaged, so the last weighted animation
            // decides them; the measures below are summed by weight.
            out.chain = full.Chain();
            out.bone = full.Bone();
            out.slot = full.Slot();
            out.height += full.Height() * w;
            out.radius += full.Radius() * w;
            out.floor += full.Floor() * w;
            out.top += full.Top() * w;
            out.drop += full.Drop() * w;
        }
        else
        {
            const CStudioCompactIkRule compact = GetCompactIkRule(anims[k], rule);
            // A compact rule has no target or bone and is reported as type 4, the type that clears
            // its chain at full weight.
            out.type = 4;
            out.chain = compact.Chain();
            out.slot = compact.Slot();
            out.bone = -1;
        }
        // The release grows from 0 at the tail to 1 at the end: with tail 0.8 and end 1.0, a cycle
        // of 0.9 gives 0.5.
        if (out.tail < releaseX && releaseX < out.end)
            out.release += w * (releaseX - out.tail) / (out.end - out.tail);
        if (full && (out.type == 1 || out.type == 2 || out.type == 3 || out.type == 5))
        {
            Vector position;
            Quaternion rotation;
            if (RuleTarget(anims[k], full, x, position, rotation))
            {
                out.position += position * w;
                AccumulateQuaternion(out.rotation, rotation, w);
            }
        }
        if (full && out.type == 5)
            out.pAttachmentName = full.String(full.AttachmentNameOffset());
        total += w;
    }
    out.contactWeight = out.peak <= x && x < out.end ? out.weight : 0.0f;

    if (total <= 0.0001f)
        return false;
    // Only the target is scaled up when the weights fall short of one.
    if (total < 0.999f)
    {
        out.position *= 1.0f / total;
        ScaleQuaternion(out.rotation, 1.0f / total, out.rotation);
    }
    if (out.type == 1 && out.bone >= 0)
    {
        // The animation data numbers bones within its own model, so the number is translated to
        // the merged model; a bone without a counterpart there cancels the rule.
        out.bone = pStudioHdr->MapSequenceBone(sequence, out.bone);
        if (out.bone == -1)
            return false;
    }
    NormalizeQuaternion(out.rotation);
    return true;
}

bool SolveTwoBoneIk(int thigh, int knee, int foot, const Vector& targetFoot, const Vector& targetKnee,
                    const Vector& kneeDirection, Matrix3x4* boneToModel)
{
    const Vector thighPos = Translation(boneToModel[thigh]);
    const Vector kneePos = Translation(boneToModel[knee]);
    const Vector footPos = Translation(boneToModel[foot]);
    const float l1 = (kneePos - thighPos).Length();
    const float l2 = (footPos - kneePos).Length();
    Vector F = targetFoot - thighPos;
    Vector K = targetKnee - thighPos;

    // Pushing the knee target out by a hundred times the leg's scale makes the knee direction
    // dominate, with the current knee position only a slight influence.
    const float d = std::fmax(l1 + l2, F.Length() - std::fmin(l1, l2));
    K += kneeDirection * (d * 100.0f);

    // The reach is kept just short of a straight leg and above a folded one, so a triangle exists.
    // For lengths 20 and 18 the foot distance stays between 2.7 and about 37.99.
    const float maxDist = (l1 + l2) * 0.9998f;
    if (F.Length() > maxDist)
        F *= maxDist / F.Length();
    const float minDist = std::fmax(std::fabs(l1 - l2) * 1.15f, std::fmin(l1, l2) * 0.15f);
    if (F.Length() < minDist)
    {
        // A target almost on the thigh gives no dependable direction, so the present line from
        // thigh to foot is used.
        Vector along = footPos - thighPos;
        NormalizeVector(along);
        F = along * minDist;
    }

    const float L = F.Length();
    if (!(L > 0.0f))
        return false;
    Vector X = F;
    NormalizeVector(X);
    // X runs from thigh to foot and Y is the part of the knee target at right angles to it;
    // together they span the plane in which the leg bends.
    Vector Y = K - X * X.Dot(K);
    NormalizeVector(Y);
    // By the law of cosines, m is the knee's distance along X and o its height along Y. Two bones
    // of length 5 with the foot 6 away give m = 3 and o = 4.
    const float m = ((l1 * l1 - l2 * l2) / L + L) * 0.5f;
    const float o = std::sqrt(std::fmax(0.0f, l1 * l1 - m * m));
    const Vector kneeOffset = X * m + Y * o;
    // This check comes before the first write, so a refusal leaves all three matrices untouched.
    if (!(m > L - l2 && l1 > m))
        return false;

    AlignMatrixXAxis(boneToModel[thigh], kneeOffset);
    AlignMatrixXAxis(boneToModel[knee], F - kneeOffset);
    SetTranslation(boneToModel[knee], thighPos + kneeOffset);
    SetTranslation(boneToModel[foot], thighPos + F);
    return true;
}

bool SolveChainIk(const IkChainBones& chain, const Vector& targetFoot, Matrix3x4* boneToModel)
{
    const Vector thighPos = Translation(boneToModel[chain.thigh]);
    const Vector kneePos = Translation(boneToModel[chain.knee]);
    if (!IsZero(chain.kneeDirection))
    {
        Vector direction;
        RotateVector(chain.kneeDirection, boneToModel[chain.thigh], direction);
        return SolveTwoBoneIk(chain.thigh, chain.knee, chain.foot, targetFoot, kneePos, direction, boneToModel);
    }
    const Vector footPos = Translation(boneToModel[chain.foot]);
    const float l1 = (kneePos - thighPos).Length();
    const float l2 = (footPos - kneePos).Length();
    const Vector d = footPos - thighPos;
    const float length = d.Length();
    // A straight (or folded-flat) leg shows no bend to take a knee direction from.
    if (length > (l1 + l2) * 0.9998f || !(length > 0.0f))
        return false;
    // The bend is the knee's offset from the point l1 along the line from thigh to foot. With the
    // foot at (6, 0) and the knee at (3, 4), l1 is 5 and the offset is (-2, 4); SolveTwoBoneIk
    // later drops the part along the line.
    Vector direction = (kneePos - thighPos) - d * (l1 / length);
    NormalizeVector(direction);
    return SolveTwoBoneIk(chain.thigh, chain.knee, chain.foot, targetFoot, kneePos, direction, boneToModel);
}

void AlignMatrixXAxis(Matrix3x4& m, const Vector& direction)
{
    Vector x = direction;
    NormalizeVector(x);
    // The new Y and Z are built from the old Z, so the bone keeps its roll as far as the new X
    // allows. Taking Z as X cross Y last makes the three axes perpendicular.
    const Vector oldZ(m[0][2], m[1][2], m[2][2]);
    Vector y = oldZ.Cross(x);
    NormalizeVector(y);
    const Vector z = x.Cross(y);
    SetMatrixColumn(x, 0, m);
    SetMatrixColumn(y, 1, m);
    SetMatrixColumn(z, 2, m);
}
