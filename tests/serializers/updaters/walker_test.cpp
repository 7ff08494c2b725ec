// The walker every upgrade step runs under.
#include <string>
#include <vector>

#include "tests/serializers/updaters/updatertest.h"

namespace
{
using Walker = UpdaterTest;

// A step is a plain function pointer and cannot carry state, so the visits are collected in a
// global. Each walk needs it cleared first, or it would add to the previous list.
std::vector<std::string> g_Visited;
// Name of the element at which RecordName reports failure. The tests share it, so one that sets it
// has to put it back.
const char* g_pFailAt = "";

// Records and marks the element before it decides on failure, so a failing element is itself
// listed and keeps its "seen" attribute.
bool RecordName(CDmElement* pElement)
{
    g_Visited.push_back(pElement->GetName());
    pElement->SetValue<int>("seen", 1);
    return std::string(pElement->GetName()) != g_pFailAt;
}

TEST_F(Walker, PreOrderInAttributeListOrderEachElementOncePerPass)
{
    // Attribute lists hold the newest attribute first: "b" is walked before "a".
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pShared = E("DmElement", "shared");
    CDmElement* pLeaf = E("DmElement", "leaf");
    Arr(pShared, "children", {pLeaf});
    // The shared element was already visited through "b", so this array adds just "first" and
    // "last"; the null entry is passed over.
    Arr(pRoot, "a", {E("DmElement", "first"), pShared, nullptr, E("DmElement", "last")});
    Ref(pRoot, "b", pShared);
    Ref(pLeaf, "back", pRoot);  // a cycle ends at the marked root

    g_Visited.clear();
    ASSERT_TRUE(Run(RecordName, pRoot));
    EXPECT_EQ(g_Visited, (std::vector<std::string>{"root", "shared", "leaf", "first", "last"}));

    // The next pass, with the other mark, visits everything again; the same mark visits nothing.
    g_Visited.clear();
    // The run before left the elements marked true, so a pass with false finds them all unvisited.
    // Repeating false then finds nothing to do.
    EXPECT_TRUE(ApplyUpdateToElementTree(RecordName, &pRoot, false));
    EXPECT_EQ(g_Visited.size(), 5u);
    g_Visited.clear();
    EXPECT_TRUE(ApplyUpdateToElementTree(RecordName, &pRoot, false));
    EXPECT_TRUE(g_Visited.empty());
}

// Failure stops the walk at once without undoing anything: the root keeps its "seen" attribute and
// the sibling after the failing element is never reached.
TEST_F(Walker, AFailingStepEndsTheWalkAndKeepsEarlierChanges)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pLater = E("DmElement", "later");
    Arr(pRoot, "children", {E("DmElement", "fails"), pLater});
    g_Visited.clear();
    g_pFailAt = "fails";
    EXPECT_FALSE(Run(RecordName, pRoot));
    // Reset straight after the walk. The check above is an EXPECT and not an ASSERT, so this line
    // is reached even when that check fails.
    g_pFailAt = "";
    EXPECT_EQ(g_Visited, (std::vector<std::string>{"root", "fails"}));
    EXPECT_TRUE(pRoot->HasAttribute("seen"));
    EXPECT_FALSE(pLater->HasAttribute("seen"));
    CDmElement* pNull = nullptr;
    // Both forms of a missing root, a null element and a null pointer to it, are reported as
    // failure.
    EXPECT_FALSE(ApplyUpdateToElementTree(RecordName, &pNull, true));
    EXPECT_FALSE(ApplyUpdateToElementTree(RecordName, nullptr, true));
}

// Steps that change what the walk is in the middle of.
bool AddChildOnRoot(CDmElement* pElement)
{
    // The new element is called "new", so the step does not add another one below it and the walk
    // ends.
    if (std::string(pElement->GetName()) == "root")
        SetElementValue(pElement, "added", g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "new", pElement->GetFileId())));
    return RecordName(pElement);
}

