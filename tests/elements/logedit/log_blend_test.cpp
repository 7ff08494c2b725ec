#include <gtest/gtest.h>

#include <vector>

#include "tests/elements/logtest.h"

namespace
{

class LogBlend : public LogTest
{
protected:

    // Keys every 5000 ticks from 0 to 30000, all with the value.
    template <class T>
    static std::vector<std::pair<int, T>> Flat(const T& value)
    {
        std::vector<std::pair<int, T>> keys;
        for (int t = 0; t <= 30000; t += 5000)
            keys.emplace_back(t, value);
        return keys;
    }

    DmeTimeSelectionParams_t Params(float flIntensity, float flThreshold = -1.0f)
    {
        DmeTimeSelectionParams_t params = Selection(0, 10000, 20000, 30000);
        params.intensity = flIntensity;
        params.threshold = flThreshold;  // negative: no reduction
        return params;
    }
};

TEST_F(LogBlend, LayerIntoTopOnAGridWithEdgeKeys)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{0, 0.0f}, {30000, 30.0f}}, {{50000, 9.0f}});
    CDmeTypedLogLayer<float>* pOther = FreeLayer<float>(pLog, {{0, 100.0f}});

    // Intensity 0: only the edge keys, with the values beneath the top layer.
    pLog->BlendLayerIntoTop(Params(0.0f), pOther);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 10000, 20000, 30000, 50000}));
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{0.0f, 10.0f, 20.0f, 30.0f, 9.0f}));

    // A key every 250 ticks where the weight is positive, the edges pinned.
    pLog->GetTopLayer()->ClearKeys();
    pLog->BlendLayerIntoTop(Params(1.0f), pOther);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyCount(), 121);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyTime(1).GetTenthsOfMS(), 250);
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(15000)), 100.0f);
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(5000)), 52.5f);

    // A zero-width falloff puts its edge key one tick outside, where the weight is 0.
    pLog->GetTopLayer()->ClearKeys();
    DmeTimeSelectionParams_t params = Params(1.0f);
    params.times[0] = params.times[1];
    pLog->BlendLayerIntoTop(params, pOther);
    EXPECT_EQ(pLog->GetTopLayer()->GetKeyTime(0).GetTenthsOfMS(), 9999);
    EXPECT_FLOAT_EQ(pLog->GetTopLayer()->GetKeyValue(0), 9.999f);
}

TEST_F(LogBlend, LayerIntoTopMasksTheGridButNotTheEdges)
{
    CDmeTypedLog<Vector>* pLog = LogWithTwoLayers<Vector>({{0, Vector(0.0f, 0.0f, 0.0f)}});
    CDmeTypedLogLayer<Vector>* pOther = FreeLayer<Vector>(pLog, {{0, Vector(4.0f, 4.0f, 4.0f)}});
    DmeTimeSelectionParams_t params = Params(0.5f);
    params.componentMask = LOG_COMPONENT_X;
    pLog->BlendLayerIntoTop(params, pOther);
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(15000)), Vector(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(10000)), Vector(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(20000)), Vector(2.0f, 2.0f, 2.0f));
}

TEST_F(LogBlend, TwoLayers)
{
    const struct
    {
        bool bApplyFalloff;
        bool bAppendFromA;
        int nOffset;
        std::vector<int> times;
        std::vector<float> values;
    } cases[] = {
        // A quarter of the way from 0 to 4. Appending A's keys takes the target's keys in the
        // selection away; its keys after the selection survive.
        {false, true, 0, {-5000, 0, 5000, 10000, 15000, 20000, 25000, 30000, 50000},
         {9.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 9.0f}},
        // Faded by the falloffs: A at the outer edges. Without appending, B's keys are only
        // inserted, and the target's key between them stays.
        {true, false, 0, {-5000, 0, 5000, 10000, 12500, 15000, 20000, 25000, 30000, 50000},
         {9.0f, 0.0f, 0.5f, 1.0f, 7.0f, 1.0f, 1.0f, 0.5f, 0.0f, 9.0f}},
        // B's keys written 100 ticks later; the last one would land past t3 and is not written.
        {false, false, 100, {-5000, 100, 5100, 10100, 12500, 15100, 20100, 25100, 50000},
         {9.0f, 1.0f, 1.0f, 1.0f, 7.0f, 1.0f, 1.0f, 1.0f, 9.0f}},
    };
    for (const auto& c : cases)
    {
        CDmeTypedLog<float>* pLog =
            LogWithTwoLayers<float>({{0, 0.0f}}, {{-5000, 9.0f}, {12500, 7.0f}, {50000, 9.0f}});
        const CDmeTypedLogLayer<float>* pA = FreeLayer<float>(pLog, Flat(0.0f));
        const CDmeTypedLogLayer<float>* pB = FreeLayer<float>(pLog, Flat(4.0f));
        pLog->BlendTwoLayers(pA, pB, pLog->GetTopLayer(), Params(0.25f), c.bAppendFromA, c.bApplyFalloff, false,
                             c.nOffset);
        EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), c.times) << c.nOffset;
        EXPECT_EQ(KeyValues(pLog->GetTopLayer()), c.values) << c.nOffset;
    }
}

