/*
 * Places clips in time, nests them and searches them. A clip's time frame maps the parent's time
 * to the clip's media time, and its track groups hold tracks that hold further clips, so a time
 * travels down a stack of clips through ToChildMediaTime and back up through ToParentTime.
 * BakeTimeScale walks the same nesting to fold time scales into the stored times: the overrides
 * first adjust logs, bookmarks and fades, then BakeOwnTimeScale resets the clip's scale and goes
 * on to the children. Changes of start and duration travel upwards, from the time frame to its
 * referrers and, through a film clip, to the film clip's referrers. A film clip also keeps a
 * sub-clip track group apart from the ordinary ones, which its overrides have to visit themselves.
 */
#include "elements/anim/dmeclip.h"

#include <cmath>
#include <string>
#include <vector>

#include "elements/anim/dmebookmark.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmematerialoverlayfxclip.h"
#include "elements/anim/dmetrack.h"
#include "elements/geometry/dmecamera.h"
#include "elements/geometry/dmedag.h"
#include "elements/operators/dmeinput.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/connectlists.h"
#include "foundation/convar.h"
#include "foundation/strtools.h"

// OnConstructionStep creates the time frame by the type name given here, so the two spellings must
// agree.
IMPLEMENT_LISTED_ELEMENT(DmeTimeFrame, CDmeTimeFrame)
IMPLEMENT_LISTED_ELEMENT(DmeClip, CDmeClip)
IMPLEMENT_LISTED_ELEMENT(DmeSoundClip, CDmeSoundClip)
IMPLEMENT_LISTED_ELEMENT(DmeChannelsClip, CDmeChannelsClip)
IMPLEMENT_LISTED_ELEMENT(DmeFXClip, CDmeFXClip)
IMPLEMENT_LISTED_ELEMENT(DmeFilmClip, CDmeFilmClip)
IMPLEMENT_LISTED_ELEMENT(DmeAnimationList, CDmeAnimationList)

namespace
{
// A factor that times can be divided by and whose reciprocal is finite. Scales come from files: a
// zero or endless one has nothing to fold, and baking it would turn every time into garbage.
bool IsUsableScale(float flScale)
{
    // The reciprocal is tested on its own because a tiny nonzero scale can still overflow: 1e-39
    // is finite, but 1 / 1e-39 is beyond the range of a float. Negative scales pass.
    return flScale != 0.0f && std::isfinite(flScale) && std::isfinite(1.0f / flScale);
}

// Clips whose baking is under way, outermost first. Track nesting from a file can loop back to a
// clip being baked, or run deeper than the call stack allows: such a clip is not baked again, and no
// nesting is followed past the depth limit.
constexpr int kMaxBakeDepth = 256;
// Shared by all bakes, so nested calls on different clips see the same list; two bakes must not
// run at the same time.
CUtlVector<const CDmeClip*> s_Baking;

// Opened at the top of each BakeTimeScale, which gives up when Entered() is false. The scope has
// to live until the children are done, because their own scopes look for loops among the clips
// still listed.
class CBakeScope : public CWalkScope<CDmeClip>
{
public:
    explicit CBakeScope(const CDmeClip* pClip) : CWalkScope<CDmeClip>(s_Baking, pClip, kMaxBakeDepth) {}
};

// Calls f(CDmeClip*) for every clip of every track of the clip's track groups.
template <class F>
void ForEachChildClip(const CDmeClip* pClip, F&& f)
{
    // Covers the ordinary track groups only. A film clip's sub-clip track group is not among them,
    // so CDmeFilmClip::BakeTimeScale visits its film track separately. Empty slots at any level
    // are skipped.
    for (int i = 0; i < pClip->GetTrackGroupCount(); ++i)
    {
        const CDmeTrackGroup* pGroup = pClip->GetTrackGroup(i);
        for (int j = 0; pGroup && j < pGroup->GetTrackCount(); ++j)
        {
            const CDmeTrack* pTrack = pGroup->GetTrack(j);
            for (int k = 0; pTrack && k < pTrack->GetClipCount(); ++k)
            {
                if (CDmeClip* pChild = pTrack->GetClip(k))
                    f(pChild);
            }
        }
    }
}

// Restricts the attribute to a class of a floor above the clips, named by its type name.
void RestrictToType(CDmAttribute* pAttribute, const char* pTypeName)
{
    if (pAttribute)
        pAttribute->SetElementTypeSymbol(g_pDataModel->GetSymbol(pTypeName));
}

// Compares the type's name, without regard to case, so a class derived from the particle system
// under another type name does not count.
bool IsParticleSystem(const CDmElement* pElement)
{
    return !K_CompareStringsNoCase(pElement->GetTypeString(), "DmeGameParticleSystem");
}

struct FXClipType_t
{
    std::string typeName;
    std::string description;
};

// The list is built on the first call, so a registration made while other static objects are still
// being constructed finds it ready.
std::vector<FXClipType_t>& FXClipTypes()
{
    static std::vector<FXClipType_t> s_Types;
    return s_Types;
}
}  // namespace

