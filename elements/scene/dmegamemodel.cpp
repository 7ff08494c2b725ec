#include "elements/scene/dmegamemodel.h"

#include <cstring>

#include "foundation/connectlists.h"
#include "foundation/strtools.h"
#include "studio/studiodata.h"

IMPLEMENT_LISTED_ELEMENT(DmeGlobalFlexControllerOperator, CDmeGlobalFlexControllerOperator)
IMPLEMENT_LISTED_ELEMENT(DmeGameModel, CDmeGameModel)
IMPLEMENT_LISTED_ELEMENT(DmeServerDemoGameModel, CDmeServerDemoGameModel)
IMPLEMENT_LISTED_ELEMENT(DmeGameSprite, CDmeGameSprite)
IMPLEMENT_LISTED_ELEMENT(DmeGameQuintar, CDmeGameQuintar)
IMPLEMENT_LISTED_ELEMENT(DmeOverlay, CDmeOverlay)

IGlobalFlexControllerRegistry* g_pFlexControllerRegistry = nullptr;

// CDmeGameModel ----------------------------------------------------------------------------------

void CDmeGameModel::OnConstruction()
{
    BaseClass::OnConstruction();
    m_FlexWeights.Init(this, "flexWeights");
    m_ModelName.Init(this, "modelName", "", FATTRIB_HAS_CALLBACK);
    m_Skin.Init(this, "skin", 0);
    m_Body.Init(this, "body", 0);
    m_Sequence.Init(this, "sequence", 0);
    m_Flags.Init(this, "flags", 0);
    InitElementArray<CDmeTransform>(m_Bones, this, "bones");
    InitElementArray<CDmeGlobalFlexControllerOperator>(m_GlobalFlexControllers, this, "globalFlexControllers");
    m_bComputeBounds.Init(this, "computeBounds", false);
    m_bEvaluateProceduralBones.Init(this, "evaluateProceduralBones", true);
    m_hModel = MDLHANDLE_INVALID;
    m_bModelDirty = true;
}

void CDmeGameModel::OnDestruction()
{
    if (m_hModel != MDLHANDLE_INVALID)
    {
        if (g_pPXOCache)
            g_pPXOCache->ReleaseModelRef(m_hModel);
        m_hModel = MDLHANDLE_INVALID;
    }
    BaseClass::OnDestruction();
}

void CDmeGameModel::OnAttributeChanged(CDmAttribute* pAttribute)
{
    if (pAttribute == m_ModelName.GetAttribute())
        m_bModelDirty = true;
}

void CDmeGameModel::UpdateModel()
{
    const char* pName = GetModelName();
    MDLHandle_t handle = MDLHANDLE_INVALID;
    if (*pName && g_pPXOCache)
        handle = g_pPXOCache->FindModel(pName);
    // The lookup lends the handle; the model keeps its own reference, taken before the old one goes.
    if (handle != MDLHANDLE_INVALID && g_pPXOCache)
        g_pPXOCache->AddModelRef(handle);
    if (m_hModel != MDLHANDLE_INVALID && g_pPXOCache)
        g_pPXOCache->ReleaseModelRef(m_hModel);
    m_hModel = handle;
    m_bModelDirty = false;
}

void CDmeGameModel::EnsureFlexWeightCount(int nCount)
{
    if (nCount < 0)
        nCount = 0;
    // Each step may be refused (read-only weights, or a phase where edits are refused): stop there.
    while (m_FlexWeights.Count() < nCount)
    {
        if (m_FlexWeights.AddToTail(0.0f) < 0)
            return;
    }
    while (m_FlexWeights.Count() > nCount)
    {
        const int nBefore = m_FlexWeights.Count();
        m_FlexWeights.Remove(nBefore - 1);
        if (m_FlexWeights.Count() == nBefore)
            return;
    }
}

// CDmeServerDemoGameModel ------------------------------------------------------------------------

void CDmeServerDemoGameModel::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Owner.Init(this, "owner", 0);
    m_FollowEntity.Init(this, "followEntity", 0);
    for (int i = 0; i < SERVER_DEMO_POSE_PARAMETERS; ++i)
    {
        char name[32];
        K_FormatString(name, sizeof(name), "poseParameter_%d", i);
        m_PoseParameters[i].Init(this, name, 0.0f);
    }
    m_PlaybackRate.Init(this, "playbackRate", 0.0f);
    m_Cycle.Init(this, "cycle", 0.0f);
    m_FrameCount.Init(this, "frameCount", 0);
    m_bClearIkTargets.Init(this, "clearIkTargets", false);
    m_bIsRagdoll.Init(this, "isRagdoll", false);
    m_bShouldCreateIkContext.Init(this, "shouldCreateIkContext", false);
    m_bInterpEffectActive.Init(this, "interpEffectActive", false);
    InitElementArray<CDmeOverlay>(m_Overlays, this, "overlays");
    m_NumPoseParams.Init(this, "numPoseParams", 0);
}

