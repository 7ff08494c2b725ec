/*
 * Builds small graphs of elements, copies them and checks where each reference leads afterwards:
 * to a new element, to the original or to one the target already had. Copy makes a new root, while
 * CopyAttributesTo fills a given target and may reuse the elements it refers to. Within one walk
 * an original gets a single counterpart, so shared references and cycles keep their shape. Some
 * results depend on attributes being walked newest first, so the order in which a test adds them
 * matters. The last test moves elements between files with the same traversal modes.
 */
#include <gtest/gtest.h>

#include <string>

#include "datamodel/dmattributevar.h"
#include "tests/datamodel/dmtestelements.h"

namespace
{
// The helpers deal in single references by attribute name; arrays of elements are built in the
// tests through CDmElementArrayRef.
class CopyTest : public DataModelTest
{
protected:
    CDmElement* Make(const char* pName) { return CreateElement("DmElement", pName); }
    static void Refer(CDmElement* pFrom, const char* pAttribute, const CDmElement* pTo)
    {
        // Finds before it adds, so a second call with the same name redirects the reference. A
        // null pTo still creates the attribute, holding the invalid handle.
        CDmAttribute* p = pFrom->FindOrAddAttribute(pAttribute, AT_ELEMENT);
        p->SetValue<DmElementHandle_t>(pTo ? pTo->GetHandle() : DMELEMENT_HANDLE_INVALID);
    }
    // Gives null for a reference that holds the invalid handle, so tests can compare elements
    // directly.
    static CDmElement* Ref(const CDmElement* pFrom, const char* pAttribute)
    {
        return g_pDataModel->GetElement(pFrom->GetValue<DmElementHandle_t>(pAttribute));
    }
};

TEST_F(CopyTest, CopyIsANewElementWithTheSameTypeNameFileAndValues)
{
    CDmElement* pRoot = CreateElement("DmeTestBase", "root");
    pRoot->SetValue<int>("count", 7);
    pRoot->SetValue<CUtlString>("label", CUtlString("text"));
    CDmElement* pChild = Make("child");
    Refer(pRoot, "child", pChild);

    CDmElement* pCopy = pRoot->Copy(TD_ALL);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(pCopy, pRoot);
    // The type, name, file and values are taken over, but the id is not: two elements with one id
    // could not be told apart.
    EXPECT_FALSE(IsObjectIdEqual(pCopy->GetId(), pRoot->GetId()));
    EXPECT_EQ(pCopy->GetType(), pRoot->GetType());
    EXPECT_STREQ(pCopy->GetName(), "root");
    EXPECT_EQ(pCopy->GetFileId(), pRoot->GetFileId());
    EXPECT_EQ(pCopy->GetValue<int>("count"), 7);
    EXPECT_STREQ(pCopy->GetValue<CUtlString>("label").Get(), "text");

    CDmElement* pChildCopy = Ref(pCopy, "child");
    ASSERT_NE(pChildCopy, nullptr);
    EXPECT_NE(pChildCopy, pChild);
    EXPECT_STREQ(pChildCopy->GetName(), "child");
}

TEST_F(CopyTest, SharedElementsAreReferredToAndLeftUntouched)
{
    // root -> shared S, root -> C; S -> C. C is copied, S is not, and S must keep pointing at C.
    CDmElement* pRoot = Make("root");
    CDmElement* pShared = Make("shared");
    // This attribute is what keeps the element from being copied.
    pShared->SetValue<bool>("shared", true);
    CDmElement* pCopied = Make("copied");
    Refer(pRoot, "s", pShared);
    Refer(pRoot, "c", pCopied);
    Refer(pShared, "c", pCopied);
    // The shared element refers to C in both ways, by attribute and by array, since the step that
    // redirects references in the copies must leave either kind alone.
    CDmElementArrayRef<CDmElement> list(pShared->AddAttribute("list", AT_ELEMENT_ARRAY));
    list.AddToTail(pCopied->GetHandle());

    CDmElement* pCopy = pRoot->Copy(TD_ALL);
    ASSERT_NE(pCopy, nullptr);
    // The copy refers to the original S, while C, reached directly from the root, gets a copy of
    // its own.
    EXPECT_EQ(Ref(pCopy, "s"), pShared);
    CDmElement* pCopiedCopy = Ref(pCopy, "c");
    ASSERT_NE(pCopiedCopy, nullptr);
    EXPECT_NE(pCopiedCopy, pCopied);

    EXPECT_EQ(Ref(pShared, "c"), pCopied);
    EXPECT_EQ(list.GetHandle(0), pCopied->GetHandle());
    EXPECT_EQ(Ref(pRoot, "c"), pCopied);
}

TEST_F(CopyTest, SharedIsReadAsABoolWhateverItsNumericType)
{
    struct Case
    {
        DmAttributeTypeId_t type;
        float value;
        bool shared;
    };
    // A text import types "shared" "1" as an int.
    const Case cases[] = {{AT_BOOL, 1, true}, {AT_INT, 1, true}, {AT_FLOAT, 1, true}, {AT_INT, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(g_pDataModel->GetAttributeNameForType(c.type));
        CDmElement* pRoot = Make("root");
        CDmElement* pTarget = Make("target");
        CDmAttribute* pShared = pTarget->AddAttribute("shared", c.type);
        // Written as a float whatever the attribute's type and converted on the way in, so one
        // table serves bool, int and float.
        pShared->SetValue<float>(c.value);
        Refer(pRoot, "t", pTarget);
        CDmElement* pCopy = pRoot->Copy(TD_ALL);
        ASSERT_NE(pCopy, nullptr);
        EXPECT_EQ(Ref(pCopy, "t") == pTarget, c.shared);
    }
}

TEST_F(CopyTest, ElementTheTargetAlreadyRefersToKeepsItsContents)
{
    // The target's "child" already refers to the element being copied: it is copied into itself.
    CDmElement* pRoot = Make("root");
    CDmElement* pChild = Make("child");
    CDmElement* pListed = Make("listed");
    Refer(pRoot, "child", pChild);
    CDmElementArrayRef<CDmElement>(pChild->AddAttribute("list", AT_ELEMENT_ARRAY)).AddToTail(pListed->GetHandle());
    CDmElement* pTarget = Make("target");
    Refer(pTarget, "child", pChild);
    // First a separate target whose "child" is already pChild, then the source itself as the
    // target. Either way pChild would be copied into pChild.
    for (CDmElement* pTo : {pTarget, pRoot})
    {
        pRoot->CopyAttributesTo(pTo, TD_ALL);
        EXPECT_EQ(Ref(pTo, "child"), pChild);
        const CDmElementArrayConstRef<CDmElement> list(pChild->FindAttribute("list"));
        // A copy that cleared the list before reading it from the same element would leave 0
        // entries, and one that only appended would leave 2.
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.GetHandle(0), pListed->GetHandle());
    }
}

// The source refers to E first and to F second, and E refers to F; the target already refers to X
// where the source refers to F. F is first reached through E and copied into a new element there;
// the later reference finds that copy, and X is never written.
TEST_F(CopyTest, ElementFirstReachedDeeperIsCopiedThereNotIntoTheTargetsOwn)
{
    for (const bool bArray : {false, true})
    {
        SCOPED_TRACE(bArray ? "through an element array" : "through an element attribute");
        CDmElement* pSource = Make("source");
        CDmElement* pE = Make("E");
        CDmElement* pF = Make("F");
        pF->SetValue<int>("val", 5);
        Refer(pE, "c", pF);
        // Attributes are listed newest first: "b" is copied before "a".
        Refer(pSource, "a", pF);
        if (bArray)
            CDmElementArrayRef<CDmElement>(pSource->AddAttribute("b", AT_ELEMENT_ARRAY)).AddToTail(pE->GetHandle());
        else
            Refer(pSource, "b", pE);
        CDmElement* pTarget = Make("target");
        CDmElement* pX = Make("X");
        Refer(pTarget, "a", pX);

        pSource->CopyAttributesTo(pTarget, TD_ALL);

        EXPECT_STREQ(pX->GetName(), "X");
        // X was a candidate to be filled, as the target's "a" referred to it. Neither the name nor
        // the value of F may have reached it.
        EXPECT_FALSE(pX->HasAttribute("val"));
        // In the runs without an array "b" is a plain element attribute, so this view stays
        // unbound and is not read.
        const CDmElementArrayConstRef<CDmElement> list(pTarget->FindAttribute("b"));
        if (bArray)
        {
            ASSERT_EQ(list.Count(), 1);
        }
        const CDmElement* pECopy = bArray ? list.Element(0) : Ref(pTarget, "b");
        ASSERT_NE(pECopy, nullptr);
        EXPECT_NE(pECopy, pE);
        const CDmElement* pFCopy = Ref(pECopy, "c");
        ASSERT_NE(pFCopy, nullptr);
        EXPECT_NE(pFCopy, pF);
        EXPECT_NE(pFCopy, pX);
        EXPECT_STREQ(pFCopy->GetName(), "F");
        EXPECT_EQ(pFCopy->GetValue<int>("val"), 5);
        // The target's "a" is turned away from X to the same copy that E's copy refers to, so F
        // still has one counterpart in the result.
        EXPECT_EQ(Ref(pTarget, "a"), pFCopy);
        EXPECT_EQ(Ref(pE, "c"), pF);
    }
}

// Each element the walk fills takes one original: where the target refers to one element twice,
// the second original gets an element of its own rather than merging into the first.
TEST_F(CopyTest, OneElementOfTheTargetTakesOneOriginal)
{
    CDmElement* pSource = Make("source");
    CDmElement* pB = Make("B");
    CDmElement* pC = Make("C");
    pB->SetValue<int>("b", 1);
    pC->SetValue<int>("c", 2);
    Refer(pSource, "first", pB);
    Refer(pSource, "second", pC);
    CDmElement* pTarget = Make("target");
    CDmElement* pShared = Make("shared");
    // Both references lead to one element, while the source has B and C in these places.
    Refer(pTarget, "first", pShared);
    Refer(pTarget, "second", pShared);

    pSource->CopyAttributesTo(pTarget, TD_ALL);
    // "second" is listed first (newest first), so it is filled into the existing element.
    EXPECT_EQ(Ref(pTarget, "second"), pShared);
    EXPECT_EQ(pShared->GetValue<int>("c"), 2);
    // Merging would have left "b" and "c" together on this element.
    EXPECT_FALSE(pShared->HasAttribute("b"));
    const CDmElement* pFirst = Ref(pTarget, "first");
    ASSERT_NE(pFirst, nullptr);
    EXPECT_NE(pFirst, pShared);
    EXPECT_NE(pFirst, pB);
    EXPECT_STREQ(pFirst->GetName(), "B");
    EXPECT_EQ(pFirst->GetValue<int>("b"), 1);
}

// A target inside the tree copied is filled once: where the walk meets it again it stays referred
// to, and an element copied on the way keeps referring to it, where copying it would copy its own
// copies without end. The source refers to B, B to the target, through element attributes or
// arrays; bDirect: the source refers to the target itself.
TEST_F(CopyTest, CopyIntoAnElementOfItsOwnTreeEnds)
{
    for (const bool bArray : {false, true})
    {
        for (const bool bDirect : {false, true})
        {
            SCOPED_TRACE(std::string(bArray ? "array" : "element") + (bDirect ? ", the source's child" : ", deeper"));
            // Both helpers use the attribute name "next" whatever its type, so the walk through
            // the result reads the same in the four runs.
            const auto refer = [&](CDmElement* pFrom, const CDmElement* pTo) {
                if (bArray)
                    CDmElementArrayRef<CDmElement>(pFrom->AddAttribute("next", AT_ELEMENT_ARRAY)).AddToTail(pTo->GetHandle());
                else
                    Refer(pFrom, "next", pTo);
            };
            // Null where the attribute is missing, which the ASSERT_NE below then reports; an
            // array is expected to hold its one reference at index 0.
            const auto next = [&](const CDmElement* pFrom) -> CDmElement* {
                const CDmAttribute* pNext = pFrom->FindAttribute("next");
                return !pNext ? nullptr
                       : bArray ? CDmElementArrayConstRef<CDmElement>(pNext).Element(0)
                                : Ref(pFrom, "next");
            };
            CDmElement* pSource = Make("source");
            pSource->SetValue<int>("value", 3);
            CDmElement* pTarget = Make("target");
            CDmElement* pB = Make("B");
            refer(pSource, bDirect ? pTarget : pB);
            if (!bDirect)
                refer(pB, pTarget);

            const int nBefore = g_pDataModel->GetAllocatedElementCount();
            pSource->CopyAttributesTo(pTarget, TD_ALL);
            // Deeper, the only new element is the copy of B. If the source refers to the target
            // itself there is nothing to create, as the target is already being filled.
            EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nBefore + (bDirect ? 0 : 1));
            EXPECT_EQ(pTarget->GetValue<int>("value"), 3);
            CDmElement* pFirst = next(pTarget);
            ASSERT_NE(pFirst, nullptr);
            if (bDirect)
            {
                // The source referred to the target, so the filled target refers to itself, and
                // there is no B to look at.
                EXPECT_EQ(pFirst, pTarget);
                continue;
            }
            EXPECT_NE(pFirst, pB);
            EXPECT_STREQ(pFirst->GetName(), "B");
            // Closes the loop: the target leads to the copy of B, which leads back to the target
            // and not to a copy of it.
            EXPECT_EQ(next(pFirst), pTarget);
        }
    }
}

