// The control steps: transform controls split and typed, combo flags removed, selection groups to
// control groups, multilevel controls split, shared display sets copied.
#include "tests/serializers/updaters/updatertest.h"

namespace
{
using Controls = UpdaterTest;

// Reads the element array named by pArray and returns its entries' names in list order. A handle
// that leads to no element gives "null" instead of being skipped, so the result has as many names
// as the array has entries and an expected list can check positions as well as names.
std::vector<std::string> Names(const CDmElement* pOwner, const char* pArray)
{
    std::vector<std::string> names;
    CDmElementArrayConstRef<> array(pOwner->FindAttribute(pArray));
    for (int i = 0; i < array.Count(); ++i)
    {
        const CDmElement* p = g_pDataModel->GetElement(array.GetHandle(i));
        names.push_back(p ? p->GetName() : "null");
    }
    return names;
}

// Runs the split on one transform control that a group selects under another letter case, beside a
// plain control. The dumps number elements in the order they are first met, level by level from
// #0, with attributes sorted by name, so a new attribute shifts the expected text by its name and
// not by when it was set.
TEST_F(Controls, TransformControlSplitsIntoPositionAndOrientation)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pHead = E("DmElement", "HEAD");
    Set<bool>(pHead, "transform", true);
    Set<Vector>(pHead, "valuePosition", Vector(1, 2, 3));
    CDmElement* pPositionChannel = E("DmeChannel", "pchan");
    // The channel and the control refer to each other. The split has to move both ends: the
    // position half takes over the channel, and the channel's fromElement must then lead to that
    // half, which the dump further down shows as #0.
    Ref(pPositionChannel, "fromElement", pHead);
    Ref(pHead, "position", pPositionChannel);
    CDmElement* pJaw = E("DmElement", "jaw");
    Arr(pSet, "controls", {pHead, pJaw});
    CDmElement* pGroup = E("DmElement", "face");
    // The old form of a group names its controls as strings. "Head" differs in case from the
    // control "HEAD", so the match must ignore case, and the expected names show which spelling
    // wins: the halves are "Head - pos" and "Head - rot", after the group's string.
    CDmArrayRef<CUtlString> selected(FindOrAddTyped(pGroup, "selectedControls", AT_STRING_ARRAY));
    selected.AddToTail(CUtlString("Head"));
    selected.AddToTail(CUtlString("jaw"));
    CDmElement* pEmpty = E("DmElement", "empty");
    // The null entry must be passed over without ending the walk: the group behind it, which has
    // no selectedControls at all, is still expected to get its isGroup flag.
    Arr(pSet, "selectionGroups", {pGroup, nullptr, pEmpty});

    ASSERT_TRUE(Run(SplitTransformControls, pSet));
    // The split control leaves the list and its halves go to the end, so "jaw" moves up to index 0
    // and the halves sit at 1 and 2. The element lookups below rely on these indices.
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"jaw", "Head - pos", "Head - rot"}));
    // The strings are replaced by elements with an isGroup flag, and selectedControls is gone. A
    // name that was split turns into a group holding one entry for each half, while "jaw" stays a
    // plain entry with isGroup 0.
    EXPECT_EQ(DumpTree(pGroup), "#0 DmElement \"face\"\n"
                                "  controls element_array [#1 #2]\n"
                                "  isGroup bool 1\n"
                                "#1 DmElement \"Head\"\n"
                                "  controls element_array [#3 #4]\n"
                                "  isGroup bool 1\n"
                                "#2 DmElement \"jaw\"\n"
                                "  isGroup bool 0\n"
                                "#3 DmElement \"Head - pos\"\n"
                                "  isGroup bool 0\n"
                                "#4 DmElement \"Head - rot\"\n"
                                "  isGroup bool 0\n");
    EXPECT_EQ(DumpTree(pEmpty), "#0 DmElement \"empty\"\n  isGroup bool 1\n");
    CDmElementArrayConstRef<> controls(pSet->FindAttribute("controls"));
    CDmElement* pPos = controls.Element(1);
    // The position half takes the value and the channel from the old control. It keeps transform
    // set to 1, so by its flags it is a transform control itself and could be split again if a
    // later entry named it.
    EXPECT_EQ(DumpTree(pPos), "#0 DmElement \"Head - pos\"\n"
                              "  baseName string Head\n"
                              "  isOrientation bool 0\n"
                              "  isPosition bool 1\n"
                              "  position element #1\n"
                              "  transform bool 1\n"
                              "  valuePosition vector3 1 2 3\n"
                              "#1 DmeChannel \"pchan\"\n"
                              "  fromElement element #0\n");
    // The old control had neither an orientation value nor an orientation channel. The value is
    // filled in with the identity rotation 0 0 0 1, but no channel attribute is made up for it.
    EXPECT_EQ(DumpTree(controls.Element(2)), "#0 DmElement \"Head - rot\"\n"
                                             "  baseName string Head\n"
                                             "  isOrientation bool 1\n"
                                             "  isPosition bool 0\n"
                                             "  transform bool 1\n"
                                             "  valueOrientation quaternion 0 0 0 1\n");
}

