/*
** tovel-mpi past the ranks' memory: every rank keeps its own budget.
**
** Each rank reads its whole groups in sequence, in chunks that fit its
** budget (fixed-length records by position, text lines by a scan through
** the map of the input that follows the ranks' count of their slices); it
** builds their keys and replays every group's quicksort, which gives the
** groups' figures and each fixed-length record its place (group x 997 +
** position; a text line's key ends in its number, which orders it as its
** place does), and sends each record to the rank whose range of the final
** order holds it: the splitters come from samples of every rank's share,
** drawn before the first chunk (spill_exchange.cpp). What a rank receives
** is written as sorted runs on its temporary disk, and the engine's sorter
** past the budget merges them and writes the rank's range at its offset in
** the output. The merge's comparison count is found from every range's
** record numbers, as in the sort in memory.
*/
#include "mpi/spill.h"
#include "mpi/spill_parts.h"

#include "common/file_replace.h"
#include "engine/external_sort.h"
#include "engine/file_io.h"
#include "engine/key_assembler.h"
#include "engine/merge_count.h"
#include "engine/output_file.h"
#include "engine/seams.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace tovel_mpi {
namespace {

/* Samples each rank draws from its share for the splitters. */
constexpr uint64_t SpillSamplesPerRank = 1024;
/* Record numbers buffered before they go to the temporary file. */
constexpr size_t NumbersPerBatch = (size_t)1 << 16;

SpillState *Spill = nullptr;

} // namespace

