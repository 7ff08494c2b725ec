// The film-clip steps: animation-set groups, bookmark sets and flattening the groups again.
#include "tests/serializers/updaters/updatertest.h"

namespace
{
using FilmClip = UpdaterTest;

// The three steps run one after another on the same clip, so each starts from what the one before
// it left. A changed result in the first step therefore shows up in the later expectations too.
TEST_F(FilmClip, GroupsThenBookmarkSetsThenFlatAgain)
{
    CDmElement* pClip = E("DmeFilmClip", "clip");
    CDmElement* pSetA = E("DmeAnimationSet", "a");
    CDmElement* pSetB = E("DmeAnimationSet", "b");
    // The set's own bookmark is there to be dropped: after the first step the set has no
    // "bookmarks" attribute, and the group around it carries the clip's bookmarks instead.
    Arr(pSetA, "bookmarks", {E("DmeBookmark", "own")});
    Arr(pClip, "animationSets", {pSetA, pSetB});
    Arr(pClip, "bookmarks", {E("DmeBookmark", "m1"), E("DmeBookmark", "m2"), E("DmeBookmark", "m3")});

    ASSERT_TRUE(Run(AddAnimationSetGroups, pClip));
    // Each set gets a group with its own name. The groups refer to the same bookmark elements as
    // the clip, #3 to #5, and not to copies, while the clip's "animationSets" is gone.
    EXPECT_EQ(DumpTree(pClip), "#0 DmeFilmClip \"clip\"\n"
                               "  animationSetGroups element_array [#1 #2]\n"
                               "  bookmarks element_array [#3 #4 #5]\n"
                               "#1 DmeAnimationSetGroup \"a\"\n"
                               "  animationSets element_array [#6]\n"
                               "  bookmarks element_array [#3 #4 #5]\n"
                               "  children element_array []\n"
                               "#2 DmeAnimationSetGroup \"b\"\n"
                               "  animationSets element_array [#7]\n"
                               "  bookmarks element_array [#3 #4 #5]\n"
                               "  children element_array []\n"
                               "#3 DmeBookmark \"m1\"\n"
                               "#4 DmeBookmark \"m2\"\n"
                               "#5 DmeBookmark \"m3\"\n"
                               "#6 DmeAnimationSet \"a\"\n"
                               "#7 DmeAnimationSet \"b\"\n");

    ASSERT_TRUE(Run(AddBookmarkSets, pClip));
    // The clip's bookmarks become "default set" at index 0, which activeBookmarkSet points to,
    // followed by one set for each group. The "bookmarks" attributes of the clip and the groups
    // are removed, and the three new sets still share the same bookmark elements.
    EXPECT_EQ(DumpTree(pClip), "#0 DmeFilmClip \"clip\"\n"
                               "  activeBookmarkSet int 0\n"
                               "  animationSetGroups element_array [#1 #2]\n"
                               "  bookmarkSets element_array [#3 #4 #5]\n"
                               "#1 DmeAnimationSetGroup \"a\"\n"
                               "  animationSets element_array [#6]\n"
                               "  children element_array []\n"
                               "#2 DmeAnimationSetGroup \"b\"\n"
                               "  animationSets element_array [#7]\n"
                               "  children element_array []\n"
                               "#3 DmeBookmarkSet \"default set\"\n"
                               "  bookmarks element_array [#8 #9 #10]\n"
                               "#4 DmeBookmarkSet \"a\"\n"
                               "  bookmarks element_array [#8 #9 #10]\n"
                               "#5 DmeBookmarkSet \"b\"\n"
                               "  bookmarks element_array [#8 #9 #10]\n"
                               "#6 DmeAnimationSet \"a\"\n"
                               "#7 DmeAnimationSet \"b\"\n"
                               "#8 DmeBookmark \"m1\"\n"
                               "#9 DmeBookmark \"m2\"\n"
                               "#10 DmeBookmark \"m3\"\n");

    CDmElementArrayConstRef<> groups(pClip->FindAttribute("animationSetGroups"));
    // The handle is read before flattening destroys the group, so that its absence can be checked
    // without touching a dead pointer.
    const DmElementHandle_t hGroup = groups.GetHandle(0);
    ASSERT_TRUE(Run(FlattenAnimationSetGroups, pClip));
    EXPECT_EQ(g_pDataModel->GetElement(hGroup), nullptr);
    EXPECT_EQ(GetArray<DmElementHandle_t>(pClip, "animationSets"),
              (std::vector<DmElementHandle_t>{pSetA->GetHandle(), pSetB->GetHandle()}));
    EXPECT_FALSE(pClip->HasAttribute("animationSetGroups"));
}

// Each block builds its own clip or preset group, so the cases do not depend on one another.
// SCOPED_TRACE names the block in a failure message.
TEST_F(FilmClip, EdgesOfTheGroupAndBookmarkSteps)
{
    {
        SCOPED_TRACE("an unresolved set keeps its slot");
        CDmElement* pClip = E("DmeFilmClip", "clip");
        // The null set must yield an invalid group handle at index 0 and a real group at index 1.
        // If it were dropped instead, the groups would no longer line up with the sets they came
        // from.
        Arr(pClip, "animationSets", {nullptr, E("DmeAnimationSet", "s")});
        ASSERT_TRUE(Run(AddAnimationSetGroups, pClip));
        const std::vector<DmElementHandle_t> groups = GetArray<DmElementHandle_t>(pClip, "animationSetGroups");
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0], DMELEMENT_HANDLE_INVALID);
    }
    {
        SCOPED_TRACE("no bookmarks still gives a default set");
        CDmElement* pClip = E("DmeFilmClip", "clip");
        ASSERT_TRUE(Run(AddBookmarkSets, pClip));
        EXPECT_EQ(DumpTree(pClip), "#0 DmeFilmClip \"clip\"\n"
                                   "  activeBookmarkSet int 0\n"
                                   "  bookmarkSets element_array [#1]\n"
                                   "#1 DmeBookmarkSet \"default set\"\n"
                                   "  bookmarks element_array []\n");
    }
    {
        SCOPED_TRACE("groups without bookmarks give no set; children follow their parent; cycles end");
        CDmElement* pClip = E("DmeFilmClip", "clip");
        CDmElement* pParent = E("DmeAnimationSetGroup", "parent");
        // An empty array is not the same as a missing one: it yields no bookmark set, yet the
        // attribute must still be removed from the parent, as checked below.
        Arr(pParent, "bookmarks", {});
        CDmElement* pChild = E("DmeAnimationSetGroup", "child");
        Arr(pChild, "bookmarks", {E("DmeBookmark", "b")});
        Arr(pParent, "children", {pChild});
        // The child lists its parent as a child. The walk has to remember the groups it has
        // visited, or it would never end.
        Arr(pChild, "children", {pParent});
        CDmElement* pSibling = E("DmeAnimationSetGroup", "sibling");
        Arr(pSibling, "bookmarks", {E("DmeBookmark", "c")});
        Arr(pClip, "animationSetGroups", {pParent, nullptr, pSibling});
        ASSERT_TRUE(Run(AddBookmarkSets, pClip));
        CDmElementArrayConstRef<> sets(pClip->FindAttribute("bookmarkSets"));
        // Three sets are the default one, "child" and "sibling"; the parent's empty list and the
        // null entry add none. "child" comes before "sibling" because a group's children are
        // walked before the next group. The check also guards the lookups at indices 1 and 2.
        ASSERT_EQ(sets.Count(), 3);
        EXPECT_STREQ(sets.Element(1)->GetName(), "child");
        EXPECT_STREQ(sets.Element(2)->GetName(), "sibling");
        EXPECT_FALSE(pParent->HasAttribute("bookmarks") || pChild->HasAttribute("bookmarks"));

        // Flattening takes every group's sets and destroys the groups, children first.
        CDmElement* pSet = E("DmeAnimationSet", "deep");
        // The set is added only now, one level below the clip's direct groups, so flattening has
        // to go down into the children to find it.
        Arr(pChild, "animationSets", {pSet});
        const DmElementHandle_t hParent = pParent->GetHandle();
        const DmElementHandle_t hChild = pChild->GetHandle();
        ASSERT_TRUE(Run(FlattenAnimationSetGroups, pClip));
        EXPECT_EQ(GetArray<DmElementHandle_t>(pClip, "animationSets"), (std::vector<DmElementHandle_t>{pSet->GetHandle()}));
        EXPECT_EQ(g_pDataModel->GetElement(hParent), nullptr);
        EXPECT_EQ(g_pDataModel->GetElement(hChild), nullptr);
    }
    {
        SCOPED_TRACE("preset groups lose their remap");
        CDmElement* pGroup = E("DmePresetGroup", "presets");
        CDmElement* pRemap = E("DmElement", "remap");
        Ref(pGroup, "presetRemap", pRemap);
        const DmElementHandle_t hRemap = pRemap->GetHandle();
        // Run on a preset group, the same step does different work: it drops the presetRemap
        // attribute and destroys the element it led to, since nothing else refers to that element.
        ASSERT_TRUE(Run(AddAnimationSetGroups, pGroup));
        EXPECT_FALSE(pGroup->HasAttribute("presetRemap"));
        EXPECT_EQ(g_pDataModel->GetElement(hRemap), nullptr);
    }
}