// CDmeGameSprite, CDmeGameQuintar ----------------------------------------------------------------

void CDmeGameSprite::OnConstruction()
{
    BaseClass::OnConstruction();
    m_ModelName.Init(this, "modelName");
    m_Frame.Init(this, "frame", 0.0f);
    m_RenderMode.Init(this, "rendermode", 0);
    m_RenderFx.Init(this, "renderfx", 0);
    m_RenderScale.Init(this, "renderscale", 0.0f);
    m_Color.Init(this, "color", Color(0, 0, 0, 255));
    m_ProxyRadius.Init(this, "proxyRadius", 0.0f);
}

void CDmeGameQuintar::OnConstruction()
{
    BaseClass::OnConstruction();
    m_StaticAmount.Init(this, "staticAmount", 0.0f);
    m_SecondaryStaticAmount.Init(this, "secondaryStaticAmount", 0.0f);
    m_OpenAmount.Init(this, "openAmount", 0.0f);
    m_QuintarId.Init(this, "quintarId", 0);
    m_LinkedQuintarId.Init(this, "linkedQuintarId", 0);
    m_bIsQuintar2.Init(this, "isQuintar2", false);
}

// CDmeGlobalFlexControllerOperator ---------------------------------------------------------------

void CDmeGlobalFlexControllerOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_FlexWeight.Init(this, "flexWeight", 0.0f);
    m_GameModel.Init(this, "gameModel", FATTRIB_HAS_CALLBACK);
    m_hFlexWeights = DMATTRIBUTE_HANDLE_INVALID;
    m_nControllerIndex = -1;
}

void CDmeGlobalFlexControllerOperator::OnDestruction()
{
    BaseClass::OnDestruction();
}

int CDmeGlobalFlexControllerOperator::FindGlobalFlexControllerIndex()
{
    CDmeGameModel* pModel = m_GameModel.Get();
    if (!pModel)
        return -1;
    if (pModel->IsModelDirty())
        pModel->UpdateModel();
    if (pModel->GetModelHandle() == MDLHANDLE_INVALID || !g_pPXOCache)
        return -1;
    const PXOImage* pHeader = g_pPXOCache->GetStudioHdr(pModel->GetModelHandle());
    if (!pHeader)
        return -1;

    // The table and the names are read through checked positions: a name offset that leaves the
    // image reads as the empty name.
    const CStudioTable controllers = CStudioHeader(pHeader).FlexControllers();
    int nMatch = -1;
    for (int i = 0; i < controllers.Count(); ++i)
    {
        const CStudioFlexController controller(controllers[i]);
        const char* pName = controller.String(controller.Int(4));
        if (controller.GlobalIndex() == -1 && g_pFlexControllerRegistry)
            controller.SetGlobalIndex(g_pFlexControllerRegistry->LookupGlobalIndex(pName));
        if (!K_CompareStringsNoCase(pName, GetName()))
        {
            nMatch = i;
            break;
        }
    }
    if (nMatch < 0)
        return -1;
    const int nIndex = CStudioFlexController(controllers[nMatch]).GlobalIndex();
    // A global index outside what a model can have would grow "flexWeights" without bound.
    if (nIndex >= MAXSTUDIOFLEXCTRL)
        return -1;
    if (nIndex >= 0 && nIndex >= FlexWeightCount(pModel))
    {
        pModel->EnsureFlexWeightCount(nIndex + 1);
        // Weights that could not grow (edits refused here) leave the controller to the next lookup.
        if (nIndex >= FlexWeightCount(pModel))
            return -1;
    }
    return nIndex;
}

int CDmeGlobalFlexControllerOperator::FlexWeightCount(const CDmeGameModel* pModel)
{
    return pModel->GetValue<CUtlVector<float>>("flexWeights").Count();
}

DmAttrHandle_t CDmeGlobalFlexControllerOperator::FlexWeightsHandleOf(CDmeGameModel* pGameModel) const
{
    CDmAttribute* pFlexWeights = pGameModel ? pGameModel->FindAttribute("flexWeights") : nullptr;
    return pFlexWeights ? pFlexWeights->GetHandle(true) : DMATTRIBUTE_HANDLE_INVALID;
}

bool CDmeGlobalFlexControllerOperator::IsLookupCurrent() const
{
    const CDmeGameModel* pModel = m_GameModel.Get();
    if (!m_bLookedUp || m_hLookedUpModel != (pModel ? pModel->GetHandle() : DMELEMENT_HANDLE_INVALID) ||
        strcmp(m_LookedUpModelName.Get(), pModel ? pModel->GetModelName() : "") || strcmp(m_LookedUpName.Get(), GetName()))
        return false;
    // The lookup grew the weights to hold the index; undo of that growth, or any shrinking, has the
    // lookup made again, as a copy makes it.
    return m_nControllerIndex < 0 || !pModel || m_nControllerIndex < FlexWeightCount(pModel);
}

