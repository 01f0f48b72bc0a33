/*
** The SortJob: the engine's working state for one run, built from the
** request by the run driver and passed down to every step. Nothing of a run
** lives outside it (engine/seams.h holds the few exceptions), so runs on
** several threads do not meet.
**
** The engine keeps one fixed-width encoded key per record, sorts indices of
** those keys in groups of 997 by a quicksort, merges the groups, and writes
** the output by reading every record once more from the input at its offset.
** Records are never held together in memory.
*/
#ifndef TOVEL_ENGINE_SORT_JOB_H
#define TOVEL_ENGINE_SORT_JOB_H

#include "common/file_replace.h"
#include "common/key_spec.h"
#include "common/sort_parameter_record.h"
#include "engine/figures.h"
#include "engine/input_checks.h"
#include "engine/parallel.h"
#include "engine/run_sort.h"
#include "engine/text_lines.h"

#include <climits>
#include <cstdint>
#include <cstdio>

/* A text record's length and its line end share one 16-bit entry, so that
** the output finds both in the entry it reads anyway, without going back to
** the input for the bytes after the record. */
constexpr int RecordEndShift = 10;
static_assert(MaxTextRecord < (1 << RecordEndShift), "a text record's length needs more bits");
inline int16_t PackRecordLength(int32_t length, int end) {
    return (int16_t)(length | (end << RecordEndShift));
}
inline size_t PackedLength(int16_t packed) {
    return (size_t)(packed & ((1 << RecordEndShift) - 1));
}
inline int PackedEnd(int16_t packed) {
    return (packed >> RecordEndShift) & 7;
}

/* Records per sort group. */
constexpr uint32_t SortGroupSize = 997;
/* The most records the in-memory tables address: their entries are 32-bit,
** which keeps them small and fast. A larger run goes past the budget. */
constexpr uint64_t InMemoryRecordLimit = UINT32_MAX;
/* Longest variable-length record, in bytes. */
constexpr int MaxVariableRecord = MaxVariableRecordLength;
/* Bytes of RecordBuffer zeroed at the start of each variable-length pass. */
constexpr int VariableZeroedPrefix = 544;
/* Bytes of the tie-breaking suffix of a variable-length key. */
constexpr int VariableKeySuffix = 4;
/* Size of a counts field buffer: 11 characters, or the whole grouped number
** of a 64-bit value, and a terminating zero. */
constexpr int CountFieldSize = 32;

/* A key pointer: the record number of a key in KeyTable (a row index). The
** allocation tally counts it as 4 bytes. */
typedef uint32_t KeyPointer;

/* How a step of the fast engine's output ended. */
enum class OutputStep {
    Done,
    Failed,     /* a write failed, the room could not be had, or the run was canceled */
    NoMemory,   /* a buffer could not be had */
    ReadFailed, /* the input could not be read again */
    NotHere     /* not this way (nothing written): no map of the input, or no regular file */
};

/* The fast engine's own tables (fast_engine.cpp). */
struct FastTables {
    const unsigned char *Input; /* memory map of the input */
    size_t InputMapped;
    int InputGuard; /* the map's SIGBUS guard (engine/seams.h) + 1; 0 when none */
    /* The keys that are ranked: KeyTable, or, for fixed-length records whose
    ** key is their own bytes, the first key in the map; KeyStride apart. */
    const unsigned char *Keys;
    size_t KeyStride;
    uint32_t *Ranks;      /* rank of each record's key */
    uint32_t *Order;      /* records by key and number, then the final order */
    uint32_t *RankStarts; /* first place in Order of each rank */
    uint32_t *GroupOrder; /* each group's records as its quicksort leaves them */
    GroupFigures *Groups;
    uint64_t *GroupSteps;
    void *RankScratch;
    uint32_t *MergeScratch;
    uint64_t *Places; /* text lines: where each place of the output begins */
    /* Written while the groups were sorted (fast_engine.cpp): the write's
    ** result (0 done, 1 failed) and the tick at which the work before the
    ** write was done, which the write phase counts from. */
    bool OutputWritten;
    OutputStep OutputResult;
    int OutputError; /* the errno of the write that failed, 0 when none */
    int32_t WriteStartTicks;
};

