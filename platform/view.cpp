/*
** The choice of the current view, and the console view: the view of a start
** without a display, where no window can exist and a message box is written
** to standard error and answered OK. The qt view is loaded from its module
** when the program opens a window, so that a start without one never maps
** Qt and the many libraries under it.
*/
#include "platform/view.h"
#include "platform/view_interface.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

View *ScriptedView(void); /* scripted_view.cpp */

#ifdef TOVEL_GUI
/* Defined where the qt view's code is linked in (a test that drives the view
** in its own process); null in the program, which loads the module. */
View *QtView(void) __attribute__((weak));
#endif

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

/* Why the last UseView(ViewKind::Qt) found no qt view. */
std::string QtViewFailure;

#ifdef TOVEL_GUI
/* The qt view of the module, loaded once: a second try would only fail
** again in the same words. */
View *ModuleQtView(std::string *why) {
    static bool tried = false;
    static View *view = nullptr;
    static std::string failure;
    if (!tried) {
        tried = true;
        view = LoadQtViewModule(QtViewModulePaths(), &failure);
    }
    *why = failure;
    return view;
}
#endif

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
    case ViewKind::Qt: {
#ifdef TOVEL_GUI
        QtViewFailure.clear();
        View *view = QtView ? QtView() : ModuleQtView(&QtViewFailure);
        Current = view ? view : &TheConsoleView;
#else
        QtViewFailure = "this build has no qt view";
        Current = &TheConsoleView;
#endif
        break;
    }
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

std::string QtViewLoadError(void) {
    return QtViewFailure;
}

std::vector<std::string> QtViewModulePaths(void) {
#ifdef TOVEL_GUI
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::filesystem::path directory =
        std::filesystem::path(std::string(self, (size_t)length)).parent_path();
    std::vector<std::string> paths = {(directory / TOVEL_QT_VIEW_MODULE).string()};
    std::string installed =
        (directory / TOVEL_QT_VIEW_DIR / TOVEL_QT_VIEW_MODULE).lexically_normal().string();
    if (installed != paths[0])
        paths.push_back(installed);
    return paths;
#else
    return {};
#endif
}

View *LoadQtViewModule(const std::vector<std::string> &paths, std::string *why) {
    why->clear();
#ifdef TOVEL_GUI
    for (size_t i = 0; i < paths.size(); i++) {
        const char *path = paths[i].c_str();
        if (i + 1 < paths.size() && access(path, F_OK) != 0)
            continue;
        /* RTLD_NOW: a symbol that cannot be bound fails here, with its name,
        ** not when the window first needs it. */
        void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char *error = dlerror();
            *why = error ? error : paths[i] + ": cannot be loaded";
            return nullptr;
        }
        typedef View *(*EntryCall)(void);
        EntryCall entry = (EntryCall)dlsym(module, "TovelQtViewEntry");
        if (entry == nullptr) {
            const char *error = dlerror();
            *why = error ? error : paths[i] + ": no TovelQtViewEntry";
            return nullptr;
        }
        View *view = entry();
        if (view == nullptr)
            *why = paths[i] + ": TovelQtViewEntry gave no view";
        return view;
    }
    *why = "no place to look for the module (is /proc/self/exe readable?)";
#else
    (void)paths;
    *why = "this build has no qt view";
#endif
    return nullptr;
}
