/*
** Modal dialogs from templates, driven through the scripted view: building
** the controls in dialog units, WM_INITDIALOG and its focus rule, the dialog
** keys, notifications, owner-drawn buttons, nested dialogs, a loop with
** nothing scripted, and the open-file dialog.
*/
#include "platform/api.h"
#include "platform/core.h"
#include "platform/resource.h"
#include "platform/scripted_view.h"
#include "tests/platform/test_windows.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Base style for most of the controls. Control 55 spells out its style without WS_VISIBLE, so it
// starts hidden.
constexpr DWORD Child = WS_CHILD | WS_VISIBLE;
// The tests lean on this order and these styles. Control 101 has no tab stop, so 11 is the first
// one and takes the initial focus. Only 11 has ES_AUTOHSCROLL, which matters for how much can be
// typed. There is no IDOK button, so Return can produce a command that belongs to no control.
const DialogItemTemplate Items[] = {
    {"BUTTON", "", 101, Child | WS_DISABLED | BS_USERBUTTON, 0, 0, 0, 200, 100},
    {"EDIT", "", 11, Child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 70, 9, 172, 12},
    {"EDIT", "", 18, Child | WS_BORDER | WS_TABSTOP, 0, 164, 80, 10, 12},
    {"EDIT", "", 55, WS_CHILD | WS_BORDER, 0, 8, 62, 62, 10}, /* hidden, no tab stop */
    {"BUTTON", "", 39, Child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 206, 48, 8, 9},
    {"BUTTON", "Return", IDCANCEL, Child | WS_TABSTOP, 0, 18, 174, 56, 14},
    {"BUTTON", "Go", 10, Child | WS_TABSTOP, 0, 144, 174, 44, 14},
    {"LISTBOX", "", 52, Child | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | WS_BORDER, 0, 202, 80, 96, 68},
    {"BUTTON", "", 40, Child | WS_TABSTOP | BS_OWNERDRAW, 0, 9, 11, 60, 8},
};
// Position and size are in dialog units, not pixels. The item count comes from the array, so a
// control added to Items is built without a change here, but the tab order and geometry tests
// would need new expectations.
const DialogTemplate TestDialog = {1,
                                   "Test Dialog",
                                   WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
                                   6,
                                   32,
                                   315,
                                   198,
                                   "MS Sans Serif",
                                   8,
                                   Items,
                                   (int)(sizeof Items / sizeof Items[0])};
// A single tab stop, so the focus inside the inner dialog has just one place to land: IDCANCEL.
const DialogItemTemplate InnerItems[] = {
    {"BUTTON", "Done", IDCANCEL, Child | WS_TABSTOP, 0, 10, 10, 40, 14},
};
const DialogTemplate InnerDialog = {
    2,          "Inner", WS_POPUP | WS_VISIBLE | DS_SETFONT, 0, 0, 100, 60, "MS Sans Serif", 10,
    InnerItems, 1};
const DialogTemplate *const Dialogs[] = {&TestDialog, &InnerDialog};
// The 2 is the length of Dialogs, written by hand: a third template must be added to the array and
// counted here.
const ResourceSet Resources = {Dialogs, 2, nullptr, 0, nullptr, 0};

