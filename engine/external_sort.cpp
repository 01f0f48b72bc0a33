/*
** The sort of an input larger than its memory budget: pieces read in
** sequence, sorted runs in unnamed temporary files, and their merge (see
** external_sort.h).
**
** The runs of the pieces lie one after another in one temporary file, those
** of each merge pass in another. A run holds one entry per record, in the
** run's order:
**   fixed-length records: the encoded key, the record number (4 bytes, host
**     order), the record;
**   text lines: the encoded key (its last 4 bytes are the record number,
**     most significant first), the record's length (2 bytes, host order),
**     its line end (1 byte), its bytes.
** Runs hold consecutive groups, and a merge takes consecutive runs, so equal
** keys stand in group order when the lower run wins every tie.
*/
#include "engine/external_sort.h"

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
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/* Most runs one merge takes, and the budget that each run of a merge asks. */
constexpr uint32_t MaxFanIn = 64;
constexpr uint64_t BudgetPerMergedRun = (uint64_t)1 << 20;
/* Sizes of the buffers that files are read and written through. */
constexpr size_t MinBufferBytes = 4096;
constexpr size_t MaxBufferBytes = (size_t)16 << 20;
/* A text buffer is scanned in stretches of at least this size, at most this many. */
constexpr uint64_t MinStretchBytes = 4096;
constexpr int MaxStretches = 64;
/* Writes of at least this many bytes go to a helper thread. */
constexpr size_t AsyncWriteBytes = (size_t)1 << 20;
/* Records merged between two looks at the cancel flag and the progress. */
constexpr uint64_t MergeCheckInterval = 1 << 16;
/* A piece's tables per record besides its key and its bytes: the ranks, the
** key order, the rank starts, the groups' orders and the radix scratch. */
constexpr uint64_t RankBytesPerRecord = 4 + 4 + 4 + 4 + 24;
/* Text lines: a record's place, length and line end in its piece. */
constexpr uint64_t LineBytesPerRecord = 4 + 2 + 1;
/* Bytes of a text entry between its key and its bytes. */
constexpr size_t LineEntryHeader = 3;

/* ---- Files ------------------------------------------------------------- */

/* 0, or the errno of the write that failed. The written bytes are handed
** to the disk at once, so that a memory cap finds clean pages to take back
** instead of waiting for dirty ones. */
int WriteAndHandOn(int fd, const unsigned char *data, size_t count) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    int error = WriteAll(fd, data, count);
    if (error == 0 && start >= 0)
        sync_file_range(fd, start, (off_t)count, SYNC_FILE_RANGE_WRITE);
    return error;
}

bool DiskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

/* A file written in sequence through two buffers: one is filled while a
** helper thread writes the other, so that the copy into the file overlaps
** the work that fills the next buffer. */
struct SequentialWriter {
    int Fd;
    unsigned char *Buffer; /* being filled */
    unsigned char *Spare;  /* being written, or free */
    size_t Capacity;       /* of each */
    size_t Fill;
    uint64_t Written;      /* bytes handed to the file so far */
    int Error;             /* errno of the first failed write, 0 while none */
    std::thread Writing;   /* the write of Spare, while joinable */
    int WriteError;        /* what that write met */
};

/* buffer holds 2 x capacity bytes. */
void BeginWriter(SequentialWriter &w, int fd, unsigned char *buffer, size_t capacity) {
    w.Fd = fd;
    w.Buffer = buffer;
    w.Spare = buffer + capacity;
    w.Capacity = capacity;
    w.Fill = 0;
    w.Written = 0;
    w.Error = 0;
    w.WriteError = 0;
}

/* Wait for the write in flight, if any. */
void AwaitWrite(SequentialWriter &w) {
    if (w.Writing.joinable())
        w.Writing.join();
    if (w.WriteError != 0 && w.Error == 0)
        w.Error = w.WriteError;
}

/* Hand the filled buffer to the file. False once a write has failed. */
bool DrainWriter(SequentialWriter &w) {
    AwaitWrite(w);
    if (w.Error != 0 || w.Fill == 0) {
        w.Fill = 0;
        return w.Error == 0;
    }
    std::swap(w.Buffer, w.Spare);
    const unsigned char *data = w.Spare;
    const size_t count = w.Fill;
    w.Fill = 0;
    w.Written += count;
    /* A small buffer is written at once: a thread of its own would cost more
    ** than it saves. */
    if (count < AsyncWriteBytes) {
        w.Error = WriteAndHandOn(w.Fd, data, count);
        return w.Error == 0;
    }
    try {
        w.Writing = std::thread([&w, data, count] { w.WriteError = WriteAndHandOn(w.Fd, data, count); });
    } catch (...) {
        /* No thread to be had: the write on this one. */
        w.WriteError = WriteAndHandOn(w.Fd, data, count);
    }
    return true;
}

/* Everything written, the helper done: false when a write failed. */
bool FinishWriter(SequentialWriter &w) {
    DrainWriter(w);
    AwaitWrite(w);
    return w.Error == 0;
}

/* Room for count bytes (at most the capacity) at the buffer's end, or null
** once a write has failed. */
inline unsigned char *Reserve(SequentialWriter &w, size_t count) {
    if (w.Fill + count > w.Capacity && !DrainWriter(w))
        return nullptr;
    unsigned char *at = w.Buffer + w.Fill;
    w.Fill += count;
    return at;
}

/* One sorted run: its bytes in a temporary file, which may hold others. */
struct RunFile {
    int Fd;
    uint64_t Offset;
    uint64_t Bytes;
    uint64_t Records;
};

/* ---- Keys --------------------------------------------------------------- */

/* The job's key fields, for the key assembler. */
inline KeyFields FieldsOf(const ExternalSortJob &job) {
    return KeyFields{job.Keys, job.KeyCount};
}

inline uint64_t KeyPrefix(const unsigned char *key, int width) {
    uint64_t prefix = 0;
    const int n = width < 8 ? width : 8;
    for (int j = 0; j < n; j++)
        prefix |= (uint64_t)key[j] << (56 - 8 * j);
    return prefix;
}

/* ---- Text lines in stretches ---------------------------------------------- */

/* The scan of a text file as it stands between two buffers: the state and
** the bytes of the record in progress (zero past them, as the keys read
** beyond a short record). */
struct LineCarry {
    TextLineScan Scan;
    unsigned char Data[LineRecordBufferBytes];
};

void BeginCarry(LineCarry &carry, int kind) {
    memset(carry.Data, 0, sizeof carry.Data);
    BeginTextLines(&carry.Scan, kind, carry.Data);
}

