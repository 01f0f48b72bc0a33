/*
** The text-line scan on all threads. The input, mapped whole, is cut into
** stretches just after line ends at which the scan's state is known to be
** that of a fresh start (engine/line_cut.h), so each stretch is scanned on
** its own and gives exactly the records a scan of the whole file gives
** there. The cut depends only on the file's bytes, never on the number of
** threads. Pass 0 counts each stretch's records; pass 1 numbers them from
** those counts and builds their keys.
*/
#include "engine/fast_engine.h"

#include "engine/line_cut.h"
#include "engine/parallel.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t MinStretchBytes = 1 << 16;
constexpr int MaxStretches = MaxLineStretches;

int NormalKind(int kind) {
    return NormalDelimiterKind(kind);
}

/* The stretches of the whole input, as line_cut.cpp cuts them. */
void CutLineStretches(LineStretches &stretches, const unsigned char *data, uint64_t size,
                      int kind) {
    uint64_t cuts[MaxStretches + 1];
    const int count = CutStretches(data, size, kind, MinStretchBytes, MaxStretches, cuts);
    for (int c = 0; c < count; c++)
        stretches.Stretch[c] =
            LineStretch{cuts[c], cuts[c + 1], 0, 0, ScanResult::Done, LineEndNone};
    stretches.Count = count;
}

/* Scan one stretch; pass 1 stores its records from number first on. The
** figures are kept in locals and stored once at the end, so that threads
** never write to the same cache line while they scan. */
void ScanStretch(SortJob &job, LineStretch &stretch, int pass, const unsigned char *data, bool last,
                 uint64_t first, int kind) {
    unsigned char record[LineRecordBufferBytes];
    memset(record, 0, sizeof record);
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    scan.Offset = (int64_t)stretch.Begin;
    uint64_t records = 0;
    int32_t longest = 0;
    auto ended = [&](const TextLine &line, const unsigned char *bytes) {
        if (pass == 1) {
            uint64_t n = first + records;
            if (n < job.RecordCount) {
                job.RecordOffsets[n] = line.Start;
                job.RecordLengths[n] = PackRecordLength(line.Length, line.End);
                EncodeLineKey(job, bytes, line.Length, (uint32_t)n,
                              job.KeyTable + n * (size_t)job.KeyWidth);
            }
        } else if (line.Length > longest) {
            longest = line.Length;
        }
        records++;
    };
    LineCutResult result =
        ScanLineStretch(scan, data, stretch.Begin, stretch.End, last, ended, pass == 1);
    stretch.Records = records;
    stretch.Longest = longest;
    stretch.Result = result == LineCutResult::DelimiterError ? ScanResult::DelimiterError
                     : result == LineCutResult::LineTooLong  ? ScanResult::LineTooLong
                                                             : ScanResult::Done;
    stretch.FirstEnd = scan.FirstEnd;
}

} // namespace

void ForgetCountedLines(SortJob &job) {
    job.Stretches.CountedCount = 0;
}

ScanResult ScanLinesInParallel(SortJob &job, int pass, const unsigned char *data, uint64_t size) {
    LineStretches &stretches = job.Stretches;
    /* Pass 0 went another way: number the records one byte at a time. */
    if (pass == 1 && stretches.CountedCount == 0)
        return ScanVariableRecordsIn(job, 1, data, size);
    const int kind = NormalKind(job.DelimiterKind);
    CutLineStretches(stretches, data, size, kind);
    const int stretchCount = stretches.Count;
    if (pass == 1 && stretchCount != stretches.CountedCount)
        return ScanResult::Changed; /* the file is not what pass 0 read */
    uint64_t firsts[MaxStretches];
    uint64_t total = 0;
    for (int c = 0; c < stretchCount; c++) {
        firsts[c] = total;
        total += pass == 1 ? stretches.Counted[c] : 0;
    }
    if (!ParallelChunks(job.Workers, (uint64_t)stretchCount, SortPhase::Reading,
                        [&](uint64_t c, int) {
                            ScanStretch(job, stretches.Stretch[c], pass, data,
                                        (int)c == stretchCount - 1, firsts[c], kind);
                        }))
        return ScanResult::Canceled;

    /* The first error in the file ends the scan, as it would one byte at a time. */
    uint64_t records = 0;
    int32_t longest = 0;
    int firstEnd = LineEndNone;
    for (int c = 0; c < stretchCount; c++) {
        const LineStretch &s = stretches.Stretch[c];
        if (s.Result != ScanResult::Done)
            return s.Result;
        if (pass == 1 && s.Records != stretches.Counted[c])
            return ScanResult::Changed;
        records += s.Records;
        longest = std::max(longest, s.Longest);
        if (firstEnd == LineEndNone)
            firstEnd = s.FirstEnd;
    }
    job.ScanRecordCount = records;
    if (pass == 0) {
        job.LongestRecord = (int16_t)longest;
        job.FirstLineEnd = firstEnd;
        stretches.CountedCount = stretchCount;
        for (int c = 0; c < stretchCount; c++)
            stretches.Counted[c] = stretches.Stretch[c].Records;
    } else {
        job.KeyIndex = std::min<uint64_t>(records, job.RecordCount);
    }
    return ScanResult::Done;
}
