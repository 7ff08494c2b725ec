// The upgrade steps of animation-set controls: transform controls split and typed, combo flags
// removed, selection groups turned into control groups, multilevel controls split and shared
// display sets copied.
#include "foundation/strtools.h"
#include "foundation/utlhash.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
CDmUpdateSymbol s_AnimationSetSymbol("DmeAnimationSet");
CDmUpdateSymbol s_ControlGroupSymbol("DmeControlGroup");

// Names are formatted into at most 255 characters.
struct ElementName_t
{
    char m_Text[256];
};

ElementName_t FormatName(const char* pFormat, const char* pName, const char* pSuffix = nullptr)
{
    ElementName_t name;
    if (pSuffix)
        K_FormatString(name.m_Text, sizeof(name.m_Text), pFormat, pName, pSuffix);
    else
        K_FormatString(name.m_Text, sizeof(name.m_Text), pFormat, pName);
    return name;
}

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
    const ElementName_t name = FormatName("%s - %s", pEntry->GetName(), bPosition ? "pos" : "rot");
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
    if (CDmElement* pChannel = GetElementValue(pControl, pChannelName))
    {
        SetElementValue(pHalf, pChannelName, pChannel);
        SetElementValue(pChannel, "fromElement", pHalf);
    }
    return pHalf;
}

CDmElement* CreateControlGroup(const char* pName, CDmElement* pParent)
{
    CDmElement* pGroup = CreateMarkedElement("DmeControlGroup", pName, pParent->GetFileId(), pParent->IsMarked());
    if (!pGroup)
        return nullptr;
    FindOrAddTyped(pGroup, "children", AT_ELEMENT_ARRAY);
    FindOrAddTyped(pGroup, "controls", AT_ELEMENT_ARRAY);
    SetTypedValue<Color>(pGroup, "groupColor", Color(200, 200, 200, 255));
    SetTypedValue<Color>(pGroup, "controlColor", Color(200, 200, 200, 255));
    if (s_ControlGroupSymbol.IsTypeOf(pParent))
    {
        CDmElementArrayRef<> children(FindOrAddTyped(pParent, "children", AT_ELEMENT_ARRAY));
        if (children.IsValid())
            children.AddToTail(pGroup);
    }
    return pGroup;
}

CDmElement* FindControlByName(const CDmElement* pAnimationSet, const char* pName)
{
    int nIndex;
    return FindElementByName(CDmElementArrayConstRef<>(FindAttributeOfType(pAnimationSet, "controls", AT_ELEMENT_ARRAY)),
                             pName, nIndex);
}

// A selection group and what it holds, pre-order. A group reached a second time (a cycle or a
// shared entry in a file) is converted once.
void ConvertSelectionGroup(CDmElement* pAnimationSet, CDmElement* pRoot, CDmElement* pSelectionGroup,
                           CUtlMaskedHash& visited)
{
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
        if (!ReadBool(pSelection, "isGroup"))
        {
            CDmElement* pControl = FindControlByName(pAnimationSet, pSelection->GetName());
            CDmElementArrayRef<> controls(FindAttributeOfType(pParent, "controls", AT_ELEMENT_ARRAY));
            if (pControl && controls.IsValid())
                controls.AddToTail(pControl);
            continue;
        }
        if (visited.Find(pending.m_hSelection))
            continue;
        visited.Insert(pending.m_hSelection, 0);
        CDmElement* pGroup = CreateControlGroup(pSelection->GetName(), pParent);
        if (!pGroup)
            continue;
        if (const CDmAttribute* pColor = FindAttributeOfType(pSelection, "treeColor", AT_COLOR))
            SetTypedValue<Color>(pGroup, "groupColor", pColor->GetValue<Color>());
        CDmElementArrayConstRef<> entries(FindAttributeOfType(pSelection, "controls", AT_ELEMENT_ARRAY));
        for (int i = entries.Count() - 1; i >= 0; --i)
            stack.AddToTail(Pending_t{pGroup->GetHandle(), entries.GetHandle(i)});
    }
}

