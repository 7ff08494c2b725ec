/*
 * Turns a sequence, its cycle and its pose parameters into local bone positions and rotations, and
 * layers the result onto a caller's pose. AddSequenceToPose drives the work: CalcSequencePose
 * blends grid animations into a temporary pose, MergeSequencePose folds that into the caller's
 * pose, and the auto-layer functions call back into AddSequenceToPose for further sequences. Poses
 * are edited in place, so the order of steps matters. Per-bone sequence weights and a bone mask
 * decide which bones a blend may touch. Thread-local counters bound the recursion, and console
 * variables choose between alternative blending paths.
 */
#include "studio/bonesetup.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/convar.h"
#include "studio/studioanim.h"
#include "studio/studioik.h"

// Nonzero lets MergeSequencePose use SlerpFourWide for sequences that are neither world-space nor
// delta, provided both rotation arrays are 16-byte aligned.
ConVar cl_simdbones("cl_simdbones", "0", 0x2000, "Use SIMD bone setup.");
ConVar cl_use_simd_bones("cl_use_simd_bones", "1", 0x2000, "1 use SIMD bones 0 use scalar bones.");
// Zero makes MixPoses take the per-bone path and other values the batched one. Results can differ,
// because only the per-bone path honours BONE_FIXED_ALIGNMENT.
ConVar BlendBonesMode("BlendBonesMode", "2", 0x2000);
// Zero makes CalcSequencePose blend four grid cells instead of at most three when both grid
// fractions lie away from the cell edges.
ConVar anim_3wayblend("anim_3wayblend", "1", 0x2000, "Toggle the 3-way animation blending code.");

namespace
{
// Automatic layers name sequences of the model data, which may name each other: the nesting and
// the number of layered sequences one pose adds are bounded.
constexpr int kMaxLayerDepth = 8;
constexpr int kMaxLayersPerPose = 256;
// Depth and budget are kept per thread, so poses built on different threads at once do not use up
// each other's allowance.
thread_local int t_nLayerDepth = 0;
thread_local int t_nLayerBudget = 0;

// Guards one AddSequenceToPose call. The outermost call is allowed and refills the budget; nested
// calls need a depth below 8 and one unit of budget, so a chain of sequences that name each other
// stops after eight levels, and a wide tree stops after 256 layered sequences.
class CLayerScope
{
public:
    CLayerScope()
    {
        if (t_nLayerDepth == 0)
            t_nLayerBudget = kMaxLayersPerPose;
        else
            m_bAllowed = t_nLayerDepth < kMaxLayerDepth && t_nLayerBudget-- > 0;
        // Counted even for a refused layer, because the destructor runs for refused scopes too and
        // decrements regardless.
        ++t_nLayerDepth;
    }
    ~CLayerScope() { --t_nLayerDepth; }
    bool Allowed() const { return m_bAllowed; }

private:
    bool m_bAllowed = true;
};

// Temporary poses come from the pools with old contents: bones a sequence does not write read
// as identity and zero instead.
void ClearPose(int nBones, Vector* positions, Quaternion* rotations)
{
    for (int i = 0; i < nBones; ++i)
    {
        positions[i] = Vector(0.0f, 0.0f, 0.0f);
        rotations[i] = kIdentityQuaternion;
    }
}

struct CTempPose
{
    // Clears only as many entries as the model has bones; later entries keep their old pool
    // contents and must not be read.
    explicit CTempPose(CStudioHdr* pHdr) { ClearPose(pHdr->GetNumBones(), positions, rotations); }
    CPosePositions positions;
    CPoseRotations rotations;
};

bool IsAligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// (t - a) / (b - a); a zero-width key span counts as passed when t lies beyond it.
float KeyFraction(float t, float a, float b)
{
    // The huge value exceeds 1, so the key search in GetGridPosition steps over the empty span; in
    // the last span the clamp there turns it into 1. It also avoids dividing by zero.
    if (b == a)
        return t > a ? std::numeric_limits<float>::max() : 0.0f;
    return (t - a) / (b - a);
}

// The value of a pose parameter in its own units; 0 when it is not mapped.
float PoseValueInUnits(CStudioHdr* pHdr, const float* poseParameters, int pose)
{
    if (pose < 0 || pose >= MAXSTUDIOPOSEPARAM || pose >= pHdr->GetPoseParameterCount() || !poseParameters)
        return 0.0f;
    const CStudioPoseParam param = pHdr->GetPoseParameter(pose);
    // Pose parameters are stored as fractions of their range: with a range of -45 to 45, a stored
    // 0.75 gives -45 + 0.75 * 90 = 22.5.
    return param.Start() + poseParameters[pose] * (param.End() - param.Start());
}

// Blends pose 2 into pose 1 in place by normalised linear interpolation, where s is the share of
// pose 2. Bones that do not take part keep their pose 1 values.
void MixPosesPerBone(CStudioHdr* pHdr, const bool* takesPart, Vector* p1, Quaternion* q1, const Vector* p2,
                     const Quaternion* q2, float s)
{
    const float s1 = 1.0f - s;
    for (int i = 0; i < pHdr->GetNumBones(); ++i)
    {
        if (!takesPart[i])
            continue;
        Quaternion a = q1[i];
        const Quaternion& b = q2[i];
        // A quaternion and its negation are the same rotation, but mixing two with a negative dot
        // product would go the long way round. Bones with BONE_FIXED_ALIGNMENT keep their sign, so
        // their direction of turn stays as given.
        if (!(pHdr->BoneFlags(i) & BONE_FIXED_ALIGNMENT) && a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f)
            a = Quaternion(-a.x, -a.y, -a.z, -a.w);
        Quaternion r(a.x * s1 + b.x * s, a.y * s1 + b.y * s, a.z * s1 + b.z * s, a.w * s1 + b.w * s);
        NormalizeQuaternion(r);
        q1[i] = r;
        p1[i] = p1[i] * s1 + p2[i] * s;
    }
}

// Four bones at a time, normalised with the approximate reciprocal square root and one Newton
// step; every bone is sign-aligned.
void MixPosesBatched(CStudioHdr* pHdr, const bool* takesPart, Vector* p1, Quaternion* q1, const Vector* p2,
                     const Quaternion* q2, float s)
{
    const float s1 = 1.0f - s;
    const int n = pHdr->GetNumBones();
    for (int base = 0; base < n; base += 4)
    {
        Quaternion blended[4];
        // Lanes for skipped bones, or past the last bone, keep length 1 so the reciprocal square
        // root stays finite for them.
        alignas(16) float lengthSqr[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int k = 0; k < 4 && base + k < n; ++k)
        {
            const int i = base + k;
            if (!takesPart[i])
                continue;
            const Quaternion& a = q1[i];
            const Quaternion& b = q2[i];
            // Negating the weight of a has the same effect as negating a itself, which puts both
            // quaternions in the same hemisphere before the sum.
            const float sa = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -s1 : s1;
            blended[k] = Quaternion(a.x * sa + b.x * s, a.y * sa + b.y * s, a.z * sa + b.z * s, a.w * sa + b.w * s);
            const Quaternion& r = blended[k];
            lengthSqr[k] = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
        }
        const __m128 x = _mm_load_ps(lengthSqr);
        __m128 y = _mm_rsqrt_ps(x);
        // One Newton step, y * 0.5 * (3 - x * y * y), sharpens the estimate: for x = 4 and a rough
        // y of 0.49 it gives about 0.4997, against the exact 0.5.
        y = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), y),
                       _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(x, _mm_mul_ps(y, y))));
        alignas(16) float inverse[4];
        _mm_store_ps(inverse, y);
        for (int k = 0; k < 4 && base + k < n; ++k)
        {
            const int i = base + k;
            if (!takesPart[i])
                continue;
            Quaternion r = blended[k];
            // For a zero length the reciprocal is infinite and the Newton step yields no usable
            // number, so a zero quaternion is stored unscaled.
            if (lengthSqr[k] > 0.0f)
            {
                for (int c = 0; c < 4; ++c)
                    r[c] *= inverse[k];
            }
            q1[i] = r;
            p1[i] = p1[i] * s1 + p2[i] * s;
        }
    }
}

