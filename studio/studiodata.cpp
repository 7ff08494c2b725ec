/*
 * Turns raw bytes of a model image into checked tables, bind data and decoded numbers. Reads go
 * through CStudioRecord, so an offset that leads outside the image yields zeros, which the code
 * here treats as an empty table, an absent record or the end of a stream. The Read functions fetch
 * packed bits and hand them to the matching Decode function, which rebuilds the quaternion part
 * that was not stored. Value streams are walked from their first run on each call, and no state is
 * kept between calls.
 */
#include "studio/studiodata.h"

#include <cmath>

namespace
{
// sqrt(1 - sum of squares) with the sign bit; out-of-range values give 0, not a NaN.
float MissingComponent(float sumOfSquares, bool negative)
{
    const float w = std::sqrt(std::fmax(0.0f, 1.0f - sumOfSquares));
    return negative ? -w : w;
}

// Header of one run: two bytes, followed by valid 16-bit values that cover total frames. A total
// of 0 ends the stream.
struct StreamRun
{
    int valid;
    int total;
};

StreamRun RunAt(const CStudioRecord& run)
{
    return {run.Byte(0), run.Byte(1)};
}

// The run's k-th value; a run that stores no value gives 0.
float RunValue(const CStudioRecord& run, const StreamRun& r, int k)
{
    if (r.valid == 0)
        return 0.0f;
    // Frames past the stored values repeat the last one. With valid 3 and total 10, frames 0 to 2
    // have their own values and frames 3 to 9 all read the third, at byte 6.
    return float(run.Short(2 + 2 * int64_t(k < r.valid ? k : r.valid - 1)));
}

CStudioRecord NextRun(const CStudioRecord& run, const StreamRun& r)
{
    // The step depends on the stored values, not the frames covered: a run with valid 3 takes 8
    // bytes whatever its total.
    return run.At(2 * int64_t(r.valid + 1));
}
}  // namespace

const char* CStudioRecord::String(int64_t nRelative) const
{
    if (!Fits(nRelative, 1))
        return "";
    const uint8_t* pStart = m_pImage->pData + m_nOffset + nRelative;
    // The search for the terminator stops at the image's end, so unterminated text is never handed
    // out as a C string.
    const size_t nLeft = m_pImage->nSize - (m_nOffset + nRelative);
    return std::memchr(pStart, 0, nLeft) ? reinterpret_cast<const char*>(pStart) : "";
}

CStudioTable::CStudioTable(const CStudioRecord& owner, int nCountField, int nOffsetField, int nStride, int nMaxCount)
{
    const int nCount = owner.Int(nCountField);
    if (nCount <= 0 || nCount > nMaxCount)
        return;
    // The offset counts from the owning record, not from the image start. The sums are 64-bit so
    // that a huge count or offset fails the range check instead of wrapping past it.
    const int64_t nStart = int64_t(owner.Offset()) + owner.Int(nOffsetField);
    if (!CStudioRecord(owner.Image(), nStart, int64_t(nCount) * nStride))
        return;
    m_pImage = owner.Image();
    m_nStart = nStart;
    m_nCount = nCount;
    m_nStride = nStride;
}

int CStudioSeqDesc::GridAnim(int x, int y) const
{
    const int columns = GridSize(0) > 0 ? GridSize(0) : 1;
    const int rows = GridSize(1) > 0 ? GridSize(1) : 1;
    x = x < columns - 1 ? (x > 0 ? x : 0) : columns - 1;
    y = y < rows - 1 ? (y > 0 ? y : 0) : rows - 1;
    // Cells are 16-bit and stored row by row. In a grid of 3 columns and 2 rows, x = 5, y = 1 is
    // held to x = 2 and reads cell 2 + 3 * 1 = 5, ten bytes into the list.
    return Short(int64_t(Int(60)) + 2 * (int64_t(x) + int64_t(columns) * y));
}

float CStudioCompactIkRule::Start() const
{
    return DecodeHalfFloat(uint16_t(UShort(4)));
}

float CStudioCompactIkRule::Peak() const
{
    return DecodeHalfFloat(uint16_t(UShort(6)));
}

