/*
 * Decodes one animation of a studio model at a given cycle into parent-relative bone positions and
 * rotations. EvaluateAnimation derives a frame and a fraction, GetAnimationData finds the section
 * holding that frame, and one of two decoders, for frame-based sections or for per-bone records,
 * writes the bones. When no data is loaded, zero-frame data is laid over the bind pose, and after
 * such a stall it is faded out over the decoded one. Local hierarchy records come last because
 * they work on the finished pose. Stall times are stored on the animation description and so carry
 * over from call to call.
 */
#include "studio/studioanim.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/connectlists.h"
#include "foundation/convar.h"
#include "mathlib/spline.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"

// The value -1 is handled too: it logs how long a stall lasted once the data has arrived.
ConVar mod_load_showstall("mod_load_showstall", "0", 0, "1 - show hitches , 2 - show stalls");

namespace
{
// The bytes at offset in block: from the description itself for block 0, else from the start of
// the cache's animation block; invalid for block -1 or a block that is not loaded.
CStudioRecord DataInBlock(const CStudioAnimDesc& desc, int block, int64_t offset)
{
    if (block == -1)
        return CStudioRecord();
    if (block == 0)
        return desc.At(offset);
    // Blocks other than 0 come from the cache, so without one they count as not loaded.
    if (!g_pPXOCache)
        return CStudioRecord();
    const PXOImage* pBlock = g_pPXOCache->GetAnimationBlock(CStudioHeader(desc.Image()).CacheHandle(), block);
    return CStudioRecord(pBlock, offset);
}

// Where a section's data lies. The default block of -1 means there is no data, which is also what
// PlaceOf reports for a section record it cannot read.
struct SectionPlace
{
    int block = -1;
    int offset = 0;
};

SectionPlace PlaceOf(const CStudioAnimDesc& desc, int section)
{
    // An unsectioned animation has a single place, kept in the description itself, and the section
    // number is ignored. Otherwise each section record holds its block at byte 0 and its offset at
    // byte 4.
    if (desc.SectionFrames() <= 0)
        return {desc.AnimBlock(), desc.AnimOffset()};
    const CStudioRecord rec = desc.Section(section);
    if (!rec)
        return {};
    return {rec.Int(0), rec.Int(4)};
}

CStudioRecord DataAt(const CStudioAnimDesc& desc, const SectionPlace& place)
{
    return DataInBlock(desc, place.block, place.offset);
}

void PrintStall(const char* pFormat, double now, const CStudioAnimDesc& desc, int section, int block)
{
    char name[65];
    CStudioHeader(desc.Image()).Name(name);
    Msg(pFormat, now, name, desc.Name(), section, block);
}

// The three values of three streams at offsets relative to block, times scale.
void ReadStreams(int frame, const CStudioRecord& block, const Vector& scale, Vector& out)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // Three 16-bit offsets stand at bytes 0, 2 and 4, one per axis. An axis whose offset is 0
        // or negative has no stream and reads as 0.
        const int offset = block.Short(2 * axis);
        out[axis] = offset > 0 ? ReadValueStream(frame, block.At(offset), scale[axis]) : 0.0f;
    }
}

// The counterpart of ReadStreams for a fractional frame: it yields two values per axis, which the
// caller blends by the fraction.
void ReadStreamPairs(int frame, const CStudioRecord& block, const Vector& scale, Vector& out1, Vector& out2)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const int offset = block.Short(2 * axis);
        if (offset > 0)
            ReadValueStreamPair(frame, block.At(offset), scale[axis], out1[axis], out2[axis]);
        else
            out1[axis] = out2[axis] = 0.0f;
    }
}

RadianAngles ToAngles(const Vector& v)
{
    return RadianAngles(v.x, v.y, v.z);
}

// What decodes a frame-based section.
struct FrameSection
{
    CStudioRecord header;
    CStudioRecord constants;
    CStudioRecord frameData;  // this frame's bytes
    // The distance in bytes from one frame to the next, which DecodeFrameBone uses to find the
    // following frame.
    int64_t frameLength;
};

// The merged bones an evaluation writes and the groups it maps through.
struct EvalContext
{
    CStudioHdr* pHdr;
    Vector* positions;
    Quaternion* rotations;
    // False means that animation, sequence and model share one bone numbering and no mapping is
    // done.
    bool merged;
    // Null when nothing is merged. If it is null in a merged evaluation, MergedBone returns -1 for
    // every record.
    const PXOMergedGroup* pAnimGroup;
    CStudioBones seqBones;   // bind values, by the sequence group's bone number
    CStudioBones animBones;  // the bones the animation's records number
    int seqLocal[MAXSTUDIOBONES];
    bool takesPart[MAXSTUDIOBONES];

    // A record's bone to the merged bone; -1 when the model lacks it.
    int MergedBone(int animLocal) const
    {
        if (!animBones.IsValidBone(animLocal))
            return -1;
        const int bone = merged ? (pAnimGroup ? MapThrough(pAnimGroup->boneMap, animLocal) : -1) : animLocal;
        return bone >= 0 && bone < pHdr->GetNumBones() ? bone : -1;
    }