// The slerp from q toward p by 1 - w, with the weights computed from the angle's tangent.
Quaternion SlerpFourWide(const Quaternion& p, const Quaternion& q, float w, bool align)
{
    Quaternion a = p;
    float cosine = a.x * q.x + a.y * q.y + a.z * q.z + a.w * q.w;
    if (align && cosine < 0.0f)
    {
        a = Quaternion(-a.x, -a.y, -a.z, -a.w);
        cosine = -cosine;
    }
    float wq = w, wp = 1.0f - w;
    // Rounding can push the cosine slightly past 1; the clamp keeps the square root from receiving
    // a negative number and returning NaN.
    const float sine = std::sqrt(std::fmax(0.0f, 1.0f - cosine * cosine));
    // Nearly equal or exactly opposed quaternions have a sine near zero, which would blow up the
    // divisions, so the linear weights set above stay in use. Otherwise, for rotations with a 90
    // degree quaternion angle and w = 0.5, both weights become sin(45) / sin(90), about 0.707.
    if (cosine < 0.999999f && sine > 1e-6f)
    {
        const float angle = std::atan2(sine, cosine);
        wq = std::sin(w * angle) / sine;
        wp = std::sin((1.0f - w) * angle) / sine;
    }
    return Quaternion(a.x * wp + q.x * wq, a.y * wp + q.y * wq, a.z * wp + q.z * wq, a.w * wp + q.w * wq);
}

