// The upgrade steps of animation-set controls: transform controls split and typed, combo flags
// removed, selection groups turned into control groups, multilevel controls split and shared
// display sets copied.
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/strtools.h"
#include "platform/corert/keyedhash.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
// Upgrade steps that take one element each and pass over types they do not handle. Transform
// controls are first split into position and orientation halves, later retyped, and then lose
// their flags; RetypeTransformControls relies on the "transform" flag that RemoveComboFlags takes
// away, so it must run before it. ConvertSelectionGroupsToControlGroups builds the
// "rootControlGroup" tree that SplitMultilevelControls walks. Changes to a set's "controls" are
// gathered in CControlsByName or CFrontedControls and written by their Apply, and until then the
// array itself is out of date.
CDmUpdateSymbol s_AnimationSetSymbol("DmeAnimationSet");
CDmUpdateSymbol s_ControlGroupSymbol("DmeControlGroup");

// Names are formatted into at most 255 characters.
struct ElementName_t
{
    char m_Text[256];
};

// The format must hold two string places when a suffix is given and one when it is not. The text
// is returned inside the struct, so callers keep the struct in a local for as long as they use the
// pointer.
ElementName_t FormatName(const char* pFormat, const char* pName, const char* pSuffix = nullptr)
{
    ElementName_t name;
    if (pSuffix)
        K_FormatString(name.m_Text, sizeof(name.m_Text), pFormat, pName, pSuffix);
    else
        K_FormatString(name.m_Text, sizeof(name.m_Text), pFormat, pName);
    return name;
}

// Adds to the owner's element array, creating it when it is missing. When no valid element array
// can be had under that name, the element is not added.
void AppendElement(CDmElement* pOwner, const char* pArrayName, const CDmElement* pElement)
{
    CDmElementArrayRef<> array(FindOrAddTyped(pOwner, pArrayName, AT_ELEMENT_ARRAY));
    if (array.IsValid())
        array.AddToTail(pElement);
}

// The "pos" or "rot" half of a split transform control.
CDmElement* MakeTransformHalf(CDmElement* pAnimationSet, const CDmElement* pEntry, CDmElement* pControl,
                              bool bPosition)
{
    // An entry named "hand" gives "hand - pos" or "hand - rot"; the same text is used later to
    // name the half in its group, which is how the two are matched.
    const ElementName_t name = FormatName("%s - %s", pEntry->GetName(), bPosition ? "pos" : "rot");
    // New elements take the file and the mark of the set they belong to.
    CDmElement* pHalf =
        CreateMarkedElement("DmElement", name.m_Text, pAnimationSet->GetFileId(), pAnimationSet->IsMarked());
    if (!pHalf)
        return nullptr;
    SetTypedValue<bool>(pHalf, "transform", true);
    SetTypedValue<bool>(pHalf, "isPosition", bPosition);
    SetTypedValue<bool>(pHalf, "isOrientation", !bPosition);
    SetStringValue(pHalf, "baseName", pEntry->GetName());
    const char* pChannelName = bPosition ? "position" : "orientation";
    if (bPosition)
        SetTypedValue<Vector>(pHalf, "valuePosition", pControl->GetValue<Vector>("valuePosition"));
    else
        SetTypedValue<Quaternion>(pHalf, "valueOrientation", GetQuaternionValue(pControl, "valueOrientation"));
    // Each half takes over one of the old control's two channels. The channel's "fromElement" is
    // turned to the half as well, or it would go on reading from the control that leaves the list.
    if (CDmElement* pChannel = GetElementValue(pControl, pChannelName))
    {
        SetElementValue(pHalf, pChannelName, pChannel);
        SetElementValue(pChannel, "fromElement", pHalf);
    }
    return pHalf;
}

// Creates an empty group in its parent's file, with both arrays present and grey colours that the
// caller may replace. Null when the element cannot be created.
CDmElement* CreateControlGroup(const char* pName, CDmElement* pParent)
{
    CDmElement* pGroup = CreateMarkedElement("DmeControlGroup", pName, pParent->GetFileId(), pParent->IsMarked());
    if (!pGroup)
        return nullptr;
    FindOrAddTyped(pGroup, "children", AT_ELEMENT_ARRAY);
    FindOrAddTyped(pGroup, "controls", AT_ELEMENT_ARRAY);
    SetTypedValue<Color>(pGroup, "groupColor", Color(200, 200, 200, 255));
    SetTypedValue<Color>(pGroup, "controlColor", Color(200, 200, 200, 255));
    // Only a control group gets the new group among its "children". When the parent is an
    // animation set, as for the root group, the caller has to store the result itself.
    if (s_ControlGroupSymbol.IsTypeOf(pParent))
    {
        CDmElementArrayRef<> children(FindOrAddTyped(pParent, "children", AT_ELEMENT_ARRAY));
        if (children.IsValid())
            children.AddToTail(pGroup);
    }
    return pGroup;
}

