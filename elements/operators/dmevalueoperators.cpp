/*
 * Each operator reads its attributes afresh when Operate runs and writes its results straight into
 * attributes or the mesh; only the expression operator's calculator keeps state from one run to
 * the next. GetInputAttributes and GetOutputAttributes report what a result depends on and where
 * it goes, so a change to what Operate reads or writes has to be matched there. Missing elements
 * are passed over quietly, while an unknown delta state name is reported with a message.
 */
#include "elements/operators/dmevalueoperators.h"

#include <cstring>

#include "elements/geometry/dmevertexdata.h"
#include "platform/corert/dbg.h"

IMPLEMENT_LISTED_ELEMENT(DmeMorphOperator, CDmeMorphOperator)
IMPLEMENT_LISTED_ELEMENT(DmeTransformOperator, CDmeTransformOperator)
IMPLEMENT_LISTED_ELEMENT(DmeExpressionOperator, CDmeExpressionOperator)

namespace
{
// Appends the element's attributes of those names that it has.
void AddAttributes(const CDmElement* pElement, std::initializer_list<const char*> names,
                   CUtlVector<CDmAttribute*>& attrs)
{
    // Callers pass lookup results unchecked, such as an unresolved array entry or a base state
    // that was not found, so null has to be accepted here.
    if (!pElement)
        return;
    for (const char* pName : names)
    {
        // Absent names are left out, so the list gains no null entries and may grow by fewer than
        // the names given.
        if (CDmAttribute* pAttribute = pElement->FindAttribute(pName))
            attrs.AddToTail(pAttribute);
    }
}

// The element's attribute of that name, added with the type when it has none; null when neither.
CDmAttribute* FindOrAdd(CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    // The type matters only when the attribute is added: one that exists already is returned
    // whatever its type.
    return pAttribute ? pAttribute : pElement->AddAttribute(pName, type);
}
}  // namespace

// CDmeMorphOperator ------------------------------------------------------------------------------

void CDmeMorphOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Mesh.Init(this, "mesh", FATTRIB_HAS_CALLBACK);
    InitElementArray<CDmElement>(m_DeltaStateWeights, this, "deltaStateWeights", FATTRIB_MUSTCOPY);
    m_BaseStateName.Init(this, "baseStateName", "", FATTRIB_TOPOLOGICAL);
}

void CDmeMorphOperator::Operate()
{
    CDmeMesh* pMesh = m_Mesh.Get();
    if (!pMesh)
        return;
    for (int i = 0; i < m_DeltaStateWeights.Count(); ++i)
    {
        const CDmElement* pWeight = m_DeltaStateWeights.Element(i);
        if (!pWeight)
            continue;
        const char* pName = pWeight->GetName();
        // Int, bool and time weights convert; any other type counts as 0.
        const CDmAttribute* pWeightAttribute = pWeight->FindAttribute("weight");
        // An entry without a "weight" still writes 0 to its delta state instead of leaving the
        // earlier weight in place.
        const float flWeight = pWeightAttribute ? pWeightAttribute->GetValue<float>() : 0.0f;
        const int nDeltaState = pMesh->FindDeltaStateIndex(pName);
        // One unknown name does not stop the others, but its message comes again on every run.
        if (nDeltaState < 0)
        {
            Msg("MorphOperator::Operate: invalid delta state name: %s\n", pName);
            continue;
        }
        pMesh->SetDeltaStateWeight(nDeltaState, 0, flWeight);
    }
}

// The list is wider than what Operate itself reads: besides the weights it names the vertex data
// of the base state and of the delta states. The weights come first, so they are reported even
// when there is no mesh.
void CDmeMorphOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (int i = 0; i < m_DeltaStateWeights.Count(); ++i)
        AddAttributes(m_DeltaStateWeights.Element(i), {"weight"}, attrs);
    const CDmeMesh* pMesh = m_Mesh.Get();
    if (!pMesh)
        return;
    AddAttributes(pMesh->FindBaseState(m_BaseStateName), {"coordinates", "normals", "textureCoordinates"}, attrs);
    for (int i = 0; i < pMesh->DeltaStateCount(); ++i)
        AddAttributes(pMesh->GetDeltaState(i), {"indices", "coordinates", "normals", "textureCoordinates"}, attrs);
}

void CDmeMorphOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    AddAttributes(m_Mesh.Get(), {"coordinates", "normals", "textureCoordinates"}, attrs);
}

// CDmeTransformOperator --------------------------------------------------------------------------

void CDmeTransformOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Transform.Init(this, "transform");
    m_Position[0].Init(this, "positionX", 0.0f);
    m_Position[1].Init(this, "positionY", 0.0f);
    m_Position[2].Init(this, "positionZ", 0.0f);
    m_Orientation[0].Init(this, "orientationX", 0.0f);
    m_Orientation[1].Init(this, "orientationY", 0.0f);
    m_Orientation[2].Init(this, "orientationZ", 0.0f);
    // W starts at 0 like the other three, so an operator whose floats were not set writes (0, 0,
    // 0, 0), which is not the identity rotation (0, 0, 0, 1).
    m_Orientation[3].Init(this, "orientationW", 0.0f);
}

void CDmeTransformOperator::Operate()
{
    CDmeTransform* pTransform = m_Transform.Get();
    if (!pTransform)
        return;
    // Position and orientation are handled separately: if one attribute cannot be added, the other
    // is still written.
    if (CDmAttribute* pPosition = FindOrAdd(pTransform, "position", AT_VECTOR3))
        pPosition->SetValue(Vector(m_Position[0], m_Position[1], m_Position[2]));
    if (CDmAttribute* pOrientation = FindOrAdd(pTransform, "orientation", AT_QUATERNION))
        pOrientation->SetValue(Quaternion(m_Orientation[0], m_Orientation[1], m_Orientation[2], m_Orientation[3]));
}

void CDmeTransformOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (const CDmaVar<float>& position : m_Position)
        attrs.AddToTail(position.GetAttribute());
    for (const CDmaVar<float>& orientation : m_Orientation)
        attrs.AddToTail(orientation.GetAttribute());
}

void CDmeTransformOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    // Only attributes that exist are listed. A transform that lacks "position" therefore shows no
    // such output until Operate has added it.
    AddAttributes(m_Transform.Get(), {"position", "orientation"}, attrs);
}

// CDmeExpressionOperator -------------------------------------------------------------------------

void CDmeExpressionOperator::OnConstruction()
{
    BaseClass::OnConstruction();
    m_flResult.Init(this, "result", 0.0f);
    m_Expression.Init(this, "expr");
    m_bSpewResult.Init(this, "spewresult", false);
}

bool CDmeExpressionOperator::IsVariable(const CDmAttribute* pAttribute) const
{
    // Leaving out "result" keeps the last output from being fed back as an input. The comparison
    // respects case, so a float attribute called "Result" does count as a variable, while an int
    // attribute does not.
    return pAttribute->GetType() == AT_FLOAT && std::strcmp(pAttribute->GetName(), "result") != 0;
}

void CDmeExpressionOperator::Operate()
{
    // The text is handed over on every run, so an edited formula takes effect at the next one.
    m_Evaluator.m_Expression.Set(m_Expression.Get());
    for (const CDmAttribute* pAttribute = FirstAttribute(); pAttribute; pAttribute = pAttribute->NextAttribute())
    {
        if (IsVariable(pAttribute))
            m_Evaluator.SetVariable(pAttribute->GetName(), pAttribute->GetValue<float>());
    }
    // The return value of Evaluate is not looked at; what flResult holds afterwards is stored,
    // with 0 as its starting value. With float attributes a = 2 and b = 3, the formula "a+b"
    // stores 5.
    float flResult = 0.0f;
    m_Evaluator.Evaluate(flResult);
    m_flResult.Set(flResult);
    if (m_bSpewResult)
        Msg("%s = '%f'\n", GetName(), double(m_flResult.Get()));
}

void CDmeExpressionOperator::GetInputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (CDmAttribute* pAttribute = FirstAttribute(); pAttribute; pAttribute = pAttribute->NextAttribute())
    {
        if (IsVariable(pAttribute))
            attrs.AddToTail(pAttribute);
    }
    // The formula text is an input too, since editing it changes the result; "spewresult" is left
    // out because it only controls printing.
    attrs.AddToTail(m_Expression.GetAttribute());
}

void CDmeExpressionOperator::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    attrs.AddToTail(m_flResult.GetAttribute());
}
