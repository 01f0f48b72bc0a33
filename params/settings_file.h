/*
** The settings file "Tovel.ini": the user's preferences and the main window's
** position, kept as one 302-byte packed, little-endian SettingsRecord in the
** start directory. Start-up reads it once (LoadSettings); the Preferences
** dialog's Done and, when SettingsChanged is set, the end of the main window
** write it (SaveSettings).
*/
#ifndef TOVEL_PARAMS_SETTINGS_FILE_H
#define TOVEL_PARAMS_SETTINGS_FILE_H

#include "common/shared_state.h"

#include <cstddef>
#include <cstdint>

constexpr int DefaultBrowseDirectorySize = 254;
/* The longest directory the record can hold with its terminating zero. */
constexpr int MaxDefaultBrowseDirectoryLength = DefaultBrowseDirectorySize - 1;
constexpr int NameIdentifierSize = 4;

/* The delimiter kind of a first start (no settings file, or one that is not
** ours): "lf only", the line end of Linux text files; a CR just before the LF
** belongs to the line end, so CR LF files read as lines too. */
constexpr int DefaultDelimiterKind = DelimitLfOnly;

#pragma pack(push, 1)
struct SettingsRecord {
    char Magic[4];                                           /* "tvp" and a zero byte */
    char DefaultBrowseDirectory[DefaultBrowseDirectorySize]; /* zero-terminated */
    char NameIdentifier[NameIdentifierSize]; /* terminated only when shorter than 4 */
    int32_t SortDialogOnStartup;             /* 1 = open the Sort Parameter dialog at start */
    int32_t CreateUserSptFiles;              /* 1 = keep user parameter files, show the list */
    int32_t StayInSortDialog; /* 1 = the Sort Parameter dialog stays open after a sort */
    int32_t WindowTop;        /* the edges in the order top, bottom, left, right */
    int32_t WindowBottom;
    int32_t WindowLeft;
    int32_t WindowRight;
    int32_t UseLastPath;   /* 1 = browsing starts where the last browse ended */
    int32_t DelimiterKind; /* 0 both cr/lf, 1 cr only, 2 lf only */
    int32_t KeyTitling;    /* 1 = key titles can be edited */
};
#pragma pack(pop)

static_assert(sizeof(SettingsRecord) == 302, "SettingsRecord is 302 bytes");
static_assert(offsetof(SettingsRecord, Magic) == 0);
static_assert(offsetof(SettingsRecord, DefaultBrowseDirectory) == 4);
static_assert(offsetof(SettingsRecord, NameIdentifier) == 258);
static_assert(offsetof(SettingsRecord, SortDialogOnStartup) == 262);
static_assert(offsetof(SettingsRecord, CreateUserSptFiles) == 266);
static_assert(offsetof(SettingsRecord, StayInSortDialog) == 270);
static_assert(offsetof(SettingsRecord, WindowTop) == 274);
static_assert(offsetof(SettingsRecord, WindowBottom) == 278);
static_assert(offsetof(SettingsRecord, WindowLeft) == 282);
static_assert(offsetof(SettingsRecord, WindowRight) == 286);
static_assert(offsetof(SettingsRecord, UseLastPath) == 290);
static_assert(offsetof(SettingsRecord, DelimiterKind) == 294);
static_assert(offsetof(SettingsRecord, KeyTitling) == 298);

/* The one settings record; it lives for the whole run. Its DefaultBrowseDirectory
** is always terminated within its field. */
extern SettingsRecord Settings;

/* StartDirectory followed by "/Tovel.ini", built by LoadSettings and used for
** every read and write whatever the current directory is. */
constexpr int SettingsPathSize = PathBufferSize + 16;
extern char SettingsPath[SettingsPathSize];

/* What LoadSettings found. */
enum class SettingsRead {
    Read,    /* a settings file of ours */
    Missing, /* none that could be opened: the defaults */
    Foreign, /* too short or without the magic: the defaults, the file untouched */
};

/* Read the settings file, or put in the defaults when it is missing, foreign
** or short; hands NameIdentifier, DefaultBrowseDirectory (with UseLastPath on)
** and DelimiterKind to the live values. ActiveDelimiterKind is set in every
** case: to the file's kind, or to DefaultDelimiterKind. */
SettingsRead LoadSettings(void);

/* The main window's edges, as the record keeps them. */
struct WindowEdges {
    int32_t Top, Bottom, Left, Right;
};

enum class SettingsWrite { Written, NotWritten };

/* Record the main window's edges in the record (unless edges is null) and
** write the record to SettingsPath. */
SettingsWrite SaveSettings(const WindowEdges *edges);

/* Store directory as DefaultBrowseDirectory. Returns 0 when stored, 1 when it
** is longer than MaxDefaultBrowseDirectoryLength; the field is then left as it
** was, since a cut directory would name some other place. */
int StoreDefaultBrowseDirectory(const char *directory);

/* Write StartDirectory, a "/" (unless it already ends in one) and fileName
** into target. Returns 0, or 1 when the whole path does not fit (target then
** holds the empty text). */
int JoinStartDirectory(char *target, size_t targetSize, const char *fileName);

#endif
