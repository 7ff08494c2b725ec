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
    // Whether the node's transform can change over the take.
    bool m_bChanging;
};

// Whether the log's reduction drops every key between two keys of this value whatever their times:
// the blend of a value with itself strays by at most 2.5 float rounding units of each component (a
// vector within 6 of the origin stays within the threshold), and an orientation without an axis
// part blends and compares without any.
bool AlwaysRedundant(const Vector& v)
{
    return double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z <= 36.0;
}

bool AlwaysRedundant(const Quaternion& q)
{
    return q.x == 0 && q.y == 0 && q.z == 0;
}

// The keys that appending the value at every one of the times leaves in the log, written at once. A
// value appended again and again keeps its first and last key and, between them, those that the
// reduction's rounding of the blend could not drop: the reduction is replayed on the times alone,
// with the log's own blend and test, and only the keys it keeps are written. Where the log would
// take another path (undo, curve types, keys already there) every key is appended.
template <class T>
void AppendStillKeys(CDmeTypedLog<T>* pLog, const T& value, const CUtlVector<DmeTime_t>& times)
{
    CDmeTypedLogLayer<T>* pLayer = pLog ? pLog->GetTopLayer() : nullptr;
    if (!pLayer)
        return;
    if (pLog->GetCurveInfo() || pLayer->GetKeyCount() > 0 || g_pDataModel->IsUndoEnabledForElement(pLayer))
    {
        for (const DmeTime_t t : times)
            pLog->AppendKey(t, value, 0);
        return;
    }
    const bool bAlwaysRedundant = AlwaysRedundant(value);
    CUtlVector<DmeTime_t> kept;
    for (const DmeTime_t t : times)
    {
        // A time not after the last key first cuts the keys at or after it.
        while (!kept.IsEmpty() && !(kept.Tail() < t))
            kept.Remove(kept.Count() - 1);
        const int n = kept.Count();
        if (n >= 2)
        {
            bool bRedundant = bAlwaysRedundant;
            if (!bRedundant)
            {
                T skipped;
                InterpolateValue(skipped, TimeFractionBetween(kept[n - 1], kept[n - 2], t, false), value, value);
                bRedundant = LogValueTraits<T>::Match(value, skipped, CDmeTypedLogLayer<T>::s_threshold);
            }
            if (bRedundant)
            {
                kept[n - 1] = t;
                continue;
            }
        }
        kept.AddToTail(t);
    }
    for (const DmeTime_t t : kept)
        pLayer->AppendKey(t, value, 0, false);
}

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

