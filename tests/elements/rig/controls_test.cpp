/*
 * Exercises transform controls: which elements cast to one, what their manipulation getters return
 * when no values are recorded, and which channel GetOrientationChannel returns. That lookup takes
 * the channel named by the control's "orientation" attribute first, and otherwise searches beside
 * the channel in its "position" attribute for one with a quaternion log. The search result is
 * cached, so the later tests add and destroy channels and edit the control between lookups. The
 * last test runs its steps under undo, each starting from the state the previous one left.
 */
#include <functional>

#include "elements/anim/dmechannel.h"
#include "elements/geometry/dmedag.h"
#include "elements/rig/dmecontrols.h"
#include "tests/elements/elementtest.h"

namespace
{

// The log type passed to Channel matters as much as the attribute it writes, because the search
// under test picks a channel by its log.
class ControlsTest : public ElementTest
{
protected:
    // A channel writing the element's attribute, with a log of T.
    template <class T>
    CDmeChannel* Channel(const char* pName, CDmElement* pTarget, const char* pAttribute)
    {
        CDmeChannel* pChannel = Make<CDmeChannel>(pName);
        pChannel->SetOutput(pTarget, pAttribute);
        // A missing log fails the test here but does not stop it, so the channel is still returned
        // to the caller.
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
    // Both the type and one of the two exact attribute names are needed. A DmeTransformControl
    // with only "value" is refused, and so is a plain DmElement that does have "valuePosition".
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
        // The first check compares identity, so a cast that succeeds must return the very element
        // passed in. The second makes a refused row return null rather than some other pointer.
        EXPECT_EQ(CastToTransformControl(pElement) == pElement, c.bCasts) << c.pType << " " << (c.pValue ? c.pValue : "");
        EXPECT_EQ(CastToTransformControl(pElement) != nullptr, c.bCasts);
    }
    EXPECT_EQ(CastToTransformControl(nullptr), nullptr);
}

TEST_F(ControlsTest, ManipulationValuesAreTheIdentityWithoutARecord)
{
    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    // The outputs start filled with 9, so a getter that returned without writing would fail the
    // comparison with the identity.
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
    // A distractor on the same transform: it sits beside the position channel too, but its log
    // holds floats, so the search must pass over it.
    Channel<float>("other", pTransform, "position");

    // Found through what the position channel writes: the channel with a quaternion log.
    CDmeTransformControl* pFound = Make<CDmeTransformControl>("found");
    pFound->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    EXPECT_EQ(pFound->GetOrientationChannel(), pRotation);

    // Named: taken as it is, whatever its log.
    CDmeTransformControl* pNamed = Make<CDmeTransformControl>("named");
    pNamed->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    // The position channel has a Vector log and a quaternion channel sits beside it. A search
    // would therefore give pRotation, and getting pPosition shows that the name wins.
    pNamed->SetValue<DmElementHandle_t>("orientation", pPosition->GetHandle());
    EXPECT_EQ(pNamed->GetOrientationChannel(), pPosition);

    // Neither: none.
    EXPECT_EQ(Make<CDmeTransformControl>("bare")->GetOrientationChannel(), nullptr);
}

// The search beside the position channel is kept until a refresh: a quaternion channel added since
// is found only then. A found channel destroyed since gives null.
TEST_F(ControlsTest, TheFoundChannelHoldsUntilRefreshed)
{
    CDmeTransform* pTransform = Make<CDmeTransform>("transform");
    CDmeChannel* pPosition = Channel<Vector>("position", pTransform, "position");
    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    pControl->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    EXPECT_EQ(pControl->GetOrientationChannel(), nullptr);

    CDmeChannel* pRotation = Channel<Quaternion>("rotation", pTransform, "orientation");
    // The earlier empty result is cached as well, so this lookup stays null although a matching
    // channel now exists.
    EXPECT_EQ(pControl->GetOrientationChannel(), nullptr);
    EXPECT_EQ(pControl->GetOrientationChannel(true), pRotation);

    // A destroyed channel is not kept alive by the cache.
    g_pDataModel->DestroyElement(pRotation->GetHandle());
    EXPECT_EQ(pControl->GetOrientationChannel(), nullptr);
}

// The control's own "orientation" and "position" are followed however they change: an edit, undo,
// redo, clearing, a channel destroyed with undo on and brought back.
TEST_F(ControlsTest, TheOrientationChannelFollowsTheControlsAttributes)
{
    CDmeTransform* pTransform = Make<CDmeTransform>("transform");
    CDmeChannel* pPosition = Channel<Vector>("position", pTransform, "position");
    CDmeChannel* pBeside = Channel<Quaternion>("beside", pTransform, "orientation");
    // This one writes a different transform, so the search from the position channel cannot reach
    // it. It can only be returned through the "orientation" attribute.
    CDmeChannel* pNamed = Channel<Quaternion>("named", Make<CDmeTransform>("other"), "orientation");
    CDmeTransformControl* pControl = Make<CDmeTransformControl>("control");
    pControl->SetValue<DmElementHandle_t>("position", pPosition->GetHandle());
    // Present but empty, the attribute names nothing and the lookup falls back to the search. The
    // call below also fills the cache before the steps begin.
    pControl->AddAttribute("orientation", AT_ELEMENT);
    EXPECT_EQ(pControl->GetOrientationChannel(), pBeside);

    // Everything f does lands in one undo block, so a single Undo reverts all of it.
    const auto block = [](const char* pName, const std::function<void()>& f) {
        g_pDataModel->PushUndo(pName, pName);
        f();
        g_pDataModel->PopUndo();
    };
    struct Step
    {
        const char* pName;
        std::function<void()> act;
        CDmeChannel* pExpected;
    };
    // The order matters: "undone" reverts the edit of "named", and "clearing undone" brings back
    // both attributes at once. The lambdas capture locals by reference, which holds because they
    // run inside this test.
    const Step steps[] = {
        {"named",
         [&] { block("name", [&] { pControl->SetValue<DmElementHandle_t>("orientation", pNamed->GetHandle()); }); },
         pNamed},
        {"undone", [] { g_pDataModel->Undo(); }, pBeside},
        {"redone", [] { g_pDataModel->Redo(); }, pNamed},
        {"both cleared",
         [&] {
             block("clear", [&] {
                 pControl->SetValue<DmElementHandle_t>("orientation", DMELEMENT_HANDLE_INVALID);
                 pControl->SetValue<DmElementHandle_t>("position", DMELEMENT_HANDLE_INVALID);
             });
         },
         nullptr},
        {"clearing undone", [] { g_pDataModel->Undo(); }, pNamed},
        {"named channel destroyed", [&] { block("destroy", [&] { g_pDataModel->DestroyElement(pNamed->GetHandle()); }); },
         pBeside},
        {"destruction undone", [] { g_pDataModel->Undo(); }, pNamed},
        {"position channel destroyed",
         [&] {
             // The quaternion channel beside still exists after this step, so a result other than
             // null would come from a stale cache.
             block("destroy", [&] {
                 pControl->SetValue<DmElementHandle_t>("orientation", DMELEMENT_HANDLE_INVALID);
                 g_pDataModel->DestroyElement(pPosition->GetHandle());
             });
         },
         nullptr},
    };
    // Switched on only after the setup, so the steps' own edits are what the Undo calls act on.
    g_pDataModel->SetUndoEnabled(true);
    for (const Step& step : steps)
    {
        step.act();
        EXPECT_EQ(pControl->GetOrientationChannel(), step.pExpected) << step.pName;
    }
    // Undo goes off and its history is dropped, so no recorded step outlives the test.
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->ClearUndo();
}

}  // namespace