// A set listed among its own selection groups: the group's entries are the set's controls, where the
// split appends its halves.
TEST_F(Controls, ASetThatIsItsOwnSelectionGroupSplitsEachTransformControlOnce)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pHead = E("DmElement", "head");
    Set<bool>(pHead, "transform", true);
    CDmElement* pHand = E("DmElement", "hand");
    Set<bool>(pHand, "transform", true);
    Arr(pSet, "controls", {pHead, pHand});
    // The list being walked is thus the one that the split takes controls out of and adds halves
    // to. The halves are transform controls too, so a walk that ran on into them would split them
    // again.
    Arr(pSet, "selectionGroups", {pSet});
    ASSERT_TRUE(Run(SplitTransformControls, pSet));
    // Traced from {head, hand}: splitting head leaves {hand, head - pos, head - rot}, and
    // splitting hand then leaves the four halves in this order. A name such as "head - pos - pos"
    // here would mean that an appended half had been visited as an entry.
    EXPECT_EQ(Names(pSet, "controls"),
              (std::vector<std::string>{"head - pos", "head - rot", "hand - pos", "hand - rot"}));
    EXPECT_EQ(Names(pHead, "controls"), (std::vector<std::string>{"head - pos", "head - rot"}));
}

// The type change is made in place: the same pointer is dumped afterwards and shows the new type
// name. Attributes that are not among the dropped names, such as "kept", must survive it.
TEST_F(Controls, TransformControlsTakeTheirType)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pTransform = E("DmElement", "head");
    Set<bool>(pTransform, "transform", true);
    // These five attributes are expected to go. They are all set as plain ints here, so the
    // removal has to work by name and must not depend on the attribute having the type one would
    // expect of it.
    for (const char* pName : {"valueTransform", "valueDeltaRotation", "valuePivot", "pivotOffset", "refOrientation"})
        Set<int>(pTransform, pName, 1);
    Set<int>(pTransform, "kept", 1);
    CDmElement* pPlain = E("DmElement", "jaw");
    // An int 0 does not mark a transform control. The element must keep its type and also its
    // valuePivot, since the attributes are dropped only together with the change of type.
    Set<int>(pPlain, "transform", 0);
    Set<int>(pPlain, "valuePivot", 1);
    Arr(pSet, "controls", {pTransform, pPlain});
    ASSERT_TRUE(Run(RetypeTransformControls, pSet));
    EXPECT_EQ(DumpTree(pTransform), "#0 DmeTransformControl \"head\"\n  kept int 1\n  transform bool 1\n");
    EXPECT_STREQ(pPlain->GetTypeString(), "DmElement");
    EXPECT_TRUE(pPlain->HasAttribute("valuePivot"));
}

