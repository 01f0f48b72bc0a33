/*
** The built-in controls: list boxes (sorted insertion, selection, item text
** bounds, reset, the user's selection and its notification), text of every
** control and of dialog items, and the check state of buttons.
*/
#include "test_windows.h"

#include <cstring>

using testwin::ScriptedTest;

namespace {

// Each test starts with a fresh top-level window holding one sorted, notifying list box with the
// id 52. The asserts keep a test body from running when either window could not be made.
class ListBoxTest : public ScriptedTest {
  protected:
    HWND Dialog = nullptr;
    HWND List = nullptr;
    void SetUp() override {
        ScriptedTest::SetUp();
        Dialog = TopLevel();
        ASSERT_NE(Dialog, nullptr);
        List = Control(Dialog, "LISTBOX", 52, LBS_SORT | LBS_NOTIFY);
        ASSERT_NE(List, nullptr);
    }
    // Goes through the parent and the id, not through the List handle, so each call also exercises
    // the lookup of a dialog item. The answer is the index at which the item landed.
    LRESULT Add(const char *text) {
        return SendDlgItemMessageA(Dialog, 52, LB_ADDSTRING, 0, (LPARAM)text);
    }
    std::string ItemText(int index) {
        char buffer[64];
        // The fill leaves no stray zero that could pass for a terminator: the length check holds
        // only if the list box wrote n characters and its own zero. LB_GETTEXT is told no buffer
        // size, so items here must stay below 64 characters.
        memset(buffer, 'x', sizeof buffer);
        LRESULT n = SendDlgItemMessageA(Dialog, 52, LB_GETTEXT, (WPARAM)index, (LPARAM)buffer);
        EXPECT_EQ(n, (LRESULT)strlen(buffer));
        return buffer;
    }
};

TEST_F(ListBoxTest, SortedInsertionIgnoresCaseAndReturnsTheIndex) {
    // Each index depends on the items added before it. After four steps the list is alpha_a,
    // Beta_a, sales_a, sales_b; SALES_A equals the item at 2 and goes behind it to 3, zeta_a goes
    // to the end at 5, and sales_ goes before sales_a at 2.
    struct {
        const char *Item;
        LRESULT Index;
    } steps[] = {
        {"sales_b", 0}, {"Beta_a", 0},  {"sales_a", 1},
        {"alpha_a", 0}, {"SALES_A", 3}, /* after the equal "sales_a" */
        {"zeta_a", 5},  {"sales_", 2},  /* a prefix sorts first */
    };
    for (const auto &s : steps)
        EXPECT_EQ(Add(s.Item), s.Index) << s.Item;
    std::vector<std::string> expected = {"alpha_a", "Beta_a",  "sales_", "sales_a",
                                         "SALES_A", "sales_b", "zeta_a"};
    EXPECT_EQ(core::Items(List), expected);
    EXPECT_EQ(SendMessageA(List, LB_GETCOUNT, 0, 0), 7);
}

TEST_F(ListBoxTest, UnsortedListKeepsInsertionOrder) {
    // The class name is in lower case here and in capitals in the fixture; both must find the same
    // class. Without LBS_SORT "a" is appended behind "b".
    HWND plain = Control(Dialog, "listbox", 53);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(SendMessageA(plain, LB_ADDSTRING, 0, (LPARAM) "b"), 0);
    EXPECT_EQ(SendMessageA(plain, LB_ADDSTRING, 0, (LPARAM) "a"), 1);
    EXPECT_EQ(core::Items(plain), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ListBoxTest, SelectionSetClearedAndOutOfRange) {
    Add("b");
    Add("a");
    Add("c");
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(List, LB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), 2);
    /* An insertion before the selected item keeps that item selected. */
    Add("0");
    // The list is now 0, a, b, c: "0" sorts before the letters and pushed the selected "c" from 2
    // to 3. That makes 4 the first index out of range.
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(ItemText(3), "c");
    /* Out of range: an error, the selection stays. */
    EXPECT_EQ(SendMessageA(List, LB_SETCURSEL, 4, 0), LB_ERR);
    // Only -1 means "clear"; another negative number is an ordinary bad index.
    EXPECT_EQ(SendMessageA(List, LB_SETCURSEL, (WPARAM)-5, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), 3);
    /* -1 clears and answers LB_ERR; also when passed as a 32-bit value. */
    EXPECT_EQ(SendMessageA(List, LB_SETCURSEL, (WPARAM)-1, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), LB_ERR);
    // Something has to be selected again, or the clearing that follows would prove nothing.
    SendMessageA(List, LB_SETCURSEL, 1, 0);
    // Where WPARAM has 64 bits this value is 4294967295 and not the same as (WPARAM)-1. The answer
    // LB_ERR is also that of a bad index, so only the selection read afterwards shows that it was
    // cleared.
    EXPECT_EQ(SendMessageA(List, LB_SETCURSEL, (WPARAM)0xFFFFFFFFu, 0), LB_ERR);
    EXPECT_EQ(core::Selection(List), -1);
}

TEST_F(ListBoxTest, GetTextAndLengthCheckTheIndex) {
    Add("sales_a");
    Add("x");
    EXPECT_EQ(ItemText(0), "sales_a");
    EXPECT_EQ(ItemText(1), "x");
    EXPECT_EQ(SendMessageA(List, LB_GETTEXTLEN, 0, 0), 7);
    char buffer[16] = "untouched";
    // With two items these are the index just below the first, the count itself and one far
    // beyond. The buffer is compared after the loop to show that a refused LB_GETTEXT writes
    // nothing.
    for (int bad : {-1, 2, 1000}) {
        EXPECT_EQ(SendMessageA(List, LB_GETTEXT, (WPARAM)bad, (LPARAM)buffer), LB_ERR) << bad;
        EXPECT_EQ(SendMessageA(List, LB_GETTEXTLEN, (WPARAM)bad, 0), LB_ERR) << bad;
    }
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(SendMessageA(List, LB_GETTEXT, 0, 0), LB_ERR); /* no buffer */
}

TEST_F(ListBoxTest, ResetEmptiesItemsAndSelection) {
    Add("a");
    Add("b");
    SendMessageA(List, LB_SETCURSEL, 1, 0);
    SendDlgItemMessageA(Dialog, 52, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(List, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), LB_ERR);
    // The 0 shows that the old items are really gone: behind "a" and "b" the new item would have
    // landed at 2.
    EXPECT_EQ(Add("c"), 0);
}

TEST_F(ListBoxTest, ListMessagesToSomethingElseAnswerError) {
    // An edit is a control of the wrong class, and the id 99 names no control at all. Both give
    // LB_ERR, the same answer as an empty selection, so a caller cannot tell these cases apart by
    // it.
    HWND edit = Control(Dialog, "EDIT", 14);
    EXPECT_EQ(SendMessageA(edit, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(edit, LB_GETCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(Dialog, 99, LB_GETCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(Dialog, 99, LB_ADDSTRING, 0, (LPARAM) "a"), LB_ERR);
}

TEST_F(ListBoxTest, UserSelectionNotifiesTheParent) {
    Add("a");
    Add("b");
    // The log is cleared after the setup, so that the single WM_COMMAND expected below can only
    // come from the selection.
    testwin::Log().clear();
    EXPECT_TRUE(core::UserSelectListItem(List, 1));
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), 1);
    auto commands = testwin::LogOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].Window, Dialog);
    // WM_COMMAND carries the control's id in the low word of wParam, the notification code in the
    // high word and the control's handle in lParam.
    EXPECT_EQ(LOWORD(commands[0].WParam), 52);
    EXPECT_EQ(HIWORD(commands[0].WParam), LBN_SELCHANGE);
    EXPECT_EQ((HWND)commands[0].LParam, List);

