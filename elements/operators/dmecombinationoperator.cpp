/*
 * Turns the values of named input controls into weights for the delta states of target elements.
 * Controls are split into raw controls, delta state names are parsed into raw control indices, and
 * domination rules become records of such indices; a weight is then the product of its raw
 * controls, reduced by the rules that apply. These tables are derived data: fingerprints and
 * per-target notes tell when they are out of date, and they are refreshed before outputs are
 * listed or computed. Values exist twice, current and lagged, with the lagged ones trailing by
 * elapsed time. Vectors of two hold left and right.
 */
#include "elements/operators/dmecombinationoperator.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "foundation/strtools.h"
#include "platform/corert/dbg.h"
#include "platform/corert/platform.h"

IMPLEMENT_LISTED_ELEMENT(DmeCombinationInputControl, CDmeCombinationInputControl)
IMPLEMENT_LISTED_ELEMENT(DmeCombinationDominationRule, CDmeCombinationDominationRule)
IMPLEMENT_LISTED_ELEMENT(DmeCombinationOperator, CDmeCombinationOperator)
IMPLEMENT_LISTED_ELEMENT(DmeMayaCombinationOperator, CDmeMayaCombinationOperator)

namespace
{
// Marks "never": the first lag update then starts the clock.
constexpr double kNeverLagged = FLT_MIN;

// Left and right of a control at rest with that many raw controls: a two-way control rests in the
// middle, where neither raw control is on.
float RestingValue(int nRawControls)
{
    return nRawControls == 2 ? 0.5f : 0.0f;
}

// What the mappings were built from is kept as a fingerprint (FNV-1a over 64-bit words): a change
// anywhere in it makes another.
constexpr uint64_t kFingerprintStart = 14695981039346656037ull;
// Larger than any character value, so it cannot be mistaken for part of a name. It keeps the names
// "ab", "c" apart from "a", "bc".
constexpr uint64_t kFingerprintSeparator = ~0ull;

void MixFingerprint(uint64_t& nFingerprint, uint64_t nValue)
{
    // The product wraps at 64 bits, which is well defined for unsigned numbers. The order of the
    // values matters, so swapping two names changes the result.
    nFingerprint = (nFingerprint ^ nValue) * 1099511628211ull;
}

void MixName(uint64_t& nFingerprint, const char* pName)
{
    // The cast keeps characters above 127 from being sign-extended; as a signed char, 0xFF would
    // otherwise become the separator. A null name counts as an empty one.
    for (const char* p = pName ? pName : ""; *p; ++p)
        MixFingerprint(nFingerprint, uint8_t(*p));
    MixFingerprint(nFingerprint, kFingerprintSeparator);
}

void MixNames(uint64_t& nFingerprint, const CUtlVector<CUtlString>& names)
{
    for (const CUtlString& name : names)
        MixName(nFingerprint, name.Get());
    // A second separator closes the list, so a name moving from the end of one list to the start
    // of the next is noticed.
    MixFingerprint(nFingerprint, kFingerprintSeparator);
}

// 0 outside (a, d), rising over [a, b), 1 over [b, c], falling over (c, d).
float RampValue(const float ramp[4], float x)
{
    // The four points must not descend. For (0, 0.5, 0.5, 1), both 0.25 and 0.75 give 0.5. The
    // first test also protects the divisions: past it, x > c implies d > c.
    const float a = ramp[0], b = ramp[1], c = ramp[2], d = ramp[3];
    if (x <= a || x >= d)
        return 0.0f;
    if (x < b)
        return a == b ? 0.0f : (x - a) / (b - a);
    if (x > c)
        return 1.0f - (x - c) / (d - c);
    return 1.0f;
}

void SetRamp(float ramp[4], float a, float b, float c, float d)
{
    ramp[0] = a;
    ramp[1] = b;
    ramp[2] = c;
    ramp[3] = d;
}

Vector2D MultiplyComponents(const Vector2D& a, const Vector2D& b)
{
    return Vector2D(a.x * b.x, a.y * b.y);
}
}  // namespace

// CDmeCombinationInputControl --------------------------------------------------------------------

void CDmeCombinationInputControl::OnConstruction()
{
    BaseClass::OnConstruction();
    // Raw names and the eyelid flag carry the callback because the mappings are built from them;
    // the stereo flag and wrinkle scales do not enter the mappings.
    m_RawControlNames.Init(this, "rawControlNames", FATTRIB_HAS_CALLBACK);
    m_bIsStereo.Init(this, "stereo", false);
    m_bIsEyelid.Init(this, "eyelid", false, FATTRIB_HAS_CALLBACK);
    m_WrinkleScales.Init(this, "wrinkleScales");
}