// One list holds the three kinds the step tells apart: a control with combo true, one with combo
// false and a transform control. Each starts with the attributes of both its modes, so the dumps
// show what is dropped as well as what is kept.
TEST_F(Controls, ComboFlagsGoWithTheUnusedMode)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    auto control = [&](const char* pName) {
        CDmElement* p = E("DmElement", pName);
        for (const char* pValue : {"value", "leftValue", "rightValue"})
            Set<float>(p, pValue, 1);
        Set<float>(p, "defaultLeftValue", 0.2f);
        Set<float>(p, "defaultRightValue", 0.6f);
        // The channels are set to null instead of being left out. An attribute that survives then
        // shows as "element null" in the dump, which sets it apart from one the step removed.
        for (const char* pChannel : {"channel", "leftvaluechannel", "rightvaluechannel"})
            Ref(p, pChannel, nullptr);
        return p;
    };
    CDmElement* pStereo = control("stereo");
    Set<bool>(pStereo, "combo", true);
    CDmElement* pMono = control("mono");
    Set<bool>(pMono, "combo", false);
    CDmElement* pTransform = E("DmElement", "head");
    for (const char* pName : {"position", "orientation"})
        Ref(pTransform, pName, nullptr);
    Set<Vector>(pTransform, "valuePosition", Vector(1, 0, 0));
    Set<Quaternion>(pTransform, "valueOrientation", Quaternion(0, 0, 0, 1));
    Set<bool>(pTransform, "transform", true);
    // Exactly one of the two flags is true, and it picks the mode that stays. With isPosition true
    // the orientation channel and valueOrientation go, and so do transform and both flags.
    Set<bool>(pTransform, "isPosition", true);
    Set<bool>(pTransform, "isOrientation", false);
    Arr(pSet, "controls", {pStereo, pMono, pTransform});

    ASSERT_TRUE(Run(RemoveComboFlags, pSet));
    // With combo true the left and right values and channels stay, and the single value and
    // channel go. The two defaults merge into their mean: (0.2 + 0.6) / 2 = 0.4, which the dump
    // prints as 0.400000006 because a float cannot hold 0.4 exactly.
    EXPECT_EQ(DumpTree(pStereo), "#0 DmElement \"stereo\"\n"
                                 "  defaultValue float 0.400000006\n"
                                 "  leftValue float 1\n"
                                 "  leftvaluechannel element null\n"
                                 "  rightValue float 1\n"
                                 "  rightvaluechannel element null\n");
    // With combo false it is the other way round: the single value and channel stay. The left and
    // right defaults are dropped without being averaged, so no defaultValue appears.
    EXPECT_EQ(DumpTree(pMono), "#0 DmElement \"mono\"\n  channel element null\n  value float 1\n");
    EXPECT_EQ(DumpTree(pTransform), "#0 DmElement \"head\"\n  position element null\n  valuePosition vector3 1 0 0\n");

    CDmElement* pBare = E("DmeAnimationSet", "bare");
    // A set without a "controls" array makes the step report failure, unlike a set whose controls
    // merely need no change.
    EXPECT_FALSE(Run(RemoveComboFlags, pBare));
}

// A position control that two sets list, or one set twice, loses the orientation once and keeps
// its position.
TEST_F(Controls, AControlListedTwiceLosesTheUnusedModeOnce)
{
    // The first visit removes transform, isPosition and isOrientation along with the unused mode.
    // On a second visit those flags can no longer say which mode to keep, so a control that is
    // reached again must be left alone or it could lose its position as well.
    for (const bool bTwoSets : {true, false})
    {
        SCOPED_TRACE(bTwoSets ? "two sets" : "twice in one list");
        CDmElement* pHead = E("DmElement", "head");
        Set<bool>(pHead, "transform", true);
        Set<bool>(pHead, "isPosition", true);
        Set<bool>(pHead, "isOrientation", false);
        Set<Vector>(pHead, "valuePosition", Vector(1, 2, 3));
        Set<Quaternion>(pHead, "valueOrientation", Quaternion(0, 0, 0, 1));
        Ref(pHead, "position", E("DmeChannel", "pchan"));
        Ref(pHead, "orientation", E("DmeChannel", "ochan"));
        // Both sets hang under one root so that a single run reaches them. Two separate runs would
        // not test what the step remembers between sets.
        CDmElement* pRoot = E("DmElement", "root");
        CDmElement* pFirst = E("DmeAnimationSet", "first");
        if (bTwoSets)
        {
            CDmElement* pSecond = E("DmeAnimationSet", "second");
            Arr(pFirst, "controls", {pHead});
            Arr(pSecond, "controls", {pHead});
            Arr(pRoot, "sets", {pFirst, pSecond});
        }
        else
        {
            Arr(pFirst, "controls", {pHead, pHead});
            Arr(pRoot, "sets", {pFirst});
        }
        ASSERT_TRUE(Run(RemoveComboFlags, pRoot));
        // The position channel and value are intact after the second listing, while the
        // orientation channel, its value and the three flags are gone.
        EXPECT_EQ(DumpTree(pHead), "#0 DmElement \"head\"\n"
                                   "  position element #1\n"
                                   "  valuePosition vector3 1 2 3\n"
                                   "#1 DmeChannel \"pchan\"\n");
    }
}

// Control groups ------------------------------------------------------------------------------------