    /* A bad index does nothing; setting the selection by message sends nothing. */
    testwin::Log().clear();
    EXPECT_FALSE(core::UserSelectListItem(List, 2));
    SendMessageA(List, LB_SETCURSEL, 0, 0);
    EXPECT_TRUE(testwin::LogOf(WM_COMMAND).empty());
}

TEST_F(ListBoxTest, UserCannotReachHiddenOrDisabledControls) {
    Add("a");
    HWND button = Control(Dialog, "BUTTON", 20, BS_AUTOCHECKBOX);
    HWND edit = Control(Dialog, "EDIT", 14);
    // This performs the three actions and does not merely ask whether they are possible. Any
    // success would change a control, which is why the unchanged states are checked before the
    // last call, the one that succeeds.
    auto reachable = [&] {
        return std::vector<bool>{core::UserSelectListItem(List, 0), core::UserClickButton(button),
                                 core::UserTypeText(edit, "typed")};
    };
    const std::vector<bool> none = {false, false, false};
    ShowWindow(List, SW_HIDE);
    ShowWindow(button, SW_HIDE);
    ShowWindow(edit, SW_HIDE);
    EXPECT_EQ(reachable(), none);
    for (HWND c : {List, button, edit})
        ShowWindow(c, SW_SHOW);
    // The controls themselves are shown again by now, so a refusal can only come from the state of
    // their parent.
    ShowWindow(Dialog, SW_HIDE);
    EXPECT_EQ(reachable(), none) << "a hidden dialog hides its controls";
    ShowWindow(Dialog, SW_SHOW);
    EnableWindow(Dialog, FALSE);
    EXPECT_EQ(reachable(), none) << "a disabled dialog disables its controls";
    EXPECT_EQ(core::Selection(List), -1);
    EXPECT_EQ(core::CheckState(button), (UINT)BST_UNCHECKED);
    EXPECT_EQ(core::Text(edit), "");
    EnableWindow(Dialog, TRUE);
    EXPECT_EQ(reachable(), (std::vector<bool>{true, true, true}));
}

