/*
** The main window through the scripted view: its class and creation, the
** menu and icon it carries, what WM_PAINT draws and that every font it makes
** is deleted again, the menu commands, the ways to close it, the settings
** written on the way out, the start-up dialog preference and the batch error
** box.
*/
#include "main_window_fixture.h"

#include "app/batch_run.h"
#include "app/startup.h"
#include "common/error_text.h"
#include "params/parameter_files.h"
#include "resources/dialogs.h"
#include "resources/ids.h"
#include "resources/menu.h"

#include "common/version.h"
#include "platform/view.h"
#include "platform/view_interface.h"

#include <cstdio>

namespace main_window_test {
namespace {

// The position comes from the settings set before the window opens, while the size is always
// expected to be 564 by 370. The parent must be null, as the window is a top-level one.
TEST_F(MainWindowTest, WindowHasItsClassTitleFrameAndStoredPosition) {
    state.Settings.WindowLeft = 37;
    state.Settings.WindowTop = 59;
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(core::ClassName(window), "WinSortInp");
    EXPECT_EQ(core::Text(window), "      Tovel v" TOVEL_VERSION);
    // The mask also holds WS_MAXIMIZEBOX and WS_THICKFRAME, which the expected value leaves out.
    // The check therefore fails when a wanted bit is missing and also when the window gains a
    // maximize box or a sizing border.
    EXPECT_EQ(core::Style(window) &
                  (WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
              (DWORD)(WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX));
    core::Geometry g = core::WindowGeometry(window);
    EXPECT_EQ(g.X, 37);
    EXPECT_EQ(g.Y, 59);
    EXPECT_EQ(g.Width, 564);
    EXPECT_EQ(g.Height, 370);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(core::Parent(window), nullptr);
}

TEST_F(MainWindowTest, ClassCarriesMenuOneIconOneAndTheNearWhiteBackground) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    // Menu and icon are compared by address, so the window must use the program's own templates;
    // an equal copy would not pass.
    EXPECT_EQ(core::WindowMenu(window), &MainMenu);
    EXPECT_EQ(core::WindowIcon(window), ProgramIcon.xpm);
    // The colour starts at 0, which differs from the expected value, so a call that reports
    // success without filling it in still fails the test.
    COLORREF colour = 0;
    ASSERT_TRUE(core::BackgroundColour(window, &colour));
    EXPECT_EQ(colour, (COLORREF)0xFEFEFE);
}

// The table is compared item by item with the menu template itself, so no window is opened here.
// Separators are expected to have id 0 and a null text.
TEST_F(MainWindowTest, MenuOneListsItsCommandsBetweenSeparatorsInMenuOrder) {
    struct Item {
        const char *Text;
        UINT Id;
        bool Separator;
    } expected[] = {
        {"&1)  Sort Dialog Screen", 101, false},
        {nullptr, 0, true},
        {"&2)  Set Preferences", 103, false},
        {nullptr, 0, true},
        {"&3)  About", 102, false},
        {nullptr, 0, true},
        {"&4)  Exit", 104, false},
    };
    const ResourceSet *set = ProgramResources();
    ASSERT_EQ(set->menuCount, 1);
    const MenuTemplate *menu = set->menus[0];
    EXPECT_EQ(menu->id, 1);
    EXPECT_STREQ(menu->popupText, "Options");
    // The count is asserted before the loop, since the loop indexes both arrays up to 6.
    ASSERT_EQ(menu->itemCount, 7);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        const MenuItemTemplate &item = menu->items[i];
        EXPECT_EQ((item.flags & MF_SEPARATOR) != 0, expected[i].Separator);
        EXPECT_EQ(item.id, expected[i].Id);
        // A separator's text must be a null pointer; an empty string would fail.
        if (expected[i].Text == nullptr)
            EXPECT_EQ(item.text, nullptr);
        else
            EXPECT_STREQ(item.text, expected[i].Text);
    }
}

TEST_F(MainWindowTest, IconOneIsA32By32PictureInSixteenColours) {
    const ResourceSet *set = ProgramResources();
    ASSERT_EQ(set->iconCount, 1);
    EXPECT_EQ(set->icons[0]->id, 1);
    const char *const *xpm = set->icons[0]->xpm;
    int width = 0, height = 0, colours = 0, chars = 0;
    // The first string of an XPM picture holds width, height, number of colours and characters per
    // pixel. The colour lines follow it, and then the pixel rows.
    ASSERT_EQ(sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars), 4);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_LE(colours, 16);
    // One character per pixel is what lets the code below take the first character of a colour
    // line as its key and expect a row to be as long as the picture is wide.
    EXPECT_EQ(chars, 1);
    /* Every row is 32 pixels of declared colours. */
    std::string declared;
    for (int c = 1; c <= colours; c++)
        declared += xpm[c][0];
    for (int row = 0; row < height; row++) {
        // The rows start after the header and the colour lines: with 16 colours, row 0 is xpm[17]
        // and row 31 is xpm[48].
        const char *line = xpm[1 + colours + row];
        // The length is asserted first, so that the loop over 32 characters cannot read past the
        // end of a short row.
        ASSERT_EQ(strlen(line), 32u) << "row " << row;
        for (int x = 0; x < 32; x++)
            ASSERT_NE(declared.find(line[x]), std::string::npos) << "row " << row << " x " << x;
    }
}

