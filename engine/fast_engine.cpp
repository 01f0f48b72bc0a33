/*
** The fast engine: the same order, counters and output as the literal one,
** found without its quadratic steps (see fast_engine.h), on all cores.
**
** It shares the run driver with the literal engine (every check, message,
** file and report step), the key encoders, the variable-length scan and the
** variable-length output copy. Its own are the ranks, the replayed group
** sorts, the final order, the merge count and, for fixed-length records, the
** key build from a memory map of the input and the gathered output.
*/
#include "engine/fast_engine.h"
#include "common/messages.h"

#include "engine/block_writer.h"
#include "engine/file_io.h"
#include "engine/key_assembler.h"
#include "engine/key_encoding.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/sort_job.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* Records per chunk of the key build and of the output gather. */
static const uint64_t RecordsPerChunk = 1 << 14;
/* Bytes gathered per output block: 1 MiB measured faster than 8, as the copy
** into the page cache then reads a buffer still in the cache. */
static const size_t OutputBlockBytes = (size_t)1 << 20;

/* Keep the input's map under the SIGBUS guard: a file that shrinks while it
** is read becomes a failed read, not the end of the program. */
static void GuardTheInput(SortJob &job) {
    job.Fast.InputGuard = GuardInputMap(job.Fast.Input, job.Fast.InputMapped) + 1;
}

/* True when the input shrank under its map: what was read past its end is
** zeros, not the file. */
static bool InputShrank(const SortJob &job) {
    return job.Fast.InputGuard > 0 && InputMapFaulted(job.Fast.InputGuard - 1);
}

static void FastReleaseTables(SortJob &job) {
    /* Every table came from calloc: its usable size is all its own. */
    auto table = [](const void *t) {
        return SpentMemory{t, t != nullptr ? malloc_usable_size((void *)t) : 0};
    };
    const SpentMemory spent[] = {
        {job.Fast.Input, job.Fast.InputMapped},
        table(job.Fast.RankScratch),
        table(job.Fast.GroupOrder),
        table(job.Fast.MergeScratch),
        table(job.Fast.Places),
        table(job.KeyTable),
    };
    GiveBackPages(job.Workers, spent, sizeof spent / sizeof spent[0]);
    ReleaseInputGuard(job.Fast.InputGuard - 1);
    job.Fast.InputGuard = 0;
    if (job.Fast.Input != nullptr)
        munmap((void *)job.Fast.Input, job.Fast.InputMapped);
    job.Fast.Input = nullptr;
    job.Fast.InputMapped = 0;
    job.Fast.Keys = nullptr;
    job.Fast.KeyStride = 0;
    /* Ranks, Order and RankStarts lie in RankScratch. */
    free(job.Fast.GroupOrder);
    free(job.Fast.Groups);
    free(job.Fast.GroupSteps);
    free(job.Fast.RankScratch);
    free(job.Fast.MergeScratch);
    free(job.Fast.Places);
    job.Fast.Places = nullptr;
    job.Fast.RankScratch = nullptr;
    job.Fast.MergeScratch = nullptr;
    job.Fast.Ranks = job.Fast.Order = job.Fast.RankStarts = job.Fast.GroupOrder = nullptr;
    job.Fast.Groups = nullptr;
    job.Fast.GroupSteps = nullptr;
    ReleaseSortTables(job);
}

static void *AllocateTable(size_t count, size_t size) {
    return EngineAllocate(count, size);
}

/* True when the key of a fixed-length record is a stretch of the record's
** own bytes (fields that encode as themselves, each right after the one
** before): the keys are then ranked in the map of the input, and no table
** of keys is built. */
static bool KeysLieInRecords(const SortJob &job) {
    if (job.VariableLength || job.KeyCount < 1 || job.StableNumber > 0)
        return false;
    for (int k = 0; k < job.KeyCount; k++) {
        const KeySpec &key = job.Keys[k];
        if (!FieldEncodesAsItself(key))
            return false;
        if (k > 0 && key.Position != job.Keys[k - 1].Position + job.Keys[k - 1].Length)
            return false;
    }
    return true;
}

/* The table of keys, which the ranking then reads: false when there is no
** memory for it. */
static bool AllocateKeyTable(SortJob &job) {
    job.KeyTable = (unsigned char *)AllocateTable(job.RecordCount, (size_t)job.KeyWidth);
    job.Fast.Keys = job.KeyTable;
    job.Fast.KeyStride = (size_t)job.KeyWidth;
    return job.KeyTable != nullptr;
}

static TablesResult FastAllocateTables(SortJob &job) {
    if (job.RecordCount > InMemoryRecordLimit)
        return TooManyRecordsFor(job, InMemoryRecordLimit);
    if (job.VariableLength) {
        /* The shared scan fills the literal tables, and the shared output
        ** copy reads them; the key pointers are never read here. */
        const TablesResult result = AllocateSortTableRoom(job);
        if (result != TablesResult::Ready)
            return result;
        job.Fast.Keys = job.KeyTable;
        job.Fast.KeyStride = (size_t)job.KeyWidth;
    } else {
        if (SizeSortTables(job) != TablesResult::Ready)
            return TablesResult::KeysTooLong;
        if (!KeysLieInRecords(job) && !AllocateKeyTable(job))
            return TablesResult::NoMemory;
        /* Only the tally: the fixed-length output needs no offset table. */
        job.Figures.AllocatedMemory += SortTablesTally(job);
    }
    const size_t n = job.RecordCount;
    /* The ranks' tables lie in the radix sort's scratch, in the part that it
    ** is done with when it writes them: fewer fresh pages to clear. */
    job.Fast.RankScratch = AllocateTable(RankScratchBytes(job.RecordCount), 1);
    if (job.Fast.RankScratch != nullptr)
        RankTablesInScratch(job.Fast.RankScratch, job.RecordCount, &job.Fast.Order, &job.Fast.Ranks,
                            &job.Fast.RankStarts);
    job.Fast.GroupOrder = (uint32_t *)AllocateTable(n, sizeof(uint32_t));
    job.Fast.Groups = (GroupFigures *)AllocateTable(job.GroupCount, sizeof(GroupFigures));
    job.Fast.GroupSteps = (uint64_t *)AllocateTable(job.GroupCount, sizeof(uint64_t));
    job.Fast.MergeScratch =
        (uint32_t *)AllocateTable(MergeScratchEntries(job.RecordCount), sizeof(uint32_t));
    if (job.VariableLength) {
        job.Fast.Places = (uint64_t *)AllocateTable(n + 1, sizeof(uint64_t));
        if (!job.Fast.Places)
            return TablesResult::NoMemory;
    }
    if (!job.Fast.Ranks || !job.Fast.Order || !job.Fast.RankStarts || !job.Fast.GroupOrder ||
        !job.Fast.Groups || !job.Fast.GroupSteps || !job.Fast.RankScratch || !job.Fast.MergeScratch)
        return TablesResult::NoMemory;
    return TablesResult::Ready;
}

