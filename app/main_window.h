/*
** The main window: class "WinSortInp", its menu and its three painted lines
** of text. It holds no controls; the work happens in the two modal dialogs
** that its menu opens.
*/
#ifndef TOVEL_APP_MAIN_WINDOW_H
#define TOVEL_APP_MAIN_WINDOW_H

#include "common/shared_state.h"
#include "platform/api.h"

extern const char MainClassName[];   /* "WinSortInp" */
extern const char MainWindowTitle[]; /* "      Tovel v" and the version */
/* The background of the main window: red, green and blue 254 each. */
constexpr COLORREF MainBackgroundColour = 0xFEFEFE;

/* One painted line: its text, its rectangle in client pixels and the
** height and weight of its font. */
struct TitleLine {
    const char *Text;
    RECT Box;
    LONG Height;
    LONG Weight;
};
constexpr int TitleLineCount = 3;
extern const TitleLine TitleLines[TitleLineCount];

extern const char AboutTitle[]; /* " ABOUT" */
extern const char AboutText[];
extern const char NoSortDialogText[];
extern const char NoPrefDialogText[];

/* Register class "WinSortInp"; the class atom, 0 on failure. */
ATOM RegisterMainClass(HINSTANCE instance);
/* Create, show and update the main window over state, which must outlive
** it; 1, or 0 on failure. */
int CreateMainWindow(AppState &state, HINSTANCE instance, int showCommand);
/* lpCreateParams of WM_CREATE is the AppState the window works on. */
LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* The state the main window was created over (its GWLP_USERDATA). */
AppState *StateOfMainWindow(HWND window);
/* Fill the font every painted text is made from: italic bold Courier New.
** WM_PAINT fills one and sets its height and weight anew for each line. */
void PrepareTitleFont(LOGFONTA &font);

#endif
