/*
** The program's resources and what is loaded from them: dialog templates
** looked up by number, window menus and icons. A menu or icon handle names
** its template; handles of menus and icons are never freed: they belong to
** the program's resources, as in Windows.
*/
#include "platform/core.h"
#include "platform/core_internal.h"
#include "platform/resource.h"

#include <map>

namespace {

const ResourceSet *Resources = nullptr;

/* Handles of loaded menus and icons: ranges of their own. */
constexpr uintptr_t MenuBase = (uintptr_t)0x60000000;
constexpr uintptr_t IconBase = (uintptr_t)0x68000000;
constexpr uintptr_t StockIcon = (uintptr_t)0x6F000010;
constexpr uintptr_t StockCursor = (uintptr_t)0x6F000020;

std::map<uintptr_t, const MenuTemplate *> Menus;
std::map<uintptr_t, const IconTemplate *> Icons;

/* A resource name as MAKEINTRESOURCEA(id); names given as text are not used
** by this program and find nothing. */
int ResourceNumber(LPCSTR name) {
    return (name && IS_INTRESOURCE(name)) ? (int)(uintptr_t)name : 0;
}

const IconTemplate *FindIconTemplate(int id) {
    if (!Resources || id <= 0)
        return nullptr;
    for (int i = 0; i < Resources->iconCount; i++) {
        const IconTemplate *t = Resources->icons[i];
        if (t && t->id == id && t->xpm)
            return t;
    }
    return nullptr;
}

} // namespace

void SetResources(const ResourceSet *resources) {
    Resources = resources;
    Menus.clear();
    Icons.clear();
}

const ResourceSet *GetResources(void) {
    return Resources;
}

namespace core::detail {

const DialogTemplate *FindDialogTemplate(int id) {
    if (!Resources || id <= 0)
        return nullptr;
    for (int i = 0; i < Resources->dialogCount; i++) {
        const DialogTemplate *t = Resources->dialogs[i];
        if (t && t->id == id)
            return t;
    }
    return nullptr;
}

const MenuTemplate *FindMenuTemplate(int id) {
    if (!Resources || id <= 0)
        return nullptr;
    for (int i = 0; i < Resources->menuCount; i++) {
        const MenuTemplate *t = Resources->menus[i];
        if (t && t->id == id)
            return t;
    }
    return nullptr;
}

HMENU MenuHandleFor(int id) {
    const MenuTemplate *t = FindMenuTemplate(id);
    if (!t)
        return nullptr;
    uintptr_t value = MenuBase + 16 * (uintptr_t)id;
    Menus[value] = t;
    return reinterpret_cast<HMENU>(value);
}

} // namespace core::detail

using namespace core::detail;

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance && name == IDI_APPLICATION)
        return reinterpret_cast<HICON>(StockIcon);
    const IconTemplate *t = FindIconTemplate(ResourceNumber(name));
    if (!t)
        return nullptr;
    uintptr_t value = IconBase + 16 * (uintptr_t)t->id;
    Icons[value] = t;
    return reinterpret_cast<HICON>(value);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (!instance && name == IDC_ARROW)
        return reinterpret_cast<HCURSOR>(StockCursor);
    return nullptr; /* the program has no cursors of its own */
}

namespace core {

const MenuTemplate *WindowMenu(HWND window) {
    Window *w = Find(window);
    if (!w || !w->Menu)
        return nullptr;
    auto it = Menus.find(reinterpret_cast<uintptr_t>(w->Menu));
    return it == Menus.end() ? nullptr : it->second;
}

const char *const *WindowIcon(HWND window) {
    Window *w = Find(window);
    if (!w || !w->Icon)
        return nullptr;
    auto it = Icons.find(reinterpret_cast<uintptr_t>(w->Icon));
    return it == Icons.end() ? nullptr : it->second->xpm;
}

bool BackgroundColour(HWND window, COLORREF *colour) {
    Window *w = Find(window);
    if (!w)
        return false;
    if (w->Kind == ControlKind::Dialog) {
        *colour = GetSysColor(COLOR_BTNFACE);
        return true;
    }
    /* Under a desktop theme a top-level window takes the theme's window
    ** colour: a fixed class colour picked for the classic look would show
    ** a white window on a dark desktop. */
    COLORREF themed;
    if (w->Background && !(w->Style & WS_CHILD) &&
        CurrentView()->SystemColour(COLOR_WINDOW, &themed)) {
        *colour = themed & 0xFFFFFF;
        return true;
    }
    return w->Background && BrushColour(w->Background, colour);
}

int TextLimit(HWND window) {
    Window *w = Find(window);
    return w ? w->TextLimit : 0;
}

} // namespace core