// CDmeTimeFrame -----------------------------------------------------------------------------------

void CDmeTimeFrame::OnConstruction()
{
    BaseClass::OnConstruction();
    // Start and duration carry the callback flag because OnAttributeChanged passes their changes
    // on; offset and scale do without it.
    m_Start.Init(this, "start", DMETIME_ZERO, FATTRIB_HAS_CALLBACK);
    m_Duration.Init(this, "duration", DMETIME_ZERO, FATTRIB_HAS_CALLBACK);
    m_Offset.Init(this, "offset", DMETIME_ZERO);
    m_flScale.Init(this, "scale", 1.0f);
}

void CDmeTimeFrame::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // The clip holding this time frame is one of its referrers, which is how
    // CDmeFilmClip::OnAttributeChanged comes to see an attribute it does not own.
    if (pAttribute == m_Start.GetAttribute() || pAttribute == m_Duration.GetAttribute())
        InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}

// CDmeClip ----------------------------------------------------------------------------------------

void CDmeClip::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

// Adds the attributes, then gives a newly made clip a time frame in the clip's own file. A clip
// being read gets none here, so it has no time frame until the file's is attached, or at all if
// the file has none; the methods below therefore test for null.
void CDmeClip::OnConstructionStep()
{
    m_TimeFrame.Init(this, "timeFrame", FATTRIB_MUSTCOPY);
    m_ClipColor.Init(this, "color", Color(0, 0, 0, 0));
    m_Text.Init(this, "text");
    m_bMute.Init(this, "mute", false);
    InitElementArray<CDmeTrackGroup>(m_TrackGroups, this, "trackGroups", FATTRIB_MUSTCOPY);
    m_flDisplayScale.Init(this, "displayScale", 1.0f);
    // A file being read supplies the time frame.
    if (!g_pDataModel->IsUnserializing())
        m_TimeFrame.Set(g_pDataModel->CreateElement("DmeTimeFrame", nullptr, GetFileId()));
}

DmeTime_t CDmeClip::GetStartTime() const
{
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    return pFrame ? pFrame->GetStartTime() : DMETIME_ZERO;
}

// Start and duration are both in the parent's time, so the time scale plays no part in where the
// clip ends.
DmeTime_t CDmeClip::GetEndTime() const
{
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    return pFrame ? pFrame->GetStartTime() + pFrame->GetDuration() : DMETIME_ZERO;
}

DmeTime_t CDmeClip::GetDuration() const
{
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    return pFrame ? pFrame->GetDuration() : DMETIME_ZERO;
}

void CDmeClip::SetStartTime(DmeTime_t time)
{
    if (CDmeTimeFrame* pFrame = GetTimeFrame())
        pFrame->SetStartTime(time);
}

// Negative durations become zero, which keeps the range from zero to duration in order for the
// clamps in ToChildMediaTime and ToParentTime.
void CDmeClip::SetDuration(DmeTime_t time)
{
    if (CDmeTimeFrame* pFrame = GetTimeFrame())
        pFrame->SetDuration(time < DMETIME_ZERO ? DMETIME_ZERO : time);
}