// Blends rotations in model space and writes them back as local rotations, so a bone's model-space
// direction does not depend on how much its parent was blended. It needs parents to come before
// children in bone order, since blended[parent] is read while placing a child.
void MergeWorldSpace(CStudioHdr* pHdr, Vector* p1, Quaternion* q1, const Vector* p2, const Quaternion* q2,
                     const float* weights, float s, int boneMask)
{
    CPoseMatrices before, target, blended;
    CBoneBitList beforeDone, targetDone;
    for (int i = 0; i < pHdr->GetNumBones(); ++i)
    {
        const int parent = pHdr->BoneParent(i);
        const bool selected = (pHdr->BoneFlags(i) & boneMask) != 0;
        const float w = selected ? s * weights[i] : 0.0f;
        // Where the bone ends up in model space: its children blend relative to this.
        auto place = [&]() {
            Matrix3x4 local;
            QuaternionPositionToMatrix(q1[i], p1[i], local);
            ConcatenateTransforms(parent == -1 ? kStudioIdentityMatrix : blended[parent], local, blended[i]);
        };
        // An unselected or zero-weight bone keeps its local pose, but it must still be placed: its
        // parent may have moved, and its children read blended[i].
        if (!(w > 0.0f))
        {
            place();
            continue;
        }
        // Taken before this bone changes and kept for its children: every bone blends between its
        // model-space placements in the two poses as given, even under a parent this pass copies,
        // never from a mix of a changed parent and an unchanged child.
        ComputeBoneChainTransforms(pHdr, kStudioIdentityMatrix, p1, q1, i, before, beforeDone);
        // With bone and parent both at full weight, the local transform of pose 2 already gives
        // the wanted placement, so it is copied without going through matrices.
        if (w == 1.0f && parent != -1 && weights[parent] * s == 1.0f)
        {
            q1[i] = q2[i];
            p1[i] = p2[i];
            place();
            continue;
        }
        ComputeBoneChainTransforms(pHdr, kStudioIdentityMatrix, p2, q2, i, target, targetDone);
        Quaternion r1, r2, r;
        Vector t1, t2;
        MatrixToQuaternionPosition(before[i], r1, t1);
        MatrixToQuaternionPosition(target[i], r2, t2);
        SlerpQuaternion(r1, r2, w, r);
        // The translation t1 put in here never reaches the pose: only rotations are read back from
        // these matrices, and a bone's local rotation does not depend on translations.
        QuaternionPositionToMatrix(r, t1, blended[i]);
        if (parent == -1)
        {
            q1[i] = r;
        }
        else
        {
            Matrix3x4 inverse, local;
            // The inverse of the blended parent turns the model-space rotation back into one
            // relative to that parent, undoing whatever the parent's own blend contributed.
            InvertOrthonormalMatrix(blended[parent], inverse);
            ConcatenateTransforms(inverse, blended[i], local);
            Vector unused;
            MatrixToQuaternionPosition(local, q1[i], unused);
            // Positions blend in parent space instead of being taken from the matrix, which keeps
            // the bone offset between the two poses' own offsets.
            p1[i] = p1[i] + (p2[i] - p1[i]) * w;
        }
    }
}

// The weight h of one automatic layer at x; false when x is outside the layer's range.
bool LayerWeight(const CStudioAutoLayer& layer, float x, float weight, float& h)
{
    const float start = layer.Start(), peak = layer.Peak(), tail = layer.Tail(), end = layer.End();
    // The range includes start but not end, and the negated test also rejects a NaN x.
    if (!(x >= start && x < end))
        return false;
    // The weight ramps up from start to peak, holds 1 until tail and ramps down to end. With 0.2,
    // 0.4, 0.6 and 1.0, x = 0.3 gives 0.5, x = 0.5 gives 1 and x = 0.8 gives 0.2 / 0.4 = 0.5.
    // Equal bounds skip their ramp, which also avoids a zero division.
    h = 1.0f;
    if (x < peak && start != peak)
        h = (x - start) / (peak - start);
    else if (x > tail && end != tail)
        h = (end - x) / (end - tail);
    if (layer.Flags() & STUDIO_AL_SPLINE)
        h = StudioSmoothStep(h);
    const float t = h * weight;
    // Past the tail a crossfading layer gets a larger share than the plain product. With weight
    // 0.5 and a ramp of 0.5, t is 0.25 and h becomes 0.25 / 0.75, about 0.33; at weight 1 it stays
    // at 1 until t reaches zero. Up to the tail such a layer is scaled like an ordinary one.
    if ((layer.Flags() & STUDIO_AL_XFADE) && x > tail)
    {
        const float denominator = 1.0f - weight + t;
        h = denominator > 0.0f ? t / denominator : 0.0f;
    }
    else if (!(layer.Flags() & STUDIO_AL_NOBLEND))
    {
        h = t;
    }
    return true;
}
}  // namespace

// Fills one weight per bone of the whole model. In a merged model the sequence's weights are
// indexed by its own group's bones, so each index is mapped first; a bone the group lacks, or a
// missing group, gives weight 0 and the sequence leaves that bone alone.
void GetSequenceBoneWeights(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence, float* weights)
{
    const bool merged = pStudioHdr->MergedModel() != nullptr;
    const PXOMergedGroup* pGroup = merged ? pStudioHdr->SequenceGroup(sequence) : nullptr;
    for (int i = 0; i < pStudioHdr->GetNumBones(); ++i)
    {
        const int local = merged ? (pGroup ? MapThrough(pGroup->masterBone, i) : -1) : i;
        weights[i] = local >= 0 ? seqdesc.BoneWeight(local) : 0.0f;
    }
}