void CDmeCombinationInputControl::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // Passes the edit on to the elements that refer to this control, which is how an operator
    // holding it learns that its mappings are out of date.
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}

void CDmeCombinationInputControl::OnElementUnserialized()
{
    // Keeps one wrinkle scale per raw control, whatever the file held. Three names with one scale
    // grow to three scales; one name with three scales loses the last two.
    const int nRawControls = m_RawControlNames.Count();
    const int nScales = m_WrinkleScales.Count();
    if (nScales < nRawControls)
        m_WrinkleScales.EnsureCount(nRawControls);
    else if (nScales > nRawControls)
        m_WrinkleScales.RemoveMultiple(nRawControls, nScales - nRawControls);
}

bool CDmeCombinationInputControl::AddRawControlName(const char* pName)
{
    // Names are unique regardless of letter case. The name and its scale are appended together, so
    // the two arrays keep the same indices.
    if (!pName || FindNameIgnoringCase(RawControlCount(), pName, [&](int i) { return RawControlName(i); }) >= 0)
        return false;
    m_RawControlNames.AddToTail(CUtlString(pName));
    m_WrinkleScales.AddToTail(0.0f);
    return true;
}

float CDmeCombinationInputControl::WrinkleScale(int i) const
{
    // A missing scale reads as 0, the same value a newly added raw control gets.
    return i >= 0 && i < m_WrinkleScales.Count() ? m_WrinkleScales[i] : 0.0f;
}

// CDmeCombinationDominationRule ------------------------------------------------------------------

void CDmeCombinationDominationRule::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Dominators.Init(this, "dominators", FATTRIB_HAS_CALLBACK);
    m_Suppressed.Init(this, "suppressed", FATTRIB_HAS_CALLBACK);
}

void CDmeCombinationDominationRule::OnAttributeChanged(CDmAttribute* pAttribute)
{
    // As with the input controls, the edit is handed to the operators that hold the rule.
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}

// CDmeCombinationOperator ------------------------------------------------------------------------

void CDmeCombinationOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

// Index 0 of the value arrays is the current value and index 1 the lagged one; the code relies on
// this when it picks an array by flag or by loop counter.
void CDmeCombinationOperator::OnConstructionStep()
{
    InitElementArray<CDmeCombinationInputControl>(m_Controls, this, "controls");
    m_ControlValues[0].Init(this, "controlValues");
    m_ControlValues[1].Init(this, "controlValuesLagged");
    m_bUsesLaggedValues.Init(this, "usesLaggedValues", false);
    InitElementArray<CDmeCombinationDominationRule>(m_Dominators, this, "dominators", FATTRIB_HAS_CALLBACK);
    InitElementArray<CDmElement>(m_Targets, this, "targets");
    m_flLastLagTime = kNeverLagged;
}

void CDmeCombinationOperator::OnAttributeChanged(CDmAttribute*)
{
    // Only "dominators" and the rules and controls the operator holds call here, and the resolve
    // rebuilds everything for either flag. The dirty mark has the framework run that resolve, as no
    // edit of the operator's own attributes may come along.
    if (CDmAttribute* pDominators = m_Dominators.GetAttribute())
        pDominators->AddFlag(FATTRIB_DIRTY);
    SetDirty(true);
}

void CDmeCombinationOperator::OnElementUnserialized()
{
    // Values now come from the file, so no control counts as freshly made any more, and adding a
    // raw control will not reset what was loaded.
    m_MadeControls.RemoveAll();
}

// Rebuilds from the framework's change flags. Changes that raise neither flag are caught later by
// RefreshMappings through the fingerprints.
void CDmeCombinationOperator::Resolve()
{
    const CDmAttribute* pControls = m_Controls.GetAttribute();
    const CDmAttribute* pDominators = m_Dominators.GetAttribute();
    const bool bControlsChanged = pControls && pControls->IsFlagSet(FATTRIB_DIRTY);
    const bool bDominatorsChanged = pDominators && pDominators->IsFlagSet(FATTRIB_DIRTY);
    if (bControlsChanged || bDominatorsChanged)
        RebuildMappings();
}

// The order matters: domination records hold indices into the raw control list, and target
// mappings hold indices into both. The fingerprint is taken last, for the state just built from.
void CDmeCombinationOperator::RebuildMappings()
{
    RebuildRawControls();
    RebuildDominationRecords();
    m_TargetMappings.SetCount(m_Targets.Count());
    for (int i = 0; i < m_Targets.Count(); ++i)
        BuildTargetMapping(i, true);
    m_nSourcesFingerprint = SourcesFingerprint();
    m_bMappingsCurrent = true;
}

