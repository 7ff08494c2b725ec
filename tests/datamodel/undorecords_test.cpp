/*
 * Checks what the individual kinds of undo record save and restore: attribute sets, additions,
 * removals and renames, and the creation and destruction of elements. The usual path is to prepare
 * a state, clear the history, make the edit inside Block and then compare the state after Undo and
 * Redo. Two rules run through the tests. Replays look their target up again, the element by handle
 * and the attribute by name, so they cope with a target that was replaced or is gone. Records also
 * keep what they would have to bring back, hidden or detached, until they are released, which is
 * why tests clear the history before they expect something to be destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "datamodel/dmattributearray.h"
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "tests/datamodel/undotest.h"

namespace
{
using UndoRecordTest = UndoTest;

// Two distinct values of a scalar type, neither the type's default.
template <class T>
struct ScalarCase
{
    T a;
    T b;
};

// The length comes from strlen, so the literal must not contain a zero byte; it would end the
// block early.
CUtlBinaryBlock Bytes(const char* p)
{
    return CUtlBinaryBlock(p, int(std::strlen(p)));
}

TEST_F(UndoRecordTest, ScalarSetUndoesAndRedoesForEveryType)
{
    const DmElementHandle_t e1 = Create("DmElement", "e1");
    const DmElementHandle_t e2 = Create("DmElement", "e2");
    // A tuple, because the cases are of different types and cannot share an array.
    const auto cases = std::make_tuple(
        ScalarCase<DmElementHandle_t>{e1, e2}, ScalarCase<int>{3, 5}, ScalarCase<float>{1.5f, -2.25f},
        ScalarCase<bool>{true, false}, ScalarCase<CUtlString>{CUtlString("old"), CUtlString("new")},
        ScalarCase<CUtlBinaryBlock>{Bytes("\x01\x02"), Bytes("\x03\x04\x05")},
        ScalarCase<DmeTime_t>{DmeTime_t(10), DmeTime_t(-20)}, ScalarCase<Color>{Color(1, 2, 3, 4), Color(5, 6, 7, 8)},
        ScalarCase<Vector2D>{Vector2D(1, 2), Vector2D(3, 4)}, ScalarCase<Vector>{Vector(1, 2, 3), Vector(4, 5, 6)},
        ScalarCase<Vector4D>{Vector4D(1, 2, 3, 4), Vector4D(5, 6, 7, 8)},
        ScalarCase<QAngle>{QAngle(10, 20, 30), QAngle(40, 50, 60)},
        ScalarCase<Quaternion>{Quaternion(0, 0, 0, 1), Quaternion(0.5f, 0.5f, 0.5f, 0.5f)},
        ScalarCase<KMatrix>{KMatrix(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1),
                            KMatrix(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1)});

    // Unpacks the tuple and folds over it with the comma operator, so the inner lambda is
    // instantiated and run once per case, in order.
    std::apply(
        [&](const auto&... c) {
            (
                [&](const auto& one) {
                    using T = std::decay_t<decltype(one.a)>;
                    const DmAttributeTypeId_t type = CDmAttributeInfo<T>::ATTRIBUTE_TYPE;
                    SCOPED_TRACE(CDmAttribute::GetTypeString(type));
                    // The attribute is named after its type, which gives each case its own
                    // attribute on the one owner.
                    CDmAttribute* pAttribute = Owner()->AddAttribute(CDmAttribute::GetTypeString(type), type);
                    // A failed assertion returns from the inner lambda alone, so the remaining
                    // types are still tested.
                    ASSERT_NE(pAttribute, nullptr);
                    pAttribute->SetValue<T>(one.a);
                    // Forgets the addition and the first set, leaving value a as the state that
                    // the undo must return to.
                    g_pDataModel->ClearUndo();

                    Block("set", [&] { pAttribute->SetValue<T>(one.b); });
                    EXPECT_TRUE(pAttribute->GetValue<T>() == one.b);
                    g_pDataModel->Undo();
                    EXPECT_TRUE(pAttribute->GetValue<T>() == one.a);
                    g_pDataModel->Redo();
                    EXPECT_TRUE(pAttribute->GetValue<T>() == one.b);
                    // Undoing once more after the redo shows that the record can swing back and
                    // forth, not just once each way.
                    g_pDataModel->Undo();
                    EXPECT_TRUE(pAttribute->GetValue<T>() == one.a);
                }(c),
                ...);
        },
        cases);
}

TEST_F(UndoRecordTest, ConvertingSetRestoresTheAttributesOwnValue)
{
    CDmAttribute* pFloat = Owner()->AddAttribute("f", AT_FLOAT);
    CDmAttribute* pTime = Owner()->AddAttribute("t", AT_TIME);
    CDmAttribute* pAngles = Owner()->AddAttribute("a", AT_QANGLE);
    pFloat->SetValue(2.5f);
    pTime->SetValue(DmeTime_t(12345));
    pAngles->SetValue(QAngle(10.0f, 20.0f, 30.0f));
    g_pDataModel->ClearUndo();

    // The values are passed in types other than the attributes' own. The record has to save the
    // old value in the attribute's type: kept as the int that was passed in, 2.5 would come back
    // as 2.
    Block("convert", [&] {
        pFloat->SetValue<int>(7);
        pTime->SetValue<float>(3.0f);
        pAngles->SetValue(Quaternion(0, 0, 0, 1));
    });
    EXPECT_EQ(pFloat->GetValue<float>(), 7.0f);
    g_pDataModel->Undo();
    EXPECT_EQ(pFloat->GetValue<float>(), 2.5f);
    EXPECT_TRUE(pTime->GetValue<DmeTime_t>() == DmeTime_t(12345));
    EXPECT_TRUE(pAngles->GetValue<QAngle>() == QAngle(10.0f, 20.0f, 30.0f));
    g_pDataModel->Redo();
    EXPECT_EQ(pFloat->GetValue<float>(), 7.0f);
}

TEST_F(UndoRecordTest, UnchangedSetMakesNoRecord)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    pInt->SetValue(4);
    g_pDataModel->ClearUndo();
    // Setting the value the attribute already has is no edit, and a block that gathered no record
    // leaves no step in the history.
    Block("same", [&] { pInt->SetValue(4); });
    EXPECT_FALSE(g_pDataModel->HasUndoData());
}

TEST_F(UndoRecordTest, ScalarReplayFindsAttributeAgainByName)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    pInt->SetValue(3);
    g_pDataModel->ClearUndo();
    Block("set", [&] { pInt->SetValue(5); });
    {
        // Swaps the attribute for a new one of the same name and type without a record, so pInt
        // must not be used from here on. The undo has to write 3 over the 9 of the replacement.
        CUndoSuspendGuard guard;
        Owner()->RemoveAttribute("i");
        Owner()->AddAttribute("i", AT_INT)->SetValue(9);
    }
    g_pDataModel->Undo();
    EXPECT_EQ(Owner()->GetValue<int>("i"), 3);

    // A read-only attribute is left alone by the replay.
    Owner()->FindAttribute("i")->AddFlag(FATTRIB_READONLY);
    // This redo would write 5 if the flag did not stop it.
    g_pDataModel->Redo();
    EXPECT_EQ(Owner()->GetValue<int>("i"), 3);
}

TEST_F(UndoRecordTest, ReplayAfterOwnerIsGoneDoesNothing)
{
    CDmElement* pOwner = CreateElement("DmElement", "gone");
    // Taken now, because the pointer is no good once the element has been destroyed for real.
    const DmElementHandle_t hOwner = pOwner->GetHandle();
    CDmAttribute* pInt = pOwner->AddAttribute("i", AT_INT);
    const DmElementHandle_t hChild = Create("DmElement", "child");
    pOwner->AddAttribute("doomed", AT_ELEMENT)->SetValue<DmElementHandle_t>(hChild);
    // Puts three kinds of record into one block, a set, a removal and a rename, so that each of
    // them gets replayed without an owner.
    Block("edit", [&] {
        pInt->SetValue(5);
        pOwner->RemoveAttribute("doomed");
        pOwner->FindAttribute("i")->SetName("j");
    });
    {
        CUndoSuspendGuard guard;
        // With recording off the destruction is final. Under undo the element would stay in
        // memory, hidden, and the replays would not be facing a missing owner.
        g_pDataModel->DestroyElement(hOwner);
    }
    ASSERT_EQ(g_pDataModel->GetElement(hOwner), nullptr);
    // The removed attribute outlived its owner inside its record: no walk may reach it.
    EXPECT_EQ(g_pDataModel->FirstAttributeReferencingElement(hChild), nullptr);
    // There is no result to check here or in the replays below; the test passes if they get
    // through without touching freed memory.
    InvokeOnAttributeChangedOnReferrers(hChild, nullptr);
    g_pDataModel->Undo();
    g_pDataModel->Redo();
    g_pDataModel->Undo();
}

// The handle must stay good across the undo and redo of the creation: it stops resolving while the
// element is hidden and resolves to the same element afterwards.
TEST_F(UndoRecordTest, ElementCreationIsHiddenAndShownByHandle)
{
    DmElementHandle_t h = DMELEMENT_HANDLE_INVALID;
    Block("create", [&] { h = Create("DmElement", "made"); });
    ASSERT_NE(g_pDataModel->GetElement(h), nullptr);

    g_pDataModel->Undo();
    EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
    EXPECT_TRUE(IsInMemory(h));  // hidden, not deleted
    g_pDataModel->Redo();
    ASSERT_NE(g_pDataModel->GetElement(h), nullptr);
    EXPECT_STREQ(g_pDataModel->GetElement(h)->GetName(), "made");

    // A new record after the undo wipes the redo stack, and the hidden element goes for good.
    g_pDataModel->Undo();
    // Adding the attribute is just a convenient edit; it is the new record that releases the
    // undone creation.
    Block("other", [&] { Owner()->AddAttribute("x", AT_INT); });
    EXPECT_FALSE(IsInMemory(h));
}

TEST_F(UndoRecordTest, ElementDestructionIsHiddenUntilRecordIsWiped)
{
    const DmElementHandle_t h = Create("DmElement", "victim");
    g_pDataModel->ClearUndo();
    Block("destroy", [&] { g_pDataModel->DestroyElement(h); });
    EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
    g_pDataModel->Undo();
    ASSERT_NE(g_pDataModel->GetElement(h), nullptr);
    g_pDataModel->Redo();
    EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
    EXPECT_TRUE(IsInMemory(h));
    // The destruction is in force at this point, so releasing its record deletes the hidden
    // element.
    g_pDataModel->ClearUndo();
    EXPECT_FALSE(IsInMemory(h));
}

// top -> parent -> relay. Once the parent is destroyed (kept hidden by undo), no walk over the relay's
// referrers reaches it: no change callback, no parent, no path up; undo brings all of it back.
TEST_F(UndoRecordTest, ReferrerWalksPassOverElementsDestroyedUnderUndo)
{
    CDmElement* pTop = CreateElement("DmElement", "top");
    auto* pParent = static_cast<CDmeTestBase*>(CreateElement("DmeTestBase", "parent"));
    CDmElement* pRelay = CreateElement("DmeTestRelay", "relay");
    pTop->AddAttribute("child", AT_ELEMENT)->SetValue(pParent->GetHandle());
    pParent->AddAttribute("child", AT_ELEMENT)->SetValue(pRelay->GetHandle());
    CDmAttribute* pValue = pRelay->AddAttribute("value", AT_INT);
    pValue->AddFlag(FATTRIB_HAS_CALLBACK);
    const DmSymbol_t child = g_pDataModel->GetSymbol("child");
    g_pDataModel->ClearUndo();

    int nValue = 0;
    // Sets a new value on the relay and checks the walks over its referrers: the change callback,
    // the lookup by attribute name, the list of referrers and the path up to top. They must agree
    // on whether the parent can be reached. The reached path has two items, one per link from top
    // to parent and from parent to relay.
    auto expectReached = [&](bool bReached) {
        // Writing through pParent is valid even after its destruction, because the record keeps
        // the hidden element in memory.
        pParent->m_nChangeCallbacks = 0;
        // The counter makes each value new, since an unchanged set would trigger no callback. The
        // set forms a block of its own, which is why the end of the test needs two undos to get
        // past the destruction.
        Block("set", [&] { pValue->SetValue(++nValue); });
        EXPECT_EQ(pParent->m_nChangeCallbacks, bReached ? 1 : 0);
        EXPECT_EQ(FindReferringElement<CDmElement>(pRelay, child, true), bReached ? pParent : nullptr);
        CUtlVector<CDmElement*> referrers;
        FindReferringElements(pRelay, referrers);
        EXPECT_EQ(referrers.Count(), bReached ? 1 : 0);
        CUtlVector<ElementPathItem_t> path;
        EXPECT_EQ(pRelay->FindAncestorPath(pTop->GetHandle(), path), bReached);
        EXPECT_EQ(path.Count(), bReached ? 2 : 0);
    };
    {
        SCOPED_TRACE("live");
        expectReached(true);
    }
    Block("destroy", [&] { g_pDataModel->DestroyElement(pParent->GetHandle()); });
    {
        SCOPED_TRACE("destroyed");
        expectReached(false);
    }
    g_pDataModel->Undo();  // the last set
    g_pDataModel->Undo();  // the destruction
    {
        SCOPED_TRACE("destruction undone");
        expectReached(true);
    }
}

// Whoever still holds an element destroyed under undo cannot change it: what the undo of the
// destruction brings back is the element as it was.
TEST_F(UndoRecordTest, ElementDestroyedUnderUndoTakesNoEdits)
{
    CDmElement* pTarget = CreateElement("DmElement", "target");
    CDmAttribute* pValue = pTarget->AddAttribute("value", AT_INT);
    pValue->SetValue(3);
    CDmAttribute* pList = pTarget->AddAttribute("list", AT_INT_ARRAY);
    CDmArrayAttributeOp<int>(pList).InsertBefore(0, 3);
    g_pDataModel->ClearUndo();
    // The flags are cleared so that a refused write which still marked the attribute would show up
    // below.
    pValue->RemoveFlag(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY);

    Block("destroy", [&] { g_pDataModel->DestroyElement(pTarget->GetHandle()); });
    // Tries a scalar write, an array insertion and a rename through pointers kept from before the
    // destruction. The pointers themselves are still valid because the element is merely hidden.
    Block("write", [&] {
        pValue->SetValue(9);
        CDmArrayAttributeOp<int>(pList).InsertBefore(1, 9);
        pValue->SetName("renamed");
    });
    EXPECT_EQ(pValue->GetValue<int>(), 3);
    EXPECT_EQ(CDmArrayAttributeOp<int>(pList).Count(), 1);
    EXPECT_FALSE(pValue->IsFlagSet(FATTRIB_DIRTY | FATTRIB_OPERATOR_DIRTY));

    g_pDataModel->Undo();  // the writes
    // Two undos are enough whether or not the refused writes left a step. If they left none, the
    // first call already brings the element back and this one finds nothing to do.
    g_pDataModel->Undo();  // the destruction
    ASSERT_EQ(g_pDataModel->GetElement(pTarget->GetHandle()), pTarget);
    EXPECT_EQ(pTarget->GetValue<int>("value"), 3);
    EXPECT_EQ(CDmArrayAttributeOp<int>(pList).Count(), 1);
    // Edits are taken again once the element is back, so the refusal belongs to the hidden state
    // and does not stick.
    Block("write again", [&] { pValue->SetValue(9); });
    EXPECT_EQ(pTarget->GetValue<int>("value"), 9);
}

TEST_F(UndoRecordTest, RemovalUndoRestoresNameTypeValueFlagsAndElementType)
{
    const DmElementHandle_t hChild = Create("DmeTestBase", "child");
    CDmAttribute* pRef = Owner()->AddAttribute("ref", AT_ELEMENT);
    pRef->SetElementTypeSymbol(CDmeTestBase::GetStaticTypeSymbol());
    pRef->SetValue<DmElementHandle_t>(hChild);
    // The undo has to bring the value back although the attribute is read-only. A replayed set
    // differs in this: it leaves a read-only attribute alone.
    pRef->AddFlag(FATTRIB_READONLY | FATTRIB_DONTSAVE | FATTRIB_HAS_CALLBACK);
    CDmAttribute* pText = Owner()->AddAttribute("text", AT_STRING);
    pText->SetValue(CUtlString("kept"));
    const DmElementHandle_t hListed = Create("DmElement", "listed");
    CDmElementArrayRef<CDmElement>(Owner()->AddAttribute("list", AT_ELEMENT_ARRAY)).AddToTail(hListed);
    // Making the owner the file's root keeps it through the collection below, so that what happens
    // to the listed element depends on the removal record.
    g_DataModel.SetFileRoot(m_File, Owner()->GetHandle());
    g_DataModel.ClearUndo();

    Block("remove", [&] {
        Owner()->RemoveAttribute("ref");
        Owner()->RemoveAttribute("text");
        Owner()->RemoveAttribute("list");
    });
    EXPECT_EQ(Owner()->FindAttribute("ref"), nullptr);
    // The removed attributes no longer count as referrers, yet the records keep their elements.
    EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hChild), nullptr);
    g_DataModel.DeleteUnreferencedElements();
    // With the list detached, nothing but the record of its removal keeps this element from being
    // collected.
    ASSERT_NE(g_DataModel.GetElement(hListed), nullptr);
    g_DataModel.Undo();

    CDmAttribute* pBack = Owner()->FindAttribute("ref");
    ASSERT_NE(pBack, nullptr);
    EXPECT_EQ(pBack->GetType(), AT_ELEMENT);
    EXPECT_EQ(pBack->GetValue<DmElementHandle_t>(), hChild);
    EXPECT_TRUE(pBack->IsFlagSet(FATTRIB_READONLY));
    EXPECT_TRUE(pBack->IsFlagSet(FATTRIB_DONTSAVE));
    EXPECT_TRUE(pBack->IsFlagSet(FATTRIB_HAS_CALLBACK));
    EXPECT_EQ(pBack->GetElementTypeSymbol(), CDmeTestBase::GetStaticTypeSymbol());
    EXPECT_STREQ(Owner()->GetValue<CUtlString>("text").Get(), "kept");
    // Reading the array back shows that the elements return with the attribute and in the same
    // handles, not as copies.
    const CDmElementArrayConstRef<CDmElement> list(Owner()->FindAttribute("list"));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetHandle(0), hListed);
    EXPECT_NE(g_DataModel.FirstAttributeReferencingElement(hChild), nullptr);

    g_DataModel.Redo();
    EXPECT_EQ(Owner()->FindAttribute("ref"), nullptr);
    EXPECT_EQ(Owner()->FindAttribute("text"), nullptr);
}

TEST_F(UndoRecordTest, AddRemoveThenUndoBothLeavesOneOwnerOfTheAttribute)
{
    // The addition and the set share a block, so undoing it takes the attribute away and redoing
    // it brings back the value 6 as well.
    Block("add", [&] { Owner()->AddAttribute("a", AT_INT)->SetValue(6); });
    // The attribute passes between the element and the records: whichever record has it detached
    // must be its one holder, and must let go when it is put back.
    Block("remove", [&] { Owner()->RemoveAttribute("a"); });
    g_pDataModel->Undo();
    ASSERT_NE(Owner()->FindAttribute("a"), nullptr);
    EXPECT_EQ(Owner()->GetValue<int>("a"), 6);
    g_pDataModel->Undo();
    EXPECT_EQ(Owner()->FindAttribute("a"), nullptr);
    g_pDataModel->Redo();
    EXPECT_EQ(Owner()->GetValue<int>("a"), 6);
    g_pDataModel->Redo();
    EXPECT_EQ(Owner()->FindAttribute("a"), nullptr);
    // After both undos the attribute is off the element again and is held by the record of its
    // addition, which has to free it when the history is cleared.
    g_pDataModel->Undo();
    g_pDataModel->Undo();
    // Every record is released once, whatever it holds (a double free shows under the sanitizer).
    g_pDataModel->ClearUndo();
    EXPECT_EQ(Owner()->FindAttribute("a"), nullptr);
}

// The name was taken again with recording off: the undo of the removal copies into that attribute,
// and the redo removes it.
TEST_F(UndoRecordTest, RemovalUndoneOntoATakenNameCopiesIntoIt)
{
    Owner()->AddAttribute("a", AT_INT)->SetValue(6);
    Block("remove", [&] { Owner()->RemoveAttribute("a"); });
    CDmAttribute* pAgain = nullptr;
    {
        CUndoSuspendGuard guard;
        pAgain = Owner()->AddAttribute("a", AT_INT);
    }
    g_pDataModel->Undo();
    // Same pointer as before, so the undo filled the existing attribute and did not replace it,
    // which would leave pAgain dangling.
    EXPECT_EQ(Owner()->FindAttribute("a"), pAgain);
    EXPECT_EQ(pAgain->GetValue<int>(), 6);
    g_pDataModel->Redo();
    EXPECT_EQ(Owner()->FindAttribute("a"), nullptr);
    // The redo freed the name, so this time the undo finds no attribute in its way.
    g_pDataModel->Undo();
    EXPECT_EQ(Owner()->GetValue<int>("a"), 6);
}

TEST_F(UndoRecordTest, UndoneAdditionTakesItsUnrecordedReferencesAlong)
{
    // A value set with recording off (a copy into the element, say) is still in the attribute when the
    // addition is undone: its references must not stay listed under the handle the detach hides.
    g_DataModel.SetFileRoot(m_File, Owner()->GetHandle());
    // Runs once with a single reference and once with an array, which keep their elements in
    // different ways.
    for (DmAttributeTypeId_t type : {AT_ELEMENT, AT_ELEMENT_ARRAY})
    {
        SCOPED_TRACE(g_DataModel.GetAttributeNameForType(type));
        const DmElementHandle_t hChild = Create("DmElement", "child");
        g_DataModel.ClearUndo();
        CDmAttribute* pRef = nullptr;
        Block("add", [&] { pRef = Owner()->AddAttribute("ref", type); });
        {
            // The reference is set without a record, so the addition's record is the one that must
            // deal with it.
            CUndoSuspendGuard guard;
            if (type == AT_ELEMENT)
                pRef->SetValue<DmElementHandle_t>(hChild);
            else
                CDmElementArrayRef<CDmElement>(pRef).AddToTail(hChild);
        }
        g_DataModel.Undo();
        EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hChild), nullptr);
        // Held by the record while detached, so redo finds it again.
        g_DataModel.DeleteUnreferencedElements();
        ASSERT_NE(g_DataModel.GetElement(hChild), nullptr);

        g_DataModel.Redo();
        // The redo attaches the same attribute object again, which keeps pRef usable, and lists it
        // once more as a referrer of the child.
        ASSERT_EQ(Owner()->FindAttribute("ref"), pRef);
        DmAttributeList_t* pList = g_DataModel.FirstAttributeReferencingElement(hChild);
        ASSERT_NE(pList, nullptr);
        EXPECT_EQ(g_DataModel.GetAttribute(pList), pRef);
        {
            CUndoSuspendGuard guard;
            // Frees the name for the next type in the loop. Without recording, the removal leaves
            // no record holding the attribute or its reference.
            Owner()->RemoveAttribute("ref");
        }
        EXPECT_EQ(g_DataModel.FirstAttributeReferencingElement(hChild), nullptr);
    }
}

TEST_F(UndoRecordTest, RenameUndoesAndRedoes)
{
    Owner()->AddAttribute("before", AT_INT)->SetValue(2);
    g_pDataModel->ClearUndo();
    Block("rename", [&] { Owner()->FindAttribute("before")->SetName("after"); });
    // The attribute keeps its value of 2 under whichever name it has, so looking it up by name
    // checks both the rename and the value.
    EXPECT_EQ(Owner()->GetValue<int>("after"), 2);
    g_pDataModel->Undo();
    EXPECT_EQ(Owner()->FindAttribute("after"), nullptr);
    EXPECT_EQ(Owner()->GetValue<int>("before"), 2);
    g_pDataModel->Redo();
    EXPECT_EQ(Owner()->GetValue<int>("after"), 2);

    // A rename to the name it has is no edit.
    g_pDataModel->ClearUndo();
    Block("same name", [&] { Owner()->FindAttribute("after")->SetName("after"); });
    EXPECT_FALSE(g_pDataModel->HasUndoData());
}

TEST_F(UndoRecordTest, ReplacedElementStaysAliveWhileRecordLives)
{
    const DmElementHandle_t hOld = Create("DmElement", "old");
    const DmElementHandle_t hNew = Create("DmElement", "new");
    CDmAttribute* pRef = Owner()->AddAttribute("ref", AT_ELEMENT);
    pRef->SetValue<DmElementHandle_t>(hOld);
    // Drops the record of the first set, so that the replacement is the one step left and the one
    // holder of the old element.
    g_DataModel.ClearUndo();
    g_DataModel.SetFileRoot(m_File, Owner()->GetHandle());
    Block("replace", [&] { pRef->SetValue<DmElementHandle_t>(hNew); });

    // Nothing reachable from the root refers to the old element now; the set's record must keep it
    // for the undo.
    g_DataModel.DeleteUnreferencedElements();
    ASSERT_NE(g_DataModel.GetElement(hOld), nullptr);
    g_DataModel.Undo();
    EXPECT_EQ(pRef->GetValue<DmElementHandle_t>(), hOld);

    // Once the records are gone nothing keeps the replaced element.
    g_DataModel.Redo();
    g_DataModel.ClearUndo();
    g_DataModel.DeleteUnreferencedElements();
    EXPECT_EQ(g_DataModel.GetElement(hOld), nullptr);
    EXPECT_NE(g_DataModel.GetElement(hNew), nullptr);
}

TEST_F(UndoRecordTest, DescriptionTexts)
{
    CDmAttribute* pInt = Owner()->AddAttribute("count", AT_INT);
    g_pDataModel->ClearUndo();
    // The records are built on the stack and not handed to the data model, so they are not
    // replayed and just their texts are compared.
    CUndoAttributeSetValueElement<int> set(pInt, 5);
    EXPECT_STREQ(set.GetDescriptionText(), "CUndoAttributeSetValueElement(count) = 5");
    CUndoAttributeRenameElement rename(pInt, "total");
    EXPECT_STREQ(rename.GetDescriptionText(), "CUndoAttributeRenameElement (count -> total)");
}
}  // namespace
