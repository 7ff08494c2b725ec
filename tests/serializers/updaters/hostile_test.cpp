// Old files made hostile by a generator from a fixed seed: the structure of a movie file of a random
// version (or a legacy one), then elements put where the upgrade steps look (the root, ancestors,
// shared and repeated entries, cycles, elements in the wrong role) and attributes of the wrong type.
// Whatever a file holds, the upgrade must not lose what it does not convert.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/datamodelenvironment.h"
#include "tests/logcapture.h"
#include "tests/serializers/updaters/updatertest.h"

namespace
{
// A small generator of its own, so the files stay the same on every standard library.
class CRandom
{
public:
    explicit CRandom(uint64_t nSeed) : m_nState(nSeed) {}
    uint32_t Next()
    {
        // A linear congruential step; the unsigned product wraps modulo 2^64 by definition, so no
        // overflow handling is needed.
        m_nState = m_nState * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so only the top 31 are
        // handed out.
        return uint32_t(m_nState >> 33);
    }
    // A value from 0 to n - 1. For n of zero or less it gives 0 and draws nothing, so the sequence
    // does not move on.
    int Below(int n) { return n > 0 ? int(Next() % uint32_t(n)) : 0; }
    // Draws once: Chance(0) is false for every draw and Chance(100) true, since Below(100) stays
    // within 0 to 99.
    bool Chance(int nPercent) { return Below(100) < nPercent; }
    template <class T>
    T& Pick(std::vector<T>& items)
    {
        // The list must not be empty: Below(0) gives 0, which would index past the end. Callers
        // check first or use a list that is known to be filled.
        return items[size_t(Below(int(items.size())))];
    }

private:
    uint64_t m_nState;
};

// Every element a tree reaches now, each once.
std::vector<CDmElement*> Reached(CDmElement* pRoot)
{
    CUtlVector<CDmElement*> reached;
    CollectReachableElements(pRoot, reached);
    return std::vector<CDmElement*>(reached.begin(), reached.end());
}

std::vector<DmElementHandle_t> Handles(const CDmElement* pOwner, const char* pName)
{
    // Handles are kept instead of pointers because they can still be compared and looked up after
    // their element is destroyed. Repeated and invalid entries stay in, in list order. Expect
    // calls this for elements without the attribute and relies on getting an empty list.
    CDmElementArrayConstRef<> array(pOwner->FindAttribute(pName));
    std::vector<DmElementHandle_t> handles;
    for (int i = 0; i < array.Count(); ++i)
        handles.push_back(array.GetHandle(i));
    return handles;
}

// The test points m_pFile at a fresh File_t, builds a well-formed tree with MakeMovie or
// MakeLegacy, then lets MakeHostile damage it. The builders record elements by role on the way, so
// that the damage can be aimed at the places a step reads.
class Hostile : public UpdaterTest
{
protected:
    // One generated file: a tree, its root, and what the checks need to know of it.
    struct File_t
    {
        CDmElement* m_pRoot = nullptr;
        int m_nVersion = 0;        // the movie format version, or the legacy version
        bool m_bLegacy = false;
        // Everything created through Make, whether or not the root reaches it.
        std::vector<CDmElement*> m_Elements;
        // Elements by role. Which lists are filled depends on the version; a legacy file, for
        // instance, leaves the channels and groups empty.
        std::vector<CDmElement*> m_Sets, m_StereoControls, m_Logs, m_Layers, m_Channels, m_ControlGroups;
        std::vector<CDmElement*> m_PresetGroups, m_SelectionGroups, m_SetGroups, m_Clips;
        // What the steps take out of their places: channels, layers, operators, groups, remaps.
        std::vector<CDmElement*> m_Sources;
    };

    CDmElement* Make(const char* pType, const char* pName)
    {
        CDmElement* p = E(pType, pName);
        // Elements have to be created here rather than with E, or MakeHostile and the "hold" lists
        // could not pick them.
        m_pFile->m_Elements.push_back(p);
        return p;
    }
    // Appended, or with bFirst put in the first slot; nothing when the attribute has another type.
    static void Append(CDmElement* pOwner, const char* pName, const CDmElement* pEntry, bool bFirst = false)
    {
        CDmElementArrayRef<> array(FindOrAddTyped(pOwner, pName, AT_ELEMENT_ARRAY));
        // The first slot is overwritten, not shifted, so the entry that was there drops out of the
        // list. With an empty list bFirst has no effect and the entry is added at the tail.
        if (bFirst && array.Count() > 0)
            array.Set(0, pEntry ? pEntry->GetHandle() : DMELEMENT_HANDLE_INVALID);
        else if (array.IsValid())
            array.AddToTail(pEntry);
    }

