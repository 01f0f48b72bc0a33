/*
** The Preferences dialog (dialog 2): edits the preferences of the settings
** record. The check boxes act at once; the three text fields are read and
** tested at Done, which writes the settings file and has the main window open
** the Sort Parameter dialog.
*/
#ifndef TOVEL_APP_PREF_DIALOG_H
#define TOVEL_APP_PREF_DIALOG_H

#include "platform/api.h"

/* Open the dialog over mainWindow and run it until Done. */
INT_PTR OpenPreferencesDialog(HWND mainWindow);

INT_PTR PrefDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
/* Looks at the control identifier of command only. Returns 1 when handled. */
int PrefDialogCommand(HWND dialog, WPARAM command);
/* Settings -> controls. */
void FillPreferenceFields(HWND dialog);
/* Read and check the three text fields into the settings: 0 when the dialog
** may close, 1 when it stays open. */
int ValidatePreferences(HWND dialog);

/* 1 once Done stored a delimiter kind in this run: the dialog then shows the
** stored kind, which acts from the next start, instead of the kind in force. */
extern int DelimiterEdited;

/* Put the dialog's state back to its start (start-up and tests). */
void ResetPrefDialogState(void);

#endif
