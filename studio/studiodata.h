// The compiled model image, read in place. The image is outside input: every record is reached
// through a checked position, a table whose records do not all lie inside the image is empty, and
// a read outside the image gives zero. The data is unaligned, so every read is a memcpy.
#pragma once
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "platform/public/ipxocache.h"

inline constexpr int MAXSTUDIOBONES = 128;
inline constexpr int MAXSTUDIOPOSEPARAM = 24;
inline constexpr int MAXSTUDIOFLEXCTRL = 384;
// More flex weights than one draw call passes; a larger count in an image is taken as none.
inline constexpr int MAXSTUDIOFLEXDESC = 1024;

// Bone flags.
enum
{
    BONE_FIXED_ALIGNMENT = 0x100000,
    BONE_HAS_SAVEFRAME_POS = 0x200000,
    BONE_HAS_SAVEFRAME_ROT64 = 0x400000,
    BONE_HAS_SAVEFRAME_ROT32 = 0x800000,
};

// Animation description flags.
enum
{
    STUDIO_ANIM_LOOPING = 0x1,
    STUDIO_ANIM_DELTA = 0x4,
    STUDIO_ANIM_ALLZEROS = 0x20,
    STUDIO_ANIM_FRAMEANIM = 0x40,
};

// Sequence flags.
enum
{
    STUDIO_SEQ_LOOPING = 0x1,
    STUDIO_SEQ_DELTA = 0x4,
    STUDIO_SEQ_POST = 0x10,
    STUDIO_SEQ_CYCLEPOSE = 0x80,
    STUDIO_SEQ_REALTIME = 0x100,
    STUDIO_SEQ_LOCAL = 0x200,
    STUDIO_SEQ_WORLD = 0x4000,
};

// Automatic layer flags.
enum
{
    STUDIO_AL_SPLINE = 0x40,
    STUDIO_AL_XFADE = 0x80,
    STUDIO_AL_NOBLEND = 0x200,
    STUDIO_AL_LOCAL = 0x1000,
    STUDIO_AL_POSE = 0x4000,
};

// Bone animation record flags.
enum
{
    STUDIO_ANIM_RAWPOS = 0x01,
    STUDIO_ANIM_RAWROT = 0x02,
    STUDIO_ANIM_ANIMPOS = 0x04,
    STUDIO_ANIM_ANIMROT = 0x08,
    STUDIO_ANIM_RECORD_DELTA = 0x10,
    STUDIO_ANIM_RAWROT2 = 0x20,
};

// Frame-based section flags, one byte per bone.
enum
{
    STUDIO_FRAME_CONST_POS = 0x01,
    STUDIO_FRAME_CONST_ROT = 0x02,
    STUDIO_FRAME_ANIM_POS = 0x04,
    STUDIO_FRAME_ANIM_ROT = 0x08,
    STUDIO_FRAME_ANIM_POS2 = 0x10,
    STUDIO_FRAME_CONST_POS2 = 0x20,
    STUDIO_FRAME_CONST_ROT2 = 0x40,
    STUDIO_FRAME_ANIM_ROT2 = 0x80,
};

inline constexpr int ATTACHMENT_FLAG_WORLD_ALIGN = 0x10000;

inline const Matrix3x4 kStudioIdentityMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);

// f held inside 0..1; a NaN gives 0.
inline float StudioClamp01(float f)
{
    return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
}

inline float StudioSmoothStep(float t)
{
    return 3.0f * t * t - 2.0f * t * t * t;
}

// Entry i of a merged-model map; -1 outside it.
inline int MapThrough(std::span<const int> map, int i)
{
    return i >= 0 && size_t(i) < map.size() ? map[size_t(i)] : -1;
}

// The integer part of f toward zero, held inside the int range; 0 for a NaN.
inline int StudioTrunc(float f)
{
    if (!(f > -2147483520.0f))
        return f < 0.0f ? INT_MIN + 128 : 0;
    return f < 2147483520.0f ? int(f) : INT_MAX - 127;
}