// One message as the dialog procedure got it. The window may be destroyed and LParam may point at
// something gone by the time a test looks, so these values are for comparing, not for following.
struct Seen {
    HWND Dialog;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
// A global because a dialog procedure is a plain function with no room for captured state. SetUp
// empties it, so each test sees its own messages only.
std::vector<Seen> SeenMessages;
/* What the dialog procedure does beyond logging, set by each test. */
std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> Behaviour;

// Logs first, then decides, so the log is complete whatever Behaviour answers. A Behaviour
// replaces the defaults below entirely: one that does not handle IDCANCEL leaves Escape without
// effect on the dialog. Nested dialogs run through this same procedure and the same Behaviour, and
// are told apart by their handle.
INT_PTR TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    SeenMessages.push_back({dialog, message, wParam, lParam});
    if (Behaviour)
        return Behaviour(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// The WM_COMMAND entries in order of arrival, from all dialogs of the test, since the log does not
// separate outer from inner.
std::vector<Seen> Commands() {
    std::vector<Seen> out;
    for (const Seen &s : SeenMessages) {
        if (s.Message == WM_COMMAND)
            out.push_back(s);
    }
    return out;
}

// The fixture does not reset this counter. A test sets it to zero first or compares with the value
// it had before.
int Unscripted = 0;
// Installed in place of testwin::FailUnscripted where a report is the expected outcome, so that it
// is counted rather than failing the test.
void CountUnscripted(const char *) {
    Unscripted++;
}

class DialogTest : public testwin::ScriptedTest {
  protected:
    // The owner's corner at 40, 30 is part of the expected dialog position in the geometry test,
    // so moving it changes those numbers.
    void SetUp() override {
        ScriptedTest::SetUp();
        SetResources(&Resources);
        SeenMessages.clear();
        Behaviour = nullptr;
        Owner = TopLevel(40, 30, 500, 400, WS_POPUP | WS_VISIBLE);
        ASSERT_NE(Owner, nullptr);
    }
    // Behaviour often captures locals of the test body by reference, and those are gone by now. It
    // is dropped before the base class tears down, so that no late message can call into it.
    void TearDown() override {
        Behaviour = nullptr;
        ScriptedTest::TearDown();
        SetResources(nullptr);
    }
    // Blocks until the dialog ends and gives back EndDialog's value, or -1 on failure. Scripted
    // steps therefore have to be queued before this call; they run inside it.
    INT_PTR Run(int id = 1, LPARAM param = 0) {
        return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(id), Owner, TestDialogProc, param);
    }
    // The innermost open dialog: the list runs from outermost to innermost. It is null when none
    // is open, so it is of use only inside scripted steps or the dialog procedure.
    static HWND Dialog() {
        std::vector<HWND> open = core::OpenDialogs();
        return open.empty() ? nullptr : open.back();
    }
    HWND Owner = nullptr;
};

// Both ways to miss are covered: an id that is not in the set, then no set at all. Neither may
// call the dialog procedure, leave a window behind or leave the owner disabled.
TEST_F(DialogTest, ATemplateThatIsNotThereAnswersMinusOne) {
    EXPECT_EQ(Run(9), -1);
    SetResources(nullptr);
    EXPECT_EQ(Run(1), -1);
    EXPECT_TRUE(SeenMessages.empty());
    EXPECT_EQ(core::TopLevelWindows().size(), 1u); /* only the owner */
    EXPECT_TRUE(IsWindowEnabled(Owner));
}

/* The 8-point font has the base units 6 x 13: x * 6 / 4 and y * 13 / 8. */
TEST_F(DialogTest, ControlsAreBuiltInDialogUnitsInTemplateOrder) {
    // This only queues the checks. They run once Run has built the dialog and entered its loop,
    // which is why they stand before the call.
    scripted::Do([this] {
        HWND d = Dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(core::Text(d), "Test Dialog");
        EXPECT_EQ(core::DialogFontFace(d), "MS Sans Serif");
        core::Geometry g = core::WindowGeometry(d);
        EXPECT_EQ(g.X, 40 + 9);   /* 6 * 6 / 4, from the owner's corner */
        EXPECT_EQ(g.Y, 30 + 52);  /* 32 * 13 / 8 */
        EXPECT_EQ(g.Width, 473);  /* 315 * 6 / 4 = 472.5 */
        EXPECT_EQ(g.Height, 322); /* 198 * 13 / 8 = 321.75 */
        std::vector<HWND> children = core::Children(d);
        ASSERT_EQ(children.size(), sizeof Items / sizeof Items[0]);
        for (size_t i = 0; i < children.size(); i++)
            EXPECT_EQ(core::ControlId(children[i]), Items[i].id);
        // Control positions are relative to the dialog, so no owner offset is added. X is 70 * 6 /
        // 4 = 105, Y is 9 * 13 / 8 = 14.625, rounded to 15, the width is 172 * 6 / 4 = 258 and the
        // height 12 * 13 / 8 = 19.5, rounded up to 20.
        core::Geometry e = core::WindowGeometry(GetDlgItem(d, 11));
        EXPECT_EQ(e.X, 105);
        EXPECT_EQ(e.Y, 15);
        EXPECT_EQ(e.Width, 258);
        EXPECT_EQ(e.Height, 20);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 55)));
        EXPECT_FALSE(IsWindowEnabled(Owner)); /* the owner waits */
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), IDCANCEL);
    // Shows that both steps were really taken. Without it, a dialog that ended early would skip
    // the checks above unnoticed.
    EXPECT_EQ(scripted::PendingActions(), 0u);
    EXPECT_TRUE(IsWindowEnabled(Owner));
    EXPECT_TRUE(core::OpenDialogs().empty());
    EXPECT_EQ(core::TopLevelWindows().size(), 1u); /* the dialog is gone */
}

// The control's handle is picked up while the dialog is open and compared afterwards as a bare
// value, because by then the window no longer exists.
TEST_F(DialogTest, InitDialogGetsTheParameterAndTheFirstTabStop) {
    HWND first = nullptr;
    scripted::Do([&first] {
        first = GetDlgItem(Dialog(), 11);
        EXPECT_EQ(GetFocus(), first);
    });
    scripted::PressEscape();
    Run(1, 4711);
    ASSERT_FALSE(SeenMessages.empty());
    /* WM_CREATE never reaches the dialog procedure; WM_INITDIALOG comes first. */
    EXPECT_EQ(SeenMessages[0].Message, (UINT)WM_INITDIALOG);
    EXPECT_EQ(SeenMessages[0].LParam, 4711);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SeenMessages[0].WParam), first);
}

// A FALSE answer to WM_INITDIALOG tells the dialog code to leave the focus alone, so 18 keeps it
// although 11 is the first tab stop. The result 77 can come only from this Behaviour, not from a
// default Escape.
TEST_F(DialogTest, InitDialogAnsweringFalseKeepsTheFocusItSet) {
    Behaviour = [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) {
            SetFocus(GetDlgItem(d, 18));
            return FALSE;
        }
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL)
            return EndDialog(d, 77);
        return FALSE;
    };
    scripted::Do([] { EXPECT_EQ(core::ControlId(GetFocus()), 18); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 77);
}