TEST_F(Controls, SelectionGroupsBecomeControlGroupsUnderARootGroup)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pJaw = E("DmElement", "Jaw");
    CDmElement* pBrow = E("DmElement", "brow");
    Arr(pSet, "controls", {pJaw, pBrow});
    // Makes an entry of the kind found in a selection group: a separate element that stands for a
    // control by name only. The conversion has to look up the set's own control and must not put
    // the entry itself into the new group.
    auto entry = [&](const char* pName) {
        CDmElement* p = E("DmElement", pName);
        Set<bool>(p, "isGroup", false);
        return p;
    };
    CDmElement* pInner = E("DmElement", "inner");
    Set<bool>(pInner, "isGroup", true);
    // "BROW" must find the control "brow" whatever its case, and "nothing" matches no control, so
    // it is expected to drop out without leaving a gap or a null in the converted group.
    Arr(pInner, "controls", {entry("BROW"), entry("nothing")});
    CDmElement* pFace = E("DmElement", "face");
    Set<bool>(pFace, "isGroup", true);
    Set<Color>(pFace, "treeColor", Color(1, 2, 3, 4));
    Arr(pFace, "controls", {entry("jaw"), pInner, nullptr});
    // A cycle in the file ends where a group comes round again.
    CDmElementArrayRef<>(pInner->FindAttribute("controls")).AddToTail(pFace);
    Arr(pSet, "selectionGroups", {pFace});
    // The handle is taken before the run because the group is destroyed by it. Afterwards pFace
    // must not be used, but looking up its handle still works and gives null.
    const DmElementHandle_t hFace = pFace->GetHandle();

    ASSERT_TRUE(Run(ConvertSelectionGroupsToControlGroups, pSet));
    EXPECT_FALSE(pSet->HasAttribute("selectionGroups"));
    EXPECT_EQ(g_pDataModel->GetElement(hFace), nullptr);
    // Elements #3 and #4 carry the set's spelling and no isGroup, which shows that they are the
    // real controls and not the entries. treeColor 1 2 3 4 becomes the groupColor of "face", and
    // colours that were not given become 200 200 200 255. The cycle back from "inner" to "face"
    // leaves no child behind.
    EXPECT_EQ(DumpTree(GetElementValue(pSet, "rootControlGroup")),
              "#0 DmeControlGroup \"rootGroup\"\n"
              "  children element_array [#1]\n"
              "  controlColor color 200 200 200 255\n"
              "  controls element_array []\n"
              "  groupColor color 200 200 200 255\n"
              "#1 DmeControlGroup \"face\"\n"
              "  children element_array [#2]\n"
              "  controlColor color 200 200 200 255\n"
              "  controls element_array [#3]\n"
              "  groupColor color 1 2 3 4\n"
              "#2 DmeControlGroup \"inner\"\n"
              "  children element_array []\n"
              "  controlColor color 200 200 200 255\n"
              "  controls element_array [#4]\n"
              "  groupColor color 200 200 200 255\n"
              "#3 DmElement \"Jaw\"\n"
              "#4 DmElement \"brow\"\n");

    // Without selection groups the root group is still made; another type stops after it.
    CDmElement* pBare = E("DmeAnimationSet", "bare");
    Set<int>(pBare, "selectionGroups", 1);
    ASSERT_TRUE(Run(ConvertSelectionGroupsToControlGroups, pBare));
    EXPECT_NE(GetElementValue(pBare, "rootControlGroup"), nullptr);
    EXPECT_TRUE(pBare->HasAttribute("selectionGroups", AT_INT));
}

// Damaged files list as selection groups elements that are still in use: the set itself, one of
// its controls, the film clip above it. Those stay; only the true selection group goes.
TEST_F(Controls, OnlyTrueSelectionGroupsAreDestroyed)
{
    CDmElement* pClip = E("DmeFilmClip", "clip");
    CDmElement* pSet = E("DmeAnimationSet", "set");
    Arr(pClip, "animationSets", {pSet});
    CDmElement* pJaw = E("DmElement", "jaw");
    Arr(pSet, "controls", {pJaw});
    CDmElement* pGroup = E("DmElement", "face");
    Set<bool>(pGroup, "isGroup", true);
    Arr(pGroup, "controls", {pJaw});
    // Only "face" carries isGroup, and it comes last, so the three elements before it must neither
    // be destroyed nor stop the walk before it gets there.
    Arr(pSet, "selectionGroups", {pSet, pJaw, pClip, pGroup});
    const DmElementHandle_t hGroup = pGroup->GetHandle();

    ASSERT_TRUE(Run(ConvertSelectionGroupsToControlGroups, pClip));
    EXPECT_EQ(g_pDataModel->GetElement(hGroup), nullptr);
    EXPECT_FALSE(pSet->HasAttribute("selectionGroups"));
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"jaw"}));
    EXPECT_EQ(Names(pClip, "animationSets"), (std::vector<std::string>{"set"}));
    const CDmElement* pRoot = GetElementValue(pSet, "rootControlGroup");
    ASSERT_NE(pRoot, nullptr);
    // "jaw" is listed directly among the selection groups without being a group, so it is matched
    // as a control and lands in the root group itself. The set and the clip match no control and
    // add nothing; "face" is the only child.
    EXPECT_EQ(Names(pRoot, "controls"), (std::vector<std::string>{"jaw"}));
    EXPECT_EQ(Names(pRoot, "children"), (std::vector<std::string>{"face"}));
}

