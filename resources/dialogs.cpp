/*
** The dialog templates. Controls are listed in tab order; positions and sizes
** are in dialog units of the dialog's font. Button 2 of each dialog carries
** the cancel identifier, so Escape leaves it as its own button does; neither
** dialog has a default button, so Return presses nothing.
*/
#include "resources/dialogs.h"

#include "common/version.h"
#include "resources/ids.h"

namespace {

/* Every control is a visible child; the hidden ones leave out WS_VISIBLE. */
constexpr DWORD Child = WS_CHILD;
constexpr DWORD Shown = WS_CHILD | WS_VISIBLE;

/* An edit control with a border. */
constexpr DWORD Edit = Shown | WS_BORDER;
/* The Sort Parameter dialog's one-line fields: each starts a group of its own. */
constexpr DWORD Field = Edit | WS_GROUP | WS_TABSTOP;
constexpr DWORD NameField = Field | ES_AUTOHSCROLL;
/* A push button that starts a group. */
constexpr DWORD GroupButton = Shown | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP;
/* The owner-drawn labels (drawn by the dialog procedures on their background). */
constexpr DWORD Label = Shown | BS_OWNERDRAW | WS_TABSTOP;
/* The disabled button that covers a whole dialog. */
constexpr DWORD Cover = Shown | WS_DISABLED | BS_USERBUTTON;

#define KEY_FIELDS(k)                                                                              \
    {"EDIT", "", IDC_KEY_POSITION(k), Field, 0, 74, (short)(80 + 14 * (k)), 30, 12},               \
        {"EDIT", "", IDC_KEY_LENGTH(k), Field, 0, 108, (short)(80 + 14 * (k)), 30, 12},            \
        {"EDIT", "", IDC_KEY_TYPE(k), Field, 0, 144, (short)(80 + 14 * (k)), 13, 12}, {            \
        "EDIT", "", IDC_KEY_SEQUENCE(k), Field, 0, 164, (short)(80 + 14 * (k)), 10, 12             \
    }

#define KEY_TITLE_LABEL(k)                                                                         \
    { "BUTTON", "", IDC_KEY_TITLE_LABEL(k), Label, 0, 8, (short)(82 + 14 * (k)), 62, 8 }

const DialogItemTemplate SortParameterItems[] = {
    {"BUTTON", "", IDC_SORT_BACKGROUND, Cover | BS_LEFTTEXT, 0, 0, 0, 314, 198},
    {"EDIT", "", IDC_INPUT_FILE, NameField, 0, 70, 9, 172, 12},
    {"BUTTON", "Browse File Name", IDC_BROWSE, Shown | BS_PUSHBUTTON | WS_TABSTOP, 0, 245, 8, 64,
     14},
    {"EDIT", "", IDC_OUTPUT_FILE, NameField, 0, 70, 26, 172, 12},
    {"EDIT", "", IDC_RECORD_LENGTH, Field, 0, 70, 44, 38, 12},
    /* It scrolls, so that a title may be as long as the shell's --title. */
    {"EDIT", "", IDC_TITLE_EDITOR, Child | WS_BORDER | ES_AUTOHSCROLL, 0, 8, 62, 62, 10},
    KEY_FIELDS(0),
    KEY_FIELDS(1),
    KEY_FIELDS(2),
    KEY_FIELDS(3),
    KEY_FIELDS(4),
    KEY_FIELDS(5),
    {"BUTTON", "", IDC_STATISTICS, Shown | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 206, 48, 8, 9},
    {"BUTTON", "Enable Sort Statistics", IDC_STATISTICS_CAPTION, Shown | BS_USERBUTTON, 0, 214, 45,
     80, 14},
    {"BUTTON", "Return to Main", IDC_RETURN_TO_MAIN, GroupButton, 0, 18, 174, 56, 14},
    {"BUTTON", "Preferences", IDC_SORT_PREFERENCES, GroupButton, 0, 84, 174, 50, 14},
    {"BUTTON", "SORT", IDC_SORT, GroupButton, 0, 144, 174, 44, 14},
    {"BUTTON", "Validate", IDC_VALIDATE, GroupButton, 0, 198, 174, 44, 14},
    {"BUTTON", "Help", IDC_HELP, GroupButton, 0, 252, 174, 44, 14},
    {"LISTBOX", "", IDC_SAVED_ENTRIES,
     Child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 0, 202, 80, 96, 68},
    {"BUTTON", "Remove Selected Entry", IDC_REMOVE_ENTRY, Child | BS_PUSHBUTTON, 0, 208, 147, 82,
     12},
    {"BUTTON", "", IDC_SAVED_ENTRIES_LABEL, Child | BS_OWNERDRAW | WS_TABSTOP, 0, 210, 70, 80, 8},
    {"BUTTON", "", IDC_INPUT_LABEL, Label, 0, 9, 11, 60, 8},
    /* Reaches 4 units further left than its 62 units, ending where it would:
    ** its text is the longest of the three and needs the room in the faces
    ** that stand in for the dialog's font. */
    {"BUTTON", "", IDC_OUTPUT_LABEL, Label, 0, 2, 28, 66, 8},
    {"BUTTON", "", IDC_RECORD_LABEL, Label, 0, 20, 46, 48, 8},
    {"BUTTON", "", IDC_KEY_HEADING_LABEL, Label, 0, 71, 69, 110, 8},
    KEY_TITLE_LABEL(0),
    KEY_TITLE_LABEL(1),
    KEY_TITLE_LABEL(2),
    KEY_TITLE_LABEL(3),
    KEY_TITLE_LABEL(4),
    KEY_TITLE_LABEL(5),
};

/* A check box of the Preferences dialog. */
constexpr DWORD PrefBox = Shown | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD PrefEdit = Edit | WS_TABSTOP;

const DialogItemTemplate PreferencesItems[] = {
    {"BUTTON", "", IDC_PREF_BACKGROUND, Cover, 0, 0, 0, 224, 164},
    {"EDIT", "", IDC_PREF_BROWSE_DIRECTORY, PrefEdit | ES_AUTOHSCROLL, 0, 108, 40, 102, 10},
    {"BUTTON", "", IDC_PREF_USE_LAST_PATH, PrefBox, 0, 108, 55, 6, 6},
    {"EDIT", "", IDC_PREF_NAME_IDENTIFIER, PrefEdit, 0, 108, 66, 20, 10},
    {"EDIT", "", IDC_PREF_DELIMITER, PrefEdit, 0, 108, 130, 32, 10},
    {"BUTTON", "", IDC_PREF_SORT_ON_STARTUP, PrefBox, 0, 108, 81, 6, 6},
    {"BUTTON", "", IDC_PREF_KEY_TITLING, PrefBox, 0, 108, 94, 6, 6},
    {"BUTTON", "", IDC_PREF_USER_SPT_FILES, PrefBox, 0, 108, 107, 6, 6},
    {"BUTTON", "", IDC_PREF_STAY_IN_SORT, PrefBox, 0, 108, 120, 6, 6},
    {"BUTTON", "Done", IDC_PREF_DONE, Shown | BS_PUSHBUTTON | WS_TABSTOP, 0, 24, 22, 30, 10},
    {"BUTTON", "", IDC_PREF_HEADING_LABEL, Label, 0, 80, 8, 68, 10},
    {"BUTTON", "", IDC_PREF_BROWSE_DIRECTORY_LABEL, Label, 0, 26, 40, 80, 10},
    {"BUTTON", "", IDC_PREF_USE_LAST_PATH_LABEL, Label, 0, 26, 53, 80, 10},
    {"BUTTON", "", IDC_PREF_NAME_IDENTIFIER_LABEL, Label, 0, 16, 66, 90, 10},
    {"BUTTON", "", IDC_PREF_SORT_ON_STARTUP_LABEL, Label, 0, 12, 79, 94, 10},
    {"BUTTON", "", IDC_PREF_KEY_TITLING_LABEL, Label, 0, 14, 92, 92, 10},
    {"BUTTON", "", IDC_PREF_USER_SPT_FILES_LABEL, Label, 0, 30, 105, 76, 10},
    {"BUTTON", "", IDC_PREF_STAY_IN_SORT_LABEL, Label, 0, 10, 118, 96, 10},
    {"BUTTON", "", IDC_PREF_DELIMITER_LABEL, Label, 0, 6, 131, 100, 10},
    {"BUTTON", "", IDC_PREF_UNUSED_LABEL, Child | BS_OWNERDRAW | WS_TABSTOP, 0, 6, 146, 100, 10},
    {"EDIT", "", IDC_PREF_UNUSED_EDIT, Child | WS_BORDER | WS_TABSTOP, 0, 108, 145, 12, 10},
};

/* Dialog 3: a small window over the Sort Parameter dialog while a sort runs. */
const DialogItemTemplate SortProgressItems[] = {
    {"STATIC", "", IDC_PROGRESS_PHASE, Shown | SS_LEFT, 0, 10, 8, 160, 10},
    {PROGRESS_CLASSA, "", IDC_PROGRESS_BAR, Shown | WS_BORDER, 0, 10, 21, 160, 10},
    {"STATIC", "", IDC_PROGRESS_COUNT, Shown | SS_LEFT, 0, 10, 35, 160, 10},
    {"STATIC", "", IDC_PROGRESS_TIME, Shown | SS_LEFT, 0, 10, 47, 160, 10},
    {"BUTTON", "Cancel", IDC_PROGRESS_CANCEL, Shown | BS_PUSHBUTTON | WS_TABSTOP, 0, 65, 62, 50,
     14},
};

} // namespace

const DialogTemplate SortParameterDialog = {
    IDD_SORT_PARAMETERS,
    "        Tovel v" TOVEL_VERSION " - Sort Parameter Input",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
    6,
    32,
    315,
    198,
    "MS Sans Serif",
    8,
    SortParameterItems,
    (int)(sizeof SortParameterItems / sizeof SortParameterItems[0]),
};

const DialogTemplate PreferencesDialog = {
    IDD_PREFERENCES,
    "",
    WS_POPUP | WS_VISIBLE | WS_DLGFRAME | DS_SETFONT,
    14,
    34,
    224,
    163,
    "MS Sans Serif",
    10,
    PreferencesItems,
    (int)(sizeof PreferencesItems / sizeof PreferencesItems[0]),
};

const DialogTemplate SortProgressDialog = {
    IDD_SORT_PROGRESS,
    "  Sort in Progress",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    180,
    82,
    "MS Sans Serif",
    8,
    SortProgressItems,
    (int)(sizeof SortProgressItems / sizeof SortProgressItems[0]),
};

const DialogTemplate *const ProgramDialogs[] = {&SortParameterDialog, &PreferencesDialog,
                                                &SortProgressDialog};
const int ProgramDialogCount = 3;
