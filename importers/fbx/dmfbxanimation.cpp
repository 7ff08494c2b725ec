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
// the blend of a value with itself strays by at most 2.5 float rounding units of each component
// (taken a quarter larger for the rounding of the test: at the threshold the logs are made with, a
// vector within 5 of the origin stays within it), and an orientation without an axis part blends
// and compares without any.
bool AlwaysRedundant(const Vector& v)
{
    const double unit = std::ldexp(1.0, -24), threshold = CDmeTypedLogLayer<Vector>::s_threshold;
    const double stray = 2.5 * unit * 1.25;
    return (double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) * stray * stray <= threshold * threshold;
}

bool AlwaysRedundant(const Quaternion& q)
{
    return q.x == 0 && q.y == 0 && q.z == 0;
}

// The keys that appending the value at every one of the times leaves in the log, written at once
// (the times rise or stay). A value appended again and again keeps its first and last key and,
// between them, those that the reduction's rounding of the blend could not drop: unless the value
// is always redundant, the reduction is replayed on the times alone, with the log's own blend and
// test, and only the keys it keeps are written. Where the log would take another path (undo, curve
// types, keys already there) every key is appended.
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
    if (times.IsEmpty())
        return;
    if (AlwaysRedundant(value))
    {
        // The first key and the last, one key when the times are one.
        pLayer->AppendKey(times[0], value, 0, false);
        if (times[0] < times.Tail())
            pLayer->AppendKey(times.Tail(), value, 0, false);
        return;
    }
    // The keys before the last, and the last: the last is always the time appended before, so only
    // a key that stays moves into the list.
    CUtlVector<DmeTime_t> kept;
    DmeTime_t last;
    bool bLast = false;
    for (const DmeTime_t t : times)
    {
        if (bLast && !(last < t))
        {
            // A time not after the last key first cuts the keys at or after it.
            while (!kept.IsEmpty() && !(kept.Tail() < t))
                kept.Remove(kept.Count() - 1);
            bLast = !kept.IsEmpty();
            if (bLast)
            {
                last = kept.Tail();
                kept.Remove(kept.Count() - 1);
            }
        }
        if (bLast && !kept.IsEmpty())
        {
            T skipped;
            InterpolateValue(skipped, TimeFractionBetween(last, kept.Tail(), t, false), value, value);
            if (!LogValueTraits<T>::Match(value, skipped, CDmeTypedLogLayer<T>::s_threshold))
                kept.AddToTail(last);
        }
        else if (bLast)
        {
            kept.AddToTail(last);
        }
        last = t;
        bLast = true;
    }
    if (bLast)
        kept.AddToTail(last);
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

// The node's transform at the time relative to its converted parent, whose inverse global
// transform is given (null for a node at the top), and the node's own inverse global transform.
void PlaceOnParent(FbxNode* pNode, const Matrix3x4* pParentInverse, const FbxTime& time, CFbxOutputValues& values, Vector& p,
                   Quaternion& q, Matrix3x4& inverseGlobal)
{
    Matrix3x4 m;
    GetGlobalPlacement(pNode, time, p, q, m, values, CFbxOutputValues::ANIMATION_KEYS);
    InvertOrthonormalMatrix(m, inverseGlobal);
    if (!pParentInverse)
        return;
    Matrix3x4 local;
    ConcatenateTransforms(*pParentInverse, m, local);
    MatrixToQuaternionPosition(local, q, p);
    values.CheckPlacement(p, q, CFbxOutputValues::ANIMATION_KEYS, CFbxOutputValues::Place_t{"node \"%s\"", pNode->GetName()});
}

