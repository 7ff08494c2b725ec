// The upgrade steps whose work stays within one element: time attributes, light placement, joint
// lists, embedded constraints and particle operator names.
#include "serializers/updaters/dmupdatesteps.h"

#include "foundation/strtools.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
// Each step takes one element, tests its type against static symbols, rewrites its attributes in
// place and returns true, also for types it does not handle. The steps share no state. Two of them
// look beyond the element: the light step writes to the light's transform and to the channels that
// drive the light, and the joint step searches for the elements that refer to a transform. Both
// remove the old attributes last, after reading what they need from them.
void ToTime(CDmElement* pElement, const char* pName)
{
    ChangeAttributeType(pElement, pName, AT_TIME);
}

// The fourth column of the 3x4 matrix holds the translation, the first three the rotation.
Vector TranslationOf(const Matrix3x4& m)
{
    return Vector(m[0][3], m[1][3], m[2][3]);
}

// Brings every key of every layer of the channel's log into the transform's space; the values must
// be an array of T. Every layer is converted so no layer keeps keys in the light's old space.
template <class T, class Convert>
void TransformChannelKeys(CDmElement* pChannel, Convert&& convert)
{
    // A channel without a log, or a log without layers, leaves the loops nothing to do. Values are
    // replaced index by index, so the number and order of keys stay the same.
    const CDmElement* pLog = GetElementValue(pChannel, "log");
    CDmElementArrayConstRef<> layers(pLog ? pLog->FindAttribute("layers") : nullptr);
    for (int i = 0; i < layers.Count(); ++i)
    {
        CDmElement* pLayer = GetValidElement(layers.GetHandle(i));
        CDmArrayRef<T> values(pLayer ? pLayer->FindAttribute("values") : nullptr);
        for (int k = 0; k < values.Count(); ++k)
            values.Set(k, convert(values[k]));
    }
}
}  // namespace

// Picks the attributes to turn into AT_TIME by element type. The branches form one else-if chain,
// so at most one applies to an element; a further type needs its own branch, or a place in
// s_CurveInfos if rightEdgeTime is all it has to convert.
bool UpdateTimeAttributes(CDmElement* pElement)
{
    static CDmUpdateSymbol s_ProjectedLight("DmeProjectedLight");
    static CDmUpdateSymbol s_FilmClip("DmeFilmClip");
    static CDmUpdateSymbol s_Bookmark("DmeBookmark");
    static CDmUpdateSymbol s_TimeFrame("DmeTimeFrame");
    static CDmUpdateSymbol s_TimeSelection("DmeTimeSelection");
    static CDmUpdateSymbol s_PresetSettings("DmeProceduralPresetSettings");
    static CDmUpdateSymbol s_ParticleSystem("DmeGameParticleSystem");
    static CDmUpdateSymbol s_Camera("DmeCamera");
    static CDmUpdateSymbol s_CurveInfos[] = {
        CDmUpdateSymbol("DmeIntCurveInfo"),     CDmUpdateSymbol("DmeFloatCurveInfo"),
        CDmUpdateSymbol("DmeBoolCurveInfo"),    CDmUpdateSymbol("DmeColorCurveInfo"),
        CDmUpdateSymbol("DmeVector2CurveInfo"), CDmUpdateSymbol("DmeVector3CurveInfo"),
        CDmUpdateSymbol("DmeVector4CurveInfo"), CDmUpdateSymbol("DmeQAngleCurveInfo"),
        CDmUpdateSymbol("DmeQuaternionCurveInfo"), CDmUpdateSymbol("DmeKMatrixCurveInfo"),
        CDmUpdateSymbol("DmeStringCurveInfo"),  CDmUpdateSymbol("DmeTimeCurveInfo"),
    };

    if (s_ProjectedLight.IsTypeOf(pElement))
    {
        pElement->RemoveAttribute("textureFrame");
        ToTime(pElement, "animationTime");
    }
    else if (s_FilmClip.IsTypeOf(pElement))
    {
        pElement->RemoveAttribute("lights");
        ToTime(pElement, "fadeIn");
        ToTime(pElement, "fadeOut");
    }
    else if (s_Bookmark.IsTypeOf(pElement))
    {
        ToTime(pElement, "time");
        ToTime(pElement, "duration");
    }
    else if (s_TimeFrame.IsTypeOf(pElement))
    {
        // Renames come first because the conversions below look the attributes up by their new
        // names: startTime becomes start, and start is then changed to AT_TIME.
        pElement->RenameAttribute("startTime", "start");
        pElement->RenameAttribute("durationTime", "duration");
        pElement->RenameAttribute("offsetTime", "offset");
        ToTime(pElement, "start");
        ToTime(pElement, "duration");
        ToTime(pElement, "offset");
    }
    else if (s_TimeSelection.IsTypeOf(pElement))
    {
        for (const char* pName : {"falloff_left", "falloff_right", "hold_left", "hold_right", "resampleinterval"})
            ToTime(pElement, pName);
    }
    else if (s_PresetSettings.IsTypeOf(pElement))
    {
        ToTime(pElement, "staggerinterval");
    }
    else if (s_ParticleSystem.IsTypeOf(pElement))
    {
        for (const char* pName : {"simulationTime", "startTime", "emissionStopTime", "endTime"})
            ToTime(pElement, pName);
    }
    else if (s_Camera.IsTypeOf(pElement))
    {
        ToTime(pElement, "shutterSpeed");
    }
    else
    {
        for (const CDmUpdateSymbol& curveInfo : s_CurveInfos)
        {
            if (curveInfo.IsTypeOf(pElement))
            {
                ToTime(pElement, "rightEdgeTime");
                break;
            }
        }
    }
    return true;
}