void CDmeClip::SetTimeOffset(DmeTime_t time)
{
    if (CDmeTimeFrame* pFrame = GetTimeFrame())
        pFrame->SetTimeOffset(time);
}

// Subtracts the start, adds the offset, then multiplies by the scale. With start 10, duration 5,
// offset 2 and scale 2, time 12 gives (12 - 10 + 2) * 2 = 8. Without a time frame the answer is
// zero.
DmeTime_t CDmeClip::ToChildMediaTime(DmeTime_t time, bool bClamp) const
{
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    if (!pFrame)
        return DMETIME_ZERO;
    DmeTime_t t = time - pFrame->GetStartTime();
    // The clamp must come before offset and scale, since the duration is measured in the parent's
    // time. In the example above, time 20 is 10 past the start, is clamped to 5 and ends as (5 +
    // 2) * 2 = 14.
    if (bClamp)
        t.Clamp(DMETIME_ZERO, pFrame->GetDuration());
    t += pFrame->GetTimeOffset();
    t *= pFrame->GetTimeScale();
    return t;
}

// Undoes ToChildMediaTime step by step in reverse order: with start 10, offset 2 and scale 2,
// media time 8 gives 8 / 2 - 2 + 10 = 12. A time that was clamped on the way down does not come
// back as it was.
DmeTime_t CDmeClip::ToParentTime(DmeTime_t time, bool bClamp) const
{
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    if (!pFrame)
        return DMETIME_ZERO;
    DmeTime_t t = time;
    // A zero scale maps every time to one; nothing maps back, so the time is taken as it is.
    if (IsUsableScale(pFrame->GetTimeScale()))
        t /= pFrame->GetTimeScale();
    t -= pFrame->GetTimeOffset();
    // Here the clamp follows the division and the offset, the point at which the value is again
    // measured from the clip's start in the parent's time.
    if (bClamp)
        t.Clamp(DMETIME_ZERO, pFrame->GetDuration());
    return t + pFrame->GetStartTime();
}

CDmeTrackGroup* CDmeClip::GetTrackGroup(int i) const
{
    return ElementAt<CDmeTrackGroup>(m_TrackGroups, i);
}

