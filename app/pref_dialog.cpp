/*
** PrefDialogProc and its commands. The dialog edits the settings record of
** the application state it is opened with, in place: a check box acts the moment it is clicked, the
*text fields are read
** at Done, which writes the settings file and hands over to the Sort
** Parameter dialog.
*/
#include "app/pref_dialog.h"

#include "app/dialog_common.h"
#include "app/parameter_messages.h"
#include "app/sort_dialog.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/settings_file.h"
#include "resources/dialogs.h"
#include "resources/ids.h"

#include <cctype>
#include <cstring>

/* Longest texts read from the identifier, directory and delimiter fields. */
static const int IdentifierFieldLimit = 5;
static const int DirectoryFieldLimit = 159;
// The longest name the dialog itself puts in the field, "both cr/lf", has 10 characters and so is
// read back whole.
static const int DelimiterFieldLimit = 11;

// The main window is passed to DialogBoxParamA as the dialog's owner, which is what GetParent
// gives back here.
static HWND MainWindowOf(HWND dialog) {
    return GetParent(dialog);
}

static void ShowError(HWND dialog, const char *text) {
    MessageBoxA(dialog, text, ErrorTitle, MB_OK);
}

static const char *DelimiterName(int kind) {
    switch (kind) {
    case DelimitBothCrLf:
        return "both cr/lf";
    case DelimitCrOnly:
        return "cr only";
    case DelimitLfOnly:
        return "lf only";
    }
    // An unknown kind leaves the field blank, and ReadDelimiter then refuses Done until a
    // delimiter is typed.
    return "";
}

static void Tick(HWND dialog, int id, int32_t setting) {
    // Only the exact value 1 ticks the box. Nothing is unticked here, so this relies on the boxes
    // of a newly made dialog being clear.
    if (setting == 1)
        CheckDlgButton(dialog, id, BST_CHECKED);
}

void FillPreferenceFields(AppState &state, HWND dialog) {
    // One byte longer than the stored field, leaving room for a terminator when the field is
    // filled to its last byte; identifier below is sized the same way.
    char directory[DefaultBrowseDirectorySize + 1];
    CopyText(directory, sizeof directory, state.Settings.DefaultBrowseDirectory,
             sizeof state.Settings.DefaultBrowseDirectory);
    SetDlgItemTextA(dialog, IDC_PREF_BROWSE_DIRECTORY, directory);
    char identifier[NameIdentifierSize + 1];
    CopyText(identifier, sizeof identifier, state.Settings.NameIdentifier, NameIdentifierSize);
    SetDlgItemTextA(dialog, IDC_PREF_NAME_IDENTIFIER, identifier);
    Tick(dialog, IDC_PREF_USE_LAST_PATH, state.Settings.UseLastPath);
    Tick(dialog, IDC_PREF_SORT_ON_STARTUP, state.Settings.SortDialogOnStartup);
    Tick(dialog, IDC_PREF_KEY_TITLING, state.Settings.KeyTitling);
    Tick(dialog, IDC_PREF_USER_SPT_FILES, state.Settings.CreateUserSptFiles);
    Tick(dialog, IDC_PREF_STAY_IN_SORT, state.Settings.StayInSortDialog);
    /* Until Done stores a kind, the field shows the kind the engine uses now,
    ** so that Done without a change keeps it. */
    int kind =
        state.DelimiterEdited == 1 ? state.Settings.DelimiterKind : state.ActiveDelimiterKind;
    SetDlgItemTextA(dialog, IDC_PREF_DELIMITER, DelimiterName(kind));
}

static bool IdentifierCharacter(char c) {
    // Plain ranges rather than isalnum, so the accepted letters do not depend on the locale.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_' || c == '~';
}

static void ReadNameIdentifier(AppState &state, HWND dialog) {
    char t[IdentifierFieldLimit + 1] = "";
    GetDlgItemTextA(dialog, IDC_PREF_NAME_IDENTIFIER, t, sizeof t);
    int n = TrimBlanks(t);
    // A blank field is no error: the identifier stored before stays in force.
    if (n == 0)
        return;
    bool error = false;
    // A text that is too long gets this box and, because error is shared, the character box after
    // it. Either way the stored identifier is left untouched.
    if (n > NameIdentifierSize) {
        error = true;
        ShowError(dialog, IdentifierTooLongText);
    }
    for (int i = 0; i < n; i++)
        if (!IdentifierCharacter(t[i]))
            error = true;
    if (error) {
        ShowError(dialog, IdentifierCharactersText);
        return;
    }
    // Both copies are cleared first, so a shorter identifier leaves no tail of a longer one
    // behind. The length test above keeps n within NameIdentifierSize, and a full-length
    // identifier has no terminator within that size, so readers must go by the size.
    memset(state.Settings.NameIdentifier, 0, sizeof state.Settings.NameIdentifier);
    memcpy(state.Settings.NameIdentifier, t, (size_t)n);
    memset(state.OutputNameIdentifier, 0, sizeof state.OutputNameIdentifier);
    memcpy(state.OutputNameIdentifier, t, (size_t)n);
}

