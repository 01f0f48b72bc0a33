/*
** The text-line scan on all threads. The input, mapped whole, is cut into
** stretches just after line ends at which the scan's state is known to be
** that of a fresh start (after an LF under "lf only", after a CR LF under the
** other kinds), so each stretch is scanned on its own by the shared
** procedures of text_lines.cpp and gives exactly the records a scan of the
** whole file gives there. The cut depends only on the file's bytes, never on
** the number of threads.
**
** Between lines, a whole ordinary line (data bytes, then its line end) is
** found at once by a search for its line-end byte and taken in one step; a
** line end or skipped byte first, a line too long, a delimiter error and the
** end of the stretch go through the shared procedures byte by byte, so the
** records are the same either way.
*/
#include "engine/fast_engine.h"

#include "engine/parallel.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* The first CR or LF in data[from..end), or end. */
uint64_t FindCrOrLf(const unsigned char *data, uint64_t from, uint64_t end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; from + 16 <= end; from += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(data + from));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (hits != 0)
            return from + (uint64_t)__builtin_ctz((unsigned)hits);
    }
#elif __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Eight bytes at a time: a byte equal to CR or LF becomes a zero byte, and
    ** the lowest flagged zero byte is always a true one. */
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; from + 8 <= end; from += 8) {
        uint64_t word;
        memcpy(&word, data + from, 8);
        const uint64_t x = word ^ (ones * '\r'), y = word ^ (ones * '\n');
        const uint64_t hits = (((x - ones) & ~x) | ((y - ones) & ~y)) & highs;
        if (hits != 0)
            return from + (uint64_t)__builtin_ctzll(hits) / 8;
    }
#endif
    while (from < end && data[from] != '\r' && data[from] != '\n')
        from++;
    return from;
}

/* A whole line at p, where the scan stands between lines: its record is the
** length bytes from p, its line end end, and the scan goes on at next. False
** when the scan's own steps must take the bytes from p: a line end or a
** byte that belongs to no record first, a line too long, a delimiter error,
** or a line end the stretch's end would cut. */
bool WholeLine(const unsigned char *data, uint64_t p, uint64_t stop, int kind, int32_t &length,
               int &end, uint64_t &next) {
    if (data[p] == '\r' || data[p] == '\n')
        return false;
    /* The farthest its line end can stand: after MaxTextRecord bytes, with
    ** the LF of a CR LF one further under "lf only". */
    const uint64_t window = std::min<uint64_t>(stop - p, (uint64_t)MaxTextRecord + 2);
    uint64_t q;
    if (kind == DelimiterLfOnly) {
        /* A CR inside the line is data; one just before the LF is its line end. */
        const void *hit = memchr(data + p, '\n', (size_t)window);
        if (hit == nullptr)
            return false;
        q = (uint64_t)((const unsigned char *)hit - data);
        const bool crlf = data[q - 1] == '\r';
        length = (int32_t)(q - p) - (crlf ? 1 : 0);
        end = crlf ? LineEndCrLf : LineEndLf;
        next = q + 1;
    } else if (kind == DelimiterCrOnly) {
        /* An LF inside the line is data; the line ends at a CR, or a CR LF. */
        const void *hit = memchr(data + p, '\r', (size_t)window);
        if (hit == nullptr)
            return false;
        q = (uint64_t)((const unsigned char *)hit - data);
        if (q + 1 >= stop)
            return false;
        length = (int32_t)(q - p);
        end = data[q + 1] == '\n' ? LineEndCrLf : LineEndCr;
        next = q + (end == LineEndCrLf ? 2 : 1);
    } else {
        /* Every CR and LF must be a CR LF. */
        q = FindCrOrLf(data, p, p + window);
        if (q + 1 >= stop || data[q] != '\r' || data[q + 1] != '\n')
            return false;
        length = (int32_t)(q - p);
        end = LineEndCrLf;
        next = q + 2;
    }
    return length <= MaxTextRecord;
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
        /* Whole lines at once while the scan stands between lines. */
        while (p < end && scan.Length == 0 && !scan.PendingCr) {
            int lineEnd;
            uint64_t next;
            if (!WholeLine(data, p, end, kind, line.Length, lineEnd, next))
                break;
            line.Start = (int64_t)p;
            line.End = lineEnd;
            if (scan.FirstEnd == LineEndNone)
                scan.FirstEnd = lineEnd;
            if (pass == 1)
                memcpy(record, data + p, (size_t)line.Length);
            ended();
            p = next;
            scan.Offset = (int64_t)next;
        }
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
