/*
** The boxes of the parameter-file and settings operations, with the texts
** of the message table, through the error sink: a box in the dialogs, lines
** on standard error in the shell.
*/
#include "app/parameter_messages.h"

#include "app/error_sink.h"
#include "common/messages.h"

// Turns the outcomes of parameter-file and settings operations into boxes once the operation has
// returned. The result value picks the text and title, and a plain success shows nothing. A
// last-used save carries a user entry result inside it, which goes through the same switch as a
// user entry saved on its own. SaveWindowSettings differs in that it does the saving too: it
// measures the window, writes the settings and then reports a failure.
void ShowUserEntrySaved(HWND owner, const UserEntrySaved &saved) {
    switch (saved.Result) {
    case UserEntrySave::Added:
        // The text is the one Full uses, so the box alone does not tell an added entry from a
        // refused one; Result does.
        if (saved.NearlyFull)
            ShowMessage(owner, ExceededEntriesText, WarningTitle);
        break;
    case UserEntrySave::Replaced:
        break;
    case UserEntrySave::NameTooLong:
        ShowMessage(owner, InputNameTooLongForSptText, WarningTitle);
        break;
    case UserEntrySave::NotWritten:
        ShowMessage(owner, CouldNotOpenSptText, WarningTitle);
        break;
    case UserEntrySave::Full:
        ShowMessage(owner, ExceededEntriesText, WarningTitle);
        break;
    case UserEntrySave::PositionFailed:
        ShowMessage(owner, FilePositionFailureText, InternalErrorTitle);
        break;
    case UserEntrySave::Corrupted:
        MessageBoxA(owner, CorruptedSptText, ErrorTitle, MB_OK);
        break;
    }
}

void ShowLastUsedSaved(HWND owner, const LastUsedSaved &saved) {
    if (saved.UserEntryTried)
        ShowUserEntrySaved(owner, saved.UserEntry);
    // Tested apart from the user entry, so one save can bring boxes for both.
    if (!saved.LastUsedWritten)
        ShowMessage(owner, CouldNotOpenSptText, WarningTitle);
}

void ShowListingProblems(HWND owner, const SavedEntryListing &listing) {
    for (int i = 0; i < listing.CorruptedFiles; i++)
        ShowMessage(owner, CorruptedSptText, ErrorTitle);
}

void ShowEntryLoadFailure(HWND owner, const EntryLoaded &loaded) {
    switch (loaded.Result) {
    case EntryLoad::Loaded:
        break;
    case EntryLoad::CannotOpen:
        ShowMessage(owner, loaded.FileName, CouldNotOpenFileTitle);
        break;
    case EntryLoad::Damaged:
        ShowMessage(owner, DamagedEntryText, ErrorTitle);
        break;
    }
}

int SaveWindowSettings(AppState &state, HWND window) {
    RECT rect;
    WindowEdges edges;
    // Stays null when the window cannot be measured; the settings are then still saved, only
    // without new edges.
    const WindowEdges *known = nullptr;
    if (GetWindowRect(window, &rect)) {
        edges = {(int32_t)rect.top, (int32_t)rect.bottom, (int32_t)rect.left, (int32_t)rect.right};
        known = &edges;
    }
    if (SaveSettings(state, known) == SettingsWrite::Written)
        return 0;
    ShowMessage(window, CannotWriteSettingsText, StatusTitle);
    ShowMessage(window, state.SettingsPath, SettingsFileTitle);
    return 1;
}
