/*
** What the pieces of the core share among themselves and no one else: the
** window table and its lookup, the built-in controls' procedure, and the
** posted-message queue's housekeeping.
*/
#ifndef TOVEL_PLATFORM_CORE_INTERNAL_H
#define TOVEL_PLATFORM_CORE_INTERNAL_H

#include "platform/api.h"
#include "platform/view_interface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace core {

/* Messages posted to a window die with it, so that a stale handle never
** reaches a window procedure through the queue. */
void DropPostedMessagesFor(HWND window);
/* Empties the queue and forgets a pending quit. */
void ClearPostedMessages(void);

namespace detail {

enum class ControlKind { Registered, Button, Edit, ListBox, Static, Progress, Dialog };

struct Window {
    ControlKind Kind = ControlKind::Registered;
    std::string ClassName;
    WNDPROC Proc = nullptr;
    int Id = 0;
    std::string Text;
    DWORD Style = 0; /* WS_VISIBLE, WS_DISABLED and WS_MINIMIZE track the state */
    DWORD ExStyle = 0;
    UINT Check = BST_UNCHECKED;
    std::vector<std::string> Items;
    int Selection = -1;
    /* A progress bar's range and position. */
    int RangeLow = 0, RangeHigh = 100, Position = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    HWND Parent = nullptr; /* set for WS_CHILD windows only */
    HWND Owner = nullptr;  /* a top-level window's owner */
    std::vector<HWND> Children;
    bool Destroying = false; /* between WM_DESTROY and leaving the table */
    /* From the class (or the creation call): the window menu, the icon, the
    ** background brush and the class styles. */
    HMENU Menu = nullptr;
    HICON Icon = nullptr;
    HBRUSH Background = nullptr;
    UINT ClassStyle = 0;
    /* An edit control's limit on the text a user can enter. */
    int TextLimit = 32767; /* until EM_LIMITTEXT, as in Windows */
    /* A dialog's procedure, font and state of its modal loop. */
    DLGPROC DialogProc = nullptr;
    std::string FontFace;
    int FontPoints = 0;
    bool DialogEnded = false;
    INT_PTR DialogResult = 0;
    /* A dialog's control that had the focus when the focus last left the
    ** dialog: where it goes back when the dialog itself is given it. */
    HWND FocusChild = nullptr;
    /* InvalidateRect was called and no paint has followed yet. */
    bool NeedsPaint = false;
    /* GWLP_USERDATA, and a dialog's DWLP_USER. */
    LONG_PTR UserData = 0;
    LONG_PTR DialogUser = 0;
};

struct WindowClass {
    std::string Name;
    WNDPROC Proc;
    UINT Style = 0;
    HICON Icon = nullptr;
    HBRUSH Background = nullptr;
    int MenuId = 0; /* from lpszMenuName as MAKEINTRESOURCEA(id); 0 for none */
};

/* The window table, keyed by handle value. Values only grow, so the map's
** order is the order of creation. */
extern std::map<uintptr_t, Window> WindowTable;
/* The window with the keyboard focus, or NULL. */
extern HWND FocusWindow;
/* Classes registered by RegisterClassA; the built-in ones are not here. */
extern std::vector<WindowClass> RegisteredClasses;

/* The table entry of a handle, or null for one that is not a window. */
Window *Find(HWND handle);
bool SameNameNoCase(const char *a, const char *b);
/* Tells the current view what changed. */
void Notify(HWND window, WindowChange what);
/* The procedure and kind of a class name, built-in or registered. */
bool LookupClass(const char *name, ControlKind *kind, WNDPROC *proc);
/* Owned windows, WM_DESTROY, children, then the table entry. */
void DestroyTree(HWND handle);
bool IsSelfOrDescendant(HWND window, HWND ancestor);
void SetStyleBit(HWND handle, Window *w, DWORD bit, bool on);

/* The class's entry for a registered name, or null. */
const WindowClass *FindRegisteredClass(const char *name);

/* resources.cpp / menus_icons.cpp */
struct DialogTemplateLookup;
const struct DialogTemplate *FindDialogTemplate(int id);
const struct MenuTemplate *FindMenuTemplate(int id);
HMENU MenuHandleFor(int id);

/* gdi.cpp: the system colour brush that a class background of
** (HBRUSH)(COLOR_x + 1) means, and the colour a brush paints. */
bool BrushColour(HBRUSH brush, COLORREF *colour);
/* Forgets every device context (a paint cut short by a reset). */
void ResetDeviceContexts(void);
/* The target of a paint under way for the window, or null. */
DrawTarget *PaintTargetFor(HWND window);
/* A dialog control's font: the dialog's face and size in pixels. */
LOGFONTA DialogFontFor(HWND window);

/* dialogs.cpp */
void ResetDialogs(void);
/* The built-in class of dialog windows and its procedure, which hands the
** messages to the dialog procedure first. */
inline const char *const DialogClassName = "#32770";
LRESULT DialogWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
/* The first posted message (or the quit), taken off the queue. */
bool TakePostedMessage(MSG *msg);

/* message_loop.cpp: the count of running threads, kept by threads.cpp. */
void ThreadStarted(void);
void ThreadEnded(void);

/* controls.cpp */
bool IsCheckableButton(DWORD style);
bool IsListBoxMessage(UINT message);
LRESULT CopyTextOut(const std::string &text, WPARAM capacity, LPARAM buffer);
/* The window procedure of the built-in control classes. */
LRESULT ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
void UncheckRadioGroup(HWND button);
/* How many leading characters of text a user can enter into the edit: its
** limit, and for a field that does not scroll what its width shows. */
size_t EditAcceptedLength(HWND edit, const std::string &text);

/* user_input.cpp */
void SendCommandToParent(HWND control, WORD code);
/* Shown and enabled, and so are all its parents. */
bool UserCanReach(HWND control);

} // namespace detail
} // namespace core

#endif
