/*
** Trying a display before Qt starts on it. An X display is tried with the
** X client library itself (loaded at run time, as Qt's X platform loads
** it), which also answers for a server that refuses our authorisation; a
** Wayland display is a socket that either accepts a connection or does not.
** Platforms that need no server (offscreen, a VNC server of our own) are
** taken at their word.
*/
#include "app/display_check.h"

#include "app/startup.h"
#include "platform/view.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* What the last OpenWindowView tried and found silent, for NoWindowLine. */
static std::string SilentDisplay;
/* Why the last OpenWindowView could not load the window view, for NoWindowLine. */
static std::string UnloadableView;

static const char *Environment(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

/* The three calls of the X client library that a probe needs. */
typedef struct XConnection XConnection;
typedef XConnection *(*ConnectCall)(const char *display, int *screen);
typedef int (*HasErrorCall)(XConnection *connection);
typedef void (*DisconnectCall)(XConnection *connection);

static bool XDisplayAnswers(const char *display) {
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false; /* Qt's X platform could not load either */
    ConnectCall connect = (ConnectCall)dlsym(library, "xcb_connect");
    HasErrorCall hasError = (HasErrorCall)dlsym(library, "xcb_connection_has_error");
    DisconnectCall disconnect = (DisconnectCall)dlsym(library, "xcb_disconnect");
    bool answers = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        /* The library writes a server's refusal to standard error; the
        ** program's own line says it once. */
        fflush(stderr);
        int savedError = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (savedError >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        XConnection *connection = connect(display, nullptr);
        /* A failed connection is still an object to give back. */
        answers = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr)
            disconnect(connection);
        if (savedError >= 0 && null >= 0)
            dup2(savedError, STDERR_FILENO);
        if (savedError >= 0)
            close(savedError);
        if (null >= 0)
            close(null);
    }
    dlclose(library);
    return answers;
}

static bool WaylandDisplayAnswers(const char *display) {
    if (Environment("WAYLAND_SOCKET") != nullptr)
        return true; /* a connection handed down by the compositor */
    std::string path;
    if (display[0] == '/') {
        path = display;
    } else {
        const char *runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime == nullptr)
            return false;
        path = std::string(runtime) + "/" + display;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = connect(fd, (struct sockaddr *)&address, sizeof address) == 0;
    close(fd);
    return answers;
}

/* One entry of QT_QPA_PLATFORM ("xcb", "wayland-egl", "offscreen:size=..."). */
static bool PlatformAnswers(const std::string &entry, std::string *named) {
    std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
        const char *display = Environment("DISPLAY");
        *named = display ? std::string("DISPLAY=") + display : std::string("DISPLAY (not set)");
        return display != nullptr && XDisplayAnswers(display);
    }
    if (name.compare(0, 7, "wayland") == 0) {
        const char *display = Environment("WAYLAND_DISPLAY");
        /* Wayland's own default name when none is set. */
        *named = std::string("WAYLAND_DISPLAY=") + (display ? display : "wayland-0");
        return WaylandDisplayAnswers(display ? display : "wayland-0");
    }
    return true; /* offscreen, minimal, vnc, eglfs, linuxfb: no server to ask */
}

DisplayAnswer ProbeDisplay(std::string *named) {
    named->clear();
    if (const char *platforms = Environment("QT_QPA_PLATFORM")) {
        /* Qt tries the entries in turn; one that answers will do. */
        std::string list = platforms, tried;
        size_t from = 0;
        for (;;) {
            size_t semicolon = list.find(';', from);
            std::string entry = list.substr(from, semicolon - from);
            std::string name;
            if (!entry.empty()) {
                if (PlatformAnswers(entry, &name))
                    return DisplayAnswer::Reachable;
                tried += (tried.empty() ? "" : ", ") + name;
            }
            if (semicolon == std::string::npos)
                break;
            from = semicolon + 1;
        }
        *named = tried.empty() ? std::string("QT_QPA_PLATFORM=") + platforms : tried;
        return DisplayAnswer::Unreachable;
    }
    const char *x = Environment("DISPLAY");
    const char *wayland = Environment("WAYLAND_DISPLAY");
    if (x == nullptr && wayland == nullptr)
        return DisplayAnswer::NoneNamed;
    bool xAnswers = x != nullptr && XDisplayAnswers(x);
    bool waylandAnswers = wayland != nullptr && WaylandDisplayAnswers(wayland);
    if (xAnswers && waylandAnswers)
        return DisplayAnswer::Reachable;
    if (xAnswers || waylandAnswers) {
        setenv("QT_QPA_PLATFORM", xAnswers ? "xcb" : "wayland", 1);
        return DisplayAnswer::Reachable;
    }
    if (x != nullptr)
        *named = std::string("DISPLAY=") + x;
    if (wayland != nullptr)
        *named += (named->empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
    return DisplayAnswer::Unreachable;
}

void UseCLocaleForNumbers(void) {
    for (int category : {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES})
        setlocale(category, "C");
}

void OpenWindowView(void) {
    SilentDisplay.clear();
    UnloadableView.clear();
    if (!QtViewBuilt()) {
        UseView(ViewKind::Console);
        return;
    }
    std::string named;
    switch (ProbeDisplay(&named)) {
    case DisplayAnswer::Reachable:
        UseView(ViewKind::Qt);
        if (CurrentViewKind() == ViewKind::Qt) {
            UseCLocaleForNumbers();
            return;
        }
        /* A module that is missing or does not load: the console view. */
        UnloadableView = QtViewLoadError();
        break;
    case DisplayAnswer::Unreachable:
        SilentDisplay = named;
        break;
    case DisplayAnswer::NoneNamed:
        break;
    }
    UseView(ViewKind::Console);
}

std::string NoWindowLine(void) {
#ifndef TOVEL_GUI
    /* No display or view would help a build without the window. */
    return NoWindowMessage;
#endif
    if (!UnloadableView.empty())
        return "tovel: the window view could not be loaded (" + UnloadableView +
               "); to run a saved sort without it: cd DIR && tovel ENTRY, for example tovel "
               "sales_b\n";
    if (SilentDisplay.empty())
        return NoWindowMessage;
    return "tovel: the window needs a display, but " + SilentDisplay +
           " cannot be opened; to run a saved sort without it: cd DIR && tovel ENTRY, for "
           "example tovel sales_b\n";
}
