// The GUI library's input and panel interfaces, as far as the input elements read them. No program
// of this project loads a GUI library: g_pKGuiInput and g_pKGuiPanel stay null unless a test sets
// them.
#pragma once
#include <cstdint>

#define KGUI_INPUT_INTERFACE_VERSION "KGUI_Input005"
#define KGUI_PANEL_INTERFACE_VERSION "KGUI_Panel009"

namespace kgui
{
// A panel of the GUI; 0 is no panel.
using KPANEL = uintptr_t;

// Key codes of the GUI library's key enumeration; only the ones the keyboard input reads are named.
enum KeyCode : int
{
    KEY_NONE = 0,
    KEY_0 = 1,
    KEY_9 = 10,
    KEY_A = 11,
    KEY_Z = 36,
    KEY_F1 = 92,
    KEY_F12 = 103,
};
}  // namespace kgui

class IKGuiInput
{
public:
    virtual void GetCursorPosition(int& x, int& y) = 0;
    // The panel the cursor is over; 0 for none.
    virtual kgui::KPANEL GetCurrentPanel() = 0;
    virtual bool IsKeyDown(kgui::KeyCode code) = 0;

protected:
    ~IKGuiInput() = default;
};

class IKGuiPanel
{
public:
    virtual void GetPosition(kgui::KPANEL panel, int& x, int& y) = 0;
    virtual void GetSize(kgui::KPANEL panel, int& width, int& height) = 0;

protected:
    ~IKGuiPanel() = default;
};