/* Fixed-length keys straight from a map of the input, many records at once. */
static KeysResult BuildMappedKeys(SortJob &job) {
    const size_t length = (size_t)job.RecordLength;
    const size_t needed = (size_t)job.RecordCount * length;
    struct stat info;
    int fd = fileno(job.InputFile);
    /* The file must still hold every record that was counted. */
    if (fstat(fd, &info) != 0 || (uint64_t)info.st_size < (uint64_t)needed)
        return KeysResult::Unreadable;
    /* Not populated up front by this thread: the threads that build the keys
    ** map the pages as they first read them, side by side. */
    void *map = MapEngineInput(fd, needed);
    if (map == MAP_FAILED) {
        /* No map (an odd file system): the literal engine's reading loop,
        ** into a table of keys. */
        if (job.KeyTable == nullptr && !AllocateKeyTable(job)) {
            AppendMessage(job, "%s", RunMemoryErrorText);
            NoteFailure(job, SortFailure::Memory, ENOMEM);
            return KeysResult::Failed;
        }
        return BuildFixedKeys(job);
    }
    job.Fast.Input = (const unsigned char *)map;
    job.Fast.InputMapped = needed;
    GuardTheInput(job);
    madvise(map, needed, MADV_SEQUENTIAL);
    if (job.KeyTable == nullptr) {
        /* The keys are the records' own bytes: the ranking reads them in the
        ** map, and its first pass maps the pages. */
        job.Fast.Keys = job.Fast.Input + (job.Keys[0].Position - 1);
        job.Fast.KeyStride = length;
        job.KeyIndex = job.RecordCount;
        ReportWork(job.Workers, SortPhase::Reading, job.RecordCount, job.RecordCount);
        return InputShrank(job) ? KeysResult::Unreadable : KeysResult::Built;
    }

    const uint64_t chunks = (job.RecordCount + RecordsPerChunk - 1) / RecordsPerChunk;
    const KeyFields fields = JobKeyFields(job);
    bool whole = ParallelChunks(job.Workers, chunks, SortPhase::Reading, [&](uint64_t chunk, int) {
        uint64_t first = chunk * RecordsPerChunk;
        uint64_t last = std::min<uint64_t>(first + RecordsPerChunk, job.RecordCount);
        for (uint64_t i = first; i < last; i++) {
            const unsigned char *record = job.Fast.Input + i * length;
            AssembleNumberedRecordKey(fields, record, i, job.KeyTable + i * (size_t)job.KeyWidth);
        }
    });
    if (!whole || InputShrank(job))
        return KeysResult::Unreadable; /* canceled, or the file shrank */
    job.KeyIndex = job.RecordCount;
    return KeysResult::Built;
}

/* Text lines: the shared scan, fed from a map of the input. */
static KeysResult BuildLineKeys(SortJob &job) {
    struct stat info;
    int fd = fileno(job.InputFile);
    void *map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        map = MapEngineInput(fd, (size_t)info.st_size);
    ScanResult scan;
    if (map == MAP_FAILED) {
        scan = ScanVariableRecords(job, 1);
    } else {
        job.Fast.Input = (const unsigned char *)map;
        job.Fast.InputMapped = (size_t)info.st_size;
        GuardTheInput(job);
        scan = ScanLinesInParallel(job, 1, job.Fast.Input, job.Fast.InputMapped);
    }
    /* The file must still hold what pass 0 counted. */
    return scan == ScanResult::Done && job.ScanRecordCount == job.RecordCount && !InputShrank(job)
               ? KeysResult::Built
               : KeysResult::Unreadable;
}

static KeysResult FastBuildKeys(SortJob &job) {
    return job.VariableLength ? BuildLineKeys(job) : BuildMappedKeys(job);
}

static bool SortWhileWriting(SortJob &job);

/* Replay group g's quicksort on the ranks: its figures and steps, and, when
** order is not null, its records in the order the quicksort leaves them. */
static void ReplayGroup(SortJob &job, uint64_t g, uint32_t *order) {
    const size_t first = (size_t)g * SortGroupSize;
    const uint32_t n = g + 1 < job.GroupCount ? SortGroupSize : job.LastGroupSize;
    uint32_t local[SortGroupSize];
    job.Fast.GroupSteps[g] =
        QuicksortGroupRanks(job.Fast.Ranks + first, n, local, job.Fast.Groups[g]);
    if (order != nullptr)
        for (uint32_t j = 0; j < n; j++)
            order[first + j] = (uint32_t)first + local[j];
}

/* A run of at least this many equal keys is placed by one scatter of the
** groups' order on all threads; a shorter run is sorted by place on one
** thread. Both give each run in the order of its places, so the cut changes
** nothing in the output. */
static const uint32_t LongTieRun = 1 << 12;
/* The groups' order is cut into at most this many slices for the scatter. */
static const uint64_t MaxTieSlices = 64;
/* Ranks per chunk where the runs are looked at one by one. */
static const uint64_t TieRanksPerChunk = 1 << 16;
static const uint32_t NotLongRun = UINT32_MAX;

/* The long runs of equal keys, in the free rest of the ranks' scratch:
** every rank's index among them (or NotLongRun), their ranks, and where
** each slice of the groups' order puts its records of each of them. */
struct LongRuns {
    uint32_t *IndexOf;
    uint32_t *Ranks;
    uint32_t *Fill; /* Count per slice */
    uint32_t Count;
    uint64_t Records;
    uint64_t Slices, PerSlice;
};

static inline uint32_t RunLength(const SortJob &job, uint64_t r) {
    return job.Fast.RankStarts[r + 1] - job.Fast.RankStarts[r];
}

