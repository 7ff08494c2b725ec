/*
 * Checks that the mouse and keyboard input operators turn GUI state into attribute values. A
 * single fake stands behind both GUI interface pointers, so a test sets cursor, panel rectangle
 * and held keys as plain fields, then compares the operator's dirty state and attributes around a
 * call to Operate. The pointers are set only by Connect, so a test that skips it runs the
 * operators without a GUI. TearDown clears them before the element fixture goes down.
 */
#include <set>
#include <string>

#include "elements/operators/dmeinput.h"
#include "foundation/connectlists.h"
#include "platform/public/ikgui.h"
#include "tests/elements/elementtest.h"

namespace
{

// The GUI as the inputs see it: a cursor, the panel under it, its rectangle and the keys held down.
class CFakeKGui : public IKGuiInput, public IKGuiPanel
{
public:
    void GetCursorPosition(int& x, int& y) override
    {
        x = m_nCursorX;
        y = m_nCursorY;
    }
    kgui::KPANEL GetCurrentPanel() override { return m_Panel; }
    bool IsKeyDown(kgui::KeyCode code) override
    {
        // Codes collect over the fake's whole life and repeats fall together, so the set's size is
        // the number of different keys polled, however often the operator ran.
        m_KeysAsked.insert(code);
        return m_KeysDown.count(code) != 0;
    }
    void GetPosition(kgui::KPANEL panel, int& x, int& y) override
    {
        m_nPanelAsked = panel;
        x = m_nPanelX;
        y = m_nPanelY;
    }
    void GetSize(kgui::KPANEL, int& w, int& h) override
    {
        w = m_nWidth;
        h = m_nHeight;
    }

    int m_nCursorX = 0, m_nCursorY = 0;
    kgui::KPANEL m_Panel = 0;
    kgui::KPANEL m_nPanelAsked = 0;
    int m_nPanelX = 0, m_nPanelY = 0, m_nWidth = 0, m_nHeight = 0;
    std::set<int> m_KeysDown;
    std::set<int> m_KeysAsked;
};

class InputTest : public ElementTest
{
protected:
    void Connect()
    {
        // Both globals point into this fixture object, so they must be cleared before it is
        // destroyed.
        g_pKGuiInput = &m_Gui;
        g_pKGuiPanel = &m_Gui;
    }
    void TearDown() override
    {
        g_pKGuiInput = nullptr;
        g_pKGuiPanel = nullptr;
        ElementTest::TearDown();
    }
    static float X(const CDmElement* p) { return p->GetValue<float>("x"); }
    static float Y(const CDmElement* p) { return p->GetValue<float>("y"); }

