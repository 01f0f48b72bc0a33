/*
** Modal dialogs built from the templates of the program's resources: the
** dialog window and its controls (dialog units turned into pixels with the
** base units of the dialog's font), WM_INITDIALOG with its focus rule, the
** dialog's own message loop with the owner disabled, EndDialog, and the
** dialog keys: Escape, Return and Tab.
*/
#include "platform/core.h"
#include "platform/core_internal.h"
#include "platform/resource.h"
#include "platform/view_interface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/* The modal dialogs now open, innermost last. */
std::vector<HWND> OpenDialogStack;

// Turns template units into pixels, rounding halves up: 7 units with a base of 6 and a divisor of
// 4 give (42 + 2) / 4 = 11 where the exact value is 10.5. The product is formed in 64 bits so that
// it cannot overflow before the division.
int Scale(int units, int base, int divisor) {
    return (int)(((long long)units * base + divisor / 2) / divisor);
}

// Tells the button types that Return may press from check boxes, radio buttons and group boxes.
// The type is a number in the low style bits, not a set of flags, so it has to be masked out and
// compared whole.
bool IsPushLike(DWORD style) {
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
    case BS_OWNERDRAW:
    case BS_USERBUTTON:
        return true;
    default:
        return false;
    }
}

// The class name keeps the spelling used at creation, so a template's "BUTTON" and a program's
// "Button" have to be compared separately.
bool IsButton(HWND window) {
    return core::ClassName(window) == "BUTTON" || core::ClassName(window) == "Button" ||
           core::ClassName(window) == "button";
}

// Children are in creation order, which for a dialog is the order of its template items. Null when
// no control qualifies; WM_INITDIALOG then carries 0 as its wParam.
HWND FirstTabStop(HWND dialog) {
    for (HWND c : core::Children(dialog)) {
        /* The dialog itself is not shown yet: the control's own flags count. */
        if ((core::Style(c) & WS_TABSTOP) && core::Visible(c) && IsWindowEnabled(c))
            return c;
    }
    return nullptr;
}

/* The focus given to a dialog goes on to the control that had it when the
** focus left the dialog, or to the first tab stop: a dialog shows no focus
** of its own, and a user who comes back to it finds the keyboard where it
** was. */
void FocusDialogControl(HWND dialog) {
    core::detail::Window *d = core::detail::Find(dialog);
    if (!d)
        return;
    HWND last = d->FocusChild;
    if (last && core::detail::Find(last) && core::Parent(last) == dialog && core::Visible(last) &&
        IsWindowEnabled(last)) {
        SetFocus(last);
        return;
    }
    if (HWND first = FirstTabStop(dialog))
        SetFocus(first);
}

// The button may be null when the dialog has no control with that identifier; the command is sent
// all the same. The message is sent, not posted, so the dialog may already be ended or destroyed
// on return.
void SendButtonCommand(HWND dialog, int id, HWND button) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

} // namespace

namespace core::detail {

LRESULT DialogWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(handle);
    if (!w)
        return 0;
    DLGPROC proc = w->DialogProc;
    INT_PTR handled = proc ? proc(handle, message, wParam, lParam) : 0;
    if (message == WM_INITDIALOG)
        return handled;
    if (handled)
        return handled;
    if (message == WM_SETFOCUS && GetFocus() == handle) {
        FocusDialogControl(handle);
        return 0;
    }
    if (message == WM_CLOSE) {
        /* Closing a dialog is its cancel command; the dialog decides. */
        SendButtonCommand(handle, IDCANCEL, GetDlgItem(handle, IDCANCEL));
        return 0;
    }
    return DefWindowProcA(handle, message, wParam, lParam);
}

void ResetDialogs(void) {
    // Only the list of open dialogs is emptied; the windows themselves are left to the caller.
    OpenDialogStack.clear();
}

