/*
** The sort past the budget, merging its runs: a loser tree over the heads of
** up to MaxFanIn runs, merges of consecutive runs until one merge can take
** all that are left, and the last merge, which writes the output and counts
** the group merge's comparisons as it goes (engine/merge_count.h).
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

namespace {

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

/* Make the reader's head the next entry of its run, or mark it done. False
** when the run cannot be read. */
bool LoadHead(const ExternalSorter *s, RunReader &r) {
    const size_t headerBytes =
        (size_t)s->KeyWidth + (s->Lines ? LineEntryHeader : RecordNumberBytes);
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
                          (off_t)std::min<uint64_t>(r.Capacity, r.End - r.Offset),
                          POSIX_FADV_WILLNEED);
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
ExternalStatus MergeRuns(ExternalSorter *s, size_t first, uint32_t count, size_t readerBytes,
                         Take take, SortPhase phase, uint64_t *done, uint64_t total) {
    if (Canceled(s))
        return ExternalStatus::Canceled;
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
    ExternalStatus status = buffersOk ? ExternalStatus::Done : ExternalStatus::NoMemory;
    for (uint32_t i = 0; status == ExternalStatus::Done && i < count; i++)
        if (!LoadHead(s, readers[i]))
            status = ExternalStatus::TemporaryFailed;
    if (status == ExternalStatus::Done) {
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
            ExternalStatus taken = take(r.Head, r.HeadSize);
            if (taken != ExternalStatus::Done) {
                status = taken;
                break;
            }
            r.Begin += r.HeadSize;
            if (!LoadHead(s, r)) {
                status = ExternalStatus::TemporaryFailed;
                break;
            }
            Replay(m);
            (*done)++;
            if (++sinceCheck == MergeCheckInterval) {
                sinceCheck = 0;
                Report(s, phase, *done, total);
                if (Canceled(s)) {
                    status = ExternalStatus::Canceled;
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
ExternalStatus MergeBatch(ExternalSorter *s, size_t first, uint32_t count, int fd, uint64_t *end,
                          RunFile *run) {
    const size_t readerBytes = ReaderBytesOf(s, count);
    unsigned char *buffer = (unsigned char *)EngineAllocate(readerBytes, 2);
    if (buffer == nullptr)
        return ExternalStatus::NoMemory;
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
        return ExternalStatus::Done;
    };
    ExternalStatus status =
        MergeRuns(s, first, count, readerBytes, take, SortPhase::Merging, &records, total);
    if (!FinishWriter(w) && status == ExternalStatus::Done)
        status = TemporaryStatus(s, w.Error);
    free(buffer);
    if (status != ExternalStatus::Done)
        return status;
    *run = RunFile{fd, *end, w.Written, records};
    *end += w.Written;
    s->MergesDone++;
    Report(s, SortPhase::Merging, records, total);
    return ExternalStatus::Done;
}

} // namespace

} // namespace external

using namespace external;

ExternalStatus ExternalMergeRuns(ExternalSorter *s) {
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
                return ExternalStatus::TemporaryFailed;
            uint64_t end = 0;
            size_t first = 0;
            if (runs - s->FanIn + 1 <= s->FanIn) {
                const uint32_t count = (uint32_t)(runs - s->FanIn + 1);
                RunFile run;
                ExternalStatus status = MergeBatch(s, 0, count, fd, &end, &run);
                if (status != ExternalStatus::Done)
                    return status;
                merged.push_back(run);
                first = count;
            }
            while (first < runs) {
                const uint32_t count = (uint32_t)std::min<size_t>(s->FanIn, runs - first);
                RunFile run = s->Runs[first];
                if (count > 1) {
                    ExternalStatus status = MergeBatch(s, first, count, fd, &end, &run);
                    if (status != ExternalStatus::Done)
                        return status;
                }
                merged.push_back(run);
                first += count;
            }
            s->Runs = merged;
            CloseUnusedFiles(s);
        }
        ReportWork(s->Job.Workers, SortPhase::Merging, s->RecordCount, s->RecordCount);
        return ExternalStatus::Done;
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
}

ExternalStatus ExternalWriteOutput(ExternalSorter *s, uint64_t *mergeCompares) {
    try {
        MergeCompareCounter counter;
        if (!BeginMergeCount(&counter, s->RecordCount))
            return ExternalStatus::NoMemory;
        const uint32_t count = (uint32_t)s->Runs.size();
        const size_t readerBytes = ReaderBytesOf(s, count);
        unsigned char *buffer = (unsigned char *)EngineAllocate(readerBytes, 2);
        if (buffer == nullptr) {
            EndMergeCount(&counter);
            return ExternalStatus::NoMemory;
        }
        SequentialWriter w;
        BeginWriter(w, s->Job.OutputFd, buffer, readerBytes);
        const int width = s->KeyWidth;
        const size_t length = s->Lines ? 0 : (size_t)s->Job.RecordLength;
        const char *firstEnd = LineEndBytes(s->FirstLineEnd);
        auto take = [&](const unsigned char *entry, size_t) {
            if (s->Job.Placed != nullptr)
                s->Job.Placed(s->Job.Context, EntryNumber(s, entry));
            else
                CountMergePlace(&counter, EntryNumber(s, entry) / SortGroupSize);
            if (s->Lines) {
                uint16_t bytes;
                memcpy(&bytes, entry + width, 2);
                const int end = entry[width + 2];
                const char *endBytes = end == LineEndNone ? firstEnd : LineEndBytes(end);
                const size_t endLength = strlen(endBytes);
                unsigned char *to = Reserve(w, bytes + endLength);
                if (to == nullptr)
                    return ExternalStatus::OutputFailed;
                memcpy(to, entry + width + LineEntryHeader, bytes);
                memcpy(to + bytes, endBytes, endLength);
            } else {
                unsigned char *to = Reserve(w, length);
                if (to == nullptr)
                    return ExternalStatus::OutputFailed;
                memcpy(to, entry + width + RecordNumberBytes, length);
            }
            return ExternalStatus::Done;
        };
        uint64_t done = 0;
        ExternalStatus status =
            MergeRuns(s, 0, count, readerBytes, take, SortPhase::Writing, &done, s->RecordCount);
        if (!FinishWriter(w) && status == ExternalStatus::Done)
            status = ExternalStatus::OutputFailed;
        if (status == ExternalStatus::Done && done != s->RecordCount)
            status = ExternalStatus::TemporaryFailed;
        free(buffer);
        *mergeCompares = counter.Compares;
        EndMergeCount(&counter);
        if (status == ExternalStatus::Done)
            ReportWork(s->Job.Workers, SortPhase::Writing, done, s->RecordCount);
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
}
