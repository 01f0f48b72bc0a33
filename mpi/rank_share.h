/*
** What every phase of tovel-mpi's engine shares: the steps rank 0 sends, the
** outcome every rank gives of a step, the job as it travels, and this
** process's share of the run in progress. Internal to mpi/; the program sees
** only mpi_engine.h.
*/
#ifndef TOVEL_MPI_RANK_SHARE_H
#define TOVEL_MPI_RANK_SHARE_H

#include "engine/fast_engine.h"
#include "engine/key_assembler.h"
#include "engine/parallel.h"
#include "engine/sort_job.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovel_mpi {

/* The steps rank 0 sends; their numbers travel in SharedJob::Step. */
enum class RankStep : int32_t {
    Count = 1, /* text lines: count the lines of every slice */
    Allocate,  /* size and allocate each rank's tables */
    Build,     /* build the keys of each rank's records */
    Sort,      /* the group quicksorts; their figures go to rank 0 */
    Merge,     /* the sample sort and the merge's comparison count */
    Write,     /* each rank's range into the output's temporary file */
    Budget,    /* every rank's memory budget; the job takes the smallest */
    Release,   /* release the run's tables */
    End,       /* the program ends */
    Committed  /* rank 0's output has taken its name: signals no longer fail the job */
};

/* A step's outcome on one rank; the job takes the worst of all ranks, so
** the values rise with how much a failure says (the most telling wins). */
enum class [[nodiscard]] RankOutcome : int32_t{
    Done = 0,       Short = 1, /* the input no longer holds what was counted */
    NoMemory = 2,              /* a table could not be allocated */
    Unreadable = 3,            /* the input could not be opened or mapped */
    Unwritable = 4,            /* the output's temporary file could not be written */
    NoTemporary = 5            /* a run on the temporary disk could not be made or written */
};

/* What a scan of text lines found wrong first, if anything. */
enum class LineFault : int32_t {
    None = 0,
    Delimiter = 1, /* a line end that the delimiter kind refuses */
    TooLong = 2    /* a line past the longest a record may be */
};

/* What rank 0 sends with every step: the job as its driver holds it. */
struct SharedJob {
    int32_t Step;
    int32_t RecordLength;
    int32_t KeyCount;
    int32_t VariableLength;
    int32_t DelimiterKind;
    int32_t FirstLineEnd;
    int32_t KeyWidth;     /* with the suffix of text keys */
    int32_t NumberBytes;  /* fixed records of a stable sort: the number after the fields */
    uint64_t RecordCount; /* 64-bit, as the driver counts them */
    uint64_t GroupCount;
    uint32_t LastGroupSize;
    uint64_t MemoryBudget; /* the run's budget as rank 0 was given it, or 0 */
    int32_t Spill;         /* 1: past the ranks' memory, every rank spills its runs */
    KeySpec Keys[MaxKeys];
    KeyForms Forms; /* keys by field and the reading of numbers */
    char InputPath[PATH_MAX];
    char OutputPath[PATH_MAX]; /* the temporary file, an absolute path */
    /* Where runs may go: the request's directory (or empty) and the
    ** output's, absolute, and as the messages name them. */
    char TemporaryDirectory[PATH_MAX], TemporaryName[PATH_MAX];
    char OutputDirectory[PATH_MAX], OutputDirectoryName[PATH_MAX];
};

/* What a rank's count of its slice found; sent between ranks as bytes. */
struct SliceCount {
    uint64_t Records;
    int32_t Longest;
    LineFault Fault; /* the scan's first error */
    int32_t FirstEnd;
    RankOutcome Outcome;
    int32_t OsError; /* behind a failed Outcome, or 0 */
};

/* One group's quicksort, as rank 0 prints it. */
struct GroupResult {
    GroupFigures Figures;
    uint64_t Steps;
};

/* Bytes of one record's entry in the exchange before its bytes: the key,
** the place and the record's length. */
struct EntryLayout {
    size_t KeyWidth;
    size_t Head() const { return KeyWidth + 4 + 2; }
};

/* The parts of the merge step that bench/ times: the local order, the
** packing, the exchange, the merge of the received parts, the count. */
constexpr int MergeParts = 5;
extern const char *const MergePartNames[MergeParts];
/* And of the write step: opening, gathering the bytes, writing, closing. */
constexpr int WriteParts = 4;
extern const char *const WritePartNames[WriteParts];

/* The name the other ranks open the output's temporary file by. */
struct SharedName {
    int Slot = -1;
    char Path[PATH_MAX] = {};
    int Error = 0; /* why no name could be made: the OS error, or 0 */
    /* Rank 0: an open file description holding a lock on the file for as
    ** long as the run lives, which tells a later run that the name is not
    ** stale (see SweepStaleNames). */
    int LockFd = -1;
};