/* What one stretch of a buffer holds. */
struct StretchCount {
    uint32_t Records;
    uint64_t Bytes; /* the bytes of the records that end in it */
};

/* The external sort's word for how the scan of a stretch ended. */
int StatusOfScan(LineCutResult result) {
    switch (result) {
    case LineCutResult::DelimiterError:
        return ExternalDelimiterError;
    case LineCutResult::LineTooLong:
        return ExternalLineTooLong;
    case LineCutResult::Done:
        break;
    }
    return ExternalDone;
}

/* The scan state that stretch i of a buffer starts from: the carry for the
** first, a fresh scan at its first byte for the others. */
void StretchStart(const LineCarry &carry, int kind, int stretch, uint64_t offset, LineCarry &state) {
    if (stretch == 0) {
        state = carry;
    } else {
        BeginCarry(state, kind);
        state.Scan.Offset = (int64_t)offset;
    }
    state.Scan.Data = state.Data;
}

/* What pass 0 found in one stretch. */
struct StretchTally {
    StretchCount Count;
    int32_t Longest;
    int FirstEnd;
    int Result;
};

/* Pass 0 over one buffer of size bytes at file offset base: the tally of
** each stretch, the carry moved to the buffer's end. */
int CountBuffer(const EngineWorkers &workers, LineCarry &carry, int kind,
                const unsigned char *data, uint64_t size, uint64_t base, bool eof,
                StretchTally *tallies, int *stretchCount, uint64_t *cuts) {
    const int n = CutStretches(data, size, kind, MinStretchBytes, MaxStretches, cuts);
    *stretchCount = n;
    LineCarry last;
    bool whole = ParallelChunks(workers, (uint64_t)n, SortPhase::Reading, [&](uint64_t s, int) {
        LineCarry state;
        StretchStart(carry, kind, (int)s, base + cuts[s], state);
        StretchTally tally = {{0, 0}, 0, LineEndNone, 0};
        auto ended = [&](const TextLine &line, const unsigned char *) {
            tally.Count.Records++;
            tally.Count.Bytes += (uint64_t)line.Length;
            if (line.Length > tally.Longest)
                tally.Longest = line.Length;
        };
        tally.Result = StatusOfScan(ScanLineStretch(state.Scan, data, cuts[s], cuts[s + 1],
                                                    eof && (int)s == n - 1, ended, false));
        tally.FirstEnd = state.Scan.FirstEnd;
        tallies[s] = tally;
        if ((int)s == n - 1)
            last = state;
    });
    if (!whole)
        return ExternalCanceled;
    for (int s = 0; s < n; s++)
        if (tallies[s].Result != ExternalDone)
            return tallies[s].Result;
    carry = last;
    carry.Scan.Data = carry.Data;
    return ExternalDone;
}

/* ---- The merge's loser tree ------------------------------------------------ */

/* One run being read in a merge: its file, a buffer and the entry at its head. */
struct RunReader {
    int Fd;
    uint64_t Offset; /* the next byte of the file to read */
    uint64_t End;
    unsigned char *Buffer;
    size_t Capacity;
    size_t Begin; /* the head entry's first byte in Buffer */
    size_t Fill;
    const unsigned char *Head;
    size_t HeadSize;
    uint64_t Prefix; /* the head key's first eight bytes */
    bool Done;
};

} // namespace

/* ---- The sorter ------------------------------------------------------------ */

struct ExternalSorter {
    ExternalSortJob Job;
    /* The job's threads and cancel flag without its progress sink: the work
    ** inside a step tells nobody; the steps themselves say how far they are. */
    EngineWorkers Quiet;
    std::chrono::steady_clock::time_point LastReport;
    bool Lines;
    int32_t KeyWidth; /* with the record number for text lines */
    uint64_t Budget;
    uint32_t RecordCount;
    int FirstLineEnd;
    int32_t Longest;
    size_t EntryLimit; /* the largest entry of a run */

    std::vector<RunFile> Runs;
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

    /* Text lines: what pass 0 counted in each stretch of each buffer, so that
    ** pass 1 need not count again; BufferStretches[b] is the first stretch of
    ** buffer b, and the list ends with the total. */
    bool Counted;
    size_t LineBufferBytes;
    std::vector<StretchCount> CountedStretches;
    std::vector<size_t> BufferStretches;
    uint64_t CountedBytes; /* the bytes of all records */
    uint64_t CountedRecords;

    /* The errno behind the first failure of a temporary file, 0 while none. */
    int OsError;
};

namespace {

bool Canceled(const ExternalSorter *s) {
    return WorkCanceled(s->Job.Workers);
}

/* A few times a second at most. */
void Report(ExternalSorter *s, SortPhase phase, uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - s->LastReport < std::chrono::milliseconds(250))
        return;
    s->LastReport = now;
    ReportWork(s->Job.Workers, phase, done, total);
}

size_t ClampBuffer(uint64_t bytes, size_t atLeast) {
    uint64_t b = std::min<uint64_t>(std::max<uint64_t>(bytes, MinBufferBytes), MaxBufferBytes);
    return (size_t)std::max<uint64_t>(b, atLeast);
}

uint64_t EntryBytesOf(const ExternalSorter *s, const unsigned char *entry) {
    if (!s->Lines)
        return (uint64_t)s->KeyWidth + 4 + (uint64_t)s->Job.RecordLength;
    uint16_t length;
    memcpy(&length, entry + s->KeyWidth, 2);
    return (uint64_t)s->KeyWidth + LineEntryHeader + length;
}

uint32_t EntryNumber(const ExternalSorter *s, const unsigned char *entry) {
    if (!s->Lines) {
        uint32_t number;
        memcpy(&number, entry + s->KeyWidth, 4);
        return number;
    }
    const unsigned char *n = entry + s->KeyWidth - VariableKeySuffix;
    return (uint32_t)n[0] << 24 | (uint32_t)n[1] << 16 | (uint32_t)n[2] << 8 | (uint32_t)n[3];
}

int TemporaryStatus(ExternalSorter *s, int error) {
    if (s->OsError == 0)
        s->OsError = error;
    return DiskFull(error) ? ExternalTemporaryFull : ExternalTemporaryFailed;
}

