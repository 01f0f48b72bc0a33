/*
** Windows in the core's table: creation through a registered class and its
** WM_CREATE, destruction with WM_DESTROY and the children, focus,
** visibility and minimising, geometry in screen coordinates, and handles
** that are NULL, stale or made up.
*/
#include "test_windows.h"

#include "platform/view.h"

#include <cstring>

using testwin::ScriptedTest;

namespace {

class WindowsTest : public ScriptedTest {};

/* WM_CREATE's argument as the procedure saw it, copied while it was valid. */
struct SeenCreate {
    // Counted rather than flagged, so that a second WM_CREATE for the same window would show.
    int Count = 0;
    int X = 0, Y = 0, Cx = 0, Cy = 0;
    LONG Style = 0;
    void *Param = nullptr;
    std::string Name;
    std::string Class;
    HWND Parent = nullptr;
    // True only if the handle was already valid inside WM_CREATE and a call that changes the
    // window succeeded there as well.
    bool InTableDuringCreate = false;
} Seen;

// A window procedure carries no object of its own, so it writes to the file-wide Seen, which the
// test must reset before creating the window. Returning 0 lets the creation go on; other messages
// go to the logging procedure.
LRESULT RecordingCreateProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const CREATESTRUCTA *cs = (const CREATESTRUCTA *)lParam;
        Seen.Count++;
        Seen.X = cs->x;
        Seen.Y = cs->y;
        Seen.Cx = cs->cx;
        Seen.Cy = cs->cy;
        Seen.Style = cs->style;
        Seen.Param = cs->lpCreateParams;
        Seen.Name = cs->lpszName;
        Seen.Class = cs->lpszClass;
        Seen.Parent = cs->hwndParent;
        /* The window is usable while it is being created. */
        Seen.InTableDuringCreate = IsWindow(window) && SetWindowTextA(window, "renamed");
        return 0;
    }
    return testwin::LoggingProc(window, message, wParam, lParam);
}

LRESULT RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExA returns null for a refused window, so this log entry is the only way the
    // test learns its handle. It is written before the refusal for that reason.
    testwin::Log().push_back({window, message, wParam, lParam});
    if (message == WM_CREATE) {
        /* A child made before the refusal must go with the window. */
        CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 1, 1, window, (HMENU)5, nullptr, nullptr);
        return -1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The class is registered as "WinSortInp" and created as "winsortinp": the lookup ignores case,
