/*
** The scripted view, for tests: windows live only in the core's table, every
** message box is recorded, and a box that needs a choice takes the next
** queued answer. Whatever would wait for a user who is not there (a box with
** no answer queued, a message loop with nothing posted) goes to the
** unscripted handler instead of hanging.
*/
#include "platform/scripted_view.h"
#include "platform/core.h"
#include "platform/view.h"
#include "platform/view_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace {

void AbortUnscripted(const char *what) {
    fprintf(stderr, "scripted view: %s\n", what);
    fflush(stderr);
    abort();
}

std::deque<int> QueuedAnswers;
std::vector<scripted::ShownBox> ShownBoxes;
scripted::UnscriptedHandler Unscripted = AbortUnscripted;

/* One step of the script. A step is done when the program waits for its
** user and no thread of the program is at work, as a user waits for the work
** to end; a step marked DuringWork is done while the work goes on. */
struct Action {
    std::function<void()> Step;
    bool DuringWork = false;
};
std::deque<Action> Actions;
/* The next step queued is done during the work (scripted::DuringWork). */
bool NextDuringWork = false;

void Queue(std::function<void()> step) {
    Actions.push_back(Action{std::move(step), NextDuringWork});
    NextDuringWork = false;
}
std::deque<std::optional<std::string>> FileAnswers; /* nullopt: Cancel */
std::vector<scripted::ShownFileDialog> ShownFileDialogs;
std::vector<scripted::PaintOp> Paints;

/* Records what a paint of one window draws, with the fixed text metrics. */
class RecordingTarget : public DrawTarget {
  public:
    explicit RecordingTarget(HWND window) : Window(window) {}
    void MeasureText(const LOGFONTA &font, const std::string &text, int *width,
                     int *height) override {
        core::FixedTextMetrics(font, text, width, height);
    }
    void FillRect(const RECT &rect, COLORREF colour) override {
        Paints.push_back({Window, false, rect, "", "", 0, 0, false, colour, colour, true});
    }
    void TextOut(int x, int y, const std::string &text, const LOGFONTA &font, COLORREF textColour,
                 COLORREF backColour, bool opaque, const RECT *) override {
        int w = 0, h = 0;
        MeasureText(font, text, &w, &h);
        Paints.push_back({Window, true, RECT{x, y, x + w, y + h}, text, font.lfFaceName,
                          core::FontPixelHeight(font), (int)font.lfWeight, font.lfItalic != 0,
                          textColour, backColour, opaque});
    }

  private:
    HWND Window;
};

void PaintTree(HWND window) {
    RecordingTarget target(window);
    core::PaintWindow(window, &target);
    for (HWND child : core::Children(window)) {
        if (IsWindowVisible(child))
            PaintTree(child);
    }
}

/* What a real screen would have repainted by the time the user acts. */
void PaintPending(void) {
    for (auto &entry : std::vector<HWND>(core::TopLevelWindows())) {
        std::vector<HWND> todo{entry};
        while (!todo.empty()) {
            HWND w = todo.back();
            todo.pop_back();
            if (!core::Exists(w))
                continue;
            if (core::NeedsPaint(w) && IsWindowVisible(w)) {
                RecordingTarget target(w);
                core::PaintWindow(w, &target);
            }
            for (HWND c : core::Children(w))
                todo.push_back(c);
        }
    }
}

/* The innermost open dialog, else the last top-level window a user can use. */
HWND ActiveWindow(void) {
    std::vector<HWND> dialogs = core::OpenDialogs();
    if (!dialogs.empty())
        return dialogs.back();
    std::vector<HWND> tops = core::TopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (IsWindowVisible(*it) && IsWindowEnabled(*it))
            return *it;
    }
    return nullptr;
}

void Cannot(const std::string &what);

/* An action on control id of the active window. */
void OnControl(int id, const char *what, const std::function<bool(HWND)> &act) {
    HWND active = ActiveWindow();
    HWND control = active ? GetDlgItem(active, id) : nullptr;
    if (!control) {
        Cannot(std::string(what) + ": the active window has no control " + std::to_string(id));
        return;
    }
    if (!act(control))
        Cannot(std::string(what) + ": control " + std::to_string(id) +
               " cannot take it (hidden, disabled or of another kind)");
}

