/*
** The values that live for the whole run of the program and that several
** subsystems share: the working parameter set, the directories, the output
** name identifier, the batch flags and the delimiter kind the engine uses.
*/
#ifndef TOVEL_COMMON_SHARED_STATE_H
#define TOVEL_COMMON_SHARED_STATE_H

#include "common/key_spec.h"

#include <cstdint>

constexpr int PathBufferSize = 256;

/* The working copy of one parameter set that the Sort Parameter dialog edits
** and the batch run fills (CurrentParameters). */
struct ParameterSet {
    char InputPath[PathBufferSize];
    char OutputPath[PathBufferSize];
    int32_t RecordLength; /* bytes; -1 for variable-length records; 0 when not set */
    int32_t KeyCount;
    int32_t StatisticsOn;
    KeySpec Keys[MaxKeys];
};

extern ParameterSet CurrentParameters;

/* The directory that was current at start-up: the settings file and every
** parameter file live there. */
extern char StartDirectory[PathBufferSize];
/* The parameter file that the job in the staging record was loaded from (a
** batch run), as the loader opened it, relative to StartDirectory or from
** "/"; empty when none. The engine never writes an output over it. */
extern char JobParameterFile[PathBufferSize];
/* Where the Browse dialog starts; initially the user's home directory. */
extern char BrowseDirectory[PathBufferSize];
/* Where the statistics report is written; initially the user's home directory. */
extern char LastDirectory[PathBufferSize];

/* Inserted before the extension of a default output file name: up to 4
** characters, initially "Srt". */
constexpr int OutputNameIdentifierSize = 6;
extern char OutputNameIdentifier[OutputNameIdentifierSize];

/* Delimiter kinds of variable-length records. */
enum DelimiterKindValue { DelimitBothCrLf = 0, DelimitCrOnly = 1, DelimitLfOnly = 2 };
/* The delimiter kind the engine uses; set only at start-up from the settings. */
extern int ActiveDelimiterKind;

/* 1 when the program was started with an argument (a batch run). */
extern int BatchMode;
/* The batch loader's failure kind 1 to 4; the engine sets 0 at the start of a
** run and 47 when the statistics report cannot be created. */
extern int BatchErrorCode;
/* 0 when the batch run sorted successfully, 1 otherwise. */
extern int BatchResult;

/* Set when something other than the Preferences dialog changed the settings;
** the settings file is then written when the main window is destroyed. */
extern int SettingsChanged;
/* CurrentParameters hold a parameter set. */
extern int ParametersPresent;

/* The initial directory of BrowseDirectory and LastDirectory: HOME, or "/"
** when HOME is unset. */
const char *InitialDirectory(void);

/* Put every shared value back to its initial state (start-up and tests). */
void ResetSharedState(void);

#endif
