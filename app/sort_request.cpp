/*
** The request from the application's state, and the outcome back into it.
*/
#include "app/sort_request.h"

#include "app/batch_run.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "common/text.h"
#include "engine/memory_budget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* What every sort of the process gets besides its job (SetSortResources). */
static uint64_t MemoryBudget;
static std::string TemporaryDirectory;

/* bytes in the largest unit that keeps a whole number before the point. */
static std::string SizeText(uint64_t bytes) {
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = (double)bytes;
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        unit++;
    }
    char text[48];
    snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

void SetSortResources(uint64_t memoryBudget, const std::string &temporaryDirectory) {
    /* A budget above the control group's or the address space's limit would
    ** have the kernel end the run: it is lowered to the default there. */
    bool lowered = false;
    /* The default budget is settled by the engine, which reads the limits only
    ** for work that may not fit. */
    MemoryFacts facts{};
    if (memoryBudget != 0)
        facts = ReadMemoryFacts(MachineMemorySources());
    uint64_t kept = memoryBudget == 0 ? 0 : BudgetWithinCaps(memoryBudget, facts, &lowered);
    if (lowered) {
        uint64_t cap =
            facts.GroupLimit < facts.AddressLimit ? facts.GroupLimit : facts.AddressLimit;
        fprintf(stderr,
                "tovel: note: a memory budget of %s is above this process's memory limit of %s; "
                "the sort keeps to %s, the default there\n",
                SizeText(memoryBudget).c_str(), SizeText(cap).c_str(), SizeText(kept).c_str());
    }
    MemoryBudget = kept;
    TemporaryDirectory = temporaryDirectory;
}

bool ParseMemoryOption(const char *text, uint64_t *bytes) {
    return ParseMemorySize(text, ReadMemoryFacts(MachineMemorySources()).PhysicalTotal, bytes);
}

bool MemoryFromEnvironment(uint64_t *bytes) {
    *bytes = 0;
    const char *text = getenv("TOVEL_MEMORY");
    if (text == nullptr || text[0] == '\0')
        return true;
    return ParseMemoryOption(text, bytes);
}

static_assert(SortMessagesCapacity == ErrorTextSize,
              "the run's messages fit ErrorText as they are, cut alike");

/* A text of a zero-filled field, up to its terminating zero or its end. */
static std::string FieldText(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

SortRequest StagedSortRequest(const AppState &state) {
    const SortParameterRecord &staged = state.StagingRecord;
    SortRequest request;
    request.InputPath = FieldText(staged.InputPath, RecordPathSize);
    request.OutputPath = FieldText(staged.OutputPath, RecordPathSize);
    request.RecordLength = staged.RecordLength;
    request.KeyCount = staged.KeyCount;
    memcpy(request.Keys, staged.Keys, sizeof request.Keys);
    memcpy(request.KeyTitles, staged.KeyTitles, sizeof request.KeyTitles);
    request.DelimiterKind = state.ActiveDelimiterKind;
    request.Statistics = staged.StatisticsOn == 1;
    request.ReportDirectory = FieldText(state.LastDirectory, sizeof state.LastDirectory);
    request.StartDirectory = FieldText(state.StartDirectory, sizeof state.StartDirectory);
    request.JobParameterFile = FieldText(state.JobParameterFile, sizeof state.JobParameterFile);
    request.Batch = state.BatchMode == 1;
    request.MemoryBudget = MemoryBudget;
    request.TemporaryDirectory = TemporaryDirectory;
    return request;
}

int TakeSortOutcome(AppState &state, const SortOutcome &outcome) {
    /* Appended to the state's ErrorText, cut at its 1024 bytes (as the run's
    ** own buffer already did). */
    AppendErrorPlain(state.ErrorText, outcome.Messages.c_str());
    /* The outcome says whether the report was written; the batch flags
    ** keep only what the loader found. */
    state.BatchErrorCode = 0;
    state.ReportNotWritten = outcome.ReportWanted && !outcome.ReportWritten;
    return outcome.Status == SortStatus::Sorted ? 0 : 1;
}

SortStatus RunStagedSort(AppState &state, const SortProgressSink *progress,
                         const std::atomic<bool> *cancel) {
    SortRequest request = StagedSortRequest(state);
    request.Progress = progress;
    request.Cancel = cancel;
    SortOutcome outcome = RunSort(request);
    TakeSortOutcome(state, outcome);
    return outcome.Status;
}