/* everyMessageTaken: the waiting loop takes every posted message before it
** waits (a modal dialog's loop), so a message in the queue now was posted
** after it looked, by a thread that has just ended: the loop takes it before
** the user acts, as a user who waited for the work would see it. */
bool RunNextAction(bool everyMessageTaken = false) {
    PaintPending();
    if (Actions.empty())
        return false;
    /* The thread count first: a thread posts before it ends, so once the
    ** count is 0 its last message is in the queue. */
    if (!Actions.front().DuringWork && core::RunningThreadCount() > 0)
        return false;
    if (!Actions.front().DuringWork && everyMessageTaken && core::PostedMessageCount() > 0)
        return false;
    std::function<void()> action = std::move(Actions.front().Step);
    Actions.pop_front();
    action();
    PaintPending();
    return true;
}

class ScriptedViewImpl : public View {
  public:
    ViewKind Kind() const override { return ViewKind::Scripted; }
    bool CanCreateWindows() const override { return true; }

    int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override {
        scripted::ShownBox box{owner, caption ? caption : "Error", text ? text : "", type, IDOK};
        bool unscripted = false;
        if ((type & MB_TYPEMASK) != MB_OK) {
            if (QueuedAnswers.empty()) {
                box.Answer = IDCANCEL;
                unscripted = true;
            } else {
                box.Answer = QueuedAnswers.front();
                QueuedAnswers.pop_front();
            }
        }
        ShownBoxes.push_back(box);
        if (unscripted) {
            std::string what = "message box \"" + box.Title + "\" with text \"" + box.Text +
                               "\" needs an answer and none is queued";
            Unscripted(what.c_str());
        }
        return box.Answer;
    }

    void WindowChanged(HWND window, WindowChange what) override {
        /* A window that appears is painted, with its children. */
        if (what == WindowChange::State && IsWindowVisible(window)) {
            std::vector<HWND> todo{window};
            while (!todo.empty()) {
                HWND w = todo.back();
                todo.pop_back();
                if (!core::NeedsPaint(w))
                    InvalidateRect(w, nullptr, TRUE);
                for (HWND c : core::Children(w))
                    todo.push_back(c);
            }
        }
    }

    void UpdateWindowNow(HWND window) override {
        RecordingTarget target(window);
        core::PaintWindow(window, &target);
    }

    bool ChooseOpenFile(const OpenFileRequest &request, std::string *path) override {
        ShownFileDialogs.push_back({request.Owner, request.Title, request.InitialDir,
                                    request.Filters, request.FilterIndex, request.Flags});
        if (FileAnswers.empty()) {
            Unscripted(("open-file dialog \"" + request.Title +
                        "\" needs an answer and none is queued (it is cancelled)")
                           .c_str());
            return false;
        }
        std::optional<std::string> answer = FileAnswers.front();
        FileAnswers.pop_front();
        if (!answer)
            return false;
        *path = *answer;
        return true;
    }

    bool WaitForModalInput(HWND dialog) override {
        if (WaitForUserOrWork(true))
            return true;
        Unscripted(("the modal dialog \"" + core::Text(dialog) +
                    "\" waits for the user and the test scripted nothing more (the dialog "
                    "fails with -1)")
                       .c_str());
        return false;
    }

    bool WaitForPostedMessage() override {
        if (WaitForUserOrWork())
            return true;
        Unscripted("GetMessageA found no posted message: the test scripted nothing more "
                   "for the message loop (the loop ends as if WM_QUIT had been posted)");
        return false;
    }

  private:
    /* The next scripted step, else what a thread at work posts; false when
    ** neither can ever come. */
    static bool WaitForUserOrWork(bool everyMessageTaken = false) {
        for (;;) {
            if (RunNextAction(everyMessageTaken))
                return true;
            if (core::RunningThreadCount() == 0 && core::PostedMessageCount() == 0)
                return false;
            if (core::WaitForThreadPost())
                return true;
            /* The last thread ended without posting: look at the script again. */
        }
    }
};

ScriptedViewImpl TheScriptedView;

void Cannot(const std::string &what) {
    Unscripted(("scripted action cannot be done: " + what).c_str());
}

} // namespace

View *ScriptedView(void) {
    return &TheScriptedView;
}

