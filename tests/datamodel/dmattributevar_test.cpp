// Typed array members and views: binding, reads straight from the vector, and the edit front ends.
#include "tests/datamodel/arraytest.h"

namespace
{

// Offers the two ways an array can live: as an attribute added to m_pOwner by name, and as a class
// member of m_pMembers that is declared to the data model as an external attribute.
class ArrayVarTest : public ArrayTestBase
{
protected:
    void SetUp() override
    {
        // Create is inherited, so the base is set up before it is first used.
        ArrayTestBase::SetUp();
        m_pOwner = Create<CArrayTestElement>("ArrayTestElement", "owner");
        m_pMembers = Create<CArrayTestMembers>("ArrayTestMembers", "members");
    }

    CArrayTestElement* m_pOwner = nullptr;
    CArrayTestMembers* m_pMembers = nullptr;
};

// Which attribute types each view binds to: exactly its own array type.
TEST_F(ArrayVarTest, ViewsBindOnlyToTheirExactArrayType)
{
    struct Case
    {
        DmAttributeTypeId_t type;
        // Whether CDmArrayConstRef<int>, CDmArrayRef<Vector>, the element view and the untyped
        // view bind to an attribute of this type.
        bool intView, vectorView, elementView, untyped;
    };
    // A scalar of the same element type is no match: AT_INT does not bind the int view, nor
    // AT_VECTOR3 the vector view. The untyped view takes each of the array types and none of the
    // scalars.
    const Case cases[] = {
        {AT_INT_ARRAY, true, false, false, true},      {AT_FLOAT_ARRAY, false, false, false, true},
        {AT_INT, false, false, false, false},          {AT_VECTOR3_ARRAY, false, true, false, true},
        {AT_VECTOR3, false, false, false, false},      {AT_ELEMENT_ARRAY, false, false, true, true},
        {AT_ELEMENT, false, false, false, false},      {AT_VMATRIX_ARRAY, false, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(g_pDataModel->GetAttributeNameForType(c.type));
        CDmAttribute* p = m_pOwner->AddAttribute("a", c.type);
        CDmArrayConstRef<int> ints(p);
        CDmArrayRef<Vector> vectors(p);
        CDmElementArrayConstRef<> elements(p);
        EXPECT_EQ(ints.IsValid(), c.intView);
        EXPECT_EQ(vectors.IsValid(), c.vectorView);
        EXPECT_EQ(elements.IsValid(), c.elementView);
        EXPECT_EQ(CDmUntypedArrayRef(p).GetAttribute() != nullptr, c.untyped);
        // Holds for two different reasons: the bound view sees an array that is still empty, and
        // an unbound view answers 0 instead of failing.
        EXPECT_EQ(ints.Count(), 0);
        if (c.vectorView)
        {
            EXPECT_EQ(vectors.Base(), p->GetValue<CUtlVector<Vector>>().Base());
        }
        // The next row adds its attribute under the same name, so this one has to go first.
        m_pOwner->RemoveAttributeByPtr(p);
    }
    CDmArrayConstRef<int> unbound(nullptr);
    EXPECT_FALSE(unbound.IsValid());
    EXPECT_EQ(unbound.Count(), 0);
}

TEST_F(ArrayVarTest, MembersDeclareExternalAttributes)
{
    CDmAttribute* pInts = m_pMembers->m_Ints.GetAttribute();
    ASSERT_NE(pInts, nullptr);
    EXPECT_EQ(pInts->GetType(), AT_INT_ARRAY);
    EXPECT_TRUE(pInts->IsFlagSet(FATTRIB_EXTERNAL));
    EXPECT_EQ(m_pMembers->FindAttribute("ints"), pInts);
    // Masked to the type and the callback bit, so that other flags the attribute may carry do not
    // matter here.
    EXPECT_EQ(m_pMembers->m_Vectors.GetAttribute()->GetFlags() & (FATTRIB_TYPEMASK | FATTRIB_HAS_CALLBACK),
              int(AT_VECTOR3_ARRAY) | int(FATTRIB_HAS_CALLBACK));
    EXPECT_EQ(m_pMembers->m_Children.GetElementTypeSymbol(), CArrayTestElement::GetStaticTypeSymbol());

    // Edits through the member land in the member's own vector.
    m_pMembers->m_Ints.AddToTail(4);
    // The array holds one value, so this adds two, and they start as 0.
    m_pMembers->m_Ints.EnsureCount(3);
    EXPECT_EQ(m_pMembers->m_Ints.Count(), 3);
    // The same address: a view made from the attribute reads the member's storage directly and not
    // a copy of it.
    EXPECT_EQ(CDmArrayConstRef<int>(pInts).Base(), m_pMembers->m_Ints.Base());
    EXPECT_EQ(m_pMembers->m_Ints[0], 4);
    EXPECT_EQ(m_pMembers->m_Ints[2], 0);
}

TEST_F(ArrayVarTest, MemberFlagsNeverChangeTheType)
{
    CDmArrayVar<int> member;
    CDmAttribute* p = member.Init(m_pOwner, "flagged", 0x011f);
    ASSERT_NE(p, nullptr);
    // The type follows from the member's element type and not from the flags handed to Init, while
    // the callback flag among them does get through.
    EXPECT_EQ(p->GetType(), AT_INT_ARRAY);
    EXPECT_TRUE(p->IsFlagSet(FATTRIB_HAS_CALLBACK));

    // A name the owner already has: no attribute, the member stays unbound, the old one unchanged.
    CDmArrayVar<float> clash;
    EXPECT_EQ(clash.Init(m_pOwner, "flagged", FATTRIB_READONLY), nullptr);
    EXPECT_FALSE(clash.IsValid());
    EXPECT_FALSE(p->IsFlagSet(FATTRIB_READONLY));
    // The attribute's value lives in the local member above, so the attribute is removed while
    // that member still exists.
    m_pOwner->RemoveAttributeByPtr(p);
}

TEST_F(ArrayVarTest, FreshMembersAreEmptyAndUnbound)
{
    CDmElementArrayVar children;
    EXPECT_EQ(children.GetElementTypeSymbol(), DM_INVALID_SYMBOL);
    EXPECT_FALSE(children.IsValid());
    CDmArrayVar<KMatrix> matrices;
    EXPECT_EQ(matrices.Count(), 0);
    // No storage until something is put in, so Base() may be null and has to be used together with
    // Count().
    EXPECT_EQ(matrices.Base(), nullptr);
}

TEST_F(ArrayVarTest, FrontEnds)
{
    CDmArrayVar<int>& ints = m_pMembers->m_Ints;
    const int values[] = {1, 2, 3, 4};
    // The steps run {1,2,3,4}, {9,2,3,4}, then {9,1,2,4} as two values are copied in from index 1,
    // {9,1,2,4,5}, {9,2,4,5} and, with the first two removed, {4,5}.
    ints.CopyArray(values, 4);
    ints.Set(0, 9);
    ints.SetMultiple(1, 2, values);
    EXPECT_EQ(ints.InsertBefore(4, 5), 4);
    ints.Remove(1);
    ints.RemoveMultiple(0, 2);
    EXPECT_EQ(std::vector<int>(ints.Get().begin(), ints.Get().end()), (std::vector<int>{4, 5}));
    CUtlVector<int> other;
    other.AddToTail(7);
    // Exchanges the contents both ways: the member now holds 7 and the other vector 4 and 5.
    ints.SwapArray(other);
    EXPECT_EQ(ints.Count(), 1);
    EXPECT_EQ(other.Count(), 2);
    ints.RemoveAll();
    EXPECT_EQ(ints.Count(), 0);

    CDmStringArrayVar& names = m_pMembers->m_Names;
    names.AddToTail(CUtlString("b"));
    names.InsertBefore(0, CUtlString("a"));
    CUtlVector<CUtlString> swapped;
    swapped.AddToTail(CUtlString("x"));
    swapped.AddToTail(CUtlString("y"));
    names.SwapArray(swapped);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_STREQ(names[1].Get(), "y");
    EXPECT_STREQ(swapped[0].Get(), "a");
    // A second way to the same attribute: the view appends at index 2 after "x" and "y", and what
    // it sets is seen through the member.
    CDmArrayRef<CUtlString> nameView(names.GetAttribute());
    EXPECT_EQ(nameView.AddToTail(CUtlString("z")), 2);
    nameView.Set(0, CUtlString("w"));
    EXPECT_STREQ(names[0].Get(), "w");
}

// Appending an element of the array itself must copy it before the storage grows.
TEST_F(ArrayVarTest, AppendingAnOwnElementWhileTheArrayGrows)
{
    CDmStringArrayVar& names = m_pMembers->m_Names;
    names.AddToTail(CUtlString("first"));
    // names[0] is a reference into the array's own storage. Forty appends make that storage move
    // several times, and a value read after a move would come from memory already given up.
    for (int i = 0; i < 40; ++i)
        names.AddToTail(names[0]);
    EXPECT_EQ(names.Count(), 41);
    EXPECT_STREQ(names[40].Get(), "first");

    CDmArrayVar<Vector>& vectors = m_pMembers->m_Vectors;
    vectors.AddToTail(Vector(1, 2, 3));
    // In pass i the array holds i + 1 values, so vectors[i] is the last one and each value is
    // copied from the one before. A single bad copy would be carried on to index 40.
    for (int i = 0; i < 40; ++i)
        vectors.AddToTail(vectors[i]);
    EXPECT_EQ(vectors[40], Vector(1, 2, 3));
}

// The member and a view edit the same attribute in turn, so the indices below depend on each step
// before them. The array ends up as two references to a before it is cleared.
TEST_F(ArrayVarTest, ElementFrontEnds)
{
    CArrayTestElement* a = Create<CArrayTestElement>("ArrayTestElement", "a");
    CArrayTestOther* x = Create<CArrayTestOther>("ArrayTestOther", "x");
    CDmElementArrayVar& children = m_pMembers->m_Children;
    EXPECT_EQ(children.AddToTail(a->GetHandle()), 0);
    // The member accepts only its declared element type: the other kind of element is refused with
    // -1 and takes no slot. The invalid handle is allowed and gets the next index, 1.
    EXPECT_EQ(children.AddToTail(x->GetHandle()), -1);
    EXPECT_EQ(children.AddToTail(DMELEMENT_HANDLE_INVALID), 1);

    CDmElementArrayRef<CArrayTestElement> view(children.GetAttribute());
    EXPECT_EQ(view.AddEmptyToTail(), 2);
    EXPECT_EQ(view.GetHandle(2), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(view.AddToTail(a), 3);
    EXPECT_EQ(view.InsertBefore(0, static_cast<CDmElement*>(nullptr)), 0);
    // Five slots are in use: null, a, null, null, a. This adds a sixth, null as well.
    view.EnsureCount(6);
    EXPECT_EQ(view.Count(), 6);
    EXPECT_EQ(view.Element(1), a);
    EXPECT_EQ(view.Element(0), nullptr);
    EXPECT_EQ(view.Find(a), 1);
    // Null slots do exist at this point, yet searching for null finds none of them.
    EXPECT_EQ(view.Find(static_cast<CDmElement*>(nullptr)), -1);
    EXPECT_EQ(view.Find(x->GetHandle()), -1);
    // From here: a, a, null, null, a, null; without index 5 and then index 1 it is a, null, null,
    // a; removing two from index 1 leaves a, a. Hence the two references counted below.
    view.Set(0, a->GetHandle());
    view.Remove(5);
    children.Remove(1);
    children.RemoveMultiple(1, 2);
    EXPECT_EQ(CountReferences(a->GetHandle(), children.GetAttribute()), 2);
    view.RemoveAll();
    EXPECT_EQ(CountReferences(a->GetHandle(), children.GetAttribute()), 0);
    // Setting an index the array does not have is ignored and does not make it grow.
    children.Set(0, a->GetHandle());
    EXPECT_EQ(children.Count(), 0);
}

TEST_F(ArrayVarTest, EnsureCountGrowsOnlyAndUntypedDispatch)
{
    CDmAttribute* pBools = m_pOwner->AddAttribute("bools", AT_BOOL_ARRAY);
    CDmArrayRef<bool> bools(pBools);
    bools.AddToTail(true);
    // Set only after the first value is in, and the log is emptied after that, so what is logged
    // below comes from EnsureCount alone.
    pBools->AddFlag(FATTRIB_HAS_CALLBACK);
    ArrayTestLog().clear();
    g_DataModel.ClearNotifyFlags();
    bools.EnsureCount(1);
    EXPECT_TRUE(ArrayTestLog().empty());
    // Growing from 1 to 3 is reported once for both new values, followed by a single "changed";
    // the call before asked for no more than was there and reported nothing.
    bools.EnsureCount(3);
    EXPECT_EQ(ArrayTestLog(), (std::vector<std::string>{"added 1,2 n=3", "changed"}));

    CDmAttribute* pFloat = m_pOwner->AddAttribute("scalar", AT_FLOAT);
    // An attribute that is no array leaves the untyped view unbound: growing it does nothing, its
    // count is 0 and its element pointer null.
    CDmUntypedArrayRef notArray(pFloat);
    EXPECT_EQ(notArray.GetAttribute(), nullptr);
    notArray.EnsureCount(3);
    EXPECT_EQ(notArray.Count(), 0);
    EXPECT_EQ(notArray.ElementPtr(0), nullptr);

    for (DmAttributeTypeId_t type : {AT_ELEMENT_ARRAY, AT_STRING_ARRAY, AT_VMATRIX_ARRAY, AT_QUATERNION_ARRAY})
    {
        SCOPED_TRACE(g_DataModel.GetAttributeNameForType(type));
        CDmAttribute* p = m_pOwner->AddAttribute("untyped", type);
        CDmUntypedArrayRef ref(p);
        ref.EnsureCount(3);
        EXPECT_EQ(ref.Count(), 3);
        EXPECT_EQ(GetAttributeOp(type)->ValueSize(), GetAttributeOp(type)->DataSize());
        m_pOwner->RemoveAttributeByPtr(p);
    }
    CDmAttribute* pDefaults = m_pOwner->AddAttribute("quats", AT_QUATERNION_ARRAY);
    CDmUntypedArrayRef(pDefaults).EnsureCount(1);
    // New values take the type's default, which for a quaternion is the identity and not four
    // zeros.
    EXPECT_EQ(pDefaults->GetValue<CUtlVector<Quaternion>>()[0], Quaternion(0, 0, 0, 1));
}

TEST_F(ArrayVarTest, ElementPointersStepByTheElementSize)
{
    struct Case
    {
        DmAttributeTypeId_t type;
        size_t elementSize;
    };
    // A vector is three floats, a matrix sixteen, a colour four bytes and a bool one.
    const Case cases[] = {
        {AT_ELEMENT_ARRAY, sizeof(DmElementHandle_t)}, {AT_BOOL_ARRAY, 1},       {AT_VECTOR3_ARRAY, 12},
        {AT_STRING_ARRAY, sizeof(CUtlString)},          {AT_VMATRIX_ARRAY, 64},  {AT_COLOR_ARRAY, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(g_pDataModel->GetAttributeNameForType(c.type));
        CDmAttribute* p = m_pOwner->AddAttribute("p", c.type);
        CDmUntypedArrayRef ref(p);
        ref.EnsureCount(5);
        EXPECT_EQ(ref.Count(), 5);
        const char* pBase = static_cast<const char*>(ref.ElementPtr(0));
        // The untyped view has to find the step from the attribute's type: index 2 lies 24 bytes
        // on for vectors, but only 2 for bools.
        EXPECT_EQ(static_cast<const char*>(ref.ElementPtr(2)), pBase + 2 * c.elementSize);
        m_pOwner->RemoveAttributeByPtr(p);
    }
}

TEST_F(ArrayVarTest, FindAndInitByName)
{
    CDmAttribute* p = m_pOwner->AddAttribute("vectors", AT_VECTOR3_ARRAY);
    CDmArrayRef<Vector> vectors(p);
    vectors.AddToTail(Vector(-0.0f, 0, 0));
    vectors.AddToTail(Vector(1, 2, 3));
    // Find compares values and not bytes: -0.0 and 0 differ in their sign bit but are equal as
    // floats, so index 0 is found.
    EXPECT_EQ(vectors.Find(Vector(0, 0, 0)), 0);
    EXPECT_EQ(vectors.Find(Vector(1, 2, 3)), 1);
    EXPECT_EQ(vectors.Find(Vector(3, 2, 1)), -1);

    struct Case
    {
        const char* name;
        bool bAdd;
        bool bound;
    };
    m_pOwner->AddAttribute("ints", AT_INT_ARRAY);
    m_pOwner->AddAttribute("uvs", AT_VECTOR2_ARRAY);
    // With bAdd a missing name is created, but an attribute of another type is left alone: "ints"
    // exists as an int array, so the Vector2D view stays unbound. The empty name cannot be added
    // either.
    const Case cases[] = {
        {"uvs", false, true}, {"missing", false, false}, {"added", true, true}, {"ints", true, false}, {"", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDmArrayConstRef<Vector2D> view;
        view.InitByName(m_pOwner, c.name, c.bAdd);
        EXPECT_EQ(view.IsValid(), c.bound);
    }
    CDmArrayConstRef<Vector2D> none;
    none.InitByName(nullptr, "uvs", true);
    EXPECT_FALSE(none.IsValid());
}

TEST_F(ArrayVarTest, EnsureCapacityReservesWithoutAnEdit)
{
    CDmAttribute* p = m_pOwner->AddAttribute("floats", AT_FLOAT_ARRAY);
    p->AddFlag(FATTRIB_HAS_CALLBACK);
    // Adding the attribute and its flag may have marked it already, so the marks and notifications
    // are cleared and whatever shows up later is due to EnsureCapacity.
    p->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);
    g_DataModel.ClearNotifyFlags();
    ArrayTestLog().clear();
    CDmArrayRef<float> floats(p);
    floats.EnsureCapacity(100);
    // Room for 100 values while the count stays 0. Nothing the array holds has changed, so no
    // callback, no notification and no dirty mark may follow.
    EXPECT_EQ(p->GetValue<CUtlVector<float>>().NumAllocated(), 100);
    EXPECT_EQ(floats.Count(), 0);
    EXPECT_TRUE(ArrayTestLog().empty());
    EXPECT_EQ(g_DataModel.GetNotifyFlags(), 0);
    EXPECT_FALSE(p->IsFlagSet(FATTRIB_DIRTY));
}

}  // namespace

namespace
{
// Destroying an element whose member array refers to others drops those references.
TEST_F(ArrayVarTest, DestroyingTheOwnerDropsMemberReferences)
{
    CArrayTestElement* a = Create<CArrayTestElement>("ArrayTestElement", "a");
    CArrayTestMembers* pOwner = Create<CArrayTestMembers>("ArrayTestMembers", "doomed");
    pOwner->m_Children.AddToTail(a->GetHandle());
    pOwner->m_Children.AddToTail(a->GetHandle());
    // Makes sure the references were recorded at all; otherwise the null expected after the
    // destruction would prove nothing.
    EXPECT_NE(g_pDataModel->FirstAttributeReferencingElement(a->GetHandle()), nullptr);
    g_pDataModel->DestroyElement(pOwner->GetHandle());
    EXPECT_EQ(g_pDataModel->FirstAttributeReferencingElement(a->GetHandle()), nullptr);
}
}  // namespace
