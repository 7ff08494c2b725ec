#include "elements/rig/dmecontrols.h"

#include "elements/anim/dmelog.h"

IMPLEMENT_LISTED_ELEMENT(DmeTransformControl, CDmeTransformControl)
IMPLEMENT_LISTED_ELEMENT(DmeControlDisplaySet, CDmeControlDisplaySet)
IMPLEMENT_LISTED_ELEMENT(DmeControlGroup, CDmeControlGroup)

// CDmeTransformControl ---------------------------------------------------------------------------

void CDmeTransformControl::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bOrientationChannelCached = false;
    m_pManipulation.reset();
}

void CDmeTransformControl::OnDestruction()
{
    m_pManipulation.reset();
    BaseClass::OnDestruction();
}

void CDmeTransformControl::GetManipulationTransform(Matrix3x4& out) const
{
    if (m_pManipulation)
        out = m_pManipulation->m_Transform;
    else
        SetIdentityMatrix(out);
}

void CDmeTransformControl::GetManipulationRotationA(Quaternion& out) const
{
    out = m_pManipulation ? m_pManipulation->m_RotationA : kIdentityQuaternion;
}

void CDmeTransformControl::GetManipulationRotationB(Quaternion& out) const
{
    out = m_pManipulation ? m_pManipulation->m_RotationB : kIdentityQuaternion;
}

void CDmeTransformControl::GetManipulationPivot(Vector& out) const
{
    out = m_pManipulation ? m_pManipulation->m_Pivot : Vector(0.0f, 0.0f, 0.0f);
}

CDmeChannel* CDmeTransformControl::GetOrientationChannel(bool bRefresh)
{
    if (!m_bOrientationChannelCached || bRefresh)
    {
        const CDmAttribute* pPositionAttribute = FindAttribute("position");
        const CDmAttribute* pOrientationAttribute = FindAttribute("orientation");
        CDmeChannel* pPositionChannel =
            pPositionAttribute ? pPositionAttribute->GetValueElement<CDmeChannel>() : nullptr;
        CDmeChannel* pOrientationChannel =
            pOrientationAttribute ? pOrientationAttribute->GetValueElement<CDmeChannel>() : nullptr;
        if (!pOrientationChannel && pPositionChannel)
        {
            // The channel beside the position channel that drives the same target with rotations.
            CUtlVector<CDmeChannel*> channels;
            FindReferringElements(pPositionChannel->GetToElement(), channels, true);
            for (CDmeChannel* pChannel : channels)
            {
                const CDmeLog* pLog = pChannel->GetLog();
                if (pLog && pLog->IsA<CDmeTypedLog<Quaternion>>())
                {
                    pOrientationChannel = pChannel;
                    break;
                }
            }
        }
        m_OrientationChannel.Set(pOrientationChannel);
        m_bOrientationChannelCached = true;
    }
    return m_OrientationChannel.Get();
}

CDmeTransformControl* CastToTransformControl(CDmElement* pElement)
{
    if (!pElement || !(pElement->HasAttribute("valuePosition") || pElement->HasAttribute("valueOrientation")))
        return nullptr;
    return pElement->IsA<CDmeTransformControl>() ? static_cast<CDmeTransformControl*>(pElement) : nullptr;
}

// CDmeControlDisplaySet --------------------------------------------------------------------------

void CDmeControlDisplaySet::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bHidden.Init(this, "hidden", false);
    m_bSnap.Init(this, "snap", false);
    m_bSnap.Set(true);
}

// CDmeControlGroup -------------------------------------------------------------------------------

void CDmeControlGroup::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeControlGroup>(m_Children, this, "children");
    InitElementArray<CDmElement>(m_Controls, this, "controls");
    const Color black(0, 0, 0, 255);
    m_GroupColor.Init(this, "groupColor", black);
    m_ControlColor.Init(this, "controlColor", black);
    const Color grey(200, 200, 200, 255);
    m_GroupColor.Set(grey);
    m_ControlColor.Set(grey);
}
