// The list of attributes that refer to an element: its order and removal rules, kept as the list grows
// past the length where it gets a side index, and the work of removal whatever its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "tests/datamodel/dmtestelements.h"

namespace
{

std::vector<DmAttrHandle_t> ListOf(const DmElementRefRecord_t& ref)
{
    std::vector<DmAttrHandle_t> out;
    if (!ref.IsReferencedByAttribute())
        return out;
    for (const DmAttributeList_t* p = &ref.m_FirstReference; p; p = p->m_pNext)
        out.push_back(p->m_hAttribute);
    return out;
}

// The rules in plain form: newest first, removal takes the first equal handle in list order.
void ModelAdd(std::vector<DmAttrHandle_t>& model, DmAttrHandle_t h)
{
    model.insert(model.begin(), h);
}

void ModelRemove(std::vector<DmAttrHandle_t>& model, DmAttrHandle_t h)
{
    const auto it = std::find(model.begin(), model.end(), h);
    if (it != model.end())
        model.erase(it);
}

struct ListCase
{
    const char* pName;
    // '+' adds, '-' removes, then a handle letter; '=' copies the record by value and goes on with the copy.
    const char* pSteps;
    const char* pExpected;  // handle letters in iteration order
};

std::string Letters(const std::vector<DmAttrHandle_t>& list)
{
    std::string s;
    for (DmAttrHandle_t h : list)
        s += char('a' + h);
    return s;
}

TEST(ReferenceList, OrderAndRemovalRules)
{
    const ListCase cases[] = {
        {"newest first", "+a+b+c", "cba"},
        {"removing the embedded handle moves the first overflow handle in", "+a+b+c-c", "ba"},
        {"removing the embedded handle of a one-node list empties it", "+a-a", ""},
        {"removing the last node", "+a+b+c-a", "cb"},
        {"removing a middle node", "+a+b+c-b", "ca"},
        {"a handle not in the list changes nothing", "+a+b-z", "ba"},
        {"removing from an empty list", "-a", ""},
        {"duplicates: the first in list order goes", "+a+b+a+c+a-a", "caba"},
        {"duplicates: a later copy when the embedded holds another", "+a+b+a+c-a", "cba"},
        {"duplicates: embedded and first overflow node equal", "+b+a+a-a", "ab"},
        {"a record copied by value goes on as the list", "+a+b+c=-b+d", "dca"},
        {"adding after emptying", "+a+b-a-b+c", "c"},
    };
    for (const ListCase& c : cases)
    {
        DmElementRefRecord_t ref = MakeElementRefRecord(1);
        for (const char* p = c.pSteps; *p;)
        {
            if (*p == '=')
            {
                const DmElementRefRecord_t copy = ref;
                ref = MakeElementRefRecord(2);
                ref = copy;
                ++p;
                continue;
            }
            const DmAttrHandle_t h = DmAttrHandle_t(p[1] - 'a');
            if (*p == '+')
                AddReferenceToRecord(ref, h);
            else
                RemoveReferenceFromRecord(ref, h);
            p += 2;
        }
        EXPECT_EQ(Letters(ListOf(ref)), c.pExpected) << c.pName;
        EXPECT_EQ(ref.IsReferencedByAttribute(), *c.pExpected != 0) << c.pName;
        // The invalid handle is never added nor removed.
        AddReferenceToRecord(ref, DMATTRIBUTE_HANDLE_INVALID);
        RemoveReferenceFromRecord(ref, DMATTRIBUTE_HANDLE_INVALID);
        EXPECT_EQ(Letters(ListOf(ref)), c.pExpected) << c.pName;
        FreeReferenceNodes(ref);
        EXPECT_FALSE(ref.IsReferencedByAttribute()) << c.pName;
        EXPECT_EQ(ref.m_FirstReference.m_pNext, nullptr) << c.pName;
    }
}

// Long lists with many duplicates grow and shrink across the length where they get and lose their
// index, and are copied by value on the way; every step must match the plain rules.
TEST(ReferenceList, LongListsFollowTheRules)
{
    struct Shape
    {
        const char* pName;
        int nHandles;  // fewer handles, more duplicates
        int nSteps;
        int nAddPercent;
        size_t nLow, nHigh;  // the list always grows below nLow and shrinks above nHigh
    };
    const Shape shapes[] = {
        {"distinct, growing", 100000, 3000, 70, 0, 5000},
        {"many duplicates, growing", 5, 3000, 70, 0, 5000},
        {"around the index marks", 12, 6000, 50, 4, 24},
        {"distinct, shrinking", 100000, 3000, 35, 0, 5000},
    };
    for (const Shape& shape : shapes)
    {
        std::mt19937 rng(17);
        DmElementRefRecord_t ref = MakeElementRefRecord(1);
        std::vector<DmAttrHandle_t> model;
        // Shrinking shapes start from a long list.
        if (shape.nAddPercent < 50)
        {
            for (int i = 0; i < 2000; ++i)
            {
                const DmAttrHandle_t h = DmAttrHandle_t(rng() % unsigned(shape.nHandles));
                AddReferenceToRecord(ref, h);
                ModelAdd(model, h);
            }
        }
        for (int step = 0; step < shape.nSteps; ++step)
        {
            const unsigned nRoll = rng() % 100;
            const bool bAdd = model.size() < shape.nLow ||
                              (model.size() <= shape.nHigh && nRoll <= unsigned(shape.nAddPercent));
            if (nRoll == 0)
            {
                const DmElementRefRecord_t copy = ref;
                ref = MakeElementRefRecord(2);
                ref = copy;
            }
            else if (bAdd || model.empty())
            {
                const DmAttrHandle_t h = DmAttrHandle_t(rng() % unsigned(shape.nHandles));
                AddReferenceToRecord(ref, h);
                ModelAdd(model, h);
            }
            else
            {
                // Mostly handles in the list, in any position; now and then one that is not.
                const DmAttrHandle_t h =
                    rng() % 10 == 0 ? DmAttrHandle_t(shape.nHandles + 1) : model[rng() % model.size()];
                RemoveReferenceFromRecord(ref, h);
                ModelRemove(model, h);
            }
            ASSERT_EQ(ListOf(ref), model) << shape.pName << " after step " << step;
        }
        FreeReferenceNodes(ref);
        EXPECT_TRUE(ListOf(ref).empty()) << shape.pName;
    }
}

// Removal steps over a bounded number of nodes, whatever the order: oldest first (each removal at the
// far end of the list), newest first, random, and many nodes of one array attribute.
TEST(ReferenceList, RemovalWorkDoesNotGrowWithTheList)
{
    constexpr int kRefs = 8000;
    struct Order
    {
        const char* pName;
        int nHandles;
        int nOrder;  // 0 oldest first, 1 newest first, 2 random
    };
    const Order orders[] = {
        {"oldest first", kRefs, 0},
        {"newest first", kRefs, 1},
        {"random", kRefs, 2},
        {"one array attribute holding the element each time, oldest first", 1, 0},
        {"three attributes interleaved, random", 3, 2},
    };
    for (const Order& order : orders)
    {
        std::vector<DmAttrHandle_t> added;
        DmElementRefRecord_t ref = MakeElementRefRecord(1);
        const int64_t nBefore = DataModelListSteps();
        for (int i = 0; i < kRefs; ++i)
        {
            added.push_back(DmAttrHandle_t(i % order.nHandles));
            AddReferenceToRecord(ref, added.back());
        }
        if (order.nOrder == 1)
            std::reverse(added.begin(), added.end());
        else if (order.nOrder == 2)
            std::shuffle(added.begin(), added.end(), std::mt19937(5));
        for (DmAttrHandle_t h : added)
            RemoveReferenceFromRecord(ref, h);
        const int64_t nSteps = DataModelListSteps() - nBefore;
        EXPECT_FALSE(ref.IsReferencedByAttribute()) << order.pName;
        // A walk from the front would take about kRefs / 2 steps per removal.
        EXPECT_LE(nSteps, int64_t(kRefs) * 20) << order.pName;
        FreeReferenceNodes(ref);
    }
}

// Through the data model: many elements referring to one that is destroyed first or last.
using ReferenceListModelTest = DataModelTest;

TEST_F(ReferenceListModelTest, ManyReferrersOfOneElementUnloadInBoundedSteps)
{
    constexpr int kReferrers = 6000;
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId("referencelist.zef");
    CDmElement* pShared = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "shared", fileid));
    ASSERT_NE(pShared, nullptr);
    const DmElementHandle_t hShared = pShared->GetHandle();
    std::vector<DmAttrHandle_t> attributes;
    for (int i = 0; i < kReferrers; ++i)
    {
        CDmElement* p = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "referrer", fileid));
        CDmAttribute* pAttr = p->AddAttribute("target", AT_ELEMENT);
        pAttr->SetValue<DmElementHandle_t>(hShared);
        attributes.push_back(pAttr->GetHandle());
    }
    // Newest first through the data model's iteration.
    int n = 0;
    for (DmAttributeList_t* p = g_pDataModel->FirstAttributeReferencingElement(hShared); p;
         p = g_pDataModel->NextAttributeReferencingElement(p))
    {
        ASSERT_LT(n, kReferrers);
        EXPECT_EQ(p->m_hAttribute, attributes[size_t(kReferrers - 1 - n)]);
        ++n;
    }
    EXPECT_EQ(n, kReferrers);

    const int64_t nBefore = DataModelListSteps();
    g_pDataModel->UnloadFile(fileid);
    EXPECT_LE(DataModelListSteps() - nBefore, int64_t(kReferrers) * 20);
    g_pDataModel->RemoveFileId(fileid);
}

