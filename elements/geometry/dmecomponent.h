// Components: vertex selections with weights.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

class CDmeComponent : public CDmElement
{
    DEFINE_ELEMENT(CDmeComponent, CDmElement);

public:
    // The two kinds the comparison tells apart; any other value is no kind.
    enum Component_t
    {
        COMP_INVALID = -1,
        COMP_VTX = 0,
        COMP_FACE = 1,
    };

    void OnConstruction() override;

    virtual int Count() const { return 0; }
    // Same kind, same count, same "complete".
    virtual bool IsEqual(const CDmeComponent* pOther) const;
    virtual void Clear() { m_bComplete.Set(false); }

    int Type() const;
    bool IsComplete() const { return m_bComplete; }

protected:
    void OnConstructionStep();

    CDmaVar<int> m_Type;
    CDmaVar<bool> m_bComplete;
};

// Indices 0 .. "completeCount" - 1 with weight 1 when complete, else "components" with "weights".
class CDmeSingleIndexedComponent : public CDmeComponent
{
    DEFINE_ELEMENT(CDmeSingleIndexedComponent, CDmeComponent);

public:
    void OnConstruction() override;

    int Count() const override;
    void Clear() override;
    // False past Count(); a selected index without its weight weighs 0.
    bool GetComponent(int i, int& index, float& weight) const;

private:
    CDmaVar<int> m_CompleteCount;
    CDmArrayVar<int> m_Components;
    CDmArrayVar<float> m_Weights;
};
