/*
** The core: the one table of every window and control, with the state that
** Windows would keep for it, the built-in control classes (BUTTON, EDIT,
** LISTBOX, STATIC), registered classes with their window procedures, focus,
** visibility and geometry. The views render from this table and never keep a
** truth of their own.
**
** A handle is an opaque number that keys the table and is never reused, so a
** NULL, stale or made-up handle finds nothing and every call fails cleanly;
** no handle is ever turned back into a pointer.
*/
#include "platform/core.h"
#include "platform/core_internal.h"
#include "platform/view_interface.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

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
std::map<uintptr_t, Window> WindowTable;
/* Handles start well away from 0 and the special values (-1, -2) and step
** by 16, so that no small integer or flag value is ever mistaken for one. */
uintptr_t NextHandleValue = 0x10010;
/* The window with the keyboard focus, or NULL. */
HWND FocusWindow = nullptr;
/* Classes registered by RegisterClassA; the built-in ones are not here. */
std::vector<WindowClass> RegisteredClasses;

Window *Find(HWND handle) {
    auto it = WindowTable.find(reinterpret_cast<uintptr_t>(handle));
    return it == WindowTable.end() ? nullptr : &it->second;
}

bool SameNameNoCase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    }
    return *a == *b;
}

/* The order of a sorted list box: case does not count, as in Windows. */
int CompareNoCase(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        int ca = tolower((unsigned char)a[i]);
        int cb = tolower((unsigned char)b[i]);
        if (ca != cb)
            return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void Notify(HWND window, WindowChange what) {
    CurrentView()->WindowChanged(window, what);
}

bool IsCheckableButton(DWORD style) {
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_AUTORADIOBUTTON:
        return true;
    default:
        return false;
    }
}

/* Messages of the list box family; sent to something that is not a list box
** they answer LB_ERR, so that a caller never takes a missing list for an
** empty one with item 0 selected. */
bool IsListBoxMessage(UINT message) {
    return message >= 0x0180 && message <= 0x01AF;
}

LRESULT CopyTextOut(const std::string &text, WPARAM capacity, LPARAM buffer) {
    char *out = reinterpret_cast<char *>(buffer);
    if (!out || capacity == 0)
        return 0;
    size_t n = std::min<size_t>(text.size(), capacity - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
    return (LRESULT)n;
}

LRESULT ListBoxMessage(HWND handle, Window *w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case LB_ADDSTRING: {
        const char *item = reinterpret_cast<const char *>(lParam);
        if (!item)
            return LB_ERR;
        std::string text(item);
        size_t at = w->Items.size();
        if (w->Style & LBS_SORT) {
            /* After every item that compares equal, as Windows places it. */
            auto pos = std::upper_bound(
                w->Items.begin(), w->Items.end(), text,
                [](const std::string &a, const std::string &b) { return CompareNoCase(a, b) < 0; });
            at = (size_t)(pos - w->Items.begin());
        }
        w->Items.insert(w->Items.begin() + (ptrdiff_t)at, text);
        if (w->Selection >= (int)at)
            w->Selection++; /* the selection stays on its item */
        Notify(handle, WindowChange::Items);
        return (LRESULT)at;
    }
    case LB_RESETCONTENT:
        w->Items.clear();
        w->Selection = -1;
        Notify(handle, WindowChange::Items);
        return 0;
    case LB_SETCURSEL: {
        int index = (int)wParam;
        if (index == -1) {
            w->Selection = -1;
            Notify(handle, WindowChange::Selection);
            return LB_ERR; /* Windows answers LB_ERR here although nothing failed */
        }
        if (index < 0 || index >= (int)w->Items.size())
            return LB_ERR;
        w->Selection = index;
        Notify(handle, WindowChange::Selection);
        return index;
    }
    case LB_GETCURSEL:
        return w->Selection >= 0 ? w->Selection : LB_ERR;
    case LB_GETTEXT: {
        int index = (int)wParam;
        char *out = reinterpret_cast<char *>(lParam);
        if (index < 0 || index >= (int)w->Items.size() || !out)
            return LB_ERR;
        const std::string &item = w->Items[(size_t)index];
        memcpy(out, item.c_str(), item.size() + 1);
        return (LRESULT)item.size();
    }
    case LB_GETTEXTLEN: {
        int index = (int)wParam;
        if (index < 0 || index >= (int)w->Items.size())
            return LB_ERR;
        return (LRESULT)w->Items[(size_t)index].size();
    }
    case LB_GETCOUNT:
        return (LRESULT)w->Items.size();
    default:
        return LB_ERR;
    }
}