// Equality for the name map. It must agree with the map's hash: names differing only in letter
// case have to be equal here and hash alike, or lookups would miss them.
struct NoCaseEqual
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return K_CompareStringsNoCase(a.c_str(), b.c_str()) == 0;
    }
};

// The entries of a set's "controls" found by name, letter case ignored, as a walk from the front
// would find them, while the set's controls are taken out and appended. The array itself changes in
// one edit at the end: a step that edits it an entry at a time costs a pass over it per entry.
class CControlsByName
{
public:
    explicit CControlsByName(CDmAttribute* pControls) : m_pControls(pControls) {}

    // The first listed valid entry of the name, and its place; null when there is none.
    CDmElement* Find(const char* pName, int& nPlace)
    {
        Index();
        // The place is -1 whenever null is returned, so a caller must test the result before
        // passing the place to Remove.
        nPlace = -1;
        const auto found = m_ByName.find(pName);
        if (found == m_ByName.end())
            return nullptr;
        Places_t& places = found->second;
        // Removed places are skipped for good. Nothing is ever put back in a removed place, so the
        // marker only moves forward and repeated lookups of one name do not rescan them.
        while (places.m_nFirst < places.m_Places.size() && m_Removed[places.m_Places[places.m_nFirst]])
            ++places.m_nFirst;
        if (places.m_nFirst == places.m_Places.size())
            return nullptr;
        nPlace = places.m_Places[places.m_nFirst];
        return GetValidElement(m_Entries[nPlace]);
    }

    // Takes a place that Find returned. The entry is only flagged, so the places of all other
    // entries stay valid.
    void Remove(int nPlace)
    {
        m_Removed[nPlace] = true;
        // The lowest removed place is where Apply starts to rewrite; the entries before it are
        // untouched.
        if (m_nFirstChanged > nPlace)
            m_nFirstChanged = nPlace;
    }

    void Append(const CDmElement* pElement)
    {
        // The list's own entries must be read first, or the new one would be given a place ahead
        // of them.
        Index();
        AddEntry(pElement->GetHandle(), pElement);
    }

    void Apply()
    {
        // Without changes the marker stands at the end of the entries, and in an index never read
        // both numbers are 0, so nothing is written. Appended entries lie past the marker and
        // therefore count as a change.
        if (m_nFirstChanged >= m_Entries.Count())
            return;
        // For entries A, B, C, D with B removed and X, Y appended, the marker is 1 and the array
        // is rewritten from index 1 with C, D, X, Y.
        CUtlVector<DmElementHandle_t> rest;
        for (int i = m_nFirstChanged; i < m_Entries.Count(); ++i)
        {
            if (!m_Removed[i])
                rest.AddToTail(m_Entries[i]);
        }
        SetElementArrayFrom(m_pControls, m_nFirstChanged, rest);
    }

private:
    // The places of one name in ascending order, with m_nFirst at the first one that may still be
    // listed.
    struct Places_t
    {
        std::vector<int> m_Places;
        size_t m_nFirst = 0;
    };

    // Read from the array when first asked, so a set whose entries are never looked up costs nothing.
    void Index()
    {
        if (m_bIndexed)
            return;
        m_bIndexed = true;
        CDmElementArrayConstRef<> controls(m_pControls);
        m_Entries.EnsureCapacity(controls.Count());
        for (int i = 0; i < controls.Count(); ++i)
            AddEntry(controls.GetHandle(i), GetValidElement(controls.GetHandle(i)));
        // Set after the entries are read, so that appending alone makes Apply write just the new
        // tail.
        m_nFirstChanged = m_Entries.Count();
    }

    void AddEntry(DmElementHandle_t hEntry, const CDmElement* pEntry)
    {
        // An entry that leads to no element gets a place but no name. It cannot be found, yet it
        // keeps the places equal to the array's indices and survives the rewrite.
        if (pEntry)
            m_ByName[pEntry->GetName()].m_Places.push_back(m_Entries.Count());
        m_Entries.AddToTail(hEntry);
        m_Removed.AddToTail(false);
    }