TEST_F(MainWindowTest, PaintDrawsTheThreeLinesInItalicCourierCentredInTheirBoxes) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    // Opening the window may already have painted it. The log is emptied so that it holds the
    // operations of one paint only.
    scripted::ClearPaintLog();
    scripted::PaintNow(window);

    struct Line {
        const char *Text;
        RECT Box;
        int Weight;
    } lines[] = {
        {TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION, {10, 80, 520, 140}, 600},
        {"Stand-Alone File Sort Utility", {6, 140, 510, 180}, 600},
        {TitleLines[2].Text, {10, 180, 480, 220}, 500},
    };
    // The log is split into the three texts, kept in drawing order, and a flag for the background
    // fill.
    std::vector<scripted::PaintOp> texts;
    bool erased = false;
    for (const scripted::PaintOp &op : scripted::PaintLog()) {
        if (op.Window != window)
            continue;
        // A fill counts only while no text has been seen, so a background drawn over the texts
        // would leave the flag false. It must also cover the whole 564 by 370 window.
        if (op.IsText)
            texts.push_back(op);
        else if (texts.empty() && op.Colour == 0xFEFEFE && op.Rect.left <= 0 && op.Rect.top <= 0 &&
                 op.Rect.right >= 564 && op.Rect.bottom >= 370)
            erased = true;
    }
    EXPECT_TRUE(erased) << "the background is filled near-white before the texts";
    ASSERT_EQ(texts.size(), 3u);
    // The start value is larger than the heights expected here, so the first line passes; after
    // that each line must be smaller than the one above it.
    int previousHeight = 1000;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(lines[i].Text);
        const scripted::PaintOp &op = texts[i];
        EXPECT_EQ(op.Text, lines[i].Text);
        EXPECT_EQ(op.Face, "Courier New");
        EXPECT_TRUE(op.Italic);
        EXPECT_EQ(op.Weight, lines[i].Weight);
        EXPECT_LT(op.PixelHeight, previousHeight);
        previousHeight = op.PixelHeight;
        /* Centred across the box's width, at the top of the box (no single
        ** line flag, so the vertical centring does nothing). */
        EXPECT_EQ(op.Rect.top, lines[i].Box.top);
        EXPECT_GE(op.Rect.left, lines[i].Box.left);
        EXPECT_LE(op.Rect.right, lines[i].Box.right);
        int leftGap = op.Rect.left - lines[i].Box.left;
        int rightGap = lines[i].Box.right - op.Rect.right;
        // An odd remainder cannot be halved evenly. In the first box, 510 wide, a text of 301
        // pixels leaves 209, which splits into 104 and 105, so a difference of 1 is allowed.
        EXPECT_LE(abs(leftGap - rightGap), 1);
        EXPECT_GT(op.Rect.right - op.Rect.left, 0);
    }
    /* The third line fits its box. */
    EXPECT_GT(texts[2].Rect.left, lines[2].Box.left);
}