// One multilevel control of a group: a companion control and a sub-group holding both. False when
// the control cannot be split; it then stays as it is.
bool SplitMultilevelControl(CDmElementArrayRef<>& setControls, CDmElement* pGroup, CDmElement* pControl,
                            CDmElement* pChannel)
{
    const int nIndex = setControls.Find(pControl);
    if (nIndex < 0)
        return false;
    const ElementName_t name = FormatName("multi_%s", pControl->GetName());
    CDmElement* pCompanion = CreateMarkedElement("DmElement", name.m_Text, pControl->GetFileId(), pGroup->IsMarked());
    if (!pCompanion)
        return false;
    CDmElement* pSubGroup = CreateControlGroup(pControl->GetName(), pGroup);
    CDmElementArrayRef<> subControls(pSubGroup ? FindAttributeOfType(pSubGroup, "controls", AT_ELEMENT_ARRAY) : nullptr);
    if (!subControls.IsValid())
        return false;
    SetTypedValue<float>(pCompanion, "value", pControl->GetValue<float>("multilevel"));
    SetTypedValue<float>(pCompanion, "defaultValue", pControl->GetValue<float>("defaultMultilevel"));
    SetElementValue(pCompanion, "channel", pChannel);
    setControls.Remove(nIndex);
    setControls.InsertBefore(0, pControl);
    setControls.InsertBefore(1, pCompanion);
    SetElementValue(pChannel, "fromElement", pCompanion);
    SetStringValue(pChannel, "fromAttribute", "value");
    subControls.AddToTail(pControl);
    subControls.AddToTail(pCompanion);
    return true;
}

void SplitMultilevelControlsOfGroup(CDmElementArrayRef<>& setControls, CDmElement* pGroup)
{
    CDmElementArrayRef<> controls(FindAttributeOfType(pGroup, "controls", AT_ELEMENT_ARRAY));
    // An animation set that is its own root group: the split already moved the control to the
    // front of this same array, beside its companion, so it stays and the walk skips both.
    const bool bSetsOwn = controls.GetAttribute() == setControls.GetAttribute();
    for (int k = 0; k < controls.Count();)
    {
        CDmElement* pControl = GetValidElement(controls.GetHandle(k));
        if (!pControl)
        {
            ++k;
            continue;
        }
        bool bMoved = false;
        CDmElement* pChannel = GetElementValue(pControl, "multilevelchannel");
        if (ReadBool(pControl, "multi") && pChannel)
        {
            // A control that cannot be split keeps its multilevel attributes; the others go on.
            if (!SplitMultilevelControl(setControls, pGroup, pControl, pChannel))
            {
                ++k;
                continue;
            }
            if (bSetsOwn)
                k += 2;  // the slot at k went and two came in front: the next entry is two on
            else
                controls.Remove(k);
            bMoved = true;
        }
        for (const char* pName : {"multi", "multilevel", "defaultMultilevel", "multilevelchannel"})
            pControl->RemoveAttribute(pName);
        if (!bMoved)
            ++k;
    }
}

// Children before their parent's own controls, as groups nest; each group once.
void SplitMultilevelControlsInGroup(CDmElementArrayRef<>& setControls, CDmElement* pRootGroup)
{
    struct Frame_t
    {
        DmElementHandle_t m_hGroup;
        int m_nChild;
    };
    CUtlMaskedHash visited;
    visited.Init(256);
    CUtlVector<Frame_t> stack;
    stack.AddToTail(Frame_t{pRootGroup->GetHandle(), 0});
    visited.Insert(pRootGroup->GetHandle(), 0);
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
            const DmElementHandle_t hChild = children.GetHandle(frame.m_nChild++);
            if (GetValidElement(hChild) && !visited.Find(hChild))
            {
                visited.Insert(hChild, 0);
                stack.AddToTail(Frame_t{hChild, 0});
            }
            continue;
        }
        stack.Remove(stack.Count() - 1);
        SplitMultilevelControlsOfGroup(setControls, pGroup);
    }
}
}  // namespace

