/*
** Read access to the core's window table, the Win32-style calls that only the
** core and its views make, and the entry points through which a view reports
** what the user did. Views and tests use these; the application code uses
** only the Win32-style calls of api.h.
**
** Every accessor accepts any handle: for one that is not (or no longer) a
** window it returns the empty value (an empty text, 0, false, -1, NULL).
*/
#ifndef TOVEL_PLATFORM_CORE_H
#define TOVEL_PLATFORM_CORE_H

#include "platform/api.h"

#include <string>
#include <vector>

#include "platform/resource.h"

/* GDI objects (fonts, brushes) created and not yet deleted. */
int LiveGdiObjectCount(void);

/* ---- Win32-style calls of the core and the views ------------------------
** The application never makes these calls, so api.h does not declare them;
** the core, the views and the tests do. */

BOOL IsWindow(HWND window);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR text, int maxCount);
/* The window and all its parents are shown. */
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
HWND GetFocus(void);
/* The window's own area: 0, 0, width, height (the core draws no frame). */
BOOL GetClientRect(HWND window, LPRECT rect);

/* Stock objects: never counted as live and never deleted. */
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
HGDIOBJ GetStockObject(int object);

namespace core {

/* Position and size relative to the parent (the screen for a top-level
** window), as CreateWindowExA and SetWindowPos set them. */
struct Geometry {
    int X;
    int Y;
    int Width;
    int Height;
};

bool Exists(HWND window);
/* The class name as the window was created with it, e.g. "LISTBOX". */
std::string ClassName(HWND window);
int ControlId(HWND window);
std::string Text(HWND window);
DWORD Style(HWND window);
/* The window's own visibility flag; IsWindowVisible also asks the parents. */
bool Visible(HWND window);
bool Enabled(HWND window);
bool Minimized(HWND window);
UINT CheckState(HWND window);
std::vector<std::string> Items(HWND window);
/* The selected item's index, or -1. */
int Selection(HWND window);
/* A progress bar's position and range (0 and 0 to 100 for anything else). */
int ProgressPosition(HWND window);
void ProgressRange(HWND window, int *low, int *high);
Geometry WindowGeometry(HWND window);
HWND Parent(HWND window);
/* The owner of a top-level window created with a parent argument. */
HWND Owner(HWND window);
/* Direct children in creation order. */
std::vector<HWND> Children(HWND window);
/* Windows without a parent, in creation order. */
std::vector<HWND> TopLevelWindows(void);
HWND Focus(void);
/* Posted messages not yet retrieved. */
size_t PostedMessageCount(void);
/* Threads started by CreateThread whose routine has not returned yet. */
int RunningThreadCount(void);
/* For a view with no user to wait for: blocks until a message is posted or
** no thread is running any more, or (with a limit) at most that many
** milliseconds; true when a message (or the quit) waits. */
bool WaitForThreadPost(int milliseconds = -1);

/* The window's menu (from its class or its creation), or null. */
const MenuTemplate *WindowMenu(HWND window);
/* The window's icon as an XPM image, or null (no icon, or a stock one). */
const char *const *WindowIcon(HWND window);
/* The colour the window's background brush paints, false without one. */
bool BackgroundColour(HWND window, COLORREF *colour);
/* An edit control's text limit (EM_LIMITTEXT). */
int TextLimit(HWND window);
/* InvalidateRect was called and no paint has followed. */
bool NeedsPaint(HWND window);

/* Dialogs: a dialog window made by DialogBoxParamA, the modal dialogs now
** open (innermost last), the dialog's font. */
bool IsDialog(HWND window);
std::vector<HWND> OpenDialogs(void);
std::string DialogFontFace(HWND dialog);
int DialogFontPoints(HWND dialog);

/* Text metrics of a view without a canvas (see view_defaults.cpp). */
int FontPixelHeight(const LOGFONTA &font);
void FixedTextMetrics(const LOGFONTA &font, const std::string &text, int *width, int *height);
int PointsToPixels(int points);

/* ---- The user's actions, as a view reports them ------------------------ */
/* Each fails (returns false, changes nothing) unless the control is visible
** and enabled and so are all its parents, as a real user could not reach it. */

/* The user picked item index of a list box: it becomes the selection and,
** when the list has LBS_NOTIFY, its parent receives WM_COMMAND with
** LBN_SELCHANGE. False (and nothing happens) for a bad index. */
bool UserSelectListItem(HWND list, int index);
/* The user clicked a button: check boxes and radio buttons of the automatic
** kinds change their check state, then the parent receives WM_COMMAND with
** BN_CLICKED. */
bool UserClickButton(HWND button);
/* The user replaced an edit control's text; the parent receives WM_COMMAND
** with EN_CHANGE. */
bool UserTypeText(HWND edit, const char *text);
/* The user double-clicked an item: selected as by UserSelectListItem, then
** LBN_DBLCLK for a list with LBS_NOTIFY. */
bool UserDoubleClickListItem(HWND list, int index);
/* The user chose a command of the window's menu: WM_COMMAND with the
** command's identifier is posted to the window. False for a command the
** menu does not have, a separator, a grey command or a window the user
** cannot reach (disabled, as its owner is while a modal dialog is open). */
bool UserChooseMenuCommand(HWND window, UINT command);
/* A key pressed in a dialog: Escape is the cancel command (IDCANCEL);
** Return is the command of the focused push button, else of the default
** push button, else IDOK; Tab and Shift+Tab (backwards true) move the focus
** along the tab stops in template order; Up and Down move the selection of
** the focused list box by one item (the first item when none is selected),
** and a move is LBN_SELCHANGE, as a click on the item would be. */
bool UserPressKey(HWND dialog, int virtualKey, bool backwards = false);

/* ---- Starting afresh --------------------------------------------------- */

/* Destroys every window (each receives WM_DESTROY), forgets the registered
** classes, the posted messages, a pending quit and the focus. */
void ResetWindows(void);

} // namespace core

#endif