    CDmElement* Channel(const char* pName, std::initializer_list<int> times, std::initializer_list<float> values)
    {
        CDmElement* pChannel = Make("DmeChannel", pName);
        CDmElement* pLog = Make("DmeFloatLog", "log");
        CDmElement* pLayer = Make("DmeFloatLogLayer", "layer");
        SetArray<int>(pLayer, "times", times);
        SetArray<float>(pLayer, "values", values);
        Arr(pLog, "layers", {pLayer});
        Ref(pChannel, "log", pLog);
        // Each call adds exactly one channel, one log and one layer. MakeControls relies on that
        // when it finds layers by counting back from the end.
        m_pFile->m_Channels.push_back(pChannel);
        m_pFile->m_Logs.push_back(pLog);
        m_pFile->m_Layers.push_back(pLayer);
        return pChannel;
    }

    // The controls of one set as a file of the version holds them, with their channels in the
    // channels clip.
    void MakeControls(CDmElement* pSet, CDmElement* pChannelsClip, int v)
    {
        File_t& f = *m_pFile;
        // Up to version 3 a two-sided control is a value and a balance. Their channels feed the
        // calculator operator, from which the left and right channels read.
        if (v <= 3)
        {
            CDmElement* pSmile = Make("DmElement", "smile");
            Set<bool>(pSmile, "combo", true);
            Set<float>(pSmile, "value", 0.75f);
            Set<float>(pSmile, "balance", 0.25f);
            Set<float>(pSmile, "defaultValue", 0.5f);
            Set<float>(pSmile, "defaultBalance", 0.5f);
            CDmElement* pCalc = Make("DmeBalanceToStereoCalculatorOperator", "calc");
            CDmElement* pValue = Channel("value", {0, 100}, {0, 1});
            Ref(pValue, "toElement", pCalc);
            CDmElement* pBalance = Channel("balance", {50}, {0.5f});
            CDmElement* pLeft = Channel("left", {}, {});
            Ref(pLeft, "fromElement", pCalc);
            SetStringValue(pLeft, "fromAttribute", "result_left");
            CDmElement* pRight = Channel("right", {}, {});
            Ref(pRight, "fromElement", pCalc);
            SetStringValue(pRight, "fromAttribute", "result_right");
            Ref(pSmile, "valuechannel", pValue);
            Ref(pSmile, "balancechannel", pBalance);
            // The channels were made in the order value, balance, left, right, so counting back
            // from the end the layers are right 1, left 2, balance 3 and value 4. Offsets 3 and 4
            // are the layers of the two channels that go away; another Channel call added above
            // would shift them.
            f.m_Sources.insert(f.m_Sources.end(), {pCalc, pValue, pBalance, f.m_Layers[f.m_Layers.size() - 3],
                                                   f.m_Layers[f.m_Layers.size() - 4]});
            // The two channels to be taken out stand between the two that stay, so their removal
            // has to leave neighbours on both sides in the list.
            for (CDmElement* p : {pLeft, pValue, pBalance, pRight})
                Append(pChannelsClip, "channels", p);
            // The second operator is not among the sources: it shares a list with one that a step
            // takes out.
            Arr(pSet, "operators", {pCalc, Make("DmeOperator", "other operator")});
            Append(pSet, "controls", pSmile);
            f.m_StereoControls.push_back(pSmile);
        }
        else if (v <= 10)
        {
            // Versions 4 to 10 hold the control already split in left and right values but still
            // flagged "combo". It is not recorded as a stereo control, having no value and balance
            // to convert. From version 11 on the set has no such control.
            CDmElement* pSmile = Make("DmElement", "smile");
            Set<bool>(pSmile, "combo", true);
            for (const char* pName : {"leftValue", "rightValue", "defaultLeftValue", "defaultRightValue"})
                Set<float>(pSmile, pName, 0.5f);
            Append(pSet, "controls", pSmile);
        }
        // A plain control, present in each version, so a set has at least this one and the head.
        CDmElement* pJaw = Make("DmElement", "jaw");
        Set<float>(pJaw, "value", 0.25f);
        Append(pSet, "controls", pJaw);
        CDmElement* pHead = Make(v <= 6 ? "DmElement" : "DmeTransformControl", "head");
        // Expect reads this flag to leave the control out of those that must stay listed.
        Set<bool>(pHead, "transform", true);
        Set<Vector>(pHead, "valuePosition", Vector(1, 2, 3));
        CDmElement* pPosition = Channel("head position", {0}, {0});
        // Control and channel refer to each other, so even an undamaged file contains a cycle.
        Ref(pPosition, "fromElement", pHead);
        Ref(pHead, "position", pPosition);
        Append(pSet, "controls", pHead);
        // Multilevel controls last until version 9, while MakeGroups writes control groups from
        // version 9 on. That is the one version with both.
        if (v <= 9)
        {
            CDmElement* pLid = Make("DmElement", "lid");
            Set<bool>(pLid, "multi", true);
            Set<float>(pLid, "multilevel", 0.5f);
            Ref(pLid, "multilevelchannel", Channel("lid multilevel", {0}, {0.5f}));
            Append(pSet, "controls", pLid);
        }
    }