// Covers what the raw controls and domination records are made from: handles, the eyelid flag and
// names, all in order. Control values are left out, so moving a slider does not cause a rebuild.
uint64_t CDmeCombinationOperator::SourcesFingerprint() const
{
    uint64_t nFingerprint = kFingerprintStart;
    for (int i = 0; i < m_Controls.Count(); ++i)
    {
        MixFingerprint(nFingerprint, m_Controls.Get()[i]);
        const CDmeCombinationInputControl* pControl = GetControl(i);
        // Records whether the handle leads to an element, so that destroying a control or rule
        // changes the result even though its handle stays in the array.
        MixFingerprint(nFingerprint, pControl != nullptr);
        if (!pControl)
            continue;
        MixFingerprint(nFingerprint, pControl->IsEyelid());
        for (int j = 0; j < pControl->RawControlCount(); ++j)
            MixName(nFingerprint, pControl->RawControlName(j));
        MixFingerprint(nFingerprint, kFingerprintSeparator);
    }
    MixFingerprint(nFingerprint, kFingerprintSeparator);
    for (int i = 0; i < m_Dominators.Count(); ++i)
    {
        MixFingerprint(nFingerprint, m_Dominators.Get()[i]);
        const CDmeCombinationDominationRule* pRule = m_Dominators.Element<CDmeCombinationDominationRule>(i);
        MixFingerprint(nFingerprint, pRule != nullptr);
        if (!pRule)
            continue;
        MixNames(nFingerprint, pRule->Dominators());
        MixNames(nFingerprint, pRule->Suppressed());
    }
    return nFingerprint;
}

// Brings the tables up to date at the least cost: everything when a control or rule changed, since
// indices may have moved, and otherwise just the targets whose own arrays changed.
void CDmeCombinationOperator::RefreshMappings()
{
    if (!m_bMappingsCurrent || SourcesFingerprint() != m_nSourcesFingerprint)
    {
        RebuildMappings();
        return;
    }
    // Fits the list to the targets; the loop below then checks each entry against the target now
    // at that index.
    if (m_TargetMappings.Count() != m_Targets.Count())
        m_TargetMappings.SetCount(m_Targets.Count());
    for (int i = 0; i < m_Targets.Count(); ++i)
    {
        if (!IsTargetMappingCurrent(i))
            BuildTargetMapping(i, true);
    }
}

CDmeCombinationInputControl* CDmeCombinationOperator::GetControl(int i) const
{
    return ElementAt<CDmeCombinationInputControl>(m_Controls, i);
}

// Answers the index of the control, or -1 when it cannot be made. An existing control is returned
// as it is: the stereo and raw control arguments apply to new ones only.
int CDmeCombinationOperator::FindOrCreateControl(const char* pName, bool bStereo, bool bAddRawControl)
{
    const int nFound = FindElementByName<CDmeCombinationInputControl>(m_Controls, pName);
    if (nFound >= 0)
        return nFound;
    CDmeCombinationInputControl* pControl = GetElement<CDmeCombinationInputControl>(
        g_pDataModel->CreateElement("DmeCombinationInputControl", pName, GetFileId()));
    if (!pControl)
        return -1;
    pControl->SetStereo(bStereo);
    const int nControl = m_Controls.AddToTail(pControl->GetHandle());
    if (nControl < 0)
        return -1;
    // Both arrays grow along with the controls, as values are found by control index. The entry is
    // left 0, right 0, level 0.5.
    for (CDmArrayVar<Vector>& values : m_ControlValues)
        values.AddToTail(Vector(0.0f, 0.0f, 0.5f));
    // Must be noted before the raw control is added, because AddRawControl asks whether the
    // control still has the value given here.
    m_MadeControls.AddToTail(pControl->GetHandle());
    if (bAddRawControl)
        AddRawControl(nControl, pName);
    return nControl;
}

