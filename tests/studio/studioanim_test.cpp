/*
 * Builds small models in memory, packs animation data into them in each storage form, and checks
 * the bone positions and rotations that come back. Tests describe a model with ModelDef and
 * AnimDef, turn it into a header with Wrap, then either pose all bones through Evaluate or ask
 * GetAnimationData for one section and decode it. Frame and stall weight are passed by reference
 * there, so a test sets them again before it relies on them. Time comes from s_Now through a
 * replaced platform clock, and the cache can withhold a block and release it later, which lets
 * stalls and blends run without waiting. Expected values are worked out by hand or with the same
 * spline and blend helpers.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "foundation/convar.h"
#include "mathlib/spline.h"
#include "platform/corert/platform.h"
#include "studio/studioanim.h"
#include "tests/logcapture.h"
#include "tests/studio/studiotest.h"

using namespace studiotest;

namespace
{
// Lies far from any position the tests store, so a bone that evaluation never wrote can be told
// from one set to zero or to its bind pose. FrameBasedSections relies on this for its bone without
// data.
const Vector kUntouched(-99, -99, -99);

// Output buffers for one evaluation, sized for the largest model and filled with markers first.
// The rotation marker has w = -1: it turns nothing, like identity, yet differs from it component
// by component.
struct Pose
{
    Pose()
    {
        for (int i = 0; i < MAXSTUDIOBONES; ++i)
        {
            positions[i] = kUntouched;
            rotations[i] = Quaternion(0, 0, 0, -1);
        }
    }
    Vector positions[MAXSTUDIOBONES];
    Quaternion rotations[MAXSTUDIOBONES];
};

// Seconds, read by the engine code through FakeClock. It is static and so outlives a test; SetUp
// puts it back to 100, the time that the expected log texts and start times count from.
double s_Now = 100.0;
double FakeClock()
{
    return s_Now;
}

class StudioAnimTest : public StudioTest
{
protected:
    // The clock is reset before it is installed, so no engine call can see a time left over from
    // an earlier test.
    void SetUp() override
    {
        StudioTest::SetUp();
        s_Now = 100.0;
        Plat_SetFloatTimeFunc(FakeClock);
    }
    // The clock function and the console variable are global to the process. Left as they are,
    // they would carry a test's frozen time or its report level into the tests that follow.
    void TearDown() override
    {
        Plat_SetFloatTimeFunc(nullptr);
        mod_load_showstall.SetValue(0);
        StudioTest::TearDown();
    }

    // Animation anim of the model at cycle, through sequence 0, every bone selected.
    Pose Evaluate(int anim, float cycle)
    {
        Pose pose;
        // Wrap or hdr.Init must have run first, and sequence 0 must exist even though it carries
        // no data of its own; that is why the evaluated models resize sequences to 1.
        EvaluateAnimation(&hdr, pose.positions, pose.rotations, hdr.GetSequence(0), 0, anim, cycle, -1);
        return pose;
    }
};

// Bone 1 has a bind pose that differs from identity and zero.
const Vector kBindPosition(1, 2, 3);
const RadianAngles kBindAngles(0.1f, 0.2f, 0.3f);

// Bone 1 stores its bind rotation twice, as angles and as a quaternion. Angle streams are added to
// the angles while a bone without data takes the quaternion, so both must describe the same
// rotation. The scales 0.5 and 0.01 must also match those given to Constant and FrameStream, or
// the decoded values come out multiplied by the wrong factor: 1.0 at scale 0.5 is stored as 2 and
// read back as 2 * 0.5.
ModelDef BindModel()
{
    ModelDef def = ChainModel(3);
    def.bones[1].position = kBindPosition;
    def.bones[1].angles = kBindAngles;
    def.bones[1].rotation = AnglesQuaternion(kBindAngles);
    def.bones[1].positionScale = Vector(0.5f, 0.5f, 0.5f);
    def.bones[1].angleScale = Vector(0.01f, 0.01f, 0.01f);
    def.sequences.resize(1);
    return def;
}

// A record-based animation of frameCount frames with the given records.
AnimDef RecordAnim(std::vector<AnimRecord> records, int frameCount = 2, int flags = 0)
{
    AnimDef anim;
    anim.frameCount = frameCount;
    anim.flags = flags;
    // The leading 0 is the section's block number, here data held in the model itself. The stall
    // tests put other numbers in this place so that the cache can withhold the block.
    anim.sections.push_back({0, std::move(records), {}, 0});
    return anim;
}

// Value in stream units for a scale.
std::vector<uint16_t> Constant(float value, float scale)
{
    // Gives a single stored frame. It still serves at fractional frames, because a pair read from
    // a one-frame first run returns that value for both frames.
    return FrameStream({value}, scale);
}
}  // namespace

// The section is the frame divided by sectionFrames and the remainder is the frame inside it: 25 /
// 10 gives section 2, frame 5. The last frame is the exception. Frame 30 would divide into section
// 3, but it is kept alone in section 31 / 10 + 1 = 4, as frame 0.
TEST_F(StudioAnimTest, SectionedFramesFindTheirSection)
{
    ModelDef def = ChainModel(1);
    AnimDef anim;
    anim.frameCount = 31;
    anim.sectionFrames = 10;
    // Section s holds bone 0 at (s, 0, 0); section 4 holds the last frame alone.
    for (int s = 0; s < 5; ++s)
    {
        AnimRecord r;
        r.flags = 0x01;
        r.position = Vector(float(s), 0, 0);
        anim.sections.push_back({0, {r}, {}, 0});
    }
    def.anims = {anim};
    CStudioHdr& h = Wrap(def);
    const CStudioAnimDesc desc = h.GetAnimDesc(0);

    struct Case { int frame; int section; int frameInSection; };
    const Case cases[] = {{0, 0, 0}, {9, 0, 9}, {10, 1, 0}, {25, 2, 5}, {29, 2, 9}, {30, 4, 0}};
    for (const Case& c : cases)
    {
        // GetAnimationData takes the frame within the animation and hands back the frame within
        // the section, so it works on a copy of the table's value. The stall weight starts at -1
        // to prove that the call writes 0 when the data is present.
        int frame = c.frame;
        float stall = -1.0f;
        const CStudioRecord data = GetAnimationData(desc, frame, stall);
        ASSERT_TRUE(data.IsValid()) << c.frame;
        Vector position;
        DecodeBonePosition(frame, 0.0f, h.Bones(), 0, data, position);
        EXPECT_EQ(position.x, float(c.section)) << "frame " << c.frame;
        EXPECT_EQ(frame, c.frameInSection) << "frame " << c.frame;
        EXPECT_EQ(stall, 0.0f);
    }
}

// Packs one record for bone 1 in each encoding and compares the pose with the value that went in.
// The raw forms replace the bind pose, streams are added to it, and the delta flag 0x10 leaves the
// bind pose out of the sum.
TEST_F(StudioAnimTest, RecordEncodings)
{
    const Quaternion q = AnglesQuaternion(RadianAngles(0.5f, -0.25f, 1.0f));
    const Quaternion bindRotation = AnglesQuaternion(kBindAngles);
    // Angle streams hold 0.2, -0.1, 0.4 radians at scale 0.01.
    const RadianAngles streamAngles(0.2f, -0.1f, 0.4f);
    const std::array<std::vector<uint16_t>, 3> angleStreams = {Constant(0.2f, 0.01f), Constant(-0.1f, 0.01f),
                                                                Constant(0.4f, 0.01f)};
    const std::array<std::vector<uint16_t>, 3> positionStreams = {Constant(1.0f, 0.5f), {}, Constant(-2.0f, 0.5f)};
    // Bind angles plus stream angles: 0.1 + 0.2, 0.2 - 0.1 and 0.3 + 0.4.
    const RadianAngles withBind(0.3f, 0.1f, 0.7f);

    struct Case
    {
        const char* what;
        AnimRecord record;
        Quaternion rotation;
        Vector position;
    };
    // Fills in the data for all encodings at once and lets the flags choose what is stored. A case
    // can therefore differ from its neighbour by its flags alone.
    auto record = [&](int flags) {
        AnimRecord r;
        r.bone = 1;
        r.flags = flags;
        r.rotation = q;
        r.position = Vector(0.5f, -1.0f, 2.0f);
        r.rotationStreams = angleStreams;
        r.positionStreams = positionStreams;
        return r;
    };
    // Flags 0x02 and 0x20 select a packed quaternion, 0x08 angle streams, 0x01 a packed position
    // and 0x04 position streams. For the summed position, (1, 2, 3) + (1, 0, -2) gives (2, 2, 1);
    // the empty y stream adds nothing. In the delta cases a part without data is zero or identity
    // instead of the bind value.
    const Case cases[] = {
        {"Quaternion48", record(0x02), q, kBindPosition},
        {"Quaternion64", record(0x20), q, kBindPosition},
        {"angle streams add the bind angles", record(0x08), AnglesQuaternion(withBind), kBindPosition},
        {"delta angle streams", record(0x18), AnglesQuaternion(streamAngles), Vector(0, 0, 0)},
        {"Vector48 ignores the bind position", record(0x01), bindRotation, Vector(0.5f, -1.0f, 2.0f)},
        {"Vector48 after Quaternion48", record(0x03), q, Vector(0.5f, -1.0f, 2.0f)},
        {"Vector48 after Quaternion64", record(0x21), q, Vector(0.5f, -1.0f, 2.0f)},
        {"position streams add the bind position", record(0x04), bindRotation, Vector(2.0f, 2.0f, 1.0f)},
        {"streams of both", record(0x0c), AnglesQuaternion(withBind), Vector(2.0f, 2.0f, 1.0f)},
        {"delta position streams", record(0x14), kIdentityQuaternion, Vector(1.0f, 0.0f, -2.0f)},
        {"no data", record(0x00), bindRotation, kBindPosition},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelDef def = BindModel();
        def.anims = {RecordAnim({c.record})};
        Wrap(def);
        const Pose pose = Evaluate(0, 0.0f);
        ExpectNear(pose.rotations[1], c.rotation, 2e-4f);
        ExpectNear(pose.positions[1], c.position, 2e-3f);
        // Bones without a record keep the bind pose.
        ExpectNear(pose.positions[2], Vector(1, 0, 0));
        ExpectNear(pose.rotations[2], kIdentityQuaternion);
    }
}

// A delta is laid over another pose, so a bone without a record must contribute no change. Bone 1
// is the one checked because its bind pose is neither zero nor identity; had the bind pose leaked
// in, it would show here.
TEST_F(StudioAnimTest, DeltaAnimationLeavesBonesWithoutRecordsAtIdentity)
{
    ModelDef def = BindModel();
    AnimRecord r;
    r.bone = 2;
    r.flags = 0x01;
    def.anims = {RecordAnim({r}, 2, STUDIO_ANIM_DELTA)};
    Wrap(def);
    const Pose pose = Evaluate(0, 0.5f);
    ExpectNear(pose.positions[1], Vector(0, 0, 0));
    ExpectNear(pose.rotations[1], kIdentityQuaternion);
}

// The cycle is scaled by frameCount - 1, not by frameCount. With 3 frames, cycle 0.625 is frame
// 1.25, which reads frames 1 and 2 with weight 0.25; x becomes 1 + 4 * 1.25 = 6.
TEST_F(StudioAnimTest, FramesBetweenStoredFramesBlend)
{
    ModelDef def = BindModel();
    AnimRecord r;
    r.bone = 1;
    r.flags = 0x0c;
    r.rotationStreams = {FrameStream({0.0f, 0.4f, 0.8f}, 0.01f), {}, {}};
    r.positionStreams = {FrameStream({0.0f, 4.0f, 8.0f}, 0.5f), {}, {}};
    def.anims = {RecordAnim({r}, 3)};
    Wrap(def);

    const float rolls[] = {0.0f, 0.4f, 0.8f};
    // Only roll has a stream, so pitch and yaw stay at their bind values in the expected rotation.
    auto at = [&](int frame) {
        return AnglesQuaternion(RadianAngles(kBindAngles.x + rolls[frame], kBindAngles.y, kBindAngles.z));
    };
    struct Case { float cycle; int frame; float s; };
    const Case cases[] = {
        {0.0f, 0, 0.0f},
        {0.5f, 1, 0.0f},
        {0.625f, 1, 0.25f},  // a quarter of the way from frame 1 to frame 2
        {1.0f, 2, 0.0f},     // the last frame itself, not past it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cycle);
        const Pose pose = Evaluate(0, c.cycle);
        EXPECT_NEAR(pose.positions[1].x, kBindPosition.x + 4.0f * (float(c.frame) + c.s), 1e-4f);
        Quaternion expected = at(c.frame);
        // The blend is made between the two quaternions, not between the angles. It is skipped at
        // weight 0 because the case on the last frame has no successor: rolls[3] would lie outside
        // the array.
        if (c.s > 0.0f)
            BlendQuaternions(at(c.frame), at(c.frame + 1), c.s, expected);
        ExpectNear(pose.rotations[1], expected, 1e-4f);
    }
}

// A quaternion and its negative describe the same rotation, so a decoder may give either sign. For
// a bone with fixed alignment the sign must be the one on the side of the alignment quaternion. A
// roll of 4 radians gives w = cos(2), about -0.42, which has to come back as +0.42.
TEST_F(StudioAnimTest, FixedAlignmentKeepsTheAlignmentHemisphere)
{
    ModelDef def = BindModel();
    def.bones[1].flags |= BONE_FIXED_ALIGNMENT;
    def.bones[1].angles = RadianAngles();
    def.bones[1].alignment = kIdentityQuaternion;
    AnimRecord r;
    r.bone = 1;
    r.flags = 0x08;
    // A roll past half a turn gives a quaternion with negative w.
    r.rotationStreams = {Constant(4.0f, 0.01f), {}, {}};
    def.anims = {RecordAnim({r})};
    Wrap(def);
    const Pose pose = Evaluate(0, 0.0f);
    EXPECT_GT(pose.rotations[1].w, 0.0f);
    // Compares rotations regardless of sign, since the expected quaternion keeps its negative w.
    ExpectSameRotation(pose.rotations[1], AnglesQuaternion(RadianAngles(4.0f, 0, 0)), 1e-4f);
}

// Covers the layout that stores a section frame by frame instead of as records per bone. Bones 0
// and 3 hold constants and bones 1 and 2 hold values for each frame, each pair using a different
// set of flags, so all eight flags are decoded. Everything runs twice because the bind pose can
// come from two places.
TEST_F(StudioAnimTest, FrameBasedSections)
{
    const Quaternion q0 = AnglesQuaternion(RadianAngles(0.2f, 0, 0));
    const Quaternion q1 = AnglesQuaternion(RadianAngles(0.6f, 0, 0));
    const Quaternion q2 = AnglesQuaternion(RadianAngles(0, 0.4f, 0));
    ModelDef def = ChainModel(5);
    def.bones[4].position = Vector(4, 4, 4);
    def.sequences.resize(1);
    AnimDef anim;
    anim.flags = STUDIO_ANIM_FRAMEANIM;
    anim.frameCount = 3;
    SectionDef section;
    section.frames = 3;
    // Five entries for five bones, but only the first four are filled in; bone 4 stays without
    // flags or data.
    section.frameBones.resize(5);
    section.frameBones[0] = {0x02 | 0x01, q0, Vector(0.5f, 0, 0), {}, {}};
    section.frameBones[1] = {0x08 | 0x04, {}, {}, {q0, q1, q2}, {Vector(0, 0, 0), Vector(2, 0, 0), Vector(4, 0, 0)}};
    section.frameBones[2] = {0x80 | 0x10, {}, {}, {q2, q2, q1}, {Vector(0, 1, 0), Vector(0, 3, 0), Vector(0, 5, 0)}};
    section.frameBones[3] = {0x40 | 0x20, q1, Vector(0.25f, 0.75f, 1.0f), {}, {}};
    anim.sections = {section};
    def.anims = {anim};

    for (bool linear : {false, true})
    {
        SCOPED_TRACE(linear ? "linear bone table" : "bone records");
        def.linearBones = linear;
        Wrap(def);
        // Frame 1.5: halfway between frames 1 and 2.
        const Pose pose = Evaluate(0, 0.75f);
        ExpectNear(pose.rotations[0], q0, 1e-4f);
        ExpectNear(pose.positions[0], Vector(0.5f, 0, 0));
        Quaternion halfway;
        // Cycle 0.75 of 3 frames is frame 1.5, so the expected rotation lies halfway between the
        // second and third stored values. Positions follow the same rule: (2 + 4) / 2 = 3 for bone
        // 1 and (3 + 5) / 2 = 4 for bone 2.
        BlendQuaternions(q1, q2, 0.5f, halfway);
        ExpectNear(pose.rotations[1], halfway, 1e-4f);
        ExpectNear(pose.positions[1], Vector(3, 0, 0));
        BlendQuaternions(q2, q1, 0.5f, halfway);
        ExpectNear(pose.rotations[2], halfway, 1e-4f);
        ExpectNear(pose.positions[2], Vector(0, 4, 0));
        ExpectNear(pose.rotations[3], q1, 1e-4f);
        ExpectNear(pose.positions[3], Vector(0.25f, 0.75f, 1.0f));
        // A bone without data takes the linear table's bind pose; without a table it is left alone.
        ExpectNear(pose.positions[4], linear ? Vector(4, 4, 4) : kUntouched);
    }
}

// Zero frames are a sparse copy of the animation: here three poses, 5 frames apart, at frames 0, 5
// and 10. Values between them follow a Hermite curve through the neighbouring stored poses rather
// than a straight line.
TEST_F(StudioAnimTest, ZeroFrameData)
{
    const Quaternion r0 = AnglesQuaternion(RadianAngles(0, 0, 0.1f));
    const Quaternion r1 = AnglesQuaternion(RadianAngles(0, 0, 0.5f));
    const Quaternion r2 = AnglesQuaternion(RadianAngles(0, 0, 1.3f));
    const std::vector<Vector> points = {Vector(0, 0, 0), Vector(10, 0, 0), Vector(40, 0, 0)};
    ModelDef def = ChainModel(2);
    def.sequences.resize(1);
    // The bone flags tell which zero-frame data exists and how it is packed, so they must agree
    // with the zeroPositions and zeroRotations filled in below.
    def.bones[0].flags |= BONE_HAS_SAVEFRAME_POS | BONE_HAS_SAVEFRAME_ROT64;
    def.bones[1].flags |= BONE_HAS_SAVEFRAME_ROT32;
    AnimDef anim;
    anim.frameCount = 11;  // no animation data at all: the zero frames stand in
    anim.zeroFrameSpan = 5;
    anim.zeroFrameCount = 3;
    anim.zeroPositions[0] = points;
    anim.zeroRotations[0] = {r0, r1, r2};
    anim.zeroRotations[1] = {r2, r1, r0};
    def.anims = {anim};
    Wrap(def);

    struct Case { float cycle; int i; float t; };
    // At the end of the cycle the segment stays at index 1 with t = 1. Index 2 would need a fourth
    // stored frame as its end point.
    const Case cases[] = {
        {0.0f, 0, 0.0f},
        {0.75f, 1, 0.5f},  // frame 7.5: between stored frames 1 (frame 5) and 2 (frame 10)
        {1.0f, 1, 1.0f},   // the last stored frame
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cycle);
        const Pose pose = Evaluate(0, c.cycle);
        // The first segment has no earlier point, so its start is used twice.
        const int prev = c.i > 0 ? c.i - 1 : 0, next = c.i + 1;
        Vector p;
        // For t = 0.5 the slopes are 10 - 0 = 10 and 40 - 10 = 30, which gives 0.5 * 10 + 0.5 * 40
        // + 0.125 * 10 - 0.125 * 30 = 22.5. A straight line would give 25.
        HermiteSpline(points[size_t(prev)], points[size_t(c.i)], points[size_t(next)], c.t, p);
        ExpectNear(pose.positions[0], p, 2e-2f);
        Quaternion q;
        const Quaternion stored[] = {r0, r1, r2};
        HermiteSplineQuaternion(stored[prev], stored[c.i], stored[next], c.t, q);
        ExpectNear(pose.rotations[0], q, 1e-4f);
    }
    // Frame 7.5 in numbers: the Hermite weights give 22.5 for the points 0, 10, 40.
    EXPECT_NEAR(Evaluate(0, 0.75f).positions[0].x, 22.5f, 2e-2f);
    // Bone 1 stores 32-bit rotations only; its position keeps the bind value.
    ExpectNear(Evaluate(0, 1.0f).positions[1], Vector(1, 0, 0));
    // Bone 1 stores the rotations in reverse order, so its last one is r0. The tolerance is wider
    // because 32 bits leave far fewer steps for each component.
    ExpectSameRotation(Evaluate(0, 1.0f).rotations[1], r0, 5e-3f);
}

// A row whose zero frames are ignored falls back to the bind position, here the origin. In the
// last row two frames cover only frames 0 and 5, while cycle 1 asks for frame 10; the later value,
// 6, is held.
TEST_F(StudioAnimTest, ZeroFrameCountsWithoutAPlaceAreIgnored)
{
    ModelDef def = ChainModel(1);
    def.sequences.resize(1);
    def.bones[0].flags |= BONE_HAS_SAVEFRAME_POS;
    AnimDef anim;
    anim.frameCount = 11;
    anim.zeroPositions[0] = {Vector(5, 0, 0), Vector(6, 0, 0)};
    def.anims = {anim};
    struct Case { int span; int count; Vector expected; };
    const Case cases[] = {
        {0, 2, Vector(0, 0, 0)},   // no span: the stored frames have no place
        {5, 0, Vector(0, 0, 0)},   // nothing stored
        {0, 1, Vector(5, 0, 0)},   // one stored frame needs no span
        {5, 2, Vector(6, 0, 0)},
    };
    for (const Case& c : cases)
    {
        // Span and count are part of the built image, so the model has to be wrapped again for
        // each row.
        def.anims[0].zeroFrameSpan = c.span;
        def.anims[0].zeroFrameCount = c.count;
        Wrap(def);
        ExpectNear(Evaluate(0, 1.0f).positions[0], c.expected, 1e-2f);
    }
}

// While block 3 is missing the pose comes from the zero frame at x = 4; once it arrives the pose
// moves to the real data at x = 8 within 0.2 seconds. The steps form one sequence, because the
// blend counts from the last time the data was missing, a time kept in the animation between
// calls. Their order and times can't be changed separately.
TEST_F(StudioAnimTest, StallsBlendZeroFramesInAndReportAtTheirLevel)
{
    ModelDef def = ChainModel(1);
    def.name = "walker";
    def.sequences.resize(1);
    def.bones[0].flags |= BONE_HAS_SAVEFRAME_POS;
    AnimDef anim;
    anim.name = "run";
    anim.frameCount = 2;
    AnimRecord r;
    r.flags = 0x01;
    r.position = Vector(8, 0, 0);
    anim.sections.push_back({3, {r}, {}, 0});
    anim.zeroFrameCount = 1;
    anim.zeroPositions[0] = {Vector(4, 0, 0)};
    def.anims = {anim};
    Wrap(def);
    cache.Withhold(kModel, 3);

    struct Step { double time; bool loaded; int level; float x; const char* message; };
    // Messages name model, animation, section and block, with -1 for the section while the data is
    // missing. At 100.1 half of the 0.2 seconds is left, so x = 8 - 0.5 * 4 = 6. At 100.15 a
    // quarter is left: 3 * 0.25^2 - 2 * 0.25^3 = 0.15625, and x = 8 - 0.15625 * 4 = 7.375. The
    // missing-data and blend messages appear at level 2 and not at 0 or 1.
    const Step steps[] = {
        {100.0, false, 2, 4.0f, "[ 100.000] stall on walker:run:-1:3\n"},
        {100.0, false, 0, 4.0f, ""},
        {100.1, true, 2, 6.0f, "[ 100.100] stall blend 0.50 on walker:run:0:3\n"},
        {100.15, true, 1, 7.375f, ""},  // f = 0.25: 0.15625 of the way to the zero frames
        {100.3, true, 2, 8.0f, ""},
        {100.4, true, 2, 8.0f, ""},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        s_Now = step.time;
        if (step.loaded)
            cache.Release(kModel, 3);
        mod_load_showstall.SetValue(step.level);
        // A new capture for each step, so that its text holds this one evaluation's output.
        CLogCapture log;
        const Pose pose = Evaluate(0, 0.0f);
        EXPECT_NEAR(pose.positions[0].x, step.x, 1e-3f);
        EXPECT_EQ(log.Text(), step.message);
    }
    // A finished blend clears its start time, which also marks that no blend is running.
    EXPECT_EQ(CStudioAnimDesc(hdr.GetAnimDesc(0)).StallBlendStartTime(), 0.0f);
}

// Checks the weight itself, without a pose: 1 while the block is missing, then a smooth fall to 0
// over 0.2 seconds.
TEST_F(StudioAnimTest, StallWeights)
{
    ModelDef def = ChainModel(1);
    def.sequences.resize(1);
    AnimDef anim;
    anim.sections.push_back({3, {}, {}, 0});
    def.anims = {anim};
    CStudioHdr& h = Wrap(def);
    const CStudioAnimDesc desc = h.GetAnimDesc(0);
    cache.Withhold(kModel, 3);
    int frame = 0;
    float stall = -1.0f;
    EXPECT_FALSE(GetAnimationData(desc, frame, stall).IsValid());
    EXPECT_EQ(stall, 1.0f);
    cache.Release(kModel, 3);

    struct Case { double later; float stall; };
    const Case cases[] = {{0.0, 1.0f}, {0.1, 0.5f}, {0.15, 0.15625f}, {0.2, 0.0f}, {5.0, 0.0f}};
    for (const Case& c : cases)
    {
        // Written again for each row because a finished blend resets it to 0; without this the
        // rows after the 0.2 one would have no blend to measure.
        desc.SetStallBlendStartTime(100.0f);
        s_Now = 100.0 + c.later;
        frame = 0;
        EXPECT_TRUE(GetAnimationData(desc, frame, stall).IsValid());
        EXPECT_NEAR(stall, c.stall, 1e-4f) << c.later;
    }
    // A section without a block leaves the stall weight alone.
    h.GetAnimDesc(0).Set<int32_t>(52, -1);
    // A block number of -1 means there is nothing to wait for. Unlike a withheld block, which sets
    // the weight to 1, this leaves the caller's value in place, so any value other than 0 and 1
    // proves it.
    stall = 0.75f;
    EXPECT_FALSE(GetAnimationData(desc, frame, stall).IsValid());
    EXPECT_EQ(stall, 0.75f);
}

// The four sections sit in blocks 0, 6, 7 and 8. Asking for one section also requests the next
// one's block, and a missing section is replaced by an earlier one that is loaded.
TEST_F(StudioAnimTest, MissingSectionsFallBackToEarlierOnesAndReadAhead)
{
    ModelDef def = ChainModel(1);
    def.name = "walker";
    AnimDef anim;
    anim.name = "run";
    anim.frameCount = 30;
    anim.sectionFrames = 10;
    for (int s = 0; s < 4; ++s)
    {
        AnimRecord r;
        r.flags = 0x01;
        r.position = Vector(float(s), 0, 0);
        anim.sections.push_back({s == 0 ? 0 : 5 + s, {r}, {}, 0});
    }
    def.anims = {anim};
    CStudioHdr& h = Wrap(def);
    const CStudioAnimDesc desc = h.GetAnimDesc(0);
    cache.Withhold(kModel, 7);

    mod_load_showstall.SetValue(1);
    CLogCapture log;
    // Drops requests made while the model was being set up, so that the list shows what this
    // single call asks for.
    cache.blockRequests.clear();
    int frame = 15;
    float stall = -1.0f;
    const CStudioRecord data = GetAnimationData(desc, frame, stall);
    // Section 1 is there and asks ahead for section 2's block.
    Vector position;
    DecodeBonePosition(frame, 0, h.Bones(), 0, data, position);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(cache.blockRequests, (std::vector<int>{6, 7}));

    // Section 2's block is missing: section 1's last frame stands in.
    frame = 25;
    const CStudioRecord earlier = GetAnimationData(desc, frame, stall);
    DecodeBonePosition(frame, 0, h.Bones(), 0, earlier, position);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(frame, 9);
    EXPECT_EQ(stall, 0.0f);
    EXPECT_EQ(log.Text(), "[ 100.000] hitch on walker:run:2:7\n");

    // With -1 the time of a stall is kept and reported when the data comes.
    mod_load_showstall.SetValue(-1);
    log.Clear();
    cache.Withhold(kModel, 6);
    desc.Section(0).Set<int32_t>(0, -1);  // no section to fall back to
    // The earlier call left 9 here, which would select section 0 instead of section 1.
    frame = 15;
    EXPECT_FALSE(GetAnimationData(desc, frame, stall).IsValid());
    EXPECT_EQ(desc.StallStartTime(), 100.0f);
    cache.Release(kModel, 6);
    s_Now = 101.5;
    frame = 15;
    EXPECT_TRUE(GetAnimationData(desc, frame, stall).IsValid());
    EXPECT_EQ(log.Text(), "[ 101.500] stalled 1.50 on walker:run:1:6\n");
    EXPECT_EQ(desc.StallStartTime(), 0.0f);
}

// The record gives bone 2 a position relative to bone 0, but a pose stores each bone relative to
// its real parent, bone 1. The result must therefore be converted back into bone 1's space after
// the new position is found.
TEST_F(StudioAnimTest, LocalHierarchyReparentsABone)
{
    ModelDef def = ChainModel(3);
    def.sequences.resize(1);
    AnimDef anim;
    anim.frameCount = 2;
    anim.sections.push_back({0, {}, {}, 0});
    LocalHierarchyDef lh;
    lh.bone = 2;
    lh.newParent = 0;
    lh.start = 0, lh.peak = 0, lh.tail = 1, lh.end = 1;  // full weight over the whole cycle
    lh.error.streams[2] = Constant(5.0f, 1.0f);          // 5 up from the new parent
    anim.localHierarchy = {lh};
    def.anims = {anim};
    Wrap(def);

    Pose pose = Evaluate(0, 0.0f);
    // Bone 2 now sits 5 above bone 0; bone 1 is at (1, 0, 0), so in its space that is (-1, 0, 5).
    ExpectNear(pose.positions[2], Vector(-1, 0, 5));
    ExpectNear(pose.rotations[2], kIdentityQuaternion);
    ExpectNear(pose.positions[1], Vector(1, 0, 0));

    // Outside a narrow window the record does nothing; inside it the weight ramps.
    const CStudioLocalHierarchy record = GetLocalHierarchy(hdr.GetAnimDesc(0), 0);
    // These writes go straight into the built image, so the evaluations below see the new window
    // without another Wrap.
    record.Set<float>(12, 0.5f);   // peak
    record.Set<float>(16, 0.5f);   // tail
    record.Set<float>(20, 0.75f);  // end
    pose = Evaluate(0, 0.8f);
    // Cycle 0.8 is past the end at 0.75, which leaves the bind position (1, 0, 0).
    ExpectNear(pose.positions[2], Vector(1, 0, 0));
    pose = Evaluate(0, 0.25f);  // halfway up the ramp: smoothstep(0.5) = 0.5
    // Weight 0.5 puts the bone midway between its own (1, 0, 0) and the reparented (-1, 0, 5).
    ExpectNear(pose.positions[2], Vector(0, 0, 2.5f), 1e-4f);

    // A first frame far before the animation reads the stored frames from their start.
    record.Set<int32_t>(24, INT_MIN);
    // Subtracting INT_MIN from a frame number doesn't fit in an int. The stored stream is
    // constant, so reading it from its start gives the same pose as before.
    pose = Evaluate(0, 0.25f);
    ExpectNear(pose.positions[2], Vector(0, 0, 2.5f), 1e-4f);
}

// The new parent-space rotation is built through radian angles; just past a pitch of 90 degrees
// that is not the decoded quaternion's own matrix.
TEST_F(StudioAnimTest, LocalHierarchyMatrixGoesThroughAngles)
{
    ModelDef def = ChainModel(3);
    def.sequences.resize(1);
    AnimDef anim;
    anim.frameCount = 2;
    anim.sections.push_back({0, {}, {}, 0});
    LocalHierarchyDef lh;
    lh.bone = 2;
    lh.newParent = 0;
    lh.error.angleScale = Vector(1e-4f, 1e-4f, 1e-4f);
    // The pitch lies about 0.0005 past a quarter turn (1.5708), where converting a quaternion to
    // angles is least exact and the two ways to a matrix part.
    lh.error.streams[4] = Constant(1.5713f, 1e-4f);  // pitch
    lh.error.streams[5] = Constant(2.5f, 1e-4f);     // yaw
    anim.localHierarchy = {lh};
    def.anims = {anim};
    Wrap(def);

    const CStudioLocalHierarchy record = GetLocalHierarchy(hdr.GetAnimDesc(0), 0);
    Vector position;
    Quaternion decoded;
    DecodeIkError(record.At(record.ErrorOffset()), 0, 0.0f, position, decoded);
    RadianAngles angles;
    QuaternionToRadianAngles(decoded, angles);
    Matrix3x4 throughAngles, direct;
    RadianAnglesToMatrix(angles, throughAngles);
    QuaternionToMatrix(decoded, direct);
    // Compares the 3x3 rotation part and leaves out the translation column.
    auto largestDifference = [](const Matrix3x4& a, const Matrix3x4& b) {
        float d = 0.0f;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::fabs(a.m[r][c] - b.m[r][c]));
        return d;
    };
    // Without this guard the final check could pass for either path. The paths must differ by more
    // than 5e-4, fifty times the 1e-5 allowed below, so the posed matrix can match only one of
    // them.
    ASSERT_GT(largestDifference(throughAngles, direct), 5e-4f);  // the two paths do differ here

    // Bones 0 and 1 carry no rotation, so bone 2's parent-space rotation is the local one.
    const Pose pose = Evaluate(0, 0.0f);
    Matrix3x4 posed;
    QuaternionToMatrix(pose.rotations[2], posed);
    EXPECT_LT(largestDifference(posed, throughAngles), 1e-5f);
}

// INT_MAX - 1 rounds up to 2^31 as a float, one more than an int can hold, and INT_MIN - 1
// overflows. A negative frame count or a negative cycle has to end up on frame 0, which holds x =
// 3.
TEST_F(StudioAnimTest, ExtremeFrameCountsStayInRange)
{
    ModelDef def = ChainModel(1);
    def.sequences.resize(1);
    AnimDef anim;
    anim.sectionFrames = 1;
    AnimRecord r;
    r.flags = 0x01;
    r.position = Vector(3, 0, 0);
    anim.sections = {{0, {r}, {}, 0}, {0, {r}, {}, 0}};
    def.anims = {anim};
    struct Case { int frameCount; float cycle; float x; };
    const Case cases[] = {
        {INT_MAX, 0.0f, 3.0f},
        {INT_MAX, 1.0f, 0.0f},  // far past the two stored sections: the bind pose
        {INT_MIN, 0.5f, 3.0f},
        {2, -1.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frameCount);
        def.anims[0].frameCount = c.frameCount;
        Wrap(def);
        EXPECT_NEAR(Evaluate(0, c.cycle).positions[0].x, c.x, 1e-4f);
    }
}

// Two models are joined: the animation belongs to the included one, whose bones are numbered the
// other way round in the merged skeleton. Both models must be in the cache, and the merge tables
// set, before hdr.Init resolves them.
TEST_F(StudioAnimTest, MergedAnimationMapsBonesThroughGroups)
{
    ModelDef own = ChainModel(2);
    own.includeModelCount = 1;
    ModelDef include = ChainModel(2);
    include.bones[1].position = Vector(0, 3, 0);
    include.sequences.resize(1);
    AnimRecord r;
    r.bone = 0;
    r.flags = 0x01;
    r.position = Vector(7, 0, 0);
    include.anims = {RecordAnim({r})};
    cache.Add(kModel, BuildModel(own));
    cache.Add(2, BuildModel(include));
    const int identity[] = {0, 1};
    const int swapped[] = {1, 0};
    const int first[] = {0};
    // Swapping two bones is its own inverse, so one array serves as the map in both directions.
    // These arrays stay alive until the evaluation is done, because the merged model refers to
    // them.
    const PXOMergedGroup groups[] = {{kModel, identity, identity, {}, {}, {}}, {2, swapped, swapped, first, first, {}}};
    const PXOMergedEntry sequences[] = {{1, 0}};
    const PXOMergedEntry anims[] = {{1, 0}};
    const PXOMergedModel merged{sequences, anims, {}, {}, groups};
    cache.SetMerged(kModel, &merged);
    hdr.Init(cache.GetStudioHdr(kModel), &cache);

    const Pose pose = Evaluate(0, 0.0f);
    // The include model's bone 0 is merged bone 1; merged bone 0 takes the include model's bone 1.
    ExpectNear(pose.positions[1], Vector(7, 0, 0), 1e-3f);
    // The include model's bone 1 has no record, so its bind position is used, not that of the
    // first model's bone 0.
    ExpectNear(pose.positions[0], Vector(0, 3, 0));
}