// Far deeper than a call stack could recurse: through element attributes and element arrays.
TEST_F(CopyTest, DeepChainIsCopiedWhole)
{
    constexpr int kDepth = 50000;
    CDmElement* pRoot = Make("root");
    CDmElement* pLast = pRoot;
    // Starts at 1 because the root is the first of the 50000 elements. Odd steps link through an
    // element attribute, even ones through an array, so the walk has to switch between both kinds
    // all the way down.
    for (int i = 1; i < kDepth; ++i)
    {
        CDmElement* pNext = Make("link");
        if (i % 2)
            Refer(pLast, "next", pNext);
        else
            CDmElementArrayRef<CDmElement>(pLast->AddAttribute("next", AT_ELEMENT_ARRAY)).AddToTail(pNext->GetHandle());
        pLast = pNext;
    }
    // Marks the last element, so the check below knows where the chain ends.
    pLast->SetValue<int>("end", 1);

    CDmElement* pCopy = pRoot->Copy(TD_ALL);
    ASSERT_NE(pCopy, nullptr);
    int nLength = 1;
    const CDmElement* p = pCopy;
    // Counts from 1 for the root and follows "next" until the marked element. A broken link stops
    // the test and names the depth it had reached.
    for (; !p->HasAttribute("end"); ++nLength)
    {
        const CDmAttribute* pNext = p->FindAttribute("next");
        ASSERT_NE(pNext, nullptr) << nLength;
        const CDmElement* pChild = pNext->GetType() == AT_ELEMENT ? Ref(p, "next")
                                                                  : CDmElementArrayConstRef<CDmElement>(pNext).Element(0);
        ASSERT_NE(pChild, nullptr) << nLength;
        ASSERT_STREQ(pChild->GetName(), "link");
        p = pChild;
    }
    EXPECT_EQ(nLength, kDepth);
    // The end belongs to the copy: had some link still led into the original chain, the walk would
    // have finished on pLast with the same length.
    EXPECT_NE(p, pLast);
}

