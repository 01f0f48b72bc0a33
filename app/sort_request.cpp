/*
** The request from the application's state, and the outcome back into it.
*/
#include "app/sort_request.h"

#include "app/batch_run.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "common/text.h"

#include <cstring>

static_assert(SortMessagesCapacity == ErrorTextSize,
              "the run's messages fit ErrorText as they are, cut alike");

/* A text of a zero-filled field, up to its terminating zero or its end. */
static std::string FieldText(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

SortRequest StagedSortRequest(void) {
    SortRequest request;
    request.InputPath = FieldText(StagingRecord.InputPath, RecordPathSize);
    request.OutputPath = FieldText(StagingRecord.OutputPath, RecordPathSize);
    request.RecordLength = StagingRecord.RecordLength;
    request.KeyCount = StagingRecord.KeyCount;
    memcpy(request.Keys, StagingRecord.Keys, sizeof request.Keys);
    memcpy(request.KeyTitles, StagingRecord.KeyTitles, sizeof request.KeyTitles);
    request.DelimiterKind = ActiveDelimiterKind;
    request.Statistics = StagingRecord.StatisticsOn == 1;
    request.ReportDirectory = FieldText(LastDirectory, sizeof LastDirectory);
    request.StartDirectory = FieldText(StartDirectory, sizeof StartDirectory);
    request.JobParameterFile = FieldText(JobParameterFile, sizeof JobParameterFile);
    request.Batch = BatchMode == 1;
    return request;
}

int TakeSortOutcome(const SortOutcome &outcome) {
    AppendErrorPlain(outcome.Messages.c_str());
    /* The outcome says whether the report was written; the batch flags
    ** keep only what the loader found. */
    BatchErrorCode = 0;
    TheAppState.ReportNotWritten = outcome.ReportWanted && !outcome.ReportWritten;
    return outcome.Status == SortStatus::Sorted ? 0 : 1;
}

SortStatus RunStagedSort(const SortProgressSink *progress, const std::atomic<bool> *cancel) {
    SortRequest request = StagedSortRequest();
    request.Progress = progress;
    request.Cancel = cancel;
    SortOutcome outcome = RunSort(request);
    TakeSortOutcome(outcome);
    return outcome.Status;
}