/* Room for the tables of the long runs, counted chunk by chunk of ranks and
** numbered in rank order. False (runs.Count 0) when there are none, when
** their tables do not fit the scratch or when the run was canceled. */
static bool FindLongRuns(SortJob &job, uint64_t distinct, LongRuns &runs) {
    runs = LongRuns{};
    const uint64_t chunks = (distinct + TieRanksPerChunk - 1) / TieRanksPerChunk;
    std::vector<uint64_t> before(chunks + 1, 0), records(chunks + 1, 0);
    auto chunkRanks = [distinct](uint64_t c, uint64_t *first, uint64_t *last) {
        *first = c * TieRanksPerChunk;
        *last = std::min(distinct, *first + TieRanksPerChunk);
    };
    if (!ParallelChunks(job.Workers, chunks, SortPhase::Merging, [&](uint64_t c, int) {
            uint64_t first, last;
            chunkRanks(c, &first, &last);
            for (uint64_t r = first; r < last; r++)
                if (RunLength(job, r) >= LongTieRun) {
                    before[c + 1]++;
                    records[c + 1] += RunLength(job, r);
                }
        }))
        return false;
    for (uint64_t c = 0; c < chunks; c++) {
        before[c + 1] += before[c];
        records[c + 1] += records[c];
    }
    if (before[chunks] == 0)
        return false;
    runs.Count = (uint32_t)before[chunks];
    runs.Records = records[chunks];
    const uint32_t count = job.RecordCount;
    runs.Slices = std::min<uint64_t>(MaxTieSlices, (count + LongTieRun - 1) / LongTieRun);
    runs.PerSlice = (count + runs.Slices - 1) / runs.Slices;
    size_t room = 0;
    uint32_t *rest = (uint32_t *)RankScratchRest(job.Fast.RankScratch, count, &room);
    if (distinct + runs.Count + runs.Slices * runs.Count > room / sizeof(uint32_t))
        return false;
    runs.IndexOf = rest;
    runs.Ranks = rest + distinct;
    runs.Fill = runs.Ranks + runs.Count;
    return ParallelChunks(job.Workers, chunks, SortPhase::Merging, [&](uint64_t c, int) {
        uint64_t first, last;
        chunkRanks(c, &first, &last);
        uint32_t index = (uint32_t)before[c];
        for (uint64_t r = first; r < last; r++) {
            const bool isLong = RunLength(job, r) >= LongTieRun;
            runs.IndexOf[r] = isLong ? index : NotLongRun;
            if (isLong)
                runs.Ranks[index++] = (uint32_t)r;
        }
    });
}

/* Every record of a long run to its final place: the groups' order is
** walked slice by slice, so each run gets its records in the order of their
** places. A slice first counts its records of each run; from the counts,
** run by run along the slices, each slice learns where its records go. */
static bool ScatterLongRuns(SortJob &job, LongRuns &runs) {
    const uint32_t count = job.RecordCount;
    auto walk = [&](uint64_t slice, auto &&visit) {
        const uint64_t first = slice * runs.PerSlice;
        const uint64_t last = std::min<uint64_t>(first + runs.PerSlice, count);
        for (uint64_t p = first; p < last; p++) {
            const uint32_t record = job.Fast.GroupOrder[p];
            const uint32_t index = runs.IndexOf[job.Fast.Ranks[record]];
            if (index != NotLongRun)
                visit(record, index);
        }
    };
    uint32_t *fill = runs.Fill;
    const uint32_t n = runs.Count;
    memset(fill, 0, runs.Slices * n * sizeof(uint32_t));
    if (!ParallelChunks(job.Workers, runs.Slices, SortPhase::Merging, [&](uint64_t slice, int) {
            uint32_t *mine = fill + slice * n;
            walk(slice, [mine](uint32_t, uint32_t index) { mine[index]++; });
        }))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t place = job.Fast.RankStarts[runs.Ranks[i]];
        for (uint64_t slice = 0; slice < runs.Slices; slice++) {
            const uint32_t here = fill[slice * n + i];
            fill[slice * n + i] = place;
            place += here;
        }
    }
    uint32_t *order = job.Fast.Order;
    return ParallelChunks(job.Workers, runs.Slices, SortPhase::Merging, [&](uint64_t slice, int) {
        uint32_t *mine = fill + slice * n;
        walk(slice,
             [mine, order](uint32_t record, uint32_t index) { order[mine[index]++] = record; });
    });
}

/* The runs shorter than LongTieRun (all runs when skipLong is false), each
** put in the order of the places that placeOf gives, on all threads: the
** final order is cut into stretches of about the same number of records, and
** each stretch takes the runs that start in it. */
static bool SortShortRuns(SortJob &job, uint64_t distinct, const uint32_t *placeOf, bool skipLong) {
    const uint32_t count = job.RecordCount;
    const uint64_t stretches = std::min<uint64_t>((count + LongTieRun - 1) / LongTieRun,
                                                  (uint64_t)job.Workers.Threads * 16);
    const uint64_t per = (count + stretches - 1) / stretches;
    const uint32_t *starts = job.Fast.RankStarts;
    auto byPlace = [placeOf](uint32_t a, uint32_t b) { return placeOf[a] < placeOf[b]; };
    return ParallelChunks(job.Workers, stretches, SortPhase::Merging, [&](uint64_t t, int) {
        const uint64_t from = std::min<uint64_t>(t * per, count);
        const uint64_t to = std::min<uint64_t>(from + per, count);
        const uint64_t first = std::lower_bound(starts, starts + distinct, from) - starts;
        const uint64_t last = std::lower_bound(starts, starts + distinct, to) - starts;
        for (uint64_t r = first; r < last; r++) {
            uint32_t *run = job.Fast.Order + starts[r];
            uint32_t *end = job.Fast.Order + starts[r + 1];
            if (end - run < 2 || (skipLong && end - run >= LongTieRun))
                continue;
            if (!std::is_sorted(run, end, byPlace))
                std::sort(run, end, byPlace);
        }
    });
}

/* True when every group's quicksort left its records in record order (all
** keys equal, or in order, within each group): equal keys are then in the
** order of their places already. */
static bool GroupsKeptRecordOrder(SortJob &job) {
    std::atomic<bool> kept{true};
    const uint32_t groups = job.GroupCount;
    bool whole = ParallelChunks(job.Workers, groups, SortPhase::Merging, [&](uint64_t g, int) {
        const uint32_t first = (uint32_t)g * SortGroupSize;
        const uint32_t n = g + 1 < groups ? SortGroupSize : job.LastGroupSize;
        if (!kept.load(std::memory_order_relaxed))
            return;
        for (uint32_t s = first; s < first + n; s++)
            if (job.Fast.GroupOrder[s] != s) {
                kept.store(false, std::memory_order_relaxed);
                return;
            }
    });
    return whole && kept.load();
}

