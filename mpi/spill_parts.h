/*
** The parts of tovel-mpi's run past the ranks' memory (spill.h) that its
** files share: one rank's state from the allocation to the release, the
** exchange entries, and the steps of one chunk. Only mpi/spill*.cpp include
** it.
**
** An exchange entry is the record's key, then for fixed-length records its
** place (6 bytes, most significant first, so that one memcmp orders by key
** and then by place) and the record; for text lines, whose keys end in their
** record numbers and so are all different, the line's length (2 bytes, host
** order), its line end (1 byte) and its bytes.
*/
#ifndef TOVEL_MPI_SPILL_PARTS_H
#define TOVEL_MPI_SPILL_PARTS_H

#include "engine/external_sort.h"
#include "engine/text_lines.h"
#include "mpi/rank_share.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tovel_mpi {

/* Bytes of the place in a fixed-length record's exchange entry. */
constexpr size_t PlaceBytes = 6;
/* Bytes of a text entry between its key and its bytes. */
constexpr size_t LineHeadBytes = 3;

/* This rank's part of a run past the ranks' memory. */
struct SpillState {
    bool Lines = false;
    int InputFd = -1;  /* fixed-length records; text lines read the map */
    size_t Width = 0;  /* of a key, with the line number for text lines */
    size_t Order = 0;  /* bytes of an entry that give its order */
    size_t Length = 0; /* of a fixed-length record */
    size_t Entry = 0;  /* of a fixed-length entry; the longest text entry */
    uint64_t Budget = 0;
    uint64_t ChunkRecords = 0, ChunkBytes = 0; /* the most a chunk holds */
    uint64_t RoundBytes = 0;                   /* from one rank to another, in one round */
    std::vector<unsigned char> Splitters;      /* Ranks - 1 of Order bytes */
    /* The chunk in hand: ChunkCount records, from number ChunkFirst. */
    uint64_t ChunkFirst = 0;
    uint32_t ChunkCount = 0;
    uint64_t ChunkData = 0; /* text lines: their bytes */
    std::vector<unsigned char> Records, Keys, Send;
    std::vector<uint64_t> Places;      /* fixed: each record's place */
    std::vector<int64_t> Offsets;      /* text: where each line starts in the input */
    std::vector<uint16_t> LineLengths; /* text */
    std::vector<uint8_t> LineEnds;     /* text */
    std::vector<uint64_t> EntryAt;     /* each record's entry in Send */
    std::vector<uint32_t> RankOrder, Ranks32, RankStarts;
    std::vector<unsigned char> Scratch;
    std::vector<uint16_t> Destination;
    /* Text lines: the scan through the rank's lines, chunk after chunk. */
    TextLineScan Scan;
    unsigned char ScanData[1024];
    uint64_t ScanAt = 0, NextNumber = 0;
    /* What this rank received and has not yet written as a run. */
    std::vector<unsigned char> Received;
    size_t ReceivedFill = 0;
    std::vector<uint32_t> ReceivedOrder;
    std::vector<uint64_t> ReceivedAt;
    ExternalSorter *Sorter = nullptr;
    uint64_t RecordsHeld = 0, BytesHeld = 0; /* of this rank's range */
    std::vector<GroupResult> Groups;
    /* The write: the record numbers of this rank's range, in order, on disk. */
    int NumbersFd = -1;
    std::vector<uint64_t> Numbers;
    size_t NumbersFill = 0;
    uint64_t NumbersWritten = 0;
    int NumbersError = 0;
    std::vector<uint64_t> LastPlace; /* per group, in this range, plus one */
};

/* The bytes of the entry at entry. */
inline size_t EntryBytes(const SpillState &s, const unsigned char *entry) {
    if (!s.Lines)
        return s.Entry;
    uint16_t length;
    memcpy(&length, entry + s.Width, 2);
    return s.Width + LineHeadBytes + length;
}

inline void PutPlace(unsigned char *to, uint64_t place) {
    for (size_t b = 0; b < PlaceBytes; b++)
        to[b] = (unsigned char)(place >> (8 * (PlaceBytes - 1 - b)));
}

inline uint64_t GetPlace(const unsigned char *from) {
    uint64_t place = 0;
    for (size_t b = 0; b < PlaceBytes; b++)
        place = place << 8 | from[b];
    return place;
}

/* ---- spill.cpp ---- */

/* A rank's outcome of the sorter's status, with its OS error. */
RankOutcome ExternalOutcome(const SpillState &s, ExternalStatus status);

/* ---- spill_exchange.cpp ---- */

/* The splitters from every rank's samples (mine: Order bytes each). */
void ChooseSplitters(SpillState &s, const std::vector<unsigned char> &mine);
/* The chunk's n records as entries in the send buffer, those for each rank
** together, and the chunk's entries sent to their ranks in rounds; what
** this rank receives is written as runs when its buffer is full. Every rank
** calls it for every chunk, n 0 when it has none left. */
RankOutcome ExchangeChunk(SpillState &s, uint32_t n);
/* What was received and not yet written, as the last run. */
RankOutcome FlushReceived(SpillState &s);

/* ---- spill_lines.cpp ---- */

/* Text lines: samples from this rank's slice, Order bytes each. */
RankOutcome DrawLineSamples(SpillState &s, std::vector<unsigned char> &mine);
/* Text lines: the scan starts at this rank's slice. */
void BeginLineChunks(SpillState &s);
/* Text lines: the next chunk's lines kept (after the tail of the last):
** *n gets the whole groups to sort now, all that are left at the end. */
RankOutcome ScanLineChunk(SpillState &s, uint32_t *n);
/* Text lines: the chunk's first n lines are done with; the rest go first. */
void KeepLineTail(SpillState &s, uint32_t n);

} // namespace tovel_mpi

#endif
