/*
** The parts of the sort past the budget that its phases share: the sorter's
** state, the sequential writer of run files, the pieces and their tables,
** and the text carried between buffers. Only engine/external_*.cpp include
** it; external_sort.h is the sort's own interface.
*/
#ifndef TOVEL_ENGINE_EXTERNAL_PARTS_H
#define TOVEL_ENGINE_EXTERNAL_PARTS_H

#include "engine/external_sort.h"
#include "engine/key_assembler.h"
#include "engine/line_cut.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace external {

/* Most runs one merge takes, and the budget that each run of a merge asks. */
constexpr uint32_t MaxFanIn = 64;
/* Bytes of a fixed-length record's number in its run entry: enough for
** ExternalRecordLimit, fewer than 8 to keep the runs small: the low bytes of a little-endian
*uint64_t, as this process alone reads them. */
constexpr int RecordNumberBytes = 6;
static_assert(std::endian::native == std::endian::little, "run entries keep low bytes first");
/* Most records of one piece, whole groups: its tables are 32-bit, with room
** to spare for a place past the end, whatever the budget would allow. */
constexpr uint64_t PieceRecordLimit = (uint64_t)INT32_MAX / SortGroupSize * SortGroupSize;
constexpr uint64_t BudgetPerMergedRun = (uint64_t)1 << 20;
/* Sizes of the buffers that files are read and written through. */
constexpr size_t MinBufferBytes = 4096;
constexpr size_t MaxBufferBytes = (size_t)16 << 20;
/* A text buffer is scanned in stretches of at least this size, at most this many. */
constexpr uint64_t MinStretchBytes = 4096;
constexpr int MaxStretches = 64;
/* Writes of at least this many bytes go to a helper thread. */
constexpr size_t AsyncWriteBytes = (size_t)1 << 20;
/* Entries of a run from one mark to the next, at least: doubled until a
** sort's marks stay below MostMarks, so that they take little memory. */
constexpr uint64_t MinMarkInterval = 256;
constexpr uint64_t MostMarks = (uint64_t)1 << 17;
/* Fewest records of one key range of the last merge, and the smallest
** buffer that each of its runs is read through. */
constexpr uint64_t MinSegmentRecords = 2048;
constexpr size_t MinSegmentReaderBytes = (size_t)8 << 10;
/* A merge hands back the pages of what it has read of a run in steps of this size. */
constexpr uint64_t DropBehindBytes = (uint64_t)1 << 20;
/* Records merged between two looks at the cancel flag and the progress. */
constexpr uint64_t MergeCheckInterval = 1 << 16;
/* A piece's tables per record besides its key and its bytes: the ranks, the
** key order, the rank starts, the groups' orders and the radix scratch. */
constexpr uint64_t RankBytesPerRecord = 4 + 4 + 4 + 4 + 24;
/* Text lines: a record's place, length and line end in its piece. */
constexpr uint64_t LineBytesPerRecord = 4 + 2 + 1;
/* Bytes of a text entry between its key and its bytes. */
constexpr size_t LineEntryHeader = 3;

/* A file written in sequence through two buffers: one is filled while a
** helper thread writes the other, so that the copy into the file overlaps
** the work that fills the next buffer. */
struct SequentialWriter {
    int Fd;
    int64_t At;            /* the file offset of the next write, or -1: the descriptor's position */
    unsigned char *Buffer; /* being filled */
    unsigned char *Spare;  /* being written, or free */
    size_t Capacity;       /* of each */
    size_t Fill;
    uint64_t Written;    /* bytes handed to the file so far */
    int Error;           /* errno of the first failed write, 0 while none */
    std::thread Writing; /* the write of Spare, while joinable */
    int WriteError;      /* what that write met */
};

/* An entry of a run noted as the run is written, one every MarkInterval,
** so that the last merge can cut the runs into key ranges without reading
** them: its place in the run, its first byte there, and the output bytes of
** the entries before it. */
struct RunMark {
    uint64_t Entry;
    uint64_t Offset;
    uint64_t Output;
};

/* One sorted run: its bytes in a temporary file, which may hold others. */
struct RunFile {
    int Fd;
    uint64_t Offset;
    uint64_t Bytes;
    uint64_t Records;
    uint64_t OutputBytes; /* what its records take in the output */
    std::vector<RunMark> Marks;
    std::vector<unsigned char> MarkKeys; /* the marked entries' keys, KeyWidth bytes each */
};