TEST_F(CopyTest, ElementReachedTwiceIsCopiedOnce)
{
    CDmElement* pRoot = Make("root");
    CDmElement* pLeaf = Make("leaf");
    Refer(pRoot, "a", pLeaf);
    CDmElementArrayRef<CDmElement> list(pRoot->AddAttribute("list", AT_ELEMENT_ARRAY));
    list.AddToTail(pLeaf->GetHandle());
    list.AddToTail(pLeaf->GetHandle());
    // Without a record of the elements already copied, this reference would send the walk round
    // for ever.
    Refer(pLeaf, "back", pRoot);  // a cycle back to the root

    const int nBefore = g_pDataModel->GetAllocatedElementCount();
    CDmElement* pCopy = pRoot->Copy(TD_ALL);
    ASSERT_NE(pCopy, nullptr);
    // Two new elements, root and leaf, although the leaf is met three times and the root again
    // through "back".
    EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nBefore + 2);

    CDmElement* pLeafCopy = Ref(pCopy, "a");
    ASSERT_NE(pLeafCopy, nullptr);
    EXPECT_NE(pLeafCopy, pLeaf);
    const CDmElementArrayConstRef<CDmElement> copyList(pCopy->FindAttribute("list"));
    ASSERT_EQ(copyList.Count(), 2);
    EXPECT_EQ(copyList.GetHandle(0), pLeafCopy->GetHandle());
    EXPECT_EQ(copyList.GetHandle(1), pLeafCopy->GetHandle());
    // The cycle is closed within the copy, and the original one still leads to the original root.
    EXPECT_EQ(Ref(pLeafCopy, "back"), pCopy);
    EXPECT_EQ(Ref(pLeaf, "back"), pRoot);
}

