/*
 * Checks how a log layer of any value type is turned into float view layers with values meant for
 * a 0 to 1 scale. Some types are mapped by the smallest and largest value in the layer, others by
 * a fixed formula, and vectors and quaternions can also be split into three component views. The
 * log's default value goes through the same mapping into the log that owns the view, so each view
 * gets a log of its own. Requests that do not fit the type or the layers must leave the outputs
 * empty.
 */
#include <cmath>
#include <utility>
#include <vector>

#include "tests/elements/logtest.h"

namespace
{

class LogNormalize : public LogTest
{
protected:
    // Views layer nLayer of the log into nOutputs new float logs; their top layers.
    template <class T>
    std::vector<CDmeTypedLogLayer<float>*> View(CDmeTypedLog<T>* pLog, int nComponentCount, int nOutputs = 1,
                                                int nLayer = 0)
    {
        std::vector<CDmeTypedLogLayer<float>*> outputs;
        for (int i = 0; i < nOutputs; ++i)
            outputs.push_back(NewLog<float>("view")->GetTopLayer());
        pLog->BuildNormalizedLayer(nComponentCount, outputs.data(), nLayer);
        return outputs;
    }

    // For types viewed as a single curve: builds a log from the keys and returns just the values
    // of its view.
    template <class T>
    std::vector<float> View1(const std::vector<std::pair<int, T>>& keys)
    {
        return KeyValues(View(LogWithKeys<T>(keys), 1)[0]);
    }

