// Movie version 3: two-sided controls stored as a value and a balance become left and right values,
// in animation-set controls with their channels and logs, preset values and combination operators.
#include <unordered_map>
#include <vector>

#include "foundation/strtools.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
// Turns controls stored as a value and a balance into separate left and right values, one element
// at a time. ConvertBalanceToStereo picks the work by element type: log layers get time-typed
// keys, combination operators and presets are split where they stand, and animation sets go
// through ConvertAnimationSet. For a set, ConvertStereoControl rewrites each two-sided control,
// redirects its channels and merges their keys, with SplitBalanceToLeftRight as the arithmetic
// shared by all paths. Channels to drop from a clip are gathered in CSetChannels and written by
// its Apply once the set's controls are done, so lookups before that must count the pending
// removals.
float GetFaceControlDefault(const char* pName)
{
    // These names rest in the middle of their range, so a side that the balance turns down falls
    // back to 0.5 for them and to 0 for other names.
    static const char* const s_HalfDefaults[] = {
        "TongueWidth", "TongueV",   "TongueH",   "TongueD", "TongueCurl", "ScalpD", "NostrilFlare",
        "NoseV",       "LipUpV",    "LipsV",     "LipLoV",  "JawV",       "JawH",   "JawD",
        "FoldLipUp",   "FoldLipLo", "CheekH",    "BrowInV", "CloseLid",
    };
    for (const char* pHalf : s_HalfDefaults)
    {
        if (K_CompareStrings(pName, pHalf) == 0)
            return 0.5f;
    }
    return 0.0f;
}

// True means the attribute holds times on return. An array that is already time-typed passes
// unchanged, so a layer reached both by itself and through a control's channel can be converted
// twice without harm.
bool ConvertToTimeArray(CDmAttribute* pAttribute)
{
    if (!pAttribute)
        return false;
    if (pAttribute->GetType() == AT_INT_ARRAY)
        pAttribute->ChangeType(AT_TIME_ARRAY);
    // The type is read again after the change, so null, another type or a change that did not take
    // effect are reported as false.
    return pAttribute->GetType() == AT_TIME_ARRAY;
}

// Splits the control values of one preset. The "balance" attribute marks a value as not yet split,
// and since it is removed here, a preset met both through its set and as an element of its own is
// converted once.
bool SplitPresetControlValues(CDmElement* pPreset)
{
    CDmElementArrayConstRef<> values(FindAttributeOfType(pPreset, "controlValues", AT_ELEMENT_ARRAY));
    // In presets with these two names both sides get the full stored value, whatever balance was
    // saved: the balance is replaced by 0.5 below, where neither side is reduced.
    const bool bNeutral =
        K_CompareStringsNoCase(pPreset->GetName(), "zero") == 0 || K_CompareStringsNoCase(pPreset->GetName(), "one") == 0;
    for (int i = 0; i < values.Count(); ++i)
    {
        CDmElement* pValue = GetValidElement(values.GetHandle(i));
        if (!pValue)
            break;
        if (!pValue->FindAttribute("balance"))
            continue;
        // A preset value carries no default of its own here, so the resting point is looked up by
        // the control's name.
        const float flDefault = GetFaceControlDefault(pValue->GetName());
        // Value and balance have to be read before the attributes are removed, as the split needs
        // both.
        const float flValue = pValue->GetValue<float>("value");
        float flBalance = pValue->GetValue<float>("balance");
        pValue->RemoveAttribute("value");
        pValue->RemoveAttribute("balance");
        if (bNeutral)
            flBalance = 0.5f;
        float flLeft, flRight;
        SplitBalanceToLeftRight(flValue, flBalance, flDefault, flLeft, flRight);
        SetTypedValue<float>(pValue, "leftValue", flLeft);
        SetTypedValue<float>(pValue, "rightValue", flRight);
    }
    return true;
}

