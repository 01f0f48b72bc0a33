/*
** The main window's class, its creation and its procedure. WM_CREATE puts
** the window where the settings say and may ask for the Sort Parameter
** dialog; WM_PAINT draws the three lines, each in a font made afresh from
** the title font (PrepareTitleFont) and deleted again; the menu's commands open the two dialogs,
*the
** About box, or end the program. After a failed batch run, the first message
** handled here (WM_CREATE) shows the batch error box.
*/
#include "app/main_window.h"

#include "app/batch_run.h"
#include "app/error_sink.h"
#include "app/parameter_messages.h"
#include "app/pref_dialog.h"
#include "app/sort_dialog.h"
#include "common/error_text.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/version.h"
#include "params/settings_file.h"
#include "resources/ids.h"

#include <cstring>

const char MainClassName[] = "WinSortInp";
const char MainWindowTitle[] = "      Tovel v" TOVEL_VERSION;

const TitleLine TitleLines[TitleLineCount] = {
    {TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION, {10, 80, 520, 140}, 48, 600},
    {"Stand-Alone File Sort Utility", {6, 140, 510, 180}, 24, 600},
    {"Fixed-Length Records or Text Lines", {10, 180, 480, 220}, 18, 500},
};

const char AboutTitle[] = " ABOUT";
const char AboutText[] =
    TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION "\n\n"
                           "Stand-Alone File Sort Utility\n"
                           "for files of fixed-length records and text files of lines,\n"
                           "by up to six keys.\n\n"
                           "Made by the Tovel developers.";
const char NoSortDialogText[] = "Could Not Create Sort Dialog!";
const char NoPrefDialogText[] = "Could Not Create Pref Dialog!";

/* Where CreateWindowExA puts the window; WM_CREATE moves it at once. */
static const int CreateLeft = 224;
static const int CreateTop = 184;
static const int MainWidth = 564;
static const int MainHeight = 370;

ATOM RegisterMainClass(HINSTANCE instance) {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_TOVEL));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = CreateSolidBrush(MainBackgroundColour);
    windowClass.lpszMenuName = MAKEINTRESOURCEA(IDM_MAIN);
    windowClass.lpszClassName = MainClassName;
    ATOM atom = RegisterClassA(&windowClass);
    /* The brush belongs to the class from here on; without a class nobody
    ** would ever delete it. */
    if (atom == 0 && windowClass.hbrBackground != nullptr)
        DeleteObject(windowClass.hbrBackground);
    return atom;
}

int CreateMainWindow(AppState &state, HINSTANCE instance, int showCommand) {
    HWND window = CreateWindowExA(0, MainClassName, MainWindowTitle,
                                  WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX, CreateLeft, CreateTop,
                                  MainWidth, MainHeight, nullptr, nullptr, instance, &state);
    if (window == nullptr)
        return 0;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return 1;
}

void PrepareTitleFont(LOGFONTA &font) {
    memset(&font, 0, sizeof font);
    font.lfHeight = 48;
    font.lfWidth = 0;
    font.lfEscapement = 0;
    font.lfOrientation = 0;
    font.lfWeight = 700;
    font.lfItalic = 1;
    font.lfUnderline = 0;
    font.lfStrikeOut = 0;
    font.lfCharSet = ANSI_CHARSET;
    font.lfOutPrecision = 0;  /* OUT_DEFAULT_PRECIS */
    font.lfClipPrecision = 0; /* CLIP_DEFAULT_PRECIS */
    font.lfQuality = 2;       /* PROOF_QUALITY */
    font.lfPitchAndFamily = FF_MODERN;
    strcpy(font.lfFaceName, "Courier New");
}

static void OnCreate(AppState &state, HWND window) {
    SetWindowPos(window, HWND_NOTOPMOST, state.Settings.WindowLeft, state.Settings.WindowTop, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    /* Not after a batch run: its error box comes first, and the user decides. */
    if (state.Settings.SortDialogOnStartup == 1 && state.BatchMode == 0 &&
        state.BatchErrorCode == 0)
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_SORT_DIALOG, 0), 0);
}