/* A new temporary file in the sorter's list, or -1. */
int NewTemporaryFile(ExternalSorter *s) {
    const int fd = OpenScratchFile(s->Job.TemporaryDirectory.c_str());
    if (fd < 0) {
        if (s->OsError == 0)
            s->OsError = errno;
        return -1;
    }
    try {
        s->Files.push_back(fd);
    } catch (...) {
        close(fd);
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

/* Close the files that no run is in any more: their room on disk is free. */
void CloseUnusedFiles(ExternalSorter *s) {
    std::vector<int> kept;
    for (int fd : s->Files) {
        bool used = false;
        for (const RunFile &run : s->Runs)
            used = used || run.Fd == fd;
        if (used)
            kept.push_back(fd);
        else
            close(fd);
    }
    s->Files = kept;
    if (s->PieceFile >= 0 && std::find(kept.begin(), kept.end(), s->PieceFile) == kept.end())
        s->PieceFile = -1;
}

/* ---- Pieces ------------------------------------------------------------------ */

/* The records of one piece and the tables that sort it. */
struct Piece {
    uint32_t Capacity;     /* records */
    uint64_t DataCapacity; /* text lines: bytes of records */
    uint32_t Count;
    uint64_t DataFill;
    uint32_t FirstNumber; /* the record number of the piece's first record */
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

void FreePiece(Piece &p) {
    free(p.Records);
    free(p.Data);
    free(p.DataOffsets);
    free(p.Lengths);
    free(p.Ends);
    free(p.Keys);
    free(p.Ranks);
    free(p.Order);
    free(p.RankStarts);
    free(p.GroupOrder);
    free(p.RankScratch);
    free(p.Groups);
    free(p.GroupSteps);
    free(p.WriteBuffer);
    memset(&p, 0, sizeof p);
}

bool AllocatePiece(ExternalSorter *s, Piece &p, uint32_t capacity, uint64_t dataCapacity,
                   size_t writeCapacity) {
    memset(&p, 0, sizeof p);
    p.Capacity = capacity;
    p.DataCapacity = dataCapacity;
    p.WriteCapacity = writeCapacity;
    const size_t n = capacity;
    const size_t groups = (n + SortGroupSize - 1) / SortGroupSize;
    if (s->Lines) {
        p.Data = (unsigned char *)EngineAllocate((size_t)dataCapacity, 1);
        p.DataOffsets = (uint32_t *)EngineAllocate(n, sizeof(uint32_t));
        p.Lengths = (uint16_t *)EngineAllocate(n, sizeof(uint16_t));
        p.Ends = (uint8_t *)EngineAllocate(n, 1);
        if (!p.Data || !p.DataOffsets || !p.Lengths || !p.Ends)
            return false;
    } else {
        p.Records = (unsigned char *)EngineAllocate(n, (size_t)s->Job.RecordLength);
        if (!p.Records)
            return false;
    }
    p.Keys = (unsigned char *)EngineAllocate(n, (size_t)s->KeyWidth);
    p.Ranks = (uint32_t *)EngineAllocate(n, sizeof(uint32_t));
    p.Order = (uint32_t *)EngineAllocate(n, sizeof(uint32_t));
    p.RankStarts = (uint32_t *)EngineAllocate(n + 1, sizeof(uint32_t));
    p.GroupOrder = (uint32_t *)EngineAllocate(n, sizeof(uint32_t));
    p.RankScratch = EngineAllocate(RankScratchBytes(capacity), 1);
    p.Groups = (GroupFigures *)EngineAllocate(groups, sizeof(GroupFigures));
    p.GroupSteps = (uint64_t *)EngineAllocate(groups, sizeof(uint64_t));
    p.WriteBuffer = (unsigned char *)EngineAllocate(writeCapacity, 2);
    return p.Keys && p.Ranks && p.Order && p.RankStarts && p.GroupOrder && p.RankScratch &&
           p.Groups && p.GroupSteps && p.WriteBuffer;
}

/* Sort the first n records of the piece (whole groups, or all that are left
** of the input) and write them as one run. The group figures go out in group
** order; *lastGroup gets the figures of the piece's last group. */
int SortPieceToRun(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                   GroupFigures *lastGroup) {
    const int width = s->KeyWidth;
    const uint64_t distinct =
        RankKeys(s->Quiet, p.Keys, n, width, (size_t)width, p.Order, p.Ranks, p.RankStarts, p.RankScratch);
    if (Canceled(s))
        return ExternalCanceled;
    const uint32_t groups = (n + SortGroupSize - 1) / SortGroupSize;
    bool whole = ParallelChunks(s->Quiet, groups, SortPhase::Sorting, [&](uint64_t g, int) {
        const uint32_t first = (uint32_t)g * SortGroupSize;
        const uint32_t size = std::min<uint32_t>(SortGroupSize, n - first);
        uint32_t local[SortGroupSize];
        p.GroupSteps[g] = QuicksortGroupRanks(p.Ranks + first, size, local, p.Groups[g]);
        for (uint32_t j = 0; j < size; j++)
            p.GroupOrder[first + j] = first + local[j];
    });
    if (!whole)
        return ExternalCanceled;
    for (uint32_t g = 0; g < groups; g++) {
        *sortCompares += p.GroupSteps[g];
        if (s->Job.GroupSorted != nullptr)
            s->Job.GroupSorted(s->Job.Context, p.Groups[g]);
    }
    *lastGroup = p.Groups[groups - 1];

    /* Keys in order and equal keys in record order: each run of equal keys
    ** is put in the order of the places that their groups' quicksorts gave.
    ** The ranks are done with; their room takes every record's place. */
    if (distinct < n) {
        uint32_t *placeOf = p.Ranks;
        whole = ParallelChunks(s->Quiet, groups, SortPhase::Sorting, [&](uint64_t g, int) {
            const uint32_t first = (uint32_t)g * SortGroupSize;
            const uint32_t size = std::min<uint32_t>(SortGroupSize, n - first);
            for (uint32_t at = first; at < first + size; at++)
                placeOf[p.GroupOrder[at]] = at;
        });
        const uint64_t ranksPerChunk = 1 << 14;
        whole = whole && ParallelChunks(s->Quiet, (distinct + ranksPerChunk - 1) / ranksPerChunk, SortPhase::Sorting,
                       [&](uint64_t chunk, int) {
                           uint64_t last = std::min(distinct, (chunk + 1) * ranksPerChunk);
                           for (uint64_t r = chunk * ranksPerChunk; r < last; r++) {
                               uint32_t *run = p.Order + p.RankStarts[r];
                               uint32_t *end = p.Order + p.RankStarts[r + 1];
                               auto byPlace = [placeOf](uint32_t a, uint32_t b) {
                                   return placeOf[a] < placeOf[b];
                               };
                               if (end - run > 1 && !std::is_sorted(run, end, byPlace))
                                   std::sort(run, end, byPlace);
                           }
                       });
        if (!whole)
            return ExternalCanceled;
    }

    if (s->PieceFile < 0) {
        s->PieceFile = NewTemporaryFile(s);
        if (s->PieceFile < 0)
            return ExternalTemporaryFailed;
        s->PieceFileBytes = 0;
    }
    const int fd = s->PieceFile;
    SequentialWriter w;
    BeginWriter(w, fd, p.WriteBuffer, p.WriteCapacity);
    const size_t length = s->Lines ? 0 : (size_t)s->Job.RecordLength;
    const size_t fixedEntry = (size_t)width + 4 + length;
    auto entryBytes = [&](uint32_t r) {
        return s->Lines ? (size_t)width + LineEntryHeader + p.Lengths[r] : fixedEntry;
    };
    auto copyEntry = [&](uint32_t r, unsigned char *entry) {
        memcpy(entry, p.Keys + (size_t)r * (size_t)width, (size_t)width);
        if (s->Lines) {
            const uint16_t bytes = p.Lengths[r];
            memcpy(entry + width, &bytes, 2);
            entry[width + 2] = p.Ends[r];
            memcpy(entry + width + LineEntryHeader, p.Data + p.DataOffsets[r], bytes);
        } else {
            const uint32_t number = p.FirstNumber + r;
            memcpy(entry + width, &number, 4);
            memcpy(entry + width + 4, p.Records + (size_t)r * length, length);
        }
    };
    /* Round by round, the entries that fit the buffer are gathered on all
    ** threads, each a stretch of them, while the buffer before is written. */
    constexpr uint32_t PerChunk = 2048;
    std::vector<size_t> chunkStarts;
    uint32_t at = 0;
    while (at < n) {
        const size_t room = w.Capacity - w.Fill;
        chunkStarts.clear();
        size_t used = 0;
        uint32_t end = at;
        for (; end < n; end++) {
            const size_t bytes = entryBytes(p.Order[end]);
            if (used + bytes > room)
                break;
            if ((end - at) % PerChunk == 0)
                chunkStarts.push_back(used);
            used += bytes;
        }
        unsigned char *base = w.Buffer + w.Fill;
        const uint32_t from = at;
        whole = ParallelChunks(s->Quiet, chunkStarts.size(), SortPhase::Sorting, [&](uint64_t chunk, int) {
            unsigned char *to = base + chunkStarts[chunk];
            const uint32_t last = std::min<uint32_t>(end, from + (uint32_t)(chunk + 1) * PerChunk);
            for (uint32_t i = from + (uint32_t)chunk * PerChunk; i < last; i++) {
                const uint32_t r = p.Order[i];
                copyEntry(r, to);
                to += entryBytes(r);
            }
        });
        if (!whole) {
            FinishWriter(w);
            return ExternalCanceled;
        }
        w.Fill += used;
        at = end;
        if (at < n && !DrainWriter(w))
            break;
    }
    if (!FinishWriter(w))
        return TemporaryStatus(s, w.Error);
    s->Runs.push_back(RunFile{fd, s->PieceFileBytes, w.Written, n});
    s->PieceFileBytes += w.Written;
    s->RunsWritten++;
    return ExternalDone;
}

/* The budget's share for the pieces; the rest is for the buffers and what
** the program itself holds. */
uint64_t PieceBudgetOf(const ExternalSorter *s) {
    return s->Budget / 4 * 3;
}

int SortFixedPieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    const size_t length = (size_t)s->Job.RecordLength;
    const uint64_t entry = (uint64_t)s->KeyWidth + 4 + length;
    const size_t writeCapacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * entry);
    const uint64_t perRecord = length + (uint64_t)s->KeyWidth + RankBytesPerRecord;
    const uint64_t room = PieceBudgetOf(s) > writeCapacity ? PieceBudgetOf(s) - writeCapacity : 0;
    uint64_t groups = room / perRecord / SortGroupSize;
    const uint64_t allGroups = (s->RecordCount + SortGroupSize - 1) / SortGroupSize;
    groups = std::max<uint64_t>(1, std::min(groups, allGroups));
    const uint32_t capacity =
        (uint32_t)std::min<uint64_t>(groups * SortGroupSize, s->RecordCount);
    s->PieceRecords = capacity;

    Piece p;
    if (!AllocatePiece(s, p, capacity, 0, writeCapacity)) {
        FreePiece(p);
        return ExternalNoMemory;
    }
    const uint64_t total = s->RecordCount;
    int status = ExternalDone;
    for (uint64_t first = 0; first < total && status == ExternalDone; first += capacity) {
        if (Canceled(s)) {
            status = ExternalCanceled;
            break;
        }
        const uint32_t n = (uint32_t)std::min<uint64_t>(capacity, total - first);
        const size_t bytes = (size_t)n * length;
        if (ReadAllAt(s->Job.InputFd, p.Records, bytes, first * length) != 0) {
            status = ExternalReadFailed;
            break;
        }
        Report(s, SortPhase::Reading, first + n, total);
        const uint64_t perChunk = 1 << 14;
        bool whole = ParallelChunks(s->Quiet, (n + perChunk - 1) / perChunk, SortPhase::Reading, [&](uint64_t chunk, int) {
            uint64_t end = std::min<uint64_t>((chunk + 1) * perChunk, n);
            for (uint64_t i = chunk * perChunk; i < end; i++)
                AssembleRecordKey(FieldsOf(s->Job), p.Records + i * length, p.Keys + i * (size_t)s->KeyWidth);
        });
        if (!whole) {
            status = ExternalCanceled;
            break;
        }
        p.FirstNumber = (uint32_t)first;
        status = SortPieceToRun(s, p, n, sortCompares, lastGroup);
    }
    FreePiece(p);
    return status;
}

/* Move the records after the first n of a text piece to its front. */
void KeepLineTail(ExternalSorter *s, Piece &p, uint32_t n) {
    const uint32_t rest = p.Count - n;
    if (rest > 0) {
        const uint64_t from = p.DataOffsets[n];
        memmove(p.Keys, p.Keys + (size_t)n * (size_t)s->KeyWidth, (size_t)rest * (size_t)s->KeyWidth);
        memmove(p.Data, p.Data + from, (size_t)(p.DataFill - from));
        for (uint32_t i = 0; i < rest; i++) {
            p.DataOffsets[i] = p.DataOffsets[n + i] - (uint32_t)from;
            p.Lengths[i] = p.Lengths[n + i];
            p.Ends[i] = p.Ends[n + i];
        }
        p.DataFill -= from;
    } else {
        p.DataFill = 0;
    }
    p.Count = rest;
    p.FirstNumber += n;
}

int SortLinePieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    const int kind = s->Job.DelimiterKind;
    const int width = s->KeyWidth;
    const uint64_t longest = (uint64_t)std::max<int32_t>(s->Longest, 1);
    const size_t bufferBytes = s->LineBufferBytes;
    const size_t writeCapacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * s->EntryLimit);
    /* The tables after the read and write buffers; the bytes of the records
    ** take their share by the average record, with room to spare. */
    const uint64_t budget = PieceBudgetOf(s);
    const uint64_t room =
        budget > bufferBytes + writeCapacity ? budget - bufferBytes - writeCapacity : 0;
    const uint64_t records = std::max<uint64_t>(s->CountedRecords, s->RecordCount);
    const uint64_t average = s->Counted && records > 0 ? s->CountedBytes / records + 1 : longest;
    const uint64_t perRecord = (uint64_t)width + LineBytesPerRecord + RankBytesPerRecord;
    uint64_t capacity = room * 4 / 5 / (perRecord + average);
    uint64_t dataCapacity = room > capacity * perRecord ? room - capacity * perRecord : 0;
    /* Whatever the budget: the tail of a group, and one buffer's records
    ** (at least two bytes each, a line end included, besides the one carried
    ** in) beside it. */
    capacity = std::max<uint64_t>(capacity, SortGroupSize + bufferBytes / 2 + 2);
    capacity = std::min<uint64_t>(capacity, (uint64_t)s->RecordCount + SortGroupSize);
    dataCapacity = std::max<uint64_t>(dataCapacity, (SortGroupSize - 1) * longest + bufferBytes + longest);
    dataCapacity = std::min<uint64_t>(dataCapacity, (uint64_t)UINT32_MAX - bufferBytes);
    s->PieceRecords = (uint32_t)capacity;

    Piece p;
    unsigned char *buffer = (unsigned char *)EngineAllocate(bufferBytes, 1);
    if (buffer == nullptr || !AllocatePiece(s, p, (uint32_t)capacity, dataCapacity, writeCapacity)) {
        free(buffer);
        FreePiece(p);
        return ExternalNoMemory;
    }
    struct stat info;
    const uint64_t size =
        fstat(s->Job.InputFd, &info) == 0 ? (uint64_t)info.st_size : s->Job.InputLength;

    LineCarry *carry = new (std::nothrow) LineCarry;
    if (carry == nullptr) {
        free(buffer);
        FreePiece(p);
        return ExternalNoMemory;
    }
    BeginCarry(*carry, kind);
    p.Count = 0;
    p.DataFill = 0;
    p.FirstNumber = 0;
    uint64_t numbered = 0; /* records found so far */
    int status = ExternalDone;
    uint64_t cuts[MaxStretches + 1];
    StretchTally tallies[MaxStretches];
    StretchCount counts[MaxStretches];
    size_t bufferIndex = 0;
    for (uint64_t base = 0; base < size && status == ExternalDone; base += bufferBytes, bufferIndex++) {
        if (Canceled(s)) {
            status = ExternalCanceled;
            break;
        }
        const size_t got = (size_t)std::min<uint64_t>(bufferBytes, size - base);
        if (ReadAllAt(s->Job.InputFd, buffer, got, base) != 0) {
            status = ExternalReadFailed;
            break;
        }
        const bool eof = base + got == size;
        int stretches;
        if (s->Counted) {
            stretches = CutStretches(buffer, got, kind, MinStretchBytes, MaxStretches, cuts);
            if (bufferIndex + 1 >= s->BufferStretches.size() ||
                s->BufferStretches[bufferIndex + 1] - s->BufferStretches[bufferIndex] !=
                    (size_t)stretches) {
                status = ExternalReadFailed; /* not the bytes that pass 0 read */
                break;
            }
            for (int c = 0; c < stretches; c++)
                counts[c] = s->CountedStretches[s->BufferStretches[bufferIndex] + (size_t)c];
        } else {
            LineCarry copy = *carry;
            copy.Scan.Data = copy.Data;
            status = CountBuffer(s->Quiet, copy, kind, buffer, got, base, eof, tallies, &stretches, cuts);
            if (status != ExternalDone) {
                /* Pass 0 read these bytes without an error. */
                if (status != ExternalCanceled)
                    status = ExternalReadFailed;
                break;
            }
            for (int c = 0; c < stretches; c++)
                counts[c] = tallies[c].Count;
        }
        uint64_t bufferRecords = 0, bufferData = 0;
        uint32_t firstRecord[MaxStretches];
        uint64_t firstData[MaxStretches];
        for (int c = 0; c < stretches; c++) {
            firstRecord[c] = (uint32_t)bufferRecords;
            firstData[c] = bufferData;
            bufferRecords += counts[c].Records;
            bufferData += counts[c].Bytes;
        }
        if (numbered + bufferRecords > s->RecordCount) {
            status = ExternalReadFailed;
            break;
        }
        /* No room for this buffer: the whole groups go out as a run first. */
        if (p.Count + bufferRecords > p.Capacity || p.DataFill + bufferData > p.DataCapacity) {
            const uint32_t whole = p.Count / SortGroupSize * SortGroupSize;
            if (whole == 0) {
                status = ExternalNoMemory; /* cannot be: the floors above leave room */
                break;
            }
            status = SortPieceToRun(s, p, whole, sortCompares, lastGroup);
            if (status != ExternalDone)
                break;
            KeepLineTail(s, p, whole);
            if (p.Count + bufferRecords > p.Capacity || p.DataFill + bufferData > p.DataCapacity) {
                status = ExternalNoMemory;
                break;
            }
        }

        /* Every stretch stores its records at the places the counts give. */
        /* Set by any worker whose stretch is not what pass 0 counted. */
        std::atomic<bool> mismatch{false};
        LineCarry last;
        const uint32_t pieceCount = p.Count;
        const uint64_t pieceData = p.DataFill;
        bool whole = ParallelChunks(s->Quiet, (uint64_t)stretches, SortPhase::Reading, [&](uint64_t c, int) {
            LineCarry state;
            StretchStart(*carry, kind, (int)c, base + cuts[c], state);
            uint32_t stored = 0;
            uint64_t bytes = 0;
            const uint32_t expected = counts[c].Records;
            const uint64_t expectedBytes = counts[c].Bytes;
            bool wrong = false;
            auto ended = [&](const TextLine &line, const unsigned char *data) {
                if (stored >= expected || bytes + (uint64_t)line.Length > expectedBytes) {
                    wrong = true;
                    return;
                }
                const uint32_t i = pieceCount + firstRecord[c] + stored;
                const uint64_t at = pieceData + firstData[c] + bytes;
                p.DataOffsets[i] = (uint32_t)at;
                p.Lengths[i] = (uint16_t)line.Length;
                p.Ends[i] = (uint8_t)line.End;
                memcpy(p.Data + at, data, (size_t)line.Length);
                AssembleLineKey(FieldsOf(s->Job), data, (uint32_t)(numbered + firstRecord[c] + stored),
                                    p.Keys + (size_t)i * (size_t)width);
                stored++;
                bytes += (uint64_t)line.Length;
            };
            LineCutResult result = ScanLineStretch(state.Scan, buffer, cuts[c], cuts[c + 1],
                                                   eof && (int)c == stretches - 1, ended, true);
            if (result != LineCutResult::Done || wrong || stored != expected || bytes != expectedBytes)
                mismatch.store(true, std::memory_order_relaxed);
            if ((int)c == stretches - 1)
                last = state;
        });
        if (!whole) {
            status = ExternalCanceled;
            break;
        }
        if (mismatch.load()) {
            status = ExternalReadFailed;
            break;
        }
        *carry = last;
        carry->Scan.Data = carry->Data;
        p.Count += (uint32_t)bufferRecords;
        p.DataFill += bufferData;
        numbered += bufferRecords;
        Report(s, SortPhase::Reading, base + got, size);
    }
    if (status == ExternalDone && numbered != s->RecordCount)
        status = ExternalReadFailed;
    if (status == ExternalDone && p.Count > 0) {
        const uint32_t n = p.Count;
        status = SortPieceToRun(s, p, n, sortCompares, lastGroup);
    }
    delete carry;
    free(buffer);
    FreePiece(p);
    return status;
}