TEST_F(CopyTest, ModeDecidesWhichReferencesAreCopied)
{
    CDmElement* pRoot = Make("root");
    CDmElement* pNever = Make("never");
    Refer(pRoot, "never", pNever);
    // Of the modes tried, only TD_ALL goes past this flag.
    pRoot->FindAttribute("never")->AddFlag(FATTRIB_NEVERCOPY);
    CDmElement* pPlain = Make("plain");
    Refer(pRoot, "plain", pPlain);
    Refer(pRoot, "none", nullptr);

    struct Case
    {
        DmTraversalMode_t mode;
        bool neverCopied;
        bool plainCopied;
    };
    // TD_ALL copies both elements, TD_DEEP leaves out the one marked with the flag, and TD_SHALLOW
    // and TD_NONE copy the root alone.
    const Case cases[] = {{TD_ALL, true, true}, {TD_DEEP, false, true}, {TD_SHALLOW, false, false}, {TD_NONE, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.mode));
        CDmElement* pCopy = pRoot->Copy(c.mode);
        ASSERT_NE(pCopy, nullptr);
        // Not copied means still referring to the original, so the comparison tells the two
        // outcomes apart. The reference is not dropped, which the check on null at the end of the
        // loop confirms for "plain".
        EXPECT_EQ(Ref(pCopy, "never") != pNever, c.neverCopied);
        EXPECT_EQ(Ref(pCopy, "plain") != pPlain, c.plainCopied);
        EXPECT_EQ(Ref(pCopy, "none"), nullptr);
        EXPECT_NE(Ref(pCopy, "plain"), nullptr);
    }
}

