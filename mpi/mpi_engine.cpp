/*
** tovel-mpi's engine (see mpi_engine.h): the steps of a run on every rank.
**
** Which records a rank holds: whole groups of 997. For fixed-length records
** rank r of P holds groups G x r / P up to G x (r + 1) / P. For text lines the
** input is first cut into P byte slices just after line ends at which the
** line scan starts afresh, each rank counts the lines of its slice, and a
** rank holds the groups whose first line lies in its slice (so a rank may
** read on past its slice's end, and a rank may hold none).
**
** The order: within each group the quicksort's order, found by replaying it
** on ranks of the keys (QuicksortGroupRanks); over the whole job the keys in
** order, equal keys by group and then by the place the quicksort gave, as
** the merge leaves them. Every record's place is group x 997 + its position
** in its group's sorted order, so (key, place) is the order, and no two
** records share it. The sample sort sends every record, key, place and bytes
** together, to the rank whose range of (key, place) holds it.
**
** Every step ends with all ranks agreeing on its outcome, so that one
** rank's failure stops all of them at the same step.
*/
#include "mpi/mpi_engine.h"

#include "engine/fast_engine.h"
#include "engine/key_encoding.h"
#include "engine/output_file.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/text_lines.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum Command : int32_t {
    CommandCount = 1, /* text lines: count the lines of every slice */
    CommandAllocate,  /* size and allocate each rank's tables */
    CommandBuild,     /* build the keys of each rank's records */
    CommandSort,      /* the group quicksorts; their figures go to rank 0 */
    CommandMerge,     /* the sample sort and the merge's comparison count */
    CommandWrite,     /* each rank's range into the output's temporary file */
    CommandRelease,   /* release the run's tables */
    CommandEnd        /* the program ends */
};

/* A step's outcome on one rank; the job takes the worst of all ranks. */
enum Outcome : int32_t {
    OutcomeDone = 0,
    OutcomeShort = 1,      /* the input no longer holds what was counted */
    OutcomeNoMemory = 2,   /* a table could not be allocated */
    OutcomeUnreadable = 3, /* the input could not be opened or mapped */
    OutcomeUnwritable = 4  /* the output's temporary file could not be written */
};

/* What rank 0 sends with every step: the job as its driver holds it. */
struct SharedJob {
    int32_t Step;
    int32_t RecordLength;
    int32_t KeyCount;
    int32_t VariableLength;
    int32_t DelimiterKind;
    int32_t FirstLineEnd;
    int32_t KeyWidth; /* with the suffix of text keys */
    uint64_t RecordCount; /* 64-bit, as the driver counts them */
    uint64_t GroupCount;
    uint32_t LastGroupSize;
    KeySpec Keys[MaxKeys];
    char InputPath[PATH_MAX];
    char OutputPath[PATH_MAX]; /* the temporary file, an absolute path */
};

/* What a rank's count of its slice found. */
struct SliceCount {
    uint64_t Records;
    int32_t Longest;
    int32_t Result; /* 0, or the scan's first error: 1 delimiter, 2 too long */
    int32_t FirstEnd;
    int32_t Outcome;
};

/* One group's quicksort, as rank 0 prints it. */
struct GroupResult {
    GroupFigures Figures;
    uint64_t Steps;
};

/* Bytes of one record's entry in the exchange before its bytes: the key,
** the place and the record's length. */
struct EntryLayout {
    size_t KeyWidth;
    size_t Head() const { return KeyWidth + 4 + 2; }
};

/* The parts of the merge step that bench/ times: the local order, the
** packing, the exchange, the merge of the received parts, the count. */
constexpr int MergeParts = 5;
const char *const MergePartNames[MergeParts] = {"order", "pack", "exchange", "merge", "count"};
/* And of the write step: opening, gathering the bytes, writing, closing. */
constexpr int WriteParts = 4;
const char *const WritePartNames[WriteParts] = {"open", "gather", "write", "close"};

/* Samples each rank draws from its records for the splitters. */
constexpr uint32_t SamplesPerRank = 256;
/* Bytes of output gathered per write. */
constexpr size_t WriteBlockBytes = (size_t)16 << 20;

/* The name the other ranks open the output's temporary file by (below). */
struct SharedName {
    int Slot = -1;
    char Path[PATH_MAX] = {};
};

/* This process's share of the run in progress. One run at a time; rank 0's
** driver calls the steps in order, the other ranks follow its word. */
struct RankShare {
    int Rank = 0, Ranks = 1;
    int ThreadsHere = 0; /* engine threads for each rank on this host */
    EngineWorkers Workers{1, nullptr, nullptr};
    /* Rank 0: the driver's job of the run in progress. Every rank: the job
    ** whose keys the key encoders read (rank 0's driver job, or a job of the
    ** rank's own that holds the shared keys). */
    SortJob *DriverJob = nullptr;
    /* Rank 0, in the write step: the name the ranks open the output by. */
    const char *WritePath = nullptr;
    SharedName RankName;
    const SortJob *KeyJob = nullptr;
    std::unique_ptr<SortJob> OwnKeyJob;
    SharedJob Job{};
    int InputFd = -1;
    int InputGuard = -1; /* the map's guard against a file cut short under it */
    const unsigned char *Input = nullptr;
    size_t InputSize = 0;
    /* Text lines: each slice's first byte and line count. */
    uint64_t SliceBegin = 0, SliceEnd = 0;
    std::vector<uint64_t> SliceRecords;
    /* This rank's slice in parts for its threads: where each begins (and
    ** the slice's end last), and the lines each holds. */
    std::vector<uint64_t> PartBegin, PartRecords;
    /* The records this rank holds: numbers FirstRecord to EndRecord - 1, in
    ** groups FirstGroup to EndGroup - 1. */
    uint32_t FirstGroup = 0, EndGroup = 0;
    uint32_t FirstRecord = 0, EndRecord = 0;
    std::vector<unsigned char> Keys;
    std::vector<int64_t> Offsets; /* text lines: where each record starts */
    std::vector<int32_t> Lengths; /* text lines: its bytes, without the line end */
    std::vector<uint8_t> Ends;    /* text lines: the line end it is written with */
    std::vector<uint32_t> Ranks32;
    std::vector<uint32_t> Order;      /* records by key, then by number */
    std::vector<uint32_t> RankStarts; /* where each key's run begins in Order */
    uint64_t Distinct = 0;
    std::vector<uint32_t> Places;
    /* After the exchange: this rank's range of the final order. */
    std::unique_ptr<unsigned char[]> Received;
    std::unique_ptr<unsigned char[]> OwnPart; /* this rank's own entries, as packed */
    std::vector<const unsigned char *> Range;
    uint64_t BytesSent = 0;
    /* Rank 0: the most bytes any rank sent in the exchange, and all of them. */
    uint64_t MostSent = 0, AllSent = 0;
    /* Rank 0: the seconds of the merge's parts, the most any rank took. */
    double PartSeconds[MergeParts] = {};
    double WriteSeconds[WriteParts] = {};
    int32_t MergeOutcome = OutcomeDone;
};
RankShare Share;

