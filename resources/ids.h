/*
** Control and command identifiers shared by the resources and app/: the menu
** commands of the main window and the controls of the two dialogs. The values
** are fixed by the dialog templates and must not change.
*/
#ifndef TOVEL_RESOURCES_IDS_H
#define TOVEL_RESOURCES_IDS_H

/* Resource numbers. */
#define IDI_TOVEL 1           /* the program's icon */
#define IDM_MAIN 1            /* the main window's menu */
#define IDD_SORT_PARAMETERS 1 /* Sort Parameter Input */
#define IDD_PREFERENCES 2     /* Preferences */
#define IDD_SORT_PROGRESS 3   /* the progress of a sort from the Sort Parameter dialog */

/* Menu 1 commands, as the main window receives them in WM_COMMAND. */
#define CMD_SORT_DIALOG 101
#define CMD_ABOUT 102
#define CMD_PREFERENCES 103
#define CMD_EXIT 104

/* ---- Dialog 1, Sort Parameter Input ------------------------------------- */
#define IDC_SORT_BACKGROUND 101 /* disabled user button over the whole dialog */
#define IDC_INPUT_FILE 11
#define IDC_BROWSE 13
#define IDC_OUTPUT_FILE 12
#define IDC_RECORD_LENGTH 14
#define IDC_TITLE_EDITOR 55
/* Key k (0 to 5): position, length, type and sequence fields. */
#define IDC_KEY_POSITION(k) (15 + 4 * (k))
#define IDC_KEY_LENGTH(k) (16 + 4 * (k))
#define IDC_KEY_TYPE(k) (17 + 4 * (k))
#define IDC_KEY_SEQUENCE(k) (18 + 4 * (k))
#define IDC_STATISTICS 39
#define IDC_STATISTICS_CAPTION 50
#define IDC_RETURN_TO_MAIN 2 /* the cancel identifier: Escape acts as it */
#define IDC_SORT_PREFERENCES 56
#define IDC_SORT 10
#define IDC_VALIDATE 51
#define IDC_HELP 9
#define IDC_SAVED_ENTRIES 52
#define IDC_REMOVE_ENTRY 54
#define IDC_SAVED_ENTRIES_LABEL 53
#define IDC_INPUT_LABEL 40
#define IDC_OUTPUT_LABEL 41
#define IDC_RECORD_LABEL 42
#define IDC_KEY_HEADING_LABEL 49
/* Title label of key k (0 to 5). */
#define IDC_KEY_TITLE_LABEL(k) (43 + (k))

/* ---- Dialog 2, Preferences ---------------------------------------------- */
#define IDC_PREF_BACKGROUND 101
#define IDC_PREF_BROWSE_DIRECTORY 103
#define IDC_PREF_USE_LAST_PATH 109
#define IDC_PREF_NAME_IDENTIFIER 102
#define IDC_PREF_DELIMITER 117
#define IDC_PREF_SORT_ON_STARTUP 104
#define IDC_PREF_KEY_TITLING 116
#define IDC_PREF_USER_SPT_FILES 105
#define IDC_PREF_STAY_IN_SORT 107
#define IDC_PREF_DONE 2 /* the cancel identifier: Escape acts as Done */
#define IDC_PREF_HEADING_LABEL 110
#define IDC_PREF_BROWSE_DIRECTORY_LABEL 111
#define IDC_PREF_USE_LAST_PATH_LABEL 108
#define IDC_PREF_NAME_IDENTIFIER_LABEL 112
#define IDC_PREF_SORT_ON_STARTUP_LABEL 113
#define IDC_PREF_KEY_TITLING_LABEL 115
#define IDC_PREF_USER_SPT_FILES_LABEL 114
#define IDC_PREF_STAY_IN_SORT_LABEL 106
#define IDC_PREF_DELIMITER_LABEL 118
#define IDC_PREF_UNUSED_LABEL 119
#define IDC_PREF_UNUSED_EDIT 120

/* ---- Dialog 3, the progress of a sort ------------------------------------ */
#define IDC_PROGRESS_PHASE 60 /* what the run is doing */
#define IDC_PROGRESS_BAR 61   /* how far the phase is */
#define IDC_PROGRESS_COUNT 62 /* the records done of all records */
#define IDC_PROGRESS_TIME 63  /* how much of the run is done, its time so far and left */
#define IDC_PROGRESS_CANCEL 2 /* the cancel identifier: Escape cancels */

#endif