    CDmAttribute* m_pControls;
    bool m_bIndexed = false;
    CUtlVector<DmElementHandle_t> m_Entries;
    // Runs parallel to m_Entries, one flag per place.
    CUtlVector<bool> m_Removed;
    int m_nFirstChanged = 0;
    std::unordered_map<std::string, Places_t, KeyedTextHashNoCase, NoCaseEqual> m_ByName;
};

// A selection group and what it holds, pre-order. A group reached a second time (a cycle or a
// shared entry in a file) is converted once.
void ConvertSelectionGroup(CControlsByName& controlsByName, CDmElement* pRoot, CDmElement* pSelectionGroup,
                           CElementHandleSet& visited)
{
    // A selection still to be converted and the control group it goes into. An explicit stack
    // replaces recursion, so deep nesting in a file cannot exhaust the call stack.
    struct Pending_t
    {
        DmElementHandle_t m_hParent;
        DmElementHandle_t m_hSelection;
    };
    CUtlVector<Pending_t> stack;
    stack.AddToTail(Pending_t{pRoot->GetHandle(), pSelectionGroup->GetHandle()});
    while (!stack.IsEmpty())
    {
        const Pending_t pending = stack.Tail();
        stack.Remove(stack.Count() - 1);
        CDmElement* pParent = GetValidElement(pending.m_hParent);
        CDmElement* pSelection = GetValidElement(pending.m_hSelection);
        if (!pParent || !pSelection)
            continue;
        // A selection that is not a group merely names a control of the set. The control of that
        // name is listed in the parent group, and a name that matches nothing is dropped.
        if (!ReadBool(pSelection, "isGroup"))
        {
            int nPlace;
            CDmElement* pControl = controlsByName.Find(pSelection->GetName(), nPlace);
            CDmElementArrayRef<> controls(FindAttributeOfType(pParent, "controls", AT_ELEMENT_ARRAY));
            if (pControl && controls.IsValid())
                controls.AddToTail(pControl);
            continue;
        }
        // Tested after the plain names are dealt with, so that a name entry shared by several
        // groups is still added to each of them while a group is converted once.
        if (!visited.Insert(pending.m_hSelection))
            continue;
        CDmElement* pGroup = CreateControlGroup(pSelection->GetName(), pParent);
        if (!pGroup)
            continue;
        // Replaces the grey that CreateControlGroup set; selections without a colour keep it.
        if (const CDmAttribute* pColor = FindAttributeOfType(pSelection, "treeColor", AT_COLOR))
            SetTypedValue<Color>(pGroup, "groupColor", pColor->GetValue<Color>());
        CDmElementArrayConstRef<> entries(FindAttributeOfType(pSelection, "controls", AT_ELEMENT_ARRAY));
        // Pushed from last to first, so that they are popped in list order: A, B, C are pushed as
        // C, B, A. The new groups and their controls thus keep the order of the selection.
        for (int i = entries.Count() - 1; i >= 0; --i)
            stack.AddToTail(Pending_t{pGroup->GetHandle(), entries.GetHandle(i)});
    }
}

// A set's controls while the multilevel split takes each multilevel control out of the list and
// puts it in front, beside its companion. A control is taken out where a walk from the front would
// find it first; the list changes in one edit once the set is done, as one edit per control costs a
// pass over the list per control.
class CFrontedControls
{
public:
    // Takes a copy of the list and notes each place of every control, since a control may be
    // listed more than once.
    explicit CFrontedControls(CDmAttribute* pControls) : m_pControls(pControls)
    {
        CDmElementArrayConstRef<> controls(pControls);
        for (int i = 0; i < controls.Count(); ++i)
        {
            m_Listed.AddToTail(controls.GetHandle(i));
            m_ListedGone.AddToTail(false);
            m_Places[controls.GetHandle(i)].m_Listed.push_back(i);
        }
    }

    // Lets the caller tell by address whether a group's list is this very set's list.
    CDmAttribute* GetAttribute() const { return m_pControls; }

    // Whether any listing is left, either put in front or from the original list, with the
    // removals so far taken into account.
    bool Lists(DmElementHandle_t hControl) const
    {
        const auto found = m_Places.find(hControl);
        return found != m_Places.end() &&
               (!found->second.m_InFront.empty() || found->second.m_nFirstListed < found->second.m_Listed.size());
    }

