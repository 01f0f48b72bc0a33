/*
** The views: the scripted view's record of message boxes, its answers and its
** handler for what nobody scripted; the console view's boxes on standard
** error and its refusal of windows; and the choice of view.
*/
#include "test_windows.h"

#include "platform/view.h"
#include "platform/view_interface.h"

#include <cstdlib>

using testwin::ScriptedTest;

namespace {

// The handler is a bare function with no object to write into, so what it hears lands in this
// file-wide vector. The vector outlives each test and has to be emptied before the next.
std::vector<std::string> Reported;
void RecordUnscripted(const char *what) {
    Reported.push_back(what);
}

class ScriptedBoxTest : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        Reported.clear();
    }
};

// Only boxes that offer a choice draw from the queue, first in, first out. With IDCANCEL and IDOK
// queued, the first box is MB_OK and answers IDOK by itself, the second takes IDCANCEL, the third
// takes the queued IDOK, and the fourth, again MB_OK, needs nothing from the now empty queue.
TEST_F(ScriptedBoxTest, BoxesAreRecordedWithTheirAnswers) {
    HWND owner = TopLevel();
    scripted::AnswerNextBox(IDCANCEL);
    scripted::AnswerNextBox(IDOK);
    EXPECT_EQ(MessageBoxA(owner, "Sort Is Done!", "Status", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(owner, "Remove Selected Entry!\n\n   Are You Sure?", "  * * ERROR * *",
                          MB_OKCANCEL),
              IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "again", "  * * ERROR * *", MB_OKCANCEL | MB_ICONWARNING), IDOK);
    // A null text is recorded as an empty string and a null title as "Error", the title Windows
    // itself gives such a box.
    EXPECT_EQ(MessageBoxA(owner, nullptr, nullptr, MB_OK), IDOK);

    const auto &boxes = scripted::Boxes();
    // The loop below indexes the expected rows by the recorded count, so a fifth box has to stop
    // the test here rather than read past the table.
    ASSERT_EQ(boxes.size(), 4u);
    struct {
        HWND Owner;
        const char *Title;
        const char *Text;
        UINT Type;
        int Answer;
    } expected[] = {
        {owner, "Status", "Sort Is Done!", MB_OK, IDOK},
        {owner, "  * * ERROR * *", "Remove Selected Entry!\n\n   Are You Sure?", MB_OKCANCEL,
         IDCANCEL},
        {nullptr, "  * * ERROR * *", "again", MB_OKCANCEL | MB_ICONWARNING, IDOK},
        {owner, "Error", "", MB_OK, IDOK},
    };
    for (size_t i = 0; i < boxes.size(); i++) {
        EXPECT_EQ(boxes[i].Owner, expected[i].Owner) << i;
        EXPECT_EQ(boxes[i].Title, expected[i].Title) << i;
        EXPECT_EQ(boxes[i].Text, expected[i].Text) << i;
        EXPECT_EQ(boxes[i].Type, expected[i].Type) << i;
        EXPECT_EQ(boxes[i].Answer, expected[i].Answer) << i;
    }
    scripted::ClearBoxes();
    EXPECT_TRUE(scripted::Boxes().empty());
}

// MB_OK is zero, so adding an icon bit still leaves a box without a choice. The queued IDCANCEL
// must outlast the first call to become the answer of the second.
TEST_F(ScriptedBoxTest, OkBoxesLeaveTheQueueAlone) {
    scripted::AnswerNextBox(IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "a", "t", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "b", "t", MB_OKCANCEL), IDCANCEL);
}

// When the queue is empty the handler gets one string that holds both title and text. If it
// returns, as this one does, the box is answered IDCANCEL and still recorded.
TEST_F(ScriptedBoxTest, UnansweredChoiceGoesToTheHandlerAndIsCancelled) {
    scripted::SetUnscriptedHandler(RecordUnscripted);
    EXPECT_EQ(MessageBoxA(nullptr, "Are You Sure?", "Remove", MB_OKCANCEL), IDCANCEL);
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_NE(Reported[0].find("Are You Sure?"), std::string::npos);
    EXPECT_NE(Reported[0].find("Remove"), std::string::npos);
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    EXPECT_EQ(scripted::Boxes()[0].Answer, IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "plain", "t", MB_OK), IDOK);
    EXPECT_EQ(Reported.size(), 1u) << "an OK box needs no script";
}

