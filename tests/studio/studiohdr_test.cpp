/*
 * Builds small models in memory and checks what CStudioHdr reads from them, first for a model on
 * its own and then through a merged record that joins it with an include model. Sequences carry a
 * number in their box, so a lookup proves which record it reached and not merely that it returned
 * one. Further tests cover how long group headers are kept, the stack machine behind flex rules,
 * and the shared pool of matrix buffers. The pool and the limit on warnings belong to the whole
 * process, so those tests depend on what ran before them.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "studio/studiohdr.h"
#include "tests/logcapture.h"
#include "tests/studio/studiotest.h"

using namespace studiotest;

namespace
{
class StudioHdrTest : public StudioTest
{
};

// A sequence whose box names it, so a lookup shows which record it reached.
SeqDef NamedSequence(float tag)
{
    SeqDef seq;
    seq.boxMin = Vector(tag, 0, 0);
    return seq;
}

// Reads the number back through the runtime's own accessor, so the built image is tested along
// with the lookup.
float Tag(const CStudioSeqDesc& seq)
{
    return seq.BoxMin().x;
}
}  // namespace

TEST_F(StudioHdrTest, OwnModelLookups)
{
    ModelDef def = ChainModel(3);
    def.bones[1].flags = 0x100;
    def.bones[2].parent = 2;  // not before itself: read as a root
    // One bone with contents unlike the others is enough for BonesDifferInContents() to be true.
    def.bones[2].contents = 7;
    def.sequences = {NamedSequence(10), NamedSequence(11)};
    def.poseParameters = {{-1, 1}, {0, 90}};
    // The second value is the bone: a good one, then -1, then 9, which is past the three bones.
    def.attachments = {{0, 1, {}}, {0, -1, {}}, {0, 9, {}}};
    CStudioHdr& h = Wrap(def);

    EXPECT_EQ(h.GetNumBones(), 3);
    EXPECT_EQ(h.BoneFlags(1), 0x100);
    EXPECT_EQ(h.BoneParent(1), 0);
    EXPECT_EQ(h.BoneParent(2), -1);
    EXPECT_TRUE(h.BonesDifferInContents());
    EXPECT_EQ(h.GetSequenceCount(), 2);
    EXPECT_EQ(h.GetPoseParameterCount(), 2);
    EXPECT_EQ(h.GetAttachmentCount(), 3);

    struct Case { int index; float tag; };
    // Indices outside 0 and 1 must give sequence 0, tag 10. The static lookup, which gets just the
    // header, has to agree with the member in each case.
    const Case sequences[] = {{0, 10}, {1, 11}, {-1, 10}, {2, 10}, {1000, 10}};
    for (const Case& c : sequences)
    {
        EXPECT_EQ(Tag(h.GetSequence(c.index)), c.tag) << c.index;
        EXPECT_EQ(Tag(CStudioHdr::GetSequenceOf(h.Header(), c.index)), c.tag) << c.index;
    }

    // Without include models every local number is its own merged number.
    for (int local : {-1, 0, 5})
    {
        // Even -1 and 5 come back unchanged, as nothing is checked against a range here. With a
        // merged record a bad local number gives -1 instead.
        EXPECT_EQ(h.MapSequenceAnim(1, local), local);
        EXPECT_EQ(h.MapSequenceSequence(1, local), local);
        EXPECT_EQ(h.MapSequencePoseParameter(1, local), local);
        EXPECT_EQ(h.MapSequenceBone(1, local), local);
    }
    // A pose parameter past the end reads as invalid, unlike a sequence, which falls back to
    // number 0.
    EXPECT_EQ(h.GetPoseParameter(1).End(), 90.0f);
    EXPECT_FALSE(h.GetPoseParameter(2).IsValid());
    // A missing or bad attachment bone reads as bone 0.
    EXPECT_EQ(h.GetAttachmentBone(0), 1);
    EXPECT_EQ(h.GetAttachmentBone(1), 0);
    EXPECT_EQ(h.GetAttachmentBone(2), 0);
    // With no groups, a sequence's group header is the model's own header.
    EXPECT_EQ(h.GetSequenceGroupHdr(1), h.Header());
}

TEST_F(StudioHdrTest, MergedModelMapsThroughGroups)
{
    ModelDef own = ChainModel(2);
    own.includeModelCount = 1;
    own.sequences = {NamedSequence(10)};
    own.anims.resize(1);
    own.poseParameters = {{0, 1}};
    own.attachments = {{0, 1, {}}};
    ModelDef include = ChainModel(2);
    include.sequences = {NamedSequence(20), NamedSequence(21)};
    include.anims.resize(2);
    // An unusual frame count marks this animation, so the lookup of merged animation 2 can be
    // recognized below.
    include.anims[1].frameCount = 17;
    include.poseParameters = {{-5, 5}};
    include.attachments = {{0, 1, {}}, {0, 0, {}}};
    cache.Add(kModel, BuildModel(own));
    cache.Add(2, BuildModel(include));

    // These arrays turn a group's local numbers into merged ones. The include model's bones are
    // swapped, so a lookup that skips the map gives a visibly wrong bone, and its sequences and
    // animations start at 1, after the single one of the own model.
    const int identity[] = {0, 1};
    const int swapped[] = {1, 0};
    const int includeSequences[] = {1, 2};
    const int includeAnims[] = {1, 2};
    const int includePoses[] = {1};
    const PXOMergedGroup groups[] = {
        {kModel, identity, identity, {identity, 1}, {identity, 1}, {identity, 1}},
        {2, swapped, swapped, includeSequences, includeAnims, includePoses},
    };
    // Each entry is a group and a local number in that group. The entry {1, 9} is bad on purpose,
    // as the include model has sequences 0 and 1.
    const PXOMergedEntry sequences[] = {{0, 0}, {1, 0}, {1, 1}, {1, 9}};
    const PXOMergedEntry anims[] = {{0, 0}, {1, 0}, {1, 1}};
    const PXOMergedEntry attachments[] = {{0, 0}, {1, 0}, {1, 1}};
    const PXOMergedEntry poses[] = {{0, 0}, {1, 0}};
    // The record holds views of the arrays above, so they must live as long as the wrapper that
    // reads it.
    const PXOMergedModel merged{sequences, anims, attachments, poses, groups};
    cache.SetMerged(kModel, &merged);

    CStudioHdr h(cache.GetStudioHdr(kModel), &cache);
    ASSERT_EQ(h.MergedModel(), &merged);
    EXPECT_EQ(h.GetSequenceCount(), 4);
    EXPECT_EQ(h.GetPoseParameterCount(), 2);
    EXPECT_EQ(h.GetAttachmentCount(), 3);
    // Given just the header, the static count still finds the merged total: one own attachment and
    // two from the include model.
    EXPECT_EQ(CStudioHdr::GetAttachmentCountOf(h.Header()), 3);

    struct SeqCase { int index; float tag; };
    // Entry 3 names a local sequence the include model lacks: sequence 0 of that group.
    const SeqCase seqCases[] = {{0, 10}, {1, 20}, {2, 21}, {3, 20}, {-1, 10}, {4, 10}};
    // An index outside the merged list, -1 or 4, falls back to merged sequence 0 with tag 10. A
    // bad entry inside the list stays in its own group, so index 3 gives 20.
    for (const SeqCase& c : seqCases)
    {
        EXPECT_EQ(Tag(h.GetSequence(c.index)), c.tag) << c.index;
        EXPECT_EQ(Tag(CStudioHdr::GetSequenceOf(h.Header(), c.index)), c.tag) << c.index;
    }
    // Merged animation 2 is entry {1, 1}, the include model's local animation 1, which has the 17
    // frames.
    EXPECT_EQ(h.GetAnimDesc(2).FrameCount(), 17);
    EXPECT_EQ(h.GetAnimGroupHdr(2), cache.GetStudioHdr(2));
    EXPECT_EQ(h.GetSequenceGroupHdr(2), cache.GetStudioHdr(2));

    // Merged sequence 2 belongs to group 1, so local animation 1 becomes includeAnims[1] = 2.
    // Local 5 is past that map and gives -1.
    EXPECT_EQ(h.MapSequenceAnim(2, 1), 2);
    EXPECT_EQ(h.MapSequenceAnim(2, 5), -1);
    EXPECT_EQ(h.MapSequenceSequence(2, 0), 1);
    EXPECT_EQ(h.MapSequencePoseParameter(2, 0), 1);
    EXPECT_EQ(h.MapSequencePoseParameter(2, -1), -1);
    // The same local bone number depends on the sequence's group: swapped[0] is 1 for sequence 2,
    // while sequence 0 uses the identity map.
    EXPECT_EQ(h.MapSequenceBone(2, 0), 1);
    EXPECT_EQ(h.MapSequenceBone(0, 1), 1);

    EXPECT_EQ(h.GetPoseParameter(1).Start(), -5.0f);
    EXPECT_EQ(h.GetPoseParameter(0).Start(), 0.0f);
    // The include model's attachment 1 sits on its bone 0, which is merged bone 1.
    EXPECT_EQ(h.GetAttachmentBone(2), 1);
    // Merged attachment 1 is the include model's attachment 0 on its bone 1, and swapped[1] is 0.
    EXPECT_EQ(h.GetAttachmentBone(1), 0);
}

TEST_F(StudioHdrTest, GroupHeadersAreCachedUntilTheCacheFlushes)
{
    ModelDef def = ChainModel(1);
    def.includeModelCount = 1;
    cache.Add(kModel, BuildModel(def));
    const int map[] = {0};
    const PXOMergedGroup groups[] = {{kModel, map, map, map, map, map}};
    const PXOMergedModel merged{{}, {}, {}, {}, groups};
    cache.SetMerged(kModel, &merged);
    CStudioHdr h(cache.GetStudioHdr(kModel), &cache);

    cache.headerRequests.clear();
    EXPECT_EQ(h.GroupStudioHdr(0), cache.GetStudioHdr(kModel));
    // The comparison above asks the cache itself, so the list is emptied again before the call
    // that must ask for nothing.
    cache.headerRequests.clear();
    h.GroupStudioHdr(0);
    EXPECT_TRUE(cache.headerRequests.empty());
    // The flush moves the counter. The next lookup must then ask the cache once more, and exactly
    // once.
    cache.FlushModel(kModel, -1);
    h.GroupStudioHdr(0);
    EXPECT_EQ(cache.headerRequests.size(), 1u);
}

// The cache may rebuild a merged record in place with more groups while a wrapper over it is kept,
// with or without moving its flush counter.
TEST_F(StudioHdrTest, GroupHeadersFollowARecordRebuiltWithMoreGroups)
{
    for (const bool bFlush : {true, false})
    {
        SCOPED_TRACE(bFlush ? "flushed" : "not flushed");
        ModelDef def = ChainModel(1);
        def.includeModelCount = 1;
        cache.Add(kModel, BuildModel(def));
        cache.Add(2, BuildModel(ChainModel(1)));
        const int map[] = {0};
        // Five groups exist from the start, but the record shows four at first. Group 4 alone
        // names another model, so a stale or wrong header cannot pass for it.
        std::vector<PXOMergedGroup> groups(5, PXOMergedGroup{kModel, map, map, map, map, map});
        groups[4].cacheHandle = 2;
        PXOMergedModel merged{{}, {}, {}, {}, std::span(groups.data(), 4)};
        cache.SetMerged(kModel, &merged);
        CStudioHdr h(cache.GetStudioHdr(kModel), &cache);
        // Reading group 3 first makes the wrapper keep headers while the record still has four
        // groups.
        EXPECT_EQ(h.GroupStudioHdr(3), cache.GetStudioHdr(kModel));

        // The same record object grows under the wrapper. Without a flush the counter gives no
        // hint, so the wrapper has to notice the new group count by itself.
        merged.groups = groups;
        if (bFlush)
            cache.FlushModel(kModel, -1);
        EXPECT_EQ(h.GroupStudioHdr(4), cache.GetStudioHdr(2));
        EXPECT_EQ(h.GroupStudioHdr(3), cache.GetStudioHdr(kModel));
    }
}

TEST_F(StudioHdrTest, InvalidGroupWarnsFiveTimesPerProcess)
{
    ModelDef def = ChainModel(1);
    def.name = "guard";
    CStudioHdr& h = Wrap(def);
    CLogCapture log;
    // Six bad calls must each return the own header, though just five of them warn. The limit is
    // per process, so the expected text holds only if nothing earlier has used up part of it.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(h.GroupStudioHdr(3), h.Header());
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += "Invalid index passed to CStudioHdr(guard)::GroupStudioHdr(): 3 [0]\n";
    EXPECT_EQ(log.Warnings(), expected);
}

TEST_F(StudioHdrTest, FlexRules)
{
    ModelDef def;
    // Each controller is a global index and a range. Remapping scales the value into its range:
    // for c1, (0.5 + 1) / 2 = 0.75.
    def.flexControllers = {
        {0, 0, 1},     // c0: 0.25
        {1, -1, 1},    // c1: 0.5, remaps to 0.75
        {2, 0.5, 0.5}, // c2: 0.75, a range of one value
        {500, 0, 1},   // c3: global index past the values
        {4, 0, 1},     // c4: -0.75
    };
    auto C = FlexOp::Const;
    auto I = FlexOp::Index;
    struct Case { const char* what; std::vector<FlexOp> ops; float expected; };
    // Operands are pushed and an operator takes them from the top. In "ramp rising" the last
    // constant picks controller 0, whose 0.25 is halfway up from 0 to 0.5, and 0.5 times
    // controller 1 gives 0.25. Rules run in order and "earlier weight" reads weight 0, so
    // "subtract" must stay first. The stack holds 32 values: a 33rd, or an operator with too few
    // operands, turns the whole rule into 0.
    const std::vector<Case> cases = {
        {"subtract", {C(0.5f), C(0.25f), I(5, 0)}, 0.25f},
        {"add", {C(0.5f), C(0.25f), I(4, 0)}, 0.75f},
        {"multiply", {C(0.5f), C(0.25f), I(6, 0)}, 0.125f},
        {"divide", {C(6), C(2), I(7, 0)}, 3.0f},
        {"divide by zero", {C(1), C(0), I(7, 0)}, 0.0f},
        {"divide by negative", {C(1), C(-2), I(7, 0)}, 0.0f},
        {"negate", {C(2), I(8, 0)}, -2.0f},
        {"max", {C(2), C(3), I(13, 0)}, 3.0f},
        {"min", {C(2), C(3), I(14, 0)}, 2.0f},
        {"controller", {I(2, 1)}, 0.5f},
        {"controller past the values", {I(2, 3)}, 0.0f},
        {"controller the model lacks", {I(2, 40)}, 0.0f},
        {"earlier weight", {I(3, 0)}, 0.25f},
        {"weight past the count", {I(3, 99)}, 0.0f},
        {"one minus clamp plus one", {I(15, 4)}, 0.75f},
        {"clamp", {I(16, 1)}, 0.5f},
        {"clamp negative", {I(16, 4)}, 0.0f},
        {"ramp rising", {C(0), C(0.5f), C(0.6f), C(1), C(0), I(17, 1)}, 0.25f},
        {"ramp plateau", {C(0), C(0.5f), C(0.6f), C(1), C(1), I(17, 0)}, 0.25f},
        {"ramp falling", {C(0), C(0.1f), C(0.5f), C(1), C(2), I(17, 1)}, 0.25f},
        {"ramp past the end", {C(0), C(0.1f), C(0.5f), C(0.7f), C(2), I(17, 1)}, 0.0f},
        {"product", {C(2), C(3), C(4), I(18, 3)}, 24.0f},
        {"product of none", {C(0.5f), I(18, 0), I(6, 0)}, 0.5f},
        {"one minus product", {C(5), C(0.5f), C(0.5f), I(19, 2)}, 3.75f},
        {"one minus a product of none", {C(0.5f), C(0.25f), I(19, 0), I(4, 0)}, 0.5f},
        {"ramp on a controller number just below 0", {C(0), C(0.5f), C(0.6f), C(1), C(-0.5f), I(17, 1)}, 0.25f},
        {"20 on a controller number just below 0", {C(-1), C(0), C(-0.5f), I(20, 0)}, 0.1875f},
        {"21 with e just below 0", {C(-0.5f), C(0), C(1), I(21, 0)}, 0.09375f},
        {"20 without e", {C(-1), C(0), C(1), I(20, 0)}, 0.5625f},
        {"20 with e", {C(1), C(0), C(1), I(20, 0)}, 0.28125f},
        {"20 with e below", {C(0), C(0), C(1), I(20, 0)}, 0.5625f},
        {"20 with a one-value e", {C(2), C(0), C(1), I(20, 0)}, 0.0f},
        {"21 without e", {C(-1), C(0), C(1), I(21, 0)}, 0.1875f},
        {"21 with e", {C(1), C(0), C(1), I(21, 0)}, 0.1875f},
        {"21 with e below", {C(0), C(0), C(1), I(21, 0)}, 0.09375f},
        {"unknown op", {C(0.5f), I(99, 0)}, 0.5f},
        {"underflow", {C(1), I(4, 0)}, 0.0f},
        {"product of more than the stack", {C(2), I(18, 2)}, 0.0f},
        {"one minus a product of more than the stack", {C(2), C(3), I(19, 2147483647)}, 0.0f},
        {"overflow", std::vector<FlexOp>(33, C(1)), 0.0f},
        {"full stack", std::vector<FlexOp>(32, C(1)), 1.0f},
    };
    def.flexDescCount = int(cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        def.flexRules.push_back({int(i), cases[i].ops});
    // A rule naming a weight past the count writes nothing.
    def.flexRules.push_back({int(cases.size()), {C(9)}});
    CStudioHdr& h = Wrap(def);

    // Indexed by global number, which here equals the model's own number except for c3, whose 500
    // lies past the array.
    float controllers[MAXSTUDIOFLEXCTRL] = {};
    controllers[0] = 0.25f;
    controllers[1] = 0.5f;
    controllers[2] = 0.75f;
    controllers[4] = -0.75f;
    // The fill of -7 shows any weight that no rule wrote. The extra last slot stands where the
    // rule past the count would write.
    std::vector<float> weights(cases.size() + 1, -7.0f);
    h.RunFlexRules(controllers, weights.data());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_FLOAT_EQ(weights[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(weights[cases.size()], -7.0f);
}

TEST(StudioPools, BuffersComeBackLastInFirstOut)
{
    // Start from an empty pool; what earlier users left goes back at the end.
    std::vector<void*> held;
    while (void* p = PoolPop(STUDIO_POOL_MATRICES))
        held.push_back(p);

    // A scope's buffer from another thread joins the same pool.
    void* fromThread = nullptr;
    // The scope gives its buffer back when the lambda ends, and the join makes that happen before
    // the address is looked at here.
    std::thread([&] {
        CPoseMatrices scoped;
        fromThread = scoped.Get();
    }).join();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fromThread) % 16, 0u);
    // Allocating makes a new buffer and leaves the pool alone. The thread's buffer is therefore
    // still there, beneath a once a is pushed.
    void* a = PoolAllocate(STUDIO_POOL_MATRICES);
    PoolPush(STUDIO_POOL_MATRICES, a);
    EXPECT_EQ(PoolPop(STUDIO_POOL_MATRICES), a);
    EXPECT_EQ(PoolPop(STUDIO_POOL_MATRICES), fromThread);
    EXPECT_EQ(PoolPop(STUDIO_POOL_MATRICES), nullptr);

    PoolPush(STUDIO_POOL_MATRICES, a);
    PoolPush(STUDIO_POOL_MATRICES, fromThread);
    std::vector<void*> detached;
    // The first bytes of a free buffer hold the pointer to the next one. The whole list is walked
    // before anything is pushed back, because a push rewrites that link.
    for (void* p = PoolDetachAll(STUDIO_POOL_MATRICES); p; p = *static_cast<void**>(p))
        detached.push_back(p);
    EXPECT_EQ(detached, (std::vector<void*>{fromThread, a}));
    EXPECT_EQ(PoolPop(STUDIO_POOL_MATRICES), nullptr);
    // Buffers taken at the start go back too, so later users find as many as before, though in
    // another order.
    detached.insert(detached.end(), held.begin(), held.end());
    for (void* p : detached)
        PoolPush(STUDIO_POOL_MATRICES, p);
}