/* A dialog shows no focus of its own: the focus given to it goes on to the
** control that had it last, else to the first tab stop, so the keyboard
** always acts on something the user sees. */
TEST_F(DialogTest, TheFocusGivenToTheDialogGoesToAControl) {
    // Each row gives the focus history during WM_INITDIALOG and the control expected at the end.
    // The last two rows differ only in Left: with 52 focused and then the focus taken away, 52 is
    // remembered; if the focus never left, nothing is remembered and the first tab stop, 11, gets
    // it.
    struct Case {
        const char *What;
        int Before; /* the control focused first, 0 for none */
        bool Left;  /* the focus then left the dialog */
        int After;  /* where SetFocus(dialog) puts it */
    } cases[] = {{"nothing focused yet", 0, true, 11},
                 {"a field had it when the focus left", 18, true, 18},
                 {"a button had it when the focus left", 10, true, 10},
                 {"the list had it when the focus left", 52, true, 52},
                 {"the list had it while the dialog opened", 52, false, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // Capturing the row by reference is sound because Run finishes within the same turn of the
        // loop, and the next turn replaces Behaviour before it runs again.
        Behaviour = [&c](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
            if (m == WM_INITDIALOG) {
                if (c.Before != 0)
                    SetFocus(GetDlgItem(d, c.Before));
                if (c.Left)
                    SetFocus(nullptr);
                SetFocus(d);
                return FALSE;
            }
            if (m == WM_COMMAND && LOWORD(w) == IDCANCEL)
                return EndDialog(d, 1);
            return FALSE;
        };
        scripted::Do([&c] {
            EXPECT_EQ(core::ControlId(GetFocus()), c.After);
            /* A control that has gone hidden is not given it back. */
            ShowWindow(GetFocus(), SW_HIDE);
            // The remembered control was just hidden, so the focus has to land on some other
            // visible control, neither the hidden one nor the dialog itself.
            SetFocus(Dialog());
            EXPECT_NE(core::ControlId(GetFocus()), c.After);
            EXPECT_NE(GetFocus(), Dialog());
            EXPECT_TRUE(IsWindowVisible(GetFocus()));
        });
        scripted::PressEscape();
        EXPECT_EQ(Run(), 1);
    }
}

/* The owner's focus is taken while a dialog over it runs (a disabled window
** holds none) and comes back where it was when that dialog ends. */
TEST_F(DialogTest, TheFocusComesBackAfterANestedDialog) {
    // Both start at -1, which no control here has as its id, so a branch that is never reached
    // fails the comparison at the end.
    int inside = -1, after = -1;
    Behaviour = [&](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG)
            return TRUE;
        if (m == WM_COMMAND && LOWORD(w) == 10) {
            // With the focus put on 10 here, the value expected afterwards does not depend on
            // whether a scripted click moves it.
            SetFocus(GetDlgItem(d, 10));
            // Runs a second loop inside the handling of the outer dialog's command. The scripted
            // steps still queued go to the inner dialog until it ends, and only then is the focus
            // read into after.
            DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2), d, TestDialogProc, 0);
            after = core::ControlId(GetFocus());
            return TRUE;
        }
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
            // The front of the list is the outer dialog, so any other handle is the inner one. Its
            // focus has to be read before EndDialog closes it.
            if (d != core::OpenDialogs().front()) {
                inside = core::ControlId(GetFocus());
                return EndDialog(d, 2);
            }
            return EndDialog(d, 1);
        }
        return FALSE;
    };
    scripted::ClickButton(10);
    scripted::PressEscape(); /* the inner dialog */
    scripted::PressEscape(); /* the outer one */
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(inside, IDCANCEL) << "the inner dialog's own button";
    EXPECT_EQ(after, 10);
}

TEST_F(DialogTest, KeysAndNotificationsReachTheDialogProcedure) {
    scripted::TypeText(11, "/data/in.txt");
    scripted::ClickButton(39);
    // The list needs its two items before the steps below can pick index 1 and index 0. Adding
    // them by message sends no notification, so nothing for this step appears among the expected
    // commands.
    scripted::Do([] {
        HWND list = GetDlgItem(Dialog(), 52);
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM) "b_a");
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM) "A_b");
    });
    scripted::SelectListItem(52, 1);
    scripted::DoubleClickListItem(52, 0);
    scripted::PressReturn(); /* no default button: IDOK */
    scripted::ClickButton(10);
    scripted::PressEscape();
    EXPECT_EQ(Run(), IDCANCEL);
    std::vector<Seen> c = Commands();
    // One row per command, in order. Typing the whole path gives a single EN_CHANGE, and the
    // double click on item 0 gives two rows, LBN_SELCHANGE for the move from item 1 and then
    // LBN_DBLCLK.
    struct Expected {
        int Id;
        int Code;
    } expected[] = {{11, EN_CHANGE},     {39, BN_CLICKED},      {52, LBN_SELCHANGE},
                    {52, LBN_SELCHANGE}, {52, LBN_DBLCLK},      {IDOK, BN_CLICKED},
                    {10, BN_CLICKED},    {IDCANCEL, BN_CLICKED}};
    ASSERT_EQ(c.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < c.size(); i++) {
        SCOPED_TRACE(i);
        // WM_COMMAND carries the control's id in the low word of wParam and the notification code
        // in the high word.
        EXPECT_EQ(LOWORD(c[i].WParam), expected[i].Id);
        EXPECT_EQ(HIWORD(c[i].WParam), expected[i].Code);
    }
    /* The Escape command names the cancel button; Return with no OK button names none. */
    EXPECT_NE(c[7].LParam, 0);
    EXPECT_EQ(c[5].LParam, 0);
}

