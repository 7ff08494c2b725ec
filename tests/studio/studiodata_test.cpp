/*
 * Checks the lowest layer of model reading: unpacking of half floats, quaternions and value
 * streams, and the bounds checks on tables and texts inside an image. Packed values are written by
 * hand or by the test encoders and decoded again. Damaged input is part of the contract here: a
 * bad offset, count or cut-off stream has to read as zero, an empty table or an empty string
 * instead of reaching outside the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "studio/studiodata.h"
#include "tests/mathlib/mathtest.h"
#include "tests/studio/modelbuilder.h"

using namespace studiotest;

namespace
{
// An image holding exactly the given words.
struct WordImage
{
    explicit WordImage(const std::vector<uint16_t>& words) : bytes(words.size() * 2)
    {
        std::memcpy(bytes.data(), words.data(), bytes.size());
        // The image refers to this object's own bytes and does not hold a copy. Records from Start
        // refer to the image in turn, so the WordImage must outlive them and should not be copied.
        image = PXOImage{bytes.data(), uint32_t(bytes.size())};
    }
    CStudioRecord Start() const { return CStudioRecord(&image, 0); }

    std::vector<uint8_t> bytes;
    PXOImage image;
};
}  // namespace

TEST(StudioDecode, HalfFloats)
{
    struct Case { uint16_t bits; float expected; };
    // A worked case: 0x3555 has exponent bits 13 and mantissa 341, so it is 2^(13 - 15) * (1 + 341
    // / 1024) = 0.333251953125. Every finite half fits a float exactly, which allows a comparison
    // without tolerance.
    const Case cases[] = {
        {0x0000, 0.0f},
        {0x3c00, 1.0f},
        {0xc000, -2.0f},
        {0x3555, 0.333251953125f},
        {0x7bff, 65504.0f},
        // Infinities read as the largest finite value, NaNs as 0.
        {0x7c00, 65504.0f},
        {0xfc00, -65504.0f},
        {0x7c01, 0.0f},
        {0xfe00, 0.0f},
        // Denormals: mantissa * 2^-24.
        {0x0001, 5.9604645e-8f},
        {0x8001, -5.9604645e-8f},
        {0x03ff, 1023.0f * 5.9604645e-8f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHalfFloat(c.bits), c.expected) << std::hex << c.bits;
}

TEST(StudioDecode, Quaternions)
{
    // Three fields of 21 bits, each at its zero point 0x100000. Bit 63 is left over for the sign
    // of w.
    const uint64_t center64 = 0x100000ull | (0x100000ull << 21) | (0x100000ull << 42);
    struct Case { const char* what; Quaternion decoded; Quaternion expected; };
    // The missing component is rebuilt from unit length, so a stored 0.5 leaves sqrt(1 - 0.25) =
    // 0.866. In the 32-bit form x has 11 bits around 1024 and y and z have 10 around 512: 1536
    // gives 512 / 1024 = 0.5, 256 gives -256 / 512 = -0.5, and w is sqrt(1 - 0.75) = 0.5.
    const Case cases[] = {
        {"48 centre", DecodeQuaternion48(32768, 32768, 16384), Quaternion(0, 0, 0, 1)},
        {"48 negative w", DecodeQuaternion48(32768, 32768, 16384 | 0x8000), Quaternion(0, 0, 0, -1)},
        {"48 full x", DecodeQuaternion48(65535, 32768, 16384), Quaternion(32767.0f / 32767.5f, 0, 0, 0.0055243f)},
        // x and y near 1: the missing component is 0, not a NaN.
        {"48 out of range", DecodeQuaternion48(65535, 65535, 16384), Quaternion(0.99998474f, 0.99998474f, 0, 0)},
        {"48S slots 0-2", DecodeQuaternion48S(16384, 16384, 16384), Quaternion(0, 0, 0, 1)},
        // Slots start at 3: w, x, y are stored and z is the missing one.
        {"48S slots 3-1", DecodeQuaternion48S(16384 | 0x8000, 16384 | 0x8000, 16384), Quaternion(0, 0, 1, 0)},
        {"48S negative", DecodeQuaternion48S(16384, 16384, 16384 | 0x8000), Quaternion(0, 0, 0, -1)},
        {"48S stored value", DecodeQuaternion48S(16384 + 11585, 16384, 16384),
         Quaternion(11585 * 4.3162985e-5f, 0, 0, 0.866f)},
        {"64 centre", DecodeQuaternion64(center64), Quaternion(0, 0, 0, 1)},
        {"64 negative w", DecodeQuaternion64(center64 | (1ull << 63)), Quaternion(0, 0, 0, -1)},
        // y straddles the two words.
        {"64 y", DecodeQuaternion64(0x100000ull | (0x180000ull << 21) | (0x100000ull << 42)),
         Quaternion(0, 0x80000 * 9.536738e-7f, 0, 0.8660255f)},
        {"64 z", DecodeQuaternion64(0x100000ull | (0x100000ull << 21) | (0x080000ull << 42)),
         Quaternion(0, 0, -0x80000 * 9.536738e-7f, 0.8660255f)},
        {"32 centre", DecodeQuaternion32(1024 | (512 << 11) | (512u << 21)), Quaternion(0, 0, 0, 1)},
        {"32 negative w", DecodeQuaternion32(1024 | (512 << 11) | (512u << 21) | 0x80000000u), Quaternion(0, 0, 0, -1)},
        {"32 axes", DecodeQuaternion32(1536 | (256 << 11) | (768u << 21)), Quaternion(0.5f, -0.5f, 0.5f, 0.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ExpectNear(c.decoded, c.expected, 1e-4f);
    }
}

TEST(StudioDecode, EncodedQuaternionsRoundTrip)
{
    const Quaternion samples[] = {
        AnglesQuaternion(RadianAngles(0.3f, -1.2f, 2.5f)),
        AnglesQuaternion(RadianAngles(-2.9f, 0.1f, 0.4f)),
        Quaternion(0.5f, -0.5f, 0.5f, -0.5f),
    };
    // Compares as rotations because the sign of a quaternion does not matter. The tolerances
    // follow the number of bits: 5e-3 for 32 bits, 1e-5 for 64. The last sample has a negative w
    // and four components of equal size.
    for (const Quaternion& q : samples)
    {
        const auto s48 = EncodeQuaternion48(q);
        const auto s48s = EncodeQuaternion48S(q);
        ExpectSameRotation(DecodeQuaternion48(s48[0], s48[1], s48[2]), q, 1e-4f);
        ExpectSameRotation(DecodeQuaternion48S(s48s[0], s48s[1], s48s[2]), q, 1e-4f);
        ExpectSameRotation(DecodeQuaternion64(EncodeQuaternion64(q)), q, 1e-5f);
        ExpectSameRotation(DecodeQuaternion32(EncodeQuaternion32(q)), q, 5e-3f);
    }
}

TEST(StudioDecode, ValueStreamFrames)
{
    // Run 1 covers frames 0-3 storing two values; run 2 covers frames 4-5 storing one.
    const WordImage stream(StreamWords({{4, {10, 20}}, {2, {30}}}));
    struct Case { int frame; float expected; };
    // A frame beyond its run's stored values repeats the last of them, so frame 3 reads 20 and
    // gives 20 * 0.5 = 10. From frame 6 on no run is left and the result is 0.
    const Case cases[] = {{0, 10}, {1, 20}, {2, 20}, {3, 20}, {4, 30}, {5, 30}, {6, 0}, {1000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ReadValueStream(c.frame, stream.Start(), 0.5f), c.expected * 0.5f) << "frame " << c.frame;
}

TEST(StudioDecode, ValueStreamPairs)
{
    const WordImage stream(StreamWords({{4, {10, 20}}, {2, {30}}}));
    struct Case { int frame; float first, second; };
    const Case cases[] = {
        {0, 10, 20},
        {1, 20, 20},  // frame 2 repeats the run's last value
        {3, 20, 30},  // frame 4 opens the next run
        {5, 30, 0},   // frame 6 is past the end
        {9, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starting at -1, a value the call failed to write would show up in the cases that expect
        // 0.
        float a = -1, b = -1;
        ReadValueStreamPair(c.frame, stream.Start(), 1.0f, a, b);
        EXPECT_EQ(a, c.first) << "frame " << c.frame;
        EXPECT_EQ(b, c.second) << "frame " << c.frame;
    }
}

TEST(StudioDecode, ValueStreamEdges)
{
    // A first run of one stored frame answers every pair with its value.
    const WordImage single(StreamWords({{1, {7}}, {3, {1, 2, 3}}}));
    for (int frame : {0, 2, 3})
    {
        float a, b;
        ReadValueStreamPair(frame, single.Start(), 1.0f, a, b);
        EXPECT_EQ(a, 7.0f);
        EXPECT_EQ(b, 7.0f);
    }
    // Reading a single frame does walk on to the second run: frame 2 is that run's second value.
    // Only the pair read stops at a one-frame first run.
    EXPECT_EQ(ReadValueStream(2, single.Start(), 1.0f), 2.0f);

    // A run that stores no value reads 0, never the word before it.
    const WordImage empty(StreamWords({{2, {5, 6}}, {3, {}}}));
    EXPECT_EQ(ReadValueStream(3, empty.Start(), 1.0f), 0.0f);
    float a, b;
    ReadValueStreamPair(2, empty.Start(), 1.0f, a, b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);

    // A run of no frames ends the stream even when it claims stored values.
    std::vector<uint16_t> closed = {2 | (2 << 8), 1, 2, 1, 9};
    // The low byte of a run's header counts stored values and the high byte counts frames. The
    // first header covers two frames with values 1 and 2. The second claims one value, 9, over no
    // frames, so frame 2 must read 0 and not 9.
    const WordImage ended(closed);
    ReadValueStreamPair(1, ended.Start(), 1.0f, a, b);
    EXPECT_EQ(a, 2.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(ReadValueStream(2, ended.Start(), 1.0f), 0.0f);

    // A stream cut off inside its data reads 0 where the words are missing.
    std::vector<uint16_t> words = StreamWords({{3, {4, 5, 6}}});
    // Keeps the header and the values 4 and 5; the header still promises a third.
    words.resize(3);
    const WordImage cut(words);
    EXPECT_EQ(ReadValueStream(1, cut.Start(), 1.0f), 5.0f);
    EXPECT_EQ(ReadValueStream(2, cut.Start(), 1.0f), 0.0f);
}

TEST(StudioImage, BadOffsetsAndCountsGiveNoData)
{
    ModelDef def;
    def.bones.resize(2);
    def.sequences.resize(1);
    BuiltModel built = BuildModel(def);
    auto read = [](std::vector<uint8_t>& bytes, int field) {
        int32_t v;
        std::memcpy(&v, bytes.data() + field, 4);
        return v;
    };
    auto write = [](std::vector<uint8_t>& bytes, int field, int32_t v) { std::memcpy(bytes.data() + field, &v, 4); };

    struct Case { const char* what; int field; int32_t value; int bones; int sequences; };
    // Each row overwrites one header field: 156 and 160 are the bone count and offset, 188 the
    // sequence count. A bad field empties its own table and leaves the other one as it was.
    const Case cases[] = {
        {"as built", 0, 0, 2, 1},
        {"bone table past the end", 160, 1 << 30, 0, 1},
        {"negative bone offset", 160, -8, 0, 1},
        {"negative bone count", 156, -1, 0, 1},
        {"129 bones", 156, 129, 0, 1},
        {"sequence count past the end", 188, 100000, 2, 0},
        {"sequence table overlapping the end", 188, 2, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so that damage does not add up.
        std::vector<uint8_t> bytes = built.image;
        if (c.field)
            write(bytes, c.field, c.value);
        const PXOImage image{bytes.data(), uint32_t(bytes.size())};
        const CStudioHeader header(&image);
        ASSERT_TRUE(header.IsValid());
        EXPECT_EQ(header.Bones().Count(), c.bones);
        EXPECT_EQ(header.Sequences().Count(), c.sequences);
        // The index one past the last entry gives an invalid record, and this holds for an emptied
        // table too.
        EXPECT_FALSE(header.Bones()[c.bones].IsValid());
    }

    // The sequence table ends exactly at the image's end: one byte less and it is gone.
    std::vector<uint8_t> bytes = built.image;
    // A sequence record takes 212 bytes, so the image is cut right behind the first one.
    bytes.resize(size_t(read(bytes, 192)) + 212);
    PXOImage image{bytes.data(), uint32_t(bytes.size())};
    EXPECT_EQ(CStudioHeader(&image).Sequences().Count(), 1);
    image.nSize -= 1;
    EXPECT_EQ(CStudioHeader(&image).Sequences().Count(), 0);

    // An image shorter than the header has no header; fields read as zero.
    image.nSize = 100;
    EXPECT_FALSE(CStudioHeader(&image).IsValid());
    EXPECT_EQ(CStudioRecord(&image, 96).Int(8), 0);
    // With 100 bytes, the four at offset 96 are still inside and read normally, while Int(8) above
    // would need bytes 104 to 107.
    EXPECT_EQ(CStudioRecord(&image, 96).Int(0), read(bytes, 96));
}

TEST(StudioImage, TextsEndInsideTheImage)
{
    std::vector<uint8_t> bytes = {'a', 'b', 0, 'c', 'd'};
    const PXOImage image{bytes.data(), uint32_t(bytes.size())};
    const CStudioRecord start(&image, 0);
    EXPECT_STREQ(start.String(0), "ab");
    EXPECT_STREQ(start.String(3), "");  // no terminator before the end
    EXPECT_STREQ(start.String(-1), "");
    EXPECT_STREQ(start.String(50), "");

    // A 64-character name without terminator is cut at 64.
    ModelDef def;
    def.name = std::string(70, 'n');
    BuiltModel built = BuildModel(def);
    // Overwrites the whole 64-byte name field, which starts at byte 12, so that no terminator is
    // left in it.
    std::memset(built.image.data() + 12, 'n', 64);
    const PXOImage model{built.image.data(), uint32_t(built.image.size())};
    // Room for 64 characters and the terminator that Name adds.
    char name[65];
    CStudioHeader(&model).Name(name);
    EXPECT_EQ(std::string(name), std::string(64, 'n'));
}
