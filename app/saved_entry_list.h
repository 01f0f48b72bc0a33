/*
** The Sort Parameter dialog's side of the parameter-file operations: each
** runs the operation, keeps the dialog's list of saved entries (control
** IDC_SAVED_ENTRIES of dialog) in step with what it did, and shows its boxes,
** owned by dialog, on the application state it is given.
*/
#ifndef TOVEL_APP_SAVED_ENTRY_LIST_H
#define TOVEL_APP_SAVED_ENTRY_LIST_H

#include "common/shared_state.h"
#include "platform/api.h"

/* Add the identifiers of every saved entry of the start directory to the list. */
void ListSavedEntriesInto(AppState &state, HWND dialog);
/* Save the staging record as a user entry; a new entry gets its list item. */
void SaveUserEntryFrom(AppState &state, HWND dialog);
/* Save the staging record as the last-used set, and as a user entry when
** user parameter files are on. */
void SaveLastUsedFrom(AppState &state, HWND dialog);
/* Load the entry that identifier names; true when it is in CurrentParameters
** (the list then has the focus), false after the failure's box. */
bool LoadSavedEntryInto(AppState &state, HWND dialog, const char *identifier);
/* Remove the entry that identifier names, then list afresh: the last entry of
** its file took its identifier. False when its file is damaged and was left
** as it is, after the box that says so. */
bool RemoveSavedEntryFrom(AppState &state, HWND dialog, const char *identifier);

#endif
