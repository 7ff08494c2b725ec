/*
 * Holds one model from the cache, poses it and hands it to the studio renderer. SetModelHandle
 * swaps the cache reference and sizes the attachment records. SetUpBones builds a parent-relative
 * pose from the bind pose, the main sequence and the overlays, turns it into bone-to-world
 * matrices and fills the attachment records that GetAttachmentTransform reads later. Draw takes
 * the matrices from its caller, so they have to be set up beforehand. The image is fetched from
 * the cache on each use, and its data pointer is compared with a remembered one to notice a
 * reload.
 */
#include "studio/pxo.h"

#include <cfloat>
#include <cmath>

#include "foundation/connectlists.h"
#include "platform/public/irendercontext.h"
#include "platform/public/ishadekit.h"
#include "studio/bonesetup.h"
#include "studio/istudiorender.h"
#include "studio/studiohdr.h"

namespace
{
// Bones used at every level of detail, plus the bit of this level. A level outside the flag
// bits adds none.
int BoneMaskForLod(int lod)
{
    // Level 2 gives 0x400 << 2 = 0x1000, so its mask is 0x41300. Level 21 reaches bit 31, the last
    // that fits, hence the unsigned shift and the limit of 22.
    const unsigned lodBit = lod >= 0 && lod < 22 ? 0x400u << lod : 0u;
    return int(lodBit | 0x40300u);
}

// The fractional part of the number of loops played. At rate 30, time 2.5 and 60 frames, 75 / 60 =
// 1.25 gives cycle 0.25. Truncation keeps the sign, so a negative product gives a cycle in (-1,
// 0]. The frame count must not be 0; callers replace 0 with 1.
float CycleAt(float playbackRate, float time, int frames)
{
    const float c = playbackRate * time / float(frames);
    return c - std::trunc(c);
}

// Controllers the cache has not numbered take their own index. A reloaded image comes back
// unnumbered, so this runs before every use of the numbers.
void NumberFlexControllers(const PXOImage* pHeader)
{
    const CStudioTable controllers = CStudioHeader(pHeader).FlexControllers();
    for (int i = 0; i < controllers.Count(); ++i)
    {
        const CStudioFlexController controller(controllers[i]);
        if (controller.GlobalIndex() == -1)
            controller.SetGlobalIndex(i);
    }
}
}  // namespace

CPXO::CPXO() : m_Color(255, 255, 255, 255), m_EyeTarget(0.0f, 0.0f, 0.0f)
{
}

CPXO::~CPXO()
{
    // Gives back the reference SetModelHandle took, if the cache still exists.
    if (g_pPXOCache && m_hModel != MDLHANDLE_INVALID)
        g_pPXOCache->ReleaseModelRef(m_hModel);
}

void CPXO::SetModelHandle(MDLHandle_t handle)
{
    // The new reference first: a holder given the handle it holds never leaves the model unheld.
    if (g_pPXOCache && handle != MDLHANDLE_INVALID)
        g_pPXOCache->AddModelRef(handle);
    if (g_pPXOCache && m_hModel != MDLHANDLE_INVALID)
        g_pPXOCache->ReleaseModelRef(m_hModel);
    // Stored before the lookup below, because GetStudioHdr reads m_hModel.
    m_hModel = handle;
    const PXOImage* pHeader = handle != MDLHANDLE_INVALID ? GetStudioHdr() : nullptr;
    if (pHeader)
        NumberFlexControllers(pHeader);
    // Also runs with a null header, which empties the records.
    ResetAttachments(pHeader);
}

void CPXO::ResetAttachments(const PXOImage* pHeader)
{
    const int nAttachments = pHeader ? CStudioHdr::GetAttachmentCountOf(pHeader) : 0;
    // With an equal count the storage is reused and only the flags are cleared.
    if (m_AttachmentTransforms.Count() != nAttachments)
    {
        m_AttachmentTransforms.RemoveAll();
        m_AttachmentTransforms.AddMultipleToTail(nAttachments);
    }
    for (PXOAttachmentTransform& t : m_AttachmentTransforms)
        t.valid = false;
    // Remembered so that a later reload shows up as a different data pointer.
    m_pAttachmentImage = pHeader ? pHeader->pData : nullptr;
}

const PXOImage* CPXO::GetStudioHdr() const
{
    return g_pPXOCache ? g_pPXOCache->GetStudioHdr(m_hModel) : nullptr;
}