// A position in an image. Invalid when it was made outside the image; reads that leave the image
// give zero, writes that leave it do nothing.
class CStudioRecord
{
public:
    CStudioRecord() = default;
    // Valid when nBytes bytes at nOffset lie inside the image.
    CStudioRecord(const PXOImage* pImage, int64_t nOffset, int64_t nBytes = 0)
    {
        if (pImage && pImage->pData && nOffset >= 0 && nBytes >= 0 && nOffset + nBytes <= int64_t(pImage->nSize))
        {
            m_pImage = pImage;
            m_nOffset = uint32_t(nOffset);
        }
    }

    bool IsValid() const { return m_pImage != nullptr; }
    explicit operator bool() const { return IsValid(); }
    const PXOImage* Image() const { return m_pImage; }
    uint32_t Offset() const { return m_nOffset; }
    bool operator==(const CStudioRecord& o) const { return m_pImage == o.m_pImage && m_nOffset == o.m_nOffset; }

    bool Fits(int64_t nField, int64_t nBytes) const
    {
        if (!m_pImage)
            return false;
        const int64_t start = int64_t(m_nOffset) + nField;
        return start >= 0 && nBytes >= 0 && start + nBytes <= int64_t(m_pImage->nSize);
    }

    template <class T>
    T Get(int64_t nField) const
    {
        T value{};
        if (Fits(nField, sizeof(T)))
            std::memcpy(&value, m_pImage->pData + m_nOffset + nField, sizeof(T));
        return value;
    }
    template <class T>
    void Set(int64_t nField, const T& value) const
    {
        if (Fits(nField, sizeof(T)))
            std::memcpy(m_pImage->pData + m_nOffset + nField, &value, sizeof(T));
    }

    int Int(int64_t nField) const { return Get<int32_t>(nField); }
    float Float(int64_t nField) const { return Get<float>(nField); }
    int Short(int64_t nField) const { return Get<int16_t>(nField); }
    int UShort(int64_t nField) const { return Get<uint16_t>(nField); }
    int Byte(int64_t nField) const { return Get<uint8_t>(nField); }
    Vector GetVector(int64_t nField) const { return Get<Vector>(nField); }
    Quaternion GetQuaternion(int64_t nField) const { return Get<Quaternion>(nField); }

    // The record of nBytes bytes at nRelative bytes from this one.
    CStudioRecord At(int64_t nRelative, int64_t nBytes = 0) const
    {
        return m_pImage ? CStudioRecord(m_pImage, int64_t(m_nOffset) + nRelative, nBytes) : CStudioRecord();
    }
    // The text at nRelative, or "" when it does not end inside the image.
    const char* String(int64_t nRelative) const;

private:
    const PXOImage* m_pImage = nullptr;
    uint32_t m_nOffset = 0;
};

// A (count, offset) table of fixed-size records. Empty when the count is negative or above
// nMaxCount, or when its records do not all lie inside the image.
class CStudioTable
{
public:
    CStudioTable() = default;
    CStudioTable(const CStudioRecord& owner, int nCountField, int nOffsetField, int nStride, int nMaxCount = INT_MAX);

    int Count() const { return m_nCount; }
    CStudioRecord operator[](int i) const
    {
        if (i < 0 || i >= m_nCount)
            return CStudioRecord();
        return CStudioRecord(m_pImage, m_nStart + int64_t(i) * m_nStride, m_nStride);
    }

private:
    const PXOImage* m_pImage = nullptr;
    int64_t m_nStart = 0;
    int m_nCount = 0;
    int m_nStride = 0;
};

class CStudioBone : public CStudioRecord
{
public:
    static constexpr int kSize = 216;
    using CStudioRecord::CStudioRecord;
    explicit CStudioBone(const CStudioRecord& r) : CStudioRecord(r) {}
    int Parent() const { return Int(4); }
    Vector Position() const { return GetVector(32); }
    Quaternion Rotation() const { return GetQuaternion(44); }
    RadianAngles Angles() const { return Get<RadianAngles>(60); }
    Vector PositionScale() const { return GetVector(72); }
    Vector AngleScale() const { return GetVector(84); }
    Quaternion Alignment() const { return GetQuaternion(144); }
    int Flags() const { return Int(160); }
    int Contents() const { return Int(180); }
};