    // The first listing of a control the list holds.
    void TakeOut(DmElementHandle_t hControl)
    {
        // Requires that Lists was true for the control; otherwise there is no place left to use
        // up.
        Places_t& places = m_Places[hControl];
        if (!places.m_InFront.empty())
        {
            // A pair put in front comes before all original entries, and the latest pair stands
            // first, so the last noted front place is the first one a walk would meet.
            m_FrontGone[places.m_InFront.back()] = true;
            places.m_InFront.pop_back();
        }
        else
        {
            m_ListedGone[places.m_Listed[places.m_nFirstListed++]] = true;
        }
        m_bChanged = true;
    }

    // Always adds two neighbouring entries, which Current depends on when it steps through m_Front
    // in twos.
    void PutInFront(DmElementHandle_t hControl, DmElementHandle_t hCompanion)
    {
        for (const DmElementHandle_t h : {hControl, hCompanion})
        {
            m_Places[h].m_InFront.push_back(m_Front.Count());
            m_Front.AddToTail(h);
            m_FrontGone.AddToTail(false);
        }
        m_bChanged = true;
    }

    // The list as it stands: the pairs put in front, the last first, then what was listed.
    CUtlVector<DmElementHandle_t> Current() const
    {
        CUtlVector<DmElementHandle_t> current;
        // After the pairs A, a and B, b the array holds A, a, B, b and is read back as B, b, A, a:
        // pairs in reverse, each pair in its own order. With nothing in front the index starts at
        // -2 and the loop does not run.
        for (int i = m_Front.Count() - 2; i >= 0; i -= 2)
        {
            for (const int k : {i, i + 1})
            {
                if (!m_FrontGone[k])
                    current.AddToTail(m_Front[k]);
            }
        }
        for (int i = 0; i < m_Listed.Count(); ++i)
        {
            if (!m_ListedGone[i])
                current.AddToTail(m_Listed[i]);
        }
        return current;
    }

    // Changes happen at the front, so the whole array is written, and a set without a split is not
    // touched.
    void Apply() const
    {
        if (m_bChanged)
            SetElementArrayFrom(m_pControls, 0, Current());
    }

private:
    struct Places_t
    {
        std::vector<int> m_Listed;   // where the list had it, first first
        size_t m_nFirstListed = 0;   // the first of those still there
        std::vector<int> m_InFront;  // where it was put in front, the front-most last
    };

    CDmAttribute* m_pControls;
    CUtlVector<DmElementHandle_t> m_Listed;
    // Entries are flagged and not erased, so the places noted in m_Places stay correct.
    CUtlVector<bool> m_ListedGone;
    CUtlVector<DmElementHandle_t> m_Front;
    CUtlVector<bool> m_FrontGone;
    std::unordered_map<DmElementHandle_t, Places_t> m_Places;
    bool m_bChanged = false;
};

// One multilevel control of a group: a companion control and a sub-group holding both. False when
// the control cannot be split; it then stays as it is.
bool SplitMultilevelControl(CFrontedControls& setControls, CDmElement* pGroup, CDmElement* pControl,
                            CDmElement* pChannel)
{
    // Checked before anything is created, and also what TakeOut requires. A control that its group
    // lists but the set does not is left alone.
    if (!setControls.Lists(pControl->GetHandle()))
        return false;
    // A control "smile" gets the companion "multi_smile". SplitMultilevelControls names a preset's
    // split value in the same way, so the preset keeps matching the companion.
    const ElementName_t name = FormatName("multi_%s", pControl->GetName());
    CDmElement* pCompanion = CreateMarkedElement("DmElement", name.m_Text, pControl->GetFileId(), pGroup->IsMarked());
    if (!pCompanion)
        return false;
    CDmElement* pSubGroup = CreateControlGroup(pControl->GetName(), pGroup);
    CDmElementArrayRef<> subControls(pSubGroup ? FindAttributeOfType(pSubGroup, "controls", AT_ELEMENT_ARRAY) : nullptr);
    if (!subControls.IsValid())
        return false;
    // Has to come before PutInFront: the other way round it would take out the listing just put in
    // front and leave the old one.
    setControls.TakeOut(pControl->GetHandle());
    // The companion carries the multilevel amount as its plain value. The control's own attributes
    // are still there at this point; the caller removes them after a successful split.
    SetTypedValue<float>(pCompanion, "value", pControl->GetValue<float>("multilevel"));
    SetTypedValue<float>(pCompanion, "defaultValue", pControl->GetValue<float>("defaultMultilevel"));
    SetElementValue(pCompanion, "channel", pChannel);
    setControls.PutInFront(pControl->GetHandle(), pCompanion->GetHandle());
    // The channel now writes through the companion's "value" instead of the control's
    // "multilevel", so existing animation follows the amount to its new place.
    SetElementValue(pChannel, "fromElement", pCompanion);
    SetStringValue(pChannel, "fromAttribute", "value");
    subControls.AddToTail(pControl);
    subControls.AddToTail(pCompanion);
    return true;
}

