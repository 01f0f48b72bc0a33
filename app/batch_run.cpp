/*
** The batch run. The entry identifier on the command line names a parameter
** file (the text before its last underscore, plus ".spt") and an entry in it
** (the letter after the underscore); the entry is run with the statistics
** report switched on, and the report is written next to the input file.
** Everything it reads and changes is in the AppState it is given.
*/
#include "app/batch_run.h"
#include "app/progress_display.h"
#include "app/sort_request.h"

#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/parameter_files.h"
#include "params/regular_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"

#include <cstdio>
#include <cstring>

static_assert(BatchFileNameSize == ParameterFileNameSize, "the loader splits into a file name");

/* Append text to the state's ErrorText, cut at its end. */
static void AppendTo(AppState &state, const char *text) {
    AppendErrorPlain(state.ErrorText, text);
}

void SetBatchArgument(AppState &state, const char *argumentText) {
    memset(state.BatchArgument, 0, sizeof state.BatchArgument);
    CopyText(state.BatchArgument, BatchArgumentLength + 1, argumentText, BatchArgumentLength);
}

static int LoadFailed(AppState &state, BatchLoadFailure failure) {
    state.BatchErrorCode = (int)failure;
    return 1;
}

BatchLoadFailure LastBatchLoadFailure(const AppState &state) {
    switch (state.BatchErrorCode) {
    case (int)BatchLoadFailure::BadName:
        return BatchLoadFailure::BadName;
    case (int)BatchLoadFailure::DamagedEntry:
        return BatchLoadFailure::DamagedEntry;
    case (int)BatchLoadFailure::CannotOpen:
        return BatchLoadFailure::CannotOpen;
    case (int)BatchLoadFailure::NoSuchEntry:
        return BatchLoadFailure::NoSuchEntry;
    }
    return BatchLoadFailure::None;
}

int LoadBatchEntry(AppState &state) {
    SetCurrentDirectoryA(state.StartDirectory);
    memset(state.BatchFileName, 0, sizeof state.BatchFileName);
    memset(state.JobParameterFile, 0, sizeof state.JobParameterFile);

    /* A relative name is found in the start directory, which is now current;
    ** a name that begins with "/" is used as it stands. */
    int index = 0;
    if (SplitIdentifier(state.BatchArgument, state.BatchFileName, &index) == 1)
        return LoadFailed(state, BatchLoadFailure::BadName);

    CopyText(state.JobParameterFile, sizeof state.JobParameterFile, state.BatchFileName,
             sizeof state.BatchFileName);
    /* Reading is all a run needs: a job that its user may only read runs.
    ** Only a regular file is opened, so a FIFO cannot hold the run up. */
    FILE *file = OpenRegularFile(state.BatchFileName, "rb");
    if (file == nullptr)
        return LoadFailed(state, BatchLoadFailure::CannotOpen);

    int32_t count = 0;
    SortParameterRecord entry;
    int result = 0;
    if (ReadEntryCount(file, &count) != 0 || index < 0 || index >= count ||
        ReadWholeEntry(file, index, &entry) != 0) {
        /* Also a file shorter than its count says: no half-read entry runs. */
        result = LoadFailed(state, BatchLoadFailure::NoSuchEntry);
    } else if (!EntryIsUsable(entry)) {
        /* No magic, or a path with no end within its field. */
        result = LoadFailed(state, BatchLoadFailure::DamagedEntry);
    } else {
        StageEntry(state, entry);
    }
    fclose(file);
    return result;
}

/* LastDirectory := the input path up to, not including, its last slash, so
** that the report is written next to the input; a path without a slash
** leaves it empty (the start directory), one in the root directory gives "/". */
static void SetReportDirectory(AppState &state) {
    memset(state.LastDirectory, 0, sizeof state.LastDirectory);
    const char *slash = strrchr(state.CurrentParameters.InputPath, '/');
    if (slash == nullptr)
        return;
    size_t length = (size_t)(slash - state.CurrentParameters.InputPath);
    if (length == 0)
        length = 1;
    CopyText(state.LastDirectory, sizeof state.LastDirectory, state.CurrentParameters.InputPath,
             length);
}

/* A run that sorted but could not write its report has still done its job,
** so it ends with success; nobody watches an unattended run, so the report's
** message goes to standard error, where cron and scripts pick it up. */
void WarnReportNotWritten(const AppState &state) {
    const char *directory =
        state.LastDirectory[0] != '\0' ? state.LastDirectory : state.StartDirectory;
    size_t directoryLength = strlen(directory);
    const char *separator =
        (directoryLength == 0 || directory[directoryLength - 1] == '/') ? "" : "/";
    fprintf(stderr,
            "tovel: warning: the sort is done, but its statistics report %s%sSortStat.txt was "
            "not written:%s",
            directory, separator, state.ErrorText);
    size_t length = strlen(state.ErrorText);
    if (length == 0 || state.ErrorText[length - 1] != '\n')
        fputc('\n', stderr);
    fflush(stderr);
}

int RunBatch(AppState &state) {
    ClearErrorText(state.ErrorText);
    state.BatchErrorCode = 0;
    state.BatchResult = 0;

    if (LoadBatchEntry(state) == 0) {
        /* Every batch run writes its report: nobody watches it. */
        state.CurrentParameters.StatisticsOn = 1;
        state.StagingRecord.StatisticsOn = 1;
        SetReportDirectory(state);
        /* The shell's progress line, when it shows one (RunBatchShowingProgress). */
        state.BatchResult =
            RunStagedSort(state, ProgressDisplaySink(), nullptr) == SortStatus::Sorted ? 0 : 1;
        if (state.BatchResult == 0 && state.ReportNotWritten)
            WarnReportNotWritten(state);
        return state.BatchResult;
    }

    state.BatchResult = 1;
    /* The argument and the file name are copied as plain text, never used as
    ** a format. */
    switch (LastBatchLoadFailure(state)) {
    case BatchLoadFailure::BadName:
        AppendTo(state, state.BatchArgument);
        AppendTo(state, BadEntryNameText);
        break;
    case BatchLoadFailure::DamagedEntry:
        AppendTo(state, state.BatchFileName);
        AppendTo(state, CorruptedSptLoadText);
        break;
    case BatchLoadFailure::CannotOpen:
        AppendTo(state, state.BatchFileName);
        AppendTo(state, CouldNotOpenSptLoadText);
        break;
    default:
        AppendTo(state, state.BatchFileName);
        AppendTo(state, NoSuchEntryText);
        break;
    }
    return state.BatchResult;
}