// while both the create structure and core::ClassName give the spelling used at creation.
TEST_F(WindowsTest, RegisteredClassReceivesWmCreate) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingCreateProc;
    wc.lpszClassName = "WinSortInp";
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0) << "a class name can be registered once";
    Seen = SeenCreate{};
    // Only the address matters: it must reach WM_CREATE unchanged as lpCreateParams.
    int token = 0;
    HWND w = CreateWindowExA(0, "winsortinp", "      Tovel title",
                             WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX, 224, 184, 564, 370, nullptr,
                             nullptr, nullptr, &token);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Seen.Count, 1);
    EXPECT_EQ(Seen.X, 224);
    EXPECT_EQ(Seen.Y, 184);
    EXPECT_EQ(Seen.Cx, 564);
    EXPECT_EQ(Seen.Cy, 370);
    EXPECT_EQ((DWORD)Seen.Style, (DWORD)(WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(Seen.Param, &token);
    EXPECT_EQ(Seen.Name, "      Tovel title");
    EXPECT_EQ(Seen.Class, "winsortinp");
    EXPECT_EQ(Seen.Parent, nullptr);
    EXPECT_TRUE(Seen.InTableDuringCreate);
    // The rename made inside WM_CREATE holds, so the title passed to the creation must be stored
    // before the message is sent, not after it.
    EXPECT_EQ(core::Text(w), "renamed");
    EXPECT_EQ(core::ClassName(w), "winsortinp");
}

TEST_F(WindowsTest, CreateFailsForUnknownClassesAndBadParents) {
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(
        CreateWindowExA(0, nullptr, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    /* A child needs a parent that exists. */
    EXPECT_EQ(Control(nullptr, "EDIT", 1), nullptr);
    // The parent is created and then destroyed to obtain a handle that was once valid, a different
    // case from the null parent above.
    HWND top = TopLevel();
    DestroyWindow(top);
    EXPECT_EQ(Control(top, "EDIT", 1), nullptr);
    EXPECT_TRUE(core::TopLevelWindows().empty());
    WNDCLASSA wc{};
    wc.lpszClassName = "NoProc";
    // Each registration fails for one reason only: this one has a free name but no procedure, the
    // next has a procedure but a name that is taken. "Button" also differs in case from the
    // "BUTTON" used to create controls.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    wc.lpszClassName = "Button";
    wc.lpfnWndProc = testwin::LoggingProc;
    EXPECT_EQ(RegisterClassA(&wc), 0) << "built-in names are taken";
}

TEST_F(WindowsTest, WmCreateResultMinusOneFailsCreation) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RefusingProc;
    wc.lpszClassName = "Refusing";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND w = CreateWindowExA(0, "Refusing", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    EXPECT_EQ(w, nullptr);
    ASSERT_FALSE(testwin::LogOf(WM_CREATE).empty());
    // The handle comes from the log because the call itself returned null. The refused window must
    // be out of the table and have had exactly one WM_DESTROY, as if it had been destroyed in the
    // ordinary way.
    HWND refused = testwin::LogOf(WM_CREATE)[0].Window;
    EXPECT_FALSE(IsWindow(refused));
    EXPECT_EQ(testwin::LogOf(WM_DESTROY).size(), 1u);
    EXPECT_TRUE(core::TopLevelWindows().empty());
}

/* Destruction order: the log keeps WM_DESTROY per window, together with
** whether the window's children were still there at that moment. */
std::vector<std::pair<HWND, size_t>> DestroyOrder;

// Counts the direct children at the moment of the message, which tells whether the parent is told
// before or after they go. Windows of other classes, such as the EDIT below, leave no entry.
LRESULT DestroyRecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY)
        DestroyOrder.push_back({window, core::Children(window).size()});
    return DefWindowProcA(window, message, wParam, lParam);
}

// The tree is top with panel and edit, and panel with inner. Four windows go but only three use
// the recording class, so the log reads top with 2 children, panel with 1, inner with 0.
TEST_F(WindowsTest, DestroyWindowSendsWmDestroyAndTakesTheChildren) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DestroyRecordingProc;
    wc.lpszClassName = "DestroyRecording";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND top = CreateWindowExA(0, "DestroyRecording", "", WS_POPUP, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    HWND panel = CreateWindowExA(0, "DestroyRecording", "", WS_CHILD, 0, 0, 50, 50, top, (HMENU)1,
                                 nullptr, nullptr);
    HWND inner = CreateWindowExA(0, "DestroyRecording", "", WS_CHILD, 0, 0, 5, 5, panel, (HMENU)2,
                                 nullptr, nullptr);
    HWND edit = Control(top, "EDIT", 3);
    HWND other = TopLevel();
    ASSERT_TRUE(top && panel && inner && edit && other);
    // The focus sits on a descendant, not on the window being destroyed, so the destruction has to
    // clear it for every window it takes along.
    SetFocus(edit);
    DestroyOrder.clear();

    EXPECT_TRUE(DestroyWindow(top));
    /* The parent hears of it first, while its children still exist. */
    ASSERT_EQ(DestroyOrder.size(), 3u);
    EXPECT_EQ(DestroyOrder[0], std::make_pair(top, (size_t)2));
    EXPECT_EQ(DestroyOrder[1], std::make_pair(panel, (size_t)1));
    EXPECT_EQ(DestroyOrder[2], std::make_pair(inner, (size_t)0));
    for (HWND gone : {top, panel, inner, edit})
        EXPECT_FALSE(IsWindow(gone));
    EXPECT_TRUE(IsWindow(other));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(DestroyWindow(top)) << "a second destroy fails cleanly";
}

TEST_F(WindowsTest, DestroyingAChildLeavesTheParent) {
    HWND top = TopLevel();
    HWND a = Control(top, "EDIT", 1);
    HWND b = Control(top, "EDIT", 2);
    EXPECT_TRUE(DestroyWindow(a));
    // Comparing the whole list shows both that the destroyed control has left it and that its
    // sibling has stayed.
    EXPECT_EQ(core::Children(top), std::vector<HWND>{b});
    EXPECT_EQ(GetDlgItem(top, 1), nullptr);
    EXPECT_EQ(GetDlgItem(top, 2), b);
}

TEST_F(WindowsTest, WmCloseDestroysThroughDefWindowProc) {
    HWND top = TopLevel();
    SendMessageA(top, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(top));
    // One WM_DESTROY shows that closing goes through the ordinary destruction instead of merely
    // dropping the window from the table.
    EXPECT_EQ(testwin::LogOf(WM_DESTROY).size(), 1u);
}

// For a WS_POPUP window the parent argument names an owner. GetParent reports that owner, while
// core::Parent is null because the dialog is no child.
TEST_F(WindowsTest, OwnedPopupGoesWithItsOwner) {
    HWND main = TopLevel();
    HWND dialog = CreateWindowExA(0, testwin::LoggingClass, "dialog", WS_POPUP, 5, 5, 10, 10, main,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParent(dialog), main);
    EXPECT_EQ(core::Parent(dialog), nullptr);
    DestroyWindow(main);
    EXPECT_FALSE(IsWindow(dialog));
    auto destroys = testwin::LogOf(WM_DESTROY);
    ASSERT_EQ(destroys.size(), 2u);
    // An owned popup gets its WM_DESTROY before its owner does, whereas a child gets it after its
    // parent.
    EXPECT_EQ(destroys[0].Window, dialog);
}

TEST_F(WindowsTest, ControlIdentifiersAndParents) {
    HWND top = TopLevel();
    HWND list = Control(top, "LISTBOX", 52);
    EXPECT_EQ(GetDlgItem(top, 52), list);
    // For a child window the HMENU argument of the creation carries the control's identifier; a
    // top-level window, checked below, answers 0.
    EXPECT_EQ(core::ControlId(list), 52);
    EXPECT_EQ(GetParent(list), top);
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(core::ControlId(top), 0);
    /* Only direct children count, as in Windows. */
    HWND panel = Control(top, testwin::LoggingClass, 60);
    // This control is a grandchild of the top window, so a lookup of 61 from there must find
    // nothing.
    Control(panel, "EDIT", 61);
    EXPECT_EQ(GetDlgItem(top, 61), nullptr);
}

// SetFocus returns the window that had the focus, and null both when there was none and when the
// call fails. That is why GetFocus is asked after each step.
TEST_F(WindowsTest, FocusMovesAndReportsThePrevious) {
    HWND top = TopLevel();
    HWND a = Control(top, testwin::LoggingClass, 1);
    HWND b = Control(top, "EDIT", 2);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), a);
    // Clearing here leaves only the messages of the move from a to b. The focus starts on a
    // control of the logging class because its WM_KILLFOCUS can then be seen in the log.
    testwin::Log().clear();
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    auto kills = testwin::LogOf(WM_KILLFOCUS);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].Window, a);
    // The wParam of WM_KILLFOCUS names the window that receives the focus, not the one that loses
    // it.
    EXPECT_EQ((HWND)kills[0].WParam, b);
    /* A bad handle changes nothing. */
    EXPECT_EQ(SetFocus((HWND)(intptr_t)0x1234), nullptr);
    EXPECT_EQ(GetFocus(), b);
    /* Disabling the focused control takes the focus away. */
    EnableWindow(b, FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(SetFocus(a), nullptr);
    // Null is a valid request that removes the focus from every window, and the previous holder is
    // still returned.
    EXPECT_EQ(SetFocus(nullptr), a);
    EXPECT_EQ(GetFocus(), nullptr);
}

