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

#include "engine/allocation.h"

#include "common/error_text.h"
#include "engine/key_encoding.h"
#include "engine/parallel.h"
#include "engine/program_engine.h"
#include "engine/progress.h"
#include "engine/sort_job.h"
#include "platform/api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* The fast engine's own working state for one run. */
static struct {
    const unsigned char *Input; /* memory map of a fixed-length input */
    size_t InputMapped;
    uint32_t *Ranks;      /* rank of each record's key */
    uint32_t *Order;      /* records by key and number, then the final order */
    uint32_t *RankStarts; /* first place in Order of each rank */
    uint32_t *GroupOrder; /* each group's records as its quicksort leaves them */
    GroupFigures *Groups;
    uint64_t *GroupSteps;
    void *RankScratch;
    uint32_t *MergeScratch;
    uint64_t *Places; /* text lines: where each place of the output begins */
} Fast;

/* Records per chunk of the key build and of the output gather. */
static const uint64_t RecordsPerChunk = 1 << 14;
/* Bytes gathered per output block. */
static const size_t OutputBlockBytes = (size_t)8 << 20;

static void FastReleaseTables(void) {
    if (Fast.Input != nullptr)
        munmap((void *)Fast.Input, Fast.InputMapped);
    Fast.Input = nullptr;
    Fast.InputMapped = 0;
    free(Fast.Ranks);
    free(Fast.Order);
    free(Fast.RankStarts);
    free(Fast.GroupOrder);
    free(Fast.Groups);
    free(Fast.GroupSteps);
    free(Fast.RankScratch);
    free(Fast.MergeScratch);
    free(Fast.Places);
    Fast.Places = nullptr;
    Fast.RankScratch = nullptr;
    Fast.MergeScratch = nullptr;
    Fast.Ranks = Fast.Order = Fast.RankStarts = Fast.GroupOrder = nullptr;
    Fast.Groups = nullptr;
    Fast.GroupSteps = nullptr;
    ReleaseSortTables();
}

static void *AllocateTable(size_t count, size_t size) {
    return EngineAllocate(count, size);
}

static int FastAllocateTables(void) {
    if (Job.VariableLength) {
        /* The shared scan fills the literal tables, and the shared output
        ** copy reads them. */
        int result = AllocateSortTables();
        if (result != 0)
            return result;
    } else {
        if (SizeSortTables() != 0)
            return 1;
        Job.KeyTable = (unsigned char *)AllocateTable(Job.RecordCount, (size_t)Job.KeyWidth);
        if (Job.KeyTable == nullptr)
            return 2;
        /* Only the tally: the fixed-length output needs no offset table. */
        Figures.AllocatedMemory += SortTablesTally();
    }
    const size_t n = Job.RecordCount;
    Fast.Ranks = (uint32_t *)AllocateTable(n, sizeof(uint32_t));
    Fast.Order = (uint32_t *)AllocateTable(n, sizeof(uint32_t));
    Fast.RankStarts = (uint32_t *)AllocateTable(n + 1, sizeof(uint32_t));
    Fast.GroupOrder = (uint32_t *)AllocateTable(n, sizeof(uint32_t));
    Fast.Groups = (GroupFigures *)AllocateTable(Job.GroupCount, sizeof(GroupFigures));
    Fast.GroupSteps = (uint64_t *)AllocateTable(Job.GroupCount, sizeof(uint64_t));
    Fast.RankScratch = AllocateTable(RankScratchBytes(Job.RecordCount), 1);
    Fast.MergeScratch =
        (uint32_t *)AllocateTable(MergeScratchEntries(Job.RecordCount), sizeof(uint32_t));
    if (Job.VariableLength) {
        Fast.Places = (uint64_t *)AllocateTable(n + 1, sizeof(uint64_t));
        if (!Fast.Places)
            return 2;
    }
    if (!Fast.Ranks || !Fast.Order || !Fast.RankStarts || !Fast.GroupOrder || !Fast.Groups ||
        !Fast.GroupSteps || !Fast.RankScratch || !Fast.MergeScratch)
        return 2;
    return 0;
}