// Splits the two value arrays of a combination operator, which run parallel to "controls": entry i
// holds the value in x and the balance in y, and becomes left in x and right in y with z kept. All
// three arrays must exist with the right type, and this is checked before anything is written.
bool ConvertCombinationOperator(CDmElement* pOperator)
{
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pOperator, "controls", AT_ELEMENT_ARRAY));
    CDmArrayRef<Vector> values(FindAttributeOfType(pOperator, "controlValues", AT_VECTOR3_ARRAY));
    CDmArrayRef<Vector> lagged(FindAttributeOfType(pOperator, "controlValuesLagged", AT_VECTOR3_ARRAY));
    if (!controls.IsValid() || !values.IsValid() || !lagged.IsValid())
        return false;
    for (int i = 0; i < controls.Count(); ++i)
    {
        const CDmElement* pControl = GetValidElement(controls.GetHandle(i));
        // The vectors of one-sided controls stay as they are; their y is not a balance to be
        // split.
        if (!pControl || !ReadBool(pControl, "stereo"))
            continue;
        CDmArrayConstRef<CUtlString> rawNames(FindAttributeOfType(pControl, "rawControlNames", AT_STRING_ARRAY));
        if (!rawNames.IsValid())
            continue;
        // A control fed by exactly two raw names rests at 0.5, others at 0. With x = 1 and y =
        // 0.75, the left side becomes 0.5 + 0.5 * 2 * 0.25 = 0.75 for two names and 0.5 for one,
        // while the right stays 1 in both cases.
        const float flDefault = rawNames.Count() == 2 ? 0.5f : 0.0f;
        for (CDmArrayRef<Vector>* pArray : {&values, &lagged})
        {
            // Either array may be shorter than the control list, and each is checked by itself so
            // that a short one does not keep the other from being split.
            if (i >= pArray->Count())
                continue;
            const Vector v = (*pArray)[i];
            float flLeft, flRight;
            SplitBalanceToLeftRight(v.x, v.y, flDefault, flLeft, flRight);
            pArray->Set(i, Vector(flLeft, flRight, v.z));
        }
    }
    return true;
}

// The channels of one animation set's controls: which channels clip holds each, and the channels
// taken out of each channels clip, written back in one edit per clip once the set is done.
class CSetChannels
{
public:
    // Without a film clip, any channels clip that lists a channel holds it.
    explicit CSetChannels(const CDmElement* pFilmClip) : m_pFilmClip(pFilmClip) {}

    // The first channels clip that lists the channel under "channels", counting what was taken out,
    // and lies under the film clip.
    CDmElement* FindChannelsClip(const CDmElement* pChannel)
    {
        static CDmUpdateSymbol s_ChannelsClip("DmeChannelsClip");
        return FindReferrer(pChannel, "channels", [&](CDmElement* pOwner) {
            // The type test comes first so that ClipOf makes records, and pays for an ancestor
            // walk, for channels clips alone.
            if (!s_ChannelsClip.IsTypeOf(pOwner))
                return false;
            Clip_t& clip = ClipOf(pOwner);
            return clip.m_bUnderFilmClip && clip.Lists(pChannel->GetHandle());
        });
    }

    // The first occurrence not taken out yet; none left is ignored.
    void TakeOut(CDmElement* pChannelsClip, const CDmElement* pChannel)
    {
        // Counts rather than flags: a channel that a clip lists several times loses one listing
        // per call.
        ++ClipOf(pChannelsClip).m_TakenOut[pChannel->GetHandle()];
    }

