/*
** The Preferences dialog (dialog 2): edits the preferences of the settings
** record. The check boxes act at once; the three text fields are read and
** tested at Done, which writes the settings file and has the main window open
** the Sort Parameter dialog.
*/
#ifndef TOVEL_APP_PREF_DIALOG_H
#define TOVEL_APP_PREF_DIALOG_H

#include "common/shared_state.h"
#include "platform/api.h"

/* Open the dialog over mainWindow and run it on state until Done; -1 when
** it cannot be made. */
INT_PTR OpenPreferencesDialog(AppState &state, HWND mainWindow);

/* lParam of WM_INITDIALOG is the AppState the dialog edits. */
INT_PTR PrefDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
/* Looks at the control identifier of command only. Returns 1 when handled. */
int PrefDialogCommand(AppState &state, HWND dialog, WPARAM command);
/* Settings -> controls. */
void FillPreferenceFields(AppState &state, HWND dialog);
/* Read and check the three text fields into the settings: 0 when the dialog
** may close, 1 when it stays open. */
int ValidatePreferences(AppState &state, HWND dialog);

#endif
