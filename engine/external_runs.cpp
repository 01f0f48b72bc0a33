/*
** The sort past the budget, its run files: the writer that fills one buffer
** while a helper thread writes the other, the temporary files the runs lie
** in, and a piece of records sorted and written as one run (see
** external_sort.h for the layout of a run).
*/
#include "engine/external_parts.h"

#include "common/file_replace.h"
#include "engine/fast_engine.h"
#include "engine/file_io.h"
#include "engine/parallel.h"
#include "engine/run_sort.h"
#include "engine/seams.h"
#include "engine/sort_job.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace external {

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

/* The same at a given offset, for writers that share a file side by side. */
static int WriteAndHandOnAt(int fd, const unsigned char *data, size_t count, int64_t at) {
    if (at < 0)
        return WriteAndHandOn(fd, data, count);
    int error = PwriteAll(fd, data, count, (uint64_t)at);
    if (error == 0)
        sync_file_range(fd, at, (off_t)count, SYNC_FILE_RANGE_WRITE);
    return error;
}

/* buffer holds 2 x capacity bytes. */
void BeginWriter(SequentialWriter &w, int fd, unsigned char *buffer, size_t capacity) {
    w.Fd = fd;
    w.At = -1;
    w.Buffer = buffer;
    w.Spare = buffer + capacity;
    w.Capacity = capacity;
    w.Fill = 0;
    w.Written = 0;
    w.Error = 0;
    w.WriteError = 0;
}

void BeginWriterAt(SequentialWriter &w, int fd, unsigned char *buffer, size_t capacity,
                   uint64_t at) {
    BeginWriter(w, fd, buffer, capacity);
    w.At = (int64_t)at;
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
    const int64_t at = w.At;
    if (w.At >= 0)
        w.At += (int64_t)count;
    /* A small buffer is written at once: a thread of its own would cost more
    ** than it saves. */
    if (count < AsyncWriteBytes) {
        w.Error = WriteAndHandOnAt(w.Fd, data, count, at);
        return w.Error == 0;
    }
    try {
        w.Writing = std::thread(
            [&w, data, count, at] { w.WriteError = WriteAndHandOnAt(w.Fd, data, count, at); });
    } catch (...) {
        /* No thread to be had: the write on this one. */
        w.WriteError = WriteAndHandOnAt(w.Fd, data, count, at);
    }
    return true;
}

/* Everything written, the helper done: false when a write failed. */
bool FinishWriter(SequentialWriter &w) {
    DrainWriter(w);
    AwaitWrite(w);
    return w.Error == 0;
}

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
        return (uint64_t)s->EntryKeyBytes + RecordNumberBytes + (uint64_t)s->Job.RecordLength;
    uint16_t length;
    memcpy(&length, entry + s->KeyWidth, 2);
    return (uint64_t)s->KeyWidth + LineEntryHeader + length;
}

uint64_t EntryNumber(const ExternalSorter *s, const unsigned char *entry) {
    if (!s->Lines) {
        uint64_t number = 0;
        memcpy(&number, entry + s->EntryKeyBytes, RecordNumberBytes);
        return number;
    }
    const unsigned char *n = entry + s->KeyWidth - WideLineKeySuffixBytes;
    uint64_t number = 0;
    for (int b = 0; b < WideLineKeySuffixBytes; b++)
        number = number << 8 | n[b];
    return number;
}

const unsigned char *EntryKey(const ExternalSorter *s, const unsigned char *entry,
                              unsigned char *scratch) {
    if (s->EntryKeyBytes > 0)
        return entry;
    AssembleNumberedRecordKey(FieldsOf(s->Job), entry + RecordNumberBytes, EntryNumber(s, entry),
                              scratch);
    return scratch;
}

uint64_t OutputBytesOf(const ExternalSorter *s, const unsigned char *entry) {
    if (!s->Lines)
        return (uint64_t)s->Job.RecordLength;
    uint16_t length;
    memcpy(&length, entry + s->KeyWidth, 2);
    const int end = entry[s->KeyWidth + 2];
    return length + LineEndLength(end == LineEndNone ? s->FirstLineEnd : end);
}

void BeginMarks(const ExternalSorter *s, MarkNoter &noter, RunFile &run) {
    noter.Run = &run;
    noter.Interval = s->MarkInterval;
    noter.Entries = 0;
    noter.Offset = 0;
    noter.Output = 0;
}

void NoteEntry(const ExternalSorter *s, MarkNoter &noter, const unsigned char *key,
               uint64_t entryBytes, uint64_t outputBytes) {
    if (noter.Entries % noter.Interval == 0) {
        noter.Run->Marks.push_back(RunMark{noter.Entries, noter.Offset, noter.Output});
        noter.Run->MarkKeys.insert(noter.Run->MarkKeys.end(), key, key + s->KeyWidth);
    }
    noter.Entries++;
    noter.Offset += entryBytes;
    noter.Output += outputBytes;
}