// The counterpart to Return giving IDOK: with a push button focused, the command carries that
// button's id. The second command is the Escape that ends the dialog.
TEST_F(DialogTest, ReturnOnAFocusedPushButtonIsThatButton) {
    scripted::Do([] { SetFocus(GetDlgItem(Dialog(), 10)); });
    scripted::PressReturn();
    scripted::PressEscape();
    Run();
    std::vector<Seen> c = Commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(LOWORD(c[0].WParam), 10);
}

// Ten positions are noted: the start, eight after Tab and one after the backward Tab. Seven stops
// are reachable, so the seventh Tab wraps from 40 to 11, the eighth goes to 18, and the backward
// one returns to 11.
TEST_F(DialogTest, TabFollowsTheTemplateOrderOverVisibleTabStops) {
    std::vector<int> visited;
    scripted::Do([&visited] { visited.push_back(core::ControlId(GetFocus())); });
    for (int i = 0; i < 8; i++) {
        scripted::PressTab();
        scripted::Do([&visited] { visited.push_back(core::ControlId(GetFocus())); });
    }
    scripted::PressTab(true);
    scripted::Do([&visited] { visited.push_back(core::ControlId(GetFocus())); });
    scripted::PressEscape();
    Run();
    /* From 11 (the first stop): 55 is hidden and 101 has no tab stop. */
    std::vector<int> expected = {11, 18, 39, IDCANCEL, 10, 52, 40, 11, 18, 11};
    EXPECT_EQ(visited, expected);
}

/* The focus and a refill never choose an item; the arrow keys do, one item a
** press, and only a move is LBN_SELCHANGE. */
TEST_F(DialogTest, AListIsChosenFromByClicksAndArrowsOnly) {
    // The expected values in order: nothing at first, 0 after one Down, 2 after three more of
    // which the last cannot move, 1 after Up, nothing after the refill, and 0 after the click.
    std::vector<int> selections;
    // Asks the innermost open dialog, so it has to run as a scripted step or inside one; once Run
    // has returned there is no dialog to ask.
    auto note = [&selections] {
        selections.push_back((int)SendDlgItemMessageA(Dialog(), 52, LB_GETCURSEL, 0, 0));
    };
    scripted::Do([] {
        for (const char *item : {"c_a", "a_a", "b_a"})
            SendDlgItemMessageA(Dialog(), 52, LB_ADDSTRING, 0, (LPARAM)item);
    });
    for (int i = 0; i < 5; i++)
        scripted::PressTab(); /* 11 -> 18, 39, Return, Go, the list */
    scripted::Do([&] {
        EXPECT_EQ(core::ControlId(GetFocus()), 52);
        note();
    });
    scripted::PressArrow(true); /* nothing selected: the first item */
    scripted::Do(note);
    scripted::PressArrow(true);
    scripted::PressArrow(true);
    scripted::PressArrow(true); /* at the last item: no move, no notification */
    scripted::Do(note);
    scripted::PressArrow(false);
    scripted::Do(note);
    scripted::Do([&] {
        /* A refill forgets the selection and chooses nothing. */
        SendDlgItemMessageA(Dialog(), 52, LB_RESETCONTENT, 0, 0);
        SendDlgItemMessageA(Dialog(), 52, LB_ADDSTRING, 0, (LPARAM) "d_a");
        SetFocus(GetDlgItem(Dialog(), 52));
        note();
    });
    scripted::Do([] { SetFocus(GetDlgItem(Dialog(), 11)); });
    scripted::PressArrow(true); /* the focus is not in a list: no key for it */
    scripted::SelectListItem(52, 0);
    scripted::Do(note);
    // The handler is swapped before Run because the stray arrow key is not played until then. The
    // check uses the difference from this value, as other tests may have counted already.
    int unscriptedBefore = Unscripted;
    scripted::SetUnscriptedHandler(CountUnscripted);
    scripted::PressEscape();
    Run();
    // Puts the failing handler back as soon as the expected report is past, so a later surprise is
    // not silently counted.
    scripted::SetUnscriptedHandler(testwin::FailUnscripted);
    EXPECT_EQ(Unscripted, unscriptedBefore + 1) << "Down with the focus in an edit";
    EXPECT_EQ(selections, (std::vector<int>{LB_ERR, 0, 2, 1, LB_ERR, 0}));
    std::vector<int> notified;
    for (const Seen &c : Commands()) {
        if (LOWORD(c.WParam) == 52)
            notified.push_back(HIWORD(c.WParam));
    }
    /* Down, Down, Down (two moves), Up, the click. */
    EXPECT_EQ(notified, (std::vector<int>{LBN_SELCHANGE, LBN_SELCHANGE, LBN_SELCHANGE,
                                          LBN_SELCHANGE, LBN_SELCHANGE}));
}

