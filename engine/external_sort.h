/*
** The sort of an input larger than its memory budget.
**
** The input is read once from its start in pieces that fit the budget, each
** piece a whole number of sort groups. Every group's quicksort figures and
** order depend on its own keys alone, so they are found piece by piece; each
** piece is then put in the final order (keys in order, equal keys by group
** and then by the place the group's quicksort gave them) and written to a
** temporary file as a sorted run. The runs are merged, in more than one pass
** when there are more of them than one pass takes, and the last merge writes
** the output and counts the merge comparisons of the group merge as it goes.
** The output and every figure are those of a sort in memory.
**
** Everything here works on plain data (open files, the keys, a budget), so
** that it can be tried on its own; the run driver brings the checks, the
** messages and the report.
*/
#ifndef TOVEL_ENGINE_EXTERNAL_SORT_H
#define TOVEL_ENGINE_EXTERNAL_SORT_H

#include "common/key_spec.h"
#include "engine/figures.h"
#include "engine/merge_count.h"
#include "engine/parallel.h"

#include <atomic>
#include <cstdint>
#include <string>

/* How a step of an external sort ended. */
enum class ExternalStatus {
    Done,
    NoMemory,        /* a table or buffer could not be had */
    ReadFailed,      /* the input could not be read, or no longer holds what was counted */
    TemporaryFailed, /* a temporary file could not be made, written or read back */
    TemporaryFull,   /* the temporary directory's file system is full */
    OutputFailed,    /* the output could not be written */
    Canceled,        /* the cancel flag was set */
    SequenceError,   /* the last group needed more quicksort calls than records */
    DelimiterError,  /* text lines: pass 0 found a delimiter error */
    LineTooLong,     /* text lines: pass 0 found a record of more than 512 bytes */
    TooManyRecords   /* more records than ExternalRecordLimit */
};

/* The most records a sort past the budget numbers: its run entries and its
** line keys carry 48-bit numbers (2^48 - 1 records is some 281 TB). */
constexpr uint64_t ExternalRecordLimit = ((uint64_t)1 << 48) - 1;

/* One external sort's job. */
struct ExternalSortJob {
    int32_t RecordLength; /* bytes, or -1 for text lines */
    int32_t KeyCount;
    KeySpec Keys[MaxKeys];          /* checked already: every key fits the record */
    KeyForms Forms = PlainKeyForms; /* keys by field and the reading of numbers */
    int DelimiterKind;              /* text lines: 0, 1, 2 or 3 */
    /* Fixed-length records of a stable sort: StableNumberBytes, the record
    ** number after each key's fields; 0 for the program's own order. */
    int32_t NumberBytes = 0;
    int InputFd;                    /* read by position, from the start, in sequence */
    uint64_t InputLength;           /* bytes of the input */
    int OutputFd;                   /* written from its current offset on, in sequence */
    std::string TemporaryDirectory; /* where the runs go; must exist */
    uint64_t MemoryBudget;          /* bytes the tables and buffers may take */
    /* The threads, whom to tell how far the sort is, and the cancel flag. */
    EngineWorkers Workers;
    /* The quicksort figures of every group, in group order. */
    void (*GroupSorted)(void *context, const GroupFigures &figures);
    void *Context;
    /* When set, the last merge hands every record's number to it in the
    ** final order instead of counting the merge's comparisons itself (a
    ** caller that holds only part of the final order counts them). */
    void (*Placed)(void *context, uint64_t number) = nullptr;
};

/* What pass 0 over a text input found. */
struct ExternalLineCount {
    uint64_t Records;
    int32_t Longest;  /* the longest record's bytes */
    int FirstLineEnd; /* the first line's end (TextLineEnd) */
};

/* The state of one external sort, from the first step to its release. */
struct ExternalSorter;

/* A sorter for the job, or null when it cannot be had. */
ExternalSorter *NewExternalSorter(const ExternalSortJob &job);
/* Release the sorter and its temporary files. Harmless on null. */
void FreeExternalSorter(ExternalSorter *sorter);

/* The files to read and write from now on (a text input is opened again for
** pass 1; the output is opened after pass 0); -1 keeps a file as it is. */
void SetExternalFiles(ExternalSorter *sorter, int inputFd, uint64_t inputLength, int outputFd);
/* The directory the runs go to. */
const char *ExternalTemporaryDirectory(const ExternalSorter *sorter);
/* The errno behind the first failure of a temporary file (0 when none). */
int ExternalOsError(const ExternalSorter *sorter);

/* Text lines: pass 0 over the whole input, in sequence, in pieces that fit
** the budget: the records, the longest one, the first line end. What it
** counts per piece spares pass 1 a count of its own. */
[[nodiscard]] ExternalStatus ExternalCountLines(ExternalSorter *sorter, ExternalLineCount *count);