void ResetPoseToBind(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, int boneMask)
{
    const CStudioBones& bones = pStudioHdr->Bones();
    // With a linear table every bone is reset, whatever the mask; without one, bones outside the
    // mask keep the values the caller passed in.
    const bool all = bones.HasLinearTable();
    for (int i = 0; i < pStudioHdr->GetNumBones(); ++i)
    {
        if (all || (pStudioHdr->BoneFlags(i) & boneMask))
        {
            positions[i] = bones.Position(i);
            rotations[i] = bones.Rotation(i);
        }
    }
}

// Finds where a pose parameter falls on one grid axis: i is the lower cell and s the fraction
// toward cell i + 1. An unmapped parameter or a null array leaves both at zero, which selects the
// first cell.
void GetGridPosition(CStudioHdr* pStudioHdr, const float* poseParameters, const CStudioSeqDesc& seqdesc, int sequence,
                     int axis, float& s, int& i)
{
    s = 0.0f;
    i = 0;
    const int pose = pStudioHdr->MapSequencePoseParameter(sequence, seqdesc.GridPoseParameter(axis));
    if (pose < 0 || pose >= MAXSTUDIOPOSEPARAM || pose >= pStudioHdr->GetPoseParameterCount() || !poseParameters)
        return;
    const CStudioPoseParam param = pStudioHdr->GetPoseParameter(pose);
    const float start = param.Start(), end = param.End(), loop = param.Loop();
    float v = poseParameters[pose];
    if (loop != 0.0f)
        v = v - loop * std::floor((v - (start + end) * 0.5f + loop * 0.5f) / loop);

    const int n = seqdesc.GridSize(axis);
    if (seqdesc.HasPoseKeys())
    {
        // Keys that do not all lie inside the image give no position.
        if (n < 2 || !seqdesc.Fits(int64_t(seqdesc.Int(160)) + 4 * int64_t(axis) * seqdesc.GridSize(0), 4 * int64_t(n)))
            return;
        const float u = start + v * (end - start);
        float t = KeyFraction(u, seqdesc.PoseKey(axis, 0), seqdesc.PoseKey(axis, 1));
        // Walks to the span that contains u, stopping at the last one. With keys 0, 10 and 30 and
        // u = 20, the first fraction is 2, so i moves to 1 and t becomes 10 / 20 = 0.5. The clamp
        // then holds values outside the keys at the nearest end.
        while (i < n - 2 && t > 1.0f)
        {
            ++i;
            t = KeyFraction(u, seqdesc.PoseKey(axis, i), seqdesc.PoseKey(axis, i + 1));
        }
        s = StudioClamp01(t);
        return;
    }

    float t = 0.0f;
    if (end != start)
    {
        // Grid bounds are converted to the same 0 to 1 scale as v. For a parameter range of -180
        // to 180 and a grid from -90 to 90, a is 0.25 and b is 0.75, so v = 0.5 lands at t = 0.5.
        const float a = (seqdesc.GridStart(axis) - start) / (end - start);
        const float b = (seqdesc.GridEnd(axis) - start) / (end - start);
        t = b == a ? (v >= b ? 1.0f : 0.0f) : StudioClamp01((v - a) / (b - a));
    }
    if (n < 3)
    {
        s = t;
        return;
    }
    // At t = 1 the truncation gives the last cell, which has no upper neighbour. Stepping back one
    // keeps i + 1 on the grid and lets s reach 1: with n = 3, i goes from 2 to 1 and s = 2 - 1.
    i = StudioTrunc(float(n - 1) * t);
    if (i + 1 >= n)
        i = n - 2;
    s = float(n - 1) * t - float(i);
}

// Gives the four grid animations around the current position with their bilinear weights, which
// sum to 1: s0 = 0.25 and s1 = 0.5 give 0.375, 0.125, 0.375 and 0.125. A sequence out of range
// yields default descriptors and zero weights, so the callers' weight tests skip them.
void GetSequenceCellWeights(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence,
                            const float* poseParameters, CStudioAnimDesc anims[4], float weights[4])
{
    for (int k = 0; k < 4; ++k)
    {
        anims[k] = CStudioAnimDesc();
        weights[k] = 0.0f;
    }
    if (sequence < 0 || sequence >= pStudioHdr->GetSequenceCount())
        return;
    float s0, s1;
    int i0, i1;
    GetGridPosition(pStudioHdr, poseParameters, seqdesc, sequence, 0, s0, i0);
    GetGridPosition(pStudioHdr, poseParameters, seqdesc, sequence, 1, s1, i1);
    auto cell = [&](int x, int y) { return pStudioHdr->GetAnimDesc(pStudioHdr->MapSequenceAnim(sequence, seqdesc.GridAnim(x, y))); };
    anims[0] = cell(i0, i1);
    weights[0] = (1.0f - s0) * (1.0f - s1);
    anims[1] = cell(i0 + 1, i1);
    weights[1] = s0 * (1.0f - s1);
    anims[2] = cell(i0, i1 + 1);
    weights[2] = (1.0f - s0) * s1;
    anims[3] = cell(i0 + 1, i1 + 1);
    weights[3] = s0 * s1;
}

