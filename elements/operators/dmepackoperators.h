// Pack and unpack operators: a compound attribute (colour, vector, angle, quaternion, matrix) and its
// float components, written one way or the other, so that float channels and formulas can drive
// compound values and the reverse.
#pragma once
#include <iterator>

#include "datamodel/dmattributemembers.h"
#include "elements/operators/dmeoperator.h"
#include "foundation/color.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

// The compound attribute's name and its components' names, per compound type.
template <class T>
struct PackedTypeTraits;

#define DEFINE_PACKED_TYPE_TRAITS(T, name, ...)                                        \
    template <>                                                                        \
    struct PackedTypeTraits<T>                                                         \
    {                                                                                  \
        static constexpr const char* kName = name;                                     \
        static constexpr const char* kComponentNames[] = {__VA_ARGS__};                \
        static constexpr int kComponentCount = int(std::size(kComponentNames));        \
    };

DEFINE_PACKED_TYPE_TRAITS(Color, "color", "red", "green", "blue", "alpha")
DEFINE_PACKED_TYPE_TRAITS(Vector2D, "vector", "x", "y")
DEFINE_PACKED_TYPE_TRAITS(Vector, "vector", "x", "y", "z")
DEFINE_PACKED_TYPE_TRAITS(Vector4D, "vector", "x", "y", "z", "w")
DEFINE_PACKED_TYPE_TRAITS(QAngle, "qangle", "x", "y", "z")
DEFINE_PACKED_TYPE_TRAITS(Quaternion, "quaternion", "x", "y", "z", "w")
// Component k is row k / 4, column k % 4.
DEFINE_PACKED_TYPE_TRAITS(KMatrix, "kmatrix", "m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13", "m20", "m21",
                          "m22", "m23", "m30", "m31", "m32", "m33")

#undef DEFINE_PACKED_TYPE_TRAITS

// The attributes a pack and an unpack operator of T share, and their test of agreement.
template <class T>
class CDmePackedValueOperator : public CDmeOperator
{
public:
    static constexpr int kComponents = PackedTypeTraits<T>::kComponentCount;

    void OnConstruction() override;
    // True while the compound and the components disagree; the element's dirty flag is not read.
    bool IsDirty() override;

protected:
    CDmePackedValueOperator(DmElementHandle_t handle, const char* pElementType, const DmUniqueId_t& id,
                            const char* pElementName, DmFileId_t fileid)
        : CDmeOperator(handle, pElementType, id, pElementName, fileid)
    {
    }

    void WriteCompound();
    void WriteComponents();
    void AddCompound(CUtlVector<CDmAttribute*>& attrs) const { attrs.AddToTail(m_Compound.GetAttribute()); }
    void AddComponents(CUtlVector<CDmAttribute*>& attrs) const
    {
        for (const CDmaVar<float>& component : m_Components)
            attrs.AddToTail(component.GetAttribute());
    }

private:
    CDmaVar<T> m_Compound;
    CDmaVar<float> m_Components[kComponents];
};

// Reads the components, writes the compound.
template <class T>
class CDmePackOperator : public CDmePackedValueOperator<T>
{
public:
    void Operate() override { this->WriteCompound(); }
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override { this->AddComponents(attrs); }
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override { this->AddCompound(attrs); }

protected:
    using CDmePackedValueOperator<T>::CDmePackedValueOperator;
};

// Reads the compound, writes the components.
template <class T>
class CDmeUnpackOperator : public CDmePackedValueOperator<T>
{
public:
    void Operate() override { this->WriteComponents(); }
    void GetInputAttributes(CUtlVector<CDmAttribute*>& attrs) override { this->AddCompound(attrs); }
    void GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs) override { this->AddComponents(attrs); }

protected:
    using CDmePackedValueOperator<T>::CDmePackedValueOperator;
};

#define DECLARE_PACKED_VALUE_OPERATOR(className, baseClassName) \
    class className final : public baseClassName               \
    {                                                           \
        DEFINE_ELEMENT(className, baseClassName);               \
    };

DECLARE_PACKED_VALUE_OPERATOR(CDmePackColorOperator, CDmePackOperator<Color>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackVector2Operator, CDmePackOperator<Vector2D>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackVector3Operator, CDmePackOperator<Vector>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackVector4Operator, CDmePackOperator<Vector4D>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackQAngleOperator, CDmePackOperator<QAngle>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackQuaternionOperator, CDmePackOperator<Quaternion>)
DECLARE_PACKED_VALUE_OPERATOR(CDmePackKMatrixOperator, CDmePackOperator<KMatrix>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackColorOperator, CDmeUnpackOperator<Color>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackVector2Operator, CDmeUnpackOperator<Vector2D>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackVector3Operator, CDmeUnpackOperator<Vector>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackVector4Operator, CDmeUnpackOperator<Vector4D>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackQAngleOperator, CDmeUnpackOperator<QAngle>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackQuaternionOperator, CDmeUnpackOperator<Quaternion>)
DECLARE_PACKED_VALUE_OPERATOR(CDmeUnpackKMatrixOperator, CDmeUnpackOperator<KMatrix>)

#undef DECLARE_PACKED_VALUE_OPERATOR
