/*
** The Sort Parameter dialog (dialog 1): the user describes a sort job in its
** fields, browses for the input file, validates, sorts, gives the keys titles
** and, with user parameter files on, recalls and removes saved sets. It is
** modal, owned by the main window, which stays minimised while it is open.
*/
#ifndef TOVEL_APP_SORT_DIALOG_H
#define TOVEL_APP_SORT_DIALOG_H

#include "common/shared_state.h"
#include "platform/api.h"

#include <cstdint>

/* Open the dialog over mainWindow and run it on state until one of its ways
** out; -1 when it cannot be made. */
INT_PTR OpenSortDialog(AppState &state, HWND mainWindow);

/* lParam of WM_INITDIALOG is the AppState the dialog works on. */
INT_PTR SortDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
/* command: control identifier in the low half, notification in the high
** half. Returns 1 when handled, else 0. */
int SortDialogCommand(AppState &state, HWND dialog, WPARAM command);

/* The state's CurrentParameters -> fields. */
void FillSortFields(AppState &state, HWND dialog);
/* Fields -> CurrentParameters, without any check. */
void ReadBackSortFields(AppState &state, HWND dialog);
/* Run the open-file dialog; 1 when a file was chosen (it is then the input
** path), 0 when not. */
int BrowseInputFile(AppState &state, HWND dialog);
/* After a successful validation: pack, save, stop for a Validate or sort,
** and show the result. Returns 1 (stay open) or RunSort's result. */
int RunDialogSort(AppState &state, HWND dialog);

/* The dialog's state; it lives for the whole run of the program. */
extern int ValidateOnly;   /* the current run is a Validate request */
extern int FieldsReadBack; /* a Sort dialog was closed: CurrentParameters hold its fields */
extern int TitleEditOpen;  /* the key title editor (field 55) is open */
extern int TitleEditKey;   /* the key whose title is being edited, 0 to 5 */
extern int ClickedKey;     /* the key whose title label was clicked last, 0 to 5 */
constexpr int SelectedIdentifierSize = 128;
extern char SelectedIdentifier[SelectedIdentifierSize];

/* The dialog's help box text; its box titles come from common/messages. */
extern const char SortHelpText[];

/* Put the dialog's state back to its start (start-up and tests). */
void ResetSortDialogState(void);

#endif