ExternalStatus TemporaryStatus(ExternalSorter *s, int error) {
    if (s->OsError == 0)
        s->OsError = error;
    return DiskFull(error) ? ExternalStatus::TemporaryFull : ExternalStatus::TemporaryFailed;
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
namespace {

/* Rank the piece's first n keys and replay every group's quicksort on the
** ranks: each group's order and figures, reported in group order. distinct
** gets the number of distinct keys. */
ExternalStatus SortPieceGroups(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                               GroupFigures *lastGroup, uint64_t *distinct) {
    const int width = s->KeyWidth;
    *distinct = RankKeys(s->Quiet, p.Keys, n, width, (size_t)width, p.Order, p.Ranks, p.RankStarts,
                         p.RankScratch);
    if (Canceled(s))
        return ExternalStatus::Canceled;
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
        return ExternalStatus::Canceled;
    for (uint32_t g = 0; g < groups; g++) {
        *sortCompares += p.GroupSteps[g];
        if (s->Job.GroupSorted != nullptr)
            s->Job.GroupSorted(s->Job.Context, p.Groups[g]);
    }
    *lastGroup = p.Groups[groups - 1];
    return ExternalStatus::Done;
}

/* Keys in order and equal keys in record order: each run of equal keys is
** put in the order of the places that their groups' quicksorts gave. The
** ranks are done with; their room takes every record's place. False when
** the run was canceled. */
bool PutTiesInGroupOrder(ExternalSorter *s, Piece &p, uint32_t n, uint64_t distinct) {
    const uint32_t groups = (n + SortGroupSize - 1) / SortGroupSize;
    uint32_t *placeOf = p.Ranks;
    bool whole = ParallelChunks(s->Quiet, groups, SortPhase::Sorting, [&](uint64_t g, int) {
        const uint32_t first = (uint32_t)g * SortGroupSize;
        const uint32_t size = std::min<uint32_t>(SortGroupSize, n - first);
        for (uint32_t at = first; at < first + size; at++)
            placeOf[p.GroupOrder[at]] = at;
    });
    const uint64_t ranksPerChunk = 1 << 14;
    auto byPlace = [placeOf](uint32_t a, uint32_t b) { return placeOf[a] < placeOf[b]; };
    return whole && ParallelChunks(s->Quiet, (distinct + ranksPerChunk - 1) / ranksPerChunk,
                                   SortPhase::Sorting, [&](uint64_t chunk, int) {
                                       uint64_t last =
                                           std::min(distinct, (chunk + 1) * ranksPerChunk);
                                       for (uint64_t r = chunk * ranksPerChunk; r < last; r++) {
                                           uint32_t *run = p.Order + p.RankStarts[r];
                                           uint32_t *end = p.Order + p.RankStarts[r + 1];
                                           if (end - run > 1 && !std::is_sorted(run, end, byPlace))
                                               std::sort(run, end, byPlace);
                                       }
                                   });
}

/* The bytes of record r's entry in a run. */
inline size_t EntryBytes(const ExternalSorter *s, const Piece &p, uint32_t r) {
    return s->Lines ? (size_t)s->KeyWidth + LineEntryHeader + p.Lengths[r]
                    : (size_t)s->EntryKeyBytes + RecordNumberBytes + (size_t)s->Job.RecordLength;
}

/* The bytes record r takes in the output. */
inline uint64_t RecordOutputBytes(const ExternalSorter *s, const Piece &p, uint32_t r) {
    if (!s->Lines)
        return (uint64_t)s->Job.RecordLength;
    const int end = p.Ends[r] == LineEndNone ? s->FirstLineEnd : p.Ends[r];
    return p.Lengths[r] + LineEndLength(end);
}

/* Record r's entry, as the run file holds it (external_sort.cpp). */
inline void CopyEntry(const ExternalSorter *s, const Piece &p, uint32_t r, unsigned char *entry) {
    const int width = s->EntryKeyBytes;
    memcpy(entry, p.Keys + (size_t)r * (size_t)s->KeyWidth, (size_t)width);
    if (s->Lines) {
        const uint16_t bytes = p.Lengths[r];
        memcpy(entry + width, &bytes, 2);
        entry[width + 2] = p.Ends[r];
        memcpy(entry + width + LineEntryHeader, p.Data + p.DataOffsets[r], bytes);
    } else {
        const size_t length = (size_t)s->Job.RecordLength;
        const uint64_t number = p.FirstNumber + r;
        memcpy(entry + width, &number, RecordNumberBytes);
        memcpy(entry + width + RecordNumberBytes, p.Records + (size_t)r * length, length);
    }
}

/* Entries gathered by one thread of a round. */
constexpr uint32_t EntriesPerChunk = 2048;

/* One round: the entries from at on that fit the writer's buffer, gathered
** on all threads, each a stretch of them. *end gets the first entry left.
** False when the run was canceled. */
bool GatherRound(ExternalSorter *s, const Piece &p, uint32_t n, uint32_t at, SequentialWriter &w,
                 MarkNoter &marks, std::vector<size_t> &chunkStarts, uint32_t *end) {
    const size_t room = w.Capacity - w.Fill;
    chunkStarts.clear();
    size_t used = 0;
    uint32_t stop = at;
    for (; stop < n; stop++) {
        const uint32_t r = p.Order[stop];
        const size_t bytes = EntryBytes(s, p, r);
        if (used + bytes > room)
            break;
        if ((stop - at) % EntriesPerChunk == 0)
            chunkStarts.push_back(used);
        used += bytes;
        NoteEntry(s, marks, p.Keys + (size_t)r * (size_t)s->KeyWidth, bytes,
                  RecordOutputBytes(s, p, r));
    }
    unsigned char *base = w.Buffer + w.Fill;
    bool whole =
        ParallelChunks(s->Quiet, chunkStarts.size(), SortPhase::Sorting, [&](uint64_t chunk, int) {
            unsigned char *to = base + chunkStarts[chunk];
            const uint32_t last =
                std::min<uint32_t>(stop, at + (uint32_t)(chunk + 1) * EntriesPerChunk);
            for (uint32_t i = at + (uint32_t)chunk * EntriesPerChunk; i < last; i++) {
                const uint32_t r = p.Order[i];
                CopyEntry(s, p, r, to);
                to += EntryBytes(s, p, r);
            }
        });
    if (!whole)
        return false;
    w.Fill += used;
    *end = stop;
    return true;
}

} // namespace

/* The piece's first n records in their final order, as one run at the end
** of the pieces' file; each round is gathered while the one before is
** written. */
ExternalStatus WritePieceRun(ExternalSorter *s, Piece &p, uint32_t n) {
    if (s->PieceFile < 0) {
        s->PieceFile = NewTemporaryFile(s);
        if (s->PieceFile < 0)
            return ExternalStatus::TemporaryFailed;
        s->PieceFileBytes = 0;
    }
    const int fd = s->PieceFile;
    SequentialWriter w;
    BeginWriter(w, fd, p.WriteBuffer, p.WriteCapacity);
    RunFile run;
    MarkNoter marks;
    BeginMarks(s, marks, run);
    std::vector<size_t> chunkStarts;
    for (uint32_t at = 0; at < n;) {
        if (!GatherRound(s, p, n, at, w, marks, chunkStarts, &at)) {
            FinishWriter(w);
            return ExternalStatus::Canceled;
        }
        if (at < n && !DrainWriter(w))
            break;
    }
    if (!FinishWriter(w))
        return TemporaryStatus(s, w.Error);
    run.Fd = fd;
    run.Offset = s->PieceFileBytes;
    run.Bytes = w.Written;
    run.Records = n;
    run.OutputBytes = marks.Output;
    s->Runs.push_back(std::move(run));
    s->PieceFileBytes += w.Written;
    s->RunsWritten++;
    return ExternalStatus::Done;
}

ExternalStatus SortPiece(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                         GroupFigures *lastGroup) {
    uint64_t distinct = 0;
    ExternalStatus status = SortPieceGroups(s, p, n, sortCompares, lastGroup, &distinct);
    if (status != ExternalStatus::Done)
        return status;
    if (distinct < n && !PutTiesInGroupOrder(s, p, n, distinct))
        return ExternalStatus::Canceled;
    return ExternalStatus::Done;
}

ExternalStatus SortPieceToRun(ExternalSorter *s, Piece &p, uint32_t n, uint64_t *sortCompares,
                              GroupFigures *lastGroup) {
    ExternalStatus status = SortPiece(s, p, n, sortCompares, lastGroup);
    return status != ExternalStatus::Done ? status : WritePieceRun(s, p, n);
}

void StartPieceRun(ExternalSorter *s, Piece &p, uint32_t n, RunInFlight &flight) {
    auto write = [s, &p, n, &flight] {
        try {
            flight.Status = WritePieceRun(s, p, n);
        } catch (const std::bad_alloc &) {
            flight.Status = ExternalStatus::NoMemory;
        }
    };
    try {
        flight.Writing = std::thread(write);
    } catch (...) {
        /* No thread to be had: the run is written on this one. */
        write();
    }
}

ExternalStatus AwaitPieceRun(RunInFlight &flight) {
    if (flight.Writing.joinable())
        flight.Writing.join();
    return flight.Status;
}

/* The budget's share for the pieces; the rest is for the buffers and what
** the program itself holds. */
uint64_t PieceBudgetOf(const ExternalSorter *s) {
    return s->Budget / 4 * 3;
}

} // namespace external
