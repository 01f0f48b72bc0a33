/*
** The sort of an input larger than its memory budget: pieces read in
** sequence, sorted runs in unnamed temporary files, and their merge (see
** external_sort.h).
**
** The runs of the pieces lie one after another in one temporary file, those
** of each merge pass in another. A run holds one entry per record, in the
** run's order:
**   fixed-length records: the record number (6 bytes, host order), the
**     record; the encoded key is built from the record again as it is read;
**   text lines: the encoded key (its last 4 bytes are the record number,
**     most significant first), the record's length (2 bytes, host order),
**     its line end (1 byte), its bytes.
** Runs hold consecutive groups, and a merge takes consecutive runs, so equal
** keys stand in group order when the lower run wins every tie.
*/
#include "engine/external_sort.h"
#include "engine/external_parts.h"
#include "engine/key_encoding.h"

#include "common/file_replace.h"

#include "engine/fast_engine.h"
#include "engine/file_io.h"
#include "engine/key_assembler.h"
#include "engine/line_cut.h"
#include "engine/parallel.h"
#include "engine/run_sort.h"
#include "engine/seams.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace external;

/* ---- The sorter's steps --------------------------------------------------------- */

ExternalSorter *NewExternalSorter(const ExternalSortJob &job) {
    ExternalSorter *s = new (std::nothrow) ExternalSorter;
    if (s == nullptr)
        return nullptr;
    try {
        s->Job = job;
        s->Quiet =
            EngineWorkers{job.Workers.Threads, nullptr, job.Workers.Cancel, job.Workers.Pool};
        s->LastReport = std::chrono::steady_clock::now();
        s->Lines = job.RecordLength < 0;
        int32_t width = 0;
        for (int k = 0; k < job.KeyCount; k++)
            width += EncodedKeyWidth(job.Keys[k]);
        s->KeyWidth = width + (s->Lines ? WideLineKeySuffixBytes : job.NumberBytes);
        s->Budget = std::max<uint64_t>(job.MemoryBudget, (uint64_t)1 << 16);
        s->RecordCount = 0;
        s->FirstLineEnd = LineEndNone;
        s->Longest = MaxTextRecord;
        s->OsError = 0;
        /* A fixed-length record's key is built again from the record as a
        ** run is read, which costs less than writing and reading it; a text
        ** line's key keeps the record's number and stays. */
        s->EntryKeyBytes = s->Lines ? s->KeyWidth : 0;
        s->EntryLimit =
            (size_t)s->EntryKeyBytes + (s->Lines ? LineEntryHeader + MaxTextRecord
                                                 : RecordNumberBytes + (size_t)job.RecordLength);
        s->FanIn = (uint32_t)std::min<uint64_t>(
            MaxFanIn, std::max<uint64_t>(2, s->Budget / BudgetPerMergedRun));
        s->PieceRecords = 0;
        s->RunsWritten = 0;
        s->PieceFile = -1;
        s->PieceFileBytes = 0;
        s->MergesDone = 0;
        s->MarkInterval = MinMarkInterval;
        s->LastSegments = 1;
        s->Counted = false;
        s->LineBufferBytes = ClampBuffer(PieceBudgetOf(s) / 16, MinBufferBytes);
        s->CountedBytes = 0;
        s->CountedRecords = 0;
    } catch (...) {
        delete s;
        return nullptr;
    }
    return s;
}

void FreeExternalSorter(ExternalSorter *sorter) {
    if (sorter == nullptr)
        return;
    for (int fd : sorter->Files)
        close(fd);
    delete sorter;
}

void SetExternalFiles(ExternalSorter *s, int inputFd, uint64_t inputLength, int outputFd) {
    if (inputFd >= 0) {
        s->Job.InputFd = inputFd;
        s->Job.InputLength = inputLength;
    }
    if (outputFd >= 0)
        s->Job.OutputFd = outputFd;
}

int ExternalOsError(const ExternalSorter *s) {
    return s == nullptr ? 0 : s->OsError;
}

const char *ExternalTemporaryDirectory(const ExternalSorter *s) {
    return s->Job.TemporaryDirectory.c_str();
}

ExternalSortPlan ExternalPlanOf(const ExternalSorter *s) {
    ExternalSortPlan plan;
    plan.PieceRecords = s->PieceRecords;
    plan.FanIn = s->FanIn;
    plan.RunsWritten = s->RunsWritten;
    plan.MergesDone = s->MergesDone;
    plan.RunsLeft = (uint32_t)s->Runs.size();
    plan.Segments = s->LastSegments;
    return plan;
}

ExternalSortOutcome RunExternalSort(const ExternalSortJob &job) {
    ExternalSortOutcome outcome;
    memset(&outcome, 0, sizeof outcome);
    ExternalSorter *s = NewExternalSorter(job);
    if (s == nullptr) {
        outcome.Status = ExternalStatus::NoMemory;
        return outcome;
    }
    ExternalInput input = {0, LineEndNone, 0};
    ExternalStatus status = ExternalStatus::Done;
    if (s->Lines) {
        ExternalLineCount lines;
        status = ExternalCountLines(s, &lines);
        outcome.Records = lines.Records;
        outcome.Longest = lines.Longest;
        input.FirstLineEnd = lines.FirstLineEnd;
        input.Longest = lines.Longest;
        if (status == ExternalStatus::Done && lines.Records > ExternalRecordLimit)
            status = ExternalStatus::TooManyRecords;
        input.RecordCount = lines.Records;
    } else {
        outcome.Records = job.InputLength / (uint64_t)job.RecordLength;
        input.RecordCount = outcome.Records;
        if (outcome.Records > ExternalRecordLimit)
            status = ExternalStatus::TooManyRecords;
    }
    if (status == ExternalStatus::Done && input.RecordCount < 2)
        status = ExternalStatus::ReadFailed;
    if (status == ExternalStatus::Done)
        status = ExternalSortPieces(s, input, &outcome.SortCompares);
    if (status == ExternalStatus::Done)
        status = ExternalMergeRuns(s);
    if (status == ExternalStatus::Done)
        status = ExternalWriteOutput(s, &outcome.MergeCompares);
    outcome.Status = status;
    outcome.Plan = ExternalPlanOf(s);
    FreeExternalSorter(s);
    return outcome;
}