bool SplitTransformControls(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> groups(FindAttributeOfType(pElement, "selectionGroups", AT_ELEMENT_ARRAY));
    CDmElementArrayRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    if (!groups.IsValid() || !controls.IsValid())
        return true;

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
    for (const DmElementHandle_t hEntry : entries)
    {
        CDmElement* pEntry = GetValidElement(hEntry);
        if (!pEntry)
            continue;
        int nControl;
        CDmElement* pControl = FindElementByName(controls, pEntry->GetName(), nControl);
        if (!pControl || !ReadBool(pControl, "transform"))
            continue;
        SetTypedValue<bool>(pEntry, "isGroup", true);
        FindOrAddTyped(pEntry, "controls", AT_ELEMENT_ARRAY);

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
            AppendElement(pEntry, "controls", pName);
        }
        controls.Remove(nControl);
        for (CDmElement* pHalf : pHalves)
        {
            if (pHalf)
                controls.AddToTail(pHalf);
        }
    }
    return true;
}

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
        if (pControl->FindAttribute("combo"))
        {
            if (ReadBool(pControl, "combo"))
            {
                const float flDefault =
                    (pControl->GetValue<float>("defaultLeftValue") + pControl->GetValue<float>("defaultRightValue")) *
                    0.5f;
                SetTypedValue<float>(pControl, "defaultValue", flDefault);
                pControl->RemoveAttribute("value");
                pControl->RemoveAttribute("channel");
            }
            else
            {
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

bool ConvertSelectionGroupsToControlGroups(CDmElement* pElement)
{
    if (!s_AnimationSetSymbol.IsTypeOf(pElement))
        return true;
    CDmElement* pRoot = CreateControlGroup("rootGroup", pElement);
    SetElementValue(pElement, "rootControlGroup", pRoot);
    const CDmAttribute* pSelectionGroups = pElement->FindAttribute("selectionGroups");
    if (!pRoot || (pSelectionGroups && pSelectionGroups->GetType() != AT_ELEMENT_ARRAY))
        return true;

    CDmElementArrayConstRef<> groups(pSelectionGroups);
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    // A "selection group" that is the set itself, one of its controls or an element above the set
    // (listed by a damaged file) is still in use: only true selection groups are destroyed.
    CUtlMaskedHash inUse;
    inUse.Init(64);
    if (groups.Count() > 0)
        CollectAncestors(pElement, inUse);
    CUtlMaskedHash visited;
    visited.Init(256);
    for (int i = 0; i < groups.Count(); ++i)
    {
        CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        if (!pGroup)
            continue;
        ConvertSelectionGroup(pElement, pRoot, pGroup, visited);
        if (!inUse.Find(pGroup->GetHandle()) && controls.Find(pGroup) < 0)
            g_pDataModel->DestroyElement(pGroup->GetHandle());
    }
    pElement->RemoveAttribute("selectionGroups");
    return true;
}

bool SplitMultilevelControls(CDmElement* pElement)
{
    static CDmUpdateSymbol s_Preset("DmePreset");

    if (s_AnimationSetSymbol.IsTypeOf(pElement))
    {
        CDmElementArrayRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
        if (!controls.IsValid())
            return false;
        if (CDmElement* pRootGroup = GetElementValue(pElement, "rootControlGroup"))
            SplitMultilevelControlsInGroup(controls, pRootGroup);
        return true;
    }
    if (s_Preset.IsTypeOf(pElement))
    {
        CDmElementArrayRef<> values(FindAttributeOfType(pElement, "controlValues", AT_ELEMENT_ARRAY));
        for (int i = 0; i < values.Count(); ++i)
        {
            CDmElement* pValue = GetValidElement(values.GetHandle(i));
            const CDmAttribute* pMultilevel = pValue ? FindAttributeOfType(pValue, "multilevel", AT_FLOAT) : nullptr;
            if (!pMultilevel)
                continue;
            const ElementName_t name = FormatName("multi_%s", pValue->GetName());
            CDmElement* pCompanion =
                CreateMarkedElement("DmElement", name.m_Text, pValue->GetFileId(), pElement->IsMarked());
            if (!pCompanion)
                continue;
            SetTypedValue<float>(pCompanion, "value", pMultilevel->GetValue<float>());
            values.InsertBefore(i + 1, pCompanion);
            ++i;
            pValue->RemoveAttribute("multilevel");
        }
    }
    return true;
}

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
        CUtlVector<CDmElement*> controls;
        FindReferringElements(controls, pDisplaySet, "displaySet", true);
        CUtlVector<CDmElement*> sets;
        for (CDmElement* pControl : controls)
        {
            CUtlVector<CDmElement*> owners;
            FindReferringElements(owners, pControl, "controls", true);
            for (CDmElement* pOwner : owners)
            {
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
                    if (pControl && GetElementValue(pControl, "displaySet") == pDisplaySet)
                        SetElementValue(pControl, "displaySet", pUsed);
                }
            }
            CDmElementArrayRef<> setDisplaySets = FindOrAddAnyElementArray(pSet, "displaySets");
            if (setDisplaySets.IsValid())
                setDisplaySets.AddToTail(pUsed);
        }
    }
    pElement->RemoveAttribute("displaySets");
    return true;
}
