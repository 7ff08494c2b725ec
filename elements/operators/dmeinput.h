// Inputs: operators without inputs of their own that publish the state of the user's devices as
// attributes. They read the GUI library's input and panel interfaces; while those are absent they
// report no change and leave their attributes as they are.
#pragma once
#include <memory>

#include "datamodel/dmattributemembers.h"
#include "elements/operators/dmeoperator.h"

// Abstract: the type "DmeInput" creates nothing.
class CDmeInput : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeInput, CDmeOperator);
};

// The cursor position within the panel under it, 0 to 1 across the panel.
class CDmeMouseInput : public CDmeInput
{
    DEFINE_ELEMENT(CDmeMouseInput, CDmeInput);

public:
    void OnConstruction() override;

    bool IsDirty() override;
    // Adds "x" or "y" again when the element lacks it.
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>&) override {}
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    // False when there is nothing to read: no GUI interfaces, or a panel without area.
    static bool GetNormalizedCursorPosition(float& x, float& y);

    CDmaVar<float> m_x;
    CDmaVar<float> m_y;
};

// One bool per key of its table: the digits, the letters and F1 to F12.
class CDmeKeyboardInput : public CDmeInput
{
    DEFINE_ELEMENT(CDmeKeyboardInput, CDmeInput);

public:
    static constexpr int kKeyCount = 48;

    void OnConstruction() override;

    bool IsDirty() override;
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>&) override {}
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    // The key attributes' storage, in table order; it outlives the attributes, which go before the
    // element does.
    std::unique_ptr<CDmaVar<bool>[]> m_pKeys;
};
