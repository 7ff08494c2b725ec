/*
 * Builds tiny models in memory and checks the numbers that sequence evaluation gives for them,
 * from picking blend cells and cycles, through merging two poses, to layered sequences and the
 * reset to bind. A test fills a ModelDef, turns it into a CStudioHdr with Wrap, sets pose
 * parameters, calls a studio function and reads the result. Cases that alter the definition wrap
 * it again before evaluating. Animations are chosen so that a bone's position reveals the weight
 * or frame used. Console variables that select a blend form are changed for one scope and then put
 * back.
 */
#include <cmath>
#include <cstring>

#include "foundation/convar.h"
#include "studio/bonesetup.h"
#include "studio/studioanim.h"
#include "studio/studioik.h"
#include "tests/studio/studiotest.h"

using namespace studiotest;

namespace
{
struct Pose
{
    // Starts the first n bones at the origin without rotation, so a position read later comes
    // entirely from the code under test. n must not exceed MAXSTUDIOBONES; bones from n on are not
    // set here.
    explicit Pose(int n = MAXSTUDIOBONES)
    {
        for (int i = 0; i < n; ++i)
        {
            positions[i] = Vector(0, 0, 0);
            rotations[i] = kIdentityQuaternion;
        }
    }
    // Aligned to 16 bytes, the boundary that aligned SIMD loads and stores need, because the same
    // arrays also go to the batched and four-wide blends.
    alignas(16) Vector positions[MAXSTUDIOBONES];
    alignas(16) Quaternion rotations[MAXSTUDIOBONES];
};

// |cos| of the angle between two rotations: 1 for the same rotation.
float RotationDot(const Quaternion& a, const Quaternion& b)
{
    return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
}

// Restores a console variable after a test changes it.
class CVarScope
{
public:
    // The old value is read in the initialiser list, before the body sets the new one. The
    // destructor restores it even when a failed ASSERT leaves the test early.
    CVarScope(ConVar& var, int value) : m_Var(var), m_nOld(var.GetInt()) { var.SetValue(value); }
    ~CVarScope() { m_Var.SetValue(m_nOld); }

private:
    ConVar& m_Var;
    int m_nOld;
};

// An animation that puts bone 0 at position p.
AnimDef AtPosition(const Vector& p, int flags = 0)
{
    AnimRecord r;
    r.flags = 0x01;
    r.position = p;
    AnimDef anim;
    anim.frameCount = 2;
    anim.flags = flags;
    anim.sections.push_back({0, {r}, {}, 0});
    return anim;
}

// An animation of frames frames whose bone 0 x is the frame number.
AnimDef FrameNumbers(int frames, int flags = 0)
{
    // Holds 0, 1, 2 and so on, so x equals cycle * (frames - 1): with 5 frames, cycle 0.5 gives x
    // = 2.
    std::vector<float> values;
    for (int f = 0; f < frames; ++f)
        values.push_back(float(f));
    AnimRecord r;
    r.flags = 0x04;
    r.positionStreams = {FrameStream(values, 1.0f), {}, {}};
    AnimDef anim;
    anim.frameCount = frames;
    anim.flags = flags;
    anim.sections.push_back({0, {r}, {}, 0});
    return anim;
}

class BoneSetupTest : public StudioTest
{
protected:
    // Pose parameters as fractions of their range. GoogleTest builds a new fixture per test, so
    // they start at zero in each test but keep their values between the cases of one.
    float poses[MAXSTUDIOPOSEPARAM] = {};
};
}  // namespace