void SplitMultilevelControlsOfGroup(CFrontedControls& setControls, CDmElement* pGroup)
{
    CDmAttribute* pControls = FindAttributeOfType(pGroup, "controls", AT_ELEMENT_ARRAY);
    // A set that is its own root group walks its list as it stands; a split moves the control there.
    const bool bSetsOwn = pControls && pControls == setControls.GetAttribute();
    // Only a control group takes the sub-group the split makes: any other element (another set,
    // say) keeps the control in its list.
    const bool bGroupsOwn = !bSetsOwn && s_ControlGroupSymbol.IsTypeOf(pGroup);
    // The walk uses a copy, since for a set that is its own root group every split reorders the
    // list being read.
    CUtlVector<DmElementHandle_t> controls;
    if (bSetsOwn)
        controls = setControls.Current();
    else if (pControls)
        controls = CDmElementArrayConstRef<>(pControls).Get();
    // One flag per entry of the copy, in the same order, for the removal at the end.
    CUtlVector<bool> moved;
    for (const DmElementHandle_t hControl : controls)
    {
        CDmElement* pControl = GetValidElement(hControl);
        CDmElement* pChannel = pControl ? GetElementValue(pControl, "multilevelchannel") : nullptr;
        const bool bMultilevel = pChannel && ReadBool(pControl, "multi");
        // A control listed again in a later group has lost its channel attribute by then, so it is
        // not split a second time and stays in that group's list.
        moved.AddToTail(bMultilevel && SplitMultilevelControl(setControls, pGroup, pControl, pChannel));
        // A control that cannot be split keeps its multilevel attributes; the others go on.
        if (!pControl || (bMultilevel && !moved.Tail()))
            continue;
        for (const char* pName : {"multi", "multilevel", "defaultMultilevel", "multilevelchannel"})
            pControl->RemoveAttribute(pName);
    }
    if (bGroupsOwn)
    {
        int k = 0;
        // The flags are matched by counting, which needs one call per entry in list order and a
        // list unchanged since it was copied. That holds because a split adds to the group's
        // "children" and not to its "controls".
        RemoveEntriesWhere(pControls, [&](DmElementHandle_t) { return moved[k++]; });
    }
}

// Children before their parent's own controls, as groups nest; each group once.
void SplitMultilevelControlsInGroup(CFrontedControls& setControls, CDmElement* pRootGroup)
{
    // A group being walked and the index of the child to look at next.
    struct Frame_t
    {
        DmElementHandle_t m_hGroup;
        int m_nChild;
    };
    CElementHandleSet visited;
    CUtlVector<Frame_t> stack;
    stack.AddToTail(Frame_t{pRootGroup->GetHandle(), 0});
    // The root counts as visited from the start, so a child list that leads back to it does not
    // walk it again.
    visited.Insert(pRootGroup->GetHandle());
    while (!stack.IsEmpty())
    {
        Frame_t& frame = stack.Tail();
        CDmElement* pGroup = GetValidElement(frame.m_hGroup);
        if (!pGroup)
        {
            stack.Remove(stack.Count() - 1);
            continue;
        }
        CDmElementArrayConstRef<> children(FindAttributeOfType(pGroup, "children", AT_ELEMENT_ARRAY));
        if (frame.m_nChild < children.Count())
        {
            // The index moves on before the push, because pushing may move the stack's storage and
            // leave the frame reference invalid.
            const DmElementHandle_t hChild = children.GetHandle(frame.m_nChild++);
            if (GetValidElement(hChild) && visited.Insert(hChild))
                stack.AddToTail(Frame_t{hChild, 0});
            continue;
        }
        // A group leaves the stack before its controls are split. The sub-groups a split adds to
        // its "children" are therefore not walked, which is right since their controls are already
        // done.
        stack.Remove(stack.Count() - 1);
        SplitMultilevelControlsOfGroup(setControls, pGroup);
    }
    // One write for the whole tree, after the last group.
    setControls.Apply();
}
}  // namespace