/* The window procedure of the built-in control classes. */
LRESULT ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(handle);
    if (!w)
        return 0;
    if (IsListBoxMessage(message))
        return w->Kind == ControlKind::ListBox ? ListBoxMessage(handle, w, message, wParam, lParam)
                                               : LB_ERR;
    if (w->Kind == ControlKind::Button) {
        if (message == BM_GETCHECK)
            return w->Check;
        if (message == BM_SETCHECK) {
            if (IsCheckableButton(w->Style) && wParam <= BST_INDETERMINATE &&
                w->Check != (UINT)wParam) {
                w->Check = (UINT)wParam;
                Notify(handle, WindowChange::Check);
            }
            return 0;
        }
    }
    return DefWindowProcA(handle, message, wParam, lParam);
}

bool LookupClass(const char *name, ControlKind *kind, WNDPROC *proc) {
    static const struct {
        const char *Name;
        ControlKind Kind;
    } builtIn[] = {{"BUTTON", ControlKind::Button},
                   {"EDIT", ControlKind::Edit},
                   {"LISTBOX", ControlKind::ListBox},
                   {"STATIC", ControlKind::Static}};
    for (const auto &b : builtIn) {
        if (SameNameNoCase(name, b.Name)) {
            *kind = b.Kind;
            *proc = ControlProc;
            return true;
        }
    }
    for (const WindowClass &c : RegisteredClasses) {
        if (SameNameNoCase(name, c.Name.c_str())) {
            *kind = ControlKind::Registered;
            *proc = c.Proc;
            return true;
        }
    }
    return false;
}

/* Leaves the table: the last step of destroying a window. */
void RemoveFromTable(HWND handle) {
    Window *w = Find(handle);
    if (!w)
        return;
    CurrentView()->WindowDestroyed(handle);
    core::DropPostedMessagesFor(handle);
    if (Window *p = Find(w->Parent))
        std::erase(p->Children, handle);
    if (FocusWindow == handle)
        FocusWindow = nullptr;
    /* Whatever still refers to this window (a child or owned window whose own
    ** destruction is under way further up the call stack) lets go of it. */
    for (auto &entry : WindowTable) {
        if (entry.second.Parent == handle)
            entry.second.Parent = nullptr;
        if (entry.second.Owner == handle)
            entry.second.Owner = nullptr;
    }
    WindowTable.erase(reinterpret_cast<uintptr_t>(handle));
}

/* As Windows does it: owned windows go first; then the window receives
** WM_DESTROY while its children still exist (so it may read them); then its
** children are destroyed the same way; the window leaves the table last. */
void DestroyTree(HWND handle) {
    Window *w = Find(handle);
    if (!w || w->Destroying)
        return;
    w->Destroying = true;

    std::vector<HWND> owned;
    for (auto &entry : WindowTable) {
        if (entry.second.Owner == handle)
            owned.push_back(reinterpret_cast<HWND>(entry.first));
    }
    for (HWND o : owned)
        DestroyTree(o);

    SendMessageA(handle, WM_DESTROY, 0, 0);

    w = Find(handle);
    if (!w)
        return;
    std::vector<HWND> children = w->Children;
    for (HWND c : children)
        DestroyTree(c);
    RemoveFromTable(handle);
}

bool IsSelfOrDescendant(HWND window, HWND ancestor) {
    while (window) {
        if (window == ancestor)
            return true;
        Window *w = Find(window);
        if (!w)
            return false;
        window = w->Parent;
    }
    return false;
}

void SetStyleBit(HWND handle, Window *w, DWORD bit, bool on) {
    DWORD style = on ? (w->Style | bit) : (w->Style & ~bit);
    if (style != w->Style) {
        w->Style = style;
        Notify(handle, WindowChange::State);
    }
}

void SendCommandToParent(HWND control, WORD code) {
    Window *w = Find(control);
    if (!w || !w->Parent)
        return;
    SendMessageA(w->Parent, WM_COMMAND, MAKEWPARAM(w->Id, code), reinterpret_cast<LPARAM>(control));
}

