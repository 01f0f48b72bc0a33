/*
** Reading and writing the settings file "Tovel.ini".
**
** The file is one SettingsRecord written as a block. A file that is missing,
** that does not begin with the magic or that is too short to hold a whole
** record, or whose output name identifier is damaged, is not a settings file
** of ours: the defaults stand in for it and the file stays untouched until
** the next write replaces it.
*/
#include "params/settings_file.h"

#include "common/text.h"
#include "params/regular_file.h"
#include "params/sort_parameter_record.h"

#include <cstdio>
#include <cstring>

int JoinStartDirectory(const AppState &state, char *target, size_t targetSize,
                       const char *fileName) {
    size_t directoryLength = strnlen(state.StartDirectory, sizeof state.StartDirectory);
    const char *separator =
        (directoryLength > 0 && state.StartDirectory[directoryLength - 1] == '/') ? "" : "/";
    int written = snprintf(target, targetSize, "%.*s%s%s", (int)directoryLength,
                           state.StartDirectory, separator, fileName);
    if (written < 0 || (size_t)written >= targetSize) {
        if (targetSize > 0)
            target[0] = '\0';
        return 1;
    }
    return 0;
}

int StoreDefaultBrowseDirectory(AppState &state, const char *directory) {
    size_t length = strnlen(directory, MaxDefaultBrowseDirectoryLength + 1);
    if (length > (size_t)MaxDefaultBrowseDirectoryLength)
        return 1;
    memset(state.Settings.DefaultBrowseDirectory, 0, sizeof state.Settings.DefaultBrowseDirectory);
    memcpy(state.Settings.DefaultBrowseDirectory, directory, length);
    return 0;
}

/* The record of a first start: zero bytes, the magic, the initial browse
** directory, the initial output name identifier and the default delimiter
** kind, which is also put in force. */
static void PutDefaultSettings(AppState &state) {
    memset(&state.Settings, 0, sizeof state.Settings);
    memcpy(state.Settings.Magic, RecordMagic, sizeof state.Settings.Magic);
    /* A home directory too long for the field leaves it empty rather than cut. */
    StoreDefaultBrowseDirectory(state, state.BrowseDirectory);
    memcpy(state.Settings.NameIdentifier, state.OutputNameIdentifier, NameIdentifierSize);
    state.Settings.DelimiterKind = DefaultDelimiterKind;
    state.ActiveDelimiterKind = DefaultDelimiterKind;
}

/* The identifier goes into a file name beside the input: one that is empty
** (the output would be the input's own name), holds a '/' (the output would
** land in another directory) or has bytes after a zero (no text the
** Preferences dialog writes) marks the record as damaged. */
static bool IdentifierIsSound(const char (&identifier)[NameIdentifierSize]) {
    size_t length = strnlen(identifier, NameIdentifierSize);
    if (length == 0 || memchr(identifier, '/', length) != nullptr)
        return false;
    for (size_t i = length; i < (size_t)NameIdentifierSize; i++)
        if (identifier[i] != '\0')
            return false;
    return true;
}

SettingsRead LoadSettings(AppState &state) {
    JoinStartDirectory(state, state.SettingsPath, sizeof state.SettingsPath, "Tovel.ini");
    PutDefaultSettings(state);

    FILE *file = OpenRegularFile(state.SettingsPath, "rb");
    if (file == nullptr)
        return SettingsRead::Missing;

    /* Read into a separate record so that a short file cannot leave a half
    ** record behind. */
    SettingsRecord read;
    size_t got = fread(&read, 1, sizeof read, file);
    fclose(file);

    if (got != sizeof read || memcmp(read.Magic, RecordMagic, sizeof read.Magic) != 0)
        return SettingsRead::Foreign; /* not ours: the defaults stand, the default kind with them */
    if (!IdentifierIsSound(read.NameIdentifier))
        return SettingsRead::Foreign; /* damaged: as a bad magic is */

    /* A directory that fills its whole field has lost its terminator: it is
    ** no directory we wrote, so the default stays in its place. */
    char defaultDirectory[DefaultBrowseDirectorySize];
    memcpy(defaultDirectory, state.Settings.DefaultBrowseDirectory, sizeof defaultDirectory);
    state.Settings = read;
    if (memchr(state.Settings.DefaultBrowseDirectory, '\0',
               sizeof state.Settings.DefaultBrowseDirectory) == nullptr)
        memcpy(state.Settings.DefaultBrowseDirectory, defaultDirectory, sizeof defaultDirectory);

    memset(state.OutputNameIdentifier, 0, sizeof state.OutputNameIdentifier);
    CopyText(state.OutputNameIdentifier, sizeof state.OutputNameIdentifier,
             state.Settings.NameIdentifier, NameIdentifierSize);
    if (state.Settings.UseLastPath == 1)
        CopyText(state.BrowseDirectory, sizeof state.BrowseDirectory,
                 state.Settings.DefaultBrowseDirectory,
                 sizeof state.Settings.DefaultBrowseDirectory);
    /* The engine knows three kinds; a foreign value falls back to the default
    ** kind instead of reaching it. */
    if (state.Settings.DelimiterKind >= DelimitBothCrLf &&
        state.Settings.DelimiterKind <= DelimitLfOnly)
        state.ActiveDelimiterKind = state.Settings.DelimiterKind;
    else
        state.ActiveDelimiterKind = DefaultDelimiterKind;
    return SettingsRead::Read;
}

SettingsWrite SaveSettings(AppState &state, const WindowEdges *edges) {
    if (edges != nullptr) {
        state.Settings.WindowTop = edges->Top;
        state.Settings.WindowBottom = edges->Bottom;
        state.Settings.WindowLeft = edges->Left;
        state.Settings.WindowRight = edges->Right;
    }

    /* Written whole beside the name and renamed over it: a link at the name
    ** is replaced, and a reader never sees half a record. */
    bool written = false;
    FileUpdate update;
    FILE *file = MayReplaceFile(state.SettingsPath)
                     ? BeginFileUpdate(&update, state.SettingsPath, nullptr)
                     : nullptr;
    if (file != nullptr) {
        if (fwrite(&state.Settings, 1, sizeof state.Settings, file) == sizeof state.Settings)
            written = FinishFileUpdate(&update);
        else
            AbandonFileUpdate(&update);
    }
    return written ? SettingsWrite::Written : SettingsWrite::NotWritten;
}
