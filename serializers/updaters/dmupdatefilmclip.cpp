// The film-clip upgrade steps: animation sets put into groups of their own, bookmarks moved into
// bookmark sets, and the groups flattened away again.
#include "platform/corert/dbg.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
// Rewrites film clips in place in three steps that hand data on by attribute name.
// AddAnimationSetGroups wraps the entries of animationSets in groups and copies the clip's
// bookmarks into each; AddBookmarkSets turns the bookmarks of the clip and of its groups into
// entries of bookmarkSets; FlattenAnimationSetGroups brings the animation sets back onto the clip
// and gives the groups up. The order matters, since the last step removes the groups that the
// second one reads. Group trees are walked with explicit stacks and a visited set, so shared or
// cyclic groups do not loop.
CDmUpdateSymbol s_FilmClipSymbol("DmeFilmClip");

// Copies the whole bookmarks value into a new set appended to sets, then removes the attribute
// from pOwner, even if it was empty and gave no set. bAlways makes a set without any bookmarks to
// put in it.
void MoveBookmarksToBookmarkSet(CDmElementArrayRef<>& sets, CDmElement* pOwner, const char* pName, bool bAlways)
{
    CDmAttribute* pBookmarks = pOwner->FindAttribute("bookmarks");
    const CDmElementArrayConstRef<> bookmarks(pBookmarks);
    if (bAlways || bookmarks.Count() > 0)
    {
        const CDmElement* pFilmClip = sets.GetAttribute()->GetOwner();
        // File id and mark come from the film clip that holds sets, not from pOwner, which may be
        // a group.
        CDmElement* pSet = CreateMarkedElement("DmeBookmarkSet", pName, pFilmClip->GetFileId(), pFilmClip->IsMarked());
        sets.AddToTail(pSet);
        if (pSet)
        {
            CDmAttribute* pSetBookmarks = FindOrAddTyped(pSet, "bookmarks", AT_ELEMENT_ARRAY);
            if (pSetBookmarks && pSetBookmarks->GetType() == AT_ELEMENT_ARRAY && pBookmarks)
                pSetBookmarks->SetValueFromAttribute(pBookmarks);
        }
    }
    if (pBookmarks)
        pOwner->RemoveAttributeByPtr(pBookmarks);
}

// A group's set, then its children's, pre-order; a group reached twice gives one set.
void AddGroupBookmarkSets(CDmElementArrayRef<>& sets, CDmElement* pGroup, CElementHandleSet& visited)
{
    CUtlVector<DmElementHandle_t> stack;
    stack.AddToTail(pGroup->GetHandle());
    while (!stack.IsEmpty())
    {
        const DmElementHandle_t hGroup = stack.Tail();
        stack.Remove(stack.Count() - 1);
        CDmElement* pCurrent = GetValidElement(hGroup);
        if (!pCurrent || !visited.Insert(hGroup))
            continue;
        MoveBookmarksToBookmarkSet(sets, pCurrent, pCurrent->GetName(), false);
        CDmElementArrayConstRef<> children(FindAttributeOfType(pCurrent, "children", AT_ELEMENT_ARRAY));
        // Pushed last to first so that the first child is popped first: G with children A and B,
        // where A has a child A1, gives sets in the order G, A, A1, B.
        for (int i = children.Count() - 1; i >= 0; --i)
            stack.AddToTail(children.GetHandle(i));
    }
}

// A group's animation sets, then its children's; each group is given up after its children.
void MoveAnimationSetsOutOfGroup(CDmElementArrayRef<>& animationSets, CDmElement* pGroup, CElementHandleSet& visited)
{
    struct Frame_t
    {
        DmElementHandle_t m_hGroup;
        int m_nChild;
    };
    if (!animationSets.IsValid())
        return;
    CUtlVector<Frame_t> stack;
    // Works on the way down: appends the group's sets, then pushes a frame for its children. A
    // group already visited gets no frame, which ends cycles and moves a shared group's sets once.
    auto enter = [&](DmElementHandle_t hGroup) {
        const CDmElement* pCurrent = GetValidElement(hGroup);
        if (!pCurrent || !visited.Insert(hGroup))
            return;
        CDmElementArrayConstRef<> sets(FindAttributeOfType(pCurrent, "animationSets", AT_ELEMENT_ARRAY));
        // The film clip listed as its own group already holds its sets: appending them to the
        // array being read would never end.
        if (sets.GetAttribute() != animationSets.GetAttribute())
        {
            for (int i = 0; i < sets.Count(); ++i)
            {
                if (GetValidElement(sets.GetHandle(i)))
                    animationSets.AddToTail(sets.GetHandle(i));
            }
        }
        stack.AddToTail(Frame_t{hGroup, 0});
    };
    enter(pGroup->GetHandle());
    while (!stack.IsEmpty())
    {
        Frame_t& frame = stack.Tail();
        const DmElementHandle_t hGroup = frame.m_hGroup;
        const CDmElement* pCurrent = GetValidElement(hGroup);
        // Resolved again on each pass, because other groups may have been given up since the last
        // one.
        CDmElementArrayConstRef<> children(pCurrent ? FindAttributeOfType(pCurrent, "children", AT_ELEMENT_ARRAY)
                                                    : nullptr);
        if (frame.m_nChild < children.Count())
        {
            // enter may grow the stack: the frame is not used after it.
            enter(children.GetHandle(frame.m_nChild++));
            continue;
        }
        // Reached when m_nChild has passed the last child. If G holds set a, and its children A
        // and B hold b and c, the clip receives a, b, c, while the groups are given up in the
        // order A, B, G.
        stack.Remove(stack.Count() - 1);
        DestroyWhenUnused(pCurrent, false);
    }
}
}  // namespace

