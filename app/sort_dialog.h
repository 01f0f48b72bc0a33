/*
** The Sort Parameter dialog (dialog 1): the user describes a sort job in its
** fields, browses for the input file, validates, sorts, gives the keys titles
** and, with user parameter files on, recalls and removes saved sets. It is
** modal, owned by the main window, which stays minimised while it is open.
*/
#ifndef TOVEL_APP_SORT_DIALOG_H
#define TOVEL_APP_SORT_DIALOG_H

#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "platform/api.h"

#include <cstdint>

constexpr int SelectedIdentifierSize = 128;

/* One opening of the dialog: the application state it works on and the
** dialog's own memory, which lives as long as the dialog does. */
struct SortDialogRun {
    AppState &State;
    int ValidateOnly = 0;  /* the current run is a Validate request */
    int TitleEditOpen = 0; /* the key title editor (field 55) is open */
    int TitleEditKey = 0;  /* the key whose title is being edited, 0 to 5 */
    int ClickedKey = 0;    /* the key whose title label was clicked last, 0 to 5 */
    char SelectedIdentifier[SelectedIdentifierSize] = {};
    /* The text of the key title label being drawn. */
    char LabelTitle[KeyTitleSize + 1] = {};
};

/* Open the dialog over mainWindow and run it on state until one of its ways
** out; -1 when it cannot be made. */
INT_PTR OpenSortDialog(AppState &state, HWND mainWindow);

/* lParam of WM_INITDIALOG is the SortDialogRun of this opening; it is kept in
** the dialog's DWLP_USER. */
INT_PTR SortDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
/* The run of an open Sort Parameter dialog. */
SortDialogRun *SortDialogRunOf(HWND dialog);
/* command: control identifier in the low half, notification in the high
** half. Returns 1 when handled, else 0. */
int SortDialogCommand(SortDialogRun &run, HWND dialog, WPARAM command);

/* The state's CurrentParameters -> fields. */
void FillSortFields(AppState &state, HWND dialog);
/* Fields -> CurrentParameters, without any check. */
void ReadBackSortFields(AppState &state, HWND dialog);
/* Run the open-file dialog; 1 when a file was chosen (it is then the input
** path), 0 when not. */
int BrowseInputFile(AppState &state, HWND dialog);
/* After a successful validation: pack, save, stop for a Validate or sort,
** and show the result. Returns 1 (stay open) or RunSort's result. */
int RunDialogSort(SortDialogRun &run, HWND dialog);

/* The dialog's help box text; its box titles come from common/messages. */
extern const char SortHelpText[];

#endif