    // The default is stored on the log, not the layer, so this goes through the view's owner. Both
    // the flag and the value have to match.
    static bool UsesDefault(CDmeTypedLogLayer<float>* pLayer, float flDefault)
    {
        const CDmeTypedLog<float>* pLog = pLayer->GetTypedOwnerLog();
        return pLog->IsUsingDefaultValue() && pLog->GetDefaultValue() == flDefault;
    }
};

// The smallest value maps to 0 and the largest to 1, so -2 between -4 and -1 gives 2/3. A layer
// with one constant value has no range and maps to 1. Vector2D and Vector4D are reduced to their
// length first: (1, 1, 1, 1) has length 2 and (0, 0, 0, 4) has length 4, giving 0 and 1, although
// their components add up to the same sum.
TEST_F(LogNormalize, RangeMappedTypes)
{
    EXPECT_EQ(View1<float>({{0, -4.0f}, {10, -1.0f}, {20, -2.0f}}), (std::vector<float>{0.0f, 1.0f, 2.0f / 3.0f}));
    EXPECT_EQ(View1<float>({{0, 2.0f}, {10, 2.0f}}), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(View1<int>({{0, 10}, {10, 30}, {20, 20}}), (std::vector<float>{0.0f, 1.0f, 0.5f}));
    EXPECT_EQ(View1<DmeTime_t>({{0, DmeTime_t(5000)}, {10, DmeTime_t(-5000)}}), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(View1<Vector2D>({{0, Vector2D(3, 4)}, {10, Vector2D(0, 0)}, {20, Vector2D(0, -2.5f)}}),
              (std::vector<float>{1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(View1<Vector4D>({{0, Vector4D(1, 1, 1, 1)}, {10, Vector4D(0, 0, 0, 4)}}), (std::vector<float>{0.0f, 1.0f}));

    // Keys at the layer's times; an empty layer writes nothing.
    CDmeTypedLogLayer<float>* pView = View(LogWithKeys<int>({{-7, 1}, {3, 2}}), 1)[0];
    EXPECT_EQ(KeyTimes(pView), (std::vector<int>{-7, 3}));
    EXPECT_EQ(View(NewLog<float>(), 1)[0]->GetKeyCount(), 0);
}

// These types do not depend on the other keys in the layer. A colour is the average of its four
// channels scaled by 1/255, so two full channels give about 0.5. Matrices and strings have no
// magnitude to show and sit at 0.5.
TEST_F(LogNormalize, FixedFormulaTypes)
{
    EXPECT_EQ(View1<bool>({{0, true}, {10, false}}), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(View1<Color>({{0, Color(255, 255, 255, 255)}, {10, Color(0, 0, 0, 0)}, {20, Color(255, 255, 0, 0)}}),
              (std::vector<float>{1.0f, 0.0f, 510.0f * 0.25f * 0.003921569f}));
    // A pitch of -90 reads as 0.25: the sign is dropped.
    const std::vector<float> angles = View1<QAngle>({{0, QAngle(-90, 0, 0)}, {10, QAngle(0, 0, 0)}});
    EXPECT_FLOAT_EQ(angles[0], 0.25f);
    EXPECT_EQ(angles[1], 0.0f);
    EXPECT_EQ(View1<KMatrix>({{0, Sample<KMatrix>(0)}}), (std::vector<float>{0.5f}));
    EXPECT_EQ(View1<CUtlString>({{0, CUtlString("x")}}), (std::vector<float>{0.5f}));

    // The angle of a rotation as a fraction of a half turn; |w| a hair above 1 reads as no turn.
    const std::vector<float> turns = View1<Quaternion>(
        {{0, RotationZ(90)}, {10, Quaternion(0, 0, 0, 1)}, {20, Quaternion(0, 0, 0, -1.0000001f)}});
    // A quarter turn is half of a half turn. The two keys after it have |w| of 1 or just above,
    // where an unclamped arccosine would give NaN instead of 0.
    EXPECT_NEAR(turns[0], 0.5f, 1e-6f);
    EXPECT_EQ(turns[1], 0.0f);
    EXPECT_EQ(turns[2], 0.0f);
}

TEST_F(LogNormalize, DefaultValueMappedIntoTheViewLog)
{
    // The keys span 0 to 4, so the default 1 maps to 0.25. The default itself does not widen the
    // range.
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 0.0f}, {10, 4.0f}});
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", 1.0f);
    EXPECT_TRUE(UsesDefault(View(pLog, 1)[0], 0.25f));

    // A bool default follows the fixed formula, so true gives 1 even though the only key is false.
    CDmeTypedLog<bool>* pBools = LogWithKeys<bool>({{0, false}});
    pBools->SetValue("usedefaultvalue", true);
    pBools->SetValue("defaultvalue", true);
    EXPECT_TRUE(UsesDefault(View(pBools, 1)[0], 1.0f));

    // Without keys the default is the layer's only value: a constant, mapped to 1.
    CDmeTypedLog<int>* pEmpty = NewLog<int>();
    pEmpty->SetValue("usedefaultvalue", true);
    pEmpty->SetValue("defaultvalue", 5);
    EXPECT_TRUE(UsesDefault(View(pEmpty, 1)[0], 1.0f));

    // Not in use: nothing written.
    EXPECT_FALSE(View(LogWithKeys<float>({{0, 1.0f}}), 1)[0]->GetTypedOwnerLog()->IsUsingDefaultValue());
}

// Each component has its own range, taken from layer 0: x spans 0 to 10, z spans -3 to -1, and y
// stays at 2 and gets 1.95 to 2.05.
TEST_F(LogNormalize, VectorComponentsOverTheBaseLayer)
{
    // The process-wide Vector threshold is what importers lower; the view does not follow it.
    CLogThresholdScope<Vector> importerThreshold(1e-6f);
    CDmeTypedLog<Vector>* pLog = LogWithKeys<Vector>({{0, Vector(0, 2, -1)}, {10, Vector(10, 2, -3)}});
    AddLayerWithKeys<Vector>(pLog, {{5, Vector(5, 2.025f, -2)}});
    pLog->SetValue("usedefaultvalue", true);
    pLog->SetValue("defaultvalue", Vector(2.5f, 2, 0));

    const std::vector<CDmeTypedLogLayer<float>*> base = View(pLog, 3, 3, 0);
    EXPECT_EQ(KeyValues(base[0]), (std::vector<float>{0.0f, 1.0f}));
    // A still component gets a range 0.1 wide around it and maps to the middle.
    EXPECT_EQ(KeyValues(base[1]), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(KeyValues(base[2]), (std::vector<float>{1.0f, 0.0f}));
    // The default is split as well: x of 2.5 in 0 to 10 gives 0.25, and y of 2 is the middle of
    // its widened range.
    EXPECT_TRUE(UsesDefault(base[0], 0.25f));
    EXPECT_TRUE(UsesDefault(base[1], 0.5f));

    // A higher layer is mapped with the base layer's ranges.
    const std::vector<CDmeTypedLogLayer<float>*> top = View(pLog, 3, 3, 1);
    // The layer's one key has no range of its own, so these values can only come from the base: 5
    // in 0 to 10, 2.025 in 1.95 to 2.05, and -2 in -3 to -1. A range built from the lowered
    // threshold would push y far from 0.75.
    EXPECT_EQ(KeyTimes(top[0]), (std::vector<int>{5}));
    EXPECT_FLOAT_EQ(top[0]->GetKeyValue(0), 0.5f);
    EXPECT_NEAR(top[1]->GetKeyValue(0), 0.75f, 1e-4f);
    EXPECT_FLOAT_EQ(top[2]->GetKeyValue(0), 0.5f);
}

// The three views are the Euler angles in degrees, and rotation about z shows in the second. Its
// angles run from 10 to 50, so 20 maps to 0.25.
TEST_F(LogNormalize, QuaternionEulerAngles)
{
    CDmeTypedLog<Quaternion>* pLog = LogWithKeys<Quaternion>({{0, RotationZ(10)}, {10, RotationZ(50)}, {20, RotationZ(20)}});
    pLog->SetValue("usedefaultvalue", true);
    const std::vector<CDmeTypedLogLayer<float>*> views = View(pLog, 3, 3);
    const std::vector<float> yaw = KeyValues(views[1]);
    ASSERT_EQ(yaw.size(), 3u);
    EXPECT_EQ(yaw[0], 0.0f);
    EXPECT_EQ(yaw[1], 1.0f);
    EXPECT_NEAR(yaw[2], 0.25f, 1e-5f);
    // No default value for the angle views.
    EXPECT_FALSE(views[1]->GetTypedOwnerLog()->IsUsingDefaultValue());
}

// Refused here are a component count that does not suit the type (2 for a quaternion, 1 for a
// Vector) and a layer index past the end or below 0.
TEST_F(LogNormalize, UnsuitedRequestsWriteNothing)
{
    CDmeTypedLog<Quaternion>* pRotations = LogWithKeys<Quaternion>({{0, RotationZ(10)}});
    CDmeTypedLog<Vector>* pVectors = LogWithKeys<Vector>({{0, Vector(1, 2, 3)}});
    CDmeTypedLog<float>* pFloats = LogWithKeys<float>({{0, 1.0f}});
    for (const auto& views : {View(pRotations, 2, 3), View(pVectors, 1, 3), View(pFloats, 1, 1, 1),
                              View(pFloats, 1, 1, -1)})
    {
        for (const CDmeTypedLogLayer<float>* pView : views)
            EXPECT_EQ(pView->GetKeyCount(), 0);
    }
    // A null output array must be tolerated too.
    pFloats->BuildNormalizedLayer(1, nullptr, 0);
    // Only the first of the three outputs exists. It must stay empty, so all the outputs have to
    // be checked before the first key is written.
    CDmeTypedLogLayer<float>* outputs[3] = {NewLog<float>()->GetTopLayer(), nullptr, nullptr};
    pVectors->BuildNormalizedLayer(3, outputs, 0);
    EXPECT_EQ(outputs[0]->GetKeyCount(), 0);
}

TEST_F(LogNormalize, KeysSharingATimeShareOneViewKey)
{
    CDmeTypedLog<float>* pLog = LogWithKeys<float>({{0, 1.0f}, {10, 3.0f}});
    // The last argument lets a second key be added at 10 instead of replacing the 3.0 already
    // there.
    pLog->GetTopLayer()->SetKey(DmeTime_t(10), 2.0f, 0, true);
    CDmeTypedLogLayer<float>* pView = View(pLog, 1)[0];
    // Three source keys give two view keys. The range is still 1 to 3, so 2.0 maps to 0.5; had the
    // overwritten 3.0 been left out of the range, it would map to 1.
    EXPECT_EQ(KeyTimes(pView), (std::vector<int>{0, 10}));
    // The later key at 10 (2.0) overwrote the earlier; the range is that of all three keys.
    EXPECT_EQ(KeyValues(pView), (std::vector<float>{0.0f, 0.5f}));
}

}  // namespace