// An element destroyed while undo keeps it still has its referrers and handle counts kept: a
// reference dropped meanwhile is gone, and a strong handle taken meanwhile holds it, once undo shows
// it again.
TEST_F(ReferenceListModelTest, AnElementHiddenByUndoKeepsItsRecordInStep)
{
    for (const bool bStrongHandle : {false, true})
    {
        SCOPED_TRACE(bStrongHandle ? "strong handle taken" : "reference dropped");
        CDmElement* pRoot = CreateElement("DmElement", "root");
        g_pDataModel->SetFileRoot(m_File, pRoot->GetHandle());
        CDmElement* pHidden = CreateElement("DmElement", "hidden");
        const DmElementHandle_t hHidden = pHidden->GetHandle();
        CDmAttribute* pList = pRoot->AddAttribute("list", AT_ELEMENT_ARRAY);
        CDmElementArrayRef<>(pList).AddToTail(hHidden);

        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("destroy", "destroy");
        g_pDataModel->DestroyElement(hHidden);
        g_pDataModel->PopUndo();
        g_pDataModel->SetUndoEnabled(false);
        CDmStrongElementHandle hold;
        if (bStrongHandle)
            hold.Set(hHidden);
        // Dropped either way: the strong handle alone is to keep the element.
        CDmElementArrayRef<>(pList).RemoveAll();
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->Undo();
        g_pDataModel->SetUndoEnabled(false);
        ASSERT_EQ(g_pDataModel->GetElement(hHidden), pHidden);
        EXPECT_EQ(g_pDataModel->FirstAttributeReferencingElement(hHidden), nullptr);

        // Unreferenced, it is collected unless the handle holds it.
        g_pDataModel->ClearUndo();
        g_pDmElementFramework->BeginEdit();
        EXPECT_EQ(g_pDataModel->GetElement(hHidden) != nullptr, bStrongHandle);
    }
}

}  // namespace