TEST_F(ListBoxTest, NoNotificationWithoutLbsNotify) {
    HWND quiet = Control(Dialog, "LISTBOX", 60, LBS_SORT);
    SendMessageA(quiet, LB_ADDSTRING, 0, (LPARAM) "a");
    testwin::Log().clear();
    EXPECT_TRUE(core::UserSelectListItem(quiet, 0));
    // The selection changes as usual; the missing style only suppresses the message to the parent.
    EXPECT_EQ(core::Selection(quiet), 0);
    EXPECT_TRUE(testwin::LogOf(WM_COMMAND).empty());
}

class TextTest : public ScriptedTest {};

TEST_F(TextTest, TextOfEveryClassAndItsBounds) {
    HWND dialog = TopLevel();
    const char *classes[] = {"EDIT", "Static", "button", "LISTBOX", testwin::LoggingClass};
    int id = 10;
    for (const char *cls : classes) {
        HWND c = Control(dialog, cls, id, 0, "initial");
        ASSERT_NE(c, nullptr) << cls;
        EXPECT_EQ(core::Text(c), "initial") << cls;
        EXPECT_TRUE(SetDlgItemTextA(dialog, id, "hello world")) << cls;
        EXPECT_EQ(core::Text(c), "hello world") << cls;
        char buffer[32];
        EXPECT_EQ(GetDlgItemTextA(dialog, id, buffer, sizeof buffer), 11u) << cls;
        EXPECT_STREQ(buffer, "hello world") << cls;
        /* At most maxCount - 1 characters, always terminated. */
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetDlgItemTextA(dialog, id, buffer, 6), 5u) << cls;
        EXPECT_STREQ(buffer, "hello") << cls;
        EXPECT_EQ(buffer[6], 'x') << cls;
        EXPECT_EQ(GetWindowTextA(c, buffer, 1), 0) << cls;
        EXPECT_STREQ(buffer, "") << cls;
        SetWindowTextA(c, nullptr);
        EXPECT_EQ(core::Text(c), "") << cls;
        id++;
    }
}

TEST_F(TextTest, MissingItemGivesEmptyTerminatedText) {
    HWND dialog = TopLevel();
    char buffer[8] = "garbage";
    EXPECT_EQ(GetDlgItemTextA(dialog, 77, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(SetDlgItemTextA(dialog, 77, "x"));
    strcpy(buffer, "garbage");
    EXPECT_EQ(GetDlgItemTextA(dialog, 77, buffer, 0), 0u); /* no room: nothing written */
    EXPECT_STREQ(buffer, "garbage");
}

TEST_F(TextTest, UserTypingNotifiesTheParent) {
    HWND dialog = TopLevel();
    HWND edit = Control(dialog, "EDIT", 14);
    testwin::Log().clear();
    // The typed string counts as one change: one EN_CHANGE for all six characters, not one for
    // each.
    EXPECT_TRUE(core::UserTypeText(edit, "in.dat"));
    EXPECT_EQ(core::Text(edit), "in.dat");
    auto commands = testwin::LogOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].WParam, MAKEWPARAM(14, EN_CHANGE));
    EnableWindow(edit, FALSE);
    EXPECT_FALSE(core::UserTypeText(edit, "other"));
    EXPECT_EQ(core::Text(edit), "in.dat");
}

class ButtonTest : public ScriptedTest {};

TEST_F(ButtonTest, CheckStateOfCheckBoxes) {
    HWND dialog = TopLevel();
    Control(dialog, "BUTTON", 20, BS_AUTOCHECKBOX);
    Control(dialog, "BUTTON", 21, BS_CHECKBOX);
    Control(dialog, "BUTTON", 22, BS_PUSHBUTTON);
    // Setting the state from the program works alike for the automatic and the manual check box;
    // the two styles differ only in what a click does.
    for (int id : {20, 21}) {
        EXPECT_EQ(IsDlgButtonChecked(dialog, id), (UINT)BST_UNCHECKED);
        EXPECT_TRUE(CheckDlgButton(dialog, id, BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(dialog, id), (UINT)BST_CHECKED);
        EXPECT_EQ(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0), BST_CHECKED);
        CheckDlgButton(dialog, id, BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, id), (UINT)BST_UNCHECKED);
    }
    /* A push button has no check state. */
    CheckDlgButton(dialog, 22, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 22), (UINT)BST_UNCHECKED);
    EXPECT_FALSE(CheckDlgButton(dialog, 99, BST_CHECKED));
    // A missing button also answers "unchecked", so this answer does not show that the button
    // exists. Only the result of CheckDlgButton tells.
    EXPECT_EQ(IsDlgButtonChecked(dialog, 99), (UINT)BST_UNCHECKED);
}