TEST_F(LogBlend, TwoLayersEdgeKeysReductionAndTypesThatDoNotBlend)
{
    CDmeTypedLog<float>* pLog = LogWithTwoLayers<float>({{0, 0.0f}});
    const CDmeTypedLogLayer<float>* pA = FreeLayer<float>(pLog, {{0, 0.0f}, {30000, 0.0f}});
    const CDmeTypedLogLayer<float>* pB = FreeLayer<float>(pLog, {{0, 4.0f}, {30000, 4.0f}});
    pLog->BlendTwoLayers(pA, pB, pLog->GetTopLayer(), Params(0.5f, 0.0001f), true, true, true, 0);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{0, 10000, 20000, 30000}));
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{0.0f, 2.0f, 2.0f, 0.0f}));

    CDmeTypedLog<int>* pInt = LogWithTwoLayers<int>({{0, 0}});
    pInt->BlendTwoLayers(FreeLayer<int>(pInt, Flat(3)), FreeLayer<int>(pInt, Flat(9)), pInt->GetTopLayer(),
                         Params(0.75f), true, false, false, 0);
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), std::vector<int>(7, 3));

    // A missing layer, or one of another value type, blends nothing.
    pInt->BlendTwoLayers(nullptr, pInt->GetLayer(0), pInt->GetTopLayer(), Params(1.0f), true, true, true, 0);
    pInt->BlendTwoLayers(pLog->GetLayer(0), pInt->GetLayer(0), pInt->GetTopLayer(), Params(1.0f), true, true, true, 0);
    EXPECT_EQ(pInt->GetTopLayer()->GetKeyCount(), 7);
}

// Every walk appends: the target's keys in the selection go, and each append drops the key before
// it when its neighbours reproduce it. The target's keys outside the selection stay.
TEST_F(LogBlend, ThreeLayersKeepTheTargetOutsideTheSelection)
{
    CDmeTypedLog<float>* pLog =
        LogWithTwoLayers<float>({{0, 0.0f}}, {{-5000, 9.0f}, {12500, 7.0f}, {50000, 9.0f}});
    const CDmeTypedLogLayer<float>* pL0 = FreeLayer<float>(pLog, Flat(0.0f));
    const CDmeTypedLogLayer<float>* pA = FreeLayer<float>(pLog, Flat(2.0f));
    const CDmeTypedLogLayer<float>* pB = FreeLayer<float>(pLog, Flat(4.0f));
    pLog->BlendThreeLayers(pL0, pA, pB, pLog->GetTopLayer(), Params(0.5f), true, 0);
    EXPECT_EQ(KeyTimes(pLog->GetTopLayer()), (std::vector<int>{-5000, 0, 10000, 20000, 30000, 50000}));
    EXPECT_EQ(KeyValues(pLog->GetTopLayer()), (std::vector<float>{9.0f, 0.0f, 3.0f, 3.0f, 0.0f, 9.0f}));

    CDmeTypedLog<int>* pInt = LogWithTwoLayers<int>({{0, 0}});
    pInt->BlendThreeLayers(FreeLayer<int>(pInt, Flat(1)), FreeLayer<int>(pInt, Flat(2)), FreeLayer<int>(pInt, Flat(4)),
                           pInt->GetTopLayer(), Params(0.5f), false, 0);
    EXPECT_EQ(KeyTimes(pInt->GetTopLayer()), (std::vector<int>{0, 30000}));
    EXPECT_EQ(KeyValues(pInt->GetTopLayer()), std::vector<int>(2, 1));
}