// Folds a light's own placement into its transform and drops it from the light. The placement
// counts as local to the transform, so the result is the old transform times the light's matrix.
// Channels animating the light's position or orientation are pointed at the transform, with their
// keys converted to match.
bool MoveLightPlacementToTransform(CDmElement* pElement)
{
    static CDmUpdateSymbol s_GrainClip("DmeHSLGrainFXClip");
    static CDmUpdateSymbol s_Lights[] = {
        CDmUpdateSymbol("DmeDirectionalLight"),
        CDmUpdateSymbol("DmePointLight"),
        CDmUpdateSymbol("DmeSpotLight"),
        CDmUpdateSymbol("DmeProjectedLight"),
    };

    if (s_GrainClip.IsTypeOf(pElement))
    {
        for (const char* pName : {"scale", "left", "top", "width", "height"})
            pElement->RemoveAttribute(pName);
        return true;
    }
    bool bLight = false;
    for (const CDmUpdateSymbol& light : s_Lights)
        bLight = bLight || light.IsTypeOf(pElement);
    if (!bLight)
        return true;

    const Vector position = pElement->GetValue<Vector>("position");
    const Vector direction = pElement->GetValue<Vector>("direction");
    Quaternion orientation = GetQuaternionValue(pElement, "orientation");
    // A non-zero direction overrides the stored orientation; a zero one has no angles to give, so
    // the orientation stands. A direction says nothing about roll, so roll from the orientation is
    // not carried over when it is used.
    if (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f)
    {
        QAngle angles;
        VectorToAngles(direction, angles);
        AnglesToQuaternion(angles, orientation);
    }

    CDmElement* pTransform = GetElementValue(pElement, "transform");
    if (!pTransform)
    {
        pTransform = CreateMarkedElement("DmeTransform", "transform", pElement->GetFileId(), pElement->IsMarked());
        if (pTransform)
            SetElementValue(pElement, "transform", pTransform);
    }
    if (pTransform)
    {
        // The matrix named transform must be filled before the transform element is written below,
        // because the key conversions need the old placement. With the transform at x = 10 and the
        // light at x = 5, a key of 5 has to become 15; read after the write, it would become 20.
        Matrix3x4 light, transform, combined;
        QuaternionPositionToMatrix(orientation, position, light);
        QuaternionPositionToMatrix(GetQuaternionValue(pTransform, "orientation"),
                                   pTransform->GetValue<Vector>("position"), transform);
        // The transform is the outer factor. If it sits at (10, 0, 0) turned 90 degrees about z,
        // an unrotated light at (1, 0, 0) lands at (10, 1, 0); with the arguments swapped it would
        // land at (11, 0, 0).
        ConcatenateTransforms(transform, light, combined);
        Quaternion combinedOrientation;
        MatrixToQuaternion(combined, combinedOrientation);
        SetTypedValue<Vector>(pTransform, "position", TranslationOf(combined));
        SetTypedValue<Quaternion>(pTransform, "orientation", combinedOrientation);

        if (CDmElement* pChannel = FindChannelForAttribute(pElement, "position", false))
        {
            TransformChannelKeys<Vector>(pChannel, [&](const Vector& v) {
                Matrix3x4 key, out;
                // A position key has no rotation, so it is paired with the identity; the result is
                // the key turned by the transform and then shifted by its position.
                QuaternionPositionToMatrix(Quaternion(0, 0, 0, 1), v, key);
                ConcatenateTransforms(transform, key, out);
                return TranslationOf(out);
            });
            // The attribute is called position on the transform too, so toElement is all that is
            // changed to redirect the channel.
            SetElementValue(pChannel, "toElement", pTransform);
        }
        if (CDmElement* pChannel = FindChannelForAttribute(pElement, "orientation", false))
        {
            TransformChannelKeys<Quaternion>(pChannel, [&](const Quaternion& q) {
                Matrix3x4 key, out;
                // The position is zero because only the rotation of the product is read back.
                QuaternionPositionToMatrix(q, Vector(0, 0, 0), key);
                ConcatenateTransforms(transform, key, out);
                Quaternion result;
                MatrixToQuaternion(out, result);
                return result;
            });
            SetElementValue(pChannel, "toElement", pTransform);
        }
    }

    // Removed last: the placement was read from these attributes, and the channel lookups name
    // position and orientation on the light.
    pElement->RemoveAttribute("position");
    pElement->RemoveAttribute("direction");
    pElement->RemoveAttribute("orientation");
    return true;
}