/* Work on a thread while a dialog's loop goes on: each step is posted and
** waits for the dialog to have seen it; Cancel sets a flag that the worker
** reads before its next step; the worker's last post ends the dialog. */
struct Stepping {
    // Set in WM_INITDIALOG before the thread is created, so the worker can read it without a lock.
    HWND Dialog = nullptr;
    // Written by the dialog's thread and read by the worker while both run, hence atomic, as is
    // Acknowledged.
    std::atomic<bool> Cancel{false};
    std::atomic<int> Acknowledged{0};
    // Needs no atomic: the worker writes it before its last post, and the dialog reads it only
    // after waiting for the thread to end.
    int Done = 0;
};
// High enough that a cancel after about five steps comes well before the end, and also the exact
// count expected when nothing cancels the work.
constexpr int SteppingSteps = 20000;

// Keeps at most one unanswered step under way: it posts i, then spins until the dialog has stored
// i in Acknowledged. Cancel also breaks that inner wait, so the last step may still be unanswered
// when the loop ends; Done counts it all the same.
DWORD StepUntilCanceled(LPVOID parameter) {
    auto *job = static_cast<Stepping *>(parameter);
    int i = 0;
    while (i < SteppingSteps && !job->Cancel.load()) {
        i++;
        PostMessageA(job->Dialog, WM_APP, (WPARAM)i, 0);
        while (job->Acknowledged.load() < i && !job->Cancel.load())
            std::this_thread::yield();
    }
    // Has to come before the post below, since the dialog uses Done in answer to that message.
    job->Done = i;
    PostMessageA(job->Dialog, WM_APP + 1, 0, 0);
    return 0;
}

TEST_F(DialogTest, ADialogRunsWhileAThreadWorksAndCancelStopsIt) {
    Stepping job;
    HANDLE thread = nullptr;
    std::vector<int> seen;
    Behaviour = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG:
            job.Dialog = dialog;
            thread = CreateThread(nullptr, 0, StepUntilCanceled, &job, 0, nullptr);
            return TRUE;
        case WM_APP:
            seen.push_back((int)wParam);
            job.Acknowledged.store((int)wParam);
            return TRUE;
        case WM_APP + 1:
            // The worker posted this message just before returning, so the wait is short. It has
            // to precede EndDialog, because the job is a local of the test and the worker must be
            // finished with it before Run returns.
            WaitForSingleObject(thread, INFINITE);
            EndDialog(dialog, job.Done);
            return TRUE;
        case WM_COMMAND:
            // Only raises the flag; the dialog stays open until the worker has noticed it and
            // posted WM_APP + 1.
            if (LOWORD(wParam) == IDCANCEL)
                job.Cancel.store(true); /* the worker ends the dialog */
            return TRUE;
        }
        return FALSE;
    };
    scripted::WaitUntil("five steps seen", [&seen] { return seen.size() >= 5; });
    // Applies to the click that follows and lets it happen while the worker is still running.
    // Without it the click would wait for all 20000 steps and the result would not be below
    // SteppingSteps.
    scripted::DuringWork();
    scripted::ClickButton(IDCANCEL);
    INT_PTR result = Run();
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_GE(result, 5);
    EXPECT_LT(result, SteppingSteps) << "Cancel stopped the work";
    ASSERT_GE(seen.size(), 5u);
    // The steps must read 1, 2, 3 and so on: none lost, repeated or out of order.
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], (int)i + 1);
    EXPECT_EQ(core::RunningThreadCount(), 0);
}

/* Without DuringWork a step waits for the work to end, as a user waits while
** the window takes no input: the worker runs all its steps. */
TEST_F(DialogTest, AStepWaitsForTheWorkUnlessItIsDuringWork) {
    // The same worker as above, but the end of the work does not close the dialog here. Only the
    // scripted Cancel does, and it returns the number of steps seen by then.
    Stepping job;
    HANDLE thread = nullptr;
    int seen = 0, seenAtTheStep = -1;
    Behaviour = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG:
            job.Dialog = dialog;
            thread = CreateThread(nullptr, 0, StepUntilCanceled, &job, 0, nullptr);
            return TRUE;
        case WM_APP:
            seen++;
            job.Acknowledged.store((int)wParam);
            return TRUE;
        case WM_APP + 1:
            // The handle can be closed right here, as nothing after this message uses the thread.
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(dialog, seen);
            return TRUE;
        }
        return FALSE;
    };
    // Queued like any other step, yet it has to find all 20000 steps seen, which shows that it was
    // held back until the worker was done.
    scripted::Do([&] { seenAtTheStep = seen; });
    scripted::ClickButton(IDCANCEL);
    EXPECT_EQ(Run(), SteppingSteps);
    EXPECT_EQ(seenAtTheStep, SteppingSteps);
}

/* A wait for what no thread will ever bring is a test failure, not a hang. */
TEST_F(DialogTest, AWaitThatNothingCanEndIsReported) {
    Unscripted = 0;
    scripted::SetUnscriptedHandler(CountUnscripted);
    // With no worker thread and a condition that stays false, nothing could ever end this wait, so
    // it is reported instead of being waited out.
    scripted::WaitUntil("never", [] { return false; });
    EXPECT_EQ(Run(), -1);
    scripted::SetUnscriptedHandler(testwin::FailUnscripted);
    EXPECT_EQ(Unscripted, 2) << "the wait, then the loop with nothing left";
}