TEST_F(CopyTest, ReadOnlyTargetAttributeTakesTheValueAndStaysReadOnly)
{
    CDmElement* pSource = Make("source");
    pSource->SetValue<int>("value", 42);
    CDmElement* pChild = Make("child");
    Refer(pSource, "ref", pChild);

    CDmElement* pTarget = Make("target");
    // Both attributes exist and are locked before the copy, one a plain value and one a reference,
    // which may be written at different moments of the walk.
    pTarget->AddAttribute("value", AT_INT)->AddFlag(FATTRIB_READONLY);
    pTarget->AddAttribute("ref", AT_ELEMENT)->AddFlag(FATTRIB_READONLY);
    pSource->CopyAttributesTo(pTarget, TD_ALL);

    EXPECT_EQ(pTarget->GetValue<int>("value"), 42);
    // The value gets in without the flag being given up for it.
    EXPECT_TRUE(pTarget->FindAttribute("value")->IsFlagSet(FATTRIB_READONLY));
    CDmElement* pChildCopy = Ref(pTarget, "ref");
    ASSERT_NE(pChildCopy, nullptr);
    EXPECT_NE(pChildCopy, pChild);
    EXPECT_TRUE(pTarget->FindAttribute("ref")->IsFlagSet(FATTRIB_READONLY));
}

