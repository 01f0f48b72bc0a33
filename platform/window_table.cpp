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
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace core::detail {

// A map keeps its entries in place, so a Window pointer from Find stays good while other windows
// come and go, until its own entry is erased. Handle values only rise, so a walk over the table
// meets windows in the order they were created.
std::map<uintptr_t, Window> WindowTable;
// Null when no window has the focus. RemoveFromTable clears it, so it does not go on naming a
// window that has left the table.
HWND FocusWindow = nullptr;
// A pointer into this vector, such as FindRegisteredClass returns, holds only until the next
// RegisterClassA, which may move the elements. Copy what is needed before running any window
// procedure.
std::vector<WindowClass> RegisteredClasses;

namespace {

/* Handles start well away from 0 and the special values (-1, -2) and step
** by 16, so that no small integer or flag value is ever mistaken for one. */
uintptr_t NextHandleValue = 0x10010;

/* Leaves the table: the last step of destroying a window. */
void RemoveFromTable(HWND handle) {
    Window *w = Find(handle);
    if (!w)
        return;
    // The view hears of it while the entry is still there, so it can still look the window up; the
    // erase has to stay last.
    CurrentView()->WindowDestroyed(handle);
    core::DropPostedMessagesFor(handle);
    // GetDlgItem uses Find(c) on each child without a null test, so a handle must leave its
    // parent's Children before its entry leaves the table.
    if (Window *p = Find(w->Parent))
        std::erase(p->Children, handle);
    // The focus is dropped without WM_KILLFOCUS: SetFocus is not called, and the window has
    // already had its WM_DESTROY.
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

} // namespace

Window *Find(HWND handle) {
    // A null handle becomes key 0, which is never in the table because values start at 0x10010, so
    // callers need no null test of their own.
    auto it = WindowTable.find(reinterpret_cast<uintptr_t>(handle));
    return it == WindowTable.end() ? nullptr : &it->second;
}

bool SameNameNoCase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    }
    // The loop ends at the first terminator, so the names match only if both ended together:
    // "edit" against "EDITOR" stops with 0 against 'O' and is false.
    return *a == *b;
}

void Notify(HWND window, WindowChange what) {
    CurrentView()->WindowChanged(window, what);
}