int GetSequenceFrameCount(CStudioHdr* pStudioHdr, int sequence, const float* poseParameters)
{
    CStudioAnimDesc anims[4];
    float weights[4];
    GetSequenceCellWeights(pStudioHdr, pStudioHdr->GetSequence(sequence), sequence, poseParameters, anims, weights);
    float f = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        if (weights[k] > 0.0f)
            f += weights[k] * float(anims[k].FrameCount());
    }
    // A blend of 30 and 31 frames at equal weight is 30.5, which becomes 29.5 and returns 29. A
    // single-frame animation is not reduced and returns 1.
    if (f > 1.0f)
        f -= 1.0f;
    // The small offset keeps a weighted sum that rounding left just under a whole number from
    // being truncated to the number below.
    return StudioTrunc(f + 0.01f);
}

float GetSequenceCycleRate(CStudioHdr* pStudioHdr, const CStudioSeqDesc& seqdesc, int sequence,
                           const float* poseParameters)
{
    CStudioAnimDesc anims[4];
    float weights[4];
    GetSequenceCellWeights(pStudioHdr, seqdesc, sequence, poseParameters, anims, weights);
    float rate = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        const int frames = anims[k].FrameCount();
        // The rate is in cycles per second: 31 frames at 30 fps span 30 intervals and give 1.
        // Animations with fewer than two frames have no interval, so they add nothing and the
        // division stays valid.
        if (weights[k] > 0.0f && frames >= 2)
            rate += weights[k] * anims[k].Fps() / float(frames - 1);
    }
    return rate;
}

void MixPoses(CStudioHdr* pStudioHdr, Vector* positions1, Quaternion* rotations1, const Vector* positions2,
              const Quaternion* rotations2, const CStudioSeqDesc& seqdesc, int sequence, float s, int boneMask)
{
    if (!(s > 0.0f))
        return;
    float weights[MAXSTUDIOBONES];
    bool takesPart[MAXSTUDIOBONES];
    GetSequenceBoneWeights(pStudioHdr, seqdesc, sequence, weights);
    const int n = pStudioHdr->GetNumBones();
    // The sequence's bone weight only decides whether a bone takes part here; it does not scale s.
    // Scaling by it happens later, in MergeSequencePose.
    for (int i = 0; i < n; ++i)
        takesPart[i] = (pStudioHdr->BoneFlags(i) & boneMask) && weights[i] > 0.0f;

    // At full share the second pose is copied exactly, without the rounding of a blend and
    // renormalisation.
    if (s >= 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            if (takesPart[i])
            {
                positions1[i] = positions2[i];
                rotations1[i] = rotations2[i];
            }
        }
        return;
    }
    if (BlendBonesMode.GetInt() != 0)
        MixPosesBatched(pStudioHdr, takesPart, positions1, rotations1, positions2, rotations2, s);
    else
        MixPosesPerBone(pStudioHdr, takesPart, positions1, rotations1, positions2, rotations2, s);
}

// Scales a pose toward identity rotation and zero position, with s the share that remains.
// CalcSequencePose uses it in place of a mix when the other cell is flagged all-zero, which saves
// evaluating that cell.
void FadePose(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
              int sequence, float s, int boneMask)
{
    float weights[MAXSTUDIOBONES];
    GetSequenceBoneWeights(pStudioHdr, seqdesc, sequence, weights);
    for (int i = 0; i < pStudioHdr->GetNumBones(); ++i)
    {
        if (!(pStudioHdr->BoneFlags(i) & boneMask) || !(weights[i] > 0.0f))
            continue;
        BlendQuaternionToIdentity(rotations[i], 1.0f - s, rotations[i]);
        positions[i] *= s;
    }
}

