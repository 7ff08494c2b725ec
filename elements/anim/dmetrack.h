// Track groups and tracks: the rows of child clips of a clip.
#pragma once
#include <climits>

#include "elements/anim/dmeclip.h"

// A group of tracks of one clip.
class CDmeTrackGroup : public CDmElement
{
    DEFINE_ELEMENT(CDmeTrackGroup, CDmElement);

public:
    void OnConstruction() override;

    int GetTrackCount() const { return m_Tracks.Count(); }
    // Null for an index out of range or an entry that is no track.
    CDmeTrack* GetTrack(int i) const;
    // A new track in the group's file, not collapsed.
    CDmeTrack* AddTrack(const char* pName, int nClipType);
    // 1 while a live film clip holds the group as its sub-clip track group; otherwise the count set
    // (no limit unless set).
    int GetMaxTrackCount() const;
    void SetMaxTrackCount(int nCount) { m_nMaxTrackCount = nCount; }

    bool IsVisible() const { return m_bVisible; }
    void SetVisible(bool bVisible) { m_bVisible.Set(bVisible); }
    bool IsMute() const { return m_bMute; }
    void SetMute(bool bMute) { m_bMute.Set(bMute); }
    bool IsMinimized() const { return m_bMinimized; }
    void SetMinimized(bool bMinimized) { m_bMinimized.Set(bMinimized); }

    // Among the tracks of the clip's type: the track index and the clip's index in it.
    bool FindTrackForClip(const CDmeClip* pClip, int* pTrackIndex, int* pClipIndex) const;
    CDmeTrack* GetTrackForClip(const CDmeClip* pClip) const;
    // Whether the group is the sub-clip track group of the clip in its file that holds it.
    bool IsSubClipTrackGroup() const;

    void GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const;
    void GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                         CUtlVector<CDmeClip*>& clips) const;

private:
    bool IsHeldAsSubClipTrackGroup() const;
    bool IsSkipped(int nFlags) const;
    // Calls f(track) for each track of the type that the flags do not skip.
    template <class F>
    void ForEachGatheringTrack(int nClipType, int nFlags, F&& f) const;

    CDmElementArrayVar m_Tracks;
    CDmaVar<bool> m_bVisible;
    CDmaVar<bool> m_bMute;
    CDmaVar<float> m_flDisplayScale;
    CDmaVar<bool> m_bMinimized;
    CDmaVar<float> m_flVolume;
    CDmaVar<bool> m_bForceMultiTrack;

    int m_nMaxTrackCount = INT_MAX;
};

// A row of child clips of one type.
class CDmeTrack : public CDmElement
{
    DEFINE_ELEMENT(CDmeTrack, CDmElement);

public:
    void OnConstruction() override;

    int GetClipType() const { return m_nClipType; }
    void SetClipType(int nClipType) { m_nClipType.Set(nClipType); }
    bool IsCollapsed() const { return m_bCollapsed; }
    void SetCollapsed(bool bCollapsed) { m_bCollapsed.Set(bCollapsed); }
    bool IsMute() const { return m_bMute; }
    void SetMute(bool bMute) { m_bMute.Set(bMute); }

    int GetClipCount() const { return m_Children.Count(); }
    // Null for an index out of range or an entry that is no clip.
    CDmeClip* GetClip(int i) const;
    // The new index, or -1 when refused.
    int AddClip(CDmeClip* pClip);
    // -1 when the track does not hold the clip.
    int FindClip(const CDmeClip* pClip) const;

    // Appends the clips whose [start, end) holds the time, or that lie within [start, end].
    void GetClipsAtTime(DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const;
    void GetClipsInRange(DmeTime_t start, DmeTime_t end, int nFlags, CUtlVector<CDmeClip*>& clips) const;

private:
    bool IsSkipped(int nFlags) const;
    // Appends the clips the flags do not skip whose start and end pass the test.
    template <class Test>
    void GatherClips(int nFlags, CUtlVector<CDmeClip*>& clips, Test&& test) const;

    CDmElementArrayVar m_Children;
    CDmaVar<bool> m_bCollapsed;
    CDmaVar<bool> m_bMute;
    CDmaVar<bool> m_bSynched;
    CDmaVar<int> m_nClipType;
    CDmaVar<float> m_flVolume;
    CDmaVar<float> m_flDisplayScale;
};

// The solo track of a clip type: with DMESKIP_MUTED only it is gathered for its type. Null clears.
void SetSoloTrack(int nClipType, CDmeTrack* pTrack);
CDmeTrack* GetSoloTrack(int nClipType);