    // Writes the value of a bone the animation has no data for: the bind pose, or for a delta
    // animation identity and zero, which change nothing when added. It indexes the bind values
    // with seqLocal, so call it only for bones that take part, whose seqLocal is known to be 0 or
    // more.
    void WriteBind(int bone, bool delta)
    {
        if (delta)
        {
            rotations[bone] = kIdentityQuaternion;
            positions[bone] = Vector(0.0f, 0.0f, 0.0f);
        }
        else
        {
            rotations[bone] = seqBones.Rotation(seqLocal[bone]);
            positions[bone] = seqBones.Position(seqLocal[bone]);
        }
        pHdr->CountBoneValued();
    }
};

void DecodeFrameBone(const FrameSection& fs, int flags, int64_t frameOffset, int64_t constOffset, float s,
                     const CStudioBones& bones, int local, bool delta, Vector& position, Quaternion& rotation)
{
    // The next frame is read only for a real fraction. At cycle 1 the fraction is 0, so nothing is
    // read beyond the last frame.
    const bool twoFrames = s > 0.0f;
    const CStudioRecord next = fs.frameData.At(fs.frameLength);
    int64_t rotationBytes = 0;
    if (flags & (STUDIO_FRAME_ANIM_ROT | STUDIO_FRAME_ANIM_ROT2))
    {
        // If both animated rotation flags are set, the first decides the format, yet the bytes of
        // both are counted below.
        auto read = (flags & STUDIO_FRAME_ANIM_ROT) ? ReadQuaternion48 : ReadQuaternion48S;
        rotation = read(fs.frameData, frameOffset);
        if (twoFrames)
            BlendQuaternions(rotation, read(next, frameOffset), s, rotation);
    }
    else if (flags & STUDIO_FRAME_CONST_ROT)
        rotation = ReadQuaternion48(fs.constants, constOffset);
    else if (flags & STUDIO_FRAME_CONST_ROT2)
        rotation = ReadQuaternion48S(fs.constants, constOffset);
    else if (delta)
        rotation = kIdentityQuaternion;
    else if (bones.HasLinearTable())
        rotation = bones.Rotation(local);

    if (flags & STUDIO_FRAME_ANIM_ROT)
        rotationBytes += 6;
    if (flags & STUDIO_FRAME_ANIM_ROT2)
        rotationBytes += 6;
    // A constant position lies behind the bone's constant rotation, so these bytes are skipped
    // even when the rotation itself came from the frame data.
    const int64_t constRotationBytes = ((flags & STUDIO_FRAME_CONST_ROT) ? 6 : 0) + ((flags & STUDIO_FRAME_CONST_ROT2) ? 6 : 0);

    if (flags & (STUDIO_FRAME_ANIM_POS | STUDIO_FRAME_ANIM_POS2))
    {
        // Within a frame, a bone's position follows directly after its rotation.
        const int64_t at = frameOffset + rotationBytes;
        if (flags & STUDIO_FRAME_ANIM_POS)
        {
            position = ReadVector48(fs.frameData, at);
            if (twoFrames)
                position = position + (ReadVector48(next, at) - position) * s;
        }
        else
        {
            // This form is three plain floats, which is why FrameBytes counts 12 bytes for it and
            // 6 for the packed one.
            position = fs.frameData.GetVector(at);
            if (twoFrames)
                position = position + (next.GetVector(at) - position) * s;
        }
    }
    else if (flags & STUDIO_FRAME_CONST_POS)
        position = ReadVector48(fs.constants, constOffset + constRotationBytes);
    else if (flags & STUDIO_FRAME_CONST_POS2)
        position = fs.constants.GetVector(constOffset + constRotationBytes);
    else if (delta)
        position = Vector(0.0f, 0.0f, 0.0f);
    else if (bones.HasLinearTable())
        position = bones.Position(local);
}

// The bytes a bone takes up in each frame. A packed rotation with a plain float position takes 6 +
// 12 = 18. It must agree with the layout DecodeFrameBone reads, or every later bone is decoded
// from the wrong place.
int FrameBytes(int flags)
{
    return ((flags & STUDIO_FRAME_ANIM_ROT) ? 6 : 0) + ((flags & STUDIO_FRAME_ANIM_ROT2) ? 6 : 0) +
           ((flags & STUDIO_FRAME_ANIM_POS) ? 6 : 0) + ((flags & STUDIO_FRAME_ANIM_POS2) ? 12 : 0);
}

// The same for the constants, which are stored once per section and not once per frame: a constant
// rotation and a packed constant position take 6 + 6 = 12 bytes.
int ConstantBytes(int flags)
{
    return ((flags & STUDIO_FRAME_CONST_ROT) ? 6 : 0) + ((flags & STUDIO_FRAME_CONST_ROT2) ? 6 : 0) +
           ((flags & STUDIO_FRAME_CONST_POS) ? 6 : 0) + ((flags & STUDIO_FRAME_CONST_POS2) ? 12 : 0);
}

