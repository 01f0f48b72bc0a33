/*
** The boxes of the parameter-file and settings operations, with the texts
** of the message table.
*/
#include "app/parameter_messages.h"

#include "common/messages.h"

void ShowUserEntrySaved(HWND owner, const UserEntrySaved &saved) {
    switch (saved.Result) {
    case UserEntrySave::Added:
        if (saved.NearlyFull)
            MessageBoxA(owner, ExceededEntriesText, WarningTitle, MB_OK);
        break;
    case UserEntrySave::Replaced:
        break;
    case UserEntrySave::NameTooLong:
        MessageBoxA(owner, InputNameTooLongForSptText, WarningTitle, MB_OK);
        break;
    case UserEntrySave::NotWritten:
        MessageBoxA(owner, CouldNotOpenSptText, WarningTitle, MB_OK);
        break;
    case UserEntrySave::Full:
        MessageBoxA(owner, ExceededEntriesText, WarningTitle, MB_OK);
        break;
    case UserEntrySave::PositionFailed:
        MessageBoxA(owner, FilePositionFailureText, InternalErrorTitle, MB_OK);
        break;
    case UserEntrySave::Corrupted:
        MessageBoxA(owner, CorruptedSptText, ErrorTitle, MB_OK);
        break;
    }
}

void ShowLastUsedSaved(HWND owner, const LastUsedSaved &saved) {
    if (saved.UserEntryTried)
        ShowUserEntrySaved(owner, saved.UserEntry);
    if (!saved.LastUsedWritten)
        MessageBoxA(owner, CouldNotOpenSptText, WarningTitle, MB_OK);
}

void ShowListingProblems(HWND owner, const SavedEntryListing &listing) {
    for (int i = 0; i < listing.CorruptedFiles; i++)
        MessageBoxA(owner, CorruptedSptText, ErrorTitle, MB_OK);
}

void ShowEntryLoadFailure(HWND owner, const EntryLoaded &loaded) {
    switch (loaded.Result) {
    case EntryLoad::Loaded:
        break;
    case EntryLoad::CannotOpen:
        MessageBoxA(owner, loaded.FileName, CouldNotOpenFileTitle, MB_OK);
        break;
    case EntryLoad::Damaged:
        MessageBoxA(owner, DamagedEntryText, ErrorTitle, MB_OK);
        break;
    }
}

int SaveWindowSettings(AppState &state, HWND window) {
    RECT rect;
    WindowEdges edges;
    const WindowEdges *known = nullptr;
    if (GetWindowRect(window, &rect)) {
        edges = {(int32_t)rect.top, (int32_t)rect.bottom, (int32_t)rect.left, (int32_t)rect.right};
        known = &edges;
    }
    if (SaveSettings(state, known) == SettingsWrite::Written)
        return 0;
    MessageBoxA(window, CannotWriteSettingsText, StatusTitle, MB_OK);
    MessageBoxA(window, state.SettingsPath, SettingsFileTitle, MB_OK);
    return 1;
}
