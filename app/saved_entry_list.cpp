/*
** The dialog's list of saved entries, kept in step with the parameter files.
*/
#include "app/saved_entry_list.h"

#include "app/parameter_messages.h"
#include "common/messages.h"
#include "params/parameter_files.h"
#include "resources/ids.h"

#include <string>

// Keeps the dialog's list box in step with the parameter files: an operation runs on the files
// first, its result then adjusts the list, and any boxes come last. Both kinds of save share one
// helper that drops the selection and adds the new identifier, while a removal rebuilds the list
// from the files. Loading changes no items; it only moves the focus to the list on success.
static HWND SavedEntryList(HWND dialog) {
    return GetDlgItem(dialog, IDC_SAVED_ENTRIES);
}

static void AddListItem(HWND dialog, const char *identifier) {
    SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM)identifier);
}

void ListSavedEntriesInto(AppState &state, HWND dialog) {
    SavedEntryListing listing = ListSavedEntries(state);
    if (listing.Made)
        SetFocus(SavedEntryList(dialog));
    for (const std::string &identifier : listing.Identifiers)
        AddListItem(dialog, identifier.c_str());
    ShowListingProblems(dialog, listing);
}

/* A new entry makes a selection stale; one that belongs in the list gets
** its item. */
static void ListSavedUserEntry(HWND dialog, const UserEntrySaved &saved) {
    // An index of -1 clears the selection of a single-selection list box.
    if (saved.NewEntryTried)
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_SETCURSEL, (WPARAM)-1, 0);
    if (saved.Listable) {
        SetFocus(SavedEntryList(dialog));
        AddListItem(dialog, saved.Identifier);
    }
}

void SaveUserEntryFrom(AppState &state, HWND dialog) {
    UserEntrySaved saved = SaveUserEntry(state);
    ListSavedUserEntry(dialog, saved);
    ShowUserEntrySaved(dialog, saved);
}

void SaveLastUsedFrom(AppState &state, HWND dialog) {
    LastUsedSaved saved = SaveLastUsedParameters(state);
    // Without a tried user entry the nested record says nothing about the list, so the list is
    // left alone.
    if (saved.UserEntryTried)
        ListSavedUserEntry(dialog, saved.UserEntry);
    ShowLastUsedSaved(dialog, saved);
}

bool LoadSavedEntryInto(AppState &state, HWND dialog, const char *identifier) {
    EntryLoaded loaded = LoadSavedEntry(state, identifier);
    if (loaded.Result != EntryLoad::Loaded) {
        ShowEntryLoadFailure(dialog, loaded);
        return false;
    }
    SetFocus(SavedEntryList(dialog));
    return true;
}

bool RemoveSavedEntryFrom(AppState &state, HWND dialog, const char *identifier) {
    /* A damaged file is left as it is, with the listing's message. */
    const bool refused = RemoveSavedEntry(state, identifier) == EntryRemove::Corrupted;
    if (refused)
        MessageBoxA(dialog, CorruptedSptText, ErrorTitle, MB_OK);
    // Emptied first because ListSavedEntriesInto only appends; otherwise the remaining entries
    // would appear twice. This also happens after a refusal.
    SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_RESETCONTENT, 0, 0);
    ListSavedEntriesInto(state, dialog);
    return !refused;
}