void DropNameForRanks(SharedName &name);

int32_t Worst(int32_t mine) {
    int32_t worst = mine;
    MPI_Allreduce(&mine, &worst, 1, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);
    return worst;
}

/* Test seam: TOVEL_MPI_FAULT="RANK:STEP" (STEP one of allocate, build, sort,
** merge, write) makes that rank fail that step as a rank without memory, an
** input cut short or an output that cannot be written would, so that the
** tests can show how one rank's failure stops the whole job. */
int32_t Faulted(int32_t step, int32_t outcome) {
    static const char *const names[] = {"", "count", "allocate", "build", "sort", "merge", "write"};
    const char *fault = getenv("TOVEL_MPI_FAULT");
    if (fault == nullptr || step < CommandAllocate || step > CommandWrite)
        return outcome;
    char wanted[32];
    snprintf(wanted, sizeof wanted, "%d:%s", Share.Rank, names[step]);
    if (strcmp(fault, wanted) != 0)
        return outcome;
    return step == CommandBuild ? OutcomeShort
                                : step == CommandWrite ? OutcomeUnwritable : OutcomeNoMemory;
}

uint32_t Records(void) {
    return Share.EndRecord - Share.FirstRecord;
}

void ReleaseShare(void) {
    ReleaseInputGuard(Share.InputGuard);
    Share.InputGuard = -1;
    if (Share.Input != nullptr)
        munmap((void *)Share.Input, Share.InputSize);
    if (Share.InputFd >= 0)
        close(Share.InputFd);
    Share.Input = nullptr;
    Share.InputSize = 0;
    Share.InputFd = -1;
    Share.SliceRecords = {};
    Share.PartBegin = {};
    Share.PartRecords = {};
    Share.FirstGroup = Share.EndGroup = Share.FirstRecord = Share.EndRecord = 0;
    Share.Keys = {};
    Share.Offsets = {};
    Share.Lengths = {};
    Share.Ends = {};
    Share.Ranks32 = {};
    Share.Order = {};
    Share.RankStarts = {};
    Share.Distinct = 0;
    Share.Places = {};
    Share.Received.reset();
    Share.OwnPart.reset();
    Share.Range = {};
    Share.MergeOutcome = OutcomeDone;
}

