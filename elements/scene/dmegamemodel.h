// Objects of a running game recorded in a scene: game models with their flex weights and bones,
// the server-side demo model with its sequence overlays, sprites and quintars, and the operator
// that drives one flex weight of a game model.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/geometry/dmedag.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/utlstring.h"
#include "platform/public/ipxocache.h"

// Global flex controller indices by controller name. Nothing in the library provides one, so the
// pointer stays null unless a host sets it.
class IGlobalFlexControllerRegistry
{
public:
    virtual int LookupGlobalIndex(const char* pControllerName) = 0;

protected:
    ~IGlobalFlexControllerRegistry() = default;
};
extern IGlobalFlexControllerRegistry* g_pFlexControllerRegistry;

class CDmeGameModel : public CDmeDag
{
    DEFINE_ELEMENT(CDmeGameModel, CDmeDag);

public:
    void OnConstruction() override;
    // Releases the model.
    void OnDestruction() override;
    // A new "modelName" is looked up again at the next use.
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

    // Never null.
    const char* GetModelName() const { return m_ModelName; }
    // Takes the model cache's handle of "modelName", releasing the one held.
    void UpdateModel();
    MDLHandle_t GetModelHandle() const { return m_hModel; }
    bool IsModelDirty() const { return m_bModelDirty; }
    // Appends zeros to, or removes the last entries of, "flexWeights" one at a time until it holds
    // nCount; stops at the first step refused.
    void EnsureFlexWeightCount(int nCount);

private:
    CDmArrayVar<float> m_FlexWeights;
    CDmaString m_ModelName;
    CDmaVar<int> m_Skin;
    CDmaVar<int> m_Body;
    CDmaVar<int> m_Sequence;
    CDmaVar<int> m_Flags;
    CDmElementArrayVar m_Bones;
    CDmElementArrayVar m_GlobalFlexControllers;
    CDmaVar<bool> m_bComputeBounds;
    CDmaVar<bool> m_bEvaluateProceduralBones;
    MDLHandle_t m_hModel = MDLHANDLE_INVALID;
    bool m_bModelDirty = true;
};

inline constexpr int SERVER_DEMO_POSE_PARAMETERS = 24;

class CDmeServerDemoGameModel : public CDmeGameModel
{
    DEFINE_ELEMENT(CDmeServerDemoGameModel, CDmeGameModel);

public:
    void OnConstruction() override;

private:
    CDmaVar<int> m_Owner;
    CDmaVar<int> m_FollowEntity;
    CDmaVar<float> m_PoseParameters[SERVER_DEMO_POSE_PARAMETERS];
    CDmaVar<float> m_PlaybackRate;
    CDmaVar<float> m_Cycle;
    CDmaVar<int> m_FrameCount;
    CDmaVar<bool> m_bClearIkTargets;
    CDmaVar<bool> m_bIsRagdoll;
    CDmaVar<bool> m_bShouldCreateIkContext;
    CDmaVar<bool> m_bInterpEffectActive;
    CDmElementArrayVar m_Overlays;
    CDmaVar<int> m_NumPoseParams;
};

class CDmeGameSprite : public CDmeDag
{
    DEFINE_ELEMENT(CDmeGameSprite, CDmeDag);

public:
    void OnConstruction() override;

private:
    CDmaString m_ModelName;
    CDmaVar<float> m_Frame;
    CDmaVar<int> m_RenderMode;
    CDmaVar<int> m_RenderFx;
    CDmaVar<float> m_RenderScale;
    CDmaVar<Color> m_Color;
    CDmaVar<float> m_ProxyRadius;
};

class CDmeGameQuintar : public CDmeDag
{
    DEFINE_ELEMENT(CDmeGameQuintar, CDmeDag);

public:
    void OnConstruction() override;

private:
    CDmaVar<float> m_StaticAmount;
    CDmaVar<float> m_SecondaryStaticAmount;
    CDmaVar<float> m_OpenAmount;
    CDmaVar<int> m_QuintarId;
    CDmaVar<int> m_LinkedQuintarId;
    CDmaVar<bool> m_bIsQuintar2;
};

// Writes its "flexWeight" into the entry of its game model's "flexWeights" that the model's flex
// controller of the operator's name (ignoring case) has as its global index.
class CDmeGlobalFlexControllerOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeGlobalFlexControllerOperator, CDmeOperator);

public:
    void OnConstruction() override;
    void OnDestruction() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;
    // Finds the controller index and the "flexWeights" attribute once each; a change of "gameModel"
    // drops both, and a change of what the index was found from drops the index.
    void Resolve() override;

    // Also while the index was found for another game model, model name or operator name, or the
    // weights no longer hold it: the operator then runs and looks it up again.
    bool IsDirty() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

    // The matching controller's global index, the game model's "flexWeights" grown to hold it; -1
    // without a game model, model, header or match, for an index outside the flex controllers a
    // model can have, or when the weights could not grow to hold it.
    int FindGlobalFlexControllerIndex();
    // -1 while the index found is for another game model, model name or operator name, or lies past
    // the weights.
    int GetControllerIndex() const { return IsLookupCurrent() ? m_nControllerIndex : -1; }
    void SetFlexWeight(float flWeight) { m_FlexWeight.Set(flWeight); }
    void SetGameModel(CDmeGameModel* pGameModel) { m_GameModel.Set(pGameModel); }

private:
    // The controller index and the "flexWeights" handle, each unless known already.
    void LookUpTargets();
    static int FlexWeightCount(const CDmeGameModel* pModel);
    // The "flexWeights" found, while they belong to the live game model named now.
    CDmAttribute* LiveTarget() const;
    DmAttrHandle_t FlexWeightsHandleOf(CDmeGameModel* pGameModel) const;
    // Whether the index was looked up for the game model, its "modelName" and the operator's name as
    // they are now, and the weights still hold it. No callback tells the operator of a change of
    // either name (an edit, its undo), so they are compared instead.
    bool IsLookupCurrent() const;

    CDmaVar<float> m_FlexWeight;
    CDmaElement<CDmeGameModel> m_GameModel;
    DmAttrHandle_t m_hFlexWeights = DMATTRIBUTE_HANDLE_INVALID;
    int m_nControllerIndex = -1;
    // What the last lookup of the index read.
    bool m_bLookedUp = false;
    DmElementHandle_t m_hLookedUpModel = DMELEMENT_HANDLE_INVALID;
    CUtlString m_LookedUpModelName;
    CUtlString m_LookedUpName;
};

// One sequence overlay layer of a demo game model; its changes reach whoever refers to it.
class CDmeOverlay : public CDmElement
{
    DEFINE_ELEMENT(CDmeOverlay, CDmElement);

public:
    void OnConstruction() override;
    void OnAttributeChanged(CDmAttribute* pAttribute) override;

private:
    CDmaVar<float> m_Weight;
    CDmaVar<int> m_Sequence;
    CDmaVar<float> m_PrevCycle;
    CDmaVar<float> m_Cycle;
    CDmaVar<int> m_Order;
    CDmaVar<float> m_PlaybackRate;
    CDmaVar<float> m_LayerAnimtime;
    CDmaVar<float> m_LayerFadeOuttime;
};