// The plain box leaves a record behind but does not consume IDOK, so Use has both a box and an
// answer to drop. The handler set before Use still hears of the second box: it is not reset along
// with them.
TEST_F(ScriptedBoxTest, UseClearsAnswersAndBoxes) {
    scripted::SetUnscriptedHandler(RecordUnscripted);
    scripted::AnswerNextBox(IDOK);
    MessageBoxA(nullptr, "x", "t", MB_OK);
    scripted::Use();
    EXPECT_TRUE(scripted::Boxes().empty());
    EXPECT_EQ(MessageBoxA(nullptr, "y", "t", MB_OKCANCEL), IDCANCEL) << "the answer was dropped";
    EXPECT_EQ(Reported.size(), 1u);
}

TEST(ScriptedDefaultHandlerDeathTest, AbortsWithTheBox) {
    scripted::Use();
    // Use keeps a handler that an earlier test installed, so null is passed to bring back the
    // default, which ends the process. The death check runs the call in a child process and
    // matches what that child wrote to standard error, title before text.
    scripted::SetUnscriptedHandler(nullptr);
    EXPECT_DEATH(MessageBoxA(nullptr, "Are You Sure?", "Remove", MB_OKCANCEL),
                 "Remove.*Are You Sure\\?");
}

/* The console view, with standard error captured. */
class ConsoleTest : public testing::Test {
  protected:
    void SetUp() override {
        scripted::Use(); /* no windows left from elsewhere */
        UseView(ViewKind::Console);
    }
    // The current view is shared by the whole test program, so the console view must not stay
    // behind for the next test.
    void TearDown() override { scripted::Use(); }
};

// The title gets a newline of its own, and the text gets one only if it does not already end in
// one: "Sort Is Done!" gains a newline, "100% done\n\n" stays as it is, and two empty strings give
// "\n\n". The percent sign would show a text wrongly used as a printf format, where "% d" is a
// conversion.
TEST_F(ConsoleTest, BoxesGoToStandardErrorTitleThenText) {
    struct {
        const char *Title;
        const char *Text;
        const char *Expected;
    } cases[] = {
        {"* * Tovel15 - Batch Command Line Error * *", "sales.spt\n\n Could Not Open SPT File!\n",
         "* * Tovel15 - Batch Command Line Error * *\nsales.spt\n\n Could Not Open SPT File!\n"},
        {"Status", "Sort Is Done!", "Status\nSort Is Done!\n"},
        {"  * * ERROR * *", "100% done\n\n", "  * * ERROR * *\n100% done\n\n"},
        {"", "", "\n\n"},
        {nullptr, nullptr, "Error\n\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        // The box offers Cancel, yet the console view answers IDOK, unlike the scripted view,
        // which cancels a choice that nobody answered.
        int answer = MessageBoxA(nullptr, c.Text, c.Title, MB_OKCANCEL);
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, IDOK);
        EXPECT_EQ(written, c.Expected);
    }
}

TEST_F(ConsoleTest, NoWindowCanBeCreated) {
    EXPECT_EQ(CurrentViewKind(), ViewKind::Console);
    EXPECT_EQ(
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(
        CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 1, 1, nullptr, (HMENU)1, nullptr, nullptr),
        nullptr);
    EXPECT_TRUE(core::TopLevelWindows().empty());
    /* A loop without windows ends at once instead of waiting forever. */
    MSG msg;
    // Zero is what GetMessageA returns for a quit, so a loop of the usual form leaves by its
    // normal exit.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
}

/* The choice of view by the environment. */
class ViewChoiceTest : public testing::Test {
  protected:
    const char *Names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::pair<std::string, std::string>> Saved;
    void SetUp() override {
        for (const char *n : Names) {
            // The value is copied into a string before unsetenv, since the pointer from getenv may
            // not outlive a change to the environment. A variable that was not set gets no entry.
            if (const char *v = getenv(n))
                Saved.push_back({n, v});
            unsetenv(n);
        }
    }
    void TearDown() override {
        // All three are cleared first, because a variable that a test set but that had no value at
        // the start is absent from Saved and would otherwise linger.
        for (const char *n : Names)
            unsetenv(n);
        for (auto &s : Saved)
            setenv(s.first.c_str(), s.second.c_str(), 1);
        scripted::Use();
    }
};

// Each variable is tried alone: empty it counts as unset, with a value it suffices by itself. It
// is unset again at the end of the pass so that the next one does not succeed on its account.
TEST_F(ViewChoiceTest, DisplayIsAvailableWhenAnyVariableIsSetAndNotEmpty) {
    EXPECT_FALSE(DisplayAvailable());
    for (const char *n : Names) {
        setenv(n, "", 1);
        EXPECT_FALSE(DisplayAvailable()) << n << " empty";
        setenv(n, n[0] == 'Q' ? "offscreen" : ":0", 1);
        EXPECT_TRUE(DisplayAvailable()) << n;
        unsetenv(n);
    }
}

