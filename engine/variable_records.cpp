/*
** Variable-length records: text files whose records are lines. The input is
** read byte by byte, twice, through the text-line scan (text_lines.cpp): pass
** 0 counts the records and finds the longest, pass 1 notes where each record
** lies and how long it is, and builds its key.
**
** A record's bytes stand together in the file, its line end right after
** them, so the output phase copies the record and then the line end that it
** finds after it in the file.
*/
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <cstdio>
#include <cstring>

void EncodeVariableKey(SortJob &job) {
    EncodeLineKey(job, job.RecordBuffer, job.Line.Length, (uint32_t)job.KeyIndex, job.KeyBuffer);
    memcpy(job.KeyTable + (size_t)job.KeyIndex * (size_t)job.KeyWidth, job.KeyBuffer,
           (size_t)job.KeyWidth);
    job.KeyIndex++;
}

void EndVariableRecord(SortJob &job, int pass) {
    if (pass == 1) {
        /* Pass 1 stores at most the records that pass 0 counted. */
        if (job.KeyIndex < job.RecordCount) {
            job.RecordOffsets[job.KeyIndex] = job.Line.Start;
            job.RecordLengths[job.KeyIndex] = PackRecordLength(job.Line.Length, job.Line.End);
            EncodeVariableKey(job);
        }
    } else if (job.Line.Length > job.LongestRecord) {
        job.LongestRecord = (int16_t)job.Line.Length;
    }
    job.ScanRecordCount++;
    /* Keep the buffer zero past every record, as the keys read beyond short ones. */
    memset(job.RecordBuffer, 0, (size_t)job.Line.Length + 8);
}

/* Bytes between two looks at the cancel flag. */
static const uint64_t BytesPerCancelCheck = 1 << 16;

/* One pass over the bytes that next() yields, EOF last. */
template <typename NextByte>
static ScanResult ScanVariableBytes(SortJob &job, int pass, NextByte next) {
    memset(job.RecordBuffer, 0, VariableZeroedPrefix);
    job.ScanRecordCount = 0;
    job.KeyIndex = 0;
    BeginTextLines(&job.LineScan, job.DelimiterKind, job.RecordBuffer);
    int b;
    uint64_t taken = 0;
    ProgressPacer pacer;
    do {
        if (++taken % BytesPerCancelCheck == 0) {
            if (RunCanceled(job))
                return ScanResult::Canceled;
            PaceProgress(job.Workers, pacer, SortPhase::Reading, taken, (uint64_t)job.InputLength);
        }
        b = next();
        int step;
        while ((step = ScanTextByte(&job.LineScan, b, &job.Line)) == TextLineEndedAgain)
            EndVariableRecord(job, pass);
        if (step == TextLineEnded)
            EndVariableRecord(job, pass);
        else if (step == TextDelimiterError)
            return ScanResult::DelimiterError;
        else if (step == TextLineTooLong)
            return ScanResult::LineTooLong;
    } while (b != EOF);
    if (pass == 0)
        job.FirstLineEnd = job.LineScan.FirstEnd;
    return ScanResult::Done;
}

ScanResult ScanVariableRecords(SortJob &job, int pass) {
    FILE *in = job.InputFile;
    /* One run reads the stream on this thread alone. */
    return ScanVariableBytes(job, pass, [in] { return getc_unlocked(in); });
}

ScanResult ScanVariableRecordsIn(SortJob &job, int pass, const unsigned char *data, uint64_t size) {
    uint64_t at = 0;
    return ScanVariableBytes(job, pass, [&] { return at < size ? (int)data[at++] : EOF; });
}