/* ---- Merging -------------------------------------------------------------- */

/* Make the reader's head the next entry of its run, or mark it done. False
** when the run cannot be read. */
bool LoadHead(const ExternalSorter *s, RunReader &r) {
    const size_t headerBytes = (size_t)s->KeyWidth + (s->Lines ? LineEntryHeader : 4);
    for (int attempt = 0; attempt < 2; attempt++) {
        size_t available = r.Fill - r.Begin;
        if (available >= headerBytes) {
            const size_t size = (size_t)EntryBytesOf(s, r.Buffer + r.Begin);
            if (available >= size) {
                r.Head = r.Buffer + r.Begin;
                r.HeadSize = size;
                r.Prefix = KeyPrefix(r.Head, s->KeyWidth);
                return true;
            }
        }
        if (available == 0 && r.Offset >= r.End) {
            r.Done = true;
            return true;
        }
        /* Refill: what is left to the front, then as much as fits. */
        memmove(r.Buffer, r.Buffer + r.Begin, available);
        r.Begin = 0;
        r.Fill = available;
        const size_t wanted = (size_t)std::min<uint64_t>(r.Capacity - r.Fill, r.End - r.Offset);
        if (wanted == 0)
            return false; /* a torn entry at the end of the run */
        if (ReadAllAt(r.Fd, r.Buffer + r.Fill, wanted, r.Offset) != 0)
            return false;
        r.Offset += wanted;
        r.Fill += wanted;
        /* The kernel reads the next stretch of the run while this one is merged. */
        if (r.Offset < r.End)
            posix_fadvise(r.Fd, (off_t)r.Offset,
                          (off_t)std::min<uint64_t>(r.Capacity, r.End - r.Offset), POSIX_FADV_WILLNEED);
    }
    return false;
}