void CDmeCombinationOperator::AddRawControl(int nControl, const char* pRawName)
{
    if (!pRawName)
        return;
    // Raw names must be unique across the whole operator, not just within one control, since delta
    // states and rules refer to them by name alone.
    if (FindRawControl(pRawName) >= 0)
    {
        Warning("Attempted to add the same remapped control \"%s\" twice!\n", pRawName);
        return;
    }
    CDmeCombinationInputControl* pControl = GetControl(nControl);
    if (!pControl || !pControl->AddRawControlName(pRawName))
        return;

    const int nRawControls = pControl->RawControlCount();
    // The resting value depends on the number of raw controls, so an untouched control is moved to
    // the new rest: one raw control gives 0, a second 0.5, a third 0 again. A value that was set
    // since is left alone, and so is the level in z.
    if (HoldsGivenValue(nControl, nRawControls - 1))
    {
        const float flDefault = RestingValue(nRawControls);
        for (CDmArrayVar<Vector>& values : m_ControlValues)
        {
            if (nControl < values.Count())
                values.Set(nControl, Vector(flDefault, flDefault, values[nControl].z));
        }
    }
    // Only this control's records change; the later controls' ones move, so the domination records
    // are rebuilt, and the mappings before their next use (the control's edit has also flagged
    // "controls" changed for the next resolve).
    int nFirst = 0;
    // The list is ordered by control index, so this finds the control's first record, or the place
    // to insert one.
    while (nFirst < m_RawControls.Count() && m_RawControls[nFirst].m_nControl < nControl)
        ++nFirst;
    RebuildRawControlsOf(nControl, nFirst);
    RebuildDominationRecords();
    m_bMappingsCurrent = false;
}

bool CDmeCombinationOperator::HoldsGivenValue(int nControl, int nRawControlsBefore) const
{
    // Compares exactly, on the current value and not the lagged one. A control that was loaded, or
    // moved off its rest, answers false.
    const bool bMade = m_MadeControls.HasElement(m_Controls.Get()[nControl]);
    // Made with (0, 0, 0.5); each raw control added since has set left and right to the rest.
    const float flGiven = RestingValue(nRawControlsBefore);
    return bMade && ControlValue(nControl, false) == Vector(flGiven, flGiven, 0.5f);
}

int CDmeCombinationOperator::FindRawControl(const char* pName) const
{
    // Ignores letter case; -1 when there is no such raw control.
    return FindNameIgnoringCase(m_RawControls.Count(), pName, [&](int i) { return m_RawControls[i].m_Name.Get(); });
}

void CDmeCombinationOperator::AddTarget(CDmElement* pTarget)
{
    if (!pTarget)
        return;
    const int nTarget = m_Targets.AddToTail(pTarget->GetHandle());
    // Built at once so that the target can be used, but with a blank source note in place of a
    // noted one.
    if (nTarget >= 0)
        BuildTargetMapping(nTarget, false);
}

// Splits the name at underscores and looks each part up. With "smile" at 0 and "open" at 3,
// "Smile_open" gives 0 and 3. Zero means the delta state is not driven by this operator, and the
// index list is then empty.
int CDmeCombinationOperator::ParseDeltaStateName(const char* pDeltaStateName, CUtlVector<int>& rawIndices) const
{
    rawIndices.RemoveAll();
    if (!pDeltaStateName || !*pDeltaStateName)
        return 0;
    char name[512];
    // Copied because the separators are overwritten with terminators during the split.
    K_CopyString(name, pDeltaStateName, sizeof(name));
    for (char* pPart = name;;)
    {
        char* pEnd = pPart;
        while (*pEnd && *pEnd != '_')
            ++pEnd;
        const bool bLast = *pEnd == '\0';
        *pEnd = '\0';
        // Since the split is at underscores, a raw control with one in its own name can never
        // match a part.
        const int nRawControl = FindRawControl(pPart);
        // A part naming no raw control maps nothing, and so do more parts than there are raw
        // controls (a name repeating one).
        if (nRawControl < 0 || rawIndices.Count() >= m_RawControls.Count())
        {
            rawIndices.RemoveAll();
            return 0;
        }
        rawIndices.AddToTail(nRawControl);
        if (bLast)
            break;
        pPart = pEnd + 1;
    }
    return rawIndices.Count();
}

void CDmeCombinationOperator::RebuildRawControls()
{
    m_RawControls.RemoveAll();
    // Appending control by control yields the ascending order by control index that AddRawControl
    // searches by.
    for (int i = 0; i < m_Controls.Count(); ++i)
        RebuildRawControlsOf(i, m_RawControls.Count());
}