float CStudioCompactIkRule::Tail() const
{
    return DecodeHalfFloat(uint16_t(UShort(8)));
}

float CStudioCompactIkRule::End() const
{
    return DecodeHalfFloat(uint16_t(UShort(10)));
}

void CStudioHeader::Name(char (&out)[65]) const
{
    std::memset(out, 0, sizeof(out));
    for (int i = 0; i < 64; ++i)
    {
        out[i] = char(Byte(12 + i));
        if (!out[i])
            break;
    }
}

int CStudioHeader::FlexDescCount() const
{
    const int n = Int(260);
    return n >= 0 && n <= MAXSTUDIOFLEXDESC ? n : 0;
}

CStudioRecord CStudioHeader::LinearBones() const
{
    const int nExtra = Int(400);
    if (nExtra == 0)
        return CStudioRecord();
    // Two hops: the header points to a 20-byte record, whose own field gives the table's offset
    // from that record. If the first hop leaves the image, nLinear reads 0 and the result is
    // invalid.
    const CStudioRecord extra = At(nExtra, 20);
    const int nLinear = extra.Int(16);
    if (nLinear == 0)
        return CStudioRecord();
    return extra.At(nLinear, 40);
}

CStudioBones::CStudioBones(const PXOImage* pHeader)
{
    const CStudioHeader header(pHeader);
    m_Bones = header.Bones();
    // With no usable bone table the linear one stays unset, so the accessors fall back to invalid
    // bones and give zeros.
    if (m_Bones.Count())
        m_Linear = header.LinearBones();
}

float DecodeHalfFloat(uint16_t bits)
{
    const bool negative = (bits & 0x8000) != 0;
    const int exponent = (bits >> 10) & 31;
    const int mantissa = bits & 0x3ff;
    // The result is always finite: a NaN pattern becomes 0 and an infinity becomes 65504, the
    // largest half float.
    if (exponent == 31 && mantissa)
        return 0.0f;
    float value;
    if (exponent == 31)
        value = 65504.0f;
    else if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else
        value = std::ldexp(float(1024 + mantissa), exponent - 25);
    return negative ? -value : value;
}

Quaternion DecodeQuaternion64(uint64_t bits)
{
    const uint32_t w0 = uint32_t(bits);
    const uint32_t w1 = uint32_t(bits >> 32);
    const float scale = 9.536738e-7f;
    Quaternion q;
    q.x = float(int(w0 & 0x1fffff) - 0x100000) * scale;
    // The 21 bits of y straddle the two words: 11 from the top of w0 and 10 from the bottom of w1.
    q.y = float(int((w0 >> 21) | ((w1 & 0x3ff) << 11)) - 0x100000) * scale;
    q.z = float(int((w1 >> 10) & 0x1fffff) - 0x100000) * scale;
    q.w = MissingComponent(q.x * q.x + q.y * q.y + q.z * q.z, (w1 & 0x80000000u) != 0);
    return q;
}

Quaternion DecodeQuaternion48(uint16_t s0, uint16_t s1, uint16_t s2)
{
    Quaternion q;
    q.x = (float(s0) - 32768.0f) / 32767.5f;
    q.y = (float(s1) - 32768.0f) / 32767.5f;
    q.z = (float(s2 & 0x7fff) - 16384.0f) / 16383.5f;
    // A stored 0 decodes to slightly below -1, so the sum of squares can exceed 1 and the clamp in
    // MissingComponent is needed.
    q.w = MissingComponent(q.x * q.x + q.y * q.y + q.z * q.z, (s2 & 0x8000) != 0);
    return q;
}

Quaternion DecodeQuaternion48S(uint16_t s0, uint16_t s1, uint16_t s2)
{
    // The top bits of s0 and s1 name the first stored component; the others follow cyclically and
    // the fourth is rebuilt. Bits 1 and 0 give first = 2, so z, w and x are stored and y is
    // derived.
    const int first = 2 * (s0 >> 15) + (s1 >> 15);
    const uint16_t stored[3] = {s0, s1, s2};
    Quaternion q;
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k)
    {
        const float v = float(int(stored[k] & 0x7fff) - 16384) * 4.3162985e-5f;
        q[(first + k) & 3] = v;
        sum += v * v;
    }
    q[(first + 3) & 3] = MissingComponent(sum, (s2 & 0x8000) != 0);
    return q;
}