TEST_F(MainWindowTest, EveryRepaintDeletesEveryFontItMade) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    // The baseline is taken after the window is open, so objects it keeps for its lifetime are
    // included and only what a repaint leaves behind shows up.
    int before = LiveGdiObjectCount();
    for (int i = 0; i < 5; i++) {
        scripted::ClearPaintLog();
        // InvalidateRect marks the whole window for painting, and UpdateWindow then sends WM_PAINT
        // directly, so the paint is finished before the count is read.
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        EXPECT_EQ(LiveGdiObjectCount(), before) << "after repaint " << i;
        size_t texts = 0;
        for (const scripted::PaintOp &op : scripted::PaintLog())
            texts += op.IsText && op.Window == window;
        // An unchanged object count would prove nothing if no paint had run, so the three texts
        // must have been drawn in each round.
        EXPECT_EQ(texts, 3u) << "repaint " << i;
    }
    /* Covering and uncovering: a minimise and a restore paint again. */
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_RESTORE);
    UpdateWindow(window);
    EXPECT_EQ(LiveGdiObjectCount(), before);
}

TEST_F(MainWindowTest, TitleFontIsItalicBoldCourierNew) {
    // The structure is handed over uninitialised, so PrepareTitleFont has to set each of its
    // fields; one it skipped would hold a random value.
    LOGFONTA TitleFont;
    PrepareTitleFont(TitleFont);
    // The sign matters: a positive lfHeight asks for a cell height, a negative one for a character
    // height.
    EXPECT_EQ(TitleFont.lfHeight, 48);
    EXPECT_EQ(TitleFont.lfWidth, 0);
    EXPECT_EQ(TitleFont.lfEscapement, 0);
    EXPECT_EQ(TitleFont.lfOrientation, 0);
    EXPECT_EQ(TitleFont.lfWeight, 700);
    EXPECT_EQ(TitleFont.lfItalic, 1);
    EXPECT_EQ(TitleFont.lfUnderline, 0);
    EXPECT_EQ(TitleFont.lfStrikeOut, 0);
    EXPECT_EQ(TitleFont.lfCharSet, 0);
    EXPECT_EQ(TitleFont.lfOutPrecision, 0);
    EXPECT_EQ(TitleFont.lfClipPrecision, 0);
    EXPECT_EQ(TitleFont.lfQuality, 2);
    EXPECT_EQ(TitleFont.lfPitchAndFamily, 0x30);
    EXPECT_STREQ(TitleFont.lfFaceName, "Courier New");
}

TEST_F(MainWindowTest, AboutShowsTheProgramAndItsVersion) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    scripted::ClearBoxes();
    // SendMessageA returns only after the command has been handled, so the box is already recorded
    // on the next line.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    const scripted::ShownBox &box = scripted::Boxes()[0];
    EXPECT_EQ(box.Title, " ABOUT");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(box.Text.rfind(TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION, 0), 0u) << box.Text;
    EXPECT_GT(box.Text.size(), strlen(TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION))
        << "a credits text follows";
    EXPECT_EQ(box.Owner, window);
    EXPECT_EQ(box.Type & MB_TYPEMASK, (UINT)MB_OK);
    EXPECT_TRUE(IsWindow(window));
}

/* Resources without the dialog templates: the dialogs cannot be created. */
const MenuTemplate *const OnlyMenu[] = {&MainMenu};
const IconTemplate *const OnlyIcon[] = {&ProgramIcon};
// The menu and icon stay in the set, so the main window can still be built as usual; only the
// dialog list is empty.
const ResourceSet NoDialogs = {nullptr, 0, OnlyMenu, 1, OnlyIcon, 1};