TEST_F(DialogTest, EditsTakeWhatTheirLimitAndWidthAllow) {
    scripted::Do([] {
        EXPECT_EQ(SendDlgItemMessageA(Dialog(), 11, EM_GETLIMITTEXT, 0, 0), 32767);
        SendDlgItemMessageA(Dialog(), 12, EM_LIMITTEXT, 0, 0); /* no such control: nothing */
        // Control 18 keeps its own limit out of the way, so that only its width restricts the
        // typing further down.
        SendDlgItemMessageA(Dialog(), 18, EM_LIMITTEXT, 0, 0); /* 0 lifts the limit */
        EXPECT_EQ(SendDlgItemMessageA(Dialog(), 18, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
        SendDlgItemMessageA(Dialog(), 11, EM_LIMITTEXT, 5, 0);
    });
    scripted::TypeText(11, "abcdefgh"); /* scrolls, but the limit is 5 */
    // 10 units are 10 * 6 / 4 = 15 pixels, and 18 has no ES_AUTOHSCROLL, so typing stops when the
    // visible width is full. Control 11 does scroll, so there only the limit cuts eight characters
    // to five.
    scripted::TypeText(18, "AD");       /* 10 units wide: one character shows */
    scripted::Do([] {
        EXPECT_EQ(core::Text(GetDlgItem(Dialog(), 11)), "abcde");
        EXPECT_EQ(core::Text(GetDlgItem(Dialog(), 18)), "A");
        /* The program itself may put in more than a user can. */
        SetDlgItemTextA(Dialog(), 18, "ABC");
        EXPECT_EQ(core::Text(GetDlgItem(Dialog(), 18)), "ABC");
    });
    scripted::PressEscape();
    Run();
}

TEST_F(DialogTest, OwnerDrawnButtonsArePaintedByTheDialog) {
    // Compared with the count after the dialog has closed: whatever was created in between, by the
    // dialog or by the handler below, has to be released.
    int before = LiveGdiObjectCount();
    Behaviour = [](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        if (m == WM_INITDIALOG)
            return TRUE;
        // For WM_DRAWITEM, wParam is the control's id and lParam points at the drawing details.
        if (m == WM_DRAWITEM && w == 40) {
            const DRAWITEMSTRUCT *item = reinterpret_cast<const DRAWITEMSTRUCT *>(l);
            EXPECT_EQ(item->CtlType, (UINT)ODT_BUTTON);
            EXPECT_EQ(item->CtlID, 40u);
            EXPECT_EQ(item->hwndItem, GetDlgItem(d, 40));
            HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_ACTIVEBORDER));
            FillRect(item->hDC, &item->rcItem, brush);
            SetBkColor(item->hDC, GetSysColor(COLOR_ACTIVEBORDER));
            // DrawTextA takes a rectangle it may change, while the item is const here, so it gets
            // a copy.
            RECT r = item->rcItem;
            DrawTextA(item->hDC, "Input:", -1, &r, DT_RIGHT | DT_VCENTER);
            DeleteObject(brush);
            return TRUE;
        }
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL)
            return EndDialog(d, IDCANCEL);
        return FALSE;
    };
    scripted::PressEscape();
    Run();
    // Without this flag, a label that was never painted would let the loop below pass without a
    // single check.
    bool drawn = false;
    for (const scripted::PaintOp &op : scripted::PaintLog()) {
        if (op.IsText && op.Text == "Input:") {
            drawn = true;
            EXPECT_EQ(op.Face, "MS Sans Serif"); /* the dialog's font */
            // Matches 8 points at 96 dots per inch: 8 * 96 / 72 = 10.67, rounded to 11.
            EXPECT_EQ(op.PixelHeight, 11);
            // 60 * 6 / 4 = 90. The rectangle is in the button's own coordinates, so its left
            // position of 9 units does not enter.
            EXPECT_EQ(op.Rect.right, 90); /* right-aligned in the 60-unit label */
            EXPECT_EQ(op.BackColour, RGB(192, 192, 192));
        }
    }
    EXPECT_TRUE(drawn) << "showing the dialog paints its owner-drawn label";
    EXPECT_EQ(LiveGdiObjectCount(), before);
}

TEST_F(DialogTest, ANestedDialogRunsItsOwnLoop) {
    Behaviour = [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG)
            return TRUE;
        if (m == WM_COMMAND && LOWORD(w) == 10) {
            // The call returns only when the inner dialog has ended, so the outer one has to be
            // enabled again by the next check.
            INT_PTR inner = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2), d, TestDialogProc, 0);
            EXPECT_EQ(inner, IDCANCEL);
            EXPECT_TRUE(IsWindowEnabled(d));
            return TRUE;
        }
        // With both dialogs open the size is 2, so the inner one ends with 2, which is the value
        // of IDCANCEL expected above. The outer one is then alone and ends with 1.
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL)
            return EndDialog(d, core::OpenDialogs().size() == 1 ? 1 : 2);
        return FALSE;
    };
    scripted::ClickButton(10);
    // Queued before either dialog exists, but played after the click has opened the inner one, and
    // so inside the inner loop.
    scripted::Do([] {
        ASSERT_EQ(core::OpenDialogs().size(), 2u);
        EXPECT_FALSE(IsWindowEnabled(core::OpenDialogs()[0]));
        EXPECT_EQ(core::Text(Dialog()), "Inner");
    });
    scripted::PressEscape(); /* ends the inner one */
    scripted::Do([] { EXPECT_EQ(core::OpenDialogs().size(), 1u); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 1);
}

