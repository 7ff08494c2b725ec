// Controls: the animator-facing handles of an animation set. A transform control stands for one
// animated transform, driven by a position and an orientation channel; control groups arrange
// controls in a tree with display colours; display sets carry display switches.
#pragma once
#include <memory>

#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/anim/dmechannel.h"
#include "foundation/color.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"

// Declares no attribute: "valuePosition", "valueOrientation", "position" and "orientation" are added
// by name by those who build controls.
class CDmeTransformControl : public CDmElement
{
    DEFINE_ELEMENT(CDmeTransformControl, CDmElement);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    // The identity values while the control holds no manipulation.
    void GetManipulationTransform(Matrix3x4& out) const;
    void GetManipulationRotationA(Quaternion& out) const;
    void GetManipulationRotationB(Quaternion& out) const;
    void GetManipulationPivot(Vector& out) const;

    // The channel that animates the control's orientation: "orientation", or else the first channel
    // with a quaternion log among those referring to what the "position" channel writes. That search
    // is cached until a call with bRefresh or another position channel; a channel found and destroyed
    // since gives null.
    CDmeChannel* GetOrientationChannel(bool bRefresh = false);

private:
    struct Manipulation_t
    {
        Matrix3x4 m_Transform;
        Quaternion m_RotationA;
        Quaternion m_RotationB;
        Vector m_Pivot;
    };

    CDmeChannelHandle m_OrientationChannel;
    DmElementHandle_t m_hSearchedPositionChannel = DMELEMENT_HANDLE_INVALID;
    bool m_bOrientationChannelCached = false;
    std::unique_ptr<Manipulation_t> m_pManipulation;
};

// The element as a transform control: null unless it is one and has "valuePosition" or
// "valueOrientation".
CDmeTransformControl* CastToTransformControl(CDmElement* pElement);

// Lets channel recording read the manipulation and orientation channel of a transform control that
// drives a channel's input (called at start-up from the element class list).
void InstallTransformControlQuery();

class CDmeControlDisplaySet : public CDmElement
{
    DEFINE_ELEMENT(CDmeControlDisplaySet, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaVar<bool> m_bHidden;
    CDmaVar<bool> m_bSnap;
};

class CDmeControlGroup : public CDmElement
{
    DEFINE_ELEMENT(CDmeControlGroup, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_Children;
    CDmElementArrayVar m_Controls;
    CDmaVar<Color> m_GroupColor;
    CDmaVar<Color> m_ControlColor;
};