/* The input, mapped whole. */
int32_t MapInput(void) {
    if (Share.Input != nullptr)
        return OutcomeDone;
    Share.InputFd = open(Share.Job.InputPath, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (Share.InputFd < 0 || fstat(Share.InputFd, &info) != 0 || !S_ISREG(info.st_mode))
        return OutcomeUnreadable;
    Share.InputSize = (size_t)info.st_size;
    if (Share.InputSize == 0)
        return OutcomeDone;
    void *map = mmap(nullptr, Share.InputSize, PROT_READ, MAP_SHARED, Share.InputFd, 0);
    if (map == MAP_FAILED) {
        Share.InputSize = 0;
        return OutcomeUnreadable;
    }
    Share.Input = (const unsigned char *)map;
    /* A file cut short under the map reads as zeros past its new end, and
    ** the step that read it fails as with an input that ran short. */
    Share.InputGuard = GuardInputMap(map, Share.InputSize);
    return OutcomeDone;
}

/* The outcome of a step that read the map: short when the file was cut. */
int32_t UnlessInputCut(int32_t outcome) {
    return outcome == OutcomeDone && InputMapFaulted(Share.InputGuard) ? OutcomeShort : outcome;
}

/* The key encoders read the keys from a job: on rank 0 the driver's, on
** the other ranks one of their own that holds what rank 0 sent. */
void TakeJobKeys(void) {
    if (Share.Rank == 0) {
        Share.KeyJob = Share.DriverJob;
        return;
    }
    if (!Share.OwnKeyJob)
        Share.OwnKeyJob.reset(new SortJob());
    SortJob &own = *Share.OwnKeyJob;
    memcpy(own.Keys, Share.Job.Keys, sizeof own.Keys);
    own.KeyCount = Share.Job.KeyCount;
    own.KeyWidth = Share.Job.KeyWidth;
    own.RecordLength = Share.Job.RecordLength;
    own.VariableLength = Share.Job.VariableLength;
    Share.KeyJob = &own;
}

/* ---- Text lines: the slices and their counts ------------------------------ */

bool FreshAfter(const unsigned char *data, uint64_t q, int kind) {
    return kind == DelimiterLfOnly || (q > 0 && data[q - 1] == '\r');
}

/* Where slice r begins: the first byte after the first line end at or after
** r / P of the input at which the scan starts afresh. */
uint64_t SliceStart(int r, int kind) {
    const uint64_t size = Share.InputSize;
    if (r == 0)
        return 0;
    if (r >= Share.Ranks)
        return size;
    uint64_t q = (uint64_t)((unsigned __int128)size * (unsigned)r / (unsigned)Share.Ranks);
    while (q < size && !(Share.Input[q] == '\n' && FreshAfter(Share.Input, q, kind)))
        q++;
    return q < size ? q + 1 : size;
}

int NormalKind(int kind) {
    return (kind == DelimiterCrOnly || kind == DelimiterLfOnly) ? kind : DelimiterBothCrLf;
}

/* The first byte after the first line end at or after q at which the scan
** starts afresh; size when there is none. */
uint64_t FreshPoint(uint64_t q, int kind) {
    const uint64_t size = Share.InputSize;
    while (q < size && !(Share.Input[q] == '\n' && FreshAfter(Share.Input, q, kind)))
        q++;
    return q < size ? q + 1 : size;
}

/* Scan the lines of bytes begin to end (the end of the file gives its EOF)
** whose first line is number first. With store, the lines numbered from
** Share.FirstRecord up to Share.EndRecord are kept, and the scan stops
** after the last of them. */
SliceCount ScanLines(uint64_t begin, uint64_t end, uint64_t first, bool store) {
    SliceCount count{0, 0, 0, LineEndNone, OutcomeDone};
    const int kind = NormalKind(Share.Job.DelimiterKind);
    unsigned char record[1024];
    memset(record, 0, sizeof record);
    TextLineScan scan;
    TextLine line;
    BeginTextLines(&scan, kind, store ? record : nullptr);
    scan.Offset = (int64_t)begin;
    const size_t width = (size_t)Share.Job.KeyWidth;
    auto ended = [&] {
        const uint64_t number = first + count.Records;
        count.Records++;
        count.Longest = std::max(count.Longest, line.Length);
        if (!store)
            return;
        if (number >= Share.FirstRecord && number < Share.EndRecord) {
            const size_t k = (size_t)(number - Share.FirstRecord);
            Share.Offsets[k] = line.Start;
            Share.Lengths[k] = line.Length;
            const uint64_t after = (uint64_t)line.Start + (uint64_t)line.Length;
            const uint64_t available = Share.InputSize > after ? Share.InputSize - after : 0;
            int lineEnd = LineEndAfterRecord(kind, Share.Input + after,
                                             (size_t)std::min<uint64_t>(available, 2));
            Share.Ends[k] = (uint8_t)(lineEnd == LineEndNone ? Share.Job.FirstLineEnd : lineEnd);
            EncodeLineKey(*Share.KeyJob, record, (uint32_t)number, Share.Keys.data() + k * width);
        }
        memset(record, 0, (size_t)line.Length + 8);
    };
    for (uint64_t p = begin; p <= end; p++) {
        if (store && first + count.Records >= Share.EndRecord)
            break;
        int b;
        if (p < end)
            b = Share.Input[p];
        else if (end == Share.InputSize)
            b = EOF;
        else
            break;
        int step;
        while ((step = ScanTextByte(&scan, b, &line)) == TextLineEndedAgain)
            ended();
        if (step == TextLineEnded) {
            ended();
        } else if (step == TextDelimiterError || step == TextLineTooLong) {
            count.Result = step == TextDelimiterError ? 1 : 2;
            break;
        }
    }
    count.FirstEnd = scan.FirstEnd;
    return count;
}

/* Bytes of a part of a slice that one thread scans, at least. */
constexpr uint64_t MinPartBytes = 1 << 16;
/* Parts of a slice, at most. */
constexpr uint64_t MaxParts = 64;

/* This rank's slice, cut into parts at fresh points, counted on all of the
** rank's threads; what one scan of the whole slice would have found. */
SliceCount CountSlice(void) {
    SliceCount count{0, 0, 0, LineEndNone, MapInput()};
    if (count.Outcome != OutcomeDone)
        return count;
    const int kind = NormalKind(Share.Job.DelimiterKind);
    Share.SliceBegin = SliceStart(Share.Rank, kind);
    Share.SliceEnd = SliceStart(Share.Rank + 1, kind);
    const uint64_t bytes = Share.SliceEnd - Share.SliceBegin;
    const uint64_t wanted = std::max<uint64_t>(1, std::min(bytes / MinPartBytes, MaxParts));
    Share.PartBegin.assign(1, Share.SliceBegin);
    for (uint64_t c = 1; c < wanted; c++) {
        uint64_t q = FreshPoint(std::max(Share.SliceBegin + bytes / wanted * c - 1,
                                         Share.PartBegin.back()),
                                kind);
        if (q >= Share.SliceEnd)
            break;
        if (q > Share.PartBegin.back())
            Share.PartBegin.push_back(q);
    }
    Share.PartBegin.push_back(Share.SliceEnd);
    const size_t parts = Share.PartBegin.size() - 1;
    std::vector<SliceCount> counted(parts);
    ParallelChunks(Share.Workers, parts, SortPhase::Reading, [&](uint64_t c, int) {
        counted[c] = ScanLines(Share.PartBegin[c], Share.PartBegin[c + 1], 0, false);
    });
    Share.PartRecords.assign(parts, 0);
    for (size_t c = 0; c < parts; c++) {
        const SliceCount &part = counted[c];
        if (count.Result == 0 && part.Result != 0)
            count.Result = part.Result;
        if (count.Result != 0)
            break;
        count.Records += part.Records;
        count.Longest = std::max(count.Longest, part.Longest);
        if (count.FirstEnd == LineEndNone)
            count.FirstEnd = part.FirstEnd;
        Share.PartRecords[c] = part.Records;
    }
    return count;
}

/* The slices' counts, every rank's, on every rank; what the whole scan would
** have found: the first error in the file, else the count, the longest and
** the first line end. */
SliceCount CountLinesOnAllRanks(void) {
    SliceCount mine = CountSlice();
    std::vector<SliceCount> all((size_t)Share.Ranks);
    MPI_Allgather(&mine, (int)sizeof mine, MPI_BYTE, all.data(), (int)sizeof mine, MPI_BYTE,
                  MPI_COMM_WORLD);
    SliceCount whole{0, 0, 0, LineEndNone, OutcomeDone};
    Share.SliceRecords.assign((size_t)Share.Ranks, 0);
    for (int r = 0; r < Share.Ranks; r++) {
        const SliceCount &c = all[(size_t)r];
        whole.Outcome = std::max(whole.Outcome, c.Outcome);
        if (whole.Result == 0 && c.Result != 0)
            whole.Result = c.Result;
        whole.Records += c.Records;
        whole.Longest = std::max(whole.Longest, c.Longest);
        if (whole.FirstEnd == LineEndNone)
            whole.FirstEnd = c.FirstEnd;
        Share.SliceRecords[(size_t)r] = c.Records;
    }
    return whole;
}

/* ---- Each rank's records -------------------------------------------------- */

void FindOwnRecords(void) {
    const uint64_t groups = Share.Job.GroupCount;
    const uint64_t count = Share.Job.RecordCount;
    uint64_t firstGroup, endGroup;
    if (!Share.Job.VariableLength) {
        firstGroup = groups * (uint64_t)Share.Rank / (uint64_t)Share.Ranks;
        endGroup = groups * (uint64_t)(Share.Rank + 1) / (uint64_t)Share.Ranks;
    } else {
        /* The groups whose first line lies in this rank's slice. */
        uint64_t before = 0;
        for (int r = 0; r < Share.Rank; r++)
            before += Share.SliceRecords[(size_t)r];
        const uint64_t after = before + Share.SliceRecords[(size_t)Share.Rank];
        firstGroup = (before + SortGroupSize - 1) / SortGroupSize;
        endGroup = std::max(firstGroup, (after + SortGroupSize - 1) / SortGroupSize);
        endGroup = std::min(endGroup, groups);
        firstGroup = std::min(firstGroup, endGroup);
    }
    Share.FirstGroup = (uint32_t)firstGroup;
    Share.EndGroup = (uint32_t)endGroup;
    Share.FirstRecord = (uint32_t)std::min(count, firstGroup * SortGroupSize);
    Share.EndRecord = (uint32_t)std::min(count, endGroup * SortGroupSize);
}

int32_t AllocateShare(void) {
    FindOwnRecords();
    const size_t n = Records();
    try {
        Share.Keys.assign(n * (size_t)Share.Job.KeyWidth, 0);
        Share.Places.assign(n, 0);
        Share.Ranks32.assign(n, 0);
        if (Share.Job.VariableLength) {
            Share.Offsets.assign(n, 0);
            Share.Lengths.assign(n, 0);
            Share.Ends.assign(n, 0);
        }
    } catch (const std::bad_alloc &) {
        return OutcomeNoMemory;
    }
    return OutcomeDone;
}

int32_t BuildFixedShare(void) {
    int32_t mapped = MapInput();
    if (mapped != OutcomeDone)
        return mapped;
    const size_t length = (size_t)Share.Job.RecordLength;
    if ((uint64_t)Share.InputSize < (uint64_t)Share.Job.RecordCount * length)
        return OutcomeShort;
    const size_t width = (size_t)Share.Job.KeyWidth;
    for (uint32_t i = 0; i < Records(); i++) {
        const unsigned char *record = Share.Input + (size_t)(Share.FirstRecord + i) * length;
        unsigned char *key = Share.Keys.data() + (size_t)i * width;
        for (int k = 0; k < Share.Job.KeyCount; k++) {
            const KeySpec &spec = Share.Job.Keys[k];
            EncodeField(record + (spec.Position - 1), spec, key);
            key += spec.Length;
        }
    }
    return OutcomeDone;
}

/* Text lines: the parts of this rank's slice that hold its lines, scanned
** on all of its threads, and the lines of its last group that lie past the
** slice's end (fewer than a group), scanned on from there. */
int32_t BuildLineShare(void) {
    const uint32_t wanted = Records();
    if (wanted == 0)
        return OutcomeDone;
    uint64_t before = 0;
    for (int r = 0; r < Share.Rank; r++)
        before += Share.SliceRecords[(size_t)r];
    const size_t parts = Share.PartRecords.size();
    std::vector<uint64_t> firsts(parts + 1, before);
    for (size_t c = 0; c < parts; c++)
        firsts[c + 1] = firsts[c] + Share.PartRecords[c];
    std::vector<SliceCount> scanned(parts);
    ParallelChunks(Share.Workers, parts, SortPhase::Reading, [&](uint64_t c, int) {
        if (firsts[c + 1] <= Share.FirstRecord || firsts[c] >= Share.EndRecord) {
            scanned[c].Records = Share.PartRecords[c];
            return;
        }
        scanned[c] = ScanLines(Share.PartBegin[c], Share.PartBegin[c + 1], firsts[c], true);
    });
    for (size_t c = 0; c < parts; c++)
        /* A part cut short by the last of its lines is whole; any other
        ** difference is a file that changed under the run. */
        if (scanned[c].Result != 0 ||
            (scanned[c].Records != Share.PartRecords[c] && firsts[c] + scanned[c].Records < Share.EndRecord))
            return OutcomeShort;
    if (firsts[parts] < Share.EndRecord) {
        SliceCount tail = ScanLines(Share.SliceEnd, Share.InputSize, firsts[parts], true);
        if (tail.Result != 0 || firsts[parts] + tail.Records < Share.EndRecord)
            return OutcomeShort;
    }
    return OutcomeDone;
}

int32_t BuildShare(void) {
    TakeJobKeys();
    if (Share.Job.VariableLength)
        return Share.Input == nullptr && Records() > 0 ? OutcomeShort : BuildLineShare();
    return BuildFixedShare();
}

/* ---- The group quicksorts ------------------------------------------------- */

/* Replay the quicksort of every group this rank holds; rank 0 receives the
** figures of all groups, in group order, in results. */
int32_t SortShare(std::vector<GroupResult> &results) {
    const uint32_t n = Records();
    const uint32_t ownGroups = Share.EndGroup - Share.FirstGroup;
    std::vector<GroupResult> mine;
    int32_t outcome = OutcomeDone;
    try {
        mine.resize(ownGroups);
        if (n > 0) {
            Share.Order.resize(n);
            Share.RankStarts.resize((size_t)n + 1);
            std::vector<unsigned char> scratch(RankScratchBytes(n));
            /* Ranks over this rank's keys order each group's keys as the
            ** keys themselves do, which is all the quicksort compares. */
            Share.Distinct = RankKeys(Share.Workers, Share.Keys.data(), n, Share.Job.KeyWidth,
                                      (size_t)Share.Job.KeyWidth, Share.Order.data(),
                                      Share.Ranks32.data(), Share.RankStarts.data(), scratch.data());
        }
        for (uint32_t g = Share.FirstGroup; g < Share.EndGroup; g++) {
            const uint32_t first = g * SortGroupSize - Share.FirstRecord;
            const uint32_t size = std::min<uint32_t>(SortGroupSize, Share.EndRecord - g * SortGroupSize);
            uint32_t sorted[SortGroupSize];
            GroupResult &result = mine[g - Share.FirstGroup];
            result.Steps =
                QuicksortGroupRanks(Share.Ranks32.data() + first, size, sorted, result.Figures);
            for (uint32_t j = 0; j < size; j++)
                Share.Places[first + sorted[j]] = g * SortGroupSize + j;
        }
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    outcome = Worst(Faulted(CommandSort, outcome));
    if (outcome != OutcomeDone)
        return outcome;

    const int bytes = (int)(ownGroups * sizeof(GroupResult));
    std::vector<int> counts((size_t)Share.Ranks), places((size_t)Share.Ranks);
    MPI_Gather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (Share.Rank == 0) {
        results.resize(Share.Job.GroupCount);
        int at = 0;
        for (int r = 0; r < Share.Ranks; r++) {
            places[(size_t)r] = at;
            at += counts[(size_t)r];
        }
    }
    MPI_Gatherv(mine.data(), bytes, MPI_BYTE, results.data(), counts.data(), places.data(),
                MPI_BYTE, 0, MPI_COMM_WORLD);
    return OutcomeDone;
}

/* ---- The sample sort ------------------------------------------------------ */

/* (key, place) order of two entries that begin with both. */
struct EntryBefore {
    size_t Width;
    bool operator()(const unsigned char *a, const unsigned char *b) const {
        int c = memcmp(a, b, Width);
        if (c != 0)
            return c < 0;
        uint32_t pa, pb;
        memcpy(&pa, a + Width, 4);
        memcpy(&pb, b + Width, 4);
        return pa < pb;
    }
};

/* The bytes a record is written with, and their number. */
const unsigned char *RecordBytes(uint32_t i, size_t *length, const char **end) {
    if (!Share.Job.VariableLength) {
        *length = (size_t)Share.Job.RecordLength;
        *end = "";
        return Share.Input + (size_t)(Share.FirstRecord + i) * *length;
    }
    *length = (size_t)Share.Lengths[i];
    *end = LineEndBytes(Share.Ends[i]);
    return Share.Input + Share.Offsets[i];
}

/* This rank's records in (key, place) order, as indices: the ranking's
** order, with each run of equal keys put in the order of their places. */
std::vector<uint32_t> SortedOwnRecords(void) {
    std::vector<uint32_t> order = std::move(Share.Order);
    const uint32_t *places = Share.Places.data();
    auto byPlace = [places](uint32_t a, uint32_t b) { return places[a] < places[b]; };
    for (uint64_t r = 0; r < Share.Distinct; r++) {
        auto run = order.begin() + Share.RankStarts[r];
        auto end = order.begin() + Share.RankStarts[r + 1];
        if (end - run > 1 && !std::is_sorted(run, end, byPlace))
            std::sort(run, end, byPlace);
    }
    Share.RankStarts = {};
    return order;
}

/* Splitters: P - 1 entries of (key, place) from the samples of all ranks;
** rank d receives the records from splitter d - 1 up to splitter d. */
int32_t DrawSplitters(const std::vector<uint32_t> &order, std::vector<unsigned char> &splitters) {
    const size_t width = (size_t)Share.Job.KeyWidth;
    const size_t sample = width + 4;
    const uint32_t n = (uint32_t)order.size();
    const uint32_t draws = std::min<uint32_t>(n, SamplesPerRank);
    std::vector<unsigned char> mine((size_t)draws * sample);
    for (uint32_t s = 0; s < draws; s++) {
        uint32_t i = order[(size_t)((uint64_t)s * n / draws)];
        memcpy(&mine[s * sample], Share.Keys.data() + (size_t)i * width, width);
        memcpy(&mine[s * sample + width], &Share.Places[i], 4);
    }
    int bytes = (int)mine.size();
    std::vector<int> counts((size_t)Share.Ranks), places((size_t)Share.Ranks);
    MPI_Allgather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < Share.Ranks; r++) {
        places[(size_t)r] = total;
        total += counts[(size_t)r];
    }
    std::vector<unsigned char> all((size_t)total);
    MPI_Allgatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), places.data(),
                   MPI_BYTE, MPI_COMM_WORLD);
    const size_t samples = (size_t)total / sample;
    std::vector<const unsigned char *> sorted(samples);
    for (size_t s = 0; s < samples; s++)
        sorted[s] = &all[s * sample];
    std::sort(sorted.begin(), sorted.end(), EntryBefore{width});
    splitters.assign((size_t)(Share.Ranks - 1) * sample, 0xFF);
    for (int d = 1; d < Share.Ranks && samples > 0; d++)
        memcpy(&splitters[(size_t)(d - 1) * sample], sorted[samples * (size_t)d / (size_t)Share.Ranks],
               sample);
    return OutcomeDone;
}

