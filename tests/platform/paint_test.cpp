/*
** Painting, menus and icons of the core: the class background, DrawTextA's
** placement for the DT_* flags, fonts and brushes with the live object count,
** the fixed system colours, class menus and their commands, icons.
*/
#include "platform/api.h"
#include "platform/core.h"
#include "platform/resource.h"
#include "platform/scripted_view.h"
#include "tests/platform/test_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using testwin::LogOf;

/* What the painting window's WM_PAINT draws, set by each test. */
std::function<void(HDC)> PaintBody;

// Logs a message before handling it, so tests can count what arrived. A WM_PAINT runs PaintBody
// between BeginPaint and EndPaint, which gives a test a valid device context for its drawing; the
// rest goes to DefWindowProcA.
LRESULT PaintingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    testwin::Log().push_back({window, message, wParam, lParam});
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        // Calling an empty std::function throws, and tests that draw nothing leave it empty.
        if (PaintBody)
            PaintBody(dc);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// One entry of each sort the menu test needs: two that can be chosen, a separator with the id 0,
// and a grey one.
const MenuItemTemplate TestMenuItems[] = {
    {"&Open", 101, 0}, {nullptr, 0, MF_SEPARATOR}, {"Grey", 105, MF_GRAYED}, {"E&xit", 104, 0}};
const MenuTemplate TestMenu = {1, "&File", TestMenuItems, 4};
const MenuTemplate *const TestMenus[] = {&TestMenu};
// An XPM picture 2 wide and 1 high with 1 colour and 1 character per pixel: two red pixels.
const char *const TestXpm[] = {"2 1 1 1", ". c #FF0000", ".."};
const IconTemplate TestIcon = {1, TestXpm};
const IconTemplate *const TestIcons[] = {&TestIcon};
const ResourceSet TestResources = {nullptr, 0, TestMenus, 1, TestIcons, 1};

// A negative height asks for the height of the characters, without internal leading. The face is
// copied unchecked into a field of 32 bytes, so it may have at most 31 characters.
LOGFONTA Font(const char *face, LONG height, LONG weight, BYTE italic) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfItalic = italic;
    strcpy(f.lfFaceName, face);
    return f;
}

// Registers a class with its own brush, icon and menu and opens one visible window of it. Tests
// set PaintBody, call UpdateWindow and read the view's paint log.
class PaintTest : public testwin::ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The resources have to be in place before the icon is loaded and the menu is named by its
        // number.
        SetResources(&TestResources);
        PaintBody = nullptr;
        WNDCLASSA wc{};
        wc.lpfnWndProc = PaintingProc;
        wc.lpszClassName = "TestPainting";
        wc.hbrBackground = CreateSolidBrush(RGB(254, 254, 254));
        wc.hIcon = LoadIconA((HINSTANCE)1, MAKEINTRESOURCEA(1));
        wc.lpszMenuName = MAKEINTRESOURCEA(1);
        ASSERT_NE(RegisterClassA(&wc), 0);
        Background = wc.hbrBackground;
        // Taken after the background brush was made, so that brush is part of the count that tests
        // expect to come back to.
        StartCount = LiveGdiObjectCount();
        Window = CreateWindowExA(0, "TestPainting", "paint", WS_POPUP | WS_VISIBLE, 10, 10, 300,
                                 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Window, nullptr);
        // Drops whatever creating the window has drawn, so a test sees its own painting from the
        // first entry.
        scripted::ClearPaintLog();
    }
    void TearDown() override {
        // The function may hold references to locals of the test that has just ended.
        PaintBody = nullptr;
        ScriptedTest::TearDown();
        DeleteObject(Background);
        SetResources(nullptr);
    }
    // Picks the text entries out of the paint log in drawing order. The result is a copy, so it
    // stays valid when the log is cleared.
    std::vector<scripted::PaintOp> Texts() {
        std::vector<scripted::PaintOp> out;
        for (const auto &op : scripted::PaintLog()) {
            if (op.IsText)
                out.push_back(op);
        }
        return out;
    }
    HWND Window = nullptr;
    HBRUSH Background = nullptr;
    int StartCount = 0;
};

TEST_F(PaintTest, UpdateWindowPaintsTheClassBackgroundFirst) {
    // UpdateWindow calls the window procedure directly; no message loop is needed to get the
    // paint.
    UpdateWindow(Window);
    ASSERT_EQ(LogOf(WM_PAINT).size(), 1u);
    ASSERT_FALSE(scripted::PaintLog().empty());
    // The class background is drawn by BeginPaint, before PaintBody could run, and covers the full
    // 300 by 200 of the window.
    const scripted::PaintOp &first = scripted::PaintLog().front();
    EXPECT_FALSE(first.IsText);
    EXPECT_EQ(first.Colour, RGB(254, 254, 254));
    EXPECT_EQ(first.Rect.right - first.Rect.left, 300);
    EXPECT_EQ(first.Rect.bottom - first.Rect.top, 200);
    EXPECT_EQ(LiveGdiObjectCount(), StartCount); /* the erase brush is gone again */
}