void CPXO::SetUpBones(const Matrix3x4& shapeToWorld, int maxBones, Matrix3x4* pBoneToWorld,
                      const float* poseParameters, const SequenceOverlay* pOverlays, int overlayCount)
{
    const PXOImage* pHeader = GetStudioHdr();
    if (!pHeader)
        return;
    CStudioHdr hdr(pHeader, g_pPXOCache);

    float defaults[MAXSTUDIOPOSEPARAM];
    if (!poseParameters)
    {
        SetDefaultPoseParameters(&hdr, defaults, MAXSTUDIOPOSEPARAM);
        poseParameters = defaults;
    }

    const int boneMask = BoneMaskForLod(m_nLOD);
    int frames = GetSequenceFrameCount(&hdr, m_nSequence, poseParameters);
    if (frames == 0)
        frames = 1;
    const float cycle = CycleAt(m_flPlaybackRate, m_flTime, frames);

    // Bones the mask leaves out would otherwise be posed from uninitialised memory.
    alignas(16) Vector positions[MAXSTUDIOBONES];
    alignas(16) Quaternion rotations[MAXSTUDIOBONES];
    for (Quaternion& q : rotations)
        q = kIdentityQuaternion;
    // The order matters: the bind pose is the base, the main sequence is folded into it at full
    // weight, and then each overlay is folded into the result so far.
    ResetPoseToBind(&hdr, positions, rotations, boneMask);
    AddSequenceToPose(&hdr, nullptr, positions, rotations, m_nSequence, cycle, poseParameters, boneMask, 1.0f, m_flTime);

    // A null overlay list ends the loop at once, whatever the count says. Overlays with a sequence
    // the model lacks are skipped.
    for (int k = 0; pOverlays && k < overlayCount; ++k)
    {
        const SequenceOverlay& overlay = pOverlays[k];
        if (overlay.sequence < 0 || overlay.sequence >= hdr.GetSequenceCount())
            continue;
        int overlayFrames = GetSequenceFrameCount(&hdr, overlay.sequence, poseParameters);
        if (overlayFrames < 1)
            overlayFrames = 1;
        // Each overlay gets its cycle from its own length. At rate 30 and time 1, a 60-frame
        // sequence stands at 0.5 and a 40-frame one at 0.75.
        AddSequenceToPose(&hdr, nullptr, positions, rotations, overlay.sequence,
                          CycleAt(m_flPlaybackRate, m_flTime, overlayFrames), poseParameters, boneMask, overlay.weight,
                          m_flTime);
    }

    const int nBones = hdr.GetNumBones() < maxBones ? hdr.GetNumBones() : maxBones;
    // Relies on a parent having a lower index than its bone, so that its matrix is already written
    // when the bone needs it. That also holds when maxBones cuts the list short.
    for (int i = 0; i < nBones; ++i)
    {
        Matrix3x4 local;
        QuaternionPositionToMatrix(rotations[i], positions[i], local);
        const int parent = hdr.BoneParent(i);
        ConcatenateTransforms(parent == -1 ? shapeToWorld : pBoneToWorld[parent], local, pBoneToWorld[i]);
    }

    // The records may stem from another image if the cache reloaded the model after
    // SetModelHandle.
    if (pHeader->pData != m_pAttachmentImage || m_AttachmentTransforms.Count() != hdr.GetAttachmentCount())
        ResetAttachments(pHeader);
    for (int a = 0; a < m_AttachmentTransforms.Count(); ++a)
    {
        const CStudioAttachment attachment = hdr.GetAttachment(a);
        const int bone = hdr.GetAttachmentBone(a);
        if (!attachment || bone >= hdr.GetNumBones())
            continue;
        // Built from the parent-relative pose and not from pBoneToWorld, so the stored matrix is
        // in the space of the bone's parent.
        Matrix3x4 boneLocal;
        QuaternionPositionToMatrix(rotations[bone], positions[bone], boneLocal);
        PXOAttachmentTransform& out = m_AttachmentTransforms[a];
        const Matrix3x4 local = attachment.Local();
        // A world-aligned attachment keeps only its position, with the rotation set to identity.
        if (attachment.Flags() & ATTACHMENT_FLAG_WORLD_ALIGN)
        {
            Vector origin;
            TransformPoint(boneLocal, Vector(local[0][3], local[1][3], local[2][3]), origin);
            out.matrix = kStudioIdentityMatrix;
            SetMatrixColumn(origin, 3, out.matrix);
        }
        else
        {
            ConcatenateTransforms(boneLocal, local, out.matrix);
        }
        out.valid = true;
    }
}

