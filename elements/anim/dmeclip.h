// Clips place animation and media on a time line: a clip's time frame maps its parent's time onto
// the time of its contents, and its track groups (elements/anim/dmetrack.h) hold tracks of child
// clips. Animation lists gather channels clips.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/dmetime.h"
#include "platform/public/iavi.h"
#include "platform/public/irendercontext.h"

class CDmeCamera;
class CDmeChannel;
class CDmeDag;
class CDmeMaterialOverlayFXClip;
class CDmeTrack;
class CDmeTrackGroup;

// What a clip holds; a track holds clips of one type.
enum DmeClipType_t
{
    DMECLIP_UNKNOWN = -1,  // the plain clip, also "no type"
    DMECLIP_CHANNEL = 0,
    DMECLIP_SOUND = 1,
    DMECLIP_FX = 2,
    DMECLIP_FILM = 3,
    DMECLIP_TYPE_COUNT = 4,
};

// Bits of the flags of clip gathering.
enum
{
    DMESKIP_MUTED = 0x1,      // muted groups, tracks and clips, and tracks other than the solo track
    DMESKIP_INVISIBLE = 0x2,  // hidden or minimised groups and collapsed tracks
};

// Start, length, offset and scale of a clip on its parent's time line.
class CDmeTimeFrame : public CDmElement
{
    DEFINE_ELEMENT(CDmeTimeFrame, CDmElement);

public:
    void OnConstruction() override;
    // Whoever holds the frame hears of a new start or duration.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    DmeTime_t GetStartTime() const { return m_Start; }
    DmeTime_t GetDuration() const { return m_Duration; }
    DmeTime_t GetTimeOffset() const { return m_Offset; }
    float GetTimeScale() const { return m_flScale; }
    void SetStartTime(DmeTime_t time) { m_Start.Set(time); }
    void SetDuration(DmeTime_t time) { m_Duration.Set(time); }
    void SetTimeOffset(DmeTime_t time) { m_Offset.Set(time); }
    void SetTimeScale(float flScale) { m_flScale.Set(flScale); }

private:
    CDmaVar<DmeTime_t> m_Start;
    CDmaVar<DmeTime_t> m_Duration;
    CDmaVar<DmeTime_t> m_Offset;
    CDmaVar<float> m_flScale;
};

class CDmeClip : public CDmElement
{
    DEFINE_ELEMENT(CDmeClip, CDmElement);

public:
    void OnConstruction() override;

    // Time-frame access; a clip read without a time frame answers 0 and ignores the setters.
    CDmeTimeFrame* GetTimeFrame() const { return m_TimeFrame.Get(); }
    DmeTime_t GetStartTime() const;
    DmeTime_t GetEndTime() const;
    DmeTime_t GetDuration() const;
    void SetStartTime(DmeTime_t time);
    // Negative durations are stored as 0.
    void SetDuration(DmeTime_t time);
    void SetTimeOffset(DmeTime_t time);
    // Parent time to the time of the clip's contents; with bClamp the clip's span bounds it first.
    DmeTime_t ToChildMediaTime(DmeTime_t time, bool bClamp = true) const;
    DmeTime_t ToParentTime(DmeTime_t time, bool bClamp = true) const;

    bool IsMute() const { return m_bMute; }
    void SetMute(bool bMute) { m_bMute.Set(bMute); }

    int GetTrackGroupCount() const { return m_TrackGroups.Count(); }
    // Null for an index out of range or an entry that is no track group.
    CDmeTrackGroup* GetTrackGroup(int i) const;
    void AddTrackGroup(CDmeTrackGroup* pGroup);