TEST_F(MainWindowTest, ADialogThatCannotBeCreatedIsReportedAndTheWindowStays) {
    // The reduced set is put in place before the window opens, so both commands below meet it.
    SetResources(&NoDialogs);
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        WORD Command;
        const char *Text;
    } cases[] = {
        {CMD_SORT_DIALOG, "Could Not Create Sort Dialog!"},
        {CMD_PREFERENCES, "Could Not Create Pref Dialog!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Command);
        // The boxes are cleared for each command, so the count of one below belongs to this
        // command alone.
        scripted::ClearBoxes();
        EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(c.Command, 0), 0), 0);
        ASSERT_EQ(scripted::Boxes().size(), 1u);
        EXPECT_EQ(scripted::Boxes()[0].Title, "  * * ERROR * *");
        EXPECT_EQ(scripted::Boxes()[0].Text, c.Text);
        EXPECT_EQ(scripted::Boxes()[0].Owner, window);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_TRUE(core::OpenDialogs().empty());
    }
}

TEST_F(MainWindowTest, MenuCommandsOpenTheirDialogsOwnedByTheMainWindow) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        UINT Command;
        int Dialog;
    } cases[] = {{CMD_SORT_DIALOG, IDD_SORT_PARAMETERS}, {CMD_PREFERENCES, IDD_PREFERENCES}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Command);
        scripted::ClearBoxes();
        std::string caption;
        HWND owner = nullptr;
        // This only queues the choice. The queued actions run later, while the message loop below
        // is waiting for messages.
        scripted::ChooseMenuCommand(c.Command);
        // This action runs while the dialog is open, the only time its caption and owner can be
        // read. They are stored outside the lambda and checked after the loop.
        scripted::Do([&] {
            std::vector<HWND> open = core::OpenDialogs();
            // A failed ASSERT here leaves only the lambda. The caption then stays empty and the
            // owner null, so the checks after the loop fail as well.
            ASSERT_EQ(open.size(), 1u);
            caption = core::Text(open[0]);
            owner = core::Owner(open[0]);
        });
        scripted::PressEscape();
        /* Done in the Preferences dialog asks for the Sort dialog: leave it too. */
        if (c.Command == CMD_PREFERENCES)
            scripted::PressEscape();
        scripted::ChooseMenuCommand(CMD_ABOUT); /* a marker: the loop is back in the window */
        MSG msg;
        // The window stays open for the next case, so no WM_QUIT ends this loop. It stops when the
        // script has run out of actions.
        while (scripted::PendingActions() > 0 && GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        const DialogTemplate *expected =
            c.Dialog == IDD_SORT_PARAMETERS ? &SortParameterDialog : &PreferencesDialog;
        EXPECT_EQ(caption, expected->caption);
        EXPECT_EQ(owner, window);
        EXPECT_TRUE(core::OpenDialogs().empty());
        EXPECT_TRUE(BoxesTitled("  * * ERROR * *").empty());
        EXPECT_EQ(BoxesTitled(" ABOUT").size(), 1u);
    }
}

TEST_F(MainWindowTest, UnknownCommandsDoNothing) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    MSG pending;
    // Messages left from opening the window are taken out and dropped, so the count of zero at the
    // end speaks of the commands alone.
    while (core::PostedMessageCount() > 0 && GetMessageA(&pending, nullptr, 0, 0) > 0) {
    }
    scripted::ClearBoxes();
    // 100 and 105 lie just outside the menu's ids 101 to 104, and 0 and 0xFFFF are the ends of the
    // WORD range.
    for (WORD command : {(WORD)0, (WORD)100, (WORD)105, (WORD)110, (WORD)0xFFFF}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(command, 0), 0), 0);
    }
    EXPECT_TRUE(scripted::Boxes().empty());
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(core::OpenDialogs().empty());
    EXPECT_EQ(core::PostedMessageCount(), 0u);
}

