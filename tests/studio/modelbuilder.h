// Writes small compiled model images (and their animation blocks) from a description, for the
// studio runtime's tests, benchmark and fuzz seeds. Every offset is laid out the way the runtime
// reads it; the encoders are the inverses of the runtime's decoders.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "platform/public/ipxocache.h"

namespace studiotest
{
// Usage bits of every level of detail, so any bone mask selects the bone.
inline constexpr int kBoneUsedByAll = 0x0007ff00;

// Converts a float to IEEE half precision. The sign is taken first with signbit, so -0.0 becomes
// 0x8000, and sizes from 65504 up, infinity included, clamp to 0x7bff, the largest finite half.
// Example: 1.5 gives m = 0.75 and e = 1, so exponent is 15, mantissa is 512 and the result is
// 0x3e00.
inline uint16_t EncodeHalf(float f)
{
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    f = std::fabs(f);
    if (f == 0.0f)
        return sign;
    if (f >= 65504.0f)
        return uint16_t(sign | 0x7bff);
    int e;
    const float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
    // frexp puts m in [0.5, 1) while a half has its leading one before the point, hence e - 1; 15
    // is the exponent bias of the half format.
    int exponent = e - 1 + 15;
    // Below 2^-14 a half is subnormal and counts in steps of 2^-24, which is the factor 16777216.
    // A value that rounds up to 1024 gives 0x0400, which is the correct encoding of the smallest
    // normal half, so no carry is needed here.
    if (exponent <= 0)
        return uint16_t(sign | std::lround(f * 16777216.0f));
    long mantissa = std::lround((2.0f * m - 1.0f) * 1024.0f);
    // Rounding can fill the mantissa. 1.9998 gives 1023.8, which rounds to 1024 and would spill
    // into the exponent bits; carrying by hand turns it into exponent 16 and mantissa 0, which is
    // 2.0.
    if (mantissa == 1024)
    {
        mantissa = 0;
        ++exponent;
    }
    if (exponent >= 31)
        return uint16_t(sign | 0x7bff);
    return uint16_t(sign | (exponent << 10) | mantissa);
}

// Maps v to an integer code and clamps it to [lo, hi]. The clamp matters at the top of the range:
// with scale 32767.5 and bias 32768, v = 1 gives 65535.5, which rounds to 65536 and would wrap to
// 0 in 16 bits, while v = 0 gives 32768. The callers rely on it to keep a component inside its bit
// field.
inline long Quantise(float v, float scale, float bias, long lo, long hi)
{
    const long n = std::lround(v * scale + bias);
    return n < lo ? lo : (n > hi ? hi : n);
}

// Stores x and y in 16 bits and z in 15, with the sign of w in the top bit of the third word. The
// size of w is not stored and can come back only from the unit length, so q must be normalised.
inline std::array<uint16_t, 3> EncodeQuaternion48(const Quaternion& q)
{
    return {uint16_t(Quantise(q.x, 32767.5f, 32768.0f, 0, 65535)), uint16_t(Quantise(q.y, 32767.5f, 32768.0f, 0, 65535)),
            uint16_t(Quantise(q.z, 16383.5f, 16384.0f, 0, 32767) | (q.w < 0.0f ? 0x8000 : 0))};
}

// Leaves out the component of largest size and stores the other three in 15 bits each. In a unit
// quaternion these are at most about 0.7071 in size, and 0.7071 * 23168 + 16384 is about 32766, so
// the 15-bit range is used almost fully without clamping.
inline std::array<uint16_t, 3> EncodeQuaternion48S(const Quaternion& q)
{
    int largest = 0;
    for (int i = 1; i < 4; ++i)
    {
        // The strict comparison keeps the lower index on a tie, so equal components give a stable
        // choice.
        if (std::fabs(q[i]) > std::fabs(q[largest]))
            largest = i;
    }
    // The stored components follow the dropped one in cyclic order, so the index of the first one
    // is enough to identify all four. If component 3 is dropped, first is 0 and the order is 0, 1,
    // 2; if component 1 is dropped, it is 2, 3, 0.
    const int first = (largest + 1) & 3;
    std::array<uint16_t, 3> s;
    for (int k = 0; k < 3; ++k)
        s[size_t(k)] = uint16_t(Quantise(q[(first + k) & 3], 1.0f / 4.3162985e-5f, 16384.0f, 0, 32767));
    // The 15-bit codes leave the top bit of each word free. The high bit of first goes into word
    // 0, its low bit into word 1 and the sign of the dropped component into word 2. first = 2
    // therefore sets the top bit of word 0 and leaves that of word 1 clear.
    s[0] |= uint16_t((first >> 1) << 15);
    s[1] |= uint16_t((first & 1) << 15);
    s[2] |= uint16_t(q[largest] < 0.0f ? 0x8000 : 0);
    return s;
}

// Packs x into bits 0 to 20, y into 21 to 41, z into 42 to 62 and the sign of w into bit 63. Zero
// is code 1048576. The clamp to 0x1fffff stops a component of 1.0 from carrying into the field of
// its neighbour.
inline uint64_t EncodeQuaternion64(const Quaternion& q)
{
    const uint64_t x = uint64_t(Quantise(q.x, 1048576.5f, 1048576.0f, 0, 0x1fffff));
    const uint64_t y = uint64_t(Quantise(q.y, 1048576.5f, 1048576.0f, 0, 0x1fffff));
    const uint64_t z = uint64_t(Quantise(q.z, 1048576.5f, 1048576.0f, 0, 0x1fffff));
    return x | (y << 21) | (z << 42) | (q.w < 0.0f ? uint64_t(1) << 63 : 0);
}

// The coarsest packing: 11 bits for x from bit 0, 10 for y from bit 11, 10 for z from bit 21, and
// the sign of w in bit 31. x = 1 would give 2048 and is clamped to 2047.
inline uint32_t EncodeQuaternion32(const Quaternion& q)
{
    const uint32_t x = uint32_t(Quantise(q.x, 1024.0f, 1024.0f, 0, 2047));
    const uint32_t y = uint32_t(Quantise(q.y, 512.0f, 512.0f, 0, 1023));
    const uint32_t z = uint32_t(Quantise(q.z, 512.0f, 512.0f, 0, 1023));
    return x | (y << 11) | (z << 21) | (q.w < 0.0f ? 0x80000000u : 0u);
}

// One run of a value stream: total frames, the first values.size() of them stored.
struct Run
{
    int total;
    std::vector<int16_t> values;
};

// The words of a stream; a closing run of total 0 ends it.
inline std::vector<uint16_t> StreamWords(const std::vector<Run>& runs)
{
    std::vector<uint16_t> words;
    for (const Run& run : runs)
    {
        // The low byte holds the number of stored values and the high byte the number of frames
        // covered, so a run of 10 frames with 3 values starts with 0x0a03. Both counts must stay
        // below 256: a 256th value would set a bit of the frame count, and a larger total loses
        // its high bits.
        words.push_back(uint16_t(run.values.size() | (size_t(run.total) << 8)));
        for (int16_t v : run.values)
            words.push_back(uint16_t(v));
    }
    words.push_back(0);
    return words;
}

// One value per frame, stored as value / scale.
inline std::vector<uint16_t> FrameStream(const std::vector<float>& values, float scale)
{
    // All values go into one run whose total equals its stored count, which limits this helper to
    // 255 frames. With values 1 and 2 and scale 0.5 the words are 0x0202, 2, 4, 0. scale must not
    // be zero, and each quotient must fit in a signed 16-bit word.
    Run run{int(values.size()), {}};
    for (float v : values)
        run.values.push_back(int16_t(std::lround(v / scale)));
    return StreamWords({run});
}

struct BoneDef
{
    int parent = -1;
    Vector position;
    Quaternion rotation = kIdentityQuaternion;
    // Written separately from rotation and not derived from it, so changing one without the other
    // gives a bone whose two rotations disagree. AnglesQuaternion computes the quaternion that
    // belongs to a set of angles.
    RadianAngles angles;  // the same rotation as Euler angles
    Vector positionScale = Vector(1, 1, 1);
    Vector angleScale = Vector(1, 1, 1);
    Quaternion alignment = kIdentityQuaternion;
    int flags = kBoneUsedByAll;
    int contents = 0;
};

// One bone's record of a bone-animation chain.
struct AnimRecord
{
    // Stored in one byte, and 255 is the number WriteRecords uses to mark an empty chain.
    int bone = 0;
    // Selects what WriteRecords emits; data whose bit is clear is ignored. For rotation 0x02 wins
    // over 0x20, which wins over 0x08, and for position 0x01 wins over 0x04.
    int flags = 0;
    Quaternion rotation = kIdentityQuaternion;         // 0x02 and 0x20
    Vector position;                                   // 0x01
    std::array<std::vector<uint16_t>, 3> rotationStreams;  // 0x08; an empty stream is absent
    std::array<std::vector<uint16_t>, 3> positionStreams;  // 0x04
};

// One bone of a frame-based section.
struct FrameBone
{
    // Constant data: 0x02 and 0x40 write constRotation in the 48 and 48S packing, 0x01 and 0x20
    // write constPosition as half or full floats. Data per frame: 0x08 and 0x80 write rotations in
    // the same two packings, 0x04 and 0x10 write positions as half or full floats.
    int flags = 0;
    Quaternion constRotation = kIdentityQuaternion;
    Vector constPosition;
    std::vector<Quaternion> rotations;  // one per frame
    // When a bit for per-frame data is set, the matching list needs at least SectionDef::frames
    // entries, because WriteFrameSection indexes it by frame without a check.
    std::vector<Vector> positions;
};

// The flags of the owning animation decide which list is used: with 0x40 set it is frameBones and
// frames, otherwise records.
struct SectionDef
{
    int block = 0;  // 0 inside the image, -1 none, else an animation block
    std::vector<AnimRecord> records;
    std::vector<FrameBone> frameBones;  // one per model bone, for frame-based animations
    int frames = 0;                     // frames stored in a frame-based section
};

struct IkErrorFrame
{
    Vector position;
    Quaternion rotation = kIdentityQuaternion;
};

// Position streams x, y, z then angle streams x, y, z; an empty stream is absent.
struct CompressedError
{
    Vector positionScale = Vector(1, 1, 1);
    Vector angleScale = Vector(1, 1, 1);
    std::array<std::vector<uint16_t>, 6> streams;
};

struct IkRuleDef
{
    int type = 2;
    int chain = 0;
    int bone = -1;
    int slot = 0;
    float height = 0, radius = 0, floor = 0;
    float start = 0, peak = 0, tail = 1, end = 1;
    float drop = 0, top = 0;
    int firstFrame = 0;
    // Uncompressed error, written when the list is not empty. It is independent of compressed
    // below, and a rule may carry both.
    std::vector<IkErrorFrame> errors;
    bool compressed = false;
    CompressedError compressedError;
    std::string attachmentName;
};

struct CompactIkRuleDef
{
    int chain = 0;
    int slot = 0;
    float start = 0, peak = 0, tail = 1, end = 1;
};

// The error record is written even when all its streams are empty; its stream offsets are then 0.
struct LocalHierarchyDef
{
    int bone = 0;
    int newParent = 0;
    float start = 0, peak = 0, tail = 1, end = 1;
    int firstFrame = 0;
    CompressedError error;
};

struct AnimDef
{
    std::string name = "idle";
    float fps = 30.0f;
    int flags = 0;
    int frameCount = 1;
    // Without sectionFrames, sections[0] holds all the data; no sections at all means none.
    int sectionFrames = 0;
    std::vector<SectionDef> sections;
    int zeroFrameSpan = 0;
    int zeroFrameCount = 0;
    std::map<int, std::vector<Vector>> zeroPositions;      // by bone, for bones with 0x200000
    std::map<int, std::vector<Quaternion>> zeroRotations;  // by bone, for bones with 0x400000 or 0x800000
    std::vector<IkRuleDef> ikRules;
    int ikRuleBlock = 0;  // the rules live in this animation block when it is not 0
    std::vector<CompactIkRuleDef> compactIkRules;
    std::vector<LocalHierarchyDef> localHierarchy;
};

struct AutoLayerDef
{
    int sequence = 0;
    int poseParameter = -1;
    int flags = 0;
    float start = 0, peak = 0, tail = 0, end = 0;
};

struct IkLockDef
{
    int chain = 0;
    float positionWeight = 1.0f;
    float localRotationWeight = 0.0f;
};

struct SeqDef
{
    int flags = 0;
    Vector boxMin, boxMax;
    int gridSize[2] = {1, 1};
    int gridPoseParameter[2] = {-1, -1};
    float gridStart[2] = {0, 0};
    float gridEnd[2] = {1, 1};
    // Written as given, without a check against gridSize, so the caller must supply gridSize[0] *
    // gridSize[1] entries.
    std::vector<int> grid = {0};     // animation per cell, row by row
    std::vector<float> boneWeights;  // empty: 1 for every bone
    std::vector<float> poseKeys;
    std::vector<AutoLayerDef> autoLayers;
    std::vector<IkLockDef> ikLocks;
    // Stored as given; it is not derived from the rules of the animations in the grid.
    int ikRuleCount = 0;
    int cyclePoseParameter = -1;
};

struct PoseParamDef
{
    float start = 0, end = 1, loop = 0;
};

struct FlexControllerDef
{
    int globalIndex = -1;
    float min = 0, max = 1;
};

// One instruction of a flex rule, eight bytes in the image. The operand is raw bits: Const copies
// the bit pattern of the float, so Const(1.0f) has operand 0x3f800000, while Index stores an
// integer.
struct FlexOp
{
    int code;
    uint32_t operand;

