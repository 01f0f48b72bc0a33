/*
** Which records each rank of tovel-mpi holds, and their keys.
**
** Whole groups of 997 a rank. For fixed-length records rank r of P holds
** groups G x r / P up to G x (r + 1) / P. For text lines the input is first
** cut into P byte slices just after line ends at which the line scan starts
** afresh, each rank counts the lines of its slice, and a rank holds the
** groups whose first line lies in its slice (so a rank may read on past its
** slice's end, and a rank may hold none).
*/
#include "mpi/rank_share.h"

#include "engine/key_assembler.h"
#include "engine/line_cut.h"
#include "engine/text_lines.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace tovel_mpi {

static int NormalKind(int kind) {
    return NormalDelimiterKind(kind);
}

/* The first byte after the first line end at or after q at which the scan
** starts afresh; size when there is none. */
static uint64_t FreshPoint(uint64_t q, int kind) {
    const uint64_t size = Share.InputSize;
    while (q < size && !FreshLineEndAt(Share.Input, q, kind))
        q++;
    return q < size ? q + 1 : size;
}

/* Where slice r begins: the first fresh point at or after r / P of the
** input. */
static uint64_t SliceStart(int r, int kind) {
    const uint64_t size = Share.InputSize;
    if (r == 0)
        return 0;
    if (r >= Share.Ranks)
        return size;
    return FreshPoint((uint64_t)((unsigned __int128)size * (unsigned)r / (unsigned)Share.Ranks),
                      kind);
}

/* Keep line number of this rank's records: where it is, its bytes, the
** line end it is written with and its key (bytes hold the line with zeros
** after it, as the key encoders read past a short line). */
static void StoreLine(const TextLine &line, const unsigned char *bytes, uint64_t number, int kind) {
    const size_t k = (size_t)(number - Share.FirstRecord);
    Share.Offsets[k] = line.Start;
    Share.Lengths[k] = line.Length;
    const uint64_t after = (uint64_t)line.Start + (uint64_t)line.Length;
    const uint64_t available = Share.InputSize > after ? Share.InputSize - after : 0;
    int lineEnd =
        LineEndAfterRecord(kind, Share.Input + after, (size_t)std::min<uint64_t>(available, 2));
    Share.Ends[k] = (uint8_t)(lineEnd == LineEndNone ? Share.Job.FirstLineEnd : lineEnd);
    AssembleLineKey(JobKeyFields(), bytes, line.Length, (uint32_t)number,
                    Share.Keys.data() + k * (size_t)Share.Job.KeyWidth);
}

/* Bytes scanned at a time while lines are kept: the last lines a rank keeps
** may lie past its slice, fewer than a group of them, and the scan stops
** soon after the last. */
static constexpr uint64_t StoreChunkBytes = 1 << 16;

/* Scan the lines of bytes begin to end (the end of the file gives its EOF)
** whose first line is number first. With store, the lines numbered from
** Share.FirstRecord up to Share.EndRecord are kept, and the scan stops
** soon after the last of them. */
static SliceCount ScanLines(uint64_t begin, uint64_t end, uint64_t first, bool store) {
    SliceCount count{0, 0, LineFault::None, LineEndNone, RankOutcome::Done, 0};
    const int kind = NormalKind(Share.Job.DelimiterKind);
    unsigned char record[LineRecordBufferBytes];
    memset(record, 0, sizeof record);
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    scan.Offset = (int64_t)begin;
    auto ended = [&](const TextLine &line, const unsigned char *bytes) {
        const uint64_t number = first + count.Records++;
        count.Longest = std::max(count.Longest, line.Length);
        if (store && number >= Share.FirstRecord && number < Share.EndRecord)
            StoreLine(line, bytes, number, kind);
    };
    const uint64_t chunk = store ? StoreChunkBytes : end - begin;
    for (uint64_t at = begin;;) {
        const uint64_t to = std::min(end, at + chunk);
        const bool eof = to == end && end == Share.InputSize;
        const LineCutResult result = ScanLineStretch(scan, Share.Input, at, to, eof, ended, store);
        if (result != LineCutResult::Done) {
            count.Fault =
                result == LineCutResult::DelimiterError ? LineFault::Delimiter : LineFault::TooLong;
            break;
        }
        at = to;
        if (at >= end || (store && first + count.Records >= Share.EndRecord))
            break;
    }
    count.FirstEnd = scan.FirstEnd;
    return count;
}

/* Bytes of a part of a slice that one thread scans, at least. */
static constexpr uint64_t MinPartBytes = 1 << 16;
/* Parts of a slice, at most. */
static constexpr int MaxParts = 64;

