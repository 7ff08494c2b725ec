/*
 * Exercises a CPXO model holder and two free functions, SetDefaultPoseParameters and
 * GetPXOBoundingBox, against small models built in memory. A test describes a model in a ModelDef,
 * puts it in the fake cache with Add, gives its handle to a holder, then poses or draws and
 * compares matrices or call logs. The holder reaches its services through the globals g_pPXOCache,
 * g_pStudioRender and g_pShadeKit, so tests can swap or null them. Attachments depend on call
 * order: SetModelHandle, then SetUpBones, then GetAttachmentTransform.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "studio/pxo.h"
#include "tests/studio/studiotest.h"

using namespace studiotest;

namespace
{
const Matrix3x4 kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
// Components run x, y, z, w: a 90 degree turn about z has the sine and cosine of 45 degrees, both
// 0.70710677, in z and w. It takes (x, y) to (-y, x).
const Quaternion kQuarterTurnZ(0, 0, 0.70710677f, 0.70710677f);

// The render context and the renderer write to one shared log, so a test can check the order of
// calls across both. The log is declared before them because they hold its address, and shadeKit
// in turn holds the address of context.
class PXOTest : public StudioTest
{
protected:
    void SetUp() override
    {
        StudioTest::SetUp();
        g_pStudioRender = &renderer;
        g_pShadeKit = &shadeKit;
    }
    void TearDown() override
    {
        // The globals point at members of this fixture, which is destroyed after TearDown, so they
        // must not keep those addresses.
        g_pStudioRender = nullptr;
        g_pShadeKit = nullptr;
        StudioTest::TearDown();
    }

    // Adding again under a handle already in use replaces its image, which is how the tests
    // imitate a cache reload.
    MDLHandle_t Add(const ModelDef& def, MDLHandle_t handle = kModel)
    {
        return cache.Add(handle, BuildModel(def));
    }

    std::vector<std::string> log;
    CFakeRenderContext context{&log};
    CFakeStudioRender renderer{&log};
    CRenderShadeKit shadeKit{&context};
    float poses[MAXSTUDIOPOSEPARAM] = {};
};

// Puts all the records in a single section, so frames only sets the length of the animation. The
// records are taken by value and moved in.
AnimDef Records(std::vector<AnimRecord> records, int frames = 2)
{
    AnimDef anim;
    anim.frameCount = frames;
    anim.sections.push_back({0, std::move(records), {}, 0});
    return anim;
}

AnimRecord PositionRecord(int bone, const Vector& p)
{
    AnimRecord r;
    r.bone = bone;
    // Flag bits go with the field that is filled: 0x01 with position here, 0x02 with rotation and
    // 0x04 with positionStreams elsewhere in these tests. A record with one position holds it for
    // the whole animation.
    r.flags = 0x01;
    r.position = p;
    return r;
}

// Bone 0's x is the frame number of an 11-frame animation: a sequence of 10 frames.
ModelDef FrameCounter(int sequenceFlags)
{
    ModelDef def = ChainModel(1);
    std::vector<float> frames;
    // Eleven frames, 0 to 10, span ten intervals, so cycle 0.5 falls on frame 5 and gives x = 5.
    for (int f = 0; f < 11; ++f)
        frames.push_back(float(f));
    AnimRecord r;
    r.flags = 0x04;
    r.positionStreams = {FrameStream(frames, 1.0f), {}, {}};
    // The second animation holds bone 0 at x = 4. The overlay sequence plays it, which gives an
    // overlay blend a known target.
    def.anims = {Records({r}, 11), Records({PositionRecord(0, Vector(4, 0, 0))})};
    SeqDef seq, overlay;
    seq.flags = sequenceFlags;
    overlay.grid = {1};
    def.sequences = {seq, overlay};
    return def;
}

Vector Translation(const Matrix3x4& m)
{
    return Vector(m[0][3], m[1][3], m[2][3]);
}
}  // namespace

TEST_F(PXOTest, FreshHolderDoesNothing)
{
    CPXO pxo;
    EXPECT_EQ(pxo.GetModelHandle(), MDLHANDLE_INVALID);
    EXPECT_EQ(pxo.GetStudioHdr(), nullptr);
    // Construction and the two getters together make exactly one header request, and it carries
    // the invalid handle.
    EXPECT_EQ(cache.headerRequests, std::vector<MDLHandle_t>{MDLHANDLE_INVALID});
    Matrix3x4 bones[1];
    pxo.Draw(kIdentity, bones, 0);
    EXPECT_TRUE(log.empty());
    Matrix3x4 out;
    EXPECT_FALSE(pxo.GetAttachmentTransform(0, out));
    EXPECT_FALSE(pxo.GetAttachmentTransform(1, out));
    EXPECT_EQ(pxo.m_Color, Color(255, 255, 255, 255));
    EXPECT_EQ(pxo.m_flPlaybackRate, 30.0f);
}

// The cycle is rate times time divided by the 10 frames of the sequence, and x is the cycle times
// 10. Past the end it wraps even without the looping flag: 15 * 1.0 is 1.5 cycles, so 0.5 and x =
// 5. Below zero the flag decides: -10 * 0.25 / 10 = -0.25 becomes 0 without it and 0.75, or x =
// 7.5, with it.
TEST_F(PXOTest, CycleFromRateAndTime)
{
    struct Case { int flags; float rate, time; float x; };
    const Case cases[] = {
        {0, 30, 1.5f, 5.0f},  // 45 frames into a 10-frame sequence: cycle 0.5
        {0, 30, 0.0f, 0.0f},
        {0, 15, 1.0f, 5.0f},
        {0, 10, 0.25f, 2.5f},
        {0, -10, 0.25f, 0.0f},  // cycle -0.25 holds at the start
        {STUDIO_SEQ_LOOPING, -10, 0.25f, 7.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        // The looping flag is part of the model image, so each case needs its own image, and a new
        // holder to go with it.
        Add(FrameCounter(c.flags));
        CPXO pxo;
        pxo.SetModelHandle(kModel);
        pxo.m_flPlaybackRate = c.rate;
        pxo.m_flTime = c.time;
        Matrix3x4 bones[1];
        pxo.SetUpBones(kIdentity, 1, bones, nullptr, nullptr, 0);
        EXPECT_NEAR(Translation(bones[0]).x, c.x, 1e-4f);
    }
}

TEST_F(PXOTest, OverlaysOutsideTheModelAreSkipped)
{
    Add(FrameCounter(0));
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    // The model has sequences 0 and 1, so -1, 2 and 99 are out of range. Two of them stand before
    // the valid entry: a loop that stopped at the first bad one would leave x at 0. The valid one
    // blends halfway from 0 to 4, giving 2.
    const SequenceOverlay overlays[] = {{-1, 1.0f}, {2, 1.0f}, {1, 0.5f}, {99, 1.0f}};
    Matrix3x4 bones[1];
    pxo.SetUpBones(kIdentity, 1, bones, nullptr, overlays, 4);
    EXPECT_NEAR(Translation(bones[0]).x, 2.0f, 1e-4f);
}

TEST_F(PXOTest, DefaultPoseParameters)
{
    ModelDef def;
    // The default is where zero lies in the range, as a fraction, but only when zero is strictly
    // inside it: -30 to 90 gives 30 / 120 = 0.25. Ranges that start at, end at or leave out zero
    // get 0.5, so 0 to 90 gives 0.5 and not 0.
    def.poseParameters = {{-45, 45}, {0, 90}, {-30, 90}, {10, 20}, {-10, 0}};
    CStudioHdr& h = Wrap(def);
    // The buffer and the count passed both exceed MAXSTUDIOPOSEPARAM. The -1 fill shows which
    // slots were written: those past the model's five parameters get 0.5, and those from
    // MAXSTUDIOPOSEPARAM on stay at -1.
    std::vector<float> values(30, -1.0f);
    SetDefaultPoseParameters(&h, values.data(), 30);
    const float expected[] = {0.5f, 0.5f, 0.25f, 0.5f, 0.5f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(values[size_t(i)], expected[i]) << i;
    for (int i = 5; i < MAXSTUDIOPOSEPARAM; ++i)
        EXPECT_EQ(values[size_t(i)], 0.5f) << i;
    for (int i = MAXSTUDIOPOSEPARAM; i < 30; ++i)
        EXPECT_EQ(values[size_t(i)], -1.0f) << i;

    values.assign(3, -1.0f);
    // A count smaller than the number of parameters limits the writes too, so the third value
    // keeps its -1.
    SetDefaultPoseParameters(&h, values.data(), 2);
    EXPECT_EQ(values, (std::vector<float>{0.5f, 0.5f, -1.0f}));
}

TEST_F(PXOTest, BoneMatricesOfATwoDimensionalBlend)
{
    ModelDef def = ChainModel(3);
    def.poseParameters = {{0, 1}, {0, 1}};
    // With 0.5 along the first axis and 0.25 along the second, the blend uses cells 0, 1 and 3
    // with weights 1 - 0.5, 0.5 - 0.25 and 0.25. Cell 2 takes no part. A four-way bilinear blend
    // would also give x = 1.5 but y = 0.375 instead of 0.5, so y tells the two methods apart.
    const Vector cellPositions[] = {Vector(1, 0, 0), Vector(2, 0, 0), Vector(1, 1, 0), Vector(2, 2, 0)};
    for (const Vector& p : cellPositions)
    {
        AnimRecord root;
        root.flags = 0x02;
        root.rotation = kQuarterTurnZ;
        def.anims.push_back(Records({root, PositionRecord(1, p)}));
    }
    SeqDef seq;
    seq.gridSize[0] = seq.gridSize[1] = 2;
    seq.gridPoseParameter[0] = 0;
    seq.gridPoseParameter[1] = 1;
    seq.grid = {0, 1, 2, 3};
    def.sequences = {seq};
    Add(def);

    CPXO pxo;
    pxo.SetModelHandle(kModel);
    poses[0] = 0.5f;
    poses[1] = 0.25f;
    Matrix3x4 bones[3];
    // The sevens mark a matrix nobody wrote: with a bone count of 2 the third entry must stay as
    // it is.
    bones[2] = Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    Matrix3x4 shapeToWorld = kIdentity;
    shapeToWorld[0][3] = 10;
    pxo.SetUpBones(shapeToWorld, 2, bones, poses, nullptr, 0);
    // Three-way weights 0.5, 0.25, 0.25 put bone 1 at (1.5, 0.5, 0) under a quarter turn of bone 0.
    ExpectNear(bones[0], Matrix3x4(0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0), 1e-4f);
    // The quarter turn of bone 0 takes (1.5, 0.5) to (-0.5, 1.5), and the shape's offset of 10 in
    // x then gives (9.5, 1.5).
    ExpectNear(bones[1], Matrix3x4(0, -1, 0, 9.5f, 1, 0, 0, 1.5f, 0, 0, 1, 0), 1e-4f);
    EXPECT_EQ(bones[2], Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));

    pxo.SetUpBones(shapeToWorld, 3, bones, poses, nullptr, 0);
    // Bone 2 has no animation record, so it keeps its rest offset of (1, 0, 0) from bone 1.
    // Turned, that is one unit along y, from 1.5 to 2.5.
    ExpectNear(bones[2], Matrix3x4(0, -1, 0, 9.5f, 1, 0, 0, 2.5f, 0, 0, 1, 0), 1e-4f);
}

TEST_F(PXOTest, ModelsTheRuntimeCannotPose)
{
    // More than 128 bones: nothing is posed.
    ModelDef big = ChainModel(MAXSTUDIOBONES + 1);
    // One default sequence is present, so a missing sequence cannot be why the bones stay
    // untouched.
    big.sequences.resize(1);
    Add(big);
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    std::vector<Matrix3x4> bones(MAXSTUDIOBONES + 1, Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));
    pxo.SetUpBones(kIdentity, MAXSTUDIOBONES + 1, bones.data(), nullptr, nullptr, 0);
    EXPECT_EQ(bones[0], Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));

    // A bone whose parent does not come before it hangs from the shape.
    ModelDef loop = ChainModel(2);
    // Bone 0 names a later bone as its parent and bone 1 names itself. Bone 1 must end at its own
    // offset from the identity shape, (1, 0, 0).
    loop.bones[0].parent = 1;
    loop.bones[1].parent = 1;
    loop.sequences.resize(1);
    Add(loop);
    pxo.SetModelHandle(kModel);
    pxo.SetUpBones(kIdentity, 2, bones.data(), nullptr, nullptr, 0);
    ExpectNear(Translation(bones[1]), Vector(1, 0, 0));
}

// The base box is the view box if any of its components is nonzero, otherwise the hull box. The
// box of the sequence is then merged in, or stands alone if both others are zero. In the first
// case, x from -1 to 1 joined with -5 to 0 gives -5 to 1. A sequence index outside the model falls
// back to sequence 0, as the expected box for index 7 shows.
TEST_F(PXOTest, BoundingBoxFallbacks)
{
    struct Case
    {
        const char* what;
        Vector viewMin, viewMax, hullMin, hullMax;
        int sequence;
        Vector mins, maxs;
        bool withSequences = true;
    };
    const Vector zero(0, 0, 0);
    const Case cases[] = {
        {"view box", Vector(-1, -2, -3), Vector(1, 2, 3), Vector(-9, -9, -9), Vector(9, 9, 9), 0, Vector(-5, -2, -3),
         Vector(1, 2, 9)},
        {"one view component", zero, Vector(0, 0, 1), Vector(-9, -9, -9), Vector(9, 9, 9), 0, Vector(-5, 0, 0),
         Vector(0, 0, 9)},
        {"hull box", zero, zero, Vector(-9, -9, -9), Vector(9, 9, 9), 0, Vector(-9, -9, -9), Vector(9, 9, 9)},
        {"sequence box alone", zero, zero, zero, zero, 1, Vector(2, 2, 2), Vector(3, 3, 3)},
        {"sequence outside the model", zero, zero, zero, zero, 7, Vector(-5, 0, 0), Vector(0, 0, 9)},
        // Without a sequence record nothing widens the box, not even to the origin.
        {"view box, no sequences", Vector(10, 10, 10), Vector(20, 20, 20), zero, zero, 0, Vector(10, 10, 10),
         Vector(20, 20, 20), false},
        {"hull box, no sequences", zero, zero, Vector(-20, -20, -20), Vector(-10, -10, -10), 0,
         Vector(-20, -20, -20), Vector(-10, -10, -10), false},
        {"no box, no sequences", zero, zero, zero, zero, 0, zero, zero, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelDef def = ChainModel(1);
        def.viewMin = c.viewMin, def.viewMax = c.viewMax, def.hullMin = c.hullMin, def.hullMax = c.hullMax;
        if (c.withSequences)
        {
            def.sequences.resize(2);
            def.sequences[0].boxMin = Vector(-5, 0, 0), def.sequences[0].boxMax = Vector(0, 0, 9);
            def.sequences[1].boxMin = Vector(2, 2, 2), def.sequences[1].boxMax = Vector(3, 3, 3);
        }
        Add(def);
        Vector mins, maxs;
        GetPXOBoundingBox(mins, maxs, kModel, c.sequence);
        ExpectNear(mins, c.mins);
        ExpectNear(maxs, c.maxs);
    }

    // Starting from ones proves that the outputs are cleared to zero, not left alone, when the
    // handle is invalid, has no image in the cache, or there is no cache.
    Vector mins(1, 1, 1), maxs(1, 1, 1);
    GetPXOBoundingBox(mins, maxs, MDLHANDLE_INVALID, 0);
    EXPECT_EQ(mins, zero);
    EXPECT_EQ(maxs, zero);
    mins = maxs = Vector(1, 1, 1);
    GetPXOBoundingBox(mins, maxs, 77, 0);
    EXPECT_EQ(maxs, zero);
    g_pPXOCache = nullptr;
    mins = maxs = Vector(1, 1, 1);
    GetPXOBoundingBox(mins, maxs, kModel, 0);
    EXPECT_EQ(mins, zero);
}

TEST_F(PXOTest, Attachments)
{
    ModelDef def = ChainModel(2);
    def.bones[1].position = Vector(0, 1, 0);
    def.bones[1].rotation = kQuarterTurnZ;
    def.sequences.resize(1);
    AttachmentDef plain;
    plain.bone = 1;
    // The attachment sits one unit along the bone's x. The bone's quarter turn makes that (0, 1,
    // 0), and the bone's own position adds another (0, 1, 0), hence y = 2 in both results below.
    plain.local = Matrix3x4(1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0);
    AttachmentDef aligned = plain;
    // World alignment keeps the position and replaces the rotation with identity. The two
    // attachments differ in nothing else.
    aligned.flags = ATTACHMENT_FLAG_WORLD_ALIGN;
    def.attachments = {plain, aligned};
    Add(def);

    CPXO pxo;
    pxo.SetModelHandle(kModel);
    Matrix3x4 out;
    EXPECT_FALSE(pxo.GetAttachmentTransform(1, out));  // not placed yet
    Matrix3x4 shape = kIdentity;
    shape[2][3] = 100;  // attachments do not follow the shape: they stay in the bone's parent space
    Matrix3x4 bones[2];
    pxo.SetUpBones(shape, 2, bones, nullptr, nullptr, 0);

    // Attachment numbers start at 1, so 0 is no attachment and 3 is past the end of the two
    // defined here.
    EXPECT_FALSE(pxo.GetAttachmentTransform(0, out));
    ASSERT_TRUE(pxo.GetAttachmentTransform(1, out));
    ExpectNear(out, Matrix3x4(0, -1, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0), 1e-5f);
    ASSERT_TRUE(pxo.GetAttachmentTransform(2, out));
    ExpectNear(out, Matrix3x4(1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0), 1e-5f);
    EXPECT_FALSE(pxo.GetAttachmentTransform(3, out));
}

// Attachments answer only for the image they were placed from: not after the holder takes another
// model, lets it go or takes one without an image, nor after the cache reloads the model.
TEST_F(PXOTest, AttachmentsOfAModelThatIsGoneAreNoAnswer)
{
    auto withAttachments = [](int n) {
        ModelDef def = ChainModel(1);
        def.sequences.resize(1);
        def.attachments.resize(size_t(n));
        return def;
    };
    struct Case
    {
        const char* what;
        std::function<void(CPXO&)> change;
    };
    const Case cases[] = {
        {"another model with as many attachments", [](CPXO& pxo) { pxo.SetModelHandle(2); }},
        {"no model", [](CPXO& pxo) { pxo.SetModelHandle(MDLHANDLE_INVALID); }},
        {"a handle without an image", [](CPXO& pxo) { pxo.SetModelHandle(77); }},
        {"the same model reloaded with fewer attachments", [&](CPXO&) { Add(withAttachments(1)); }},
        {"the same model reloaded as it was", [&](CPXO&) { Add(withAttachments(2)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Add(withAttachments(2));
        // The second model has the same number of attachments, so comparing the number with the
        // count would not reveal the change of model.
        Add(withAttachments(2), 2);
        CPXO pxo;
        pxo.SetModelHandle(kModel);
        Matrix3x4 bones[1], out;
        pxo.SetUpBones(kIdentity, 1, bones, nullptr, nullptr, 0);
        // The attachment must be found first, or the refusals after the change would prove
        // nothing.
        ASSERT_TRUE(pxo.GetAttachmentTransform(2, out));
        c.change(pxo);
        // Attachment 1 exists even in the reload with fewer attachments, so its refusal comes from
        // the replaced image and not from a range check.
        EXPECT_FALSE(pxo.GetAttachmentTransform(1, out));
        EXPECT_FALSE(pxo.GetAttachmentTransform(2, out));
    }

    // Posed again after a reload, the records follow the new image.
    Add(withAttachments(1));
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    Add(withAttachments(3));
    Matrix3x4 bones[1], out;
    pxo.SetUpBones(kIdentity, 1, bones, nullptr, nullptr, 0);
    EXPECT_TRUE(pxo.GetAttachmentTransform(3, out));
    EXPECT_FALSE(pxo.GetAttachmentTransform(4, out));
}

TEST_F(PXOTest, DrawCallSequence)
{
    ModelDef def = ChainModel(1);
    def.flexDescCount = 2;
    // The controller starts with global index -1. Flex rules read m_FlexControllerValues through
    // that index, so it has to be numbered before its value can reach a weight.
    def.flexControllers = {{-1, 0, 1}};
    // Rule 0 copies controller 0 into the first weight, giving 0.75, and rule 1 puts the constant
    // 0.5 into the second.
    def.flexRules = {{0, {FlexOp::Index(2, 0)}}, {1, {FlexOp::Const(0.5f)}}};
    Add(def);
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    // The holder gave the controller its own index as its global index.
    EXPECT_EQ(CStudioFlexController(CStudioHeader(cache.GetStudioHdr(kModel)).FlexControllers()[0]).GlobalIndex(), 0);
    pxo.m_Color = Color(255, 128, 0, 64);
    pxo.m_nSkin = 2;
    pxo.m_nBody = 3;
    pxo.m_nLOD = 1;
    int client = 0;
    pxo.m_pClientData = &client;
    pxo.m_EyeTarget = Vector(1, 2, 3);
    pxo.m_FlexControllerValues[0] = 0.75f;
    Matrix3x4 root = kIdentity;
    SetMatrixColumn(Vector(5, 6, 7), 3, root);
    Matrix3x4 bones[1];

    pxo.Draw(root, bones, 9);
    // Color channels are divided by 255: 128 gives 0.501961 and the alpha of 64 gives 0.25098. The
    // eye target (1, 2, 3) is relative to the root, whose translation (5, 6, 7) makes it (6, 8,
    // 10). The flex weights stay locked until the draw that reads them has returned.
    EXPECT_EQ(log, (std::vector<std::string>{"color 1 0.501961 0", "alpha 0.25098", "eye 3 6 8 10", "context begin",
                                             "context lock 8", "draw flex origin 5 6 7 flags 9", "context unlock",
                                             "context end", "context release"}));
    // The weights are written straight into the memory locked from the context, and the renderer
    // receives that same pointer.
    EXPECT_EQ(renderer.lastFlexWeights, context.memory.data());
    EXPECT_EQ(context.memory[0], 0.75f);
    EXPECT_EQ(context.memory[1], 0.5f);
    const StudioDrawInfo& info = renderer.lastInfo;
    EXPECT_EQ(info.pStudioHdr, cache.GetStudioHdr(kModel));
    EXPECT_EQ(info.pRenderData, cache.GetRenderData(kModel));
    EXPECT_EQ(info.skin, 2);
    EXPECT_EQ(info.body, 3);
    EXPECT_EQ(info.lod, 1);
    EXPECT_EQ(info.pClientData, &client);
    EXPECT_EQ(info.nReserved0, 0);
    EXPECT_EQ(info.pReserved, nullptr);
    EXPECT_EQ(renderer.lastBones, bones);

    // An eye target in world space is used as it is.
    log.clear();
    pxo.m_bEyeTargetInWorld = true;
    pxo.Draw(root, bones, 0);
    EXPECT_EQ(log[2], "eye 3 1 2 3");
}

// A reloaded image comes back with its controllers unnumbered; the weights still reach them.
TEST_F(PXOTest, FlexWeightsReachAModelTheCacheReloaded)
{
    ModelDef def = ChainModel(1);
    def.flexDescCount = 1;
    def.flexControllers = {{-1, 0, 1}};
    def.flexRules = {{0, {FlexOp::Index(2, 0)}}};
    Add(def);
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    pxo.m_FlexControllerValues[0] = 0.75f;
    Matrix3x4 bones[1];
    pxo.Draw(kIdentity, bones, 0);
    EXPECT_EQ(context.memory[0], 0.75f);

    // The image is replaced without another SetModelHandle, so the drawing path itself must see to
    // the numbering of the new controllers.
    Add(def);
    pxo.Draw(kIdentity, bones, 0);
    EXPECT_EQ(context.memory[0], 0.75f);
}

TEST_F(PXOTest, DrawWithoutFlexWeightsOrRenderContext)
{
    Add(ChainModel(1));
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    Matrix3x4 bones[1];
    pxo.Draw(kIdentity, bones, 0);
    // Without flex descriptors nothing is locked and the plain draw call is used.
    EXPECT_EQ(log, (std::vector<std::string>{"color 1 1 1", "alpha 1", "eye 0 0 0 0", "context begin",
                                             "draw origin 0 0 0 flags 0", "context end", "context release"}));

    // A shade kit that has no context to give does not stop the draw: color, eye and model calls
    // still go out, without the context calls around them.
    CRenderShadeKit noContext(nullptr);
    g_pShadeKit = &noContext;
    log.clear();
    pxo.Draw(kIdentity, bones, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"color 1 1 1", "alpha 1", "eye 0 0 0 0", "draw origin 0 0 0 flags 0"}));
}

TEST_F(PXOTest, DrawNeedsEveryService)
{
    Add(ChainModel(1));
    CPXO pxo;
    pxo.SetModelHandle(kModel);
    Matrix3x4 bones[1];
    // Each round takes away one service: the renderer, then the shade kit, then the cache. The log
    // must stay empty, so the services are checked before even the color is set.
    IStudioRender* const renderers[] = {nullptr, &renderer, &renderer};
    IShadeKit* const shadeKits[] = {&shadeKit, nullptr, &shadeKit};
    IPXOCache* const caches[] = {&cache, &cache, nullptr};
    for (int i = 0; i < 3; ++i)
    {
        g_pStudioRender = renderers[i];
        g_pShadeKit = shadeKits[i];
        g_pPXOCache = caches[i];
        pxo.Draw(kIdentity, bones, 0);
        EXPECT_TRUE(log.empty()) << i;
    }
    // The holder is destroyed after this line and still has a model reference to release through
    // the cache.
    g_pPXOCache = &cache;
}

TEST_F(PXOTest, ModelReferences)
{
    ModelDef def = ChainModel(1);
    def.attachments.resize(3);
    Add(def, 1);
    Add(ChainModel(1), 2);
    {
        CPXO pxo;
        pxo.SetModelHandle(1);
        pxo.SetModelHandle(2);
        pxo.SetModelHandle(MDLHANDLE_INVALID);
        pxo.SetModelHandle(1);
        // The same handle again is held throughout: the new reference comes before the old goes.
        pxo.SetModelHandle(1);
    }
    // Each change takes the new reference before dropping the old one, and the invalid handle
    // takes none: going from 2 to invalid logs just "release 2". Setting 1 over 1 logs "addref 1"
    // and then "release 1", so the count never touches zero in between.
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"addref 1", "addref 2", "release 1", "release 2", "addref 1",
                                                     "addref 1", "release 1", "release 1"}));
    EXPECT_TRUE(cache.Balanced());

    // Without a model cache the handle is only stored.
    g_pPXOCache = nullptr;
    CPXO pxo;
    pxo.SetModelHandle(1);
    EXPECT_EQ(pxo.GetModelHandle(), 1);
    EXPECT_EQ(pxo.GetStudioHdr(), nullptr);
    // With no cache there is no image to pose, so SetUpBones must leave the caller's matrices as
    // they were.
    Matrix3x4 bones[1] = {Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7)};
    pxo.SetUpBones(kIdentity, 1, bones, nullptr, nullptr, 0);
    EXPECT_EQ(bones[0], Matrix3x4(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));
}
