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
#include "engine/key_encoding.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <cstdio>
#include <cstring>

void EncodeVariableKey(void) {
    int32_t next = 0;
    for (int k = 0; k < Job.KeyCount; k++) {
        const KeySpec &key = Job.Keys[k];
        /* Bytes past the record's end read the zeroed rest of the buffer. */
        EncodeTextField(Job.RecordBuffer + (key.Position - 1), key.Length, key.Type, key.Sequence,
                        Job.KeyBuffer + next);
        next += key.Length;
    }
    /* The suffix that breaks ties in input order: the record's number, most
    ** significant byte first, never complemented. It orders exactly as the
    ** record's offset would and cannot wrap, whatever the file's size. */
    uint32_t number = (uint32_t)Job.KeyIndex;
    unsigned char *suffix = Job.KeyBuffer + Job.KeyWidth - VariableKeySuffix;
    suffix[0] = (unsigned char)(number >> 24);
    suffix[1] = (unsigned char)(number >> 16);
    suffix[2] = (unsigned char)(number >> 8);
    suffix[3] = (unsigned char)number;
    memcpy(Job.KeyTable + (size_t)Job.KeyIndex * (size_t)Job.KeyWidth, Job.KeyBuffer,
           (size_t)Job.KeyWidth);
    Job.KeyIndex++;
}

void EndVariableRecord(int pass) {
    if (pass == 1) {
        /* Pass 1 stores at most the records that pass 0 counted. */
        if ((uint32_t)Job.KeyIndex < Job.RecordCount) {
            Job.RecordOffsets[Job.KeyIndex] = Job.Line.Start;
            Job.RecordLengths[Job.KeyIndex] = (int16_t)Job.Line.Length;
            EncodeVariableKey();
        }
    } else if (Job.Line.Length > Job.LongestRecord) {
        Job.LongestRecord = (int16_t)Job.Line.Length;
    }
    Job.ScanRecordCount++;
    /* Keep the buffer zero past every record, as the keys read beyond short ones. */
    memset(Job.RecordBuffer, 0, (size_t)Job.Line.Length + 8);
}

/* One pass over the bytes that next() yields, EOF last. */
template <typename NextByte> static int ScanVariableBytes(int pass, NextByte next) {
    memset(Job.RecordBuffer, 0, VariableZeroedPrefix);
    Job.ScanRecordCount = 0;
    Job.KeyIndex = 0;
    BeginTextLines(&Job.LineScan, Job.DelimiterKind, Job.RecordBuffer);
    int b;
    do {
        b = next();
        int step;
        while ((step = ScanTextByte(&Job.LineScan, b, &Job.Line)) == TextLineEndedAgain)
            EndVariableRecord(pass);
        if (step == TextLineEnded)
            EndVariableRecord(pass);
        else if (step == TextDelimiterError)
            return 1;
        else if (step == TextLineTooLong)
            return 2;
    } while (b != EOF);
    if (pass == 0)
        Job.FirstLineEnd = Job.LineScan.FirstEnd;
    return 0;
}

int ScanVariableRecords(int pass) {
    FILE *in = Job.InputFile;
    /* One run reads the stream on this thread alone. */
    return ScanVariableBytes(pass, [in] { return getc_unlocked(in); });
}

int ScanVariableRecordsIn(int pass, const unsigned char *data, uint64_t size) {
    uint64_t at = 0;
    return ScanVariableBytes(pass, [&] { return at < size ? (int)data[at++] : EOF; });
}