    // Writes the gathered removals. It must run after the last control of the set; when a control
    // fails, the caller returns without it and the clips' lists stay as they were.
    void Apply()
    {
        for (Clip_t& clip : m_Clips)
        {
            const CDmElement* pClip = GetValidElement(clip.m_hClip);
            if (!pClip || clip.m_TakenOut.empty())
                continue;
            RemoveEntriesWhere(FindAttributeOfType(pClip, "channels", AT_ELEMENT_ARRAY), [&](DmElementHandle_t h) {
                const auto taken = clip.m_TakenOut.find(h);
                // The count is used up from the front of the list. With A, B, A listed and A taken
                // out once, the first A finds 1 and goes, and the second finds 0 and stays. This
                // needs the test to run once per entry, in list order.
                return taken != clip.m_TakenOut.end() && taken->second-- > 0;
            });
        }
        // The counts have been used up by now, so keeping the records would give wrong answers to
        // later lookups.
        m_Clips.clear();
    }

private:
    struct Clip_t
    {
        DmElementHandle_t m_hClip = DMELEMENT_HANDLE_INVALID;
        // Worked out once, when ClipOf first meets the clip, because the walk up to the film clip
        // can be long.
        bool m_bUnderFilmClip = false;
        std::unordered_map<DmElementHandle_t, int> m_TakenOut;
        // How often the clip lists each channel; counted only when a channel taken out is asked for again.
        std::unordered_map<DmElementHandle_t, int> m_Listed;
        bool m_bCounted = false;

        // Whether a listing of the channel is left after the pending removals. The caller got here
        // by following a "channels" reference, so a channel with no removals is known to be
        // listed. Otherwise the counts decide: listed twice and taken out once gives 2 > 1, true;
        // taken out twice gives 2 > 2, false.
        bool Lists(DmElementHandle_t hChannel)
        {
            const auto taken = m_TakenOut.find(hChannel);
            if (taken == m_TakenOut.end())
                return true;
            if (!m_bCounted)
            {
                // One count is enough, because the clip's array is not edited until Apply and so
                // still shows every listing.
                m_bCounted = true;
                CDmElementArrayConstRef<> channels(
                    FindAttributeOfType(GetValidElement(m_hClip), "channels", AT_ELEMENT_ARRAY));
                for (int i = 0; i < channels.Count(); ++i)
                    ++m_Listed[channels.GetHandle(i)];
            }
            const auto listed = m_Listed.find(hChannel);
            return listed != m_Listed.end() && listed->second > taken->second;
        }
    };

    // The record of a clip, made on first request. The reference points into m_Clips and is good
    // only until a call that adds another clip, which may move the records.
    Clip_t& ClipOf(const CDmElement* pClip)
    {
        for (Clip_t& clip : m_Clips)
        {
            if (clip.m_hClip == pClip->GetHandle())
                return clip;
        }
        Clip_t& clip = m_Clips.emplace_back();
        clip.m_hClip = pClip->GetHandle();
        clip.m_bUnderFilmClip = !m_pFilmClip || HasAncestor(pClip, m_pFilmClip);
        return clip;
    }

    // Whether the ancestor refers to the element through any chain of element attributes.
    static bool HasAncestor(const CDmElement* pElement, const CDmElement* pAncestor)
    {
        // Climbs depth-first from the element through its referrers. The seen set lets each
        // referrer be queued once, which ends the walk when elements refer to each other in a
        // cycle.
        CElementHandleSet seen;
        CUtlVector<const CDmElement*> stack;
        stack.AddToTail(pElement);
        while (!stack.IsEmpty())
        {
            const CDmElement* pCurrent = stack.Tail();
            stack.Remove(stack.Count() - 1);
            // Returning true stops the search at the ancestor; returning false makes it go on to
            // the next referrer after queueing this one. The starting element itself is not
            // compared, only what refers to it.
            if (FindReferrer(pCurrent, nullptr, [&](const CDmElement* pOwner) {
                    if (pOwner == pAncestor)
                        return true;
                    if (seen.Insert(pOwner->GetHandle()))
                        stack.AddToTail(pOwner);
                    return false;
                }))
                return true;
        }
        return false;
    }

    const CDmElement* m_pFilmClip;
    // A set's channels lie in one channels clip or a few.
    std::vector<Clip_t> m_Clips;
};

// Keys of one layer read with their own counts checked: only the keys both arrays hold are used.
struct LayerKeys_t
{
    CDmArrayConstRef<DmeTime_t> times;
    CDmArrayConstRef<float> values;
    int Count() const { return times.Count() < values.Count() ? times.Count() : values.Count(); }
};