// Replaces each transform control named by a selection entry with two halves and turns that entry
// into a group naming both. For "hand", the set loses "hand" and gains "hand - pos" and "hand -
// rot" at its end, and the entry "hand" lists those two names. A set lacking either array is left
// as it is and counts as converted.
bool SplitTransformControls(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> groups(FindAttributeOfType(pElement, "selectionGroups", AT_ELEMENT_ARRAY));
    CDmElementArrayRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    if (!groups.IsValid() || !controls.IsValid())
        return true;

    // First pass: the plain strings of every group become elements holding a name, so that the
    // second pass can turn single entries into groups.
    for (int i = 0; i < groups.Count(); ++i)
    {
        CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        if (!pGroup)
            continue;
        pGroup->RenameAttribute("selectedControls", "selectedControls2");
        CDmArrayConstRef<CUtlString> names(FindAttributeOfType(pGroup, "selectedControls2", AT_STRING_ARRAY));
        if (names.IsValid())
        {
            for (int k = 0; k < names.Count(); ++k)
            {
                CDmElement* pEntry = CreateMarkedElement("DmElement", names[k].Get(), pElement->GetFileId(),
                                                         pElement->IsMarked());
                if (!pEntry)
                    continue;
                SetTypedValue<bool>(pEntry, "isGroup", false);
                AppendElement(pGroup, "controls", pEntry);
            }
            pGroup->RemoveAttribute("selectedControls2");
        }
        // ConvertSelectionGroup tells groups from names by this flag, so it is set on groups that
        // had no string list too.
        SetTypedValue<bool>(pGroup, "isGroup", true);
    }

    // The entries every group has before the first split: a group whose "controls" is the set's own
    // (the set listed among its selection groups) would otherwise meet the halves appended there
    // and split them again, without end.
    CUtlVector<DmElementHandle_t> entries;
    for (int i = 0; i < groups.Count(); ++i)
    {
        const CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        CDmElementArrayConstRef<> groupEntries(pGroup ? FindAttributeOfType(pGroup, "controls", AT_ELEMENT_ARRAY)
                                                      : nullptr);
        for (int k = 0; k < groupEntries.Count(); ++k)
            entries.AddToTail(groupEntries.GetHandle(k));
    }
    // Made after the first pass, because a set listed among its own groups gains entries in its
    // "controls" there.
    CControlsByName controlsByName(controls.GetAttribute());
    for (const DmElementHandle_t hEntry : entries)
    {
        CDmElement* pEntry = GetValidElement(hEntry);
        if (!pEntry)
            continue;
        int nControl;
        CDmElement* pControl = controlsByName.Find(pEntry->GetName(), nControl);
        // An entry that names no control, or one without the transform flag, remains a plain name.
        if (!pControl || !ReadBool(pControl, "transform"))
            continue;
        SetTypedValue<bool>(pEntry, "isGroup", true);
        // An entry that is the set itself lists its names where the set lists its controls.
        const bool bIntoSet = FindOrAddTyped(pEntry, "controls", AT_ELEMENT_ARRAY) == controls.GetAttribute();

        CDmElement* pHalves[2] = {};
        for (int half = 0; half < 2; ++half)
        {
            pHalves[half] = MakeTransformHalf(pElement, pEntry, pControl, half == 0);
            if (!pHalves[half])
                continue;
            CDmElement* pName = CreateMarkedElement("DmElement", pHalves[half]->GetName(), pElement->GetFileId(),
                                                    pElement->IsMarked());
            if (!pName)
                continue;
            SetTypedValue<bool>(pName, "isGroup", false);
            // The set's own array must be changed through the index: a direct append would be lost
            // when Apply rewrites the end of the array.
            if (bIntoSet)
                controlsByName.Append(pName);
            else
                AppendElement(pEntry, "controls", pName);
        }
        // The old control is taken out once both halves have copied its values and taken over its
        // channels.
        controlsByName.Remove(nControl);
        for (CDmElement* pHalf : pHalves)
        {
            if (pHalf)
                controlsByName.Append(pHalf);
        }
    }
    controlsByName.Apply();
    return true;
}

// Gives every control flagged "transform" its own element type and drops attributes it no longer
// carries. The flag itself stays, so a control listed twice is simply handled again with the same
// result.
bool RetypeTransformControls(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    for (int i = 0; i < controls.Count(); ++i)
    {
        CDmElement* pControl = GetValidElement(controls.GetHandle(i));
        if (!pControl || !ReadBool(pControl, "transform"))
            continue;
        for (const char* pName : {"valueTransform", "valueDeltaRotation", "valuePivot", "pivotOffset", "refOrientation"})
            pControl->RemoveAttribute(pName);
        pControl->SetType("DmeTransformControl");
    }
    return true;
}

