/*
** The application state: what the dialogs, start-up and the batch run share
** for the whole run of the program (the settings, the working parameter set
** and the staging record, the directories, the output name identifier, the
** batch flags, the delimiter kind the engine uses and ErrorText), gathered in
** one AppState.
**
** There is no process-wide AppState: WinMain and the shell's entry each own
** one and pass it down (the dialogs and the main window find it in their
** window data), and every test fixture owns its own.
**
** ResetAppState assigns a value-initialised AppState and then the few
** initial values that are not zero, so a field added to AppState is reset
** with the others without a line of its own.
*/
#ifndef TOVEL_COMMON_SHARED_STATE_H
#define TOVEL_COMMON_SHARED_STATE_H

#include "common/error_text.h"
#include "common/key_spec.h"
#include "common/settings_record.h"
#include "common/sort_parameter_record.h"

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

/* Inserted before the extension of a default output file name: up to 4
** characters, initially "Srt". */
constexpr int OutputNameIdentifierSize = 6;

/* The batch run's argument: its first BatchArgumentLength characters, the
** buffer zero-filled so the text is always terminated. */
constexpr int BatchArgumentSize = 130;
constexpr int BatchArgumentLength = 124;
/* A parameter file's name as the batch loader builds it. */
constexpr int BatchFileNameSize = 256;

/* StartDirectory followed by "/Tovel.ini". */
constexpr int SettingsPathSize = PathBufferSize + 16;

/* Delimiter kinds of variable-length records. */
enum DelimiterKindValue { DelimitBothCrLf = 0, DelimitCrOnly = 1, DelimitLfOnly = 2 };

struct AppState {
    /* The settings record; its DefaultBrowseDirectory is always terminated
    ** within its field. */
    SettingsRecord Settings;
    /* Built by LoadSettings and used for every read and write of the
    ** settings, whatever the current directory is. */
    char SettingsPath[SettingsPathSize];
    ParameterSet CurrentParameters;
    /* CurrentParameters hold a parameter set. */
    int ParametersPresent;
    /* The one sort job in memory: the dialog and the batch run fill it,
    ** RunSort reads it and the parameter files store it. */
    SortParameterRecord StagingRecord;
    /* The directory that was current at start-up: the settings file and
    ** every parameter file live there. */
    char StartDirectory[PathBufferSize];
    /* The parameter file that the job in the staging record was loaded from
    ** (a batch run), as the loader opened it, relative to StartDirectory or
    ** from "/"; empty when none. The engine never writes an output over it. */
    char JobParameterFile[PathBufferSize];
    /* Where the Browse dialog starts; initially the user's home directory. */
    char BrowseDirectory[PathBufferSize];
    /* Where the statistics report is written; initially the user's home
    ** directory. */
    char LastDirectory[PathBufferSize];
    char OutputNameIdentifier[OutputNameIdentifierSize];
    /* The delimiter kind the engine uses; set only at start-up from the
    ** settings. */
    int ActiveDelimiterKind;
    /* 1 when the program was started with an argument (a batch run). */
    int BatchMode;
    /* The batch loader's BatchLoadFailure; 0 once a sort has run. */
    int BatchErrorCode;
    /* The last sort was done but its statistics report, asked for, was not
    ** written (the outcome's ReportWritten): a warning, not a failure. */
    bool ReportNotWritten;
    /* 0 when the batch run sorted successfully, 1 otherwise. */
    int BatchResult;
    /* Set when something other than the Preferences dialog changed the
    ** settings; the settings file is then written when the main window is
    ** destroyed. */
    int SettingsChanged;
    /* The validation's memory between two validations: 1 while the
    ** record-length field last held the word "variable" (or a prefix of it
    ** of at least three letters), 0 while it last held a number. */
    int VariableRecords;
    /* 1 while the input path was chosen with Browse: the input field is then
    ** not read and the browsed path stands. */
    int InputBrowsed;
    /* A Sort Parameter dialog was closed: CurrentParameters hold its fields,
    ** which the next opening shows. */
    int FieldsReadBack;
    /* 1 once the Preferences dialog's Done stored a delimiter kind in this
    ** run: the dialog then shows the stored kind, which acts from the next
    ** start, instead of the kind in force. */
    int DelimiterEdited;
    /* The messages of the run, appended through common/error_text.h. */
    char ErrorText[ErrorTextSize];
    /* The batch run's argument, and the parameter file it names (kept for
    ** the messages of a failed load). */
    char BatchArgument[BatchArgumentSize];
    char BatchFileName[BatchFileNameSize];
    /* The shell's --sort only: the name "-" stands for standard input or
    ** standard output and passes the checks of a file name. */
    bool StreamNamesAllowed;
};

/* The initial directory of BrowseDirectory and LastDirectory: HOME, or "/"
** when HOME is unset. */
const char *InitialDirectory(void);

/* Put the whole application state back to its initial state (start-up and
** tests). */
void ResetAppState(AppState &state);

#endif