// Replaces one control's run of records, starting at nFirst, and leaves the others in order around
// it. nFirst must be the start of that run, or the place where it belongs when there is none.
void CDmeCombinationOperator::RebuildRawControlsOf(int nControl, int nFirst)
{
    int nOld = 0;
    while (nFirst + nOld < m_RawControls.Count() && m_RawControls[nFirst + nOld].m_nControl == nControl)
        ++nOld;
    const CDmeCombinationInputControl* pControl = GetControl(nControl);
    const int n = pControl ? pControl->RawControlCount() : 0;
    // Grows or shrinks the run at its end, so the later controls' records shift. Indices held
    // elsewhere are then stale, and the callers rebuild the domination records for that reason.
    if (n > nOld)
        m_RawControls.InsertMultipleBefore(nFirst + nOld, n - nOld);
    else if (n < nOld)
        m_RawControls.RemoveMultiple(nFirst + n, nOld - n);
    if (n == 0)
        return;
    const bool bEyelid = pControl->IsEyelid();
    // With three or more raw controls the range 0 to 1 is divided evenly, each one peaking at j *
    // s and fading out at its neighbours. For three, s is 0.5 and a value of 0.25 gives the first
    // and second 0.5 each and the last 0.
    const float s = n >= 3 ? 1.0f / float(n - 1) : 0.0f;
    for (int j = 0; j < n; ++j)
    {
        RawControl_t& raw = m_RawControls[nFirst + j];
        raw.m_Name.Set(pControl->RawControlName(j));
        raw.m_nControl = nControl;
        // The first raw control of an eyelid takes the complement of the ramp that the others
        // follow.
        raw.m_bInvert = bEyelid && j == 0;
        // The flat part runs on to 10 so that values above 1 still give full weight; the two-way
        // and multi-level ramps extend below 0 in the same way.
        if (bEyelid || n == 1)
            SetRamp(raw.m_Ramp, 0.0f, 1.0f, 10.0f, 11.0f);
        else if (n == 2)
        {
            // The two halves meet at 0.5, where both are 0. A value of 0.25 turns the first half
            // on and the second stays off; 0 and 1 give one of them in full.
            if (j == 0)
                SetRamp(raw.m_Ramp, -11.0f, -10.0f, 0.0f, 0.5f);
            else
                SetRamp(raw.m_Ramp, 0.5f, 1.0f, 10.0f, 11.0f);
        }
        else if (j == 0)
            SetRamp(raw.m_Ramp, -11.0f, -10.0f, 0.0f, s);
        else if (j == n - 1)
            SetRamp(raw.m_Ramp, 1.0f - s, 1.0f, 10.0f, 11.0f);
        else
            SetRamp(raw.m_Ramp, float(j) * s - s, float(j) * s, float(j) * s, float(j) * s + s);
    }
}

// Rules that cannot be used get no record, so a record's index need not equal that of its rule.
void CDmeCombinationOperator::RebuildDominationRecords()
{
    m_DominationRecords.RemoveAll();
    for (int i = 0; i < m_Dominators.Count(); ++i)
    {
        const CDmeCombinationDominationRule* pRule = m_Dominators.Element<CDmeCombinationDominationRule>(i);
        if (!pRule || pRule->Dominators().IsEmpty() || pRule->Suppressed().IsEmpty())
            continue;
        DominationRecord_t record;
        bool bUsable = true;
        const auto lookUp = [&](const CUtlVector<CUtlString>& names, CUtlVector<int>& indices) {
            for (int k = 0; k < names.Count() && bUsable; ++k)
            {
                // One unknown name makes the whole rule unusable, and the search stops there. The
                // -1 that is stored goes away with the local record.
                const int nRawControl = FindRawControl(names[k].Get());
                bUsable = nRawControl >= 0;
                indices.AddToTail(nRawControl);
            }
        };
        lookUp(pRule->Dominators(), record.m_Dominators);
        lookUp(pRule->Suppressed(), record.m_Suppressed);
        if (!bUsable)
            continue;
        DominationRecord_t& stored = m_DominationRecords[m_DominationRecords.AddToTail()];
        // Swapping hands over the arrays without copying them; the local record is discarded
        // afterwards.
        stored.m_Dominators.Swap(record.m_Dominators);
        stored.m_Suppressed.Swap(record.m_Suppressed);
    }
}

namespace
{
// The attributes of a target that its mapping reads, in this order.
constexpr const char* kTargetArrays[3] = {"deltaStates", "deltaStateWeights", "deltaStateWeightsLagged"};

// The delta states' handles and names, in order.
uint64_t DeltaStatesFingerprint(const CDmElementArrayConstRef<>& deltaStates)
{
    uint64_t nFingerprint = kFingerprintStart;
    for (int k = 0; k < deltaStates.Count(); ++k)
    {
        MixFingerprint(nFingerprint, deltaStates.GetHandle(k));
        const CDmElement* pDelta = deltaStates.Element(k);
        // A delta state that is gone counts as one with an empty name; its handle has already been
        // mixed in.
        MixName(nFingerprint, pDelta ? pDelta->GetName() : "");
    }
    return nFingerprint;
}

}  // namespace