// Elements the file uses in other roles, listed where the film-clip steps give up what they find:
// they stay, listed where they were; the true group or remap beside them goes.
TEST_F(FilmClip, GroupEntriesAndRemapsInUseElsewhereStay)
{
    enum Holder
    {
        SET,      // the animation set lists the element
        SESSION,  // the file's root does
        MOVED,    // another group lists it: a set that moves to the clip after this group
    };
    struct Case
    {
        const char* name;
        Holder holder;
        const char* attribute;  // where the holder lists it
        bool single;            // an element attribute, else an element array
        bool remap;             // given as a preset group's remap, else as one of the clip's groups
    };
    // In the MOVED row the other set stands among the clip's groups ahead of the group that really
    // holds it. When the walk meets it there, the clip does not list it yet, so checking the
    // clip's "animationSets" alone would not show that it is in use.
    const Case cases[] = {
        {"one of the set's controls", SET, "controls", false, false},
        {"a control group", SET, "rootControlGroup", true, false},
        {"another set not yet moved out", MOVED, "animationSets", false, false},
        {"the channels clip", SESSION, "channelsClip", true, false},
        {"a preset", SESSION, "presets", false, false},
        {"the model", SESSION, "model", true, false},
        {"another preset group", SET, "presetGroups", false, true},
        {"a preset", SESSION, "presets", false, true},
        {"a preset value still listed", SESSION, "controlValues", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.remap ? " as a remap" : " as a group"));
        CDmElement* pRoot = E("DmElement", "session");
        CDmElement* pClip = E("DmeFilmClip", "clip");
        Arr(pRoot, "clips", {pClip});
        CDmElement* pSet = E("DmeAnimationSet", "set");
        CDmElement* pOther = E("DmeAnimationSet", "other");
        CDmElement* pGroup = E("DmeAnimationSetGroup", "group");
        Arr(pGroup, "animationSets", {pSet});
        CDmElement* pLater = E("DmeAnimationSetGroup", "later");
        Arr(pLater, "animationSets", {pOther});
        CDmElement* pPresetGroup = E("DmePresetGroup", "presets");
        Arr(pSet, "presetGroups", {pPresetGroup});
        CDmElement* pElement = c.holder == MOVED ? pOther : E("DmElement", c.name);
        // For MOVED the holder is the clip, because that is where the set must be listed once
        // flattening is done. Until then the group "later" holds it, so no further listing is made
        // for it below.
        CDmElement* pHolder = c.holder == SET ? pSet : c.holder == SESSION ? pRoot : pClip;
        if (c.holder != MOVED && c.single)
            Ref(pHolder, c.attribute, pElement);
        else if (c.holder != MOVED)
            Arr(pHolder, c.attribute, {pElement});
        CDmElement* pRemap = E("DmElement", "remap");
        // In the remap rows the element in use takes the place of the ordinary remap, which is
        // then linked from nowhere. That is why the ordinary remap survives in those rows and is
        // destroyed in the others.
        Ref(pPresetGroup, "presetRemap", c.remap ? pElement : pRemap);
        Arr(pClip, "animationSetGroups", {pGroup});
        // The order of these entries matters: a true group, then the element in use, then a second
        // true group. The last one shows that the walk goes on after it has spared an element.
        if (!c.remap)
            Arr(pClip, "animationSetGroups", {pElement});
        Arr(pClip, "animationSetGroups", {pLater});
        const DmElementHandle_t hElement = pElement->GetHandle();
        const DmElementHandle_t hRemap = pRemap->GetHandle();
        const DmElementHandle_t hGroup = pGroup->GetHandle();

        // The first step deals with the remaps and the second with the groups. Running both from
        // the session root lets them see the references held by the root as well as those under
        // the clip.
        ASSERT_TRUE(Run(AddAnimationSetGroups, pRoot));
        ASSERT_TRUE(Run(FlattenAnimationSetGroups, pRoot));
        ASSERT_EQ(g_pDataModel->GetElement(hElement), pElement);
        if (c.single)
            EXPECT_EQ(GetElementValue(pHolder, c.attribute), pElement);
        else
            EXPECT_NE(CDmElementArrayConstRef<>(pHolder->FindAttribute(c.attribute)).Find(hElement), -1);
        EXPECT_EQ(g_pDataModel->GetElement(hGroup), nullptr);
        EXPECT_EQ(g_pDataModel->GetElement(hRemap) == nullptr, !c.remap);
        CDmElementArrayConstRef<> sets(pClip->FindAttribute("animationSets"));
        EXPECT_NE(sets.Find(pSet), -1);
        EXPECT_NE(sets.Find(pOther), -1);
    }
}

