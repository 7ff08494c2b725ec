// Shared helpers of the animation log tests: logs in the test's file, layers filled from key lists,
// and distinct sample values of the twelve value types.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "elements/anim/dmelog.h"
#include "mathlib/quaternion.h"
#include "tests/elements/elementtest.h"

// The twelve log value types, for typed tests.
using LogValueTypes = ::testing::Types<float, Vector, Vector2D, Vector4D, int, DmeTime_t, Quaternion, bool, Color,
                                       QAngle, KMatrix, CUtlString>;

// Distinct sample values of each type; Sample<T>(0) differs from the type's zero value.
template <class T>
T Sample(int k);

// A rotation about the z axis, in degrees.
inline Quaternion RotationZ(float flDegrees)
{
    Quaternion q;
    AxisAngleToQuaternion(Vector(0.0f, 0.0f, 1.0f), flDegrees, q);
    return q;
}

class LogTest : public ElementTest
{
protected:
    template <class T>
    CDmeTypedLog<T>* NewLog(const char* pName = "log")
    {
        return CreateElement<CDmeTypedLog<T>>(pName, m_File);
    }

    // A log whose one layer holds the keys, set in order.
    template <class T>
    CDmeTypedLog<T>* LogWithKeys(const std::vector<std::pair<int, T>>& keys)
    {
        CDmeTypedLog<T>* pLog = NewLog<T>();
        SetKeys(pLog->GetTopLayer(), keys);
        return pLog;
    }

    template <class T>
    static void SetKeys(CDmeTypedLogLayer<T>* pLayer, const std::vector<std::pair<int, T>>& keys)
    {
        for (const auto& key : keys)
            pLayer->SetKey(DmeTime_t(key.first), key.second, 0);
    }

    // A new layer on top of the log, holding the keys.
    template <class T>
    static CDmeTypedLogLayer<T>* AddLayerWithKeys(CDmeTypedLog<T>* pLog, const std::vector<std::pair<int, T>>& keys)
    {
        CDmeTypedLogLayer<T>* pLayer = CastLogLayer<T>(pLog->AddNewLayer());
        if (pLayer)
            SetKeys(pLayer, keys);
        return pLayer;
    }

    // Runs the edit with undo on as the one step of a fresh history; undo stays on for Undo and Redo.
    template <class F>
    static void AsOneUndoStep(F&& edit)
    {
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        g_pDataModel->PushUndo("edit", "edit");
        edit();
        g_pDataModel->PopUndo();
    }
};

std::vector<int> KeyTimes(const CDmeLogLayer* pLayer);

template <class T>
std::vector<T> KeyValues(const CDmeTypedLogLayer<T>* pLayer)
{
    std::vector<T> values;
    for (int i = 0; i < pLayer->GetValues().Count(); ++i)
        values.push_back(pLayer->GetValues()[i]);
    return values;
}

std::vector<int> CurveTypes(const CDmeLogLayer* pLayer);

// Quaternions equal up to sign and rounding.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float flDegrees = 1e-3f);