/* The k-way merge of consecutive runs by a loser tree: the smaller key
** wins, and of equal keys the lower run. */
struct Merge {
    const ExternalSorter *Sorter;
    RunReader *Readers;
    uint32_t Count;
    uint32_t *Tree; /* Tree[0] the winner, Tree[1..Count-1] the losers */
    size_t KeyRest;
};

inline bool HeadLess(const Merge &m, uint32_t a, uint32_t b) {
    const RunReader &x = m.Readers[a], &y = m.Readers[b];
    if (x.Done != y.Done)
        return y.Done;
    if (x.Done)
        return a < b;
    if (x.Prefix != y.Prefix)
        return x.Prefix < y.Prefix;
    if (m.KeyRest > 0) {
        int c = memcmp(x.Head + 8, y.Head + 8, m.KeyRest);
        if (c != 0)
            return c < 0;
    }
    return a < b;
}

uint32_t BuildTree(Merge &m, uint32_t node) {
    if (node >= m.Count)
        return node - m.Count;
    uint32_t left = BuildTree(m, 2 * node);
    uint32_t right = BuildTree(m, 2 * node + 1);
    if (HeadLess(m, left, right)) {
        m.Tree[node] = right;
        return left;
    }
    m.Tree[node] = left;
    return right;
}

/* After the winner's reader moved on: play its way up again. */
inline void Replay(Merge &m) {
    uint32_t winner = m.Tree[0];
    for (uint32_t node = (winner + m.Count) / 2; node > 0; node /= 2)
        if (HeadLess(m, m.Tree[node], winner))
            std::swap(m.Tree[node], winner);
    m.Tree[0] = winner;
}