class CStudioAnimDesc : public CStudioRecord
{
public:
    static constexpr int kSize = 100;
    using CStudioRecord::CStudioRecord;
    explicit CStudioAnimDesc(const CStudioRecord& r) : CStudioRecord(r) {}
    const char* Name() const { return String(Int(4)); }
    float Fps() const { return Float(8); }
    int Flags() const { return Int(12); }
    int FrameCount() const { return Int(16); }
    int IkRuleZeroFrameOffset() const { return Int(28); }
    float StallStartTime() const { return Float(32); }
    void SetStallStartTime(float t) const { Set<float>(32, t); }
    int AnimBlock() const { return Int(52); }
    int AnimOffset() const { return Int(56); }
    int IkRuleCount() const { return Int(60); }
    int IkRuleOffset() const { return Int(64); }
    int BlockIkRuleOffset() const { return Int(68); }
    int LocalHierarchyCount() const { return Int(72); }
    int LocalHierarchyOffset() const { return Int(76); }
    int SectionOffset() const { return Int(80); }
    int SectionFrames() const { return Int(84); }
    int ZeroFrameSpan() const { return Short(88); }
    int ZeroFrameCount() const { return Short(90); }
    int ZeroFrameOffset() const { return Int(92); }
    float StallBlendStartTime() const { return Float(96); }
    void SetStallBlendStartTime(float t) const { Set<float>(96, t); }
    // The (block, offset) pair of a section; invalid outside the image.
    CStudioRecord Section(int nSection) const { return At(int64_t(SectionOffset()) + int64_t(nSection) * 8, 8); }
};

class CStudioAutoLayer : public CStudioRecord
{
public:
    static constexpr int kSize = 24;
    explicit CStudioAutoLayer(const CStudioRecord& r) : CStudioRecord(r) {}
    int Sequence() const { return Short(0); }
    int PoseParameter() const { return Short(2); }
    int Flags() const { return Int(4); }
    float Start() const { return Float(8); }
    float Peak() const { return Float(12); }
    float Tail() const { return Float(16); }
    float End() const { return Float(20); }
};

class CStudioIkLock : public CStudioRecord
{
public:
    static constexpr int kSize = 32;
    explicit CStudioIkLock(const CStudioRecord& r) : CStudioRecord(r) {}
    int Chain() const { return Int(0); }
    float PositionWeight() const { return Float(4); }
    float LocalRotationWeight() const { return Float(8); }
};

class CStudioSeqDesc : public CStudioRecord
{
public:
    static constexpr int kSize = 212;
    using CStudioRecord::CStudioRecord;
    explicit CStudioSeqDesc(const CStudioRecord& r) : CStudioRecord(r) {}
    int Flags() const { return Int(12); }
    Vector BoxMin() const { return GetVector(32); }
    Vector BoxMax() const { return GetVector(44); }
    int GridSize(int axis) const { return Int(68 + 4 * axis); }
    int GridPoseParameter(int axis) const { return Int(76 + 4 * axis); }
    float GridStart(int axis) const { return Float(84 + 4 * axis); }
    float GridEnd(int axis) const { return Float(92 + 4 * axis); }
    int IkRuleCount() const { return Int(144); }
    CStudioTable AutoLayers() const { return CStudioTable(*this, 148, 152, CStudioAutoLayer::kSize); }
    // 0 for a bone outside the list.
    float BoneWeight(int bone) const { return Float(int64_t(Int(156)) + 4 * int64_t(bone)); }
    bool HasPoseKeys() const { return Int(160) != 0; }
    float PoseKey(int axis, int i) const
    {
        return Float(int64_t(Int(160)) + 4 * (int64_t(axis) * GridSize(0) + i));
    }
    CStudioTable IkLocks() const { return CStudioTable(*this, 164, 168, CStudioIkLock::kSize); }
    int CyclePoseParameter() const { return Int(180); }
    // The local animation number of a grid cell; x and y are held inside the grid.
    int GridAnim(int x, int y) const;
};

class CStudioPoseParam : public CStudioRecord
{
public:
    static constexpr int kSize = 20;
    using CStudioRecord::CStudioRecord;
    explicit CStudioPoseParam(const CStudioRecord& r) : CStudioRecord(r) {}
    float Start() const { return Float(8); }
    float End() const { return Float(12); }
    float Loop() const { return Float(16); }
};

class CStudioFlexController : public CStudioRecord
{
public:
    static constexpr int kSize = 20;
    explicit CStudioFlexController(const CStudioRecord& r) : CStudioRecord(r) {}
    int GlobalIndex() const { return Int(8); }
    void SetGlobalIndex(int i) const { Set<int32_t>(8, i); }
    float Min() const { return Float(12); }
    float Max() const { return Float(16); }
};