void MergeSequencePose(CStudioHdr* pStudioHdr, Vector* positions1, Quaternion* rotations1, const Vector* positions2,
                       const Quaternion* rotations2, const CStudioSeqDesc& seqdesc, int sequence, float s,
                       int boneMask)
{
    if (!(s > 0.0f))
        return;
    if (s > 1.0f)
        s = 1.0f;
    float weights[MAXSTUDIOBONES];
    GetSequenceBoneWeights(pStudioHdr, seqdesc, sequence, weights);
    const int flags = seqdesc.Flags();
    // World-space sequences are handled entirely by MergeWorldSpace, which needs the whole
    // hierarchy, so the delta flag is not consulted for them.
    if (flags & STUDIO_SEQ_WORLD)
    {
        MergeWorldSpace(pStudioHdr, positions1, rotations1, positions2, rotations2, weights, s, boneMask);
        return;
    }
    const bool fourWide = cl_simdbones.GetInt() != 0 && IsAligned16(rotations1) && IsAligned16(rotations2);
    for (int i = 0; i < pStudioHdr->GetNumBones(); ++i)
    {
        if (!(pStudioHdr->BoneFlags(i) & boneMask))
            continue;
        // The layer weight and the bone weight multiply: s = 0.5 on a bone weighted 0.5 gives w =
        // 0.25.
        const float w = s * weights[i];
        if (!(w > 0.0f))
            continue;
        const bool fixedAlignment = (pStudioHdr->BoneFlags(i) & BONE_FIXED_ALIGNMENT) != 0;
        if (flags & STUDIO_SEQ_DELTA)
        {
            Quaternion scaled, result;
            ScaleQuaternion(rotations2[i], w, scaled);
            // Quaternion products do not commute: the flag decides on which side of the existing
            // rotation the scaled delta is applied. Swapping the order would turn the bone about
            // different axes.
            if (flags & STUDIO_SEQ_POST)
                MultiplyQuaternions(rotations1[i], scaled, result);
            else
                MultiplyQuaternions(scaled, rotations1[i], result);
            NormalizeQuaternion(result);
            rotations1[i] = result;
            positions1[i] += positions2[i] * w;
        }
        else if (fourWide)
        {
            if (w == 1.0f)
            {
                rotations1[i] = rotations2[i];
                positions1[i] = positions2[i];
                continue;
            }
            rotations1[i] = SlerpFourWide(rotations1[i], rotations2[i], w, !fixedAlignment);
            positions1[i] = positions1[i] * (1.0f - w) + positions2[i] * w;
        }
        else
        {
            // The arguments run from pose 2 to pose 1, hence the fraction 1 - w: at w = 1 the
            // result is pose 2, matching the position blend below.
            if (fixedAlignment)
                SlerpQuaternionNoAlign(rotations2[i], rotations1[i], 1.0f - w, rotations1[i]);
            else
                SlerpQuaternion(rotations2[i], rotations1[i], 1.0f - w, rotations1[i]);
            positions1[i] = positions1[i] * (1.0f - w) + positions2[i] * w;
        }
    }
}