// Works backwards from each transform to an element whose transform attribute refers to it, in the
// order of jointTransforms. A transform that does not resolve, or has no joint or dag among its
// owners, adds no entry.
bool ConvertJointTransformsToJointList(CDmElement* pElement)
{
    static CDmUpdateSymbol s_Model("DmeModel");
    static CDmUpdateSymbol s_Joint("DmeJoint");
    static CDmUpdateSymbol s_Dag("DmeDag");

    if (!s_Model.IsTypeOf(pElement))
        return true;
    CDmElementArrayConstRef<> transforms(FindAttributeOfType(pElement, "jointTransforms", AT_ELEMENT_ARRAY));
    if (!transforms.IsValid())
        return true;
    CDmElementArrayRef<> jointList(FindOrAddTyped(pElement, "jointList", AT_ELEMENT_ARRAY));
    if (!jointList.IsValid())
        return true;
    // Earlier entries are discarded, so the list depends on jointTransforms alone.
    jointList.RemoveAll();

    for (int i = 0; i < transforms.Count(); ++i)
    {
        const CDmElement* pTransform = GetValidElement(transforms.GetHandle(i));
        CUtlVector<CDmElement*> owners;
        if (!pTransform || !FindReferringElements(owners, pTransform, "transform", true))
            continue;
        for (CDmElement* pOwner : owners)
        {
            // Owners of other types are passed over. The break limits each transform to one entry:
            // if two dags share it, the first one found is listed.
            if (s_Joint.IsTypeOf(pOwner) || s_Dag.IsTypeOf(pOwner))
            {
                jointList.AddToTail(pOwner);
                break;
            }
        }
    }
    // Without this attribute a second run returns early, before it could clear the finished
    // jointList.
    pElement->RemoveAttribute("jointTransforms");
    return true;
}

bool RemoveEmbeddedConstraints(CDmElement* pElement)
{
    static CDmUpdateSymbol s_Dag("DmeDag");
    static CDmUpdateSymbol s_RigConstraints[] = {
        CDmUpdateSymbol("DmeRigPointConstraintOperator"),    CDmUpdateSymbol("DmeRigOrientConstraintOperator"),
        CDmUpdateSymbol("DmeRigAimConstraintOperator"),      CDmUpdateSymbol("DmeRigRotationConstraintOperator"),
        CDmUpdateSymbol("DmeRigParentConstraintOperator"),   CDmUpdateSymbol("DmeRigIKConstraintOperator"),
    };

    // The dag case returns before the constraint types are tried, so an element loses either
    // parentConstraint or embeddedTarget, not both.
    if (s_Dag.IsTypeOf(pElement))
    {
        pElement->RemoveAttribute("parentConstraint");
        return true;
    }
    for (const CDmUpdateSymbol& constraint : s_RigConstraints)
    {
        if (constraint.IsTypeOf(pElement))
        {
            pElement->RemoveAttribute("embeddedTarget");
            break;
        }
    }
    return true;
}