// Entries of "selectionGroups" that the file uses in other roles stay, listed where they were, with
// what they hold; the true selection group beside them goes.
TEST_F(Controls, SelectionGroupEntriesInUseElsewhereStay)
{
    struct Role
    {
        const char* name;
        const char* attribute;  // the holder's attribute that lists the entry
    };
    // Each row puts one element in two roles: an entry of "selectionGroups" and something listed
    // under the named attribute elsewhere in the file. A new role can be added as a row, but if
    // its attribute holds a single element it also needs the branch that "channelsClip" takes
    // below.
    const Role roles[] = {
        {"another set", "animationSets"},   {"another set's control", "controls"}, {"a preset", "presets"},
        {"a preset group", "presetGroups"}, {"the channels clip", "channelsClip"}, {"a bookmark", "bookmarks"},
        {"a joint", "jointList"},
    };
    for (const Role& role : roles)
    {
        SCOPED_TRACE(role.name);
        CDmElement* pClip = E("DmeFilmClip", "clip");
        CDmElement* pSet = E("DmeAnimationSet", "set");
        CDmElement* pJaw = E("DmElement", "jaw");
        Arr(pSet, "controls", {pJaw});
        CDmElement* pOther = E("DmeAnimationSet", "other");
        CDmElement* pOtherControl = E("DmElement", "brow");
        Arr(pOther, "controls", {pOtherControl});
        Arr(pClip, "animationSets", {pSet, pOther});
        // The element in the second role, and what it alone holds.
        CDmElement* pEntry = std::string(role.name) == "another set" ? pOther
                             : std::string(role.name) == "another set's control" ? pOtherControl
                                                                                 : E("DmElement", role.name);
        // This element is reachable only through the entry. If the step destroyed the entry
        // together with what it owns, this handle would stop resolving too, so it is checked
        // separately.
        CDmElement* pHeld = E("DmElement", "held");
        Ref(pEntry, "held", pHeld);
        // The other set's control already has its holder, the "controls" array of that set. The
        // other roles get a holder of their own, hung under the clip so that the run can find the
        // reference when it starts from there.
        CDmElement* pHolder = pEntry == pOtherControl ? pOther : E("DmElement", "holder");
        if (pHolder != pOther)
        {
            Arr(pClip, "holders", {pHolder});
            if (std::string(role.attribute) == "channelsClip")
                Ref(pHolder, role.attribute, pEntry);
            else
                Arr(pHolder, role.attribute, {pEntry});
        }
        CDmElement* pGroup = E("DmElement", "face");
        Set<bool>(pGroup, "isGroup", true);
        Arr(pSet, "selectionGroups", {pEntry, pGroup});
        const DmElementHandle_t hEntry = pEntry->GetHandle();
        const DmElementHandle_t hHeld = pHeld->GetHandle();
        const DmElementHandle_t hGroup = pGroup->GetHandle();

        ASSERT_TRUE(Run(ConvertSelectionGroupsToControlGroups, pClip));
        ASSERT_EQ(g_pDataModel->GetElement(hEntry), pEntry);
        EXPECT_EQ(g_pDataModel->GetElement(hHeld), pHeld);
        EXPECT_EQ(g_pDataModel->GetElement(hGroup), nullptr);
        // The other set is looked up in the clip's "animationSets", the listing that matters for
        // it, and the remaining entries in their holder. The listing is either an element or an
        // element array, so its type decides how the handle is compared.
        const CDmAttribute* pListing = (pEntry == pOther ? pClip : pHolder)->FindAttribute(role.attribute);
        ASSERT_NE(pListing, nullptr);
        if (pListing->GetType() == AT_ELEMENT)
            EXPECT_EQ(pListing->GetValue<DmElementHandle_t>(), hEntry);
        else
            EXPECT_NE(CDmElementArrayConstRef<>(pListing).Find(hEntry), -1);
        EXPECT_EQ(Names(pOther, "controls"), (std::vector<std::string>{"brow"}));
        EXPECT_FALSE(pSet->HasAttribute("selectionGroups"));
    }
}