// Even when the loop gives up, the dialog has to be taken down properly: the owner enabled again
// and no dialog left in the list.
TEST_F(DialogTest, ALoopWithNothingScriptedFailsInsteadOfHanging) {
    Unscripted = 0;
    scripted::SetUnscriptedHandler(CountUnscripted);
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Unscripted, 1);
    EXPECT_TRUE(IsWindowEnabled(Owner));
    EXPECT_TRUE(core::OpenDialogs().empty());
}

// Id 999 does not exist and 55 exists but is hidden. Each gives one report and the script goes on,
// so the Escape still ends the dialog normally.
TEST_F(DialogTest, AnActionOnAMissingOrHiddenControlIsReported) {
    Unscripted = 0;
    scripted::SetUnscriptedHandler(CountUnscripted);
    scripted::ClickButton(999);
    scripted::TypeText(55, "hidden");
    scripted::PressEscape();
    EXPECT_EQ(Run(), IDCANCEL);
    EXPECT_EQ(Unscripted, 2);
}

// The owner is disabled while the dialog runs, so the choice is reported and dropped. The empty
// queue shows that it was not posted for the owner to act on later.
TEST_F(DialogTest, TheMenuOfAnOwnerUnderADialogCannotBeUsed) {
    Unscripted = 0;
    scripted::SetUnscriptedHandler(CountUnscripted);
    scripted::ChooseMenuCommand(101);
    scripted::PressEscape();
    Run();
    EXPECT_EQ(Unscripted, 1);
    EXPECT_EQ(core::PostedMessageCount(), 0u);
}

/* ---- The open-file dialog ------------------------------------------------ */

class OpenFileTest : public testwin::ScriptedTest {
  protected:
    // The current directory is noted before any test runs, because a successful file choice
    // changes it for the whole process.
    void SetUp() override {
        ScriptedTest::SetUp();
        Dir.Make("tovel-openfile");
        char cwd[4096];
        GetCurrentDirectoryA(sizeof cwd, cwd);
        Saved = cwd;
        Owner = TopLevel();
    }
    // Goes back first, so that neither the later tests nor the removal of anything under Dir finds
    // the process still inside the temporary directory.
    void TearDown() override {
        SetCurrentDirectoryA(Saved.c_str());
        ScriptedTest::TearDown();
    }
    // The filter is a run of text and pattern pairs closed by an empty string; the literal's own
    // final zero supplies that end. The buffer is only pointed to, so it has to outlive the
    // returned structure.
    OPENFILENAMEA Request(char *buffer, DWORD size) {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = Owner;
        ofn.lpstrFilter = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = size;
        ofn.lpstrInitialDir = "/tmp";
        ofn.lpstrTitle = "  Retrieve File Name";
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOTESTFILECREATE;
        ofn.lpstrDefExt = "*";
        return ofn;
    }
    static std::string Cwd() {
        char cwd[4096];
        GetCurrentDirectoryA(sizeof cwd, cwd);
        return cwd;
    }
    TempDir Dir;
    std::string Saved;
    HWND Owner = nullptr;
};