void CPXO::Draw(const Matrix3x4& rootToWorld, const Matrix3x4* pBoneToWorld, int flags)
{
    if (!g_pShadeKit || !g_pPXOCache || !g_pStudioRender || m_hModel == MDLHANDLE_INVALID)
        return;

    // This is 1 / 255, which maps colour bytes to the range 0 to 1.
    const float scale = 0.003921569f;
    const float rgb[3] = {float(m_Color.r()) * scale, float(m_Color.g()) * scale, float(m_Color.b()) * scale};
    g_pStudioRender->SetColorScale(rgb);
    g_pStudioRender->SetAlphaScale(float(m_Color.a()) * scale);

    StudioDrawInfo info;
    info.pStudioHdr = g_pPXOCache->GetStudioHdr(m_hModel);
    info.pRenderData = g_pPXOCache->GetRenderData(m_hModel);
    info.nReserved0 = 0;
    info.skin = m_nSkin;
    info.body = m_nBody;
    info.nReserved1 = 0;
    info.pClientData = m_pClientData;
    info.lod = m_nLOD;
    info.pReserved = nullptr;
    info.bReserved = false;

    // The renderer gets the target in world space, so a model-space target goes through the root
    // transform first.
    Vector eyeTarget = m_EyeTarget;
    if (!m_bEyeTargetInWorld)
        TransformPoint(rootToWorld, m_EyeTarget, eyeTarget);
    g_pStudioRender->SetEyeTarget(info.pStudioHdr, m_nBody, eyeTarget);

    IRenderContext* pRenderContext = g_pShadeKit->GetRenderContext();
    if (pRenderContext)
        pRenderContext->BeginRender();

    // Stays null without flex descriptions, a render context or temporary memory; the model is
    // then drawn without weights.
    float* pFlexWeights = nullptr;
    const int nFlexDesc = CStudioHeader(info.pStudioHdr).FlexDescCount();
    if (nFlexDesc != 0 && pRenderContext)
    {
        NumberFlexControllers(info.pStudioHdr);
        CStudioHdr hdr(info.pStudioHdr, g_pPXOCache);
        pFlexWeights = static_cast<float*>(pRenderContext->LockTempMemory(nFlexDesc * int(sizeof(float))));
        if (pFlexWeights)
            hdr.RunFlexRules(m_FlexControllerValues, pFlexWeights);
    }

    const Vector origin(rootToWorld[0][3], rootToWorld[1][3], rootToWorld[2][3]);
    g_pStudioRender->DrawModel(nullptr, info, pFlexWeights, nullptr, pBoneToWorld, origin, flags);

    // The weights must stay locked until DrawModel has returned. Non-null weights imply a render
    // context, since they were locked from it.
    if (pFlexWeights)
        pRenderContext->UnlockTempMemory(pFlexWeights);
    if (pRenderContext)
    {
        // Ends the BeginRender above and releases the context obtained from GetRenderContext.
        pRenderContext->EndRender();
        pRenderContext->Release();
    }
}

bool CPXO::GetAttachmentTransform(int index, Matrix3x4& out)
{
    if (index < 1 || index > m_AttachmentTransforms.Count())
        return false;
    const PXOAttachmentTransform& t = m_AttachmentTransforms[index - 1];
    if (!t.valid)
        return false;
    // The cache may have reloaded the model since the records were placed.
    const PXOImage* pHeader = GetStudioHdr();
    if (!pHeader || pHeader->pData != m_pAttachmentImage || index > CStudioHdr::GetAttachmentCountOf(pHeader))
        return false;
    out = t.matrix;
    return true;
}

void GetPXOBoundingBox(Vector& mins, Vector& maxs, MDLHandle_t handle, int sequence)
{
    const PXOImage* pHeader = handle != MDLHANDLE_INVALID && g_pPXOCache ? g_pPXOCache->GetStudioHdr(handle) : nullptr;
    if (!pHeader)
    {
        mins = maxs = Vector(0.0f, 0.0f, 0.0f);
        return;
    }
    // An inverted box, so that the first real box merged into it wins on every axis when the model
    // has no box of its own.
    mins = Vector(FLT_MAX, FLT_MAX, FLT_MAX);
    maxs = Vector(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    const CStudioHeader header(pHeader);
    const Vector zero(0.0f, 0.0f, 0.0f);
    bool bModelBox = true;
    // An all-zero box counts as not set, which lets the hull box take its turn.
    if (header.ViewMin() != zero || header.ViewMax() != zero)
    {
        mins = header.ViewMin();
        maxs = header.ViewMax();
    }
    else if (header.HullMin() != zero || header.HullMax() != zero)
    {
        mins = header.HullMin();
        maxs = header.HullMax();
    }
    else
    {
        bModelBox = false;
    }
    // Without a sequence record there is no sequence box to widen by; with no other box either,
    // the zero box, as for no model.
    const CStudioSeqDesc seqdesc = CStudioHdr::GetSequenceOf(pHeader, sequence);
    if (!seqdesc)
    {
        if (!bModelBox)
            mins = maxs = zero;
        return;
    }
    const Vector boxMin = seqdesc.BoxMin(), boxMax = seqdesc.BoxMax();
    for (int axis = 0; axis < 3; ++axis)
    {
        // Only ever widens: a model minimum of -10 and a sequence minimum of -16 give -16, while a
        // sequence minimum of -4 leaves -10.
        mins[axis] = std::fmin(mins[axis], boxMin[axis]);
        maxs[axis] = std::fmax(maxs[axis], boxMax[axis]);
    }
}

void SetDefaultPoseParameters(CStudioHdr* pStudioHdr, float* values, int count)
{
    const int n = count < MAXSTUDIOPOSEPARAM ? count : MAXSTUDIOPOSEPARAM;
    // A null model has no parameters, so all the values become 0.5.
    const int nParams = pStudioHdr ? pStudioHdr->GetPoseParameterCount() : 0;
    for (int i = 0; i < n; ++i)
    {
        values[i] = 0.5f;
        if (i >= nParams)
            continue;
        const CStudioPoseParam param = pStudioHdr->GetPoseParameter(i);
        const float start = param.Start(), end = param.End();
        // A range of -45 to 135 gives 45 / 180 = 0.25, the normalised place of 0. A range that
        // merely starts or ends at 0 keeps 0.5.
        if (start < 0.0f && 0.0f < end)
            values[i] = -start / (end - start);
    }
}