// Four controls share one group: one that can be split, one with no channel, one the set does not
// list and one without any multilevel attributes. Only the first gets a companion and a subgroup
// of its own.
TEST_F(Controls, MultilevelControlsGetACompanionAndAGroup)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pRoot = E("DmeControlGroup", "root");
    CDmElement* pChild = E("DmeControlGroup", "child");
    Arr(pRoot, "children", {pChild, pRoot});  // a cycle is walked once
    CDmElement* pEyes = E("DmElement", "eyes");
    Set<bool>(pEyes, "multi", true);
    Set<float>(pEyes, "multilevel", 0.25f);
    Set<float>(pEyes, "defaultMultilevel", 0.5f);
    CDmElement* pChannel = E("DmeChannel", "mchan");
    Ref(pEyes, "multilevelchannel", pChannel);
    // Without a multilevelchannel there is nothing to hand to a companion, so this control is not
    // split. It still loses multi and multilevel, as its empty dump below shows.
    CDmElement* pNoChannel = E("DmElement", "nochannel");
    Set<bool>(pNoChannel, "multi", true);
    Set<float>(pNoChannel, "multilevel", 0.25f);
    CDmElement* pStray = E("DmElement", "stray");  // in a group but not in the set: left as it is
    Set<bool>(pStray, "multi", true);
    Ref(pStray, "multilevelchannel", pChannel);
    CDmElement* pLast = E("DmElement", "last");
    Arr(pChild, "controls", {pNoChannel, pEyes, pStray, pLast});
    Arr(pSet, "controls", {pLast, pNoChannel, pEyes});
    Ref(pSet, "rootControlGroup", pRoot);

    ASSERT_TRUE(Run(SplitMultilevelControls, pSet));
    // The split control is taken out of {last, nochannel, eyes} and put in front with its
    // companion right behind it. The others keep their order, and index 1 below is therefore the
    // companion.
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"eyes", "multi_eyes", "last", "nochannel"}));
    // In the group the control is not moved but taken out, and a child group of the same name
    // takes it in together with its companion.
    EXPECT_EQ(Names(pChild, "controls"), (std::vector<std::string>{"nochannel", "stray", "last"}));
    EXPECT_EQ(Names(pChild, "children"), (std::vector<std::string>{"eyes"}));
    CDmElement* pSubGroup = CDmElementArrayConstRef<>(pChild->FindAttribute("children")).Element(0);
    EXPECT_EQ(Names(pSubGroup, "controls"), (std::vector<std::string>{"eyes", "multi_eyes"}));
    CDmElement* pCompanion = CDmElementArrayConstRef<>(pSet->FindAttribute("controls")).Element(1);
    // The companion turns the multilevel attributes into ordinary ones: multilevel 0.25 becomes
    // value and defaultMultilevel 0.5 becomes defaultValue. The channel is redirected to it, with
    // fromAttribute set to "value", because the attribute it used to read is gone from the old
    // control.
    EXPECT_EQ(DumpTree(pCompanion), "#0 DmElement \"multi_eyes\"\n"
                                    "  channel element #1\n"
                                    "  defaultValue float 0.5\n"
                                    "  value float 0.25\n"
                                    "#1 DmeChannel \"mchan\"\n"
                                    "  fromAttribute string value\n"
                                    "  fromElement element #0\n");
    EXPECT_EQ(DumpTree(pEyes), "#0 DmElement \"eyes\"\n");
    EXPECT_EQ(DumpTree(pNoChannel), "#0 DmElement \"nochannel\"\n");
    EXPECT_TRUE(pStray->HasAttribute("multi") && pStray->HasAttribute("multilevelchannel"));

    EXPECT_FALSE(Run(SplitMultilevelControls, E("DmeAnimationSet", "no controls")));
}

TEST_F(Controls, ASetThatIsItsOwnRootGroupKeepsEveryControl)
{
    CDmElement* pSet = E("DmeAnimationSet", "set");
    auto multilevel = [&](const char* pName) {
        CDmElement* p = E("DmElement", pName);
        Set<bool>(p, "multi", true);
        Ref(p, "multilevelchannel", E("DmeChannel", "channel"));
        return p;
    };
    // A control with multi set to false is not split, but the flag itself is still expected to go,
    // so its dump at the end is empty.
    CDmElement* pFirst = E("DmElement", "first");
    Set<bool>(pFirst, "multi", false);
    Arr(pSet, "controls", {pFirst, multilevel("a"), E("DmElement", "b"), multilevel("c")});
    // The group's list and the set's list are now the same array. Taking a split control out of
    // its group, as is done for an ordinary group, would here take it out of the set as well.
    Ref(pSet, "rootControlGroup", pSet);
    ASSERT_TRUE(Run(SplitMultilevelControls, pSet));
    // Traced from {first, a, b, c}: splitting a gives {a, multi_a, first, b, c}, and splitting c
    // then gives this order. The front insertions shift the entries still to come, and a walk by
    // plain index over the changing list could miss or repeat some.
    EXPECT_EQ(Names(pSet, "controls"),
              (std::vector<std::string>{"c", "multi_c", "a", "multi_a", "first", "b"}));
    EXPECT_EQ(DumpTree(pFirst), "#0 DmElement \"first\"\n");
}