enum class ScanResult;

/* The text-line scan on all threads (line_scan.cpp): the stretches of the
** pass in progress, and the record counts that pass 0 found in each, from
** which pass 1 numbers the records. */
constexpr int MaxLineStretches = 256;
struct LineStretch {
    uint64_t Begin, End;
    uint64_t Records;
    int32_t Longest;
    ScanResult Result; /* Done, or the scan's first error */
    int FirstEnd;
};
struct LineStretches {
    LineStretch Stretch[MaxLineStretches];
    int Count;
    uint64_t Counted[MaxLineStretches];
    int CountedCount; /* 0: pass 0 was not made by stretches */
};

/* The run's temporary output (output_file.cpp): the replacement of the
** output (common/file_replace.h) and the stream the run writes through, its
** slot in the signal handler's table (engine/seams.h) while it has a name,
** the path it will be renamed to and the name the user gave (for messages). */
struct OutputFileState {
    FILE *Stream;
    FileReplacement Replacement;
    int Slot;             /* -1 when none; an unnamed file (O_TMPFILE) needs none */
    char UnnamedPath[40]; /* "/proc/self/fd/N", for the tests */
    char FinalPath[PATH_MAX];
    char Name[PATH_MAX];
};

/* The sort past the memory budget (external_engine.cpp). */
struct ExternalSorter;
enum class ExternalStatus;
struct ExternalRun {
    int Chosen;      /* 1: this run sorts past its memory budget */
    uint64_t Budget; /* the run's memory budget in bytes */
    ExternalSorter *Sorter;
    GroupFigures *Groups; /* every group's figures, kept for the report */
    uint64_t GroupsSorted;
    uint64_t SortCompares;
    ExternalStatus Status; /* the external sort's first failure; Done while none */
};

/* Between the engines and the request's progress sink: the phases go
** forward only (reading, sorting, merging, writing; one may be left out),
** and within a phase the part done never shrinks, whatever step reports. */
struct ProgressGate {
    const SortProgressSink *Target;
    SortProgressSink Sink; /* what the engines are given */
    int Phase;             /* the last phase passed on, 0 before the first */
    uint64_t Done, Total;
};

/* The header of a text input (the shell's --header N): its first N lines,
** empty ones too, which go first to the output as they stand. */
struct HeaderFigures {
    uint64_t Lines;       /* lines it holds: N, or all of a shorter input */
    uint64_t Records;     /* of them not empty: the records the keys put first */
    uint64_t EmptyLines;  /* of them empty */
    uint64_t Bytes;       /* its bytes as written, but an unended last line's end */
    uint64_t RecordBytes; /* the same of its records alone */
    uint64_t DataBytes;   /* its records' bytes without their line ends */
    bool Unended;         /* it ends in the input's last line, which has no line end */
};

struct SortJob {
    /* The request of the run in progress. */
    const SortRequest *Request;

    /* Copies of the job, taken from the request at the start of a run. */
    KeySpec Keys[MaxKeys];
    const char *InputPath;
    const char *OutputPath;
    int32_t RecordLength;
    int32_t KeyCount;
    int32_t StatisticsOn;
    int VariableLength;

    /* The two buffers. */
    int64_t BufferSize;
    unsigned char *RecordBuffer;
    unsigned char *KeyBuffer;

    FILE *InputFile;
    FILE *OutputFile;
    FILE *ReportFile;
    /* Where the report will take its name (output_file.cpp's OpenReportFile). */
    char ReportPlace[PATH_MAX];

    int64_t InputLength;
    int16_t LongestRecord;
    uint64_t RecordCount; /* 64-bit: a run past the budget may hold any number */
    uint64_t GroupCount;
    uint32_t LastGroupSize;
    int32_t KeyWidth;