/* An automatic radio button that is clicked unchecks the other automatic
** radio buttons of its group: the siblings from the last WS_GROUP before it
** up to the next WS_GROUP. */
void UncheckRadioGroup(HWND button) {
    Window *w = Find(button);
    Window *p = w ? Find(w->Parent) : nullptr;
    if (!p)
        return;
    const std::vector<HWND> &siblings = p->Children;
    size_t at = (size_t)(std::find(siblings.begin(), siblings.end(), button) - siblings.begin());
    size_t first = at;
    while (first > 0 && !(Find(siblings[first])->Style & WS_GROUP))
        first--;
    for (size_t i = first; i < siblings.size(); i++) {
        Window *s = Find(siblings[i]);
        if (i > first && (s->Style & WS_GROUP))
            break;
        if (i != at && s->Kind == ControlKind::Button &&
            (s->Style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && s->Check != BST_UNCHECKED) {
            s->Check = BST_UNCHECKED;
            Notify(siblings[i], WindowChange::Check);
        }
    }
}

} // namespace

/* ---- Classes and creation ---------------------------------------------- */

ATOM RegisterClassA(const WNDCLASSA *windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpszClassName[0] ||
        !windowClass->lpfnWndProc)
        return 0;
    ControlKind kind;
    WNDPROC proc;
    if (LookupClass(windowClass->lpszClassName, &kind, &proc))
        return 0; /* the name is taken, as in Windows */
    RegisteredClasses.push_back({windowClass->lpszClassName, windowClass->lpfnWndProc});
    return (ATOM)(0xC000 + RegisteredClasses.size() - 1);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    if (!CurrentView()->CanCreateWindows() || !className)
        return nullptr;
    ControlKind kind;
    WNDPROC proc;
    if (!LookupClass(className, &kind, &proc))
        return nullptr;
    Window *p = nullptr;
    if (parent) {
        p = Find(parent);
        if (!p || p->Destroying)
            return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !p)
        return nullptr;

    if (x == CW_USEDEFAULT) {
        x = 0;
        y = 0;
    }
    if (width == CW_USEDEFAULT) {
        width = child ? 0 : 640;
        height = child ? 0 : 480;
    }

    Window w;
    w.Kind = kind;
    w.ClassName = className;
    w.Proc = proc;
    w.Id = child ? (int)reinterpret_cast<intptr_t>(menu) : 0;
    w.Text = windowName ? windowName : "";
    /* WS_VISIBLE takes effect after WM_CREATE, as in Windows. */
    w.Style = style & ~(DWORD)WS_VISIBLE;
    w.ExStyle = exStyle;
    w.X = x;
    w.Y = y;
    w.Width = std::max(width, 0);
    w.Height = std::max(height, 0);
    w.Parent = child ? parent : nullptr;
    w.Owner = child ? nullptr : parent;

    uintptr_t value = NextHandleValue;
    NextHandleValue += 16;
    HWND handle = reinterpret_cast<HWND>(value);
    WindowTable.emplace(value, std::move(w));
    if (child)
        p->Children.push_back(handle);
    CurrentView()->WindowCreated(handle);

    CREATESTRUCTA create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = (LONG)style;
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    LRESULT result = SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));

    Window *made = Find(handle);
    if (!made || made->Destroying)
        return nullptr; /* destroyed by its own WM_CREATE */
    if (result == -1) {
        DestroyTree(handle);
        return nullptr;
    }
    if (style & WS_VISIBLE)
        SetStyleBit(handle, made, WS_VISIBLE, true);
    return handle;
}

