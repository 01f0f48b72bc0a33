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
    const unsigned char *Key; /* the head's key: in the entry or in KeyBuffer */
    unsigned char *KeyBuffer;
    uint64_t Prefix;  /* the head key's first eight bytes */
    uint64_t Dropped; /* the file's bytes up to here have left the page cache */
    bool Done;
};

/* Make the reader's head the next entry of its run, or mark it done. False
** when the run cannot be read. */
bool LoadHead(const ExternalSorter *s, RunReader &r) {
    const size_t headerBytes =
        (size_t)s->EntryKeyBytes + (s->Lines ? LineEntryHeader : RecordNumberBytes);
    for (int attempt = 0; attempt < 2; attempt++) {
        size_t available = r.Fill - r.Begin;
        if (available >= headerBytes) {
            const size_t size = (size_t)EntryBytesOf(s, r.Buffer + r.Begin);
            if (available >= size) {
                r.Head = r.Buffer + r.Begin;
                r.HeadSize = size;
                r.Key = EntryKey(s, r.Head, r.KeyBuffer);
                r.Prefix = KeyPrefix(r.Key, s->KeyWidth);
                return true;
            }
        }
        if (available == 0 && r.Offset >= r.End) {
            r.Done = true;
            return true;
        }
        /* A run is read once: what the merge has taken leaves the page
        ** cache now, before a memory cap has to look for pages to take. */
        const uint64_t taken = r.Offset - available;
        if (taken >= r.Dropped + DropBehindBytes) {
            posix_fadvise(r.Fd, (off_t)r.Dropped, (off_t)(taken - r.Dropped), POSIX_FADV_DONTNEED);
            r.Dropped = taken;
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
        int c = memcmp(x.Key + 8, y.Key + 8, m.KeyRest);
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

/* A stretch of one run that a merge reads: from its byte Begin to End. */
struct RunRange {
    int Fd;
    uint64_t Begin;
    uint64_t End;
};

/* Merge the ranges, consecutive runs (or key ranges of them) in run order,
** in record order of the final order; each entry goes to take(entry, size,
** key), which returns Done to go on. Every MergeCheckInterval entries tick(done)
** says whether to go on (false: canceled). *done counts the entries taken. */
template <typename Take, typename Tick>
ExternalStatus MergeRuns(ExternalSorter *s, const RunRange *ranges, uint32_t count,
                         size_t readerBytes, Take take, Tick tick, uint64_t *done) {
    if (Canceled(s))
        return ExternalStatus::Canceled;
    RunReader *readers = (RunReader *)EngineAllocate(count, sizeof(RunReader));
    uint32_t *tree = (uint32_t *)EngineAllocate(count, sizeof(uint32_t));
    unsigned char *keys = (unsigned char *)EngineAllocate(count, (size_t)s->KeyWidth);
    bool buffersOk = readers != nullptr && tree != nullptr && keys != nullptr;
    for (uint32_t i = 0; buffersOk && i < count; i++) {
        RunReader &r = readers[i];
        r.Fd = ranges[i].Fd;
        r.Offset = ranges[i].Begin;
        r.Dropped = ranges[i].Begin;
        r.End = ranges[i].End;
        r.Capacity = readerBytes;
        r.KeyBuffer = keys + (size_t)i * (size_t)s->KeyWidth;
        r.Buffer = (unsigned char *)EngineAllocate(readerBytes, 1);
        buffersOk = r.Buffer != nullptr;
    }
    ExternalStatus status = buffersOk ? ExternalStatus::Done : ExternalStatus::NoMemory;
    for (uint32_t i = 0; status == ExternalStatus::Done && i < count; i++)
        if (!LoadHead(s, readers[i]))
            status = ExternalStatus::TemporaryFailed;
    if (status == ExternalStatus::Done && count > 0) {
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
            ExternalStatus taken = take(r.Head, r.HeadSize, r.Key);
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
                if (!tick(*done)) {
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
    free(keys);
    return status;
}

/* Runs [first, first + count) whole. */
std::vector<RunRange> WholeRuns(const ExternalSorter *s, size_t first, uint32_t count) {
    std::vector<RunRange> ranges;
    for (uint32_t i = 0; i < count; i++) {
        const RunFile &run = s->Runs[first + i];
        ranges.push_back(RunRange{run.Fd, run.Offset, run.Offset + run.Bytes});
    }
    return ranges;
}

/* The tick of a merge on the calling thread: progress and the cancel flag. */
auto TickOf(ExternalSorter *s, SortPhase phase, uint64_t total) {
    return [s, phase, total](uint64_t done) {
        Report(s, phase, done, total);
        return !Canceled(s);
    };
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
    RunFile merged;
    MarkNoter marks;
    BeginMarks(s, marks, merged);
    auto take = [&](const unsigned char *entry, size_t size, const unsigned char *key) {
        unsigned char *to = Reserve(w, size);
        if (to == nullptr)
            return TemporaryStatus(s, w.Error);
        memcpy(to, entry, size);
        NoteEntry(s, marks, key, size, OutputBytesOf(s, entry));
        return ExternalStatus::Done;
    };
    const std::vector<RunRange> ranges = WholeRuns(s, first, count);
    ExternalStatus status = MergeRuns(s, ranges.data(), count, readerBytes, take,
                                      TickOf(s, SortPhase::Merging, total), &records);
    if (!FinishWriter(w) && status == ExternalStatus::Done)
        status = TemporaryStatus(s, w.Error);
    free(buffer);
    if (status != ExternalStatus::Done)
        return status;
    merged.Fd = fd;
    merged.Offset = *end;
    merged.Bytes = w.Written;
    merged.Records = records;
    merged.OutputBytes = marks.Output;
    *run = std::move(merged);
    *end += w.Written;
    s->MergesDone++;
    Report(s, SortPhase::Merging, records, total);
    return ExternalStatus::Done;
}

/* The entry's record to the output, with its line end. */
inline ExternalStatus PutRecord(const ExternalSorter *s, SequentialWriter &w,
                                const unsigned char *entry) {
    const int width = s->EntryKeyBytes;
    if (s->Lines) {
        uint16_t bytes;
        memcpy(&bytes, entry + width, 2);
        const int end = entry[width + 2] == LineEndNone ? s->FirstLineEnd : entry[width + 2];
        const char *endBytes = LineEndBytes(end);
        const size_t endLength = LineEndLength(end); /* a NUL line end is a byte too */
        unsigned char *to = Reserve(w, bytes + endLength);
        if (to == nullptr)
            return ExternalStatus::OutputFailed;
        memcpy(to, entry + width + LineEntryHeader, bytes);
        memcpy(to + bytes, endBytes, endLength);
    } else {
        const size_t length = (size_t)s->Job.RecordLength;
        unsigned char *to = Reserve(w, length);
        if (to == nullptr)
            return ExternalStatus::OutputFailed;
        memcpy(to, entry + width + RecordNumberBytes, length);
    }
    return ExternalStatus::Done;
}

/* The last merge on the calling thread, the output written in sequence. */
ExternalStatus WriteInOrder(ExternalSorter *s, uint64_t *mergeCompares) {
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
    auto take = [&](const unsigned char *entry, size_t, const unsigned char *) {
        if (s->Job.Placed != nullptr)
            s->Job.Placed(s->Job.Context, EntryNumber(s, entry));
        else
            CountMergePlace(&counter, EntryNumber(s, entry) / SortGroupSize);
        return PutRecord(s, w, entry);
    };
    uint64_t done = 0;
    const std::vector<RunRange> ranges = WholeRuns(s, 0, count);
    ExternalStatus status = MergeRuns(s, ranges.data(), count, readerBytes, take,
                                      TickOf(s, SortPhase::Writing, s->RecordCount), &done);
    if (!FinishWriter(w) && status == ExternalStatus::Done)
        status = ExternalStatus::OutputFailed;
    if (status == ExternalStatus::Done && done != s->RecordCount)
        status = ExternalStatus::TemporaryFailed;
    free(buffer);
    *mergeCompares = counter.Compares;
    EndMergeCount(&counter);
    return status;
}

/* ---- The last merge cut into key ranges, merged side by side ---------------- */

/* Where a key range of the last merge begins in one run. */
struct RunCut {
    uint64_t Entry;
    uint64_t Offset; /* from the run's start */
    uint64_t Output; /* the output bytes of the entries before it */
};

/* The key ranges: Cuts[c * runs + r] is where range c begins in run r, and
** row Segments holds the runs' ends. Range c takes, from every run, the
** entries from its cut to the next range's; the ranges follow one another
** in the final order, so each one's output goes right after the one before. */
struct SegmentPlan {
    uint32_t Segments;
    size_t ReaderBytes;
    uint64_t OutputBase; /* the output's offset where the records begin */
    std::vector<RunCut> Cuts;
};

/* A mark that splits the ranges: in the final order (key, then run, then
** place in the run) it is the first entry of a range. */
struct Splitter {
    uint32_t Run;
    uint32_t Mark;
};

inline const unsigned char *MarkKey(const ExternalSorter *s, uint32_t run, uint32_t mark) {
    return s->Runs[run].MarkKeys.data() + (size_t)mark * (size_t)s->KeyWidth;
}

/* The output takes records at any offset: a regular file, not appended to. */
bool OutputTakesOffsets(int fd, uint64_t *base) {
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || (flags & O_APPEND) ||
        at < 0)
        return false;
    *base = (uint64_t)at;
    return true;
}

/* How many ranges, and the buffers of their readers, within the budget:
** every range reads every run, and keeps tables of the groups for its count. */
bool SizeSegments(const ExternalSorter *s, SegmentPlan &plan) {
    const uint64_t runs = s->Runs.size();
    const uint64_t groups = (s->RecordCount + SortGroupSize - 1) / SortGroupSize;
    const uint64_t countBytes = (2 * groups + 1) * sizeof(uint64_t);
    uint64_t segments =
        std::min<uint64_t>((uint64_t)s->Job.Workers.Threads, s->RecordCount / MinSegmentRecords);
    const uint64_t least = std::max<uint64_t>(2 * s->EntryLimit, MinSegmentReaderBytes);
    for (; segments >= 2; segments--) {
        const uint64_t reader = s->Budget / 4 * 3 / (segments * (2 * runs + 2));
        if (reader >= least && segments * countBytes <= s->Budget / 8) {
            plan.Segments = (uint32_t)segments;
            plan.ReaderBytes = (size_t)std::min<uint64_t>(reader, MaxBufferBytes);
            return true;
        }
    }
    return false;
}

/* Where the range that splitter begins begins in run r: in the splitter's own
** run, its mark; in a run before it, after the entries with keys up to the
** splitter's; in one after it, after those with smaller keys. The marks give
** the stretch, and one read of it the entry. */
ExternalStatus CutRun(ExternalSorter *s, uint32_t r, const Splitter &splitter, RunCut *cut) {
    const RunFile &run = s->Runs[r];
    if (r == splitter.Run) {
        const RunMark &m = run.Marks[splitter.Mark];
        *cut = RunCut{m.Entry, m.Offset, m.Output};
        return ExternalStatus::Done;
    }
    const unsigned char *key = MarkKey(s, splitter.Run, splitter.Mark);
    const size_t width = (size_t)s->KeyWidth;
    std::vector<unsigned char> scratch(width);
    auto before = [&](const unsigned char *entryKey) {
        const int c = memcmp(entryKey, key, width);
        return r < splitter.Run ? c <= 0 : c < 0;
    };
    /* The first mark that is not before the splitter. */
    uint32_t low = 0, high = (uint32_t)run.Marks.size();
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (before(MarkKey(s, r, mid)))
            low = mid + 1;
        else
            high = mid;
    }
    if (low == 0) {
        *cut = RunCut{0, 0, 0};
        return ExternalStatus::Done;
    }
    const RunMark &from = run.Marks[low - 1];
    RunCut next = low < run.Marks.size()
                      ? RunCut{run.Marks[low].Entry, run.Marks[low].Offset, run.Marks[low].Output}
                      : RunCut{run.Records, run.Bytes, run.OutputBytes};
    std::vector<unsigned char> stretch((size_t)(next.Offset - from.Offset));
    const int error = ReadAllAt(run.Fd, stretch.data(), stretch.size(), run.Offset + from.Offset);
    if (error != 0)
        return TemporaryStatus(s, error);
    RunCut at = RunCut{from.Entry, from.Offset, from.Output};
    /* The marked entry itself is before the splitter. */
    while (at.Offset < next.Offset) {
        const unsigned char *entry = stretch.data() + (at.Offset - from.Offset);
        if (!before(EntryKey(s, entry, scratch.data())))
            break;
        at.Entry++;
        at.Offset += EntryBytesOf(s, entry);
        at.Output += OutputBytesOf(s, entry);
    }
    *cut = at.Offset < next.Offset ? at : next;
    return ExternalStatus::Done;
}

/* Cut the runs into plan.Segments key ranges of about as many marks each. */
ExternalStatus CutRuns(ExternalSorter *s, SegmentPlan &plan) {
    std::vector<Splitter> marks;
    for (uint32_t r = 0; r < s->Runs.size(); r++)
        for (uint32_t m = 0; m < s->Runs[r].Marks.size(); m++)
            marks.push_back(Splitter{r, m});
    const size_t width = (size_t)s->KeyWidth;
    std::sort(marks.begin(), marks.end(), [&](const Splitter &a, const Splitter &b) {
        const int c = memcmp(MarkKey(s, a.Run, a.Mark), MarkKey(s, b.Run, b.Mark), width);
        if (c != 0)
            return c < 0;
        return a.Run != b.Run ? a.Run < b.Run : a.Mark < b.Mark;
    });
    const size_t runs = s->Runs.size();
    plan.Cuts.assign((size_t)(plan.Segments + 1) * runs, RunCut{0, 0, 0});
    for (uint32_t c = 1; c < plan.Segments; c++) {
        const Splitter &splitter = marks[marks.size() * c / plan.Segments];
        for (uint32_t r = 0; r < runs; r++) {
            ExternalStatus status = CutRun(s, r, splitter, &plan.Cuts[c * runs + r]);
            if (status != ExternalStatus::Done)
                return status;
        }
    }
    for (uint32_t r = 0; r < runs; r++) {
        const RunFile &run = s->Runs[r];
        plan.Cuts[plan.Segments * runs + r] = RunCut{run.Records, run.Bytes, run.OutputBytes};
    }
    return ExternalStatus::Done;
}

/* What the ranges merged side by side share. */
struct SegmentWork {
    ExternalSorter *Sorter;
    const SegmentPlan *Plan;
    std::atomic<bool> Stop{false};   /* a range failed: the others end too */
    std::atomic<uint64_t> Merged{0}; /* records of all ranges, for the progress */
};

/* Merge range c of the plan into its place in the output, counting its
** part of the merge compares. reports: this thread tells the progress. */
ExternalStatus MergeSegment(SegmentWork &work, uint32_t c, MergeSegmentCounter &counter,
                            bool reports) {
    ExternalSorter *s = work.Sorter;
    const SegmentPlan &plan = *work.Plan;
    const size_t runs = s->Runs.size();
    std::vector<RunRange> ranges;
    uint64_t expected = 0, output = plan.OutputBase;
    for (size_t r = 0; r < runs; r++) {
        const RunCut &from = plan.Cuts[c * runs + r], &to = plan.Cuts[(c + 1) * runs + r];
        const RunFile &run = s->Runs[r];
        ranges.push_back(RunRange{run.Fd, run.Offset + from.Offset, run.Offset + to.Offset});
        expected += to.Entry - from.Entry;
        output += from.Output;
    }
    unsigned char *buffer = (unsigned char *)EngineAllocate(plan.ReaderBytes, 2);
    if (buffer == nullptr)
        return ExternalStatus::NoMemory;
    SequentialWriter w;
    BeginWriterAt(w, s->Job.OutputFd, buffer, plan.ReaderBytes, output);
    auto take = [&](const unsigned char *entry, size_t, const unsigned char *) {
        CountSegmentPlace(&counter, EntryNumber(s, entry) / SortGroupSize);
        return PutRecord(s, w, entry);
    };
    auto tick = [&](uint64_t) {
        const uint64_t merged = work.Merged += MergeCheckInterval;
        if (reports)
            Report(s, SortPhase::Writing, std::min(merged, s->RecordCount), s->RecordCount);
        return !Canceled(s) && !work.Stop.load(std::memory_order_relaxed);
    };
    uint64_t done = 0;
    ExternalStatus status =
        MergeRuns(s, ranges.data(), (uint32_t)runs, plan.ReaderBytes, take, tick, &done);
    if (!FinishWriter(w) && status == ExternalStatus::Done)
        status = ExternalStatus::OutputFailed;
    if (status == ExternalStatus::Done && done != expected)
        status = ExternalStatus::TemporaryFailed;
    free(buffer);
    return status;
}

/* Merge every range of the plan side by side; the count from all of them. */
ExternalStatus MergeSegments(ExternalSorter *s, const SegmentPlan &plan, uint64_t *mergeCompares) {
    std::vector<MergeSegmentCounter> counters(plan.Segments);
    std::vector<ExternalStatus> results(plan.Segments, ExternalStatus::Done);
    const size_t runs = s->Runs.size();
    bool tables = true;
    for (uint32_t c = 0; c < plan.Segments; c++) {
        uint64_t first = 0;
        for (size_t r = 0; r < runs; r++)
            first += plan.Cuts[c * runs + r].Entry;
        tables = BeginMergeSegment(&counters[c], s->RecordCount, first) && tables;
    }
    SegmentWork work;
    work.Sorter = s;
    work.Plan = &plan;
    bool whole =
        tables &&
        ParallelChunks(s->Quiet, plan.Segments, SortPhase::Writing, [&](uint64_t c, int worker) {
            try {
                results[c] = MergeSegment(work, (uint32_t)c, counters[c], worker == 0);
            } catch (const std::bad_alloc &) {
                results[c] = ExternalStatus::NoMemory;
            }
            if (results[c] != ExternalStatus::Done)
                work.Stop.store(true);
        });
    ExternalStatus status = !tables ? ExternalStatus::NoMemory
                            : whole ? ExternalStatus::Done
                                    : ExternalStatus::Canceled;
    for (ExternalStatus result : results)
        if (status == ExternalStatus::Done ||
            (status == ExternalStatus::Canceled && result != ExternalStatus::Done))
            status = result;
    if (status == ExternalStatus::Done &&
        !CombineMergeSegments(counters.data(), counters.size(), mergeCompares))
        status = ExternalStatus::NoMemory;
    for (MergeSegmentCounter &counter : counters)
        EndMergeSegment(&counter);
    return status;
}

/* The last merge in key ranges side by side, when the output takes writes
** at any offset and the budget has room for them; false to merge in order. */
bool WriteInSegments(ExternalSorter *s, uint64_t *mergeCompares, ExternalStatus *status) {
    SegmentPlan plan;
    if (s->Runs.empty() || s->Job.Workers.Threads < 2 || !SizeSegments(s, plan) ||
        !OutputTakesOffsets(s->Job.OutputFd, &plan.OutputBase))
        return false;
    *status = CutRuns(s, plan);
    if (*status == ExternalStatus::Done)
        *status = MergeSegments(s, plan, mergeCompares);
    s->LastSegments = plan.Segments;
    uint64_t total = 0;
    for (const RunFile &run : s->Runs)
        total += run.OutputBytes;
    /* The stream goes on after the records, as after a write in order. */
    if (*status == ExternalStatus::Done &&
        lseek(s->Job.OutputFd, (off_t)(plan.OutputBase + total), SEEK_SET) < 0)
        *status = ExternalStatus::OutputFailed;
    return true;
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
        ExternalStatus status = ExternalStatus::Done;
        /* The numbers for a caller's own count go out in the final order. */
        if (s->Job.Placed != nullptr || !WriteInSegments(s, mergeCompares, &status))
            status = WriteInOrder(s, mergeCompares);
        if (status == ExternalStatus::Done)
            ReportWork(s->Job.Workers, SortPhase::Writing, s->RecordCount, s->RecordCount);
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
}