    CFakeKGui m_Gui;
};

TEST_F(InputTest, WithoutTheGuiNothingChanges)
{
    CDmeMouseInput* pMouse = Make<CDmeMouseInput>("mouse");
    CDmeKeyboardInput* pKeyboard = Make<CDmeKeyboardInput>("keyboard");
    pMouse->SetValue<float>("x", 0.25f);
    // With no GUI there is nothing to compare the stored 0.25 with, so the operator counts as up
    // to date instead of wanting to reset x to 0.
    EXPECT_FALSE(pMouse->IsDirty());
    pMouse->Operate();
    EXPECT_EQ(X(pMouse), 0.25f);
    EXPECT_FALSE(pKeyboard->IsDirty());
    pKeyboard->Operate();
}

TEST_F(InputTest, MousePositionWithinThePanelUnderTheCursor)
{
    Connect();
    m_Gui.m_nPanelX = 100;
    m_Gui.m_nPanelY = 50;
    m_Gui.m_nWidth = 200;
    m_Gui.m_nHeight = 80;
    struct Case
    {
        kgui::KPANEL panel;
        int x, y;
        float flX, flY;
    };
    // The result is (cursor - panel origin) / panel size: (200 - 100) / 200 = 0.5 and (90 - 50) /
    // 80 = 0.5. It is not clamped, so a cursor at 50,30 gives -50 / 200 and -20 / 80, both -0.25.
    const Case cases[] = {
        {7, 200, 90, 0.5f, 0.5f},
        {7, 100, 50, 0.0f, 0.0f},
        {7, 300, 130, 1.0f, 1.0f},
        {7, 50, 30, -0.25f, -0.25f},
        {0, 200, 90, 0.0f, 0.0f},  // no panel
    };
    for (const Case& c : cases)
    {
        CDmeMouseInput* pMouse = Make<CDmeMouseInput>("mouse");
        m_Gui.m_Panel = c.panel;
        m_Gui.m_nCursorX = c.x;
        m_Gui.m_nCursorY = c.y;
        // A new mouse holds 0,0, so it is dirty only where the expected position differs from
        // that; this is why each case makes its own.
        EXPECT_EQ(pMouse->IsDirty(), c.flX != 0.0f || c.flY != 0.0f) << c.x << "," << c.y;
        pMouse->Operate();
        EXPECT_EQ(X(pMouse), c.flX) << c.x << "," << c.y;
        EXPECT_EQ(Y(pMouse), c.flY) << c.x << "," << c.y;
        EXPECT_FALSE(pMouse->IsDirty());
        // The fake keeps the handle asked for in an earlier case, so the check means something
        // only where a panel is set.
        if (c.panel)
        {
            EXPECT_EQ(m_Gui.m_nPanelAsked, c.panel);
        }
    }
}

// A panel without area gives no position: the input keeps what it has.
TEST_F(InputTest, ZeroSizePanelsChangeNothing)
{
    Connect();
    m_Gui.m_Panel = 3;
    m_Gui.m_nCursorX = 10;
    // One zero side is enough to block both axes: y alone would come out as 0 / 40 = 0, yet 0.75
    // has to survive.
    m_Gui.m_nWidth = 0;
    m_Gui.m_nHeight = 40;
    CDmeMouseInput* pMouse = Make<CDmeMouseInput>("mouse");
    pMouse->SetValue<float>("y", 0.75f);
    EXPECT_FALSE(pMouse->IsDirty());
    pMouse->Operate();
    EXPECT_EQ(X(pMouse), 0.0f);
    EXPECT_EQ(Y(pMouse), 0.75f);
}

// The mouse's attributes are its class's own: a rename is refused and the mouse writes them by name.
TEST_F(InputTest, MouseAttributesKeepTheirNames)
{
    Connect();
    m_Gui.m_Panel = 1;
    m_Gui.m_nCursorX = 5;
    m_Gui.m_nCursorY = 5;
    m_Gui.m_nWidth = 10;
    m_Gui.m_nHeight = 20;
    CDmeMouseInput* pMouse = Make<CDmeMouseInput>("mouse");
    pMouse->RenameAttribute("x", "oldX");
    EXPECT_FALSE(pMouse->HasAttribute("oldX"));
    pMouse->Operate();
    EXPECT_EQ(X(pMouse), 0.5f);
    EXPECT_EQ(Y(pMouse), 0.25f);
    CUtlVector<CDmAttribute*> outputs;
    pMouse->GetOutputAttributes(outputs);
    ASSERT_EQ(outputs.Count(), 2);
    EXPECT_STREQ(outputs[0]->GetName(), "x");
    EXPECT_STREQ(outputs[1]->GetName(), "y");
}

TEST_F(InputTest, KeyboardFollowsTheKeysOfItsTable)
{
    Connect();
    CDmeKeyboardInput* pKeyboard = Make<CDmeKeyboardInput>("keyboard");
    EXPECT_FALSE(pKeyboard->IsDirty());

    struct Case
    {
        int nCode;
        const char* pAttribute;  // null: no key of the table
    };
    // The cases sit at both ends of each run of codes: 1 to 10, 11 to 36 and 92 to 103. 65 lies in
    // the gap and 104 just past the end.
    const Case cases[] = {
        {1, "0"}, {10, "9"}, {11, "A"}, {36, "Z"}, {92, "F1"}, {103, "F12"}, {104, nullptr}, {65, nullptr},
    };
    for (const Case& c : cases)
    {
        m_Gui.m_KeysDown = {c.nCode};
        EXPECT_EQ(pKeyboard->IsDirty(), c.pAttribute != nullptr) << c.nCode;
        pKeyboard->Operate();
        EXPECT_FALSE(pKeyboard->IsDirty()) << c.nCode;
        if (c.pAttribute)
        {
            EXPECT_TRUE(pKeyboard->GetValue<bool>(c.pAttribute)) << c.pAttribute;
        }
        // Releasing the key and running again returns the attribute to false, so the next case
        // starts with no key of the table set.
        m_Gui.m_KeysDown.clear();
        pKeyboard->Operate();
        if (c.pAttribute)
        {
            EXPECT_FALSE(pKeyboard->GetValue<bool>(c.pAttribute)) << c.pAttribute;
        }
    }
    // IsDirty and Operate ran many times above, yet the different codes asked for number exactly
    // the table's keys.
    EXPECT_EQ(m_Gui.m_KeysAsked.size(), size_t(CDmeKeyboardInput::kKeyCount));
    EXPECT_EQ(m_Gui.m_KeysAsked.count(104), 0u);

    CUtlVector<CDmAttribute*> inputs, outputs;
    pKeyboard->GetInputAttributes(inputs);
    pKeyboard->GetOutputAttributes(outputs);
    EXPECT_EQ(inputs.Count(), 0);
    ASSERT_EQ(outputs.Count(), CDmeKeyboardInput::kKeyCount);
    EXPECT_STREQ(outputs[0]->GetName(), "0");
    EXPECT_STREQ(outputs[47]->GetName(), "F12");
}

}  // namespace