TEST_F(CopyTest, NewAttributesKeepTheSourceFlags)
{
    CDmElement* pSource = Make("source");
    pSource->AddAttribute("quiet", AT_FLOAT)->AddFlag(FATTRIB_DONTSAVE | FATTRIB_READONLY);
    // And the element type the source accepts.
    const DmSymbol_t testType = g_pDataModel->GetSymbol("DmeTestBase");
    // The accepted element type is kept apart from the flags, so it has to be carried over on its
    // own; lost, the copied array would no longer know which elements to accept.
    pSource->AddAttribute("typed", AT_ELEMENT_ARRAY)->SetElementTypeSymbol(testType);
    CDmElement* pCopy = pSource->Copy(TD_ALL);
    ASSERT_NE(pCopy, nullptr);
    const CDmAttribute* p = pCopy->FindAttribute("quiet");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetType(), AT_FLOAT);
    EXPECT_TRUE(p->IsFlagSet(FATTRIB_DONTSAVE));
    EXPECT_TRUE(p->IsFlagSet(FATTRIB_READONLY));
    ASSERT_TRUE(pCopy->HasAttribute("typed", AT_ELEMENT_ARRAY));
    EXPECT_EQ(pCopy->FindAttribute("typed")->GetElementTypeSymbol(), testType);
}

TEST_F(CopyTest, SetFileIdMovesTheElementOrTheTreeOfItsFile)
{
    const DmFileId_t other = g_pDataModel->FindOrCreateFileId("/dmtests/CopyTest/other.zef");
    const DmFileId_t target = g_pDataModel->FindOrCreateFileId("/dmtests/CopyTest/target.zef");
    CDmElement* pRoot = Make("root");
    CDmElement* pChild = Make("child");
    Refer(pRoot, "child", pChild);
    // Placed in another file, between the child and an element that is again in the root's file.
    // This makes it visible whether the walk stops at the foreign element or goes through it.
    CDmElement* pForeign = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "foreign", other));
    CDmElement* pBeyond = Make("beyond");
    Refer(pChild, "foreign", pForeign);
    Refer(pForeign, "beyond", pBeyond);

    // TD_NONE moves the element alone; the child stays behind.
    pRoot->SetFileId(target, TD_NONE);
    EXPECT_EQ(pRoot->GetFileId(), target);
    EXPECT_EQ(pChild->GetFileId(), m_File);

    // Back to the starting file, since the next call compares other elements with the file the
    // root is in.
    pRoot->SetFileId(m_File, TD_NONE);
    // With the last argument true, only elements in the root's own file are moved and followed:
    // root and child go, the foreign element stays and ends the walk.
    pRoot->SetFileId(target, TD_ALL, true);
    EXPECT_EQ(pRoot->GetFileId(), target);
    EXPECT_EQ(pChild->GetFileId(), target);
    EXPECT_EQ(pForeign->GetFileId(), other);
    EXPECT_EQ(pBeyond->GetFileId(), m_File);  // not followed through the other file
    EXPECT_EQ(g_pDataModel->NumElementsInFile(target), 2);

    // With false the files no longer limit the walk, so it passes through the foreign element and
    // brings it back as well.
    pRoot->SetFileId(m_File, TD_ALL, false);
    EXPECT_EQ(pForeign->GetFileId(), m_File);
    EXPECT_EQ(pBeyond->GetFileId(), m_File);
    // After the last move the elements are in m_File again, so removing these two files takes none
    // of them along.
    g_pDataModel->RemoveFileId(other);
    g_pDataModel->RemoveFileId(target);
}
}  // namespace