// The converted nodes below the scene's root keyed frame by frame: those whose transform can change,
// and those that sit still at a placement whose keys the log cannot be shown to reduce to two.
void CountKeyedNodes(FbxNode* pSceneRoot, FbxAnimEvaluator* pEvaluator, const FbxTime& first, int64_t& animated,
                     int64_t& still)
{
    animated = still = 0;
    CFbxOutputValues values;
    // Nodes with the index of their converted parent's inverse global transform (-1 at the top).
    struct Visit_t
    {
        FbxNode* m_pNode;
        int m_nParent;
    };
    CUtlVector<Visit_t> stack;
    CUtlVector<Matrix3x4> inverses;
    for (int i = 0; i < pSceneRoot->GetChildCount(); ++i)
        stack.AddToTail(Visit_t{pSceneRoot->GetChild(i), -1});
    while (!stack.IsEmpty())
    {
        const Visit_t visit = stack.Tail();
        stack.Remove(stack.Count() - 1);
        if (!visit.m_pNode || !CDmFbxSerializer::DagTypeOf(visit.m_pNode))
            continue;
        // Everything below a node that can change can change.
        if (pEvaluator->CanChange(visit.m_pNode))
        {
            ++animated;
            for (int i = 0; i < visit.m_pNode->GetChildCount(); ++i)
                stack.AddToTail(Visit_t{visit.m_pNode->GetChild(i), -1});
            continue;
        }
        Vector p;
        Quaternion q;
        Matrix3x4 inverse;
        PlaceOnParent(visit.m_pNode, visit.m_nParent >= 0 ? &inverses[visit.m_nParent] : nullptr, first, values, p, q, inverse);
        still += AlwaysRedundant(p) && AlwaysRedundant(q) ? 0 : 1;
        const int nInverse = inverses.AddToTail(inverse);
        for (int i = 0; i < visit.m_pNode->GetChildCount(); ++i)
            stack.AddToTail(Visit_t{visit.m_pNode->GetChild(i), nInverse});
    }
}

// Whether a curve that moves a converted node evaluates TCB keys.
bool PlaysTCBKeys(const FbxAnimStack* pStack, const CFbxNodeMap& map)
{
    bool bPlays = false;
    pStack->ForEachPropertyCurves([&](const FbxPropertyCurves* pCurves) {
        for (const FbxAnimCurve* pCurve : pCurves->m_pCurves)
            bPlays = bPlays || (pCurve && pCurve->HasTCBKeys() && map.Find(pCurves->m_pNode));
    });
    return bPlays;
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
        if (!std::isfinite(frames))
        {
            // Past even the doubles: the rate says why.
            std::snprintf(why, sizeof(why), "FBX take %s at %g frames per second spans more frames than the %lld that are baked",
                          pName, rate, static_cast<long long>(kMaxTakeFrames));
        }
        else if (!(frames <= double(kMaxTakeFrames)))
        {
            std::snprintf(why, sizeof(why), "FBX take %s spans %.15g frames at %g frames per second, more than the %lld that are baked",
                          pName, frames, rate, static_cast<long long>(kMaxTakeFrames));
        }
        else
        {
            // Each frame costs the nodes whose transform can change, and keys those and the still
            // nodes whose keys the log may keep frame by frame; other still nodes cost nothing per
            // frame.
            pScene->GetEvaluator()->SetContext(pStack);
            FbxTime first;
            first.SetFrame(start.GetFrameCount(mode), mode);
            int64_t animated, still;
            CountKeyedNodes(pScene->GetRootNode(), pScene->GetEvaluator(), first, animated, still);
            const double nodeFrames = frames * double(animated + still);
            if (nodeFrames <= double(kMaxTakeNodeFrames))
                return false;
            std::snprintf(why, sizeof(why),
                          "FBX take %s spans %.15g frames of %lld animated nodes and %lld still nodes keyed frame by frame, %.15g "
                          "node frames, more than the %lld that are baked",
                          pName, frames, static_cast<long long>(animated), static_cast<long long>(still), nodeFrames,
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
        PlaceOnParent(item.m_pNode, item.m_nParent >= 0 ? &items[item.m_nParent].m_InverseGlobal : nullptr, time, m_OutputValues, p,
                      q, item.m_InverseGlobal);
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
    CUtlVector<AnimationItem_t*> changing;
    for (AnimationItem_t& item : items)
        if (item.m_bChanging)
            changing.AddToTail(&item);
    for (int i = 0; i < int(frames); ++i)
    {
        for (AnimationItem_t* pItem : changing)
        {
            Vector p;
            Quaternion q;
            place(*pItem, frameTimes[i], p, q);
            append(*pItem, keyTimes[i], p, q);
        }
    }
    const FbxTime length = stop - start;
    pClip->SetDuration(DmeTime_t(SecondsToTicks(length.GetSecondDouble())));
}