/* Fixed metrics: a 22-pixel font has characters 12 wide and lines 24 high. */
TEST_F(PaintTest, DrawTextPlacesTheTextAsTheFlagsSay) {
    // The expected places follow from the fixed metrics. "abcd" is 4 * 12 = 48 wide, so centred it
    // starts at 20 + 152 / 2 = 96 and right-aligned at 172. A line is 24 high, so centred
    // vertically it starts at 10 + 76 / 2 = 48 and at the bottom at 86.
    struct Case {
        UINT Flags;
        const char *Text;
        LONG Left, Top; /* of the first line in a rectangle 20,10 - 220,110 */
        // One text entry is logged per line drawn, so this is also the size expected of Texts().
        size_t Lines;
    } cases[] = {
        {DT_LEFT, "abcd", 20, 10, 1},
        {DT_CENTER, "abcd", 20 + (200 - 48) / 2, 10, 1},
        {DT_RIGHT, "abcd", 220 - 48, 10, 1},
        /* without DT_SINGLELINE the vertical centring does nothing */
        {DT_CENTER | DT_VCENTER, "abcd", 20 + (200 - 48) / 2, 10, 1},
        {DT_CENTER | DT_VCENTER | DT_SINGLELINE, "abcd", 20 + (200 - 48) / 2, 10 + (100 - 24) / 2,
         1},
        {DT_RIGHT | DT_VCENTER | DT_SINGLELINE, "ab", 220 - 24, 10 + (100 - 24) / 2, 1},
        {DT_BOTTOM | DT_SINGLELINE, "ab", 20, 110 - 24, 1},
        {DT_LEFT, "ab\ncd\nef", 20, 10, 3},
        {DT_SINGLELINE, "ab\ncd", 20, 10, 1},
        {DT_LEFT, "&Open", 20, 10, 1},
    };
    HFONT font = [] {
        LOGFONTA lf = Font("Courier New", -22, FW_BOLD, 1);
        return CreateFontIndirectA(&lf);
    }();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text + std::string(" flags ") + std::to_string(c.Flags));
        scripted::ClearPaintLog();
        PaintBody = [&](HDC dc) {
            // The font goes out of the device context again after drawing, because a selected
            // object cannot be deleted.
            HGDIOBJ old = SelectObject(dc, font);
            RECT r{20, 10, 220, 110};
            DrawTextA(dc, c.Text, -1, &r, c.Flags);
            SelectObject(dc, old);
        };
        // Nothing invalidates the window between the cases, so the loop relies on UpdateWindow
        // painting every time it is called.
        UpdateWindow(Window);
        std::vector<scripted::PaintOp> texts = Texts();
        ASSERT_EQ(texts.size(), c.Lines);
        EXPECT_EQ(texts[0].Rect.left, c.Left);
        EXPECT_EQ(texts[0].Rect.top, c.Top);
        EXPECT_EQ(texts[0].Face, "Courier New");
        EXPECT_EQ(texts[0].PixelHeight, 22);
        EXPECT_EQ(texts[0].Weight, FW_BOLD);
        EXPECT_TRUE(texts[0].Italic);
        if (c.Lines > 1) {
            EXPECT_EQ(texts[1].Rect.top, c.Top + 24);
        }
    }
    // The log still holds the last case, the one at index 9 with the & in its text. A case added
    // after it would break these two checks.
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].Text, std::string(cases[9].Text).substr(1)); /* the & is not shown */
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(LiveGdiObjectCount(), StartCount);
}

TEST_F(PaintTest, CalcRectMeasuresAndDrawsNothing) {
    HFONT font = [] {
        LOGFONTA lf = Font("Courier New", -22, FW_NORMAL, 0);
        return CreateFontIndirectA(&lf);
    }();
    // Larger than the text on purpose: measuring has to shrink it. The widest line, "abc", gives 3
    // * 12 = 36 across, and two lines give 48 down, so the corner moves from 500,500 to 41,53.
    RECT r{5, 5, 500, 500};
    int height = 0;
    PaintBody = [&](HDC dc) {
        HGDIOBJ old = SelectObject(dc, font);
        height = DrawTextA(dc, "abc\nde", -1, &r, DT_CALCRECT);
        SelectObject(dc, old);
    };
    UpdateWindow(Window);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(height, 48);
    EXPECT_EQ(r.right, 5 + 36);
    EXPECT_EQ(r.bottom, 5 + 48);
    DeleteObject(font);
}