/* What the run knows of its input before the pieces are read. */
struct ExternalInput {
    uint64_t RecordCount; /* at least 2 */
    int FirstLineEnd;     /* text lines: the line end of the first line */
    int32_t Longest;      /* text lines: the longest record's bytes */
};

/* Read the input's records in pieces, sort every group and every piece, and
** write each piece as a sorted run. Reports each group's figures; adds the
** quicksort's scan steps to *sortCompares. ExternalStatus::SequenceError when the
** last group needed more quicksort calls than it has records (the runs are
** written all the same). */
[[nodiscard]] ExternalStatus ExternalSortPieces(ExternalSorter *sorter, const ExternalInput &input,
                                                uint64_t *sortCompares);

/* Merge runs until the last merge can take all that are left. */
[[nodiscard]] ExternalStatus ExternalMergeRuns(ExternalSorter *sorter);

/* The last merge: the records in the final order to the output; the group
** merge's comparison count to *mergeCompares. */
[[nodiscard]] ExternalStatus ExternalWriteOutput(ExternalSorter *sorter, uint64_t *mergeCompares);

/* ---- Runs handed in ------------------------------------------------------ */

/* One record of a run that the caller sorted itself: its key (the sorter's
** key width, in the final order's byte order, no two alike), its number
** (what Placed is given, and whose group the merge count takes), and its
** bytes; text lines also their length and line end. */
struct ExternalHandedEntry {
    const unsigned char *Key;
    uint64_t Number;
    const unsigned char *Bytes;
    uint16_t Length; /* text lines */
    uint8_t End;     /* text lines: the line end (TextLineEnd) */
};

/* A sorter for runs that the caller hands in already sorted, by keys of
** keyWidth bytes of its own making (job.Keys are not read; text keys end in
** the record's number, as AssembleWideLineKey makes them), text lines
** without a line end written with firstLineEnd; null when it cannot be had.
** Its runs are merged and written as any others. */
ExternalSorter *NewHandedSorter(const ExternalSortJob &job, int32_t keyWidth, int firstLineEnd);
/* count entries, in the final order, written as one run: entry i is what
** entry(context, i) gives. */
typedef ExternalHandedEntry (*ExternalEntryAt)(const void *context, size_t i);
[[nodiscard]] ExternalStatus ExternalWriteRun(ExternalSorter *sorter, ExternalEntryAt entry,
                                              const void *context, size_t count);

/* ---- Runs that are sorted already (external_presorted.cpp) ------------------ */

/* A merge of sorted parts: each part is written as one run, in its order,
** then the runs are merged as a sort's are (ExternalMergeRuns, then
** ExternalWriteOutput). The sorter's record count is that of the runs kept. */
struct ExternalRunWriter;
/* Bytes of a key, fields and number (AssembleWideLineKey for text lines,
** AssembleNumberedRecordKey for fixed records). */
int32_t ExternalKeyWidth(const ExternalSorter *sorter);
/* A new run at the end of the sorter's run file, or null (status says why). */
ExternalRunWriter *ExternalBeginSortedRun(ExternalSorter *sorter, ExternalStatus *status);
/* The next record of the run: its key, its number (fixed records), its
** bytes and (text lines) its line end. */
[[nodiscard]] ExternalStatus ExternalAddToRun(ExternalRunWriter *run, const unsigned char *key,
                                              uint64_t number, const unsigned char *record,
                                              int32_t length, int lineEnd);
/* The run written whole and, when keep, added to the runs to merge; the
** writer is released either way. */
[[nodiscard]] ExternalStatus ExternalEndSortedRun(ExternalRunWriter *run, bool keep);
/* Text lines: the line end of a last line without one. */
void ExternalSetFirstLineEnd(ExternalSorter *sorter, int firstLineEnd);

/* What the sorter planned and did, for the tests and the benchmarks. */
struct ExternalSortPlan {
    uint32_t PieceRecords; /* records a piece holds at most (fixed-length records) */
    uint32_t FanIn;        /* runs one merge takes */
    uint32_t RunsWritten;  /* sorted runs written from the pieces */
    uint32_t MergesDone;   /* merges before the last one */
    uint32_t RunsLeft;     /* runs the last merge takes */
    uint32_t Segments;     /* key ranges the last merge was cut into, merged side by side */
};
ExternalSortPlan ExternalPlanOf(const ExternalSorter *sorter);

/* The whole sort in one call: pass 0 for text lines, the pieces, the merges
** and the output. */
struct ExternalSortOutcome {
    ExternalStatus Status;
    uint64_t Records;
    uint64_t SortCompares;
    uint64_t MergeCompares;
    int32_t Longest; /* text lines */
    GroupFigures LastGroup;
    ExternalSortPlan Plan;
};
[[nodiscard]] ExternalSortOutcome RunExternalSort(const ExternalSortJob &job);

#endif