// Evaluates the sequence alone into the given pose. It returns false, with the pose left
// unwritten, when the position snaps to a single all-zero cell; AddSequenceToPose then skips both
// the local layers and the merge.
bool CalcSequencePose(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
                      int sequence, float cycle, const float* poseParameters, int boneMask, float time)
{
    if (sequence < 0 || sequence >= pStudioHdr->GetSequenceCount())
        sequence = 0;
    float s0, s1;
    int i0, i1;
    GetGridPosition(pStudioHdr, poseParameters, seqdesc, sequence, 0, s0, i0);
    GetGridPosition(pStudioHdr, poseParameters, seqdesc, sequence, 1, s1, i1);

    const int flags = seqdesc.Flags();
    if (flags & STUDIO_SEQ_REALTIME)
    {
        // The cycle argument is ignored here: the playback rate times the time gives cycles
        // played, of which the fraction is kept, so 2.25 cycles become 0.25.
        const float c = GetSequenceCycleRate(pStudioHdr, seqdesc, sequence, poseParameters) * time;
        cycle = c - std::trunc(c);
    }
    else if (flags & STUDIO_SEQ_CYCLEPOSE)
    {
        const int pose = pStudioHdr->MapSequencePoseParameter(sequence, seqdesc.CyclePoseParameter());
        cycle = pose >= 0 && pose < MAXSTUDIOPOSEPARAM && poseParameters ? poseParameters[pose] : 0.0f;
    }
    else if (cycle < 0.0f || cycle >= 1.0f)
    {
        // Looping sequences wrap, so 1.25 becomes 0.25 and -0.25 becomes 0.75; others hold their
        // first or last frame.
        if (flags & STUDIO_SEQ_LOOPING)
        {
            cycle -= std::trunc(cycle);
            if (cycle < 0.0f)
                cycle += 1.0f;
        }
        else
        {
            cycle = StudioClamp01(cycle);
        }
    }

    auto cell = [&](int x, int y) { return pStudioHdr->MapSequenceAnim(sequence, seqdesc.GridAnim(x, y)); };
    auto allZero = [&](int anim) { return (pStudioHdr->GetAnimDesc(anim).Flags() & STUDIO_ANIM_ALLZEROS) != 0; };
    auto eval = [&](Vector* p, Quaternion* q, int anim) {
        EvaluateAnimation(pStudioHdr, p, q, seqdesc, sequence, anim, cycle, boneMask);
    };
    auto mix = [&](Vector* p1, Quaternion* q1, const Vector* p2, const Quaternion* q2, float s) {
        MixPoses(pStudioHdr, p1, q1, p2, q2, seqdesc, sequence, s, boneMask);
    };

    // Fractions within 0.001 of a cell edge snap to it, so a position on a grid point evaluates
    // one animation and one on a grid line at most two.
    const bool s0Near0 = s0 < 0.001f, s0Near1 = s0 > 0.999f;
    const bool s1Near0 = s1 < 0.001f, s1Near1 = s1 > 0.999f;
    if (s0Near0 || s0Near1)
    {
        const int x = s0Near0 ? i0 : i0 + 1;
        if (s1Near0)
        {
            if (allZero(cell(x, i1)))
                return false;
            eval(positions, rotations, cell(x, i1));
        }
        else if (s1Near1)
        {
            eval(positions, rotations, cell(x, i1 + 1));
        }
        else
        {
            eval(positions, rotations, cell(x, i1));
            CTempPose t1(pStudioHdr);
            eval(t1.positions, t1.rotations, cell(x, i1 + 1));
            mix(positions, rotations, t1.positions, t1.rotations, s1);
        }
        return true;
    }

    if (s1Near0)
    {
        const int a = cell(i0, i1), b = cell(i0 + 1, i1);
        // Mixing with an all-zero pose amounts to scaling the other one, so a keeps the share 1 -
        // s0, or b keeps s0 in the mirrored case below.
        if (allZero(b))
        {
            eval(positions, rotations, a);
            FadePose(pStudioHdr, positions, rotations, seqdesc, sequence, 1.0f - s0, boneMask);
        }
        else if (allZero(a))
        {
            eval(positions, rotations, b);
            FadePose(pStudioHdr, positions, rotations, seqdesc, sequence, s0, boneMask);
        }
        else
        {
            eval(positions, rotations, a);
            CTempPose t1(pStudioHdr);
            eval(t1.positions, t1.rotations, b);
            mix(positions, rotations, t1.positions, t1.rotations, s0);
        }
        return true;
    }
    if (s1Near1)
    {
        eval(positions, rotations, cell(i0, i1 + 1));
        CTempPose t1(pStudioHdr);
        eval(t1.positions, t1.rotations, cell(i0 + 1, i1 + 1));
        mix(positions, rotations, t1.positions, t1.rotations, s0);
        return true;
    }

    CTempPose t1(pStudioHdr);
    CTempPose t2(pStudioHdr);
    // Plain bilinear blend: each row is mixed by s0, then the two rows by s1.
    if (anim_3wayblend.GetInt() == 0)
    {
        eval(positions, rotations, cell(i0, i1));
        eval(t1.positions, t1.rotations, cell(i0 + 1, i1));
        mix(positions, rotations, t1.positions, t1.rotations, s0);
        eval(t1.positions, t1.rotations, cell(i0, i1 + 1));
        eval(t2.positions, t2.rotations, cell(i0 + 1, i1 + 1));
        mix(t1.positions, t1.rotations, t2.positions, t2.rotations, s0);
        mix(positions, rotations, t1.positions, t1.rotations, s1);
        return true;
    }

    // The cell square splits into two triangles; neighbouring squares use opposite diagonals.
    float a, b;
    int f, g;
    // Corners c0 and c2 end up on the dividing diagonal and c1 off it, with weights a, c and b.
    // For i0 = i1 = 0, s0 = 0.75 and s1 = 0.25, a is 0.25, b is 0.5 and c is 0.25 for cells (0,0),
    // (1,0) and (1,1). These weights reproduce the position: 0.5 + 0.25 = 0.75 along the first
    // axis and 0.25 along the second.
    if ((i0 ^ i1) & 1)
    {
        if (s0 + s1 > 1.0f)
            a = 1.0f - s1, b = s0 - 1.0f + s1, f = 1, g = 0;
        else
            a = s1, b = 1.0f - s0 - s1, f = 0, g = 1;
    }
    else
    {
        if (s0 > s1)
            a = 1.0f - s0, b = s0 - s1, f = 0, g = 0;
        else
            a = s0, b = s1 - s0, f = 1, g = 1;
    }
    const int c0 = cell(i0 + f, i1 + g);
    const int c1 = cell(i0 + 1 - g, i1 + f);
    const int c2 = cell(i0 + 1 - f, i1 + 1 - g);
    // Close to the diagonal the third corner hardly counts, so it is dropped and only two
    // animations are evaluated.
    if (b < 0.001f)
        b = 0.0f;
    const float c = 1.0f - a - b;
    eval(positions, rotations, c0);
    if (b == 0.0f)
    {
        eval(t1.positions, t1.rotations, c2);
        mix(positions, rotations, t1.positions, t1.rotations, c / (a + c));
    }
    else
    {
        eval(t1.positions, t1.rotations, c1);
        // Pairwise mixes must be rescaled to reach the three weights. With 0.25, 0.5 and 0.25, the
        // first mix uses 0.5 / 0.75, and the second, at 0.25, shrinks both earlier shares by 0.75,
        // leaving exactly 0.25 and 0.5.
        mix(positions, rotations, t1.positions, t1.rotations, b / (a + b));
        eval(t2.positions, t2.rotations, c2);
        mix(positions, rotations, t2.positions, t2.rotations, c);
    }
    return true;
}