// Decodes a section that stores all animated values frame by frame. The header holds the offsets
// of the constants and of the frames at bytes 0 and 4, the frame length at byte 8, and one flag
// byte per bone from byte 24 on. A bone without stored data gets the bind value only if its
// skeleton has a linear table, and otherwise keeps what the arrays held.
void DecodeFrameSection(EvalContext& ec, const CStudioRecord& data, int frame, float s, int boneMask, bool delta)
{
    FrameSection fs;
    fs.header = data;
    fs.constants = data.At(data.Int(0));
    fs.frameLength = data.Int(8);
    // The product is formed in 64 bits so that a large frame number times the length cannot
    // overflow an int.
    fs.frameData = data.At(int64_t(data.Int(4)) + int64_t(frame) * fs.frameLength);
    int64_t frameOffset = 0, constOffset = 0;
    for (int local = 0; local < ec.animBones.Count(); ++local)
    {
        const int flags = data.Byte(24 + local);
        const int bone = ec.MergedBone(local);
        // A merged evaluation asks only for the bone mask here, so bones the sequence gives no
        // weight are written too. Otherwise takesPart decides, which includes that weight.
        const bool take = bone >= 0 && (ec.merged ? (ec.pHdr->BoneFlags(bone) & boneMask) != 0 : ec.takesPart[bone]);
        if (take)
        {
            DecodeFrameBone(fs, flags, frameOffset, constOffset, s, ec.animBones, local, delta, ec.positions[bone],
                            ec.rotations[bone]);
            ec.pHdr->CountBoneDecoded();
            ec.pHdr->CountBoneValued();
        }
        // The offsets advance for skipped bones as well. The data is packed without a per-bone
        // index, so a bone's place is the sum of the sizes before it.
        frameOffset += FrameBytes(flags);
        constOffset += ConstantBytes(flags);
    }
}

// Decodes a linked list of per-bone records. Each starts with the bone number in byte 0, the flags
// in byte 1 and the distance to the next record in bytes 2 and 3. Bone number 255 or a distance of
// 0 or less ends the list.
void DecodeRecords(EvalContext& ec, const CStudioRecord& data, int frame, float s, bool delta)
{
    bool done[MAXSTUDIOBONES] = {};
    CStudioRecord record = data;
    // Every step moves forward through the image, so the walk ends.
    while (record.Fits(0, 4))
    {
        const int local = record.Byte(0);
        if (local == 255)
            break;
        const int bone = ec.MergedBone(local);
        // The first record of a bone wins; a second one for the same bone is passed over.
        if (bone >= 0 && ec.takesPart[bone] && !done[bone])
        {
            DecodeBoneRotation(frame, s, ec.animBones, local, record, ec.rotations[bone]);
            DecodeBonePosition(frame, s, ec.animBones, local, record, ec.positions[bone]);
            done[bone] = true;
            ec.pHdr->CountBoneDecoded();
            ec.pHdr->CountBoneValued();
        }
        const int next = record.Short(2);
        if (next <= 0)
            break;
        record = record.At(next);
    }
    // The list holds only bones with data, so the others that take part still need a value of
    // their own.
    for (int bone = 0; bone < ec.pHdr->GetNumBones(); ++bone)
    {
        if (ec.takesPart[bone] && !done[bone])
            ec.WriteBind(bone, delta);
    }
}

// Moves a bone so that it follows newParent for part of the cycle. The stored transform, relative
// to newParent, is turned into a model-space matrix, taken back into the space of the bone's real
// parent and blended into the pose by a weight that rises from start to peak and falls from tail
// to end.
void LocalHierarchyStep(CStudioHdr* pHdr, const CStudioLocalHierarchy& record, int bone, int newParent, float cycle,
                        int frame, float s, Vector* positions, Quaternion* rotations, Matrix3x4* matrices,
                        CBoneBitList& computed)
{
    float weight = 1.0f;
    const float start = record.Start(), peak = record.Peak(), tail = record.Tail(), end = record.End();
    // If peak to tail covers a whole cycle, the window test is skipped and the weight stays 1.
    if (tail - peak < 1.0f)
    {
        // A window may run past the end of the cycle. With start 0.8 and end 1.2, cycle 0.1
        // becomes 1.1 and falls inside it.
        if (end > 1.0f && cycle < start)
            cycle += 1.0f;
        if (!(cycle >= start && cycle < end))
            return;
        float w = 1.0f;
        // With start 0.2 and peak 0.4, cycle 0.3 is halfway up the ramp and gives 0.5 before
        // smoothing.
        if (cycle < peak && start != peak)
            w = (cycle - start) / (peak - start);
        else if (cycle > tail && end != tail)
            w = (end - cycle) / (end - tail);
        weight = StudioSmoothStep(w);
    }

    Vector localPosition;
    Quaternion localRotation;
    // Stored frames count from the record's first frame and are clamped at 0: frame 3 of a record
    // that starts at 5 reads stored frame 0. The 64-bit difference cannot overflow.
    const int64_t stored = int64_t(frame) - record.FirstFrame();
    DecodeIkError(record.At(record.ErrorOffset()), stored < 0 ? 0 : (stored > INT_MAX ? INT_MAX : int(stored)), s,
                  localPosition, localRotation);
    // The local matrix goes through radian angles, as the animation tools built it; near a pitch of
    // 90 degrees that differs from the quaternion's own matrix in the third decimal.
    RadianAngles localAngles;
    QuaternionToRadianAngles(localRotation, localAngles);
    Matrix3x4 local;
    RadianAnglesPositionToMatrix(localAngles, localPosition, local);

    // Both chains have to exist before the bone's matrix is replaced: the first also supplies the
    // real parent's matrix for the inverse below. An identity root is enough, since the result
    // goes back into parent space.
    ComputeBoneChainTransforms(pHdr, kStudioIdentityMatrix, positions, rotations, bone, matrices, computed);
    ComputeBoneChainTransforms(pHdr, kStudioIdentityMatrix, positions, rotations, newParent, matrices, computed);
    // The bone is already marked as computed, so a later record whose chain reaches it builds on
    // this new matrix.
    ConcatenateTransforms(matrices[newParent], local, matrices[bone]);

    Matrix3x4 parentSpace;
    const int parent = pHdr->BoneParent(bone);
    if (parent == -1)
    {
        // A root bone has no parent to undo, so its model-space matrix is already the local one.
        parentSpace = matrices[bone];
    }
    else
    {
        Matrix3x4 inverse;
        InvertOrthonormalMatrix(matrices[parent], inverse);
        ConcatenateTransforms(inverse, matrices[bone], parentSpace);
    }
    Quaternion newRotation;
    Vector newPosition;
    MatrixToQuaternionPosition(parentSpace, newRotation, newPosition);
    if (weight == 1.0f)
    {
        rotations[bone] = newRotation;
        positions[bone] = newPosition;
    }
    else
    {
        SlerpQuaternion(rotations[bone], newRotation, weight, rotations[bone]);
        positions[bone] = positions[bone] + (newPosition - positions[bone]) * weight;
    }
}