TEST_F(MainWindowTest, ExitAndCloseBothDestroyTheWindowAndEndTheLoop) {
    struct Case {
        const char *Name;
        UINT Message;
        WPARAM WParam;
    } cases[] = {
        {"Exit", WM_COMMAND, MAKEWPARAM(CMD_EXIT, 0)},
        {"WM_CLOSE", WM_CLOSE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        scripted::Use();
        scripted::SetUnscriptedHandler(FailUnscripted);
        // Each case destroys its window, so each one opens its own.
        HWND window = OpenMainWindow();
        ASSERT_NE(window, nullptr);
        MSG msg;
        // The queue is emptied first; otherwise messages from opening the window would be counted
        // in dispatched.
        while (core::PostedMessageCount() > 0 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        }
        // The message is posted and not sent, so that it passes through the loop whose end is
        // being tested.
        PostMessageA(window, c.Message, c.WParam, 0);
        int dispatched = 0;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
            dispatched++;
        }
        // GetMessageA returns 0 for WM_QUIT but still fills in msg, so the quit message and its
        // exit code can be read after the loop.
        EXPECT_EQ(msg.message, (UINT)WM_QUIT);
        EXPECT_EQ(msg.wParam, 0u);
        // The posted message is the only one dispatched: destroying the window and asking for the
        // quit both happen while it is handled.
        EXPECT_EQ(dispatched, 1);
        EXPECT_FALSE(IsWindow(window));
    }
}

TEST_F(MainWindowTest, TheMenuItselfReachesTheCommands) {
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    scripted::ClearBoxes();
    // Both choices are queued before the loop starts and run in order. About has to come first,
    // since Exit ends the loop.
    scripted::ChooseMenuCommand(CMD_ABOUT);
    scripted::ChooseMenuCommand(CMD_EXIT);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    EXPECT_EQ(BoxesTitled(" ABOUT").size(), 1u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(scripted::PendingActions(), 0u);
}

/* Every way out writes the settings when they changed or the window was
** moved (its new place is kept), and writes nothing otherwise. */
TEST_F(MainWindowTest, SettingsAreWrittenOnEveryWayOutWhenChangedOrMoved) {
    // Destroys tells what is left afterwards: the first two ways destroy the window, while
    // WM_ENDSESSION saves and leaves it standing.
    struct Way {
        const char *Name;
        UINT Message;
        WPARAM WParam;
        bool Destroys;
    } ways[] = {{"Exit", WM_COMMAND, MAKEWPARAM(CMD_EXIT, 0), true},
                {"the close of the frame or Alt+F4", WM_CLOSE, 0, true},
                {"the end of the session", WM_ENDSESSION, TRUE, false}};
    // Only a change flag of exactly 1 counts as changed; 2 without a move writes nothing. A move
    // alone is enough, even with the flag at 0.
    struct Case {
        int Changed;
        bool Moved;
        bool Written;
    } cases[] = {
        {0, false, false}, {2, false, false}, {1, false, true}, {0, true, true}, {1, true, true}};
    for (const Way &way : ways) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", changed " + std::to_string(c.Changed) +
                         (c.Moved ? ", moved" : ""));
            // The file of the previous case is removed, so that finding one afterwards means this
            // case wrote it.
            std::filesystem::remove(Path("Tovel.ini"));
            scripted::Use();
            scripted::SetUnscriptedHandler(FailUnscripted);
            state.Settings.WindowLeft = 15;
            state.Settings.WindowTop = 25;
            HWND window = OpenMainWindow();
            ASSERT_NE(window, nullptr);
            // In the cases without a move the target is the stored place, 15 and 25, so the
            // SetWindowPos call below leaves the window where it was.
            int left = c.Moved ? 140 : 15, top = c.Moved ? 90 : 25;
            SetWindowPos(window, HWND_NOTOPMOST, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            // The flag is set after opening and moving, so the way out sees exactly the value from
            // the table.
            state.SettingsChanged = c.Changed;
            SendMessageA(window, way.Message, way.WParam, 0);
            EXPECT_EQ(IsWindow(window), way.Destroys ? FALSE : TRUE);
            EXPECT_EQ(Exists("Tovel.ini"), c.Written);
            if (c.Written) {
                std::string bytes = ReadFile("Tovel.ini");
                // The size is asserted before the bytes are copied into the record and read as
                // fields.
                ASSERT_EQ(bytes.size(), 302u);
                SettingsRecord stored;
                memcpy(&stored, bytes.data(), sizeof stored);
                EXPECT_EQ(memcmp(stored.Magic, "tvp", 4), 0);
                /* The window's place when the program ended. */
                EXPECT_EQ(+stored.WindowLeft, left);
                // The unary plus makes a plain value of the field, so that EXPECT_EQ does not bind
                // a reference to the field itself.
                EXPECT_EQ(+stored.WindowTop, top);
                // Right and bottom follow from the fixed size: a window moved to 140, 90 is stored
                // with 704 and 460, one left at 15, 25 with 579 and 395.
                EXPECT_EQ(+stored.WindowRight, left + 564);
                EXPECT_EQ(+stored.WindowBottom, top + 370);
            }
            if (IsWindow(window)) {
                /* Once saved, the way out that follows has nothing new to write. */
                std::filesystem::remove(Path("Tovel.ini"));
                DestroyWindow(window);
                EXPECT_FALSE(Exists("Tovel.ini"));
            }
            MSG msg;
            // What the closed window left in the queue is taken out, so the next case does not
            // start with it.
            while (core::PostedMessageCount() > 0 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            }
        }
    }
}

