/*
 * Checks inverse kinematics from the bottom up: the two-bone solver on bare matrices, then the
 * chain solve that can find a knee direction itself, then sequence locks and rules on a four-bone
 * leg model. Locks are seen through AddSequenceToPose, by comparing the foot in model space before
 * and after a moving pelvis. Rules are seen through IkContext, which needs Init first and then
 * gathers rules in one list per chain, from call to call. Most expected numbers follow from bones
 * of length 1 hanging down the z axis.
 */
#include <cmath>

#include "studio/bonesetup.h"
#include "studio/studioanim.h"
#include "studio/studioik.h"
#include "tests/studio/studiotest.h"

using namespace studiotest;

namespace
{
const Matrix3x4 kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);

// Column 3 holds the translation and the rotation stays identity.
Matrix3x4 At(const Vector& p)
{
    Matrix3x4 m = kIdentity;
    SetMatrixColumn(p, 3, m);
    return m;
}

Vector Translation(const Matrix3x4& m)
{
    Vector v;
    GetMatrixColumn(m, 3, v);
    return v;
}

Vector Column(const Matrix3x4& m, int c)
{
    Vector v;
    GetMatrixColumn(m, c, v);
    return v;
}

struct Leg
{
    Matrix3x4 bones[3];
};

// The three matrices are hip, knee and foot in model space, with the hip at the origin. They start
// unrotated, so any turn seen later comes from the solver.
Leg MakeLeg(const Vector& knee, const Vector& foot)
{
    return Leg{{At(Vector(0, 0, 0)), At(knee), At(foot)}};
}

class StudioIkTest : public StudioTest
{
protected:
    // Zero throughout, as no test here depends on a pose parameter.
    float poses[MAXSTUDIOPOSEPARAM] = {};
};

// Pelvis, thigh, knee, foot: a slightly bent leg hanging down from the origin.
ModelDef LegModel()
{
    ModelDef def;
    def.bones.resize(4);
    def.bones[1].parent = 0;
    def.bones[2].parent = 1;
    // The knee sits 0.1 forward and the foot 0.1 back again, so the foot ends at (0, 0, -2) in
    // model space. The small bend agrees with the chain's knee direction, +x.
    def.bones[2].position = Vector(0.1f, 0, -1);
    def.bones[3].parent = 2;
    def.bones[3].position = Vector(-0.1f, 0, -1);
    def.ikChains = {{1, 2, 3, Vector(1, 0, 0)}};
    return def;
}

// Multiplies the local transforms from the root down to the bone. The list of computed bones is
// new for each call, so nothing from an earlier pose is reused, and the result is copied out
// before the pooled matrices go back.
Matrix3x4 ModelSpace(CStudioHdr& h, const Vector* positions, const Quaternion* rotations, int bone)
{
    CPoseMatrices matrices;
    CBoneBitList computed;
    ComputeBoneChainTransforms(&h, kIdentity, positions, rotations, bone, matrices, computed);
    return matrices[bone];
}
}  // namespace

