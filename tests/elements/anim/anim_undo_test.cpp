// Undo and redo of edits whose callbacks edit attributes or derive run-time state: every step leaves
// the elements as they were before or after the edit.
#include <functional>
#include <vector>

#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "tests/elements/logtest.h"

namespace
{

using AnimUndo = LogTest;

// Edit, undo, redo, undo, redo: the state after each step is the one before or after the edit.
template <class State>
void ExpectUndoRedoExact(const std::function<State()>& state, const std::function<void()>& edit)
{
    const State before = state();
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->ClearUndo();
    g_pDataModel->PushUndo("edit", "edit");
    edit();
    g_pDataModel->PopUndo();
    const State after = state();
    EXPECT_FALSE(after == before) << "the edit changed nothing";
    for (int i = 0; i < 2; ++i)
    {
        g_pDataModel->Undo();
        EXPECT_TRUE(state() == before) << "undo " << i + 1;
        g_pDataModel->Redo();
        EXPECT_TRUE(state() == after) << "redo " << i + 1;
    }
    g_pDataModel->SetUndoEnabled(false);
}

// A curve info change rebuilds the layers' curve types; undo and redo put back the recorded ones
// rather than the default of whichever curve info is attached at the time.
TEST_F(AnimUndo, CurveInfoChangesKeepTheKeysCurveTypes)
{
    struct LogState
    {
        DmElementHandle_t hCurveInfo;
        std::vector<std::vector<int>> curveTypes;
        float valueAt15;
        bool operator==(const LogState&) const = default;
    };
    const struct
    {
        const char* pName;
        bool bAttached;
        std::function<void(CDmeTypedLog<float>*, CDmeCurveInfo*)> edit;
    } cases[] = {
        {"another curve info", true,
         [](CDmeTypedLog<float>* pLog, CDmeCurveInfo* pOther) { pLog->SetCurveInfo(pOther); }},
        {"detached", true, [](CDmeTypedLog<float>* pLog, CDmeCurveInfo*) { pLog->SetCurveInfo(nullptr); }},
        {"attribute edit", true,
         [](CDmeTypedLog<float>* pLog, CDmeCurveInfo* pOther) { pLog->SetValue("curveinfo", pOther->GetHandle()); }},
        {"made on demand", false, [](CDmeTypedLog<float>* pLog, CDmeCurveInfo*) { pLog->GetOrCreateCurveInfo(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 0.0f}, {20, 1.0f}});
        AddLayerWithKeys<float>(pLog, {{5, 1.0f}, {12, 0.0f}});
        CDmeCurveInfo* pOther = CreateElement<CDmeTypedCurveInfo<float>>("other", m_File);
        pOther->SetValue("defaultCurveType", 0x0606);
        if (c.bAttached)
        {
            pLog->GetOrCreateCurveInfo()->SetValue("defaultCurveType", 0x0606);
            CDmeTypedLogLayer<float>* pBase = pLog->GetLayer(0);
            const int types[] = {0x0101, 0x0202, 0x0f0f};
            for (int i = 0; i < 3; ++i)
                pBase->SetKey(pBase->GetKeyTime(i), pBase->GetKeyValue(i), types[i]);
            pLog->GetLayer(1)->SetKey(DmeTime_t(12), 0.0f, 0x0f0f);
        }
        ExpectUndoRedoExact<LogState>(
            [&] {
                LogState state{pLog->FindAttribute("curveinfo")->GetValue<DmElementHandle_t>(), {},
                               pLog->GetLayer(0)->GetValue(DmeTime_t(15))};
                for (int i = 0; i < pLog->GetNumLayers(); ++i)
                    state.curveTypes.push_back(CurveTypes(pLog->GetLayer(i)));
                return state;
            },
            [&] { c.edit(pLog, pOther); });
    }
}

// A channel's cached input and output attributes see their element destroyed with undo on: the
// channel neither copies from a hidden element nor writes into one, and undoing the destruction finds
// the element as it was.
TEST_F(AnimUndo, ChannelsLeaveElementsHiddenByUndoAlone)
{
    for (const bool bDestroyTarget : {true, false})
    {
        SCOPED_TRACE(bDestroyTarget ? "target destroyed" : "source destroyed");
        CDmElement* pSource = Create("DmElement", "source");
        pSource->SetValue<float>("value", 3.0f);
        CDmElement* pTarget = Create("DmElement", "target");
        pTarget->SetValue<float>("out", 0.0f);
        CDmeChannel* pChannel = Make<CDmeChannel>("channel");
        pChannel->SetValue<DmElementHandle_t>("fromElement", pSource->GetHandle());
        pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("value"));
        pChannel->SetOutput(pTarget, "out");
        CUtlVector<CDmeOperator*> operators;
        operators.AddToTail(pChannel);
        RunOperators(operators);
        ASSERT_EQ(pTarget->GetValue<float>("out"), 3.0f);

        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->ClearUndo();
        g_pDataModel->PushUndo("edit", "edit");
        pSource->SetValue<float>("value", 9.0f);
        g_pDataModel->DestroyElement((bDestroyTarget ? pTarget : pSource)->GetHandle());
        g_pDataModel->PopUndo();
        g_pDataModel->PushUndo("operate", "operate");
        RunOperators(operators);
        g_pDataModel->PopUndo();
        if (!bDestroyTarget)
        {
            EXPECT_EQ(pTarget->GetValue<float>("out"), 3.0f);
        }
        g_pDataModel->Undo();
        g_pDataModel->Undo();
        EXPECT_EQ(pTarget->GetValue<float>("out"), 3.0f);
        EXPECT_EQ(pSource->GetValue<float>("value"), 3.0f);
        g_pDataModel->SetUndoEnabled(false);
    }
}

