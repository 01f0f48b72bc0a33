/*
** The text-line scan on all threads. The input, mapped whole, is cut into
** stretches just after line ends at which the scan's state is known to be
** that of a fresh start (after an LF under "lf only", after a CR LF under the
** other kinds), so each stretch is scanned on its own by the shared
** procedures of text_lines.cpp and gives exactly the records a scan of the
** whole file gives there. The cut depends only on the file's bytes, never on
** the number of threads.
*/
#include "engine/fast_engine.h"

#include "engine/parallel.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t MinStretchBytes = 1 << 16;
constexpr int MaxStretches = MaxLineStretches;

int NormalKind(int kind) {
    return (kind == DelimiterCrOnly || kind == DelimiterLfOnly) ? kind : DelimiterBothCrLf;
}

/* After the LF at q the scan starts afresh. */
bool FreshAfter(const unsigned char *data, uint64_t q, int kind) {
    return kind == DelimiterLfOnly || (q > 0 && data[q - 1] == '\r');
}

void CutStretches(LineStretches &stretches, const unsigned char *data, uint64_t size, int kind) {
    uint64_t wanted =
        std::max<uint64_t>(1, std::min<uint64_t>(size / MinStretchBytes, MaxStretches));
    int &count = stretches.Count;
    count = 0;
    uint64_t begin = 0;
    for (uint64_t c = 1; c < wanted; c++) {
        uint64_t q = std::max(size / wanted * c, begin);
        while (q < size && !(data[q] == '\n' && FreshAfter(data, q, kind)))
            q++;
        if (q + 1 >= size)
            break;
        stretches.Stretch[count++] = LineStretch{begin, q + 1, 0, 0, 0, LineEndNone};
        begin = q + 1;
    }
    stretches.Stretch[count++] = LineStretch{begin, size, 0, 0, 0, LineEndNone};
}

/* Scan one stretch; pass 1 stores its records from number first on. The
** figures are kept in locals and stored once at the end, so that threads
** never write to the same cache line while they scan. */
void ScanStretch(SortJob &job, LineStretch &stretch, int pass, const unsigned char *data, bool last,
                 uint64_t first, int kind) {
    unsigned char record[1024];
    memset(record, 0, sizeof record);
    TextLineScan scan;
    TextLine line;
    BeginTextLines(&scan, kind, record);
    const uint64_t begin = stretch.Begin, end = stretch.End;
    scan.Offset = (int64_t)begin;
    uint64_t records = 0;
    int32_t longest = 0;
    int result = 0;
    auto ended = [&] {
        if (pass == 1) {
            uint64_t n = first + records;
            if (n < job.RecordCount) {
                job.RecordOffsets[n] = line.Start;
                job.RecordLengths[n] = (int16_t)line.Length;
                EncodeLineKey(job, record, (uint32_t)n, job.KeyTable + n * (size_t)job.KeyWidth);
            }
        } else if (line.Length > longest) {
            longest = line.Length;
        }
        records++;
        /* Zero past every record, as the keys read beyond short ones. */
        memset(record, 0, (size_t)line.Length + 8);
    };
    for (uint64_t p = begin; p <= end; p++) {
        int b;
        if (p < end)
            b = data[p];
        else if (last)
            b = EOF;
        else
            break;
        int step;
        while ((step = ScanTextByte(&scan, b, &line)) == TextLineEndedAgain)
            ended();
        if (step == TextLineEnded) {
            ended();
        } else if (step == TextDelimiterError || step == TextLineTooLong) {
            result = step == TextDelimiterError ? 1 : 2;
            break;
        }
    }
    stretch.Records = records;
    stretch.Longest = longest;
    stretch.Result = result;
    stretch.FirstEnd = scan.FirstEnd;
}

} // namespace

void ForgetCountedLines(SortJob &job) {
    job.Stretches.CountedCount = 0;
}

int ScanLinesInParallel(SortJob &job, int pass, const unsigned char *data, uint64_t size) {
    LineStretches &stretches = job.Stretches;
    /* Pass 0 went another way: number the records one byte at a time. */
    if (pass == 1 && stretches.CountedCount == 0)
        return ScanVariableRecordsIn(job, 1, data, size);
    const int kind = NormalKind(job.DelimiterKind);
    CutStretches(stretches, data, size, kind);
    const int stretchCount = stretches.Count;
    if (pass == 1 && stretchCount != stretches.CountedCount)
        return 1; /* the file is not what pass 0 read */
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
        return 3;

    /* The first error in the file ends the scan, as it would one byte at a time. */
    uint64_t records = 0;
    int32_t longest = 0;
    int firstEnd = LineEndNone;
    for (int c = 0; c < stretchCount; c++) {
        const LineStretch &s = stretches.Stretch[c];
        if (s.Result != 0)
            return s.Result;
        if (pass == 1 && s.Records != stretches.Counted[c])
            return 1;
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
        job.KeyIndex = (int32_t)std::min<uint64_t>(records, job.RecordCount);
    }
    return 0;
}
