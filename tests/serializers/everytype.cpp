/*
 * Fills a root element with fixed values of many attribute types, then ties in two child elements,
 * so that a serializer meets plain values, null references, sharing and cycles in a single tree.
 * Scalars come first and arrays after them, each array filled through a typed reference that
 * appends to the attribute it wraps. References are stored as handles, so the children are made
 * before the root points at them. All three elements belong to the file id passed in, and the
 * caller gets the root.
 */
#include "tests/serializers/everytype.h"

#include "datamodel/dmattributevar.h"

CDmElement* BuildEveryTypeTree(DmFileId_t fileid)
{
    auto make = [&](const char* pName) {
        return g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", pName, fileid));
    };
    CDmElement* pRoot = make("root");
    CDmElement* pA = make("a");
    CDmElement* pB = make("b");

    pRoot->SetValue<int>("int", -42);
    pRoot->SetValue<float>("float", 1.5f);
    pRoot->SetValue<bool>("bool", true);
    // Quotes, a backslash and a line break are what a quoted text format has to escape, so a slip
    // there shows up as a changed string.
    pRoot->SetValue<CUtlString>("string", CUtlString("text with \"quotes\" and \\ and\nnewline"));
    // The zero comes first, so code that took the block for a C string would see no bytes at all.
    const unsigned char bytes[] = {0, 1, 2, 0xfe, 0xff};
    pRoot->SetValue<CUtlBinaryBlock>("binary", CUtlBinaryBlock(bytes, sizeof(bytes)));
    pRoot->SetValue<DmeTime_t>("time", DmeTime_t(int32_t(12345)));
    pRoot->SetValue<Color>("color", Color(1, 2, 3, 4));
    pRoot->SetValue<Vector2D>("vector2", Vector2D(1, 2));
    pRoot->SetValue<Vector>("vector3", Vector(1, 2, 3));
    pRoot->SetValue<Vector4D>("vector4", Vector4D(1, 2, 3, 4));
    pRoot->SetValue<QAngle>("qangle", QAngle(10, 20, 30));
    pRoot->SetValue<Quaternion>("quaternion", Quaternion(0, 0, 0.6f, 0.8f));
    KMatrix m;
    // Each cell is its row less a quarter of its column: m[2][3] is 2 - 0.75 = 1.25 while m[3][2]
    // is 2.5, so swapped rows and columns are noticed. Quarters are exact in a float.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = float(r) - 0.25f * float(c);
    pRoot->SetValue<KMatrix>("matrix", m);
    pRoot->SetValue<DmElementHandle_t>("element", pA->GetHandle());
    pRoot->AddAttribute("nullElement", AT_ELEMENT);

    CDmElementArrayRef<> elements(pRoot->AddAttribute("element_array", AT_ELEMENT_ARRAY));
    elements.AddToTail(pA->GetHandle());
    // The null entry must hold its place: if it were dropped, b would move from index 2 to 1.
    elements.AddToTail(DMELEMENT_HANDLE_INVALID);
    elements.AddToTail(pB->GetHandle());

    CDmArrayRef<int>(pRoot->AddAttribute("int_array", AT_INT_ARRAY)).AddToTail(7);
    // Finds the array added just above and appends to it, so it ends up as 7, -8.
    CDmArrayRef<int>(pRoot->FindAttribute("int_array")).AddToTail(-8);
    CDmArrayRef<float>(pRoot->AddAttribute("float_array", AT_FLOAT_ARRAY)).AddToTail(0.125f);
    CDmArrayRef<bool> bools(pRoot->AddAttribute("bool_array", AT_BOOL_ARRAY));
    bools.AddToTail(true);
    bools.AddToTail(false);
    CDmArrayRef<CUtlString> strings(pRoot->AddAttribute("string_array", AT_STRING_ARRAY));
    strings.AddToTail(CUtlString("one"));
    strings.AddToTail(CUtlString("two \"quoted\""));
    CDmArrayRef<CUtlBinaryBlock>(pRoot->AddAttribute("binary_array", AT_VOID_ARRAY))
        .AddToTail(CUtlBinaryBlock(bytes, 3));
    CDmArrayRef<DmeTime_t>(pRoot->AddAttribute("time_array", AT_TIME_ARRAY)).AddToTail(DmeTime_t(int32_t(-5)));
    CDmArrayRef<Color>(pRoot->AddAttribute("color_array", AT_COLOR_ARRAY)).AddToTail(Color(9, 8, 7, 6));
    CDmArrayRef<Vector2D>(pRoot->AddAttribute("vector2_array", AT_VECTOR2_ARRAY)).AddToTail(Vector2D(5, 6));
    CDmArrayRef<Vector> positions(pRoot->AddAttribute("vector3_array", AT_VECTOR3_ARRAY));
    positions.AddToTail(Vector(1, 0, 0));
    positions.AddToTail(Vector(0, 1, 0.5f));
    CDmArrayRef<Vector4D>(pRoot->AddAttribute("vector4_array", AT_VECTOR4_ARRAY)).AddToTail(Vector4D(1, 1, 2, 3));
    CDmArrayRef<QAngle>(pRoot->AddAttribute("qangle_array", AT_QANGLE_ARRAY)).AddToTail(QAngle(1, 2, 3));
    CDmArrayRef<Quaternion>(pRoot->AddAttribute("quaternion_array", AT_QUATERNION_ARRAY))
        .AddToTail(Quaternion(0, 1, 0, 0));
    CDmArrayRef<KMatrix>(pRoot->AddAttribute("matrix_array", AT_VMATRIX_ARRAY)).AddToTail(m);

    // The shared child refers back to the root: a cycle through two attributes.
    pA->SetValue<DmElementHandle_t>("parent", pRoot->GetHandle());
    // This is the third way to reach a, after the root's "element" and "element_array".
    pB->SetValue<DmElementHandle_t>("sibling", pA->GetHandle());
    return pRoot;
}
