// Every element class of the scene, operator and rig floors: created by type name, its place in the
// class chain, its attributes in declaration order with their types and defaults, the flags and
// element types of its attributes, and a keyvalues2 round trip.
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "tests/elements/elementtest.h"

namespace
{

using SceneClasses = ElementTest;

// One attribute as "name type value"; element values show the type of what they hold in angle
// brackets (nothing for none), arrays their length in square brackets.
std::string Describe(const CDmAttribute* pAttribute)
{
    // Stays empty for an element attribute that holds nothing. The separating space is still
    // added, so such an attribute reads "shape element " with a trailing space, and the expected
    // strings below keep that space.
    std::string value;
    if (pAttribute->GetType() == AT_ELEMENT)
    {
        const CDmElement* pElement = pAttribute->GetValueElement<CDmElement>();
        value = pElement ? std::string("<") + pElement->GetTypeString() + ">" : "";
    }
    else if (IsArrayType(pAttribute->GetType()))
    {
        // Only the length is compared, so an array's contents do not show up in a description.
        value = "[" + std::to_string(CDmUntypedArrayRef(pAttribute).Count()) + "]";
    }
    else if (pAttribute->GetType() == AT_VMATRIX)
    {
        // The sixteen values are written in memory order and cut to whole numbers, so the identity
        // reads "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1". A fractional entry would lose its fraction
        // here.
        const KMatrix& m = pAttribute->GetValue<KMatrix>();
        for (int i = 0; i < 16; ++i)
            value += (i ? " " : "") + std::to_string(int(m.Base()[i]));
    }
    else
    {
        value = ValueText(pAttribute);
    }
    return std::string(pAttribute->GetName()) + " " + pAttribute->GetTypeString() + " " + value;
}

// The attributes after "name", joined with "; ".
std::string DescribeAttributes(const CDmElement* pElement)
{
    // The text follows the order AttributeNames gives, so comparing two descriptions also compares
    // attribute order, not just the set of names and values.
    std::string text;
    for (const std::string& name : AttributeNames(pElement))
    {
        // "name" is left out because it belongs to the instance, not to the class defaults. The
        // separator goes in only once there is text, so the result never begins with "; ".
        if (name != "name")
            text += (text.empty() ? "" : "; ") + Describe(pElement->FindAttribute(name.c_str()));
    }
    return text;
}

// The angle brackets show that a new dag node already holds a transform of its own, while its
// shape starts empty. The strings below extend this one, as a derived class lists its base's
// attributes first, and they must stay in this order because each is initialized from those above
// it.
const std::string kDag = "transform element <DmeTransform>; shape element ; visible bool 1; children element_array [0]";
const std::string kLight = kDag + "; color color 255 255 255 255; intensity float 1";
const std::string kPointLight = kLight +
                                "; constantAttenuation float 1; linearAttenuation float 0; quadraticAttenuation float 0;"
                                " maxDistance float 600";
// "arrayEntries" is an element attribute holding nothing, hence the space before its semicolon.
// "help" ends the string with the space of an empty value, and the string for the choices class
// continues straight after it.
const std::string kAttributeInfo = "widget string ; isVisible bool 1; isReadOnly bool 0; arrayEntries element ;"
                                   " hideType bool 0; hideValue bool 0; help string ";
// Every constraint starts with a slave it made itself but with no targets. The derived constraints
// add their attributes after these three.
const std::string kConstraint = "targets element_array [0]; slave element <DmeConstraintSlave>; mode int 0";

// The float components of a pack or unpack operator, after its compound attribute.
std::string Components(std::vector<std::string> names)
{
    // Each name brings its own leading "; ", so the result can be appended directly to the
    // compound attribute: {"x", "y"} gives "; x float 0; y float 0".
    std::string text;
    for (const std::string& name : names)
        text += "; " + name + " float 0";
    return text;
}

std::string MatrixComponents()
{
    std::vector<std::string> names;
    char name[32];
    for (int k = 0; k < 16; ++k)
    {
        // The first digit is k / 4 and the second k % 4, so k = 6 gives "m12" and the names run
        // from "m00" to "m33". The longest is three characters, well within the buffer.
        snprintf(name, sizeof(name), "m%d%d", k / 4, k % 4);
        names.push_back(name);
    }
    return Components(names);
}

// Builds 48 entries in declaration order: ten digits, twenty-six letters, then F1 to F12.
std::string KeyboardKeys()
{
    std::string text;
    // Only '0' finds the text empty and goes in without a separator. The character is appended to
    // a std::string, so it is added as a character and not as its numeric code.
    for (char c = '0'; c <= '9'; ++c)
        text += std::string(text.empty() ? "" : "; ") + c + " bool 0";
    for (char c = 'A'; c <= 'Z'; ++c)
        text += std::string("; ") + c + " bool 0";
    for (int i = 1; i <= 12; ++i)
        text += "; F" + std::to_string(i) + " bool 0";
    return text;
}

// One row serves both the creation test and the round trip. The position of a name in the chain is
// also its expected inheritance depth, so the order from derived to base is part of the data.
struct ClassCase
{
    const char* pType;
    std::vector<const char*> chain;  // the type and its bases up to (not including) "DmElement"
    std::string attributes;          // after "name"
};

// The table is built anew on each call. A pack operator and its unpack counterpart share one
// string, since both declare the same attributes with the same defaults.
std::vector<ClassCase> ClassCases()
{
    const std::string packColor = "color color 0 0 0 255" + Components({"red", "green", "blue", "alpha"});
    const std::string packVector2 = "vector vector2 0 0" + Components({"x", "y"});
    const std::string packVector3 = "vector vector3 0 0 0" + Components({"x", "y", "z"});
    const std::string packVector4 = "vector vector4 0 0 0 0" + Components({"x", "y", "z", "w"});
    const std::string packQAngle = "qangle qangle 0 0 0" + Components({"x", "y", "z"});
    // The compound value and its components have separate defaults: the quaternion starts as 0 0 0
    // 1 while the float "w" starts at 0. The same holds for the alpha of the color and the
    // diagonal of the matrix.
    const std::string packQuaternion = "quaternion quaternion 0 0 0 1" + Components({"x", "y", "z", "w"});
    const std::string packKMatrix = "kmatrix matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1" + MatrixComponents();
    return {
        {"DmeLight", {"DmeLight", "DmeDag"}, kLight},
        {"DmeDirectionalLight", {"DmeDirectionalLight", "DmeLight", "DmeDag"}, kLight},
        {"DmeAmbientLight", {"DmeAmbientLight", "DmeLight", "DmeDag"}, kLight},
        {"DmePointLight", {"DmePointLight", "DmeLight", "DmeDag"}, kPointLight},
        {"DmeSpotLight",
         {"DmeSpotLight", "DmePointLight", "DmeLight", "DmeDag"},
         kPointLight + "; spotInnerAngle float 60; spotOuterAngle float 90; spotAngularFalloff float 1"},
        {"DmeSound", {"DmeSound"}, "soundname string ; gameSoundName string "},
        {"DmeGameSound",
         {"DmeGameSound", "DmeSound"},
         "soundname string ; gameSoundName string ; volume float 0; level int 0; pitch int 0; static bool 0;"
         " channel int 0; flags int 0; origin vector3 0 0 0; direction vector3 0 0 0"},
        {"DmeEditorTypeDictionary", {"DmeEditorTypeDictionary"}, ""},
        {"DmeEditorType", {"DmeEditorType"}, ""},
        {"DmeEditorAttributeInfo", {"DmeEditorAttributeInfo"}, kAttributeInfo},
        {"DmeEditorChoicesInfo",
         {"DmeEditorChoicesInfo", "DmeEditorAttributeInfo"},
         kAttributeInfo + "; choices element_array [0]; choicetype string "},
        {"DmePreset", {"DmePreset"}, "controlValues element_array [0]; procedural int 0"},
        {"DmePresetGroup", {"DmePresetGroup"}, "presets element_array [0]; visible bool 1; readonly bool 0"},
        {"DmeProceduralPresetSettings",
         {"DmeProceduralPresetSettings"},
         "jitterscale float 1; smoothscale float 1; sharpenscale float 1; softenscale float 1;"
         " jitterscale_vector float 2.5; smoothscale_vector float 2.5; sharpenscale_vector float 2.5;"
         " softenscale_vector float 2.5; jitteriterations int 5; smoothiterations int 5; sharpeniterations int 1;"
         " softeniterations int 1; staggerinterval time 0.0833"},
        {"DmeAttributeReference", {"DmeAttributeReference"}, "element element ; attribute string ; index int 0"},
        {"DmeConnectionOperator",
         {"DmeConnectionOperator", "DmeOperator"},
         "input element <DmeAttributeReference>; outputs element_array [0]"},
        {"DmeMorphOperator",
         {"DmeMorphOperator", "DmeOperator"},
         "mesh element ; deltaStateWeights element_array [0]; baseStateName string "},
        {"DmeTransformOperator",
         {"DmeTransformOperator", "DmeOperator"},
         "transform element ; positionX float 0; positionY float 0; positionZ float 0; orientationX float 0;"
         " orientationY float 0; orientationZ float 0; orientationW float 0"},
        {"DmeExpressionOperator",
         {"DmeExpressionOperator", "DmeOperator"},
         "result float 0; expr string ; spewresult bool 0"},
        {"DmePackColorOperator", {"DmePackColorOperator", "DmeOperator"}, packColor},
        {"DmePackVector2Operator", {"DmePackVector2Operator", "DmeOperator"}, packVector2},
        {"DmePackVector3Operator", {"DmePackVector3Operator", "DmeOperator"}, packVector3},
        {"DmePackVector4Operator", {"DmePackVector4Operator", "DmeOperator"}, packVector4},
        {"DmePackQAngleOperator", {"DmePackQAngleOperator", "DmeOperator"}, packQAngle},
        {"DmePackQuaternionOperator", {"DmePackQuaternionOperator", "DmeOperator"}, packQuaternion},
        {"DmePackKMatrixOperator", {"DmePackKMatrixOperator", "DmeOperator"}, packKMatrix},
        {"DmeUnpackColorOperator", {"DmeUnpackColorOperator", "DmeOperator"}, packColor},
        {"DmeUnpackVector2Operator", {"DmeUnpackVector2Operator", "DmeOperator"}, packVector2},
        {"DmeUnpackVector3Operator", {"DmeUnpackVector3Operator", "DmeOperator"}, packVector3},
        {"DmeUnpackVector4Operator", {"DmeUnpackVector4Operator", "DmeOperator"}, packVector4},
        {"DmeUnpackQAngleOperator", {"DmeUnpackQAngleOperator", "DmeOperator"}, packQAngle},
        {"DmeUnpackQuaternionOperator", {"DmeUnpackQuaternionOperator", "DmeOperator"}, packQuaternion},
        {"DmeUnpackKMatrixOperator", {"DmeUnpackKMatrixOperator", "DmeOperator"}, packKMatrix},
        {"DmeMouseInput", {"DmeMouseInput", "DmeInput", "DmeOperator"}, "x float 0; y float 0"},
        {"DmeKeyboardInput", {"DmeKeyboardInput", "DmeInput", "DmeOperator"}, KeyboardKeys()},
        {"DmeTransformControl", {"DmeTransformControl"}, ""},
        {"DmeControlDisplaySet", {"DmeControlDisplaySet"}, "hidden bool 0; snap bool 1"},
        {"DmeControlGroup",
         {"DmeControlGroup"},
         "children element_array [0]; controls element_array [0]; groupColor color 200 200 200 255;"
         " controlColor color 200 200 200 255"},
        {"DmeConstraintTarget",
         {"DmeConstraintTarget"},
         "target element ; targetWeight float 0; vecOffset vector3 0 0 0; oOffset quaternion 0 0 0 1"},
        {"DmeConstraintSlave",
         {"DmeConstraintSlave"},
         "target element ; position vector3 0 0 0; orientation quaternion 0 0 0 1; constraint element "},
        {"DmeRigBaseConstraintOperator", {"DmeRigBaseConstraintOperator", "DmeOperator"}, kConstraint},
        {"DmeRigPointConstraintOperator",
         {"DmeRigPointConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint},
        {"DmeRigOrientConstraintOperator",
         {"DmeRigOrientConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint},
        {"DmeRigParentConstraintOperator",
         {"DmeRigParentConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint},
        {"DmeRigRotationConstraintOperator",
         {"DmeRigRotationConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint + "; rotations float_array [0]; axies vector3_array [0]"},
        {"DmeRigAimConstraintOperator",
         {"DmeRigAimConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint + "; aimOffset quaternion 0 0 0 1; upVector vector3 0 0 1; upSpaceTarget element "},
        {"DmeRigIKConstraintOperator",
         {"DmeRigIKConstraintOperator", "DmeRigBaseConstraintOperator", "DmeOperator"},
         kConstraint +
             "; startOffset quaternion 0 0 0 1; midOffset quaternion 0 0 0 1; poleVector vector3 0 0 1;"
             " pvTarget element ; startJoint element <DmeConstraintSlave>; midJoint element <DmeConstraintSlave>;"
             " endJoint element <DmeConstraintSlave>"},
        {"DmeRigHandle", {"DmeRigHandle", "DmeDag"}, kDag},
        {"DmeRigAnimSetElements", {"DmeRigAnimSetElements"}, "animationSet element ; elementList element_array [0]"},
        {"DmeRig",
         {"DmeRig", "DmeDag"},
         kDag + "; animSetList element_array [0]; displaySetElements element_array [0]"},
    };
}

TEST_F(SceneClasses, CreatedByTypeNameWithTheirChainsAndDefaults)
{
    // A type that appears in no chain of the table, used to check the negative answers for each
    // row.
    const DmSymbol_t unrelated = g_pDataModel->GetSymbol("DmeMesh");
    for (const ClassCase& c : ClassCases())
    {
        CDmElement* pElement = Create(c.pType);
        // A fatal check, because the pointer is used right after. It ends the whole test, so the
        // rows after a type that cannot be created are not run.
        ASSERT_NE(pElement, nullptr) << c.pType;
        EXPECT_STREQ(pElement->GetTypeString(), c.pType);
        const int nChain = int(c.chain.size());
        for (int i = 0; i < nChain; ++i)
        {
            const DmSymbol_t type = g_pDataModel->GetSymbol(c.chain[i]);
            EXPECT_TRUE(pElement->IsA(type)) << c.pType << " / " << c.chain[i];
            // Depth counts the steps up from the element's own type. For DmeSpotLight that is 0
            // for itself, 1 for DmePointLight, 2 for DmeLight and 3 for DmeDag.
            EXPECT_EQ(pElement->GetInheritanceDepth(type), i) << c.pType << " / " << c.chain[i];
        }
        // The root type and the invalid symbol must behave alike: everything is one of them, at a
        // depth equal to the chain's length. For DmeSpotLight that is 4.
        for (DmSymbol_t top : {g_pDataModel->GetSymbol("DmElement"), DmSymbol_t(DM_INVALID_SYMBOL)})
        {
            EXPECT_TRUE(pElement->IsA(top)) << c.pType;
            EXPECT_EQ(pElement->GetInheritanceDepth(top), nChain) << c.pType;
        }
        EXPECT_FALSE(pElement->IsA(unrelated)) << c.pType;
        // An unrelated type gives -1, which keeps it apart from depth 0, the element's own type.
        EXPECT_EQ(pElement->GetInheritanceDepth(unrelated), -1) << c.pType;
        EXPECT_EQ(DescribeAttributes(pElement), c.attributes) << c.pType;
    }
}

// The abstract types create nothing; the camera keeps its place under the dag node.
TEST_F(SceneClasses, AbstractTypesAndTheCamera)
{
    EXPECT_EQ(Create("DmeInput"), nullptr);
    EXPECT_EQ(Create("DmeOperator"), nullptr);
    // Being abstract does not mean being unregistered: the factory is still found by name and
    // knows its parent type, although creating through it gives null.
    CDmFactoryRegistration* pInput = g_pDataModel->GetElementFactory("DmeInput");
    ASSERT_NE(pInput, nullptr);
    EXPECT_TRUE(pInput->Factory()->IsAbstract());
    EXPECT_EQ(pInput->Factory()->GetParentElementTypeSymbol(), g_pDataModel->GetSymbol("DmeOperator"));

    CDmElement* pCamera = Create("DmeCamera");
    ASSERT_NE(pCamera, nullptr);
    // The camera has no row in the table, so its place is checked here: one step below the dag
    // node and two below the root.
    EXPECT_EQ(pCamera->GetInheritanceDepth(g_pDataModel->GetSymbol("DmeDag")), 1);
    EXPECT_EQ(pCamera->GetInheritanceDepth(g_pDataModel->GetSymbol("DmElement")), 2);
    EXPECT_EQ(Describe(pCamera->FindAttribute("transform")), "transform element <DmeTransform>");
}

TEST_F(SceneClasses, AttributeFlagsAndElementTypes)
{
    struct Case
    {
        const char* pType;
        const char* pAttribute;
        // Compared for equality under the mask below, so a flag that is set but not listed in the
        // row fails just as a missing one does.
        int nFlags;                 // of traversal, graph and callback flags
        const char* pElementType;   // null: not an element attribute, or any element
    };
    const Case cases[] = {
        {"DmeAttributeReference", "element", FATTRIB_NEVERCOPY | FATTRIB_HAS_CALLBACK, nullptr},
        {"DmeAttributeReference", "attribute", FATTRIB_TOPOLOGICAL | FATTRIB_HAS_CALLBACK, nullptr},
        {"DmeAttributeReference", "index", FATTRIB_TOPOLOGICAL, nullptr},
        {"DmeConnectionOperator", "input", FATTRIB_MUSTCOPY, "DmeAttributeReference"},
        {"DmeConnectionOperator", "outputs", 0, "DmeAttributeReference"},
        {"DmeMorphOperator", "mesh", FATTRIB_HAS_CALLBACK, "DmeMesh"},
        {"DmeMorphOperator", "deltaStateWeights", FATTRIB_MUSTCOPY, nullptr},
        {"DmeMorphOperator", "baseStateName", FATTRIB_TOPOLOGICAL, nullptr},
        {"DmeTransformOperator", "transform", 0, "DmeTransform"},
        {"DmeEditorAttributeInfo", "arrayEntries", 0, "DmeEditorAttributeInfo"},
        {"DmePresetGroup", "presets", 0, "DmePreset"},
        {"DmeControlGroup", "children", 0, "DmeControlGroup"},
        {"DmeConstraintTarget", "target", 0, "DmeDag"},
        {"DmeConstraintSlave", "target", 0, "DmeDag"},
        {"DmeConstraintSlave", "constraint", 0, "DmeRigBaseConstraintOperator"},
        {"DmeRigPointConstraintOperator", "targets", 0, "DmeConstraintTarget"},
        {"DmeRigPointConstraintOperator", "slave", FATTRIB_MUSTCOPY, "DmeConstraintSlave"},
        {"DmeRigAimConstraintOperator", "upSpaceTarget", 0, "DmeDag"},
        {"DmeRigIKConstraintOperator", "pvTarget", 0, "DmeDag"},
        {"DmeRigIKConstraintOperator", "startJoint", FATTRIB_MUSTCOPY, "DmeConstraintSlave"},
        {"DmeRigIKConstraintOperator", "endJoint", FATTRIB_MUSTCOPY, "DmeConstraintSlave"},
        {"DmeRigAnimSetElements", "animationSet", 0, "DmeAnimationSet"},
        {"DmeRig", "animSetList", 0, "DmeRigAnimSetElements"},
    };
    // Only these four flags are compared. Whatever other flags an attribute carries cannot fail a
    // row.
    const int nFlagMask = FATTRIB_HAS_CALLBACK | FATTRIB_TOPOLOGICAL | FATTRIB_MUSTCOPY | FATTRIB_NEVERCOPY;
    for (const Case& c : cases)
    {
        const CDmAttribute* pAttribute = Create(c.pType)->FindAttribute(c.pAttribute);
        ASSERT_NE(pAttribute, nullptr) << c.pType << "." << c.pAttribute;
        // The data model marks every element-valued attribute as a graph attribute itself.
        const bool bElement = pAttribute->GetType() == AT_ELEMENT || pAttribute->GetType() == AT_ELEMENT_ARRAY;
        // With the topological flag taken out for elements, a row such as DmeConnectionOperator
        // "outputs" can expect 0. Plain values keep it in the mask, which is how "attribute" and
        // "baseStateName" are checked for it.
        const int nMask = bElement ? nFlagMask & ~FATTRIB_TOPOLOGICAL : nFlagMask;
        EXPECT_EQ(pAttribute->GetFlags() & nMask, c.nFlags) << c.pType << "." << c.pAttribute;
        // Rows with a null type skip this check, so the element type of "deltaStateWeights", for
        // instance, is not tested here.
        if (c.pElementType)
        {
            EXPECT_EQ(pAttribute->GetElementTypeSymbol(), g_pDataModel->GetSymbol(c.pElementType))
                << c.pType << "." << c.pAttribute;
        }
    }
}

// Element-typed attributes refuse elements of other types.
TEST_F(SceneClasses, TypedAttributesRefuseOtherElements)
{
    struct Case
    {
        const char* pType;
        const char* pAttribute;
        const char* pAccepted;
        const char* pRefused;  // null: any element is accepted
    };
    // The first row also shows that a derived type is accepted: "arrayEntries" is typed
    // DmeEditorAttributeInfo and takes a DmeEditorChoicesInfo. "choices" and "displaySetElements"
    // have no type limit.
    const Case cases[] = {
        {"DmeEditorAttributeInfo", "arrayEntries", "DmeEditorChoicesInfo", "DmeEditorType"},
        {"DmeEditorChoicesInfo", "choices", "DmeEditorType", nullptr},
        {"DmePresetGroup", "presets", "DmePreset", "DmePresetGroup"},
        {"DmeRig", "animSetList", "DmeRigAnimSetElements", "DmeRig"},
        {"DmeRig", "displaySetElements", "DmeRig", nullptr},
        {"DmeConnectionOperator", "outputs", "DmeAttributeReference", "DmeConnectionOperator"},
    };
    for (const Case& c : cases)
    {
        CDmElement* pOwner = Create(c.pType);
        CDmAttribute* pAttribute = pOwner->FindAttribute(c.pAttribute);
        ASSERT_NE(pAttribute, nullptr) << c.pAttribute;
        const CDmElement* pAccepted = Create(c.pAccepted);
        // When nothing is refused, a plain DmElement is tried instead, and the checks below then
        // expect it to be taken.
        const CDmElement* pRefused = Create(c.pRefused ? c.pRefused : "DmElement");
        if (pAttribute->GetType() == AT_ELEMENT)
        {
            // The refused element goes first, while the attribute does not yet hold the accepted
            // one. A refusal shows as a value that differs from the handle just set, since the
            // setter's result is not looked at.
            pAttribute->SetValue<DmElementHandle_t>(pRefused->GetHandle());
            EXPECT_EQ(pAttribute->GetValue<DmElementHandle_t>() == pRefused->GetHandle(), !c.pRefused) << c.pAttribute;
            pAttribute->SetValue<DmElementHandle_t>(pAccepted->GetHandle());
            EXPECT_EQ(pAttribute->GetValue<DmElementHandle_t>(), pAccepted->GetHandle()) << c.pAttribute;
            continue;
        }
        CDmElementArrayRef<> array(pAttribute);
        // For arrays the returned index tells the outcome: zero or more when the element was
        // added, negative when it was refused.
        EXPECT_EQ(array.AddToTail(pRefused) >= 0, !c.pRefused) << c.pType << "." << c.pAttribute;
        // This must succeed after a refusal too, so a refused element may not leave the array
        // unable to take a proper one.
        EXPECT_GE(array.AddToTail(pAccepted), 0) << c.pType << "." << c.pAttribute;
    }
}

// Each class saves and reads back through keyvalues2 with its attributes in order, and reading makes
// no element the file does not hold (no second slave, transform or input reference).
TEST_F(SceneClasses, KeyValues2RoundTrip)
{
    int nRow = 0;
    for (const ClassCase& c : ClassCases())
    {
        // Each row gets a file id of its own (row0, row1 and so on), so the element counts
        // compared at the end cover one class and not the rows before it.
        m_File = g_pDataModel->FindOrCreateFileId(("/elementtests/sceneclasses/row" + std::to_string(nRow++)).c_str());
        CDmElement* pElement = Create(c.pType);
        ASSERT_NE(pElement, nullptr) << c.pType;
        CDmElement* pRead = SaveAndReload(pElement, "keyvalues2");
        ASSERT_NE(pRead, nullptr) << c.pType;
        EXPECT_TRUE(TreesMatch(pElement, pRead, false)) << c.pType;
        // Compared with the table and not with the saved element, so the defaults and the
        // declaration order must both survive the trip.
        EXPECT_EQ(DescribeAttributes(pRead), c.attributes) << c.pType;
        // A constructor that makes its own slave or transform must not leave an extra one behind
        // when the file supplies it. Such a leftover would not be reachable from the root, so the
        // tree comparison alone could miss it, but the count would not.
        EXPECT_EQ(g_pDataModel->NumElementsInFile(pRead->GetFileId()), g_pDataModel->NumElementsInFile(m_File))
            << c.pType;
    }
}

// Editor types declare nothing: what a file gives them is what they keep.
TEST_F(SceneClasses, EditorTypesKeepTheAttributesTheyAreGiven)
{
    // The dictionary holds types under their names, and each type holds attribute infos under
    // attribute names. None of these attributes is declared by the dictionary or type class, so
    // setting a value is what adds them.
    CDmElement* pDictionary = Create("DmeEditorTypeDictionary", "dictionary");
    CDmElement* pType = Create("DmeEditorType", "DmeCamera");
    CDmElement* pInfo = Create("DmeEditorChoicesInfo", "fieldOfView");
    pInfo->SetValue<CUtlString>("widget", CUtlString("slider"));
    pType->SetValue<DmElementHandle_t>("fieldOfView", pInfo->GetHandle());
    // A plain float beside the element attribute shows that undeclared values of other types are
    // kept as well.
    pType->SetValue<float>("min", 1.5f);
    pDictionary->SetValue<DmElementHandle_t>("DmeCamera", pType->GetHandle());
    CDmElement* pRead = SaveAndReload(pDictionary, "keyvalues2");
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(TreesMatch(pDictionary, pRead, false));
    const CDmElement* pReadType = pRead->FindAttribute("DmeCamera")->GetValueElement<CDmElement>();
    // Checked before use: if reading back lost the nested element, the test stops here instead of
    // going through a null pointer.
    ASSERT_NE(pReadType, nullptr);
    EXPECT_STREQ(pReadType->GetTypeString(), "DmeEditorType");
    // The added attributes must come back after "name" and in the order they were set, with
    // nothing else among them.
    EXPECT_EQ(AttributeNames(pReadType), (std::vector<std::string>{"name", "fieldOfView", "min"}));
}

}  // namespace
