// Fixture of the undo tests: every test starts and ends with an empty undo history.
#pragma once
#include <string>

#include "datamodel/undorecords.h"
#include "tests/datamodel/dmtestelements.h"

class UndoTest : public DataModelTest
{
protected:
    void SetUp() override
    {
        DataModelTest::SetUp();
        g_pDataModel->SetUndoEnabled(true);
        m_pOwner = CreateElement("DmElement", "owner");
        g_pDataModel->ClearUndo();
    }
    void TearDown() override
    {
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        DataModelTest::TearDown();
    }

    // One undo block around f.
    template <class F>
    void Block(const char* pDesc, F&& f, int nChainingId = 0)
    {
        g_pDataModel->PushUndo(pDesc, pDesc, nChainingId);
        f();
        g_pDataModel->PopUndo();
    }

    // An element in the test's file, made before any record.
    CDmElement* Owner() { return m_pOwner; }

    // Whether the element of h is still in memory, hidden or not.
    static bool IsInMemory(DmElementHandle_t h)
    {
        if (g_pDataModel->GetElement(h))
            return true;
        g_pDataModel->MarkHandleValid(h);
        const bool bInMemory = g_pDataModel->GetElement(h) != nullptr;
        if (bInMemory)
            g_pDataModel->MarkHandleInvalid(h);
        return bInMemory;
    }

    CDmElement* m_pOwner = nullptr;
    // Outlives the records that write into it: they are released at tear-down.
    std::string m_Log;
};

// A record that only writes what is done to it into a log.
class CLogRecord final : public CUndoElement
{
public:
    CLogRecord(std::string& log, char id, const char* pDesc = "CLogRecord") : CUndoElement(pDesc), m_Log(log), m_Id(id)
    {
    }
    ~CLogRecord() override { m_Log += std::string("~") + m_Id; }
    void Undo() override { m_Log += std::string("u") + m_Id; }
    void Redo() override { m_Log += std::string("r") + m_Id; }

private:
    std::string& m_Log;
    char m_Id;
};