/* This process's share of the run in progress. One run at a time; rank 0's
** driver calls the steps in order, the other ranks follow its word. */
struct RankShare {
    int Rank = 0, Ranks = 1;
    int ThreadsHere = 0; /* engine threads for each rank on this host */
    EngineWorkers Workers{1, nullptr, nullptr};
    /* Rank 0: the driver's job of the run in progress. */
    SortJob *DriverJob = nullptr;
    /* Rank 0, in the write step: the name the ranks open the output by. */
    const char *WritePath = nullptr;
    SharedName RankName;
    /* Rank 0: whether the ranks' budget was looked at this run, and whether
    ** the run is past it, so that rank 0 sorts it alone on its disk. */
    bool BudgetDecided = false;
    bool Alone = false;
    /* Rank 0: the run is past the ranks' memory, and every rank spills. */
    bool Spill = false;
    uint64_t AddressRoom = UINT64_MAX; /* the least RLIMIT_AS of any rank */
    SharedJob Job{};
    int InputFd = -1;
    int InputGuard = -1; /* the map's guard against a file cut short under it */
    const unsigned char *Input = nullptr;
    size_t InputSize = 0;
    /* Text lines: each slice's first byte and line count. */
    uint64_t SliceBegin = 0, SliceEnd = 0;
    std::vector<uint64_t> SliceRecords;
    /* This rank's slice in parts for its threads: where each begins (and
    ** the slice's end last), and the lines each holds. */
    std::vector<uint64_t> PartBegin, PartRecords;
    /* The records this rank holds: numbers FirstRecord to EndRecord - 1, in
    ** groups FirstGroup to EndGroup - 1. */
    uint32_t FirstGroup = 0, EndGroup = 0;
    uint32_t FirstRecord = 0, EndRecord = 0;
    /* The same in 64 bits, for a run past the ranks' memory. */
    uint64_t FirstGroup64 = 0, EndGroup64 = 0;
    uint64_t FirstRecord64 = 0, EndRecord64 = 0;
    std::vector<unsigned char> Keys;
    std::vector<int64_t> Offsets; /* text lines: where each record starts */
    std::vector<int32_t> Lengths; /* text lines: its bytes, without the line end */
    std::vector<uint8_t> Ends;    /* text lines: the line end it is written with */
    std::vector<uint32_t> Ranks32;
    std::vector<uint32_t> Order;      /* records by key, then by number */
    std::vector<uint32_t> RankStarts; /* where each key's run begins in Order */
    uint64_t Distinct = 0;
    std::vector<uint32_t> Places;
    /* After the exchange: this rank's range of the final order. */
    std::unique_ptr<unsigned char[]> Received;
    std::unique_ptr<unsigned char[]> OwnPart; /* this rank's own entries, as packed */
    std::vector<const unsigned char *> Range;
    uint64_t BytesSent = 0;
    /* Rank 0: the most bytes any rank sent in the exchange, and all of them. */
    uint64_t MostSent = 0, AllSent = 0;
    /* Rank 0, past the ranks' memory: the most runs any rank wrote, and
    ** merges it made before its last. */
    uint64_t SpillPlan[2] = {};
    /* Rank 0: the seconds of the merge's parts, the most any rank took. */
    double PartSeconds[MergeParts] = {};
    double WriteSeconds[WriteParts] = {};
    /* Rank 0: the outcome of the sort and merge steps, which the write step
    ** reports, and the OS error behind it. */
    RankOutcome MergeOutcome = RankOutcome::Done;
    /* Rank 0: the temporary directory a rank could not write. */
    char FailedDirectory[PATH_MAX] = {};
    int MergeOsError = 0, MergeRank = 0;
    /* This rank's OS error behind its failure in the step in progress (0
    ** when none), and, once Worst has run, the one behind the job's: that of
    ** the first rank that failed worst, and that rank. */
    int OsError = 0;
    int WorstOsError = 0, WorstRank = 0;
    /* Rank 0: the first failure of a rank's step in this program, for the
    ** line that names that rank, its host and the OS reason: the rank (-1
    ** while none failed), its outcome and its OS error. */
    int FailedRank = -1;
    RankOutcome FailedOutcome = RankOutcome::Done;
    int FailedOsError = 0;
};

/* The one share of this process (rank_share.cpp). */
extern RankShare Share;

/* ---- rank_share.cpp: what every phase uses ---- */

