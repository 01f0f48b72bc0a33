/*
** SettingsRecord: the layout of the settings file "Tovel.ini", one 302-byte
** packed, little-endian record of the user's preferences and the main
** window's position. params/settings_file reads and writes it.
*/
#ifndef TOVEL_COMMON_SETTINGS_RECORD_H
#define TOVEL_COMMON_SETTINGS_RECORD_H

#include <cstddef>
#include <cstdint>

constexpr int DefaultBrowseDirectorySize = 254;
/* The longest directory the record can hold with its terminating zero. */
constexpr int MaxDefaultBrowseDirectoryLength = DefaultBrowseDirectorySize - 1;
constexpr int NameIdentifierSize = 4;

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

#endif