// A film clip whose "animationSets" has another type cannot take its groups' sets: the update is
// refused with the attribute named, not run with the sets dropped.
TEST_F(FilmClip, GroupsWhoseSetsHaveNowhereToGoRefuseTheUpdate)
{
    CDmElement* pClip = E("DmeFilmClip", "clip");
    Set<int>(pClip, "animationSets", 3);
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pGroup = E("DmeAnimationSetGroup", "group");
    Arr(pGroup, "animationSets", {pSet});
    Arr(pClip, "animationSetGroups", {pGroup});
    // The capture has to exist before the run, since it is what collects the warning compared
    // below.
    CLogCapture log;
    EXPECT_FALSE(Run(FlattenAnimationSetGroups, pClip));
    EXPECT_EQ(log.Warnings(), "Film clip \"clip\" holds animation-set groups, but its \"animationSets\" is of type "
                              "int, where their animation sets cannot move\n");
    // The refusal comes before anything is moved: the group still exists and still lists its set,
    // so no set is lost when the update stops.
    EXPECT_EQ(GetArray<DmElementHandle_t>(pGroup, "animationSets"),
              (std::vector<DmElementHandle_t>{pSet->GetHandle()}));

    // Without groups there is nothing to move, and the other type stays.
    CDmElement* pBare = E("DmeFilmClip", "bare");
    Set<int>(pBare, "animationSets", 3);
    // A list with only a null entry counts as having no groups, so the wrong type of
    // "animationSets" does no harm and the step succeeds.
    Arr(pBare, "animationSetGroups", {nullptr});
    EXPECT_TRUE(Run(FlattenAnimationSetGroups, pBare));
    EXPECT_TRUE(pBare->HasAttribute("animationSets", AT_INT));
}