TEST(StudioIkSolve, TwoBoneSolve)
{
    struct Case
    {
        const char* what;
        Vector knee, foot, target;
        Vector expectedFoot;
    };
    // For two bones of length 1, reach ends at 2 * 0.9998 = 1.9996 and the near limit is 0.15. For
    // lengths 1 and 3 the near limit is 2 * 1.15 = 2.3, so a target at distance 1 is pushed out to
    // there.
    const Case cases[] = {
        {"bend", Vector(0, 0, -1), Vector(0, 0, -2), Vector(0, 0, -1.5f), Vector(0, 0, -1.5f)},
        {"beyond reach stretches to 0.9998", Vector(0, 0, -1), Vector(0, 0, -2), Vector(0, 0, -5),
         Vector(0, 0, -1.9996f)},
        {"too close is pushed to minDist", Vector(0, 0, -1), Vector(0, 0, -2), Vector(0, 0, -0.1f),
         Vector(0, 0, -0.15f)},
        {"unequal bones keep 1.15 times their difference", Vector(0, 0, -1), Vector(0, 0, -4), Vector(0, 0, -1),
         Vector(0, 0, -2.3f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Leg leg = MakeLeg(c.knee, c.foot);
        // Measured before the solve, since the bones may turn but must keep their lengths. In
        // "bend" the sides 1, 1 and 1.5 put the knee at z -0.75 and x about 0.66.
        const float l1 = c.knee.Length(), l2 = (c.foot - c.knee).Length();
        ASSERT_TRUE(SolveTwoBoneIk(0, 1, 2, c.target, c.knee, Vector(1, 0, 0), leg.bones));
        ExpectNear(Translation(leg.bones[2]), c.expectedFoot, 1e-5f);
        const Vector knee = Translation(leg.bones[1]);
        EXPECT_NEAR(knee.Length(), l1, 1e-4f);
        EXPECT_NEAR((Translation(leg.bones[2]) - knee).Length(), l2, 1e-3f);
        // The knee bends toward the knee direction and the thigh points at it.
        EXPECT_GT(knee.x, 0.0f);
        Vector along = knee;
        NormalizeVector(along);
        ExpectNear(Column(leg.bones[0], 0), along, 1e-5f);
    }

    // A chain of zero length has no knee place.
    Leg flat = MakeLeg(Vector(0, 0, 0), Vector(0, 0, 0));
    // The solver reports failure and leaves the matrices as they were.
    EXPECT_FALSE(SolveTwoBoneIk(0, 1, 2, Vector(0, 0, -1), Vector(0, 0, 0), Vector(1, 0, 0), flat.bones));
    ExpectNear(Translation(flat.bones[2]), Vector(0, 0, 0));
}

TEST(StudioIkSolve, ChainWithoutKneeDirection)
{
    // A zero knee direction means that the chain has none of its own, so it must come from the
    // bend the leg already has.
    IkChainBones chain{0, 1, 2, Vector(0, 0, 0)};
    // A straight leg shows no bend to take a knee direction from.
    Leg straight = MakeLeg(Vector(0, 0, -1), Vector(0, 0, -2));
    EXPECT_FALSE(SolveChainIk(chain, Vector(0, 0, -1.5f), straight.bones));
    ExpectNear(Translation(straight.bones[2]), Vector(0, 0, -2));

    // A bent one keeps bending the way it already does.
    Leg bent = MakeLeg(Vector(0.2f, 0, -0.98f), Vector(0, 0, -1.96f));
    ASSERT_TRUE(SolveChainIk(chain, Vector(0, 0, -1.5f), bent.bones));
    ExpectNear(Translation(bent.bones[2]), Vector(0, 0, -1.5f), 1e-5f);
    // Bringing the foot closer makes the bend deeper, so the knee must move out beyond the 0.2 it
    // began with.
    EXPECT_GT(Translation(bent.bones[1]).x, 0.2f);

    // With the chain's own knee direction the straight leg solves too.
    chain.kneeDirection = Vector(-1, 0, 0);
    // The failed solve above left this leg untouched, which is why it can be used again.
    ASSERT_TRUE(SolveChainIk(chain, Vector(0, 0, -1.5f), straight.bones));
    EXPECT_LT(Translation(straight.bones[1]).x, 0.0f);
}

TEST(StudioIkSolve, AlignMatrixXAxis)
{
    Matrix3x4 m = At(Vector(1, 2, 3));
    // The direction need not have length 1: (0, 2, 0) becomes the X column (0, 1, 0). The Y column
    // turns to (-1, 0, 0), Z stays and so does the translation.
    AlignMatrixXAxis(m, Vector(0, 2, 0));
    ExpectNear(m, Matrix3x4(0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3));
}

TEST_F(StudioIkTest, LockHoldsTheFoot)
{
    ModelDef def = LegModel();
    AnimRecord pelvis;
    pelvis.flags = 0x03;
    // The pelvis turns and shifts, which carries the whole leg along unless a lock pulls the foot
    // back.
    pelvis.rotation = AnglesQuaternion(RadianAngles(0.1f, 0, 0.2f));
    pelvis.position = Vector(0.125f, 0, -0.25f);
    AnimDef move;
    move.frameCount = 2;
    move.sections.push_back({0, {pelvis}, {}, 0});
    def.anims = {move};
    SeqDef locked, partial, free;
    // A lock names the chain, then the position weight and the local rotation weight. The third
    // sequence has none and shows the plain motion.
    locked.ikLocks = {{0, 1.0f, 0.0f}};
    partial.ikLocks = {{0, 0.5f, 0.0f}};
    def.sequences = {locked, partial, free};
    CStudioHdr& h = Wrap(def);

    // Starts from the bind pose each time, so the three results differ by the sequence alone and
    // one "before" matrix serves them all.
    auto footAfter = [&](int sequence, Matrix3x4* pBefore) {
        alignas(16) Vector positions[MAXSTUDIOBONES];
        alignas(16) Quaternion rotations[MAXSTUDIOBONES];
        ResetPoseToBind(&h, positions, rotations, -1);
        if (pBefore)
            *pBefore = ModelSpace(h, positions, rotations, 3);
        AddSequenceToPose(&h, nullptr, positions, rotations, sequence, 0.0f, poses, -1, 1.0f, 0.0f);
        return ModelSpace(h, positions, rotations, 3);
    };
    Matrix3x4 before;
    const Matrix3x4 held = footAfter(0, &before);
    const Matrix3x4 half = footAfter(1, nullptr);
    const Matrix3x4 moved = footAfter(2, nullptr);

    ExpectNear(Translation(held), Translation(before), 1e-4f);
    // With no local rotation weight the foot keeps its model-space rotation too.
    for (int c = 0; c < 3; ++c)
        ExpectNear(Column(held, c), Column(before, c), 1e-4f);
    // Proves that the animation really moves the foot. Without this the check on the held foot
    // could pass with no lock at work.
    EXPECT_GT((Translation(moved) - Translation(before)).Length(), 0.2f);
    // A weight of 0.5 leaves the foot midway between the held and the free place.
    ExpectNear(Translation(half), (Translation(before) + Translation(moved)) * 0.5f, 1e-4f);
}

TEST_F(StudioIkTest, LocksOnChainsTheModelLacksAreSkipped)
{
    ModelDef def = LegModel();
    // Chain 1 exists but names foot bone 99, which the model lacks. The locks below therefore meet
    // three bad cases: chain 5, chain 1 and chain -1.
    def.ikChains.push_back({1, 2, 99, {}});
    def.anims.resize(1);
    SeqDef seq;
    seq.ikLocks = {{5, 1, 0}, {1, 1, 0}, {-1, 1, 0}};
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    alignas(16) Vector positions[MAXSTUDIOBONES];
    alignas(16) Quaternion rotations[MAXSTUDIOBONES];
    ResetPoseToBind(&h, positions, rotations, -1);
    AddSequenceToPose(&h, nullptr, positions, rotations, 0, 0.0f, poses, -1, 1.0f, 0.0f);
    // The foot keeps its local bind position, so none of the three locks changed it.
    ExpectNear(positions[3], Vector(-0.1f, 0, -1));

    IkChainBones bones;
    EXPECT_TRUE(GetIkChainBones(&h, 0, bones));
    EXPECT_FALSE(GetIkChainBones(&h, 1, bones));
    EXPECT_FALSE(GetIkChainBones(&h, 2, bones));
}

TEST_F(StudioIkTest, RuleRampsDecideWhatIsCollected)
{
    struct Case
    {
        const char* what;
        int type;
        bool looping;
        float start, peak, tail, end;
        float cycle;
        bool kept;
        float weight;
        float release;
    };
    // A rule rises from start to peak, holds until tail and fades until end: cycle 0.25 between
    // 0.2 and 0.3 gives weight 0.5. Ramps may run past 1, so cycle 0.05 is also read as 1.05, and
    // 0.2499 as 1.2499, where the release is 0.2499 / 0.25 = 0.9996. A looping contact past its
    // end is still kept at weight 0.001 when it spans 0.9 of the cycle, but not when it spans 0.5.
    const Case cases[] = {
        {"held", 2, false, 0.2f, 0.3f, 0.5f, 0.6f, 0.4f, true, 1.0f, 0},
        {"ramping up", 2, false, 0.2f, 0.3f, 0.5f, 0.6f, 0.25f, true, 0.5f, 0},
        {"closed", 2, false, 0.2f, 0.3f, 0.5f, 0.6f, 0.8f, false, 0, 0},
        // A kept looping contact reads its target just before its end, but its release is where
        // the cycle is.
        {"looping contact spanning 0.9", 3, true, 0.0f, 0.1f, 0.8f, 0.9f, 0.95f, true, 0.001f, 0},
        {"looping contact at the end of its release", 3, true, 0.0f, 0.1f, 0.8f, 0.9f, 0.8995f, true, 0.001f, 0.995f},
        {"looping contact wrapping past 1", 3, true, 0.3f, 0.4f, 1.0f, 1.25f, 0.2499f, true, 0.001f, 0.9996f},
        {"contact that does not loop", 3, false, 0.0f, 0.1f, 0.8f, 0.9f, 0.95f, false, 0, 0},
        {"looping contact spanning 0.5", 3, true, 0.2f, 0.3f, 0.5f, 0.7f, 0.8f, false, 0, 0},
        {"looping, not a contact", 2, true, 0.0f, 0.1f, 0.8f, 0.9f, 0.95f, false, 0, 0},
        {"starting past 1", 2, false, 1.2f, 1.3f, 1.5f, 1.6f, 0.4f, true, 1.0f, 0},
        {"ending past 1", 2, false, 0.8f, 0.9f, 1.1f, 1.2f, 0.05f, true, 1.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelDef def = LegModel();
        AnimDef anim;
        anim.frameCount = 11;
        anim.flags = c.looping ? STUDIO_ANIM_LOOPING : 0;
        IkRuleDef rule;
        rule.type = c.type;
        rule.start = c.start, rule.peak = c.peak, rule.tail = c.tail, rule.end = c.end;
        anim.ikRules = {rule};
        def.anims = {anim};
        SeqDef seq;
        seq.ikRuleCount = 1;
        def.sequences = {seq};
        CStudioHdr& h = Wrap(def);
        // Model and context are new for each case, as a context would otherwise still hold the
        // rule of the case before.
        IkContext ik;
        ik.Init(&h, kIdentity, 0.0f, 0, -1);
        ik.AddSequenceRules(h.GetSequence(0), 0, c.cycle, poses, 1.0f);
        ASSERT_EQ(ik.ChainRules(0).Count(), c.kept ? 1 : 0);
        if (c.kept)
        {
            EXPECT_NEAR(ik.ChainRules(0)[0].weight, c.weight, 1e-5f);
            EXPECT_NEAR(ik.ChainRules(0)[0].release, c.release, 1e-4f);
        }
    }
}

TEST_F(StudioIkTest, RuleTargetsReleaseAndNames)
{
    ModelDef def = LegModel();
    AnimDef anim;
    anim.frameCount = 11;
    IkRuleDef fromRecords;
    fromRecords.type = 1;
    fromRecords.bone = 3;
    // Start and peak are both 0, so the rule is at full weight from the first frame and only the
    // release from 0.5 to 1 matters.
    fromRecords.start = 0, fromRecords.peak = 0, fromRecords.tail = 0.5f, fromRecords.end = 1;
    for (int f = 0; f <= 10; ++f)
        fromRecords.errors.push_back({Vector(float(f), 0, 0), kIdentityQuaternion});
    IkRuleDef fromStreams = fromRecords;
    fromStreams.type = 5;
    // With the plain records gone, the position can come from the compressed streams alone.
    fromStreams.errors.clear();
    fromStreams.compressed = true;
    // Stream 1 is y and grows by 2 per frame, so frame 7.5 gives 15 and cannot be mistaken for the
    // 7.5 in x from the records.
    fromStreams.compressedError.streams[1] = FrameStream({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, 1.0f);
    fromStreams.attachmentName = "heel";
    anim.ikRules = {fromRecords, fromStreams};
    def.anims = {anim};
    // A second chain over the same bones gives each rule a list of its own, which lets both be
    // read at index 0.
    def.ikChains.push_back(def.ikChains[0]);
    SeqDef seq;
    seq.ikRuleCount = 2;
    def.sequences = {seq};
    def.anims[0].ikRules[1].chain = 1;
    CStudioHdr& h = Wrap(def);

    IkContext ik;
    ik.Init(&h, kIdentity, 0.0f, 0, -1);
    EXPECT_EQ(ik.TargetCount(), kIkTargetSlots);
    // The state a slot has right after Init, before any target is set.
    EXPECT_EQ(ik.Target(kIkTargetSlots - 1).state, -9999);
    // Cycle 0.75 is frame 7.5, halfway through the release from tail 0.5 to end 1.
    ik.AddSequenceRules(h.GetSequence(0), 0, 0.75f, poses, 1.0f);
    ASSERT_EQ(ik.ChainRules(0).Count(), 1);
    ASSERT_EQ(ik.ChainRules(1).Count(), 1);
    const IkRuleState& records = ik.ChainRules(0)[0];
    EXPECT_EQ(records.type, 1);
    EXPECT_EQ(records.bone, 3);
    EXPECT_NEAR(records.release, 0.5f, 1e-5f);
    EXPECT_NEAR(records.weight, 0.5f, 1e-5f);
    EXPECT_EQ(records.contactWeight, records.weight);
    // Frames 7 and 8 hold 7 and 8, and halfway between them is 7.5. The position is not scaled by
    // the rule's weight of 0.5.
    ExpectNear(records.position, Vector(7.5f, 0, 0), 1e-4f);
    ExpectNear(records.rotation, kIdentityQuaternion, 1e-5f);
    const IkRuleState& streams = ik.ChainRules(1)[0];
    ExpectNear(streams.position, Vector(0, 15, 0), 1e-4f);
    ASSERT_NE(streams.pAttachmentName, nullptr);
    EXPECT_STREQ(streams.pAttachmentName, "heel");
}

TEST_F(StudioIkTest, FullWeightRulesReplaceTheChainsList)
{
    ModelDef def = LegModel();
    AnimDef plain, other, compact;
    plain.ikRules.resize(1);
    plain.ikRules[0].type = 2;
    other.ikRules.resize(1);
    other.ikRules[0].type = 6;
    compact.compactIkRules.resize(1);
    def.anims = {plain, other, compact};
    SeqDef seq;
    seq.ikRuleCount = 1;
    def.sequences = {seq, seq, seq};
    // The grid picks the animation, so sequence 1 plays the type 6 rule and sequence 2 the compact
    // one. Sequence 0 keeps the default.
    def.sequences[1].grid = {1};
    def.sequences[2].grid = {2};
    CStudioHdr& h = Wrap(def);
    IkContext ik;
    ik.Init(&h, kIdentity, 0.0f, 0, -1);

    struct Step { int sequence; float weight; int count; };
    // The steps build on one another in a single context, so each count includes what earlier
    // steps left and their order matters.
    const Step steps[] = {
        {0, 0.5f, 1},
        {0, 0.5f, 2},
        {0, 1.0f, 1},  // full weight: the list starts over
        {1, 1.0f, 2},  // type 6 never clears
        {2, 0.5f, 3},
        {2, 1.0f, 0},  // a full-weight compact rule clears and is not kept
    };
    for (const Step& step : steps)
    {
        ik.AddSequenceRules(h.GetSequence(step.sequence), step.sequence, 0.5f, poses, step.weight);
        EXPECT_EQ(ik.ChainRules(0).Count(), step.count);
    }
}

TEST_F(StudioIkTest, RulesFromBlocksAndRulesTheAnimationLacks)
{
    ModelDef def = LegModel();
    AnimDef anim;
    anim.sections.push_back({4, {}, {}, 0});
    anim.ikRules.resize(1);
    // The rule is stored in block 4 and not in the model's own image, so reading it needs the
    // cache to deliver that block.
    anim.ikRuleBlock = 4;
    def.anims = {anim};
    SeqDef seq;
    seq.ikRuleCount = 1000000;  // far more than the animation has
    def.sequences = {seq};
    CStudioHdr& h = Wrap(def);
    IkContext ik;
    ik.Init(&h, kIdentity, 0.0f, 0, -1);
    ik.AddSequenceRules(h.GetSequence(0), 0, 0.5f, poses, 1.0f);
    // The reader stops at the one rule the animation has and does not trust the sequence's count.
    EXPECT_EQ(ik.ChainRules(0).Count(), 1);

    // Until the block is loaded the rule is not there.
    cache.Withhold(kModel, 4);
    // A second context is needed because the first already holds the rule. The wrapper is the same
    // one, so the empty result also shows that the block is asked for again and not remembered
    // from the first read.
    IkContext waiting;
    waiting.Init(&h, kIdentity, 0.0f, 0, -1);
    waiting.AddSequenceRules(h.GetSequence(0), 0, 0.5f, poses, 1.0f);
    EXPECT_EQ(waiting.ChainRules(0).Count(), 0);
}
