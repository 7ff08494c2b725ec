// The upgrade steps whose work stays within one element.
#include <cmath>

#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "tests/serializers/updaters/updatertest.h"

namespace
{
using Steps = UpdaterTest;

// Every row builds a lone element in the test's file, so a pass walks just that element and the
// outcome depends on the row's type name and attributes alone.
TEST_F(Steps, TimeAttributesBecomeTimes)
{
    struct Case
    {
        const char* type;
        // Attributes that start as floats and must end as times.
        std::vector<const char*> toTime;
        // Attributes that the same step must delete for this type.
        std::vector<const char*> removed;
    };
    // The last two rows leave both lists empty, which marks them as types the step must pass over.
    const Case cases[] = {
        {"DmeProjectedLight", {"animationTime"}, {"textureFrame"}},
        {"DmeFilmClip", {"fadeIn", "fadeOut"}, {"lights"}},
        {"DmeBookmark", {"time", "duration"}, {}},
        {"DmeTimeSelection", {"falloff_left", "falloff_right", "hold_left", "hold_right", "resampleinterval"}, {}},
        {"DmeProceduralPresetSettings", {"staggerinterval"}, {}},
        {"DmeGameParticleSystem", {"simulationTime", "startTime", "emissionStopTime", "endTime"}, {}},
        {"DmeCamera", {"shutterSpeed"}, {}},
        {"DmeIntCurveInfo", {"rightEdgeTime"}, {}},
        {"DmeTimeCurveInfo", {"rightEdgeTime"}, {}},
        {"DmeKMatrixCurveInfo", {"rightEdgeTime"}, {}},
        // Exact type names only: a derived or differently cased name is not matched.
        {"DmeBookmarkX", {}, {}},
        {"dmecamera", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        CDmElement* p = E(c.type, "e");
        // 1.5 seconds has an exact float value and equals 15000 tenths of a millisecond, so the
        // check below can compare integers without a tolerance.
        for (const char* pName : c.toTime)
            Set<float>(p, pName, 1.5f);
        for (const char* pName : c.removed)
            Set<int>(p, pName, 1);
        Set<float>(p, "untouched", 2.0f);
        // Gives the unmatched types two attributes that are converted on other types, "time" on
        // DmeBookmark and "shutterSpeed" on DmeCamera. They are added only where missing, so a
        // value of 1.5 that the row is about to check is not overwritten with 3.
        for (const char* pName : {"time", "shutterSpeed"})
        {
            if (!p->FindAttribute(pName))
                Set<float>(p, pName, 3.0f);
        }
        // Taken from the table and not from the result, so a type that is wrongly matched still
        // reaches the check for untouched floats.
        const bool bMatched = !c.toTime.empty();
        ASSERT_TRUE(Run(UpdateTimeAttributes, p));
        for (const char* pName : c.toTime)
        {
            // Checks the type as well as the name, and ends the test on failure, because the next
            // line reads the attribute as a DmeTime_t.
            ASSERT_TRUE(p->HasAttribute(pName, AT_TIME)) << pName;
            EXPECT_EQ(p->GetValue<DmeTime_t>(pName).GetTenthsOfMS(), 15000) << pName;
        }
        for (const char* pName : c.removed)
            EXPECT_FALSE(p->HasAttribute(pName)) << pName;
        EXPECT_TRUE(p->HasAttribute("untouched", AT_FLOAT));
        if (!bMatched)
        {
            // On an unmatched type both names must still be floats, which shows that the step
            // selects by element type and not by attribute name.
            EXPECT_TRUE(p->HasAttribute("time", AT_FLOAT) && p->HasAttribute("shutterSpeed", AT_FLOAT));
        }
    }
}

// The step first shortens "xTime" names to "x" and then retypes the short names. "durationTime"
// 0.5 therefore ends as the time "duration" 0.5000, while "startTime" stays a float because its
// short name was taken.
TEST_F(Steps, TimeFrameAttributesAreRenamedThenRetyped)
{
    CDmElement* p = E("DmeTimeFrame", "frame");
    Set<float>(p, "startTime", 1.0f);
    Set<float>(p, "start", 2.0f);  // the rename fails: "start" is converted with its own value
    Set<float>(p, "durationTime", 0.5f);
    // An int counts tenths of a millisecond where a float counts seconds, so 3 becomes 0.0003
    // seconds and not 3 seconds.
    Set<int>(p, "offsetTime", 3);
    ASSERT_TRUE(Run(UpdateTimeAttributes, p));
    // The whole tree is compared as text, so a leftover "durationTime" or an extra attribute would
    // fail the test as surely as a wrong value.
    EXPECT_EQ(DumpTree(p), "#0 DmeTimeFrame \"frame\"\n"
                           "  duration time 0.5000\n"
                           "  offset time 0.0003\n"
                           "  start time 2.0000\n"
                           "  startTime float 1\n");
}

// A light's placement ------------------------------------------------------------------------------

Matrix3x4 Transform(const Quaternion& q, const Vector& v)
{
    // The rotation fills the first three columns and the position the fourth, which is where the
    // light test reads it back from as expected[row][3].
    Matrix3x4 m;
    QuaternionPositionToMatrix(q, v, m);
    return m;
}

// The tolerance is absolute and applies per component, which suits the small coordinates used
// here.
void ExpectVector(const Vector& a, const Vector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// Quaternions q and -q are the same rotation.
void ExpectRotation(const Quaternion& a, const Quaternion& b)
{
    // For unit quaternions the dot product is the cosine of half the angle between the rotations.
    // A tolerance of 1e-4 therefore accepts a difference of up to about 1.6 degrees.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4f) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

// Takes degrees in QAngle order, so Rotation(0, 90, 0) is a quarter turn about the vertical axis.
Quaternion Rotation(float pitch, float yaw, float roll)
{
    Quaternion q;
    AnglesToQuaternion(QAngle(pitch, yaw, roll), q);
    return q;
}

// The expected transform is worked out here with the math library from the same inputs, then
// compared with what the step left on the element.
TEST_F(Steps, LightPlacementMovesIntoItsTransform)
{
    struct Case
    {
        const char* name;
        Vector direction;
        // When set, the light already refers to a transform, and its own placement is relative to
        // that transform.
        bool existingTransform;
    };
    // The stored orientation is present in each row, so the first and third rows show that a
    // direction replaces it and the second that a zero direction does not.
    const Case cases[] = {
        {"direction wins over the stored orientation", Vector(0, 0, 1), false},
        {"no direction keeps the stored orientation", Vector(0, 0, 0), false},
        {"combined with an existing transform", Vector(1, 0, 0), true},
    };
    const Quaternion stored = Rotation(10, 20, 30);
    const Quaternion parentRotation = Rotation(0, 90, 0);
    // With this parent, the light position (1, 2, 3) is turned by 90 degrees to (-2, 1, 3) and
    // then moved by 5, which gives (3, 1, 3).
    const Vector parentPosition(5, 0, 0);
    const Vector position(1, 2, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmElement* pLight = E("DmeSpotLight", "light");
        Set<Vector>(pLight, "position", position);
        Set<Vector>(pLight, "direction", c.direction);
        Set<Quaternion>(pLight, "orientation", stored);
        if (c.existingTransform)
        {
            CDmElement* pTransform = E("DmeTransform", "placed");
            Set<Vector>(pTransform, "position", parentPosition);
            Set<Quaternion>(pTransform, "orientation", parentRotation);
            Ref(pLight, "transform", pTransform);
        }
        ASSERT_TRUE(Run(MoveLightPlacementToTransform, pLight));

        Quaternion lightRotation = stored;
        // Mirrors the rule under test: a direction counts as given as soon as one component is not
        // zero. A zero vector has no angles to derive.
        if (c.direction.x || c.direction.y || c.direction.z)
        {
            QAngle angles;
            VectorToAngles(c.direction, angles);
            AnglesToQuaternion(angles, lightRotation);
        }
        Matrix3x4 expected = Transform(lightRotation, position);
        if (c.existingTransform)
        {
            Matrix3x4 combined;
            // The parent comes first, so the light's placement is applied inside the parent's
            // space. Swapping the arguments would turn the parent's offset by the light's rotation
            // and give another position.
            ConcatenateTransforms(Transform(parentRotation, parentPosition), expected, combined);
            expected = combined;
        }
        Quaternion expectedRotation;
        MatrixToQuaternion(expected, expectedRotation);

        CDmElement* pTransform = GetElementValue(pLight, "transform");
        // Ends the test here when no transform was made, since the checks that follow dereference
        // the pointer.
        ASSERT_NE(pTransform, nullptr);
        EXPECT_STREQ(pTransform->GetTypeString(), "DmeTransform");
        // An existing transform is reused and keeps its name. Where there was none, the step
        // creates one called "transform".
        EXPECT_STREQ(pTransform->GetName(), c.existingTransform ? "placed" : "transform");
        ExpectVector(pTransform->GetValue<Vector>("position"), Vector(expected[0][3], expected[1][3], expected[2][3]));
        ExpectRotation(pTransform->GetValue<Quaternion>("orientation"), expectedRotation);
        // The old attributes must be gone, otherwise the light would carry its placement twice and
        // a further run would apply it again.
        for (const char* pName : {"position", "direction", "orientation"})
            EXPECT_FALSE(pLight->HasAttribute(pName)) << pName;
    }
}

// Channels that animate the light's placement must end up driving the transform, and their
// recorded keys must be converted into its space in every log layer, not just the first.
TEST_F(Steps, LightChannelsFollowIntoTheTransformWithEveryLayer)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pLight = E("DmePointLight", "light");
    CDmElement* pTransform = E("DmeTransform", "placed");
    Set<Vector>(pTransform, "position", Vector(10, 0, 0));
    Set<Quaternion>(pTransform, "orientation", Rotation(0, 90, 0));
    Ref(pLight, "transform", pTransform);

    // Builds a channel that drives one attribute of the light, with a log holding the given layers
    // in order. The channel is named after the attribute it drives.
    auto channel = [&](const char* pAttribute, std::initializer_list<CDmElement*> layers) {
        CDmElement* pChannel = E("DmeChannel", pAttribute);
        Ref(pChannel, "toElement", pLight);
        SetStringValue(pChannel, "toAttribute", pAttribute);
        CDmElement* pLog = E("DmeLog", "log");
        // Creates the empty array first, so that the lookup in the loop finds an attribute of the
        // right type to append to.
        Arr(pLog, "layers", {});
        for (CDmElement* pLayer : layers)
            CDmElementArrayRef<>(pLog->FindAttribute("layers")).AddToTail(pLayer);
        Ref(pChannel, "log", pLog);
        return pChannel;
    };
    CDmElement* pBase = E("DmeVector3LogLayer", "base");
    SetArray<Vector>(pBase, "values", {Vector(1, 0, 0)});
    CDmElement* pOver = E("DmeVector3LogLayer", "over");
    // Two keys in a second layer, so a conversion that stopped after the first layer or after the
    // first key would be noticed.
    SetArray<Vector>(pOver, "values", {Vector(0, 1, 0), Vector(0, 0, 1)});
    CDmElement* pRotations = E("DmeQuaternionLogLayer", "rotations");
    SetArray<Quaternion>(pRotations, "values", {Quaternion(0, 0, 0, 1)});
    CDmElement* pPosition = channel("position", {pBase, pOver});
    CDmElement* pOrientation = channel("orientation", {pRotations});
    Arr(pRoot, "children", {pLight, pPosition, pOrientation});

    // The light has no placement attributes of its own, so the transform's initial values alone
    // decide how the keys change.
    ASSERT_TRUE(Run(MoveLightPlacementToTransform, pRoot));
    // Keys go through the transform the light had: rotated 90 degrees of yaw, then moved by 10.
    EXPECT_EQ(GetElementValue(pPosition, "toElement"), pTransform);
    EXPECT_EQ(GetElementValue(pOrientation, "toElement"), pTransform);
    EXPECT_STREQ(pPosition->GetValue<CUtlString>("toAttribute").Get(), "position");
    const std::vector<Vector> base = GetArray<Vector>(pBase, "values");
    const std::vector<Vector> over = GetArray<Vector>(pOver, "values");
    // The counts are asserted before indexing, and they also show that converting keys neither
    // adds nor drops any.
    ASSERT_EQ(base.size(), 1u);
    ASSERT_EQ(over.size(), 2u);
    // (1, 0, 0) turns to (0, 1, 0) and moves to (10, 1, 0). In the second layer (0, 1, 0) turns to
    // (-1, 0, 0) and moves to (9, 0, 0), while (0, 0, 1) lies on the turning axis and is only
    // moved.
    ExpectVector(base[0], Vector(10, 1, 0));
    ExpectVector(over[0], Vector(9, 0, 0));
    ExpectVector(over[1], Vector(10, 0, 1));
    // The key was the identity, so what remains is the rotation the transform had before the run.
    ExpectRotation(GetArray<Quaternion>(pRotations, "values")[0], Rotation(0, 90, 0));
}

// A light the walk reaches through its own channel: the channel is moved to the transform while the
// walk is inside the light, and the walk does not put the light back when it leaves.
TEST_F(Steps, ALightReachedThroughItsChannelKeepsTheChannelMoved)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pLight = E("DmePointLight", "light");
    CDmElement* pChannel = E("DmeChannel", "position");
    Ref(pChannel, "toElement", pLight);
    SetStringValue(pChannel, "toAttribute", "position");
    // The light is left out of the children on purpose: the walk can get to it only through the
    // channel's "toElement", the very attribute the step rewrites.
    Arr(pRoot, "children", {pChannel});
    ASSERT_TRUE(Run(MoveLightPlacementToTransform, pRoot));
    const CDmElement* pTransform = GetElementValue(pLight, "transform");
    ASSERT_NE(pTransform, nullptr);
    EXPECT_EQ(GetElementValue(pChannel, "toElement"), pTransform);
}

// The same step also strips the five placement attributes from this clip type. "strength" is not
// one of them and must survive with its value.
TEST_F(Steps, GrainClipLosesItsPlacement)
{
    CDmElement* p = E("DmeHSLGrainFXClip", "grain");
    for (const char* pName : {"scale", "left", "top", "width", "height", "strength"})
        Set<float>(p, pName, 1.0f);
    ASSERT_TRUE(Run(MoveLightPlacementToTransform, p));
    EXPECT_EQ(DumpTree(p), "#0 DmeHSLGrainFXClip \"grain\"\n  strength float 1\n");
}

// The step turns a list of transforms into a list of the joints and DAG nodes that own them,
// looking up each transform's owner through its "transform" reference.
TEST_F(Steps, JointListFromOwnersOfTheJointTransforms)
{
    CDmElement* pModel = E("DmeModel", "model");
    CDmElement* pJointTransform = E("DmeTransform", "jt");
    CDmElement* pDagTransform = E("DmeTransform", "dt");
    CDmElement* pOrphan = E("DmeTransform", "orphan");
    CDmElement* pForeign = E("DmeTransform", "foreign");
    CDmElement* pMesh = E("DmeMesh", "mesh");  // neither joint nor DAG node: not listed
    // The mesh refers to the same transform as the joint, so the lookup has to go on past an owner
    // of the wrong type.
    Ref(pMesh, "transform", pJointTransform);
    CDmElement* pJoint = E("DmeJoint", "joint");
    Ref(pJoint, "transform", pJointTransform);
    CDmElement* pDag = E("DmeDag", "dag");
    Ref(pDag, "transform", pDagTransform);
    // This owner is a joint but lives in another file, and the expected lists show that such an
    // owner is not taken.
    Ref(E("DmeJoint", "elsewhere", NewFile("other.zef")), "transform", pForeign);
    // Null, ownerless and foreign entries sit between the two usable ones. They must be dropped
    // without ending the conversion or changing the order of the rest.
    Arr(pModel, "jointTransforms", {pJointTransform, nullptr, pOrphan, pForeign, pDagTransform});
    Set<int>(pModel, "jointList", 7);
    CDmElement* pOther = E("DmeModel", "other");
    Arr(pOther, "jointTransforms", {pJointTransform, pDagTransform});
    // An element array under the target name is no obstacle: its old entry must be replaced, not
    // kept in front of the new ones.
    Arr(pOther, "jointList", {pOrphan});
    CDmElement* pRoot = E("DmElement", "root");
    Arr(pRoot, "children", {pModel, pOther});

    // The step leaves the first model alone yet reports success, so the walk carries on and still
    // converts the second.
    ASSERT_TRUE(Run(ConvertJointTransformsToJointList, pRoot));
    // A "jointList" of another type stops the step.
    EXPECT_TRUE(pModel->HasAttribute("jointTransforms"));
    EXPECT_TRUE(pModel->HasAttribute("jointList", AT_INT));
    EXPECT_FALSE(pOther->HasAttribute("jointTransforms"));
    EXPECT_EQ(GetArray<DmElementHandle_t>(pOther, "jointList"),
              (std::vector<DmElementHandle_t>{pJoint->GetHandle(), pDag->GetHandle()}));

    // With the int out of the way, the same model converts on the second run, and its five entries
    // shrink to the two that have a usable owner.
    pModel->RemoveAttribute("jointList");
    ASSERT_TRUE(Run(ConvertJointTransformsToJointList, pModel));
    EXPECT_EQ(GetArray<DmElementHandle_t>(pModel, "jointList"),
              (std::vector<DmElementHandle_t>{pJoint->GetHandle(), pDag->GetHandle()}));
}

// Removal depends on the pair of type and attribute. The last two rows combine a known attribute
// with a type it is not removed from.
TEST_F(Steps, EmbeddedConstraintsGo)
{
    struct Case
    {
        const char* type;
        const char* attribute;
        bool removed;
    };
    const Case cases[] = {
        {"DmeDag", "parentConstraint", true},
        {"DmeRigPointConstraintOperator", "embeddedTarget", true},
        {"DmeRigOrientConstraintOperator", "embeddedTarget", true},
        {"DmeRigAimConstraintOperator", "embeddedTarget", true},
        {"DmeRigRotationConstraintOperator", "embeddedTarget", true},
        {"DmeRigParentConstraintOperator", "embeddedTarget", true},
        {"DmeRigIKConstraintOperator", "embeddedTarget", true},
        {"DmeDag", "embeddedTarget", false},
        {"DmeJoint", "parentConstraint", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.attribute);
        CDmElement* p = E(c.type, "e");
        // An int is enough here, because the step goes by the owner's type and the attribute's
        // name and not by what is stored.
        Set<int>(p, c.attribute, 1);
        ASSERT_TRUE(Run(RemoveEmbeddedConstraints, p));
        EXPECT_EQ(p->HasAttribute(c.attribute), !c.removed);
    }
}

// The lookup ignores case but needs the whole function name, so "NOISE" matches and "noise2" does
// not. The element type must match as well.
TEST_F(Steps, ParticleOperatorsTakeTheirNewNames)
{
    struct Case
    {
        const char* type;
        const char* function;
        const char* name;  // both the new "functionName" and the element's name
    };
    const Case cases[] = {
        {"DmeParticleOperator", "noise", "Noise Scalar"},
        {"DmeParticleOperator", "NOISE", "Noise Scalar"},
        {"DmeParticleOperator", "postion_lock_to_controlpoint", "Movement Lock to Control Point"},
        {"DmeParticleOperator", "velocity_random", "Velocity Random"},
        {"DmeParticleOperator", "noise2", nullptr},
        {"DmeParticleSystem", "noise", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.function);
        CDmElement* p = E(c.type, "op");
        SetStringValue(p, "functionName", c.function);
        ASSERT_TRUE(Run(RenameParticleOperatorFunctions, p));
        // A null name in the table means no change, so the old function name and the element name
        // "op" are expected back.
        EXPECT_STREQ(p->GetValue<CUtlString>("functionName").Get(), c.name ? c.name : c.function);
        EXPECT_STREQ(p->GetName(), c.name ? c.name : "op");
    }
}
}  // namespace