DmElementHandle_t CDmeCombinationOperator::FindTargetArrays(int nTarget, CDmAttribute* pArrays[3]) const
{
    // An index outside the target list gives an invalid handle and three null attributes, so
    // callers need no range check of their own.
    const DmElementHandle_t hTarget = m_Targets.Get().IsValidIndex(nTarget) ? m_Targets.Get()[nTarget] : DMELEMENT_HANDLE_INVALID;
    // A target destroyed with undo on keeps its attributes, hidden: it counts as gone.
    const CDmElement* pTarget = g_pDataModel->GetElement(hTarget);
    // The slots are delta states, weights, lagged weights; slot i + 1 belongs to output i.
    for (int i = 0; i < 3; ++i)
        pArrays[i] = pTarget ? pTarget->FindAttribute(kTargetArrays[i]) : nullptr;
    return hTarget;
}

// Takes a snapshot of what a mapping depends on in its target. It is stored with the mapping and
// later compared with a fresh one. The attributes found on the way are handed back, so the builder
// need not look them up again.
CDmeCombinationOperator::TargetSource_t CDmeCombinationOperator::NoteTargetSource(int nTarget,
                                                                                   CDmAttribute* pArrays[3]) const
{
    TargetSource_t source;
    source.m_bNoted = true;
    source.m_hTarget = FindTargetArrays(nTarget, pArrays);
    source.m_bLive = g_pDataModel->GetElement(source.m_hTarget) != nullptr;
    const CDmElementArrayConstRef<> deltaStates(pArrays[0]);
    source.m_bHasDeltaStates = deltaStates.IsValid();
    source.m_nDeltaStates = deltaStates.Count();
    source.m_nDeltaStatesFingerprint = DeltaStatesFingerprint(deltaStates);
    for (int i = 0; i < 2; ++i)
    {
        CDmAttribute* pWeights = pArrays[i + 1];
        source.m_hWeights[i] = pWeights ? pWeights->GetHandle(true) : DMATTRIBUTE_HANDLE_INVALID;
        // The -1 tells an array that is absent or of another type from an empty one, whose count
        // is 0.
        source.m_nWeightCounts[i] =
            pWeights && pWeights->GetType() == AT_VECTOR2_ARRAY ? CDmArrayConstRef<Vector2D>(pWeights).Count() : -1;
    }
    return source;
}

// Works out which delta states of one target are driven, by which raw controls and under which
// domination records. The raw controls and records must already be built.
void CDmeCombinationOperator::BuildTargetMapping(int nTarget, bool bNoteSource)
{
    if (nTarget < 0)
        return;
    if (m_TargetMappings.Count() <= nTarget)
        m_TargetMappings.SetCount(nTarget + 1);
    TargetMapping_t& mapping = m_TargetMappings[nTarget];
    // Cleared before the checks, so that each early return leaves a mapping that writes nothing
    // and no handles from the previous build.
    mapping.m_hWeights[0] = mapping.m_hWeights[1] = DMATTRIBUTE_HANDLE_INVALID;
    mapping.m_DeltaStates.RemoveAll();
    CDmAttribute* pArrays[3];
    if (bNoteSource)
    {
        mapping.m_Source = NoteTargetSource(nTarget, pArrays);
    }
    else
    {
        mapping.m_Source = TargetSource_t();
        FindTargetArrays(nTarget, pArrays);
    }

    const CDmElementArrayConstRef<> deltaStates(pArrays[0]);
    CDmAttribute* pWeights = pArrays[1];
    CDmAttribute* pLagged = pArrays[2];
    if (!deltaStates.IsValid() || !pWeights || pWeights->GetType() != AT_VECTOR2_ARRAY)
        return;
    // Lagged weights are optional: an attribute of another type counts as absent, and the current
    // weights are still written.
    if (pLagged && pLagged->GetType() != AT_VECTOR2_ARRAY)
        pLagged = nullptr;
    // Every mapped delta state must have its entry in the weight arrays.
    const int nDeltaStates = deltaStates.Count();
    // One array that is too short turns off the whole target, including the output whose array
    // would be long enough.
    if (CDmArrayConstRef<Vector2D>(pWeights).Count() < nDeltaStates ||
        (pLagged && CDmArrayConstRef<Vector2D>(pLagged).Count() < nDeltaStates))
        return;

    mapping.m_hWeights[0] = pWeights->GetHandle(true);
    mapping.m_hWeights[1] = pLagged ? pLagged->GetHandle(true) : DMATTRIBUTE_HANDLE_INVALID;
    CUtlVector<int> rawIndices;
    for (int k = 0; k < nDeltaStates; ++k)
    {
        const CDmElement* pDelta = deltaStates.Element(k);
        // A delta state without a usable name is skipped, and Operate leaves its weight as it is.
        if (!pDelta || ParseDeltaStateName(pDelta->GetName(), rawIndices) == 0)
            continue;
        DeltaStateMapping_t& delta = mapping.m_DeltaStates[mapping.m_DeltaStates.AddToTail()];
        // The original index is kept because skipped delta states make the mapping list shorter
        // than the target's array.
        delta.m_nDeltaState = k;
        delta.m_RawControls.Swap(rawIndices);
        for (int r = 0; r < m_DominationRecords.Count(); ++r)
        {
            const CUtlVector<int>& suppressed = m_DominationRecords[r].m_Suppressed;
            bool bApplies = true;
            // A rule applies only when the delta state uses every raw control it suppresses. With
            // 2 and 5 suppressed, a state made of 2, 5 and 7 is reduced, and one made of 2 alone
            // is not.
            for (int s = 0; s < suppressed.Count() && bApplies; ++s)
                bApplies = delta.m_RawControls.HasElement(suppressed[s]);
            if (bApplies)
                delta.m_DominationRecords.AddToTail(r);
        }
    }
}