// The result of EnableWindow tells whether the window was disabled before, not whether the call
// succeeded: enabling a disabled button gives true, and disabling it again gives false.
TEST_F(WindowsTest, EnableWindowReportsThePreviousState) {
    HWND top = TopLevel();
    HWND b = Control(top, "BUTTON", 1, WS_DISABLED);
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_TRUE(EnableWindow(b, TRUE)) << "it was disabled";
    EXPECT_TRUE(IsWindowEnabled(b));
    EXPECT_FALSE(EnableWindow(b, FALSE)) << "it was enabled";
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_FALSE(core::Enabled(b));
}

// ShowWindow returns the visibility before the call, so the first show answers false and the
// minimising one true. Minimised and visible are kept apart: a minimised window still counts as
// visible, and only SW_RESTORE ends the minimised state here.
TEST_F(WindowsTest, VisibilityMinimiseAndRestore) {
    HWND main = TopLevel(0, 0, 100, 100, WS_DLGFRAME);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_FALSE(ShowWindow(main, SW_SHOWNORMAL)) << "it was hidden";
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(core::Minimized(main));

    EXPECT_TRUE(ShowWindow(main, SW_SHOWMINNOACTIVE));
    EXPECT_TRUE(core::Minimized(main));
    EXPECT_TRUE(IsWindowVisible(main));
    ShowWindow(main, SW_SHOWNA);
    EXPECT_TRUE(core::Minimized(main)) << "showing keeps the window minimised";
    ShowWindow(main, SW_RESTORE);
    EXPECT_FALSE(core::Minimized(main));
    EXPECT_TRUE(IsWindowVisible(main));

    ShowWindow(main, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(main));

    /* A child shows only while its parent does. */
    HWND child = Control(main, "STATIC", 1);
    // The main window is hidden at this point. core::Visible gives the child's own flag, while
    // IsWindowVisible also requires the parent to be shown, so the two disagree until the parent
    // is shown again.
    EXPECT_TRUE(core::Visible(child));
    EXPECT_FALSE(IsWindowVisible(child));
    ShowWindow(main, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(child));
    ShowWindow(child, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child));
}

