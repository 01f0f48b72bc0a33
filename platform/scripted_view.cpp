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

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

void AbortUnscripted(const char *what) {
    fprintf(stderr, "scripted view: %s\n", what);
    fflush(stderr);
    abort();
}

std::deque<int> QueuedAnswers;
std::vector<scripted::ShownBox> ShownBoxes;
scripted::UnscriptedHandler Unscripted = AbortUnscripted;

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

    bool WaitForPostedMessage() override {
        Unscripted("GetMessageA found no posted message: the test scripted nothing more "
                   "for the message loop (the loop ends as if WM_QUIT had been posted)");
        return false;
    }
};

ScriptedViewImpl TheScriptedView;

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
