/*
** Placement and label drawing shared by the two dialogs.
*/
#include "app/dialog_common.h"

void PlaceOverMainWindow(HWND dialog, HWND mainWindow) {
    RECT main = {0, 0, 0, 0};
    GetWindowRect(mainWindow, &main);
    SetWindowPos(dialog, HWND_NOTOPMOST, main.left + 4, main.top + 22, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

int DrawDialogLabel(const DRAWITEMSTRUCT *item, const char *text) {
    COLORREF background = GetSysColor(COLOR_ACTIVEBORDER);
    HBRUSH brush = CreateSolidBrush(background);
    RECT area = item->rcItem;
    FillRect(item->hDC, &area, brush);
    SetBkColor(item->hDC, background);
    DrawTextA(item->hDC, text, -1, &area, DT_RIGHT | DT_VCENTER);
    DeleteObject(brush);
    return 1;
}