    // Folds the time scales of the clip and everything below it into times, leaving every scale 1.
    virtual void BakeTimeScale(float flScale = 1.0f);
    virtual int GetClipType() const { return DMECLIP_UNKNOWN; }
    // The track of a track group of this clip that holds the clip, with its group.
    virtual CDmeTrack* FindTrackForClip(const CDmeClip* pClip, CDmeTrackGroup** ppGroup = nullptr) const;
    // Appends the child clips of the type (every type for -1) whose span holds the time, or that lie
    // within [start, end]; flags are DMESKIP_* bits.
    virtual void GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const;
    virtual void GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                                 CUtlVector<CDmeClip*>& clips) const;
    virtual CDmeTrackGroup* GetSubClipTrackGroup() const { return nullptr; }
    virtual CDmeTrack* GetFilmTrack() const { return nullptr; }

protected:
    void OnConstructionStep();
    // Divides start, duration and offset by the factor; the clip has a time frame.
    void DivideTimeFrame(float flScale);
    // The plain clip's baking, which the other clip kinds finish with.
    void BakeOwnTimeScale(float flScale);

    CDmaElement<CDmeTimeFrame> m_TimeFrame;
    CDmaVar<Color> m_ClipColor;
    CDmaString m_Text;
    CDmaVar<bool> m_bMute;
    CDmElementArrayVar m_TrackGroups;
    CDmaVar<float> m_flDisplayScale;
};

class CDmeSoundClip : public CDmeClip
{
    DEFINE_ELEMENT(CDmeSoundClip, CDmeClip);

public:
    void OnConstruction() override;
    int GetClipType() const override { return DMECLIP_SOUND; }

private:
    CDmaElement<CDmElement> m_Sound;
    CDmaVar<bool> m_bShowWave;
};

// A set of channels played together.
class CDmeChannelsClip : public CDmeClip
{
    DEFINE_ELEMENT(CDmeChannelsClip, CDmeClip);

public:
    void OnConstruction() override;
    int GetClipType() const override { return DMECLIP_CHANNEL; }
    void BakeTimeScale(float flScale = 1.0f) override;

    int GetChannelCount() const { return m_Channels.Count(); }
    // Null for an index out of range or an entry that is no channel.
    CDmeChannel* GetChannel(int i) const;
    // The new index, or -1 when refused.
    int AddChannel(CDmeChannel* pChannel);
    // The first channel whose "toElement" is the element and, when a name is given, whose output
    // attribute has that name (ignoring case).
    CDmeChannel* FindChannel(const CDmElement* pElement, const char* pAttributeName = nullptr) const;
    // Particle systems keep their own time: a clip driving one scales its time frame instead of its
    // logs.
    bool HasParticleSystemTarget() const;

private:
    CDmElementArrayVar m_Channels;
};

// An effect drawn over the rendered frame while the clip is active.
class CDmeFXClip : public CDmeClip
{
    DEFINE_ELEMENT(CDmeFXClip, CDmeClip);

public:
    int GetClipType() const override { return DMECLIP_FX; }
    // Draws the effect at the time into the current tile of the frame; textures holds two render
    // textures. The plain effect draws nothing.
    virtual void ApplyEffect(DmeTime_t /*time*/, const Rect_t& /*currentTile*/, const Rect_t& /*frame*/,
                             ITexture* /*textures*/[2])
    {
    }
};

// Appends a (type name, description) pair to the process-wide list of effect clip types; the new
// number of types.
int RegisterFXClipType(const char* pTypeName, const char* pDescription);
int GetFXClipTypeCount();
// Null for an index out of range.
const char* GetFXClipTypeName(int i);
const char* GetFXClipTypeDescription(int i);

// The root of an edited sequence: cameras, scene, bookmarks and a sub-clip track of film clips.
class CDmeFilmClip : public CDmeClip
{
    DEFINE_ELEMENT(CDmeFilmClip, CDmeClip);

public:
    void OnConstruction() override;
    void OnDestruction() override;
    // Changes of its own time frame reach the elements that refer to the clip.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    void Resolve() override;
    // The sub-clip track group holds a track.
    void OnElementUnserialized() override;