TEST_F(WindowsTest, WsVisibleTakesEffectAfterWmCreate) {
    HWND top = TopLevel(0, 0, 10, 10, WS_POPUP | WS_VISIBLE);
    EXPECT_TRUE(IsWindowVisible(top));
    // The style bit and the visible state have to agree, since code may ask for either.
    EXPECT_TRUE(core::Style(top) & WS_VISIBLE);
}

// Each child's position is relative to its parent, and the offsets add up with nothing added for a
// frame or caption. Panel: 224+10=234 and 184+20=204, then 200 by 100 gives 434 and 304. Edit:
// 234+3=237 and 204+4=208, then 50 by 12 gives 287 and 220.
TEST_F(WindowsTest, ChildRectanglesAreInScreenCoordinates) {
    HWND main = TopLevel(224, 184, 564, 370);
    HWND panel = Control(main, testwin::LoggingClass, 1, 0, "", 10, 20, 200, 100);
    HWND edit = Control(panel, "EDIT", 2, 0, "", 3, 4, 50, 12);
    struct {
        HWND Window;
        RECT Expected;
    } cases[] = {
        {main, {224, 184, 788, 554}},
        {panel, {234, 204, 434, 304}},
        {edit, {237, 208, 287, 220}},
    };
    for (const auto &c : cases) {
        RECT r{};
        ASSERT_TRUE(GetWindowRect(c.Window, &r));
        EXPECT_EQ(r.left, c.Expected.left);
        EXPECT_EQ(r.top, c.Expected.top);
        EXPECT_EQ(r.right, c.Expected.right);
        EXPECT_EQ(r.bottom, c.Expected.bottom);
    }
    /* Moving the parent moves the children on the screen. */
    SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(edit, &r);
    // With the main window at 0,0 only the two inner offsets remain: 10+3=13 across and 20+4=24
    // down.
    EXPECT_EQ(r.left, 13);
    EXPECT_EQ(r.top, 24);
    GetWindowRect(main, &r);
    EXPECT_EQ(r.right, 564) << "SWP_NOSIZE keeps the size";
    EXPECT_EQ(r.bottom, 370);
    EXPECT_FALSE(GetWindowRect(main, nullptr));
}

// The steps act on one window, so each expected row builds on the row before it. The first changes
// only the size, from 30 by 40 to 300 by 400; the second only moves it to 1,2; the rest keep that
// geometry while the visibility goes on, stays on with no flag set, and goes off.
TEST_F(WindowsTest, SetWindowPosHonoursItsFlags) {
    HWND w = TopLevel(10, 20, 30, 40, WS_POPUP);
    struct {
        UINT Flags;
        core::Geometry Expected;
        bool Visible;
    } steps[] = {
        {SWP_NOMOVE, {10, 20, 300, 400}, false},
        {SWP_NOSIZE, {1, 2, 300, 400}, false},
        {SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, {1, 2, 300, 400}, true},
        {0, {1, 2, 300, 400}, true},
        {SWP_HIDEWINDOW | SWP_NOMOVE, {1, 2, 300, 400}, false},
    };
    int i = 0;
    for (const auto &s : steps) {
        // Only the first step passes 99, a place the window must not take, so that a SWP_NOMOVE
        // that was ignored would show in X.
        int x = i == 0 ? 99 : 1;
        EXPECT_TRUE(SetWindowPos(w, nullptr, x, 2, 300, 400, s.Flags));
        core::Geometry g = core::WindowGeometry(w);
        EXPECT_EQ(g.X, s.Expected.X) << i;
        EXPECT_EQ(g.Y, s.Expected.Y) << i;
        EXPECT_EQ(g.Width, s.Expected.Width) << i;
        EXPECT_EQ(g.Height, s.Expected.Height) << i;
        EXPECT_EQ(IsWindowVisible(w) != 0, s.Visible) << i;
        i++;
    }
}

