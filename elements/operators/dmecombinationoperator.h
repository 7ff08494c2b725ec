// The combination operator: animator-facing controls drive raw controls, and the raw controls a
// delta state is named after (in canonical form) give its (left, right) weight in each target mesh,
// less where domination rules switch correctives off.
#pragma once
#include <cstdint>

#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"
#include "mathlib/vector.h"

class CDmeCombinationInputControl : public CDmElement
{
    DEFINE_ELEMENT(CDmeCombinationInputControl, CDmElement);

public:
    void OnConstruction() override;
    // The operators holding the control hear of every change of its raw controls.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    // One wrinkle scale per raw control, whatever the file held.
    void OnElementUnserialized() override;

    // False when the name is listed already (ignoring ASCII case).
    bool AddRawControlName(const char* pName);
    int RawControlCount() const { return m_RawControlNames.Count(); }
    const char* RawControlName(int i) const { return m_RawControlNames[i].Get(); }
    // 0 for a raw control without a scale.
    float WrinkleScale(int i) const;
    bool IsStereo() const { return m_bIsStereo; }
    void SetStereo(bool bStereo) { m_bIsStereo.Set(bStereo); }
    bool IsEyelid() const { return m_bIsEyelid; }
    // Three or more raw controls, or an eyelid: the level value picks among them.
    bool IsMultiLevel() const { return RawControlCount() >= 3 || IsEyelid(); }

private:
    CDmStringArrayVar m_RawControlNames;
    CDmaVar<bool> m_bIsStereo;
    CDmaVar<bool> m_bIsEyelid;
    CDmArrayVar<float> m_WrinkleScales;
};

// Switches off the delta states of the suppressed raw controls while the dominators are on.
class CDmeCombinationDominationRule : public CDmElement
{
    DEFINE_ELEMENT(CDmeCombinationDominationRule, CDmElement);

public:
    void OnConstruction() override;
    // The operator holding the rule hears of every change.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    const CUtlVector<CUtlString>& Dominators() const { return m_Dominators.Get(); }
    const CUtlVector<CUtlString>& Suppressed() const { return m_Suppressed.Get(); }

private:
    CDmStringArrayVar m_Dominators;
    CDmStringArrayVar m_Suppressed;
};

class CDmeCombinationOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeCombinationOperator, CDmeOperator);

public:
    void OnConstruction() override;
    // Its rules and controls forward their changes here: the next resolve rebuilds the mappings.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    void Resolve() override;
    // Values read from a file are never reset by adding raw controls.
    void OnElementUnserialized() override;

    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

    // The control of that name (ignoring ASCII case), made with the value (0, 0, 0.5) when absent;
    // -1 when it cannot be made.
    int FindOrCreateControl(const char* pName, bool bStereo, bool bAddRawControl);
    int GetControlCount() const { return m_Controls.Count(); }
    CDmeCombinationInputControl* GetControl(int i) const;
    // A raw control name may be used once in the whole operator. The later controls' raw controls
    // move up one place: the mappings are rebuilt before they are next used.
    void AddRawControl(int nControl, const char* pRawName);
    // Ignoring ASCII case; -1 when absent.
    int FindRawControl(const char* pName) const;
    int GetRawControlCount() const { return m_RawControls.Count(); }
    // Maps the target's delta states at once. Targets need an element array "deltaStates" and a
    // vector2 array "deltaStateWeights" (and may have "deltaStateWeightsLagged") at least as long.
    void AddTarget(CDmElement* pTarget);
    // The raw controls a delta-state name is made of, or 0 (with an empty list) when a part names
    // none or there are more parts than raw controls.
    int ParseDeltaStateName(const char* pDeltaStateName, CUtlVector<int>& rawIndices) const;

protected:
    void OnConstructionStep();