Quaternion DecodeQuaternion32(uint32_t bits)
{
    Quaternion q;
    // x has 11 bits and y and z have 10, so x moves in steps half as large.
    q.x = float(int(bits & 0x7ff) - 1024) / 1024.0f;
    q.y = float(int((bits >> 11) & 0x3ff) - 512) / 512.0f;
    q.z = float(int((bits >> 21) & 0x3ff) - 512) / 512.0f;
    q.w = MissingComponent(q.x * q.x + q.y * q.y + q.z * q.z, (bits & 0x80000000u) != 0);
    return q;
}

Vector ReadVector48(const CStudioRecord& r, int64_t nField)
{
    return Vector(DecodeHalfFloat(uint16_t(r.UShort(nField))), DecodeHalfFloat(uint16_t(r.UShort(nField + 2))),
                  DecodeHalfFloat(uint16_t(r.UShort(nField + 4))));
}

Quaternion ReadQuaternion64(const CStudioRecord& r, int64_t nField)
{
    return DecodeQuaternion64(r.Get<uint64_t>(nField));
}

Quaternion ReadQuaternion48(const CStudioRecord& r, int64_t nField)
{
    return DecodeQuaternion48(uint16_t(r.UShort(nField)), uint16_t(r.UShort(nField + 2)), uint16_t(r.UShort(nField + 4)));
}

Quaternion ReadQuaternion48S(const CStudioRecord& r, int64_t nField)
{
    return DecodeQuaternion48S(uint16_t(r.UShort(nField)), uint16_t(r.UShort(nField + 2)),
                               uint16_t(r.UShort(nField + 4)));
}

Quaternion ReadQuaternion32(const CStudioRecord& r, int64_t nField)
{
    return DecodeQuaternion32(r.Get<uint32_t>(nField));
}

float ReadValueStream(int frame, const CStudioRecord& stream, float scale)
{
    CStudioRecord run = stream;
    int k = frame < 0 ? 0 : frame;
    StreamRun r = RunAt(run);
    // Every skipped run covers at least one frame and moves forward, so this ends.
    while (r.total != 0 && k >= r.total)
    {
        // Makes k relative to the next run. With totals 5 and 4, frame 7 becomes frame 2 of the
        // second run.
        k -= r.total;
        run = NextRun(run, r);
        r = RunAt(run);
    }
    if (r.total == 0)
        return 0.0f;
    return RunValue(run, r, k) * scale;
}

void ReadValueStreamPair(int frame, const CStudioRecord& stream, float scale, float& v1, float& v2)
{
    StreamRun r = RunAt(stream);
    // A stream that opens with one value for one frame counts as constant: both results take it,
    // whatever the frame.
    if (r.valid == 1 && r.total == 1)
    {
        v1 = v2 = RunValue(stream, r, 0) * scale;
        return;
    }
    CStudioRecord run = stream;
    int k = frame < 0 ? 0 : frame;
    while (r.total != 0 && k >= r.total)
    {
        k -= r.total;
        run = NextRun(run, r);
        r = RunAt(run);
    }
    if (r.total == 0)
    {
        v1 = v2 = 0.0f;
        return;
    }
    v1 = RunValue(run, r, k) * scale;
    if (k + 1 < r.valid)
    {
        v2 = RunValue(run, r, k + 1) * scale;
    }
    else if (k + 1 < r.total)
    {
        // Here k is already at or past the last stored value, so both frames hold the same one.
        v2 = v1;
    }
    else
    {
        // Frame k + 1 opens the next run; past the stream's end it reads 0 like a single read.
        const CStudioRecord next = NextRun(run, r);
        const StreamRun n = RunAt(next);
        v2 = n.total ? RunValue(next, n, 0) * scale : 0.0f;
    }
}
