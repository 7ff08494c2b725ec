/*
 * Registers the rig element types and ties their members to named attributes when an element is
 * constructed.
 */
#include "elements/rig/dmerig.h"

IMPLEMENT_LISTED_ELEMENT(DmeRigHandle, CDmeRigHandle)
IMPLEMENT_LISTED_ELEMENT(DmeRigAnimSetElements, CDmeRigAnimSetElements)
IMPLEMENT_LISTED_ELEMENT(DmeRig, CDmeRig)

void CDmeRigAnimSetElements::OnConstruction()
{
    BaseClass::OnConstruction();
    // The type is set by symbol because this attribute is bound to a plain element member, which
    // carries no class of its own.
    if (CDmAttribute* pAnimationSet = AddExternalAttribute("animationSet", AT_ELEMENT, &m_AnimationSet))
        pAnimationSet->SetElementTypeSymbol(g_pDataModel->GetSymbol("DmeAnimationSet"));
    InitElementArray<CDmElement>(m_ElementList, this, "elementList");
}

void CDmeRig::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeRigAnimSetElements>(m_AnimSetList, this, "animSetList");
    InitElementArray<CDmElement>(m_DisplaySetElements, this, "displaySetElements");
}
