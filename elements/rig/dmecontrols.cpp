/*
 * Supplies channel recording with what it needs to know about a transform control, and sets up the
 * starting values of display sets and control groups. InstallTransformControlQuery registers a
 * callback that checks the element, copies out its four manipulation values and looks up its
 * orientation channel. The manipulation getters share one optional block and fall back to neutral
 * values without it. The channel lookup prefers the named attribute and otherwise relies on a
 * search whose outcome is cached in the control.
 */
#include "elements/rig/dmecontrols.h"

#include "elements/anim/dmelog.h"

IMPLEMENT_LISTED_ELEMENT(DmeTransformControl, CDmeTransformControl)
IMPLEMENT_LISTED_ELEMENT(DmeControlDisplaySet, CDmeControlDisplaySet)
IMPLEMENT_LISTED_ELEMENT(DmeControlGroup, CDmeControlGroup)

// CDmeTransformControl ---------------------------------------------------------------------------

void CDmeTransformControl::OnConstruction()
{
    BaseClass::OnConstruction();
    // Clearing the flag is enough to discard the cached search: the stored channel and position
    // handle count only while it is true.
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
    // The named channel is read afresh each time: it changes by edits, undo and redo, and may be
    // destroyed or hidden.
    const CDmAttribute* pOrientationAttribute = FindAttribute("orientation");
    // A named channel wins outright and leaves the cached search as it is.
    if (CDmeChannel* pNamed = pOrientationAttribute ? pOrientationAttribute->GetValueElement<CDmeChannel>() : nullptr)
        return pNamed;
    const CDmAttribute* pPositionAttribute = FindAttribute("position");
    CDmeChannel* pPositionChannel = pPositionAttribute ? pPositionAttribute->GetValueElement<CDmeChannel>() : nullptr;
    // Without a position channel there is no target to search from, so the answer is null and the
    // cache is not touched.
    if (!pPositionChannel)
        return nullptr;
    // The search beside the position channel is kept until a refresh, or until the position channel
    // is another one.
    if (!m_bOrientationChannelCached || bRefresh || m_hSearchedPositionChannel != pPositionChannel->GetHandle())
    {
        // The channel beside the position channel that drives the same target with rotations.
        CDmeChannel* pFound = nullptr;
        CUtlVector<CDmeChannel*> channels;
        FindReferringElements(pPositionChannel->GetToElement(), channels);
        for (CDmeChannel* pChannel : channels)
        {
            const CDmeLog* pLog = pChannel->GetLog();
            // The log type tells the channels apart: a position channel on the same target does
            // not log quaternions, so it is passed over. The first match ends the search.
            if (pLog && pLog->IsA<CDmeTypedLog<Quaternion>>())
            {
                pFound = pChannel;
                break;
            }
        }
        // A search that finds nothing is cached as well, as null. A rotation channel added later
        // is therefore not noticed until a refresh or a change of position channel.
        m_OrientationChannel.Set(pFound);
        m_hSearchedPositionChannel = pPositionChannel->GetHandle();
        m_bOrientationChannelCached = true;
    }
    return m_OrientationChannel.Get();
}

CDmeTransformControl* CastToTransformControl(CDmElement* pElement)
{
    // Either attribute is enough, so a control with only a position or only an orientation
    // qualifies.
    if (!pElement || !(pElement->HasAttribute("valuePosition") || pElement->HasAttribute("valueOrientation")))
        return nullptr;
    return pElement->IsA<CDmeTransformControl>() ? static_cast<CDmeTransformControl*>(pElement) : nullptr;
}

void InstallTransformControlQuery()
{
    CDmeChannelRecorder::SetTransformControlQuery(
        [](CDmElement* pElement, DmeTransformManipulation_t& manipulation, CDmeChannel*& pOrientationChannel) {
            CDmeTransformControl* pControl = CastToTransformControl(pElement);
            // On false the output arguments are left as the caller passed them.
            if (!pControl)
                return false;
            pControl->GetManipulationTransform(manipulation.transform);
            pControl->GetManipulationRotationA(manipulation.rotationA);
            pControl->GetManipulationRotationB(manipulation.rotationB);
            pControl->GetManipulationPivot(manipulation.pivot);
            // Passing false lets repeated queries reuse the cached search instead of going through
            // the referring channels each time.
            pOrientationChannel = pControl->GetOrientationChannel(false);
            return true;
        });
}

// CDmeControlDisplaySet --------------------------------------------------------------------------

void CDmeControlDisplaySet::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bHidden.Init(this, "hidden", false);
    m_bSnap.Init(this, "snap", false);
    // A new display set starts with "snap" on, since this replaces the false given to Init.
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
    // Both colours start as an opaque light grey that replaces the black from Init. The calls must
    // follow Init, which binds the members to their attributes.
    m_GroupColor.Set(grey);
    m_ControlColor.Set(grey);
}
