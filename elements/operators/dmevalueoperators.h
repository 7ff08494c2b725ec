// Operators that drive other elements from attribute values: mesh delta-state weights from weight
// elements, a transform from seven floats, and a formula over the operator's own float attributes.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmemesh.h"
#include "elements/operators/dmeoperator.h"
#include "mathlib/expressioncalculator.h"

// Each "deltaStateWeights" entry is named after a delta state of the mesh and carries its "weight".
class CDmeMorphOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeMorphOperator, CDmeOperator);

public:
    void OnConstruction() override;

    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    // The mesh's "coordinates", "normals" and "textureCoordinates", where it has them; the weights it
    // writes are not listed.
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    CDmaElement<CDmeMesh> m_Mesh;
    CDmElementArrayVar m_DeltaStateWeights;
    CDmaString m_BaseStateName;
};

class CDmeTransformOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeTransformOperator, CDmeOperator);

public:
    void OnConstruction() override;

    // The quaternion is written as it stands, not normalised.
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    CDmaElement<CDmeTransform> m_Transform;
    CDmaVar<float> m_Position[3];
    CDmaVar<float> m_Orientation[4];
};

// The formula's variables are the element's other float attributes, by name. The calculator keeps a
// variable whose attribute is gone at its last value.
class CDmeExpressionOperator : public CDmeOperator
{
    DEFINE_ELEMENT(CDmeExpressionOperator, CDmeOperator);

public:
    void OnConstruction() override;

    // A formula that does not evaluate gives 0.
    void Operate() override;
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override;
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override;

private:
    bool IsVariable(const CDmAttribute* pAttribute) const;

    CExprEvaluator m_Evaluator;
    CDmaVar<float> m_flResult;
    CDmaString m_Expression;
    CDmaVar<bool> m_bSpewResult;
};