// Does the work for both plain and merged models. It settles which bones take part, picks the
// frame, decodes or falls back, and then applies zero-frame data and local hierarchies.
void EvaluateAnimationIn(CStudioHdr* pHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
                         int sequence, int animation, float cycle, int boneMask, bool merged)
{
    pHdr->CountAnimEvaluation();
    const CStudioAnimDesc desc = pHdr->GetAnimDesc(animation);
    EvalContext ec;
    ec.pHdr = pHdr;
    ec.positions = positions;
    ec.rotations = rotations;
    ec.merged = merged;
    ec.pAnimGroup = merged ? pHdr->AnimGroup(animation) : nullptr;
    const PXOMergedGroup* pSeqGroup = merged ? pHdr->SequenceGroup(sequence) : nullptr;
    ec.seqBones = merged ? CStudioBones(pHdr->GetSequenceGroupHdr(sequence)) : pHdr->Bones();
    ec.animBones = merged ? CStudioBones(desc.Image()) : pHdr->Bones();

    const int nBones = pHdr->GetNumBones();
    for (int bone = 0; bone < nBones; ++bone)
    {
        const int local = merged ? (pSeqGroup ? MapThrough(pSeqGroup->masterBone, bone) : -1) : bone;
        ec.seqLocal[bone] = local;
        // A bone takes part if the sequence's group has it, the mask selects it and the sequence
        // gives it a weight above 0. This also guarantees a usable seqLocal.
        ec.takesPart[bone] = local >= 0 && (pHdr->BoneFlags(bone) & boneMask) && seqdesc.BoneWeight(local) > 0.0f;
    }

    const int frameCount = desc.FrameCount();
    // The cycle spans the gaps between frames, one fewer than the frames. With 31 frames, cycle
    // 0.25 gives 30 * 0.25 = 7.5, so frame 7 and fraction 0.5.
    const float frameF = float(frameCount > 1 ? frameCount - 1 : 0) * cycle;
    const int wholeFrame = StudioTrunc(frameF);
    const float s = frameF - float(wholeFrame);
    // A copy, because GetAnimationData rewrites it to count from the section's start, while the
    // local hierarchy records need the frame within the whole animation.
    int frame = wholeFrame;
    float stall = 0.0f;
    const CStudioRecord data = GetAnimationData(desc, frame, stall);
    const bool delta = (desc.Flags() & STUDIO_ANIM_DELTA) != 0;
    // In a merged model without a group there is no bone mapping. ApplyZeroFrameData would read
    // the null group as "same numbering" and write to the wrong bones.
    const bool canZeroFrame = !merged || ec.pAnimGroup;

    if (!data)
    {
        // With no data at all, the bones first get their bind values; zero-frame data then
        // replaces those it covers at full weight.
        for (int bone = 0; bone < nBones; ++bone)
        {
            if (ec.takesPart[bone])
                ec.WriteBind(bone, delta);
        }
        if (canZeroFrame)
            ApplyZeroFrameData(pHdr, desc.Image(), ec.pAnimGroup, desc, frameF, positions, rotations, boneMask, 1.0f);
        return;
    }

    if (desc.Flags() & STUDIO_ANIM_FRAMEANIM)
        DecodeFrameSection(ec, data, frame, s, boneMask, delta);
    else
        DecodeRecords(ec, data, frame, s, delta);

    // The data is back after a stall, so the zero-frame pose is blended over the decoded one with
    // a falling weight, which avoids a visible jump.
    if (stall > 0.0f && canZeroFrame)
        ApplyZeroFrameData(pHdr, desc.Image(), ec.pAnimGroup, desc, frameF, positions, rotations, boneMask, stall);

    const int nLocal = desc.LocalHierarchyCount();
    if (nLocal <= 0)
        return;
    // Shared by all records of this animation, so bone chains worked out for one need not be
    // repeated for the next.
    CPoseMatrices matrices;
    CBoneBitList computed;
    for (int i = 0; i < nLocal; ++i)
    {
        const CStudioLocalHierarchy record = GetLocalHierarchy(desc, i);
        if (!record)
            break;
        const int bone = ec.MergedBone(record.Bone());
        const int newParent = ec.MergedBone(record.NewParent());
        // Both bones must exist in the model and be selected by the mask, since the step reads the
        // pose of one and writes the other.
        if (bone < 0 || newParent < 0 || !(pHdr->BoneFlags(bone) & boneMask) || !(pHdr->BoneFlags(newParent) & boneMask))
            continue;
        LocalHierarchyStep(pHdr, record, bone, newParent, cycle, wholeFrame, s, positions, rotations, matrices, computed);
    }
}
}  // namespace