// Converted nodes in the subtrees of the node's children whose transform can change.
int64_t CountChangingNodes(FbxNode* pTop, FbxAnimEvaluator* pEvaluator)
{
    int64_t count = 0;
    CUtlVector<FbxNode*> stack;
    for (int i = 0; i < pTop->GetChildCount(); ++i)
        stack.AddToTail(pTop->GetChild(i));
    while (!stack.IsEmpty())
    {
        FbxNode* pNode = stack.Tail();
        stack.Remove(stack.Count() - 1);
        if (!pNode || !CDmFbxSerializer::DagTypeOf(pNode))
            continue;
        count += pEvaluator->CanChange(pNode) ? 1 : 0;
        for (int i = 0; i < pNode->GetChildCount(); ++i)
            stack.AddToTail(pNode->GetChild(i));
    }
    return count;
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
        item.m_bChanging = true;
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
    const char* pName = pTake->mName.Get();
    char why[320];
    if (!std::isfinite(rate) || !(rate > 0))
    {
        std::snprintf(why, sizeof(why), "FBX take %s has a frame rate of %g, which is not finite and positive", pName, rate);
    }
    else if (!InTickRange(start) || !InTickRange(stop))
    {
        // Keys are 32-bit ticks: a take past them would run for ever on one clamped time.
        std::snprintf(why, sizeof(why), "FBX take %s lies outside the times a clip can hold", pName);
    }
    else if (stop < start)
    {
        std::snprintf(why, sizeof(why), "FBX take %s stops at %.15g seconds, before its start at %.15g seconds", pName,
                      stop.GetSecondDouble(), start.GetSecondDouble());
    }
    else
    {
        // Every frame number from the start's to the stop's, as the baking counts them: whole frames of
        // integer ticks. The numbers of absurd rates pass 64 bits and are counted as doubles.
        const double frames = stop.GetFrameNumber(mode) - start.GetFrameNumber(mode) + 1;
        if (!(frames <= double(kMaxTakeFrames)))
        {
            std::snprintf(why, sizeof(why), "FBX take %s spans %.15g frames at %g frames per second, more than the %lld that are baked",
                          pName, frames, rate, static_cast<long long>(kMaxTakeFrames));
        }
        else
        {
            // Each frame costs the nodes whose transform can change; the others are evaluated once.
            pScene->GetEvaluator()->SetContext(pStack);
            const int64_t nodes = CountChangingNodes(pScene->GetRootNode(), pScene->GetEvaluator());
            if (frames * double(nodes) <= double(kMaxTakeNodeFrames))
                return false;
            std::snprintf(why, sizeof(why),
                          "FBX take %s spans %.15g frames of %lld animated nodes, %.15g node frames, more than the %lld that are baked",
                          pName, frames, static_cast<long long>(nodes), frames * double(nodes),
                          static_cast<long long>(kMaxTakeNodeFrames));
        }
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
    FbxAnimEvaluator* pEvaluator = pScene->GetEvaluator();
    pEvaluator->SetContext(pStack);

    const FbxTime::EMode mode = FbxTime::EMode(timeMode);
    const FbxTime start = pTake->mLocalTimeSpan.GetStart();
    const FbxTime stop = pTake->mLocalTimeSpan.GetStop();
    const int64_t startFrame = start.GetFrameCount(mode);
    const int64_t stopFrame = stop.GetFrameCount(mode);
    // The take was not refused: the stop is not before the start, and the frames are at most
    // kMaxTakeFrames (the difference is taken unsigned, as numbers of absurd rates sit at the ends
    // of their range).
    const int64_t frames = int64_t(std::min<uint64_t>(uint64_t(stopFrame) - uint64_t(startFrame) + 1, uint64_t(kMaxTakeFrames)));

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

    // The node's transform relative to its converted parent at the time.
    const auto place = [&](AnimationItem_t& item, const FbxTime& time, Vector& p, Quaternion& q) {
        Matrix3x4 m;
        GetGlobalPlacement(item.m_pNode, time, p, q, m, m_OutputValues, CFbxOutputValues::ANIMATION_KEYS);
        InvertOrthonormalMatrix(m, item.m_InverseGlobal);
        if (item.m_nParent >= 0)
        {
            Matrix3x4 local;
            ConcatenateTransforms(items[item.m_nParent].m_InverseGlobal, m, local);
            MatrixToQuaternionPosition(local, q, p);
            m_OutputValues.CheckPlacement(p, q, CFbxOutputValues::ANIMATION_KEYS,
                                          CFbxOutputValues::Place_t{"node \"%s\"", item.m_pNode->GetName()});
        }
    };
    const auto append = [](AnimationItem_t& item, DmeTime_t t, const Vector& p, const Quaternion& q) {
        if (item.m_pPositionLog)
            item.m_pPositionLog->AppendKey(t, p, 0);
        if (item.m_pOrientationLog)
            item.m_pOrientationLog->AppendKey(t, q, 0);
    };
    // The frames' times, and their keys' times.
    CUtlVector<FbxTime> frameTimes;
    CUtlVector<DmeTime_t> keyTimes;
    frameTimes.SetCount(int(frames));
    keyTimes.SetCount(int(frames));
    for (int i = 0; i < int(frames); ++i)
    {
        frameTimes[i].SetFrame(startFrame + i, mode);
        keyTimes[i] = DmeTime_t(SecondsToTicks(frameTimes[i].GetSecondDouble()));
    }

    // A node whose transform cannot change (no curve on it or on a parent) is placed once, at the
    // first frame, and keyed as appending that placement at every frame would key it.
    for (AnimationItem_t& item : items)
    {
        item.m_bChanging = pEvaluator->CanChange(item.m_pNode);
        if (item.m_bChanging || frames <= 0)
            continue;
        Vector p;
        Quaternion q;
        place(item, frameTimes[0], p, q);
        AppendStillKeys(item.m_pPositionLog, p, keyTimes);
        AppendStillKeys(item.m_pOrientationLog, q, keyTimes);
    }
    for (int i = 0; i < int(frames); ++i)
    {
        for (AnimationItem_t& item : items)
        {
            if (!item.m_bChanging)
                continue;
            Vector p;
            Quaternion q;
            place(item, frameTimes[i], p, q);
            append(item, keyTimes[i], p, q);
        }
    }
    const FbxTime length = stop - start;
    pClip->SetDuration(DmeTime_t(SecondsToTicks(length.GetSecondDouble())));
}