/* Fixed-length keys straight from a map of the input, many records at once. */
static int BuildMappedKeys(void) {
    const size_t length = (size_t)Job.RecordLength;
    const size_t needed = (size_t)Job.RecordCount * length;
    struct stat info;
    int fd = fileno(Job.InputFile);
    /* The file must still hold every record that was counted. */
    if (fstat(fd, &info) != 0 || (uint64_t)info.st_size < (uint64_t)needed)
        return 1;
    void *map = mmap(nullptr, needed, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        /* No map (an odd file system): the literal engine's reading loop. */
        return BuildFixedKeys();
    }
    Fast.Input = (const unsigned char *)map;
    Fast.InputMapped = needed;
    madvise(map, needed, MADV_SEQUENTIAL);

    const uint64_t chunks = (Job.RecordCount + RecordsPerChunk - 1) / RecordsPerChunk;
    ParallelChunks(chunks, PhaseReading, [&](uint64_t chunk, int) {
        uint64_t first = chunk * RecordsPerChunk;
        uint64_t last = std::min<uint64_t>(first + RecordsPerChunk, Job.RecordCount);
        for (uint64_t i = first; i < last; i++) {
            const unsigned char *record = Fast.Input + i * length;
            unsigned char *key = Job.KeyTable + i * (size_t)Job.KeyWidth;
            for (int k = 0; k < Job.KeyCount; k++) {
                const KeySpec &spec = Job.Keys[k];
                EncodeField(record + (spec.Position - 1), spec, key);
                key += spec.Length;
            }
        }
    });
    Job.KeyIndex = (int32_t)Job.RecordCount;
    ReportSortProgress(PhaseReading, chunks, chunks);
    return 0;
}

/* Text lines: the shared scan, fed from a map of the input. */
static int BuildLineKeys(void) {
    struct stat info;
    int fd = fileno(Job.InputFile);
    void *map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        map = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    int scan;
    if (map == MAP_FAILED) {
        scan = ScanVariableRecords(1);
    } else {
        Fast.Input = (const unsigned char *)map;
        Fast.InputMapped = (size_t)info.st_size;
        scan = ScanLinesInParallel(1, Fast.Input, Fast.InputMapped);
    }
    ReportSortProgress(PhaseReading, Job.RecordCount, Job.RecordCount);
    /* The file must still hold what pass 0 counted. */
    return scan == 0 && Job.ScanRecordCount == Job.RecordCount ? 0 : 1;
}

static int FastBuildKeys(void) {
    return Job.VariableLength ? BuildLineKeys() : BuildMappedKeys();
}