// Prepares a layer for merging and reads it. The times may still be integers if the layer itself
// has not been converted yet, so they are retyped before the typed reference is bound. False when
// the times are neither integers nor times, or the values are not floats.
bool ReadLayerKeys(CDmElement* pLayer, LayerKeys_t& keys)
{
    CDmAttribute* pTimes = pLayer->FindAttribute("times");
    if (!ConvertToTimeArray(pTimes))
        return false;
    keys.times.Init(pTimes);
    keys.values.Init(FindAttributeOfType(pLayer, "values", AT_FLOAT_ARRAY));
    return keys.values.IsValid();
}

// Interpolation weight of t between two key times; duplicate times take the later key.
float KeyFraction(DmeTime_t t, DmeTime_t t0, DmeTime_t t1)
{
    // The operands are widened before subtracting, so that times far apart cannot overflow the
    // integer type.
    const long double span = (long double)t1.GetTenthsOfMS() - (long double)t0.GetTenthsOfMS();
    if (span == 0)
        return 1.0f;
    // For example, t = 150 between keys at 100 and 300 gives 50 / 200 = 0.25.
    return float(((long double)t.GetTenthsOfMS() - (long double)t0.GetTenthsOfMS()) / span);
}

// Merges the value keys and balance keys into one key per distinct time and appends the split
// result to both side layers. Both inputs must be in ascending time order. With values 0 and 1 at
// times 0 and 100, balances 0.5 and 1 at times 0 and 50, and a default of 0, keys appear at 0, 50
// and 100; at 50 the value is 0.5 and the balance 1, giving left 0 and right 0.5.
void MergeBalanceKeys(const LayerKeys_t& value, const LayerKeys_t& balance, float flDefaultValue,
                      float flDefaultBalance, CDmElement* pLeftLayer, CDmElement* pRightLayer)
{
    CDmArrayRef<DmeTime_t> leftTimes(pLeftLayer->FindAttribute("times"));
    CDmArrayRef<float> leftValues(pLeftLayer->FindAttribute("values"));
    CDmArrayRef<DmeTime_t> rightTimes(pRightLayer->FindAttribute("times"));
    CDmArrayRef<float> rightValues(pRightLayer->FindAttribute("values"));
    const int nv = value.Count();
    const int nb = balance.Count();
    const int nMore = nv > nb ? nv : nb;
    // Each step of the merge uses up at most one key of either list, so at least the longer list's
    // count is added; interleaved times can add up to the sum, and the arrays then grow further.
    for (auto* p : {&leftTimes, &rightTimes})
        p->EnsureCapacity(p->Count() + nMore);
    for (auto* p : {&leftValues, &rightValues})
        p->EnsureCapacity(p->Count() + nMore);

    // These references look straight into the source arrays, so the side layers must not be the
    // source layers: appending could move the storage being read.
    const CUtlVector<DmeTime_t>& Vt = value.times.Get();
    const CUtlVector<float>& Vv = value.values.Get();
    const CUtlVector<DmeTime_t>& Bt = balance.times.Get();
    const CUtlVector<float>& Bv = balance.values.Get();
    int i = 0, j = 0;
    // Every pass moves i, j or both forward, so the loop ends after at most nv + nb keys.
    while (i < nv || j < nb)
    {
        DmeTime_t t;
        float flValue, flBalance;
        if (i < nv && j < nb)
        {
            const DmeTime_t S = Vt[i], R = Bt[j];
            if (S < R)
            {
                t = S;
                flValue = Vv[i];
                // A value key with no balance key at its time takes a balance interpolated between
                // the neighbours. Ahead of the first balance key there is no left neighbour, and
                // the first balance is held.
                flBalance = j == 0 ? Bv[j] : Bv[j - 1] + KeyFraction(S, Bt[j - 1], R) * (Bv[j] - Bv[j - 1]);
                ++i;
            }
            else if (R < S)
            {
                t = R;
                flBalance = Bv[j];
                // The mirror case: the value is interpolated at the time of a balance key, and the
                // first value is held before the first value key.
                flValue = i == 0 ? Vv[i] : Vv[i - 1] + KeyFraction(R, Vt[i - 1], S) * (Vv[i] - Vv[i - 1]);
                ++j;
            }
            else
            {
                // Equal times use up one key of each list and give a single output key.
                t = S;
                flValue = Vv[i];
                flBalance = Bv[j];
                ++i;
                ++j;
            }
        }
        else if (i < nv)
        {
            t = Vt[i];
            flValue = Vv[i];
            // Past the last balance key its value is held; a layer without balance keys takes the
            // control's default balance.
            flBalance = nb > 0 ? Bv[nb - 1] : flDefaultBalance;
            ++i;
        }
        else
        {
            t = Bt[j];
            flBalance = Bv[j];
            // Past the last value key its value is held; with no value keys the control's default
            // value stands in.
            flValue = nv > 0 ? Vv[nv - 1] : flDefaultValue;
            ++j;
        }
        float flLeft, flRight;
        SplitBalanceToLeftRight(flValue, flBalance, flDefaultValue, flLeft, flRight);
        leftTimes.AddToTail(t);
        rightTimes.AddToTail(t);
        leftValues.AddToTail(flLeft);
        rightValues.AddToTail(flRight);
    }
}

