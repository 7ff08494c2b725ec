/*
 * Checks how clips map time through their time frames, bake time scales into frames and logs,
 * gather child clips from tracks, and keep their track groups and references in order. Most tests
 * build a clip with a known frame, put child clips on tracks of a track group, call one operation
 * on the parent and compare frames, log times or clip names. The later tests cover saving and
 * reloading, undo, and element destruction. Solo tracks, the AVI service, the undo setting and the
 * effect type list live outside the clips, so tests that change the first three put them back.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elements/anim/dmebookmark.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmetrack.h"
#include "elements/geometry/dmecamera.h"
#include "elements/geometry/dmedag.h"
#include "foundation/connectlists.h"
#include "foundation/convar.h"
#include "tests/elements/logtest.h"
#include "tests/fakes/fakeappsystem.h"

// The particle system class is not part of the library; the tests stand in a node class of its name.
class CDmeTestParticleSystem : public CDmeDag
{
    DEFINE_ELEMENT(CDmeTestParticleSystem, CDmeDag);
};
// The tests create this class through the name registered here. Target checks depend on this type
// name, not on the name of the C++ class.
IMPLEMENT_ELEMENT_FACTORY(DmeGameParticleSystem, CDmeTestParticleSystem)

namespace
{

class ClipTest : public LogTest
{
protected:
    // Solo tracks are set through a free function, one for each clip type, and would outlive the
    // test that set them. They are cleared before the base class tears down, while the tracks they
    // refer to still exist.
    void TearDown() override
    {
        for (int type = 0; type < DMECLIP_TYPE_COUNT; ++type)
            SetSoloTrack(type, nullptr);
        LogTest::TearDown();
    }

    // Sets the time frame that the new clip already has, so it needs a clip class that makes one
    // on creation. Times are whole ticks of a tenth of a millisecond, and the defaults give a
    // frame that maps time without offset or scale.
    template <class C = CDmeClip>
    C* NewClip(const char* pName, int nStart, int nDuration, int nOffset = 0, float flScale = 1.0f)
    {
        C* pClip = Make<C>(pName);
        CDmeTimeFrame* pFrame = pClip->GetTimeFrame();
        pFrame->SetStartTime(DmeTime_t(nStart));
        pFrame->SetDuration(DmeTime_t(nDuration));
        pFrame->SetTimeOffset(DmeTime_t(nOffset));
        pFrame->SetTimeScale(flScale);
        return pClip;
    }
    // A track group of the clip holding one track of the type.
    CDmeTrack* AddTrack(CDmeClip* pParent, int nClipType, const char* pName = "track")
    {
        // Later calls for the same clip reuse its first group, so tracks added one after another
        // become tracks 0, 1, 2 of one group. The tests on track indices and gathering order build
        // on that.
        CDmeTrackGroup* pGroup = pParent->GetTrackGroupCount() ? pParent->GetTrackGroup(0) : nullptr;
        if (!pGroup)
        {
            pGroup = Make<CDmeTrackGroup>("group");
            pParent->AddTrackGroup(pGroup);
        }
        return pGroup->AddTrack(pName, nClipType);
    }
    // A channels clip with one channel whose float log has keys at the times.
    CDmeChannelsClip* ChannelsClip(const char* pName, const std::vector<int>& times, float flScale = 1.0f)
    {
        // The frame starts at 0 and lasts 1000 with no offset, so a bake that divides by 2 shows
        // up as a duration of 500. Each key's value is its place in the list; the tests look only
        // at the key times.
        CDmeChannelsClip* pClip = NewClip<CDmeChannelsClip>(pName, 0, 1000, 0, flScale);
        CDmeChannel* pChannel = Make<CDmeChannel>("channel");
        CDmeTypedLog<float>* pLog = pChannel->CreateLog<float>();
        for (size_t i = 0; i < times.size(); ++i)
            pLog->GetTopLayer()->SetKey(DmeTime_t(times[i]), float(i), 0);
        pClip->AddChannel(pChannel);
        return pClip;
    }
    // Reads the bottom layer of the first channel only, so the clip must have at least one channel
    // with a log.
    static std::vector<int> LogTimes(const CDmeChannelsClip* pClip)
    {
        return KeyTimes(pClip->GetChannel(0)->GetLog()->GetLayer(0));
    }
    // Gives start, duration and offset in ticks. The scale is left out, so tests that care about
    // it check it separately. The clip must have a time frame, since the pointer is not checked.
    static std::vector<int> Frame(const CDmeClip* pClip)
    {
        const CDmeTimeFrame* pFrame = pClip->GetTimeFrame();
        return {pFrame->GetStartTime().GetTenthsOfMS(), pFrame->GetDuration().GetTenthsOfMS(),
                pFrame->GetTimeOffset().GetTenthsOfMS()};
    }
    // Joins the names with spaces in the order the clips were gathered, so a comparison checks the
    // order as well as the set.
    static std::string Names(const CUtlVector<CDmeClip*>& clips)
    {
        std::string names;
        for (const CDmeClip* pClip : clips)
            names += std::string(names.empty() ? "" : " ") + pClip->GetName();
        return names;
    }
    // Walks every allocated element instead of following references, so it also counts an element
    // of the file that nothing refers to, such as a frame made by mistake while reading.
    int ElementsOfType(DmFileId_t file, const char* pType) const
    {
        int n = 0;
        for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
             h = g_pDataModel->NextAllocatedElement(h))
        {
            const CDmElement* pElement = g_pDataModel->GetElement(h);
            // The condition adds 1 or 0. Handles that yield no element are passed over, and the
            // type name must match exactly, so derived types do not count.
            n += pElement && pElement->GetFileId() == file && !strcmp(pElement->GetTypeString(), pType);
        }
        return n;
    }
};

TEST_F(ClipTest, TimeFramesMapTimesToTheChildAndBack)
{
    CDmeClip* pClip = NewClip("clip", 100, 50, 10, 2.0f);
    struct Case
    {
        int nTime;
        bool bClamp;
        int nChild, nParent;
    };
    // To the child: (time - start + offset) * scale, so 120 gives (20 + 10) * 2 = 60. To the
    // parent: time / scale - offset + start, so 120 gives 60 - 10 + 100 = 150. Clamping holds the
    // time within the clip to 0..50 before the offset is added or after it is taken away: 200
    // gives (50 + 10) * 2 = 120. Halves round up here: 111 / 2 becomes 56, and 56 - 10 + 100 =
    // 146.
    const Case cases[] = {
        {120, false, 60, 150}, {200, true, 120, 150}, {200, false, 220, 190},
        {50, true, 20, 115},   {60, false, -60, 120}, {111, false, 42, 146},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(pClip->ToChildMediaTime(DmeTime_t(c.nTime), c.bClamp).GetTenthsOfMS(), c.nChild) << c.nTime;
        EXPECT_EQ(pClip->ToParentTime(DmeTime_t(c.nTime), c.bClamp).GetTenthsOfMS(), c.nParent) << c.nTime;
    }

    // Outermost first; the way back runs from the innermost.
    CDmeClip* pInner = NewClip("inner", 20, 1000, 0, 0.5f);
    DmeClipStack_t stack;
    stack.AddToTail(pClip->GetHandle());
    stack.AddToTail(pInner->GetHandle());
    // The outer clip turns 120 into 60, and the inner one, which starts at 20 with scale 0.5,
    // turns 60 into (60 - 20) * 0.5 = 20. The way back gives 20 / 0.5 + 20 = 60, then 60 / 2 - 10
    // + 100 = 120.
    EXPECT_EQ(ClipStackToChildTime(stack, DmeTime_t(120), false).GetTenthsOfMS(), 20);
    EXPECT_EQ(ClipStackToParentTime(stack, DmeTime_t(20), false).GetTenthsOfMS(), 120);
    EXPECT_EQ(ClipStackToChildTime(DmeClipStack_t(), DmeTime_t(77)).GetTenthsOfMS(), 77);
    // A time frame is an element but not a clip. Such an entry yields time 0 and the walk goes on:
    // toward the parent, 0 becomes 20 in the inner clip and 20 / 2 - 10 + 100 = 100 in the outer
    // one.
    stack.AddToTail(pClip->GetTimeFrame()->GetHandle());
    EXPECT_EQ(ClipStackToChildTime(stack, DmeTime_t(120), false).GetTenthsOfMS(), 0);
    EXPECT_EQ(ClipStackToParentTime(stack, DmeTime_t(20), false).GetTenthsOfMS(), 100);

    // A zero scale from a file maps nothing back: the time is not divided.
    pClip->GetTimeFrame()->SetTimeScale(0.0f);
    // With the division left out, 60 becomes 60 - 10 + 100 = 150. In the other direction the
    // product with 0 is 0.
    EXPECT_EQ(pClip->ToParentTime(DmeTime_t(60), false).GetTenthsOfMS(), 150);
    EXPECT_EQ(pClip->ToChildMediaTime(DmeTime_t(120), false).GetTenthsOfMS(), 0);
}

TEST_F(ClipTest, DurationsAreNeverNegativeAndFramelessClipsAnswerZero)
{
    CDmeClip* pClip = NewClip("clip", 100, 50);
    pClip->SetDuration(DmeTime_t(-5));
    EXPECT_EQ(pClip->GetDuration().GetTenthsOfMS(), 0);
    pClip->SetDuration(DmeTime_t(30));
    pClip->SetTimeOffset(DmeTime_t(7));
    EXPECT_EQ(pClip->GetEndTime().GetTenthsOfMS(), 130);
    EXPECT_EQ(pClip->GetTimeFrame()->GetTimeOffset().GetTenthsOfMS(), 7);

    // Without a frame there is nowhere to store a time: the setters below do nothing, and the
    // getters and both mappings answer 0 instead of failing.
    pClip->SetValue<DmElementHandle_t>("timeFrame", DMELEMENT_HANDLE_INVALID);
    pClip->SetStartTime(DmeTime_t(5));
    pClip->SetDuration(DmeTime_t(5));
    EXPECT_EQ(pClip->GetStartTime().GetTenthsOfMS(), 0);
    EXPECT_EQ(pClip->GetEndTime().GetTenthsOfMS(), 0);
    EXPECT_EQ(pClip->ToChildMediaTime(DmeTime_t(40)).GetTenthsOfMS(), 0);
    EXPECT_EQ(pClip->ToParentTime(DmeTime_t(40)).GetTenthsOfMS(), 0);
}

// Reading a clip keeps the time frame of the file, or none: no second frame is made.
TEST_F(ClipTest, TimeFramesAreMadeOnlyOutsideReading)
{
    CDmeClip* pWith = NewClip("with", 100, 50, 10, 2.0f);
    CDmeClip* pWithout = NewClip("without", 0, 0);
    // The clip was created with a frame, so the reference has to be taken away by hand to save a
    // clip that has none.
    pWithout->SetValue<DmElementHandle_t>("timeFrame", DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(pWith->GetTimeFrame()->GetFileId(), m_File);
    CDmElement* pRoot = Create("DmElement", "root");
    pRoot->SetValue<DmElementHandle_t>("with", pWith->GetHandle());
    pRoot->SetValue<DmElementHandle_t>("without", pWithout->GetHandle());

    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false)) << pEncoding;
        // One frame is expected for two clips. A count of 2 or more would mean that creating a
        // clip while reading had made a frame of its own beside the one in the file.
        EXPECT_EQ(ElementsOfType(pRead->GetFileId(), "DmeTimeFrame"), 1) << pEncoding;
        const CDmeClip* pReadWithout = pRead->FindAttribute("without")->GetValueElement<CDmeClip>();
        ASSERT_NE(pReadWithout, nullptr);
        EXPECT_EQ(pReadWithout->GetTimeFrame(), nullptr);
        const CDmeClip* pReadWith = pRead->FindAttribute("with")->GetValueElement<CDmeClip>();
        // (120 - 100 + 10) * 2 = 60 needs the saved start, offset and scale, so a default frame in
        // place of the saved one would fail here.
        EXPECT_EQ(pReadWith->ToChildMediaTime(DmeTime_t(120), false).GetTenthsOfMS(), 60);
    }
}

// The flags are part of the file format.
TEST_F(ClipTest, AttributeFlags)
{
    struct Case
    {
        const char* pType;
        const char* pAttribute;
        int nFlags;
    };
    // The flag values are written out as numbers instead of names, so a change to a flag constant
    // fails the test just as a change to an attribute does.
    const Case cases[] = {
        {"DmeChannel", "fromElement", 0x1100},   {"DmeChannel", "fromAttribute", 0x500},
        {"DmeChannel", "fromIndex", 0x400},      {"DmeChannel", "toElement", 0x1100},
        {"DmeChannel", "toAttribute", 0x500},    {"DmeChannel", "toIndex", 0x400},
        {"DmeChannel", "mode", 0},               {"DmeChannel", "log", 0},
        {"DmeClip", "timeFrame", 0x800},         {"DmeClip", "trackGroups", 0x800},
        {"DmeClip", "mute", 0},                  {"DmeTimeFrame", "start", 0x100},
        {"DmeTimeFrame", "duration", 0x100},     {"DmeTimeFrame", "scale", 0},
        {"DmeTrackGroup", "tracks", 0x900},      {"DmeTrack", "children", 0x100},
        {"DmeTrack", "clipType", 0x100},         {"DmeFilmClip", "subClipTrackGroup", 0x100},
        {"DmeFilmClip", "aviFile", 0},           {"DmeChannelsClip", "channels", 0},
    };
    // Only these flags are compared. Others that an attribute may carry at run time are masked
    // out, so they cannot fail the test.
    const int nFormatFlags = FATTRIB_NEVERCOPY | FATTRIB_MUSTCOPY | FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK |
                             FATTRIB_READONLY | FATTRIB_DONTSAVE;
    for (const Case& c : cases)
    {
        const CDmElement* pElement = Create(c.pType);
        const CDmAttribute* pAttribute = pElement ? pElement->FindAttribute(c.pAttribute) : nullptr;
        ASSERT_NE(pAttribute, nullptr) << c.pType << " " << c.pAttribute;
        // Element-valued attributes are topological whatever their class adds.
        const int type = pAttribute->GetType();
        const int nExpected = c.nFlags | (type == AT_ELEMENT || type == AT_ELEMENT_ARRAY ? FATTRIB_TOPOLOGICAL : 0);
        EXPECT_EQ(pAttribute->GetFlags() & nFormatFlags, nExpected) << c.pType << " " << c.pAttribute;
    }
}

TEST_F(ClipTest, BakeTimeScaleFoldsScalesIntoTimesAndLogs)
{
    // A plain clip of scale 2 baked at 1 keeps its times and hands 2 to its children.
    CDmeClip* pParent = NewClip("parent", 100, 50, 10, 2.0f);
    CDmeChannelsClip* pChild = ChannelsClip("child", {100, 300});
    pChild->GetTimeFrame()->SetStartTime(DmeTime_t(40));
    AddTrack(pParent, DMECLIP_CHANNEL)->AddClip(pChild);
    // The factor for the children is scale * argument = 2 * 1 = 2. The child's start 40 becomes
    // 20, its duration 1000 becomes 500 and its log times 100 and 300 become 50 and 150. The
    // parent divides its own times by the argument alone, which is 1, and ends with scale 1.
    pParent->BakeTimeScale(1.0f);
    EXPECT_EQ(pParent->GetTimeFrame()->GetTimeScale(), 1.0f);
    EXPECT_EQ(Frame(pParent), (std::vector<int>{100, 50, 10}));
    EXPECT_EQ(pChild->GetTimeFrame()->GetTimeScale(), 1.0f);
    EXPECT_EQ(Frame(pChild), (std::vector<int>{20, 500, 0}));
    EXPECT_EQ(LogTimes(pChild), (std::vector<int>{50, 150}));

    // Baked at 2, a clip divides its own frame; a channels clip also scales its logs by 1 / (scale * s).
    CDmeClip* pPlain = NewClip("plain", 100, 50, 11);
    pPlain->BakeTimeScale(2.0f);
    // The plain clip's times are divided by 2 and rounded: the offset 11 / 2 = 5.5 becomes 6.
    EXPECT_EQ(Frame(pPlain), (std::vector<int>{50, 25, 6}));
    CDmeChannelsClip* pScaled = ChannelsClip("scaled", {100, 300}, 0.5f);
    pScaled->BakeTimeScale(4.0f);
    // The logs are divided by 0.5 * 4 = 2, but the frame only by the argument 4, so the duration
    // 1000 becomes 250. The clip's own scale has then gone into the logs and is reset to 1.
    EXPECT_EQ(LogTimes(pScaled), (std::vector<int>{50, 150}));
    EXPECT_EQ(Frame(pScaled), (std::vector<int>{0, 250, 0}));
    EXPECT_EQ(pScaled->GetTimeFrame()->GetTimeScale(), 1.0f);
}

// A particle system keeps its own time: its clip takes the scale instead of its logs.
TEST_F(ClipTest, ParticleSystemTargetsKeepTheirLogs)
{
    CDmeDag* pSystem = Create<CDmeDag>("DmeGameParticleSystem", "sparks");
    ASSERT_NE(pSystem, nullptr);
    CDmeTransform* pHeld = pSystem->GetTransform();
    // Held by a plain node or element, a transform drives no particle system.
    CDmeTransform* pFree = Make<CDmeDag>("node")->GetTransform();
    // The plain element bears the particle system's type name as its own name and holds the
    // transform, so this case fails if the check compares names instead of types.
    Create("DmElement", "DmeGameParticleSystem")->SetValue<DmElementHandle_t>("transform", pFree->GetHandle());

    struct Case
    {
        CDmElement* pTarget;
        bool bParticles;
    };
    // A channel drives a particle system when it targets the system itself or the transform that
    // the system holds. In all three cases the frame is divided by 2. For the particle targets the
    // scale becomes 2 and the logs stay; for the free transform the logs are halved and the scale
    // is 1.
    for (const Case& c : {Case{pSystem, true}, Case{pHeld, true}, Case{pFree, false}})
    {
        CDmeChannelsClip* pClip = ChannelsClip("clip", {100, 300});
        pClip->GetTimeFrame()->SetStartTime(DmeTime_t(100));
        pClip->GetChannel(0)->SetOutput(c.pTarget, "position");
        EXPECT_EQ(pClip->HasParticleSystemTarget(), c.bParticles) << c.pTarget->GetName();
        pClip->BakeTimeScale(2.0f);
        EXPECT_EQ(LogTimes(pClip), c.bParticles ? (std::vector<int>{100, 300}) : (std::vector<int>{50, 150}));
        EXPECT_EQ(Frame(pClip), (std::vector<int>{50, 500, 0}));
        EXPECT_EQ(pClip->GetTimeFrame()->GetTimeScale(), c.bParticles ? 2.0f : 1.0f);
    }
}

// A sound clip refers to a sound, a film clip to inputs and animation sets: other elements are
// refused.
TEST_F(ClipTest, ClipReferencesTakeTheirClassesOnly)
{
    CDmeSoundClip* pSoundClip = Make<CDmeSoundClip>("sound clip");
    CDmeFilmClip* pFilm = Make<CDmeFilmClip>("film");
    const struct
    {
        CDmElement* pOwner;
        const char* pAttribute;
        const char* pType;
    } cases[] = {{pSoundClip, "sound", "DmeSound"},
                 {pFilm, "inputs", "DmeMouseInput"},
                 {pFilm, "animationSets", "DmeAnimationSet"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pAttribute);
        CDmAttribute* pAttribute = c.pOwner->FindAttribute(c.pAttribute);
        // Tries to store the element and reports whether it was kept. A refused element raises no
        // error, so the attribute is read back: a single reference must hold the handle, and an
        // array must contain the element.
        auto refersTo = [&](CDmElement* pElement) {
            if (pAttribute->GetType() == AT_ELEMENT)
            {
                pAttribute->SetValue<DmElementHandle_t>(pElement->GetHandle());
                return pAttribute->GetValue<DmElementHandle_t>() == pElement->GetHandle();
            }
            CDmElementArrayRef<> array(pAttribute);
            array.AddToTail(pElement);
            return array.Find(pElement) >= 0;
        };
        EXPECT_FALSE(refersTo(Create("DmElement", "plain")));
        EXPECT_FALSE(refersTo(Create("DmeCamera", "camera")));
        // The right class comes last. Without it, an attribute that refused every element would
        // pass the two checks above.
        EXPECT_TRUE(refersTo(Create(c.pType, c.pType)));
    }
}

// The particle clip's own scale is replaced, not folded, so a scale that cannot be folded does not
// stop it: start, duration and offset are divided by the factor, which becomes the scale.
TEST_F(ClipTest, ParticleSystemClipsTakeTheFactorWhateverTheirScale)
{
    CDmeDag* pSystem = Create<CDmeDag>("DmeGameParticleSystem", "sparks");
    // A scale of 0, NAN or INFINITY would stop an ordinary clip from baking. The scale 3 shows
    // that the factor replaces the old scale: the result is 2, not 3 * 2 = 6.
    for (const float flOwnScale : {0.0f, NAN, INFINITY, 3.0f})
    {
        CDmeChannelsClip* pClip = ChannelsClip("clip", {100, 300}, flOwnScale);
        pClip->GetTimeFrame()->SetStartTime(DmeTime_t(100));
        pClip->GetTimeFrame()->SetTimeOffset(DmeTime_t(10));
        pClip->GetChannel(0)->SetOutput(pSystem, "position");
        pClip->BakeTimeScale(2.0f);
        EXPECT_EQ(Frame(pClip), (std::vector<int>{50, 500, 5})) << flOwnScale;
        EXPECT_EQ(pClip->GetTimeFrame()->GetTimeScale(), 2.0f) << flOwnScale;
        EXPECT_EQ(LogTimes(pClip), (std::vector<int>{100, 300})) << flOwnScale;
    }
}

// Scales from files that cannot be folded, and nesting that loops, leave the clips as they are.
TEST_F(ClipTest, BakeTimeScaleIgnoresUnusableScalesAndLoops)
{
    struct Case
    {
        float flFrameScale;
        float flBake;
        bool bFrame;
    };
    // The factor 1e-39 is not zero, but its reciprocal, 1e39, is above the largest float, about
    // 3.4e38, so dividing by it would give infinite times. The last case has usable scales but a
    // clip without a time frame.
    const Case cases[] = {{0.0f, 1.0f, true}, {1.0f, 0.0f, true}, {INFINITY, 1.0f, true},
                          {NAN, 1.0f, true},  {1e-39f, 1.0f, true}, {1.0f, 2.0f, false}};
    for (const Case& c : cases)
    {
        CDmeChannelsClip* pClip = ChannelsClip("clip", {100, 300}, c.flFrameScale);
        if (!c.bFrame)
            pClip->SetValue<DmElementHandle_t>("timeFrame", DMELEMENT_HANDLE_INVALID);
        pClip->BakeTimeScale(c.flBake);
        EXPECT_EQ(LogTimes(pClip), (std::vector<int>{100, 300})) << c.flFrameScale << " " << c.flBake;
        // Without a frame there is nothing more to compare, and the Frame helper would follow a
        // null pointer.
        if (!c.bFrame)
            continue;
        EXPECT_EQ(Frame(pClip), (std::vector<int>{0, 1000, 0}));
        CDmeClip* pParent = NewClip("parent", 100, 40, 0, c.flFrameScale);
        CDmeChannelsClip* pInner = ChannelsClip("inner", {100});
        AddTrack(pParent, DMECLIP_CHANNEL)->AddClip(pInner);
        // The bake must stop before it reaches the children. A parent that left its own frame
        // alone but still passed the factor on would put its child out of step with it.
        pParent->BakeTimeScale(c.flBake);
        EXPECT_EQ(Frame(pParent), (std::vector<int>{100, 40, 0})) << c.flFrameScale << " " << c.flBake;
        EXPECT_EQ(LogTimes(pInner), (std::vector<int>{100})) << c.flFrameScale << " " << c.flBake;
    }

    // A clip nested inside itself is baked once.
    CDmeChannelsClip* pLoop = ChannelsClip("loop", {100, 300});
    CDmeChannelsClip* pInner = ChannelsClip("inner", {100});
    AddTrack(pLoop, DMECLIP_CHANNEL)->AddClip(pInner);
    AddTrack(pInner, DMECLIP_CHANNEL)->AddClip(pLoop);
    pLoop->BakeTimeScale(2.0f);
    // Each log is halved exactly once. A second pass through the loop would bring 100 down to 25,
    // and a bake that did not notice the loop would not end.
    EXPECT_EQ(LogTimes(pLoop), (std::vector<int>{50, 150}));
    EXPECT_EQ(LogTimes(pInner), (std::vector<int>{50}));
}

// A film clip holds times beyond its frame and track groups, and all of them take the factor 2 * 1
// = 2 here. A mark at 300 moves to 150 and the fade of 61 becomes 30.5, rounded to 31. The clip in
// the sub-clip track group is reached as well, though that group is not among the ordinary track
// groups.
TEST_F(ClipTest, FilmClipsBakeBookmarksFadesAndTheirFilmTrack)
{
    CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 1000, 0, 2.0f);
    CDmeBookmarkSet* pSet = Make<CDmeBookmarkSet>("marks");
    CDmeBookmark* pMark = Make<CDmeBookmark>("mark");
    pMark->SetTime(DmeTime_t(300));
    pMark->SetDuration(DmeTime_t(100));
    pSet->AddBookmark(pMark);
    CDmElementArrayRef<>(pFilm->FindAttribute("bookmarkSets")).AddToTail(pSet);
    pFilm->SetValue<DmeTime_t>("fadeIn", DmeTime_t(40));
    pFilm->SetValue<DmeTime_t>("fadeOut", DmeTime_t(61));

    CDmeTrackGroup* pSub = Make<CDmeTrackGroup>("sub");
    pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pSub->GetHandle());
    CDmeChannelsClip* pShot = ChannelsClip("shot", {100});
    pSub->AddTrack("Film", DMECLIP_FILM)->AddClip(pShot);

    pFilm->BakeTimeScale(1.0f);
    EXPECT_EQ(pMark->GetTime().GetTenthsOfMS(), 150);
    EXPECT_EQ(pMark->GetDuration().GetTenthsOfMS(), 50);
    EXPECT_EQ(pFilm->GetValue<DmeTime_t>("fadeIn").GetTenthsOfMS(), 20);
    EXPECT_EQ(pFilm->GetValue<DmeTime_t>("fadeOut").GetTenthsOfMS(), 31);
    EXPECT_EQ(LogTimes(pShot), (std::vector<int>{50}));
    EXPECT_EQ(pFilm->GetTimeFrame()->GetTimeScale(), 1.0f);
}

TEST_F(ClipTest, GatheringHonoursSpansTypesMutesAndSolos)
{
    CDmeClip* pParent = NewClip("parent", 0, 100);
    CDmeTrack* pChannels = AddTrack(pParent, DMECLIP_CHANNEL, "channels");
    CDmeTrack* pOther = AddTrack(pParent, DMECLIP_CHANNEL, "other");
    CDmeTrack* pSounds = AddTrack(pParent, DMECLIP_SOUND, "sounds");
    CDmeTrackGroup* pGroup = pParent->GetTrackGroup(0);
    pChannels->AddClip(NewClip<CDmeChannelsClip>("a", 10, 10));
    pChannels->AddClip(NewClip<CDmeChannelsClip>("b", 20, 10));
    CDmeClip* pMuted = NewClip<CDmeChannelsClip>("m", 10, 30);
    pMuted->SetMute(true);
    pChannels->AddClip(pMuted);
    pOther->AddClip(NewClip<CDmeChannelsClip>("o", 0, 50));
    pSounds->AddClip(NewClip<CDmeSoundClip>("s", 0, 100));

    struct Case
    {
        int nType, nTime, nFlags;
        const char* pExpected;
    };
    // A clip counts from its start up to, but not including, its end. At 20, "a" (10 to 20) has
    // ended and "b" (20 to 30) has begun; at 30 "b" is over too. Names follow the order of the
    // tracks, then that of the clips in a track. DMECLIP_UNKNOWN takes every type, so at time 5 it
    // finds "o" and "s".
    const Case cases[] = {
        {DMECLIP_CHANNEL, 10, 0, "a m o"}, {DMECLIP_CHANNEL, 20, 0, "b m o"},
        {DMECLIP_CHANNEL, 30, 0, "m o"},   {DMECLIP_CHANNEL, 10, DMESKIP_MUTED, "a o"},
        {DMECLIP_SOUND, 20, 0, "s"},       {DMECLIP_UNKNOWN, 5, 0, "o s"},
        {DMECLIP_FILM, 20, 0, ""},         {DMECLIP_FX, 20, 0, ""},
        // New groups are minimised, so the visibility flag skips them.
        {DMECLIP_CHANNEL, 10, DMESKIP_INVISIBLE, ""},
    };
    for (const Case& c : cases)
    {
        CUtlVector<CDmeClip*> clips;
        pParent->GetClipsAtTime(c.nType, DmeTime_t(c.nTime), c.nFlags, clips);
        EXPECT_EQ(Names(clips), c.pExpected) << c.nType << " " << c.nTime << " " << c.nFlags;
    }

    // Gathers channel clips at time 10 into a fresh list, so each check below depends only on the
    // flags and on the state of the tracks and the group.
    const auto atTen = [&](int nFlags) {
        CUtlVector<CDmeClip*> clips;
        pParent->GetClipsAtTime(DMECLIP_CHANNEL, DmeTime_t(10), nFlags, clips);
        return Names(clips);
    };
    pGroup->SetMinimized(false);
    pOther->SetCollapsed(true);
    // Leaving out the invisible drops the collapsed track with "o", but the muted clip "m" stays:
    // muting and visibility are separate, each with its own flag.
    EXPECT_EQ(atTen(DMESKIP_INVISIBLE), "a m");
    pGroup->SetVisible(false);
    EXPECT_EQ(atTen(DMESKIP_INVISIBLE), "");
    pGroup->SetVisible(true);

    // A solo track hides the other tracks of its type, only when muted ones are skipped.
    SetSoloTrack(DMECLIP_CHANNEL, pOther);
    EXPECT_EQ(atTen(DMESKIP_MUTED), "o");
    EXPECT_EQ(atTen(0), "a m o");
    SetSoloTrack(DMECLIP_SOUND, pSounds);
    // Solo is kept for each clip type, so a solo sound track does not change which channel tracks
    // are heard.
    EXPECT_EQ(atTen(DMESKIP_MUTED), "o");
    // The solo must be lifted before mutes are tested, or it would go on hiding the track that
    // holds "a".
    SetSoloTrack(DMECLIP_CHANNEL, nullptr);
    pOther->SetMute(true);
    EXPECT_EQ(atTen(DMESKIP_MUTED), "a");
    // A muted group silences everything in it when muted clips are skipped, even clips and tracks
    // that are not muted themselves. Without the flag the mute has no effect.
    pGroup->SetMute(true);
    EXPECT_EQ(atTen(DMESKIP_MUTED), "");
    EXPECT_EQ(atTen(0), "a m o");

    // Ranges take the clips that lie within them, ends included.
    CUtlVector<CDmeClip*> clips;
    pParent->GetClipsInRange(DMECLIP_CHANNEL, DmeTime_t(10), DmeTime_t(30), 0, clips);
    // "a" (10 to 20) and "b" (20 to 30) fit into 10..30. "m" runs on to 40, and "o" starts at 0
    // and ends at 50, so they only overlap the range and are left out.
    EXPECT_EQ(Names(clips), "a b");
    clips.RemoveAll();
    pParent->GetClipsInRange(DMECLIP_UNKNOWN, DmeTime_t(0), DmeTime_t(100), DMESKIP_MUTED, clips);
    // Every clip fits into 0..100, so the empty result comes from the group's mute alone.
    EXPECT_EQ(Names(clips), "");
}

// Film clips gather from their sub-clip track first, for film clips or every type.
TEST_F(ClipTest, FilmClipsGatherTheirSubClipTrack)
{
    CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
    CDmeTrackGroup* pSub = Make<CDmeTrackGroup>("sub");
    pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pSub->GetHandle());
    CDmeTrack* pFilmTrack = pSub->AddTrack("Film", DMECLIP_FILM);
    pFilmTrack->AddClip(NewClip<CDmeFilmClip>("shot", 0, 50));
    AddTrack(pFilm, DMECLIP_CHANNEL)->AddClip(NewClip<CDmeChannelsClip>("anim", 0, 50));

    // Asking for every type lists the sub-clip track before the ordinary groups, hence "shot
    // anim". Asking for one type takes only the place that can hold it.
    const std::pair<int, const char*> cases[] = {
        {DMECLIP_FILM, "shot"}, {DMECLIP_UNKNOWN, "shot anim"}, {DMECLIP_CHANNEL, "anim"}};
    for (const auto& c : cases)
    {
        CUtlVector<CDmeClip*> clips;
        pFilm->GetClipsAtTime(c.first, DmeTime_t(5), 0, clips);
        EXPECT_EQ(Names(clips), c.second) << c.first;
        clips.RemoveAll();
        pFilm->GetClipsInRange(c.first, DmeTime_t(0), DmeTime_t(60), 0, clips);
        EXPECT_EQ(Names(clips), c.second) << c.first;
    }
}

TEST_F(ClipTest, TracksAndSubClipTrackGroups)
{
    CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
    CDmeTrackGroup* pSub = Make<CDmeTrackGroup>("sub");
    EXPECT_EQ(pSub->GetMaxTrackCount(), INT_MAX);
    pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pSub->GetHandle());
    // Being taken as a sub-clip track group lowers the limit to one track. Nothing here sets the
    // limit itself.
    EXPECT_EQ(pSub->GetMaxTrackCount(), 1);
    CDmeTrack* pFilmTrack = pSub->AddTrack("Film", DMECLIP_FILM);
    // A track made through AddTrack starts open, while one created on its own starts collapsed.
    EXPECT_FALSE(pFilmTrack->IsCollapsed());
    EXPECT_TRUE(Make<CDmeTrack>("new")->IsCollapsed());
    EXPECT_EQ(pFilmTrack->GetClipType(), DMECLIP_FILM);
    EXPECT_STREQ(pFilmTrack->GetName(), "Film");
    EXPECT_EQ(pFilm->GetFilmTrack(), pFilmTrack);

    CDmeFilmClip* pShot = NewClip<CDmeFilmClip>("shot", 0, 50);
    pFilmTrack->AddClip(pShot);
    CDmeTrack* pFirst = AddTrack(pFilm, DMECLIP_CHANNEL, "first");
    CDmeTrack* pSecond = AddTrack(pFilm, DMECLIP_CHANNEL, "second");
    CDmeChannelsClip* pAnim = NewClip<CDmeChannelsClip>("anim", 0, 50);
    // This clip comes first, so the one searched for sits at index 1 of track 1. Both found
    // numbers then differ from 0, which a search that left its results at zero would give.
    pSecond->AddClip(NewClip<CDmeChannelsClip>("other", 0, 50));
    pSecond->AddClip(pAnim);
    // A track of another type holding the clip is passed over.
    AddTrack(pFilm, DMECLIP_SOUND, "sound")->AddClip(pAnim);
    (void)pFirst;

    CDmeTrackGroup* pGroup = pFilm->GetTrackGroup(0);
    int nTrack = -1, nIndex = -1;
    EXPECT_TRUE(pGroup->FindTrackForClip(pAnim, &nTrack, &nIndex));
    EXPECT_EQ(nTrack, 1);
    EXPECT_EQ(nIndex, 1);
    EXPECT_FALSE(pGroup->FindTrackForClip(pShot, &nTrack, &nIndex));
    EXPECT_FALSE(pGroup->FindTrackForClip(nullptr, &nTrack, &nIndex));

    CDmeTrackGroup* pFound = nullptr;
    // The search from the clip covers its ordinary groups and its sub-clip track group, and
    // reports which one held the track. The search from a group above looked only at its own
    // tracks, so it did not find "shot".
    EXPECT_EQ(pFilm->FindTrackForClip(pAnim, &pFound), pSecond);
    EXPECT_EQ(pFound, pGroup);
    EXPECT_EQ(pFilm->FindTrackForClip(pShot, &pFound), pFilmTrack);
    EXPECT_EQ(pFound, pSub);
    EXPECT_EQ(pFilm->FindTrackForClip(pFilm), nullptr);

    // A group is a sub-clip track group by what holds it, or by its track limit when nothing does.
    EXPECT_TRUE(pSub->IsSubClipTrackGroup());
    EXPECT_FALSE(pGroup->IsSubClipTrackGroup());
    CDmeTrackGroup* pLoose = Make<CDmeTrackGroup>("loose");
    EXPECT_FALSE(pLoose->IsSubClipTrackGroup());
    pLoose->SetMaxTrackCount(1);
    EXPECT_TRUE(pLoose->IsSubClipTrackGroup());
    // The group is now held both ways. Once the film clip drops it as its sub-clip track group,
    // the entry among the ordinary groups remains and makes it a plain group.
    pFilm->AddTrackGroup(pSub);
    pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", DMELEMENT_HANDLE_INVALID);
    EXPECT_FALSE(pSub->IsSubClipTrackGroup());
    EXPECT_EQ(pFilm->GetFilmTrack(), nullptr);
}

// A group is limited to one track while a film clip holds it as its sub-clip track group, however
// the clip takes it or lets it go: an edit, its undo and redo, the clip's destruction under undo.
TEST_F(ClipTest, ASubClipTrackGroupIsOneWhileAFilmClipHoldsIt)
{
    struct Case
    {
        const char* pName;
        // What happens to the clip and the group after the group was taken. It runs with undo
        // still on, so a case can undo or redo the taking.
        std::function<void(CDmeFilmClip*, CDmeTrackGroup*)> then;
        bool bHeld;
    };
    // The destruction gets an undo scope of its own, so one Undo afterwards brings back the film
    // clip and leaves the earlier taking in place.
    const auto destroy = [](CDmeFilmClip* pFilm, CDmeTrackGroup*) {
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(pFilm->GetHandle());
        g_pDataModel->PopUndo();
    };
    const Case cases[] = {
        {"taken", [](CDmeFilmClip*, CDmeTrackGroup*) {}, true},
        {"let go by undo", [](CDmeFilmClip*, CDmeTrackGroup*) { g_pDataModel->Undo(); }, false},
        {"taken again by redo",
         [](CDmeFilmClip*, CDmeTrackGroup*) {
             g_pDataModel->Undo();
             g_pDataModel->Redo();
         },
         true},
        {"another group taken",
         [&](CDmeFilmClip* pFilm, CDmeTrackGroup*) {
             pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", Make<CDmeTrackGroup>("other")->GetHandle());
         },
         false},
        {"clip destroyed with undo on", destroy, false},
        {"destruction undone",
         [&](CDmeFilmClip* pFilm, CDmeTrackGroup* pGroup) {
             destroy(pFilm, pGroup);
             g_pDataModel->Undo();
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
        CDmeTrackGroup* pGroup = Make<CDmeTrackGroup>("group");
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("take", "take");
        // The assignment sits in its own scope so that a single Undo in a case takes back this
        // reference and nothing else.
        pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pGroup->GetHandle());
        g_pDataModel->PopUndo();
        c.then(pFilm, pGroup);
        g_pDataModel->SetUndoEnabled(false);
        EXPECT_EQ(pGroup->IsSubClipTrackGroup(), c.bHeld);
        // The limit must follow the reference in both directions. If letting go left it at 1, a
        // loose group would still count as a sub-clip track group, since its limit decides when
        // nothing holds it.
        EXPECT_EQ(pGroup->GetMaxTrackCount(), c.bHeld ? 1 : INT_MAX);
        // Drops the history, so that no Undo in a later case can reach back into this one and
        // hidden elements are let go.
        g_pDataModel->ClearUndo();
    }
}

// Referrers destroyed with undo on stay, hidden, until the history lets them go: the lookups pass
// over them and answer as after a destruction with undo off.
TEST_F(ClipTest, LookupsPassOverReferrersHiddenByUndo)
{
    for (const bool bUndo : {false, true})
    {
        SCOPED_TRACE(bUndo ? "undo on" : "undo off");
        // A particle system's transform, whose node is destroyed, drives no particle system: the
        // clip bakes its logs.
        CDmeDag* pSystem = Create<CDmeDag>("DmeGameParticleSystem", "sparks");
        CDmeChannelsClip* pClip = ChannelsClip("clip", {100, 300});
        pClip->GetChannel(0)->SetOutput(pSystem->GetTransform(), "position");
        // A group held by a film clip as its sub-clip track group and by a plain clip among its
        // groups is a plain group once the film clip is destroyed.
        CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
        CDmeTrackGroup* pGroup = Make<CDmeTrackGroup>("group");
        pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pGroup->GetHandle());
        NewClip("plain", 0, 100)->AddTrackGroup(pGroup);
        // The limit is lifted by hand so that it cannot decide the last check: a limit of 1 can by
        // itself make a group count as a sub-clip track group.
        pGroup->SetMaxTrackCount(INT_MAX);

        g_pDataModel->SetUndoEnabled(bUndo);
        g_pDataModel->ClearUndo();
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(pSystem->GetHandle());
        g_pDataModel->DestroyElement(pFilm->GetHandle());
        g_pDataModel->PopUndo();
        // Turning undo off does not clear the history, so in the second pass the destroyed node
        // and film clip are still there, hidden, when the checks below look for referrers.
        g_pDataModel->SetUndoEnabled(false);
        EXPECT_FALSE(pClip->HasParticleSystemTarget());
        pClip->BakeTimeScale(2.0f);
        // With its node gone, the transform is an ordinary target: the logs are divided by 2
        // instead of the factor going into the clip's scale.
        EXPECT_EQ(LogTimes(pClip), (std::vector<int>{50, 150}));
        EXPECT_FALSE(pGroup->IsSubClipTrackGroup());
    }
}

// A film clip read from a file ends with a sub-clip track group of one "Film" track.
TEST_F(ClipTest, FilmClipsReadFromFilesHoldAFilmTrack)
{
    CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
    CDmeTrackGroup* pSub = Make<CDmeTrackGroup>("sub");
    pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", pSub->GetHandle());
    // The group is saved with no track and with its limit lifted, so both the limit of 1 and the
    // "Film" track found after reading must come from reading, not from the file.
    pSub->SetMaxTrackCount(INT_MAX);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pFilm, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        const CDmeFilmClip* pReadFilm = static_cast<CDmeFilmClip*>(pRead);
        const CDmeTrackGroup* pReadSub = pReadFilm->GetSubClipTrackGroup();
        ASSERT_NE(pReadSub, nullptr);
        EXPECT_EQ(pReadSub->GetMaxTrackCount(), 1);
        const CDmeTrack* pTrack = pReadFilm->GetFilmTrack();
        ASSERT_NE(pTrack, nullptr) << pEncoding;
        EXPECT_STREQ(pTrack->GetName(), "Film");
        EXPECT_EQ(pTrack->GetClipType(), DMECLIP_FILM);
        // The added track must belong to the file that was read, like the clip it completes.
        EXPECT_EQ(pTrack->GetFileId(), pRead->GetFileId());
    }
}

TEST_F(ClipTest, FindChannelTargetingElement)
{
    CDmeClip* pParent = NewClip("parent", 0, 100);
    CDmeTransform* pTransform = Make<CDmeTransform>("xf");
    CDmeTransform* pHidden = Make<CDmeTransform>("hidden");
    // Makes a channel that targets one attribute and puts it in the clip. Channels keep the order
    // of the calls, which decides which one is found when no attribute is named.
    const auto channelTo = [&](CDmeChannelsClip* pClip, CDmElement* pTarget, const char* pAttribute) {
        CDmeChannel* pChannel = Make<CDmeChannel>(pAttribute);
        pChannel->SetOutput(pTarget, pAttribute);
        pClip->AddChannel(pChannel);
        return pChannel;
    };
    // A channels clip on a sound track. The search from the parent looks only at channel tracks
    // and so misses its channel, while the clip's own FindChannel still finds it.
    CDmeChannelsClip* pSound = NewClip<CDmeChannelsClip>("misplaced", 0, 10);
    channelTo(pSound, pHidden, "position");
    AddTrack(pParent, DMECLIP_SOUND)->AddClip(pSound);
    CDmeTrack* pTrack = AddTrack(pParent, DMECLIP_CHANNEL);
    // A clip without channels stands first on the channel track, so the search has to step over it
    // to reach the next one.
    pTrack->AddClip(NewClip("plain", 0, 10));
    CDmeChannelsClip* pClip = NewClip<CDmeChannelsClip>("anim", 0, 10);
    pTrack->AddClip(pClip);
    CDmeChannel* pPosition = channelTo(pClip, pTransform, "position");
    CDmeChannel* pOrientation = channelTo(pClip, pTransform, "orientation");

    CDmeChannelsClip* pFoundClip = nullptr;
    CDmeTrack* pFoundTrack = nullptr;
    CDmeTrackGroup* pFoundGroup = nullptr;
    // The attribute name is matched without regard to case. The clip, track and group are reported
    // through the last three arguments, which the calls below leave out.
    EXPECT_EQ(FindChannelTargetingElement(pParent, pTransform, "ORIENTATION", &pFoundClip, &pFoundTrack, &pFoundGroup),
              pOrientation);
    EXPECT_EQ(pFoundClip, pClip);
    EXPECT_EQ(pFoundTrack, pTrack);
    EXPECT_EQ(pFoundGroup, pParent->GetTrackGroup(0));
    // Without an attribute name the first channel that targets the element is taken, here the one
    // for "position".
    EXPECT_EQ(FindChannelTargetingElement(pParent, pTransform), pPosition);
    EXPECT_EQ(FindChannelTargetingElement(pParent, pTransform, "scale"), nullptr);
    EXPECT_EQ(FindChannelTargetingElement(pParent, pHidden), nullptr);
    EXPECT_EQ(FindChannelTargetingElement(pParent, nullptr), nullptr);
    EXPECT_EQ(pClip->FindChannel(pTransform, "Position"), pPosition);
    EXPECT_EQ(pSound->FindChannel(pHidden), pSound->GetChannel(0));
}

TEST_F(ClipTest, AnimationListsHoldChannelsClipsOnly)
{
    CDmeAnimationList* pList = Make<CDmeAnimationList>("anim");
    CDmeChannelsClip* pClip = NewClip<CDmeChannelsClip>("anim", 0, 10);
    pList->AddAnimation(pClip);
    pList->AddAnimation(nullptr);
    // The array refuses a clip of another class and returns -1. Null, in contrast, was accepted
    // and keeps a place in the list, so the count is 2.
    EXPECT_EQ(CDmElementArrayRef<>(pList->FindAttribute("animations")).AddToTail(NewClip("plain", 0, 1)), -1);
    ASSERT_EQ(pList->GetAnimationCount(), 2);
    EXPECT_EQ(pList->GetAnimation(0), pClip);
    EXPECT_EQ(pList->GetAnimation(1), nullptr);
    EXPECT_EQ(pList->GetAnimation(2), nullptr);
}

// Stands in for the AVI service and notes each material it is told to release, so the test can
// compare the whole list and would notice a missing, wrong or repeated release.
class CRecordingAvi final : public CFakeAppSystem<IAvi>
{
public:
    void DestroyAVIMaterial(AVIMaterial_t hMaterial) override { destroyed.push_back(hMaterial); }
    std::vector<AVIMaterial_t> destroyed;
};

TEST_F(ClipTest, FilmClipsReleaseTheirAviMaterialAndNoteNewAviFiles)
{
    CRecordingAvi avi;
    // The first pass has no service: destroying a clip that holds a material must then do nothing
    // rather than call through a null pointer. Only the second pass leaves an entry in the list.
    for (IAvi* pService : {static_cast<IAvi*>(nullptr), static_cast<IAvi*>(&avi)})
    {
        g_pAvi = pService;
        CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
        pFilm->SetAviMaterial(7);
        CDmElementArrayRef<>(pFilm->FindAttribute("camerastack")).AddToTail(Make<CDmeCamera>("cam"));
        g_pDataModel->DestroyElement(pFilm->GetHandle());
    }
    // The service object lives on this test's stack, so the global pointer must be reset before
    // the test ends; clips destroyed later would otherwise call an object that is gone.
    g_pAvi = nullptr;
    EXPECT_EQ(avi.destroyed, std::vector<AVIMaterial_t>{7});

    CDmeFilmClip* pFilm = NewClip<CDmeFilmClip>("film", 0, 100);
    // Resolving a clip whose file name was not edited must not report a change. This gives the
    // check after the edit a starting point to differ from.
    pFilm->Resolve();
    EXPECT_FALSE(pFilm->HasAviFileChanged());
    pFilm->SetValue<CUtlString>("aviFile", CUtlString("intro.avi"));
    pFilm->Resolve();
    EXPECT_TRUE(pFilm->HasAviFileChanged());
    // Resolve also clears the attribute's dirty flag, so the same edit is not taken for a new one
    // later.
    EXPECT_FALSE(pFilm->FindAttribute("aviFile")->IsFlagSet(FATTRIB_DIRTY));
}

// Film clips pass time-frame changes on to what holds them; two that hold each other stop.
TEST_F(ClipTest, TimeFrameChangesEndWhereFilmClipsReferToEachOther)
{
    CDmeFilmClip* pFirst = NewClip<CDmeFilmClip>("first", 0, 100);
    CDmeFilmClip* pSecond = NewClip<CDmeFilmClip>("second", 0, 100);
    // Both clips now share one time frame, so a change to it concerns the two of them at once, and
    // the "peer" references close a circle between them.
    pSecond->SetValue<DmElementHandle_t>("timeFrame", pFirst->GetTimeFrame()->GetHandle());
    pFirst->SetValue<DmElementHandle_t>("peer", pSecond->GetHandle());
    pSecond->SetValue<DmElementHandle_t>("peer", pFirst->GetHandle());
    pFirst->SetStartTime(DmeTime_t(5));
    pFirst->SetDuration(DmeTime_t(50));
    // 5 + 50 = 55, read through the shared frame. Getting here at all is part of the check:
    // passing the change around the circle without a stop would not return.
    EXPECT_EQ(pSecond->GetEndTime().GetTenthsOfMS(), 55);
}

TEST_F(ClipTest, ClipRegistrationsSetUpTheCameraStackLimitAndTheOverlayEffect)
{
    // Looks the variable up in the list of registered commands by its exact name. It must be
    // registered without any clip having been made in this test.
    const ConCommandBase* pVar = ConCommandBase::GetCommands();
    while (pVar && strcmp(pVar->GetName(), "tpx_maxcamerastack") != 0)
        pVar = pVar->GetNext();
    ASSERT_NE(pVar, nullptr);
    EXPECT_FALSE(pVar->IsCommand());
    EXPECT_EQ(pVar->GetFlags() & 0x80, 0x80);
    EXPECT_STREQ(pVar->GetHelpText(), "Number of work cameras to store in camera stack.");
    EXPECT_STREQ(static_cast<const ConVar*>(pVar)->GetString(), "10");

    // Other code may register effects too, so only a lower bound is checked, while index 0 must be
    // the overlay effect.
    ASSERT_GE(GetFXClipTypeCount(), 1);
    EXPECT_STREQ(GetFXClipTypeName(0), "DmeMaterialOverlayFXClip");
    EXPECT_STREQ(GetFXClipTypeDescription(0), "Material Overlay Effect");
    EXPECT_EQ(GetFXClipTypeName(-1), nullptr);

    // The list has no fixed room.
    const int nBefore = GetFXClipTypeCount();
    // Each call returns the new number of types, so call i gives nBefore + i. The name is a
    // temporary string that ends with the call, so reading "DmeTestFXClip20" back below needs the
    // list to keep its own copy. The entries are not removed afterwards, so the counts are
    // measured from nBefore.
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(RegisterFXClipType(("DmeTestFXClip" + std::to_string(i)).c_str(), "test"), nBefore + i);
    EXPECT_STREQ(GetFXClipTypeName(nBefore + 19), "DmeTestFXClip20");
    EXPECT_EQ(GetFXClipTypeName(nBefore + 20), nullptr);
}

}  // namespace
