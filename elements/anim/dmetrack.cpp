/*
 * Keeps the clips of a parent clip in groups of typed tracks and gathers those that match a time
 * or a range. A query passes from the group to its tracks and on to their clips, and each level
 * applies the skip flags to its own state before going deeper. Results are appended to the
 * caller's vector, which is not cleared. One solo track for each clip type is shared by all groups
 * and takes part only when muted items are skipped.
 */
#include "elements/anim/dmetrack.h"

IMPLEMENT_LISTED_ELEMENT(DmeTrackGroup, CDmeTrackGroup)
IMPLEMENT_LISTED_ELEMENT(DmeTrack, CDmeTrack)

namespace
{
// Handles are kept rather than pointers, and GetSoloTrack looks the element up on each call. The
// list must have an entry for every clip type, since a missing one would be zero instead of the
// invalid handle.
DmElementHandle_t s_SoloTracks[DMECLIP_TYPE_COUNT] = {DMELEMENT_HANDLE_INVALID, DMELEMENT_HANDLE_INVALID,
                                                       DMELEMENT_HANDLE_INVALID, DMELEMENT_HANDLE_INVALID};
}  // namespace

// CDmeTrackGroup ----------------------------------------------------------------------------------

void CDmeTrackGroup::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeTrack>(m_Tracks, this, "tracks", FATTRIB_MUSTCOPY | FATTRIB_HAS_CALLBACK);
    m_bVisible.Init(this, "visible", true);
    m_bMute.Init(this, "mute", false);
    m_flDisplayScale.Init(this, "displayScale", 1.0f);
    // A new group starts minimized, so queries with DMESKIP_INVISIBLE pass over it until it is
    // opened.
    m_bMinimized.Init(this, "minimized", true);
    m_flVolume.Init(this, "volume", 1.0f);
    m_bForceMultiTrack.Init(this, "forcemultitrack", false);
    // A plain member rather than an attribute, so the limit is not among the element's stored
    // data.
    m_nMaxTrackCount = INT_MAX;
}

CDmeTrack* CDmeTrackGroup::GetTrack(int i) const
{
    return ElementAt<CDmeTrack>(m_Tracks, i);
}

CDmeTrack* CDmeTrackGroup::AddTrack(const char* pName, int nClipType)
{
    CDmeTrack* pTrack = CreateElement<CDmeTrack>(pName, GetFileId());
    if (!pTrack)
        return nullptr;
    // Type and state are set before the track joins the array, whose attribute has a callback, so
    // the track is already complete when it is added.
    pTrack->SetClipType(nClipType);
    pTrack->SetCollapsed(false);
    m_Tracks.AddToTail(pTrack->GetHandle());
    return pTrack;
}

// Gives the first track that holds the clip. Either output pointer may be null, and both outputs
// are left alone when the result is false.
bool CDmeTrackGroup::FindTrackForClip(const CDmeClip* pClip, int* pTrackIndex, int* pClipIndex) const
{
    if (!pClip)
        return false;
    const int nClipType = pClip->GetClipType();
    for (int i = 0; i < GetTrackCount(); ++i)
    {
        const CDmeTrack* pTrack = GetTrack(i);
        // A clip lying in a track of another type is not found, even if that track is in this
        // group.
        if (!pTrack || pTrack->GetClipType() != nClipType)
            continue;
        const int nIndex = pTrack->FindClip(pClip);
        if (nIndex < 0)
            continue;
        if (pTrackIndex)
            *pTrackIndex = i;
        if (pClipIndex)
            *pClipIndex = nIndex;
        return true;
    }
    return false;
}

CDmeTrack* CDmeTrackGroup::GetTrackForClip(const CDmeClip* pClip) const
{
    int nTrack = -1;
    // The index is used only after a successful search; otherwise it is still -1.
    return FindTrackForClip(pClip, &nTrack, nullptr) ? GetTrack(nTrack) : nullptr;
}

int CDmeTrackGroup::GetMaxTrackCount() const
{
    return IsHeldAsSubClipTrackGroup() ? 1 : m_nMaxTrackCount;
}

bool CDmeTrackGroup::IsHeldAsSubClipTrackGroup() const
{
    // Read from the referrers, not kept: a film clip letting the group go by an edit, its undo or
    // its destruction, or a copy or a reload of the group, all answer alike.
    bool bHeld = false;
    // Returning true ends the walk at the first holder; going on would let a later referrer
    // overwrite the answer. Owners that are not clips fail the cast and count as not holding.
    ForEachReferringAttribute(this, [&](CDmAttribute* pAttribute) {
        const CDmeClip* pClip = dynamic_cast<const CDmeClip*>(pAttribute->GetOwner());
        // A reference alone is not enough, since a clip can also refer to the group from its
        // "trackGroups" list.
        bHeld = pClip && pClip->GetSubClipTrackGroup() == this;
        return bHeld;
    });
    return bHeld;
}

bool CDmeTrackGroup::IsSubClipTrackGroup() const
{
    // A clip destroyed with undo on still refers, hidden, and is passed over.
    const CDmeClip* pClip = FindReferringElement<CDmeClip>(this, g_pDataModel->GetSymbol("subClipTrackGroup"), true);
    // Tried only when no clip refers to the group as its sub-clip group. A clip found this way
    // normally has another group in that role, which makes the answer false.
    if (!pClip)
        pClip = FindReferringElement<CDmeClip>(this, g_pDataModel->GetSymbol("trackGroups"), true);
    if (pClip)
        return pClip->GetSubClipTrackGroup() == this;
    // With no clip to ask, the track limit decides: a loose group given SetMaxTrackCount(1) counts
    // as a sub-clip group.
    return GetMaxTrackCount() == 1;
}

