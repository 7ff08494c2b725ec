/*
 * Converts between a compound value and its float components in either direction. One base
 * template holds both sides, tests whether they agree and has a write method for each direction;
 * pack operators call one, unpack operators the other. Color takes its own branch throughout
 * because its channels are bytes, while the other types are copied float for float.
 */
#include "elements/operators/dmepackoperators.h"

#include <type_traits>

IMPLEMENT_LISTED_ELEMENT(DmePackColorOperator, CDmePackColorOperator)
IMPLEMENT_LISTED_ELEMENT(DmePackVector2Operator, CDmePackVector2Operator)
IMPLEMENT_LISTED_ELEMENT(DmePackVector3Operator, CDmePackVector3Operator)
IMPLEMENT_LISTED_ELEMENT(DmePackVector4Operator, CDmePackVector4Operator)
IMPLEMENT_LISTED_ELEMENT(DmePackQAngleOperator, CDmePackQAngleOperator)
IMPLEMENT_LISTED_ELEMENT(DmePackQuaternionOperator, CDmePackQuaternionOperator)
IMPLEMENT_LISTED_ELEMENT(DmePackKMatrixOperator, CDmePackKMatrixOperator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackColorOperator, CDmeUnpackColorOperator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackVector2Operator, CDmeUnpackVector2Operator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackVector3Operator, CDmeUnpackVector3Operator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackVector4Operator, CDmeUnpackVector4Operator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackQAngleOperator, CDmeUnpackQAngleOperator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackQuaternionOperator, CDmeUnpackQuaternionOperator)
IMPLEMENT_LISTED_ELEMENT(DmeUnpackKMatrixOperator, CDmeUnpackKMatrixOperator)

namespace
{
// A colour channel of 1 is a byte of 255.999 before truncation, so that every byte survives an unpack
// and a pack; the reverse factor is its single-precision reciprocal.
constexpr float kColorScale = 255.999f;
// Slightly above the exact 1 / 255.999, about 0.00390626526, which leans the product towards the
// byte instead of just below it, where truncation would lose one.
constexpr float kInverseColorScale = 0.003906265366822481f;

// A component times the scale, clamped to a byte and truncated; NaN gives 0.
uint8_t ColorByte(float flComponent)
{
    const float flValue = flComponent * kColorScale;
    // Written as a negated test because comparisons with NaN are false. Converting NaN or an
    // out-of-range float to uint8_t would be undefined.
    if (!(flValue > 0.0f))
        return 0;
    // 0.5 becomes 127.9995 and then 127; 1.0 becomes 255.999 and takes the upper limit, 255.
    return flValue < 255.0f ? uint8_t(flValue) : uint8_t(255);
}

// Coordinate i of a float compound (a matrix row by row).
template <class T>
float Coordinate(const T& value, int i)
{
    // For a matrix, i = 6 is m12: row 1, column 2.
    return value.Base()[i];
}
}  // namespace

template <class T>
void CDmePackedValueOperator<T>::OnConstruction()
{
    CDmeOperator::OnConstruction();
    T defaultValue;
    CDmAttributeInfo<T>::SetDefaultValue(defaultValue);
    m_Compound.Init(this, PackedTypeTraits<T>::kName, defaultValue);
    // Components start at 0 whatever the compound's default is, so the two sides disagree at first
    // if that default has a nonzero coordinate.
    for (int i = 0; i < kComponents; ++i)
        m_Components[i].Init(this, PackedTypeTraits<T>::kComponentNames[i], 0.0f);
}

template <class T>
bool CDmePackedValueOperator<T>::IsDirty()
{
    // One test serves both directions: it tells that the sides differ, not which of them changed.
    const T& compound = m_Compound.Get();
    for (int i = 0; i < kComponents; ++i)
    {
        // A NaN on either side counts as a difference.
        bool bSame;
        if constexpr (std::is_same_v<T, Color>)
            bSame = float(compound[i]) == m_Components[i].Get() * kColorScale;
        else
            bSame = Coordinate(compound, i) == m_Components[i].Get();
        if (!bSame)
            return true;
    }
    return false;
}

template <class T>
void CDmePackedValueOperator<T>::WriteCompound()
{
    T compound;
    for (int i = 0; i < kComponents; ++i)
    {
        // The branch not taken is not instantiated, so Color needs no Base().
        if constexpr (std::is_same_v<T, Color>)
            compound[i] = ColorByte(m_Components[i]);
        else
            compound.Base()[i] = m_Components[i];
    }
    // Set once with the finished value, so that no half-packed compound is ever stored.
    m_Compound.Set(compound);
}

template <class T>
void CDmePackedValueOperator<T>::WriteComponents()
{
    // A copy, so that all components come from one reading even if setting one of them leads to a
    // change of the compound.
    const T compound = m_Compound.Get();
    for (int i = 0; i < kComponents; ++i)
    {
        if constexpr (std::is_same_v<T, Color>)
            m_Components[i].Set(float(compound[i]) * kInverseColorScale);
        else
            m_Components[i].Set(Coordinate(compound, i));
    }
}

// The member bodies are visible only here, so a new compound type needs its own line below besides
// its traits and classes in the header.
template class CDmePackedValueOperator<Color>;
template class CDmePackedValueOperator<Vector2D>;
template class CDmePackedValueOperator<Vector>;
template class CDmePackedValueOperator<Vector4D>;
template class CDmePackedValueOperator<QAngle>;
template class CDmePackedValueOperator<Quaternion>;
template class CDmePackedValueOperator<KMatrix>;