/* The final order of a sort with equal keys: keys in order; equal keys by
** group, then by their place in the group. Order already holds the keys in
** order and equal keys in record order, so by group: only each run of equal
** keys is put in the order of the places that the groups' quicksorts gave.
** Long runs are scattered there from the groups' order; the ranks are then
** done with, and their room takes every record's place for the short runs'
** sorts. False when the run was canceled. */
static bool OrderTiesByGroup(SortJob &job, uint64_t distinct) {
    if (GroupsKeptRecordOrder(job))
        return true;
    if (RunCanceled(job))
        return false;
    LongRuns runs;
    const bool scattered = FindLongRuns(job, distinct, runs) && ScatterLongRuns(job, runs);
    if (RunCanceled(job))
        return false;
    if (scattered && runs.Records == job.RecordCount)
        return true; /* every record was in a long run */
    const uint32_t groups = job.GroupCount;
    uint32_t *placeOf = job.Fast.Ranks;
    bool whole = ParallelChunks(job.Workers, groups, SortPhase::Merging, [&](uint64_t g, int) {
        const uint32_t first = (uint32_t)g * SortGroupSize;
        const uint32_t n = g + 1 < groups ? SortGroupSize : job.LastGroupSize;
        for (uint32_t s = first; s < first + n; s++)
            placeOf[job.Fast.GroupOrder[s]] = s;
    });
    return whole && SortShortRuns(job, distinct, placeOf, scattered);
}

/* Every group's figures into the totals and the report, in group order. */
static void ReportGroups(SortJob &job) {
    for (uint32_t g = 0; g < job.GroupCount; g++) {
        job.Figures.SortCompares += job.Fast.GroupSteps[g];
        job.Figures.Group = job.Fast.Groups[g];
        if (job.StatisticsOn == 1)
            WriteGroupLine(job);
    }
}

static void FastSortGroups(SortJob &job) {
    job.Figures.SortCompares = job.CompareStart;
    const uint32_t count = job.RecordCount;
    const uint32_t groups = job.GroupCount;
    const uint64_t distinct =
        RankKeys(job.Workers, job.Fast.Keys, count, job.KeyWidth, job.Fast.KeyStride,
                 job.Fast.Order, job.Fast.Ranks, job.Fast.RankStarts, job.Fast.RankScratch);
    /* The radix sort's buffer is not needed again. */
    ReleaseRankScratchRest(job.Fast.RankScratch, count);
    if (RunCanceled(job))
        return;

    /* Every key distinct: the ranks' order is already the final one. */
    const bool early =
        distinct == count && groups >= 2 && job.SequenceError == 0 && SortWhileWriting(job);
    if (RunCanceled(job))
        return;
    if (!early) {
        bool whole = ParallelChunks(job.Workers, groups, SortPhase::Sorting, [&](uint64_t g, int) {
            ReplayGroup(job, g, job.Fast.GroupOrder);
        });
        if (!whole)
            return; /* canceled */
    }

    ReportGroups(job);

    if (job.SequenceError == 1)
        return;
    if (groups > 0 && job.Fast.Groups[groups - 1].GroupCalls > job.LastGroupSize) {
        NoteSequenceError(job, job.Fast.Groups[groups - 1].GroupCalls);
        return;
    }

    if (early)
        return; /* the merge was counted beside the write */
    job.Figures.MergeCompares = 0;
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    if (groups < 2) {
        memcpy(job.Fast.Order, job.Fast.GroupOrder, (size_t)count * sizeof(uint32_t));
    } else {
        if (!OrderTiesByGroup(job, distinct))
            return;
        job.Figures.MergeCompares =
            CountMergeCompares(job.Workers, job.Fast.Order, count, job.Fast.MergeScratch);
    }
}

/* Where output place i begins, counted from the start of the output. */
static inline uint64_t PlaceStart(const SortJob &job, uint64_t i) {
    return job.VariableLength ? job.Fast.Places[i] : i * (uint64_t)job.RecordLength;
}

/* The line end that follows text record r in the output: its own, kept by
** the scan, or for a last line without one, that of the file's first line. */
static inline int LineEndOf(const SortJob &job, uint32_t r) {
    const int end = PackedEnd(job.RecordLengths[r]);
    return end == LineEndNone ? job.FirstLineEnd : end;
}

/* Copy the record at output place i to to. */
static inline void CopyPlace(const SortJob &job, uint64_t i, unsigned char *to) {
    const uint32_t r = job.Fast.Order[i];
    if (!job.VariableLength) {
        memcpy(to, job.Fast.Input + (size_t)r * (size_t)job.RecordLength, (size_t)job.RecordLength);
        return;
    }
    const size_t length = PackedLength(job.RecordLengths[r]);
    memcpy(to, job.Fast.Input + job.RecordOffsets[r], length);
    const int end = LineEndOf(job, r);
    memcpy(to + length, LineEndBytes(end), LineEndLength(end));
}

/* The records of the output are read from the input in the final order, at
** random: the record of a later place is asked for ahead of its turn, so
** that many reads from memory are under way at once rather than one. Text
** records go in two steps: their offset and length first, their bytes once
** those have arrived. */
static const uint64_t PrefetchAhead = 16;

static inline void PrefetchPlace(const SortJob &job, uint64_t i, uint64_t end) {
    if (i + 2 * PrefetchAhead < end && job.VariableLength) {
        const uint32_t later = job.Fast.Order[i + 2 * PrefetchAhead];
        __builtin_prefetch(&job.RecordOffsets[later]);
        __builtin_prefetch(&job.RecordLengths[later]);
    }
    if (i + PrefetchAhead < end) {
        const uint32_t r = job.Fast.Order[i + PrefetchAhead];
        const unsigned char *record = job.VariableLength
                                          ? job.Fast.Input + job.RecordOffsets[r]
                                          : job.Fast.Input + (size_t)r * (size_t)job.RecordLength;
        const size_t length =
            job.VariableLength ? PackedLength(job.RecordLengths[r]) : (size_t)job.RecordLength;
        for (size_t at = 0; at < length; at += 64)
            __builtin_prefetch(record + at);
        __builtin_prefetch(record + length - 1);
    }
}

