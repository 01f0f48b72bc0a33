/*
** tovel-mpi past the ranks' memory: every rank keeps its own budget.
**
** Each rank reads its whole groups of fixed-length records in sequence, in
** chunks that fit its budget; it builds their keys and replays every group's
** quicksort, which gives each record its place (group x 997 + position), and
** sends each record, key, place and bytes together, to the rank whose range
** of (key, place) holds it: the splitters come from samples of every rank's
** share, drawn before the first chunk. The chunks' records travel in rounds
** of bounded messages. What a rank receives gathers in a buffer of bounded
** size; a full buffer is put in (key, place) order and written as a run on
** the rank's temporary disk, and the engine's sorter past the budget merges
** the runs and writes the rank's range at its offset in the output. The
** merge's comparison count is found from the places of every range, as in
** the sort in memory.
**
** An exchange entry is the key, the place (6 bytes, most significant first,
** so that one memcmp orders by key and then by place) and the record.
*/
#include "mpi/spill.h"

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

/* Bytes of the place in an exchange entry and in the sorter's keys. */
constexpr size_t PlaceBytes = 6;
/* Samples each rank draws from its share for the splitters. */
constexpr uint64_t SpillSamplesPerRank = 1024;
/* Record numbers buffered before they go to the temporary file. */
constexpr size_t NumbersPerBatch = (size_t)1 << 16;

/* This rank's part of a run past the ranks' memory. */
struct SpillState {
    int InputFd = -1;
    size_t Width = 0;  /* of a key */
    size_t Length = 0; /* of a record */
    size_t Entry = 0;  /* of an exchange entry */
    uint64_t Budget = 0;
    uint64_t ChunkRecords = 0;
    uint64_t RoundBytes = 0; /* from one rank to another, in one round */
    std::vector<unsigned char> Splitters;
    /* The chunk in hand. */
    std::vector<unsigned char> Records, Keys, Send;
    std::vector<uint64_t> Places;
    std::vector<uint32_t> Order, Ranks32, RankStarts;
    std::vector<unsigned char> Scratch;
    std::vector<uint16_t> Destination;
    /* What this rank received and has not yet written as a run. */
    std::vector<unsigned char> Received;
    size_t ReceivedFill = 0;
    std::vector<uint32_t> ReceivedOrder;
    ExternalSorter *Sorter = nullptr;
    uint64_t RecordsHeld = 0; /* in this rank's range */
    std::vector<GroupResult> Groups;
    /* The write: the places of this rank's range, in order, on disk. */
    int NumbersFd = -1;
    std::vector<uint64_t> Numbers;
    size_t NumbersFill = 0;
    uint64_t NumbersWritten = 0;
    int NumbersError = 0;
    std::vector<uint64_t> LastPlace; /* per group, in this range, plus one */
};

SpillState *Spill = nullptr;