TEST_F(LogBlend, MaskPassTakesUnselectedComponentsFromTheBaseLayer)
{
    const Vector base(7.0f, 8.0f, 9.0f);
    for (const bool bThree : {false, true})
    {
        CDmeTypedLog<Vector>* pLog = LogWithTwoLayers<Vector>({{0, base}});
        const CDmeTypedLogLayer<Vector>* pA = FreeLayer<Vector>(pLog, Flat(Vector(0.0f, 0.0f, 0.0f)));
        const CDmeTypedLogLayer<Vector>* pB = FreeLayer<Vector>(pLog, Flat(Vector(4.0f, 4.0f, 4.0f)));
        DmeTimeSelectionParams_t params = Params(1.0f);
        params.componentMask = LOG_COMPONENT_X;
        if (bThree)
            pLog->BlendThreeLayers(pA, pA, pB, pLog->GetTopLayer(), params, false, 0);
        else
            pLog->BlendTwoLayers(pA, pB, pLog->GetTopLayer(), params, false, false, false, 0);
        for (const Vector& v : KeyValues(pLog->GetTopLayer()))
        {
            EXPECT_EQ(v.y, base.y);
            EXPECT_EQ(v.z, base.z);
        }
        EXPECT_EQ(pLog->GetTopLayer()->GetValue(DmeTime_t(15000)).x, 4.0f);
    }
}

class LogBlendTop : public LogBlend
{
protected:
    void SetUp() override
    {
        LogBlend::SetUp();
        m_pLog = LogWithTwoLayers<float>(Flat(0.0f), Flat(4.0f));
        g_pDataModel->SetFileRoot(m_File, m_pLog->GetHandle());
    }
    CDmeTypedLog<float>* m_pLog = nullptr;
};

TEST_F(LogBlendTop, BlendsALayerBelowIntoTheTop)
{
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    m_pLog->BlendTopWithLayer(Params(0.5f), 0);
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements);
    EXPECT_EQ(KeyTimes(m_pLog->GetTopLayer()), (std::vector<int>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
    // From the layer below (the blend's first layer) at the outer edges to the even mix in the hold.
    EXPECT_EQ(KeyValues(m_pLog->GetTopLayer()), (std::vector<float>{0.0f, 1.0f, 2.0f, 2.0f, 2.0f, 1.0f, 0.0f}));
}

TEST_F(LogBlendTop, NothingForTheTopItselfOrANegativeInterval)
{
    DmeTimeSelectionParams_t params = Params(0.5f);
    m_pLog->BlendTopWithLayer(params, 1);
    params.resampleInterval = DmeTime_t(-1);
    m_pLog->BlendTopWithLayer(params, 0);
    EXPECT_EQ(KeyValues(m_pLog->GetTopLayer()), std::vector<float>(7, 4.0f));
    CDmeTypedLog<float>* pOne = LogWithKeys<float>(Flat(1.0f));
    pOne->BlendTopWithLayer(Params(0.5f), 0);
    EXPECT_EQ(KeyValues(pOne->GetTopLayer()), std::vector<float>(7, 1.0f));
}

// Only the copy onto the top layer is recorded: one undo brings the top layer back, and the scratch
// layer leaves nothing behind.
TEST_F(LogBlendTop, OneUndoStepRestoresTheTop)
{
    const int nElements = g_pDataModel->NumElementsInFile(m_File);
    g_pDataModel->SetUndoEnabled(true);
    g_pDataModel->ClearUndo();
    g_pDataModel->PushUndo("blend", "blend");
    m_pLog->BlendTopWithLayer(Params(0.5f), 0);
    g_pDataModel->PopUndo();
    EXPECT_EQ(m_pLog->GetTopLayer()->GetKeyValue(0), 0.0f);
    EXPECT_EQ(m_pLog->GetTopLayer()->GetKeyValue(3), 2.0f);
    g_pDataModel->Undo();
    g_pDataModel->SetUndoEnabled(false);
    EXPECT_EQ(KeyValues(m_pLog->GetTopLayer()), std::vector<float>(7, 4.0f));
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), nElements);
}

}  // namespace