// Replaces an old functionName by searching the table from the top. The match ignores case but
// covers the whole name, so noise does not catch vector noise. Unlisted names stay as they are,
// and since no name on the right also stands on the left, a second run changes nothing.
bool RenameParticleOperatorFunctions(CDmElement* pElement)
{
    static CDmUpdateSymbol s_Operator("DmeParticleOperator");
    // The left-hand names are compared with stored data, so odd spellings such as
    // postion_lock_to_controlpoint must stay. A second row with the same left-hand name would
    // never be reached.
    static const char* const s_Renames[][2] = {
        {"alpha_fade", "Alpha Fade and Decay"},
        {"alpha_fade_in_random", "Alpha Fade In Random"},
        {"alpha_fade_out_random", "Alpha Fade Out Random"},
        {"basic_movement", "Movement Basic"},
        {"color_fade", "Color Fade"},
        {"controlpoint_light", "Color Light From Control Point"},
        {"Dampen Movement Relative to Control Point", "Movement Dampen Relative to Control Point"},
        {"Distance Between Control Points Scale", "Remap Distance Between Two Control Points to Scalar"},
        {"Distance to Control Points Scale", "Remap Distance to Control Point to Scalar"},
        {"lifespan_decay", "Lifespan Decay"},
        {"lock to bone", "Movement Lock to Bone"},
        {"postion_lock_to_controlpoint", "Movement Lock to Control Point"},
        {"maintain position along path", "Movement Maintain Position Along Path"},
        {"Match Particle Velocities", "Movement Match Particle Velocities"},
        {"Max Velocity", "Movement Max Velocity"},
        {"noise", "Noise Scalar"},
        {"vector noise", "Noise Vector"},
        {"oscillate_scalar", "Oscillate Scalar"},
        {"oscillate_vector", "Oscillate Vector"},
        {"Orient Rotation to 2D Direction", "Rotation Orient to 2D Direction"},
        {"radius_scale", "Radius Scale"},
        {"Random Cull", "Cull Random"},
        {"remap_scalar", "Remap Scalar"},
        {"rotation_movement", "Rotation Basic"},
        {"rotation_spin", "Rotation Spin Roll"},
        {"rotation_spin yaw", "Rotation Spin Yaw"},
        {"alpha_random", "Alpha Random"},
        {"color_random", "Color Random"},
        {"create from parent particles", "Position From Parent Particles"},
        {"Create In Hierarchy", "Position In CP Hierarchy"},
        {"random position along path", "Position Along Path Random"},
        {"random position on model", "Position on Model Random"},
        {"sequential position along path", "Position Along Path Sequential"},
        {"position_offset_random", "Position Modify Offset Random"},
        {"position_warp_random", "Position Modify Warp Random"},
        {"position_within_box", "Position Within Box Random"},
        {"position_within_sphere", "Position Within Sphere Random"},
        {"Inherit Velocity", "Velocity Inherit from Control Point"},
        {"Initial Repulsion Velocity", "Velocity Repulse from World"},
        {"Initial Velocity Noise", "Velocity Noise"},
        {"Initial Scalar Noise", "Remap Noise to Scalar"},
        {"Lifespan from distance to world", "Lifetime from Time to Impact"},
        {"Pre-Age Noise", "Lifetime Pre-Age Noise"},
        {"lifetime_random", "Lifetime Random"},
        {"radius_random", "Radius Random"},
        {"random yaw", "Rotation Yaw Random"},
        {"Randomly Flip Yaw", "Rotation Yaw Flip Random"},
        {"rotation_random", "Rotation Random"},
        {"rotation_speed_random", "Rotation Speed Random"},
        {"sequence_random", "Sequence Random"},
        {"second_sequence_random", "Sequence Two Random"},
        {"trail_length_random", "Trail Length Random"},
        {"velocity_random", "Velocity Random"},
    };

    if (!s_Operator.IsTypeOf(pElement))
        return true;
    const CDmAttribute* pFunction = FindAttributeOfType(pElement, "functionName", AT_STRING);
    const char* pName = pFunction ? pFunction->GetValue<CUtlString>().Get() : "";
    for (const auto& rename : s_Renames)
    {
        if (K_CompareStringsNoCase(pName, rename[0]) == 0)
        {
            // The element's own name is replaced along with functionName, whatever it was before.
            // The search must end here, as pName was read from the value being overwritten.
            pElement->SetValueFromString("functionName", rename[1]);
            pElement->SetName(rename[1]);
            break;
        }
    }
    return true;
}