/* Merge runs [first, first + count) in record order of the final order;
** each entry goes to take(entry, size), which returns false to stop. */
template <typename Take>
int MergeRuns(ExternalSorter *s, size_t first, uint32_t count, size_t readerBytes, Take take,
              SortPhase phase, uint64_t *done, uint64_t total) {
    if (Canceled(s))
        return ExternalCanceled;
    RunReader *readers = (RunReader *)EngineAllocate(count, sizeof(RunReader));
    uint32_t *tree = (uint32_t *)EngineAllocate(count, sizeof(uint32_t));
    bool buffersOk = readers != nullptr && tree != nullptr;
    for (uint32_t i = 0; buffersOk && i < count; i++) {
        RunReader &r = readers[i];
        r.Fd = s->Runs[first + i].Fd;
        r.Offset = s->Runs[first + i].Offset;
        r.End = r.Offset + s->Runs[first + i].Bytes;
        r.Capacity = readerBytes;
        r.Buffer = (unsigned char *)EngineAllocate(readerBytes, 1);
        buffersOk = r.Buffer != nullptr;
    }
    int status = buffersOk ? ExternalDone : ExternalNoMemory;
    for (uint32_t i = 0; status == ExternalDone && i < count; i++)
        if (!LoadHead(s, readers[i]))
            status = ExternalTemporaryFailed;
    if (status == ExternalDone) {
        Merge m;
        m.Sorter = s;
        m.Readers = readers;
        m.Count = count;
        m.Tree = tree;
        m.KeyRest = s->KeyWidth > 8 ? (size_t)s->KeyWidth - 8 : 0;
        m.Tree[0] = BuildTree(m, 1);
        uint64_t sinceCheck = 0;
        for (;;) {
            RunReader &r = readers[m.Tree[0]];
            if (r.Done)
                break;
            int taken = take(r.Head, r.HeadSize);
            if (taken != ExternalDone) {
                status = taken;
                break;
            }
            r.Begin += r.HeadSize;
            if (!LoadHead(s, r)) {
                status = ExternalTemporaryFailed;
                break;
            }
            Replay(m);
            (*done)++;
            if (++sinceCheck == MergeCheckInterval) {
                sinceCheck = 0;
                Report(s, phase, *done, total);
                if (Canceled(s)) {
                    status = ExternalCanceled;
                    break;
                }
            }
        }
    }
    for (uint32_t i = 0; readers != nullptr && i < count; i++)
        free(readers[i].Buffer);
    free(readers);
    free(tree);
    return status;
}

