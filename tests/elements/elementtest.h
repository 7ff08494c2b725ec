// Shared set-up of the element class tests: every listed class registered, the data model connected
// with its encodings and a real file system, undo off, one file id per test, and a save-and-reload
// through either encoding.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/datamodel.h"
#include "datamodel/dmelement.h"
#include "tests/elementtrees.h"

class CDmeOperator;

class ElementTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An element of the type in the test's file; null when the type creates nothing.
    template <class E = CDmElement>
    E* Create(const char* pType, const char* pName = "e")
    {
        CDmElement* pElement = g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, pName, m_File));
        return pElement ? dynamic_cast<E*>(pElement) : nullptr;
    }
    // An element of class E.
    template <class E>
    E* Make(const char* pName = "e")
    {
        return Create<E>(g_pDataModel->GetString(E::GetStaticTypeSymbol()), pName);
    }

    // Runs the operators through the element framework, which sorts them by what they read and write
    // and runs the dirty ones and those they feed, then goes back to editing. The framework deletes
    // elements that no file root reaches: every element of the test's file is kept reachable first.
    void RunOperators(const CUtlVector<CDmeOperator*>& operators);

    // Makes the edit in one undo block with undo on, then calls check(step, bEdited) after it and
    // after each of undo, redo, undo and redo ("edited", "undone", "redone"); undo is off and its
    // history empty afterwards.
    template <class Edit, class Check>
    static void EditUndoRedo(Edit&& edit, Check&& check)
    {
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("edit", "edit");
        edit();
        g_pDataModel->PopUndo();
        check("edited", true);
        for (int i = 0; i < 4; ++i)
        {
            const bool bUndo = i % 2 == 0;
            if (bUndo)
                g_pDataModel->Undo();
            else
                g_pDataModel->Redo();
            check(bUndo ? "undone" : "redone", !bUndo);
        }
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }

    // Writes the tree of pRoot with the encoding into memory and reads it back into a new file id;
    // null when either step fails.
    CDmElement* SaveAndReload(CDmElement* pRoot, const char* pEncoding);

    DmFileId_t m_File = DMFILEID_INVALID;

private:
    int m_nReloads = 0;
};

// Names of the element's attributes in declaration order.
std::vector<std::string> AttributeNames(const CDmElement* pElement);
// "attribute(type)=value ..." in declaration order, "name" left out.
std::string DescribeDefaults(const CDmElement* pElement);