// Multilevel controls of several groups, one listed twice by the set: each moves to the front of the
// set's list with its companion, the latest first, as taking the first listing out and putting the
// pair in front would leave it.
TEST_F(Controls, MultilevelControlsOfSeveralGroupsMoveToTheFrontInTurn)
{
    auto multilevel = [&](const char* pName) {
        CDmElement* p = E("DmElement", pName);
        Set<bool>(p, "multi", true);
        Ref(p, "multilevelchannel", E("DmeChannel", "channel"));
        return p;
    };
    CDmElement* pFirst = multilevel("m1");
    CDmElement* pSecond = multilevel("m2");
    CDmElement* pP = E("DmElement", "p");
    CDmElement* pQ = E("DmElement", "q");
    CDmElement* pSet = E("DmeAnimationSet", "set");
    // "m1" is listed at both index 1 and index 4. Only the first listing may move; the one at the
    // end has to stay where it is.
    Arr(pSet, "controls", {pP, pFirst, pQ, pSecond, pFirst});
    CDmElement* pRoot = E("DmeControlGroup", "root");
    CDmElement* pLeft = E("DmeControlGroup", "left");
    CDmElement* pRight = E("DmeControlGroup", "right");
    Arr(pLeft, "controls", {pSecond, pP});
    Arr(pRight, "controls", {pFirst, pQ});
    Arr(pRoot, "children", {pLeft, pRight});
    Arr(pRoot, "controls", {pFirst});
    Ref(pSet, "rootControlGroup", pRoot);
    ASSERT_TRUE(Run(SplitMultilevelControls, pSet));
    // The left group comes first, so m2 moves first: {m2, multi_m2, p, m1, q, m1}. The right group
    // then moves m1 from its first listing, which gives the order expected here with the second m1
    // still last.
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"m1", "multi_m1", "m2", "multi_m2", "p", "q", "m1"}));
    EXPECT_EQ(Names(pLeft, "controls"), (std::vector<std::string>{"p"}));
    EXPECT_EQ(Names(pRight, "controls"), (std::vector<std::string>{"q"}));
    // The root's own controls are handled after those of its children. By then m1 has been split
    // in the right group and has lost its multi flag, so the root keeps it as an ordinary control.
    EXPECT_EQ(Names(pRoot, "controls"), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(Names(pLeft, "children"), (std::vector<std::string>{"m2"}));
}

// A set whose root group is another set that lists the same multilevel control: the other set's
// list is its own, not a group's, and keeps the control.
TEST_F(Controls, AnotherSetAsTheRootGroupKeepsItsControls)
{
    CDmElement* pLid = E("DmElement", "lid");
    Set<bool>(pLid, "multi", true);
    Ref(pLid, "multilevelchannel", E("DmeChannel", "channel"));
    CDmElement* pJaw = E("DmElement", "jaw");
    CDmElement* pSet = E("DmeAnimationSet", "set");
    CDmElement* pOther = E("DmeAnimationSet", "other");
    Arr(pSet, "controls", {pLid, pJaw});
    Arr(pOther, "controls", {pLid, pJaw});
    Ref(pSet, "rootControlGroup", pOther);
    CDmElement* pClip = E("DmeFilmClip", "clip");
    // The clip lists both sets, so one run visits the set being split and also the one that serves
    // as its root group.
    Arr(pClip, "animationSets", {pSet, pOther});
    ASSERT_TRUE(Run(SplitMultilevelControls, pClip));
    EXPECT_EQ(Names(pSet, "controls"), (std::vector<std::string>{"lid", "multi_lid", "jaw"}));
    EXPECT_EQ(Names(pOther, "controls"), (std::vector<std::string>{"lid", "jaw"}));
}