    // Selection groups up to version 8, control groups after.
    void MakeGroups(CDmElement* pSet, int v)
    {
        File_t& f = *m_pFile;
        // Up to version 2 a group lists its controls as plain strings; versions 3 to 8 use nested
        // elements flagged "isGroup". The control names are spelled "JAW" or "Jaw" where the
        // control is "jaw", and "nothing" names no control at all.
        if (v <= 8)
        {
            CDmElement* pFace = Make("DmElement", "face");
            // In files up to version 2 this element hangs on nothing, but it is still recorded and
            // may be picked as damage.
            CDmElement* pInner = Make("DmElement", "inner");
            if (v <= 2)
            {
                CDmArrayRef<CUtlString> names(FindOrAddTyped(pFace, "selectedControls", AT_STRING_ARRAY));
                for (const char* pName : {"JAW", "head", "lid"})
                    names.AddToTail(CUtlString(pName));
            }
            else
            {
                Set<bool>(pFace, "isGroup", true);
                Set<bool>(pInner, "isGroup", true);
                for (const char* pName : {"Jaw", "head", "lid", "nothing"})
                {
                    CDmElement* pEntry = Make("DmElement", pName);
                    Set<bool>(pEntry, "isGroup", false);
                    Append(pInner, "controls", pEntry);
                }
                Append(pFace, "controls", pInner);
            }
            Arr(pSet, "selectionGroups", {pFace});
            f.m_SelectionGroups.insert(f.m_SelectionGroups.end(), {pFace, pInner});
            f.m_Sources.push_back(pFace);
        }
        else
        {
            CDmElement* pRootGroup = Make("DmeControlGroup", "rootGroup");
            CDmElement* pChild = Make("DmeControlGroup", "child");
            Arr(pRootGroup, "children", {pChild});
            Arr(pRootGroup, "controls", {});
            Arr(pChild, "children", {});
            // Reads the controls that MakeControls added, so that has to run first. The group
            // lists the same elements as the set: each control is shared by two lists.
            CDmElementArrayConstRef<> controls(pSet->FindAttribute("controls"));
            for (int i = 0; i < controls.Count(); ++i)
                Append(pChild, "controls", controls.Element(i));
            Ref(pSet, "rootControlGroup", pRootGroup);
            f.m_ControlGroups.insert(f.m_ControlGroups.end(), {pRootGroup, pChild});
        }
        CDmElement* pPresets = Make("DmePresetGroup", "presets");
        CDmElement* pPreset = Make("DmePreset", "preset");
        CDmElement* pValue = Make("DmElement", "JawV");
        Set<float>(pValue, "value", 1);
        if (v <= 3)
            Set<float>(pValue, "balance", 0);
        if (v <= 9)
            Set<float>(pValue, "multilevel", 0.5f);
        Arr(pPreset, "controlValues", {pValue});
        Arr(pPresets, "presets", {pPreset});
        // The remap exists up to version 4 and is a source, so the damage may put it in other
        // places as well.
        if (v <= 4)
        {
            Ref(pPresets, "presetRemap", Make("DmElement", "remap"));
            f.m_Sources.push_back(GetElementValue(pPresets, "presetRemap"));
        }
        Arr(pSet, "presetGroups", {pPresets});
        f.m_PresetGroups.push_back(pPresets);
    }

