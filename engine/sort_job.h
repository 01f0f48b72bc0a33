/*
** The sort engine's public face: RunSort, which runs one sort job from the
** staging record, and the SortJob, the engine's working state for one run.
**
** The engine keeps one fixed-width encoded key per record, sorts indices of
** those keys in groups of 997 by a quicksort, merges the groups, and writes
** the output by reading every record once more from the input at its offset.
** Records are never held together in memory.
*/
#ifndef TOVEL_ENGINE_SORT_JOB_H
#define TOVEL_ENGINE_SORT_JOB_H

#include "common/key_spec.h"
#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "engine/figures.h"
#include "engine/text_lines.h"

#include <cstdint>
#include <cstdio>

/* Records per sort group. */
constexpr uint32_t SortGroupSize = 997;
/* Longest variable-length record, in bytes. */
constexpr int MaxVariableRecord = 512;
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

struct SortJob {
    /* Copies of the job, taken from the staging record at the start of a run. */
    KeySpec Keys[MaxKeys];
    char InputPath[PathBufferSize];
    char OutputPath[PathBufferSize];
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

    int64_t InputLength;
    int16_t LongestRecord;
    uint32_t RecordCount;
    uint32_t GroupCount;
    uint32_t LastGroupSize;
    int32_t KeyWidth;

    /* Per-run tables, sized once from the record count. */
    unsigned char *KeyTable;    /* RecordCount rows of KeyWidth bytes, input order */
    KeyPointer *KeyPointers;    /* entry i is record i; groups are sorted in place */
    KeyPointer *SortedPointers; /* the final order */
    int64_t *RecordOffsets;     /* byte offset of each record in the input */
    int16_t *RecordLengths;     /* variable-length runs: bytes without the delimiter */
    uint16_t *GroupSizes;
    uint16_t *MergeCursors;
    /* The merge's copy of every group's head key, side by side, so that the
    ** scan over the heads reads one small block instead of the whole table. */
    unsigned char *MergeHeads;

    int32_t KeyIndex;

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
    int16_t SequenceError;

    /* Variable-length scan state. */
    TextLineScan LineScan; /* the scan of the pass in progress */
    TextLine Line;         /* the record that ended last */
    uint64_t ScanRecordCount;
    int DelimiterKind; /* the kind this run reads its lines with */
    int FirstLineEnd;  /* the line end of the input's first line (pass 0) */

    /* The counters, the allocation tally and the clock readings are in
    ** Figures (engine/figures.h). */
};

/* The one process-wide job; one run at a time uses it. */
extern SortJob Job;

/* Put the engine's process-wide state back as at start-up: the sequence
** error flag, the progress hook, the thread count and the compare start. */
void ResetEngineState(void);

/* Run one sort job from the staging record. Returns 0 when the output file
** was written, 1 when the run failed (the messages are in ErrorText). The
** caller clears ErrorText first. The program's engine: the fast one. */
int RunSort(void);
/* The same job through the literal engine, the reference that the fast one
** must match byte for byte in its output, messages and report. */
int RunSortLiteral(void);

/* What an engine brings to the one run driver. The driver owns every check,
** message, file and report step, so that both engines share them. */
struct SortEngine {
    /* Size the tables and add them to the tally: 0, 1 keys too long, 2 no memory. */
    int (*AllocateTables)(void);
    /* Build every record's key from the open input: 0, or 1 when the input
    ** no longer holds what was counted. */
    int (*BuildKeys)(void);
    /* Sort the groups, write their report lines, take MergeStartTicks and
    ** find the final order, or set SequenceError. */
    void (*SortGroups)(void);
    /* Write the records in the final order: 0, or 1 with a message. */
    int (*WriteOutput)(void);
    /* Release what AllocateTables and the rest took; safe after a failure. */
    void (*ReleaseTables)(void);
};
extern const SortEngine LiteralEngine;
extern const SortEngine FastEngine;
/* One run with the given engine. */
int RunSortWith(const SortEngine &engine);

/* ---- Pieces of a run, exposed for the tests and for a later engine ----- */

/* Size the per-run tables from RecordCount. 0 ready, 1 keys longer than a
** fixed-length record, 2 an allocation failed. */
int AllocateSortTables(void);
/* The sizing steps alone: GroupCount, LastGroupSize and KeyWidth (without the
** variable-length suffix); 1 when the keys are too long, else 0. */
int SizeSortTables(void);
/* What the tables add to AllocatedMemory, by the fixed formula; after
** SizeSortTables. */
uint64_t SortTablesTally(void);
/* The fixed-length key pass over the open input; 0, or 1 when it ran short. */
int BuildFixedKeys(void);
/* Copy every record in the order of SortedPointers, each read again from the
** input at its offset; 0, or 1 with a message. */
int WriteSortedOutput(void);
/* Release the tables; each reference is cleared. */
void ReleaseSortTables(void);

/* Encode the record in RecordBuffer into KeyTable row KeyIndex, then advance
** KeyIndex. Fixed-length records. */
void EncodeFixedKey(void);
/* The same for the variable-length record in progress, with its suffix. */
void EncodeVariableKey(void);

/* Sort every group and merge the groups into SortedPointers. */
void SortGroups(void);
/* Sort entries lo to hi of GroupScratch. */
void QuicksortRange(int32_t lo, int32_t hi);
/* One selection step of the merge: 1 when the merge is complete. */
int MergeStep(void);

/* Read InputFile from its start; pass 0 counts, pass 1 fills the tables.
** 0 well formed, 1 delimiter error, 2 a record longer than 512 bytes. */
int ScanVariableRecords(int pass);
/* The same over the size bytes of the whole input at data (a map of it). */
int ScanVariableRecordsIn(int pass, const unsigned char *data, uint64_t size);
/* The scan's step at a delimiter that ends a record. */
void EndVariableRecord(int pass);

/* The counts field: the value's digits grouped by commas, right-aligned in 11
** characters; a longer grouped number is given whole. */
void FormatCount(uint64_t value, char field[CountFieldSize]);

/* Key title k of the staging record as a terminated text, for messages and
** the report. */
void StagedKeyTitle(int k, char title[KeyTitleSize + 1]);

/* The four report steps; each writes only while StatisticsOn is 1. */
void WriteReportHeader(void);
void WriteGroupHeading(void);
void WriteGroupLine(void);
void WriteReportEnd(int failed);

#endif
