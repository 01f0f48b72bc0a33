/*
** tovel-mpi past the ranks' memory, the exchange (spill_parts.h): the
** splitters, each chunk's entries to the ranks whose ranges hold them in
** rounds of bounded messages of whole entries, and what a rank receives
** written as sorted runs whenever its buffer of bounded size is full.
*/
#include "mpi/spill_parts.h"

#include "engine/fast_engine.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tovel_mpi {

void ChooseSplitters(SpillState &s, const std::vector<unsigned char> &mine) {
    const size_t sample = s.Order;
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
}

namespace {

/* The rank whose range holds record i of the chunk: the splitters at or
** below its key (and place). */
uint16_t DestinationOf(const SpillState &s, uint32_t i) {
    const unsigned char *key = s.Keys.data() + (size_t)i * s.Width;
    auto atOrBelow = [&](int d) {
        const unsigned char *split = &s.Splitters[(size_t)d * s.Order];
        const int c = memcmp(split, key, s.Width);
        return c < 0 || (c == 0 && (s.Lines || GetPlace(split + s.Width) <= s.Places[i]));
    };
    int low = 0, high = Share.Ranks - 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (atOrBelow(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return (uint16_t)low;
}

size_t RecordEntryBytes(const SpillState &s, uint32_t i) {
    return s.Lines ? s.Width + LineHeadBytes + s.LineLengths[i] : s.Entry;
}

/* Record i of the chunk as its entry at to. */
void PutEntry(const SpillState &s, uint32_t i, unsigned char *to) {
    memcpy(to, s.Keys.data() + (size_t)i * s.Width, s.Width);
    if (s.Lines) {
        const uint16_t length = s.LineLengths[i];
        memcpy(to + s.Width, &length, 2);
        to[s.Width + 2] = s.LineEnds[i];
        memcpy(to + s.Width + LineHeadBytes, Share.Input + s.Offsets[i], length);
    } else {
        PutPlace(to + s.Width, s.Places[i]);
        memcpy(to + s.Width + PlaceBytes, s.Records.data() + (size_t)i * s.Length, s.Length);
    }
}

/* The chunk's entries in the send buffer, those for each rank together;
** sendBytes[d] and sendPlaces[d] say where. Throws std::bad_alloc. */
void PackChunk(SpillState &s, uint32_t n, std::vector<uint64_t> &sendBytes,
               std::vector<uint64_t> &sendPlaces) {
    const uint64_t perChunk = 1 << 14;
    const uint64_t chunks = (n + perChunk - 1) / perChunk;
    ParallelChunks(Share.Workers, chunks, SortPhase::Merging, [&](uint64_t c, int) {
        const uint64_t end = std::min<uint64_t>(n, (c + 1) * perChunk);
        for (uint64_t i = c * perChunk; i < end; i++)
            s.Destination[i] = DestinationOf(s, (uint32_t)i);
    });
    std::fill(sendBytes.begin(), sendBytes.end(), 0);
    for (uint32_t i = 0; i < n; i++)
        sendBytes[s.Destination[i]] += RecordEntryBytes(s, i);
    uint64_t total = 0;
    for (int d = 0; d < Share.Ranks; d++) {
        sendPlaces[(size_t)d] = total;
        total += sendBytes[(size_t)d];
    }
    std::vector<uint64_t> next(sendPlaces);
    for (uint32_t i = 0; i < n; i++) {
        uint64_t &at = next[s.Destination[i]];
        s.EntryAt[i] = at;
        at += RecordEntryBytes(s, i);
    }
    if (s.Send.size() < total)
        s.Send.resize(total);
    ParallelChunks(Share.Workers, chunks, SortPhase::Merging, [&](uint64_t c, int) {
        const uint64_t end = std::min<uint64_t>(n, (c + 1) * perChunk);
        for (uint64_t i = c * perChunk; i < end; i++)
            PutEntry(s, (uint32_t)i, s.Send.data() + s.EntryAt[i]);
    });
}

/* ---- What is received: runs of it ------------------------------------ */

ExternalHandedEntry ReceivedEntry(const void *context, size_t i) {
    const SpillState &s = *(const SpillState *)context;
    const unsigned char *entry = s.Received.data() + s.ReceivedAt[s.ReceivedOrder[i]];
    ExternalHandedEntry e;
    e.Key = entry;
    if (s.Lines) {
        e.Number = 0;
        memcpy(&e.Length, entry + s.Width, 2);
        e.End = entry[s.Width + 2];
        e.Bytes = entry + s.Width + LineHeadBytes;
    } else {
        e.Number = GetPlace(entry + s.Width);
        e.Bytes = entry + s.Width + PlaceBytes;
        e.Length = 0;
        e.End = 0;
    }
    return e;
}

/* The order of the n entries received: ranks over their keys, which no two
** share. Fixed-length entries are ranked where they lie; text entries'
** keys are gathered first. Throws std::bad_alloc. */
void OrderReceived(SpillState &s, uint32_t n) {
    s.ReceivedOrder.resize(n);
    std::vector<uint32_t> ranks(n), starts((size_t)n + 1);
    std::vector<unsigned char> scratch(RankScratchBytes(n));
    if (!s.Lines) {
        RankKeys(Share.Workers, s.Received.data(), n, (int)s.Order, s.Entry, s.ReceivedOrder.data(),
                 ranks.data(), starts.data(), scratch.data());
        return;
    }
    std::vector<unsigned char> keys((size_t)n * s.Width);
    for (uint32_t i = 0; i < n; i++)
        memcpy(&keys[(size_t)i * s.Width], s.Received.data() + s.ReceivedAt[i], s.Width);
    RankKeys(Share.Workers, keys.data(), n, (int)s.Width, s.Width, s.ReceivedOrder.data(),
             ranks.data(), starts.data(), scratch.data());
}

/* The bytes the entry is written to the output with: a text line's own
** line end, or the first line's for a last line without one. */
uint64_t WrittenBytes(const SpillState &s, const unsigned char *entry) {
    if (!s.Lines)
        return s.Length;
    uint16_t length;
    memcpy(&length, entry + s.Width, 2);
    const int end = entry[s.Width + 2] == LineEndNone ? Share.Job.FirstLineEnd : entry[s.Width + 2];
    return length + LineEndLength(end);
}

} // namespace

RankOutcome FlushReceived(SpillState &s) {
    RankOutcome outcome = RankOutcome::Done;
    try {
        s.ReceivedAt.clear();
        for (size_t at = 0; at < s.ReceivedFill; at += EntryBytes(s, s.Received.data() + at))
            s.ReceivedAt.push_back(at);
        const uint32_t n = (uint32_t)s.ReceivedAt.size();
        if (n > 0) {
            OrderReceived(s, n);
            outcome = ExternalOutcome(s, ExternalWriteRun(s.Sorter, ReceivedEntry, &s, n));
            s.RecordsHeld += n;
            for (uint32_t i = 0; i < n; i++)
                s.BytesHeld += WrittenBytes(s, s.Received.data() + s.ReceivedAt[i]);
        }
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    s.ReceivedFill = 0;
    return outcome;
}

namespace {

/* The next message of the part for one rank: whole entries from at, at
** most s.RoundBytes of them (one at least). */
uint64_t NextMessage(const SpillState &s, uint64_t at, uint64_t end) {
    uint64_t taken = 0;
    while (at + taken < end) {
        const uint64_t bytes = EntryBytes(s, s.Send.data() + at + taken);
        if (taken > 0 && taken + bytes > s.RoundBytes)
            break;
        taken += bytes;
    }
    return taken;
}

/* One round: each rank's next message to every other (and to itself), its
** size told first, so that the receiver can make room. False when no rank
** had anything left to send. */
bool SwapRound(SpillState &s, std::vector<uint64_t> &sendAt, const std::vector<uint64_t> &sendEnd,
               RankOutcome &outcome) {
    const size_t ranks = (size_t)Share.Ranks;
    std::vector<uint64_t> out(ranks), in(ranks);
    uint64_t any = 0;
    for (size_t r = 0; r < ranks; r++) {
        out[r] = NextMessage(s, sendAt[r], sendEnd[r]);
        any += out[r];
    }
    MPI_Allreduce(MPI_IN_PLACE, &any, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (any == 0)
        return false;
    MPI_Alltoall(out.data(), 1, MPI_UINT64_T, in.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
    uint64_t incoming = 0;
    for (size_t r = 0; r < ranks; r++)
        incoming += in[r];
    /* A run that could not be written leaves its failure to the step's end;
    ** the rounds go on, so that no rank waits for this one. */
    if (s.ReceivedFill + incoming > s.Received.size()) {
        const RankOutcome flushed = FlushReceived(s);
        if (outcome == RankOutcome::Done)
            outcome = flushed;
    }
    std::vector<MPI_Request> requests;
    requests.reserve(2 * ranks);
    size_t at = s.ReceivedFill;
    for (size_t r = 0; r < ranks; r++) {
        const unsigned char *from = s.Send.data() + sendAt[r];
        if ((int)r == Share.Rank) {
            if (in[r] > 0)
                memcpy(s.Received.data() + at, from, (size_t)in[r]);
        } else {
            if (in[r] > 0) {
                requests.emplace_back();
                MPI_Irecv(s.Received.data() + at, (int)in[r], MPI_BYTE, (int)r, 1, MPI_COMM_WORLD,
                          &requests.back());
            }
            if (out[r] > 0) {
                requests.emplace_back();
                MPI_Isend(from, (int)out[r], MPI_BYTE, (int)r, 1, MPI_COMM_WORLD, &requests.back());
                Share.BytesSent += out[r];
            }
        }
        at += (size_t)in[r];
        sendAt[r] += out[r];
    }
    MPI_Waitall((int)requests.size(), requests.data(), MPI_STATUSES_IGNORE);
    s.ReceivedFill = at;
    return true;
}

} // namespace

RankOutcome ExchangeChunk(SpillState &s, uint32_t n) {
    const size_t ranks = (size_t)Share.Ranks;
    std::vector<uint64_t> sendBytes(ranks, 0), sendPlaces(ranks, 0);
    RankOutcome outcome = RankOutcome::Done;
    if (n > 0) {
        try {
            PackChunk(s, n, sendBytes, sendPlaces);
        } catch (const std::bad_alloc &) {
            outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
            std::fill(sendBytes.begin(), sendBytes.end(), 0);
        }
    }
    std::vector<uint64_t> sendAt(sendPlaces), sendEnd(ranks);
    for (size_t r = 0; r < ranks; r++)
        sendEnd[r] = sendPlaces[r] + sendBytes[r];
    while (SwapRound(s, sendAt, sendEnd, outcome)) {
    }
    return outcome;
}

} // namespace tovel_mpi