// The command is posted only when the preference is exactly 1, the batch mode is 0 and the batch
// error code is 0. The third row shows that a preference of 2 does not count as set.
TEST_F(MainWindowTest, StartUpDialogIsAskedForOnlyOutsideABatchRun) {
    struct Case {
        int Preference, Mode, Code, Result;
        bool Posted;
    } cases[] = {
        {1, 0, 0, 0, true},  {0, 0, 0, 0, false}, {2, 0, 0, 0, false},
        {1, 1, 0, 1, false}, {1, 0, 3, 0, false}, {1, 1, 4, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Preference << " " << c.Mode << " " << c.Code);
        scripted::Use();
        scripted::SetUnscriptedHandler(FailUnscripted);
        state.Settings.SortDialogOnStartup = c.Preference;
        state.BatchMode = c.Mode;
        state.BatchErrorCode = c.Code;
        state.BatchResult = c.Result;
        HWND window = OpenMainWindow();
        ASSERT_NE(window, nullptr);
        MSG msg;
        bool posted = false;
        // The messages are read but not dispatched, so the posted command can be seen without
        // opening the Sort dialog.
        while (core::PostedMessageCount() > 0 && GetMessageA(&msg, nullptr, 0, 0) > 0)
            if (msg.hwnd == window && msg.message == WM_COMMAND &&
                LOWORD(msg.wParam) == CMD_SORT_DIALOG)
                posted = true;
        EXPECT_EQ(posted, c.Posted);
        EXPECT_TRUE(core::OpenDialogs().empty()) << "nothing opens before the loop runs";
    }
}

