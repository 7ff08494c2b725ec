/*
 * Polls the cursor and a fixed set of keys and stores what it finds in attributes that other
 * operators can read. IsDirty compares a fresh reading with the stored attributes, and Operate
 * takes a reading of its own and writes it, so no device state is kept besides the attributes. The
 * keyboard part runs on one table whose index also selects the key's attribute.
 */
#include "elements/operators/dmeinput.h"

#include "foundation/connectlists.h"
#include "platform/public/ikgui.h"

IMPLEMENT_ELEMENT_POOL(CDmeInput, "CDmeInput pool")
IMPLEMENT_LISTED_FACTORY(DmeInput, CDmAbstractElementFactory<CDmeInput>)
IMPLEMENT_LISTED_ELEMENT(DmeMouseInput, CDmeMouseInput)
IMPLEMENT_LISTED_ELEMENT(DmeKeyboardInput, CDmeKeyboardInput)

namespace
{
// Pairs the attribute name of a key with the code used to poll it.
struct KeyboardKey_t
{
    const char* m_pName;
    kgui::KeyCode m_Code;
};

constexpr KeyboardKey_t MakeKey(const char* pName, int nCode)
{
    return KeyboardKey_t{pName, kgui::KeyCode(nCode)};
}

// Row i describes m_pKeys[i]: row 10 is "A" with code 11. The codes run on by one from "0" to "Z",
// then jump from 36 to 92 at "F1". A change in the number of rows needs the same change in
// kKeyCount.
constexpr KeyboardKey_t kKeyboardKeys[CDmeKeyboardInput::kKeyCount] = {
    MakeKey("0", 1),   MakeKey("1", 2),   MakeKey("2", 3),    MakeKey("3", 4),    MakeKey("4", 5),
    MakeKey("5", 6),   MakeKey("6", 7),   MakeKey("7", 8),    MakeKey("8", 9),    MakeKey("9", 10),
    MakeKey("A", 11),  MakeKey("B", 12),  MakeKey("C", 13),   MakeKey("D", 14),   MakeKey("E", 15),
    MakeKey("F", 16),  MakeKey("G", 17),  MakeKey("H", 18),   MakeKey("I", 19),   MakeKey("J", 20),
    MakeKey("K", 21),  MakeKey("L", 22),  MakeKey("M", 23),   MakeKey("N", 24),   MakeKey("O", 25),
    MakeKey("P", 26),  MakeKey("Q", 27),  MakeKey("R", 28),   MakeKey("S", 29),   MakeKey("T", 30),
    MakeKey("U", 31),  MakeKey("V", 32),  MakeKey("W", 33),   MakeKey("X", 34),   MakeKey("Y", 35),
    MakeKey("Z", 36),  MakeKey("F1", 92), MakeKey("F2", 93),  MakeKey("F3", 94),  MakeKey("F4", 95),
    MakeKey("F5", 96), MakeKey("F6", 97), MakeKey("F7", 98),  MakeKey("F8", 99),  MakeKey("F9", 100),
    MakeKey("F10", 101), MakeKey("F11", 102), MakeKey("F12", 103),
};
// Checks the first and last code of the digits, letters and function keys against the library's
// enum at compile time. The names are not checked.
static_assert(kKeyboardKeys[0].m_Code == kgui::KEY_0 && kKeyboardKeys[9].m_Code == kgui::KEY_9 &&
              kKeyboardKeys[10].m_Code == kgui::KEY_A && kKeyboardKeys[35].m_Code == kgui::KEY_Z &&
              kKeyboardKeys[36].m_Code == kgui::KEY_F1 && kKeyboardKeys[47].m_Code == kgui::KEY_F12);
}  // namespace

// CDmeMouseInput ---------------------------------------------------------------------------------

void CDmeMouseInput::OnConstruction()
{
    BaseClass::OnConstruction();
    m_x.Init(this, "x", 0.0f);
    m_y.Init(this, "y", 0.0f);
}