    // The structure of a movie file of the version: a session holding a film clip with its sets,
    // bookmarks and channels, a model with a joint, a combination operator and a light.
    void MakeMovie(int v)
    {
        File_t& f = *m_pFile;
        CDmElement* pRoot = Make("DmElement", "session");
        f.m_pRoot = pRoot;
        CDmElement* pClip = Make("DmeFilmClip", "clip");
        Ref(pRoot, "clip", pClip);
        f.m_Clips.push_back(pClip);
        CDmElement* pChannelsClip = Make("DmeChannelsClip", "channels");
        Arr(pChannelsClip, "channels", {});
        Ref(pClip, "channelsClip", pChannelsClip);
        CDmElement* pMarks[] = {Make("DmeBookmark", "mark"), Make("DmeBookmark", "mark2")};
        // Up to version 12 the clip lists both bookmarks. In versions 5 to 12 each set group lists
        // the first one too, so a bookmark is reached by more than one path.
        if (v <= 12)
            Arr(pClip, "bookmarks", {pMarks[0], pMarks[1]});
        else
            Arr(pRoot, "marks", {pMarks[0], pMarks[1]});

        // One to three sets. With three, the last two are both named "other", so names do not
        // identify a set.
        const int nSets = 1 + Rnd().Below(3);
        for (int i = 0; i < nSets; ++i)
        {
            CDmElement* pSet = Make("DmeAnimationSet", i == 0 ? "set" : "other");
            Arr(pSet, "controls", {});
            // The controls come before the groups, which read them.
            MakeControls(pSet, pChannelsClip, v);
            MakeGroups(pSet, v);
            f.m_Sets.push_back(pSet);
            // A set the film clip does not list, and controls two sets share.
            if (i > 0 && Rnd().Chance(25))
            {
                Append(pRoot, "sets", pSet);
                continue;
            }
            if (i > 0 && Rnd().Chance(50))
            {
                CDmElementArrayConstRef<> first(f.m_Sets[0]->FindAttribute("controls"));
                // Any control of the first set: with four controls the index runs from 3 - 0 down
                // to 3 - 3 = 0. The list is not empty, as each set has its jaw and head.
                Append(pSet, "controls", first.Element(first.Count() - 1 - Rnd().Below(first.Count())));
                // Its root group another set, which lists a control of its own.
                if (Rnd().Chance(50))
                    Ref(f.m_Sets[0], "rootControlGroup", pSet);
            }
            // The film clip lists its sets directly up to version 4 and again from version 13. In
            // versions 5 to 12 they sit in groups, which the upgrade takes apart; Expect therefore
            // gathers the sets of both forms.
            if (v <= 4 || v >= 13)
            {
                Append(pClip, "animationSets", pSet);
                continue;
            }
            CDmElement* pGroup = Make("DmeAnimationSetGroup", pSet->GetName());
            Arr(pGroup, "animationSets", {pSet});
            Arr(pGroup, "children", {});
            if (v <= 12)
                Arr(pGroup, "bookmarks", {pMarks[0]});
            if (v <= 11)
                Arr(pGroup, "displaySets", {Make("DmElement", "display")});
            Append(pClip, "animationSetGroups", pGroup);
            f.m_SetGroups.push_back(pGroup);
            f.m_Sources.push_back(pGroup);
        }

        CDmElement* pModel = Make("DmeModel", "model");
        CDmElement* pJoint = Make("DmeJoint", "joint");
        CDmElement* pJointTransform = Make("DmeTransform", "joint transform");
        Ref(pJoint, "transform", pJointTransform);
        Arr(pModel, "children", {pJoint});
        // Up to version 7 the model lists the joints' transforms, later the joints themselves.
        if (v <= 7)
            Arr(pModel, "jointTransforms", {pJointTransform});
        else
            Arr(pModel, "jointList", {pJoint});
        Ref(pRoot, "model", pModel);

        CDmElement* pCombination = Make("DmeCombinationOperator", "combination");
        CDmElement* pInput = Make("DmElement", "input");
        Set<bool>(pInput, "stereo", true);
        CDmArrayRef<CUtlString>(FindOrAddTyped(pInput, "rawControlNames", AT_STRING_ARRAY)).AddToTail(CUtlString("a"));
        Arr(pCombination, "controls", {pInput});
        SetArray<Vector>(pCombination, "controlValues", {Vector(1, 0.25f, 0)});
        SetArray<Vector>(pCombination, "controlValuesLagged", {Vector(1, 0.25f, 0)});
        Ref(pRoot, "combination", pCombination);

        // Up to version 5 a light has its position on itself, driven by a channel that names the
        // attribute.
        if (v <= 5)
        {
            CDmElement* pLight = Make("DmePointLight", "light");
            Set<Vector>(pLight, "position", Vector(1, 0, 0));
            CDmElement* pLightChannel = Channel("light position", {0}, {0});
            Ref(pLightChannel, "toElement", pLight);
            SetStringValue(pLightChannel, "toAttribute", "position");
            // The channel is listed with the lights because it is not in the channels clip; the
            // root would otherwise not reach it.
            Arr(pRoot, "lights", {pLight, pLightChannel});
        }
    }