static void ReadBrowseDirectory(AppState &state, HWND dialog) {
    // The check box has already stored its state when it was clicked, so this sees the current
    // choice; while it is ticked, whatever the directory field holds is ignored.
    if (state.Settings.UseLastPath == 1)
        return;
    char t[DirectoryFieldLimit + 1] = "";
    GetDlgItemTextA(dialog, IDC_PREF_BROWSE_DIRECTORY, t, sizeof t);
    // Two characters or fewer, such as an empty field or "C:", keep the earlier directory without
    // a message.
    if (strlen(t) <= 2)
        return;
    StoreDefaultBrowseDirectory(state, t);
    // The directory in use changes along with the stored default, so the new choice counts in this
    // session too.
    CopyText(state.BrowseDirectory, sizeof state.BrowseDirectory, t, sizeof t);
}

static int ReadDelimiter(AppState &state, HWND dialog) {
    char t[DelimiterFieldLimit + 1] = "";
    GetDlgItemTextA(dialog, IDC_PREF_DELIMITER, t, sizeof t);
    if (TrimBlanks(t) == 0) {
        ShowError(dialog, DelimiterFieldText);
        return 1;
    }
    // Lower case lets "CR only" match below. The cast matters because tolower is undefined for a
    // negative char other than EOF.
    for (char *c = t; *c != '\0'; c++)
        *c = (char)tolower((unsigned char)*c);
    int kind = -1;
    // Only the first two letters decide: "Both", "bo" and "both cr/lf" all give DelimitBothCrLf.
    if (strncmp(t, "bo", 2) == 0)
        kind = DelimitBothCrLf;
    else if (strncmp(t, "cr", 2) == 0)
        kind = DelimitCrOnly;
    else if (strncmp(t, "lf", 2) == 0)
        kind = DelimitLfOnly;
    if (kind < 0) {
        ShowError(dialog, DelimiterFieldText);
        return 1;
    }
    state.Settings.DelimiterKind = kind;
    // From now on FillPreferenceFields shows the stored kind instead of the active one. It is set
    // even when the same kind was entered again.
    state.DelimiterEdited = 1;
    return 0;
}

int ValidatePreferences(AppState &state, HWND dialog) {
    /* An invalid identifier is reported but keeps nobody in the dialog: only
    ** the delimiter decides the result. */
    ReadNameIdentifier(state, dialog);
    ReadBrowseDirectory(state, dialog);
    // Runs last, when the other two fields may already have been stored; a refused delimiter keeps
    // the dialog open but does not undo them.
    return ReadDelimiter(state, dialog);
}

// Gives exactly 1 or 0, the form that Tick and the tests for 1 expect.
static int32_t Ticked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

/* The check box that a label names, or 0 for a label of another control. */
static int BoxOfLabel(int label) {
    switch (label) {
    case IDC_PREF_USE_LAST_PATH_LABEL:
        return IDC_PREF_USE_LAST_PATH;
    case IDC_PREF_SORT_ON_STARTUP_LABEL:
        return IDC_PREF_SORT_ON_STARTUP;
    case IDC_PREF_KEY_TITLING_LABEL:
        return IDC_PREF_KEY_TITLING;
    case IDC_PREF_USER_SPT_FILES_LABEL:
        return IDC_PREF_USER_SPT_FILES;
    case IDC_PREF_STAY_IN_SORT_LABEL:
        return IDC_PREF_STAY_IN_SORT;
    }
    return 0;
}