/* Text lines: the place of every record in the output, from the lengths of
** the records and their line ends in the final order, both kept by the scan. */
static bool FindLinePlaces(SortJob &job, SortPhase phase) {
    const uint64_t count = job.RecordCount;
    const uint64_t perChunk = 1 << 16;
    const uint64_t chunks = (count + perChunk - 1) / perChunk;
    /* Each chunk's bytes, then where each chunk begins. */
    std::vector<uint64_t> starts(chunks + 1, 0);
    bool whole = ParallelChunks(job.Workers, chunks, phase, [&](uint64_t chunk, int) {
        uint64_t end = std::min(count, (chunk + 1) * perChunk);
        uint64_t bytes = 0;
        for (uint64_t i = chunk * perChunk; i < end; i++) {
            /* Only the small table of lengths is read here, never the input. */
            if (i + PrefetchAhead < end)
                __builtin_prefetch(&job.RecordLengths[job.Fast.Order[i + PrefetchAhead]]);
            const uint32_t r = job.Fast.Order[i];
            const uint64_t n =
                PackedLength(job.RecordLengths[r]) + LineEndLength(LineEndOf(job, r));
            job.Fast.Places[i + 1] = n;
            bytes += n;
        }
        starts[chunk + 1] = bytes;
    });
    if (!whole)
        return false;
    for (uint64_t c = 0; c < chunks; c++)
        starts[c + 1] += starts[c];
    whole = ParallelChunks(job.Workers, chunks, phase, [&](uint64_t chunk, int) {
        uint64_t end = std::min(count, (chunk + 1) * perChunk);
        uint64_t at = starts[chunk];
        for (uint64_t i = chunk * perChunk; i < end; i++) {
            at += job.Fast.Places[i + 1];
            job.Fast.Places[i + 1] = at;
        }
    });
    job.Fast.Places[0] = 0;
    return whole;
}

/* The output into a regular file, as blocks of consecutive places. */
struct OutputBlocks {
    BlockWriter Writer;
    off_t Start;      /* where the first place goes in the file */
    uint64_t Count;   /* blocks */
    uint64_t *Firsts; /* text lines: each block's first place, and the count after the last */
    uint64_t Bytes;   /* of all places */
};

/* Cut the output into blocks and reserve its room, so that a full disk fails
** before anything is written: Failed when the room could not be had or the
** run was canceled, NotHere (nothing written) without a map of the input or
** a regular file. */
static OutputStep PlanOutputBlocks(SortJob &job, int outputFd, off_t start, SortPhase phase,
                                   OutputBlocks &plan) {
    const uint64_t count = job.RecordCount;
    plan.Firsts = nullptr;
    plan.Start = start;
    plan.Count = 0;
    plan.Bytes = 0;
    struct stat info;
    if (job.Fast.Input == nullptr || fstat(outputFd, &info) != 0 || !S_ISREG(info.st_mode))
        return OutputStep::NotHere;
    if (job.VariableLength && !FindLinePlaces(job, phase))
        return OutputStep::Failed; /* canceled */
    plan.Bytes = PlaceStart(job, count);
    BeginBlockWriter(&plan.Writer, outputFd);
    if (ReserveBlocks(&plan.Writer, (uint64_t)start, plan.Bytes) != 0)
        return OutputStep::Failed;

    /* Fixed-length records: blocks of OutputBlockBytes bytes of the output,
    ** the last one shorter, records cut at their edges, so that every write
    ** but the last covers whole pages of the file (the kernel takes those
    ** faster). Text lines: the places from Firsts[b] whose bytes fit
    ** OutputBlockBytes, at least one; a text record with its line end is at
    ** most 514 bytes. */
    if (job.VariableLength) {
        plan.Firsts =
            (uint64_t *)AllocateTable(plan.Bytes / OutputBlockBytes + 2, sizeof(uint64_t));
        if (plan.Firsts == nullptr)
            return OutputStep::NoMemory;
        uint64_t first = 0;
        while (first < count) {
            plan.Firsts[plan.Count++] = first;
            const uint64_t limit = PlaceStart(job, first) + OutputBlockBytes;
            uint64_t last = (uint64_t)(std::upper_bound(job.Fast.Places + first + 1,
                                                        job.Fast.Places + count + 1, limit) -
                                       job.Fast.Places) -
                            1;
            first = std::max(last, first + 1);
        }
        plan.Firsts[plan.Count] = count;
    }
    if (!job.VariableLength)
        plan.Count = (plan.Bytes + OutputBlockBytes - 1) / OutputBlockBytes;
    return OutputStep::Done;
}

/* Gather block b's records from the map of the input into out: its bytes,
** which go to the file at *offset. */
static size_t GatherBlock(const SortJob &job, const OutputBlocks &plan, uint64_t b,
                          unsigned char *out, uint64_t *offset) {
    if (!job.VariableLength) {
        const uint64_t length = (uint64_t)job.RecordLength;
        const uint64_t from = b * OutputBlockBytes;
        const uint64_t to = std::min(plan.Bytes, from + OutputBlockBytes);
        const uint64_t end = (to + length - 1) / length; /* past the last place */
        unsigned char *at = out;
        uint64_t skip = from % length;
        for (uint64_t i = from / length; i < end; i++) {
            PrefetchPlace(job, i, end);
            const unsigned char *record = job.Fast.Input + (size_t)job.Fast.Order[i] * length;
            const size_t n = (size_t)(std::min(length, to - i * length) - skip);
            memcpy(at, record + skip, n);
            at += n;
            skip = 0;
        }
        *offset = (uint64_t)plan.Start + from;
        return (size_t)(to - from);
    }
    const uint64_t first = plan.Firsts[b];
    const uint64_t last = plan.Firsts[b + 1];
    const uint64_t base = PlaceStart(job, first);
    for (uint64_t i = first; i < last; i++) {
        PrefetchPlace(job, i, last);
        CopyPlace(job, i, out + (PlaceStart(job, i) - base));
    }
    *offset = (uint64_t)plan.Start + base;
    return (size_t)(PlaceStart(job, last) - base);
}

/* Buffers of each thread: while one waits for its turn to be written, the
** thread gathers into the other, or does other work. */
static const int BuffersPerWorker = 2;