/* This rank's slice, cut into parts at fresh points, counted on all of the
** rank's threads; what one scan of the whole slice would have found. */
static SliceCount CountSlice(void) {
    SliceCount count{0, 0, LineFault::None, LineEndNone, Faulted(RankStep::Count, MapInput()), 0};
    if (count.Outcome != RankOutcome::Done) {
        count.OsError = Share.OsError;
        return count;
    }
    const int kind = NormalKind(Share.Job.DelimiterKind);
    Share.SliceBegin = SliceStart(Share.Rank, kind);
    Share.SliceEnd = SliceStart(Share.Rank + 1, kind);
    uint64_t cuts[MaxParts + 1];
    const int parts =
        CutStretches(Share.Input + Share.SliceBegin, Share.SliceEnd - Share.SliceBegin, kind,
                     MinPartBytes, MaxParts, cuts);
    Share.PartBegin.assign((size_t)parts + 1, 0);
    for (int c = 0; c <= parts; c++)
        Share.PartBegin[(size_t)c] = Share.SliceBegin + cuts[c];
    std::vector<SliceCount> counted((size_t)parts);
    ParallelChunks(Share.Workers, (uint64_t)parts, SortPhase::Reading, [&](uint64_t c, int) {
        counted[c] = ScanLines(Share.PartBegin[c], Share.PartBegin[c + 1], 0, false);
    });
    Share.PartRecords.assign((size_t)parts, 0);
    for (size_t c = 0; c < (size_t)parts; c++) {
        const SliceCount &part = counted[c];
        if (part.Fault != LineFault::None) {
            count.Fault = part.Fault;
            break;
        }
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
    SliceCount whole{0, 0, LineFault::None, LineEndNone, RankOutcome::Done, 0};
    Share.WorstOsError = Share.WorstRank = 0;
    Share.SliceRecords.assign((size_t)Share.Ranks, 0);
    for (int r = 0; r < Share.Ranks; r++) {
        const SliceCount &c = all[(size_t)r];
        if (c.Outcome > whole.Outcome) {
            whole.Outcome = c.Outcome;
            Share.WorstOsError = c.OsError;
            Share.WorstRank = r;
        }
        if (whole.Fault == LineFault::None && c.Fault != LineFault::None)
            whole.Fault = c.Fault;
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
    Share.FirstGroup64 = firstGroup;
    Share.EndGroup64 = endGroup;
    Share.FirstRecord64 = std::min(count, firstGroup * SortGroupSize);
    Share.EndRecord64 = std::min(count, endGroup * SortGroupSize);
    Share.FirstGroup = (uint32_t)firstGroup;
    Share.EndGroup = (uint32_t)endGroup;
    Share.FirstRecord = (uint32_t)std::min(count, firstGroup * SortGroupSize);
    Share.EndRecord = (uint32_t)std::min(count, endGroup * SortGroupSize);
}

RankOutcome AllocateShare(void) {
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
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    return RankOutcome::Done;
}

static RankOutcome BuildFixedShare(void) {
    RankOutcome mapped = MapInput();
    if (mapped != RankOutcome::Done)
        return mapped;
    const size_t length = (size_t)Share.Job.RecordLength;
    if ((uint64_t)Share.InputSize < (uint64_t)Share.Job.RecordCount * length)
        return RankOutcome::Short;
    const size_t width = (size_t)Share.Job.KeyWidth;
    const KeyFields fields = JobKeyFields();
    for (uint32_t i = 0; i < Records(); i++)
        AssembleNumberedRecordKey(fields, Share.Input + (size_t)(Share.FirstRecord + i) * length,
                                  Share.FirstRecord + i, Share.Keys.data() + (size_t)i * width);
    return RankOutcome::Done;
}

/* Text lines: the parts of this rank's slice that hold its lines, scanned
** on all of its threads, and the lines of its last group that lie past the
** slice's end (fewer than a group), scanned on from there. */
static RankOutcome BuildLineShare(void) {
    const uint32_t wanted = Records();
    if (wanted == 0)
        return RankOutcome::Done;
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
        if (scanned[c].Fault != LineFault::None ||
            (scanned[c].Records != Share.PartRecords[c] &&
             firsts[c] + scanned[c].Records < Share.EndRecord))
            return RankOutcome::Short;
    if (firsts[parts] < Share.EndRecord) {
        SliceCount tail = ScanLines(Share.SliceEnd, Share.InputSize, firsts[parts], true);
        if (tail.Fault != LineFault::None || firsts[parts] + tail.Records < Share.EndRecord)
            return RankOutcome::Short;
    }
    return RankOutcome::Done;
}

RankOutcome BuildShare(void) {
    if (Share.Job.VariableLength)
        return Share.Input == nullptr && Records() > 0 ? RankOutcome::Short : BuildLineShare();
    return BuildFixedShare();
}
} // namespace tovel_mpi