// Finds the data for a frame and rewrites frame to count from the start of the section used. The
// stall result says how strongly zero-frame data should cover the pose: 1 with no data, a falling
// value just after a stall, and otherwise 0. An invalid record comes back without a stall when the
// place is block -1, meaning that the section has no data to wait for.
CStudioRecord GetAnimationData(const CStudioAnimDesc& desc, int& frame, float& stall)
{
    const int sectionFrames = desc.SectionFrames();
    const int frameCount = desc.FrameCount();
    const bool sectioned = sectionFrames > 0;
    // The last frame of a sectioned animation sits alone in the section after all the others.
    const int lastSection = sectioned ? int(std::min<int64_t>(int64_t(frameCount / sectionFrames) + 1, INT_MAX)) : 0;
    int section = 0;
    if (sectioned)
    {
        if (frame < 0)
            frame = 0;
        // With 100 frames in sections of 30, the last section is 100 / 30 + 1 = 4. Frame 99 is
        // frame 0 of section 4, while frame 95 is frame 5 of section 3. An animation no longer
        // than one section keeps its last frame in section 0.
        if (frameCount > sectionFrames && frame == frameCount - 1)
        {
            section = lastSection;
            frame = 0;
        }
        else
        {
            section = frame / sectionFrames;
            frame -= section * sectionFrames;
        }
    }
    const SectionPlace place = PlaceOf(desc, section);
    if (place.block == -1)
        return CStudioRecord();
    CStudioRecord data = DataAt(desc, place);

    if (sectioned && g_pPXOCache)
    {
        // Looks ahead for the first later section that lies in a different block and asks the
        // cache for that block early. The result is ignored, as only the request matters here.
        for (int next = section; next < lastSection;)
        {
            const CStudioRecord rec = desc.Section(++next);
            if (!rec)
                break;
            const int block = rec.Int(0);
            if (block != place.block)
            {
                if (block != -1 && block != 0)
                    g_pPXOCache->GetAnimationBlock(CStudioHeader(desc.Image()).CacheHandle(), block);
                break;
            }
        }
    }

    const int showStall = mod_load_showstall.GetInt();
    const double now = Plat_FloatTime();
    if (showStall == -1)
    {
        // A start time of 0 means no stall is being timed, so the time is taken on the first miss
        // only and cleared when the data arrives.
        if (!data && desc.StallStartTime() == 0.0f)
        {
            desc.SetStallStartTime(float(now));
        }
        else if (data && desc.StallStartTime() != 0.0f)
        {
            // A wait within the stretch the zero frames cover is not reported. With a span of 4
            // and 5 zero frames, that is up to frame 20 of section 0.
            if (section > 0 || frame > desc.ZeroFrameSpan() * desc.ZeroFrameCount())
            {
                char name[65];
                CStudioHeader(desc.Image()).Name(name);
                Msg("[%8.3f] stalled %0.2f on %s:%s:%d:%d\n", now, now - double(desc.StallStartTime()), name,
                    desc.Name(), section, place.block);
            }
            desc.SetStallStartTime(0.0f);
        }
    }

    int usedSection = section;
    int lastBlock = place.block;
    if (!data)
    {
        if (section > 0 && showStall > 0)
            PrintStall("[%8.3f] hitch on %s:%s:%d:%d\n", now, desc, section, place.block);
        // Falls back to the nearest earlier section that is loaded and uses its last frame. With
        // sections of 30, if 3 and 2 are missing and 1 is loaded, the result is frame 29 of
        // section 1, frame 59 of the animation. For section 0 or an unsectioned animation the loop
        // does not run.
        for (int earlier = section - 1; earlier >= 0 && !data; --earlier)
        {
            const SectionPlace p = PlaceOf(desc, earlier);
            lastBlock = p.block;
            if (p.block == -1)
                continue;
            data = DataAt(desc, p);
            if (data)
            {
                usedSection = earlier;
                frame = sectionFrames - 1;
            }
        }
    }

    stall = 0.0f;
    if (!data)
    {
        // Set anew on every call that finds nothing, so the fade below is measured from the last
        // miss and not from the first.
        desc.SetStallBlendStartTime(float(now));
        stall = 1.0f;
        if (showStall > 1)
            PrintStall("[%8.3f] stall on %s:%s:%d:%d\n", now, desc, -1, lastBlock);
        return CStudioRecord();
    }

    if (desc.StallBlendStartTime() != 0.0f)
    {
        // The fade lasts 0.2 seconds. After 0.1 seconds f is (0.2 - 0.1) * 5 = 0.5, and from 0.2
        // seconds on it is 0.
        const float t = float(now) - desc.StallBlendStartTime();
        if (t >= 0.0f)
        {
            const float f = StudioClamp01((0.2f - t) * 5.0f);
            stall = StudioSmoothStep(f);
        }
        // Clearing the start time ends the fade, so later calls skip this part. A negative t
        // leaves stall at 0 and ends it as well.
        if (stall == 0.0f)
        {
            desc.SetStallBlendStartTime(0.0f);
        }
        else if (showStall > 1)
        {
            char name[65];
            CStudioHeader(desc.Image()).Name(name);
            Msg("[%8.3f] stall blend %.2f on %s:%s:%d:%d\n", now, stall, name, desc.Name(), usedSection,
                PlaceOf(desc, usedSection).block);
        }
    }
    return data;
}