/* Write every block of plan and, beside it, run side(task, worker) for every
** task from 0 to sideTasks - 1, on all threads. The kernel takes the writes
** to one file one at a time, so only one thread writes at a time: a thread
** that has gathered a block queues it and writes the queue only if no other
** thread is writing; otherwise it goes on with the next block into its
** other buffer or with a side task, and waits only when it has nothing else
** to do. Progress is reported for phase as blocks written and side tasks
** done. Returns false when the run was canceled. When the buffers cannot be
** had, *noMemory is set and only the side tasks are run. A failed write is
** kept in plan.Writer. */
/* A block gathered and waiting for its turn to be written. */
struct QueuedBlock {
    uint64_t Offset;
    size_t Bytes;
    int Worker, Buffer;
};

/* What the threads of WriteBlocksBeside share. */
struct BesideWrite {
    SortJob *Job;
    OutputBlocks *Plan;
    const std::function<void(uint64_t task, int worker)> *Side;
    SortPhase Phase;
    uint64_t Blocks, SideTasks, Total;
    unsigned char *Buffers[MaxEngineThreads][BuffersPerWorker];
    std::mutex QueueLock; /* guards Queue */
    std::deque<QueuedBlock> Queue;
    std::mutex Writing; /* held by the one thread that writes the queue */
    /* Buffers of each thread written so far: a thread whose buffers are
    ** both queued waits for its count to move. */
    std::atomic<uint32_t> Freed[MaxEngineThreads];
    std::atomic<int> Busy[MaxEngineThreads][BuffersPerWorker];
    std::atomic<uint64_t> NextBlock, NextSide, Done;
};

/* Two buffers for each of threads threads, each big enough for a block of
** an output of outputBytes (a small output needs no 1 MiB buffers); one
** each when there is a single block, which no thread can gather beside
** another. False (none kept) when one cannot be had. */
static bool AllocateBesideBuffers(BesideWrite &w, int threads, uint64_t outputBytes,
                                  uint64_t blocks) {
    const size_t bufferBytes = (size_t)std::min<uint64_t>(OutputBlockBytes, outputBytes) + 1024;
    const int perWorker = blocks > 1 ? BuffersPerWorker : 1;
    for (int t = 0; t < threads; t++)
        for (int k = 0; k < perWorker; k++) {
            w.Buffers[t][k] = (unsigned char *)AllocateTable(bufferBytes, 1);
            if (w.Buffers[t][k] == nullptr)
                return false;
        }
    return true;
}

static void FreeBesideBuffers(BesideWrite &w) {
    for (int t = 0; t < MaxEngineThreads; t++)
        for (int k = 0; k < BuffersPerWorker; k++) {
            free(w.Buffers[t][k]);
            w.Buffers[t][k] = nullptr;
        }
}

/* Write what is queued, the holder of Writing only. */
static void WriteQueue(BesideWrite &w) {
    for (;;) {
        QueuedBlock q;
        {
            std::lock_guard<std::mutex> hold(w.QueueLock);
            if (w.Queue.empty())
                return;
            q = w.Queue.front();
            w.Queue.pop_front();
        }
        /* A failed write is kept in the writer, which the end of the output
        ** looks at; the other blocks are still taken off the queue. */
        if (!WorkCanceled(w.Job->Workers))
            (void)WriteBlock(&w.Plan->Writer, q.Offset, w.Buffers[q.Worker][q.Buffer], q.Bytes);
        w.Busy[q.Worker][q.Buffer].store(0, std::memory_order_release);
        w.Done.fetch_add(1, std::memory_order_relaxed);
        w.Freed[q.Worker].fetch_add(1, std::memory_order_release);
        WakeWaiter(w.Freed[q.Worker]);
    }
}

static bool QueueEmpty(BesideWrite &w) {
    std::lock_guard<std::mutex> hold(w.QueueLock);
    return w.Queue.empty();
}

/* Write the queue unless another thread is at it (or, with wait, once it is
** done). Whoever lets go of Writing looks at the queue once more, so a block
** queued while the writer was finishing is never left behind: its thread's
** try fails only while some thread holds Writing. Returns false when another
** thread was writing. */
static bool WriteIfIdle(BesideWrite &w, bool wait) {
    bool wrote = false;
    for (;;) {
        if (wait)
            w.Writing.lock();
        else if (!w.Writing.try_lock())
            return wrote;
        wait = false;
        WriteQueue(w);
        w.Writing.unlock();
        wrote = true;
        if (QueueEmpty(w))
            return true;
    }
}

static int FreeBuffer(BesideWrite &w, int worker) {
    for (int k = 0; k < BuffersPerWorker; k++)
        if (w.Buffers[worker][k] != nullptr &&
            w.Busy[worker][k].load(std::memory_order_acquire) == 0)
            return k;
    return -1;
}

/* Gather block b into the worker's buffer k and queue it. */
static void GatherAndQueue(BesideWrite &w, int worker, int k, uint64_t b) {
    uint64_t offset = 0;
    size_t bytes = 0;
    if (!BlockWriteFailed(&w.Plan->Writer))
        bytes = GatherBlock(*w.Job, *w.Plan, b, w.Buffers[worker][k], &offset);
    w.Busy[worker][k].store(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(w.QueueLock);
        w.Queue.push_back(QueuedBlock{offset, bytes, worker, k});
    }
    WriteIfIdle(w, false);
}

/* One step of a worker: a block, a side task, or the wait for a buffer.
** False when there is nothing left for it to do. */
static bool BesideStep(BesideWrite &w, int worker) {
    const bool blocksLeft = w.NextBlock.load(std::memory_order_relaxed) < w.Blocks;
    int k = blocksLeft ? FreeBuffer(w, worker) : -1;
    if (blocksLeft && k < 0 && w.NextSide.load(std::memory_order_relaxed) >= w.SideTasks) {
        /* Nothing else to do while both buffers wait to be written: write
        ** the queue if no thread is writing, else wait for the writer to
        ** free one of them. */
        const uint32_t seen = w.Freed[worker].load(std::memory_order_acquire);
        if (FreeBuffer(w, worker) < 0 && !WriteIfIdle(w, false))
            WaitWhileEqual(w.Freed[worker], seen);
        return true;
    }
    if (k >= 0) {
        const uint64_t b = w.NextBlock.fetch_add(1, std::memory_order_relaxed);
        if (b < w.Blocks) {
            GatherAndQueue(w, worker, k, b);
            return true;
        }
    }
    const uint64_t t = w.NextSide.fetch_add(1, std::memory_order_relaxed);
    if (t < w.SideTasks) {
        (*w.Side)(t, worker);
        w.Done.fetch_add(1, std::memory_order_relaxed);
        WriteIfIdle(w, false);
        return true;
    }
    return w.NextBlock.load(std::memory_order_relaxed) < w.Blocks;
}