/* Every call, given a handle that is no window, fails without touching
** anything: NULL, a destroyed window's handle, and made-up values. */
TEST_F(WindowsTest, BadHandlesFailCleanly) {
    // Both handles were valid once. The child's was given up only through its parent's
    // destruction, so it also shows that children leave the table.
    HWND stale = TopLevel();
    HWND staleChild = Control(stale, "LISTBOX", 52);
    DestroyWindow(stale);
    // The last entry is the address of real memory that is no window: a handle must be looked up
    // as a value and not followed as a pointer.
    HWND bad[] = {nullptr,
                  stale,
                  staleChild,
                  (HWND)(intptr_t)1,
                  (HWND)(intptr_t)-1,
                  HWND_NOTOPMOST,
                  (HWND)(intptr_t)0x10018,
                  (HWND)&bad};
    for (HWND h : bad) {
        SCOPED_TRACE(testing::Message() << "handle " << (void *)h);
        char buffer[8] = "keep";
        // The rectangle starts with recognisable values, so the later check of r.left shows that a
        // failed GetWindowRect wrote nothing into it.
        RECT r{1, 2, 3, 4};
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0), 0);
        // The failure value depends on the message: list box messages answer LB_ERR, which is -1,
        // because 0 would be a valid index, while WM_GETTEXTLENGTH answers 0.
        EXPECT_EQ(SendMessageA(h, LB_GETCURSEL, 0, 0), LB_ERR);
        EXPECT_EQ(SendMessageA(h, LB_GETTEXT, 0, (LPARAM)buffer), LB_ERR);
        EXPECT_EQ(SendDlgItemMessageA(h, 52, LB_ADDSTRING, 0, (LPARAM) "x"), LB_ERR);
        EXPECT_EQ(DefWindowProcA(h, WM_CLOSE, 0, 0), 0);
        if (h) { /* NULL posts to the thread itself */
            EXPECT_FALSE(PostMessageA(h, WM_COMMAND, 1, 0));
        }
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_FALSE(SetWindowTextA(h, "x"));
        EXPECT_EQ(GetWindowTextA(h, buffer, sizeof buffer), 0);
        // The buffer held "keep" before the call, so a failed GetWindowTextA must still terminate
        // it as an empty string, and a caller that ignores the result reads no old text.
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(GetDlgItem(h, 52), nullptr);
        EXPECT_EQ(GetParent(h), nullptr);
        EXPECT_FALSE(SetDlgItemTextA(h, 1, "x"));
        EXPECT_EQ(GetDlgItemTextA(h, 1, buffer, sizeof buffer), 0u);
        EXPECT_FALSE(CheckDlgButton(h, 1, BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(h, 1), (UINT)BST_UNCHECKED);
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_FALSE(EnableWindow(h, FALSE));
        EXPECT_FALSE(IsWindowEnabled(h));
        EXPECT_FALSE(GetWindowRect(h, &r));
        EXPECT_EQ(r.left, 1);
        EXPECT_FALSE(GetClientRect(h, &r));
        EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 1, 1, 0));
        EXPECT_FALSE(core::UserSelectListItem(h, 0));
        EXPECT_FALSE(core::UserClickButton(h));
        EXPECT_FALSE(core::UserTypeText(h, "x"));
        EXPECT_FALSE(core::Exists(h));
        EXPECT_EQ(core::Text(h), "");
        EXPECT_EQ(core::Selection(h), -1);
        EXPECT_TRUE(core::Items(h).empty());
        EXPECT_TRUE(core::Children(h).empty());
        // Null is left out because SetFocus accepts it as a request to clear the focus, not as a
        // bad handle.
        if (h) {
            EXPECT_EQ(SetFocus(h), nullptr);
            EXPECT_EQ(GetFocus(), nullptr);
        }
    }
}