// A null group still takes up a slot, with an invalid handle, so code that walks the groups has to
// expect null entries.
void CDmeClip::AddTrackGroup(CDmeTrackGroup* pGroup)
{
    m_TrackGroups.AddToTail(pGroup ? pGroup->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

// Converts the frame to a parent time that runs flScale times slower in numbers: start 10,
// duration 4 and offset 2 divided by 2 become 5, 2 and 1. Callers must have checked that there is
// a time frame and that the factor is usable. The scale itself is left to them.
void CDmeClip::DivideTimeFrame(float flScale)
{
    CDmeTimeFrame* pFrame = GetTimeFrame();
    DmeTime_t start = pFrame->GetStartTime();
    DmeTime_t duration = pFrame->GetDuration();
    DmeTime_t offset = pFrame->GetTimeOffset();
    start /= flScale;
    duration /= flScale;
    offset /= flScale;
    pFrame->SetStartTime(start);
    // A negative factor turns a positive duration negative, which is stored as zero.
    pFrame->SetDuration(duration < DMETIME_ZERO ? DMETIME_ZERO : duration);
    pFrame->SetTimeOffset(offset);
}

// The factor is the product of the scales folded away above this clip. The work sits in
// BakeOwnTimeScale so that an override which already holds a scope for this clip can reach it; a
// second scope for the same clip would be refused.
void CDmeClip::BakeTimeScale(float flScale)
{
    CBakeScope scope(this);
    if (scope.Entered())
        BakeOwnTimeScale(flScale);
}

// Folds the clip's scale away while the clip keeps showing the same media. With factor 2, own
// scale 3, start 10 and duration 4, the frame becomes start 5, duration 2 and scale 1, and the
// children are baked with 6. It must run inside the caller's CBakeScope.
void CDmeClip::BakeOwnTimeScale(float flScale)
{
    CDmeTimeFrame* pFrame = GetTimeFrame();
    if (!pFrame)
        return;
    // Has to be read before the scale is reset to 1 below, or the clip's own share would be lost
    // to the children.
    float flChildScale = pFrame->GetTimeScale();
    // An unusable factor on either side leaves this clip and everything below it unchanged.
    if (!IsUsableScale(flScale) || !IsUsableScale(flChildScale))
        return;
    pFrame->SetTimeScale(1.0f);
    // With factor 1 the parent's time is unchanged, so the frame's times stay; the clip's own
    // scale still goes to the children.
    if (flScale != 1.0f)
    {
        DivideTimeFrame(flScale);
        flChildScale *= flScale;
    }
    // Runs even when the factor is 1, because clips further down may have scales of their own. The
    // call is virtual, so channels and film clips also adjust their logs, bookmarks and fades. A
    // product that has become unusable is rejected by the child.
    ForEachChildClip(this, [&](CDmeClip* pChild) { pChild->BakeTimeScale(flChildScale); });
}

// The first group with a track for the clip wins. ppGroup may be null and is written only on
// success, so the caller's variable keeps its value when nothing is found.
CDmeTrack* CDmeClip::FindTrackForClip(const CDmeClip* pClip, CDmeTrackGroup** ppGroup) const
{
    for (int i = 0; i < GetTrackGroupCount(); ++i)
    {
        CDmeTrackGroup* pGroup = GetTrackGroup(i);
        CDmeTrack* pTrack = pGroup ? pGroup->GetTrackForClip(pClip) : nullptr;
        if (!pTrack)
            continue;
        if (ppGroup)
            *ppGroup = pGroup;
        return pTrack;
    }
    return nullptr;
}

void CDmeClip::GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const
{
    // Film clips are looked up in the sub-clip track group, which only CDmeFilmClip has; its
    // override searches there before calling this one.
    if (nClipType == DMECLIP_FILM)
        return;
    for (int i = 0; i < GetTrackGroupCount(); ++i)
    {
        if (const CDmeTrackGroup* pGroup = GetTrackGroup(i))
            pGroup->GetClipsAtTime(nClipType, time, nFlags, clips);
    }
}

void CDmeClip::GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                               CUtlVector<CDmeClip*>& clips) const
{
    if (nClipType == DMECLIP_FILM)
        return;
    for (int i = 0; i < GetTrackGroupCount(); ++i)
    {
        if (const CDmeTrackGroup* pGroup = GetTrackGroup(i))
            pGroup->GetClipsInRange(nClipType, start, end, nFlags, clips);
    }
}

// CDmeSoundClip -----------------------------------------------------------------------------------

void CDmeSoundClip::OnConstruction()
{
    BaseClass::OnConstruction();
    RestrictToType(m_Sound.Init(this, "sound"), "DmeSound");
    m_bShowWave.Init(this, "showwave", false);
}

// CDmeChannelsClip --------------------------------------------------------------------------------

void CDmeChannelsClip::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeChannel>(m_Channels, this, "channels");
}

CDmeChannel* CDmeChannelsClip::GetChannel(int i) const
{
    return ElementAt<CDmeChannel>(m_Channels, i);
}

