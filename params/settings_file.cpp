/*
** Reading and writing the settings file "Tovel.ini".
**
** The file is one SettingsRecord written as a block. A file that is missing,
** that does not begin with the magic or that is too short to hold a whole
** record is not a settings file of ours: the defaults stand in for it and the
** file stays untouched until the next write replaces it.
*/
#include "params/settings_file.h"

#include "common/text.h"
#include "params/regular_file.h"
#include "params/sort_parameter_record.h"

#include <cstdio>
#include <cstring>

int JoinStartDirectory(char *target, size_t targetSize, const char *fileName) {
    size_t directoryLength = strnlen(StartDirectory, sizeof StartDirectory);
    const char *separator =
        (directoryLength > 0 && StartDirectory[directoryLength - 1] == '/') ? "" : "/";
    int written = snprintf(target, targetSize, "%.*s%s%s", (int)directoryLength, StartDirectory,
                           separator, fileName);
    if (written < 0 || (size_t)written >= targetSize) {
        if (targetSize > 0)
            target[0] = '\0';
        return 1;
    }
    return 0;
}

int StoreDefaultBrowseDirectory(const char *directory) {
    size_t length = strnlen(directory, MaxDefaultBrowseDirectoryLength + 1);
    if (length > (size_t)MaxDefaultBrowseDirectoryLength)
        return 1;
    memset(Settings.DefaultBrowseDirectory, 0, sizeof Settings.DefaultBrowseDirectory);
    memcpy(Settings.DefaultBrowseDirectory, directory, length);
    return 0;
}

/* The record of a first start: zero bytes, the magic, the initial browse
** directory, the initial output name identifier and the default delimiter
** kind, which is also put in force. */
static void PutDefaultSettings(void) {
    memset(&Settings, 0, sizeof Settings);
    memcpy(Settings.Magic, RecordMagic, sizeof Settings.Magic);
    /* A home directory too long for the field leaves it empty rather than cut. */
    StoreDefaultBrowseDirectory(BrowseDirectory);
    memcpy(Settings.NameIdentifier, OutputNameIdentifier, NameIdentifierSize);
    Settings.DelimiterKind = DefaultDelimiterKind;
    ActiveDelimiterKind = DefaultDelimiterKind;
}

SettingsRead LoadSettings(void) {
    JoinStartDirectory(SettingsPath, sizeof SettingsPath, "Tovel.ini");
    PutDefaultSettings();

    FILE *file = OpenRegularFile(SettingsPath, "rb");
    if (file == nullptr)
        return SettingsRead::Missing;

    /* Read into a separate record so that a short file cannot leave a half
    ** record behind. */
    SettingsRecord read;
    size_t got = fread(&read, 1, sizeof read, file);
    fclose(file);

    if (got != sizeof read || memcmp(read.Magic, RecordMagic, sizeof read.Magic) != 0)
        return SettingsRead::Foreign; /* not ours: the defaults stand, the default kind with them */

    /* A directory that fills its whole field has lost its terminator: it is
    ** no directory we wrote, so the default stays in its place. */
    char defaultDirectory[DefaultBrowseDirectorySize];
    memcpy(defaultDirectory, Settings.DefaultBrowseDirectory, sizeof defaultDirectory);
    Settings = read;
    if (memchr(Settings.DefaultBrowseDirectory, '\0', sizeof Settings.DefaultBrowseDirectory) ==
        nullptr)
        memcpy(Settings.DefaultBrowseDirectory, defaultDirectory, sizeof defaultDirectory);

    memset(OutputNameIdentifier, 0, sizeof OutputNameIdentifier);
    CopyText(OutputNameIdentifier, sizeof OutputNameIdentifier, Settings.NameIdentifier,
             NameIdentifierSize);
    if (Settings.UseLastPath == 1)
        CopyText(BrowseDirectory, sizeof BrowseDirectory, Settings.DefaultBrowseDirectory,
                 sizeof Settings.DefaultBrowseDirectory);
    /* The engine knows three kinds; a foreign value falls back to the default
    ** kind instead of reaching it. */
    if (Settings.DelimiterKind >= DelimitBothCrLf && Settings.DelimiterKind <= DelimitLfOnly)
        ActiveDelimiterKind = Settings.DelimiterKind;
    else
        ActiveDelimiterKind = DefaultDelimiterKind;
    return SettingsRead::Read;
}

SettingsWrite SaveSettings(const WindowEdges *edges) {
    if (edges != nullptr) {
        Settings.WindowTop = edges->Top;
        Settings.WindowBottom = edges->Bottom;
        Settings.WindowLeft = edges->Left;
        Settings.WindowRight = edges->Right;
    }

    /* Written whole beside the name and renamed over it: a link at the name
    ** is replaced, and a reader never sees half a record. */
    bool written = false;
    FileUpdate update;
    FILE *file = MayReplaceFile(SettingsPath) ? BeginFileUpdate(&update, SettingsPath, nullptr)
                                              : nullptr;
    if (file != nullptr) {
        if (fwrite(&Settings, 1, sizeof Settings, file) == sizeof Settings)
            written = FinishFileUpdate(&update);
        else
            AbandonFileUpdate(&update);
    }
    return written ? SettingsWrite::Written : SettingsWrite::NotWritten;
}