    // A legacy file: logs with their keys on the log, some with layers already, time frames and
    // animation sets with presets.
    void MakeLegacy(int v)
    {
        File_t& f = *m_pFile;
        CDmElement* pRoot = Make("DmElement", "session");
        f.m_pRoot = pRoot;
        for (int i = 0; i < 3; ++i)
        {
            // The keys lie on the log itself. About half the logs also have a layer with a key at
            // -5, so the conversion meets both an empty place and an occupied one.
            CDmElement* pLog = Make("DmeFloatLog", "log");
            SetArray<int>(pLog, "times", {0, 10, 20});
            SetArray<float>(pLog, "values", {1, 2, 3});
            if (Rnd().Chance(50))
            {
                CDmElement* pLayer = Make("DmeFloatLogLayer", "layer");
                SetArray<int>(pLayer, "times", {-5});
                SetArray<float>(pLayer, "values", {9});
                Arr(pLog, "layers", {pLayer});
                f.m_Layers.push_back(pLayer);
            }
            Append(pRoot, "logs", pLog);
            f.m_Logs.push_back(pLog);
        }
        CDmElement* pFrame = Make("DmeTimeFrame", "frame");
        Set<float>(pFrame, "start", 1.5f);
        Set<float>(pFrame, "duration", 2);
        Set<float>(pFrame, "offset", 0);
        Ref(pRoot, "timeFrame", pFrame);
        CDmElement* pSet = Make("DmeAnimationSet", "set");
        CDmElement* pSmile = Make("DmElement", "smile");
        Set<bool>(pSmile, "combo", true);
        Set<float>(pSmile, "value", 0.75f);
        Set<float>(pSmile, "balance", 0.25f);
        Arr(pSet, "controls", {pSmile});
        // The set's own preset list exists in legacy versions up to 7.
        if (v <= 7)
            Arr(pSet, "presets", {Make("DmElement", "preset")});
        CDmElement* pClip = Make("DmeFilmClip", "clip");
        Arr(pClip, "animationSets", {pSet});
        Ref(pRoot, "clip", pClip);
        f.m_Clips.push_back(pClip);
        f.m_Sets.push_back(pSet);
        // Legacy files of any version hold value and balance, which is why the test calls Expect
        // with bStereo set for all of them.
        f.m_StereoControls.push_back(pSmile);
    }