    static FlexOp Const(float f)
    {
        FlexOp op{1, 0};
        std::memcpy(&op.operand, &f, 4);
        return op;
    }
    static FlexOp Index(int code, int i) { return FlexOp{code, uint32_t(i)}; }
};

struct FlexRuleDef
{
    int flexDesc = 0;
    std::vector<FlexOp> ops;
};

struct AttachmentDef
{
    int flags = 0;
    int bone = 0;
    Matrix3x4 local = Matrix3x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
};

struct IkChainDef
{
    int thigh = 0, knee = 1, foot = 2;
    Vector kneeDirection;
};

struct ModelDef
{
    std::string name = "testmodel";
    Vector hullMin, hullMax, viewMin, viewMax;
    std::vector<BoneDef> bones;
    std::vector<AnimDef> anims;
    std::vector<SeqDef> sequences;
    std::vector<AttachmentDef> attachments;
    int flexDescCount = 0;
    std::vector<FlexControllerDef> flexControllers;
    std::vector<std::string> flexControllerNames;  // by controller; missing or empty: no name
    std::vector<FlexRuleDef> flexRules;
    std::vector<IkChainDef> ikChains;
    std::vector<PoseParamDef> poseParameters;
    int contents = 0;
    int includeModelCount = 0;
    bool linearBones = false;
};

// The result of BuildModel. blocks is keyed by block number; there is no key 0, because block 0
// means data inside image.
struct BuiltModel
{
    std::vector<uint8_t> image;
    std::map<int, std::vector<uint8_t>> blocks;
};

// A growing byte buffer addressed by offsets. Offsets are used instead of pointers because any
// Reserve or Append call may move the storage. Space must be reserved before it is written, since
// the Put methods check no bounds.
class CImageWriter
{
public:
    int Size() const { return int(bytes.size()); }
    // Pads to the alignment, then adds n zero bytes and returns their start. At size 10,
    // Reserve(6) pads to 12, returns 12 and leaves the size at 18. The zero fill is relied on:
    // fields that are not set, such as the offset of absent data, read as 0. Reserve(0) just
    // returns the aligned end.
    int Reserve(int n, int align = 4)
    {
        while (bytes.size() % size_t(align))
            bytes.push_back(0);
        const int at = Size();
        bytes.resize(bytes.size() + size_t(n));
        return at;
    }
    // Copies the bytes of value, so at need not be aligned for T; a 64-bit quaternion may sit on a
    // 2-byte boundary. T must be trivially copyable.
    template <class T>
    void Put(int at, const T& value)
    {
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    void PutInt(int at, int v) { Put<int32_t>(at, v); }
    // Keeps the low 16 bits. Distances between records and offsets to streams pass through here,
    // so they must stay below 32768.
    void PutShort(int at, int v) { Put<int16_t>(at, int16_t(v)); }
    void PutFloat(int at, float v) { Put<float>(at, v); }
    void PutVector(int at, const Vector& v) { Put<Vector>(at, v); }
    void PutQuaternion(int at, const Quaternion& q) { Put<Quaternion>(at, q); }
    void PutVector48(int at, const Vector& v)
    {
        for (int i = 0; i < 3; ++i)
            Put<uint16_t>(at + 2 * i, EncodeHalf(v[i]));
    }
    void PutShorts(int at, const std::array<uint16_t, 3>& s)
    {
        for (int i = 0; i < 3; ++i)
            Put<uint16_t>(at + 2 * i, s[size_t(i)]);
    }
    int AppendWords(const std::vector<uint16_t>& words)
    {
        const int at = Reserve(int(words.size()) * 2, 2);
        for (size_t i = 0; i < words.size(); ++i)
            Put<uint16_t>(at + int(2 * i), words[i]);
        return at;
    }
    // Copies the terminating zero as well. Strings are packed without alignment, so the size may
    // be odd afterwards and the next Reserve has to restore the alignment it needs.
    int AppendString(const std::string& s)
    {
        const int at = Reserve(int(s.size()) + 1, 1);
        std::memcpy(bytes.data() + at, s.c_str(), s.size() + 1);
        return at;
    }

    std::vector<uint8_t> bytes;
};

// Appends streams after a block of three stream offsets at blockAt; offsets count from the block.
inline void WriteStreamBlock(CImageWriter& w, int blockAt, const std::vector<uint16_t>* streams, int count, int base = -1)
{
    // By default offsets count from the table itself. WriteCompressedError passes the start of its
    // record instead, because its table lies 24 bytes inside that record.
    if (base < 0)
        base = blockAt;
    for (int k = 0; k < count; ++k)
    {
        // The slot keeps the 0 from Reserve, which marks the stream as absent.
        if (streams[k].empty())
            continue;
        const int at = w.AppendWords(streams[k]);
        w.PutShort(blockAt + 2 * k, at - base);
    }
}

// Writes a linked chain and returns the offset of its first record in w. Each record is a
// four-byte header (bone, flags, 16-bit distance to the next record), then the rotation and
// position data, then its streams.
inline int WriteRecords(CImageWriter& w, const std::vector<AnimRecord>& records)
{
    int first = -1, previous = -1;
    for (const AnimRecord& r : records)
    {
        // The fixed part must be sized exactly before it is reserved, because the streams are
        // appended right behind it. The tests here must match those that write the data below.
        // Flags 0x09, streamed rotation and constant position, give 4 + 6 + 6 = 16 bytes.
        int size = 4;
        if (r.flags & 0x02)
            size += 6;
        else if (r.flags & 0x20)
            size += 8;
        else if (r.flags & 0x08)
            size += 6;
        if (r.flags & 0x01)
            size += 6;
        else if (r.flags & 0x04)
            size += 6;
        const int at = w.Reserve(size, 2);
        w.Put<uint8_t>(at, uint8_t(r.bone));
        w.Put<uint8_t>(at + 1, uint8_t(r.flags));
        int cursor = at + 4;
        int rotationBlock = -1, positionBlock = -1;
        if (r.flags & 0x02)
            w.PutShorts(cursor, EncodeQuaternion48(r.rotation)), cursor += 6;
        else if (r.flags & 0x20)
            w.Put<uint64_t>(cursor, EncodeQuaternion64(r.rotation)), cursor += 8;
        else if (r.flags & 0x08)
            rotationBlock = cursor, cursor += 6;
        if (r.flags & 0x01)
            w.PutVector48(cursor, r.position);
        else if (r.flags & 0x04)
            positionBlock = cursor;
        // Streams are written after the whole fixed part is filled. For a record at 100 with flags
        // 0x08, the table is at 104 and the record ends at 110, so the first stream present gets
        // offset 6.
        if (rotationBlock >= 0)
            WriteStreamBlock(w, rotationBlock, r.rotationStreams.data(), 3);
        if (positionBlock >= 0)
            WriteStreamBlock(w, positionBlock, r.positionStreams.data(), 3);
        // The distance is known once the following record has been placed, after the streams of
        // the previous one, so it is patched in afterwards. The last record keeps 0, which ends
        // the chain.
        if (previous >= 0)
            w.PutShort(previous + 2, at - previous);
        if (first < 0)
            first = at;
        previous = at;
    }
    if (first < 0)
    {
        // An empty chain: one record for a bone no model has.
        first = w.Reserve(4, 2);
        w.Put<uint8_t>(first, 255);
    }
    return first;
}

// Writes a section as a 24-byte header, one flag byte per bone, the constant data, then the
// frames, and returns its start in w. frameBones must not have more than nBones entries: the flag
// bytes and frameLength cover the bones of the model, while the data loops visit each entry.
inline int WriteFrameSection(CImageWriter& w, const SectionDef& s, int nBones)
{
    const int at = w.Reserve(24 + nBones);
    int frameLength = 0;
    for (int b = 0; b < nBones && b < int(s.frameBones.size()); ++b)
    {
        const int f = s.frameBones[size_t(b)].flags;
        w.Put<uint8_t>(at + 24 + b, uint8_t(f));
        // Bytes one frame takes over all bones. A bone with flags 0x0c takes 6 + 6 and one with
        // 0x10 takes 12, so together they make a frame of 24 bytes. The writes in the frame loop
        // must add up to the same number.
        frameLength += ((f & 0x08) ? 6 : 0) + ((f & 0x80) ? 6 : 0) + ((f & 0x04) ? 6 : 0) + ((f & 0x10) ? 12 : 0);
    }
    // Only finds the aligned position after the flag bytes. With a section at 0 and 3 bones the
    // flags end at 27, so the constants start at 28.
    const int constants = w.Reserve(0);
    for (const FrameBone& fb : s.frameBones)
    {
        if (fb.flags & 0x02)
            w.PutShorts(w.Reserve(6, 2), EncodeQuaternion48(fb.constRotation));
        if (fb.flags & 0x40)
            w.PutShorts(w.Reserve(6, 2), EncodeQuaternion48S(fb.constRotation));
        if (fb.flags & 0x01)
            w.PutVector48(w.Reserve(6, 2), fb.constPosition);
        if (fb.flags & 0x20)
            w.PutVector(w.Reserve(12, 2), fb.constPosition);
    }
    const int frames = w.Reserve(frameLength * s.frames);
    int cursor = frames;
    // Data is interleaved by frame, then by bone, with rotation before position. Frame f thus
    // starts at frames + f * frameLength, which lets a frame be reached without reading the ones
    // before it.
    for (int f = 0; f < s.frames; ++f)
    {
        for (const FrameBone& fb : s.frameBones)
        {
            if (fb.flags & 0x08)
                w.PutShorts(cursor, EncodeQuaternion48(fb.rotations[size_t(f)])), cursor += 6;
            if (fb.flags & 0x80)
                w.PutShorts(cursor, EncodeQuaternion48S(fb.rotations[size_t(f)])), cursor += 6;
            if (fb.flags & 0x04)
                w.PutVector48(cursor, fb.positions[size_t(f)]), cursor += 6;
            if (fb.flags & 0x10)
                w.PutVector(cursor, fb.positions[size_t(f)]), cursor += 12;
        }
    }
    w.PutInt(at, constants - at);
    w.PutInt(at + 4, frames - at);
    w.PutInt(at + 8, frameLength);
    return at;
}

// A compressed error record at a new place of w.
inline int WriteCompressedError(CImageWriter& w, const CompressedError& e)
{
    // Two 12-byte scales and six 16-bit stream offsets. The streams follow directly, so the first
    // one present has offset 36.
    const int at = w.Reserve(36);
    w.PutVector(at, e.positionScale);
    w.PutVector(at + 12, e.angleScale);
    WriteStreamBlock(w, at + 24, e.streams.data(), 6, at);
    return at;
}

// Reserves the header and all fixed-size tables first, then appends the variable-length data and
// patches its offset into the record that owns it. Offsets within the image count from the owning
// record, or from the header for the tables; offsets into an animation block count from the start
// of that block.
inline BuiltModel BuildModel(const ModelDef& def)
{
    BuiltModel built;
    CImageWriter w;
    const int nBones = int(def.bones.size());
    // The first reservation, so header is 0 and the header fields below can be written at plain
    // offsets.
    const int header = w.Reserve(408);
    // Copying at most 63 bytes leaves a zero byte behind a long name, so it stays terminated.
    std::memcpy(w.bytes.data() + 12, def.name.c_str(), def.name.size() < 63 ? def.name.size() : 63);
    w.PutVector(104, def.hullMin);
    w.PutVector(116, def.hullMax);
    w.PutVector(128, def.viewMin);
    w.PutVector(140, def.viewMax);
    w.PutInt(260, def.flexDescCount);
    w.PutInt(332, def.contents);
    w.PutInt(336, def.includeModelCount);

    // The offset is written even for an empty table and then equals the start of whatever comes
    // next. With 2 bones the bone table starts at 408 and the animation table at 408 + 2 * 216 =
    // 840.
    auto table = [&](int countField, int offsetField, int count, int stride) {
        w.PutInt(countField, count);
        const int at = w.Reserve(count * stride);
        w.PutInt(offsetField, at - header);
        return at;
    };
    // No other data may be appended between the rows of a table, since records are found as start
    // + stride * index. This is why all tables are reserved before any record is filled.
    const int bones = table(156, 160, nBones, 216);
    const int anims = table(180, 184, int(def.anims.size()), 100);
    const int seqs = table(188, 192, int(def.sequences.size()), 212);
    const int attachments = table(240, 244, int(def.attachments.size()), 92);
    const int controllers = table(268, 272, int(def.flexControllers.size()), 20);
    const int rules = table(276, 280, int(def.flexRules.size()), 12);
    const int chains = table(284, 288, int(def.ikChains.size()), 16);
    const int poses = table(300, 304, int(def.poseParameters.size()), 20);

    for (int b = 0; b < nBones; ++b)
    {
        const BoneDef& bone = def.bones[size_t(b)];
        const int at = bones + 216 * b;
        w.PutInt(at + 4, bone.parent);
        w.PutVector(at + 32, bone.position);
        w.PutQuaternion(at + 44, bone.rotation);
        w.Put<RadianAngles>(at + 60, bone.angles);
        w.PutVector(at + 72, bone.positionScale);
        w.PutVector(at + 84, bone.angleScale);
        w.PutQuaternion(at + 144, bone.alignment);
        w.PutInt(at + 160, bone.flags);
        w.PutInt(at + 180, bone.contents);
    }
    // Adds a second copy of the bone data, one array per field instead of one record per bone. The
    // header leads to a 20-byte record, which leads to a 40-byte table of array offsets. Both
    // copies come from the same BoneDef, so they agree.
    if (def.linearBones && nBones)
    {
        const int extra = w.Reserve(20);
        w.PutInt(400, extra - header);
        const int linear = w.Reserve(40);
        w.PutInt(extra + 16, linear - extra);
        auto array = [&](int field, int elementSize, auto&& put) {
            const int at = w.Reserve(elementSize * nBones);
            w.PutInt(linear + field, at - linear);
            for (int b = 0; b < nBones; ++b)
                put(at + elementSize * b, def.bones[size_t(b)]);
        };
        array(4, 4, [&](int at, const BoneDef& bone) { w.PutInt(at, bone.flags); });
        array(12, 12, [&](int at, const BoneDef& bone) { w.PutVector(at, bone.position); });
        array(16, 16, [&](int at, const BoneDef& bone) { w.PutQuaternion(at, bone.rotation); });
        array(20, 12, [&](int at, const BoneDef& bone) { w.Put<RadianAngles>(at, bone.angles); });
        array(28, 12, [&](int at, const BoneDef& bone) { w.PutVector(at, bone.positionScale); });
        array(32, 12, [&](int at, const BoneDef& bone) { w.PutVector(at, bone.angleScale); });
        array(36, 16, [&](int at, const BoneDef& bone) { w.PutQuaternion(at, bone.alignment); });
    }

    // Starts from a copy of what the block already holds, so sections and rules from several
    // animations can share one block. The caller has to store the bytes back into built.blocks, or
    // the additions are lost.
    auto blockWriter = [&](int block) -> CImageWriter {
        CImageWriter b;
        b.bytes = built.blocks[block];
        return b;
    };
    // Section data: (block, offset) with the offset from the description for block 0.
    auto writeSection = [&](const AnimDef& anim, const SectionDef& s, int desc) -> std::pair<int, int> {
        if (s.block == -1)
            return {-1, 0};
        CImageWriter blockBytes;
        // The comma expression fills blockBytes and yields it, so target refers either to the
        // image or to the local copy of the block.
        CImageWriter& target = s.block == 0 ? w : (blockBytes = blockWriter(s.block), blockBytes);
        const int at = (anim.flags & 0x40) ? WriteFrameSection(target, s, nBones) : WriteRecords(target, s.records);
        if (s.block != 0)
        {
            built.blocks[s.block] = target.bytes;
            // The offset counts from the start of the block: a section added to a block that
            // already holds 40 bytes gets offset 40.
            return {s.block, at};
        }
        return {0, at - desc};
    };

    for (size_t a = 0; a < def.anims.size(); ++a)
    {
        const AnimDef& anim = def.anims[a];
        const int desc = anims + 100 * int(a);
        // A negative distance, leading from the description back to the header. For the first
        // animation of a model without bones it is -408.
        w.PutInt(desc, header - desc);
        w.PutInt(desc + 4, w.AppendString(anim.name) - desc);
        w.PutFloat(desc + 8, anim.fps);
        w.PutInt(desc + 12, anim.flags);
        w.PutInt(desc + 16, anim.frameCount);
        w.PutInt(desc + 84, anim.sectionFrames);
        // A sectioned animation gets a table of (block, offset) pairs. It is reserved before the
        // sections are written, so its entries stay together while the section data is appended
        // behind them.
        if (anim.sectionFrames > 0)
        {
            const int sections = w.Reserve(8 * int(anim.sections.size()));
            w.PutInt(desc + 80, sections - desc);
            for (size_t s = 0; s < anim.sections.size(); ++s)
            {
                const auto [block, offset] = writeSection(anim, anim.sections[s], desc);
                w.PutInt(sections + 8 * int(s), block);
                w.PutInt(sections + 8 * int(s) + 4, offset);
            }
        }
        else if (anim.sections.empty())
        {
            // Block -1 marks an animation without data; leaving the field at 0 would point into
            // the image.
            w.PutInt(desc + 52, -1);
        }
        else
        {
            const auto [block, offset] = writeSection(anim, anim.sections[0], desc);
            w.PutInt(desc + 52, block);
            w.PutInt(desc + 56, offset);
        }

        w.Put<int16_t>(desc + 88, int16_t(anim.zeroFrameSpan));
        w.Put<int16_t>(desc + 90, int16_t(anim.zeroFrameCount));
        // If either map has an entry, each bone with one of the flags below needs its own entry in
        // the matching map, since at() throws for a missing key. The number of values per bone is
        // not compared with zeroFrameCount.
        if (!anim.zeroPositions.empty() || !anim.zeroRotations.empty())
        {
            // The name written earlier can leave an odd size, so the start is aligned to 2 here.
            // The data then follows without gaps or per-bone offsets, in bone order and positions
            // before rotations; its place can be found only by adding up the sizes of the bones
            // before it.
            const int zero = w.Reserve(0, 2);
            w.PutInt(desc + 92, zero - desc);
            for (int b = 0; b < nBones; ++b)
            {
                const int flags = def.bones[size_t(b)].flags;
                if (flags & 0x200000)
                {
                    for (const Vector& p : anim.zeroPositions.at(b))
                        w.PutVector48(w.Reserve(6, 2), p);
                }
                if (flags & 0x400000)
                {
                    for (const Quaternion& q : anim.zeroRotations.at(b))
                        w.Put<uint64_t>(w.Reserve(8, 2), EncodeQuaternion64(q));
                }
                else if (flags & 0x800000)
                {
                    for (const Quaternion& q : anim.zeroRotations.at(b))
                        w.Put<uint32_t>(w.Reserve(4, 2), EncodeQuaternion32(q));
                }
            }
        }

        // Both kinds of rule share one count field, which takes the longer length. An animation
        // that fills both lists should give them equal lengths.
        const int nRules = int(anim.ikRules.size() > anim.compactIkRules.size() ? anim.ikRules.size()
                                                                                 : anim.compactIkRules.size());
        w.PutInt(desc + 60, nRules);
        if (!anim.ikRules.empty())
        {
            CImageWriter blockBytes;
            CImageWriter& target = anim.ikRuleBlock == 0 ? w : (blockBytes = blockWriter(anim.ikRuleBlock), blockBytes);
            const int at = target.Reserve(152 * int(anim.ikRules.size()));
            for (size_t r = 0; r < anim.ikRules.size(); ++r)
            {
                const IkRuleDef& rule = anim.ikRules[r];
                const int rec = at + 152 * int(r);
                target.PutInt(rec + 4, rule.type);
                target.PutInt(rec + 8, rule.chain);
                target.PutInt(rec + 12, rule.bone);
                target.PutInt(rec + 16, rule.slot);
                target.PutFloat(rec + 20, rule.height);
                target.PutFloat(rec + 24, rule.radius);
                target.PutFloat(rec + 28, rule.floor);
                target.PutInt(rec + 68, rule.firstFrame);
                target.PutFloat(rec + 76, rule.start);
                target.PutFloat(rec + 80, rule.peak);
                target.PutFloat(rec + 84, rule.tail);
                target.PutFloat(rec + 88, rule.end);
                target.PutFloat(rec + 100, rule.drop);
                target.PutFloat(rec + 104, rule.top);
                if (!rule.errors.empty())
                {
                    // Errors and names are appended to the same target as the rules, and their
                    // offsets count from the rule record. They therefore hold in the image and in
                    // a block alike.
                    const int errors = target.Reserve(28 * int(rule.errors.size()));
                    for (size_t e = 0; e < rule.errors.size(); ++e)
                    {
                        target.PutVector(errors + 28 * int(e), rule.errors[e].position);
                        target.PutQuaternion(errors + 28 * int(e) + 12, rule.errors[e].rotation);
                    }
                    target.PutInt(rec + 72, errors - rec);
                }
                if (rule.compressed)
                    target.PutInt(rec + 60, WriteCompressedError(target, rule.compressedError) - rec);
                if (!rule.attachmentName.empty())
                    target.PutInt(rec + 120, target.AppendString(rule.attachmentName) - rec);
            }
            // The two places have separate fields: offset 64 holds a distance from the description
            // for rules in the image, and offset 68 a position within the block.
            if (anim.ikRuleBlock == 0)
            {
                w.PutInt(desc + 64, at - desc);
            }
            else
            {
                built.blocks[anim.ikRuleBlock] = target.bytes;
                w.PutInt(desc + 68, at);
            }
        }
        // The compact rules go into the image even when the full rules live in an animation block.
        // Their times are stored as half floats, which brings a rule down to 12 bytes.
        if (!anim.compactIkRules.empty())
        {
            const int at = w.Reserve(12 * int(anim.compactIkRules.size()));
            w.PutInt(desc + 28, at - desc);
            for (size_t r = 0; r < anim.compactIkRules.size(); ++r)
            {
                const CompactIkRuleDef& rule = anim.compactIkRules[r];
                const int rec = at + 12 * int(r);
                w.PutShort(rec, rule.chain);
                w.PutShort(rec + 2, rule.slot);
                w.Put<uint16_t>(rec + 4, EncodeHalf(rule.start));
                w.Put<uint16_t>(rec + 6, EncodeHalf(rule.peak));
                w.Put<uint16_t>(rec + 8, EncodeHalf(rule.tail));
                w.Put<uint16_t>(rec + 10, EncodeHalf(rule.end));
            }
        }
        if (!anim.localHierarchy.empty())
        {
            const int at = w.Reserve(48 * int(anim.localHierarchy.size()));
            w.PutInt(desc + 72, int(anim.localHierarchy.size()));
            w.PutInt(desc + 76, at - desc);
            for (size_t r = 0; r < anim.localHierarchy.size(); ++r)
            {
                const LocalHierarchyDef& lh = anim.localHierarchy[r];
                const int rec = at + 48 * int(r);
                w.PutInt(rec, lh.bone);
                w.PutInt(rec + 4, lh.newParent);
                w.PutFloat(rec + 8, lh.start);
                w.PutFloat(rec + 12, lh.peak);
                w.PutFloat(rec + 16, lh.tail);
                w.PutFloat(rec + 20, lh.end);
                w.PutInt(rec + 24, lh.firstFrame);
                // The error data is appended behind the whole table reserved above, so the 48-byte
                // records stay contiguous.
                w.PutInt(rec + 28, WriteCompressedError(w, lh.error) - rec);
            }
        }
    }

    for (size_t s = 0; s < def.sequences.size(); ++s)
    {
        const SeqDef& seq = def.sequences[s];
        const int rec = seqs + 212 * int(s);
        w.PutInt(rec + 12, seq.flags);
        w.PutVector(rec + 32, seq.boxMin);
        w.PutVector(rec + 44, seq.boxMax);
        for (int axis = 0; axis < 2; ++axis)
        {
            w.PutInt(rec + 68 + 4 * axis, seq.gridSize[axis]);
            w.PutInt(rec + 76 + 4 * axis, seq.gridPoseParameter[axis]);
            w.PutFloat(rec + 84 + 4 * axis, seq.gridStart[axis]);
            w.PutFloat(rec + 92 + 4 * axis, seq.gridEnd[axis]);
        }
        const int grid = w.Reserve(2 * int(seq.grid.size()), 2);
        for (size_t c = 0; c < seq.grid.size(); ++c)
            w.PutShort(grid + 2 * int(c), seq.grid[c]);
        w.PutInt(rec + 60, grid - rec);
        // An odd number of grid cells ends on a 2-byte boundary; the default alignment of Reserve
        // pads it before the float weights.
        const int weights = w.Reserve(4 * nBones);
        // A list that is not empty needs one weight for each bone, because it is indexed without a
        // check.
        for (int b = 0; b < nBones; ++b)
            w.PutFloat(weights + 4 * b, seq.boneWeights.empty() ? 1.0f : seq.boneWeights[size_t(b)]);
        w.PutInt(rec + 156, weights - rec);
        if (!seq.poseKeys.empty())
        {
            const int keys = w.Reserve(4 * int(seq.poseKeys.size()));
            for (size_t k = 0; k < seq.poseKeys.size(); ++k)
                w.PutFloat(keys + 4 * int(k), seq.poseKeys[k]);
            w.PutInt(rec + 160, keys - rec);
        }
        w.PutInt(rec + 144, seq.ikRuleCount);
        w.PutInt(rec + 180, seq.cyclePoseParameter);
        if (!seq.autoLayers.empty())
        {
            const int layers = w.Reserve(24 * int(seq.autoLayers.size()));
            w.PutInt(rec + 148, int(seq.autoLayers.size()));
            w.PutInt(rec + 152, layers - rec);
            for (size_t l = 0; l < seq.autoLayers.size(); ++l)
            {
                const AutoLayerDef& layer = seq.autoLayers[l];
                const int at = layers + 24 * int(l);
                w.PutShort(at, layer.sequence);
                w.PutShort(at + 2, layer.poseParameter);
                w.PutInt(at + 4, layer.flags);
                w.PutFloat(at + 8, layer.start);
                w.PutFloat(at + 12, layer.peak);
                w.PutFloat(at + 16, layer.tail);
                w.PutFloat(at + 20, layer.end);
            }
        }
        if (!seq.ikLocks.empty())
        {
            const int locks = w.Reserve(32 * int(seq.ikLocks.size()));
            w.PutInt(rec + 164, int(seq.ikLocks.size()));
            w.PutInt(rec + 168, locks - rec);
            for (size_t l = 0; l < seq.ikLocks.size(); ++l)
            {
                w.PutInt(locks + 32 * int(l), seq.ikLocks[l].chain);
                w.PutFloat(locks + 32 * int(l) + 4, seq.ikLocks[l].positionWeight);
                w.PutFloat(locks + 32 * int(l) + 8, seq.ikLocks[l].localRotationWeight);
            }
        }
    }

    for (size_t a = 0; a < def.attachments.size(); ++a)
    {
        const int rec = attachments + 92 * int(a);
        w.PutInt(rec + 4, def.attachments[a].flags);
        w.PutInt(rec + 8, def.attachments[a].bone);
        w.Put<Matrix3x4>(rec + 12, def.attachments[a].local);
    }
    for (size_t c = 0; c < def.flexControllers.size(); ++c)
    {
        const int rec = controllers + 20 * int(c);
        w.PutInt(rec + 8, def.flexControllers[c].globalIndex);
        w.PutFloat(rec + 12, def.flexControllers[c].min);
        w.PutFloat(rec + 16, def.flexControllers[c].max);
        // A controller without a name keeps offset 0 in its name field.
        if (c < def.flexControllerNames.size() && !def.flexControllerNames[c].empty())
            w.PutInt(rec + 4, w.AppendString(def.flexControllerNames[c]) - rec);
    }
    for (size_t r = 0; r < def.flexRules.size(); ++r)
    {
        const FlexRuleDef& rule = def.flexRules[r];
        const int rec = rules + 12 * int(r);
        const int ops = w.Reserve(8 * int(rule.ops.size()));
        w.PutInt(rec, rule.flexDesc);
        w.PutInt(rec + 4, int(rule.ops.size()));
        w.PutInt(rec + 8, ops - rec);
        for (size_t o = 0; o < rule.ops.size(); ++o)
        {
            w.PutInt(ops + 8 * int(o), rule.ops[o].code);
            w.Put<uint32_t>(ops + 8 * int(o) + 4, rule.ops[o].operand);
        }
    }
    for (size_t c = 0; c < def.ikChains.size(); ++c)
    {
        const IkChainDef& chain = def.ikChains[c];
        const int rec = chains + 16 * int(c);
        // Three links of 28 bytes for thigh, knee and foot, in that order. The knee direction is
        // stored in the thigh link, and the other two hold just their bone.
        const int links = w.Reserve(3 * 28);
        w.PutInt(rec + 12, links - rec);
        w.PutInt(links, chain.thigh);
        w.PutVector(links + 4, chain.kneeDirection);
        w.PutInt(links + 28, chain.knee);
        w.PutInt(links + 56, chain.foot);
    }
    for (size_t p = 0; p < def.poseParameters.size(); ++p)
    {
        const int rec = poses + 20 * int(p);
        w.PutFloat(rec + 8, def.poseParameters[p].start);
        w.PutFloat(rec + 12, def.poseParameters[p].end);
        w.PutFloat(rec + 16, def.poseParameters[p].loop);
    }
    // The image is handed over last, because every step above still appends to w or patches
    // offsets in it. The blocks were stored in built as they were written.
    built.image = std::move(w.bytes);
    return built;
}

// Euler angles (radians: roll, pitch, yaw) and their quaternion, for bones and expectations.
inline Quaternion AnglesQuaternion(const RadianAngles& a)
{
    Quaternion q;
    RadianAnglesToQuaternion(a, q);
    return q;
}
}  // namespace studiotest
