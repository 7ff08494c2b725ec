// Animation baking of the FBX reader: every frame of the first take, each converted node's
// transform relative to its converted parent, appended as one position and one orientation key.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "datamodel/idatamodel.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "elements/geometry/dmedag.h"
#include "importers/fbx/dmfbxserializer.h"
#include "importers/fbx/layer/fbximporter.h"
#include "mathlib/quaternion.h"
#include "platform/corert/dbg.h"

namespace
{
// A channel playing a new log into the transform's attribute; null when no log of T is made.
template <class T>
CDmeTypedLog<T>* CreateChannel(CDmeChannelsClip* pClip, CDmeTransform* pTransform, const char* pFormat,
                               const char* pAttribute, int nLogType)
{
    char name[256];
    std::snprintf(name, sizeof(name), pFormat, pTransform->GetName());
    CDmeChannel* pChannel = CreateElement<CDmeChannel>(name, pClip->GetFileId());
    if (!pChannel)
        return nullptr;
    pChannel->SetMode(CDmeChannel::MODE_PLAY);
    pChannel->SetOutput(pTransform, pAttribute, 0);
    CDmeLog* pLog = pChannel->CreateLog(nLogType);
    CDmeTypedLogLayer<T>::s_threshold = 1e-6f;
    pClip->AddChannel(pChannel);
    return pLog && pLog->IsA(CDmeTypedLog<T>::GetStaticTypeSymbol()) ? static_cast<CDmeTypedLog<T>*>(pLog) : nullptr;
}

// One converted node: its logs, the item of its converted parent (-1 for none) and its inverse
// global transform at the frame being baked.
struct AnimationItem_t
{
    FbxNode* m_pNode;
    CDmeTypedLog<Vector>* m_pPositionLog;
    CDmeTypedLog<Quaternion>* m_pOrientationLog;
    int m_nParent;
    Matrix3x4 m_InverseGlobal;
};

// Seconds that the clip's ticks can hold.
bool InTickRange(const FbxTime& time)
{
    return std::fabs(time.GetSecondDouble()) * DMETIME_TICKS_PER_SECOND < double(INT32_MAX);
}

// The first take of the scene with the stack that plays it; null when there is none to bake.
const FbxTakeInfo* FirstTake(FbxScene* pScene, FbxAnimStack*& pStack)
{
    pStack = pScene->GetSrcObjectCount<FbxAnimStack>() > 0 ? pScene->GetSrcObject<FbxAnimStack>(0) : nullptr;
    if (!pStack || pStack->GetSrcObjectCount<FbxAnimLayer>() <= 0 || !pStack->GetSrcObject<FbxAnimLayer>(0))
        return nullptr;
    CUtlVector<CUtlString> names;
    pScene->FillAnimStackNameArray(names);
    return names.IsEmpty() ? nullptr : pScene->GetTakeInfo(names[0].Get());
}

// Whether a curve that moves a converted node evaluates TCB keys.
bool PlaysTCBKeys(const FbxAnimStack* pStack, const CFbxNodeMap& map)
{
    for (int i = 0; i < pStack->GetPropertyCurvesCount(); ++i)
    {
        const FbxPropertyCurves* pCurves = pStack->GetPropertyCurves(i);
        for (const FbxAnimCurve* pCurve : pCurves->m_pCurves)
            if (pCurve && pCurve->HasTCBKeys() && map.Find(pCurves->m_pNode))
                return true;
    }
    return false;
}

// Items for the node and its converted subtree, parents before children; a node that was not
// converted is left out with everything below it.
void CreateAnimationChannels(CUtlVector<AnimationItem_t>& items, CDmeChannelsClip* pClip, const CFbxNodeMap& map,
                             FbxNode* pNode, int nParent)
{
    // Depth-first with a stack of its own, so that parents come before their children.
    struct Visit_t
    {
        FbxNode* m_pNode;
        int m_nParent;
    };
    CUtlVector<Visit_t> stack;
    stack.AddToTail(Visit_t{pNode, nParent});
    while (!stack.IsEmpty())
    {
        const Visit_t visit = stack.Tail();
        stack.Remove(stack.Count() - 1);
        CDmeDag* pDag = visit.m_pNode ? map.Find(visit.m_pNode) : nullptr;
        CDmeTransform* pTransform = pDag ? pDag->GetTransform() : nullptr;
        if (!pTransform)
            continue;
        AnimationItem_t item;
        item.m_pNode = visit.m_pNode;
        item.m_nParent = pDag->GetValue<bool>("__rootNode") ? -1 : visit.m_nParent;
        SetIdentityMatrix(item.m_InverseGlobal);
        item.m_pPositionLog = CreateChannel<Vector>(pClip, pTransform, "%s_p", "position", AT_VECTOR3);
        item.m_pOrientationLog = CreateChannel<Quaternion>(pClip, pTransform, "%s_o", "orientation", AT_QUATERNION);
        const int nItem = items.AddToTail(item);
        for (int i = visit.m_pNode->GetChildCount() - 1; i >= 0; --i)
            stack.AddToTail(Visit_t{visit.m_pNode->GetChild(i), nItem});
    }
}
} // namespace

