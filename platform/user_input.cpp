/*
** The user's actions as a view reports them: each reaches the control as
** Windows would deliver it, state first, then the notification to the parent.
*/
#include "platform/core.h"
#include "platform/core_internal.h"

#include <string>

namespace core::detail {

void SendCommandToParent(HWND control, WORD code) {
    Window *w = Find(control);
    if (!w || !w->Parent)
        return;
    SendMessageA(w->Parent, WM_COMMAND, MAKEWPARAM(w->Id, code), reinterpret_cast<LPARAM>(control));
}

} // namespace core::detail

using namespace core::detail;

namespace core::detail {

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

} // namespace core::detail

namespace core {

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
    std::string typed = text ? text : "";
    typed.resize(EditAcceptedLength(edit, typed)); /* what does not fit is refused */
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    SendCommandToParent(edit, EN_CHANGE);
    return true;
}

bool UserDoubleClickListItem(HWND list, int index) {
    if (!UserSelectListItem(list, index))
        return false;
    Window *w = Find(list);
    if (w && (w->Style & LBS_NOTIFY))
        SendCommandToParent(list, LBN_DBLCLK);
    return true;
}

bool UserChooseMenuCommand(HWND window, UINT command) {
    const MenuTemplate *menu = WindowMenu(window);
    if (!menu || !UserCanReach(window))
        return false;
    for (int i = 0; i < menu->itemCount; i++) {
        const MenuItemTemplate &item = menu->items[i];
        if ((item.flags & MF_SEPARATOR) || (item.flags & MF_GRAYED) || item.id != command)
            continue;
        return PostMessageA(window, WM_COMMAND, MAKEWPARAM(command, 0), 0) != FALSE;
    }
    return false;
}

} // namespace core