// The transform split finds a control by name as a walk from the front of the set's controls would:
// the first of a name only, letter case ignored, among the halves it has appended too.
TEST_F(Controls, TransformControlsAreFoundByTheirFirstName)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> controls;  // a leading '*' marks a transform control
        std::vector<const char*> entries;
        std::vector<std::string> after;
    };
    // In the first case "Head" stops at the plain "head" and never gets to the transform control
    // behind it. In the second, each entry takes the first "head" still listed. In the third,
    // splitting arm gives {hand, arm - pos, arm - rot}; "ARM - pos" then finds the new half and
    // splits it again, named after the entry's spelling.
    const Case cases[] = {
        {"the first of a name decides", {"head", "*HEAD"}, {"Head"}, {"head", "HEAD"}},
        {"a name split twice over", {"*head", "*head"}, {"head", "head"},
         {"head - pos", "head - rot", "head - pos", "head - rot"}},
        {"an appended half is found", {"*arm", "hand"}, {"arm", "ARM - pos"},
         {"hand", "arm - rot", "ARM - pos - pos", "ARM - pos - rot"}},
        {"no entry matches", {"*head", "jaw"}, {"neck"}, {"head", "jaw"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmElement* pSet = E("DmeAnimationSet", "set");
        // Starting with an empty array makes sure the attribute exists. Arr adds to an array that
        // is already there, so the loop below builds the list one control at a time.
        Arr(pSet, "controls", {});
        for (const char* pName : c.controls)
        {
            // The '*' is only a mark for the table and must not become part of the name, or no
            // entry would match the control.
            CDmElement* pControl = E("DmElement", pName[0] == '*' ? pName + 1 : pName);
            Set<bool>(pControl, "transform", pName[0] == '*');
            Arr(pSet, "controls", {pControl});
        }
        CDmElement* pGroup = E("DmElement", "group");
        CDmArrayRef<CUtlString> selected(FindOrAddTyped(pGroup, "selectedControls", AT_STRING_ARRAY));
        for (const char* pName : c.entries)
            selected.AddToTail(CUtlString(pName));
        Arr(pSet, "selectionGroups", {pGroup});
        ASSERT_TRUE(Run(SplitTransformControls, pSet));
        EXPECT_EQ(Names(pSet, "controls"), c.after);
    }
}

// The same step treats a preset differently from a set: there are no groups and no multi flag, and
// a float "multilevel" on a value is enough. The companion goes right behind its value, which
// moves B from index 1 to 2 while the list is being walked.
TEST_F(Controls, PresetValuesGetAMultilevelCompanion)
{
    CDmElement* pPreset = E("DmePreset", "preset");
    CDmElement* pA = E("DmElement", "A");
    Set<float>(pA, "value", 1);
    Set<float>(pA, "multilevel", 0.75f);
    CDmElement* pB = E("DmElement", "B");
    Set<int>(pB, "multilevel", 1);  // not a float: left alone
    Arr(pPreset, "controlValues", {pA, pB});
    ASSERT_TRUE(Run(SplitMultilevelControls, pPreset));
    EXPECT_EQ(DumpTree(pPreset), "#0 DmePreset \"preset\"\n"
                                 "  controlValues element_array [#1 #2 #3]\n"
                                 "#1 DmElement \"A\"\n"
                                 "  value float 1\n"
                                 "#2 DmElement \"multi_A\"\n"
                                 "  value float 0.75\n"
                                 "#3 DmElement \"B\"\n"
                                 "  multilevel int 1\n");
}

// The display set is reached in two ways, through the group's "displaySets" and through the
// "displaySet" of each control. After the split, a set's own list and its controls must lead to
// the same element, be it the original or a copy.
TEST_F(Controls, ADisplaySetSharedByThreeSetsIsCopiedForTheOtherTwo)
{
    CDmElement* pGroup = E("DmeAnimationSetGroup", "group");
    CDmElement* pDisplay = E("DmElement", "display");
    CDmElement* pSets[3];
    CDmElement* pControls[3];
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "set" + std::to_string(i);
        pSets[i] = E("DmeAnimationSet", name.c_str());
        pControls[i] = E("DmElement", ("control" + std::to_string(i)).c_str());
        Ref(pControls[i], "displaySet", pDisplay);
        Arr(pSets[i], "controls", {pControls[i]});
    }
    Arr(pGroup, "displaySets", {pDisplay});
    Arr(pGroup, "animationSets", {pSets[0], pSets[1], pSets[2]});
    ASSERT_TRUE(Run(SplitSharedDisplaySets, pGroup));
    EXPECT_FALSE(pGroup->HasAttribute("displaySets"));
    const CDmElement* pUsed[3];
    for (int i = 0; i < 3; ++i)
    {
        pUsed[i] = CDmElementArrayConstRef<>(pSets[i]->FindAttribute("displaySets")).Element(0);
        // This stops the test before the name is read through the pointer, which would be null if
        // the set had been given no display set.
        ASSERT_NE(pUsed[i], nullptr);
        EXPECT_EQ(GetElementValue(pControls[i], "displaySet"), pUsed[i]);
        EXPECT_STREQ(pUsed[i]->GetName(), "display");
    }
    // The set found first keeps the display set; the other two get copies of their own.
    EXPECT_EQ(int(pUsed[0] == pDisplay) + int(pUsed[1] == pDisplay) + int(pUsed[2] == pDisplay), 1);
    // Counting one use of the original is not enough, since the other two sets could still share a
    // single copy. Comparing the three in pairs rules that out.
    EXPECT_TRUE(pUsed[0] != pUsed[1] && pUsed[1] != pUsed[2] && pUsed[0] != pUsed[2]);
}
}  // namespace