int PrefDialogCommand(AppState &state, HWND dialog, WPARAM command) {
    /* A click on a check box's label (or Space on it) toggles the box, as a
    ** click on the box does: the labels stand where a box's text would. */
    if (int box = BoxOfLabel(LOWORD(command))) {
        bool ticked = IsDlgButtonChecked(dialog, box) == BST_CHECKED;
        CheckDlgButton(dialog, box, ticked ? BST_UNCHECKED : BST_CHECKED);
        // CheckDlgButton changes the box without sending a click, so the command is run again
        // under the box's own identifier and its case below stores the new state.
        return PrefDialogCommand(state, dialog, MAKEWPARAM(box, BN_CLICKED));
    }
    switch (LOWORD(command)) {
    case IDC_PREF_DONE: {
        // The 1 returned here only says that the command was handled; the dialog stays open
        // because EndDialog is not reached.
        if (ValidatePreferences(state, dialog) == 1)
            return 1;
        HWND main = MainWindowOf(dialog);
        // A failed write shows its boxes over the main window and the dialog closes all the same,
        // with the new settings still held in state.
        SaveWindowSettings(state, main);
        state.SettingsChanged = 0;
        EndDialog(dialog, 0);
        // Posted rather than sent, so this handler returns before the main window acts on it; a
        // sent command would run while this dialog was still closing.
        PostMessageA(main, WM_COMMAND, MAKEWPARAM(CMD_SORT_DIALOG, 0), 0);
        return 1;
    }
    case IDC_PREF_SORT_ON_STARTUP:
        state.Settings.SortDialogOnStartup = Ticked(dialog, IDC_PREF_SORT_ON_STARTUP);
        return 1;
    case IDC_PREF_USER_SPT_FILES:
        state.Settings.CreateUserSptFiles = Ticked(dialog, IDC_PREF_USER_SPT_FILES);
        return 1;
    case IDC_PREF_STAY_IN_SORT:
        state.Settings.StayInSortDialog = Ticked(dialog, IDC_PREF_STAY_IN_SORT);
        return 1;
    case IDC_PREF_USE_LAST_PATH:
        state.Settings.UseLastPath = Ticked(dialog, IDC_PREF_USE_LAST_PATH);
        return 1;
    case IDC_PREF_KEY_TITLING:
        state.Settings.KeyTitling = Ticked(dialog, IDC_PREF_KEY_TITLING);
        return 1;
    // Notifications from the field are accepted without reading it, since a half-typed text would
    // fail the check.
    case IDC_PREF_DELIMITER:
        return 1;
    }
    return 0;
}

static const char *PrefLabelText(int id) {
    switch (id) {
    case IDC_PREF_HEADING_LABEL:
        return "  Preference Settings ";
    case IDC_PREF_BROWSE_DIRECTORY_LABEL:
        return " Default Browse Directory:";
    case IDC_PREF_USE_LAST_PATH_LABEL:
        return " Use Last Path for Browse:";
    case IDC_PREF_NAME_IDENTIFIER_LABEL:
        return " Output File Name Identifier:";
    case IDC_PREF_SORT_ON_STARTUP_LABEL:
        return " Go to Sort Dialog on Startup:";
    case IDC_PREF_KEY_TITLING_LABEL:
        return " Enable Key Titling:";
    case IDC_PREF_USER_SPT_FILES_LABEL:
        return " Create User .spt Files:";
    case IDC_PREF_STAY_IN_SORT_LABEL:
        return " Stay in Sort Dialog After Sort:";
    case IDC_PREF_DELIMITER_LABEL:
        return " Variable Record Delimiter:";
    }
    return nullptr;
}

/* The application state the dialog edits: DialogBoxParamA's parameter,
** kept in the dialog's DWLP_USER at WM_INITDIALOG. */
static AppState *StateOf(HWND dialog) {
    return reinterpret_cast<AppState *>(GetWindowLongPtrA(dialog, DWLP_USER));
}

INT_PTR PrefDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Must come before StateOf, or WM_INITDIALOG itself would find no state and the fields would
    // stay unfilled.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    AppState *state = StateOf(dialog);
    // Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG; they get the default
    // handling.
    if (state == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        PlaceOverMainWindow(dialog, MainWindowOf(dialog));
        FillPreferenceFields(*state, dialog);
        SetFocus(dialog);
        // FALSE tells the dialog manager to leave the focus where SetFocus put it.
        return FALSE;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT *item = (const DRAWITEMSTRUCT *)lParam;
        const char *text = PrefLabelText((int)item->CtlID);
        return text == nullptr ? 0 : DrawDialogLabel(item, text, PreferencesDialog);
    }
    case WM_COMMAND:
        return PrefDialogCommand(*state, dialog, wParam);
    }
    return FALSE;
}

INT_PTR OpenPreferencesDialog(AppState &state, HWND mainWindow) {
    // The call is modal and returns only after EndDialog, so the pointer to state needs to last no
    // longer than this call.
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_PREFERENCES), mainWindow, PrefDialogProc,
                           reinterpret_cast<LPARAM>(&state));
}