    // Elements where the steps look, attributes of the wrong type, missing and invalid entries.
    void MakeHostile()
    {
        File_t& f = *m_pFile;
        CRandom& rnd = Rnd();
        const auto any = [&]() { return rnd.Pick(f.m_Elements); };
        // Falls back to any element when the version has none in the wanted role, so each case can
        // run on each kind of file.
        const auto pickFrom = [&](std::vector<CDmElement*>& items) { return items.empty() ? any() : rnd.Pick(items); };
        // Attribute names for the untargeted cases. They are set on elements of any type,
        // including ones that would not normally carry them.
        static const char* const s_Read[] = {
            "controls", "animationSets", "animationSetGroups", "selectionGroups", "layers", "times",
            "values", "channels", "operators", "presetGroups", "presets", "rootControlGroup",
            "children", "bookmarks", "combo", "multi", "transform", "isGroup", "log", "toElement",
            "fromElement", "fromAttribute", "controlValues", "presetRemap", "valuechannel", "balancechannel",
            "multilevelchannel", "displaySets", "jointTransforms", "selectedControls", "ownerlog", "usecurvetypes",
        };
        // Two to eleven changes, drawn independently: a later one may remove or overwrite what an
        // earlier one did.
        const int nChanges = 2 + rnd.Below(10);
        for (int n = 0; n < nChanges; ++n)
        {
            CDmElement* pElement = any();
            // Seventeen outcomes: cases 0 to 16, with default standing for 16. The element is
            // drawn before the switch even for cases that do not use it.
            switch (rnd.Below(17))
            {
            case 0: Append(pickFrom(f.m_Sets), "selectionGroups", pElement); break;
            case 1:
                Ref(pickFrom(f.m_StereoControls), rnd.Chance(50) ? "valuechannel" : "balancechannel", pElement);
                break;
            // Mostly put in the first slot, where it displaces the log's real layer.
            case 2: Append(pickFrom(f.m_Logs), "layers", pElement, rnd.Chance(70)); break;
            case 3: Append(pickFrom(f.m_Sets), "operators", pElement); break;
            case 4: Ref(pickFrom(f.m_PresetGroups), "presetRemap", pElement); break;
            case 5: Append(pickFrom(f.m_SetGroups), rnd.Chance(50) ? "animationSets" : "children", pElement); break;
            // Half the time the root control group is an animation set, which has a "controls"
            // list of its own that must not be mistaken for a group's.
            case 6: Ref(pickFrom(f.m_Sets), "rootControlGroup", rnd.Chance(50) ? pickFrom(f.m_Sets) : pElement); break;
            // Puts an element that a step removes elsewhere, such as a channel or an operator,
            // into a list of controls.
            case 7: Append(pickFrom(f.m_Sets), "controls", rnd.Chance(50) ? pickFrom(f.m_Sources) : pElement); break;
            case 8: Ref(pickFrom(f.m_Channels), "log", pElement); break;
            case 9:
                Append(pickFrom(f.m_Clips), rnd.Chance(50) ? "animationSetGroups" : "animationSets", pElement);
                break;
            case 10:
                Append(pickFrom(rnd.Chance(50) ? f.m_ControlGroups : f.m_SelectionGroups),
                       rnd.Chance(50) ? "children" : "controls", pElement);
                break;
            // Gives a layer or channel a reference to any element, its own ancestors included, so
            // that something a step takes out may lead back into the tree.
            case 11: Ref(pickFrom(rnd.Chance(50) ? f.m_Layers : f.m_Channels), "back", pElement); break;
            case 12:
            {
                // The wrong type: the attribute goes and comes back as something else.
                const char* pName = s_Read[rnd.Below(int(std::size(s_Read)))];
                CDmElement* pOwner = any();
                // Removed first, so the setters below do not meet an attribute of the old type.
                // The new type may by chance be the proper one, as when "controls" becomes an
                // element array again.
                pOwner->RemoveAttribute(pName);
                switch (rnd.Below(5))
                {
                case 0: Set<int>(pOwner, pName, 1); break;
                case 1: SetStringValue(pOwner, pName, "x"); break;
                case 2: Ref(pOwner, pName, pElement); break;
                case 3: Arr(pOwner, pName, {pElement}); break;
                default: SetArray<float>(pOwner, pName, {0.5f}); break;
                }
                break;
            }
            case 13: any()->RemoveAttribute(s_Read[rnd.Below(int(std::size(s_Read)))]); break;
            // An entry that refers to no element; nothing is added when the attribute exists with
            // another type.
            case 14: Append(any(), s_Read[rnd.Below(int(std::size(s_Read)))], nullptr); break;
            case 15: Append(any(), s_Read[rnd.Below(int(std::size(s_Read)))], pickFrom(f.m_Sources)); break;
            default:
                // The element in one of its own places, and a cycle back to the root.
                Append(pElement, s_Read[rnd.Below(int(std::size(s_Read)))], rnd.Chance(50) ? pElement : f.m_pRoot);
                break;
            }
        }
    }

    CRandom& Rnd() { return m_Random; }