    int GetClipType() const override { return DMECLIP_FILM; }
    void BakeTimeScale(float flScale = 1.0f) override;
    CDmeTrack* FindTrackForClip(const CDmeClip* pClip, CDmeTrackGroup** ppGroup = nullptr) const override;
    void GetClipsAtTime(int nClipType, DmeTime_t time, int nFlags, CUtlVector<CDmeClip*>& clips) const override;
    void GetClipsInRange(int nClipType, DmeTime_t start, DmeTime_t end, int nFlags,
                         CUtlVector<CDmeClip*>& clips) const override;
    CDmeTrackGroup* GetSubClipTrackGroup() const override;
    CDmeTrack* GetFilmTrack() const override;

    // Whether a resolve has seen a new "aviFile".
    bool HasAviFileChanged() const { return m_bAviFileChanged; }
    // The AVI service's material playing "aviFile"; the clip releases it when destroyed.
    void SetAviMaterial(AVIMaterial_t hMaterial) { m_hAviMaterial = hMaterial; }

private:
    CDmaElement<CDmeMaterialOverlayFXClip> m_MaterialOverlay;
    CDmaString m_MapName;
    CDmaElement<CDmeCamera> m_Camera;
    CDmElementArrayVar m_MonitorCameras;
    CDmaVar<int> m_nActiveMonitor;
    CDmaElement<CDmeDag> m_Scene;
    CDmaString m_AviFile;
    CDmaVar<DmeTime_t> m_FadeIn;
    CDmaVar<DmeTime_t> m_FadeOut;
    CDmElementArrayVar m_Inputs;
    CDmElementArrayVar m_Operators;
    CDmaVar<bool> m_bUseAviFile;
    CDmElementArrayVar m_AnimationSets;
    CDmElementArrayVar m_BookmarkSets;
    CDmaVar<int> m_nActiveBookmarkSet;
    CDmaElement<CDmeTrackGroup> m_SubClipTrackGroup;
    CDmaVar<float> m_flVolume;
    CDmStringArrayVar m_ConCommands;
    CDmStringArrayVar m_ConVars;
    CDmElementArrayVar m_CameraStack;

    AVIMaterial_t m_hAviMaterial = AVIMATERIAL_INVALID;
    bool m_bAviFileChanged = false;
    // Set while a time-frame change is passed on: film clips that refer to each other end there.
    bool m_bPassingOn = false;
};

// The channels clips of an animation.
class CDmeAnimationList : public CDmElement
{
    DEFINE_ELEMENT(CDmeAnimationList, CDmElement);

public:
    void OnConstruction() override;

    // Appends the clip (an empty entry for null).
    void AddAnimation(CDmeChannelsClip* pClip);
    int GetAnimationCount() const { return m_Animations.Count(); }
    // Null for an index out of range or an entry that is no channels clip.
    CDmeChannelsClip* GetAnimation(int i) const;

private:
    CDmElementArrayVar m_Animations;
};

// Clips from the outermost to the innermost.
typedef CUtlVector<DmElementHandle_t> DmeClipStack_t;

// Through each clip's ToChildMediaTime from the outermost clip, or ToParentTime from the innermost;
// an empty stack leaves the time, and an entry that is no clip with a time frame makes it 0.
DmeTime_t ClipStackToChildTime(const DmeClipStack_t& stack, DmeTime_t time, bool bClamp = true);
DmeTime_t ClipStackToParentTime(const DmeClipStack_t& stack, DmeTime_t time, bool bClamp = true);

// The first channel, in the channels clips on the channel tracks of the clip's track groups, whose
// output is the element's attribute (any attribute for a null name). The clip, track and track group
// it was found in are stored through the pointers given.
CDmeChannel* FindChannelTargetingElement(const CDmeClip* pClip, const CDmElement* pElement,
                                         const char* pAttributeName = nullptr, CDmeChannelsClip** ppClip = nullptr,
                                         CDmeTrack** ppTrack = nullptr, CDmeTrackGroup** ppGroup = nullptr);

// Called by the element class list among the clip registrations: the console variable
// "tpx_maxcamerastack", which bounds a film clip's camera stack.
void SetUpClipConsoleVariables();