TEST_F(PaintTest, TheBackgroundColourReachesTheText) {
    PaintBody = [](HDC dc) {
        RECT r{0, 0, 100, 20};
        DrawTextA(dc, "x", 1, &r, DT_LEFT);
        // SetBkColor gives back the colour it replaces, here the white a new device context starts
        // with. The change counts for what is drawn afterwards, so "x" stays on white and "y"
        // stands on grey.
        EXPECT_EQ(SetBkColor(dc, GetSysColor(COLOR_ACTIVEBORDER)), RGB(255, 255, 255));
        DrawTextA(dc, "y", 1, &r, DT_LEFT);
    };
    UpdateWindow(Window);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0].BackColour, RGB(255, 255, 255));
    EXPECT_EQ(Texts()[1].BackColour, RGB(192, 192, 192));
    for (const scripted::PaintOp &text : Texts()) {
        EXPECT_EQ(text.Colour, RGB(0, 0, 0));
        EXPECT_TRUE(text.Opaque);
    }
}

TEST_F(PaintTest, SystemColoursAreTheClassicOnes) {
    EXPECT_EQ(GetSysColor(COLOR_ACTIVEBORDER), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 0, 128));
    // An index outside the table gives 0 instead of reading past it.
    EXPECT_EQ(GetSysColor(-1), 0u);
    /* A class brush of COLOR_x + 1 paints that system colour. */
    PaintBody = [](HDC dc) {
        RECT r{0, 0, 10, 10};
        // The index travels in the brush handle itself. The added 1 keeps colour 0 apart from a
        // null brush.
        EXPECT_EQ(FillRect(dc, &r, (HBRUSH)(intptr_t)(COLOR_WINDOW + 1)), 1);
    };
    UpdateWindow(Window);
    // The last entry is the FillRect; the class background, 254 in each channel, comes before it.
    EXPECT_EQ(scripted::PaintLog().back().Colour, RGB(255, 255, 255));
}

TEST_F(PaintTest, ObjectsAreCountedUntilDeletedAndASelectedOneStays) {
    HFONT font = [] {
        LOGFONTA lf = Font("Arial", -12, FW_NORMAL, 0);
        return CreateFontIndirectA(&lf);
    }();
    HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
    EXPECT_EQ(LiveGdiObjectCount(), StartCount + 2);
    PaintBody = [font](HDC dc) {
        HGDIOBJ old = SelectObject(dc, font);
        // A device context starts with a font selected, which has to be put back before the new
        // one can go.
        EXPECT_NE(old, nullptr);
        EXPECT_FALSE(DeleteObject(font)); /* still selected */
        EXPECT_EQ(SelectObject(dc, old), font);
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_FALSE(DeleteObject(font)); /* twice is once too many */
    };
    UpdateWindow(Window);
    // Stock objects belong to the system, so deleting one is refused and the count does not
    // change.
    EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_EQ(LiveGdiObjectCount(), StartCount);
}

TEST_F(PaintTest, TheClassMenuAndItsCommands) {
    const MenuTemplate *menu = core::WindowMenu(Window);
    // The same pointer, not a copy: the core works on the template in the resources.
    ASSERT_EQ(menu, &TestMenu);

    EXPECT_TRUE(core::UserChooseMenuCommand(Window, 104));
    EXPECT_FALSE(core::UserChooseMenuCommand(Window, 105)); /* grey */
    EXPECT_FALSE(core::UserChooseMenuCommand(Window, 0));   /* the separator */
    EXPECT_FALSE(core::UserChooseMenuCommand(Window, 999));
    // The three refused choices posted nothing; this is the message of command 104 alone.
    ASSERT_EQ(core::PostedMessageCount(), 1u);
    MSG msg;
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.hwnd, Window);
    EXPECT_EQ(msg.message, (UINT)WM_COMMAND);
    EXPECT_EQ(LOWORD(msg.wParam), 104);
    // A zero in the high word marks a command chosen from a menu, as opposed to a control's
    // notification code.
    EXPECT_EQ(HIWORD(msg.wParam), 0);

    EnableWindow(Window, FALSE); /* as under a modal dialog */
    // Command 101 is neither grey nor a separator; it is refused because the window is disabled.
    EXPECT_FALSE(core::UserChooseMenuCommand(Window, 101));
}

TEST_F(PaintTest, IconsFromTheResourcesAndStockOnes) {
    EXPECT_EQ(core::WindowIcon(Window), TestXpm);
    EXPECT_EQ(LoadIconA((HINSTANCE)1, MAKEINTRESOURCEA(2)), nullptr);
    // A null instance asks for a stock icon, which does not come from the program's resources.
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    SetResources(nullptr);
    // The lookup uses the resources set at the time of the call, so the number that worked in
    // SetUp is now unknown.
    EXPECT_EQ(LoadIconA((HINSTANCE)1, MAKEINTRESOURCEA(1)), nullptr);
}

} // namespace