bool CDmFbxSerializer::RefuseTake(FbxScene* pScene, int timeMode)
{
    FbxAnimStack* pStack;
    const FbxTakeInfo* pTake = FirstTake(pScene, pStack);
    if (!pTake)
        return false;
    const FbxTime::EMode mode = FbxTime::EMode(timeMode);
    // The custom mode's rate as the file gives it: the time functions keep the last good one.
    const double rate = mode == FbxTime::eCustom ? pScene->GetCustomFrameRate() : FbxTime::GetFrameRate(mode);
    const FbxTime start = pTake->mLocalTimeSpan.GetStart();
    const FbxTime stop = pTake->mLocalTimeSpan.GetStop();
    char why[256];
    if (!std::isfinite(rate) || !(rate > 0))
    {
        std::snprintf(why, sizeof(why), "FBX take %s has a frame rate of %g, which is not finite and positive", pTake->mName.Get(),
                      rate);
    }
    else
    {
        // A take outside the clip's times bakes nothing, with a warning of its own.
        if (!InTickRange(start) || !InTickRange(stop))
            return false;
        // Frame numbers of absurd rates sit at the ends of their range: the span in seconds counts too.
        const double frames =
            std::max(double(stop.GetFrameCount(mode)) - double(start.GetFrameCount(mode)), (stop - start).GetSecondDouble() * rate) + 1;
        if (frames <= double(kMaxTakeFrames))
            return false;
        std::snprintf(why, sizeof(why), "FBX take %s spans %.15g frames at %g frames per second, more than the %lld that are baked",
                      pTake->mName.Get(), std::floor(frames), rate, static_cast<long long>(kMaxTakeFrames));
    }
    Warning("Error! %s\n", why);
    m_RefusalReason.Set(why);
    return true;
}

void CDmFbxSerializer::ConvertAnimation(CDmElement* pRoot, CDmeModel* pModel, CFbxNodeMap& map, FbxScene* pScene,
                                        FbxNode* pSceneRoot, int timeMode)
{
    FbxAnimStack* pStack;
    const FbxTakeInfo* pTake = FirstTake(pScene, pStack);
    if (!pTake || RefuseTake(pScene, timeMode))
        return;
    pScene->GetEvaluator()->SetContext(pStack);

    const FbxTime::EMode mode = FbxTime::EMode(timeMode);
    const FbxTime start = pTake->mLocalTimeSpan.GetStart();
    const FbxTime stop = pTake->mLocalTimeSpan.GetStop();
    // Keys are 32-bit ticks: a take past them would run for ever on one clamped time.
    if (!InTickRange(start) || !InTickRange(stop))
    {
        Warning("Error! FBX take %s lies outside the times a clip can hold\n", pTake->mName.Get());
        return;
    }
    const int64_t startFrame = start.GetFrameCount(mode);
    const int64_t stopFrame = stop.GetFrameCount(mode);
    // At most kMaxTakeFrames, as the take was not refused.
    const int64_t frames = stopFrame >= startFrame ? stopFrame - startFrame + 1 : 0;

    const DmFileId_t fileid = pRoot->GetFileId();
    CDmeAnimationList* pList = CreateElement<CDmeAnimationList>("anim", fileid);
    CDmeChannelsClip* pClip = CreateElement<CDmeChannelsClip>("anim", fileid);
    if (!pList || !pClip)
        return;
    pList->AddAnimation(pClip);
    pRoot->SetValue<DmElementHandle_t>("animationList", pList->GetHandle());
    pModel->SetValue<DmElementHandle_t>("animationList", pList->GetHandle());
    pClip->SetStartTime(DmeTime_t(SecondsToTicks(start.GetSecondDouble())));
    pClip->SetTimeOffset(pClip->GetStartTime());

    CUtlVector<AnimationItem_t> items;
    for (int i = 0; i < pSceneRoot->GetChildCount(); ++i)
        CreateAnimationChannels(items, pClip, map, pSceneRoot->GetChild(i), -1);

    // What of the stack the baked keys leave out.
    const int upperLayers = pStack->GetSrcObjectCount<FbxAnimLayer>() - 1;
    if (upperLayers > 0)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "%d animation layers above the base are not played", upperLayers);
        AddConversionError(pRoot, text);
    }
    if (PlaysTCBKeys(pStack, map))
        AddConversionError(pRoot, "TCB keys are evaluated as auto tangents");

    for (int64_t i = 0; i < frames; ++i)
    {
        FbxTime time;
        time.SetFrame(startFrame + i, mode);
        const DmeTime_t t(SecondsToTicks(time.GetSecondDouble()));
        for (AnimationItem_t& item : items)
        {
            Vector p;
            Quaternion q;
            Matrix3x4 m;
            GetGlobalPlacement(item.m_pNode, time, p, q, m);
            InvertOrthonormalMatrix(m, item.m_InverseGlobal);
            if (item.m_nParent >= 0)
            {
                Matrix3x4 local;
                ConcatenateTransforms(items[item.m_nParent].m_InverseGlobal, m, local);
                MatrixToQuaternionPosition(local, q, p);
            }
            if (item.m_pPositionLog)
                item.m_pPositionLog->AppendKey(t, p, 0);
            if (item.m_pOrientationLog)
                item.m_pOrientationLog->AppendKey(t, q, 0);
        }
    }
    const FbxTime length = stop < start ? start - stop : stop - start;
    pClip->SetDuration(DmeTime_t(SecondsToTicks(length.GetSecondDouble())));
}