// The value and balance of one two-sided control, with its channels; false fails the update.
bool ConvertStereoControl(CSetChannels& setChannels, CDmElement* pControl)
{
    // Everything needed from the old attributes is read up front, because they are removed below
    // before the new ones are set.
    const float flValue = pControl->GetValue<float>("value");
    const float flBalance = pControl->GetValue<float>("balance");
    const float flDefaultValue = pControl->GetValue<float>("defaultValue");
    const float flDefaultBalance = pControl->GetValue<float>("defaultBalance");
    CDmElement* pValueChannel = GetElementValue(pControl, "valuechannel");
    CDmElement* pBalanceChannel = GetElementValue(pControl, "balancechannel");

    // The checks that can fail come before any change, so a failed update leaves this control whole.
    CDmElement* pChannelsClip = nullptr;
    CDmElement* pLeft = nullptr;
    CDmElement* pRight = nullptr;
    // The animation is moved only when both channels exist and a clip of this film clip lists the
    // value channel. Otherwise the stored values are split and the function ends early.
    if (pValueChannel && pBalanceChannel)
    {
        pChannelsClip = setChannels.FindChannelsClip(pValueChannel);
        if (pChannelsClip)
        {
            if (const CDmElement* pTarget = GetElementValue(pValueChannel, "toElement"))
            {
                // The channels that carry the two results are found from the element the value
                // channel feeds, by its "result_left" and "result_right" attributes.
                pLeft = FindChannelForAttribute(pTarget, "result_left", true);
                pRight = FindChannelForAttribute(pTarget, "result_right", true);
            }
            if (!pLeft || !pRight)
                return false;
        }
    }

    for (const char* pName : {"value", "balance", "defaultValue", "defaultBalance", "valuechannel", "balancechannel"})
        pControl->RemoveAttribute(pName);
    float flLeft, flRight;
    // The current value falls back towards the control's default value on the weaker side, whereas
    // the default value below is split around 0.
    SplitBalanceToLeftRight(flValue, flBalance, flDefaultValue, flLeft, flRight);
    SetTypedValue<float>(pControl, "leftValue", flLeft);
    SetTypedValue<float>(pControl, "rightValue", flRight);
    SplitBalanceToLeftRight(flDefaultValue, flDefaultBalance, 0.0f, flLeft, flRight);
    SetTypedValue<float>(pControl, "defaultLeftValue", flLeft);
    SetTypedValue<float>(pControl, "defaultRightValue", flRight);
    if (!pChannelsClip)
        return true;

    // These are pending removals; the clip's list is changed later by Apply.
    setChannels.TakeOut(pChannelsClip, pValueChannel);
    setChannels.TakeOut(pChannelsClip, pBalanceChannel);
    SetElementValue(pControl, "leftvaluechannel", pLeft);
    SetElementValue(pControl, "rightvaluechannel", pRight);
    const int nMode = pValueChannel->GetValue<int>("mode");
    // The side channels now read straight from the control's new attributes, and take over the
    // mode of the value channel they replace.
    SetElementValue(pLeft, "fromElement", pControl);
    SetStringValue(pLeft, "fromAttribute", "leftValue");
    SetTypedValue<int>(pLeft, "mode", nMode);
    SetElementValue(pRight, "fromElement", pControl);
    SetStringValue(pRight, "fromAttribute", "rightValue");
    SetTypedValue<int>(pRight, "mode", nMode);

    CDmElement* pValueLayer = GetSingleLogLayer(pValueChannel);
    CDmElement* pBalanceLayer = GetSingleLogLayer(pBalanceChannel);
    CDmElement* pLeftLayer = GetSingleLogLayer(pLeft);
    CDmElement* pRightLayer = GetSingleLogLayer(pRight);
    if (!pValueLayer || !pBalanceLayer || !pLeftLayer || !pRightLayer)
        return true;
    // The side layers are read too, although their keys are not used: the call retypes their times
    // and checks their values, which MergeBalanceKeys depends on when it binds typed arrays to
    // them.
    LayerKeys_t valueKeys, balanceKeys, leftKeys, rightKeys;
    if (!ReadLayerKeys(pValueLayer, valueKeys) || !ReadLayerKeys(pBalanceLayer, balanceKeys) ||
        !ReadLayerKeys(pLeftLayer, leftKeys) || !ReadLayerKeys(pRightLayer, rightKeys))
        return false;
    // A layer shared by both sides or with a source would be read while it grows.
    if (pLeftLayer == pRightLayer || pLeftLayer == pValueLayer || pLeftLayer == pBalanceLayer ||
        pRightLayer == pValueLayer || pRightLayer == pBalanceLayer)
        return false;
    MergeBalanceKeys(valueKeys, balanceKeys, flDefaultValue, flDefaultBalance, pLeftLayer, pRightLayer);
    DestroyWhenUnused(pValueChannel, false);
    DestroyWhenUnused(pBalanceChannel, false);
    DestroyWhenUnused(pValueLayer, true);
    DestroyWhenUnused(pBalanceLayer, true);
    return true;
}

