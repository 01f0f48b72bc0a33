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

enum class ControlKind { Registered, Button, Edit, ListBox, Static };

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
    int X = 0, Y = 0, Width = 0, Height = 0;
    HWND Parent = nullptr; /* set for WS_CHILD windows only */
    HWND Owner = nullptr;  /* a top-level window's owner */
    std::vector<HWND> Children;
    bool Destroying = false; /* between WM_DESTROY and leaving the table */
};

struct WindowClass {
    std::string Name;
    WNDPROC Proc;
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

/* controls.cpp */
bool IsCheckableButton(DWORD style);
bool IsListBoxMessage(UINT message);
LRESULT CopyTextOut(const std::string &text, WPARAM capacity, LPARAM buffer);
/* The window procedure of the built-in control classes. */
LRESULT ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
void UncheckRadioGroup(HWND button);

/* user_input.cpp */
void SendCommandToParent(HWND control, WORD code);

} // namespace detail
} // namespace core

#endif