LOGFONTA DialogFontFor(HWND window) {
    LOGFONTA font{};
    // Starts at the window itself and climbs through its parents, so a dialog and its controls get
    // the same font. The height is negative because in a LOGFONT that means character height
    // rather than cell height.
    for (Window *w = Find(window); w; w = Find(w->Parent)) {
        if (w->Kind == ControlKind::Dialog) {
            font.lfHeight = -core::PointsToPixels(w->FontPoints);
            font.lfWeight = FW_NORMAL;
            strncpy(font.lfFaceName, w->FontFace.c_str(), LF_FACESIZE - 1);
            return font;
        }
    }
    font.lfHeight = -16; /* the system font */
    font.lfWeight = FW_BOLD;
    strncpy(font.lfFaceName, "System", LF_FACESIZE - 1);
    return font;
}

} // namespace core::detail

using namespace core::detail;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    int id = (templateName && IS_INTRESOURCE(templateName)) ? (int)(uintptr_t)templateName : 0;
    const DialogTemplate *t = FindDialogTemplate(id);
    if (!t || !dialogProc || (owner && !IsWindow(owner)) || !CurrentView()->CanCreateWindows())
        return -1;

    const char *face = t->fontFace && t->fontFace[0] ? t->fontFace : "MS Sans Serif";
    int points = t->fontPoints > 0 ? t->fontPoints : 8;
    int baseX = 0, baseY = 0;
    CurrentView()->DialogBaseUnits(face, points, &baseX, &baseY);

    /* The template's position is relative to the owner. */
    RECT ownerRect{0, 0, 0, 0};
    if (owner)
        GetWindowRect(owner, &ownerRect);
    HWND dialog = CreateWindowExA(0, DialogClassName, t->caption ? t->caption : "",
                                  (t->style & ~(DWORD)WS_VISIBLE & ~(DWORD)WS_CHILD) | WS_POPUP,
                                  ownerRect.left + Scale(t->x, baseX, 4),
                                  ownerRect.top + Scale(t->y, baseY, 8), Scale(t->cx, baseX, 4),
                                  Scale(t->cy, baseY, 8), owner, nullptr, instance, nullptr);
    if (!dialog)
        return -1;
    Window *d = Find(dialog);
    d->FontFace = face;
    d->FontPoints = points;
    for (int i = 0; i < t->itemCount; i++) {
        const DialogItemTemplate &item = t->items[i];
        HWND control = CreateWindowExA(
            item.exStyle, item.className, item.text ? item.text : "", item.style | WS_CHILD,
            Scale(item.x, baseX, 4), Scale(item.y, baseY, 8), Scale(item.cx, baseX, 4),
            Scale(item.cy, baseY, 8), dialog, (HMENU)(intptr_t)item.id, instance, nullptr);
        if (!control) {
            DestroyWindow(dialog);
            return -1;
        }
    }
    Find(dialog)->DialogProc = dialogProc;

    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    /* Disabling the owner takes the focus from it; it comes back at the end. */
    HWND focusBefore = GetFocus();
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    OpenDialogStack.push_back(dialog);

    HWND first = FirstTabStop(dialog);
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) && first &&
        IsWindow(first))
        SetFocus(first);
    Window *shown = Find(dialog);
    if (shown && !shown->DialogEnded && (t->style & WS_VISIBLE))
        ShowWindow(dialog, SW_SHOWNORMAL);

    bool quit = false;
    int quitCode = 0;
    for (;;) {
        Window *w = Find(dialog);
        if (!w || w->DialogEnded)
            break;
        MSG msg;
        if (TakePostedMessage(&msg)) {
            if (msg.message == WM_QUIT) {
                /* The program is ending: the dialog goes, the quit stays for the main loop. */
                quit = true;
                quitCode = (int)msg.wParam;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        if (!CurrentView()->WaitForModalInput(dialog))
            break; /* no user can ever answer: the dialog fails */
    }

    Window *w = Find(dialog);
    INT_PTR result = (w && w->DialogEnded) ? w->DialogResult : -1;
    std::erase(OpenDialogStack, dialog);
    if (ownerWasEnabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    if (!quit && GetFocus() == nullptr && focusBefore && IsWindow(focusBefore) &&
        core::detail::UserCanReach(focusBefore))
        SetFocus(focusBefore);
    if (quit)
        PostQuitMessage(quitCode);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window *w = Find(dialog);
    if (!w || w->Kind != ControlKind::Dialog)
        return FALSE;
    // Only marks and hides the dialog; the loop in DialogBoxParamA destroys it later. That lets a
    // dialog procedure call this and still use its window until it returns. A second call replaces
    // the result.
    w->DialogEnded = true;
    w->DialogResult = result;
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

namespace core {

bool IsDialog(HWND window) {
    Window *w = Find(window);
    return w && w->Kind == ControlKind::Dialog;
}

std::vector<HWND> OpenDialogs(void) {
    return OpenDialogStack;
}

std::string DialogFontFace(HWND dialog) {
    Window *w = Find(dialog);
    return (w && w->Kind == ControlKind::Dialog) ? w->FontFace : std::string();
}

int DialogFontPoints(HWND dialog) {
    Window *w = Find(dialog);
    return (w && w->Kind == ControlKind::Dialog) ? w->FontPoints : 0;
}

bool UserPressKey(HWND dialog, int virtualKey, bool backwards) {
    Window *d = Find(dialog);
    if (!d || d->Kind != ControlKind::Dialog || !UserCanReach(dialog))
        return false;
    std::vector<HWND> children = d->Children;
    switch (virtualKey) {
    case VK_ESCAPE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // A disabled cancel button blocks Escape, but a missing one does not: the command then
        // goes out with a null handle.
        if (cancel && !IsWindowEnabled(cancel))
            return false;
        SendButtonCommand(dialog, IDCANCEL, cancel);
        return true;
    }
    case VK_RETURN: {
        /* The focused push button, else the default one, else IDOK. */
        HWND button = nullptr;
        HWND focus = GetFocus();
        if (focus && Parent(focus) == dialog && IsButton(focus) && IsPushLike(Style(focus)))
            button = focus;
        for (HWND c : children) {
            if (!button && IsButton(c) && (Style(c) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                button = c;
        }
        // The identifier is settled before the fallback lookup, so IDOK is sent even when the
        // dialog has no such button. A focused check box does not count as a push button and
        // leaves Return to the default one.
        int id = button ? ControlId(button) : IDOK;
        if (!button)
            button = GetDlgItem(dialog, IDOK);
        if (button && !UserCanReach(button))
            return false;
        SendButtonCommand(dialog, id, button);
        return true;
    }
    case VK_TAB: {
        std::vector<HWND> stops;
        for (HWND c : children) {
            if ((Style(c) & WS_TABSTOP) && UserCanReach(c))
                stops.push_back(c);
        }
        if (stops.empty())
            return false;
        auto at = std::find(stops.begin(), stops.end(), GetFocus());
        size_t next;
        // Focus outside the tab stops enters the ring at its first stop, or at its last when going
        // backwards.
        if (at == stops.end())
            next = backwards ? stops.size() - 1 : 0;
        else {
            size_t i = (size_t)(at - stops.begin());
            // Adding the size before subtracting keeps the unsigned index from wrapping below
            // zero: with three stops, going back from index 0 gives (0 + 2) % 3 = 2.
            next = backwards ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
        }
        SetFocus(stops[next]);
        return true;
    }
    case VK_UP:
    case VK_DOWN: {
        /* The arrow keys move the selection of the list that has the focus. */
        HWND list = GetFocus();
        Window *l = Find(list);
        if (!l || l->Kind != ControlKind::ListBox || l->Parent != dialog || !UserCanReach(list) ||
            l->Items.empty())
            return false;
        int last = (int)l->Items.size() - 1;
        int next = l->Selection < 0 ? 0 : l->Selection + (virtualKey == VK_DOWN ? 1 : -1);
        next = std::clamp(next, 0, last);
        // At either end the clamp leaves the selection as it was, so no notification is sent
        // although the key counts as handled. With nothing selected both arrows pick item 0.
        if (next != l->Selection) {
            l->Selection = next;
            Notify(list, WindowChange::Selection);
            if (l->Style & LBS_NOTIFY)
                SendCommandToParent(list, LBN_SELCHANGE);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace core