BOOL DestroyWindow(HWND window) {
    Window *w = Find(window);
    if (!w || w->Destroying)
        return FALSE;
    DestroyTree(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

/* ---- Messages ------------------------------------------------------------ */

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(window);
    if (!w)
        return 0;
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SETTEXT: {
        const char *text = reinterpret_cast<const char *>(lParam);
        std::string value = text ? text : "";
        if (value != w->Text) {
            w->Text = value;
            Notify(window, WindowChange::Text);
        }
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyTextOut(w->Text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return (LRESULT)w->Text.size();
    default:
        return 0;
    }
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(window);
    if (!w)
        return IsListBoxMessage(message) ? LB_ERR : 0;
    WNDPROC proc = w->Proc; /* the procedure may destroy the window */
    return proc(window, message, wParam, lParam);
}

HWND GetDlgItem(HWND dialog, int id) {
    Window *d = Find(dialog);
    if (!d)
        return nullptr;
    for (HWND c : d->Children) {
        if (Find(c)->Id == id)
            return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    Window *w = Find(control);
    return w ? w->Id : 0;
}

HWND GetParent(HWND window) {
    Window *w = Find(window);
    if (!w)
        return nullptr;
    if (w->Style & WS_CHILD)
        return w->Parent;
    return (w->Style & WS_POPUP) ? w->Owner : nullptr;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return IsListBoxMessage(message) ? LB_ERR : 0;
    return SendMessageA(item, message, wParam, lParam);
}

/* ---- Text and check state ---------------------------------------------- */

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (!Find(window))
        return FALSE;
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
    if (!text || maxCount <= 0)
        return 0;
    text[0] = 0;
    if (!Find(window))
        return 0;
    return (int)SendMessageA(window, WM_GETTEXT, (WPARAM)maxCount, reinterpret_cast<LPARAM>(text));
}

int GetWindowTextLengthA(HWND window) {
    if (!Find(window))
        return 0;
    return (int)SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return SetWindowTextA(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
    /* A missing item still leaves an empty, terminated text behind. */
    return (UINT)GetWindowTextA(GetDlgItem(dialog, id), text, maxCount);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return FALSE;
    SendMessageA(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return BST_UNCHECKED;
    return (UINT)SendMessageA(button, BM_GETCHECK, 0, 0);
}

/* ---- State: visibility, enabling, focus ----------------------------- */

BOOL ShowWindow(HWND window, int command) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    BOOL wasVisible = (w->Style & WS_VISIBLE) ? TRUE : FALSE;
    DWORD style = w->Style;
    switch (command) {
    case SW_HIDE:
        style &= ~(DWORD)WS_VISIBLE;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        style = (style | WS_VISIBLE) & ~(DWORD)WS_MINIMIZE;
        break;
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
        style |= WS_VISIBLE;
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        style |= WS_VISIBLE | WS_MINIMIZE;
        break;
    default:
        return wasVisible;
    }
    if (style != w->Style) {
        w->Style = style;
        Notify(window, WindowChange::State);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND window) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    /* Visible only when every parent up the chain is visible too. */
    for (; w; w = Find(w->Parent)) {
        if (!(w->Style & WS_VISIBLE))
            return FALSE;
    }
    return TRUE;
}

BOOL IsIconic(HWND window) {
    Window *w = Find(window);
    return (w && (w->Style & WS_MINIMIZE)) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->Style & WS_DISABLED) ? TRUE : FALSE;
    SetStyleBit(window, w, WS_DISABLED, !enable);
    /* A disabled window cannot keep the keyboard focus. */
    if (!enable && FocusWindow && IsSelfOrDescendant(FocusWindow, window))
        SetFocus(nullptr);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    Window *w = Find(window);
    return (w && !(w->Style & WS_DISABLED)) ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
    if (window && !Find(window))
        return nullptr;
    HWND previous = FocusWindow;
    if (previous == window)
        return previous;
    FocusWindow = window;
    if (previous && Find(previous)) {
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
        Notify(previous, WindowChange::Focus);
    }
    if (window && Find(window) && FocusWindow == window) {
        SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        Notify(window, WindowChange::Focus);
    }
    return previous;
}

HWND GetFocus(void) {
    return FocusWindow;
}

/* ---- Geometry ------------------------------------------------------------ */

BOOL GetWindowRect(HWND window, LPRECT rect) {
    Window *w = Find(window);
    if (!w || !rect)
        return FALSE;
    /* A child's position is relative to its parent: add up the chain. */
    LONG left = 0, top = 0;
    for (Window *a = w; a; a = Find(a->Parent)) {
        left += a->X;
        top += a->Y;
    }
    rect->left = left;
    rect->top = top;
    rect->right = left + w->Width;
    rect->bottom = top + w->Height;
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    Window *w = Find(window);
    if (!w || !rect)
        return FALSE;
    rect->left = 0;
    rect->top = 0;
    rect->right = w->Width;
    rect->bottom = w->Height;
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    (void)insertAfter; /* the core keeps no Z order */
    Window *w = Find(window);
    if (!w)
        return FALSE;
    bool moved = false;
    if (!(flags & SWP_NOMOVE) && (w->X != x || w->Y != y)) {
        w->X = x;
        w->Y = y;
        moved = true;
    }
    if (!(flags & SWP_NOSIZE) && (w->Width != std::max(cx, 0) || w->Height != std::max(cy, 0))) {
        w->Width = std::max(cx, 0);
        w->Height = std::max(cy, 0);
        moved = true;
    }
    if (moved)
        Notify(window, WindowChange::Geometry);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOWNA);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(window, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    (void)repaint;
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

/* ---- Read access and the user's actions --------------------------------- */

namespace {

/* A user can act only on a control that is shown and enabled, and whose
** parents are too; a test that reaches for a hidden control has a fault. */
bool UserCanReach(HWND control) {
    if (!IsWindowVisible(control))
        return false;
    for (Window *w = Find(control); w; w = Find(w->Parent)) {
        if (w->Style & WS_DISABLED)
            return false;
    }
    return true;
}

} // namespace

namespace core {

bool Exists(HWND window) {
    return Find(window) != nullptr;
}

std::string ClassName(HWND window) {
    Window *w = Find(window);
    return w ? w->ClassName : std::string();
}

int ControlId(HWND window) {
    Window *w = Find(window);
    return w ? w->Id : 0;
}

std::string Text(HWND window) {
    Window *w = Find(window);
    return w ? w->Text : std::string();
}

DWORD Style(HWND window) {
    Window *w = Find(window);
    return w ? w->Style : 0;
}

bool Visible(HWND window) {
    return (Style(window) & WS_VISIBLE) != 0;
}
bool Enabled(HWND window) {
    return Exists(window) && !(Style(window) & WS_DISABLED);
}
bool Minimized(HWND window) {
    return (Style(window) & WS_MINIMIZE) != 0;
}

UINT CheckState(HWND window) {
    Window *w = Find(window);
    return w ? w->Check : BST_UNCHECKED;
}

std::vector<std::string> Items(HWND window) {
    Window *w = Find(window);
    return w ? w->Items : std::vector<std::string>();
}

int Selection(HWND window) {
    Window *w = Find(window);
    return w ? w->Selection : -1;
}

Geometry WindowGeometry(HWND window) {
    Window *w = Find(window);
    if (!w)
        return Geometry{0, 0, 0, 0};
    return Geometry{w->X, w->Y, w->Width, w->Height};
}

HWND Parent(HWND window) {
    Window *w = Find(window);
    return w ? w->Parent : nullptr;
}

HWND Owner(HWND window) {
    Window *w = Find(window);
    return w ? w->Owner : nullptr;
}

std::vector<HWND> Children(HWND window) {
    Window *w = Find(window);
    return w ? w->Children : std::vector<HWND>();
}

std::vector<HWND> TopLevelWindows(void) {
    std::vector<HWND> result;
    for (auto &entry : WindowTable) {
        if (!(entry.second.Style & WS_CHILD))
            result.push_back(reinterpret_cast<HWND>(entry.first));
    }
    return result;
}

HWND Focus(void) {
    return FocusWindow;
}

bool UserSelectListItem(HWND list, int index) {
    Window *w = Find(list);
    if (!w || w->Kind != ControlKind::ListBox || !UserCanReach(list))
        return false;
    if (index < 0 || index >= (int)w->Items.size())
        return false;
    if (w->Selection != index) {
        w->Selection = index;
        Notify(list, WindowChange::Selection);
    }
    if (w->Style & LBS_NOTIFY)
        SendCommandToParent(list, LBN_SELCHANGE);
    return true;
}

bool UserClickButton(HWND button) {
    Window *w = Find(button);
    if (!w || w->Kind != ControlKind::Button || !UserCanReach(button))
        return false;
    UINT check = w->Check;
    switch (w->Style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
        check = check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
    case BS_AUTO3STATE:
        check = (check + 1) % 3;
        break;
    case BS_AUTORADIOBUTTON:
        check = BST_CHECKED;
        UncheckRadioGroup(button);
        break;
    default:
        break;
    }
    if (check != w->Check) {
        w->Check = check;
        Notify(button, WindowChange::Check);
    }
    SendCommandToParent(button, BN_CLICKED);
    return true;
}

bool UserTypeText(HWND edit, const char *text) {
    Window *w = Find(edit);
    if (!w || w->Kind != ControlKind::Edit || !UserCanReach(edit))
        return false;
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    SendCommandToParent(edit, EN_CHANGE);
    return true;
}

void ResetWindows(void) {
    /* Destroying a window may create or destroy others; go until none is left. */
    while (!WindowTable.empty()) {
        HWND first = nullptr;
        for (auto &entry : WindowTable) {
            if (!entry.second.Destroying && !(entry.second.Style & WS_CHILD)) {
                first = reinterpret_cast<HWND>(entry.first);
                break;
            }
        }
        if (!first) {
            /* Only orphans or windows half-way through destruction remain. */
            for (auto &entry : WindowTable) {
                if (!entry.second.Destroying) {
                    first = reinterpret_cast<HWND>(entry.first);
                    break;
                }
            }
        }
        if (!first)
            break;
        DestroyTree(first);
    }
    WindowTable.clear();
    RegisteredClasses.clear();
    FocusWindow = nullptr;
    ClearPostedMessages();
}

} // namespace core