// Built-in names are searched before registered ones, and kind and proc are written only when the
// answer is true.
bool LookupClass(const char *name, ControlKind *kind, WNDPROC *proc) {
    static const struct {
        const char *Name;
        ControlKind Kind;
    } builtIn[] = {
        {"BUTTON", ControlKind::Button},          {"EDIT", ControlKind::Edit},
        {"LISTBOX", ControlKind::ListBox},        {"STATIC", ControlKind::Static},
        {PROGRESS_CLASSA, ControlKind::Progress}, {DialogClassName, ControlKind::Dialog}};
    for (const auto &b : builtIn) {
        if (SameNameNoCase(name, b.Name)) {
            *kind = b.Kind;
            *proc = b.Kind == ControlKind::Dialog ? DialogWindowProc : ControlProc;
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
/* As Windows does it: owned windows go first; then the window receives
** WM_DESTROY while its children still exist (so it may read them); then its
** children are destroyed the same way; the window leaves the table last. */
void DestroyTree(HWND handle) {
    Window *w = Find(handle);
    if (!w || w->Destroying)
        return;
    // Set before any message is sent, so a WM_DESTROY handler that destroys the same window again
    // is turned away instead of recursing without end.
    w->Destroying = true;

    // The owned handles are collected first because DestroyTree erases entries from the very map
    // being walked. A handle that is gone by its turn is simply not found.
    std::vector<HWND> owned;
    for (auto &entry : WindowTable) {
        if (entry.second.Owner == handle)
            owned.push_back(reinterpret_cast<HWND>(entry.first));
    }
    for (HWND o : owned)
        DestroyTree(o);

    SendMessageA(handle, WM_DESTROY, 0, 0);

    // The handler may have run anything, even ResetWindows, which empties the table, so the old
    // pointer cannot be trusted here.
    w = Find(handle);
    if (!w)
        return;
    // A copy, since each child takes itself out of w->Children as it leaves the table.
    std::vector<HWND> children = w->Children;
    for (HWND c : children)
        DestroyTree(c);
    RemoveFromTable(handle);
}

// The window counts as its own descendant. Only Parent links are followed, so an owned window is
// not a descendant of its owner.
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

// The view is told only when the bit really changes. The caller passes both handle and entry, and
// they must belong together.
void SetStyleBit(HWND handle, Window *w, DWORD bit, bool on) {
    DWORD style = on ? (w->Style | bit) : (w->Style & ~bit);
    if (style != w->Style) {
        w->Style = style;
        Notify(handle, WindowChange::State);
    }
}

const WindowClass *FindRegisteredClass(const char *name) {
    for (const WindowClass &c : RegisteredClasses) {
        if (SameNameNoCase(name, c.Name.c_str()))
            return &c;
    }
    return nullptr;
}

} // namespace core::detail

using namespace core::detail;

/* ---- Classes and creation ---------------------------------------------- */

ATOM RegisterClassA(const WNDCLASSA *windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpszClassName[0] ||
        !windowClass->lpfnWndProc)
        return 0;
    ControlKind kind;
    WNDPROC proc;
    // Only the yes or no matters here; kind and proc are filled because LookupClass demands
    // somewhere to put them. Built-in names count as taken too.
    if (LookupClass(windowClass->lpszClassName, &kind, &proc))
        return 0; /* the name is taken, as in Windows */
    WindowClass c;
    c.Name = windowClass->lpszClassName;
    c.Proc = windowClass->lpfnWndProc;
    c.Style = windowClass->style;
    c.Icon = windowClass->hIcon;
    c.Background = windowClass->hbrBackground;
    // Only a menu given as a number is kept; a menu given by name leaves MenuId as it was.
    if (windowClass->lpszMenuName && IS_INTRESOURCE(windowClass->lpszMenuName))
        c.MenuId = (int)(uintptr_t)windowClass->lpszMenuName;
    RegisteredClasses.push_back(c);
    // The atom is 0xC000 plus the class's place in the list: the first class gets 0xC000, the
    // second 0xC001.
    return (ATOM)(0xC000 + RegisteredClasses.size() - 1);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // Every refusal down to the table entry returns null with nothing to undo: no handle is used
    // up and the view hears nothing.
    if (!CurrentView()->CanCreateWindows() || !className)
        return nullptr;
    ControlKind kind;
    WNDPROC proc;
    if (!LookupClass(className, &kind, &proc))
        return nullptr;
    Window *p = nullptr;
    if (parent) {
        p = Find(parent);
        // A parent on its way out takes no new windows: DestroyTree works from copies of its owned
        // windows and children, and one added after the copy would be missed.
        if (!p || p->Destroying)
            return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !p)
        return nullptr;

    // The default in x decides for y as well, and the one in width for height. A top-level window
    // then gets 640 by 480, a child 0 by 0.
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
    // For a child the menu argument carries the control's id, the number GetDlgItem searches for;
    // a top-level window has id 0.
    w.Id = child ? (int)reinterpret_cast<intptr_t>(menu) : 0;
    w.Text = windowName ? windowName : "";
    /* WS_VISIBLE takes effect after WM_CREATE, as in Windows. */
    w.Style = style & ~(DWORD)WS_VISIBLE;
    w.ExStyle = exStyle;
    w.X = x;
    w.Y = y;
    w.Width = std::max(width, 0);
    w.Height = std::max(height, 0);
    // At most one of Parent and Owner is set. Position, visibility and enabling follow Parent
    // alone, while destruction follows both.
    w.Parent = child ? parent : nullptr;
    w.Owner = child ? nullptr : parent;
    if (const WindowClass *c =
            kind == ControlKind::Registered ? FindRegisteredClass(className) : nullptr) {
        // The class's values are copied into the window, so it does not depend on the class list
        // afterwards.
        w.ClassStyle = c->Style;
        w.Icon = c->Icon;
        w.Background = c->Background;
        if (!child)
            w.Menu = c->MenuId ? MenuHandleFor(c->MenuId) : nullptr;
    }
    /* A top-level window's menu argument is its menu, overriding the class's. */
    if (!child && menu)
        w.Menu = menu;

    uintptr_t value = NextHandleValue;
    NextHandleValue += 16;
    HWND handle = reinterpret_cast<HWND>(value);
    // Adding an entry does not move the others, so p still points at the parent below.
    WindowTable.emplace(value, std::move(w));
    if (child)
        p->Children.push_back(handle);
    // The window is already in the table and in its parent's list, so the view, and then the
    // WM_CREATE handler, can look it up from either side.
    CurrentView()->WindowCreated(handle);

    CREATESTRUCTA create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    // The handler sees the size with defaults filled in but before the clamp: a height of -5 is
    // stored as 0 and reported here as -5.
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    // The style as the caller gave it, WS_VISIBLE included, although the table does not show that
    // bit yet.
    create.style = (LONG)style;
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    LRESULT result = SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));

    // Looked up afresh, because WM_CREATE ran code that may have removed the window.
    Window *made = Find(handle);
    if (!made || made->Destroying)
        return nullptr; /* destroyed by its own WM_CREATE */
    // An answer of -1 refuses the creation. The window goes the full way out, so its procedure
    // still receives WM_DESTROY.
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
    // FALSE also for a window whose destruction is under way, so a handler can tell that its call
    // started nothing.
    if (!w || w->Destroying)
        return FALSE;
    DestroyTree(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

/* The slot index names on window, or null when it has none. */
static LONG_PTR *WindowSlot(HWND window, int index) {
    Window *w = Find(window);
    if (!w)
        return nullptr;
    if (index == GWLP_USERDATA)
        return &w->UserData;
    // DWLP_USER names a slot on dialogs only; on another kind of window it reads as 0 and a write
    // is dropped.
    if (index == DWLP_USER && w->Kind == ControlKind::Dialog)
        return &w->DialogUser;
    return nullptr;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    LONG_PTR *slot = WindowSlot(window, index);
    if (!slot)
        return 0;
    // A previous value of 0 and a failed call look the same to the caller.
    LONG_PTR previous = *slot;
    *slot = value;
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    LONG_PTR *slot = WindowSlot(window, index);
    return slot ? *slot : 0;
}

/* ---- Messages ------------------------------------------------------------ */

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(window);
    if (!w)
        return 0;
    switch (message) {
    case WM_CLOSE:
        // The entry may be gone after this call, so w must not be used again in this case.
        DestroyWindow(window);
        return 0;
    case WM_ERASEBKGND: {
        /* The class background fills the window; without one nothing is erased. */
        COLORREF colour;
        // Returning 0 tells the sender that the background was not erased.
        if (!core::BackgroundColour(window, &colour))
            return 0;
        HBRUSH brush = CreateSolidBrush(colour);
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    case WM_PAINT: {
        /* A paint nobody handles still validates the window. */
        PAINTSTRUCT paint;
        if (BeginPaint(window, &paint))
            EndPaint(window, &paint);
        return 0;
    }
    case WM_SETTEXT: {
        const char *text = reinterpret_cast<const char *>(lParam);
        // The text is copied before w->Text is touched, so lParam may even point into the old
        // text. A null pointer sets the empty text.
        std::string value = text ? text : "";
        // Setting the same text again still succeeds but does not trouble the view.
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
    // For a list box message 0 would be a valid index or count, so a missing window answers LB_ERR
    // instead.
    if (!w)
        return IsListBoxMessage(message) ? LB_ERR : 0;
    WNDPROC proc = w->Proc; /* the procedure may destroy the window */
    // A plain call on the caller's stack: nothing is queued, and the procedure has finished, with
    // all its side effects, when this returns.
    return proc(window, message, wParam, lParam);
}

HWND GetDlgItem(HWND dialog, int id) {
    Window *d = Find(dialog);
    if (!d)
        return nullptr;
    // Direct children only, in list order, so with a duplicate id the first one wins. Any window
    // with children will do, not just a dialog.
    for (HWND c : d->Children) {
        if (Find(c)->Id == id)
            return c;
    }
    return nullptr;
}

HWND GetParent(HWND window) {
    Window *w = Find(window);
    if (!w)
        return nullptr;
    if (w->Style & WS_CHILD)
        return w->Parent;
    // An owned window without WS_POPUP answers null here, although core::Owner still names its
    // owner.
    return (w->Style & WS_POPUP) ? w->Owner : nullptr;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return IsListBoxMessage(message) ? LB_ERR : 0;
    return SendMessageA(item, message, wParam, lParam);
}

/* ---- State: visibility, enabling, focus ----------------------------- */

BOOL ShowWindow(HWND window, int command) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    // The result is the window's earlier state, not success, and it looks at the window's own bit,
    // whatever its parents show.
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
    // These leave WS_MINIMIZE alone: a minimised window that was hidden comes back minimised, and
    // only SW_SHOWNORMAL or SW_RESTORE opens it.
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

BOOL EnableWindow(HWND window, BOOL enable) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    // Read before the change, because the result is the earlier state: enabling a disabled window
    // answers TRUE.
    BOOL wasDisabled = (w->Style & WS_DISABLED) ? TRUE : FALSE;
    // The bit means disabled, hence the negation. Losing the focus afterwards also covers
    // descendants, so disabling a dialog takes the focus from an edit field inside it.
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
    /* A dialog remembers the control that had the focus when the focus left
    ** the dialog (for a box, a dialog over it, another window), to give it
    ** back when the dialog is given the focus again. */
    if (Window *was = Find(previous)) {
        Window *dialog = Find(was->Parent);
        if (dialog && dialog->Kind == ControlKind::Dialog && window != was->Parent &&
            !(window && IsSelfOrDescendant(window, was->Parent)))
            dialog->FocusChild = previous;
    }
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
    // A control at 10,20 sized 75 by 23 in a dialog at 100,50 gives left 110, top 70, right 185,
    // bottom 93. Right and bottom lie one past the last pixel.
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
    // The core keeps no frame or caption size, so the client area is as large as the whole window.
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
    // Compared after the clamp, so asking for -5 on a window already 0 wide is no change.
    if (!(flags & SWP_NOSIZE) && (w->Width != std::max(cx, 0) || w->Height != std::max(cy, 0))) {
        w->Width = std::max(cx, 0);
        w->Height = std::max(cy, 0);
        moved = true;
    }
    // One notice covers a move and a resize together. Showing or hiding comes after it with its
    // own State notice, and showing wins when both flags are given.
    if (moved)
        Notify(window, WindowChange::Geometry);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOWNA);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(window, SW_HIDE);
    return TRUE;
}

/* ---- Read access ---------------------------------------------------------- */

namespace core {

bool Exists(HWND window) {
    // This and the readers below hand out values or copies, with a fixed answer for a missing
    // window, so a caller cannot change the table through them.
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
    // The window's own bit only; IsWindowVisible asks the parents too.
    return (Style(window) & WS_VISIBLE) != 0;
}
bool Enabled(HWND window) {
    // The test for existence is needed because Style answers 0 for a missing window, which would
    // otherwise pass as enabled.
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

int ProgressPosition(HWND window) {
    Window *w = Find(window);
    return w ? w->Position : 0;
}

void ProgressRange(HWND window, int *low, int *high) {
    Window *w = Find(window);
    *low = w ? w->RangeLow : 0;
    *high = w ? w->RangeHigh : 100;
}

Geometry WindowGeometry(HWND window) {
    Window *w = Find(window);
    if (!w)
        return Geometry{0, 0, 0, 0};
    // The position is relative to the parent, unlike the summed one from GetWindowRect.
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
        // The style decides, not the Parent link, so a child that has lost its parent is not
        // listed as top-level.
        if (!(entry.second.Style & WS_CHILD))
            result.push_back(reinterpret_cast<HWND>(entry.first));
    }
    return result;
}

HWND Focus(void) {
    return FocusWindow;
}

void ResetWindows(void) {
    /* Destroying a window may create or destroy others; go until none is left. */
    while (!WindowTable.empty()) {
        // The search starts over each round, since destroying one window may have changed any part
        // of the table.
        HWND first = nullptr;
        for (auto &entry : WindowTable) {
            // Top-level windows go first, so that children are destroyed through their parents in
            // the usual order.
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
        // Reached when every entry left is already being destroyed, as when a WM_DESTROY handler
        // calls this. DestroyTree would refuse them all and the loop would never end.
        if (!first)
            break;
        DestroyTree(first);
    }
    // NextHandleValue is not set back, so a handle kept from before the reset still finds nothing.
    WindowTable.clear();
    // Class names become free again, and the next one registered gets atom 0xC000.
    RegisteredClasses.clear();
    FocusWindow = nullptr;
    ClearPostedMessages();
    ResetDeviceContexts();
    ResetDialogs();
}

} // namespace core
