#include "elements/anim/dmechannel.h"
#include "elements/geometry/dmedag.h"
#include "elements/rig/dmecontrols.h"
#include "tests/elements/elementtest.h"

namespace
{

class ControlsTest : public ElementTest
{
protected:
    // A channel writing the element's attribute, with a log of T.
    template <class T>
    CDmeChannel* Channel(const char* pName, CDmElement* pTarget, const char* pAttribute)
    {
        CDmeChannel* pChannel = Make<CDmeChannel>(pName);
        pChannel->SetOutput(pTarget, pAttribute);
        EXPECT_NE(pChannel->CreateLog<T>(), nullptr);
        return pChannel;
    }
};

TEST_F(ControlsTest, OnlyTransformControlsWithValuesCastToOne)
{
    struct Case
    {
        const char* pType;
        const char* pValue;  // attribute added first, null for none
        bool bCasts;
    };
    const Case cases[] = {
        {"DmeTransformControl", "valuePosition", true},
        {"DmeTransformControl", "valueOrientation", true},
        {"DmeTransformControl", nullptr, false},
        {"DmeTransformControl", "value", false},
        {"DmElement", "valuePosition", false},
        {"DmeControlGroup", "valueOrientation", false},
    };
    for (const Case& c : cases)
    {
        CDmElement* pElement = Create(c.pType);
        if (c.pValue)
            pElement->AddAttribute(c.pValue, AT_INT);  // of any type
        EXPECT_EQ(CastToTransformControl(pElement) == pElement, c.bCasts) << c.pType << " " << (c.pValue ? c.pValue : "");
        EXPECT_EQ(CastToTransformControl(pElement) != nullptr, c.bCasts);
    }
    EXPECT_EQ(CastToTransformControl(nullptr), nullptr);
}

TEST_F(ControlsTest, ManipulationValuesAreTheIdentityWithoutARecord)
{
    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    Matrix3x4 m(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9), identity;
    SetIdentityMatrix(identity);
    pControl->GetManipulationTransform(m);
    EXPECT_EQ(m, identity);
    Quaternion a(9, 9, 9, 9), b(9, 9, 9, 9);
    pControl->GetManipulationRotationA(a);
    pControl->GetManipulationRotationB(b);
    EXPECT_EQ(a, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(b, Quaternion(0, 0, 0, 1));
    Vector pivot(9, 9, 9);
    pControl->GetManipulationPivot(pivot);
    EXPECT_EQ(pivot, Vector(0, 0, 0));
}

TEST_F(ControlsTest, OrientationChannelNamedOrFoundBesideThePositionChannel)
{
    CDmeTransform* pTransform = Make<CDmeTransform>("transform");
    CDmeChannel* pPosition = Channel<Vector>("position", pTransform, "position");
    CDmeChannel* pRotation = Channel<Quaternion>("rotation", pTransform, "orientation");
    Channel<float>("other", pTransform, "position");

    // Found through what the position channel writes: the channel with a quaternion log.
    CDmeTransformControl* pFound = Make<CDmeTransformControl>("found");
    pFound->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    EXPECT_EQ(pFound->GetOrientationChannel(), pRotation);

    // Named: taken as it is, whatever its log.
    CDmeTransformControl* pNamed = Make<CDmeTransformControl>("named");
    pNamed->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    pNamed->SetValue<DmElementHandle_t>("orientation", pPosition->GetHandle());
    EXPECT_EQ(pNamed->GetOrientationChannel(), pPosition);

    // Neither: none.
    EXPECT_EQ(Make<CDmeTransformControl>("bare")->GetOrientationChannel(), nullptr);
}

TEST_F(ControlsTest, TheCachedChannelHoldsUntilRefreshed)
{
    CDmeTransform* pTransform = Make<CDmeTransform>("transform");
    CDmeChannel* pFirst = Channel<Quaternion>("first", pTransform, "orientation");
    CDmeChannel* pSecond = Channel<Quaternion>("second", pTransform, "orientation");
    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    pControl->SetValue<DmElementHandle_t>("orientation", pFirst->GetHandle());
    EXPECT_EQ(pControl->GetOrientationChannel(), pFirst);

    pControl->SetValue<DmElementHandle_t>("orientation", pSecond->GetHandle());
    EXPECT_EQ(pControl->GetOrientationChannel(), pFirst);
    EXPECT_EQ(pControl->GetOrientationChannel(true), pSecond);

    // A destroyed channel is not kept alive by the cache.
    pControl->SetValue<DmElementHandle_t>("orientation", DMELEMENT_HANDLE_INVALID);
    g_pDataModel->DestroyElement(pSecond->GetHandle());
    EXPECT_EQ(pControl->GetOrientationChannel(), nullptr);
}

}  // namespace