// A channel's cached attributes follow its element and attribute names through undo and redo.
TEST_F(AnimUndo, ChannelCachesFollowUndoAndRedoOfTheirNames)
{
    const struct
    {
        const char* pAttribute;
        const char* pNewName;  // null: the attribute names the second element
    } cases[] = {{"fromElement", nullptr}, {"fromAttribute", "y"}, {"toElement", nullptr}, {"toAttribute", "x"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pAttribute);
        CDmElement* pFirst = Create("DmElement", "first");
        CDmElement* pSecond = Create("DmElement", "second");
        for (CDmElement* pElement : {pFirst, pSecond})
        {
            pElement->SetValue<float>("x", 1.0f);
            pElement->SetValue<float>("y", 2.0f);
        }
        CDmeChannel* pChannel = Make<CDmeChannel>("channel");
        pChannel->SetValue<DmElementHandle_t>("fromElement", pFirst->GetHandle());
        pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("x"));
        pChannel->SetOutput(pFirst, "y");
        ExpectUndoRedoExact<std::pair<CDmAttribute*, CDmAttribute*>>(
            [&] { return std::make_pair(pChannel->GetInputAttribute(), pChannel->GetOutputAttribute()); },
            [&] {
                if (c.pNewName)
                    pChannel->SetValue<CUtlString>(c.pAttribute, CUtlString(c.pNewName));
                else
                    pChannel->SetValue<DmElementHandle_t>(c.pAttribute, pSecond->GetHandle());
            });
    }
}

// The framework's resolve, not a call by hand, tells a film clip of a new "aviFile", also when undo
// or redo puts one back.
TEST_F(AnimUndo, FilmClipsHearOfANewAviFileFromTheFramework)
{
    CDmeFilmClip* pFilm = Make<CDmeFilmClip>("film");
    RunOperators(CUtlVector<CDmeOperator*>());
    EXPECT_FALSE(pFilm->HasAviFileChanged());
    pFilm->SetValue<CUtlString>("aviFile", CUtlString("intro.avi"));
    RunOperators(CUtlVector<CDmeOperator*>());
    EXPECT_TRUE(pFilm->HasAviFileChanged());
    EXPECT_FALSE(pFilm->FindAttribute("aviFile")->IsFlagSet(FATTRIB_DIRTY));

    CDmeFilmClip* pOther = Make<CDmeFilmClip>("other");
    RunOperators(CUtlVector<CDmeOperator*>());
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->ClearUndo();
    g_pDataModel->PushUndo("avi", "avi");
    pOther->SetValue<CUtlString>("aviFile", CUtlString("outro.avi"));
    g_pDataModel->PopUndo();
    g_pDataModel->Undo();
    RunOperators(CUtlVector<CDmeOperator*>());
    g_pDataModel->SetUndoEnabled(false);
    EXPECT_TRUE(pOther->HasAviFileChanged());
}

}  // namespace
