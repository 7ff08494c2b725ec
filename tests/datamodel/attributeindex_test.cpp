// Attribute lookup by name within one element: the same answers and list order whether the element
// has a handful of attributes or thousands (where it keeps a name index), through adds, duplicate
// names, removals, renames, undo and redo, copies and clearing; and lookups that do not walk the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "datamodel/datamodel.h"
#include "tests/datamodel/undotest.h"
#include "tests/logcapture.h"

namespace
{

std::vector<CDmAttribute*> ListOf(const CDmElement* pElement)
{
    std::vector<CDmAttribute*> out;
    for (CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        out.push_back(p);
    return out;
}

// The plain rule: the first attribute of the list with the name.
CDmAttribute* FirstNamed(const std::vector<CDmAttribute*>& list, const std::string& name)
{
    for (CDmAttribute* p : list)
    {
        if (name == p->GetName())
            return p;
    }
    return nullptr;
}

void ExpectLookupsMatch(const CDmElement* pElement, const std::vector<CDmAttribute*>& model,
                        const std::vector<std::string>& names, const std::string& context)
{
    ASSERT_EQ(ListOf(pElement), model) << context;
    EXPECT_EQ(pElement->AttributeCount(), int(model.size())) << context;
    for (const std::string& name : names)
        ASSERT_EQ(pElement->FindAttribute(name.c_str()), FirstNamed(model, name)) << context << " name " << name;
}

std::string FillerName(int i)
{
    return "filler" + std::to_string(i);
}

using AttributeIndexTest = DataModelTest;

// Random edits mirrored on a plain list, on lists that cross the lengths where the element gets and
// loses its index; few names make many duplicates.
TEST_F(AttributeIndexTest, LookupsFollowTheListWhileItGrowsAndShrinks)
{
    g_pDataModel->SetUndoEnabled(false);
    struct Shape
    {
        const char* pName;
        int nNames;
        int nSteps;
        size_t nLow, nHigh;  // the list drifts up to nHigh, then down to nLow, and so on
    };
    const Shape shapes[] = {
        {"distinct names, up and down", 600, 3000, 4, 200},
        {"few names, many duplicates, around the marks", 5, 2500, 6, 50},
        {"some names, around the marks", 40, 2500, 10, 40},
    };
    for (const Shape& shape : shapes)
    {
        std::mt19937 rng(23);
        CDmElement* pElement = CreateElement();
        ASSERT_NE(pElement, nullptr);
        CDmAttribute* pNameAttribute = pElement->FirstAttribute();
        std::vector<CDmAttribute*> model = ListOf(pElement);
        std::vector<std::string> names;
        for (int i = 0; i < shape.nNames; ++i)
            names.push_back("p" + std::to_string(i));
        const auto randomName = [&] { return names[rng() % names.size()]; };
        // Removable attributes: all but the element's own name.
        const auto randomAttribute = [&]() -> CDmAttribute* {
            if (model.size() < 2)
                return nullptr;
            CDmAttribute* p = model[rng() % model.size()];
            return p == pNameAttribute ? nullptr : p;
        };
        const auto eraseFromModel = [&](CDmAttribute* p) { model.erase(std::find(model.begin(), model.end(), p)); };

        bool bRising = true;
        for (int step = 0; step < shape.nSteps; ++step)
        {
            if (model.size() >= shape.nHigh)
                bRising = false;
            else if (model.size() <= shape.nLow)
                bRising = true;
            const bool bGrow = (rng() % 100 < 70) == bRising;
            const unsigned nKind = rng() % 3;
            std::string what;
            if (bGrow && nKind < 2)
            {
                const std::string name = randomName();
                what = "add " + name;
                CDmAttribute* pAdded = pElement->AddAttribute(name.c_str(), AT_INT);
                ASSERT_NE(pAdded, nullptr);
                model.insert(model.begin(), pAdded);
            }
            else if (bGrow)
            {
                const std::string name = randomName();
                what = "find or add " + name;
                CDmAttribute* pFound = FirstNamed(model, name);
                CDmAttribute* pGot = pElement->FindOrAddAttribute(name.c_str(), AT_INT);
                if (pFound)
                {
                    ASSERT_EQ(pGot, pFound) << what;
                }
                else
                {
                    model.insert(model.begin(), pGot);
                }
            }
            else if (nKind == 0)
            {
                const std::string name = randomName();
                what = "remove " + name;
                CDmAttribute* pFound = FirstNamed(model, name);
                pElement->RemoveAttribute(name.c_str());
                if (pFound)
                    eraseFromModel(pFound);
            }
            else if (nKind == 1)
            {
                CDmAttribute* p = randomAttribute();
                if (!p)
                    continue;
                what = std::string("remove by pointer ") + p->GetName();
                pElement->RemoveAttributeByPtr(p);
                eraseFromModel(p);
            }
            else
            {
                CDmAttribute* p = randomAttribute();
                if (!p)
                    continue;
                const std::string oldName = p->GetName();
                const std::string newName = randomName();
                what = "rename " + oldName + " to " + newName;
                bool bClash = false;
                for (CDmAttribute* q : model)
                    bClash = bClash || (q != p && newName == q->GetName());
                CLogCapture log;
                p->SetName(newName.c_str());
                if (bClash)
                {
                    EXPECT_EQ(log.Warnings(), "Tried to rename from '" + oldName + "' to '" + newName + "', but '" +
                                                  newName + "' already exists\n")
                        << what;
                    EXPECT_EQ(oldName, p->GetName()) << what;
                }
                else
                {
                    EXPECT_EQ(log.Warnings(), "") << what;
                    EXPECT_EQ(newName, p->GetName()) << what;
                }
            }
            // Every name now and then; a sample of them at the other steps.
            std::vector<std::string> checked;
            if (step % 250 == 0)
                checked = names;
            for (int i = 0; i < 8; ++i)
                checked.push_back(randomName());
            ExpectLookupsMatch(pElement, model, checked,
                               std::string(shape.pName) + ", step " + std::to_string(step) + ": " + what);
            if (HasFatalFailure())
                return;
        }
        g_pDataModel->DestroyElement(pElement->GetHandle());
    }
}

// Undo and redo of adds, removals and renames; copies; clearing. Each at a size without an index and
// one with, with the same answers.
TEST_F(AttributeIndexTest, UndoCopyAndClearingKeepLookups)
{
    for (const int nFillers : {3, 80})
    {
        const std::string size = std::to_string(nFillers) + " fillers: ";
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        CDmElement* pElement = CreateElement();
        for (int i = 0; i < nFillers; ++i)
            pElement->AddAttribute(FillerName(i).c_str(), AT_INT)->SetValue(i);
        std::vector<std::string> names = {"added", "renamed", FillerName(0), FillerName(1), FillerName(2)};
        const auto block = [](const char* pDesc, auto&& f) {
            g_pDataModel->PushUndo(pDesc, pDesc);
            f();
            g_pDataModel->PopUndo();
        };

        // An add, undone and redone: the same record comes back at the front.
        const std::vector<CDmAttribute*> before = ListOf(pElement);
        CDmAttribute* pAdded = nullptr;
        block("add", [&] { pAdded = pElement->AddAttribute("added", AT_FLOAT); });
        ASSERT_NE(pAdded, nullptr);
        g_pDataModel->Undo();
        ExpectLookupsMatch(pElement, before, names, size + "add undone");
        g_pDataModel->Redo();
        std::vector<CDmAttribute*> model = before;
        model.insert(model.begin(), pAdded);
        ExpectLookupsMatch(pElement, model, names, size + "add redone");

        // A removal of the oldest filler (the far end of the list), undone: it comes back at the front.
        CDmAttribute* pOldest = pElement->FindAttribute(FillerName(0).c_str());
        block("remove", [&] { pElement->RemoveAttribute(FillerName(0).c_str()); });
        std::vector<CDmAttribute*> removed = model;
        removed.erase(std::find(removed.begin(), removed.end(), pOldest));
        ExpectLookupsMatch(pElement, removed, names, size + "removal");
        g_pDataModel->Undo();
        CDmAttribute* pBack = pElement->FindAttribute(FillerName(0).c_str());
        ASSERT_NE(pBack, nullptr) << size;
        EXPECT_EQ(pBack->GetValue<int>(), 0) << size;
        std::vector<CDmAttribute*> restored = removed;
        restored.insert(restored.begin(), pBack);
        ExpectLookupsMatch(pElement, restored, names, size + "removal undone");
        g_pDataModel->Redo();
        ExpectLookupsMatch(pElement, removed, names, size + "removal redone");

        // A rename, undone and redone.
        CDmAttribute* pSecond = pElement->FindAttribute(FillerName(1).c_str());
        block("rename", [&] { pElement->RenameAttribute(FillerName(1).c_str(), "renamed"); });
        EXPECT_EQ(pElement->FindAttribute("renamed"), pSecond) << size;
        EXPECT_EQ(pElement->FindAttribute(FillerName(1).c_str()), nullptr) << size;
        g_pDataModel->Undo();
        EXPECT_EQ(pElement->FindAttribute("renamed"), nullptr) << size;
        EXPECT_EQ(pElement->FindAttribute(FillerName(1).c_str()), pSecond) << size;
        g_pDataModel->Redo();
        EXPECT_EQ(pElement->FindAttribute("renamed"), pSecond) << size;
        ExpectLookupsMatch(pElement, removed, names, size + "rename redone");

        // A copy has each name once, each answering with its own record and the value copied.
        g_pDataModel->SetUndoEnabled(false);
        CDmElement* pCopy = pElement->Copy();
        ASSERT_NE(pCopy, nullptr) << size;
        EXPECT_EQ(pCopy->AttributeCount(), int(removed.size())) << size;
        for (const CDmAttribute* pSource : removed)
        {
            const CDmAttribute* pCopied = pCopy->FindAttribute(pSource->GetName());
            ASSERT_NE(pCopied, nullptr) << size << pSource->GetName();
            EXPECT_EQ(pCopied->GetOwner(), pCopy) << size << pSource->GetName();
            if (pSource->GetType() == AT_INT)
            {
                EXPECT_EQ(pCopied->GetValue<int>(), pSource->GetValue<int>()) << size << pSource->GetName();
            }
        }

        // Cleared, an element answers nothing and takes new attributes again.
        pElement->DestroyAllAttributes();
        ExpectLookupsMatch(pElement, {}, names, size + "cleared");
        CDmAttribute* pAgain = pElement->AddAttribute(FillerName(2).c_str(), AT_INT);
        ExpectLookupsMatch(pElement, {pAgain}, names, size + "added after clearing");
        g_pDataModel->ClearUndo();
    }
}

// Per-key readers look every key up: that may not walk the element's attributes each time.
TEST_F(AttributeIndexTest, LookupsInALargeElementDoNotWalkIt)
{
    g_pDataModel->SetUndoEnabled(false);
    constexpr int kAttributes = 4000;
    CDmElement* pElement = CreateElement();
    for (int i = 0; i < kAttributes; ++i)
        pElement->AddAttribute(FillerName(i).c_str(), AT_INT);

    const int64_t nBefore = DataModelListSteps();
    for (int i = 0; i < kAttributes; ++i)
    {
        const std::string name = FillerName(i);
        ASSERT_NE(pElement->FindAttribute(name.c_str()), nullptr);
        pElement->SetValue<int>(name.c_str(), i);
        ASSERT_NE(pElement->FindOrAddAttribute(name.c_str(), AT_INT), nullptr);
    }
    // Names the element lacks but the name table knows: a miss must not walk either.
    CDmElement* pOther = CreateElement();
    for (int i = 0; i < kAttributes; ++i)
        pOther->SetValue<int>(FillerName(i).c_str(), i);
    // Renames check the new name against the others.
    for (int i = 0; i < 100; ++i)
        pElement->RenameAttribute(FillerName(i).c_str(), ("renamed" + std::to_string(i)).c_str());
    EXPECT_LE(DataModelListSteps() - nBefore, int64_t(kAttributes) * 20);
    EXPECT_EQ(pElement->GetValue<int>(FillerName(kAttributes - 1).c_str()), kAttributes - 1);
}

}  // namespace