/* Notes the marks of a run as its entries are written, in order. */
struct MarkNoter {
    RunFile *Run;
    uint64_t Interval;
    uint64_t Entries;
    uint64_t Offset;
    uint64_t Output;
};

/* The scan of a text file as it stands between two buffers: the state and
** the bytes of the record in progress (zero past them, as the keys read
** beyond a short record). */
struct LineCarry {
    TextLineScan Scan;
    unsigned char Data[LineRecordBufferBytes];
};

/* What one stretch of a buffer holds. */
struct StretchCount {
    uint32_t Records;
    uint64_t Bytes; /* the bytes of the records that end in it */
};

/* What pass 0 found in one stretch. */
struct StretchTally {
    StretchCount Count;
    int32_t Longest;
    int FirstEnd;
    ExternalStatus Result;
};

} // namespace external

/* ---- The sorter ------------------------------------------------------------ */

struct ExternalSorter {
    ExternalSortJob Job;
    /* The job's threads and cancel flag without its progress sink: the work
    ** inside a step tells nobody; the steps themselves say how far they are. */
    EngineWorkers Quiet;
    std::chrono::steady_clock::time_point LastReport;
    bool Lines;
    int32_t KeyWidth;      /* with the record number for text lines */
    int32_t EntryKeyBytes; /* of the key in a run's entry: 0 where it is rebuilt from the record */
    uint64_t Budget;
    uint64_t RecordCount;
    int FirstLineEnd;
    int32_t Longest;
    size_t EntryLimit; /* the largest entry of a run */

    std::vector<external::RunFile> Runs;
    /* The temporary files open: the pieces' runs one after another in the
    ** first, each merge pass's runs in one of its own, so that the runs take
    ** a few descriptors however many there are. */
    std::vector<int> Files;
    int PieceFile;
    uint64_t PieceFileBytes;
    uint32_t FanIn;
    uint32_t PieceRecords;
    uint32_t RunsWritten;
    uint32_t MergesDone;
    uint64_t MarkInterval; /* entries of a run from one mark to the next */
    uint32_t LastSegments; /* key ranges the last merge was cut into (1: none) */

    /* Text lines: what pass 0 counted in each stretch of each buffer, so that
    ** pass 1 need not count again; BufferStretches[b] is the first stretch of
    ** buffer b, and the list ends with the total. */
    bool Counted;
    size_t LineBufferBytes;
    std::vector<external::StretchCount> CountedStretches;
    std::vector<size_t> BufferStretches;
    uint64_t CountedBytes; /* the bytes of all records */
    uint64_t CountedRecords;

    /* The errno behind the first failure of a temporary file, 0 while none. */
    int OsError;
};

