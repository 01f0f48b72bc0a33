/*
** --merge: inputs that are each in order already, merged in one pass by the
** run merger of the sort past the budget. The run driver reads the inputs
** as one (stream_files.cpp keeps where each part ends); the key build walks
** each part, checks that it is in order and writes it as one run; the group
** sort step merges runs until one merge can take them all, and the output
** is that last merge. Equal keys come out by part, then in each part's
** order, so the merge is stable.
*/
#include "engine/external_sort.h"
#include "engine/key_assembler.h"
#include "engine/record_walk.h"
#include "engine/seams.h"
#include "engine/sort_job.h"
#include "engine/stream_files.h"
#include "engine/text_lines.h"

#include "common/messages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

/* The budget of a merge without one of its own: its buffers alone. */
constexpr uint64_t DefaultMergeBudget = (uint64_t)64 << 20;

const char *PartName(const SortJob &job, size_t part) {
    return part == 0 ? job.InputPath : job.Request->MoreInputs[part - 1].c_str();
}

/* The count of the fast engine, on all threads; what it keeps for a key
** build of its own goes with the tables. */
ScanResult MergeCountLines(SortJob &job) {
    return FastEngine.CountLines(job);
}

TablesResult MergeAllocateTables(SortJob &job) {
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;
    job.Figures.AllocatedMemory += SortTablesTally(job);
    ExternalSortJob e;
    e.RecordLength = job.RecordLength;
    e.KeyCount = job.KeyCount;
    e.NumberBytes = JobKeyFields(job).NumberBytes;
    memcpy(e.Keys, job.Keys, sizeof e.Keys);
    e.DelimiterKind = job.DelimiterKind;
    e.InputFd = fileno(job.InputFile);
    e.InputLength = (uint64_t)job.InputLength;
    e.OutputFd = -1;
    e.TemporaryDirectory = StreamTemporaryDirectory(*job.Request);
    e.MemoryBudget =
        job.Request->MemoryBudget != 0 ? job.Request->MemoryBudget : DefaultMergeBudget;
    e.Workers = job.Workers;
    e.GroupSorted = nullptr;
    e.Context = nullptr;
    job.External.Sorter = NewExternalSorter(e);
    job.External.Status = ExternalStatus::Done;
    return job.External.Sorter != nullptr ? TablesResult::Ready : TablesResult::NoMemory;
}

/* One part as one run; false with the message when it cannot be read or
** written, or is not in order. */
bool WritePartRun(SortJob &job, size_t part, uint64_t begin, uint64_t end, uint64_t *number) {
    ExternalSorter *sorter = job.External.Sorter;
    ExternalStatus status;
    ExternalRunWriter *run = ExternalBeginSortedRun(sorter, &status);
    if (run == nullptr) {
        job.External.Status = status;
        return false;
    }
    WalkJob walk;
    walk.RecordLength = job.VariableLength ? -1 : job.RecordLength;
    walk.DelimiterKind = job.DelimiterKind;
    const KeyFields fields = JobKeyFields(job);
    walk.Fields = fields;
    const size_t compared = (size_t)KeyFieldsWidth(fields);
    std::vector<unsigned char> key((size_t)ExternalKeyWidth(sorter)), previous(key.size());
    bool first = true;
    int error = 0;
    const WalkResult walked =
        WalkRecordsIn(walk, fileno(job.InputFile), begin, end, &error, [&](const WalkedRecord &r) {
            if (job.VariableLength)
                AssembleWideLineKey(fields, r.Bytes, r.Length, *number, key.data());
            else
                AssembleNumberedRecordKey(fields, r.Bytes, *number, key.data());
            if (!first && memcmp(previous.data(), key.data(), compared) > 0) {
                job.DisorderPart = part;
                job.DisorderAt = r.Number;
                return false;
            }
            first = false;
            std::swap(previous, key);
            status = ExternalAddToRun(run, previous.data(), *number, r.Bytes, r.Length,
                                      r.End == LineEndNone ? job.FirstLineEnd : r.End);
            (*number)++;
            return status == ExternalStatus::Done;
        });
    const ExternalStatus ended = ExternalEndSortedRun(run, walked == WalkResult::Done);
    if (job.DisorderAt != 0) {
        char at[24];
        snprintf(at, sizeof at, "%" PRIu64, job.DisorderAt);
        AppendMessage(job, PartNotInOrderFormat, PartName(job, part), at);
        NoteFailure(job, SortFailure::Input, 0);
        return false;
    }
    if (walked == WalkResult::ReadFailed)
        return false; /* the driver says the input could not be read */
    job.External.Status = status != ExternalStatus::Done ? status : ended;
    return walked == WalkResult::Done && job.External.Status == ExternalStatus::Done;
}

