/*
** The batch run. The entry identifier on the command line names a parameter
** file (the text before its last underscore, plus ".spt") and an entry in it
** (the letter after the underscore); the entry is run with the statistics
** report switched on, and the report is written next to the input file.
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

char BatchArgument[BatchArgumentSize];

/* The parameter file's name, kept for the messages of a failed load. */
static char BatchFileName[ParameterFileNameSize];

void SetBatchArgument(const char *argumentText) {
    memset(BatchArgument, 0, sizeof BatchArgument);
    CopyText(BatchArgument, BatchArgumentLength + 1, argumentText, BatchArgumentLength);
}

static int LoadFailed(BatchLoadFailure failure) {
    BatchErrorCode = (int)failure;
    return 1;
}

BatchLoadFailure LastBatchLoadFailure(void) {
    switch (BatchErrorCode) {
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

int LoadBatchEntry(void) {
    SetCurrentDirectoryA(StartDirectory);
    memset(BatchFileName, 0, sizeof BatchFileName);
    memset(JobParameterFile, 0, sizeof JobParameterFile);

    /* A relative name is found in the start directory, which is now current;
    ** a name that begins with "/" is used as it stands. */
    int index = 0;
    if (SplitIdentifier(BatchArgument, BatchFileName, &index) == 1)
        return LoadFailed(BatchLoadFailure::BadName);

    CopyText(JobParameterFile, sizeof JobParameterFile, BatchFileName, sizeof BatchFileName);
    /* Reading is all a run needs: a job that its user may only read runs.
    ** Only a regular file is opened, so a FIFO cannot hold the run up. */
    FILE *file = OpenRegularFile(BatchFileName, "rb");
    if (file == nullptr)
        return LoadFailed(BatchLoadFailure::CannotOpen);

    int32_t count = 0;
    SortParameterRecord entry;
    int result = 0;
    if (ReadEntryCount(file, &count) != 0 || index < 0 || index >= count ||
        ReadWholeEntry(file, index, &entry) != 0) {
        /* Also a file shorter than its count says: no half-read entry runs. */
        result = LoadFailed(BatchLoadFailure::NoSuchEntry);
    } else if (!EntryIsUsable(entry)) {
        /* No magic, or a path with no end within its field. */
        result = LoadFailed(BatchLoadFailure::DamagedEntry);
    } else {
        StageEntry(entry);
    }
    fclose(file);
    return result;
}

/* LastDirectory := the input path up to, not including, its last slash, so
** that the report is written next to the input; a path without a slash
** leaves it empty (the start directory), one in the root directory gives "/". */
static void SetReportDirectory(void) {
    memset(LastDirectory, 0, sizeof LastDirectory);
    const char *slash = strrchr(CurrentParameters.InputPath, '/');
    if (slash == nullptr)
        return;
    size_t length = (size_t)(slash - CurrentParameters.InputPath);
    if (length == 0)
        length = 1;
    CopyText(LastDirectory, sizeof LastDirectory, CurrentParameters.InputPath, length);
}

/* A run that sorted but could not write its report has still done its job,
** so it ends with success; nobody watches an unattended run, so the report's
** message goes to standard error, where cron and scripts pick it up. */
void WarnReportNotWritten(void) {
    const char *directory = LastDirectory[0] != '\0' ? LastDirectory : StartDirectory;
    size_t directoryLength = strlen(directory);
    const char *separator =
        (directoryLength == 0 || directory[directoryLength - 1] == '/') ? "" : "/";
    fprintf(stderr,
            "tovel: warning: the sort is done, but its statistics report %s%sSortStat.txt was "
            "not written:%s",
            directory, separator, ErrorText);
    size_t length = strlen(ErrorText);
    if (length == 0 || ErrorText[length - 1] != '\n')
        fputc('\n', stderr);
    fflush(stderr);
}

int RunBatch(void) {
    ClearErrorText();
    BatchErrorCode = 0;
    BatchResult = 0;

    if (LoadBatchEntry() == 0) {
        /* Every batch run writes its report: nobody watches it. */
        CurrentParameters.StatisticsOn = 1;
        StagingRecord.StatisticsOn = 1;
        SetReportDirectory();
        /* The shell's progress line, when it shows one (RunBatchShowingProgress). */
        BatchResult = RunStagedSort(ProgressDisplaySink(), nullptr) == SortStatus::Sorted ? 0 : 1;
        if (BatchResult == 0 && TheAppState.ReportNotWritten)
            WarnReportNotWritten();
        return BatchResult;
    }

    BatchResult = 1;
    /* The argument and the file name are copied as plain text, never used as
    ** a format. */
    switch (LastBatchLoadFailure()) {
    case BatchLoadFailure::BadName:
        AppendErrorPlain(BatchArgument);
        AppendErrorPlain(BadEntryNameText);
        break;
    case BatchLoadFailure::DamagedEntry:
        AppendErrorPlain(BatchFileName);
        AppendErrorPlain(CorruptedSptLoadText);
        break;
    case BatchLoadFailure::CannotOpen:
        AppendErrorPlain(BatchFileName);
        AppendErrorPlain(CouldNotOpenSptLoadText);
        break;
    default:
        AppendErrorPlain(BatchFileName);
        AppendErrorPlain(NoSuchEntryText);
        break;
    }
    return BatchResult;
}