class CStudioFlexRule : public CStudioRecord
{
public:
    static constexpr int kSize = 12;
    explicit CStudioFlexRule(const CStudioRecord& r) : CStudioRecord(r) {}
    int FlexDesc() const { return Int(0); }
    // Ops of 8 bytes: the op code, then an int index or a float constant.
    CStudioTable Ops() const { return CStudioTable(*this, 4, 8, 8); }
};

class CStudioAttachment : public CStudioRecord
{
public:
    static constexpr int kSize = 92;
    using CStudioRecord::CStudioRecord;
    explicit CStudioAttachment(const CStudioRecord& r) : CStudioRecord(r) {}
    int Flags() const { return Int(4); }
    int Bone() const { return Int(8); }
    Matrix3x4 Local() const { return Get<Matrix3x4>(12); }
};

class CStudioIkChain : public CStudioRecord
{
public:
    static constexpr int kSize = 16;
    static constexpr int kLinkSize = 28;
    using CStudioRecord::CStudioRecord;
    explicit CStudioIkChain(const CStudioRecord& r) : CStudioRecord(r) {}
    // Link 0 thigh, 1 knee, 2 foot; invalid when the three links leave the image.
    CStudioRecord Links() const { return At(Int(12), 3 * kLinkSize); }
    int LinkBone(int link) const { return Links().Int(link * kLinkSize); }
    Vector KneeDirection() const { return Links().GetVector(4); }
};

class CStudioIkRule : public CStudioRecord
{
public:
    static constexpr int kSize = 152;
    using CStudioRecord::CStudioRecord;
    explicit CStudioIkRule(const CStudioRecord& r) : CStudioRecord(r) {}
    int Type() const { return Int(4); }
    int Chain() const { return Int(8); }
    int Bone() const { return Int(12); }
    int Slot() const { return Int(16); }
    float Height() const { return Float(20); }
    float Radius() const { return Float(24); }
    float Floor() const { return Float(28); }
    int CompressedErrorOffset() const { return Int(60); }
    int FirstFrame() const { return Int(68); }
    int ErrorOffset() const { return Int(72); }
    float Start() const { return Float(76); }
    float Peak() const { return Float(80); }
    float Tail() const { return Float(84); }
    float End() const { return Float(88); }
    float Drop() const { return Float(100); }
    float Top() const { return Float(104); }
    int AttachmentNameOffset() const { return Int(120); }
};

class CStudioCompactIkRule : public CStudioRecord
{
public:
    static constexpr int kSize = 12;
    using CStudioRecord::CStudioRecord;
    explicit CStudioCompactIkRule(const CStudioRecord& r) : CStudioRecord(r) {}
    int Chain() const { return Short(0); }
    int Slot() const { return Short(2); }
    float Start() const;
    float Peak() const;
    float Tail() const;
    float End() const;
};

class CStudioLocalHierarchy : public CStudioRecord
{
public:
    static constexpr int kSize = 48;
    using CStudioRecord::CStudioRecord;
    explicit CStudioLocalHierarchy(const CStudioRecord& r) : CStudioRecord(r) {}
    int Bone() const { return Int(0); }
    int NewParent() const { return Int(4); }
    float Start() const { return Float(8); }
    float Peak() const { return Float(12); }
    float Tail() const { return Float(16); }
    float End() const { return Float(20); }
    int FirstFrame() const { return Int(24); }
    int ErrorOffset() const { return Int(28); }
};

// The model header at the start of an image; invalid when the image is shorter than the header.
class CStudioHeader : public CStudioRecord
{
public:
    static constexpr int kSize = 404;
    CStudioHeader() = default;
    explicit CStudioHeader(const PXOImage* pImage) : CStudioRecord(pImage, 0, kSize) {}