void CDmeGlobalFlexControllerOperator::LookUpTargets()
{
    // What was found for another game model (named with callbacks off, say) is dropped with it.
    if (!IsLookupCurrent())
    {
        m_nControllerIndex = -1;
        m_hFlexWeights = DMATTRIBUTE_HANDLE_INVALID;
    }
    if (m_nControllerIndex < 0)
    {
        m_nControllerIndex = FindGlobalFlexControllerIndex();
        const CDmeGameModel* pModel = m_GameModel.Get();
        m_bLookedUp = true;
        m_hLookedUpModel = pModel ? pModel->GetHandle() : DMELEMENT_HANDLE_INVALID;
        m_LookedUpModelName.Set(pModel ? pModel->GetModelName() : "");
        m_LookedUpName.Set(GetName());
    }
    if (m_hFlexWeights == DMATTRIBUTE_HANDLE_INVALID)
        m_hFlexWeights = FlexWeightsHandleOf(m_GameModel.Get());
}

void CDmeGlobalFlexControllerOperator::Resolve()
{
    LookUpTargets();
}

void CDmeGlobalFlexControllerOperator::OnAttributeChanged(CDmAttribute* pAttribute)
{
    if (pAttribute != m_GameModel.GetAttribute())
        return;
    // What was found belongs to the old game model, whatever the new value (none included).
    m_nControllerIndex = -1;
    m_bLookedUp = false;
    m_hFlexWeights = DMATTRIBUTE_HANDLE_INVALID;
    // A replay restores the weights the lookup grew from its own records; the next lookup finds
    // them in place.
    if (!g_pFlexControllerRegistry || !m_GameModel.Get() || g_pDataModel->IsUndoReplaying())
        return;
    LookUpTargets();
}

bool CDmeGlobalFlexControllerOperator::IsDirty()
{
    return BaseClass::IsDirty() || !IsLookupCurrent();
}

void CDmeGlobalFlexControllerOperator::Operate()
{
    // The resolve step may have run where the weights could not grow, or not since "gameModel"
    // or a name the index was found from changed.
    LookUpTargets();
    CDmAttribute* pTarget = LiveTarget();
    if (!pTarget)
        return;
    const float flWeight = m_FlexWeight;
    if (!IsArrayType(pTarget->GetType()))
    {
        pTarget->SetValue(AT_FLOAT, &flWeight);
        return;
    }
    CDmUntypedArrayRef array(pTarget);
    if (m_nControllerIndex != -1 && m_nControllerIndex < array.Count())
        array.Set(m_nControllerIndex, AT_FLOAT, &flWeight);
}

void CDmeGlobalFlexControllerOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    attrs.AddToTail(m_FlexWeight.GetAttribute());
}

void CDmeGlobalFlexControllerOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    if (CDmAttribute* pTarget = LiveTarget())
        attrs.AddToTail(pTarget);
}

CDmAttribute* CDmeGlobalFlexControllerOperator::LiveTarget() const
{
    // Only the weights of the game model named now, and only while it is live: one destroyed (or
    // hidden by undo) is no target.
    const CDmeGameModel* pModel = m_GameModel.Get();
    CDmAttribute* pTarget = g_pDataModel->GetAttribute(m_hFlexWeights);
    return pModel && pTarget && pTarget->GetOwner() == pModel ? pTarget : nullptr;
}

// CDmeOverlay ------------------------------------------------------------------------------------

void CDmeOverlay::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Weight.Init(this, "weight", 0.0f, FATTRIB_HAS_CALLBACK);
    m_Sequence.Init(this, "sequence", 0, FATTRIB_HAS_CALLBACK);
    m_PrevCycle.Init(this, "prevCycle", 0.0f, FATTRIB_HAS_CALLBACK);
    m_Cycle.Init(this, "cycle", 0.0f, FATTRIB_HAS_CALLBACK);
    m_Order.Init(this, "order", 0, FATTRIB_HAS_CALLBACK);
    m_PlaybackRate.Init(this, "playbackRate", 0.0f, FATTRIB_HAS_CALLBACK);
    m_LayerAnimtime.Init(this, "layerAnimtime", 0.0f, FATTRIB_HAS_CALLBACK);
    m_LayerFadeOuttime.Init(this, "layerFadeOuttime", 0.0f, FATTRIB_HAS_CALLBACK);
}

void CDmeOverlay::OnAttributeChanged(CDmAttribute* pAttribute)
{
    InvokeOnAttributeChangedOnReferrers(GetHandle(), pAttribute);
}