private:
    struct RawControl_t
    {
        CUtlString m_Name;
        int m_nControl;
        bool m_bInvert;
        float m_Ramp[4];  // ramp start, full start, full end, ramp end
    };
    struct DeltaStateMapping_t
    {
        int m_nDeltaState;
        CUtlVector<int> m_RawControls;
        CUtlVector<int> m_DominationRecords;
    };
    // What a target's mapping is built from. The operator hears of no change of the target's own
    // attributes, so this is compared with the target before the mapping is used.
    struct TargetSource_t
    {
        bool m_bNoted = false;  // a mapping built without noting its source is rebuilt before use
        DmElementHandle_t m_hTarget = DMELEMENT_HANDLE_INVALID;
        bool m_bLive = false;
        bool m_bHasDeltaStates = false;
        int m_nDeltaStates = 0;
        uint64_t m_nDeltaStatesFingerprint = 0;  // their handles and names
        // "deltaStateWeights" and "deltaStateWeightsLagged" as found, and their counts (-1 for none).
        DmAttrHandle_t m_hWeights[2] = {DMATTRIBUTE_HANDLE_INVALID, DMATTRIBUTE_HANDLE_INVALID};
        int m_nWeightCounts[2] = {-1, -1};
        bool operator==(const TargetSource_t&) const = default;
    };
    struct TargetMapping_t
    {
        TargetSource_t m_Source;
        DmAttrHandle_t m_hWeights[2] = {DMATTRIBUTE_HANDLE_INVALID, DMATTRIBUTE_HANDLE_INVALID};
        CUtlVector<DeltaStateMapping_t> m_DeltaStates;
    };
    struct DominationRecord_t
    {
        CUtlVector<int> m_Dominators;
        CUtlVector<int> m_Suppressed;
    };

    void RebuildRawControls();
    // The records of one control, put in place of those it has from nFirst on; the list stays in
    // control order.
    void RebuildRawControlsOf(int nControl, int nFirst);
    void RebuildDominationRecords();
    void RebuildMappings();
    // The controls and rules listed, which of them the data model hands out (one destroyed with undo
    // on stays listed, hidden), and what the mappings read of them: raw control names, eyelid flags,
    // the names the rules list. An edit of a control or rule made while the operator is hidden by
    // undo reaches it by no callback.
    uint64_t SourcesFingerprint() const;
    // Whether nobody has set the control's value since the operator gave it: a control it made, at
    // rest for its raw controls. A value set by the user, read from a file or copied is never reset.
    bool HoldsGivenValue(int nControl, int nRawControlsBefore) const;
    // pArrays receives the target's "deltaStates", "deltaStateWeights" and "deltaStateWeightsLagged",
    // none for a target gone; returns the target's handle.
    DmElementHandle_t FindTargetArrays(int nTarget, CDmAttribute* pArrays[3]) const;
    TargetSource_t NoteTargetSource(int nTarget, CDmAttribute* pArrays[3]) const;
    void BuildTargetMapping(int nTarget, bool bNoteSource);
    bool IsTargetMappingCurrent(int nTarget) const;
    // Rebuilds what no longer matches the controls, rules and targets before the mappings are used.
    void RefreshMappings();
    // A weights output of a mapping, when it is still a vector2 array.
    static CDmAttribute* OutputAttribute(const TargetMapping_t& mapping, int nOutput);
    Vector ControlValue(int nControl, bool bLagged) const;
    Vector2D RawControlWeight(int nRawControl, bool bLagged) const;
    void UpdateLaggedValues();

    CDmElementArrayVar m_Controls;
    CDmArrayVar<Vector> m_ControlValues[2];  // plain, lagged
    CDmaVar<bool> m_bUsesLaggedValues;
    CDmElementArrayVar m_Dominators;
    CDmElementArrayVar m_Targets;

    // The controls FindOrCreateControl made, in the order made.
    CUtlVector<DmElementHandle_t> m_MadeControls;
    // False while the mappings may lag behind the raw controls, or were built before the sources'
    // fingerprint was noted.
    bool m_bMappingsCurrent = false;
    uint64_t m_nSourcesFingerprint = 0;
    CUtlVector<RawControl_t> m_RawControls;
    CUtlVector<TargetMapping_t> m_TargetMappings;
    CUtlVector<DominationRecord_t> m_DominationRecords;
    double m_flLastLagTime = 0.0;
};

// Carries its own delta states and weights and is its own target.
class CDmeMayaCombinationOperator : public CDmeCombinationOperator
{
    DEFINE_ELEMENT(CDmeMayaCombinationOperator, CDmeCombinationOperator);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_DeltaStates;
    CDmArrayVar<Vector2D> m_DeltaStateWeights;
    CDmArrayVar<Vector2D> m_DeltaStateWeightsLagged;
};