/* The message of a step of the run merger that failed. */
void AppendMergeFailure(SortJob &job, ExternalStatus status) {
    const char *directory = ExternalTemporaryDirectory(job.External.Sorter);
    switch (status) {
    case ExternalStatus::TemporaryFull:
        AppendMessage(job, TemporaryDiskFullFormat, directory);
        NoteFailure(job, SortFailure::TemporarySpace, ENOSPC);
        break;
    case ExternalStatus::TemporaryFailed:
        AppendMessage(job, CouldNotWriteTemporaryFormat, directory);
        NoteFailure(job, SortFailure::TemporarySpace, ExternalOsError(job.External.Sorter));
        break;
    case ExternalStatus::OutputFailed:
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        NoteFailure(job, SortFailure::Output, errno);
        break;
    default:
        AppendMessage(job, "%s", RunMemoryErrorText);
        NoteFailure(job, SortFailure::Memory, ENOMEM);
        break;
    }
}

KeysResult MergeBuildKeys(SortJob &job) {
    ExternalSetFirstLineEnd(job.External.Sorter, job.FirstLineEnd);
    const size_t parts = job.PartCount > 0 ? job.PartCount : 1;
    uint64_t number = 0, begin = 0;
    for (size_t part = 0; part < parts; part++) {
        const uint64_t end = job.PartCount > 0 ? job.PartEnds[part] : (uint64_t)job.InputLength;
        if (RunCanceled(job))
            return KeysResult::Unreadable;
        if (!WritePartRun(job, part, begin, end, &number)) {
            if (job.DisorderAt != 0)
                return KeysResult::Failed;
            if (job.External.Status == ExternalStatus::Done)
                return KeysResult::Unreadable;
            AppendMergeFailure(job, job.External.Status);
            return KeysResult::Failed;
        }
        ReportProgress(job, SortPhase::Reading, end, (uint64_t)job.InputLength);
        begin = end;
    }
    job.KeyIndex = number;
    return number == job.RecordCount ? KeysResult::Built : KeysResult::Unreadable;
}

void MergeSortGroups(SortJob &job) {
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    job.External.Status = ExternalMergeRuns(job.External.Sorter);
}

WriteResult MergeWriteOutput(SortJob &job) {
    ExternalStatus status = job.External.Status;
    if (status == ExternalStatus::Done && fflush(job.OutputFile) != 0)
        status = ExternalStatus::OutputFailed;
    const int fd = fileno(job.OutputFile);
    if (status == ExternalStatus::Done) {
        SetExternalFiles(job.External.Sorter, -1, 0, fd);
        uint64_t compares = 0;
        status = ExternalWriteOutput(job.External.Sorter, &compares);
        job.Figures.MergeCompares = compares;
    }
    /* The stream goes on where the records end. */
    const off_t end = status == ExternalStatus::Done ? lseek(fd, 0, SEEK_CUR) : -1;
    if (status == ExternalStatus::Done && (end < 0 || fseeko(job.OutputFile, end, SEEK_SET) != 0))
        status = ExternalStatus::OutputFailed;
    if (status == ExternalStatus::Done)
        return WriteResult::Written;
    if (status != ExternalStatus::Canceled)
        AppendMergeFailure(job, status);
    return WriteResult::Failed;
}

void MergeReleaseTables(SortJob &job) {
    FreeExternalSorter(job.External.Sorter);
    job.External.Sorter = nullptr;
    FastEngine.ReleaseTables(job);
}

} // namespace

const SortEngine MergeEngine = {MergeCountLines, MergeAllocateTables, MergeBuildKeys,
                                MergeSortGroups, MergeWriteOutput,    MergeReleaseTables};