bool CDmeTrackGroup::IsSkipped(int nFlags) const
{
    // Hidden and minimized are separate states, and either one is enough to skip the group.
    if ((nFlags & DMESKIP_INVISIBLE) && (!m_bVisible || m_bMinimized))
        return true;
    return (nFlags & DMESKIP_MUTED) && m_bMute;
}

// The group's flags are tested once here; each track then tests its own in GatherClips.
// DMECLIP_UNKNOWN as the type asks for tracks of every type.
template <class F>
void CDmeTrackGroup::ForEachGatheringTrack(int nClipType, int nFlags, F&& f) const
{
    if (IsSkipped(nFlags))
        return;
    for (int i = 0; i < GetTrackCount(); ++i)
    {
        const CDmeTrack* pTrack = GetTrack(i);
        if (pTrack && (nClipType == DMECLIP_UNKNOWN || pTrack->GetClipType() == nClipType))
            f(pTrack);
    }
}

void CDmeTrackGroup::GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const
{
    ForEachGatheringTrack(nClipType, nFlags,
                          [&](const CDmeTrack* pTrack) { pTrack->GetClipsAtTime(time, nFlags, clips); });
}

void CDmeTrackGroup::GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                                     CUtlVector<CDmeClip*>& clips) const
{
    ForEachGatheringTrack(nClipType, nFlags,
                          [&](const CDmeTrack* pTrack) { pTrack->GetClipsInRange(start, end, nFlags, clips); });
}

// CDmeTrack ---------------------------------------------------------------------------------------

void CDmeTrack::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeClip>(m_Children, this, "children", FATTRIB_HAS_CALLBACK);
    m_bCollapsed.Init(this, "collapsed", true);
    m_bMute.Init(this, "mute", false);
    m_bSynched.Init(this, "synched", true);
    m_nClipType.Init(this, "clipType", DMECLIP_UNKNOWN, FATTRIB_HAS_CALLBACK);
    m_flVolume.Init(this, "volume", 1.0f);
    m_flDisplayScale.Init(this, "displayScale", 1.0f);
}

CDmeClip* CDmeTrack::GetClip(int i) const
{
    return ElementAt<CDmeClip>(m_Children, i);
}

int CDmeTrack::AddClip(CDmeClip* pClip)
{
    // A null clip still takes up an entry, with an invalid handle; GetClip gives null for it and
    // GatherClips passes over it.
    return m_Children.AddToTail(pClip ? pClip->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

int CDmeTrack::FindClip(const CDmeClip* pClip) const
{
    return pClip ? m_Children.Find(pClip->GetHandle()) : -1;
}

bool CDmeTrack::IsSkipped(int nFlags) const
{
    if ((nFlags & DMESKIP_INVISIBLE) && m_bCollapsed)
        return true;
    if (!(nFlags & DMESKIP_MUTED))
        return false;
    // A solo track silences the others of its type only, across all groups. Its own mute still
    // counts: a track that is both solo and muted is skipped, and so are the rest of its type.
    const CDmeTrack* pSolo = GetSoloTrack(m_nClipType);
    return m_bMute || (pSolo && pSolo != this);
}

template <class Test>
void CDmeTrack::GatherClips(int nFlags, CUtlVector<CDmeClip*>& clips, Test&& test) const
{
    if (IsSkipped(nFlags))
        return;
    for (int i = 0; i < GetClipCount(); ++i)
    {
        CDmeClip* pClip = GetClip(i);
        // A muted clip is dropped one by one here, even in a track that is not muted itself.
        if (!pClip || ((nFlags & DMESKIP_MUTED) && pClip->IsMute()))
            continue;
        if (test(pClip->GetStartTime(), pClip->GetEndTime()))
            clips.AddToTail(pClip);
    }
}

void CDmeTrack::GetClipsAtTime(DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const
{
    GatherClips(nFlags, clips,
                [&](DmeTime_t clipStart, DmeTime_t clipEnd) { return time.IsInRange(clipStart, clipEnd); });
}

void CDmeTrack::GetClipsInRange(DmeTime_t start, DmeTime_t end, int nFlags, CUtlVector<CDmeClip*>& clips) const
{
    // The clip must lie wholly inside: for a range of 2 to 5, a clip from 2 to 5 is taken, but one
    // from 1 to 4 is not, although they overlap.
    GatherClips(nFlags, clips,
                [&](DmeTime_t clipStart, DmeTime_t clipEnd) { return clipStart >= start && clipEnd <= end; });
}

void SetSoloTrack(int nClipType, CDmeTrack* pTrack)
{
    // A type out of range is ignored. Setting a track replaces the earlier solo track of that
    // type.
    if (nClipType >= 0 && nClipType < DMECLIP_TYPE_COUNT)
        s_SoloTracks[nClipType] = pTrack ? pTrack->GetHandle() : DMELEMENT_HANDLE_INVALID;
}

CDmeTrack* GetSoloTrack(int nClipType)
{
    if (nClipType < 0 || nClipType >= DMECLIP_TYPE_COUNT)
        return nullptr;
    return GetElement<CDmeTrack>(s_SoloTracks[nClipType]);
}