// Code that keeps an old handle must not reach a newer window by it. The other tests that use a
// destroyed window's handle as a bad one depend on this as well.
TEST_F(WindowsTest, HandlesAreNeverReused) {
    HWND first = TopLevel();
    DestroyWindow(first);
    HWND second = TopLevel();
    EXPECT_NE(first, second);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(second));
}

// Each kind of leftover is made on purpose before Use: windows, a focus, a posted message, a
// pending quit and a registered class.
TEST_F(WindowsTest, UseStartsAfresh) {
    HWND top = TopLevel();
    HWND edit = Control(top, "EDIT", 1);
    SetFocus(edit);
    PostMessageA(top, WM_COMMAND, 101, 0);
    PostQuitMessage(3);
    scripted::Use();
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(core::PostedMessageCount(), 0u);
    /* With nothing posted the console view ends a loop with code 0; a quit
    ** still pending would end it with its own code, 3. */
    UseView(ViewKind::Console);
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 0u) << "the quit is forgotten too";
    UseView(ViewKind::Scripted);
    // Use destroys the windows with their messages instead of just emptying the table: the one
    // entry is the top window's, and the log itself is left standing.
    EXPECT_EQ(testwin::LogOf(WM_DESTROY).size(), 1u);
    /* Registered classes are forgotten, so a test can register its own again. */
    WNDCLASSA wc{};
    wc.lpfnWndProc = testwin::LoggingProc;
    wc.lpszClassName = testwin::LoggingClass;
    // A second registration of a name returns 0 while the first one lasts, so success here proves
    // that the class table was emptied.
    EXPECT_NE(RegisterClassA(&wc), 0);
}

} // namespace

/* GWLP_USERDATA holds what a procedure stores until it is changed, apart for
** each window; DWLP_USER is a dialog's slot only; neither exists for a handle
** that is not a window. */
TEST_F(WindowsTest, UserDataIsKeptPerWindowAndAnswersThePreviousValue) {
    HWND a = TopLevel();
    HWND b = TopLevel();
    HWND edit = Control(a, "EDIT", 7);
    ASSERT_NE(edit, nullptr);
    // The two integers serve only for their addresses, two distinct pointer values to store.
    int first = 0, second = 0;
    EXPECT_EQ(GetWindowLongPtrA(a, GWLP_USERDATA), 0) << "a new window's slot is zero";
    // The call returns the previous value, which is 0 for a new slot but also 0 on failure, so the
    // result alone proves nothing. The reads that follow confirm that the value was stored.
    EXPECT_EQ(SetWindowLongPtrA(a, GWLP_USERDATA, (LONG_PTR)&first), 0);
    EXPECT_EQ(SetWindowLongPtrA(edit, GWLP_USERDATA, (LONG_PTR)&second), 0);
    EXPECT_EQ(GetWindowLongPtrA(a, GWLP_USERDATA), (LONG_PTR)&first);
    EXPECT_EQ(GetWindowLongPtrA(edit, GWLP_USERDATA), (LONG_PTR)&second);
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrA(a, GWLP_USERDATA, (LONG_PTR)&second), (LONG_PTR)&first);
    EXPECT_EQ(GetWindowLongPtrA(a, GWLP_USERDATA), (LONG_PTR)&second);

    /* Not a dialog: no DWLP_USER, and setting it leaves GWLP_USERDATA alone. */
    EXPECT_EQ(SetWindowLongPtrA(b, DWLP_USER, (LONG_PTR)&first), 0);
    EXPECT_EQ(GetWindowLongPtrA(b, DWLP_USER), 0);
    // Had DWLP_USER been taken for the ordinary slot, the address passed above would show up here.
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_USERDATA), 0);
    EXPECT_EQ(GetWindowLongPtrA(a, 12345), 0);

    DestroyWindow(a);
    // The slot held an address until the destruction, so 0 means that the stored value went with
    // the window. The write that follows is refused with 0 too, and a stale handle cannot revive
    // the slot.
    EXPECT_EQ(GetWindowLongPtrA(a, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrA(a, GWLP_USERDATA, 1), 0);
    EXPECT_EQ(GetWindowLongPtrA(nullptr, GWLP_USERDATA), 0);
}
