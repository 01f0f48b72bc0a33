/*
** tovel-mpi past the ranks' memory, text lines (spill_parts.h): the samples
** of a rank's slice, and the scan through the rank's lines chunk by chunk.
** The ranks counted their slices of the mapped input before (slicing.cpp);
** a rank holds the groups whose first line lies in its slice, so its scan
** starts at the slice, passes the lines of the group before (fewer than a
** group), and may go on past the slice's end for the last of its own.
*/
#include "mpi/spill_parts.h"

#include "engine/key_assembler.h"
#include "engine/line_cut.h"

#include <algorithm>

namespace tovel_mpi {
namespace {

/* Bytes scanned at a time: a chunk may take the lines of one stretch past
** its end (a line is two bytes at least), which its tables leave room for. */
constexpr uint64_t LineStretchBytes = 1 << 14;

int KindOf(void) {
    const int kind = Share.Job.DelimiterKind;
    return (kind == DelimiterCrOnly || kind == DelimiterLfOnly) ? kind : DelimiterBothCrLf;
}

/* The lines of the slices before this rank's. */
uint64_t LinesBefore(void) {
    uint64_t before = 0;
    for (int r = 0; r < Share.Rank; r++)
        before += Share.SliceRecords[(size_t)r];
    return before;
}

/* The first byte after the first line end at or after q where a scan starts
** afresh, or end when there is none before it. */
uint64_t FreshPointFrom(uint64_t q, uint64_t end, int kind) {
    while (q < end && !(Share.Input[q] == '\n' && FreshAfter(Share.Input, q, kind)))
        q++;
    return q < end ? q + 1 : end;
}

} // namespace

RankOutcome DrawLineSamples(SpillState &s, std::vector<unsigned char> &mine) {
    const int kind = KindOf();
    const uint64_t begin = Share.SliceBegin, end = Share.SliceEnd;
    const uint64_t lines = Share.SliceRecords[(size_t)Share.Rank], before = LinesBefore();
    const uint64_t draws = std::min<uint64_t>(lines, 1024);
    const KeyFields fields = JobKeyFields();
    mine.clear();
    for (uint64_t d = 0; d < draws; d++) {
        const uint64_t q = begin + (end - begin) * d / draws;
        const uint64_t p = d == 0 ? begin : FreshPointFrom(q, end, kind);
        if (p >= end)
            continue;
        /* The first line from there; its number is a guess by its place in
        ** the slice, which is all that a splitter needs. */
        unsigned char record[LineRecordBufferBytes] = {};
        TextLineScan scan;
        BeginTextLines(&scan, kind, record);
        scan.Offset = (int64_t)p;
        bool found = false;
        const size_t at = mine.size();
        auto ended = [&](const TextLine &line, const unsigned char *bytes) {
            if (found)
                return;
            found = true;
            mine.resize(at + s.Order);
            const uint64_t guess =
                before + (p - begin) * lines / std::max<uint64_t>(1, end - begin);
            AssembleWideLineKey(fields, bytes, line.Length, guess, &mine[at]);
        };
        const uint64_t stop = std::min<uint64_t>(Share.InputSize, p + 4 * LineRecordBufferBytes);
        (void)ScanLineStretch(scan, Share.Input, p, stop, stop == Share.InputSize, ended, true);
    }
    return RankOutcome::Done;
}

void BeginLineChunks(SpillState &s) {
    memset(s.ScanData, 0, sizeof s.ScanData);
    BeginTextLines(&s.Scan, KindOf(), s.ScanData);
    s.Scan.Offset = (int64_t)Share.SliceBegin;
    s.ScanAt = Share.SliceBegin;
    s.NextNumber = LinesBefore();
    s.ChunkFirst = Share.FirstRecord64;
    s.ChunkCount = 0;
    s.ChunkData = 0;
}

RankOutcome ScanLineChunk(SpillState &s, uint32_t *n) {
    const KeyFields fields = JobKeyFields();
    const uint64_t end = Share.EndRecord64;
    auto ended = [&](const TextLine &line, const unsigned char *bytes) {
        const uint64_t number = s.NextNumber++;
        if (number < Share.FirstRecord64 || number >= end)
            return;
        const uint32_t k = s.ChunkCount++;
        s.Offsets[k] = line.Start;
        s.LineLengths[k] = (uint16_t)line.Length;
        s.LineEnds[k] = (uint8_t)line.End;
        s.ChunkData += (uint64_t)line.Length;
        AssembleWideLineKey(fields, bytes, line.Length, number,
                            s.Keys.data() + (size_t)k * s.Width);
    };
    while (s.NextNumber < end && s.ScanAt < Share.InputSize && s.ChunkCount < s.ChunkRecords &&
           s.ChunkData < s.ChunkBytes) {
        const uint64_t to = std::min<uint64_t>(Share.InputSize, s.ScanAt + LineStretchBytes);
        if (ScanLineStretch(s.Scan, Share.Input, s.ScanAt, to, to == Share.InputSize, ended,
                            true) != LineCutResult::Done)
            return RankOutcome::Short;
        s.ScanAt = to;
    }
    /* The lines counted are no longer there: the input changed. */
    if (s.NextNumber < end && s.ScanAt >= Share.InputSize)
        return RankOutcome::Short;
    const bool last = s.NextNumber >= end || s.ScanAt >= Share.InputSize;
    *n = last ? s.ChunkCount : s.ChunkCount / SortGroupSize * SortGroupSize;
    return RankOutcome::Done;
}

void KeepLineTail(SpillState &s, uint32_t n) {
    const uint32_t rest = s.ChunkCount - n;
    memmove(s.Keys.data(), s.Keys.data() + (size_t)n * s.Width, (size_t)rest * s.Width);
    std::copy(s.Offsets.begin() + n, s.Offsets.begin() + n + rest, s.Offsets.begin());
    std::copy(s.LineLengths.begin() + n, s.LineLengths.begin() + n + rest, s.LineLengths.begin());
    std::copy(s.LineEnds.begin() + n, s.LineEnds.begin() + n + rest, s.LineEnds.begin());
    s.ChunkData = 0;
    for (uint32_t i = 0; i < rest; i++)
        s.ChunkData += s.LineLengths[i];
    s.ChunkCount = rest;
    s.ChunkFirst += n;
}

} // namespace tovel_mpi
