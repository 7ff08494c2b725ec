/*
 * Checks the element classes named in the shared class list against the data model's factories.
 * The stringized list drives two of the tests: one compares each type's factory with the element
 * it makes, the other sends each element that can be created through both encodings. The remaining
 * tests use fixed types to check a plain element's round trip, inheritance queries and the reuse
 * of freed memory.
 */
#include <cstring>
#include <set>

#include "tests/elements/elementtest.h"

namespace
{

using ElementRegistry = ElementTest;

// The included list expands once per ELEMENT_CLASS entry into a quoted name and a comma, so a
// class added there is covered by the loops below with no edit here.
const char* const kListedTypes[] = {
#define ELEMENT_CLASS(typeName) #typeName,
#include "elements/elementclasses.h"
#undef ELEMENT_CLASS
};

// The plain element still saves and reloads through both encodings with every class registered.
TEST_F(ElementRegistry, PlainElementsRoundTrip)
{
    CDmElement* pRoot = Create("DmElement", "root");
    ASSERT_NE(pRoot, nullptr);
    pRoot->SetValue<int>("count", 3);
    for (const char* pEncoding : {"keyvalues2", "binary"})
    {
        CDmElement* pRead = SaveAndReload(pRoot, pEncoding);
        ASSERT_NE(pRead, nullptr) << pEncoding;
        EXPECT_TRUE(TreesMatch(pRoot, pRead, false)) << pEncoding;
    }
}

// Each listed factory makes an element of its own type from its own pool, or nothing when abstract.
TEST_F(ElementRegistry, EveryListedTypeCreatesItsOwnClass)
{
    // Kept by hand: a listed class that is abstract must also be named here, or the IsAbstract
    // check below fails for it.
    const std::set<std::string> abstractTypes = {"DmeLogLayer", "DmeCurveInfo", "DmeLog", "DmeOperator", "DmeInput"};
    for (const char* pType : kListedTypes)
    {
        CDmFactoryRegistration* pRegistration = g_pDataModel->GetElementFactory(pType);
        // The assertion ends the whole test at the first type without a factory, since the lines
        // below dereference it; the EXPECT checks let the loop go on to the next type.
        ASSERT_NE(pRegistration, nullptr) << pType;
        IDmElementFactoryInternal* pFactory = pRegistration->Factory();
        EXPECT_EQ(pFactory->GetElementTypeSymbol(), g_pDataModel->GetSymbol(pType)) << pType;
        EXPECT_NE(pFactory->GetParentElementTypeSymbol(), pFactory->GetElementTypeSymbol()) << pType;

        const bool bAbstract = abstractTypes.count(pType) != 0;
        EXPECT_EQ(pFactory->IsAbstract(), bAbstract) << pType;
        // Creation is tried for abstract types too, to show that it yields null.
        CDmElement* pElement = Create(pType);
        if (bAbstract)
        {
            EXPECT_EQ(pElement, nullptr) << pType;
            continue;
        }
        ASSERT_NE(pElement, nullptr) << pType;
        EXPECT_STREQ(pElement->GetTypeString(), pType);
        EXPECT_TRUE(pElement->IsA(g_pDataModel->GetSymbol(pType))) << pType;
        EXPECT_TRUE(pElement->IsA(pFactory->GetParentElementTypeSymbol())) << pType;
        // Depth 1 means the factory names the direct parent, not a more distant ancestor.
        EXPECT_EQ(pElement->GetInheritanceDepth(pFactory->GetParentElementTypeSymbol()), 1) << pType;
    }
}

// What construction declares and creates survives a save and a typed reload in both encodings.
TEST_F(ElementRegistry, EveryListedTypeRoundTrips)
{
    for (const char* pType : kListedTypes)
    {
        CDmElement* pElement = Create(pType);
        // Abstract types give null and have nothing to save.
        if (!pElement)
            continue;
        for (const char* pEncoding : {"keyvalues2", "binary"})
        {
            CDmElement* pRead = SaveAndReload(pElement, pEncoding);
            ASSERT_NE(pRead, nullptr) << pType << " " << pEncoding;
            EXPECT_TRUE(TreesMatch(pElement, pRead, false)) << pType << " " << pEncoding;
        }
    }
}

// Each row states one distance up the parent chain: DmeMayaCombinationOperator reaches
// DmeCombinationOperator at 1, DmeOperator at 2 and DmElement at 3. Siblings and unrelated classes
// give -1, and the invalid symbol gives the same depth as DmElement.
TEST_F(ElementRegistry, TypeQueriesFollowTheClassChain)
{
    struct Case
    {
        const char* pType;
        const char* pQuery;  // null: the invalid symbol
        int nDepth;          // -1: not IsA
    };
    const Case cases[] = {
        {"DmeJoint", "DmeJoint", 0},
        {"DmeJoint", "DmeDag", 1},
        {"DmeJoint", "DmElement", 2},
        {"DmeJoint", nullptr, 2},
        {"DmeJoint", "DmeModel", -1},
        {"DmeJoint", "DmeMesh", -1},
        {"DmeModel", "DmeDag", 1},
        {"DmeCamera", "DmeDag", 1},
        {"DmeMesh", "DmeShape", 1},
        {"DmeMesh", "DmeDag", -1},
        {"DmeAttachment", "DmeShape", 1},
        {"DmeVertexDeltaData", "DmeVertexDataBase", 1},
        {"DmeVertexDeltaData", "DmeVertexData", -1},
        {"DmeSingleIndexedComponent", "DmeComponent", 1},
        {"DmeCombinationOperator", "DmeOperator", 1},
        {"DmeMayaCombinationOperator", "DmeCombinationOperator", 1},
        {"DmeMayaCombinationOperator", "DmeOperator", 2},
        {"DmeMayaCombinationOperator", "DmElement", 3},
        {"DmeMaterial", "DmElement", 1},
        {"DmeMaterial", nullptr, 1},
    };
    for (const Case& c : cases)
    {
        CDmElement* pElement = Create(c.pType);
        ASSERT_NE(pElement, nullptr) << c.pType;
        const DmSymbol_t query = c.pQuery ? g_pDataModel->GetSymbol(c.pQuery) : DM_INVALID_SYMBOL;
        const char* pQuery = c.pQuery ? c.pQuery : "(invalid)";
        // One column serves both queries: IsA must hold exactly when the expected depth is not
        // negative.
        EXPECT_EQ(pElement->IsA(query), c.nDepth >= 0) << c.pType << " / " << pQuery;
        EXPECT_EQ(pElement->GetInheritanceDepth(query), c.nDepth) << c.pType << " / " << pQuery;
    }
}

// The sets compare addresses regardless of order, so the freed blocks may be handed out in any
// sequence. After the destroy loop the pointers in the first set are only compared, not
// dereferenced.
TEST_F(ElementRegistry, DestroyedElementsGiveTheirBlocksToTheNextOfTheirClass)
{
    std::set<CDmElement*> first;
    for (int i = 0; i < 4; ++i)
        first.insert(Create("DmeFaceSet"));
    for (CDmElement* pElement : first)
        g_pDataModel->DestroyElement(pElement->GetHandle());
    std::set<CDmElement*> second;
    for (int i = 0; i < 4; ++i)
        second.insert(Create("DmeFaceSet"));
    EXPECT_EQ(first, second);
}

}  // namespace