TEST_F(MainWindowTest, BatchErrorBoxIsShownOnceFromTheWindowsCreation) {
    state.BatchMode = 1;
    state.BatchResult = 1;
    state.BatchErrorCode = 4;
    ClearErrorText(state.ErrorText);
    AppendErrorPlain(state.ErrorText, "sales.spt\n\n Invalid Sort Parameter Table pointer!\n");
    // The class must exist before CreateMainWindow runs. It is registered here by hand because the
    // watching view has to be put in place between the two steps.
    ASSERT_NE(RegisterMainClass(nullptr), 0);
    HWND created = nullptr;
    // This starts as true, the opposite of what is expected, so the check passes only if the box
    // was shown and stored its own answer.
    bool visibleAtBox = true;
    /* The box comes while CreateWindowExA runs: the window is not shown yet. */
    struct Watch : public View {
        // The view that was current before still does the work, so the box is recorded in the
        // script's list as usual.
        View *Inner;
        HWND *Owner;
        bool *Visible;
        ViewKind Kind() const override { return Inner->Kind(); }
        bool CanCreateWindows() const override { return true; }
        int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override {
            *Owner = owner;
            *Visible = IsWindowVisible(owner) != 0;
            // Owner and visibility are noted before the call is passed on, as they describe the
            // moment the box appears.
            return Inner->ShowMessageBox(owner, text, caption, type);
        }
        bool WaitForPostedMessage() override { return false; }
    } watch;
    watch.Inner = CurrentView();
    watch.Owner = &created;
    watch.Visible = &visibleAtBox;
    SetCurrentView(&watch);
    int made = CreateMainWindow(state, nullptr, SW_SHOWNORMAL);
    // The scripted view is put back before the first ASSERT. A failed ASSERT leaves the function,
    // and the current view must not point to a local object that is gone.
    UseView(ViewKind::Scripted);
    ASSERT_EQ(made, 1);
    std::vector<scripted::ShownBox> boxes =
        BoxesTitled("* * Tovel15 - Batch Command Line Error * *");
    ASSERT_EQ(boxes.size(), 1u);
    const scripted::ShownBox &box = boxes[0];
    EXPECT_EQ(box.Text, "sales.spt\n\n Invalid Sort Parameter Table pointer!\n");
    EXPECT_EQ(box.Type & MB_TYPEMASK, (UINT)MB_OK);
    EXPECT_NE(created, nullptr);
    EXPECT_FALSE(visibleAtBox);
    // Mode and result are both cleared once the box has been shown, which ends the batch state for
    // the messages that follow.
    EXPECT_EQ(state.BatchMode, 0);
    EXPECT_EQ(state.BatchResult, 0);
}

TEST_F(MainWindowTest, BatchErrorBoxIsNotShownAgainByLaterMessages) {
    state.BatchMode = 1;
    state.BatchResult = 1;
    ClearErrorText(state.ErrorText);
    AppendErrorPlain(state.ErrorText, "x\n\n Invalid Command Line Parameter! (Bad File Name?)\n");
    HWND window = OpenMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(BoxesTitled(BatchErrorTitle).size(), 1u);
    // A paint, a known command and an unknown one are sent in turn. Counting by title keeps the
    // About box out of the result.
    scripted::PaintNow(window);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(105, 0), 0);
    EXPECT_EQ(BoxesTitled(BatchErrorTitle).size(), 1u);
}

TEST_F(MainWindowTest, ClearParametersEmptiesTheWorkingSetButKeepsCountAndStatistics) {
    strcpy(state.CurrentParameters.InputPath, "in.dat");
    strcpy(state.CurrentParameters.OutputPath, "out.dat");
    state.CurrentParameters.RecordLength = 80;
    state.CurrentParameters.KeyCount = 3;
    state.CurrentParameters.StatisticsOn = 1;
    // All keys are filled, not just the three that KeyCount names, so a clear that stopped at the
    // count would be noticed.
    for (KeySpec &key : state.CurrentParameters.Keys)
        key = KeySpec{5, 6, 'u', 'd'};
    ClearParameters(state);
    EXPECT_EQ(state.CurrentParameters.RecordLength, 0);
    // The loop checks the whole array and not only the first character, so bytes of the old path
    // left behind the terminator fail the test.
    for (char c : state.CurrentParameters.InputPath)
        ASSERT_EQ(c, '\0');
    for (char c : state.CurrentParameters.OutputPath)
        ASSERT_EQ(c, '\0');
    for (const KeySpec &key : state.CurrentParameters.Keys) {
        EXPECT_EQ(+key.Position, 0);
        EXPECT_EQ(+key.Length, 0);
        // An empty key has blanks for type and sequence, while its position and length are zero.
        EXPECT_EQ(key.Type, ' ');
        EXPECT_EQ(key.Sequence, ' ');
    }
    EXPECT_EQ(state.CurrentParameters.KeyCount, 3);
    EXPECT_EQ(state.CurrentParameters.StatisticsOn, 1);
}

} // namespace
} // namespace main_window_test