// Drops the flags that told control kinds apart, leaving each control with just the attributes of
// its kind. Unlike the other steps for controls, it fails when the set has no "controls" array.
bool RemoveComboFlags(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    if (!controls.IsValid())
        return false;
    for (int i = 0; i < controls.Count(); ++i)
    {
        CDmElement* pControl = GetValidElement(controls.GetHandle(i));
        if (!pControl)
            continue;
        // The presence of "combo" marks a control still to be converted, and its value then tells
        // two-sided controls from one-sided ones.
        if (pControl->FindAttribute("combo"))
        {
            if (ReadBool(pControl, "combo"))
            {
                // The two sides share one default from now on, their mean: 0.2 and 0.6 give 0.4.
                // It must be worked out before the side defaults are removed below.
                const float flDefault =
                    (pControl->GetValue<float>("defaultLeftValue") + pControl->GetValue<float>("defaultRightValue")) *
                    0.5f;
                SetTypedValue<float>(pControl, "defaultValue", flDefault);
                pControl->RemoveAttribute("value");
                pControl->RemoveAttribute("channel");
            }
            else
            {
                // A one-sided control keeps "value" and "channel" and loses the left and right
                // attributes.
                for (const char* pName : {"rightValue", "leftValue", "rightvaluechannel", "leftvaluechannel"})
                    pControl->RemoveAttribute(pName);
            }
            for (const char* pName : {"combo", "defaultLeftValue", "defaultRightValue"})
                pControl->RemoveAttribute(pName);
            continue;
        }
        // A control listed twice (by two sets, or twice in one list) is converted once: after the
        // first pass it has none of the flags, and a second would take a position or orientation
        // control's value and channel.
        if (!HasAnyAttribute(pControl, {"transform", "isPosition", "isOrientation"}))
            continue;
        // A position half keeps its position channel and value and loses the orientation pair
        // below; for an orientation half it is the reverse.
        if (!ReadBool(pControl, "isPosition"))
        {
            pControl->RemoveAttribute("position");
            pControl->RemoveAttribute("valuePosition");
        }
        if (!ReadBool(pControl, "isOrientation"))
        {
            pControl->RemoveAttribute("orientation");
            pControl->RemoveAttribute("valueOrientation");
        }
        for (const char* pName : {"transform", "isPosition", "isOrientation"})
            pControl->RemoveAttribute(pName);
    }
    return true;
}

// Builds a tree of control groups from the set's selection groups and then drops those. The root
// is created and stored before the groups are looked at, so a set without any still gets an empty
// root group.
bool ConvertSelectionGroupsToControlGroups(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElement* pRoot = CreateControlGroup("rootGroup", pElement);
    SetElementValue(pElement, "rootControlGroup", pRoot);
    // Looked up without a type so that two cases can be told apart: an attribute of another type
    // ends the step and stays, while a missing one simply means there are no groups.
    const CDmAttribute* pSelectionGroups = pElement->FindAttribute("selectionGroups");
    if (!pRoot || (pSelectionGroups && pSelectionGroups->GetType() != AT_ELEMENT_ARRAY))
        return true;

    CDmElementArrayConstRef<> groups(pSelectionGroups);
    CControlsByName controlsByName(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    // Shared by all top-level groups, so a group reachable from two of them is converted under the
    // first.
    CElementHandleSet visited;
    for (int i = 0; i < groups.Count(); ++i)
    {
        CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        if (!pGroup)
            continue;
        ConvertSelectionGroup(controlsByName, pRoot, pGroup, visited);
        DestroyWhenUnused(pGroup, false);
    }
    pElement->RemoveAttribute("selectionGroups");
    return true;
}

// Splits the multilevel amount off into companions, in the control lists of animation sets and in
// the values of presets. A set without "controls" fails, and one without a root group has nothing
// to walk.
bool SplitMultilevelControls(CDmElement* pElement)
{
    static CDmUpdateSymbol s_Preset("DmePreset");

    if (s_AnimationSetSymbol.IsTypeOf(pElement))
    {
        CDmAttribute* pControls = FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY);
        if (!pControls)
            return false;
        if (CDmElement* pRootGroup = GetElementValue(pElement, "rootControlGroup"))
        {
            CFrontedControls controls(pControls);
            SplitMultilevelControlsInGroup(controls, pRootGroup);
        }
        return true;
    }
    if (s_Preset.IsTypeOf(pElement))
    {
        CDmElementArrayRef<> values(FindAttributeOfType(pElement, "controlValues", AT_ELEMENT_ARRAY));
        for (int i = 0; i < values.Count(); ++i)
        {
            CDmElement* pValue = GetValidElement(values.GetHandle(i));
            // Only a float "multilevel" marks a value to split. It is removed afterwards, so a
            // value shared by several presets is split in the first one met.
            const CDmAttribute* pMultilevel = pValue ? FindAttributeOfType(pValue, "multilevel", AT_FLOAT) : nullptr;
            if (!pMultilevel)
                continue;
            const ElementName_t name = FormatName("multi_%s", pValue->GetName());
            CDmElement* pCompanion =
                CreateMarkedElement("DmElement", name.m_Text, pValue->GetFileId(), pElement->IsMarked());
            if (!pCompanion)
                continue;
            // The amount is read through the attribute, so this has to come before the attribute
            // is removed below.
            SetTypedValue<float>(pCompanion, "value", pMultilevel->GetValue<float>());
            // The companion goes right behind its value, and the extra step of i passes over it:
            // with a, b and a split, the list is a, multi_a, b and the next value looked at is b.
            values.InsertBefore(i + 1, pCompanion);
            ++i;
            pValue->RemoveAttribute("multilevel");
        }
    }
    return true;
}

