/*
** The program's engine: the fast engine while a run fits its memory budget,
** the sort in runs on disk (external_sort.cpp) past it, with the same output,
** messages and report either way.
**
** A run's budget is the request's, or by default a share of what the machine
** and its memory control group leave it (memory_budget.cpp). The fast engine
** holds its tables and keeps touching every page of the mapped input, so it
** is chosen when the input and the tables together fit the budget.
**
** Past the budget the steps of the run driver are these: pass 0 over a text
** input reads it in pieces; the key build reads the whole input in pieces,
** sorts them and writes the runs; the group sort writes the group lines kept
** from the pieces and merges runs until one merge can take them all; the
** output is that last merge.
*/
#include "common/messages.h"
#include "engine/external_sort.h"
#include "engine/key_assembler.h"
#include "engine/key_encoding.h"
#include "engine/memory_budget.h"
#include "engine/seams.h"
#include "engine/sort_job.h"
#include "engine/stream_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

/* What the fast engine holds per record besides its key, by its tables:
** the groups' orders and the radix scratch, in which the ranks, the order
** and the rank starts lie; text lines also the pointers, offsets, lengths
** and output places. */
static const uint64_t FastBytesPerFixedRecord = 4 + 24;
static const uint64_t FastBytesPerLine = FastBytesPerFixedRecord + 4 + 4 + 4 + 8 + 2 + 8;

/* A budget set before the run's first step (tovel-mpi's rank 0, whose
** host's memory is shared among its ranks) is kept; else the request's, but
** never one the kernel's limits would end the run for (the shell says when
** it lowers one). */
static uint64_t BudgetOf(const SortJob &job) {
    if (job.External.Budget != 0)
        return job.External.Budget;
    bool lowered;
    return BudgetWithinCaps(job.Request->MemoryBudget, ReadMemoryFacts(MachineMemorySources()),
                            &lowered);
}

/* Work this small fits any machine the program runs on: with the default
** budget (half of what is free) and no address-space limit it is sorted in
** memory without reading the control groups' limits, which would cost more
** than the sort. */
static const uint64_t SmallWorkBytes = (uint64_t)8 << 20;