static HFONT CreateLineFont(LOGFONTA &font, const TitleLine &line) {
    font.lfHeight = line.Height;
    font.lfWeight = line.Weight;
    return CreateFontIndirectA(&font);
}

/* Each line gets its own font; the context's own font goes back in before
** the previous line's font is deleted, so no deleted font is ever selected. */
static void OnPaint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr)
        return;
    LOGFONTA titleFont;
    PrepareTitleFont(titleFont);
    HGDIOBJ contextFont = nullptr;
    HFONT font = nullptr;
    for (int i = 0; i < TitleLineCount; i++) {
        if (font != nullptr) {
            SelectObject(dc, contextFont);
            DeleteObject(font);
        }
        font = CreateLineFont(titleFont, TitleLines[i]);
        if (font != nullptr) {
            HGDIOBJ previous = SelectObject(dc, font);
            if (contextFont == nullptr)
                contextFont = previous;
        }
        RECT box = TitleLines[i].Box;
        DrawTextA(dc, TitleLines[i].Text, -1, &box, DT_CENTER | DT_VCENTER);
    }
    if (font != nullptr) {
        SelectObject(dc, contextFont);
        DeleteObject(font);
    }
    EndPaint(window, &paint);
}

static void OnCommand(AppState &state, HWND window, WORD command) {
    switch (command) {
    case CMD_SORT_DIALOG:
        if (OpenSortDialog(state, window) == -1)
            MessageBoxA(window, NoSortDialogText, ErrorTitle, MB_OK);
        break;
    case CMD_ABOUT:
        MessageBoxA(window, AboutText, AboutTitle, MB_OK);
        break;
    case CMD_PREFERENCES:
        if (OpenPreferencesDialog(state, window) == -1)
            MessageBoxA(window, NoPrefDialogText, ErrorTitle, MB_OK);
        break;
    case CMD_EXIT:
        DestroyWindow(window);
        break;
    default:
        break;
    }
}

/* True when the window is no longer where the settings put it: the user
** moved it, and its new place is kept however the program ends. */
static bool MovedSinceSaved(const AppState &state, HWND window) {
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return false;
    return rect.left != state.Settings.WindowLeft || rect.top != state.Settings.WindowTop;
}

/* Every way out (Exit, the window's close, Alt+F4, the end of the session)
** writes the settings when they changed or the window was moved. */
static void SaveOnWayOut(AppState &state, HWND window) {
    if (state.SettingsChanged == 1 || MovedSinceSaved(state, window)) {
        if (SaveWindowSettings(state, window) == 0)
            state.SettingsChanged = 0;
    }
}

static void OnDestroy(AppState &state, HWND window) {
    SaveOnWayOut(state, window);
    PostQuitMessage(0);
}

/* A failed batch run is told once, by the first message handled here. */
static void ShowBatchErrorOnce(AppState &state, HWND window) {
    if (state.BatchMode > 0 && state.BatchResult > 0) {
        state.BatchMode = 0;
        state.BatchResult = 0;
        ShowMessage(window, state.ErrorText, BatchErrorTitle);
    }
}

AppState *StateOfMainWindow(HWND window) {
    return reinterpret_cast<AppState *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    /* The state comes with CreateWindowExA's last argument and is kept in the
    ** window's GWLP_USERDATA for every later message. */
    if (message == WM_CREATE) {
        const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    AppState *state = StateOfMainWindow(window);
    if (state == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        OnCreate(*state, window);
        break;
    case WM_PAINT:
        OnPaint(window);
        break;
    case WM_COMMAND:
        OnCommand(*state, window, LOWORD(wParam));
        break;
    case WM_DESTROY:
        OnDestroy(*state, window);
        break;
    case WM_ENDSESSION:
        /* The session ends without destroying the window. */
        if (wParam)
            SaveOnWayOut(*state, window);
        break;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
    ShowBatchErrorOnce(*state, window);
    return 0;
}
