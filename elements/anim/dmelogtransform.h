// Transforms a stamp carries values through: key tracks of transforms over time, and the record that
// ties a stamped position or orientation to a moving parent. The channel recorder fills the record;
// the stamping code of elements/logedit/ reads it.
#pragma once
#include "datamodel/dmelement.h"
#include "elements/anim/dmeclip.h"
#include "foundation/dmetime.h"
#include "foundation/utlvector.h"
#include "mathlib/quaternion.h"

template <class T>
class CDmeTypedLog;

// Transforms keyed over time: between two keys the rotation is slerped and the position blended.
struct TransformKeyTrack
{
    TransformKeyTrack() = default;
    TransformKeyTrack(const TransformKeyTrack&) = delete;
    TransformKeyTrack& operator=(const TransformKeyTrack&) = delete;

    // The last key at or before the time; -1 when there is none.
    int FindKey(DmeTime_t time) const;
    // The first transform before the first key, the last after the last; the identity without keys.
    void GetTransform(DmeTime_t time, Matrix3x4& out) const;

    CDmWeakElementHandle<CDmElement> hElement;
    CUtlVector<DmeTime_t> times;
    CUtlVector<Matrix3x4> transforms;
    mutable int cachedKey = -1;
};

// What a stamp needs to hold a value fixed relative to a moving transform.
struct DmeLogTransformParams_t
{
    DmeLogTransformParams_t() { SetIdentityMatrix(manipulationTransform); }

    Matrix3x4 manipulationTransform;
    Quaternion manipulationRotationA = kIdentityQuaternion;
    Quaternion manipulationRotationB = kIdentityQuaternion;
    Vector manipulationPivot = Vector(0.0f, 0.0f, 0.0f);
    // 1: the reference time is the selection's falloff start, 2: its falloff end; else the caller's.
    int mode = 0;
    CDmeTypedLog<Quaternion>* rotationLog = nullptr;
    // Clips of the edited channel, outermost first: key times map through it to the tracks' time.
    const DmeClipStack_t* clipStack = nullptr;
    // Null: values are not transformed at all.
    const void* enable = nullptr;
    // The frame the value is expressed in, and the transform it is held fixed to.
    const TransformKeyTrack* tracks[2] = {nullptr, nullptr};
};