// Converts a whole set: its controls with their channels, then its operators, then the presets of
// its groups. False from a control ends the work at once.
bool ConvertAnimationSet(CDmElement* pAnimationSet)
{
    static CDmUpdateSymbol s_BalanceOperator("DmeBalanceToStereoCalculatorOperator");

    // The film clip tells which channels clip holds a control's channels. A set that no film clip
    // lists is converted all the same: a later step would otherwise drop the value it keeps.
    CSetChannels setChannels(FindReferringElement(pAnimationSet, "animationSets", true));
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pAnimationSet, "controls", AT_ELEMENT_ARRAY));
    for (int i = 0; i < controls.Count(); ++i)
    {
        CDmElement* pControl = GetValidElement(controls.GetHandle(i));
        if (!pControl)
            continue;
        // A control not flagged "multi" has no use for multilevel attributes, so leftovers are
        // cleared.
        if (!ReadBool(pControl, "multi"))
        {
            for (const char* pName : {"multilevel", "defaultMultilevel", "multilevelchannel"})
                pControl->RemoveAttribute(pName);
        }
        // One-sided controls keep their plain value and lose the balance attributes.
        if (!ReadBool(pControl, "combo"))
        {
            for (const char* pName : {"balance", "defaultBalance", "balancechannel"})
                pControl->RemoveAttribute(pName);
            continue;
        }
        // A control listed twice (by two sets, or twice in one list) is converted once: a second
        // pass would read its removed value and balance as 0 and overwrite both sides.
        if (!HasAnyAttribute(pControl,
                             {"value", "balance", "defaultValue", "defaultBalance", "valuechannel", "balancechannel"}))
            continue;
        if (!ConvertStereoControl(setChannels, pControl))
            return false;
    }
    setChannels.Apply();

    // Drops the balance operators, and with them the entries that lead to no element. This has to
    // follow the control loop, since ConvertStereoControl finds the left and right channels
    // through the element that the value channel feeds.
    RemoveEntriesWhere(FindAttributeOfType(pAnimationSet, "operators", AT_ELEMENT_ARRAY), [](DmElementHandle_t h) {
        const CDmElement* pOperator = GetValidElement(h);
        if (pOperator && !s_BalanceOperator.IsTypeOf(pOperator))
            return false;
        DestroyWhenUnused(pOperator, false);
        return true;
    });

    // Presets are reached here through their groups, without a type test; ConvertBalanceToStereo
    // may also meet them one by one, which the missing "balance" then turns into no work.
    CDmElementArrayConstRef<> groups(FindAttributeOfType(pAnimationSet, "presetGroups", AT_ELEMENT_ARRAY));
    for (int i = 0; i < groups.Count(); ++i)
    {
        const CDmElement* pGroup = GetValidElement(groups.GetHandle(i));
        CDmElementArrayConstRef<> presets(pGroup ? FindAttributeOfType(pGroup, "presets", AT_ELEMENT_ARRAY) : nullptr);
        for (int k = 0; k < presets.Count(); ++k)
        {
            if (CDmElement* pPreset = GetValidElement(presets.GetHandle(k)))
                SplitPresetControlValues(pPreset);
        }
    }
    return true;
}
}  // namespace