// Returns an empty rule for an index out of range or when the animation has no rules stored
// anywhere.
CStudioIkRule GetIkRule(const CStudioAnimDesc& desc, int i)
{
    if (i < 0 || i >= desc.IkRuleCount())
        return CStudioIkRule();
    const int64_t at = int64_t(i) * CStudioIkRule::kSize;
    // Rules stored with the description take precedence; only without them is the animation's
    // block consulted, which may not be loaded.
    if (desc.IkRuleOffset() != 0)
        return CStudioIkRule(desc.At(desc.IkRuleOffset() + at, CStudioIkRule::kSize));
    const int offset = desc.BlockIkRuleOffset();
    if (offset == 0)
        return CStudioIkRule();
    const CStudioRecord rules = DataInBlock(desc, desc.AnimBlock(), offset);
    return CStudioIkRule(rules.At(at, CStudioIkRule::kSize));
}

CStudioLocalHierarchy GetLocalHierarchy(const CStudioAnimDesc& desc, int i)
{
    if (i < 0 || i >= desc.LocalHierarchyCount())
        return CStudioLocalHierarchy();
    // The offset counts from the description for block 0 and from the start of the cached block
    // otherwise, as DataInBlock decides.
    const int offset = desc.LocalHierarchyOffset();
    const CStudioRecord records = DataInBlock(desc, desc.AnimBlock(), offset);
    return CStudioLocalHierarchy(records.At(int64_t(i) * CStudioLocalHierarchy::kSize, CStudioLocalHierarchy::kSize));
}

// Decodes one bone's rotation from its record. The forms are tried in order: a packed 48-bit
// value, a packed 64-bit value, no stored rotation, and finally angle streams. The packed forms
// are complete rotations, valid for every frame, and skip the bind angles and the alignment at the
// end.
void DecodeBoneRotation(int frame, float s, const CStudioBones& bones, int bone, const CStudioRecord& record,
                        Quaternion& rotation)
{
    const int flags = record.Byte(1);
    // The payload starts behind the 4-byte record header.
    const CStudioRecord data = record.At(4);
    const bool delta = (flags & STUDIO_ANIM_RECORD_DELTA) != 0;
    if (flags & STUDIO_ANIM_RAWROT)
    {
        rotation = ReadQuaternion48(data, 0);
        return;
    }
    if (flags & STUDIO_ANIM_RAWROT2)
    {
        rotation = ReadQuaternion64(data, 0);
        return;
    }
    if (!(flags & STUDIO_ANIM_ANIMROT))
    {
        // Without a stored rotation a delta record means no change, and any other means the bind
        // rotation.
        rotation = delta ? kIdentityQuaternion : bones.Rotation(bone);
        return;
    }

    const Vector scale = bones.AngleScale(bone);
    const RadianAngles bindAngles = bones.Angles(bone);
    const Vector bind(bindAngles.x, bindAngles.y, bindAngles.z);
    // A fraction this small is not worth a second decode, so the frame is used as it stands.
    if (s > 0.001f)
    {
        Vector a1, a2;
        ReadStreamPairs(frame, data, scale, a1, a2);
        if (!delta)
        {
            // The streams hold differences from the bind angles, except in a delta record, where
            // the difference itself is the result.
            a1 += bind;
            a2 += bind;
        }
        // Equal angles need only one conversion and no blend.
        if (a1 != a2)
        {
            Quaternion q1, q2;
            RadianAnglesToQuaternion(ToAngles(a1), q1);
            RadianAnglesToQuaternion(ToAngles(a2), q2);
            BlendQuaternions(q1, q2, s, rotation);
        }
        else
        {
            RadianAnglesToQuaternion(ToAngles(a1), rotation);
        }
    }
    else
    {
        Vector a;
        ReadStreams(frame, data, scale, a);
        if (!delta)
            a += bind;
        RadianAnglesToQuaternion(ToAngles(a), rotation);
    }
    // A quaternion and its negative are the same rotation but blend differently, so bones with
    // this flag are brought to the side of their alignment quaternion.
    if (!delta && (bones.Flags(bone) & BONE_FIXED_ALIGNMENT))
        AlignQuaternion(bones.Alignment(bone), rotation, rotation);
}

