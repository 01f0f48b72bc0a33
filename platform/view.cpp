/*
** The choice of the current view, and the console view: the view of a start
** without a display, where no window can exist and a message box is written
** to standard error and answered OK.
*/
#include "platform/view.h"
#include "platform/view_interface.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

View *ScriptedView(void); /* scripted_view.cpp */

namespace {

class ConsoleView : public View {
  public:
    ViewKind Kind() const override { return ViewKind::Console; }
    bool CanCreateWindows() const override { return false; }

    /* The title on a line of its own, then the text, ended by one line feed. */
    int ShowMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT) override {
        std::string out = caption ? caption : "Error"; /* Windows' title for a NULL caption */
        out += '\n';
        std::string body = text ? text : "";
        out += body;
        if (body.empty() || body.back() != '\n')
            out += '\n';
        fwrite(out.data(), 1, out.size(), stderr);
        fflush(stderr);
        return IDOK;
    }

    /* Without windows nothing can ever be posted by a user. */
    bool WaitForPostedMessage() override { return false; }
};

ConsoleView TheConsoleView;
/* Set on the window thread; read by any thread that posts. */
std::atomic<View *> Current{&TheConsoleView};

bool EnvironmentSet(const char *name) {
    const char *value = getenv(name);
    return value && value[0];
}

} // namespace

View *CurrentView(void) {
    return Current;
}

void SetCurrentView(View *view) {
    if (view)
        Current = view;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return Current.load()->ShowMessageBox(owner, text, caption, type);
}

bool DisplayAvailable(void) {
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
           EnvironmentSet("QT_QPA_PLATFORM");
}

bool QtViewBuilt(void) {
#ifdef TOVEL_GUI
    return true;
#else
    return false;
#endif
}

ViewKind ChooseViewKind(void) {
    return (DisplayAvailable() && QtViewBuilt()) ? ViewKind::Qt : ViewKind::Console;
}

void UseView(ViewKind kind) {
    switch (kind) {
    case ViewKind::Scripted:
        Current = ScriptedView();
        break;
    case ViewKind::Qt:
#ifdef TOVEL_GUI
        Current = QtView();
#else
        Current = &TheConsoleView; /* this build has no Qt view */
#endif
        break;
    case ViewKind::Console:
        Current = &TheConsoleView;
        break;
    }
}

ViewKind CurrentViewKind(void) {
    return Current.load()->Kind();
}

ViewKind ChooseViewFromEnvironment(void) {
    UseView(ChooseViewKind());
    return CurrentViewKind();
}