/* The OS error and outcome of a sorter's status. */
RankOutcome OutcomeOf(ExternalStatus status) {
    switch (status) {
    case ExternalStatus::Done:
        return RankOutcome::Done;
    case ExternalStatus::TemporaryFull:
    case ExternalStatus::TemporaryFailed: {
        const int error = ExternalOsError(Spill->Sorter);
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

void PutPlace(unsigned char *to, uint64_t place) {
    for (size_t b = 0; b < PlaceBytes; b++)
        to[b] = (unsigned char)(place >> (8 * (PlaceBytes - 1 - b)));
}

uint64_t GetPlace(const unsigned char *from) {
    uint64_t place = 0;
    for (size_t b = 0; b < PlaceBytes; b++)
        place = place << 8 | from[b];
    return place;
}

/* The sizes of the chunk, the buffer of what is received and the rounds,
** from the rank's budget: a quarter for the chunk and its tables, half for
** what is received and its order, a quarter for the sorter's merges. */
void SizeSpill(SpillState &s, uint64_t roundBytes) {
    const uint64_t ranks = (uint64_t)Share.Ranks;
    const uint64_t tables = RankScratchBytes(1 << 16) / (1 << 16) + 3 * 4;
    /* The records' table later holds the entries, beside the send buffer. */
    const uint64_t perRecord = 2 * s.Entry + s.Width + 8 + 2 + tables;
    const uint64_t groups = std::max<uint64_t>(1, s.Budget / 4 / perRecord / SortGroupSize);
    s.ChunkRecords = groups * SortGroupSize;
    uint64_t received = s.Budget / 2 / (s.Entry + tables) * s.Entry;
    received = std::max<uint64_t>(received, ranks * s.Entry);
    const uint64_t perRank = std::min<uint64_t>(roundBytes, received / ranks);
    s.RoundBytes = std::max<uint64_t>(1, perRank / s.Entry) * s.Entry;
    s.Received.resize((size_t)(ranks * s.RoundBytes > received ? ranks * s.RoundBytes : received));
}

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

/* The sorter that merges what this rank receives, in the temporary
** directory rank 0 named. */
bool StartSorter(SpillState &s) {
    ExternalSortJob job{};
    job.RecordLength = (int32_t)s.Length;
    job.KeyCount = 0;
    job.DelimiterKind = 0;
    job.InputFd = -1;
    job.InputLength = 0;
    job.OutputFd = -1;
    job.TemporaryDirectory = Share.Job.TemporaryDirectory;
    job.MemoryBudget = std::max<uint64_t>(s.Budget / 4, (uint64_t)1 << 16);
    job.Workers = EngineWorkers{Share.Workers.Threads, nullptr, nullptr, Share.Workers.Pool};
    job.GroupSorted = nullptr;
    job.Placed = NotePlaced;
    job.Context = &s;
    s.Sorter = NewHandedSorter(job, (int32_t)(s.Width + PlaceBytes));
    return s.Sorter != nullptr;
}

/* Samples of (key, place) from this rank's share, gathered from all ranks;
** rank d receives the entries from splitter d - 1 up to splitter d. */
RankOutcome DrawSplitters(SpillState &s) {
    const uint64_t held = Share.EndRecord64 - Share.FirstRecord64;
    const uint64_t draws = std::min<uint64_t>(held, SpillSamplesPerRank);
    const size_t sample = s.Width + PlaceBytes;
    std::vector<unsigned char> mine((size_t)draws * sample), record(s.Length);
    RankOutcome outcome = RankOutcome::Done;
    for (uint64_t d = 0; d < draws && outcome == RankOutcome::Done; d++) {
        const uint64_t number = Share.FirstRecord64 + d * held / draws;
        const int error = ReadAllAt(s.InputFd, record.data(), s.Length, number * s.Length);
        if (error != 0)
            outcome = FailedWith(RankOutcome::Short, error);
        AssembleRecordKey(JobKeyFields(), record.data(), &mine[(size_t)d * sample]);
        PutPlace(&mine[(size_t)d * sample + s.Width], number);
    }
    if ((outcome = Worst(outcome)) != RankOutcome::Done)
        return outcome;
    int bytes = (int)mine.size();
    std::vector<int> counts((size_t)Share.Ranks), places((size_t)Share.Ranks);
    MPI_Allgather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < Share.Ranks; r++) {
        places[(size_t)r] = total;
        total += counts[(size_t)r];
    }
    std::vector<unsigned char> all((size_t)total + 1);
    MPI_Allgatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), places.data(), MPI_BYTE,
                   MPI_COMM_WORLD);
    const size_t samples = (size_t)total / sample;
    std::vector<const unsigned char *> sorted(samples);
    for (size_t k = 0; k < samples; k++)
        sorted[k] = &all[k * sample];
    std::sort(sorted.begin(), sorted.end(),
              [sample](const unsigned char *a, const unsigned char *b) {
                  return memcmp(a, b, sample) < 0;
              });
    /* With no samples every entry goes to the last rank. */
    s.Splitters.assign((size_t)(Share.Ranks - 1) * sample, 0xFF);
    for (int d = 1; d < Share.Ranks && samples > 0; d++)
        memcpy(&s.Splitters[(size_t)(d - 1) * sample],
               sorted[samples * (size_t)d / (size_t)Share.Ranks], sample);
    return RankOutcome::Done;
}

} // namespace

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
    RankOutcome outcome = RankOutcome::Done;
    Spill = new (std::nothrow) SpillState;
    if (Spill == nullptr)
        return Worst(FailedWith(RankOutcome::NoMemory, ENOMEM));
    SpillState &s = *Spill;
    s.Width = (size_t)Share.Job.KeyWidth;
    s.Length = (size_t)Share.Job.RecordLength;
    s.Entry = s.Width + PlaceBytes + s.Length;
    s.Budget = RankBudget();
    s.InputFd = open(Share.Job.InputPath, O_RDONLY | O_CLOEXEC);
    if (s.InputFd < 0)
        outcome = FailedWith(RankOutcome::Unreadable, errno);
    try {
        SizeSpill(s, ExchangeRoundBytes());
        s.Groups.reserve(Share.EndGroup64 - Share.FirstGroup64);
        s.LastPlace.assign(Share.Job.GroupCount, 0);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    if (outcome == RankOutcome::Done && !StartSorter(s))
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    outcome = Worst(Faulted(RankStep::Allocate, outcome));
    if (outcome != RankOutcome::Done)
        return outcome;
    return DrawSplitters(s);
}

