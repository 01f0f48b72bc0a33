/*
** The sample sort of tovel-mpi: the order over the whole job is the keys in
** order, equal keys by their place (group x 997 + position in the group's
** sorted order), as the merge leaves them, so (key, place) is the order and
** no two records share it. Each rank puts its records in that order, the
** ranks draw splitters from samples of all of them, and every record travels,
** key, place and bytes together, to the rank whose range of (key, place)
** holds it; each rank merges what it received into its range. The merge's
** comparison count is then found from the places alone.
*/
#include "mpi/rank_share.h"

#include "engine/merge_count.h"
#include "engine/text_lines.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tovel_mpi {
namespace {

/* Samples each rank draws from its records for the splitters. */
constexpr uint32_t SamplesPerRank = 256;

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

/* One rank's exchange: what it sends, to whom, and what it receives. */
struct Exchange {
    size_t Width = 0;            /* of a key */
    std::vector<uint32_t> Order; /* this rank's records in (key, place) order */
    std::vector<unsigned char> Splitters;
    std::vector<size_t> PartStart; /* where each rank's part begins in Order */
    std::unique_ptr<unsigned char[]> Send;
    std::vector<uint64_t> SendBytes, SendPlaces, ReceiveBytes, ReceivePlaces;
    uint64_t OwnBytes = 0, OwnPlace = 0; /* this rank's own part in Send */
};

/* The bytes a record is written with, and their number. */
const unsigned char *RecordBytes(uint32_t i, size_t *length, const char **end, size_t *endLength) {
    if (!Share.Job.VariableLength) {
        *length = (size_t)Share.Job.RecordLength;
        *end = "";
        *endLength = 0;
        return Share.Input + (size_t)(Share.FirstRecord + i) * *length;
    }
    *length = (size_t)Share.Lengths[i];
    *end = LineEndBytes(Share.Ends[i]);
    *endLength = LineEndLength(Share.Ends[i]);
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
void DrawSplitters(Exchange &x) {
    const size_t width = x.Width;
    const size_t sample = width + 4;
    const uint32_t n = (uint32_t)x.Order.size();
    const uint32_t draws = std::min<uint32_t>(n, SamplesPerRank);
    std::vector<unsigned char> mine((size_t)draws * sample);
    for (uint32_t s = 0; s < draws; s++) {
        uint32_t i = x.Order[(size_t)((uint64_t)s * n / draws)];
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
    MPI_Allgatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), places.data(), MPI_BYTE,
                   MPI_COMM_WORLD);
    const size_t samples = (size_t)total / sample;
    std::vector<const unsigned char *> sorted(samples);
    for (size_t s = 0; s < samples; s++)
        sorted[s] = &all[s * sample];
    std::sort(sorted.begin(), sorted.end(), EntryBefore{width});
    x.Splitters.assign((size_t)(Share.Ranks - 1) * sample, 0xFF);
    for (int d = 1; d < Share.Ranks && samples > 0; d++)
        memcpy(&x.Splitters[(size_t)(d - 1) * sample],
               sorted[samples * (size_t)d / (size_t)Share.Ranks], sample);
}

/* Where each rank's part of this rank's order begins: rank d takes the
** records from splitter d - 1 up to splitter d. */
void FindParts(Exchange &x) {
    const size_t width = x.Width, sample = width + 4;
    auto beforeSplitter = [&](uint32_t i, int d) {
        const unsigned char *split = &x.Splitters[(size_t)d * sample];
        int c = memcmp(Share.Keys.data() + (size_t)i * width, split, width);
        uint32_t place;
        memcpy(&place, split + width, 4);
        return c < 0 || (c == 0 && Share.Places[i] < place);
    };
    x.PartStart.assign((size_t)Share.Ranks + 1, x.Order.size());
    x.PartStart[0] = 0;
    for (int d = 0; d + 1 < Share.Ranks; d++)
        x.PartStart[(size_t)d + 1] =
            (size_t)(std::partition_point(x.Order.begin() + (ptrdiff_t)x.PartStart[(size_t)d],
                                          x.Order.end(),
                                          [&](uint32_t i) { return beforeSplitter(i, d); }) -
                     x.Order.begin());
}

/* One entry: key, place, stored length, then the record's bytes. */
void PackEntry(const Exchange &x, uint32_t i, unsigned char *to) {
    const size_t head = EntryLayout{x.Width}.Head();
    size_t length;
    const char *end;
    size_t endLength;
    const unsigned char *from = RecordBytes(i, &length, &end, &endLength);
    const uint16_t stored = (uint16_t)(length + endLength);
    memcpy(to, Share.Keys.data() + (size_t)i * x.Width, x.Width);
    memcpy(to + x.Width, &Share.Places[i], 4);
    memcpy(to + x.Width + 4, &stored, 2);
    memcpy(to + head, from, length);
    memcpy(to + head + length, end, endLength);
}

/* Every entry's place in the send buffer, then the entries, on all of this
** rank's threads. Throws std::bad_alloc when the buffer cannot be had. */
void PackEntries(Exchange &x) {
    const size_t head = EntryLayout{x.Width}.Head();
    const std::vector<uint32_t> &order = x.Order;
    std::vector<uint64_t> at(order.size() + 1, 0);
    for (size_t k = 0; k < order.size(); k++) {
        size_t length;
        const char *end;
        size_t endLength;
        RecordBytes(order[k], &length, &end, &endLength);
        at[k + 1] = at[k] + head + length + endLength;
    }
    x.SendBytes.assign((size_t)Share.Ranks, 0);
    x.SendPlaces.assign((size_t)Share.Ranks, 0);
    for (int r = 0; r < Share.Ranks; r++) {
        const uint64_t from = at[x.PartStart[(size_t)r]];
        x.SendBytes[(size_t)r] = at[x.PartStart[(size_t)r + 1]] - from;
        x.SendPlaces[(size_t)r] = from;
    }
    const uint64_t total = at[order.size()];
    x.Send = std::make_unique_for_overwrite<unsigned char[]>(total == 0 ? 1 : total);
    Share.BytesSent = total - x.SendBytes[(size_t)Share.Rank];
    const uint64_t perChunk = 1 << 14;
    ParallelChunks(Share.Workers, (order.size() + perChunk - 1) / perChunk, SortPhase::Merging,
                   [&](uint64_t chunk, int) {
                       const size_t last = std::min<size_t>(order.size(), (chunk + 1) * perChunk);
                       for (size_t k = chunk * perChunk; k < last; k++)
                           PackEntry(x, order[k], x.Send.get() + at[k]);
                   });
}

/* Bytes one message of the exchange carries at most: far below what an MPI
** count holds, and small enough that a round's messages stay a bounded
** share of what the transport buffers. The tests make them small with
** TOVEL_MPI_ROUND_BYTES, so that their small jobs take many rounds. */
uint64_t RoundBytesOf(void) {
    const char *text = getenv("TOVEL_MPI_ROUND_BYTES");
    const unsigned long long wanted = text != nullptr ? strtoull(text, nullptr, 10) : 0;
    return wanted > 0 && wanted <= ((uint64_t)1 << 30) ? wanted : (uint64_t)64 << 20;
}
const uint64_t RoundBytes = RoundBytesOf();

/* Rounds this rank needs to move its parts: the most any one part takes. */
uint64_t RoundsOf(const Exchange &x) {
    uint64_t rounds = 0;
    for (int r = 0; r < Share.Ranks; r++) {
        const uint64_t most = std::max(x.SendBytes[(size_t)r], x.ReceiveBytes[(size_t)r]);
        rounds = std::max(rounds, (most + RoundBytes - 1) / RoundBytes);
    }
    return rounds;
}

/* Round round of the exchange: each part's bytes from round x RoundBytes,
** at most RoundBytes of them, to and from every other rank. A sender and
** its receiver cut the same part the same way, so their messages match. */
void SwapRound(Exchange &x, uint64_t round, std::vector<MPI_Request> &requests) {
    requests.clear();
    const uint64_t skip = round * RoundBytes;
    for (int r = 0; r < Share.Ranks; r++) {
        if (r == Share.Rank)
            continue;
        const uint64_t in = x.ReceiveBytes[(size_t)r], out = x.SendBytes[(size_t)r];
        if (in > skip) {
            requests.emplace_back();
            MPI_Irecv(Share.Received.get() + x.ReceivePlaces[(size_t)r] + skip,
                      (int)std::min(RoundBytes, in - skip), MPI_BYTE, r, 0, MPI_COMM_WORLD,
                      &requests.back());
        }
        if (out > skip) {
            requests.emplace_back();
            MPI_Isend(x.Send.get() + x.SendPlaces[(size_t)r] + skip,
                      (int)std::min(RoundBytes, out - skip), MPI_BYTE, r, 0, MPI_COMM_WORLD,
                      &requests.back());
        }
    }
    MPI_Waitall((int)requests.size(), requests.data(), MPI_STATUSES_IGNORE);
}

/* The parts travel, in rounds of bounded messages, so that no part is
** limited by what one MPI count holds; this rank's own stays where it is
** packed. */
RankOutcome SwapEntries(Exchange &x) {
    const int ranks = Share.Ranks, self = Share.Rank;
    x.OwnBytes = x.SendBytes[(size_t)self];
    x.OwnPlace = x.SendPlaces[(size_t)self];
    x.SendBytes[(size_t)self] = 0;
    x.ReceiveBytes.assign((size_t)ranks, 0);
    x.ReceivePlaces.assign((size_t)ranks, 0);
    MPI_Alltoall(x.SendBytes.data(), 1, MPI_UINT64_T, x.ReceiveBytes.data(), 1, MPI_UINT64_T,
                 MPI_COMM_WORLD);
    uint64_t total = 0;
    for (int r = 0; r < ranks; r++) {
        x.ReceivePlaces[(size_t)r] = total;
        total += x.ReceiveBytes[(size_t)r];
    }
    RankOutcome outcome = RankOutcome::Done;
    try {
        Share.Received = std::make_unique_for_overwrite<unsigned char[]>(total == 0 ? 1 : total);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    if ((outcome = Worst(outcome)) != RankOutcome::Done)
        return outcome;
    std::vector<MPI_Request> requests;
    requests.reserve(2 * (size_t)ranks);
    const uint64_t rounds = RoundsOf(x);
    for (uint64_t round = 0; round < rounds; round++)
        SwapRound(x, round, requests);
    Share.OwnPart = std::move(x.Send);
    MPI_Reduce(&Share.BytesSent, &Share.MostSent, 1, MPI_UINT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&Share.BytesSent, &Share.AllSent, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return RankOutcome::Done;
}

/* This rank's range in order in Share.Range: each sender's part is in
** order already, so they are merged pairwise. Throws std::bad_alloc. */
void MergeReceived(const Exchange &x) {
    const size_t head = EntryLayout{x.Width}.Head();
    Share.Range.clear();
    std::vector<size_t> runs = {0};
    for (int r = 0; r < Share.Ranks; r++) {
        const bool own = r == Share.Rank;
        const unsigned char *base = own ? Share.OwnPart.get() : Share.Received.get();
        const size_t from = (size_t)(own ? x.OwnPlace : x.ReceivePlaces[(size_t)r]);
        const size_t to = from + (size_t)(own ? x.OwnBytes : x.ReceiveBytes[(size_t)r]);
        for (size_t at = from; at < to;) {
            const unsigned char *entry = base + at;
            uint16_t stored;
            memcpy(&stored, entry + x.Width + 4, 2);
            Share.Range.push_back(entry);
            at += head + stored;
        }
        runs.push_back(Share.Range.size());
    }
    for (size_t step = 1; step + 1 < runs.size(); step *= 2)
        for (size_t r = 0; r + step + 1 < runs.size(); r += 2 * step) {
            const size_t end = std::min(r + 2 * step, runs.size() - 1);
            std::inplace_merge(Share.Range.begin() + (ptrdiff_t)runs[r],
                               Share.Range.begin() + (ptrdiff_t)runs[r + step],
                               Share.Range.begin() + (ptrdiff_t)runs[end], EntryBefore{x.Width});
        }
}

/* The step's outcome once no rank holds a bad_alloc of what body throws. */
template <typename Body> RankOutcome UnlessOutOfMemory(Body body) {
    try {
        body();
    } catch (const std::bad_alloc &) {
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    return RankOutcome::Done;
}

/* Send every record to the rank whose range holds it; this rank's range,
** in order, ends up in Share.Range. */
RankOutcome ExchangeRecords(void) {
    Exchange x;
    x.Width = (size_t)Share.Job.KeyWidth;
    const double ordered = MPI_Wtime();
    RankOutcome outcome = UnlessOutOfMemory([&] { x.Order = SortedOwnRecords(); });
    if ((outcome = Worst(Faulted(RankStep::Merge, outcome))) != RankOutcome::Done)
        return outcome;
    DrawSplitters(x);
    const double packed = MPI_Wtime();
    outcome = UnlessOutOfMemory([&] {
        FindParts(x);
        PackEntries(x);
    });
    if ((outcome = Worst(UnlessInputCut(outcome))) != RankOutcome::Done)
        return outcome;
    /* The keys and ranks are done with: the entries carry what is left. */
    Share.Keys = {};
    Share.Ranks32 = {};
    x.Order = {};
    const double exchanged = MPI_Wtime();
    if ((outcome = SwapEntries(x)) != RankOutcome::Done)
        return outcome;
    const double merged = MPI_Wtime();
    outcome = UnlessOutOfMemory([&] { MergeReceived(x); });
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
    uint64_t compares = groups < 2
                            ? 0
                            : CountStretchMergeCompares(places.data(), (uint32_t)first,
                                                        (uint32_t)(first + places.size()), groups,
                                                        previous.data(), last.data(), tree.data());
    uint64_t sum = 0;
    MPI_Reduce(&compares, &sum, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return sum;
}

} // namespace

uint64_t ExchangeRoundBytes(void) {
    return RoundBytes;
}

RankOutcome MergeShare(uint64_t *compares) {
    const RankOutcome outcome = ExchangeRecords();
    *compares = 0;
    if (outcome != RankOutcome::Done)
        return outcome;
    const double counting = MPI_Wtime();
    *compares = CountRangeMergeCompares();
    double seconds = MPI_Wtime() - counting;
    MPI_Reduce(&seconds, &Share.PartSeconds[MergeParts - 1], 1, MPI_DOUBLE, MPI_MAX, 0,
               MPI_COMM_WORLD);
    return RankOutcome::Done;
}

} // namespace tovel_mpi