static void BesideWorker(BesideWrite &w, int worker) {
    ProgressPacer pacer;
    if (worker == 0)
        ReportWork(w.Job->Workers, w.Phase, 0, w.Total);
    while (!WorkCanceled(w.Job->Workers)) {
        if (worker == 0)
            PaceProgress(w.Job->Workers, pacer, w.Phase, w.Done.load(std::memory_order_relaxed),
                         w.Total);
        if (!BesideStep(w, worker))
            break;
    }
    /* What is still queued, this thread's blocks among it. */
    WriteIfIdle(w, true);
}

static bool WriteBlocksBeside(SortJob &job, OutputBlocks &plan, uint64_t sideTasks,
                              const std::function<void(uint64_t task, int worker)> &side,
                              SortPhase phase, bool *noMemory) {
    const int threads = std::max(1, std::min(job.Workers.Threads, MaxEngineThreads));
    BesideWrite w{};
    /* Without its buffers the write is given up, and the side tasks still run. */
    *noMemory = plan.Count > 0 && !AllocateBesideBuffers(w, threads, plan.Bytes, plan.Count);
    if (*noMemory)
        FreeBesideBuffers(w);
    w.Job = &job;
    w.Plan = &plan;
    w.Side = &side;
    w.Phase = phase;
    w.Blocks = *noMemory ? 0 : plan.Count;
    w.SideTasks = sideTasks;
    w.Total = w.Blocks + sideTasks;
    bool whole = ParallelChunks(job.Workers, (uint64_t)threads, phase,
                                [&w](uint64_t, int worker) { BesideWorker(w, worker); });
    FreeBesideBuffers(w);
    return whole && !WorkCanceled(job.Workers);
}

/* The end of a block output: Done, or Failed when a write failed. */
static OutputStep FinishBlockOutput(SortJob &job, OutputBlocks &plan) {
    free(plan.Firsts);
    plan.Firsts = nullptr;
    if (BlockWriteFailed(&plan.Writer)) {
        job.Fast.OutputError = plan.Writer.Error.load();
        return OutputStep::Failed;
    }
    fseeko(job.OutputFile, (off_t)(plan.Start + (off_t)plan.Bytes), SEEK_SET);
    return OutputStep::Done;
}

/* The output into a regular file, as blocks of consecutive places: each
** thread gathers a block's records from the map of the input into a buffer
** of its own, and one thread at a time writes the gathered blocks at their
** offsets, so that the threads never share a page of the output and never
** wait on one another inside the kernel. NotHere (nothing written) without
** a map of the input or a regular file. */
static OutputStep WriteBlockOutput(SortJob &job, int outputFd, off_t start) {
    OutputBlocks plan;
    OutputStep planned = PlanOutputBlocks(job, outputFd, start, SortPhase::Writing, plan);
    if (planned != OutputStep::Done) {
        free(plan.Firsts);
        return planned;
    }
    bool noMemory = false;
    bool whole = WriteBlocksBeside(
        job, plan, 0, [](uint64_t, int) {}, SortPhase::Writing, &noMemory);
    if (!whole || noMemory) {
        free(plan.Firsts);
        return noMemory ? OutputStep::NoMemory : OutputStep::Failed;
    }
    if (FinishBlockOutput(job, plan) != OutputStep::Done)
        return OutputStep::Failed;
    ReportProgress(job, SortPhase::Writing, job.RecordCount, job.RecordCount);
    return OutputStep::Done;
}