namespace {

/* ---- The chunks: keys, places, destinations -------------------------- */

/* Read the chunk of n records from first, build their keys and replay their
** groups' quicksorts: each record's place, each group's figures. */
RankOutcome SortChunk(SpillState &s, uint64_t first, uint32_t n) {
    const int error =
        ReadAllAt(s.InputFd, s.Records.data(), (size_t)n * s.Length, first * s.Length);
    if (error != 0)
        return FailedWith(RankOutcome::Short, error);
    const KeyFields fields = JobKeyFields();
    const uint64_t perChunk = 1 << 14;
    ParallelChunks(Share.Workers, (n + perChunk - 1) / perChunk, SortPhase::Reading,
                   [&](uint64_t c, int) {
                       const uint64_t end = std::min<uint64_t>(n, (c + 1) * perChunk);
                       for (uint64_t i = c * perChunk; i < end; i++)
                           AssembleRecordKey(fields, s.Records.data() + i * s.Length,
                                             s.Keys.data() + i * s.Width);
                   });
    /* Ranks over the chunk's keys order each group's keys as the keys do. */
    RankKeys(Share.Workers, s.Keys.data(), n, (int)s.Width, s.Width, s.Order.data(),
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
            s.Places[at + sorted[j]] = first + at + j;
    });
    return RankOutcome::Done;
}