RankOutcome ExternalOutcome(const SpillState &s, ExternalStatus status) {
    switch (status) {
    case ExternalStatus::Done:
        return RankOutcome::Done;
    case ExternalStatus::TemporaryFull:
    case ExternalStatus::TemporaryFailed: {
        const int error = ExternalOsError(s.Sorter);
        return FailedWith(RankOutcome::NoTemporary, error != 0 ? error : EIO);
    }
    case ExternalStatus::OutputFailed:
        return FailedWith(RankOutcome::Unwritable, errno != 0 ? errno : EIO);
    case ExternalStatus::ReadFailed:
        return RankOutcome::Short;
    default:
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
}

namespace {

/* ---- Numbers of the written range, for the merge count ------------------ */

void FlushNumbers(SpillState &s) {
    if (s.NumbersFill == 0)
        return;
    const int error = s.NumbersError != 0 ? s.NumbersError
                                          : WriteAll(s.NumbersFd, s.Numbers.data(),
                                                     s.NumbersFill * sizeof(uint64_t));
    if (error != 0 && s.NumbersError == 0)
        s.NumbersError = error;
    s.NumbersWritten += s.NumbersFill;
    s.NumbersFill = 0;
}

/* Each record of the range, as the last merge writes it. */
void NotePlaced(void *context, uint64_t number) {
    SpillState &s = *(SpillState *)context;
    s.LastPlace[number / SortGroupSize] = s.NumbersWritten + s.NumbersFill + 1;
    s.Numbers[s.NumbersFill++] = number;
    if (s.NumbersFill == s.Numbers.size())
        FlushNumbers(s);
}

/* ---- The rank's plan ------------------------------------------------------ */

/* Bytes a record takes in a chunk's tables besides its key and its entry,
** and in the buffer of what is received besides its entry: the ranks, the
** order, the destinations and the entries' places. */
uint64_t TableBytesPerRecord(void) {
    return RankScratchBytes(1 << 16) / (1 << 16) + 3 * 4 + 2 + 8 + 8;
}

/* The sizes of the chunk, the buffer of what is received and the rounds,
** from the rank's budget: a quarter for the chunk and its tables, half for
** what is received and its order, a quarter for the sorter's merges. Text
** lines are sized by the average line. */
void SizeSpill(SpillState &s, uint64_t roundBytes) {
    const uint64_t ranks = (uint64_t)Share.Ranks, tables = TableBytesPerRecord();
    const uint64_t records = std::max<uint64_t>(1, Share.Job.RecordCount);
    const uint64_t entry =
        s.Lines ? s.Width + LineHeadBytes + Share.InputSize / records + 1 : s.Entry;
    /* A fixed-length chunk's records, then its entries, beside the send buffer. */
    const uint64_t perRecord = (s.Lines ? 0 : s.Length) + entry + s.Width + tables + 8;
    const uint64_t groups = std::max<uint64_t>(1, s.Budget / 4 / perRecord / SortGroupSize);
    s.ChunkRecords = groups * SortGroupSize;
    /* Text lines: a chunk ends at a stretch's end past these bytes, which
    ** a group of the longest lines reaches at most. */
    s.ChunkBytes = std::max<uint64_t>(s.ChunkRecords * (entry - s.Width - LineHeadBytes),
                                      (uint64_t)SortGroupSize * MaxTextRecord);
    uint64_t received = s.Budget / 2 / (entry + tables + s.Width) * entry;
    received = std::max<uint64_t>(received, ranks * s.Entry);
    const uint64_t perRank = std::min<uint64_t>(roundBytes, received / ranks);
    s.RoundBytes = std::max<uint64_t>(perRank, s.Entry);
    s.Received.resize((size_t)std::max<uint64_t>(ranks * s.RoundBytes, received));
}

/* The sorter that merges what this rank receives, in the temporary
** directory rank 0 named. */
bool StartSorter(SpillState &s) {
    ExternalSortJob job{};
    job.RecordLength = s.Lines ? -1 : (int32_t)s.Length;
    job.KeyCount = 0;
    job.DelimiterKind = Share.Job.DelimiterKind;
    job.InputFd = -1;
    job.InputLength = 0;
    job.OutputFd = -1;
    job.TemporaryDirectory = SpillTemporaryDirectory();
    job.MemoryBudget = std::max<uint64_t>(s.Budget / 4, (uint64_t)1 << 16);
    /* Rank 0's sorter tells the run's progress sink how far its range's
    ** write is, which stands for every rank's. */
    job.Workers = Share.Workers;
    job.GroupSorted = nullptr;
    job.Placed = NotePlaced;
    job.Context = &s;
    s.Sorter = NewHandedSorter(job, (int32_t)s.Order, Share.Job.FirstLineEnd);
    return s.Sorter != nullptr;
}

/* Fixed-length records: samples of (key, place) from this rank's share,
** read where they lie. */
RankOutcome DrawFixedSamples(SpillState &s, std::vector<unsigned char> &mine) {
    const uint64_t held = Share.EndRecord64 - Share.FirstRecord64;
    const uint64_t draws = std::min<uint64_t>(held, SpillSamplesPerRank);
    std::vector<unsigned char> record(s.Length);
    mine.assign((size_t)draws * s.Order, 0);
    for (uint64_t d = 0; d < draws; d++) {
        const uint64_t number = Share.FirstRecord64 + d * held / draws;
        const int error = ReadAllAt(s.InputFd, record.data(), s.Length, number * s.Length);
        if (error != 0)
            return FailedWith(RankOutcome::Short, error);
        AssembleNumberedRecordKey(JobKeyFields(), record.data(), number,
                                  &mine[(size_t)d * s.Order]);
        PutPlace(&mine[(size_t)d * s.Order + s.Width], number);
    }
    return RankOutcome::Done;
}

/* This rank's input, sizes, sorter and group tables. */
RankOutcome PrepareSpill(SpillState &s) {
    s.Lines = Share.Job.VariableLength != 0;
    /* The fields; text keys end in the line's number, and so do the keys of
    ** fixed-length records under --stable. */
    s.Width = KeyFieldsWidth(JobKeyFields());
    if (s.Lines) {
        s.Width += WideLineKeySuffixBytes;
        s.Order = s.Width;
        s.Entry = s.Width + LineHeadBytes + MaxTextRecord;
        if (Share.Input == nullptr && Share.EndRecord64 > Share.FirstRecord64)
            return RankOutcome::Short;
    } else {
        s.Width += (size_t)JobKeyFields().NumberBytes;
        s.Length = (size_t)Share.Job.RecordLength;
        s.Order = s.Width + PlaceBytes;
        s.Entry = s.Order + s.Length;
        s.InputFd = open(Share.Job.InputPath, O_RDONLY | O_CLOEXEC);
        if (s.InputFd < 0)
            return FailedWith(RankOutcome::Unreadable, errno);
    }
    s.Budget = RankBudget();
    try {
        SizeSpill(s, ExchangeRoundBytes());
        s.Groups.reserve(Share.EndGroup64 - Share.FirstGroup64);
        s.LastPlace.assign(Share.Job.GroupCount, 0);
    } catch (const std::bad_alloc &) {
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    return StartSorter(s) ? RankOutcome::Done : FailedWith(RankOutcome::NoMemory, ENOMEM);
}

} // namespace

const char *SpillTemporaryDirectory(bool asNamed) {
    if (Share.Job.TemporaryDirectory[0] != '\0')
        return asNamed ? Share.Job.TemporaryName : Share.Job.TemporaryDirectory;
    const char *tmp = getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0')
        return tmp;
    return asNamed ? Share.Job.OutputDirectoryName : Share.Job.OutputDirectory;
}

void ReleaseSpill(void) {
    if (Spill == nullptr)
        return;
    if (Spill->InputFd >= 0)
        close(Spill->InputFd);
    if (Spill->NumbersFd >= 0)
        close(Spill->NumbersFd);
    FreeExternalSorter(Spill->Sorter);
    delete Spill;
    Spill = nullptr;
}

RankOutcome AllocateSpill(void) {
    ReleaseSpill();
    FindOwnRecords();
    Spill = new (std::nothrow) SpillState;
    if (Spill == nullptr)
        return Worst(FailedWith(RankOutcome::NoMemory, ENOMEM));
    SpillState &s = *Spill;
    RankOutcome outcome = Worst(Faulted(RankStep::Allocate, PrepareSpill(s)));
    if (outcome != RankOutcome::Done)
        return outcome;
    std::vector<unsigned char> mine;
    try {
        outcome = s.Lines ? DrawLineSamples(s, mine) : DrawFixedSamples(s, mine);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    if ((outcome = Worst(outcome)) != RankOutcome::Done)
        return outcome;
    ChooseSplitters(s, mine);
    return RankOutcome::Done;
}

namespace {

/* ---- The chunks ------------------------------------------------------------ */

/* Fixed-length records: the chunk's n records read from the input, and
** their keys. */
RankOutcome ReadFixedChunk(SpillState &s, uint32_t n) {
    const int error =
        ReadAllAt(s.InputFd, s.Records.data(), (size_t)n * s.Length, s.ChunkFirst * s.Length);
    if (error != 0)
        return FailedWith(RankOutcome::Short, error);
    const KeyFields fields = JobKeyFields();
    const uint64_t perChunk = 1 << 14;
    ParallelChunks(Share.Workers, (n + perChunk - 1) / perChunk, SortPhase::Reading,
                   [&](uint64_t c, int) {
                       const uint64_t end = std::min<uint64_t>(n, (c + 1) * perChunk);
                       for (uint64_t i = c * perChunk; i < end; i++)
                           AssembleNumberedRecordKey(fields, s.Records.data() + i * s.Length,
                                                     s.ChunkFirst + i, s.Keys.data() + i * s.Width);
                   });
    return RankOutcome::Done;
}

/* The chunk's n keys ranked and every group's quicksort replayed on the
** ranks: each group's figures, and each record's place. */
void SortChunk(SpillState &s, uint32_t n) {
    /* Ranks over the chunk's keys order each group's keys as the keys do. */
    RankKeys(Share.Workers, s.Keys.data(), n, (int)s.Width, s.Width, s.RankOrder.data(),
             s.Ranks32.data(), s.RankStarts.data(), s.Scratch.data());
    const uint32_t groups = (n + SortGroupSize - 1) / SortGroupSize;
    const size_t before = s.Groups.size();
    s.Groups.resize(before + groups);
    ParallelChunks(Share.Workers, groups, SortPhase::Sorting, [&](uint64_t g, int) {
        const uint32_t at = (uint32_t)g * SortGroupSize;
        const uint32_t size = std::min<uint32_t>(SortGroupSize, n - at);
        uint32_t sorted[SortGroupSize];
        GroupResult &result = s.Groups[before + g];
        result.Steps = QuicksortGroupRanks(s.Ranks32.data() + at, size, sorted, result.Figures);
        for (uint32_t j = 0; j < size; j++)
            s.Places[at + sorted[j]] = s.ChunkFirst + at + j;
    });
}

/* The tables of one chunk (text lines: with room for the lines of one
** stretch past it). Throws std::bad_alloc. */
void AllocateChunk(SpillState &s) {
    const uint64_t held = Share.EndRecord64 - Share.FirstRecord64;
    const size_t n = (size_t)std::min<uint64_t>(s.ChunkRecords, held) + (s.Lines ? 8194 : 0);
    if (s.Lines) {
        s.Offsets.resize(n);
        s.LineLengths.resize(n);
        s.LineEnds.resize(n);
    } else {
        s.Records.resize(n * s.Length + 1);
        s.Send.resize(n * s.Entry + 1);
    }
    s.Keys.resize(n * s.Width + 1);
    s.Places.resize(n);
    s.EntryAt.resize(n);
    s.RankOrder.resize(n);
    s.Ranks32.resize(n);
    s.RankStarts.resize(n + 1);
    s.Scratch.resize(RankScratchBytes((uint32_t)n));
    s.Destination.resize(n);
}

void ReleaseChunk(SpillState &s) {
    s.Records = {};
    s.Send = {};
    s.Keys = {};
    s.Places = {};
    s.Offsets = {};
    s.LineLengths = {};
    s.LineEnds = {};
    s.EntryAt = {};
    s.RankOrder = {};
    s.Ranks32 = {};
    s.RankStarts = {};
    s.Scratch = {};
    s.Destination = {};
}

/* This rank's next chunk, read and sorted: *n its records, 0 at the end. */
RankOutcome NextChunk(SpillState &s, uint32_t *n) {
    *n = 0;
    RankOutcome outcome = RankOutcome::Done;
    if (s.Lines) {
        outcome = ScanLineChunk(s, n);
    } else {
        *n = (uint32_t)std::min<uint64_t>(s.ChunkRecords, Share.EndRecord64 - s.ChunkFirst);
        if (*n > 0)
            outcome = ReadFixedChunk(s, *n);
    }
    if (outcome == RankOutcome::Done && *n > 0)
        SortChunk(s, *n);
    return outcome;
}

} // namespace

RankOutcome BuildSpill(void) {
    SpillState &s = *Spill;
    RankOutcome outcome = RankOutcome::Done;
    Share.BytesSent = 0;
    s.ChunkFirst = Share.FirstRecord64;
    try {
        AllocateChunk(s);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    if (s.Lines)
        BeginLineChunks(s);
    for (;;) {
        /* Every rank goes on while any has records left, and all stop at
        ** the first failure. */
        uint32_t n = 0;
        if (outcome == RankOutcome::Done)
            outcome = NextChunk(s, &n);
        int state[2] = {n > 0 && outcome == RankOutcome::Done ? 1 : 0,
                        outcome == RankOutcome::Done ? 0 : 1};
        MPI_Allreduce(MPI_IN_PLACE, state, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (state[0] == 0 || state[1] != 0)
            break;
        const RankOutcome swapped = ExchangeChunk(s, n);
        if (outcome == RankOutcome::Done)
            outcome = swapped;
        /* Rank 0's share read so far stands for every rank's. */
        ReportWork(Share.Workers, SortPhase::Reading, s.ChunkFirst + n - Share.FirstRecord64,
                   std::max<uint64_t>(1, Share.EndRecord64 - Share.FirstRecord64));
        if (s.Lines)
            KeepLineTail(s, n);
        else
            s.ChunkFirst += n;
    }
    if (outcome == RankOutcome::Done)
        outcome = FlushReceived(s);
    MPI_Reduce(&Share.BytesSent, &Share.MostSent, 1, MPI_UINT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&Share.BytesSent, &Share.AllSent, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    ReleaseChunk(s);
    if (s.InputFd >= 0)
        close(s.InputFd);
    s.InputFd = -1;
    return Worst(Faulted(RankStep::Build, UnlessInputCut(outcome)));
}

RankOutcome SortSpill(std::vector<GroupResult> &results) {
    const RankOutcome outcome = Worst(Faulted(RankStep::Sort, RankOutcome::Done));
    if (outcome != RankOutcome::Done)
        return outcome;
    GatherGroupFigures(Spill->Groups, results);
    Spill->Groups = {};
    return RankOutcome::Done;
}

RankOutcome MergeSpill(void) {
    const RankOutcome outcome =
        Faulted(RankStep::Merge, ExternalOutcome(*Spill, ExternalMergeRuns(Spill->Sorter)));
    /* For bench/: the most runs and merges of any rank. */
    const ExternalSortPlan plan = ExternalPlanOf(Spill->Sorter);
    const uint64_t mine[2] = {plan.RunsWritten, plan.MergesDone};
    MPI_Reduce(mine, Share.SpillPlan, 2, MPI_UINT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    return Worst(outcome);
}

namespace {

/* ---- The write, and the merge's comparison count ---------------------- */

/* The rank's range at offset in the output's temporary file. */
RankOutcome WriteSpillRange(SpillState &s, uint64_t offset) {
    int fd = open(Share.Job.OutputPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return FailedWith(RankOutcome::Unwritable, errno);
    if (lseek(fd, (off_t)offset, SEEK_SET) < 0) {
        const int error = errno;
        close(fd);
        return FailedWith(RankOutcome::Unwritable, error);
    }
    SetExternalFiles(s.Sorter, -1, 0, fd);
    uint64_t ignored = 0;
    errno = 0;
    RankOutcome outcome = ExternalOutcome(*Spill, ExternalWriteOutput(s.Sorter, &ignored));
    FlushNumbers(s);
    if (close(fd) != 0 && outcome == RankOutcome::Done)
        outcome = FailedWith(RankOutcome::Unwritable, errno);
    if (outcome == RankOutcome::Done && s.NumbersError != 0)
        outcome = FailedWith(RankOutcome::NoTemporary, s.NumbersError);
    return outcome;
}

/* MPI's counts are int: the groups' tables go in slices. */
constexpr size_t GroupSlice = (size_t)1 << 24;

void ExscanMax(const uint64_t *own, uint64_t *before, size_t groups) {
    for (size_t at = 0; at < groups; at += GroupSlice) {
        const int n = (int)std::min(GroupSlice, groups - at);
        MPI_Exscan(own + at, before + at, n, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    }
    if (Share.Rank == 0)
        std::fill(before, before + groups, 0);
}

void AllreduceMax(const uint64_t *own, uint64_t *all, size_t groups) {
    for (size_t at = 0; at < groups; at += GroupSlice) {
        const int n = (int)std::min(GroupSlice, groups - at);
        MPI_Allreduce(own + at, all + at, n, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    }
}

/* This range's part of the merge's comparison count, its places read back
** from the temporary file; the sum over the ranges goes to rank 0. */
uint64_t CountSpillMergeCompares(SpillState &s) {
    const size_t groups = (size_t)Share.Job.GroupCount;
    uint64_t first = 0;
    MPI_Exscan(&s.NumbersWritten, &first, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        first = 0;
    for (uint64_t &place : s.LastPlace)
        place = place == 0 ? 0 : place + first;
    std::vector<uint64_t> previous(groups, 0), lowerLast(groups, 0), tree(groups + 1, 0);
    ExscanMax(s.LastPlace.data(), previous.data(), groups);
    AllreduceMax(s.LastPlace.data(), lowerLast.data(), groups);
    uint64_t running = 0;
    for (size_t g = 0; g < groups; g++) {
        const uint64_t here = lowerLast[g];
        lowerLast[g] = running;
        running = std::max(running, here);
    }
    uint64_t compares = 0;
    if (groups >= 2 && s.NumbersError == 0) {
        StretchMergeCounter counter;
        BeginStretchMergeCount(counter, groups, first, previous.data(), lowerLast.data(),
                               tree.data());
        for (uint64_t at = 0; at < s.NumbersWritten && s.NumbersError == 0;) {
            const size_t n = (size_t)std::min<uint64_t>(s.Numbers.size(), s.NumbersWritten - at);
            s.NumbersError = ReadAllAt(s.NumbersFd, s.Numbers.data(), n * sizeof(uint64_t),
                                       at * sizeof(uint64_t));
            compares += CountStretchNumbers(counter, s.Numbers.data(), n);
            at += n;
        }
    }
    uint64_t sum = 0;
    MPI_Reduce(&compares, &sum, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return sum;
}

} // namespace

RankOutcome WriteSpill(uint64_t *compares) {
    SpillState &s = *Spill;
    *compares = 0;
    /* Rank 0's range goes after the kept empty lines that sort first. */
    uint64_t before = 0, offset = 0, total = 0;
    const RankOutcome flushed = FindBytesBefore(&before);
    uint64_t bytes = before + s.BytesHeld;
    MPI_Exscan(&bytes, &offset, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        offset = before;
    MPI_Allreduce(&bytes, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (ReserveOutput(total, flushed) != RankOutcome::Done)
        return RankOutcome::Unwritable;
    RankOutcome outcome = RankOutcome::Done;
    try {
        s.Numbers.resize(NumbersPerBatch);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    s.NumbersFd = OpenScratchFile(SpillTemporaryDirectory());
    if (s.NumbersFd < 0 && outcome == RankOutcome::Done)
        outcome = FailedWith(RankOutcome::NoTemporary, errno);
    if (outcome == RankOutcome::Done) {
        const int guard = GuardNameHere();
        if (s.RecordsHeld > 0)
            outcome = WriteSpillRange(s, offset);
        UnguardName(guard);
    }
    outcome = Worst(Faulted(RankStep::Write, outcome));
    if (outcome != RankOutcome::Done)
        return outcome;
    *compares = CountSpillMergeCompares(s);
    return RankOutcome::Done;
}

} // namespace tovel_mpi
