/*
** The contract between the core and a view. The core owns the truth about
** every window; a view renders it (or not) and answers message boxes. The core
** tells the current view about every window that comes, goes or changes, so
** that a rendering view can mirror the table without polling it, and a view
** feeds the user's input back through the entry points of platform/core.h.
*/
#ifndef TOVEL_PLATFORM_VIEW_INTERFACE_H
#define TOVEL_PLATFORM_VIEW_INTERFACE_H

#include "platform/api.h"
#include "platform/view.h"

#include <string>
#include <utility>
#include <vector>

/* What about a window changed, for View::WindowChanged. */
enum class WindowChange {
    Text,      /* WM_SETTEXT and friends */
    State,     /* visible, enabled or minimised */
    Check,     /* a button's check state */
    Items,     /* a list box's items */
    Selection, /* a list box's current selection */
    Geometry,  /* position or size */
    Focus,     /* the window gained or lost the focus */
    Value      /* a progress bar's range or position */
};

/* Where a device context draws: the view's canvas for one paint. The core
** lays text out (DT_* flags, lines, alignment) with the target's metrics and
** asks it only to fill rectangles and to put a line of text at a point. */
class DrawTarget {
  public:
    virtual ~DrawTarget() = default;
    /* Width and height in pixels of one line of text in the font. */
    virtual void MeasureText(const LOGFONTA &font, const std::string &text, int *width,
                             int *height) = 0;
    virtual void FillRect(const RECT &rect, COLORREF colour) = 0;
    /* One line with its top left corner at x, y, clipped to clip (unless
    ** clip is null); with an opaque background the line's box is filled with
    ** backColour first. */
    virtual void TextOut(int x, int y, const std::string &text, const LOGFONTA &font,
                         COLORREF textColour, COLORREF backColour, bool opaque,
                         const RECT *clip) = 0;
};

/* What the open-file dialog asks the user; the view answers with a path. */
struct OpenFileRequest {
    HWND Owner;
    std::string Title;
    std::string InitialDir;
    /* The filter pairs: display name, then pattern (e.g. "*.txt"). */
    std::vector<std::pair<std::string, std::string>> Filters;
    int FilterIndex; /* 0-based index of the pair first selected */
    DWORD Flags;
};

class View {
  public:
    virtual ~View() = default;
    virtual ViewKind Kind() const = 0;
    /* False for a view that has nowhere to put a window (the console). */
    virtual bool CanCreateWindows() const = 0;

    /* Called once the window is in the table, before it receives WM_CREATE. */
    virtual void WindowCreated(HWND) {}
    /* Called while the window is still in the table, after its WM_DESTROY. */
    virtual void WindowDestroyed(HWND) {}
    virtual void WindowChanged(HWND, WindowChange) {}

    /* Shows a message box and returns the button chosen (IDOK, IDCANCEL...). */
    virtual int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) = 0;

    /* GetMessageA found the posted-message queue empty. A view with a user
    ** waits for input (which may post messages) and returns true; a view
    ** that can never receive any returns false, which ends the loop. */
    virtual bool WaitForPostedMessage() = 0;

    /* Called from any thread after a post from a thread other than the
    ** window thread: a view waiting for input returns from its wait. */
    virtual void WakeUp() {}

    /* A modal loop (a dialog's) found nothing posted. Like
    ** WaitForPostedMessage; false ends the dialog as a failure. */
    virtual bool WaitForModalInput(HWND dialog) {
        (void)dialog;
        return WaitForPostedMessage();
    }

    /* The open-file dialog: true with the chosen full path, false when the
    ** user cancelled. */
    virtual bool ChooseOpenFile(const OpenFileRequest &request, std::string *path) {
        (void)request;
        (void)path;
        return false;
    }

    /* UpdateWindow: paint the window now. The core's default paints on the
    ** view's measuring target (a view with a canvas paints on that). */
    virtual void UpdateWindowNow(HWND window);
    /* InvalidateRect: the window needs a paint when the program next waits. */
    virtual void InvalidateWindow(HWND window) { (void)window; }

    /* The target BeginPaint uses when no paint of the view is under
    ** way for the window: it measures and draws nowhere. */
    virtual DrawTarget *MeasuringTarget();

    /* The base units of a dialog font in pixels: the average width of a
    ** character and the line height. */
    virtual void DialogBaseUnits(const char *face, int points, int *baseX, int *baseY);

    /* A system colour (COLOR_*) from the desktop's palette: true with the
    ** colour while the desktop has a palette of its own, false to keep the
    ** classic colour. */
    virtual bool SystemColour(int index, COLORREF *colour) {
        (void)index;
        (void)colour;
        return false;
    }

    /* How much larger than the classic size the desktop's font is (1 when it
    ** is not): dialog fonts, and so dialog units, grow with it. */
    virtual double FontScale() { return 1.0; }
};

namespace core {
/* Paints a window on a target now: WM_ERASEBKGND and WM_PAINT for a window of
** a registered class or a dialog, WM_DRAWITEM to the parent for an
** owner-drawn button. Nothing for the other built-in controls (the view
** draws them). */
void PaintWindow(HWND window, DrawTarget *target);
} // namespace core

/* The view the core talks to now; never null (the console view at start). */
View *CurrentView(void);
/* Makes a view of one's own current, for tests of what the core tells a
** view; UseView (or scripted::Use) goes back to a view of this library. A
** null view is refused. */
void SetCurrentView(View *view);

#ifdef TOVEL_GUI
/* Provided by the Qt view's code (platform/qt_view.cpp): the program loads it
** from its module, a test may link it in. */
View *QtView(void);
/* The one function the module tovel-qt-view.so exports: QtView(). */
extern "C" View *TovelQtViewEntry(void);
#endif

#endif