/* The rank whose range holds entry: the splitters at or below it. */
uint16_t DestinationOf(const SpillState &s, const unsigned char *entry) {
    const size_t sample = s.Width + PlaceBytes;
    int low = 0, high = Share.Ranks - 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (memcmp(&s.Splitters[(size_t)middle * sample], entry, sample) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return (uint16_t)low;
}

/* The chunk's entries in the send buffer, those for each rank together;
** sendBytes[d] and sendPlaces[d] say where. */
void PackChunk(SpillState &s, uint32_t n, std::vector<uint64_t> &sendBytes,
               std::vector<uint64_t> &sendPlaces) {
    const uint64_t perChunk = 1 << 14;
    unsigned char *send = s.Send.data();
    /* Each entry is packed at its own index first, to find its rank. */
    ParallelChunks(
        Share.Workers, (n + perChunk - 1) / perChunk, SortPhase::Merging, [&](uint64_t c, int) {
            const uint64_t end = std::min<uint64_t>(n, (c + 1) * perChunk);
            for (uint64_t i = c * perChunk; i < end; i++) {
                unsigned char *to = send + i * s.Entry;
                memcpy(to, s.Keys.data() + i * s.Width, s.Width);
                PutPlace(to + s.Width, s.Places[i]);
                memcpy(to + s.Width + PlaceBytes, s.Records.data() + i * s.Length, s.Length);
                s.Destination[i] = DestinationOf(s, to);
            }
        });
    std::vector<uint64_t> counts((size_t)Share.Ranks, 0);
    for (uint32_t i = 0; i < n; i++)
        counts[s.Destination[i]]++;
    sendPlaces.assign((size_t)Share.Ranks, 0);
    sendBytes.assign((size_t)Share.Ranks, 0);
    uint64_t at = 0;
    for (int d = 0; d < Share.Ranks; d++) {
        sendPlaces[(size_t)d] = at;
        sendBytes[(size_t)d] = counts[(size_t)d] * s.Entry;
        at += sendBytes[(size_t)d];
    }
    /* Then in the order of their ranks: the records' table holds them. */
    std::vector<uint64_t> next(sendPlaces);
    unsigned char *staged = s.Records.data();
    for (uint32_t i = 0; i < n; i++) {
        uint64_t &at = next[s.Destination[i]];
        memcpy(staged + at, send + (size_t)i * s.Entry, s.Entry);
        at += s.Entry;
    }
    std::swap(s.Records, s.Send);
}

/* ---- What is received: runs of it ------------------------------------ */

ExternalHandedEntry ReceivedEntry(const void *context, size_t i) {
    const SpillState &s = *(const SpillState *)context;
    const unsigned char *entry = s.Received.data() + (size_t)s.ReceivedOrder[i] * s.Entry;
    ExternalHandedEntry e;
    e.Key = entry;
    e.Number = GetPlace(entry + s.Width);
    e.Bytes = entry + s.Width + PlaceBytes;
    e.Length = 0;
    e.End = 0;
    return e;
}

/* What was received so far, in (key, place) order, as one run. */
RankOutcome FlushReceived(SpillState &s) {
    const uint32_t n = (uint32_t)(s.ReceivedFill / s.Entry);
    if (n == 0)
        return RankOutcome::Done;
    try {
        s.ReceivedOrder.resize(n);
        std::vector<uint32_t> ranks(n), starts((size_t)n + 1);
        std::vector<unsigned char> scratch(RankScratchBytes(n));
        /* No two entries are alike: the order is the keys'. */
        RankKeys(Share.Workers, s.Received.data(), n, (int)(s.Width + PlaceBytes), s.Entry,
                 s.ReceivedOrder.data(), ranks.data(), starts.data(), scratch.data());
    } catch (const std::bad_alloc &) {
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    const RankOutcome outcome = OutcomeOf(ExternalWriteRun(s.Sorter, ReceivedEntry, &s, n));
    s.RecordsHeld += n;
    s.ReceivedFill = 0;
    return outcome;
}

/* One round of the chunk's exchange: from every rank (this one too) at most
** s.RoundBytes, whole entries, into the buffer of what is received. */
void SwapSpillRound(SpillState &s, std::vector<uint64_t> &sendLeft,
                    const std::vector<uint64_t> &sendPlaces, const std::vector<uint64_t> &sendBytes,
                    std::vector<uint64_t> &receiveLeft, std::vector<MPI_Request> &requests) {
    requests.clear();
    size_t at = s.ReceivedFill;
    for (int r = 0; r < Share.Ranks; r++) {
        const uint64_t in = std::min(s.RoundBytes, receiveLeft[(size_t)r]);
        const uint64_t out = std::min(s.RoundBytes, sendLeft[(size_t)r]);
        const unsigned char *from =
            s.Send.data() + sendPlaces[(size_t)r] + (sendBytes[(size_t)r] - sendLeft[(size_t)r]);
        if (r == Share.Rank) {
            memcpy(s.Received.data() + at, from, (size_t)in);
        } else {
            if (in > 0) {
                requests.emplace_back();
                MPI_Irecv(s.Received.data() + at, (int)in, MPI_BYTE, r, 1, MPI_COMM_WORLD,
                          &requests.back());
            }
            if (out > 0) {
                requests.emplace_back();
                MPI_Isend(from, (int)out, MPI_BYTE, r, 1, MPI_COMM_WORLD, &requests.back());
            }
        }
        at += (size_t)in;
        receiveLeft[(size_t)r] -= in;
        sendLeft[(size_t)r] -= out;
    }
    MPI_Waitall((int)requests.size(), requests.data(), MPI_STATUSES_IGNORE);
    s.ReceivedFill = at;
}

/* The chunk's entries to their ranks, in rounds; a buffer that cannot take
** a whole round is written as a run first. The ranks take the same number
** of rounds: the most any pair needs. */
RankOutcome ExchangeChunk(SpillState &s, const std::vector<uint64_t> &sendBytes,
                          const std::vector<uint64_t> &sendPlaces) {
    std::vector<uint64_t> receiveBytes((size_t)Share.Ranks, 0);
    MPI_Alltoall(sendBytes.data(), 1, MPI_UINT64_T, receiveBytes.data(), 1, MPI_UINT64_T,
                 MPI_COMM_WORLD);
    uint64_t most = 0;
    for (int r = 0; r < Share.Ranks; r++)
        most = std::max({most, sendBytes[(size_t)r], receiveBytes[(size_t)r]});
    uint64_t rounds = (most + s.RoundBytes - 1) / s.RoundBytes;
    MPI_Allreduce(MPI_IN_PLACE, &rounds, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    std::vector<uint64_t> sendLeft(sendBytes), receiveLeft(receiveBytes);
    std::vector<MPI_Request> requests;
    requests.reserve(2 * (size_t)Share.Ranks);
    RankOutcome outcome = RankOutcome::Done;
    for (uint64_t round = 0; round < rounds; round++) {
        uint64_t incoming = 0;
        for (int r = 0; r < Share.Ranks; r++)
            incoming += std::min(s.RoundBytes, receiveLeft[(size_t)r]);
        /* A failed run write leaves the buffer as it is; the rounds go on,
        ** and the step's end says the failure. */
        if (s.ReceivedFill + incoming > s.Received.size()) {
            if (outcome == RankOutcome::Done)
                outcome = FlushReceived(s);
            s.ReceivedFill = 0;
        }
        SwapSpillRound(s, sendLeft, sendPlaces, sendBytes, receiveLeft, requests);
    }
    for (int r = 0; r < Share.Ranks; r++)
        if (r != Share.Rank)
            Share.BytesSent += sendBytes[(size_t)r];
    return outcome;
}

/* The tables of one chunk. Throws std::bad_alloc. */
void AllocateChunk(SpillState &s) {
    const size_t n =
        (size_t)std::min<uint64_t>(s.ChunkRecords, Share.EndRecord64 - Share.FirstRecord64);
    s.Records.resize(std::max(n * s.Length, n * s.Entry) + 1);
    s.Send.resize(n * s.Entry + 1);
    s.Keys.resize(n * s.Width + 1);
    s.Places.resize(n);
    s.Order.resize(n);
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
    s.Order = {};
    s.Ranks32 = {};
    s.RankStarts = {};
    s.Scratch = {};
    s.Destination = {};
}

} // namespace

RankOutcome BuildSpill(void) {
    SpillState &s = *Spill;
    RankOutcome outcome = RankOutcome::Done;
    Share.BytesSent = 0;
    try {
        AllocateChunk(s);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    std::vector<uint64_t> sendBytes((size_t)Share.Ranks, 0), sendPlaces((size_t)Share.Ranks, 0);
    uint64_t first = Share.FirstRecord64;
    for (;;) {
        /* Every rank goes on while any has records left, and all stop at
        ** the first failure. */
        const uint32_t n =
            outcome == RankOutcome::Done
                ? (uint32_t)std::min<uint64_t>(s.ChunkRecords, Share.EndRecord64 - first)
                : 0;
        if (n > 0)
            outcome = SortChunk(s, first, n);
        int state[2] = {n > 0 && outcome == RankOutcome::Done ? 1 : 0,
                        outcome == RankOutcome::Done ? 0 : 1};
        MPI_Allreduce(MPI_IN_PLACE, state, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (state[0] == 0 || state[1] != 0)
            break;
        if (n > 0 && outcome == RankOutcome::Done)
            PackChunk(s, n, sendBytes, sendPlaces);
        else
            std::fill(sendBytes.begin(), sendBytes.end(), 0);
        const RankOutcome swapped = ExchangeChunk(s, sendBytes, sendPlaces);
        if (outcome == RankOutcome::Done)
            outcome = swapped;
        first += n;
    }
    if (outcome == RankOutcome::Done)
        outcome = FlushReceived(s);
    MPI_Reduce(&Share.BytesSent, &Share.MostSent, 1, MPI_UINT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&Share.BytesSent, &Share.AllSent, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    ReleaseChunk(s);
    close(s.InputFd);
    s.InputFd = -1;
    return Worst(Faulted(RankStep::Build, outcome));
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
        Faulted(RankStep::Merge, OutcomeOf(ExternalMergeRuns(Spill->Sorter)));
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
    RankOutcome outcome = OutcomeOf(ExternalWriteOutput(s.Sorter, &ignored));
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
    uint64_t bytes = s.RecordsHeld * s.Length, offset = 0, total = 0;
    MPI_Exscan(&bytes, &offset, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        offset = 0;
    MPI_Allreduce(&bytes, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (ReserveOutput(total, RankOutcome::Done) != RankOutcome::Done)
        return RankOutcome::Unwritable;
    RankOutcome outcome = RankOutcome::Done;
    try {
        s.Numbers.resize(NumbersPerBatch);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    s.NumbersFd = OpenScratchFile(Share.Job.TemporaryDirectory);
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