bool CDmeMouseInput::GetNormalizedCursorPosition(float& x, float& y)
{
    if (!g_pKGuiInput)
        return false;
    int cx = 0, cy = 0;
    g_pKGuiInput->GetCursorPosition(cx, cy);
    const kgui::KPANEL panel = g_pKGuiInput->GetCurrentPanel();
    // A cursor over no panel is a valid reading of 0, 0, not a failure, so Operate writes it.
    if (!panel)
    {
        x = 0.0f;
        y = 0.0f;
        return true;
    }
    if (!g_pKGuiPanel)
        return false;
    int px = 0, py = 0, w = 0, h = 0;
    g_pKGuiPanel->GetPosition(panel, px, py);
    g_pKGuiPanel->GetSize(panel, w, h);
    // A panel without area has no position to give.
    if (w == 0 || h == 0)
        return false;
    // With a panel at 100 that is 200 wide, a cursor at 150 gives 50 / 200 = 0.25. The casts
    // prevent integer division, which would give 0. Nothing is clamped, so a cursor outside the
    // panel's bounds gives a value below 0 or above 1.
    x = float(cx - px) / float(w);
    y = float(cy - py) / float(h);
    return true;
}

bool CDmeMouseInput::IsDirty()
{
    float x, y;
    if (!GetNormalizedCursorPosition(x, y))
        return false;
    // Exact comparison works because Operate stores the result of the same formula: an unmoved
    // cursor over an unmoved panel gives equal floats.
    return x != GetValue<float>("x") || y != GetValue<float>("y");
}

void CDmeMouseInput::Operate()
{
    float position[2];
    if (!GetNormalizedCursorPosition(position[0], position[1]))
        return;
    const char* const names[2] = {"x", "y"};
    for (int i = 0; i < 2; ++i)
    {
        // Found by name instead of through m_x and m_y, so that an attribute added again here is
        // the one written.
        CDmAttribute* pAttribute = FindAttribute(names[i]);
        if (!pAttribute)
            pAttribute = AddAttribute(names[i], AT_FLOAT);
        if (pAttribute)
            pAttribute->SetValue(position[i]);
    }
}

void CDmeMouseInput::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    for (const char* pName : {"x", "y"})
    {
        // The same lookup by name as in Operate; a missing coordinate is left out of the list.
        if (CDmAttribute* pAttribute = FindAttribute(pName))
            attrs.AddToTail(pAttribute);
    }
}

// CDmeKeyboardInput ------------------------------------------------------------------------------

void CDmeKeyboardInput::OnConstruction()
{
    BaseClass::OnConstruction();
    // Until this has run m_pKeys is null, which the other methods test before using it.
    m_pKeys.reset(new CDmaVar<bool>[kKeyCount]);
    for (int i = 0; i < kKeyCount; ++i)
        m_pKeys[i].Init(this, kKeyboardKeys[i].m_pName, false);
}

bool CDmeKeyboardInput::IsDirty()
{
    if (!g_pKGuiInput || !m_pKeys)
        return false;
    for (int i = 0; i < kKeyCount; ++i)
    {
        // The first key that differs is enough, since Operate rewrites the whole table anyway.
        if (g_pKGuiInput->IsKeyDown(kKeyboardKeys[i].m_Code) != m_pKeys[i].Get())
            return true;
    }
    return false;
}

void CDmeKeyboardInput::Operate()
{
    if (!g_pKGuiInput || !m_pKeys)
        return;
    // Polls again instead of reusing what IsDirty saw, so a key released between the two calls is
    // stored as up.
    for (int i = 0; i < kKeyCount; ++i)
        m_pKeys[i].Set(g_pKGuiInput->IsKeyDown(kKeyboardKeys[i].m_Code));
}

void CDmeKeyboardInput::GetOutputAttributes(CUtlVector<CDmAttribute*>& attrs)
{
    if (!m_pKeys)
        return;
    for (int i = 0; i < kKeyCount; ++i)
    {
        if (CDmAttribute* pAttribute = m_pKeys[i].GetAttribute())
            attrs.AddToTail(pAttribute);
    }
}