/* The buffer of each run a merge reads: the runs, the two buffers of the
** file written and the next stretch of every run that the kernel reads
** ahead share three quarters of the budget. */
size_t ReaderBytesOf(const ExternalSorter *s, uint32_t count) {
    return ClampBuffer(s->Budget / 4 * 3 / (2 * count + 2), 2 * s->EntryLimit);
}

/* Merge runs [first, first + count) into one new run, *run, written at
** *end of the file fd (which it moves on). */
int MergeBatch(ExternalSorter *s, size_t first, uint32_t count, int fd, uint64_t *end,
               RunFile *run) {
    const size_t readerBytes = ReaderBytesOf(s, count);
    unsigned char *buffer = (unsigned char *)EngineAllocate(readerBytes, 2);
    if (buffer == nullptr)
        return ExternalNoMemory;
    SequentialWriter w;
    BeginWriter(w, fd, buffer, readerBytes);
    uint64_t records = 0, total = 0;
    for (uint32_t i = 0; i < count; i++)
        total += s->Runs[first + i].Records;
    auto take = [&](const unsigned char *entry, size_t size) {
        unsigned char *to = Reserve(w, size);
        if (to == nullptr)
            return TemporaryStatus(s, w.Error);
        memcpy(to, entry, size);
        return (int)ExternalDone;
    };
    int status = MergeRuns(s, first, count, readerBytes, take, SortPhase::Merging, &records, total);
    if (!FinishWriter(w) && status == ExternalDone)
        status = TemporaryStatus(s, w.Error);
    free(buffer);
    if (status != ExternalDone)
        return status;
    *run = RunFile{fd, *end, w.Written, records};
    *end += w.Written;
    s->MergesDone++;
    Report(s, SortPhase::Merging, records, total);
    return ExternalDone;
}

} // namespace

/* ---- The sorter's steps --------------------------------------------------------- */