namespace external {

/* The records of one piece and the tables that sort it. */
struct Piece {
    uint32_t Capacity;     /* records */
    uint64_t DataCapacity; /* text lines: bytes of records */
    uint32_t Count;
    uint64_t DataFill;
    uint64_t FirstNumber;   /* the record number of the piece's first record */
    unsigned char *Records; /* fixed-length: Capacity records */
    unsigned char *Data;    /* text lines: the records' bytes, one after another */
    uint32_t *DataOffsets;
    uint16_t *Lengths;
    uint8_t *Ends;
    unsigned char *Keys;
    uint32_t *Ranks, *Order, *RankStarts, *GroupOrder;
    void *RankScratch;
    GroupFigures *Groups;
    uint64_t *GroupSteps;
    unsigned char *WriteBuffer;
    size_t WriteCapacity;
};

/* ---- Run files and the sorter (external_runs.cpp) ------------------------ */

/* 0, or the errno of the write that failed. The written bytes are handed
** to the disk at once, so that a memory cap finds clean pages to take back
** instead of waiting for dirty ones. */
int WriteAndHandOn(int fd, const unsigned char *data, size_t count);

bool DiskFull(int error);

/* buffer holds 2 x capacity bytes. */
void BeginWriter(SequentialWriter &w, int fd, unsigned char *buffer, size_t capacity);
/* The same, writing at offset at and on, wherever the descriptor stands. */
void BeginWriterAt(SequentialWriter &w, int fd, unsigned char *buffer, size_t capacity,
                   uint64_t at);

/* Wait for the write in flight, if any. */
void AwaitWrite(SequentialWriter &w);

/* Hand the filled buffer to the file. False once a write has failed. */
bool DrainWriter(SequentialWriter &w);

/* Everything written, the helper done: false when a write failed. */
bool FinishWriter(SequentialWriter &w);

bool Canceled(const ExternalSorter *s);

/* A few times a second at most. */
void Report(ExternalSorter *s, SortPhase phase, uint64_t done, uint64_t total);

size_t ClampBuffer(uint64_t bytes, size_t atLeast);

uint64_t EntryBytesOf(const ExternalSorter *s, const unsigned char *entry);

uint64_t EntryNumber(const ExternalSorter *s, const unsigned char *entry);

/* The entry's key: in the entry, or built from its record into scratch
** (KeyWidth bytes). */
const unsigned char *EntryKey(const ExternalSorter *s, const unsigned char *entry,
                              unsigned char *scratch);

/* The bytes the entry's record takes in the output, its line end included. */
uint64_t OutputBytesOf(const ExternalSorter *s, const unsigned char *entry);

/* Start noting the marks of run, which has none yet. */
void BeginMarks(const ExternalSorter *s, MarkNoter &noter, RunFile &run);
/* The next entry of the run: its key, its bytes in the run and in the output.
** May throw std::bad_alloc. */
void NoteEntry(const ExternalSorter *s, MarkNoter &noter, const unsigned char *key,
               uint64_t entryBytes, uint64_t outputBytes);

ExternalStatus TemporaryStatus(ExternalSorter *s, int error);

/* A new temporary file in the sorter's list, or -1. */
int NewTemporaryFile(ExternalSorter *s);

/* Close the files that no run is in any more: their room on disk is free. */
void CloseUnusedFiles(ExternalSorter *s);

void FreePiece(Piece &p);

bool AllocatePiece(ExternalSorter *s, Piece &p, uint32_t capacity, uint64_t dataCapacity,
                   size_t writeCapacity);

/* Sort the first n records of the piece (whole groups, or all that are left
** of the input) and write them as one run. The group figures go out in group
** order; *lastGroup gets the figures of the piece's last group. */
ExternalStatus SortPieceToRun(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                              GroupFigures *lastGroup);

/* The two halves of SortPieceToRun: the order of the piece's first n
** records, then their run. WritePieceRun touches no state of the sorter but
** its runs and files, so that it may run beside the next piece's reading and
** sorting; it may throw std::bad_alloc. */
ExternalStatus SortPiece(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                         GroupFigures *lastGroup);
ExternalStatus WritePieceRun(ExternalSorter *s, Piece &p, uint32_t n);

/* A piece's run being written on a thread of its own. */
struct RunInFlight {
    std::thread Writing;
    ExternalStatus Status = ExternalStatus::Done;
};
/* Write the piece's run on a helper thread (on this one when none can be
** had); AwaitPieceRun waits for it and says how it ended. */
void StartPieceRun(ExternalSorter *s, Piece &p, uint32_t n, RunInFlight &flight);
ExternalStatus AwaitPieceRun(RunInFlight &flight);

/* The budget's share for the pieces; the rest is for the buffers and what
** the program itself holds. */
uint64_t PieceBudgetOf(const ExternalSorter *s);

/* Room for count bytes (at most the capacity) at the buffer's end, or null
** once a write has failed. */
inline unsigned char *Reserve(SequentialWriter &w, size_t count) {
    if (w.Fill + count > w.Capacity && !DrainWriter(w))
        return nullptr;
    unsigned char *at = w.Buffer + w.Fill;
    w.Fill += count;
    return at;
}

/* The job's key fields, for the key assembler. */
inline KeyFields FieldsOf(const ExternalSortJob &job) {
    KeyFields fields{job.Keys, job.KeyCount, &job.Forms};
    fields.NumberBytes = job.RecordLength < 0 ? 0 : job.NumberBytes;
    return fields;
}

inline uint64_t KeyPrefix(const unsigned char *key, int width) {
    uint64_t prefix = 0;
    const int n = width < 8 ? width : 8;
    for (int j = 0; j < n; j++)
        prefix |= (uint64_t)key[j] << (56 - 8 * j);
    return prefix;
}

/* ---- Reading pieces (external_pieces.cpp) -------------------------------- */

ExternalStatus SortFixedPieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup);

ExternalStatus SortLinePieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup);

/* Pass 0 over one buffer of size bytes at file offset base: the tally of
** each stretch, the carry moved to the buffer's end. */
ExternalStatus CountBuffer(const EngineWorkers &workers, LineCarry &carry, int kind,
                           const unsigned char *data, uint64_t size, uint64_t base, bool eof,
                           StretchTally *tallies, int *stretchCount, uint64_t *cuts);

void BeginCarry(LineCarry &carry, int kind);

} // namespace external

#endif
