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

/* What about a window changed, for View::WindowChanged. */
enum class WindowChange {
    Text,      /* WM_SETTEXT and friends */
    State,     /* visible, enabled or minimised */
    Check,     /* a button's check state */
    Items,     /* a list box's items */
    Selection, /* a list box's current selection */
    Geometry,  /* position or size */
    Focus      /* the window gained or lost the focus */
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
};

/* The view the core talks to now; never null (the console view at start). */
View *CurrentView(void);
/* Makes a view of one's own current, for tests of what the core tells a
** view; UseView (or scripted::Use) goes back to a view of this library. A
** null view is refused. */
void SetCurrentView(View *view);

#ifdef TOVEL_GUI
/* Provided by the Qt view. */
View *QtView(void);
#endif

#endif