/* Rank 0 sends job (its next step, or a notice) to every rank, which
** receives it in its own job. Every broadcast of a SharedJob goes through
** here, so that all of them match. A rank waiting for it sleeps between
** looks rather than spinning in MPI's wait, so that rank 0, which may sort
** a run alone on all of the host's cores, keeps them; the pauses grow to a
** few milliseconds, which no step notices. */
void BroadcastJob(SharedJob &job);
/* The worst outcome of all ranks; every rank must call it at the same step.
** It also leaves the OS error behind it in Share.WorstOsError. */
RankOutcome Worst(RankOutcome mine);
/* outcome, with error as this rank's OS error behind it (the first one of
** the step is kept: later failures follow from it). */
RankOutcome FailedWith(RankOutcome outcome, int error);
/* outcome, or the failure the test seam asks of this rank at this step. */
RankOutcome Faulted(RankStep step, RankOutcome outcome);
/* Whether the test seam asks a step to fail somewhere: then even one rank
** runs the ranks' steps, which the seam is there to try. */
bool StepFaultAsked(void);
/* Records this rank holds. */
uint32_t Records(void);
/* Everything a run took, given back; safe at any time. */
void ReleaseShare(void);
/* The input, mapped whole (once a run). */
RankOutcome MapInput(void);
/* The outcome of a step that read the map: short when the file was cut. */
RankOutcome UnlessInputCut(RankOutcome outcome);
/* The keys rank 0 sent, as the key assembler takes them. */
KeyFields JobKeyFields(void);
/* This rank's engine threads: the host's cores shared among its ranks. */
void ShareThreads(void);
/* This rank's memory budget: what tovel would take on this host (the job's
** own budget, else the machine's), shared among the ranks on the host. */
uint64_t RankBudget(void);
/* Whether every rank of the job runs on this rank's host in its memory
** groups (collective, as RankBudget). */
bool RanksPoolOneMemory(void);
/* This rank's address space limit (RLIMIT_AS), UINT64_MAX when none. */
uint64_t RankAddressRoom(void);
/* path made whole from the current directory, cut to fit out. */
void AbsolutePath(const char *path, char out[PATH_MAX]);

/* ---- slicing.cpp: which records a rank holds, and their keys ---- */

/* Text lines: every rank's count of its slice, and the whole file's (with
** Share.WorstOsError as Worst leaves it). */
[[nodiscard]] SliceCount CountLinesOnAllRanks(void);
/* Which groups and records this rank holds. */
void FindOwnRecords(void);
/* Size and allocate this rank's tables. */
RankOutcome AllocateShare(void);
/* Build the keys of this rank's records from the input. */
RankOutcome BuildShare(void);

/* ---- group_sorts.cpp ---- */

/* Replay the quicksort of every group this rank holds; rank 0 receives the
** figures of all groups, in group order, in results. */
RankOutcome SortShare(std::vector<GroupResult> &results);
/* Rank 0 receives the figures of every rank's groups (mine), in group
** order, in results. */
void GatherGroupFigures(const std::vector<GroupResult> &mine, std::vector<GroupResult> &results);

/* ---- exchange.cpp: the sample sort ---- */

/* The records sent to the ranks whose ranges hold them, and the merge's
** comparison count in compares (rank 0). */
RankOutcome MergeShare(uint64_t *compares);
/* Bytes one message of an exchange carries at most. */
uint64_t ExchangeRoundBytes(void);

/* ---- mpi_write.cpp: the output ---- */

/* Each rank's range written at its offset into the temporary file. */
RankOutcome WriteShare(void);
/* Rank 0: the bytes the run driver wrote to the output before the ranks'
** ranges (kept empty lines that sort first), flushed; 0 on other ranks. */
RankOutcome FindBytesBefore(uint64_t *before);
/* Rank 0 reserves the output's total bytes; every rank learns whether it
** could (sofar: this rank's outcome until now). */
RankOutcome ReserveOutput(uint64_t total, RankOutcome sofar);
/* Every rank but 0, while it writes: the name it opens the output by is
** removed by the cleanup signals. The slot, or -1; and its end. */
int GuardNameHere(void);
void UnguardName(int slot);
/* Rank 0: a name by which the other ranks can open the temporary file. */
[[nodiscard]] bool NameForRanks(SortJob &job, SharedName &name);
/* Rank 0: that name gone again; safe when there is none. */
void DropNameForRanks(SharedName &name);
/* Remove the hidden names beside finalPath that no live run holds: what a
** run ended by SIGKILL (of rank 0 or of mpirun) left behind. */
void SweepStaleNames(const char *finalPath);

} // namespace tovel_mpi

#endif