/* With every key distinct, the order of the ranks is final before the
** groups' quicksorts are replayed: the output is written while they are
** replayed and the merge's compares counted, so that the write, which the
** kernel takes one block at a time, goes on beside that work instead of
** after it. The report's phases end where their own work was done: the sort
** when the last group was replayed, the merge when the compares were counted
** too; the write phase takes what is left of the write and says how it
** went (no room or no memory for the output is said there, as when the
** output is written after the sort). Returns false, having done nothing,
** where the output cannot be written that way (no map of the input, not a
** regular file). */
static bool SortWhileWriting(SortJob &job) {
    if (fflush(job.OutputFile) != 0)
        return false;
    OutputBlocks plan;
    const OutputStep planned = PlanOutputBlocks(job, fileno(job.OutputFile), ftello(job.OutputFile),
                                                SortPhase::Sorting, plan);
    if (planned == OutputStep::NotHere)
        return false;
    MergeCount merge;
    if (!BeginMergeCount(job.Workers, job.Fast.Order, job.RecordCount, job.Fast.MergeScratch,
                         merge)) {
        free(plan.Firsts);
        return true; /* canceled */
    }
    /* No room for the output: the sort's figures are still found, and the
    ** write phase says what failed. */
    if (planned != OutputStep::Done)
        plan.Count = 0;

    const uint32_t groups = job.GroupCount;
    /* The sort ends with the last group replayed, the merge once that and
    ** every stretch are done: the thread that replays the last group reads
    ** the clock before it counts its task as done, so the clock is always
    ** read for the sort first and for the merge second. */
    std::atomic<uint64_t> groupsLeft{groups}, tasksLeft{MergeCountStretches + groups};
    std::atomic<int32_t> sortDone{0}, mergeDone{0};
    auto taskDone = [&]() {
        if (tasksLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
            mergeDone.store((int32_t)EngineTicks());
    };
    /* The merge's stretches first: they are the longest tasks. */
    auto side = [&](uint64_t task, int) {
        if (task < MergeCountStretches) {
            CountMergeStretch(merge, (uint32_t)task);
            taskDone();
            return;
        }
        ReplayGroup(job, task - MergeCountStretches, nullptr);
        if (groupsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
            sortDone.store((int32_t)EngineTicks());
        taskDone();
    };
    bool noMemory = false;
    bool whole = WriteBlocksBeside(job, plan, MergeCountStretches + groups, side,
                                   SortPhase::Sorting, &noMemory);
    if (!whole) {
        free(plan.Firsts);
        return true; /* canceled */
    }
    job.Figures.MergeCompares = MergeCountTotal(merge);
    job.Figures.MergeStartTicks = sortDone.load();
    job.Fast.WriteStartTicks = mergeDone.load();
    const OutputStep finished = FinishBlockOutput(job, plan);
    job.Fast.OutputResult = planned != OutputStep::Done ? planned
                            : noMemory                  ? OutputStep::NoMemory
                                                        : finished;
    job.Fast.OutputWritten = true;
    return true;
}

/* Fixed-length output: the threads gather a round of blocks from the map,
** one block each, and the calling thread writes the round in order, so that
** the output is one sequential stream (a pipe will do). */
static OutputStep WriteGatheredOutput(SortJob &job) {
    const size_t length = (size_t)job.RecordLength;
    if (fflush(job.OutputFile) != 0) {
        job.Fast.OutputError = errno;
        return OutputStep::Failed;
    }
    const int outputFd = fileno(job.OutputFile);
    OutputStep written = WriteBlockOutput(job, outputFd, ftello(job.OutputFile));
    if (written != OutputStep::NotHere)
        return written;
    const int inputFd = fileno(job.InputFile);
    uint64_t perBlock = OutputBlockBytes / length;
    if (perBlock < 1)
        perBlock = 1;
    const uint64_t blocks = (job.RecordCount + perBlock - 1) / perBlock;
    const int threads = job.Workers.Threads;
    const uint64_t perRound = (uint64_t)threads;
    unsigned char *buffers[MaxEngineThreads] = {nullptr};
    const size_t bufferBytes = perBlock * length;
    for (uint64_t t = 0; t < perRound && t < blocks; t++) {
        buffers[t] = (unsigned char *)AllocateTable(bufferBytes, 1);
        if (buffers[t] == nullptr) {
            for (uint64_t u = 0; u < t; u++)
                free(buffers[u]);
            return OutputStep::NoMemory;
        }
    }
    OutputStep result = OutputStep::Done;
    std::atomic<int> readFailed{0};
    for (uint64_t round = 0; round < blocks && result == OutputStep::Done; round += perRound) {
        const uint64_t inRound = std::min(perRound, blocks - round);
        bool whole =
            ParallelChunks(job.Workers, inRound, SortPhase::Writing, [&](uint64_t slot, int) {
                uint64_t first = (round + slot) * perBlock;
                uint64_t last = std::min<uint64_t>(first + perBlock, job.RecordCount);
                unsigned char *out = buffers[slot];
                for (uint64_t i = first; i < last; i++) {
                    unsigned char *to = out + (i - first) * length;
                    const uint64_t from = (uint64_t)job.Fast.Order[i] * length;
                    if (job.Fast.Input != nullptr)
                        memcpy(to, job.Fast.Input + from, length);
                    else if (ReadAllAt(inputFd, to, length, from) != 0)
                        readFailed.store(1, std::memory_order_relaxed);
                }
            });
        if (!whole) {
            result = OutputStep::Failed; /* canceled */
            break;
        }
        if (readFailed.load()) {
            result = OutputStep::ReadFailed;
            break;
        }
        for (uint64_t slot = 0; slot < inRound && result == OutputStep::Done; slot++) {
            uint64_t first = (round + slot) * perBlock;
            uint64_t last = std::min<uint64_t>(first + perBlock, job.RecordCount);
            job.Fast.OutputError =
                WriteAll(outputFd, buffers[slot], (size_t)(last - first) * length);
            if (job.Fast.OutputError != 0)
                result = OutputStep::Failed;
        }
        ReportProgress(job, SortPhase::Writing, round + inRound, blocks);
    }
    for (int t = 0; t < MaxEngineThreads; t++)
        free(buffers[t]);
    return result;
}

/* Text lines into a regular file, from the map of the input. */
static OutputStep WriteLineBlocks(SortJob &job) {
    if (fflush(job.OutputFile) != 0) {
        job.Fast.OutputError = errno;
        return OutputStep::Failed;
    }
    return WriteBlockOutput(job, fileno(job.OutputFile), ftello(job.OutputFile));
}

static WriteResult FastWriteOutput(SortJob &job) {
    OutputStep result;
    if (job.Fast.OutputWritten) {
        /* Written while the groups were sorted. */
        result = job.Fast.OutputResult;
        job.Figures.WriteStartTicks = job.Fast.WriteStartTicks;
    } else if (job.VariableLength) {
        result = job.Fast.Places != nullptr ? WriteLineBlocks(job) : OutputStep::NotHere;
        /* No map or no regular file: the literal engine's copy, record by
        ** record, in the final order. */
        if (result == OutputStep::NotHere) {
            memcpy(job.SortedPointers, job.Fast.Order, (size_t)job.RecordCount * sizeof(uint32_t));
            return WriteSortedOutput(job);
        }
    } else {
        result = WriteGatheredOutput(job);
    }
    if (result == OutputStep::Done && InputShrank(job))
        result = OutputStep::ReadFailed;
    /* A canceled run says only that it was canceled. */
    if (result != OutputStep::Done && RunCanceled(job))
        return WriteResult::Failed;
    if (result == OutputStep::NoMemory) {
        AppendMessage(job, "%s", RunMemoryErrorText);
        NoteFailure(job, SortFailure::Memory, ENOMEM);
    } else if (result == OutputStep::ReadFailed) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        NoteFailure(job, SortFailure::Input, 0);
    } else if (result != OutputStep::Done) {
        AppendWriteFailure(job);
        NoteFailure(job, SortFailure::Output, job.Fast.OutputError);
    }
    return result == OutputStep::Done ? WriteResult::Written : WriteResult::Failed;
}

/* Pass 0 over a map of the input, on all threads. */
static ScanResult FastCountLines(SortJob &job) {
    ForgetCountedLines(job);
    struct stat info;
    int fd = fileno(job.InputFile);
    void *map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        map = MapEngineInput(fd, (size_t)info.st_size);
    if (map == MAP_FAILED)
        return ScanVariableRecords(job, 0);
    int guard = GuardInputMap(map, (size_t)info.st_size);
    ScanResult scan =
        ScanLinesInParallel(job, 0, (const unsigned char *)map, (uint64_t)info.st_size);
    bool shrank = InputMapFaulted(guard);
    ReleaseInputGuard(guard);
    munmap(map, (size_t)info.st_size);
    if (shrank) {
        AppendMessage(job, "\n Could NOT Read Input File: %s!\n", job.InputPath);
        NoteFailure(job, SortFailure::Input, 0);
        return ScanResult::Failed;
    }
    return scan;
}

const SortEngine FastEngine = {FastCountLines, FastAllocateTables, FastBuildKeys,
                               FastSortGroups, FastWriteOutput,    FastReleaseTables};