/* Send every record to the rank whose range holds it; this rank's range,
** in order, ends up in Share.Range. */
int32_t ExchangeRecords(void) {
    const size_t width = (size_t)Share.Job.KeyWidth;
    const EntryLayout layout{width};
    const int ranks = Share.Ranks;
    std::vector<uint32_t> order;
    std::vector<unsigned char> splitters;
    int32_t outcome = OutcomeDone;
    const double ordered = MPI_Wtime();
    try {
        order = SortedOwnRecords();
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    if ((outcome = Worst(Faulted(CommandMerge, outcome))) != OutcomeDone)
        return outcome;
    DrawSplitters(order, splitters);

    /* Where each rank's part of this rank's order begins: rank d takes the
    ** records from splitter d - 1 up to splitter d. */
    const double packed = MPI_Wtime();
    const size_t sample = width + 4;
    auto beforeSplitter = [&](uint32_t i, int d) {
        const unsigned char *split = &splitters[(size_t)d * sample];
        int c = memcmp(Share.Keys.data() + (size_t)i * width, split, width);
        uint32_t place;
        memcpy(&place, split + width, 4);
        return c < 0 || (c == 0 && Share.Places[i] < place);
    };
    std::vector<size_t> partStart((size_t)ranks + 1, order.size());
    partStart[0] = 0;
    for (int d = 0; d + 1 < ranks; d++)
        partStart[(size_t)d + 1] = (size_t)(
            std::partition_point(order.begin() + (ptrdiff_t)partStart[(size_t)d], order.end(),
                                 [&](uint32_t i) { return beforeSplitter(i, d); }) -
            order.begin());

    /* Every entry's place in the send buffer, then the entries, on all of
    ** this rank's threads. */
    std::unique_ptr<unsigned char[]> send;
    std::vector<int> sendBytes((size_t)ranks, 0), sendPlaces((size_t)ranks, 0);
    try {
        std::vector<uint64_t> at(order.size() + 1, 0);
        for (size_t k = 0; k < order.size(); k++) {
            size_t length;
            const char *end;
            RecordBytes(order[k], &length, &end);
            at[k + 1] = at[k] + layout.Head() + length + strlen(end);
        }
        for (int r = 0; r < ranks; r++) {
            const uint64_t from = at[partStart[(size_t)r]];
            const uint64_t bytes = at[partStart[(size_t)r + 1]] - from;
            if (bytes > (uint64_t)INT_MAX || from > (uint64_t)INT_MAX)
                throw std::bad_alloc();
            sendBytes[(size_t)r] = (int)bytes;
            sendPlaces[(size_t)r] = (int)from;
        }
        const uint64_t total = at[order.size()];
        send = std::make_unique_for_overwrite<unsigned char[]>(total == 0 ? 1 : total);
        Share.BytesSent = total - (uint64_t)sendBytes[(size_t)Share.Rank];
        const uint64_t perChunk = 1 << 14;
        ParallelChunks(Share.Workers, (order.size() + perChunk - 1) / perChunk, SortPhase::Merging,
                       [&](uint64_t chunk, int) {
                           const size_t last = std::min<size_t>(order.size(), (chunk + 1) * perChunk);
                           for (size_t k = chunk * perChunk; k < last; k++) {
                               const uint32_t i = order[k];
                               unsigned char *to = send.get() + at[k];
                               size_t length;
                               const char *end;
                               const unsigned char *from = RecordBytes(i, &length, &end);
                               const size_t endLength = strlen(end);
                               const uint16_t stored = (uint16_t)(length + endLength);
                               memcpy(to, Share.Keys.data() + (size_t)i * width, width);
                               memcpy(to + width, &Share.Places[i], 4);
                               memcpy(to + width + 4, &stored, 2);
                               memcpy(to + layout.Head(), from, length);
                               memcpy(to + layout.Head() + length, end, endLength);
                           }
                       });
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    if ((outcome = Worst(UnlessInputCut(outcome))) != OutcomeDone)
        return outcome;
    /* The keys and ranks are done with: the entries carry what is left. */
    Share.Keys = {};
    Share.Ranks32 = {};
    order = {};

    /* This rank's own part stays where it is packed; the others travel. */
    const double exchanged = MPI_Wtime();
    const int self = Share.Rank;
    const int ownBytes = sendBytes[(size_t)self], ownPlace = sendPlaces[(size_t)self];
    sendBytes[(size_t)self] = 0;
    std::vector<int> receiveBytes((size_t)ranks), receivePlaces((size_t)ranks);
    MPI_Alltoall(sendBytes.data(), 1, MPI_INT, receiveBytes.data(), 1, MPI_INT, MPI_COMM_WORLD);
    uint64_t total = 0;
    for (int r = 0; r < ranks; r++) {
        receivePlaces[(size_t)r] = (int)std::min<uint64_t>(total, INT_MAX);
        total += (uint64_t)receiveBytes[(size_t)r];
    }
    try {
        if (total > (uint64_t)INT_MAX)
            throw std::bad_alloc();
        Share.Received = std::make_unique_for_overwrite<unsigned char[]>(total == 0 ? 1 : total);
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    if ((outcome = Worst(outcome)) != OutcomeDone)
        return outcome;
    MPI_Alltoallv(send.get(), sendBytes.data(), sendPlaces.data(), MPI_BYTE,
                  Share.Received.get(), receiveBytes.data(), receivePlaces.data(), MPI_BYTE,
                  MPI_COMM_WORLD);
    Share.OwnPart = std::move(send);
    MPI_Reduce(&Share.BytesSent, &Share.MostSent, 1, MPI_UINT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&Share.BytesSent, &Share.AllSent, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);

    const double merged = MPI_Wtime();
    try {
        Share.Range.clear();
        std::vector<size_t> runs = {0};
        for (int r = 0; r < ranks; r++) {
            const unsigned char *base = r == self ? Share.OwnPart.get() : Share.Received.get();
            const size_t from = (size_t)(r == self ? ownPlace : receivePlaces[(size_t)r]);
            const size_t to = from + (size_t)(r == self ? ownBytes : receiveBytes[(size_t)r]);
            for (size_t at = from; at < to;) {
                const unsigned char *entry = base + at;
                uint16_t stored;
                memcpy(&stored, entry + width + 4, 2);
                Share.Range.push_back(entry);
                at += layout.Head() + stored;
            }
            runs.push_back(Share.Range.size());
        }
        /* Each sender's part is in order already: merge them pairwise. */
        for (size_t step = 1; step + 1 < runs.size(); step *= 2)
            for (size_t r = 0; r + step + 1 < runs.size(); r += 2 * step) {
                const size_t end = std::min(r + 2 * step, runs.size() - 1);
                std::inplace_merge(Share.Range.begin() + (ptrdiff_t)runs[r],
                                   Share.Range.begin() + (ptrdiff_t)runs[r + step],
                                   Share.Range.begin() + (ptrdiff_t)runs[end], EntryBefore{width});
            }
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    const double done = MPI_Wtime();
    double parts[MergeParts] = {packed - ordered, exchanged - packed, merged - exchanged,
                                done - merged, 0};
    MPI_Reduce(parts, Share.PartSeconds, MergeParts - 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    return Worst(outcome);
}

/* The merge's comparison count: each rank counts what the records of its
** range contribute, knowing from the ranks before it where each group was
** last seen, and from all ranks where each group is last seen at all. */
uint64_t CountRangeMergeCompares(void) {
    const uint32_t groups = Share.Job.GroupCount;
    const size_t width = (size_t)Share.Job.KeyWidth;
    uint64_t mine = Share.Range.size(), first = 0;
    MPI_Exscan(&mine, &first, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        first = 0;
    std::vector<uint32_t> places(Share.Range.size());
    std::vector<uint32_t> own(groups, 0), previous(groups, 0), last(groups, 0);
    std::vector<uint32_t> tree((size_t)groups + 1, 0);
    for (size_t q = 0; q < Share.Range.size(); q++) {
        memcpy(&places[q], Share.Range[q] + width, 4);
        own[places[q] / SortGroupSize] = (uint32_t)(first + q + 1);
    }
    MPI_Exscan(own.data(), previous.data(), (int)groups, MPI_UINT32_T, MPI_MAX, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        std::fill(previous.begin(), previous.end(), 0);
    MPI_Allreduce(own.data(), last.data(), (int)groups, MPI_UINT32_T, MPI_MAX, MPI_COMM_WORLD);
    /* lowerLast[g]: the last place of any group below g. */
    uint32_t running = 0;
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t here = last[g];
        last[g] = running;
        running = std::max(running, here);
    }
    uint64_t compares =
        groups < 2 ? 0
                   : CountStretchMergeCompares(places.data(), (uint32_t)first,
                                               (uint32_t)(first + places.size()), groups,
                                               previous.data(), last.data(), tree.data());
    uint64_t sum = 0;
    MPI_Reduce(&compares, &sum, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return sum;
}

int32_t MergeShare(uint64_t *compares) {
    int32_t outcome = ExchangeRecords();
    *compares = 0;
    if (outcome != OutcomeDone)
        return outcome;
    const double counting = MPI_Wtime();
    *compares = CountRangeMergeCompares();
    double seconds = MPI_Wtime() - counting;
    MPI_Reduce(&seconds, &Share.PartSeconds[MergeParts - 1], 1, MPI_DOUBLE, MPI_MAX, 0,
               MPI_COMM_WORLD);
    return OutcomeDone;
}

/* ---- The output ----------------------------------------------------------- */

/* Each rank writes its range at its offset: the bytes of all ranks before. */
int32_t WriteShare(void) {
    const size_t head = EntryLayout{(size_t)Share.Job.KeyWidth}.Head();
    uint64_t bytes = 0, offset = 0;
    for (const unsigned char *entry : Share.Range) {
        uint16_t stored;
        memcpy(&stored, entry + head - 2, 2);
        bytes += stored;
    }
    MPI_Exscan(&bytes, &offset, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        offset = 0;
    uint64_t total = 0;
    MPI_Allreduce(&bytes, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);

    double parts[WriteParts] = {};
    /* Rank 0 reserves the output's room first: a full disk is then a clean
    ** failure before a byte is written, and the ranks' writes need not find
    ** room for their blocks as they go. A file system that cannot reserve
    ** (some network ones) is written all the same. */
    int32_t reserved = OutcomeDone;
    if (Share.Rank == 0 && Share.DriverJob != nullptr && Share.DriverJob->OutputFile != nullptr &&
        total > 0) {
        int result = posix_fallocate(fileno(Share.DriverJob->OutputFile), 0, (off_t)total);
        if (result == ENOSPC || result == EFBIG)
            reserved = OutcomeUnwritable;
    }
    if (Worst(reserved) != OutcomeDone)
        return OutcomeUnwritable;
    double at = MPI_Wtime();
    auto lap = [&](int part) {
        double now = MPI_Wtime();
        parts[part] += now - at;
        at = now;
    };
    /* Every rank opens the temporary file by its path and writes its range
    ** at its offset with positioned writes of its own. (MPI-IO's collective
    ** open was tried first: with several jobs on one host, one rank's open of
    ** the file's shared-pointer segment could fail while the others went on,
    ** and the ranks then waited for each other inside the open for ever.) The
    ** ranks agree on the outcome only once all have closed the file, so rank
    ** 0 renames it after every byte has reached it, on a network file system
    ** too. */
    int fd = open(Share.Job.OutputPath, O_WRONLY | O_CLOEXEC);
    int32_t outcome = fd >= 0 ? OutcomeDone : OutcomeUnwritable;
    lap(0);
    std::vector<unsigned char> block;
    try {
        block.reserve(WriteBlockBytes + 1024);
    } catch (const std::bad_alloc &) {
        outcome = OutcomeNoMemory;
    }
    auto flush = [&] {
        lap(1);
        size_t done = 0;
        while (outcome == OutcomeDone && done < block.size()) {
            ssize_t n = pwrite(fd, block.data() + done, block.size() - done, (off_t)(offset + done));
            if (n <= 0)
                outcome = OutcomeUnwritable;
            else
                done += (size_t)n;
        }
        offset += block.size();
        block.clear();
        lap(2);
    };
    for (size_t q = 0; q < Share.Range.size() && outcome == OutcomeDone; q++) {
        uint16_t stored;
        memcpy(&stored, Share.Range[q] + head - 2, 2);
        block.insert(block.end(), Share.Range[q] + head, Share.Range[q] + head + stored);
        if (block.size() >= WriteBlockBytes)
            flush();
    }
    if (!block.empty())
        flush();
    if (fd >= 0 && close(fd) != 0 && outcome == OutcomeDone)
        outcome = OutcomeUnwritable;
    lap(3);
    MPI_Reduce(parts, Share.WriteSeconds, WriteParts, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    return Worst(Faulted(CommandWrite, outcome));
}

/* ---- The steps, as every rank does them ------------------------------------ */

/* Engine threads for each rank: the host's cores shared among its ranks. */
void ShareThreads(void) {
    if (Share.ThreadsHere == 0) {
        MPI_Comm host;
        int here = 1;
        if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host) ==
            MPI_SUCCESS) {
            MPI_Comm_size(host, &here);
            MPI_Comm_free(&host);
        }
        /* mpirun may have bound the rank to some cores (its default for few
        ** ranks): then those are the rank's; unbound, the host's cores are
        ** shared among its ranks. */
        unsigned cores = std::thread::hardware_concurrency();
        const int shared = std::max(1, (int)(cores == 0 ? 1 : cores) / std::max(1, here));
        Share.ThreadsHere = std::max(1, std::min(EngineThreadCount(0), shared));
    }
    Share.Workers.Threads = std::min(Share.ThreadsHere, MaxEngineThreads);
    Share.Workers.Progress = Share.Rank == 0 && Share.DriverJob != nullptr
                                 ? Share.DriverJob->Workers.Progress
                                 : nullptr;
}

struct StepResult {
    int32_t Outcome = OutcomeDone;
    SliceCount Lines{};
    std::vector<GroupResult> Groups;
    uint64_t MergeCompares = 0;
};

StepResult DoStepHere(void);

/* Do the step in Share.Job on this rank, together with all others. The
** large tables are had before a step's exchanges begin, and the ranks agree
** on the outcome, so that a rank without memory fails the run cleanly; a
** small allocation that fails later, between two exchanges, leaves the
** other ranks waiting for this one, so the whole job ends there. */
StepResult DoStep(void) {
    try {
        return DoStepHere();
    } catch (const std::bad_alloc &) {
        if (Share.DriverJob != nullptr)
            AbandonOutputFile(*Share.DriverJob);
        DropNameForRanks(Share.RankName);
        fprintf(stderr, "tovel-mpi: rank %d: Memory Allocation Error! Not Enough Memory\n",
                Share.Rank);
        fflush(stderr);
        MPI_Abort(MPI_COMM_WORLD, 1);
        return StepResult{};
    }
}

StepResult DoStepHere(void) {
    StepResult result;
    switch (Share.Job.Step) {
    case CommandCount:
        ReleaseShare();
        ShareThreads();
        result.Lines = CountLinesOnAllRanks();
        result.Outcome = result.Lines.Outcome;
        break;
    case CommandAllocate:
        if (!Share.Job.VariableLength)
            ReleaseShare();
        ShareThreads();
        result.Outcome = Worst(Faulted(CommandAllocate, AllocateShare()));
        break;
    case CommandBuild:
        result.Outcome = Worst(Faulted(CommandBuild, UnlessInputCut(BuildShare())));
        break;
    case CommandSort:
        result.Outcome = SortShare(result.Groups);
        break;
    case CommandMerge:
        result.Outcome = MergeShare(&result.MergeCompares);
        break;
    case CommandWrite:
        result.Outcome = WriteShare();
        break;
    default:
        ReleaseShare();
        break;
    }
    return result;
}

/* ---- Rank 0: the engine that the run driver calls -------------------------- */

void AbsolutePath(const char *path, char out[PATH_MAX]) {
    std::string whole = path;
    char here[PATH_MAX];
    if (path[0] != '/' && path[0] != '\0' && getcwd(here, sizeof here) != nullptr)
        whole = std::string(here) + "/" + path;
    memset(out, 0, PATH_MAX);
    memcpy(out, whole.data(), std::min<size_t>(whole.size(), PATH_MAX - 1));
}

/* Send step to every rank with the job as the driver holds it, and do it. */
StepResult Step(SortJob &job, int32_t step) {
    Share.DriverJob = &job;
    SharedJob &shared = Share.Job;
    memset(&shared, 0, sizeof shared);
    shared.Step = step;
    shared.RecordLength = job.RecordLength;
    shared.KeyCount = job.KeyCount;
    shared.VariableLength = job.VariableLength;
    shared.DelimiterKind = job.DelimiterKind;
    shared.FirstLineEnd = job.FirstLineEnd;
    shared.KeyWidth = job.KeyWidth;
    shared.RecordCount = job.RecordCount;
    shared.GroupCount = job.GroupCount;
    shared.LastGroupSize = job.LastGroupSize;
    memcpy(shared.Keys, job.Keys, sizeof shared.Keys);
    AbsolutePath(job.InputPath != nullptr ? job.InputPath : "", shared.InputPath);
    if (Share.WritePath != nullptr)
        snprintf(shared.OutputPath, sizeof shared.OutputPath, "%s", Share.WritePath);
    MPI_Bcast(&shared, (int)sizeof shared, MPI_BYTE, 0, MPI_COMM_WORLD);
    return DoStep();
}

ScanResult MpiCountLines(SortJob &job) {
    StepResult result = Step(job, CommandCount);
    if (result.Outcome != OutcomeDone) {
        AppendMessage(job, "\n Could NOT Open Input File: %s!\n", job.InputPath);
        return ScanResult::Failed;
    }
    job.ScanRecordCount = result.Lines.Records;
    job.LongestRecord = (int16_t)std::min<int32_t>(result.Lines.Longest, INT16_MAX);
    job.FirstLineEnd = result.Lines.FirstEnd;
    ReportProgress(job, SortPhase::Reading, Share.InputSize, Share.InputSize);
    return result.Lines.Result == 1   ? ScanResult::DelimiterError
           : result.Lines.Result == 2 ? ScanResult::LineTooLong
                                      : ScanResult::Done;
}

TablesResult MpiAllocateTables(SortJob &job) {
    /* The ranks' places and record numbers are 32-bit. */
    if (job.RecordCount > InMemoryRecordLimit)
        return TooManyRecordsFor(job, InMemoryRecordLimit);
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;
    /* The memory figure is the whole job's, by the fixed formula. */
    job.Figures.AllocatedMemory += SortTablesTally(job);
    if (job.VariableLength)
        job.KeyWidth += VariableKeySuffix;
    return Step(job, CommandAllocate).Outcome == OutcomeDone ? TablesResult::Ready
                                                            : TablesResult::NoMemory;
}

KeysResult MpiBuildKeys(SortJob &job) {
    int32_t outcome = Step(job, CommandBuild).Outcome;
    ReportProgress(job, SortPhase::Reading, job.RecordCount, job.RecordCount);
    return outcome == OutcomeDone ? KeysResult::Built : KeysResult::Unreadable;
}

void MpiSortGroups(SortJob &job) {
    job.Figures.SortCompares = job.CompareStart;
    const uint32_t groups = job.GroupCount;
    StepResult sorted = Step(job, CommandSort);
    if (sorted.Outcome != OutcomeDone) {
        Share.MergeOutcome = sorted.Outcome;
        return;
    }
    for (uint32_t g = 0; g < groups; g++) {
        job.Figures.SortCompares += sorted.Groups[g].Steps;
        job.Figures.Group = sorted.Groups[g].Figures;
        if (job.StatisticsOn == 1)
            WriteGroupLine(job);
    }
    ReportProgress(job, SortPhase::Sorting, groups, groups);

    if (job.SequenceError == 1)
        return;
    if (groups > 0 && sorted.Groups[groups - 1].Figures.GroupCalls > job.LastGroupSize) {
        job.SequenceError = 1;
        printf("\n Recursion Level Error: %d\n", (int)sorted.Groups[groups - 1].Figures.GroupCalls);
        fflush(stdout);
        return;
    }
    job.Figures.MergeCompares = 0;
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    StepResult merged = Step(job, CommandMerge);
    Share.MergeOutcome = merged.Outcome;
    job.Figures.MergeCompares = merged.MergeCompares;
    ReportProgress(job, SortPhase::Merging, job.RecordCount, job.RecordCount);
}

/* The name the other ranks open the output's temporary file by. An unnamed
** temporary file (O_TMPFILE, "/proc/self/fd/N" on rank 0 alone) gets a
** hidden name of its own beside the output for the write step, held in a
** slot of the signal handler's table so that SIGINT, SIGTERM or SIGHUP
** removes it; the run driver's commit or abandonment of the file itself is
** untouched. */
bool NameForRanks(SortJob &job, SharedName &name) {
    const char *temporary = TemporaryOutputPath(job);
    static const char unnamed[] = "/proc/self/fd/";
    if (strncmp(temporary, unnamed, sizeof unnamed - 1) != 0) {
        AbsolutePath(temporary, name.Path);
        return temporary[0] != '\0';
    }
    const char *finalPath = job.Output.FinalPath;
    const char *slash = strrchr(finalPath, '/');
    const int directoryLength = slash == nullptr ? 0 : (int)(slash - finalPath) + 1;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    name.Slot = ClaimTemporaryOutput();
    bool named = false;
    for (unsigned attempt = 1; name.Slot >= 0 && attempt <= 100 && !named; attempt++) {
        char relative[PATH_MAX];
        int written = snprintf(relative, sizeof relative, "%.*s.%s.%d.%u.ranks.tmp", directoryLength,
                               finalPath, finalPath + directoryLength, (int)getpid(), attempt);
        if (written < 0 || (size_t)written >= sizeof relative)
            break;
        AbsolutePath(relative, name.Path);
        if (linkat(AT_FDCWD, temporary, AT_FDCWD, name.Path, AT_SYMLINK_FOLLOW) == 0) {
            snprintf(TemporaryOutputSlotPath(name.Slot), TemporaryPathSize, "%s", name.Path);
            ArmTemporaryOutput(name.Slot);
            named = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!named && name.Slot >= 0) {
        ReleaseTemporaryOutput(name.Slot);
        name.Slot = -1;
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return named;
}

/* The hidden name goes again when the program ends (or its next run
** writes): a file that once had a name cannot be given one again from its
** descriptor, so the name stays while the run driver commits the file by
** the descriptor, or abandons it. */
void DropNameForRanks(SharedName &name) {
    if (name.Slot < 0)
        return;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    unlink(name.Path);
    DisarmTemporaryOutput(name.Slot);
    ReleaseTemporaryOutput(name.Slot);
    name.Slot = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

WriteResult MpiWriteOutput(SortJob &job) {
    if (Share.MergeOutcome == OutcomeShort) {
        AppendMessage(job, "\n Could NOT Read Input File: %s!\n", job.InputPath);
        return WriteResult::Failed;
    }
    if (Share.MergeOutcome != OutcomeDone) {
        AppendMessage(job, "\n Memory Allocation Error! Not Enough Memory\n");
        return WriteResult::Failed;
    }
    SharedName &name = Share.RankName;
    DropNameForRanks(name);
    int32_t outcome = OutcomeUnwritable;
    if (NameForRanks(job, name)) {
        Share.WritePath = name.Path;
        outcome = Step(job, CommandWrite).Outcome;
        Share.WritePath = nullptr;
    } else {
        /* The ranks still meet in the step, and find nothing to open. */
        Share.WritePath = "";
        Step(job, CommandWrite);
        Share.WritePath = nullptr;
    }
    if (outcome != OutcomeDone) {
        if (outcome == OutcomeNoMemory)
            AppendMessage(job, "\n Memory Allocation Error! Not Enough Memory\n");
        else
            AppendMessage(job, "\n Could NOT Write Output File: %s!\n", job.OutputPath);
        return WriteResult::Failed;
    }
    ReportProgress(job, SortPhase::Writing, job.RecordCount, job.RecordCount);
    return WriteResult::Written;
}

void MpiReleaseTables(SortJob &job) {
    /* For bench/: what the exchange sent, on standard error. */
    if (getenv("TOVEL_MPI_FIGURES") != nullptr) {
        fprintf(stderr, "tovel-mpi: ranks %d, bytes sent %llu, most by one rank %llu, seconds",
                Share.Ranks, (unsigned long long)Share.AllSent,
                (unsigned long long)Share.MostSent);
        for (int p = 0; p < MergeParts; p++)
            fprintf(stderr, " %s %.3f", MergePartNames[p], Share.PartSeconds[p]);
        for (int p = 0; p < WriteParts; p++)
            fprintf(stderr, " %s %.3f", WritePartNames[p], Share.WriteSeconds[p]);
        fputc('\n', stderr);
    }
    Share.AllSent = Share.MostSent = 0;
    Step(job, CommandRelease);
    ReleaseSortTables(job);
    Share.DriverJob = nullptr;
}

} // namespace

const SortEngine MpiEngine = {MpiCountLines,  MpiAllocateTables, MpiBuildKeys,
                              MpiSortGroups,  MpiWriteOutput,    MpiReleaseTables};

void ServeRanks(void) {
    MPI_Comm_rank(MPI_COMM_WORLD, &Share.Rank);
    MPI_Comm_size(MPI_COMM_WORLD, &Share.Ranks);
    for (;;) {
        MPI_Bcast(&Share.Job, (int)sizeof Share.Job, MPI_BYTE, 0, MPI_COMM_WORLD);
        if (Share.Job.Step == CommandEnd) {
            ReleaseShare();
            return;
        }
        DoStep();
    }
}

void EndRanks(void) {
    DropNameForRanks(Share.RankName);
    ReleaseShare();
    memset(&Share.Job, 0, sizeof Share.Job);
    Share.Job.Step = CommandEnd;
    MPI_Bcast(&Share.Job, (int)sizeof Share.Job, MPI_BYTE, 0, MPI_COMM_WORLD);
}

/* Rank 0 learns its place before the program runs. */
void BeginRankZero(void) {
    MPI_Comm_rank(MPI_COMM_WORLD, &Share.Rank);
    MPI_Comm_size(MPI_COMM_WORLD, &Share.Ranks);
}