// GetGridPosition turns a pose parameter into a cell index i and a fraction s towards the next
// cell. Each row gives one parameter, one grid axis and the expected pair.
TEST_F(BoneSetupTest, GridPositions)
{
    struct Case
    {
        const char* what;
        PoseParamDef param;
        int gridSize;
        // Limits of the grid in the parameter's own units; they can cover less than its range.
        float gridStart, gridEnd;
        // When given, these positions in the parameter's units replace the even spacing between
        // gridStart and gridEnd.
        std::vector<float> keys;
        float value;
        int i;
        float s;
    };
    // Three cells span 0 to 1 in two steps, so 0.75 lies at 1.5: cell 1, fraction 0.5. The end
    // gives cell 1 with fraction 1, not cell 2, so the cell after i still exists. For -90 to 90,
    // 0.5 means 0, halfway from -45 to 45. With keys 0, 10, 30, the value 0.5 means 15, which is 5
    // of the 20 units after key 10, so 0.25. The repeated key turns 1/6 into 5, halfway between
    // the second 0 and 10.
    const Case cases[] = {
        {"two cells", {0, 1}, 2, 0, 1, {}, 0.3f, 0, 0.3f},
        {"three cells, second span", {0, 1}, 3, 0, 1, {}, 0.75f, 1, 0.5f},
        {"three cells, the end", {0, 1}, 3, 0, 1, {}, 1.0f, 1, 1.0f},
        {"below the grid", {0, 1}, 3, 0, 1, {}, -2.0f, 0, 0.0f},
        {"grid inside the range", {-90, 90}, 2, -45, 45, {}, 0.5f, 0, 0.5f},
        {"looping range", {0, 1, 1}, 2, 0, 1, {}, 1.25f, 0, 0.25f},
        {"zero-width range", {5, 5}, 2, 0, 1, {}, 0.5f, 0, 0.0f},
        {"zero-width grid", {0, 1}, 2, 0.5f, 0.5f, {}, 0.75f, 0, 1.0f},
        {"keys", {0, 30}, 3, 0, 1, {0, 10, 30}, 0.5f, 1, 0.25f},
        {"repeated key", {0, 30}, 3, 0, 1, {0, 0, 10}, 1.0f / 6.0f, 1, 0.5f},
        {"one key spans nothing", {0, 30}, 1, 0, 1, {0}, 0.5f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelDef def = ChainModel(1);
        def.poseParameters = {c.param};
        SeqDef seq;
        seq.gridSize[0] = c.gridSize;
        seq.gridPoseParameter[0] = 0;
        seq.gridStart[0] = c.gridStart;
        seq.gridEnd[0] = c.gridEnd;
        seq.poseKeys = c.keys;
        def.sequences = {seq};
        CStudioHdr& h = Wrap(def);
        poses[0] = c.value;
        // Neither -1 is a valid result, so an output that the call failed to write would show.
        float s = -1;
        int i = -1;
        GetGridPosition(&h, poses, h.GetSequence(0), 0, 0, s, i);
        EXPECT_EQ(i, c.i);
        EXPECT_NEAR(s, c.s, 1e-5f);
        // The other axis is not driven.
        GetGridPosition(&h, poses, h.GetSequence(0), 0, 1, s, i);
        // s and i still hold the first axis's results, such as 1 and 0.5 in the second row, so the
        // call has to write the zeros itself.
        EXPECT_EQ(i, 0);
        EXPECT_EQ(s, 0.0f);
    }
}

TEST_F(BoneSetupTest, PoseParametersPastTheCallersValuesDriveNothing)
{
    ModelDef def = ChainModel(1);
    // The model has two parameters more than the caller's array has values. The sequence names the
    // last one, whose value would be read from beyond the end of poses, so the axis must act as
    // undriven.
    def.poseParameters.resize(MAXSTUDIOPOSEPARAM + 2);
    SeqDef seq;
    seq.gridSize[0] = 2;
    seq.gridPoseParameter[0] = MAXSTUDIOPOSEPARAM + 1;
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    float s = -1;
    int i = -1;
    GetGridPosition(&h, poses, h.GetSequence(0), 0, 0, s, i);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(i, 0);
}

// The three-way blend splits a cell into two triangles and uses the three corners around the
// point, where the four-way blend multiplies the fractions of all four corners. Position z divided
// by 8 is the weight of the marked cell.
TEST_F(BoneSetupTest, GridBlends)
{
    // Every cell puts bone 0 at z = 0 except the one marked 1, at z = 8: the result shows the
    // weight that cell got.
    struct Case
    {
        const char* what;
        int columns;
        // Animation index per cell, row by row: the entry for a column and row is at row * columns
        // + column.
        std::vector<int> grid;
        float v0, v1;
        int threeWay;
        float z;
    };
    // In the even cell at fractions (0.5, 0.25), the far corner weighs the smaller one, 0.25, and
    // the middle corner the difference, 0.25. The odd cell is cut along the other diagonal. Value
    // 0.75 over three columns is column 1, fraction 0.5, so with 0.375 in the other axis the upper
    // left corner weighs 0.375 and the lower left 1 - 0.5 - 0.375 = 0.125. In the upper triangle
    // at (0.75, 0.5) those corners become 1 - 0.75 = 0.25 and 0.75 + 0.5 - 1 = 0.25.
    const Case cases[] = {
        {"even cell, three-way", 2, {0, 0, 0, 1}, 0.5f, 0.25f, 1, 0.25f * 8},
        {"even cell, other triangle", 2, {0, 0, 0, 1}, 0.25f, 0.5f, 1, 0.25f * 8},
        {"even cell, middle corner", 2, {0, 1, 0, 0}, 0.5f, 0.25f, 1, 0.25f * 8},
        {"even cell, four-way", 2, {0, 0, 0, 1}, 0.5f, 0.25f, 0, 0.5f * 0.25f * 8},
        {"odd cell, lower triangle", 3, {0, 0, 0, 0, 1, 0}, 0.75f, 0.375f, 1, 0.375f * 8},
        {"odd cell, lower middle corner", 3, {0, 1, 0, 0, 0, 0}, 0.75f, 0.375f, 1, 0.125f * 8},
        {"odd cell, upper triangle", 3, {0, 0, 0, 0, 1, 0}, 0.875f, 0.5f, 1, 0.25f * 8},
        {"odd cell, upper middle corner", 3, {0, 0, 0, 0, 0, 1}, 0.875f, 0.5f, 1, 0.25f * 8},
        {"odd cell, four-way", 3, {0, 0, 0, 0, 1, 0}, 0.75f, 0.375f, 0, 0.5f * 0.375f * 8},
        {"first column", 2, {0, 0, 0, 1}, 0.0f, 0.5f, 1, 0.0f},
        {"last column", 2, {0, 0, 0, 1}, 1.0f, 0.5f, 1, 4.0f},
        {"first row", 2, {0, 0, 0, 1}, 0.5f, 0.0f, 1, 0.0f},
        {"last row", 2, {0, 0, 0, 1}, 0.5f, 1.0f, 1, 4.0f},
        {"corner", 2, {0, 0, 0, 1}, 1.0f, 1.0f, 1, 8.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop, so each row starts from the variable's old value.
        CVarScope threeWay(anim_3wayblend, c.threeWay);
        ModelDef def = ChainModel(1);
        def.poseParameters = {{0, 1}, {0, 1}};
        def.anims = {AtPosition(Vector(0, 0, 0)), AtPosition(Vector(0, 0, 8))};
        SeqDef seq;
        seq.gridSize[0] = c.columns;
        seq.gridSize[1] = 2;
        seq.gridPoseParameter[0] = 0;
        seq.gridPoseParameter[1] = 1;
        seq.grid = c.grid;
        def.sequences = {seq};
        CStudioHdr& h = Wrap(def);
        poses[0] = c.v0;
        poses[1] = c.v1;
        Pose pose;
        ASSERT_TRUE(CalcSequencePose(&h, pose.positions, pose.rotations, h.GetSequence(0), 0, 0.0f, poses, -1, 0.0f));
        EXPECT_NEAR(pose.positions[0].z, c.z, 1e-4f);
    }
}

TEST_F(BoneSetupTest, AllZeroCells)
{
    ModelDef def = ChainModel(1);
    def.poseParameters = {{0, 1}};
    def.anims = {AtPosition(Vector(0, 0, 8)), AtPosition(Vector(0, 0, 0), STUDIO_ANIM_ALLZEROS)};
    SeqDef seq;
    seq.gridSize[0] = 2;
    seq.gridPoseParameter[0] = 0;
    seq.grid = {0, 1};
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    Pose pose;
    poses[0] = 1.0f;
    // The parameter rests wholly on the all-zero cell, so there is no motion to contribute, and
    // the call says so by returning false.
    EXPECT_FALSE(CalcSequencePose(&h, pose.positions, pose.rotations, h.GetSequence(0), 0, 0.0f, poses, -1, 0.0f));
    // Between a moving cell and an all-zero one the moving cell fades instead of blending.
    poses[0] = 0.25f;
    ASSERT_TRUE(CalcSequencePose(&h, pose.positions, pose.rotations, h.GetSequence(0), 0, 0.0f, poses, -1, 0.0f));
    // The moving cell holds 8 and keeps 1 - 0.25 of it, which is 6.
    EXPECT_NEAR(pose.positions[0].z, 6.0f, 1e-4f);
}

// With five frames numbered 0 to 4, x is four times the cycle that was really used.
TEST_F(BoneSetupTest, SequenceCycles)
{
    ModelDef def = ChainModel(1);
    def.poseParameters = {{0, 1}};
    def.anims = {FrameNumbers(5)};
    struct Case { const char* what; int flags; float cycle; float time; float poseValue; float x; };
    // Looping wraps, so -0.25 becomes 0.75 and x = 3, and 1.25 becomes 0.25 and x = 1. Without
    // looping the cycle is held within 0 to 1, giving 4 and 0. In the real-time row 0.1 seconds at
    // 7.5 cycles a second is 0.75, so x = 3 and the passed cycle of 0.9 is ignored. The pose
    // parameter row ignores it too and uses 0.25.
    const Case cases[] = {
        {"inside", 0, 0.5f, 0, 0, 2.0f},
        {"looping, negative", STUDIO_SEQ_LOOPING, -0.25f, 0, 0, 3.0f},
        {"looping, past the end", STUDIO_SEQ_LOOPING, 1.25f, 0, 0, 1.0f},
        {"not looping, past the end", 0, 1.5f, 0, 0, 4.0f},
        {"not looping, negative", 0, -0.5f, 0, 0, 0.0f},
        // 30 fps over 4 frame steps: 7.5 cycles a second.
        {"real time", STUDIO_SEQ_REALTIME, 0.9f, 0.1f, 0, 3.0f},
        {"from a pose parameter", STUDIO_SEQ_CYCLEPOSE, 0.9f, 0, 0.25f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SeqDef seq;
        seq.flags = c.flags;
        // Set in all rows, but it takes effect only with STUDIO_SEQ_CYCLEPOSE: the first row has a
        // pose value of 0 and still ends at frame 2.
        seq.cyclePoseParameter = 0;
        def.sequences = {seq};
        CStudioHdr& h = Wrap(def);
        poses[0] = c.poseValue;
        Pose pose;
        CalcSequencePose(&h, pose.positions, pose.rotations, h.GetSequence(0), 0, c.cycle, poses, -1, c.time);
        EXPECT_NEAR(pose.positions[0].x, c.x, 1e-4f);
    }
}

TEST_F(BoneSetupTest, FrameCountAndCycleRate)
{
    ModelDef def = ChainModel(1);
    def.poseParameters = {{0, 1}};
    def.anims = {FrameNumbers(11), FrameNumbers(21), FrameNumbers(1)};
    SeqDef seq;
    seq.gridSize[0] = 2;
    seq.gridPoseParameter[0] = 0;
    seq.grid = {0, 1};
    SeqDef single;
    single.grid = {2};
    def.sequences = {seq, single};
    CStudioHdr& h = Wrap(def);
    poses[0] = 0.5f;
    // The counts of 11 and 21 combine to 15 at the midpoint, where their plain mean would be 16.
    EXPECT_EQ(GetSequenceFrameCount(&h, 0, poses), 15);
    // The rate is a weighted sum of the cells' own rates: half of 3 plus half of 1.5, so 2.25
    // cycles a second. Deriving it from the blended count of 15 would give 2.
    EXPECT_NEAR(GetSequenceCycleRate(&h, h.GetSequence(0), 0, poses), 0.5f * 30 / 10 + 0.5f * 30 / 20, 1e-5f);
    // One frame: no rate, and a frame count of 1.
    EXPECT_EQ(GetSequenceFrameCount(&h, 1, poses), 1);
    EXPECT_EQ(GetSequenceCycleRate(&h, h.GetSequence(1), 1, poses), 0.0f);
    // A sequence the model lacks has no cells.
    EXPECT_EQ(GetSequenceFrameCount(&h, 7, poses), 0);
}

// MixPoses has a per-bone and a batched form, selected by BlendBonesMode. Both must agree on
// ordinary bones, and differ on a fixed-alignment one.
TEST_F(BoneSetupTest, MixPosesForms)
{
    ModelDef def = ChainModel(6);
    def.bones[5].flags |= BONE_FIXED_ALIGNMENT;
    def.sequences.resize(1);
    // Bone 4 weighs 0 and must stay unchanged. Bone 5 has full weight but is the fixed-alignment
    // bone, so the comparison loop covers only bones 0 to 3.
    def.sequences[0].boneWeights = {1, 1, 1, 1, 0, 1};
    CStudioHdr& h = Wrap(def);
    Pose a, b;
    for (int i = 0; i < 6; ++i)
    {
        a.positions[i] = Vector(float(i), 1, 2);
        b.positions[i] = Vector(0, float(i), -1);
        a.rotations[i] = AnglesQuaternion(RadianAngles(0.3f * float(i), 0.1f, -0.2f));
        b.rotations[i] = AnglesQuaternion(RadianAngles(-0.5f, 0.2f * float(i), 0.7f));
    }
    // Bones 3 and 5 start in the other hemisphere.
    const Quaternion b5 = b.rotations[5];
    // Negating all four components keeps the rotation but flips the sign of the dot product with
    // a, so a blend without sign alignment would take the longer arc.
    b.rotations[3] = Quaternion(-b.rotations[3].x, -b.rotations[3].y, -b.rotations[3].z, -b.rotations[3].w);
    b.rotations[5] = Quaternion(-b5.x, -b5.y, -b5.z, -b5.w);

    // MixPoses writes its result over the first pose, so each form gets its own copy of a.
    Pose perBone = a, batched = a;
    {
        CVarScope mode(BlendBonesMode, 0);
        MixPoses(&h, perBone.positions, perBone.rotations, b.positions, b.rotations, h.GetSequence(0), 0, 0.3f, -1);
    }
    {
        CVarScope mode(BlendBonesMode, 2);
        MixPoses(&h, batched.positions, batched.rotations, b.positions, b.rotations, h.GetSequence(0), 0, 0.3f, -1);
    }
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(perBone.rotations[i], batched.rotations[i], 1e-6f);
        ExpectNear(perBone.positions[i], batched.positions[i], 1e-6f);
        Quaternion expected;
        BlendQuaternions(a.rotations[i], b.rotations[i], 0.3f, expected);
        ExpectSameRotation(perBone.rotations[i], expected, 1e-5f);
    }
    // A bone of weight 0 takes no part.
    EXPECT_EQ(batched.rotations[4], a.rotations[4]);
    EXPECT_EQ(batched.positions[4], a.positions[4]);
    // A fixed-alignment bone is not sign-aligned by the per-bone form, so it blends the long way
    // round; the batched form aligns every bone.
    Quaternion shortWay;
    // Blends with the rotation as it was before negation, which is the result a sign-aligned blend
    // has to reach.
    BlendQuaternions(a.rotations[5], b5, 0.3f, shortWay);
    ExpectSameRotation(batched.rotations[5], shortWay, 1e-5f);
    EXPECT_LT(RotationDot(perBone.rotations[5], shortWay), 0.99f);

    // s of 1 copies, s of 0 keeps.
    Pose copy = a;
    MixPoses(&h, copy.positions, copy.rotations, b.positions, b.rotations, h.GetSequence(0), 0, 1.0f, -1);
    EXPECT_EQ(copy.rotations[2], b.rotations[2]);
    // Continues from the copy made above and mixes a in at 0, so bone 2 must still hold b's
    // rotation.
    MixPoses(&h, copy.positions, copy.rotations, a.positions, a.rotations, h.GetSequence(0), 0, 0.0f, -1);
    EXPECT_EQ(copy.rotations[2], b.rotations[2]);
}

// Bones 0 and 1 show full and half bone weight, bone 2 has weight 0, and bone 3 is excluded by the
// mask. The sequence's flags choose between a slerp, a delta applied before and a delta applied
// after.
TEST_F(BoneSetupTest, MergeSequencePose)
{
    const Quaternion aboutZ = AnglesQuaternion(RadianAngles(0, 0, 1.5707964f));
    const Quaternion aboutX = AnglesQuaternion(RadianAngles(1.5707964f, 0, 0));
    ModelDef def = ChainModel(4);
    def.bones[3].flags = 0x1;  // not in the mask below
    SeqDef plain;
    plain.boneWeights = {1, 0.5f, 0, 1};
    SeqDef delta = plain;
    delta.flags = STUDIO_SEQ_DELTA;
    SeqDef post = plain;
    post.flags = STUDIO_SEQ_DELTA | STUDIO_SEQ_POST;
    def.sequences = {plain, delta, post};
    CStudioHdr& h = Wrap(def);

    struct Case { const char* what; int sequence; float s; Quaternion rotation0, rotation1; Vector position0; };
    Quaternion half, quarter, pre, postResult, halfAngle, preHalf, postHalf;
    // Weights multiply: at s = 0.5, bone 0 moves halfway and bone 1, whose own weight is 0.5, a
    // quarter of the way.
    SlerpQuaternion(aboutZ, aboutX, 0.5f, half);
    SlerpQuaternion(aboutZ, aboutX, 0.25f, quarter);
    // Quaternion products depend on order. The plain delta goes on the left of the base rotation
    // and the STUDIO_SEQ_POST delta on the right, and the two axes are chosen so that the results
    // differ.
    MultiplyQuaternions(aboutX, aboutZ, pre);
    MultiplyQuaternions(aboutZ, aboutX, postResult);
    // Bone 1 weighs 0.5: the delta's angle is halved.
    ScaleQuaternion(aboutX, 0.5f, halfAngle);
    MultiplyQuaternions(halfAngle, aboutZ, preHalf);
    NormalizeQuaternion(preHalf);
    MultiplyQuaternions(aboutZ, halfAngle, postHalf);
    NormalizeQuaternion(postHalf);
    // A weight of 3 acts as 1, so bone 1 ends halfway and not beyond its target. The slerp rows
    // interpolate positions from 0 to 2, giving 1 at s = 0.5, while the delta rows add the full 2.
    const Case cases[] = {
        {"slerp", 0, 0.5f, half, quarter, Vector(1, 1, 0)},
        {"weight above 1", 0, 3.0f, aboutX, half, Vector(2, 2, 0)},
        {"weight 0", 0, 0.0f, aboutZ, aboutZ, Vector(0, 0, 0)},
        {"delta before", 1, 1.0f, pre, preHalf, Vector(2, 2, 0)},
        {"delta after", 2, 1.0f, postResult, postHalf, Vector(2, 2, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Pose p, q;
        for (int i = 0; i < 4; ++i)
        {
            p.rotations[i] = aboutZ;
            q.rotations[i] = aboutX;
            q.positions[i] = Vector(2, 2, 0);
        }
        // Mask 0x7ff00 shares no bit with bone 3's flags of 0x1, so that bone is skipped although
        // its weight is 1.
        MergeSequencePose(&h, p.positions, p.rotations, q.positions, q.rotations, h.GetSequence(c.sequence),
                          c.sequence, c.s, 0x7ff00);
        ExpectSameRotation(p.rotations[0], c.rotation0, 1e-5f);
        ExpectNear(p.positions[0], c.position0, 1e-5f);
        ExpectSameRotation(p.rotations[1], c.rotation1, 1e-5f);
        // Weight 0 and a bone outside the mask stay as they were.
        EXPECT_EQ(p.rotations[2], aboutZ);
        EXPECT_EQ(p.rotations[3], aboutZ);
    }

    // The four-wide form gives the same blends.
    for (float s : {0.3f, 1.0f})
    {
        Pose scalar, fourWide, q;
        for (int i = 0; i < 4; ++i)
        {
            scalar.rotations[i] = fourWide.rotations[i] = aboutZ;
            q.rotations[i] = aboutX;
        }
        MergeSequencePose(&h, scalar.positions, scalar.rotations, q.positions, q.rotations, h.GetSequence(0), 0, s,
                          0x7ff00);
        // Set after the first merge, which has to run in the other form, and restored when the
        // loop body ends, before the next s.
        CVarScope simd(cl_simdbones, 1);
        MergeSequencePose(&h, fourWide.positions, fourWide.rotations, q.positions, q.rotations, h.GetSequence(0), 0,
                          s, 0x7ff00);
        // Bones 2 and 3 are left out because neither form blends them.
        for (int i = 0; i < 2; ++i)
            ExpectNear(fourWide.rotations[i], scalar.rotations[i], 1e-5f);
    }
}

// A world-space sequence blends rotations in model space and converts them back to the parent's
// space, which gives a child another result than blending its local rotation.
TEST_F(BoneSetupTest, WorldSpaceMerge)
{
    const Quaternion aboutZ = AnglesQuaternion(RadianAngles(0, 0, 1.5707964f));
    const Quaternion aboutX = AnglesQuaternion(RadianAngles(1.5707964f, 0, 0));
    ModelDef def = ChainModel(2);
    SeqDef seq;
    seq.flags = STUDIO_SEQ_WORLD;
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    Pose q;
    q.rotations[0] = aboutZ;
    q.rotations[1] = aboutX;
    q.positions[1] = Vector(1, 0, 0);

    // Full weight: the root takes Q's rotation and its full-weight child is copied.
    Pose p;
    p.positions[1] = Vector(1, 0, 0);
    MergeSequencePose(&h, p.positions, p.rotations, q.positions, q.rotations, h.GetSequence(0), 0, 1.0f, -1);
    ExpectSameRotation(p.rotations[0], aboutZ);
    ExpectSameRotation(p.rotations[1], aboutX);

    // Half weight: the child's model-space rotation is halfway, not its local one.
    Pose half;
    half.positions[1] = Vector(1, 0, 0);
    MergeSequencePose(&h, half.positions, half.rotations, q.positions, q.rotations, h.GetSequence(0), 0, 0.5f, -1);
    Quaternion rootHalf, modelQ, modelHalf, inverseRoot, expected;
    SlerpQuaternion(kIdentityQuaternion, aboutZ, 0.5f, rootHalf);
    ExpectSameRotation(half.rotations[0], rootHalf);
    // The child's model-space rotation is the root's times its own. P holds identities, so its
    // model-space rotation is the identity and the slerp starts there.
    MultiplyQuaternions(aboutZ, aboutX, modelQ);
    SlerpQuaternion(kIdentityQuaternion, modelQ, 0.5f, modelHalf);
    // Multiplying by the inverse of the blended root, not of Q's root, brings the halfway rotation
    // back into the space the child ends up in.
    InvertQuaternion(rootHalf, inverseRoot);
    MultiplyQuaternions(inverseRoot, modelHalf, expected);
    ExpectSameRotation(half.rotations[1], expected, 1e-5f);
    Quaternion localHalf;
    // Blending the local rotation would give this value. The result must lie clearly away from it,
    // or the test could not tell the two methods apart.
    SlerpQuaternion(kIdentityQuaternion, aboutX, 0.5f, localHalf);
    EXPECT_LT(RotationDot(half.rotations[1], localHalf), 0.99f);
}

// A child blends from where the pass found it, also under a parent the same pass copies: the
// parent turns 90 degrees about Z, the half-weight child turns 45 in model space, which is -45 in
// its copied parent's space.
TEST_F(BoneSetupTest, WorldSpaceChildOfACopiedParent)
{
    ModelDef def = ChainModel(3);
    SeqDef seq;
    seq.flags = STUDIO_SEQ_WORLD;
    // Bone 1 is copied at full weight and its child, bone 2, is blended at half weight in the same
    // pass.
    seq.boneWeights = {1, 1, 0.5f};
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    Pose p, q;
    for (int i = 1; i < 3; ++i)
        p.positions[i] = q.positions[i] = Vector(1, 0, 0);
    q.rotations[1] = AnglesQuaternion(RadianAngles(0, 0, 1.5707964f));

    MergeSequencePose(&h, p.positions, p.rotations, q.positions, q.rotations, h.GetSequence(0), 0, 1.0f, -1);
    EXPECT_EQ(p.rotations[1], q.rotations[1]);
    QAngle child;
    QuaternionToAngles(p.rotations[2], child);
    // The child starts at 0 degrees in model space and Q has it at 90, so it goes to 45, and 45 -
    // 90 = -45 under the turned parent. Starting from the already copied parent would blend 90
    // with 90 and leave 0 here.
    EXPECT_NEAR(child.y, -45.0f, 1e-3f);
    EXPECT_NEAR(child.x, 0.0f, 1e-3f);
    EXPECT_NEAR(child.z, 0.0f, 1e-3f);
}

TEST_F(BoneSetupTest, AutoLayers)
{
    // The base sequence keeps bone 0 at 0; its layer puts it at 10, so x / 10 is the layer's weight.
    struct Case
    {
        const char* what;
        int flags;
        float start, peak, tail, end;
        float cycle;
        float expected;
    };
    // Cycle 0.25 is halfway from 0 to 0.5, so the ramp is 0.5. The smoothstep row is at t = 0.25,
    // and 3 * 0.0625 - 2 * 0.015625 = 0.15625. In the cross-fade row the ramp down is also 0.5 and
    // the weight is 0.5 * 0.6 / (1 - 0.6 + 0.5 * 0.6) = 0.3 / 0.7. At cycle 1 the layer has
    // reached its end and adds nothing.
    const Case cases[] = {
        {"start = end runs at full weight", 0, 0, 0, 0, 0, 0.3f, 0.6f},
        {"ramp up", 0, 0, 0.5f, 0.5f, 1, 0.25f, 0.5f * 0.6f},
        {"smoothstep ramp", STUDIO_AL_SPLINE, 0, 0.5f, 0.5f, 1, 0.125f, 0.15625f * 0.6f},
        {"cross-fade out", STUDIO_AL_XFADE, 0, 0.5f, 0.5f, 1, 0.75f, 0.3f / 0.7f},
        {"no blend keeps the ramp", STUDIO_AL_NOBLEND, 0, 0.5f, 0.5f, 1, 0.25f, 0.5f},
        {"outside", 0, 0, 0.5f, 0.5f, 1, 1.0f, 0.0f},
        {"local layers wait for a local sequence", STUDIO_AL_LOCAL, 0, 0, 0, 0, 0.3f, 0.0f},
        // Pose 0 runs 0..10 and holds 0.3, that is 3: three fifths up the ramp.
        {"driven by a pose parameter", STUDIO_AL_POSE, 0, 5, 5, 10, 0.9f, 0.6f * 0.6f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelDef def = ChainModel(1);
        def.poseParameters = {{0, 10}};
        def.anims = {AtPosition(Vector(0, 0, 0)), AtPosition(Vector(10, 0, 0))};
        SeqDef base;
        base.autoLayers = {{1, 0, c.flags, c.start, c.peak, c.tail, c.end}};
        SeqDef layer;
        layer.grid = {1};
        def.sequences = {base, layer};
        CStudioHdr& h = Wrap(def);
        poses[0] = 0.3f;
        Pose pose;
        // The base is merged first and leaves x at 0, so a layer of weight w moves x to exactly 10
        // * w.
        AddSequenceToPose(&h, nullptr, pose.positions, pose.rotations, 0, c.cycle, poses, -1, 0.6f, 0.0f);
        EXPECT_NEAR(pose.positions[0].x / 10.0f, c.expected, 1e-4f);
    }
}

TEST_F(BoneSetupTest, LocalLayersRunInsideALocalSequence)
{
    ModelDef def = ChainModel(1);
    // A bind position other than zero, so that bind values leaking into the result would show in
    // x.
    def.bones[0].position = Vector(1, 0, 0);
    def.anims = {AtPosition(Vector(0, 0, 4)), AtPosition(Vector(10, 0, 0))};
    SeqDef base;
    base.flags = STUDIO_SEQ_LOCAL;
    base.autoLayers = {{1, -1, STUDIO_AL_LOCAL, 0, 0.5f, 0.5f, 1}};
    SeqDef layer;
    layer.grid = {1};
    def.sequences = {base, layer};
    CStudioHdr& h = Wrap(def);
    Pose pose;
    // The layer joins the sequence's own pose at weight 0.5 before it merges at 0.5.
    AddSequenceToPose(&h, nullptr, pose.positions, pose.rotations, 0, 0.25f, poses, -1, 0.5f, 0.0f);
    ExpectNear(pose.positions[0], Vector(2.5f, 0, 1), 1e-4f);
}

// A weight of 0 must not end the call early: layers that ignore the sequence's weight still apply,
// and the IK rules are still collected.
TEST_F(BoneSetupTest, WeightZeroStillAddsLayersAndIkRules)
{
    ModelDef def = ChainModel(3);
    def.ikChains = {{0, 1, 2, {}}};
    AnimDef base = AtPosition(Vector(5, 0, 0));
    IkRuleDef rule;
    // The rule covers the whole cycle, so it is active at the cycle of 0.5 used below.
    rule.start = 0, rule.peak = 0, rule.tail = 1, rule.end = 1;
    base.ikRules = {rule};
    def.anims = {base, AtPosition(Vector(10, 0, 0))};
    SeqDef seq;
    seq.ikRuleCount = 1;
    // Cycle 0.5 is the peak of this ramp, so the unblended layer runs at full weight.
    seq.autoLayers = {{1, -1, STUDIO_AL_NOBLEND, 0, 0.5f, 0.5f, 1}};
    SeqDef layer;
    layer.grid = {1};
    def.sequences = {seq, layer};
    CStudioHdr& h = Wrap(def);

    IkContext ik;
    ik.Init(&h, Matrix3x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0), 0.0f, 0, -1);
    Pose pose;
    AddSequenceToPose(&h, &ik, pose.positions, pose.rotations, 0, 0.5f, poses, -1, 0.0f, 0.0f);
    // The sequence itself (x = 5) is not applied; its unblended layer is, fully.
    EXPECT_NEAR(pose.positions[0].x, 10.0f, 1e-4f);
    // Ends the test unless the chain exists, because the next lines index it.
    ASSERT_EQ(ik.ChainCount(), 1);
    EXPECT_EQ(ik.ChainRules(0).Count(), 1);
    // The rule is recorded with the sequence's weight of 0, so code that reads it can see how much
    // it should count.
    EXPECT_EQ(ik.ChainRules(0)[0].sequenceWeight, 0.0f);
}

TEST_F(BoneSetupTest, LayersNamingThemselvesEnd)
{
    ModelDef def = ChainModel(1);
    def.anims = {AtPosition(Vector(1, 0, 0))};
    SeqDef seq;
    // Twenty layers all name their own sequence, so the work multiplies by twenty per level. Two
    // levels alone would take 1 + 20 + 400 evaluations, more than the 300 allowed below, so a
    // limit on depth has to be tight or be joined by a limit on work.
    seq.autoLayers.assign(20, AutoLayerDef{0, -1, 0, 0, 0, 0, 0});
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    Pose pose;
    AddSequenceToPose(&h, nullptr, pose.positions, pose.rotations, 0, 0.0f, poses, -1, 1.0f, 0.0f);
    EXPECT_LE(h.AnimEvaluations(), 300u);
    // Each layer pulls towards the same position, so the result is (1, 0, 0) wherever the nesting
    // is cut off.
    ExpectNear(pose.positions[0], Vector(1, 0, 0), 1e-4f);
}

// Bone 1 has flags 0x1 and the mask is 0x100, so the mask excludes it. Whether it is reset then
// depends on the model having a linear bone table.
TEST_F(BoneSetupTest, ResetPoseToBind)
{
    ModelDef def = ChainModel(2);
    def.bones[1].flags = 0x1;
    def.bones[1].position = Vector(3, 0, 0);
    for (bool linear : {false, true})
    {
        def.linearBones = linear;
        CStudioHdr& h = Wrap(def);
        Pose pose;
        // Neither the bind position nor the origin, so a reset and an untouched bone can be told
        // apart.
        pose.positions[1] = Vector(9, 9, 9);
        ResetPoseToBind(&h, pose.positions, pose.rotations, 0x100);
        // A linear table resets every bone; otherwise only the masked ones.
        ExpectNear(pose.positions[1], linear ? Vector(3, 0, 0) : Vector(9, 9, 9));
    }
}