    /* Per-run tables, sized once from the record count. */
    unsigned char *KeyTable;    /* RecordCount rows of KeyWidth bytes, input order */
    KeyPointer *KeyPointers;    /* entry i is record i; groups are sorted in place */
    KeyPointer *SortedPointers; /* the final order */
    int64_t *RecordOffsets;     /* byte offset of each record in the input */
    int16_t *RecordLengths;     /* variable-length runs: PackRecordLength of each record */
    uint16_t *GroupSizes;
    uint16_t *MergeCursors;
    /* The merge's copy of every group's head key, side by side, so that the
    ** scan over the heads reads one small block instead of the whole table. */
    unsigned char *MergeHeads;

    uint64_t KeyIndex;
    /* The record limit that an engine's TooManyRecords met. */
    uint64_t RecordLimit;

    /* Quicksort and merge. */
    KeyPointer GroupScratch[SortGroupSize];
    uint32_t CurrentGroupSize;
    uint32_t GroupCalls;
    int32_t LeafCalls;
    int32_t LoBranches;
    int32_t HiBranches;
    KeyPointer MergeBest;
    uint32_t MergeBestGroup;
    uint32_t MergeOutputCount;
    /* Set when the quicksort finds its comparisons inconsistent; the run
    ** driver leaves it as the caller set it (tests). */
    int16_t SequenceError;

    /* Variable-length scan state. */
    TextLineScan LineScan; /* the scan of the pass in progress */
    TextLine Line;         /* the record that ended last */
    uint64_t ScanRecordCount;
    int DelimiterKind; /* the kind this run reads its lines with */
    int FirstLineEnd;  /* the line end of the input's first line (pass 0) */
    /* The run's key forms: the request's, with HeaderLines counting the
    ** records of the header (which the keys put first) once it is measured;
    ** taken by BeginJob (a job without it reads the request's). */
    KeyForms Forms;
    bool FormsTaken;
    HeaderFigures Header;

    /* What the report prints. */
    SortFigures Figures;
    /* Where "Number of Sort Compares" starts: 0, unless a test sets a start
    ** near 2^32 to show that the count does not wrap; the run driver leaves
    ** it as the caller set it. */
    uint64_t CompareStart;

    /* Every word of the run for the user, always terminated. */
    ErrorTextBuffer Messages;
    int RunFailed; /* set by the first failure */
    /* The first failure's kind and OS error (NoteFailure). */
    SortFailure Failure;
    int OsError;
    bool Canceled; /* the cancel flag was seen */
    bool ReportWritten;

    /* Threads, progress sink and cancel flag of the run. */
    EngineWorkers Workers;

    FastTables Fast;
    LineStretches Stretches;
    OutputFileState Output;
    ExternalRun External;

    /* The input as it was when first opened: a run whose input is no longer
    ** that version makes no output. */
    InputIdentity InputOpened;
    bool InputChangeTold; /* the run has said that its input changed */
    /* The report being written, so that a failed run can keep the earlier
    ** one (output_file.h). */
    struct ReportStream *ReportHandle;
    ProgressGate Gate;

    /* The input read from a descriptor (stream_files.cpp): its copy, open
    ** while InputSpooled; and the empty lines that the text-line scan
    ** passed (empty_lines.cpp). */
    bool InputSpooled;
    int InputSpoolFd;
    uint64_t EmptyLines;     /* after the header: those left out, or kept and sorted */
    uint64_t EmptyLineBytes; /* their line ends' bytes */
    bool FewRecordsCopied;   /* the input went out as it is (CopyFewRecords) */
    int OpenError;           /* errno of the input or output that did not open */

    /* --stable and --unique: bytes of the record number that follows a
    ** fixed-length record's fields in its key (0: the program's own order;
    ** text keys always end in their number); the equal keys --unique left
    ** out of the output. */
    int32_t StableNumber;
    uint64_t DuplicatesDropped;
    /* Several inputs: where each part ends in the run's copy of them, and
    ** for a merge the part and record of the first disorder (0: none). */
    uint64_t *PartEnds;
    size_t PartCount;
    size_t DisorderPart;
    uint64_t DisorderAt;
};