static bool FitsWithoutLookUp(const SortJob &job, uint64_t bytes) {
    if (job.External.Budget != 0 || job.Request->MemoryBudget != 0 || bytes > SmallWorkBytes)
        return false;
    struct rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

/* The bytes a sort in memory of records records takes: the input, mapped
** whole, and the tables. */
static uint64_t InMemoryBytes(const SortJob &job, uint64_t records) {
    uint64_t width = 0;
    for (int k = 0; k < job.KeyCount; k++)
        width += (uint64_t)EncodedKeyWidth(job.Keys[k]);
    const uint64_t perRecord = job.VariableLength
                                   ? width + VariableKeySuffix + FastBytesPerLine
                                   : width + job.StableNumber + FastBytesPerFixedRecord;
    return (uint64_t)job.InputLength + records * perRecord;
}

/* The runs go to the request's directory, else TMPDIR, else the output's. */
static std::string TemporaryDirectoryOf(const SortJob &job) {
    if (!job.Request->TemporaryDirectory.empty())
        return job.Request->TemporaryDirectory;
    const char *tmp = getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0')
        return tmp;
    /* An output that is a stream has no directory of its own. */
    if (job.Request->OutputDescriptor >= 0)
        return StreamTemporaryDirectory(*job.Request);
    const std::string output = job.OutputPath;
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : output.substr(0, slash);
}

/* Runs in a directory held in memory (tmpfs) take memory as the tables do:
** they get half the budget, the tables the other half. 0 when the runs of
** records records fit their half (the budget is then halved); 1 with the
** message when they do not. */
static int CountRunsInMemory(SortJob &job, uint64_t records) {
    const std::string directory = TemporaryDirectoryOf(job);
    if (!DirectoryHeldInMemory(directory))
        return 0;
    uint64_t width = 8 + (uint64_t)job.StableNumber;
    for (int k = 0; k < job.KeyCount; k++)
        width += (uint64_t)EncodedKeyWidth(job.Keys[k]);
    const uint64_t runs = (uint64_t)job.InputLength + records * width;
    const uint64_t half = job.External.Budget / 2;
    if (runs > half) {
        /* The runs would take the memory the budget leaves for the tables. */
        NoteFailure(job, SortFailure::TemporarySpace, ENOSPC);
        AppendMessage(job, RunsInMemoryFormat, directory.c_str());
        return 1;
    }
    job.External.Budget = half < MinimumBudget ? MinimumBudget : half;
    return 0;
}

static void KeepGroup(void *context, const GroupFigures &figures) {
    SortJob &job = *(SortJob *)context;
    ExternalRun &run = job.External;
    if (run.GroupsSorted < job.GroupCount)
        run.Groups[run.GroupsSorted++] = figures;
}

static bool StartSorter(SortJob &job) {
    ExternalSortJob e;
    e.RecordLength = job.RecordLength;
    e.KeyCount = job.KeyCount;
    e.NumberBytes = JobKeyFields(job).NumberBytes;
    memcpy(e.Keys, job.Keys, sizeof e.Keys);
    e.Forms = *JobForms(job);
    e.DelimiterKind = job.DelimiterKind;
    e.InputFd = fileno(job.InputFile);
    e.InputLength = (uint64_t)job.InputLength;
    e.OutputFd = -1;
    e.TemporaryDirectory = TemporaryDirectoryOf(job);
    e.MemoryBudget = job.External.Budget;
    e.Workers = job.Workers;
    e.GroupSorted = KeepGroup;
    e.Context = &job;
    job.External.Sorter = NewExternalSorter(e);
    return job.External.Sorter != nullptr;
}

/* The message and the failure's kind of an external step that failed on its
** own account. */
static void AppendExternalFailure(SortJob &job, ExternalStatus status) {
    const char *directory = ExternalTemporaryDirectory(job.External.Sorter);
    const int error = ExternalOsError(job.External.Sorter);
    switch (status) {
    case ExternalStatus::ReadFailed:
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        NoteFailure(job, SortFailure::Input, 0);
        break;
    case ExternalStatus::TemporaryFull:
        AppendMessage(job, TemporaryDiskFullFormat, directory);
        NoteFailure(job, SortFailure::TemporarySpace, error != 0 ? error : ENOSPC);
        break;
    case ExternalStatus::TemporaryFailed:
        AppendMessage(job, CouldNotWriteTemporaryFormat, directory);
        NoteFailure(job, SortFailure::TemporarySpace, error);
        break;
    case ExternalStatus::OutputFailed:
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        NoteFailure(job, SortFailure::Output, errno);
        break;
    case ExternalStatus::TooManyRecords:
        job.RecordLimit = BudgetRecordLimit();
        AppendRecordLimitMessage(job);
        break;
    default:
        AppendMessage(job, "%s", RunMemoryErrorText);
        NoteFailure(job, SortFailure::Memory, ENOMEM);
        break;
    }
}

static ScanResult BudgetCountLines(SortJob &job) {
    if (FitsWithoutLookUp(job, (uint64_t)job.InputLength * 2))
        return FastEngine.CountLines(job);
    job.External.Budget = BudgetOf(job);
    /* A text input that alone takes half the budget leaves no room for its
    ** tables: pass 0 reads it in pieces too. */
    if ((uint64_t)job.InputLength < job.External.Budget / 2)
        return FastEngine.CountLines(job);
    job.External.Chosen = 1;
    /* No line is shorter than a byte and its line end. */
    if (CountRunsInMemory(job, (uint64_t)job.InputLength / 2) != 0)
        return ScanResult::Failed;
    if (!StartSorter(job)) {
        AppendMessage(job, "%s", RunMemoryErrorText);
        NoteFailure(job, SortFailure::Memory, ENOMEM);
        return ScanResult::Failed;
    }
    ExternalLineCount count;
    const ExternalStatus status = ExternalCountLines(job.External.Sorter, &count);
    switch (status) {
    case ExternalStatus::Done:
        job.ScanRecordCount = count.Records;
        job.LongestRecord = (int16_t)count.Longest;
        job.FirstLineEnd = count.FirstLineEnd;
        return ScanResult::Done;
    case ExternalStatus::DelimiterError:
        return ScanResult::DelimiterError;
    case ExternalStatus::LineTooLong:
        return ScanResult::LineTooLong;
    case ExternalStatus::Canceled:
        return ScanResult::Canceled;
    default:
        AppendExternalFailure(job, status);
        return ScanResult::Failed;
    }
}

bool GoesPastBudget(uint64_t records, uint64_t inMemoryBytes, uint64_t budget) {
    /* The in-memory tables address no more than their limit, whatever the
    ** budget. */
    return records > InMemoryRecordLimit || inMemoryBytes > budget;
}

uint64_t BudgetRecordLimit() {
    /* Text lines and fixed records alike: both carry 48-bit numbers. */
    return ExternalRecordLimit;
}

static TablesResult BudgetAllocateTables(SortJob &job) {
    if (!job.External.Chosen && job.RecordCount <= InMemoryRecordLimit &&
        FitsWithoutLookUp(job, InMemoryBytes(job, job.RecordCount)))
        return FastEngine.AllocateTables(job);
    if (job.External.Budget == 0)
        job.External.Budget = BudgetOf(job);
    const uint64_t limit = BudgetRecordLimit();
    if (job.RecordCount > limit)
        return TooManyRecordsFor(job, limit);
    if (!job.External.Chosen &&
        GoesPastBudget(job.RecordCount, InMemoryBytes(job, job.RecordCount), job.External.Budget)) {
        job.External.Chosen = 1;
        if (CountRunsInMemory(job, job.RecordCount) != 0)
            return TablesResult::Failed;
    }
    if (!job.External.Chosen)
        return FastEngine.AllocateTables(job);
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;
    job.External.Groups = (GroupFigures *)EngineAllocate(job.GroupCount, sizeof(GroupFigures));
    if (job.External.Groups == nullptr)
        return TablesResult::NoMemory;
    if (job.External.Sorter == nullptr && !StartSorter(job))
        return TablesResult::NoMemory;
    /* The report's figure stays the one of the sort in memory. */
    job.Figures.AllocatedMemory += SortTablesTally(job);
    return TablesResult::Ready;
}

static KeysResult BudgetBuildKeys(SortJob &job) {
    if (!job.External.Chosen)
        return FastEngine.BuildKeys(job);
    ExternalRun &run = job.External;
    SetExternalFiles(run.Sorter, fileno(job.InputFile), (uint64_t)job.InputLength, -1);
    ExternalInput input = {job.RecordCount, job.FirstLineEnd, job.LongestRecord};
    run.SortCompares = job.CompareStart;
    const ExternalStatus status = ExternalSortPieces(run.Sorter, input, &run.SortCompares);
    switch (status) {
    case ExternalStatus::Done:
        return KeysResult::Built;
    case ExternalStatus::SequenceError:
        /* The group sort step reports it, after the group lines. */
        run.Status = status;
        return KeysResult::Built;
    case ExternalStatus::Canceled:
    case ExternalStatus::ReadFailed:
        return KeysResult::Unreadable;
    default:
        AppendExternalFailure(job, status);
        return KeysResult::Failed;
    }
}

static void BudgetSortGroups(SortJob &job) {
    if (!job.External.Chosen) {
        FastEngine.SortGroups(job);
        return;
    }
    ExternalRun &run = job.External;
    job.Figures.SortCompares = run.SortCompares;
    for (uint32_t g = 0; g < run.GroupsSorted; g++) {
        job.Figures.Group = run.Groups[g];
        if (job.StatisticsOn == 1)
            WriteGroupLine(job);
    }
    if (job.SequenceError == 1)
        return;
    if (run.Status == ExternalStatus::SequenceError) {
        NoteSequenceError(job,
                          run.GroupsSorted > 0 ? run.Groups[run.GroupsSorted - 1].GroupCalls : 0);
        return;
    }
    job.Figures.MergeCompares = 0;
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    run.Status = ExternalMergeRuns(run.Sorter);
}

static WriteResult BudgetWriteOutput(SortJob &job) {
    if (!job.External.Chosen)
        return FastEngine.WriteOutput(job);
    ExternalRun &run = job.External;
    if (run.Status == ExternalStatus::Canceled)
        return WriteResult::Failed;
    if (run.Status != ExternalStatus::Done) {
        AppendExternalFailure(job, run.Status);
        return WriteResult::Failed;
    }
    if (fflush(job.OutputFile) != 0) {
        AppendExternalFailure(job, ExternalStatus::OutputFailed);
        return WriteResult::Failed;
    }
    const int fd = fileno(job.OutputFile);
    SetExternalFiles(run.Sorter, -1, 0, fd);
    uint64_t mergeCompares = 0;
    const ExternalStatus status = ExternalWriteOutput(run.Sorter, &mergeCompares);
    job.Figures.MergeCompares = mergeCompares;
    if (status == ExternalStatus::Canceled)
        return WriteResult::Failed;
    if (status != ExternalStatus::Done) {
        AppendExternalFailure(job, status);
        return WriteResult::Failed;
    }
    /* The stream goes on where the records end. */
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || fseeko(job.OutputFile, end, SEEK_SET) != 0) {
        AppendExternalFailure(job, ExternalStatus::OutputFailed);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

static void BudgetReleaseTables(SortJob &job) {
    FreeExternalSorter(job.External.Sorter);
    job.External.Sorter = nullptr;
    free(job.External.Groups);
    job.External.Groups = nullptr;
    FastEngine.ReleaseTables(job);
}

const SortEngine BudgetEngine = {BudgetCountLines, BudgetAllocateTables, BudgetBuildKeys,
                                 BudgetSortGroups, BudgetWriteOutput,    BudgetReleaseTables};