// Damaged files that list an element still in use where the steps destroy what they find: the
// element stays and the step goes on.
TEST_F(FilmClip, ElementsStillInUseAreNotDestroyed)
{
    {
        SCOPED_TRACE("a preset group that is its own remap");
        CDmElement* pGroup = E("DmePresetGroup", "presets");
        // Dropping the attribute is right here, but destroying what it led to would destroy the
        // group the step is working on.
        Ref(pGroup, "presetRemap", pGroup);
        ASSERT_TRUE(Run(AddAnimationSetGroups, pGroup));
        EXPECT_EQ(DumpTree(pGroup), "#0 DmePresetGroup \"presets\"\n");
    }
    {
        SCOPED_TRACE("a film clip among its own groups, with one of its animation sets");
        CDmElement* pClip = E("DmeFilmClip", "clip");
        CDmElement* pSet = E("DmeAnimationSet", "set");
        CDmElement* pGroup = E("DmeAnimationSetGroup", "group");
        Arr(pGroup, "animationSets", {pSet});
        Arr(pClip, "animationSets", {pSet});
        // The clip and its set come before the true group, so both have to be spared and the walk
        // has to go on to reach "group".
        Arr(pClip, "animationSetGroups", {pClip, pSet, pGroup});
        const DmElementHandle_t hGroup = pGroup->GetHandle();
        ASSERT_TRUE(Run(FlattenAnimationSetGroups, pClip));
        EXPECT_EQ(g_pDataModel->GetElement(hGroup), nullptr);
        // The set appears twice because the clip already listed it and the group's listing is
        // added without a check for duplicates. The clip's entry among its own groups does not add
        // its list to itself, which would have given a third listing.
        EXPECT_EQ(DumpTree(pClip), "#0 DmeFilmClip \"clip\"\n"
                                   "  animationSets element_array [#1 #1]\n"
                                   "#1 DmeAnimationSet \"set\"\n");
    }
}
}  // namespace