static void FastSortGroups(void) {
    Figures.SortCompares = SortCompareStart();
    const uint32_t count = Job.RecordCount;
    const uint32_t groups = Job.GroupCount;
    const uint64_t distinct = RankKeys(Job.KeyTable, count, Job.KeyWidth, Fast.Order, Fast.Ranks,
                                       Fast.RankStarts, Fast.RankScratch);
    /* The radix scratch is not needed again. */
    free(Fast.RankScratch);
    Fast.RankScratch = nullptr;

    ParallelChunks(groups, PhaseSorting, [&](uint64_t g, int) {
        const size_t first = (size_t)g * SortGroupSize;
        const uint32_t n = g + 1 < groups ? SortGroupSize : Job.LastGroupSize;
        uint32_t local[SortGroupSize];
        Fast.GroupSteps[g] = QuicksortGroupRanks(Fast.Ranks + first, n, local, Fast.Groups[g]);
        for (uint32_t j = 0; j < n; j++)
            Fast.GroupOrder[first + j] = (uint32_t)first + local[j];
    });
    ReportSortProgress(PhaseSorting, groups, groups);

    for (uint32_t g = 0; g < groups; g++) {
        Figures.SortCompares += Fast.GroupSteps[g];
        Figures.Group = Fast.Groups[g];
        if (Job.StatisticsOn == 1)
            WriteGroupLine();
    }

    if (Job.SequenceError == 1)
        return;
    if (groups > 0 && Fast.Groups[groups - 1].GroupCalls > Job.LastGroupSize) {
        Job.SequenceError = 1;
        printf("\n Recursion Level Error: %d\n", (int)Fast.Groups[groups - 1].GroupCalls);
        fflush(stdout);
        return;
    }

    Figures.MergeCompares = 0;
    Figures.MergeStartTicks = (int32_t)GetTickCount();
    if (groups < 2) {
        memcpy(Fast.Order, Fast.GroupOrder, (size_t)count * sizeof(uint32_t));
    } else {
        /* Keys in order; equal keys by group, then by their place in the
        ** group. Order already holds the keys in order and equal keys in
        ** record order, so by group: only each run of equal keys is put in
        ** the order of the places that the groups' quicksorts gave. The
        ** ranks are done with; their room takes every record's place. */
        uint32_t *placeOf = Fast.Ranks;
        ParallelChunks(groups, PhaseMerging, [&](uint64_t g, int) {
            const uint32_t first = (uint32_t)g * SortGroupSize;
            const uint32_t n = g + 1 < groups ? SortGroupSize : Job.LastGroupSize;
            for (uint32_t s = first; s < first + n; s++)
                placeOf[Fast.GroupOrder[s]] = s;
        });
        const uint64_t ranksPerChunk = 1 << 14;
        ParallelChunks((distinct + ranksPerChunk - 1) / ranksPerChunk, PhaseMerging,
                       [&](uint64_t chunk, int) {
                           uint64_t last = std::min(distinct, (chunk + 1) * ranksPerChunk);
                           for (uint64_t r = chunk * ranksPerChunk; r < last; r++) {
                               uint32_t *run = Fast.Order + Fast.RankStarts[r];
                               uint32_t *end = Fast.Order + Fast.RankStarts[r + 1];
                               auto byPlace = [placeOf](uint32_t a, uint32_t b) {
                                   return placeOf[a] < placeOf[b];
                               };
                               if (end - run > 1 && !std::is_sorted(run, end, byPlace))
                                   std::sort(run, end, byPlace);
                           }
                       });
        Figures.MergeCompares = CountMergeCompares(Fast.Order, count, Fast.MergeScratch);
    }
    ReportSortProgress(PhaseMerging, count, count);
    if (Job.VariableLength)
        memcpy(Job.SortedPointers, Fast.Order, (size_t)count * sizeof(uint32_t));
}

/* Write all of bytes at the output's current end. */
static bool WriteAll(int fd, const unsigned char *data, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = write(fd, data, bytes);
        if (n <= 0)
            return false;
        data += n;
        bytes -= (size_t)n;
    }
    return true;
}

/* Bytes of the output mapped at a time, so that the output's pages do not
** all stay in memory together. */
static const uint64_t OutputWindowBytes = (uint64_t)128 << 20;

/* Fixed-length output into a regular file: room is reserved first (so that
** a full disk is a clean failure, not a fault), then the output is mapped a
** window at a time and every thread copies records straight into it.
** 0 done, 1 the room could not be had (nothing written), -1 no map here. */
/* Where output place i begins, counted from the start of the output. */
static inline uint64_t PlaceStart(uint64_t i) {
    return Job.VariableLength ? Fast.Places[i] : i * (uint64_t)Job.RecordLength;
}

/* The line end that follows text record r in the output: its own, or for a
** last line without one, that of the file's first line. */
static inline const char *LineEndOf(uint32_t r) {
    const uint64_t after = (uint64_t)Job.RecordOffsets[r] + (uint64_t)Job.RecordLengths[r];
    const uint64_t available = Fast.InputMapped > after ? Fast.InputMapped - after : 0;
    int end = LineEndAfterRecord(Job.DelimiterKind, Fast.Input + after,
                                 (size_t)std::min<uint64_t>(available, 2));
    return LineEndBytes(end == LineEndNone ? Job.FirstLineEnd : end);
}

/* Copy the record at output place i to to. */
static inline void CopyPlace(uint64_t i, unsigned char *to) {
    const uint32_t r = Fast.Order[i];
    if (!Job.VariableLength) {
        memcpy(to, Fast.Input + (size_t)r * (size_t)Job.RecordLength, (size_t)Job.RecordLength);
        return;
    }
    const size_t length = (size_t)Job.RecordLengths[r];
    memcpy(to, Fast.Input + Job.RecordOffsets[r], length);
    const char *end = LineEndOf(r);
    memcpy(to + length, end, strlen(end));
}

