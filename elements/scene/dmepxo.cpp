/*
 * Draws a studio model as a scene shape, keeping its settings as element attributes and the model
 * itself in the m_PXO holder. Attribute edits do not reach the holder by themselves: UpdateHolder
 * copies them across, and both SetUpBones and Draw call it before they use the holder. Draw
 * borrows bone memory from the render context, has SetUpBones pose into it and passes the matrices
 * to the holder. Unless m_bEngineSpace is set, posing and the bounding box both go through the
 * same up-axis conversion.
 */
#include "elements/scene/dmepxo.h"

#include "elements/geometry/dmedag.h"
#include "foundation/connectlists.h"
#include "platform/public/irendercontext.h"
#include "platform/public/ishadekit.h"
#include "studio/studiodata.h"

IMPLEMENT_LISTED_ELEMENT(DmePXO, CDmePXO)

void CDmePXO::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bEngineSpace = false;
    m_bZUp = false;
    m_Color.Init(this, "color", Color(0, 0, 0, 255));
    m_Skin.Init(this, "skin", 0);
    m_Body.Init(this, "body", 0);
    m_Sequence.Init(this, "sequence", 0);
    m_Lod.Init(this, "lod", 0);
    m_PlaybackRate.Init(this, "playbackrate", 0.0f);
    m_Time.Init(this, "time", 0.0f);
    m_ViewTarget.Init(this, "viewTarget", Vector(0, 0, 0));
    m_bWorldSpaceViewTarget.Init(this, "worldSpaceViewTarget", false);
    // Defaults go through the setters, so they are marked edited like any edit and reach readers.
    m_Color.Set(Color(255, 255, 255, 255));
    m_PlaybackRate.Set(30.0f);
}

void CDmePXO::OnDestruction()
{
    // The model is given up before the base class tears the element down.
    m_PXO.SetModelHandle(MDLHANDLE_INVALID);
    BaseClass::OnDestruction();
}

void CDmePXO::SetModel(MDLHandle_t handle)
{
    m_PXO.SetModelHandle(handle);
    Vector mins, maxs;
    // The box depends on the current sequence; a top at z = 72 puts the target at (100, 0, 72). A
    // later change of sequence does not move it.
    GetPXOBoundingBox(mins, maxs, GetModelHandle(), m_Sequence);
    m_ViewTarget.Set(Vector(100.0f, 0.0f, maxs.z));
    m_bWorldSpaceViewTarget.Set(false);
}

void CDmePXO::UpdateHolder()
{
    m_PXO.m_Color = m_Color;
    m_PXO.m_nSkin = m_Skin;
    m_PXO.m_nBody = m_Body;
    m_PXO.m_nSequence = m_Sequence;
    m_PXO.m_nLOD = m_Lod;
    m_PXO.m_flPlaybackRate = m_PlaybackRate;
    m_PXO.m_flTime = m_Time;
    m_PXO.m_EyeTarget = m_ViewTarget;
    m_PXO.m_bEyeTargetInWorld = m_bWorldSpaceViewTarget;
}

void CDmePXO::GetUpAxisConversion(Matrix3x4& out) const
{
    CDmeDag::BuildUpAxisConversion(out, m_bZUp);
}

void CDmePXO::SetUpBones(const Matrix3x4& shapeToWorld, int maxBones, Matrix3x4* pBoneToWorld)
{
    UpdateHolder();
    Matrix3x4 root = shapeToWorld;
    if (!m_bEngineSpace)
    {
        Matrix3x4 conversion;
        GetUpAxisConversion(conversion);
        ConcatenateTransforms(conversion, shapeToWorld, root);
    }
    m_PXO.SetUpBones(root, maxBones, pBoneToWorld, nullptr, nullptr, 0);
}

void CDmePXO::Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings*)
{
    UpdateHolder();
    // The checks from here on come before BeginRender, so the early returns have no render state
    // to undo.
    const PXOImage* pHeader = m_PXO.GetStudioHdr();
    if (!pHeader)
        return;
    // The bone set-up poses at most MAXSTUDIOBONES bones; a header claiming more is not drawn.
    const int nBones = CStudioHeader(pHeader).Int(156);
    if (nBones < 0 || nBones > MAXSTUDIOBONES)
        return;
    IRenderContext* pContext = g_pShadeKit ? g_pShadeKit->GetRenderContext() : nullptr;
    if (!pContext)
        return;
    pContext->BeginRender();
    if (!m_bEngineSpace)
        pContext->SetEngineSpace(false);

    Matrix3x4* pBoneToWorld =
        static_cast<Matrix3x4*>(pContext->LockTempMemory(nBones * int(sizeof(Matrix3x4))));
    // A failed lock skips only the drawing; the axis setting, EndRender and Release below still
    // have to run.
    if (pBoneToWorld)
    {
        SetUpBones(shapeToWorld, nBones, pBoneToWorld);
        m_PXO.Draw(shapeToWorld, pBoneToWorld, 0);
    }

    if (!m_bEngineSpace)
        pContext->SetEngineSpace(true);
    if (pBoneToWorld)
        pContext->UnlockTempMemory(pBoneToWorld);
    pContext->EndRender();
    pContext->Release();
}

void CDmePXO::GetBoundingBox(Vector& mins, Vector& maxs)
{
    GetPXOBoundingBox(mins, maxs, GetModelHandle(), m_Sequence);
    if (m_bEngineSpace)
        return;
    Matrix3x4 conversion;
    GetUpAxisConversion(conversion);
    // The conversion can turn one axis into another, so the box needs new corners; separate
    // variables keep the inputs intact during the call.
    Vector turnedMins, turnedMaxs;
    TransformAABB(conversion, mins, maxs, turnedMins, turnedMaxs);
    mins = turnedMins;
    maxs = turnedMaxs;
}