// At a balance of 0.5 both sides get the full value. Above it the left side slides towards the
// default, and below it the right side does, reaching the default at 1 and 0. With value 1,
// balance 0.75 and default 0, left is 1 * 2 * 0.25 = 0.5 and right is 1. The balance is not
// clamped, so it is expected to lie between 0 and 1.
void SplitBalanceToLeftRight(float flValue, float flBalance, float flDefault, float& flLeft, float& flRight)
{
    flLeft = flBalance <= 0.5f ? flValue : flDefault + (flValue - flDefault) * 2.0f * (1.0f - flBalance);
    flRight = flBalance >= 0.5f ? flValue : flDefault + (flValue - flDefault) * 2.0f * flBalance;
}

// The entry of this step for a single element. Types it does not handle pass with true; false
// means a required attribute is missing or of the wrong type, or a control could not be converted.
bool ConvertBalanceToStereo(CDmElement* pElement)
{
    static CDmUpdateSymbol s_LogLayers[] = {
        CDmUpdateSymbol("DmeLogLayer"),          CDmUpdateSymbol("DmeIntLogLayer"),
        CDmUpdateSymbol("DmeFloatLogLayer"),     CDmUpdateSymbol("DmeBoolLogLayer"),
        CDmUpdateSymbol("DmeColorLogLayer"),     CDmUpdateSymbol("DmeVector2LogLayer"),
        CDmUpdateSymbol("DmeVector3LogLayer"),   CDmUpdateSymbol("DmeVector4LogLayer"),
        CDmUpdateSymbol("DmeQAngleLogLayer"),    CDmUpdateSymbol("DmeQuaternionLogLayer"),
        CDmUpdateSymbol("DmeKMatrixLogLayer"),   CDmUpdateSymbol("DmeStringLogLayer"),
        CDmUpdateSymbol("DmeTimeLogLayer"),
    };
    static CDmUpdateSymbol s_CombinationOperator("DmeCombinationOperator");
    static CDmUpdateSymbol s_Preset("DmePreset");
    static CDmUpdateSymbol s_AnimationSet("DmeAnimationSet");

    for (const CDmUpdateSymbol& layer : s_LogLayers)
    {
        // A layer ends here with the result of its time conversion, so one without usable "times"
        // fails the update.
        if (layer.IsTypeOf(pElement))
            return ConvertToTimeArray(pElement->FindAttribute("times"));
    }
    if (s_CombinationOperator.IsTypeOf(pElement))
        return ConvertCombinationOperator(pElement);
    if (s_Preset.IsTypeOf(pElement))
        return SplitPresetControlValues(pElement);
    if (s_AnimationSet.IsTypeOf(pElement))
        return ConvertAnimationSet(pElement);
    return true;
}