// Hands the display sets of an animation-set group down to the animation sets whose controls use
// them. If sets A, B and C use the same one, A keeps the original while B and C each get a copy,
// so none is shared between sets. One that no set uses is not handed on.
bool SplitSharedDisplaySets(CDmElement* pElement)
{
    static CDmUpdateSymbol s_AnimationSetGroup("DmeAnimationSetGroup");
    if (!s_AnimationSetGroup.IsTypeOf(pElement))
        return true;

    CDmElementArrayConstRef<> displaySets(FindAttributeOfType(pElement, "displaySets", AT_ELEMENT_ARRAY));
    for (int i = 0; i < displaySets.Count(); ++i)
    {
        CDmElement* pDisplaySet = GetValidElement(displaySets.GetHandle(i));
        if (!pDisplaySet)
            continue;
        // The users are found backwards: first the controls that refer to the display set, then
        // the animation sets that list those controls.
        CUtlVector<CDmElement*> controls;
        FindReferringElements(controls, pDisplaySet, "displaySet", true);
        CUtlVector<CDmElement*> sets;
        for (CDmElement* pControl : controls)
        {
            CUtlVector<CDmElement*> owners;
            FindReferringElements(owners, pControl, "controls", true);
            for (CDmElement* pOwner : owners)
            {
                // A set with several controls on the same display set must be noted once, or it
                // would be given one copy per control.
                if (s_AnimationSetSymbol.IsTypeOf(pOwner) && !sets.HasElement(pOwner))
                    sets.AddToTail(pOwner);
            }
        }
        for (int n = 0; n < sets.Count(); ++n)
        {
            CDmElement* pSet = sets[n];
            CDmElement* pUsed = pDisplaySet;
            if (n > 0)
            {
                pUsed = pDisplaySet->Copy(TD_SHALLOW);
                if (!pUsed)
                    continue;
                pUsed->SetMarkedRecursive(pElement->IsMarked(), TD_SHALLOW);
                CDmElementArrayConstRef<> setControls(FindAttributeOfType(pSet, "controls", AT_ELEMENT_ARRAY));
                for (int k = 0; k < setControls.Count(); ++k)
                {
                    CDmElement* pControl = GetValidElement(setControls.GetHandle(k));
                    // The test is against the original, so controls with another display set are
                    // left alone, and a control shared with an earlier set keeps the copy it was
                    // given there.
                    if (pControl && GetElementValue(pControl, "displaySet") == pDisplaySet)
                        SetElementValue(pControl, "displaySet", pUsed);
                }
            }
            CDmElementArrayRef<> setDisplaySets = FindOrAddAnyElementArray(pSet, "displaySets");
            if (setDisplaySets.IsValid())
                setDisplaySets.AddToTail(pUsed);
        }
    }
    // Removed last, because the loop reads the display sets from this attribute.
    pElement->RemoveAttribute("displaySets");
    return true;
}