    // The name, at most 64 characters, always terminated.
    void Name(char (&out)[65]) const;
    Vector HullMin() const { return GetVector(104); }
    Vector HullMax() const { return GetVector(116); }
    Vector ViewMin() const { return GetVector(128); }
    Vector ViewMax() const { return GetVector(140); }
    // Empty for a model with more than 128 bones.
    CStudioTable Bones() const { return CStudioTable(*this, 156, 160, CStudioBone::kSize, MAXSTUDIOBONES); }
    CStudioTable Anims() const { return CStudioTable(*this, 180, 184, CStudioAnimDesc::kSize); }
    CStudioTable Sequences() const { return CStudioTable(*this, 188, 192, CStudioSeqDesc::kSize); }
    CStudioTable Attachments() const { return CStudioTable(*this, 240, 244, CStudioAttachment::kSize); }
    // 0 when the image's count is negative or above MAXSTUDIOFLEXDESC.
    int FlexDescCount() const;
    CStudioTable FlexControllers() const { return CStudioTable(*this, 268, 272, CStudioFlexController::kSize); }
    CStudioTable FlexRules() const { return CStudioTable(*this, 276, 280, CStudioFlexRule::kSize); }
    CStudioTable IkChains() const { return CStudioTable(*this, 284, 288, CStudioIkChain::kSize); }
    CStudioTable PoseParameters() const { return CStudioTable(*this, 300, 304, CStudioPoseParam::kSize); }
    int Contents() const { return Int(332); }
    int IncludeModelCount() const { return Int(336); }
    MDLHandle_t CacheHandle() const { return MDLHandle_t(Int(344) & 0xffff); }
    // The linear bone table, or invalid when the model has none.
    CStudioRecord LinearBones() const;
};

// The bind values of a header's bones, from its linear bone table when it has one.
class CStudioBones
{
public:
    CStudioBones() = default;
    explicit CStudioBones(const PXOImage* pHeader);

    int Count() const { return m_Bones.Count(); }
    bool IsValidBone(int i) const { return i >= 0 && i < m_Bones.Count(); }
    CStudioBone Bone(int i) const { return CStudioBone(m_Bones[i]); }
    bool HasLinearTable() const { return m_Linear.IsValid(); }

    int Flags(int i) const { return m_Linear ? m_Linear.Int(m_Linear.Int(4) + 4 * int64_t(i)) : Bone(i).Flags(); }
    Vector Position(int i) const { return m_Linear ? Linear<Vector>(12, i) : Bone(i).Position(); }
    Quaternion Rotation(int i) const { return m_Linear ? Linear<Quaternion>(16, i) : Bone(i).Rotation(); }
    RadianAngles Angles(int i) const { return m_Linear ? Linear<RadianAngles>(20, i) : Bone(i).Angles(); }
    Vector PositionScale(int i) const { return m_Linear ? Linear<Vector>(28, i) : Bone(i).PositionScale(); }
    Vector AngleScale(int i) const { return m_Linear ? Linear<Vector>(32, i) : Bone(i).AngleScale(); }
    Quaternion Alignment(int i) const { return m_Linear ? Linear<Quaternion>(36, i) : Bone(i).Alignment(); }

private:
    template <class T>
    T Linear(int nField, int i) const
    {
        return m_Linear.Get<T>(int64_t(m_Linear.Int(nField)) + int64_t(sizeof(T)) * i);
    }

    CStudioTable m_Bones;
    CStudioRecord m_Linear;
};

// Value encodings.
float DecodeHalfFloat(uint16_t bits);
Quaternion DecodeQuaternion64(uint64_t bits);
Quaternion DecodeQuaternion48(uint16_t s0, uint16_t s1, uint16_t s2);
Quaternion DecodeQuaternion48S(uint16_t s0, uint16_t s1, uint16_t s2);
Quaternion DecodeQuaternion32(uint32_t bits);

// The encodings read from an image; zero parts outside it.
Vector ReadVector48(const CStudioRecord& r, int64_t nField);
Quaternion ReadQuaternion64(const CStudioRecord& r, int64_t nField);
Quaternion ReadQuaternion48(const CStudioRecord& r, int64_t nField);
Quaternion ReadQuaternion48S(const CStudioRecord& r, int64_t nField);
Quaternion ReadQuaternion32(const CStudioRecord& r, int64_t nField);

// A run-length value stream at one frame, times scale; 0 past the stream's end.
float ReadValueStream(int frame, const CStudioRecord& stream, float scale);
// Frames frame and frame + 1 of a stream.
void ReadValueStreamPair(int frame, const CStudioRecord& stream, float scale, float& v1, float& v2);