namespace scripted {

void Use(void) {
    UseView(ViewKind::Scripted);
    core::ResetWindows();
    QueuedAnswers.clear();
    ShownBoxes.clear();
    Actions.clear();
    NextDuringWork = false;
    FileAnswers.clear();
    ShownFileDialogs.clear();
    Paints.clear();
}

void TypeText(int id, const char *text) {
    std::string typed = text ? text : "";
    Queue([id, typed] {
        OnControl(id, "type text", [&](HWND c) { return core::UserTypeText(c, typed.c_str()); });
    });
}

void ClickButton(int id) {
    Queue([id] { OnControl(id, "click", [](HWND c) { return core::UserClickButton(c); }); });
}

void SelectListItem(int id, int index) {
    Queue([id, index] {
        OnControl(id, "select list item",
                  [index](HWND c) { return core::UserSelectListItem(c, index); });
    });
}

void DoubleClickListItem(int id, int index) {
    Queue([id, index] {
        OnControl(id, "double-click list item",
                  [index](HWND c) { return core::UserDoubleClickListItem(c, index); });
    });
}

static void PressKey(int key, bool backwards, const char *name) {
    Queue([key, backwards, name] {
        HWND active = ActiveWindow();
        if (!active || !core::UserPressKey(active, key, backwards))
            Cannot(std::string("press ") + name + ": no dialog takes it");
    });
}

void PressEscape(void) {
    PressKey(VK_ESCAPE, false, "Escape");
}
void PressReturn(void) {
    PressKey(VK_RETURN, false, "Return");
}
void PressTab(bool backwards) {
    PressKey(VK_TAB, backwards, backwards ? "Shift+Tab" : "Tab");
}
void PressArrow(bool down) {
    PressKey(down ? VK_DOWN : VK_UP, false, down ? "Down" : "Up");
}

void ChooseMenuCommand(UINT command) {
    Queue([command] {
        HWND active = ActiveWindow();
        if (!active || !core::UserChooseMenuCommand(active, command))
            Cannot("menu command " + std::to_string(command) +
                   ": the active window's menu does not offer it");
    });
}

void Do(std::function<void()> step) {
    Queue(std::move(step));
}

/* Milliseconds between two looks at a condition while nothing is posted. */
constexpr int WaitStepPoll = 5;

/* One look at the condition: when it does not hold yet, the step goes back
** to the front of the script and the view waits for the program's threads
** to post; the loop then dispatches what they posted and looks again. */
static void WaitStep(const std::string &name, const std::function<bool()> &condition) {
    if (condition())
        return;
    if (core::RunningThreadCount() == 0 && core::PostedMessageCount() == 0) {
        Cannot("wait until " + name + ": no thread runs and nothing is posted");
        return;
    }
    Actions.push_front(Action{[name, condition] { WaitStep(name, condition); }, true});
    /* What the condition looks at may change without a post (a thread's own
    ** state): it is looked at again after a short wait at most. */
    core::WaitForThreadPost(WaitStepPoll);
}

void WaitUntil(const char *what, std::function<bool()> condition) {
    std::string name = what ? what : "";
    NextDuringWork = true;
    Queue([name, condition] { WaitStep(name, condition); });
}

void DuringWork(void) {
    NextDuringWork = true;
}

size_t PendingActions(void) {
    return Actions.size();
}

void ChooseFile(const char *path) {
    FileAnswers.push_back(std::string(path ? path : ""));
}

void CancelFileDialog(void) {
    FileAnswers.push_back(std::nullopt);
}

const std::vector<ShownFileDialog> &FileDialogs(void) {
    return ShownFileDialogs;
}

const std::vector<PaintOp> &PaintLog(void) {
    return Paints;
}

void ClearPaintLog(void) {
    Paints.clear();
}

void PaintNow(HWND window) {
    PaintTree(window);
}

void AnswerNextBox(int answer) {
    QueuedAnswers.push_back(answer);
}

const std::vector<ShownBox> &Boxes(void) {
    return ShownBoxes;
}

void ClearBoxes(void) {
    ShownBoxes.clear();
}

void SetUnscriptedHandler(UnscriptedHandler handler) {
    Unscripted = handler ? handler : AbortUnscripted;
}

} // namespace scripted
