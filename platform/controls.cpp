/*
** The built-in control classes: BUTTON (push buttons, check boxes, radio
** buttons), EDIT, LISTBOX (kept sorted for LBS_SORT) and STATIC, and the calls
** that read and set a window's text and a button's check state.
*/
#include "platform/core.h"
#include "platform/core_internal.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace core::detail {

namespace {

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

} // namespace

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

LRESULT ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = Find(handle);
    if (!w)
        return 0;
    if (IsListBoxMessage(message))
        return w->Kind == ControlKind::ListBox ? ListBoxMessage(handle, w, message, wParam, lParam)
                                               : LB_ERR;
    if (w->Kind == ControlKind::Edit) {
        if (message == EM_LIMITTEXT) {
            /* 0 lifts the limit; it binds what the user enters, not WM_SETTEXT. */
            w->TextLimit = wParam == 0 ? 0x7FFFFFFE : (int)std::min<WPARAM>(wParam, 0x7FFFFFFE);
            return 0;
        }
        if (message == EM_GETLIMITTEXT)
            return w->TextLimit;
    }
    if (w->Kind == ControlKind::Progress) {
        switch (message) {
        case PBM_SETRANGE32: {
            /* A reversed range is taken as given, as the control does. */
            w->RangeLow = (int)wParam;
            w->RangeHigh = (int)lParam;
            w->Position = std::clamp(w->Position, std::min(w->RangeLow, w->RangeHigh),
                                     std::max(w->RangeLow, w->RangeHigh));
            Notify(handle, WindowChange::Value);
            return 0;
        }
        case PBM_SETPOS: {
            int previous = w->Position;
            int low = std::min(w->RangeLow, w->RangeHigh),
                high = std::max(w->RangeLow, w->RangeHigh);
            w->Position = std::clamp((int)wParam, low, high);
            if (w->Position != previous)
                Notify(handle, WindowChange::Value);
            return previous;
        }
        case PBM_GETPOS:
            return w->Position;
        case PBM_GETRANGE:
            return wParam ? w->RangeLow : w->RangeHigh;
        default:
            break;
        }
    }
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

size_t EditAcceptedLength(HWND edit, const std::string &text) {
    Window *w = Find(edit);
    if (!w)
        return 0;
    size_t n = std::min(text.size(), (size_t)std::max(w->TextLimit, 0));
    /* Only a dialog's fields have a known font to measure with. */
    if ((w->Style & (ES_AUTOHSCROLL | ES_MULTILINE)) || !core::IsDialog(w->Parent))
        return n;
    /* A field that does not scroll takes what its width shows: the border
    ** and a margin of one pixel on each side do not hold text. */
    int inside =
        w->Width - 2 * (((w->Style & WS_BORDER) || (w->ExStyle & WS_EX_CLIENTEDGE)) ? 3 : 1);
    LOGFONTA font = DialogFontFor(edit);
    DrawTarget *target = CurrentView()->MeasuringTarget();
    size_t fits = 0;
    while (fits < n) {
        int width = 0, height = 0;
        target->MeasureText(font, text.substr(0, fits + 1), &width, &height);
        if (width > inside)
            break;
        fits++;
    }
    return fits;
}

} // namespace core::detail

using namespace core::detail;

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
