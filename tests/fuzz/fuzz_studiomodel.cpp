// Reads arbitrary bytes as a compiled model image, served by a fake model cache (every animation
// block is the same bytes again), and runs every runtime path over it: bone set-up of each
// sequence with overlays and IK rules, attachments, drawing with flex rules, the bounding box.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/connectlists.h"
#include "studio/bonesetup.h"
#include "studio/pxo.h"
#include "studio/studiohdr.h"
#include "studio/studioik.h"
#include "tests/studio/studiofakes.h"

using namespace studiotest;

// Builds one fake model from the input and drives the pose, drawing and bounds code through three
// global pointers. The fakes and the shade kit live on this function's stack, so the globals are
// set before the inner block and cleared after it, once the model object and header are gone. At
// most four sequences are posed, each through SetUpBones and again by hand with AddSequenceToPose;
// the bones of the last one go on to Draw. Inputs above 64 KiB are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::vector<std::string> log;
    CFakePXOCache cache;
    CFakeRenderContext context(&log);
    CFakeStudioRender renderer(&log);
    CRenderShadeKit shadeKit(&context);
    BuiltModel model;
    model.image.assign(data, data + size);
    for (int block = 1; block <= 3; ++block)
        model.blocks[block] = model.image;
    cache.Add(1, model);
    g_pPXOCache = &cache;
    g_pStudioRender = &renderer;
    g_pShadeKit = &shadeKit;

    const Matrix3x4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    {
        CPXO pxo;
        pxo.SetModelHandle(1);
        CStudioHdr hdr(cache.GetStudioHdr(1), &cache);
        const int nSequences = hdr.GetSequenceCount() < 4 ? hdr.GetSequenceCount() : 4;
        // Being static, the array keeps the matrices of an earlier input, and Draw gets those when
        // the model has no sequence.
        static Matrix3x4 bones[MAXSTUDIOBONES];
        for (int sequence = 0; sequence < nSequences; ++sequence)
        {
            pxo.m_nSequence = sequence;
            pxo.m_flTime = 0.37f * float(sequence + 1);
            pxo.m_nLOD = sequence;
            // The first overlay names the next sequence, so on the last pass of a model with four
            // or fewer it lies one past the end.
            const SequenceOverlay overlays[] = {{sequence + 1, 0.5f}, {0, 0.25f}};
            pxo.SetUpBones(identity, MAXSTUDIOBONES, bones, nullptr, overlays, 2);

            alignas(16) Vector positions[MAXSTUDIOBONES];
            alignas(16) Quaternion rotations[MAXSTUDIOBONES];
            float poses[MAXSTUDIOPOSEPARAM];
            SetDefaultPoseParameters(&hdr, poses, MAXSTUDIOPOSEPARAM);
            ResetPoseToBind(&hdr, positions, rotations, -1);
            IkContext ik;
            ik.Init(&hdr, identity, 1.25f, 0, -1);
            AddSequenceToPose(&hdr, &ik, positions, rotations, sequence, 0.6f, poses, -1, 0.8f, 1.25f);
        }
        Matrix3x4 attachment;
        for (int i = 0; i <= 4; ++i)
            pxo.GetAttachmentTransform(i, attachment);
        for (float& v : pxo.m_FlexControllerValues)
            v = 0.5f;
        pxo.Draw(identity, bones, 0);
        Vector mins, maxs;
        GetPXOBoundingBox(mins, maxs, 1, 0);
        GetPXOBoundingBox(mins, maxs, 1, nSequences);
    }
    g_pPXOCache = nullptr;
    g_pStudioRender = nullptr;
    g_pShadeKit = nullptr;
    return 0;
}
