// Bone set-up of a compiled model: a 64-bone model blending four sequences of stream-encoded
// animation, beside a plain copy of the same 64 bone matrices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/connectlists.h"
#include "studio/pxo.h"
#include "tests/studio/studiofakes.h"

namespace
{
using namespace studiotest;

// Sizes the model and both matrix arrays, so the copy always moves as many matrices as SetUpBones
// is asked for.
constexpr int kBones = 64;
constexpr int kFrames = 30;

// Every bone turns and moves a little over the animation, differently per sequence.
AnimDef StreamedAnimation(int variant)
{
    AnimDef anim;
    anim.name = "move";
    anim.frameCount = kFrames;
    anim.flags = STUDIO_ANIM_LOOPING;
    SectionDef section;
    for (int bone = 0; bone < kBones; ++bone)
    {
        AnimRecord r;
        r.bone = bone;
        r.flags = 0x0c;
        for (int axis = 0; axis < 3; ++axis)
        {
            std::vector<float> angles, offsets;
            for (int f = 0; f < kFrames; ++f)
            {
                // One full sine turn over the animation: frame 0 starts at phase 0 and frame 29
                // ends at 29/30 of a turn, one step short of repeating frame 0, which suits a
                // looping animation. The added sum shifts the curve by one radian per bone, axis
                // or variant.
                const float phase = float(f) / kFrames * 6.2831853f + float(bone + axis + variant);
                angles.push_back(0.3f * std::sin(phase));
                offsets.push_back(0.05f * std::cos(phase));
            }
            r.rotationStreams[size_t(axis)] = FrameStream(angles, 0.001f);
            r.positionStreams[size_t(axis)] = FrameStream(offsets, 0.001f);
        }
        section.records.push_back(r);
    }
    anim.sections = {section};
    return anim;
}

ModelDef BenchModel()
{
    ModelDef def;
    def.name = "bench";
    for (int i = 0; i < kBones; ++i)
    {
        BoneDef bone;
        // A binary tree in which each parent comes before its children: bones 1 and 2 hang from 0,
        // and bone 63 from 31, six links below the root.
        bone.parent = i ? (i - 1) / 2 : -1;
        bone.position = i ? Vector(1, 0, 0) : Vector(0, 0, 0);
        bone.positionScale = Vector(0.001f, 0.001f, 0.001f);
        bone.angleScale = Vector(0.001f, 0.001f, 0.001f);
        def.bones.push_back(bone);
    }
    for (int s = 0; s < 4; ++s)
    {
        def.anims.push_back(StreamedAnimation(s));
        SeqDef seq;
        seq.flags = STUDIO_SEQ_LOOPING;
        // Animation s was appended just above, so sequence s plays the animation at the same
        // index.
        seq.grid = {s};
        def.sequences.push_back(seq);
    }
    return def;
}

const Matrix3x4 kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
}  // namespace

static void BM_SetUpBonesFourSequences(benchmark::State& state)
{
    CFakePXOCache cache;
    cache.Add(1, BuildModel(BenchModel()));
    g_pPXOCache = &cache;
    {
        // The inner scope destroys pxo before the global cache pointer is cleared and before the
        // cache itself goes away.
        CPXO pxo;
        pxo.SetModelHandle(1);
        // Sequences 1 to 3 are layered over the sequence pxo itself plays, which makes the four;
        // the count passed to SetUpBones must match this array.
        const SequenceOverlay overlays[] = {{1, 0.5f}, {2, 0.3f}, {3, 0.2f}};
        Matrix3x4 bones[kBones];
        float time = 0.0f;
        for (auto _ : state)
        {
            pxo.m_flTime = time;
            pxo.SetUpBones(kIdentity, kBones, bones, nullptr, overlays, 3);
            benchmark::DoNotOptimize(bones);
            benchmark::ClobberMemory();
            // Moving on a sixtieth of a second keeps successive calls from posing the same
            // instant; time is not wrapped here.
            time += 1.0f / 60.0f;
        }
    }
    g_pPXOCache = nullptr;
}
BENCHMARK(BM_SetUpBonesFourSequences)->Unit(benchmark::kMicrosecond);

// The reference: copying the 64 matrices SetUpBones writes.
static void BM_CopyBoneMatrices(benchmark::State& state)
{
    Matrix3x4 source[kBones], bones[kBones];
    for (int i = 0; i < kBones; ++i)
        source[i] = kIdentity;
    for (auto _ : state)
    {
        std::memcpy(bones, source, sizeof(bones));
        benchmark::DoNotOptimize(bones);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBoneMatrices)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