bool CDmeCombinationOperator::IsTargetMappingCurrent(int nTarget) const
{
    CDmAttribute* pArrays[3];
    // The note is taken afresh for each check, which walks all delta state names of the target;
    // this is the price for noticing renames.
    return NoteTargetSource(nTarget, pArrays) == m_TargetMappings[nTarget].m_Source;
}

CDmAttribute* CDmeCombinationOperator::OutputAttribute(const TargetMapping_t& mapping, int nOutput)
{
    // Looked up by handle each time, as the attribute may have been removed or its owner destroyed
    // since the mapping was built. Null means there is nothing to write.
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(mapping.m_hWeights[nOutput]);
    return pAttribute && pAttribute->GetType() == AT_VECTOR2_ARRAY && IsLiveElement(pAttribute->GetOwner()) ? pAttribute
                                                                                                            : nullptr;
}

// The lagged values are listed as well, although Operate also writes to them when lagging is on.
void CDmeCombinationOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (const CDmArrayVar<Vector>& values : m_ControlValues)
        attrs.AddToTail(values.GetAttribute());
}

void CDmeCombinationOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    // The outputs depend on the targets as they are now, so the mappings are refreshed before they
    // are listed.
    RefreshMappings();
    for (int t = 0; t < m_TargetMappings.Count(); ++t)
    {
        for (int nOutput = 0; nOutput < 2; ++nOutput)
        {
            if (CDmAttribute* pOutput = OutputAttribute(m_TargetMappings[t], nOutput))
                attrs.AddToTail(pOutput);
        }
    }
}

Vector CDmeCombinationOperator::ControlValue(int nControl, bool bLagged) const
{
    const CDmArrayVar<Vector>& values = m_ControlValues[bLagged ? 1 : 0];
    // A control without an entry in the value array reads as zero, which covers arrays shorter
    // than the control list.
    return nControl >= 0 && nControl < values.Count() ? values[nControl] : Vector(0, 0, 0);
}

// In a value, x is left, y is right and z the level. Which of these goes through the ramp depends
// on the kind of control.
Vector2D CDmeCombinationOperator::RawControlWeight(int nRawControl, bool bLagged) const
{
    const RawControl_t& raw = m_RawControls[nRawControl];
    const Vector value = ControlValue(raw.m_nControl, bLagged);
    const CDmeCombinationInputControl* pControl = GetControl(raw.m_nControl);
    if (pControl && pControl->IsEyelid())
    {
        // The level decides how the weight is shared out, and left and right scale it. With level
        // 0.25 and left 0.8, the first raw control gets 0.75 * 0.8 = 0.6 and another 0.25 * 0.8 =
        // 0.2.
        float w = RampValue(raw.m_Ramp, value.z);
        if (raw.m_bInvert)
            w = 1.0f - w;
        return Vector2D(value.x * w, value.y * w);
    }
    if (pControl && pControl->IsMultiLevel())
    {
        // Here too the level goes through the ramp, which selects the raw controls next to it, and
        // the two sides act as strength.
        const float w = RampValue(raw.m_Ramp, value.z);
        return Vector2D(w * value.x, w * value.y);
    }
    // With one or two raw controls the level plays no part: left and right go through the ramp
    // separately.
    return Vector2D(RampValue(raw.m_Ramp, value.x), RampValue(raw.m_Ramp, value.y));
}