int CDmeChannelsClip::AddChannel(CDmeChannel* pChannel)
{
    // Returns the index of the new entry. A null channel is stored as an invalid handle, so
    // GetChannel can answer null for an index within the count.
    return m_Channels.AddToTail(pChannel ? pChannel->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

// Finds the first channel whose output is the element and, when a name is given, that attribute,
// without regard to case. A null name accepts the first channel that targets the element.
CDmeChannel* CDmeChannelsClip::FindChannel(const CDmElement* pElement, const char* pAttributeName) const
{
    // Without this test a null element would match any channel that has no target.
    if (!pElement)
        return nullptr;
    for (int i = 0; i < m_Channels.Count(); ++i)
    {
        CDmeChannel* pChannel = GetChannel(i);
        if (!pChannel || pChannel->GetToElement() != pElement)
            continue;
        if (!pAttributeName)
            return pChannel;
        // The name is taken from the resolved output, so a channel naming an attribute its target
        // lacks does not match.
        const CDmAttribute* pOutput = pChannel->GetOutputAttribute();
        if (pOutput && !K_CompareStringsNoCase(pOutput->GetName(), pAttributeName))
            return pChannel;
    }
    return nullptr;
}

// A channel counts when it drives the particle system itself or a transform that a particle
// system's node refers to. The second case needs a walk over the transform's referrers, since this
// code goes from the transform back to its node.
bool CDmeChannelsClip::HasParticleSystemTarget() const
{
    for (int i = 0; i < m_Channels.Count(); ++i)
    {
        const CDmeChannel* pChannel = GetChannel(i);
        const CDmElement* pTarget = pChannel ? pChannel->GetToElement() : nullptr;
        if (!pTarget)
            continue;
        if (IsParticleSystem(pTarget))
            return true;
        if (!pTarget->IsA<CDmeTransform>())
            continue;
        bool bFound = false;
        ForEachReferringAttribute(pTarget, [&](CDmAttribute* pReferrer) {
            // The walk passes over a node destroyed with undo on: it still refers, hidden, and drives nothing.
            const CDmElement* pOwner = pReferrer->GetOwner();
            bFound = pOwner && pOwner->IsA<CDmeDag>() && IsParticleSystem(pOwner);
            return bFound;
        });
        if (bFound)
            return true;
    }
    return false;
}

// Scales the logs along with the time frame, so each key keeps its place in the parent's time.
// With factor 2 and own scale 3, a key at 12 moves to 2.
void CDmeChannelsClip::BakeTimeScale(float flScale)
{
    CBakeScope scope(this);
    if (!scope.Entered())
        return;
    CDmeTimeFrame* pFrame = GetTimeFrame();
    // Without a time frame there is no factor to fold.
    if (!pFrame)
        return;
    // Tested ahead of the particle system branch, which divides by the factor directly.
    if (!IsUsableScale(flScale))
        return;
    // The clip's own scale is replaced, not folded: whatever it was, the particle system's time
    // frame takes the factor.
    if (HasParticleSystemTarget())
    {
        // The factor stays on the frame instead of going into the logs, so logs and nested clips
        // are left alone. With start 10 and factor 2, the old parent time 14 is now 7, and (7 - 5)
        // * 2 still gives 4, the media time that a scale of 1 gave before.
        DivideTimeFrame(flScale);
        pFrame->SetTimeScale(flScale);
        return;
    }
    const float flCombined = pFrame->GetTimeScale() * flScale;
    // Two usable scales can have an unusable product: 1e-30 * 1e-30 underflows to zero. The test
    // precedes the loop so that no log is scaled by a broken reciprocal.
    if (!IsUsableScale(flCombined))
        return;
    for (int i = 0; i < m_Channels.Count(); ++i)
    {
        if (CDmeChannel* pChannel = GetChannel(i))
            pChannel->ScaleLogTimes(1.0f / flCombined);
    }
    // Gets the plain factor, not the combined one, because it multiplies in the clip's own scale
    // itself. That scale must still be on the frame when flCombined is computed above, as this
    // call resets it to 1.
    BakeOwnTimeScale(flScale);
}

// Effect clip types -------------------------------------------------------------------------------

int RegisterFXClipType(const char* pTypeName, const char* pDescription)
{
    // Null strings are stored as empty ones, and a name registered twice is listed twice. The
    // result is the new number of types, one more than the index of the entry just added: the
    // first registration returns 1 and sits at index 0.
    FXClipTypes().push_back({pTypeName ? pTypeName : "", pDescription ? pDescription : ""});
    return int(FXClipTypes().size());
}

int GetFXClipTypeCount()
{
    return int(FXClipTypes().size());
}

const char* GetFXClipTypeName(int i)
{
    // An index out of range gives null. The pointer leads into the list, so it should not be kept
    // across another RegisterFXClipType, which may move the strings.
    return i >= 0 && i < GetFXClipTypeCount() ? FXClipTypes()[size_t(i)].typeName.c_str() : nullptr;
}

const char* GetFXClipTypeDescription(int i)
{
    return i >= 0 && i < GetFXClipTypeCount() ? FXClipTypes()[size_t(i)].description.c_str() : nullptr;
}

// CDmeFilmClip ------------------------------------------------------------------------------------

void CDmeFilmClip::OnConstruction()
{
    BaseClass::OnConstruction();
    m_MaterialOverlay.Init(this, "materialOverlay");
    m_MapName.Init(this, "mapname");
    m_Camera.Init(this, "camera");
    InitElementArray<CDmeCamera>(m_MonitorCameras, this, "monitorCameras");
    m_nActiveMonitor.Init(this, "activeMonitor", -1);
    m_Scene.Init(this, "scene");
    m_AviFile.Init(this, "aviFile");
    m_FadeIn.Init(this, "fadeIn", DMETIME_ZERO);
    m_FadeOut.Init(this, "fadeOut", DMETIME_ZERO);
    InitElementArray<CDmeInput>(m_Inputs, this, "inputs");
    InitElementArray<CDmeOperator>(m_Operators, this, "operators");
    m_bUseAviFile.Init(this, "useAviFile", false);
    RestrictToType(InitElementArray<CDmElement>(m_AnimationSets, this, "animationSets"), "DmeAnimationSet");
    InitElementArray<CDmeBookmarkSet>(m_BookmarkSets, this, "bookmarkSets");
    m_nActiveBookmarkSet.Init(this, "activeBookmarkSet", 0);
    m_SubClipTrackGroup.Init(this, "subClipTrackGroup", FATTRIB_HAS_CALLBACK);
    m_flVolume.Init(this, "volume", 1.0f);
    m_ConCommands.Init(this, "concommands");
    m_ConVars.Init(this, "convars");
    InitElementArray<CDmeCamera>(m_CameraStack, this, "camerastack");
    // The material handle and the change mark are plain members, not attributes, so they are set
    // by hand; OnDestruction relies on the invalid value to tell that there is nothing to release.
    m_hAviMaterial = AVIMATERIAL_INVALID;
    m_bAviFileChanged = false;
}

// Releases the movie material while the AVI interface still exists and marks the handle invalid,
// then empties the camera stack before the base class goes on with the destruction.
void CDmeFilmClip::OnDestruction()
{
    if (m_hAviMaterial != AVIMATERIAL_INVALID && g_pAvi)
        g_pAvi->DestroyAVIMaterial(m_hAviMaterial);
    m_hAviMaterial = AVIMATERIAL_INVALID;
    // Bounded by the count: a refused removal must not keep the loop going.
    for (int n = m_CameraStack.Count(); n > 0 && m_CameraStack.Count() > 0; --n)
        m_CameraStack.Remove(0);
    BaseClass::OnDestruction();
}

void CDmeFilmClip::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // The sub-clip track group's limit of one track follows from the group's being held here, which
    // the group reads itself: undo letting it go changes it too.
    if (pAttribute == m_SubClipTrackGroup.GetAttribute())
        return;
    // What remains of interest is a change of this clip's own time frame, forwarded by
    // CDmeTimeFrame. It is passed on so that elements referring to the clip learn that its start
    // or duration moved.
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    if (!pFrame || pAttribute->GetOwner() != pFrame || m_bPassingOn)
        return;
    // References can form a loop that leads the notification back to this clip; the mark ends it
    // there instead of recursing without limit.
    m_bPassingOn = true;
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
    m_bPassingOn = false;
}

void CDmeFilmClip::Resolve()
{
    // Moves the attribute's dirty flag into m_bAviFileChanged. The flag is cleared so that the
    // next Resolve reacts only to a new change, while the member still records this one.
    CDmAttribute* pAviFile = m_AviFile.GetAttribute();
    if (!pAviFile || !pAviFile->IsFlagSet(FATTRIB_DIRTY))
        return;
    m_bAviFileChanged = true;
    pAviFile->RemoveFlag(FATTRIB_DIRTY);
}

void CDmeFilmClip::OnElementUnserialized()
{
    BaseClass::OnElementUnserialized();
    CDmeTrackGroup* pGroup = GetSubClipTrackGroup();
    if (!pGroup)
        return;
    // GetFilmTrack needs a first track to return, so a sub-clip track group read without any track
    // gets an empty film track.
    if (pGroup->GetTrackCount() == 0)
        pGroup->AddTrack("Film", DMECLIP_FILM);
}

// Brings bookmarks, fades and the clips of the film track into the new time before the base part
// handles the frame and the ordinary track groups. Nothing is changed without a time frame or with
// an unusable factor.
void CDmeFilmClip::BakeTimeScale(float flScale)
{
    CBakeScope scope(this);
    if (!scope.Entered())
        return;
    const CDmeTimeFrame* pFrame = GetTimeFrame();
    if (!pFrame)
        return;
    // Computed while the frame still has its own scale, which BakeOwnTimeScale resets at the end.
    const float flCombined = pFrame->GetTimeScale() * flScale;
    if (!IsUsableScale(flScale) || !IsUsableScale(flCombined))
        return;
    // Bookmarks and fades are divided by the combined scale, as logs are in a channels clip: with
    // factor 2 and own scale 3, a fade of 6 becomes 1.
    const float flReciprocal = 1.0f / flCombined;
    for (int i = 0; i < m_BookmarkSets.Count(); ++i)
    {
        if (CDmeBookmarkSet* pSet = ElementAt<CDmeBookmarkSet>(m_BookmarkSets, i))
            pSet->ScaleBookmarkTimes(flReciprocal);
    }
    DmeTime_t fadeIn = m_FadeIn;
    DmeTime_t fadeOut = m_FadeOut;
    fadeIn *= flReciprocal;
    fadeOut *= flReciprocal;
    m_FadeIn.Set(fadeIn);
    m_FadeOut.Set(fadeOut);
    // The film track lies outside the groups that BakeOwnTimeScale walks. Its clips get the
    // combined factor, the same one that call hands to the other children.
    if (const CDmeTrack* pFilmTrack = GetFilmTrack())
    {
        for (int i = 0; i < pFilmTrack->GetClipCount(); ++i)
        {
            if (CDmeClip* pClip = pFilmTrack->GetClip(i))
                pClip->BakeTimeScale(flCombined);
        }
    }
    BakeOwnTimeScale(flScale);
}

// The sub-clip track group is searched first, then the ordinary groups; as in the base class,
// ppGroup is written only when a track is found.
CDmeTrack* CDmeFilmClip::FindTrackForClip(const CDmeClip* pClip, CDmeTrackGroup** ppGroup) const
{
    if (CDmeTrackGroup* pGroup = GetSubClipTrackGroup())
    {
        if (CDmeTrack* pTrack = pGroup->GetTrackForClip(pClip))
        {
            if (ppGroup)
                *ppGroup = pGroup;
            return pTrack;
        }
    }
    return BaseClass::FindTrackForClip(pClip, ppGroup);
}

void CDmeFilmClip::GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const
{
    const CDmeTrackGroup* pGroup = GetSubClipTrackGroup();
    // Film clips come from this group alone, since the base class returns nothing for that type.
    // For DMECLIP_UNKNOWN both calls contribute, with the sub-clip group's clips first.
    if (pGroup && (nClipType == DMECLIP_FILM || nClipType == DMECLIP_UNKNOWN))
        pGroup->GetClipsAtTime(nClipType, time, nFlags, clips);
    BaseClass::GetClipsAtTime(nClipType, time, nFlags, clips);
}

void CDmeFilmClip::GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                                   CUtlVector<CDmeClip*>& clips) const
{
    const CDmeTrackGroup* pGroup = GetSubClipTrackGroup();
    if (pGroup && (nClipType == DMECLIP_FILM || nClipType == DMECLIP_UNKNOWN))
        pGroup->GetClipsInRange(nClipType, start, end, nFlags, clips);
    BaseClass::GetClipsInRange(nClipType, start, end, nFlags, clips);
}