// Decodes one bone's position from the same record. A raw position is final; stream values are
// scaled and, unless the record is a delta, added to the bind position.
void DecodeBonePosition(int frame, float s, const CStudioBones& bones, int bone, const CStudioRecord& record,
                        Vector& position)
{
    const int flags = record.Byte(1);
    const CStudioRecord data = record.At(4);
    const bool delta = (flags & STUDIO_ANIM_RECORD_DELTA) != 0;
    if (flags & STUDIO_ANIM_RAWPOS)
    {
        // A raw position lies behind a raw rotation, which takes 6 or 8 bytes depending on its
        // format.
        const int rotationBytes = (flags & STUDIO_ANIM_RAWROT) ? 6 : (flags & STUDIO_ANIM_RAWROT2) ? 8 : 0;
        position = ReadVector48(data, rotationBytes);
        return;
    }
    if (!(flags & STUDIO_ANIM_ANIMPOS))
    {
        position = delta ? Vector(0.0f, 0.0f, 0.0f) : bones.Position(bone);
        return;
    }
    // With animated rotation, its three 16-bit stream offsets come first and take 6 bytes. The
    // position offsets then count from behind them.
    const CStudioRecord streams = data.At((flags & STUDIO_ANIM_ANIMROT) ? 6 : 0);
    const Vector scale = bones.PositionScale(bone);
    if (s > 0.001f)
    {
        Vector p1, p2;
        ReadStreamPairs(frame, streams, scale, p1, p2);
        position = p1 * (1.0f - s) + p2 * s;
    }
    else
    {
        ReadStreams(frame, streams, scale, position);
    }
    // Added once after the blend, which gives the same result as adding it to both frames.
    if (!delta)
        position += bones.Position(bone);
}

// Decodes a position and a rotation from one compressed block: position scales at byte 0, angle
// scales at byte 12, then six 16-bit stream offsets from byte 24, three for position and three for
// angles. LocalHierarchyStep uses it for the transform relative to the new parent.
void DecodeIkError(const CStudioRecord& compressed, int frame, float s, Vector& position, Quaternion& rotation)
{
    const Vector positionScale = compressed.GetVector(0);
    const Vector angleScale = compressed.GetVector(12);
    // Stream offsets count from the compressed record; 0 means no stream.
    auto stream = [&](int k) {
        const int offset = compressed.Short(24 + 2 * k);
        return offset > 0 ? compressed.At(offset) : CStudioRecord();
    };
    if (s > 0.0001f)
    {
        Vector p1, p2, a1, a2;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Cleared first, so an axis without a stream contributes 0 in both frames.
            p1[axis] = p2[axis] = a1[axis] = a2[axis] = 0.0f;
            if (const CStudioRecord ps = stream(axis))
                ReadValueStreamPair(frame, ps, positionScale[axis], p1[axis], p2[axis]);
            if (const CStudioRecord as = stream(3 + axis))
                ReadValueStreamPair(frame, as, angleScale[axis], a1[axis], a2[axis]);
        }
        // The position is blended linearly, but the angles become quaternions first, because
        // blending raw angles would go wrong where they wrap around.
        position = p1 * (1.0f - s) + p2 * s;
        Quaternion q1, q2;
        RadianAnglesToQuaternion(ToAngles(a1), q1);
        RadianAnglesToQuaternion(ToAngles(a2), q2);
        BlendQuaternions(q1, q2, s, rotation);
        return;
    }
    Vector a;
    for (int axis = 0; axis < 3; ++axis)
    {
        const CStudioRecord ps = stream(axis);
        const CStudioRecord as = stream(3 + axis);
        position[axis] = ps ? ReadValueStream(frame, ps, positionScale[axis]) : 0.0f;
        a[axis] = as ? ReadValueStream(frame, as, angleScale[axis]) : 0.0f;
    }
    RadianAnglesToQuaternion(ToAngles(a), rotation);
}

// Picks the evaluation by the kind of model: a merged one needs bone numbers mapped between its
// groups, a plain one uses its own numbers throughout.
void EvaluateAnimation(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations, const CStudioSeqDesc& seqdesc,
                       int sequence, int animation, float cycle, int boneMask)
{
    if (pStudioHdr->MergedModel())
    {
        EvaluateMergedAnimation(pStudioHdr, positions, rotations, seqdesc, sequence, animation, cycle, boneMask);
        return;
    }
    EvaluateAnimationIn(pStudioHdr, positions, rotations, seqdesc, sequence, animation, cycle, boneMask, false);
}

void EvaluateMergedAnimation(CStudioHdr* pStudioHdr, Vector* positions, Quaternion* rotations,
                             const CStudioSeqDesc& seqdesc, int sequence, int animation, float cycle, int boneMask)
{
    EvaluateAnimationIn(pStudioHdr, positions, rotations, seqdesc, sequence, animation, cycle, boneMask, true);
}