/* Append a printf-formatted message to the run's messages; what does not fit
** is cut, and the text stays terminated. */
void AppendMessage(SortJob &job, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Append a closing line that must be seen: when it does not fit, earlier text
** is cut back so that the closing line stands whole at the end. */
void AppendClosingMessage(SortJob &job, const char *text);

/* Keep the kind of the run's failure and the OS error behind it (0 when
** none), unless an earlier step has noted one already: the first failure is
** the one that ended the run. */
void NoteFailure(SortJob &job, SortFailure kind, int osError);

/* --unique: compact the sorted output (OutputFile, every record written) to
** the first record of each run of equal keys, counting the others in
** DuplicatesDropped. 0, or 1 with the message and the failure noted. */
int DropEqualKeys(SortJob &job);

/* Tell the run's progress sink, if any. */
void ReportProgress(SortJob &job, SortPhase phase, uint64_t done, uint64_t total);
/* True once the run's cancel flag has been seen set (and from then on). */
bool RunCanceled(SortJob &job);

/* How a pass over a text input ended. */
enum class ScanResult {
    Done,
    DelimiterError, /* kind 0: a CR without its LF, or an LF without its CR */
    LineTooLong,    /* a record longer than 512 bytes */
    Canceled,       /* the run was canceled on the way */
    Changed,        /* pass 1: not the bytes that pass 0 counted */
    Failed          /* failed otherwise, and said why in the messages */
};
/* How the sizing and allocation of a run's tables ended. */
enum class TablesResult {
    Ready,
    KeysTooLong,   /* the keys reach past a fixed-length record */
    NoMemory,      /* a table could not be had */
    Failed,        /* failed otherwise, and said why in the messages */
    TooManyRecords /* more records than the engine's tables can address */
};
/* How the key build ended. */
enum class KeysResult {
    Built,
    Unreadable, /* the input no longer holds what was counted, or cannot be read */
    Failed      /* failed otherwise, and said why in the messages */
};
/* How the output was written. */
enum class WriteResult {
    Written,
    Failed /* said why in the messages */
};

/* What an engine brings to the one run driver. The driver owns every check,
** message, file and report step, so that both engines share them. */
struct SortEngine {
    /* Pass 0 over the open text input: the result of ScanVariableRecords(0),
    ** with ScanRecordCount, LongestRecord and FirstLineEnd as it leaves them. */
    ScanResult (*CountLines)(SortJob &job);
    /* Size the tables and add them to the tally. */
    TablesResult (*AllocateTables)(SortJob &job);
    /* Build every record's key from the open input. */
    KeysResult (*BuildKeys)(SortJob &job);
    /* Sort the groups, write their report lines, take MergeStartTicks and
    ** find the final order, or set SequenceError. */
    void (*SortGroups)(SortJob &job);
    /* Write the records in the final order. */
    WriteResult (*WriteOutput)(SortJob &job);
    /* Release what AllocateTables and the rest took; safe after a failure. */
    void (*ReleaseTables)(SortJob &job);
};
extern const SortEngine LiteralEngine;
extern const SortEngine FastEngine;
/* The program's engine: the fast one while the run's tables and the input it
** keeps touching fit the run's memory budget, the sort in runs on disk past
** it (external_engine.cpp). */
extern const SortEngine BudgetEngine;
/* --merge: sorted inputs merged by the run merger (merge_engine.cpp). */
extern const SortEngine MergeEngine;
/* The budgeted engine's choice: a run of records records whose sort in
** memory takes inMemoryBytes goes past the budget. */
bool GoesPastBudget(uint64_t records, uint64_t inMemoryBytes, uint64_t budget);
/* The most records the budgeted engine sorts, text lines or fixed-length
** records. */
uint64_t BudgetRecordLimit();

/* One run of request with the given engine in job, which the caller clears
** before its first run (SortJob job{}). The run sets up every field it uses
** but SequenceError and CompareStart, and leaves the job's figures and sizes
** for the caller to look at; its tables and files are gone. */
SortOutcome RunSortWith(const SortEngine &engine, const SortRequest &request, SortJob &job);

/* ---- Pieces of a run, exposed for the tests and for a later engine ----- */

/* Size the per-run tables from RecordCount. */
[[nodiscard]] TablesResult AllocateSortTables(SortJob &job);
/* The same, but KeyPointers and SortedPointers are left unset: for an engine
** that finds the order without them, whose untouched pages then cost no
** memory. */
[[nodiscard]] TablesResult AllocateSortTableRoom(SortJob &job);
/* The sizing steps alone: GroupCount, LastGroupSize and KeyWidth (without the
** variable-length suffix); Ready or KeysTooLong. */
[[nodiscard]] TablesResult SizeSortTables(SortJob &job);
/* An engine's answer to a run of more than limit records: notes the limit
** for the message. */
/* The message of a run past job.RecordLimit, and its failure's kind. */
void AppendRecordLimitMessage(SortJob &job);
inline TablesResult TooManyRecordsFor(SortJob &job, uint64_t limit) {
    job.RecordLimit = limit;
    return TablesResult::TooManyRecords;
}
/* What the tables add to AllocatedMemory, by the fixed formula; after
** SizeSortTables. */
uint64_t SortTablesTally(const SortJob &job);
/* The fixed-length key pass over the open input; Built, or Unreadable when
** it ran short. */
[[nodiscard]] KeysResult BuildFixedKeys(SortJob &job);
/* Copy every record in the order of SortedPointers, each read again from the
** input at its offset. */
[[nodiscard]] WriteResult WriteSortedOutput(SortJob &job);
/* Release the tables; each reference is cleared. */
void ReleaseSortTables(SortJob &job);

/* The run's keys by field and reading of numbers (plain without a request). */
const KeyForms *JobForms(const SortJob &job);

/* Encode the record in RecordBuffer into KeyTable row KeyIndex, then advance
** KeyIndex. Fixed-length records. */
void EncodeFixedKey(SortJob &job);
/* The same for the variable-length record in progress, with its suffix. */
void EncodeVariableKey(SortJob &job);
/* The key of a text record of length bytes at data, zero past its end, with
** the suffix of record number number, into out (KeyWidth bytes). */
void EncodeLineKey(const SortJob &job, const unsigned char *data, int32_t length, uint32_t number,
                   unsigned char *out);

/* The last group needed more quicksort calls (groupCalls) than it has
** records: SequenceError is set and the recursion-level text goes to the
** run's messages, before the failure that the run driver adds. */
void NoteSequenceError(SortJob &job, uint32_t groupCalls);
/* Sort every group and merge the groups into SortedPointers. */
void SortGroups(SortJob &job);
/* Sort entries lo to hi of GroupScratch. */
void QuicksortRange(SortJob &job, int32_t lo, int32_t hi);
/* One selection step of the merge: 1 when the merge is complete. */
int MergeStep(SortJob &job);

/* Read InputFile from its start; pass 0 counts, pass 1 fills the tables. */
[[nodiscard]] ScanResult ScanVariableRecords(SortJob &job, int pass);
/* The same over the size bytes of the whole input at data (a map of it). */
[[nodiscard]] ScanResult ScanVariableRecordsIn(SortJob &job, int pass, const unsigned char *data,
                                               uint64_t size);
/* The scan's step at a delimiter that ends a record. */
void EndVariableRecord(SortJob &job, int pass);

/* The counts field: the value's digits grouped by commas, right-aligned in 11
** characters; a longer grouped number is given whole. */
void FormatCount(uint64_t value, char field[CountFieldSize]);

/* Key title k of the request as a terminated text, for messages and the
** report. */
void JobKeyTitle(const SortJob &job, int k, char title[KeyTitleSize + 1]);

/* A group's line of the report, ended by CR LF and a terminating zero: its
** length without the zero. */
constexpr int GroupLineSize = 128;
size_t FormatGroupLine(const GroupFigures &group, char line[GroupLineSize]);

/* The four report steps; each writes only while StatisticsOn is 1. */
void WriteReportHeader(SortJob &job);
void WriteGroupHeading(SortJob &job);
void WriteGroupLine(SortJob &job);
void WriteReportEnd(SortJob &job, int failed);

#endif
