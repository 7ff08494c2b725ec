// Rig elements: a rig handle (a dag of its own type), the pairing of an animation set with elements,
// and the rig, a dag that holds such pairings and display-set elements.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/geometry/dmedag.h"

class CDmeRigHandle : public CDmeDag
{
    DEFINE_ELEMENT(CDmeRigHandle, CDmeDag);
};

class CDmeRigAnimSetElements : public CDmElement
{
    DEFINE_ELEMENT(CDmeRigAnimSetElements, CDmElement);

public:
    void OnConstruction() override;

private:
    // Holds an animation set; the class lives with the animation sets, so the type goes by name.
    DmElementAttribute_t m_AnimationSet;
    CDmElementArrayVar m_ElementList;
};

class CDmeRig : public CDmeDag
{
    DEFINE_ELEMENT(CDmeRig, CDmeDag);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_AnimSetList;
    CDmElementArrayVar m_DisplaySetElements;
};
