/*
** Placement and label drawing shared by the two dialogs.
*/
#include "app/dialog_common.h"

#include "common/text.h"

#include <cstring>

void PlaceOverMainWindow(HWND dialog, HWND mainWindow) {
    RECT main = {0, 0, 0, 0};
    GetWindowRect(mainWindow, &main);
    SetWindowPos(dialog, HWND_NOTOPMOST, main.left + 4, main.top + 22, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

/* Width of text in the font now selected into dc. */
static LONG TextWidth(HDC dc, const char *text) {
    RECT need = {0, 0, 0, 0};
    DrawTextA(dc, text, -1, &need, DT_CALCRECT | DT_SINGLELINE);
    return need.right - need.left;
}

/* A smaller size of the dialog's face in which text fits width, selected
** into dc; null when the dialog's own font fits (or nothing smaller does). */
static HFONT SelectFittingFont(HDC dc, const char *text, LONG width, const DialogTemplate &dialog,
                               HGDIOBJ *previous) {
    if (TextWidth(dc, text) <= width)
        return nullptr;
    int full = dialog.fontPoints * 96 / 72;
    for (int height = full - 1; height * 10 >= full * 6; height--) {
        LOGFONTA face;
        memset(&face, 0, sizeof face);
        face.lfHeight = -height;
        face.lfWeight = FW_NORMAL;
        CopyText(face.lfFaceName, sizeof face.lfFaceName, dialog.fontFace, LF_FACESIZE);
        HFONT font = CreateFontIndirectA(&face);
        if (font == nullptr)
            return nullptr;
        HGDIOBJ before = SelectObject(dc, font);
        if (TextWidth(dc, text) <= width) {
            *previous = before;
            return font;
        }
        SelectObject(dc, before);
        DeleteObject(font);
    }
    return nullptr;
}

int DrawDialogLabel(const DRAWITEMSTRUCT *item, const char *text, const DialogTemplate &dialog) {
    COLORREF background = GetSysColor(COLOR_ACTIVEBORDER);
    HBRUSH brush = CreateSolidBrush(background);
    RECT area = item->rcItem;
    FillRect(item->hDC, &area, brush);
    SetBkColor(item->hDC, background);
    HGDIOBJ previous = nullptr;
    HFONT smaller = SelectFittingFont(item->hDC, text, area.right - area.left, dialog, &previous);
    DrawTextA(item->hDC, text, -1, &area, DT_RIGHT | DT_VCENTER);
    if (smaller != nullptr) {
        SelectObject(item->hDC, previous);
        DeleteObject(smaller);
    }
    DeleteObject(brush);
    return 1;
}