bool AddAnimationSetGroups(CDmElement* pElement)
{
    static CDmUpdateSymbol s_PresetGroup("DmePresetGroup");

    if (s_PresetGroup.IsTypeOf(pElement))
    {
        DestroyWhenUnused(GetElementValue(pElement, "presetRemap"), false);
        pElement->RemoveAttribute("presetRemap");
        return true;
    }
    if (!s_FilmClipSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> animationSets(FindAttributeOfType(pElement, "animationSets", AT_ELEMENT_ARRAY));
    if (!animationSets.IsValid())
        return true;
    CDmElementArrayRef<> groups(FindOrAddTyped(pElement, "animationSetGroups", AT_ELEMENT_ARRAY));
    if (!groups.IsValid())
        return true;

    CDmElementArrayConstRef<> clipBookmarks(FindAttributeOfType(pElement, "bookmarks", AT_ELEMENT_ARRAY));
    const int nSets = animationSets.Count();
    for (int i = 0; i < nSets && i < animationSets.Count(); ++i)
    {
        CDmElement* pSet = GetValidElement(animationSets.GetHandle(i));
        if (!pSet)
        {
            // A dead entry still takes a place, so order and count are kept: sets X, dead, Y
            // append a group for X, an invalid handle and a group for Y.
            groups.AddToTail(DMELEMENT_HANDLE_INVALID);
            continue;
        }
        CDmElement* pGroup =
            CreateMarkedElement("DmeAnimationSetGroup", pSet->GetName(), pSet->GetFileId(), pElement->IsMarked());
        groups.AddToTail(pGroup);
        if (!pGroup)
            continue;
        CDmElementArrayRef<> groupBookmarks(FindOrAddTyped(pGroup, "bookmarks", AT_ELEMENT_ARRAY));
        CDmElementArrayRef<> groupSets(FindOrAddTyped(pGroup, "animationSets", AT_ELEMENT_ARRAY));
        FindOrAddTyped(pGroup, "children", AT_ELEMENT_ARRAY);
        if (groupSets.IsValid())
            groupSets.AddToTail(pSet);
        // Each group gets the clip's full list: two sets and three bookmarks give two groups of
        // three. The clip keeps its own list, which AddBookmarkSets moves later.
        for (int k = 0; k < clipBookmarks.Count() && groupBookmarks.IsValid(); ++k)
        {
            const CDmElement* pBookmark = GetValidElement(clipBookmarks.GetHandle(k));
            groupBookmarks.AddToTail(pBookmark);
        }
        pSet->RemoveAttribute("bookmarks");
    }
    pElement->RemoveAttribute("animationSets");
    return true;
}

bool AddBookmarkSets(CDmElement* pElement)
{
    if (!s_FilmClipSymbol.IsTypeOf(pElement))
        return true;
    SetTypedValue<int>(pElement, "activeBookmarkSet", 0);
    CDmElementArrayRef<> sets = FindOrAddAnyElementArray(pElement, "bookmarkSets");
    if (!sets.IsValid())
        return true;
    // Made even when the clip has no bookmarks, and before the groups' sets, so in a bookmarkSets
    // that starts empty it sits at index 0, the value given to activeBookmarkSet.
    MoveBookmarksToBookmarkSet(sets, pElement, "default set", true);
    CDmElementArrayConstRef<> groups(FindAttributeOfType(pElement, "animationSetGroups", AT_ELEMENT_ARRAY));
    CElementHandleSet visited;
    for (int i = 0; i < groups.Count(); ++i)
    {
        if (CDmElement* pGroup = GetValidElement(groups.GetHandle(i)))
            AddGroupBookmarkSets(sets, pGroup, visited);
    }
    return true;
}

bool FlattenAnimationSetGroups(CDmElement* pElement)
{
    if (!s_FilmClipSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayRef<> animationSets = FindOrAddAnyElementArray(pElement, "animationSets");
    CDmElementArrayConstRef<> groups(FindAttributeOfType(pElement, "animationSetGroups", AT_ELEMENT_ARRAY));
    CElementHandleSet visited;
    for (int i = 0; i < groups.Count(); ++i)
    {
        CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        if (!pGroup)
            continue;
        // The groups go with this step: their sets would go with them.
        if (!animationSets.IsValid())
        {
            const CDmAttribute* pSets = pElement->FindAttribute("animationSets");
            Warning("Film clip \"%s\" holds animation-set groups, but its \"animationSets\" is of type %s, where "
                    "their animation sets cannot move\n",
                    pElement->GetName(), pSets ? pSets->GetTypeString() : "none");
            // The loop does not change whether animationSets is valid, so this return comes at the
            // first live group, before a set has moved or animationSetGroups is removed. Without
            // live groups the step still succeeds.
            return false;
        }
        MoveAnimationSetsOutOfGroup(animationSets, pGroup, visited);
    }
    pElement->RemoveAttribute("animationSetGroups");
    return true;
}