/* Text lines: the place of every record in the output, from the lengths of
** the records and their line ends in the final order. */
static void FindLinePlaces(void) {
    const uint64_t count = Job.RecordCount;
    const uint64_t perChunk = 1 << 16;
    const uint64_t chunks = (count + perChunk - 1) / perChunk;
    ParallelChunks(chunks, PhaseWriting, [&](uint64_t chunk, int) {
        uint64_t end = std::min(count, (chunk + 1) * perChunk);
        for (uint64_t i = chunk * perChunk; i < end; i++) {
            const uint32_t r = Fast.Order[i];
            Fast.Places[i + 1] = (uint64_t)Job.RecordLengths[r] + strlen(LineEndOf(r));
        }
    });
    Fast.Places[0] = 0;
    for (uint64_t i = 0; i < count; i++)
        Fast.Places[i + 1] += Fast.Places[i];
}

/* The output into a regular file: room is reserved first (so that a full
** disk is a clean failure, not a fault), then the output is mapped a window
** at a time and every thread copies records straight into it. 0 done, 1 the
** room could not be had or a window not mapped, -1 no map here (nothing
** written). */
static int WriteMappedOutput(int outputFd, off_t start) {
    const uint64_t count = Job.RecordCount;
    struct stat info;
    if (Fast.Input == nullptr || fstat(outputFd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    if (Job.VariableLength)
        FindLinePlaces();
    const uint64_t total = PlaceStart(count);
    int reserved = posix_fallocate(outputFd, start, (off_t)total);
    if (reserved == ENOSPC || reserved == EFBIG)
        return 1;
    if (reserved != 0)
        return -1;
    /* The output stream is write-only; a map needs the file open for both. */
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", outputFd);
    int fd = open(self, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    int result = 0;
    uint64_t first = 0;
    while (first < count) {
        /* The window: the places from first whose bytes fit the window size,
        ** at least one. */
        uint64_t last = first + 1;
        if (Job.VariableLength) {
            const uint64_t limit = PlaceStart(first) + OutputWindowBytes;
            last = (uint64_t)(std::upper_bound(Fast.Places + first + 1, Fast.Places + count + 1,
                                               limit) -
                              Fast.Places) -
                   1;
            if (last <= first)
                last = first + 1;
        } else {
            last = first + std::max<uint64_t>(1, OutputWindowBytes / (uint64_t)Job.RecordLength);
        }
        last = std::min(last, count);
        const uint64_t from = (uint64_t)start + PlaceStart(first);
        const uint64_t to = (uint64_t)start + PlaceStart(last);
        const uint64_t mapFrom = from / page * page;
        void *map =
            mmap(nullptr, to - mapFrom, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)mapFrom);
        if (map == MAP_FAILED) {
            /* Nothing of this window is written yet; before the first one the
            ** stream takes over. */
            result = first == 0 ? -1 : 1;
            break;
        }
        unsigned char *window = (unsigned char *)map + (from - mapFrom);
        const uint64_t base = PlaceStart(first);
        const uint64_t perChunk = 4096;
        ParallelChunks((last - first + perChunk - 1) / perChunk, PhaseWriting,
                       [&](uint64_t chunk, int) {
                           uint64_t i = first + chunk * perChunk;
                           uint64_t end = std::min(last, i + perChunk);
                           for (; i < end; i++)
                               CopyPlace(i, window + (PlaceStart(i) - base));
                       });
        munmap(map, to - mapFrom);
        ReportSortProgress(PhaseWriting, last, count);
        first = last;
    }
    close(fd);
    if (result == 0)
        fseeko(Job.OutputFile, (off_t)(start + total), SEEK_SET);
    return result;
}

/* Fixed-length output: the threads gather a round of blocks from the map,
** one block each, and the calling thread writes the round in order, so that
** the output is one sequential stream (a pipe will do). 0 done, 1 a write
** failed, 2 no memory, 3 a read failed. */
static int WriteGatheredOutput(void) {
    const size_t length = (size_t)Job.RecordLength;
    if (fflush(Job.OutputFile) != 0)
        return 1;
    const int outputFd = fileno(Job.OutputFile);
    int mapped = WriteMappedOutput(outputFd, ftello(Job.OutputFile));
    if (mapped >= 0)
        return mapped;
    const int inputFd = fileno(Job.InputFile);
    uint64_t perBlock = OutputBlockBytes / length;
    if (perBlock < 1)
        perBlock = 1;
    const uint64_t blocks = (Job.RecordCount + perBlock - 1) / perBlock;
    const int threads = EngineThreadCount();
    const uint64_t perRound = (uint64_t)threads;
    unsigned char *buffers[MaxEngineThreads] = {nullptr};
    const size_t bufferBytes = perBlock * length;
    for (uint64_t t = 0; t < perRound && t < blocks; t++) {
        buffers[t] = (unsigned char *)AllocateTable(bufferBytes, 1);
        if (buffers[t] == nullptr) {
            for (uint64_t u = 0; u < t; u++)
                free(buffers[u]);
            return 2;
        }
    }
    int result = 0;
    std::atomic<int> readFailed{0};
    for (uint64_t round = 0; round < blocks && result == 0; round += perRound) {
        const uint64_t inRound = std::min(perRound, blocks - round);
        ParallelChunks(inRound, PhaseWriting, [&](uint64_t slot, int) {
            uint64_t first = (round + slot) * perBlock;
            uint64_t last = std::min<uint64_t>(first + perBlock, Job.RecordCount);
            unsigned char *out = buffers[slot];
            for (uint64_t i = first; i < last; i++) {
                unsigned char *to = out + (i - first) * length;
                const uint64_t from = (uint64_t)Fast.Order[i] * length;
                if (Fast.Input != nullptr)
                    memcpy(to, Fast.Input + from, length);
                else if (pread(inputFd, to, length, (off_t)from) != (ssize_t)length)
                    readFailed.store(1, std::memory_order_relaxed);
            }
        });
        if (readFailed.load()) {
            result = 3;
            break;
        }
        for (uint64_t slot = 0; slot < inRound && result == 0; slot++) {
            uint64_t first = (round + slot) * perBlock;
            uint64_t last = std::min<uint64_t>(first + perBlock, Job.RecordCount);
            if (!WriteAll(outputFd, buffers[slot], (size_t)(last - first) * length))
                result = 1;
        }
        ReportSortProgress(PhaseWriting, round + inRound, blocks);
    }
    for (int t = 0; t < MaxEngineThreads; t++)
        free(buffers[t]);
    return result;
}

/* Text lines into a regular file, from the map of the input. */
static int WriteMappedLines(void) {
    if (fflush(Job.OutputFile) != 0)
        return 1;
    return WriteMappedOutput(fileno(Job.OutputFile), ftello(Job.OutputFile));
}

static int FastWriteOutput(void) {
    int result;
    if (Job.VariableLength) {
        result = Fast.Places != nullptr ? WriteMappedLines() : -1;
        /* No map: the literal engine's copy, record by record. */
        if (result < 0)
            return WriteSortedOutput();
    } else {
        result = WriteGatheredOutput();
    }
    if (result == 2)
        AppendErrorText("\n Memory Allocation Error! Not Enough Memory\n");
    else if (result == 3)
        AppendErrorText("\n Could NOT Read Input File: %s!\n", Job.InputPath);
    else if (result != 0)
        AppendErrorText("\n Could NOT Write Output File: %s!\n", Job.OutputPath);
    return result == 0 ? 0 : 1;
}

/* Pass 0 over a map of the input, on all threads. */
static int FastCountLines(void) {
    ForgetCountedLines();
    struct stat info;
    int fd = fileno(Job.InputFile);
    void *map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        map = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED)
        return ScanVariableRecords(0);
    int scan = ScanLinesInParallel(0, (const unsigned char *)map, (uint64_t)info.st_size);
    munmap(map, (size_t)info.st_size);
    return scan;
}

const SortEngine FastEngine = {FastCountLines, FastAllocateTables, FastBuildKeys,
                               FastSortGroups, FastWriteOutput,    FastReleaseTables};

/* The engine RunSort runs; null is the fast one. Set once at start-up. */
static const SortEngine *ProgramEngine;

void UseProgramEngine(const SortEngine *engine) {
    ProgramEngine = engine;
}

int RunSort(void) {
    return RunSortWith(ProgramEngine != nullptr ? *ProgramEngine : FastEngine);
}

void ResetEngineState(void) {
    Job.SequenceError = 0;
    SetSortProgressHook(nullptr);
    SetEngineThreadCount(0);
    SetSortCompareStart(0);
}
