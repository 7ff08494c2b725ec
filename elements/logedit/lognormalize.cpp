// Normalised views of a layer: float layers in [0, 1] with one key per key of the layer, for
// drawing curves of any value type on one scale.
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "elements/anim/dmelog.h"
#include "mathlib/quaternion.h"

namespace
{
struct ValueRange
{
    float lo = FLT_MAX;
    float hi = -FLT_MAX;

    void Add(float x)
    {
        if (x < lo)
            lo = x;
        if (x > hi)
            hi = x;
    }
    float Map(float x) const
    {
        if (lo != hi)
            return (x - lo) / (hi - lo);
        return x >= hi ? 1.0f : 0.0f;
    }
};

float Clamp01(float x)
{
    return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x);
}

// The types viewed through their range over the layer.
template <class T>
constexpr bool kRangeMapped = std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, DmeTime_t> ||
                              std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector4D>;

// The one-float view of a value: mapped by range for the range-mapped types, already in [0, 1] for
// the others. A Quaternion gives its rotation angle as a fraction of a half turn.
template <class T>
float ScalarView(const T& value)
{
    if constexpr (std::is_same_v<T, float>)
        return value;
    else if constexpr (std::is_same_v<T, int>)
        return float(value);
    else if constexpr (std::is_same_v<T, DmeTime_t>)
        return value.GetSeconds();
    else if constexpr (std::is_same_v<T, Vector2D>)
        return value.Length();
    else if constexpr (std::is_same_v<T, Vector4D>)
        return value.Length();
    else if constexpr (std::is_same_v<T, Quaternion>)
    {
        // |w| a hair above 1 (rounding) would make acos a non-number.
        float w = std::fabs(value.w);
        if (w > 1.0f)
            w = 1.0f;
        return float(2.0f * std::acos(w) * 0.3183098861837907);
    }
    else if constexpr (std::is_same_v<T, bool>)
        return value ? 1.0f : 0.0f;
    else if constexpr (std::is_same_v<T, Color>)
        return Clamp01(float(int(value.r()) + value.g() + value.b() + value.a()) * 0.25f * 0.003921569f);
    else if constexpr (std::is_same_v<T, QAngle>)
    {
        float flSum = 0.0f;
        for (int i = 0; i < 3; ++i)
            flSum = flSum + (value[i] < 0.0f ? value[i] + 360.0f : value[i]);
        return Clamp01(flSum * 0.33333334f * 0.0027777778f);
    }
    else
        return 0.5f;
}

// The three-float view: Vector components, or the Euler angles of a Quaternion in degrees.
template <class T>
Vector ComponentView(const T& value)
{
    if constexpr (std::is_same_v<T, Quaternion>)
    {
        QAngle angles;
        QuaternionToAngles(value, angles);
        return Vector(angles.x, angles.y, angles.z);
    }
    else
        return value;
}

// The output's keys written by this view, from index 0, replaced by their mapped values; an output
// with fewer keys (keys at one time share one) is not read past its end.
void MapKeys(CDmeTypedLogLayer<float>* pOutput, int nKeys, const ValueRange& range)
{
    if (nKeys > pOutput->GetKeyCount())
        nKeys = pOutput->GetKeyCount();
    for (int i = 0; i < nKeys; ++i)
        pOutput->SetKeyValue(i, range.Map(pOutput->GetKeyValue(i)));
}

void WriteDefaultValue(CDmeTypedLogLayer<float>* pOutput, float flValue)
{
    if (CDmeTypedLog<float>* pLog = pOutput->GetTypedOwnerLog())
    {
        pLog->SetValue("usedefaultvalue", true);
        pLog->SetValue("defaultvalue", flValue);
    }
}
}  // namespace

template <class T>
void CDmeTypedLog<T>::BuildNormalizedLayer(int nComponentCount, CDmeTypedLogLayer<float>** ppOutputLayers,
                                           int nLayerIndex)
{
    const CDmeTypedLogLayer<T>* pLayer = GetLayer(nLayerIndex);
    if (!pLayer || !ppOutputLayers)
        return;
    const int n = pLayer->GetKeyCount();

    constexpr bool bPerComponentType = std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>;
    if constexpr (bPerComponentType)
    {
        if (nComponentCount == 3)
        {
            const CDmeTypedLogLayer<T>* pBase = GetLayer(0);
            // Keys are mapped in place once written: every output takes them, or none is written.
            for (int c = 0; c < 3; ++c)
            {
                if (!ppOutputLayers[c] || !ppOutputLayers[c]->TakesKeyEdits())
                    return;
            }
            if (!pBase)
                return;
            ValueRange ranges[3];
            for (int i = 0; i < pBase->GetKeyCount(); ++i)
            {
                const Vector v = ComponentView(pBase->GetKeyValue(i));
                for (int c = 0; c < 3; ++c)
                    ranges[c].Add(v[c]);
            }
            if constexpr (std::is_same_v<T, Vector>)
            {
                // Each range at least twice the start-up Vector threshold wide, so that a still
                // component maps to the middle. The process-wide threshold is not read: importers
                // change it for their own appends.
                const float m = 10.0f * LogValueTraits<Vector>::INITIAL_THRESHOLD * 0.5f;
                for (ValueRange& range : ranges)
                {
                    const float mid = (range.lo + range.hi) * 0.5f;
                    if (mid - m < range.lo)
                        range.lo = mid - m;
                    if (mid + m > range.hi)
                        range.hi = mid + m;
                }
            }
            for (int i = 0; i < n; ++i)
            {
                const Vector v = ComponentView(pLayer->GetKeyValue(i));
                for (int c = 0; c < 3; ++c)
                    ppOutputLayers[c]->SetKey(pLayer->GetKeyTime(i), v[c], 0);
            }
            for (int c = 0; c < 3; ++c)
                MapKeys(ppOutputLayers[c], n, ranges[c]);
            if constexpr (std::is_same_v<T, Vector>)
            {
                if (IsUsingDefaultValue())
                {
                    for (int c = 0; c < 3; ++c)
                        WriteDefaultValue(ppOutputLayers[c], ranges[c].Map(GetDefaultValue()[c]));
                }
            }
            return;
        }
        if (std::is_same_v<T, Vector> || nComponentCount != 1)
            return;
    }

    CDmeTypedLogLayer<float>* pOutput = ppOutputLayers[0];
    if (!pOutput || !pOutput->TakesKeyEdits())
        return;
    ValueRange range;
    for (int i = 0; i < n; ++i)
    {
        const float x = ScalarView(pLayer->GetKeyValue(i));
        range.Add(x);
        pOutput->SetKey(pLayer->GetKeyTime(i), x, 0);
    }
    if constexpr (kRangeMapped<T>)
        MapKeys(pOutput, n, range);
    if (!IsUsingDefaultValue())
        return;
    float flDefault = ScalarView(GetDefaultValue());
    if constexpr (kRangeMapped<T>)
    {
        // A layer without keys holds only its default: a constant, which maps to 1.
        flDefault = n > 0 ? range.Map(flDefault) : 1.0f;
    }
    WriteDefaultValue(pOutput, flDefault);
}

#define INSTANTIATE_NORMALIZED_LAYER(T, ...) \
    template void CDmeTypedLog<T>::BuildNormalizedLayer(int, CDmeTypedLogLayer<float>**, int);
LOG_VALUE_TYPE_TABLE(INSTANTIATE_NORMALIZED_LAYER)
#undef INSTANTIATE_NORMALIZED_LAYER