CDmeTrackGroup* CDmeFilmClip::GetSubClipTrackGroup() const
{
    return m_SubClipTrackGroup.Get();
}

CDmeTrack* CDmeFilmClip::GetFilmTrack() const
{
    const CDmeTrackGroup* pGroup = GetSubClipTrackGroup();
    // The group must also report itself as a sub-clip track group; only then is its first track
    // taken as the film track.
    if (!pGroup || !pGroup->IsSubClipTrackGroup() || pGroup->GetTrackCount() < 1)
        return nullptr;
    return pGroup->GetTrack(0);
}

// CDmeAnimationList -------------------------------------------------------------------------------

void CDmeAnimationList::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeChannelsClip>(m_Animations, this, "animations");
}

void CDmeAnimationList::AddAnimation(CDmeChannelsClip* pClip)
{
    m_Animations.AddToTail(pClip ? pClip->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

CDmeChannelsClip* CDmeAnimationList::GetAnimation(int i) const
{
    return ElementAt<CDmeChannelsClip>(m_Animations, i);
}

// Clip stacks and lookups -------------------------------------------------------------------------

DmeTime_t ClipStackToChildTime(const DmeClipStack_t& stack, DmeTime_t time, bool bClamp)
{
    // The stack runs from the outermost clip inwards, so each result is the parent time of the
    // next clip. With an outer clip at start 10 and an inner one at start 3 with scale 2, time 15
    // becomes 5 and then (5 - 3) * 2 = 4.
    for (int i = 0; i < stack.Count(); ++i)
    {
        const CDmeClip* pClip = GetElement<CDmeClip>(stack[i]);
        // A clip that no longer exists sets the time to zero, and the remaining clips then map
        // that zero. An empty stack returns the time unchanged.
        time = pClip ? pClip->ToChildMediaTime(time, bClamp) : DMETIME_ZERO;
    }
    return time;
}

DmeTime_t ClipStackToParentTime(const DmeClipStack_t& stack, DmeTime_t time, bool bClamp)
{
    // Starts at the innermost clip, the reverse of ClipStackToChildTime. The example there goes
    // back as 4 / 2 + 3 = 5 and then 5 + 10 = 15.
    for (int i = stack.Count() - 1; i >= 0; --i)
    {
        const CDmeClip* pClip = GetElement<CDmeClip>(stack[i]);
        time = pClip ? pClip->ToParentTime(time, bClamp) : DMETIME_ZERO;
    }
    return time;
}

// Searches the channel tracks directly in the clip's ordinary track groups and returns the first
// match; neither nested clips nor a film clip's sub-clip track group are entered. The three output
// pointers may be null and are written only when a channel is found.
CDmeChannel* FindChannelTargetingElement(const CDmeClip* pClip, const CDmElement* pElement, const char* pAttributeName,
                                         CDmeChannelsClip** ppClip, CDmeTrack** ppTrack, CDmeTrackGroup** ppGroup)
{
    if (!pClip || !pElement)
        return nullptr;
    for (int i = 0; i < pClip->GetTrackGroupCount(); ++i)
    {
        CDmeTrackGroup* pGroup = pClip->GetTrackGroup(i);
        for (int j = 0; pGroup && j < pGroup->GetTrackCount(); ++j)
        {
            CDmeTrack* pTrack = pGroup->GetTrack(j);
            if (!pTrack || pTrack->GetClipType() != DMECLIP_CHANNEL)
                continue;
            for (int k = 0; k < pTrack->GetClipCount(); ++k)
            {
                CDmeClip* pChild = pTrack->GetClip(k);
                // The track's type does not settle the class of its clips, so the class is checked
                // before the cast.
                CDmeChannelsClip* pChannels =
                    pChild && pChild->IsA<CDmeChannelsClip>() ? static_cast<CDmeChannelsClip*>(pChild) : nullptr;
                CDmeChannel* pChannel = pChannels ? pChannels->FindChannel(pElement, pAttributeName) : nullptr;
                if (!pChannel)
                    continue;
                if (ppClip)
                    *ppClip = pChannels;
                if (ppTrack)
                    *ppTrack = pTrack;
                if (ppGroup)
                    *ppGroup = pGroup;
                return pChannel;
            }
        }
    }
    return nullptr;
}

void SetUpClipConsoleVariables()
{
    // Being a local static, the variable is created on the first call and stays until the program
    // ends; further calls do nothing.
    static ConVar s_MaxCameraStack("tpx_maxcamerastack", "10", 0x80,
                                   "Number of work cameras to store in camera stack.");
}