ExternalSorter *NewExternalSorter(const ExternalSortJob &job) {
    ExternalSorter *s = new (std::nothrow) ExternalSorter;
    if (s == nullptr)
        return nullptr;
    try {
        s->Job = job;
        s->Quiet = EngineWorkers{job.Workers.Threads, nullptr, job.Workers.Cancel, job.Workers.Pool};
        s->LastReport = std::chrono::steady_clock::now();
        s->Lines = job.RecordLength < 0;
        int32_t width = 0;
        for (int k = 0; k < job.KeyCount; k++)
            width += job.Keys[k].Length;
        s->KeyWidth = width + (s->Lines ? VariableKeySuffix : 0);
        s->Budget = std::max<uint64_t>(job.MemoryBudget, (uint64_t)1 << 16);
        s->RecordCount = 0;
        s->FirstLineEnd = LineEndNone;
        s->Longest = MaxTextRecord;
        s->OsError = 0;
        s->EntryLimit = (size_t)s->KeyWidth +
                        (s->Lines ? LineEntryHeader + MaxTextRecord : 4 + (size_t)job.RecordLength);
        s->FanIn = (uint32_t)std::min<uint64_t>(
            MaxFanIn, std::max<uint64_t>(2, s->Budget / BudgetPerMergedRun));
        s->PieceRecords = 0;
        s->RunsWritten = 0;
        s->PieceFile = -1;
        s->PieceFileBytes = 0;
        s->MergesDone = 0;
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

int ExternalCountLines(ExternalSorter *s, ExternalLineCount *count) {
    try {
        const int kind = s->Job.DelimiterKind;
        struct stat info;
        if (fstat(s->Job.InputFd, &info) != 0)
            return ExternalReadFailed;
        const uint64_t size = (uint64_t)info.st_size;
        const size_t bufferBytes = s->LineBufferBytes;
        unsigned char *buffer = (unsigned char *)EngineAllocate(bufferBytes, 1);
        LineCarry *carry = new (std::nothrow) LineCarry;
        if (buffer == nullptr || carry == nullptr) {
            free(buffer);
            delete carry;
            return ExternalNoMemory;
        }
        BeginCarry(*carry, kind);
        s->CountedStretches.clear();
        s->BufferStretches.assign(1, 0);
        s->CountedBytes = 0;
        s->CountedRecords = 0;
        count->Records = 0;
        count->Longest = 0;
        count->FirstLineEnd = LineEndNone;
        int status = ExternalDone;
        uint64_t cuts[MaxStretches + 1];
        StretchTally tallies[MaxStretches];
        for (uint64_t base = 0; base < size; base += bufferBytes) {
            if (Canceled(s)) {
                status = ExternalCanceled;
                break;
            }
            const size_t got = (size_t)std::min<uint64_t>(bufferBytes, size - base);
            if (ReadAllAt(s->Job.InputFd, buffer, got, base) != 0) {
                status = ExternalReadFailed;
                break;
            }
            int stretches = 0;
            status = CountBuffer(s->Quiet, *carry, kind, buffer, got, base, base + got == size, tallies,
                                 &stretches, cuts);
            if (status != ExternalDone)
                break;
            for (int c = 0; c < stretches; c++) {
                const StretchTally &t = tallies[c];
                s->CountedStretches.push_back(t.Count);
                count->Records += t.Count.Records;
                s->CountedBytes += t.Count.Bytes;
                count->Longest = std::max(count->Longest, t.Longest);
                if (count->FirstLineEnd == LineEndNone)
                    count->FirstLineEnd = t.FirstEnd;
            }
            s->BufferStretches.push_back(s->CountedStretches.size());
            Report(s, SortPhase::Reading, base + got, size);
        }
        delete carry;
        free(buffer);
        s->CountedRecords = count->Records;
        s->Counted = status == ExternalDone;
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}

int ExternalSortPieces(ExternalSorter *s, const ExternalInput &input, uint64_t *sortCompares) {
    try {
        s->RecordCount = input.RecordCount;
        s->FirstLineEnd = input.FirstLineEnd;
        if (s->Lines) {
            s->Longest = std::max<int32_t>(1, std::min<int32_t>(input.Longest, MaxTextRecord));
            s->EntryLimit = (size_t)s->KeyWidth + LineEntryHeader + (size_t)s->Longest;
        }
        GroupFigures last = {0, 0, 0, 0};
        int status = s->Lines ? SortLinePieces(s, sortCompares, &last)
                              : SortFixedPieces(s, sortCompares, &last);
        if (status != ExternalDone)
            return status;
        const uint32_t lastSize = input.RecordCount % SortGroupSize == 0
                                      ? SortGroupSize
                                      : input.RecordCount % SortGroupSize;
        ReportWork(s->Job.Workers, SortPhase::Reading, input.RecordCount, input.RecordCount);
        if (last.GroupCalls > lastSize)
            return ExternalSequenceError;
        return ExternalDone;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}

int ExternalMergeRuns(ExternalSorter *s) {
    try {
        /* Each merge takes consecutive runs, so that the merged run still
        ** holds consecutive groups: just enough of the first ones that the
        ** last merge can take what is left, or else a whole pass in batches
        ** of FanIn. */
        while (s->Runs.size() > s->FanIn) {
            const size_t runs = s->Runs.size();
            std::vector<RunFile> merged;
            const int fd = NewTemporaryFile(s);
            if (fd < 0)
                return ExternalTemporaryFailed;
            uint64_t end = 0;
            size_t first = 0;
            if (runs - s->FanIn + 1 <= s->FanIn) {
                const uint32_t count = (uint32_t)(runs - s->FanIn + 1);
                RunFile run;
                int status = MergeBatch(s, 0, count, fd, &end, &run);
                if (status != ExternalDone)
                    return status;
                merged.push_back(run);
                first = count;
            }
            while (first < runs) {
                const uint32_t count = (uint32_t)std::min<size_t>(s->FanIn, runs - first);
                RunFile run = s->Runs[first];
                if (count > 1) {
                    int status = MergeBatch(s, first, count, fd, &end, &run);
                    if (status != ExternalDone)
                        return status;
                }
                merged.push_back(run);
                first += count;
            }
            s->Runs = merged;
            CloseUnusedFiles(s);
        }
        ReportWork(s->Job.Workers, SortPhase::Merging, s->RecordCount, s->RecordCount);
        return ExternalDone;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}

int ExternalWriteOutput(ExternalSorter *s, uint64_t *mergeCompares) {
    try {
        MergeCompareCounter counter;
        if (!BeginMergeCount(&counter, s->RecordCount))
            return ExternalNoMemory;
        const uint32_t count = (uint32_t)s->Runs.size();
        const size_t readerBytes = ReaderBytesOf(s, count);
        unsigned char *buffer = (unsigned char *)EngineAllocate(readerBytes, 2);
        if (buffer == nullptr) {
            EndMergeCount(&counter);
            return ExternalNoMemory;
        }
        SequentialWriter w;
        BeginWriter(w, s->Job.OutputFd, buffer, readerBytes);
        const int width = s->KeyWidth;
        const size_t length = s->Lines ? 0 : (size_t)s->Job.RecordLength;
        const char *firstEnd = LineEndBytes(s->FirstLineEnd);
        auto take = [&](const unsigned char *entry, size_t) {
            CountMergePlace(&counter, EntryNumber(s, entry) / SortGroupSize);
            if (s->Lines) {
                uint16_t bytes;
                memcpy(&bytes, entry + width, 2);
                const int end = entry[width + 2];
                const char *endBytes = end == LineEndNone ? firstEnd : LineEndBytes(end);
                const size_t endLength = strlen(endBytes);
                unsigned char *to = Reserve(w, bytes + endLength);
                if (to == nullptr)
                    return (int)ExternalOutputFailed;
                memcpy(to, entry + width + LineEntryHeader, bytes);
                memcpy(to + bytes, endBytes, endLength);
            } else {
                unsigned char *to = Reserve(w, length);
                if (to == nullptr)
                    return (int)ExternalOutputFailed;
                memcpy(to, entry + width + 4, length);
            }
            return (int)ExternalDone;
        };
        uint64_t done = 0;
        int status = MergeRuns(s, 0, count, readerBytes, take, SortPhase::Writing, &done, s->RecordCount);
        if (!FinishWriter(w) && status == ExternalDone)
            status = ExternalOutputFailed;
        if (status == ExternalDone && done != s->RecordCount)
            status = ExternalTemporaryFailed;
        free(buffer);
        *mergeCompares = counter.Compares;
        EndMergeCount(&counter);
        if (status == ExternalDone)
            ReportWork(s->Job.Workers, SortPhase::Writing, done, s->RecordCount);
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}

ExternalSortPlan ExternalPlanOf(const ExternalSorter *s) {
    ExternalSortPlan plan;
    plan.PieceRecords = s->PieceRecords;
    plan.FanIn = s->FanIn;
    plan.RunsWritten = s->RunsWritten;
    plan.MergesDone = s->MergesDone;
    plan.RunsLeft = (uint32_t)s->Runs.size();
    return plan;
}

ExternalSortOutcome RunExternalSort(const ExternalSortJob &job) {
    ExternalSortOutcome outcome;
    memset(&outcome, 0, sizeof outcome);
    ExternalSorter *s = NewExternalSorter(job);
    if (s == nullptr) {
        outcome.Status = ExternalNoMemory;
        return outcome;
    }
    ExternalInput input = {0, LineEndNone, 0};
    int status = ExternalDone;
    if (s->Lines) {
        ExternalLineCount lines;
        status = ExternalCountLines(s, &lines);
        outcome.Records = lines.Records;
        outcome.Longest = lines.Longest;
        input.FirstLineEnd = lines.FirstLineEnd;
        input.Longest = lines.Longest;
        if (status == ExternalDone && lines.Records > UINT32_MAX)
            status = ExternalNoMemory;
        input.RecordCount = (uint32_t)lines.Records;
    } else {
        outcome.Records = job.InputLength / (uint64_t)job.RecordLength;
        input.RecordCount = (uint32_t)std::min<uint64_t>(outcome.Records, UINT32_MAX);
    }
    if (status == ExternalDone && input.RecordCount < 2)
        status = ExternalReadFailed;
    if (status == ExternalDone)
        status = ExternalSortPieces(s, input, &outcome.SortCompares);
    if (status == ExternalDone)
        status = ExternalMergeRuns(s);
    if (status == ExternalDone)
        status = ExternalWriteOutput(s, &outcome.MergeCompares);
    outcome.Status = status;
    outcome.Plan = ExternalPlanOf(s);
    FreeExternalSorter(s);
    return outcome;
}