// Layers one sequence, with its automatic layers, onto the caller's pose in place. A null
// pIkContext means no IK rules are gathered; a negative sequence or a refused scope leaves the
// pose untouched.
void AddSequenceToPose(CStudioHdr* pStudioHdr, IkContext* pIkContext, Vector* positions, Quaternion* rotations,
                       int sequence, float cycle, const float* poseParameters, int boneMask, float weight, float time)
{
    if (sequence < 0)
        return;
    CLayerScope scope;
    if (!scope.Allowed())
        return;
    weight = StudioClamp01(weight);
    const CStudioSeqDesc seqdesc = pStudioHdr->GetSequence(sequence);

    const bool hasLocks = seqdesc.IkLocks().Count() > 0;
    IkContext lockContext;
    if (hasLocks)
    {
        lockContext.Init(pStudioHdr, kStudioIdentityMatrix, 0.0f, 0, boneMask);
        // Locks must be recorded from the pose as it was before this sequence changes it;
        // SolveSequenceLocks at the end applies them to the finished result.
        lockContext.AddSequenceLocks(seqdesc, positions, rotations);
    }

    {
        // The inner block ends the temporary pose's life before ApplyAutoLayers recurses, so
        // nested layers do not each hold one on top of this one.
        CTempPose pose(pStudioHdr);
        if (seqdesc.Flags() & STUDIO_SEQ_LOCAL)
            ResetPoseToBind(pStudioHdr, pose.positions, pose.rotations, boneMask);
        if (CalcSequencePose(pStudioHdr, pose.positions, pose.rotations, seqdesc, sequence, cycle, poseParameters,
                             boneMask, time))
        {
            // Local layers go into the temporary pose at full weight, because the merge that
            // follows scales them together with the sequence itself.
            ApplyLocalAutoLayers(pStudioHdr, pose.positions, pose.rotations, seqdesc, sequence, cycle, poseParameters,
                                 boneMask, 1.0f, time);
            MergeSequencePose(pStudioHdr, positions, rotations, pose.positions, pose.rotations, seqdesc, sequence,
                              weight, boneMask);
        }
    }
    if (pIkContext)
        pIkContext->AddSequenceRules(seqdesc, sequence, cycle, poseParameters, weight);

    // Ordinary layers are applied to the caller's pose after the merge, so they build on this
    // sequence's result, and before the locks are solved, so the locks cover them too.
    ApplyAutoLayers(pStudioHdr, pIkContext, positions, rotations, seqdesc, sequence, cycle, poseParameters, boneMask,
                    weight, time);
    if (hasLocks)
        lockContext.SolveSequenceLocks(seqdesc, positions, rotations);
}

// Adds the layers not marked local. A layer whose start equals its end has no range: it runs with
// the parent's cycle and the full incoming weight.
void ApplyAutoLayers(CStudioHdr* pStudioHdr, IkContext* pIkContext, Vector* positions, Quaternion* rotations,
                     const CStudioSeqDesc& seqdesc, int sequence, float cycle, const float* poseParameters,
                     int boneMask, float weight, float time)
{
    const CStudioTable layers = seqdesc.AutoLayers();
    for (int l = 0; l < layers.Count(); ++l)
    {
        const CStudioAutoLayer layer(layers[l]);
        if (layer.Flags() & STUDIO_AL_LOCAL)
            continue;
        const int layerSequence = pStudioHdr->MapSequenceSequence(sequence, layer.Sequence());
        float layerCycle = cycle;
        float h = weight;
        if (layer.Start() != layer.End())
        {
            float x = cycle;
            if (layer.Flags() & STUDIO_AL_POSE)
                x = PoseValueInUnits(pStudioHdr, poseParameters,
                                     pStudioHdr->MapSequencePoseParameter(layerSequence, layer.PoseParameter()));
            if (!LayerWeight(layer, x, weight, h))
                continue;
            // The layer plays through once within its range: from 0.25 to 0.75, a parent cycle of
            // 0.5 gives a layer cycle of 0.5. When a pose parameter drives the range, the parent's
            // cycle is kept.
            if (!(layer.Flags() & STUDIO_AL_POSE))
                layerCycle = (cycle - layer.Start()) / (layer.End() - layer.Start());
        }
        AddSequenceToPose(pStudioHdr, pIkContext, positions, rotations, layerSequence, layerCycle, poseParameters,
                          boneMask, h, time);
    }
}

// Adds the layers marked local to a sequence's own pose before it is merged; ApplyAutoLayers skips
// those same layers, so none is applied twice. Sequences without STUDIO_SEQ_LOCAL are left alone.
void ApplyLocalAutoLayers(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations,
                          const CStudioSeqDesc& seqdesc, int sequence, float cycle, const float* poseParameters,
                          int boneMask, float weight, float time)
{
    if (!(seqdesc.Flags() & STUDIO_SEQ_LOCAL))
        return;
    const CStudioTable layers = seqdesc.AutoLayers();
    for (int l = 0; l < layers.Count(); ++l)
    {
        const CStudioAutoLayer layer(layers[l]);
        if (!(layer.Flags() & STUDIO_AL_LOCAL))
            continue;
        const int layerSequence = pStudioHdr->MapSequenceSequence(sequence, layer.Sequence());
        float layerCycle = cycle;
        float h = weight;
        if (layer.Start() != layer.End())
        {
            if (!LayerWeight(layer, cycle, weight, h))
                continue;
            layerCycle = (cycle - layer.Start()) / (layer.End() - layer.Start());
        }
        // The null context keeps these layers from adding IK rules, since they act on a private
        // pose and not on the caller's.
        AddSequenceToPose(pStudioHdr, nullptr, positions, rotations, layerSequence, layerCycle, poseParameters,
                          boneMask, h, time);
    }
}
