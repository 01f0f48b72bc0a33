/*
** The main window: class "WinSortInp", its menu and its three painted lines
** of text. It holds no controls; the work happens in the two modal dialogs
** that its menu opens.
*/
#ifndef TOVEL_APP_MAIN_WINDOW_H
#define TOVEL_APP_MAIN_WINDOW_H

#include "common/shared_state.h"
#include "platform/api.h"

/* The instance handle, kept for opening the dialogs, and the main window,
** the owner of every box the window shows; null until CreateMainWindow. */
extern HINSTANCE ProgramInstance;
extern HWND MainWindow;

/* The font every painted text is made from; WM_PAINT sets its height and
** weight anew for each line. Filled on WM_CREATE. */
extern LOGFONTA TitleFont;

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
/* Fill TitleFont: italic bold Courier New. */
void PrepareTitleFont(void);

/* Forget the handles and the font (start-up and tests). */
void ResetMainWindowState(void);

#endif
