/*
** The settings file "Tovel.ini": the user's preferences and the main window's
** position, kept as one 302-byte packed, little-endian SettingsRecord in the
** start directory. Start-up reads it once (LoadSettings); the Preferences
** dialog's Done and, when SettingsChanged is set, the end of the main window
** write it (SaveSettings).
*/
#ifndef TOVEL_PARAMS_SETTINGS_FILE_H
#define TOVEL_PARAMS_SETTINGS_FILE_H

#include "common/settings_record.h"
#include "common/shared_state.h"

#include <cstddef>
#include <cstdint>

/* The delimiter kind of a first start (no settings file, or one that is not
** ours): "lf only", the line end of Linux text files; a CR just before the LF
** belongs to the line end, so CR LF files read as lines too. */
constexpr int DefaultDelimiterKind = DelimitLfOnly;

/* The settings record (Settings) and the settings file's path
** (SettingsPath) are part of the application state, common/shared_state.h. */

/* What LoadSettings found. */
enum class SettingsRead {
    Read,    /* a settings file of ours */
    Missing, /* none that could be opened: the defaults */
    Foreign, /* too short, without the magic or with a damaged identifier: the defaults,
                the file untouched */
};

/* Read the settings file, or put in the defaults when it is missing, foreign
** or short; hands NameIdentifier, DefaultBrowseDirectory (with UseLastPath on)
** and DelimiterKind to the live values. ActiveDelimiterKind is set in every
** case: to the file's kind, or to DefaultDelimiterKind. */
SettingsRead LoadSettings(AppState &state);

/* The main window's edges, as the record keeps them. */
struct WindowEdges {
    int32_t Top, Bottom, Left, Right;
};

enum class SettingsWrite { Written, NotWritten };

/* Record the main window's edges in the record (unless edges is null) and
** write the record to SettingsPath. */
SettingsWrite SaveSettings(AppState &state, const WindowEdges *edges);

/* Store directory as DefaultBrowseDirectory. Returns 0 when stored, 1 when it
** is longer than MaxDefaultBrowseDirectoryLength; the field is then left as it
** was, since a cut directory would name some other place. */
int StoreDefaultBrowseDirectory(AppState &state, const char *directory);

/* Write StartDirectory, a "/" (unless it already ends in one) and fileName
** into target. Returns 0, or 1 when the whole path does not fit (target then
** holds the empty text). */
int JoinStartDirectory(const AppState &state, char *target, size_t targetSize,
                       const char *fileName);

#endif