TEST_F(ButtonTest, ClicksToggleAutomaticButtonsAndNotify) {
    HWND dialog = TopLevel();
    HWND box = Control(dialog, "BUTTON", 30, BS_AUTOCHECKBOX);
    HWND manual = Control(dialog, "BUTTON", 31, BS_CHECKBOX);
    // WS_GROUP opens a group that lasts until the next control with that style: r1 and r2 belong
    // together, and r3 starts a group of its own.
    HWND r1 = Control(dialog, "BUTTON", 32, BS_AUTORADIOBUTTON | WS_GROUP);
    HWND r2 = Control(dialog, "BUTTON", 33, BS_AUTORADIOBUTTON);
    HWND r3 = Control(dialog, "BUTTON", 34, BS_AUTORADIOBUTTON | WS_GROUP);
    testwin::Log().clear();
    EXPECT_TRUE(core::UserClickButton(box));
    EXPECT_EQ(core::CheckState(box), (UINT)BST_CHECKED);
    EXPECT_TRUE(core::UserClickButton(box));
    EXPECT_EQ(core::CheckState(box), (UINT)BST_UNCHECKED);
    EXPECT_TRUE(core::UserClickButton(manual));
    EXPECT_EQ(core::CheckState(manual), (UINT)BST_UNCHECKED); /* the owner decides */
    // r3 is clicked first, so that the clicks on r1 and r2 would clear it if the groups were
    // ignored.
    core::UserClickButton(r3);
    core::UserClickButton(r1);
    core::UserClickButton(r2);
    EXPECT_EQ(core::CheckState(r1), (UINT)BST_UNCHECKED);
    EXPECT_EQ(core::CheckState(r2), (UINT)BST_CHECKED);
    EXPECT_EQ(core::CheckState(r3), (UINT)BST_CHECKED); /* another group */
    auto commands = testwin::LogOf(WM_COMMAND);
    // Six clicks, six commands: the box twice, the manual box, r3, r1 and r2. The manual box
    // notifies although its state did not change.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].WParam, MAKEWPARAM(30, BN_CLICKED));
    EXPECT_EQ(commands[5].WParam, MAKEWPARAM(33, BN_CLICKED));

    EnableWindow(box, FALSE);
    EXPECT_FALSE(core::UserClickButton(box));
    EXPECT_EQ(core::CheckState(box), (UINT)BST_UNCHECKED);
}

} // namespace

namespace {

/* A progress bar keeps its position inside its range; PBM_SETPOS answers
** the position before. */
TEST_F(ScriptedTest, AProgressBarKeepsItsPositionInItsRange) {
    HWND top = TopLevel();
    HWND bar = Control(top, PROGRESS_CLASSA, 62);
    ASSERT_NE(bar, nullptr);
    // TRUE asks for the low end of the range and FALSE for the high end. A new bar runs from 0 to
    // 100.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100);
    // Each step starts from the position the step before left. The position 100 survives the wider
    // range of 1000, 999 then fits, and the range of 500 pulls it down to 500, which the last
    // PBM_SETPOS returns as the position before.
    struct Step {
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
        LRESULT Answer;
        int Position;
    } steps[] = {
        {PBM_SETPOS, 40, 0, 0, 40},
        {PBM_SETPOS, 250, 0, 40, 100}, /* above the range: its top */
        {PBM_SETRANGE32, 0, 1000, 0, 100},
        {PBM_SETPOS, 999, 0, 100, 999},
        {PBM_SETRANGE32, 0, 500, 0, 500}, /* a smaller range takes the position in */
        {PBM_SETPOS, (WPARAM)-5, 0, 500, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.WParam);
        EXPECT_EQ(SendMessageA(bar, s.Message, s.WParam, s.LParam), s.Answer);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.Position);
        EXPECT_EQ(core::ProgressPosition(bar), s.Position);
    }
    // Neither -1 is a possible end of this range, so a call that fills in nothing would be
    // noticed.
    int low = -1, high = -1;
    core::ProgressRange(bar, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 500);
    /* Messages of the family to something else change nothing. */
    EXPECT_EQ(SendMessageA(top, PBM_SETPOS, 5, 0), 0);
    EXPECT_EQ(core::ProgressPosition(top), 0);
}

} // namespace
