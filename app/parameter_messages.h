/*
** The boxes that tell the user what an operation on the parameter files or
** the settings file did. params/ only returns what happened; the Sort
** Parameter dialog, the Preferences dialog, the main window and the shell
** show it through these, with the owner each of them has (null in the
** shell, where the error sink writes it to standard error).
*/
#ifndef TOVEL_APP_PARAMETER_MESSAGES_H
#define TOVEL_APP_PARAMETER_MESSAGES_H

#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "platform/api.h"

/* The warning or error box of a user entry save; none for a plain success. */
void ShowUserEntrySaved(HWND owner, const UserEntrySaved &saved);
/* The boxes of the user entry save (when tried), then that of "spt.spt". */
void ShowLastUsedSaved(HWND owner, const LastUsedSaved &saved);
/* One box for each damaged file that a listing met. */
void ShowListingProblems(HWND owner, const SavedEntryListing &listing);
/* The box of a load that failed; none for a loaded entry. */
void ShowEntryLoadFailure(HWND owner, const EntryLoaded &loaded);

/* Record window's edges in the state's settings record and write the
** settings file;
** 0 when written, 1 after the two failure boxes, owned by window. */
int SaveWindowSettings(AppState &state, HWND window);

#endif