void CDmeCombinationOperator::UpdateLaggedValues()
{
    const double flNow = Plat_FloatTime();
    // On the first update no time has passed, so the factor is 1 and the lagged values stay as
    // they are.
    if (m_flLastLagTime == kNeverLagged)
        m_flLastLagTime = flNow;
    // The lag closes 20% of the gap every 0.033 s.
    const float flFactor = std::pow(0.8f, float((flNow - m_flLastLagTime) * 30.30303));
    m_flLastLagTime = flNow;
    // The arrays can differ in length, for instance when edited from outside, so only entries
    // present in both and belonging to a control are moved.
    const int nCount = m_ControlValues[1].Count() < m_ControlValues[0].Count() ? m_ControlValues[1].Count()
                                                                                : m_ControlValues[0].Count();
    for (int i = 0; i < nCount && i < m_Controls.Count(); ++i)
    {
        const Vector value = m_ControlValues[0][i];
        const Vector lagged = m_ControlValues[1][i];
        // The factor is the share of the gap that remains. After 0.066 s it is 0.8 * 0.8 = 0.64,
        // so a lagged 0 chasing a value of 1 arrives at 0.36.
        m_ControlValues[1].Set(i, value + (lagged - value) * flFactor);
    }
}

void CDmeCombinationOperator::Operate()
{
    // Must come first: it may rebuild the raw control list, which sizes the weight arrays below.
    RefreshMappings();
    const bool bUsesLaggedValues = m_bUsesLaggedValues;
    if (bUsesLaggedValues)
        UpdateLaggedValues();

    // Without lagged values both outputs take the current weights, computed once.
    CUtlVector<Vector2D> rawWeights[2];
    const int nWeightSets = bUsesLaggedValues ? 2 : 1;
    for (int nSet = 0; nSet < nWeightSets; ++nSet)
    {
        rawWeights[nSet].SetCount(m_RawControls.Count());
        for (int r = 0; r < m_RawControls.Count(); ++r)
            rawWeights[nSet][r] = RawControlWeight(r, nSet == 1);
    }

    for (int t = 0; t < m_TargetMappings.Count(); ++t)
    {
        const TargetMapping_t& mapping = m_TargetMappings[t];
        for (int nOutput = 0; nOutput < 2; ++nOutput)
        {
            // A missing or dead attribute gives an invalid reference, and that output is skipped
            // while the other one is still written.
            CDmArrayRef<Vector2D> output(OutputAttribute(mapping, nOutput));
            if (!output.IsValid())
                continue;
            // Output 1 takes the lagged set when there is one and the current set otherwise, so a
            // target's lagged array is never left stale.
            const CUtlVector<Vector2D>& raw = rawWeights[nOutput < nWeightSets ? nOutput : 0];
            // The mappings are rebuilt later than the raw-control list: indices are checked.
            const auto weightOf = [&](int r) { return raw.IsValidIndex(r) ? raw[r] : Vector2D(0, 0); };
            for (int d = 0; d < mapping.m_DeltaStates.Count(); ++d)
            {
                const DeltaStateMapping_t& delta = mapping.m_DeltaStates[d];
                // The weight is a product, so one raw control at 0 turns the delta state off. Raw
                // weights of 0.5 and 0.8 give 0.4 for that side.
                Vector2D w(1.0f, 1.0f);
                for (int r = 0; r < delta.m_RawControls.Count(); ++r)
                    w = MultiplyComponents(w, weightOf(delta.m_RawControls[r]));
                for (int k = 0; k < delta.m_DominationRecords.Count(); ++k)
                {
                    const int nRecord = delta.m_DominationRecords[k];
                    if (!m_DominationRecords.IsValidIndex(nRecord))
                        continue;
                    const CUtlVector<int>& dominators = m_DominationRecords[nRecord].m_Dominators;
                    // The strength of a rule is the product of its dominators, so all of them must
                    // be on for full suppression. Two dominators at 0.5 give p = 0.25, and a
                    // weight of 0.4 becomes 0.4 * 0.75 = 0.3. Several rules multiply their
                    // reductions.
                    Vector2D p(1.0f, 1.0f);
                    for (int r = 0; r < dominators.Count(); ++r)
                        p = MultiplyComponents(p, weightOf(dominators[r]));
                    w = MultiplyComponents(w, Vector2D(1.0f - p.x, 1.0f - p.y));
                }
                output.Set(delta.m_nDeltaState, w);
            }
        }
    }
}

// CDmeMayaCombinationOperator --------------------------------------------------------------------

void CDmeMayaCombinationOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    // The three attributes carry the names a target is searched for, so this element can be driven
    // like any other target.
    InitElementArray<CDmElement>(m_DeltaStates, this, "deltaStates");
    m_DeltaStateWeights.Init(this, "deltaStateWeights");
    m_DeltaStateWeightsLagged.Init(this, "deltaStateWeightsLagged");
    // The operator is its own target. This must come after the arrays are set up, because the
    // mapping is built at once and looks them up by name.
    AddTarget(this);
}