TEST_F(ViewChoiceTest, ConsoleWithoutDisplayOrQtView) {
    EXPECT_EQ(ChooseViewKind(), ViewKind::Console);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(ChooseViewKind(), QtViewBuilt() ? ViewKind::Qt : ViewKind::Console);
}

TEST_F(ViewChoiceTest, UseViewSwitchesAndFallsBackWithoutQt) {
    UseView(ViewKind::Scripted);
    EXPECT_EQ(CurrentViewKind(), ViewKind::Scripted);
    UseView(ViewKind::Console);
    EXPECT_EQ(CurrentViewKind(), ViewKind::Console);
    // Where the qt view is built, UseView would try to load it, so the plain fallback is checked
    // only in builds without it.
    if (!QtViewBuilt()) {
        UseView(ViewKind::Qt);
        EXPECT_EQ(CurrentViewKind(), ViewKind::Console);
    }
    scripted::Use();
    EXPECT_EQ(CurrentViewKind(), ViewKind::Scripted);
}

} // namespace

namespace {

/* A view that writes down what the core tells it, as a rendering view
** would take it. */
class RecordingView : public View {
  public:
    // One entry for each notification, in the order received, so the test compares sequence as
    // well as content.
    std::vector<std::string> Events;
    ViewKind Kind() const override { return ViewKind::Scripted; }
    bool CanCreateWindows() const override { return true; }
    void WindowCreated(HWND w) override { Events.push_back("created " + core::ClassName(w)); }
    // The core must report a destruction while the window is still in its table, or the view could
    // not ask for its class. If the window were gone, the suffix would make the comparison fail.
    void WindowDestroyed(HWND w) override {
        Events.push_back(std::string("destroyed ") + core::ClassName(w) +
                         (core::Exists(w) ? "" : " (already gone)"));
    }
    void WindowChanged(HWND w, WindowChange what) override {
        // The enumerator's number is the index here, so the order must match WindowChange. An
        // enumerator inserted in the middle would shift the names, and one past the seventh would
        // read beyond the array.
        static const char *names[] = {"text",      "state",    "check", "items",
                                      "selection", "geometry", "focus"};
        Events.push_back(std::string(names[(int)what]) + " " + core::ClassName(w));
    }
    int ShowMessageBox(HWND, LPCSTR text, LPCSTR, UINT) override {
        Events.push_back(std::string("box ") + text);
        return IDYES;
    }
    bool WaitForPostedMessage() override { return false; }
};

TEST(ViewNotificationTest, TheViewHearsOfEveryChange) {
    scripted::Use();
    RecordingView view;
    SetCurrentView(&view);
    HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
    // WS_VISIBLE adds a separate "state" event after "created"; the popup and the button, made
    // without it, give "created" alone.
    HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top,
                                (HMENU)52, nullptr, nullptr);
    HWND check = CreateWindowExA(0, "BUTTON", "", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 10, 10, top,
                                 (HMENU)20, nullptr, nullptr);
    SetWindowTextA(top, "title");
    SetWindowTextA(top, "title"); /* no change, no event */
    SendMessageA(list, LB_ADDSTRING, 0, (LPARAM) "a");
    SendMessageA(list, LB_SETCURSEL, 0, 0);
    CheckDlgButton(top, 20, BST_CHECKED);
    ShowWindow(top, SW_SHOW);
    SetWindowPos(top, nullptr, 1, 1, 100, 100, SWP_NOZORDER);
    SetFocus(check);
    EXPECT_EQ(MessageBoxA(top, "hello", "t", MB_YESNO), IDYES);
    // The view hears of the children first, in the order they were made, and of the parent last.
    // This is the reverse of WM_DESTROY, which reaches the parent before its children.
    DestroyWindow(top);
    std::vector<std::string> expected = {
        "created STATIC",    "created LISTBOX",  "state LISTBOX",     "created BUTTON",
        "text STATIC",       "items LISTBOX",    "selection LISTBOX", "check BUTTON",
        "state STATIC",      "geometry STATIC",  "focus BUTTON",      "box hello",
        "destroyed LISTBOX", "destroyed BUTTON", "destroyed STATIC",
    };
    EXPECT_EQ(view.Events, expected);
    // The core holds a pointer to the local view, so another view has to take its place before
    // this function returns.
    scripted::Use();
    EXPECT_EQ(CurrentViewKind(), ViewKind::Scripted);
}

} // namespace