    // Set by the test before any builder runs; Make and Channel write through it without checking.
    File_t* m_pFile = nullptr;
    // One sequence runs through all the files. An added or removed draw changes every file after
    // it, and with them the number of refusals.
    CRandom m_Random{0x5ce9e55};
};

// What must survive the upgrade, read before it runs.
struct Expectations_t
{
    // Elements the root reaches through "hold" lists, which no step converts, with their lists.
    std::map<DmElementHandle_t, std::vector<DmElementHandle_t>> m_Holds;
    // Each set's controls that no step takes out (transform controls split), as a multiset.
    std::map<DmElementHandle_t, std::multiset<DmElementHandle_t>> m_SetControls;
    // Each film clip's animation sets, in its list or in its groups.
    std::map<DmElementHandle_t, std::set<DmElementHandle_t>> m_ClipSets;
    // Two-sided controls whose value the upgrade converts.
    std::vector<DmElementHandle_t> m_StereoControls;
};

void AddGroupSets(const CDmElement* pGroup, std::set<DmElementHandle_t>& sets, std::set<DmElementHandle_t>& seen)
{
    // The group is noted before its children are followed, so a cycle ends here and a shared group
    // is read once. The element's type is not asked, as a damaged list may hold anything.
    if (!pGroup || !seen.insert(pGroup->GetHandle()).second)
        return;
    for (const DmElementHandle_t h : Handles(pGroup, "animationSets"))
    {
        // Entries that refer to no element are dropped, so a later check does not look for them.
        if (g_pDataModel->GetElement(h))
            sets.insert(h);
    }
    for (const DmElementHandle_t h : Handles(pGroup, "children"))
        AddGroupSets(g_pDataModel->GetElement(h), sets, seen);
}

Expectations_t Expect(CDmElement* pRoot, bool bStereo)
{
    static CDmUpdateSymbol s_AnimationSet("DmeAnimationSet");
    static CDmUpdateSymbol s_FilmClip("DmeFilmClip");
    Expectations_t e;
    std::vector<const CDmElement*> stack{pRoot};
    while (!stack.empty())
    {
        const CDmElement* p = stack.back();
        stack.pop_back();
        // An element can be on the stack more than once, because it is noted when taken off and
        // not when pushed.
        if (e.m_Holds.count(p->GetHandle()))
            continue;
        // Recorded even when the list is empty: the element itself must survive too, and it must
        // not have gained entries. The root is the first one noted.
        e.m_Holds[p->GetHandle()] = Handles(p, "hold");
        for (const DmElementHandle_t h : Handles(p, "hold"))
        {
            if (const CDmElement* pHeld = g_pDataModel->GetElement(h))
                stack.push_back(pHeld);
        }
    }
    // The second pass covers everything the root reaches by any attribute, not just the "hold"
    // lists.
    for (CDmElement* p : Reached(pRoot))
    {
        if (s_AnimationSet.IsTypeOf(p) && p->HasAttribute("controls", AT_ELEMENT_ARRAY))
        {
            std::multiset<DmElementHandle_t>& controls = e.m_SetControls[p->GetHandle()];
            for (const DmElementHandle_t h : Handles(p, "controls"))
            {
                const CDmElement* pControl = g_pDataModel->GetElement(h);
                // Transform controls and empty entries carry no promise. Leaving them out here
                // means the test does not ask for them later.
                if (!pControl || ReadBool(pControl, "transform"))
                    continue;
                controls.insert(h);
                // A control listed by two sets is noted twice; the check is then merely repeated.
                if (bStereo && ReadBool(pControl, "combo") && pControl->HasAttribute("value"))
                    e.m_StereoControls.push_back(h);
            }
        }
        if (s_FilmClip.IsTypeOf(p))
        {
            std::set<DmElementHandle_t>& sets = e.m_ClipSets[p->GetHandle()];
            for (const DmElementHandle_t h : Handles(p, "animationSets"))
            {
                if (g_pDataModel->GetElement(h))
                    sets.insert(h);
            }
            // The film clip starts out as seen. If damage made it a child of one of its own
            // groups, it would otherwise be walked as a group.
            std::set<DmElementHandle_t> seen{p->GetHandle()};
            for (const DmElementHandle_t h : Handles(p, "animationSetGroups"))
                AddGroupSets(g_pDataModel->GetElement(h), sets, seen);
        }
    }
    return e;
}

// Whatever the file, the upgrade does not destroy an element the tree still refers to; what the root
// holds through lists no step converts stays, listed as it was; a set keeps the controls that no step
// takes out, a film clip the animation sets of its groups; a two-sided control keeps its value, as
// left and right values or as it was. A refused file says why.
TEST_F(Hostile, UpgradesKeepWhatTheyDoNotConvert)
{
    int nRefused = 0;
    for (int nFile = 0; nFile < 300; ++nFile)
    {
        File_t file;
        m_pFile = &file;
        file.m_bLegacy = Rnd().Chance(20);
        // Legacy versions run from 1 to 9 and movie versions from 1 to 13, so a movie file has at
        // least two steps to go to version 15.
        file.m_nVersion = file.m_bLegacy ? 1 + Rnd().Below(9) : 1 + Rnd().Below(13);
        // Only version 9 files hold multilevel controls and control groups at once: more of them.
        if (!file.m_bLegacy && Rnd().Chance(15))
            file.m_nVersion = 9;
        if (file.m_bLegacy)
            MakeLegacy(file.m_nVersion);
        else
            MakeMovie(file.m_nVersion);
        MakeHostile();
        // Some files have another of their elements as the root, most often one that a step takes out.
        if (Rnd().Chance(20))
        {
            CDmElement* pOldRoot = file.m_pRoot;
            // Legacy files record no sources, so for them the root comes from all the elements.
            file.m_pRoot = Rnd().Chance(70) && !file.m_Sources.empty() ? Rnd().Pick(file.m_Sources)
                                                                       : Rnd().Pick(file.m_Elements);
            // The old root hangs below the new one, so the file's structure is still reached. It
            // may be picked as its own replacement, and then holds itself.
            Append(file.m_pRoot, "hold", pOldRoot);
        }
        for (CDmElement* p : file.m_Elements)
        {
            // About four elements in ten go on a "hold" list, mostly the root's. An element that a
            // step takes out of its usual place is then still referred to from elsewhere and must
            // not be destroyed.
            if (Rnd().Chance(40))
                Append(Rnd().Chance(70) ? file.m_pRoot : Rnd().Pick(file.m_Elements), "hold", p);
        }
        SCOPED_TRACE("file " + std::to_string(nFile) + (file.m_bLegacy ? " tpx_v" : " version ") +
                     std::to_string(file.m_nVersion));

        // Read after the last change to the tree and before the update. Two-sided values are
        // converted in legacy files and in movie files up to version 3.
        const Expectations_t expected = Expect(file.m_pRoot, file.m_bLegacy || file.m_nVersion <= 3);
        // The update receives the address of this copy, so the assertion below can tell whether it
        // replaced the root.
        CDmElement* pRoot = file.m_pRoot;
        CLogCapture log;
        bool bDone;
        if (file.m_bLegacy)
        {
            const std::string name = "tpx_v" + std::to_string(file.m_nVersion);
            // A legacy file takes two stages, and the second runs only if the first succeeds.
            // Version -1 is below 1, so the format update begins at its first step.
            bDone = g_pDataModel->FindLegacyUpdater(name.c_str())->Update(&pRoot) &&
                    g_pDataModel->FindFormatUpdater("zef")->Update(&pRoot, -1);
        }
        else
        {
            bDone = g_pDataModel->FindFormatUpdater("model")->Update(&pRoot, file.m_nVersion);
        }
        ASSERT_EQ(pRoot, file.m_pRoot);
        // A refused file may have been partly converted, so none of the survival checks apply to
        // it. It only has to have said why.
        if (!bDone)
        {
            ++nRefused;
            EXPECT_NE(log.Warnings().find("failed!"), std::string::npos) << log.Warnings();
            // The next file must start without this one's elements, so the environment is emptied
            // and a new file opened on this path as well as at the end of the loop.
            CDataModelEnvironment::UnloadAllFiles();
            m_File = NewFile("updater.zef");
            continue;
        }

        for (CDmElement* p : Reached(pRoot))
        {
            CUtlVector<DmElementHandle_t> children;
            AppendChildHandles(p, children);
            for (const DmElementHandle_t h : children)
            {
                // An invalid handle is an empty entry, which the damage puts in on purpose. A
                // handle that is not invalid and yet finds no element belonged to one that was
                // destroyed.
                if (h != DMELEMENT_HANDLE_INVALID && !g_pDataModel->GetElement(h))
                    ADD_FAILURE() << "\"" << p->GetName() << "\" refers to a destroyed element";
            }
        }
        for (const auto& [hElement, hold] : expected.m_Holds)
        {
            const CDmElement* p = g_pDataModel->GetElement(hElement);
            ASSERT_NE(p, nullptr) << "a held element is gone";
            // Compares order, repeats and empty entries as well.
            EXPECT_EQ(Handles(p, "hold"), hold) << p->GetName();
        }
        for (const auto& [hSet, controls] : expected.m_SetControls)
        {
            const CDmElement* pSet = g_pDataModel->GetElement(hSet);
            // A set may go when nothing refers to it any more; if the tree still did, the check
            // for destroyed elements would have reported it.
            if (!pSet)
                continue;
            const std::vector<DmElementHandle_t> after = Handles(pSet, "controls");
            const std::multiset<DmElementHandle_t> kept(after.begin(), after.end());
            // Counts instead of mere presence: a control listed twice must still be there twice.
            // More is allowed, since a step may add entries.
            for (const DmElementHandle_t h : controls)
                EXPECT_GE(kept.count(h), controls.count(h)) << pSet->GetName() << " lost a control";
        }
        for (const auto& [hClip, sets] : expected.m_ClipSets)
        {
            const CDmElement* pClip = g_pDataModel->GetElement(hClip);
            if (!pClip)
                continue;
            // Only the clip's direct list is read, because after the upgrade the sets of the
            // former groups belong there. One entry is enough for a set that several groups
            // listed.
            const std::vector<DmElementHandle_t> after = Handles(pClip, "animationSets");
            for (const DmElementHandle_t h : sets)
                EXPECT_NE(std::find(after.begin(), after.end(), h), after.end()) << "a film clip lost a set";
        }
        for (const DmElementHandle_t h : expected.m_StereoControls)
        {
            const CDmElement* p = g_pDataModel->GetElement(h);
            // A destroyed control passes. One that remains needs its old value or both halves; a
            // left value alone counts as a loss.
            const bool bKept =
                !p || p->HasAttribute("value") || (p->HasAttribute("leftValue") && p->HasAttribute("rightValue"));
            EXPECT_TRUE(bKept) << p->GetName() << " lost its value";
        }
        CDataModelEnvironment::UnloadAllFiles();
        m_File = NewFile("updater.zef");
    }
    // Most files still upgrade: the checks above are not met by refusing.
    EXPECT_LT(nRefused, 150);
}
}  // namespace