// Removes the array through which the walk reached this element, while the walk is still inside
// that array.
bool RemoveParentsAttribute(CDmElement* pElement)
{
    if (std::string(pElement->GetName()) == "remover")
    {
        CDmElement* pParent = FindReferringElement(pElement, "children", false);
        pParent->RemoveAttribute("children");
    }
    return RecordName(pElement);
}

// The child is still used after its parent is destroyed, which works because destroying an element
// does not destroy those it refers to.
bool DestroyParent(CDmElement* pElement)
{
    if (std::string(pElement->GetName()) == "destroyer")
        g_pDataModel->DestroyElement(FindReferringElement(pElement, "children", false)->GetHandle());
    return RecordName(pElement);
}

TEST_F(Walker, ChangesMadeByStepsDuringTheWalk)
{
    {
        SCOPED_TRACE("attributes a step adds are walked");
        CDmElement* pRoot = E("DmElement", "root");
        g_Visited.clear();
        EXPECT_TRUE(Run(AddChildOnRoot, pRoot));
        EXPECT_EQ(g_Visited, (std::vector<std::string>{"root", "new"}));
    }
    {
        SCOPED_TRACE("a child removes the attribute the walk is in");
        CDmElement* pRoot = E("DmElement", "top");
        CDmElement* pParent = E("DmElement", "parent");
        // Set before "children", so it is older and comes later in the walk. It stays unvisited
        // because the walk drops the rest of the parent once the attribute it was in has gone.
        Ref(pParent, "other", E("DmElement", "unreached"));
        Arr(pParent, "children", {E("DmElement", "remover"), E("DmElement", "sibling")});
        Arr(pRoot, "children", {pParent, E("DmElement", "uncle")});
        g_Visited.clear();
        EXPECT_TRUE(Run(RemoveParentsAttribute, pRoot));
        // "sibling" went with the removed array, but the walk resumes one level up and still
        // visits "uncle".
        EXPECT_EQ(g_Visited, (std::vector<std::string>{"top", "parent", "remover", "uncle"}));
    }
    {
        SCOPED_TRACE("a child destroys its parent");
        CDmElement* pRoot = E("DmElement", "top");
        CDmElement* pParent = E("DmElement", "parent");
        Arr(pParent, "children", {E("DmElement", "destroyer"), E("DmElement", "sibling")});
        Arr(pRoot, "children", {pParent, E("DmElement", "uncle")});
        g_Visited.clear();
        EXPECT_TRUE(Run(DestroyParent, pRoot));
        EXPECT_EQ(g_Visited, (std::vector<std::string>{"top", "parent", "destroyer", "uncle"}));
    }
}

// Touches no attributes, which keeps the long chain cheap. Only the number of entries matters to
// the caller.
bool Count(CDmElement*)
{
    g_Visited.push_back("");
    return true;
}

// A walker that called itself for each link would need 50000 nested calls here. The expected count
// is the 50000 links plus the root.
TEST_F(Walker, DeepChainsDoNotUseTheCallStack)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pTail = pRoot;
    for (int i = 0; i < 50000; ++i)
    {
        CDmElement* pNext = E("DmElement", "link");
        Ref(pTail, "next", pNext);
        pTail = pNext;
    }
    g_Visited.clear();
    EXPECT_TRUE(Run(Count, pRoot));
    EXPECT_EQ(g_Visited.size(), 50001u);
}

TEST_F(Walker, ClearMarksReachesSharedAndCyclicElements)
{
    CDmElement* pRoot = E("DmElement", "root");
    CDmElement* pChild = E("DmElement", "child");
    Ref(pChild, "back", pRoot);
    // The child is listed twice and points back to the root, so clearing has to end despite the
    // cycle and the repeat.
    Arr(pRoot, "children", {pChild, pChild});
    pRoot->SetMarkedRecursive(true, TD_ALL);
    ClearMarksOfTree(pRoot);
    EXPECT_FALSE(pRoot->IsMarked());
    EXPECT_FALSE(pChild->IsMarked());
}
}  // namespace
