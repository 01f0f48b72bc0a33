/*
** tovel-mpi's engine (see mpi_engine.h): the driver of the steps on every
** rank. Rank 0's run driver calls the engine's slots; each slot sends its
** step and the job to every rank, and all ranks do the step together on their
** own share of the records: slicing.cpp (which records a rank holds, and
** their keys), group_sorts.cpp, exchange.cpp (the sample sort) and
** mpi_write.cpp (the output).
**
** Every step ends with all ranks agreeing on its outcome, so that one
** rank's failure stops all of them at the same step.
*/
#include "mpi/mpi_engine.h"

#include "common/messages.h"
#include "engine/key_encoding.h"
#include "engine/output_file.h"
#include "engine/seams.h"
#include "mpi/after_commit.h"
#include "mpi/rank_share.h"
#include "mpi/spill.h"
#include "mpi/watchdog.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

using namespace tovel_mpi;

namespace {

struct StepResult {
    RankOutcome Outcome = RankOutcome::Done;
    SliceCount Lines{};
    std::vector<GroupResult> Groups;
    uint64_t MergeCompares = 0;
    uint64_t Budget = 0;      /* the smallest budget of any rank */
    uint64_t AddressRoom = 0; /* the smallest address space limit of any rank */
    bool Pooled = false;      /* every rank on one host, in one memory group */
};

StepResult DoStepHere(void);
StepResult DoSpillStep(void);

/* Rank 0 sends Share.Job to every rank. */
void BroadcastStep(void) {
    BroadcastJob(Share.Job);
}

/* Do the step in Share.Job on this rank, together with all others. The
** large tables are had before a step's exchanges begin, and the ranks agree
** on the outcome, so that a rank without memory fails the run cleanly; a
** small allocation that fails later, between two exchanges, leaves the
** other ranks waiting for this one, so the whole job ends there. */
StepResult DoStep(void) {
    try {
        return Share.Job.Spill ? DoSpillStep() : DoStepHere();
    } catch (const std::bad_alloc &) {
        if (Share.DriverJob != nullptr)
            AbandonOutputFile(*Share.DriverJob);
        DropNameForRanks(Share.RankName);
        fprintf(stderr,
                "tovel-mpi: rank %d on host %s: Memory Allocation Error! Not Enough Memory\n",
                Share.Rank, RankHost(Share.Rank));
        fflush(stderr);
        MPI_Abort(MPI_COMM_WORLD, 1);
        return StepResult{};
    }
}

/* The temporary directory that a rank could not write, which the job's
** message names, from the rank that failed to every other. */
void ShareFailedDirectory(void) {
    char mine[PATH_MAX];
    snprintf(mine, sizeof mine, "%s", SpillTemporaryDirectory(true));
    MPI_Bcast(mine, PATH_MAX, MPI_CHAR, Share.WorstRank, MPI_COMM_WORLD);
    memcpy(Share.FailedDirectory, mine, sizeof mine);
}

StepResult DoSpillStep(void) {
    StepResult result = DoStepHere();
    if (result.Outcome == RankOutcome::NoTemporary)
        ShareFailedDirectory();
    return result;
}

StepResult DoStepHere(void) {
    StepResult result;
    Share.OsError = 0;
    switch (static_cast<RankStep>(Share.Job.Step)) {
    case RankStep::Count:
        ReleaseShare();
        ShareThreads();
        result.Lines = CountLinesOnAllRanks();
        result.Outcome = result.Lines.Outcome;
        break;
    case RankStep::Allocate:
        if (!Share.Job.VariableLength)
            ReleaseShare();
        ShareThreads();
        if (Share.Job.Spill)
            result.Outcome = AllocateSpill();
        else
            result.Outcome = Worst(Faulted(RankStep::Allocate, AllocateShare()));
        break;
    case RankStep::Build:
        result.Outcome = Share.Job.Spill
                             ? BuildSpill()
                             : Worst(Faulted(RankStep::Build, UnlessInputCut(BuildShare())));
        break;
    case RankStep::Sort:
        result.Outcome = Share.Job.Spill ? SortSpill(result.Groups) : SortShare(result.Groups);
        break;
    case RankStep::Merge:
        result.Outcome = Share.Job.Spill ? MergeSpill() : MergeShare(&result.MergeCompares);
        break;
    case RankStep::Write:
        result.Outcome = Share.Job.Spill ? WriteSpill(&result.MergeCompares) : WriteShare();
        break;
    case RankStep::Budget: {
        const uint64_t mine[3] = {RankBudget(), RankAddressRoom(), RanksPoolOneMemory() ? 1u : 0u};
        uint64_t least[3];
        MPI_Allreduce(mine, least, 3, MPI_UINT64_T, MPI_MIN, MPI_COMM_WORLD);
        result.Budget = least[0];
        result.AddressRoom = least[1];
        result.Pooled = least[2] != 0;
        break;
    }
    default:
        ReleaseShare();
        break;
    }
    return result;
}

/* The output's directory, where the runs go when the rank has neither
** the request's directory nor a TMPDIR. */
std::string OutputDirectoryOf(const SortJob &job) {
    const std::string output = job.OutputPath != nullptr ? job.OutputPath : "";
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : output.substr(0, slash);
}

/* Send step to every rank with the job as the driver holds it, and do it. */
StepResult Step(SortJob &job, RankStep step) {
    Share.DriverJob = &job;
    SharedJob &shared = Share.Job;
    memset(&shared, 0, sizeof shared);
    shared.Step = static_cast<int32_t>(step);
    shared.RecordLength = job.RecordLength;
    shared.KeyCount = job.KeyCount;
    shared.VariableLength = job.VariableLength;
    shared.DelimiterKind = job.DelimiterKind;
    shared.FirstLineEnd = job.FirstLineEnd;
    shared.KeyWidth = job.KeyWidth;
    shared.NumberBytes = JobKeyFields(job).NumberBytes;
    shared.RecordCount = job.RecordCount;
    shared.GroupCount = job.GroupCount;
    shared.LastGroupSize = job.LastGroupSize;
    shared.MemoryBudget = job.Request->MemoryBudget;
    shared.Spill = Share.Spill ? 1 : 0;
    const std::string outputDirectory = OutputDirectoryOf(job);
    AbsolutePath(job.Request->TemporaryDirectory.c_str(), shared.TemporaryDirectory);
    AbsolutePath(outputDirectory.c_str(), shared.OutputDirectory);
    snprintf(shared.TemporaryName, sizeof shared.TemporaryName, "%s",
             job.Request->TemporaryDirectory.c_str());
    snprintf(shared.OutputDirectoryName, sizeof shared.OutputDirectoryName, "%s",
             outputDirectory.c_str());
    memcpy(shared.Keys, job.Keys, sizeof shared.Keys);
    shared.Forms = *JobForms(job);
    AbsolutePath(job.InputPath != nullptr ? job.InputPath : "", shared.InputPath);
    if (Share.WritePath != nullptr)
        snprintf(shared.OutputPath, sizeof shared.OutputPath, "%s", Share.WritePath);
    BroadcastStep();
    return DoStep();
}

/* The run's failure, of the kind a rank's step outcome names, with the OS
** error of the rank that failed. */
void NoteRankFailure(SortJob &job, RankOutcome outcome) {
    if (outcome != RankOutcome::Done && Share.FailedRank < 0) {
        Share.FailedRank = Share.WorstRank;
        Share.FailedOutcome = outcome;
        Share.FailedOsError = Share.WorstOsError;
    }
    switch (outcome) {
    case RankOutcome::Done:
        return;
    case RankOutcome::Short:
    case RankOutcome::Unreadable:
        NoteFailure(job, SortFailure::Input, Share.WorstOsError);
        return;
    case RankOutcome::NoMemory:
        NoteFailure(job, SortFailure::Memory, Share.WorstOsError);
        return;
    case RankOutcome::Unwritable:
        NoteFailure(job, SortFailure::Output, Share.WorstOsError);
        return;
    case RankOutcome::NoTemporary:
        NoteFailure(job, SortFailure::TemporarySpace, Share.WorstOsError);
        return;
    }
}

/* The message of a rank's failure in a step past the ranks' memory that
** the run driver does not say itself. */
void SaySpillFailure(SortJob &job, RankOutcome outcome) {
    const char *directory = Share.FailedDirectory;
    const int error = Share.WorstOsError;
    switch (outcome) {
    case RankOutcome::NoTemporary:
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            AppendMessage(job, TemporaryDiskFullFormat, directory);
        else
            AppendMessage(job, CouldNotWriteTemporaryFormat, directory);
        break;
    case RankOutcome::NoMemory:
        AppendMessage(job, "%s", RunMemoryErrorText);
        break;
    case RankOutcome::Unwritable:
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        break;
    default:
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        break;
    }
}

/* What a rank of the sort in memory holds per byte of its share of the
** input, and per record it holds: the mapped slice, its copy in the
** exchange, the keys and the tables (measured: about 3.4 bytes a byte for
** 100-byte records with 10-byte keys). */
constexpr uint64_t RankBytesPerShareByte = 2;
constexpr uint64_t RankBytesPerRecord = 2 * (4 + 24 + 4 + 4 + 4 + 8 + 2 + 8);

/* Whether the sort in memory keeps within the smallest rank's budget, with
** records records when they are known (0 when not yet). */
bool FitsRanks(const SortJob &job, uint64_t budget, uint64_t records) {
    /* Every rank maps the whole input beside what it holds. */
    if ((uint64_t)job.InputLength >= Share.AddressRoom / 2)
        return false;
    const uint64_t ranks = (uint64_t)std::max(1, Share.Ranks);
    const uint64_t share = ((uint64_t)job.InputLength + ranks - 1) / ranks;
    const uint64_t held = (records + ranks - 1) / ranks;
    uint64_t width = VariableKeySuffix;
    for (int k = 0; k < job.KeyCount; k++)
        width += (uint64_t)EncodedKeyWidth(job.Keys[k]);
    /* Before text lines are counted, a line per 16 bytes stands for them. */
    const uint64_t guess = records != 0 ? held : (share / 16 + 1);
    return share * RankBytesPerShareByte + guess * (RankBytesPerRecord + 2 * width) <= budget;
}

/* Past the ranks' budget, or on a single rank, the run is tovel's budgeted
** sort (in memory or in runs on disk, as tovel chooses) on rank 0 alone,
** in rank 0's share of its host's memory; the other ranks wait for the next
** run. Looked at before the count of text lines and again once the records
** are known. */
/* Test seam: TOVEL_MPI_SPREAD set makes ranks that share one host and its
** memory share the work too, as ranks on hosts of their own do, so that the
** tests can run every step of it on one machine. */
bool SpreadAsked(void) {
    const char *spread = getenv("TOVEL_MPI_SPREAD");
    return StepFaultAsked() || (spread != nullptr && spread[0] != '\0');
}

/* The ranks' least budget. Ranks that all run on one host in one memory
** group have nothing to gain by sharing the work: they have the same cores,
** memory and disk as rank 0 alone, and would only copy the records from one
** to another through that memory. Then rank 0 sorts the run with tovel's own
** engine on all of them, in the host's whole budget, as tovel does. */
void DecideBudget(SortJob &job) {
    if (Share.BudgetDecided)
        return;
    Share.BudgetDecided = true;
    const StepResult least = Step(job, RankStep::Budget);
    job.External.Budget = least.Budget;
    Share.AddressRoom = least.AddressRoom;
    if (least.Pooled && !SpreadAsked()) {
        Share.Alone = true;
        job.External.Budget = 0;
    }
}

/* A run past the ranks' memory (or past the tables of the sort in memory)
** is sorted by every rank within its own budget, each spilling its runs to
** its own disk; once chosen (at the count of text lines), it stays. */
bool SpillsOnRanks(SortJob &job, uint64_t records) {
    if (Share.Alone || (Share.Ranks == 1 && !StepFaultAsked()))
        return false;
    DecideBudget(job);
    /* Text lines are read through each rank's map of the whole input. */
    if (Share.Alone || (job.VariableLength && (uint64_t)job.InputLength >= Share.AddressRoom / 2))
        return false;
    return Share.Spill || records > InMemoryRecordLimit ||
           !FitsRanks(job, job.External.Budget, records);
}

bool GoesAlone(SortJob &job, uint64_t records) {
    if (Share.Alone)
        return true;
    DecideBudget(job);
    if (Share.Alone)
        return true;
    /* One rank has nothing to share: tovel's own engine sorts in place,
    ** without the exchange's copies. */
    Share.Alone =
        (Share.Ranks == 1 && !StepFaultAsked()) || !FitsRanks(job, job.External.Budget, records);
    return Share.Alone;
}

ScanResult MpiCountLines(SortJob &job) {
    /* Past the ranks' memory the ranks count their slices all the same. */
    if (SpillsOnRanks(job, 0))
        Share.Spill = true;
    else if (GoesAlone(job, 0))
        return BudgetEngine.CountLines(job);
    StepResult result = Step(job, RankStep::Count);
    if (result.Outcome != RankOutcome::Done) {
        NoteRankFailure(job, result.Outcome);
        AppendMessage(job, "\n Could NOT Open Input File: %s!\n", job.InputPath);
        return ScanResult::Failed;
    }
    job.ScanRecordCount = result.Lines.Records;
    job.LongestRecord = (int16_t)std::min<int32_t>(result.Lines.Longest, INT16_MAX);
    job.FirstLineEnd = result.Lines.FirstEnd;
    ReportProgress(job, SortPhase::Reading, Share.InputSize, Share.InputSize);
    switch (result.Lines.Fault) {
    case LineFault::Delimiter:
        return ScanResult::DelimiterError;
    case LineFault::TooLong:
        return ScanResult::LineTooLong;
    default:
        return ScanResult::Done;
    }
}

/* Past the ranks' memory: the tables of the report's figure, and every
** rank's share, input, sorter and splitters. */
TablesResult AllocateSpilling(SortJob &job) {
    Share.Spill = true;
    if (job.RecordCount > BudgetRecordLimit())
        return TooManyRecordsFor(job, BudgetRecordLimit());
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;
    job.Figures.AllocatedMemory += SortTablesTally(job);
    const RankOutcome outcome = Step(job, RankStep::Allocate).Outcome;
    if (outcome == RankOutcome::Done)
        return TablesResult::Ready;
    NoteRankFailure(job, outcome);
    SaySpillFailure(job, outcome);
    return TablesResult::Failed;
}

TablesResult MpiAllocateTables(SortJob &job) {
    if (SpillsOnRanks(job, job.RecordCount))
        return AllocateSpilling(job);
    /* The ranks' places and record numbers are 32-bit: a larger run of
    ** text lines is rank 0's alone, past the budget. */
    if (job.RecordCount > InMemoryRecordLimit)
        Share.Alone = true;
    if (GoesAlone(job, job.RecordCount)) {
        /* What the ranks counted of text lines is theirs no more. */
        (void)Step(job, RankStep::Release);
        return BudgetEngine.AllocateTables(job);
    }
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;
    /* The memory figure is the whole job's, by the fixed formula. */
    job.Figures.AllocatedMemory += SortTablesTally(job);
    if (job.VariableLength)
        job.KeyWidth += VariableKeySuffix;
    const RankOutcome outcome = Step(job, RankStep::Allocate).Outcome;
    NoteRankFailure(job, outcome);
    return outcome == RankOutcome::Done ? TablesResult::Ready : TablesResult::NoMemory;
}

KeysResult MpiBuildKeys(SortJob &job) {
    if (Share.Alone)
        return BudgetEngine.BuildKeys(job);
    const RankOutcome outcome = Step(job, RankStep::Build).Outcome;
    NoteRankFailure(job, outcome);
    ReportProgress(job, SortPhase::Reading, job.RecordCount, job.RecordCount);
    if (Share.Spill && outcome != RankOutcome::Done && outcome != RankOutcome::Short &&
        outcome != RankOutcome::Unreadable) {
        SaySpillFailure(job, outcome);
        return KeysResult::Failed;
    }
    return outcome == RankOutcome::Done ? KeysResult::Built : KeysResult::Unreadable;
}

void MpiSortGroups(SortJob &job) {
    if (Share.Alone) {
        BudgetEngine.SortGroups(job);
        return;
    }
    job.Figures.SortCompares = job.CompareStart;
    const uint32_t groups = job.GroupCount;
    StepResult sorted = Step(job, RankStep::Sort);
    if (sorted.Outcome != RankOutcome::Done) {
        Share.MergeOutcome = sorted.Outcome;
        Share.MergeOsError = Share.WorstOsError;
        Share.MergeRank = Share.WorstRank;
        return;
    }
    for (uint32_t g = 0; g < groups; g++) {
        job.Figures.SortCompares += sorted.Groups[g].Steps;
        job.Figures.Group = sorted.Groups[g].Figures;
        if (job.StatisticsOn == 1)
            WriteGroupLine(job);
    }
    ReportProgress(job, SortPhase::Sorting, groups, groups);

    if (job.SequenceError == 1)
        return;
    if (groups > 0 && sorted.Groups[groups - 1].Figures.GroupCalls > job.LastGroupSize) {
        NoteSequenceError(job, sorted.Groups[groups - 1].Figures.GroupCalls);
        return;
    }
    job.Figures.MergeCompares = 0;
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    StepResult merged = Step(job, RankStep::Merge);
    Share.MergeOutcome = merged.Outcome;
    Share.MergeOsError = Share.WorstOsError;
    Share.MergeRank = Share.WorstRank;
    job.Figures.MergeCompares = merged.MergeCompares;
    ReportProgress(job, SortPhase::Merging, job.RecordCount, job.RecordCount);
}

/* The ranks' ranges into the output's temporary file, or the failure of the
** sort's steps that waited for this one to be said. */
WriteResult MpiWriteOutput(SortJob &job) {
    if (Share.Alone)
        return BudgetEngine.WriteOutput(job);
    if (Share.MergeOutcome != RankOutcome::Done) {
        Share.WorstOsError = Share.MergeOsError;
        Share.WorstRank = Share.MergeRank;
        NoteRankFailure(job, Share.MergeOutcome);
        if (Share.Spill)
            SaySpillFailure(job, Share.MergeOutcome);
        else if (Share.MergeOutcome == RankOutcome::Short)
            AppendMessage(job, "\n Could NOT Read Input File: %s!\n", job.InputPath);
        else
            AppendMessage(job, "\n Memory Allocation Error! Not Enough Memory\n");
        return WriteResult::Failed;
    }
    SharedName &name = Share.RankName;
    DropNameForRanks(name);
    RankOutcome outcome = RankOutcome::Unwritable;
    if (NameForRanks(job, name)) {
        Share.WritePath = name.Path;
        const StepResult written = Step(job, RankStep::Write);
        outcome = written.Outcome;
        if (Share.Spill)
            job.Figures.MergeCompares = written.MergeCompares;
        Share.WritePath = nullptr;
    } else {
        /* The ranks still meet in the step, and find nothing to open; the
        ** failure is rank 0's, of the name it could not make. */
        Share.WritePath = "";
        (void)Step(job, RankStep::Write);
        Share.WritePath = nullptr;
        Share.WorstOsError = name.Error;
        Share.WorstRank = 0;
    }
    if (outcome != RankOutcome::Done) {
        NoteRankFailure(job, outcome);
        if (Share.Spill)
            SaySpillFailure(job, outcome);
        else if (outcome == RankOutcome::NoMemory)
            AppendMessage(job, "\n Memory Allocation Error! Not Enough Memory\n");
        else
            AppendMessage(job, "\n Could NOT Write Output File: %s!\n", job.OutputPath);
        return WriteResult::Failed;
    }
    ReportProgress(job, SortPhase::Writing, job.RecordCount, job.RecordCount);
    return WriteResult::Written;
}

void MpiReleaseTables(SortJob &job) {
    if (Share.Alone)
        BudgetEngine.ReleaseTables(job);
    const bool alone = Share.Alone, spilled = Share.Spill;
    Share.Alone = Share.BudgetDecided = Share.Spill = false;
    /* For bench/: what the exchange sent, on standard error. */
    if (getenv("TOVEL_MPI_FIGURES") != nullptr) {
        fprintf(stderr, "tovel-mpi: ranks %d, bytes sent %llu, most by one rank %llu, seconds",
                Share.Ranks, (unsigned long long)Share.AllSent, (unsigned long long)Share.MostSent);
        for (int p = 0; p < MergeParts; p++)
            fprintf(stderr, " %s %.3f", MergePartNames[p], Share.PartSeconds[p]);
        for (int p = 0; p < WriteParts; p++)
            fprintf(stderr, " %s %.3f", WritePartNames[p], Share.WriteSeconds[p]);
        if (spilled)
            fprintf(stderr, ", spilled: runs %llu, merges %llu",
                    (unsigned long long)Share.SpillPlan[0], (unsigned long long)Share.SpillPlan[1]);
        fputc('\n', stderr);
    }
    Share.AllSent = Share.MostSent = 0;
    Step(job, RankStep::Release);
    if (!alone)
        ReleaseSortTables(job);
    Share.DriverJob = nullptr;
}

} // namespace

const SortEngine MpiEngine = {MpiCountLines, MpiAllocateTables, MpiBuildKeys,
                              MpiSortGroups, MpiWriteOutput,    MpiReleaseTables};

void ServeRanks(void) {
    MPI_Comm_rank(MPI_COMM_WORLD, &Share.Rank);
    MPI_Comm_size(MPI_COMM_WORLD, &Share.Ranks);
    for (;;) {
        BroadcastStep();
        if (Share.Job.Step == static_cast<int32_t>(RankStep::End)) {
            ReleaseShare();
            return;
        }
        if (Share.Job.Step == static_cast<int32_t>(RankStep::Committed)) {
            NoteJobCommitted();
            continue;
        }
        DoStep();
    }
}

void EndRanks(void) {
    DropNameForRanks(Share.RankName);
    ReleaseShare();
    memset(&Share.Job, 0, sizeof Share.Job);
    Share.Job.Step = static_cast<int32_t>(RankStep::End);
    BroadcastStep();
}

/* Rank 0 learns its place before the program runs. */
void BeginRankZero(void) {
    MPI_Comm_rank(MPI_COMM_WORLD, &Share.Rank);
    MPI_Comm_size(MPI_COMM_WORLD, &Share.Ranks);
}
