/*
 * Exercises the undo history as a whole: how records are grouped into blocks, merged by chaining
 * id, replayed, aborted and wiped, and what listeners and the trace log hear of it. Many tests use
 * CLogRecord, whose traces in m_Log read u for undo, r for redo and ~ for release, followed by the
 * record's letter, so one string shows both order and lifetime. Block opens and closes a recorded
 * step around an edit; tests that need nesting or an abort call PushUndo and PopUndo themselves.
 * The tests share the global data model, so settings and listeners are put back before a test
 * ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/datamodel/undotest.h"
#include "tests/logcapture.h"

namespace
{
// Keeps the calls in order with their arguments. The reason is copied into a string, and a null
// reason becomes an empty one because std::string cannot be built from null.
class CRecordingListener final : public IDmChangeListener
{
public:
    struct Call
    {
        std::string reason;
        int origin;
        int flags;
    };
    void OnDataChanged(const char* pReason, int nSource, int nFlags) override
    {
        m_Calls.push_back({pReason ? pReason : "", nSource, nFlags});
    }
    std::vector<Call> m_Calls;
};

using UndoManagerTest = UndoTest;

TEST_F(UndoManagerTest, BlockOfTwoSetsUndoesAndRedoesTogether)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    CDmAttribute* pFloat = Owner()->AddAttribute("f", AT_FLOAT);
    g_pDataModel->ClearUndo();
    pInt->SetValue(1);
    pFloat->SetValue(2.5f);
    // The starting values 1 and 2.5 were set outside a block. Dropping their records makes them
    // the floor that the Undo below returns to.
    g_pDataModel->ClearUndo();

    Block("set both", [&] {
        pInt->SetValue(5);
        pFloat->SetValue(7.0f);
    });
    EXPECT_STREQ(g_pDataModel->GetUndoDesc(), "set both");

    CUtlVector<DmUndoRecordInfo> info;
    g_pDataModel->GetUndoInfo(info);
    // The listing numbers the records within their block, 1 then 2, and marks the entry at which
    // the block is complete. The assertion stops the test before an index could go out of range.
    ASSERT_EQ(info.Count(), 2);
    EXPECT_FALSE(info[0].m_bEndOfStream);
    EXPECT_EQ(info[0].m_nRecordCount, 1);
    EXPECT_TRUE(info[1].m_bEndOfStream);
    EXPECT_EQ(info[1].m_nRecordCount, 2);
    EXPECT_STREQ(info[1].m_pDesc, "CUndoAttributeSetValueElement");
    EXPECT_STREQ(info[1].m_pUndoDesc, "set both");

    // One call takes back both sets, since replay works on whole blocks; the block then waits on
    // the redo side under the same description.
    g_pDataModel->Undo();
    EXPECT_EQ(pInt->GetValue<int>(), 1);
    EXPECT_EQ(pFloat->GetValue<float>(), 2.5f);
    EXPECT_FALSE(g_pDataModel->HasUndoData());
    EXPECT_TRUE(g_pDataModel->HasRedoData());
    EXPECT_STREQ(g_pDataModel->GetRedoDesc(), "set both");

    g_pDataModel->Redo();
    EXPECT_EQ(pInt->GetValue<int>(), 5);
    EXPECT_EQ(pFloat->GetValue<float>(), 7.0f);
    EXPECT_FALSE(g_pDataModel->HasRedoData());
}

TEST_F(UndoManagerTest, RecordsReplayNewestFirstOnUndoOldestFirstOnRedo)
{
    std::string& log = m_Log;
    Block("abc", [&] {
        // The history takes ownership of the record. Its release shows up in the log as ~a, once
        // the history is cleared.
        g_pDataModel->AddUndoElement(new CLogRecord(log, 'a'));
        g_pDataModel->AddUndoElement(new CLogRecord(log, 'b'));
    });
    Block("c", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, 'c')); });

    g_pDataModel->Undo();
    EXPECT_EQ(log, "uc");
    // The block holding a and b is undone backwards, which appends ubua; redo later replays it
    // forwards as rarb.
    g_pDataModel->Undo();
    EXPECT_EQ(log, "ucubua");
    g_pDataModel->Undo();  // nothing left
    EXPECT_EQ(log, "ucubua");
    g_pDataModel->Redo();
    EXPECT_EQ(log, "ucubuararb");
    g_pDataModel->Redo();
    EXPECT_EQ(log, "ucubuararbrc");
    // The three blocks' records have been redone by now and are released oldest first.
    g_pDataModel->ClearUndo();
    EXPECT_EQ(log, "ucubuararbrc~a~b~c");
}

// Callbacks ask whether a replay runs so as not to repeat the edits it replays.
TEST_F(UndoManagerTest, ReplayIsReportedOnlyWhileRecordsReplay)
{
    // Logs a capital letter when the data model says a replay is running and a small one when it
    // does not, so the flag is sampled from inside the replay.
    struct CReplayProbe final : public CUndoElement
    {
        explicit CReplayProbe(std::string& log) : CUndoElement("CReplayProbe"), m_Log(log) {}
        void Undo() override { m_Log += g_pDataModel->IsUndoReplaying() ? "U" : "u"; }
        void Redo() override { m_Log += g_pDataModel->IsUndoReplaying() ? "R" : "r"; }
        std::string& m_Log;
    };
    std::string& log = m_Log;
    EXPECT_FALSE(g_pDataModel->IsUndoReplaying());
    Block("probe", [&] { g_pDataModel->AddUndoElement(new CReplayProbe(log)); });
    g_pDataModel->Undo();
    EXPECT_FALSE(g_pDataModel->IsUndoReplaying());
    g_pDataModel->Redo();
    EXPECT_FALSE(g_pDataModel->IsUndoReplaying());
    g_pDataModel->PushUndo("aborted", "aborted");
    g_pDataModel->AddUndoElement(new CReplayProbe(log));
    // Aborting the outermost block replays its records backwards, so the probe must see the flag
    // set here as well. This is the last U of URU, after one undo and one redo.
    g_pDataModel->AbortUndoableOperation();
    EXPECT_FALSE(g_pDataModel->IsUndoReplaying());
    EXPECT_EQ(log, "URU");
}

// The log reads u2u1 whether or not the blocks merged, so the number of undos is what tells the
// cases apart: 7/7 empties the history in one, while 0/0 needs two because 0 stands for no
// chaining.
TEST_F(UndoManagerTest, ChainingIdsMergeOnlyEqualNonZeroIds)
{
    struct Case
    {
        int first, second;
        int undosToClear;
    };
    const Case cases[] = {{7, 7, 1}, {7, 8, 2}, {0, 0, 2}, {8, 7, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.second);
        // The history goes before the log: releasing the records of the previous case writes into
        // the log, and those traces must not reach this case's comparison.
        g_pDataModel->ClearUndo();
        std::string& log = m_Log;
        log.clear();
        Block("one", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, '1')); }, c.first);
        Block("two", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, '2')); }, c.second);
        int nUndos = 0;
        while (g_pDataModel->HasUndoData())
        {
            g_pDataModel->Undo();
            ++nUndos;
        }
        EXPECT_EQ(nUndos, c.undosToClear);
        EXPECT_EQ(log, "u2u1");
    }
}

TEST_F(UndoManagerTest, UndoBetweenBlocksStopsTheMerge)
{
    std::string& log = m_Log;
    Block("zero", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, '0')); }, 3);
    Block("one", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, '1')); }, 7);
    g_pDataModel->Undo();
    // Same id as the undone block: it must not merge into the block before it.
    Block("two", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, '2')); }, 7);
    g_pDataModel->Undo();
    // Recording block two wipes the undone block one, hence ~1 in the middle. Had two merged into
    // block zero, this undo would also have logged u0 and left nothing to undo.
    EXPECT_EQ(log, "u1~1u2");
    EXPECT_TRUE(g_pDataModel->HasUndoData());
}

TEST_F(UndoManagerTest, NewRecordWipesRedo)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    Block("set", [&] { pInt->SetValue(1); });
    g_pDataModel->Undo();
    ASSERT_TRUE(g_pDataModel->HasRedoData());
    // A new edit after an undo drops the undone step, so the history stays one line and does not
    // branch.
    Block("set", [&] { pInt->SetValue(2); });
    EXPECT_FALSE(g_pDataModel->HasRedoData());
    // Had the old step survived, this redo would have set the attribute back to 1.
    g_pDataModel->Redo();  // nothing to redo
    EXPECT_EQ(pInt->GetValue<int>(), 2);
}

TEST_F(UndoManagerTest, AbortTakesBackOuterBlockButOnlyClosesInner)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    CDmAttribute* pOther = Owner()->AddAttribute("j", AT_INT);
    g_pDataModel->ClearUndo();

    g_pDataModel->PushUndo("outer", "outer", 0);
    pInt->SetValue(4);
    // Takes the place of PopUndo. At the outermost level it replays the block backwards and drops
    // it, so unlike an Undo it leaves nothing to redo.
    g_pDataModel->AbortUndoableOperation();
    EXPECT_EQ(pInt->GetValue<int>(), 0);
    EXPECT_FALSE(g_pDataModel->HasRedoData());
    EXPECT_FALSE(g_pDataModel->HasUndoData());

    g_pDataModel->PushUndo("outer", "outer", 0);
    pInt->SetValue(4);
    g_pDataModel->PushUndo("inner", "inner", 0);
    pOther->SetValue(5);
    // At depth two the abort does no more than close the inner level. The inner edit stays and
    // belongs to the outer block, which is still open.
    g_pDataModel->AbortUndoableOperation();
    EXPECT_EQ(pOther->GetValue<int>(), 5);
    // Closes the outer block, the one level left after the abort.
    g_pDataModel->PopUndo();
    EXPECT_EQ(pInt->GetValue<int>(), 4);

    g_pDataModel->Undo();  // one block holds both
    EXPECT_EQ(pInt->GetValue<int>(), 0);
    EXPECT_EQ(pOther->GetValue<int>(), 0);
    EXPECT_FALSE(g_pDataModel->HasUndoData());
}

TEST_F(UndoManagerTest, PushAndPopWhileDisabledChangeNothing)
{
    std::string& log = m_Log;
    g_pDataModel->PushUndo("outer", "outer", 0);
    g_pDataModel->SetUndoEnabled(false);
    // Neither this pop nor the push after it may touch the nesting depth. If the pop counted,
    // block outer would be closed and the record added below would land outside a block.
    g_pDataModel->PopUndo();
    g_pDataModel->PushUndo("ignored", "ignored", 0);
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->AddUndoElement(new CLogRecord(log, 'a'));
    EXPECT_STREQ(g_pDataModel->GetUndoDesc(), "outer");
    // Matches the first PushUndo, the one that was made while recording was on.
    g_pDataModel->PopUndo();
    EXPECT_TRUE(g_pDataModel->HasUndoData());
}

TEST_F(UndoManagerTest, RecordOutsideBlockWarnsOnceAndJoinsNewestBlock)
{
    std::string& log = m_Log;
    Block("first", [&] { g_pDataModel->AddUndoElement(new CLogRecord(log, 'a')); });
    // Capturing has to start before the stray records are added, because the warning is written at
    // that moment.
    CLogCapture capture;
    g_pDataModel->AddUndoElement(new CLogRecord(log, 'b', "CLogRecordOutside"));
    g_pDataModel->AddUndoElement(new CLogRecord(log, 'c', "CLogRecordOutside"));
    const std::string warning = "missing CUndoScopeGuard in application\nContext( CLogRecordOutside )\n";
    EXPECT_NE(capture.Warnings().find(warning), std::string::npos);
    // The first and last matches coincide, so two stray records with the same context gave one
    // warning.
    EXPECT_EQ(capture.Warnings().find(warning), capture.Warnings().rfind(warning));
    EXPECT_STREQ(g_pDataModel->GetUndoDesc(), "CLogRecordOutside");
    // One undo takes back the stray records together with the block they joined: c, b, then a.
    g_pDataModel->Undo();
    EXPECT_EQ(log, "ucubua");
}

TEST_F(UndoManagerTest, ListenersHearOneCallPerOutermostScope)
{
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    Block("set", [&] { pInt->SetValue(3); });

    CRecordingListener listener;
    EXPECT_TRUE(g_pDataModel->InstallNotificationCallback(&listener));
    // A listener that is already installed is refused, which keeps it from hearing a change twice.
    EXPECT_FALSE(g_pDataModel->InstallNotificationCallback(&listener));

    g_pDataModel->Undo();
    ASSERT_EQ(listener.m_Calls.size(), 1u);
    EXPECT_EQ(listener.m_Calls[0].reason, "CUndoManager::Undo");
    EXPECT_EQ(listener.m_Calls[0].origin, 1);
    EXPECT_EQ(listener.m_Calls[0].flags, 0x2100);

    // Suppression silences the listeners but not the redo itself, so the call count stays at one.
    g_pDataModel->SetSuppressingNotify(true);
    g_pDataModel->Redo();
    g_pDataModel->SetSuppressingNotify(false);
    EXPECT_EQ(listener.m_Calls.size(), 1u);

    g_pDataModel->PushNotificationScope("edit", 2, 0);
    g_pDataModel->PushNotificationScope("inner", 3, 0);
    pInt->SetValue(9);
    g_pDataModel->PopNotificationScope(false);
    EXPECT_EQ(listener.m_Calls.size(), 1u);
    // Popping with true closes the outermost scope silently, although the value changed inside it.
    // The inner pop above made no call either, since a scope was still open around it.
    g_pDataModel->PopNotificationScope(true);
    EXPECT_EQ(listener.m_Calls.size(), 1u);

    g_pDataModel->PushNotificationScope("edit", 2, 0);
    pInt->SetValue(10);
    g_pDataModel->PopNotificationScope(false);
    ASSERT_EQ(listener.m_Calls.size(), 2u);
    // Reason and origin are those given to the outermost PushNotificationScope.
    EXPECT_EQ(listener.m_Calls[1].reason, "edit");
    EXPECT_EQ(listener.m_Calls[1].origin, 2);
    EXPECT_EQ(listener.m_Calls[1].flags, 0x2000);

    // An undo with nothing to replay changes nothing and tells no one.
    g_pDataModel->ClearUndo();
    g_pDataModel->Undo();
    EXPECT_EQ(listener.m_Calls.size(), 2u);

    g_pDataModel->RemoveNotificationCallback(&listener);
    Block("set", [&] { pInt->SetValue(11); });
    g_pDataModel->Undo();
    EXPECT_EQ(listener.m_Calls.size(), 2u);
}

TEST_F(UndoManagerTest, ListenerRemovingItselfDoesNotCostTheNextOneItsCall)
{
    // The removal happens while the data model is going through its listeners. A list that simply
    // closed the gap under the running loop would skip the listener that follows.
    struct CSelfRemovingListener final : IDmChangeListener
    {
        void OnDataChanged(const char*, int, int) override
        {
            ++m_nCalls;
            if (m_bRemove)
                g_pDataModel->RemoveNotificationCallback(this);
        }
        bool m_bRemove = false;
        int m_nCalls = 0;
    };
    CSelfRemovingListener first, second;
    first.m_bRemove = true;
    g_pDataModel->InstallNotificationCallback(&first);
    g_pDataModel->InstallNotificationCallback(&second);
    CDmAttribute* pInt = Owner()->AddAttribute("i", AT_INT);
    for (int i = 0; i < 2; ++i)
    {
        g_pDataModel->PushNotificationScope("edit", 2, 0);
        // The value differs in each round, 3 then 4, because setting an unchanged value is no edit
        // and would notify no one.
        pInt->SetValue(3 + i);
        g_pDataModel->PopNotificationScope(false);
    }
    // The first listener hears the round in which it removes itself and no more; the second hears
    // both.
    EXPECT_EQ(first.m_nCalls, 1);
    EXPECT_EQ(second.m_nCalls, 2);
    g_pDataModel->RemoveNotificationCallback(&second);
}

TEST_F(UndoManagerTest, TraceIndentsByBlockNesting)
{
    CLogCapture capture;
    g_pDataModel->TraceUndo(true);
    std::string& log = m_Log;
    g_pDataModel->PushUndo("outer", "outer", 0);
    g_pDataModel->PushUndo("inner", "inner", 0);
    g_pDataModel->AddUndoElement(new CLogRecord(log, 'a'));
    g_pDataModel->PopUndo();
    g_pDataModel->PopUndo();
    // Tracing is a setting of the global data model, so it is switched off again here.
    g_pDataModel->TraceUndo(false);
    // Lines are indented by three spaces per open block. A push is printed before its own level
    // counts, the record sits at depth two with six spaces, and the pop of outer is printed while
    // outer is still open, with three.
    EXPECT_NE(capture.Text().find("[1] Pushing undo 'outer'\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("   [2] Pushing undo 'inner'\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("      AddUndoElement 'CLogRecord'\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("   [1] Popping undo 'outer'\n"), std::string::npos);
}
}  // namespace