TEST_F(OpenFileTest, TheChosenPathWithItsOffsetsAndTheNewCurrentDirectory) {
    // The dot in the directory name is there to show that the extension is looked for in the file
    // name only: d.v1/noext has none.
    std::filesystem::create_directories(Dir.Path("d.v1"));
    struct Case {
        std::string Name;      /* under the temporary directory */
        // For example, two.dots.csv has its last dot at 8, so the extension starts at 9, and
        // in.txt gives 3. A name that ends in its dot gives 0 for the whole field, not an offset
        // into the path.
        int ExtensionFromName; /* offset of the extension in the name; -1: at the end; -2: 0 */
    } cases[] = {{"in.txt", 3}, {"d.v1/noext", -1}, {"d.v1/two.dots.csv", 9}, {"dotted.", -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Dir.WriteFile(c.Name, "x\n");
        std::string path = Dir.Path(c.Name);
        scripted::ChooseFile(path.c_str());
        char buffer[MAX_PATH] = {};
        OPENFILENAMEA ofn = Request(buffer, sizeof buffer);
        ASSERT_TRUE(GetOpenFileNameA(&ofn));
        EXPECT_EQ(std::string(buffer), path);
        // The first character after the last slash, which is what nFileOffset has to hold.
        size_t nameAt = path.rfind('/') + 1;
        EXPECT_EQ(ofn.nFileOffset, nameAt);
        size_t base = nameAt;
        size_t expectedExt = c.ExtensionFromName == -1   ? path.size()
                             : c.ExtensionFromName == -2 ? 0
                                                         : base + (size_t)c.ExtensionFromName;
        EXPECT_EQ(ofn.nFileExtension, expectedExt);
        // The directory part without its closing slash: choosing a file moves the process into
        // that file's directory.
        EXPECT_EQ(Cwd(), path.substr(0, nameAt - 1));
    }
    // One record for each of the four cases. The request is the same every time, so looking at the
    // first is enough.
    ASSERT_EQ(scripted::FileDialogs().size(), 4u);
    const scripted::ShownFileDialog &shown = scripted::FileDialogs()[0];
    EXPECT_EQ(shown.Title, "  Retrieve File Name");
    EXPECT_EQ(shown.InitialDir, "/tmp");
    ASSERT_EQ(shown.Filters.size(), 2u);
    EXPECT_EQ(shown.Filters[1].first, "Text Files (*.txt)");
    EXPECT_EQ(shown.Filters[1].second, "*.txt");
    // The request counts filters from 1, the record from 0, so index 1 is seen as 0.
    EXPECT_EQ(shown.FilterIndex, 0);
    EXPECT_EQ(shown.Owner, Owner);
}

// The same choice as in the test before, with one flag more: the call succeeds but leaves the
// directory as it was.
TEST_F(OpenFileTest, NoChangeDirKeepsTheCurrentDirectory) {
    Dir.WriteFile("a.txt", "");
    scripted::ChooseFile(Dir.Path("a.txt").c_str());
    char buffer[MAX_PATH];
    OPENFILENAMEA ofn = Request(buffer, sizeof buffer);
    ofn.Flags |= OFN_NOCHANGEDIR;
    std::string before = Cwd();
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(Cwd(), before);
}

TEST_F(OpenFileTest, CancelAndAPathTooLongForTheBufferFail) {
    // The text is a marker: after a cancel it must still be there, and the error code 0 is what
    // tells a cancel from a real failure.
    char buffer[MAX_PATH] = "untouched";
    scripted::CancelFileDialog();
    OPENFILENAMEA ofn = Request(buffer, sizeof buffer);
    std::string before = Cwd();
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(buffer, "untouched");

    Dir.WriteFile("long-name.txt", "");
    std::string path = Dir.Path("long-name.txt");
    scripted::ChooseFile(path.c_str());
    // Room for 15 characters and the zero. The file name alone takes 13, so it cannot fit with its
    // directory in front.
    char small[16] = {};
    ofn = Request(small, sizeof small);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    WORD needed;
    // On this failure the buffer's first two bytes hold the size required, the closing zero
    // included. They are copied out because a char array need not be aligned for a WORD.
    memcpy(&needed, small, sizeof needed);
    EXPECT_EQ(needed, path.size() + 1);
    // Neither the cancel nor the failed choice may have moved the process to another directory.
    EXPECT_EQ(Cwd(), before);

    /* A path that exactly fits, its zero included, is taken. */
    scripted::ChooseFile(path.c_str());
    std::vector<char> exact(path.size() + 1);
    ofn = Request(exact.data(), (DWORD)exact.size());
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::string(exact.data()), path);
}

TEST_F(OpenFileTest, AFileThatMustExistButDoesNotFails) {
    // The file is never written, and the flags set in Request include OFN_FILEMUSTEXIST, so the
    // choice is turned down.
    scripted::ChooseFile(Dir.Path("missing.txt").c_str());
    char buffer[MAX_PATH] = {};
    OPENFILENAMEA ofn = Request(buffer, sizeof buffer);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_INVALIDFILENAME);
}

} // namespace

namespace {

/* The dialog procedure's way to what it works on: DialogBoxParamA's last
** argument arrives at WM_INITDIALOG, is kept in DWLP_USER and is there for
** every later message, apart from the dialog's GWLP_USERDATA. */
TEST_F(DialogTest, TheInitialParameterKeptInTheDialogsSlotReachesLaterMessages) {
    // Only the address of this variable matters, as a value that is easy to recognise; nothing
    // reads or writes through it.
    int state = 0;
    std::vector<LONG_PTR> kept;
    Behaviour = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // The slot has to start out as zero, so that what is found there later can only have
            // come from the line below.
            EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 0);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            return TRUE;
        }
        if (message == WM_COMMAND) {
            // Two entries per command, the dialog slot and then the window's user data. With two
            // clicks that makes four: the pointer, 0, the pointer, 0. The zeros show that the two
            // places are separate.
            kept.push_back(GetWindowLongPtrA(dialog, DWLP_USER));
            kept.push_back(GetWindowLongPtrA(dialog, GWLP_USERDATA));
            // The click on 10 leaves the dialog open, so the slot is read in two separate messages
            // before it closes.
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(dialog, 5);
            return TRUE;
        }
        return FALSE;
    };
    scripted::ClickButton(10);
    scripted::ClickButton(IDCANCEL);
    EXPECT_EQ(Run(1, (LPARAM)&state), 5);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], (LPARAM)&state);
    EXPECT_EQ(kept[1], 0);
    EXPECT_EQ(kept[2], (LPARAM)&state);
    EXPECT_EQ(kept[3], 0);
}

} // namespace