// Lays the coarse zero frames, stored with the description and so available without any cache
// block, over the pose. One stored frame is used as it is; several are placed span frames apart
// and joined by a spline. For a weight other than 1 the arrays must already hold a pose, since the
// result is blended with it.
void ApplyZeroFrameData(CStudioHdr* pStudioHdr, const PXOImage* pOwner, const PXOMergedGroup* pGroup,
                        const CStudioAnimDesc& desc, float frame, Vector* positions, Quaternion* rotations,
                        int boneMask, float weight)
{
    const int count = desc.ZeroFrameCount();
    const int span = desc.ZeroFrameSpan();
    if (desc.ZeroFrameOffset() == 0 || count <= 0)
        return;
    int i = 0, prev = 0, next = 0;
    float t = 0.0f;
    if (count != 1)
    {
        // Without a span the stored frames have no place in the animation.
        if (span <= 0)
            return;
        i = StudioTrunc(frame / float(span));
        if (i < 0)
            i = 0;
        if (i < count - 1)
        {
            // With span 10, 4 stored frames and frame 17, i is 1 and t is 0.7, with neighbours 0
            // and 2.
            t = StudioClamp01((frame - float(i * span)) / float(span));
        }
        else
        {
            // At or beyond the last stored frame, the final segment is used at its very end, so
            // the result rests on the last frame and no index runs past it.
            i = count - 2;
            t = 1.0f;
        }
        prev = i > 0 ? i - 1 : 0;
        next = i + 1 < count - 1 ? i + 1 : count - 1;
    }

    const CStudioBones bones(pOwner);
    const CStudioRecord data = desc.At(desc.ZeroFrameOffset());
    int64_t offset = 0;
    for (int local = 0; local < bones.Count(); ++local)
    {
        const int flags = bones.Flags(local);
        int bone = pGroup ? MapThrough(pGroup->boneMap, local) : local;
        // A bone that is absent or masked out is only marked as -1 and not skipped, because its
        // stored bytes still have to be counted.
        if (bone >= pStudioHdr->GetNumBones() || (bone >= 0 && !(pStudioHdr->BoneFlags(bone) & boneMask)))
            bone = -1;
        if (flags & BONE_HAS_SAVEFRAME_POS)
        {
            if (bone >= 0)
            {
                Vector p;
                if (count == 1)
                    p = ReadVector48(data, offset);
                else
                    HermiteSpline(ReadVector48(data, offset + 6 * prev), ReadVector48(data, offset + 6 * i),
                                  ReadVector48(data, offset + 6 * next), t, p);
                positions[bone] = weight == 1.0f ? p : positions[bone] + (p - positions[bone]) * weight;
            }
            // Each bone's stored frames lie together, so the step covers all of them: 5 frames of
            // 6 bytes move the offset by 30.
            offset += 6 * int64_t(count);
        }
        if (flags & (BONE_HAS_SAVEFRAME_ROT64 | BONE_HAS_SAVEFRAME_ROT32))
        {
            // The 64-bit form wins if both flags are set, and only one rotation per frame is
            // counted then.
            const bool wide = (flags & BONE_HAS_SAVEFRAME_ROT64) != 0;
            const int size = wide ? 8 : 4;
            auto read = [&](int k) {
                return wide ? ReadQuaternion64(data, offset + int64_t(size) * k)
                            : ReadQuaternion32(data, offset + int64_t(size) * k);
            };
            if (bone >= 0)
            {
                Quaternion q;
                if (count == 1)
                    q = read(0);
                else
                    HermiteSplineQuaternion(read(prev), read(i), read(next), t, q);
                if (weight == 1.0f)
                    rotations[bone] = q;
                else
                    BlendQuaternions(rotations[bone], q, weight, rotations[bone]);
            }
            offset += int64_t(size) * count;
        }
    }
}

// Computes the matrix of a bone and of those ancestors that lack one. The matrices and the
// computed list belong together and must be passed together from call to call, since a marked
// bone's matrix is used without being rebuilt.
void ComputeBoneChainTransforms(CStudioHdr* pStudioHdr, const Matrix3x4& root, const Vector* positions,
                                const Quaternion* rotations, int bone, Matrix3x4* matrices, CBoneBitList& computed)
{
    if (bone < 0 || bone >= pStudioHdr->GetNumBones())
        return;
    // Parents come before their bones, so the chain holds at most 128 bones.
    int chain[MAXSTUDIOBONES];
    int n = 0;
    // Climbs until it passes the root or meets a bone already computed. For bone 7 under 3 under
    // 0, the chain holds 7, 3, 0.
    for (int b = bone; b >= 0 && !computed.IsBoneMarked(b); b = pStudioHdr->BoneParent(b))
        chain[n++] = b;
    while (n > 0)
    {
        // Taken from the end of the chain, so 0 comes first, then 3, then 7, and each parent's
        // matrix is ready before its child needs it.
        const int b = chain[--n];
        Matrix3x4 local;
        QuaternionPositionToMatrix(rotations[b], positions[b], local);
        const int parent = pStudioHdr->BoneParent(b);
        ConcatenateTransforms(parent == -1 ? root : matrices[parent], local, matrices[b]);
        computed.MarkBone(b);
    }
}
